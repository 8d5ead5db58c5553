// The drawing surface: a graphics context bound to the window of a widget wrapper or to an off-screen
// pixmap, with the framework's conventions for colours (Pcolor), fonts (Pfont, with their translation
// tables), draw modes, dash patterns and seven stipples, rectangles given by two corners, clearing and
// exposure, the PRIMARY and CLIPBOARD selections; and its pixel operations: raw image rows, 1-bit area
// images, copies between surfaces, area-coverage zoom and the highlight exchange of two colours. In every
// copy the surface called is the destination and the argument the source.
//
// Decisions kept here:
// - A sharing surface that asks for a stipple its owner has not made yet makes it in the owner's array,
//   which the owner frees.
// - The class text buffer's size is reset together with its pointer when a surface frees it, so the next
//   translated text allocates a new buffer.
// - copyImage inverts a copy of 1-bit data for a screen whose black pixel is not 1, never the caller's
//   bytes.
// - Values handed to the selection's convert callback are freed with XtFree: allocate them with XtMalloc
//   (or malloc).
// - zoomCopyTo reads only the part of the source area that lies on the source drawable; source pixels
//   outside it count as background.
#ifndef TAVORIN_GUI_DRAW_H
#define TAVORIN_GUI_DRAW_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <functional>

class Pg;
class WinObj;
class Pcolors;
struct Pcolor;
struct Pfont;
struct _PgPixmap;

typedef int PdrawDrawMode;
enum { PDRAW_COPY = 0, PDRAW_XOR = 1, PDRAW_INVERT = 2, PDRAW_CLEAR = 3 };

typedef int PdrawLineStyle;
enum { PDRAW_SOLID = 0, PDRAW_DASH = 1, PDRAW_DOT = 2, PDRAW_DASH_DOT = 3, PDRAW_DASH_DOT_DOT = 4 };

// 0 to 6 stippled, 7 solid.
typedef int PdrawFillStyle;
enum { PDRAW_FILL_SOLID = 7 };

typedef int PdrawSelection;
enum { PDRAW_PRIMARY = 0, PDRAW_CLIPBOARD = 1 };

// The answer of a selection held as text, for a request of target: TARGETS lists COMPOUND_TEXT and STRING;
// DELETE is acknowledged; for STRING and COMPOUND_TEXT, text (called with the target's name) gives the
// bytes (allocated with malloc, handed to Xt) and their count, or false to refuse. False for any other
// target. Every text the display side hands out as a selection is answered through it.
Boolean PDRAWconvertText(Display* d, Atom target, const std::function<bool(const char*, void**, unsigned long*)>& text,
                         Atom* type, XtPointer* value, unsigned long* length, int* format);

// Flag bit: graphics context and stipples belong to another surface.
#define PDRAW_SHARED 1

class Pdraw;
typedef char (*PdrawConvertProc)(Pdraw* draw, void* data, char* target, void** value, unsigned long* length,
                                 PdrawSelection which);
typedef void (*PdrawLoseProc)(Pdraw* draw, void* data, PdrawSelection which);
typedef int (*PdrawLoadProc)(void* data, char* name, Pixmap* pixmap, Colormap* colormap, int* width, int* height,
                             int* depth);

// The record of a held selection, kept as the widget's user data.
struct _PdrawSelectionRecord {
    PdrawConvertProc convert;
    PdrawLoseProc lose;
    PdrawSelection which;
    Pdraw* draw;
    void* data;
};

class Pdraw {
public:
    Pdraw(Pg* pg, WinObj* window, Pdraw* share);
    Pdraw(Pg* pg, int width, int height, int depth, Pdraw* share);
    Pdraw(Pg* pg, char* name, PdrawLoadProc load, void* data, int* width, int* height, int* depth, char* ok);
    ~Pdraw();
    Pdraw(const Pdraw&) = delete;
    Pdraw& operator=(const Pdraw&) = delete;

    bool loadProc(char* name, PdrawLoadProc load, void* data);

    // Colours and graphics state.
    void setColors(Pcolors* colors);
    void installColormap();
    unsigned long allocColor(Pcolors* colors, unsigned char red, unsigned char green, unsigned char blue);
    void setForeground(Pcolor* color);
    void setForegroundHighlight(Pcolor* color);
    void setBackground(Pcolor* color);
    void setWindowBackground(Pcolor* color);
    void setDrawMode(PdrawDrawMode mode);
    void setLineStyle(PdrawLineStyle style);
    void setLineWidth(int width);
    void setFillStyle(PdrawFillStyle style);
    void swapColors();
    void setClipRect(int x, int y, int width, int height);
    Pcolor* verifyColor(Pcolors* colors, Pcolor* color);
    void setFont(Pfont* font);

    // Drawing; nothing without a realised window or a pixmap.
    void drawLine(int x1, int y1, int x2, int y2);
    void drawLines(XSegment* segments, int n);
    void drawPolyline(XPoint* points, int n);
    void drawPolygon(XPoint* points, int n);
    void drawRect(int x1, int y1, int x2, int y2);
    void fillRect(int x1, int y1, int x2, int y2);
    void invertRect(int x1, int y1, int x2, int y2);
    void fillHighlightRect(int x1, int y1, int x2, int y2);
    void drawEllipse(int x1, int y1, int x2, int y2);
    void fillEllipse(int x1, int y1, int x2, int y2);
    void drawArc(int x1, int y1, int x2, int y2, double start, double extent);
    void fillArc(int x1, int y1, int x2, int y2, double start, double extent);
    void fillChord(int x1, int y1, int x2, int y2, double start, double extent);
    void fillPolygon(XPoint* points, int n);
    void drawFocusRect(int x1, int y1, int x2, int y2);
    void drawText(const char* text, int length, int x, int y);
    void extent(Pfont* font, const char* text, int length, int* ascent, int* descent, int* width, int* height);
    void clearArea(int x, int y, int width, int height);
    void clearWindow();
    void refreshArea(int x, int y, int width, int height, char clear);
    void refreshWindow(char clear);
    void flush();

    // Selections (window surfaces only).
    bool ownSelection(PdrawSelection which, unsigned long time, PdrawConvertProc convert, PdrawLoseProc lose,
                      void* data);
    void disownSelection();

    // Images, copies and zoom.
    void copyImage(void* image, unsigned char* data, int width, int height, int bitsPerPixel, int sourceX,
                   int sourceY, int destinationX, int destinationY, int partWidth, int partHeight);
    int getImage(unsigned char** data, int* depth, int x, int y, int width, int height);
    int copyBitmap(_PgPixmap* bitmap, int sourceX, int sourceY, int destinationX, int destinationY, int width,
                   int height);
    void copyTo(Pdraw* source, int sourceX, int sourceY, int destinationX, int destinationY, int width,
                int height);
    void zoomCopyTo(Pdraw* source, int sourceX, int sourceY, int sourceWidth, int sourceHeight, int destinationX,
                    int destinationY, int destinationWidth, int destinationHeight);
    void highlightRect(int x1, int y1, int x2, int y2, char unused);

    // The window or pixmap drawn on, 0 when there is none yet.
    Drawable inqDrawable();
    unsigned long inqForeground() const { return foreground; }
    unsigned long inqBackground() const { return background; }
    unsigned long inqHighlightPixel();

    Pg* pg;
    Display* display;
    GC gc;
    Widget widget;
    Pixmap pixmap;
    Pfont* font;
    int polygonMode;         // 0 convex, 1 non-convex, 2 complex even-odd, 3 complex winding
    Colormap colormap;       // 0: the screen's default
    Pixmap* stipples;        // 8 entries, own or the owner's
    int flags;
    int depth;
    char imageText;
    unsigned char* xtab;
    _PdrawSelectionRecord* selection;
    long highlightPixel;     // -1 until first needed

    // The process-wide buffer of translated text.
    static char* charbuf;
    static int charbufSize;
    // Areas of the screen's depth are read back (zoom) through a shared-memory segment when the server
    // offers MIT-SHM to this client; false reads every area through the connection (a test compares both).
    static bool sharedMemoryReads;
    static unsigned long sharedMemoryReadCount;   // areas read that way, for tests and the bench

private:
    void _initGC(Drawable on);
    void _afterCreate();
    const char* _translate(const char* text, int length);
    static Boolean _convertSelection(Widget w, Atom* selection, Atom* target, Atom* type, XtPointer* value,
                                     unsigned long* length, int* format);
    static void _loseSelection(Widget w, Atom* selection);

    unsigned long foreground;
    unsigned long background;
    Pixmap ownStipples[8];
};

#endif
