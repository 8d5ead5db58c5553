// Drawing throughput of the drawing surface beside x11perf on the same X server, and zoom beside pamscale on
// the same pixels. Each round runs our side, then the outside tool, for the same work; the paired ratios
// (ours / theirs, rates; above 1 is faster) are printed as min / median / max.
//
//   gui_bench [rounds]       (DISPLAY names the server; the run script starts a private one)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The rate x11perf reports for one test ("(12345.6/sec)").
double x11perf(const char* test) {
    // One repetition of about two seconds keeps each outside measurement short, since it runs once
    // per round.
    std::string command = std::string("x11perf -repeat 1 -time 2 ") + test + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rate = 0;
    // Keeps the number after "(" on any line that also has "/sec)" after it; atof stops at "/", so
    // "(12345.6/sec)" gives 12345.6, the last such line wins, and 0 stays when none matches or
    // popen fails.
    while (fgets(line, sizeof line, p)) {
        const char* open = strstr(line, "(");
        const char* per = strstr(line, "/sec)");
        if (open && per && per > open) rate = atof(open + 1);
    }
    pclose(p);
    return rate;
}

// Seconds of a command's run.
double timed(const std::string& command) {
    // -1 on a nonzero exit status, which callers below turn into a rate of 0.
    double t = now();
    if (system(command.c_str()) != 0) return -1;
    return now() - t;
}

// Rates per round: ours and the outside tool's, their ratio (0 when the tool gave no rate), and in
// raw the ratio of ours to plain Xlib calls in this process.
struct Series {
    const char* what;
    const char* outside;
    std::vector<double> ours, theirs, ratios, raw;
    void add(double a, double b) {
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    void print(const char* unit) {
        // Takes a copy so the stored order stays round by round; for an even count it picks the
        // upper middle element.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::vector<double> r = ratios;
        std::sort(r.begin(), r.end());
        // front and back need at least one ratio, which the rounds floor in main guarantees.
        printf("%-34s ours %12.0f %s  %-28s %12.0f %s  ratio min %.2f median %.2f max %.2f\n", what, median(ours),
               unit, outside, median(theirs), unit, r.front(), median(r), r.back());
        // Only the first four series fill raw; the zoom series print one line each.
        if (!raw.empty()) {
            std::vector<double> q = raw;
            std::sort(q.begin(), q.end());
            printf("%-34s raw Xlib in process: ours / raw min %.2f median %.2f max %.2f\n", "", q.front(),
                   median(q), q.back());
        }
    }
};

// Timings end here so they include the server's drawing, not just the queuing of requests.
void sync(Pg& pg) {
    XSync(pg.display, False);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    OSinit(0);
    ERRrouteErrors(nullptr, nullptr);
    Pg pg("mvt", "Mvt", nullptr, nullptr, nullptr, 0);
    Pcolors colors(&pg);
    Pfonts fonts(&pg);
    // A 600x600 drawing area is popped up and events drained, so XtWindow returns a real window
    // for the raw GC and for the drawing surface.
    Widget shell = XtVaCreatePopupShell("bench", topLevelShellWidgetClass, pg.shell, XmNwidth, 600, XmNheight,
                                        600, nullptr);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell, XmNwidth, 600, XmNheight, 600,
                                          nullptr);
    XtPopup(shell, XtGrabNone);
    sync(pg);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
    WinObj win(&pg, area);
    Pdraw d(&pg, &win, nullptr);
    Window w = XtWindow(area);
    // Graphics exposures off, as on the drawing surface's own context: otherwise every raw copy makes the
    // server send a NoExpose event, and the raw side measures those.
    XGCValues rawValues;
    rawValues.graphics_exposures = False;
    GC raw = XCreateGC(pg.display, w, GCGraphicsExposures, &rawValues);
    // Both sides draw with the same server font, so the characters per second compare like with
    // like.
    Pfont* font = fonts.query("6x13");
    XSetFont(pg.display, raw, font->font->fid);
    d.setFont(font);
    // 80 characters, matching the length passed to both text calls.
    const char* line = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqr";

    Series text{"text, 80-char lines (6x13)", "x11perf -ftext"};
    Series rect{"fills 10x10", "x11perf -rect10"};
    Series put{"image puts 100x100", "x11perf -putimage100"};
    Series copy{"copies 100x100 window to window", "x11perf -copywinwin100"};

    // 100x100 pixels at four bytes each, filled with a repeating byte ramp.
    std::vector<unsigned char> rows(100 * 100 * 4);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = (unsigned char)(i * 7);
    // A second 200x200 window is the target of the window-to-window copies.
    Widget shell2 = XtVaCreatePopupShell("bench2", topLevelShellWidgetClass, pg.shell, XmNwidth, 200, XmNheight,
                                         200, nullptr);
    Widget area2 = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell2, XmNwidth, 200, XmNheight,
                                           200, nullptr);
    XtPopup(shell2, XtGrabNone);
    sync(pg);
    while (XtAppPending(pg.appContext)) XtAppProcessEvent(pg.appContext, XtIMAll);
    WinObj win2(&pg, area2);
    Pdraw d2(&pg, &win2, nullptr);
    // XCreateImage keeps a pointer to rows rather than its own buffer; 400 bytes per line is 100
    // pixels of 32 bits.
    XImage* xi = XCreateImage(pg.display, DefaultVisual(pg.display, pg.screenNumber), (unsigned)pg.depth, ZPixmap,
                              0, (char*)rows.data(), 100, 100, 32, 400);
    xi->byte_order = MSBFirst;

    for (int r = 0; r < rounds; r++) {
        // Text: characters per second.
        const int lines = 20000;
        double t = now();
        for (int i = 0; i < lines; i++) d.drawText(line, 80, 5, 13 + (i % 40) * 14);
        sync(pg);
        // Characters per second: 20,000 lines × 80 = 1,600,000 characters over the elapsed time.
        double ours = lines * 80 / (now() - t);
        t = now();
        for (int i = 0; i < lines; i++) XDrawString(pg.display, w, raw, 5, 13 + (i % 40) * 14, line, 80);
        sync(pg);
        double rawRate = lines * 80 / (now() - t);
        // x11perf runs after both of our sides in the same round, so the ratio pairs measurements
        // taken close together.
        text.add(ours, x11perf("-ftext"));
        text.raw.push_back(ours / rawRate);

        // Fills: rectangles per second.
        const int fills = 200000;
        t = now();
        for (int i = 0; i < fills; i++) {
            // Positions modulo 580 keep each 10x10 square inside the window: the largest corner is
            // 579 + 9 = 588.
            int x = (i * 13) % 580, y = (i * 7) % 580;
            d.fillRect(x, y, x + 9, y + 9);
        }
        sync(pg);
        ours = fills / (now() - t);
        t = now();
        for (int i = 0; i < fills; i++) XFillRectangle(pg.display, w, raw, (i * 13) % 580, (i * 7) % 580, 10, 10);
        sync(pg);
        rawRate = fills / (now() - t);
        rect.add(ours, x11perf("-rect10"));
        rect.raw.push_back(ours / rawRate);

        // Image puts: 100x100 of the screen's pixels per second.
        const int puts = 3000;
        t = now();
        for (int i = 0; i < puts; i++)
            d.copyImage(nullptr, rows.data(), 100, 100, 32, 0, 0, (i * 37) % 500, (i * 17) % 500, 100, 100);
        sync(pg);
        ours = puts / (now() - t);
        t = now();
        for (int i = 0; i < puts; i++) XPutImage(pg.display, w, raw, xi, 0, 0, (i * 37) % 500, (i * 17) % 500, 100, 100);
        sync(pg);
        rawRate = puts / (now() - t);
        put.add(ours, x11perf("-putimage100"));
        put.raw.push_back(ours / rawRate);

        // Copies between two windows: 100x100 per second.
        const int copies = 20000;
        t = now();
        for (int i = 0; i < copies; i++) d2.copyTo(&d, (i * 37) % 500, (i * 17) % 500, 50, 50, 100, 100);
        sync(pg);
        ours = copies / (now() - t);
        t = now();
        for (int i = 0; i < copies; i++)
            XCopyArea(pg.display, w, XtWindow(area2), raw, (i * 37) % 500, (i * 17) % 500, 100, 100, 50, 50);
        sync(pg);
        rawRate = copies / (now() - t);
        copy.add(ours, x11perf("-copywinwin100"));
        copy.raw.push_back(ours / rawRate);
    }
    // XDestroyImage frees the data pointer too, and that memory belongs to the rows vector, so it
    // is detached first.
    xi->data = nullptr;
    XDestroyImage(xi);

    // Zoom of 2000x2000 areas into 700x700, 1-bit and 24-bit, beside pamscale on the same pixels (written
    // as PBM and PPM). Ours includes reading the area from the server and putting the result back.
    const int n = 2000, m = 700;
    // The 1-bit source is a depth-1 pixmap; both outputs are at screen depth, so the zoom includes
    // the depth change for the 1-bit case.
    Pdraw mono(&pg, n, n, 1, nullptr), colour(&pg, n, n, pg.depth, nullptr);
    Pdraw monoOut(&pg, m, m, pg.depth, nullptr), colourOut(&pg, m, m, pg.depth, nullptr);
    // The process id keeps files of concurrent runs apart.
    std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/gui_bench." + std::to_string(getpid());
    std::string pbm = dir + ".pbm", ppm = dir + ".ppm";
    {
        // The same pseudo-random blobs on both sides.
        XSetForeground(pg.display, mono.gc, 0);
        XFillRectangle(pg.display, mono.pixmap, mono.gc, 0, 0, n, n);
        XSetForeground(pg.display, mono.gc, 1);
        XImage* mi = XGetImage(pg.display, mono.pixmap, 0, 0, n, n, 1, ZPixmap);
        XImage* ci = XGetImage(pg.display, colour.pixmap, 0, 0, n, n, AllPlanes, ZPixmap);
        FILE* fb = fopen(pbm.c_str(), "wb");
        FILE* fc = fopen(ppm.c_str(), "wb");
        fprintf(fb, "P4\n%d %d\n", n, n);
        fprintf(fc, "P6\n%d %d\n255\n", n, n);
        unsigned seed = 7;
        std::vector<unsigned char> rowBits((size_t)(n + 7) / 8);
        for (int y = 0; y < n; y++) {
            std::fill(rowBits.begin(), rowBits.end(), 0);
            for (int x = 0; x < n; x++) {
                // A fixed-seed linear congruential generator; bits 16-19 being zero lights about
                // one pixel in 16 as noise, on top of a disc of radius about 63 centred in each
                // 200x200 tile (x=100, y=100 gives cx=cy=0, so on).
                seed = seed * 1103515245u + 12345u;
                int cx = x % 200 - 100, cy = y % 200 - 100;
                bool on = cx * cx + cy * cy < 4000 || ((seed >> 16) & 15) == 0;
                XPutPixel(mi, x, y, on ? 1 : 0);
                // PBM packs pixels most significant bit first, eight to a byte.
                if (on) rowBits[(size_t)x / 8] |= (unsigned char)(0x80 >> (x % 8));
                // Lit pixels get red = x & 255, green = y & 255, blue 0x40, the rest white; x=300,
                // y=5 gives 44, 5, 64.
                unsigned long p = on ? ((unsigned long)(x & 255) << 16 | (unsigned long)(y & 255) << 8 | 0x40)
                                     : 0xffffff;
                XPutPixel(ci, x, y, p);
                unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
                fwrite(rgb, 1, 3, fc);
            }
            fwrite(rowBits.data(), 1, rowBits.size(), fb);
        }
        fclose(fb);
        fclose(fc);
        // The edited images go back to the pixmaps before timing, so both sides zoom identical
        // pixels.
        XPutImage(pg.display, mono.pixmap, mono.gc, mi, 0, 0, 0, 0, n, n);
        XPutImage(pg.display, colour.pixmap, colour.gc, ci, 0, 0, 0, 0, n, n);
        XDestroyImage(mi);
        XDestroyImage(ci);
        sync(pg);
    }
    Series zoom1{"zoom 2000x2000 -> 700x700, 1-bit", "pamscale -linear (PBM)"};
    Series zoom24{"zoom 2000x2000 -> 700x700, 24-bit", "pamscale -linear (PPM)"};
    std::string scale = "pamscale -linear -xsize " + std::to_string(m) + " -ysize " + std::to_string(m) + " ";
    for (int r = 0; r < rounds; r++) {
        double t = now();
        // One zoom per round; its rate is the reciprocal of its seconds.
        monoOut.zoomCopyTo(&mono, 0, 0, n, n, 0, 0, m, m);
        sync(pg);
        double ours = 1 / (now() - t);
        // pamscale reads the file each round, so file reading counts on its side as reading from
        // the server counts on ours.
        double theirs = timed(scale + pbm + " > /dev/null 2>&1");
        zoom1.add(ours, theirs > 0 ? 1 / theirs : 0);
        t = now();
        colourOut.zoomCopyTo(&colour, 0, 0, n, n, 0, 0, m, m);
        sync(pg);
        ours = 1 / (now() - t);
        theirs = timed(scale + ppm + " > /dev/null 2>&1");
        zoom24.add(ours, theirs > 0 ? 1 / theirs : 0);
    }
    unlink(pbm.c_str());
    unlink(ppm.c_str());

    printf("%d rounds, rates per second; ratio = ours / outside (above 1: ours faster)\n", rounds);
    // The class-wide count of shared-memory reads is printed against the number of rounds.
    printf("colour zooms read through shared memory: %lu of %d\n", Pdraw::sharedMemoryReadCount, rounds);
    text.print("ch/s");
    rect.print("/s");
    put.print("/s");
    copy.print("/s");
    zoom1.print("/s");
    zoom24.print("/s");
    XFreeGC(pg.display, raw);
    return 0;
}
