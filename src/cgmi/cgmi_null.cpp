// The null form of the CGM interpreter, for programs that must never draw a metafile (the request engine):
// every entry point answers 0 or null, so no metafile is accepted. The stream helpers readbiglong and
// writebiglong stay real (cgmio.cpp), since stroke-font files are read with them.
#include "cgmi/cgmi.h"

// Never filled here, because ReadStroke below returns zero pairs, so a caller reading char_stroke
// after it reads nothing.
int16_t char_stroke[512];

int meta_valid_cgm(FILE*) { return 0; }
// Clears both string outputs before answering 0. A caller that frees them on every path then
// passes null to free, which is a no-op.
int meta_get_cgm_info(FILE*, char** name, char** description, double*, double*, double*, double*) {
    if (name) *name = nullptr;
    if (description) *description = nullptr;
    return 0;
}
// Since this is null, zv_create and every other zv_ function below only ever receive a null
// display from this file.
cl_meta* meta_create(FILE*) { return nullptr; }
void meta_destroy(cl_meta*) {}
// Returns a table holding only the null terminator, so a caller walking to the end finds no font
// names. The static storage outlives the call.
const char** cl_font_names(cl_meta*) {
    static const char* none[] = {nullptr};
    return none;
}
cl_zv* zv_create(cl_meta*) { return nullptr; }
void zv_destroy(cl_zv*) {}
cl_zv* zv_create_child(cl_zv*, int, int, int, int) { return nullptr; }
cl_zv* zv_get_parent(cl_zv*) { return nullptr; }
cl_driver* zv_install_parse_driver(cl_zv*, cl_callback*) { return nullptr; }
void zv_uninstall_parse_driver(cl_zv*, cl_driver*) {}
void zv_install_disp(cl_zv*, cl_driver*, void*) {}
void* zv_get_disp_info(cl_zv*) { return nullptr; }
void zv_set_cur_disp(cl_zv*, cl_driver*) {}
int zv_cgm_meta_parse(cl_zv*, cl_brect*) { return 0; }
int zv_print(cl_zv*, FILE*, int, int) { return 0; }
void zv_set_disp_ext(cl_zv*, int, int, int, int) {}
void zv_set_disp_ext_nozoom(cl_zv*, int, int, int, int) {}
// Each output is written only when its pointer is non-null, so callers may pass null for the sides
// they do not need. The same applies to the other inquiries below.
void zv_get_disp_ext(cl_zv*, int* l, int* t, int* r, int* b) {
    if (l) *l = 0;
    if (t) *t = 0;
    if (r) *r = 0;
    if (b) *b = 0;
}
void zv_reset_disp_ext(cl_zv*) {}
void zv_get_ext_rect(cl_zv*, cl_rect* r) {
    if (r) *r = cl_rect{0, 0, 0, 0};
}
// A zero aspect with an empty extent. Callers that divide by the extent's width or height get a
// zero divisor.
void zv_get_cgm_ext(cl_zv*, cl_cgm_ext* e) {
    if (e) *e = cl_cgm_ext{0, {0, 0, 0, 0}};
}
void zv_get_cgm_bg_color(cl_zv*, cl_color_spec* c) {
    // Reports an indexed colour with index 0 and black components.
    if (c) *c = cl_color_spec{0, 0, 0, 0, 0};
}
void zv_zoom(cl_zv*, int, int, int, int) {}
int zv_unzoom(cl_zv*) { return 0; }
void zv_rezoom(cl_zv*, int, int, int, int) {}
void zv_percent_zoom(cl_zv*, int, double, double) {}
void zv_get_visible_ext(cl_zv*, int, double* low, double* high) {
    if (low) *low = 0;
    if (high) *high = 0;
}
double zv_get_mag(cl_zv*) { return 0; }
double zv_scale(cl_zv*, double, int) { return 0; }
double zv_scale2cgm(cl_zv*, double, int) { return 0; }
double zv_scale_dist(cl_zv*, double) { return 0; }
double zv_scale_line(cl_zv*, double) { return 0; }
double zv_scale_edge(cl_zv*, double) { return 0; }
double zv_scale_height(cl_zv*, double) { return 0; }
int zv_next_pict(cl_zv*) { return 0; }
int zv_prev_pict(cl_zv*) { return 0; }
int zv_set_pict_num(cl_zv*, int) { return 0; }
int zv_get_cur_pict_num(cl_zv*) { return 0; }
const char* zv_get_cur_pict_name(cl_zv*) { return nullptr; }
int zv_get_num_picts(cl_zv*) { return 0; }
cl_zv* zv_next_child(cl_zv*, cl_zv*) { return nullptr; }
cl_zv* zv_next_cur_child(cl_zv*, cl_zv*) { return nullptr; }
int zv_get_child_rect(cl_zv*, cl_zv*, cl_rect*) { return 0; }
int zv_get_zoom_depth(cl_zv*) { return 0; }
int zv_is_reversed(cl_zv*) { return 0; }
void zv_get_zoom_window_size(cl_zv*, int* w, int* h) {
    if (w) *w = 0;
    if (h) *h = 0;
}
double get_angle(double, double) { return 0; }
double get_angle2(cl_point*, cl_point*) { return 0; }
int get_center_arc(cl_point*, cl_point*, cl_point*, cl_point*, double*) { return 0; }
int clockwise_arc(double, double, double, double) { return 0; }
// Each conversion returns no point list and sets the count to 0, so callers loop over nothing and
// have nothing to free.
cl_point* conv_ell2pgon_prec(cl_point*, cl_point*, cl_point*, double, int* n) {
    if (n) *n = 0;
    return nullptr;
}
cl_point* conv_ellarc2pgon(cl_point*, cl_point*, cl_point*, double, double, double, double, double, int* n) {
    if (n) *n = 0;
    return nullptr;
}
cl_point* conv_ellarccl2pgon(cl_point*, cl_point*, cl_point*, double, double, double, double, int, double, int* n) {
    if (n) *n = 0;
    return nullptr;
}
// Every rounding answer is 0, whatever the value.
int cl_round(double) { return 0; }
void get_text_rect(int, int, double, double, double, double* w, double* h) {
    if (w) *w = 0;
    if (h) *h = 0;
}
void get_align_point(int, int, int, double, double, double* dx, double* dy) {
    if (dx) *dx = 0;
    if (dy) *dy = 0;
}
void GetFontAttributes2(int* a, int* b, int* c, int* d) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    if (d) *d = 0;
}
// Reports an empty cell with both sides 0 and no pairs, and leaves char_stroke untouched.
int ReadStroke(int, int16_t* a, int16_t* b, int) {
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}
