// Stroke-font renderer. See olf.h.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "graphics/olf.h"

namespace {

// x value of the pair that ends a contour in every point list; its y carries the contour kind.
const double kContourEnd = -64.0;
const int kBlock = 256;  // points the list grows by

// The renderer's process-wide state.
struct _OlfStuff {
    // Slice of the font's stroke words holding the current glyph's program, set by olf_renderChar
    // before _interpret runs.
    const uint16_t* program;
    int programLength;
    const void* hintTable;  // stem hints; no operation installs any
    int tolerance;          // tenths of font units
    int rotated, angle;
    // Factor applied to each truncated device coordinate in _addPoint; _resetState sets it to 1.
    int multiplier;
    // Written as the y of the next contour-end pair: 1 after 'm', 0 after 'l'.
    int contourKind;
    double cosA, sinA;
    int blueLower[3], blueUpper[3];
    int belowLower, belowValue;
    float blueScale;
    double units;
    // Growing list of (x, y) pairs; count and capacity count pairs, so the buffer holds 2 *
    // capacity doubles.
    double* points;
    int count, capacity;
    // Glyph index drawn last, used as the first half of the kerning key; -1 means none.
    int previousGlyph;
    // Current request.
    int x0, y0, size;
    bool blueOn;
};

// Created on first use by _state and shared by every handle; OLFcleanupGlobals frees it and a
// later call recreates it.
_OlfStuff* g_olf = nullptr;

// Restores defaults and discards any unreturned point list, so it may run on a state already in
// use.
void _resetState(_OlfStuff* st) {
    st->program = nullptr;
    st->programLength = 0;
    st->hintTable = nullptr;
    st->tolerance = 512;
    st->rotated = 0;
    st->angle = 0;
    st->multiplier = 1;
    st->contourKind = 1;
    free(st->points);
    st->points = nullptr;
    st->count = st->capacity = 0;
    st->previousGlyph = -1;
}

_OlfStuff* _state() {
    if (!g_olf) {
        // calloc zeroes the fields _resetState leaves alone, and points must be null before
        // _resetState frees it.
        g_olf = static_cast<_OlfStuff*>(calloc(1, sizeof(_OlfStuff)));
        if (g_olf) _resetState(g_olf);
    }
    return g_olf;
}

void _addPair(_OlfStuff* st, double x, double y) {
    // Grows by kBlock pairs at a time: the 257th pair raises capacity from 256 to 512.
    if (st->count >= st->capacity) {
        int capacity = st->capacity + kBlock;
        double* p = static_cast<double*>(realloc(st->points, sizeof(double) * 2 * capacity));
        if (!p) return;  // the point is dropped
        st->points = p;
        st->capacity = capacity;
    }
    st->points[2 * st->count] = x;
    st->points[2 * st->count + 1] = y;
    st->count++;
}

// Scaled font-unit point, before the origin is added.
void _scale(_OlfStuff* st, double x, double y, double* ox, double* oy) {
    double s = st->size, u = st->units;
    // Without rotation the two quotients differ by exactly x * s / u: x = 500 at size 100 with
    // 1000 units gives 150.5 - 100.5 = 50. y is negated because device y grows downward.
    if (!st->rotated) {
        *ox = ((x + 1000) * s + u / 2) / u - (1000 * s + u / 2) / u;
        *oy = -(((y + 1000) * s + u / 2) / u - (1000 * s + u / 2) / u);
    } else {
        *ox = (x * s * st->cosA - y * s * st->sinA) / u;
        *oy = -(y * s * st->cosA + x * s * st->sinA) / u;
    }
}

void _addPoint(_OlfStuff* st, double x, double y) {
    double sx, sy;
    _scale(st, x, y, &sx, &sy);
    double dx = static_cast<double>(static_cast<long>(st->x0 + sx) * st->multiplier);
    double dy = static_cast<double>(static_cast<long>(st->y0 + sy) * st->multiplier);
    // A real point landing on -64 would read as the end marker, so it is nudged to -63.
    if (dx == kContourEnd) dx = -63;
    _addPair(st, dx, dy);
}

void _endContour(_OlfStuff* st, int* pointsInContour) {
    // A marker is written only after at least one point, so two calls in a row add just one
    // marker.
    if (*pointsInContour > 0) _addPair(st, kContourEnd, st->contourKind);
    *pointsInContour = 0;
}

int _blueFix(_OlfStuff* st, int y) {
    if (!st->blueOn) return y;
    // Non-negative heights snap to the lower edge of the first of the three bands containing them;
    // negative heights at or above belowLower all become belowValue.
    if (y >= 0) {
        for (int i = 0; i < 3; i++)
            if (y >= st->blueLower[i] && y <= st->blueUpper[i]) return st->blueLower[i];
        return y;
    }
    if (y >= st->belowLower) return st->belowValue;
    return y;
}

// Extremum-fitting bounds in eighths of a pixel, by shape.
const int kShapeLo[9] = {3, 5, 5, 3, 3, 5, 3, 5, 0};
const int kShapeHi[9] = {5, 3, 3, 5, 5, 3, 5, 3, 0};

// Classifies the middle point (c, d) between (a, b) and (e, f): 0 to 3 when y rises or falls
// steadily while x peaks or dips at c, 4 to 7 when x is monotonic and y peaks or dips, 8
// otherwise.
int _shape(long a, long b, long c, long d, long e, long f) {
    bool cRight = c > a && c > e, cLeft = c < a && c < e;
    bool dAbove = d > b && d > f, dBelow = d < b && d < f;
    if (b < d && d < f && cRight) return 0;
    if (b > d && d > f && cLeft) return 1;
    if (b > d && d > f && cRight) return 2;
    if (b < d && d < f && cLeft) return 3;
    if (a > c && c > e && dAbove) return 4;
    if (a < c && c < e && dBelow) return 5;
    if (a < c && c < e && dAbove) return 6;
    if (a > c && c > e && dBelow) return 7;
    return 8;
}

// Flattens a cubic in tenths of font units by halving.
void _flatten(_OlfStuff* st, const long p[8], int level, int* pointsInContour) {
    // Depth is capped at 6 halvings, so one curve yields at most 64 points.
    bool flat = level >= 6;
    if (!flat) {
        flat = true;
        // Flat means each control-polygon leg and the chord are shorter than tolerance in summed x
        // and y distance; the default 512 is 51.2 font units.
        for (int i = 0; i < 3 && flat; i++)
            flat = labs(p[2 * i + 2] - p[2 * i]) + labs(p[2 * i + 3] - p[2 * i + 1]) < st->tolerance;
        flat = flat && labs(p[6] - p[0]) + labs(p[7] - p[1]) < st->tolerance;
    }
    if (flat) {
        // Only each piece's end point is emitted, turned from tenths back to font units by adding
        // 5 and dividing by 10, e.g. 1235 becomes 124.
        _addPoint(st, static_cast<double>((p[6] + 5) / 10), static_cast<double>((p[7] + 5) / 10));
        (*pointsInContour)++;
        return;
    }
    long l[8], r[8];
    // Midpoint split with integer halving; (xm, ym) is the curve point shared by both halves, and
    // the left half goes first so points stay in curve order.
    long x01 = (p[0] + p[2]) / 2, y01 = (p[1] + p[3]) / 2;
    long x12 = (p[2] + p[4]) / 2, y12 = (p[3] + p[5]) / 2;
    long x23 = (p[4] + p[6]) / 2, y23 = (p[5] + p[7]) / 2;
    long xa = (x01 + x12) / 2, ya = (y01 + y12) / 2;
    long xb = (x12 + x23) / 2, yb = (y12 + y23) / 2;
    long xm = (xa + xb) / 2, ym = (ya + yb) / 2;
    long left[8] = {p[0], p[1], x01, y01, xa, ya, xm, ym};
    long right[8] = {xm, ym, xb, yb, x23, y23, p[6], p[7]};
    memcpy(l, left, sizeof l);
    memcpy(r, right, sizeof r);
    _flatten(st, l, level + 1, pointsInContour);
    _flatten(st, r, level + 1, pointsInContour);
}

void _interpret(_OlfStuff* st) {
    const uint16_t* w = st->program;
    int n = st->programLength;
    st->contourKind = 1;
    int inContour = 0;
    long cx = 0, cy = 0;
    bool movedX = false, movedY = false;
    const int u = static_cast<int>(st->units), s = st->size;
    int i = 0;
    while (i < n) {
        // Only the low byte selects the command; any other word is skipped singly.
        int op = w[i] & 0xff;
        if (op == 'm' || op == 'l' || op == 'd') {
            // Both coordinates must lie inside the program, else interpretation stops.
            if (i + 2 >= n) break;
            // 'm' and 'l' close the current contour and start a new one; 'd' extends the current
            // one.
            if (op != 'd') {
                _endContour(st, &inContour);
                st->contourKind = op == 'm' ? 1 : 0;
            }
            cx = static_cast<int16_t>(w[i + 1]);
            cy = _blueFix(st, static_cast<int16_t>(w[i + 2]));
            _addPoint(st, static_cast<double>(cx), static_cast<double>(cy));
            inContour++;
            // A move or line resets the fitting flags, so the next curve keeps its own first
            // control point.
            movedX = movedY = false;
            i += 3;
            continue;
        }
        if (op != 'b') {
            i++;
            continue;
        }
        if (i + 6 >= n) break;
        long x1 = static_cast<int16_t>(w[i + 1]), y1 = static_cast<int16_t>(w[i + 2]);
        long x2 = static_cast<int16_t>(w[i + 3]), y2 = static_cast<int16_t>(w[i + 4]);
        long x3 = static_cast<int16_t>(w[i + 5]), y3 = static_cast<int16_t>(w[i + 6]);
        // A horizontal tangent at either end (cy == y1 or y2 == y3) survives the snapping because
        // the paired value is snapped too.
        if (st->blueOn) {
            long fy3 = _blueFix(st, static_cast<int>(y3));
            if (cy == y1) cy = _blueFix(st, static_cast<int>(cy));
            y1 = _blueFix(st, static_cast<int>(y1));
            if (y2 == y3) y2 = fy3;
            y3 = fy3;
        }
        // When the previous curve's end was shifted to fit a pixel, the first control point
        // follows it so the tangent there stays vertical or horizontal.
        if (movedX) x1 = cx;
        if (movedY) y1 = cy;
        movedX = movedY = false;
        bool following = i + 7 < n;
        // Font units per device pixel near y0, by integer division: 1000 units at size 100 with y0
        // = 10 give 100 - 90 = 10.
        int p = s > 0 ? (st->y0 * u + s / 2) / s - ((st->y0 - 1) * u + s / 2) / s : 0;
        if (p != 0 && following && !st->rotated && s > 0) {
            long e = 0, f = 0;
            // When the next command is a curve, words i + 12 and i + 13 are its end point, which
            // serves as the third point for _shape.
            bool haveNext = i + 13 < n;
            if (haveNext) {
                e = static_cast<int16_t>(w[i + 12]);
                f = static_cast<int16_t>(w[i + 13]);
            }
            int shape = haveNext ? _shape(cx, cy, x3, y3, e, f) : 8;
            // With p = 10 and shape 0, lo = 30 / 8 = 3 and hi = 50 / 8 = 6 font units.
            int lo = kShapeLo[shape] * p / 8, hi = kShapeHi[shape] * p / 8;
            double sx, sy;
            // A vertical end tangent marks an x extremum: O is the font-unit x of the pixel column
            // holding x3, and x3 is pulled so its offset r lies in lo..hi; x0 = 0, x3 = 157 at the
            // scale above gives N = 15, O = 150, r = 7 > 6, so x3 and x2 become 156.
            if (x3 == x2) {
                _scale(st, static_cast<double>(x3), static_cast<double>(y3), &sx, &sy);
                long N = static_cast<long>(st->x0 + sx);
                long O = ((N - st->x0) * u + s / 2) / s;
                long r = x3 - O, old = x3;
                if (r < lo) x3 = O + lo;
                else if (r > hi) x3 = O + hi;
                x2 = x3;
                movedX = x3 != old;
            }
            // The same for a y extremum, with signs mirrored because device y is negated.
            if (y2 == y3) {
                _scale(st, static_cast<double>(x3), static_cast<double>(y3), &sx, &sy);
                long N = static_cast<long>(st->y0 + sy);
                long O = ((N - st->y0) * u + s / 2) / s;
                long r = y3 + O, old = y3;
                if (r < lo) y3 = -(O + lo);
                else if (r > hi) y3 = -(O + hi);
                y2 = y3;
                movedY = y3 != old;
            }
        }
        // Tenths of font units keep precision through the integer halving in _flatten.
        long pts[8] = {cx * 10, cy * 10, x1 * 10, y1 * 10, x2 * 10, y2 * 10, x3 * 10, y3 * 10};
        _flatten(st, pts, 0, &inContour);
        // After the last curve of a run its end point is appended once more as a plain point.
        bool nextIsCurve = i + 7 < n && (w[i + 7] & 0xff) == 'b';
        if (!nextIsCurve) {
            _addPoint(st, static_cast<double>(x3), static_cast<double>(y3));
            inContour++;
        }
        cx = x3;
        cy = y3;
        i += 7;
    }
    _endContour(st, &inContour);
}

// Index of the glyph for code c by halving over the glyph entries (the end marker excluded); 0 when the
// table lacks it.
int _findGlyph(const OFont* f, int c) {
    // header[1] counts the end-marker entry too; 5 entries search indices 0 to 3.
    int entries = f->header[1];
    int n = entries > 1 ? entries - 1 : entries;
    int lo = 0, hi = n, last = -1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (mid == last) break;
        last = mid;
        int code = f->glyphs[mid].code;
        if (code == c) return mid;
        if (code < c) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

int _findPair(const OFont* f, unsigned key) {
    // Searches all H2 pairs by key, which relies on ascending order.
    int lo = 0, hi = f->header[2], last = -1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (mid == last) break;
        last = mid;
        unsigned k = f->pairs[mid].key;
        if (k == key) return mid;
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}

// Words and the family, weight and slant they select.
const char* const kBoldWords[] = {"bold", "demi", "triplex", "complex", ""};
const char* const kItalicWords[] = {"ital", "slant", "complex", ""};
const char* const kMonoWords[] = {"cour", "mono", ""};
const char* const kSymbolWords[] = {"symb", "zapf", ""};
const char* const kSerifWords[] = {"time", "roman", ""};

bool _contains(const char* name, const char* const* words) {
    // Lists end at the empty string; matching is by substring, so "complex" sets both bold and
    // italic.
    for (int i = 0; words[i][0]; i++)
        if (strstr(name, words[i])) return true;
    return false;
}

}  // namespace

void olf_init(void) {
    if (_OlfStuff* st = _state()) st->previousGlyph = -1;
}

int olf_renderChar(OFont* font, int c, int x0, int y0, int size, int angle, int kern, int draw, double** points,
                   double* advanceX, double* advanceY) {
    if (points) *points = nullptr;
    if (advanceX) *advanceX = 0;
    if (advanceY) *advanceY = 0;
    _OlfStuff* st = _state();
    // A font with no glyph entries renders nothing and the outputs stay zeroed.
    if (!st || !font || !font->header || !font->glyphs || font->header[1] == 0) return 0;
    // Zero units per size would divide by zero in _scale, so 1 is used.
    st->units = font->header[10] ? font->header[10] : 1;
    st->x0 = x0;
    st->y0 = y0;
    st->size = size;
    st->blueOn = size < st->blueScale * 1052.0f;
    // Folds any angle into 0..359, e.g. -90 becomes 270.
    int a = angle % 360;
    if (a < 0) a += 360;
    st->angle = a;
    st->rotated = a != 0;
    if (a) {
        st->cosA = cos(a * 3.141592 / 180);
        st->sinA = sin(a * 3.141592 / 180);
    }
    // Only the low byte of c is looked up; unknown codes fall back to glyph 0.
    int g = _findGlyph(font, c & 0xff);
    double kernX = 0;
    // The previous glyph may come from another font with fewer glyphs: it names a pair only within the
    // table of this one.
    if (kern && st->previousGlyph >= 0 && st->previousGlyph < font->header[1] && font->header[2] > 0 &&
        font->pairs) {
        unsigned key = static_cast<unsigned>(font->glyphs[st->previousGlyph].code) * 256 + (c & 0xff);
        int k = _findPair(font, key);
        if (k >= 0) {
            double ky;
            // The scaled adjustment shifts this glyph's origin, truncated, and is also added to
            // the reported advance.
            _scale(st, font->pairs[k].adjust, 0, &kernX, &ky);
            st->x0 += static_cast<int>(kernX);
        }
    }
    uint32_t from = font->glyphs[g].offset;
    // The next entry's offset ends this program and the last glyph runs to H0; the clamps keep the
    // slice inside the stroke words.
    uint32_t to = g + 1 < font->header[1] ? font->glyphs[g + 1].offset : font->header[0];
    if (to > font->header[0]) to = font->header[0];
    if (from > to) from = to;
    st->program = font->strokes + from;
    st->programLength = static_cast<int>(to - from);
    // Measuring skips the program but still records the glyph for kerning.
    if (draw) _interpret(st);
    st->previousGlyph = g;
    double ax, ay;
    // The advance is scaled like a point, so y is negated and any rotation applies.
    _scale(st, font->glyphs[g].advance, font->glyphs[g].second, &ax, &ay);
    if (advanceX) *advanceX = ax + kernX;
    if (advanceY) *advanceY = ay;
    st->angle = 0;
    st->rotated = 0;
    int count = st->count;
    // Ownership of the list passes to the caller, or it is freed here; either way the next call
    // starts with an empty list.
    if (points) *points = st->points;
    else free(st->points);
    st->points = nullptr;
    st->count = st->capacity = 0;
    // Counts pairs, contour markers included.
    return count;
}

_Olf* OLFnew(void) {
    _OlfStuff* st = _state();
    if (!st) return nullptr;
    // The state is shared, so this drops the previous glyph and any pending points for every
    // handle.
    _resetState(st);
    return static_cast<_Olf*>(calloc(1, sizeof(_Olf)));
}

void OLFdestroy(_Olf* handle) {
    if (!handle) return;
    // The shared state outlives handles until OLFcleanupGlobals.
    OFontClose(handle->font);
    free(handle);
}

void OLFcleanupGlobals(void) {
    if (!g_olf) return;
    free(g_olf->points);
    free(g_olf);
    g_olf = nullptr;
}

int OLFopenFont(_Olf* handle, const char* family, char weight, char slant) {
    if (!handle || !family) return 1;
    char w[2] = {weight, 0}, s[2] = {slant, 0};
    char path[PATH_BUFSIZE];
    PATHsprintf(path, PATH_STROKE_FONT, OSgetDataDir(), family, w, s);
    // An empty path opens nothing and then fails like a missing file.
    FILE* in = path[0] ? OSfopenRegular(path) : nullptr;
    OFont* font = in ? OFontRead(in) : nullptr;
    if (in) fclose(in);
    // On failure the previous font is closed as well.
    if (!font) {
        OFontClose(handle->font);
        handle->font = nullptr;
        ERRerrNum(nullptr, 2000, path);
        return 1;
    }
    // The old font is closed only after the new one has been read.
    OFontClose(handle->font);
    handle->font = font;
    return 0;
}

int OLFsetFont(_Olf* handle, const char* name) {
    if (!handle) return 1;
    if (!name) name = "";
    const char* family = "helv";
    char weight = 0, slant = 0;
    // Symbol words win over all others and a mono word over a serif word; with no match the
    // regular helv family is used.
    if (_contains(name, kSymbolWords)) {
        family = "symb";
    } else {
        if (_contains(name, kBoldWords)) weight = 'b';
        if (_contains(name, kItalicWords)) slant = 'i';
        if (_contains(name, kMonoWords)) family = "cour";
        else if (_contains(name, kSerifWords)) family = "time";
    }
    return OLFopenFont(handle, family, weight, slant);
}

int OLFsetFontSize(_Olf* handle, double size) {
    if (!handle) return 0;
    // 150 is stored as 300 with remaining 0.5 and 25000 as 20000 with 1.25, so the factor restores
    // the requested size.
    double clamped = size < 300 ? 300 : size > 20000 ? 20000 : size;
    handle->size = static_cast<int>(clamped);
    handle->remaining = size / handle->size;
    return 0;
}

double* OLFgetStrokes(_Olf* handle, int c, double* advanceX, double* advanceY, int* count, int) {
    if (advanceX) *advanceX = 0;
    if (advanceY) *advanceY = 0;
    if (count) *count = 0;
    if (!handle || !handle->font) return nullptr;
    double* points = nullptr;
    double ax = 0, ay = 0;
    // Rendered at 70% of the stored size, at the origin, unrotated and without kerning; a size of
    // 1000 renders at 700.
    int n = olf_renderChar(handle->font, c, 0, 0, static_cast<int>(0.7 * handle->size), 0, 0, 1, &points, &ax,
                           &ay);
    // The vertical advance reported is the stored size, not the glyph's.
    ay = handle->size;
    double r = handle->remaining;
    // A factor of 1 needs no work; 0 occurs for a handle whose size was never set.
    if (r != 1.0 && r != 0.0) {
        for (int i = 0; i < n; i++) {
            // Markers are skipped so their -64 and contour kind survive.
            if (points[2 * i] == kContourEnd) continue;
            points[2 * i] *= r;
            points[2 * i + 1] *= r;
        }
        ax *= r;
        ay *= r;
    }
    if (advanceX) *advanceX = ax;
    if (advanceY) *advanceY = ay;
    if (count) *count = n;
    return points;
}

int OLFgetAttributes(_Olf* handle, int c, double* advanceX, double* advanceY) {
    if (advanceX) *advanceX = 0;
    if (advanceY) *advanceY = 0;
    if (!handle || !handle->font) return 1;
    double ax = 0, ay = 0;
    // Same sizing as OLFgetStrokes, without drawing or points.
    olf_renderChar(handle->font, c, 0, 0, static_cast<int>(0.7 * handle->size), 0, 0, 0, nullptr, &ax, &ay);
    ay = handle->size;
    double r = handle->remaining;
    if (r != 1.0 && r != 0.0) {
        ax *= r;
        ay *= r;
    }
    if (advanceX) *advanceX = ax;
    if (advanceY) *advanceY = ay;
    return 0;
}
