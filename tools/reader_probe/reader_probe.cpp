// reader_probe: opens one reader window on $DISPLAY, acting as its owner, and prints one line per event on
// standard output (flushed at once), so that tests and people can drive the window with xdotool.
//
//   reader_probe edit [readonly] [load FILE]
//
// Lines printed:
//   textarea X Y                   the root coordinates of the text's middle
//   window ID                      the shell's X window, once the window is shown
//   menu LABEL X Y                 the root coordinates of each menu bar entry's middle (blanks as '_')
//   posted LABEL                   a menu pane was posted; followed by "item LABEL X Y" for each of its items
//   message N [PAYLOAD]            a message the window sent its owner
//   text "TEXT"                    the answer to "text" (C escapes)
//   screenshot STATUS              the answer to "screenshot FILE"
// Commands read from standard input, one a line: text, editable 0|1, clear, save FILE, screenshot FILE, quit.
#include <X11/Intrinsic.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "probekit.h"
#include "reader/edit.h"

namespace {

Pg* gPg = nullptr;
Edit* gEdit = nullptr;

void say(const std::string& line) { probekit::say("%s", line.c_str()); }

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

// A button's label text.
std::string label(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, NULL);
    if (!s) return XtName(w);
    char* text = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    std::string out = text ? text : "";
    XtFree(text);
    XmStringFree(s);
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

void onMessage(Edit*, EditMessage message, void* payload) {
    std::string line = "message " + std::to_string((int)message);
    if (payload) line += " " + escaped((const char*)payload);
    say(line);
}

std::map<Widget, std::string> gPaneLabels;

// Prints the items of the pane a menu shell shows once it is mapped.
void onShellMapped(Widget shell, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    XSync(XtDisplay(shell), False);
    WidgetList panes = nullptr;
    Cardinal paneCount = 0;
    XtVaGetValues(shell, XmNchildren, &panes, XmNnumChildren, &paneCount, NULL);
    for (Cardinal p = 0; p < paneCount; p++) {
        if (!XtIsManaged(panes[p]) || !gPaneLabels.count(panes[p]) || !XtWindow(panes[p])) continue;
        XWindowAttributes a;
        XGetWindowAttributes(XtDisplay(shell), XtWindow(panes[p]), &a);
        if (a.map_state != IsViewable) continue;  // the shell is shared: only the pane shown counts
        say("posted " + gPaneLabels[panes[p]]);
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(panes[p], XmNchildren, &children, XmNnumChildren, &count, NULL);
        for (Cardinal i = 0; i < count; i++) {
            if (!XtIsManaged(children[i]) || !gEdit->watched.count(children[i])) continue;
            int x, y;
            probekit::rootMiddle(children[i], &x, &y);
            say("item " + label(children[i]) + " " + std::to_string(x) + " " + std::to_string(y));
        }
    }
}

void listMenus() {
    Widget bar = gEdit->mainWin->getMenubar()->widget;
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
        gPaneLabels[pane] = label(children[i]);
        if (shells.insert(XtParent(pane)).second)
            XtAddEventHandler(XtParent(pane), StructureNotifyMask, False, onShellMapped, nullptr);
    }
}

void onInput(XtPointer, int* fd, XtInputId* id) {
    static std::string pending;
    char buf[4096];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n <= 0) {
        XtRemoveInput(*id);
        exit(0);
    }
    pending.append(buf, (size_t)n);
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        std::string cmd = line.substr(0, line.find(' '));
        if (cmd == "quit") {
            exit(0);
        } else if (cmd == "text") {
            char* text = gEdit->getText();
            say("text \"" + escaped(text) + "\"");
            free(text);
        } else if (cmd == "editable") {
            gEdit->setEditable(atoi(arg.c_str()) ? 1 : 0);
            say("editable " + arg);
        } else if (cmd == "clear") {
            gEdit->clearText();
            say("clear");
        } else if (cmd == "save") {
            say("save " + std::to_string(gEdit->save((char*)arg.c_str())));
        } else if (cmd == "screenshot") {
            XSync(gPg->display, False);
            say("screenshot " + std::to_string(probekit::shot(arg.c_str())));
        } else {
            say("unknown " + cmd);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "edit") != 0) {
        fprintf(stderr, "usage: reader_probe edit [readonly] [load FILE]\n");
        return 2;
    }
    probekit::startUp(TAVORIN_DATA_DIR, nullptr);
    Pg pg("mvt", "Mvt", TAVORIN_DATA_DIR, nullptr, nullptr, 0);
    gPg = &pg;
    gEdit = new Edit(&pg, nullptr, (char*)"edit", (char*)"Text window", onMessage);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "readonly") == 0) {
            gEdit->setEditable(0);
        } else if (strcmp(argv[i], "load") == 0 && i + 1 < argc) {
            say(std::string("load ") + std::to_string(gEdit->load(argv[++i])));
        }
    }
    gEdit->WinBase::map();
    XtAppContext app = pg.appContext;
    // Shown: the window's id and where its menus are.
    while (!XtWindow(gEdit->textCtl->text) || !XtIsRealized(gEdit->shellWidget)) XtAppProcessEvent(app, XtIMAll);
    for (;;) {
        XWindowAttributes a;
        XGetWindowAttributes(pg.display, XtWindow(gEdit->textCtl->text), &a);
        if (a.map_state == IsViewable) break;
        XtAppProcessEvent(app, XtIMAll);
    }
    probekit::drain(&pg);
    XmProcessTraversal(gEdit->textCtl->text, XmTRAVERSE_CURRENT);
    listMenus();
    int tx, ty;
    probekit::rootMiddle(gEdit->textCtl->text, &tx, &ty);
    say("textarea " + std::to_string(tx) + " " + std::to_string(ty));
    say("window " + std::to_string((unsigned long)XtWindow(gEdit->shellWidget)));
    XtAppAddInput(app, 0, (XtPointer)XtInputReadMask, onInput, nullptr);
    XtAppMainLoop(app);
    return 0;
}
