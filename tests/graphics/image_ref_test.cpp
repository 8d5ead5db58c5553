// The imgcat tool against Debian's decoders: every fixture made by an outside encoder (netpbm, libtiff's
// tiffcp, ImageMagick) must decode to the PNM that rasttopnm, tifftopnm or giftopnm make of it, the same
// bytes, or the same bytes once both are promoted to one PNM kind with netpbm's converters. Larger images
// made at test time exercise full LZW tables and long Group 4 runs.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "image_support.h"

using namespace imgt;

namespace {

std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    DIR* d = opendir(Fixture("").c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        for (const char* ext : {".tif", ".ras", ".gif", ".pbm", ".pgm", ".ppm"})
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ext) == 0) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Reference(const std::string& path) {
    std::string ext = path.substr(path.size() - 4);
    std::string tool = ext == ".tif" ? "tifftopnm" : ext == ".ras" ? "rasttopnm" : ext == ".gif" ? "giftopnm" : "cat";
    return tool + " '" + path + "' 2>/dev/null";
}

// Compares imgcat's output with the reference decoder's: equal bytes, or equal after promotion of both to
// PPM of maximum value 255. An empty text when they agree.
std::string Compare(const std::string& path) {
    int status = -1;
    std::string ours = RunCommand(Imgcat() + " '" + path + "' 2>/dev/null", &status);
    if (status != 0) return "imgcat exit status " + std::to_string(status);
    std::string theirs = RunCommand(Reference(path));
    if (theirs.empty()) return "the reference decoder gave nothing";
    if (ours == theirs) return "";
    WriteAll("ours.pnm", ours);
    WriteAll("theirs.pnm", theirs);
    const char* promote = " 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm 2>/dev/null";
    std::string a = RunCommand(std::string("cat ours.pnm") + promote);
    std::string b = RunCommand(std::string("cat theirs.pnm") + promote);
    if (!a.empty() && a == b) return "";
    return "outputs differ (" + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) + " bytes)";
}

void NeedTools() {
    for (const char* t : {"tifftopnm", "giftopnm", "rasttopnm", "ppmtoppm", "pamdepth", "pgmnoise", "pamtotiff", "tiffcp", "pamtogif"})
        if (!HaveTool(t)) GTEST_FAIL() << t << " is needed (netpbm, libtiff-tools): scripts/install-deps";
    if (access(Imgcat().c_str(), X_OK) != 0) GTEST_FAIL() << "build the imgcat tool first: " << Imgcat();
}

}  // namespace

TEST(ImageReference, EveryFixtureDecodesLikeTheReference) {
    NeedTools();
    std::vector<std::string> names = FixtureNames();
    ASSERT_GE(names.size(), 40u);
    for (auto& n : names) EXPECT_EQ(Compare(Fixture(n)), "") << n;
}

TEST(ImageReference, BilevelFixturesGiveBackTheirSource) {
    NeedTools();
    std::string pbm = RunCommand("pamtopnm " + Fixture("bw.pbm") + " | ppmtoppm");
    ASSERT_FALSE(pbm.empty());
    for (const char* n : {"bw-w-none.tif", "bw-b-packbits.tif", "bw-w-lzw.tif", "bw-b-g4.tif", "bw-w-g4.tif",
                          "bw-w-g4-lsb.tif", "bw-w-g4-be-strips.tif", "bw-b-g4-be-strips.tif", "bw.cal",
                          "bw.gif"})
        EXPECT_EQ(RunCommand(Imgcat() + " " + Fixture(n) + " | ppmtoppm"), pbm) << n;
}

TEST(ImageReference, LargeImagesMadeAtTestTime) {
    NeedTools();
    // Noise defeats the LZW tables (full 12-bit tables, clear codes) and gives short Group 4 runs;
    // the smooth ramp gives long runs and long LZW strings.
    RunCommand("pgmnoise -randomseed 3 600 400 > noise.pgm 2>/dev/null");
    RunCommand("pgmramp -ellipse 1700 300 | pamditherbw 2>/dev/null | pamtopnm > ramp.pbm");
    RunCommand("pgmramp -diag 640 480 > ramp.pgm");
    struct Case {
        const char* file;
        const char* make;
    } cases[] = {
        {"noise-lzw.tif", "pamtotiff noise.pgm > noise.tif 2>/dev/null; tiffcp -c lzw noise.tif noise-lzw.tif"},
        {"noise-lzw-strips.tif", "tiffcp -c lzw -r 37 noise.tif noise-lzw-strips.tif"},
        {"noise-packbits.tif", "tiffcp -c packbits noise.tif noise-packbits.tif"},
        {"ramp-lzw.tif", "pamtotiff ramp.pgm > ramp.tif 2>/dev/null; tiffcp -c lzw ramp.tif ramp-lzw.tif"},
        {"noise.gif", "pamtogif noise.pgm > noise.gif 2>/dev/null"},
        {"ramp-interlaced.gif", "pamtogif -interlace ramp.pgm > ramp-interlaced.gif 2>/dev/null"},
        {"ramp-g4.tif", "pamtotiff -miniswhite ramp.pbm > rampbw.tif 2>/dev/null; tiffcp -c g4 rampbw.tif ramp-g4.tif"},
        {"ramp-g4-strips.tif", "tiffcp -c g4 -r 64 rampbw.tif ramp-g4-strips.tif"},
        {"noise-rle.ras", "pnmtorast noise.pgm > noise-rle.ras 2>/dev/null"},
        {"interlaced5.gif", "pgmramp -tb 3 5 | pamtogif -interlace > interlaced5.gif 2>/dev/null"},
    };
    for (auto& c : cases) {
        RunCommand(std::string("(") + c.make + ") </dev/null");
        EXPECT_EQ(Compare(c.file), "") << c.file;
    }
}

TEST(ImageReference, BottomUpRowsWithSelectorOne) {
    Init();
    for (const char* n : {"col.gif", "grey-interlaced.gif", "grey-lzw-be-strips.tif", "bw-w-g4-be-strips.tif",
                          "pal-packbits.tif", "rgb-lzw.tif", "col-rle.ras", "bw.cal"}) {
        _Image* top = DecodeFile(Fixture(n), 0);
        _Image* bottom = DecodeFile(Fixture(n), 1);
        ASSERT_NE(top, nullptr) << n;
        ASSERT_NE(bottom, nullptr) << n;
        ASSERT_EQ(top->depth, bottom->depth) << n;
        long bytes = ((long)top->width * top->depth + 7) / 8;
        for (int y = 0; y < top->height; y++)
            ASSERT_EQ(Row(bottom, top->height - 1 - y, bytes), Row(top, y, bytes)) << n << " row " << y;
        IMAGEdestroy(top);
        IMAGEdestroy(bottom);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST(ImageReference, ToolsExitStatus) {
    NeedTools();
    int status = -1;
    RunCommand(Imgcat() + " /dev/null 2>/dev/null", &status);
    EXPECT_EQ(status, 1);  // not an image
    RunCommand(Imgcat() + " 2>/dev/null", &status);
    EXPECT_EQ(status, 1);  // usage
    std::string cut = ReadAll(Fixture("col.gif"));
    WriteAll("cut.gif", cut.substr(0, cut.size() / 2));
    std::string errors = RunCommand(Imgcat() + " cut.gif 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 2);  // written, but damaged
    EXPECT_NE(errors.find("Damaged or short Gif image data"), std::string::npos) << errors;
    RunCommand(G4enc() + " /dev/null 2>/dev/null", &status);
    EXPECT_EQ(status, 1);
}
