// History lists and files, and the toolkit's histories with event recording from a view.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "bkl/hist.h"
#include "common/testchild.h"

namespace {

int Add(_Hist* h, int position, const char* title, int genre = 6, long element = 0) {
    return HISTinsertItem(h, position, title, genre, nullptr, "book", 1, "view", 1, element, 100 + element);
}

std::string Titles(_Hist* h) {
    std::string out;
    for (int n = 1; n <= HISTinqSize(h); n++) out += std::string(HISTinqTitle(h, n)) + ",";
    return out;
}

TEST(Hist, InsertionPositionsMaximumAndMask) {
    _Hist* h = HISTnew(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(HISTinqName(h), "");
    EXPECT_EQ(HISTinqMaxSize(h), 64);
    HISTsetMaxSize(h, 3);
    EXPECT_EQ(Add(h, 0, "a"), 0);
    EXPECT_EQ(Add(h, 0, "b"), 0);
    EXPECT_EQ(Add(h, 5, "x"), 3);  // beyond a list of 2
    EXPECT_EQ(Add(h, -3, "x"), 3);
    EXPECT_EQ(Add(h, 1, "front"), 0);
    EXPECT_EQ(Titles(h), "front,a,b,");
    // The maximum cuts from the front: a fourth event pushes out the first ...
    EXPECT_EQ(Add(h, 0, "c"), 0);
    EXPECT_EQ(Titles(h), "a,b,c,");
    // ... and an event inserted at the front of a full history is itself dropped.
    EXPECT_EQ(Add(h, 1, "dropped"), 0);
    EXPECT_EQ(Titles(h), "a,b,c,");
    EXPECT_EQ(Add(h, 2, "second"), 0);
    EXPECT_EQ(Titles(h), "second,b,c,");

    HISTsetEventMask(h, 0x60);
    EXPECT_EQ(Add(h, 0, "script", 5), 0);
    EXPECT_EQ(Add(h, 0, "location", 6), 0);
    EXPECT_EQ(Add(h, 0, "other", 4), 2);
    EXPECT_EQ(Titles(h), "c,script,location,");

    EXPECT_EQ(HISTdeleteItem(h, 4), 3);
    EXPECT_EQ(HISTdeleteItem(h, -1), 0);
    EXPECT_EQ(Titles(h), "c,script,");
    EXPECT_EQ(HISTsetComment(h, 2, "remark"), 0);
    EXPECT_EQ(HISTsetComment(h, 9, "remark"), 3);
    EXPECT_STREQ(HISTinqComment(h, 2), "remark");
    EXPECT_EQ(HISTinqTitle(h, 9), nullptr);
    EXPECT_EQ(HISTinqGenre(h, 9), 0);
    EXPECT_EQ(HISTinqElement(h, 9), 0);
    EXPECT_EQ(HISTinqTimestamp(h, 9), -1);
    EXPECT_EQ(HISTclear(h), 0);
    EXPECT_EQ(HISTinqSize(h), 0);
    HISTdestroy(h);
}

TEST(Hist, SaveAndLoadRoundTripMarkupAndNonAscii) {
    std::string dir = MakeScratchDir("histfile");
    _Hist* h = HISTnew("My \"journal\" <1>");
    const char* titles[] = {"Chapter <1> & \"notes\" caf\xc3\xa9 \xe6\x97\xa5", " lead and trail ", "a]]>b </x>",
                            "tab\there\nnewline", "plain", "\nlead", "trail\n", "cr\rhere", "crlf\r\nx", "a  b", "x\t", "end\r\n"};
    long element = 10;
    // Every third event records the collection of its book (as events of older journals do not).
    const char* collection = "/srv/sh\"elf&lib";
    for (const char* t : titles) {
        ASSERT_EQ(HISTinsertItem(h, 0, t, 6, element % 20 ? "v<b>" : nullptr, "bo\"ok&#38;", 3, "vi&ew", 2, element,
                                 1000 + element, element % 30 ? nullptr : collection),
                  0);
        element += 10;
    }
    HISTsetComment(h, 2, "\ncomment with </TITLE> & <b>\n");
    std::string path = dir + "/journal";
    ASSERT_EQ(HISTsave(h, path.c_str()), 0);
    // An added attribute of LOCATION, after those that were always there, and only where there is one.
    std::string text = ReadFile(path);
    size_t said = text.find(" element=30 collection=\"/srv/sh&#34;elf&#38;lib\">\n");
    EXPECT_NE(said, std::string::npos) << text;
    EXPECT_EQ(text.find("collection=", said + 12 + 1), text.find(" element=60 collection=") + 12) << text;
    EXPECT_NE(text.find(" element=20>\n"), std::string::npos) << text;

    _Hist* back = HISTnew(nullptr);
    ASSERT_EQ(HISTload(back, path.c_str()), 0);
    EXPECT_STREQ(HISTinqName(back), "My \"journal\" <1>");
    ASSERT_EQ(HISTinqSize(back), 12);
    for (int n = 1; n <= 12; n++) {
        EXPECT_STREQ(HISTinqTitle(back, n), titles[n - 1]) << n;
        int revision = 0;
        long root = 0;
        EXPECT_STREQ(HISTinqBook(back, n, &revision), "bo\"ok&#38;");
        EXPECT_EQ(revision, 3);
        EXPECT_STREQ(HISTinqView(back, n, &root), "vi&ew");
        EXPECT_EQ(root, 2);
        EXPECT_EQ(HISTinqElement(back, n), 10L * n);
        EXPECT_EQ(HISTinqTimestamp(back, n), 1000 + 10L * n);
        EXPECT_EQ(HISTinqGenre(back, n), 6);
        EXPECT_EQ(HISTinqVbook(back, n) ? std::string(HISTinqVbook(back, n)) : std::string(), n % 2 ? "v<b>" : "");
        EXPECT_STREQ(HISTinqCollection(back, n), n % 3 ? nullptr : collection) << n;
    }
    EXPECT_STREQ(HISTinqComment(back, 2), "\ncomment with </TITLE> & <b>\n");
    EXPECT_EQ(HISTinqComment(back, 1), nullptr);
    HISTdestroy(back);
    HISTdestroy(h);
}

// Every control character that a C string can hold, in the list's name and in an event's book, virtual
// book and view, loads back as saved: the reader would fold a raw form feed or escape to a blank.
TEST(Hist, ControlCharactersInNamesLoadBackAsSaved) {
    std::string dir = MakeScratchDir("histctl");
    std::vector<int> controls;
    for (int c = 1; c < 0x20; c++) controls.push_back(c);
    controls.push_back(0x7f);
    for (int c : controls) {
        SCOPED_TRACE(c);
        std::string name = std::string("a") + (char)c + "b", view = std::string("v") + (char)c + "w";
        std::string book = std::string("b") + (char)c, vbook = std::string(1, (char)c) + "vb";
        _Hist* h = HISTnew(name.c_str());
        ASSERT_EQ(HISTinsertItem(h, 0, "t", 6, vbook.c_str(), book.c_str(), 1, view.c_str(), 2, 3, 4), 0);
        std::string path = dir + "/journal";
        ASSERT_EQ(HISTsave(h, path.c_str()), 0);
        _Hist* back = HISTnew(nullptr);
        ASSERT_EQ(HISTload(back, path.c_str()), 0);
        EXPECT_EQ(std::string(HISTinqName(back)), name);
        ASSERT_EQ(HISTinqSize(back), 1);
        EXPECT_EQ(std::string(HISTinqView(back, 1, nullptr)), view);
        EXPECT_EQ(std::string(HISTinqBook(back, 1, nullptr)), book);
        EXPECT_EQ(std::string(HISTinqVbook(back, 1)), vbook);
        HISTdestroy(back);
        HISTdestroy(h);
    }
}

TEST(Hist, LoadingKeepsTheLastEventsAndReportsDamage) {
    std::string dir = MakeScratchDir("histload");
    std::string text = "<EVENTLIST name=\"seventy\">\n";
    for (int i = 1; i <= 70; i++)
        text += "\t<EVENT genre=6 time=" + std::to_string(i) + ">\n\t\t<TITLE>event " + std::to_string(i) +
                "</>\n\t\t<COMMENT></>\n\t\t<LOCATION vbook=\"\" book=\"b\" rev=0 view=\"v\" root=1 element=" +
                std::to_string(i) + ">\n\t</EVENT>\n";
    text += "</EVENTLIST>\n";
    WriteFile(dir + "/seventy", text);
    _Hist* h = HISTnew(nullptr);
    ASSERT_EQ(HISTload(h, (dir + "/seventy").c_str()), 0);
    ASSERT_EQ(HISTinqSize(h), 64);
    EXPECT_STREQ(HISTinqTitle(h, 1), "event 7");
    EXPECT_STREQ(HISTinqTitle(h, -1), "event 70");
    EXPECT_EQ(HISTinqElement(h, 1), 7);
    HISTdestroy(h);

    // A last EVENT that is not closed: the complete ones load and 4432 is reported; unknown elements and a
    // TITLE outside an EVENT are reported too.
    OSinitData(DataDir().c_str());
    Recorder r;
    BKLsetErrCallback(nullptr, Recorder::Callback, &r);
    WriteFile(dir + "/cut", "<EVENTLIST name=x>\n<TITLE>stray</>\n<EVENT genre=5 time=1>\n<TITLE>one</>\n<BOGUS>\n</EVENT>\n"
                            "<EVENT genre=5 time=2>\n<TITLE>two</>\n");
    h = HISTnew(nullptr);
    EXPECT_EQ(HISTload(h, (dir + "/cut").c_str()), 0);
    EXPECT_EQ(Titles(h), "one,");
    EXPECT_TRUE(r.Has(4432));
    EXPECT_TRUE(r.Has(4430));
    EXPECT_TRUE(r.Has(4431));
    EXPECT_EQ(HISTload(h, (dir + "/missing").c_str()), 1);
    EXPECT_TRUE(r.Has(2000));
    EXPECT_EQ(HISTsave(h, (dir + "/no/such/dir/file").c_str()), 1);
    HISTdestroy(h);
    BKLsetErrCallback(nullptr, nullptr, nullptr);
}

TEST(Hist, AFailedSaveLeavesThePreviousFile) {
    std::string dir = MakeScratchDir("histfull");
    std::string path = dir + "/journal";
    _Hist* h = HISTnew("old");
    Add(h, 0, "kept");
    ASSERT_EQ(HISTsave(h, path.c_str()), 0);
    std::string before = ReadFile(path);
    for (int i = 0; i < 400; i++) Add(h, 0, std::string(200, 'x').c_str(), 6, i);
    HISTsetMaxSize(h, 1000);
    for (int i = 0; i < 400; i++) Add(h, 0, std::string(200, 'y').c_str(), 6, i);
    // A child whose files may not grow beyond 4 KB stands for a full disk. It starts as a program does,
    // with the limit's signal at its default action: the start-up sets it aside.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        OSinitData(DataDir().c_str());
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(HISTsave(h, path.c_str()) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(OSdirectoryCount(dir.c_str(), 0), 1);  // no temporary file left behind
    HISTdestroy(h);
}

// A journal save killed before its rename (here by the file-size limit's signal, put back at its default
// action in a child) leaves its temporary file; the next save removes it. A FIFO or a device in a
// journal's place is refused at once instead of holding the reader.
TEST(Hist, KilledSavesAreCleanedUpAndOddFilesRefused) {
    std::string dir = MakeScratchDir("histkilled");
    std::string path = dir + "/journal";
    _Hist* h = HISTnew("j");
    for (int i = 0; i < 100; i++) Add(h, 0, std::string(200, 'k').c_str(), 6, i);
    for (int round = 0; round < 2; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit = {2048, 2048};
            setrlimit(RLIMIT_FSIZE, &limit);
            HISTsave(h, path.c_str());
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    }
    // The second killed save removed the first one's leftover and left its own.
    EXPECT_EQ(OSdirectoryCount(dir.c_str(), 0), 1);
    EXPECT_EQ(OSfile(path.c_str()), OS_FILE_NONE);
    ASSERT_EQ(HISTsave(h, path.c_str()), 0);
    EXPECT_EQ(OSdirectoryCount(dir.c_str(), 0), 1);  // the journal alone
    _Hist* back = HISTnew(nullptr);
    ASSERT_EQ(HISTload(back, path.c_str()), 0);
    EXPECT_EQ(HISTinqSize(back), HISTinqSize(h));
    HISTdestroy(back);
    HISTdestroy(h);

    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    for (const char* name : {"fifo", "zero"}) {
        int end = RunInChild([&] {
            _Hist* odd = HISTnew(nullptr);
            int r = HISTload(odd, (dir + "/" + name).c_str());
            return r == 1 && HISTinqSize(odd) == 0 ? 0 : 2;
        }, 40);
        EXPECT_EQ(end, 0) << name << (end == -SIGALRM ? ": the load waited" : "");
    }
}

// A text without carriage returns and without line ends at either end: SGML drops a line end that begins
// or ends an element's text.
std::string Text(const char* s) {
    std::string t;
    for (const char* p = s ? s : ""; *p; p++)
        if (*p != '\r') t += *p;
    while (!t.empty() && t.front() == '\n') t.erase(0, 1);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

// Every fixture (findings of the history-file fuzz target among them): what loads, saved and loaded again,
// gives back the same events.
TEST(Hist, FixturesRoundTrip) {
    std::string dir = MakeScratchDir("histfix");
    std::string fixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/hist";
    DIR* d = opendir(fixtures.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (struct dirent* entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        files++;
        std::string path = fixtures + "/" + entry->d_name;
        _Hist* first = HISTnew(nullptr);
        HISTload(first, path.c_str());
        ASSERT_EQ(HISTsave(first, (dir + "/saved").c_str()), 0) << path;
        _Hist* second = HISTnew(nullptr);
        ASSERT_EQ(HISTload(second, (dir + "/saved").c_str()), 0) << path;
        EXPECT_STREQ(HISTinqName(second), HISTinqName(first)) << path;
        ASSERT_EQ(HISTinqSize(second), HISTinqSize(first)) << path;
        for (int n = 1; n <= HISTinqSize(first); n++) {
            EXPECT_EQ(Text(HISTinqTitle(second, n)), Text(HISTinqTitle(first, n))) << path;
            EXPECT_EQ(Text(HISTinqComment(second, n)), Text(HISTinqComment(first, n))) << path;
            int r1 = 0, r2 = 0;
            EXPECT_STREQ(HISTinqBook(second, n, &r2), HISTinqBook(first, n, &r1)) << path;
            EXPECT_STREQ(HISTinqVbook(second, n), HISTinqVbook(first, n)) << path;
            EXPECT_STREQ(HISTinqView(second, n, nullptr), HISTinqView(first, n, nullptr)) << path;
            EXPECT_STREQ(HISTinqCollection(second, n), HISTinqCollection(first, n)) << path;
            EXPECT_EQ(r1, r2);
            EXPECT_EQ(HISTinqElement(second, n), HISTinqElement(first, n));
        }
        HISTdestroy(first);
        HISTdestroy(second);
    }
    closedir(d);
    EXPECT_GE(files, 3);
}

// A view as the GUI half would make it, for recording.
struct FakeView {
    _BklView view;
    explicit FakeView(_BklBook* b, _Hist* own = nullptr) {
        memset(&view, 0, sizeof view);
        view.book = b;
        view.name = (char*)"main";
        view.root = 1;
        view.top = 11;
        view.history = own;
        view.historyState = own ? 1 : 0;
    }
};

TEST(Histories, RecordingIntoToolkitHistories) {
    std::string dir;
    _BklContext* c = NewContext("recording", &dir);
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BklHistory* h = BKLnewHistory(c, 64);
    ASSERT_NE(h, nullptr);
    FakeView v(b);
    EXPECT_EQ(_BKLrecordLocationEvent(&v.view, 11), 0);
    EXPECT_EQ(BKLinqHistorySize(h), 0);  // switched off
    EXPECT_EQ(BKLtoggleHistory(h, 1), 0);
    _BKLrecordLocationEvent(&v.view, 11);
    _BKLrecordScriptEvent(&v.view, 10, "xol-launch", "viewer a.png");
    EXPECT_EQ(BKLinqHistorySize(h), 2);
    EXPECT_EQ(BKLinqHistorySerialNumber(h), 2);
    EXPECT_STREQ(BKLinqHistoryBook(h, 1), "travel");
    EXPECT_STREQ(BKLinqHistoryView(h, 1), "main");
    EXPECT_EQ(BKLinqHistoryElement(h, 1), 11);
    EXPECT_EQ(BKLinqHistoryRoot(h, 1), 1);
    EXPECT_STREQ(BKLinqHistoryTitle(h, 2), "travel: xol-launch viewer a.png");
    // With the collection the book was read from: another collection's book of that folder name is another
    // book.
    EXPECT_STREQ(HISTinqCollection(h->list, 1), SamplesDir().c_str());
    BKLtoggleHistory(h, 0);
    _BKLrecordLocationEvent(&v.view, 12);
    EXPECT_EQ(BKLinqHistorySize(h), 2);

    // The location title: alias cut to 56, ": ", 53 characters of text, "...".
    BKLsetBookAlias(b, std::string(80, 'A').c_str());
    BKLtoggleHistory(h, 1);
    _BKLrecordLocationEvent(&v.view, 11);
    char text[54];
    _BKLgetElementText(b->et, 11, text, sizeof text);
    EXPECT_EQ(strlen(text), 53u);
    EXPECT_EQ(std::string(BKLinqHistoryTitle(h, 3)), std::string(56, 'A') + ": " + text + "...");

    // Save and load through the toolkit; deleting item 0 removes the newest.
    std::string path = dir + "/hist";
    EXPECT_EQ(BKLsaveHistory(h, path.c_str()), 0);
    _BklHistory* back = BKLnewHistory(c, 64);
    EXPECT_EQ(BKLloadHistory(back, path.c_str()), 0);
    EXPECT_EQ(BKLinqHistorySize(back), 3);
    EXPECT_STREQ(BKLinqHistoryTitle(back, 2), "travel: xol-launch viewer a.png");
    EXPECT_EQ(BKLdeleteHistoryItem(back, 0), 0);
    EXPECT_EQ(BKLinqHistorySize(back), 2);
    EXPECT_STREQ(BKLinqHistoryTitle(back, -1), "travel: xol-launch viewer a.png");
    EXPECT_EQ(BKLloadHistory(back, (dir + "/missing").c_str()), -1);
    BKLdestroyHistory(back);
    EXPECT_EQ(BKLinqHistorySize(nullptr), -1);
    EXPECT_EQ(BKLtoggleHistory(nullptr, 1), -1);
    // The context destroys the histories it still has.
    BKLdestroyContext(c);
}

TEST(Histories, ViewsOwnHistoryAndSnapshots) {
    _BklContext* c = NewContext("snapshots");
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _Hist* own = HISTnew(nullptr);
    FakeView v(b, own);
    EXPECT_EQ(_BKLsnapshotView(&v.view), 0);
    EXPECT_EQ(_BKLsnapshotView(&v.view), 0);
    EXPECT_EQ(HISTinqSize(own), 1);  // twice without moving records one event
    v.view.top = 12;
    _BKLsnapshotView(&v.view);
    EXPECT_EQ(HISTinqSize(own), 2);

    // Location events go into the view's own history; script events only count.
    v.view.historyState = 2;
    _BKLrecordLocationEvent(&v.view, 20);
    _BKLrecordScriptEvent(&v.view, 20, "xol-link", "x");
    EXPECT_EQ(HISTinqSize(own), 3);
    EXPECT_EQ(v.view.historyState, 4);
    // After going back to event 1, the next event first repeats event 1.
    v.view.historyState = -1;
    _BKLrecordLocationEvent(&v.view, 30);
    EXPECT_EQ(HISTinqSize(own), 5);
    EXPECT_EQ(HISTinqElement(own, 4), 11);
    EXPECT_STREQ(HISTinqCollection(own, 4), SamplesDir().c_str());
    EXPECT_EQ(HISTinqElement(own, 5), 30);
    EXPECT_EQ(v.view.historyState, 1);
    v.view.historyState = 0;
    _BKLrecordLocationEvent(&v.view, 40);
    EXPECT_EQ(HISTinqSize(own), 5);
    EXPECT_EQ(_BKLsnapshotView(nullptr), -1);
    HISTdestroy(own);
    BKLdestroyContext(c);
}

}  // namespace
