// The annotation window's display-free parts: list lines and header, the order under the sort keys, moving
// keys, filter texts and group files, the date range of a filter and the filter itself.
#include "../gui/support/guitest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <sstream>

#include "base/os.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/annot.h"
#include "reader/awindefs.h"
#include "reader/lwindefs.h"

namespace {

const char* const kNames[AWIN_KEYS] = {"Title", "Owner", "Date", "Type", "Access", "Location"};

AwinEntry Entry(const char* title, const char* owner, long time, const char* type, int access, unsigned long element) {
    AwinEntry e;
    e.title = title;
    e.owner = owner;
    e.time = time;
    e.linkType = type;
    e.access = access;
    e.element = element;
    return e;
}

std::vector<AwinEntry> Sample() {
    return {Entry("banana", "bob", 1104537600, "note", 0, 5),
            Entry("Apple", "ann", 946684800, "Bookmark", 1, 3000000000UL),
            Entry("apple", "Ann", 1262304000, "note", 0, 12),
            Entry("cherry", "bob", 631152000, "hyperlink", 1, 7)};
}

std::vector<std::string> Titles(const std::vector<AwinEntry>& entries, const std::vector<size_t>& order) {
    std::vector<std::string> out;
    for (size_t i : order) out.push_back(entries[i].title + "/" + entries[i].owner);
    return out;
}

void UseUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace

TEST(AwinDefsTest, LinesKeepTheirColumnsAndShortenLongValues) {
    InitBase();
    UseUtc();
    AwinColumns c;
    AwinEntry e = Entry("A title of twenty ch", "owner-of-ten", 1262304000, "hyperlinks", 1, 3000000000UL);
    // 20 characters of title are too many for its column: 17 are kept, then "..", then a blank.
    EXPECT_EQ(AWINformatLine(e, c, "Public", "Private"),
              "A title of twenty.. owner-o.. 01/01/10  hyperli.. Private   3000000000");
    AwinEntry shortOne = Entry("nineteen characters", "nine char", 0, "", 0, 7);
    EXPECT_EQ(AWINformatLine(shortOne, c, "Public", "Private"),
              "nineteen characters nine char 01/01/70            Public    7         ");
    // The date column is what date(1) prints for %x in the same locale and zone.
    std::string expected = RunCommand("LC_ALL=C TZ=UTC date -d @1262304000 +%x");
    expected.erase(expected.find_last_not_of("\n") + 1);
    EXPECT_EQ(AWINformatLine(e, c, "", "").substr(30, 10), expected + std::string(10 - expected.size(), ' '));

    // Hidden keys are left out of lines and header alike; the order of the columns is the sort order.
    AwinColumns moved;
    int order[AWIN_KEYS] = {5, 1, 0, 2, 3, 4};
    std::copy(order, order + AWIN_KEYS, moved.order);
    moved.hidden[0] = AWIN_KEY_DATE;
    moved.hidden[1] = AWIN_KEY_TYPE;
    moved.hidden[2] = AWIN_KEY_ACCESS;
    EXPECT_EQ(AWINformatLine(shortOne, moved, "Public", "Private"), "7         nine char nineteen characters ");
    EXPECT_EQ(AWINformatHeader(moved, kNames), "Location  Owner     Title               ");
    for (int& h : moved.hidden) h = 9;
    EXPECT_EQ(AWINformatHeader(moved, kNames).size(), 70u);
    for (int k = 0; k < AWIN_KEYS; k++) moved.hidden[k] = k;
    EXPECT_EQ(AWINformatLine(e, moved, "a", "b"), "");

    EXPECT_EQ(AWINpadLabel("x").size(), (size_t)AWIN_LABEL_WIDTH);
    EXPECT_EQ(AWINpadLabel(std::string(300, 'y').c_str()), std::string(AWIN_LABEL_WIDTH, 'y'));
    EXPECT_EQ(AWINlineRecord(e), "title='A title of twenty ch' owner='owner-of-ten' time='1262304000' eid='3000000000' "
                                 "access='1' type='hyperlinks'");
}

// Columns count characters of the locale, not bytes: in a UTF-8 locale a title or owner with letters beyond
// ASCII is padded and cut by characters, so the columns after it stay in place; in the C locale a byte is a
// character, as before.
TEST(AwinDefsTest, ColumnsCountCharactersOfTheLocale) {
    InitBase();
    AwinColumns titleOwner;
    titleOwner.hidden[0] = AWIN_KEY_DATE;
    titleOwner.hidden[1] = AWIN_KEY_TYPE;
    titleOwner.hidden[2] = AWIN_KEY_ACCESS;
    titleOwner.hidden[3] = AWIN_KEY_LOCATION;
    const struct {
        const char* locale;
        const char* title;
        const char* owner;
        std::string line;
    } cases[] = {
        {"C.UTF-8", "Caf\xc3\xa9 cr\xc3\xa8me", "Zo\xc3\xab",
         "Caf\xc3\xa9 cr\xc3\xa8me" + std::string(10, ' ') + "Zo\xc3\xab" + std::string(7, ' ')},
        // "Ünïcödé títlés ärë lóng": cut after 17 characters, never inside one.
        {"C.UTF-8", "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 t\xc3\xadtl\xc3\xa9s \xc3\xa4r\xc3\xab l\xc3\xb3ng", "bob",
         "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 t\xc3\xadtl\xc3\xa9s \xc3\xa4r.. bob       "},
        {"C.UTF-8", "nineteen charact\xc3\xa8rs", "\xe2\x82\xacuro-owner",
         "nineteen charact\xc3\xa8rs \xe2\x82\xacuro-ow.. "},
        {"C", "Caf\xe9", "Zo\xeb", "Caf\xe9" + std::string(16, ' ') + "Zo\xeb" + std::string(7, ' ')},
        {"C", "Caf\xc3\xa9", "Zo\xc3\xab", "Caf\xc3\xa9" + std::string(15, ' ') + "Zo\xc3\xab" + std::string(6, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.title);
        ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr);
        EXPECT_EQ(AWINformatLine(Entry(c.title, c.owner, 0, "", 0, 1), titleOwner, "", ""), c.line);
    }
    // The header's names and the labels alike.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const char* const names[AWIN_KEYS] = {"T\xc3\xadtulo", "Due\xc3\xb1o", "", "", "", ""};
    EXPECT_EQ(AWINformatHeader(titleOwner, names),
              "T\xc3\xadtulo" + std::string(14, ' ') + "Due\xc3\xb1o" + std::string(5, ' '));
    std::string many;
    for (int i = 0; i < 300; i++) many += "\xc3\xa9";
    EXPECT_EQ(AWINpadLabel(many.c_str()), many.substr(0, 2 * AWIN_LABEL_WIDTH));
    EXPECT_EQ(AWINpadLabel("\xc3\xa9"), "\xc3\xa9" + std::string(AWIN_LABEL_WIDTH - 1, ' '));
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(AWINpadLabel(many.c_str()), many.substr(0, AWIN_LABEL_WIDTH));
}

TEST(AwinDefsTest, SortsByEveryKeyThenTheNextKeys) {
    InitBase();
    std::vector<AwinEntry> entries = Sample();
    struct Case {
        int order[AWIN_KEYS];
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        // Titles without regard to case; equal titles go by owner, also without regard to case, then date.
        {{0, 1, 2, 3, 4, 5}, {"Apple/ann", "apple/Ann", "banana/bob", "cherry/bob"}},
        {{1, 0, 2, 3, 4, 5}, {"Apple/ann", "apple/Ann", "banana/bob", "cherry/bob"}},
        {{2, 0, 1, 3, 4, 5}, {"cherry/bob", "Apple/ann", "banana/bob", "apple/Ann"}},
        {{3, 2, 0, 1, 4, 5}, {"Apple/ann", "cherry/bob", "banana/bob", "apple/Ann"}},
        {{4, 2, 0, 1, 3, 5}, {"banana/bob", "apple/Ann", "cherry/bob", "Apple/ann"}},
        // Elements are unsigned: 3000000000 is the largest.
        {{5, 0, 1, 2, 3, 4}, {"banana/bob", "cherry/bob", "apple/Ann", "Apple/ann"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Titles(entries, AWINsortOrder(entries, c.order)), c.titles) << c.order[0];
    // Hidden keys still decide: lines with no column left are ordered all the same.
    AwinEntry a = Entry("same", "x", 1, "t", 0, 2), b = Entry("same", "x", 1, "t", 0, 1);
    int order[AWIN_KEYS] = {0, 1, 2, 3, 4, 5};
    EXPECT_GT(AWINcompare(a, b, order), 0);
    EXPECT_EQ(AWINcompare(a, a, order), 0);
}

TEST(AwinDefsTest, SortKeyMovesToTheFrontAndHideTogglesRebuildTheHiddenKeys) {
    AwinColumns c;
    AWINsetSortOrder(&c, AWIN_KEY_DATE);
    EXPECT_EQ(std::vector<int>(c.order, c.order + 6), (std::vector<int>{2, 1, 0, 3, 4, 5}));
    AWINsetSortOrder(&c, AWIN_KEY_DATE);
    EXPECT_EQ(std::vector<int>(c.order, c.order + 6), (std::vector<int>{2, 1, 0, 3, 4, 5}));
    AWINsetSortOrder(&c, AWIN_KEY_LOCATION);
    EXPECT_EQ(std::vector<int>(c.order, c.order + 6), (std::vector<int>{5, 1, 0, 3, 4, 2}));

    bool toggles[AWIN_KEYS] = {false, true, false, false, true, false};
    AWINhideColumns(&c, toggles);
    EXPECT_EQ(std::vector<int>(c.hidden, c.hidden + 6), (std::vector<int>{1, 4, 9, 9, 9, 9}));
    EXPECT_EQ(c.lastHidden, 1);
    bool none[AWIN_KEYS] = {};
    AWINhideColumns(&c, none);
    EXPECT_EQ(std::vector<int>(c.hidden, c.hidden + 6), (std::vector<int>{9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(c.lastHidden, 0);
}

TEST(AwinDefsTest, FilterTextsReadBackAndBadOnesAreRefused) {
    AwinFilter f;
    f.title = "it's a*";
    f.owner = "ann";
    int order[AWIN_KEYS] = {3, 1, 0, 2, 4, 5};
    std::copy(order, order + AWIN_KEYS, f.columns.order);
    f.columns.hidden[0] = 4;
    f.access = 2;
    f.type = 3;
    f.smonth = "2";
    f.syear = "05";
    f.eday = "31";
    std::string filterText = AWINbuildFilterText(f);
    EXPECT_EQ(filterText,
              "title='it's a*' owner='ann' sortorder='310245' hidden='499999' maxval='0' access='2' type='3' "
              "smonth='2' sday='' syear='05' emonth='' eday='31' eyear=''");
    AwinFilter back;
    ASSERT_TRUE(AWINparseFilterText(filterText, &back));
    EXPECT_EQ(AWINbuildFilterText(back), filterText);

    // Long patterns are cut so the filter text keeps its bound.
    AwinFilter big = f;
    big.title = std::string(500, 't');
    big.owner = std::string(500, 'o');
    EXPECT_LE(AWINbuildFilterText(big).size(), (size_t)AWIN_FILTER_TEXT_MAX);
    ASSERT_TRUE(AWINparseFilterText(AWINbuildFilterText(big), &back));
    EXPECT_EQ(back.title, std::string(AWIN_VALUE_MAX, 't'));

    struct Bad {
        std::string from, to;
    };
    const Bad bad[] = {
        {"sortorder='310245'", "sortorder='310244'"},  // a key twice
        {"sortorder='310245'", "sortorder='31024'"},   // too short
        {"sortorder='310245'", "sortorder='31024x'"},
        {"sortorder='310245'", "sortorder='310246'"},  // no key 6
        {"hidden='499999'", "hidden='489999'"},        // no key 8
        {"hidden='499999'", "hidden='449999'"},        // a key hidden twice
        {"maxval='0'", "maxval='6'"},
        {"maxval='0'", "maxval=''"},
        {"access='2'", "access='3'"},
        {"type='3'", "type='-1'"},
        {"smonth='2'", "smonth='123'"},
        {"syear='05'", "syear='o5'"},
        {"owner='ann' ", ""},                          // missing attribute
        {"title='it's a*'", "title='" + std::string(64, 'x') + "'"},
    };
    for (const Bad& b : bad) {
        std::string text = filterText;
        text.replace(text.find(b.from), b.from.size(), b.to);
        EXPECT_FALSE(AWINparseFilterText(text, &back)) << text;
    }
    // Only the first six digits of sortorder and hidden count.
    std::string longer = filterText;
    longer.replace(longer.find("310245"), 6, "3102450000");
    ASSERT_TRUE(AWINparseFilterText(longer, &back));
    EXPECT_EQ(back.columns.order[0], 3);
}

TEST(AwinDefsTest, GroupFilesReadBackWholeAndDamagedLinesAreSkipped) {
    InitBase();
    MessageLog log;
    std::string dir = MakeScratchDir("groups");
    AwinFilter f;
    f.title = std::string(AWIN_VALUE_MAX, 'T');
    f.owner = std::string(AWIN_VALUE_MAX, 'O');
    f.smonth = "12";
    std::vector<std::pair<std::string, AwinFilter>> groups = {{std::string(AWIN_VALUE_MAX, 'n'), f}, {"b", AwinFilter()},
                                                              {"b", f}};
    // Written into a directory that is made on the way.
    std::string path = dir + "/filters/deep/g";
    ASSERT_EQ(AWINwriteGroups(path.c_str(), groups), 0);
    std::string text = ReadFile(path);
    EXPECT_GT(text.find('\n'), 254u);  // the first line is longer than 254 characters
    std::vector<std::pair<std::string, AwinFilter>> back;
    ASSERT_EQ(AWINreadGroups(path.c_str(), &back), 0);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(back[i].first, groups[i].first);
        EXPECT_EQ(AWINbuildFilterText(back[i].second), AWINbuildFilterText(groups[i].second));
    }
    EXPECT_EQ(log.Count(2441), 0);

    // Lines from another user's file: damaged ones are skipped with their number, the rest are kept.
    std::string good = AWINgroupLine("good", AwinFilter());
    std::string damaged = "\n" + good + "\r\nfiltername='x' title='*'\nnonsense\n" +
                          good.substr(0, good.size() - 10) + "\n" + std::string(100000, 'z') + "\n" + good;
    WriteFile(dir + "/damaged", damaged);
    back.clear();
    ASSERT_EQ(AWINreadGroups((dir + "/damaged").c_str(), &back), 0);
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(log.Count(2441), 4);
    EXPECT_NE(log.Text(2441).find("line 3 "), std::string::npos) << log.Text(2441);

    EXPECT_EQ(AWINreadGroups((dir + "/missing").c_str(), &back), -1);
    EXPECT_EQ(AWINreadGroups(dir.c_str(), &back), -1);
}

namespace {

typedef std::vector<std::pair<std::string, AwinFilter>> Groups;

AwinFilter TitleFilter(const std::string& title) {
    AwinFilter f;
    f.title = title;
    return f;
}

// A reader of a group file: the groups it read or wrote last, and those it holds now.
struct GroupReader {
    explicit GroupReader(const std::string& file) : path(file) {}
    std::string path;
    Groups base, mine;
    void Open() {
        base.clear();
        ASSERT_EQ(AWINreadGroups(path.c_str(), &base), 0);
        mine = base;
    }
    void Set(const std::string& name, const std::string& title) {
        for (auto& g : mine)
            if (g.first == name) {
                g.second = TitleFilter(title);
                return;
            }
        mine.emplace_back(name, TitleFilter(title));
    }
    void Delete(const std::string& name) {
        for (size_t i = 0; i < mine.size(); i++)
            if (mine[i].first == name) mine.erase(mine.begin() + (long)i--);
    }
    int Save() {
        Groups merged;
        int r = AWINsaveGroupsMerged(path.c_str(), base, mine, &merged);
        if (r == 0) base = mine = merged;
        return r;
    }
};

// The groups of a file as "name=title" in file order.
std::string FileGroups(const std::string& path) {
    Groups g;
    if (AWINreadGroups(path.c_str(), &g) != 0) return "<unreadable>";
    std::string out;
    for (const auto& x : g) out += (out.empty() ? "" : " ") + x.first + "=" + x.second.title;
    return out;
}

}  // namespace

// Two readers with the same group file open: each save keeps what the other saved since, and what a reader
// deleted stays deleted, unless the other changed it meanwhile.
TEST(AwinDefsTest, GroupFileSavedByTwoReadersInTurn) {
    InitBase();
    std::string dir = MakeScratchDir("groupreaders");
    std::string path = dir + "/filters/shared";
    ASSERT_EQ(AWINwriteGroups(path.c_str(), {{"g0", TitleFilter("zero")}, {"g1", TitleFilter("one")}}), 0);
    GroupReader a(path), b(path);
    a.Open();
    b.Open();
    struct Step {
        char who;
        const char* what;  // "set NAME TITLE", "del NAME" or "save"
        const char* file;  // the file's groups after a save, null for no check
    };
    const Step steps[] = {
        {'b', "set bgroup b*", nullptr},        {'b', "save", "g0=zero g1=one bgroup=b*"},
        {'a', "set agroup a*", nullptr},        {'a', "save", "g0=zero g1=one bgroup=b* agroup=a*"},
        {'b', "del bgroup", nullptr},           {'b', "set g0 changed", nullptr},
        {'b', "save", "g0=changed g1=one agroup=a*"},
        // A still holds bgroup and the old g0; deleting g0 does not remove B's changed g0, and saving does not
        // bring bgroup back.
        {'a', "del g0", nullptr},               {'a', "del g1", nullptr},
        {'a', "set a2 x", nullptr},             {'a', "save", "g0=changed agroup=a* a2=x"},
        {'b', "set agroup again", nullptr},     {'b', "save", "g0=changed agroup=again a2=x"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, s.who) + ": " + s.what);
        GroupReader& r = s.who == 'a' ? a : b;
        std::string what = s.what, name, title;
        std::istringstream words(what);
        std::string verb;
        words >> verb >> name >> title;
        if (verb == "set") r.Set(name, title);
        if (verb == "del") r.Delete(name);
        if (verb == "save") {
            ASSERT_EQ(r.Save(), 0);
        }
        if (s.file) {
            EXPECT_EQ(FileGroups(path), s.file);
            // The saving reader now holds what the file holds.
            std::string held;
            for (const auto& g : r.mine) held += (held.empty() ? "" : " ") + g.first + "=" + g.second.title;
            EXPECT_EQ(held, s.file);
        }
    }
    // The lock file beside the group file is left out of listings, as save temporaries are.
    EXPECT_EQ(OSfile((path + ".save.lock").c_str()), OS_FILE_FILE);
    EXPECT_EQ(OSisSaveTemporary("shared.save.lock"), 1);
}

// Readers in separate processes saving at the same time: every group each of them added is in the file.
TEST(AwinDefsTest, GroupFileSavedByProcessesAtOnce) {
    InitBase();
    std::string dir = MakeScratchDir("groupprocs");
    std::string path = dir + "/filters/busy";
    const int kReaders = 4, kSaves = 25;
    std::vector<pid_t> pids;
    for (int i = 0; i < kReaders; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(100);
            GroupReader r(path);
            int failed = 0;
            for (int n = 0; n < kSaves; n++) {
                r.Set("r" + std::to_string(i) + "-" + std::to_string(n), "t");
                failed += r.Save() != 0;
                usleep(20 * 1000);  // a reader saves after its user's actions, never back to back
            }
            _exit(failed);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Groups all;
    ASSERT_EQ(AWINreadGroups(path.c_str(), &all), 0);
    EXPECT_EQ(all.size(), (size_t)(kReaders * kSaves));
}

// A group file save whose lock file is a FIFO fails at once and changes nothing.
TEST(AwinDefsTest, GroupFileSaveRefusesFifos) {
    InitBase();
    std::string dir = MakeScratchDir("groupfifo");
    std::string path = dir + "/shared";
    WriteFile(path, AWINgroupLine("g0", TitleFilter("zero")) + "\n");
    ASSERT_EQ(mkfifo((path + ".save.lock").c_str(), 0600), 0);
    int status = RunInChild([&]() {
        Groups merged;
        Groups mine = {{"g1", TitleFilter("one")}};
        return AWINsaveGroupsMerged(path.c_str(), Groups(), mine, &merged) == -1 && merged.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (status == -SIGALRM ? "the save blocked" : "");
    EXPECT_EQ(FileGroups(path), "g0=zero");
}

// A filter group file (saved as a new file, or merged into the one the window read) and a query list in the
// place of something that is not a regular file: the save fails with the reason (errno for the window's
// message), writes nothing into it (a FIFO with a reader gets no byte), does not wait, and leaves it as it
// was; the groups or items are saved once a regular file may stand there. A link that leads nowhere (its
// disk away) is refused the same way, never replaced, and nothing is made where it leads.
TEST(AwinDefsTest, GroupFilesAndQueryListsRefuseWhatIsNotARegularFile) {
    InitBase();
    const char* const files[] = {"filter group file", "filter group file merged into", "query list"};
    std::vector<std::string> kinds(std::begin(kNotRegularKinds), std::end(kNotRegularKinds));
    kinds.push_back("link that leads nowhere");
    std::string dir = MakeScratchDir("notregular");
    for (const char* what : files) {
        for (const std::string& kind : kinds) {
            SCOPED_TRACE(std::string(what) + " as a " + kind);
            std::string file = dir + "/file", nowhere = dir + "/nowhere";
            bool dangling = kind == "link that leads nowhere";
            if (dangling)
                ASSERT_EQ(symlink(nowhere.c_str(), file.c_str()), 0);
            else
                ReplaceWithNotRegular(file, kind);
            struct stat was;
            ASSERT_EQ(lstat(file.c_str(), &was), 0);
            Groups mine = {{"g1", TitleFilter("one")}};
            std::vector<std::string> items = {"harbour()"};
            auto save = [&]() {
                if (strcmp(what, "query list") == 0) return LWINwriteList(file.c_str(), items);
                if (strcmp(what, "filter group file") == 0) return AWINwriteGroups(file.c_str(), mine);
                Groups merged;
                return AWINsaveGroupsMerged(file.c_str(), Groups(), mine, &merged);
            };
            int status = RunInChild([&]() {
                // A FIFO has a reader: a save written into it would not fail.
                int reader = kind == "FIFO" ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                errno = 0;
                int result = save();
                int why = errno;
                char got[64];
                if (reader >= 0 && read(reader, got, sizeof got) > 0) return 3;  // written into the FIFO
                if (result != -1) return 5;
                return OSsaveProblem(why) == (dangling ? "it is a link that leads nowhere" : NotRegularReason(kind))
                           ? 0
                           : 6;
            });
            EXPECT_EQ(status, 0) << (status == -SIGALRM ? "the save blocked" : "");
            EXPECT_EQ(OSfile(nowhere.c_str()), OS_FILE_NONE);
            struct stat now;
            ASSERT_EQ(lstat(file.c_str(), &now), 0);
            EXPECT_EQ(now.st_mode, was.st_mode);
            RestoreFile(file);
            EXPECT_EQ(save(), 0);
            std::vector<std::string> back;
            EXPECT_EQ(LWINreadList(file.c_str(), &back), 0);
            EXPECT_EQ(back.size(), 1u);
            if (strcmp(what, "query list") == 0) {
                EXPECT_EQ(ReadFile(file), "harbour()\n");
            } else {
                EXPECT_EQ(FileGroups(file), "g1=one");
            }
            RunCommand("rm -rf '" + file + "' '" + file + ".save.lock'");
        }
    }
}

TEST(AwinDefsTest, DateRangeDefaultsAndTwoDigitYears) {
    UseUtc();
    time_t now = 1718454896;  // 15 June 2024, 12:34:56
    AwinFilter f;
    long start = 0, end = 0;
    ASSERT_TRUE(AWINdateRange(f, now, &start, &end));
    EXPECT_EQ(start, 567993600);   // 1 January 1988
    EXPECT_EQ(end, 1718495999);    // 15 June 2024, 23:59:59
    struct Case {
        const char* year;
        long start;
    };
    const Case years[] = {{"0", 946684800}, {"05", 1104537600}, {"69", 3124224000}, {"70", 0}, {"99", 915148800}};
    for (const Case& c : years) {
        f.syear = c.year;
        ASSERT_TRUE(AWINdateRange(f, now, &start, &end)) << c.year;
        EXPECT_EQ(start, c.start) << c.year;
    }
    f = AwinFilter();
    f.emonth = "2";
    f.eday = "1";
    f.eyear = "24";
    ASSERT_TRUE(AWINdateRange(f, now, &start, &end));
    EXPECT_EQ(end, 1706831999);
    const char* bad[][3] = {{"13", "", ""}, {"0", "", ""}, {"", "32", ""}, {"", "0", ""}, {"", "", "x"}, {"1a", "", ""}};
    for (auto& b : bad) {
        AwinFilter g;
        g.smonth = b[0];
        g.sday = b[1];
        g.syear = b[2];
        EXPECT_FALSE(AWINdateRange(g, now, &start, &end)) << b[0] << "/" << b[1] << "/" << b[2];
        AwinFilter h;
        h.emonth = b[0];
        h.eday = b[1];
        h.eyear = b[2];
        EXPECT_FALSE(AWINdateRange(h, now, &start, &end));
    }
}

TEST(AwinDefsTest, FilterRunsItsTestsInTurn) {
    InitBase();
    struct Pattern {
        const char* pattern;
        const char* text;
        bool pass;
    };
    const Pattern patterns[] = {{"", "x", true},        {"*", "", true},          {"apple", "apple", true},
                                {"apple", "Apple", false}, {"apple", "apple pie", false}, {"a*", "avocado", true},
                                {"a*", "banana", false}, {"?pple", "Apple", true},   {"[", "[", false},
                                {"{x,y}z", "yz", true}};
    for (const Pattern& p : patterns)
        EXPECT_EQ(AWINpatternMatches(p.pattern, p.text), p.pass) << p.pattern << " " << p.text;

    std::vector<AwinEntry> all = Sample();
    all.push_back(Entry("avocado", "ann", 1577836800, "NOTE", 0, 40));
    struct Case {
        const char* title;
        const char* owner;
        int access;
        const char* type;
        int location;
        long start, end;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"", "", 0, nullptr, 0, 0, 2000000000, {"banana", "Apple", "apple", "cherry", "avocado"}},
        {"a*", "", 0, nullptr, 0, 0, 2000000000, {"apple", "avocado"}},
        {"", "bob", 0, nullptr, 0, 0, 2000000000, {"banana", "cherry"}},
        {"", "", 1, nullptr, 0, 0, 2000000000, {"banana", "apple", "avocado"}},
        {"", "", 2, nullptr, 0, 0, 2000000000, {"Apple", "cherry"}},
        {"", "", 0, "note", 0, 0, 2000000000, {"banana", "apple", "avocado"}},
        {"", "", 0, "*LINK", 0, 0, 2000000000, {"cherry"}},
        {"", "", 0, nullptr, 1, 0, 2000000000, {"banana", "avocado"}},
        // Both bounds are inclusive.
        {"", "", 0, nullptr, 0, 946684800, 1262304000, {"banana", "Apple", "apple"}},
    };
    for (const Case& c : cases) {
        std::vector<AwinEntry> entries = all;
        AwinFilter f;
        f.title = c.title;
        f.owner = c.owner;
        f.access = c.access;
        f.type = c.type ? 1 : 0;
        std::vector<unsigned long> asked;
        AWINapplyFilter(&entries, f, c.start, c.end, c.location,
                        [&](unsigned long e) {
                            asked.push_back(e);
                            return e == 5 || e == 40;
                        },
                        c.type);
        std::vector<std::string> kept;
        for (const AwinEntry& e : entries) kept.push_back(e.title);
        EXPECT_EQ(kept, c.kept) << c.title << c.owner << c.access << c.location;
        EXPECT_EQ(asked.size(), c.location == 1 ? all.size() : 0u);
    }
    // The location question is asked only of annotations that passed the tests before it.
    std::vector<AwinEntry> entries = all;
    AwinFilter f;
    f.owner = "bob";
    int asked = 0;
    AWINapplyFilter(&entries, f, 0, 2000000000, 1, [&](unsigned long) { return ++asked > 0; }, nullptr);
    EXPECT_EQ(asked, 2);
}

// Every kept input of the annotation window's fuzz target (seeds and findings) read as a group file and as
// an annotation file: groups keep their bounds and read back the same, annotations give lines of the fixed
// width in characters, in a single-byte and in a UTF-8 locale (UTF-8 titles are padded by characters).
TEST(AwinDefsTest, KeptFuzzInputsStayBounded) {
    InitBase();
    MessageLog log;
    std::string scratch = MakeScratchDir("kept");
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
        for (const char* folder : {"/fixtures/awin-fuzz", "/fixtures/awin"}) {
        std::string dir = std::string(TEST_SOURCE_DIR) + folder;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        while (struct dirent* entry = readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            std::string path = dir + "/" + entry->d_name;
            std::vector<std::pair<std::string, AwinFilter>> groups, again;
            ASSERT_EQ(AWINreadGroups(path.c_str(), &groups), 0) << path;
            for (const auto& g : groups) {
                EXPECT_LE(g.first.size(), (size_t)AWIN_VALUE_MAX);
                EXPECT_LE(AWINbuildFilterText(g.second).size(), (size_t)AWIN_FILTER_TEXT_MAX);
            }
            ASSERT_EQ(AWINwriteGroups((scratch + "/g").c_str(), groups), 0);
            ASSERT_EQ(AWINreadGroups((scratch + "/g").c_str(), &again), 0);
            ASSERT_EQ(again.size(), groups.size()) << path;
            for (size_t i = 0; i < groups.size(); i++)
                EXPECT_EQ(AWINgroupLine(again[i].first, again[i].second), AWINgroupLine(groups[i].first, groups[i].second));
            _Annot* list = ANNOTnew("kept", "probe", 0);
            ANNOTload(list, path.c_str());
            AwinColumns columns;
            for (const AwinEntry& e : AWINentries(list))
                EXPECT_EQ(AWINcharCount(AWINformatLine(e, columns, "Public", "Private")), 70u) << path << " " << locale;
            ANNOTdestroy(list);
        }
        closedir(d);
        }
    }
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    // The mixed file: its first and last lines are groups, the one with seven sortorder digits and five
    // hidden digits is not.
    std::vector<std::pair<std::string, AwinFilter>> mixed;
    AWINreadGroups((std::string(TEST_SOURCE_DIR) + "/fixtures/awin-fuzz/groups-mixed").c_str(), &mixed);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[1].first, "''quote");
    EXPECT_EQ(mixed[1].second.title, "'");
}
