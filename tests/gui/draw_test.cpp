// The drawing surface on a private server with a fixed font path: a scene compared with a kept picture,
// the stipple and dash patterns, rectangles by two corners, exclusive-or and highlight drawing that undo
// themselves, text through a translation table, images, copies and zoom, and the PRIMARY selection as other
// clients see it.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "gui/zoom.h"
#include "ownchild.h"
#include "support/guitest.h"

static std::vector<std::string> ServerArgs() {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                                    "/usr/share/fonts/X11/75dpi/:unscaled,built-ins"});
    return args;
}
static PrivateXServer* gServer = AddPrivateXServer(ServerArgs());

namespace {

// The pixels of an area as a binary PPM (TrueColor screens).
std::string Ppm(Pdraw& draw, int width, int height) {
    XImage* xi = XGetImage(draw.display, draw.inqDrawable(), 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                           ZPixmap);
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned long p = XGetPixel(xi, x, y);
            out += (char)((p >> 16) & 0xff);
            out += (char)((p >> 8) & 0xff);
            out += (char)(p & 0xff);
        }
    XDestroyImage(xi);
    return out;
}

// Pixel values of an area, row by row.
std::vector<unsigned long> Pixels(Pdraw& draw, int x, int y, int width, int height) {
    std::vector<unsigned long> v;
    XImage* xi = XGetImage(draw.display, draw.inqDrawable(), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                           ZPixmap);
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) v.push_back(XGetPixel(xi, i, j));
    XDestroyImage(xi);
    return v;
}

// The test scene: every kind of shape, each stipple and dash pattern, text, an image and a focus rectangle.
void DrawScene(Pdraw& d, Pcolors& colors, Pfonts& fonts) {
    d.setForeground(colors.query("navy"));
    d.drawLine(4, 4, 120, 30);
    d.drawRect(130, 4, 200, 40);
    d.setForeground(colors.query("#c03020"));
    d.fillRect(210, 4, 250, 40);
    d.fillEllipse(260, 4, 300, 40);
    d.setForeground(colors.query("dark green"));
    d.drawEllipse(310, 4, 360, 40);
    d.drawArc(4, 50, 60, 100, 30.0, 240.0);
    d.fillArc(70, 50, 120, 100, 0.0, 90.0);
    d.fillChord(130, 50, 180, 100, 45.0, 180.0);
    XPoint star[5] = {{220, 50}, {240, 100}, {190, 68}, {250, 68}, {200, 100}};
    d.polygonMode = 2;
    d.fillPolygon(star, 5);
    d.polygonMode = 0;
    XPoint tri[3] = {{270, 100}, {300, 50}, {330, 100}};
    d.drawPolygon(tri, 3);
    d.setForeground(nullptr);
    for (int s = 0; s < 7; s++) {
        d.setFillStyle(s);
        d.fillRect(4 + s * 40, 110, 36 + s * 40, 140);
    }
    d.setFillStyle(PDRAW_FILL_SOLID);
    for (int s = 1; s <= 4; s++) {
        d.setLineStyle(s);
        d.drawLine(4, 146 + s * 6, 200, 146 + s * 6);
    }
    d.setLineStyle(PDRAW_SOLID);
    d.setLineWidth(3);
    d.drawLine(210, 150, 350, 175);
    d.setLineWidth(0);
    d.setFont(fonts.query("fixed"));
    d.drawText("Tavorin drawing surface", 23, 4, 200);
    d.imageText = 1;
    d.setBackground(colors.query("yellow"));
    d.drawText("image text", 10, 200, 200);
    d.imageText = 0;
    d.setBackground(nullptr);
    unsigned char bits[4 * 16];
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 4; c++) bits[r * 4 + c] = (unsigned char)((r + c) % 2 ? 0xf0 : 0x0f);
    d.copyImage(nullptr, bits, 32, 16, 1, 0, 0, 300, 185, 32, 16);
    d.drawFocusRect(2, 210, 350, 230);
}

// A top-level shell with a drawing area, realised and mapped.
Widget MakeWindow(Pg& pg, int width, int height) {
    Widget shell = XtVaCreatePopupShell("drawtest", topLevelShellWidgetClass, pg.shell, XmNwidth, width,
                                        XmNheight, height, nullptr);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell, XmNwidth, width, XmNheight,
                                          height, nullptr);
    XtPopup(shell, XtGrabNone);
    XSync(pg.display, False);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
    return area;
}

void Pump(Pg& pg) {
    XSync(pg.display, False);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
}

}  // namespace

TEST(Pdraw, SceneEqualsTheKeptPicture) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pcolors colors(&pg);
    Pfonts fonts(&pg);
    Pdraw d(&pg, 360, 240, pg.depth, nullptr);
    DrawScene(d, colors, fonts);
    std::string picture = Ppm(d, 360, 240);
    std::string kept = std::string(TEST_SOURCE_DIR) + "/fixtures/draw/scene.ppm";
    // Kept as a test artefact, for people to look at.
    WriteFile("./scene.ppm", picture);
    if (getenv("TAVORIN_UPDATE_PICTURES")) WriteFile(kept, picture);
    std::string expected = ReadFile(kept);
    ASSERT_FALSE(expected.empty()) << kept;
    EXPECT_TRUE(picture == expected) << "the scene differs from " << kept << "; see scene.ppm";
}

TEST(Pdraw, PatternsRectanglesAndUndoingDraws) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pcolors colors(&pg);
    Pfonts fonts(&pg);
    const unsigned long black = pg.traits.blackPixel, white = pg.traits.whitePixel;

    // Each stipple, tiled from the origin: bit 0 of row byte y % 4 is pixel x % 4 == 0.
    const unsigned char rows[7][4] = {{0x05, 0x0a, 0x05, 0x0a}, {0xff, 0xff, 0x00, 0x00}, {0xcc, 0xcc, 0xcc, 0xcc},
                                      {0x88, 0x44, 0x22, 0x11}, {0x11, 0x22, 0x44, 0x88}, {0xff, 0x99, 0x99, 0xff},
                                      {0x99, 0x66, 0x66, 0x99}};
    for (int s = 0; s < 7; s++) {
        Pdraw d(&pg, 8, 8, pg.depth, nullptr);
        d.setFillStyle(s);
        d.fillRect(0, 0, 7, 7);
        std::vector<unsigned long> px = Pixels(d, 0, 0, 8, 8);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(px[(size_t)y * 8 + x], (rows[s][y % 4] >> (x % 4)) & 1 ? black : white)
                    << "stipple " << s << " at " << x << "," << y;
    }
    // Each dash pattern along a line: the runs of drawn and skipped pixels from the start.
    const std::vector<int> runs[5] = {{30}, {5, 2, 5, 2}, {1, 2, 1, 2}, {5, 2, 1, 2, 5}, {5, 2, 1, 2, 1, 2, 5}};
    for (int s = 0; s <= 4; s++) {
        Pdraw d(&pg, 40, 3, pg.depth, nullptr);
        d.setLineStyle(s);
        d.drawLine(0, 1, 29, 1);
        std::vector<unsigned long> px = Pixels(d, 0, 1, 30, 1);
        std::vector<int> found;
        for (size_t i = 0; i < px.size(); i++) {
            bool on = px[i] == black;
            if (found.empty() || (found.size() % 2 == 1) != on) found.push_back(0);
            found.back()++;
        }
        found.resize(std::min(found.size(), runs[s].size()));
        EXPECT_EQ(found, runs[s]) << "dash style " << s;
    }

    Pdraw a(&pg, 40, 40, pg.depth, nullptr), b(&pg, 40, 40, pg.depth, nullptr);
    // fillRect includes both corners; one pixel for equal corners.
    a.fillRect(10, 10, 10, 10);
    std::vector<unsigned long> px = Pixels(a, 9, 9, 3, 3);
    EXPECT_EQ(std::count(px.begin(), px.end(), black), 1);
    EXPECT_EQ(px[4], black);
    a.fillRect(30, 30, 25, 27);
    px = Pixels(a, 25, 27, 6, 4);
    EXPECT_EQ(std::count(px.begin(), px.end(), black), 24);
    // Corners in either order draw the same rectangle.
    Pdraw c1(&pg, 30, 30, pg.depth, nullptr), c2(&pg, 30, 30, pg.depth, nullptr);
    c1.drawRect(20, 5, 10, 1);
    c2.drawRect(10, 1, 20, 5);
    EXPECT_EQ(Pixels(c1, 0, 0, 30, 30), Pixels(c2, 0, 0, 30, 30));
    EXPECT_EQ(Pixels(c1, 10, 1, 1, 1)[0], black);

    // Exclusive-or focus rectangles, inverted areas and highlight exchanges undo themselves.
    Pdraw scene(&pg, 360, 240, pg.depth, nullptr);
    DrawScene(scene, colors, fonts);
    std::string before = Ppm(scene, 360, 240);
    scene.drawFocusRect(5, 5, 300, 200);
    EXPECT_NE(Ppm(scene, 360, 240), before);
    scene.drawFocusRect(300, 200, 5, 5);
    EXPECT_EQ(Ppm(scene, 360, 240), before);
    scene.invertRect(0, 0, 100, 100);
    scene.invertRect(100, 100, 0, 0);
    EXPECT_EQ(Ppm(scene, 360, 240), before);
    // The highlight colour is black here (no "selectColor"): black and the foreground swap.
    scene.setForeground(colors.query("navy"));
    scene.highlightRect(0, 0, 360, 240, 0);
    std::string once = Ppm(scene, 360, 240);
    EXPECT_NE(once, before);
    std::vector<unsigned long> after = Pixels(scene, 4, 4, 1, 1);   // the navy line's first pixel
    EXPECT_EQ(after[0], black);
    scene.highlightRect(360, 240, 0, 0, 1);
    EXPECT_EQ(Ppm(scene, 360, 240), before);
    // An area of neither colour is left alone.
    Pdraw plain(&pg, 20, 20, pg.depth, nullptr);
    plain.setForeground(colors.query("red"));
    plain.highlightRect(0, 0, 20, 20, 0);
    px = Pixels(plain, 0, 0, 20, 20);
    EXPECT_EQ(std::count(px.begin(), px.end(), white), 400);

    // A clip rectangle of no width removes clipping.
    Pdraw clip(&pg, 20, 20, pg.depth, nullptr);
    clip.setClipRect(0, 0, 5, 5);
    clip.fillRect(0, 0, 19, 19);
    px = Pixels(clip, 0, 0, 20, 20);
    EXPECT_EQ(std::count(px.begin(), px.end(), black), 25);
    clip.setClipRect(0, 0, 0, 100);
    clip.fillRect(0, 0, 19, 19);
    px = Pixels(clip, 0, 0, 20, 20);
    EXPECT_EQ(std::count(px.begin(), px.end(), black), 400);
}

TEST(Pdraw, TextThroughATranslationTable) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pfonts fonts(&pg);
    Pfont* fixed = fonts.query("fixed");
    ASSERT_NE(fixed, nullptr);
    // A table that shows every 'a' as 'W' (a wide letter in no proportional sense, but a different glyph).
    unsigned char table[256];
    for (int i = 0; i < 256; i++) table[i] = (unsigned char)i;
    table['a'] = 'W';
    Pfont translated = *fixed;
    translated.xtab = table;
    translated.fontList = nullptr;

    char text[] = "banana";
    Pdraw viaTable(&pg, 80, 20, pg.depth, nullptr), direct(&pg, 80, 20, pg.depth, nullptr);
    viaTable.setFont(&translated);
    viaTable.drawText(text, 6, 2, 15);
    EXPECT_STREQ(text, "banana");
    direct.setFont(fixed);
    direct.drawText("bWnWnW", 6, 2, 15);
    EXPECT_EQ(Pixels(viaTable, 0, 0, 80, 20), Pixels(direct, 0, 0, 80, 20));
    int width = 0, plainWidth = 0;
    viaTable.extent(&translated, text, 6, nullptr, nullptr, &width, nullptr);
    viaTable.extent(fixed, "bWnWnW", 6, nullptr, nullptr, &plainWidth, nullptr);
    EXPECT_EQ(width, plainWidth);
    EXPECT_STREQ(text, "banana");

    // A surface's destruction frees the shared text buffer; the next translated text must make a new one
    // rather than write through the freed pointer.
    {
        Pdraw gone(&pg, 10, 10, pg.depth, nullptr);
        gone.setFont(&translated);
        std::string longText(500, 'a');
        gone.drawText(longText.c_str(), 500, 0, 9);
    }
    EXPECT_EQ(Pdraw::charbuf, nullptr);
    EXPECT_EQ(Pdraw::charbufSize, 0);
    Pdraw again(&pg, 80, 20, pg.depth, nullptr);
    again.setFont(&translated);
    again.drawText(text, 6, 2, 15);
    EXPECT_EQ(Pixels(again, 0, 0, 80, 20), Pixels(direct, 0, 0, 80, 20));
}

TEST(Pdraw, TwoByteFontsTakePairsOfBytes) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pfonts fonts(&pg);
    // A 14-pixel JIS X 0208 font of the misc folder: every glyph a 14-pixel cell.
    Pfont* kanji = fonts.query("-misc-fixed-medium-r-normal--14-*-*-*-c-140-jisx0208.1983-0");
    ASSERT_NE(kanji, nullptr);
    ASSERT_NE(std::string(kanji->key).find("jisx0208"), std::string::npos);
    ASSERT_TRUE(kanji->isTwoByte());
    EXPECT_FALSE(fonts.query("fixed")->isTwoByte());

    // Two characters (row 0x30, cells 0x21 and 0x22), then the same with an odd byte after them.
    const char text[] = "\x30\x21\x30\x22\x30";
    const struct {
        int length, width;
    } kWidths[] = {{4, 28}, {5, 28}, {2, 14}, {1, 0}};
    for (const auto& w : kWidths) {
        int width = -1, ascent = 0, descent = 0;
        kanji->extent(text, w.length, &ascent, &descent, &width, nullptr);
        EXPECT_EQ(width, w.width) << w.length << " bytes";
        EXPECT_EQ(ascent + descent, kanji->font->ascent + kanji->font->descent);
    }

    // Drawn as the server draws those two characters with the 16-bit call, plain and as image text.
    for (int image = 0; image < 2; image++) {
        Pdraw ours(&pg, 40, 20, pg.depth, nullptr), raw(&pg, 40, 20, pg.depth, nullptr);
        ours.setFont(kanji);
        ours.imageText = (char)image;
        ours.drawText(text, 5, 2, 15);
        XChar2b chars[2] = {{0x30, 0x21}, {0x30, 0x22}};
        XSetFont(pg.display, raw.gc, kanji->font->fid);
        if (image)
            XDrawImageString16(pg.display, raw.inqDrawable(), raw.gc, 2, 15, chars, 2);
        else
            XDrawString16(pg.display, raw.inqDrawable(), raw.gc, 2, 15, chars, 2);
        std::vector<unsigned long> got = Pixels(ours, 0, 0, 40, 20), want = Pixels(raw, 0, 0, 40, 20);
        EXPECT_EQ(got, want) << (image ? "image text" : "text");
        size_t white = 0;
        for (unsigned long p : got) white += p == WhitePixel(pg.display, pg.screenNumber);
        EXPECT_LT(white, got.size()) << "nothing drawn";
        EXPECT_GT(white, got.size() / 3) << "a block, not glyphs";
    }
}

TEST(Pdraw, ImagesCopiesAndZoom) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pcolors colors(&pg);
    const unsigned long black = pg.traits.blackPixel, white = pg.traits.whitePixel;
    ASSERT_EQ(black, 0u);   // the default screen: black is pixel 0

    // Raw rows of the screen's pixel size, most significant byte first.
    const int bpp = pg.inqBitsPerPixel();
    ASSERT_EQ(bpp, 32);
    std::vector<unsigned char> rows(4 * 3 * 2);
    const unsigned long colours[6] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xffffff, 0};
    for (int k = 0; k < 6; k++)
        for (int byte = 0; byte < 4; byte++) rows[(size_t)k * 4 + byte] = (unsigned char)(colours[k] >> (24 - 8 * byte));
    Pdraw image(&pg, 10, 10, pg.depth, nullptr);
    image.copyImage(nullptr, rows.data(), 3, 2, bpp, 0, 0, 4, 5, 3, 2);
    std::vector<unsigned long> px = Pixels(image, 4, 5, 3, 2);
    for (int k = 0; k < 6; k++) EXPECT_EQ(px[(size_t)k] & 0xffffff, colours[k]) << k;
    image.copyImage(nullptr, rows.data(), 3, 2, 16, 0, 0, 0, 0, 3, 2);   // neither 1 nor the screen's: nothing
    EXPECT_EQ(Pixels(image, 0, 0, 1, 1)[0], white);

    // getImage of an all-black area: every bit set (black is pixel 0 here, so every byte is inverted, the
    // fill bits after the last pixel of a row included).
    Pdraw dark(&pg, 20, 3, pg.depth, nullptr);
    dark.fillRect(0, 0, 19, 2);
    dark.setForeground(colors.query("white"));
    dark.drawLine(9, 1, 9, 1);
    unsigned char* data = nullptr;
    int imageDepth = 0;
    ASSERT_EQ(dark.getImage(&data, &imageDepth, 0, 0, 20, 3), 1);
    ASSERT_NE(data, nullptr);
    const unsigned char expected[9] = {0xff, 0xff, 0xff, 0xff, 0xbf, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::vector<unsigned char>(data, data + 9), std::vector<unsigned char>(expected, expected + 9));
    free(data);

    // A 1-bit pixmap copied into a colour surface draws its set bits in the destination's foreground.
    Pdraw mono(&pg, 16, 16, 1, nullptr);
    Pdraw colour(&pg, 16, 16, pg.depth, nullptr);
    XSetForeground(pg.display, mono.gc, 0);
    XFillRectangle(pg.display, mono.pixmap, mono.gc, 0, 0, 16, 16);
    XSetForeground(pg.display, mono.gc, 1);
    XFillRectangle(pg.display, mono.pixmap, mono.gc, 0, 0, 8, 16);
    colour.setForeground(colors.query("red"));
    colour.setBackground(colors.query("blue"));
    colour.copyTo(&mono, 0, 0, 0, 0, 16, 16);
    px = Pixels(colour, 0, 0, 16, 1);
    EXPECT_EQ(px[0] & 0xffffff, 0xff0000u);
    EXPECT_EQ(px[15] & 0xffffff, 0x0000ffu);

    // Zoom of a 1-bit area into half its size: the area-coverage rule, checked cell by cell.
    Pdraw big(&pg, 100, 100, 1, nullptr);
    std::vector<unsigned char> bits(100 * 100);
    XSetForeground(pg.display, big.gc, 0);
    XFillRectangle(pg.display, big.pixmap, big.gc, 0, 0, 100, 100);
    XSetForeground(pg.display, big.gc, 1);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++)
            if ((x * x + y * 3) % 7 < 3 || (x > 30 && x < 60 && y > 20 && y < 70)) {
                bits[(size_t)y * 100 + x] = 1;
                XDrawPoint(pg.display, big.pixmap, big.gc, x, y);
            }
    std::vector<unsigned char> want(50 * 50);
    ASSERT_TRUE(ZOOMcoverage(bits.data(), 100, 100, want.data(), 50, 50));
    Pdraw half(&pg, 60, 60, pg.depth, nullptr);
    half.setForeground(colors.query("red"));
    half.setBackground(colors.query("white"));
    half.zoomCopyTo(&big, 0, 0, 100, 100, 5, 5, 50, 50);
    px = Pixels(half, 5, 5, 50, 50);
    int set = 0;
    for (size_t k = 0; k < px.size(); k++) {
        ASSERT_EQ(px[k] & 0xffffff, want[k] ? 0xff0000u : 0xffffffu) << k % 50 << "," << k / 50;
        set += want[k];
    }
    EXPECT_GT(set, 0);
    EXPECT_LT(set, 2500);
    // Equal sizes copy unchanged (set bits are drawn in the foreground: pixel 1 here).
    Pdraw same(&pg, 100, 100, 1, nullptr);
    XSetForeground(pg.display, same.gc, 1);
    XSetBackground(pg.display, same.gc, 0);
    same.zoomCopyTo(&big, 0, 0, 100, 100, 0, 0, 100, 100);
    XImage* s1 = XGetImage(pg.display, same.pixmap, 0, 0, 100, 100, 1, ZPixmap);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) ASSERT_EQ(XGetPixel(s1, x, y), bits[(size_t)y * 100 + x]) << x << "," << y;
    XDestroyImage(s1);
    // A colour area enlarged three times: 3 x 3 blocks of each non-white pixel, white stays white.
    Pdraw small(&pg, 4, 4, pg.depth, nullptr);
    small.setForeground(colors.query("#102030"));
    small.fillRect(1, 1, 2, 1);
    small.setForeground(colors.query("#405060"));
    small.fillRect(3, 3, 3, 3);
    Pdraw large(&pg, 12, 12, pg.depth, nullptr);
    large.zoomCopyTo(&small, 0, 0, 4, 4, 0, 0, 12, 12);
    std::vector<unsigned long> from = Pixels(small, 0, 0, 4, 4), to = Pixels(large, 0, 0, 12, 12);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) ASSERT_EQ(to[(size_t)y * 12 + x], from[(size_t)(y / 3) * 4 + x / 3]) << x << "," << y;
}

namespace {
// A colour surface of pseudo-random pixels, a third of them white.
void FillNoise(Pg& pg, Pdraw& d, int width, int height, unsigned seed) {
    XImage* xi = XGetImage(pg.display, d.inqDrawable(), 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            seed = seed * 1103515245u + 12345u;
            XPutPixel(xi, x, y, (seed >> 8) % 3 == 0 ? pg.traits.whitePixel : (seed >> 4) & 0xfffffe);
        }
    XPutImage(pg.display, d.inqDrawable(), d.gc, xi, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
    XDestroyImage(xi);
}

// What a colour zoom of the whole surface must give: the resampling of its pixels as read plainly.
std::vector<unsigned long> Expected(Pg& pg, Pdraw& source, int sw, int sh, int dw, int dh) {
    std::vector<unsigned long> in = Pixels(source, 0, 0, sw, sh);
    std::vector<unsigned int> src(in.begin(), in.end()), dst((size_t)dw * dh);
    EXPECT_TRUE(ZOOMdominant(src.data(), sw, sh, sw, (unsigned)pg.traits.whitePixel, dst.data(), dw, dh, dw));
    return std::vector<unsigned long>(dst.begin(), dst.end());
}
}  // namespace

TEST(Pdraw, ColourZoomReadsThroughSharedMemoryAsThroughTheConnection) {
    InitBase();
    MessageLog log;
    const struct {
        int sw, sh, dw, dh;
    } kSizes[] = {{300, 200, 130, 90}, {640, 480, 200, 150}, {50, 40, 50, 40}, {90, 60, 200, 130}};
    for (int round = 0; round < 2; round++) {
        // The second application object has a display of its own: the segment of the first, closed, is gone.
        Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
        for (const auto& z : kSizes) {
            Pdraw source(&pg, z.sw, z.sh, pg.depth, nullptr);
            FillNoise(pg, source, z.sw, z.sh, (unsigned)(z.sw * 7 + round));
            std::vector<unsigned long> want = Expected(pg, source, z.sw, z.sh, z.dw, z.dh);
            for (int shared = 0; shared < 2; shared++) {
                Pdraw::sharedMemoryReads = shared != 0;
                unsigned long before = Pdraw::sharedMemoryReadCount;
                Pdraw out(&pg, z.dw, z.dh, pg.depth, nullptr);
                out.zoomCopyTo(&source, 0, 0, z.sw, z.sh, 0, 0, z.dw, z.dh);
                EXPECT_EQ(Pdraw::sharedMemoryReadCount - before, (unsigned long)shared) << z.sw << "x" << z.sh;
                EXPECT_TRUE(Pixels(out, 0, 0, z.dw, z.dh) == want)
                    << z.sw << "x" << z.sh << (shared ? " through shared memory" : " through the connection");
            }
            // An area reaching past the source's edges: the part outside counts as background either way.
            std::vector<unsigned long> past[2];
            for (int shared = 0; shared < 2; shared++) {
                Pdraw::sharedMemoryReads = shared != 0;
                Pdraw out(&pg, z.dw, z.dh, pg.depth, nullptr);
                out.zoomCopyTo(&source, -7, -5, z.sw + 20, z.sh + 9, 0, 0, z.dw, z.dh);
                past[shared] = Pixels(out, 0, 0, z.dw, z.dh);
            }
            EXPECT_TRUE(past[0] == past[1]) << z.sw << "x" << z.sh << " past the edges";
        }
        Pdraw::sharedMemoryReads = true;
    }
    // No protocol error came from the segment's attachment or use.
    EXPECT_EQ(log.Count(2149), 0);

    // A source the server will not read (an unmapped window): one report per zoom, whichever way it reads,
    // and nothing drawn.
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Widget area = MakeWindow(pg, 60, 40);
    WinObj window(&pg, area);
    Pdraw source(&pg, &window, nullptr);
    XtPopdown(XtParent(area));
    Pump(pg);
    for (int shared = 0; shared < 2; shared++) {
        Pdraw::sharedMemoryReads = shared != 0;
        Pdraw out(&pg, 30, 20, pg.depth, nullptr);
        std::vector<unsigned long> before = Pixels(out, 0, 0, 30, 20);
        int reports = log.Count(2149);
        out.zoomCopyTo(&source, 0, 0, 60, 40, 0, 0, 30, 20);
        // Reported from the event loop.
        Pump(pg);
        EXPECT_EQ(log.Count(2149), reports + 1) << (shared ? "through shared memory" : "through the connection");
        EXPECT_TRUE(Pixels(out, 0, 0, 30, 20) == before);
    }
    Pdraw::sharedMemoryReads = true;
}

namespace {
// Load procedures: a pixmap of the size the data asks for, filled with a colour.
struct LoadRequest {
    int width, height;
    unsigned long pixel;
    Pg* pg;
    int seenWidth = -1, seenHeight = -1, seenDepth = -1;
};
int LoadFilled(void* data, char* name, Pixmap* pixmap, Colormap* colormap, int* width, int* height, int* depth) {
    LoadRequest* r = static_cast<LoadRequest*>(data);
    if (strcmp(name, "missing") == 0) return 0;
    r->seenWidth = *width;
    r->seenHeight = *height;
    r->seenDepth = *depth;
    Display* d = r->pg->display;
    if (*pixmap) XFreePixmap(d, *pixmap);
    *pixmap = XCreatePixmap(d, r->pg->rootWindow, (unsigned)r->width, (unsigned)r->height, (unsigned)r->pg->depth);
    GC gc = XCreateGC(d, *pixmap, 0, nullptr);
    XSetForeground(d, gc, r->pixel);
    XFillRectangle(d, *pixmap, gc, 0, 0, (unsigned)r->width, (unsigned)r->height);
    XFreeGC(d, gc);
    *colormap = DefaultColormap(d, r->pg->screenNumber);
    *width = r->width;
    *height = r->height;
    *depth = r->pg->depth;
    return 1;
}
}  // namespace

TEST(Pdraw, LoadedPixmapsBitmapsAndColourChecks) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pcolors colors(&pg);
    const unsigned long black = pg.traits.blackPixel, white = pg.traits.whitePixel;

    LoadRequest request{30, 20, 0x00ff00, &pg};
    int width = 0, height = 0, depth = 0;
    char ok = 0;
    char name[] = "green";
    Pdraw loaded(&pg, name, LoadFilled, &request, &width, &height, &depth, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
    EXPECT_EQ(depth, pg.depth);
    EXPECT_EQ(Pixels(loaded, 29, 19, 1, 1)[0] & 0xffffff, 0x00ff00u);
    loaded.fillRect(0, 0, 0, 0);
    EXPECT_EQ(Pixels(loaded, 0, 0, 1, 1)[0], black);
    // Loading again hands the procedure the pixmap's present size and depth, read from the server.
    request = LoadRequest{40, 10, 0x0000ff, &pg};
    EXPECT_TRUE(loaded.loadProc(name, LoadFilled, &request));
    EXPECT_EQ(request.seenWidth, 30);
    EXPECT_EQ(request.seenHeight, 20);
    EXPECT_EQ(request.seenDepth, pg.depth);
    EXPECT_EQ(Pixels(loaded, 39, 9, 1, 1)[0] & 0xffffff, 0x0000ffu);
    char missing[] = "missing";
    Pdraw none(&pg, missing, LoadFilled, &request, &width, &height, &depth, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(none.inqDrawable(), 0u);
    none.fillRect(0, 0, 5, 5);   // no drawable: nothing happens
    EXPECT_FALSE(none.loadProc(missing, nullptr, nullptr));

    // A cached bitmap is copied with the foreground for set bits and the background for clear ones; a
    // size of 0 takes the bitmap's.
    const unsigned char rows[2] = {0x0f, 0x05};   // bit 0 leftmost
    _PgPixmap bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.bitmap = XCreateBitmapFromData(pg.display, pg.rootWindow, (const char*)rows, 8, 2);
    bitmap.width = 8;
    bitmap.height = 2;
    Pdraw target(&pg, 12, 4, pg.depth, nullptr);
    target.setForeground(colors.query("red"));
    target.setBackground(colors.query("blue"));
    EXPECT_EQ(target.copyBitmap(&bitmap, 0, 0, 2, 1, 0, 0), 1);
    std::vector<unsigned long> px = Pixels(target, 2, 1, 8, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(px[(size_t)y * 8 + x] & 0xffffff, (rows[y] >> x) & 1 ? 0xff0000u : 0x0000ffu) << x << "," << y;
    EXPECT_EQ(Pixels(target, 0, 0, 1, 1)[0], white);
    EXPECT_EQ(none.copyBitmap(&bitmap, 0, 0, 0, 0, 0, 0), 0);
    XFreePixmap(pg.display, bitmap.bitmap);

    // On a 1-bit surface a colour equal to the foreground is swapped for one that shows.
    Pdraw mono(&pg, 8, 8, 1, nullptr);
    Pcolor* blackNode = colors.inqBlack();
    Pcolor* whiteNode = colors.inqWhite();
    mono.setForeground(blackNode);
    EXPECT_EQ(mono.verifyColor(&colors, blackNode), whiteNode);
    EXPECT_EQ(mono.verifyColor(&colors, colors.query("red")), colors.query("red"));
    target.setForeground(blackNode);
    EXPECT_EQ(target.verifyColor(&colors, blackNode), blackNode);   // deeper surfaces: unchanged

    // Text in the highlight colour (black without a "selectColor") is drawn in the background instead.
    EXPECT_EQ(target.inqHighlightPixel(), black);
    target.setBackground(colors.query("yellow"));
    target.setForegroundHighlight(blackNode);
    EXPECT_EQ(target.inqForeground(), target.inqBackground());
    target.setForegroundHighlight(colors.query("red"));
    EXPECT_EQ(target.inqForeground(), colors.query("red")->pixel);
}

TEST(Pdraw, CopyImageInvertsACopyOnScreensWhoseBlackIsNotOne) {
    // This server cannot start a 1-bit screen: the screen traits say depth 1 with black pixel 0, and a 1-bit
    // surface stands for the screen.
    InitBase();
    PgScreenTraits traits;
    memset(&traits, 0, sizeof traits);
    traits.depth = 1;
    traits.blackPixel = 0;
    traits.whitePixel = 1;
    Pg::setTraitsOverride(&traits);
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Pg::setTraitsOverride(nullptr);
    Pdraw mono(&pg, 16, 2, 1, nullptr);
    unsigned char data[4] = {0xf0, 0x0f, 0x81, 0x00};
    const unsigned char original[4] = {0xf0, 0x0f, 0x81, 0x00};
    mono.copyImage(nullptr, data, 16, 2, 1, 0, 0, 0, 0, 16, 2);
    EXPECT_EQ(memcmp(data, original, 4), 0) << "the caller's bytes were changed";
    // A set bit is black, which is pixel 0 here.
    XImage* xi = XGetImage(pg.display, mono.pixmap, 0, 0, 16, 2, 1, ZPixmap);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 16; x++) {
            int bit = (original[y * 2 + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(XGetPixel(xi, x, y), (unsigned long)(bit ? 0 : 1)) << x << "," << y;
        }
    XDestroyImage(xi);
    // Drawn twice from the same bytes, the picture is the same (the bytes did not flip in between).
    std::vector<unsigned long> first;
    mono.copyImage(nullptr, data, 16, 2, 1, 0, 0, 0, 0, 16, 2);
    xi = XGetImage(pg.display, mono.pixmap, 0, 0, 16, 2, 1, ZPixmap);
    EXPECT_EQ(XGetPixel(xi, 0, 0), 0u);
    XDestroyImage(xi);
    // getImage gives set bits for black again.
    unsigned char* back = nullptr;
    ASSERT_EQ(mono.getImage(&back, nullptr, 0, 0, 16, 2), 1);
    EXPECT_EQ(memcmp(back, original, 4), 0);
    free(back);
}

namespace {
struct SelectionState {
    int lost = 0;
    int conversions = 0;
};
char ConvertText(Pdraw*, void* data, char* target, void** value, unsigned long* length, PdrawSelection) {
    static_cast<SelectionState*>(data)->conversions++;
    const char* text = strcmp(target, "STRING") == 0 ? "selected text" : "compound";
    *value = XtMalloc((Cardinal)strlen(text));
    memcpy(*value, text, strlen(text));
    *length = strlen(text);
    return 1;
}
void Lose(Pdraw*, void* data, PdrawSelection which) {
    if (which == PDRAW_PRIMARY) static_cast<SelectionState*>(data)->lost++;
}

// Runs a command of another client while dispatching this one's events, so that it can answer it.
std::string RunWhilePumping(Pg& pg, const std::string& command) {
    std::string out = "selection.out";
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return "<no process>";
    }
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", (command + " > " + out + " 2>&1").c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    for (int round = 0; round < 100000; round++) {
        Pump(pg);
        if (waitpid(child, &status, WNOHANG) == child) return ReadFile(out);
        usleep(2000);
    }
    if (SignalOwnChild(child, SIGKILL)) waitpid(child, &status, 0);
    return "<no answer>";
}
}  // namespace

TEST(Pdraw, WindowSurfaceSelectionsAndExposure) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Widget area = MakeWindow(pg, 200, 100);
    WinObj win(&pg, area);
    Pdraw d(&pg, &win, nullptr);
    ASSERT_EQ(d.inqDrawable(), XtWindow(area));
    Pdraw shared(&pg, &win, &d);
    EXPECT_EQ(shared.gc, d.gc);
    EXPECT_TRUE(shared.flags & PDRAW_SHARED);

    // Off-screen surfaces hold no selection.
    Pdraw off(&pg, 10, 10, pg.depth, nullptr);
    SelectionState state;
    EXPECT_FALSE(off.ownSelection(PDRAW_PRIMARY, 0, ConvertText, Lose, &state));

    ASSERT_TRUE(d.ownSelection(PDRAW_PRIMARY, CurrentTime, ConvertText, Lose, &state));
    std::string targets = RunWhilePumping(pg, "xclip -display " + gServer->display() + " -o -selection primary -t TARGETS");
    EXPECT_NE(targets.find("COMPOUND_TEXT"), std::string::npos) << targets;
    EXPECT_NE(targets.find("STRING"), std::string::npos) << targets;
    EXPECT_EQ(RunWhilePumping(pg, "xclip -display " + gServer->display() + " -o -selection primary -t STRING"),
              "selected text");
    EXPECT_EQ(state.conversions, 1);

    // Another client takes PRIMARY: the lose callback is called.
    Display* other = XOpenDisplay(gServer->display().c_str());
    ASSERT_NE(other, nullptr);
    Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XA_PRIMARY, w, CurrentTime);
    XSync(other, False);
    for (int i = 0; i < 200 && state.lost == 0; i++) {
        Pump(pg);
        usleep(1000);
    }
    EXPECT_EQ(state.lost, 1);
    XCloseDisplay(other);

    // refreshArea without clearing sends one Expose from the point to the window's lower right corner.
    XSelectInput(pg.display, XtWindow(area), ExposureMask);
    Pump(pg);
    d.refreshArea(10, 10, 0, 0, 0);
    XSync(pg.display, False);
    XEvent e;
    bool seen = false;
    while (XCheckTypedWindowEvent(pg.display, XtWindow(area), Expose, &e)) {
        if (!e.xexpose.send_event) continue;
        seen = true;
        EXPECT_EQ(e.xexpose.x, 10);
        EXPECT_EQ(e.xexpose.y, 10);
        EXPECT_EQ(e.xexpose.width, 190);
        EXPECT_EQ(e.xexpose.height, 90);
        EXPECT_EQ(e.xexpose.count, 0);
    }
    EXPECT_TRUE(seen);
}
