// The raster window under the reader probe, with a raster viewer in its frame:
//
//   reader_probe rwin FLAGS IMAGE PRINTFILE
//
// The probe is the owner: on a print message it writes a PostScript job of the image to the file typed in
// the print dialog, or to PRINTFILE (standing in for the printer) when the printer was chosen, on a zoom message it zooms the viewer and disables "zoom-in" above
// 400 per cent and "zoom-out" below 25, on a frame message it moves through three pretend frames.
// Lines printed:
//   image RESULT WxH                the raster's load result and image size
//   window ID                       the shell's X window, once the window is shown
//   menu LABEL X Y / posted LABEL / item LABEL X Y   as for every reader window
//   message N [PAYLOAD]             a message the window sent (integer payloads in decimal)
//   printed STATUS                  after a print message: 0 when the job was written
//   dialog ID                       the print dialog's shell window once it is shown
//   control NAME X Y                root coordinates of the print dialog's toggles, text and buttons
//   state COMMAND MANAGED SENSITIVE  the answer to "state COMMAND" (an item; "menu:NAME" for a menu header)
// Commands read from standard input: state COMMAND, frames CURRENT COUNT, screenshot FILE, quit.
#include <Xm/Xm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "base/path.h"
#include "graphics/image.h"
#include "graphics/raster.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "print/print.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/rwin.h"

using readerkit::say;

namespace {

struct RwinProbe {
    Pg* pg = nullptr;
    Rwin* win = nullptr;
    Raster* raster = nullptr;
    const char* imagePath = nullptr;
    const char* printPath = nullptr;
    int zoom = 100;
    int frame = 1;
};

RwinProbe gProbe;

void rasterMessage(Raster*, RasterMessage, int, int, int, int) {}

// The owner's print: a job with a heading and the image at one point a pixel, to the file typed (the
// print target) or to the stand-in printer file.
int printImage(const char* text) {
    FILE* in = fopen(gProbe.imagePath, "rb");
    if (!in) return 1;
    _Image* image = IMAGEnew(in, 0);
    fclose(in);
    if (!image) return 2;
    FILE* out = fopen(text ? text : gProbe.printPath, "w");
    if (!out) {
        IMAGEdestroy(image);
        return 3;
    }
    char dir[PATH_BUFSIZE];
    _Print* job = PRINTnew(out, PATHsprintf(dir, PATH_PS, OSgetDataDir()), nullptr);
    int status = 4;
    if (job) {
        int left = PRINTinqLeft(job), y = PRINTinqTop(job) + 20;
        std::string heading = std::string("Figure to ") + (text ? "a file" : "the printer");
        if (PRINTsetFont(job, "helvetica", "iso8859-1", 0, 0, 12) == 0)
            PRINTdrawText(job, heading.c_str(), -1, left, y);
        PRINTwriteImage(job, nullptr, left, y, 0, image, IMAGEinqWidth(image), IMAGEinqHeight(image));
        PRINTdestroy(job);
        status = 0;
    }
    if (fclose(out) != 0) status = 5;
    IMAGEdestroy(image);
    return status;
}

void sayControl(const char* name, Widget w) {
    int x, y;
    probekit::rootMiddle(w, &x, &y);
    say(std::string("control ") + name + " " + std::to_string(x) + " " + std::to_string(y));
}

// Lists the print dialog's controls once it is on the screen.
void sayDialog(Rwin* win) {
    Widget shell = XtParent(win->printDialog->widget);
    readerkit::waitViewable(win->WinBase::pg, win->printDialog->widget);
    say("dialog " + std::to_string((unsigned long)XtWindow(shell)));
    Widget all = XtNameToWidget(win->printDialog->widget, "*printbox.toggle");
    WidgetList toggles = nullptr;
    Cardinal count = 0;
    XtVaGetValues(XtParent(all), XmNchildren, &toggles, XmNnumChildren, &count, NULL);
    if (count >= 2) {
        sayControl("all", toggles[0]);
        sayControl("part", toggles[1]);
    }
    sayControl("text", win->printText->field);
    Widget bar = XtNameToWidget(win->printDialog->widget, "*dialogbar");
    WidgetList buttons = nullptr;
    XtVaGetValues(bar, XmNchildren, &buttons, XmNnumChildren, &count, NULL);
    if (count >= 2) {
        sayControl("print", buttons[0]);
        sayControl("cancel", buttons[1]);
    }
}

void onMessage(Rwin* win, RwinMessage message, void* payload) {
    if (message == RWIN_PRINT || message == RWIN_HELP || message == RWIN_COMMAND)
        readerkit::sayMessage((int)message, (const char*)payload);
    else
        say("message " + std::to_string((int)message) + " " + std::to_string((intptr_t)payload));
    switch (message) {
    case RWIN_PRINT:
        say("printed " + std::to_string(printImage((const char*)payload)));
        break;
    case RWIN_ZOOM:
        gProbe.zoom = gProbe.zoom * (int)(intptr_t)payload / 100;
        gProbe.raster->zoom((intptr_t)payload / 100.0);
        gProbe.raster->redraw();
        if (gProbe.zoom > 400) win->disableZoomIn(); else win->enableZoomIn();
        if (gProbe.zoom < 25) win->disableZoomOut(); else win->enableZoomOut();
        break;
    case RWIN_RESET:
        gProbe.zoom = 100;
        gProbe.raster->zoomReset();
        gProbe.raster->redraw();
        win->enableZoomIn();
        win->enableZoomOut();
        break;
    case RWIN_FIRST:
    case RWIN_PREVIOUS:
    case RWIN_NEXT:
        gProbe.frame = message == RWIN_FIRST ? 1 : message == RWIN_PREVIOUS ? gProbe.frame - 1 : gProbe.frame + 1;
        win->enableFrameGadgets(gProbe.frame, 3);
        break;
    default:
        break;
    }
}

// A print dialog is made on the first "print": its controls are listed after each event that maps it.
void afterEvents(Rwin* win) {
    static bool listed = false;
    if (!listed && win->printDialog) {
        listed = true;
        sayDialog(win);
    }
}

void stateOf(Rwin* win, const std::string& name) {
    Widget w = name.compare(0, 5, "menu:") == 0 ? win->_lookup("header", name.c_str() + 5)
                                                : win->_lookup("item", name.c_str());
    if (!w) {
        say("state " + name + " none");
        return;
    }
    say("state " + name + " " + std::to_string(XtIsManaged(w) ? 1 : 0) + " " +
        std::to_string(XtIsSensitive(w) ? 1 : 0));
}

void watchDialog(XtPointer data, XtIntervalId*) {
    Rwin* win = (Rwin*)data;
    afterEvents(win);
    XtAppAddTimeOut(win->WinBase::pg->appContext, 50, watchDialog, win);
}

}  // namespace

int runRwin(Pg* pg, int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: reader_probe rwin FLAGS IMAGE PRINTFILE\n");
        return 2;
    }
    IMAGEinstallPrintCalls();
    gProbe.pg = pg;
    gProbe.imagePath = argv[1];
    gProbe.printPath = argv[2];
    Rwin* win = new Rwin(pg, nullptr, (char*)"rwin", (char*)"Figure", onMessage, strtol(argv[0], nullptr, 0));
    gProbe.win = win;
    gProbe.raster = new Raster(pg, win->frame, rasterMessage);
    gProbe.raster->resize(320, 220);
    gProbe.raster->map();
    win->enableFrameGadgets(1, 3);
    win->WinBase::map();
    readerkit::waitViewable(pg, win->shellWidget);
    readerkit::waitViewable(pg, gProbe.raster->canvasObj->widget);
    int result = gProbe.raster->loadFile(gProbe.imagePath, 0, 0);
    gProbe.raster->redraw();
    probekit::drain(pg);
    say("image " + std::to_string(result) + " " + std::to_string(gProbe.raster->imageWidth) + "x" +
        std::to_string(gProbe.raster->imageHeight));
    readerkit::listMenus(win->mainWin->getMenubar()->widget, [win](Widget w) { return win->watched.count(w) > 0; });
    say("window " + std::to_string((unsigned long)XtWindow(win->shellWidget)));
    XtAppAddTimeOut(pg->appContext, 50, watchDialog, win);
    readerkit::serveCommands(pg, [win](const std::string& cmd, const std::string& arg) {
        if (cmd == "state") {
            stateOf(win, arg);
        } else if (cmd == "frames") {
            int current = 0, count = 0;
            sscanf(arg.c_str(), "%d %d", &current, &count);
            win->enableFrameGadgets(current, count);
            say("frames " + arg);
        } else {
            return false;
        }
        return true;
    });
}
