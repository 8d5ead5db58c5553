// Raster viewer speed: time to show (decode, colours, first drawing) and to zoom by 2 and by 0.5 a 4000x4000
// 1-bit image and a 2000x2000 colour image in a 1000x700 viewer, beside pamscale and ImageMagick scaling the
// same source pixels (the area the viewer shows) by the same factor.
// Usage: raster_bench WORKDIR [rounds]   (DISPLAY set to a private server)
#include <X11/Intrinsic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "graphics/raster.h"
#include "gui/gui.h"
#include "gui/win.h"

// Monotonic clock in seconds, so a change of the wall clock during a run cannot bend the timings.
static double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Forces the server to finish every queued request, then runs every pending Xt event, so exposures
// and redraws that follow from a call land inside the timed span that ends here.
static void Drain(Pg* pg) {
    XSync(pg->display, False);
    while (XtAppPending(pg->appContext)) XtAppProcessEvent(pg->appContext, XtIMAll);
}

// Elapsed seconds of one shell command, or -1 when the command exits with a nonzero status.
static double Shell(const std::string& command) {
    double s = Now();
    if (system(command.c_str()) != 0) return -1;
    return Now() - s;
}

// P4 packs eight pixels per byte, so a 4000-pixel row is 500 bytes; P6 takes three bytes per
// pixel, each channel one of six levels k*51 (0, 51, …, 255).
static void WriteImages(const std::string& dir) {
    FILE* f = fopen((dir + "/bw.pbm").c_str(), "wb");
    fprintf(f, "P4\n4000 4000\n");
    for (int y = 0; y < 4000; y++)
        for (int x = 0; x < 500; x++) fputc(((x * 7 + y / 3) % 5) ? 0x5a ^ (y & 0xff) : 0, f);
    fclose(f);
    f = fopen((dir + "/col.ppm").c_str(), "wb");
    fprintf(f, "P6\n2000 2000\n255\n");
    for (int y = 0; y < 2000; y++)
        for (int x = 0; x < 2000; x++) {
            fputc(((x / 7) % 6) * 51, f);
            fputc(((y / 5) % 6) * 51, f);
            fputc((((x + y) / 11) % 6) * 51, f);
        }
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    OSinit(0);
    OSinitData(TAVORIN_DATA_DIR);
    WriteImages(dir);
    Pg pg("mvt", "Mvt", TAVORIN_DATA_DIR, nullptr, nullptr, 0);
    WinBase* win = new WinBase(&pg, "top", nullptr, "Bench", WIN_TOPLEVEL, nullptr);
    Raster* r = new Raster(&pg, win, nullptr);
    // Size the raster before mapping it and its window, then drain so the server creates the
    // windows.
    r->resize(1000, 700);
    r->map();
    win->map();
    Drain(&pg);
    // Drains at most 50 more times until the canvas widget exists and is realized, so the loads
    // below draw into a real window and the wait cannot go on forever.
    for (int k = 0; k < 50 && !(r->canvasObj->widget && XtIsRealized(r->canvasObj->widget)); k++) Drain(&pg);
    const char* names[] = {"bw.pbm", "col.ppm"};
    const char* labels[] = {"4000x4000 1-bit", "2000x2000 colour"};
    for (int n = 0; n < 2; n++) {
        std::string path = dir + "/" + names[n];
        double show = 1e9, in = 1e9, out = 1e9;
        int vw = 0, vh = 0;
        // Every figure is the best of the rounds; each round loads afresh, so "show" always
        // includes decoding.
        for (int k = 0; k < rounds; k++) {
            double s = Now();
            r->loadFile(path.c_str(), 0, 0);
            r->redraw();
            Drain(&pg);
            show = std::min(show, Now() - s);
            // The visible area after loading sets the pamcut sizes below; the last round's values
            // are the ones used.
            vw = r->visibleWidth;
            vh = r->visibleHeight;
            s = Now();
            r->zoom(2.0);
            r->redraw();
            Drain(&pg);
            in = std::min(in, Now() - s);
            // Reset and drain outside the timed spans, so each zoom starts from the loaded scale
            // and the reset's redraw is not counted.
            r->zoomReset();
            Drain(&pg);
            s = Now();
            r->zoom(0.5);
            r->redraw();
            Drain(&pg);
            out = std::min(out, Now() - s);
            r->zoomReset();
            Drain(&pg);
        }
        // The same source pixels: the area shown at 2x is half the visible size, at 0.5x twice it.
        std::string cutIn = dir + "/in.pnm", cutOut = dir + "/out.pnm";
        // With a 1000x700 view, 2x shows a 500x350 corner and 0.5x shows 2000x1400; both come back
        // to 1000x700, the work the viewer did.
        Shell("pamcut 0 0 " + std::to_string(vw / 2) + " " + std::to_string(vh / 2) + " " + path + " > " + cutIn);
        Shell("pamcut 0 0 " + std::to_string(vw * 2) + " " + std::to_string(vh * 2) + " " + path + " > " + cutOut);
        double pamIn = 1e9, pamOut = 1e9, imIn = 1e9, imOut = 1e9;
        for (int k = 0; k < rounds; k++) {
            pamIn = std::min(pamIn, Shell("pamscale 2 " + cutIn + " > /dev/null 2>&1"));
            pamOut = std::min(pamOut, Shell("pamscale 0.5 " + cutOut + " > /dev/null 2>&1"));
            imIn = std::min(imIn, Shell("convert " + cutIn + " -scale 200% ppm:- > /dev/null"));
            imOut = std::min(imOut, Shell("convert " + cutOut + " -scale 50% ppm:- > /dev/null"));
        }
        // Ratios are viewer time over tool time, so below 1 the viewer is faster.
        printf("%s: show %.3f s; zoom 2x %.4f s (pamscale %.4f, ratio %.2f; convert -scale %.4f, ratio %.2f)\n",
               labels[n], show, in, pamIn, in / pamIn, imIn, in / imIn);
        printf("%s: zoom 0.5x %.4f s (pamscale %.4f, ratio %.2f; convert -scale %.4f, ratio %.2f)\n", labels[n], out,
               pamOut, out / pamOut, imOut, out / imOut);
        fflush(stdout);
    }
    delete r;
    delete win;
    return 0;
}
