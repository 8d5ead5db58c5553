// The paned window's arithmetic without a server: layout along the pane, room for a newly mapped child,
// sash coordinates, the neighbours of a press and the limits of a drag.
#include <gtest/gtest.h>

#include <vector>

#include "gui/panelayout.h"

namespace {

std::vector<MgrPaneSpan> Layout(int length, int margin, std::vector<int> sizes) {
    std::vector<MgrPaneSpan> out(sizes.size(), MgrPaneSpan{-99, -99});
    MgrPaneLayout(length, margin, sizes.data(), (int)sizes.size(), out.data());
    return out;
}

TEST(PaneLayout, ChildrenFollowEachOtherAndFillThePane) {
    // 300 and 200 in 400 with margins 3: the second is cut to end at 397.
    auto a = Layout(400, 3, {300, 200});
    EXPECT_EQ(a[0].position, 3);
    EXPECT_EQ(a[0].size, 300);
    EXPECT_EQ(a[1].position, 306);
    EXPECT_EQ(a[1].size, 91);
    // Children that do not fill the pane: the last one grows to end at the far margin.
    auto b = Layout(400, 3, {100, 50});
    EXPECT_EQ(b[0].position, 3);
    EXPECT_EQ(b[0].size, 100);
    EXPECT_EQ(b[1].position, 106);
    EXPECT_EQ(b[1].size, 291);
    EXPECT_EQ(b[1].position + b[1].size, 397);
    // A child after the space ran out gets no size of its own (it keeps its size, out of sight), and the one
    // before it is not grown.
    auto c = Layout(400, 3, {300, 200, 100});
    EXPECT_EQ(c[1].position + c[1].size, 397);
    EXPECT_EQ(c[2].position, 400);
    EXPECT_LE(c[2].size, 0);
    // One child, no margin: the whole pane.
    auto d = Layout(250, 0, {10});
    EXPECT_EQ(d[0].position, 0);
    EXPECT_EQ(d[0].size, 250);
    // No child: nothing written.
    MgrPaneLayout(400, 3, nullptr, 0, nullptr);
}

// Shared growth: each child keeps its share of the room between the margins; rooms of 0 or less change nothing.
TEST(PaneLayout, ScalingKeepsEachChildsShare) {
    struct Case {
        int from, to, margin;
        std::vector<int> sizes, scaled;
    };
    const Case cases[] = {
        {330, 630, 10, {200, 100}, {400, 200}},  // room 300 -> 600
        {630, 330, 10, {400, 200}, {200, 100}},  // and back
        {100, 400, 0, {1, 99}, {4, 396}},
        {400, 100, 10, {1, 369}, {1, 69}},       // never below 1
        {20, 400, 10, {5, 5}, {5, 5}},           // no room before
        {400, 20, 10, {180, 190}, {180, 190}},   // no room after
    };
    for (const Case& c : cases) {
        std::vector<int> sizes = c.sizes;
        MgrPaneScale(c.from, c.to, c.margin, sizes.data(), (int)sizes.size());
        EXPECT_EQ(sizes, c.scaled) << c.from << " -> " << c.to;
    }
}

TEST(PaneLayout, MakingRoomForAMappedChild) {
    struct Case {
        int total, length, mappedIndex, mappedSize, otherIndex, otherSize;
        int which, size;
    } cases[] = {
        {400, 400, 1, 300, 0, 100, 0, 0},   // fits: nothing changes
        {506, 400, 1, 300, 0, 200, 1, 100}, // the larger (mapped) becomes the difference
        {226, 200, 2, 100, 0, 120, 2, 50},  // the larger (other) becomes 20, raised to the minimum
        {406, 400, 0, 200, 1, 200, 1, 100}, // equal: the lower record index is halved
        {406, 400, 3, 200, 1, 200, 2, 100}, // equal, the other has the lower index
        {126, 100, 0, 60, 1, 60, 1, 50},    // half of 60 is raised to the minimum
    };
    for (const Case& k : cases) {
        int size = -1;
        int which = MgrPaneMakeRoom(k.total, k.length, k.mappedIndex, k.mappedSize, k.otherIndex, k.otherSize, &size);
        EXPECT_EQ(which, k.which) << k.total << " " << k.mappedSize << " " << k.otherSize;
        if (k.which) {
            EXPECT_EQ(size, k.size) << k.total << " " << k.mappedSize << " " << k.otherSize;
        }
    }
}

TEST(PaneLayout, SashesAndTheNeighboursOfAPress) {
    auto two = Layout(400, 3, {300, 200});
    EXPECT_EQ(MgrPaneSashAt(two[0], two[1]), 304);  // (303 + 306) / 2
    auto three = Layout(400, 3, {100, 100, 100});   // 3..103, 106..206, 209..397
    struct Case {
        int d;
        bool found;
        int before, after;
    } cases[] = {
        {0, false, 0, 0},    // before the first child
        {2, false, 0, 0},
        {3, false, 0, 0},    // its first pixel
        {50, false, 0, 0},   // inside
        {103, false, 0, 0},  // its end coordinate
        {104, true, 0, 1},   // the gap
        {105, true, 0, 1},
        {106, false, 0, 0},
        {207, true, 1, 2},
        {208, true, 1, 2},
        {300, false, 0, 0},
        {398, false, 0, 0},  // after the last child: no later neighbour
    };
    for (const Case& k : cases) {
        int before = -1, after = -1;
        EXPECT_EQ(MgrPaneFindNeighbours(k.d, three.data(), 3, &before, &after), k.found) << k.d;
        if (k.found) {
            EXPECT_EQ(before, k.before) << k.d;
            EXPECT_EQ(after, k.after) << k.d;
        }
    }
    int before = -1, after = -1;
    EXPECT_FALSE(MgrPaneFindNeighbours(10, nullptr, 0, &before, &after));
}

TEST(PaneLayout, DragLimits) {
    struct Case {
        int sb, sa, minB, maxB, minA, maxA;
        int lower, upper;
    } cases[] = {
        {200, 200, 50, -1, 50, -1, -150, 150},  // defaults: each keeps 50
        {200, 200, 50, 250, 50, -1, -150, 50},  // the earlier child's maximum of 250
        {200, 200, 0, -1, 0, -1, -199, 199},    // no minimum: each keeps one pixel
        {200, 200, 50, -1, 50, 250, -50, 150},  // the later child's maximum of 250
        {200, 100, 50, 1000, 0, -1, -150, 99},  // a large maximum cannot push the later child below 1
        {200, 200, 120, -1, 30, 210, -10, 170},
    };
    for (const Case& k : cases) {
        int lower = 0, upper = 0;
        MgrPaneDragLimits(k.sb, k.sa, k.minB, k.maxB, k.minA, k.maxA, &lower, &upper);
        EXPECT_EQ(lower, k.lower) << k.sb << " " << k.sa << " " << k.minB << " " << k.maxB;
        EXPECT_EQ(upper, k.upper) << k.sb << " " << k.sa << " " << k.minB << " " << k.maxB;
    }
    // The clamp of the pointer.
    EXPECT_EQ(MgrPaneClampDrag(304, 500, -150, 50), 354);
    EXPECT_EQ(MgrPaneClampDrag(304, 0, -150, 50), 154);
    EXPECT_EQ(MgrPaneClampDrag(304, 310, -150, 50), 310);
    // Children already below their minimum: wherever the pointer goes, both keep at least a pixel.
    const int sizes[][2] = {{30, 10}, {10, 30}, {1, 1}, {2, 500}, {500, 2}};
    for (auto& s : sizes)
        for (int pointer = -1000; pointer <= 1000; pointer += 7) {
            int lower = 0, upper = 0;
            MgrPaneDragLimits(s[0], s[1], 50, -1, 50, -1, &lower, &upper);
            int delta = MgrPaneClampDrag(0, pointer, lower, upper);
            EXPECT_GE(s[0] + delta, 1) << s[0] << " " << s[1] << " " << pointer;
            EXPECT_GE(s[1] - delta, 1) << s[0] << " " << s[1] << " " << pointer;
        }
}

}  // namespace
