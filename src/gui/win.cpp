// Widget wrappers, message boxes and top-level windows.
#include "gui/win.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/strtab.h"
#include "gui/boxtext.h"
#include "gui/dialog.h"
#include "gui/fontset.h"
#include "gui/gui.h"

namespace {

// The longest text a message box shows, the added full stop included: room for a message naming a path of
// the system's longest and its reason. The box breaks it into lines that fit the screen.
const size_t kBoxTextMax = 8192;

// Live top-level windows, for the busy cursor.
std::vector<WinBase*> gWindows;

// "%s." with the first letter upper-cased, within the box's bound.
std::string _errorText(const char* text) {
    // A null text counts as empty and gives a box of just the full stop. A longer text is cut
    // first, so the result never exceeds kBoxTextMax bytes; "file not found" becomes "File not
    // found.".
    std::string out = text ? text : "";
    if (out.size() > kBoxTextMax - 1) out.resize(kBoxTextMax - 1);
    out += '.';
    out[0] = (char)strXtab_upper[(unsigned char)out[0]];
    return out;
}

// The catalogue text formatted with the arguments when its conversions can be applied, else as it stands;
// at most kBoxTextMax - 2 bytes, leaving room for the full stop.
std::string _formatCatalogue(const char* format, va_list args) {
    // The measuring call consumes its va_list, so it works on a copy and args stays whole for
    // vsnprintf.
    va_list measure;
    va_copy(measure, args);
    int n = ERRvsprintfMeasure(format, measure);
    va_end(measure);
    std::string out;
    // A negative measure shows the format unformatted; only the cut below bounds it then.
    if (n < 0) {
        out = format;
    } else {
        // vsnprintf stops at the buffer's end: a measure of 10000 gives a buffer of 8191 and 8190
        // bytes of text.
        std::vector<char> text(std::min((size_t)n, kBoxTextMax - 2) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        out = text.data();
    }
    if (out.size() > kBoxTextMax - 2) out.resize(kBoxTextMax - 2);
    return out;
}

// A numbered text of a catalogue formatted with its arguments, as a box shows it.
std::string _numberedText(const char* format, va_list args) {
    return _errorText(_formatCatalogue(format ? format : "", args).c_str());
}

// Runs when the box is unmapped, as pressing OK does. Destroying the dialog shell destroys the box
// with it, so each box lasts until it is dismissed.
void _destroyBoxShell(Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); }

}  // namespace

// ---- WinObj

WinObj::WinObj(Pg* p) : pg(p), widget(nullptr), container(nullptr) {}

WinObj::WinObj(Pg* p, Widget w) : pg(p), widget(nullptr), container(nullptr) { setWidget(w); }

WinObj::~WinObj() {
    // Removing the destroy callback keeps a later destruction of the widget from deleting this
    // object again.
    if (widget && selfDestroy_) XtRemoveCallback(widget, XmNdestroyCallback, _selfDestroyCallback, this);
    selfDestroy_ = false;
    widget = container = nullptr;
}

void WinObj::registerChild(WinObj*) {}

void WinObj::getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) {
    if (minWidth) *minWidth = 0;
    if (minHeight) *minHeight = 0;
    if (maxWidth) *maxWidth = 0;
    if (maxHeight) *maxHeight = 0;
}

char WinObj::showActive(char) { return 1; }

// container starts equal to the widget and setParent may point it elsewhere; WinBase makes its
// shell under a parent's container when set. Self-destruction is on by default.
void WinObj::setWidget(Widget w) {
    widget = container = w;
    setSelfDestroy(1);
}

void WinObj::setParent(Widget w) { container = w; }

// The callback is removed and the flag cleared before delete, so the destructor does not remove it
// a second time.
void WinObj::_selfDestroyCallback(Widget w, XtPointer object, XtPointer) {
    WinObj* self = (WinObj*)object;
    XtRemoveCallback(w, XmNdestroyCallback, _selfDestroyCallback, object);
    self->selfDestroy_ = false;
    delete self;
}

// Without a widget the flag cannot change. Removing first keeps the callback registered at most
// once, however often this is called.
void WinObj::setSelfDestroy(char on) {
    if (!widget) return;
    if (selfDestroy_) XtRemoveCallback(widget, XmNdestroyCallback, _selfDestroyCallback, this);
    selfDestroy_ = false;
    if (on) {
        XtAddCallback(widget, XmNdestroyCallback, _selfDestroyCallback, this);
        selfDestroy_ = true;
    }
}

void WinObj::move(int x, int y) {
    if (widget) XtVaSetValues(widget, XmNx, (Position)x, XmNy, (Position)y, NULL);
}

// A width or height below 1 leaves that dimension as it is.
void WinObj::resize(int width, int height) {
    if (!widget) return;
    if (width >= 1) XtVaSetValues(widget, XmNwidth, (Dimension)width, NULL);
    if (height >= 1) XtVaSetValues(widget, XmNheight, (Dimension)height, NULL);
}

// A realized widget's geometry is asked of the server, x and y relative to its parent window. An
// unrealized one reports its resources. With no widget, or a failed request, every output is 0,
// and null pointers are skipped.
void WinObj::getGeometry(int* x, int* y, int* width, int* height) {
    int gx = 0, gy = 0, gw = 0, gh = 0;
    if (widget && XtWindow(widget)) {
        Window root;
        int wx, wy;
        unsigned int ww, wh, border, depth;
        if (XGetGeometry(XtDisplay(widget), XtWindow(widget), &root, &wx, &wy, &ww, &wh, &border, &depth)) {
            gx = wx, gy = wy, gw = (int)ww, gh = (int)wh;
        }
    } else if (widget) {
        Position px = 0, py = 0;
        Dimension pw = 0, ph = 0;
        XtVaGetValues(widget, XmNx, &px, XmNy, &py, XmNwidth, &pw, XmNheight, &ph, NULL);
        gx = px, gy = py, gw = pw, gh = ph;
    }
    if (x) *x = gx;
    if (y) *y = gy;
    if (width) *width = gw;
    if (height) *height = gh;
}

void WinObj::map() {
    if (!widget) return;
    XtManageChild(widget);
    showActive(1);
}

void WinObj::unmap() {
    if (widget) XtUnmanageChild(widget);
}

// False also for a mapped window with an unmapped ancestor, which is not viewable.
bool WinViewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return window != None && XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

// XQueryTree lists the children bottom to top. The list is copied and freed, and parent is
// optional.
bool WinChildren(Display* display, Window window, std::vector<Window>* children, Window* parent) {
    Window root = None, up = None, *list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &up, &list, &count)) return false;
    children->assign(list, list + count);
    if (list) XFree(list);
    if (parent) *parent = up;
    return true;
}

namespace {

// Raises the application's windows on the screen that are transient for a window (its questions and
// dialogs), each followed by its own, in the order they had. A window manager does this for the windows it
// manages; without one nothing else would keep a question above the window it blocks once that window is
// raised. Under a window manager the application's windows are not children of the root (its frames are),
// so nothing is found here.
void _raiseTransients(Display* display, Window root, Window leader) {
    // The root's children come bottom to top, so raising them in that order keeps their relative
    // stacking.
    std::vector<Window> stacked;
    if (!WinChildren(display, root, &stacked)) return;
    for (Window w : stacked) {
        Window asked = None;
        // Only the application's own windows: another client's may go away while they are looked at.
        if (w == leader || !XtWindowToWidget(display, w)) continue;
        if (!XGetTransientForHint(display, w, &asked) || asked != leader) continue;
        if (!WinViewable(display, w)) continue;
        // Each raised window's own transients follow it at once, so they end above it.
        XRaiseWindow(display, w);
        _raiseTransients(display, root, w);
    }
}

}  // namespace

void WinObj::raise() {
    // Without a realized window there is nothing to raise. Only shells have their transients
    // raised after them.
    if (!widget || !XtIsRealized(widget)) return;
    XRaiseWindow(XtDisplay(widget), XtWindow(widget));
    if (XtIsShell(widget)) _raiseTransients(XtDisplay(widget), RootWindowOfScreen(XtScreen(widget)), XtWindow(widget));
}

void WinObj::lower() {
    if (widget && XtIsRealized(widget)) XLowerWindow(XtDisplay(widget), XtWindow(widget));
}

void WinObj::setCursor(const char* name) {
    if (!widget || !XtWindow(widget)) return;
    Display* d = XtDisplay(widget);
    // A null name undefines the cursor, so the window shows its parent's. A name the cache cannot
    // give leaves the cursor as it is. Each change is flushed so it shows before a long operation
    // returns to the event loop.
    if (!name) {
        XUndefineCursor(d, XtWindow(widget));
        XFlush(d);
        return;
    }
    _PgCursor* cursor = nullptr;
    if (!pg || !pg->cacheCursor(name, &cursor)) return;
    XDefineCursor(d, XtWindow(widget), cursor->cursor);
    XFlush(d);
}

// endWait undefines the cursor rather than restoring one set before startWait.
void WinObj::startWait() { setCursor("watch"); }
void WinObj::endWait() { setCursor(nullptr); }

void WinObj::_messageBox(int dialogType, const char* text, bool apart) {
    // The box hangs on the window's own widget unless it is to stand apart or there is none, and
    // then on the application shell. With neither, nothing is shown.
    Widget parent = widget && !apart ? widget : (pg ? pg->shell : nullptr);
    if (!parent) return;
    XmString ok = XmStringCreateLocalized((char*)pg->lookupString(1, 1));
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNokLabelString, ok), n++;
    // While the box is up, the application's other windows take no input.
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_PRIMARY_APPLICATION_MODAL), n++;
    XtSetArg(args[n], XmNdialogType, dialogType), n++;
    // XmCreateMessageDialog also makes the dialog shell that XtParent(box) returns below.
    Widget box = XmCreateMessageDialog(parent, (char*)"dialog", args, n);
    XmStringFree(ok);
    // The default title of the framework's boxes, as every box without one of its own has: a dialog shell
    // without a title would show its widget's name.
    const char* title = pg->lookupString(29, 1);
    XtVaSetValues(XtParent(box), XmNtitle, title, XmNiconName, title, NULL);
    FONTSETlocaleTitle(XtParent(box));
    // A box apart from the window stays with the application shell: the window may be going away.
    if (!apart) DialogKeepAbove(XtParent(box));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    BOXsetMessage(box, text);
    XtAddCallback(box, XmNunmapCallback, _destroyBoxShell, nullptr);
    // The box is shown and this returns at once; the box goes away through the unmap callback.
    XtManageChild(box);
}

void WinObj::showText(const char* text) { _messageBox(XmDIALOG_MESSAGE, text ? text : ""); }

void WinObj::showError(const char* text) { _messageBox(XmDIALOG_ERROR, _errorText(text).c_str()); }

void WinObj::showText(int id, ...) {
    // format starts null in case the lookup gives nothing; _numberedText shows that as empty.
    char* format = nullptr;
    ERRmessage(nullptr, id, &format, nullptr);
    va_list args;
    va_start(args, id);
    std::string out = _numberedText(format, args);
    va_end(args);
    _messageBox(XmDIALOG_MESSAGE, out.c_str());
}

void WinObj::showError(int id, ...) {
    va_list args;
    va_start(args, id);
    _errorBox(id, args, false);
    va_end(args);
}

void WinObj::showErrorApart(int id, ...) {
    va_list args;
    va_start(args, id);
    _errorBox(id, args, true);
    va_end(args);
}

// Both variadic error entry points share this through the va_list, differing only in apart.
void WinObj::_errorBox(int id, va_list args, bool apart) {
    char* format = nullptr;
    ERRlookup(nullptr, id, &format, nullptr);
    _messageBox(XmDIALOG_ERROR, _numberedText(format, args).c_str(), apart);
}

// ---- WinBase

WinBase::WinBase(Pg* p, const char* name, const char*, const char* title, long f, WinObj* parent)
    : WinObj(p),
      closeCallback(nullptr),
      closeData(nullptr),
      deleteAtom(0),
      flags(f),
      hintWidth(-1),
      hintHeight(-1),
      hintMinWidth(-1),
      hintMinHeight(-1),
      hintMaxWidth(-1),
      hintMaxHeight(-1),
      shellWidget(nullptr) {
    // Every window joins the busy-cursor list, with or without shell, and leaves it in the
    // destructor. With WIN_NO_SHELL no shell is made and the shell operations below do nothing.
    gWindows.push_back(this);
    if (flags & WIN_NO_SHELL) return;
    const char* t = title ? title : "";
    bool popup = isPopup();
    Arg args[8];
    int n = 0;
    XtSetArg(args[n], XmNiconName, t), n++;
    XtSetArg(args[n], XmNtitle, t), n++;
    XtSetArg(args[n], XmNtransient, (flags & (WIN_TRANSIENT | WIN_POPUP_GRAB | WIN_POPUP)) ? True : False), n++;
    // Only popups are mapped on being managed; the others are mapped by map after _realize.
    XtSetArg(args[n], XmNmappedWhenManaged, popup ? True : False), n++;
    XtSetArg(args[n], XmNallowShellResize, False), n++;
    XtSetArg(args[n], XmNborderWidth, 2), n++;
    // The toolkit ignores a close request from the window manager; _shellEvent passes it to the
    // close callback instead.
    XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING), n++;
    Widget parentWidget = parent ? (parent->container ? parent->container : parent->widget) : nullptr;
    WidgetClass shellClass = (flags & WIN_TOPLEVEL) ? topLevelShellWidgetClass : vendorShellWidgetClass;
    // A popup is a transient shell under the parent or the application shell. With a parent, any
    // other window gets a popup shell of the chosen class. Otherwise it gets a shell of its own on
    // the display.
    if (popup)
        shellWidget = XtCreatePopupShell(name, transientShellWidgetClass, parentWidget ? parentWidget : pg->shell,
                                         args, n);
    else if (parentWidget)
        shellWidget = XtCreatePopupShell(name, shellClass, parentWidget, args, n);
    else
        shellWidget = XtAppCreateShell(name, pg->appClass, shellClass, pg->display, args, n);
    // setWidget turns self-destruction on, which the next step turns off again.
    WinObj::setWidget(shellWidget);
    FONTSETlocaleTitle(shellWidget);
    // The window object owns its shell; a shell destroyed with its parent's is forgotten, not destroyed twice.
    setSelfDestroy(0);
    XtAddCallback(shellWidget, XmNdestroyCallback, _shellDestroyed, this);
}

void WinBase::_shellDestroyed(Widget, XtPointer window, XtPointer) {
    WinBase* self = (WinBase*)window;
    // Clearing the pointers keeps the destructor from destroying the shell again or removing
    // handlers from it.
    self->shellWidget = nullptr;
    self->widget = self->container = nullptr;
    self->handlersOn_ = false;
}

WinBase::~WinBase() {
    // Handler and destroy callback are removed before the shell is destroyed, as Xt may complete
    // the destruction after this object is gone.
    gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), this), gWindows.end());
    if (shellWidget) {
        if (handlersOn_)
            XtRemoveEventHandler(shellWidget, StructureNotifyMask | FocusChangeMask, True, _shellEvent, this);
        XtRemoveCallback(shellWidget, XmNdestroyCallback, _shellDestroyed, this);
        XtDestroyWidget(shellWidget);
        shellWidget = nullptr;
    }
}

void WinBase::mapNotify() {}
void WinBase::unmapNotify() {}

void WinBase::setHints(int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    // Stored as short, with -1 from the constructor meaning unset. Only _realize applies them, and
    // only to a shell that is not a popup.
    hintWidth = (short)width;
    hintHeight = (short)height;
    hintMinWidth = (short)minWidth;
    hintMinHeight = (short)minHeight;
    hintMaxWidth = (short)maxWidth;
    hintMaxHeight = (short)maxHeight;
}

void WinBase::setSaveUnder(char on) {
    if (shellWidget) XtVaSetValues(shellWidget, XmNsaveUnder, on ? True : False, NULL);
}

void WinBase::setShellResize(char on) {
    if (shellWidget) XtVaSetValues(shellWidget, XmNallowShellResize, on ? True : False, NULL);
}

void WinBase::setWindowTitle(const char* title) {
    if (shellWidget && title) XtVaSetValues(shellWidget, XmNtitle, title, XmNiconName, title, NULL);
}

void WinBase::setIconPixmap(const char* name) {
    _PgPixmap* bitmap = nullptr;
    if (!shellWidget || !name || !pg->cacheBitmap(name, nullptr, &bitmap, 0, 0)) return;
    XtVaSetValues(shellWidget, XmNiconPixmap, bitmap->bitmap, NULL);
}

void WinBase::setCloseInfo(WinCloseProc proc, void* data) {
    closeCallback = proc;
    closeData = data;
}

void WinBase::closeOnFocusLoss(char on) { focusClose_ = on != 0; }

void WinBase::_realize() {
    // Popups are realized by XtPopup instead. The size is set before realizing, so the first
    // window has it, and minimum and maximum follow. A value below 1 is left to the toolkit.
    if (!shellWidget || isPopup() || XtIsRealized(shellWidget)) return;
    if (hintWidth >= 1) XtVaSetValues(shellWidget, XmNwidth, (Dimension)hintWidth, NULL);
    if (hintHeight >= 1) XtVaSetValues(shellWidget, XmNheight, (Dimension)hintHeight, NULL);
    XtRealizeWidget(shellWidget);
    if (hintMinWidth >= 1) XtVaSetValues(shellWidget, XmNminWidth, (int)hintMinWidth, NULL);
    if (hintMinHeight >= 1) XtVaSetValues(shellWidget, XmNminHeight, (int)hintMinHeight, NULL);
    if (hintMaxWidth > 0) XtVaSetValues(shellWidget, XmNmaxWidth, (int)hintMaxWidth, NULL);
    if (hintMaxHeight > 0) XtVaSetValues(shellWidget, XmNmaxHeight, (int)hintMaxHeight, NULL);
    Display* d = XtDisplay(shellWidget);
    // Naming WM_DELETE_WINDOW makes a window manager send a ClientMessage on close. The handler is
    // added as nonmaskable, so it receives that message.
    deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, XtWindow(shellWidget), &deleteAtom, 1);
    XtAddEventHandler(shellWidget, StructureNotifyMask | FocusChangeMask, True, _shellEvent, this);
    handlersOn_ = true;
}

void WinBase::_shellEvent(Widget, XtPointer window, XEvent* event, Boolean*) {
    WinBase* self = (WinBase*)window;
    switch (event->type) {
        case ClientMessage:
            // deleteAtom is 0 until _realize runs. Any ClientMessage whose first datum is that
            // atom counts as a close request.
            if ((Atom)event->xclient.data.l[0] == self->deleteAtom && self->deleteAtom && self->closeCallback)
                self->closeCallback(self->closeData);
            break;
        case FocusOut:
            if (self->focusClose_ && self->closeCallback) self->closeCallback(self->closeData);
            break;
        case MapNotify:
            self->mapNotify();
            break;
        case UnmapNotify:
            self->unmapNotify();
            break;
        default:
            break;
    }
}

void WinBase::map() {
    if (!shellWidget) return;
    // A popup is popped up, with a non-exclusive grab when WIN_POPUP_GRAB is set. Any other shell
    // is realized on first use and mapped directly, as it is not mapped when managed.
    if (isPopup()) {
        XtPopup(shellWidget, (flags & WIN_POPUP_GRAB) ? XtGrabNonexclusive : XtGrabNone);
        return;
    }
    if (!XtIsRealized(shellWidget)) _realize();
    XMapWindow(XtDisplay(shellWidget), XtWindow(shellWidget));
}

void WinBase::unmap() {
    if (!shellWidget) return;
    if (isPopup()) {
        XtPopdown(shellWidget);
        return;
    }
    if (!XtWindow(shellWidget)) return;
    Display* d = XtDisplay(shellWidget);
    // XWithdrawWindow also tells the window manager. The hints read back, or none when reading
    // fails, gain a user-given position of 0, 0 for the next map.
    XWithdrawWindow(d, XtWindow(shellWidget), pg->screenNumber);
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(d, XtWindow(shellWidget), &hints, &supplied)) hints.flags = 0;
    hints.flags |= USPosition;
    hints.x = hints.y = 0;
    XSetWMNormalHints(d, XtWindow(shellWidget), &hints);
}

void WinBase::iconify() {
    if (!shellWidget) return;
    if (isPopup()) {
        XtPopdown(shellWidget);
        return;
    }
    if (XtWindow(shellWidget)) XIconifyWindow(XtDisplay(shellWidget), XtWindow(shellWidget), pg->screenNumber);
}

void WinBase::addGrab() {
    // Adds the shell to Xt's modal cascade, not exclusive and not spring-loaded, so user input to
    // widgets outside the cascade is dropped until removeGrab.
    if (shellWidget) XtAddGrab(shellWidget, False, False);
}

void WinBase::removeGrab() {
    if (shellWidget) XtRemoveGrab(shellWidget);
}

// False for no shell, or for an unrealized one whose XtWindow is None.
static bool _viewable(Widget shell) { return shell && WinViewable(XtDisplay(shell), XtWindow(shell)); }

void WinBase::startWaitAll(Pg* pg) {
    // Only viewable windows of this pg get the busy cursor, while endWaitAll resets every realized
    // one, so a window unmapped meanwhile is reset too.
    for (WinBase* w : gWindows)
        if (w->pg == pg && _viewable(w->shellWidget)) w->startWait();
}

void WinBase::endWaitAll(Pg* pg) {
    for (WinBase* w : gWindows)
        if (w->pg == pg && w->shellWidget && XtWindow(w->shellWidget)) w->endWait();
}
