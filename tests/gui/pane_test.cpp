// The paned window on a private X server: its layout when the pane is resized and when children are mapped,
// unmapped or destroyed, the sashes it draws, the switch of orientation, deleting it with live children, and
// sash drags made by xdotool from another process while the probe holds the pane.
#include "support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/Frame.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "gui/win.h"
#include "probeprocess.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Box {
    int x, y, width, height;
};

Box GeometryOf(Widget w) {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, NULL);
    return {x, y, width, height};
}

void SetSize(Widget w, int width, int height) {
    Dimension border = 0;
    Position x = 0, y = 0;
    XtVaGetValues(w, XmNborderWidth, &border, XmNx, &x, XmNy, &y, NULL);
    XtConfigureWidget(w, x, y, (Dimension)width, (Dimension)height, border);
}

// Resizes the window's shell and waits until the pane has been laid out at the new size.
void ResizeShell(Pg& pg, WinBase& win, MgrPane* pane, int width, int height) {
    XtVaSetValues(win.shellWidget, XmNwidth, (Dimension)width, XmNheight, (Dimension)height, NULL);
    DispatchUntil(pg.display, pg.appContext, [&] {
        Box b = GeometryOf(pane->widget);
        return b.width == width && b.height == height;
    });
    Drain(pg.display, pg.appContext);
}

unsigned long Pixel(Widget w, int x, int y) {
    XImage* image = XGetImage(XtDisplay(w), XtWindow(w), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
}

// A top-level window of 300x380 holding a vertical pane (margins 3) with the frames given, mapped.
struct PaneWindow {
    Pg& pg;
    WinBase win;
    MgrPane* pane;
    std::vector<MgrFrame*> frames;
    PaneWindow(Pg& p, int orientation, int count) : pg(p), win(&p, "panetest", nullptr, "Pane test", WIN_TOPLEVEL, nullptr) {
        win.setHints(300, 380, -1, -1, -1, -1);
        pane = new MgrPane("pane", &pg, &win, orientation);
        XtVaSetValues(pane->widget, XmNmarginWidth, (Dimension)3, XmNmarginHeight, (Dimension)3, NULL);
        for (int i = 0; i < count; i++) {
            std::string name = "child" + std::to_string(i);
            MgrFrame* f = new MgrFrame(name.c_str(), &pg, pane);
            XtVaSetValues(f->widget, XmNwidth, (Dimension)100, XmNheight, (Dimension)100, NULL);
            f->map();
            frames.push_back(f);
        }
        pane->map();
        win.map();
        DispatchUntil(pg.display, pg.appContext, [&] { return XtWindow(pane->widget) != 0; });
        Drain(pg.display, pg.appContext);
    }
};

// One press of a button (the first by default) at (x, y) of the pane, a move and a release, all queued before
// the pane sees the press: its drag reads the pointer once, with the button already up, where the move left
// it.
void DragQueued(Pg& pg, MgrPane* pane, int x, int y, int toX, int toY, unsigned int button = 1) {
    Position rx = 0, ry = 0;
    XtTranslateCoords(pane->widget, (Position)x, (Position)y, &rx, &ry);
    static bool pressed;
    pressed = false;
    XtEventHandler seen = [](Widget, XtPointer, XEvent*, Boolean*) { pressed = true; };
    XtAddEventHandler(pane->widget, ButtonPressMask, False, seen, nullptr);
    XTestFakeMotionEvent(pg.display, -1, rx, ry, 0);
    XTestFakeButtonEvent(pg.display, button, True, 0);
    XTestFakeMotionEvent(pg.display, -1, rx + (toX - x), ry + (toY - y), 0);
    XTestFakeButtonEvent(pg.display, button, False, 0);
    XFlush(pg.display);
    DispatchUntil(pg.display, pg.appContext, [&] { return pressed; });
    XtRemoveEventHandler(pane->widget, ButtonPressMask, False, seen, nullptr);
    Drain(pg.display, pg.appContext);
}

TEST(PaneTest, LayoutOnResizeMapUnmapAndDestroy) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    PaneWindow w(pg, MGRPANE_VERTICAL, 2);
    MgrPane* pane = w.pane;
    Widget a = w.frames[0]->widget, b = w.frames[1]->widget;
    ASSERT_EQ(pane->children.size(), 2u);
    EXPECT_EQ(pane->children[0].widget, a);
    EXPECT_EQ(pane->children[0].minimum, 50);
    EXPECT_EQ(pane->children[0].maximum, -1);

    // 300 and 200 in a pane of 400 with margins 3: the first is 3..303, the second starts at 306 and is cut
    // to 91; across, both span the pane within its margins.
    SetSize(a, 50, 300);
    SetSize(b, 50, 200);
    ResizeShell(pg, w.win, pane, 300, 400);
    Box ga = GeometryOf(a), gb = GeometryOf(b);
    EXPECT_EQ(ga.y, 3);
    EXPECT_EQ(ga.height, 300);
    EXPECT_EQ(gb.y, 306);
    EXPECT_EQ(gb.height, 91);
    EXPECT_EQ(ga.x, 3);
    EXPECT_EQ(ga.width, 294);
    EXPECT_EQ(gb.width, 294);

    // The sash halfway between them: dark at 303, light at 304, across the whole pane (seen in the margin).
    Drain(pg.display, pg.appContext);
    int screen = DefaultScreen(pg.display);
    EXPECT_EQ(Pixel(pane->widget, 1, 303), BlackPixel(pg.display, screen));
    EXPECT_EQ(Pixel(pane->widget, 1, 304), WhitePixel(pg.display, screen));
    EXPECT_NE(Pixel(pane->widget, 1, 200), BlackPixel(pg.display, screen));

    // Children that do not fill the pane: the last one grows to end at the far margin.
    SetSize(a, 50, 100);
    SetSize(b, 50, 50);
    ResizeShell(pg, w.win, pane, 300, 420);
    ga = GeometryOf(a), gb = GeometryOf(b);
    EXPECT_EQ(ga.height, 100);
    EXPECT_EQ(gb.y, 106);
    EXPECT_EQ(gb.y + gb.height, 417);

    // Unmapping the second child lets the first fill the pane; mapping it again makes room for it: the first
    // (the larger) becomes the difference of the two sizes.
    w.frames[1]->unmap();
    DispatchUntil(pg.display, pg.appContext, [&] { return GeometryOf(a).height == 414; });
    SetSize(b, 50, 200);
    w.frames[1]->map();
    DispatchUntil(pg.display, pg.appContext, [&] { return GeometryOf(b).y != 106; });
    Drain(pg.display, pg.appContext);
    ga = GeometryOf(a), gb = GeometryOf(b);
    EXPECT_EQ(ga.height, 214);
    EXPECT_EQ(gb.y, 220);
    EXPECT_EQ(gb.height, 197);

    // Limits apply to the first record of the child; an unregistered child changes nothing.
    pane->setChildMin(w.frames[0], 0);
    pane->setChildMax(w.frames[1], 300);
    pane->setChildMax(&w.win, 1);
    EXPECT_EQ(pane->children[0].minimum, 0);
    EXPECT_EQ(pane->children[1].maximum, 300);
    EXPECT_EQ(pane->children[0].maximum, -1);

    // A destroyed child keeps its record, without widget, and no longer takes part in the next layout.
    XtDestroyWidget(b);
    ResizeShell(pg, w.win, pane, 300, 400);
    EXPECT_EQ(GeometryOf(a).height, 394);
    ASSERT_EQ(pane->children.size(), 2u);
    EXPECT_EQ(pane->children[1].widget, nullptr);
    EXPECT_EQ(pane->children[0].widget, a);
    delete pane;
}

TEST(PaneTest, OrientationSwitchHalvesChildrenOnceAndDragsAcrossTheRow) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    PaneWindow w(pg, MGRPANE_VERTICAL, 2);
    MgrPane* pane = w.pane;
    Widget a = w.frames[0]->widget, b = w.frames[1]->widget;
    SetSize(a, 200, 160);
    SetSize(b, 200, 100);
    pane->resetOrientation(MGRPANE_VERTICAL);  // the same: nothing happens
    EXPECT_EQ(GeometryOf(a).width, 200);
    pane->resetOrientation(MGRPANE_HORIZONTAL);
    Drain(pg.display, pg.appContext);
    // Halved once to 100x80 and 100x50, then side by side: 3..103 and from 106 to the far margin (297).
    Box ga = GeometryOf(a), gb = GeometryOf(b);
    EXPECT_EQ(ga.x, 3);
    EXPECT_EQ(ga.width, 100);
    EXPECT_EQ(gb.x, 106);
    EXPECT_EQ(gb.x + gb.width, 297);
    EXPECT_EQ(ga.y, 3);
    EXPECT_EQ(ga.height, 374);
    EXPECT_EQ(gb.height, 374);
    // The sash is now a vertical line at (103 + 106) / 2 = 104.
    int screen = DefaultScreen(pg.display);
    EXPECT_EQ(Pixel(pane->widget, 103, 1), BlackPixel(pg.display, screen));
    EXPECT_EQ(Pixel(pane->widget, 104, 1), WhitePixel(pg.display, screen));
    // A drag across the row: from the gap's free pixel 105 (the first frame's border covers 103 and 104)
    // 30 pixels to the right.
    int width = gb.width;
    DragQueued(pg, pane, 105, 150, 135, 150);
    EXPECT_EQ(GeometryOf(a).width, 130);
    EXPECT_EQ(GeometryOf(b).x, 136);
    EXPECT_EQ(GeometryOf(b).width, width - 30);
}

// Deleting the pane with live children, and destroying it with its window: the children's destroy
// notifications must not reach the released records (the sanitizer build sees any such write).
TEST(PaneTest, DeletedOrDestroyedWithLiveChildren) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    {
        // A pane whose parent has no widget has none either and ignores every request.
        WinObj none(&pg);
        MgrPane pane("pane", &pg, &none, MGRPANE_VERTICAL);
        EXPECT_EQ(pane.widget, nullptr);
        MgrFrame frame("frame", &pg, &pane);
        pane.registerChild(&none);
        pane.setChildMin(&frame, 10);
        pane.resetOrientation(MGRPANE_HORIZONTAL);
        pane._layout();
        EXPECT_TRUE(pane.children.empty());
        EXPECT_EQ(pane.orientation, MGRPANE_VERTICAL);
    }
    {
        PaneWindow w(pg, MGRPANE_VERTICAL, 3);
        Widget shell = w.win.shellWidget;
        delete w.pane;
        Drain(pg.display, pg.appContext);
        WidgetList kids = nullptr;
        Cardinal count = 9;
        XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
        EXPECT_EQ(count, 0u);  // the board went, and its children with it
    }
    {
        // The pane goes with its window's widget tree (self-destroy), its children before it.
        PaneWindow w(pg, MGRPANE_HORIZONTAL, 3);
        XtDestroyWidget(w.pane->widget);
        Drain(pg.display, pg.appContext);
    }
    {
        // Deleted from an event handler, inside the dispatch of an event: Xt finishes destroying the widgets
        // at the end of the dispatch, when the pane object is gone.
        PaneWindow w(pg, MGRPANE_VERTICAL, 2);
        static MgrPane* target;
        target = w.pane;
        XtAddEventHandler(w.pane->widget, NoEventMask, True,
                          [](Widget, XtPointer, XEvent* e, Boolean*) {
                              if (e->type == ClientMessage && target) {
                                  MgrPane* doomed = target;
                                  target = nullptr;
                                  delete doomed;
                              }
                          },
                          nullptr);
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = XtWindow(w.pane->widget);
        event.xclient.message_type = XInternAtom(pg.display, "PANE_TEST", False);
        event.xclient.format = 32;
        XSendEvent(pg.display, XtWindow(w.pane->widget), False, NoEventMask, &event);
        DispatchUntil(pg.display, pg.appContext, [&] { return target == nullptr; });
        Drain(pg.display, pg.appContext);
    }
}

TEST(PaneTest, SashDragWithinTheLimits) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    PaneWindow w(pg, MGRPANE_VERTICAL, 2);
    MgrPane* pane = w.pane;
    Widget a = w.frames[0]->widget, b = w.frames[1]->widget;
    Box ga = GeometryOf(a), gb = GeometryOf(b);
    ASSERT_EQ(ga.height, 100);  // room made for two children of 100 each, the last one filling the pane
    ASSERT_EQ(gb.y, 106);
    ASSERT_EQ(gb.y + gb.height, 377);
    // The frames' borders cover the gap but for its last pixel, 105.
    const int gap = 105;
    // A maximum of 130 on the first child lets the sash move at most 30 towards the second.
    pane->setChildMax(w.frames[0], 130);
    // Notches of the mouse wheel on the sash, the pointer moved on before the pane sees them, are no drags.
    for (unsigned int button : {4u, 5u, 6u, 7u}) {
        DragQueued(pg, pane, 150, gap, 150, gap + 20, button);
        EXPECT_EQ(GeometryOf(a).height, 100) << "button " << button;
        EXPECT_EQ(GeometryOf(b).y, 106) << "button " << button;
    }
    DragQueued(pg, pane, 150, gap, 150, gap + 200);
    EXPECT_EQ(GeometryOf(a).height, 130);
    EXPECT_EQ(GeometryOf(b).y, 136);
    EXPECT_EQ(GeometryOf(b).height, gb.height - 30);
    EXPECT_EQ(GeometryOf(b).y + GeometryOf(b).height, 377);
    // Up as far as the pointer goes: the first child keeps its minimum of 50.
    DragQueued(pg, pane, 150, gap + 30, 150, 0);
    EXPECT_EQ(GeometryOf(a).height, 50);
    EXPECT_EQ(GeometryOf(b).y, 56);
    // With no minimum, it keeps one pixel.
    pane->setChildMin(w.frames[0], 0);
    DragQueued(pg, pane, 150, 55, 150, 0);
    EXPECT_EQ(GeometryOf(a).height, 1);
    EXPECT_EQ(GeometryOf(b).y, 7);
    // Released where pressed: no size changes.
    DragQueued(pg, pane, 150, 6, 150, 6);
    EXPECT_EQ(GeometryOf(a).height, 1);
    EXPECT_EQ(GeometryOf(b).y, 7);
    // A press in the margin before the first child starts no drag.
    DragQueued(pg, pane, 150, 1, 150, 200);
    EXPECT_EQ(GeometryOf(a).height, 1);
    EXPECT_EQ(GeometryOf(b).y, 7);
    // The sashes drawn after the drag: halfway between 4 and 7.
    int screen = DefaultScreen(pg.display);
    EXPECT_EQ(Pixel(pane->widget, 1, 4), BlackPixel(pg.display, screen));
    EXPECT_EQ(Pixel(pane->widget, 1, 5), WhitePixel(pg.display, screen));
}

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe";

// The probe program with a pipe to its standard input and one from its standard output.
struct Probe : ProbeProcess {
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args) {}
    // Lets the waiting probe end and returns its exit status.
    int Finish() {
        Go();
        return Wait();
    }
};

int Shell(const std::string& command) { return system(command.c_str()); }

// The probe holds a vertical pane of 300x400 whose first child may grow to 140; xdotool, another client,
// presses in the gap after it, drags far down and lets go. While the button is held the probe dispatches
// nothing, and the inverted drag line is seen from here at the limit; the release resizes both children.
TEST(PaneTest, SashDragByXdotoolFromAnotherProcess) {
    Probe probe({"pane", "2", "300", "400", "pane-sizes", "pane-limits", "0", "50", "140", "pane-drag-wait",
                 "pane-drag-wait", "wait-line"});
    std::istringstream pane(probe.Line());
    std::string word;
    unsigned long window = 0;
    int rx = 0, ry = 0;
    pane >> word >> std::hex >> window >> std::dec >> rx >> ry;
    ASSERT_EQ(word, "pane");
    ASSERT_EQ(probe.Line(), "sizes 3 100 106 291");
    ASSERT_EQ(probe.Line(), "limits 0");

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto pixel = [&](int x, int y) {
        XImage* image = XGetImage(d, (Window)window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    };
    int screen = DefaultScreen(d);
    unsigned long background = pixel(1, 145);
    // The gap's free pixel is 105 (the first child's border covers 103 and 104).
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(rx + 150) + " " + std::to_string(ry + 105) +
                  " mousedown 1 mousemove " + std::to_string(rx + 150) + " " + std::to_string(ry + 390)),
              0);
    // The line follows the pointer only as far as the limit, 105 + 40.
    unsigned long inverted = background ^ (BlackPixel(d, screen) ^ WhitePixel(d, screen));
    // Looked at every 20 ms for at most 3000 rounds (a minute): a line that never shows is a failure here,
    // with the button released, not a hang to CTest's timeout.
    int rounds = 0;
    while (pixel(1, 145) != inverted && ++rounds < 3000) usleep(20000);
    if (pixel(1, 145) != inverted) {
        Shell("xdotool mouseup 1");
        XCloseDisplay(d);
        FAIL() << "the drag line never reached the limit row 145";
    }
    EXPECT_EQ(pixel(1, 146), background);
    EXPECT_EQ(pixel(1, 144), background);
    ASSERT_EQ(Shell("xdotool mouseup 1"), 0);
    EXPECT_EQ(probe.Line(), "dragged 3 140 146 251");
    // A click in the new gap changes nothing.
    ASSERT_EQ(Shell("xdotool mousemove " + std::to_string(rx + 150) + " " + std::to_string(ry + 145) + " click 1"), 0);
    EXPECT_EQ(probe.Line(), "dragged 3 140 146 251");
    EXPECT_EQ(probe.Line(), "waiting");
    EXPECT_EQ(probe.Finish(), 0);
    XCloseDisplay(d);
}

}  // namespace
