// mvt: the reader program. It makes a toolkit context on the display, the main window with the library
// window on a set of collections, and runs the event loop until the reader quits (the library window's
// "Quit", which asks first unless the resource "opt_noconfirm" is set, or closing the library window).
//
//   mvt [--data DIR] [--collections LIST] [--private DIR] [--public DIR] [X toolkit options]
//
// --data        the data directory (default: the source tree's "data")
// --collections the library window's collections, "dir" or "dir=name" entries joined by ";" (default:
//               the build tree's demo library "mvt-library": the sample books, and the King James Bible
//               once compiled, with the sheets the reader opens by default)
// --private     the reader's private directory (journals, annotations, the message log; default
//               $HOME/.mvt)
// --public      the public directory (default: the private directory's "public")
// X toolkit options (-display, -geometry, -xrm "mvt.opt_noconfirm: 1") go to the toolkit. An argument
// that neither the reader nor the toolkit takes is answered with the usage and status 2; without HOME and
// without --private the program says so and ends with status 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/colwin.h"
#include "gui/gui.h"

namespace {

// The demo library the build makes (tools/mvt/mvt-library): the sample books, and the Bible when compiled.
std::string _demoLibrary() {
    std::string library = TAVORIN_MVT_LIBRARY;
    std::string list = library + "/samples=Sample library";
    struct stat st;
    std::string bible = library + "/bible";
    if (stat((bible + "/books/kjv").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) list += ";" + bible + "=King James Bible";
    return list;
}

const char kUsage[] = "usage: mvt [--data DIR] [--collections LIST] [--private DIR] [--public DIR] [X options]\n";

int _usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Each collection directory of the list ("dir" or "dir=name" entries joined by ";") that does not exist is
// reported on standard error and in the reader's message log; the library window lists it empty.
void _checkCollections(_BklContext* c, const std::string& list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        std::string dir = entry.substr(0, entry.find('='));
        struct stat st;
        if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            char* format = nullptr;
            ERRlookup(c->err, 2295, &format, nullptr);
            std::string text = format ? format : "The collection directory %s does not exist";
            std::vector<char> line(text.size() + dir.size() + 1);
            snprintf(line.data(), line.size(), text.c_str(), dir.c_str());
            fprintf(stderr, "mvt: %s\n", line.data());
            _BKL_REPORT(c, ERRerrNum(c->err, 2295, dir.c_str()));
        }
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    std::string data = TAVORIN_DATA_DIR, collections = _demoLibrary(), privateDir, publicDir;
    const char* home = getenv("HOME");
    if (home && *home) privateDir = std::string(home) + "/.mvt";
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        std::string* target = a == "--data" ? &data
                              : a == "--collections" ? &collections
                              : a == "--private" ? &privateDir
                              : a == "--public" ? &publicDir
                                                : nullptr;
        if (target) {
            if (i + 1 >= argc) return _usage();
            *target = argv[++i];
        } else if (a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // An argument that neither the program nor the toolkit takes is answered before anything else, with or
    // without a display.
    if (const char* unknown = Pg::unknownOption((int)rest.size(), rest.data())) {
        fprintf(stderr, "mvt: unknown option %s\n", unknown);
        return _usage();
    }
    if (privateDir.empty()) {
        // The private directory defaults to one under HOME: without HOME (or with it empty) it must be named.
        if (!home || !*home) {
            fputs("mvt: HOME is not set: name the private directory with --private DIR\n", stderr);
            return 1;
        }
        return _usage();
    }
    if (publicDir.empty()) publicDir = privateDir + "/public";
    rest.push_back(nullptr);

    BKLGUIinstallHooks();
    _BklContext* c = BKLnewContext((int)rest.size() - 1, rest.data(), data.c_str(), nullptr, privateDir.c_str(),
                                   publicDir.c_str(), 0);
    if (!c) {
        fprintf(stderr, "mvt: cannot start the reader (error %d)\n", BKLgetError());
        return 1;
    }
    // The toolkit took its own options out of the list and moved what it did not know to its front,
    // ending it with a null.
    if (rest[1]) {
        fprintf(stderr, "mvt: unknown option %s\n", rest[1]);
        BKLdestroyContext(c);
        return _usage();
    }
    _checkCollections(c, collections);
    if (BKLcreateMainWindow(c, nullptr, nullptr, collections.c_str(), nullptr, nullptr) != 0 ||
        BKLmapMainWindow(c) != 0) {
        fprintf(stderr, "mvt: cannot make the library window\n");
        BKLdestroyContext(c);
        return 1;
    }
    // Quitting ends the process from inside the loop.
    BKLmainLoop(c);
    BKLdestroyContext(c);
    return 0;
}
