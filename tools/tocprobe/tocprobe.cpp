// tocprobe: shows the contents view of a book in a top-level window and drives it from the command line,
// so that tests and people can look at it with outside X tools (xwd, xdotool). Run under an X server:
//
//   tocprobe [--data DIR] COLLECTION BOOK CONTENTS SHEET [command...]
//
// SHEET is a contents style sheet file (inside the collection or the data directory). Commands, in order;
// each prints what it did on standard output (flushed at once):
//
//   size W H            resize the view (and its window)
//   expand LINE         expand the entry on a line (prints "expanded LINE 0|1")
//   collapse LINE       collapse it
//   query TEXT MODE     show the hits of a full-text query of the book's index in mode 1, 2 or 4
//   active ELEMENT      set the active section
//   select LINE         mark the entry on a line
//   scroll LINE         make the line the top line
//   key NAME            a navigation key: up, down, pageup, pagedown, home, end
//   lines               one line per entry: line, level, element, top, bottom, text x, hit string
//   window              the window id and the root position of the canvas ("window ID X Y")
//   shot FILE           a PNG of the screen (xwd | xwdtopnm | pnmtopng)
//   wait-line           print "waiting" and read one line of standard input (the caller acts meanwhile)
//   events              dispatch what the server has sent
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"
#include "probekit.h"
#include "styles/styles.h"
#include "views/toc.h"

namespace {

Pg* gPg;

using probekit::say;

void drain() { probekit::drain(gPg); }

void onSelect(Toc*, void*, unsigned long element, int clicks) { say("select %lu %d", element, clicks); }

void usage() {
    fputs("usage: tocprobe [--data DIR] COLLECTION BOOK CONTENTS SHEET [command...]\n", stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("tocprobe");
    int i = 1;
    const char* data = probekit::takeDataOption(argc, argv, &i, TAVORIN_DATA_DIR);
    if (argc - i < 4) usage();
    const char* dbase = argv[i];
    const char* book = argv[i + 1];
    const char* contents = argv[i + 2];
    const char* sheetPath = argv[i + 3];
    i += 4;
    probekit::Screen screen;
    if (!probekit::openBookScreen("tocprobe", data, dbase, book, sheetPath, "Contents", &screen)) return 1;
    gPg = screen.pg;
    Toc* toc = new Toc(gPg, screen.fonts, screen.colors, (char*)"toc", screen.win);
    if (!toc->init(screen.et, 1, contents, screen.sheet, nullptr, onSelect, nullptr)) {
        fprintf(stderr, "tocprobe: the contents view cannot be bound\n");
        return 1;
    }
    toc->resize(420, 560);
    toc->map();
    screen.win->map();
    drain();
    std::string root = std::string(dbase) + "/books/" + book + "/index";
    _Index* index = nullptr;
    _IndexQuery* query = nullptr;
    for (; i < argc; i++) {
        std::string c = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) usage();
        };
        if (c == "size") {
            need(2);
            toc->resize(atoi(argv[i + 1]), atoi(argv[i + 2]));
            i += 2;
            drain();
            say("size %d %d", toc->winWidth, toc->windowHeight);
        } else if (c == "expand" || c == "collapse") {
            need(1);
            long line = atol(argv[++i]);
            char done = c == "expand" ? toc->expand(line) : toc->collapse(line);
            drain();
            say("%s %ld %d", c == "expand" ? "expanded" : "collapsed", line, done);
        } else if (c == "query") {
            need(2);
            if (!index) index = INDEXnew(data, root.c_str(), 0, screen.et);
            int flags = 0;
            if (query) INDEXdestroyQuery(query);
            query = index ? INDEXnewQuery(index, argv[i + 1], &flags) : nullptr;
            toc->setQuery(query, atoi(argv[i + 2]));
            i += 2;
            drain();
            say("query %s %ld", query ? "hits" : "none", query ? INDEXgetTotalFreq(query) : 0L);
        } else if (c == "active") {
            need(1);
            toc->setActiveSection(strtoul(argv[++i], nullptr, 10));
            drain();
            say("active %ld", toc->getActiveRecord());
        } else if (c == "select") {
            need(1);
            toc->selectIdx(atol(argv[++i]), 1);
            drain();
            say("selected %d", toc->isSelected());
        } else if (c == "scroll") {
            need(1);
            int r = toc->scrollTo(atol(argv[++i]));
            drain();
            say("scroll %d", r);
        } else if (c == "key") {
            need(1);
            std::string k = argv[++i];
            _MgrEvent e{};
            e.type = MGR_EVENT_KEY;
            e.code = k == "up" ? MGR_KEY_UP : k == "down" ? MGR_KEY_DOWN : k == "pageup" ? MGR_KEY_PAGE_UP
                     : k == "pagedown" ? MGR_KEY_PAGE_DOWN : k == "home" ? MGR_KEY_HOME : k == "end" ? MGR_KEY_END
                     : MGR_KEY_OTHER;
            toc->_handleEvent(&e);
            drain();
            say("key %s top %ld", k.c_str(), toc->_findLineByNode(toc->topNode));
        } else if (c == "lines") {
            long line = 0;
            for (_TocTreeGen gen(toc->entries.firstNode()); _TocNode* n = gen.next(); line++)
                say("line %ld level %d element %lu top %d bottom %d textx %d texttop %d baseline %d hits '%s'", line,
                    n->level, n->element, n->top, n->bottom, n->textX, n->textTop, n->baseline, n->hitString);
        } else if (c == "window") {
            Position rx = 0, ry = 0;
            Widget w = toc->canvas ? toc->canvas->widget : nullptr;
            if (w) XtTranslateCoords(w, 0, 0, &rx, &ry);
            say("window %lu %d %d", w ? (unsigned long)XtWindow(w) : 0UL, rx, ry);
        } else if (c == "shot") {
            need(1);
            drain();
            int status = probekit::shot(argv[++i]);
            say("shot %s %d", argv[i], status);
        } else if (c == "wait-line") {
            say("waiting");
            char line[256];
            if (!fgets(line, sizeof line, stdin)) break;
            drain();
        } else if (c == "events") {
            drain();
            say("events");
        } else {
            fprintf(stderr, "tocprobe: unknown command %s\n", c.c_str());
            return 2;
        }
    }
    probekit::closeWindow(&screen);
    if (query) INDEXdestroyQuery(query);
    if (index) INDEXdestroy(index);
    probekit::closeScreen(&screen);
    return 0;
}
