// Character class and translation tables: the built-in tables, loading a locale's table files, the
// operations on tables, and the tables shipped in the data directory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/chartab.h"
#include "base/os.h"
#include "base/strtab.h"

namespace {

std::string makeS(const unsigned char* table, int bits) {
    char b[256];
    return itabMakeS(b, table, bits);
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

TEST(ChartabTest, BuiltInClassTableHoldsTheLatinOneClasses) {
    EXPECT_EQ(makeS(strItab_global, STR_DIGIT), "0123456789");
    EXPECT_EQ(makeS(strItab_global, STR_SPACE), "\t\n\v\f\r \xa0");
    const struct {
        int c, bits;
    } cases[] = {{0x00, 0x20}, {0x09, 0x28}, {0x1F, 0x20}, {0x20, 0x08}, {'!', 0x04}, {'@', 0x04},
                 {'A', 0x01}, {'z', 0x02}, {0x7F, 0x20}, {0x9F, 0x20}, {0xA0, 0x48}, {0xA1, 0x04},
                 {0xBF, 0x04}, {0xC0, 0x01}, {0xD7, 0x04}, {0xDF, 0x01}, {0xE0, 0x02}, {0xF7, 0x04},
                 {0xFF, 0x02}};
    for (auto c : cases) EXPECT_EQ(strItab_global[c.c], c.bits) << std::hex << c.c;
    int upper = 0, lower = 0;
    for (int c = 0; c < 256; c++) {
        upper += (strItab_global[c] & STR_UPPER) != 0;
        lower += (strItab_global[c] & STR_LOWER) != 0;
    }
    EXPECT_EQ(upper, 26 + 31);
    EXPECT_EQ(lower, 26 + 31);
}

class ChartabFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A short directory, so that the paths naming tables stay within 63 characters.
        char name[] = "/tmp/chartabXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dataDir = name;
        localeDir = dataDir + "/config/C";
        ASSERT_EQ(OSmkdir(localeDir.c_str()), 0);
    }
    void TearDown() override { OSrmdir(dataDir.c_str(), 1); }
    std::string dataDir, localeDir;
};

TEST_F(ChartabFilesTest, LocaleFilesReplaceTheBuiltInTables) {
    writeFile(localeDir + "/upper.x", "# only a has a capital here\n'a' 'A'\n");
    std::string lower;
    for (char c = 'A'; c <= 'Z'; c++) lower += std::string("'") + c + "' '" + (char)(c + 32) + "'\n";
    writeFile(localeDir + "/lower.x",
              lower +
              "0xC9 0351\n"                               // octal 0351 is 0xE9
              "300 65\n0xCC -1\n0xCD\n0xCE x\n"          // out of range, incomplete or malformed
              "\n# 0xCB 0xEB\n"
              "0xC4 0xE4" + std::string(80, ' ') + "0xC5 0xE5\n"  // too long: the whole line is ignored
              "  0xCA 0xEA\r\n");
    writeFile(localeDir + "/sort.x", "#name Sort\n'a' 'b'\n'b' 'a'\n");
    writeFile(localeDir + "/noname.X", "0x41 0x42\n");
    writeFile(localeDir + "/.hidden.x", "0x41 0x43\n");
    writeFile(localeDir + "/README", "0x41 0x44\n");
    writeFile(localeDir + "/space.i", "32 9 10\t13\n");
    writeFile(localeDir + "/digit.i", "'0' '1' 0x32 junk 300 -1 '\n# 0x33\n");

    OSinitData(dataDir.c_str());
    STRinit();

    // upper.x: exactly one mapping, every other byte maps to itself.
    for (int c = 0; c < 256; c++) EXPECT_EQ(strXtab_upper[c], c == 'a' ? 'A' : c) << c;
    EXPECT_EQ(strXtab_lower['Q'], 'q');
    EXPECT_EQ(strXtab_lower[0xC9], 0xE9);
    EXPECT_EQ(strXtab_lower[0xCA], 0xEA);
    for (int c : {0xC4, 0xC5, 0xCB, 0xCC, 0xCD, 0xCE, 300 - 256, (int)'a'}) {
        EXPECT_EQ(strXtab_lower[c], c) << c;
    }

    // Named tables: by their "#name" line, else by their path; names compared without case.
    unsigned char* sort = STRgetXtab("SORT");
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort['a'], 'b');
    EXPECT_EQ(sort['b'], 'a');
    EXPECT_EQ(sort['c'], 'c');
    // A table without a "#name" line is named by its path, cut to 63 characters.
    unsigned char* noname = STRgetXtab((localeDir + "/noname.x").substr(0, 63).c_str());
    ASSERT_NE(noname, nullptr);
    EXPECT_EQ(noname['A'], 'B');
    EXPECT_EQ(STRgetXtab((localeDir + "/.hidden.x").substr(0, 63).c_str()), nullptr);
    EXPECT_EQ(STRgetXtab("upper"), nullptr) << "the case tables are not named tables";
    EXPECT_EQ(STRgetXtab(nullptr), nullptr);

    // space.i makes exactly those four bytes spaces; 0xA0 keeps its no-break bit.
    EXPECT_EQ(makeS(strItab_global, STR_SPACE), "\t\n\r ");
    EXPECT_EQ(strItab_global[0xA0], STR_NOBREAK);
    EXPECT_EQ(makeS(strItab_global, STR_DIGIT), "012");
    EXPECT_EQ(makeS(strItab_global, STR_UPPER).size(), 26u + 31u) << "classes without a file stay built in";

    // The cleanup procedure releases the named tables; STRinit does not load them again.
    OScleanup();
    EXPECT_EQ(STRgetXtab("Sort"), nullptr);
    STRinit();
    EXPECT_EQ(STRgetXtab("Sort"), nullptr);
    EXPECT_EQ(strXtab_lower['Q'], 'q') << "the case tables keep their contents";
}

TEST_F(ChartabFilesTest, ReadingSingleFiles) {
    unsigned char t[256];
    memset(t, 0, sizeof t);
    EXPECT_EQ(STRreadXlationTable(t, (localeDir + "/missing.x").c_str()), 0);
    EXPECT_EQ(t['a'], 0) << "a file that cannot be opened leaves the table alone";
    writeFile(localeDir + "/twice.x", "0xE9 0xC9\n233 201\n");
    EXPECT_EQ(STRreadXlationTable(t, (localeDir + "/twice.x").c_str()), 1);
    EXPECT_EQ(t[0xE9], 0xC9);
    EXPECT_EQ(t['a'], 'a');

    memset(t, 0xFF, sizeof t);
    writeFile(localeDir + "/p.i", "'!' '?'\n");
    EXPECT_EQ(STRreadIsaTable(t, 0x04, (localeDir + "/p.i").c_str()), 1);
    EXPECT_EQ(makeS(t, 0x04), "!?");
    EXPECT_EQ(t['a'], 0xFB) << "the other bits are kept";
    EXPECT_EQ(STRreadIsaTable(t, 0x04, nullptr), 0);
}

TEST(ChartabTest, ShippedTablesLoad) {
    OSinitData(TAVORIN_DATA_DIR);
    STRinit();
    unsigned char* accents = STRgetXtab("accents");
    ASSERT_NE(accents, nullptr);
    const struct {
        int from, to;
    } cases[] = {{0xE9, 'e'}, {0xC9, 'E'}, {0xE7, 'c'}, {0xF1, 'n'}, {0xFF, 'y'}, {0xF8, 'o'},
                 {0xE6, 0xE6}, {0xDF, 0xDF}, {0xF7, 0xF7}, {'e', 'e'}};
    for (auto c : cases) EXPECT_EQ(accents[c.from], c.to) << std::hex << c.from;
    // The "C" locale keeps the built-in Latin-1 case tables.
    EXPECT_EQ(strXtab_upper[0xE9], 0xC9);
    EXPECT_EQ(strXtab_lower[0xC9], 0xE9);
}

TEST(ChartabTest, TablesFromTheRunTimeLocale) {
    STRinitTablesFromLocale();  // the "C" locale of the test process
    EXPECT_EQ(strXtab_upper['q'], 'Q');
    EXPECT_EQ(strXtab_upper[0xE9], 0xE9);
    EXPECT_EQ(strXtab_lower['Q'], 'q');
    EXPECT_EQ(strItab_global['a'], STR_LOWER);
    EXPECT_EQ(strItab_global['5'], 0) << "digit and control bits are not set from the run time";
    EXPECT_EQ(strItab_global['\n'], STR_SPACE);
    EXPECT_EQ(strItab_global[0xA0], 0);
}

TEST(ChartabTest, ClassTableOperations) {
    unsigned char a[256], b[256], t[256];
    memset(a, 0, 256);
    memset(b, 0, 256);
    itabAddS(a, 0x01, "abc");
    itabAddC(b, 0x02, 'c');
    itabAddS(b, 0x02, "de");
    memset(t, 0x80, 256);
    EXPECT_EQ(itabUnion(t, 0x10, a, 0x01, b, 0x02), t);
    EXPECT_EQ(makeS(t, 0x10), "abcde");
    EXPECT_EQ(t['z'], 0x80) << "other bits are kept";
    EXPECT_EQ(itabIntersect(t, 0x10, a, 0x01, b, 0x02), t);
    EXPECT_EQ(makeS(t, 0x10), "c");
    EXPECT_EQ(itabComplement(t, 0x10, a, 0x01), t);
    EXPECT_EQ(makeS(t, 0x10).size(), 255u - 3u);
    EXPECT_EQ(itabCopyIsness(t, 0x20, b, 0x02), 1);
    EXPECT_EQ(makeS(t, 0x20), "cde");
    EXPECT_EQ(itabSubC(t, 0x20, 'd'), 1);
    EXPECT_EQ(makeS(t, 0x20), "ce");
    EXPECT_EQ(itabMask(t, 0x10), 1);
    EXPECT_EQ(makeS(t, 0x10), "");
    EXPECT_EQ(itabSubS(t, 0x20, "e"), 1);
    EXPECT_EQ(t['e'], 0x20) << "keeps only the given bits";
    EXPECT_EQ(itabCopyAll(t, a), 1);
    EXPECT_EQ(memcmp(t, a, 256), 0);
    EXPECT_EQ(itabMakeS(nullptr, a, 1), nullptr);
}

TEST(ChartabTest, TranslationTableOperations) {
    unsigned char t[256], u[256], v[256];
    EXPECT_EQ(xtabGen(t, "ABC", "abcd"), 1);
    for (int c = 0; c < 256; c++) {
        int expected = (c >= 'a' && c <= 'c') ? c - 32 : c;
        EXPECT_EQ(t[c], expected) << c;
    }
    EXPECT_EQ(xtabGen(nullptr, "A", "a"), 0);

    // Union: where t maps a byte to itself, b's mapping is taken.
    xtabGen(u, "XYZ", "cxy");  // c->X, x->Y, y->Z
    memcpy(v, t, 256);
    xtabUnion(v, t, u);
    EXPECT_EQ(v['a'], 'A');
    EXPECT_EQ(v['c'], 'C') << "t's own mapping stays";
    EXPECT_EQ(v['x'], 'Y');

    // Intersection keeps only the mappings on which both agree; the inputs are not changed.
    xtabGen(u, "ABQ", "abc");  // agrees on a and b, not on c
    unsigned char w[256], tBefore[256];
    memcpy(w, t, 256);
    memcpy(tBefore, t, 256);
    xtabIntersect(w, t, u);
    EXPECT_EQ(w['a'], 'A');
    EXPECT_EQ(w['b'], 'B');
    EXPECT_EQ(w['c'], 'c');
    EXPECT_EQ(memcmp(t, tBefore, 256), 0);
    xtabIntersect(t, t, u);
    EXPECT_EQ(memcmp(t, w, 256), 0);

    srand(5);
    xtabRandomize(t);
    int seen[256] = {0}, moved = 0;
    for (int c = 0; c < 256; c++) {
        seen[t[c]]++;
        moved += t[c] != c;
    }
    for (int c = 0; c < 256; c++) EXPECT_EQ(seen[c], 1) << c;
    EXPECT_GT(moved, 200);
}

}  // namespace
