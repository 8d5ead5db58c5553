// The CGM viewer: shows the pictures of a CGM metafile that the interpreter (cgmi) parses. The viewer owns
// everything around the parse: the window and canvas, the drawing record that every driver callback finds
// again through its display, colours and fonts, text, zoom, scrolling, picture navigation, rendering into
// other surfaces and printing.
//
// Two forms: interactive (a scrolled window "cgm" with the canvas "cgm_draw", reporting user actions to its
// owner as CgmMessage) and off screen (inline and printed figures: created, loaded, sized with
// render(nullptr, ...), drawn with render(target, ...), printed with print). A second viewer can show a
// region of a loaded picture as a child display of the first (loadCgm); the first outlines the region.
//
// Drawing goes through CgmSurface, a thin seam over the drawing surface (Pdraw) that the driver calls; the
// viewer wraps its window surface or a render target in it, and tests record the calls through their own.
//
// Decisions kept here:
// - `loadFile` answers the CGM viewer's own codes: 0 loaded, -1 metafile or display not created, -2 no path
//   or unreadable file, -3 not a metafile the interpreter accepts (or an extent of zero height), -4 no
//   memory. The toolkit turns -2 into its result 2; the text view and the printer report any failure.
// - Measuring for print: a null job and a negative y both mean "measure only"; nothing is written then.
// - Pending text pieces and the font table are kept in vectors (the pieces own their strings).
// - Without an application object there is no colour cache: colours carry their red, green and blue only.
// - A font index whose stroke font cannot be opened is not tried again by the same viewer: its texts go
//   straight to X fonts or the interpreter's characters, and the missing file is reported once, not once
//   per text element.
#ifndef TAVORIN_GRAPHICS_CGM_H
#define TAVORIN_GRAPHICS_CGM_H

#include <X11/Xlib.h>
#include <stdio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cgmi/cgmi.h"
#include "graphics/graphic.h"

class Pg;
class Pcolors;
class Pfonts;
class Pdraw;
class MgrCanvas;
class FontMap;
struct Pcolor;
struct Pfont;
struct _Print;
struct _Olf;
struct _MgrEvent;

enum CgmMessage {
    CGM_POINT = 0,    // x, y in window pixels, 1, 1
    CGM_REGION = 1,   // x, y, width, height in window pixels (both at least 5)
    CGM_PICTURE = 2,  // current picture number, number of pictures, 0, 0
    CGM_ZOOM = 3,     // magnification x 100 truncated, 10000, 90, 0
    CGM_NOTHING = 4   // nothing could be shown: 0, 0, 0, 0
};

class Cgm;
typedef void (*CgmProc)(Cgm* cgm, CgmMessage message, int a, int b, int c, int d);

// A colour of the picture: its components and, with a colour cache, the cached colour.
struct CgmColor {
    int red, green, blue;
    Pcolor* color;  // null without a colour cache
};

// What the driver draws on. Each call mirrors the drawing surface's call of the same name.
class CgmSurface {
  public:
    virtual ~CgmSurface() {}
    virtual void setDrawMode(int mode) = 0;
    virtual void setForeground(const CgmColor& color) = 0;
    virtual void setLineWidth(int width) = 0;
    virtual void setLineStyle(int style) = 0;
    virtual void setFillStyle(int style) = 0;
    virtual void setPolygonMode(int mode) = 0;
    virtual void setClipRect(int x, int y, int width, int height) = 0;
    virtual void setWindowBackground(const CgmColor& color) = 0;
    virtual void setColors(Pcolors* colors) = 0;
    virtual void installColormap() = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
    virtual void drawPolyline(XPoint* points, int n) = 0;
    virtual void drawPolygon(XPoint* points, int n) = 0;
    virtual void fillPolygon(XPoint* points, int n) = 0;
    virtual void drawRect(int x1, int y1, int x2, int y2) = 0;
    virtual void fillRect(int x1, int y1, int x2, int y2) = 0;
    virtual void drawEllipse(int x1, int y1, int x2, int y2) = 0;
    virtual void fillEllipse(int x1, int y1, int x2, int y2) = 0;
    virtual void drawArc(int x1, int y1, int x2, int y2, double start, double extent) = 0;
    virtual void fillArc(int x1, int y1, int x2, int y2, double start, double extent) = 0;
    virtual void fillChord(int x1, int y1, int x2, int y2, double start, double extent) = 0;
    virtual void setImageText(char flag) = 0;
    virtual void setFont(Pfont* font) = 0;
    virtual void drawText(const char* text, int length, int x, int y) = 0;
    virtual void extent(Pfont* font, const char* text, int length, int* ascent, int* descent, int* width,
                        int* height) = 0;
    virtual void refreshWindow() = 0;
    // The drawing surface behind it (null for surfaces that only record).
    virtual Pdraw* inqDraw() { return nullptr; }
};

// The seam over a real drawing surface.
class CgmPdrawSurface : public CgmSurface {
  public:
    explicit CgmPdrawSurface(Pdraw* draw = nullptr) : draw(draw) {}
    void setDrawMode(int mode) override;
    void setForeground(const CgmColor& color) override;
    void setLineWidth(int width) override;
    void setLineStyle(int style) override;
    void setFillStyle(int style) override;
    void setPolygonMode(int mode) override;
    void setClipRect(int x, int y, int width, int height) override;
    void setWindowBackground(const CgmColor& color) override;
    void setColors(Pcolors* colors) override;
    void installColormap() override;
    void drawLine(int x1, int y1, int x2, int y2) override;
    void drawPolyline(XPoint* points, int n) override;
    void drawPolygon(XPoint* points, int n) override;
    void fillPolygon(XPoint* points, int n) override;
    void drawRect(int x1, int y1, int x2, int y2) override;
    void fillRect(int x1, int y1, int x2, int y2) override;
    void drawEllipse(int x1, int y1, int x2, int y2) override;
    void fillEllipse(int x1, int y1, int x2, int y2) override;
    void drawArc(int x1, int y1, int x2, int y2, double start, double extent) override;
    void fillArc(int x1, int y1, int x2, int y2, double start, double extent) override;
    void fillChord(int x1, int y1, int x2, int y2, double start, double extent) override;
    void setImageText(char flag) override;
    void setFont(Pfont* font) override;
    void drawText(const char* text, int length, int x, int y) override;
    void extent(Pfont* font, const char* text, int length, int* ascent, int* descent, int* width,
                int* height) override;
    void refreshWindow() override;
    Pdraw* inqDraw() override { return draw; }

    Pdraw* draw;
};

// Text attributes of the drawing record.
struct _CgmTextAttrs {
    int fontIndex;          // from 1
    CgmColor color;
    int horizontal;         // 0 normal, 1 left, 2 centre, 3 right, 4 continuous
    int vertical;           // 0 normal, 1 top, 2 cap, 3 half, 4 base, 5 bottom, 6 continuous
    double heightPixels;
    double heightMeta;
    double expansion;
    double spacing;         // a fraction of the character size
    int path;               // 0 right, 1 left, 2 up, 3 down
    double upX, upY;
    double baseX, baseY;
};

// One pending text piece.
struct _CgmTextStorage {
    _CgmTextAttrs attrs;
    short x, y;             // start position in pixels
    std::string text;
    Pfont* font;            // X fonts: the piece's font
    double spacingStep;     // stroke fonts: the spacing step per character
};

// The stroke-text state, made on first use.
struct _CgmStrokeState {
    _Olf* olf;
    FontMap* map;
    int currentFont;        // -1 after a failure
    double cosB, sinB, cosU, sinU;
    double boxWidth, boxHeight;
    double height, width;
    double alignX, alignY;
    double firstHeight;
    double originX, originY;
    double fit;
    std::vector<int> failedFonts;  // font indexes whose stroke font could not be opened
};

// Shared by a viewer and its child displays.
struct _CgmFile {
    int width, height;      // display size in pixels
    cl_meta* meta;
    Pcolors* colors;        // picture colour cache; null off screen without an application
    CgmColor background;
    Pfonts* fonts;
    FILE* stream;
    char* name;
    char* description;
    std::vector<std::string> fontTable;  // lower-case CGM font names
    bool fontTableMade;
    int fontMode;           // 0 stroke-font files first, 1 X fonts ("system"), 2 the interpreter's ("stroke")
    std::map<std::pair<unsigned long, unsigned char>, bool> letterShown;  // by X font id and character
    std::map<unsigned long, Pfont*> unscaledFace;  // by X font id: the bitmap face drawn instead, or null
};

// Display flags of the drawing record.
enum {
    CGM_COMPLETE = 1,       // the picture has been drawn completely once
    CGM_OUTLINED = 2,       // this child's region is outlined in the parent's window
    CGM_EXPOSING = 4,       // an exposure is being drawn: clip to the exposed extent
    CGM_IGNORE_EXPOSE = 8   // ignore exposures until the last of a series
};

// The drawing record that every driver callback receives back from the interpreter.
struct _CgmData {
    Cgm* owner;
    cl_zv* display;
    cl_driver* driver;
    CgmSurface* surface;
    WinObj* canvas;
    WinObj* parentWindow;
    int offsetX, offsetY;
    std::vector<_CgmTextStorage> pending;
    int pendingLength;
    // Line attributes.
    int lineStyle;
    unsigned lineWidth;
    CgmColor lineColor;
    // Edge attributes.
    int edgeStyle;
    unsigned edgeWidth;
    CgmColor edgeColor;
    unsigned char edgeVisible;
    // Interior.
    unsigned char empty, hollow, hatch;
    CgmColor fillColor;
    int hatchIndex;
    _CgmTextAttrs text;
    // Markers.
    int markerType;
    CgmColor markerColor;
    unsigned markerSize;
    cl_rect clip, pictureExtent, exposedExtent;
    unsigned char clipIndicator;
    unsigned displayFlags;
    int parentRect[4];
    int lastBand[4];
    _CgmFile* file;
    cl_callback* table;
    _CgmStrokeState* stroke;
};

class Cgm : public Graphic {
  public:
    // Off screen.
    Cgm(Pg* pg, Pcolors* colors, Pfonts* fonts);
    // Interactive, in the given parent.
    Cgm(Pg* pg, Pcolors* colors, Pfonts* fonts, WinObj* parent, CgmProc proc);
    ~Cgm() override;

    // Path, width and height in pixels (0: 350 wide, proportional). 0 or a negative code (above).
    int loadFile(const char* path, int width, int height) override;
    // Shows the metafile of another, loaded viewer as a child display; 0 or -1.
    int loadCgm(Cgm* other);
    int unloadFile();
    int unloadCgm();
    // Window pixels to metafile coordinates.
    void normalizeCoords(int x, int y, double* cgmX, double* cgmY);

    int inqNumPicts();
    int inqCurPict();
    const char* inqMetaName();
    const char* inqMetaDesc();
    const char* inqPictName();
    double inqZoomFactor();

    // Zoom and navigation; none repaints: follow with redraw.
    void zoom(double factor);
    void zoomToRegion(int x, int y, int width, int height);
    void zoomReset();
    void fitToWindow();
    void zoomToSize(int width, int height);
    void unZoom();
    void nextPict();
    void prevPict();
    void firstPict();
    // Draws the picture w pixels wide at x, y of the target; without a target only sizes the record. The
    // record height, or -1 when the parse fails.
    int render(Pdraw* target, int x, int y, int width, int height);
    // The same limited to a clip rectangle of the target.
    int render(Pdraw* target, int x, int y, int width, int height, int clipX, int clipY, int clipWidth,
               int clipHeight);
    void redraw();
    // Prints into the job at x, y within width (and *height when not 0); stores the printed height. A null
    // job or a negative y only measures.
    int print(_Print* job, int x, int y, int width, int* height);

    // The same renders onto any surface (tests record through their own).
    int _render(CgmSurface* target, int x, int y, int width, int height);
    int _render(CgmSurface* target, int x, int y, int width, int height, int clipX, int clipY, int clipWidth,
                int clipHeight);
    // Event handlers of the canvas and the bars (public for tests that drive them without a server).
    void _event(_MgrEvent* event);
    void _scroll(long bar, int action, long value);
    void _expose(int x, int y, int width, int height, int count);
    void _resize(int width, int height);
    void _button(int code, int x, int y);
    // Sizes the display to w, h keeping the picture's aspect.
    void _setWidthHeight(int width, int height);
    // Fits the display to the current picture's proportions (after a move to another picture).
    void _fitPicture();
    void _movePict(int (*move)(cl_zv*));
    void _updateDisplay();
    void _setScrollbars();
    // The record's outline in its parent's window; outlines of this viewer's children.
    void _drawParentRect();
    void _eraseParentRect();
    void _outlineChildren();
    void _forgetChildOutlines();
    // Sends a message to the owner (nothing without a callback).
    void _send(CgmMessage message, int a, int b, int c, int d);

    Pcolors* callerColors;
    Pfonts* fontCache;
    _CgmData* data;
    void* clientData;
    CgmProc messageProc;
    MgrCanvas* canvas;
    WinObj* parentWindow;
    Pdraw* windowSurface;
    CgmPdrawSurface windowOut;
    int band[4];
    unsigned flags;  // 1: rubber bands keep the window's aspect

  private:
    void _init(Pcolors* colors, Pfonts* fonts);
    void _drawBand();
    void _sizeChildToRegion(int x, int y, int width, int height);
    static void _scrolled(Mgr* window, void* data, long bar, int action, long value);
    static void _canvasEvent(Mgr* canvas, void* data, _MgrEvent* event);
};

// ---- Driver (cgmdriver.cpp).
// Fills the record's callback table (made once per record).
void CGMbuildDriver(_CgmData* record);
// Puts the record's drawing attributes back to those of a new record.
void CGMresetAttributes(_CgmData* record);
// The record of a display (the interpreter hands the display to every callback).
_CgmData* CGMrecord(cl_zv* zv);
// Clip box of the record for the area drawn (the exposed extent while an exposure is drawn).
void CGMapplyClip(_CgmData* record);
// Clips to the exposed extent alone.
void CGMclipToExposed(_CgmData* record);
// The Pdraw line style of a CGM line or edge type.
int CGMlineStyle(int type);
// A pixel coordinate or size computed from metafile values, truncated: values beyond the 16-bit range of
// window coordinates are limited to it, and a value that is not a number gives 0. Metafile numbers are
// any doubles, so no pixel is converted to an integer without it.
int CGMpixel(double v);
// A colour of the picture colour cache (components only without one).
CgmColor CGMcolor(_CgmData* record, int red, int green, int blue);

// ---- Text (cgmtext.cpp).
void CGMtext(_CgmData* record, cl_point* position, int final, const char* text, bool restricted, double width,
             double height);
void CGMappendText(_CgmData* record, int final, const char* text);
void CGMdrawPendingText(_CgmData* record);
void CGMclearPendingText(_CgmData* record);
void CGMfreeStrokeState(_CgmData* record);
// The X font that draws a text of the file's font index at a size in points: at a few pixels a bitmap face
// made for the size rather than one the server scales; the asked size, or a larger one when that size
// loses a letter or digit, or another character of the text (judged by the ink of each), so that texts of
// one font and size share one face; null when the server has none.
Pfont* CGMtextXFont(_CgmFile* file, int fontIndex, const std::string& text, int points);
// Prepares the stroke-text state (font handle and the font map of "cgm.map"); false when memory is short.
bool CGMprepareStrokeState(_CgmData* record);
// Text angle, rotation and slant of attributes (radians).
void CGMtextAngles(const _CgmTextAttrs& attrs, double* angle, double* rotation, double* slant);
// The stroke-font fit scale of restricted text: below 1 only, otherwise 1.0.
double CGMfitScale(double boxWidth, double boxHeight, double textWidth, double textHeight);

// ---- Rules of zoom, scrolling and printing (cgmzoom.cpp), without a server.
// The bar value and slider of a visible range (0..1).
void CGMscrollValues(double low, double high, long* value, long* slider);
// The visible range after a page step (action 1 back, 2 forward) on an axis (1 horizontal, 2 vertical);
// returns the new bar value.
long CGMpageStep(int bar, int action, double* low, double* high);
// The visible range that a bar value shows.
void CGMscrollTo(int bar, long value, double* low, double* high);
// Printed box: width and height of a picture of record size rw x rh printed into width (and height when
// not 0); x moves right when the height decides. The scale of the picture's PostScript (larger side 550).
void CGMprintBox(int recordWidth, int recordHeight, int width, int height, int* x, int* printedWidth,
                 int* printedHeight, double* scale);
// The end of a rubber band being dragged with the aspect of the canvas kept.
int CGMaspectBandY(int startX, int startY, int x, int y, int canvasWidth, int canvasHeight);

#endif
