// Figure windows ("xol-raster", "xol-vector"): the element's figure file in a raster window holding a
// raster or CGM viewer. With sub-window mode on, a region picked in the figure opens a detail window
// sharing the picture; closing the figure closes its detail windows.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/path.h"
#include "base/strtab.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "gui/gui.h"
#include "reader/rwin.h"
#include "views/figurepath.h"

namespace {

// Size of each attribute buffer in _BKLrasterConstruct, terminator included; UTILgetAttr is given
// this size through sizeof.
const int kAttr = 64;
// Window flags: print, zoom and options; vector figures add the frame menu.
const long kRasterWindowFlags = 7, kVectorWindowFlags = 15;

// One record per figure window: a top figure made by _BKLrasterConstruct, or a detail made by
// _openDetail with parent set. It is the client data of the window and of its viewer, and it owns
// its details, which _destroy tears down with it.
struct Figure {
    _BklGraphic* graphic;
    eid element;
    _BklView* view;
    _BklExref* exref;
    // Kept so that printing can derive the figure's file name again from the same attributes.
    std::string arguments;
    int type;   // 0 raster, 1 vector
    int flags;  // bit 0: a region picked opens a detail window
    std::vector<Figure*> details;
    // Null for a top figure. _closeWindow uses this to choose between unlinking the exref and
    // leaving the parent's details list.
    Figure* parent;
    std::string title;  // the title attribute, else the file name
    std::string shown;  // the title as the window's title shows it (the locale's encoding)
};

void _handleRwin(Rwin* window, RwinMessage message, void* payload);
void _handleRaster(Raster* raster, RasterMessage message, int a, int b, int c, int d);
void _handleCgm(Cgm* cgm, CgmMessage message, int a, int b, int c, int d);
void _closeWindow(void* data);

// Null when the record or its graphic is gone. _handleRwin then ignores the message, as it does
// while a record is being torn down.
_BklContext* _context(Figure* f) { return f && f->graphic ? f->graphic->context : nullptr; }

// A raster window with the figure's viewer; the record becomes the window's and the viewer's client.
bool _makeWindow(Figure* f, _BklContext* c) {
    Pg* pg = (Pg*)c->app;
    Rwin* window = new (std::nothrow) Rwin(pg, (WinObj*)c->mainWindow, (char*)(f->type ? "vector" : "raster"),
                                           (char*)f->shown.c_str(), _handleRwin,
                                           f->type ? kVectorWindowFlags : kRasterWindowFlags);
    if (!window) return false;
    // The generic handler type hides two signatures, so the viewer kind passed next (CGM or
    // raster) must match the handler picked here by the same type.
    BklGraphicMessageHandler handler = f->type ? reinterpret_cast<BklGraphicMessageHandler>(&_handleCgm)
                                               : reinterpret_cast<BklGraphicMessageHandler>(&_handleRaster);
    f->graphic = _BKLnewGraphicFromObj(c, (WinObj*)window->frame, f->type ? BKL_GRAPHIC_CGM : BKL_GRAPHIC_RASTER,
                                       window, handler);
    // On failure only the window is released; the caller still owns the record and deletes it, and
    // f->graphic stays null.
    if (!f->graphic) {
        delete window;
        return false;
    }
    // All three objects point back at the record so that each of the three handlers can find it.
    if (f->graphic->raster) f->graphic->raster->clientData = f;
    if (f->graphic->cgm) f->graphic->cgm->clientData = f;
    window->clientData = f;
    // Cleared again in _destroy before the graphic goes, so tearing down the window cannot call
    // _closeWindow on a record already being deleted.
    window->setCloseInfo(_closeWindow, f);
    return true;
}

void _mapViewer(Figure* f) {
    if (f->graphic->raster) f->graphic->raster->map();
    if (f->graphic->cgm) f->graphic->cgm->map();
    if (f->graphic->window) f->graphic->window->map();
}

void _redraw(Figure* f) {
    if (f->graphic->raster) f->graphic->raster->redraw();
    if (f->graphic->cgm) f->graphic->cgm->redraw();
}

// Installed as the exref's showHide hook. It maps or unmaps the figure and all its details
// together, skipping any without a window.
void _showHide(_BklContext*, void* data, char show) {
    Figure* f = (Figure*)data;
    if (!f || !f->graphic) return;
    auto one = [show](Figure* x) {
        if (!x->graphic || !x->graphic->window) return;
        if (show)
            x->graphic->window->map();
        else
            x->graphic->window->unmap();
    };
    one(f);
    for (Figure* d : f->details) one(d);
}

// Details go first, moved out of the record so that f->details is empty during their teardown. The
// graphic pointer is nulled before BKLdestroyGraphic, so the viewer handlers, which test
// f->graphic, return at once if called during destruction.
void _destroy(Figure* f) {
    if (!f) return;
    std::vector<Figure*> details;
    details.swap(f->details);
    for (Figure* d : details) _destroy(d);
    if (f->graphic) {
        _BklGraphic* g = f->graphic;
        f->graphic = nullptr;
        if (g->window) g->window->setCloseInfo(nullptr, nullptr);
        BKLdestroyGraphic(g);
    }
    delete f;
}

// For a top figure the exref is removed only while its view is still live. A detail is removed
// from its parent's list so that the parent's _destroy does not reach it a second time.
void _closeWindow(void* data) {
    Figure* f = (Figure*)data;
    if (!f) return;
    if (!f->parent) {
        if (f->exref && f->view && f->view->magic == BKL_MAGIC_LIVE) _BKLremoveExref(f->view, f->exref);
        f->exref = nullptr;
    } else {
        std::vector<Figure*>& list = f->parent->details;
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
    }
    _destroy(f);
}

// A detail window of the region, sharing the parent's picture.
void _openDetail(Figure* parent, int x, int y, int w, int h) {
    _BklContext* c = _context(parent);
    if (!c) return;
    // Value-initialised, so flags starts at 0 and a region picked in the detail zooms it rather
    // than opening a further detail.
    Figure* d = new (std::nothrow) Figure();
    if (!d) return;
    d->type = parent->type;
    d->view = parent->view;
    d->element = parent->element;
    d->arguments = parent->arguments;
    d->parent = parent;
    d->title = parent->title;
    d->shown = parent->shown;
    // If this fails the detail has no graphic yet, so a plain delete is enough.
    if (!_makeWindow(d, c)) {
        delete d;
        return;
    }
    // The two viewers report success differently: loadCgm returns 0 and initFromRaster returns 1.
    // The viewer kind matches the parent's because type was copied above.
    bool shared = d->graphic->cgm ? d->graphic->cgm->loadCgm(parent->graphic->cgm) == 0
                                  : d->graphic->raster->initFromRaster(parent->graphic->raster) == 1;
    if (!shared) {
        // The window and graphic now exist, so _destroy is needed rather than delete.
        _destroy(d);
        return;
    }
    if (d->graphic->cgm)
        d->graphic->cgm->zoomToRegion(x, y, w, h);
    else
        d->graphic->raster->zoomToRegion(x, y, w, h);
    // The detail joins the parent's list only after everything succeeded, so failed details never
    // appear in it.
    parent->details.push_back(d);
    _mapViewer(d);
    _redraw(d);
}

void _region(Figure* f, int x, int y, int w, int h) {
    // With bit 0 set, a picked region opens a detail window and this window's own zoom is left
    // unchanged.
    if (f->flags & 1) {
        _openDetail(f, x, y, w, h);
        return;
    }
    if (f->graphic->cgm)
        f->graphic->cgm->zoomToRegion(x, y, w, h);
    else
        f->graphic->raster->zoomToRegion(x, y, w, h);
    _redraw(f);
}

// Zoom commands: in while below the maximum, out while above the minimum.
void _zoomLimits(Figure* f, int current, int maximum, int minimum) {
    Rwin* w = f->graphic->window;
    if (!w) return;
    if (current < maximum)
        w->enableZoomIn();
    else
        w->disableZoomIn();
    if (minimum < current)
        w->enableZoomOut();
    else
        w->disableZoomOut();
}

void _handleRaster(Raster* raster, RasterMessage message, int a, int b, int c, int d) {
    Figure* f = raster ? (Figure*)raster->clientData : nullptr;
    if (!f || !f->graphic) return;
    if (message == RASTER_REGION) _region(f, a, b, c, d);
    // Raster zoom reports: current per cent and the maximum; the least zoom is 1 per cent.
    if (message == RASTER_ZOOM) _zoomLimits(f, a, b, 1);
}

void _handleCgm(Cgm* cgm, CgmMessage message, int a, int b, int c, int d) {
    Figure* f = cgm ? (Figure*)cgm->clientData : nullptr;
    if (!f || !f->graphic) return;
    switch (message) {
        case CGM_PICTURE: {
            std::string title = f->shown;
            // Example: shown "Map" with a 2 and b 5 gives "Map (2/5)". When a is 0 or less, the
            // plain title is used.
            if (a > 0) title += " (" + std::to_string(a) + "/" + std::to_string(b) + ")";
            if (f->graphic->window) {
                f->graphic->window->setWindowTitle(title.c_str());
                // Receives the same two numbers as the title.
                f->graphic->window->enableFrameGadgets(a, b);
            }
            break;
        }
        case CGM_ZOOM:
            _zoomLimits(f, a, b, c);
            break;
        case CGM_REGION:
            _region(f, a, b, c, d);
            break;
        default:
            break;
    }
}

void _handleRwin(Rwin* window, RwinMessage message, void* payload) {
    Figure* f = window ? (Figure*)window->clientData : nullptr;
    _BklContext* c = _context(f);
    if (!f || !c) return;
    switch (message) {
        case RWIN_CLOSE:
            _closeWindow(f);
            break;
        case RWIN_PRINT: {
            // The target is set before the print call, and it is set even when no file name can be
            // derived.
            _BKLsetPrintTarget(c, (const char*)payload);
            char file[PATH_BUFSIZE];
            // The file name comes from the stored arguments again. A raster print passes no object
            // and kind 1; a vector print passes the CGM viewer and kind 2.
            if (f->view && f->view->book && _BKLderiveRasterFilename(f->view->book, f->arguments.c_str(), file))
                _BKLprintObject(c, f->type ? (void*)f->graphic->cgm : nullptr, file, f->type ? 2 : 1);
            break;
        }
        case RWIN_HELP:
            if (payload) _BKLhelpShow(c, (const char*)payload);
            break;
        case RWIN_LINK_VIEW:
            // Only payload 1 turns detail mode on; any other value turns it off.
            if ((intptr_t)payload == 1)
                f->flags |= 1;
            else
                f->flags &= ~1;
            break;
        case RWIN_COMMAND:
            _BKLcallApplicationCallback(c, 4, (intptr_t)payload, (intptr_t)f->view, 0, 0);
            break;
        case RWIN_RESET:
            if (f->graphic->raster) f->graphic->raster->zoomReset();
            if (f->graphic->cgm) f->graphic->cgm->fitToWindow();
            _redraw(f);
            break;
        case RWIN_FIRST:
        case RWIN_PREVIOUS:
        case RWIN_NEXT:
            // Picture stepping applies to CGM viewers only; raster windows ignore these commands.
            if (!f->graphic->cgm) break;
            if (message == RWIN_FIRST) f->graphic->cgm->firstPict();
            if (message == RWIN_PREVIOUS) f->graphic->cgm->prevPict();
            if (message == RWIN_NEXT) f->graphic->cgm->nextPict();
            f->graphic->cgm->redraw();
            break;
        case RWIN_ZOOM: {
            // The payload is a per-cent value: 150 gives a factor of 1.5. Zero or a negative value
            // changes nothing.
            double factor = (intptr_t)payload / 100.0;
            if (factor <= 0) break;
            if (f->graphic->raster) f->graphic->raster->zoom(factor);
            if (f->graphic->cgm) f->graphic->cgm->zoom(factor);
            _redraw(f);
            break;
        }
        default:
            break;
    }
}

// A whole non-negative number of at most five digits; 0 otherwise.
int _size(const char* text) {
    // Example: "12345" gives 12345, while "123456" returns 0 on reaching its sixth digit. "12a"
    // and "" both give 0, so the largest value is 99999.
    int n = 0;
    for (int i = 0; text[i]; i++) {
        if (text[i] < '0' || text[i] > '9' || i >= 5) return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

}  // namespace

// Returns the new record as opaque data for the view, or null after reporting why. Each failure
// after _makeWindow must release the window through _destroy.
void* _BKLrasterConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments) {
    if (!view || !view->book) return nullptr;
    _BklBook* b = view->book;
    _BklContext* c = b->context;
    if (!c->app) return nullptr;
    // When the context calls for a main window and has none, error 2253 is reported and nothing is
    // made.
    if ((c->flags & BKL_CONTEXT_MAIN_WINDOW) && !c->mainWindow) {
        _BKL_REPORT(c, ERRerrNum(c->err, 2253));
        return nullptr;
    }
    const char* args = arguments ? arguments : "";
    char title[kAttr] = "", name[kAttr] = "", width[kAttr] = "", height[kAttr] = "";
    UTILgetAttr(args, "title", title, sizeof title, strXtab_lower);
    UTILgetAttr(args, "filename", name, sizeof name, strXtab_lower);
    UTILgetAttr(args, "width", width, sizeof width, strXtab_lower);
    UTILgetAttr(args, "height", height, sizeof height, strXtab_lower);
    // The filename attribute is required. The title, width and height attributes may be empty.
    if (!name[0]) {
        _BKLerrorBox(c, 4253, "filename");
        return nullptr;
    }
    char file[PATH_BUFSIZE];
    if (!_BKLderiveRasterFilename(b, args, file)) {
        _BKLerrorBox(c, 4254, name);
        return nullptr;
    }
    Figure* f = new (std::nothrow) Figure();
    if (!f) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, "raster script"));
        return nullptr;
    }
    f->element = element;
    f->view = view;
    f->exref = (_BklExref*)exref;
    f->arguments = args;
    // Only a client string equal to "xol-vector" makes a vector figure; anything else, null
    // included, makes a raster figure.
    f->type = client && !strcmp((const char*)client, "xol-vector") ? 1 : 0;
    f->title = title[0] ? title : name;
    f->shown = _BKLshownText(b, f->title.c_str());
    if (!_makeWindow(f, c)) {
        delete f;
        return nullptr;
    }
    // A missing or malformed width or height becomes 0 before it is passed to loadFile.
    int w = _size(width), h = _size(height);
    int loaded = f->graphic->cgm ? f->graphic->cgm->loadFile(file, w, h) : f->graphic->raster->loadFile(file, w, h);
    // Any nonzero result is a load failure, reported both in the message log and in a box.
    if (loaded != 0) {
        // Why, in the message log and in the box (the text view reports the same file the same way).
        const char* reason = VIEWSfigureProblem(file);
        _BKL_REPORT(c, ERRerrNum(c->err, 2347, file, reason));
        _BKLerrorBox(c, 2347, file, reason);
        _destroy(f);
        return nullptr;
    }
    _mapViewer(f);
    _BKLrecordScriptEvent(view, element, client ? (const char*)client : "xol-raster", f->title.c_str());
    // The show and hide hook is installed only once the figure has loaded.
    if (exref) ((_BklExref*)exref)->showHide = _showHide;
    return f;
}

// Maps the window and raises it, whether it was hidden or only covered.
void _BKLrasterRefresh(_BklView*, void* data, void*, eid) {
    Figure* f = (Figure*)data;
    if (!f || !f->graphic || !f->graphic->window) return;
    f->graphic->window->map();
    f->graphic->window->raise();
}

// Tears down the record and its details, without the exref removal that _closeWindow performs.
void _BKLrasterDestroy(_BklView*, void* data, void*, eid) { _destroy((Figure*)data); }

// Test support: the figure's graphic, and whether its detail windows are open.
_BklGraphic* _BKLinqFigureGraphic(void* data) { return data ? ((Figure*)data)->graphic : nullptr; }
// Counts only the details still open, since closed ones are erased from the list.
int _BKLinqFigureDetails(void* data) { return data ? (int)((Figure*)data)->details.size() : 0; }
