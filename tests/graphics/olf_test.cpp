// Stroke fonts: the file format (round trips, damaged files, the big-endian helpers), font choice by name,
// sizes, and the renderer's points; Hershey fonts converted by olftool.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "graphics/olf.h"
#include "support/olffont.h"

namespace {

std::vector<int> g_errors;
void CollectErrors(void*, const char*, const char*, int number) {
    if (number) g_errors.push_back(number);
}

class OlfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
        g_errors.clear();
    }
    void TearDown() override { OLFcleanupGlobals(); }
};

OFont* ReadString(const std::string& s) {
    FILE* in = fmemopen(const_cast<char*>(s.data()), s.size(), "rb");
    OFont* f = OFontRead(in);
    fclose(in);
    return f;
}

TEST_F(OlfTest, FileRoundTripWithPairsAndHints) {
    FontBuilder b;
    b.glyph(32, 250, {});
    b.glyph('A', 600, {'m', 0, 0, 'd', 300, 700, 'd', 600, 0});
    b.pairs = {{static_cast<uint16_t>('A' * 256 + 'V'), -80}, {static_cast<uint16_t>('V' * 256 + 'A'), -90}};
    b.final = {7, -8, 9};
    for (int i = 0; i < 256; i++) b.hints.table[i] = i * 3 - 100;
    b.hints.two[1] = 12;
    b.hints.threeB[2] = -5;
    b.hints.single = 0.04f;
    b.build();
    std::vector<uint16_t> plain = b.words;
    std::string first = b.write();
    // Scrambled in place by the write.
    EXPECT_NE(b.words, plain);
    // Sizes: header, glyph table, words, pairs, hint block.
    EXPECT_EQ(first.size(), 28u + 9 * 3 + 2 * plain.size() + 4 * 2 + 4 * (256 + 2 + 3 + 3 + 1 + 3));
    OFont* f = ReadString(first);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(f->strokes, f->strokes + f->header[0]), plain);
    EXPECT_EQ(f->header[13], 0xbeef);
    EXPECT_EQ(f->glyphs[1].code, 'A');
    EXPECT_EQ(f->glyphs[1].advance, 600);
    EXPECT_EQ(f->glyphs[1].offset, 0u);
    ASSERT_NE(f->pairs, nullptr);
    EXPECT_EQ(f->pairs[1].adjust, -90);
    ASSERT_NE(f->hints, nullptr);
    EXPECT_EQ(f->hints->table[255], 255 * 3 - 100);
    EXPECT_EQ(f->hints->final[1], -8);
    EXPECT_EQ(f->hints->threeB[2], -5);
    EXPECT_FLOAT_EQ(f->hints->single, 0.04f);
    // Writing what was read gives the same bytes.
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    ASSERT_EQ(OFontWrite(f, out), 0);
    fclose(out);
    EXPECT_EQ(std::string(data, size), first);
    free(data);
    EXPECT_EQ(OFontClose(f), 0);
    EXPECT_EQ(OFontClose(nullptr), 0);
}

TEST_F(OlfTest, FontWithoutPairsOrHints) {
    FontBuilder b;
    b.glyph(32, 250, {'l', 1, 2});
    b.build();
    OFont* f = ReadString(b.write());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->pairs, nullptr);
    EXPECT_EQ(f->hints, nullptr);
    OFontClose(f);
}

TEST_F(OlfTest, DamagedFilesAreRefused) {
    FontBuilder b;
    b.glyph(32, 250, {'l', 1, 2, 'd', 3, 4});
    b.glyph('B', 250, {'l', 1, 2});
    b.pairs = {{1, 2}};
    b.final = {1};
    b.build();
    std::string good = b.write();
    // Every truncation fails cleanly.
    for (size_t n = 0; n < good.size(); n++) {
        g_errors.clear();
        EXPECT_EQ(ReadString(good.substr(0, n)), nullptr) << n;
        EXPECT_EQ(g_errors, std::vector<int>{4362}) << n;
    }
    // A glyph offset past the stroke words, and codes out of order.
    std::string bad = good;
    bad[28 + 9 + 8] = 100;  // low byte of the second glyph's offset
    EXPECT_EQ(ReadString(bad), nullptr);
    bad = good;
    bad[28 + 9] = 10;  // second glyph's code below the first
    EXPECT_EQ(ReadString(bad), nullptr);
}

TEST_F(OlfTest, BigEndianHelpers) {
    struct Case {
        uint32_t bits;
        int rc;
        double value;
    } cases[] = {
        {0x00000000, 0, 0.0},        {0x3f800000, 0, 1.0},       {0xc0200000, 0, -2.5},
        {0x7f800000, 0, 8388607.0},  {0xff800000, 0, 8388608.0}, {0x7fc00000, -1, 0.0},
        {0x00000001, 0, ldexp(1.0, -149)},
    };
    for (const Case& c : cases) {
        unsigned char b[4] = {static_cast<unsigned char>(c.bits >> 24), static_cast<unsigned char>(c.bits >> 16),
                              static_cast<unsigned char>(c.bits >> 8), static_cast<unsigned char>(c.bits)};
        FILE* in = fmemopen(b, 4, "rb");
        double v = 0;
        EXPECT_EQ(cl_readfloat32(in, &v), c.rc) << std::hex << c.bits;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << std::hex << c.bits;
        }
        fclose(in);
    }
    unsigned char two[3] = {0x12, 0x34, 0x56};
    FILE* in = fmemopen(two, 3, "rb");
    uint16_t s;
    EXPECT_EQ(cl_readshort(in, &s), 0);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(cl_readshort(in, &s), -1);
    fclose(in);
}

TEST_F(OlfTest, SizesClampAndKeepTheRest) {
    _Olf* h = OLFnew();
    ASSERT_NE(h, nullptr);
    OLFsetFontSize(h, 150.5);
    EXPECT_EQ(h->size, 300);
    EXPECT_DOUBLE_EQ(h->remaining, 150.5 / 300);
    OLFsetFontSize(h, 25000);
    EXPECT_EQ(h->size, 20000);
    EXPECT_DOUBLE_EQ(h->remaining, 1.25);
    double ax = 1, ay = 1;
    int n = 1;
    EXPECT_EQ(OLFgetStrokes(h, 'A', &ax, &ay, &n), nullptr);  // no font
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ax, 0);
    EXPECT_EQ(OLFgetAttributes(h, 'A', &ax, &ay), 1);
    OLFdestroy(h);
}

TEST_F(OlfTest, FontChoiceByName) {
    std::string data = MakeScratchDir("data");
    OSinitData(data.c_str());
    // Each file gets its own advance for glyph 0, so the chosen file shows in the measurement.
    const char* files[] = {"helv", "helvb", "timebi", "symb", "cour", "courb", "time", "helvi"};
    for (int i = 0; i < 8; i++) {
        FontBuilder b;
        b.glyph(32, 100 * (i + 1), {});
        b.build(1000);
        WriteFile(data + "/misc/" + files[i] + ".fnt", b.write());
    }
    struct Case {
        const char* name;
        int file;
    } cases[] = {
        {"times-bolditalic", 2}, {"zapfdingbats", 3}, {"courier", 4}, {"helvetica", 0},
        {"Times-Bold", 0},       {"courier-bold", 5}, {"times-roman", 6}, {"sans-slanted", 7},
    };
    _Olf* h = OLFnew();
    OLFsetFontSize(h, 1000);
    for (const Case& c : cases) {
        ASSERT_EQ(OLFsetFont(h, c.name), 0) << c.name;
        double ax = 0, ay = 0;
        ASSERT_EQ(OLFgetAttributes(h, ' ', &ax, &ay), 0);
        // Rendered at 0.7 of the size, one unit per font unit at size 1000 and units 1000.
        EXPECT_NEAR(ax, 100 * (c.file + 1) * 0.7, 1e-9) << c.name;
        EXPECT_EQ(ay, 1000);
    }
    // "complex" is also an italic word: helvbi does not exist.
    g_errors.clear();
    EXPECT_EQ(OLFopenFont(h, "helv", 'b', 'i'), 1);
    EXPECT_EQ(g_errors, std::vector<int>{2000});
    EXPECT_EQ(h->font, nullptr);
    OLFdestroy(h);
}

// The scaled x of a font value at size s and units u, as the renderer computes it.
double Sx(double x, double s, double u) { return ((x + 1000) * s + u / 2) / u - (1000 * s + u / 2) / u; }

TEST_F(OlfTest, RendererPointsContoursAndFallbacks) {
    FontBuilder b;
    b.glyph(32, 300, {'l', 0, 0, 'd', 100, 0});                         // glyph 0: fallback
    b.glyph('A', 600, {'m', 0, 0, 'd', 300, 700, 'd', 600, 0, 'l', 100, 300, 'd', 500, 300, 0x1234});
    b.glyph('C', 500, {'l', 400, 600, 'b', 200, 700, 0, 500, 0, 300, 'b', 0, 100, 200, 0, 400, 0});
    std::vector<int> many = {'l', 0, 0};
    for (int i = 1; i <= 300; i++) many.insert(many.end(), {'d', i, i % 7});
    b.glyph('M', 900, many);
    b.glyph(200, 700, {'l', -64000 / 1000, 0, 'd', 10, 10});
    b.pairs = {{static_cast<uint16_t>('A' * 256 + 'C'), -100}};
    OFont* f = b.build(1000);

    olf_init();
    double* p = nullptr;
    double ax = 0, ay = 0;
    // 'A' at size 1000 (scale 1): a closed shape of 3 points, then an open stroke of 2; opcode 0x34 is
    // skipped.
    int n = olf_renderChar(f, 'A', 10, 100, 1000, 0, 0, 1, &p, &ax, &ay);
    std::vector<double> want = {10, 100, 310, -600, 610, 100, -64, 1, 110, -200, 510, -200, -64, 0};
    ASSERT_EQ(n, 7);
    EXPECT_EQ(std::vector<double>(p, p + 14), want);
    EXPECT_EQ(ax, 600);
    free(p);
    // Kerning after 'A': the adjustment moves the origin and adds to the advance.
    n = olf_renderChar(f, 'C', 0, 0, 1000, 0, 1, 0, &p, &ax, &ay);
    EXPECT_EQ(ax, 400);
    EXPECT_EQ(p, nullptr);
    // A missing code uses glyph 0; a code above 127 that the font has uses its own glyph.
    n = olf_renderChar(f, 'Z', 0, 0, 1000, 0, 0, 1, &p, &ax, &ay);
    EXPECT_EQ(ax, 300);
    EXPECT_EQ(n, 3);
    free(p);
    n = olf_renderChar(f, 200, -64 + 64, 0, 1000, 0, 0, 1, &p, &ax, &ay);
    EXPECT_EQ(ax, 700);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[0], -63);  // would land on the contour-end value
    free(p);
    // More than 256 points come back whole.
    n = olf_renderChar(f, 'M', 0, 0, 1000, 0, 0, 1, &p, &ax, &ay);
    EXPECT_EQ(n, 302);
    EXPECT_EQ(p[2 * 300], 300);
    EXPECT_EQ(p[2 * 301], -64);
    free(p);
    // Curves: flattened between their ends, every point inside the control polygon's box, ending at the
    // end point once more (the next command is not a curve).
    n = olf_renderChar(f, 'C', 0, 0, 1000, 0, 0, 1, &p, &ax, &ay);
    ASSERT_GT(n, 6);
    EXPECT_EQ(p[0], 400);
    EXPECT_EQ(p[1], -600);
    EXPECT_EQ(p[2 * (n - 1)], -64);
    EXPECT_EQ(p[2 * (n - 2)], p[2 * (n - 3)]);
    EXPECT_EQ(p[2 * (n - 2) + 1], p[2 * (n - 3) + 1]);
    EXPECT_NEAR(p[2 * (n - 2)], 400, 1);
    EXPECT_NEAR(p[2 * (n - 2) + 1], 0, 1);
    for (int i = 0; i < n - 1; i++) {
        EXPECT_GE(p[2 * i], -1);
        EXPECT_LE(p[2 * i], 401);
        EXPECT_LE(p[2 * i + 1], 1);
        EXPECT_GE(p[2 * i + 1], -701);
    }
    free(p);
    // Half size: every coordinate follows the scaling rule.
    n = olf_renderChar(f, 'A', 0, 0, 500, 0, 0, 1, &p, &ax, &ay);
    EXPECT_EQ(p[2], static_cast<double>(static_cast<long>(Sx(300, 500, 1000))));
    EXPECT_DOUBLE_EQ(ax, Sx(600, 500, 1000));
    free(p);
}

// Kerning after a glyph of another, larger font reads nothing beyond this font's glyph table.
TEST_F(OlfTest, KerningAfterAGlyphOfAnotherFont) {
    FontBuilder big;
    for (int c = 32; c < 100; c++) big.glyph(c, 500, {'l', 0, 0, 'd', 10, 0});
    OFont* a = big.build(1000);
    FontBuilder small;
    small.glyph(32, 300, {'l', 0, 0, 'd', 100, 0});
    small.glyph('C', 500, {'l', 0, 0, 'd', 100, 0});
    small.pairs = {{static_cast<uint16_t>(32 * 256 + 'C'), -100}};
    OFont* b = small.build(1000);
    olf_init();
    double* p = nullptr;
    double ax = 0, ay = 0;
    olf_renderChar(a, 98, 0, 0, 1000, 0, 0, 0, &p, &ax, &ay);  // glyph 66 of the big font
    olf_renderChar(b, 'C', 0, 0, 1000, 0, 1, 0, &p, &ax, &ay);
    EXPECT_EQ(ax, 500);
    free(p);
}

TEST_F(OlfTest, GetStrokesScalesByTheRemainingFactor) {
    std::string data = MakeScratchDir("data");
    OSinitData(data.c_str());
    FontBuilder b;
    b.glyph(32, 1000, {'l', 0, 0, 'd', 1000, 1000});
    b.build(1000);
    WriteFile(data + "/misc/helv.fnt", b.write());
    _Olf* h = OLFnew();
    ASSERT_EQ(OLFsetFont(h, "anything"), 0);
    OLFsetFontSize(h, 150);  // size 300, remaining 0.5; rendered at 210
    double ax, ay;
    int n;
    double* p = OLFgetStrokes(h, ' ', &ax, &ay, &n);
    ASSERT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(p[2], 105);
    EXPECT_DOUBLE_EQ(p[3], -105);
    EXPECT_EQ(p[4], -64);  // contour ends are not scaled
    EXPECT_EQ(p[5], 0);
    EXPECT_DOUBLE_EQ(ax, 105);
    EXPECT_DOUBLE_EQ(ay, 150);
    free(p);
    OLFdestroy(h);
}

// Every Hershey font of the system converts, and the written file reads back to the same bytes.
TEST_F(OlfTest, HersheyFontsConvertAndReadBackIdentical) {
    const char* dir = "/usr/share/hershey-fonts";
    if (OSfile(dir) != OS_FILE_DIR) GTEST_SKIP() << "hershey-fonts-data not installed";
    std::string tool = std::string(TAVORIN_BINARY_DIR) + "/tools/olftool/olftool";
    std::string out = MakeScratchDir("hershey");
    std::string cmd = "cd " + out + " && n=0 && for f in " + dir + "/*.jhf; do b=$(basename $f .jhf); " + tool +
                      " convert $f $b.fnt && " + tool + " copy $b.fnt $b.2.fnt && cmp -s $b.fnt $b.2.fnt || exit 1; " +
                      "n=$((n+1)); done; test $n -ge 20";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The converted roman font renders 'A' as three open strokes.
    FILE* in = fopen((out + "/futural.fnt").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    OFont* f = OFontRead(in);
    fclose(in);
    ASSERT_NE(f, nullptr);
    double* p = nullptr;
    double ax, ay;
    int n = olf_renderChar(f, 'A', 0, 0, 512, 0, 0, 1, &p, &ax, &ay);
    int ends = 0;
    for (int i = 0; i < n; i++) ends += p[2 * i] == -64;
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(ax, 18 * 16);
    free(p);
    OFontClose(f);
}

}  // namespace
