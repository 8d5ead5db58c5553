// A selection owner that misbehaves, for the tests of the reader's pastes (a test program, not part of
// the system).
//
//   hostile_owner SELECTION BEHAVIOUR
//
// SELECTION is PRIMARY or CLIPBOARD. The program owns it, writes the id of its window and a line end on
// standard output once the server has made it the owner, and answers every request of another client as
// BEHAVIOUR says until it loses the selection or is ended:
//   unset-property      a SelectionNotify naming the property asked for, which it never sets
//   unknown-type        the text, of a type atom no one knows
//   refuse-then-answer  refuses the first request (property None), answers every later one with the text
//   incr-64mb           an INCR transfer of 64 MB of text, in pieces of 256 KB
//   die-in-incr         starts an INCR transfer of 64 MB, sends two pieces of 100 bytes and exits
//   silent              never answers
//   garbage-8, garbage-16, garbage-32
//                       64 KB of random bytes of that format, of the type asked for
// The text is HOSTILE_TEXT_LETTERS repeated (HostileText below gives its start); 100 KB when sent whole.
// An INCR transfer goes to one requestor at a time; others are refused meanwhile.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/support/hostiletext.h"

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::vector<unsigned char> Garbage(size_t n) {
    std::vector<unsigned char> bytes(n);
    unsigned long state = 0x2545F491UL;
    for (size_t i = 0; i < n; i++) {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        bytes[i] = (unsigned char)(state >> 33);
    }
    return bytes;
}

void Notify(Display* d, const XSelectionRequestEvent& r, Atom property) {
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = property;
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: hostile_owner PRIMARY|CLIPBOARD BEHAVIOUR\n");
        return 2;
    }
    std::string behaviour = argv[2];
    const char* known[] = {"unset-property", "unknown-type", "refuse-then-answer", "incr-64mb", "die-in-incr",
                           "silent",         "garbage-8",    "garbage-16",         "garbage-32"};
    bool ok = false;
    for (const char* k : known) ok = ok || behaviour == k;
    if (!ok) {
        fprintf(stderr, "hostile_owner: unknown behaviour %s\n", argv[2]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler(IgnoreErrors);  // requestors go away in the middle of transfers
    Atom selection = XInternAtom(d, argv[1], False);
    Atom incr = XInternAtom(d, "INCR", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom unknown = XInternAtom(d, "TAVORIN_NO_SUCH_TYPE", False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    XSync(d, False);
    if (XGetSelectionOwner(d, selection) != w) return 1;
    printf("0x%lx\n", (unsigned long)w);
    fflush(stdout);

    const unsigned long incrSize = 64ul << 20;
    const unsigned long piece = 256 * 1024;
    std::string whole = HostileText(100 * 1024);
    int requests = 0;
    // The INCR transfer under way.
    Window requestor = None;
    Atom property = None, type = None;
    unsigned long sent = 0;
    int pieces = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionClear) break;
        if (e.type == SelectionRequest) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            Atom into = r.property != None ? r.property : r.target;
            requests++;
            if (behaviour == "silent") continue;
            if (behaviour == "unset-property") {
                Notify(d, r, into);
                continue;
            }
            if ((behaviour == "refuse-then-answer" && requests == 1) || requestor != None) {
                Notify(d, r, None);
                continue;
            }
            if (r.target == targets) {
                Atom list[] = {targets, utf8, XA_STRING};
                XChangeProperty(d, r.requestor, into, XA_ATOM, 32, PropModeReplace, (unsigned char*)list, 3);
                Notify(d, r, into);
                continue;
            }
            if (behaviour == "incr-64mb" || behaviour == "die-in-incr") {
                requestor = r.requestor;
                property = into;
                type = r.target;
                sent = 0;
                pieces = 0;
                XSelectInput(d, requestor, PropertyChangeMask);
                long announced = (long)incrSize;
                XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, (unsigned char*)&announced, 1);
                Notify(d, r, into);
                continue;
            }
            if (behaviour.compare(0, 8, "garbage-") == 0) {
                int format = atoi(behaviour.c_str() + 8);
                std::vector<unsigned char> bytes = Garbage(64 * 1024);
                XChangeProperty(d, r.requestor, into, r.target, format, PropModeReplace, bytes.data(),
                                (int)(bytes.size() / (format == 8 ? 1 : format == 16 ? 2 : sizeof(long))));
            } else {
                XChangeProperty(d, r.requestor, into, behaviour == "unknown-type" ? unknown : r.target, 8,
                                PropModeReplace, (const unsigned char*)whole.data(), (int)whole.size());
            }
            Notify(d, r, into);
        } else if (e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyDelete) {
            // The requestor took the last piece: the next one, or the empty piece that ends the transfer.
            if (behaviour == "die-in-incr" && pieces == 2) _exit(0);
            unsigned long n = behaviour == "die-in-incr" ? 100 : incrSize - sent < piece ? incrSize - sent : piece;
            std::string bytes = HostileText(n, sent);
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace, (const unsigned char*)bytes.data(),
                            (int)n);
            sent += n;
            pieces++;
            if (n == 0) {
                XSelectInput(d, requestor, NoEventMask);
                requestor = None;
            }
            XFlush(d);
        }
    }
    XCloseDisplay(d);
    return 0;
}
