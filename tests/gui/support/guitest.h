// Helpers of the GUI framework tests: process start-up with the source data directory, and a recorder of
// the numbered messages reported through the error module.
#ifndef TAVORIN_TESTS_GUI_GUITEST_H
#define TAVORIN_TESTS_GUI_GUITEST_H

// GoogleTest before the X headers: X defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
#include <X11/Intrinsic.h>
#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "common/testfiles.h"
#include "xserver.h"

inline std::string DataDir() { return TAVORIN_DATA_DIR; }

// Numbers and texts of every report made while it is installed.
struct MessageLog {
    struct Entry {
        int number;
        std::string text;
    };
    std::vector<Entry> entries;
    MessageLog() { ERRsetMessageCallback(nullptr, &MessageLog::Callback, this); }
    ~MessageLog() { ERRsetMessageCallback(nullptr, nullptr, nullptr); }
    static void Callback(void* data, const char*, const char* text, int number) {
        ((MessageLog*)data)->entries.push_back({number, text ? text : ""});
    }
    int Count(int number) const {
        int n = 0;
        for (const Entry& e : entries) n += e.number == number;
        return n;
    }
    std::string Text(int number) const {
        for (const Entry& e : entries)
            if (e.number == number) return e.text;
        return "";
    }
};

// OSinit and the data directory of the source tree, once per process.
inline void InitBase() {
    static bool done = false;
    if (done) return;
    done = true;
    OSinit(0);
    OSinitData(TAVORIN_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
}

// How long a wait of the tests goes on before it fails: generous, since it only turns an event that never
// comes (or events that never stop) into a failure with a message instead of a hang to CTest's timeout,
// which would show neither the place nor the cause. Well below CTest's 120 s, so the message is seen.
const double kWaitSeconds = 60;

inline double WaitClock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// Set once a wait has failed: the later waits of the process fail at once instead of waiting again.
inline bool& WaitGaveUp() {
    static bool gaveUp = false;
    return gaveUp;
}

// Dispatches every event the server has sent so far; false (with a failure naming the caller's line) when
// events are still coming after kWaitSeconds.
inline bool Drain(Display* display, XtAppContext app, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    XSync(display, False);
    double start = WaitClock();
    while (XtAppPending(app)) {
        if (WaitClock() - start > kWaitSeconds) {
            ADD_FAILURE_AT(file, line) << "Drain: events were still coming after " << kWaitSeconds << " s";
            return false;
        }
        XtAppProcessEvent(app, XtIMAll);
    }
    return true;
}

// Dispatches events, waiting for each, until the condition holds; true then. When it still does not hold
// after kWaitSeconds of dispatching (an event lost, a window never shown), the test fails with a message
// naming the caller's line and false is returned. A tick of the toolkit's timer wakes the wait now and
// then, so that the bound is kept when no event comes at all.
inline bool DispatchUntil(Display* display, XtAppContext app, const std::function<bool()>& done,
                          const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    XSync(display, False);
    double start = WaitClock();
    while (!done()) {
        if (WaitGaveUp() || WaitClock() - start > kWaitSeconds) {
            ADD_FAILURE_AT(file, line) << (WaitGaveUp() ? "DispatchUntil: not waited for, after an earlier wait failed"
                                                        : "DispatchUntil: the awaited condition still did not hold "
                                                          "after dispatching events for 60 s (an event lost?)");
            WaitGaveUp() = true;
            return false;
        }
        bool ticked = false;
        XtIntervalId tick = XtAppAddTimeOut(app, 100, [](XtPointer p, XtIntervalId*) { *(bool*)p = true; }, &ticked);
        XtAppProcessEvent(app, XtIMAll);
        if (!ticked) XtRemoveTimeOut(tick);
    }
    return true;
}

// What another client of the server gets when it asks for a selection in a target (as xclip -o does), while
// this process, which may own it, goes on dispatching its events: the bytes, or "<refused>" when the owner
// refuses the target or there is no owner.
inline std::string OtherClientSelection(Display* display, XtAppContext app, const char* selection,
                                        const char* target = "STRING") {
    Display* other = XOpenDisplay(DisplayString(display));
    if (!other) return "<no display>";
    Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    Atom into = XInternAtom(other, "TAVORIN_TEST_PASTE", False);
    XConvertSelection(other, XInternAtom(other, selection, False), XInternAtom(other, target, False), into, w,
                      CurrentTime);
    XFlush(other);
    std::string got = "<no answer>";
    DispatchUntil(display, app, [&] {
        XEvent e;
        if (!XCheckTypedWindowEvent(other, w, SelectionNotify, &e)) {
            XSync(other, False);
            return false;
        }
        got = "<refused>";
        if (e.xselection.property == None) return true;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(other, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success && data) {
            // Format 32 comes as longs (the X library's rule); the others as bytes or shorts.
            got.assign((const char*)data, items * (format == 32 ? sizeof(long) : (size_t)format / 8));
            XFree(data);
        }
        return true;
    });
    XDestroyWindow(other, w);
    XCloseDisplay(other);
    return got;
}

// A click of the first button at root coordinates, through the XTest extension.
inline void Click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}

// The middle of a widget in root coordinates.
inline void Middle(Widget w, int* x, int* y) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, NULL);
    Position rx = 0, ry = 0;
    XtTranslateCoords(w, (Position)(width / 2), (Position)(height / 2), &rx, &ry);
    *x = rx;
    *y = ry;
}

// Whether a widget's window is mapped and viewable.
inline bool Viewable(Widget w) {
    if (!w || !XtWindow(w)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(XtDisplay(w), XtWindow(w), &attributes);
    return attributes.map_state == IsViewable;
}

// Clicks a menu bar cascade, waits for its pane, then clicks the item and waits for the pane to go.
inline void ChooseMenuItem(Display* display, XtAppContext app, Widget cascade, Widget item,
                           const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    Widget pane = nullptr;
    XtVaGetValues(cascade, XmNsubMenuId, &pane, NULL);
    int x, y;
    Middle(cascade, &x, &y);
    Click(display, x, y);
    if (!DispatchUntil(display, app, [&] { return Viewable(XtParent(pane)); }, file, line)) return;
    Middle(item, &x, &y);
    Click(display, x, y);
    if (!DispatchUntil(display, app, [&] { return !Viewable(XtParent(pane)); }, file, line)) return;
    Drain(display, app, file, line);
}

// A window manager's close request, sent by another client as a window manager sends it.
inline void SendDeleteWindow(Window window) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(other, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(other, window, False, NoEventMask, &event);
    XSync(other, False);
    XCloseDisplay(other);
}

// Arguments of the default screen with a fixed font path (misc and the unscaled 100 and 75 dpi folders),
// so that which X font answers a request does not depend on the machine's scalable fonts.
inline std::vector<std::string> FixedFontServerArgs() {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                                    "/usr/share/fonts/X11/75dpi/:unscaled,built-ins"});
    return args;
}

// A compound-string resource of a widget (a label, a message) as plain text.
inline std::string XmStringText(Widget w, const char* resource) {
    XmString s = nullptr;
    XtVaGetValues(w, resource, &s, NULL);
    char* text = s ? (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL)
                   : nullptr;
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    return out;
}

// The text a text field or text widget holds.
inline std::string WidgetText(Widget w) {
    char* value = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
    std::string s = value ? value : "";
    XtFree(value);
    return s;
}

// The text of a message box.
inline std::string MessageBoxText(Widget box) { return XmStringText(box, XmNmessageString); }

// The newest message box a widget's window popped up (since it had `since` pop-ups) that is up; null when
// none is.
inline Widget NewestMessageBox(Widget parent, Cardinal since = 0) {
    for (Cardinal i = parent->core.num_popups; i > since; i--) {
        Widget shell = parent->core.popup_list[i - 1];
        WidgetList kids = nullptr;
        Cardinal count = 0;
        XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
        for (Cardinal k = 0; k < count; k++)
            if (XmIsMessageBox(kids[k]) && XtIsManaged(kids[k])) return kids[k];
    }
    return nullptr;
}

// The text of the newest message box a widget's window popped up (since it had `since` pop-ups), "" when
// none is up.
inline std::string ErrorBoxText(Widget parent, Cardinal since = 0) {
    Widget box = NewestMessageBox(parent, since);
    return box ? MessageBoxText(box) : "";
}

// The title a window manager shows for the shell holding a message box (its WM_NAME); "<none>" when it has
// none or is not realized.
inline std::string BoxShellTitle(Widget box) {
    Widget shell = box ? XtParent(box) : nullptr;
    char* name = nullptr;
    if (!shell || !XtIsRealized(shell) || !XFetchName(XtDisplay(shell), XtWindow(shell), &name) || !name)
        return "<none>";
    std::string out = name;
    XFree(name);
    return out;
}

#endif
