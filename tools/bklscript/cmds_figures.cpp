// bklscript commands for figures and help, used as a reader uses them:
//   figure V ELEMENT          the element activated (its script run, as a click does); prints the figure
//                             window that opened: "raster WxH ..." or "vector pictures N ...", with the
//                             number of colours drawn in its canvas
//   figure-do COMMAND         a command of the newest figure window's menus ("zoom-in", "next", "reset")
//   figure-print FILE         the newest figure printed to a file, as its print dialog sends it
//   figure-close              the newest figure window closed, as its "Close" item asks
//   help-topic TOPIC          help on a topic; prints the ID of the element the help view shows and the
//                             view's window title
//   help-close                closes the help views
//   help-book NAME            the help book's name (the program's name by default: here "bklscript")
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "bkl/gui/graphics.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "bklscript.h"
#include "engine/et.h"
#include "graphics/cgm.h"
#include "graphics/raster.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "probekit.h"
#include "reader/ftwin.h"
#include "reader/rwin.h"
#include "views/browser.h"

namespace {

using namespace bklscript;

// The graphics the toolkit made, newest last; a graphic leaves when it is destroyed.
struct Figures {
    _BklGraphic* newest = nullptr;
    bool listening = false;
};
Figures gFigures;

void _gone(_BklGraphic* g, void*, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (gFigures.newest == g) gFigures.newest = nullptr;
}

int _made(_BklContext*, void*, intptr_t graphic, intptr_t, intptr_t, intptr_t) {
    _BklGraphic* g = (_BklGraphic*)graphic;
    gFigures.newest = g;
    BKLaddGraphicCallback(g, BKL_GRAPHIC_DESTROYED, _gone, nullptr);
    return 0;
}

void _listen(Session& s) {
    if (gFigures.listening) return;
    gFigures.listening = true;
    BKLaddApplicationCallback(s.context, 16, _made, nullptr);
}

Widget _canvas(_BklGraphic* g) {
    if (g->raster && g->raster->canvasObj) return g->raster->canvasObj->widget;
    if (g->cgm && g->cgm->canvas) return g->cgm->canvas->widget;
    return nullptr;
}

// Distinct pixel values in the canvas window (up to 4096), 0 while it is not viewable.
int _colours(Pg* pg, Widget w) {
    if (!w || !XtIsRealized(w)) return 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(pg->display, XtWindow(w), &a) || a.map_state != IsViewable || a.width < 2 ||
        a.height < 2)
        return 0;
    XImage* image = XGetImage(pg->display, XtWindow(w), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> seen;
    for (int y = 0; y < a.height && seen.size() < 4096; y++)
        for (int x = 0; x < a.width; x++) seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return (int)seen.size();
}

// Events are handled until the canvas shows more than its background, within a bounded number of rounds.
int _settle(Session& s, _BklGraphic* g) {
    int colours = 0;
    for (int round = 0; round < 200 && g == gFigures.newest; round++) {
        probekit::drain(s.pg());
        colours = _colours(s.pg(), _canvas(g));
        if (colours > 2) break;
        usleep(20000);
    }
    return colours;
}

std::string _describe(Session& s, _BklGraphic* g) {
    int colours = _settle(s, g);
    if (g != gFigures.newest) return "figure gone";
    std::string out;
    if (g->raster)
        out = "raster " + std::to_string(g->raster->imageWidth) + "x" + std::to_string(g->raster->imageHeight) +
              " zoom " + std::to_string((int)(g->raster->zoomValue * 100 + 0.5));
    else if (g->cgm)
        out = "vector pictures " + std::to_string(g->cgm->inqNumPicts()) + " picture " +
              std::to_string(g->cgm->inqCurPict()) + " zoom " + std::to_string((int)(g->cgm->inqZoomFactor() * 100 + 0.5));
    else
        out = "no viewer";
    return out + " colours " + std::to_string(colours);
}

_BklGraphic* _newest() {
    if (!gFigures.newest || !gFigures.newest->window) throw Failure("no figure window");
    return gFigures.newest;
}

std::string cmdFigure(Session& s, const Args& a) {
    _listen(s);
    _BklView* v = view(s, a[0]);
    gFigures.newest = nullptr;
    int r = BKLlaunchScript(v, (unsigned long)number(a[1]));
    probekit::drain(s.pg());
    if (!gFigures.newest) return std::to_string(r) + " no figure";
    return std::to_string(r) + " " + _describe(s, gFigures.newest);
}

std::string cmdFigureDo(Session& s, const Args& a) {
    _BklGraphic* g = _newest();
    int r = g->window->performMenuAction(a[0].c_str());
    probekit::drain(s.pg());
    return std::to_string(r) + " " + _describe(s, g);
}

std::string cmdFigurePrint(Session& s, const Args& a) {
    _BklGraphic* g = _newest();
    Rwin* w = g->window;
    unlink(a[0].c_str());
    std::string file = a[0];
    if (w->callback) w->callback(w, RWIN_PRINT, (void*)file.c_str());
    probekit::drain(s.pg());
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return "no file";
    FILE* f = fopen(file.c_str(), "r");
    char head[5] = {0};
    if (f) {
        if (fread(head, 1, 4, f) != 4) head[0] = 0;
        fclose(f);
    }
    return std::string(head) + " " + std::to_string((long)st.st_size);
}

std::string cmdFigureClose(Session& s, const Args&) {
    _BklGraphic* g = _newest();
    Rwin* w = g->window;
    if (w->callback) w->callback(w, RWIN_CLOSE, nullptr);
    probekit::drain(s.pg());
    return gFigures.newest == g ? "still open" : "closed";
}

// The views of the context's help book.
std::vector<_BklView*> _helpViews(Session& s) {
    std::vector<_BklView*> out;
    _BklBook* b = _BKLcheckHelpBook(s.context);
    if (!b) return out;
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* v = BKLnextViewSequence(seq)) out.push_back(v);
    BKLdestroyViewSequence(seq);
    return out;
}

std::string cmdHelpTopic(Session& s, const Args& a) {
    std::string topic = rest(a, 0);
    std::vector<_BklView*> before = _helpViews(s);
    int r = BKLshowHelp(s.context, topic.c_str());
    probekit::drain(s.pg());
    if (r != 0) return std::to_string(r);
    _BklView* v = nullptr;
    for (_BklView* each : _helpViews(s))
        if (std::find(before.begin(), before.end(), each) == before.end()) v = each;
    if (!v) return "0 no new view";
    _BklViewRec* rec = _BKLviewRec(v);
    _Et* et = v->book ? v->book->et : nullptr;
    char id[256] = "";
    if (et) ETgetAttr(et, v->root, "ID", id, sizeof id, nullptr);
    std::string out = "0 root " + std::to_string((long)v->root) + " id " + (id[0] ? id : "-");
    if (rec && rec->textPane) out += " top " + std::to_string((long)rec->textPane->inqTopElement());
    char* title = nullptr;
    if (rec && rec->window && rec->window->shellWidget) XtVaGetValues(rec->window->shellWidget, XtNtitle, &title, NULL);
    out += std::string(" title ") + (title ? title : "");
    return out;
}

std::string cmdHelpClose(Session& s, const Args&) {
    std::vector<_BklView*> views = _helpViews(s);
    for (_BklView* v : views) BKLdestroyView(v);
    probekit::drain(s.pg());
    return std::to_string(views.size());
}

std::string cmdHelpBook(Session& s, const Args& a) {
    return std::to_string(BKLsetOption(s.context, 6, a[0].c_str()));
}

const bool gRegistered = add({
    {"help-book", 1, "NAME", cmdHelpBook},
    {"figure", 2, "V ELEMENT", cmdFigure},
    {"figure-do", 1, "COMMAND", cmdFigureDo},
    {"figure-print", 1, "FILE", cmdFigurePrint},
    {"figure-close", 0, "", cmdFigureClose},
    {"help-topic", 1, "TOPIC", cmdHelpTopic},
    {"help-close", 0, "", cmdHelpClose},
});

}  // namespace
