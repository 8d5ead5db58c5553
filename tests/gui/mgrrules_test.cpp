// The canvas's rules that need no server: navigation keys, double-click timing, button masks, the wheel's
// notches and the line steps they make, and the exposure bounding box.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include "gui/mgrcanvas.h"
#include "gui/mgrswin.h"

TEST(MgrRulesTest, NavigationKeys) {
    struct Case {
        KeySym keysym;
        int code;
    } cases[] = {
        {XK_Home, MGR_KEY_HOME},   {0xFFD8, MGR_KEY_HOME},       // R7
        {XK_Left, MGR_KEY_LEFT},   {0xFFDB, MGR_KEY_LEFT},       // R10
        {XK_Up, MGR_KEY_UP},       {XK_Right, MGR_KEY_RIGHT},    {0xFFDD, MGR_KEY_RIGHT},  // R12
        {XK_Down, MGR_KEY_DOWN},   {XK_Prior, MGR_KEY_PAGE_UP},  {0xFFDA, MGR_KEY_PAGE_UP},  // R9
        {XK_Next, MGR_KEY_PAGE_DOWN}, {0xFFE0, MGR_KEY_PAGE_DOWN},  // R15
        {XK_End, MGR_KEY_END},     {0xFFDE, MGR_KEY_END},        // R13
        // R8 and R14 are not mapped; neither are letters, Return or Begin (just past End).
        {0xFFD9, MGR_KEY_OTHER},   {0xFFDF, MGR_KEY_OTHER},      {XK_a, MGR_KEY_OTHER},
        {XK_Return, MGR_KEY_OTHER}, {XK_Begin, MGR_KEY_OTHER},   {XK_KP_Up, MGR_KEY_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(MgrCanvas::_keyCode(c.keysym), c.code) << std::hex << c.keysym;
}

TEST(MgrRulesTest, DoubleClickTimingAndButtons) {
    struct Case {
        unsigned long previous, now;
        bool doubleClick;
    } cases[] = {
        {10000, 10200, true},  {10000, 10249, true},      {10000, 10250, false},
        {10000, 10300, false}, {0xFFFFFFF0, 0x40, true},  // the 32-bit server clock wrapped
        {10000, 10000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MgrCanvas::_isDoubleClick(c.previous, c.now), c.doubleClick) << c.previous << " " << c.now;

    // Presses: one bit per button with "multiMouse" set, always 10 without.
    EXPECT_EQ(MgrCanvas::_pressButtons(1, 1), 2);
    EXPECT_EQ(MgrCanvas::_pressButtons(1, 2), 4);
    EXPECT_EQ(MgrCanvas::_pressButtons(3, 3), 8);
    EXPECT_EQ(MgrCanvas::_pressButtons(0, 2), 10);
    EXPECT_EQ(MgrCanvas::_pressButtons(-1, 1), 10);
    // Drags: the buttons held; button 4 alone counts for nothing.
    EXPECT_EQ(MgrCanvas::_dragButtons(1, Button1Mask | Button3Mask), 10);
    EXPECT_EQ(MgrCanvas::_dragButtons(1, Button2Mask | ShiftMask), 4);
    EXPECT_EQ(MgrCanvas::_dragButtons(0, Button2Mask), 10);
    EXPECT_EQ(MgrCanvas::_dragButtons(1, Button4Mask), 0);
    EXPECT_EQ(MgrCanvas::_dragButtons(0, Button4Mask), 0);
}

TEST(MgrRulesTest, WheelNotchesAndTheirLineSteps) {
    // Buttons 4 and 5 up and down, 6 and 7 (and Shift with 4 or 5) left and right; any other button is no
    // wheel.
    struct Case {
        unsigned int button, state;
        int way, bar;
    } cases[] = {
        {4, 0, -1, MGR_BAR_VERTICAL},
        {5, 0, 1, MGR_BAR_VERTICAL},
        {6, 0, -1, MGR_BAR_HORIZONTAL},
        {7, 0, 1, MGR_BAR_HORIZONTAL},
        {4, ShiftMask, -1, MGR_BAR_HORIZONTAL},
        {5, ShiftMask | Button1Mask, 1, MGR_BAR_HORIZONTAL},
        {5, ControlMask, 1, MGR_BAR_VERTICAL},
        {6, ShiftMask, -1, MGR_BAR_HORIZONTAL},
        {1, 0, 0, -1},
        {3, ShiftMask, 0, -1},
        {8, 0, 0, -1},
        {9, 0, 0, -1},
    };
    for (const Case& c : cases) {
        int bar = -1;
        int way = MgrCanvas::_wheelStep(c.button, c.state, &bar);
        EXPECT_EQ(way, c.way) << "button " << c.button << " state " << c.state;
        if (c.way) {
            EXPECT_EQ(bar, c.bar) << "button " << c.button << " state " << c.state;
        }
    }

    // A line step moves by the increment and stays between the minimum and the last position.
    struct Step {
        long value;
        int way;
        long increment, minimum, maximum, slider, expected;
    } steps[] = {
        {50, 1, 10, 0, 200, 20, 60},  {50, -1, 10, 0, 200, 20, 40},  {175, 1, 10, 0, 200, 20, 180},
        {180, 1, 10, 0, 200, 20, 180}, {5, -1, 10, 0, 200, 20, 0},    {0, -1, 10, 0, 200, 20, 0},
        {12, -1, 1, 10, 30, 5, 11},    {10, -1, 1, 10, 30, 5, 10},    {0, 1, 10, 0, 100, 100, 0},
        {0, 1, 10, 0, 50, 100, 0},  // a slider larger than the range: nowhere to go
    };
    for (const Step& t : steps)
        EXPECT_EQ(MgrSwin::_lineStepValue(t.value, t.way, t.increment, t.minimum, t.maximum, t.slider), t.expected)
            << t.value << " " << t.way;
}

TEST(MgrRulesTest, ExposureBoundingBox) {
    int x = 10, y = 10, width = 5, height = 5;
    MgrCanvas::_mergeRect(&x, &y, &width, &height, 40, 2, 5, 5);
    MgrCanvas::_mergeRect(&x, &y, &width, &height, 0, 30, 5, 5);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(width, 45);
    EXPECT_EQ(height, 33);
    // A rectangle inside changes nothing.
    MgrCanvas::_mergeRect(&x, &y, &width, &height, 3, 4, 1, 1);
    EXPECT_EQ(x + width, 45);
    EXPECT_EQ(y + height, 35);
}
