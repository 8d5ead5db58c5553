// The paned window: a bulletin board that lays out its children in a row or a column and lets the user
// drag the sashes between them.
#include "gui/mgrpane.h"

#include <X11/IntrinsicP.h>
#include <Xm/BulletinB.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <algorithm>

#include "gui/gui.h"

namespace {

// The board hears button presses to start a sash drag, exposures to redraw the sashes and
// structure changes to rerun the layout. The destructor must remove the handler with this same
// mask.
const EventMask kBoardEvents = ButtonPressMask | ExposureMask | StructureNotifyMask;
// Children are watched only for map and unmap. The handler turns a map into making room and a
// layout, and an unmap into a layout.
const EventMask kChildEvents = StructureNotifyMask;
// Pause between two polls of the pointer during a sash drag.
const useconds_t kDragPollMicroseconds = 10000;

// A widget's position, size and border width as Xt reports them. The fields start at zero.
struct Geometry {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0, border = 0;
};

// All five resources are read in one query. Callers pick the along or across member through
// _vertical().
Geometry _geometry(Widget w) {
    Geometry g;
    XtVaGetValues(w, XmNx, &g.x, XmNy, &g.y, XmNwidth, &g.width, XmNheight, &g.height, XmNborderWidth, &g.border,
                  NULL);
    return g;
}

}  // namespace

// The event handler is added only when _createClass succeeds. Otherwise widget stays null, and the
// public entry points check for that first.
MgrPane::MgrPane(const char* name, Pg* p, WinObj* parent, int o) : Mgr(p), orientation(o) {
    Arg args[1];
    XtSetArg(args[0], XmNresizePolicy, XmRESIZE_ANY);
    if (_createClass(name, parent, _parentContainer(parent), xmBulletinBoardWidgetClass, args, 1))
        XtAddEventHandler(widget, kBoardEvents, False, _MGRpaneHandleEvent, this);
}

MgrPane::~MgrPane() {
    if (widget) {
        XtRemoveEventHandler(widget, kBoardEvents, False, _MGRpaneHandleEvent, this);
        // The children go with the board (in the base destructor), after the records are gone: take the
        // pane's hooks off them first.
        for (const _MgrPaneChild& c : children) {
            // A record whose child is already destroyed has a null widget (set by
            // _MGRpaneChildDestroyed), so there is nothing to unhook.
            if (!c.widget) continue;
            XtRemoveEventHandler(c.widget, kChildEvents, False, _MGRpaneHandleEvent, this);
            XtRemoveCallback(c.widget, XmNdestroyCallback, _MGRpaneChildDestroyed, this);
        }
    }
    children.clear();
}

// A child without a widget still gets a record, with the default minimum and a maximum of -1
// (none). With a null widget it can never be found by _find and never takes part in a layout.
void MgrPane::registerChild(WinObj* child) {
    if (!widget || !child) return;
    children.push_back({child->widget, MGRPANE_DEFAULT_MIN, -1});
    if (!child->widget) return;
    XtAddEventHandler(child->widget, kChildEvents, False, _MGRpaneHandleEvent, this);
    XtAddCallback(child->widget, XmNdestroyCallback, _MGRpaneChildDestroyed, this);
}

// This is a linear search that returns the first record holding the widget. A null widget always
// gives -1, so destroyed children are never matched.
int MgrPane::_find(Widget w) const {
    if (!w) return -1;
    for (size_t i = 0; i < children.size(); i++)
        if (children[i].widget == w) return (int)i;
    return -1;
}

// A child that was never registered, or whose widget is gone, is ignored without error.
void MgrPane::setChildMin(WinObj* child, int size) {
    int i = child ? _find(child->widget) : -1;
    if (i >= 0) children[(size_t)i].minimum = size;
}

void MgrPane::setChildMax(WinObj* child, int size) {
    int i = child ? _find(child->widget) : -1;
    if (i >= 0) children[(size_t)i].maximum = size;
}

void MgrPane::setChildResizable(WinObj*, char) {}

// Only managed, live children get a span and a sash. Unmanaged children keep their records and
// their last geometry.
bool MgrPane::_takesPart(const _MgrPaneChild& c) const { return c.widget && XtIsManaged(c.widget); }

int MgrPane::_along(Widget w) const {
    Geometry g = _geometry(w);
    return _vertical() ? g.height : g.width;
}

int MgrPane::_position(Widget w) const {
    Geometry g = _geometry(w);
    return _vertical() ? g.y : g.x;
}

// Along is the margin in the direction of the layout. In a vertical pane with marginWidth 4 and
// marginHeight 6, along is 6 (used by the spacing arithmetic) and across is 4 (the offset from the
// board's side).
void MgrPane::_margins(int* along, int* across) const {
    Dimension mw = 0, mh = 0;
    XtVaGetValues(widget, XmNmarginWidth, &mw, XmNmarginHeight, &mh, NULL);
    *along = _vertical() ? mh : mw;
    *across = _vertical() ? mw : mh;
}

void MgrPane::_clear() {
    // XClearArea with zero width and height clears the whole window. With exposures True it queues
    // an Expose, through which _drawSashes repaints the sashes over the new layout.
    if (widget && XtWindow(widget)) XClearArea(XtDisplay(widget), XtWindow(widget), 0, 0, 0, 0, True);
}

// Each child is halved in both sizes (kept as is where the half would be 0) before the relayout.
// The new along size is read from the halved old across size. For example, going horizontal to
// vertical, a 200x400 child becomes 100x200, and the layout takes its height 200 as its requested
// size.
void MgrPane::resetOrientation(int o) {
    if (!widget || o == orientation) return;
    orientation = o;
    for (const _MgrPaneChild& c : children) {
        if (!c.widget) continue;
        Geometry g = _geometry(c.widget);
        Dimension w = (Dimension)(g.width / 2), h = (Dimension)(g.height / 2);
        XtConfigureWidget(c.widget, g.x, g.y, w > 0 ? w : g.width, h > 0 ? h : g.height, g.border);
    }
    _layout();
}

// Along sizes of the participating children are read in record order, optionally rescaled, and
// turned into spans by MgrPaneLayout. Each child is then set at across offset n and stretched
// across to the board minus both margins.
void MgrPane::_layout() {
    if (!widget) return;
    Geometry board = _geometry(widget);
    int m, n;
    _margins(&m, &n);
    int length = _vertical() ? board.height : board.width;
    // For example, a 300-wide vertical board with marginWidth 5 gives children 290 across. A board
    // narrower than both margins gives 0 or less, which keeps each child's own across size.
    int across = (_vertical() ? board.width : board.height) - 2 * n;
    std::vector<Widget> part;
    std::vector<int> sizes;
    for (const _MgrPaneChild& c : children)
        if (_takesPart(c)) {
            part.push_back(c.widget);
            sizes.push_back(_along(c.widget));
        }
    // Scaling needs an earlier layout: laidLength is 0 before the first one. It runs only when the
    // along size really changed.
    if (proportional && laidLength > 0 && length != laidLength)
        MgrPaneScale(laidLength, length, m, sizes.data(), (int)sizes.size());
    // laidLength is recorded even without proportional growth, so switching it on later scales
    // from the latest board size.
    laidLength = length;
    std::vector<MgrPaneSpan> spans(part.size());
    MgrPaneLayout(length, m, sizes.data(), (int)part.size(), spans.data());
    for (size_t i = 0; i < part.size(); i++) {
        Geometry g = _geometry(part[i]);
        // A size of 0 or less (the space ran out, or no room across) leaves that size as it is.
        int alongSize = spans[i].size > 0 ? spans[i].size : (_vertical() ? g.height : g.width);
        int acrossSize = across > 0 ? across : (_vertical() ? g.width : g.height);
        if (_vertical())
            XtConfigureWidget(part[i], (Position)n, (Position)spans[i].position, (Dimension)acrossSize,
                              (Dimension)alongSize, g.border);
        else
            XtConfigureWidget(part[i], (Position)spans[i].position, (Position)n, (Dimension)alongSize,
                              (Dimension)acrossSize, g.border);
    }
    _clear();
}

// The total counts every participating child's along size plus one along margin each, including
// the newly mapped child, which is managed by now. Only the first other participating child can
// give up room; a child alone in the pane changes nothing.
void MgrPane::_makeRoom(Widget mapped) {
    int index = _find(mapped);
    if (index < 0) return;
    int m, n;
    _margins(&m, &n);
    Geometry board = _geometry(widget);
    int length = _vertical() ? board.height : board.width;
    int total = 0;
    int other = -1;
    for (size_t i = 0; i < children.size(); i++) {
        if (!_takesPart(children[i])) continue;
        total += _along(children[i].widget) + m;
        if (other < 0 && (int)i != index) other = (int)i;
    }
    if (other < 0) return;
    Widget otherWidget = children[(size_t)other].widget;
    int size = 0;
    int which = MgrPaneMakeRoom(total, length, index, _along(mapped), other, _along(otherWidget), &size);
    // A result of 0 leaves both sizes alone, 1 resizes the mapped child, and any other value
    // resizes the other child. The caller's _layout then positions everyone.
    if (!which) return;
    Widget target = which == 1 ? mapped : otherWidget;
    Geometry g = _geometry(target);
    if (_vertical())
        XtConfigureWidget(target, g.x, g.y, g.width, (Dimension)size, g.border);
    else
        XtConfigureWidget(target, g.x, g.y, (Dimension)size, g.height, g.border);
}

// A two-pixel sash is drawn between each two consecutive participating children in record order:
// black just before the sash position and white at it, across the whole board.
void MgrPane::_drawSashes() {
    if (!widget || !XtWindow(widget)) return;
    Display* d = XtDisplay(widget);
    Window win = XtWindow(widget);
    int screen = XScreenNumberOfScreen(XtScreen(widget));
    GC gc = pg->inqGC();
    Geometry board = _geometry(widget);
    // The GC comes from the page and may be shared, so the function is set to copy explicitly.
    XSetFunction(d, gc, GXcopy);
    bool have = false;
    MgrPaneSpan previous = {0, 0};
    for (const _MgrPaneChild& c : children) {
        if (!_takesPart(c)) continue;
        MgrPaneSpan span = {_position(c.widget), _along(c.widget)};
        if (have) {
            int s = MgrPaneSashAt(previous, span);
            XSetForeground(d, gc, BlackPixel(d, screen));
            if (_vertical())
                XDrawLine(d, win, gc, 0, s - 1, board.width, s - 1);
            else
                XDrawLine(d, win, gc, s - 1, 0, s - 1, board.height);
            XSetForeground(d, gc, WhitePixel(d, screen));
            if (_vertical())
                XDrawLine(d, win, gc, 0, s, board.width, s);
            else
                XDrawLine(d, win, gc, s, 0, s, board.height);
        }
        previous = span;
        have = true;
    }
}

// d is the pointer's along coordinate at the button press. MgrPaneFindNeighbours picks the two
// children around it, and the drag gives up when there are none or both are the same child.
void MgrPane::_drag(int d) {
    // The children taking part, and where they are.
    std::vector<size_t> index;
    std::vector<MgrPaneSpan> spans;
    for (size_t i = 0; i < children.size(); i++)
        if (_takesPart(children[i])) {
            index.push_back(i);
            spans.push_back({_position(children[i].widget), _along(children[i].widget)});
        }
    int b = -1, a = -1;
    if (!MgrPaneFindNeighbours(d, spans.data(), (int)spans.size(), &b, &a) || b == a) return;
    const _MgrPaneChild& before = children[index[(size_t)b]];
    const _MgrPaneChild& after = children[index[(size_t)a]];
    // The widgets are copied out before the loop and used for the final resize.
    Widget beforeWidget = before.widget, afterWidget = after.widget;

    Display* dpy = XtDisplay(widget);
    Window win = XtWindow(widget);
    int screen = XScreenNumberOfScreen(XtScreen(widget));
    Geometry board = _geometry(widget);
    int sb = spans[(size_t)b].size, sa = spans[(size_t)a].size;
    GC gc = pg->inqGC();
    XGCValues saved;
    // Only the foreground is saved. The function and subwindow mode are reset afterwards to the
    // fixed values GXcopy and ClipByChildren.
    XGetGCValues(dpy, gc, GCForeground, &saved);
    XSetFunction(dpy, gc, GXxor);
    // Drawing the same line twice restores the pixels, which is how the loop erases the previous
    // line before drawing the new one.
    XSetForeground(dpy, gc, BlackPixel(dpy, screen) ^ WhitePixel(dpy, screen));
    // With IncludeInferiors the line is also drawn across the child windows, not only in the
    // board's gaps.
    XSetSubwindowMode(dpy, gc, IncludeInferiors);
    auto line = [&](int at) {
        if (_vertical())
            XDrawLine(dpy, win, gc, 0, at, board.width, at);
        else
            XDrawLine(dpy, win, gc, at, 0, at, board.height);
    };

    int lower = 0, upper = 0;
    // The pointer position is clamped to limits derived from both neighbours' current sizes and
    // their minimum and maximum, so the final sizes stay within them.
    MgrPaneDragLimits(sb, sa, before.minimum, before.maximum, after.minimum, after.maximum, &lower, &upper);
    setCursor("diamond_cross");
    // 0 means no line is drawn. A clamped position of 0 or less draws no line either.
    int last = 0;
    for (;;) {
        Window root, child;
        int rootX, rootY, x, y;
        unsigned int mask = 0;
        // XQueryPointer returns false when the pointer is on another screen, which ends the drag.
        if (!XQueryPointer(dpy, win, &root, &child, &rootX, &rootY, &x, &y, &mask)) break;
        int at = MgrPaneClampDrag(d, _vertical() ? y : x, lower, upper);
        if (at != last) {
            if (last > 0) line(last);
            if (at > 0) line(at);
            last = at;
            XFlush(dpy);
        }
        // Release is checked after drawing, so the line always shows the final position before the
        // loop ends.
        if (!(mask & (Button1Mask | Button2Mask | Button3Mask))) break;
        usleep(kDragPollMicroseconds);
    }
    setCursor(nullptr);
    if (last > 0) line(last);
    XSetFunction(dpy, gc, GXcopy);
    XSetSubwindowMode(dpy, gc, ClipByChildren);
    XSetForeground(dpy, gc, saved.foreground);
    XFlush(dpy);

    // For example, a sash pressed at 120 and released at 150 gives delta 30. In a vertical pane
    // the after child moves down 30 and shrinks by 30, and the before child grows by 30.
    int delta = last - d;
    if (delta == 0) return;
    Geometry ga = _geometry(afterWidget);
    Geometry gb = _geometry(beforeWidget);
    if (_vertical()) {
        XtConfigureWidget(afterWidget, ga.x, (Position)(ga.y + delta), ga.width, (Dimension)(ga.height - delta),
                          ga.border);
        XtConfigureWidget(beforeWidget, gb.x, gb.y, gb.width, (Dimension)(gb.height + delta), gb.border);
    } else {
        XtConfigureWidget(afterWidget, (Position)(ga.x + delta), ga.y, (Dimension)(ga.width - delta), ga.height,
                          ga.border);
        XtConfigureWidget(beforeWidget, gb.x, gb.y, (Dimension)(gb.width + delta), gb.height, gb.border);
    }
    _clear();
}

// One handler serves the board and every child; w tells them apart.
void MgrPane::_MGRpaneHandleEvent(Widget w, XtPointer data, XEvent* event, Boolean*) {
    MgrPane* pane = (MgrPane*)data;
    if (w == pane->widget) {
        switch (event->type) {
            case ConfigureNotify:
                pane->_layout();
                break;
            case Expose:
                // Only the last Expose of a series redraws. The sashes span the whole board
                // anyway, so one redraw covers every exposed piece.
                if (event->xexpose.count == 0) pane->_drawSashes();
                break;
            case ButtonPress:
                // A notch of the mouse wheel (buttons 4 and up) drags no sash.
                if (event->xbutton.button <= 3) pane->_drag(pane->_vertical() ? event->xbutton.y : event->xbutton.x);
                break;
            default:
                break;
        }
        return;
    }
    switch (event->type) {
        case MapNotify:
            // Room is made first, so the layout that follows starts from the adjusted sizes.
            pane->_makeRoom(w);
            pane->_layout();
            break;
        case UnmapNotify:
            pane->_layout();
            break;
        default:
            break;
    }
}

// The record stays with a null widget, so indexes never shift and _takesPart leaves the child out
// from now on.
void MgrPane::_MGRpaneChildDestroyed(Widget w, XtPointer data, XtPointer) {
    MgrPane* pane = (MgrPane*)data;
    for (_MgrPaneChild& c : pane->children)
        if (c.widget == w) c.widget = nullptr;
}
