// The figure viewer base: a scrolled window that knows the kind of figure it shows and loads a figure file
// through one virtual call, so that the toolkit loads any figure without knowing its kind. On screen it is a
// scrolled window with its own bars and canvas inside a parent; off screen it has no widget at all and its
// figure is drawn into another object's surface (inline and printed figures).
//
// Decisions kept here:
// - Every figure viewer's `loadFile` answers from one result set (GraphicLoadResult), the one its callers
//   test: 0 loaded, -1 no such file, -2 cannot be shown, -3 no interpreter, -4 damaged or undecodable.
// - `loadFile` is pure virtual: a base answer of 0 would read as a loaded figure when nothing was loaded.
#ifndef TAVORIN_GRAPHICS_GRAPHIC_H
#define TAVORIN_GRAPHICS_GRAPHIC_H

#include "gui/mgrswin.h"

class Pg;
class WinObj;

// Kind of a figure viewer, fixed at construction.
enum GraphicType { GRAPHIC_RASTER = 0, GRAPHIC_CGM = 1 };

// Results of `Graphic::loadFile`.
enum GraphicLoadResult {
    GRAPHIC_LOADED = 0,
    GRAPHIC_NO_FILE = -1,         // the file cannot be opened
    GRAPHIC_CANNOT_SHOW = -2,     // read, but no surface could be made for it
    GRAPHIC_NO_INTERPRETER = -3,  // no interpreter for this kind of figure in this program
    GRAPHIC_DAMAGED = -4          // damaged or undecodable data
};

class Graphic : public MgrSwin {
  public:
    // On screen: a scrolled window of that name, parent and flags (the viewers pass
    // MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL | MGR_SWIN_DRAG).
    Graphic(Pg* pg, const char* name, WinObj* parent, unsigned long flags, GraphicType type);
    // Off screen: no widgets.
    Graphic(Pg* pg, GraphicType type);
    ~Graphic() override;

    // No size preference: -1 through each pointer that is not null.
    void getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) override;
    // Loads a figure file; the meaning of width and height belongs to the derived viewer. A GraphicLoadResult.
    virtual int loadFile(const char* path, int width, int height) = 0;

    // -1 as width and height through each pointer that is not null; the setter does nothing.
    void getInitialDrawingArea(long* width, long* height);
    void setInitialDrawingArea(long width, long height);

    GraphicType graphicType;
};

#endif
