// The raster viewer: shows one decoded raster image (any format the image module reads). The interactive
// form is a scrolled window named "raster" with its own canvas, where the user scrolls, zooms in steps
// between about a tenth and ten times, picks points and rubber-bands regions, each action reported to the
// owner as a RasterMessage. The inline form has no window: it keeps the picture in an off-screen surface and
// copies it into a surface its caller owns. Several rasters may show one image; each marks, in the raster
// that owns the image, the part it shows (the locator).
//
// Decisions kept here:
// - `loadFile` answers from the figure viewers' result set (graphic.h): an image the codecs refuse is
//   -4 (damaged), a file that cannot be opened -1, an image no surface can be made for -2.
// - Colour indexes beyond the entries the image's colour table fills (and not marked used) show entry 0's
//   colour; on PseudoColor screens so do entries that could not be allocated.
// - On a 24-bit screen pixels are composed from the visual's channel masks and written in the byte order the
//   drawing surface declares, so the colours are right whatever the server's channel layout.
// - When both the width and the height asked of `scaleAndSave` are below the image's, the image is reduced
//   by the smaller of the two ratios, so that it ends no wider than w and no higher than h, proportions kept.
// - `zoomToRegion` also refuses a region that starts at or beyond the visible area's right or bottom edge
//   (the zoom would divide by zero or turn negative).
// - Each image loaded gets a fresh own colour cache: names cached for the previous image would map to
//   cells freed when they were copied into its private colormap.
// - The sharers of an image are kept in a vector; the owner must destroy its sharers first.
#ifndef TAVORIN_GRAPHICS_RASTER_H
#define TAVORIN_GRAPHICS_RASTER_H

#include <stdio.h>

#include <vector>

#include "graphics/graphic.h"
#include "gui/draw.h"

class Pcolors;
struct _Image;

enum RasterMessage {
    RASTER_POINT = 0,   // x, y in image pixels, 0, 0
    RASTER_REGION = 1,  // x, y, width, height in window pixels
    RASTER_ZOOM = 2     // zoom in percent, 1000, 0, 0
};

class Raster;
typedef void (*RasterProc)(Raster* raster, RasterMessage message, int a, int b, int c, int d);

// State flags.
enum {
    RASTER_SHARED = 1,           // image surface and colours belong to another raster
    RASTER_INSTALL_COLORMAP = 2, // colours were allocated: install the colormap at the next exposure
    RASTER_LOCATOR_DRAWN = 4,    // this raster's locator is drawn in the image owner
    RASTER_CALLER_SURFACE = 8,   // the window surface belongs to the caller
    RASTER_KEEP_ASPECT = 16      // rubber bands keep the window's aspect ratio
};

// The zoom bounds of one step: a factor below 1 applies while the zoom is above this, others while below
// RASTER_ZOOM_MAX; no clamp after the step.
#define RASTER_ZOOM_MIN 0.1
#define RASTER_ZOOM_MAX 10.0

class Raster : public Graphic {
  public:
    // Interactive form.
    Raster(Pg* pg, WinObj* parent, RasterProc proc);
    // Inline form: draws into the caller's surface, deriving a private colormap from the caller's colours.
    Raster(Pg* pg, Pcolors* callerColors, Pdraw* callerSurface);
    ~Raster() override;

    void getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) override;
    char showActive(char active) override;
    char showActive(char active, int unused);
    // A GraphicLoadResult; width and height are ignored.
    int loadFile(const char* path, int width, int height) override;

    // 1 loaded, 0 not; the stream is neither rewound nor closed.
    int initFromStream(FILE* stream);
    int initFromFunction(PdrawLoadProc load, void* data, char* name);
    int initFromRaster(Raster* owner);

    void redraw();
    int zoom(double factor);
    int zoomToSize(int width, int height);
    int zoomReset();
    int zoomToRegion(int x, int y, int width, int height);
    void normalizeCoords(int x, int y, double* imageX, double* imageY);
    void highlightRegion(int x, int y, int width, int height);
    void unhighlightRegion();
    int render(Pdraw* target, int x, int y, int width, int height);
    void scaleAndSave(int width, int height);

    Pcolors* ownColors;
    Pcolors* callerColors;
    int imageWidth, imageHeight;
    int imageDepth;
    int originX, originY;
    int visibleWidth, visibleHeight;
    double zoomValue;
    WinObj* canvasObj;
    Pdraw* imageSurface;
    Pdraw* windowSurface;
    unsigned flags;
    unsigned char colorAllocation;
    int band[4];
    int highlight[4];
    void* clientData;
    RasterProc messageProc;
    std::vector<Raster*>* sharers;
    Raster* imageOwner;

    // Event handlers of the canvas and the bars (public for tests that drive them without a server).
    void _scroll(long bar, int action, long value);
    void _event(_MgrEvent* event);

  private:
    void _init();
    int _buildView(FILE* stream);
    int _loadImage(FILE* stream);
    int _putImage(_Image* image);
    void _send(RasterMessage message, int a, int b, int c, int d);
    void _locator(bool draw);
    void _fillHighlight();
    void _drawBand();
    void _expose();
    static void _scrolled(Mgr* window, void* data, long bar, int action, long value);
    static void _canvasEvent(Mgr* canvas, void* data, _MgrEvent* event);
};

// ---- Rules, without a server.
// The zoom after one step by the factor.
double RASTERzoomStep(double zoom, double factor);
// The size `scaleAndSave` reduces an image to; false when nothing changes.
bool RASTERreducedSize(int imageWidth, int imageHeight, int width, int height, int* newWidth, int* newHeight);
// The bar value after a scroll action (page steps limited to the zoomed image, others as given).
long RASTERscrollValue(int action, int origin, double zoom, int visible, int imageSize, long value);
// The zoom and origin that show a region of the window; 0 when refused.
int RASTERregionZoom(double zoom, int originX, int originY, int imageWidth, int imageHeight, int visibleWidth,
                     int visibleHeight, int x, int y, int width, int height, double* newZoom, int* newOriginX,
                     int* newOriginY);
// One side of the part of the image a zoomed window shows: the image pixels from the origin that cover the
// visible extent (whole pixels, never past the image) and their size on the screen at exactly the zoom, so
// that every image pixel takes the same number of screen pixels; the screen size may pass the visible
// extent by less than one zoomed pixel, which the window clips.
void RASTERzoomedArea(int origin, int visible, int imageSize, double zoom, int* source, int* screen);
// A band's corner moved so that width and height are positive.
void RASTERnormalizeBand(int band[4]);
// The display pixel of 8-bit red, green and blue on a TrueColor visual of those channel masks.
unsigned long RASTERtruePixel(unsigned long redMask, unsigned long greenMask, unsigned long blueMask,
                              unsigned char red, unsigned char green, unsigned char blue);

#endif
