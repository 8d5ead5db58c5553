// Application menu items on a private X server: items added to a view's book window, a graphic's raster
// window and a collection window, chosen with the pointer, call the application back; which window an item
// belongs to; separators, toggles, renaming, removal and the refusals; the records go with the window (the
// collection window's at the end of its context).
#include "gui/support/guitest.h"

#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bklgui/support/bklguitest.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/views.h"
#include "common/testfiles.h"
#include "gui/gui.h"
#include "gui/menuitem.h"
#include "gui/win.h"
#include "probekit.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "reader/rwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kSamples = std::string(TAVORIN_BINARY_DIR) + "/samples";

using bklguitest::Context;

// What the application hears when an item is chosen.
struct Chosen {
    _BklContext* context = nullptr;
    std::string name;
    std::string data;
    int calls = 0;
    static void Call(_BklContext* context, _BklMenuItem* item, void* clientData) {
        Chosen* self = *(Chosen**)clientData;
        self->context = context;
        self->name = item && item->name ? item->name : "";
        self->data = ((const char**)clientData)[1];
        self->calls++;
    }
};

// The items of a list in order: the name, or "|" for a separator.
std::vector<std::string> Items(MenuItemList* list) {
    std::vector<std::string> out;
    list->startSeq();
    MenuItem* item = nullptr;
    while (list->nextSeq(&item)) out.push_back((item->type & MENU_ITEM_SEPARATOR) ? "|" : item->name);
    return out;
}

}  // namespace

TEST(BklMenuItems, ChosenItemsCallTheApplicationFromEveryWindowKind) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    _BklBook* book = BKLnewBook(x.c, kSamples.c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(book, nullptr);
    _BklView* view =
        BKLnewView(book, "manualwin", "Manual", "plaintext", 1, nullptr, nullptr, BKL_VIEW_HISTORY | BKL_VIEW_HOLDS_BOOK);
    ASSERT_NE(view, nullptr);
    Ftwin* ftwin = _BKLviewRec(view)->window;
    ASSERT_NE(ftwin, nullptr);
    _BklGraphic* graphic = BKLnewGraphic(x.c, "Figure", BKL_GRAPHIC_RASTER);
    ASSERT_NE(graphic, nullptr);
    Bwin* bwin = nullptr;
    ASSERT_EQ(_BKLnewColWin(x.c, &bwin, kSamples.c_str(), "library", "Library", 0), 0);
    ASSERT_NE(bwin, nullptr);

    Chosen chosen;
    const char* viewData[] = {(const char*)&chosen, "view data"};
    const char* graphicData[] = {(const char*)&chosen, "graphic data"};
    const char* colData[] = {(const char*)&chosen, "collection data"};
    _BklMenuItem* viewItem = BKLmenuAddViewItem(view, "Look Up", 0, &Chosen::Call, viewData);
    _BklMenuItem* graphicItem = BKLmenuAddGraphicItem(graphic, "Trace Figure", 0, &Chosen::Call, graphicData);
    _BklMenuItem* colItem = BKLmenuAddColWinItem(bwin, "Catalogue", 0, &Chosen::Call, colData);
    ASSERT_TRUE(viewItem && graphicItem && colItem);

    BKLmapView(view);
    BKLmapGraphic(graphic);
    bwin->WinBase::map();
    struct Case {
        MenuBuilder* window;
        Widget shell;
        _BklMenuItem* item;
        const char* name;
        const char* data;
        int kind;
        void* object;
    } cases[] = {
        {ftwin, ftwin->shellWidget, viewItem, "Look Up", "view data", 1, view},
        {graphic->window, graphic->window->shellWidget, graphicItem, "Trace Figure", "graphic data", 2, graphic},
        {bwin, bwin->shellWidget, colItem, "Catalogue", "collection data", 3, bwin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x.until([&] { return Viewable(c.shell) && c.window->dynCascade && Viewable(XtParent(c.window->dynCascade)); });
        x.drain();
        XRaiseWindow(x.pg()->display, XtWindow(c.shell));
        x.drain();
        // The tools menu shows the item under its name.
        EXPECT_EQ(XmStringText((Widget)c.item->widget, XmNlabelString), c.name);
        chosen = Chosen();
        // Chosen with the pointer: the tools menu is pulled down (and shot for people to look at), then the
        // item clicked.
        Widget pane = nullptr;
        XtVaGetValues(c.window->dynCascade, XmNsubMenuId, &pane, NULL);
        int px, py;
        Middle(c.window->dynCascade, &px, &py);
        Click(x.pg()->display, px, py);
        x.until([&] { return Viewable(XtParent(pane)); });
        x.drain();
        probekit::shot((x.dir + "/../menuitems-" + std::to_string(c.kind) + ".png").c_str());
        Middle((Widget)c.item->widget, &px, &py);
        Click(x.pg()->display, px, py);
        x.until([&] { return !Viewable(XtParent(pane)); });
        x.drain();
        EXPECT_EQ(chosen.calls, 1);
        EXPECT_EQ(chosen.context, x.c);
        EXPECT_EQ(chosen.name, c.name);
        EXPECT_EQ(chosen.data, c.data);
        // Which window the item is on: only the inquiry of its kind answers.
        EXPECT_EQ(BKLmenuInqWindowType(c.item), c.kind);
        EXPECT_EQ((void*)BKLmenuInqView(c.item), c.kind == 1 ? c.object : nullptr);
        EXPECT_EQ((void*)BKLmenuInqGraphic(c.item), c.kind == 2 ? c.object : nullptr);
        EXPECT_EQ(BKLmenuInqColWin(c.item), c.kind == 3 ? c.object : nullptr);
    }

    // Renamed, the label follows; removed, the call goes and the tools menu with it.
    EXPECT_EQ(BKLmenuRenameItem(graphicItem, "Trace Outline"), 0);
    EXPECT_EQ(XmStringText((Widget)graphicItem->widget, XmNlabelString), "Trace Outline");
    EXPECT_EQ(BKLmenuRemoveItem(graphicItem), 0);
    EXPECT_EQ(graphic->window->inqNumItems(), 0);
    EXPECT_EQ(graphic->window->dynCascade, nullptr);

    // The windows go with items still on them; their records go first.
    BKLmenuAddGraphicItem(graphic, "Left Over", BKL_MENU_TOGGLE, &Chosen::Call, graphicData);
    BKLdestroyGraphic(graphic);
    _BKLcleanupMenuItemList(bwin);
    EXPECT_EQ(bwin->client, nullptr);
    EXPECT_EQ(colItem->data, nullptr);
    BKLdestroyView(view);
    x.drain();
}

TEST(BklMenuItems, SeparatorsStatesAndRefusals) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    _BklGraphic* graphic = BKLnewGraphic(x.c, "Items", BKL_GRAPHIC_RASTER);
    ASSERT_NE(graphic, nullptr);
    Rwin* window = graphic->window;

    // Separators around the first item stand only between items.
    _BklMenuItem* first = BKLmenuAddGraphicItem(graphic, "First", 0x6, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Items(window), (std::vector<std::string>{"First"}));
    _BklMenuItem* toggle = BKLmenuAddGraphicItem(graphic, "Outline", BKL_MENU_TOGGLE, nullptr, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(Items(window), (std::vector<std::string>{"First", "|", "Outline"}));
    _BklMenuItem* third = BKLmenuAddGraphicItem(graphic, "Third", BKL_MENU_SEPARATOR_BEFORE, nullptr, nullptr);
    EXPECT_EQ(Items(window), (std::vector<std::string>{"First", "|", "Outline", "|", "Third"}));
    EXPECT_EQ(BKLmenuRemoveItem(third), 0);
    EXPECT_EQ(Items(window), (std::vector<std::string>{"First", "|", "Outline"}));

    // States: a plain item cannot be checked; a toggle can; both can be disabled.
    int out = -1;
    EXPECT_EQ(BKLmenuCheckItem(first, 1), 17);
    EXPECT_EQ(BKLmenuInqItemChecked(first, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(BKLmenuCheckItem(toggle, 1), 0);
    EXPECT_EQ(BKLmenuInqItemChecked(toggle, &out), 0);
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(XmToggleButtonGetState((Widget)toggle->widget));
    EXPECT_EQ(BKLmenuEnableItem(first, 0), 0);
    EXPECT_EQ(BKLmenuInqItemEnabled(first, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(XtIsSensitive((Widget)first->widget));
    EXPECT_EQ(BKLmenuEnableItem(first, 1), 0);
    EXPECT_TRUE(XtIsSensitive((Widget)first->widget));
    void* widget = nullptr;
    EXPECT_EQ(BKLmenuInqItemInternal(toggle, &widget), 0);
    EXPECT_EQ(widget, toggle->widget);
    EXPECT_EQ(_BKLgetMenuItemIdFromBklMenuItemId(toggle), toggle);
    EXPECT_EQ(_BKLgetBklMenuItemIdFromMenuItemId(toggle), toggle);

    // Refusals.
    _BklMenuItem* made = first;
    EXPECT_EQ(_BKLmenuAddItem(&made, window, nullptr, 0, nullptr, nullptr), 150);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(BKLmenuAddViewItem(nullptr, "x", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(BKLgetError(), 16);
    EXPECT_EQ(BKLmenuAddGraphicItem(nullptr, "x", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(BKLgetError(), 16);
    EXPECT_EQ(BKLmenuAddColWinItem(nullptr, "x", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(BKLgetError(), 16);
    EXPECT_EQ(BKLmenuRenameItem(nullptr, "x"), 16);
    EXPECT_EQ(BKLmenuRenameItem(first, nullptr), 16);
    EXPECT_EQ(BKLmenuRemoveItem(nullptr), 16);
    EXPECT_EQ(BKLmenuCheckItem(nullptr, 1), 16);
    out = 7;
    EXPECT_EQ(_BKLmenuGetItemState(nullptr, 1, &out), 16);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(BKLmenuInqItemEnabled(nullptr, &out), 0);
    widget = &out;
    EXPECT_EQ(BKLmenuInqItemInternal(nullptr, &widget), 16);
    EXPECT_EQ(widget, nullptr);
    EXPECT_EQ(BKLmenuInqWindowType(nullptr), 0);
    EXPECT_EQ(BKLmenuInqView(nullptr), nullptr);
    BKLdestroyGraphic(graphic);
}
