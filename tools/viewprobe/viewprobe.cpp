// viewprobe: shows the formatted text view of a book in a top-level window and drives it from the command
// line, so that tests and people can look at it with outside X tools (xwd, xdotool, xclip, xprop). Run
// under an X server:
//
//   viewprobe [--data DIR] COLLECTION BOOK SHEET [command...]
//
// Commands, in order; each prints what it did on standard output (flushed at once):
//
//   size W H            resize the view (and its window)
//   records             one line per layout record in element order: kind element offset length box
//   top                 the top record and the vertical bar's value ("top KIND ELEMENT OFFSET bar VALUE")
//   made                records laid out since the view was made ("made N")
//   key NAME            up, down, pageup, pagedown, home, end, left, right
//   down N / up N       N line steps
//   move ELEMENT [OFFSET]  move to an element (or to a character of a text)
//   annot ELEMENT TYPE  add an annotation of that type on an element and lay the view out again
//   select SE SO EE EO  set the selection
//   text FORM           the selected text in a form ("text N BYTES" then the text between lines "---")
//   copy FORM           copy the selection in a form (4: the location property)
//   copied              the copied range this view sees ("copied 0" or "copied 1 SE SO EE EO")
//   query TEXT          look the text up in the book's index and show its hits
//   first, next, prev   step through the hits ("hit R TOP")
//   links               report link and pointer callbacks as they come ("activated E H", "pointer E P X Y")
//   window              the canvas window id and its root position ("window ID X Y")
//   shot FILE           a PNG of the screen
//   time ACTION N       N scroll actions (3 line up, 4 line down, 1 page up, 2 page down), each drawn and
//                       synced; prints the milliseconds per step beside those of a plain copy of the window
//                       onto itself (the pixel move alone) and their ratio
//   find TEXT           the first text element that begins with TEXT ("found ELEMENT"); "found" stands for it
//                       as the element of move and time-move
//   middle              the element halfway through the book becomes "found"
//   time-move ELEMENT   milliseconds to move to an element and draw the window
//   wait-line           print "waiting" and read one line of standard input (the caller acts meanwhile)
//   serve               answer the server (selection requests of other clients among them) until a line
//                       arrives on standard input; prints "serving" first
//   events              dispatch what the server has sent
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/os.h"
#include "engine/annot.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"
#include "probekit.h"
#include "styles/styles.h"
#include "views/browser.h"

namespace {

Pg* gPg;

using probekit::say;

void drain() { probekit::drain(gPg); }

void onActivated(Browser*, void*, unsigned long element, int how) { say("activated %lu %d", element, how); }
void onPointer(Browser*, void*, unsigned long element, int press, int x, int y) {
    say("pointer %lu %d %d %d", element, press, x, y);
}
void onMoved(Browser*, void*, unsigned long, int) {}

void usage() {
    fputs("usage: viewprobe [--data DIR] COLLECTION BOOK SHEET [command...]\n", stderr);
    exit(2);
}

void printTop(Browser* b) {
    say("top %d %u %d bar %ld", b->topRecord.kind, b->topRecord.element, b->topRecord.offset,
        b->getCurrentValue(2));
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("viewprobe");
    int i = 1;
    const char* data = probekit::takeDataOption(argc, argv, &i, TAVORIN_DATA_DIR);
    if (argc - i < 3) usage();
    const char* dbase = argv[i];
    const char* book = argv[i + 1];
    const char* sheetPath = argv[i + 2];
    i += 3;
    probekit::Screen screen;
    if (!probekit::openBookScreen("viewprobe", data, dbase, book, sheetPath, "Text", &screen)) return 1;
    gPg = screen.pg;
    Browser* view = new Browser(gPg, screen.fonts, screen.colors, (char*)"text", screen.win, 0);
    view->resize(520, 420);
    screen.win->resize(520, 420);
    view->map();
    screen.win->map();
    drain();
    if (!view->init(screen.et, ETgetRoot(screen.et), screen.sheet, nullptr, onMoved, nullptr, nullptr, nullptr,
                    nullptr)) {
        fprintf(stderr, "viewprobe: the text view cannot be bound\n");
        return 1;
    }
    view->redraw();
    drain();
    _Annot* annots = nullptr;
    std::string indexDir = std::string(dbase) + "/books/" + book + "/index";
    _Index* index = nullptr;
    _IndexQuery* query = nullptr;
    unsigned long found = 0;
    auto element = [&](const char* a) { return strcmp(a, "found") == 0 ? found : strtoul(a, nullptr, 10); };
    for (; i < argc; i++) {
        std::string c = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) usage();
        };
        if (c == "size") {
            need(2);
            view->resize(atoi(argv[i + 1]), atoi(argv[i + 2]));
            screen.win->resize(atoi(argv[i + 1]), atoi(argv[i + 2]));
            i += 2;
            drain();
            say("size %d %d", view->windowWidth, view->windowHeight);
        } else if (c == "records") {
            drain();
            for (_BrowserGeomRec* r : view->_records(true))
                say("rec %d %u %d %d %d %d %d %d %d %d %d", r->kind, r->element, r->offset, r->length, r->left,
                    r->top, r->right, r->bottom, r->lineTop, r->extra, r->inColumn);
            say("end");
        } else if (c == "top") {
            printTop(view);
        } else if (c == "made") {
            say("made %ld", view->recordsMade);
        } else if (c == "key") {
            need(1);
            std::string k = argv[++i];
            _MgrEvent e{};
            e.type = MGR_EVENT_KEY;
            e.code = k == "up" ? MGR_KEY_UP : k == "down" ? MGR_KEY_DOWN : k == "pageup" ? MGR_KEY_PAGE_UP
                     : k == "pagedown" ? MGR_KEY_PAGE_DOWN : k == "home" ? MGR_KEY_HOME : k == "end" ? MGR_KEY_END
                     : k == "left" ? MGR_KEY_LEFT : k == "right" ? MGR_KEY_RIGHT : MGR_KEY_OTHER;
            _BROWSERhandleText(view->canvas, view, &e);
            drain();
            printTop(view);
        } else if (c == "down" || c == "up") {
            need(1);
            int n = atoi(argv[++i]);
            for (int k = 0; k < n; k++) {
                view->_scroll(2, c == "down" ? 4 : 3, 0);
                drain();
            }
            printTop(view);
        } else if (c == "move") {
            need(1);
            unsigned long e = element(argv[++i]);
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                view->moveToElement(e, atoi(argv[++i]), 1, 1);
            else
                view->moveToElement(e, 1, 1);
            drain();
            printTop(view);
        } else if (c == "annot") {
            need(2);
            if (!annots) annots = ANNOTnew("probe", book, 0);
            ANNOTaddItem(annots, (eid)strtoul(argv[i + 1], nullptr, 10), "note", "probe", 1, 0, argv[i + 2], nullptr,
                         nullptr);
            i += 2;
            view->attachAnnots(annots, nullptr);
            view->rebuild();
            drain();
            say("annot");
        } else if (c == "select") {
            need(4);
            view->setSelectedRange(strtoul(argv[i + 1], nullptr, 10), atol(argv[i + 2]),
                                   strtoul(argv[i + 3], nullptr, 10), atol(argv[i + 4]));
            i += 4;
            drain();
            say("selected %d kind %d", view->isSelected(), view->inqItemSelected());
        } else if (c == "text") {
            need(1);
            char* t = view->getSelectedText(atoi(argv[++i]));
            say("text %zu", t ? strlen(t) : 0);
            say("%s", t ? t : "");
            say("---");
            free(t);
        } else if (c == "copy") {
            need(1);
            view->copy(atoi(argv[++i]));
            drain();
            say("copy");
        } else if (c == "copied") {
            unsigned long se = 0, ee = 0;
            long so = 0, eo = 0;
            if (view->getCopiedRange(&se, &so, &ee, &eo))
                say("copied 1 %lu %ld %lu %ld", se, so, ee, eo);
            else
                say("copied 0");
        } else if (c == "query") {
            need(1);
            if (!index) index = INDEXnew(data, indexDir.c_str(), 0, screen.et);
            int flags = 0;
            if (query) INDEXdestroyQuery(query);
            query = index ? INDEXnewQuery(index, argv[++i], &flags) : nullptr;
            view->setLookup(query, 1);
            drain();
            say("query %ld", query ? INDEXgetTotalFreq(query) : -1L);
        } else if (c == "first" || c == "next" || c == "prev") {
            int r = c == "first" ? view->first() : c == "next" ? view->next() : view->previous();
            drain();
            say("hit %d %u %d", r, view->topRecord.element, view->currentHit[0]);
        } else if (c == "links") {
            view->activatedCallback = onActivated;
            view->pointerCallback = onPointer;
            say("links");
        } else if (c == "window") {
            Position rx = 0, ry = 0;
            Widget w = view->canvas ? view->canvas->widget : nullptr;
            if (w) XtTranslateCoords(w, 0, 0, &rx, &ry);
            say("window %lu %d %d", w ? (unsigned long)XtWindow(w) : 0UL, rx, ry);
        } else if (c == "shot") {
            need(1);
            drain();
            int status = probekit::shot(argv[++i]);
            say("shot %s %d", argv[i], status);
        } else if (c == "time") {
            need(2);
            int action = atoi(argv[i + 1]), n = std::max(1, atoi(argv[i + 2]));
            i += 2;
            drain();
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < n; k++) {
                view->_scroll(2, action, 0);
                drain();
            }
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
            Window w = XtWindow(view->canvas->widget);
            GC gc = XCreateGC(gPg->display, w, 0, nullptr);
            t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < n; k++) {
                XCopyArea(gPg->display, w, w, gc, 0, 16, view->windowWidth, view->windowHeight - 16, 0, 0);
                XSync(gPg->display, False);
            }
            double copy = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
            XFreeGC(gPg->display, gc);
            say("time %d %d %.3f ms/step, window copy %.3f ms, ratio %.1f", action, n, ms, copy,
                copy > 0 ? ms / copy : 0.0);
        } else if (c == "find") {
            need(1);
            const char* want = argv[++i];
            found = 0;
            unsigned long last = ETgetLast(screen.et, ETgetRoot(screen.et));
            for (unsigned long e = 1; e <= last && !found; e++) {
                const char* t = (ETgetElementType(screen.et, e) & ET_CDATA) ? ETgetText(screen.et, e) : nullptr;
                if (t && strncmp(t, want, strlen(want)) == 0) found = e;
            }
            say("found %lu", found);
        } else if (c == "middle") {
            found = (ETgetLast(screen.et, ETgetRoot(screen.et)) + ETgetRoot(screen.et)) / 2;
            say("found %lu", found);
        } else if (c == "time-move") {
            need(1);
            unsigned long e = element(argv[++i]);
            drain();
            auto t0 = std::chrono::steady_clock::now();
            view->moveToElement(e, 1, 1);
            drain();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            say("time-move %lu %.3f ms", e, ms);
        } else if (c == "wait-line") {
            say("waiting");
            char line[256];
            if (!fgets(line, sizeof line, stdin)) break;
            drain();
        } else if (c == "serve") {
            say("serving");
            int xfd = ConnectionNumber(gPg->display);
            for (;;) {
                drain();
                fd_set fds;
                FD_ZERO(&fds);
                FD_SET(0, &fds);
                FD_SET(xfd, &fds);
                struct timeval tv = {0, 50000};
                if (select(xfd + 1, &fds, nullptr, nullptr, &tv) < 0) break;
                if (FD_ISSET(0, &fds)) {
                    char line[256];
                    if (!fgets(line, sizeof line, stdin)) break;
                    drain();
                    break;
                }
            }
        } else if (c == "events") {
            drain();
            say("events");
        } else {
            fprintf(stderr, "viewprobe: unknown command %s\n", c.c_str());
            return 2;
        }
    }
    probekit::closeWindow(&screen);
    if (query) INDEXdestroyQuery(query);
    if (index) INDEXdestroy(index);
    if (annots) ANNOTdestroy(annots);
    probekit::closeScreen(&screen);
    return 0;
}
