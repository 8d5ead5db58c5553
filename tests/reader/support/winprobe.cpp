// Reader windows driven through the reader probe and xdotool. See winprobe.h.
#include "support/winprobe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

WinProbe::WinProbe(const std::vector<std::string>& args)
    : ProbeProcess(std::string(TAVORIN_BINARY_DIR) + "/tools/reader_probe/reader_probe", args, "<eof>") {}

// Only menu, item and control lines are remembered here; place and textarea lines are ignored.
void WinProbe::Seen(const std::string& line) {
    std::istringstream words(line);
    std::string kind, name;
    int x, y;
    words >> kind;
    if ((kind == "menu" || kind == "item" || kind == "control") && words >> name >> x >> y)
        places[kind + " " + name] = {x, y};
}

// Xdotool is the one of readerdrive.cpp.

bool ClickPlace(WinProbe& probe, const std::string& place) {
    auto at = probe.places.find(place);
    if (at == probe.places.end()) return false;
    return Xdotool({"mousemove", std::to_string(at->second.first), std::to_string(at->second.second), "click",
                    "1"}) == 0;
}

// Works as ChooseItem does for PlacesProbe. The item key is erased before and after, so each call
// clicks only coordinates printed after this menu posted.
bool ChooseItem(WinProbe& probe, const std::string& menu, const std::string& item) {
    if (!ClickPlace(probe, "menu " + menu)) return false;
    if (probe.Until("posted " + menu) != "posted " + menu) return false;
    // The item lines follow the posted line at once.
    probe.places.erase("item " + item);
    for (std::string line = "posted"; !probe.places.count("item " + item);) {
        line = probe.Line();
        // The first line that is not an item, or the end of output, means the item was not posted,
        // so the call returns false.
        if (line == probe.eof() || (line.rfind("item ", 0) != 0)) return false;
    }
    bool clicked = ClickPlace(probe, "item " + item);
    probe.places.erase("item " + item);
    return clicked;
}
