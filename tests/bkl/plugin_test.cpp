// Plug-ins: loading from a search path, the order of init and destroy calls, a shared object without the
// init entry point, a second initialisation, the name list and the destroy callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "base/os.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "plugin/plugin.h"

namespace {

// The record the test plug-ins are given: the toolkit's record first, then their logging function.
struct TestInfo {
    _BklPluginInfo base;
    void (*log)(void* data, const char* event, const char* name, intptr_t value);
    void* data;
    void* lastPlugin;
};

std::vector<std::string> gEvents;
intptr_t gDestroyValue = 0;

void Log(void* data, const char* event, const char* name, intptr_t value) {
    ((std::vector<std::string>*)data)->push_back(std::string(event) + " " + name);
    if (std::string(event) == "destroy") gDestroyValue = value;
}

TestInfo MakeInfo(_BklContext* c) {
    TestInfo info;
    info.base.context = c;
    info.log = Log;
    info.data = &gEvents;
    info.lastPlugin = nullptr;
    return info;
}

TEST(Plugins, LoadInitialiseAndDestroyInOrder) {
    gEvents.clear();
    _BklContext* c = NewContext("plugins");
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    TestInfo info = MakeInfo(c);
    ASSERT_EQ(BKLpluginInit(&info.base, "  alpha.so ;beta.so ; noinit.so;;", BKL_TEST_PLUGIN_DIR), 0);
    std::vector<std::string> want = {"init alpha", "init beta"};
    EXPECT_EQ(gEvents, want);
    // The shared object without the init entry point is named in error 2000; the others still load.
    ASSERT_TRUE(r.Has(2000));
    bool named = false;
    for (const Message& m : r.messages) named = named || (m.number == 2000 && m.text.find("noinit.so") != std::string::npos);
    EXPECT_TRUE(named);
    ASSERT_NE(c->plugins, nullptr);
    EXPECT_EQ(c->plugins->plugins()->count, 2);
    EXPECT_STREQ(ILISTinqNameF(c->plugins->plugins()), "beta.so");  // newest first
    EXPECT_EQ(std::string(((Plugin*)ILISTinqDataF(c->plugins->plugins()))->path()),
              std::string(BKL_TEST_PLUGIN_DIR) + "/beta.so");
    // Destroy entry points run newest first at context destruction, each with its init's value.
    BKLdestroyContext(c);
    want = {"init alpha", "init beta", "destroy beta", "destroy alpha"};
    EXPECT_EQ(gEvents, want);
    EXPECT_EQ(gDestroyValue, 4711);
}

TEST(Plugins, SecondInitialisationBareNamesAndDestroyCallback) {
    gEvents.clear();
    _BklContext* c = NewContext("plugins2");
    TestInfo info = MakeInfo(c);
    // With a search path that lacks the file, the bare name is given to the dynamic loader: a path works.
    std::string full = std::string(BKL_TEST_PLUGIN_DIR) + "/alpha.so";
    ASSERT_EQ(BKLpluginInit(&info.base, full.c_str(), "/nonexistent-dir"), 0);
    EXPECT_EQ(gEvents.size(), 1u);
    Plugin* plugin = (Plugin*)info.lastPlugin;
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(BKLpluginInqDestroyCallback(plugin), nullptr);
    static int replaced = 0;
    EXPECT_EQ(BKLpluginSetDestroyCallback(plugin, [](intptr_t) { replaced++; }), 0);
    EXPECT_EQ(BKLpluginSetDestroyCallback(nullptr, nullptr), -1);
    EXPECT_EQ(BKLpluginInqDestroyCallback(nullptr), nullptr);
    // A second initialisation unloads everything and fails.
    EXPECT_EQ(BKLpluginInit(&info.base, "beta.so", BKL_TEST_PLUGIN_DIR), -1);
    EXPECT_EQ(c->plugins, nullptr);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(gEvents.size(), 1u);  // the replaced destroy function ran instead of the plug-in's
    EXPECT_EQ(BKLpluginInit(&info.base, nullptr, BKL_TEST_PLUGIN_DIR), -1);
    EXPECT_EQ(BKLpluginInit(nullptr, "alpha.so", BKL_TEST_PLUGIN_DIR), -1);
    EXPECT_EQ(BKLpluginAdd(&info.base, "alpha.so", "BKL_PLUGINinit", nullptr), -1);  // no pool
    BKLdestroyContext(c);
}

TEST(Plugins, NameListsAndPoolStatus) {
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    EXPECT_EQ(PLUGINstringToIlist(list, " a ;\tb\n;; c\r\v\f;"), 0);
    char joined[64];
    EXPECT_STREQ(ILISTcollect(list, joined, sizeof joined, "|"), "a|b|c");
    EXPECT_EQ(PLUGINstringToIlist(nullptr, "a"), 150);
    EXPECT_EQ(PLUGINstringToIlist(list, nullptr), 150);
    ILISTdestroy(list);

    int status = -1;
    PluginPool pool(&status, BKL_TEST_PLUGIN_DIR);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pool.addPlugin("missing.so", nullptr, "BKL_PLUGINinit", nullptr), 150);
    EXPECT_EQ(pool.addPlugin("noinit.so", nullptr, "BKL_PLUGINinit", nullptr), 150);
    Plugin bare(&status, (std::string(BKL_TEST_PLUGIN_DIR) + "/noinit.so").c_str(), nullptr, "BKL_PLUGINinit", nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(bare.callInit(), 150);
    EXPECT_EQ(bare.callDestroy(), 1);
}

}  // namespace
