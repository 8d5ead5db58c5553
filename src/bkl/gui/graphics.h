// Graphics: the toolkit's handle on one figure viewer, a raster viewer (type 0) or a CGM viewer (type 1),
// either in a raster window the toolkit makes (BKLnewGraphic) or in a widget the application supplies
// (BKLnewGraphicFromGUI, BKLnewGraphicFromX). The viewers' messages become graphic callbacks (a point or a
// region picked) and the window's zoom states; the window's messages (close, print, help, commands, reset,
// zoom) are answered here. The functions named with Raster are older names of the same operations.
//
// Decisions kept here:
// - The raster window's one public client-data member holds the graphic (the graphic knows its context),
//   so that the window's messages find the graphic; its close callback data is the graphic too.
// - A graphic on an application widget keeps the wrapper its viewer was placed in (`parentObj`, after the
//   fields every caller reads) until it is destroyed: the CGM viewer keeps a pointer to its parent.
// - Every operation takes a graphic whose magic word is not the live one as it takes NULL (-1, or nothing
//   done); only destruction reports a stale graphic (message 8011).
// - BKLnormalizeGraphicCoords answers 2 for NULL as for a graphic without a viewer.
// - Type 2 and a viewer that cannot be made answer NULL; BKLnewGraphic then deletes its window, so none is
//   left behind.
#ifndef TAVORIN_BKL_GUI_GRAPHICS_H
#define TAVORIN_BKL_GUI_GRAPHICS_H

#include <stdint.h>

#include "bkl/bkl.h"
#include "graphics/cgm.h"
#include "graphics/raster.h"
#include "reader/rwin.h"

class WinObj;
struct _BklGraphic;

// Types of a graphic. BKL_GRAPHIC_NONE is refused; any other value gives a graphic without a viewer.
enum { BKL_GRAPHIC_RASTER = 0, BKL_GRAPHIC_CGM = 1, BKL_GRAPHIC_NONE = 2 };

// Callback kinds: 0 being destroyed (a listener list), 1 a point picked (x, y, 0, 0; raster: image pixels,
// CGM: window pixels), 2 a region picked (x, y, width, height in window pixels).
enum { BKL_GRAPHIC_DESTROYED = 0, BKL_GRAPHIC_POINT = 1, BKL_GRAPHIC_REGION = 2 };
#define BKL_GRAPHIC_CALLBACK_KINDS 3

// A graphic callback: (graphic, client data, four values).
typedef void (*BklGraphicCallback)(_BklGraphic* graphic, void* clientData, intptr_t a, intptr_t b, intptr_t c,
                                   intptr_t d);
struct _BklGraphicCallbackPair {
    BklGraphicCallback function;
    void* clientData;
};

// A message handler given to _BKLnewGraphicFromObj: a RasterProc for type 0 or a CgmProc for type 1, cast
// to this type (null: the toolkit's own handler of the type, with the graphic as the viewer's client).
typedef void (*BklGraphicMessageHandler)(void);

struct _BklGraphic {
    _BklContext* context;
    uint32_t magic;  // BKL_MAGIC_LIVE, BKL_MAGIC_DEAD, 0 before freeing
    Raster* raster;  // type 0
    Cgm* cgm;        // type 1
    Rwin* window;    // null when the graphic lives in an application widget
    char fileName[256];
    int defaultWidth, defaultHeight;  // given to the CGM viewer's loadFile (0: its default)
    _BklGraphicCallbackPair callbacks[BKL_GRAPHIC_CALLBACK_KINDS];
    WinObj* parentObj;  // the wrapper of an application widget, owned here; null otherwise
};

// ---- creation and destruction
// The record and its viewer in `parent`; with `window`, the window's menu item list gets the record
// {2, graphic, context}. Calls application callback 16 (graphic created). NULL on failure.
_BklGraphic* _BKLnewGraphicFromObj(_BklContext* context, WinObj* parent, int type, Rwin* window,
                                   BklGraphicMessageHandler handler);
// A graphic in a new raster window (not yet mapped: BKLmapGraphic shows it). NULL on failure: error 2, with
// message 2253 when the context needs a main window and has none. A null title is catalogue message 315.
_BklGraphic* BKLnewGraphic(_BklContext* context, const char* title, int type);
// A graphic whose viewer is placed in the GUI record's widget and shown active.
_BklGraphic* BKLnewGraphicFromGUI(_BklContext* context, _BklGui* gui, int type);
// The same with a bare widget, not shown active.
_BklGraphic* BKLnewGraphicFromX(_BklContext* context, void* widget, int type);
void BKLdestroyGraphic(_BklGraphic* graphic);
// The close callback of a graphic's window (data: the graphic).
void _BKLcloseGraphicWindow(void* graphic);

// ---- callbacks: 0, or -1 for a null graphic or a kind out of range
int BKLaddGraphicCallback(_BklGraphic* graphic, int kind, BklGraphicCallback function, void* clientData);
int BKLinqGraphicCallback(_BklGraphic* graphic, int kind, BklGraphicCallback* function, void** clientData);

// ---- loading
int BKLsetDefaultGraphicGeometry(_BklGraphic* graphic, int width, int height);
// 0 loaded (and redrawn); 2 a CGM the interpreter cannot show; -1 a null graphic or path, a path that is
// not a file (missing or a directory), a failed load, or no viewer.
int BKLloadGraphicFile(_BklGraphic* graphic, const char* path);
// Raster viewers only: 0 loaded through the procedure, else -1.
int BKLloadGraphicFileFromProc(_BklGraphic* graphic, PdrawLoadProc reader, void* data);

// ---- zoom (each followed by the viewer's redraw): -1 for NULL, else 0
int BKLgraphicZoomToRegion(_BklGraphic* graphic, int x, int y, int width, int height);
int BKLgraphicZoom(_BklGraphic* graphic, double factor);
int BKLgraphicZoomReset(_BklGraphic* graphic);

// ---- inquiries and presentation
int BKLgetGraphicDimensions(_BklGraphic* graphic, int* width, int* height);
int BKLnormalizeGraphicCoords(_BklGraphic* graphic, int x, int y, double* nx, double* ny);
int BKLhighlightGraphicRegion(_BklGraphic* graphic, int x, int y, int width, int height);
int BKLunhighlightGraphicRegion(_BklGraphic* graphic);
int BKLmapGraphic(_BklGraphic* graphic);
int BKLunmapGraphic(_BklGraphic* graphic);
int BKLraiseGraphic(_BklGraphic* graphic);
int BKLlowerGraphic(_BklGraphic* graphic);
int BKLenableGraphic(_BklGraphic* graphic, char on);
int BKLremoveGraphicScrollbars(_BklGraphic* graphic);
void* BKLinqGraphicWidget(_BklGraphic* graphic);
// One static record, overwritten by every call, holding only the viewer's widget; NULL when none.
_BklGui* BKLinqGraphicGUI(_BklGraphic* graphic);

// ---- the window's and the viewers' message handlers (the graphic is the window's client data and the
// viewer's client pointer)
void _BKLhandleGraphicRwin(Rwin* window, RwinMessage message, void* payload);
void _BKLhandleGraphicRaster(Raster* raster, RasterMessage message, int a, int b, int c, int d);
void _BKLhandleGraphicCgm(Cgm* cgm, CgmMessage message, int a, int b, int c, int d);

// ---- older names
_BklGraphic* BKLnewRaster(_BklContext* context, const char* title);
_BklGraphic* BKLnewRasterFromX(_BklContext* context, void* widget);
int BKLmapRaster(_BklGraphic* graphic);
int BKLunmapRaster(_BklGraphic* graphic);
int BKLraiseRaster(_BklGraphic* graphic);
int BKLlowerRaster(_BklGraphic* graphic);
void* BKLinqRasterWidget(_BklGraphic* graphic);
int BKLloadRasterFile(_BklGraphic* graphic, const char* path);
void BKLdestroyRaster(_BklGraphic* graphic);
int BKLaddRasterCallback(_BklGraphic* graphic, int kind, BklGraphicCallback function, void* clientData);
int BKLhighlightRasterRegion(_BklGraphic* graphic, int x, int y, int width, int height);
int BKLunhighlightRasterRegion(_BklGraphic* graphic);

#endif
