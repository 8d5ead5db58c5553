// gui_probe commands of the layout managers:
//
//   managers              a top-level window "Managers" holding one of each manager: a main window (command
//                         area above the work area) with its menu bar and button bar, and in its work form a
//                         frame, a row-column, a radio box, a scrolled window whose canvas draws numbered lines,
//                         and a form dialog beside it; prints "managers ID" (the shell's window)
//   swin-scroll N         N line steps down the scrolled window of "managers"; prints "top VALUE"
//   screenshot FILE       the whole screen as a PNG file (xwd, xwdtopnm, pnmtopng); prints "screenshot STATUS"
#include <X11/Xlib.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/CascadeB.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

// The managers window's scrolled text: numbered lines, one per 14 pixels.
const int kLineHeight = 14;
const int kLines = 200;

struct Lines {
    MgrSwin* swin = nullptr;
    GC gc = nullptr;
    long top = 0;  // first pixel row shown

    void draw(int y, int height) {
        MgrCanvas* c = swin->canvas;
        Display* d = XtDisplay(c->widget);
        Window w = XtWindow(c->widget);
        if (!w) return;
        int first = (int)((top + y) / kLineHeight), last = (int)((top + y + height) / kLineHeight);
        for (int line = first; line <= last && line < kLines; line++) {
            char text[64];
            int n = snprintf(text, sizeof text, "Line %d of the scrolled canvas", line + 1);
            int base = line * kLineHeight - (int)top + kLineHeight - 3;
            XClearArea(d, w, 0, base - kLineHeight + 3, 0, kLineHeight, False);
            XDrawString(d, w, gc, 6, base, text, n);
            if (line % 5 == 0) XFillRectangle(d, w, gc, 230, base - 9, 20, 8);
        }
    }
    static void expose(Mgr*, void* data, _MgrEvent* e) { ((Lines*)data)->draw(e->y, e->height); }
    static void scrolled(Mgr*, void* data, long bar, int action, long value) {
        Lines* self = (Lines*)data;
        if (bar != MGR_BAR_VERTICAL) return;
        short width = 0, height = 0;
        self->swin->getDrawingRect(nullptr, nullptr, nullptr, &width, &height);
        long limit = (long)kLines * kLineHeight - height;
        if (limit < 0) limit = 0;
        long next = self->top;
        switch (action) {
            case MGR_SCROLL_LINE_FORWARD: next += kLineHeight; break;
            case MGR_SCROLL_LINE_BACK: next -= kLineHeight; break;
            case MGR_SCROLL_PAGE_FORWARD: next += height; break;
            case MGR_SCROLL_PAGE_BACK: next -= height; break;
            default: next = value; break;
        }
        if (next < 0) next = 0;
        if (next > limit) next = limit;
        if (next == self->top) return;  // refused: the bar springs back
        self->swin->_setValues(2, next, -1, -1, -1);
        int dy = (int)(self->top - next);
        self->top = next;
        self->swin->scrollView(0, dy, width, height);
        if (dy < 0)
            self->draw(height + dy, -dy);
        else
            self->draw(0, dy);
    }
};

Lines gLines;
WinBase* gManagers;

// A managed widget wrapped and registered as a control would be.
WinObj* leaf(Pg* pg, WinObj* parent, const char* name, WidgetClass widgetClass, const char* label) {
    WinObj* o = new WinObj(pg);
    XmString s = XmStringCreateLocalized((char*)label);
    Widget w = XtVaCreateManagedWidget(name, widgetClass, parent->container, XmNlabelString, s, NULL);
    XmStringFree(s);
    o->widget = w;
    parent->registerChild(o);
    o->setWidget(w);
    return o;
}

void buildManagers(Pg* pg, std::vector<Widget>* tops) {
    WinBase* win = new WinBase(pg, "managers", nullptr, "Managers", WIN_TOPLEVEL, nullptr);
    gManagers = win;
    MgrMainwin* main = new MgrMainwin("main", pg, win, 1);
    MgrForm* work = new MgrForm("work", pg, main);
    work->setDefaultSpacing(6);

    MgrMenubar* menubar = main->getMenubar();
    leaf(pg, menubar, "file", xmCascadeButtonWidgetClass, "File");
    WinObj* help = leaf(pg, menubar, "help", xmCascadeButtonWidgetClass, "Help");
    menubar->registerHelpChild(help);
    MgrButtonbar* buttons = main->getButtonbar();
    leaf(pg, buttons, "back", xmPushButtonWidgetClass, "Back");
    leaf(pg, buttons, "next", xmPushButtonWidgetClass, "Next");

    MgrFrame* frame = new MgrFrame("frame", pg, work);
    frame->map();
    leaf(pg, frame, "framed", xmLabelWidgetClass, "In a frame");
    MgrRowcol* row = new MgrRowcol("rowcol", pg, work, 2);
    row->map();
    row->setPacking(1);
    leaf(pg, row, "one", xmLabelWidgetClass, "Row-column 1");
    leaf(pg, row, "two", xmLabelWidgetClass, "Row-column 2");
    MgrRadiobox* radio = new MgrRadiobox("radiobox", pg, work, 1);
    radio->map();
    leaf(pg, radio, "left", xmToggleButtonWidgetClass, "Left");
    leaf(pg, radio, "right", xmToggleButtonWidgetClass, "Right");
    MgrSwin* swin = new MgrSwin("lines", pg, work, MGR_SWIN_VERTICAL);

    work->attachTopToForm(frame, 6);
    work->attachLeftToForm(frame, 6);
    work->attachTopToSister(row, frame, 6);
    work->attachLeftToForm(row, 6);
    work->attachTopToSister(radio, row, 6);
    work->attachLeftToForm(radio, 6);
    work->attachBottomToForm(radio, 6);
    work->attachTopToForm(swin, 6);
    work->attachLeftToForm(swin, 190);
    work->attachRightToForm(swin, 6);
    work->attachBottomToForm(swin, 6);

    gLines.swin = swin;
    swin->getCanvas(nullptr);
    swin->setDrawingBackground("white");
    XGCValues values;
    values.foreground = BlackPixel(pg->display, pg->screenNumber);
    gLines.gc = XCreateGC(pg->display, pg->rootWindow, GCForeground, &values);
    swin->addCallback(MGR_KIND_EXPOSE, Lines::expose, &gLines);
    swin->addCallback(1, Lines::scrolled, &gLines);
    swin->resize(300, 220);

    swin->map();
    work->map();
    main->map();
    win->map();
    probekit::drain(pg);
    short height = 0;
    swin->getDrawingRect(nullptr, nullptr, nullptr, nullptr, &height);
    swin->_setValues(2, 0, height, kLines * kLineHeight, kLineHeight);

    // A form dialog of its own beside the main window.
    MgrDialog* dialog = new MgrDialog("dialog", pg, nullptr, 0);
    dialog->setTitle("Form dialog");
    WinObj* text = leaf(pg, dialog, "text", xmLabelWidgetClass, "A form dialog");
    dialog->attachTopToForm(text, 10);
    dialog->attachLeftToForm(text, 10);
    dialog->attachRightToForm(text, 10);
    dialog->attachBottomToForm(text, 10);
    dialog->map();
    probekit::drain(pg);
    tops->push_back(win->shellWidget);
    tops->push_back(XtParent(dialog->widget));
}

}  // namespace

// Runs the command at argv[*i] when it is one of these; false otherwise.
bool ProbeMgrCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    std::string cmd = argv[*i];
    if (cmd == "managers") {
        buildManagers(pg, tops);
        probekit::say("managers 0x%lx", (unsigned long)XtWindow(gManagers->shellWidget));
        return true;
    }
    if (cmd == "swin-scroll" && *i + 1 < argc && gLines.swin) {
        int n = atoi(argv[*i + 1]);
        for (int k = 0; k < n; k++) gLines.swin->lineScrollDown();
        probekit::drain(pg);
        probekit::say("top %ld", gLines.swin->getCurrentValue(2));
        *i += 1;
        return true;
    }
    if (cmd == "screenshot" && *i + 1 < argc) {
        probekit::drain(pg);
        probekit::say("screenshot %d", probekit::shot(argv[*i + 1]));
        *i += 1;
        return true;
    }
    return false;
}
