// The image record: detection, creation, strides and row order, depth conversion, dithering, and the PNM
// and Sun raster readers and writers on small hand-made files.
#include <string.h>

#include "image_support.h"

using namespace imgt;

namespace {

// A string literal with its embedded zero bytes.
template <size_t N>
std::string S(const char (&text)[N]) {
    return std::string(text, N - 1);
}

std::string P5(int w, int h, const std::string& samples) {
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + samples;
}

std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (24 - 8 * i));
    return s;
}

std::string SunHeader(int w, int h, int depth, int length, int type, int mapType, int mapLength) {
    return Be32(0x59a66a95u) + Be32(w) + Be32(h) + Be32(depth) + Be32(length) + Be32(type) + Be32(mapType) +
           Be32(mapLength);
}

}  // namespace

TEST(ImageRecord, DetectionRefusesWhatIsNotAnImage) {
    Init();
    struct Case {
        const char* name;
        std::string bytes;
        int error;
    } cases[] = {
        {"text", "hello world\n", 2202},
        {"empty", "", 2202},
        {"GIF89a is not read", std::string("GIF89a") + std::string(20, '\0'), 2202},
        {"no size line", "P4\n# only a comment\n", 2203},
        {"size line not numbers", "P5\nwide high\n255\n", 2203},
        {"zero size", "P4\n0 5\n", 8099},
        {"past 2^31 bytes", "P6\n2000000000 2000000000\n255\n", 8099},
        {"negative width", "P4\n-5 5\n", 8099},
        {"negative height", "G4\n5 -1\n", 8099},
    };
    for (auto& c : cases) {
        Init();
        _Image* image = Decode(c.bytes);
        EXPECT_EQ(image, nullptr) << c.name;
        if (c.error) {
            EXPECT_TRUE(Reported(c.error)) << c.name;
        }
        IMAGEdestroy(image);
    }
}

TEST(ImageRecord, CommentLinesBeforeTheMagicAndInquiries) {
    Init();
    _Image* image = Decode("# made by hand\n# second\nP4\n# size next\n10 2\n\xC0\x40\xFF\xC0");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(IMAGEinqWidth(image), 10);
    EXPECT_EQ(IMAGEinqHeight(image), 2);
    EXPECT_EQ(IMAGEinqDepth(image), 1);
    EXPECT_EQ(IMAGEinqFormat(image), 0);
    EXPECT_EQ(Row(image, 0, 2), std::string("\xC0\x40", 2));
    EXPECT_EQ(Row(image, 1, 2), std::string("\xFF\xC0", 2));
    int count = 0, used = -1;
    const unsigned char* lut = IMAGEinqLut(image, &count, &used);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(memcmp(lut, "\0\0\0", 3), 0);
    EXPECT_EQ(memcmp(lut + 4, "\xFF\xFF\xFF", 3), 0);
    IMAGEdestroy(image);
    EXPECT_EQ(IMAGEinqWidth(nullptr), -1);
    EXPECT_EQ(IMAGEinqDepth(nullptr), -1);
    EXPECT_EQ(IMAGEinqBits(nullptr), nullptr);
    EXPECT_EQ(IMAGEdither(nullptr), 0);
    EXPECT_EQ(IMAGEconvertDepth(nullptr, 8), 0);
    IMAGEdestroy(nullptr);
}

TEST(ImageRecord, StrideAndRowOrderFollowThePaddingSelector) {
    Init();
    std::string pbm = S("P4\n10 2\n\x80\x00\x40\x00");
    // The same rows as a Group 4 file.
    _Image* source = Decode(pbm);
    ASSERT_NE(source, nullptr);
    std::string g4 = Written(IMAGEwriteG4, source);
    IMAGEdestroy(source);
    for (int selector : {0, 1, 3}) {
        _Image* p4 = Decode(pbm, selector);
        _Image* g = Decode(g4, selector);
        ASSERT_NE(p4, nullptr);
        ASSERT_NE(g, nullptr);
        long stride = selector == 1 ? 4 : 2;
        EXPECT_EQ(IMAGEstride(p4, 1), stride);
        EXPECT_EQ(p4->size, stride * 2);
        // Raw PBM rows are always stored top-down; Group 4 rows bottom-up with selector 1.
        EXPECT_EQ(p4->bits[0], 0x80);
        EXPECT_EQ(p4->bits[stride], 0x40);
        int top = selector == 1 ? 1 : 0;
        EXPECT_EQ(g->bits[top * stride], 0x80) << selector;
        EXPECT_EQ(g->bits[(1 - top) * stride], 0x40) << selector;
        EXPECT_TRUE(Reports().empty());
        IMAGEdestroy(p4);
        IMAGEdestroy(g);
    }
}

TEST(ImageRecord, ConvertDepthKeepsLowBits) {
    Init();
    _Image* image = Decode("P4\n10 1\n\xA0\x40");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(IMAGEconvertDepth(image, 1), 1);  // unchanged
    ASSERT_EQ(IMAGEconvertDepth(image, 8), 1);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(Row(image, 0, 10), std::string("\1\0\1\0\0\0\0\0\0\1", 10));
    IMAGEdestroy(image);

    image = Decode(P5(3, 1, "\x25\xF0\x0F"));
    ASSERT_NE(image, nullptr);
    // Palette indices 0, 1, 2 widen to 0x00 0x01 0x02; replace them by given values first.
    unsigned char* bits = (unsigned char*)OScalloc(3);
    bits[0] = 0x25;
    bits[1] = 0xF0;
    bits[2] = 0x0F;
    ASSERT_EQ(IMAGEconvertDepth(image, 4, bits), 1);
    EXPECT_EQ(image->depth, 4);
    EXPECT_EQ(Row(image, 0, 2), std::string("\x50\xF0", 2));
    ASSERT_EQ(IMAGEconvertDepth(image, 8), 1);
    EXPECT_EQ(Row(image, 0, 3), std::string("\x05\x00\x0F", 3));
    IMAGEdestroy(image);
}

TEST(ImageRecord, DitherSetsDarkPixelsBelow500) {
    Init();
    // Colours (200,200,99) sum to 499: dark. (200,200,100), white and (0,0,0) follow.
    std::string ppm = std::string("P6\n4 1\n255\n") + "\xC8\xC8\x63" + "\xC8\xC8\x64" + "\xFF\xFF\xFF" +
                      std::string(3, '\0');
    for (int selector : {0, 1}) {
        _Image* image = Decode(ppm, selector);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->lutUsed, 4);
        ASSERT_EQ(IMAGEdither(image), 1);
        EXPECT_EQ(image->depth, 1);
        EXPECT_EQ(image->lutSize, 2);
        EXPECT_EQ(image->lutUsed, 0);
        EXPECT_EQ(image->bits[0], 0x90) << selector;
        EXPECT_EQ(IMAGEdither(image), 1);  // already one bit
        IMAGEdestroy(image);
    }
    // Depths between 2 and 7 are widened first: a 4-bit grey TIFF of white-to-black steps.
    _Image* grey4 = DecodeFile(Fixture("grey4-none.tif"));
    ASSERT_NE(grey4, nullptr);
    ASSERT_EQ(grey4->depth, 4);
    ASSERT_EQ(IMAGEdither(grey4), 1);
    EXPECT_EQ(grey4->depth, 1);
    IMAGEdestroy(grey4);
}

TEST(Pnm, GreyAndColourBecomePaletteImages) {
    Init();
    _Image* image = Decode(P5(4, 1, "\x07\x03\x07\x09"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->lutSize, 256);
    EXPECT_EQ(image->lutUsed, 3);
    EXPECT_EQ(Row(image, 0, 4), std::string("\0\1\0\2", 4));
    EXPECT_EQ(memcmp(image->lut, "\x07\x07\x07\x01\x03\x03\x03\x01\x09\x09\x09\x01", 12), 0);
    IMAGEdestroy(image);

    // 257 distinct colours: the sixteenth row still fits, the seventeenth overflows and stays empty.
    std::string ppm = "P6\n16 17\n255\n";
    for (int i = 0; i < 16 * 17; i++) ppm += std::string{(char)(i >> 8), (char)i, (char)7};
    Init();
    image = Decode(ppm);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(4200));
    EXPECT_EQ(image->lutUsed, 256);
    EXPECT_EQ((unsigned char)Row(image, 15, 16)[15], 255);
    EXPECT_EQ(Row(image, 16, 16), std::string(16, '\0'));
    IMAGEdestroy(image);

    // Samples run up to the maximum value: the colours are brought to 0 to 255 (rounded), the indices stay.
    Init();
    image = Decode("P5\n3 1\n15\n" + S("\x00\x0F\x07"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Row(image, 0, 3), S("\0\1\2"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->lut), 12), S("\0\0\0\1\xFF\xFF\xFF\1\x77\x77\x77\1"));
    IMAGEdestroy(image);
    image = Decode("P6\n1 1\n100\n" + S("\x64\x32\x01"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->lut), 4), S("\xFF\x80\x03\1"));
    EXPECT_TRUE(Reports().empty());
    IMAGEdestroy(image);

    // Samples of two bytes are refused instead of being read as twice as many pixels.
    Init();
    image = Decode("P5\n2 1\n65535\n\x12\x34\x56\x78");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2207));
    EXPECT_EQ(image->lutUsed, 0);
    IMAGEdestroy(image);
    // A missing maximum-value line.
    Init();
    image = Decode("P5\n2 1\n");
    EXPECT_TRUE(Reported(2203));
    IMAGEdestroy(image);
}

TEST(Pnm, WritersRoundTrip) {
    Init();
    std::string pbm = S("P4\n9 2\n\xAA\x80\x55\x00");
    _Image* image = Decode(pbm);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP4, image), pbm);
    IMAGEdestroy(image);

    std::string ppm = S("P6\n2 2\n255\n\x10\x20\x30\xFF\x00\x00\xFF\x00\x00\x10\x20\x30");
    image = Decode(ppm);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP6, image), ppm);
    EXPECT_EQ(Written(IMAGEwriteP5, image), std::string("P5\n2 2\n255\n\x10\xFF\xFF\x10"));
    IMAGEdestroy(image);

    // A 1-bit image written as grey or colour keeps its set bits black, not the negative that its default
    // table (0 black, 1 white) would give.
    image = Decode("P4\n2 1\n\x80");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP5, image), std::string("P5\n2 1\n255\n\x00\xFF", 13));
    EXPECT_EQ(Written(IMAGEwriteP6, image), std::string("P6\n2 1\n255\n\x00\x00\x00\xFF\xFF\xFF", 17));
    EXPECT_EQ(image->depth, 1);
    IMAGEdestroy(image);
}

TEST(SunRaster, HeaderAndByteEncodedData) {
    Init();
    // Depth 4 is refused by the header check.
    EXPECT_EQ(Decode(SunHeader(4, 1, 4, 2, 1, 0, 0) + "\x12\x34"), nullptr);
    EXPECT_TRUE(Reported(2207));
    Init();

    // Byte-encoded 8-bit, 5 x 1 (file rows of 6 bytes) with a 3-entry colour map: 0x80 2 0x41 gives three
    // 0x41, 0x80 0 one 0x80.
    std::string map = S("\x00\x01\x02\x10\x11\x12\x20\x21\x22");
    std::string data = std::string("\x80\x02\x41", 3) + std::string("\x80\x00", 2) + "\x07\x09";
    _Image* image = Decode(SunHeader(5, 1, 8, (int)data.size(), 2, 1, 9) + map + data);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->lutUsed, 3);
    EXPECT_EQ(memcmp(image->lut + 4, "\x01\x11\x21\x01", 4), 0);
    EXPECT_EQ(Row(image, 0, 5), std::string("\x41\x41\x41\x80\x07", 5));
    EXPECT_TRUE(Reports().empty());
    IMAGEdestroy(image);

    // Unknown type and raw colour map are reported.
    Init();
    image = Decode(SunHeader(2, 1, 8, 2, 5, 0, 0) + "ab");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2207));
    IMAGEdestroy(image);
    Init();
    image = Decode(SunHeader(2, 1, 8, 2, 1, 2, 3) + "xyzab");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2207));
    EXPECT_EQ(Row(image, 0, 2), "ab");
    IMAGEdestroy(image);

    // Short data.
    Init();
    image = Decode(SunHeader(16, 4, 1, 0, 1, 0, 0) + "\xFF\xFF\x0F");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2201));
    EXPECT_EQ(Row(image, 0, 2), "\xFF\xFF");
    IMAGEdestroy(image);
    // A data length that covers only the first of two rows: the second stays unfilled, and that is said.
    Init();
    image = Decode(SunHeader(16, 2, 1, 3, 1, 0, 0) + "\xFF\xFF\x0F\x0F");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Reports(), std::vector<int>{2201});
    EXPECT_EQ(Row(image, 0, 2), "\xFF\xFF");
    EXPECT_EQ(Row(image, 1, 2), std::string(2, '\0'));
    IMAGEdestroy(image);
}

TEST(SunRaster, WriterPadsRowsTo16BitsAndReadsBack) {
    Init();
    struct Case {
        int width;
        int rowBytes;
    } cases[] = {{9, 2}, {17, 4}, {16, 2}};
    for (auto c : cases) {
        std::string pbm = "P4\n" + std::to_string(c.width) + " 3\n";
        int bytes = (c.width + 7) / 8;
        for (int i = 0; i < 3 * bytes; i++) pbm += (char)(0x5A ^ i);
        _Image* image = Decode(pbm);
        ASSERT_NE(image, nullptr);
        std::string sun = Written(IMAGEwriteSun, image);
        ASSERT_EQ(sun.size(), 32u + 3u * c.rowBytes) << c.width;
        EXPECT_EQ(sun.substr(16, 4), Be32(3 * c.rowBytes));
        _Image* back = Decode(sun);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Written(IMAGEwriteP4, back), Written(IMAGEwriteP4, image)) << c.width;
        IMAGEdestroy(back);
        IMAGEdestroy(image);
    }
    // An 8-bit image keeps its colours through the colour map; selector 1 stores it bottom-up.
    std::string ppm = std::string("P6\n3 2\n255\n") + "\x01\x02\x03" "\x04\x05\x06" "\x01\x02\x03" +
                      "\x07\x08\x09" "\x07\x08\x09" "\x04\x05\x06";
    _Image* image = Decode(ppm);
    ASSERT_NE(image, nullptr);
    std::string sun = Written(IMAGEwriteSun, image);
    _Image* back = Decode(sun);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP6, back), ppm);
    _Image* flipped = Decode(sun, 1);
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(Row(flipped, 1, 3), Row(back, 0, 3));
    EXPECT_EQ(Row(flipped, 0, 3), Row(back, 1, 3));
    IMAGEdestroy(flipped);
    IMAGEdestroy(back);
    IMAGEdestroy(image);
}

TEST(ImageRecord, UnsupportedWritersSaySo) {
    Init();
    _Image* image = Decode("P4\n8 1\n\xF0");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteTIFF, image), "");
    EXPECT_TRUE(Reported(2000));
    EXPECT_EQ(Written(IMAGEwriteCALS, image), "");
    EXPECT_TRUE(Reported(2200));
    IMAGEdestroy(image);
}
