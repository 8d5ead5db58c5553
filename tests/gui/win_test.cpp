// Widget wrappers and top-level windows on a private X server: shells and their hints, the close request of
// another client, map and unmap through the base class, message boxes and the busy cursor.
#include "support/guitest.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>

#include <string>

#include "gui/gui.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Counting : WinBase {
    int maps = 0, unmaps = 0;
    Counting(Pg* pg, const char* title, long flags) : WinBase(pg, "win", nullptr, title, flags, nullptr) {}
    void mapNotify() override { maps++; }
    void unmapNotify() override { unmaps++; }
};

int MapState(Display* d, Window w) {
    XWindowAttributes attributes;
    XGetWindowAttributes(d, w, &attributes);
    return attributes.map_state;
}

// The text of the message box a wrapper showed last (its dialog is named "dialog").
std::string BoxText(Widget parent) {
    Widget box = XtNameToWidget(parent, "*dialog");
    return box ? MessageBoxText(box) : "<no box>";
}

// The serial of the cursor shown with the pointer at a root position.
unsigned long CursorAt(Display* d, XtAppContext app, int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    Drain(d, app);
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    unsigned long serial = image ? image->cursor_serial : 0;
    if (image) XFree(image);
    return serial;
}

}  // namespace

TEST(WinTest, TopLevelWindows) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;

    // No shell: everything is a no-op.
    WinBase none(&pg, "none", nullptr, "None", WIN_NO_SHELL, nullptr);
    EXPECT_EQ(none.shellWidget, nullptr);
    none.map();
    none.unmap();
    none.setWindowTitle("x");
    none.setIconPixmap("x");
    int gx = 1, gw = 1;
    none.getGeometry(&gx, nullptr, &gw, nullptr);
    EXPECT_EQ(gx, 0);
    EXPECT_EQ(gw, 0);

    // Hints take effect at the first map, which a WinObj* reaches as a top-level map.
    Counting* win = new Counting(&pg, "Probe Title", WIN_TOPLEVEL);
    XtVaCreateManagedWidget("form", xmFormWidgetClass, win->shellWidget, NULL);
    win->setHints(300, 200, 200, 100, 0, 0);
    WinObj* base = win;
    base->map();
    Window w = XtWindow(win->shellWidget);
    ASSERT_NE(w, 0u);
    DispatchUntil(d, pg.appContext, [&] { return win->maps == 1; });
    EXPECT_EQ(MapState(d, w), IsViewable);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(d, w, &name));
    EXPECT_STREQ(name, "Probe Title");
    XFree(name);
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_EQ(hints.min_height, 100);
    EXPECT_FALSE(hints.flags & PMaxSize);
    int width = 0, height = 0;
    win->getGeometry(nullptr, nullptr, &width, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    // Later hints change nothing.
    win->setHints(-1, -1, 50, 50, 0, 0);
    win->map();
    XGetWMNormalHints(d, w, &hints, &supplied);
    EXPECT_EQ(hints.min_width, 200);

    // The icon is the 1-bit bitmap of the cache.
    std::string data = MakeScratchDir("WinData");
    WriteFile(data + "/icons/book.bm", "#define b_width 8\n#define b_height 8\nstatic char b_bits[] = {\n"
                                       " 0xff, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xff};\n");
    pg.setDataDir(data.c_str());
    win->setIconPixmap("book");
    XWMHints* wmHints = XGetWMHints(d, w);
    ASSERT_NE(wmHints, nullptr);
    EXPECT_TRUE(wmHints->flags & IconPixmapHint);
    _PgPixmap* icon = nullptr;
    ASSERT_EQ(pg.cacheBitmap("book", nullptr, &icon, 0, 0), 1);
    EXPECT_EQ(wmHints->icon_pixmap, icon->bitmap);
    XFree(wmHints);

    // A close request of another client: nothing without callback, the callback with one.
    SendDeleteWindow(w);
    Drain(d, pg.appContext);
    EXPECT_EQ(MapState(d, w), IsViewable);
    int closes = 0;
    win->setCloseInfo([](void* n) { ++*(int*)n; }, &closes);
    SendDeleteWindow(w);
    DispatchUntil(d, pg.appContext, [&] { return closes == 1; });

    // Unmap withdraws the window; the user position joins the size hints already there.
    base->unmap();
    DispatchUntil(d, pg.appContext, [&] { return win->unmaps == 1; });
    EXPECT_EQ(MapState(d, w), IsUnmapped);
    XGetWMNormalHints(d, w, &hints, &supplied);
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 200);

    // A popup shell pops up and never takes the delete protocol.
    WinBase popup(&pg, "popup", nullptr, "Popup", WIN_POPUP_GRAB, win);
    XtVaCreateManagedWidget("form", xmFormWidgetClass, popup.shellWidget, XmNwidth, 50, XmNheight, 50, NULL);
    popup.map();
    Drain(d, pg.appContext);
    EXPECT_EQ(MapState(d, XtWindow(popup.shellWidget)), IsViewable);
    EXPECT_EQ(popup.deleteAtom, 0u);
    popup.unmap();
    Drain(d, pg.appContext);
    EXPECT_EQ(MapState(d, XtWindow(popup.shellWidget)), IsUnmapped);
    delete win;
}

TEST(WinTest, WrappersMessageBoxesAndBusyCursor) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    XtAppContext app = pg.appContext;

    WinBase one(&pg, "one", nullptr, "One", WIN_TOPLEVEL, nullptr);
    WinBase two(&pg, "two", nullptr, "Two", WIN_TOPLEVEL, nullptr);
    WinBase hidden(&pg, "hidden", nullptr, "Hidden", WIN_TOPLEVEL, nullptr);
    WinBase* all[3] = {&one, &two, &hidden};
    for (int i = 0; i < 3; i++) {
        all[i]->move(300 * i, 0);
        all[i]->setHints(200, 200, -1, -1, -1, -1);
        XtVaCreateManagedWidget("form", xmFormWidgetClass, all[i]->shellWidget, NULL);
    }
    one.map();
    two.map();
    hidden._realize();
    Drain(d, app);

    // A self-destroying wrapper goes with its widget; resize(0, h) changes only the height.
    Widget button = XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, XtNameToWidget(one.shellWidget, "form"),
                                            XmNwidth, 80, XmNheight, 30, NULL);
    static int destroyed = 0;
    struct Probe : WinObj {
        Probe(Pg* p, Widget w) : WinObj(p, w) {}
        ~Probe() override { destroyed++; }
    };
    Probe* wrapper = new Probe(&pg, button);
    wrapper->resize(0, 50);
    Dimension bw = 0, bh = 0;
    XtVaGetValues(button, XmNwidth, &bw, XmNheight, &bh, NULL);
    EXPECT_EQ(bw, 80);
    EXPECT_EQ(bh, 50);
    XtDestroyWidget(button);
    Drain(d, app);
    EXPECT_EQ(destroyed, 1);

    // Message boxes: error texts get a capital and a full stop; a long text shows whole (broken into lines
    // that fit the screen), up to a bound far above any path. Every form is titled as the framework's
    // dialogs are by default, never with its widget's name.
    auto title = [&](Widget under) {
        Widget box = XtNameToWidget(under, "*dialog");
        DispatchUntil(d, app, [&] { return box && BoxShellTitle(box) != "<none>"; });
        return BoxShellTitle(box);
    };
    one.showError("lower case text");
    EXPECT_EQ(BoxText(one.shellWidget), "Lower case text.");
    EXPECT_EQ(title(one.shellWidget), "Message");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    one.showError(6150, "a.bm");
    EXPECT_EQ(BoxText(one.shellWidget), "Cannot read the bitmap a.bm.");
    EXPECT_EQ(title(one.shellWidget), "Message");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    one.showErrorApart(6150, "b.bm");
    EXPECT_EQ(BoxText(pg.shell), "Cannot read the bitmap b.bm.");
    EXPECT_EQ(title(pg.shell), "Message");
    XtDestroyWidget(XtParent(XtNameToWidget(pg.shell, "*dialog")));
    one.showText("as it stands");
    EXPECT_EQ(BoxText(one.shellWidget), "as it stands");
    EXPECT_EQ(title(one.shellWidget), "Message");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    one.showError(std::string(400, 'x').c_str());
    EXPECT_EQ(BoxText(one.shellWidget), "X" + std::string(399, 'x') + ".");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    one.showError(std::string(20000, 'x').c_str());
    EXPECT_EQ(BoxText(one.shellWidget), "X" + std::string(8190, 'x') + ".");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    // A catalogue text whose conversions the arguments cannot fill is shown as it stands.
    one.showText(309);
    EXPECT_EQ(BoxText(one.shellWidget), "Opening book....");
    XtDestroyWidget(XtParent(XtNameToWidget(one.shellWidget, "*dialog")));
    Drain(d, app);

    // The busy cursor: on every mapped window between startWaitAll and endWaitAll, and only then.
    Window reference = XCreateSimpleWindow(d, pg.rootWindow, 900, 600, 50, 50, 0, 0, 0);
    _PgCursor* watch = nullptr;
    ASSERT_EQ(pg.cacheCursor("watch", &watch), 1);
    XDefineCursor(d, reference, watch->cursor);
    XMapWindow(d, reference);
    unsigned long watchSerial = CursorAt(d, app, 920, 620);
    // Serial 0 is no cursor of its own: an animated cursor's record, shown until the server draws a frame.
    ASSERT_NE(watchSerial, 0u) << "the watch is not the cursor font's shape (a cursor theme's animation?)";
    unsigned long plain = CursorAt(d, app, 100, 100);
    ASSERT_NE(watchSerial, plain);
    WinBase::startWaitAll(&pg);
    EXPECT_EQ(CursorAt(d, app, 100, 100), watchSerial);
    EXPECT_EQ(CursorAt(d, app, 400, 100), watchSerial);
    hidden.map();
    Drain(d, app);
    EXPECT_EQ(CursorAt(d, app, 700, 100), plain);  // was not mapped when the wait began
    WinBase::endWaitAll(&pg);
    EXPECT_EQ(CursorAt(d, app, 100, 100), plain);
    EXPECT_EQ(CursorAt(d, app, 400, 100), plain);
}
