// gui_probe commands of the drawing surface:
//
//   scene                 a top-level window "Probe scene" of 320x200 with text, lines, a filled rectangle and
//                         a colour image drawn through the drawing surface; prints "scene ID"
//
// What is drawn where (so that a screenshot can be checked): background white; navy lines from (10, 10) to
// (150, 60) and a 3-pixel wide one from (10, 190) to (310, 190); a filled rectangle of #c03020 from (170, 10)
// to (230, 60) inclusive; the text "Tavorin probe scene" in "fixed" with its baseline at (10, 90); a 64x64
// colour image at (240, 100) whose pixel (x, y) is red x * 4, green y * 4, blue 0x80.
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "probekit.h"

namespace {

// The image's rows in the server's pixel format of a TrueColor screen of 24 or 32 bits per pixel, most
// significant byte first, as the drawing surface takes them.
std::vector<unsigned char> imageRows(Pg* pg, int size) {
    int bpp = pg->inqBitsPerPixel();
    int bytes = bpp / 8;
    std::vector<unsigned char> rows((size_t)size * size * bytes);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned long p = (unsigned long)(x * 4) << 16 | (unsigned long)(y * 4) << 8 | 0x80;
            unsigned char* at = &rows[((size_t)y * size + x) * bytes];
            for (int b = 0; b < bytes; b++) at[b] = (unsigned char)(p >> (8 * (bytes - 1 - b)));
        }
    return rows;
}

}  // namespace

// Runs one command of this file at argv[*i]; false when the command is not one of them.
bool ProbeDrawCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops) {
    (void)argc;
    std::string cmd = argv[*i];
    if (cmd != "scene") return false;
    static WinBase* window;
    static Pcolors* colors;
    static Pfonts* fonts;
    static Pdraw* draw;
    window = new WinBase(pg, "scene", nullptr, "Probe scene", WIN_TOPLEVEL, nullptr);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, window->shellWidget, XmNwidth, 320,
                                          XmNheight, 200, NULL);
    tops->push_back(window->shellWidget);
    window->map();
    probekit::drain(pg);
    colors = new Pcolors(pg);
    fonts = new Pfonts(pg);
    // Kept until the process ends: the window stays up for the caller to look at.
    WinObj* surfaceOwner = new WinObj(pg, area);
    draw = new Pdraw(pg, surfaceOwner, nullptr);
    draw->setWindowBackground(colors->inqWhite());
    draw->clearWindow();
    draw->setForeground(colors->query("navy"));
    draw->drawLine(10, 10, 150, 60);
    draw->setLineWidth(3);
    draw->drawLine(10, 190, 310, 190);
    draw->setLineWidth(0);
    draw->setForeground(colors->query("#c03020"));
    draw->fillRect(170, 10, 230, 60);
    draw->setForeground(colors->inqBlack());
    draw->setFont(fonts->query("fixed"));
    draw->drawText("Tavorin probe scene", 19, 10, 90);
    if (pg->depth >= 24) {
        std::vector<unsigned char> rows = imageRows(pg, 64);
        draw->copyImage(nullptr, rows.data(), 64, 64, pg->inqBitsPerPixel(), 0, 0, 240, 100, 64, 64);
    }
    draw->flush();
    XSync(pg->display, False);
    printf("scene 0x%lx\n", (unsigned long)XtWindow(window->shellWidget));
    fflush(stdout);
    return true;
}
