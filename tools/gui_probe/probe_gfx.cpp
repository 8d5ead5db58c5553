// gui_probe commands of the figure viewers:
//
//   raster FILE W H       a top-level window "Raster" holding a raster viewer of W x H showing FILE; prints
//                         "raster ID load RESULT image WxH" (ID the shell's window, RESULT what loadFile gave)
//   raster-zoom F         zooms the last raster by the factor F and redraws; prints "zoom PERCENT"
//   raster-highlight X Y W H   highlights that region (image pixels) of the last raster; prints "highlight"
//   raster-scroll BAR ACTION VALUE   a scroll notification (bar 1 horizontal, 2 vertical); prints "origin X Y"
#include <X11/Intrinsic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "graphics/raster.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

struct RasterProbe {
    WinBase* win = nullptr;
    Raster* raster = nullptr;
    int lastPercent = -1;
};

RasterProbe gRaster;

void Said(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void Messages(Raster*, RasterMessage message, int a, int, int, int) {
    if (message == RASTER_ZOOM) gRaster.lastPercent = a;
}

bool Viewable(Pg* pg, Widget w) {
    XWindowAttributes a;
    return w && XtWindow(w) && XGetWindowAttributes(pg->display, XtWindow(w), &a) && a.map_state == IsViewable;
}

}  // namespace

bool ProbeGfxCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    std::string cmd = argv[*i];
    auto need = [&](int n) { return *i + n < argc; };
    char line[256];
    if (cmd == "raster" && need(3)) {
        gRaster.win = new WinBase(pg, "rasterwin", nullptr, "Raster", WIN_TOPLEVEL, nullptr);
        gRaster.raster = new Raster(pg, gRaster.win, Messages);
        gRaster.raster->resize(atoi(argv[*i + 2]), atoi(argv[*i + 3]));
        gRaster.raster->map();
        gRaster.win->map();
        XSync(pg->display, False);
        while (!Viewable(pg, gRaster.raster->canvasObj->widget)) XtAppProcessEvent(pg->appContext, XtIMAll);
        int result = gRaster.raster->loadFile(argv[*i + 1], 0, 0);
        gRaster.raster->redraw();
        probekit::drain(pg);
        if (gRaster.win->widget) tops->push_back(gRaster.win->widget);
        snprintf(line, sizeof line, "raster 0x%lx load %d image %dx%d",
                 gRaster.win->widget ? (unsigned long)XtWindow(gRaster.win->widget) : 0ul, result,
                 gRaster.raster->imageWidth, gRaster.raster->imageHeight);
        Said(line);
        *i += 3;
        return true;
    }
    if (!gRaster.raster) return false;
    if (cmd == "raster-zoom" && need(1)) {
        gRaster.raster->zoom(atof(argv[*i + 1]));
        gRaster.raster->redraw();
        probekit::drain(pg);
        snprintf(line, sizeof line, "zoom %d", gRaster.lastPercent);
        Said(line);
        *i += 1;
        return true;
    }
    if (cmd == "raster-highlight" && need(4)) {
        gRaster.raster->highlightRegion(atoi(argv[*i + 1]), atoi(argv[*i + 2]), atoi(argv[*i + 3]),
                                        atoi(argv[*i + 4]));
        probekit::drain(pg);
        Said("highlight");
        *i += 4;
        return true;
    }
    if (cmd == "raster-scroll" && need(3)) {
        gRaster.raster->_scroll(atol(argv[*i + 1]), atoi(argv[*i + 2]), atol(argv[*i + 3]));
        probekit::drain(pg);
        snprintf(line, sizeof line, "origin %d %d", gRaster.raster->originX, gRaster.raster->originY);
        Said(line);
        *i += 3;
        return true;
    }
    return false;
}
