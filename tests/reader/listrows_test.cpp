// The lists of the reader's windows and dialogs, on a private X server: every list shows several rows at its
// window's opening size and more once the window is made larger.
#include "gui/support/guitest.h"

#include <Xm/List.h>
#include <Xm/SelectioB.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "gui/mgrselbox.h"
#include "reader/awin.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const int kItems = 40;

Widget ShellOf(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

// The rows a list shows: the height of its item area over the distance from one row to the next (the list
// holds more items than it can show, and its first two rows are in view).
int Rows(Widget list) {
    Dimension height = 0, highlight = 0, shadow = 0, margin = 0;
    int top = 1;
    XtVaGetValues(list, XtNheight, &height, XmNhighlightThickness, &highlight, XmNshadowThickness, &shadow,
                  XmNlistMarginHeight, &margin, XmNtopItemPosition, &top, NULL);
    Position x = 0, y1 = 0, y2 = 0;
    Dimension w = 0, h = 0;
    if (!XmListPosToBounds(list, top, &x, &y1, &w, &h) || !XmListPosToBounds(list, top + 1, &x, &y2, &w, &h) ||
        y2 <= y1)
        return 1;  // a second row is not in view
    return ((int)height - 2 * (shadow + margin)) / (y2 - y1);
}

void Fill(Widget list) {
    XmListDeleteAllItems(list);
    for (int i = 1; i <= kItems; i++) {
        std::string text = "item " + std::to_string(i);
        XmString s = XmStringCreateLocalized((char*)text.c_str());
        XmListAddItemUnselected(list, s, 0);
        XmStringFree(s);
    }
}

void Size(Pg& pg, Widget shell, int width, int height) {
    XtVaSetValues(shell, XtNwidth, (Dimension)width, XtNheight, (Dimension)height, NULL);
    Drain(pg.display, pg.appContext);
}

// A picture of the screen for people, in the test's artefacts folder.
void Shot(const std::string& name) {
    std::string dir = std::string(TEST_BINARY_DIR) + "/artefacts";
    RunCommand("mkdir -p '" + dir + "' && xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + dir + "/" + name +
               "'");
}

void Owner(Ftwin*, FtwinMessage, void*, void*, void*) {}
void BwinOwner(Bwin*, BwinMessage, void*, void*, void*) {}

}  // namespace

// Each list of each window and dialog, filled with more items than it can show: at its window's opening size it
// shows at least three rows, and with the window 200 pixels wider and 300 higher it shows more.
TEST(ListRows, EveryListShowsSeveralRowsAndGrowsWithItsWindow) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("listrows");
    struct Named {
        const char* name;
        Widget list;
    };
    // Measures the lists of a window that is up, at its opening size and then larger.
    auto check = [&](const char* window, Widget anyWidget, std::vector<Named> lists) {
        SCOPED_TRACE(window);
        Widget shell = ShellOf(anyWidget);
        ASSERT_NE(shell, nullptr);
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(shell); });
        for (Named& n : lists) Fill(n.list);
        Drain(pg.display, pg.appContext);
        Dimension width = 0, height = 0;
        XtVaGetValues(shell, XtNwidth, &width, XtNheight, &height, NULL);
        std::vector<int> opening;
        for (Named& n : lists) {
            opening.push_back(Rows(n.list));
            EXPECT_GE(opening.back(), 3) << n.name << " at the opening size " << width << "x" << height;
        }
        Size(pg, shell, width + 200, height + 300);
        for (size_t i = 0; i < lists.size(); i++)
            EXPECT_GT(Rows(lists[i].list), opening[i]) << lists[i].name << " in a larger window";
    };
    auto up = [&](WinBase* w) {
        w->WinBase::map();
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(w->shellWidget); });
    };
    auto shown = [&](Mgr* dialog) {
        dialog->map();
        Drain(pg.display, pg.appContext);
    };
    auto files = [](MgrSelection* s) { return XmSelectionBoxGetChild(s->widget, XmDIALOG_LIST); };

    // The annotation window: its annotation list and its filter group list share the window; its file dialog.
    Awin* a = new Awin(&pg, nullptr, (char*)"annotwin", (char*)"Annotations", nullptr, nullptr, (char*)dir.c_str(),
                       (char*)dir.c_str(), nullptr, nullptr, 0);
    up(a);
    check("annotation window", a->shellWidget, {{"tablist", a->annotList->list}, {"filter_group", a->groupList->list}});
    Size(pg, a->shellWidget, 600, 260);
    Shot("listrows-annotation-window.png");
    // The heights the fault was seen at: the annotation list keeps several rows.
    for (int height : {260, 600}) {
        Size(pg, a->shellWidget, 600, height);
        EXPECT_GE(Rows(a->annotList->list), 3) << "annotation list at 600x" << height;
    }
    shown(a->fileDialog);
    check("annotation file dialog", a->fileDialog->widget, {{"files", files(a->selection)}});
    delete a;

    // The history window and its file dialog.
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
    up(h);
    check("history window", h->shellWidget, {{"list", h->list->list}});
    shown(h->dialog);
    check("history file dialog", h->dialog->widget, {{"files", files(h->selection)}});
    delete h;

    // The library window and its open-book dialog.
    Bwin* b = new Bwin(&pg, nullptr, (char*)"bwin", (char*)"Library", BwinOwner, nullptr);
    up(b);
    check("library window", b->shellWidget,
          {{"tablist1", b->panel->collections->list}, {"tablist2", b->panel->books->list}});
    b->showOpenDialog(nullptr);
    Drain(pg.display, pg.appContext);
    check("open-book dialog", b->openDialog->widget,
          {{"tablist1", b->openPanel->collections->list}, {"tablist2", b->openPanel->books->list}});
    delete b;

    // The lookup panel of a book window: its query list and its file dialog.
    Ftwin* f = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", Owner, 3);
    ASSERT_EQ(f->init(3, nullptr, (char*)dir.c_str(), (char*)dir.c_str()), 1);
    up(f);
    f->lookup->showQueryList();
    Drain(pg.display, pg.appContext);
    check("query list", f->lookup->listDialog->widget, {{"list", f->lookup->list->list}});
    shown(f->lookup->fileDialog);
    check("query file dialog", f->lookup->fileDialog->widget, {{"files", files(f->lookup->selection)}});
    delete f;
}
