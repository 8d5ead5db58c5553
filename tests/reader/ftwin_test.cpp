// The book window on a private X server, through its owner callback and its setters: the command table
// (what each command reports or does itself), the shape a flag word gives the window, the style sheet and
// annotation menus, the lookup panel's messages, and the embedded window's close on its host's destruction.
// Clicks on the real dialogs are in ftwinprobe_test.cpp.
#include "../gui/support/guitest.h"

#include <Xm/Form.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "reader/bkchild.h"
#include "reader/ftwin.h"
#include "reader/lwin.h"
#include "reader/mvxwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

struct Sent {
    int message;
    long first;
    std::string text;   // the text payload of the message, if it has one
    long second;
    bool operator==(const Sent& o) const {
        return message == o.message && first == o.first && text == o.text && second == o.second;
    }
};
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.message << ", " << s.first << ", \"" << s.text << "\", " << s.second << "}";
}

std::vector<Sent> gSent;
// Whether "do-search" was sensitive while the owner ran a query.
int gSearchSensitiveDuringQuery = -1;

void Owner(Ftwin* w, FtwinMessage m, void* a, void* b, void* c) {
    Sent s{(int)m, 0, "", 0};
    switch (m) {
    case FTWIN_COMMAND: s.first = (long)(intptr_t)a; s.second = (long)(intptr_t)b; break;
    case FTWIN_QUERY: {
        s.text = (const char*)a;
        Widget item = w->_codeWidget(FTWIN_ITEM_DO_SEARCH, 0);
        gSearchSensitiveDuringQuery = item ? XtIsSensitive(item) : -1;
        break;
    }
    case FTWIN_NAMED_COMMAND:
    case FTWIN_HELP: s.text = a ? (const char*)a : "-"; break;
    case FTWIN_STYLE: s.first = (long)(intptr_t)a; s.text = (const char*)b; break;
    case FTWIN_PRINT:
        s.text = std::string(a ? (const char*)a : "-") + " " + (b ? (const char*)b : "-");
        s.second = (long)(intptr_t)c;
        break;
    case FTWIN_EXPORT: s.first = (long)(intptr_t)a; s.text = b ? (const char*)b : "-"; break;
    case FTWIN_PRINT_CONTENTS:
    case FTWIN_ANNOT_OPEN:
    case FTWIN_ANNOT_START:
    case FTWIN_ANNOT_CREATE: s.first = (long)(intptr_t)a; break;
    default: break;
    }
    (void)c;
    gSent.push_back(s);
}

struct BookWindow {
    Pg& pg;
    Ftwin* win;
    BookWindow(Pg& p, long flags, const char* defs = nullptr) : pg(p) {
        win = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", Owner, flags);
        EXPECT_EQ(win->init(flags, (char*)defs, nullptr, nullptr), 1);
        win->WinBase::map();
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(win->shellWidget); });
        Drain(pg.display, pg.appContext);
        gSent.clear();
    }
    ~BookWindow() { delete win; }
    bool Shown(const char* command) {
        Widget w = win->_lookup("item", command);
        return w && XtIsManaged(w);
    }
    bool MenuShown(const char* menu) {
        Widget w = win->_lookup("header", menu);
        return w && XtIsManaged(w);
    }
    bool Sensitive(int code) {
        Widget w = win->_codeWidget(code, 0);
        return w && XtIsSensitive(w);
    }
};

_Ilist* Names(const std::vector<std::string>& names) {
    _Ilist* l = ILISTnew(0, 1, nullptr, nullptr);
    for (const std::string& n : names) ILISTaddL(l, n.c_str(), nullptr);
    return l;
}

// Chooses an item of a menu the window filled, as a click does (the toggle is set with notification).
void Choose(Menu* menu, int position) {
    Widget item = menu->inqItem(position);
    ASSERT_TRUE(item);
    if (XmIsToggleButtonGadget(item))
        XmToggleButtonGadgetSetState(item, True, True);
    else
        XtCallCallbacks(item, XmNactivateCallback, nullptr);
}

}  // namespace

// The plain rules: where the contents pane goes, the annotation state the naming dialog's toggles leave,
// catalogue texts split and formatted without a size limit.
TEST(FtwinTest, PlainRules) {
    struct { FtwinTocPos in; int orientation; FtwinTocPos stored; } positions[] = {
        {0, MGRPANE_VERTICAL, 0}, {1, MGRPANE_VERTICAL, 0}, {2, MGRPANE_HORIZONTAL, 2},
        {3, MGRPANE_HORIZONTAL, 2}, {7, 0, 99}, {-1, 0, 99}};
    for (const auto& p : positions) {
        FtwinTocPos stored = 99;
        EXPECT_EQ(_FTWINtocOrientation(p.in, &stored), p.orientation) << p.in;
        EXPECT_EQ(stored, p.stored) << p.in;
    }
    struct { int state, toggle, after; } toggles[] = {
        {-2, 1, -1}, {-2, 2, -2}, {1, 2, 2}, {1, -2, -1}, {-1, -1, 1}, {2, -2, -2}, {-2, -1, 2}, {2, 0, 2}};
    for (const auto& t : toggles) EXPECT_EQ(_FTWINannotToggle(t.state, t.toggle), t.after) << t.state << " " << t.toggle;

    EXPECT_EQ(_FTWINsplit("a;;b c"), (std::deque<std::string>{"a", "", "b c"}));
    EXPECT_EQ(_FTWINsplit(""), (std::deque<std::string>{""}));
    std::string longName(600, 'x');
    EXPECT_EQ(_FTWINformat("The file %s exists.", longName.c_str()), "The file " + longName + " exists.");
    EXPECT_EQ(_FTWINformat("Delete the %s \"%s\"?", "note", "Big 100%"), "Delete the note \"Big 100%\"?");
    // Conversions that the arguments cannot feed leave the text as it stands.
    EXPECT_EQ(_FTWINformat("%d files", "x"), "%d files");
    EXPECT_EQ(_FTWINformat("%s and %s", "x"), "%s and %s");
    EXPECT_EQ(_FTWINformat("100%% of %s", "it"), "100% of it");
}

// Every command of the table, performed as its menu item: what reaches the owner, and what the window
// does itself instead (toggling item pairs, the lookup panel, the dialogs).
TEST(FtwinTest, CommandTable) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    pg.setResource("hideSearchPanel", "FALSE");
    BookWindow w(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP);

    struct Case { const char* command; std::vector<Sent> sent; };
    const Case cases[] = {
        {"goback", {{0, 0, "", 1}}},
        {"gobackb", {{0, 0, "", 1}}},
        {"copy-text", {{0, 8, "", 1}}},
        {"copy-sgml-derived", {{0, 11, "", 1}}},
        {"close", {{0, 2, "", 1}}},
        {"close-book", {{0, 3, "", 1}}},
        {"new-view", {{0, 1, "", 1}}},
        {"show-annots", {{0, 12, "", 1}}},
        {"hide-annots", {{0, 13, "", 1}}},
        {"next", {{0, 16, "", 1}}},
        {"previous", {{0, 17, "", 1}}},
        {"clear", {{0, 18, "", 0}}},
        {"clearb", {{0, 18, "", 0}}},
        {"new-journal", {{0, 4, "", 1}}},
        {"open-journal", {{0, 5, "", 1}}},
        {"open-book", {{0, 6, "", 1}}},
        {"quit", {{0, 7, "", 1}}},
        {"hide-toc", {{0, 24, "", 1}}},
        {"show-toc", {{0, 23, "", 1}}},
        {"hide-ft", {{0, 26, "", 1}}},
        {"show-ft", {{0, 25, "", 1}}},
        {"enlarge", {{0, 32, "", 1}}},
        {"reduce", {{0, 33, "", 1}}},
        {"original", {{0, 34, "", 1}}},
        {"search-new", {}},
        {"hide-lookup", {}},
        {"show-lookup", {}},
        {"print", {{5, 1, "", 0}}},
        {"export", {{5, 1, "", 0}}},
    };
    for (const Case& c : cases) {
        gSent.clear();
        EXPECT_EQ(w.win->performMenuAction(c.command), 0) << c.command;
        EXPECT_EQ(gSent, c.sent) << c.command;
        if (w.win->printDialog) w.win->printDialog->unmap();
    }
    // Insensitive at first (scripts and annotations), yet the table reports them when performed.
    for (int id : {27, 28, 29, 30, 31}) EXPECT_FALSE(w.Sensitive(id)) << id;
    gSent.clear();
    w.win->performMenuAction("script-open");
    EXPECT_EQ(gSent, (std::vector<Sent>{{0, 27, "", 1}}));

    // Show and hide items swap; the lookup panel follows its pair.
    w.win->performMenuAction("hide-toc");
    EXPECT_TRUE(w.Shown("show-toc"));
    EXPECT_FALSE(w.Shown("hide-toc"));
    w.win->performMenuAction("hide-lookup");
    EXPECT_EQ(w.win->lookupVisible, 0);
    EXPECT_FALSE(XtIsManaged(w.win->bottomForm->widget));
    EXPECT_TRUE(w.Shown("show-lookup"));
    EXPECT_FALSE(w.Shown("hide-lookup"));
    w.win->performMenuAction("show-lookup");
    EXPECT_EQ(w.win->lookupVisible, 1);
    EXPECT_TRUE(XtIsManaged(w.win->bottomForm->widget));

    // The query list operations reach the lookup panel.
    w.win->lookup->addListItem("query(whale)");
    w.win->performMenuAction("search-new");
    EXPECT_TRUE(w.win->lookup->listItems().empty());
    w.win->performMenuAction("show-queries");
    EXPECT_TRUE(XtIsManaged(w.win->lookup->listDialog->widget));
    w.win->performMenuAction("search-open");
    EXPECT_EQ(w.win->lookup->fileOperation, 1);
    w.win->performMenuAction("search-remove");
    EXPECT_EQ(w.win->lookup->fileOperation, 3);

    // Link mode starts on; the export format items only store the format.
    EXPECT_EQ(w.win->getState(FTWIN_ITEM_LINK_MODE), 1);
    gSent.clear();
    Ftwin::_FTWINbuttonCallback(nullptr, w.win, FTWIN_EXPORT_CONTENT, 1);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(w.win->exportFormat, FTWIN_EXPORT_CONTENT);

    // Commands outside the table: help topics and named commands; empty names are dropped.
    gSent.clear();
    Ftwin::_FTWINdefaultCallback(nullptr, w.win, (char*)"help-ftwin", 1);
    Ftwin::_FTWINdefaultCallback(nullptr, w.win, (char*)"copy-toc-titles", 1);
    Ftwin::_FTWINdefaultCallback(nullptr, w.win, (char*)"", 1);
    Ftwin::_FTWINdefaultCallback(nullptr, w.win, nullptr, 1);
    EXPECT_EQ(gSent, (std::vector<Sent>{{15, 0, "ftwin", 0}, {14, 0, "copy-toc-titles", 0}}));
    EXPECT_EQ(w.win->performMenuAction("no-such-command"), 3);
}

// What the flag word and the "hideSearchPanel" resource make of the window.
TEST(FtwinTest, FlagsShapeTheWindow) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    {
        pg.setResource("hideSearchPanel", "FALSE");
        BookWindow plain(pg, 0);
        for (const char* item : {"close-book", "open-book", "export", "quit", "show-annots", "hide-annots",
                                 "show-toc", "hide-toc", "show-ft", "hide-ft"})
            EXPECT_FALSE(plain.Shown(item)) << item;
        EXPECT_TRUE(plain.Shown("close"));
        for (const char* menu : {"copy-toc", "toc-view", "toc-mode", "search"}) EXPECT_FALSE(plain.MenuShown(menu)) << menu;
        EXPECT_EQ(plain.win->tocStyleMenu, nullptr);
        EXPECT_EQ(plain.win->lookup, nullptr);
        EXPECT_EQ(plain.win->bottomForm, nullptr);
        EXPECT_EQ(plain.win->functionMenu, nullptr);
        _Ilist* names = Names({"a.tv", "b.tv"});
        plain.win->setListMenu(1, names);  // no contents style menu: nothing
        EXPECT_EQ(plain.win->selectViewItem(1, (char*)"a.tv"), 150);
        ILISTdestroy(names);
        // Commands for a missing lookup panel are ignored.
        gSent.clear();
        Ftwin::_FTWINbuttonCallback(nullptr, plain.win, FTWIN_ITEM_SEARCH_OPEN, 1);
        Ftwin::_FTWINbuttonCallback(nullptr, plain.win, FTWIN_ITEM_SHOW_QUERIES, 1);
        plain.win->forceStandardQuery("x");
        EXPECT_TRUE(gSent.empty());
    }
    {
        BookWindow full(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP | FTWIN_LISTS_READONLY);
        EXPECT_TRUE(full.Shown("hide-toc"));
        EXPECT_FALSE(full.Shown("show-toc"));
        EXPECT_TRUE(full.Shown("hide-ft"));
        EXPECT_FALSE(full.Shown("show-ft"));
        EXPECT_TRUE(full.MenuShown("search"));
        EXPECT_NE(full.win->tocStyleMenu, nullptr);
        EXPECT_FALSE(full.Sensitive(FTWIN_ITEM_SEARCH_SAVE));
        EXPECT_FALSE(full.Sensitive(FTWIN_ITEM_SEARCH_SAVE_AS));
        EXPECT_TRUE(full.Sensitive(FTWIN_ITEM_SEARCH_OPEN));
        EXPECT_TRUE(full.win->lookup && Viewable(full.win->lookup->widget));
        EXPECT_EQ(full.win->lookupVisible, 1);
        EXPECT_FALSE(full.Shown("show-lookup"));
        // The lookup function menu lists the standard function, on.
        ASSERT_NE(full.win->functionMenu, nullptr);
        EXPECT_EQ(full.win->functionMenu->inqNumItems(), 1);
        // Without "opt_orientation" the contents pane goes beside the text.
        FtwinTocPos pos = -1;
        full.win->getTocPosition(&pos);
        EXPECT_EQ(pos, 2);
        EXPECT_EQ(full.win->pane->orientation, MGRPANE_HORIZONTAL);
    }
    {
        pg.setResource("hideSearchPanel", "TRUE");
        pg.setResource("opt_orientation", "1");
        BookWindow hidden(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP);
        ASSERT_NE(hidden.win->bottomForm, nullptr);
        EXPECT_FALSE(XtIsManaged(hidden.win->bottomForm->widget));
        EXPECT_EQ(hidden.win->lookupVisible, 0);
        EXPECT_TRUE(hidden.Shown("show-lookup"));
        EXPECT_FALSE(hidden.Shown("hide-lookup"));
        EXPECT_TRUE(hidden.Sensitive(FTWIN_ITEM_SEARCH_SAVE));
        FtwinTocPos pos = -1;
        hidden.win->getTocPosition(&pos);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(hidden.win->pane->orientation, MGRPANE_VERTICAL);
        // The position setter: 1 stores 0, 3 stores 2, 7 changes nothing.
        hidden.win->setTocPosition(3);
        hidden.win->getTocPosition(&pos);
        EXPECT_EQ(pos, 2);
        EXPECT_EQ(hidden.win->pane->orientation, MGRPANE_HORIZONTAL);
        hidden.win->setTocPosition(7);
        hidden.win->getTocPosition(&pos);
        EXPECT_EQ(pos, 2);
        hidden.win->setTocPosition(1);
        hidden.win->getTocPosition(&pos);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(hidden.win->pane->orientation, MGRPANE_VERTICAL);
    }
    {
        // A flag word with the lookup panel but without the full window: the search menu, no contents items.
        pg.setResource("opt_orientation", "1");
        BookWindow lookupOnly(pg, FTWIN_WITH_LOOKUP);
        EXPECT_TRUE(lookupOnly.MenuShown("search"));
        EXPECT_FALSE(lookupOnly.MenuShown("toc-view"));
        EXPECT_EQ(lookupOnly.win->pane->orientation, MGRPANE_HORIZONTAL);  // the resource needs a full window
    }
}

// The setters' sensitivity and item pairs, the style sheet menus, the annotation menu and the print list.
TEST(FtwinTest, SettersAndRunTimeMenus) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    BookWindow w(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP);
    Ftwin* f = w.win;

    f->setSelectionStatus(0, 0, 0);
    for (int id = 8; id <= 11; id++) EXPECT_FALSE(w.Sensitive(id));
    f->setSelectionStatus(0, 0, 1);
    for (int id = 8; id <= 11; id++) EXPECT_TRUE(w.Sensitive(id));
    f->setSearchNavigationStatus(0);
    EXPECT_FALSE(w.Sensitive(16));
    EXPECT_FALSE(w.Sensitive(17));
    f->setGoBackStatus(0);
    EXPECT_FALSE(w.Sensitive(FTWIN_ITEM_GOBACK));
    Widget backButton = f->_codeWidget(FTWIN_ITEM_GOBACK_BUTTON, 0);
    ASSERT_TRUE(backButton);  // the button bar's twin
    EXPECT_FALSE(XtIsSensitive(backButton));
    f->setScriptStatus(FTWIN_ITEM_SCRIPT_OPEN, 1, nullptr);
    EXPECT_TRUE(w.Sensitive(FTWIN_ITEM_SCRIPT_OPEN));
    f->setEnlargeReduceStatus(FTWIN_ITEM_ENLARGE, 0);
    EXPECT_FALSE(w.Sensitive(FTWIN_ITEM_ENLARGE));
    f->setViewMappedStatus(0, 1);
    EXPECT_TRUE(w.Shown("show-toc"));
    EXPECT_FALSE(w.Shown("hide-toc"));
    EXPECT_FALSE(w.Shown("show-ft"));
    EXPECT_TRUE(w.Shown("hide-ft"));

    // Style sheet menus: items appended, the first on; choosing one names its menu and label.
    _Ilist* text = Names({"full.v", "plain.v", "big.v"});
    _Ilist* toc = Names({"toc.tv", "wide.tv"});
    f->setListMenu(0, text);
    f->setListMenu(1, toc);
    f->setListMenu(5, toc);
    ASSERT_EQ(f->textStyleMenu->inqNumItems(), 3);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->textStyleMenu->inqItem(0)), True);
    gSent.clear();
    Choose(f->textStyleMenu, 2);
    Choose(f->tocStyleMenu, 1);
    EXPECT_EQ(gSent, (std::vector<Sent>{{2, 0, "big.v", 0}, {2, 1, "wide.tv", 0}}));
    // selectViewItem: every other item off; unknown names and menus leave the states alone.
    EXPECT_EQ(f->selectViewItem(0, (char*)"plain.v"), 0);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->textStyleMenu->inqItem(1)), True);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->textStyleMenu->inqItem(2)), False);
    EXPECT_EQ(f->selectViewItem(0, (char*)"none.v"), 1);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->textStyleMenu->inqItem(1)), True);
    EXPECT_EQ(f->selectViewItem(2, (char*)"plain.v"), 2);
    // An empty list removes the menu for good.
    _Ilist* none = Names({});
    f->setListMenu(1, none);
    EXPECT_EQ(f->tocStyleMenu, nullptr);
    EXPECT_EQ(w.win->_lookup("header", "toc-view"), nullptr);
    EXPECT_EQ(f->selectViewItem(1, (char*)"toc.tv"), 150);
    f->setListMenu(1, toc);  // stays gone
    EXPECT_EQ(f->tocStyleMenu, nullptr);

    // Annotation items: kind 11 creates, any other starts; Ctrl and '0' + the item's number, ':' for the tenth.
    for (int i = 1; i <= 10; i++)
        f->addAnnotMenuItem(i == 2 ? FTWIN_ANNOT_CREATE : FTWIN_ANNOT_START, ("Kind " + std::to_string(i)).c_str(),
                            (void*)(intptr_t)(100 + i));
    ASSERT_EQ(f->annotMenu->inqNumItems(), 10);
    auto accelerator = [&](int i) {
        char* a = nullptr;
        XtVaGetValues(f->annotMenu->inqItem(i), XmNaccelerator, &a, NULL);
        return std::string(a ? a : "");
    };
    EXPECT_EQ(accelerator(0), "Ctrl<Key>1");
    EXPECT_EQ(accelerator(9), "Ctrl<Key>:");
    gSent.clear();
    Choose(f->annotMenu, 0);
    Choose(f->annotMenu, 1);
    EXPECT_EQ(gSent, (std::vector<Sent>{{10, 101, "", 0}, {11, 102, "", 0}}));
    f->setAnnotMenuStatus(3, 0);
    EXPECT_FALSE(XtIsSensitive(f->annotMenu->inqItem(3)));
    gSent.clear();
    f->popupAnnotList(nullptr, 0);
    EXPECT_EQ(gSent, (std::vector<Sent>{{7, 1, "", 0}}));

    // No print style sheets: printing is disabled; a list fills the combo once.
    f->setDialogList(none);
    EXPECT_FALSE(w.Sensitive(FTWIN_ITEM_PRINT));
    _Ilist* sheets = Names({"paper.v", "draft.v"});
    f->setDialogList(sheets);
    ASSERT_NE(f->printCombo, nullptr);
    EXPECT_EQ(f->printCombo->inqCount(), 2);
    f->setDialogList(text);
    EXPECT_EQ(f->printCombo->inqCount(), 2);
    EXPECT_STREQ(f->printCombo->getCurrentString(), "paper.v");
    for (_Ilist* l : {text, toc, none, sheets}) ILISTdestroy(l);
}

// The lookup panel's messages: a query runs with "do-search" insensitive and is recorded; a query-list
// item of another function moves the function menu's mark; help and named commands pass through.
TEST(FtwinTest, LookupPanelMessages) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    pg.setResource("hideSearchPanel", "FALSE");
    std::string defs = std::string(TEST_SOURCE_DIR) + "/fixtures/lwin/functions.def";
    BookWindow w(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP, defs.c_str());
    Ftwin* f = w.win;
    ASSERT_NE(f->functionMenu, nullptr);
    int functions = f->functionMenu->inqNumItems();
    ASSERT_GT(functions, 2);

    f->forceStandardQuery("whale");
    EXPECT_EQ(gSent, (std::vector<Sent>{{1, 0, "whale", 0}}));
    EXPECT_EQ(gSearchSensitiveDuringQuery, 0);
    EXPECT_TRUE(w.Sensitive(FTWIN_ITEM_DO_SEARCH));
    EXPECT_EQ(f->lookup->listItems().back(), "query(whale)");

    // "do-search" runs the current form again; "clear" empties its fields first.
    gSent.clear();
    f->performMenuAction("do-search");
    EXPECT_EQ(gSent, (std::vector<Sent>{{1, 0, "whale", 0}}));
    gSent.clear();
    f->performMenuAction("clear");
    EXPECT_EQ(f->lookup->form->fieldTexts(), (std::vector<std::string>{""}));
    f->performMenuAction("do-search");  // empty fields: nothing runs
    EXPECT_EQ(gSent, (std::vector<Sent>{{0, 18, "", 0}}));

    // A function chosen in the menu rebuilds the form; an item of another function moves the mark.
    Choose(f->functionMenu, 1);
    EXPECT_STRNE(f->lookup->form->getCurrentFunction(), "query");
    gSent.clear();
    EXPECT_EQ(Ftwin::_FTWINhandleLwin(f->lookup, LWIN_FUNCTION, (void*)(intptr_t)2, nullptr), 1);
    EXPECT_EQ(f->currentFunction, 2);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->functionMenu->inqItem(2)), True);
    EXPECT_EQ(XmToggleButtonGadgetGetState(f->functionMenu->inqItem(0)), False);
    EXPECT_EQ(Ftwin::_FTWINhandleLwin(f->lookup, LWIN_HELP, (void*)"lookup", nullptr), 1);
    EXPECT_EQ(Ftwin::_FTWINhandleLwin(f->lookup, LWIN_NAMED_COMMAND, (void*)"paste-list", nullptr), 1);
    EXPECT_EQ(gSent, (std::vector<Sent>{{15, 0, "lookup", 0}, {14, 0, "paste-list", 0}}));

    // A second window starts the other's last query.
    BookWindow other(pg, FTWIN_FULL | FTWIN_WITH_LOOKUP, defs.c_str());
    other.win->initiateQuery(f);
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.back(), (Sent{1, 0, "whale", 0}));
}

// The embedded window: laid out by its host, the lookup panel mapped or not by the flag alone; destroying
// the host calls the close callback once, as a window manager's close does; the bare frame window is a
// window object without a widget.
TEST(FtwinTest, EmbeddedWindowClosesWithItsHost) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    pg.setResource("hideSearchPanel", "TRUE");
    WinBase host(&pg, "host", nullptr, "Host", WIN_TOPLEVEL, nullptr);
    Widget form = XmCreateForm(host.widget, (char*)"host_form", nullptr, 0);
    XtManageChild(form);
    BookChild* child = new BookChild(&pg, nullptr, form, (char*)"ftwin", (char*)"Book", Owner,
                                     FTWIN_FULL | FTWIN_WITH_LOOKUP);
    EXPECT_EQ(child->init(FTWIN_FULL | FTWIN_WITH_LOOKUP, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(child->shellWidget, nullptr);
    EXPECT_EQ(child->mainForm, nullptr);
    ASSERT_NE(child->bottomForm, nullptr);
    EXPECT_EQ(XtParent(child->bottomForm->widget), form);
    EXPECT_EQ(XtParent(child->pane->widget), form);
    EXPECT_EQ(XtParent(child->menubar->widget), form);
    EXPECT_FALSE(XtIsManaged(child->bottomForm->widget));
    child->performMenuAction("show-lookup");
    EXPECT_TRUE(XtIsManaged(child->bottomForm->widget));
    host.map();
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(host.shellWidget); });

    int closes = 0;
    child->setCloseInfo([](void* n) { ++*(int*)n; }, &closes);
    XtDestroyWidget(form);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(closes, 1);
    delete child;

    // Deleted while its host lives: its parts leave the host.
    Widget form2 = XmCreateForm(host.widget, (char*)"host_form2", nullptr, 0);
    BookChild* second = new BookChild(&pg, nullptr, form2, (char*)"ftwin", (char*)"Book", Owner, 0);
    second->init(0, nullptr, nullptr, nullptr);
    Cardinal before = 0;
    XtVaGetValues(form2, XmNnumChildren, &before, NULL);
    EXPECT_GE(before, 3u);  // menu bar, pane, bottom form
    delete second;
    Drain(pg.display, pg.appContext);
    Cardinal after = 99;
    XtVaGetValues(form2, XmNnumChildren, &after, NULL);
    EXPECT_EQ(after, 0u);

    Mvxwin frame(&pg, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(frame.pg, &pg);
    EXPECT_EQ(frame.widget, nullptr);
}

// Every question can be declined: the deletion question has Cancel beside its "yes" and Help, and Cancel,
// Help and a window manager's close all leave the annotation; only the first button confirms.
TEST(FtwinTest, QuestionsCanBeDeclined) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    BookWindow w(pg, FTWIN_FULL);
    Ftwin* f = w.win;
    enum Answer { CANCEL, HELP, CLOSE, YES };
    for (Answer answer : {CANCEL, HELP, CLOSE, YES}) {
        SCOPED_TRACE(answer);
        gSent.clear();
        f->confirmAnnotDeletion("book", "note", "Tide");
        ASSERT_NE(f->question, nullptr);
        Dialog* question = f->question;
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(question->box); });
        ASSERT_TRUE(XtIsManaged(question->cancelButton));
        EXPECT_TRUE(XtIsManaged(question->okButton));
        EXPECT_TRUE(XtIsManaged(question->helpButton));
        int x, y;
        if (answer == CLOSE) {
            SendDeleteWindow(XtWindow(question->shell));
        } else {
            Middle(answer == CANCEL ? question->cancelButton : answer == HELP ? question->helpButton
                                                                              : question->okButton,
                   &x, &y);
            Click(pg.display, x, y);
        }
        DispatchUntil(pg.display, pg.appContext, [&] { return f->question == nullptr; });
        Drain(pg.display, pg.appContext);
        if (answer == YES)
            EXPECT_EQ(gSent, (std::vector<Sent>{{FTWIN_ANNOT_DELETE_CONFIRMED, 0, "", 0}}));
        else
            EXPECT_TRUE(gSent.empty());
    }
}

// A question still on the screen when its window goes (the deletion question here) goes with it, so
// that no later answer reaches the deleted window.
TEST(FtwinTest, PendingQuestionGoesWithTheWindow) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    auto* w = new BookWindow(pg, FTWIN_FULL);
    w->win->confirmAnnotDeletion("book", "note", "Tide");
    ASSERT_NE(w->win->question, nullptr);
    Widget shell = w->win->question->shell;
    DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(w->win->question->box); });
    EXPECT_EQ(XtNameToWidget(pg.shell, "dialog"), shell);
    delete w;
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(XtNameToWidget(pg.shell, "dialog"), nullptr);
}

// The print dialog reports the print style sheet current at OK and the option toggle; the export dialog
// the format chosen in its combo; both end with the dismissal.
TEST(FtwinTest, PrintAndExportChoices) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    BookWindow w(pg, FTWIN_FULL);
    Ftwin* f = w.win;
    _Ilist* sheets = Names({"paper.v", "draft.v"});
    f->setDialogList(sheets);
    ILISTdestroy(sheets);
    f->showPrintDialog(0);
    f->printCombo->setOption(1);
    f->optionToggle->setState(1);
    gSent.clear();
    XtCallCallbacks(f->okButton->widget, XmNactivateCallback, nullptr);
    EXPECT_EQ(gSent, (std::vector<Sent>{{3, 0, "draft.v -", 1}, {5, 0, "", 0}}));
    EXPECT_FALSE(Viewable(f->printDialog->widget));

    f->showPrintDialog(1);
    Widget combo = XtNameToWidget(f->printDialog->widget, "*export_combo");
    ASSERT_TRUE(combo);
    Widget pulldown = nullptr;
    XtVaGetValues(combo, XmNsubMenuId, &pulldown, NULL);
    WidgetList items = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pulldown, XmNchildren, &items, XmNnumChildren, &count, NULL);
    ASSERT_EQ(count, 4u);  // the four formats of the catalogue text
    XtCallCallbacks(items[2], XmNactivateCallback, nullptr);
    EXPECT_EQ(f->exportFormat, FTWIN_EXPORT_CONTENT);
    gSent.clear();
    XtCallCallbacks(f->okButton->widget, XmNactivateCallback, nullptr);
    EXPECT_EQ(gSent, (std::vector<Sent>{{4, 21, "-", 0}, {5, 0, "", 0}}));
}

// Two full windows with the lookup panel, each mapped or never mapped, deleted in either order: each takes
// only its own widgets (button bar, lookup panel, bottom form) with it, and the other stays whole and
// usable.
TEST(FtwinTest, TwoWindowsDeletedInEitherOrder) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    const long flags = FTWIN_FULL | FTWIN_WITH_LOOKUP;
    std::string defs = std::string(TEST_SOURCE_DIR) + "/fixtures/lwin/functions.def";
    struct { bool mapFirst, mapSecond, firstGoesFirst; } cases[] = {
        {false, true, true},  {false, true, false}, {true, false, true},  {true, false, false},
        {true, true, true},   {true, true, false},  {false, false, true}, {false, false, false}};
    for (const char* hide : {"FALSE", "TRUE"}) {
        pg.setResource("hideSearchPanel", hide);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "hide " << hide << " map " << c.mapFirst << c.mapSecond
                                            << " first goes first " << c.firstGoesFirst);
            Ftwin* wins[2];
            bool mapped[2] = {c.mapFirst, c.mapSecond};
            for (int i = 0; i < 2; i++) {
                wins[i] = new Ftwin(&pg, nullptr, (char*)"ftwin", (char*)"Book", Owner, flags);
                ASSERT_EQ(wins[i]->init(flags, (char*)defs.c_str(), nullptr, nullptr), 1);
                ASSERT_NE(wins[i]->buttonbar, nullptr);
            }
            for (int i = 0; i < 2; i++) {
                if (!mapped[i]) continue;
                wins[i]->WinBase::map();
                DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(wins[i]->shellWidget); });
            }
            Drain(pg.display, pg.appContext);
            int gone = c.firstGoesFirst ? 0 : 1, kept = 1 - gone;
            wins[gone]->unmap();  // as an owner hides a window before it goes
            delete wins[gone];
            Drain(pg.display, pg.appContext);
            // The window left keeps its panel and answers its commands.
            Ftwin* left = wins[kept];
            ASSERT_NE(left->buttonbar, nullptr);
            EXPECT_NE(left->buttonbar->widget, nullptr);
            EXPECT_NE(left->lookup, nullptr);
            left->performMenuAction(std::string(hide) == "TRUE" ? "show-lookup" : "hide-lookup");
            EXPECT_EQ(left->lookupVisible, std::string(hide) == "TRUE" ? 1 : 0);
            if (!mapped[kept]) {
                left->WinBase::map();
                DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(left->shellWidget); });
            }
            delete left;
            Drain(pg.display, pg.appContext);
        }
    }
}
