// A context with a display, through a stand-in for the GUI half's hook table: the display-bound steps reach
// the hooks, and a query is cancelled from the events let through while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "bkltest.h"
#include "bkl/bkl.h"

namespace {

// Records each hook call as a string in call order; cancelBook makes the nextEvents hook cancel
// that book's query, events counts nextEvents calls, and accent holds the "opt_accent" resource.
struct FakeGui {
    std::vector<std::string> calls;
    _BklBook* cancelBook = nullptr;
    int events = 0;
    intptr_t accent = 0;
};
// The hooks are captureless lambdas stored as function pointers, so everything they touch must be
// global.
FakeGui gGui;
// newApp returns the address of gApp as the application handle, which the test later compares with
// the context's app.
int gApp;

_BklGuiHooks MakeHooks() {
    _BklGuiHooks h;
    // Zeroing leaves every hook not set below null.
    memset(&h, 0, sizeof h);
    h.newApp = [](int kind, int, char**, const char*, const char*, void*, void*, const char*) -> void* {
        gGui.calls.push_back("newApp " + std::to_string(kind));
        return &gApp;
    };
    h.destroyApp = [](void*) { gGui.calls.push_back("destroyApp"); };
    // Only string number 309 is answered; every other number yields an empty string.
    h.lookupString = [](void*, int number, int) -> const char* { return number == 309 ? "hooked" : ""; };
    h.nextEvents = [](void*) {
        gGui.events++;
        // Cancelling here happens in the middle of the query's evaluation, each time it lets
        // events through.
        if (gGui.cancelBook) BKLcancelQuery(gGui.cancelBook);
    };
    h.startWait = [](void*) { gGui.calls.push_back("startWait"); };
    h.endWait = [](void*) { gGui.calls.push_back("endWait"); };
    h.beep = [](void*, int, int) { gGui.calls.push_back("beep"); };
    h.showError = [](_BklContext*, const char* text) { gGui.calls.push_back(std::string("error ") + text); };
    h.setResource = [](void*, const char* name, intptr_t value) {
        if (!strcmp(name, "opt_accent")) gGui.accent = value;
    };
    h.getResource = [](void*, const char* name, intptr_t current) -> intptr_t {
        return !strcmp(name, "opt_accent") ? gGui.accent : current;
    };
    // A factor of 1.5 turns 10 points into 15 pixels, as checked in the test.
    h.pixelsPerPoint = [](void*) { return 1.5; };
    h.addHistoryWindowItem = [](void* window, const char* title, int genre, const char*, const char* book, int,
                                const char*, long, long element, long, const char*) -> int {
        gGui.calls.push_back("window " + std::to_string((intptr_t)window) + " " + std::to_string(genre) + " " + book +
                             " " + std::to_string(element) + " " + title);
        return 0;
    };
    h.deleteWindow = [](void* window) { gGui.calls.push_back("delete " + std::to_string((intptr_t)window)); };
    h.inqDisplay = [](void*, void** display, void** appContext) {
        *display = (void*)0xd1;
        *appContext = (void*)0xac;
    };
    return h;
}

TEST(Display, HooksOfAContextWithADisplay) {
    // Static keeps the table alive at one address until the hooks are unset at the end.
    static _BklGuiHooks hooks = MakeHooks();
    BKLsetGuiHooks(&hooks);
    std::string dir = MakeScratchDir("withdisplay");
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    // The flags are passed through unchanged and checked on the context.
    _BklContext* c = BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), 0x202);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, 0x202);
    EXPECT_EQ(c->app, &gApp);
    EXPECT_STREQ(BKLlookupString(c, 309, 1), "hooked");
    BKLbeep(c, 1, 1);
    // Reaches the showError hook, which records "error Cannot open the book manual.".
    BKLerrorBox(c, 2251, "manual");
    EXPECT_EQ(_BKLpointsToPixels(c, 10.0), 15);
    _BklGui* gui = _BKLbuildGUI(c, (void*)7);
    EXPECT_EQ(gui->display, (void*)0xd1);
    EXPECT_EQ(gui->appContext, (void*)0xac);
    EXPECT_EQ(gui->widget, (void*)7);
    ASSERT_NE(BKLinqGUI(c), nullptr);
    EXPECT_EQ(BKLinqGUI(c)->widget, nullptr);  // no window yet
    // The accent options go through the application's resources.
    BKLsetOption(c, 2, 1);
    EXPECT_EQ(gGui.accent, 1);
    gGui.accent = 3;
    EXPECT_EQ(BKLgetOption(c, 2), 3);
    // Lookups, pixel scaling and display queries are not recorded, so these are the only calls so
    // far.
    std::vector<std::string> want = {"newApp 0", "beep", "error Cannot open the book manual."};
    EXPECT_EQ(gGui.calls, want);

    // A query cancelled from the events it lets through.
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    gGui.cancelBook = b;
    gGui.events = 0;
    // A stale error of 99 is planted, so a later error of 0 shows that the cancelled query cleared
    // it.
    _BKLsetError(99);
    _BklQuery* q = BKLnewQuery(b, "book or index or style");
    EXPECT_GT(gGui.events, 0);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(BKLgetError(), 0);  // an aborted evaluation is no failure of the query
    EXPECT_NE(b->flags & BKL_OPEN_QUERY_CANCELLED, 0);
    EXPECT_EQ(b->flags & BKL_OPEN_QUERY_RUNNING, 0);
    gGui.cancelBook = nullptr;
    // With no book to cancel, the query completes and the cancelled flag is cleared.
    q = BKLnewQuery(b, "book");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(b->flags & BKL_OPEN_QUERY_CANCELLED, 0);
    BKLdestroyQuery(q);

    // A recording history window receives the view's events; the context deletes it at the end.
    gGui.calls.clear();
    // Registers window 42 as a recording history window; the snapshot below goes to window 43.
    HASHadd(c->histories, 42, (void*)2);
    _BklView view;
    memset(&view, 0, sizeof view);
    view.book = b;
    view.name = (char*)"main";
    view.root = 1;
    view.top = 9;
    BKLsetBookAlias(b, "Manual");
    _BKLrecordLocationEvent(&view, 9);
    EXPECT_EQ(_BKLsnapshotItem(&view, (void*)43), 0);
    ASSERT_EQ(gGui.calls.size(), 2u);
    // rfind at position 0 checks a prefix: window, genre 6, book, element 9, then the alias before
    // the element text.
    EXPECT_EQ(gGui.calls[0].rfind("window 42 6 manual 9 Manual: ", 0), 0u) << gGui.calls[0];
    EXPECT_EQ(gGui.calls[1].rfind("window 43 6 manual 9 Manual: ", 0), 0u) << gGui.calls[1];

    gGui.calls.clear();
    // Destroying the context deletes window 42 before destroying the application.
    BKLdestroyContext(c);
    want = {"delete 42", "destroyApp"};
    EXPECT_EQ(gGui.calls, want);
    // Unsetting the hooks lets later tests run without a display.
    BKLsetGuiHooks(nullptr);
}

}  // namespace
