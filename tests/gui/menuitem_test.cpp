// Menu item lists without a display: a recording subclass stands in for the widgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/menuitem.h"

namespace {

// Test double whose hooks only append one line to calls and return 0, except that handleItemAdd
// returns 9 for failAddOf and initMenu returns initResult. handleItemAdd stores the item itself as
// its widget, so LookupsAndTheirCodes can pass b->widget back to getMenuItemFromInternalRep and
// expect b.
class RecordingList : public MenuItemList {
public:
    std::string failAddOf;      // handleItemAdd refuses the item of this name ("-" a separator)
    // Returned by initMenu; FailedAddLeavesTheListAsItWas sets 4 so that the first add fails with
    // that very code.
    int initResult = 0;
    // One entry per hook call, e.g. "add A" or "state toggle 3"; tests clear it after setup so
    // only the calls under test are compared.
    std::vector<std::string> calls;

    // A separator shows as "-" whatever name it was given, so a separator-type add of "sX" reads
    // "-"; a nameless item reads "?".
    static std::string label(MenuItem* item) {
        return (item->type & MENU_ITEM_SEPARATOR) ? "-" : (item->name ? item->name : "?");
    }
    int handleItemNameChange(MenuItem* item, const char* name) override {
        calls.push_back(std::string("name ") + name);
        return 0;
    }
    int handleItemStateChange(MenuItem* item, MenuItemState state) override {
        calls.push_back("state " + label(item) + " " + std::to_string(state));
        return 0;
    }
    int handleItemAdd(MenuItem* item) override {
        calls.push_back("add " + label(item));
        // The refusal comes after logging, so a refused add still appears in calls, and the item
        // keeps no widget.
        if (label(item) == failAddOf) return 9;
        item->widget = item;
        return 0;
    }
    int handleItemRemove(MenuItem* item) override {
        calls.push_back("remove " + label(item));
        return 0;
    }
    // Logged once before the first "add", as RemovalCallsTheSubclassForEveryWidgetItTakesAway
    // expects for five adds.
    int initMenu() override {
        calls.push_back("init");
        return initResult;
    }

    // The items in order, joined by ","; a trailing "+" marks a pending separator.
    std::string contents() {
        std::string s;
        MenuItem* item = nullptr;
        // Resets the cursor that find also uses, so each walk starts at the first item.
        startSeq();
        while (nextSeq(&item)) s += (s.empty() ? "" : ",") + label(item);
        // E.g. steps "A", "-" give "A+": the request has no item after it yet.
        if (inqPendingSeparator()) s += "+";
        return s;
    }
    MenuItem* find(const std::string& name) {
        MenuItem* item = nullptr;
        startSeq();
        while (nextSeq(&item))
            if (label(item) == name) return item;
        return nullptr;
    }
};

// Runs steps: "-" separator request, "r<name>" remove, "s<name>" separator-type add, else add an item.
// Every step's result code is collected.
std::string run(RecordingList& list, const std::vector<std::string>& steps) {
    // Collects codes with a trailing blank, e.g. "0 0 9 " for two successes and one refused add.
    std::string codes;
    for (const std::string& step : steps) {
        int rc;
        if (step == "-")
            rc = list.addSeparator();
        else if (step[0] == 'r')
            rc = list.removeMenuItem(list.find(step.substr(1)));
        else if (step[0] == 's')
            rc = list.addMenuItem(nullptr, step.c_str() + 1, MENU_ITEM_SEPARATOR, nullptr, nullptr);
        else
            rc = list.addMenuItem(nullptr, step.c_str(), 0, nullptr, nullptr);
        codes += std::to_string(rc) + " ";
    }
    return codes;
}

struct Sequence {
    std::vector<std::string> steps;
    std::string expected;
};

// Each row uses a fresh list. Removing the item after a separator takes the separator too but
// leaves it pending ("A","-","B","rB" gives "A+"); a later item brings it back ("A,-,C").
TEST(MenuItemList, AddAndRemoveSequences) {
    const Sequence table[] = {
        {{"-"}, ""},                                     // a separator on an empty list is dropped
        {{"-", "A"}, "A"},
        {{"sX", "A"}, "A"},                               // separator-type add behaves as addSeparator
        {{"A", "-", "B", "rB"}, "A+"},
        {{"A", "-", "B", "rB", "C"}, "A,-,C"},
        {{"A", "-", "B", "rA"}, "B"},
        {{"A", "-", "B", "-", "C", "rB"}, "A,-,C"},
        {{"A", "-", "-", "B"}, "A,-,B"},                 // repeated requests make one separator
        {{"A", "sX", "B", "rA", "rB"}, ""},              // an emptied list forgets its pending separator
        {{"A", "-", "B", "-"}, "A,-,B+"},                // a trailing request stays pending
        {{"A", "-"}, "A+"},
        {{"A", "-", "rA"}, ""},
        {{"A", "B", "-", "C", "rB"}, "A,-,C"},
    };
    for (const Sequence& s : table) {
        RecordingList list;
        run(list, s.steps);
        std::string joined;
        // Appears in the failure message only, so a failing row can be told apart.
        for (const std::string& step : s.steps) joined += step + " ";
        EXPECT_EQ(list.contents(), s.expected) << "steps: " << joined;
    }
}

TEST(MenuItemList, RemovalCallsTheSubclassForEveryWidgetItTakesAway) {
    RecordingList list;
    // The separator requests also answer 0, and each one becomes a real separator once the next
    // item comes.
    EXPECT_EQ(run(list, {"A", "-", "B", "-", "C"}), "0 0 0 0 0 ");
    EXPECT_EQ(list.calls, (std::vector<std::string>{"init", "add A", "add -", "add B", "add -", "add C"}));
    list.calls.clear();
    EXPECT_EQ(list.removeMenuItem(list.find("B")), MENU_OK);
    // The separator before B goes first, then B, leaving A,-,C: three items.
    EXPECT_EQ(list.calls, (std::vector<std::string>{"remove -", "remove B"}));
    EXPECT_EQ(list.inqNumItems(), 3);
}

TEST(MenuItemList, FailedAddLeavesTheListAsItWas) {
    {
        RecordingList list;
        list.failAddOf = "X";
        // The "-" request answers 0; the add of X fails with the subclass's 9.
        EXPECT_EQ(run(list, {"A", "-", "X"}), "0 0 9 ");
        EXPECT_EQ(list.contents(), "A+");   // the separator made for X went again and is pending once more
        list.failAddOf.clear();
        run(list, {"B"});
        EXPECT_EQ(list.contents(), "A,-,B");
    }
    {
        RecordingList list;
        list.failAddOf = "-";
        // The separator's own add fails, so B is not added either and its add reports the 9.
        EXPECT_EQ(run(list, {"A", "-", "B"}), "0 0 9 ");
        EXPECT_EQ(list.contents(), "A+");
        EXPECT_EQ(list.inqNumItems(), 1);
    }
    {
        RecordingList list;
        list.initResult = 4;
        // Preset to a non-null pointer so the check below proves a failed add writes nullptr.
        MenuItem* out = reinterpret_cast<MenuItem*>(&list);
        EXPECT_EQ(list.addMenuItem(&out, "A", 0, nullptr, nullptr), 4);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(list.inqNumItems(), 0);
    }
}

TEST(MenuItemList, LookupsAndTheirCodes) {
    RecordingList list;
    int position = -1;
    MenuItem* found = nullptr;
    // An empty list answers MENU_NO_LIST for lookups, not MENU_NOT_FOUND.
    EXPECT_EQ(list.inqPosition(&position, nullptr), MENU_NO_LIST);
    EXPECT_EQ(list.getMenuItemFromInternalRep(&found, nullptr), MENU_NO_LIST);
    EXPECT_EQ(list.removeMenuItem(nullptr), MENU_CANNOT_SERVE);
    EXPECT_EQ(list.inqNumItems(), 0);

    MenuItem* a = nullptr;
    MenuItem* b = nullptr;
    ASSERT_EQ(list.addMenuItem(&a, "A", 0, nullptr, nullptr), MENU_OK);
    list.addSeparator();
    ASSERT_EQ(list.addMenuItem(&b, "B", MENU_ITEM_TOGGLE, nullptr, nullptr), MENU_OK);
    EXPECT_EQ(list.inqPosition(&position, b), MENU_OK);
    // Positions count from 1 and include separators: A is 1, the separator 2, B 3.
    EXPECT_EQ(position, 3);
    EXPECT_EQ(list.getMenuItemFromInternalRep(&found, b->widget), MENU_OK);
    EXPECT_EQ(found, b);

    // Names the list as its owner but was never added, so it is not in the sequence.
    MenuItem stranger("S", 0, nullptr, nullptr, &list);
    EXPECT_EQ(list.inqPosition(&position, &stranger), MENU_NOT_FOUND);
    // A failed position lookup still writes 0 into the output.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(list.getMenuItemFromInternalRep(&found, &stranger), MENU_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(list.removeMenuItem(&stranger), MENU_NOT_IN_LIST);
    EXPECT_EQ(list.inqNumItems(), 3);
}

// Callback given to addMenuItem; counts calls through data and checks that the client passed is
// the owning list's client.
void countCall(void* client, MenuItem* item, void* data) {
    ++*static_cast<int*>(data);
    EXPECT_EQ(client, item->owner->client);
}

TEST(MenuItem, StateNameAndCallback) {
    RecordingList list;
    int client = 0, calls = 0;
    list.client = &client;
    MenuItem* plain = nullptr;
    MenuItem* toggle = nullptr;
    list.addMenuItem(&plain, "plain", 0, countCall, &calls);
    list.addMenuItem(&toggle, "toggle", MENU_ITEM_TOGGLE, nullptr, nullptr);
    list.calls.clear();

    // A plain item refuses CHECKED with MENU_NOT_TOGGLE, and its state stays SENSITIVE, the
    // initial state.
    EXPECT_EQ(plain->setState(MENU_ITEM_CHECKED, 1), MENU_NOT_TOGGLE);
    EXPECT_EQ(plain->state, MENU_ITEM_SENSITIVE);
    EXPECT_EQ(plain->setState(MENU_ITEM_SENSITIVE, 0), MENU_OK);
    EXPECT_EQ(plain->state, 0);
    EXPECT_EQ(toggle->setState(MENU_ITEM_CHECKED, 1), MENU_OK);
    EXPECT_EQ(toggle->state, MENU_ITEM_SENSITIVE | MENU_ITEM_CHECKED);
    // One state hook per accepted change, carrying the whole new state; the refused change logged
    // nothing.
    EXPECT_EQ(list.calls, (std::vector<std::string>{"state plain 0", "state toggle 3"}));

    char name[] = "renamed";
    EXPECT_EQ(plain->setName(name), MENU_OK);
    // Changing the caller's buffer afterwards leaves the item's name untouched, as the next check
    // shows.
    name[0] = 'X';
    EXPECT_STREQ(plain->name, "renamed");

    EXPECT_EQ(plain->callCallback(), MENU_OK);
    // Answers MENU_OK even though no callback was given.
    EXPECT_EQ(toggle->callCallback(), MENU_OK);   // no callback: nothing happens
    EXPECT_EQ(calls, 1);
}

}  // namespace
