// Damaged images: truncated files, impossible sizes, coded data that runs past the image, and random
// mutations of every fixture. Each must give a numbered report (or be refused) and never read or write
// outside its buffers (the sanitizer build checks that) nor loop without end. Inputs that once failed are
// kept in fixtures/image/bad and read on every run.
//
// IMAGE_FUZZ_SECONDS (default 3) sets the time spent on mutations, IMAGE_FUZZ_SEED the random seed.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "image_support.h"

using namespace imgt;

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n[0] != '.' && n != "make-fixtures" && n != "bad") out.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Decodes with every padding selector and puts the image through every conversion and writer.
void Exercise(const std::string& bytes) {
    for (int selector : {0, 1, 3}) {
        _Image* image = Decode(bytes, selector);
        if (!image) continue;
        FILE* out = fopen("/dev/null", "wb");
        if (selector == 0) {
            IMAGEwriteP4(image, out);
            IMAGEwriteP6(image, out);
        }
        IMAGEdither(image);
        IMAGEwriteG4(image, out);
        if (selector == 3) IMAGEwriteSun(image, out);
        fclose(out);
        IMAGEdestroy(image);
    }
}

// A GIF87a file of size bytes whose one frame claims width x height pixels: a 2-entry table, 2-bit codes
// filling data blocks (a clear code, then code 0 over and over), the trailer.
std::string Gif(int width, int height, size_t size) {
    std::string s = "GIF87a" + Le16(width) + Le16(height) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xff\xff\xff", 6);
    s += "," + Le16(0) + Le16(0) + Le16(width) + Le16(height) + std::string(1, '\0') + std::string(1, '\x02');
    bool first = true;
    while (s.size() + 2 < size) {
        size_t n = std::min<size_t>(255, size - s.size() - 3);
        if (n == 0) break;
        s += (char)n;
        for (size_t i = 0; i < n; i++, first = false) s += first ? '\x04' : '\0';  // clear code 4, then zeros
    }
    s += std::string(1, '\0') + ";";
    return s;
}

}  // namespace

TEST(ImageBad, TruncatedFixturesAreReported) {
    Init();
    IMAGEsetBufferLimit(64L << 20);
    for (auto& path : FilesIn(Fixture(""))) {
        std::string whole = ReadAll(path);
        for (size_t cut : {whole.size() / 2, whole.size() * 9 / 10, whole.size() - 1, (size_t)40, (size_t)9}) {
            if (cut >= whole.size()) continue;
            Init();
            _Image* image = Decode(whole.substr(0, cut));
            // Cutting near the end may remove only what no reader uses (a TIFF directory's last bytes).
            if (cut <= whole.size() / 2) {
                EXPECT_FALSE(Reports().empty()) << path << " cut at " << cut;
            }
            IMAGEdestroy(image);
            Exercise(whole.substr(0, cut));
        }
    }
}

TEST(ImageBad, ImpossibleSizesAndRunawayData) {
    Init();
    std::string be = [] {
        std::string s;
        for (uint32_t v : {0x59a66a95u, 0x7fffffffu, 0x7fffffffu, 8u, 0u, 1u, 0u, 0u})
            for (int i = 0; i < 4; i++) s += (char)(v >> (24 - 8 * i));
        return s;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        int report;
    } cases[] = {
        {"PBM past 2^31 bytes", "P4\n2147483647 2147483647\n", 8099},
        {"PGM of 2^31 pixels", "P5\n65536 32768\n255\n", 8099},
        {"Group 4 wider than memory", "G4\n2147483647 17\n", 8099},
        {"Sun raster of 2^62 pixels", be, 8099},
        {"CALS of a million squared", "srcdocid: NONE" + std::string(754, ' ') + "rtype: 1" + std::string(120, ' ') +
                                          std::string(128, ' ') + "rpelcnt: 999999,999999" + std::string(1200, ' '),
         8099},
        {"GIF frame of 65535 squared",
         std::string("GIF87a\x01\0\x01\0\0\0\0,\0\0\0\0\xFF\xFF\xFF\xFF\0\x02\x02\x44\x01\0;", 29), 8099},
        {"EPSI of 2^31 rows", "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: 2147483647 2147483647 8 1\n%00\n", 8099},
        // Frames that claim far more pixels than their bytes could code, under the buffer limit or over it.
        {"GIF of 304 bytes with a 26793 x 47785 frame", Gif(26793, 47785, 304), 8099},
        {"GIF of 300 bytes with a 4000 x 4000 frame", Gif(4000, 4000, 300), 8099},
        {"PBM of 8000 squared with 10 bytes of rows", "P4\n8000 8000\n" + std::string(10, '\x55'), 8099},
        {"Group 4 of 30000 squared in 100 bytes", "G4\n30000 30000\n" + std::string(100, '\0'), 8099},
        // Large images whose files hold their pixels: Group 4 rows of 1 bit each, a raw grey map.
        {"Group 4 of 8192 x 1100 blank rows", "G4\n8192 1100\n" + Bits(std::string(1100, '1')), 0},
        {"PGM of 1100 x 1000", "P5\n1100 1000\n255\n" + std::string(1100 * 1000, '\x20'), 0},
        // Coded data longer than the image is ignored once the rows are full.
        {"Sun runs past the image",
         be.substr(0, 4) + std::string("\0\0\0\x02\0\0\0\x01\0\0\0\x08\0\0\0\x06\0\0\0\x02\0\0\0\0\0\0\0\0", 28) +
             "\x80\xFF\x41\x80\xFF\x42",
         0},
        {"Group 4 data past the last row", "G4\n8 1\n" + Bits(std::string("1") + std::string(200, '1')), 0},
    };
    for (auto& c : cases) {
        Init();
        _Image* image = Decode(c.bytes);
        if (c.report) {
            EXPECT_TRUE(Reported(c.report)) << c.name;
        } else {
            EXPECT_NE(image, nullptr) << c.name;
            EXPECT_TRUE(Reports().empty()) << c.name;
        }
        IMAGEdestroy(image);
    }
}

TEST(ImageBad, KeptFindings) {
    Init();
    IMAGEsetBufferLimit(64L << 20);
    std::vector<std::string> files = FilesIn(Fixture("bad"));
    ASSERT_FALSE(files.empty());
    for (auto& path : files) {
        Init();
        Exercise(ReadAll(path));
        EXPECT_FALSE(Reports().empty()) << path;
    }
}

TEST(ImageBad, RandomMutations) {
    Init();
    IMAGEsetBufferLimit(4L << 20);
    const char* env = getenv("IMAGE_FUZZ_SECONDS");
    double seconds = env ? atof(env) : 3.0;
    const char* seedEnv = getenv("IMAGE_FUZZ_SEED");
    unsigned seed = seedEnv ? (unsigned)atol(seedEnv) : 20261212u;
    std::mt19937 rng(seed);
    std::vector<std::string> seeds;
    for (auto& path : FilesIn(Fixture(""))) seeds.push_back(ReadAll(path));
    ASSERT_FALSE(seeds.empty());
    auto start = std::chrono::steady_clock::now();
    int runs = 0;
    do {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits && !s.empty(); e++) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
                case 0: s[at] = (char)rng(); break;
                case 1: s[at] = (char)(s[at] ^ (1 << (rng() % 8))); break;
                case 2: s.erase(at, 1 + rng() % 16); break;
                default: s.insert(at, std::string(1 + rng() % 8, (char)rng())); break;
            }
        }
        Init();
        Exercise(s);
        runs++;
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
    EXPECT_GT(runs, 0);
}
