// Graphics on a private X server: a figure in its own raster window (found by its title from another
// process, zoomed through the calls and the window's menu, printed, closed by the window manager), figures
// in an application's widget, picks reported as graphic callbacks, loading refusals, and creations that
// fail without leaving a window behind.
#include "gui/support/guitest.h"

#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bklgui/support/bklguitest.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/special.h"
#include "engine/et.h"
#include "common/testfiles.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "probekit.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kImages = std::string(TAVORIN_SOURCE_DIR) + "/tests/graphics/fixtures/image/";
const std::string kColour = kImages + "col.ppm";  // 61 x 37
const std::string kPicture = std::string(TAVORIN_SOURCE_DIR) + "/tests/graphicsgui/fixtures/cgm/scene.cgm";

using bklguitest::Context;

// The ids of the visible windows with that name, as another client finds them.
std::vector<std::string> SearchByName(const std::string& name) {
    std::string command = "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null";
    std::vector<std::string> ids;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return ids;
    char line[64];
    while (fgets(line, sizeof line, p)) ids.push_back(line);
    pclose(p);
    return ids;
}

bool Sensitive(MenuBuilder* builder, const char* command) {
    Widget w = builder->_lookup("item", command);
    return w && XtIsSensitive(w);
}

// Records graphic callbacks.
struct Calls {
    std::vector<std::vector<intptr_t>> list;
    static void Record(_BklGraphic* g, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        ((Calls*)data)->list.push_back({(intptr_t)g, a, b, c, d});
    }
};

// Records application callbacks.
struct AppCalls {
    std::vector<std::vector<intptr_t>> list;
    std::string text;
    static int Record(_BklContext*, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        AppCalls* self = (AppCalls*)data;
        self->list.push_back({a, b, c, d});
        return 0;
    }
    static int RecordCommand(_BklContext*, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        AppCalls* self = (AppCalls*)data;
        self->text = a ? (const char*)a : "";
        self->list.push_back({a, b, c, d});
        return 0;
    }
};

std::string Head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(&s[0], (std::streamsize)n);
    s.resize((size_t)in.gcount());
    return s;
}

}  // namespace

TEST(BklGraphics, FigureWindowIsFoundZoomedAndDestroyed) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    AppCalls created;
    BKLaddApplicationCallback(x.c, 16, &AppCalls::Record, &created);
    _BklGraphic* g = BKLnewGraphic(x.c, "Figure 7 Harbour", BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->window && g->raster && !g->cgm);
    ASSERT_EQ(created.list.size(), 1u);
    EXPECT_EQ(created.list[0][0], (intptr_t)g);
    // The window and its list know the graphic.
    EXPECT_EQ(g->window->clientData, (void*)g);
    _BklMenuWindow* record = (_BklMenuWindow*)g->window->client;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, 2);
    EXPECT_EQ(record->object, (void*)g);
    EXPECT_EQ(record->context, x.c);
    EXPECT_EQ(g->raster->clientData, (void*)g);
    EXPECT_EQ(XtParent(g->raster->widget), g->window->frame->container ? g->window->frame->container
                                                                        : g->window->frame->widget);

    ASSERT_EQ(BKLloadGraphicFile(g, kColour.c_str()), 0);
    EXPECT_STREQ(g->fileName, kColour.c_str());
    int w = 0, h = 0;
    EXPECT_EQ(BKLgetGraphicDimensions(g, &w, &h), 0);
    EXPECT_EQ(w, 61);
    EXPECT_EQ(h, 37);
    g->window->resize(300, 220);
    ASSERT_EQ(BKLmapGraphic(g), 0);
    x.until([&] { return Viewable(g->window->shellWidget) && Viewable(g->raster->widget); });
    x.drain();
    EXPECT_EQ(SearchByName("Figure 7 Harbour").size(), 1u);

    // Zoom through the calls and the window's zoom message (per cent).
    EXPECT_EQ(BKLgraphicZoom(g, 2.0), 0);
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, 2.0);
    _BKLhandleGraphicRwin(g->window, RWIN_ZOOM, (void*)(intptr_t)150);
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, 3.0);
    x.drain();
    probekit::shot((x.dir + "/../graphics-zoomed.png").c_str());
    EXPECT_EQ(BKLgraphicZoomReset(g), 0);
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, 1.0);
    EXPECT_TRUE(Sensitive(g->window, "zoom-in"));
    // At the maximum, zoom in goes off and zoom out stays on; one step back and both are on.
    while (g->raster->zoomValue < RASTER_ZOOM_MAX) BKLgraphicZoom(g, 2.0);
    EXPECT_FALSE(Sensitive(g->window, "zoom-in"));
    EXPECT_TRUE(Sensitive(g->window, "zoom-out"));
    BKLgraphicZoom(g, 0.5);
    EXPECT_TRUE(Sensitive(g->window, "zoom-in"));
    EXPECT_TRUE(Sensitive(g->window, "zoom-out"));
    // The menu's "Zoom Out" reaches the viewer through the window.
    double before = g->raster->zoomValue;
    EXPECT_EQ(g->window->performMenuAction("zoom-out"), 0);
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, before * 0.5);

    // Destroyed: the listeners hear it, the window goes.
    Calls gone1, gone2;
    EXPECT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_DESTROYED, &Calls::Record, &gone1), 0);
    EXPECT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_DESTROYED, &Calls::Record, &gone2), 0);
    BKLdestroyGraphic(g);
    x.drain();
    ASSERT_EQ(gone1.list.size(), 1u);
    EXPECT_EQ(gone1.list[0][0], (intptr_t)g);
    EXPECT_EQ(gone2.list.size(), 1u);
    EXPECT_TRUE(SearchByName("Figure 7 Harbour").empty());
}

TEST(BklGraphics, WindowMessagesPrintCommandAndClose) {
    // Without the shipped help area: help says there is none.
    Context x(0, bklguitest::DataDirWithoutHelp());
    ASSERT_NE(x.c, nullptr);
    // A null title is the catalogue's.
    _BklGraphic* g = BKLnewGraphic(x.c, nullptr, BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    char* title = nullptr;
    XtVaGetValues(g->window->shellWidget, XtNtitle, &title, NULL);
    EXPECT_STREQ(title, "Figure");
    ASSERT_EQ(BKLloadGraphicFile(g, kColour.c_str()), 0);

    // Print to the file typed in the window's print dialog: "~/" is the home folder.
    ASSERT_EQ(setenv("HOME", x.dir.c_str(), 1), 0);
    std::string job = x.dir + "/figure.ps";
    std::string home = "~/figure.ps";
    std::vector<char> typed(home.begin(), home.end());
    typed.push_back(0);
    _BKLhandleGraphicRwin(g->window, RWIN_PRINT, typed.data());
    struct stat st;
    ASSERT_EQ(stat(job.c_str(), &st), 0);
    EXPECT_EQ(Head(job, 4), "%!PS");
    std::ifstream in(job);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("image"), std::string::npos);

    // A command the window does not know goes to the application with its name and the graphic.
    AppCalls commands;
    BKLaddApplicationCallback(x.c, 4, &AppCalls::RecordCommand, &commands);
    char name[] = "annotate-figure";
    _BKLhandleGraphicRwin(g->window, RWIN_COMMAND, name);
    ASSERT_EQ(commands.list.size(), 1u);
    EXPECT_EQ(commands.text, "annotate-figure");
    EXPECT_EQ(commands.list[0][1], (intptr_t)g);

    // Help on the figure window asks the help glue for the topic (no help book here: it says so).
    BKLmapGraphic(g);
    x.until([&] { return Viewable(g->window->shellWidget); });
    x.drain();
    ChooseMenuItem(x.pg()->display, x.pg()->appContext, g->window->_lookup("header", "help"),
                   g->window->_lookup("item", "help-figure"));
    EXPECT_TRUE(bklguitest::DialogShown(x.c, BKL_DIALOG_ERROR));
    EXPECT_EQ(bklguitest::DialogText(x.c, BKL_DIALOG_ERROR),
              "No help is available: the help book cannot be found or has no full-text index.");

    // The window manager's close request destroys the graphic.
    Calls gone;
    BKLaddGraphicCallback(g, BKL_GRAPHIC_DESTROYED, &Calls::Record, &gone);
    SendDeleteWindow(XtWindow(g->window->shellWidget));
    x.until([&] { return !gone.list.empty(); });
    x.drain();
    EXPECT_EQ(gone.list.size(), 1u);
    EXPECT_TRUE(SearchByName("Figure").empty());
}

TEST(BklGraphics, PicksBecomeCallbacksOrZoom) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    _BklGraphic* g = BKLnewGraphic(x.c, "Picks", BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(BKLloadGraphicFile(g, kColour.c_str()), 0);
    g->window->resize(300, 220);
    BKLmapGraphic(g);
    Widget canvas = g->raster->canvasObj->widget;
    x.until([&] { return Viewable(canvas); });
    x.drain();
    Display* d = x.pg()->display;
    Position rx = 0, ry = 0;
    XtTranslateCoords(canvas, 0, 0, &rx, &ry);
    auto drag = [&](int x0, int y0, int x1, int y1) {
        XTestFakeMotionEvent(d, -1, rx + x0, ry + y0, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeMotionEvent(d, -1, rx + (x0 + x1) / 2, ry + (y0 + y1) / 2, 0);
        XTestFakeMotionEvent(d, -1, rx + x1, ry + y1, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
    };

    // A region without a region callback zooms the viewer to it.
    drag(4, 4, 34, 24);
    x.until([&] { return g->raster->zoomValue > 1.0; });

    Calls points, regions;
    BKLgraphicZoomReset(g);
    EXPECT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_POINT, &Calls::Record, &points), 0);
    EXPECT_EQ(BKLaddGraphicCallback(g, BKL_GRAPHIC_REGION, &Calls::Record, &regions), 0);
    BklGraphicCallback f = nullptr;
    void* data = nullptr;
    EXPECT_EQ(BKLinqGraphicCallback(g, BKL_GRAPHIC_REGION, &f, &data), 0);
    EXPECT_EQ(f, &Calls::Record);
    EXPECT_EQ(data, (void*)&regions);
    x.drain();
    // A click is a point in image pixels; a drag is a region in window pixels, and the zoom stays.
    drag(10, 8, 40, 30);
    x.until([&] { return !regions.list.empty(); });
    ASSERT_GE(points.list.size(), 1u);
    EXPECT_EQ(points.list[0], (std::vector<intptr_t>{(intptr_t)g, 10, 8, 0, 0}));
    EXPECT_EQ(regions.list[0], (std::vector<intptr_t>{(intptr_t)g, 10, 8, 30, 22}));
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, 1.0);

    // Kinds out of range and null graphics are refused.
    for (int kind : {-1, 3})
        EXPECT_EQ(BKLaddGraphicCallback(g, kind, &Calls::Record, nullptr), -1) << kind;
    EXPECT_EQ(BKLaddGraphicCallback(nullptr, 1, &Calls::Record, nullptr), -1);
    EXPECT_EQ(BKLinqGraphicCallback(nullptr, 1, &f, &data), -1);
    BKLdestroyGraphic(g);
}

TEST(BklGraphics, LoadingRefusesWhatIsNotAFigureFile) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    _BklGraphic* raster = BKLnewGraphic(x.c, "Loads", BKL_GRAPHIC_RASTER);
    _BklGraphic* picture = BKLnewGraphic(x.c, "Picture", BKL_GRAPHIC_CGM);
    _BklGraphic* none = BKLnewGraphic(x.c, "Nothing", 7);
    ASSERT_TRUE(raster && picture && none);
    ASSERT_TRUE(picture->cgm && !picture->raster);
    ASSERT_TRUE(!none->raster && !none->cgm);
    ASSERT_EQ(BKLloadGraphicFile(raster, kColour.c_str()), 0);
    std::string text = x.dir + "/notes.txt";
    std::ofstream(text) << "not a figure\n";

    struct Case {
        _BklGraphic* graphic;
        const char* path;
        int result;
    } cases[] = {
        {raster, nullptr, -1},
        {raster, "/nonexistent/figure.ppm", -1},
        {raster, kImages.c_str(), -1},  // a directory
        {raster, text.c_str(), -1},
        {nullptr, kColour.c_str(), -1},
        {picture, kImages.c_str(), -1},
        {picture, kColour.c_str(), -1},
        {picture, kPicture.c_str(), 0},
        {none, kColour.c_str(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BKLloadGraphicFile(c.graphic, c.path), c.result) << (c.path ? c.path : "(null)");
        // Whatever was refused, the raster still shows its image.
        int w = 0, h = 0;
        BKLgetGraphicDimensions(raster, &w, &h);
        EXPECT_TRUE(w == 61 && h == 37) << (c.path ? c.path : "(null)");
    }
    EXPECT_STREQ(raster->fileName, text.c_str());

    // What a graphic without a raster viewer answers.
    double nx = 5, ny = 5;
    EXPECT_EQ(BKLnormalizeGraphicCoords(none, 1, 1, &nx, &ny), 2);
    EXPECT_EQ(nx, 0.0);
    EXPECT_EQ(ny, 0.0);
    EXPECT_EQ(BKLgetGraphicDimensions(picture, nullptr, nullptr), -1);
    EXPECT_EQ(BKLhighlightGraphicRegion(picture, 0, 0, 5, 5), -1);
    EXPECT_EQ(BKLenableGraphic(none, 1), -1);
    EXPECT_EQ(BKLremoveGraphicScrollbars(none), -1);
    EXPECT_EQ(BKLinqGraphicWidget(none), nullptr);
    EXPECT_EQ(BKLinqGraphicGUI(none), nullptr);
    EXPECT_EQ(BKLloadGraphicFileFromProc(picture, nullptr, nullptr), -1);
    EXPECT_EQ(BKLnormalizeGraphicCoords(picture, 10, 10, &nx, &ny), 0);

    // The picture's zoom sets its window's zoom commands as the raster's does (its smallest step is 90%).
    picture->window->resize(300, 260);
    BKLmapGraphic(picture);
    x.until([&] { return Viewable(picture->cgm->widget); });
    x.drain();
    EXPECT_EQ(BKLgraphicZoom(picture, 0.5), 0);
    x.drain();
    EXPECT_FALSE(Sensitive(picture->window, "zoom-out"));
    EXPECT_TRUE(Sensitive(picture->window, "zoom-in"));
    EXPECT_EQ(BKLgraphicZoom(picture, 4.0), 0);
    x.drain();
    EXPECT_TRUE(Sensitive(picture->window, "zoom-out"));
    for (_BklGraphic* g : {raster, picture, none}) BKLdestroyGraphic(g);
}

TEST(BklGraphics, FigureInAnApplicationWidget) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    WinBase top(x.pg(), "app", nullptr, "Application", WIN_TOPLEVEL, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, top.shellWidget, XmNwidth, 200, XmNheight, 150,
                                          NULL);
    _BklGraphic* g = BKLnewGraphicFromX(x.c, form, BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->window, nullptr);
    EXPECT_EQ(XtParent((Widget)BKLinqGraphicWidget(g)), form);
    _BklGui* gui = BKLinqGraphicGUI(g);
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->widget, BKLinqGraphicWidget(g));
    EXPECT_EQ(BKLloadGraphicFile(g, kColour.c_str()), 0);
    // Without a window the calls that need one do nothing; mapping shows the viewer.
    EXPECT_EQ(BKLmenuAddGraphicItem(g, "Item", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(BKLgetError(), 16);
    EXPECT_EQ(BKLmapGraphic(g), 0);
    top.map();
    x.until([&] { return Viewable((Widget)BKLinqGraphicWidget(g)); });
    EXPECT_EQ(BKLunmapGraphic(g), 0);
    x.drain();
    EXPECT_FALSE(Viewable((Widget)BKLinqGraphicWidget(g)));
    BKLdestroyGraphic(g);
    x.drain();
    // The application's widget stays, empty.
    Cardinal children = 5;
    XtVaGetValues(form, XmNnumChildren, &children, NULL);
    EXPECT_EQ(children, 0u);

    // The same through a GUI record, with a CGM viewer.
    _BklGui record = {nullptr, nullptr, form};
    _BklGraphic* p = BKLnewGraphicFromGUI(x.c, &record, BKL_GRAPHIC_CGM);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(BKLloadGraphicFile(p, kPicture.c_str()), 0);
    BKLdestroyGraphic(p);
    EXPECT_EQ(BKLnewGraphicFromX(x.c, nullptr, 0), nullptr);
}

TEST(BklGraphics, FailedCreationsLeaveNoWindow) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    WinBase main(x.pg(), "main", nullptr, "Main", WIN_TOPLEVEL, nullptr);
    x.c->mainWindow = &main;
    Widget parent = main.container ? main.container : main.widget;
    // Type 2 makes no graphic, and the window made for it is gone.
    EXPECT_EQ(BKLnewGraphic(x.c, "Refused", BKL_GRAPHIC_NONE), nullptr);
    EXPECT_EQ(XtNameToWidget(parent, "graphic"), nullptr);
    _BklGraphic* g = BKLnewGraphic(x.c, "Kept", BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(XtNameToWidget(parent, "graphic"), nullptr);
    BKLdestroyGraphic(g);
    EXPECT_EQ(XtNameToWidget(parent, "graphic"), nullptr);

    // A context that needs a main window and has none.
    x.c->mainWindow = nullptr;
    x.c->flags |= BKL_CONTEXT_MAIN_WINDOW;
    {
        MessageLog log;
        EXPECT_EQ(BKLnewGraphic(x.c, "No main", BKL_GRAPHIC_RASTER), nullptr);
        EXPECT_EQ(BKLgetError(), 2);
        EXPECT_EQ(log.Count(2253), 1);
    }
    x.c->flags &= ~BKL_CONTEXT_MAIN_WINDOW;

    // A record that is not a live graphic is reported, and left alone.
    _BklGraphic stale = _BklGraphic();
    stale.magic = 0x12345678u;
    MessageLog log;
    BKLdestroyGraphic(&stale);
    EXPECT_EQ(log.Count(8011), 1);
    EXPECT_EQ(stale.magic, 0x12345678u);
}

TEST(BklGraphics, FigureElementOpensAWindowFoundByName) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    _BklBook* book = x.open(BKL_OPEN_VIEW);
    ASSERT_TRUE(book && book->activeView);
    eid figure = 0;
    for (eid e = 1; !figure && e <= ETgetLast(book->et, 1); e++) {
        const char* tag = ETgetShortType(book->et, e);
        if (tag && !strcmp(tag, "GRAPHIC")) figure = e;
    }
    ASSERT_NE(figure, 0u);
    // The manual's figure element names "flow.gif"; its window takes the title given.
    ASSERT_EQ(_BKLlaunchScript(book->activeView, figure, "xol-raster", "filename=flow.gif title=Flowchart"), 0);
    _BklExref* instance = _BKLinqExref(book->activeView, figure);
    ASSERT_NE(instance, nullptr);
    _BklGraphic* g = _BKLinqFigureGraphic(instance->data);
    ASSERT_TRUE(g && g->window && g->raster);
    x.until([&] { return Viewable(g->window->shellWidget); });
    x.drain();
    EXPECT_EQ(SearchByName("Flowchart").size(), 1u);
    EXPECT_EQ(BKLgraphicZoom(g, 2.0), 0);
    EXPECT_DOUBLE_EQ(g->raster->zoomValue, 2.0);
    // Closed through its window, the figure's window goes.
    g->window->callback(g->window, RWIN_CLOSE, nullptr);
    x.drain();
    EXPECT_EQ(_BKLinqExref(book->activeView, figure), nullptr);
    EXPECT_TRUE(SearchByName("Flowchart").empty());
}
