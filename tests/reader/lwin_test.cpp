// The lookup panel on a private X server: queries composed from typed fields and reported to the owner,
// the query list's single-entry rule, items loaded back into their function, the clipboard property and
// saved lists, all through the panel's owner callback and its setters.
#include "../gui/support/guitest.h"

#include <Xm/List.h>
#include <Xm/Xm.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "gui/gui.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/win.h"
#include "reader/lwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/lwin/";

struct Message {
    int kind;
    std::string text;
    long number;
};
std::vector<Message> gMessages;
char gAnswer = 1;

char Owner(Lwin*, LwinMessage message, void* first, void*) {
    Message m{(int)message, "", 0};
    if (message == LWIN_FUNCTION)
        m.number = (long)(intptr_t)first;
    else
        m.text = first ? (const char*)first : "";
    gMessages.push_back(m);
    return message == LWIN_QUERY ? gAnswer : 0;
}

struct Panel {
    WinBase win;
    Lwin* lwin;
    _Ilist* names;
    ~Panel() { ILISTdestroy(names); }
    Panel(Pg& pg, const std::string& defs, const std::string& dir)
        : win(&pg, "lwintest", nullptr, "Lookup test", WIN_TOPLEVEL, nullptr) {
        win.setHints(400, 200, -1, -1, -1, -1);
        names = ILISTnew(0, 1, nullptr, nullptr);
        lwin = new Lwin(&pg, &win, names, (char*)"lwin", Owner, (char*)defs.c_str(), (char*)dir.c_str(),
                        (char*)(dir + "/pub").c_str());
        lwin->map();
        win.map();
        DispatchUntil(pg.display, pg.appContext, [&] { return XtWindow(lwin->form->field(0)->field) != 0; });
        Drain(pg.display, pg.appContext);
    }
};

void TypeInto(Pg& pg, Widget field, const std::string& text) {
    Display* d = pg.display;
    int x, y;
    Middle(field, &x, &y);
    Click(d, x, y);
    Drain(d, pg.appContext);
    for (char c : text) {
        KeyCode code = XKeysymToKeycode(d, (KeySym)(unsigned char)c);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
    }
    KeyCode ret = XKeysymToKeycode(d, XK_Return);
    XTestFakeKeyEvent(d, ret, True, 0);
    XTestFakeKeyEvent(d, ret, False, 0);
    XFlush(d);
}

}  // namespace

TEST(LwinTest, TypedQueryRunsOnceInTheListAndItemsLoadTheirFunction) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("typed");
    Panel p(pg, kFixtures + "functions.def", dir);
    Lwin* l = p.lwin;
    ASSERT_EQ(l->form->numFields(), 1);
    EXPECT_STREQ(l->form->getCurrentFunction(), "query");

    TypeInto(pg, l->form->field(0)->field, "cat");
    DispatchUntil(pg.display, pg.appContext, [&] { return gMessages.size() == 1; });
    EXPECT_EQ(gMessages[0].kind, LWIN_QUERY);
    EXPECT_EQ(gMessages[0].text, "cat");
    EXPECT_EQ(l->listItems(), (std::vector<std::string>{"query(cat)"}));

    // Switching to a three-field function and then a two-field one keeps the first two texts.
    l->addListItem("Author(Ada,Lovelace,1843)");
    l->addListItem("query(cat)");  // the same text twice: one item, moved to the end
    EXPECT_EQ(l->listItems(), (std::vector<std::string>{"Author(Ada,Lovelace,1843)", "query(cat)"}));
    gMessages.clear();
    l->forceStandardQuery(nullptr);  // an empty standard query runs nothing
    EXPECT_TRUE(gMessages.size() == 1 && gMessages[0].kind == LWIN_FUNCTION);
    gMessages.clear();
    l->initiateQuery(l);  // loads and runs the last item
    ASSERT_EQ(gMessages.size(), 2u);
    EXPECT_EQ(gMessages[0].number, 0);
    EXPECT_EQ(gMessages[1].text, "cat");

    l->form->setFunction("Author");
    l->form->setFields(std::vector<std::string>{"Ada", "Lovelace", "1843"});
    l->form->setFunction("Both");
    ASSERT_EQ(l->form->numFields(), 2);
    EXPECT_EQ(l->form->fieldTexts(), (std::vector<std::string>{"Ada", "Lovelace"}));
    gMessages.clear();
    EXPECT_EQ(l->form->forceQuery(), 1);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].text, "Ada and Lovelace");
    EXPECT_EQ(l->listItems().back(), "Both(Ada,Lovelace)");

    // A refused query is not recorded; a standard query runs as given, commas and all.
    gAnswer = 0;
    gMessages.clear();
    l->forceStandardQuery("dog,bone");
    gAnswer = 1;
    ASSERT_EQ(gMessages.size(), 2u);
    EXPECT_EQ(gMessages[1].text, "dog,bone");
    EXPECT_EQ(l->listItems().size(), 3u);
    EXPECT_EQ(l->form->getFunctionIndex("Empty"), 4);

    // Fields holding commas, or left empty, come back as they were typed when their item runs again.
    const struct {
        const char* function;
        std::vector<std::string> fields;
        const char* query;
    } typed[] = {
        {"query", {"verily, verily"}, "verily, verily"},
        {"Both", {"a, b", "c, d"}, "a, b and c, d"},
        {"Both", {"", "e"}, " and e"},
    };
    for (const auto& t : typed) {
        l->form->setFunction(t.function);
        l->form->setFields(t.fields);
        gMessages.clear();
        ASSERT_EQ(l->form->forceQuery(), 1);
        ASSERT_EQ(gMessages.size(), 1u);
        EXPECT_EQ(gMessages[0].text, t.query);
        l->form->setFunction("Author");
        l->form->clearFields();
        XmListSelectPos(l->list->list, 0, True);  // the item just recorded, selected: loads it
        EXPECT_STREQ(l->form->getCurrentFunction(), t.function);
        EXPECT_EQ(l->form->fieldTexts(), t.fields) << l->listItems().back();
        gMessages.clear();
        EXPECT_EQ(l->performMenuAction("search"), 0);
        ASSERT_EQ(gMessages.size(), 1u);
        EXPECT_EQ(gMessages[0].text, t.query) << l->listItems().back();
    }
}

TEST(LwinTest, ClipboardPropertyRoundTripsExactly) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("clip");
    Panel a(pg, kFixtures + "functions.def", dir);
    Panel b(pg, kFixtures + "functions.def", dir);
    std::string item = "Author(\"Ada\" \\x,Love\xe9lace,1843)";
    a.lwin->addListItem("query(first)");
    a.lwin->addListItem(item.c_str());

    // Paste with no property changes nothing.
    a.lwin->_clear();
    a.lwin->addListItem(item.c_str());
    EXPECT_EQ(b.lwin->performMenuAction("paste"), 0);
    EXPECT_TRUE(b.lwin->listItems().empty());

    a.lwin->list->selectItem(1);
    EXPECT_EQ(a.lwin->performMenuAction("copy"), 0);
    XSync(pg.display, False);
    std::string shown = RunCommand("DISPLAY=" + gServer->display() + " xprop -root XOL_LOOKUP_BUFFER");
    EXPECT_NE(shown.find("Author("), std::string::npos) << shown;
    char* data = nullptr;
    int length = 0;
    ASSERT_TRUE(pg.getProperty("XOL_LOOKUP_BUFFER", &data, &length));
    EXPECT_EQ(std::string(data, (size_t)length), item);  // no terminating zero
    XFree(data);

    b.lwin->addListItem("query(x)");
    b.lwin->list->selectItem(1);
    EXPECT_EQ(b.lwin->performMenuAction("paste"), 0);
    EXPECT_EQ(b.lwin->listItems(), (std::vector<std::string>{item, "query(x)"}));
    // Cut takes the item away and leaves it on the clipboard.
    b.lwin->list->selectItem(2);
    b.lwin->performMenuAction("cut");
    EXPECT_EQ(b.lwin->listItems(), (std::vector<std::string>{item}));
    b.lwin->list->unselectAll();
    b.lwin->performMenuAction("paste");
    EXPECT_EQ(b.lwin->listItems(), (std::vector<std::string>{item, "query(x)"}));
}

TEST(LwinTest, ListsSavedAndOpenedWhole) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("saved");
    Panel p(pg, kFixtures + "functions.def", dir);
    Lwin* l = p.lwin;
    std::string longItem = "query(" + std::string(600, 'w') + ")";
    WriteFile(dir + "/words/mine", "Title(fish)\n" + longItem + "\nAuthor(A,B,C)\n");
    l->runFileOperation(1, "mine");
    EXPECT_EQ(l->listItems(), (std::vector<std::string>{"Title(fish)", longItem, "Author(A,B,C)"}));
    l->addListItem("Title(fish)");
    l->save();  // the file opened last, at once
    EXPECT_EQ(ReadFile(dir + "/words/mine"), longItem + "\nAuthor(A,B,C)\nTitle(fish)\n");
    l->newList();
    EXPECT_TRUE(l->listItems().empty());
    l->runFileOperation(3, "mine");
    EXPECT_EQ(ReadFile(dir + "/words/mine"), "");
    EXPECT_STREQ(l->fileName, "mine");
    // A name too long to keep is refused whole: nothing is written under a cut name.
    l->addListItem("query(kept)");
    l->runFileOperation(2, std::string(300, 'n').c_str());
    EXPECT_STREQ(l->fileName, "mine");
    EXPECT_EQ(RunCommand("ls " + dir + "/words | wc -l"), "0\n");
    // A list saved before commas in items were written with care: its standard query runs whole.
    WriteFile(dir + "/words/old", "query(harbour, lighthouse)\nBoth(a,b,c)\n");
    l->runFileOperation(1, "old");
    const char* expected[] = {"harbour, lighthouse", "a and b,c"};
    for (int i = 0; i < 2; i++) {
        // A query that runs goes to the end of the list: the item is found by its text.
        const char* item = i ? "Both(a,b,c)" : "query(harbour, lighthouse)";
        XmListSelectPos(l->list->list, l->list->getMatchPosition(item), True);
        EXPECT_STREQ(l->form->getCurrentFunction(), i ? "Both" : "query");
        gMessages.clear();
        EXPECT_EQ(l->performMenuAction("search"), 0);
        ASSERT_EQ(gMessages.size(), 1u);
        EXPECT_EQ(gMessages[0].text, expected[i]);
    }
}

TEST(LwinTest, ItemsNamingNoFunctionAreRefusedAndNamesListed) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("bad");
    Panel p(pg, kFixtures + "functions.def", dir);
    Lwin* l = p.lwin;
    // The owner's list of names: the standard function first, then the file's, each with its name as data.
    ASSERT_EQ(p.names->count, 5);
    EXPECT_STREQ(ILISTinqNameN(p.names, 1), "query");
    EXPECT_STREQ(ILISTinqNameN(p.names, 3), "Author");
    EXPECT_EQ(ILISTinqDataN(p.names, 3), (void*)ILISTinqNameN(p.names, 3));

    l->addListItem("no parenthesis");
    l->addListItem("Nobody(x)");
    l->addListItem("Title(eel)");
    l->showQueryList();
    Widget list = l->list->list;
    DispatchUntil(pg.display, pg.appContext, [&] { return XtWindow(list) != 0; });
    Drain(pg.display, pg.appContext);
    auto clickItem = [&](int position) {
        Position x = 0, y = 0;
        Dimension w = 0, h = 0;
        ASSERT_TRUE(XmListPosToBounds(list, position, &x, &y, &w, &h));
        Position rx = 0, ry = 0;
        XtTranslateCoords(list, (Position)(x + w / 2), (Position)(y + h / 2), &rx, &ry);
        Click(pg.display, rx, ry);
        Drain(pg.display, pg.appContext);
    };
    gMessages.clear();
    clickItem(3);
    DispatchUntil(pg.display, pg.appContext, [&] { return !gMessages.empty(); });
    EXPECT_EQ(gMessages[0].kind, LWIN_FUNCTION);
    EXPECT_EQ(gMessages[0].number, 1);
    EXPECT_EQ(l->form->fieldTexts(), (std::vector<std::string>{"eel"}));
    // An item without "(" names no function: an error box, no message, the form as it was.
    gMessages.clear();
    usleep(700 * 1000);  // past the double-click time, so this is a selection, not the default action
    clickItem(1);
    EXPECT_TRUE(gMessages.empty());
    EXPECT_STREQ(l->form->getCurrentFunction(), "Title");
    EXPECT_EQ(l->form->fieldTexts(), (std::vector<std::string>{"eel"}));

    // A property that exists but is empty pastes nothing.
    pg.clearProperty("XOL_LOOKUP_BUFFER");
    pg.appendProperty("XOL_LOOKUP_BUFFER", "", 0);
    l->performMenuAction("paste");
    EXPECT_EQ(l->listItems().size(), 3u);
}
