// The raster viewer's rules, without a server: zoom steps and their bounds, the reduced size of an image,
// page scrolling limits, the region zoom and its refusals, rubber bands and TrueColor pixels.
#include <gtest/gtest.h>

#include "graphics/raster.h"

TEST(RasterRules, ZoomStepsStopPastTheBounds) {
    struct Case {
        double zoom, factor, expected;
    } cases[] = {
        {8, 2, 16}, {16, 2, 16}, {9.9, 2, 19.8}, {10, 2, 10},
        {0.125, 0.5, 0.0625}, {0.0625, 0.5, 0.0625}, {0.1, 0.5, 0.1}, {0.11, 0.5, 0.055},
        {1, 1, 1}, {16, 0.5, 8}, {0.0625, 2, 0.125},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(RASTERzoomStep(c.zoom, c.factor), c.expected) << c.zoom << " by " << c.factor;

    // Five doublings from 1 report 200, 400, 800, 1600, 1600.
    double z = 1;
    int expected[] = {200, 400, 800, 1600, 1600};
    for (int e : expected) {
        z = RASTERzoomStep(z, 2.0);
        EXPECT_EQ((int)(z * 100), e);
    }
}

TEST(RasterRules, ReducedSizeKeepsProportionsWithinBothLimits) {
    struct Case {
        int iw, ih, w, h;
        bool changes;
        int nw, nh;
    } cases[] = {
        {1000, 500, 400, 0, true, 400, 200},
        {1000, 500, 400, 900, true, 400, 200},
        {1000, 500, 0, 100, true, 200, 100},
        {1000, 500, 0, 0, false, 0, 0},
        {1000, 500, 1000, 500, false, 0, 0},
        {1000, 500, 2000, 2000, false, 0, 0},
        // Both below: the tighter limit decides, the other is met too.
        {1000, 500, 400, 100, true, 200, 100},
        {1000, 500, 100, 400, true, 100, 50},
        // Never below one pixel.
        {1000, 2, 10, 0, true, 10, 1},
    };
    for (const Case& c : cases) {
        int nw = 0, nh = 0;
        EXPECT_EQ(RASTERreducedSize(c.iw, c.ih, c.w, c.h, &nw, &nh), c.changes) << c.w << "x" << c.h;
        if (!c.changes) continue;
        EXPECT_EQ(nw, c.nw) << c.w << "x" << c.h;
        EXPECT_EQ(nh, c.nh) << c.w << "x" << c.h;
    }
}

TEST(RasterRules, PageScrollingStaysOnTheZoomedImage) {
    // Image 1000 wide at zoom 2 (2000 window pixels), 300 visible.
    EXPECT_EQ(RASTERscrollValue(MGR_SCROLL_PAGE_FORWARD, 100, 2.0, 300, 1000, 0), 500);
    EXPECT_EQ(RASTERscrollValue(MGR_SCROLL_PAGE_FORWARD, 800, 2.0, 300, 1000, 0), 1700);
    EXPECT_EQ(RASTERscrollValue(MGR_SCROLL_PAGE_BACK, 100, 2.0, 300, 1000, 0), 0);
    EXPECT_EQ(RASTERscrollValue(MGR_SCROLL_PAGE_BACK, 400, 2.0, 300, 1000, 0), 500);
    // An image smaller than the window: page steps go to 0.
    EXPECT_EQ(RASTERscrollValue(MGR_SCROLL_PAGE_FORWARD, 0, 1.0, 300, 100, 0), 0);
    // Set, line steps and drags take the value as given.
    for (int action : {MGR_SCROLL_SET, MGR_SCROLL_LINE_BACK, MGR_SCROLL_LINE_FORWARD, MGR_SCROLL_DRAG})
        EXPECT_EQ(RASTERscrollValue(action, 100, 2.0, 300, 1000, 1234), 1234);
}

TEST(RasterRules, RegionZoomAndItsRefusals) {
    double z = 0;
    int ox = -1, oy = -1;
    // 400x300 visible of a 1000x1000 image at zoom 1: a 100x50 region at (40, 60) zooms by the smaller ratio.
    ASSERT_EQ(RASTERregionZoom(1.0, 10, 20, 1000, 1000, 400, 300, 40, 60, 100, 50, &z, &ox, &oy), 1);
    EXPECT_DOUBLE_EQ(z, 4.0);
    EXPECT_EQ(ox, 50);
    EXPECT_EQ(oy, 80);
    // Cut at the window's edge: width 300 - 250 = 50 counts, not 200.
    ASSERT_EQ(RASTERregionZoom(2.0, 0, 0, 1000, 1000, 400, 300, 100, 250, 200, 200, &z, &ox, &oy), 1);
    EXPECT_DOUBLE_EQ(z, 2.0 * 300 / 50 < 2.0 * 400 / 200 ? 2.0 * 300 / 50 : 2.0 * 400 / 200);
    EXPECT_EQ(ox, 50);
    EXPECT_EQ(oy, 125);
    // A negative corner shortens the side.
    ASSERT_EQ(RASTERregionZoom(1.0, 0, 0, 1000, 1000, 400, 400, -20, 0, 120, 200, &z, &ox, &oy), 1);
    EXPECT_DOUBLE_EQ(z, 2.0);
    EXPECT_EQ(ox, 0);

    struct Refused {
        double zoom;
        int x, y, w, h;
    } refused[] = {
        {1.0, 0, 0, 9, 100}, {1.0, 0, 0, 100, 9}, {10.0, 0, 0, 100, 100},
        {1.0, 1000, 0, 100, 100},  // starts right of the image
        {1.0, 0, 1000, 100, 100},  // below it
        {1.0, 400, 0, 100, 100},   // at the visible area's edge: nothing left to zoom into
    };
    for (const Refused& r : refused)
        EXPECT_EQ(RASTERregionZoom(r.zoom, 0, 0, 1000, 1000, 400, 300, r.x, r.y, r.w, r.h, &z, &ox, &oy), 0)
            << r.x << "," << r.y << " " << r.w << "x" << r.h << " at " << r.zoom;
}

TEST(RasterRules, BandsAndTruePixels) {
    int band[4] = {50, 60, -20, -30};
    RASTERnormalizeBand(band);
    EXPECT_EQ(band[0], 30);
    EXPECT_EQ(band[1], 30);
    EXPECT_EQ(band[2], 20);
    EXPECT_EQ(band[3], 30);
    EXPECT_EQ(RASTERtruePixel(0xff0000, 0xff00, 0xff, 0x12, 0x34, 0x56), 0x123456UL);
    EXPECT_EQ(RASTERtruePixel(0xff, 0xff00, 0xff0000, 0x12, 0x34, 0x56), 0x563412UL);
    // 5-6-5 channels keep the high bits.
    EXPECT_EQ(RASTERtruePixel(0xf800, 0x07e0, 0x001f, 0xff, 0x80, 0x08), 0xf800UL | (0x20UL << 5) | 0x01UL);
}
