// The lookup panel's display-free parts: query functions from a definitions file, composing queries and
// list items, reading items back, the query list's single-entry rule, saved list files and the clipboard
// property text.
#include "../gui/support/guitest.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/ilist.h"
#include "base/os.h"
#include "common/testchild.h"
#include "reader/dirnames.h"
#include "reader/lwindefs.h"

namespace {

const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/lwin/";

}  // namespace

TEST(LwinDefsTest, FunctionsReadInFileOrderAfterTheStandardOne) {
    InitBase();
    MessageLog log;
    LwinFunctionSet set;
    EXPECT_EQ(LWINreadDefinitions((kFixtures + "functions.def").c_str(), "Lookup", "query", &set), 0);
    ASSERT_EQ(set.functions.size(), 5u);
    EXPECT_EQ(set.functions[0].name, "query");
    EXPECT_EQ(set.functions[0].query, "$query");
    ASSERT_EQ(set.functions[0].fields.size(), 1u);
    EXPECT_EQ(set.functions[0].fields[0].second, "Lookup");
    EXPECT_EQ(set.indexOf("Title"), 1);
    EXPECT_EQ(set.indexOf("Empty"), 4);
    EXPECT_EQ(set.indexOf("nothing"), -1);
    const _LwinFunction* author = set.find("Author");
    ASSERT_NE(author, nullptr);
    ASSERT_EQ(author->fields.size(), 3u);
    EXPECT_EQ(author->fields[2].first, "year");
    EXPECT_EQ(author->fields[1].second, "Last");
    EXPECT_EQ(set.find("Title")->query, "$words in <title>");
    EXPECT_TRUE(set.find("Empty")->fields.empty());
    EXPECT_TRUE(set.find("Empty")->query.empty());
    EXPECT_EQ(log.Count(4170), 0);
}

TEST(LwinDefsTest, QueryBeforeAnyFunctionIsReportedForTagAndData) {
    InitBase();
    MessageLog log;
    LwinFunctionSet set;
    EXPECT_EQ(LWINreadDefinitions((kFixtures + "query-first.def").c_str(), "Lookup", "query", &set), 2);
    EXPECT_EQ(log.Count(4170), 2);
    ASSERT_EQ(set.functions.size(), 2u);
    EXPECT_EQ(set.functions[0].query, "$query");
    EXPECT_EQ(set.find("Late")->query, "$w");
    // A missing file leaves the standard function alone, silently.
    EXPECT_EQ(LWINreadDefinitions("/nonexistent/defs", "Lookup", "query", &set), 0);
    EXPECT_EQ(set.functions.size(), 1u);
}

TEST(LwinDefsTest, DamagedDefinitionsAreReportedAndReadingGoesOn) {
    InitBase();
    MessageLog log;
    std::string dir = MakeScratchDir("defs");
    std::string longName(300, 'n');
    WriteFile(dir + "/bad.def", "<BOGUS>\njunk text\n<FUNCTION name=\"" + longName +
                                    "\">\n<FIELD variable=x title=X>\n<FIELD variable=X title=Again>\n"
                                    "<QUERY>$x</QUERY>\n<FUNCTION name=ok>\n<QUERY>fixed</QUERY>\n");
    LwinFunctionSet set;
    EXPECT_GE(LWINreadDefinitions((dir + "/bad.def").c_str(), "Lookup", "query", &set), 2);
    ASSERT_EQ(set.functions.size(), 3u);
    EXPECT_LE(set.functions[1].name.size(), (size_t)LWIN_NAME_MAX);
    EXPECT_EQ(set.functions[1].fields.size(), 1u);  // variables are unique, whatever their case
    EXPECT_EQ(set.find("ok")->query, "fixed");
}

TEST(LwinDefsTest, ComposeQueryAndItemAndReadItBack) {
    InitBase();
    LwinFunctionSet set;
    LWINreadDefinitions((kFixtures + "functions.def").c_str(), "Lookup", "query", &set);
    const _LwinFunction& author = *set.find("Author");
    EXPECT_EQ(LWINcomposeQuery(author, {"Ada", "Lovelace", "1843"}), "Ada Lovelace (1843)");
    EXPECT_EQ(LWINcomposeQuery(author, {"Ada"}), "Ada  ()");
    EXPECT_EQ(LWINcomposeQuery(set.functions[0], {"free text"}), "free text");
    EXPECT_LE(LWINcomposeQuery(set.functions[0], {std::string(1000, 'q')}).size(), (size_t)LWIN_TEXT_MAX);

    std::string item = LWINcomposeItem("Author", {"Ada", "Lovelace", "1843"});
    EXPECT_EQ(item, "Author(Ada,Lovelace,1843)");
    std::string name;
    std::vector<std::string> values;
    ASSERT_TRUE(LWINparseItem(item, &name, &values));
    EXPECT_EQ(name, "Author");
    EXPECT_EQ(values, (std::vector<std::string>{"Ada", "Lovelace", "1843"}));
    // A text without "(" or with no name is refused.
    EXPECT_FALSE(LWINparseItem("no parenthesis", &name, &values));
    EXPECT_FALSE(LWINparseItem("(x)", &name, &values));
    EXPECT_FALSE(LWINparseItem(std::string(100, 'n') + "(x)", &name, &values));
    ASSERT_TRUE(LWINparseItem("f(", &name, &values));
    EXPECT_TRUE(values.empty());

    // Long values are cut so that the item keeps its closing parenthesis within its room.
    std::string big = LWINcomposeItem("Author", {std::string(200, 'a'), std::string(200, 'b'), "c"});
    EXPECT_EQ(big.size(), (size_t)LWIN_TEXT_MAX);
    EXPECT_EQ(big.back(), ')');
    EXPECT_EQ(LWINcomposeItem("Empty", {}), "Empty()");
}

// An item reads back as the values it was made of, commas and empty fields in their places; the function's
// last field takes the rest of the item, so items of lists saved before commas were escaped read as typed.
TEST(LwinDefsTest, ItemsKeepCommasAndEmptyFields) {
    typedef std::vector<std::string> V;
    const struct {
        V values;           // composed into an item ...
        const char* item;   // ... which reads
        size_t fields;      // and reads back with this field count
    } made[] = {
        {{"verily, verily"}, "query(verily, verily)", 1},
        {{"a,b", "c,d"}, "Two(a\\,b,c,d)", 2},
        {{"back\\slash,", "x"}, "Two(back\\\\slash\\,,x)", 2},
        {{"", "Lovelace", ""}, "Author(,Lovelace,)", 3},
        {{"", "x"}, "Two(,x)", 2},
    };
    for (const auto& m : made) {
        std::string item = LWINcomposeItem(std::string(m.item).substr(0, std::string(m.item).find('(')).c_str(), m.values);
        EXPECT_EQ(item, m.item);
        std::string name;
        V values;
        ASSERT_TRUE(LWINparseItem(item, &name, &values, m.fields)) << item;
        EXPECT_EQ(values, m.values) << item;
    }
    const struct {
        const char* item;
        size_t fields;
        V values;
    } read[] = {
        {"query(harbour, lighthouse)", 1, {"harbour, lighthouse"}},  // a list saved before
        {"Two(a,b,c)", 2, {"a", "b,c"}},
        {"Two(a,b,c)", 0, {"a", "b", "c"}},                          // the function not known
        {"Two(a\\,b)", 0, {"a,b"}},
        {"query(a\\,b)", 1, {"a\\,b"}},                              // the last field as it stands
        {"query(x\\y)", 0, {"x\\y"}},                                // other backslashes stay
        {"query()", 1, {}},
        {"query(a)", 3, {"a"}},
    };
    for (const auto& r : read) {
        std::string name;
        V values;
        ASSERT_TRUE(LWINparseItem(r.item, &name, &values, r.fields)) << r.item;
        EXPECT_EQ(values, r.values) << r.item << " " << r.fields;
    }
    // A cut never leaves half an escape: the value ends before it.
    std::string cut = LWINcomposeItem("f", {std::string(252, 'a') + ",b", "z"});
    EXPECT_EQ(cut.size(), (size_t)LWIN_TEXT_MAX);
    std::string name;
    V values;
    ASSERT_TRUE(LWINparseItem(cut, &name, &values, 2));
    EXPECT_EQ(values[0], std::string(252, 'a'));
}

TEST(LwinDefsTest, SameQueryTwiceGivesOneItemMovedToTheEnd) {
    std::vector<std::string> items;
    LWINaddItem(&items, "a(1)");
    LWINaddItem(&items, "b(2)");
    LWINaddItem(&items, "c(3)");
    LWINaddItem(&items, "a(1)");
    EXPECT_EQ(items, (std::vector<std::string>{"b(2)", "c(3)", "a(1)"}));
    LWINaddItem(&items, "a(1)");
    EXPECT_EQ(items.size(), 3u);
}

TEST(LwinDefsTest, SavedListsRoundTripWithLinesOfAnyLength) {
    InitBase();
    std::string dir = MakeScratchDir("lists") + "/private/words";
    std::string path = dir + "/mine";
    std::vector<std::string> items = {"query(short)", "Author(" + std::string(254, 'x') + ")",
                                      "query(" + std::string(5000, 'y') + ")", "", "tail(\xe9\x01)"};
    ASSERT_EQ(LWINwriteList(path.c_str(), items), 0);  // the directory is made with its parents
    std::vector<std::string> back;
    ASSERT_EQ(LWINreadList(path.c_str(), &back), 0);
    EXPECT_EQ(back, items);
    size_t bytes = 0;
    for (const std::string& item : items) bytes += item.size() + 1;
    EXPECT_EQ(ReadFile(path).size(), bytes);

    // Carriage returns before the newline and a last line without one.
    WriteFile(dir + "/dos", "a(1)\r\nb(2)");
    ASSERT_EQ(LWINreadList((dir + "/dos").c_str(), &back), 0);
    EXPECT_EQ(back, (std::vector<std::string>{"a(1)", "b(2)"}));

    EXPECT_EQ(LWINreadList((dir + "/missing").c_str(), &back), -1);
    EXPECT_EQ(LWINreadList(dir.c_str(), &back), -1);  // a directory is no list
}

TEST(LwinDefsTest, FailedSaveKeepsTheOldFile) {
    InitBase();
    std::string dir = MakeScratchDir("keep");
    std::string path = dir + "/list";
    ASSERT_EQ(LWINwriteList(path.c_str(), {"old(1)"}), 0);
    chmod(dir.c_str(), 0500);
    bool root = access(dir.c_str(), W_OK) == 0;
    if (!root) {
        EXPECT_EQ(LWINwriteList(path.c_str(), {"new(2)"}), -1);
    }
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(ReadFile(path), "old(1)\n");
    // A directory that cannot be made (a file stands in its place) fails cleanly.
    EXPECT_EQ(LWINwriteList((path + "/sub/list").c_str(), {"x()"}), -1);
    EXPECT_EQ(ReadFile(path), "old(1)\n");
}

// The book's query-form file and the saved lists are read only when they are regular files: a FIFO or a
// device in their place is refused at once.
TEST(LwinDefsTest, AFifoOrADeviceIsNoDefinitionsFileAndNoList) {
    InitBase();
    // Four readings, each ended by its safety net if it waits, within the harness's time for the test.
    const unsigned kSafetyNet = 25;
    std::string dir = MakeScratchDir("odd");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    for (const char* name : {"fifo", "zero"}) {
        std::string path = dir + "/" + name;
        int end = RunInChild([&] {
            LwinFunctionSet set;
            LWINreadDefinitions(path.c_str(), "Lookup", "query", &set);
            return set.functions.size() == 1 && set.functions[0].name == "query" ? 0 : 2;
        }, kSafetyNet);
        EXPECT_EQ(end, 0) << name << (end == -SIGALRM ? ": the definitions reader waited" : "");
        end = RunInChild([&] {
            std::vector<std::string> items;
            return LWINreadList(path.c_str(), &items) == -1 && items.empty() ? 0 : 2;
        }, kSafetyNet);
        EXPECT_EQ(end, 0) << name << (end == -SIGALRM ? ": the list reader waited" : "");
    }
}

// A list save killed before its rename leaves a temporary file: the next save removes it, and the file
// dialogs never list it (nor one of a save in progress) as a list of its own.
TEST(LwinDefsTest, TemporariesOfSavesAreRemovedAndNeverListed) {
    InitBase();
    std::string dir = MakeScratchDir("temps");
    std::string path = dir + "/mine";
    std::vector<std::string> many(2000, "query(" + std::string(100, 'q') + ")");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        LWINwriteList(path.c_str(), many);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    WriteFile(dir + "/other", "x(1)\n");
    WriteFile(dir + "/.other.tav-Live01", "a save in progress\n");
    auto listed = [&] {
        std::string names;
        _Ilist* items = _READERdirNames(dir.c_str());
        char* name = nullptr;
        void* data = nullptr;
        ILISTstartSequence(items, 1);
        while (ILISTnextSequence(items, &name, &data)) names += std::string(name) + ",";
        ILISTdestroy(items);
        return names;
    };
    EXPECT_EQ(listed(), "other,");
    EXPECT_EQ(OSdirectoryCount(dir.c_str(), 0), 3);
    ASSERT_EQ(LWINwriteList(path.c_str(), {"a(1)"}), 0);
    EXPECT_EQ(listed(), "mine,other,");
    // The killed save's file is gone; the other list's temporary file is not this save's to remove.
    EXPECT_EQ(OSdirectoryCount(dir.c_str(), 0), 3);
    EXPECT_EQ(ReadFile(path), "a(1)\n");
}

TEST(LwinDefsTest, PropertyTextIsOneItemWhateverTheClientStored) {
    std::string item = "Author(Ada,\"quoted\\\",x)";
    EXPECT_EQ(LWINpropertyText(item.data(), (int)item.size()), item);
    const char withZero[] = {'a', '(', ')', 0, 'j', 'u', 'n', 'k'};
    EXPECT_EQ(LWINpropertyText(withZero, sizeof withZero), "a()");
    EXPECT_EQ(LWINpropertyText("one(1)\ntwo(2)", 13), "one(1)");
    EXPECT_EQ(LWINpropertyText(nullptr, 5), "");
    EXPECT_EQ(LWINpropertyText("abc", -1), "");
    // An item holds at most LWIN_TEXT_MAX characters, however long the property another client stored.
    std::string huge(1 << 20, 'x');
    EXPECT_EQ(LWINpropertyText(huge.data(), (int)huge.size()), std::string(LWIN_TEXT_MAX, 'x'));
}
