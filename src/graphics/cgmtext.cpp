// CGM text: pieces of TEXT, RESTRICTED TEXT and APPEND TEXT are collected until one carries the final flag,
// then drawn together and aligned as one text: with the stroke fonts of the data directory (chosen through
// "cgm.map"), with the X fonts of the font cache (unrotated text only), or with the interpreter's own
// stroke characters.
#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <map>
#include <new>
#include <vector>

#include "base/os.h"
#include "base/path.h"
#include "graphics/cgm.h"
#include "graphics/olf.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/fontmap.h"

namespace {

const double kPi = 3.14159265358979323846;

// The CGM font name of a font index (the first name for an index without one); null without names.
const char* _fontName(_CgmFile* f, int index) {
    if (!f || f->fontTable.empty()) return nullptr;
    if (index < 1 || index > (int)f->fontTable.size()) index = 1;
    return f->fontTable[index - 1].c_str();
}

void _makeFontTable(_CgmFile* f) {
    if (!f || f->fontTableMade) return;
    f->fontTableMade = true;
    const char** names = cl_font_names(f->meta);
    if (!names) return;
    const char** from = names[0] ? names : names + 1;
    for (; *from; from++) {
        std::string s(*from);
        for (char& c : s) c = (char)tolower((unsigned char)c);
        f->fontTable.push_back(s);
    }
}

void _textBundle(_CgmData* r, const _CgmTextAttrs& a) {
    CgmSurface* s = r->surface;
    s->setForeground(a.color);
    s->setLineStyle(PDRAW_SOLID);
    s->setFillStyle(PDRAW_FILL_SOLID);
    s->setLineWidth(1);
    s->setPolygonMode(1);
}

// ---- X fonts

// Point sizes above the asked one tried for a font that shows every letter of a piece.
const int kInkSizeSteps = 3;

// Whether a character, drawn alone in the font, leaves the ink a letter needs. A face scaled to a few
// pixels keeps the metrics of its original while the raster loses thin strokes: a letter's box can be
// empty, hold columns without ink, or hold a single stem where the letter has more ("r" without its
// shoulder). A letter or digit needs ink in each column of its box (no letter has a gap across its whole
// height), no less than half its box's height in all, and two columns unless it is one of the one-stroke
// ones ("i", "j", "l", "I", "1"). Other characters need a box that is not empty.
bool _inkShowsLetter(Display* display, const XFontStruct* fs, const XCharStruct& m, unsigned char c) {
    const int width = m.rbearing - m.lbearing, height = m.ascent + m.descent;
    if (width <= 0 || height <= 0) return false;
    if (!display || !isalnum(c)) return true;
    Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), (unsigned)width, (unsigned)height, 1);
    if (!pixmap) return true;
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, pixmap, gc, 0, 0, (unsigned)width, (unsigned)height);
    XSetForeground(display, gc, 1);
    XSetFont(display, gc, fs->fid);
    char s = (char)c;
    XDrawString(display, pixmap, gc, -m.lbearing, m.ascent, &s, 1);
    XImage* image = XGetImage(display, pixmap, 0, 0, (unsigned)width, (unsigned)height, 1, XYPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    if (!image) return true;
    int pixels = 0, columns = 0;
    for (int x = 0; x < width; x++) {
        int column = 0;
        for (int y = 0; y < height; y++) column += XGetPixel(image, x, y) != 0;
        pixels += column;
        columns += column > 0;
    }
    XDestroyImage(image);
    if (columns < 2 && !strchr("ijlI1", c)) return false;
    return columns == width && 2 * pixels >= height;
}

// Whether every printable ASCII letter of the text keeps its ink in the font; each character is judged once
// per font and remembered in the file. Letters outside the font's single-byte range are drawn as its
// default character and are not judged here.
bool _showsEveryLetter(_CgmFile* f, const Pfont* font, const std::string& text) {
    const XFontStruct* fs = font ? font->font : nullptr;
    if (!fs || font->isTwoByte()) return true;
    for (unsigned char c : text) {
        if (font->xtab) c = font->xtab[c];
        if (c <= ' ' || c >= 127 || c < fs->min_char_or_byte2 || c > fs->max_char_or_byte2) continue;
        auto key = std::make_pair((unsigned long)fs->fid, c);
        auto known = f->letterShown.find(key);
        bool shown;
        if (known != f->letterShown.end()) {
            shown = known->second;
        } else {
            const XCharStruct& m = fs->per_char ? fs->per_char[c - fs->min_char_or_byte2] : fs->max_bounds;
            shown = _inkShowsLetter(f->fonts->display, fs, m, c);
            f->letterShown[key] = shown;
        }
        if (!shown) return false;
    }
    return true;
}

// Pixel sizes up to which a font drawn from an outline or from a bitmap of another size is replaced by a
// bitmap face of its own size where the server has one.
const int kSmallTextPixels = 12;

// A field of an X font name ("-foundry-family-weight-slant-setwidth-style-pixels-points-rx-ry-spacing-
// average-registry-encoding", fields counted from 1), empty when the name has fewer fields.
std::string _nameField(const char* name, int field) {
    const char* p = name;
    for (int k = 0; k < field && p; k++) {
        p = strchr(p, '-');
        if (p) p++;
    }
    if (!p) return std::string();
    const char* end = strchr(p, '-');
    return end ? std::string(p, (size_t)(end - p)) : std::string(p);
}

// For a small font that the server scaled, a bitmap face of the same family, weight, slant, character set
// and pixel size that a font file holds as it is (its listed average width is not 0: a scaled instance lists
// 0); null when the font is one itself, is not small, or no such face is there.
Pfont* _unscaledFace(_CgmFile* f, const char* name, Pfont* font) {
    Display* display = f->fonts->display;
    unsigned long value = 0;
    if (!XGetFontProperty(font->font, XA_FONT, &value)) return nullptr;
    char* loaded = XGetAtomName(display, (Atom)value);
    if (!loaded) return nullptr;
    std::string pixels = _nameField(loaded, 7), registry = _nameField(loaded, 13);
    std::string encoding = _nameField(loaded, 14);
    int size = atoi(pixels.c_str());
    Pfont* face = nullptr;
    if (size > 0 && size <= kSmallTextPixels && !registry.empty() && !encoding.empty()) {
        char* family = const_cast<char*>(name && *name ? name : "*");
        char weight = 'm', slant = 'r';
        if (strcmp(family, "*") != 0 && f->fonts->map && f->fonts->map->isLoaded())
            f->fonts->map->mapFont(&family, &weight, &slant);
        char pattern[PFONT_NAME_MAX];
        int n = snprintf(pattern, sizeof pattern, "-*-%s-%s-%c-*-*-%d-*-*-*-*-*-%s-%s", family,
                         PFONTweightWord(weight), slant, size, registry.c_str(), encoding.c_str());
        int count = 0;
        char** names = n > 0 && n < (int)sizeof pattern ? XListFonts(display, pattern, 256, &count) : nullptr;
        const char* chosen = nullptr;
        bool itself = false;
        for (int k = 0; k < count && !itself; k++) {
            if (_nameField(names[k], 12) == "0") continue;
            if (strcasecmp(names[k], loaded) == 0) itself = true;
            else if (!chosen) chosen = names[k];
        }
        if (chosen && !itself) face = f->fonts->_query(chosen, chosen);
        if (names) XFreeFontNames(names);
    }
    XFree(loaded);
    return face;
}

// The X font of a CGM font name at a size: the server's answer or, when that one is small and drawn from
// an outline or from a bitmap of another size, a bitmap face made for its pixel size, which keeps strokes
// the scaled one loses.
Pfont* _sizedFont(_CgmFile* f, const char* name, int points) {
    Pfont* font = f->fonts->queryWithComponents(name, nullptr, 'm', 'r', points);
    if (!font || !font->font || font->isTwoByte() || !f->fonts->display) return font;
    XFontStruct* fs = font->font;
    auto known = f->unscaledFace.find(fs->fid);
    if (known != f->unscaledFace.end()) return known->second ? known->second : font;
    Pfont* face = _unscaledFace(f, name, font);
    f->unscaledFace[fs->fid] = face;
    return face ? face : font;
}

void _drawWithXFonts(_CgmData* r) {
    CgmSurface* s = r->surface;
    std::vector<_CgmTextStorage>& pieces = r->pending;
    int width = 0, ascent = 0, descent = 0, height = 0;
    for (_CgmTextStorage& p : pieces) {
        int points = std::max(1, CGMpixel(floor(p.attrs.heightPixels)));
        p.font = CGMtextXFont(r->file, p.attrs.fontIndex, p.text, points);
        int a = 0, d = 0, w = 0, h = 0;
        if (p.font) s->extent(p.font, p.text.c_str(), (int)p.text.size(), &a, &d, &w, &h);
        width += w;
        ascent = std::max(ascent, a);
        descent = std::max(descent, d);
        height = std::max(height, h);
    }
    const _CgmTextAttrs& first = pieces[0].attrs;
    int ox = first.horizontal == 2 ? width / 2 : first.horizontal == 3 ? width : 0;
    int oy = 0;
    switch (first.vertical) {
    case 1: oy = -height; break;
    case 2: oy = -ascent; break;
    case 3: oy = -ascent / 2; break;
    case 5: oy = descent; break;
    default: break;
    }
    int x = pieces[0].x - ox, y = pieces[0].y - oy;
    for (_CgmTextStorage& p : pieces) {
        if (!p.font) continue;
        s->setFont(p.font);
        _textBundle(r, p.attrs);
        for (size_t i = 0; i < p.text.size(); i++) {
            const char* c = p.text.c_str() + i;
            s->drawText(c, 1, x, y);
            int a = 0, d = 0, w = 0, h = 0;
            s->extent(p.font, c, 1, &a, &d, &w, &h);
            if (p.attrs.path == 3) y = CGMpixel((double)y + h + height * p.attrs.spacing);
            else x = CGMpixel((double)x + w + ascent * p.attrs.spacing);
        }
    }
}

// ---- The interpreter's characters

void _drawWithInterpreter(_CgmData* r) {
    CgmSurface* s = r->surface;
    std::vector<_CgmTextStorage>& pieces = r->pending;
    int left = 0, top = 0, right = 0, baseline = 0;
    GetFontAttributes2(&left, &top, &right, &baseline);
    double span = fabs((double)(top - baseline));
    double endX = 0, endY = 0;
    for (size_t k = 0; k < pieces.size(); k++) {
        _CgmTextStorage& p = pieces[k];
        const _CgmTextAttrs& a = p.attrs;
        double t = 0, rotation = 0, slant = 0;
        CGMtextAngles(a, &t, &rotation, &slant);
        double spacing = a.spacing - 0.15;
        double scale = span > 0 ? a.heightPixels / span : 0;
        _textBundle(r, a);
        double dx = 0, dy = 0;
        if (k == 0) {
            double tw = 0, th = 0;
            get_text_rect(r->pendingLength, a.path, a.heightPixels, a.expansion, spacing, &tw, &th);
            get_align_point(a.horizontal, a.vertical, a.path, tw, th, &dx, &dy);
        }
        double turnedX, turnedY;
        if (a.path == 2 || a.path == 3) {
            turnedX = dx * sin(t) + dy * cos(t);
            turnedY = -dx * cos(t) - dy * sin(t);
        } else {
            turnedX = dx * cos(t) + dy * sin(t);
            turnedY = -dx * sin(t) - dy * cos(t);
        }
        double penX = k == 0 ? p.x : endX, penY = k == 0 ? p.y : endY;
        if (k > 0) {
            // Later pieces continue where the previous one ended, without alignment.
            turnedX = turnedY = 0;
        }
        int n = (int)p.text.size();
        double step = (1 + spacing) * a.heightPixels * a.expansion;
        bool backwards = a.path == 1 || a.path == 3;
        std::vector<XPoint> line;
        for (int i = 0; i < n; i++) {
            unsigned char c = (unsigned char)p.text[backwards ? n - 1 - i : i];
            int16_t ca = 0, cb = 0;
            int count = ReadStroke(c, &ca, &cb, 1);
            double D = cb - ca;
            double placeX = penX - turnedX, placeY = penY - turnedY;
            line.clear();
            for (int j = 0; j < count; j++) {
                int16_t px = char_stroke[2 * j], py = char_stroke[2 * j + 1];
                if (px == -64) {
                    if (!line.empty()) s->drawPolyline(line.data(), (int)line.size());
                    line.clear();
                    continue;
                }
                double X = (px + D / 2) * a.expansion * scale, Y = -(py - D / 2) * scale;
                if (slant != 0) X += tan(slant) * Y;
                if (rotation != 0) {
                    double x2 = X * cos(rotation) - Y * sin(rotation), y2 = X * sin(rotation) + Y * cos(rotation);
                    X = x2;
                    Y = y2;
                }
                line.push_back(XPoint{(short)CGMpixel(cl_round(placeX + X)), (short)CGMpixel(cl_round(placeY - Y))});
            }
            if (!line.empty()) s->drawPolyline(line.data(), (int)line.size());
            penX += cos(t) * step;
            penY -= sin(t) * step;
        }
        endX = CGMpixel(penX - turnedX);
        endY = CGMpixel(penY - turnedY);
    }
}

// ---- Stroke fonts

bool _selectFont(_CgmData* r, const _CgmTextStorage& p) {
    _CgmStrokeState* st = r->stroke;
    std::vector<int>& failed = st->failedFonts;
    if (std::find(failed.begin(), failed.end(), p.attrs.fontIndex) != failed.end()) return false;
    if (p.attrs.fontIndex != st->currentFont || st->currentFont < 0) {
        const char* name = _fontName(r->file, p.attrs.fontIndex);
        char* family = (char*)name;
        char weight = 0, slant = 0;
        int notOpened;
        if (name && st->map && st->map->mapFont(&family, &weight, &slant) && family) {
            notOpened = OLFopenFont(st->olf, family, weight == 'b' ? 'b' : 0, slant == 'i' || slant == 'o' ? 'i' : 0);
        } else {
            notOpened = OLFsetFont(st->olf, name ? name : "");
        }
        if (notOpened) {
            st->currentFont = -1;
            if (st->failedFonts.size() < 64) st->failedFonts.push_back(p.attrs.fontIndex);
            return false;
        }
        st->currentFont = p.attrs.fontIndex;
    }
    OLFsetFontSize(st->olf, p.attrs.heightMeta);
    return true;
}

bool _drawWithStrokeFonts(_CgmData* r) {
    if (!CGMprepareStrokeState(r)) return false;
    _CgmStrokeState* st = r->stroke;
    std::vector<_CgmTextStorage>& pieces = r->pending;
    const _CgmTextAttrs& first = pieces[0].attrs;
    double b = get_angle(first.baseX, first.baseY), u = get_angle(first.upX, first.upY);
    st->cosB = cos(b);
    st->sinB = sin(b);
    st->cosU = cos(u);
    st->sinU = sin(u);
    r->owner->normalizeCoords(pieces[0].x, pieces[0].y, &st->originX, &st->originY);
    st->height = st->width = st->firstHeight = 0;
    st->fit = 1.0;
    bool vertical = first.path == 2 || first.path == 3;

    // Extents.
    bool lastSelected = true;
    for (_CgmTextStorage& p : pieces) {
        lastSelected = _selectFont(r, p);
        double w = 0, h = 0, length = 0;
        int n = (int)p.text.size();
        for (int i = 0; lastSelected && i < n; i++) {
            double ax = 0, ay = 0;
            OLFgetAttributes(st->olf, (unsigned char)p.text[i], &ax, &ay);
            if (st->firstHeight == 0 && ay != 0) st->firstHeight = ay;
            if (vertical) {
                h += ay;
                w = std::max(w, ax);
            } else {
                w += ax;
                h = std::max(h, ay);
            }
        }
        length = vertical ? h : w;
        p.spacingStep = n > 0 ? length / n * p.attrs.spacing : 0;
        if (vertical) h += p.spacingStep * n;
        else w += p.spacingStep * n;
        w *= p.attrs.expansion;
        if (vertical) {
            st->height += h;
            st->width = std::max(st->width, w);
        } else {
            st->width += w;
            st->height = std::max(st->height, h);
        }
    }
    if (!lastSelected) return false;

    st->fit = CGMfitScale(st->boxWidth, st->boxHeight, st->width, st->height);
    st->height *= st->fit;
    st->width *= st->fit;

    switch (first.horizontal) {
    case 1: st->alignX = 0; break;
    case 2: st->alignX = st->width / 2; break;
    case 3: st->alignX = st->width; break;
    case 0: st->alignX = first.path == 1 ? st->width : 0; break;
    default: st->alignX = 0; break;
    }
    switch (first.vertical) {
    case 1: case 2: st->alignY = st->height; break;
    case 3: st->alignY = st->height / 2; break;
    case 0: st->alignY = vertical ? st->height : 0; break;
    default: st->alignY = 0; break;
    }
    if (vertical) st->alignY += st->firstHeight;

    CgmSurface* s = r->surface;
    bool reversed = first.path == 1 || first.path == 2;
    double penX = 0, penY = 0;
    int count = (int)pieces.size();
    for (int k = 0; k < count; k++) {
        _CgmTextStorage& p = pieces[reversed ? count - 1 - k : k];
        if (!_selectFont(r, p)) return false;
        _textBundle(r, p.attrs);
        int n = (int)p.text.size();
        for (int i = 0; i < n; i++) {
            int c = (unsigned char)p.text[reversed ? n - 1 - i : i];
            double ax = 0, ay = 0;
            int points = 0;
            double* list = OLFgetStrokes(st->olf, c, &ax, &ay, &points);
            std::vector<XPoint> out;
            size_t contourStart = 0;
            for (int j = 0; list && j < points; j++) {
                double x = list[2 * j], y = list[2 * j + 1];
                if (x == -64) {
                    if (out.size() == contourStart) continue;
                    // Close the contour; later contours hang on the first point of the first.
                    out.push_back(out[contourStart]);
                    if (contourStart > 0) out.push_back(out[0]);
                    if (p.attrs.heightPixels < 20)
                        s->drawPolygon(out.data() + contourStart, (int)(out.size() - contourStart));
                    contourStart = out.size();
                    continue;
                }
                x *= st->fit;
                y = -y * st->fit;
                if (vertical) x += (st->width / p.attrs.expansion - ax) / 2;
                x *= p.attrs.expansion;
                x = x - st->alignX + penX;
                y = y - st->alignY - penY;
                if (vertical) y += st->height;
                double X = st->cosB * x + st->cosU * y + st->originX;
                double Y = st->sinB * x + st->sinU * y + st->originY;
                double px = zv_scale(r->display, X, 0) - r->offsetX, py = zv_scale(r->display, Y, 1) - r->offsetY;
                out.push_back(XPoint{(short)std::max(-32768.0, std::min(32767.0, px)),
                                     (short)std::max(-32768.0, std::min(32767.0, py))});
            }
            if (p.attrs.heightPixels > 8 && !out.empty()) s->fillPolygon(out.data(), (int)out.size());
            free(list);
            if (vertical) penY += ay + p.spacingStep * st->fit;
            else penX += ax * p.attrs.expansion * st->fit + p.spacingStep * st->fit;
        }
    }
    return true;
}

void _store(_CgmData* r, const cl_point* position, const char* text, bool append) {
    _CgmTextStorage piece;
    piece.attrs = r->text;
    piece.x = piece.y = 0;
    if (position && r->display) {
        double x = zv_scale(r->display, position->x, 0), y = zv_scale(r->display, position->y, 1);
        piece.x = (short)std::max(-32768.0, std::min(32767.0, x));
        piece.y = (short)std::max(-32768.0, std::min(32767.0, y));
    }
    piece.text = text ? text : "";
    piece.font = nullptr;
    piece.spacingStep = 0;
    if (append) r->pendingLength += (int)piece.text.size();
    else r->pendingLength = (int)piece.text.size();
    r->pending.push_back(piece);
}

}  // namespace

void CGMtextAngles(const _CgmTextAttrs& a, double* angle, double* rotation, double* slant) {
    double b = get_angle(a.baseX, a.baseY), u = get_angle(a.upX, a.upY);
    if (a.path == 2 || a.path == 3) {
        *angle = u;
        *rotation = u - kPi / 2;
    } else {
        *angle = *rotation = b;
    }
    double s = fabs(b - u);
    if (s > kPi) s = 2 * kPi - s;
    *slant = s - kPi / 2;
}

double CGMfitScale(double boxWidth, double boxHeight, double textWidth, double textHeight) {
    double fx = boxWidth != 0 && textWidth != 0 ? boxWidth / textWidth : 1e300;
    double fy = boxHeight != 0 && textHeight != 0 ? boxHeight / textHeight : 1e300;
    double fit = std::min(fx, fy);
    return fit < 1 ? fit : 1.0;
}

bool CGMprepareStrokeState(_CgmData* r) {
    if (r->stroke) return true;
    _CgmStrokeState* st = new (std::nothrow) _CgmStrokeState();
    if (!st) return false;
    st->olf = OLFnew();
    st->map = new (std::nothrow) FontMap();
    if (!st->olf || !st->map) {
        OLFdestroy(st->olf);
        delete st->map;
        delete st;
        return false;
    }
    char path[PATH_BUFSIZE];
    PATHsprintf(path, PATH_CGM_MAP, OSgetDataDir());
    st->map->loadMapFile(path);
    st->currentFont = -1;
    st->fit = 1.0;
    r->stroke = st;
    return true;
}

void CGMfreeStrokeState(_CgmData* r) {
    if (!r || !r->stroke) return;
    OLFdestroy(r->stroke->olf);
    delete r->stroke->map;
    delete r->stroke;
    r->stroke = nullptr;
}

// The font at the asked size or, when that one drops a letter, at the first of the next few sizes that
// shows them all; at the asked size when none does. Every letter and digit is judged, with the other
// characters of the text: texts of one font and size (the labels of one CHARHEIGHT) get one face whatever
// letters each holds, rather than one size for a name and another for its neighbour.
Pfont* CGMtextXFont(_CgmFile* f, int fontIndex, const std::string& text, int points) {
    if (!f || !f->fonts) return nullptr;
    static const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string judged = kLetters + text;
    const char* name = _fontName(f, fontIndex);
    Pfont* asked = _sizedFont(f, name, points);
    if (!asked || _showsEveryLetter(f, asked, judged)) return asked;
    for (int k = 1; k <= kInkSizeSteps; k++) {
        Pfont* larger = _sizedFont(f, name, points + k);
        if (larger && _showsEveryLetter(f, larger, judged)) return larger;
    }
    return asked;
}

void CGMclearPendingText(_CgmData* r) {
    if (!r) return;
    r->pending.clear();
    r->pendingLength = 0;
}

void CGMtext(_CgmData* r, cl_point* position, int final, const char* text, bool restricted, double width,
             double height) {
    if (r->stroke) {
        r->stroke->boxWidth = restricted ? width : 0;
        r->stroke->boxHeight = restricted ? height : 0;
    }
    _store(r, position, text, false);
    if (final == 1) CGMdrawPendingText(r);
}

void CGMappendText(_CgmData* r, int final, const char* text) {
    _store(r, nullptr, text, true);
    if (final == 1) CGMdrawPendingText(r);
}

void CGMdrawPendingText(_CgmData* r) {
    if (!r->surface || !r->file || r->pending.empty()) {
        CGMclearPendingText(r);
        return;
    }
    _makeFontTable(r->file);
    if (r->file->fontMode == 0 && _drawWithStrokeFonts(r)) {
        CGMclearPendingText(r);
        return;
    }
    CgmSurface* s = r->surface;
    s->setImageText(0);
    bool xFonts = r->file->fontMode != 2 && r->file->fonts && !r->file->fontTable.empty();
    if (xFonts) {
        double angle = 0, rotation = 0, slant = 0;
        CGMtextAngles(r->pending[0].attrs, &angle, &rotation, &slant);
        if (angle != 0 || rotation != 0) xFonts = false;
    }
    if (xFonts) {
        _drawWithXFonts(r);
        s->setImageText(1);
    } else {
        _drawWithInterpreter(r);
    }
    CGMclearPendingText(r);
}
