// gui_probe commands of the lookup panel; every message the panel sends its owner is printed as
// "message KIND TEXT" (KIND query, function, help or command; function prints the index):
//
//   lwin DEFS DIR         a top-level window "Probe lookup" holding a lookup panel whose functions come from
//                         the definitions file DEFS and whose private and public lists lie under DIR ("-" for
//                         no definitions); prints "lwin ID FX FY", its window and the root coordinates of the
//                         middle of its first field
//   lwin-list             maps the query-list dialog; prints "list ID X Y" (the list's window and the root
//                         coordinates of the middle of its first line)
//   lwin-wait N           dispatch until N messages have come since the panel was made
//   lwin-items            prints "item TEXT" for each query-list item, then "items N"
//   lwin-fields           prints "function NAME" and "field TEXT" for each field
//   lwin-file OP          the list file dialog for OP (open, save, save-as, remove); prints "file ID EX EY
//                         OX OY", the root coordinates of the middles of its text entry and OK button
//   lwin-file-wait        dispatch until the file dialog is closed; prints "closed" and the current file name
#include <X11/IntrinsicP.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgrselbox.h"
#include "gui/win.h"
#include "reader/lwin.h"
#include "probekit.h"

namespace {

Lwin* gLwin;
int gMessageCount;

char owner(Lwin*, LwinMessage message, void* first, void*) {
    gMessageCount++;
    switch (message) {
        case LWIN_QUERY: probekit::say("message query %s", (const char*)first); return 1;
        case LWIN_FUNCTION: probekit::say("message function %ld", (long)(intptr_t)first); break;
        case LWIN_HELP: probekit::say("message help %s", (const char*)first); break;
        case LWIN_NAMED_COMMAND: probekit::say("message command %s", (const char*)first); break;
    }
    return 0;
}

}  // namespace

bool ProbeLwinCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    std::string cmd = argv[*i];
    auto need = [&](int n) { return *i + n < argc; };
    if (cmd == "lwin" && need(2)) {
        WinBase* win = new WinBase(pg, "lwinprobe", nullptr, "Probe lookup", WIN_TOPLEVEL, nullptr);
        win->setHints(460, 160, -1, -1, -1, -1);
        char* defs = strcmp(argv[*i + 1], "-") ? argv[*i + 1] : nullptr;
        gLwin = new Lwin(pg, win, nullptr, (char*)"lwin", owner, defs, argv[*i + 2], argv[*i + 2]);
        gLwin->map();
        win->map();
        Widget field = gLwin->form->field(0)->field;
        while (!XtWindow(field)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        tops->push_back(win->shellWidget);
        int x, y;
        probekit::rootMiddle(field, &x, &y);
        probekit::say("lwin 0x%lx %d %d", (unsigned long)XtWindow(gLwin->MgrForm::widget), x, y);
        *i += 2;
    } else if (cmd == "lwin-list" && gLwin) {
        gLwin->showQueryList();
        Widget list = gLwin->list->widget;
        while (!XtWindow(list)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        // The first line lies a margin and half a line below the list's top.
        Dimension width = 0;
        Position rx = 0, ry = 0;
        XtVaGetValues(list, XtNwidth, &width, NULL);
        XtTranslateCoords(list, (Position)(width / 2), 10, &rx, &ry);
        probekit::say("list 0x%lx %d %d", (unsigned long)XtWindow(list), rx, ry);
    } else if (cmd == "lwin-wait" && need(1) && gLwin) {
        int n = atoi(argv[*i + 1]);
        XSync(pg->display, False);
        while (gMessageCount < n) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        *i += 1;
    } else if (cmd == "lwin-items" && gLwin) {
        std::vector<std::string> items = gLwin->listItems();
        for (const std::string& item : items) probekit::say("item %s", item.c_str());
        probekit::say("items %d", (int)items.size());
    } else if (cmd == "lwin-file" && need(1) && gLwin) {
        std::string op = argv[*i + 1];
        if (op == "open") gLwin->open();
        else if (op == "save") gLwin->save();
        else if (op == "save-as") gLwin->saveAs();
        else gLwin->remove();
        Widget box = gLwin->selection->widget;
        while (!XtWindow(box)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        int ex, ey, ox, oy;
        probekit::rootMiddle(XmSelectionBoxGetChild(box, XmDIALOG_TEXT), &ex, &ey);
        probekit::rootMiddle(XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON), &ox, &oy);
        probekit::say("file 0x%lx %d %d %d %d", (unsigned long)XtWindow(box), ex, ey, ox, oy);
        *i += 1;
    } else if (cmd == "lwin-file-wait" && gLwin) {
        Widget box = gLwin->selection->widget;
        XSync(pg->display, False);
        for (;;) {
            XWindowAttributes a;
            if (!XtWindow(box) || !XGetWindowAttributes(pg->display, XtWindow(box), &a) ||
                a.map_state != IsViewable)
                break;
            XtAppProcessEvent(pg->appContext, XtIMAll);
        }
        probekit::drain(pg);
        probekit::say("closed %s", gLwin->fileName);
    } else if (cmd == "lwin-fields" && gLwin) {
        probekit::say("function %s", gLwin->form->getCurrentFunction() ? gLwin->form->getCurrentFunction() : "");
        for (const std::string& text : gLwin->form->fieldTexts()) probekit::say("field %s", text.c_str());
    } else {
        return false;
    }
    return true;
}
