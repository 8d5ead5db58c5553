// Numbered messages: catalogue lookups, report formatting with severities, routes and callbacks, the
// fixed texts that replace unusable or over-long reports, and the abort at the core-dump level.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"

namespace {

// A catalogue file of the test's own.
class Catalogue {
  public:
    explicit Catalogue(const std::string& text) {
        char tmpl[] = "/tmp/errcat-XXXXXX";
        int fd = mkstemp(tmpl);
        path_ = tmpl;
        write(fd, text.data(), text.size());
        close(fd);
    }
    ~Catalogue() { unlink(path_.c_str()); }
    const char* c_str() const { return path_.c_str(); }

  private:
    std::string path_;
};

const char kFixture[] =
    "# test catalogue\n"
    "\n"
    "  2001 Cannot open %s\n"
    "6 FATAL\\\n"
    "ERROR\n"
    "7x this line's number reads as 7\n"
    "2002 \tfirst\\\n"
    "# a comment ends the entry\n"
    "2003 one\\\r\n"
    "two\\\r\n"
    "three\r\n"
    "2001 a second 2001 is never used\n"
    "2500 %d of %s\n"
    "2600 %n is refused\n"
    "2700 %s\n"
    "2800 %q unknown\n"
    "2900 dir\\%d holds %s\n"
    "8050 fatal-block %s\n";

// The route of the reports, read back as text.
class Route {
  public:
    Route() : f_(tmpfile()) {}
    ~Route() { fclose(f_); }
    FILE* stream() { return f_; }
    std::string text() {
        fflush(f_);
        std::string s;
        rewind(f_);
        int c;
        while ((c = getc(f_)) != EOF) s += (char)c;
        return s;
    }

  private:
    FILE* f_;
};

struct Call {
    std::string package;
    std::string text;
    int number;
    bool operator==(const Call& o) const { return package == o.package && text == o.text && number == o.number; }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.package << "|" << c.text << "|" << c.number << "}";
}
std::vector<Call> _calls;
void record(void* data, const char* package, const char* text, int number) {
    EXPECT_EQ(data, (void*)&_calls);
    _calls.push_back({package ? package : "<null>", text, number});
}

// The data directory of the repository, whose catalogue supplies the severity words.
class ErrTest : public testing::Test {
  protected:
    void SetUp() override {
        unsetenv("LANG");
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, route_.stream());
        ERRsetLookupFile(nullptr, catalogue_.c_str());
        _calls.clear();
    }
    Route route_;
    Catalogue catalogue_{kFixture};
};

TEST_F(ErrTest, LookupReadsEntriesContinuationsAndDefaults) {
    char* text;
    int block = -1;
    EXPECT_EQ(ERRlookup(nullptr, 2001, &text, &block), 0);
    EXPECT_STREQ(text, "Cannot open %s");
    EXPECT_EQ(block, 2000);
    ERRlookup(nullptr, 6, &text, &block);
    EXPECT_STREQ(text, "FATAL\nERROR");
    EXPECT_EQ(block, 0);
    ERRlookup(nullptr, 7, &text, nullptr);
    EXPECT_STREQ(text, "this line's number reads as 7");
    ERRlookup(nullptr, 2002, &text, nullptr);
    EXPECT_STREQ(text, "first");
    ERRlookup(nullptr, 2003, &text, nullptr);
    EXPECT_STREQ(text, "one\ntwo\nthree");
    ERRlookup(nullptr, 9, &text, &block);
    EXPECT_STREQ(text, "Error Number 9");
    ERRlookup(nullptr, 4321, &text, &block);
    EXPECT_EQ(block, 4000);
    // The catalogue of messages and any named file.
    Catalogue msgs("1 OK\n29 Title \\\nof the dialog\n");
    ERRsetMessageFile(nullptr, msgs.c_str());
    ERRmessage(nullptr, 29, &text, nullptr);
    EXPECT_STREQ(text, "Title \nof the dialog");
    ERRmessage(nullptr, 2, &text, nullptr);
    EXPECT_STREQ(text, "Message 2");
    EXPECT_EQ(ERRlookupMessage((_Err*)&_calls, msgs.c_str(), "Keyword %d", 1, &text), (_Err*)&_calls);
    EXPECT_STREQ(text, "OK");
    ERRlookupMessage(nullptr, msgs.c_str(), "Keyword %d", 5, &text);
    EXPECT_STREQ(text, "Keyword 5");
    ERRlookupMessage(nullptr, "/no/such/file", "Keyword %d", 5, &text);
    EXPECT_STREQ(text, "Keyword 5");
    std::string longDefault(300, 'k');
    ERRlookupMessage(nullptr, msgs.c_str(), longDefault.c_str(), 5, &text);
    EXPECT_STREQ(text, "Message too long");
    ERRlookupMessage(nullptr, "/no/such/file", longDefault.c_str(), 5, &text);
    EXPECT_STREQ(text, "Default message too long");
    // A default format that cannot take the number alone is not used.
    ERRlookupMessage(nullptr, "/no/such/file", "Keyword %s", 5, &text);
    EXPECT_STREQ(text, "Message 5");
}

TEST_F(ErrTest, ContinuationThatWouldPassTheLimitIsNotJoined) {
    std::string first(200, 'a'), second(100, 'b');
    Catalogue c("5 " + first + "\\\n" + second + "\n6 next\n");
    ERRsetLookupFile(nullptr, c.c_str());
    char* text;
    ERRlookup(nullptr, 5, &text, nullptr);
    EXPECT_EQ(std::string(text), first + "\n");
    ERRlookup(nullptr, 6, &text, nullptr);
    EXPECT_STREQ(text, "next");
    // An over-long line is passed over whole: its tail is never read as an entry.
    Catalogue longLine("1 " + std::string(300, 'x') + " 77 tail\n77 real\n");
    ERRsetLookupFile(nullptr, longLine.c_str());
    ERRlookup(nullptr, 77, &text, nullptr);
    EXPECT_STREQ(text, "real");
}

TEST_F(ErrTest, NumberedReportGoesToRouteAndCallbackWithItsSeverityWord) {
    _Err* pkg = ERRnew("ETest");
    ERRsetMessageCallback(nullptr, record, &_calls);
    ERRerrNum(pkg, 2001, "x");
    ERRerrNum(pkg, 2500, 3, "books");
    ERRerr(nullptr, 6000, "plain %s %d", "text", 5);
    ERRerr(pkg, 4100, "an error");
    ERRerr(pkg, 100, "a note");
    EXPECT_EQ(route_.text(),
              "ETest Warning: Cannot open x.\n"
              "ETest Warning: 3 of books.\n"
              "Error Severe error: plain text 5.\n"
              "ETest Error: an error.\n"
              "ETest : a note.\n");
    std::vector<Call> expected = {{"ETest", "Warning: Cannot open x.", 2001},
                                  {"ETest", "Warning: 3 of books.", 2500},
                                  {"Error", "Severe error: plain text 5.", 0},
                                  {"ETest", "Error: an error.", 0},
                                  {"ETest", ": a note.", 0}};
    EXPECT_EQ(_calls, expected);
    ErrMessageCallback cb;
    void* data;
    EXPECT_EQ(ERRgetMessageCallback(nullptr, &cb, &data), 1);
    EXPECT_EQ(cb, record);
    EXPECT_EQ(data, &_calls);
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
    ERRdestroy(pkg);
    ERRdestroy(nullptr);
}

void addExtra(_Err*, void* data, int number, char* extra, int size) {
    EXPECT_EQ(size, 1021);
    snprintf(extra, (size_t)size, "extra for %d from %s", number, (const char*)data);
}

TEST_F(ErrTest, PackageCallbackAddsASecondLine) {
    _Err* pkg = ERRsetPackageCallback(ERRnew("pk"), addExtra, (void*)"me");
    ERRsetMessageCallback(nullptr, record, &_calls);
    ERRerrNum(pkg, 2001, "f");
    EXPECT_EQ(route_.text(), "pk Warning: Cannot open f.\nextra for 2001 from me.\n");
    std::vector<Call> expected = {{"pk", "Warning: Cannot open f.", 2001}, {"pk", "extra for 2001 from me", 2001}};
    EXPECT_EQ(_calls, expected);
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
    ERRdestroy(pkg);
}

// Held reports: dropped, or shown as they came (with their package's name and extra line, also when the
// package is gone by then); an inner hold's shown reports stay held by the outer one.
TEST_F(ErrTest, HeldReportsAreDroppedOrShownAsTheyCame) {
    ERRsetMessageCallback(nullptr, record, &_calls);
    _Err* pkg = ERRsetPackageCallback(ERRnew("pk"), addExtra, (void*)"me");
    ERRholdBegin();
    ERRerrNum(pkg, 2001, "dropped");
    ERRholdEnd(0);
    EXPECT_EQ(route_.text(), "");
    EXPECT_TRUE(_calls.empty());

    ERRholdBegin();
    ERRerrNum(nullptr, 2001, "outer");
    ERRholdBegin();
    ERRerrNum(pkg, 2001, "inner shown");
    ERRholdEnd(1);
    ERRholdBegin();
    ERRerrNum(nullptr, 2001, "inner dropped");
    ERRholdEnd(0);
    ERRdestroy(pkg);
    EXPECT_EQ(route_.text(), "");
    ERRholdEnd(1);
    EXPECT_EQ(route_.text(), "Error Warning: Cannot open outer.\npk Warning: Cannot open inner shown.\n"
                             "extra for 2001 from me.\n");
    std::vector<Call> expected = {{"Error", "Warning: Cannot open outer.", 2001},
                                  {"pk", "Warning: Cannot open inner shown.", 2001},
                                  {"pk", "extra for 2001 from me", 2001}};
    EXPECT_EQ(_calls, expected);
    // An end without a hold changes nothing; reports after the last end are shown at once.
    ERRholdEnd(0);
    ERRerrNum(nullptr, 2001, "after");
    EXPECT_EQ(_calls.size(), 4u);
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
}

TEST_F(ErrTest, SilentRouteAndNoCallbackShowNothing) {
    ERRrouteErrors(nullptr, nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ERRerrNum(nullptr, 2001, "x");
    ERRerr(nullptr, 8000, "fatal block, default level");
    ERRlineBreak();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(route_.text(), "");
}

TEST_F(ErrTest, LineBreak) {
    ERRsetMessageCallback(nullptr, record, &_calls);
    _Err* pkg = ERRnew("ignored");
    ERRlineBreak(pkg);
    ERRdestroy(pkg);
    EXPECT_EQ(route_.text(), "\n");
    EXPECT_EQ(_calls, (std::vector<Call>{{"<null>", "", 0}}));
    ERRsetMessageCallback(nullptr, nullptr, nullptr);
}

TEST_F(ErrTest, UnusableOrOverlongTextsAreReplacedNeverCut) {
    int sentinel = 12345;
    ERRerrNum(nullptr, 2600, &sentinel);
    EXPECT_EQ(sentinel, 12345);
    std::string big(1100, 'z');
    ERRerrNum(nullptr, 2700, big.c_str());
    ERRerr(nullptr, 2000, "%s", big.c_str());
    ERRerr(nullptr, 2000, "bad %n here", &sentinel);
    EXPECT_EQ(sentinel, 12345);
    ERRerr(nullptr, 2000, "");  // nothing
    ERRerr(nullptr, 2000, nullptr);
    EXPECT_EQ(route_.text(),
              "Error Warning: Error # 2600 format refused.\n"
              "Error Warning: Error # 2700 too long.\n"
              "Error Warning: Error message too long.\n"
              "Error Warning: Error message format refused.\n");
    // An unknown conversion is reported, and the text that holds it is refused.
    ERRerrNum(nullptr, 2800);
    EXPECT_NE(route_.text().find("Error Severe error: Unknown printf format type 'q'.\n.\n"), std::string::npos);
    EXPECT_NE(route_.text().find("Error Warning: Error # 2800 format refused.\n"), std::string::npos);
}

TEST_F(ErrTest, Measure) {
    struct {
        int measured;
        int expected;
    } cases[] = {
        {ERRsprintfMeasure("abc"), 3},
        {ERRsprintfMeasure("%5d|", 42), 6},
        {ERRsprintfMeasure("%d", -1234), 5},
        {ERRsprintfMeasure("%ld", 1234567890123L), 13},
        {ERRsprintfMeasure("%s and %s", "hello", ""), 10},
        {ERRsprintfMeasure("%.2s", "hello"), 2},
        {ERRsprintfMeasure("%-8s", "hi"), 8},
        {ERRsprintfMeasure("%*d", 6, 1), 6},
        {ERRsprintfMeasure("%.3f", 3.14159), 5},
        {ERRsprintfMeasure("%c%%", 'x'), 2},
        {ERRsprintfMeasure("a\\nb"), 3},
        {ERRsprintfMeasure("%x", 255u), 2},
        {ERRsprintfMeasure("%s", (const char*)nullptr), 6},
        {ERRsprintfMeasure("%300d", 1), 300},
    };
    for (const auto& c : cases) EXPECT_EQ(c.measured, c.expected);
    int n;
    EXPECT_EQ(ERRsprintfMeasure("x%n", &n), -1);
    EXPECT_EQ(ERRsprintfMeasure("%y", 1), -1);
    EXPECT_NE(route_.text().find("Unknown printf format type 'y'"), std::string::npos);
}

TEST_F(ErrTest, BackslashBeforeAConversionKeepsTheArgumentsInStep) {
    // The conversion after a backslash still takes its argument; the later %s must get the text, not the
    // number before it.
    EXPECT_GE(ERRsprintfMeasure("\\%d %s", 5, "abc"), 5);
    ERRerrNum(nullptr, 2900, 7, "files");
    EXPECT_EQ(route_.text(), "Error Warning: dir\\7 holds files.\n");
}

TEST_F(ErrTest, CleanupFreesTheWordsAndTheNextReportLoadsThemAgain) {
    OScleanup();
    // The initialisation sets the route and the catalogue back to the locale's: both are set again after it.
    ERRrouteErrors(nullptr, route_.stream());
    char* text;
    ERRlookup(nullptr, 3, &text, nullptr);
    EXPECT_STREQ(text, "Warning");
    ERRsetLookupFile(nullptr, catalogue_.c_str());
    ERRerrNum(nullptr, 2001, "again");
    EXPECT_EQ(route_.text(), "Error Warning: Cannot open again.\n");
}

// A catalogue is read once per process: reports look their texts up in memory, so a file that changes
// (or goes) afterwards changes nothing until the next cleanup reads it again. Numbers the file lacks, and
// files that cannot be opened, keep their default texts.
TEST_F(ErrTest, CatalogueIsReadOnceAndKeptInMemory) {
    char* text;
    ERRlookup(nullptr, 2001, &text, nullptr);
    EXPECT_STREQ(text, "Cannot open %s");
    {
        std::ofstream rewrite(catalogue_.c_str(), std::ios::trunc);
        rewrite << "2001 Changed %s\n2004 Added\n";
    }
    ERRerrNum(nullptr, 2001, "x");
    EXPECT_EQ(route_.text(), "Error Warning: Cannot open x.\n");
    ERRlookup(nullptr, 2004, &text, nullptr);
    EXPECT_STREQ(text, "Error Number 2004");
    unlink(catalogue_.c_str());
    ERRlookup(nullptr, 6, &text, nullptr);
    EXPECT_STREQ(text, "FATAL\nERROR");

    // A message file that does not exist gives the default; one that exists is read when first asked.
    std::string other = std::string(catalogue_.c_str()) + ".msgs";
    ERRlookupMessage(nullptr, other.c_str(), "Message %d", 5, &text);
    EXPECT_STREQ(text, "Message 5");
    ERRsetMessageFile(nullptr, catalogue_.c_str());
    ERRmessage(nullptr, 2500, &text, nullptr);
    EXPECT_STREQ(text, "%d of %s");

    // After a cleanup the catalogue is read afresh.
    OScleanup();
    {
        std::ofstream rewrite(catalogue_.c_str(), std::ios::trunc);
        rewrite << "2001 Changed %s\n";
    }
    ERRsetLookupFile(nullptr, catalogue_.c_str());
    ERRlookup(nullptr, 2001, &text, nullptr);
    EXPECT_STREQ(text, "Changed %s");
}

TEST_F(ErrTest, NewPackageWithoutAName) {
    testing::internal::CaptureStderr();
    _Err* a = ERRnew(nullptr);
    _Err* b = ERRnew("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERR: NULL or blank passed to ERRnew.\nERR: NULL or blank passed to ERRnew.\n");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ERRerr(a, 2000, "from a");
    ERRerr(b, 2000, "from b");
    EXPECT_EQ(route_.text(), "Error Warning: from a.\n Warning: from b.\n");
    ERRdestroy(a);
    ERRdestroy(b);
}

TEST(ErrBeforeDataDir, ReportsGoToStandardErrorWithoutWords) {
    ERRrouteErrors(nullptr, nullptr);  // not yet initialised: the next report sets the route back
    testing::internal::CaptureStderr();
    ERRerr(nullptr, 2000, "early %d", 1);
    ERRerrNum(nullptr, 2001, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error : early 1.\nError : Error Number 2001.\n");
}

TEST(ErrRealCatalogue, SeverityWordsComeFromTheDataDirectory) {
    unsetenv("LANG");
    OSinitData(TAVORIN_DATA_DIR);
    Route route;
    ERRrouteErrors(nullptr, route.stream());
    char* text;
    const char* words[] = {"Warning", "Error", "Severe error", "Fatal error"};
    for (int i = 0; i < 4; i++) {
        ERRlookup(nullptr, 3 + i, &text, nullptr);
        EXPECT_STREQ(text, words[i]);
    }
    ERRerr(nullptr, 8000, "beyond");
    ERRerr(nullptr, 7999, "severe");
    ERRerr(nullptr, -5, "negative");
    EXPECT_EQ(route.text(), "Error Fatal error: beyond.\nError Severe error: severe.\nError : negative.\n");
}

// The first lookup of a process finds the data directory's catalogue even when no report came before it,
// and a catalogue named before the first report is the one that report reads.
TEST(ErrRealCatalogue, FirstLookupOfAProcessReadsTheCatalogue) {
    unsetenv("LANG");
    OSinitData(TAVORIN_DATA_DIR);
    char* text;
    ERRlookup(nullptr, 2000, &text, nullptr);
    EXPECT_STREQ(text, "Cannot open %s");
}

TEST(ErrRealCatalogue, CatalogueNamedBeforeTheFirstReportIsKept) {
    unsetenv("LANG");
    OSinitData(TAVORIN_DATA_DIR);
    Catalogue cat(kFixture);
    ERRsetLookupFile(nullptr, cat.c_str());
    testing::internal::CaptureStderr();
    ERRerrNum(nullptr, 2001, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Warning: Cannot open x.\n");
}

TEST(ErrDeathTest, ReportAtTheCoreDumpLevelAborts) {
    unsetenv("LANG");
    OSinitData(TAVORIN_DATA_DIR);
    Catalogue cat(kFixture);
    _Err* pkg = ERRnew("dump");
    EXPECT_DEATH(
        {
            ERRrouteErrors(nullptr, stderr);
            ERRsetLookupFile(nullptr, cat.c_str());
            ERRsetCoreDumpLevel(pkg, 2000);
            ERRerrNum(pkg, 2001, "y");
        },
        "dump Warning: Cannot open y\\.\nERR: Dumping core\\.\nCORE DUMP");
    // Under the default level the fatal block does not dump core, a severity above it does.
    EXPECT_DEATH(
        {
            ERRrouteErrors(nullptr, stderr);
            ERRsetLookupFile(nullptr, cat.c_str());
            ERRerrNum(pkg, 8050, "kept");
            ERRerr(pkg, 8001, "gone");
        },
        "dump Fatal error: fatal-block kept\\.\ndump Fatal error: gone\\.\nERR: Dumping core");
    // A hold does not hold a report at the core-dump level.
    EXPECT_DEATH(
        {
            ERRrouteErrors(nullptr, stderr);
            ERRsetLookupFile(nullptr, cat.c_str());
            ERRholdBegin();
            ERRerr(pkg, 8001, "not held");
        },
        "dump Fatal error: not held\\.\nERR: Dumping core");
    ERRdestroy(pkg);
}

}  // namespace
