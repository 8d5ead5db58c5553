// The travel book's height profile drawn off screen as a book window's inline figure, and what its place
// names must show: every letter of each name keeps its shape in the font the name is drawn with, the name
// leaves ink across the width it is measured at, and the names of one picture share one size. Shared by
// the display tests of servers with different font paths.
#ifndef TAVORIN_TESTS_GRAPHICSGUI_PROFILELABELS_H
#define TAVORIN_TESTS_GRAPHICSGUI_PROFILELABELS_H

#include "../../gui/support/guitest.h"

#include <X11/Xutil.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/cgm.h"
#include "ppm.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"

// Ink of one character drawn alone in a font: set pixels and columns holding any.
struct LetterInkCount {
    int pixels, columns;
};

inline LetterInkCount LetterInk(Display* d, const Pfont* font, unsigned char c) {
    LetterInkCount ink{0, 0};
    const XFontStruct* fs = font->font;
    XCharStruct m = fs->max_bounds;
    const int w = m.rbearing - m.lbearing + 4, h = m.ascent + m.descent + 4;
    Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), (unsigned)w, (unsigned)h, 1);
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XSetForeground(d, gc, 0);
    XFillRectangle(d, pm, gc, 0, 0, (unsigned)w, (unsigned)h);
    XSetForeground(d, gc, 1);
    XSetFont(d, gc, fs->fid);
    char s = (char)(font->xtab ? font->xtab[c] : c);
    XDrawString(d, pm, gc, 2 - m.lbearing, 2 + m.ascent, &s, 1);
    XImage* xi = XGetImage(d, pm, 0, 0, (unsigned)w, (unsigned)h, 1, XYPixmap);
    for (int x = 0; xi && x < w; x++) {
        int column = 0;
        for (int y = 0; y < h; y++) column += XGetPixel(xi, x, y) != 0;
        ink.pixels += column;
        ink.columns += column > 0;
    }
    if (xi) XDestroyImage(xi);
    XFreeGC(d, gc);
    XFreePixmap(d, pm);
    return ink;
}

// 0xRRGGBB of every pixel of a drawable's area on a true-colour screen.
inline std::vector<unsigned> ProfilePixels(Pg& pg, Drawable d, int width, int height) {
    std::vector<unsigned> out;
    XImage* xi = XGetImage(pg.display, d, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!xi) return out;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) out.push_back((unsigned)(XGetPixel(xi, x, y) & 0xffffff));
    XDestroyImage(xi);
    return out;
}


// Renders the profile at the widths a book window gives it (its 12-unit names six or seven pixels high)
// and checks each name: each letter drawn alone in the name's font has three pixels and, but for "l", two
// columns; the name's ink spans its measured width; all names of the picture have one font height. Each
// picture is written as <prefix>-<width>.ppm.
inline void CheckProfileLabels(Pg& pg, Pcolors* colors, Pfonts* fonts, const std::string& prefix) {
    std::string dir = MakeScratchDir("profile");
    const std::string path = dir + "/profile.cgm";
    const std::string make = "python3 '" TAVORIN_SOURCE_DIR "/samples/figures/mkfigures' --cgm '" + path + "'";
    ASSERT_EQ(system((make + " > /dev/null").c_str()), 0);
    struct Label {
        const char* name;
        int km;
    } labels[] = {{"Cape Serel", 0}, {"Brannock", 12}, {"Tollen Cove", 24}, {"Marrow Head", 33}, {"Lowmere", 50}};
    for (int w : {300, 315, 330, 350}) {
        SCOPED_TRACE("width " + std::to_string(w));
        Cgm inl(&pg, colors, fonts);
        ASSERT_EQ(inl.loadFile(path.c_str(), w, 0), 0);
        const int h = inl.render(nullptr, 0, 0, w, 0);
        ASSERT_GT(h, 100);
        Pdraw target(&pg, w, h, pg.inqDepth(), nullptr);
        ASSERT_NE(target.inqDrawable(), 0u);
        inl.render(&target, 0, 0, w, h);
        std::vector<unsigned> shown = ProfilePixels(pg, target.inqDrawable(), w, h);
        ASSERT_EQ(shown.size(), (size_t)w * h);
        const std::string shot = std::string(TEST_BINARY_DIR) + "/" + prefix + "-" + std::to_string(w) + ".ppm";
        WriteFile(shot, ToPpm(shown, w, h));
        cl_zv* zv = inl.data->display;
        ASSERT_NE(zv, nullptr);
        const int points = (int)floor(zv_scale_height(zv, 12));
        ASSERT_LE(points, 7);
        int fontHeight = -1;
        for (const Label& l : labels) {
            SCOPED_TRACE(l.name);
            Pfont* font = CGMtextXFont(inl.data->file, 1, l.name, points);
            ASSERT_NE(font, nullptr);
            for (const char* c = l.name; *c; c++) {
                if (*c == ' ') continue;
                LetterInkCount ink = LetterInk(pg.display, font, (unsigned char)*c);
                EXPECT_GE(ink.pixels, 3) << "letter '" << *c << "'";
                EXPECT_GE(ink.columns, *c == 'l' ? 1 : 2) << "letter '" << *c << "'";
            }
            int a = 0, d = 0, width = 0, height = 0;
            font->extent(l.name, (int)strlen(l.name), &a, &d, &width, &height);
            if (fontHeight < 0) fontHeight = height;
            EXPECT_EQ(height, fontHeight) << "a name in another size than the first";
            // The name is centred on its mark, its baseline 20 units below the sea line.
            const int cx = (int)zv_scale(zv, 60 + l.km * 10, 0), base = (int)zv_scale(zv, 30, 1);
            int first = -1, last = -1;
            for (int x = std::max(cx - width / 2 - 1, 0); x < std::min(cx + width / 2 + 2, w); x++) {
                bool any = false;
                for (int y = std::max(base - a, 0); y <= std::min(base + d, h - 1) && !any; y++)
                    any = shown[(size_t)y * w + x] != 0xffffffu;
                if (!any) continue;
                if (first < 0) first = x;
                last = x;
            }
            ASSERT_GE(first, 0) << "no ink";
            EXPECT_GE(last - first + 1, width - 3);
        }
    }
}

#endif
