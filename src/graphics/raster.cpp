// The raster viewer: decoding into an off-screen surface, colours for the screen's visual, zoom, scrolling,
// point and region picks, highlights, the locator of shared images, inline rendering and reduction.
#include "graphics/raster.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/os.h"
#include "graphics/image.h"
#include "gui/color.h"
#include "gui/gui.h"

// ---- Rules

double RASTERzoomStep(double zoom, double factor) {
    // A factor below 1 zooms out, otherwise in. Each way is refused only once the limit is already
    // reached, so one step can pass RASTER_ZOOM_MIN or RASTER_ZOOM_MAX. A factor of 1.0 leaves
    // zoom unchanged in either branch, which lets zoom(1.0) recompute the view.
    if (factor < 1.0) {
        if (zoom > RASTER_ZOOM_MIN) zoom *= factor;
    } else if (zoom < RASTER_ZOOM_MAX) {
        zoom *= factor;
    }
    return zoom;
}

// Returns false, leaving nw and nh untouched, for an empty image or one that already fits; a w or
// h below 1 means that side is not limited. Example: 800 x 600 into 400 x 400 compares 400 * 600 =
// 240000 with 400 * 800 = 320000. The first is not larger, so width decides and the result is 400
// x 300.
bool RASTERreducedSize(int iw, int ih, int w, int h, int* nw, int* nh) {
    if (iw < 1 || ih < 1) return false;
    if (w < 1) w = iw;
    if (h < 1) h = ih;
    if (w >= iw && h >= ih) return false;
    long long rw, rh;
    // The smaller ratio decides: w / iw against h / ih, compared without division.
    if (w < iw && (h >= ih || (long long)w * ih <= (long long)h * iw)) {
        rw = w;
        rh = (long long)ih * w / iw;
    } else {
        rw = (long long)iw * h / ih;
        rh = h;
    }
    // A very thin image could scale a side to 0; one pixel is the least kept.
    if (rw < 1) rw = 1;
    if (rh < 1) rh = 1;
    *nw = (int)rw;
    *nh = (int)rh;
    return true;
}

// Only page actions are recomputed; any other value passes through. A page moves one visible
// extent from the origin, in screen pixels, clamped to 0..imageSize * zoom - visible. Example:
// origin 100, zoom 2, visible 300, image 400 gives 200 + 300 = 500, and top is 800 - 300 = 500, so
// 500.
long RASTERscrollValue(int action, int origin, double zoom, int visible, int imageSize, long value) {
    if (action != MGR_SCROLL_PAGE_BACK && action != MGR_SCROLL_PAGE_FORWARD) return value;
    double v = origin * zoom + (action == MGR_SCROLL_PAGE_BACK ? -visible : visible);
    double top = imageSize * zoom - visible;
    if (v > top) v = top;
    // Checked after top, so an image smaller than the view, whose top is negative, scrolls to 0.
    if (v < 0) v = 0;
    return (long)v;
}

// x, y, w, h are a window rectangle. The result is 0, with outputs untouched, when a side is under
// 10 pixels, when zoom is at the maximum or not positive, or when none of the region lies on the
// image and the view.
int RASTERregionZoom(double zoom, int originX, int originY, int iw, int ih, int vw, int vh, int x, int y, int w,
                     int h, double* newZoom, int* newOriginX, int* newOriginY) {
    if (w < 10 || h < 10 || zoom >= RASTER_ZOOM_MAX || zoom <= 0) return 0;
    // A band dragged off the top or left edge keeps only its part inside the window.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (originX + (int)(x / zoom) >= iw || originY + (int)(y / zoom) >= ih) return 0;
    int cutW = std::min(w, vw - x), cutH = std::min(h, vh - y);
    if (cutW <= 0 || cutH <= 0) return 0;
    // The smaller factor wins so the whole region fits. Example: zoom 1 in a 400 x 300 view with a
    // 100 x 50 region at 0, 0 gives 4 against 6, so the new zoom is 4 and the origin is unchanged.
    double zx = zoom * vw / cutW, zy = zoom * vh / cutH;
    *newZoom = std::min(zx, zy);
    *newOriginX = originX + (int)(x / zoom);
    *newOriginY = originY + (int)(y / zoom);
    return 1;
}

// source is the count of image pixels to copy: never more than remain after origin, and at least
// 1. screen is their zoomed extent, rounded.
void RASTERzoomedArea(int origin, int visible, int imageSize, double zoom, int* source, int* screen) {
    // Truncating visible / zoom would squeeze the zoomed pixels into the visible extent: the missing part
    // of a pixel then shows as one column (or row) drawn once more, half-way across the picture.
    double pixels = zoom > 0 ? ceil(visible / zoom - 1e-9) : visible;
    // Example: visible 100 at zoom 3 needs 34 pixels, shown over 102 screen pixels. The 1e-9 keeps
    // an exact quotient such as 300 / 3 from rounding up to 101 through floating error.
    int n = (int)std::min(pixels, (double)std::max(imageSize - origin, 1));
    if (n < 1) n = 1;
    *source = n;
    *screen = std::max(1, (int)lround(n * zoom));
}

// band is x, y, width, height. A drag up or left gives negative extents, which are flipped so x, y
// is the top-left corner; x 50 with width -20 becomes x 30 with width 20.
void RASTERnormalizeBand(int band[4]) {
    if (band[2] < 0) {
        band[0] += band[2];
        band[2] = -band[2];
    }
    if (band[3] < 0) {
        band[1] += band[3];
        band[3] = -band[3];
    }
}

// Places an 8-bit value in the bit run of mask: shift is the lowest set bit, bits the run's
// length, and the value is cut or widened to that length. Example: mask 0xf800 gives shift 11 and
// 5 bits, so 255 becomes 31 << 11. A zero mask yields 0, and only the lowest run of set bits is
// measured.
static unsigned long _channel(unsigned long mask, unsigned char value) {
    if (!mask) return 0;
    int shift = 0, bits = 0;
    while (!(mask & (1UL << shift))) shift++;
    while (mask & (1UL << (shift + bits))) bits++;
    unsigned long v = bits >= 8 ? (unsigned long)value << (bits - 8) : (unsigned long)value >> (8 - bits);
    return (v << shift) & mask;
}

unsigned long RASTERtruePixel(unsigned long redMask, unsigned long greenMask, unsigned long blueMask,
                              unsigned char red, unsigned char green, unsigned char blue) {
    return _channel(redMask, red) | _channel(greenMask, green) | _channel(blueMask, blue);
}

// ---- Construction

void Raster::_init() {
    // Every member gets its empty value before either constructor sets its own. colorAllocation is
    // 1 without a Pg or below 24 planes. Then _putImage calls copyAndFreeColors on PseudoColor,
    // and freeColors is not called when colours are replaced or destroyed.
    ownColors = nullptr;
    callerColors = nullptr;
    imageWidth = imageHeight = imageDepth = 0;
    originX = originY = 0;
    visibleWidth = visibleHeight = 0;
    zoomValue = 1.0;
    canvasObj = nullptr;
    imageSurface = nullptr;
    windowSurface = nullptr;
    flags = 0;
    colorAllocation = (!pg || pg->inqDepth() < 24) ? 1 : 0;
    // All four at -1 marks no band in progress (see _hasBand); an all-zero highlight marks none
    // shown.
    band[0] = band[1] = band[2] = band[3] = -1;
    memset(highlight, 0, sizeof highlight);
    clientData = nullptr;
    messageProc = nullptr;
    sharers = nullptr;
    imageOwner = nullptr;
    int restrict = 0;
    // A positive restrictRubberRect resource makes a dragged band keep the view's aspect.
    if (pg && pg->getResource("restrictRubberRect", &restrict) && restrict > 0) flags |= RASTER_KEEP_ASPECT;
}

// Window viewer: scroll bars and canvas events go to static trampolines with this as data. Without
// a canvas no events are hooked, and the drawing paths return early.
Raster::Raster(Pg* p, WinObj* parent, RasterProc proc)
    : Graphic(p, "raster", parent, MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL | MGR_SWIN_DRAG, GRAPHIC_RASTER) {
    _init();
    messageProc = proc;
    _setValues(MGR_BAR_HORIZONTAL, -1, -1, -1, 10);
    _setValues(MGR_BAR_VERTICAL, -1, -1, -1, 10);
    MgrSwin::addCallback(1, &Raster::_scrolled, this);
    canvasObj = getCanvas(nullptr);
    if (canvasObj) {
        MgrSwin::addCallback(MGR_KIND_RESIZE, &Raster::_canvasEvent, this);
        MgrSwin::addCallback(MGR_KIND_EXPOSE, &Raster::_canvasEvent, this);
        MgrSwin::addCallback(MGR_KIND_BUTTON, &Raster::_canvasEvent, this);
    }
}

// Off-screen viewer drawing into the caller's surface. RASTER_CALLER_SURFACE keeps the destructor
// from deleting it, and with no canvas there are no scroll bars or events.
Raster::Raster(Pg* p, Pcolors* caller, Pdraw* surface) : Graphic(p, GRAPHIC_RASTER) {
    _init();
    callerColors = caller;
    ownColors = new Pcolors(p);
    windowSurface = surface;
    flags |= RASTER_CALLER_SURFACE;
}

Raster::~Raster() {
    // The locator box lives in the owner's window and is erased before this viewer goes.
    _locator(false);
    // A sharer borrows the owner's surface and colours, so only an owner frees them.
    if (!(flags & RASTER_SHARED)) {
        if (ownColors && colorAllocation == 0) ownColors->freeColors();
        delete imageSurface;
        delete ownColors;
    }
    imageSurface = nullptr;
    ownColors = nullptr;
    if (!(flags & RASTER_CALLER_SURFACE)) delete windowSurface;
    windowSurface = nullptr;
    // Leaves the owner's list so its expose no longer draws this locator.
    if (imageOwner && imageOwner->sharers) {
        std::vector<Raster*>& s = *imageOwner->sharers;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    delete sharers;
    sharers = nullptr;
}

// ---- Loading

int Raster::_putImage(_Image* image) {
    // Screen depth; on a screen of one plane the image is dithered first.
    int D = pg->inqDepth();
    if (D <= 1) IMAGEdither(image);
    int depth = IMAGEinqDepth(image);
    int width = IMAGEinqWidth(image), height = IMAGEinqHeight(image);
    int lutCount = 0, lutUsed = 0;
    unsigned char* lut = IMAGEinqLut(image, &lutCount, &lutUsed);
    // Counts are clamped so every lookup below stays within IMAGE_LUT_ENTRIES entries of four
    // bytes.
    if (lutCount > IMAGE_LUT_ENTRIES) lutCount = IMAGE_LUT_ENTRIES;
    if (lutUsed > lutCount) lutUsed = lutCount;
    int bpp = pg->inqBitsPerPixel();
    if (depth > 1 && D > 1 && depth < D)
        IMAGEconvertDepth(image, bpp);
    else if (depth == 4 && D == 4)
        IMAGEconvertDepth(image, 8);
    depth = IMAGEinqDepth(image);

    // On failure the current image and its surface are left as they were.
    Pdraw* surface = new Pdraw(pg, width, height, std::min(depth, D), windowSurface);
    if (!surface->inqDrawable()) {
        delete surface;
        return GRAPHIC_CANNOT_SHOW;
    }
    // Only an owned surface is deleted; a shared one belongs to the owner.
    if (!(flags & RASTER_SHARED)) delete imageSurface;
    imageSurface = surface;
    flags &= ~RASTER_SHARED;
    imageWidth = width;
    imageHeight = height;
    originX = originY = 0;

    // Palette entries are red, green, blue and a flag byte. Each pixel's index is replaced in
    // place by a screen pixel value, written most significant byte first over the pixel's bytes.
    if (depth > 1 && lut) {
        Display* d = pg->display;
        Visual* visual = DefaultVisual(d, pg->screenNumber);
        unsigned char* bits = IMAGEinqBits(image);
        long stride = IMAGEstride(image, depth);
        int bytes = depth / 8;
        // An index outside the table (or, below, an entry not allocated) shows entry 0.
        auto entry = [&](unsigned v) {
            return v < (unsigned)lutCount && (v < (unsigned)lutUsed || lut[v * 4 + 3]) ? v : 0u;
        };
        // TrueColor builds each pixel from the visual's masks and allocates nothing; the index is
        // read from the pixel's last byte.
        if (visual->c_class == TrueColor && bytes >= 2) {
            for (int y = 0; y < height; y++) {
                unsigned char* p = bits + y * stride;
                for (int x = 0; x < width; x++, p += bytes) {
                    unsigned i = entry(p[bytes - 1]) * 4;
                    unsigned long pixel = RASTERtruePixel(visual->red_mask, visual->green_mask, visual->blue_mask,
                                                          lut[i], lut[i + 1], lut[i + 2]);
                    for (int b = bytes - 1; b >= 0; b--, pixel >>= 8) p[b] = (unsigned char)(pixel & 0xff);
                }
            }
        } else if (D >= 2 && D <= 23 && bytes >= 1) {
            std::vector<unsigned long> map(lutCount > 0 ? lutCount : 1, 0);
            std::vector<char> allocated(map.size(), 0);
            // A fresh cache per image: the names cached for an earlier image map to cells that were freed
            // once copied into its private colormap, and may since hold other colours.
            if (ownColors) {
                if (colorAllocation == 0) ownColors->freeColors();
                delete ownColors;
            }
            ownColors = new Pcolors(pg);
            bool pseudo = visual->c_class == PseudoColor;
            if (pseudo) ownColors->dedicateColormap(callerColors);
            if (windowSurface) {
                // Only flagged entries below lutUsed get a cell; the rest reuse entry 0's pixel
                // below.
                for (int i = 0; i < lutUsed; i++)
                    if (lut[i * 4 + 3]) {
                        map[i] = windowSurface->allocColor(ownColors, lut[i * 4], lut[i * 4 + 1], lut[i * 4 + 2]);
                        allocated[i] = 1;
                    }
                if (colorAllocation && pseudo) ownColors->copyAndFreeColors();
                windowSurface->setColors(ownColors);
            }
            // The colormap is installed on the next expose.
            flags |= RASTER_INSTALL_COLORMAP;
            for (size_t i = 1; i < map.size(); i++)
                if (!allocated[i]) map[i] = map[0];
            for (int y = 0; y < height; y++) {
                unsigned char* p = bits + y * stride;
                for (int x = 0; x < width; x++, p += bytes) {
                    unsigned v = bytes == 1 ? p[0] : p[bytes - 1];
                    unsigned long pixel = map[entry(v)];
                    for (int b = bytes - 1; b >= 0; b--, pixel >>= 8) p[b] = (unsigned char)(pixel & 0xff);
                }
            }
        }
        // Brought to the screen's bits per pixel only after the pixel values were written at the
        // image's own depth.
        if (depth > bpp) IMAGEconvertDepth(image, bpp);
        depth = IMAGEinqDepth(image);
    }
    imageDepth = std::min(depth, D);
    imageSurface->copyImage(nullptr, IMAGEinqBits(image), width, height, depth == 1 ? 1 : depth, 0, 0, 0, 0,
                            width, height);
    return GRAPHIC_LOADED;
}

int Raster::_loadImage(FILE* stream) {
    // The image lives only for the copy into the surface; a stream that does not decode gives
    // GRAPHIC_DAMAGED.
    _Image* image = IMAGEnew(stream, 0);
    if (!image) return GRAPHIC_DAMAGED;
    int result = _putImage(image);
    IMAGEdestroy(image);
    return result;
}

// Clears the highlight, makes the window surface, loads (when a stream is given) and sizes the view.
// A GraphicLoadResult, or 1 when no stream was given.
int Raster::_buildView(FILE* stream) {
    unhighlightRegion();
    if (canvasObj && !windowSurface) windowSurface = new Pdraw(pg, canvasObj, nullptr);
    int result = 1;
    if (stream) result = _loadImage(stream);
    // Negative results are failures and leave the visible size as it was.
    if (result < 0) return result;
    // Visible size starts at the image size; zoom later clips it to the drawing rect.
    visibleWidth = imageWidth;
    visibleHeight = imageHeight;
    if (canvasObj) {
        _setValues(MGR_BAR_HORIZONTAL, -1, -1, imageWidth, -1);
        _setValues(MGR_BAR_VERTICAL, -1, -1, imageHeight, -1);
        // Drawing rect sizes are shorts, so larger images are capped at 32767.
        setDrawingRectSize((short)std::min(imageWidth, 32767), (short)std::min(imageHeight, 32767));
    }
    return result;
}

int Raster::loadFile(const char* path, int, int) {
    // Only a regular file: a FIFO or a device named as a picture would stop the reader in open or read.
    FILE* f = path ? OSfopenRegular(path) : nullptr;
    if (!f) return GRAPHIC_NO_FILE;
    // Zoom is reset before loading, and zoom(1.0) afterwards clips the view and sets the scroll
    // bars for the new image.
    zoomValue = 1.0;
    int result = _buildView(f);
    fclose(f);
    if (result < 0) return result;
    zoom(1.0);
    return GRAPHIC_LOADED;
}

int Raster::initFromStream(FILE* stream) {
    // 1 only when the stream decoded; zoom and scroll bars are not recomputed here.
    if (!stream) return 0;
    return _buildView(stream) == GRAPHIC_LOADED ? 1 : 0;
}

// The name is tried as a file first, then the load procedure, and either success gives 1. A shared
// or missing surface gets a fresh one, so an owner's picture is not overwritten.
int Raster::initFromFunction(PdrawLoadProc load, void* data, char* name) {
    int fileResult = loadFile(name, 0, 0);
    bool procOk = false;
    if (load) {
        if (imageSurface && !(flags & RASTER_SHARED)) {
            procOk = imageSurface->loadProc(name, load, data);
        } else {
            char ok = 0;
            int w = 0, h = 0, d = 0;
            Pdraw* surface = new Pdraw(pg, name, load, data, &w, &h, &d, &ok);
            if (ok) {
                imageSurface = surface;
                flags &= ~RASTER_SHARED;
                imageWidth = w;
                imageHeight = h;
                imageDepth = d;
                procOk = true;
            } else {
                delete surface;
            }
        }
    }
    return (fileResult == GRAPHIC_LOADED || procOk) ? 1 : 0;
}

// Shows the owner's picture without copying it. Surface and colours are borrowed under
// RASTER_SHARED, and this viewer joins the owner's sharers, whose expose redraws its locator box.
int Raster::initFromRaster(Raster* owner) {
    if (!owner) return 0;
    flags |= RASTER_SHARED;
    visibleWidth = owner->visibleWidth;
    visibleHeight = owner->visibleHeight;
    imageWidth = owner->imageWidth;
    imageHeight = owner->imageHeight;
    imageDepth = owner->imageDepth;
    originX = owner->originX;
    originY = owner->originY;
    zoomValue = owner->zoomValue;
    imageSurface = owner->imageSurface;
    ownColors = owner->ownColors;
    // With no stream this only builds the window surface and scroll bars.
    _buildView(nullptr);
    if (!owner->sharers) owner->sharers = new std::vector<Raster*>();
    owner->sharers->push_back(this);
    imageOwner = owner;
    if (windowSurface && ownColors) windowSurface->setColors(ownColors);
    // zoom multiplies the current value, so starting from 1.0 ends at the owner's zoom. imageOwner
    // is already set, so the locator is drawn in the owner's window.
    zoomValue = 1.0;
    zoom(owner->zoomValue);
    // Falls back to the owner's size when the drawing rect gave none.
    if (visibleWidth <= 0) visibleWidth = owner->visibleWidth;
    if (visibleHeight <= 0) visibleHeight = owner->visibleHeight;
    return 1;
}

// ---- Size and activity

char Raster::showActive(char active) {
    WinObj::showActive(active);
    // True only when a window surface exists to draw in.
    return windowSurface != nullptr;
}

char Raster::showActive(char active, int) { return showActive(active); }

void Raster::getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) {
    if (minWidth) *minWidth = 0;
    if (minHeight) *minHeight = 0;
    // The largest useful size is the zoomed image.
    if (maxWidth) *maxWidth = (long)(imageWidth * zoomValue);
    if (maxHeight) *maxHeight = (long)(imageHeight * zoomValue);
}

void Raster::redraw() {
    if (windowSurface) windowSurface->refreshWindow(1);
}

// ---- Zoom

void Raster::_send(RasterMessage message, int a, int b, int c, int d) {
    if (messageProc) messageProc(this, message, a, b, c, d);
}

// Rederives visible size and scroll bars from zoomValue. The locator is erased first and redrawn
// last; otherwise the XOR box would stay at its old place. The message carries zoom and maximum in
// percent, so 1.5 gives 150.
int Raster::zoom(double factor) {
    _locator(false);
    zoomValue = RASTERzoomStep(zoomValue, factor);
    _send(RASTER_ZOOM, (int)(zoomValue * 100), (int)(RASTER_ZOOM_MAX * 100), 0, 0);
    if (canvasObj) {
        short x, y, w, h;
        getDrawingRect(nullptr, &x, &y, &w, &h);
        visibleWidth = w;
        visibleHeight = h;
        // When the whole zoomed image fits, scrolling on that axis is reset.
        if (visibleWidth >= imageWidth * zoomValue) originX = 0;
        if (visibleHeight >= imageHeight * zoomValue) originY = 0;
        // The view never extends past the zoomed rest of the image; scroll bar values are screen
        // pixels.
        visibleWidth = std::min(visibleWidth, (int)((imageWidth - originX) * zoomValue));
        visibleHeight = std::min(visibleHeight, (int)((imageHeight - originY) * zoomValue));
        _setValues(MGR_BAR_HORIZONTAL, (long)(originX * zoomValue), visibleWidth, (long)(imageWidth * zoomValue),
                   -1);
        _setValues(MGR_BAR_VERTICAL, (long)(originY * zoomValue), visibleHeight, (long)(imageHeight * zoomValue),
                   -1);
    }
    _locator(true);
    return 1;
}

// Sets an absolute zoom that maps the current visible width to width, or the visible height to
// height when width is 0. Example: visible width 200 and width 500 give 2.5.
int Raster::zoomToSize(int width, int height) {
    if ((width == 0 && height == 0) || zoomValue >= RASTER_ZOOM_MAX) return 0;
    if (width != 0) {
        if (visibleWidth <= 0) return 0;
        zoomValue = (double)width / visibleWidth;
    } else {
        if (visibleHeight <= 0) return 0;
        zoomValue = (double)height / visibleHeight;
    }
    zoom(1.0);
    return 1;
}

int Raster::zoomReset() {
    originX = originY = 0;
    if (canvasObj) {
        _setValues(MGR_BAR_HORIZONTAL, 0, -1, -1, -1);
        _setValues(MGR_BAR_VERTICAL, 0, -1, -1, -1);
    }
    zoomValue = 1.0;
    zoom(1.0);
    return 1;
}

// The outputs are applied only when RASTERregionZoom accepts the region.
int Raster::zoomToRegion(int x, int y, int width, int height) {
    double z;
    int ox, oy;
    if (!RASTERregionZoom(zoomValue, originX, originY, imageWidth, imageHeight, visibleWidth, visibleHeight, x, y,
                          width, height, &z, &ox, &oy))
        return 0;
    zoomValue = z;
    originX = ox;
    originY = oy;
    zoom(1.0);
    return 1;
}

// Window to image pixels. Example: zoom 2, originX 10 and x 40 give 30.
void Raster::normalizeCoords(int x, int y, double* imageX, double* imageY) {
    if (imageX) *imageX = x / zoomValue + originX;
    if (imageY) *imageY = y / zoomValue + originY;
}

// ---- Highlight, locator, band

void Raster::_fillHighlight() {
    // highlight is in image pixels. It is mapped to the window and XOR-filled, so a second call
    // with the same values erases it.
    if (!canvasObj || !windowSurface) return;
    int x1 = (int)((highlight[0] - originX) * zoomValue), y1 = (int)((highlight[1] - originY) * zoomValue);
    int x2 = (int)((highlight[0] - originX + highlight[2]) * zoomValue);
    int y2 = (int)((highlight[1] - originY + highlight[3]) * zoomValue);
    windowSurface->setForeground(nullptr);
    windowSurface->setDrawMode(PDRAW_XOR);
    windowSurface->fillRect(x1, y1, x2, y2);
    windowSurface->setDrawMode(PDRAW_COPY);
}

void Raster::highlightRegion(int x, int y, int width, int height) {
    unhighlightRegion();
    highlight[0] = x;
    highlight[1] = y;
    highlight[2] = width;
    highlight[3] = height;
    _fillHighlight();
}

void Raster::unhighlightRegion() {
    // Erased only when a non-empty one was drawn.
    if (highlight[2] && highlight[3] && canvasObj) _fillHighlight();
    memset(highlight, 0, sizeof highlight);
}

// The owner's window shows this viewer's visible area as an XOR box. The flag makes a repeated
// draw or erase do nothing, since a second XOR would undo the first. Example: owner at zoom 1 and
// origin 0, this at origin 100, 50 with zoom 2 and visible 200 x 100, gives a box at 100, 50 of
// 100 x 50.
void Raster::_locator(bool draw) {
    if (!imageOwner || !imageOwner->windowSurface) return;
    if (draw == ((flags & RASTER_LOCATOR_DRAWN) != 0)) return;
    Raster* o = imageOwner;
    Pdraw* s = o->windowSurface;
    int x1 = (int)((originX - o->originX) * o->zoomValue), y1 = (int)((originY - o->originY) * o->zoomValue);
    int w = (int)(o->zoomValue * visibleWidth / zoomValue), h = (int)(o->zoomValue * visibleHeight / zoomValue);
    s->setDrawMode(PDRAW_XOR);
    s->setLineWidth(1);
    s->drawFocusRect(x1, y1, x1 + w, y1 + h);
    s->setDrawMode(PDRAW_COPY);
    if (draw)
        flags |= RASTER_LOCATOR_DRAWN;
    else
        flags &= ~RASTER_LOCATOR_DRAWN;
}

static bool _hasBand(const int band[4]) {
    return !(band[0] == -1 && band[1] == -1 && band[2] == -1 && band[3] == -1);
}

// XOR, so drawing the same band twice erases it; the button handling pairs every change that way.
void Raster::_drawBand() {
    if (!windowSurface) return;
    windowSurface->setForeground(nullptr);
    windowSurface->setDrawMode(PDRAW_XOR);
    windowSurface->drawFocusRect(band[0], band[1], band[0] + band[2], band[1] + band[3]);
    windowSurface->setDrawMode(PDRAW_COPY);
}

// ---- Rendering and reduction

int Raster::render(Pdraw* target, int x, int y, int width, int height) {
    // Out-of-range sizes mean the whole image; the row count used is returned.
    if (width < 1 || width > imageWidth) width = imageWidth;
    if (height < 1 || height > imageHeight) height = imageHeight;
    if (imageSurface && target) target->copyTo(imageSurface, 0, 0, x, y, width, height);
    return height;
}

// Only shrinks. Nothing happens when the image already fits within width and height, or when no
// surface can be made.
void Raster::scaleAndSave(int width, int height) {
    int nw, nh;
    if (!imageSurface || !RASTERreducedSize(imageWidth, imageHeight, width, height, &nw, &nh)) return;
    Pdraw* surface = new Pdraw(pg, nw, nh, imageDepth, windowSurface);
    if (!surface->inqDrawable()) {
        delete surface;
        return;
    }
    surface->zoomCopyTo(imageSurface, 0, 0, imageWidth, imageHeight, 0, 0, nw, nh);
    if (!(flags & RASTER_SHARED)) delete imageSurface;
    flags &= ~RASTER_SHARED;
    imageSurface = surface;
    imageWidth = nw;
    imageHeight = nh;
    zoomValue = 1.0;
}

// ---- Events

void Raster::_expose() {
    // The colormap flag set by _putImage is used once, on the first expose after loading.
    if (!canvasObj || !windowSurface || !imageSurface) return;
    if (flags & RASTER_INSTALL_COLORMAP) {
        windowSurface->installColormap();
        flags &= ~RASTER_INSTALL_COLORMAP;
    }
    windowSurface->setForeground(nullptr);
    // Clear bits of a 1-bit image are white paper, whatever the canvas's own background.
    Pcolor paper;
    memset(&paper, 0, sizeof paper);
    paper.pixel = pg->traits.whitePixel;
    windowSurface->setBackground(&paper);
    windowSurface->setDrawMode(PDRAW_COPY);
    startDrawingWait();
    // At zoom 1 the visible area is copied as it is; otherwise RASTERzoomedArea picks the source
    // pixels and their screen size.
    if (zoomValue == 1.0)
        windowSurface->copyTo(imageSurface, originX, originY, 0, 0, visibleWidth, visibleHeight);
    else {
        int sourceWidth, sourceHeight, screenWidth, screenHeight;
        RASTERzoomedArea(originX, visibleWidth, imageWidth, zoomValue, &sourceWidth, &screenWidth);
        RASTERzoomedArea(originY, visibleHeight, imageHeight, zoomValue, &sourceHeight, &screenHeight);
        windowSurface->zoomCopyTo(imageSurface, originX, originY, sourceWidth, sourceHeight, 0, 0, screenWidth,
                                  screenHeight);
    }
    endDrawingWait();
    // The copy paints over the highlight, which is XORed back.
    if (highlight[2] && highlight[3]) _fillHighlight();
    if (sharers)
        for (Raster* r : *sharers) {
            // The owner's repaint has covered each sharer's box, so the flag is cleared and
            // _locator draws instead of erasing.
            r->flags &= ~RASTER_LOCATOR_DRAWN;
            r->_locator(true);
        }
}

void Raster::_scroll(long bar, int action, long value) {
    if (bar != MGR_BAR_HORIZONTAL && bar != MGR_BAR_VERTICAL) return;
    // Only the actions from MGR_SCROLL_SET to MGR_SCROLL_DRAG are handled.
    if (action < MGR_SCROLL_SET || action > MGR_SCROLL_DRAG) return;
    _locator(false);
    bool horizontal = bar == MGR_BAR_HORIZONTAL;
    int& origin = horizontal ? originX : originY;
    value = RASTERscrollValue(action, origin, zoomValue, horizontal ? visibleWidth : visibleHeight,
                              horizontal ? imageWidth : imageHeight, value);
    // Scroll values are screen pixels; the origin is kept in image pixels.
    origin = (int)(value / zoomValue);
    _setValues((unsigned long)bar, value, -1, -1, -1);
    if (action != MGR_SCROLL_DRAG) redraw();
    _locator(true);
}

void Raster::_event(_MgrEvent* e) {
    switch (e->type) {
    case MGR_EVENT_RESIZE:
        _locator(false);
        // The new canvas size is clipped to the zoomed image, and zoom(1.0) resets the scroll
        // bars.
        visibleWidth = e->width;
        visibleHeight = e->height;
        if (windowSurface) {
            visibleWidth = std::min(visibleWidth, (int)((imageWidth - originX) * zoomValue));
            visibleHeight = std::min(visibleHeight, (int)((imageHeight - originY) * zoomValue));
            zoom(1.0);
        }
        _locator(true);
        break;
    case MGR_EVENT_EXPOSE:
        _expose();
        break;
    case MGR_EVENT_BUTTON:
        if (!messageProc) break;
        if (e->code == MGR_BUTTON_PRESS) {
            // A press reports the image pixel under it and starts a one-pixel band.
            _send(RASTER_POINT, (int)(e->x / zoomValue + originX), (int)(e->y / zoomValue + originY), 0, 0);
            band[0] = e->x;
            band[1] = e->y;
            band[2] = band[3] = 1;
            _drawBand();
        } else if (e->code == MGR_BUTTON_DRAG && _hasBand(band)) {
            _drawBand();
            // Extents may go negative while dragging; release normalizes them.
            band[2] = e->x - band[0];
            band[3] = e->y - band[1];
            // Example: in a 400 x 300 view, a band 80 wide becomes 60 high.
            if ((flags & RASTER_KEEP_ASPECT) && visibleWidth > 0) band[3] = band[2] * visibleHeight / visibleWidth;
            _drawBand();
        } else if (e->code == MGR_BUTTON_RELEASE && _hasBand(band)) {
            _drawBand();
            RASTERnormalizeBand(band);
            // Regions of 10 pixels or less on a side are dropped. The region is sent in window
            // pixels, the form zoomToRegion takes.
            if (band[2] > 10 && band[3] > 10) _send(RASTER_REGION, band[0], band[1], band[2], band[3]);
            band[0] = band[1] = band[2] = band[3] = -1;
        }
        break;
    default:
        break;
    }
}

// data is the Raster registered in the constructor.
void Raster::_scrolled(Mgr*, void* data, long bar, int action, long value) {
    ((Raster*)data)->_scroll(bar, action, value);
}

void Raster::_canvasEvent(Mgr*, void* data, _MgrEvent* event) { ((Raster*)data)->_event(event); }
