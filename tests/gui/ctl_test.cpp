// The simple controls on a private X server: user actions from another client (xdotool) reach the
// callbacks of labels, buttons, the toggle and the option menu in one run of the probe; labels, bitmaps,
// alignment, separators, option-menu items and colours in process.
#include "support/guitest.h"

#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/color.h"
#include "gui/ctl.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "probeprocess.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kProbe = std::string(TAVORIN_BINARY_DIR) + "/tools/gui_probe/gui_probe";

// The probe with a pipe to its standard input and one from its standard output.
struct Probe : ProbeProcess {
    explicit Probe(const std::vector<std::string>& args) : ProbeProcess(kProbe, args) {}
    // "X Y" of a widget's middle on the screen.
    std::string Where(const std::string& name) {
        Say("where " + name);
        std::string line = Until("at " + name + " ");
        return line.substr(4 + name.size());
    }
};

void Xdotool(const std::string& args) {
    int status = -1;
    RunCommand("xdotool " + args, &status);
    EXPECT_EQ(status, 0) << args;
}

std::string Xbm(const char* name) {
    return std::string("#define ") + name + "_width 16\n#define " + name + "_height 8\nstatic char " + name +
           "_bits[] = {\n 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,\n 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, "
           "0xff, 0xff};\n";
}

void RecordInto(Ctl*, void* data, void* first, void* second) {
    ((std::vector<std::string>*)data)->push_back(std::to_string((long)(intptr_t)first) + " " +
                                                 std::to_string((long)(intptr_t)second));
}

}  // namespace

TEST(CtlTest, ControlsReportClicksFromAnotherClient) {
    Probe probe({"controls", "serve"});
    ASSERT_EQ(probe.Until("controls ").rfind("controls 0x", 0), 0u);

    // A label widget reports a press; a label gadget has no event handler and reports nothing, so the
    // next line after clicking it and then the push button is the push button's.
    Xdotool("mousemove " + probe.Where("label") + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback label 1 0");
    // Notches of the mouse wheel on the label are no presses: the next report is the push button's.
    std::string push = probe.Where("push");
    Xdotool("mousemove " + probe.Where("label") + " click 4 click 5 click 6 click 7 mousemove " + push + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback push 1 0");
    Xdotool("mousemove " + probe.Where("glabel") + " click 1");
    Xdotool("mousemove " + probe.Where("push") + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback push 1 0");
    Xdotool("mousemove " + probe.Where("gpush") + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback gpush 1 0");

    // The toggle was set on and off silently by the probe; clicks report the new state.
    std::string toggle = probe.Where("toggle");
    Xdotool("mousemove " + toggle + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback toggle 1 0");
    Xdotool("mousemove " + toggle + " click 1");
    EXPECT_EQ(probe.Until("callback"), "callback toggle 0 0");

    // The option menu: press on its button, release on the item "two", whose data is 1.
    Xdotool("mousemove " + probe.Where("OptionButton") + " mousedown 1");
    probe.Say("item 1");
    std::string item = probe.Until("item 1 ");
    ASSERT_FALSE(item.empty());
    // A release within the double-click time of the press would leave the menu posted instead, and the
    // menu arms the item on the pointer's motion: the probe answers only once it has handled it.
    usleep(700 * 1000);
    Xdotool("mousemove " + item.substr(7));
    probe.Where("OptionButton");
    Xdotool("mouseup 1");
    EXPECT_EQ(probe.Until("callback"), "callback combo two 1");

    // A look at the window, for people, kept beside the test's build folder.
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "'");
    int status = -1;
    RunCommand("xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/controls.png'", &status);
    EXPECT_EQ(status, 0);
    probe.Say("quit");
    EXPECT_EQ(probe.Until("served"), "served");
    EXPECT_EQ(probe.Wait(), 0);
}

TEST(CtlTest, LabelsBitmapsSeparatorsCombosAndColours) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    WinBase win(&pg, "win", nullptr, "Controls", WIN_TOPLEVEL, nullptr);
    MgrRowcol* box = new MgrRowcol("box", &pg, &win, 2);
    CtlLabel* label = new CtlLabel("label", &pg, box, 1);
    CtlLabel* glabel = new CtlLabel("glabel", &pg, box, 0);
    EXPECT_TRUE(XtIsWidget(label->widget));
    EXPECT_FALSE(XtIsWidget(glabel->widget));
    EXPECT_TRUE(XtIsManaged(label->widget));
    EXPECT_EQ(XtHasCallbacks(label->widget, XmNhelpCallback), XtCallbackHasSome);

    // Texts: null is empty; a numbered label comes from the catalogue.
    label->setLabel((const char*)nullptr);
    EXPECT_EQ(std::string(label->getLabel()), "");
    label->setLabel(1);
    EXPECT_EQ(std::string(label->getLabel()), pg.lookupString(1, 0));
    label->setLabel("first");
    glabel->setLabel("second");
    EXPECT_EQ(std::string(label->getLabel()), "first");
    EXPECT_EQ(std::string(glabel->getLabel()), "second");
    CtlLabel bare("bare", &pg, nullptr, 1);  // no parent: no widget, every operation does nothing
    EXPECT_EQ(bare.widget, nullptr);
    EXPECT_EQ(bare.getLabel(), nullptr);

    // Alignment: 1 end, 2 centre, anything else the beginning.
    struct {
        int value;
        unsigned char expected;
    } kAlign[] = {{1, XmALIGNMENT_END}, {2, XmALIGNMENT_CENTER}, {0, XmALIGNMENT_BEGINNING},
                  {7, XmALIGNMENT_BEGINNING}, {-1, XmALIGNMENT_BEGINNING}};
    for (const auto& c : kAlign) {
        label->setAlignment(c.value);
        unsigned char a = 99;
        XtVaGetValues(label->widget, XmNalignment, &a, NULL);
        EXPECT_EQ(a, c.expected) << c.value;
    }

    // Separators: only direction 1 is vertical.
    struct {
        int direction;
        unsigned char orientation;
    } kSep[] = {{1, XmVERTICAL}, {0, XmHORIZONTAL}, {2, XmHORIZONTAL}};
    for (const auto& c : kSep) {
        CtlSeparator* sep = new CtlSeparator("sep", &pg, box, c.direction);
        unsigned char o = 0;
        XtVaGetValues(sep->widget, XmNorientation, &o, NULL);
        EXPECT_EQ(o, c.orientation) << c.direction;
        EXPECT_EQ(XtHasCallbacks(sep->widget, XmNhelpCallback), XtCallbackHasNone);
    }

    // A bitmap label: its insensitive image is made once, a checkerboard of the background over the
    // image, and shared by a second label of the same bitmap.
    std::string data = MakeScratchDir("CtlData");
    WriteFile(data + "/bitmaps/solid.bm", Xbm("solid"));
    pg.setDataDir(data.c_str());
    Pixel fg = 0, bg = 0;
    XtVaGetValues(box->widget, XmNforeground, &fg, XmNbackground, &bg, NULL);
    label->setBitmap("solid");
    _PgPixmap* entry = nullptr;
    ASSERT_EQ(pg.cacheBitmap("solid", nullptr, &entry, 0, 0), 1);
    ASSERT_NE(entry->insensitive, 0u);
    Pixmap grey = entry->insensitive;
    CtlLabel* second = new CtlLabel("second", &pg, box, 0);
    second->setBitmap("solid");
    label->setBitmap("solid");
    EXPECT_EQ(entry->insensitive, grey);
    Pixmap shown = 0, insensitive = 0;
    unsigned char type = 0;
    XtVaGetValues(second->widget, XmNlabelType, &type, XmNlabelPixmap, &shown, XmNlabelInsensitivePixmap,
                  &insensitive, NULL);
    EXPECT_EQ(type, XmPIXMAP);
    EXPECT_EQ(shown, entry->pixmap);
    EXPECT_EQ(insensitive, grey);
    XImage* image = XGetImage(d, grey, 0, 0, 16, 8, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            bool stippled = (((y % 2) ? 0x0A : 0x05) >> (x % 4)) & 1;
            EXPECT_EQ(XGetPixel(image, x, y), stippled ? bg : fg) << x << "," << y;
        }
    XDestroyImage(image);
    second->setBitmap("missing");  // stays as it was
    XtVaGetValues(second->widget, XmNlabelPixmap, &shown, NULL);
    EXPECT_EQ(shown, entry->pixmap);

    // Colours: a gadget changes its manager's colours; a widget its own.
    glabel->swapColors();
    Pixel f2 = 0, b2 = 0;
    XtVaGetValues(box->widget, XmNforeground, &f2, XmNbackground, &b2, NULL);
    EXPECT_EQ(f2, bg);
    EXPECT_EQ(b2, fg);
    Pcolors colors(&pg);
    label->setForeground(colors.query(255, 0, 0));
    label->setBackground(colors.query(0, 0, 255));
    XtVaGetValues(label->widget, XmNforeground, &f2, XmNbackground, &b2, NULL);
    EXPECT_EQ(f2, colors.query(255, 0, 0)->pixel);
    EXPECT_EQ(b2, colors.query(0, 0, 255)->pixel);
    Pfonts fonts(&pg);
    Pfont* font = fonts.query("fixed");
    ASSERT_NE(font, nullptr);
    label->setFont(font);
    XmFontList list = nullptr;
    XtVaGetValues(label->widget, XmNfontList, &list, NULL);
    XmFontContext context;
    ASSERT_TRUE(XmFontListInitFontContext(&context, list));
    XmStringCharSet charset = nullptr;
    XFontStruct* shownFont = nullptr;
    ASSERT_TRUE(XmFontListGetNextFont(context, &charset, &shownFont));
    EXPECT_EQ(shownFont->fid, font->font->fid);
    XtFree(charset);
    XmFontListFreeFontContext(context);
    label->setUserData(&win);
    EXPECT_EQ(label->inqUserData(), (void*)&win);
    label->setSensitivity(0);
    EXPECT_FALSE(XtIsSensitive(label->widget));

    // Option menu: items by index; out-of-range options change nothing; reset empties it.
    CtlCombo* combo = new CtlCombo("combo", &pg, box);
    ASSERT_NE(combo->pulldown, nullptr);
    EXPECT_EQ(std::string(XtName(combo->pulldown)), "combo_menu");
    EXPECT_FALSE(XtIsManaged(XmOptionLabelGadget(combo->widget)));
    combo->addItem("one", (void*)10);
    combo->addItem(1, (void*)11);
    combo->addItem("three", nullptr);
    EXPECT_EQ(std::string(combo->getItemString(1)), pg.lookupString(1, 0));
    EXPECT_EQ(combo->getItemString(3), nullptr);
    EXPECT_EQ(combo->getItemString(-1), nullptr);
    combo->setOption(2);
    EXPECT_EQ(std::string(combo->getCurrentString()), "three");
    combo->setOption(-1);
    combo->setOption(3);
    EXPECT_EQ(std::string(combo->getCurrentString()), "three");
    combo->setOption(0);
    EXPECT_EQ(std::string(combo->getCurrentString()), "one");
    combo->reset();
    EXPECT_EQ(combo->getItemString(0), nullptr);
    EXPECT_EQ(combo->inqCount(), 0);
    combo->addItem("again", nullptr);
    EXPECT_EQ(std::string(combo->getItemString(0)), "again");

    // Toggle and push button: silent state changes; a second callback replaces the first, installed once.
    std::vector<std::string> calls, other;
    CtlToggleButton* toggle = new CtlToggleButton("toggle", &pg, box);
    toggle->addCallback(0, RecordInto, &other);
    toggle->addCallback(0, RecordInto, &calls);
    toggle->addCallback(1, RecordInto, &other);  // ignored
    toggle->setState(1);
    EXPECT_EQ(toggle->getState(), 1);
    EXPECT_TRUE(calls.empty());
    XmToggleButtonGadgetSetState(toggle->widget, False, True);  // as a click does
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "0 0");
    EXPECT_TRUE(other.empty());
    CtlPushButton* push = new CtlPushButton("push", &pg, box, 1);
    push->addCallback(0, RecordInto, &other);
    push->addCallback(0, RecordInto, &calls);
    XtCallCallbacks(push->widget, XmNactivateCallback, nullptr);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(other.empty());
    push->setAsDefault(1);
    Dimension shadow = 0;
    XtVaGetValues(push->widget, XmNshowAsDefault, &shadow, NULL);
    EXPECT_EQ(shadow, 1);

    // Deleting a control destroys its widget; destroying the manager deletes the controls left in it.
    Widget pushWidget = push->widget;
    delete push;
    EXPECT_EQ(XtNameToWidget(box->widget, "push"), nullptr);
    (void)pushWidget;
    delete box;
    Drain(d, pg.appContext);
}
