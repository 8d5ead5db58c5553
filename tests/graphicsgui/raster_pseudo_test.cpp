// The raster viewer on an 8-bit PseudoColor screen: the image's colours are allocated in a dedicated
// colormap, installed at the next exposure, and every format is drawn in its own colours (the nearest ones
// where the default colormap has no free cells left); one-bit images take no colours; loading again
// allocates the new image's colours afresh.
#include "support/rasterscene.h"

#include <algorithm>

#include "gui/color.h"

static PrivateXServer* gServer = AddPrivateXServer({"-screen", "0", "800x600x8"});

TEST(RasterPseudo, FormatsAreDrawnInADedicatedColormap) {
    RasterScene s(700, 400);
    ASSERT_EQ(s.pg.inqDepth(), 8);
    ASSERT_EQ(DefaultVisual(s.pg.display, s.pg.screenNumber)->c_class, PseudoColor);
    Colormap defaultMap = DefaultColormap(s.pg.display, s.pg.screenNumber);
    std::vector<std::string> files;
    for (const std::string& f : FormatFixtures()) files.push_back(ImageFixture(f));
    std::string g4 = WriteG4Fixture(MakeScratchDir("g4"));
    ASSERT_FALSE(g4.empty());
    files.push_back(g4);
    for (const std::string& path : files) {
        ASSERT_EQ(s.raster->loadFile(path.c_str(), 0, 0), GRAPHIC_LOADED) << path;
        bool oneBit = s.raster->imageDepth == 1;
        if (!oneBit) {
            EXPECT_TRUE(s.raster->flags & RASTER_INSTALL_COLORMAP) << path;
            ASSERT_NE(s.raster->ownColors, nullptr);
            EXPECT_NE(s.raster->windowSurface->colormap, 0u) << path;
            EXPECT_NE(s.raster->windowSurface->colormap, defaultMap) << path;
        }
        s.show();
        EXPECT_FALSE(s.raster->flags & RASTER_INSTALL_COLORMAP) << "installed at the exposure: " << path;
        int w = 0, h = 0;
        std::vector<unsigned> want = DecodedColours(path, &w, &h);
        ASSERT_FALSE(want.empty()) << path;
        int vw = std::min(w, s.raster->visibleWidth), vh = std::min(h, s.raster->visibleHeight);
        ASSERT_GT(vw, 0);
        ASSERT_GT(vh, 0);
        std::vector<unsigned> got = s.colours(0, 0, vw, vh);
        ASSERT_EQ(got.size(), (size_t)vw * vh);
        // Distinct colours of the image: a few are each drawn exactly; with many, the cells that other clients
        // hold in the default colormap run out and the nearest colours stand in (stated tolerance: 48 per
        // channel), while most pixels stay exact.
        std::vector<unsigned> distinct(want);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        int tolerance = distinct.size() <= 64 ? 0 : 48;
        int bad = 0, exact = 0;
        for (int y = 0; y < vh; y++)
            for (int x = 0; x < vw; x++) {
                int d = ChannelDistance(want[(size_t)y * w + x], got[(size_t)y * vw + x]);
                bad += d > tolerance;
                exact += d == 0;
            }
        EXPECT_EQ(bad, 0) << path << " (" << distinct.size() << " colours)";
        EXPECT_GE(exact * 10, vw * vh * 8) << path;
    }
}
