// CGM text on a server whose only Helvetica faces are the 100 dpi bitmaps, served at their own sizes and
// scaled to any other: at six or seven pixels there is no bitmap made for the size, and the scaled one keeps
// the metrics of its original while its raster loses strokes (an "l" with a box and no pixels, a capital
// missing a column).
#include "support/profilelabels.h"

#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"

static PrivateXServer* gServer = AddPrivateXServer([] {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi,built-ins"});
    return args;
}());

// The travel book's profile at book widths: every name is drawn at a size whose letters keep their ink.
TEST(CgmScaledFonts, ProfileLabelsKeepEveryLetter) {
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    InitBase();
    Pcolors colors(&pg);
    Pfonts fonts(&pg);
    CheckProfileLabels(pg, &colors, &fonts, "cgm-scaled-profile");
}
