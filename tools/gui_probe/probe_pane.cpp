// gui_probe commands of the paned window and the selection box:
//
//   pane ORIENT W H         a top-level window "Probe pane" of W x H holding a pane (1 horizontal, 2 vertical;
//                           margins 3) with two frames "first" and "second"; prints "pane ID RX RY", the
//                           pane's window and the root coordinates of its origin
//   pane-limits N MIN MAX   minimum and maximum of child N (0 or 1)
//   pane-sizes              prints "sizes P0 S0 P1 S1": position and size of both children along the pane
//   pane-drag-wait          dispatch until a button press on the pane has been handled (a sash drag runs
//                           inside it), then prints "dragged P0 S0 P1 S1"
//   pane-orient ORIENT      switch the pane's orientation; prints the sizes as pane-sizes does
//   selbox                  a top-level window "Probe selection" holding a selection box with the items
//                           "alpha", "beta", "gamma" and its text entry shown; prints "selbox ID"
//   selbox-wait             dispatch until the box's OK or Cancel button is pressed; each notification
//                           prints "button VALUE TEXT" or "browse POSITION TEXT"
#include <X11/IntrinsicP.h>
#include <Xm/Xm.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "gui/mgrselbox.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

MgrPane* gPane;
MgrFrame* gFrames[2];
MgrSelection* gSelection;
bool gPressed;
bool gAnswered;

void printSizes(const char* word) {
    int values[4] = {0, 0, 0, 0};
    for (int k = 0; k < 2; k++) {
        Position x = 0, y = 0;
        Dimension w = 0, h = 0;
        XtVaGetValues(gFrames[k]->widget, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, NULL);
        bool vertical = gPane->orientation == MGRPANE_VERTICAL;
        values[2 * k] = vertical ? y : x;
        values[2 * k + 1] = vertical ? h : w;
    }
    probekit::say("%s %d %d %d %d", word, values[0], values[1], values[2], values[3]);
}

// Runs after the pane's own handler, which holds the whole drag.
void onPress(Widget, XtPointer, XEvent*, Boolean*) { gPressed = true; }

void onSelection(Mgr*, void* kind, char* text, int value) {
    if (kind == nullptr) {
        probekit::say("button %d %s", value, text);
        gAnswered = true;
    } else {
        probekit::say("browse %d %s", value, text);
    }
}

WinBase* window(Pg* pg, const char* title, int width, int height, std::vector<Widget>* tops) {
    WinBase* win = new WinBase(pg, "probe", nullptr, title, WIN_TOPLEVEL, nullptr);
    win->setHints(width, height, -1, -1, -1, -1);
    tops->push_back(win->shellWidget);
    return win;
}

}  // namespace

bool ProbePaneCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    std::string cmd = argv[*i];
    auto need = [&](int n) { return *i + n < argc; };
    if (cmd == "pane" && need(3)) {
        int width = atoi(argv[*i + 2]), height = atoi(argv[*i + 3]);
        WinBase* win = window(pg, "Probe pane", width, height, tops);
        gPane = new MgrPane("pane", pg, win, atoi(argv[*i + 1]));
        XtVaSetValues(gPane->widget, XmNmarginWidth, (Dimension)3, XmNmarginHeight, (Dimension)3, NULL);
        const char* names[2] = {"first", "second"};
        for (int k = 0; k < 2; k++) {
            gFrames[k] = new MgrFrame(names[k], pg, gPane);
            XtVaSetValues(gFrames[k]->widget, XmNwidth, (Dimension)(width / 2), XmNheight, (Dimension)(height / 2),
                          XmNshadowThickness, (Dimension)4, XmNshadowType, XmSHADOW_OUT, NULL);
            gFrames[k]->map();
        }
        XtAddEventHandler(gPane->widget, ButtonPressMask, False, onPress, nullptr);
        gPane->map();
        win->map();
        while (!XtWindow(gPane->widget)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        Position rx = 0, ry = 0;
        XtTranslateCoords(gPane->widget, 0, 0, &rx, &ry);
        probekit::say("pane 0x%lx %d %d", (unsigned long)XtWindow(gPane->widget), rx, ry);
        *i += 3;
    } else if (cmd == "pane-limits" && need(3) && gPane) {
        int k = atoi(argv[*i + 1]) ? 1 : 0;
        gPane->setChildMin(gFrames[k], atoi(argv[*i + 2]));
        gPane->setChildMax(gFrames[k], atoi(argv[*i + 3]));
        probekit::say("limits %d", k);
        *i += 3;
    } else if (cmd == "pane-sizes" && gPane) {
        probekit::drain(pg);
        printSizes("sizes");
    } else if (cmd == "pane-drag-wait" && gPane) {
        gPressed = false;
        while (!gPressed) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        printSizes("dragged");
    } else if (cmd == "pane-orient" && need(1) && gPane) {
        gPane->resetOrientation(atoi(argv[*i + 1]));
        probekit::drain(pg);
        printSizes("sizes");
        *i += 1;
    } else if (cmd == "selbox") {
        WinBase* win = window(pg, "Probe selection", 260, 320, tops);
        gSelection = new MgrSelection("selection", pg, win);
        _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
        ILISTaddL(list, "alpha", nullptr);
        ILISTaddL(list, "beta", nullptr);
        ILISTaddL(list, "gamma", nullptr);
        gSelection->setList(list);
        ILISTdestroy(list);
        gSelection->setListLabel("Names");
        gSelection->setEntryLabel("Name");
        gSelection->manageText();
        gSelection->addCallback(MGRSEL_BUTTONS, onSelection, nullptr);
        gSelection->addCallback(MGRSEL_BROWSE, onSelection, (void*)1);
        gSelection->map();
        win->map();
        while (!XtWindow(gSelection->widget)) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        probekit::say("selbox 0x%lx", (unsigned long)XtWindow(win->shellWidget));
    } else if (cmd == "selbox-wait" && gSelection) {
        gAnswered = false;
        while (!gAnswered) XtAppProcessEvent(pg->appContext, XtIMAll);
    } else {
        return false;
    }
    return true;
}
