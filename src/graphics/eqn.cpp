// Equation display: walks the drawing items of a DVI (dvi.h) and draws them with X fonts on a drawing
// surface, converting points to pixels with the application object's pixels per point; printing draws the
// equation on an off-screen one-bit surface at size 30 and writes it as a bitmap into the PostScript job.
#include "graphics/eqn.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "base/err.h"
#include "graphics/dvi.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "print/print.h"

namespace {

// Rounded to the nearest integer, halves away from zero.
int _nearest(double a) { return (int)lround(a); }

// The size every printed equation is drawn at before the PostScript interpreter scales it.
const int kPrintSize = 30;

}  // namespace

Eqn::Eqn(Pg* application, Pfonts* fontCache, Pcolors*)
    : pg(application), fonts(fontCache), dvi(nullptr), h(0), v(0), flags(0) {}

Eqn::~Eqn() { unloadFile(); }

void Eqn::_EQNdviCallback(_Dvi*, void* client, double* hOut, double* vOut) {
    Eqn* eqn = (Eqn*)client;
    *hOut = eqn->h;
    *vOut = eqn->v;
}

int Eqn::unloadFile() {
    DVIdestroy(dvi);
    dvi = nullptr;
    return 0;
}

int Eqn::_loaded(int result) {
    if (result != 0) {
        unloadFile();
        return -2;
    }
    return 0;
}

int Eqn::loadRegion(_Bio* stream, long start, long length) {
    unloadFile();
    dvi = DVInew(this, _EQNdviCallback);
    if (!dvi) return -1;
    return _loaded(DVIload(dvi, stream, start, length));
}

int Eqn::loadFile(const char* path) {
    unloadFile();
    dvi = DVInew(this, _EQNdviCallback);
    if (!dvi) return -1;
    return _loaded(DVIloadFile(dvi, path));
}

int Eqn::_render(Pdraw* draw, int size, int x, int y, int availableWidth, int* wOut, int* hOut, int* depthOut) {
    h = v = 0;
    int given = hOut ? *hOut : 0;
    int target = y + given;
    if (!dvi || !pg) return -1;

    int fontSize = DVIgetFontSize(dvi);
    if (fontSize == 0) {
        ERRerrNum(pg->err, 4364);
        fontSize = 10;
    }
    DVIsetMag(dvi, (double)size / fontSize);

    double width = 0, height = 0, depth = 0;
    DVIgetGeometry(dvi, &width, &height, &depth);
    // A huge width is bounded as the reader bounds a huge height.
    if (width > EQN_MAX_POINTS || width < -EQN_MAX_POINTS) width = height = depth = 10.0;
    double ppp = pg->pixelsPerPoint;
    width *= ppp;
    height *= ppp;
    depth *= ppp;

    int shift = 0;
    if (given) shift = given - _nearest(height) + _nearest(depth);
    if (depthOut) *depthOut = shift;
    if (!draw) {
        if (wOut) *wOut = _nearest(width);
        if (hOut) *hOut = shift + _nearest(height);
        return 0;
    }
    y += shift;

    bool printing = (flags & EQN_PRINTING) != 0;
    if (!printing && _nearest(width) > availableWidth)
        draw->drawRect(x - 2, y - 2, x + _nearest(width), y + _nearest(height) + 1);
    draw->setLineWidth(0);
    draw->imageText = 0;

    bool armed = given != 0;
    Pfont* font = nullptr;
    _DviItem* item = nullptr;
    DVIstartSeq(dvi);
    while (DVInextSeq(dvi, &item) && item) {
        switch (item->type) {
        case DVI_SET_RULE:
        case DVI_PUT_RULE: {
            double rw = item->value[0] * ppp, rh = item->value[1] * ppp;
            if (_nearest(rh - 1) < 1)
                draw->drawLine(x + _nearest(h), y + _nearest(v) - 1, x + _nearest(h + rw), y + _nearest(v) - 1);
            else
                draw->fillRect(x + _nearest(h), (int)floor(y + v - rh), x + _nearest(h + rw), _nearest(y + v - 1));
            if (item->type == DVI_SET_RULE) h += rw;
            break;
        }
        case DVI_SET_CHAR:
        case DVI_PUT_CHAR: {
            char c = (char)item->value[0];
            if (armed) {
                int offset = y + _nearest(v) - target;
                if (offset != 0 && abs(offset) <= size / 10) {
                    y -= offset;
                    armed = false;
                }
            }
            draw->drawText(&c, 1, x + _nearest(h), y + _nearest(v));
            if (item->type == DVI_SET_CHAR && font) {
                int ascent = 0, descent = 0, cw = 0, ch = 0;
                font->extent(&c, 1, &ascent, &descent, &cw, &ch);
                h += cw;
            }
            break;
        }
        case DVI_MOVE:
            h += item->d[0] * ppp;
            v += trunc(item->d[1] * ppp);
            break;
        case DVI_SET_POS:
            h = item->d[0];
            v = item->d[1];
            break;
        case DVI_SELECT_FONT:
            font = fonts ? fonts->queryWithComponents(item->fontName, nullptr, 0, 0, item->value[1]) : nullptr;
            if (font) draw->setFont(font);
            break;
        default:
            break;
        }
    }

    if (hOut) *hOut = shift + _nearest(height);
    if (wOut) *wOut = _nearest(width);
    if (!printing) draw->imageText = 1;
    return 0;
}

int Eqn::render(Pdraw* draw, int size, int x, int y, int availableWidth, int* w, int* hp) {
    int given = hp ? *hp : 0;
    if (given) flags |= EQN_LINE_HEIGHT;
    int width = 0, height = given;
    int result = _render(draw, size, x, y, availableWidth, &width, &height, nullptr);
    if (result != 0) return result;
    if (w && (*w == 0 || *w > width)) *w = width;
    if (hp) *hp = height;
    return 0;
}

// A length at the asked size converted to the print size. The room given may be as wide as a page of the
// printer table (up to the largest int): the product is taken wide, and anything beyond the largest bitmap
// is kept just beyond it, which refuses the bitmap as before.
static int _atPrintSize(int length, int size) {
    long long v = (long long)length * kPrintSize / size;
    return (int)std::max<long long>(-(EQN_MAX_BITMAP + 1LL), std::min<long long>(v, EQN_MAX_BITMAP + 1LL));
}

int Eqn::print(_Print* job, int size, int x, int y, int* w, int* hp) {
    if (!pg) return -1;
    int givenW = w ? *w : 0, givenH = hp ? *hp : 0;
    unsigned short before = flags;
    flags |= EQN_PRINTING;
    if (!job && givenH) flags |= EQN_LINE_HEIGHT;

    int measuredW = 0, measuredH = 0;
    _render(nullptr, size, 0, 0, 0, &measuredW, &measuredH, nullptr);
    int printW = givenW != 0 && givenW < measuredW ? givenW : measuredW;
    int printH = givenH != 0 && givenH < measuredH ? givenH : measuredH;
    if (job && (flags & EQN_LINE_HEIGHT)) printH = measuredH;

    if (job && dvi && size > 0) {
        int bw = _atPrintSize(givenW, size), bh = _atPrintSize(givenH, size), shift = 0;
        _render(nullptr, kPrintSize, 0, 0, bw, &bw, &bh, &shift);
        int lift = shift < 0 ? -shift : 0;
        int surfaceH = bh + lift;
        if (bw > 0 && surfaceH > 0 && bw <= EQN_MAX_BITMAP && surfaceH <= EQN_MAX_BITMAP) {
            Pdraw surface(pg, bw, surfaceH, 1, nullptr);
            int drawW = bw, drawH = _atPrintSize(givenH, size);
            _render(&surface, kPrintSize, 0, lift, drawW, &drawW, &drawH, nullptr);
            unsigned char* bits = nullptr;
            int depth = 0;
            int rows = bh - shift;
            if (rows > 0 && surface.getImage(&bits, &depth, 0, shift > 0 ? shift : 0, bw, rows) && bits)
                PRINTwriteBits(job, x, y + printH, bw, rows, printW,
                               printH - (int)((long long)size * shift / kPrintSize), bits);
            free(bits);
        }
    }
    // Printing ends here: screen renderings made later mark overflow and fill text backgrounds again.
    flags = (unsigned short)((flags & ~EQN_PRINTING) | (before & EQN_PRINTING));
    if (w) *w = printW;
    if (hp) *hp = printH;
    return 0;
}
