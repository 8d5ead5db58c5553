// Format details on hand-made files: GIF87a tables, extensions, interlacing and damaged data; EPSI
// previews; CALS headers; TIFF directories, photometric interpretations, strips and strip decoders.
#include <string.h>

#include "graphics/imageint.h"
#include "image_support.h"

using namespace imgt;

namespace {

template <size_t N>
std::string S(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// GIF image data of minimum code size `minSize` coding the pixels one code each, with a clear code often
// enough that the code width never grows. `endAfter` pixels (all when negative) are coded before the end
// code.
std::string GifData(int minSize, const std::vector<int>& pixels, int endAfter = -1) {
    int clear = 1 << minSize, width = minSize + 1;
    int interval = (1 << width) - 1 - clear - 1;  // codes after a clear code before the width would grow
    std::vector<int> codes;
    int n = endAfter < 0 ? (int)pixels.size() : endAfter;
    for (int i = 0; i < n; i++) {
        if (i % interval == 0) codes.push_back(clear);
        codes.push_back(pixels[i]);
    }
    codes.push_back(clear + 1);
    std::string bytes;
    uint32_t acc = 0;
    int held = 0;
    for (int c : codes) {
        acc |= (uint32_t)c << held;
        held += width;
        while (held >= 8) {
            bytes.push_back((char)(acc & 0xff));
            acc >>= 8;
            held -= 8;
        }
    }
    if (held) bytes.push_back((char)acc);
    std::string out(1, (char)minSize);
    for (size_t i = 0; i < bytes.size(); i += 255) {
        std::string block = bytes.substr(i, 255);
        out += (char)block.size() + block;
    }
    return out + std::string(1, '\0');
}

std::string Table(int entries, int seed) {
    std::string t;
    for (int i = 0; i < entries; i++) t += std::string{(char)(i * 16 + seed), (char)(i * 3), (char)(255 - i)};
    return t;
}

struct GifLayout {
    int screenW = 4, screenH = 3, globalBits = 1;
    bool local = false, interlaced = false, comment = false;
    int localBits = 4, w = 4, h = 3;
};

std::string Gif(const GifLayout& g, const std::string& data) {
    std::string f = "GIF87a" + Le16(g.screenW) + Le16(g.screenH);
    f += (char)(0x80 | 0x70 | (g.globalBits - 1));
    f += S("\0\0");
    f += Table(1 << g.globalBits, 1);
    if (g.comment) f += S("!\xFE\x05hello\x03" "abc\0");
    f += "," + Le16(0) + Le16(0) + Le16(g.w) + Le16(g.h);
    f += (char)((g.local ? 0x80 | (g.localBits - 1) : 0) | (g.interlaced ? 0x40 : 0));
    if (g.local) f += Table(1 << g.localBits, 7);
    return f + data + ";";
}

std::vector<int> Pixels(int n, int colours) {
    std::vector<int> p;
    for (int i = 0; i < n; i++) p.push_back((i * 5 + 3) % colours);
    return p;
}

std::string Epsi(const std::string& preview) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 2\n" + preview + "%%EndPreview\n%%EndComments\nshowpage\n";
}

std::string Cals(const std::string& rpelcnt) {
    const char* records[16] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                               "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: 000,270",
                               nullptr,          "rdensty: 0200",  "notes: NONE"};
    std::string f;
    for (int i = 0; i < 16; i++) {
        std::string r = i == 8 ? rpelcnt : records[i] ? records[i] : "";
        r.resize(128, ' ');
        f += r;
    }
    return f;
}

// An 8-bit grey TIFF of one strip.
std::vector<TiffTag> GreyTags(int w, int h, int photometric, int compression, uint32_t count) {
    return {{256, 3, {(uint32_t)w}}, {257, 3, {(uint32_t)h}},         {258, 3, {8}},     {259, 3, {(uint32_t)compression}},
            {262, 3, {(uint32_t)photometric}}, {273, 4, {0}}, {277, 3, {1}}, {278, 4, {(uint32_t)h}}, {279, 4, {count}}};
}

}  // namespace

TEST(Gif, LocalTableInterlaceAndExtensions) {
    Init();
    GifLayout g;
    g.local = true;
    g.comment = true;
    std::vector<int> pixels = Pixels(12, 16);
    std::string file = Gif(g, GifData(4, pixels));
    // Before the pixels are read the depth is the local table's.
    _Image probe{};
    FILE* f = fmemopen(&file[0], file.size(), "rb");
    ASSERT_EQ(_IMAGEreadGIFheader(&probe, f), 1);
    fclose(f);
    EXPECT_EQ(probe.depth, 4);
    EXPECT_EQ(probe.lutSize, 16);

    _Image* image = Decode(file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->lutSize, 16);
    EXPECT_EQ(image->lutUsed, 16);
    EXPECT_EQ(memcmp(image->lut + 4 * 5, "\x57\x0F\xFA\x01", 4), 0);  // local entry 5: 5*16+7, 15, 250
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(image->bits[y * 4 + x], pixels[y * 4 + x]);
    EXPECT_TRUE(Reports().empty());
    IMAGEdestroy(image);

    // Interlaced, height 5: the file holds rows 0, 4, 2, 1, 3.
    g = GifLayout();
    g.interlaced = true;
    g.w = 2;
    g.h = 5;
    std::vector<int> fileOrder = {0, 0, 1, 1, 0, 1, 1, 0, 0, 0};  // rows 0, 4, 2, 1, 3
    image = Decode(Gif(g, GifData(2, fileOrder)));
    ASSERT_NE(image, nullptr);
    std::string rows(reinterpret_cast<char*>(image->bits), 10);
    EXPECT_EQ(rows, S("\0\0\1\0\0\1\0\0\1\1"));
    IMAGEdestroy(image);

    // A frame larger than the screen is decoded at its own size, and reported as damaged.
    g = GifLayout();
    g.screenW = g.screenH = 1;
    g.w = 6;
    g.h = 4;
    Init();
    std::vector<int> big = Pixels(24, 2);
    image = Decode(Gif(g, GifData(2, big)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 6);
    EXPECT_EQ(image->height, 4);
    EXPECT_EQ(Reports(), std::vector<int>{2201});
    EXPECT_EQ((int)image->bits[23], big[23]);
    IMAGEdestroy(image);
    // Wider only, or taller only, than the screen: the same.
    for (auto wh : {std::pair<int, int>{5, 3}, std::pair<int, int>{4, 4}}) {
        g = GifLayout();
        g.w = wh.first;
        g.h = wh.second;
        Init();
        image = Decode(Gif(g, GifData(2, Pixels(wh.first * wh.second, 2))));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Reports(), std::vector<int>{2201}) << wh.first << "x" << wh.second;
        IMAGEdestroy(image);
    }
}

TEST(Gif, DamagedFiles) {
    Init();
    GifLayout g;
    std::string good = Gif(g, GifData(2, Pixels(12, 2)));
    struct Refused {
        const char* name;
        std::string file;
    } refused[] = {
        {"screen descriptor's last byte", good.substr(0, 12) + "\x01" + good.substr(13)},
        {"unknown block", good.substr(0, 19) + "?" + good.substr(20)},
        {"trailer before any image", good.substr(0, 19) + ";"},
        {"short before the image", good.substr(0, 22)},
    };
    for (auto& r : refused) {
        Init();
        EXPECT_EQ(Decode(r.file), nullptr) << r.name;
        EXPECT_TRUE(Reported(2201)) << r.name;
    }
    struct Partial {
        const char* name;
        std::string file;
    } partial[] = {
        {"end code before the last pixel", Gif(g, GifData(2, Pixels(12, 2), 7))},
        {"data cut short", good.substr(0, good.size() - 4)},
        {"cut after the image descriptor", good.substr(0, 29)},
        {"cut in the local colour table", [] {
             GifLayout l;
             l.local = true;
             return Gif(l, "").substr(0, 29 + 10);
         }()},
        {"code size above 11", Gif(g, std::string("\x0C\x01\x00\x00", 4))},
        {"empty block before the last pixel", Gif(g, std::string("\x02\x01\x04", 3) + std::string(1, '\0'))},
        // Codes out of range: still decoded (as the next free code, or as whatever the table holds), but said.
        {"code beyond the next free code", Gif(g, GifData(2, {1, 7, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}))},
        {"a string code right after a clear code", Gif(g, GifData(2, {6, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}))},
    };
    for (auto& p : partial) {
        Init();
        _Image* image = Decode(p.file);
        ASSERT_NE(image, nullptr) << p.name;
        EXPECT_TRUE(Reported(2201)) << p.name;
        IMAGEdestroy(image);
    }
}

TEST(Epsi, PreviewRowsAndExcessBytes) {
    Init();
    _Image* image = Decode(Epsi("%%BeginPreview: 10 2 1 2\n%C0C0\n%FFC0\n"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 10);
    EXPECT_EQ(image->depth, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 4), "\xC0\xC0\xFF\xC0");
    IMAGEdestroy(image);

    image = Decode(Epsi("%%BeginPreview: 10 2 1 3\n%C0C0\n%FFC0\n% 1234\n"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 4), "\xC0\xC0\x12\x34");
    IMAGEdestroy(image);

    // Deeper previews are grey levels, 0 white and the largest value black, as ghostscript writes them.
    for (auto c : {std::pair<int, const char*>{8, "%00FF80\n"}, std::pair<int, const char*>{4, "%0F80\n"}}) {
        Init();
        image = Decode(Epsi("%%BeginPreview: 3 1 " + std::to_string(c.first) + " 1\n" + c.second));
        ASSERT_NE(image, nullptr) << c.first;
        EXPECT_EQ(image->lutUsed, 1 << c.first);
        ASSERT_EQ(IMAGEconvertDepth(image, 8), 1);
        std::string grey;
        for (int x = 0; x < 3; x++) grey += (char)image->lut[4 * image->bits[x]];
        EXPECT_EQ(grey, c.first == 8 ? S("\xFF\x00\x7F") : S("\xFF\x00\x77")) << c.first;
        EXPECT_TRUE(Reports().empty());
        IMAGEdestroy(image);
    }

    // A preview line without its numbers gives an image of no size.
    Init();
    EXPECT_EQ(Decode(Epsi("%%BeginPreview\n%C0C0\n")), nullptr);
    EXPECT_TRUE(Reported(8099));
    // Without a preview the file is not an image.
    EXPECT_EQ(Decode("%!PS-Adobe-3.0 EPSF-3.0\n%%EndComments\nshowpage\n"), nullptr);
}

TEST(Epsi, GhostscriptPreviewReadsItsHexBytes) {
    Init();
    std::string epsi = ReadAll(Fixture("bw.epsi"));
    size_t begin = epsi.find("%%BeginPreview:");
    ASSERT_NE(begin, std::string::npos);
    int w = 0, h = 0, bits = 0;
    ASSERT_EQ(sscanf(epsi.c_str() + begin, "%%%%BeginPreview: %d %d %d", &w, &h, &bits), 3);
    std::string expected;
    size_t at = epsi.find('\n', begin) + 1, end = epsi.find("%%EndPreview");
    for (size_t i = at; i < end; i++) {
        if (isxdigit((unsigned char)epsi[i]) && isxdigit((unsigned char)epsi[i + 1])) {
            expected += (char)strtol(epsi.substr(i, 2).c_str(), nullptr, 16);
            i++;
        }
    }
    _Image* image = DecodeFile(Fixture("bw.epsi"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    EXPECT_EQ(image->depth, bits);
    ASSERT_EQ(expected.size(), (size_t)h * ((w * bits + 7) / 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), expected.size()), expected);
    // Ghostscript writes 0 for white: reduced to one bit, the dark samples (grey 255 - v, three times
    // below 500, so v of 89 and more) are the black pixels, the light ones stay white.
    ASSERT_EQ(bits, 8);
    ASSERT_EQ(IMAGEdither(image), 1);
    int black = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool set = (image->bits[y * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(set, (unsigned char)expected[(size_t)(y * w + x)] >= 89) << x << "," << y;
            black += set;
        }
    EXPECT_GT(black, 0);
    EXPECT_LT(black, w * h);
    IMAGEdestroy(image);
}

TEST(Cals, HeaderGivesTheSize) {
    Init();
    _Image* image = Decode(Cals("rpelcnt: 001728,002200"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 1728);
    EXPECT_EQ(image->height, 2200);
    EXPECT_EQ(image->depth, 1);
    EXPECT_TRUE(Reported(4207));  // no coded data at all
    IMAGEdestroy(image);

    for (std::string bad : {std::string("rpelcnt 001728,002200"), std::string("rpelcnt: wide,high"), std::string("")}) {
        Init();
        EXPECT_EQ(Decode(Cals(bad)), nullptr) << bad;
        EXPECT_TRUE(Reported(2201)) << bad;
    }
    Init();
    EXPECT_EQ(Decode(Cals("rpelcnt: 000010,000010").substr(0, 1000)), nullptr);
    EXPECT_TRUE(Reported(2201));
}

TEST(Tiff, DirectoryChecks) {
    Init();
    // RGB samples must all have the same size.
    std::vector<TiffTag> rgb = {{256, 3, {1}}, {257, 3, {1}}, {258, 3, {8, 8, 16}}, {259, 3, {1}}, {262, 3, {2}},
                                {273, 4, {0}}, {277, 3, {3}}, {279, 4, {3}}};
    EXPECT_EQ(Decode(MakeTiff(rgb, "abc")), nullptr);
    rgb[2].values = {8, 8, 8};
    _Image* image = Decode(MakeTiff(rgb, "abc"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(memcmp(image->lut, "abc\x01", 4), 0);
    IMAGEdestroy(image);

    // A directory that names one large array again and again: a few times is read, hundreds of times (each
    // rereading 32 KB of the file) is refused as damaged instead of reading the file over and over.
    for (int repeats : {3, 400}) {
        Init();
        std::string file = "II" + Le16(42) + Le32(8 + 65536) + std::string(65536, '\x40');
        std::vector<std::pair<int, uint32_t>> shorts = {{256, 8}, {257, 1}, {258, 8}, {259, 1}, {262, 0}, {277, 1}};
        file += Le16((int)shorts.size() + 1 + repeats);
        for (auto& t : shorts) file += Le16(t.first) + Le16(3) + Le32(1) + Le16((int)t.second) + Le16(0);
        file += Le16(273) + Le16(4) + Le32(1) + Le32(8);
        for (int i = 0; i < repeats; i++) file += Le16(289) + Le16(4) + Le32(8192) + Le32(8);
        image = Decode(file);
        if (repeats == 3) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(Row(image, 0, 8), std::string(8, '\x40'));
            EXPECT_TRUE(Reports().empty());
        } else {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(Reports(), std::vector<int>{2201});
        }
        IMAGEdestroy(image);
    }

    // An entry of a field type the format does not define is refused at once, whatever its count claims:
    // BitsPerSample of type 0 claiming 0x60000000 values in a 50-byte file.
    Init();
    EXPECT_EQ(Decode(ReadAll(Fixture("bad/tiff-bps-unknown-type-huge-count.tif"))), nullptr);
    EXPECT_EQ(Reports(), std::vector<int>{2201});

    // Strips that all point at one long run of LZW clear codes (then one pixel): read up to twice the
    // file's size, then the rest is left unfilled and said, instead of rereading the run once per strip.
    {
        Init();
        std::vector<int> codes(3500, 256);
        codes.push_back('A');
        codes.push_back(257);
        std::string lzw;
        uint32_t acc = 0;
        int held = 0;
        for (int c : codes) {
            acc = (acc << 9) | (uint32_t)c;
            for (held += 9; held >= 8; held -= 8) lzw += (char)(acc >> (held - 8));
        }
        if (held) lzw += (char)(acc << (8 - held));
        const int rows = 200;
        std::vector<TiffTag> tags = {{256, 3, {1}}, {257, 3, {rows}}, {258, 3, {8}}, {259, 3, {5}}, {262, 3, {0}},
                                     {273, 4, std::vector<uint32_t>(rows, 8)}, {277, 3, {1}}, {278, 3, {1}},
                                     {279, 4, std::vector<uint32_t>(rows, (uint32_t)lzw.size())}};
        image = Decode(MakeTiff(tags, lzw));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->bits[0], 'A');
        EXPECT_EQ(image->bits[rows - 1], 0);
        EXPECT_EQ(Reports(), std::vector<int>{2201});
        IMAGEdestroy(image);
    }

    // Group 3 is refused with one report.
    Init();
    EXPECT_EQ(Decode(MakeTiff(GreyTags(2, 1, 0, 3, 2), "ab")), nullptr);
    EXPECT_EQ(Reports(), std::vector<int>{2000});

    // Without RowsPerStrip, four strips of a 100-row image hold 25 rows each.
    Init();
    std::vector<TiffTag> strips = {{256, 3, {8}}, {257, 3, {100}}, {258, 3, {1}},  {259, 3, {1}},
                                   {262, 3, {0}}, {273, 4, {8, 33, 58, 83}}, {277, 3, {1}}, {279, 4, {25, 25, 25, 25}}};
    std::string data;
    for (int i = 0; i < 100; i++) data += (char)i;
    image = Decode(MakeTiff(strips, data));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->strips, 4);
    EXPECT_EQ(image->rowsPerStrip, 25);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 100), data);
    EXPECT_TRUE(Reports().empty());
    IMAGEdestroy(image);

    // Impossible sizes.
    Init();
    std::vector<TiffTag> huge = GreyTags(2, 1, 1, 1, 2);
    huge[0] = {256, 4, {100000}};
    huge[1] = {257, 4, {100000}};
    EXPECT_EQ(Decode(MakeTiff(huge, "ab")), nullptr);
    EXPECT_TRUE(Reported(8099));
}

TEST(Tiff, PhotometricAndStripDecoders) {
    Init();
    // BlackIsZero grey: 0 is black and 255 white once inverted and looked up in the ramp.
    _Image* image = Decode(MakeTiff(GreyTags(2, 1, 1, 1, 2), S("\x00\xFF")));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP5, image), S("P5\n2 1\n255\n\x00\xFF"));
    IMAGEdestroy(image);
    image = Decode(MakeTiff(GreyTags(2, 1, 0, 1, 2), S("\x00\xFF")));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Written(IMAGEwriteP5, image), S("P5\n2 1\n255\n\xFF\x00"));
    IMAGEdestroy(image);

    // Compressions without a decoder here leave the image blank, and say so.
    for (int compression : {2, 7, 8, 32946}) {
        Init();
        image = Decode(MakeTiff(GreyTags(2, 1, 0, compression, 2), S("\x12\x34")));
        ASSERT_NE(image, nullptr) << compression;
        EXPECT_EQ(Reports(), std::vector<int>{2207}) << compression;
        IMAGEdestroy(image);
    }
    // Uncompressed strips whose byte count is short of their rows.
    Init();
    std::vector<TiffTag> shortStrips = {{256, 3, {1}}, {257, 3, {4}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {0}},
                                        {273, 4, {8, 10}}, {277, 3, {1}}, {278, 3, {2}}, {279, 4, {2, 1}}};
    image = Decode(MakeTiff(shortStrips, "abcd"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 4), std::string("abc\0", 4));
    EXPECT_EQ(Reports(), std::vector<int>{2201});
    IMAGEdestroy(image);
    Init();

    // PackBits: a repeat and a literal run, crossing from the first row into the second.
    std::string packed = S("\xFE\xAA\x02\x01\x02\x03");
    image = Decode(MakeTiff(GreyTags(3, 2, 0, 32773, (uint32_t)packed.size()), packed));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 6), S("\xAA\xAA\xAA\x01\x02\x03"));
    IMAGEdestroy(image);

    // LZW: Clear, then a code that is not in the table.
    Init();
    std::string lzw = Bits("100000000" "100101100");
    image = Decode(MakeTiff(GreyTags(2, 1, 0, 5, (uint32_t)lzw.size()), lzw));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2201));
    IMAGEdestroy(image);

    // A strip beyond the end of the file.
    Init();
    std::vector<TiffTag> tags = GreyTags(2, 1, 0, 1, 2);
    tags[5].values = {1u << 30};
    image = Decode(MakeTiff(tags, "ab"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reported(2201));
    IMAGEdestroy(image);

    // A table that reaches 4095 entries starts again at 9 bits without a Clear code: 3838 codes of 'A'
    // (each after the first adds an entry), then 'B' and the end of information at 9 bits.
    Init();
    std::string bits;
    auto emit = [&](int code, int width) {
        for (int b = width - 1; b >= 0; b--) bits += (code >> b) & 1 ? '1' : '0';
    };
    int next = 258, width = 9;
    emit(256, 9);
    for (int i = 0; i < 3838; i++) {
        emit('A', width);
        if (i > 0) next++;
        width = next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
    }
    ASSERT_EQ(next, 4095);
    emit('B', 9);
    emit(257, 9);
    std::string full = Bits(bits);
    image = Decode(MakeTiff(GreyTags(3839, 1, 0, 5, (uint32_t)full.size()), full));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->bits), 3839), std::string(3838, 'A') + "B");
    IMAGEdestroy(image);
}
