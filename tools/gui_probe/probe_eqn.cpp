// gui_probe command of the equation display:
//
//   eqn FILE SIZE COLUMN  a top-level window "Probe equation" of 640x200, white, with the DVI equation of FILE
//                         drawn at (20, 40) at font size SIZE (pixels) in a column COLUMN pixels wide (a wider
//                         equation gets its box); prints "eqn ID W H" with the window and the drawn width and
//                         height, or "eqn 0 -1 -1" when the file does not load
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "graphics/eqn.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "probekit.h"

// Runs the command at argv[*i]; false when it is not this file's.
bool ProbeEqnCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    if (std::string(argv[*i]) != "eqn" || *i + 3 >= argc) return false;
    const char* path = argv[*i + 1];
    int size = atoi(argv[*i + 2]), column = atoi(argv[*i + 3]);
    *i += 3;
    // Kept until the process ends: the window stays up for the caller to look at.
    WinBase* window = new WinBase(pg, "equation", nullptr, "Probe equation", WIN_TOPLEVEL, nullptr);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, window->shellWidget, XmNwidth, 640,
                                          XmNheight, 200, NULL);
    tops->push_back(window->shellWidget);
    window->map();
    probekit::drain(pg);
    Pcolors* colors = new Pcolors(pg);
    Pfonts* fonts = new Pfonts(pg);
    Pdraw* draw = new Pdraw(pg, new WinObj(pg, area), nullptr);
    draw->setWindowBackground(colors->inqWhite());
    draw->clearWindow();
    draw->setForeground(colors->inqBlack());
    Eqn* eqn = new Eqn(pg, fonts, colors);
    int w = 0, h = 0;
    if (eqn->loadFile(path) != 0 || eqn->render(draw, size, 20, 40, column, &w, &h) != 0) {
        printf("eqn 0 -1 -1\n");
        fflush(stdout);
        return true;
    }
    draw->flush();
    XSync(pg->display, False);
    printf("eqn 0x%lx %d %d\n", (unsigned long)XtWindow(window->shellWidget), w, h);
    fflush(stdout);
    return true;
}
