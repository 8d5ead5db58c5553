// Paper output of a book with figures, on a private server (equations are typeset with X fonts): a raster
// image, a CGM picture, an equation from a file and one stored in the book each print; a CGM picture taller
// than what is left of the page starts the next one. Every page is rendered by ghostscript to PNG in the
// working directory (printer-figures-N.png), for people to look at.
#include "gui/support/guitest.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Prints element 2 of the book `name` of the collection `coll` to psPath with a paper sheet (its folder and
// file), as the book window's Print does; *left and *right, when given, receive the page's text column.
// A failure on the way is a test failure.
void PrintBook(Pg& pg, const std::string& coll, const char* name, const std::string& sheetDir,
               const std::string& sheetPath, const std::string& psPath, int* left = nullptr, int* right = nullptr) {
    _Et* et = ETnew(coll.c_str(), name);
    ASSERT_NE(et, nullptr) << coll << " " << name;
    _Styles* sheet = STYLESnewFromFile(sheetDir.c_str(), sheetPath.c_str());
    ASSERT_NE(sheet, nullptr) << sheetPath;
    FILE* out = fopen(psPath.c_str(), "wb");
    ASSERT_NE(out, nullptr) << psPath;
    Printer* printer = new Printer(&pg, out, (DataDir() + "/ps").c_str(), nullptr);
    EXPECT_EQ(printer->setRenderer(et, sheet), 1);
    EXPECT_EQ(printer->startJob(), 1);
    if (left) *left = PRINTinqLeft(printer->job());
    if (right) *right = PRINTinqRight(printer->job());
    EXPECT_EQ(printer->printElement(2), 1);
    delete printer;
    fclose(out);
    STYLESdestroy(sheet);
    ETdestroy(et);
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
    std::string psPath = dir + "/figures.ps";
    PrintBook(pg, dir, "figs", dir, sheetPath, psPath);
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

// ---- Printed pages looked at: the page ghostscript renders, at 150 dots per inch on letter paper.

const int kDpi = 150;

struct RenderedPage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool ok() const { return width > 0 && height > 0 && rgb.size() == (size_t)width * height * 3; }
    const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    // Any mark at all: not white.
    bool ink(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const unsigned char* p = at(x, y);
        return p[0] < 230 || p[1] < 230 || p[2] < 230;
    }
    // Black or nearly: text and the drawing's black lines, not its coloured fills.
    bool dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const unsigned char* p = at(x, y);
        return p[0] < 90 && p[1] < 90 && p[2] < 90;
    }
    bool rowInk(int y, int x1, int x2) const {
        for (int x = x1; x <= x2; x++)
            if (ink(x, y)) return true;
        return false;
    }
};

// Page `number` (from 1) of a job, rendered by ghostscript; the PPM is kept as `keep` for people to look at.
RenderedPage RenderPage(const std::string& ps, int number, const std::string& keep) {
    RenderedPage page;
    int status = 0;
    std::string out = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + std::to_string(kDpi) +
                                     " -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dFirstPage=" +
                                     std::to_string(number) + " -dLastPage=" + std::to_string(number) +
                                     " -sOutputFile='" + keep + "' '" + ps + "' 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    std::string data = ReadFile(keep);
    // The header: "P6", width, height and maximum, with comment lines between them.
    size_t used = 0;
    std::vector<int> fields;
    if (data.compare(0, 2, "P6") != 0) return page;
    used = 2;
    while (fields.size() < 3 && used < data.size()) {
        if (data[used] == '#') {
            used = data.find('\n', used);
            if (used == std::string::npos) return page;
        } else if (isdigit((unsigned char)data[used])) {
            fields.push_back(atoi(data.c_str() + used));
            while (used < data.size() && isdigit((unsigned char)data[used])) used++;
            continue;
        }
        used++;
    }
    used++;  // the one blank after the header
    if (fields.size() != 3 || fields[2] != 255) return page;
    const int w = fields[0], h = fields[1];
    if (data.size() < used + (size_t)w * h * 3) return page;
    page.width = w;
    page.height = h;
    page.rgb.assign(data.begin() + used, data.begin() + used + (long)w * h * 3);
    return page;
}

// Points of a page (y from the top, as the layout counts) to pixels of the rendered page.
int Px(double points) { return (int)floor(points * kDpi / 72.0 + 0.5); }

// Width of a text in a PostScript font at a size, from the printer's own metrics file of the font.
double FontWidth(const std::string& font, const std::string& text, double size) {
    std::vector<int> widths(256, 0);
    std::string afm = ReadFile(DataDir() + "/ps/" + font + ".afm");
    EXPECT_FALSE(afm.empty()) << font;
    size_t at = 0;
    while ((at = afm.find("\nC ", at)) != std::string::npos) {
        int code = 0, wx = 0;
        if (sscanf(afm.c_str() + at, "\nC %d ; WX %d", &code, &wx) == 2 && code >= 0 && code < 256) widths[code] = wx;
        at++;
    }
    double sum = 0;
    for (unsigned char c : text) sum += widths[c];
    return sum * size / 1000.0;
}
double HelveticaWidth(const std::string& text, double size) { return FontWidth("Helvetica", text, size); }

// Ink in the rows y1..y2 right of a caption's own text (which starts at x and is `width` points wide, a
// letter's tail reaching a little past its width):
// something else reaching into the caption's line.
int InkBeside(const RenderedPage& page, int y1, int y2, int x, double width) {
    int n = 0;
    for (int y = std::max(y1, 0); y <= y2 && y < page.height; y++)
        for (int c = Px(x + width + 2); c < page.width; c++) n += page.ink(c, y);
    return n;
}

// The baseline (points from the page top) and left end of the first text shown as `text` on a page.
bool TextPlace(const std::string& page, const std::string& text, int* x, double* baselineFromTop) {
    size_t at = page.find("(" + text + ") show");
    if (at == std::string::npos) return false;
    size_t move = page.rfind(" moveto", at);
    if (move == std::string::npos) return false;
    int px = 0, py = 0;
    if (sscanf(page.c_str() + page.rfind('\n', move) + 1, "%d %d moveto", &px, &py) != 2) return false;
    *x = px;
    *baselineFromTop = 792 - py;
    return true;
}

// The lowest row of the ink that hangs together with a text line's baseline row going down (descenders),
// and the highest going up (capitals), within the columns x1..x2: a line clear of what lies next to it has
// a blank row at each end.
int InkBelow(const RenderedPage& page, int baseline, int x1, int x2) {
    int y = baseline;
    while (y + 1 < page.height && page.rowInk(y + 1, x1, x2)) y++;
    return y;
}
int InkAbove(const RenderedPage& page, int baseline, int x1, int x2) {
    int y = baseline;
    while (y > 0 && page.rowInk(y - 1, x1, x2)) y--;
    return y;
}

// The travel book's height profile, printed as a reader prints the book (its print sheet, a private
// server), laid out as the screen lays it out: each height label's ink ends left of the height axis, where
// its right alignment puts it, and is as wide as the font's metrics make it; each place name is centred on
// its mark and whole, none cut at the picture's edge; the drawing lies inside the text column, below the
// descenders of the caption above it and above the heading after it.
TEST(PrinterFigures, TravelProfilePrintsAsTheScreenDrawsIt) {
    InitBase();
    MessageLog log;
    const std::string coll = std::string(TAVORIN_BINARY_DIR) + "/samples";
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // The sample books are built with the tests.
    const std::string sheetPath = kSource + "/samples/styles/reader/samples.pv";
    std::string dir = MakeScratchDir("profile");
    std::string psPath = dir + "/travel.ps";
    int boxLeft = 0, boxRight = 0;
    PrintBook(pg, coll, "travel", kSource + "/samples/styles/reader", sheetPath, psPath, &boxLeft, &boxRight);

    std::string ps = ReadFile(psPath);
    std::vector<std::string> pages = SplitPages(ps);
    int number = 0;
    for (size_t i = 0; i < pages.size() && !number; i++)
        if (pages[i].find("%%BeginDocument: CGM File") != std::string::npos) number = (int)i + 1;
    ASSERT_GT(number, 0) << "no page holds the picture";
    const std::string& text = pages[number - 1];
    // Where the picture lies: its translation and scale, and its size in the interpreter's units.
    size_t at = text.find("%%BeginDocument: CGM File");
    double tx = 0, ty = 0, scale = 0, units = 0, unitsHigh = 0;
    size_t line = text.find(" translate", at);
    ASSERT_EQ(sscanf(text.c_str() + text.rfind('\n', line) + 1, "%lf %lf translate", &tx, &ty), 2);
    line = text.find(" scale", line);
    ASSERT_EQ(sscanf(text.c_str() + text.rfind('\n', line) + 1, "%lf", &scale), 1);
    line = text.find("closepath clip", line);
    ASSERT_EQ(sscanf(text.c_str() + text.rfind('\n', line) + 1, "newpath 0 0 moveto %lf 0 lineto %*f %lf", &units,
                     &unitsHigh),
              2);
    // The metafile's picture is 600 x 300 units: a metafile point in pixels of the rendered page.
    const double k = units / 600.0 * scale;
    auto X = [&](double u) { return Px(tx + u * k); };
    auto Y = [&](double v) { return Px(792 - (ty + v * k)); };
    const int pictureTop = Px(792 - (ty + unitsHigh * scale)), pictureBottom = Px(792 - ty);
    const int unit = std::max(1, (int)ceil(k * kDpi / 72.0));  // one metafile unit, in pixels (rounded up)

    RenderedPage page = RenderPage(psPath, number, std::string(TEST_BINARY_DIR) + "/printed-profile.ppm");
    ASSERT_TRUE(page.ok());

    // The height labels: 12 units high, right-aligned at x 52 on their baselines 5 units below each tick;
    // the axis runs up at x 60.
    const int axis = X(60);
    for (int h : {0, 50, 100}) {
        std::string label = std::to_string(h) + " m";
        SCOPED_TRACE(label);
        const double base = 50 + 2 * h - 5;
        const int top = Y(base + 12 * 0.75), bottom = Y(base - 12 * 0.25);
        int right = -1, left = -1, across = 0;
        for (int y = top; y <= bottom; y++) {
            for (int x = X(0); x < X(54); x++)
                if (page.dark(x, y)) {
                    if (left < 0 || x < left) left = x;
                    right = std::max(right, x);
                }
            for (int x = axis + 3; x < X(100); x++) across += page.dark(x, y);
        }
        EXPECT_EQ(across, 0) << "the label is drawn across the axis";
        ASSERT_GE(right, 0) << "no ink left of the axis";
        EXPECT_NEAR(right, X(52), 2 * unit) << "the label does not end where it is aligned";
        EXPECT_NEAR(left, X(52 - HelveticaWidth(label, 12)), 2 * unit) << "the label is not as wide as its font makes it";
    }
    // The place names: centred on their marks, their baselines 20 units below the sea line at 50.
    struct Place {
        const char* name;
        int km;
    } places[] = {{"Cape Serel", 0}, {"Brannock", 12}, {"Tollen Cove", 24}, {"Marrow Head", 33}, {"Lowmere", 50}};
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        const double centre = 60 + p.km * 10, half = HelveticaWidth(p.name, 12) / 2;
        const int top = Y(30 + 12 * 0.75), bottom = Y(30 - 12 * 0.25);
        int first = -1, last = -1;
        for (int x = X(centre - half - 10); x <= X(std::min(centre + half + 10, 600.0)) && x < page.width; x++)
            for (int y = top; y <= bottom; y++)
                if (page.dark(x, y)) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0) << "no ink";
        EXPECT_NEAR(first, X(centre - half), 2 * unit);
        EXPECT_NEAR(last, X(centre + half), 2 * unit) << "the name is cut or misplaced";
        EXPECT_LT(last, X(600) - 1) << "the name reaches the picture's edge";
    }
    // Inside the text column: no ink of the picture's rows left or right of it.
    for (int y = pictureTop; y <= pictureBottom; y++)
        for (int x = 0; x < page.width; x++)
            if (page.ink(x, y) && (x < Px(boxLeft) - 1 || x > Px(boxRight) + 1)) {
                ADD_FAILURE() << "ink at " << x << "," << y << " outside the column " << Px(boxLeft) << ".."
                              << Px(boxRight);
                y = pictureBottom;
                break;
            }
    // The caption above keeps its descenders, and a blank row lies between them and the picture.
    int cx = 0;
    double captionBase = 0;
    ASSERT_TRUE(TextPlace(text, "The height of the path, and the tides at Brannock", &cx, &captionBase));
    const int captionLow = InkBelow(page, Px(captionBase), Px(boxLeft), Px(boxRight));
    EXPECT_GE(captionLow, Px(captionBase + 1.5)) << "the caption's descenders are covered";
    EXPECT_LT(captionLow, pictureTop) << "the picture covers the caption";
    EXPECT_LT(captionLow, Px(captionBase + 4)) << "the caption's ink runs into the picture";
    // The heading after the picture lies below it, clear of it.
    int hx = 0;
    double headingBase = 0;
    ASSERT_TRUE(TextPlace(text, "The northern cliffs", &hx, &headingBase));
    const int headingHigh = InkAbove(page, Px(headingBase), Px(boxLeft), Px(boxRight));
    EXPECT_GT(headingHigh, pictureBottom);
    EXPECT_GT(headingHigh, Px(headingBase - 16)) << "the heading's ink runs into the picture";
}

// Every kind of figure, indented in the column and standing between a caption above and one below, each
// with descenders and capitals: the figure's ink lies inside its indented column, clear of both captions,
// and both captions keep all of their letters.
TEST(PrinterFigures, EveryKindStaysInItsColumnClearOfItsCaptions) {
    // Captions with descenders and capitals all along, across the figures' columns.
    // The caption above ends in the figure's name (no descenders), the one below starts with it; the
    // caption above printed once more at the end, with nothing below it, shows all of its descenders.
    static const char kAbove[] = "A gypsy jig, played by the quiet piping group, is typically slow and gay: ";
    static const char kBelow[] = " Japery, Yapping, Jumpy Quips, Pygmy Judges, Gypsy Quays and Hippy Jigs";
    InitBase();
    MessageLog log;
    std::string dir = MakeScratchDir("captions");
    std::string figures = dir + "/books/figs/figures";
    RunCommand("mkdir -p " + figures);
    WritePgm(figures + "/check.pgm", 600, 60);
    RunCommand("cp " + kSource + "/tests/cgmi/fixtures/plot-bin.cgm " + figures + "/plot.cgm");
    RunCommand("cp " + kSource + "/tests/graphics/fixtures/eqn/quadratic.dvi " + figures + "/quadratic.dvi");
    std::string note;
    for (int i = 0; i < 3; i++) note += "Just a typed note, quite plain, by Judy Quigley.\n";
    WriteFile(figures + "/note.txt", note);
    struct Kind {
        const char* tag;
        const char* name;
        const char* inlineValue;
    } kinds[] = {{"RAS", "raster", "raster filename=check.pgm"},
                 {"VEC", "vector", "vector filename=plot.cgm"},
                 {"EQF", "formula", "equation filename=quadratic.dvi"},
                 {"TXT", "text", "text filename=note.txt"}};
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
    std::string styles;
    for (const Kind& k : kinds) {
        std::string above = kAbove + std::string(k.name), below = k.name + std::string(kBelow);
        ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), above.c_str(), (long)above.size());
        ETWaddElement(t, doc, k.tag, nullptr);
        ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), below.c_str(), (long)below.size());
        styles += std::string("<style name='") + k.tag + "'><break-before>line</break-before><break-after>line</break-after>"
                  "<left-indent>60</left-indent><right-indent>60</right-indent><inline>" + k.inlineValue +
                  "</inline></style>";
    }
    const std::string reference = kAbove + std::string("end");
    ETWaddText(t, ETWaddElement(t, doc, "P", nullptr), reference.c_str(), (long)reference.size());
    EtwOptions o{};
    ASSERT_TRUE(ETWwriteBook(t, dir.c_str(), "figs", &o));
    ETWdestroyTree(t);
    std::string sheetPath = dir + "/figs.pv";
    WriteFile(sheetPath, "<sheet><style name='#DEFAULT'><font-family>times</font-family><font-size>10</font-size>"
                         "<line-spacing>12</line-spacing></style>"
                         "<style name='P'><break-before>line</break-before></style>" + styles + "</sheet>");
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string psPath = dir + "/captions.ps";
    int left = 0, right = 0;
    PrintBook(pg, dir, "figs", dir, sheetPath, psPath, &left, &right);
    left += 60;
    right -= 60;
    for (const MessageLog::Entry& e : log.entries)
        if (e.number != 2111) ADD_FAILURE() << e.number << " " << e.text;

    std::string ps = ReadFile(psPath);
    std::vector<std::string> pages = SplitPages(ps);
    std::vector<RenderedPage> rendered;
    for (size_t i = 0; i < pages.size(); i++)
        rendered.push_back(RenderPage(psPath, (int)i + 1,
                                      std::string(TEST_BINARY_DIR) + "/printed-captions-" + std::to_string(i + 1) + ".ppm"));
    // A caption line as printed: from above its capitals to below its descenders, across the words all
    // captions above share.
    const int shared = Px(40 + FontWidth("Times-Roman", kAbove, 10));
    auto line = [shared](const RenderedPage& page, double base, int shift = 0) {
        std::vector<bool> ink;
        for (int y = Px(base - 8) + shift; y <= Px(base + 3) + shift; y++)
            for (int x = 0; x < shared; x++) ink.push_back(page.ink(x, y));
        return ink;
    };
    std::vector<bool> whole;
    for (size_t i = 0; i < pages.size(); i++) {
        int rx = 0;
        double base = 0;
        if (TextPlace(pages[i], reference, &rx, &base) && rendered[i].ok()) whole = line(rendered[i], base);
    }
    ASSERT_FALSE(whole.empty()) << "the last caption is not printed";
    const int wholeInk = (int)std::count(whole.begin(), whole.end(), true);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.tag);
        std::string above = kAbove + std::string(k.name), below = k.name + std::string(kBelow);
        int number = -1, ax = 0, bx = 0;
        double aboveBase = 0, belowBase = 0;
        for (size_t i = 0; i < pages.size(); i++)
            if (TextPlace(pages[i], above, &ax, &aboveBase)) number = (int)i;
        ASSERT_GE(number, 0) << "the caption above is not printed";
        ASSERT_TRUE(TextPlace(pages[number], below, &bx, &belowBase)) << "the caption below is not on the same page";
        const RenderedPage& page = rendered[number];
        ASSERT_TRUE(page.ok());
        const int pageLeft = 0, pageRight = page.width - 1;
        // The caption above: its descenders, then a blank row.
        // Its letters as the same words show them with nothing below them: no descender covered, nothing
        // of the figure among them.
        // (Compared at the best of a few rows up or down: a baseline lies between pixel rows differently.)
        int differ = INT_MAX;
        for (int shift = -2; shift <= 2; shift++) {
            std::vector<bool> shown = line(page, aboveBase, shift);
            int n = 0;
            for (size_t i = 0; i < shown.size() && i < whole.size(); i++) n += shown[i] != whole[i];
            differ = std::min(differ, n);
        }
        EXPECT_LE(differ, wholeInk / 100) << "the caption above is not whole (" << wholeInk << " pixels of ink)";
        const int aboveLow = InkBelow(page, Px(aboveBase), pageLeft, pageRight);
        EXPECT_LT(aboveLow, Px(aboveBase + 4)) << "the figure touches the caption above";
        EXPECT_EQ(InkBeside(page, Px(aboveBase - 8), aboveLow, ax, FontWidth("Times-Roman", above, 10)), 0)
            << "the figure reaches into the line of the caption above";
        // The caption below: its capitals, then a blank row above them.
        const int belowHigh = InkAbove(page, Px(belowBase), pageLeft, pageRight);
        EXPECT_LE(belowHigh, Px(belowBase - 6)) << "the caption's capitals are covered";
        EXPECT_GT(belowHigh, Px(belowBase - 10)) << "the figure touches the caption below";
        EXPECT_EQ(InkBeside(page, belowHigh, Px(belowBase + 3), bx, FontWidth("Times-Roman", below, 10)), 0)
            << "the figure reaches into the line of the caption below";
        // Between them: the figure's ink, inside the indented column.
        int inked = 0, outside = 0;
        for (int y = aboveLow + 1; y < belowHigh; y++)
            for (int x = 0; x < page.width; x++)
                if (page.ink(x, y)) {
                    inked++;
                    if (x < Px(left) - 1 || x > Px(right) + 1) outside++;
                }
        EXPECT_GT(inked, 0) << "the figure printed nothing";
        EXPECT_EQ(outside, 0) << "the figure's ink leaves the column " << Px(left) << ".." << Px(right);
    }
}

// Figure files that are not regular files print as missing ones: for each kind of figure, a FIFO without a
// writer, a link to /dev/zero and a directory are each reported unreadable (2347) and put nothing on the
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
    std::string psPath = dir + "/special.ps";
    // The guard fires well before the test runner's own limit, so that a hang is reported as such.
    signal(SIGALRM, [](int) {
        static const char message[] =
            "FAILED: PrinterFigures.FilesThatAreNotRegularAreLeftOut hung printing the figures (a figure file was "
            "opened and waited on)\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(1);
    });
    alarm(90);
    PrintBook(pg, dir, "figs", dir, sheetPath, psPath);
    alarm(0);
    std::string reported;
    for (const MessageLog::Entry& e : log.entries)
        if (e.number == 2347) reported += e.text + "\n";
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
