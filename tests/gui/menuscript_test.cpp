// Menu script files read into records, without a display: attributes, genres and cuts; unknown elements and
// markup errors reported with path and line while reading goes on; damaged, huge and deeply nested files.
#include "support/guitest.h"

#include <dirent.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gui/menuscript.h"

namespace {

// Ends in '/', so fixture names append directly; reports are searched for this full path.
const std::string kFixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/menuscript/";

struct Record {
    // Compared with 1, 2 and 4 in the first test; the mask passed to Records filters on kind.
    int kind;
    std::vector<std::string> text;  // text words ("" for null), mnemonic and genre as numbers
};

std::string Word(void** words, int i) {
    // These two slots hold integers stored in the pointer itself, read back through intptr_t;
    // every other slot is a C string.
    if (i == MENU_WORD_MNEMONIC || i == MENU_WORD_GENRE) return std::to_string((int)(intptr_t)words[i]);
    return words[i] ? (const char*)words[i] : "";
}

// Restarts the sequence on each call, so calls with different masks each see every record read so
// far.
std::vector<Record> Records(_MenuScript* script, int mask) {
    std::vector<Record> out;
    int kind = 0;
    void* words[MENU_SCRIPT_WORDS];
    _MENUstartScriptSequence(script);
    while (_MENUnextScriptSequence(script, mask, &kind, words)) {
        Record r{kind, {}};
        // Only the first eight words are kept, in the column order listed in the first test.
        for (int i = 0; i < 8; i++) r.text.push_back(Word(words, i));
        out.push_back(r);
    }
    return out;
}

std::string Load(_MenuScript* script, const std::string& name) {
    // Returned as a string so the tests compare "0" and "-1" directly.
    return std::to_string(_MENUloadScriptFile(script, (kFixtures + name).c_str()));
}

std::string Write(const std::string& name, const std::string& text) {
    // Written under the build tree's work directory, in binary mode so the bytes land unchanged.
    std::string path = std::string(TEST_BINARY_DIR) + "/work/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    // EXPECT does not stop the test, so a null f still reaches fwrite.
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
}

}  // namespace

TEST(MenuScriptTest, RecordsInDocumentOrderWithWordsOfEveryKind) {
    InitBase();
    MessageLog log;
    _MenuScript* script = _MENUnewScript();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(Load(script, "window.rc"), "0");
    // A well-formed file gives no 4170 report.
    EXPECT_EQ(log.Count(4170), 0);
    // command, parent, label, bitmap, accel, mnemonic, genre, help
    std::vector<Record> all = Records(script, MENU_SCRIPT_MENU | MENU_SCRIPT_ITEM | MENU_SCRIPT_OPTION);
    std::vector<std::vector<std::string>> want = {
        {"file", "", "File", "", "", "70", "0", ""},
        {"open", "file", "Open...", "", "o", "0", "0", "Opens a book"},
        {"", "file", "", "", "", "0", "1", ""},
        {"close", "file", "Close", "", "", "67", "2", ""},
        {"view", "", "View", "", "", "0", "4", ""},
        {"zoom", "view", "Zoom", "", "", "0", "3", ""},
        {"tool", "", "", "tool", "", "0", "5", ""},
        {"columns", "2", "", "", "", "0", "0", ""},
    };
    // The two 1s are the two records the MENU mask returns below, and the single 4 is the single
    // OPTION record.
    std::vector<int> kinds = {1, 2, 2, 2, 1, 2, 2, 4};
    ASSERT_EQ(all.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(all[i].kind, kinds[i]) << i;
        EXPECT_EQ(all[i].text, want[i]) << i;
    }
    // The mask selects kinds; a second file appends.
    EXPECT_EQ(Records(script, MENU_SCRIPT_MENU).size(), 2u);
    EXPECT_EQ(Records(script, MENU_SCRIPT_OPTION).size(), 1u);
    // Loading again appends: five items from window.rc plus one from second.rc make six, and the
    // new one comes last.
    EXPECT_EQ(Load(script, "second.rc"), "0");
    std::vector<Record> items = Records(script, MENU_SCRIPT_ITEM);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items.back().text[0], "help-index");
    _MENUdestroyScript(script);
}

TEST(MenuScriptTest, GenreWordsAndWhatTheyBuild) {
    // Each genre word maps to a number, which in turn chooses the item kind and the menu genre.
    struct Case {
        const char* word;
        int genre;
        MenuScriptItemKind item;
        int menu;
    } cases[] = {
        {nullptr, 0, MENU_SCRIPT_PUSH, 0},
        {"item", 0, MENU_SCRIPT_PUSH, 0},
        {"SEPARATOR", 1, MENU_SCRIPT_SEPARATOR, 0},
        {"Radio", 2, MENU_SCRIPT_CHECK, 0},
        {"default", 3, MENU_SCRIPT_DEFAULT, 0},
        {"EXCLUSIVE", 4, MENU_SCRIPT_PUSH, 1},
        {"nonexclusive", 5, MENU_SCRIPT_PUSH, 0},
        {"separators", 0, MENU_SCRIPT_PUSH, 0},
        {"", 0, MENU_SCRIPT_PUSH, 0},
    };
    for (const Case& c : cases) {
        // Matching ignores case ("SEPARATOR", "Radio"); null, "" and near misses such as
        // "separators" give 0.
        int genre = _MENUscriptGenre(c.word);
        EXPECT_EQ(genre, c.genre) << (c.word ? c.word : "(none)");
        EXPECT_EQ(_MENUscriptItemKind(genre), c.item) << genre;
        // Only genre 4 yields a menu genre of 1.
        EXPECT_EQ(_MENUscriptMenuGenre(genre), c.menu) << genre;
    }
}

TEST(MenuScriptTest, LongValuesAreCut) {
    InitBase();
    std::string label(100, 'L'), help(200, 'h');
    std::string path = Write("long.rc", "<ITEM label=\"" + label + "\" help=\"" + help + "\" command=\"c\">\n");
    _MenuScript* script = _MENUnewScript();
    EXPECT_EQ(_MENUloadScriptFile(script, path.c_str()), 0);
    std::vector<Record> r = Records(script, MENU_SCRIPT_ITEM);
    ASSERT_EQ(r.size(), 1u);
    // The label is cut to MENU_SCRIPT_VALUE_MAX - 1 characters.
    EXPECT_EQ(r[0].text[MENU_WORD_LABEL], std::string(MENU_SCRIPT_VALUE_MAX - 1, 'L'));
    // Help may be longer than the other values, and every value is cut at its own size, even in a long tag.
    EXPECT_EQ(r[0].text[MENU_WORD_HELP], help);
    _MENUdestroyScript(script);
}

// Each file holds an element the reader does not know or a markup error; its records before and
// after are still read.
TEST(MenuScriptTest, UnknownElementsAndMarkupErrorsAreReportedAndReadingGoesOn) {
    InitBase();
    struct Case {
        const char* file;
        std::vector<std::string> commands;  // commands of the records read
        int line;                            // line of the first 4170
    } cases[] = {
        {"button.rc", {"file", "close", "quit"}, 2},
        {"broken.rc", {"file", "open", "close"}, 3},
    };
    for (const Case& c : cases) {
        MessageLog log;
        _MenuScript* script = _MENUnewScript();
        EXPECT_EQ(Load(script, c.file), "0") << c.file;
        std::vector<std::string> commands;
        for (const Record& r : Records(script, MENU_SCRIPT_MENU | MENU_SCRIPT_ITEM)) commands.push_back(r.text[0]);
        EXPECT_EQ(commands, c.commands) << c.file;
        // At least one 4170 report, naming the fixture's full path and the line of the first
        // problem.
        ASSERT_GE(log.Count(4170), 1) << c.file;
        std::string text = log.Text(4170);
        EXPECT_NE(text.find(kFixtures + c.file), std::string::npos) << text;
        EXPECT_NE(text.find("line " + std::to_string(c.line)), std::string::npos) << text;
        _MENUdestroyScript(script);
    }
}

TEST(MenuScriptTest, MissingAndUnreadableFilesFail) {
    InitBase();
    _MenuScript* script = _MENUnewScript();
    // Missing file, null name, a directory and a null script all answer -1; failed loads add no
    // records.
    EXPECT_EQ(Load(script, "no-such.rc"), "-1");
    EXPECT_EQ(_MENUloadScriptFile(script, nullptr), -1);
    EXPECT_EQ(_MENUloadScriptFile(script, kFixtures.c_str()), -1);  // a directory
    EXPECT_EQ(_MENUinqScriptCount(script), 0);
    _MENUdestroyScript(script);
    EXPECT_EQ(_MENUloadScriptFile(nullptr, (kFixtures + "window.rc").c_str()), -1);
}

TEST(MenuScriptTest, ScriptNamesResolveUnderTheLocale) {
    InitBase();
    char path[256];
    // An absolute name is used as it is.
    ASSERT_TRUE(_MENUscriptPath("/data", "mvt", "/etc/menus/x.rc", path, sizeof path));
    EXPECT_STREQ(path, "/etc/menus/x.rc");
    ASSERT_TRUE(_MENUscriptPath("/data", "mvt", "ftwin", path, sizeof path));
    // A bare name becomes <base>/config/C/<app>/<name>.rc.
    EXPECT_STREQ(path, "/data/config/C/mvt/ftwin.rc");
    EXPECT_FALSE(_MENUscriptPath("/data", "mvt", "/very/long/name", path, 8));
    // Too small a buffer answers false and leaves an empty string.
    EXPECT_STREQ(path, "");
    // A 300-character name cannot fit in 256 bytes, so this fails too.
    EXPECT_FALSE(_MENUscriptPath("/data", "mvt", std::string(300, 'n').c_str(), path, sizeof path));
}

// Any bytes, huge files and deep nesting give reports, never a crash; the number of records is bounded.
// Nesting past the tokenizer's depth limit is reported once and ends the file there.
TEST(MenuScriptTest, DamagedHugeAndDeepFiles) {
    InitBase();
    MessageLog log;
    std::string many;
    // MENU_SCRIPT_MAX_RECORDS + 50 items, of which MENU_SCRIPT_MAX_RECORDS are kept.
    for (int i = 0; i < MENU_SCRIPT_MAX_RECORDS + 50; i++) many += "<ITEM command=\"c" + std::to_string(i) + "\">\n";
    std::string deep;
    // 3000 levels of nesting; the item after them is lost, so this file yields no records.
    for (int i = 0; i < 3000; i++) deep += "<A>";
    for (int i = 0; i < 3000; i++) deep += "</A>";
    deep += "<ITEM command=\"after\">";
    struct Case {
        std::string path;
        long records;
    } cases[] = {
        {Write("many.rc", many), MENU_SCRIPT_MAX_RECORDS},
        {Write("deep.rc", deep), 0},
        {kFixtures + "bytes.rc", -1},
    };
    for (const Case& c : cases) {
        _MenuScript* script = _MENUnewScript();
        EXPECT_EQ(_MENUloadScriptFile(script, c.path.c_str()), 0) << c.path;
        if (c.records >= 0) {
            EXPECT_EQ(_MENUinqScriptCount(script), c.records) << c.path;
        }
        // Walking with an all-ones mask visits whatever was read, of every kind.
        Records(script, ~0);
        _MENUdestroyScript(script);
    }
    EXPECT_EQ(log.Count(4171), 1);
    // One report of the depth (with the line of its place), not one per deeper tag.
    EXPECT_EQ(log.Count(4515), 2);
    // The depth report carries the limit 1024.
    EXPECT_NE(log.Text(4515).find("1024"), std::string::npos) << log.Text(4515);
    EXPECT_GE(log.Count(4170), 1024);

    // Every kept finding of the fuzz target reads without harm.
    std::string dir = std::string(TEST_SOURCE_DIR) + "/fixtures/menuscript-fuzz/";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) {
        // Skips ".", ".." and hidden files.
        if (e->d_name[0] == '.') continue;
        _MenuScript* script = _MENUnewScript();
        // The result is not checked; the load and the walk only have to return.
        _MENUloadScriptFile(script, (dir + e->d_name).c_str());
        Records(script, ~0);
        _MENUdestroyScript(script);
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}
