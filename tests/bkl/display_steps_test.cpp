// The display-bound steps of a context, through a recording stand-in for the GUI half: their order, the
// wait dialog's messages around opening and releasing a book, and a dialog that cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bkltest.h"
#include "bkl/bkl.h"

namespace {

std::vector<std::string> gCalls;
int gApp;
int gDialogs[BKL_DIALOG_COUNT];
int gFailingDialog = -1;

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
        return kind == gFailingDialog ? nullptr : &gDialogs[kind];
    };
    h.destroyDialog = [](void* d) { gCalls.push_back("destroyDialog " + std::to_string((int*)d - gDialogs)); };
    h.waitMessage = [](void*, void* d, int number) -> int {
        gCalls.push_back("wait " + std::to_string((int*)d - gDialogs) + " " + std::to_string(number));
        return 0;
    };
    return h;
}

_BklContext* NewContext(long flags) {
    std::string dir = MakeScratchDir("steps");
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    return BKLnewContext(1, argv, DataDir().c_str(), nullptr, (dir + "/p").c_str(), (dir + "/q").c_str(), flags);
}

TEST(DisplaySteps, OrderAndWaitMessages) {
    static _BklGuiHooks hooks = MakeHooks();
    BKLsetGuiHooks(&hooks);
    _BklContext* c = NewContext(1);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> want = {"startContext", "splash",   "events",  "dialog 0",
                                     "dialog 1",     "dialog 2", "events",  "closeSplash"};
    EXPECT_EQ(gCalls, want);
    EXPECT_EQ(c->dialogs[BKL_DIALOG_WAIT], &gDialogs[0]);

    gCalls.clear();
    _BklBook* b = _BKLnewBook(c, SamplesDir().c_str(), "manual", "manual", 0, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_BKLdestroyBook(b, true), 0);
    // The open lets events through while the wait dialog is up; only the wait calls are checked here.
    std::vector<std::string> waits;
    for (const std::string& call : gCalls)
        if (call.rfind("wait ", 0) == 0) waits.push_back(call);
    want = {"wait 0 309", "wait 0 0", "wait 0 310", "wait 0 0"};
    EXPECT_EQ(waits, want);
    EXPECT_EQ(gCalls[gCalls.size() - 3], "events");  // before and after the release
    EXPECT_EQ(gCalls[gCalls.size() - 2], "events");

    gCalls.clear();
    BKLdestroyContext(c);
    want = {"destroyDialog 0", "destroyDialog 1", "destroyDialog 2", "endContext", "destroyApp"};
    EXPECT_EQ(gCalls, want);
    BKLsetGuiHooks(nullptr);
}

TEST(DisplaySteps, ADialogThatCannotBeMadeFailsTheContext) {
    static _BklGuiHooks hooks = MakeHooks();
    BKLsetGuiHooks(&hooks);
    gFailingDialog = 1;
    EXPECT_EQ(NewContext(0), nullptr);
    EXPECT_EQ(BKLgetError(), 2);
    std::vector<std::string> want = {"startContext", "dialog 0", "dialog 1", "destroyDialog 0", "endContext",
                                     "destroyApp"};
    EXPECT_EQ(gCalls, want);
    BKLsetGuiHooks(nullptr);
}

}  // namespace
