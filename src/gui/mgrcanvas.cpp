// The drawing canvas over a Motif drawing area: event records for the owner, exposure merging, double clicks,
// navigation keys, pointer polling and the focus border.
#include "gui/mgrcanvas.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <string.h>

#include "gui/gui.h"

namespace {

// The time stamp of the last button press of the process (any button, any canvas).
unsigned long gLastPress = 0;
// The "multiMouse" resource, read on the first button event of the process; -1 until then.
int gMultiMouse = -1;

// Presses closer than this, in milliseconds, make a double click.
const unsigned long kDoubleClickTime = 250;

// The Sun keypad's R-keys that navigate.
const KeySym kR7 = 0xFFD8, kR9 = 0xFFDA, kR10 = 0xFFDB, kR12 = 0xFFDD, kR13 = 0xFFDE, kR15 = 0xFFE0;

}  // namespace

// ---- Rules

int MgrCanvas::_keyCode(KeySym keysym) {
    // Each navigation code takes its usual keysym and, except Up and Down, one of the R-keys
    // defined above. Any other keysym, NoSymbol included, gives MGR_KEY_OTHER, and only such key
    // events carry typed text.
    switch (keysym) {
        case XK_Home:
        case kR7:
            return MGR_KEY_HOME;
        case XK_Left:
        case kR10:
            return MGR_KEY_LEFT;
        case XK_Up:
            return MGR_KEY_UP;
        case XK_Right:
        case kR12:
            return MGR_KEY_RIGHT;
        case XK_Down:
            return MGR_KEY_DOWN;
        case XK_Prior:
        case kR9:
            return MGR_KEY_PAGE_UP;
        case XK_Next:
        case kR15:
            return MGR_KEY_PAGE_DOWN;
        case XK_End:
        case kR13:
            return MGR_KEY_END;
        default:
            return MGR_KEY_OTHER;
    }
}

// Both stamps are cut to 32 bits before subtracting, so a wrap between them still gives the true
// gap. For example, previous 0xFFFFFFF0 and now 0x50 give 0x60, that is 96 ms, a double click. A
// `now` earlier than `previous` wraps to a huge gap and is never one.
bool MgrCanvas::_isDoubleClick(unsigned long previous, unsigned long now) {
    // Server time stamps are 32-bit and wrap.
    return (unsigned long)(unsigned int)((unsigned int)now - (unsigned int)previous) < kDoubleClickTime;
}

// When multiMouse is below 1, every button gives 10. Otherwise button n gives bit n, so buttons 1,
// 2 and 3 give 2, 4 and 8, and button 31 or above gives 0 instead of an oversized shift.
int MgrCanvas::_pressButtons(int multiMouse, unsigned int button) {
    if (multiMouse < 1) return 10;
    return button < 31 ? 1 << button : 0;
}

// Held buttons 1 to 3 map to the same bits as presses, and buttons 4 and up are not looked at. A
// result of 0 means no button is held, and _button then drops the motion.
int MgrCanvas::_dragButtons(int multiMouse, unsigned int state) {
    int held = 0;
    if (state & Button1Mask) held |= 2;
    if (state & Button2Mask) held |= 4;
    if (state & Button3Mask) held |= 8;
    if (multiMouse < 1) return held ? 10 : 0;
    return held;
}

// Buttons 6 and 7, and 4 and 5 with Shift, scroll the horizontal bar; everything else the vertical
// one. The bar is written even for a button that is no wheel: button 8 gives vertical and way 0,
// which _button treats as nothing to do.
int MgrCanvas::_wheelStep(unsigned int button, unsigned int state, int* bar) {
    bool sideways = button == 6 || button == 7 || ((button == 4 || button == 5) && (state & ShiftMask));
    if (bar) *bar = sideways ? MGR_BAR_HORIZONTAL : MGR_BAR_VERTICAL;
    switch (button) {
        case 4:
        case 6:
            return -1;
        case 5:
        case 7:
            return 1;
        default:
            return 0;
    }
}

// Right and bottom are taken from the old corner before the corner moves. Example: (10,10,20,20)
// merged with (5,25,10,10) gives right 30 and bottom 35, corner (5,10), so width 25 and height 25.
void MgrCanvas::_mergeRect(int* x, int* y, int* width, int* height, int ox, int oy, int owidth, int oheight) {
    int right = *x + *width, bottom = *y + *height;
    if (ox + owidth > right) right = ox + owidth;
    if (oy + oheight > bottom) bottom = oy + oheight;
    if (ox < *x) *x = ox;
    if (oy < *y) *y = oy;
    *width = right - *x;
    *height = bottom - *y;
}

// After this the next button event reads the "multiMouse" resource again, and the next press
// cannot pair with one made earlier.
void MgrCanvas::_resetProcessState() {
    gLastPress = 0;
    gMultiMouse = -1;
}

// ---- Construction

MgrCanvas::MgrCanvas(const char* name, Pg* p, WinObj* parent) : Mgr(p) {
    // The slots are emptied before the early return, so a canvas without a widget answers
    // _wantsInput false and delivers nothing.
    memset(callbacks, 0, sizeof callbacks);
    Widget motifParent = _parentContainer(parent);
    if (!motifParent) return;
    Arg args[1];
    XtSetArg(args[0], XmNresizePolicy, XmRESIZE_NONE);
    Widget w = XmCreateDrawingArea(motifParent, (String)name, args, 1);
    // The focus handler is installed unconditionally. The slot hooks, by contrast, are added by
    // addCallback only while a slot needs them.
    XtAddEventHandler(w, FocusChangeMask, False, _focus, this);
    widget = w;
    // The border starts in the background colour, so it shows only once the focus arrives.
    _showFocus(false);
    _finish(parent, w);
}

MgrCanvas::~MgrCanvas() {
    memset(callbacks, 0, sizeof callbacks);
    wheelProc = nullptr;
    // Every hook is removed whether or not it was added; the slots and the wheel function are
    // already cleared above.
    if (!widget) return;
    XtRemoveCallback(widget, XmNinputCallback, _dispatch, this);
    XtRemoveCallback(widget, XmNexposeCallback, _dispatch, this);
    XtRemoveCallback(widget, XmNresizeCallback, _dispatch, this);
    XtRemoveEventHandler(widget, NoEventMask, True, _graphicsExpose, this);
    XtRemoveEventHandler(widget, ButtonMotionMask, False, _buttonMotion, this);
    XtRemoveEventHandler(widget, PointerMotionMask | PointerMotionHintMask, False, _motion, this);
    XtRemoveEventHandler(widget, FocusChangeMask, False, _focus, this);
}

void MgrCanvas::setInitialFocus(Widget top) {
    // The toolkit gives a window's focus through its tab groups, each manager passing it to the tab group
    // among its own that its XmNinitialFocus names: every manager between the shell and the canvas names
    // the next tab group down the way to the canvas.
    Widget below = widget;
    // The walk starts at the canvas's parent and stops at the first shell or right after `top`. A
    // `top` that is not above the canvas lets it run on to the shell.
    for (Widget w = widget ? XtParent(widget) : nullptr; w && !XtIsShell(w); w = XtParent(w)) {
        // Widgets that are not managers have no XmNinitialFocus and are passed over, and `below`
        // stays as it was.
        if (!XmIsManager(w)) continue;
        XtVaSetValues(w, XmNinitialFocus, below, NULL);
        unsigned char navigation = XmNONE;
        XtVaGetValues(w, XmNnavigationType, &navigation, NULL);
        // Only a manager that is a tab group itself becomes the target for those above it. One
        // with navigation type none hands its parent the same widget it was given.
        if (navigation != XmNONE) below = w;
        if (w == top) break;
    }
}

void MgrCanvas::setResizable(char flag) {
    if (widget) XtVaSetValues(widget, XmNresizePolicy, flag ? XmRESIZE_ANY : XmRESIZE_NONE, NULL);
}

void MgrCanvas::setBackground(const char* colorName) {
    if (!widget || !colorName) return;
    Screen* screen = XtScreen(widget);
    XColor color;
    // The colour is parsed and allocated in the screen's default colormap; either step failing
    // returns before the widget is touched.
    if (!XParseColor(XtDisplay(widget), DefaultColormapOfScreen(screen), colorName, &color)) return;
    if (!XAllocColor(XtDisplay(widget), DefaultColormapOfScreen(screen), &color)) return;
    XtVaSetValues(widget, XmNbackground, color.pixel, NULL);
}

void MgrCanvas::setWheel(MgrWheelProc proc, void* data) {
    bool before = _wantsInput();
    wheelProc = proc;
    wheelData = proc ? data : nullptr;
    // The input hooks change only when the wheel change flips _wantsInput. Setting a wheel while
    // the button slot is set adds nothing, and clearing it then removes nothing.
    if (widget && before != _wantsInput()) _setInputHooks(!before);
}

// The input callback is installed while a button or key slot is set or the wheel has a function.
bool MgrCanvas::_wantsInput() const {
    return callbacks[MGR_KIND_BUTTON].proc || callbacks[MGR_KIND_KEY].proc || wheelProc;
}

// ---- Callback slots

void MgrCanvas::_setInputHooks(bool on) {
    if (on) {
        XtAddCallback(widget, XmNinputCallback, _dispatch, this);
        XtAddEventHandler(widget, ButtonMotionMask, False, _buttonMotion, this);
    } else {
        XtRemoveCallback(widget, XmNinputCallback, _dispatch, this);
        XtRemoveEventHandler(widget, ButtonMotionMask, False, _buttonMotion, this);
    }
}

void MgrCanvas::addCallback(int kind, MgrEventProc proc, void* data) {
    if (kind < 0 || kind >= MGR_KIND_COUNT) return;
    // An empty function empties the slot, so that a set slot always has its hooks installed.
    if (!proc) {
        removeCallback(kind);
        return;
    }
    // Replacing the function of a slot that is already set adds no second copy of its hooks.
    bool wasEmpty = callbacks[kind].proc == nullptr;
    // This is measured before the slot is stored, so the shared input hooks are added only by the
    // first of button, key and wheel that wants them.
    bool inputWasOff = !_wantsInput();
    if (wasEmpty && widget) {
        switch (kind) {
            case MGR_KIND_RESIZE:
                XtAddCallback(widget, XmNresizeCallback, _dispatch, this);
                break;
            case MGR_KIND_EXPOSE:
                XtAddCallback(widget, XmNexposeCallback, _dispatch, this);
                XtAddEventHandler(widget, NoEventMask, True, _graphicsExpose, this);
                break;
            case MGR_KIND_BUTTON:
            case MGR_KIND_KEY:
                if (inputWasOff) _setInputHooks(true);
                break;
            case MGR_KIND_MOTION:
                // With PointerMotionHintMask the server sends one hint until the pointer is
                // queried; _motion does that query.
                XtAddEventHandler(widget, PointerMotionMask | PointerMotionHintMask, False, _motion, this);
                break;
        }
    }
    callbacks[kind].proc = proc;
    callbacks[kind].data = data;
}

void MgrCanvas::removeCallback(int kind, MgrEventProc, void*) {
    if (kind < 0 || kind >= MGR_KIND_COUNT) return;
    bool wasSet = callbacks[kind].proc != nullptr;
    // The slot is cleared before the _wantsInput check below. Removing the button slot while the
    // key slot or the wheel is still set therefore keeps the input hooks.
    callbacks[kind].proc = nullptr;
    callbacks[kind].data = nullptr;
    if (!wasSet || !widget) return;
    switch (kind) {
        case MGR_KIND_RESIZE:
            XtRemoveCallback(widget, XmNresizeCallback, _dispatch, this);
            break;
        case MGR_KIND_EXPOSE:
            XtRemoveCallback(widget, XmNexposeCallback, _dispatch, this);
            XtRemoveEventHandler(widget, NoEventMask, True, _graphicsExpose, this);
            break;
        case MGR_KIND_BUTTON:
        case MGR_KIND_KEY:
            if (!_wantsInput()) _setInputHooks(false);
            break;
        case MGR_KIND_MOTION:
            XtRemoveEventHandler(widget, PointerMotionMask | PointerMotionHintMask, False, _motion, this);
            break;
    }
}

// The kind is not checked here; every caller passes one of the kind constants.
void MgrCanvas::_deliver(int kind, _MgrEvent* event) {
    if (callbacks[kind].proc) callbacks[kind].proc(this, callbacks[kind].data, event);
}

// ---- Events

void MgrCanvas::_dispatch(Widget w, XtPointer object, XtPointer call) {
    MgrCanvas* self = (MgrCanvas*)object;
    XmDrawingAreaCallbackStruct* cb = (XmDrawingAreaCallbackStruct*)call;
    if (!cb) return;
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    switch (cb->reason) {
        case XmCR_RESIZE: {
            Dimension width = 0, height = 0;
            // The size is read from the widget, not from the event.
            XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
            e.type = MGR_EVENT_RESIZE;
            e.width = width;
            e.height = height;
            self->_deliver(MGR_KIND_RESIZE, &e);
            break;
        }
        case XmCR_EXPOSE: {
            if (!cb->event || cb->event->type != Expose) break;
            XExposeEvent* x = &cb->event->xexpose;
            e.type = MGR_EVENT_EXPOSE;
            e.x = x->x, e.y = x->y, e.width = x->width, e.height = x->height, e.count = x->count;
            // Only the last exposure of a run, with count 0, pulls the further queued Expose
            // events of the same window out of the queue, so they are not dispatched again.
            // Earlier exposures of the run are delivered one by one.
            if (x->count == 0) {
                // The rest of the run, already queued, goes into one rectangle.
                XEvent more;
                while (XCheckTypedWindowEvent(x->display, x->window, Expose, &more))
                    _mergeRect(&e.x, &e.y, &e.width, &e.height, more.xexpose.x, more.xexpose.y, more.xexpose.width,
                               more.xexpose.height);
            }
            self->_deliver(MGR_KIND_EXPOSE, &e);
            break;
        }
        case XmCR_INPUT:
            if (!cb->event) break;
            // Key releases and all other types are ignored.
            switch (cb->event->type) {
                case KeyPress:
                    self->_key(cb->event);
                    break;
                case ButtonPress:
                case ButtonRelease:
                // Motion reaches _button both here and through _buttonMotion.
                case MotionNotify:
                    self->_button(cb->event);
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void MgrCanvas::_button(XEvent* event) {
    // While gMultiMouse stays below 0, the resource is looked up again on each button event, and 0
    // is used meanwhile, so every press and drag then reports 10.
    if (gMultiMouse < 0 && pg) pg->getResource("multiMouse", &gMultiMouse);
    int multiMouse = gMultiMouse < 0 ? 0 : gMultiMouse;
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    e.type = MGR_EVENT_BUTTON;
    unsigned int state = 0;
    bool press = false;
    // This test runs first so that a wheel notch leaves gLastPress and the button slot untouched.
    // Only the press half of a notch scrolls; the release is dropped.
    if ((event->type == ButtonPress || event->type == ButtonRelease) && event->xbutton.button > 3) {
        // The wheel (4 to 7) or a button the views know nothing of: no button event, no press remembered.
        int bar = 0;
        int way = _wheelStep(event->xbutton.button, event->xbutton.state, &bar);
        if (event->type == ButtonPress && way && wheelProc) wheelProc(this, wheelData, bar, way);
        return;
    }
    if (event->type == ButtonPress || event->type == ButtonRelease) {
        XButtonEvent* b = &event->xbutton;
        press = event->type == ButtonPress;
        e.code = press ? MGR_BUTTON_PRESS : MGR_BUTTON_RELEASE;
        e.x = b->x, e.y = b->y, e.time = (int)b->time;
        e.buttons = _pressButtons(multiMouse, b->button);
        state = b->state;
        if (state & ShiftMask) e.modifiers |= MGR_MOD_SHIFT;
        if (state & ControlMask) e.modifiers |= MGR_MOD_CONTROL;
    } else if (event->type == MotionNotify) {
        XMotionEvent* m = &event->xmotion;
        e.code = MGR_BUTTON_DRAG;
        e.x = m->x, e.y = m->y, e.time = (int)m->time;
        e.buttons = _dragButtons(multiMouse, m->state);
        // Motion with none of buttons 1 to 3 held gives no drag event.
        if (!e.buttons) return;
    } else {
        return;
    }
    bool doubleClick = false;
    // Only presses update gLastPress. Because it is process-wide, presses on two canvases 100 ms
    // apart make a double click on the second one.
    if (press) {
        doubleClick = _isDoubleClick(gLastPress, event->xbutton.time);
        gLastPress = event->xbutton.time;
    }
    _deliver(MGR_KIND_BUTTON, &e);
    // The double click follows the press in the same record; position, buttons and modifiers are
    // kept, and only type and code change.
    if (doubleClick) {
        e.type = MGR_EVENT_DOUBLE_CLICK;
        e.code = 0;
        _deliver(MGR_KIND_BUTTON, &e);
    }
}

void MgrCanvas::_key(XEvent* event) {
    XKeyEvent* k = &event->xkey;
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    e.type = MGR_EVENT_KEY;
    e.code = MGR_KEY_OTHER;
    e.x = k->x, e.y = k->y, e.time = (int)k->time;
    char text[64];
    KeySym keysym = NoSymbol;
    // At most one character is kept, in a local buffer, so e.text is valid only during the
    // delivery.
    int n = XLookupString(k, text, 63, &keysym, nullptr);
    if (n < 0) n = 0;
    if (n > 1) n = 1;
    text[n] = 0;
    e.code = _keyCode(keysym);
    // Navigation keys get null text.
    e.text = e.code == MGR_KEY_OTHER ? text : nullptr;
    _deliver(MGR_KIND_KEY, &e);
}

void MgrCanvas::_graphicsExpose(Widget w, XtPointer object, XEvent* event, Boolean*) {
    // The handler is registered for nonmaskable events, so it also sees NoExpose. Only
    // GraphicsExpose on this canvas's own window is delivered, unmerged, with the count the server
    // gave.
    if (event->type != GraphicsExpose || event->xgraphicsexpose.drawable != XtWindow(w)) return;
    XGraphicsExposeEvent* g = &event->xgraphicsexpose;
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    e.type = MGR_EVENT_EXPOSE;
    e.x = g->x, e.y = g->y, e.width = g->width, e.height = g->height, e.count = g->count;
    ((MgrCanvas*)object)->_deliver(MGR_KIND_EXPOSE, &e);
}

void MgrCanvas::_buttonMotion(Widget, XtPointer object, XEvent* event, Boolean*) {
    // Drags with no button held are dropped inside _button.
    if (event->type == MotionNotify) ((MgrCanvas*)object)->_button(event);
}

void MgrCanvas::_motion(Widget, XtPointer object, XEvent* event, Boolean*) {
    if (event->type != MotionNotify) return;
    XMotionEvent* m = &event->xmotion;
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    e.type = MGR_EVENT_MOTION;
    // Motion records always carry code 1.
    e.code = 1;
    e.x = m->x, e.y = m->y, e.time = (int)m->time;
    // A hint's position may be stale. Querying the pointer gives the present position and lets the
    // server send the next hint; if the query fails, the event's position stays.
    if (m->is_hint) {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (XQueryPointer(m->display, m->window, &root, &child, &rx, &ry, &wx, &wy, &mask)) e.x = wx, e.y = wy;
    }
    ((MgrCanvas*)object)->_deliver(MGR_KIND_MOTION, &e);
}

// ---- Pointer polling and focus

char MgrCanvas::getMouse(_MgrEvent* event) {
    // Returns 0 without a widget, or before the widget is realized.
    if (!event || !widget || !XtWindow(widget)) return 0;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    if (!XQueryPointer(XtDisplay(widget), XtWindow(widget), &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    // The held mask is matched against the bits the caller asks for. With 10, which is 2|8, either
    // button 1 or button 3 held is enough.
    bool held = ((event->buttons & 2) && (mask & Button1Mask)) || ((event->buttons & 4) && (mask & Button2Mask)) ||
                ((event->buttons & 8) && (mask & Button3Mask));
    if (!held) return 0;
    event->x = wx;
    event->y = wy;
    // Modifiers are only added; bits already set in the record stay.
    if (mask & ShiftMask) event->modifiers |= MGR_MOD_SHIFT;
    if (mask & ControlMask) event->modifiers |= MGR_MOD_CONTROL;
    return 1;
}

void MgrCanvas::_showFocus(bool in) {
    if (!widget) return;
    Pixel pixel;
    if (in) {
        pixel = BlackPixelOfScreen(XtScreen(widget));
    } else {
        // Leaving the focus sets the border to the background pixel so that it disappears. The
        // pixel starts at 0 in case the read leaves it unset.
        pixel = 0;
        XtVaGetValues(widget, XmNbackground, &pixel, NULL);
    }
    XtVaSetValues(widget, XmNborderColor, pixel, NULL);
}

void MgrCanvas::_focus(Widget, XtPointer object, XEvent* event, Boolean*) {
    // The server also tells the window under the pointer when the focus is on one of its ancestors (the
    // shell, where a window manager puts it): the pointer is there, not the keyboard focus, which the
    // toolkit moves between the panes with focus events of its own.
    if (event->xfocus.detail == NotifyPointer) return;
    // Only FocusIn and FocusOut change the border; any other event type does nothing.
    if (event->type == FocusIn)
        ((MgrCanvas*)object)->_showFocus(true);
    else if (event->type == FocusOut)
        ((MgrCanvas*)object)->_showFocus(false);
}
