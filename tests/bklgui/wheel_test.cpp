// The mouse wheel over the panes of a book window and over a figure window, on a private X server, through
// real presses of buttons 4 to 7 (XTest). A notch scrolls the pane under the pointer as its arrows do, three
// lines a notch: up and down with buttons 4 and 5, sideways with 6 and 7 (and Shift with 4 or 5) where the
// pane scrolls sideways. It is never a click: no selection, no jump to the contents entry under the pointer,
// no point picked in a figure; the other panes stay where they are. With and without "multiMouse".
#include "gui/support/guitest.h"

#include <X11/Shell.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/views.h"
#include "bklgui/support/bklguitest.h"
#include "engine/et.h"
#include "graphics/raster.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"
#include "gui/win.h"
#include "reader/ftwin.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

using bklguitest::Context;
using bklguitest::ElementWithId;

// The reader's demo library, with the books as the reader opens them.
const std::string kLibrary = std::string(TAVORIN_BINARY_DIR) + "/mvt-library/samples";
const std::string kColour = std::string(TAVORIN_SOURCE_DIR) + "/tests/graphics/fixtures/image/col.ppm";  // 61 x 37

// Records graphic callbacks.
struct Calls {
    std::vector<std::vector<intptr_t>> list;
    static void Record(_BklGraphic* g, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        ((Calls*)data)->list.push_back({(intptr_t)g, a, b, c, d});
    }
};

// A small window of the test's own at the bottom right of the screen: a click there, made after a notch,
// reaches the test after the notch has reached the pane, so that a notch that must do nothing can be waited
// for.
struct Marker {
    Widget shell = nullptr;
    int presses = 0;
    explicit Marker(Display* d) {
        shell = XtVaAppCreateShell("marker", "Marker", topLevelShellWidgetClass, d, XtNx, 960, XtNy, 700, XtNwidth,
                                   40, XtNheight, 40, XtNoverrideRedirect, True, NULL);
        XtAddEventHandler(shell, ButtonPressMask, False,
                          [](Widget, XtPointer self, XEvent*, Boolean*) { ((Marker*)self)->presses++; }, this);
        XtRealizeWidget(shell);
        XtMapWidget(shell);
    }
    ~Marker() { XtDestroyWidget(shell); }
};

// A picture of the screen for people, in the test's artefacts folder.
void Shot(const std::string& name) {
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "' && xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/" + name +
               "'");
}

// Where a pane stands.
struct Place {
    unsigned long element = 0;  // the text pane's top: element and offset
    long offset = 0;
    long hpos = 0;              // its sideways position
    long line = 0;              // the contents pane's top line
    long figureX = 0, figureY = 0;  // the figure's bar values
};

}  // namespace

TEST(Wheel, NotchesScrollThePaneUnderThePointerAndClickNothing) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    Pg* pg = x.pg();
    Display* d = pg->display;
    _BklBook* b = BKLnewBook(x.c, kLibrary.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->activeView, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    Browser* t = v->textPane;
    Toc* toc = v->tocPane;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(toc, nullptr);
    BKLmapView(v);
    x.until([&] { return Viewable(t->widget) && Viewable(toc->widget); });
    x.drain();
    // Every entry shown, in a window low enough that the contents pane scrolls three lines either way from
    // the middle of its range (it keeps its last entry at the bottom).
    for (long line = 0; line < toc->getSize(); line++) toc->expand(line);
    BKLsuggestViewGeometry(v, 700, 280);
    x.until([&] { return t->windowHeight < 200; });
    x.drain();
    toc->scrollTo(toc->getSize() - 1);
    long lastTop = toc->getCurrentValue(MGR_BAR_VERTICAL);
    x.drain();
    Shot("wheel-opened.png");
    ASSERT_GE(lastTop, 6) << "the contents pane shows too many of the " << toc->getSize() << " entries";
    eid table = ElementWithId(b, "tab-stages");
    ASSERT_NE(table, 0u);
    Marker marker(d);
    x.until([&] { return Viewable(marker.shell); });

    _BklGraphic* g = nullptr;
    Calls points;
    auto where = [&] {
        Place p;
        p.element = t->topRecord.element;
        p.offset = t->topRecord.offset;
        p.hpos = t->hpos;
        p.line = toc->getCurrentValue(MGR_BAR_VERTICAL);
        if (g) {
            p.figureX = g->raster->getCurrentValue(MGR_BAR_HORIZONTAL);
            p.figureY = g->raster->getCurrentValue(MGR_BAR_VERTICAL);
        }
        return p;
    };
    // Each pane in the middle of what it can show, so that it can move both ways.
    auto reset = [&] {
        ASSERT_EQ(BKLscrollView(v, table, 0), 0);
        x.drain();
        t->hscroll((t->scrollWidth - t->windowWidth) / 2);
        toc->scrollTo(lastTop / 2);
        if (g) {
            for (long bar : {MGR_BAR_HORIZONTAL, MGR_BAR_VERTICAL}) {
                int maximum = 0, slider = 0;
                XtVaGetValues(bar == MGR_BAR_HORIZONTAL ? g->raster->horizontalBar : g->raster->verticalBar,
                              XmNmaximum, &maximum, XmNsliderSize, &slider, NULL);
                g->raster->_scroll(bar, MGR_SCROLL_SET, (maximum - slider) / 2);
            }
        }
        x.drain();
    };
    auto notch = [&](Widget over, unsigned int button, bool shift) {
        int px, py;
        Middle(over, &px, &py);
        KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
        int before = marker.presses;
        XTestFakeMotionEvent(d, -1, px, py, 0);
        if (shift) XTestFakeKeyEvent(d, shiftKey, True, 0);
        XTestFakeButtonEvent(d, button, True, 0);
        XTestFakeButtonEvent(d, button, False, 0);
        if (shift) XTestFakeKeyEvent(d, shiftKey, False, 0);
        int mx, my;
        Middle(marker.shell, &mx, &my);
        XTestFakeMotionEvent(d, -1, mx, my, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        x.until([&] { return marker.presses > before; });
        x.drain();
    };

    // The expected move of each notch: -1, 0 or 1 for the text pane's top, its sideways position, the
    // contents' top line, the figure's horizontal and vertical bars.
    struct Notch {
        unsigned int button;
        bool shift;
        const char* name;
    } notches[] = {{4, false, "4"}, {5, false, "5"}, {6, false, "6"}, {7, false, "7"}, {5, true, "Shift+5"}};
    auto vertical = [](const Notch& n) { return (n.button == 4 || n.button == 5) && !n.shift; };
    auto way = [](const Notch& n) { return n.button == 4 || n.button == 6 ? -1 : 1; };
    auto compare = [](long a, long b) { return a < b ? -1 : a > b ? 1 : 0; };
    auto textMove = [](const Place& from, const Place& to) {
        auto a = std::make_pair(from.element, from.offset), b = std::make_pair(to.element, to.offset);
        return b < a ? -1 : b > a ? 1 : 0;
    };

    for (int multiMouse : {0, 1}) {
        SCOPED_TRACE("multiMouse " + std::string(multiMouse ? "1" : "absent"));
        if (multiMouse) pg->setResource("multiMouse", 1);
        MgrCanvas::_resetProcessState();
        if (g) {
            BKLdestroyGraphic(g);
            g = nullptr;
            x.drain();
        }
        for (const char* pane : {"text", "contents", "figure"}) {
            if (std::string(pane) == "figure") {
                g = BKLnewGraphic(x.c, "Wheel", BKL_GRAPHIC_RASTER);
                ASSERT_NE(g, nullptr);
                ASSERT_EQ(BKLloadGraphicFile(g, kColour.c_str()), 0);
                g->window->resize(300, 220);
                ASSERT_EQ(BKLmapGraphic(g), 0);
                x.until([&] { return Viewable(g->raster->canvasObj->widget); });
                ASSERT_EQ(BKLgraphicZoom(g, 8.0), 0);
                points.list.clear();
                ASSERT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_POINT, &Calls::Record, &points), 0);
                x.drain();
            }
            Widget over = std::string(pane) == "text"       ? t->canvas->widget
                          : std::string(pane) == "contents" ? toc->canvas->widget
                                                            : g->raster->canvasObj->widget;
            for (const Notch& n : notches) {
                SCOPED_TRACE(std::string(pane) + " pane, notch " + n.name);
                reset();
                Place from = where();
                long bells = t->bellsRung;
                notch(over, n.button, n.shift);
                Place to = where();
                bool text = std::string(pane) == "text", contents = std::string(pane) == "contents",
                     figure = std::string(pane) == "figure";
                // Text pane: its top moves up or down, or its position sideways; nothing else.
                EXPECT_EQ(textMove(from, to), text && vertical(n) ? way(n) : 0)
                    << "top " << from.element << "+" << from.offset << " -> " << to.element << "+" << to.offset;
                EXPECT_EQ(compare(to.hpos, from.hpos), text && !vertical(n) ? way(n) : 0)
                    << "sideways " << from.hpos << " -> " << to.hpos;
                // Contents: three lines up or down; it does not scroll sideways.
                EXPECT_EQ(to.line - from.line, contents && vertical(n) ? 3 * way(n) : 0);
                // Figure: three arrow steps (10 each) of the bar named.
                EXPECT_EQ(to.figureY - from.figureY, figure && vertical(n) ? 30 * way(n) : 0);
                EXPECT_EQ(to.figureX - from.figureX, figure && !vertical(n) ? 30 * way(n) : 0);
                // Never a click.
                EXPECT_FALSE(t->isSelected());
                EXPECT_TRUE(points.list.empty());
                EXPECT_EQ(t->bellsRung, bells);
            }
        }
    }
    Shot("wheel-figure.png");
    BKLdestroyGraphic(g);
    BKLdestroyBook(b);
}
