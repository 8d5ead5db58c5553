// The scrolled window the scrolling views are built on: a Motif scrolled window with, in application mode,
// two plain scroll bars and a drawing canvas as its work area.
//
// The window scrolls nothing by itself. Every scroll-bar action reaches the owner's scroll function (kind 1)
// as (window, data, bar, action, value); the owner confirms a new position with `_setValues` and moves the
// canvas contents with `scrollView`. A position the owner does not confirm is taken back from the bar. In
// automatic mode (flag 4) Motif scrolls the work area itself.
//
// Decisions kept here:
// - The last accepted value is kept per bar. Sharing one value between both bars would make an unconfirmed
//   step of one bar spring back to the other bar's position.
// - Kind 0 of the scroll functions is stored and never called, as the views expect a second slot.
// - `getCanvas` on a window without widget makes no canvas and answers null; the canvas operations then do
//   nothing, and `getDrawingRect` reports a null canvas and zero sizes.
// - `scrollView` copies only what stays inside the area; a distance as large as the area just clears it.
// - A notch of the mouse wheel over the canvas scrolls as the bar's arrows do: MGR_WHEEL_LINES line steps of
//   the bar it names, each reported with the value the arrow would give; a window without that bar does
//   not scroll that way. Automatic windows leave the wheel to the toolkit.
#ifndef TAVORIN_GUI_MGRSWIN_H
#define TAVORIN_GUI_MGRSWIN_H

#include <X11/Intrinsic.h>

#include "gui/mgr.h"
#include "gui/mgrcanvas.h"

// The action of a scroll notification.
enum MgrScrollAction {
    MGR_SCROLL_SET = 0,           // show the position given by the value
    MGR_SCROLL_PAGE_BACK = 1,     // one page up or left
    MGR_SCROLL_PAGE_FORWARD = 2,  // one page down or right
    MGR_SCROLL_LINE_BACK = 3,     // one line up or left
    MGR_SCROLL_LINE_FORWARD = 4,  // one line down or right
    MGR_SCROLL_DRAG = 5           // drag in progress at the value (only with MGR_SWIN_DRAG)
};

// Creation flags.
enum {
    MGR_SWIN_HORIZONTAL = 1,  // own horizontal scroll bar
    MGR_SWIN_VERTICAL = 2,    // own vertical scroll bar
    MGR_SWIN_AUTOMATIC = 4,   // the toolkit scrolls the work area (the two flags above are then ignored)
    MGR_SWIN_DRAG = 8         // report drags; in automatic mode, scroll continuously while dragging
};

// Bars in notifications and selectors (a selector with bit 0 set means the horizontal bar): MGR_BAR_HORIZONTAL
// and MGR_BAR_VERTICAL of mgrcanvas.h.

// Lines a notch of the mouse wheel scrolls.
const int MGR_WHEEL_LINES = 3;

typedef void (*MgrScrollProc)(Mgr* window, void* data, long bar, int action, long value);

// What `_setValues` sets on a bar, decided from its arguments and the bar's present slider and maximum.
struct MgrSwinValues {
    bool setMaximum, setSlider, setValue, setIncrement;
    long maximum, slider, value, increment;
};

class MgrSwin : public Mgr {
  public:
    // A scrolled window without widget, bars or canvas (off-screen figures).
    explicit MgrSwin(Pg* pg);
    // The widget is named "<name>_scrollwin" and created unmanaged.
    MgrSwin(const char* name, Pg* pg, WinObj* parent, unsigned long flags);
    ~MgrSwin() override;

    // The child's widget becomes the work area; the bars stay.
    void registerChild(WinObj* child) override;

    // Scroll functions of kind 0 and 1 (kind 1 receives the notifications); other kinds are ignored.
    void addCallback(int kind, MgrScrollProc proc, void* data);
    // A negative argument leaves that resource alone; see the source for the rules.
    void _setValues(unsigned long bar, long value, long slider, long maximum, long increment);
    void getView(int* x, int* y, int* width, int* height);
    long getCurrentValue(unsigned long bar);
    void manageSbar(unsigned long bar);
    void unmanageSbar(unsigned long bar);
    // Final: the bars are unmanaged and forgotten.
    void removeScrollbars();

    // The owner's scroll function called as if the user had used a bar (value 0).
    void scrollUp();
    void scrollDown();
    void scrollLeft();
    void scrollRight();
    void lineScrollUp();
    void lineScrollDown();
    void lineScrollLeft();
    void lineScrollRight();

    // Moves the canvas window's contents by dx, dy inside (0, 0, width, height) and clears the uncovered strip
    // without exposures: the owner draws it.
    void scrollView(int dx, int dy, int width, int height);

    // The canvas, made on first use ("<first part of the window's name>_draw" when no name is given); owned.
    MgrCanvas* getCanvas(const char* name = nullptr);

    // Canvas operations; each makes the canvas when there is none yet.
    void addCallback(int kind, MgrEventProc proc, void* data);
    void removeCallback(int kind, MgrEventProc proc = nullptr, void* data = nullptr);
    void setDrawingBackground(const char* colorName);
    void getDrawingRect(WinObj** canvas, short* x, short* y, short* width, short* height);
    void setDrawingRectSize(short width, short height);
    void startDrawingWait();
    void endDrawingWait();
    void setDrawingCursor(const char* name);
    char getMouse(_MgrEvent* event);

    // The rules of `_setValues`, without a server.
    static MgrSwinValues _planValues(long value, long slider, long maximum, long increment, long currentSlider,
                                     long currentMaximum);
    // The value a bar shows after one line step of the way (-1 or 1) from value: by the increment, kept
    // between the minimum and the last position (maximum less slider).
    static long _lineStepValue(long value, int way, long increment, long minimum, long maximum, long slider);

    struct ScrollSlot {
        MgrScrollProc proc;
        void* data;
    };
    ScrollSlot scrollCallbacks[2];
    Widget horizontalBar;
    Widget verticalBar;
    // The value last set through `_setValues`, per bar (index 0 horizontal, 1 vertical).
    long lastAccepted[2];
    MgrCanvas* canvas;
    // Whether the bars are the window's own (not the toolkit's automatic scrolling).
    bool ownBars;

  private:
    Widget _bar(unsigned long selector) const;
    void _notify(long bar, int action, long value);
    static void _wheel(MgrCanvas* canvas, void* window, int bar, int way);
    static void _scrolled(Widget bar, XtPointer window, XtPointer call);
};

#endif
