// Paper output of a book with figures, on a private server (equations are typeset with X fonts): a raster
// image, a CGM picture, an equation from a file and one stored in the book each print; a CGM picture taller
// than what is left of the page starts the next one. Every page is rendered by ghostscript to PNG in the
// working directory (printer-figures-N.png), for people to look at.
#include "gui/support/guitest.h"

#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/et.h"
#include "engine/etwrite.h"
#include "gui/gui.h"
#include "print/print.h"
#include "styles/styles.h"
#include "views/printer.h"

static PrivateXServer* gServer = AddPrivateXServer(FixedFontServerArgs());

namespace {

const std::string kSource = TAVORIN_SOURCE_DIR;

void WritePgm(const std::string& path, int width, int height) {
    std::string data = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) data += (char)((x / 8 + y / 8) % 2 ? 40 : 220);
    WriteFile(path, data);
}

// The pages of a job, as texts.
std::vector<std::string> SplitPages(const std::string& ps) {
    std::vector<std::string> pages;
    size_t at = ps.find("%%Page: ");
    while (at != std::string::npos) {
        size_t next = ps.find("%%Page: ", at + 1);
        pages.push_back(ps.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return pages;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(PrinterFigures, EveryKindOfFigurePrintsAndGhostscriptRendersThePages) {
    InitBase();
    MessageLog log;
    std::string dir = MakeScratchDir("figures");
    std::string figures = dir + "/books/figs/figures";
    RunCommand("mkdir -p " + figures);
    WritePgm(figures + "/check.pgm", 160, 120);
    RunCommand("cp " + kSource + "/tests/cgmi/fixtures/plot-bin.cgm " + figures + "/plot.cgm");
    RunCommand("cp " + kSource + "/tests/graphics/fixtures/eqn/quadratic.dvi " + figures + "/quadratic.dvi");
    std::string dvi = ReadFile(kSource + "/tests/graphics/fixtures/eqn/inline.dvi");
    ASSERT_FALSE(dvi.empty());

    // The book: text, a raster, an equation file, a stored equation, text, then a CGM picture far enough
    // down that it does not fit on the first page.
    std::string words;
    for (int i = 0; i < 300; i++) words += "word" + std::to_string(i) + " ";
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
    ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), "Figures of every kind follow.", 29);
    ETWaddElement(t, doc, "FIG", "F=check.pgm");
    ETWaddElement(t, doc, "EQF", "F=quadratic.dvi");
    EtwNode stored = ETWaddElement(t, doc, "EQ", nullptr);
    ETWaddData(t, stored, dvi.data(), (long)dvi.size());
    ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), words.c_str(), (long)words.size());
    ETWaddElement(t, doc, "VEC", "F=plot.cgm");
    ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), "After the picture.", 18);
    EtwOptions o{};
    ASSERT_TRUE(ETWwriteBook(t, dir.c_str(), "figs", &o));
    ETWdestroyTree(t);
    std::string sheetPath = dir + "/figs.pv";
    WriteFile(sheetPath,
              "<sheet><style name='#DEFAULT'><font-family>times</font-family><font-size>10</font-size>"
              "<line-spacing>12</line-spacing></style>"
              "<style name='P'><break-before>line</break-before></style>"
              "<style name='FIG'><break-before>line</break-before><inline>CAT(raster filename=,ATTR(F))</inline></style>"
              "<style name='EQF'><break-before>line</break-before><inline>CAT(equation filename=,ATTR(F))</inline>"
              "<font-size>14</font-size></style>"
              "<style name='EQ'><break-before>line</break-before><inline>equation</inline></style>"
              "<style name='VEC'><break-before>line</break-before><inline>CAT(vector filename=,ATTR(F))</inline></style>"
              "</sheet>");

    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    _Et* et = ETnew(dir.c_str(), "figs");
    ASSERT_NE(et, nullptr);
    _Styles* sheet = STYLESnewFromFile(dir.c_str(), sheetPath.c_str());
    ASSERT_NE(sheet, nullptr);
    std::string psPath = dir + "/figures.ps";
    FILE* out = fopen(psPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    Printer* printer = new Printer(&pg, out, (DataDir() + "/ps").c_str(), nullptr);
    ASSERT_EQ(printer->setRenderer(et, sheet), 1);
    ASSERT_EQ(printer->startJob(), 1);
    EXPECT_EQ(printer->printElement(2), 1);
    delete printer;
    fclose(out);
    STYLESdestroy(sheet);
    ETdestroy(et);
    // The server has no TeX fonts: X fonts stand in for them (2111); nothing else is reported.
    for (const MessageLog::Entry& e : log.entries)
        if (e.number != 2111) ADD_FAILURE() << e.number << " " << e.text;

    std::string ps = ReadFile(psPath);
    std::vector<std::string> pages = SplitPages(ps);
    ASSERT_EQ(pages.size(), 2u);
    // Page 1: the raster image and two equation bitmaps; the picture went to page 2, at its top.
    EXPECT_EQ(Count(pages[0], "readhexstring pop} image"), 3);
    EXPECT_EQ(Count(pages[0], "% STARTING EPS"), 0);
    ASSERT_EQ(Count(pages[1], "% STARTING EPS"), 1);
    size_t at = pages[1].find("%%BeginDocument: CGM File");
    ASSERT_NE(at, std::string::npos);
    size_t translate = pages[1].find(" translate", at);
    ASSERT_NE(translate, std::string::npos);
    size_t line = pages[1].rfind('\n', translate) + 1;
    int x = 0, y = 0;
    ASSERT_EQ(sscanf(pages[1].c_str() + line, "%d %d translate", &x, &y), 2);
    EXPECT_EQ(x, 40);
    // The text after the picture lies below its lower edge (PostScript's y grows upwards).
    size_t after = pages[1].find("(After the picture.) show");
    ASSERT_NE(after, std::string::npos);
    size_t move = pages[1].rfind(" moveto", after);
    int tx = 0, ty = 0;
    ASSERT_EQ(sscanf(pages[1].c_str() + pages[1].rfind('\n', move) + 1, "%d %d moveto", &tx, &ty), 2);
    EXPECT_LT(ty, y);
    EXPECT_GT(ty, 72);

    // Ghostscript renders every page without an error, each with ink.
    int status = 0;
    std::string gs = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pnggray -r60 -sOutputFile=printer-figures-%d.png " +
                                    psPath + " 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << gs;
    EXPECT_EQ(gs.find("Error"), std::string::npos) << gs;
    std::string boxes = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + psPath + " 2>&1", &status);
    EXPECT_EQ(Count(boxes, "%%BoundingBox: "), 2) << boxes;
    EXPECT_EQ(Count(boxes, "%%BoundingBox: 0 0 0 0"), 0) << boxes;
}

// Figure files that are not regular files print as missing ones: for each kind of figure, a FIFO without a
// writer, a link to /dev/zero and a directory are each reported unreadable (2000) and put nothing on the
// page, and the text after them prints. Opened as plain files, the FIFOs would wait for a writer for ever:
// the alarm turns that into a failure that says so.
TEST(PrinterFigures, FilesThatAreNotRegularAreLeftOut) {
    InitBase();
    std::string dir = MakeScratchDir("special");
    std::string figures = dir + "/books/figs/figures";
    RunCommand("mkdir -p " + figures);
    const char* types[] = {"raster", "vector", "equation", "text"};
    const char* names[] = {"coast-map.gif", "coast.cgm", "sum.dvi", "note.txt"};
    const char* specials[] = {"fifo", "zero", "dir"};
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
    std::string styles;
    int n = 0;
    for (const char* special : specials) {
        for (int k = 0; k < 4; k++) {
            std::string file = figures + "/" + special + "-" + names[k];
            if (special == std::string("fifo")) {
                ASSERT_EQ(mkfifo(file.c_str(), 0644), 0) << file;
            } else if (special == std::string("zero")) {
                ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0) << file;
            } else {
                ASSERT_EQ(mkdir(file.c_str(), 0755), 0) << file;
            }
            std::string tag = "S" + std::to_string(n++);
            ETWaddElement(t, doc, tag.c_str(), nullptr);
            styles += "<style name='" + tag + "'><break-before>line</break-before><inline>" + types[k] +
                      " filename=" + special + "-" + names[k] + "</inline></style>";
        }
    }
    ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), "After the figures.", 18);
    EtwOptions o{};
    ASSERT_TRUE(ETWwriteBook(t, dir.c_str(), "figs", &o));
    ETWdestroyTree(t);
    std::string sheetPath = dir + "/figs.pv";
    WriteFile(sheetPath, "<sheet><style name='#DEFAULT'><font-family>times</font-family><font-size>10</font-size>"
                         "</style><style name='P'><break-before>line</break-before></style>" + styles + "</sheet>");

    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    _Et* et = ETnew(dir.c_str(), "figs");
    ASSERT_NE(et, nullptr);
    _Styles* sheet = STYLESnewFromFile(dir.c_str(), sheetPath.c_str());
    ASSERT_NE(sheet, nullptr);
    std::string psPath = dir + "/special.ps";
    FILE* out = fopen(psPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    signal(SIGALRM, [](int) {
        static const char message[] = "FAILED: printing the figures hung (a figure file was opened and waited on)\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(1);
    });
    alarm(900);
    Printer* printer = new Printer(&pg, out, (DataDir() + "/ps").c_str(), nullptr);
    ASSERT_EQ(printer->setRenderer(et, sheet), 1);
    ASSERT_EQ(printer->startJob(), 1);
    EXPECT_EQ(printer->printElement(2), 1);
    delete printer;
    alarm(0);
    fclose(out);
    STYLESdestroy(sheet);
    ETdestroy(et);
    std::string reported;
    for (const MessageLog::Entry& e : log.entries)
        if (e.number == 2000) reported += e.text + "\n";
    for (const char* special : specials)
        for (const char* name : names)
            EXPECT_NE(reported.find(figures + "/" + special + "-" + name), std::string::npos)
                << special << "-" << name << " not reported unreadable:\n" << reported;
    std::string ps = ReadFile(psPath);
    EXPECT_EQ(Count(ps, "readhexstring pop} image"), 0);
    EXPECT_EQ(Count(ps, "% STARTING EPS"), 0);
    EXPECT_NE(ps.find("(After the figures.) show"), std::string::npos);
}

}  // namespace
