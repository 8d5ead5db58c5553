// Our CGM interpreter: reads binary and clear-text CGM metafiles and draws the current picture through a
// display's table of driver callbacks, one entry per element the caller handles.
//
// Metafile coordinates (VDC) are mapped onto a display's extent in device pixels (left, bottom, right,
// top; y grows downwards on the device), through a window of the picture that zooming narrows. A display
// may have child displays showing a region of the same metafile.
//
// Callback table: CL_DRIVER_ENTRIES entries, entry = 35 x group + element - 1 with group 0 for the
// delimiter elements (CGM class 0), 2 for control (class 3), 3 for graphical primitives (class 4) and 4 for
// attributes (class 5). Every callback takes the display first; the rest of its arguments by entry:
//   0..4     BEGIN/END METAFILE, BEGIN PICTURE, BEGIN PICTURE BODY, END PICTURE    (none)
//   74 cl_rect*  75 int                                   CLIP RECTANGLE, CLIP INDICATOR
//   105..107 cl_point*, count                             POLYLINE, DISJOINT POLYLINE, POLYMARKER
//   108 cl_point*, final, string                          TEXT
//   109 cl_point*, final, string, width, height           RESTRICTED TEXT
//   110 final, string                                     APPEND TEXT
//   111 cl_point*, count                                  POLYGON
//   112 cl_point*, int* edge flags, count                 POLYGON SET
//   113 three cl_point*, columns, rows, precision, cl_pixmap*   CELL ARRAY
//   115 cl_rect*  116 cl_point*, radius                   RECTANGLE, CIRCLE
//   117 three cl_point*  118 three cl_point*, close type  CIRCULAR ARC 3 POINT (CLOSE)
//   119 cl_point*, start dx, dy, end dx, dy, radius  120 the same and close type   CIRCULAR ARC CENTRE (CLOSE)
//   121 three cl_point*  122 the same and start dx, dy, end dx, dy  123 the same and close type   ELLIPSE, ARCS
//   141 int 142 double 143 cl_color_spec*                 LINE TYPE, WIDTH, COLOUR
//   145 int 146 double 147 cl_color_spec*                 MARKER TYPE, SIZE, COLOUR
//   149 int 151 double 152 double 153 cl_color_spec* 154 double   FONT INDEX, EXPANSION, SPACING, TEXT
//                                                         COLOUR, CHARACTER HEIGHT
//   155 cl_vector* up, cl_vector* base  156 int  157 int, int, double, double   ORIENTATION, PATH, ALIGNMENT
//   161 int 162 cl_color_spec* 163 int 164 int            INTERIOR STYLE, FILL COLOUR, HATCH, PATTERN INDEX
//   166 int 167 double 168 cl_color_spec* 169 int         EDGE TYPE, WIDTH, COLOUR, VISIBILITY
//   173 int start, int count, cl_color_spec*              COLOUR TABLE
// Close types: -1 open, 0 pie, 1 chord. Colours are always resolved to red, green, blue 0..255.
//
// Damaged input (a length past the end, a string or point list running out, an undefined element class,
// counts beyond what the element holds) is refused with error 4370: meta_valid_cgm gives 0, meta_create null.
//
// Names that differ from the callers' documents: `round` of the geometry helpers is `cl_round` here (the C
// library owns `round`).
#ifndef TAVORIN_CGMI_CGMI_H
#define TAVORIN_CGMI_CGMI_H
#include <stdint.h>
#include <stdio.h>

struct cl_point {
    double x, y;
};
typedef cl_point cl_vector;
struct cl_rect {
    double x1, y1, x2, y2;
};
struct cl_brect {
    double x1, y1, x2, y2;
};
struct cl_color_spec {
    int32_t kind;   // 0 indexed, 1 direct (as the metafile gave it)
    int32_t index;  // the colour index when indexed
    int32_t red, green, blue;
};
struct cl_pixmap {
    signed char* cells;      // colour indexes, row by row
    int rowLength;           // cells per row
    unsigned char* table;    // red, green, blue triples
    int tableSize;           // entries in table
};
// Extent record: aspect (height / width of the picture's VDC extent) and the extent.
struct cl_cgm_ext {
    double aspect;
    cl_rect extent;
};

struct cl_meta;
struct cl_zv;
struct cl_driver;
typedef void (*cl_callback)(void);
#define CL_DRIVER_ENTRIES 175

// The argument lists of the driver callbacks (each takes the display first).
typedef void (*cl_cb_void)(cl_zv*);
typedef void (*cl_cb_int)(cl_zv*, int);
typedef void (*cl_cb_double)(cl_zv*, double);
typedef void (*cl_cb_colour)(cl_zv*, cl_color_spec*);
typedef void (*cl_cb_points)(cl_zv*, cl_point*, int);
typedef void (*cl_cb_rect)(cl_zv*, cl_rect*);
typedef void (*cl_cb_text)(cl_zv*, cl_point*, int, const char*);
typedef void (*cl_cb_restricted)(cl_zv*, cl_point*, int, const char*, double, double);
typedef void (*cl_cb_append)(cl_zv*, int, const char*);
typedef void (*cl_cb_polygon_set)(cl_zv*, cl_point*, int*, int);
typedef void (*cl_cb_cells)(cl_zv*, cl_point*, cl_point*, cl_point*, int, int, int, cl_pixmap*);
typedef void (*cl_cb_circle)(cl_zv*, cl_point*, double);
typedef void (*cl_cb_three)(cl_zv*, cl_point*, cl_point*, cl_point*);
typedef void (*cl_cb_three_close)(cl_zv*, cl_point*, cl_point*, cl_point*, int);
typedef void (*cl_cb_arc_centre)(cl_zv*, cl_point*, double, double, double, double, double);
typedef void (*cl_cb_arc_centre_close)(cl_zv*, cl_point*, double, double, double, double, double, int);
typedef void (*cl_cb_ell_arc)(cl_zv*, cl_point*, cl_point*, cl_point*, double, double, double, double);
typedef void (*cl_cb_ell_arc_close)(cl_zv*, cl_point*, cl_point*, cl_point*, double, double, double, double, int);
typedef void (*cl_cb_orientation)(cl_zv*, cl_vector*, cl_vector*);
typedef void (*cl_cb_align)(cl_zv*, int, int, double, double);
typedef void (*cl_cb_colour_table)(cl_zv*, int, int, cl_color_spec*);

// The callback type of each entry the interpreter calls. An entry without a specialisation has no callback:
// setting it does not build, nor does setting an entry with a function of another argument list.
template <int Entry> struct cl_entry_type;
#define CL_ENTRY_TYPE(entry, fn) \
    template <> struct cl_entry_type<entry> { typedef fn type; };
CL_ENTRY_TYPE(0, cl_cb_void) CL_ENTRY_TYPE(1, cl_cb_void) CL_ENTRY_TYPE(2, cl_cb_void)
CL_ENTRY_TYPE(3, cl_cb_void) CL_ENTRY_TYPE(4, cl_cb_void)
CL_ENTRY_TYPE(74, cl_cb_rect) CL_ENTRY_TYPE(75, cl_cb_int)
CL_ENTRY_TYPE(105, cl_cb_points) CL_ENTRY_TYPE(106, cl_cb_points) CL_ENTRY_TYPE(107, cl_cb_points)
CL_ENTRY_TYPE(108, cl_cb_text) CL_ENTRY_TYPE(109, cl_cb_restricted) CL_ENTRY_TYPE(110, cl_cb_append)
CL_ENTRY_TYPE(111, cl_cb_points) CL_ENTRY_TYPE(112, cl_cb_polygon_set) CL_ENTRY_TYPE(113, cl_cb_cells)
CL_ENTRY_TYPE(115, cl_cb_rect) CL_ENTRY_TYPE(116, cl_cb_circle)
CL_ENTRY_TYPE(117, cl_cb_three) CL_ENTRY_TYPE(118, cl_cb_three_close)
CL_ENTRY_TYPE(119, cl_cb_arc_centre) CL_ENTRY_TYPE(120, cl_cb_arc_centre_close)
CL_ENTRY_TYPE(121, cl_cb_three) CL_ENTRY_TYPE(122, cl_cb_ell_arc) CL_ENTRY_TYPE(123, cl_cb_ell_arc_close)
CL_ENTRY_TYPE(141, cl_cb_int) CL_ENTRY_TYPE(142, cl_cb_double) CL_ENTRY_TYPE(143, cl_cb_colour)
CL_ENTRY_TYPE(145, cl_cb_int) CL_ENTRY_TYPE(146, cl_cb_double) CL_ENTRY_TYPE(147, cl_cb_colour)
CL_ENTRY_TYPE(149, cl_cb_int) CL_ENTRY_TYPE(151, cl_cb_double) CL_ENTRY_TYPE(152, cl_cb_double)
CL_ENTRY_TYPE(153, cl_cb_colour) CL_ENTRY_TYPE(154, cl_cb_double)
CL_ENTRY_TYPE(155, cl_cb_orientation) CL_ENTRY_TYPE(156, cl_cb_int) CL_ENTRY_TYPE(157, cl_cb_align)
CL_ENTRY_TYPE(161, cl_cb_int) CL_ENTRY_TYPE(162, cl_cb_colour) CL_ENTRY_TYPE(163, cl_cb_int)
CL_ENTRY_TYPE(164, cl_cb_int) CL_ENTRY_TYPE(166, cl_cb_int) CL_ENTRY_TYPE(167, cl_cb_double)
CL_ENTRY_TYPE(168, cl_cb_colour) CL_ENTRY_TYPE(169, cl_cb_int) CL_ENTRY_TYPE(173, cl_cb_colour_table)
#undef CL_ENTRY_TYPE

// Fills one entry of a callback table with a function of that entry's argument list.
template <int Entry>
inline void cl_set_callback(cl_callback* table, typename cl_entry_type<Entry>::type fn) {
    static_assert(Entry >= 0 && Entry < CL_DRIVER_ENTRIES, "no such driver entry");
    table[Entry] = reinterpret_cast<cl_callback>(fn);
}
// The function an entry holds, as its own type (null when the entry is empty).
template <int Entry>
inline typename cl_entry_type<Entry>::type cl_get_callback(cl_callback* table) {
    static_assert(Entry >= 0 && Entry < CL_DRIVER_ENTRIES, "no such driver entry");
    return reinterpret_cast<typename cl_entry_type<Entry>::type>(table[Entry]);
}

// File. meta_valid_cgm: non-zero when the stream holds a metafile this interpreter reads. meta_get_cgm_info:
// the metafile's name and description (heap strings freed with free) and the first picture's extent;
// 1 on success, 0 otherwise.
int meta_valid_cgm(FILE* in);
int meta_get_cgm_info(FILE* in, char** name, char** description, double* x1, double* y1, double* x2, double* y2);
cl_meta* meta_create(FILE* in);
void meta_destroy(cl_meta* meta);

// Displays.
cl_zv* zv_create(cl_meta* meta);
void zv_destroy(cl_zv* zv);
// A child display showing the region (left, top, right, bottom pixels) of the parent's display.
cl_zv* zv_create_child(cl_zv* parent, int left, int top, int right, int bottom);
cl_zv* zv_get_parent(cl_zv* zv);
cl_driver* zv_install_parse_driver(cl_zv* zv, cl_callback* table);
void zv_uninstall_parse_driver(cl_zv* zv, cl_driver* driver);
void zv_install_disp(cl_zv* zv, cl_driver* driver, void* info);
void* zv_get_disp_info(cl_zv* zv);
void zv_set_cur_disp(cl_zv* zv, cl_driver* driver);

// Drawing: the current picture through the callbacks, limited to a metafile rectangle unless null; 0 on
// failure. zv_print writes PostScript of the picture, its larger side 550 units, to out.
int zv_cgm_meta_parse(cl_zv* zv, cl_brect* limit);
int zv_print(cl_zv* zv, FILE* out, int unused1 = 1, int unused2 = 0);

// Extent and zoom.
void zv_set_disp_ext(cl_zv* zv, int left, int bottom, int right, int top);
void zv_set_disp_ext_nozoom(cl_zv* zv, int left, int bottom, int right, int top);
void zv_get_disp_ext(cl_zv* zv, int* left, int* top, int* right, int* bottom);
void zv_reset_disp_ext(cl_zv* zv);
void zv_get_ext_rect(cl_zv* zv, cl_rect* rect);
void zv_get_cgm_ext(cl_zv* zv, cl_cgm_ext* ext);
void zv_get_cgm_bg_color(cl_zv* zv, cl_color_spec* colour);
void zv_zoom(cl_zv* zv, int x, int y, int width, int height);
int zv_unzoom(cl_zv* zv);
void zv_rezoom(cl_zv* zv, int x, int y, int width, int height);
// Visible fractions 0..1 of the picture; axis 1 horizontal, 0 vertical.
void zv_percent_zoom(cl_zv* zv, int axis, double low, double high);
void zv_get_visible_ext(cl_zv* zv, int axis, double* low, double* high);
double zv_get_mag(cl_zv* zv);

// Coordinates: metafile value to device pixel (axis 0 x, 1 y) and back; distances and widths.
double zv_scale(cl_zv* zv, double value, int axis);
double zv_scale2cgm(cl_zv* zv, double pixel, int axis);
double zv_scale_dist(cl_zv* zv, double distance);
double zv_scale_line(cl_zv* zv, double width);
double zv_scale_edge(cl_zv* zv, double width);
double zv_scale_height(cl_zv* zv, double height);

// Pictures and children.
int zv_next_pict(cl_zv* zv);
int zv_prev_pict(cl_zv* zv);
int zv_set_pict_num(cl_zv* zv, int number);
int zv_get_cur_pict_num(cl_zv* zv);
const char* zv_get_cur_pict_name(cl_zv* zv);
int zv_get_num_picts(cl_zv* zv);
cl_zv* zv_next_child(cl_zv* zv, cl_zv* child);
cl_zv* zv_next_cur_child(cl_zv* zv, cl_zv* child);
int zv_get_child_rect(cl_zv* zv, cl_zv* child, cl_rect* rect);

// Inquiries: zoom levels stacked, whether the vertical axis runs reversed, the window size kept with the
// current zoom level.
int zv_get_zoom_depth(cl_zv* zv);
int zv_is_reversed(cl_zv* zv);
void zv_get_zoom_window_size(cl_zv* zv, int* width, int* height);

// Geometry.
double get_angle(double dx, double dy);
double get_angle2(cl_point* centre, cl_point* point);
int get_center_arc(cl_point* p1, cl_point* p2, cl_point* p3, cl_point* centre, double* radius);
int clockwise_arc(double start, double middle, double end, double unit);
cl_point* conv_ell2pgon_prec(cl_point* centre, cl_point* cd1, cl_point* cd2, double precision, int* count);
cl_point* conv_ellarc2pgon(cl_point* centre, cl_point* cd1, cl_point* cd2, double sdx, double sdy, double edx,
                           double edy, double precision, int* count);
cl_point* conv_ellarccl2pgon(cl_point* centre, cl_point* cd1, cl_point* cd2, double sdx, double sdy, double edx,
                             double edy, int closeType, double precision, int* count);
int cl_round(double value);

// The interpreter's own stroke characters: a cell from x -4 to 4, capitals from y -8 to the baseline 4
// (y downwards), descenders to 7.
void get_text_rect(int length, int path, double height, double expansion, double spacing, double* width,
                   double* textHeight);
void get_align_point(int horizontal, int vertical, int path, double width, double height, double* dx, double* dy);
void GetFontAttributes2(int* left, int* top, int* right, int* baseline);
// Fills char_stroke with the character's x, y pairs (x -64 ends a stroke); the number of pairs. left and
// right receive the cell's sides.
int ReadStroke(int c, int16_t* left, int16_t* right, int unused = 1);
extern int16_t char_stroke[512];

// Null-ended table of the metafile's font names (its FONT LIST), or of default names.
const char** cl_font_names(cl_meta* meta);

// 32-bit big-endian integers: 0, or -1 at the end of the stream or when a byte cannot be written.
int readbiglong(FILE* in, int32_t* value);
int writebiglong(FILE* out, int32_t value);

#endif
