// Annotation lists and files: the list operations, masks and ranges of saving, loading checks, a large
// round trip of awkward texts, and saves that fail without harming the previous file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "common/privatedev.h"
#include "common/testfiles.h"
#include "engine/annot.h"

namespace {

std::vector<int>& errors() {
    static std::vector<int> list;
    return list;
}
std::string& errorTexts() {
    static std::string texts;
    return texts;
}

class Annot : public ::testing::Test {
protected:
    void SetUp() override {
        // The file size limit's signal at its default action, as a process starts: the start-up sets it
        // aside, so that a save past the limit fails instead of ending the process.
        signal(SIGXFSZ, SIG_DFL);
        OSinitData(TAVORIN_DATA_DIR);
        ERRsetLookupFile(nullptr, nullptr);  // reports with their catalogue texts
        ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
            if (package && number) errors().push_back(number);
            if (text) errorTexts() += std::string(text) + "\n";
        }, nullptr);
        errors().clear();
        errorTexts().clear();
        dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    bool reported(int n) {
        for (int e : errors())
            if (e == n) return true;
        return false;
    }
    std::string dir_;
};

std::string titleOf(_Annot* a, eid e, int n) {
    const char* t = nullptr;
    return ANNOTgetItem(a, e, n, &t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ? t : "<none>";
}

}  // namespace

TEST_F(Annot, ListOperationsAndWalks) {
    _Annot* a = ANNOTnew("notes", "book", 3);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(ANNOTinqOwner(a), OSgetLoginId());
    ANNOTsetName(a, nullptr);
    EXPECT_STREQ(ANNOTinqName(a), "");
    for (const char* t : {"one", "two", "three"}) ASSERT_EQ(ANNOTaddItem(a, 7, t, nullptr, 0, 100, "note", "", ""), 0);
    ASSERT_EQ(ANNOTaddItem(a, 3, "first", "other", 1, 5, "link", "url", "http://x"), 0);
    EXPECT_EQ(ANNOTaddItem(a, 0, "none", nullptr, 0, 0, "", "", ""), -1);
    const char* type;
    int count = 0, access = -1;
    ASSERT_EQ(ANNOTcheckFirst(a, 7, &type, &count, &access), 1);
    EXPECT_STREQ(type, "note");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ANNOTcheckFirst(a, 8, &type, &count, &access), 0);
    EXPECT_EQ(ANNOTcheckElement(a, 3), 1);

    // A full walk in table order; deleting the item just handed out keeps the walk going.
    ASSERT_EQ(ANNOTstartFullSeq(a), 1);
    std::vector<std::string> seen;
    eid e;
    const char* t;
    while (ANNOTnextFullSeq(a, &e, &t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        seen.push_back(std::to_string(e) + ":" + t);
        if (std::string(t) == "one") {
            EXPECT_EQ(ANNOTdeleteItem(a, 7, 1), 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3:first", "7:one", "7:two", "7:three"}));
    // Deleting item 2 of three leaves the first and the third in order.
    ASSERT_EQ(ANNOTaddItem(a, 7, "four", nullptr, 0, 0, "", "", ""), 0);
    EXPECT_EQ(ANNOTdeleteItem(a, 7, 2), 0);
    EXPECT_EQ(titleOf(a, 7, 1), "two");
    EXPECT_EQ(titleOf(a, 7, 2), "four");
    EXPECT_EQ(ANNOTdeleteItem(a, 7, 3), 1);
    ASSERT_EQ(ANNOTstartSeq(a, 7), 1);
    seen.clear();
    while (ANNOTnextSeq(a, &t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) seen.push_back(t);
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "four"}));
    EXPECT_EQ(ANNOTdeleteAllItems(a), 0);
    EXPECT_EQ(ANNOTcheckElement(a, 3), 0);
    ANNOTdestroy(a);
}

TEST_F(Annot, SaveMasksRangesAndLoadChecks) {
    std::string path = dir_ + "/a.ann";
    _Annot* a = ANNOTnew("notes", "Manual", 2);
    ANNOTaddItem(a, 105, "public", nullptr, 0, 1, "note", "", "");
    ANNOTaddItem(a, 105, "private", nullptr, 1, 2, "note", "", "");
    ANNOTaddItem(a, 300, "theirs", "someone-else", 0, 3, "note", "", "");
    struct {
        int mask;
        std::vector<std::string> titles;
    } cases[] = {{1, {"public"}}, {2, {"private"}}, {4, {"public", "private", "theirs"}}};
    for (auto& c : cases) {
        ASSERT_EQ(ANNOTsave(a, path.c_str(), c.mask), 0);
        _Annot* b = ANNOTnew("", "manual", 2);  // the book compared without regard to case
        ASSERT_EQ(ANNOTload(b, path.c_str()), 0) << c.mask;
        EXPECT_STREQ(ANNOTinqName(b), "notes");
        std::vector<std::string> got;
        const char* t;
        ANNOTstartFullSeq(b);
        while (ANNOTnextFullSeq(b, nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) got.push_back(t);
        EXPECT_EQ(got, c.titles) << c.mask;
        ANNOTdestroy(b);
    }
    // The range 101..200 with offset -100 writes 5; loading it with offset 100 gives 105 again.
    ASSERT_EQ(ANNOTsaveRange(a, path.c_str(), 4, nullptr, 2, 101, 200, -100), 0);
    EXPECT_NE(ReadFile(path).find("<SOURCE value=\"5\""), std::string::npos);
    EXPECT_EQ(ReadFile(path).find("theirs"), std::string::npos);
    _Annot* b = ANNOTnew("", "Manual", 2);
    ASSERT_EQ(ANNOTloadOffset(b, path.c_str(), "Manual", 2, 100), 0);
    EXPECT_EQ(titleOf(b, 105, 1), "public");
    EXPECT_EQ(ANNOTcheckElement(b, 5), 0);
    // Another book, another revision, a missing file.
    EXPECT_EQ(ANNOTloadOffset(b, path.c_str(), "Other", 2, 0), 2);
    EXPECT_EQ(ANNOTloadOffset(b, path.c_str(), "Manual", 7, 0), 3);
    EXPECT_EQ(ANNOTloadOffset(b, path.c_str(), "Manual", -1, 0), 0);
    EXPECT_EQ(ANNOTload(b, (dir_ + "/missing.ann").c_str()), 1);
    EXPECT_TRUE(reported(6430));
    ANNOTdestroy(b);
    ANNOTdestroy(a);
}

TEST_F(Annot, HandWrittenFiles) {
    std::string path = dir_ + "/h.ann";
    WriteFile(path,
              "<annotlist NAME=\"n\" owner=\"joe\" book=\"bk\" rev=\"-1\">\n"
              "<link type=\"note\" access=\"0\" time=\"12\" title=\"kept\">\n"
              "\t<source value=\"4\"><target value='v' type='t'>\n</link>\n"
              "<LINK type=\"note\" access=\"0\" time=\"13\" title=\"no source\">\n</LINK>\n"
              "<STRANGE>\n"
              "</ANNOTLIST>\n");
    _Annot* a = ANNOTnew("", "bk", 0);
    ASSERT_EQ(ANNOTload(a, path.c_str()), 0);
    EXPECT_TRUE(reported(4433));
    EXPECT_TRUE(reported(2430));
    const char *owner, *tt, *tv;
    long time;
    ASSERT_EQ(ANNOTgetItem(a, 4, 1, nullptr, &owner, nullptr, &time, nullptr, &tt, &tv), 1);
    EXPECT_STREQ(owner, "joe");
    EXPECT_EQ(time, 12);
    EXPECT_STREQ(tt, "t");
    EXPECT_STREQ(tv, "v");
    int total = 0;
    ANNOTstartFullSeq(a);
    while (ANNOTnextFullSeq(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) total++;
    EXPECT_EQ(total, 1);  // the LINK without SOURCE is not added
    ANNOTdestroy(a);

    // External entities are not read from annotation files.
    WriteFile(dir_ + "/secret.txt", "<LINK type=\"x\" access=\"0\" time=\"1\" title=\"leaked\"><SOURCE value=\"9\"></LINK>");
    WriteFile(path, "<!DOCTYPE ANNOTLIST [<!ENTITY ext SYSTEM \"" + dir_ + "/secret.txt\">]>\n"
                    "<ANNOTLIST name=\"n\" owner=\"joe\" book=\"bk\" rev=\"0\">\n&ext;\n</ANNOTLIST>\n");
    a = ANNOTnew("", "bk", 0);
    ANNOTload(a, path.c_str());
    EXPECT_EQ(ANNOTcheckElement(a, 9), 0);
    ANNOTdestroy(a);
}

// 10,000 items whose texts hold both quotes, "<", "&", line ends, bytes above 0x7F and long runs.
TEST_F(Annot, RoundTripOfAwkwardTexts) {
    std::mt19937 rng(99);
    const char pieces[][8] = {"\"", "'", "<", ">", "&", "&#38;", "\n", "\r", "\t", "\xe9", "\xff", "a", " ", "=", "/"};
    auto randomText = [&](size_t maxLen) {
        std::string s;
        size_t len = rng() % maxLen;
        while (s.size() < len) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        return s;
    };
    struct Item {
        eid e;
        std::string title, type, ttype, tvalue;
        int access;
        long time;
    };
    std::vector<Item> items;
    _Annot* a = ANNOTnew("name \"with\" 'quotes'", "book", 1);
    for (int i = 0; i < 10000; i++) {
        Item it{(eid)(1 + rng() % 3000), randomText(i % 100 == 0 ? 5000 : 60), randomText(10), randomText(10),
                randomText(i % 50 == 0 ? 2000 : 80), (int)(rng() % 2), (long)rng()};
        if (i == 0) it.title = "both \" and ' quotes";
        items.push_back(it);
        ASSERT_EQ(ANNOTaddItem(a, it.e, it.title.c_str(), nullptr, it.access, it.time, it.type.c_str(),
                               it.ttype.c_str(), it.tvalue.c_str()), 0);
    }
    std::string path = dir_ + "/big.ann";
    ASSERT_EQ(ANNOTsave(a, path.c_str(), 4), 0);
    _Annot* b = ANNOTnew("", "book", 1);
    ASSERT_EQ(ANNOTload(b, path.c_str()), 0);
    EXPECT_TRUE(errors().empty());
    EXPECT_STREQ(ANNOTinqName(b), ANNOTinqName(a));
    // Same items per element, in the same order.
    std::vector<int> seen(3001, 0);
    for (const Item& it : items) {
        int n = ++seen[it.e];
        const char *title, *owner, *type, *ttype, *tvalue;
        int access;
        long time;
        ASSERT_EQ(ANNOTgetItem(b, it.e, n, &title, &owner, &access, &time, &type, &ttype, &tvalue), 1);
        ASSERT_EQ(title, it.title);
        EXPECT_EQ(type, it.type);
        EXPECT_EQ(ttype, it.ttype);
        EXPECT_EQ(tvalue, it.tvalue);
        EXPECT_EQ(access, it.access);
        EXPECT_EQ(time, it.time);
        EXPECT_STREQ(owner, ANNOTinqOwner(a));
    }
    ANNOTdestroy(b);
    ANNOTdestroy(a);
}

TEST_F(Annot, FailedSaveKeepsThePreviousFile) {
    // The save to /dev/full below runs, as root, in a private /dev: a fault in the rule that writes a
    // device in place could then replace only the copy.
    if (!PrivateDevWhenRoot()) GTEST_SKIP() << "running as root without a private mount namespace for /dev";
    std::string path = dir_ + "/keep.ann";
    _Annot* a = ANNOTnew("n", "book", 0);
    ANNOTaddItem(a, 2, "old", nullptr, 0, 1, "note", "", "");
    ASSERT_EQ(ANNOTsave(a, path.c_str(), 4), 0);
    // A private file stays private when it is saved again.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(ANNOTsave(a, path.c_str(), 4), 0);
    struct stat mode;
    ASSERT_EQ(stat(path.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    std::string before = ReadFile(path);
    for (int i = 0; i < 2000; i++) ANNOTaddItem(a, 3, std::string(200, 'n').c_str(), nullptr, 0, 1, "note", "", "");

    // A file system that fills up: writes beyond 4 KB fail.
    struct rlimit old, small = {4096, 4096};
    getrlimit(RLIMIT_FSIZE, &old);
    small.rlim_max = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = ANNOTsave(a, path.c_str(), 4);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r, 1);
    // The report says why the file was not written.
    EXPECT_TRUE(reported(2431));
    EXPECT_NE(errorTexts().find("Cannot write the annotation file " + path + ": " + strerror(EFBIG)), std::string::npos)
        << errorTexts();
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(OSdirectoryCount(dir_.c_str(), 0), 1);  // no temporary file left

    // A device that is always full is written in place and reported, never replaced.
    errorTexts().clear();
    EXPECT_EQ(ANNOTsave(a, "/dev/full", 4), 1);
    EXPECT_NE(errorTexts().find(strerror(ENOSPC)), std::string::npos) << errorTexts();
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ANNOTdestroy(a);
}

// A save killed on the way (here by the file-size limit's signal, put back at its default action in a
// child) leaves its temporary file; the next save of the path removes it, but neither a temporary file that
// a save in progress holds nor other files beside it.
TEST_F(Annot, TemporaryFilesOfKilledSavesAreRemovedByTheNextSave) {
    std::string path = dir_ + "/index.cat";
    _Annot* a = ANNOTnew("n", "book", 0);
    for (int i = 0; i < 100; i++) ANNOTaddItem(a, 3, std::string(200, 'n').c_str(), nullptr, 0, 1, "note", "", "");
    pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit small = {2048, 2048};
        setrlimit(RLIMIT_FSIZE, &small);
        ANNOTsave(a, path.c_str(), 4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(OSdirectoryCount(dir_.c_str(), 0), 1);  // the killed save's temporary file

    // A save in progress (its temporary file locked) and files that only look alike are left alone.
    std::string live = dir_ + "/.index.cat.tav-Live01";
    WriteFile(live, "in progress");
    int fd = open(live.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    for (const char* other : {"index.cat.save.backup", "index.cat.bak123", ".index.cat.tav-toolong1", ".index.cat.tav-",
                              ".index.cat.tav-ab-cde"})
        WriteFile(dir_ + "/" + other, "keep");

    ASSERT_EQ(ANNOTsave(a, path.c_str(), 4), 0);
    close(fd);
    _Annot* back = ANNOTnew("n", "book", 0);
    ASSERT_EQ(ANNOTload(back, path.c_str()), 0);
    EXPECT_EQ(titleOf(back, 3, 100), std::string(200, 'n'));
    ANNOTdestroy(back);
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".index.cat.tav-", ".index.cat.tav-Live01", ".index.cat.tav-ab-cde",
                                               ".index.cat.tav-toolong1", "index.cat", "index.cat.bak123",
                                               "index.cat.save.backup"}));
    ANNOTdestroy(a);
}

// The changes no merged save has written yet: only the list owner's own items (the ones the owner's files
// hold) are pending; a failed save keeps them, and each save that works takes out those of its file.
TEST_F(Annot, PendingChangesUntilAMergedSaveWritesThem) {
    _Annot* a = ANNOTnew("n", "book", 0);
    ASSERT_NE(a, nullptr);
    ANNOTsetOwner(a, "me");
    EXPECT_EQ(ANNOTinqPendingChange(a, 0, nullptr, nullptr), 0);
    ANNOTaddItem(a, 2, "public", nullptr, 0, 1, "bookmark", "", "");
    ANNOTaddItem(a, 3, "private", nullptr, 1, 1, "bookmark", "", "");
    ANNOTaddItem(a, 4, "theirs", "someone", 0, 1, "bookmark", "", "");
    auto pending = [&] {
        std::vector<std::pair<eid, int>> out;
        eid element = 0;
        int access = -1;
        for (int i = 0; ANNOTinqPendingChange(a, i, &element, &access); i++) out.push_back({element, access});
        return out;
    };
    using Changes = std::vector<std::pair<eid, int>>;
    EXPECT_EQ(pending(), (Changes{{2, 0}, {3, 1}}));
    EXPECT_EQ(ANNOTinqPendingChange(a, -1, nullptr, nullptr), 0);
    // A folder in the file's place: the save fails and nothing is taken out.
    std::string publicFile = dir_ + "/public.cat", privateFile = dir_ + "/private.cat";
    ASSERT_EQ(mkdir(publicFile.c_str(), 0755), 0);
    EXPECT_EQ(ANNOTsaveMergedRange(a, publicFile.c_str(), 1, nullptr, 0, -1, -1, 0), 1);
    EXPECT_EQ(pending(), (Changes{{2, 0}, {3, 1}}));
    ASSERT_EQ(rmdir(publicFile.c_str()), 0);
    EXPECT_EQ(ANNOTsaveMergedRange(a, publicFile.c_str(), 1, nullptr, 0, -1, -1, 0), 0);
    EXPECT_EQ(pending(), (Changes{{3, 1}}));
    // A deletion is a change too, until it is saved.
    EXPECT_EQ(ANNOTdeleteItem(a, 2, 1), 0);
    EXPECT_EQ(pending(), (Changes{{3, 1}, {2, 0}}));
    EXPECT_EQ(ANNOTsaveMergedRange(a, privateFile.c_str(), 2, nullptr, 0, -1, -1, 0), 0);
    EXPECT_EQ(ANNOTsaveMergedRange(a, publicFile.c_str(), 1, nullptr, 0, -1, -1, 0), 0);
    EXPECT_EQ(pending(), Changes{});
    ANNOTdestroy(a);
}

// A merged save onto a file it cannot read as this book's (another compile, another book, a file that does
// not parse as one) never drops what the file holds: the file is kept whole as PATH.kept.N and named in a
// report, and a new file holds the list's annotations. A second such save keeps the next N.
TEST_F(Annot, AMergedSaveKeepsAFileOfAnotherCompileWhole) {
    struct Case {
        const char* name;
        const char* book;
        int revision;
    };
    const Case cases[] = {{"another compile", "book", 1}, {"another book", "other", 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = dir_ + "/" + k.book + std::to_string(k.revision) + ".cat";
        _Annot* old = ANNOTnew("n", k.book, k.revision);
        ANNOTsetOwner(old, "me");
        ANNOTaddItem(old, 7, "made on the old compile", nullptr, 1, 1, "bookmark", "", "");
        ASSERT_EQ(ANNOTsave(old, path.c_str(), 2), 0);
        std::string before = ReadFile(path);
        ANNOTdestroy(old);

        _Annot* now = ANNOTnew("n", "book", 2);
        ANNOTsetOwner(now, "me");
        EXPECT_EQ(ANNOTload(now, path.c_str()), k.revision == 1 ? 3 : 2);
        for (int round = 1; round <= 2; round++) {
            errors().clear();
            ANNOTaddItem(now, 9, ("made now " + std::to_string(round)).c_str(), nullptr, 1, 2, "bookmark", "", "");
            ASSERT_EQ(ANNOTsaveMergedRange(now, path.c_str(), 2, nullptr, 2, -1, -1, 0), 0);
            std::string kept = path + ".kept." + std::to_string(round);
            EXPECT_EQ(ReadFile(kept), before);
            EXPECT_TRUE(reported(2443));
            EXPECT_NE(errorTexts().find(kept), std::string::npos);
            // The next round finds a file of another compile in the place again.
            _Annot* back = ANNOTnew("", "book", 2);
            ASSERT_EQ(ANNOTload(back, path.c_str()), 0);
            EXPECT_EQ(titleOf(back, 9, round), "made now " + std::to_string(round));
            ANNOTdestroy(back);
            if (round == 1) WriteFile(path, before);
        }
        ANNOTdestroy(now);
    }
    // A file of this compile is merged as before: nothing is kept aside.
    std::string path = dir_ + "/same.cat";
    _Annot* a = ANNOTnew("n", "book", 2);
    ANNOTaddItem(a, 3, "first", nullptr, 1, 1, "bookmark", "", "");
    ASSERT_EQ(ANNOTsaveMergedRange(a, path.c_str(), 2, nullptr, 2, -1, -1, 0), 0);
    ANNOTaddItem(a, 4, "second", nullptr, 1, 1, "bookmark", "", "");
    ASSERT_EQ(ANNOTsaveMergedRange(a, path.c_str(), 2, nullptr, 2, -1, -1, 0), 0);
    EXPECT_EQ(OSfile((path + ".kept.1").c_str()), OS_FILE_NONE);
    ANNOTdestroy(a);
}
