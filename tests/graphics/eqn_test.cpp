// The equation display on a private server with a fixed font path: loading and its failures, measuring at
// two sizes, drawing at two sizes, the box around an equation wider than its column (on screen only),
// repeated renderings, baseline alignment in a text line, printing through a PostScript job that
// ghostscript renders, and DVI data whose width or height is huge.
//
// The fixtures are DVI files made by TeX (fixtures/eqn/mkfixtures). Most cases set the application
// object's pixels per point to 1, so that points are pixels and the expected lengths read off the TeX
// sources.
#include "gui/support/guitest.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/bio.h"
#include "graphics/eqn.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "print/print.h"

static std::vector<std::string> ServerArgs() {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                                    "/usr/share/fonts/X11/75dpi/:unscaled,built-ins"});
    return args;
}
static PrivateXServer* gServer = AddPrivateXServer(ServerArgs());

namespace {

std::string Fixture(const std::string& name) { return std::string(TEST_SOURCE_DIR) + "/fixtures/eqn/" + name; }

// An application object with its caches, at one pixel a point unless told otherwise.
struct Screen {
    Pg pg{"mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0};
    Pcolors colors{&pg};
    Pfonts fonts{&pg};
    explicit Screen(double pixelsPerPoint = 1.0) {
        InitBase();
        if (pixelsPerPoint > 0) pg.pixelsPerPoint = pixelsPerPoint;
    }
};

// The pixels of a surface's area that are not white, with their bounding box.
struct Ink {
    int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    std::vector<unsigned long> pixels;
};

Ink ReadInk(Pdraw& draw, int width, int height) {
    Ink ink;
    XImage* xi = XGetImage(draw.display, draw.inqDrawable(), 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                           ZPixmap);
    unsigned long white = draw.pg->traits.whitePixel;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned long p = XGetPixel(xi, x, y);
            ink.pixels.push_back(p);
            if (p == white) continue;
            ink.count++;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    XDestroyImage(xi);
    return ink;
}

// The longest row of ink pixels side by side.
int LongestRun(const Ink& ink, int width, int height) {
    int best = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0, run = 0; x < width; x++) {
            run = ink.pixels[(size_t)y * width + x] == ink.pixels[0] ? 0 : run + 1;
            best = std::max(best, run);
        }
    return best;
}

// Keeps the surface's picture in the working directory, as PPM, for people to look at.
void KeepPicture(Pdraw& draw, int width, int height, const std::string& name) {
    XImage* xi = XGetImage(draw.display, draw.inqDrawable(), 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                           ZPixmap);
    FILE* f = fopen((name + ".ppm").c_str(), "wb");
    if (f) {
        fprintf(f, "P6\n%d %d\n255\n", width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned long p = XGetPixel(xi, x, y);
                unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                fwrite(rgb, 1, 3, f);
            }
        fclose(f);
    }
    XDestroyImage(xi);
}

// The ink of one rendering on a fresh white surface.
Ink Render(Screen& s, Eqn& eqn, int size, int x, int y, int available, int* w, int* h, int width = 700,
           int height = 120, const char* keep = nullptr) {
    Pdraw draw(&s.pg, width, height, s.pg.depth, nullptr);
    EXPECT_EQ(eqn.render(&draw, size, x, y, available, w, h), 0);
    if (keep) KeepPicture(draw, width, height, keep);
    return ReadInk(draw, width, height);
}

// The job's text after printing the equation once at (x, y).
std::string PrintJob(Eqn& eqn, int size, int x, int y, int* w, int* h) {
    char* data = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&data, &length);
    _Print* job = PRINTnew(out, (DataDir() + "/ps").c_str(), nullptr);
    EXPECT_NE(job, nullptr);
    EXPECT_EQ(eqn.print(job, size, x, y, w, h), 0);
    PRINTdestroy(job);
    fclose(out);
    std::string text(data, length);
    free(data);
    return text;
}

// Sizes (width, height) of the bitmaps a job draws.
std::vector<std::pair<int, int>> Bitmaps(const std::string& job) {
    std::vector<std::pair<int, int>> found;
    for (size_t p = job.find("\n["); p != std::string::npos; p = job.find("\n[", p + 1)) {
        int w = 0, h = 0, h2 = 0;
        if (sscanf(job.c_str() + p + 1, "[%d 0 0 -%d 0 %d]", &w, &h, &h2) == 3) found.push_back({w, h});
    }
    return found;
}

TEST(Eqn, LoadsFilesAndRegionsAndRefusesWhatTheReaderRefuses) {
    Screen s;
    MessageLog log;
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    int w = 0, h = 0;
    Pdraw draw(&s.pg, 50, 50, s.pg.depth, nullptr);
    // Nothing loaded: -1 and nothing drawn.
    EXPECT_EQ(eqn.render(&draw, 10, 5, 5, 100, &w, &h), -1);
    EXPECT_EQ(ReadInk(draw, 50, 50).count, 0);

    struct Case {
        std::string path;
        int result;
    } cases[] = {
        {Fixture("absent.dvi"), -2},
        {std::string(TEST_SOURCE_DIR) + "/fixtures/dvi/special.dvi", -2},
        {Fixture("quadratic.tex"), -2},
        {Fixture("quadratic.dvi"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(eqn.loadFile(c.path.c_str()), c.result);
        EXPECT_EQ(eqn.dvi != nullptr, c.result == 0);
    }
    EXPECT_EQ(log.Count(2000), 1);
    EXPECT_GE(log.Count(4360), 2);

    // The same DVI stored inside a larger file, found by its region.
    std::string dvi = ReadFile(Fixture("wide.dvi"));
    std::string book = std::string(100, 'x') + dvi + std::string(37, 'y');
    std::string bookPath = MakeScratchDir("eqnregion") + "/book";
    FILE* f = fopen(bookPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(book.data(), 1, book.size(), f);
    fclose(f);
    _BioPool* pool = BIOnewPool(4096, 2);
    _Bio* stream = BIOnew(pool, bookPath.c_str(), O_RDONLY);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(eqn.loadRegion(stream, 100, (long)dvi.size()), 0);
    w = h = 0;
    EXPECT_EQ(eqn.print(nullptr, 10, 0, 0, &w, &h), 0);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(eqn.loadRegion(stream, 99, (long)dvi.size()), -2);  // a region one byte early misplaces the postamble
    EXPECT_EQ(eqn.dvi, nullptr);
    BIOdestroy(stream);
    BIOdestroyPool(pool);

    EXPECT_EQ(eqn.unloadFile(), 0);
    EXPECT_EQ(eqn.render(&draw, 10, 5, 5, 100, &w, &h), -1);
}

TEST(Eqn, MeasuresAndDrawsAtTwoSizes) {
    Screen s;
    MessageLog log;
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    // Width and height (with depth) of the TeX boxes, in points, at size 10 and twice that at size 20.
    struct Case {
        const char* file;
        int width10, height10;
    } cases[] = {
        {"wide.dvi", 300, 9},        // 300pt; 7pt + 2pt
        {"quadratic.dvi", 90, 23},   // 89.69pt; 22.76pt
        {"rules.dvi", 35, 10},       // 20 + 5 + 10pt; 10pt, and no font: size 10 is assumed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(eqn.loadFile(Fixture(c.file).c_str()), 0);
        for (int size : {10, 20}) {
            int w = 0, h = 0;
            EXPECT_EQ(eqn.print(nullptr, size, 0, 0, &w, &h), 0);
            EXPECT_NEAR(w, c.width10 * size / 10, 1);
            EXPECT_NEAR(h, c.height10 * size / 10, 1);
        }
    }
    EXPECT_EQ(log.Count(4364), 2);  // once per measuring of the fontless file

    // The quadratic formula drawn at 10 and 20: ink from x on, within the measured width; the fraction bar,
    // the longest rule, twice as long at 20. (The characters come from the server's fonts that answer the
    // TeX font names, so their ink may stand above or below TeX's box.)
    ASSERT_EQ(eqn.loadFile(Fixture("quadratic.dvi").c_str()), 0);
    int bar[2] = {0, 0}, i = 0;
    for (int size : {10, 20}) {
        SCOPED_TRACE(size);
        int w = 0, h = 0;
        std::string keep = "eqn-quadratic-" + std::to_string(size);
        Ink ink = Render(s, eqn, size, 20, 10, 400, &w, &h, 300, 80, keep.c_str());
        EXPECT_NEAR(w, 90 * size / 10, 1);
        EXPECT_NEAR(h, 23 * size / 10, 1);
        ASSERT_GT(ink.count, 0);
        EXPECT_GE(ink.left, 20);
        EXPECT_LE(ink.right, 20 + w);
        bar[i++] = LongestRun(ink, 300, 80);
    }
    EXPECT_GT(bar[0], 90 / 2);
    EXPECT_NEAR(bar[1], 2 * bar[0], 2);
}

TEST(Eqn, BoxMarksAnEquationWiderThanItsColumnOnScreenOnly) {
    Screen s;
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    ASSERT_EQ(eqn.loadFile(Fixture("wide.dvi").c_str()), 0);
    const int x = 20, y = 30;
    auto column = [](const Ink& ink, int cx, int y1, int y2) {
        for (int yy = y1; yy <= y2; yy++)
            if (ink.pixels[(size_t)yy * 700 + cx] == 0xffffff) return false;
        return true;
    };
    // 300 pixels in a 200-pixel column: drawn whole, with the box's left side at x - 2 and its top at y - 2.
    int w = 0, h = 0;
    Ink narrow = Render(s, eqn, 10, x, y, 200, &w, &h, 700, 120, "eqn-wide-in-200");
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(narrow.left, x - 2);
    EXPECT_EQ(narrow.top, y - 2);
    EXPECT_TRUE(column(narrow, x - 2, y - 2, y + 9 + 1));
    // The bar that ends the equation is drawn whole, just inside the box's right side.
    EXPECT_TRUE(column(narrow, x + 299, y + 1, y + 7));
    // In a 300-pixel column: no box.
    w = h = 0;
    Ink fits = Render(s, eqn, 10, x, y, 300, &w, &h);
    EXPECT_GE(fits.left, x);
    EXPECT_FALSE(column(fits, x - 2, y - 2, y + 9 + 1));
    EXPECT_LT(fits.count, narrow.count);
    // *w keeps a smaller given width.
    w = 120;
    Render(s, eqn, 10, x, y, 300, &w, &h);
    EXPECT_EQ(w, 120);

    // In print the same equation gets no box: the printed bitmap has no ink in its first row or column.
    w = h = 0;
    std::string job = PrintJob(eqn, 10, 72, 100, &w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 9);
    auto bitmaps = Bitmaps(job);
    ASSERT_EQ(bitmaps.size(), 1u) << job;
    EXPECT_EQ(bitmaps[0].first, 900);  // drawn at size 30
    // Printing ends with the object: a later screen rendering marks the overflow again.
    w = h = 0;
    Ink again = Render(s, eqn, 10, x, y, 200, &w, &h);
    EXPECT_EQ(again.pixels, narrow.pixels);
    // While the object prints, the drawing has no box.
    Pdraw draw(&s.pg, 700, 120, s.pg.depth, nullptr);
    eqn.flags |= EQN_PRINTING;
    w = 0;
    h = 0;
    EXPECT_EQ(eqn._render(&draw, 10, x, y, 200, &w, &h, nullptr), 0);
    Ink printed = ReadInk(draw, 700, 120);
    EXPECT_EQ(printed.pixels, fits.pixels);
}

TEST(Eqn, RenderingTwiceGivesTheSamePicture) {
    Screen s(0);  // the server's own pixels per point
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    ASSERT_EQ(eqn.loadFile(Fixture("quadratic.dvi").c_str()), 0);
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0, w3 = 0, h3 = 16;
    Ink first = Render(s, eqn, 14, 10, 10, 400, &w1, &h1);
    Render(s, eqn, 20, 40, 40, 50, &w3, &h3);  // another size, place and line height between
    Ink second = Render(s, eqn, 14, 10, 10, 400, &w2, &h2);
    ASSERT_GT(first.count, 0);
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
}

// The inline fixture's box is 5.83pt high and 1.94pt deep, its characters stand on v = 5.83pt; the drawing
// truncates v to whole pixels while the shift rounds the height and depth, so the first character can land
// a pixel off the line's baseline. It is moved onto it when that is at most a tenth of the size.
TEST(Eqn, BaselineFollowsTheTextLineWithinATenthOfTheSize) {
    struct Case {
        int size, line;
        int free;     // baseline of the characters from y without a line
        int aligned;  // and in the line
    } cases[] = {
        {10, 16, 5, 16},   // height 8, depth 2: shift 10, lands at 15, moved down by 1 (limit 1)
        {20, 16, 11, 16},  // height 16, depth 4: shift 4, lands at 15, moved by 1 (limit 2)
        {6, 16, 3, 15},    // v 3.5, height 5, depth 1: shift 12, lands at 15, limit 0: stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.line);
        Screen s;
        Eqn eqn(&s.pg, &s.fonts, &s.colors);
        ASSERT_EQ(eqn.loadFile(Fixture("inline.dvi").c_str()), 0);
        int w = 0, h = 0;
        Ink free = Render(s, eqn, c.size, 10, 20, 400, &w, &h);
        EXPECT_EQ(eqn.flags & EQN_LINE_HEIGHT, 0);
        w = 0;
        h = c.line;
        Ink inLine = Render(s, eqn, c.size, 10, 20, 400, &w, &h);
        ASSERT_GT(free.count, 0);
        EXPECT_EQ(inLine.bottom - free.bottom, c.aligned - c.free);
        EXPECT_EQ(inLine.count, free.count);
        EXPECT_NE(eqn.flags & EQN_LINE_HEIGHT, 0);
    }
}

TEST(Eqn, PrintsABitmapThatGhostscriptRenders) {
    Screen s(0);
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    ASSERT_EQ(eqn.loadFile(Fixture("quadratic.dvi").c_str()), 0);
    int mw = 0, mh = 0;
    ASSERT_EQ(eqn.print(nullptr, 12, 0, 0, &mw, &mh), 0);
    int w = 0, h = 0;
    std::string job = PrintJob(eqn, 12, 72, 144, &w, &h);
    EXPECT_EQ(w, mw);
    EXPECT_EQ(h, mh);
    auto bitmaps = Bitmaps(job);
    ASSERT_EQ(bitmaps.size(), 1u);
    // Drawn at size 30 and printed at the asked size.
    EXPECT_NEAR(bitmaps[0].first, mw * 30 / 12, 2);
    EXPECT_NE(job.find(std::to_string(w) + " " + std::to_string(h) + " scale"), std::string::npos) << job;
    // A room smaller than the equation bounds the printed width.
    int sw = mw / 2, sh = 0;
    PrintJob(eqn, 12, 72, 144, &sw, &sh);
    EXPECT_EQ(sw, mw / 2);
    EXPECT_EQ(sh, mh);

    if (system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    std::string ps = MakeScratchDir("eqnprint") + "/job.ps";
    FILE* f = fopen(ps.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(job.data(), 1, job.size(), f);
    fclose(f);
    std::string box = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + ps + " 2>&1");
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    size_t p = box.find("%%BoundingBox: ");
    ASSERT_NE(p, std::string::npos) << box;
    ASSERT_EQ(sscanf(box.c_str() + p, "%%%%BoundingBox: %d %d %d %d", &x1, &y1, &x2, &y2), 4);
    EXPECT_GT(x2, x1);
    EXPECT_GT(y2, y1);
    // Inside the place asked for: from x 72, with its lower edge 144 + h points below the page's top.
    EXPECT_GE(x1, 72 - 1);  // the device's box rounds outwards
    EXPECT_LE(x2, 72 + w + 1);
    EXPECT_EQ(box.find("Error"), std::string::npos) << box;
}

// The room an equation is printed in may be as wide (or as tall) as an int allows, as a page of a wide
// printer entry is: the equation prints at its own size in such a room, and a room that tall still makes
// no bitmap beyond the largest. The sanitizer build checks the arithmetic on the way.
TEST(Eqn, RoomAsLargeAsAnIntPrints) {
    Screen s(0);
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    ASSERT_EQ(eqn.loadFile(Fixture("quadratic.dvi").c_str()), 0);
    int mw = 0, mh = 0;
    ASSERT_EQ(eqn.print(nullptr, 12, 0, 0, &mw, &mh), 0);
    struct Case {
        int size, width, height;
        size_t bitmaps;
    } cases[] = {{12, INT_MAX, 0, 1}, {1, INT_MAX, 0, 1}, {12, INT_MAX, INT_MAX, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.width << " " << c.height);
        int w = c.width, h = c.height;
        auto bitmaps = Bitmaps(PrintJob(eqn, c.size, 72, 100, &w, &h));
        ASSERT_EQ(bitmaps.size(), c.bitmaps);
        for (auto& b : bitmaps) {
            EXPECT_LE(b.first, EQN_MAX_BITMAP);
            EXPECT_LE(b.second, EQN_MAX_BITMAP);
        }
        if (c.size == 12 && c.height == 0) {
            EXPECT_EQ(h, mh);
        }
    }
}

TEST(Eqn, HugeWidthOrHeightMakesNoHugePrintSurface) {
    Screen s(0);
    Eqn eqn(&s.pg, &s.fonts, &s.colors);
    double ppp = s.pg.pixelsPerPoint;
    struct Case {
        const char* file;
        int size;
        bool capped;  // above 100000 points: measured as 10 points square
    } cases[] = {
        {"hugewide.dvi", 30, false},
        {"hugewide.dvi", 300, true},
        {"hugetall.dvi", 30, false},
        {"hugetall.dvi", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.size);
        ASSERT_EQ(eqn.loadFile(Fixture(c.file).c_str()), 0);
        int w = 0, h = 0;
        ASSERT_EQ(eqn.print(nullptr, c.size, 0, 0, &w, &h), 0);
        if (c.capped) {
            EXPECT_EQ(w, (int)lround(10 * ppp));
            EXPECT_EQ(h, (int)lround(10 * ppp));
        } else {
            EXPECT_GT(std::max(w, h), EQN_MAX_BITMAP);
        }
        w = h = 0;
        std::string job = PrintJob(eqn, c.size, 72, 100, &w, &h);
        for (auto& b : Bitmaps(job)) {
            EXPECT_LE(b.first, EQN_MAX_BITMAP);
            EXPECT_LE(b.second, EQN_MAX_BITMAP);
        }
    }
}

}  // namespace
