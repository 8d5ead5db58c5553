// The figure viewer base: the scrolled window of a figure and its kind.
#include "graphics/graphic.h"

// The base scrolled window takes the name before pg, the reverse of this constructor's parameter
// order; the kind is stored as given.
Graphic::Graphic(Pg* pg, const char* name, WinObj* parent, unsigned long flags, GraphicType type)
    : MgrSwin(name, pg, parent, flags), graphicType(type) {}

// The off-screen base is built from pg alone, so no name, parent or flags reach it.
Graphic::Graphic(Pg* pg, GraphicType type) : MgrSwin(pg), graphicType(type) {}

Graphic::~Graphic() {}

void Graphic::getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) {
    if (minWidth) *minWidth = -1;
    if (minHeight) *minHeight = -1;
    if (maxWidth) *maxWidth = -1;
    if (maxHeight) *maxHeight = -1;
}

void Graphic::getInitialDrawingArea(long* width, long* height) {
    if (width) *width = -1;
    if (height) *height = -1;
}

// Both values are dropped, so getInitialDrawingArea keeps reporting -1 after any call here.
void Graphic::setInitialDrawingArea(long, long) {}
