// A reader window in the reader probe, driven from the test as a user drives it: the probe's lines that
// give a place on the screen ("menu LABEL X Y", "item LABEL X Y", "control NAME X Y") are remembered under
// "KIND NAME", xdotool moves the pointer there and clicks or types.
#ifndef TAVORIN_TESTS_READER_WINPROBE_H
#define TAVORIN_TESTS_READER_WINPROBE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "probeprocess.h"

struct WinProbe : ProbeProcess {
    std::map<std::string, std::pair<int, int>> places;
    // Runs `reader_probe` of the build with the arguments (the window's name first).
    explicit WinProbe(const std::vector<std::string>& args);
    // Sends one command line; false when the probe no longer reads.
    bool Send(const std::string& command) { return Say(command); }

  protected:
    void Seen(const std::string& line) override;
};

// Runs xdotool with the arguments on $DISPLAY; its exit status.
int Xdotool(const std::vector<std::string>& args);
// Moves the pointer to a remembered place and clicks the first button; false when the place is unknown or
// xdotool failed.
bool ClickPlace(WinProbe& probe, const std::string& place);
// Opens a menu of the menu bar by its label and clicks one of its items (labels with blanks as '_');
// false when either is not on the screen.
bool ChooseItem(WinProbe& probe, const std::string& menu, const std::string& item);

#endif
