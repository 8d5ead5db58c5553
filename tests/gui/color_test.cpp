// The colour cache on an 8-bit PseudoColor screen: cells shared by name, the nearest colour when another
// client has filled the colormap, the private colormap, and (through the screen-traits seam, since this
// server cannot start a 1-bit screen) the black-and-white rule of 1-bit screens.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <string.h>

#include <vector>

#include "gui/color.h"
#include "gui/gui.h"
#include "support/guitest.h"

static PrivateXServer* gServer = AddPrivateXServer({"-screen", "0", "800x600x8"});

namespace {

// Allocates every free read-write cell of the colormap and gives each a colour; the cells stay allocated
// until the returned list is freed.
std::vector<unsigned long> FillColormap(Display* d, Colormap cmap, unsigned short red) {
    std::vector<unsigned long> cells;
    unsigned long pixel;
    while (XAllocColorCells(d, cmap, False, nullptr, 0, &pixel, 1)) {
        XColor c;
        c.pixel = pixel;
        c.red = red;
        c.green = (unsigned short)(pixel * 256);
        c.blue = (unsigned short)(pixel * 256);
        c.flags = DoRed | DoGreen | DoBlue;
        XStoreColor(d, cmap, &c);
        cells.push_back(pixel);
    }
    XSync(d, False);
    return cells;
}

int FreeCells(Display* d, Colormap cmap) {
    std::vector<unsigned long> cells = FillColormap(d, cmap, 0);
    if (!cells.empty()) XFreeColors(d, cmap, cells.data(), (int)cells.size(), 0);
    XSync(d, False);
    return (int)cells.size();
}

XColor CellOf(Display* d, Colormap cmap, unsigned long pixel) {
    XColor c;
    c.pixel = pixel;
    XQueryColor(d, cmap, &c);
    return c;
}

}  // namespace

TEST(Pcolors, SharedCellsAndTheNearestColourOfAFullColormap) {
    InitBase();
    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(pg.depth, 8);
    Colormap cmap = DefaultColormap(pg.display, pg.screenNumber);
    Pcolors colors(&pg);

    int freeBefore = FreeCells(pg.display, cmap);
    Pcolor* a = colors.query("#123456");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(colors.query("#123456"), a);              // one node, one cell
    EXPECT_EQ(FreeCells(pg.display, cmap), freeBefore - 1);
    EXPECT_EQ(colors.query(300, -5, 0), colors.query("#ff0000"));
    EXPECT_EQ(colors.query(0.5, 0.5, 0.5), colors.query(127, 127, 127));
    EXPECT_STREQ(colors.query(0.5, 0.5, 0.5)->name, "#7f7f7f");
    EXPECT_EQ(colors.allocColor(0x12, 0x34, 0x56), a->pixel);

    // A long name is reported once, cut and cached under the cut name.
    std::string longName(40, 'x');
    Pcolor* cut = colors.query(longName.c_str());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(strlen(cut->name), 31u);
    EXPECT_EQ(colors.query(longName.c_str()), cut);
    EXPECT_EQ(log.Count(2100), 1);
    EXPECT_EQ(log.Count(2101), 1);   // "xxx..." is no colour

    // Another client fills the colormap with read-write cells, one of them nearly orange.
    Display* other = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(other, nullptr);
    std::vector<unsigned long> filled = FillColormap(other, cmap, 0);
    ASSERT_FALSE(filled.empty());
    XColor orange;
    orange.pixel = filled[filled.size() / 2];
    orange.red = 0xfa00;
    orange.green = 0x8000;
    orange.blue = 0x0400;
    orange.flags = DoRed | DoGreen | DoBlue;
    XStoreColor(other, cmap, &orange);
    XSync(other, False);

    Pcolor* wanted = colors.query("#ff8000");
    ASSERT_NE(wanted, nullptr);
    EXPECT_EQ(wanted->pixel, orange.pixel);
    // Whatever the colour, the pixel is the nearest cell of the whole colormap by the search's rule.
    std::vector<XColor> all(256);
    for (int i = 0; i < 256; i++) all[(size_t)i].pixel = (unsigned long)i;
    XQueryColors(pg.display, cmap, all.data(), 256);
    for (const char* name : {"#3c5a10", "navy", "#fefefe"}) {
        XColor exact;
        ASSERT_TRUE(XParseColor(pg.display, cmap, name, &exact));
        Pcolor* node = colors.query(name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->pixel, (unsigned long)PCOLORSnearest(all.data(), 256, exact.red, exact.green, exact.blue))
            << name;
    }
    XCloseDisplay(other);
}

TEST(Pcolors, ADedicatedColormapFreesExactlyWhatItCopied) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Colormap cmap = DefaultColormap(pg.display, pg.screenNumber);
    Pcolors colors(&pg);
    Pcolor* before = colors.query("#010203");   // allocated before recording: stays
    int freeBefore = FreeCells(pg.display, cmap);

    colors.dedicateColormap(nullptr);
    ASSERT_TRUE(colors.isRecording());
    ASSERT_NE(colors.privateColormap, 0u);
    EXPECT_EQ(colors.inqColormap(), cmap);
    std::vector<Pcolor*> ten;
    for (int i = 0; i < 10; i++) ten.push_back(colors.query(i * 20, 255 - i * 20, 100 + i));
    colors.query(0, 255, 100);    // the first again: cached, no new cell
    EXPECT_EQ(colors.inqNumRecorded(), 10);
    EXPECT_EQ(FreeCells(pg.display, cmap), freeBefore - 10);

    std::vector<XColor> shown;
    for (Pcolor* c : ten) shown.push_back(CellOf(pg.display, cmap, c->pixel));
    colors.copyAndFreeColors();
    EXPECT_FALSE(colors.isRecording());
    EXPECT_EQ(colors.inqColormap(), colors.privateColormap);
    EXPECT_EQ(FreeCells(pg.display, cmap), freeBefore);
    for (size_t i = 0; i < ten.size(); i++) {
        XColor now = CellOf(pg.display, colors.privateColormap, ten[i]->pixel);
        EXPECT_EQ(now.red, shown[i].red);
        EXPECT_EQ(now.green, shown[i].green);
        EXPECT_EQ(now.blue, shown[i].blue);
    }
    // The cell allocated before recording is still held in the default colormap.
    EXPECT_EQ(CellOf(pg.display, cmap, before->pixel).red, 0x0101);
}

TEST(Pcolors, OneBitScreensShowBlackOrWhite) {
    // This server cannot start a 1-bit screen: the screen traits say depth 1, with inverted pixels so that
    // a rule that ignored the traits' pixels would show.
    InitBase();
    PgScreenTraits traits;
    memset(&traits, 0, sizeof traits);
    traits.depth = 1;
    traits.blackPixel = 1;
    traits.whitePixel = 0;
    traits.vendorRelease = 12000000;
    Pg::setTraitsOverride(&traits);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pg::setTraitsOverride(nullptr);
    Pcolors colors(&pg);
    struct Row {
        const char* name;
        unsigned long pixel;
    } rows[] = {{"yellow", 0}, {"blue", 1}, {"white", 0}, {"black", 1}, {"#808080", 0}, {"#7f7f7f", 1},
                {"red", 1}, {"green", 0}, {"no such colour", 1}};
    for (const Row& row : rows) EXPECT_EQ(colors.query(row.name)->pixel, row.pixel) << row.name;
    EXPECT_EQ(colors.inqWhite()->pixel, 0u);
    // A private colormap is for PseudoColor screens of 2 to 12 bits only.
    colors.dedicateColormap(nullptr);
    EXPECT_FALSE(colors.isRecording());
}

TEST(PcolorsRules, NamesFractionsLuminanceAndNearest) {
    char name[8];
    const struct {
        int r, g, b;
        const char* name;
    } names[] = {{255, 0, 0, "#ff0000"}, {300, 0, 0, "#ff0000"}, {-7, 16, 1, "#001001"}, {127, 127, 127, "#7f7f7f"}};
    for (const auto& n : names) {
        PCOLORSname(n.r, n.g, n.b, name);
        EXPECT_STREQ(name, n.name);
    }
    EXPECT_EQ(PCOLORSfraction(0.5), 127);
    EXPECT_EQ(PCOLORSfraction(1.5), 255);
    EXPECT_EQ(PCOLORSfraction(-0.5), 0);
    EXPECT_EQ(PCOLORSfraction(0.999), 254);

    EXPECT_TRUE(PCOLORSisLight(65535, 65535, 0));    // yellow
    EXPECT_FALSE(PCOLORSisLight(0, 0, 65535));       // blue
    EXPECT_FALSE(PCOLORSisLight(0x8000, 0x8000, 0x8000 - 200));

    XColor cells[4];
    const unsigned short rgb[4][3] = {{0, 0, 0}, {0x10ff, 0x2000, 0x3000}, {0x1000, 0x20ff, 0x3000}, {65535, 65535, 65535}};
    for (int i = 0; i < 4; i++) {
        cells[i].pixel = (unsigned long)i;
        cells[i].red = rgb[i][0];
        cells[i].green = rgb[i][1];
        cells[i].blue = rgb[i][2];
    }
    // Cells 1 and 2 are equal in their upper 8 bits: the lower cell wins.
    EXPECT_EQ(PCOLORSnearest(cells, 4, 0x1000, 0x2000, 0x3000), 1);
    EXPECT_EQ(PCOLORSnearest(cells, 4, 0xf000, 0xf000, 0xf000), 3);
    EXPECT_EQ(PCOLORSnearest(cells, 4, 0x0100, 0, 0), 0);
    EXPECT_EQ(PCOLORSnearest(cells, 0, 0, 0, 0), -1);
}
