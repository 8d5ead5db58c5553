// Other clients that own the PRIMARY selection while a test pastes it with Button 2:
//   XclipOwner      an ordinary `xclip` serving a file's bytes (it sends large ones in INCR pieces), of
//                  PRIMARY or of another selection
//   IncrFloodOwner  a child process with a connection of its own that answers every target asked
//                   (TARGETS, UTF8_STRING, STRING, ...) with an INCR transfer of `size` bytes, sent in
//                   pieces of 256 KB for as long as the requestor takes them
//   HostileOwner   the hostile_owner test program owning PRIMARY or CLIPBOARD with one of its behaviours
//                  (tests/gui/hostile_owner.cpp); ready once constructed (it waits for the server to name
//                  it the owner)
// The first two are ready once the test's own connection sees PRIMARY owned (WaitForPrimaryOwner); their
// destructors end them and wait for them.
#ifndef TAVORIN_TESTS_GUI_PRIMARYOWNER_H
#define TAVORIN_TESTS_GUI_PRIMARYOWNER_H

#include "gui/support/guitest.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/support/hostiletext.h"
#include "ownchild.h"

// Dispatches events until some client owns PRIMARY (or the selection given).
inline bool WaitForPrimaryOwner(Display* display, XtAppContext app, Atom selection = XA_PRIMARY) {
    return DispatchUntil(display, app, [&] { return XGetSelectionOwner(display, selection) != None; });
}

// Shift+Insert, the paste key (CLIPBOARD), typed with the pointer in the widget, which has the keyboard
// focus of its window; with `primary`, Ctrl+Alt+Insert instead, the toolkit's key that copies PRIMARY to
// the cursor.
inline void PasteKey(Display* display, Widget w, bool primary = false) {
    int x, y;
    Middle(w, &x, &y);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XmProcessTraversal(w, XmTRAVERSE_CURRENT);
    std::vector<KeyCode> held;
    if (primary)
        held = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L)};
    else
        held = {XKeysymToKeycode(display, XK_Shift_L)};
    KeyCode insert = XKeysymToKeycode(display, XK_Insert);
    for (KeyCode k : held) XTestFakeKeyEvent(display, k, True, 0);
    XTestFakeKeyEvent(display, insert, True, 0);
    XTestFakeKeyEvent(display, insert, False, 0);
    for (KeyCode k : held) XTestFakeKeyEvent(display, k, False, 0);
    XFlush(display);
}

// Button 2 pressed and released at root coordinates, through the XTest extension.
inline void MiddleClick(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 2, True, 0);
    XTestFakeButtonEvent(display, 2, False, 0);
    XFlush(display);
}

struct XclipOwner {
    pid_t pid = -1;
    explicit XclipOwner(const std::string& file, const char* selection = "primary") {
        pid = fork();
        if (pid == 0) {
            execlp("xclip", "xclip", "-quiet", "-selection", selection, "-i", file.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~XclipOwner() {
        if (pid <= 0) return;
        if (SignalOwnChild(pid, SIGTERM)) waitpid(pid, nullptr, 0);
    }
};

struct IncrFloodOwner {
    pid_t pid = -1;
    explicit IncrFloodOwner(unsigned long size) {
        pid = fork();
        if (pid == 0) _exit(Serve(size));
    }
    ~IncrFloodOwner() {
        if (pid <= 0) return;
        if (SignalOwnChild(pid, SIGTERM)) waitpid(pid, nullptr, 0);
    }

  private:
    // The child: owns PRIMARY until it loses it or is ended; one transfer at a time.
    static int Serve(unsigned long size) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return 1;
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom incr = XInternAtom(d, "INCR", False);
        Atom targets = XInternAtom(d, "TARGETS", False);
        XSetSelectionOwner(d, XA_PRIMARY, w, CurrentTime);
        XSync(d, False);
        const unsigned long piece = 256 * 1024;
        std::vector<char> bytes(piece, 'x');
        std::vector<long> atoms(piece / sizeof(long), (long)XA_STRING);
        Window requestor = None;
        Atom property = None, type = None;
        unsigned long left = 0;
        bool done = false;
        for (;;) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear) break;
            if (e.type == SelectionRequest) {
                XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply;
                memset(&reply, 0, sizeof reply);
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                Atom into = r.property != None ? r.property : r.target;
                reply.xselection.property = into;
                if (requestor != None && !done) reply.xselection.property = None;  // busy: refused
                if (reply.xselection.property != None) {
                    requestor = r.requestor;
                    property = into;
                    type = r.target == targets ? XA_ATOM : r.target;
                    left = size;
                    done = false;
                    XSelectInput(d, requestor, PropertyChangeMask);
                    long announced = (long)size;
                    XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, (unsigned char*)&announced, 1);
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyDelete && !done) {
                // The requestor took the last piece: the next one, or the empty piece that ends the transfer.
                unsigned long n = left < piece ? left : piece;
                if (type == XA_ATOM)
                    XChangeProperty(d, requestor, property, type, 32, PropModeReplace, (unsigned char*)atoms.data(),
                                    (int)(n / sizeof(long)));
                else
                    XChangeProperty(d, requestor, property, type, 8, PropModeReplace, (unsigned char*)bytes.data(),
                                    (int)n);
                if (n == 0) {
                    done = true;
                    XSelectInput(d, requestor, NoEventMask);
                }
                left -= n;
                XFlush(d);
            }
        }
        XCloseDisplay(d);
        return 0;
    }
};

struct HostileOwner {
    pid_t pid = -1;
    Window window = None;
    HostileOwner(const char* selection, const std::string& behaviour) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::string program = std::string(TAVORIN_BINARY_DIR) + "/tests/gui/hostile_owner";
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl(program.c_str(), program.c_str(), selection, behaviour.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(out[1]);
        // Its window once it owns the selection; nothing when it could not start or own it.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        window = (Window)strtoul(line.c_str(), nullptr, 16);
    }
    ~HostileOwner() {
        if (pid <= 0) return;
        if (SignalOwnChild(pid, SIGKILL)) waitpid(pid, nullptr, 0);
    }
};

#endif
