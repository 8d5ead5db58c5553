// mwm on a test's private X server, and what a test under it asks of the server: whether a window manager
// has taken a window into a frame, how top-level windows are stacked, where a widget lies on the screen, and
// a wait until mwm has handled every request made before it.
#ifndef TAVORIN_TESTS_BKLGUI_UNDERMWM_H
#define TAVORIN_TESTS_BKLGUI_UNDERMWM_H

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/testchild.h"
#include "ownchild.h"

// The window manager of the private server, started before the windows, so that it manages each as it is
// mapped. It ends with the test process however that ends, and is killed at the end of the test (it need
// not end its session in any order).
struct Mwm {
    pid_t pid = -1;
    Mwm() {
        pid_t parent = getpid();
        pid = fork();
        if (pid != 0) return;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("mwm", "mwm", (char*)nullptr);
        _exit(127);
    }
    ~Mwm() {
        if (SignalOwnChild(pid, SIGKILL)) waitpid(pid, nullptr, 0);
    }
};

// The top-level window holding a window: its window manager's frame, or the window itself without one.
inline Window TopOf(Display* d, Window w) {
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
}

// Whether the top-level window holding a is stacked above the one holding b.
inline bool StackedOver(Display* d, Window a, Window b) {
    Window ta = TopOf(d, a), tb = TopOf(d, b);
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
    int at = -1, bt = -1;
    for (unsigned int i = 0; i < n; i++) {
        if (children[i] == ta) at = (int)i;
        if (children[i] == tb) bt = (int)i;
    }
    if (children) XFree(children);
    return at >= 0 && bt >= 0 && at > bt;
}

// Where a widget's window lies on the screen, as the server has it (the toolkit learns of a window
// manager's moves only later).
struct Point {
    int x = 0, y = 0;
};
inline Point Origin(Widget w) {
    Point p;
    if (!XtIsWidget(w)) {  // a gadget lies in its parent's window
        Position x = 0, y = 0;
        XtVaGetValues(w, XtNx, &x, XtNy, &y, NULL);
        p = Origin(XtParent(w));
        p.x += x;
        p.y += y;
        return p;
    }
    Window child = None;
    Display* d = XtDisplay(w);
    XTranslateCoordinates(d, XtWindow(w), DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

// Whether a window manager has taken the window into a frame of its own.
inline bool Managed(Display* d, Window w) { return TopOf(d, w) != w; }

// A small window of another client in a corner: once the window manager has taken it into a frame, it
// manages every window mapped after it.
inline Window ManagedMarker(Display* other, int x) {
    Window marker = XCreateSimpleWindow(other, DefaultRootWindow(other), x, 740, 10, 10, 0, 0, 0);
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = 740;
    hints.width = hints.height = 10;
    XSetWMNormalHints(other, marker, &hints);
    XSelectInput(other, marker, StructureNotifyMask);
    XMapWindow(other, marker);
    ArmHangGuard(100);
    HangStep("waiting for mwm to manage a window");
    XEvent event;
    do
        XNextEvent(other, &event);
    while (event.type != ReparentNotify);
    DisarmHangGuard();
    return marker;
}

// mwm in the private server, with two marker windows of another client that it manages: `still`, which
// nothing restacks, and `marker`, which is lowered below it and raised above it again to see that the window
// manager has handled what came before (it takes requests and events in order). Seen against `still`, the
// raise shows whatever the window manager or the reader raise after it.
struct UnderMwm {
    Mwm mwm;
    Display* other = mwm.pid > 0 ? XOpenDisplay(nullptr) : nullptr;
    Window still = other ? ManagedMarker(other, 980) : None;
    Window marker = still ? ManagedMarker(other, 1000) : None;
    ~UnderMwm() {
        if (other) XCloseDisplay(other);
    }
    bool ready() const { return marker != None; }
    // Why it is not ready, for the test's failure.
    std::string why() const {
        const char* display = getenv("DISPLAY");
        if (mwm.pid <= 0) return "mwm was not started (fork failed)";
        return std::string("no second connection to the display ") + (display ? display : "(DISPLAY not set)");
    }
    // Waits until mwm has handled what was asked of it so far.
    template <typename Env>
    void sync(Env& x) {
        Display* d = x.pg()->display;
        XLowerWindow(other, marker);
        XSync(other, False);
        x.until([&] { return StackedOver(d, still, marker); });
        XRaiseWindow(other, marker);
        XSync(other, False);
        x.until([&] { return StackedOver(d, marker, still); });
    }
    // Waits until a click (or any request) has had its effect: mwm has handled it, the reader has handled
    // what mwm sent it or passed on (a click replayed to the window, a focus message), and mwm has handled
    // what the reader did about that in turn (a raise of its question, a focus change that mwm raises on).
    template <typename Env>
    void settle(Env& x) {
        sync(x);
        x.drain();
        XSync(x.pg()->display, False);
        sync(x);
    }
};


#endif
