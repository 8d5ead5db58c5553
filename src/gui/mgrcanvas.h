// The drawing canvas: a Motif drawing area whose exposures, resizes, pointer and keyboard input reach at most
// one owner function per kind, as one small event record.
//
// Exposures queued behind the last of a run are merged into their bounding box; two presses less than
// 250 ms apart (any button, any canvas) make a double click; the navigation keys, the Sun keypad's R-keys
// among them, become eight key codes; the owner can poll the pointer while a button is held; the border shows
// the keyboard focus in black.
//
// Two numberings meet here and differ: the callback kinds (which slot a function is stored in, `MgrCanvasKind`)
// and the event types of the record (`MgrEventType`). Double clicks arrive in the button slot (kind 2) with
// type 4; keys arrive in slot 4 with type 5.
//
// Decisions kept here:
// - The key, button-mask and double-click rules and the exposure merge are plain functions, so that they can
//   be checked without a server.
// - Buttons above 3 are no buttons to the owner. The X server reports a notch of the mouse wheel as a press
//   and release of button 4 (down: 5; sideways: 6 and 7): such a notch is never a press, a release, a drag or
//   half of a double click, and it is not the last press either. It goes to the wheel function instead, which
//   the scrolled window around the canvas sets to scroll itself (Shift turns 4 and 5 sideways). Buttons 8 and
//   up (a mouse's back and forward buttons) are ignored.
#ifndef TAVORIN_GUI_MGRCANVAS_H
#define TAVORIN_GUI_MGRCANVAS_H

#include <X11/Intrinsic.h>

#include "gui/mgr.h"

// Event types of `_MgrEvent::type`.
enum MgrEventType {
    MGR_EVENT_RESIZE = 0,
    MGR_EVENT_EXPOSE = 1,
    MGR_EVENT_BUTTON = 2,
    MGR_EVENT_MOTION = 3,
    MGR_EVENT_DOUBLE_CLICK = 4,
    MGR_EVENT_KEY = 5
};

// Callback kinds: the slot an owner function is stored in.
enum MgrCanvasKind {
    MGR_KIND_RESIZE = 0,
    MGR_KIND_EXPOSE = 1,
    MGR_KIND_BUTTON = 2,  // button press, release and drag; double click
    MGR_KIND_MOTION = 3,
    MGR_KIND_KEY = 4,
    MGR_KIND_COUNT = 5
};

// `_MgrEvent::code` of key events.
enum {
    MGR_KEY_OTHER = -1,
    MGR_KEY_UP = 0,
    MGR_KEY_DOWN = 1,
    MGR_KEY_RIGHT = 2,
    MGR_KEY_LEFT = 3,
    MGR_KEY_PAGE_UP = 4,
    MGR_KEY_PAGE_DOWN = 5,
    MGR_KEY_HOME = 6,
    MGR_KEY_END = 7
};

// `_MgrEvent::code` of button events.
enum { MGR_BUTTON_RELEASE = -1, MGR_BUTTON_DRAG = 0, MGR_BUTTON_PRESS = 1 };

// The bars of a scrolled window, and the way a wheel notch scrolls.
enum { MGR_BAR_HORIZONTAL = 1, MGR_BAR_VERTICAL = 2 };

// `_MgrEvent::modifiers`.
enum { MGR_MOD_CONTROL = 1, MGR_MOD_SHIFT = 2 };

// One event for the owner; it lives only during the call. Fields not used by a type are 0.
struct _MgrEvent {
    int type;       // MgrEventType
    int x, y;       // pointer position, or the exposed rectangle's top-left corner
    int width, height;  // exposed rectangle, or the canvas size for a resize
    int count;      // exposures still to follow (0 for a merged rectangle)
    int code;       // see the enumerations above
    int buttons;    // 2, 4, 8 for buttons 1, 2, 3 (10 for any when "multiMouse" is below 1)
    int modifiers;  // press and release: MGR_MOD_SHIFT, MGR_MOD_CONTROL
    int time;       // server time stamp in milliseconds
    char* text;     // keys with code -1: the typed character (at most one); null otherwise
};

typedef void (*MgrEventProc)(Mgr* canvas, void* data, _MgrEvent* event);

class MgrCanvas;
// A notch of the mouse wheel over the canvas: the bar it scrolls (MGR_BAR_HORIZONTAL or MGR_BAR_VERTICAL) and
// the way, -1 up or left, 1 down or right.
typedef void (*MgrWheelProc)(MgrCanvas* canvas, void* data, int bar, int way);

class MgrCanvas : public Mgr {
  public:
    MgrCanvas(const char* name, Pg* pg, WinObj* parent);
    ~MgrCanvas() override;

    // XmNresizePolicy any when true, none when false.
    void setResizable(char flag);
    // Makes this canvas the one that takes the keyboard focus when its window first gets it (rather than
    // the first pane made in the window): the managers from the canvas up to `top` (a widget the canvas
    // lies in; null: up to the shell) are told so.
    void setInitialFocus(Widget top);
    // Kinds 0 to 4 (MgrCanvasKind); others are ignored.
    void addCallback(int kind, MgrEventProc proc, void* data);
    // Clears the slot of the kind; the function and data are not looked at.
    void removeCallback(int kind, MgrEventProc proc = nullptr, void* data = nullptr);
    // While a button named in `event->buttons` is held: the pointer position and modifiers, and 1.
    char getMouse(_MgrEvent* event);
    // A colour name; a name that cannot be parsed or allocated changes nothing.
    void setBackground(const char* colorName);
    // The function that takes the wheel's notches (null: they do nothing). While it is set the canvas takes
    // input, as it does while its button or key slot is set.
    void setWheel(MgrWheelProc proc, void* data);

    struct Slot {
        MgrEventProc proc;
        void* data;
    };
    Slot callbacks[MGR_KIND_COUNT];
    MgrWheelProc wheelProc = nullptr;
    void* wheelData = nullptr;

    // ---- Rules, without a server.
    // The key code of a keysym (MGR_KEY_OTHER for keys that do not navigate).
    static int _keyCode(KeySym keysym);
    // Whether a press at `now` follows the one at `previous` closely enough to be a double click.
    static bool _isDoubleClick(unsigned long previous, unsigned long now);
    // The button mask of a press or release of button `button` (1 to 5), or of a drag with `state` held.
    static int _pressButtons(int multiMouse, unsigned int button);
    static int _dragButtons(int multiMouse, unsigned int state);
    // The way a press of `button` with `state` held scrolls (-1 up or left, 1 down or right), its bar in *bar;
    // 0 for a button that is no wheel.
    static int _wheelStep(unsigned int button, unsigned int state, int* bar);
    // Grows the rectangle to the bounding box of itself and another.
    static void _mergeRect(int* x, int* y, int* width, int* height, int ox, int oy, int owidth, int oheight);
    // Forgets the process-wide last press time and "multiMouse" value (tests start from a clean slate).
    static void _resetProcessState();

  private:
    void _deliver(int kind, _MgrEvent* event);
    void _button(XEvent* event);
    void _key(XEvent* event);
    void _setInputHooks(bool on);
    bool _wantsInput() const;
    static void _dispatch(Widget w, XtPointer canvas, XtPointer call);
    static void _graphicsExpose(Widget w, XtPointer canvas, XEvent* event, Boolean* goOn);
    static void _buttonMotion(Widget w, XtPointer canvas, XEvent* event, Boolean* goOn);
    static void _motion(Widget w, XtPointer canvas, XEvent* event, Boolean* goOn);
    static void _focus(Widget w, XtPointer canvas, XEvent* event, Boolean* goOn);
    void _showFocus(bool in);
};

#endif
