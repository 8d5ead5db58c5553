// The display-bound steps of a context, through a recording stand-in for the GUI half: their order, the
// wait dialog's messages around opening and releasing a book, a dialog that cannot be made, the initial
// view of a book and what an annotation change asks of the views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bkltest.h"
#include "base/strpool.h"
#include "bkl/bkl.h"

namespace {

// Holds every hook call recorded, in order; gApp's address serves as the application handle.
std::vector<std::string> gCalls;
int gApp;
// Each dialog kind k gets the distinct address &gDialogs[k], so pointer subtraction gives the kind
// back in destroyDialog and wait lines.
int gDialogs[BKL_DIALOG_COUNT];
// Names the dialog kind whose creation returns null; -1 means none.
int gFailingDialog = -1;

// The hook table is zeroed first, so any hook not set here stays null; every hook except newApp
// appends a line to gCalls.
_BklGuiHooks MakeHooks() {
    _BklGuiHooks h;
    memset(&h, 0, sizeof h);
    h.newApp = [](int, int, char**, const char*, const char*, void*, void*, const char*) -> void* { return &gApp; };
    h.destroyApp = [](void*) { gCalls.push_back("destroyApp"); };
    h.nextEvents = [](void*) { gCalls.push_back("events"); };
    h.startContext = [](_BklContext*, const char*) -> int {
        gCalls.push_back("startContext");
        return 0;
    };
    h.endContext = [](_BklContext*) { gCalls.push_back("endContext"); };
    h.splash = [](void*, int show) { gCalls.push_back(show ? "splash" : "closeSplash"); };
    h.newDialog = [](void*, int kind) -> void* {
        gCalls.push_back("dialog " + std::to_string(kind));
        // Returns null for the failing kind, and otherwise that kind's slot in gDialogs.
        return kind == gFailingDialog ? nullptr : &gDialogs[kind];
    };
    h.destroyDialog = [](void* d) { gCalls.push_back("destroyDialog " + std::to_string((int*)d - gDialogs)); };
    h.waitMessage = [](void*, void* d, int number) -> int {
        gCalls.push_back("wait " + std::to_string((int*)d - gDialogs) + " " + std::to_string(number));
        return 0;
    };
    return h;
}

// Makes a display context with a one-argument argv, a null fourth argument and fresh private and
// public directories under a new scratch directory.
_BklContext* NewContext(long flags) {
    std::string dir = MakeScratchDir("steps");
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    return BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), flags);
}

TEST(DisplaySteps, OrderAndWaitMessages) {
    // The table is static so that the pointer handed to BKLsetGuiHooks stays valid while contexts
    // use it.
    static _BklGuiHooks hooks = MakeHooks();
    BKLsetGuiHooks(&hooks);
    // Flags 1 brings the splash and its closing into the sequence, whereas the flags-0 context in
    // the next test calls neither.
    _BklContext* c = NewContext(1);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> want = {"startContext", "splash",   "events",  "dialog 0",
                                     "dialog 1",     "dialog 2", "events",  "closeSplash"};
    EXPECT_EQ(gCalls, want);
    // Dialog 0 is the one the context keeps as its wait dialog.
    EXPECT_EQ(c->dialogs[BKL_DIALOG_WAIT], &gDialogs[0]);

    gCalls.clear();
    _BklBook* b = _BKLnewBook(c, SamplesDir().c_str(), "manual", "manual", 0, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_BKLdestroyBook(b, true), 0);
    // The open lets events through while the wait dialog is up; only the wait calls are checked here.
    std::vector<std::string> waits;
    for (const std::string& call : gCalls)
        if (call.rfind("wait ", 0) == 0) waits.push_back(call);
    // The wait dialog is given 309 on opening and 310 on release, each followed by 0; these are
    // the numbers the other test looks up as "Opening book..." and "Closing book...".
    want = {"wait 0 309", "wait 0 0", "wait 0 310", "wait 0 0"};
    EXPECT_EQ(waits, want);
    EXPECT_EQ(gCalls[gCalls.size() - 3], "events");  // before and after the release
    EXPECT_EQ(gCalls[gCalls.size() - 2], "events");

    gCalls.clear();
    BKLdestroyContext(c);
    // The dialogs are destroyed in the order they were created, and then the context and the
    // application are ended.
    want = {"destroyDialog 0", "destroyDialog 1", "destroyDialog 2", "endContext", "destroyApp"};
    EXPECT_EQ(gCalls, want);
    gFailingDialog = -1;
    BKLsetGuiHooks(nullptr);
}

TEST(DisplaySteps, ADialogThatCannotBeMadeFailsTheContext) {
    static _BklGuiHooks hooks = MakeHooks();
    BKLsetGuiHooks(&hooks);
    gCalls.clear();
    // When dialog 1 fails, dialog 0, already made, is destroyed before the context and the
    // application are ended; no splash appears because the flags are 0, and the last error is 2.
    gFailingDialog = 1;
    EXPECT_EQ(NewContext(0), nullptr);
    EXPECT_EQ(BKLgetError(), 2);
    std::vector<std::string> want = {"startContext", "dialog 0", "dialog 1", "destroyDialog 0", "endContext",
                                     "destroyApp"};
    EXPECT_EQ(gCalls, want);
    gFailingDialog = -1;
    BKLsetGuiHooks(nullptr);
}

// A stand-in for the GUI half's views: each view is registered in its book's pool as the GUI half does.
std::vector<_BklView*> gViews;
// When set, newView records its call and then returns null.
bool gViewsFail = false;

// The view hooks are added to the dialog hooks; newView registers each view in its book's views
// pool under name|index, where the index keeps keys distinct when one name is used twice, and in
// gViews so the test can delete the views later.
_BklGuiHooks MakeViewHooks() {
    _BklGuiHooks h = MakeHooks();
    h.newView = [](_BklBook* b, const char* name, const char* title, const char* doc, long root, void*, void*,
                   long flags) -> _BklView* {
        char line[160];
        snprintf(line, sizeof line, "newView %s %s %s %ld 0x%lx", name, title ? title : "-", doc, root, flags);
        gCalls.push_back(line);
        if (gViewsFail) return nullptr;
        _BklView* v = new _BklView();
        v->book = b;
        v->root = root;
        std::string key = std::string(name) + "|" + std::to_string(gViews.size());
        STRPOOLadd(b->views, key.c_str(), v);
        gViews.push_back(v);
        return v;
    };
    h.setActiveView = [](_BklBook* b, _BklView* v) -> int {
        // "active 1" and "map 1" mean the hook was called for the view made most recently.
        gCalls.push_back("active " + std::to_string(v == gViews.back()));
        b->activeView = v;
        return 0;
    };
    h.mapView = [](_BklView* v) -> int {
        gCalls.push_back("map " + std::to_string(v == gViews.back()));
        return 0;
    };
    h.raiseAllViews = [](_BklBook*) { gCalls.push_back("raiseAll"); };
    // closeExrefs and destroyView record whether the view still had a book at that moment.
    h.closeAllExrefs = [](_BklView* v) { gCalls.push_back("closeExrefs book=" + std::to_string(v->book != nullptr)); };
    h.destroyView = [](_BklView* v) { gCalls.push_back("destroyView book=" + std::to_string(v->book != nullptr)); };
    h.resetAllAwins = [](_BklBook*) { gCalls.push_back("resetAwins"); };
    h.redrawAllViewsEID = [](_BklBook*, eid e) { gCalls.push_back("redraw " + std::to_string((long)e)); };
    return h;
}

// Keeps only the view and annotation steps, dropping event and wait lines.
std::vector<std::string> ViewCalls() {
    std::vector<std::string> out;
    for (const std::string& call : gCalls)
        if (call != "events" && call.rfind("wait ", 0) != 0) out.push_back(call);
    return out;
}

TEST(DisplaySteps, ABookOpenedWithAViewMakesItActiveAndMapsIt) {
    static _BklGuiHooks hooks = MakeViewHooks();
    BKLsetGuiHooks(&hooks);
    _BklContext* c = NewContext(0);
    ASSERT_NE(c, nullptr);
    // The expected view name is read from string 27 rather than written into the test.
    const char* name = BKLlookupString(c, 27, 0);
    ASSERT_NE(name, nullptr);
    std::string n = name;

    struct Case {
        long flags;
        std::vector<std::string> want;
    } cases[] = {
        {BKL_OPEN_VIEW | BKL_OPEN_CONTENTS, {"newView " + n + " - " + n + " 1 0x69", "active 1", "map 1"}},
        {BKL_OPEN_VIEW, {"newView " + n + " - " + n + " 1 0x49", "active 1", "map 1"}},
        {BKL_OPEN_CONTENTS, {}},
    };
    // With BKL_OPEN_VIEW, one view is made, made active and mapped; with BKL_OPEN_CONTENTS alone,
    // no view hook is called, and destroying the book then calls none either.
    for (const Case& k : cases) {
        gCalls.clear();
        _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, k.flags);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(ViewCalls(), k.want) << k.flags;
        if (!k.want.empty()) {
            EXPECT_EQ(b->activeView, gViews.back());
        }
        gCalls.clear();
        EXPECT_EQ(BKLdestroyBook(b), 0);
        // Each view's special elements are closed while it still knows its book; it is destroyed without.
        std::vector<std::string> gone = ViewCalls();
        std::vector<std::string> wantGone;
        if (!k.want.empty()) wantGone = {"closeExrefs book=1", "destroyView book=0"};
        EXPECT_EQ(gone, wantGone);
    }

    // An already open book taken again with a view gets a second view; once it is shared, its views rise.
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(b, nullptr);
    gCalls.clear();
    // The first reopen with BKL_OPEN_REUSE returns the same book with a second view and a
    // reference count of 2; the next one only raises the views and leaves the count at 2.
    EXPECT_EQ(BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_REUSE), b);
    EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"newView " + n + " - " + n + " 1 0x49", "active 1", "map 1"}));
    EXPECT_EQ(b->refCount, 2);
    gCalls.clear();
    EXPECT_EQ(BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_REUSE), b);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{"raiseAll"});
    EXPECT_EQ(b->refCount, 2);
    gCalls.clear();
    // A forced destroy ends both views, each closing its special elements while it still has its
    // book.
    EXPECT_EQ(_BKLhandleDestroyBook(b, BKL_DESTROY_FORCE), 0);
    EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"closeExrefs book=1", "destroyView book=0", "closeExrefs book=1",
                                                     "destroyView book=0"}));

    // A first view that cannot be made fails the open: last error 6, and the book is not left open.
    gViewsFail = true;
    // When the first view cannot be made, the open returns null, the last error is 6 and the book
    // is not registered.
    EXPECT_EQ(BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW), nullptr);
    EXPECT_EQ(BKLgetError(), 6);
    EXPECT_EQ(_BKLgetBook(c, SamplesDir().c_str(), "manual"), nullptr);
    gViewsFail = false;

    BKLdestroyContext(c);
    // The views made by newView are deleted by the test only after the context is gone.
    for (_BklView* v : gViews) delete v;
    gViews.clear();
    BKLsetGuiHooks(nullptr);
}

TEST(DisplaySteps, AnAnnotationChangeRefillsTheWindowsAndRebuildsItsViews) {
    static _BklGuiHooks hooks = MakeViewHooks();
    BKLsetGuiHooks(&hooks);
    _BklContext* c = NewContext(0);
    ASSERT_NE(c, nullptr);
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    gCalls.clear();
    // Adding an annotation spanning elements 11 to 14 resets the annotation windows and redraws
    // both ends; removing one at 11 redraws only 11, and clearing only resets.
    EXPECT_EQ(_BKLaddAnnotation(b, 11, 14, "a note", 0, "note", nullptr, nullptr), 0);
    EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"resetAwins", "redraw 11", "redraw 14"}));
    gCalls.clear();
    EXPECT_EQ(_BKLremoveAnnotation(b, 11, 1, 0), 0);
    EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"resetAwins", "redraw 11"}));
    gCalls.clear();
    EXPECT_EQ(BKLclearAnnotations(b), 0);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{"resetAwins"});
    // A refused annotation changes nothing and asks nothing of the windows.
    gCalls.clear();
    // An annotation that is refused returns -1 and calls no hook.
    EXPECT_EQ(_BKLaddAnnotation(b, 11, 0, "bad", 0, "link", "it's", nullptr), -1);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{});
    BKLdestroyBook(b);
    BKLdestroyContext(c);

    // A context without a display reaches none of it.
    gCalls.clear();
    std::string dir = MakeScratchDir("steps-server");
    _BklContext* server = BKLnewContextServer(DataDir().c_str(), (dir + "/p").c_str(), (dir + "/q").c_str(), 0);
    ASSERT_NE(server, nullptr);
    // In a context without a display, neither BKL_OPEN_VIEW nor adding an annotation calls any
    // view hook.
    b = BKLnewBook(server, SamplesDir().c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_BKLaddAnnotation(b, 11, 0, "a note", 0, "note", nullptr, nullptr), 0);
    BKLdestroyBook(b);
    BKLdestroyContext(server);
    EXPECT_EQ(ViewCalls(), std::vector<std::string>{});
    BKLsetGuiHooks(nullptr);
}

}  // namespace
