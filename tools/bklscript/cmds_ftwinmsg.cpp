// bklscript commands that use a view's book window as its reader does: the lookup field, the menu
// commands, and what the window shows in return (message boxes, bells).
//   lookup V [TEXT...]        the text entered in the window's lookup field; hits of the view's query, top
//   menu V COMMAND            a command of the window's menus by name ("next", "goback", "clear", ...)
//   top-as NAME V             the view's top element, kept as variable NAME
//   message V                 the newest message box over the view's window or the context's error box
//   bells                     the bells the server rang since the last call (the first call starts listening)
#include <X11/IntrinsicP.h>
#include <Xm/MessageB.h>

#include <set>
#include <string>

#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/views.h"
#include "bklscript.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "probekit.h"
#include "reader/ftwin.h"

namespace {

using namespace bklscript;

_BklViewRec* _windowed(Session& s, const std::string& name) {
    _BklViewRec* v = _BKLviewRec(view(s, name));
    if (!v->window) throw Failure("view " + name + " has no window");
    return v;
}

std::string _top(_BklView* v) { return "top " + std::to_string((long)v->top); }

long _hits(_BklQuery* q) {
    long n = 0;
    if (!q) return 0;
    BKLqueryStartSequence(q);
    while (BKLqueryNextSequence(q, nullptr, nullptr, nullptr, nullptr) == 0) n++;
    return n;
}

std::string cmdLookup(Session& s, const Args& a) {
    _BklViewRec* v = _windowed(s, a[0]);
    std::string text = rest(a, 1);
    _BKLhandleFtwin(v->window, FTWIN_QUERY, (void*)text.c_str(), nullptr, nullptr);
    if (!s.views.count(a[0])) return "view gone";
    probekit::drain(s.pg());
    if (!v->query) return "no query " + _top(v);
    return "hits " + std::to_string(_hits(v->query)) + " " + _top(v);
}

std::string cmdMenu(Session& s, const Args& a) {
    _BklViewRec* v = _windowed(s, a[0]);
    int r = v->window->performMenuAction(a[1].c_str());
    if (!s.views.count(a[0])) return std::to_string(r) + " view gone";
    probekit::drain(s.pg());
    return std::to_string(r) + " " + _top(v);
}

std::string cmdTopAs(Session& s, const Args& a) {
    _BklView* v = view(s, a[1]);
    s.variables[a[0]] = std::to_string((long)v->top);
    return s.variables[a[0]];
}

// The message boxes already reported, so that each is reported once.
std::set<Widget>& _reported() {
    static std::set<Widget> seen;
    return seen;
}

std::string _boxText(Widget box) {
    XmString text = nullptr;
    XtVaGetValues(box, XmNmessageString, &text, NULL);
    char* plain =
        text ? (char*)XmStringUnparse(text, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL) : nullptr;
    std::string out = plain ? plain : "";
    XtFree(plain);
    XmStringFree(text);
    return out;
}

std::string _newestBox(Widget parent) {
    for (Cardinal i = parent->core.num_popups; i > 0; i--) {
        Widget shell = parent->core.popup_list[i - 1];
        if (shell->core.being_destroyed) continue;
        WidgetList kids = nullptr;
        Cardinal count = 0;
        XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
        for (Cardinal k = 0; k < count; k++) {
            Widget box = kids[k];
            if (!XmIsMessageBox(box) || !XtIsManaged(box) || _reported().count(box)) continue;
            _reported().insert(box);
            return _boxText(box);
        }
    }
    return "";
}

std::string cmdMessage(Session& s, const Args& a) {
    _BklViewRec* v = _windowed(s, a[0]);
    probekit::drain(s.pg());
    std::string shown = _newestBox(v->window->widget);
    Dialog* error = (Dialog*)s.context->dialogs[BKL_DIALOG_ERROR];
    if (shown.empty() && error && error->isShown()) {
        shown = _boxText(error->box);
        error->popdown();
    }
    return shown.empty() ? "none" : "\"" + shown + "\"";
}

std::string cmdBells(Session& s, const Args&) {
    static probekit::BellListener* listener = nullptr;
    Display* own = s.pg()->display;
    if (!listener) {
        listener = new probekit::BellListener(DisplayString(own));
        if (!listener->listening()) throw Failure("no bell events on this display");
        return "listening";
    }
    return std::to_string(listener->heard(own));
}

const bool gRegistered = add({
    {"lookup", 1, "V [TEXT...]", cmdLookup},
    {"menu", 2, "V COMMAND", cmdMenu},
    {"top-as", 2, "NAME V", cmdTopAs},
    {"message", 1, "V", cmdMessage},
    {"bells", 0, "", cmdBells},
});

}  // namespace
