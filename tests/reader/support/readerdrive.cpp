// Driving a reader probe from outside. See readerdrive.h.
#include "support/readerdrive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

std::string ReaderProbePath() { return std::string(TAVORIN_BINARY_DIR) + "/tools/reader_probe/reader_probe"; }

// The third argument is the marker that Line() returns once the probe's output ends; Choose and
// ChooseItem stop on it so that they do not wait forever.
PlacesProbe::PlacesProbe(const std::vector<std::string>& args) : ProbeProcess(ReaderProbePath(), args, "<eof>") {}

void PlacesProbe::Send(const std::string& command) { ASSERT_TRUE(Say(command)); }

// Each place line overwrites the earlier one under the same key, so only the latest coordinates
// are kept. A line whose numbers do not parse is ignored. "textarea" is keyed by kind alone, so
// only one text area is remembered.
void PlacesProbe::Seen(const std::string& line) {
    std::istringstream words(line);
    std::string kind, name;
    int x, y;
    words >> kind;
    if (kind == "menu" || kind == "item" || kind == "place" || kind == "control") {
        if (words >> name >> x >> y) places[kind + " " + name] = {x, y};
    } else if (kind == "textarea") {
        if (words >> x >> y) places[kind] = {x, y};
    }
}

// Returns 127 when the child cannot run xdotool, and -1 when fork or waitpid fails or xdotool did
// not exit normally (for example, it was killed by a signal).
int Xdotool(const std::vector<std::string>& args) {
    pid_t child = fork();
    if (child < 0) return -1;  // no process: never waited for as "any child"
    if (child == 0) {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers point into the strings of `all`, which live until execvp replaces the
        // process.
        for (auto& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        // _exit leaves the parent's copied stdio buffers and atexit handlers alone in the failed
        // child.
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ClickAt(const std::pair<int, int>& place, int count) {
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(place.first), std::to_string(place.second), "click", "--repeat",
                       std::to_string(count), "--delay", "60", "1"}),
              0);
}

void Choose(PlacesProbe& p, const std::string& menu, const std::string& item) {
    ASSERT_TRUE(p.places.count("menu " + menu)) << menu;
    ClickAt(p.places["menu " + menu]);
    ASSERT_EQ(p.Until("posted " + menu), "posted " + menu);
    // The item lines follow the posted line at once.
    while (!p.places.count("item " + item)) ASSERT_NE(p.Line(), "<eof>");
    ClickAt(p.places["item " + item]);
    // The item is forgotten so that the next choice waits for a fresh posting, not these
    // coordinates.
    p.places.erase("item " + item);
}

bool ClickPlace(PlacesProbe& p, const std::string& place) {
    auto at = p.places.find(place);
    if (at == p.places.end()) return false;
    return Xdotool({"mousemove", std::to_string(at->second.first), std::to_string(at->second.second), "click",
                    "1"}) == 0;
}

bool ChooseItem(PlacesProbe& p, const std::string& menu, const std::string& item) {
    if (!ClickPlace(p, "menu " + menu)) return false;
    if (p.Until("posted " + menu) != "posted " + menu) return false;
    // The item lines follow the posted line at once.
    p.places.erase("item " + item);
    while (!p.places.count("item " + item)) {
        std::string line = p.Line();
        // Any line that is not an item ends the wait with false.
        if (line == p.eof() || line.rfind("item ", 0) != 0) return false;
    }
    bool clicked = ClickPlace(p, "item " + item);
    p.places.erase("item " + item);
    return clicked;
}
