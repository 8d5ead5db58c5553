// The text view's horizontal scroll position for a place that a move brings into view (a hit, an element
// jumped to), without a display: a place that the pane shows at its left edge (its end a margin inside the
// right edge) brings the pane back there, wherever it stood; any other place wholly in the pane keeps the
// position; one outside comes in with its end a margin inside the right edge, or, too wide for that, with its
// start a margin inside the left edge; the position never leaves the content.
#include <gtest/gtest.h>

#include "views/browser.h"

TEST(BrowserHScroll, APlaceOutsideThePaneComesIntoIt) {
    const int m = BROWSER_MARGIN;
    struct Case {
        const char* what;
        long hpos;
        int left, right;
        long scrollWidth;
        long expected;
    } cases[] = {
        {"inside, pane at the left edge", 0, 100, 200, 1000, 0},
        {"inside, pane scrolled", 300, 350, 450, 1000, 300},
        {"inside a scrolled pane, fits at its left edge", 100, 150, 300, 1000, 0},
        {"inside a scrolled pane, its end at the margin of the left edge's pane", 100, 200, 400 - m, 1000, 0},
        {"inside a scrolled pane, one pixel past that margin", 100, 200, 400 - m + 1, 1000, 100},
        {"filling the pane exactly", 100, 100, 500, 1000, 100},
        {"right of the pane at the left edge", 0, 500, 560, 1000, 560 - 400 + m},
        {"right of a scrolled pane", 100, 600, 700, 1000, 700 - 400 + m},
        {"cut by the right edge", 0, 380, 430, 1000, 430 - 400 + m},
        {"left of a scrolled pane", 700, 600, 650, 1000, 650 - 400 + m},
        {"cut by the left edge", 200, 150, 250, 1000, 0},
        {"left of the pane, text wrapped to it", 500, 300, 360, 1000, 0},
        {"wider than the pane, at the left edge", 0, 300, 800, 1000, 300 - m},
        {"wider than the pane, left of it", 900, 100, 700, 1000, 100 - m},
        {"wider than the pane, its start in view", 200, 250, 750, 1000, 250 - m},
        {"too wide for both margins", 0, 300, 300 + 400 - 2 * m + 1, 1000, 300 - m},
        {"just fits between the margins", 0, 300, 300 + 400 - 2 * m, 1000, 300 + 400 - 2 * m - 400 + m},
        {"near the content's end", 0, 950, 990, 1000, 1000 - 400},
        {"content no wider than the pane", 0, 500, 560, 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long to = BrowserHScrollToShow(c.hpos, 400, c.left, c.right, c.scrollWidth);
        EXPECT_EQ(to, c.expected);
        // Where it can be, the place is then in the pane (its start, when it is wider than the pane).
        if (c.scrollWidth > 400 && c.right <= c.scrollWidth) {
            EXPECT_GE(c.left, to);
            if (c.right - c.left <= 400) {
                EXPECT_LE(c.right, to + 400);
            }
        }
    }
}
