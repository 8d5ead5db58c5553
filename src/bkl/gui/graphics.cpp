// Graphics: creation in a raster window or an application widget, the viewers' and the window's message
// reactions, destruction, and the operations on a graphic. See graphics.h.
#include "bkl/gui/graphics.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/views.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/win.h"

namespace {

// Catalogue message of a raster window's default title.
const int kDefaultTitle = 315;
// Window flags of a graphic's own window: printing, resetting and zooming.
const long kWindowFlags = RWIN_PRINT_FLAG | RWIN_ZOOM_FLAG;
// Application callback kinds: a user command from a window, a graphic made.
const int kAppCommand = 4, kAppGraphicCreated = 16;

// A graphic counts as live only when it is non-null and carries the live magic word; a graphic
// already marked dead, or zeroed just before freeing, is handled by every operation as if it were
// NULL.
bool _live(_BklGraphic* g) { return g && g->magic == BKL_MAGIC_LIVE; }

// The viewer shown, raster first (or CGM first where the operation prefers it).
Graphic* _viewer(_BklGraphic* g) {
    // _BKLnewGraphicFromObj makes at most one viewer, so the order only decides which one is asked
    // first; the answer is null for a graphic without a viewer.
    if (g->raster) return g->raster;
    return g->cgm;
}
Graphic* _viewerCgmFirst(_BklGraphic* g) {
    if (g->cgm) return g->cgm;
    return g->raster;
}

// The listeners of callback kind 0, called in order by the dispatcher.
struct _Listeners {
    // Pairs in registration order; the list is owned by the destroyed slot, which holds _dispatch
    // with this record as its client data, and is freed by BKLdestroyGraphic.
    std::vector<_BklGraphicCallbackPair> list;
};

// Installed as the function of callback 0, with the _Listeners as its client data: it passes the
// same four values to each listener that has a function.
void _dispatch(_BklGraphic* g, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    _Listeners* listeners = (_Listeners*)data;
    if (!listeners) return;
    // A listener may add another one: walk a copy.
    std::vector<_BklGraphicCallbackPair> copy = listeners->list;
    for (const _BklGraphicCallbackPair& p : copy)
        if (p.function) p.function(g, p.clientData, a, b, c, d);
}

// The kind is not checked here: every caller passes one of the three callback constants.
void _call(_BklGraphic* g, int kind, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    _BklGraphicCallbackPair& p = g->callbacks[kind];
    if (p.function) p.function(g, p.clientData, a, b, c, d);
}

// The window's zoom commands follow the viewer's zoom: in while below the maximum, out while above the
// minimum.
void _zoomStates(_BklGraphic* g, int percent, int maximum, int minimum) {
    // A graphic on an application widget has no window, so it has no zoom commands to update.
    if (!g->window) return;
    // For example, at 100 percent with maximum 400 and minimum 25, both commands are enabled; at
    // 400, zoom in is disabled and zoom out stays enabled.
    if (percent < maximum)
        g->window->enableZoomIn();
    else
        g->window->disableZoomIn();
    if (minimum < percent)
        g->window->enableZoomOut();
    else
        g->window->disableZoomOut();
}

// Wraps the application's widget in a WinObj and builds the graphic inside it, with no window and
// the toolkit's own handler; `active` shows the viewer active.
_BklGraphic* _fromWidget(_BklContext* c, void* widget, int type, bool active) {
    if (!c || c->magic != BKL_MAGIC_LIVE || !c->app || !widget) {
        _BKLsetError(2);
        return nullptr;
    }
    WinObj* parent = new (std::nothrow) WinObj((Pg*)c->app, (Widget)widget);
    if (!parent) {
        _BKLsetError(2);
        return nullptr;
    }
    // On failure _BKLnewGraphicFromObj has already destroyed its record and set error 2, so only
    // the wrapper is left to delete.
    _BklGraphic* g = _BKLnewGraphicFromObj(c, parent, type, nullptr, nullptr);
    if (!g) {
        delete parent;
        return nullptr;
    }
    // Set only after success: the record destroyed on failure still had a null parentObj, so the
    // wrapper is deleted exactly once, here or in BKLdestroyGraphic.
    g->parentObj = parent;
    // A graphic of a type without a viewer is returned as it is.
    if (active) {
        if (g->raster) g->raster->showActive(1);
        else if (g->cgm) g->cgm->showActive(1);
    }
    return g;
}

}  // namespace

// ---- the viewers' messages

namespace {

// The viewer-independent form of a message, so that one template answers both viewer types.
enum _Pick { PICK_POINT, PICK_REGION, PICK_ZOOM, PICK_NOTHING };

// What either viewer's message does: a point becomes callback 1; a region callback 2 when one is set,
// else a zoom to the region; a zoom change sets the window's zoom commands.
template <class Viewer>
void _react(Viewer* viewer, _Pick pick, int a, int b, int c, int d) {
    // The viewer's client data is the graphic only when the toolkit's own handler was installed; a
    // message from a null viewer or for a graphic that is not live is ignored.
    _BklGraphic* g = viewer ? (_BklGraphic*)viewer->clientData : nullptr;
    if (!_live(g)) return;
    switch (pick) {
        case PICK_POINT:
            _call(g, BKL_GRAPHIC_POINT, a, b, 0, 0);
            break;
        case PICK_REGION:
            if (g->callbacks[BKL_GRAPHIC_REGION].function) {
                _call(g, BKL_GRAPHIC_REGION, a, b, c, d);
            } else {
                viewer->zoomToRegion(a, b, c, d);
                viewer->redraw();
            }
            break;
        // For a zoom message the values are the percent, the maximum and the minimum, in that
        // order.
        case PICK_ZOOM:
            _zoomStates(g, a, b, c);
            break;
        case PICK_NOTHING:
            break;
    }
}

}  // namespace

void _BKLhandleGraphicRaster(Raster* raster, RasterMessage message, int a, int b, int c, int d) {
    // Any other raster message becomes PICK_NOTHING and does nothing.
    _Pick pick = message == RASTER_POINT    ? PICK_POINT
                 : message == RASTER_REGION ? PICK_REGION
                 : message == RASTER_ZOOM   ? PICK_ZOOM
                                            : PICK_NOTHING;
    _react(raster, pick, a, b, c, d);
}

void _BKLhandleGraphicCgm(Cgm* cgm, CgmMessage message, int a, int b, int c, int d) {
    _Pick pick = message == CGM_POINT    ? PICK_POINT
                 : message == CGM_REGION ? PICK_REGION
                 : message == CGM_ZOOM   ? PICK_ZOOM
                                         : PICK_NOTHING;
    _react(cgm, pick, a, b, c, d);
}

// ---- the window's messages

void _BKLhandleGraphicRwin(Rwin* window, RwinMessage message, void* payload) {
    // BKLnewGraphic sets the window's client data only once the graphic exists, and destruction
    // clears it, so a message arriving before or after that is dropped.
    _BklGraphic* g = window ? (_BklGraphic*)window->clientData : nullptr;
    if (!_live(g)) return;
    _BklContext* c = g->context;
    switch (message) {
        // Destruction also deletes this window, so neither the graphic nor the window may be used
        // after this call.
        case RWIN_CLOSE:
            BKLdestroyGraphic(g);
            break;
        case RWIN_PRINT: {
            // The payload is the print target file; the CGM viewer is preferred, its type number
            // 2, a raster 1, none 0, printed under the file name last given to BKLloadGraphicFile.
            _BKLsetPrintTarget(c, (const char*)payload);
            void* object = g->cgm ? (void*)g->cgm : (void*)g->raster;
            int type = g->cgm ? 2 : g->raster ? 1 : 0;
            _BKLprintObject(c, object, g->fileName, type);
            break;
        }
        case RWIN_COMMAND:
            _BKLcallApplicationCallback(c, kAppCommand, (intptr_t)payload, (intptr_t)g, 0, 0);
            break;
        case RWIN_RESET:
            BKLgraphicZoomReset(g);
            break;
        case RWIN_ZOOM:
            // The payload carries a percent inside the pointer: 150 becomes the factor 1.5.
            BKLgraphicZoom(g, (double)(intptr_t)payload / 100.0);
            break;
        case RWIN_HELP:
            _BKLhelpShow(c, (const char*)payload);
            break;
        case RWIN_LINK_VIEW:
        case RWIN_FIRST:
        case RWIN_PREVIOUS:
        case RWIN_NEXT:
            break;
    }
}

// ---- creation

_BklGraphic* _BKLnewGraphicFromObj(_BklContext* c, WinObj* parent, int type, Rwin* window,
                                   BklGraphicMessageHandler handler) {
    if (!c || c->magic != BKL_MAGIC_LIVE || !c->app) {
        _BKLsetError(2);
        return nullptr;
    }
    // Value-initialised: the viewers, the file name, the default geometry, every callback slot and
    // parentObj all start at zero.
    _BklGraphic* g = new (std::nothrow) _BklGraphic();
    if (!g) {
        _BKLsetError(2);
        return nullptr;
    }
    g->magic = BKL_MAGIC_LIVE;
    g->context = c;
    g->window = window;
    Pg* pg = (Pg*)c->app;
    bool made = true;
    if (type == BKL_GRAPHIC_RASTER) {
        // A caller's handler replaces the toolkit's; the viewer's client data is then left unset,
        // so _react never sees this viewer.
        RasterProc proc = handler ? reinterpret_cast<RasterProc>(handler) : &_BKLhandleGraphicRaster;
        g->raster = new (std::nothrow) Raster(pg, parent, proc);
        // A viewer object without a widget counts as a failure, as does a failed allocation.
        made = g->raster && g->raster->widget;
        if (g->raster && !handler) g->raster->clientData = g;
    } else if (type == BKL_GRAPHIC_CGM) {
        CgmProc proc = handler ? reinterpret_cast<CgmProc>(handler) : &_BKLhandleGraphicCgm;
        g->cgm = new (std::nothrow) Cgm(pg, (Pcolors*)c->colors, (Pfonts*)c->fonts, parent, proc);
        made = g->cgm && g->cgm->widget;
        if (g->cgm && !handler) g->cgm->clientData = g;
    } else if (type == BKL_GRAPHIC_NONE) {
        // Type 2 is refused; a type outside 0 to 2 leaves `made` true and gives a graphic without
        // a viewer.
        made = false;
    }
    if (!made) {
        // The window is the caller's to delete.
        g->window = nullptr;
        BKLdestroyGraphic(g);
        _BKLsetError(2);
        return nullptr;
    }
    // A window's menu item list must be attached, or the whole graphic is undone as above.
    if (window && !_BKLattachMenuItemList(window, BKL_MENU_GRAPHIC_WINDOW, g, c)) {
        g->window = nullptr;
        BKLdestroyGraphic(g);
        _BKLsetError(2);
        return nullptr;
    }
    // Called only after every step has succeeded, so the application is told only of a complete
    // graphic.
    _BKLcallApplicationCallback(c, kAppGraphicCreated, (intptr_t)g, 0, 0, 0);
    return g;
}

_BklGraphic* BKLnewGraphic(_BklContext* c, const char* title, int type) {
    if (!c || c->magic != BKL_MAGIC_LIVE || !c->app) {
        _BKLsetError(2);
        return nullptr;
    }
    if (_BKLmainWindowMissing(c)) return nullptr;
    // The catalogue's buffer is overwritten by the next lookup: keep a copy.
    std::string text;
    if (title) {
        text = title;
    } else {
        const char* looked = BKLlookupString(c, kDefaultTitle, 0);
        text = looked ? looked : "";
    }
    // The window is a child of the context's main window; `text` must outlive the constructor
    // call, which gets its buffer.
    Rwin* window = new (std::nothrow)
        Rwin((Pg*)c->app, (WinObj*)c->mainWindow, (char*)"graphic", (char*)text.c_str(), &_BKLhandleGraphicRwin,
             kWindowFlags);
    if (!window) {
        _BKLsetError(2);
        return nullptr;
    }
    // The viewer goes into the window's frame; on failure the window is not yet tied to the
    // graphic and is deleted here.
    _BklGraphic* g = _BKLnewGraphicFromObj(c, window->frame, type, window, nullptr);
    if (!g) {
        delete window;
        return nullptr;
    }
    // The client data and close callback are set only now, so the window's messages never reach a
    // graphic still being built.
    window->clientData = g;
    window->setCloseInfo(&_BKLcloseGraphicWindow, g);
    // Mapped while the window pointer is null: the viewer is shown, the window waits for BKLmapGraphic.
    g->window = nullptr;
    BKLmapGraphic(g);
    g->window = window;
    return g;
}

_BklGraphic* BKLnewGraphicFromGUI(_BklContext* c, _BklGui* gui, int type) {
    return _fromWidget(c, gui ? gui->widget : nullptr, type, true);
}

_BklGraphic* BKLnewGraphicFromX(_BklContext* c, void* widget, int type) {
    return _fromWidget(c, widget, type, false);
}

// ---- destruction

void BKLdestroyGraphic(_BklGraphic* g) {
    // A null or already dead graphic returns silently, so a listener that destroys the graphic
    // again from inside callback 0 returns here.
    if (!g || g->magic == BKL_MAGIC_DEAD) return;
    if (g->magic != BKL_MAGIC_LIVE) {
        // Any other magic word is a stale or foreign pointer: reported with message 8011, and
        // nothing is touched.
        ERRerrNum(nullptr, 8011, "BKLdestroyGraphic");
        return;
    }
    g->magic = BKL_MAGIC_DEAD;
    // The listeners run before anything is freed, so they still find the viewers and the window.
    _call(g, BKL_GRAPHIC_DESTROYED, 0, 0, 0, 0);
    // Only a slot holding the dispatcher owns a listener list; nothing else in the slots is owned
    // here.
    if (g->callbacks[BKL_GRAPHIC_DESTROYED].function == _dispatch)
        delete (_Listeners*)g->callbacks[BKL_GRAPHIC_DESTROYED].clientData;
    for (_BklGraphicCallbackPair& p : g->callbacks) p = {nullptr, nullptr};
    delete g->cgm;
    g->cgm = nullptr;
    delete g->raster;
    g->raster = nullptr;
    // The window is detached first (pointer, menu items, client data, close callback), so its
    // deletion cannot call back into this graphic.
    if (g->window) {
        Rwin* window = g->window;
        g->window = nullptr;
        _BKLcleanupMenuItemList(window);
        window->clientData = nullptr;
        window->setCloseInfo(nullptr, nullptr);
        delete window;
    }
    // The wrapper is deleted after the viewers, since the CGM viewer keeps a pointer to its
    // parent.
    delete g->parentObj;
    g->parentObj = nullptr;
    g->magic = 0;
    delete g;
}

void _BKLcloseGraphicWindow(void* graphic) { BKLdestroyGraphic((_BklGraphic*)graphic); }

// ---- callbacks

int BKLaddGraphicCallback(_BklGraphic* g, int kind, BklGraphicCallback function, void* clientData) {
    if (!_live(g) || kind < 0 || kind >= BKL_GRAPHIC_CALLBACK_KINDS) return -1;
    // Kinds 1 and 2 hold one callback each, replaced by every call (a null function clears it);
    // kind 0 appends to the listener list.
    if (kind != BKL_GRAPHIC_DESTROYED) {
        g->callbacks[kind] = {function, clientData};
        return 0;
    }
    // A null listener is ignored, and no listener can be removed once added.
    if (!function) return 0;
    _BklGraphicCallbackPair& slot = g->callbacks[kind];
    if (slot.function != _dispatch) {
        _Listeners* listeners = new (std::nothrow) _Listeners();
        // A failed allocation still answers 0, without adding the listener.
        if (!listeners) return 0;
        slot = {_dispatch, listeners};
    }
    ((_Listeners*)slot.clientData)->list.push_back({function, clientData});
    return 0;
}

// For kind 0 with listeners this reports the dispatcher and its list, not any one listener.
int BKLinqGraphicCallback(_BklGraphic* g, int kind, BklGraphicCallback* function, void** clientData) {
    if (!_live(g) || kind < 0 || kind >= BKL_GRAPHIC_CALLBACK_KINDS) return -1;
    if (function) *function = g->callbacks[kind].function;
    if (clientData) *clientData = g->callbacks[kind].clientData;
    return 0;
}

// ---- loading

int BKLsetDefaultGraphicGeometry(_BklGraphic* g, int width, int height) {
    // Not checked; only the CGM viewer's load uses these values.
    if (!_live(g)) return -1;
    g->defaultWidth = width;
    g->defaultHeight = height;
    return 0;
}

int BKLloadGraphicFile(_BklGraphic* g, const char* path) {
    // OSfile must call the path a plain file: a missing path or a directory is refused before
    // anything changes.
    if (!_live(g) || !path || OSfile(path) != OS_FILE_FILE) return -1;
    // The name is kept, cut to 255 characters, before the load, so a failed load still changes the
    // name that printing uses.
    snprintf(g->fileName, sizeof g->fileName, "%s", path);
    if (g->raster) {
        if (g->raster->loadFile(path, 0, 0) != GRAPHIC_LOADED) return -1;
        g->raster->redraw();
        return 0;
    }
    if (g->cgm) {
        int result = g->cgm->loadFile(path, g->defaultWidth, g->defaultHeight);
        if (result == 0) {
            g->cgm->redraw();
            return 0;
        }
        // A CGM result of -2 becomes 2 (the interpreter cannot show it); every other failure
        // becomes -1.
        return result == -2 ? 2 : -1;
    }
    return -1;
}

int BKLloadGraphicFileFromProc(_BklGraphic* g, PdrawLoadProc reader, void* data) {
    if (!_live(g) || !g->raster) return -1;
    // The procedure is given an empty, writable name.
    char name[1] = "";
    if (!g->raster->initFromFunction(reader, data, name)) return -1;
    g->raster->redraw();
    return 0;
}

// ---- zoom

int BKLgraphicZoomToRegion(_BklGraphic* g, int x, int y, int width, int height) {
    // A graphic without a viewer still answers 0; only a graphic that is not live gets -1.
    if (!_live(g)) return -1;
    if (g->raster) {
        g->raster->zoomToRegion(x, y, width, height);
        g->raster->redraw();
    } else if (g->cgm) {
        g->cgm->zoomToRegion(x, y, width, height);
        g->cgm->redraw();
    }
    return 0;
}

int BKLgraphicZoom(_BklGraphic* g, double factor) {
    if (!_live(g)) return -1;
    if (g->raster) {
        g->raster->zoom(factor);
        g->raster->redraw();
    } else if (g->cgm) {
        g->cgm->zoom(factor);
        g->cgm->redraw();
    }
    return 0;
}

int BKLgraphicZoomReset(_BklGraphic* g) {
    if (!_live(g)) return -1;
    if (g->raster) {
        g->raster->zoomReset();
        g->raster->redraw();
    } else if (g->cgm) {
        // The CGM viewer has no zoom reset: it is fitted to the window instead.
        g->cgm->fitToWindow();
        g->cgm->redraw();
    }
    return 0;
}

// ---- inquiries and presentation

int BKLgetGraphicDimensions(_BklGraphic* g, int* width, int* height) {
    // Only a raster viewer has image dimensions; a CGM graphic answers -1 and leaves the outputs
    // as they were.
    if (!_live(g) || !g->raster) return -1;
    if (width) *width = g->raster->imageWidth;
    if (height) *height = g->raster->imageHeight;
    return 0;
}

int BKLnormalizeGraphicCoords(_BklGraphic* g, int x, int y, double* nx, double* ny) {
    // Null outputs are pointed at scratch storage, and both are zeroed before any check, so a
    // failure always leaves 0.0 in them.
    double scratchX, scratchY;
    if (!nx) nx = &scratchX;
    if (!ny) ny = &scratchY;
    *nx = *ny = 0.0;
    if (!_live(g)) return 2;
    if (g->cgm)
        g->cgm->normalizeCoords(x, y, nx, ny);
    else if (g->raster)
        g->raster->normalizeCoords(x, y, nx, ny);
    else
        return 2;
    return 0;
}

int BKLhighlightGraphicRegion(_BklGraphic* g, int x, int y, int width, int height) {
    if (!_live(g) || !g->raster) return -1;
    g->raster->highlightRegion(x, y, width, height);
    return 0;
}

int BKLunhighlightGraphicRegion(_BklGraphic* g) {
    if (!_live(g) || !g->raster) return -1;
    g->raster->unhighlightRegion();
    return 0;
}

int BKLmapGraphic(_BklGraphic* g) {
    if (!_live(g)) return -1;
    // With a window, the window is mapped; otherwise the viewer is, which BKLnewGraphic uses by
    // clearing the window pointer for its first mapping.
    if (g->window) {
        g->window->map();
    } else if (Graphic* viewer = _viewer(g)) {
        viewer->map();
    }
    return 0;
}

int BKLunmapGraphic(_BklGraphic* g) {
    if (!_live(g)) return -1;
    if (g->window) {
        g->window->unmap();
    } else if (Graphic* viewer = _viewer(g)) {
        viewer->unmap();
    }
    return 0;
}

int BKLraiseGraphic(_BklGraphic* g) {
    if (!_live(g)) return -1;
    // Raising and lowering only act on a window; a graphic on an application widget answers 0 and
    // nothing moves.
    if (g->window) g->window->raise();
    return 0;
}

int BKLlowerGraphic(_BklGraphic* g) {
    if (!_live(g)) return -1;
    if (g->window) g->window->lower();
    return 0;
}

int BKLenableGraphic(_BklGraphic* g, char on) {
    // These two operations prefer the CGM viewer, unlike the mapping calls.
    Graphic* viewer = _live(g) ? _viewerCgmFirst(g) : nullptr;
    if (!viewer) return -1;
    viewer->showActive(on);
    return 0;
}

int BKLremoveGraphicScrollbars(_BklGraphic* g) {
    Graphic* viewer = _live(g) ? _viewerCgmFirst(g) : nullptr;
    if (!viewer) return -1;
    viewer->removeScrollbars();
    return 0;
}

void* BKLinqGraphicWidget(_BklGraphic* g) {
    Graphic* viewer = _live(g) ? _viewer(g) : nullptr;
    return viewer ? (void*)viewer->widget : nullptr;
}

_BklGui* BKLinqGraphicGUI(_BklGraphic* g) {
    // Reset to a default record before the widget is stored, so no field from an earlier call
    // remains.
    static _BklGui gui;
    void* widget = BKLinqGraphicWidget(g);
    if (!widget) return nullptr;
    gui = _BklGui();
    gui.widget = widget;
    return &gui;
}

// ---- older names

_BklGraphic* BKLnewRaster(_BklContext* c, const char* title) { return BKLnewGraphic(c, title, BKL_GRAPHIC_RASTER); }
// The older names pass their arguments on unchanged, with the raster type where a type is needed.
_BklGraphic* BKLnewRasterFromX(_BklContext* c, void* widget) {
    return BKLnewGraphicFromX(c, widget, BKL_GRAPHIC_RASTER);
}
int BKLmapRaster(_BklGraphic* g) { return BKLmapGraphic(g); }
int BKLunmapRaster(_BklGraphic* g) { return BKLunmapGraphic(g); }
int BKLraiseRaster(_BklGraphic* g) { return BKLraiseGraphic(g); }
int BKLlowerRaster(_BklGraphic* g) { return BKLlowerGraphic(g); }
void* BKLinqRasterWidget(_BklGraphic* g) { return BKLinqGraphicWidget(g); }
int BKLloadRasterFile(_BklGraphic* g, const char* path) { return BKLloadGraphicFile(g, path); }
void BKLdestroyRaster(_BklGraphic* g) { BKLdestroyGraphic(g); }
int BKLaddRasterCallback(_BklGraphic* g, int kind, BklGraphicCallback function, void* clientData) {
    return BKLaddGraphicCallback(g, kind, function, clientData);
}
int BKLhighlightRasterRegion(_BklGraphic* g, int x, int y, int width, int height) {
    return BKLhighlightGraphicRegion(g, x, y, width, height);
}
int BKLunhighlightRasterRegion(_BklGraphic* g) { return BKLunhighlightGraphicRegion(g); }
