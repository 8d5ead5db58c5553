// Probe commands of the controls (registered in gui_probe.cpp):
//
//   controls   a top-level window "controls" holding one of each control in a vertical row-column: labels
//              "label" (widget) and "glabel" (gadget), push buttons "push" (widget) and "gpush" (gadget),
//              toggle "toggle", separator "sep", option menu "combo" (items one, two, three with data 0, 1,
//              2), list "list", text field "field", labelled field "named" and scrolled text "text"; every
//              callback prints "callback NAME FIRST SECOND"; prints "controls ID" once it is shown
//   serve      dispatches events and reads commands from standard input until "quit" or its end:
//                where NAME   "at NAME X Y", the middle of the widget in root coordinates ("at NAME none")
//                item N       posts nothing itself: waits until the option menu's items are shown, then
//                             "item N X Y" (the middle of item N)
//              and prints "served" when it ends
#include <X11/Intrinsic.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

WinBase* gControls;
CtlCombo* gCombo;

// Prints the control's name and what it reported; texts are printed as texts, numbers as numbers.
void _report(Ctl* control, void* data, void* first, void* second) {
    const char* name = control->widget ? XtName(control->widget) : "?";
    const char* how = (const char*)data;
    if (how && !strcmp(how, "text"))
        probekit::say("callback %s %s %ld", name, first ? (const char*)first : "(null)", (long)(intptr_t)second);
    else
        probekit::say("callback %s %ld %ld", name, (long)(intptr_t)first, (long)(intptr_t)second);
}

bool _viewable(Pg* pg, Widget w) {
    if (!w || !XtWindowOfObject(w)) return false;
    XWindowAttributes a;
    XGetWindowAttributes(pg->display, XtWindowOfObject(w), &a);
    return a.map_state == IsViewable;
}

void _controls(Pg* pg, std::vector<Widget>* tops) {
    gControls = new WinBase(pg, "controls", nullptr, "Controls", WIN_TOPLEVEL, nullptr);
    tops->push_back(gControls->shellWidget);
    MgrRowcol* box = new MgrRowcol("box", pg, gControls, 2);

    CtlLabel* label = new CtlLabel("label", pg, box, 1);
    label->setLabel("Label widget");
    label->addCallback(0, _report, nullptr);
    CtlLabel* glabel = new CtlLabel("glabel", pg, box, 0);
    glabel->setLabel("Label gadget");
    glabel->addCallback(0, _report, nullptr);
    CtlPushButton* push = new CtlPushButton("push", pg, box, 1);
    push->setLabel("Push widget");
    push->addCallback(0, _report, nullptr);
    CtlPushButton* gpush = new CtlPushButton("gpush", pg, box, 0);
    gpush->setLabel("Push gadget");
    gpush->addCallback(0, _report, nullptr);
    CtlToggleButton* toggle = new CtlToggleButton("toggle", pg, box);
    toggle->setLabel("Toggle");
    toggle->addCallback(0, _report, nullptr);
    toggle->setState(1);  // silent both ways
    toggle->setState(0);
    new CtlSeparator("sep", pg, box, 0);
    gCombo = new CtlCombo("combo", pg, box);
    gCombo->addItem("one", (void*)0);
    gCombo->addItem("two", (void*)1);
    gCombo->addItem("three", (void*)2);
    gCombo->addCallback(0, _report, (void*)"text");
    CtlList* list = new CtlList("list", pg, box);
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const char* name : {"alpha", "beta", "gamma", "delta"}) ILISTaddL(items, name, nullptr);
    list->setItems(items);
    ILISTdestroy(items);
    list->setVisibleItemCount(3);
    list->addCallback(0, _report, (void*)"text");
    list->addCallback(1, _report, (void*)"text");
    CtlTextField* field = new CtlTextField("field", pg, box);
    field->setText("a text field");
    field->addCallback(0, _report, (void*)"text");
    CtlTextForm* named = new CtlTextForm("named", pg, box);
    named->setLabel("Name:");
    CtlScrolledText* text = new CtlScrolledText("text", pg, box);
    text->setRows(3);
    text->setText("(scrolled text)\nsecond line\nthird line\nfourth line");
    box->map();
    gControls->map();
    while (!_viewable(pg, gControls->shellWidget)) XtAppProcessEvent(pg->appContext, XtIMAll);
    probekit::drain(pg);
    probekit::say("controls 0x%lx", (unsigned long)XtWindow(gControls->shellWidget));
}

void _serve(Pg* pg) {
    int xfd = ConnectionNumber(pg->display);
    std::string pending;
    for (;;) {
        probekit::drain(pg);
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(xfd, &fds);
        FD_SET(0, &fds);
        if (select(xfd + 1, &fds, nullptr, nullptr, nullptr) < 0) continue;
        if (!FD_ISSET(0, &fds)) continue;
        probekit::drain(pg);
        char buf[256];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, (size_t)n);
        size_t end;
        bool quit = false;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            char name[200];
            int index = 0;
            if (line == "quit") {
                quit = true;
            } else if (sscanf(line.c_str(), "where %199s", name) == 1) {
                Widget w = gControls ? XtNameToWidget(gControls->shellWidget, ("*" + std::string(name)).c_str())
                                     : nullptr;
                int x = 0, y = 0;
                if (w) {
                    probekit::rootMiddle(w, &x, &y);
                    probekit::say("at %s %d %d", name, x, y);
                } else {
                    probekit::say("at %s none", name);
                }
            } else if (sscanf(line.c_str(), "item %d", &index) == 1 && gCombo && index >= 0 &&
                       index < gCombo->count) {
                while (!_viewable(pg, gCombo->items[index])) XtAppProcessEvent(pg->appContext, XtIMAll);
                probekit::drain(pg);
                int x = 0, y = 0;
                probekit::rootMiddle(gCombo->items[index], &x, &y);
                probekit::say("item %d %d %d", index, x, y);
            } else {
                probekit::say("unknown %s", line.c_str());
            }
        }
        if (quit) break;
    }
    probekit::say("served");
}

}  // namespace

bool ProbeCtlCommand(Pg* pg, std::vector<Widget>* tops, int argc, char** argv, int* i) {
    (void)argc;
    std::string cmd = argv[*i];
    if (cmd == "controls") {
        _controls(pg, tops);
        return true;
    }
    if (cmd == "serve") {
        _serve(pg);
        return true;
    }
    return false;
}
