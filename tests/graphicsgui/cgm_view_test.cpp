// The CGM viewer on a 24-bit screen: a picture drawn in its window and compared by pixels with a golden
// picture (made once with CGM_WRITE_GOLDEN=1 and looked at), the same picture rendered off screen into a
// pixmap as inline figures are, the messages of the first exposure, and text through X fonts.
#include "../gui/support/guitest.h"
#include "support/profilelabels.h"

#include <X11/Xutil.h>
#include <stdlib.h>

#include <algorithm>

#include "graphics/cgm.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Note {
    int message, a, b, c, d;
};
std::vector<Note> gNotes;
void Record(Cgm*, CgmMessage m, int a, int b, int c, int d) { gNotes.push_back({(int)m, a, b, c, d}); }

std::string Fixture(const std::string& name) { return std::string(TEST_SOURCE_DIR) + "/fixtures/cgm/" + name; }

// A top-level window holding one interactive CGM viewer.
struct CgmScene {
    Pg pg;
    Pcolors* colors;
    Pfonts* fonts;
    WinBase* win;
    Cgm* cgm;
    CgmScene() : pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0) {
        InitBase();
        gNotes.clear();
        colors = new Pcolors(&pg);
        fonts = new Pfonts(&pg);
        win = new WinBase(&pg, "top", nullptr, "Cgm", WIN_TOPLEVEL, nullptr);
        cgm = new Cgm(&pg, colors, fonts, win, Record);
        cgm->resize(420, 260);
        cgm->map();
        win->map();
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(cgm->widget); });
        Drain(pg.display, pg.appContext);
    }
    ~CgmScene() {
        delete cgm;
        delete win;
        delete fonts;
        delete colors;
    }
    int load(const std::string& path) {
        int r = cgm->loadFile(path.c_str(), 0, 0);
        // The owner follows a load with a redraw, whose exposure parses the picture.
        cgm->redraw();
        Drain(pg.display, pg.appContext);
        DispatchUntil(pg.display, pg.appContext, [&] { return cgm->inqNumPicts() > 0; });
        // Once drawn, a full redraw shows the picture on its own background.
        cgm->redraw();
        Drain(pg.display, pg.appContext);
        return r;
    }
    // 0xRRGGBB of every pixel of a drawable's area.
    std::vector<unsigned> pixels(Drawable d, int width, int height) {
        std::vector<unsigned> out;
        XImage* xi = XGetImage(pg.display, d, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (!xi) return out;
        Visual* v = DefaultVisual(pg.display, pg.screenNumber);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned long p = XGetPixel(xi, x, y);
                out.push_back((unsigned)(((p & v->red_mask) >> 16) << 16 | ((p & v->green_mask) >> 8) << 8 |
                                         (p & v->blue_mask)));
            }
        XDestroyImage(xi);
        return out;
    }
};

int Differences(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(CgmView, PictureMatchesTheGoldenAndTheOffScreenRendering) {
    CgmScene s;
    ASSERT_EQ(s.load(Fixture("scene.cgm")), 0);
    // The display takes the canvas's size, which the scrolled window may have widened.
    const int w = s.cgm->data->file->width, h = s.cgm->data->file->height;
    ASSERT_GE(w, 350);
    ASSERT_GT(h, 0);
    // The first exposure parsed the picture and reported it.
    EXPECT_EQ(s.cgm->inqNumPicts(), 1);
    bool picture = false, zoom = false;
    for (const Note& n : gNotes) {
        picture |= n.message == CGM_PICTURE && n.a == 1 && n.b == 1;
        zoom |= n.message == CGM_ZOOM && n.a == 100 && n.b == 10000 && n.c == 90;
        EXPECT_NE(n.message, CGM_NOTHING);
    }
    EXPECT_TRUE(picture);
    EXPECT_TRUE(zoom);

    Window window = XtWindow(s.cgm->canvas->widget);
    std::vector<unsigned> shown = s.pixels(window, w, h);
    ASSERT_EQ(shown.size(), (size_t)w * h);
    std::string shot = std::string(TEST_BINARY_DIR) + "/cgm-scene.ppm";
    WriteFile(shot, ToPpm(shown, w, h));
    if (getenv("CGM_WRITE_GOLDEN")) WriteFile(Fixture("scene.ppm"), ToPpm(shown, w, h));
    EXPECT_EQ(ReadFile(Fixture("scene.ppm")), ReadFile(shot)) << "compare " << shot;

    // Spot checks that say what the golden shows: background, the blue triangle, the green rectangle,
    // the inside of the empty circle, a cell of the cell array.
    cl_zv* zv = s.cgm->data->display;
    // The pixel of a picture at a point of the metafile's own coordinates.
    auto in = [&](const std::vector<unsigned>& pixels, double x, double y) {
        return pixels[(size_t)(int)zv_scale(zv, y, 1) * w + (int)zv_scale(zv, x, 0)];
    };
    auto at = [&](double x, double y) { return in(shown, x, y); };
    EXPECT_EQ(at(198, 2), 0xffffe0u);
    EXPECT_EQ(at(155, 20), 0x0000ffu);
    EXPECT_EQ(at(160, 80), 0x00a000u);
    EXPECT_EQ(at(40, 30), 0xffffe0u);
    EXPECT_EQ(at(118, 87), 0xff0000u);

    // Off screen, as the text view's inline figures draw: the same pixels in a pixmap. The picture fills
    // the window's width, in its own proportions.
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(zv, &left, &top, &right, &bottom);
    const int ph = bottom - top;
    EXPECT_EQ(ph, w / 2);
    Cgm inl(&s.pg, s.colors, s.fonts);
    ASSERT_EQ(inl.loadFile(Fixture("scene.cgm").c_str(), w, 0), 0);
    EXPECT_EQ(inl.render(nullptr, 0, 0, w, 0), ph);
    Pdraw target(&s.pg, w + 20, ph + 20, s.pg.inqDepth(), nullptr);
    ASSERT_NE(target.inqDrawable(), 0u);
    EXPECT_EQ(inl.render(&target, 0, 0, w, ph), ph);
    std::vector<unsigned> off = s.pixels(target.inqDrawable(), w, ph);
    std::vector<unsigned> part(shown.begin(), shown.begin() + (size_t)w * ph);
    ASSERT_EQ(off.size(), part.size()) << "the pixmap could not be read";
    int diff = Differences(part, off);
    EXPECT_LT(diff, w * ph / 100) << "pixels differing between window and pixmap";
    // The pixmap holds the picture itself: the spot checks of the window hold in it too.
    auto offAt = [&](double x, double y) { return in(off, x, y); };
    EXPECT_EQ(offAt(198, 2), 0xffffe0u);
    EXPECT_EQ(offAt(155, 20), 0x0000ffu);
    EXPECT_EQ(offAt(160, 80), 0x00a000u);
    EXPECT_EQ(offAt(118, 87), 0xff0000u);
    WriteFile(std::string(TEST_BINARY_DIR) + "/cgm-offscreen.ppm", ToPpm(off, w, ph));
}

TEST(CgmView, TextWithXFontsAndTurnedTextWithStrokes) {
    CgmScene s;
    std::string dir = MakeScratchDir("text");
    WriteFile(dir + "/text.cgm",
              "BEGMF 't';\nMFVERSION 1;\nFONTLIST 'Helvetica';\nBEGPIC 'p';\nVDCEXT 0 0 200 100;\nCOLRMODE direct;\n"
              "BEGPICBODY;\nCHARHEIGHT 12; TEXTCOLR 0 0 0;\nTEXT (10,60) notfinal 'Hello, '; APNDTEXT final 'world';\n"
              "CHARORI -1 0 0 1; TEXT (180,10) final 'UP';\nENDPIC;\nENDMF;\n");
    ASSERT_EQ(s.load(dir + "/text.cgm"), 0);
    Window window = XtWindow(s.cgm->canvas->widget);
    const int w = s.cgm->data->file->width, h = s.cgm->data->file->height;
    std::vector<unsigned> shown = s.pixels(window, w, h);
    ASSERT_EQ(shown.size(), (size_t)w * h);
    WriteFile(std::string(TEST_BINARY_DIR) + "/cgm-text.ppm", ToPpm(shown, w, h));
    auto dark = [&](int x1, int y1, int x2, int y2) {
        int n = 0;
        for (int y = std::max(y1, 0); y < std::min(y2, h); y++)
            for (int x = std::max(x1, 0); x < std::min(x2, w); x++) n += shown[(size_t)y * w + x] == 0;
        return n;
    };
    cl_zv* zv = s.cgm->data->display;
    int x0 = (int)zv_scale(zv, 10, 0), base = (int)zv_scale(zv, 60, 1), upX = (int)zv_scale(zv, 180, 0);
    int upY = (int)zv_scale(zv, 10, 1);
    // "Hello, world" left to right from its position, on its baseline, in one X font.
    EXPECT_GT(dark(x0, base - 20, x0 + 60, base + 1), 20);
    EXPECT_GT(dark(x0 + 60, base - 20, x0 + 160, base + 4), 20);
    EXPECT_EQ(dark(0, 0, x0, h), 0);
    // The turned text goes up from its position, drawn with strokes.
    EXPECT_GT(dark(upX - 30, upY - 60, upX + 2, upY + 2), 10);
}

// A window resized after its picture is drawn shows the picture once, at its new size: nothing drawn at
// the old size stays, whether the window shrinks (the server exposes nothing) or grows (it exposes only
// what the window gains). What it shows is what a full redraw on a cleared window shows.
TEST(CgmView, AResizedWindowShowsOnlyThePictureAtItsNewSize) {
    CgmScene s;
    ASSERT_EQ(s.load(Fixture("scene.cgm")), 0);
    Widget canvas = s.cgm->canvas->widget;
    Window window = XtWindow(canvas);
    const Dimension w0 = canvas->core.width, h0 = canvas->core.height;
    for (Dimension scale : {3, 4}) {
        // Three quarters of the size, then the whole again.
        const Dimension w = (Dimension)(w0 * scale / 4), h = (Dimension)(h0 * scale / 4);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        XtResizeWidget(canvas, w, h, 0);
        Drain(s.pg.display, s.pg.appContext);
        std::vector<unsigned> shown = s.pixels(window, w, h);
        s.cgm->redraw();
        Drain(s.pg.display, s.pg.appContext);
        std::vector<unsigned> again = s.pixels(window, w, h);
        ASSERT_EQ(shown.size(), (size_t)w * h);
        EXPECT_EQ(Differences(shown, again), 0);
        WriteFile(std::string(TEST_BINARY_DIR) + "/cgm-resized-" + std::to_string(scale) + ".ppm", ToPpm(shown, w, h));
    }
}

TEST(CgmView, PicturesOfOtherProportionsKeepTheirOwn) {
    CgmScene s;
    // The handwritten fixture: a 2:1 picture, then a square one.
    ASSERT_EQ(s.load(std::string(TAVORIN_SOURCE_DIR) + "/tests/cgmi/fixtures/hand1.cgm"), 0);
    auto extent = [&](int* w, int* h) {
        int left = 0, top = 0, right = 0, bottom = 0;
        zv_get_disp_ext(s.cgm->data->display, &left, &top, &right, &bottom);
        *w = right - left;
        *h = bottom - top;
    };
    int w = 0, h = 0;
    extent(&w, &h);
    EXPECT_NEAR(w, 2 * h, 2);
    gNotes.clear();
    s.cgm->nextPict();
    s.cgm->redraw();
    Drain(s.pg.display, s.pg.appContext);
    EXPECT_EQ(s.cgm->inqCurPict(), 2);
    extent(&w, &h);
    EXPECT_NEAR(w, h, 1);
    bool second = false;
    for (const Note& n : gNotes) second |= n.message == CGM_PICTURE && n.a == 2 && n.b == 2;
    EXPECT_TRUE(second);
    s.cgm->prevPict();
    extent(&w, &h);
    EXPECT_NEAR(w, 2 * h, 2);
}

TEST(CgmView, ResourcesChooseTheFontModeAndTheBandsAspect) {
    CgmScene s;
    struct Case {
        const char* value;
        int mode;
    } cases[] = {{nullptr, 0}, {"stroke", 2}, {"system", 1}, {"systemfonts", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        // Set in memory only: fewer than five settings in this process write no file.
        if (c.value) s.pg.setResource("cgmFont", c.value);
        ASSERT_EQ(s.cgm->loadFile(Fixture("scene.cgm").c_str(), 0, 0), 0);
        EXPECT_EQ(s.cgm->data->file->fontMode, c.mode);
    }
    EXPECT_EQ(s.cgm->flags & 1, 0u);
    s.pg.setResource("restrictRubberRect", 1);
    Cgm keeps(&s.pg, s.colors, s.fonts);
    EXPECT_EQ(keeps.flags & 1, 1u);
}

// Small labels drawn with X fonts keep every letter: at a picture width where 12-unit text is about seven
// pixels high the scaled narrow face the server offers first has no pixels for "l" and "i". Each letter of
// the sample map's labels, drawn as a text of its own, leaves ink in its cell, and a label of thin letters
// leaves a column of ink for each of them. The picture is written as cgm-labels.ppm.
TEST(CgmView, SmallLabelsKeepEveryLetter) {
    CgmScene s;
    std::string dir = MakeScratchDir("labels");
    const std::string letters = "CapeSrlTonCvi";
    std::string body;
    auto cellX = [](size_t k) { return 30 + 55 * (int)(k % 10); };
    auto cellY = [](size_t k) { return 200 - 70 * (int)(k / 10); };
    for (size_t k = 0; k < letters.size(); k++)
        body += "TEXT (" + std::to_string(cellX(k)) + "," + std::to_string(cellY(k)) + ") final '" + letters[k] + "';\n";
    WriteFile(dir + "/labels.cgm",
              "BEGMF 'labels';\nMFVERSION 1;\nVDCTYPE integer;\nFONTLIST 'Helvetica';\nBEGPIC 'p';\n"
              "VDCEXT 0 0 600 300;\nCOLRMODE direct;\nBACKCOLR 255 255 255;\nBEGPICBODY;\nTEXTFONTINDEX 1;\n"
              "TEXTCOLR 0 0 0;\nCHARHEIGHT 12;\n" + body +
              "TEXT (100,270) final 'Cape Serel';\nTEXT (300,270) final 'Tollen Cove';\n"
              "TEXT (100,30) final 'lllll iiiii';\nENDPIC;\nENDMF;\n");
    const int w = 350;
    Cgm inl(&s.pg, s.colors, s.fonts);
    ASSERT_EQ(inl.loadFile((dir + "/labels.cgm").c_str(), w, 0), 0);
    const int h = inl.render(nullptr, 0, 0, w, 0);
    ASSERT_GT(h, 100);
    Pdraw target(&s.pg, w, h, s.pg.inqDepth(), nullptr);
    ASSERT_NE(target.inqDrawable(), 0u);
    inl.render(&target, 0, 0, w, h);
    std::vector<unsigned> shown = s.pixels(target.inqDrawable(), w, h);
    ASSERT_EQ(shown.size(), (size_t)w * h);
    WriteFile(std::string(TEST_BINARY_DIR) + "/cgm-labels.ppm", ToPpm(shown, w, h));
    cl_zv* zv = inl.data->display;
    ASSERT_NE(zv, nullptr);
    // The letters are about seven pixels high here, the size at which thin ones went missing.
    EXPECT_LT(zv_scale(zv, 12, 0) - zv_scale(zv, 0, 0), 8.0);
    // Inked columns of the box from metafile point (x, y) to (x + dx, y + 15), a few pixels around.
    auto inkedColumns = [&](int x, int y, int dx) {
        int left = (int)zv_scale(zv, x, 0) - 1, right = (int)zv_scale(zv, x + dx, 0);
        int y1 = (int)zv_scale(zv, y, 1), y2 = (int)zv_scale(zv, y + 15, 1);
        int top = std::min(y1, y2) - 2, bottom = std::max(y1, y2) + 3;
        int columns = 0;
        for (int px = std::max(left, 0); px < std::min(right, w); px++) {
            bool ink = false;
            for (int py = std::max(top, 0); py < std::min(bottom, h) && !ink; py++) ink = shown[(size_t)py * w + px] != 0xffffffu;
            columns += ink;
        }
        return columns;
    };
    for (size_t k = 0; k < letters.size(); k++)
        EXPECT_GT(inkedColumns(cellX(k), cellY(k), 40), 0) << "letter '" << letters[k] << "' left no ink";
    EXPECT_GE(inkedColumns(100, 30, 200), 10) << "a column for each of ten thin letters";
    // Every text of one font and size gets one face, whatever letters it holds: the labels of one
    // CHARHEIGHT come out in one size.
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int points = 5; points <= 14; points++) {
        Pfont* face = CGMtextXFont(inl.data->file, 1, "Cape Serel", points);
        ASSERT_NE(face, nullptr) << points;
        for (char c : alnum)
            EXPECT_EQ(CGMtextXFont(inl.data->file, 1, std::string(1, c), points), face) << "'" << c << "' at " << points;
    }
}

// The travel book's height profile at the widths a book window gives it inline: its place names, 12 units
// high, come out six or seven pixels high, where the server's first answer is a face scaled from an outline
// to that size that keeps a letter's box but loses strokes ("r" without its shoulder). The names are drawn
// in bitmap faces made for their size, every letter keeping its shape and all names one size.
TEST(CgmView, ProfileLabelsAtBookWidthsKeepEveryLetter) {
    CgmScene s;
    CheckProfileLabels(s.pg, s.colors, s.fonts, "cgm-profile");
}
