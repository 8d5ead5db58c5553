// The drawing surface: construction, graphics state, drawing, text and selections.
#include "gui/draw.h"

#include <X11/Xatom.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"

// Scratch buffer that `_translate` fills with font-translated text, shared by every Pdraw. It
// grows to the longest text translated so far. Any destructor frees it and resets it to empty, and
// the next translation allocates it again.
char* Pdraw::charbuf = nullptr;
int Pdraw::charbufSize = 0;

namespace {

// Stipples, 4 x 4: one byte per row, bit 0 the leftmost pixel.
const unsigned char kStipples[7][4] = {
    {0x05, 0x0a, 0x05, 0x0a},   // checkerboard
    {0xff, 0xff, 0x00, 0x00},   // two rows on, two off
    {0xcc, 0xcc, 0xcc, 0xcc},   // two columns off, two on
    {0x88, 0x44, 0x22, 0x11},   // diagonal
    {0x11, 0x22, 0x44, 0x88},   // opposite diagonal
    {0xff, 0x99, 0x99, 0xff},   // hollow square
    {0x99, 0x66, 0x66, 0x99},   // corners and centre crossed
};

// One dash pattern: only the first `count` entries of `list` are passed to XSetDashes.
struct Dashes {
    int count;
    char list[6];
};
// Indexed by the line style value. Entry 0 is solid and has no dashes. The other entries alternate
// on and off lengths in pixels, as X dash lists do; for example {5, 2} draws 5 pixels, then skips
// 2.
const Dashes kDashes[5] = {
    {0, {0}},
    {2, {5, 2}},
    {2, {1, 2}},
    {4, {5, 2, 1, 2}},
    {6, {5, 2, 1, 2, 1, 2}},
};

// Swaps so that a <= b, so callers may give rectangle and arc corners in either order; for
// example, x1 = 10, x2 = 2 becomes x1 = 2, x2 = 10.
void _order(int& a, int& b) {
    if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
}

}  // namespace

// GraphicsExpose events are turned off so that copies from this GC produce no exposure events. The
// stipple table is cleared and pointed at this object's own array, so stipples made later belong
// to this GC and are freed with it.
void Pdraw::_initGC(Drawable on) {
    XGCValues values;
    values.graphics_exposures = False;
    values.foreground = pg->traits.blackPixel;
    gc = XCreateGC(display, on, GCGraphicsExposures | GCForeground, &values);
    memset(ownStipples, 0, sizeof ownStipples);
    stipples = ownStipples;
}

// Loads the default colours into the members and the GC: black foreground, and a background taken
// from `setBackground(nullptr)`.
void Pdraw::_afterCreate() {
    setForeground(nullptr);
    setBackground(nullptr);
}

// Draws on the window's container widget when it has one, else on its widget. Nothing is drawn
// until that widget is realized (see `inqDrawable`).
Pdraw::Pdraw(Pg* application, WinObj* window, Pdraw* share)
    : pg(application), display(application->display), gc(nullptr), widget(nullptr), pixmap(0), font(nullptr),
      polygonMode(0), colormap(0), stipples(nullptr), flags(0), depth(application->depth), imageText(0),
      xtab(nullptr), selection(nullptr), highlightPixel(-1), foreground(0), background(0) {
    memset(ownStipples, 0, sizeof ownStipples);
    if (window) widget = window->container ? window->container : window->widget;
    // A sharing Pdraw takes the other's GC, stipple table and colormap, and marks itself
    // PDRAW_SHARED so that its destructor frees none of them. Otherwise the GC is made on the root
    // window, which gives it the screen's default depth.
    if (share && share->gc) {
        gc = share->gc;
        stipples = share->stipples;
        colormap = share->colormap;
        flags |= PDRAW_SHARED;
    } else {
        _initGC(pg->rootWindow);
    }
    _afterCreate();
}

// Off-screen surface of the given size and depth. Sizes below 1 are raised to 1 because X rejects
// zero-sized pixmaps.
Pdraw::Pdraw(Pg* application, int width, int height, int pixmapDepth, Pdraw* share)
    : pg(application), display(application->display), gc(nullptr), widget(nullptr), pixmap(0), font(nullptr),
      polygonMode(0), colormap(0), stipples(nullptr), flags(0), depth(pixmapDepth), imageText(0),
      xtab(nullptr), selection(nullptr), highlightPixel(-1), foreground(0), background(0) {
    memset(ownStipples, 0, sizeof ownStipples);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    pixmap = XCreatePixmap(display, pg->rootWindow, (unsigned)width, (unsigned)height, (unsigned)pixmapDepth);
    // A GC is shared only with another pixmap surface of the same depth, because a GC draws only
    // on drawables of the depth it was made for.
    if (share && share->gc && share->pixmap && share->depth == pixmapDepth) {
        gc = share->gc;
        stipples = share->stipples;
        colormap = share->colormap;
        flags |= PDRAW_SHARED;
    } else {
        _initGC(pixmap);
    }
    // The new pixmap starts white, and the foreground is put back to black afterwards.
    XSetForeground(display, gc, pg->traits.whitePixel);
    XFillRectangle(display, pixmap, gc, 0, 0, (unsigned)width, (unsigned)height);
    XSetForeground(display, gc, pg->traits.blackPixel);
    _afterCreate();
}

// The loader fills in the pixmap, colormap, size and depth, and returns 1 on success. If it makes
// no pixmap, no GC is made, and `inqDrawable` returns 0, so every drawing call does nothing. The
// out pointers may be null.
Pdraw::Pdraw(Pg* application, char* name, PdrawLoadProc load, void* data, int* width, int* height, int* depthOut,
             char* ok)
    : pg(application), display(application->display), gc(nullptr), widget(nullptr), pixmap(0), font(nullptr),
      polygonMode(0), colormap(0), stipples(nullptr), flags(0), depth(0), imageText(0), xtab(nullptr),
      selection(nullptr), highlightPixel(-1), foreground(0), background(0) {
    memset(ownStipples, 0, sizeof ownStipples);
    stipples = ownStipples;
    int w = 0, h = 0, d = 0;
    int result = load ? load(data, name, &pixmap, &colormap, &w, &h, &d) : 0;
    depth = d;
    if (pixmap) {
        _initGC(pixmap);
        _afterCreate();
    }
    if (width) *width = w;
    if (height) *height = h;
    if (depthOut) *depthOut = d;
    if (ok) *ok = result == 1;
}

// Hands the existing pixmap's current width, height and depth to the loader as starting values.
// The loader may replace the pixmap and colormap; only a return of 1 counts as success. The GC is
// kept as it is.
bool Pdraw::loadProc(char* name, PdrawLoadProc load, void* data) {
    if (!load) return false;
    int w = 0, h = 0, d = depth;
    if (pixmap) {
        Window root;
        int x, y;
        unsigned int uw, uh, border, ud;
        if (XGetGeometry(display, pixmap, &root, &x, &y, &uw, &uh, &border, &ud)) {
            w = (int)uw;
            h = (int)uh;
            d = (int)ud;
        }
    }
    int result = load(data, name, &pixmap, &colormap, &w, &h, &d);
    depth = d;
    return result == 1;
}

// The selection is given up first, so no Xt callback can reach a record that is about to be
// deleted. The pixmap is freed even for a sharing object, but the GC and stipples are freed only
// by the object that made them.
Pdraw::~Pdraw() {
    disownSelection();
    if (pixmap) XFreePixmap(display, pixmap);
    if (!(flags & PDRAW_SHARED)) {
        for (Pixmap& p : ownStipples)
            if (p) XFreePixmap(display, p);
        if (gc) XFreeGC(display, gc);
    }
    free(charbuf);
    charbuf = nullptr;
    charbufSize = 0;
}

// The pixmap takes precedence over the window. A window is used only once it is realized; 0 makes
// all drawing calls do nothing.
Drawable Pdraw::inqDrawable() {
    if (pixmap) return pixmap;
    if (widget && XtIsRealized(widget)) return XtWindow(widget);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Colours and graphics state.

void Pdraw::setColors(Pcolors* colors) {
    // Kept only for window surfaces; `installColormap` and `allocColor` then use this colormap.
    if (colors && widget) colormap = colors->colormap;
}

// Finds the enclosing shell and sets the colormap on the shell's window, or on the drawing
// widget's own window for that one vendor. It then lists that window in the shell's
// WM_COLORMAP_WINDOWS, so the window manager installs the colormap. It does nothing before
// realization or for pixmaps.
void Pdraw::installColormap() {
    if (!widget || pixmap) return;
    Widget shell = widget;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (!shell || !XtIsRealized(shell)) return;
    Colormap cmap = colormap ? colormap : DefaultColormap(display, pg->screenNumber);
    Window target = XtWindow(shell);
    if (strcmp(pg->traits.vendor, "Silicon Graphics") == 0 && XtIsRealized(widget)) target = XtWindow(widget);
    XSetWindowColormap(display, target, cmap);
    XSetWMColormapWindows(display, XtWindow(shell), &target, 1);
}

// Without a Pcolors object, scales 8-bit components to X's 16-bit range (255 becomes 65280) and
// allocates in this surface's colormap or the screen default. If allocation fails, it returns
// pixel 0.
unsigned long Pdraw::allocColor(Pcolors* colors, unsigned char red, unsigned char green, unsigned char blue) {
    if (colors) return colors->allocColor(red, green, blue);
    XColor c;
    memset(&c, 0, sizeof c);
    c.red = (unsigned short)(red * 256);
    c.green = (unsigned short)(green * 256);
    c.blue = (unsigned short)(blue * 256);
    c.flags = DoRed | DoGreen | DoBlue;
    Colormap cmap = colormap ? colormap : DefaultColormap(display, pg->screenNumber);
    return XAllocColor(display, cmap, &c) ? c.pixel : 0;
}

void Pdraw::setForeground(Pcolor* color) {
    foreground = color ? color->pixel : pg->traits.blackPixel;
    if (gc) XSetForeground(display, gc, foreground);
}

// If the colour is the highlight pixel, the background is used instead, so that foreground drawing
// stays visible over `fillHighlightRect`.
void Pdraw::setForegroundHighlight(Pcolor* color) {
    unsigned long pixel = color ? color->pixel : pg->traits.blackPixel;
    if (pixel == inqHighlightPixel()) pixel = background;
    foreground = pixel;
    if (gc) XSetForeground(display, gc, foreground);
}

// With no colour, a window surface takes the widget's current Motif background and a pixmap
// surface takes white.
void Pdraw::setBackground(Pcolor* color) {
    if (color) {
        background = color->pixel;
    } else if (widget && !pixmap) {
        Pixel p = pg->traits.whitePixel;
        XtVaGetValues(widget, XmNbackground, &p, nullptr);
        background = p;
    } else {
        background = pg->traits.whitePixel;
    }
    if (gc) XSetBackground(display, gc, background);
}

// Changing a window's background is done with ExposureMask removed from the window's event mask
// during the flush. Expose events caused by the change are therefore not selected for this client,
// and the old mask is restored afterwards.
void Pdraw::setWindowBackground(Pcolor* color) {
    if (!color || !widget || pixmap) return;
    Window w = XtIsRealized(widget) ? XtWindow(widget) : 0;
    XWindowAttributes attributes;
    bool reduced = false;
    if (w && XGetWindowAttributes(display, w, &attributes)) {
        XSelectInput(display, w, attributes.your_event_mask & ~ExposureMask);
        reduced = true;
    }
    XtVaSetValues(widget, XmNbackground, (Pixel)color->pixel, nullptr);
    XFlush(display);
    if (reduced) XSelectInput(display, w, attributes.your_event_mask);
}

// XOR mode sets the GC foreground to all ones so that every bit is flipped, and drawing the same
// shape twice restores the pixels. The `foreground` member is not changed, and the GC keeps all
// ones until `setForeground` is called again.
void Pdraw::setDrawMode(PdrawDrawMode mode) {
    if (!gc) return;
    switch (mode) {
    case PDRAW_XOR:
        XSetFunction(display, gc, GXxor);
        XSetForeground(display, gc, ~0UL);
        break;
    case PDRAW_INVERT: XSetFunction(display, gc, GXinvert); break;
    case PDRAW_CLEAR: XSetFunction(display, gc, GXclear); break;
    default: XSetFunction(display, gc, GXcopy); break;
    }
}

// Reads the current width, cap and join so that only the dash style changes. Values outside the
// dashed range fall back to solid lines.
void Pdraw::setLineStyle(PdrawLineStyle style) {
    if (!gc) return;
    XGCValues v;
    XGetGCValues(display, gc, GCLineWidth | GCCapStyle | GCJoinStyle, &v);
    if (style <= PDRAW_SOLID || style > PDRAW_DASH_DOT_DOT) {
        XSetLineAttributes(display, gc, (unsigned)v.line_width, LineSolid, v.cap_style, v.join_style);
        return;
    }
    XSetDashes(display, gc, 0, kDashes[style].list, kDashes[style].count);
    XSetLineAttributes(display, gc, (unsigned)v.line_width, LineOnOffDash, v.cap_style, v.join_style);
}

// Negative widths become 0, which X draws as thin one-pixel lines.
void Pdraw::setLineWidth(int width) {
    if (!gc) return;
    XGCValues v;
    XGetGCValues(display, gc, GCLineStyle | GCCapStyle | GCJoinStyle, &v);
    XSetLineAttributes(display, gc, (unsigned)(width < 0 ? 0 : width), v.line_style, v.cap_style, v.join_style);
}

// The 4 x 4 stipple for a style is made on first use and cached in the (possibly shared) table.
// FillStippled then draws the foreground only where the pattern's bits are set. Styles outside 0
// to 6 give solid fill, and if bitmap creation fails the fill style is left unchanged.
void Pdraw::setFillStyle(PdrawFillStyle style) {
    if (!gc) return;
    if (style < 0 || style > 6) {
        XSetFillStyle(display, gc, FillSolid);
        return;
    }
    if (!stipples[style]) {
        Drawable on = pixmap ? pixmap : pg->rootWindow;
        stipples[style] = XCreateBitmapFromData(display, on, (const char*)kStipples[style], 4, 4);
    }
    if (!stipples[style]) return;
    XSetStipple(display, gc, stipples[style]);
    XSetFillStyle(display, gc, FillStippled);
}

// Swaps the colours the GC actually holds, which can differ from the members after XOR mode, and
// then copies them back into the members.
void Pdraw::swapColors() {
    if (!gc) return;
    XGCValues v;
    XGetGCValues(display, gc, GCForeground | GCBackground, &v);
    XSetForeground(display, gc, v.background);
    XSetBackground(display, gc, v.foreground);
    foreground = v.background;
    background = v.foreground;
}

// A width or height below 1 removes clipping. Coordinates and sizes are cut to the 16-bit fields
// of XRectangle.
void Pdraw::setClipRect(int x, int y, int width, int height) {
    if (!gc) return;
    if (width < 1 || height < 1) {
        XSetClipMask(display, gc, None);
        return;
    }
    XRectangle r;
    r.x = (short)x;
    r.y = (short)y;
    r.width = (unsigned short)width;
    r.height = (unsigned short)height;
    XSetClipRectangles(display, gc, 0, 0, &r, 1, Unsorted);
}

// On a 1-bit surface, a colour equal to the GC's current foreground is replaced by its opposite: a
// black foreground gives white, and a white one gives black. Any other case returns the colour
// unchanged.
Pcolor* Pdraw::verifyColor(Pcolors* colors, Pcolor* color) {
    if (depth != 1 || !colors || !color || !gc) return color;
    XGCValues v;
    XGetGCValues(display, gc, GCForeground, &v);
    if (color->pixel != v.foreground) return color;
    if (v.foreground == pg->traits.blackPixel) return colors->inqWhite();
    if (v.foreground == pg->traits.whitePixel) return colors->inqBlack();
    return color;
}

// The font's byte translation table, if any, is used by `drawText` through `_translate`.
void Pdraw::setFont(Pfont* f) {
    font = f;
    xtab = f ? f->xtab : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Drawing.

void Pdraw::drawLine(int x1, int y1, int x2, int y2) {
    Drawable d = inqDrawable();
    if (d) XDrawLine(display, d, gc, x1, y1, x2, y2);
}

void Pdraw::drawLines(XSegment* segments, int n) {
    Drawable d = inqDrawable();
    if (d && segments && n > 0) XDrawSegments(display, d, gc, segments, n);
}

void Pdraw::drawPolyline(XPoint* points, int n) {
    Drawable d = inqDrawable();
    if (d && points && n > 1) XDrawLines(display, d, gc, points, n, CoordModeOrigin);
}

// Needs at least two points. XDrawLines leaves the outline open, so a last segment joins the final
// point back to the first.
void Pdraw::drawPolygon(XPoint* points, int n) {
    Drawable d = inqDrawable();
    if (!d || !points || n < 2) return;
    XDrawLines(display, d, gc, points, n, CoordModeOrigin);
    XDrawLine(display, d, gc, points[n - 1].x, points[n - 1].y, points[0].x, points[0].y);
}

// Drawn as four lines through both corners, so the outline covers x1..x2 and y1..y2 inclusive.
void Pdraw::drawRect(int x1, int y1, int x2, int y2) {
    Drawable d = inqDrawable();
    if (!d) return;
    _order(x1, x2);
    _order(y1, y2);
    XDrawLine(display, d, gc, x1, y1, x1, y2);   // left
    XDrawLine(display, d, gc, x1, y2, x2, y2);   // bottom
    XDrawLine(display, d, gc, x2, y2, x2, y1);   // right
    XDrawLine(display, d, gc, x2, y1, x1, y1);   // top
}

// Inclusive of both corners: (2, 3) to (5, 7) fills 4 x 5 pixels.
void Pdraw::fillRect(int x1, int y1, int x2, int y2) {
    Drawable d = inqDrawable();
    if (!d) return;
    _order(x1, x2);
    _order(y1, y2);
    XFillRectangle(display, d, gc, x1, y1, (unsigned)(x2 - x1 + 1), (unsigned)(y2 - y1 + 1));
}

// Borrows the GC with GXinvert and then restores its previous function, so the draw mode set by
// the caller survives.
void Pdraw::invertRect(int x1, int y1, int x2, int y2) {
    if (!inqDrawable()) return;
    XGCValues v;
    XGetGCValues(display, gc, GCFunction, &v);
    XSetFunction(display, gc, GXinvert);
    fillRect(x1, y1, x2, y2);
    XSetFunction(display, gc, v.function);
}

// Fills with the highlight pixel, then restores the GC's previous foreground.
void Pdraw::fillHighlightRect(int x1, int y1, int x2, int y2) {
    if (!inqDrawable()) return;
    XGCValues v;
    XGetGCValues(display, gc, GCForeground, &v);
    XSetForeground(display, gc, inqHighlightPixel());
    fillRect(x1, y1, x2, y2);
    XSetForeground(display, gc, v.foreground);
}

void Pdraw::drawEllipse(int x1, int y1, int x2, int y2) {
    drawArc(x1, y1, x2, y2, 0.0, 360.0);
}

void Pdraw::fillEllipse(int x1, int y1, int x2, int y2) {
    fillArc(x1, y1, x2, y2, 0.0, 360.0);
}

// X measures angles in 1/64 degree, so 90 degrees becomes 5760. The outline's width is x2 - x1,
// while the fills add 1.
void Pdraw::drawArc(int x1, int y1, int x2, int y2, double start, double extentDegrees) {
    Drawable d = inqDrawable();
    if (!d) return;
    _order(x1, x2);
    _order(y1, y2);
    XDrawArc(display, d, gc, x1, y1, (unsigned)(x2 - x1), (unsigned)(y2 - y1), (int)(start * 64),
             (int)(extentDegrees * 64));
}

void Pdraw::fillArc(int x1, int y1, int x2, int y2, double start, double extentDegrees) {
    Drawable d = inqDrawable();
    if (!d) return;
    _order(x1, x2);
    _order(y1, y2);
    // The pie-slice mode is set on every call, because the GC is shared and `fillChord` switches
    // the mode.
    XSetArcMode(display, gc, ArcPieSlice);
    XFillArc(display, d, gc, x1, y1, (unsigned)(x2 - x1 + 1), (unsigned)(y2 - y1 + 1), (int)(start * 64),
             (int)(extentDegrees * 64));
}

// Switches to chord mode only for this fill and puts pie-slice back afterwards.
void Pdraw::fillChord(int x1, int y1, int x2, int y2, double start, double extentDegrees) {
    Drawable d = inqDrawable();
    if (!d) return;
    _order(x1, x2);
    _order(y1, y2);
    XSetArcMode(display, gc, ArcChord);
    XFillArc(display, d, gc, x1, y1, (unsigned)(x2 - x1 + 1), (unsigned)(y2 - y1 + 1), (int)(start * 64),
             (int)(extentDegrees * 64));
    XSetArcMode(display, gc, ArcPieSlice);
}

// `polygonMode` selects the shape hint: 0 convex, 1 nonconvex, 2 complex with even-odd fill, and 3
// complex with winding fill. The fill rule stays set on the GC afterwards.
void Pdraw::fillPolygon(XPoint* points, int n) {
    Drawable d = inqDrawable();
    if (!d || !points || n < 3) return;
    int shape = Convex;
    switch (polygonMode) {
    case 1: shape = Nonconvex; break;
    case 2:
        shape = Complex;
        XSetFillRule(display, gc, EvenOddRule);
        break;
    case 3:
        shape = Complex;
        XSetFillRule(display, gc, WindingRule);
        break;
    default: break;
    }
    XFillPolygon(display, d, gc, points, n, shape, CoordModeOrigin);
}

// XOR with all ones, so drawing the same rectangle again erases it. The GC's function and
// foreground are restored afterwards.
void Pdraw::drawFocusRect(int x1, int y1, int x2, int y2) {
    if (!inqDrawable()) return;
    XGCValues v;
    XGetGCValues(display, gc, GCFunction | GCForeground, &v);
    XSetFunction(display, gc, GXxor);
    XSetForeground(display, gc, ~0UL);
    drawRect(x1, y1, x2, y2);
    XSetFunction(display, gc, v.function);
    XSetForeground(display, gc, v.foreground);
}

// Maps each byte through `xtab` into the shared buffer, which grows to length + 1 and is
// terminated. The result stays valid only until the next translation. It returns null if the
// buffer cannot grow, and callers then draw or measure without the translation.
const char* Pdraw::_translate(const char* text, int length) {
    if (!xtab) return text;
    if (length + 1 > charbufSize) {
        char* grown = (char*)realloc(charbuf, (size_t)length + 1);
        if (!grown) return nullptr;
        charbuf = grown;
        charbufSize = length + 1;
    }
    for (int i = 0; i < length; i++) charbuf[i] = (char)xtab[(unsigned char)text[i]];
    charbuf[length] = 0;
    return charbuf;
}

// Image text also fills each character cell with the GC background.
void Pdraw::drawText(const char* text, int length, int x, int y) {
    Drawable d = inqDrawable();
    if (!d || !text || length <= 0) return;
    const char* shown = _translate(text, length);
    if (!shown) return;
    if (font && font->font) XSetFont(display, gc, font->font->fid);
    // For two-byte fonts, the length counts bytes, so length / 2 characters are drawn.
    if (font && font->isTwoByte()) {
        // Pairs of bytes are the two-byte characters (XChar2b is two unsigned bytes, first byte first).
        const XChar2b* chars = (const XChar2b*)shown;
        if (imageText)
            XDrawImageString16(display, d, gc, x, y, chars, length / 2);
        else
            XDrawString16(display, d, gc, x, y, chars, length / 2);
    } else if (imageText)
        XDrawImageString(display, d, gc, x, y, shown, length);
    else
        XDrawString(display, d, gc, x, y, shown, length);
}

// Swaps in the measured font's table just for this translation and then restores the drawing
// font's table. If translation fails, the untranslated text is measured.
void Pdraw::extent(Pfont* f, const char* text, int length, int* ascent, int* descent, int* width, int* height) {
    if (!f) return;
    const char* measured = text;
    if (f->xtab && text && length > 0) {
        unsigned char* saved = xtab;
        xtab = f->xtab;
        measured = _translate(text, length);
        xtab = saved;
        if (!measured) measured = text;
    }
    f->extent(measured, length, ascent, descent, width, height);
}

// Negative sizes become 0, which X takes to mean the rest of the window from x or y. No Expose is
// generated.
void Pdraw::clearArea(int x, int y, int width, int height) {
    if (pixmap || !widget || !XtIsRealized(widget)) return;
    XClearArea(display, XtWindow(widget), x, y, (unsigned)(width < 0 ? 0 : width),
               (unsigned)(height < 0 ? 0 : height), False);
}

void Pdraw::clearWindow() {
    if (pixmap || !widget || !XtIsRealized(widget)) return;
    XClearWindow(display, XtWindow(widget));
}

// With `clear`, the server clears the area and sends real Expose events. Otherwise a synthetic
// Expose is sent and nothing is cleared.
void Pdraw::refreshArea(int x, int y, int width, int height, char clear) {
    if (pixmap || !widget || !XtIsRealized(widget)) return;
    Window w = XtWindow(widget);
    if (clear) {
        XClearArea(display, w, x, y, (unsigned)(width < 0 ? 0 : width), (unsigned)(height < 0 ? 0 : height), True);
        return;
    }
    // A 0 size means up to the window's edge: in a window 400 wide, x = 100 gives width 300.
    if (width == 0 || height == 0) {
        Window root;
        int wx, wy;
        unsigned int ww = 0, wh = 0, border, wd;
        XGetGeometry(display, w, &root, &wx, &wy, &ww, &wh, &border, &wd);
        if (width == 0) width = (int)ww - x;
        if (height == 0) height = (int)wh - y;
    }
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xexpose.type = Expose;
    e.xexpose.display = display;
    e.xexpose.window = w;
    e.xexpose.x = x;
    e.xexpose.y = y;
    e.xexpose.width = width < 0 ? 0 : width;
    e.xexpose.height = height < 0 ? 0 : height;
    e.xexpose.count = 0;
    XSendEvent(display, w, False, ExposureMask, &e);
}

// Zero position and size make `refreshArea` cover the whole window.
void Pdraw::refreshWindow(char clear) {
    refreshArea(0, 0, 0, 0, clear);
}

void Pdraw::flush() {
    XFlush(display);
}

// ---------------------------------------------------------------------------------------------------------
// Selections.

static Atom _PDRAWselectionAtom(Display* d, PdrawSelection which) {
    // CLIPBOARD is interned by name; any other value means PRIMARY.
    return which == PDRAW_CLIPBOARD ? XInternAtom(d, "CLIPBOARD", False) : XA_PRIMARY;
}

// Answers TARGETS with COMPOUND_TEXT and STRING, and answers DELETE with an empty reply. For
// STRING or COMPOUND_TEXT it asks the callback, passing the target's name. On success Xt owns the
// returned data and frees it with XtFree, so the callback must allocate it with XtMalloc; on
// failure it is freed here. Any other target is refused.
Boolean PDRAWconvertText(Display* d, Atom target, const std::function<bool(const char*, void**, unsigned long*)>& text,
                         Atom* type, XtPointer* value, unsigned long* length, int* format) {
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom compound = XInternAtom(d, "COMPOUND_TEXT", False);
    Atom del = XInternAtom(d, "DELETE", False);
    if (target == targets) {
        Atom* list = (Atom*)XtMalloc(2 * sizeof(Atom));
        list[0] = compound;
        list[1] = XA_STRING;
        *value = (XtPointer)list;
        *length = 2;
        *type = XA_ATOM;
        *format = 32;
        return True;
    }
    if (target == del) {
        *value = nullptr;
        *length = 0;
        *format = 8;
        *type = del;
        return True;
    }
    if (target == XA_STRING || target == compound) {
        char* name = XGetAtomName(d, target);
        void* data = nullptr;
        unsigned long n = 0;
        bool ok = text(name, &data, &n);
        if (name) XFree(name);
        if (!ok) {
            if (data) XtFree((char*)data);
            return False;
        }
        *value = (XtPointer)data;
        *length = n;
        *type = target;
        *format = 8;
        return True;
    }
    return False;
}

// Finds its record through the widget's XmNuserData, which `ownSelection` set. Without a record or
// a convert callback the request is refused.
Boolean Pdraw::_convertSelection(Widget w, Atom* selectionAtom, Atom* target, Atom* type, XtPointer* value,
                                 unsigned long* length, int* format) {
    XtPointer user = nullptr;
    XtVaGetValues(w, XmNuserData, &user, nullptr);
    _PdrawSelectionRecord* record = static_cast<_PdrawSelectionRecord*>(user);
    if (!record) return False;
    return PDRAWconvertText(
        XtDisplay(w), *target,
        [record](const char* name, void** data, unsigned long* n) {
            return record->convert &&
                   record->convert(record->draw, record->data, (char*)name, data, n, record->which) != 0;
        },
        type, value, length, format);
}

// Passes the loss to the owner's callback; the record itself stays until `disownSelection`.
void Pdraw::_loseSelection(Widget w, Atom* selectionAtom) {
    XtPointer user = nullptr;
    XtVaGetValues(w, XmNuserData, &user, nullptr);
    _PdrawSelectionRecord* record = static_cast<_PdrawSelectionRecord*>(user);
    if (record && record->lose) record->lose(record->draw, record->data, record->which);
}

// Only window surfaces can own a selection. One record per surface is made on first use and
// reused, and each call overwrites its callbacks. A time of 0 uses the last event time Xt
// processed, and the result is whether Xt granted ownership.
bool Pdraw::ownSelection(PdrawSelection which, unsigned long time, PdrawConvertProc convert, PdrawLoseProc lose,
                         void* data) {
    if (!widget || pixmap) return false;
    if (!selection) {
        selection = new (std::nothrow) _PdrawSelectionRecord;
        if (!selection) return false;
        XtVaSetValues(widget, XmNuserData, (XtPointer)selection, nullptr);
    }
    selection->convert = convert;
    selection->lose = lose;
    selection->which = which;
    selection->draw = this;
    selection->data = data;
    Time t = time ? (Time)time : XtLastTimestampProcessed(display);
    return XtOwnSelection(widget, _PDRAWselectionAtom(display, which), t, _convertSelection, _loseSelection,
                          nullptr) == True;
}

// Clears XmNuserData after disowning, so any late conversion request finds no record.
void Pdraw::disownSelection() {
    if (!selection) return;
    if (widget) {
        XtDisownSelection(widget, _PDRAWselectionAtom(display, selection->which), XtLastTimestampProcessed(display));
        XtVaSetValues(widget, XmNuserData, (XtPointer) nullptr, nullptr);
    }
    delete selection;
    selection = nullptr;
}
