// PostScript output: prolog, pages, fonts and metrics, text escaping, clipping, bitmaps, inclusions,
// spoolers; and a whole job rendered by ghostscript.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "print/print.h"

namespace {

// A job written into memory.
struct Job {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = nullptr;
    _Print* job = nullptr;
    Job(const std::string& dir, const char* spooler = nullptr) {
        out = open_memstream(&data, &size);
        job = PRINTnew(out, dir.c_str(), spooler);
    }
    // Ends the job and gives its whole text.
    std::string Finish() {
        PRINTdestroy(job);
        job = nullptr;
        fclose(out);
        out = nullptr;
        std::string s(data, size);
        free(data);
        data = nullptr;
        return s;
    }
    // The text written so far.
    std::string Sofar() {
        fflush(out);
        return std::string(data, size);
    }
    ~Job() {
        if (job) PRINTdestroy(job);
        if (out) fclose(out);
        free(data);
    }
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// A PostScript folder with a configuration and one small metrics file per variant. The metrics give
// 'A' 500, space 250, hyphen (code 45) 333 and "Eacute" 600 under code 201.
std::string MakePsDir(const std::string& config) {
    std::string dir = MakeScratchDir("ps");
    WriteFile(dir + "/config.dat", config);
    const char* afm =
        "StartFontMetrics 2.0\n"
        "C 32 ; WX 250 ; N space ;\n"
        "C 45 ; WX 333 ; N hyphen ;\n"
        "C 65 ; WX 500 ; N A ;\n"
        "C -1 ; WX 600 ; N Eacute ;\n"
        "C 201 ; WX 700 ; N Eacute ;\n"
        "C 0 ; WX 999 ; N nosuchglyph ;\n"
        "EndFontMetrics\n";
    for (const char* n : {"R", "B", "I", "BI"}) WriteFile(dir + "/" + n + ".afm", afm);
    return dir;
}

const char* kFontLine = "font sans iso8859-1 R,B,I,BI Sans,Sans-Bold,Sans-Italic,Sans-BoldItalic\n";

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override { ERRrouteErrors(nullptr, nullptr); }
};

TEST_F(PrintTest, PrologReencodesIsoFontsUnlessEps) {
    std::string dir = MakePsDir(std::string("# comment\ndefault 612 792 lpr\n") + kFontLine +
                                "font other koi8-r R,B,I,BI O1,O2,O3,O4\n");
    Job j(dir);
    std::string s = j.Finish();
    EXPECT_EQ(s.rfind("%!PS-Adobe-3.0\n", 0), 0u);
    // The encoding vector: 256 names over 40 lines of four leading blanks.
    size_t a = s.find("/ISOLatin1Encoding\n[\n"), b = s.find("] def {restore} if\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    std::string vec = s.substr(a + 21, b - a - 21);
    EXPECT_EQ(Count(vec, "\n    "), 39);
    EXPECT_EQ(Count(vec, "/"), 256);
    EXPECT_NE(vec.find("/hyphen /registered /macron"), std::string::npos);
    // The four iso8859-1 names are re-encoded, the koi8-r ones are not.
    EXPECT_EQ(Count(s, "exch definefont pop\n"), 4);
    EXPECT_NE(s.find("/Sans-BoldItalic findfont\ndup length dict begin\n"), std::string::npos);
    // Text code 45 is a hyphen, not the vector's minus sign.
    EXPECT_EQ(Count(s, "/Encoding ISOLatin1Encoding 256 array copy dup 45 /hyphen put def currentdict end\n"), 4);
    EXPECT_EQ(s.find("/O1 findfont"), std::string::npos);
    // No page, no fonts used.
    EXPECT_NE(s.find("%%Trailer\n%%Pages: 0\n%%Orientation: Portrait\n"), std::string::npos);
    EXPECT_EQ(s.find("%%DocumentFonts: Sans"), std::string::npos);

    Job e(dir, "EPS");
    EXPECT_EQ(e.Finish().find("definefont"), std::string::npos);

    // Downloadable fonts of the registered entries stand ahead of the prolog.
    WriteFile(dir + "/fonts/B.ps", "%!FontType1 B\n");
    Job f(dir);
    EXPECT_EQ(f.Finish().rfind("%!FontType1 B\n%!FontType1 B\n%!PS-Adobe-3.0\n", 0), 0u);
}

TEST_F(PrintTest, LandscapeSpoolerTurnsThePage) {
    std::string dir = MakePsDir("wide 792 612 lpr -Pwide\n");
    Job j(dir, "wide");
    EXPECT_EQ(PRINTinqRight(j.job), 792 - 40);
    EXPECT_EQ(PRINTinqBottom(j.job), 612 - 72);
    std::string s = j.Finish();
    EXPECT_NE(s.find("%%EndSetup\n612 0 translate\n90 rotate\n"), std::string::npos);
    EXPECT_NE(s.find("%%Orientation: Landscape\n"), std::string::npos);
    // Another spooler keeps the default page.
    Job d(dir, "other");
    EXPECT_EQ(PRINTinqRight(d.job), 612 - 40);
}

// Page sizes of a printer entry are taken from 1 to 14400 points a side; an entry outside that keeps the
// default page and says why (2930), so that no page arithmetic downstream works with sides near the
// largest int.
TEST_F(PrintTest, PrinterEntriesOutsideThePageLimitsKeepTheDefaultPage) {
    static std::vector<int> reports;
    ERRsetMessageCallback(nullptr, [](void*, const char*, const char*, int number) {
        if (number == 2930) reports.push_back(number);
    }, nullptr);
    std::string dir = MakePsDir("huge 2147483647 792 lpr\ntall 612 2147483647 lpr\nbeyond 99999999999 792 lpr\n"
                                "over 14401 600 lpr\nzero 0 792 lpr\nlargest 14400 14400 lpr\n");
    struct Case {
        const char* spooler;
        int width, height;
        bool reported;
    } cases[] = {{"huge", 612, 792, true},  {"tall", 612, 792, true}, {"beyond", 612, 792, true},
                 {"over", 612, 792, true},  {"zero", 612, 792, true}, {"largest", 14400, 14400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spooler);
        reports.clear();
        Job j(dir, c.spooler);
        EXPECT_EQ(PRINTinqPageWidth(j.job), c.width);
        EXPECT_EQ(PRINTinqPageHeight(j.job), c.height);
        EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
    }
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
}

TEST_F(PrintTest, FontSelectionMetricsAndWidths) {
    std::string dir = MakePsDir(std::string(kFontLine) + "font \"Wide Face\" iso8859-1 R,B,I,BI W1,W2,W3,W4\n");
    Job j(dir);
    // The quoted two-word family is one name (matched without regard to case).
    ASSERT_EQ(PRINTsetFont(j.job, "wide face", "iso8859-1", 'b', 'o', 10), 0);
    EXPECT_NE(j.Sofar().find("/W4 findfont 10 scalefont setfont\n"), std::string::npos);
    // An unknown family takes the first entry.
    ASSERT_EQ(PRINTsetFont(j.job, "nosuch", "iso8859-1", 0, 0, 20), 0);
    int asc = -1, desc = -1, w = -1;
    // ISO mapping: the hyphen (code 45 in the file) measures at 173 and at 45, where the re-encoded
    // fonts print a hyphen.
    const char text[] = {'A', ' ', '\xad', '-', '\xc9', '\xa0', 0};
    PRINTtextExtent(j.job, text, 6, &asc, &desc, &w);
    EXPECT_EQ(asc, 16);
    EXPECT_EQ(desc, 0);
    EXPECT_EQ(w, (500 + 250 + 333 + 333 + 700 + 250) * 20 / 1000);
    // Length stops at the end of the text.
    PRINTtextExtent(j.job, "A", 5, nullptr, nullptr, &w);
    EXPECT_EQ(w, 10);
    // Same font and size again: no second setfont; a size change writes one.
    std::string before = j.Sofar();
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 0, 0, 20), 0);
    EXPECT_EQ(j.Sofar(), before);
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 0, 0, 12), 0);
    EXPECT_EQ(Count(j.Sofar(), "/Sans findfont 12 scalefont setfont\n"), 1);
    std::string s = j.Finish();
    // Fonts in use, most recently used first.
    EXPECT_NE(s.find("%%DocumentFonts: Sans\n%%+ W4\n"), std::string::npos);
    EXPECT_EQ(Count(s, "%%Page: "), 1);
}

TEST_F(PrintTest, NonIsoCharsetUsesTheFileCodes) {
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "koi8-r", 0, 0, 10), 0);
    int w = 0;
    const char text[] = {'-', '\xc9', 0};
    PRINTtextExtent(j.job, text, 2, nullptr, nullptr, &w);
    EXPECT_EQ(w, (333 + 700) * 10 / 1000);
}

std::vector<int> g_errors;
void CollectErrors(void*, const char*, const char*, int number) {
    if (number) g_errors.push_back(number);
}

TEST_F(PrintTest, MissingCharacterTableLeavesTextUntranslated) {
    std::string dir = MakePsDir(kFontLine);
    ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
    g_errors.clear();
    Job j(dir);
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "koi8-r", 0, 0, 10), 0);
    PRINTdrawText(j.job, "A", 1, 50, 100);
    EXPECT_EQ(g_errors, std::vector<int>{4111});
    EXPECT_NE(j.Finish().find("(A) show"), std::string::npos);
}

TEST_F(PrintTest, MissingMetricsLeaveTheFontAlone) {
    std::string dir = MakeScratchDir("ps");
    WriteFile(dir + "/config.dat", kFontLine);  // no .afm files
    Job j(dir);
    EXPECT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 0, 0, 10), -3);
    int w = 0;
    PRINTtextExtent(j.job, "A", 1, nullptr, nullptr, &w);
    EXPECT_EQ(w, -3);
    PRINTdrawText(j.job, "A", 1, 100, 200);
    std::string s = j.Finish();
    EXPECT_EQ(s.find("show"), std::string::npos);
    EXPECT_EQ(s.find("%%Page:"), std::string::npos);
}

TEST_F(PrintTest, TextIsEscapedIntoOneString) {
    std::string dir = MakePsDir(kFontLine);
    struct Case {
        std::string text, written;
    } cases[] = {
        {"plain", "(plain) show\n"},
        {"a(b)c", "(a\\(b\\)c) show\n"},
        {"x\\y", "(x\\\\y) show\n"},
        {"caf\xe9", "(caf\\351) show\n"},
        {") show (evil) run (", "(\\) show \\(evil\\) run \\() show\n"},
        {"cr\rlf\n", "(cr\\015lf\\012) show\n"},
    };
    for (const Case& c : cases) {
        Job j(dir);
        ASSERT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 0, 0, 10), 0);
        PRINTdrawText(j.job, c.text.c_str(), static_cast<int>(c.text.size()), 50, 100);
        std::string s = j.Finish();
        EXPECT_NE(s.find("50 692 moveto\n" + c.written), std::string::npos) << c.text;
    }
}

void DrawInMargin(_Print* job, void* data, int page) {
    *static_cast<int*>(data) = page;
    PRINTdrawText(job, "foot", 4, 40, 30);
    PRINTdrawLine(job, 0, 10, 600, 10);
}

TEST_F(PrintTest, MarginsClipTextAndLinesOutsideTheCallback) {
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 0, 0, 10), 0);
    int calledWith = 0;
    PRINTsetEndpageCallback(j.job, DrawInMargin, &calledWith);
    PRINTdrawText(j.job, "top", 3, 40, 30);       // in the top margin: dropped
    PRINTdrawText(j.job, "bottom", 6, 40, 780);   // in the bottom margin: dropped
    PRINTdrawLine(j.job, 10, 20, 100, 30);        // both ends above the band: dropped
    PRINTdrawLine(j.job, 10, 100, 100, 30);       // slanted with one end outside: dropped
    PRINTdrawLine(j.job, 50, 10, 50, 785);        // vertical: clipped to 72..720
    PRINTdrawLine(j.job, 60, 100, 70, 200);       // inside: kept
    std::string s = j.Finish();
    EXPECT_EQ(s.find("(top)"), std::string::npos);
    EXPECT_EQ(s.find("(bottom)"), std::string::npos);
    EXPECT_EQ(Count(s, "newpath\n"), 3);
    EXPECT_NE(s.find("newpath\n50 720 moveto\n50 72 lineto\nstroke\n"), std::string::npos);
    EXPECT_NE(s.find("newpath\n60 692 moveto\n70 592 lineto\nstroke\n"), std::string::npos);
    // The callback may write in the margins, and runs before showpage.
    EXPECT_EQ(calledWith, 1);
    EXPECT_LT(s.find("(foot) show"), s.find("showpage"));
    EXPECT_NE(s.find("newpath\n0 782 moveto\n600 782 lineto\n"), std::string::npos);
}

TEST_F(PrintTest, PagesSectionsAndTrailerCounts) {
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    ASSERT_EQ(PRINTsetFont(j.job, "sans", "iso8859-1", 'b', 0, 11), 0);
    EXPECT_EQ(PRINTgetPageNumber(j.job), 1);
    PRINTpageBreak(j.job);
    EXPECT_EQ(PRINTgetPageNumber(j.job), 2);
    PRINTsectionBreak(j.job);
    EXPECT_EQ(PRINTgetPageNumber(j.job), 1);
    int h = 0, f = 0;
    PRINTgetHeaderFooter(j.job, &h, &f);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(f, 744);
    EXPECT_EQ(PRINTgetPageNumber(nullptr), -1);
    std::string s = j.Finish();
    EXPECT_NE(s.find("%%Page: 1 1\n/pageobj save def\n/Sans-Bold findfont 11 scalefont setfont\n0 setgray\n"),
              std::string::npos);
    EXPECT_NE(s.find("%%Page: 2 2\n"), std::string::npos);
    // The section's first page is labelled 1, as its footer numbers it, not 3.
    EXPECT_NE(s.find("%%Page: 1 3\n"), std::string::npos);
    EXPECT_EQ(s.find("%%Page: 3 "), std::string::npos);
    EXPECT_EQ(Count(s, "%%Page: "), 3);
    EXPECT_EQ(Count(s, "showpage\npageobj restore\n"), 3);
    EXPECT_NE(s.find("%%Pages: 3\n"), std::string::npos);
}

TEST_F(PrintTest, BitmapsOfDepthOneAndEight) {
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    unsigned char bits[] = {0xf0, 0x0f};  // 4 x 2, then the low nibble
    EXPECT_EQ(PRINTwriteBits(j.job, 100, 200, 4, 2, 8, 4, bits), 204);
    EXPECT_NE(j.Sofar().find("gsave\n100 592 moveto\n/imagestr 1 string def\n100 592 translate\n8 4 scale\n"
                             "4 2 1\n[4 0 0 -2 0 2]\n{currentfile imagestr readhexstring pop} image\n0f\nf0\n"
                             "grestore\n"),
              std::string::npos);
    // Above the top margin: nothing; below the page: a new page at the top margin.
    EXPECT_EQ(PRINTwriteBits(j.job, 100, 50, 4, 2, 8, 4, bits), 50);
    EXPECT_EQ(PRINTwriteBits(j.job, 100, 900, 4, 2, 8, 4, bits), 76);
    EXPECT_EQ(Count(j.Sofar(), "%%Page: "), 2);
    // Depth 8 without a colour table prints black; odd widths get one more digit; other depths nothing.
    unsigned char grey[] = {1, 2, 3};
    int below = PRINTwriteBitmap(j.job, nullptr, 10, 100, 0, grey, 8, 3, 1);
    EXPECT_EQ(below, 100 + 1 + 36);
    EXPECT_NE(j.Sofar().find("40 673 moveto\n/imagestr 2 string def\n40 673 translate\n3 1 scale\n3 1 4\n"
                             "[3 0 0 -1 0 1]\n{currentfile imagestr readhexstring pop} image\n0000\ngrestore\n"),
              std::string::npos);
    std::string before = j.Sofar();
    PRINTwriteBitmap(j.job, nullptr, 50, 100, 0, grey, 4, 3, 1);
    EXPECT_EQ(j.Sofar(), before);
    j.Finish();
}

struct FakeImage {
    int width, height;
    std::vector<unsigned char> bits;
    unsigned char lut[4 * 4];
};

int FakeAccess(_Image* image, int* depth, unsigned char** bits, int* stride, unsigned char** lut, int* width,
               int* height) {
    FakeImage* f = reinterpret_cast<FakeImage*>(image);
    *depth = 8;
    *bits = f->bits.data();
    *stride = f->width;
    *lut = f->lut;
    *width = f->width;
    *height = f->height;
    return 0;
}

TEST_F(PrintTest, ImagesArePlacedAndShrunk) {
    static const _PrintImageCalls calls = {FakeAccess};
    PRINTsetImageCalls(&calls);
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    // 2 x 2 pixels: white, black / mid grey (100,100,100 -> 100 / 16 = 6), white.
    FakeImage img = {2, 2, {0, 1, 2, 0}, {255, 255, 255, 0, 0, 0, 0, 0, 100, 100, 100, 0, 0, 0, 0, 0}};
    _Image* image = reinterpret_cast<_Image*>(&img);
    EXPECT_EQ(PRINTwriteImage(j.job, nullptr, 10, 100, 0, image, 2, 2), 100 + 2 + 36);
    EXPECT_NE(j.Sofar().find("40 672 moveto\n/imagestr 1 string def\n40 672 translate\n2 2 scale\n2 2 4\n"
                             "[2 0 0 -2 0 2]\n{currentfile imagestr readhexstring pop} image\nf0\n6f\n"),
              std::string::npos);
    // Above the top margin: nothing, the top margin comes back.
    EXPECT_EQ(PRINTwriteImage(j.job, nullptr, 50, 10, 0, image, 2, 2), 72);
    // A size beyond the image's own prints nothing (its rows are never read past their end).
    std::string before = j.Sofar();
    PRINTwriteImage(j.job, nullptr, 50, 100, 0, image, 3, 2);
    EXPECT_EQ(j.Sofar(), before);
    // Tall image low on the page: a page break first, then shrunk to the room left.
    FakeImage tall = {400, 800, std::vector<unsigned char>(400 * 800, 1), {}};
    int pages = Count(j.Sofar(), "%%Page: ");
    int below = PRINTwriteImage(j.job, nullptr, 50, 500, 0, reinterpret_cast<_Image*>(&tall), 400, 800);
    EXPECT_EQ(Count(j.Sofar(), "%%Page: "), pages + 1);
    int ph = 792 - 72 - 72 - 37;  // 611
    EXPECT_EQ(below, 72 + ph + 36);
    EXPECT_NE(j.Sofar().find("\n305 " + std::to_string(ph) + " scale\n"), std::string::npos);
    // A small image where no room is left above the bottom margin moves to the next page at full size
    // instead of vanishing.
    FakeImage low = {4, 10, std::vector<unsigned char>(4 * 10, 1), {}};
    pages = Count(j.Sofar(), "%%Page: ");
    EXPECT_EQ(PRINTwriteImage(j.job, nullptr, 50, 700, 0, reinterpret_cast<_Image*>(&low), 4, 10), 72 + 10 + 36);
    EXPECT_EQ(Count(j.Sofar(), "%%Page: "), pages + 1);
    EXPECT_NE(j.Sofar().find("\n4 10 scale\n4 10 4\n"), std::string::npos);
    // Narrow available width shrinks in proportion.
    FakeImage wide = {100, 10, std::vector<unsigned char>(100 * 10, 1), {}};
    PRINTwriteImage(j.job, nullptr, 100, 100, 51, reinterpret_cast<_Image*>(&wide), 100, 10);
    EXPECT_NE(j.Sofar().find("\n50 5 scale\n"), std::string::npos);
    j.Finish();
    PRINTsetImageCalls(nullptr);
}

TEST_F(PrintTest, EpsBracketKeepsThePageOpen) {
    std::string dir = MakePsDir(kFontLine);
    Job j(dir);
    FILE* out = nullptr;
    PRINTstartEPS(j.job, &out);
    EXPECT_EQ(out, j.out);
    fputs("0 0 moveto\n", out);
    PRINTendEPS(j.job);
    std::string s = j.Finish();
    size_t a = s.find("% STARTING EPS\n/b4_Inc_state save def\n");
    size_t b = s.find("%%BeginDocument: CGM File\n0 0 moveto\n%%EndDocument\n% ENDING EPS\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(b, s.find("b4_Inc_state restore\nshowpage\npageobj restore\n%%Trailer"));
    // Opened on a job without a page, the inclusion starts one: the page that it ends is counted and has
    // the save that its restore undoes.
    EXPECT_LT(s.find("%%Page: 1 1\n/pageobj save def\n"), a);
    EXPECT_NE(s.find("%%Pages: 1\n"), std::string::npos);
    EXPECT_EQ(Count(s, "%%Page: "), 1);
}

TEST_F(PrintTest, SpoolersFromTheDataDirectory) {
    std::string data = MakeScratchDir("data");
    OSinitData(data.c_str());
    char buffer[1024];
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    // Without a configuration: "lpr".
    PRINTlistSpoolers(nullptr, list);
    EXPECT_STREQ(ILISTinqNameF(list), "lpr");
    EXPECT_STREQ(PRINTgetSpoolerCmd(nullptr, "laser", buffer), "lpr");
    ILISTreset(list);
    WriteFile(data + "/ps/config.dat",
              std::string("# printers\nlaser 612 792   lpr -Plaser -h\n") + kFontLine + "a4 595 842 lp -d a4\n");
    PRINTlistSpoolers(nullptr, list);
    EXPECT_EQ(list->count, 2);
    EXPECT_STREQ(ILISTinqNameN(list, 1), "laser");
    EXPECT_STREQ(ILISTinqNameN(list, 2), "a4");
    EXPECT_STREQ(PRINTgetSpoolerCmd(nullptr, "laser", buffer), "lpr -Plaser -h");
    EXPECT_STREQ(PRINTgetSpoolerCmd(nullptr, "a4", buffer), "lp -d a4");
    EXPECT_STREQ(PRINTgetSpoolerCmd(nullptr, "none", buffer), "lpr");
    EXPECT_STREQ(PRINTgetSpoolerCmd(nullptr, nullptr, buffer), "lpr");
    ILISTdestroy(list);
}

TEST_F(PrintTest, NullStreamGivesNoJob) { EXPECT_EQ(PRINTnew(nullptr, "/tmp", nullptr), nullptr); }

// The tool's whole job, with the shipped printer fonts, as ghostscript sees it.
TEST_F(PrintTest, GhostscriptRendersTheSampleJob) {
    if (system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    std::string dir = MakeScratchDir("gs");
    std::string ps = dir + "/job.ps";
    std::string tool = std::string(TAVORIN_BINARY_DIR) + "/tools/psjob/psjob";
    ASSERT_EQ(system((tool + " -o " + ps + " 'Line (one)' 'back\\slash caf\xe9 twenty-four'").c_str()), 0);
    std::string s = ReadFile(ps);
    EXPECT_EQ(Count(s, "\n%%Page: "), 2);
    EXPECT_NE(s.find("\n%%Pages: 2\n"), std::string::npos);
    std::string text = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -sOutputFile=- " + ps + " 2>&1");
    EXPECT_NE(text.find("Line (one)"), std::string::npos) << text;
    // A hyphen prints as a hyphen, not as a minus sign (U+2212).
    EXPECT_NE(text.find("back\\slash caf\xc3\xa9 twenty-four"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page"), std::string::npos) << text;
    EXPECT_NE(text.find("page 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    std::string box = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + ps + " 2>&1");
    // One box per page, each of positive size.
    int boxes = 0;
    for (size_t p = box.find("%%BoundingBox: "); p != std::string::npos; p = box.find("%%BoundingBox: ", p + 1)) {
        int x1, y1, x2, y2;
        ASSERT_EQ(sscanf(box.c_str() + p, "%%%%BoundingBox: %d %d %d %d", &x1, &y1, &x2, &y2), 4);
        EXPECT_GT(x2, x1);
        EXPECT_GT(y2, y1);
        boxes++;
    }
    EXPECT_EQ(boxes, 2) << box;
}

}  // namespace
