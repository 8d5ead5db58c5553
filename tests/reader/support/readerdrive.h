// Driving a reader probe from outside as a user would: xdotool clicks at the places the probe prints
// ("menu LABEL X Y", "item LABEL X Y", "place NAME X Y", "control NAME X Y", "textarea X Y"), and menu
// choices by label.
#ifndef TAVORIN_TESTS_READER_READERDRIVE_H
#define TAVORIN_TESTS_READER_READERDRIVE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "probeprocess.h"

// The reader probe program of the build.
std::string ReaderProbePath();

// A reader probe whose printed places are remembered, keyed "menu LABEL", "item LABEL", "place NAME",
// "control NAME" and "textarea".
struct PlacesProbe : ProbeProcess {
    std::map<std::string, std::pair<int, int>> places;
    explicit PlacesProbe(const std::vector<std::string>& args);
    // Writes a command line; a probe that no longer reads fails the test.
    void Send(const std::string& command);

  protected:
    void Seen(const std::string& line) override;
};

// Runs xdotool with the arguments and returns its exit status.
int Xdotool(const std::vector<std::string>& args);
// Clicks the first button `count` times at root coordinates (fails the test when xdotool does).
void ClickAt(const std::pair<int, int>& place, int count = 1);
// Opens a menu by its label and clicks one of its items (labels with blanks as '_').
void Choose(PlacesProbe& p, const std::string& menu, const std::string& item);

// The same two without failing the test themselves: false when the place is unknown, xdotool failed or
// the menu did not post the item.
bool ClickPlace(PlacesProbe& p, const std::string& place);
bool ChooseItem(PlacesProbe& p, const std::string& menu, const std::string& item);

#endif
