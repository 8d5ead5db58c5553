// Command launches ("xol-launch"): the element's "cmd" attribute is started as a process of its own
// process group. A command named by a book's style sheet runs only after the reader says yes; one named by
// an annotation only when the annotation is the login user's own. Launched children are reaped without
// waiting for them; one that cannot be started, or that ends with an error status or by a signal, is
// reported with its reason and its own message. The print contexts' commands are reaped the same way.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <X11/Intrinsic.h>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "bkl/bklint.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "gui/dialog.h"
#include "gui/gui.h"

namespace {

// The longest command started.
const int kCommandMax = 1024;
// How often the children still running are looked at, in milliseconds.
const unsigned long kReapInterval = 500;

// A child being watched: a launched program (a failure to start is told at once, a failing end when it is
// reaped), or a child of another part of the toolkit, whose own procedure is told of its end.
struct Launched {
    _OsChild* child;
    _BklContext* context;
    std::string command;
    std::string shown;  // the command as a box shows it (the book may be gone when the child ends)
    void (*ended)(_OsChild* child);
};
std::vector<Launched> gChildren;

// A command that could not be started or that failed: in the message log with the command's bytes as
// given, and in a box with the command as the locale shows it (`shown`).
void _launchFailed(_BklContext* c, const char* command, const char* shown, const char* reason) {
    if (!_BKLisLive(c)) return;
    _BKL_REPORT(c, ERRerrNum(c->err, 4292, command, reason));
    _BKLerrorBox(c, 4292, shown, reason);
}
// The application context whose timer looks at the children, and that timer.
XtAppContext gReapApp = nullptr;
XtIntervalId gReapTimer = 0;

void _reapTick(XtPointer data, XtIntervalId*) {
    XtAppContext app = (XtAppContext)data;
    gReapApp = nullptr;
    gReapTimer = 0;
    if (_BKLreapLaunched() > 0 && app) {
        gReapTimer = XtAppAddTimeOut(app, kReapInterval, _reapTick, app);
        gReapApp = app;
    }
}

void _watchChildren(Pg* pg) {
    if (!pg || !pg->appContext || gChildren.empty() || gReapApp == pg->appContext) return;
    gReapTimer = XtAppAddTimeOut(pg->appContext, kReapInterval, _reapTick, pg->appContext);
    gReapApp = pg->appContext;
}

struct Answer {
    int button = 0;
};

void _answered(_DialogReturnStruct* reply, void* data) {
    Answer* a = (Answer*)data;
    a->button = reply && reply->button ? reply->button : DIALOG_CANCEL;
}

// Asks the reader whether the book may run the command; true for yes. The event loop runs until the
// question is answered (a window-manager close counts as no). The question names the book and the command
// in the locale's encoding (both are the book's text).
bool _confirm(_BklContext* c, _BklBook* book, const char* command) {
    Pg* pg = c ? (Pg*)c->app : nullptr;
    if (!pg) return false;
    const char* format = BKLlookupString(c, 338, 0);
    std::string f = format && *format ? format : "The book %s asks to run the command %s. Run it?";
    std::string alias = _BKLshownText(book, book->alias), shown = _BKLshownText(book, command);
    // Room for the command however much longer the locale's encoding makes it.
    std::vector<char> text(f.size() + alias.size() + shown.size() + 1);
    snprintf(text.data(), text.size(), f.c_str(), alias.c_str(), shown.c_str());
    DialogMessage* dialog =
        new (std::nothrow) DialogMessage(pg, "launchQuestion", nullptr, DIALOG_QUESTION, DIALOG_YES_CANCEL, nullptr);
    if (!dialog) return false;
    Answer answer;
    dialog->setMessage(text.data());
    dialog->popup(-1, -1, _answered, &answer);
    while (!answer.button && dialog->isShown()) XtAppProcessEvent(pg->appContext, XtIMAll);
    delete dialog;
    return answer.button == DIALOG_OK;
}

}  // namespace

void _BKLlaunchForgetApp(void* app) {
    if (!app) return;
    // Children of the contexts of this application outlive them: they are still reaped (by a later
    // context's timer, or at the next launch), but their failures have no context left to be told in.
    for (Launched& l : gChildren)
        if (l.context && l.context->app == app) l.context = nullptr;
    Pg* pg = (Pg*)app;
    if (gReapApp && gReapApp == pg->appContext) {
        if (gReapTimer) XtRemoveTimeOut(gReapTimer);
        gReapTimer = 0;
        gReapApp = nullptr;
    }
}

int _BKLreapLaunched(void) {
    std::vector<Launched> running, ended;
    for (Launched& l : gChildren) {
        if (OSchildEnded(l.child, 0) == 0)
            running.push_back(l);
        else
            ended.push_back(l);
    }
    gChildren.swap(running);
    // Reported after the list is settled: a box lets events through, and a timer may reap again meanwhile.
    for (Launched& l : ended) {
        char reason[512];
        if (l.ended)
            l.ended(l.child);
        else if (OSchildFailed(l.child, reason, sizeof reason))
            _launchFailed(l.context, l.command.c_str(), l.shown.c_str(), reason);
        OSchildFree(l.child);
    }
    return (int)gChildren.size();
}

void _BKLwatchChild(void* app, _OsChild* child, void (*ended)(_OsChild* child)) {
    if (!child) return;
    gChildren.push_back({child, nullptr, std::string(), std::string(), ended});
    _watchChildren((Pg*)app);
}

void* _BKLlaunchConstruct(_BklView* view, void*, void* exref, eid element, const char* arguments) {
    _BklContext* c = view && view->book ? view->book->context : nullptr;
    if (!c) return nullptr;
    _BklExref* x = (_BklExref*)exref;
    char command[kCommandMax + 1];
    if (!UTILgetAttr(arguments, "cmd", command, sizeof command, strXtab_lower) || !command[0]) {
        _BKLerrorBox(c, 4253, "cmd");
        return nullptr;
    }
    int origin = x ? x->origin : BKL_EXREF_UNTRUSTED;
    if (origin == BKL_EXREF_SHEET) {
        if (!_confirm(c, view->book, command)) return nullptr;
        // The question let events through: the view may have gone meanwhile.
        if (view->magic != BKL_MAGIC_LIVE || !_BKLisObjectSane(c, view->book, view)) return nullptr;
    } else if (origin != BKL_EXREF_OWN_ANNOT) {
        _BKLerrorBox(c, 4268, command);
        return nullptr;
    }
    // A style sheet's command is the book's text, which boxes show in the locale's encoding; an annotation's
    // is the reader's own, in that encoding already.
    std::string shown = origin == BKL_EXREF_SHEET ? _BKLshownText(view->book, command) : std::string(command);
    _BKLreapLaunched();
    _OsChild* child = OSchildLaunch(command);
    if (!child) {
        char reason[512];
        snprintf(reason, sizeof reason, "it could not be started: %s", strerror(errno));
        _launchFailed(c, command, shown.c_str(), reason);
        return nullptr;
    }
    gChildren.push_back({child, c, command, shown, nullptr});
    _watchChildren((Pg*)c->app);
    _BKLrecordScriptEvent(view, element, "xol-launch", command);
    // No instance is kept: the element can be launched again.
    return nullptr;
}

void _BKLlaunchRefresh(_BklView*, void*, void*, eid) {}

void _BKLlaunchDestroy(_BklView*, void* data, void*, eid) {
    intptr_t group = (intptr_t)data;
    // Only a child's own group: never 0 (the reader's group), 1, a negative value, or the reader's group.
    if (group <= 1 || group > 0x7fffffff || (pid_t)group == getpgrp() || (pid_t)group == getpid()) return;
    OSkill(-(int)group, SIGINT);
}
