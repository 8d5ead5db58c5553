// The list control on a private X server: positions and item lists, matches, silent selection against real
// clicks and double clicks, and extended selection.
#include "support/guitest.h"

#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/win.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Call {
    int kind;
    int position;
    std::string text;
};
// Shared by every test in this file: Record0 appends to it, and the selection test clears it
// before each run of clicks so that only the calls from that step are checked.
std::vector<Call> gCalls;

// The data passed to addCallback becomes the kind, so one function serves every reason. The text
// is copied into a std::string at once, so the record does not depend on the caller's buffer.
void Record0(Ctl*, void* data, void* position, void* text) {
    gCalls.push_back({(int)(intptr_t)data, (int)(intptr_t)position, (const char*)text});
}

// Strings from getPositionString and getSelectedItem are freed here, and null becomes "<null>" so
// that one string comparison covers both outcomes.
std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// Positions run from 1 to count, and each name is followed by ";". For example, the items z, a, b,
// c, b and an empty name give "z;a;b;c;b;;".
std::string Names(_Ilist* list) {
    std::string out;
    for (int i = 1; i <= list->count; i++) out += std::string(ILISTinqNameN(list, i)) + ";";
    return out;
}

// The middle of an item in root coordinates.
void ItemMiddle(Widget list, int position, int* x, int* y) {
    Position bx = 0, by = 0;
    Dimension bw = 0, bh = 0;
    // XmListPosToBounds gives the bounds in the list's own coordinates. If it fails, the ASSERT
    // returns early and x and y are left unset.
    ASSERT_TRUE(XmListPosToBounds(list, position, &bx, &by, &bw, &bh));
    Position rx, ry;
    // The middle is found from the bounds, then XtTranslateCoords turns it into root coordinates
    // for Click. For example, bx 2 and bw 100 give x 52 within the list.
    XtTranslateCoords(list, (Position)(bx + bw / 2), (Position)(by + bh / 2), &rx, &ry);
    *x = rx;
    *y = ry;
}

// Waits out the double-click time, so that the next click starts afresh.
void PastMultiClick(Display* d) { usleep((useconds_t)(XtGetMultiClickTime(d) + 100) * 1000); }

struct ListWindow {
    WinBase* window;
    WinObj* box;
    CtlList* list;
    explicit ListWindow(Pg* pg) {
        window = new WinBase(pg, "win", nullptr, "List", WIN_TOPLEVEL, nullptr);
        // The row-column manager is made directly with Xt and then wrapped in a WinObj, so the
        // list has a parent control to go into.
        Widget rc = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, window->shellWidget, NULL);
        box = new WinObj(pg, rc);
        list = new CtlList("list", pg, box);
    }
    ~ListWindow() { delete window; }
};

}  // namespace

TEST(CtlListTest, PositionsItemListsAndMatches) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    ListWindow win(&pg);
    CtlList* list = win.list;
    ASSERT_NE(list->list, nullptr);
    EXPECT_EQ(XtParent(list->list), list->widget);
    unsigned char policy = 0;
    int visible = 0;
    XtVaGetValues(list->list, XmNselectionPolicy, &policy, XmNvisibleItemCount, &visible, NULL);
    // These are the defaults the list is created with: browse selection and six visible items.
    EXPECT_EQ(policy, XmBROWSE_SELECT);
    EXPECT_EQ(visible, 6);

    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    ILISTaddL(items, "a", nullptr);
    ILISTaddL(items, "b", nullptr);
    ILISTaddL(items, "c", nullptr);
    list->setItems(items);
    ASSERT_EQ(list->getNumItems(), 3);
    struct {
        int position;
        const char* item;      // getItem
        // Position 0 means the last item for both calls. Past the end, getItem gives null but
        // getPositionString still gives the last item. A negative position gives null for both.
        const char* copy;      // getPositionString
    } kCases[] = {{1, "a", "a"}, {2, "b", "b"}, {3, "c", "c"}, {0, "c", "c"},
                  {4, nullptr, "c"}, {9, nullptr, "c"}, {-1, nullptr, nullptr}};
    for (const auto& c : kCases) {
        const char* item = list->getItem(c.position);
        EXPECT_EQ(std::string(item ? item : "<null>"), c.item ? c.item : "<null>") << c.position;
        EXPECT_EQ(Take(list->getPositionString(c.position)), c.copy ? c.copy : "<null>") << c.position;
    }

    // Adding: 0 appends, 1 goes in front; matches find the lower position.
    EXPECT_EQ(list->addItem("b", 0), 1);
    EXPECT_EQ(list->addItem("z", 1), 1);
    EXPECT_EQ(list->addItem(nullptr, 0), 1);
    _Ilist* out = ILISTnew(0, 1, nullptr, nullptr);
    EXPECT_EQ(list->getItems(out), 1);
    EXPECT_EQ(Names(out), "z;a;b;c;b;;");
    EXPECT_EQ(list->getItems(nullptr), 0);
    // The list is now z, a, b, c, b and an empty name, so "b" matches at 3 and 5. The lower
    // position, 3, is returned.
    EXPECT_EQ(list->getMatchPosition("b"), 3);
    EXPECT_EQ(list->getMatchPosition("absent"), -1);
    int* positions = nullptr;
    int count = -1;
    EXPECT_EQ(list->getMatchPositions("b", &positions, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(positions[0], 3);
    EXPECT_EQ(positions[1], 5);
    XtFree((char*)positions);
    // A search with no match still reports 1, with a count of 0 and a null array.
    EXPECT_EQ(list->getMatchPositions("absent", &positions, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(positions, nullptr);
    list->setItem(1, "y");
    list->setItem(6, nullptr);
    // setItem(1, "y") replaced z, and setItem(6, nullptr) left the empty name as it was. Deleting
    // position 3 then removes the first b.
    EXPECT_EQ(list->deleteItem(3), 1);
    ILISTreset(out);
    list->getItems(out);
    EXPECT_EQ(Names(out), "y;a;c;b;;");

    // An empty item list clears; a null one too.
    ILISTreset(items);
    list->setItems(items);
    EXPECT_EQ(list->getNumItems(), 0);
    // With no items there is no last item, so position 0 finds nothing and there is no selection.
    EXPECT_EQ(list->getSelectedPosition(), -1);
    EXPECT_EQ(list->getItem(0), nullptr);
    EXPECT_EQ(list->getPositionString(0), nullptr);
    list->addItem("x", 0);
    list->setItems(nullptr);
    EXPECT_EQ(list->getNumItems(), 0);
    ILISTdestroy(items);
    ILISTdestroy(out);
}

TEST(CtlListTest, SelectionSilentAndByClicks) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Display* d = pg.display;
    ListWindow win(&pg);
    CtlList* list = win.list;
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const char* name : {"a", "b", "c", "d"}) ILISTaddL(items, name, nullptr);
    list->setItems(items);
    // Kind 0 is the default action and kind 1 is the selection. Adding a second kind 1 callback
    // replaces the first, which the single call checked after the click below relies on.
    list->addCallback(0, Record0, (void*)0);
    list->addCallback(1, Record0, (void*)1);
    list->addCallback(1, Record0, (void*)1);  // replaced, installed once
    list->addCallback(2, Record0, (void*)2);  // ignored
    win.window->map();
    // Clicks land only once the list has a window, and Drain handles the events still pending so
    // that none of them records a call.
    DispatchUntil(d, pg.appContext, [&] { return XtWindow(list->list) != 0; });
    Drain(d, pg.appContext);

    // A program's selection calls nobody.
    list->selectItem(2);
    Drain(d, pg.appContext);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(list->getSelectedPosition(), 2);
    EXPECT_EQ(Take(list->getSelectedItem()), "b");

    // A click: kind 1 with position and text, once.
    int x, y;
    ItemMiddle(list->list, 3, &x, &y);
    Click(d, x, y);
    DispatchUntil(d, pg.appContext, [&] { return !gCalls.empty(); });
    Drain(d, pg.appContext);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].kind, 1);
    EXPECT_EQ(gCalls[0].position, 3);
    EXPECT_EQ(gCalls[0].text, "c");

    // A double click: the selection, then the default action, kind 0 (after a pause, so that the clicks
    // before do not count).
    PastMultiClick(d);
    gCalls.clear();
    ItemMiddle(list->list, 1, &x, &y);
    Click(d, x, y);
    Click(d, x, y);
    DispatchUntil(d, pg.appContext, [&] {
        for (const Call& c : gCalls)
            if (c.kind == 0) return true;
        return false;
    });
    EXPECT_EQ(gCalls.back().kind, 0);
    EXPECT_EQ(gCalls.back().position, 1);
    EXPECT_EQ(gCalls.back().text, "a");
    // The first click of the pair reports the selection, and the second reports the default
    // action.
    EXPECT_EQ(gCalls.front().kind, 1);

    // Extended selection: a click and a control-click select both; positions come in list order.
    list->setMode(1);
    list->setMode(7);  // no change
    unsigned char policy = 0;
    XtVaGetValues(list->list, XmNselectionPolicy, &policy, NULL);
    EXPECT_EQ(policy, XmEXTENDED_SELECT);
    list->unselectAll();
    EXPECT_EQ(list->getSelectedPosition(), -1);
    EXPECT_EQ(list->getSelectedItem(), nullptr);
    PastMultiClick(d);
    gCalls.clear();
    ItemMiddle(list->list, 4, &x, &y);
    // The plain click selects item 4. The control key is then held through the click on item 2, so
    // both stay selected.
    Click(d, x, y);
    DispatchUntil(d, pg.appContext, [&] { return gCalls.size() == 1; });
    PastMultiClick(d);
    ItemMiddle(list->list, 2, &x, &y);
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, 0);
    Click(d, x, y);
    XTestFakeKeyEvent(d, control, False, 0);
    DispatchUntil(d, pg.appContext, [&] { return gCalls.size() == 2; });
    Drain(d, pg.appContext);
    EXPECT_EQ(gCalls[0].position, 4);
    EXPECT_EQ(gCalls[1].kind, 1);
    EXPECT_EQ(gCalls[1].position, 2);
    EXPECT_EQ(gCalls[1].text, "b");
    _Ilist* selected = ILISTnew(0, 1, nullptr, nullptr);
    EXPECT_EQ(list->getSelectedItems(selected), 1);
    EXPECT_EQ(Names(selected), "b;d;");
    int* positions = nullptr;
    int count = 0;
    EXPECT_EQ(list->getSelectedPositions(&positions, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(positions[0], 2);
    EXPECT_EQ(positions[1], 4);
    XtFree((char*)positions);
    // Item 2 is both the lowest selected position and the last one clicked, so this check alone
    // cannot tell which rule getSelectedPosition follows. After item 2 is deselected, 4 is what
    // remains.
    EXPECT_EQ(list->getSelectedPosition(), 2);
    list->deselectItem(2);
    EXPECT_EQ(list->getSelectedPosition(), 4);

    // Scrolling by position.
    list->setVisibleItemCount(2);
    list->setTopPosition(3);
    int top = 0;
    XtVaGetValues(list->list, XmNtopItemPosition, &top, NULL);
    EXPECT_EQ(top, 3);
    // With two items visible, showing item 2 at the bottom leaves item 1 at the top (2 − 2 + 1).
    list->setBottomPosition(2);
    XtVaGetValues(list->list, XmNtopItemPosition, &top, NULL);
    EXPECT_EQ(top, 1);
    ILISTdestroy(selected);
    ILISTdestroy(items);
}
