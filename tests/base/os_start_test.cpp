// Start-up, data directory, locale and code set, environment, cleanup procedures and child processes.
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/path.h"

namespace {

// Reads the whole file as raw bytes. An empty file gives "".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A data directory of its own with config/C and the given locale directories.
class DataDir {
  public:
    // mkdtemp fills in the XXXXXX to make a fresh directory. "C" is always created, so the
    // fallback locale directory always exists.
    explicit DataDir(std::vector<std::string> locales = {}) {
        char tmpl[] = "/tmp/osd-XXXXXX";
        path_ = mkdtemp(tmpl);
        mkdir((path_ + "/config").c_str(), 0755);
        locales.push_back("C");
        for (const auto& l : locales) mkdir((path_ + "/config/" + l).c_str(), 0755);
    }
    // Removes the whole tree, including anything the test wrote into it.
    ~DataDir() { system(("rm -rf '" + path_ + "'").c_str()); }
    const char* c_str() const { return path_.c_str(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Exact text expected on stderr whenever a $LANG is rejected.
const char kWarning[] = "Warning: value of environment variable $LANG invalid, assuming `C'.\n";

TEST(OsStartup, ValidLangSelectsItsLocaleDirectory) {
    DataDir data({"xx"});
    setenv("LANG", "xx", 1);
    testing::internal::CaptureStderr();
    // OSinitData hands back the same pointer it was given, and prints nothing when $LANG names an
    // existing directory.
    EXPECT_EQ(OSinitData(data.c_str()), data.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(OSgetDataDir(), data.c_str());
    EXPECT_STREQ(OSgetlocale(), "xx");
    char buf[PATH_BUFSIZE];
    // The test expects this PATHsprintf path to resolve under the locale directory that OSinitData
    // chose, here config/xx.
    EXPECT_EQ(std::string(PATHsprintf(buf, 52, OSgetDataDir())), data.path() + "/config/xx/errors.txt");
    // A second initialisation changes nothing.
    DataDir other;
    OSinitData(other.c_str());
    EXPECT_STREQ(OSgetDataDir(), data.c_str());
}

TEST(OsStartup, LocaleWithoutItsDirectoryFallsBackToCWithAWarning) {
    DataDir data;
    setenv("LANG", "fr", 1);
    EXPECT_STREQ(OSgetlocale(), "fr");  // not yet validated
    testing::internal::CaptureStderr();
    OSinitData(data.c_str());
    // The missing config/fr directory produces the warning once, and the locale becomes C for all
    // later path building.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    EXPECT_STREQ(OSgetlocale(), "C");
    char buf[PATH_BUFSIZE];
    EXPECT_EQ(std::string(PATHsprintf(buf, 52, OSgetDataDir())), data.path() + "/config/C/errors.txt");
}

// Debian's default LANG=C.UTF-8 has no folder of its own: the name without its code set (then the
// language alone) is used, without a warning, for catalogues and every other $LOCALE path.
TEST(OsStartup, LocaleWithCodeSetFallsBackToItsLanguage) {
    struct Case {
        const char* lang;
        std::vector<std::string> dirs;
        const char* chosen;
    } cases[] = {
        {"C.UTF-8", {}, "C"},
        {"de_DE.UTF-8@euro", {"de_DE", "de"}, "de_DE"},
        {"de_DE.UTF-8", {"de"}, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        DataDir data(c.dirs);
        setenv("LANG", c.lang, 1);
        std::string prefix = data.path() + "/config/";
        EXPECT_EQ(OSvalidateLocale(prefix.c_str()), 1);
        EXPECT_STREQ(OSgetlocale(), c.chosen);
    }
}

TEST(OsStartup, LangThatIsNotAPlainNameIsInvalid) {
    DataDir data({"sub"});
    // "../config/sub" names an existing directory, but a locale name never leads out of config/.
    setenv("LANG", "../config/sub", 1);
    // Unlike "fr" in the test above, a name with path separators is reported as C even before
    // validation.
    EXPECT_STREQ(OSgetlocale(), "C");
    testing::internal::CaptureStderr();
    OSinitData(data.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    EXPECT_STREQ(OSgetlocale(), "C");
}

TEST(OsStartup, UnsetLangIsC) {
    DataDir data;
    unsetenv("LANG");
    EXPECT_STREQ(OSgetlocale(), "C");
    testing::internal::CaptureStderr();
    OSinitData(data.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(OSgetlocale(), "C");
    // With no prefix, OSvalidateLocale returns 0 and leaves the locale at C.
    EXPECT_EQ(OSvalidateLocale(nullptr), 0);
    EXPECT_STREQ(OSgetlocale(), "C");
}

TEST(OsStartup, NullDataDirectorySkipsTheChecks) {
    setenv("LANG", "zz", 1);
    testing::internal::CaptureStderr();
    // A null directory is returned as is. No directory check or warning happens, and the data
    // directory reads as "".
    EXPECT_EQ(OSinitData(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(OSgetDataDir(), "");
    // $LANG stays unvalidated, because nothing was checked against a directory.
    EXPECT_STREQ(OSgetlocale(), "zz");
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    // Signal setup still happens without a data directory.
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(OsStartupDeathTest, UnusableDataDirectoryEndsTheProcess) {
    // The anchored pattern requires this exact message and nothing more on stderr, with exit
    // status 1.
    EXPECT_EXIT(OSinitData("/no/such/data/dir"), testing::ExitedWithCode(1),
                "^Could not open DATA_DIR \\(check your \\.xolrc\\)\\.\n$");
    // /dev/null exists but is not a directory, so it fails the same way.
    EXPECT_EXIT(OSinitData("/dev/null"), testing::ExitedWithCode(1), "Could not open DATA_DIR");
    // Too long to keep whole: refused rather than cut into another directory.
    std::string longDir = "/tmp/" + std::string(OS_DATA_DIR_MAX, 'd');
    mkdir(longDir.c_str(), 0755);
    EXPECT_EXIT(OSinitData(longDir.c_str()), testing::ExitedWithCode(1), "Could not open DATA_DIR");
    rmdir(longDir.c_str());
}

TEST(OsStartup, NumbersAndDatesStayInTheCLocale) {
    DataDir data;
    // LC_ALL would override every category, so it is removed before the per-category variables are
    // set.
    unsetenv("LC_ALL");
    setenv("LANG", "C.utf8", 1);
    setenv("LC_NUMERIC", "C.utf8", 1);
    setenv("LC_TIME", "C.utf8", 1);
    testing::internal::CaptureStderr();
    OSinitData(data.c_str());
    testing::internal::GetCapturedStderr();
    // The character category follows $LANG, while numbers and dates are held at "C" even though
    // their variables ask for C.utf8.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.utf8");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(setlocale(LC_TIME, nullptr), "C");
}

// The categories the system reads follow the environment; those it never reads are not loaded (each is a
// file to open and map in every request engine).
TEST(OsStartup, OnlyTheCategoriesInUseFollowTheEnvironment) {
    DataDir data;
    unsetenv("LC_ALL");
    setenv("LANG", "C.utf8", 1);
    testing::internal::CaptureStderr();
    OSinitData(data.c_str());
    testing::internal::GetCapturedStderr();
    // These three categories take C.utf8 from $LANG. Every category in the second list stays "C".
    for (int category : {LC_CTYPE, LC_COLLATE, LC_MESSAGES}) EXPECT_STREQ(setlocale(category, nullptr), "C.utf8");
    for (int category : {LC_MONETARY, LC_PAPER, LC_NAME, LC_ADDRESS, LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION})
        EXPECT_STREQ(setlocale(category, nullptr), "C") << category;
}

// The code set is decided once per process: each name is tried in a child of its own.
int codesetFor(const char* lang) {
    pid_t pid = fork();
    // The child's result travels back as its exit status, so a code set must fit in 0–255.
    if (pid < 0) return -1;  // no process: never waited for as "any child"
    if (pid == 0) {
        if (lang)
            setenv("LANG", lang, 1);
        else
            unsetenv("LANG");
        _exit(OSgetLocaleCodeset());
    }
    int status = 0;
    // A failed wait or a child ended by a signal both give -1.
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OsLocale, CodesetFromLocaleName) {
    struct Case {
        const char* lang;
        int codeset;
    } cases[] = {{"ja_JP.SJIS", 10}, {"japanese", 10}, {"ja_sjis", 8}, {"ja_euc", 10}, {"euc", 10},
                 {"unicode", 13},    {"en_US", 1},     {"C", 1},       {nullptr, 1},   {"eucx", 1}};
    // Each name runs in its own child, so none of these lookups fixes the code set in this
    // process.
    for (const Case& c : cases) EXPECT_EQ(codesetFor(c.lang), c.codeset) << (c.lang ? c.lang : "(unset)");
    // Cached: a later change of LANG does not change it.
    setenv("LANG", "ja_sjis", 1);
    // This first call in the test process fixes the code set from "ja_sjis" at 8. The expectation
    // relies on nothing earlier in the process having fixed it.
    EXPECT_EQ(OSgetLocaleCodeset(), 8);
    setenv("LANG", "en_US", 1);
    EXPECT_EQ(OSgetLocaleCodeset(), 8);
    EXPECT_EQ(OSgetInternalCodeset(-1), 8);
}

TEST(OsLocale, CharacterSizes) {
    EXPECT_EQ(OSgetCharsize(9), 2);
    EXPECT_EQ(OSgetCharsize(8), 2);
    EXPECT_EQ(OSgetCharsize(13), 2);
    EXPECT_EQ(OSgetCharsize(0), 1);
    EXPECT_EQ(OSgetCharsize(1), 1);
    EXPECT_EQ(OSgetCharsize(14), 1);
    EXPECT_EQ(OSgetInternalCodeset(2), 8);
    EXPECT_EQ(OSgetInternalCodeset(1), 1);
    unsetenv("LANG");
    EXPECT_EQ(OSgetInternalCodeset(-1), 1);
}

// Records which cleanup procedures ran, in order.
std::vector<int> _ran;
void proc(int i) { _ran.push_back(i); }
void p0() { proc(0); }
void p1() { proc(1); }
void late() { proc(99); }
// Runs as a cleanup procedure and registers another while the list is being run.
void registersLate() {
    proc(2);
    OSregisterCleanupProc(late);
}

TEST(OsCleanup, RunsInOrderAtMostTwentyThenEmpties) {
    _ran.clear();
    OSregisterCleanupProc(p0);
    // The null entry runs nothing but still takes a slot. The expected output shows it: p0, null,
    // registersLate, 16 p1 and the p1 below make 20. The later p0 and the late procedure never
    // run.
    OSregisterCleanupProc(nullptr);
    OSregisterCleanupProc(registersLate);
    for (int i = 0; i < 16; i++) OSregisterCleanupProc(p1);
    // 19 registered; the procedure added while the list runs is the 20th, and the next one is dropped.
    EXPECT_EQ(OSregisterCleanupProc(p1), p1);
    EXPECT_EQ(OSregisterCleanupProc(p0), p0);
    OScleanup();
    std::vector<int> expected = {0, 2};
    for (int i = 0; i < 17; i++) expected.push_back(1);
    EXPECT_EQ(_ran, expected);
    _ran.clear();
    // The first OScleanup emptied the list, so a second call runs nothing.
    OScleanup();
    EXPECT_TRUE(_ran.empty());
    for (int i = 0; i < 21; i++) OSregisterCleanupProc(p1);
    OScleanup();
    // Of 21 registrations only the first 20 run.
    EXPECT_EQ(_ran.size(), 20u);
}

void sayCleanup() { fputs("cleanup ran\n", stderr); }

TEST(OsCleanupDeathTest, ExitRunsCleanupAndAbortDumpsCore) {
    // OSexit runs the registered cleanup procedures before exiting with the given status.
    EXPECT_EXIT(
        {
            OSregisterCleanupProc(sayCleanup);
            OSexit(3);
        },
        testing::ExitedWithCode(3), "cleanup ran");
    // The pattern matches the message as OSabort prints it, spelling included.
    EXPECT_DEATH(OSabort(), "CORE DUMP: Intentially dumping core\\.\\.\\.");
    // OSabortAssert prints the expression and the line number it was given, then the same
    // core-dump notice.
    EXPECT_DEATH(OSabortAssert("x > 0", 42), "Assert failed: x > 0 line 42\nCORE DUMP");
}

// A scratch directory with a script that writes its arguments, one per line, and its process group.
class OsLaunch : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/osl-XXXXXX";
        dir_ = mkdtemp(tmpl);
        script_ = dir_ + "/argdump";
        std::ofstream s(script_);
        s << "#!/bin/sh\n"
             "out=\"$(dirname \"$0\")\"\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/args.tmp\"\n"
             "cut -d' ' -f5 /proc/$$/stat > \"$out/pgid\"\n"
             "mv \"$out/args.tmp\" \"$out/args\"\n";
        s.close();
        chmod(script_.c_str(), 0755);
    }
    void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }
    // Returns the exit status, or -1 if the child did not exit normally.
    int waitFor(int pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> args() {
        std::vector<std::string> v;
        std::ifstream in(dir_ + "/args");
        std::string line;
        while (std::getline(in, line)) v.push_back(line);
        return v;
    }
    std::string dir_, script_;
};

TEST_F(OsLaunch, SplitsWordsAndGroupsQuotedOnes) {
    // Runs of spaces and a tab separate words, quotes keep their inner spaces, and an unclosed
    // quote runs to the end of the line.
    std::string line = script_ + "  one \"two  words\"\t three \"unterminated rest";
    int pid = OSlaunchProcess(line.c_str(), 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid), 0);
    EXPECT_EQ(args(), (std::vector<std::string>{"one", "two  words", "three", "unterminated rest"}));
    // The child has a process group of its own.
    EXPECT_EQ(std::stoi(readFile(dir_ + "/pgid")), pid);
}

TEST_F(OsLaunch, AtMostSixtyTwoArguments) {
    std::string line = script_;
    // The script receives 69 words; only a1 to a62 reach it.
    for (int i = 1; i < 70; i++) line += " a" + std::to_string(i);
    int pid = OSlaunchProcess(line.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid), 0);
    std::vector<std::string> a = args();
    ASSERT_EQ(a.size(), 62u);
    EXPECT_EQ(a.front(), "a1");
    EXPECT_EQ(a.back(), "a62");
}

TEST_F(OsLaunch, OverlongWordIsRefusedNotCut) {
    std::string line = script_ + " " + std::string(200, 'x');
    // A 200-character word gives -1 without starting a child, and so does a null line.
    EXPECT_EQ(OSlaunchProcess(line.c_str()), -1);
    EXPECT_EQ(OSlaunchProcess(nullptr), -1);
}

void markCleanup() {
    FILE* f = fopen("/tmp/osl-cleanup-marker", "w");
    if (f) fclose(f);
}

TEST_F(OsLaunch, FailedExecEndsWith127WithoutCleanupOrFlush) {
    unlink("/tmp/osl-cleanup-marker");
    OSregisterCleanupProc(markCleanup);
    std::string outPath = dir_ + "/stdio";
    FILE* out = fopen(outPath.c_str(), "w");
    // If the child flushed this inherited buffer, "pending" would appear in the file before fclose
    // here.
    fputs("pending", out);  // buffered in this process, not yet written
    int pid = OSlaunchProcess((dir_ + "/no-such-program arg").c_str());
    ASSERT_GT(pid, 0);
    // The program does not exist, so the child ends with 127. The missing marker shows it ran no
    // cleanup procedure.
    EXPECT_EQ(waitFor(pid), 127);
    EXPECT_EQ(access("/tmp/osl-cleanup-marker", F_OK), -1);
    EXPECT_EQ(readFile(outPath), "");
    fclose(out);
    EXPECT_EQ(readFile(outPath), "pending");
    // A line without a word starts a child that ends at once.
    pid = OSlaunchProcess("   ");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid), 0);
    // The marker appears only now, showing markCleanup was registered and stayed pending until
    // this call.
    OScleanup();
    EXPECT_EQ(access("/tmp/osl-cleanup-marker", F_OK), 0);
    unlink("/tmp/osl-cleanup-marker");
}

TEST_F(OsLaunch, WaitReapsWithoutBlocking) {
    // OSwait returns -1 with no child, 0 while a child is still running, and the pid once a child
    // has ended.
    EXPECT_EQ(OSwait(), -1);  // no child
    int pid = OSlaunchProcess("sleep 5");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(OSwait(), 0);  // running, not ended
    EXPECT_EQ(OSkill(pid, SIGTERM), 0);
    int reaped = 0;
    // Reaping is polled for up to 500 × 10 ms = 5 s after SIGTERM.
    for (int i = 0; i < 500 && reaped == 0; i++) {
        reaped = OSwait();
        if (!reaped) usleep(10000);
    }
    EXPECT_EQ(reaped, pid);
    // OSlaunchProcessAndWait returns the child's exit status.
    EXPECT_EQ(OSlaunchProcessAndWait("exit 3"), 3);
    EXPECT_EQ(OSlaunchProcessAndWait("true"), 0);
}

TEST(OsEnvironment, GetPutAndIdentity) {
    // The name and the value are passed separately, and the value may itself contain '='.
    EXPECT_EQ(OSputenv("TAVORIN_TEST_VAR", "v=1"), 0);
    EXPECT_STREQ(OSgetenv("TAVORIN_TEST_VAR"), "v=1");
    EXPECT_EQ(OSgetenv("TAVORIN_SURELY_UNSET"), nullptr);
    EXPECT_LE(strlen(OSgetLoginId()), 15u);
    EXPECT_EQ(OSgetPid(), (int)getpid());
    char cwd[4096];
    ASSERT_NE(OSgetCwd(cwd, sizeof cwd), nullptr);
    char expected[4096];
    EXPECT_STREQ(cwd, getcwd(expected, sizeof expected));
    EXPECT_STREQ(OSgetPlatform(), "unix");
    // A difference of 10 between arguments 0 and 10 means the argument is subtracted from a fixed
    // number.
    EXPECT_EQ(OSgetIssueNumber(0) - OSgetIssueNumber(10), 10);
    EXPECT_GT(strlen(OSgetBuildDate()), 0u);
    EXPECT_GT(OSgetMaxFds(), 2);
    // 25165824 is 24 × 1048576 bytes and 12582912 is 12 × 1048576.
    EXPECT_EQ(OSgetMaxVm(), 25165824L);
    EXPECT_EQ(OSgetMaxRam(), 12582912L);
    // OSinit returns the value it was given.
    EXPECT_EQ(OSinit(5), 5);
}

TEST(OsServices, LoadingMathsAndSorting) {
    void* h = OSdlopen("libm.so.6");
    ASSERT_NE(h, nullptr);
    auto fn = (double (*)(double))OSdlsym(h, "cos");
    ASSERT_NE(fn, nullptr);
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    EXPECT_EQ(OSdlsym(h, "no_such_symbol_here"), nullptr);
    // A failed symbol lookup leaves a non-empty error text.
    EXPECT_STRNE(OSdlerror(), "");
    OSdlclose(h);
    EXPECT_EQ(OSdlopen("/no/such/library.so"), nullptr);
    // floor rounds -1.5 down to -2 and ceil rounds it up to -1.
    EXPECT_EQ(OSfloor(-1.5), -2.0);
    EXPECT_EQ(OSceil(-1.5), -1.0);
    EXPECT_DOUBLE_EQ(OSlog(M_E), 1.0);
    int v[] = {5, 3, 9, 1};
    auto cmp = [](const void* a, const void* b) { return *(const int*)a - *(const int*)b; };
    OSqsort(v, 4, sizeof(int), cmp);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 9);
    int key = 5;
    // After sorting, v is {1, 3, 5, 9}, so key 5 is found at index 2.
    EXPECT_EQ(OSbsearch(&key, v, 4, sizeof(int), cmp), &v[2]);
    OSsrand(3);
    int r = OSrand();
    // Reseeding with the same value repeats the same first number.
    OSsrand(3);
    EXPECT_EQ(OSrand(), r);
}

TEST(OsServices, MillisecondWaitPollsTheProcessorClock) {
    clock_t start = clock();
    OSsleep(0, 30);
    // clock() measures processor time, so a wait that blocked instead of polling would not pass
    // this 30 ms check.
    EXPECT_GE((clock() - start) * 1000 / CLOCKS_PER_SEC, 30);
}

}  // namespace
