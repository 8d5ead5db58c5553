// Helpers of the raster viewer's display tests: a top-level window holding one interactive raster, the
// messages it sends, and the colours of what it drew next to those of the decoded image.
#ifndef TAVORIN_TESTS_GRAPHICSGUI_RASTERSCENE_H
#define TAVORIN_TESTS_GRAPHICSGUI_RASTERSCENE_H

#include "../../gui/support/guitest.h"

#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "graphics/image.h"
#include "graphics/raster.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"

inline std::string ImageFixture(const std::string& name) {
    return std::string(TEST_SOURCE_DIR) + "/../graphics/fixtures/image/" + name;
}

struct RasterNote {
    int message, a, b, c, d;
};

inline std::vector<RasterNote>& RasterNotes() {
    static std::vector<RasterNote> notes;
    return notes;
}

inline void RecordRaster(Raster*, RasterMessage m, int a, int b, int c, int d) {
    RasterNotes().push_back({(int)m, a, b, c, d});
}

inline bool WindowViewable(Display* d, Widget w) {
    XWindowAttributes a;
    return w && XtWindow(w) && XGetWindowAttributes(d, XtWindow(w), &a) && a.map_state == IsViewable;
}

// A top-level window with one interactive raster of the given size, mapped and shown.
struct RasterScene {
    Pg pg;
    WinBase* win;
    Raster* raster;
    explicit RasterScene(int width = 400, int height = 300)
        : pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0) {
        InitBase();
        RasterNotes().clear();
        win = new WinBase(&pg, "top", nullptr, "Raster", WIN_TOPLEVEL, nullptr);
        raster = new Raster(&pg, win, RecordRaster);
        raster->resize(width, height);
        raster->map();
        win->map();
        DispatchUntil(pg.display, pg.appContext, [&] { return WindowViewable(pg.display, raster->canvasObj->widget); });
        Drain(pg.display, pg.appContext);
    }
    ~RasterScene() {
        delete raster;
        delete win;
    }
    Window canvasWindow() const { return XtWindow(raster->canvasObj->widget); }
    // Loads a file and lets every exposure be drawn.
    int load(const std::string& path) {
        int result = raster->loadFile(path.c_str(), 0, 0);
        show();
        return result;
    }
    void show() {
        raster->redraw();
        Drain(pg.display, pg.appContext);
    }
    // The colour (0xRRGGBB) of every pixel of the window's area, mapped through the raster's colormap.
    std::vector<unsigned> colours(int x, int y, int width, int height) {
        std::vector<unsigned> out;
        XImage* xi = XGetImage(pg.display, canvasWindow(), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                               ZPixmap);
        if (!xi) return out;
        Visual* v = DefaultVisual(pg.display, pg.screenNumber);
        Colormap cmap = raster->windowSurface && raster->windowSurface->colormap
                            ? raster->windowSurface->colormap
                            : DefaultColormap(pg.display, pg.screenNumber);
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++) {
                unsigned long p = XGetPixel(xi, i, j);
                unsigned rgb;
                if (v->c_class == TrueColor) {
                    rgb = (unsigned)(((p & v->red_mask) >> 16) << 16 | ((p & v->green_mask) >> 8) << 8 |
                                     (p & v->blue_mask));
                } else {
                    XColor c;
                    c.pixel = p;
                    XQueryColor(pg.display, cmap, &c);
                    rgb = (unsigned)((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
                }
                out.push_back(rgb);
            }
        XDestroyImage(xi);
        return out;
    }
};

// The decoded image's colours (0xRRGGBB), row by row; a set bit of a 1-bit image is black.
inline std::vector<unsigned> DecodedColours(const std::string& path, int* width, int* height) {
    std::vector<unsigned> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    _Image* im = IMAGEnew(f, 0);
    fclose(f);
    if (!im) return out;
    *width = im->width;
    *height = im->height;
    long stride = IMAGEstride(im, im->depth);
    for (int y = 0; y < im->height; y++)
        for (int x = 0; x < im->width; x++) {
            const unsigned char* row = im->bits + y * stride;
            long bit = (long)x * im->depth;
            unsigned v = (row[bit / 8] >> (8 - im->depth - bit % 8)) & ((1u << im->depth) - 1);
            if (im->depth == 1) {
                out.push_back(v ? 0x000000 : 0xffffff);
            } else {
                // Indexes beyond the entries the table fills show entry 0 (the viewer's rule).
                if (v >= (unsigned)im->lutSize || (v >= (unsigned)im->lutUsed && !im->lut[v * 4 + 3])) v = 0;
                const unsigned char* e = im->lut + v * 4;
                out.push_back((unsigned)e[0] << 16 | (unsigned)e[1] << 8 | e[2]);
            }
        }
    IMAGEdestroy(im);
    return out;
}

// The largest difference of one channel between two colours.
inline int ChannelDistance(unsigned a, unsigned b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) {
        int x = (int)((a >> s) & 0xff) - (int)((b >> s) & 0xff);
        if (x < 0) x = -x;
        if (x > d) d = x;
    }
    return d;
}

// The file names of the formats the codecs read, one fixture each (the Group 4 one is written by the test).
inline std::vector<std::string> FormatFixtures() {
    return {"bw.pbm",       "grey.pgm",   "col.ppm", "bw-std.ras", "col-rle.ras", "bw-b-g4.tif", "pal-lzw.tif",
            "grey4-lzw.tif", "rgb-lzw.tif", "bw.cal",  "bw.epsi",    "col.gif",     "real-tk-logo.gif"};
}

// Writes a Group 4 file of the module's own format from a 1-bit fixture; empty on failure.
inline std::string WriteG4Fixture(const std::string& dir) {
    FILE* in = fopen(ImageFixture("bw.pbm").c_str(), "rb");
    if (!in) return "";
    _Image* im = IMAGEnew(in, 0);
    fclose(in);
    if (!im) return "";
    std::string path = dir + "/bw.g4";
    FILE* out = fopen(path.c_str(), "wb");
    int ok = out ? IMAGEwriteG4(im, out) : 0;
    if (out) fclose(out);
    IMAGEdestroy(im);
    return ok ? path : "";
}

#endif
