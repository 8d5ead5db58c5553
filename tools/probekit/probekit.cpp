/*
 * Gathers what the probe programs share: output lines flushed at once, start-up of the base layer,
 * opening a book and a sheet, a display with font and colour tables and one top-level window, and
 * screen shots. openBookScreen runs startUp, then opens the book, the sheet and the screen in that
 * order, and hands the book and sheet to the Screen, so closeScreen destroys them with the rest.
 * runAtNextEvents keeps one trigger shell in gArmed, which is rebuilt when a different display is
 * passed; a property change on that shell calls the armed function once. BellListener counts XKB
 * bell events through a display connection of its own.
 */
#include "probekit.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "styles/styles.h"

namespace probekit {

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

// XSync lets the server answer every request and queue the events they cause before XtAppPending
// looks; without it, events from requests still in flight would be left for a later dispatch.
void drain(Pg* pg) {
    XSync(pg->display, False);
    while (XtAppPending(pg->appContext)) XtAppProcessEvent(pg->appContext, XtIMAll);
}

// Only a "--data" at argv[*i] with a value after it is taken; a trailing "--data" with no value
// gives the fallback and leaves *i unchanged.
const char* takeDataOption(int argc, char** argv, int* i, const char* fallback) {
    if (*i + 1 < argc && strcmp(argv[*i], "--data") == 0) {
        const char* data = argv[*i + 1];
        *i += 2;
        return data;
    }
    return fallback;
}

void startUp(const char* data, FILE* errors) {
    OSinit(0);
    OSinitData(data);
    ERRrouteErrors(nullptr, errors);
}

_Et* openBook(const char* tool, const char* collection, const char* book) {
    _Et* et = ETnew(collection, book);
    if (!et) fprintf(stderr, "%s: cannot open %s in %s\n", tool, book, collection);
    return et;
}

_Styles* openSheet(const char* tool, const char* collection, const char* path) {
    _Styles* sheet = STYLESnewFromFile(collection, path);
    if (!sheet) fprintf(stderr, "%s: cannot read the sheet %s\n", tool, path);
    return sheet;
}

Screen openScreen(const char* data, const char* title) {
    Screen s;
    s.pg = new Pg("mvt", "Mvt", data, nullptr, nullptr, 0);
    s.fonts = new Pfonts(s.pg);
    s.colors = new Pcolors(s.pg);
    s.win = new WinBase(s.pg, "top", nullptr, title, WIN_TOPLEVEL, nullptr);
    return s;
}

void closeWindow(Screen* screen) {
    delete screen->win;
    screen->win = nullptr;
}

// The window and its views go before the sheet and the book, and the display connection goes last.
// Every pointer is cleared, so a second call deletes nothing.
void closeScreen(Screen* screen) {
    closeWindow(screen);
    if (screen->sheet) STYLESdestroy(screen->sheet);
    if (screen->et) ETdestroy(screen->et);
    screen->sheet = nullptr;
    screen->et = nullptr;
    delete screen->colors;
    delete screen->fonts;
    delete screen->pg;
    screen->colors = nullptr;
    screen->fonts = nullptr;
    screen->pg = nullptr;
}

bool openBookScreen(const char* tool, const char* data, const char* collection, const char* book,
                    const char* sheetPath, const char* title, Screen* screen) {
    startUp(data, stderr);
    _Et* et = openBook(tool, collection, book);
    if (!et) return false;
    _Styles* sheet = openSheet(tool, collection, sheetPath);
    // The book is destroyed here, so a false return leaves nothing open for the caller to free.
    if (!sheet) {
        ETdestroy(et);
        return false;
    }
    *screen = openScreen(data, title);
    screen->et = et;
    screen->sheet = sheet;
    return true;
}

void rootMiddle(Widget w, int* x, int* y) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, NULL);
    Position rx = 0, ry = 0;
    // Half the widget's size, for example (100,25) for 200x50, is translated from the widget's own
    // coordinates to the root window's.
    XtTranslateCoords(w, (Position)(width / 2), (Position)(height / 2), &rx, &ry);
    *x = rx;
    *y = ry;
}

int shot(const char* file) {
    // The status is system's for the whole pipeline, and xwdtopnm's messages are discarded.
    std::string command = std::string("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '") + file + "'";
    return system(command.c_str());
}

}  // namespace probekit

namespace {
struct Armed {
    Widget shell = nullptr;
    Display* display = nullptr;  // the shell's; a new display connection gets a shell of its own
    void (*fn)(void*) = nullptr;
    void* data = nullptr;
};
Armed gArmed;

// fn is cleared before the call, so a callback that arms again keeps its new arming, and a
// property event with nothing armed does nothing.
void onProperty(Widget, XtPointer, XEvent* event, Boolean*) {
    if (event->type != PropertyNotify || !gArmed.fn) return;
    void (*fn)(void*) = gArmed.fn;
    gArmed.fn = nullptr;
    fn(gArmed.data);
}
}  // namespace

void probekit::runAtNextEvents(Pg* pg, void (*fn)(void*), void* data) {
    if (!gArmed.shell || gArmed.display != pg->display) {
        gArmed.display = pg->display;
        // A 1x1 shell that is realized but never mapped; it exists only to own a window whose
        // property changes arrive as events.
        gArmed.shell = XtVaAppCreateShell("trigger", "Trigger", applicationShellWidgetClass, pg->display,
                                          XtNmappedWhenManaged, False, XtNwidth, 1, XtNheight, 1, NULL);
        XtRealizeWidget(gArmed.shell);
        XtAddEventHandler(gArmed.shell, PropertyChangeMask, False, onProperty, nullptr);
    }
    gArmed.fn = fn;
    gArmed.data = data;
    Atom atom = XInternAtom(pg->display, "PROBEKIT_TRIGGER", False);
    unsigned char one = '1';
    // Replacing the property makes the server send PropertyNotify even when the value is the same;
    // XFlush sends the request now, so the event comes at the next dispatch.
    XChangeProperty(pg->display, XtWindow(gArmed.shell), atom, XA_STRING, 8, PropModeReplace, &one, 1);
    XFlush(pg->display);
}

namespace probekit {

BellListener::BellListener(const char* displayName) {
    other = XOpenDisplay(displayName);
    int error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    // On a server without XKB the connection is closed and other stays null, so listening() is
    // false and heard gives 0.
    if (other && !XkbQueryExtension(other, &opcode, &xkbEvent, &error, &major, &minor)) {
        XCloseDisplay(other);
        other = nullptr;
    }
    if (!other) return;
    XkbSelectEvents(other, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(other, False);
}

BellListener::~BellListener() {
    if (other) XCloseDisplay(other);
}

int BellListener::heard(Display* ringer) {
    if (!other) return 0;
    // The ringer's sync puts its bell requests at the server, and the second sync brings the
    // resulting events in; each bell-kind XKB event adds 1.
    if (ringer) XSync(ringer, False);
    XSync(other, False);
    int n = 0;
    while (XPending(other)) {
        XEvent e;
        XNextEvent(other, &e);
        n += e.type == xkbEvent && ((XkbAnyEvent*)&e)->xkb_type == XkbBellNotify;
    }
    return n;
}

}  // namespace probekit
