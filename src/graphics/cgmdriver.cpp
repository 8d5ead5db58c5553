// The CGM display driver: the table of callbacks through which the interpreter draws a picture. Attribute
// callbacks keep the current attributes in the drawing record; primitive callbacks turn metafile
// coordinates into pixels (the record's offsets are part of the display extent) and draw on the record's
// surface; the framing callbacks size the display, paint the background and set clipping.
//
// Decisions kept here:
// - Pixel coordinates are limited to the 16-bit range before they are truncated, so that a far-away point
//   of a zoomed picture cannot wrap around to the other side of the window.
// - A circle or arc whose centre or radius is not a finite number (an arc through three points too far
//   apart to square their coordinates has no centre) draws nothing.
// - A polygon set with an empty interior is not filled (as for every other closed area).
// - A cell whose colour index lies outside the pixmap's colour table takes the table's first colour.
// - Every parse starts from the attributes a new record has: the interpreter does not repeat attribute
//   elements that a picture left at their defaults, so values left by the previous parse (of the same or
//   another picture) would otherwise carry over.
// - On screen the display extent is the window's size cut to the picture's proportions (the picture at the
//   window's top left), not the whole window: the interpreter maps the picture onto the extent axis by
//   axis, so a window of another shape would stretch the picture.
// - On screen the picture's background is painted over the area being drawn as well as made the window's
//   background, so that the first drawing does not show the window's previous background.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "graphics/cgm.h"
#include "gui/color.h"
#include "gui/draw.h"

namespace {

const double kPi = 3.14159265358979323846;

short _short(double v) {
    if (!(v > -32768.0)) return -32768;
    if (!(v < 32767.0)) return 32767;
    return (short)(int)v;
}

bool _finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// A null point maps to pixel (0,0). Each axis is scaled separately (0 for x, 1 for y) and clamped
// by _short.
XPoint _pixel(cl_zv* zv, const cl_point* p) {
    XPoint x = {0, 0};
    if (!p) return x;
    x.x = _short(zv_scale(zv, p->x, 0));
    x.y = _short(zv_scale(zv, p->y, 1));
    return x;
}

// A null array still yields n points, all (0,0), so callers may index the result up to n-1. Zero
// or negative n yields an empty vector.
std::vector<XPoint> _pixels(cl_zv* zv, const cl_point* p, int n) {
    std::vector<XPoint> out;
    if (n <= 0) return out;
    out.reserve(n);
    for (int i = 0; i < n; i++) out.push_back(_pixel(zv, p ? &p[i] : nullptr));
    return out;
}

// Pixel widths are at least 1, and this includes NaN, which fails the comparison. They are at most
// 32767 and are otherwise truncated, so 2.7 gives 2.
unsigned _width(double pixels) {
    if (!(pixels >= 1.0)) return 1;
    if (pixels > 32767.0) return 32767;
    return (unsigned)pixels;
}

// A missing colour spec resolves to black.
CgmColor _color(_CgmData* r, const cl_color_spec* c) {
    return c ? CGMcolor(r, c->red, c->green, c->blue) : CGMcolor(r, 0, 0, 0);
}

// ---- Bundles

// The bundle of lines and of edges: width, style, colour, solid fill.
void _strokeBundle(_CgmData* r, unsigned width, int style, const CgmColor& color) {
    CgmSurface* s = r->surface;
    s->setLineWidth((int)width);
    s->setLineStyle(style);
    s->setForeground(color);
    // Resets the fill style that _fillBundle may have left at a hatch index, so lines and edges
    // draw solid.
    s->setFillStyle(PDRAW_FILL_SOLID);
}

void _lineBundle(_CgmData* r) { _strokeBundle(r, r->lineWidth, r->lineStyle, r->lineColor); }
void _edgeBundle(_CgmData* r) { _strokeBundle(r, r->edgeWidth, r->edgeStyle, r->edgeColor); }

// Sets up the interior of a closed area. A hatched interior uses the hatch index as the fill
// style; solid, and any style not hatched, fills solid.
void _fillBundle(_CgmData* r) {
    CgmSurface* s = r->surface;
    s->setPolygonMode(1);
    s->setLineStyle(r->lineStyle);
    s->setForeground(r->fillColor);
    s->setFillStyle(r->hatch ? r->hatchIndex : PDRAW_FILL_SOLID);
    // Hollow areas are outlined rather than filled. The width set here is overridden by the edge
    // width in the callers before drawing.
    if (r->hollow) s->setLineWidth((int)r->lineWidth);
}

// A closed area given in pixels: the interior, then the edge.
void _area(_CgmData* r, std::vector<XPoint>& p) {
    // With no points nothing is drawn, not even the edge.
    if (p.empty()) return;
    CgmSurface* s = r->surface;
    // An empty interior skips the fill. A hollow one draws the outline in the fill colour. The
    // visible edge is drawn afterwards in the edge bundle, so it lies on top of either.
    if (!r->empty) {
        _fillBundle(r);
        if (r->hollow) {
            s->setLineWidth((int)r->edgeWidth);
            s->drawPolygon(p.data(), (int)p.size());
        } else {
            s->fillPolygon(p.data(), (int)p.size());
        }
    }
    if (r->edgeVisible) {
        _edgeBundle(r);
        s->drawPolygon(p.data(), (int)p.size());
    }
}

// ---- Framing

void _beginMetafile(cl_zv* zv) {
    // Every metafile starts in copy mode, so drawing replaces pixels rather than combining with
    // them.
    _CgmData* r = CGMrecord(zv);
    if (r && r->surface) r->surface->setDrawMode(PDRAW_COPY);
}

// Only the owner's window output counts as the screen. A canvas drawing to any other surface is
// treated like file output.
bool _onScreen(_CgmData* r) { return r->canvas && r->surface && r->surface == &r->owner->windowOut; }

void _beginBody(cl_zv* zv) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->file) return;
    _CgmFile* f = r->file;
    // Attributes go back to a new record's values before anything is drawn (see the file's notes).
    CGMresetAttributes(r);
    // Once a metafile has completed on a canvas, later passes keep the existing extents and zoom
    // and only repaint the background.
    if (!((r->displayFlags & CGM_COMPLETE) && r->canvas)) {
        // Defaults when the interpreter gives no extent: aspect 1 and the unit square.
        cl_cgm_ext ext{1.0, {0, 0, 1, 1}};
        zv_get_cgm_ext(zv, &ext);
        int ww = f->width, wh = f->height;
        if (r->canvas) {
            int x = 0, y = 0;
            r->canvas->getGeometry(&x, &y, &ww, &wh);
        }
        int ox = r->offsetX, oy = r->offsetY;
        // Only a top-level picture sizes the display. A child picture on a canvas takes the whole
        // canvas geometry, unzoomed.
        if (!zv_get_parent(zv)) {
            f->width = ww;
            f->height = wh;
            int w = ww, h = wh;
            // With a canvas the extent is cut to the picture's aspect (height over width). For an
            // 800x400 window and aspect 0.75, 0.75 > 0.5, so w = 533 and h = 400. With aspect 0.25
            // the else branch keeps w = 800 and sets h = 200. Without a canvas only the height
            // follows the aspect.
            if (r->canvas && ww > 0 && ext.aspect > (double)wh / ww) w = CGMpixel(wh / ext.aspect);
            else h = CGMpixel(ww * ext.aspect);
            zv_set_disp_ext(zv, ox, oy + h, ox + w, oy);
            if (r->canvas) zv_zoom(zv, ox, oy, w, h);
            else f->height = h;
            zv_set_disp_ext_nozoom(zv, ox, oy + h, ox + w, oy);
        } else if (r->canvas) {
            zv_set_disp_ext_nozoom(zv, ox, oy + wh, ox + ww, oy);
        }
        // The exposed extent starts as the whole picture on a canvas.
        r->pictureExtent = ext.extent;
        if (r->canvas) r->exposedExtent = ext.extent;
        // Applies clipping to the picture extent alone first, since this parse has no clip
        // rectangle yet. Then clipping is left switched on, as a new picture starts.
        r->clipIndicator = 0;
        CGMapplyClip(r);
        r->clipIndicator = 1;
    }
    // White is the background unless the interpreter supplies one.
    cl_color_spec bg{1, 0, 255, 255, 255};
    zv_get_cgm_bg_color(zv, &bg);
    f->background = _color(r, &bg);
    // The background colour is still recorded for a record without a surface.
    if (!r->surface) return;
    // On screen the area being drawn was cleared with the window's previous background: it is painted too.
    const cl_rect& area = _onScreen(r) ? r->exposedExtent : r->pictureExtent;
    if (_onScreen(r)) r->surface->setWindowBackground(f->background);
    {
        cl_point a{area.x1, area.y1}, b{area.x2, area.y2};
        XPoint pa = _pixel(zv, &a), pb = _pixel(zv, &b);
        r->surface->setForeground(f->background);
        r->surface->setFillStyle(PDRAW_FILL_SOLID);
        // Corners are ordered so fillRect gets the top left first, whichever way the extent's y
        // axis runs.
        r->surface->fillRect(std::min(pa.x, pb.x), std::min(pa.y, pb.y), std::max(pa.x, pb.x), std::max(pa.y, pb.y));
    }
}

// Ends a metafile. On the first completion on screen it installs the colours; it then marks the
// record complete and leaves clipping set for later redraws.
void _endMetafile(cl_zv* zv) {
    _CgmData* r = CGMrecord(zv);
    if (!r) return;
    bool onScreen = _onScreen(r);
    if (!(r->displayFlags & CGM_COMPLETE) && onScreen) {
        // Only a top-level picture hands its allocated colours to the window. Any on-screen
        // completion reinstalls the colormap.
        if (!zv_get_parent(zv) && r->file && r->file->colors) {
            r->file->colors->copyAndFreeColors();
            r->surface->setColors(r->file->colors);
        }
        r->surface->installColormap();
    }
    // From here on _beginBody keeps the display extents as they are.
    r->displayFlags |= CGM_COMPLETE;
    if (!r->surface) return;
    // On screen, later drawing is limited to the exposed area. Other surfaces get a zero-size clip
    // rectangle.
    if (onScreen) CGMclipToExposed(r);
    else r->surface->setClipRect(0, 0, 0, 0);
}

// Used for slots whose element needs no drawing here.
void _nothing(cl_zv*) {}

// Keeps the clip rectangle in metafile units so CGMapplyClip can rescale it. A null rectangle
// changes nothing.
void _clipRect(cl_zv* zv, cl_rect* rect) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !rect) return;
    r->clip = *rect;
    CGMapplyClip(r);
}

// Any nonzero value switches clipping on.
void _clipIndicator(cl_zv* zv, int on) {
    _CgmData* r = CGMrecord(zv);
    if (!r) return;
    r->clipIndicator = on ? 1 : 0;
    CGMapplyClip(r);
}

// ---- Primitives

void _polyline(cl_zv* zv, cl_point* p, int n) {
    _CgmData* r = CGMrecord(zv);
    // A polyline needs at least two points.
    if (!r || !r->surface || n < 2) return;
    _lineBundle(r);
    std::vector<XPoint> q = _pixels(zv, p, n);
    r->surface->drawPolyline(q.data(), n);
}

void _disjoint(cl_zv* zv, cl_point* p, int n) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface) return;
    _lineBundle(r);
    std::vector<XPoint> q = _pixels(zv, p, n);
    // Points are taken in pairs; an odd last point is ignored.
    for (int i = 0; i + 1 < n; i += 2) r->surface->drawLine(q[i].x, q[i].y, q[i + 1].x, q[i + 1].y);
}

// Markers always draw with width 1 and solid lines in the marker colour, whatever the line bundle
// holds.
void _markers(cl_zv* zv, cl_point* p, int n) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface) return;
    CgmSurface* s = r->surface;
    s->setForeground(r->markerColor);
    s->setLineWidth(1);
    s->setLineStyle(PDRAW_SOLID);
    // The marker size is already in pixels. It is 0 after a reset, which makes every marker a
    // single point.
    int m = (int)r->markerSize;
    // The diagonal reach of the asterisk's slanted strokes, m times cos 45 degrees. For m = 10, d
    // = 7.
    int d = (int)(m * cos(kPi / 4));
    std::vector<XPoint> q = _pixels(zv, p, n);
    for (const XPoint& c : q) {
        int x = c.x, y = c.y;
        // Types 1 to 5 draw a filled dot, a plus, an asterisk, a circle and a cross. Other types
        // draw nothing, and that includes 0, the type after a reset.
        switch (r->markerType) {
        case 1: s->fillEllipse(x - m, y - m, x + m, y + m); break;
        case 2:
            s->drawLine(x - m, y, x + m, y);
            s->drawLine(x, y - m, x, y + m);
            break;
        case 3:
            s->drawLine(x - m, y, x + m, y);
            s->drawLine(x - d, y + d, x + d, y - d);
            s->drawLine(x, y - m, x, y + m);
            s->drawLine(x - d, y - d, x + d, y + d);
            break;
        case 4: s->drawEllipse(x - m, y - m, x + m, y + m); break;
        case 5:
            s->drawLine(x - m, y - m, x + m, y + m);
            s->drawLine(x - m, y + m, x + m, y - m);
            break;
        default: break;
        }
    }
}

void _polygon(cl_zv* zv, cl_point* p, int n) {
    _CgmData* r = CGMrecord(zv);
    // Converts the points to pixels and draws them as one closed area, with interior and edge.
    if (!r || !r->surface || n < 1) return;
    std::vector<XPoint> q = _pixels(zv, p, n);
    _area(r, q);
}

// Bit 1 of a point's flag makes the edge from that point to the next visible. Bit 2 ends a
// sub-polygon, closing it back to its first point. All sub-polygons are filled as one point list
// with each closing point repeated.
void _polygonSet(cl_zv* zv, cl_point* p, int* flags, int n) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface || n < 1) return;
    CgmSurface* s = r->surface;
    _edgeBundle(r);
    std::vector<XPoint> q = _pixels(zv, p, n);
    std::vector<XPoint> fill;
    XPoint first = q[0];
    bool start = true;
    // A trace for flags {1,0,3}: edge 0 to 1 is drawn; edge 1 to 2 is not; point 2 closes with
    // edge 2 to 0. The fill list is p0, p1, p2, p0. Without flags no edges are drawn and no
    // closing points are added.
    for (int i = 0; i < n; i++) {
        int flag = flags ? flags[i] : 0;
        if (start) {
            first = q[i];
            start = false;
        } else if (flags && (flags[i - 1] & 1)) {
            s->drawLine(q[i - 1].x, q[i - 1].y, q[i].x, q[i].y);
        }
        fill.push_back(q[i]);
        if (flag & 2) {
            fill.push_back(first);
            if (flag & 1) s->drawLine(q[i].x, q[i].y, first.x, first.y);
            start = true;
        }
    }
    // A hollow or empty interior leaves the polygon set unfilled.
    if (!r->hollow && !r->empty) {
        _fillBundle(r);
        s->fillPolygon(fill.data(), (int)fill.size());
    }
    // Leaves the polygon mode as _fillBundle sets it, even when nothing was filled.
    s->setPolygonMode(1);
}

// P is the first corner and R the corner at the end of the first row. Q is the opposite corner.
// Cell (i,j) starts at P plus j column steps and i row steps, and reads its colour index from
// cells[i*rowLength + j].
void _cells(cl_zv* zv, cl_point* p, cl_point* q, cl_point* rr, int columns, int rows, int, cl_pixmap* pm) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface || columns < 1 || rows < 1 || !pm || !pm->cells) return;
    CgmSurface* s = r->surface;
    XPoint P = _pixel(zv, p), Q = _pixel(zv, q), R = _pixel(zv, rr);
    // Column step is (R-P)/columns and row step is (Q-R)/rows. For P=(0,0), R=(100,0), Q=(100,50),
    // 10 columns and 5 rows, the steps are (10,0) and (0,10), so each cell is a 10x10 square.
    double cx = (double)(R.x - P.x) / columns, cy = (double)(R.y - P.y) / columns;
    double rx = (double)(Q.x - R.x) / rows, ry = (double)(Q.y - R.y) / rows;
    // Steps are rounded up to whole pixels, so neighbouring cells meet or overlap instead of
    // leaving gaps.
    int ccx = (int)ceil(cx), ccy = (int)ceil(cy), crx = (int)ceil(rx), cry = (int)ceil(ry);
    // When a cell is at most one pixel along either step, each cell is drawn as a single line
    // instead of a filled quadrilateral.
    bool thin = (abs(ccx) <= 1 && abs(ccy) <= 1) || (abs(crx) <= 1 && abs(cry) <= 1);
    int left = 0, top = 0, right = 0, bottom = 0;
    zv_get_disp_ext(zv, &left, &top, &right, &bottom);
    auto inside = [&](double v) { return v > top && v < bottom; };
    s->setFillStyle(PDRAW_FILL_SOLID);
    for (int i = 0; i < rows; i++) {
        double pa = (int)(P.y + i * ry), pb = pa + ry;
        double ra = R.y + i * ry, rb = (int)(R.y + (i + 1) * ry);
        // A row whose sampled y bounds all fall outside the display extent's top and bottom is
        // skipped entirely.
        if (!(inside(pa) || inside(pb) || inside(ra) || inside(rb))) continue;
        for (int j = 0; j < columns; j++) {
            int x = (int)(P.x + i * rx + j * cx), y = (int)(P.y + i * ry + j * cy);
            long at = (long)i * pm->rowLength + j;
            int k = pm->cells[at];
            // A negative or too large index takes the table's first colour. A pixmap without a
            // table draws black.
            if (k < 0 || k >= pm->tableSize) k = 0;
            const unsigned char* t = pm->table ? pm->table + 3 * k : nullptr;
            s->setForeground(t ? CGMcolor(r, t[0], t[1], t[2]) : CGMcolor(r, 0, 0, 0));
            if (thin) {
                s->setLineWidth(1);
                s->setLineStyle(PDRAW_SOLID);
                s->drawLine(x, y, x + ccx + crx, y + ccy + cry);
            } else {
                XPoint cell[4] = {{(short)x, (short)y},
                                  {(short)(x + ccx), (short)(y + ccy)},
                                  {(short)(x + ccx + crx), (short)(y + ccy + cry)},
                                  {(short)(x + crx), (short)(y + cry)}};
                s->fillPolygon(cell, 4);
            }
        }
    }
}

void _rectangle(cl_zv* zv, cl_rect* rect) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface || !rect) return;
    CgmSurface* s = r->surface;
    // Same fill-then-edge order as _area, using rectangle calls. The corners are passed as given,
    // unordered.
    cl_point a{rect->x1, rect->y1}, b{rect->x2, rect->y2};
    XPoint pa = _pixel(zv, &a), pb = _pixel(zv, &b);
    if (!r->empty) {
        _fillBundle(r);
        if (r->hollow) {
            s->setLineWidth((int)r->edgeWidth);
            s->drawRect(pa.x, pa.y, pb.x, pb.y);
        } else {
            s->fillRect(pa.x, pa.y, pb.x, pb.y);
        }
    }
    if (r->edgeVisible) {
        _edgeBundle(r);
        s->drawRect(pa.x, pa.y, pb.x, pb.y);
    }
}

// The radius is scaled to pixels. The circle is drawn in the box centre ± radius, using the same
// fill and edge rules as _area.
void _circle(cl_zv* zv, cl_point* c, double radius) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface) return;
    CgmSurface* s = r->surface;
    XPoint m = _pixel(zv, c);
    double scaled = zv_scale_dist(zv, radius);
    // A radius that scales to infinity or NaN draws nothing.
    if (!std::isfinite(scaled)) return;
    int d = CGMpixel(scaled);
    // A radius under one pixel truncates to 0 and draws nothing.
    if (d == 0) return;
    int x1 = CGMpixel((double)m.x - d), y1 = CGMpixel((double)m.y - d);
    int x2 = CGMpixel((double)m.x + d), y2 = CGMpixel((double)m.y + d);
    if (!r->empty) {
        _fillBundle(r);
        if (r->hollow) {
            s->setLineWidth((int)r->edgeWidth);
            s->drawEllipse(x1, y1, x2, y2);
        } else {
            s->fillEllipse(x1, y1, x2, y2);
        }
    }
    if (r->edgeVisible) {
        _edgeBundle(r);
        s->drawEllipse(x1, y1, x2, y2);
    }
}

// An arc in pixels: centre, radius, start and extent in degrees (counter-clockwise on the screen), and how
// it closes (-1 open, 0 pie, 1 chord).
void _arc(_CgmData* r, double cx, double cy, double radius, double start, double extent, int close) {
    if (!_finite(cx, cy, radius) || !_finite(start, extent, 0)) return;
    // Radii up to 2e-4 pixels and zero extents draw nothing.
    if (radius <= 2e-4 || extent == 0) return;
    CgmSurface* s = r->surface;
    int x1 = CGMpixel(cx - radius), y1 = CGMpixel(cy - radius), x2 = CGMpixel(cx + radius), y2 = CGMpixel(cy + radius);
    // Open arcs (close -1) use the line bundle and have neither interior nor edge.
    if (close < 0) {
        _lineBundle(r);
        s->drawArc(x1, y1, x2, y2, start, extent);
        return;
    }
    // End points on screen: y is subtracted because pixel rows grow downwards. For centre
    // (100,100), radius 50, start 0 and extent 90, the arc runs from (150,100) to (100,50).
    double a = start * kPi / 180, b = (start + extent) * kPi / 180;
    int sx = CGMpixel(cx + radius * cos(a)), sy = CGMpixel(cy - radius * sin(a));
    int ex = CGMpixel(cx + radius * cos(b)), ey = CGMpixel(cy - radius * sin(b));
    if (!r->empty) {
        _fillBundle(r);
        if (r->hollow) {
            s->setLineWidth((int)r->edgeWidth);
            s->drawArc(x1, y1, x2, y2, start, extent);
        } else if (close == 0) {
            s->fillArc(x1, y1, x2, y2, start, extent);
        } else {
            s->fillChord(x1, y1, x2, y2, start, extent);
        }
    }
    if (r->edgeVisible) {
        _edgeBundle(r);
        s->drawArc(x1, y1, x2, y2, start, extent);
        // Close 1 joins the end points directly. Otherwise the edge runs through the centre, as
        // for a pie.
        if (close == 1) {
            s->drawLine(sx, sy, ex, ey);
        } else {
            s->drawLine(sx, sy, CGMpixel(cx), CGMpixel(cy));
            s->drawLine(CGMpixel(cx), CGMpixel(cy), ex, ey);
        }
    }
}

// Measures angles about the centre in pixel space, so the arc passes through the three points as
// they appear on screen.
void _arc3Any(cl_zv* zv, cl_point* a, cl_point* b, cl_point* c, int close) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface || !a || !b || !c) return;
    // Angles are taken in pixels (y downwards): the screen angle is 360 minus the measured one.
    cl_point pa{zv_scale(zv, a->x, 0), zv_scale(zv, a->y, 1)}, pb{zv_scale(zv, b->x, 0), zv_scale(zv, b->y, 1)};
    cl_point pc{zv_scale(zv, c->x, 0), zv_scale(zv, c->y, 1)}, centre{0, 0};
    double radius = 0;
    // A return of 1 from get_center_arc draws nothing.
    if (get_center_arc(&pa, &pb, &pc, &centre, &radius) == 1) return;
    if (!_finite(centre.x, centre.y, radius)) return;
    double start = 360 - get_angle2(&centre, &pa) * 180 / kPi;
    double middle = 360 - get_angle2(&centre, &pb) * 180 / kPi;
    double end = 360 - get_angle2(&centre, &pc) * 180 / kPi;
    // Folds 360 to 0, so the angles are kept below 360.
    start = fmod(start, 360);
    middle = fmod(middle, 360);
    end = fmod(end, 360);
    // The counter-clockwise sweep is wrapped into [0,360). For start 300 and end 30, the extent is
    // -270 + 360 = 90.
    double extent = end - start;
    if (extent < 0) extent += 360;
    if (!_finite(start, middle, end)) return;
    // Angles are passed in 64ths of a degree. If the arc runs clockwise through the middle point,
    // the sweep becomes negative: start 10 and end 350 give 340, which becomes -20.
    if (clockwise_arc((int)(start * 64), (int)(middle * 64), (int)(end * 64), 64.0)) extent -= 360;
    _arc(r, centre.x, centre.y, radius, start, extent, close);
}

void _arc3(cl_zv* zv, cl_point* a, cl_point* b, cl_point* c) { _arc3Any(zv, a, b, c, -1); }
void _arc3Close(cl_zv* zv, cl_point* a, cl_point* b, cl_point* c, int close) { _arc3Any(zv, a, b, c, close); }

// The start and end vectors are in metafile space, so their angles are counter-clockwise as on
// screen. The sweep is wrapped into [0,360) as for three-point arcs. Only the centre and radius
// are converted to pixels.
void _arcCentreAny(cl_zv* zv, cl_point* c, double sdx, double sdy, double edx, double edy, double radius,
                   int close) {
    _CgmData* r = CGMrecord(zv);
    // A radius that is not finite or is at most 2e-4 metafile units draws nothing.
    if (!r || !r->surface || !std::isfinite(radius) || radius <= 2e-4) return;
    double start = get_angle(sdx, sdy) * 180 / kPi, end = get_angle(edx, edy) * 180 / kPi;
    double extent = end - start;
    if (extent < 0) extent += 360;
    XPoint m = _pixel(zv, c);
    _arc(r, m.x, m.y, zv_scale_dist(zv, radius), start, extent, close);
}

void _arcCentre(cl_zv* zv, cl_point* c, double sdx, double sdy, double edx, double edy, double radius) {
    _arcCentreAny(zv, c, sdx, sdy, edx, edy, radius, -1);
}
void _arcCentreClose(cl_zv* zv, cl_point* c, double sdx, double sdy, double edx, double edy, double radius,
                     int close) {
    _arcCentreAny(zv, c, sdx, sdy, edx, edy, radius, close);
}

void _ellipse(cl_zv* zv, cl_point* c, cl_point* d1, cl_point* d2) {
    int n = 0;
    // Approximates the ellipse by a polygon at precision 0.001 and draws it through _polygon. The
    // point array is released with free, which also accepts null.
    cl_point* p = conv_ell2pgon_prec(c, d1, d2, 0.001, &n);
    if (p && n > 0) _polygon(zv, p, n);
    free(p);
}

// Converts the centre and both conjugate diameter ends to pixels first. The direction vectors' y
// components are negated because pixel y runs downwards. The approximating polygon is built at
// precision 0.05.
void _ellArcAny(cl_zv* zv, cl_point* c, cl_point* d1, cl_point* d2, double sdx, double sdy, double edx,
                double edy, int close) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !r->surface || !c || !d1 || !d2) return;
    cl_point pc{zv_scale(zv, c->x, 0), zv_scale(zv, c->y, 1)};
    cl_point p1{zv_scale(zv, d1->x, 0), zv_scale(zv, d1->y, 1)};
    cl_point p2{zv_scale(zv, d2->x, 0), zv_scale(zv, d2->y, 1)};
    int n = 0;
    cl_point* p = close < 0 ? conv_ellarc2pgon(&pc, &p1, &p2, sdx, -sdy, edx, -edy, 0.05, &n)
                            : conv_ellarccl2pgon(&pc, &p1, &p2, sdx, -sdy, edx, -edy, close, 0.05, &n);
    if (p && n > 0) {
        std::vector<XPoint> q;
        for (int i = 0; i < n; i++)
            q.push_back(XPoint{_short(cl_round(p[i].x)), _short(cl_round(p[i].y))});
        // Open elliptical arcs are polylines in the line bundle. Closed ones are areas with
        // interior and edge.
        if (close < 0) {
            _lineBundle(r);
            r->surface->drawPolyline(q.data(), n);
        } else {
            _area(r, q);
        }
    }
    free(p);
}

void _ellArc(cl_zv* zv, cl_point* c, cl_point* d1, cl_point* d2, double sdx, double sdy, double edx, double edy) {
    _ellArcAny(zv, c, d1, d2, sdx, sdy, edx, edy, -1);
}
void _ellArcClose(cl_zv* zv, cl_point* c, cl_point* d1, cl_point* d2, double sdx, double sdy, double edx,
                  double edy, int close) {
    _ellArcAny(zv, c, d1, d2, sdx, sdy, edx, edy, close);
}

// Text is collected and drawn by CGMtext; nothing happens without a record.
void _text(cl_zv* zv, cl_point* p, int final, const char* text) {
    if (_CgmData* r = CGMrecord(zv)) CGMtext(r, p, final, text, false, 0, 0);
}
// Restricted text also passes its box width and height, which limit the stroke-font drawing
// through CGMfitScale.
void _restrictedText(cl_zv* zv, cl_point* p, int final, const char* text, double w, double h) {
    if (_CgmData* r = CGMrecord(zv)) CGMtext(r, p, final, text, true, w, h);
}
void _appendText(cl_zv* zv, int final, const char* text) {
    if (_CgmData* r = CGMrecord(zv)) CGMappendText(r, final, text);
}

// ---- Attributes

void _lineType(cl_zv* zv, int t) {
    // Types 1 to 5 become line styles 0 to 4.
    if (_CgmData* r = CGMrecord(zv)) r->lineStyle = CGMlineStyle(t);
}
void _lineWidth(cl_zv* zv, double w) {
    // Widths are scaled into pixels and kept at 1 or more.
    if (_CgmData* r = CGMrecord(zv)) r->lineWidth = _width(zv_scale_line(zv, w));
}
void _lineColour(cl_zv* zv, cl_color_spec* c) {
    if (_CgmData* r = CGMrecord(zv)) r->lineColor = _color(r, c);
}
void _markerType(cl_zv* zv, int t) {
    if (_CgmData* r = CGMrecord(zv)) r->markerType = t;
}
void _markerSize(cl_zv* zv, double v) {
    // Marker size uses the line scale and the same 1 to 32767 pixel range as widths.
    if (_CgmData* r = CGMrecord(zv)) r->markerSize = _width(zv_scale_line(zv, v));
}
void _markerColour(cl_zv* zv, cl_color_spec* c) {
    if (_CgmData* r = CGMrecord(zv)) r->markerColor = _color(r, c);
}
void _fontIndex(cl_zv* zv, int i) {
    if (_CgmData* r = CGMrecord(zv)) r->text.fontIndex = i;
}
void _expansion(cl_zv* zv, double v) {
    if (_CgmData* r = CGMrecord(zv)) r->text.expansion = v;
}
void _spacing(cl_zv* zv, double v) {
    if (_CgmData* r = CGMrecord(zv)) r->text.spacing = v;
}
void _textColour(cl_zv* zv, cl_color_spec* c) {
    if (_CgmData* r = CGMrecord(zv)) r->text.color = _color(r, c);
}
// Both heights are kept: pixels for X fonts and the interpreter's characters, metafile units for
// the stroke fonts' size.
void _height(cl_zv* zv, double h) {
    if (_CgmData* r = CGMrecord(zv)) {
        r->text.heightPixels = zv_scale_height(zv, h);
        r->text.heightMeta = h;
    }
}
void _orientation(cl_zv* zv, cl_vector* up, cl_vector* base) {
    _CgmData* r = CGMrecord(zv);
    if (!r || !up || !base) return;
    r->text.upX = up->x;
    r->text.upY = up->y;
    r->text.baseX = base->x;
    r->text.baseY = base->y;
}
void _path(cl_zv* zv, int p) {
    if (_CgmData* r = CGMrecord(zv)) r->text.path = p;
}
// The continuous alignment values are ignored; only the horizontal and vertical kinds are kept.
void _alignment(cl_zv* zv, int h, int v, double, double) {
    _CgmData* r = CGMrecord(zv);
    if (!r) return;
    r->text.horizontal = h;
    r->text.vertical = v;
}
void _interior(cl_zv* zv, int style) {
    _CgmData* r = CGMrecord(zv);
    if (!r) return;
    // Style 4 is empty, 0 hollow and 3 hatched. Any other style, pattern included, fills solid.
    r->empty = style == 4;
    r->hollow = style == 0;
    r->hatch = style == 3;
}
void _fillColour(cl_zv* zv, cl_color_spec* c) {
    if (_CgmData* r = CGMrecord(zv)) r->fillColor = _color(r, c);
}
void _hatchIndex(cl_zv* zv, int i) {
    if (_CgmData* r = CGMrecord(zv)) r->hatchIndex = i;
}
// Patterns are not supported, so the index is ignored.
void _patternIndex(cl_zv*, int) {}
void _edgeType(cl_zv* zv, int t) {
    if (_CgmData* r = CGMrecord(zv)) r->edgeStyle = CGMlineStyle(t);
}
void _edgeWidth(cl_zv* zv, double w) {
    if (_CgmData* r = CGMrecord(zv)) r->edgeWidth = _width(zv_scale_edge(zv, w));
}
void _edgeColour(cl_zv* zv, cl_color_spec* c) {
    if (_CgmData* r = CGMrecord(zv)) r->edgeColor = _color(r, c);
}
// Only the value 1 makes edges visible.
void _edgeVisibility(cl_zv* zv, int v) {
    if (_CgmData* r = CGMrecord(zv)) r->edgeVisible = v == 1;
}
// Colour table entries are ignored; colours are resolved from RGB by CGMcolor.
void _colourTable(cl_zv*, int, int, cl_color_spec*) {}

}  // namespace

// The state a new record has: zero widths and styles, black colours and invisible edges. The
// interior is solid (none of empty, hollow or hatch), and marker type 0 draws nothing.
void CGMresetAttributes(_CgmData* r) {
    r->lineStyle = r->edgeStyle = 0;
    r->lineWidth = r->edgeWidth = 0;
    r->lineColor = r->edgeColor = r->fillColor = r->markerColor = CgmColor{0, 0, 0, nullptr};
    r->edgeVisible = 0;
    r->empty = r->hollow = r->hatch = 0;
    r->hatchIndex = 0;
    r->markerType = 0;
    r->markerSize = 0;
    // Text starts with font 1, black, expansion 1, up vector (0,1) and base vector (1,0). Path,
    // alignment, spacing and height stay zero from the value-initialisation.
    _CgmTextAttrs t{};
    t.fontIndex = 1;
    t.color = CgmColor{0, 0, 0, nullptr};
    t.expansion = 1.0;
    t.upY = 1.0;
    t.baseX = 1.0;
    r->text = t;
}

// The record is the display info attached to the interpreter's view.
_CgmData* CGMrecord(cl_zv* zv) { return (_CgmData*)zv_get_disp_info(zv); }

// Types outside 1 to 5 pass through unchanged, so 7 stays 7 and 0 stays 0.
int CGMlineStyle(int type) { return type >= 1 && type <= 5 ? type - 1 : type; }

// NaN becomes 0 here rather than the -32768 _short would give. Other values are clamped and
// truncated.
int CGMpixel(double v) { return std::isnan(v) ? 0 : _short(v); }

// RGB is always kept. The allocated colour is filled in only when the file has a colour table, and
// is null otherwise.
CgmColor CGMcolor(_CgmData* r, int red, int green, int blue) {
    CgmColor c{red, green, blue, nullptr};
    if (r && r->file && r->file->colors) c.color = r->file->colors->query(red, green, blue);
    return c;
}

// The pixel rectangle of a metafile rectangle, corners ordered.
static void _pixelRect(cl_zv* zv, const cl_rect& m, int* x1, int* y1, int* x2, int* y2) {
    double a = zv_scale(zv, m.x1, 0), b = zv_scale(zv, m.x2, 0);
    double c = zv_scale(zv, m.y1, 1), d = zv_scale(zv, m.y2, 1);
    *x1 = _short(std::min(a, b));
    *x2 = _short(std::max(a, b));
    *y1 = _short(std::min(c, d));
    *y2 = _short(std::max(c, d));
}

// A negative origin is moved to 0 before the size is taken. For x1 = -5 and x2 = 100, the result
// is x 0 with width 100. An empty or inverted area becomes a 1 by 1 rectangle rather than a zero
// or negative size.
static void _setClip(_CgmData* r, int x1, int y1, int x2, int y2) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0) w = h = 1;
    r->surface->setClipRect(x1, y1, w, h);
}

// Clips to the intersection of two rectangles. The first is the exposed extent while exposing,
// otherwise the picture extent. The second is the clip rectangle when clipping is on, otherwise
// the picture extent. For area (0,0)-(500,400) and clip (100,50)-(600,300), the result is (100,50)
// with size 400 by 250.
void CGMapplyClip(_CgmData* r) {
    if (!r || !r->surface || !r->display) return;
    const cl_rect& area = (r->displayFlags & CGM_EXPOSING) ? r->exposedExtent : r->pictureExtent;
    const cl_rect& box = r->clipIndicator ? r->clip : r->pictureExtent;
    int ax1, ay1, ax2, ay2, bx1, by1, bx2, by2;
    _pixelRect(r->display, area, &ax1, &ay1, &ax2, &ay2);
    _pixelRect(r->display, box, &bx1, &by1, &bx2, &by2);
    int x1 = std::max(ax1, bx1), y1 = std::max(ay1, by1), x2 = std::min(ax2, bx2), y2 = std::min(ay2, by2);
    _setClip(r, x1, y1, x2, y2);
}

// Ignores the clip rectangle and limits drawing to the exposed area alone.
void CGMclipToExposed(_CgmData* r) {
    if (!r || !r->surface || !r->display) return;
    int x1, y1, x2, y2;
    _pixelRect(r->display, r->exposedExtent, &x1, &y1, &x2, &y2);
    _setClip(r, x1, y1, x2, y2);
}

// The table is built once per record. If allocation fails the table stays null, and a later call
// tries again.
void CGMbuildDriver(_CgmData* r) {
    if (r->table) return;
    // The parentheses zero every slot, so slots not set below stay empty.
    cl_callback* t = new (std::nothrow) cl_callback[CL_DRIVER_ENTRIES]();
    if (!t) return;
    cl_set_callback<0>(t, _beginMetafile);
    cl_set_callback<1>(t, _endMetafile);
    cl_set_callback<2>(t, _nothing);
    cl_set_callback<3>(t, _beginBody);
    cl_set_callback<4>(t, _nothing);
    cl_set_callback<74>(t, _clipRect);
    cl_set_callback<75>(t, _clipIndicator);
    cl_set_callback<105>(t, _polyline);
    cl_set_callback<106>(t, _disjoint);
    cl_set_callback<107>(t, _markers);
    cl_set_callback<108>(t, _text);
    cl_set_callback<109>(t, _restrictedText);
    cl_set_callback<110>(t, _appendText);
    cl_set_callback<111>(t, _polygon);
    cl_set_callback<112>(t, _polygonSet);
    cl_set_callback<113>(t, _cells);
    cl_set_callback<115>(t, _rectangle);
    cl_set_callback<116>(t, _circle);
    cl_set_callback<117>(t, _arc3);
    cl_set_callback<118>(t, _arc3Close);
    cl_set_callback<119>(t, _arcCentre);
    cl_set_callback<120>(t, _arcCentreClose);
    cl_set_callback<121>(t, _ellipse);
    cl_set_callback<122>(t, _ellArc);
    cl_set_callback<123>(t, _ellArcClose);
    cl_set_callback<141>(t, _lineType);
    cl_set_callback<142>(t, _lineWidth);
    cl_set_callback<143>(t, _lineColour);
    cl_set_callback<145>(t, _markerType);
    cl_set_callback<146>(t, _markerSize);
    cl_set_callback<147>(t, _markerColour);
    cl_set_callback<149>(t, _fontIndex);
    cl_set_callback<151>(t, _expansion);
    cl_set_callback<152>(t, _spacing);
    cl_set_callback<153>(t, _textColour);
    cl_set_callback<154>(t, _height);
    cl_set_callback<155>(t, _orientation);
    cl_set_callback<156>(t, _path);
    cl_set_callback<157>(t, _alignment);
    cl_set_callback<161>(t, _interior);
    cl_set_callback<162>(t, _fillColour);
    cl_set_callback<163>(t, _hatchIndex);
    cl_set_callback<164>(t, _patternIndex);
    cl_set_callback<166>(t, _edgeType);
    cl_set_callback<167>(t, _edgeWidth);
    cl_set_callback<168>(t, _edgeColour);
    cl_set_callback<169>(t, _edgeVisibility);
    cl_set_callback<173>(t, _colourTable);
    r->table = t;
}
