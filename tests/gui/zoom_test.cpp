// Zoom arithmetic without a server: the rules of area coverage, and agreement with netpbm's pamscale, whose
// default resampling (pixel mixing) is the same area average (with -linear, so that it averages the sample
// values themselves rather than gamma-decoded light).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "gui/zoom.h"
#include "common/testfiles.h"

namespace {

TEST(Zoom, CoverageHalvingSetsACellFromTwoOfFourSourcePixels) {
    // Each 2x2 source block of the 100x100 area holds the number of set pixels of its block number mod 5.
    std::vector<unsigned char> src(100 * 100, 0);
    for (int by = 0; by < 50; by++)
        for (int bx = 0; bx < 50; bx++) {
            int n = (bx + by) % 5;
            const int order[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
            for (int k = 0; k < n; k++) src[(size_t)(2 * by + order[k][1]) * 100 + 2 * bx + order[k][0]] = 1;
        }
    std::vector<unsigned char> dst(50 * 50, 9);
    ASSERT_TRUE(ZOOMcoverage(src.data(), 100, 100, dst.data(), 50, 50));
    for (int by = 0; by < 50; by++)
        for (int bx = 0; bx < 50; bx++)
            ASSERT_EQ(dst[(size_t)by * 50 + bx], (bx + by) % 5 >= 2 ? 1 : 0) << bx << "," << by;
}

TEST(Zoom, EqualSizesCopyAndEnlargingRepeatsPixels) {
    const int w = 7, h = 5;
    std::vector<unsigned char> bits(w * h);
    std::vector<unsigned int> values(w * h);
    const unsigned int white = 0xffffff;
    for (int k = 0; k < w * h; k++) {
        bits[(size_t)k] = (k * 7 + k / 3) % 3 == 0;
        values[(size_t)k] = k % 4 == 0 ? white : (unsigned int)(k * 1000 + 17);
    }
    std::vector<unsigned char> same(w * h);
    ASSERT_TRUE(ZOOMcoverage(bits.data(), w, h, same.data(), w, h));
    EXPECT_EQ(same, bits);

    std::vector<unsigned int> big(3 * w * 3 * h);
    ASSERT_TRUE(ZOOMdominant(values.data(), w, h, w, white, big.data(), 3 * w, 3 * h, 3 * w));
    std::vector<unsigned char> bigBits(3 * w * 3 * h);
    ASSERT_TRUE(ZOOMcoverage(bits.data(), w, h, bigBits.data(), 3 * w, 3 * h));
    for (int y = 0; y < 3 * h; y++)
        for (int x = 0; x < 3 * w; x++) {
            size_t from = (size_t)(y / 3) * w + x / 3, to = (size_t)y * 3 * w + x;
            ASSERT_EQ(big[to], values[from]) << x << "," << y;
            ASSERT_EQ(bigBits[to], bits[from]) << x << "," << y;
        }
}

TEST(Zoom, DominantValueTakesTheLargestPartAndTheFirstOfEqualParts) {
    const unsigned int W = 0;   // white pixel 0 here, as on an inverted screen
    // Three source pixels into two cells: pixel 2 covers a third of cell 0 and of cell 1, pixels 1 and 3
    // two thirds of theirs.
    const unsigned int row[3] = {1, 2, 3};
    unsigned int out[2] = {77, 77};
    ASSERT_TRUE(ZOOMdominant(row, 3, 1, 3, W, out, 2, 1, 2));
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 3u);
    // Two halves: the first stays.
    const unsigned int pair[2] = {4, 6};
    ASSERT_TRUE(ZOOMdominant(pair, 2, 1, 2, W, out, 1, 1, 1));
    EXPECT_EQ(out[0], 4u);
    // White pixels never count: a cell covered only by white and a little colour takes the colour.
    const unsigned int row2[4] = {W, W, W, 5};
    unsigned int out2[1] = {77};
    ASSERT_TRUE(ZOOMdominant(row2, 4, 1, 4, W, out2, 1, 1, 1));
    EXPECT_EQ(out2[0], 5u);
    const unsigned int row3[4] = {W, W, W, W};
    ASSERT_TRUE(ZOOMdominant(row3, 4, 1, 4, W, out2, 1, 1, 1));
    EXPECT_EQ(out2[0], W);
    // Rows apart by their strides: a 2x2 area inside a 3-wide source into a 4x4 area of a 5-wide output.
    const unsigned int area[6] = {1, 2, 99, 3, 4, 99};
    unsigned int wide[20];
    for (unsigned int& v : wide) v = 77;
    ASSERT_TRUE(ZOOMdominant(area, 2, 2, 3, W, wide, 4, 4, 5));
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) EXPECT_EQ(wide[y * 5 + x], area[(y / 2) * 3 + x / 2]) << x << "," << y;
        EXPECT_EQ(wide[y * 5 + 4], 77u);
    }
    EXPECT_FALSE(ZOOMdominant(area, 2, 2, 1, W, wide, 4, 4, 5));
}

TEST(Zoom, EmptyAreasAreRefused) {
    unsigned char src[4] = {1, 1, 1, 1}, dst[4] = {7, 7, 7, 7};
    const int sizes[][4] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}, {-1, 2, 2, 2}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(ZOOMcoverage(src, s[0], s[1], dst, s[2], s[3]));
        EXPECT_EQ(dst[0], 7);
        unsigned int values[4] = {1, 1, 1, 1}, out[4] = {7, 7, 7, 7};
        EXPECT_FALSE(ZOOMdominant(values, s[0], s[1], 2, 0, out, s[2], s[3], 2));
        EXPECT_EQ(out[0], 7u);
    }
}

// A 1-bit test picture: discs, stripes and noise, so that every coverage from 0 to 1 occurs.
std::vector<unsigned char> picture(int w, int h) {
    std::vector<unsigned char> p((size_t)w * h);
    unsigned seed = 12345;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            int dx = x - w / 3, dy = y - h / 2;
            bool disc = dx * dx + dy * dy < (w * w) / 25;
            bool stripe = (x / 3 + y / 5) % 4 == 0;
            bool noise = ((seed >> 16) & 7) == 0;
            p[(size_t)y * w + x] = (disc || stripe || noise) ? 1 : 0;
        }
    return p;
}

TEST(Zoom, CoverageAgreesWithPamscale) {
    // pamscale writes the area-averaged value of each cell; with maxval 65535 a cell is set by us exactly
    // when that average exceeds a quarter. The only differences allowed are cells whose average lies
    // within 3/65535 of the quarter (pamscale rounds its average to the maxval; we sum in single precision).
    const int cases[][4] = {{97, 61, 40, 25}, {31, 23, 77, 50}, {200, 150, 64, 48}, {60, 40, 60, 40}};
    std::string dir = MakeScratchDir("zoom");
    for (const auto& c : cases) {
        int sw = c[0], sh = c[1], dw = c[2], dh = c[3];
        std::vector<unsigned char> src = picture(sw, sh);
        std::string in = dir + "/in.pgm", out = dir + "/out.pgm";
        std::string pgm = "P5\n" + std::to_string(sw) + " " + std::to_string(sh) + "\n65535\n";
        for (unsigned char b : src) pgm += b ? std::string("\xff\xff", 2) : std::string("\0\0", 2);
        WriteFile(in, pgm);
        int status = -1;
        RunCommand("pamscale -linear -xsize " + std::to_string(dw) + " -ysize " + std::to_string(dh) + " " + in + " > " +
                       out + " 2>/dev/null",
                   &status);
        ASSERT_EQ(status, 0) << "pamscale (netpbm) is needed by this test";
        std::string scaled = ReadFile(out);
        std::string header = "P5\n" + std::to_string(dw) + " " + std::to_string(dh) + "\n65535\n";
        ASSERT_EQ(scaled.compare(0, header.size(), header), 0);
        ASSERT_EQ(scaled.size(), header.size() + (size_t)dw * dh * 2);

        std::vector<unsigned char> ours((size_t)dw * dh);
        ASSERT_TRUE(ZOOMcoverage(src.data(), sw, sh, ours.data(), dw, dh));
        int set = 0, nearThreshold = 0;
        for (size_t k = 0; k < ours.size(); k++) {
            const unsigned char* v = (const unsigned char*)scaled.data() + header.size() + 2 * k;
            double average = (v[0] * 256 + v[1]) / 65535.0;
            bool theirs = average > 0.25;
            set += ours[k];
            if (average > 0.25 - 3 / 65535.0 && average < 0.25 + 3 / 65535.0) {
                nearThreshold++;
                continue;
            }
            ASSERT_EQ(ours[k], theirs ? 1 : 0)
                << sw << "x" << sh << " -> " << dw << "x" << dh << " cell " << k % dw << "," << k / dw
                << " average " << average;
        }
        // The picture must exercise both results, or the comparison shows nothing.
        EXPECT_GT(set, 0);
        EXPECT_LT(set, dw * dh);
        EXPECT_LT(nearThreshold, dw * dh / 4);
    }
}

}  // namespace
