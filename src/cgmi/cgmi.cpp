// Metafiles, displays, drawing through the driver callbacks, coordinates, zoom and PostScript output.
#include "cgmi/cgmi.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "base/err.h"
#include "cgmi/cgmi_internal.h"

using cgmi::Colour;
using cgmi::Elem;
using cgmi::Meta;
using cgmi::Picture;

// Wraps a driver's callback table. A driver made by zv_install_parse_driver belongs to that
// display and is deleted with it.
struct cl_driver {
    cl_callback* table;
};

// Pushed by zv_zoom. zv_unzoom restores the window from it, and zv_get_zoom_window_size reads the
// pixel size saved with it.
struct ZoomLevel {
    cl_rect window;
    int width, height;  // display size kept with the level
};

// A display of one picture of a metafile. The metafile is not owned and is never deleted here. The
// parent and children links do not own each other: destroying a parent leaves its children with no
// parent. The window is the metafile area mapped onto the pixel extent given by left, bottom,
// right and top.
struct cl_zv {
    cl_meta* meta;
    cl_zv* parent;
    std::vector<cl_zv*> children;
    // Zero-based. Only zv_set_pict_num changes it, and only to a number that exists; a child
    // starts with its parent's picture.
    int picture;            // index into the pictures
    cl_driver* driver;      // current driver
    std::vector<cl_driver*> drivers;
    void* info;
    // The pixel extent. Left maps to window x1 and bottom to window y1; zv_create sets it to 350
    // by 350 with top at 0.
    int left, bottom, right, top;
    bool hasBase;           // a child's own full window
    cl_rect base;           // the full window (the picture extent for a top display)
    cl_rect window;         // the part of the picture shown
    std::vector<ZoomLevel> zooms;
    // Replay state.
    int lineMode, edgeMode, markerMode;
    // Filled by _resetTable at the start of every replay and print, and extended by colour table
    // elements.
    std::vector<Colour> table;
};

namespace {

const double kPi = 3.14159265358979323846;

// Created once, on first use, and shared by every display.
_Err* _err() {
    static _Err* e = ERRnew("CGM");
    return e;
}

void _damaged(const std::string& why) { ERRerrNum(_err(), 4370, why.c_str()); }

// Null when there is no display, no metafile or no picture. Otherwise the picture index is trusted
// to be in range.
const Picture* _picture(const cl_zv* zv) {
    if (!zv || !zv->meta || zv->meta->m.pictures.empty()) return nullptr;
    return &zv->meta->m.pictures[zv->picture];
}

// A display with no picture gets the unit square, so later divisions by its width or height do not
// divide by zero.
cl_rect _extent(const cl_zv* zv) {
    const Picture* p = _picture(zv);
    return p ? p->extent : cl_rect{0, 0, 1, 1};
}

cl_rect _full(const cl_zv* zv) { return zv->hasBase ? zv->base : _extent(zv); }

// The default colour table: background white, foreground black, then primaries.
void _resetTable(cl_zv* zv) {
    // Every one of the 256 entries is a direct colour whose index is its own position. Entries
    // from 8 on are black.
    static const int rgb[8][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},
                                  {0, 0, 255},     {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    zv->table.assign(256, Colour());
    for (int i = 0; i < 256; i++) {
        Colour& c = zv->table[i];
        c.isIndexed = false;
        c.index = i;
        c.r = i < 8 ? rgb[i][0] : 0;
        c.g = i < 8 ? rgb[i][1] : 0;
        c.b = i < 8 ? rgb[i][2] : 0;
    }
}

// Kind 0 is an indexed colour and kind 1 a direct one. An indexed colour takes the RGB of its
// table entry, or black when the index lies outside the table.
cl_color_spec _colourOf(cl_zv* zv, const Colour& c) {
    cl_color_spec s;
    s.kind = c.isIndexed ? 0 : 1;
    s.index = static_cast<int32_t>(c.index);
    if (c.isIndexed) {
        const Colour* t = c.index >= 0 && c.index < static_cast<long>(zv->table.size()) ? &zv->table[c.index] : nullptr;
        s.red = t ? t->r : 0;
        s.green = t ? t->g : 0;
        s.blue = t ? t->b : 0;
    } else {
        s.red = c.r;
        s.green = c.g;
        s.blue = c.b;
    }
    return s;
}

// Calls entry N of the current driver with that entry's own argument list (cgmi.h).
template <int N, typename... Args>
void _call(cl_zv* zv, Args... args) {
    // With no current driver, or no callback at entry N, nothing happens, so a driver may leave
    // entries it does not handle empty.
    if (!zv->driver || !zv->driver->table) return;
    if (auto cb = cl_get_callback<N>(zv->driver->table)) cb(zv, args...);
}

// Calls whichever of the entries E... equals n (an entry computed from an element's number).
template <int... E, typename... Args>
void _callOneOf(cl_zv* zv, int n, Args... args) {
    ((n == E ? _call<E>(zv, args...) : void()), ...);
}

// Whether an element's points meet the limiting rectangle (elements without points always do).
bool _meets(const Elem& e, const cl_brect* limit) {
    // Only point-bearing primitives of class 4 are tested. Their points' bounding box must overlap
    // the limit, which is normalised first; touching its edge is enough. Such an element with no
    // coordinates fails the test, because its box stays inverted.
    if (!limit || e.cls != 4) return true;
    if (!(e.id == 1 || e.id == 2 || e.id == 3 || e.id == 7 || e.id == 8 || e.id == 11)) return true;
    double lx = std::min(limit->x1, limit->x2), hx = std::max(limit->x1, limit->x2);
    double ly = std::min(limit->y1, limit->y2), hy = std::max(limit->y1, limit->y2);
    double x1 = 1e300, x2 = -1e300, y1 = 1e300, y2 = -1e300;
    for (size_t i = 0; i + 1 < e.v.size(); i += 2) {
        x1 = std::min(x1, e.v[i]);
        x2 = std::max(x2, e.v[i]);
        y1 = std::min(y1, e.v[i + 1]);
        y2 = std::max(y2, e.v[i + 1]);
    }
    return !(x2 < lx || x1 > hx || y2 < ly || y1 > hy);
}

// Pairs consecutive values into points, from the value at index from, until count points exist. A
// trailing odd value is dropped, so 7 values give 3 points.
std::vector<cl_point> _points(const std::vector<double>& v, size_t from = 0, size_t count = (size_t)-1) {
    std::vector<cl_point> p;
    for (size_t i = from; i + 1 < v.size() && p.size() < count; i += 2) p.push_back(cl_point{v[i], v[i + 1]});
    return p;
}

// Sends one element to the current driver. Class 3 covers the clip rectangle (entry 74) and the
// clip indicator (75). Class 4 primitives go to entries 105 + id - 1, and class 5 attributes to
// 140 + id - 1. Elements of other classes, and ids not listed, are ignored. The values each case
// reads are taken as present in e.v, e.n, e.c and e.s.
void _replay(cl_zv* zv, const Elem& e) {
    const std::vector<double>& v = e.v;
    switch (e.cls) {
    case 3:
        if (e.id == 5) {
            cl_rect r{v[0], v[1], v[2], v[3]};
            _call<74>(zv, &r);
        } else if (e.id == 6) {
            _call<75>(zv, static_cast<int>(e.n[0]));
        }
        return;
    case 4: {
        // For example, a class 4 element with id 7 computes entry 111 and reaches _call<111>
        // through _callOneOf.
        int entry = 105 + e.id - 1;
        switch (e.id) {
        case 1: case 2: case 3: case 7: {
            std::vector<cl_point> p = _points(v);
            _callOneOf<105, 106, 107, 111>(zv, entry, p.data(), static_cast<int>(p.size()));
            return;
        }
        case 4: {
            cl_point p{v[0], v[1]};
            // The point is the text's position, n[0] is passed as given, and e.s is the text.
            _call<108>(zv, &p, static_cast<int>(e.n[0]), e.s.c_str());
            return;
        }
        case 5: {
            cl_point p{v[2], v[3]};
            // For this element v[2] and v[3] hold the position, while v[0] and v[1] go after the
            // text; zv_print treats those two as the width and height of the text's box.
            _call<109>(zv, &p, static_cast<int>(e.n[0]), e.s.c_str(), v[0], v[1]);
            return;
        }
        case 6:
            // Text appended to the current one carries no position of its own.
            _call<110>(zv, static_cast<int>(e.n[0]), e.s.c_str());
            return;
        case 8: {
            std::vector<cl_point> p = _points(v);
            // The flags are copied into an int array because that is the type the driver entry
            // takes.
            std::vector<int> flags(e.n.begin(), e.n.end());
            _call<112>(zv, p.data(), flags.data(), static_cast<int>(p.size()));
            return;
        }
        case 9: {
            // Only the first three points of the cell array are passed.
            std::vector<cl_point> p = _points(v, 0, 3);
            int nx = static_cast<int>(e.n[0]), ny = static_cast<int>(e.n[1]);
            // Cells as indexes into a table of the distinct colours (at most 128; others take the nearest).
            std::vector<signed char> cells(e.c.size());
            std::vector<unsigned char> table;
            for (size_t i = 0; i < e.c.size(); i++) {
                cl_color_spec s = _colourOf(zv, e.c[i]);
                // An exact match ends the search. Otherwise the nearest colour seen so far by
                // squared RGB distance is kept. For example, with a full table holding (255,0,0)
                // and (0,0,0), the colour (250,0,0) is at distance 25 from red and 62500 from
                // black, and takes red's index.
                int found = -1, best = 0;
                long bestDistance = -1;
                for (size_t k = 0; k < table.size() / 3; k++) {
                    long dr = table[3 * k] - s.red, dg = table[3 * k + 1] - s.green, db = table[3 * k + 2] - s.blue;
                    long d = dr * dr + dg * dg + db * db;
                    if (d == 0) {
                        found = static_cast<int>(k);
                        break;
                    }
                    if (bestDistance < 0 || d < bestDistance) {
                        bestDistance = d;
                        best = static_cast<int>(k);
                    }
                }
                // New colours are added only while fewer than 128 are in the table, so every index
                // fits in a signed char.
                if (found < 0 && table.size() / 3 < 128) {
                    found = static_cast<int>(table.size() / 3);
                    table.push_back(static_cast<unsigned char>(s.red));
                    table.push_back(static_cast<unsigned char>(s.green));
                    table.push_back(static_cast<unsigned char>(s.blue));
                }
                cells[i] = static_cast<signed char>(found >= 0 ? found : best);
            }
            // Rows of the cells are nx apart, and the table has three bytes per colour.
            cl_pixmap pm{cells.data(), nx, table.data(), static_cast<int>(table.size() / 3)};
            _call<113>(zv, &p[0], &p[1], &p[2], nx, ny, static_cast<int>(e.n[2]), &pm);
            return;
        }
        case 11: {
            cl_rect r{v[0], v[1], v[2], v[3]};
            _call<115>(zv, &r);
            return;
        }
        case 12: {
            cl_point c{v[0], v[1]};
            // v[2] is the radius.
            _call<116>(zv, &c, v[2]);
            return;
        }
        case 13: case 14: {
            cl_point a{v[0], v[1]}, b{v[2], v[3]}, c{v[4], v[5]};
            if (e.id == 13) _call<117>(zv, &a, &b, &c);
            else _call<118>(zv, &a, &b, &c, static_cast<int>(e.n[0]));
            return;
        }
        case 15: case 16: {
            cl_point c{v[0], v[1]};
            // v[2] to v[5] are the start and end vectors and v[6] is the radius.
            if (e.id == 15) _call<119>(zv, &c, v[2], v[3], v[4], v[5], v[6]);
            else _call<120>(zv, &c, v[2], v[3], v[4], v[5], v[6], static_cast<int>(e.n[0]));
            return;
        }
        case 17: case 18: case 19: {
            // The centre and the two conjugate diameter ends. The elliptical arcs add start and
            // end vectors in v[6] to v[9]; the closed arc also passes n[0].
            cl_point c{v[0], v[1]}, d1{v[2], v[3]}, d2{v[4], v[5]};
            if (e.id == 17) _call<121>(zv, &c, &d1, &d2);
            else if (e.id == 18) _call<122>(zv, &c, &d1, &d2, v[6], v[7], v[8], v[9]);
            else _call<123>(zv, &c, &d1, &d2, v[6], v[7], v[8], v[9], static_cast<int>(e.n[0]));
            return;
        }
        }
        return;
    }
    case 5: {
        int entry = 140 + e.id - 1;
        switch (e.id) {
        // Attributes carrying one integer pass n[0].
        case 2: case 6: case 10: case 24: case 25: case 27: case 17: case 22: case 30:
            _callOneOf<141, 145, 149, 163, 164, 166, 156, 161, 169>(zv, entry, static_cast<int>(e.n[0]));
            return;
        // Attributes carrying one real pass v[0].
        case 3: case 7: case 12: case 13: case 15: case 28:
            _callOneOf<142, 146, 151, 152, 154, 167>(zv, entry, v[0]);
            return;
        // Colour attributes are resolved through the colour table before they reach the driver.
        case 4: case 8: case 14: case 23: case 29: {
            cl_color_spec s = _colourOf(zv, e.c[0]);
            _callOneOf<143, 147, 153, 162, 168>(zv, entry, &s);
            return;
        }
        case 16: {
            cl_vector up{v[0], v[1]}, base{v[2], v[3]};
            _call<155>(zv, &up, &base);
            return;
        }
        case 18:
            // Two integer choices and two reals. The print code reads n[0] as the horizontal and
            // n[1] as the vertical alignment.
            _call<157>(zv, static_cast<int>(e.n[0]), static_cast<int>(e.n[1]), v[0], v[1]);
            return;
        case 34: {
            // Colours from index n[0] onward replace table entries, and the table grows as needed
            // up to 65536 entries. Entries outside that range are skipped in the table but still
            // passed to the driver.
            long start = e.n[0];
            std::vector<cl_color_spec> colours;
            for (size_t i = 0; i < e.c.size(); i++) {
                long at = start + static_cast<long>(i);
                if (at >= 0 && at < 65536) {
                    if (at >= static_cast<long>(zv->table.size())) zv->table.resize(at + 1);
                    zv->table[at] = e.c[i];
                    // Stored as direct colours, so an indexed lookup of this entry gives its RGB
                    // values and not another index.
                    zv->table[at].isIndexed = false;
                }
                colours.push_back(_colourOf(zv, e.c[i]));
            }
            _call<173>(zv, static_cast<int>(start), static_cast<int>(colours.size()), colours.data());
            return;
        }
        }
        return;
    }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Files.

int meta_valid_cgm(FILE* in) {
    // Reads the whole metafile to test it, then seeks back to where the stream was when ftell
    // succeeded. A failure reports its reason.
    if (!in) return 0;
    cgmi::Meta m;
    std::string why;
    long at = ftell(in);
    bool ok = cgmi::ReadMetafile(in, &m, &why);
    if (at >= 0) fseek(in, at, SEEK_SET);
    if (!ok) _damaged(why);
    return ok ? 1 : 0;
}

// Both string outputs start as null. On success they are strdup copies that the caller frees. The
// extent reported is that of the first picture. Failure reports nothing and leaves the stream
// where the read stopped.
int meta_get_cgm_info(FILE* in, char** name, char** description, double* x1, double* y1, double* x2, double* y2) {
    if (name) *name = nullptr;
    if (description) *description = nullptr;
    cgmi::Meta m;
    std::string why;
    if (!in || !cgmi::ReadMetafile(in, &m, &why)) return 0;
    if (name) *name = strdup(m.name.c_str());
    if (description) *description = strdup(m.description.c_str());
    const cl_rect& e = m.pictures[0].extent;
    if (x1) *x1 = e.x1;
    if (y1) *y1 = e.y1;
    if (x2) *x2 = e.x2;
    if (y2) *y2 = e.y2;
    return 1;
}

// A metafile that fails to read is reported with its reason and freed; null comes back.
cl_meta* meta_create(FILE* in) {
    if (!in) return nullptr;
    cl_meta* meta = new (std::nothrow) cl_meta();
    if (!meta) return nullptr;
    std::string why;
    if (!cgmi::ReadMetafile(in, &meta->m, &why)) {
        _damaged(why);
        delete meta;
        return nullptr;
    }
    return meta;
}

void meta_destroy(cl_meta* meta) { delete meta; }

// Without fonts in the metafile, a static default list is returned. Otherwise the null-terminated
// array is rebuilt in the metafile on each call; its pointers stay valid while the metafile lives
// and until the next call.
const char** cl_font_names(cl_meta* meta) {
    static const char* defaults[] = {"Helvetica", "Times-Roman", "Courier", "Symbol", nullptr};
    if (!meta || meta->m.fonts.empty()) return defaults;
    meta->m.fontNames.clear();
    for (const std::string& f : meta->m.fonts) meta->m.fontNames.push_back(f.c_str());
    meta->m.fontNames.push_back(nullptr);
    return meta->m.fontNames.data();
}

// ---------------------------------------------------------------------------------------------------------
// Displays.

cl_zv* zv_create(cl_meta* meta) {
    // Value-initialisation leaves the picture at 0, no driver, no parent and no base. The window
    // starts as the first picture's extent.
    if (!meta || meta->m.pictures.empty()) return nullptr;
    cl_zv* zv = new (std::nothrow) cl_zv();
    if (!zv) return nullptr;
    zv->meta = meta;
    zv->left = 0;
    zv->bottom = 350;
    zv->right = 350;
    zv->top = 0;
    zv->window = _extent(zv);
    return zv;
}

void zv_destroy(cl_zv* zv) {
    if (!zv) return;
    // Children are orphaned, not destroyed. The display also leaves its parent's list. Only the
    // drivers it installed itself are deleted, and the metafile is kept.
    for (cl_zv* c : zv->children) c->parent = nullptr;
    if (zv->parent) {
        auto& s = zv->parent->children;
        s.erase(std::remove(s.begin(), s.end(), zv), s.end());
    }
    for (cl_driver* d : zv->drivers) delete d;
    delete zv;
}

// The pixel rectangle is mapped through the parent's current window into metafile coordinates,
// which become the child's base and window. For example, a parent window from 0 to 1000 wide over
// 350 pixels maps left 35 and right 70 to x 100 and 200. A rectangle of zero width or height gives
// no child. The child gets the default pixel extent.
cl_zv* zv_create_child(cl_zv* parent, int left, int top, int right, int bottom) {
    if (!parent) return nullptr;
    cl_zv* zv = zv_create(parent->meta);
    if (!zv) return nullptr;
    zv->parent = parent;
    zv->picture = parent->picture;
    double ax = zv_scale2cgm(parent, left, 0), bx = zv_scale2cgm(parent, right, 0);
    double ay = zv_scale2cgm(parent, bottom, 1), by = zv_scale2cgm(parent, top, 1);
    if (ax == bx || ay == by) {
        delete zv;
        return nullptr;
    }
    zv->hasBase = true;
    zv->base = cl_rect{ax, ay, bx, by};
    zv->window = zv->base;
    parent->children.push_back(zv);
    return zv;
}

cl_zv* zv_get_parent(cl_zv* zv) { return zv ? zv->parent : nullptr; }

// The driver belongs to the display and becomes its current one. Several may be installed and
// switched with zv_set_cur_disp.
cl_driver* zv_install_parse_driver(cl_zv* zv, cl_callback* table) {
    if (!zv || !table) return nullptr;
    cl_driver* d = new (std::nothrow) cl_driver{table};
    if (!d) return nullptr;
    zv->drivers.push_back(d);
    zv->driver = d;
    return d;
}

// Only drivers installed on this display are removed. If the removed one was current, the display
// is left with no driver, and zv_cgm_meta_parse returns 0 until another is set.
void zv_uninstall_parse_driver(cl_zv* zv, cl_driver* driver) {
    if (!zv || !driver) return;
    auto it = std::find(zv->drivers.begin(), zv->drivers.end(), driver);
    if (it == zv->drivers.end()) return;
    zv->drivers.erase(it);
    if (zv->driver == driver) zv->driver = nullptr;
    delete driver;
}

// A null driver keeps the current one, while info is always replaced. A driver set here is not
// recorded among the display's own, so zv_destroy does not delete it.
void zv_install_disp(cl_zv* zv, cl_driver* driver, void* info) {
    if (!zv) return;
    if (driver) zv->driver = driver;
    zv->info = info;
}

void* zv_get_disp_info(cl_zv* zv) { return zv ? zv->info : nullptr; }

void zv_set_cur_disp(cl_zv* zv, cl_driver* driver) {
    if (zv && driver) zv->driver = driver;
}

int zv_cgm_meta_parse(cl_zv* zv, cl_brect* limit) {
    const Picture* p = _picture(zv);
    if (!p || !zv->driver) return 0;
    // The table is reset on every replay, so colours set by an earlier replay's colour table
    // elements do not carry over.
    _resetTable(zv);
    // The driver sees entries 0, 2 and 3 before the body and entries 4 and 1 after it, in that
    // order.
    _call<0>(zv);
    _call<2>(zv);
    _call<3>(zv);
    for (const Elem& e : p->body)
        if (_meets(e, limit)) _replay(zv, e);
    _call<4>(zv);
    _call<1>(zv);
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Extent and zoom.

void zv_set_disp_ext(cl_zv* zv, int left, int bottom, int right, int top) {
    if (!zv) return;
    zv->left = left;
    zv->bottom = bottom;
    zv->right = right;
    zv->top = top;
}

void zv_set_disp_ext_nozoom(cl_zv* zv, int left, int bottom, int right, int top) {
    zv_set_disp_ext(zv, left, bottom, right, top);
}

// The outputs come in the order left, top, right, bottom, unlike the setter's left, bottom, right,
// top.
void zv_get_disp_ext(cl_zv* zv, int* left, int* top, int* right, int* bottom) {
    if (!zv) return;
    if (left) *left = zv->left;
    if (top) *top = zv->top;
    if (right) *right = zv->right;
    if (bottom) *bottom = zv->bottom;
}

void zv_reset_disp_ext(cl_zv* zv) {
    if (!zv) return;
    zv->zooms.clear();
    zv->window = _full(zv);
}

void zv_get_ext_rect(cl_zv* zv, cl_rect* rect) {
    if (zv && rect) *rect = _full(zv);
}

void zv_get_cgm_ext(cl_zv* zv, cl_cgm_ext* ext) {
    if (!zv || !ext) return;
    cl_rect e = _full(zv);
    double w = e.x2 - e.x1, h = e.y2 - e.y1;
    // For example, an extent 200 wide and 100 high gives 0.5. A zero width gives 1.
    ext->aspect = w != 0 ? fabs(h / w) : 1.0;
    ext->extent = e;
}

void zv_get_cgm_bg_color(cl_zv* zv, cl_color_spec* colour) {
    const Picture* p = _picture(zv);
    if (!p || !colour) return;
    // Resetting the table discards any colour table from an earlier replay, so the background is
    // resolved against the default colours.
    _resetTable(zv);
    *colour = _colourOf(zv, p->background);
}

// x and y are the top-left pixel of the rectangle, and y + height maps to the window's y1. For
// example, with a window of 0 to 1000 on both axes over the default 350-pixel extent, the
// rectangle 35, 0, 35, 35 becomes x 100 to 200 and y 900 to 1000. The old window and pixel size
// are pushed first.
void zv_zoom(cl_zv* zv, int x, int y, int width, int height) {
    if (!zv || width == 0 || height == 0) return;
    double x1 = zv_scale2cgm(zv, x, 0), x2 = zv_scale2cgm(zv, x + width, 0);
    double y1 = zv_scale2cgm(zv, y + height, 1), y2 = zv_scale2cgm(zv, y, 1);
    if (x1 == x2 || y1 == y2) return;
    zv->zooms.push_back(ZoomLevel{zv->window, abs(zv->right - zv->left), abs(zv->bottom - zv->top)});
    zv->window = cl_rect{x1, y1, x2, y2};
}

int zv_unzoom(cl_zv* zv) {
    if (!zv || zv->zooms.empty()) return 0;
    // Only the window is restored. The pixel extent in effect when the zoom was made stays as it
    // is now.
    zv->window = zv->zooms.back().window;
    zv->zooms.pop_back();
    return 1;
}

void zv_rezoom(cl_zv* zv, int x, int y, int width, int height) {
    if (!zv) return;
    // Sets the pixel extent from a top-left corner and size. The zoom stack and the window are
    // untouched.
    zv_set_disp_ext(zv, x, y + height, x + width, y);
}

// Axis 1 is x and any other value is y. Fractions of the full window set that axis alone, and
// nothing is pushed on the zoom stack. For example, 0.25 to 0.5 over 0 to 1000 gives 250 to 500. A
// high not above low is ignored.
void zv_percent_zoom(cl_zv* zv, int axis, double low, double high) {
    if (!zv || high <= low) return;
    cl_rect f = _full(zv);
    if (axis == 1) {
        zv->window.x1 = f.x1 + low * (f.x2 - f.x1);
        zv->window.x2 = f.x1 + high * (f.x2 - f.x1);
    } else {
        zv->window.y1 = f.y1 + low * (f.y2 - f.y1);
        zv->window.y2 = f.y1 + high * (f.y2 - f.y1);
    }
}

void zv_get_visible_ext(cl_zv* zv, int axis, double* low, double* high) {
    if (!zv) return;
    cl_rect f = _full(zv);
    double a, b;
    if (axis == 1) {
        a = (zv->window.x1 - f.x1) / (f.x2 - f.x1);
        b = (zv->window.x2 - f.x1) / (f.x2 - f.x1);
    } else {
        a = (zv->window.y1 - f.y1) / (f.y2 - f.y1);
        b = (zv->window.y2 - f.y1) / (f.y2 - f.y1);
    }
    // Ordered so low never exceeds high, even when the window or full extent runs backwards.
    if (low) *low = std::min(a, b);
    if (high) *high = std::max(a, b);
}

double zv_get_mag(cl_zv* zv) {
    if (!zv) return 0.0;
    cl_rect f = _full(zv);
    double w = zv->window.x2 - zv->window.x1;
    // For example, a full width of 1000 over a window 250 wide gives 4. A zero-width window gives
    // 1.
    return w != 0 ? fabs((f.x2 - f.x1) / w) : 1.0;
}

// ---------------------------------------------------------------------------------------------------------
// Coordinates.

double zv_scale(cl_zv* zv, double value, int axis) {
    // Maps metafile values linearly onto the pixel extent: window x1 goes to left, and window y1
    // to bottom. A zero-width window axis puts every value at left or bottom.
    if (!zv) return 0;
    const cl_rect& w = zv->window;
    if (axis == 0) {
        double d = w.x2 - w.x1;
        return d != 0 ? zv->left + (value - w.x1) * (zv->right - zv->left) / d : zv->left;
    }
    double d = w.y2 - w.y1;
    return d != 0 ? zv->bottom + (value - w.y1) * (zv->top - zv->bottom) / d : zv->bottom;
}

// The inverse of zv_scale. A zero pixel span returns the window's x1 or y1.
double zv_scale2cgm(cl_zv* zv, double pixel, int axis) {
    if (!zv) return 0;
    const cl_rect& w = zv->window;
    if (axis == 0) {
        int d = zv->right - zv->left;
        return d != 0 ? w.x1 + (pixel - zv->left) * (w.x2 - w.x1) / d : w.x1;
    }
    int d = zv->top - zv->bottom;
    return d != 0 ? w.y1 + (pixel - zv->bottom) * (w.y2 - w.y1) / d : w.y1;
}

// Uses the horizontal scale alone and drops the sign. Heights are scaled the same way.
double zv_scale_dist(cl_zv* zv, double distance) {
    if (!zv) return 0;
    double d = zv->window.x2 - zv->window.x1;
    return d != 0 ? fabs(distance * (zv->right - zv->left) / d) : 0;
}

namespace {
// Mode 0 scales the width with the window. Any other mode keeps its size without the sign.
double _width(cl_zv* zv, double width, int mode) { return mode == 0 ? zv_scale_dist(zv, width) : fabs(width); }
}  // namespace

double zv_scale_line(cl_zv* zv, double width) {
    const Picture* p = _picture(zv);
    return p ? _width(zv, width, p->lineWidthMode) : 0;
}

double zv_scale_edge(cl_zv* zv, double width) {
    const Picture* p = _picture(zv);
    return p ? _width(zv, width, p->edgeWidthMode) : 0;
}

double zv_scale_height(cl_zv* zv, double height) { return zv_scale_dist(zv, height); }

// ---------------------------------------------------------------------------------------------------------
// Pictures and children.

int zv_get_num_picts(cl_zv* zv) { return zv && zv->meta ? static_cast<int>(zv->meta->m.pictures.size()) : 0; }

int zv_set_pict_num(cl_zv* zv, int number) {
    // Numbers are 1-based. A valid change clears the zoom stack and resets the window to the full
    // area, which for a child is its base.
    if (!zv || number < 1 || number > zv_get_num_picts(zv)) return 0;
    zv->picture = number - 1;
    zv->zooms.clear();
    zv->window = _full(zv);
    return 1;
}

// zv_next_pict asks for picture + 2 and zv_prev_pict for picture, because zv_set_pict_num is
// 1-based. At either end it returns 0 and nothing changes.
int zv_next_pict(cl_zv* zv) { return zv ? zv_set_pict_num(zv, zv->picture + 2) : 0; }
int zv_prev_pict(cl_zv* zv) { return zv ? zv_set_pict_num(zv, zv->picture) : 0; }
int zv_get_cur_pict_num(cl_zv* zv) { return zv ? zv->picture + 1 : 0; }

const char* zv_get_cur_pict_name(cl_zv* zv) {
    const Picture* p = _picture(zv);
    return p ? p->name.c_str() : nullptr;
}

cl_zv* zv_next_child(cl_zv* zv, cl_zv* child) {
    if (!zv || zv->children.empty()) return nullptr;
    // A null child gives the first child. A child that is not in the list, or is the last one,
    // gives null. Each call searches the list from its start.
    if (!child) return zv->children[0];
    auto it = std::find(zv->children.begin(), zv->children.end(), child);
    if (it == zv->children.end() || ++it == zv->children.end()) return nullptr;
    return *it;
}

// Skips children that show a different picture from the parent's current one.
cl_zv* zv_next_cur_child(cl_zv* zv, cl_zv* child) {
    for (cl_zv* c = zv_next_child(zv, child); c; c = zv_next_child(zv, c))
        if (c->picture == zv->picture) return c;
    return nullptr;
}

int zv_get_child_rect(cl_zv* zv, cl_zv* child, cl_rect* rect) {
    // Only a direct child showing the parent's current picture has a rectangle. It is the child's
    // window in the parent's pixels, with min and max taken so the inverted y axis gives no
    // negative size.
    if (!zv || !child || child->parent != zv || child->picture != zv->picture || !rect) return 0;
    double a = zv_scale(zv, child->window.x1, 0), b = zv_scale(zv, child->window.x2, 0);
    double c = zv_scale(zv, child->window.y1, 1), d = zv_scale(zv, child->window.y2, 1);
    *rect = cl_rect{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    return 1;
}

int zv_get_zoom_depth(cl_zv* zv) { return zv ? static_cast<int>(zv->zooms.size()) : 0; }

int zv_is_reversed(cl_zv* zv) {
    if (!zv) return 0;
    cl_rect f = _full(zv);
    return f.y1 > f.y2 ? 1 : 0;
}

void zv_get_zoom_window_size(cl_zv* zv, int* width, int* height) {
    if (!zv) return;
    int w = abs(zv->right - zv->left), h = abs(zv->bottom - zv->top);
    if (!zv->zooms.empty()) {
        // After a zoom, this is the pixel size in effect when the last zoom was made, not the
        // current one.
        w = zv->zooms.back().width;
        h = zv->zooms.back().height;
    }
    if (width) *width = w;
    if (height) *height = h;
}

// ---------------------------------------------------------------------------------------------------------
// Geometry.

double get_angle(double dx, double dy) {
    // The result lies in [0, 2π) and is 0 for a zero vector. For example, (0, -1) gives atan2's
    // -π/2, which becomes 3π/2.
    if (dx == 0 && dy == 0) return 0;
    double a = atan2(dy, dx);
    return a < 0 ? a + 2 * kPi : a;
}

double get_angle2(cl_point* centre, cl_point* point) {
    if (!centre || !point) return 0;
    return get_angle(point->x - centre->x, point->y - centre->y);
}

// Finds the circle through three points. It returns 1 for a null point or for points on one line
// (|d| below 1e-12), and 0 on success. For example, (1,0), (0,1) and (-1,0) give d = 4, centre
// (0,0) and radius 1.
int get_center_arc(cl_point* p1, cl_point* p2, cl_point* p3, cl_point* centre, double* radius) {
    if (!p1 || !p2 || !p3) return 1;
    double ax = p1->x, ay = p1->y, bx = p2->x, by = p2->y, cx = p3->x, cy = p3->y;
    double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (fabs(d) < 1e-12) return 1;
    double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    if (centre) *centre = cl_point{ux, uy};
    if (radius) *radius = hypot(ax - ux, ay - uy);
    return 0;
}

int clockwise_arc(double start, double middle, double end, double unit) {
    // Angles in units of 1/unit degree. Counter-clockwise from start, does the arc reach the middle point
    // before the end point? If not, the arc through the middle runs clockwise.
    double full = 360.0 * unit;
    auto norm = [full](double a) {
        a = fmod(a, full);
        return a < 0 ? a + full : a;
    };
    // For example, with unit 1, a start of 0, a middle of 270 and an end of 90 give m = 270 and e
    // = 90, so the arc is clockwise and 1 is returned.
    double m = norm(middle - start), e = norm(end - start);
    return m > e ? 1 : 0;
}

namespace {
// The segment count for a full turn is ceil(π / sqrt(2 * precision)), clamped to [8, 1440]. A
// precision that is not positive, NaN included, becomes 0.01. So 0.01 gives 23 and 0.001 gives 71.
int _segments(double precision) {
    if (!(precision > 0)) precision = 0.01;
    int n = static_cast<int>(ceil(kPi / sqrt(2 * precision)));
    return std::max(8, std::min(n, 1440));
}

// The array comes from malloc and is freed with free. At least one element is allocated, so an
// empty list still gives a non-null pointer with a count of 0. The count stays 0 if allocation
// fails.
cl_point* _copy(const std::vector<cl_point>& p, int* count) {
    if (count) *count = 0;
    cl_point* out = static_cast<cl_point*>(malloc(sizeof(cl_point) * (p.empty() ? 1 : p.size())));
    if (!out) return nullptr;
    if (!p.empty()) memcpy(out, p.data(), sizeof(cl_point) * p.size());
    if (count) *count = static_cast<int>(p.size());
    return out;
}

// The parameter angle at which the ellipse c + d1 cos t + d2 sin t points along (dx, dy) from its centre.
double _paramAngle(const cl_point& d1, const cl_point& d2, double dx, double dy) {
    // Solves d1 * u + d2 * v = (dx, dy) and takes the angle of (u, v). Degenerate diameters fall
    // back to the plain angle of the direction.
    double det = d1.x * d2.y - d1.y * d2.x;
    if (fabs(det) < 1e-12) return get_angle(dx, dy);
    double u = (dx * d2.y - dy * d2.x) / det, v = (d1.x * dy - d1.y * dx) / det;
    return get_angle(u, v);
}

std::vector<cl_point> _ellArc(cl_point* c, cl_point* cd1, cl_point* cd2, double sdx, double sdy, double edx,
                              double edy, double precision) {
    cl_point d1{cd1->x - c->x, cd1->y - c->y}, d2{cd2->x - c->x, cd2->y - c->y};
    double a = _paramAngle(d1, d2, sdx, sdy), b = _paramAngle(d1, d2, edx, edy);
    // The arc runs from start to end in the direction from the first to the second conjugate diameter.
    double det = d1.x * d2.y - d1.y * d2.x;
    double sweep = det >= 0 ? b - a : a - b;
    if (sweep <= 0) sweep += 2 * kPi;
    // Coordinates too large to square give no angle: the whole ellipse then, rather than a count of
    // points from a value that is not a number.
    if (!std::isfinite(sweep)) sweep = 2 * kPi;
    // The segments are the full-turn count scaled by the sweep plus one, and at least 2; n + 1
    // points result. At precision 0.001 a half ellipse gives 36 segments and 37 points.
    int n = std::max(2, static_cast<int>(_segments(precision) * sweep / (2 * kPi)) + 1);
    std::vector<cl_point> p;
    for (int i = 0; i <= n; i++) {
        // A positive determinant steps t upward, otherwise downward, so the arc follows the
        // sweep's direction.
        double t = a + (det >= 0 ? 1 : -1) * sweep * i / n;
        p.push_back(cl_point{c->x + d1.x * cos(t) + d2.x * sin(t), c->y + d1.y * cos(t) + d2.y * sin(t)});
    }
    return p;
}
}  // namespace

// Gives _segments(precision) points around the ellipse. The first point is not repeated at the
// end.
cl_point* conv_ell2pgon_prec(cl_point* c, cl_point* cd1, cl_point* cd2, double precision, int* count) {
    if (count) *count = 0;
    if (!c || !cd1 || !cd2) return nullptr;
    cl_point d1{cd1->x - c->x, cd1->y - c->y}, d2{cd2->x - c->x, cd2->y - c->y};
    int n = _segments(precision);
    std::vector<cl_point> p;
    for (int i = 0; i < n; i++) {
        double t = 2 * kPi * i / n;
        p.push_back(cl_point{c->x + d1.x * cos(t) + d2.x * sin(t), c->y + d1.y * cos(t) + d2.y * sin(t)});
    }
    return _copy(p, count);
}

cl_point* conv_ellarc2pgon(cl_point* c, cl_point* cd1, cl_point* cd2, double sdx, double sdy, double edx, double edy,
                           double precision, int* count) {
    if (count) *count = 0;
    if (!c || !cd1 || !cd2) return nullptr;
    return _copy(_ellArc(c, cd1, cd2, sdx, sdy, edx, edy, precision), count);
}

cl_point* conv_ellarccl2pgon(cl_point* c, cl_point* cd1, cl_point* cd2, double sdx, double sdy, double edx,
                             double edy, int closeType, double precision, int* count) {
    if (count) *count = 0;
    if (!c || !cd1 || !cd2) return nullptr;
    std::vector<cl_point> p = _ellArc(c, cd1, cd2, sdx, sdy, edx, edy, precision);
    // Any close type other than 0 closes as a chord: only the first point is repeated.
    if (closeType == 0) p.push_back(*c);  // pie: through the centre
    p.push_back(p.front());
    return _copy(p, count);
}

// Rounds half away from zero, so -2.5 gives -3. Results are clamped to ±2147483647, and NaN gives
// -2147483647.
int cl_round(double value) {
    if (!(value > -2147483647.0)) return -2147483647;
    if (!(value < 2147483647.0)) return 2147483647;
    return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5);
}

// ---------------------------------------------------------------------------------------------------------
// PostScript of the current picture: the picture's extent scaled so that its larger side is 550 units.

namespace {

// The attributes in force while zv_print walks a picture. Widths, sizes and heights here are
// already in PostScript units.
struct PsState {
    FILE* out;
    // sx and sy are signed scales and ox, oy the window corner that maps to the page origin.
    double sx, sy, ox, oy;
    cl_color_spec line{1, 1, 0, 0, 0}, fill{1, 1, 0, 0, 0}, text{1, 1, 0, 0, 0}, edge{1, 1, 0, 0, 0};
    cl_color_spec marker{1, 1, 0, 0, 0};
    double lineWidth = 1, edgeWidth = 1, height = 10, markerSize = 3;
    // Interior 0 outlines an area in its fill colour. Interior 4 fills nothing and draws only
    // visible edges. Every other value fills.
    int interior = 0, edgeVisible = 0;
    // Text alignment (horizontal 0 normal, 1 left, 2 centre, 3 right; vertical 0 normal, 1 top, 2 cap,
    // 3 half, 4 base, 5 bottom) and the pieces of a text not yet ended by its final flag.
    int alignH = 0, alignV = 0;
    struct Piece {
        std::string text;
        double height;
        cl_color_spec colour;
    };
    std::vector<Piece> pending;
    double textX = 0, textY = 0, boxWidth = 0, boxHeight = 0;
    bool restricted = false;
    // Clipping: the clip rectangle (metafile units) and whether it applies; the picture's extent always does.
    cl_rect clip{0, 0, 0, 0};
    bool clipOn = true;
};

// For example, with ox at 0 and sx at 0.55, x = 1000 maps to 550.
double _px(const PsState& s, double x) { return (x - s.ox) * s.sx; }
double _py(const PsState& s, double y) { return (y - s.oy) * s.sy; }

// Colour components from 0 to 255 become 0 to 1 for setrgbcolor.
void _colour(const PsState& s, const cl_color_spec& c) {
    fprintf(s.out, "%.3f %.3f %.3f setrgbcolor\n", c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

// Only builds the path, with coordinates mapped. The caller strokes or fills it. An empty point
// list writes nothing.
void _path(const PsState& s, const std::vector<cl_point>& p, bool close) {
    if (p.empty()) return;
    fprintf(s.out, "newpath %.2f %.2f moveto\n", _px(s, p[0].x), _py(s, p[0].y));
    for (size_t i = 1; i < p.size(); i++) fprintf(s.out, "%.2f %.2f lineto\n", _px(s, p[i].x), _py(s, p[i].y));
    if (close) fputs("closepath\n", s.out);
}

void _area(PsState& s, const std::vector<cl_point>& p) {
    if (s.interior != 4 && s.interior != 0) {
        _colour(s, s.fill);
        _path(s, p, true);
        fputs("fill\n", s.out);
    }
    if (s.interior == 0 || s.edgeVisible) {
        _colour(s, s.edgeVisible ? s.edge : s.fill);
        // A visible edge uses its own width. The outline drawn for interior 0 uses width 1.
        fprintf(s.out, "%.2f setlinewidth\n", s.edgeVisible ? s.edgeWidth : 1.0);
        _path(s, p, true);
        fputs("stroke\n", s.out);
    }
}

// A PostScript string body: parentheses and backslashes escaped, other bytes outside printable ASCII in
// octal, so that no metafile text can end the string.
void _psString(FILE* o, const std::string& t) {
    // For example, "a(b" becomes a\(b and a newline byte becomes \012.
    for (unsigned char c : t) {
        if (c == '(' || c == ')' || c == '\\') fprintf(o, "\\%c", c);
        else if (c < 32 || c >= 127) fprintf(o, "\\%03o", c);
        else fputc(c, o);
    }
}

void _stroke(PsState& s, const std::vector<cl_point>& p) {
    _colour(s, s.line);
    // Widths below 0.1 are raised to it, so a zero-width line still prints.
    fprintf(s.out, "%.2f setlinewidth\n", std::max(s.lineWidth, 0.1));
    _path(s, p, false);
    fputs("stroke\n", s.out);
}

// Points of a circular arc about c of radius r from angle a through the signed sweep (radians).
std::vector<cl_point> _circleArc(const cl_point& c, double r, double a, double sweep) {
    if (!std::isfinite(sweep)) sweep = 0;  // no centre (coordinates too large to square)
    // 72 segments per full turn, and at least 2, giving n + 1 points; a sweep of π gives 37
    // segments and 38 points. A sweep that is not finite becomes 0, and every point then sits at
    // the start angle.
    int n = std::max(2, static_cast<int>(fabs(sweep) / (2 * kPi) * 72) + 1);
    std::vector<cl_point> p;
    for (int i = 0; i <= n; i++) {
        double t = a + sweep * i / n;
        p.push_back(cl_point{c.x + r * cos(t), c.y + r * sin(t)});
    }
    return p;
}

// The arc through three points: from the first through the second to the third; a straight line when
// they lie on one line. *centre receives the circle's centre (the middle point for a line).
std::vector<cl_point> _arc3(cl_point a, cl_point b, cl_point c, cl_point* centre) {
    double r = 0;
    if (get_center_arc(&a, &b, &c, centre, &r) != 0) {
        *centre = b;
        return {a, c};
    }
    double sa = get_angle2(centre, &a), sb = get_angle2(centre, &b), sc = get_angle2(centre, &c);
    // Angles are measured counter-clockwise from the start into [0, 2π); adding 4π keeps fmod's
    // argument positive.
    auto from = [sa](double x) { return fmod(x - sa + 4 * kPi, 2 * kPi); };
    // If the middle comes before the end counter-clockwise, the sweep is positive. Otherwise it is
    // negative, running clockwise from the start to the end.
    double sweep = from(sb) < from(sc) ? from(sc) : from(sc) - 2 * kPi;
    return _circleArc(*centre, r, sa, sweep);
}

// The arc about a centre from the start vector counter-clockwise to the end vector.
std::vector<cl_point> _arcCentre(const std::vector<double>& v) {
    // v[0] and v[1] are the centre, v[2] to v[5] the start and end vectors, and v[6] the radius,
    // whose sign is dropped. Equal start and end angles give a full circle.
    double sa = get_angle(v[2], v[3]), ea = get_angle(v[4], v[5]);
    double sweep = ea - sa;
    if (sweep <= 0) sweep += 2 * kPi;
    return _circleArc(cl_point{v[0], v[1]}, fabs(v[6]), sa, sweep);
}

// Closes an arc as a pie (type 0, through the centre) or a chord (type 1).
std::vector<cl_point> _closeArc(std::vector<cl_point> p, const cl_point& centre, long type) {
    // A chord needs no extra point, because _area closes every path with closepath.
    if (type == 0) p.push_back(centre);
    return p;
}

// The PostScript font of metafile text and the part of its size above and below the baseline (the font's
// ascender and descender): a text is anchored by these as the screen anchors it by its X font's.
const char kTextFont[] = "Helvetica";
// Fractions of the font size above and below the baseline.
const double kTextAscent = 0.718, kTextDescent = 0.207;

// Shows the pending text at its position. Its width is the PostScript font's (stringwidth, summed over
// the pieces), so that an alignment puts the text where the screen puts it, whatever the printer's font
// measures: centred or right-aligned text ends where its anchor says, and does not run over what lies on
// its other side. Restricted text wider or higher than its box is shrunk to it.
void _psText(PsState& s) {
    // Text is drawn inside gsave and grestore, with a dictionary holding the summed width tw. The
    // origin moves to the anchor before any shrink, so scaling keeps the anchor fixed. Horizontal
    // alignments 0 and 1 both start at the anchor, and vertical alignments 0 and 4 put the
    // baseline on it.
    if (s.pending.empty()) return;
    double height = 0;
    for (const PsState::Piece& p : s.pending) height = std::max(height, p.height);
    FILE* o = s.out;
    fputs("gsave 4 dict begin\n/tw 0 def\n", o);
    for (const PsState::Piece& p : s.pending) {
        fprintf(o, "/%s findfont %.2f scalefont setfont /tw tw (", kTextFont, p.height);
        _psString(o, p.text);
        fputs(") stringwidth pop add def\n", o);
    }
    fprintf(o, "%.2f %.2f translate\n", s.textX, s.textY);
    if (s.restricted) {
        // The fit: the smaller of box width / text width and box height / text height, only when below 1.
        fprintf(o, "/f 1 def tw 0 gt %.4f 0 gt and {%.4f tw div dup f lt {/f exch def} {pop} ifelse} if\n",
                s.boxWidth, s.boxWidth);
        if (s.boxHeight > 0 && s.boxHeight < height) fprintf(o, "%.4f f lt {/f %.4f def} if\n", s.boxHeight / height,
                                                             s.boxHeight / height);
        fputs("f f scale\n", o);
    }
    const char* dx = s.alignH == 2 ? "tw -2 div" : s.alignH == 3 ? "tw neg" : "0";
    double dy = 0;
    switch (s.alignV) {
    // For example, alignment 1 at height 10 moves the text down by 9.25, the ascent and descent
    // together.
    case 1: dy = -(kTextAscent + kTextDescent) * height; break;
    case 2: dy = -kTextAscent * height; break;
    case 3: dy = -kTextAscent * height / 2; break;
    case 5: dy = kTextDescent * height; break;
    default: break;
    }
    fprintf(o, "%s %.2f moveto\n", dx, dy);
    for (const PsState::Piece& p : s.pending) {
        _colour(s, p.colour);
        fprintf(o, "/%s findfont %.2f scalefont setfont (", kTextFont, p.height);
        _psString(o, p.text);
        fputs(") show\n", o);
    }
    fputs("end grestore\n", o);
    // Cleared so the next text starts anew, and so the final call in zv_print does nothing once
    // every text has been shown.
    s.pending.clear();
}

// Clips what follows as the screen does: to the picture's extent (the clip of the enclosing state), and to
// the clip rectangle as well while the clip indicator is on.
void _psClip(PsState& s) {
    // Returns to the state saved in zv_print, whose clip is the page rectangle of the extent, and
    // saves it again. Anything set since that save is dropped.
    fputs("grestore gsave\n", s.out);
    if (!s.clipOn) return;
    double x1 = _px(s, s.clip.x1), x2 = _px(s, s.clip.x2), y1 = _py(s, s.clip.y1), y2 = _py(s, s.clip.y2);
    fprintf(s.out, "newpath %.2f %.2f moveto %.2f %.2f lineto %.2f %.2f lineto %.2f %.2f lineto closepath clip newpath\n",
            x1, y1, x2, y1, x2, y2, x1, y2);
}

// Class 3 elements change the clip, class 5 elements update the attributes, and class 4 elements
// draw with them. Other classes, and ids not handled, write nothing.
void _psElem(PsState& s, const Elem& e, cl_zv* zv) {
    const std::vector<double>& v = e.v;
    if (e.cls == 3) {
        if (e.id == 5 && v.size() >= 4) {
            s.clip = cl_rect{v[0], v[1], v[2], v[3]};
            _psClip(s);
        } else if (e.id == 6 && !e.n.empty()) {
            s.clipOn = e.n[0] != 0;
            _psClip(s);
        }
        return;
    }
    if (e.cls == 5) {
        switch (e.id) {
        // Mode 0 widths follow the horizontal scale, while any other mode takes the width as
        // given, without its sign.
        case 3: s.lineWidth = _picture(zv)->lineWidthMode == 0 ? fabs(v[0] * s.sx) : fabs(v[0]); break;
        case 4: s.line = _colourOf(zv, e.c[0]); break;
        // Mode 0 sizes follow the horizontal scale, while any other mode is three times the value.
        // Neither is allowed below 1.
        case 7: s.markerSize = std::max(1.0, _picture(zv)->markerSizeMode == 0 ? fabs(v[0] * s.sx) : 3 * fabs(v[0])); break;
        case 8: s.marker = _colourOf(zv, e.c[0]); break;
        case 14: s.text = _colourOf(zv, e.c[0]); break;
        case 15: s.height = fabs(v[0] * s.sy); break;
        case 22: s.interior = static_cast<int>(e.n[0]); break;
        case 23: s.fill = _colourOf(zv, e.c[0]); break;
        case 28: s.edgeWidth = _picture(zv)->edgeWidthMode == 0 ? fabs(v[0] * s.sx) : fabs(v[0]); break;
        case 29: s.edge = _colourOf(zv, e.c[0]); break;
        case 30: s.edgeVisible = static_cast<int>(e.n[0]); break;
        case 18:
            s.alignH = static_cast<int>(e.n[0]);
            s.alignV = static_cast<int>(e.n[1]);
            break;
        // Updating the table here lets later indexed colours resolve to the new values. _replay
        // also passes the colours to the current driver, if there is one.
        case 34: _replay(zv, e); break;  // keeps the colour table current
        }
        return;
    }
    if (e.cls != 4) return;
    std::vector<cl_point> p = _points(v);
    switch (e.id) {
    case 1:
        _colour(s, s.line);
        fprintf(s.out, "%.2f setlinewidth\n", std::max(s.lineWidth, 0.1));
        _path(s, p, false);
        fputs("stroke\n", s.out);
        break;
    case 2:
        _colour(s, s.line);
        // Points are drawn in pairs as separate segments; an odd last point is dropped.
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            _path(s, {p[i], p[i + 1]}, false);
            fputs("stroke\n", s.out);
        }
        break;
    case 3:
        _colour(s, s.marker);
        // Each marker is a filled circle whose diameter is the marker size.
        for (const cl_point& q : p)
            fprintf(s.out, "newpath %.2f %.2f %.2f 0 360 arc fill\n", _px(s, q.x), _py(s, q.y), s.markerSize / 2);
        break;
    case 4: case 5: case 6:
        // A text and the pieces appended to it are one text, aligned as a whole when its last piece comes.
        if (e.id != 6) {
            s.pending.clear();
            s.textX = _px(s, e.id == 4 ? v[0] : v[2]);
            s.textY = _py(s, e.id == 4 ? v[1] : v[3]);
            s.restricted = e.id == 5;
            s.boxWidth = e.id == 5 ? fabs(v[0] * s.sx) : 0;
            s.boxHeight = e.id == 5 ? fabs(v[1] * s.sy) : 0;
        }
        // Each piece keeps the text colour and height in force when it arrives, with the height
        // raised to at least 1. A nonzero final flag in n[0] shows the whole text.
        s.pending.push_back(PsState::Piece{e.s, std::max(s.height, 1.0), s.text});
        if (!e.n.empty() && e.n[0] != 0) _psText(s);
        break;
    case 7:
        _area(s, p);
        break;
    case 8: {
        // Polygon set: the subpolygons end at the close flags (2 invisible, 3 visible edge); all are
        // filled together, and edges are drawn where their flags make them visible.
        std::vector<std::vector<cl_point>> parts(1);
        std::vector<std::pair<cl_point, cl_point>> edges;
        size_t first = 0;
        // Flags 1 and 3 make the edge from a point visible. With interior 0 and edges off, every
        // edge is drawn as the outline. For example, six points flagged 1, 1, 3, 0, 0, 2 give two
        // triangles; the second one's edges are not drawn unless that outline case applies.
        for (size_t i = 0; i < p.size() && i < e.n.size(); i++) {
            parts.back().push_back(p[i]);
            long flag = e.n[i];
            bool closes = flag == 2 || flag == 3 || i + 1 == p.size();
            const cl_point& next = closes ? p[first] : p[i + 1];
            if (flag == 1 || flag == 3 || (s.interior == 0 && !s.edgeVisible)) edges.push_back({p[i], next});
            if (closes && i + 1 < p.size()) {
                parts.emplace_back();
                first = i + 1;
            }
        }
        if (s.interior != 4 && s.interior != 0) {
            _colour(s, s.fill);
            fputs("newpath\n", s.out);
            for (const std::vector<cl_point>& q : parts) {
                if (q.empty()) continue;
                fprintf(s.out, "%.2f %.2f moveto\n", _px(s, q[0].x), _py(s, q[0].y));
                for (size_t i = 1; i < q.size(); i++) fprintf(s.out, "%.2f %.2f lineto\n", _px(s, q[i].x), _py(s, q[i].y));
                fputs("closepath\n", s.out);
            }
            // The even-odd rule fills all subpolygons as one path, so a subpolygon inside another
            // becomes a hole.
            fputs("eofill\n", s.out);
        }
        if (s.interior == 0 || s.edgeVisible) {
            _colour(s, s.edgeVisible ? s.edge : s.fill);
            fprintf(s.out, "%.2f setlinewidth\n", s.edgeVisible ? s.edgeWidth : 1.0);
            for (const auto& edge : edges) {
                _path(s, {edge.first, edge.second}, false);
                fputs("stroke\n", s.out);
            }
        }
        break;
    }
    case 13:
    case 14: {
        cl_point centre{0, 0};
        // The arc through three points. Its closed form uses n[0] as the close type, with the
        // centre taken from _arc3.
        std::vector<cl_point> q = _arc3(p[0], p[1], p[2], &centre);
        if (e.id == 13) _stroke(s, q);
        else _area(s, _closeArc(q, centre, e.n[0]));
        break;
    }
    case 15:
        _stroke(s, _arcCentre(v));
        break;
    case 16:
        _area(s, _closeArc(_arcCentre(v), cl_point{v[0], v[1]}, e.n[0]));
        break;
    case 18:
    case 19: {
        cl_point c{v[0], v[1]}, a{v[2], v[3]}, b{v[4], v[5]};
        int n = 0;
        // Precision 0.001 gives 71 segments for a full turn.
        cl_point* q = e.id == 18 ? conv_ellarc2pgon(&c, &a, &b, v[6], v[7], v[8], v[9], 0.001, &n)
                                 : conv_ellarccl2pgon(&c, &a, &b, v[6], v[7], v[8], v[9], static_cast<int>(e.n[0]), 0.001, &n);
        if (q && n > 0) {
            std::vector<cl_point> r(q, q + n);
            if (e.id == 18) _stroke(s, r);
            else _area(s, r);
        }
        free(q);
        break;
    }
    case 11:
        // The two corners are expanded into four points.
        if (p.size() == 2) _area(s, {p[0], cl_point{p[1].x, p[0].y}, p[1], cl_point{p[0].x, p[1].y}});
        break;
    case 12: {
        std::vector<cl_point> q;
        // The circle is drawn as 72 points, 5 degrees apart.
        for (int i = 0; i < 72; i++)
            q.push_back(cl_point{v[0] + v[2] * cos(i * kPi / 36), v[1] + v[2] * sin(i * kPi / 36)});
        _area(s, q);
        break;
    }
    case 17: {
        cl_point c{v[0], v[1]}, a{v[2], v[3]}, b{v[4], v[5]};
        int n = 0;
        cl_point* q = conv_ell2pgon_prec(&c, &a, &b, 0.001, &n);
        if (q) _area(s, std::vector<cl_point>(q, q + n));
        free(q);
        break;
    }
    case 9: {
        // Cells as filled parallelograms.
        if (p.size() < 3) break;
        int nx = static_cast<int>(e.n[0]), ny = static_cast<int>(e.n[1]);
        // Columns step from p[0] toward p[2], and rows step from p[2] toward p[1]. Cell colours
        // are read row by row, the cell in row r and column c being r * nx + c.
        double cx = (p[2].x - p[0].x) / nx, cy = (p[2].y - p[0].y) / nx;
        double rx = (p[1].x - p[2].x) / ny, ry = (p[1].y - p[2].y) / ny;
        for (int r = 0; r < ny; r++)
            for (int c = 0; c < nx; c++) {
                _colour(s, _colourOf(zv, e.c[static_cast<size_t>(r) * nx + c]));
                double x0 = p[0].x + c * cx + r * rx, y0 = p[0].y + c * cy + r * ry;
                _path(s, {cl_point{x0, y0}, cl_point{x0 + cx, y0 + cy}, cl_point{x0 + cx + rx, y0 + cy + ry},
                          cl_point{x0 + rx, y0 + ry}},
                      true);
                fputs("fill\n", s.out);
            }
        break;
    }
    }
}

}  // namespace

// Writes PostScript for the current picture as the display's window shows it, zoom included; the
// two trailing ints are ignored. For example, a window 1000 by 500 gives a scale of 0.55 and a
// page 550 by 275. The window's first corner always maps to the origin, because the scales take
// the window's direction as their sign.
int zv_print(cl_zv* zv, FILE* out, int, int) {
    const Picture* p = _picture(zv);
    if (!p || !out) return 0;
    cl_rect w = zv->window;
    double width = fabs(w.x2 - w.x1), height = fabs(w.y2 - w.y1);
    if (width == 0 || height == 0) return 0;
    double scale = 550.0 / std::max(width, height);
    PsState s;
    s.out = out;
    s.sx = (w.x2 >= w.x1 ? 1 : -1) * scale;
    s.sy = (w.y2 >= w.y1 ? 1 : -1) * scale;
    s.ox = w.x1;
    s.oy = w.y1;
    // Printing starts from the default colours, as a replay does.
    _resetTable(zv);
    // The outer clip is the page rectangle. The background fill follows it within that clip.
    fprintf(out, "gsave\nnewpath 0 0 moveto %.2f 0 lineto %.2f %.2f lineto 0 %.2f lineto closepath clip\n",
            width * scale, width * scale, height * scale, height * scale);
    cl_color_spec bg = _colourOf(zv, p->background);
    _colour(s, bg);
    fprintf(out, "newpath 0 0 moveto %.2f 0 lineto %.2f %.2f lineto 0 %.2f lineto closepath fill\n", width * scale,
            width * scale, height * scale, height * scale);
    // Round caps and joins for every stroke that follows.
    fputs("1 setlinecap 1 setlinejoin\n", out);
    // The clip rectangle starts as the whole picture; each change of it goes back to this saved state.
    s.clip = p->extent;
    // The state _psClip restores: clipped to the extent, with no clip rectangle of its own.
    fputs("gsave\n", out);
    for (const Elem& e : p->body) _psElem(s, e, zv);
    // A text whose last piece never came is shown as it stands.
    _psText(s);
    // The two restores match the inner and the outer gsave, leaving the stream's graphics state as
    // it was before the call.
    fputs("grestore\n", out);
    fputs("grestore\n", out);
    return 1;
}
