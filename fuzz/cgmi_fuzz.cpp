// libFuzzer target over the CGM interpreter: the input is read as a metafile and every picture drawn
// through a table of callbacks, printed as PostScript, zoomed and scaled.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "base/err.h"
#include "cgmi/cgmi.h"

namespace {
// Reads the x of each of the n points through zv_scale, so a point list shorter than its count
// shows under the sanitizers.
void Points(cl_zv* zv, cl_point* p, int n) {
    for (int i = 0; i < n; i++) (void)zv_scale(zv, p[i].x, 0);
}
void Cells(cl_zv*, cl_point*, cl_point*, cl_point*, int nx, int ny, int, cl_pixmap* pm) {
    volatile int sum = 0;
    // Looks up the colour table at three entries per cell for all nx*ny cells; the volatile sum
    // keeps the reads from being dropped.
    for (int i = 0; i < nx * ny; i++) sum += pm->table[3 * pm->cells[i]];
    (void)sum;
}
// Walks the text to its zero byte, so an unterminated string shows.
void Text(cl_zv*, cl_point*, int, const char* s) {
    volatile size_t n = 0;
    while (s[n]) n++;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer silences error reports once, on the first input only.
    static bool quiet = (ERRrouteErrors(nullptr, nullptr), true);
    (void)quiet;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    cl_meta* meta = meta_create(in);
    fclose(in);
    if (!meta) return 0;
    // Static storage leaves every entry not set here zero.
    static cl_callback table[CL_DRIVER_ENTRIES];
    cl_set_callback<105>(table, Points);
    cl_set_callback<111>(table, Points);
    cl_set_callback<113>(table, Cells);
    cl_set_callback<108>(table, Text);
    cl_zv* zv = zv_create(meta);
    cl_driver* d = zv_install_parse_driver(zv, table);
    zv_set_disp_ext(zv, 0, 300, 400, 0);
    FILE* out = fopen("/dev/null", "w");
    // Pictures are numbered from 1; each is parsed whole, then zoomed and parsed again within a
    // 100 by 100 limit, then printed.
    for (int p = 1; p <= zv_get_num_picts(zv); p++) {
        zv_set_pict_num(zv, p);
        zv_cgm_meta_parse(zv, nullptr);
        zv_zoom(zv, 10, 10, 100, 80);
        cl_brect limit{0, 0, 100, 100};
        zv_cgm_meta_parse(zv, &limit);
        if (out) zv_print(zv, out);
    }
    if (out) fclose(out);
    // Teardown runs in the reverse order of creation.
    zv_uninstall_parse_driver(zv, d);
    zv_destroy(zv);
    meta_destroy(meta);
    return 0;
}
