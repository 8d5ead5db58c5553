// CGM text without a server: pieces joined until the final flag and aligned as one text, the stroke fonts of
// the data directory chosen through "cgm.map", outlines and fills by character height, restricted text
// that shrinks and never grows, and the angles that decide between X fonts and the interpreter's strokes.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <climits>

#include "base/err.h"
#include "base/os.h"
#include "support/cgmrecorder.h"
#include "support/olffont.h"

namespace {

int gMissingFont = 0;  // reports of a font file that cannot be opened

class CgmTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The data directory is set once per process: each test sets its own.
        OSinit(0);
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, [](void*, const char*, const char*, int n) { gMissingFont += n == 2000; },
                              nullptr);
    }
    void TearDown() override { OLFcleanupGlobals(); }
};

// The calls of a 100 x 100 picture drawn at 100 pixels (metafile units are pixels, y upwards).
RecordingSurface DrawText(const std::string& body, const std::string& head = "") {
    RecordingSurface rec;
    rec.drawingOnly = true;
    Cgm cgm(nullptr, nullptr, nullptr);
    EXPECT_EQ(cgm.loadFile(WriteCgm("text", "0 0 100 100", body, head).c_str(), 100, 0), 0);
    cgm._render(&rec, 0, 0, 100, 100);
    return rec;
}

struct Box {
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    int width() const { return x2 - x1; }
};

// The box around every point of the recorded calls that begin with the prefix.
Box BoxOf(const RecordingSurface& rec, const std::string& prefix) {
    Box b;
    for (const std::string& c : rec.starting(prefix)) {
        size_t at = c.find(' ');
        while (at != std::string::npos) {
            int x = 0, y = 0;
            if (sscanf(c.c_str() + at + 1, "%d,%d", &x, &y) == 2) {
                b.x1 = std::min(b.x1, x);
                b.x2 = std::max(b.x2, x);
                b.y1 = std::min(b.y1, y);
                b.y2 = std::max(b.y2, y);
            }
            at = c.find(' ', at + 1);
        }
    }
    return b;
}

// A data directory whose "misc" folder holds a Helvetica stroke font ('A' a closed triangle 600 wide,
// space 250 wide), and the font map of the source tree.
std::string StrokeFontDataDir() {
    std::string data = MakeScratchDir("data");
    FontBuilder b;
    b.glyph(' ', 250, {});
    b.glyph('A', 600, {'m', 0, 0, 'd', 300, 700, 'd', 600, 0});
    b.build(1000);
    WriteFile(data + "/misc/helv.fnt", b.write());
    WriteFile(data + "/config/C/cgm.map", ReadFile(std::string(TAVORIN_DATA_DIR) + "/config/C/cgm.map"));
    return data;
}

}  // namespace

TEST_F(CgmTextTest, PiecesUpToTheFinalFlagAreAlignedAsOneText) {
    // No stroke-font files in the source tree: the interpreter's characters draw.
    OSinitData(TAVORIN_DATA_DIR);
    const char* attrs = "CHARHEIGHT 10; TEXTALIGN ctr half 0 0;";
    RecordingSurface joined = DrawText(std::string(attrs) + "TEXT (50,50) notfinal 'AB'; APNDTEXT final 'C';");
    RecordingSurface whole = DrawText(std::string(attrs) + "TEXT (50,50) final 'ABC';");
    EXPECT_FALSE(joined.starting("polyline").empty());
    // The same strokes (a later piece continues from the whole pixel where the earlier one ended).
    EXPECT_EQ(joined.starting("polyline").size(), whole.starting("polyline").size());
    Box b = BoxOf(joined, "polyline"), w = BoxOf(whole, "polyline");
    EXPECT_NEAR(b.x1, w.x1, 1);
    EXPECT_NEAR(b.x2, w.x2, 1);
    EXPECT_EQ(b.y1, w.y1);
    // Centred on the position as a whole, not piece by piece.
    EXPECT_NEAR((b.x1 + b.x2) / 2.0, 50, 3);
    EXPECT_NEAR((b.y1 + b.y2) / 2.0, 50, 3);
    // Nothing is drawn while the final piece has not come.
    EXPECT_TRUE(DrawText(std::string(attrs) + "TEXT (50,50) notfinal 'AB';").starting("polyline").empty());
}

TEST_F(CgmTextTest, StrokeFontsThroughTheFontMapOutlineSmallAndFillLargeCharacters) {
    std::string data = StrokeFontDataDir();
    OSinitData(data.c_str());
    struct Case {
        double height;
        bool outlined, filled;
    } cases[] = {{5, true, false}, {15, true, true}, {30, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        RecordingSurface rec = DrawText("CHARHEIGHT " + std::to_string(c.height) + "; TEXT (10,50) final 'AA';",
                                        "FONTLIST 'Helvetica';\n");
        EXPECT_TRUE(rec.starting("polyline").empty()) << rec.text();
        EXPECT_EQ(rec.starting("outline").size(), c.outlined ? 2u : 0u) << rec.text();
        EXPECT_EQ(rec.starting("fillpoly").size(), c.filled ? 2u : 0u) << rec.text();
    }
    // The triangle, closed on its first point, from the text's position along the baseline.
    RecordingSurface big = DrawText("CHARHEIGHT 30; TEXT (10,50) final 'A';", "FONTLIST 'Helvetica';\n");
    ASSERT_EQ(big.starting("fillpoly").size(), 1u);
    EXPECT_EQ(big.starting("fillpoly")[0], "fillpoly 10,50 16,35 22,50 10,50");
    // A font index without a name takes the first name; a name the map sends to a missing file falls back
    // to the interpreter's characters.
    EXPECT_EQ(DrawText("CHARHEIGHT 30; TEXTFONTINDEX 7; TEXT (10,50) final 'A';", "FONTLIST 'Helvetica';\n")
                  .starting("fillpoly")
                  .size(),
              1u);
    gMissingFont = 0;
    RecordingSurface times =
        DrawText("CHARHEIGHT 30; TEXT (10,50) final 'A'; TEXT (10,20) final 'A';", "FONTLIST 'Times-Roman';\n");
    EXPECT_TRUE(times.starting("fillpoly").empty());
    EXPECT_EQ(times.starting("polyline").size(), 4u);
    // The missing file is reported once for the viewer, not once per text.
    EXPECT_EQ(gMissingFont, 1);
}

TEST_F(CgmTextTest, RestrictedTextShrinksAndNeverGrows) {
    std::string data = StrokeFontDataDir();
    OSinitData(data.c_str());
    const std::string head = "FONTLIST 'Helvetica';\n";
    int free = BoxOf(DrawText("CHARHEIGHT 30; TEXT (10,50) final 'AAA';", head), "fillpoly").width();
    EXPECT_NEAR(free, 36, 1);  // three advances of the triangle
    int narrow = BoxOf(DrawText("CHARHEIGHT 30; RESTRTEXT 18 30 (10,50) final 'AAA';", head), "fillpoly").width();
    EXPECT_NEAR(narrow, 18, 1);
    int wide = BoxOf(DrawText("CHARHEIGHT 30; RESTRTEXT 90 90 (10,50) final 'AAA';", head), "fillpoly").width();
    EXPECT_EQ(wide, free);
    // The rule: the smaller of the two fits, used only below 1; a side of 0 does not count.
    struct Case {
        double bw, bh, tw, th, fit;
    } cases[] = {{27, 30, 54, 21, 0.5}, {90, 90, 54, 21, 1.0}, {100, 10, 50, 20, 0.5}, {0, 10, 50, 20, 0.5},
                 {0, 0, 50, 20, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(CGMfitScale(c.bw, c.bh, c.tw, c.th), c.fit);
}

TEST_F(CgmTextTest, TextAnglesDecideBetweenXFontsAndStrokes) {
    OSinitData(TAVORIN_DATA_DIR);
    const double pi = 3.14159265358979323846;
    struct Case {
        const char* what;
        double upX, upY, baseX, baseY;
        int path;
        double angle, rotation, slant;
    } cases[] = {
        {"plain", 0, 1, 1, 0, 0, 0, 0, 0},
        {"slanted along (1,0): still X fonts", 1, 1, 1, 0, 0, 0, 0, -pi / 4},
        {"along (0,1)", -1, 0, 0, 1, 0, pi / 2, pi / 2, 0},
        {"up path", 0, 1, 1, 0, 2, pi / 2, 0, 0},
        {"down path", 0, 1, 1, 0, 3, pi / 2, 0, 0},
        {"left path", 0, 1, 1, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _CgmTextAttrs a{};
        a.upX = c.upX;
        a.upY = c.upY;
        a.baseX = c.baseX;
        a.baseY = c.baseY;
        a.path = c.path;
        double angle = 9, rotation = 9, slant = 9;
        CGMtextAngles(a, &angle, &rotation, &slant);
        EXPECT_NEAR(angle, c.angle, 1e-9);
        EXPECT_NEAR(rotation, c.rotation, 1e-9);
        EXPECT_NEAR(slant, c.slant, 1e-9);
    }
    // Turned text is drawn with the interpreter's strokes along the base vector: a vertical run of letters.
    RecordingSurface turned = DrawText("CHARHEIGHT 10; CHARORI -1 0 0 1; TEXT (50,20) final 'AAAA';");
    Box b = BoxOf(turned, "polyline");
    EXPECT_GE(b.y2 - b.y1, 25) << turned.text();
    EXPECT_LT(b.x2 - b.x1, 15);
}
