// rc-file reader: the search order, sections, included files, aliases and lists.
#include "base/rc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"

namespace {

std::vector<std::string> g_reports;
// Error callback: stores each report as its number, a space and its text, so checks can match
// either part.
void CollectReports(void*, const char*, const char* text, int number) {
    g_reports.push_back(std::to_string(number) + " " + text);
}

// A settings table over variables of the fixture.
struct Settings {
    long size = 0, count = 0;
    long mark = 0;
    char* title = nullptr;
    char* path = nullptr;
    char* alias = nullptr;
    // Each row names a key, its kind, the variable it sets and its default; FIRST and SECOND share
    // alias, and the row with a null key ends the table.
    _SrtyConfigEntry table[8] = {
        {"SIZE", SRTY_LONG, &size, 10},
        {"MARK", SRTY_CHAR, &mark, '-'},
        {"TITLE", SRTY_TEXT, &title, (intptr_t) "untitled"},
        {"PATH", SRTY_LIST, &path, 0},
        {"FIRST", SRTY_TEXT, &alias, (intptr_t) "none"},
        {"SECOND", SRTY_TEXT, &alias, (intptr_t) "ignored"},
        {"COUNT", SRTY_LONG, &count, 3},
        {nullptr, 0, nullptr, 0},
    };
    // Frees only texts the loader allocated: a variable still pointing at one of the default
    // literals is left alone.
    ~Settings() {
        for (char** t : {&title, &path, &alias})
            if (*t && *t != (char*)"untitled" && *t != (char*)"none" && *t != (char*)"ignored") OSfree(*t);
    }
};

// Each test runs in a fresh folder below the starting folder, with work as the working folder,
// HOME pointing at home and XOLRC unset, so the search finds only files the test writes.
class Rc : public ::testing::Test {
  protected:
    std::string root, home, work, start;
    void SetUp() override {
        g_reports.clear();
        // Reports go to g_reports instead of being shown, and are cleared before each test.
        ERRsetMessageCallback(nullptr, CollectReports, nullptr);
        ERRrouteErrors(nullptr, nullptr);
        char tmpl[] = "rc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        start = cwd;
        root = start + "/" + tmpl;
        home = root + "/home";
        work = root + "/work";
        mkdir(home.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        ASSERT_EQ(chdir(work.c_str()), 0);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XOLRC");
    }
    void TearDown() override {
        // Returns to the starting folder before removing the test's tree, so the working folder is
        // not the one removed.
        if (chdir(start.c_str()) == 0) system(("rm -rf '" + root + "'").c_str());
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(Rc, SearchOrder) {
    Settings s;
    // Nothing anywhere: the defaults stay and the miss is reported.
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 0);
    EXPECT_EQ(s.size, 10);
    EXPECT_EQ(s.mark, '-');
    EXPECT_STREQ(s.title, "untitled");
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("Can't find config file '.xolrc'"), std::string::npos);

    Write(home + "/.xolrc", "SIZE 1\n");
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_EQ(s.size, 1) << "the home directory's file";

    // Each newly written file wins over the last: the working directory's beats the home
    // directory's, and the file named by XOLRC beats both.
    Write(work + "/.xolrc", "SIZE 2\n");
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_EQ(s.size, 2) << "the working directory's file before the home directory's";

    Write(root + "/named", "SIZE 3\n");
    setenv("XOLRC", (root + "/named").c_str(), 1);
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_EQ(s.size, 3) << "the file named by the environment variable first";

    // A set variable that names no file is not combined with the working or home directory.
    setenv("XOLRC", (root + "/absent").c_str(), 1);
    g_reports.clear();
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 0);
    // The defaults are written again, so SIZE goes from 3 back to 10.
    EXPECT_EQ(s.size, 10);
    EXPECT_EQ(g_reports.size(), 1u);

    // A null file name uses the first one ever given.
    unsetenv("XOLRC");
    // The name ".xolrc" from the first call is reused, and with XOLRC unset the working
    // directory's file, SIZE 2, is found.
    EXPECT_EQ(SRTYloadConfigs(s.table, nullptr, "XOLRC"), 1);
    EXPECT_EQ(s.size, 2);
}

TEST_F(Rc, ValuesSectionsAliasesAndLists) {
    Settings s;
    Write(work + "/.xolrc",
          "# a comment\n"
          "\n"
          "[OTHER]\n"
          "size   42   \n"
          "MARK xyz\n"
          "TITLE  A title with blanks  \n"
          "TITLE second title\n"
          "PATH /a\n"
          "PATH /b\n"
          "FIRST one\n"
          "FIRST two\n"
          "FIRST three\n"
          "COUNT 3\n"
          "COUNT 7\n"
          "UNKNOWN whatever\n"
          "TITLE2 x\n");
    // In this file section headers are ignored, MARK keeps only the 'x' of "xyz", a text value
    // loses its outer blanks, PATH lines join with ';', and unknown keys such as UNKNOWN and
    // TITLE2 are dropped without a report.
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_EQ(s.size, 42) << "the top-level file ignores sections; keys compare without case";
    EXPECT_EQ(s.mark, 'x');
    EXPECT_STREQ(s.title, "A title with blanks") << "the first line of a text key wins";
    EXPECT_STREQ(s.path, "/a;/b");
    // FIRST one sets alias; FIRST two goes to SECOND, but alias no longer holds SECOND's default,
    // so it stays "one".
    EXPECT_STREQ(s.alias, "one") << "the second line goes to the alias, whose variable is no longer at its default";
    // COUNT 3 equals the default 3, so the setting stays open and COUNT 7 still takes it.
    EXPECT_EQ(s.count, 7) << "a value equal to the default leaves the setting open";
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(Rc, IncludedFilesCountOnlyTheirUnixSection) {
    Settings s;
    // In an included file only the [unix] section counts, matched without case: SIZE 5 before it
    // and COUNT 9 in [OTHER] are ignored, while SIZE 6 and PATH /inc apply.
    Write(root + "/inc1", "SIZE 5\n[unix]\nSIZE 6\nPATH /inc\nSYSCONFIG " + root + "/inc2\n[OTHER]\nCOUNT 9\n");
    Write(root + "/inc2", "[UNIX]\nTITLE too deep\n");
    setenv("INCDIR", root.c_str(), 1);
    // SYSCONFIG takes a ';'-separated list whose entries have $NAME replaced; the second entry
    // names a file that does not exist.
    Write(work + "/.xolrc", "PATH /top\nSYSCONFIG $INCDIR/inc1;" + root + "/missing\n");
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_EQ(s.size, 6);
    EXPECT_STREQ(s.path, "/top;/inc");
    EXPECT_EQ(s.count, 3);
    EXPECT_STREQ(s.title, "untitled") << "files included at depth 2 are not read";
    // One report for the file at depth 2, one for the file that does not exist.
    ASSERT_EQ(g_reports.size(), 2u);
    // Both reports carry the number 2000.
    EXPECT_EQ(g_reports[0].substr(0, 5), "2000 ");
    EXPECT_EQ(g_reports[1].substr(0, 5), "2000 ");
}

TEST_F(Rc, OverlongLinesAndValues) {
    Settings s;
    // A TITLE line of 2006 characters, a normal SIZE line after it, and a PATH value of 300
    // characters.
    Write(work + "/.xolrc", "TITLE " + std::string(2000, 'x') + "\nSIZE 8\nPATH " + std::string(300, 'p') + "\n");
    EXPECT_EQ(SRTYloadConfigs(s.table, ".xolrc", "XOLRC"), 1);
    EXPECT_STREQ(s.title, "untitled") << "a line over 1023 characters is skipped";
    EXPECT_EQ(s.size, 8);
    // A value longer than 255 characters is kept as its first 255.
    EXPECT_EQ(std::string(s.path), std::string(255, 'p'));
}

}  // namespace
