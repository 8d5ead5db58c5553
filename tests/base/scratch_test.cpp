// Scratch folders of the test programs (tests/common): a test that passes leaves none behind, a test that
// fails keeps its own, and those made by a suite's set-up go only when the whole run passed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "common/testfiles.h"

namespace {

const char kChildVariable[] = "TAVORIN_SCRATCH_CHILD";

// The cases of the child run. They exist only in a process started with kChildVariable set, so the
// ordinary run of this program neither lists nor runs them.
class ScratchChild : public testing::Test {
  public:
    static void SetUpTestSuite() { MakeScratchDir("suite"); }
};

class Passes : public ScratchChild {
    void TestBody() override {
        std::string dir = MakeScratchDir("passed");
        // A folder the owner can neither read nor enter, inside a read-only one, and a link out of the
        // scratch folder, which is removed without being followed.
        WriteFile(dir + "/locked/closed/file", "x");
        chmod((dir + "/locked/closed").c_str(), 0);
        chmod((dir + "/locked").c_str(), 0500);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(symlink((std::string(cwd) + "/outside").c_str(), (dir + "/link").c_str()), 0);
    }
};

class Skipped : public ScratchChild {
    void TestBody() override {
        MakeScratchDir("skipped");
        GTEST_SKIP() << "a skipped test has not failed";
    }
};

class Fails : public ScratchChild {
    void TestBody() override {
        MakeScratchDir("failed");
        ADD_FAILURE() << "this case fails on purpose";
    }
};

// Says where it runs: its working folder, HOME, and whether the own-folders variable reached it.
class Where : public ScratchChild {
    void TestBody() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        MakeScratchDir("inside");
        const char* home = getenv("HOME");
        const char* own = getenv("TAVORIN_TEST_OWN_FOLDERS");
        printf("cwd=%s\nhome=%s\nown=%s\n", cwd, home ? home : "", own ? own : "");
    }
};

const bool kChildCases = [] {
    if (!getenv(kChildVariable)) return false;
    testing::RegisterTest("ScratchChild", "Passes", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ScratchChild* { return new Passes; });
    testing::RegisterTest("ScratchChild", "Skipped", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ScratchChild* { return new Skipped; });
    testing::RegisterTest("ScratchChild", "Fails", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ScratchChild* { return new Fails; });
    testing::RegisterTest("ScratchChild", "Where", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ScratchChild* { return new Where; });
    return true;
}();

// The names in a folder, each without the ".<process>" that MakeScratchDir appends.
std::set<std::string> Left(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "out.txt") continue;
            size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot + 1 < name.size() &&
                name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
                name.erase(dot);
            names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// The child's output as shown in a failure message: ctest takes a test whose output holds GoogleTest's
// "skipped" marker for a skipped one, and the child run skips a case on purpose.
std::string Shown(std::string out) {
    for (size_t at = out.find("[  SKIPPED ]"); at != std::string::npos; at = out.find("[  SKIPPED ]", at))
        out.replace(at, 12, "[  skipped ]");
    return out;
}

TEST(ScratchDirs, PassingTestsLeaveNoneFailingOnesKeepTheirs) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    struct Run {
        const char* filter;
        int status;
        std::set<std::string> left;
        const char* environment;
    };
    const Run runs[] = {
        {"ScratchChild.Passes:ScratchChild.Skipped", 0, {"outside"}, "TAVORIN_KEEP_SCRATCH= "},
        {"ScratchChild.Fails", 1, {"outside", "failed", "suite"}, "TAVORIN_KEEP_SCRATCH= "},
        // The passing cases of a failing run still clean up after themselves.
        {"ScratchChild.*", 1, {"outside", "failed", "suite"}, "TAVORIN_KEEP_SCRATCH= "},
        // Asked to, a passing run keeps its folders for a look at them.
        {"ScratchChild.Passes", 0, {"outside", "passed", "suite"}, "TAVORIN_KEEP_SCRATCH=1 "},
    };
    int n = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.filter);
        std::string dir = MakeScratchDir("run" + std::to_string(++n));
        WriteFile(dir + "/outside/kept", "k");
        int status = -1;
        RunCommand(std::string("cd '") + dir + "' && " + run.environment + kChildVariable + "=1 '" + self + "' --gtest_filter='" +
                       run.filter + "' >out.txt 2>&1",
                   &status);
        std::string out = Shown(ReadFile(dir + "/out.txt"));
        EXPECT_EQ(status, run.status) << out;
        EXPECT_EQ(Left(dir), run.left) << out;
        EXPECT_EQ(ReadFile(dir + "/outside/kept"), "k");
        if (run.left.count("failed")) {
            EXPECT_NE(out.find("scratch folder kept: " + dir + "/failed."), std::string::npos) << out;
        }
    }
}

// CTest runs the test cases of a module at once, all started in one working folder with one HOME: each
// test program works in a folder of its own below it, case.<process>, with its home/ as HOME, so that no
// two cases share a file by its name. The folder goes as the scratch folders go, and programs the test
// starts keep it without making another.
TEST(ScratchDirs, EachTestProgramWorksInAFolderAndAHomeOfItsOwn) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // This program, as CTest started it, is not in the module's shared folders.
    EXPECT_NE(std::string(cwd), std::string(TEST_BINARY_DIR) + "/work");
    EXPECT_NE(std::string(getenv("HOME") ? getenv("HOME") : ""), std::string(TEST_BINARY_DIR) + "/home");
    EXPECT_EQ(getenv("TAVORIN_TEST_OWN_FOLDERS"), nullptr);

    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    for (const char* filter : {"ScratchChild.Where", "ScratchChild.Where:ScratchChild.Fails"}) {
        SCOPED_TRACE(filter);
        bool passes = std::string(filter) == "ScratchChild.Where";
        std::string dir = MakeScratchDir("own");
        int status = -1;
        RunCommand(std::string("cd '") + dir + "' && TAVORIN_KEEP_SCRATCH= TAVORIN_TEST_OWN_FOLDERS=1 " + kChildVariable +
                       "=1 '" + self + "' --gtest_filter='" + filter + "' >out.txt 2>&1",
                   &status);
        std::string out = Shown(ReadFile(dir + "/out.txt"));
        EXPECT_EQ(status, passes ? 0 : 1) << out;
        size_t at = out.find("cwd=" + dir + "/case.");
        ASSERT_NE(at, std::string::npos) << out;
        std::string where = out.substr(at + 4, out.find('\n', at) - at - 4);
        EXPECT_NE(out.find("\nhome=" + where + "/home\nown=\n"), std::string::npos) << out;
        if (passes) {
            EXPECT_EQ(Left(dir), std::set<std::string>{}) << out;
        } else {
            EXPECT_EQ(Left(dir), std::set<std::string>{"case"}) << out;
            EXPECT_EQ(Left(where), (std::set<std::string>{"failed", "suite"})) << out;
        }
    }
}

}  // namespace
