// reader_probe: opens one reader window on $DISPLAY, acting as its owner, and prints one line per event on
// standard output (flushed at once), so that tests and people can drive the window with xdotool.
//
//   reader_probe WINDOW [ARGUMENTS...]
//
// Each window's arguments, the lines it prints and the commands it reads from standard input are described
// at the head of its file, probe_<window>.cpp. Every window answers "screenshot FILE" and "quit".
#include <stdio.h>
#include <string.h>

#include "base/os.h"
#include "gui/gui.h"
#include "probekit.h"

int runEdit(Pg* pg, int argc, char** argv);
int runAwin(Pg* pg, int argc, char** argv);
int runBwin(Pg* pg, int argc, char** argv);
int runRwin(Pg* pg, int argc, char** argv);
int runHwin(Pg* pg, int argc, char** argv);
int runFtwin(Pg* pg, int argc, char** argv);

namespace {

struct ProbeWindow {
    const char* name;
    int (*run)(Pg* pg, int argc, char** argv);
};

const ProbeWindow kWindows[] = {
    {"edit", runEdit},
    {"awin", runAwin},
    {"bwin", runBwin},
    {"rwin", runRwin},
    {"hwin", runHwin},
    {"ftwin", runFtwin},
};

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("reader_probe");
    const ProbeWindow* chosen = nullptr;
    for (const ProbeWindow& w : kWindows)
        if (argc >= 2 && strcmp(argv[1], w.name) == 0) chosen = &w;
    if (!chosen) {
        fprintf(stderr, "usage: reader_probe WINDOW [ARGUMENTS...]; windows:");
        for (const ProbeWindow& w : kWindows) fprintf(stderr, " %s", w.name);
        fprintf(stderr, "\n");
        return 2;
    }
    probekit::startUp(TAVORIN_DATA_DIR, nullptr);
    Pg pg("mvt", "Mvt", TAVORIN_DATA_DIR, nullptr, nullptr, 0);
    return chosen->run(&pg, argc - 2, argv + 2);
}
