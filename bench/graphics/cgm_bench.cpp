// CGM viewer speed: time to draw a picture of 10,000 primitives (lines, polygons, rectangles, circles,
// markers, text) at three zoom levels (drawn 500, 1000 and 2000 pixels wide into an off-screen pixmap, as
// inline and printed figures are), beside ghostscript rendering the interpreter's PostScript of the same
// picture at the same pixel sizes.
// Usage: cgm_bench WORKDIR [rounds]   (DISPLAY set to a private server)
#include <X11/Intrinsic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "base/err.h"
#include "base/os.h"
#include "cgmi/cgmi.h"
#include "graphics/cgm.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"

static double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static double Shell(const std::string& command) {
    double s = Now();
    if (system(command.c_str()) != 0) return -1;
    return Now() - s;
}

// 10,000 primitives on a 2000 x 1000 picture, in clear text.
static void WritePicture(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    fprintf(f, "BEGMF 'bench';\nMFVERSION 1;\nBEGPIC 'p';\nVDCEXT 0 0 2000 1000;\nCOLRMODE direct;\nBEGPICBODY;\n");
    for (int i = 0; i < 10000; i++) {
        int x = (i * 37) % 1900, y = (i * 53) % 900, k = i % 6;
        fprintf(f, "LINECOLR %d %d %d; FILLCOLR %d 0 %d;\n", (i * 7) % 256, (i * 13) % 256, (i * 29) % 256,
                (i * 3) % 256, (i * 11) % 256);
        switch (k) {
        case 0: fprintf(f, "LINE (%d,%d) (%d,%d) (%d,%d);\n", x, y, x + 60, y + 40, x + 90, y); break;
        case 1: fprintf(f, "INTSTYLE solid; POLYGON (%d,%d) (%d,%d) (%d,%d);\n", x, y, x + 50, y, x + 25, y + 45); break;
        case 2: fprintf(f, "INTSTYLE hollow; RECT (%d,%d) (%d,%d);\n", x, y, x + 70, y + 30); break;
        case 3: fprintf(f, "INTSTYLE solid; CIRCLE (%d,%d) 20;\n", x + 30, y + 30); break;
        case 4: fprintf(f, "MARKERTYPE 3; MARKERSIZE 4; MARKER (%d,%d) (%d,%d);\n", x, y, x + 10, y + 10); break;
        default: fprintf(f, "CHARHEIGHT 12; TEXT (%d,%d) final 'T%d';\n", x, y, i); break;
        }
    }
    fprintf(f, "ENDPIC;\nENDMF;\n");
    fclose(f);
}

// The interpreter's PostScript of the picture scaled to width pixels at 72 dpi, on a page of that size.
static void WritePostScript(const std::string& cgm, const std::string& ps, int width) {
    FILE* in = fopen(cgm.c_str(), "rb");
    cl_meta* meta = meta_create(in);
    fclose(in);
    cl_zv* zv = zv_create(meta);
    FILE* out = fopen(ps.c_str(), "w");
    fprintf(out, "%%!PS\n%f %f scale\n", width / 550.0, width / 550.0);
    zv_print(zv, out);
    fprintf(out, "showpage\n");
    fclose(out);
    zv_destroy(zv);
    meta_destroy(meta);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: cgm_bench WORKDIR [rounds]\n");
        return 2;
    }
    std::string dir = argv[1];
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    OSinit(0);
    OSinitData(TAVORIN_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    std::string cgm = dir + "/bench.cgm";
    WritePicture(cgm);
    Pg pg("mvt", "Mvt", TAVORIN_DATA_DIR, nullptr, nullptr, 0);
    Pcolors colors(&pg);
    Pfonts fonts(&pg);
    for (int width : {500, 1000, 2000}) {
        int height = width / 2;
        Cgm viewer(&pg, &colors, &fonts);
        if (viewer.loadFile(cgm.c_str(), width, 0) != 0) {
            fprintf(stderr, "cgm_bench: cannot load %s\n", cgm.c_str());
            return 1;
        }
        Pdraw target(&pg, width, height, pg.inqDepth(), nullptr);
        viewer.render(&target, 0, 0, width, height);  // the first drawing parses and allocates colours
        XSync(pg.display, False);
        double best = 1e9;
        for (int r = 0; r < rounds; r++) {
            double s = Now();
            viewer.render(&target, 0, 0, width, height);
            XSync(pg.display, False);
            best = std::min(best, Now() - s);
        }
        std::string ps = dir + "/bench" + std::to_string(width) + ".ps";
        WritePostScript(cgm, ps, width);
        double gs = 1e9;
        for (int r = 0; r < rounds; r++) {
            double t = Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ppmraw -r72 -g" + std::to_string(width) + "x" +
                             std::to_string(height) + " -sOutputFile=/dev/null " + ps + " > /dev/null 2>&1");
            if (t >= 0) gs = std::min(gs, t);
        }
        printf("CGM 10000 primitives at %dx%d: viewer %.3f s, ghostscript %.3f s, ratio %.2f\n", width, height, best,
               gs, gs > 0 ? best / gs : 0.0);
        fflush(stdout);
    }
    return 0;
}
