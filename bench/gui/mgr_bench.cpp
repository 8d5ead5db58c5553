// Scroll steps of a 10,000-line canvas: through the scrolled window (owner notification, confirmed bar value,
// pixel scroll, drawing of the uncovered lines), beside the same work done with plain Motif and Xlib calls on a
// hand-built scrolled window in the same run. Prints microseconds per step and the ratio (ours / plain; 1 means
// no overhead), as min / median / max over the rounds.
//
//   mgr_bench [rounds]       (DISPLAY names the server; the run script starts a private one)
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"
#include "gui/win.h"

namespace {

const int kLines = 10000;
const int kLineHeight = 14;
const int kWidth = 600, kHeight = 400;
const int kSteps = 1000;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Draws the lines that cross rows y .. y + height of a view whose first row is `top`.
void drawLines(Display* d, Window w, GC gc, long top, int y, int height) {
    int first = (int)((top + y) / kLineHeight), last = (int)((top + y + height) / kLineHeight);
    for (int line = first; line <= last && line < kLines; line++) {
        char text[64];
        int n = snprintf(text, sizeof text, "Line %d of ten thousand, drawn when it comes into view", line + 1);
        XDrawString(d, w, gc, 6, line * kLineHeight - (int)top + kLineHeight - 3, text, n);
    }
}

// The owner of the framework's scrolled window: line and page steps, confirmed and scrolled by pixels.
struct Owner {
    MgrSwin* swin;
    GC gc;
    long top = 0;
    static void scrolled(Mgr*, void* data, long bar, int action, long) {
        Owner* self = (Owner*)data;
        if (bar != MGR_BAR_VERTICAL) return;
        long limit = (long)kLines * kLineHeight - kHeight;
        long next = self->top + (action == MGR_SCROLL_LINE_FORWARD ? kLineHeight : kHeight);
        if (next > limit) next = 0;
        self->swin->_setValues(2, next, -1, -1, -1);
        int dy = (int)(self->top - next);
        self->top = next;
        MgrCanvas* c = self->swin->canvas;
        Display* d = XtDisplay(c->widget);
        if (dy < 0 && -dy < kHeight) {
            self->swin->scrollView(0, dy, kWidth, kHeight);
            drawLines(d, XtWindow(c->widget), self->gc, next, kHeight + dy, -dy);
        } else {
            XClearArea(d, XtWindow(c->widget), 0, 0, 0, 0, False);
            drawLines(d, XtWindow(c->widget), self->gc, next, 0, kHeight);
        }
    }
};

// The same steps on a hand-built scrolled window.
struct Plain {
    Widget bar, area;
    GC gc;
    long top = 0;
    void step(int action) {
        Display* d = XtDisplay(area);
        Window w = XtWindow(area);
        long limit = (long)kLines * kLineHeight - kHeight;
        long next = top + (action == MGR_SCROLL_LINE_FORWARD ? kLineHeight : kHeight);
        if (next > limit) next = 0;
        XtVaSetValues(bar, XmNvalue, (int)next, NULL);
        int dy = (int)(top - next);
        top = next;
        if (dy < 0 && -dy < kHeight) {
            XCopyArea(d, w, w, gc, 0, -dy, kWidth, (unsigned)(kHeight + dy), 0, 0);
            XClearArea(d, w, 0, kHeight + dy, 0, 0, False);
            drawLines(d, w, gc, next, kHeight + dy, -dy);
        } else {
            XClearArea(d, w, 0, 0, 0, 0, False);
            drawLines(d, w, gc, next, 0, kHeight);
        }
    }
};

void drain(Pg& pg) {
    XSync(pg.display, False);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
}

struct Series {
    const char* what;
    std::vector<double> ours, plain;
    void print() {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size(); i++) r.push_back(plain[i] > 0 ? ours[i] / plain[i] : 0);
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::sort(r.begin(), r.end());
        printf("%-40s ours %8.1f us/step  plain Motif+Xlib %8.1f us/step  ratio min %.2f median %.2f max %.2f\n",
               what, median(ours), median(plain), r.front(), median(r), r.back());
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    OSinit(0);
    ERRrouteErrors(nullptr, nullptr);
    Pg pg("mvt", "Mvt", nullptr, nullptr, nullptr, 0);
    Display* d = pg.display;
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    XGCValues values;
    values.foreground = BlackPixel(d, pg.screenNumber);
    values.font = font ? font->fid : 0;
    GC gc = XCreateGC(d, pg.rootWindow, GCForeground | (font ? GCFont : 0), &values);

    // Ours: a window with a scrolled window and its canvas.
    WinBase* win = new WinBase(&pg, "ours", nullptr, "Scroll bench", WIN_TOPLEVEL, nullptr);
    MgrSwin* swin = new MgrSwin("doc", &pg, win, MGR_SWIN_VERTICAL);
    MgrCanvas* canvas = swin->getCanvas(nullptr);
    canvas->resize(kWidth, kHeight);
    swin->setDrawingBackground("white");
    Owner owner{swin, gc};
    swin->addCallback(1, Owner::scrolled, &owner);
    swin->map();
    win->map();
    drain(pg);
    swin->_setValues(2, 0, kHeight, (long)kLines * kLineHeight, kLineHeight);

    // Plain: the same widgets made by hand.
    // Beside ours, so that neither window covers the other.
    Widget shell = XtVaAppCreateShell("plain", "Bench", topLevelShellWidgetClass, d, XmNx, 700, XmNy, 0, NULL);
    Widget sw = XtVaCreateManagedWidget("sw", xmScrolledWindowWidgetClass, shell, XmNscrollingPolicy,
                                        XmAPPLICATION_DEFINED, XmNscrollBarDisplayPolicy, XmSTATIC, NULL);
    Plain plain;
    plain.gc = gc;
    plain.bar = XtVaCreateManagedWidget("bar", xmScrollBarWidgetClass, sw, XmNmaximum, kLines * kLineHeight,
                                        XmNsliderSize, kHeight, XmNorientation, XmVERTICAL, NULL);
    plain.area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, sw, XmNwidth, kWidth, XmNheight, kHeight,
                                         XmNbackground, WhitePixel(d, pg.screenNumber), NULL);
    XmScrolledWindowSetAreas(sw, nullptr, plain.bar, plain.area);
    XtRealizeWidget(shell);
    XtMapWidget(shell);
    drain(pg);
    Dimension ow = 0, oh = 0, pw = 0, ph = 0;
    XtVaGetValues(canvas->widget, XmNwidth, &ow, XmNheight, &oh, NULL);
    XtVaGetValues(plain.area, XmNwidth, &pw, XmNheight, &ph, NULL);
    printf("canvases: ours %ux%u, plain %ux%u\n", ow, oh, pw, ph);

    Series lines{"line steps, 10,000-line canvas 600x400"};
    Series pages{"page steps, 10,000-line canvas 600x400"};
    for (int round = 0; round < rounds; round++) {
        for (Series* s : {&lines, &pages}) {
            int action = s == &lines ? MGR_SCROLL_LINE_FORWARD : MGR_SCROLL_PAGE_FORWARD;
            double t = now();
            for (int k = 0; k < kSteps; k++) {
                if (action == MGR_SCROLL_LINE_FORWARD)
                    swin->lineScrollDown();
                else
                    swin->scrollDown();
                XSync(d, False);
            }
            s->ours.push_back((now() - t) * 1e6 / kSteps);
            drain(pg);
            t = now();
            for (int k = 0; k < kSteps; k++) {
                plain.step(action);
                XSync(d, False);
            }
            s->plain.push_back((now() - t) * 1e6 / kSteps);
            drain(pg);
        }
    }
    lines.print();
    pages.print();
    fflush(stdout);
    return 0;
}
