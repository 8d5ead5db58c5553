// gui_probe commands of the CGM viewer:
//
//   cgm FILE W H          a top-level window "Cgm" holding a CGM viewer of W x H showing FILE; prints
//                         "cgm ID load RESULT pictures N display WxH" (ID the shell's window)
//   cgm-zoom F            zooms the last viewer by the factor F and redraws; prints "zoom PERCENT"
//   cgm-next | cgm-prev   the next or previous picture, redrawn; prints "picture N of M"
//   cgm-shot PNG          a PNG of the screen with the viewer in it; prints "shot STATUS"
//   cgm-print FILE W      prints the picture W points wide into a PostScript job written to FILE; prints
//                         "printed HEIGHT"
#include <X11/Intrinsic.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "graphics/cgm.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "gui/win.h"
#include "print/print.h"
#include "probekit.h"

namespace {

struct CgmProbe {
    WinBase* win = nullptr;
    Cgm* cgm = nullptr;
    Pcolors* colors = nullptr;
    Pfonts* fonts = nullptr;
    int percent = -1;
    int picture = 0, pictures = 0;
};

CgmProbe gCgm;

void Messages(Cgm*, CgmMessage message, int a, int b, int, int) {
    if (message == CGM_ZOOM) gCgm.percent = a;
    if (message == CGM_PICTURE) {
        gCgm.picture = a;
        gCgm.pictures = b;
    }
}

bool Viewable(Pg* pg, Widget w) {
    XWindowAttributes a;
    return w && XtWindow(w) && XGetWindowAttributes(pg->display, XtWindow(w), &a) && a.map_state == IsViewable;
}

// Redraws and waits until the exposure has been drawn.
void Show(Pg* pg) {
    gCgm.cgm->redraw();
    probekit::drain(pg);
}

}  // namespace

bool ProbeCgmCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    std::string cmd = argv[*i];
    auto need = [&](int n) { return *i + n < argc; };
    if (cmd == "cgm" && need(3)) {
        gCgm.colors = new Pcolors(pg);
        gCgm.fonts = new Pfonts(pg);
        gCgm.win = new WinBase(pg, "cgmwin", nullptr, "Cgm", WIN_TOPLEVEL, nullptr);
        gCgm.cgm = new Cgm(pg, gCgm.colors, gCgm.fonts, gCgm.win, Messages);
        gCgm.cgm->resize(atoi(argv[*i + 2]), atoi(argv[*i + 3]));
        gCgm.cgm->map();
        gCgm.win->map();
        XSync(pg->display, False);
        while (!Viewable(pg, gCgm.cgm->widget)) XtAppProcessEvent(pg->appContext, XtIMAll);
        int result = gCgm.cgm->loadFile(argv[*i + 1], 0, 0);
        Show(pg);
        if (gCgm.win->widget) tops->push_back(gCgm.win->widget);
        _CgmFile* f = gCgm.cgm->data->file;
        probekit::say("cgm 0x%lx load %d pictures %d display %dx%d",
                      gCgm.win->widget ? (unsigned long)XtWindow(gCgm.win->widget) : 0ul, result,
                      gCgm.cgm->inqNumPicts(), f ? f->width : 0, f ? f->height : 0);
        *i += 3;
        return true;
    }
    if (!gCgm.cgm) return false;
    if (cmd == "cgm-zoom" && need(1)) {
        gCgm.cgm->zoom(atof(argv[*i + 1]));
        Show(pg);
        probekit::say("zoom %d", gCgm.percent);
        *i += 1;
        return true;
    }
    if (cmd == "cgm-next" || cmd == "cgm-prev") {
        if (cmd == "cgm-next") gCgm.cgm->nextPict();
        else gCgm.cgm->prevPict();
        Show(pg);
        probekit::say("picture %d of %d", gCgm.picture, gCgm.pictures);
        return true;
    }
    if (cmd == "cgm-shot" && need(1)) {
        probekit::say("shot %d", probekit::shot(argv[*i + 1]));
        *i += 1;
        return true;
    }
    if (cmd == "cgm-print" && need(2)) {
        FILE* out = fopen(argv[*i + 1], "w");
        std::string ps = std::string(pg->inqDataDir()) + "/ps";
        _Print* job = out ? PRINTnew(out, ps.c_str(), nullptr) : nullptr;
        int height = 0;
        if (job) gCgm.cgm->print(job, 72, 72, atoi(argv[*i + 2]), &height);
        PRINTdestroy(job);
        // A job that did not reach its file whole is said with the reason instead of its height.
        int failure = out ? OScloseOutput(out, errno) : errno;
        if (failure)
            probekit::say("cannot write %s: %s", argv[*i + 1], OSsaveProblem(failure));
        else
            probekit::say("printed %d", height);
        *i += 2;
        return true;
    }
    return false;
}
