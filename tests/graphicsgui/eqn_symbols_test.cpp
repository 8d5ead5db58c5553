// Equation symbols drawn in TeX's own fonts: on the default test server, whose font path holds the build's
// folder of the TeX fonts, the DVI font names (cmsy10, ...) answer as X fonts in TeX's encoding, so a
// plus-minus is a cross over a bar and a radical a tick with its hook, rather than the empty boxes or
// letters that fonts of another encoding draw at those positions.
//
// Character 0 gets its own tests: TeX puts the minus (cmsy10), capital Gamma (cmr10) and the big left
// parenthesis (cmex10) there, and the X server's scalable-font backend never draws the glyph of a font's
// code 0; the folder holds bitmap fonts, which draw it.
//
// The fixtures are DVI files made by TeX (fixtures/eqn/mkfixtures), one symbol each, and formula.dvi with
// all three characters 0 in one equation.
#include "gui/support/guitest.h"

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/eqn.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

std::string Fixture(const std::string& name) { return std::string(TEST_SOURCE_DIR) + "/fixtures/eqn/" + name; }

// The ink of a drawing: which pixels are not white, and their bounding box.
struct Ink {
    int width = 0, height = 0;
    std::vector<bool> on;
    int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool at(int x, int y) const { return on[(size_t)y * width + x]; }
    int boxWidth() const { return right - left + 1; }
    int boxHeight() const { return bottom - top + 1; }
    // The ink pixels of one row or one column, counted.
    int row(int y) const {
        int n = 0;
        for (int x = 0; x < width; x++) n += at(x, y);
        return n;
    }
    int column(int x) const {
        int n = 0;
        for (int y = 0; y < height; y++) n += at(x, y);
        return n;
    }
};

// Draws the symbol of a fixture at a size of 40 pixels on a white surface (120 pixels square unless told),
// keeps the picture as eqn-symbol-NAME.ppm in the working directory, and reads its ink back.
Ink DrawSymbol(const char* name, int width = 120, int height = 120) {
    Pg pg{"mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0};
    pg.pixelsPerPoint = 1.0;
    Pcolors colors{&pg};
    Pfonts fonts{&pg};
    Eqn eqn(&pg, &fonts, &colors);
    Ink ink;
    ink.width = width;
    ink.height = height;
    EXPECT_EQ(eqn.loadFile(Fixture(std::string(name) + ".dvi").c_str()), 0);
    Pdraw draw(&pg, ink.width, ink.height, pg.depth, nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(eqn.render(&draw, 40, 30, 30, width - 20, &w, &h), 0);
    XImage* xi = XGetImage(draw.display, draw.inqDrawable(), 0, 0, (unsigned)ink.width, (unsigned)ink.height,
                           AllPlanes, ZPixmap);
    unsigned long white = pg.traits.whitePixel;
    FILE* keep = fopen((std::string("eqn-symbol-") + name + ".ppm").c_str(), "wb");
    if (keep) fprintf(keep, "P6\n%d %d\n255\n", ink.width, ink.height);
    for (int y = 0; y < ink.height; y++)
        for (int x = 0; x < ink.width; x++) {
            unsigned long p = XGetPixel(xi, x, y);
            bool on = p != white;
            ink.on.push_back(on);
            if (keep) {
                unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                fwrite(rgb, 1, 3, keep);
            }
            if (!on) continue;
            ink.count++;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    if (keep) fclose(keep);
    XDestroyImage(xi);
    return ink;
}

}  // namespace

TEST(EqnSymbols, TexFontNamesAnswerInTexEncoding) {
    InitBase();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The names an equation's DVI asks for, as the equation display asks: family, any registry.
    for (const char* family : {"cmr10", "cmmi10", "cmsy10", "cmex10", "cmr7"}) {
        SCOPED_TRACE(family);
        std::string pattern = std::string("-*-") + family + "-*-*-*-*-*-200-*-*-*-*-*-*";
        int count = 0;
        char** names = XListFonts(display, pattern.c_str(), 10, &count);
        ASSERT_GT(count, 0) << "no X font answers " << pattern << " (is " << TAVORIN_BINARY_DIR
                            << "/fonts/tex on the font path?)";
        // Only the font's own encoding, in which the DVI's character codes are TeX's positions.
        for (int i = 0; i < count; i++) EXPECT_NE(strstr(names[i], "-adobe-fontspecific"), nullptr) << names[i];
        XFreeFontNames(names);
        // The TeX name alone is an alias of the font at its design size.
        XFontStruct* alone = XLoadQueryFont(display, family);
        EXPECT_NE(alone, nullptr);
        if (alone) XFreeFont(display, alone);
        // Character 0 has ink, at a size made as a bitmap and at one the server scales (45 points).
        for (const char* size : {"200", "450"}) {
            std::string sized = std::string("-*-") + family + "-*-*-*-*-*-" + size + "-*-*-*-*-*-*";
            XFontStruct* font = XLoadQueryFont(display, sized.c_str());
            ASSERT_NE(font, nullptr) << sized;
            const XCharStruct* zero = font->min_char_or_byte2 == 0 && font->per_char ? &font->per_char[0] : nullptr;
            EXPECT_TRUE(zero && zero->rbearing > zero->lbearing && zero->ascent + zero->descent > 0)
                << sized << ": character 0 has no ink";
            XFreeFont(display, font);
        }
    }
    XCloseDisplay(display);
}

TEST(EqnSymbols, PlusMinusAndRadicalShowTheirShapes) {
    InitBase();
    {
        SCOPED_TRACE("plus-minus");
        Ink ink = DrawSymbol("plusminus");
        ASSERT_GT(ink.count, 0);
        // A bar along the bottom spanning the whole width, and a vertical stroke through the middle.
        int bottomRow = 0;
        for (int y = ink.bottom; y > ink.bottom - 4; y--) bottomRow = std::max(bottomRow, ink.row(y));
        EXPECT_GE(bottomRow * 10, ink.boxWidth() * 9);
        int middle = (ink.left + ink.right) / 2, stem = 0;
        for (int x = middle - 2; x <= middle + 2; x++) stem = std::max(stem, ink.column(x));
        EXPECT_GE(stem * 2, ink.boxHeight());
        // Left of the stem, the plus's arm and the bar: two separate runs of ink down the column.
        int x = ink.left + ink.boxWidth() / 4, runs = 0;
        for (int y = ink.top; y <= ink.bottom; y++) runs += ink.at(x, y) && (y == ink.top || !ink.at(x, y - 1));
        EXPECT_EQ(runs, 2);
    }
    {
        SCOPED_TRACE("radical");
        Ink ink = DrawSymbol("radical");
        ASSERT_GT(ink.count, 0);
        EXPECT_GE(ink.boxHeight(), 25);
        // The long stroke rises to the top right corner: the top row's ink is in the right third.
        for (int x = ink.left; x <= ink.right; x++) {
            if (ink.at(x, ink.top)) {
                EXPECT_GT(x, ink.left + 2 * ink.boxWidth() / 3);
            }
        }
        // The point at the bottom lies left of the middle.
        for (int x = ink.left; x <= ink.right; x++) {
            if (ink.at(x, ink.bottom)) {
                EXPECT_LT(x, (ink.left + ink.right) / 2);
            }
        }
        // The hook: the leftmost ink is a short tick halfway down, touching neither the top nor the bottom
        // (a letter such as "P" has its whole stem there).
        int first = -1, last = -1;
        for (int y = ink.top; y <= ink.bottom; y++)
            if (ink.at(ink.left, y)) {
                if (first < 0) first = y;
                last = y;
            }
        EXPECT_GT(first, ink.top + ink.boxHeight() / 4);
        EXPECT_LT(last, ink.bottom - ink.boxHeight() / 10);
    }
}

TEST(EqnSymbols, MinusIsABar) {
    InitBase();
    Ink ink = DrawSymbol("minus");
    ASSERT_GT(ink.count, 0) << "the minus sign (cmsy10, position 0) drew nothing";
    // A horizontal bar: much wider than high, and every row of it inked across its width.
    EXPECT_GE(ink.boxWidth(), 20);
    EXPECT_LE(ink.boxHeight(), 5);
    for (int y = ink.top; y <= ink.bottom; y++) EXPECT_GE(ink.row(y) * 10, ink.boxWidth() * 9) << "row " << y;
}

TEST(EqnSymbols, GammaAndBigParenthesisAtPositionZeroShowTheirShapes) {
    InitBase();
    {
        SCOPED_TRACE("capital Gamma (cmr10)");
        Ink ink = DrawSymbol("gamma");
        ASSERT_GT(ink.count, 0) << "the capital Gamma drew nothing";
        EXPECT_GE(ink.boxHeight(), 20);
        // A bar along the top spanning most of the width, a stem down the left part, and nothing in the
        // lower half under the bar's right end (which tells it from a box, an E or a T).
        int topRow = 0;
        for (int y = ink.top; y < ink.top + 4; y++) topRow = std::max(topRow, ink.row(y));
        EXPECT_GE(topRow * 10, ink.boxWidth() * 8);
        int stem = 0;
        for (int x = ink.left; x < ink.left + ink.boxWidth() / 2; x++) stem = std::max(stem, ink.column(x));
        EXPECT_GE(stem * 10, ink.boxHeight() * 9);
        int rightEnd = 0;
        for (int y = ink.top + ink.boxHeight() / 2; y <= ink.bottom; y++)
            for (int x = ink.right - ink.boxWidth() / 4; x <= ink.right; x++) rightEnd += ink.at(x, y);
        EXPECT_EQ(rightEnd, 0);
    }
    {
        SCOPED_TRACE("big left parenthesis (cmex10)");
        Ink ink = DrawSymbol("paren");
        ASSERT_GT(ink.count, 0) << "the big left parenthesis drew nothing";
        // Tall and narrow, its ends to the right of its middle: an arc opening to the right.
        EXPECT_GE(ink.boxHeight(), 2 * ink.boxWidth());
        auto leftmost = [&](int y) {
            for (int x = ink.left; x <= ink.right; x++)
                if (ink.at(x, y)) return x;
            return -1;
        };
        int middle = leftmost((ink.top + ink.bottom) / 2);
        EXPECT_EQ(middle, ink.left);
        EXPECT_GT(leftmost(ink.top), ink.left + ink.boxWidth() / 2);
        EXPECT_GT(leftmost(ink.bottom), ink.left + ink.boxWidth() / 2);
    }
}

TEST(EqnSymbols, CharactersZeroAmongOthersInOneEquation) {
    InitBase();
    // -\Gamma\bigl(x+y\bigr): its characters, left to right, are runs of inked columns; the first is
    // the minus's bar, the second the Gamma, and the third the big parenthesis, taller than the Gamma
    // and reaching well below its foot.
    Ink ink = DrawSymbol("formula", 300, 120);
    ASSERT_GT(ink.count, 0);
    struct Run {
        int left, right, top, bottom;
    };
    std::vector<Run> runs;
    for (int x = ink.left; x <= ink.right; x++) {
        if (!ink.column(x)) continue;
        if (runs.empty() || runs.back().right != x - 1) runs.push_back({x, x, 1 << 30, -1});
        runs.back().right = x;
        for (int y = 0; y < ink.height; y++)
            if (ink.at(x, y)) {
                runs.back().top = std::min(runs.back().top, y);
                runs.back().bottom = std::max(runs.back().bottom, y);
            }
    }
    ASSERT_GE(runs.size(), 3u);
    auto height = [](const Run& r) { return r.bottom - r.top + 1; };
    EXPECT_LE(height(runs[0]), 5) << "the first character is no bar";
    EXPECT_GE(runs[0].right - runs[0].left + 1, 20);
    EXPECT_GE(height(runs[1]), 20) << "no Gamma after the minus";
    EXPECT_GT(height(runs[2]), height(runs[1]));
    EXPECT_GT(runs[2].bottom, runs[1].bottom + 5) << "no big parenthesis after the Gamma";
}
