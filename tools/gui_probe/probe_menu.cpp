// gui_probe commands of the menus and the menu builder:
//
//   menus SCRIPT          a top-level window whose main window has a menu bar and a button bar built from the
//                         menu script file with the command table open 0, close 1, print 2, ruler 3; prints
//                         "menus ID" with the shell's window, then "at KEY X Y" (root coordinates of the middle)
//                         for every named menu and item; each choice prints "hook CODE STATE" from the builder's
//                         hook and "command CODE STATE" (table commands) or "named COMMAND STATE" (others)
//   menu-at KEY           dispatches until the pane holding the widget KEY ("item.close") is shown, then prints
//                         "at KEY X Y"
//   menu-wait N           dispatches until N choices were made in all; prints "chosen N"
#include <Xm/RowColumn.h>
#include <stdarg.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/strpool.h"
#include "gui/gui.h"
#include "gui/menubuild.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

int gChosen;

class ProbeBuilder : public MenuBuilder {
  public:
    explicit ProbeBuilder(Pg* pg) : MenuBuilder(pg, 4) {}
    void activate(int code, int state) override { probekit::say("hook %d %d", code, state); }
    void activate(const char* command, int state) override { probekit::say("hook %s %d", command, state); }
};

ProbeBuilder* gBuilder;

void _onCommand(MenuBuilder*, void*, int code, int state) {
    probekit::say("command %d %d", code, state);
    gChosen++;
}

void _onNamed(MenuBuilder*, void*, char* command, int state) {
    probekit::say("named %s %d", command, state);
    gChosen++;
}

bool _viewable(Widget w) {
    if (!w || !XtWindow(w)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(XtDisplay(w), XtWindow(w), &attributes);
    return attributes.map_state == IsViewable;
}

void _sayAt(const char* key, Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
    Position x = 0, y = 0;
    XtTranslateCoords(w, (Position)(width / 2), (Position)(height / 2), &x, &y);
    probekit::say("at %s %d %d", key, x, y);
}

// The widget of a key such as "item.close".
Widget _find(const char* key) {
    const char* dot = key ? strchr(key, '.') : nullptr;
    if (!gBuilder || !dot) return nullptr;
    std::string prefix(key, (size_t)(dot - key));
    return gBuilder->_lookup(prefix.c_str(), dot + 1);
}

}  // namespace

bool probeMenuCommand(Pg* pg, int argc, char** argv, int* index, std::vector<Widget>* tops) {
    int i = *index;
    std::string cmd = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    if (cmd == "menus" && need(1)) {
        WinBase* win = new WinBase(pg, "menus", nullptr, "Menus", WIN_TOPLEVEL, nullptr);
        // The button bar below the work area, so that an open pulldown never hides it.
        MgrMainwin* main = new MgrMainwin("main", pg, win, 2);
        MgrForm* work = new MgrForm("work", pg, main);
        XtVaSetValues(work->widget, XmNwidth, 420, XmNheight, 220, NULL);
        work->map();
        static const _MenuFunctionSpec table[] = {{"open", 0}, {"close", 1}, {"print", 2}, {"ruler", 3}, {nullptr, 0}};
        gBuilder = new ProbeBuilder(pg);
        gBuilder->startGen(table, nullptr, _onCommand, _onNamed, main->getMenubar(), main->getButtonbar());
        int built = gBuilder->loadFile(argv[i + 1]);
        main->map();
        win->map();
        while (!_viewable(win->shellWidget)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        tops->push_back(win->shellWidget);
        probekit::say("menus 0x%lx %s", (unsigned long)XtWindow(win->shellWidget), built ? "built" : "failed");
        if (_MenuGen* gen = gBuilder->gen) {
            char* key = nullptr;
            void* w = nullptr;
            STRPOOLstartSeq(gen->widgets);
            while (STRPOOLnextSeq(gen->widgets, &key, &w))
                if (w && XtIsManaged((Widget)w) && strncmp(key, "body.", 5) != 0) _sayAt(key, (Widget)w);
        }
        *index = i + 1;
        return true;
    }
    if (cmd == "menu-at" && need(1)) {
        Widget w = _find(argv[i + 1]);
        if (w) {
            Widget shell = XtParent(w);
            while (shell && !XtIsShell(shell)) shell = XtParent(shell);
            while (!_viewable(shell)) XtAppProcessEvent(pg->appContext, XtIMAll);
            probekit::drain(pg);
            _sayAt(argv[i + 1], w);
        } else {
            probekit::say("at %s none", argv[i + 1]);
        }
        *index = i + 1;
        return true;
    }
    if (cmd == "menu-wait" && need(1)) {
        int n = atoi(argv[i + 1]);
        while (gChosen < n) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::say("chosen %d", gChosen);
        *index = i + 1;
        return true;
    }
    return false;
}
