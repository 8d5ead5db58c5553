/*
 * Reports a reader window's activity as one line per event on standard output and takes commands
 * from standard input. listMenus must run before any menu is posted: it prints each menu bar
 * entry, records which label belongs to each pane in a lazily created shared MenuWatch, and hooks
 * each pane's shell so that onShellMapped later prints the posted pane and its accepted items with
 * root coordinates. serveCommands hands standard input to the Xt loop, and onInput cuts the
 * buffered bytes into lines.
 */
#include "readerkit.h"

#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "gui/gui.h"
#include "probekit.h"

namespace readerkit {

namespace {

struct MenuWatch {
    // Pane widget to the label of its menu bar entry; filled by listMenus and kept across calls,
    // so earlier bars stay reported.
    std::map<Widget, std::string> paneLabels;
    std::function<bool(Widget)> watched;
};

// Created by the first listMenus and never freed; while null, a mapped shell prints nothing.
MenuWatch* gMenus = nullptr;

// Prints the items of the pane a menu shell shows once it is mapped.
void onShellMapped(Widget shell, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify || !gMenus) return;
    // Makes the server handle pending requests so the panes' map state read below is current.
    XSync(XtDisplay(shell), False);
    WidgetList panes = nullptr;
    Cardinal paneCount = 0;
    XtVaGetValues(shell, XmNchildren, &panes, XmNnumChildren, &paneCount, NULL);
    for (Cardinal p = 0; p < paneCount; p++) {
        if (!XtIsManaged(panes[p]) || !gMenus->paneLabels.count(panes[p]) || !XtWindow(panes[p])) continue;
        XWindowAttributes a;
        XGetWindowAttributes(XtDisplay(shell), XtWindow(panes[p]), &a);
        if (a.map_state != IsViewable) continue;  // the shell is shared: only the pane shown counts
        say("posted " + gMenus->paneLabels[panes[p]]);
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(panes[p], XmNchildren, &children, XmNnumChildren, &count, NULL);
        for (Cardinal i = 0; i < count; i++) {
            if (!XtIsManaged(children[i]) || !gMenus->watched(children[i])) continue;
            int x, y;
            probekit::rootMiddle(children[i], &x, &y);
            say("item " + label(children[i]) + " " + std::to_string(x) + " " + std::to_string(y));
        }
    }
}

}  // namespace

void say(const std::string& line) { probekit::say("%s", line.c_str()); }

// A null pointer gives an empty string; other control bytes become three octal digits, so a tab
// (9) is written \011.
std::string escaped(const char* s) {
    std::string out;
    for (; s && *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '\n') out += "\\n";
        else if (c == '\\' || c == '"') out += std::string("\\") + (char)c;
        else if (c < 32 || c == 127) { char b[8]; snprintf(b, sizeof b, "\\%03o", c); out += b; }
        else out += (char)c;
    }
    return out;
}

std::string label(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, NULL);
    // Without a label string the widget name is returned, and its blanks are left as they are.
    if (!s) return XtName(w);
    char* text = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    // Keeps the label one blank-free field of the line: "Open File" becomes "Open_File".
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

void sayMessage(int message, const char* payload) {
    std::string line = "message " + std::to_string(message);
    if (payload) line += " " + escaped(payload);
    say(line);
}

void listMenus(Widget bar, std::function<bool(Widget)> watched) {
    if (!gMenus) gMenus = new MenuWatch;
    gMenus->watched = std::move(watched);
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(bar, XmNchildren, &children, XmNnumChildren, &count, NULL);
    std::set<Widget> shells;
    for (Cardinal i = 0; i < count; i++) {
        Widget pane = nullptr;
        XtVaGetValues(children[i], XmNsubMenuId, &pane, NULL);
        if (!pane) continue;
        int x, y;
        probekit::rootMiddle(children[i], &x, &y);
        say("menu " + label(children[i]) + " " + std::to_string(x) + " " + std::to_string(y));
        gMenus->paneLabels[pane] = label(children[i]);
        // Several panes can share one shell, so each shell met in this call gets its handler once.
        if (shells.insert(XtParent(pane)).second)
            XtAddEventHandler(XtParent(pane), StructureNotifyMask, False, onShellMapped, nullptr);
    }
}

void waitViewable(Pg* pg, Widget w) {
    XtAppContext app = pg->appContext;
    while (!XtIsRealized(w) || !XtWindow(w)) XtAppProcessEvent(app, XtIMAll);
    for (;;) {
        XWindowAttributes a;
        XGetWindowAttributes(pg->display, XtWindow(w), &a);
        if (a.map_state == IsViewable) break;
        XtAppProcessEvent(app, XtIMAll);
    }
    probekit::drain(pg);
}

namespace {

struct Commands {
    Pg* pg;
    std::function<bool(const std::string&, const std::string&)> handle;
    // Bytes after the last newline, kept until the rest of their line arrives.
    std::string pending;
};

void onInput(XtPointer data, int* fd, XtInputId* id) {
    Commands* c = (Commands*)data;
    char buf[4096];
    ssize_t n = read(*fd, buf, sizeof buf);
    // End of input or a read error ends the process.
    if (n <= 0) {
        XtRemoveInput(*id);
        exit(0);
    }
    c->pending.append(buf, (size_t)n);
    size_t end;
    while ((end = c->pending.find('\n')) != std::string::npos) {
        std::string line = c->pending.substr(0, end);
        c->pending.erase(0, end + 1);
        // "screenshot a.png" gives the command "screenshot" and the argument "a.png"; a line
        // without a blank is all command with an empty argument, because substr(0, npos) takes the
        // whole line.
        size_t blank = line.find(' ');
        std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
        std::string cmd = line.substr(0, blank);
        if (cmd == "quit") {
            exit(0);
        } else if (cmd == "screenshot") {
            // Makes the server finish pending drawing before the screen is captured.
            XSync(c->pg->display, False);
            say("screenshot " + std::to_string(probekit::shot(arg.c_str())));
        } else if (!c->handle(cmd, arg)) {
            say("unknown " + cmd);
        }
    }
}

}  // namespace

void serveCommands(Pg* pg, std::function<bool(const std::string&, const std::string&)> handle) {
    Commands* c = new Commands{pg, std::move(handle), {}};
    // Descriptor 0 is standard input; c lives as long as the process.
    XtAppAddInput(pg->appContext, 0, (XtPointer)XtInputReadMask, onInput, c);
    XtAppMainLoop(pg->appContext);
    // Reached only if the main loop returns; it keeps the function from returning.
    exit(0);
}

}  // namespace readerkit
