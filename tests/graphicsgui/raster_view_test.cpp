// The raster viewer on a 24-bit screen: every format the codecs read drawn pixel for pixel, the zoom steps
// and their messages, region zooms, rubber bands through the pointer, reduction, inline rendering, a 2x zoom
// against an outside scaler, and damaged, missing or oversized files.
#include "support/ppm.h"
#include "support/rasterscene.h"

#include <stdlib.h>

#include <algorithm>

#include "gui/color.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// Mismatching pixels between the window's top-left area and the decoded image (-1 when either is missing).
int Mismatches(RasterScene& s, const std::string& path, int tolerance) {
    int w = 0, h = 0;
    std::vector<unsigned> want = DecodedColours(path, &w, &h);
    if (want.empty()) return -1;
    // The part the window shows.
    int vw = std::min(w, s.raster->visibleWidth), vh = std::min(h, s.raster->visibleHeight);
    if (vw <= 0 || vh <= 0) return -1;
    std::vector<unsigned> got = s.colours(0, 0, vw, vh);
    if (got.size() != (size_t)vw * vh) return -1;
    int bad = 0;
    for (int y = 0; y < vh; y++)
        for (int x = 0; x < vw; x++) bad += ChannelDistance(want[(size_t)y * w + x], got[(size_t)y * vw + x]) > tolerance;
    return bad;
}

std::string WritePbm(const std::string& dir, const std::string& name, int width, int height) {
    std::string data = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < rowBytes; x++) data += (char)((y / 8 + x) % 2 ? 0xf0 : 0x0f);
    std::string path = dir + "/" + name;
    WriteFile(path, data);
    return path;
}

}  // namespace

TEST(RasterView, EveryFormatIsDrawnPixelForPixel) {
    RasterScene s(700, 400);
    std::vector<std::string> files;
    for (const std::string& f : FormatFixtures()) files.push_back(ImageFixture(f));
    std::string g4 = WriteG4Fixture(MakeScratchDir("g4"));
    ASSERT_FALSE(g4.empty());
    files.push_back(g4);
    for (const std::string& path : files) {
        ASSERT_EQ(s.load(path), GRAPHIC_LOADED) << path;
        EXPECT_EQ(Mismatches(s, path, 0), 0) << path;
        EXPECT_DOUBLE_EQ(s.raster->zoomValue, 1.0);
        long maxW = 0, maxH = 0;
        s.raster->getMinMax(nullptr, nullptr, &maxW, &maxH);
        EXPECT_EQ(maxW, s.raster->imageWidth);
        EXPECT_EQ(maxH, s.raster->imageHeight);
    }
    // One-bit images stay one bit deep on a colour screen.
    ASSERT_EQ(s.load(ImageFixture("bw.pbm")), GRAPHIC_LOADED);
    EXPECT_EQ(s.raster->imageSurface->depth, 1);
    EXPECT_EQ(s.raster->imageDepth, 1);
    // The base leaves no size preference, null pointers skipped.
    long a = 0, c = 0;
    s.raster->Graphic::getMinMax(&a, nullptr, &c, nullptr);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(s.raster->graphicType, GRAPHIC_RASTER);
}

TEST(RasterView, ZoomStepsRegionsAndReduction) {
    RasterScene s(300, 200);
    std::string dir = MakeScratchDir("zoom");
    ASSERT_EQ(s.load(WritePbm(dir, "wide.pbm", 1000, 500)), GRAPHIC_LOADED);
    EXPECT_EQ(s.raster->visibleWidth > 0 && s.raster->visibleWidth <= 300, true);
    RasterNotes().clear();
    for (int i = 0; i < 5; i++) s.raster->zoom(2.0);
    std::vector<int> percents;
    for (const RasterNote& n : RasterNotes()) {
        EXPECT_EQ(n.message, RASTER_ZOOM);
        EXPECT_EQ(n.b, 1000);
        percents.push_back(n.a);
    }
    EXPECT_EQ(percents, (std::vector<int>{200, 400, 800, 1600, 1600}));
    EXPECT_EQ(s.raster->zoomToRegion(0, 0, 50, 50), 0) << "refused at zoom 16";
    ASSERT_EQ(s.raster->zoomReset(), 1);
    EXPECT_DOUBLE_EQ(s.raster->zoomValue, 1.0);
    for (int i = 0; i < 5; i++) s.raster->zoom(0.5);
    EXPECT_DOUBLE_EQ(s.raster->zoomValue, 0.0625);
    s.raster->zoomReset();
    s.show();

    // Regions: a 9-pixel side is refused, a region right of the image too; a fitting one zooms and moves.
    EXPECT_EQ(s.raster->zoomToRegion(10, 10, 9, 50), 0);
    EXPECT_EQ(s.raster->zoomToRegion(10, 10, 50, 9), 0);
    EXPECT_DOUBLE_EQ(s.raster->zoomValue, 1.0);
    ASSERT_EQ(s.raster->zoomToRegion(30, 20, 100, 100), 1);
    EXPECT_EQ(s.raster->originX, 30);
    EXPECT_EQ(s.raster->originY, 20);
    EXPECT_GT(s.raster->zoomValue, 1.0);
    double ix = 0, iy = 0;
    s.raster->normalizeCoords(10, 20, &ix, &iy);
    EXPECT_DOUBLE_EQ(ix, 10 / s.raster->zoomValue + 30);
    EXPECT_DOUBLE_EQ(iy, 20 / s.raster->zoomValue + 20);
    s.raster->zoomReset();
    s.show();

    // Reduction: 1000x500 to 400 wide is 400x200, and the picture is the reduced one.
    s.raster->scaleAndSave(400, 0);
    EXPECT_EQ(s.raster->imageWidth, 400);
    EXPECT_EQ(s.raster->imageHeight, 200);
    s.raster->scaleAndSave(0, 0);
    EXPECT_EQ(s.raster->imageWidth, 400);
    s.raster->scaleAndSave(0, 100);
    EXPECT_EQ(s.raster->imageWidth, 200);
    EXPECT_EQ(s.raster->imageHeight, 100);

    // Inline rendering: width and height 0 copy the whole image and answer its height.
    Pdraw target(&s.pg, 250, 150, s.pg.inqDepth(), nullptr);
    target.fillRect(0, 0, 250, 150);  // black everywhere: the copied image shows white where it is clear
    EXPECT_EQ(s.raster->render(&target, 10, 20, 0, 0), 100);
    XImage* xi = XGetImage(s.pg.display, target.inqDrawable(), 0, 0, 250, 150, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    int white = 0, whiteOutside = 0;
    for (int y = 0; y < 150; y++)
        for (int x = 0; x < 250; x++) {
            bool w = XGetPixel(xi, x, y) == s.pg.traits.whitePixel;
            bool inside = x >= 10 && x < 210 && y >= 20 && y < 120;
            (inside ? white : whiteOutside) += w;
        }
    XDestroyImage(xi);
    EXPECT_GT(white, 200 * 100 / 4);
    EXPECT_EQ(whiteOutside, 0);
}

TEST(RasterView, RubberBandsThroughThePointer) {
    RasterScene s(300, 200);
    ASSERT_EQ(s.load(ImageFixture("real-xslt-object.gif")), GRAPHIC_LOADED);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(s.pg.display, s.canvasWindow(), s.pg.rootWindow, 0, 0, &rx, &ry, &child);
    auto drag = [&](int x0, int y0, int x1, int y1) {
        RasterNotes().clear();
        XTestFakeMotionEvent(s.pg.display, -1, rx + x0, ry + y0, 0);
        XTestFakeButtonEvent(s.pg.display, 1, True, 0);
        XTestFakeMotionEvent(s.pg.display, -1, rx + (x0 + x1) / 2, ry + (y0 + y1) / 2, 0);
        XTestFakeMotionEvent(s.pg.display, -1, rx + x1, ry + y1, 0);
        XTestFakeButtonEvent(s.pg.display, 1, False, 0);
        XSync(s.pg.display, False);
        Drain(s.pg.display, s.pg.appContext);
    };
    // 10 x 50: the point, no region.
    drag(20, 30, 30, 80);
    ASSERT_FALSE(RasterNotes().empty());
    EXPECT_EQ(RasterNotes()[0].message, RASTER_POINT);
    EXPECT_EQ(RasterNotes()[0].a, 20);
    EXPECT_EQ(RasterNotes()[0].b, 30);
    for (const RasterNote& n : RasterNotes()) EXPECT_NE(n.message, RASTER_REGION);
    // 11 x 11 dragged up and left: a region with its corner moved.
    drag(60, 70, 49, 59);
    ASSERT_FALSE(RasterNotes().empty());
    const RasterNote& last = RasterNotes().back();
    EXPECT_EQ(last.message, RASTER_REGION);
    EXPECT_EQ(last.a, 49);
    EXPECT_EQ(last.b, 59);
    EXPECT_EQ(last.c, 11);
    EXPECT_EQ(last.d, 11);
    // The band was drawn in XOR and erased: the window shows the image again.
    EXPECT_EQ(Mismatches(s, ImageFixture("real-xslt-object.gif"), 0), 0);
    // Points are picked in image pixels at other zooms too.
    s.raster->zoom(2.0);
    s.show();
    drag(40, 40, 41, 41);
    ASSERT_FALSE(RasterNotes().empty());
    EXPECT_EQ(RasterNotes()[0].a, 20);
    EXPECT_EQ(RasterNotes()[0].b, 20);
}

TEST(RasterView, DoubledPictureEqualsAnOutsideScaler) {
    RasterScene s(300, 200);
    std::string dir = MakeScratchDir("scale");
    int status = -1;
    RunCommand("pamscale 2 " + ImageFixture("col.ppm") + " > " + dir + "/col2.ppm 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "pamscale (netpbm) is needed";
    ASSERT_EQ(s.load(ImageFixture("col.ppm")), GRAPHIC_LOADED);
    s.raster->zoom(2.0);
    s.show();
    int w = 0, h = 0;
    std::vector<unsigned> want = DecodedColours(dir + "/col2.ppm", &w, &h);
    ASSERT_EQ(w, 122);
    ASSERT_EQ(h, 74);
    std::vector<unsigned> got = s.colours(0, 0, w, h);
    ASSERT_EQ(got.size(), want.size());
    // Stated tolerance: one step of each channel (the outside scaler rounds its sums), on every pixel.
    int bad = 0;
    for (size_t i = 0; i < want.size(); i++) bad += ChannelDistance(want[i], got[i]) > 1;
    EXPECT_EQ(bad, 0);
}

TEST(RasterView, BadInputLeavesThePreviousImage) {
    RasterScene s(300, 200);
    std::string dir = MakeScratchDir("bad");
    ASSERT_EQ(s.load(ImageFixture("col.gif")), GRAPHIC_LOADED);
    Pdraw* surface = s.raster->imageSurface;

    EXPECT_EQ(s.load(dir + "/missing.gif"), GRAPHIC_NO_FILE);
    std::string gif = ReadFile(ImageFixture("col.gif"));
    WriteFile(dir + "/cut.gif", gif.substr(0, 20));
    WriteFile(dir + "/unknown.img", "not an image at all");
    // A frame far beyond the size cap, in a few bytes: refused before any surface is asked for.
    WriteFile(dir + "/huge.pbm", "P4\n200000 200000\n\xff\xff");
    for (const char* name : {"cut.gif", "unknown.img", "huge.pbm"}) {
        EXPECT_EQ(s.load(dir + "/" + name), GRAPHIC_DAMAGED) << name;
        EXPECT_EQ(s.raster->imageSurface, surface) << name;
        EXPECT_EQ(s.raster->imageWidth, 61) << name;
        EXPECT_EQ(s.raster->imageHeight, 37) << name;
    }
    EXPECT_EQ(Mismatches(s, ImageFixture("col.gif"), 0), 0);
}

TEST(RasterView, IndexesBeyondTheColourTableShowEntryZero) {
    RasterScene s(300, 200);
    std::string dir = MakeScratchDir("lut");
    // A Sun raster of 4x2 at 8 bits whose table holds two entries (red, green); pixels 0, 1, 5, 200.
    auto be32 = [](std::string& d, unsigned v) {
        for (int k = 3; k >= 0; k--) d += (char)((v >> (8 * k)) & 0xff);
    };
    std::string d;
    be32(d, 0x59a66a95);
    be32(d, 4);
    be32(d, 2);
    be32(d, 8);
    be32(d, 8);
    be32(d, 1);
    be32(d, 1);
    be32(d, 6);
    d += std::string("\xff\x00", 2) + std::string("\x00\xff", 2) + std::string("\x00\x00", 2);
    d += std::string("\x00\x01\x05\xc8\x01\x00\xc8\x05", 8);
    WriteFile(dir + "/short-table.ras", d);
    ASSERT_EQ(s.load(dir + "/short-table.ras"), GRAPHIC_LOADED);
    std::vector<unsigned> got = s.colours(0, 0, 4, 2);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got, (std::vector<unsigned>{0xff0000, 0x00ff00, 0xff0000, 0xff0000,
                                          0x00ff00, 0xff0000, 0xff0000, 0xff0000}));
}

TEST(RasterView, ASharerShowsTheOwnersImage) {
    RasterScene s(300, 200);
    ASSERT_EQ(s.load(ImageFixture("real-tk-logo.gif")), GRAPHIC_LOADED);
    WinBase* other = new WinBase(&s.pg, "other", nullptr, "Other", WIN_TOPLEVEL, nullptr);
    Raster* sharer = new Raster(&s.pg, other, RecordRaster);
    sharer->resize(200, 200);
    sharer->map();
    other->map();
    other->move(600, 0);  // beside the owner's window: no window manager places it
    DispatchUntil(s.pg.display, s.pg.appContext, [&] { return WindowViewable(s.pg.display, sharer->canvasObj->widget); });
    ASSERT_EQ(sharer->initFromRaster(s.raster), 1);
    EXPECT_EQ(sharer->initFromRaster(nullptr), 0);
    EXPECT_EQ(sharer->imageSurface, s.raster->imageSurface);
    EXPECT_EQ(sharer->imageOwner, s.raster);
    ASSERT_NE(s.raster->sharers, nullptr);
    EXPECT_EQ(s.raster->sharers->size(), 1u);
    sharer->redraw();
    Drain(s.pg.display, s.pg.appContext);
    std::vector<unsigned> a = s.colours(0, 0, 100, 100);
    EXPECT_TRUE(sharer->flags & RASTER_LOCATOR_DRAWN);
    // The sharer's own window shows the same pixels.
    XImage* xi = XGetImage(s.pg.display, XtWindow(sharer->canvasObj->widget), 0, 0, 100, 100, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    int diff = 0;
    for (int y = 1; y < 99; y++)
        for (int x = 1; x < 99; x++) {
            unsigned long p = XGetPixel(xi, x, y);
            diff += (unsigned)(p & 0xffffff) != a[(size_t)y * 100 + x];
        }
    XDestroyImage(xi);
    EXPECT_EQ(diff, 0);
    delete sharer;
    EXPECT_TRUE(s.raster->sharers->empty());
    // The owner's window is whole again once the locator is gone.
    s.show();
    EXPECT_EQ(Mismatches(s, ImageFixture("real-tk-logo.gif"), 0), 0);
    delete other;
}

TEST(RasterView, PageScrollingMovesTheShownPart) {
    RasterScene s(300, 200);
    std::string path = ImageFixture("real-xslt-object.gif");  // 633 x 197: wider than the window
    ASSERT_EQ(s.load(path), GRAPHIC_LOADED);
    int vw = s.raster->visibleWidth;
    ASSERT_GT(vw, 100);
    s.raster->_scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
    EXPECT_EQ(s.raster->originX, vw);
    EXPECT_EQ(s.raster->getCurrentValue(MGR_BAR_HORIZONTAL), vw);
    s.raster->_scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
    s.raster->_scroll(MGR_BAR_HORIZONTAL, MGR_SCROLL_PAGE_FORWARD, 0);
    EXPECT_EQ(s.raster->originX, 633 - vw) << "limited to the image's end";
    Drain(s.pg.display, s.pg.appContext);
    // The window shows the image from the new origin.
    int w = 0, h = 0;
    std::vector<unsigned> want = DecodedColours(path, &w, &h);
    std::vector<unsigned> got = s.colours(0, 0, vw, 50);
    int bad = 0;
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < vw; x++) bad += want[(size_t)y * w + x + s.raster->originX] != got[(size_t)y * vw + x];
    EXPECT_EQ(bad, 0);
    // Actions outside the known ones change nothing.
    int before = s.raster->originX;
    s.raster->_scroll(MGR_BAR_HORIZONTAL, 9, 0);
    s.raster->_scroll(3, MGR_SCROLL_SET, 0);
    EXPECT_EQ(s.raster->originX, before);
}

TEST(RasterView, InlineFormStreamsAndLoadProcedures) {
    RasterScene s(100, 100);
    Pcolors colours(&s.pg);
    Pdraw page(&s.pg, 200, 200, s.pg.inqDepth(), nullptr);
    Raster* inl = new Raster(&s.pg, &colours, &page);
    EXPECT_EQ(inl->widget, nullptr);
    EXPECT_TRUE(inl->flags & RASTER_CALLER_SURFACE);
    ASSERT_EQ(inl->loadFile(ImageFixture("col.ppm").c_str(), 0, 0), GRAPHIC_LOADED);
    EXPECT_EQ(inl->render(&page, 5, 5, 0, 0), 37);
    EXPECT_TRUE(inl->showActive(1));
    // The page shows the image at (5, 5).
    int w = 0, h = 0;
    std::vector<unsigned> want = DecodedColours(ImageFixture("col.ppm"), &w, &h);
    XImage* xi = XGetImage(s.pg.display, page.inqDrawable(), 5, 5, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    ASSERT_NE(xi, nullptr);
    int bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) bad += (unsigned)(XGetPixel(xi, x, y) & 0xffffff) != want[(size_t)y * w + x];
    XDestroyImage(xi);
    EXPECT_EQ(bad, 0);
    delete inl;  // the caller's surface stays usable
    page.fillRect(0, 0, 10, 10);

    // Streams: read where they stand, neither rewound nor closed.
    FILE* f = fopen(ImageFixture("col.gif").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s.raster->initFromStream(f), 1);
    EXPECT_EQ(s.raster->imageWidth, 61);
    FILE* junk = tmpfile();
    fputs("junk", junk);
    rewind(junk);
    EXPECT_EQ(s.raster->initFromStream(junk), 0);
    EXPECT_EQ(s.raster->imageWidth, 61);
    fclose(junk);
    fclose(f);

    // A load procedure stands in when the name is no image file.
    struct Proc {
        static int Load(void* data, char*, Pixmap* pixmap, Colormap*, int* width, int* height, int* depth) {
            Pg* pg = (Pg*)data;
            *pixmap = XCreatePixmap(pg->display, pg->rootWindow, 30, 20, (unsigned)pg->inqDepth());
            *width = 30;
            *height = 20;
            *depth = pg->inqDepth();
            return 1;
        }
        static int Fail(void*, char*, Pixmap*, Colormap*, int*, int*, int*) { return 0; }
    };
    Raster other(&s.pg, s.win, RecordRaster);
    char missing[] = "/nonexistent/figure.gif";
    EXPECT_EQ(other.initFromFunction(Proc::Fail, &s.pg, missing), 0);
    EXPECT_EQ(other.initFromFunction(Proc::Load, &s.pg, missing), 1);
    EXPECT_EQ(other.imageWidth, 30);
    EXPECT_EQ(other.imageHeight, 20);
    ASSERT_NE(other.imageSurface, nullptr);
}

// A zoomed picture wider and taller than the window: every image pixel takes exactly `zoom` screen pixels
// across and down, including half-way across, where the pixel that the source area lacked (its width
// truncated to whole pixels) was drawn once more as a seam. A checkerboard of single pixels shows each
// doubled column or row; the last one may be cut by the window's edge. The last window is kept as
// raster-zoom-checks.ppm.
TEST(RasterView, ZoomedPixelsAllTakeTheSameRoom) {
    std::string dir = MakeScratchDir("seam");
    const int iw = 320, ih = 240;
    std::string ppm = "P6\n" + std::to_string(iw) + " " + std::to_string(ih) + "\n255\n";
    for (int y = 0; y < ih; y++)
        for (int x = 0; x < iw; x++) ppm += (x + y) % 2 ? std::string("\xc0\x10\x10", 3) : std::string("\x10\x10\xc0", 3);
    WriteFile(dir + "/checks.ppm", ppm);
    struct Case {
        int width, height, zoom;
    } cases[] = {{500, 400, 2}, {500, 400, 3}, {400, 313, 4}, {333, 260, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at zoom " + std::to_string(c.zoom));
        RasterScene s(c.width, c.height);
        ASSERT_EQ(s.load(dir + "/checks.ppm"), GRAPHIC_LOADED);
        s.raster->zoom(c.zoom);
        s.show();
        const int vw = s.raster->visibleWidth, vh = s.raster->visibleHeight;
        ASSERT_LT(vw, iw * c.zoom);
        ASSERT_LT(vh, ih * c.zoom);
        std::vector<unsigned> shown = s.colours(0, 0, vw, vh);
        ASSERT_EQ(shown.size(), (size_t)vw * vh);
        // The runs of one colour along a line of the window: each `zoom` long, but the last.
        auto runs = [&](bool across, int at) {
            int n = across ? vw : vh, run = 1;
            std::string wrong;
            auto pixel = [&](int k) { return across ? shown[(size_t)at * vw + k] : shown[(size_t)k * vw + at]; };
            for (int k = 1; k <= n; k++) {
                if (k < n && pixel(k) == pixel(k - 1)) {
                    run++;
                    continue;
                }
                if (run != c.zoom && !(k == n && run < c.zoom)) wrong += " " + std::to_string(k - run) + "+" + std::to_string(run);
                run = 1;
            }
            return wrong;
        };
        EXPECT_EQ(runs(true, vh / 2), "") << "columns of the middle row";
        EXPECT_EQ(runs(false, vw / 2), "") << "rows of the middle column";
        WriteFile(std::string(TEST_BINARY_DIR) + "/raster-zoom-checks.ppm", ToPpm(shown, vw, vh));
    }
}
