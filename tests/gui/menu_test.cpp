// Menu panes on a private X server, driven by clicks and keys through XTest: items, separators and labels,
// the genres' toggles, accelerators, sensitivity, sub-menus and reset, and the popup pane at the pointer.
#include "support/guitest.h"

#include <X11/keysym.h>
#include <Xm/CascadeBG.h>
#include <Xm/DrawingA.h>
#include <Xm/MainW.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/menu.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Call {
    Menu* menu;
    long data;
    int state;
};
std::vector<Call> gCalls;

void Record(Menu* menu, void* data, int state) { gCalls.push_back({menu, (long)(intptr_t)data, state}); }

// A shell with a menu bar, wrapped so that menus can be built in it.
struct Window_ {
    Widget shell;
    Widget bar;
    WinObj* barObject;
    Window_(Pg& pg) {
        shell = XtVaAppCreateShell("menus", "Menus", topLevelShellWidgetClass, pg.display, XmNx, 50, XmNy, 50, NULL);
        Widget main = XtVaCreateManagedWidget("main", xmMainWindowWidgetClass, shell, XmNwidth, 400, XmNheight, 200, NULL);
        bar = XmCreateMenuBar(main, (char*)"bar", nullptr, 0);
        XtManageChild(bar);
        barObject = new WinObj(&pg, bar);
    }
};

// Clicks a cascade and waits for its pane to show, then clicks the item at a position.
void Choose(Pg& pg, Menu& menu, int position) {
    int x, y;
    Middle(menu.cascade, &x, &y);
    Click(pg.display, x, y);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(XtParent(menu.pane)); });
    Middle(menu.inqItem(position), &x, &y);
    Click(pg.display, x, y);
    DispatchUntil(pg.display, pg.appContext, [&] { return !Viewable(XtParent(menu.pane)); });
    Drain(pg.display, pg.appContext);
}

std::string Accelerator(Widget w) {
    String keys = nullptr;
    XtVaGetValues(w, XmNaccelerator, &keys, NULL);
    return keys ? keys : "";
}

}  // namespace

TEST(MenuTest, ItemsSeparatorsTogglesAndAccelerators) {
    InitBase();
    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window_ window(pg);

    // Open, "" and Quit make an item, a separator and an item whose data is its index.
    MenuPulldown* file = new MenuPulldown("File", &pg, window.barObject);
    const char* labels[] = {"Open", "", "Quit", nullptr};
    file->addFromStrings(labels, Record);
    ASSERT_EQ(file->inqNumItems(), 3);
    EXPECT_STREQ(XtName(file->pane), "menu_pane");
    EXPECT_STREQ(XtName(file->cascade), "menu_header");
    EXPECT_TRUE(XmIsSeparatorGadget(file->inqItem(1)));
    EXPECT_STREQ(XtName(file->inqItem(1)), "menu_sep");
    EXPECT_STREQ(file->getItemString(2), "Quit");
    EXPECT_EQ(file->getItemString(1), nullptr);
    EXPECT_EQ(file->getItemString(3), nullptr);
    EXPECT_EQ(file->getItemIndex("Quit"), 2);
    EXPECT_EQ(file->getItemIndex(""), -1);
    EXPECT_EQ(file->getItemIndex("Print"), -1);
    Menu* fromPane = nullptr;
    XtVaGetValues(file->pane, XmNuserData, &fromPane, NULL);
    EXPECT_EQ(fromPane, file);

    file->setItemAccelerator(0, 'q');
    EXPECT_EQ(Accelerator(file->inqItem(0)), "Ctrl<Key>q");
    XmString text = nullptr;
    XtVaGetValues(file->inqItem(0), XmNacceleratorText, &text, NULL);
    char* shown = (char*)XmStringUnparse(text, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    EXPECT_STREQ(shown, "Ctrl-q");
    XtFree(shown);
    XmStringFree(text);

    // State setting does nothing on a plain pulldown; a check-box menu sets it without a callback.
    file->setState(0, 1);
    MenuNonexclusive* view = new MenuNonexclusive("View", &pg, window.barObject);
    view->addItem("Ruler", Record, (void*)7);
    view->addItem("Grid", Record, (void*)8);
    EXPECT_TRUE(XmIsToggleButtonGadget(view->inqItem(0)));
    Boolean visibleWhenOff = False;
    XtVaGetValues(view->inqItem(0), XmNvisibleWhenOff, &visibleWhenOff, NULL);
    EXPECT_TRUE(visibleWhenOff);
    view->setState(1, 1);
    EXPECT_TRUE(XmToggleButtonGadgetGetState(view->inqItem(1)));
    MenuExclusive* size = new MenuExclusive("Size", &pg, window.barObject);
    size->addItem("Small", Record, (void*)10);
    size->addItem("Large", Record, (void*)11);
    Boolean radio = False;
    XtVaGetValues(size->pane, XmNradioBehavior, &radio, NULL);
    EXPECT_TRUE(radio);
    // A genre change affects only the items added afterwards.
    size->setGenre(MENU_PLAIN);
    size->addItem("Reset", Record, (void*)12);
    EXPECT_TRUE(XmIsToggleButtonGadget(size->inqItem(1)));
    EXPECT_FALSE(XmIsToggleButtonGadget(size->inqItem(2)));
    XtVaGetValues(size->pane, XmNradioBehavior, &radio, NULL);
    EXPECT_FALSE(radio);

    // The popup callback runs each time the cascade opens its pane.
    static int opened = 0;
    view->setPopupCallback([](Menu*) { opened++; });
    EXPECT_EQ(gCalls.size(), 0u);

    XtRealizeWidget(window.shell);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(window.shell); });
    Choose(pg, *file, 2);
    Choose(pg, *view, 1);  // Grid was set on: the click turns it off
    Choose(pg, *size, 1);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].menu, file);
    EXPECT_EQ(gCalls[0].data, 2);
    EXPECT_EQ(gCalls[0].state, 1);
    EXPECT_EQ(gCalls[1].menu, view);
    EXPECT_EQ(gCalls[1].data, 8);
    EXPECT_EQ(gCalls[1].state, 0);
    EXPECT_EQ(gCalls[2].data, 11);
    EXPECT_EQ(gCalls[2].state, 1);
    EXPECT_EQ(opened, 1);

    // Ctrl+q with the pointer in the window chooses Open through its accelerator.
    int x, y;
    Middle(window.shell, &x, &y);
    XTestFakeMotionEvent(pg.display, -1, x, y, 0);
    KeyCode control = XKeysymToKeycode(pg.display, XK_Control_L), q = XKeysymToKeycode(pg.display, XK_q);
    XTestFakeKeyEvent(pg.display, control, True, 0);
    XTestFakeKeyEvent(pg.display, q, True, 0);
    XTestFakeKeyEvent(pg.display, q, False, 0);
    XTestFakeKeyEvent(pg.display, control, False, 0);
    DispatchUntil(pg.display, pg.appContext, [&] { return gCalls.size() == 4; });
    EXPECT_EQ(gCalls[3].data, 0);

    // Sensitivity by position, by label and of the whole menu.
    file->setSensitivity("Quit", 0);
    EXPECT_FALSE(XtIsSensitive(file->inqItem(2)));
    file->setSensitivity(0, 0);
    EXPECT_FALSE(XtIsSensitive(file->inqItem(0)));
    file->setSensitivity((char)0);
    EXPECT_FALSE(XtIsSensitive(file->cascade));
    file->setSensitivity(9, 0);  // no such position: nothing

    // A sub-menu takes a position; reset takes every item and the sub-menu with it.
    Menu* recent = file->addSubMenu("Recent");
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(file->inqItem(3), recent->cascade);
    EXPECT_EQ(XtParent(recent->cascade), file->pane);
    recent->addItem("a.sgm", Record, nullptr);
    Widget open = file->inqItem(0);
    static bool recentGone = false;
    XtAddCallback(recent->pane, XmNdestroyCallback, [](Widget, XtPointer, XtPointer) { recentGone = true; }, nullptr);
    file->reset();
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(file->inqNumItems(), 0);
    EXPECT_TRUE(recentGone);
    WidgetList children = nullptr;
    Cardinal count = 99;
    XtVaGetValues(file->pane, XmNchildren, &children, XmNnumChildren, &count, NULL);
    EXPECT_EQ(count, 0u) << open;

    EXPECT_EQ(file->setDefaultItem(0), 0);
    EXPECT_EQ(log.Count(2000), 1);
    EXPECT_NE(log.Text(2000).find("setDefaultItem not yet implemented"), std::string::npos);

    // Deleting a menu takes its cascade and pane.
    Widget viewCascade = view->cascade;
    static bool viewGone = false;
    XtAddCallback(viewCascade, XmNdestroyCallback, [](Widget, XtPointer, XtPointer) { viewGone = true; }, nullptr);
    delete view;
    Drain(pg.display, pg.appContext);
    EXPECT_TRUE(viewGone);
    delete size;
    delete file;
    XtDestroyWidget(window.shell);
}

TEST(MenuTest, PopupAtThePointer) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window_ window(pg);
    XtRealizeWidget(window.shell);
    MenuPopup* popup = new MenuPopup("script", &pg, window.barObject);
    // A popup pane has no cascade and lives under the hidden shell.
    EXPECT_EQ(popup->cascade, nullptr);
    EXPECT_EQ(XtParent(XtParent(popup->pane)), pg.inqShell());
    const int ids[] = {1, 2, 0};
    popup->addFromStrings(ids, Record);
    ASSERT_EQ(popup->inqNumItems(), 2);
    EXPECT_STREQ(popup->getItemString(1), pg.lookupString(2, 0));

    gCalls.clear();
    XWarpPointer(pg.display, None, pg.rootWindow, 0, 0, 0, 0, 300, 200);
    Drain(pg.display, pg.appContext);
    popup->popup(nullptr);
    Widget shell = XtParent(popup->pane);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(shell); });
    Position x = 0, y = 0;
    XtVaGetValues(shell, XmNx, &x, XmNy, &y, NULL);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    int ix, iy;
    Middle(popup->inqItem(1), &ix, &iy);
    Click(pg.display, ix, iy);
    DispatchUntil(pg.display, pg.appContext, [&] { return gCalls.size() == 1; });
    EXPECT_EQ(gCalls[0].data, 1);
    EXPECT_EQ(gCalls[0].menu, popup);
    DispatchUntil(pg.display, pg.appContext, [&] { return !Viewable(shell); });

    // Shown again and taken down without a choice.
    popup->popup(nullptr);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(shell); });
    popup->popdown(nullptr);
    DispatchUntil(pg.display, pg.appContext, [&] { return !Viewable(shell); });
    EXPECT_EQ(gCalls.size(), 1u);
    delete popup;

    // With the resource "motif122bug" above 0 a popup pane is made in the given parent instead.
    pg.setResource("motif122bug", 1);
    MenuPopup* inParent = new MenuPopup("script", &pg, window.barObject);
    EXPECT_EQ(XtParent(XtParent(inParent->pane)), window.bar);
    delete inParent;
    XtDestroyWidget(window.shell);
}

// A popup asked for while a press of the first button is handled (the second press of a double click does
// so) shows at that press's release and stays up for a choice, whether the release comes after the press
// was handled or already waits in the queue: shown at once, Motif would take it down at that release.
TEST(MenuTest, PopupAskedForByAPressShowsAtItsRelease) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Window_ window(pg);
    XtRealizeWidget(window.shell);
    MenuPopup* popup = new MenuPopup("script", &pg, window.barObject);
    const int ids[] = {1, 2, 0};
    popup->addFromStrings(ids, Record);
    Widget pad = XtVaAppCreateShell("pad", "Pad", topLevelShellWidgetClass, pg.display, XmNx, 500, XmNy, 300, NULL);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, pad, XmNwidth, 200, XmNheight, 100, NULL);
    XtAddEventHandler(
        area, ButtonPressMask, False,
        [](Widget, XtPointer menu, XEvent* e, Boolean*) {
            if (e->xbutton.button == Button1) ((Menu*)menu)->popup(nullptr);
        },
        popup);
    XtRealizeWidget(pad);
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(area); });
    Widget shell = XtParent(popup->pane);
    int x, y;
    Middle(area, &x, &y);
    for (bool releasedLater : {true, false}) {
        SCOPED_TRACE(releasedLater ? "released after the press was handled" : "release already queued");
        gCalls.clear();
        XTestFakeMotionEvent(pg.display, -1, x, y, 0);
        XTestFakeButtonEvent(pg.display, 1, True, 0);
        if (releasedLater) Drain(pg.display, pg.appContext);
        XTestFakeButtonEvent(pg.display, 1, False, 0);
        Drain(pg.display, pg.appContext);
        ASSERT_TRUE(Viewable(shell));
        Position px = 0, py = 0;
        XtVaGetValues(shell, XmNx, &px, XmNy, &py, NULL);
        EXPECT_EQ(px, x);
        EXPECT_EQ(py, y);
        int ix, iy;
        Middle(popup->inqItem(1), &ix, &iy);
        Click(pg.display, ix, iy);
        DispatchUntil(pg.display, pg.appContext, [&] { return gCalls.size() == 1; });
        EXPECT_EQ(gCalls[0].data, 1);
        DispatchUntil(pg.display, pg.appContext, [&] { return !Viewable(shell); });
    }
    // Taken down, or its menu gone, before the release: nothing shows then.
    XTestFakeButtonEvent(pg.display, 1, True, 0);
    Drain(pg.display, pg.appContext);
    popup->popdown(nullptr);
    XTestFakeButtonEvent(pg.display, 1, False, 0);
    Drain(pg.display, pg.appContext);
    EXPECT_FALSE(Viewable(shell));
    XTestFakeButtonEvent(pg.display, 1, True, 0);
    Drain(pg.display, pg.appContext);
    delete popup;
    XTestFakeButtonEvent(pg.display, 1, False, 0);
    Drain(pg.display, pg.appContext);
    XtDestroyWidget(pad);
    XtDestroyWidget(window.shell);
}
