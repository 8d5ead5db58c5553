// The drawing canvas on a private X server: events built with chosen time stamps and pushed through Xt's
// dispatch (double clicks, exposure runs, keys, drags), real pointer input through XTest and xdotool, the
// callback slots and what they install, the focus border and the background.
#include "support/guitest.h"

#include <X11/IntrinsicP.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Got {
    int kind;
    _MgrEvent event;
    std::string text;
    bool hasText;
};

// Every delivery, with the slot it came through.
struct Log {
    std::vector<Got> got;
    MgrCanvas* canvas = nullptr;
    template <int kind>
    static void Record(Mgr* canvas, void* data, _MgrEvent* e) {
        Log* log = (Log*)data;
        EXPECT_EQ(canvas, log->canvas);
        log->got.push_back({kind, *e, e->text ? e->text : "", e->text != nullptr});
    }
    void AddAll() {
        canvas->addCallback(MGR_KIND_RESIZE, Record<0>, this);
        canvas->addCallback(MGR_KIND_EXPOSE, Record<1>, this);
        canvas->addCallback(MGR_KIND_BUTTON, Record<2>, this);
        canvas->addCallback(MGR_KIND_MOTION, Record<3>, this);
        canvas->addCallback(MGR_KIND_KEY, Record<4>, this);
    }
    // "type:code" for each delivery of one slot.
    std::string Seq(int kind) const {
        std::string s;
        for (const Got& g : got)
            if (g.kind == kind) s += (s.empty() ? "" : " ") + std::to_string(g.event.type) + ":" + std::to_string(g.event.code);
        return s;
    }
};

// A top-level window holding one canvas of 300x200.
struct Scene {
    Pg pg;
    WinBase* win;
    MgrCanvas* canvas;
    Log log;
    Scene() : pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0) {
        MgrCanvas::_resetProcessState();
        win = new WinBase(&pg, "top", nullptr, "Canvas", WIN_TOPLEVEL, nullptr);
        canvas = new MgrCanvas("canvas", &pg, win);
        canvas->resize(300, 200);
        canvas->map();
        win->map();
        log.canvas = canvas;
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(); });
        Drain(pg.display, pg.appContext);
    }
    ~Scene() { delete win; }
    bool Viewable() {
        Window w = XtWindow(canvas->widget);
        if (!w) return false;
        XWindowAttributes a;
        return XGetWindowAttributes(pg.display, w, &a) && a.map_state == IsViewable;
    }
    Window Win() { return XtWindow(canvas->widget); }
    XEvent Button(int type, unsigned int button, Time time, unsigned int state = 0) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xbutton.type = type;
        e.xbutton.display = pg.display;
        e.xbutton.window = Win();
        e.xbutton.root = pg.rootWindow;
        e.xbutton.time = time;
        e.xbutton.x = 12;
        e.xbutton.y = 34;
        e.xbutton.button = button;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        return e;
    }
    void Dispatch(XEvent e) { XtDispatchEvent(&e); }
    XEvent Key(int type, KeySym keysym, Time time) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xkey.type = type;
        e.xkey.display = pg.display;
        e.xkey.window = Win();
        e.xkey.root = pg.rootWindow;
        e.xkey.time = time;
        e.xkey.x = 7;
        e.xkey.y = 8;
        e.xkey.keycode = XKeysymToKeycode(pg.display, keysym);
        e.xkey.same_screen = True;
        return e;
    }
    XEvent Exposure(int x, int y, int width, int height, int count) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xexpose.type = Expose;
        e.xexpose.display = pg.display;
        e.xexpose.window = Win();
        e.xexpose.x = x, e.xexpose.y = y, e.xexpose.width = width, e.xexpose.height = height;
        e.xexpose.count = count;
        return e;
    }
};

KeySym FirstKeysym(Display* d, KeyCode code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &per);
    KeySym first = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return first;
}

}  // namespace

TEST(CanvasTest, ButtonsAndDoubleClicksByTimeStamp) {
    InitBase();
    Scene s;
    s.log.AddAll();

    // Presses 200 ms apart: press, release, press, double click, release.
    s.Dispatch(s.Button(ButtonPress, 1, 100000));
    s.Dispatch(s.Button(ButtonRelease, 1, 100050));
    s.Dispatch(s.Button(ButtonPress, 1, 100200));
    s.Dispatch(s.Button(ButtonRelease, 1, 100260));
    EXPECT_EQ(s.log.Seq(2), "2:1 2:-1 2:1 4:0 2:-1");
    ASSERT_EQ(s.log.got.size(), 5u);
    const _MgrEvent& press = s.log.got[0].event;
    EXPECT_EQ(press.x, 12);
    EXPECT_EQ(press.y, 34);
    EXPECT_EQ(press.time, 100000);
    EXPECT_EQ(press.buttons, 10);  // no "multiMouse": any button reads 10
    EXPECT_EQ(s.log.got[3].event.time, 100200);
    EXPECT_EQ(s.log.got[3].event.x, 12);

    // 300 ms and 250 ms apart: no double click.
    s.log.got.clear();
    s.Dispatch(s.Button(ButtonPress, 2, 200000));
    s.Dispatch(s.Button(ButtonRelease, 2, 200010));
    s.Dispatch(s.Button(ButtonPress, 2, 200300));
    s.Dispatch(s.Button(ButtonPress, 2, 200550));
    EXPECT_EQ(s.log.Seq(2), "2:1 2:-1 2:1 2:1");
    EXPECT_EQ(s.log.got[0].event.buttons, 10);

    // With "multiMouse" 1 the mask names the button; modifiers on press and release.
    s.pg.setResource("multiMouse", 1);
    MgrCanvas::_resetProcessState();
    s.log.got.clear();
    s.Dispatch(s.Button(ButtonPress, 2, 300000, ShiftMask | ControlMask));
    s.Dispatch(s.Button(ButtonRelease, 3, 300010, ShiftMask));
    ASSERT_EQ(s.log.got.size(), 2u);
    EXPECT_EQ(s.log.got[0].event.buttons, 4);
    EXPECT_EQ(s.log.got[0].event.modifiers, MGR_MOD_SHIFT | MGR_MOD_CONTROL);
    EXPECT_EQ(s.log.got[1].event.buttons, 8);
    EXPECT_EQ(s.log.got[1].event.modifiers, MGR_MOD_SHIFT);

    // Drags: the buttons held, once each; button 4 alone and plain motion deliver nothing to the button slot.
    s.canvas->removeCallback(MGR_KIND_MOTION);
    s.log.got.clear();
    XEvent motion;
    memset(&motion, 0, sizeof motion);
    motion.xmotion.type = MotionNotify;
    motion.xmotion.display = s.pg.display;
    motion.xmotion.window = s.Win();
    motion.xmotion.time = 300100;
    motion.xmotion.x = 50;
    motion.xmotion.y = 60;
    motion.xmotion.same_screen = True;
    motion.xmotion.state = Button1Mask | Button3Mask | ShiftMask;
    s.Dispatch(motion);
    motion.xmotion.state = Button4Mask;
    s.Dispatch(motion);
    motion.xmotion.state = 0;
    s.Dispatch(motion);
    ASSERT_EQ(s.log.got.size(), 1u);
    EXPECT_EQ(s.log.got[0].event.type, MGR_EVENT_BUTTON);
    EXPECT_EQ(s.log.got[0].event.code, MGR_BUTTON_DRAG);
    EXPECT_EQ(s.log.got[0].event.buttons, 10);
    EXPECT_EQ(s.log.got[0].event.x, 50);
    EXPECT_EQ(s.log.got[0].event.modifiers, 0);
}

TEST(CanvasTest, ExposureRunsMergeAndResize) {
    InitBase();
    Scene s;
    s.log.AddAll();
    // Three exposures of one run: the last dispatched, the other two already queued behind it.
    XEvent second = s.Exposure(40, 2, 5, 5, 0), third = s.Exposure(0, 30, 5, 5, 0);
    XPutBackEvent(s.pg.display, &third);
    XPutBackEvent(s.pg.display, &second);
    s.Dispatch(s.Exposure(10, 10, 5, 5, 0));
    ASSERT_EQ(s.log.got.size(), 1u);
    const _MgrEvent& e = s.log.got[0].event;
    EXPECT_EQ(e.type, MGR_EVENT_EXPOSE);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 2);
    EXPECT_EQ(e.width, 45);
    EXPECT_EQ(e.height, 33);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(XEventsQueued(s.pg.display, QueuedAlready), 0);

    // An exposure with more to follow goes out alone, at once.
    s.log.got.clear();
    XEvent later = s.Exposure(1, 1, 2, 2, 0);
    XPutBackEvent(s.pg.display, &later);
    s.Dispatch(s.Exposure(20, 20, 8, 9, 2));
    ASSERT_GE(s.log.got.size(), 1u);
    EXPECT_EQ(s.log.got[0].event.count, 2);
    EXPECT_EQ(s.log.got[0].event.x, 20);
    EXPECT_EQ(s.log.got[0].event.width, 8);

    // A copy from an obscured area brings graphics exposures through the same slot.
    s.log.got.clear();
    Drain(s.pg.display, s.pg.appContext);
    s.log.got.clear();
    XCopyArea(s.pg.display, s.Win(), s.Win(), s.pg.gc, 250, 150, 100, 100, 0, 0);
    DispatchUntil(s.pg.display, s.pg.appContext, [&] { return !s.log.got.empty(); });
    EXPECT_EQ(s.log.got[0].kind, 1);
    EXPECT_EQ(s.log.got[0].event.type, MGR_EVENT_EXPOSE);

    // Resize reports the new size through its own slot.
    s.log.got.clear();
    XtResizeWidget(s.canvas->widget, 123, 45, 0);
    ASSERT_EQ(s.log.Seq(0), "0:0");
    EXPECT_EQ(s.log.got[0].event.width, 123);
    EXPECT_EQ(s.log.got[0].event.height, 45);

    // Without the slot, nothing is delivered (and nothing stays installed).
    s.canvas->removeCallback(MGR_KIND_EXPOSE);
    s.canvas->removeCallback(MGR_KIND_RESIZE);
    s.log.got.clear();
    s.Dispatch(s.Exposure(10, 10, 5, 5, 0));
    XtResizeWidget(s.canvas->widget, 100, 40, 0);
    EXPECT_TRUE(s.log.got.empty());
}

TEST(CanvasTest, KeysAndInputSlots) {
    InitBase();
    Scene s;
    s.log.AddAll();
    // R13 of a Sun keypad: give it a spare key code, as a keyboard that has one would.
    Display* d = s.pg.display;
    int minCode, maxCode;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && !spare; code--)
        if (FirstKeysym(d, (KeyCode)code) == NoSymbol) spare = (KeyCode)code;
    ASSERT_NE(spare, 0);
    KeySym r13 = 0xFFDE;
    XChangeKeyboardMapping(d, spare, 1, &r13, 1);
    // The server's MappingNotify refreshes the client's table as Xt dispatches it.
    Drain(d, s.pg.appContext);
    ASSERT_EQ(FirstKeysym(d, spare), r13);

    s.Dispatch(s.Key(KeyPress, XK_a, 5000));
    s.Dispatch(s.Key(KeyRelease, XK_a, 5010));
    s.Dispatch(s.Key(KeyPress, XK_Up, 5020));
    s.Dispatch(s.Key(KeyPress, r13, 5030));
    s.Dispatch(s.Key(KeyPress, XK_Shift_L, 5040));
    ASSERT_EQ(s.log.Seq(4), "5:-1 5:0 5:7 5:-1");
    EXPECT_TRUE(s.log.got[0].hasText);
    EXPECT_EQ(s.log.got[0].text, "a");
    EXPECT_EQ(s.log.got[0].event.x, 7);
    EXPECT_EQ(s.log.got[0].event.time, 5000);
    EXPECT_FALSE(s.log.got[1].hasText);
    EXPECT_FALSE(s.log.got[2].hasText);
    EXPECT_TRUE(s.log.got[3].hasText);
    EXPECT_EQ(s.log.got[3].text, "");

    // Keys still arrive with the button slot empty; buttons do not.
    s.canvas->removeCallback(MGR_KIND_BUTTON);
    s.log.got.clear();
    s.Dispatch(s.Button(ButtonPress, 1, 6000));
    s.Dispatch(s.Key(KeyPress, XK_Next, 6100));
    EXPECT_EQ(s.log.Seq(4), "5:5");
    EXPECT_EQ(s.log.Seq(2), "");
    // With both empty, nothing; with the button slot back, presses arrive again.
    s.canvas->removeCallback(MGR_KIND_KEY);
    s.log.got.clear();
    s.Dispatch(s.Key(KeyPress, XK_Next, 6200));
    EXPECT_TRUE(s.log.got.empty());
    s.canvas->addCallback(MGR_KIND_BUTTON, Log::Record<2>, &s.log);
    s.canvas->addCallback(MGR_KIND_BUTTON, Log::Record<2>, &s.log);
    s.Dispatch(s.Button(ButtonPress, 1, 7000));
    EXPECT_EQ(s.log.Seq(2), "2:1");  // once: a second add installs nothing more
    // Kinds out of range are ignored.
    s.canvas->addCallback(5, Log::Record<2>, &s.log);
    s.canvas->addCallback(-1, Log::Record<2>, &s.log);
}

// A notch of the mouse wheel (a press and release of button 4 to 7) reaches no slot and is not remembered as
// a press: it goes to the wheel function, with or without "multiMouse". Buttons 8 and up are ignored.
TEST(CanvasTest, WheelNotchesAreNoButtons) {
    InitBase();
    for (int multiMouse : {0, 1}) {
        SCOPED_TRACE("multiMouse " + std::to_string(multiMouse));
        Scene s;
        if (multiMouse) s.pg.setResource("multiMouse", multiMouse);
        s.log.AddAll();
        std::vector<std::pair<int, int>> notches;
        auto record = [](MgrCanvas* canvas, void* data, int bar, int way) {
            EXPECT_NE(canvas, nullptr);
            ((std::vector<std::pair<int, int>>*)data)->push_back({bar, way});
        };
        s.canvas->setWheel(record, &notches);
        struct Case {
            unsigned int button, state;
            std::vector<std::pair<int, int>> notches;
        } cases[] = {
            {4, 0, {{MGR_BAR_VERTICAL, -1}}},
            {5, 0, {{MGR_BAR_VERTICAL, 1}}},
            {6, 0, {{MGR_BAR_HORIZONTAL, -1}}},
            {7, 0, {{MGR_BAR_HORIZONTAL, 1}}},
            {5, ShiftMask, {{MGR_BAR_HORIZONTAL, 1}}},
            {8, 0, {}},
        };
        Time t = 400000;
        for (const Case& c : cases) {
            SCOPED_TRACE("button " + std::to_string(c.button) + " state " + std::to_string(c.state));
            s.log.got.clear();
            notches.clear();
            s.Dispatch(s.Button(ButtonPress, c.button, t, c.state));
            s.Dispatch(s.Button(ButtonRelease, c.button, t + 5, c.state | (Button1Mask << (c.button - 1))));
            EXPECT_TRUE(s.log.got.empty()) << s.log.Seq(2);
            EXPECT_EQ(notches, c.notches);
            t += 1000;
        }

        // A click 100 ms after a notch is a single click, though 100 ms after a notch that followed a click.
        s.log.got.clear();
        s.Dispatch(s.Button(ButtonPress, 1, t));
        s.Dispatch(s.Button(ButtonRelease, 1, t + 20));
        s.Dispatch(s.Button(ButtonPress, 5, t + 300));
        s.Dispatch(s.Button(ButtonRelease, 5, t + 305));
        s.Dispatch(s.Button(ButtonPress, 1, t + 400));
        s.Dispatch(s.Button(ButtonRelease, 1, t + 420));
        EXPECT_EQ(s.log.Seq(2), "2:1 2:-1 2:1 2:-1");
        // Three quick notches are no double click either, and the click after them is single.
        s.log.got.clear();
        for (int i = 0; i < 3; i++) {
            s.Dispatch(s.Button(ButtonPress, 4, t + 2000 + 30 * i));
            s.Dispatch(s.Button(ButtonRelease, 4, t + 2005 + 30 * i));
        }
        s.Dispatch(s.Button(ButtonPress, 1, t + 2150));
        EXPECT_EQ(s.log.Seq(2), "2:1");

        // Without a wheel function a notch does nothing at all.
        s.canvas->setWheel(nullptr, nullptr);
        s.log.got.clear();
        notches.clear();
        s.Dispatch(s.Button(ButtonPress, 5, t + 5000));
        s.Dispatch(s.Button(ButtonRelease, 5, t + 5005));
        EXPECT_TRUE(s.log.got.empty());
        EXPECT_TRUE(notches.empty());
    }
}

TEST(CanvasTest, PointerPollingMotionHintsAndFocus) {
    InitBase();
    Scene s;
    Display* d = s.pg.display;
    s.log.AddAll();
    int rootX, rootY;
    Middle(s.canvas->widget, &rootX, &rootY);
    Position originX, originY;
    XtTranslateCoords(s.canvas->widget, 0, 0, &originX, &originY);

    // The focus border: background while unfocused (the pointer, and so the focus, is still outside), black
    // while focused.
    Pixel border = 1, background = 2;
    XtVaGetValues(s.canvas->widget, XmNborderColor, &border, XmNbackground, &background, NULL);
    EXPECT_EQ(border, background);
    XEvent focus;
    memset(&focus, 0, sizeof focus);
    focus.xfocus.type = FocusIn;
    focus.xfocus.display = d;
    focus.xfocus.window = s.Win();
    focus.xfocus.detail = NotifyAncestor;
    XtDispatchEvent(&focus);
    XtVaGetValues(s.canvas->widget, XmNborderColor, &border, NULL);
    EXPECT_EQ(border, BlackPixel(d, s.pg.screenNumber));
    focus.xfocus.type = FocusOut;
    XtDispatchEvent(&focus);
    XtVaGetValues(s.canvas->widget, XmNborderColor, &border, NULL);
    EXPECT_EQ(border, background);

    // A hint carries the pointer where it is when the handler asks, not where it was at the event.
    XTestFakeMotionEvent(d, -1, originX + 10, originY + 10, 0);
    XSync(d, False);
    XTestFakeMotionEvent(d, -1, originX + 70, originY + 80, 0);
    XSync(d, False);
    DispatchUntil(d, s.pg.appContext, [&] { return s.log.Seq(3) != ""; });
    EXPECT_EQ(s.log.got.back().event.code, 1);
    EXPECT_EQ(s.log.got.back().event.x, 70);
    EXPECT_EQ(s.log.got.back().event.y, 80);

    // Polling while button 1 is held, then after its release.
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeMotionEvent(d, -1, originX + 90, originY + 20, 0);
    XSync(d, False);
    _MgrEvent poll;
    memset(&poll, 0, sizeof poll);
    poll.buttons = 2;
    EXPECT_EQ(s.canvas->getMouse(&poll), 1);
    EXPECT_EQ(poll.x, 90);
    EXPECT_EQ(poll.y, 20);
    poll.buttons = 4;  // button 2 is not held
    poll.x = -5;
    EXPECT_EQ(s.canvas->getMouse(&poll), 0);
    EXPECT_EQ(poll.x, -5);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    poll.buttons = 10;
    EXPECT_EQ(s.canvas->getMouse(&poll), 0);
    EXPECT_EQ(s.canvas->getMouse(nullptr), 0);
    Drain(d, s.pg.appContext);

    // Background colours: a good name is taken, a bad one changes nothing.
    s.canvas->setBackground("#ff0000");
    Pixel red;
    XtVaGetValues(s.canvas->widget, XmNbackground, &red, NULL);
    XColor c;
    c.pixel = red;
    XQueryColor(d, DefaultColormap(d, s.pg.screenNumber), &c);
    EXPECT_EQ(c.red >> 8, 0xff);
    EXPECT_EQ(c.green >> 8, 0);
    s.canvas->setBackground("no such colour");
    Pixel after;
    XtVaGetValues(s.canvas->widget, XmNbackground, &after, NULL);
    EXPECT_EQ(after, red);

    unsigned char policy = 0;
    XtVaGetValues(s.canvas->widget, XmNresizePolicy, &policy, NULL);
    EXPECT_EQ(policy, XmRESIZE_NONE);
    s.canvas->setResizable(1);
    XtVaGetValues(s.canvas->widget, XmNresizePolicy, &policy, NULL);
    EXPECT_EQ(policy, XmRESIZE_ANY);
}

TEST(CanvasTest, DoubleClickFromAnotherProcess) {
    InitBase();
    Scene s;
    s.log.AddAll();
    int x, y;
    Middle(s.canvas->widget, &x, &y);
    std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                          " click --repeat 2 --delay 20 1";
    ASSERT_EQ(system(command.c_str()), 0);
    auto buttons = [&] {
        int n = 0;
        for (const Got& g : s.log.got) n += g.event.type == MGR_EVENT_BUTTON;
        return n;
    };
    DispatchUntil(s.pg.display, s.pg.appContext, [&] { return buttons() >= 4; });
    Drain(s.pg.display, s.pg.appContext);
    // The server's time stamps decide; a machine too loaded to click twice within 250 ms gets no double click.
    std::vector<int> presses;
    for (const Got& g : s.log.got)
        if (g.event.type == MGR_EVENT_BUTTON && g.event.code == MGR_BUTTON_PRESS) presses.push_back(g.event.time);
    ASSERT_EQ(presses.size(), 2u);
    if ((unsigned)(presses[1] - presses[0]) < 250)
        EXPECT_EQ(s.log.Seq(2), "2:1 2:-1 2:1 4:0 2:-1");
    else
        EXPECT_EQ(s.log.Seq(2), "2:1 2:-1 2:1 2:-1");
}

TEST(CanvasTest, CanvasWithoutParentWidget) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    WinObj none(&pg);
    MgrCanvas canvas("canvas", &pg, &none);
    EXPECT_EQ(canvas.widget, nullptr);
    Log log;
    log.canvas = &canvas;
    log.AddAll();
    canvas.removeCallback(MGR_KIND_KEY);
    canvas.setBackground("red");
    canvas.setResizable(1);
    _MgrEvent e;
    memset(&e, 0, sizeof e);
    e.buttons = 10;
    EXPECT_EQ(canvas.getMouse(&e), 0);
}
