// The scrolled window on a private X server: bar values confirmed or refused, unconfirmed steps springing
// back (each bar to its own last accepted value), drags with and without drag reports, keyboard scroll
// requests, pixel scrolling without exposures, and the canvas it makes and owns.
#include "support/guitest.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"
#include "gui/win.h"

// The call runs during static initialization, so it happens before the body of any TEST in this
// file.
static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// One scroll notification as the window handed it to Owner::Scrolled, kept in arrival order so
// tests can check the first, the last or all of them.
struct Note {
    long bar;
    int action;
    long value;
};

// The owner: records notifications and, when told, confirms a position for the bar it was asked about.
struct Owner {
    MgrSwin* swin = nullptr;
    std::vector<Note> notes;
    // Confirm the fixed confirmValue for the bar named in each notification; follow, when also
    // set, wins over it.
    bool confirm = false;
    bool follow = false;  // confirm the value the notification carries
    long confirmValue = 0;
    // Registered as callback kind 1, the scroll notification. It records first and only then
    // confirms, so a note exists even when the confirmation is refused. Confirming passes -1 for
    // slider, maximum and increment, which leave those as they are, so only the value changes,
    // under the same fit rule SetValuesTable checks.
    static void Scrolled(Mgr* window, void* data, long bar, int action, long value) {
        Owner* self = (Owner*)data;
        // The first argument must be the scrolled window the callback was added to, not its
        // canvas.
        EXPECT_EQ(window, self->swin);
        self->notes.push_back({bar, action, value});
        if (self->confirm || self->follow)
            self->swin->_setValues((unsigned long)bar, self->follow ? value : self->confirmValue, -1, -1, -1);
    }
    // Registered as kind 0 only to show that nothing in these tests fires it; any call fails the
    // test.
    static void Unused(Mgr*, void*, long, int, long) { ADD_FAILURE() << "kind 0 called"; }
};

struct Exposures {
    int count = 0;
    // Counts calls only; the event is ignored, so tests reset count before the step they measure.
    static void Record(Mgr*, void* data, _MgrEvent*) { ((Exposures*)data)->count++; }
};

// v starts at -1, so a resource the widget does not write reads back as -1. The resources read
// here are int-sized, such as value, sliderSize, maximum and increment.
int BarValue(Widget bar, const char* name) {
    int v = -1;
    XtVaGetValues(bar, name, &v, NULL);
    return v;
}

// IsViewable means the window and all its ancestors are mapped, so this holds only once both the
// scrolled window and the top-level window are up.
bool Viewable(Display* d, Widget w) {
    XWindowAttributes a;
    return XtWindow(w) && XGetWindowAttributes(d, XtWindow(w), &a) && a.map_state == IsViewable;
}

// A top-level window with one scrolled window of 340x240 and its canvas.
struct Scene {
    // Declared first, so it is built before win and swin use it and destroyed after ~Scene's body
    // has deleted win.
    Pg pg;
    WinBase* win;
    MgrSwin* swin;
    Owner owner;
    explicit Scene(unsigned long flags, const char* name = "raster")
        : pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0) {
        win = new WinBase(&pg, "top", nullptr, "Scrolled", WIN_TOPLEVEL, nullptr);
        swin = new MgrSwin(name, &pg, win, flags);
        owner.swin = swin;
        // Both callbacks go in before the canvas exists, so no notification can be missed.
        swin->addCallback(1, Owner::Scrolled, &owner);
        swin->addCallback(0, Owner::Unused, &owner);
        // Makes the canvas that fills the work area; later calls return the same canvas.
        swin->getCanvas(nullptr);
        swin->resize(340, 240);
        swin->map();
        win->map();
        // Clicks and XTest events need real on-screen geometry, so the scene waits until the
        // canvas is actually viewable.
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(pg.display, swin->canvas->widget); });
        // Handles leftover events such as first exposures, so a test starts from a quiet queue.
        Drain(pg.display, pg.appContext);
    }
    // The destructor body runs before members are destroyed, so win goes while pg is still alive.
    ~Scene() { delete win; }
};

}  // namespace

TEST(SwinTest, SetValuesTable) {
    InitBase();
    Scene s(MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL);
    struct Case {
        unsigned long bar;
        long value, slider, maximum, increment;
        // Expected afterwards (from a bar at value 0, slider 1, maximum 100, increments 1).
        int wantValue, wantSlider, wantMaximum, wantIncrement;
        // lastAccepted is preset to -7 each round, so -1 here means the sentinel must survive.
        long wantAccepted;  // -1: unchanged
    } cases[] = {
        {2, 95, 10, 100, -1, 0, 10, 100, 1, -1},   // 95 > 100 - 10: refused; slider and maximum set
        {2, 5, 200, 100, 1, 0, 100, 100, 1, -1},   // slider cut to the maximum; 5 > 0: refused
        {2, -1, -1, -1, -1, 0, 1, 100, 1, -1},     // only the slider, to what it is
        {2, 30, 10, 100, 7, 30, 10, 100, 7, 30},   // all set, the value accepted
        {2, 90, -1, 100, -1, 90, 1, 100, 1, 90},    // the present slider of 1: 90 fits
        {2, 50, 20, 60, -1, 0, 20, 60, 1, -1},     // 50 > 60 - 20
        {1, 40, 60, 100, 2, 40, 60, 100, 2, 40},   // horizontal bar (bit 0 set)
        {3, 0, 10, 50, -1, 0, 10, 50, 1, 0},       // 3 selects the horizontal bar too; 0 accepted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bar) + " " + std::to_string(c.value) + " " + std::to_string(c.slider) + " " +
                     std::to_string(c.maximum));
        // Each row starts from the same state on both bars, so earlier rows cannot leak into later
        // ones. Example row {2, 95, 10, 100}: 100 - 10 = 90 < 95, so the value stays 0 while
        // slider 10 and maximum 100 still apply.
        for (Widget bar : {s.swin->horizontalBar, s.swin->verticalBar})
            XtVaSetValues(bar, XmNvalue, 0, XmNsliderSize, 1, XmNmaximum, 100, XmNincrement, 1, XmNpageIncrement,
                          1, NULL);
        // -7 is a value no call could store, so any write to either slot shows up.
        s.swin->lastAccepted[0] = s.swin->lastAccepted[1] = -7;
        // Row {2, 5, 200, 100}: the slider of 200 is cut to 100, leaving room only for value 0, so
        // 5 is refused.
        s.swin->_setValues(c.bar, c.value, c.slider, c.maximum, c.increment);
        // Only bit 0 picks the bar: 1 and 3 mean horizontal, 2 means vertical.
        Widget bar = (c.bar & 1) ? s.swin->horizontalBar : s.swin->verticalBar;
        Widget other = (c.bar & 1) ? s.swin->verticalBar : s.swin->horizontalBar;
        EXPECT_EQ(BarValue(bar, XmNvalue), c.wantValue);
        EXPECT_EQ(BarValue(bar, XmNsliderSize), c.wantSlider);
        EXPECT_EQ(BarValue(bar, XmNmaximum), c.wantMaximum);
        EXPECT_EQ(BarValue(bar, XmNincrement), c.wantIncrement);
        // One increment argument sets both the line and the page increment.
        EXPECT_EQ(BarValue(bar, XmNpageIncrement), c.wantIncrement);
        EXPECT_EQ(BarValue(bar, XmNminimum), 0);
        // Slot 0 belongs to the horizontal bar and slot 1 to the vertical bar, whatever the bar
        // number's other bits.
        EXPECT_EQ(s.swin->lastAccepted[(c.bar & 1) ? 0 : 1], c.wantAccepted == -1 ? -7 : c.wantAccepted);
        EXPECT_EQ(s.swin->lastAccepted[(c.bar & 1) ? 1 : 0], -7);  // the other bar's is its own
        // The other bar keeps the slider of 1 it was reset to, so one call changes one bar only.
        EXPECT_EQ(BarValue(other, XmNsliderSize), 1);
    }

    // getView and getCurrentValue read the bars; after removeScrollbars everything is 0 and nothing acts.
    s.swin->_setValues(1, 12, 30, 100, -1);
    // Horizontal value 12 with slider 30 and vertical value 21 with slider 40, so getView must
    // report 12, 21, 30, 40: each bar's value as origin and its slider as extent.
    s.swin->_setValues(2, 21, 40, 100, -1);
    int x = -1, y = -1, width = -1, height = -1;
    s.swin->getView(&x, &y, &width, &height);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 21);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 40);
    EXPECT_EQ(s.swin->getCurrentValue(1), 12);
    EXPECT_EQ(s.swin->getCurrentValue(2), 21);
    // Bar 1 is the horizontal one; hiding and showing it must not destroy it.
    s.swin->unmanageSbar(1);
    EXPECT_FALSE(XtIsManaged(s.swin->horizontalBar));
    s.swin->manageSbar(1);
    EXPECT_TRUE(XtIsManaged(s.swin->horizontalBar));
    // Kept before removeScrollbars so the old widget can still be checked afterwards.
    Widget vertical = s.swin->verticalBar;
    s.swin->removeScrollbars();
    EXPECT_FALSE(XtIsManaged(vertical));
    s.swin->getView(&x, &y, &width, &height);
    EXPECT_EQ(x + y + width + height, 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(height, 0);
    // After removal these calls must change nothing: the kept widget stays unmanaged and values
    // read as 0.
    s.swin->_setValues(2, 1, 2, 3, 4);
    s.swin->manageSbar(2);
    EXPECT_FALSE(XtIsManaged(vertical));
    EXPECT_EQ(s.swin->getCurrentValue(2), 0);
}

TEST(SwinTest, UnconfirmedStepsSpringBackPerBar) {
    InitBase();
    Scene s(MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL);
    Display* d = s.pg.display;
    // Both bars get slider 10, maximum 100 and increment 10, so one page step moves 10 and values
    // up to 90 fit. The vertical bar sits at 30 and the horizontal at 10, so a spring-back to the
    // wrong bar's value would show.
    s.swin->_setValues(2, 30, 10, 100, 10);
    s.swin->_setValues(1, 10, 10, 100, 10);
    Drain(d, s.pg.appContext);

    // A click in a trough after the slider asks for the next page of that bar.
    auto pageForward = [&](Widget bar) {
        Dimension width = 0, height = 0;
        XtVaGetValues(bar, XmNwidth, &width, XmNheight, &height, NULL);
        // The bar's orientation is read from its shape rather than from which member it is.
        bool vertical = height > width;
        Position rx, ry;
        // Five sixths of the way along lies past the slider (near the start here) and before the
        // far arrow, in the trough.
        XtTranslateCoords(bar, vertical ? width / 2 : width - width / 6, vertical ? height - height / 6 : height / 2,
                          &rx, &ry);
        size_t before = s.owner.notes.size();
        Click(d, rx, ry);
        // Waits for the new note, then drains so the spring-back that follows the unconfirmed step
        // is also processed.
        DispatchUntil(d, s.pg.appContext, [&] { return s.owner.notes.size() > before; });
        Drain(d, s.pg.appContext);
    };

    // Horizontal step, not confirmed: back to 10 (its own last value, not the vertical bar's 30).
    pageForward(s.swin->horizontalBar);
    ASSERT_FALSE(s.owner.notes.empty());
    EXPECT_EQ(s.owner.notes[0].bar, MGR_BAR_HORIZONTAL);
    EXPECT_EQ(s.owner.notes[0].action, MGR_SCROLL_PAGE_FORWARD);
    // 10 + page increment 10 = 20: the value the bar asked for before it went back.
    EXPECT_EQ(s.owner.notes[0].value, 20);
    EXPECT_EQ(s.swin->getCurrentValue(1), 10);
    EXPECT_EQ(s.swin->getCurrentValue(2), 30);

    // Vertical step, not confirmed: back to 30.
    s.owner.notes.clear();
    pageForward(s.swin->verticalBar);
    EXPECT_EQ(s.owner.notes[0].bar, MGR_BAR_VERTICAL);
    EXPECT_EQ(s.owner.notes[0].action, MGR_SCROLL_PAGE_FORWARD);
    EXPECT_EQ(s.swin->getCurrentValue(2), 30);
    EXPECT_EQ(s.swin->getCurrentValue(1), 10);

    // Confirmed at another place than the bar went: the owner's value stands.
    s.owner.notes.clear();
    // Scrolled now calls _setValues(2, 55): 55 ≤ 100 - 10, so it is accepted and recorded as the
    // vertical bar's last accepted value.
    s.owner.confirm = true;
    s.owner.confirmValue = 55;
    pageForward(s.swin->verticalBar);
    EXPECT_EQ(s.swin->getCurrentValue(2), 55);
    EXPECT_EQ(s.swin->lastAccepted[1], 55);
    EXPECT_EQ(s.swin->getCurrentValue(1), 10);
}

// A notch of the mouse wheel over the canvas (a real press and release of button 4 to 7 through XTest) makes
// three line steps of the bar it names, each with the value a click on that bar's arrow gives; a window
// without that bar does not scroll that way.
TEST(SwinTest, WheelNotchesStepAsTheArrowsDo) {
    InitBase();
    Scene s(MGR_SWIN_HORIZONTAL | MGR_SWIN_VERTICAL);
    Display* d = s.pg.display;
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // The pointer is moved over the canvas first, so the wheel buttons go to it; Shift is held
    // around the press and release only.
    auto notch = [&](Widget over, unsigned int button, bool withShift) {
        int x, y;
        Middle(over, &x, &y);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        if (withShift) XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeButtonEvent(d, button, True, 0);
        XTestFakeButtonEvent(d, button, False, 0);
        if (withShift) XTestFakeKeyEvent(d, shift, False, 0);
        XFlush(d);
    };
    // Both bars at 50 with slider 10 in 200, so three steps of 10 either way stay in range.
    auto reset = [&] {
        s.swin->_setValues(1, 50, 10, 200, 10);
        s.swin->_setValues(2, 50, 10, 200, 10);
        s.owner.notes.clear();
    };
    // What one click on an arrow of a bar reports, from value 50.
    auto arrow = [&](Widget bar, bool forward) {
        // Clicks 4 pixels from an end of the bar, inside that end's arrow, and returns the first
        // note as the reference for the wheel.
        reset();
        Dimension width = 0, height = 0;
        XtVaGetValues(bar, XmNwidth, &width, XmNheight, &height, NULL);
        bool vertical = height > width;
        int along = forward ? (vertical ? height : width) - 4 : 4;
        Position rx, ry;
        XtTranslateCoords(bar, vertical ? width / 2 : along, vertical ? along : height / 2, &rx, &ry);
        Click(d, rx, ry);
        DispatchUntil(d, s.pg.appContext, [&] { return !s.owner.notes.empty(); });
        Drain(d, s.pg.appContext);
        return s.owner.notes.at(0);
    };
    // Each step is confirmed at its own value, so the three notch steps build on each other.
    s.owner.follow = true;
    // Buttons 4 and 5 step the vertical bar back and forth, 6 and 7 the horizontal one; with
    // Shift, 4 and 5 move the horizontal bar instead.
    struct Case {
        unsigned int button;
        bool shift;
        Widget bar;
        bool forward;
    } cases[] = {
        {4, false, s.swin->verticalBar, false},  {5, false, s.swin->verticalBar, true},
        {6, false, s.swin->horizontalBar, false}, {7, false, s.swin->horizontalBar, true},
        {5, true, s.swin->horizontalBar, true},   {4, true, s.swin->horizontalBar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button) + (c.shift ? " with Shift" : ""));
        Note byArrow = arrow(c.bar, c.forward);
        EXPECT_EQ(byArrow.action, c.forward ? MGR_SCROLL_LINE_FORWARD : MGR_SCROLL_LINE_BACK);
        // 50 ± the increment of 10.
        EXPECT_EQ(byArrow.value, c.forward ? 60 : 40);
        reset();
        notch(s.swin->canvas->widget, c.button, c.shift);
        DispatchUntil(d, s.pg.appContext, [&] { return s.owner.notes.size() >= 3; });
        Drain(d, s.pg.appContext);
        ASSERT_EQ(s.owner.notes.size(), 3u);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(s.owner.notes[i].bar, byArrow.bar);
            EXPECT_EQ(s.owner.notes[i].action, byArrow.action);
            // Confirmed steps add up: forward gives 60, 70, 80; back gives 40, 30, 20.
            EXPECT_EQ(s.owner.notes[i].value, 50 + (c.forward ? 10 : -10) * (i + 1));
        }
        EXPECT_EQ(s.swin->getCurrentValue(byArrow.bar), c.forward ? 80 : 20);
    }

    // Steps the owner does not confirm leave the bar where it was: each asks for the same next line.
    s.owner.follow = false;
    // Back at 50 with follow off, each of the three steps starts from 50 and asks for 60, and the
    // bar stays at 50.
    reset();
    notch(s.swin->canvas->widget, 5, false);
    DispatchUntil(d, s.pg.appContext, [&] { return s.owner.notes.size() >= 3; });
    Drain(d, s.pg.appContext);
    ASSERT_EQ(s.owner.notes.size(), 3u);
    for (const Note& n : s.owner.notes) EXPECT_EQ(n.value, 60);
    EXPECT_EQ(s.swin->getCurrentValue(MGR_BAR_VERTICAL), 50);
}

// A window with a vertical bar only: a sideways notch reports nothing; the notch after it is reported alone.
TEST(SwinTest, WheelSidewaysWithoutAHorizontalBarDoesNothing) {
    InitBase();
    Scene s(MGR_SWIN_VERTICAL);
    Display* d = s.pg.display;
    s.owner.follow = true;
    s.swin->_setValues(2, 50, 10, 200, 10);
    int x, y;
    Middle(s.swin->canvas->widget, &x, &y);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    // Buttons 7 and 6 are sideways notches; with no horizontal bar they must add no notes. Only
    // button 4 reports, with three line-backs of 10: 50 to 40, 30, 20.
    for (unsigned int button : {7u, 6u, 4u}) {
        XTestFakeButtonEvent(d, button, True, 0);
        XTestFakeButtonEvent(d, button, False, 0);
    }
    XFlush(d);
    DispatchUntil(d, s.pg.appContext, [&] { return s.owner.notes.size() >= 3; });
    Drain(d, s.pg.appContext);
    ASSERT_EQ(s.owner.notes.size(), 3u);
    for (const Note& n : s.owner.notes) {
        EXPECT_EQ(n.bar, MGR_BAR_VERTICAL);
        EXPECT_EQ(n.action, MGR_SCROLL_LINE_BACK);
    }
    EXPECT_EQ(s.swin->getCurrentValue(MGR_BAR_VERTICAL), 20);
}

TEST(SwinTest, DragsReportedOnlyWhenAsked) {
    InitBase();
    // The same drag is run with and without drag reports, each in a fresh scene.
    for (unsigned long drag : {0ul, (unsigned long)MGR_SWIN_DRAG}) {
        SCOPED_TRACE(drag);
        Scene s(MGR_SWIN_VERTICAL | drag);
        Display* d = s.pg.display;
        // Only the vertical flag was given, so no horizontal bar is made.
        EXPECT_EQ(s.swin->horizontalBar, nullptr);
        s.owner.follow = true;
        // Value 0 with slider 20 of 100 and increment 5: the slider starts at the top, and any
        // movement down gives a value above 0.
        s.swin->_setValues(2, 0, 20, 100, 5);
        Drain(d, s.pg.appContext);
        Widget bar = s.swin->verticalBar;
        Dimension width = 0, height = 0;
        XtVaGetValues(bar, XmNwidth, &width, XmNheight, &height, NULL);
        Position rx, ry;
        // The slider sits at the top of the trough, just below the arrow (about as long as the bar is wide).
        XtTranslateCoords(bar, width / 2, width + 6, &rx, &ry);
        // Button 1 is pressed on the slider and then moved 10 pixels at a time; XSync and Drain
        // after each step make sure the toolkit sees every motion before the next.
        XTestFakeMotionEvent(d, -1, rx, ry, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XSync(d, False);
        Drain(d, s.pg.appContext);
        for (int step = 1; step <= 5; step++) {
            XTestFakeMotionEvent(d, -1, rx, ry + step * 10, 0);
            XSync(d, False);
            Drain(d, s.pg.appContext);
        }
        // Without MGR_SWIN_DRAG the motion alone must report nothing.
        if (!drag) {
            EXPECT_TRUE(s.owner.notes.empty());
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        // The release ends the drag with a MGR_SCROLL_SET note, which is always the last one.
        DispatchUntil(d, s.pg.appContext, [&] {
            return !s.owner.notes.empty() && s.owner.notes.back().action == MGR_SCROLL_SET;
        });
        int drags = 0;
        for (const Note& n : s.owner.notes) drags += n.action == MGR_SCROLL_DRAG;
        // With drag reports the first note is already a moved value; without them the final set is
        // the only note.
        if (drag) {
            EXPECT_GT(drags, 0);
            EXPECT_GT(s.owner.notes.front().value, 0);
        } else {
            EXPECT_EQ(s.owner.notes.size(), 1u);
        }
        EXPECT_EQ(s.owner.notes.back().bar, MGR_BAR_VERTICAL);
        EXPECT_GT(s.owner.notes.back().value, 0);
    }
}

TEST(SwinTest, ScrollRequestsNamesAndCanvas) {
    InitBase();
    Scene s(MGR_SWIN_VERTICAL, "raster");
    // Widget names come from the given name plus _scrollwin, _scrollbar and _draw.
    EXPECT_STREQ(XtName(s.swin->widget), "raster_scrollwin");
    EXPECT_TRUE(XmIsScrolledWindow(s.swin->widget));
    EXPECT_STREQ(XtName(s.swin->verticalBar), "raster_scrollbar");
    EXPECT_EQ(s.swin->horizontalBar, nullptr);
    unsigned char policy = 0;
    XtVaGetValues(s.swin->widget, XmNscrollingPolicy, &policy, NULL);
    // A window created without MGR_SWIN_AUTOMATIC uses application-defined scrolling, so the bars
    // only move through _setValues and the owner.
    EXPECT_EQ(policy, XmAPPLICATION_DEFINED);
    MgrCanvas* canvas = s.swin->canvas;
    ASSERT_NE(canvas, nullptr);
    EXPECT_STREQ(XtName(canvas->widget), "raster_draw");
    EXPECT_EQ(s.swin->getCanvas(nullptr), canvas);
    // Once a canvas exists, any name passed to getCanvas returns that same canvas.
    EXPECT_EQ(s.swin->getCanvas("other"), canvas);
    Widget work = nullptr;
    XtVaGetValues(s.swin->widget, XmNworkWindow, &work, NULL);
    EXPECT_EQ(work, canvas->widget);
    EXPECT_TRUE(XtIsManaged(canvas->widget));

    // Keyboard requests reach the owner as bar actions with value 0.
    struct Case {
        // The bar is 2 for up and down and 1 for left and right; page requests are actions 1 and
        // 2, line requests 3 and 4.
        void (MgrSwin::*op)();
        long bar;
        int action;
    } cases[] = {
        {&MgrSwin::scrollUp, 2, 1},       {&MgrSwin::scrollDown, 2, 2},      {&MgrSwin::lineScrollUp, 2, 3},
        {&MgrSwin::lineScrollDown, 2, 4}, {&MgrSwin::scrollLeft, 1, 1},      {&MgrSwin::scrollRight, 1, 2},
        {&MgrSwin::lineScrollLeft, 1, 3}, {&MgrSwin::lineScrollRight, 1, 4},
    };
    for (const Case& c : cases) {
        s.owner.notes.clear();
        (s.swin->*c.op)();
        ASSERT_EQ(s.owner.notes.size(), 1u);
        EXPECT_EQ(s.owner.notes[0].bar, c.bar);
        EXPECT_EQ(s.owner.notes[0].action, c.action);
        EXPECT_EQ(s.owner.notes[0].value, 0);
    }
    // A null procedure replaces the owner's kind-1 callback, so the next request reaches no one.
    s.swin->addCallback(1, (MgrScrollProc) nullptr, nullptr);
    s.owner.notes.clear();
    s.swin->lineScrollDown();
    EXPECT_TRUE(s.owner.notes.empty());

    // Canvas operations through the window.
    WinObj* got = nullptr;
    short x = -1, y = -1, width = 0, height = 0;
    // The drawing rectangle is the whole canvas from 0,0; over 100 pixels high because the canvas
    // fills most of the 240-pixel window.
    s.swin->getDrawingRect(&got, &x, &y, &width, &height);
    int canvasWidth = 0, canvasHeight = 0;
    canvas->getGeometry(nullptr, nullptr, &canvasWidth, &canvasHeight);
    EXPECT_EQ(got, canvas);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, canvasWidth);
    EXPECT_EQ(height, canvasHeight);
    EXPECT_GT(height, 100);
    Exposures exposures;
    // Expose callbacks added to the window are stored on its canvas, and removing them clears that
    // slot.
    s.swin->addCallback(MGR_KIND_EXPOSE, Exposures::Record, &exposures);
    EXPECT_EQ(canvas->callbacks[MGR_KIND_EXPOSE].proc, &Exposures::Record);
    s.swin->removeCallback(MGR_KIND_EXPOSE);
    EXPECT_EQ(canvas->callbacks[MGR_KIND_EXPOSE].proc, nullptr);
    // Only checked to return without failing; nothing is measured.
    s.swin->startDrawingWait();
    s.swin->endDrawingWait();
    s.swin->setDrawingCursor("hand2");
    s.swin->setDrawingCursor(nullptr);
    _MgrEvent poll;
    memset(&poll, 0, sizeof poll);
    poll.buttons = 2;
    EXPECT_EQ(s.swin->getMouse(&poll), 0);

    // "text" names its canvas text_draw; an automatic window takes Motif's own bars, without drag scrolling.
    MgrSwin* text = new MgrSwin("text", &s.pg, s.win, MGR_SWIN_AUTOMATIC | MGR_SWIN_VERTICAL);
    XtVaGetValues(text->widget, XmNscrollingPolicy, &policy, NULL);
    EXPECT_EQ(policy, XmAUTOMATIC);
    ASSERT_NE(text->verticalBar, nullptr);
    ASSERT_NE(text->horizontalBar, nullptr);
    EXPECT_EQ(XtHasCallbacks(text->verticalBar, XmNdragCallback), XtCallbackHasNone);
    EXPECT_EQ(XtHasCallbacks(text->horizontalBar, XmNdragCallback), XtCallbackHasNone);
    EXPECT_STREQ(XtName(text->getCanvas(nullptr)->widget), "text_draw");
    // MGR_SWIN_DRAG adds a drag callback even to Motif's own bars.
    MgrSwin* dragging = new MgrSwin("fig", &s.pg, s.win, MGR_SWIN_AUTOMATIC | MGR_SWIN_DRAG);
    EXPECT_EQ(XtHasCallbacks(dragging->verticalBar, XmNdragCallback), XtCallbackHasSome);
    delete dragging;
    delete text;

    // Without widget: no bars, no canvas, nothing done.
    MgrSwin bare(&s.pg);
    EXPECT_EQ(bare.getCanvas(nullptr), nullptr);
    bare.getDrawingRect(&got, &x, &y, &width, &height);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(width, 0);
    bare.scrollView(0, 10, 100, 100);
    bare._setValues(2, 1, 1, 10, 1);
    EXPECT_EQ(bare.getMouse(&poll), 0);
    WinObj none(&s.pg);
    // A parent without a widget yields no widget and no bars, even with flags 3.
    MgrSwin orphan("orphan", &s.pg, &none, 3);
    EXPECT_EQ(orphan.widget, nullptr);
    EXPECT_EQ(orphan.verticalBar, nullptr);
}

TEST(SwinTest, ScrollViewMovesPixelsWithoutExposures) {
    InitBase();
    Scene s(MGR_SWIN_VERTICAL);
    Display* d = s.pg.display;
    Widget cw = s.swin->canvas->widget;
    Window w = XtWindow(cw);
    Exposures exposures;
    s.swin->addCallback(MGR_KIND_EXPOSE, Exposures::Record, &exposures);
    s.swin->setDrawingBackground("#000000");
    Pixel background = 0;
    XtVaGetValues(cw, XmNbackground, &background, NULL);
    Drain(d, s.pg.appContext);
    const int W = 300, H = 200;
    // Each value has bit 0x800000 set and fits in 24 bits; for example, pattern(1, 0) = 0x800000 |
    // 211 = 0x8000d3.
    auto pattern = [](int x, int y) -> unsigned long { return 0x800000ul | (unsigned long)(x * 211 + y * 3) % 0x7fffff; };
    Visual* visual = DefaultVisual(d, s.pg.screenNumber);
    int depth = DefaultDepth(d, s.pg.screenNumber);
    // At depth 24, XPutPixel values go to the window unchanged, so pixels read back can be
    // compared exactly.
    ASSERT_EQ(depth, 24);
    GC gc = XCreateGC(d, w, 0, nullptr);
    Dimension cwWidth = 0, cwHeight = 0;
    XtVaGetValues(cw, XmNwidth, &cwWidth, XmNheight, &cwHeight, NULL);
    // The pattern area must lie inside the canvas, or XGetImage would read outside it.
    ASSERT_GE(cwWidth, W);
    ASSERT_GE(cwHeight, H);

    // The last row scrolls 250 rows of a 200-row area, so nothing of the old pattern remains and
    // every pixel must be the background.
    struct Case {
        int dx, dy;
    } cases[] = {{0, 20}, {0, -20}, {15, 0}, {-15, 0}, {0, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        XImage* image = XCreateImage(d, visual, (unsigned)depth, ZPixmap, 0, nullptr, W, H, 32, 0);
        // Allocated with calloc so that XDestroyImage can free it with the image.
        image->data = (char*)calloc((size_t)image->bytes_per_line, H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) XPutPixel(image, x, y, pattern(x, y));
        XPutImage(d, w, gc, image, 0, 0, 0, 0, W, H);
        XDestroyImage(image);
        // The drawing's own events are handled before the count is reset, so only exposures caused
        // by scrollView count.
        Drain(d, s.pg.appContext);
        exposures.count = 0;

        s.swin->scrollView(c.dx, c.dy, W, H);
        Drain(d, s.pg.appContext);
        EXPECT_EQ(exposures.count, 0);
        XImage* got = XGetImage(d, w, 0, 0, W, H, AllPlanes, ZPixmap);
        ASSERT_NE(got, nullptr);
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Content moves by (dx, dy): with dy = 20, row 25 must show pattern row 5, and
                // rows 0 to 19 must show the background.
                int sx = x - c.dx, sy = y - c.dy;
                unsigned long want = sx >= 0 && sx < W && sy >= 0 && sy < H ? pattern(sx, sy) : background;
                // wrong counts every bad pixel, but only the first three are reported, to keep the
                // output short.
                if (XGetPixel(got, x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << XGetPixel(got, x, y)
                                  << " not " << want;
            }
        EXPECT_EQ(wrong, 0);
        XDestroyImage(got);
    }
    XFreeGC(d, gc);
}
