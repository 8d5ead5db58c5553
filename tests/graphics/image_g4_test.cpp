// Group 4 coding: the codes the encoder chooses, the decoder's reports on damaged data, and round trips
// through our own decoder and through libtiff's (tifftopnm) with the data wrapped in a one-strip TIFF.
#include <random>

#include "graphics/imageint.h"
#include "image_support.h"

using namespace imgt;

namespace {

const char* const kEob = "000000000001000000000001";

std::string Pbm(int w, int h, const std::string& rows) {
    return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + rows;
}

// The coded data of an image after the two header lines.
std::string Coded(const std::string& pbm) {
    _Image* image = Decode(pbm);
    EXPECT_NE(image, nullptr);
    if (!image) return "";
    std::string g4 = Written(IMAGEwriteG4, image);
    IMAGEdestroy(image);
    size_t end = g4.find('\n', g4.find('\n') + 1);
    return g4.substr(end + 1);
}

// One row: `white` white pixels, then `black` black ones, then `white2` white.
std::string RunRow(int white, int black, int white2) {
    int w = white + black + white2;
    std::string row((w + 7) / 8, '\0');
    for (int x = white; x < white + black; x++) row[x / 8] = (char)(row[x / 8] | (0x80 >> (x % 8)));
    return row;
}

// A one-strip, Group 4 compressed TIFF of the coded data.
std::string WrapTiff(int w, int h, const std::string& data) {
    return MakeTiff({{256, 4, {(uint32_t)w}}, {257, 4, {(uint32_t)h}}, {258, 3, {1}}, {259, 3, {4}},
                     {262, 3, {0}}, {273, 4, {0}}, {277, 3, {1}}, {278, 4, {(uint32_t)h}},
                     {279, 4, {(uint32_t)data.size()}}},
                    data);
}

// A random bilevel image of runs of random lengths (1 to maxRun), each row a few edits away from the last.
std::string RandomRows(std::mt19937& rng, int w, int h, int maxRun) {
    int bytes = (w + 7) / 8;
    std::string rows((size_t)bytes * h, '\0');
    std::vector<int> line(w);
    for (int y = 0; y < h; y++) {
        if (y == 0 || rng() % 4 == 0) {
            int colour = rng() % 2, x = 0;
            while (x < w) {
                int run = 1 + (int)(rng() % maxRun);
                for (int i = 0; i < run && x < w; i++) line[x++] = colour;
                colour ^= 1;
            }
        } else {
            for (int k = 0; k < 3; k++) {
                int x = (int)(rng() % w), n = (int)(rng() % 5);
                for (int i = 0; i < n && x + i < w; i++) line[x + i] ^= 1;
            }
        }
        for (int x = 0; x < w; x++)
            if (line[x]) rows[(size_t)y * bytes + x / 8] |= (char)(0x80 >> (x % 8));
    }
    return rows;
}

}  // namespace

TEST(Group4, CodesOfWhiteRowsAndLongRuns) {
    Init();
    // Eight white rows of width 8: eight vertical-0 codes, then the end of block.
    _Image* image = Decode(Pbm(8, 8, std::string(8, '\0')));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteG4, image), std::string("G4\n8 8\n\xFF\x00\x10\x01", 11));
    IMAGEdestroy(image);

    struct Case {
        const char* name;
        int white, black, white2;
        std::string bits;
    } cases[] = {
        {"white run 2000", 2000, 10, 0,
         std::string("001") + _IMAGEgetLongCode(3) + _IMAGEgetWhiteCode(16) + _IMAGEgetBlackCode(10)},
        {"black run 2000", 0, 2000, 10,
         std::string("001") + _IMAGEgetWhiteCode(0) + _IMAGEgetLongCode(3) + _IMAGEgetBlackCode(16) +
             "1"},
        {"white run 6000", 6000, 10, 0,
         std::string("001") + _IMAGEgetLongCode(12) + _IMAGEgetLongCode(12) + _IMAGEgetWhiteCode(63 + 13) +
             _IMAGEgetWhiteCode(48) + _IMAGEgetBlackCode(10)},
        {"black run 1728", 0, 1728, 0,
         std::string("001") + _IMAGEgetWhiteCode(0) + _IMAGEgetBlackCode(63 + 27) + _IMAGEgetBlackCode(0)},
    };
    for (auto& c : cases) {
        int w = c.white + c.black + c.white2;
        std::string coded = Coded(Pbm(w, 1, RunRow(c.white, c.black, c.white2)));
        EXPECT_EQ(BitString(coded), BitString(Bits(c.bits + kEob))) << c.name;
    }
    // The tables hold the codes of ITU-T T.4 at their documented places.
    EXPECT_STREQ(_IMAGEgetWhiteCode(0), "00110101");
    EXPECT_STREQ(_IMAGEgetWhiteCode(64), "11011");
    EXPECT_STREQ(_IMAGEgetBlackCode(0), "0000110111");
    EXPECT_STREQ(_IMAGEgetBlackCode(90), "0000001100101");
    EXPECT_STREQ(_IMAGEgetLongCode(0), "00000001000");
    EXPECT_STREQ(_IMAGEgetLongCode(12), "000000011111");
}

TEST(Group4, RoundTripsThroughOurDecoder) {
    Init();
    std::mt19937 rng(7);
    struct Case {
        int w, h, maxRun;
    } cases[] = {{1, 5, 1}, {7, 9, 3}, {8, 8, 2}, {9, 17, 4}, {100, 40, 1}, {1729, 12, 900}, {2600, 6, 2600}, {300, 60, 40}};
    for (auto c : cases) {
        std::string pbm = Pbm(c.w, c.h, RandomRows(rng, c.w, c.h, c.maxRun));
        _Image* image = Decode(pbm);
        ASSERT_NE(image, nullptr);
        std::string g4 = Written(IMAGEwriteG4, image);
        for (int selector : {0, 1}) {
            _Image* back = Decode(g4, selector);
            ASSERT_NE(back, nullptr);
            if (selector == 1) {
                // Bottom-up rows padded to 32 bits: compare row by row.
                long bytes = (c.w + 7) / 8;
                for (int y = 0; y < c.h; y++)
                    ASSERT_EQ(Row(back, c.h - 1 - y, bytes), Row(image, y, bytes)) << c.w << " row " << y;
            } else {
                EXPECT_EQ(Written(IMAGEwriteP4, back), pbm) << c.w << " x " << c.h;
            }
            IMAGEdestroy(back);
        }
        IMAGEdestroy(image);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST(Group4, EncodedDataReadByLibtiff) {
    Init();
    if (!HaveTool("tifftopnm")) GTEST_FAIL() << "tifftopnm (netpbm) is needed: scripts/install-deps";
    std::mt19937 rng(11);
    struct Case {
        int w, h, maxRun;
    } cases[] = {{67, 43, 6}, {1, 3, 1}, {2600, 20, 3000}, {500, 200, 30}};
    for (auto c : cases) {
        std::string pbm = Pbm(c.w, c.h, RandomRows(rng, c.w, c.h, c.maxRun));
        std::string coded = Coded(pbm);
        WriteAll("g4.tif", WrapTiff(c.w, c.h, coded));
        EXPECT_EQ(RunCommand("tifftopnm g4.tif 2>/dev/null"), pbm) << c.w << " x " << c.h;
    }
    // The sample bilevel image through the tool.
    std::string g4 = RunCommand(G4enc() + " " + Fixture("bw.pbm"));
    ASSERT_EQ(g4.compare(0, 9, "G4\n67 43\n"), 0);
    WriteAll("bw.tif", WrapTiff(67, 43, g4.substr(9)));
    EXPECT_EQ(RunCommand("tifftopnm bw.tif 2>/dev/null"), ReadAll(Fixture("bw.pbm")));
}

TEST(Group4, DamagedDataIsReportedAndKeepsTheRowsDecoded) {
    Init();
    // Three all-black rows of width 8 (horizontal white 0 black 8, then two rows of two vertical-0 codes),
    // in a file that announces five rows and ends without the end of block.
    std::string black3 = std::string("001") + _IMAGEgetWhiteCode(0) + _IMAGEgetBlackCode(8) + "11" + "11";
    _Image* image = Decode("G4\n8 5\n" + Bits(black3));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], 4207);
    EXPECT_NE(ReportTexts()[0].find("(eof) at row 4"), std::string::npos) << ReportTexts()[0];
    EXPECT_EQ(Written(IMAGEwriteP4, image), Pbm(8, 5, std::string("\xFF\xFF\xFF\0\0", 5)));
    IMAGEdestroy(image);

    struct Case {
        const char* name;
        std::string bits;
        const char* word;
        int row;
    } cases[] = {
        {"uncompressed mode", "0000001111", "uncompressed", 1},
        {"no such code", "0000000100000000", "unknown", 1},
        {"vertical left before the first pixel",
         std::string("001") + _IMAGEgetWhiteCode(0) + _IMAGEgetBlackCode(8) + "0000010", "unknown", 2},
    };
    for (auto& c : cases) {
        Init();
        image = Decode("G4\n8 2\n" + Bits(c.bits));
        ASSERT_NE(image, nullptr) << c.name;
        ASSERT_FALSE(ReportTexts().empty()) << c.name;
        EXPECT_EQ(Reports()[0], 4207) << c.name;
        EXPECT_NE(ReportTexts()[0].find(std::string("(") + c.word + ") at row " + std::to_string(c.row)), std::string::npos)
            << ReportTexts()[0];
        IMAGEdestroy(image);
    }
    // Runs far past the end of the row stay inside it.
    Init();
    std::string longRuns = "001";
    for (int i = 0; i < 10; i++) longRuns += _IMAGEgetLongCode(12);
    longRuns += std::string(_IMAGEgetWhiteCode(0)) + _IMAGEgetBlackCode(5) + kEob;
    image = Decode("G4\n8 2\n" + Bits(longRuns));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ((unsigned char)image->bits[0], 0x00);
    IMAGEdestroy(image);
}

TEST(Group4, EachFileStartsItsDataOnAByteOfItsOwn) {
    Init();
    // A 3-pixel row gives a data length that is not a whole number of bytes.
    _Image* a = Decode(Pbm(3, 1, "\x40"));
    _Image* b = Decode(Pbm(5, 2, "\xA8\x50"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string alone = Written(IMAGEwriteG4, b);
    std::string first = Written(IMAGEwriteG4, a);
    EXPECT_EQ(Written(IMAGEwriteG4, b), alone);
    EXPECT_EQ(Written(IMAGEwriteG4, a), first);
    IMAGEdestroy(a);
    IMAGEdestroy(b);
}
