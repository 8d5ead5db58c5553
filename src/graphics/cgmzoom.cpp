// The CGM viewer in a window and on paper: canvas events (exposure, resize, rubber bands), scrolling through
// the visible part of a zoomed picture, zooming and fitting, moving between pictures, drawing a picture into
// another surface, and printing it into a PostScript job as an encapsulated inclusion.
//
// Decisions kept here:
// - The vertical scroll bar runs from the top of the picture: its range is the visible part measured from
//   the top (one minus the interpreter's fractions, which count from the bottom of a picture whose y grows
//   upwards; a picture whose y grows downwards is taken as it is).
// - Rendering an interactive viewer into another surface leaves its window's display extent as it was.
// - `print` of a viewer with nothing loaded stores 0 and answers -1.
// - A resized window keeps the picture's proportions (see the display driver), and so does a move to a
//   picture of other proportions: the display is fitted to the new picture.
#include <math.h>

#include <algorithm>

#include "base/os.h"
#include "graphics/cgm.h"
#include "gui/draw.h"
#include "gui/mgrcanvas.h"
#include "print/print.h"

// ---- Rules

// A count of thousandths of the picture (scroll bar units), truncated. The fractions come from the
// metafile's extent, which may be too large or too small for any number: counts are limited to a billion
// either side, and one that is not a number counts 0.
static long _thousandths(double count) {
    if (!(count == count)) return 0;
    return (long)std::max(-1e9, std::min(1e9, count));
}

void CGMscrollValues(double low, double high, long* value, long* slider) {
    if (low < 0) low = 0;
    if (high > 1) high = 1;
    long v = _thousandths(low * 1000);
    if (v < 0) v = 0;
    long s = _thousandths(ceil((high - low) * 1000 - 1e-9));
    if (s < 1) s = 1;
    if (s > 1000) s = 1000;
    if (v + s > 1000) v = 1000 - s;
    *value = v;
    *slider = s;
}

long CGMpageStep(int bar, int action, double* low, double* high) {
    double size = *high - *low;
    if (bar == MGR_BAR_HORIZONTAL) {
        if (action == MGR_SCROLL_PAGE_FORWARD) {
            *high = std::min(1.0, *high + size / 2);
            *low = *high - size;
            return _thousandths(*low * 1000 + 1e-9);
        }
        *low = std::max(0.0, *low - size / 2);
        *high = *low + size;
        return _thousandths(*low * 1000 + 1e-9);
    }
    if (action == MGR_SCROLL_PAGE_FORWARD) *high = std::min(1.0, *high + size / 2);
    else *high = std::max(size, *high - size / 2);
    *low = *high - size;
    return _thousandths((*high - size) * 1000 + 1e-9);
}

void CGMscrollTo(int bar, long value, double* low, double* high) {
    double size = *high - *low;
    double start;
    if (bar == MGR_BAR_HORIZONTAL) {
        start = value / 1000.0;
        if (start + size > 1) start = 1 - size;
        if (start < 0) start = 0;
    } else {
        start = 1 - value / 1000.0 - size;
        if (start > 1 - size) start = 1 - size;
        if (start < 0) start = 0;
    }
    *low = start;
    *high = start + size;
}

void CGMprintBox(int rw, int rh, int width, int height, int* x, int* pw, int* ph, double* scale) {
    double aspect = rw > 0 ? (double)rh / rw : 1.0;
    double box = height != 0 && width != 0 ? (double)height / width : aspect;
    if (aspect > box) {
        *ph = height;
        *pw = (int)(height / aspect);
        *x += (width - *pw) / 2;
    } else {
        *pw = width;
        *ph = (int)(width * aspect);
    }
    *scale = *ph <= *pw ? *pw / 550.0 : *pw * aspect / 550.0;
}

int CGMaspectBandY(int startX, int startY, int x, int y, int canvasWidth, int canvasHeight) {
    if (canvasWidth <= 0) return y;
    int dy = abs(x - startX) * canvasHeight / canvasWidth;
    return y >= startY ? startY + dy : startY - dy;
}

// ---- Canvas events

void Cgm::_event(_MgrEvent* e) {
    switch (e->type) {
    case MGR_EVENT_RESIZE:
        if (windowSurface) _resize(e->width, e->height);
        break;
    case MGR_EVENT_EXPOSE:
        _expose(e->x, e->y, e->width, e->height, e->count);
        break;
    case MGR_EVENT_BUTTON:
        _button(e->code, e->x, e->y);
        break;
    default:
        break;
    }
}

void Cgm::_expose(int x, int y, int w, int h, int count) {
    if (data->displayFlags & CGM_IGNORE_EXPOSE) {
        if (count > 0) return;
        data->displayFlags &= ~CGM_IGNORE_EXPOSE;
    }
    data->displayFlags |= CGM_EXPOSING;
    if (!data->display || !data->file || !data->file->meta) return;
    setDrawingCursor("watch");
    if ((data->displayFlags & CGM_COMPLETE) || zv_get_parent(data->display)) {
        double ax = 0, ay = 0, bx = 0, by = 0;
        normalizeCoords(x, y, &ax, &ay);
        normalizeCoords(x + w, y + h, &bx, &by);
        cl_brect limit{ax, std::min(ay, by), bx, std::max(ay, by)};
        data->exposedExtent = cl_rect{ax, std::min(ay, by), bx, std::max(ay, by)};
        zv_cgm_meta_parse(data->display, &limit);
    } else {
        zv_cgm_meta_parse(data->display, nullptr);
    }
    if (!(data->displayFlags & CGM_COMPLETE)) {
        _send(CGM_NOTHING, 0, 0, 0, 0);
        return;
    }
    setDrawingCursor("cross");
    _outlineChildren();
    if (data->surface) data->surface->setClipRect(0, 0, 0, 0);
    _updateDisplay();
    data->displayFlags &= ~CGM_EXPOSING;
}

void Cgm::_updateDisplay() {
    _setScrollbars();
    if (!(data->displayFlags & CGM_EXPOSING)) _outlineChildren();
    _drawParentRect();
    if (!data->display) return;
    _send(CGM_PICTURE, zv_get_cur_pict_num(data->display), zv_get_num_picts(data->display), 0, 0);
    double percent = zv_get_mag(data->display) * 100;
    _send(CGM_ZOOM, percent == percent ? (int)std::max(0.0, std::min(percent, 2e9)) : 0, 10000, 90, 0);
}

void Cgm::_resize(int w, int h) {
    if (!data->display) return;
    if (!(data->displayFlags & CGM_COMPLETE)) {
        _setWidthHeight(w, h);
        return;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(data->display, &left, &top, &right, &bottom);
    if (bottom - top < h && right - left < w) data->displayFlags |= CGM_IGNORE_EXPOSE;
    // The new size cut to the picture's proportions, as when it was first drawn.
    cl_cgm_ext ext{1.0, {0, 0, 1, 1}};
    zv_get_cgm_ext(data->display, &ext);
    if (w > 0 && ext.aspect > (double)h / w) w = CGMpixel(h / ext.aspect);
    else h = CGMpixel(w * ext.aspect);
    zv_set_disp_ext_nozoom(data->display, left, top + h, left + w, top);
    _updateDisplay();
    // The picture at its new size replaces the one drawn at the old size: the window is cleared and
    // exposed whole, since the server exposes only the parts a larger window gains.
    if (windowSurface) windowSurface->refreshWindow(1);
}

void Cgm::_button(int code, int x, int y) {
    if (!messageProc) return;
    if (data->display && zv_get_mag(data->display) > 100) return;
    if (code == MGR_BUTTON_PRESS) {
        band[0] = band[2] = x;
        band[1] = band[3] = y;
        _drawBand();
    } else if (code == MGR_BUTTON_DRAG) {
        if (band[0] < 0 && band[1] < 0) return;
        _drawBand();
        band[2] = x;
        band[3] = y;
        if ((flags & 1) && canvas) {
            int cx = 0, cy = 0, cw = 0, ch = 0;
            canvas->getGeometry(&cx, &cy, &cw, &ch);
            band[3] = CGMaspectBandY(band[0], band[1], x, y, cw, ch);
        }
        _drawBand();
    } else if (code == MGR_BUTTON_RELEASE) {
        if (band[0] < 0 && band[1] < 0) return;
        for (int i = 0; i < 4; i++) data->lastBand[i] = band[i];
        int x1 = std::min(band[0], band[2]), x2 = std::max(band[0], band[2]);
        int y1 = std::min(band[1], band[3]), y2 = std::max(band[1], band[3]);
        if (x2 - x1 < 5 || y2 - y1 < 5) {
            _drawBand();
            _send(CGM_POINT, x1, y1, 1, 1);
        } else {
            _send(CGM_REGION, x1, y1, x2 - x1, y2 - y1);
        }
        band[0] = band[1] = band[2] = band[3] = -1;
    }
}

// ---- Scrolling

// The visible range of a bar, measured as the bar runs (the vertical one from the top).
static void _barRange(cl_zv* zv, long bar, double* low, double* high) {
    double lo = 0, hi = 1;
    zv_get_visible_ext(zv, bar == MGR_BAR_HORIZONTAL ? 1 : 0, &lo, &hi);
    if (bar != MGR_BAR_HORIZONTAL && !zv_is_reversed(zv)) {
        double t = lo;
        lo = 1 - hi;
        hi = 1 - t;
    }
    *low = lo;
    *high = hi;
}

// Shows a range given as the bar runs.
static void _showBarRange(cl_zv* zv, long bar, double low, double high) {
    if (bar == MGR_BAR_HORIZONTAL) zv_percent_zoom(zv, 1, low, high);
    else if (zv_is_reversed(zv)) zv_percent_zoom(zv, 0, low, high);
    else zv_percent_zoom(zv, 0, 1 - high, 1 - low);
}

void Cgm::_setScrollbars() {
    if (!data->display || !canvas) return;
    for (long bar : {(long)MGR_BAR_HORIZONTAL, (long)MGR_BAR_VERTICAL}) {
        double lo = 0, hi = 1;
        _barRange(data->display, bar, &lo, &hi);
        long value = 0, slider = 0;
        CGMscrollValues(lo, hi, &value, &slider);
        _setValues(bar, value, slider, 1000, 1);
    }
}

void Cgm::_scroll(long bar, int action, long value) {
    if (!data->display) return;
    double lo = 0, hi = 1;
    _barRange(data->display, bar, &lo, &hi);
    switch (action) {
    case MGR_SCROLL_SET:
    case MGR_SCROLL_LINE_BACK:
    case MGR_SCROLL_LINE_FORWARD:
    case MGR_SCROLL_DRAG: {
        long v = value;
        if (action == MGR_SCROLL_LINE_BACK) v = std::max(0L, value - 20);
        if (action == MGR_SCROLL_LINE_FORWARD) v = value + 20;
        // Vertically the rule counts from the bottom of the picture; a reversed picture already runs from
        // the top, as the bar does.
        if (bar != MGR_BAR_HORIZONTAL && !zv_is_reversed(data->display)) {
            double mlo = 1 - hi, mhi = 1 - lo;
            CGMscrollTo(MGR_BAR_VERTICAL, v, &mlo, &mhi);
            zv_percent_zoom(data->display, 0, mlo, mhi);
        } else {
            double a = lo, b = hi;
            CGMscrollTo(MGR_BAR_HORIZONTAL, v, &a, &b);
            _showBarRange(data->display, bar, a, b);
        }
        if (action == MGR_SCROLL_DRAG) {
            _drawParentRect();
            return;
        }
        break;
    }
    case MGR_SCROLL_PAGE_BACK:
    case MGR_SCROLL_PAGE_FORWARD:
        CGMpageStep((int)bar, action, &lo, &hi);
        _showBarRange(data->display, bar, lo, hi);
        break;
    default:
        return;
    }
    _setScrollbars();
    redraw();
}

// ---- Zoom

static bool _complete(_CgmData* d) { return d->display && (d->displayFlags & CGM_COMPLETE); }

void Cgm::zoom(double f) {
    if (!_complete(data) || !(f > 0)) return;
    if (f > 1 && zv_get_mag(data->display) > 100) return;
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(data->display, &left, &top, &right, &bottom);
    double W = right - left, H = bottom - top;
    zv_zoom(data->display, CGMpixel((W - W / f) / 2), CGMpixel((H - H / f) / 2), CGMpixel(W / f), CGMpixel(H / f));
}

void Cgm::_sizeChildToRegion(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    zv_zoom(data->display, x, y, w, h);
    _CgmFile* f = data->file;
    if (!f) return;
    if (f->width > 0 && (double)f->height / f->width > (double)h / w) f->height = f->width * h / w;
    else f->width = f->height * w / h;
    zv_set_disp_ext(data->display, data->offsetX, data->offsetY + f->height, data->offsetX + f->width,
                    data->offsetY);
    if (canvas) {
        setDrawingRectSize((short)f->width, (short)f->height);
        canvas->map();
    }
}

void Cgm::zoomToRegion(int x, int y, int w, int h) {
    if (!data->display) return;
    if (!(data->displayFlags & CGM_COMPLETE)) {
        if (zv_get_parent(data->display)) {
            _sizeChildToRegion(x, y, w, h);
            return;
        }
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (canvas) canvas->getGeometry(&cx, &cy, &cw, &ch);
        _expose(0, 0, cw, ch, 0);
        if (!(data->displayFlags & CGM_COMPLETE)) return;
    }
    if (w <= 0 || h <= 0) return;
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(data->display, &left, &top, &right, &bottom);
    if (bottom == top) return;
    double aspect = (double)(right - left) / (bottom - top);
    if (aspect > (double)w / h) {
        int w2 = CGMpixel(aspect * h);
        x -= (w2 - w) / 2;
        w = w2;
    } else {
        int h2 = CGMpixel(w / aspect);
        y -= (h2 - h) / 2;
        h = h2;
    }
    zv_zoom(data->display, x, y, w, h);
}

void Cgm::zoomReset() {
    if (!_complete(data)) return;
    while (zv_get_zoom_depth(data->display) > 0)
        if (!zv_unzoom(data->display)) break;
    zv_reset_disp_ext(data->display);
}

void Cgm::fitToWindow() {
    if (_complete(data)) zv_reset_disp_ext(data->display);
}

void Cgm::_setWidthHeight(int w, int h) {
    if (!data->display || w <= 0) return;
    double aspect = (double)h / w;
    if (data->displayFlags & CGM_COMPLETE) {
        cl_rect r{0, 0, 1, 1};
        zv_get_ext_rect(data->display, &r);
        if (r.x2 != r.x1) aspect = fabs((r.y2 - r.y1) / (r.x2 - r.x1));
    }
    if ((double)h / w < aspect) {
        if (aspect > 0) w = CGMpixel(h / aspect);
    } else {
        h = CGMpixel(w * aspect);
    }
    zv_set_disp_ext(data->display, data->offsetX, data->offsetY + h, data->offsetX + w, data->offsetY);
}

void Cgm::zoomToSize(int w, int h) {
    if (!_complete(data) || (w == 0 && h == 0)) return;
    _setWidthHeight(w, h);
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(data->display, &left, &top, &right, &bottom);
    w = right - left;
    h = bottom - top;
    zv_rezoom(data->display, 0, 0, w, h);
    zv_set_disp_ext(data->display, data->offsetX, data->offsetY + h, data->offsetX + w, data->offsetY);
}

void Cgm::unZoom() {
    if (!_complete(data) || zv_get_zoom_depth(data->display) == 0) return;
    int w = 0, h = 0;
    zv_get_zoom_window_size(data->display, &w, &h);
    zv_unzoom(data->display);
    zoomToSize(w, h);
}

// ---- Pictures

// Fits the display to the current picture's proportions within the window (or the record's size off
// screen), and takes its extent for clipping and background.
void Cgm::_fitPicture() {
    if (!data->display || !data->file) return;
    cl_cgm_ext ext{1.0, {0, 0, 1, 1}};
    zv_get_cgm_ext(data->display, &ext);
    int w = data->file->width, h = data->file->height;
    if (canvas) {
        int x = 0, y = 0;
        canvas->getGeometry(&x, &y, &w, &h);
    }
    if (w > 0 && ext.aspect > (double)h / w) w = CGMpixel(h / ext.aspect);
    else h = CGMpixel(w * ext.aspect);
    zv_set_disp_ext(data->display, data->offsetX, data->offsetY + h, data->offsetX + w, data->offsetY);
    data->pictureExtent = ext.extent;
    data->exposedExtent = ext.extent;
}

// Moves to another picture when move(display) says it moved, then starts it afresh.
void Cgm::_movePict(int (*move)(cl_zv*)) {
    if (!move(data->display)) return;
    _forgetChildOutlines();
    zoomReset();
    _fitPicture();
}

static int _toFirst(cl_zv* zv) { return zv_set_pict_num(zv, 1); }

void Cgm::nextPict() {
    if (data->display && zv_get_cur_pict_num(data->display) < zv_get_num_picts(data->display)) _movePict(zv_next_pict);
}

void Cgm::prevPict() {
    if (data->display && zv_get_cur_pict_num(data->display) > 1) _movePict(zv_prev_pict);
}

void Cgm::firstPict() {
    if (data->display && zv_get_cur_pict_num(data->display) > 1) _movePict(_toFirst);
}

// ---- Rendering into other surfaces

int Cgm::render(Pdraw* target, int x, int y, int width, int height) {
    CgmPdrawSurface out(target);
    return _render(target ? &out : nullptr, x, y, width, height);
}

int Cgm::render(Pdraw* target, int x, int y, int width, int height, int cx, int cy, int cw, int ch) {
    CgmPdrawSurface out(target);
    return _render(target ? &out : nullptr, x, y, width, height, cx, cy, cw, ch);
}

// Offsets, size and surface of a render, put back when it ends.
struct _CgmRenderState {
    _CgmData* d;
    CgmSurface* surface;
    int offsetX, offsetY;
    bool keepExtent;
    int left, top, right, bottom;
    _CgmRenderState(_CgmData* data, bool onScreen)
        : d(data), surface(data->surface), offsetX(data->offsetX), offsetY(data->offsetY), keepExtent(onScreen) {
        zv_get_disp_ext(d->display, &left, &top, &right, &bottom);
    }
    ~_CgmRenderState() {
        d->surface = surface;
        d->offsetX = offsetX;
        d->offsetY = offsetY;
        if (keepExtent) {
            zv_set_disp_ext(d->display, left, bottom, right, top);
            if (d->driver) zv_set_cur_disp(d->display, d->driver);
        }
    }
};

static void _resizeRecord(_CgmFile* f, int w) {
    int oldW = f->width, oldH = f->height;
    f->width = w;
    f->height = oldW > 0 ? (int)((long long)w * oldH / oldW) : 0;
}

int Cgm::_render(CgmSurface* target, int x, int y, int w, int h) {
    if (!data->display || !data->file) return 0;
    data->displayFlags &= ~CGM_IGNORE_EXPOSE;
    _CgmRenderState keep(data, canvas != nullptr);
    data->offsetX = x;
    data->offsetY = y;
    _resizeRecord(data->file, w);
    if (!target) return data->file->height;
    data->surface = target;
    zv_set_cur_disp(data->display, data->driver);
    int ok;
    if (data->displayFlags & CGM_COMPLETE) {
        int rh = data->file->height;
        zv_set_disp_ext(data->display, x, y + rh, x + w, y);
        double ax = zv_scale2cgm(data->display, x, 0), bx = zv_scale2cgm(data->display, x + w, 0);
        double ay = zv_scale2cgm(data->display, std::max(y, 0), 1);
        double by = zv_scale2cgm(data->display, y + std::min(h, rh), 1);
        cl_brect limit{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
        ok = zv_cgm_meta_parse(data->display, &limit);
    } else {
        ok = zv_cgm_meta_parse(data->display, nullptr);
    }
    return ok ? data->file->height : -1;
}

int Cgm::_render(CgmSurface* target, int x, int y, int w, int h, int cx, int cy, int cw, int ch) {
    if (cw <= 0 || ch <= 0 || !_complete(data) || !data->file) return _render(target, x, y, w, h);
    _CgmRenderState keep(data, canvas != nullptr);
    data->offsetX = x;
    data->offsetY = y;
    _resizeRecord(data->file, w);
    int rh = data->file->height;
    int x1 = cx - 1, y1 = cy - 1, x2 = cx + cw + 1, y2 = cy + ch + 1;
    if (!target || x + w < x1 || x > x2 || y + rh < y1 || y > y2) return rh;
    data->surface = target;
    zv_set_cur_disp(data->display, data->driver);
    zv_set_disp_ext(data->display, x, y + rh, x + w, y);
    double ax = zv_scale2cgm(data->display, x1, 0), bx = zv_scale2cgm(data->display, x2, 0);
    double ay = zv_scale2cgm(data->display, y1, 1), by = zv_scale2cgm(data->display, y2, 1);
    data->exposedExtent = cl_rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    cl_brect limit{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    data->displayFlags |= CGM_EXPOSING;
    zv_cgm_meta_parse(data->display, &limit);
    data->displayFlags &= ~CGM_EXPOSING;
    return rh;
}

void Cgm::redraw() {
    if (windowSurface) windowSurface->refreshWindow(1);
}

// ---- Printing

int Cgm::print(_Print* job, int x, int y, int width, int* height) {
    if (!data->display || !data->file || data->file->width <= 0) {
        if (height) *height = 0;
        return -1;
    }
    int given = height ? *height : 0;
    int pw = 0, ph = 0;
    double scale = 1;
    CGMprintBox(data->file->width, data->file->height, width, given, &x, &pw, &ph, &scale);
    // The display's size is whole pixels, so its aspect is the picture's only nearly: the interpreter draws
    // the part shown with its larger side 550 units, and the scale is kept to what fits the printed box,
    // so that nothing of the picture reaches beyond the height the page makes room for.
    cl_rect full{0, 0, 0, 0};
    zv_get_ext_rect(data->display, &full);
    double lowX = 0, highX = 1, lowY = 0, highY = 1;
    zv_get_visible_ext(data->display, 1, &lowX, &highX);
    zv_get_visible_ext(data->display, 0, &lowY, &highY);
    double shownW = fabs(full.x2 - full.x1) * (highX - lowX), shownH = fabs(full.y2 - full.y1) * (highY - lowY);
    double larger = std::max(shownW, shownH);
    if (larger > 0 && shownW > 0 && shownH > 0) {
        double drawnW = 550.0 * shownW / larger, drawnH = 550.0 * shownH / larger;
        scale = std::min(scale, std::min(pw / drawnW, ph / drawnH));
    }
    if (height) *height = ph;
    if (!job || y < 0) return 0;
    FILE* out = nullptr;
    PRINTstartEPS(job, &out);
    if (out) {
        OSfprintfnl(out, "gsave");
        OSfprintfnl(out, "%d %d translate", x, PRINTinqBottom(job) + PRINTinqBottomMarginSize() - ph - y);
        OSfprintfnl(out, "%f %f scale", scale, scale);
        zv_print(data->display, out, 1, 0);
        OSfprintfnl(out, "grestore");
    }
    PRINTendEPS(job);
    return 0;
}
