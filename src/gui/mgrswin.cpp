// The scrolled window: scroll notifications to the owner, confirmed bar positions, pixel scrolling of the
// canvas and the canvas it owns.
#include "gui/mgrswin.h"

#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "gui/gui.h"

// This constructor is the common base: no widget, no bars, no canvas, both scroll callback slots
// empty and both accepted positions 0. ownBars stays true unless the automatic policy is chosen.
MgrSwin::MgrSwin(Pg* p) : Mgr(p), horizontalBar(nullptr), verticalBar(nullptr), canvas(nullptr), ownBars(true) {
    memset(scrollCallbacks, 0, sizeof scrollCallbacks);
    lastAccepted[0] = lastAccepted[1] = 0;
}

MgrSwin::MgrSwin(const char* name, Pg* p, WinObj* parent, unsigned long flags) : MgrSwin(p) {
    Widget motifParent = _parentContainer(parent);
    if (!motifParent) return;
    std::string base = name ? name : "";
    // getCanvas rebuilds the base from the text before the first underscore. For example, "map"
    // gives "map_scrollwin" and a canvas "map_draw", but "a_b" gives "a_b_scrollwin" and a canvas
    // "a_draw".
    std::string windowName = base + "_scrollwin";
    Arg args[6];
    Cardinal n = 0;
    Widget w;
    // With the automatic policy Motif scrolls the work area itself and the pane uses Motif's own
    // bars. ownBars becomes false, so the canvas gets no wheel handler.
    if (flags & MGR_SWIN_AUTOMATIC) {
        ownBars = false;
        XtSetArg(args[n], XmNvisualPolicy, XmVARIABLE), n++;
        XtSetArg(args[n], XmNscrollingPolicy, XmAUTOMATIC), n++;
        XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmAS_NEEDED), n++;
        XtSetArg(args[n], XmNscrollBarPlacement, XmBOTTOM_RIGHT), n++;
        XtSetArg(args[n], XmNtopOffset, 0), n++;
        XtSetArg(args[n], XmNbottomOffset, 0), n++;
        w = XmCreateScrolledWindow(motifParent, (String)windowName.c_str(), args, n);
        XtVaGetValues(w, XmNhorizontalScrollBar, &horizontalBar, XmNverticalScrollBar, &verticalBar, NULL);
        if (!(flags & MGR_SWIN_DRAG)) {
            // Motif then scrolls the work area only when a drag ends.
            if (horizontalBar) XtRemoveAllCallbacks(horizontalBar, XmNdragCallback);
            if (verticalBar) XtRemoveAllCallbacks(verticalBar, XmNdragCallback);
        }
    } else {
        // With the application-defined policy the window creates its own bars. They start with
        // range 0 to 100 and slider 1 until the owner sets real values through _setValues.
        XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC), n++;
        XtSetArg(args[n], XmNvisualPolicy, XmVARIABLE), n++;
        XtSetArg(args[n], XmNscrollingPolicy, XmAPPLICATION_DEFINED), n++;
        w = XmCreateScrolledWindow(motifParent, (String)windowName.c_str(), args, n);
        std::string barName = base + "_scrollbar";
        // The vertical bar is created first, then the horizontal one, each only if its flag is
        // set. Both bars share the name base + "_scrollbar".
        for (int vertical = 1; vertical >= 0; vertical--) {
            if (!(flags & (vertical ? MGR_SWIN_VERTICAL : MGR_SWIN_HORIZONTAL))) continue;
            Arg barArgs[8];
            Cardinal k = 0;
            XtSetArg(barArgs[k], XmNminimum, 0), k++;
            XtSetArg(barArgs[k], XmNmaximum, 100), k++;
            XtSetArg(barArgs[k], XmNvalue, 0), k++;
            XtSetArg(barArgs[k], XmNsliderSize, 1), k++;
            XtSetArg(barArgs[k], XmNincrement, 1), k++;
            XtSetArg(barArgs[k], XmNpageIncrement, 1), k++;
            XtSetArg(barArgs[k], XmNrepeatDelay, 100), k++;
            XtSetArg(barArgs[k], XmNorientation, vertical ? XmVERTICAL : XmHORIZONTAL), k++;
            Widget bar = XmCreateScrollBar(w, (String)barName.c_str(), barArgs, k);
            const char* reasons[] = {XmNincrementCallback,    XmNdecrementCallback, XmNpageIncrementCallback,
                                     XmNpageDecrementCallback, XmNtoTopCallback,     XmNtoBottomCallback,
                                     XmNvalueChangedCallback};
            // Every bar reason reaches _scrolled, which turns it into an owner notification. Drag
            // reports are added only with MGR_SWIN_DRAG.
            for (const char* reason : reasons) XtAddCallback(bar, reason, _scrolled, this);
            if (flags & MGR_SWIN_DRAG) XtAddCallback(bar, XmNdragCallback, _scrolled, this);
            (vertical ? verticalBar : horizontalBar) = bar;
        }
    }
    // No work area is set yet: registerChild installs the child later with the same bars.
    XmScrolledWindowSetAreas(w, horizontalBar, verticalBar, nullptr);
    if (horizontalBar) XtManageChild(horizontalBar);
    if (verticalBar) XtManageChild(verticalBar);
    _finish(parent, w);
}

MgrSwin::~MgrSwin() {
    // The canvas was made with self-destroy off, so the window must delete it.
    delete canvas;
    canvas = nullptr;
    memset(scrollCallbacks, 0, sizeof scrollCallbacks);
}

void MgrSwin::registerChild(WinObj* child) {
    if (!widget || !child) return;
    // Each registration replaces the work area; the last registered child wins.
    XmScrolledWindowSetAreas(widget, horizontalBar, verticalBar, child->widget);
}

void MgrSwin::addCallback(int kind, MgrScrollProc proc, void* data) {
    // Only kinds 0 and 1 are stored. Any other kind is ignored.
    if (kind < 0 || kind > 1) return;
    scrollCallbacks[kind].proc = proc;
    scrollCallbacks[kind].data = data;
}

// Bit 0 of the selector chooses the bar. For example, 1 or 3 give the horizontal bar and 0 or 2
// the vertical one. A removed or never-created bar yields null.
Widget MgrSwin::_bar(unsigned long selector) const { return (selector & 1) ? horizontalBar : verticalBar; }

// ---- Bar values

MgrSwinValues MgrSwin::_planValues(long value, long slider, long maximum, long increment, long currentSlider,
                                   long currentMaximum) {
    // A negative argument means "leave unchanged", and -1 slider or maximum falls back to the
    // bar's current values. The slider is capped at the maximum, and the value is applied only
    // when it lies in 0..maximum-slider. For example, maximum 100, slider 20 and value 90 leave
    // the value unset, because 90 is more than 80.
    MgrSwinValues v;
    memset(&v, 0, sizeof v);
    v.setMaximum = maximum >= 0;
    if (slider < 0) slider = currentSlider;
    if (maximum < 0) maximum = currentMaximum;
    if (slider > maximum) slider = maximum;
    v.setSlider = slider >= 0;
    v.setValue = value >= 0 && value <= maximum - slider;
    v.setIncrement = increment >= 0;
    v.maximum = maximum;
    v.slider = slider;
    v.value = value;
    v.increment = increment;
    return v;
}

void MgrSwin::_setValues(unsigned long selector, long value, long slider, long maximum, long increment) {
    Widget bar = _bar(selector);
    if (!bar) return;
    int currentSlider = 0, currentMaximum = 0;
    XtVaGetValues(bar, XmNsliderSize, &currentSlider, XmNmaximum, &currentMaximum, NULL);
    MgrSwinValues v = _planValues(value, slider, maximum, increment, currentSlider, currentMaximum);
    Arg args[5];
    Cardinal n = 0;
    if (v.setMaximum) XtSetArg(args[n], XmNmaximum, (int)v.maximum), n++;
    if (v.setSlider) XtSetArg(args[n], XmNsliderSize, (int)v.slider), n++;
    if (v.setValue) {
        XtSetArg(args[n], XmNvalue, (int)v.value), n++;
        // Index 0 is the horizontal bar and 1 the vertical one. Recording the value here is what
        // marks a scroll as accepted to _scrolled.
        lastAccepted[(selector & 1) ? 0 : 1] = v.value;
    }
    if (v.setIncrement) {
        XtSetArg(args[n], XmNincrement, (int)v.increment), n++;
        // One increment drives both the arrow and the page step.
        XtSetArg(args[n], XmNpageIncrement, (int)v.increment), n++;
    }
    if (n) XtSetValues(bar, args, n);
}

// Each result is the bar's value or slider size; a missing bar reports 0.
void MgrSwin::getView(int* x, int* y, int* width, int* height) {
    int hv = 0, hs = 0, vv = 0, vs = 0;
    if (horizontalBar) XtVaGetValues(horizontalBar, XmNvalue, &hv, XmNsliderSize, &hs, NULL);
    if (verticalBar) XtVaGetValues(verticalBar, XmNvalue, &vv, XmNsliderSize, &vs, NULL);
    if (x) *x = hv;
    if (y) *y = vv;
    if (width) *width = hs;
    if (height) *height = vs;
}

long MgrSwin::getCurrentValue(unsigned long selector) {
    Widget bar = _bar(selector);
    int value = 0;
    if (bar) XtVaGetValues(bar, XmNvalue, &value, NULL);
    return value;
}

void MgrSwin::manageSbar(unsigned long selector) {
    if (Widget bar = _bar(selector)) XtManageChild(bar);
}

void MgrSwin::unmanageSbar(unsigned long selector) {
    if (Widget bar = _bar(selector)) XtUnmanageChild(bar);
}

void MgrSwin::removeScrollbars() {
    if (horizontalBar) XtUnmanageChild(horizontalBar);
    if (verticalBar) XtUnmanageChild(verticalBar);
    // After this every bar call (manageSbar, _setValues, the wheel) finds no bar and does nothing.
    horizontalBar = verticalBar = nullptr;
}

// ---- Notifications

void MgrSwin::_notify(long bar, int action, long value) {
    // Notifications go through slot 1 only, with the bar, the action and the proposed value.
    if (scrollCallbacks[1].proc) scrollCallbacks[1].proc(this, scrollCallbacks[1].data, bar, action, value);
}

void MgrSwin::_scrolled(Widget w, XtPointer window, XtPointer call) {
    MgrSwin* self = (MgrSwin*)window;
    XmScrollBarCallbackStruct* cb = (XmScrollBarCallbackStruct*)call;
    if (!cb) return;
    long bar = w == self->verticalBar ? MGR_BAR_VERTICAL : MGR_BAR_HORIZONTAL;
    int index = bar == MGR_BAR_VERTICAL ? 1 : 0;
    // The accepted position is read before the owner is notified. If the owner accepts a position
    // through _setValues during the notification, lastAccepted changes and the bar keeps its new
    // value.
    long remembered = self->lastAccepted[index];
    if (cb->reason == XmCR_DRAG) {
        // Drag reports skip the confirmation so the slider follows the pointer freely.
        self->_notify(bar, MGR_SCROLL_DRAG, cb->value);
        return;
    }
    int action;
    switch (cb->reason) {
        case XmCR_PAGE_DECREMENT:
            action = MGR_SCROLL_PAGE_BACK;
            break;
        case XmCR_PAGE_INCREMENT:
            action = MGR_SCROLL_PAGE_FORWARD;
            break;
        case XmCR_DECREMENT:
            action = MGR_SCROLL_LINE_BACK;
            break;
        case XmCR_INCREMENT:
            action = MGR_SCROLL_LINE_FORWARD;
            break;
        default:  // value changed, to top, to bottom
            action = MGR_SCROLL_SET;
            break;
    }
    int shown = 0;
    XtVaGetValues(w, XmNvalue, &shown, NULL);
    self->_notify(bar, action, cb->value);
    // Not confirmed by the owner: the bar goes back to the position last accepted for it.
    if (self->lastAccepted[index] == remembered && shown != remembered) XtVaSetValues(w, XmNvalue, (int)remembered, NULL);
}

// The result stays within minimum..maximum-slider. For example, value 95, increment 10, maximum
// 100 and slider 10 give 90, not 105. Stepping back from 3 gives 0. A slider wider than the range
// pins the result to the minimum.
long MgrSwin::_lineStepValue(long value, int way, long increment, long minimum, long maximum, long slider) {
    long last = std::max(minimum, maximum - slider);
    long to = value + (way < 0 ? -increment : increment);
    return std::max(minimum, std::min(to, last));
}

// A notch of the wheel: line steps of the bar, as its arrows make them.
void MgrSwin::_wheel(MgrCanvas*, void* window, int bar, int way) {
    MgrSwin* self = (MgrSwin*)window;
    // The bar's value is not moved here; each step proposes a target to the owner. If the owner
    // does not accept it, every step proposes the same target.
    for (int i = 0; i < MGR_WHEEL_LINES; i++) {
        // Looked up again at each step: the owner may take a bar away while it scrolls.
        Widget w = self->_bar((unsigned long)bar);
        if (!w) return;
        int value = 0, minimum = 0, maximum = 0, slider = 0, increment = 0;
        XtVaGetValues(w, XmNvalue, &value, XmNminimum, &minimum, XmNmaximum, &maximum, XmNsliderSize, &slider,
                      XmNincrement, &increment, NULL);
        long to = _lineStepValue(value, way, increment, minimum, maximum, slider);
        self->_notify(bar, way < 0 ? MGR_SCROLL_LINE_BACK : MGR_SCROLL_LINE_FORWARD, to);
    }
}

// These page and line requests carry value 0, and the owner computes the new position from the
// action.
void MgrSwin::scrollUp() { _notify(MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_BACK, 0); }
void MgrSwin::scrollDown() { _notify(MGR_BAR_VERTICAL, MGR_SCROLL_PAGE_FORWARD, 0); }
void MgrSwin::lineScrollUp() { _notify(MGR_BAR_VERTICAL, MGR_SCROLL_LINE_BACK, 0); }
void MgrSwin::lineScrollDown() { _notify(MGR_BAR_VERTICAL, MGR_SCROLL_LINE_FORWARD, 0); }
void MgrSwin::scrollLeft() { _notify(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_BACK, 0); }
void MgrSwin::scrollRight() { _notify(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0); }
void MgrSwin::lineScrollLeft() { _notify(MGR_BAR_HORIZONTAL, MGR_SCROLL_LINE_BACK, 0); }
void MgrSwin::lineScrollRight() { _notify(MGR_BAR_HORIZONTAL, MGR_SCROLL_LINE_FORWARD, 0); }

// ---- Pixel scrolling

void MgrSwin::scrollView(int dx, int dy, int width, int height) {
    if (!canvas || !canvas->widget || !XtWindow(canvas->widget) || !pg) return;
    Display* d = XtDisplay(canvas->widget);
    Window win = XtWindow(canvas->widget);
    GC gc = pg->gc;
    // A width or height of 0 in XClearArea reaches the window's edge.
    if (dy > 0) {
        if (height - dy > 0 && width > 0)
            XCopyArea(d, win, win, gc, 0, 0, (unsigned)width, (unsigned)(height - dy), 0, dy);
        XClearArea(d, win, 0, 0, 0, (unsigned)dy, False);
    }
    if (dx > 0) {
        if (width - dx > 0 && height > 0)
            XCopyArea(d, win, win, gc, 0, 0, (unsigned)(width - dx), (unsigned)height, dx, 0);
        XClearArea(d, win, 0, 0, (unsigned)dx, 0, False);
    }
    if (dy < 0) {
        if (height + dy > 0 && width > 0)
            XCopyArea(d, win, win, gc, 0, -dy, (unsigned)width, (unsigned)(height + dy), 0, 0);
        // The band to clear starts at height+dy, or at 0 when the shift is at least the whole
        // height, and reaches the window's edge.
        XClearArea(d, win, 0, height + dy > 0 ? height + dy : 0, 0, 0, False);
    }
    if (dx < 0) {
        if (width + dx > 0 && height > 0)
            XCopyArea(d, win, win, gc, -dx, 0, (unsigned)(width + dx), (unsigned)height, 0, 0);
        XClearArea(d, win, width + dx > 0 ? width + dx : 0, 0, 0, 0, False);
    }
}

// ---- The canvas

MgrCanvas* MgrSwin::getCanvas(const char* name) {
    // The canvas is created once; a later name is ignored.
    if (canvas) return canvas;
    if (!widget) return nullptr;
    std::string canvasName;
    if (name) {
        canvasName = name;
    } else {
        // The automatic name is built from the window's own name up to its first underscore.
        canvasName = XtName(widget);
        size_t cut = canvasName.find('_');
        if (cut != std::string::npos) canvasName.resize(cut);
        canvasName += "_draw";
    }
    canvas = new MgrCanvas(canvasName.c_str(), pg, this);
    // Wheel notches become line steps only when the window drives its own bars. With automatic
    // scrolling Motif handles the bars.
    if (ownBars) canvas->setWheel(_wheel, this);
    canvas->map();
    // The window owns the canvas and deletes it itself.
    canvas->setSelfDestroy(0);
    return canvas;
}

void MgrSwin::addCallback(int kind, MgrEventProc proc, void* data) {
    // Each drawing-related call below creates the canvas on first use. Before the window exists
    // they do nothing.
    if (MgrCanvas* c = getCanvas(nullptr)) c->addCallback(kind, proc, data);
}

void MgrSwin::removeCallback(int kind, MgrEventProc proc, void* data) {
    if (MgrCanvas* c = getCanvas(nullptr)) c->removeCallback(kind, proc, data);
}

void MgrSwin::setDrawingBackground(const char* colorName) {
    if (MgrCanvas* c = getCanvas(nullptr)) c->setBackground(colorName);
}

void MgrSwin::getDrawingRect(WinObj** canvasOut, short* x, short* y, short* width, short* height) {
    MgrCanvas* c = getCanvas(nullptr);
    int w = 0, h = 0;
    if (c) c->getGeometry(nullptr, nullptr, &w, &h);
    if (canvasOut) *canvasOut = c;
    // The drawing rectangle always starts at 0,0 in the canvas. Its size is the canvas size
    // narrowed to short, and 0 by 0 without a canvas.
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = (short)w;
    if (height) *height = (short)h;
}

void MgrSwin::setDrawingRectSize(short width, short height) {
    if (MgrCanvas* c = getCanvas(nullptr)) c->resize(width, height);
}

void MgrSwin::startDrawingWait() {
    if (MgrCanvas* c = getCanvas(nullptr)) c->startWait();
}

void MgrSwin::endDrawingWait() {
    if (MgrCanvas* c = getCanvas(nullptr)) c->endWait();
}

void MgrSwin::setDrawingCursor(const char* name) {
    if (MgrCanvas* c = getCanvas(nullptr)) c->setCursor(name);
}

char MgrSwin::getMouse(_MgrEvent* event) {
    MgrCanvas* c = getCanvas(nullptr);
    // Without a canvas the result is 0 and the event is left untouched.
    return c ? c->getMouse(event) : 0;
}
