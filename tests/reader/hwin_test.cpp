// The history and raster windows inside the test process: made and deleted with their dialogs, a paste into
// a full history with an event selected, and a journal name too long to keep.
#include "gui/support/guitest.h"

#include <X11/Xatom.h>
#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testfiles.h"
#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "reader/dirnames.h"
#include "reader/hwin.h"
#include "reader/rwin.h"
#include "bkl/hist.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

std::string Titles(Hwin* w) {
    std::string all;
    for (int i = 1; i <= HISTinqSize(w->history); i++) {
        const char* line = w->list->getItem(i);
        all += std::string(all.empty() ? "" : ",") + HISTinqTitle(w->history, i);
        if (!line || std::string(line) != HISTinqTitle(w->history, i)) all += "(list differs)";
    }
    return all;
}

std::string ShellTitle(Hwin* w) {
    char* title = nullptr;
    XtVaGetValues(w->shellWidget, XtNtitle, &title, NULL);
    return title ? title : "";
}

}  // namespace

TEST(HwinTest, WindowsGoWithTheirDialogs) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    Rwin* r = new Rwin(&pg, nullptr, (char*)"rwin", (char*)"Figure", nullptr, 15);
    r->WinBase::map();
    EXPECT_EQ(r->printDialog, nullptr);
    EXPECT_EQ(r->performMenuAction("print"), 0);
    ASSERT_NE(r->printDialog, nullptr);
    EXPECT_EQ(r->printMode, 1);
    Drain(pg.display, pg.appContext);
    delete r;

    // No public directory: choosing it lists nothing and names no directory.
    std::string dir = MakeScratchDir("hwinlife");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(h->history, nullptr);
    EXPECT_EQ(std::string(h->journalDir), dir + "/paths");
    EXPECT_EQ(access((dir + "/paths").c_str(), F_OK), 0);
    h->setState(HWIN_PUBLIC_PATH, 1);
    h->performMenuAction("public-path");
    EXPECT_EQ(std::string(h->journalDir), "");
    h->open();
    Drain(pg.display, pg.appContext);
    delete h;
    Drain(pg.display, pg.appContext);
}

TEST(HwinTest, PasteIntoAFullHistoryKeepsListAndHistoryInStep) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwinfull");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    HISTsetMaxSize(h->history, 3);
    for (const char* t : {"A", "B", "C"})
        EXPECT_EQ(h->addItem((char*)t, HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2), 1);
    std::string two = std::string("title=\"P1\" comment=\"c1\"") + '\0' + "title=\"P2\" comment=\"c2\"" + '\0';
    pg.setProperty(HWIN_PROPERTY, two.data(), (int)two.size());
    h->list->selectItem(2);
    EXPECT_EQ(h->performMenuAction("paste"), 0);
    // P1 went before B and pushed A out; P2 went after P1 and pushed P1 out.
    EXPECT_EQ(Titles(h), "P2,B,C");
    EXPECT_STREQ(HISTinqComment(h->history, 1), "c2");

    // Pasting with nothing selected appends, the oldest events going.
    h->list->unselectAll();
    EXPECT_EQ(h->performMenuAction("paste"), 0);
    EXPECT_EQ(Titles(h), "C,P1,P2");
    EXPECT_STREQ(HISTinqComment(h->history, 2), "c1");
    delete h;
}

// Copied and pasted between journals, an event keeps the collection of its book (Show goes to that
// collection's book); an event without one, of an older journal, pastes without one.
TEST(HwinTest, CopiedEventsKeepTheirCollection) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwincoll");
    Hwin* from = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
    Hwin* to = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(from->addItem((char*)"A", HIST_GENRE_LOCATION, nullptr, (char*)"travel", 0, (char*)"Main", 1, 5, 2,
                            "/srv/shelf/lib"),
              1);
    EXPECT_EQ(from->addItem((char*)"B", HIST_GENRE_LOCATION, nullptr, (char*)"travel", 0, (char*)"Main", 1, 6, 3), 1);
    for (int n : {1, 2}) {
        from->list->selectItem(n);
        ASSERT_EQ(from->performMenuAction("copy"), 0);
        ASSERT_EQ(to->performMenuAction("paste"), 0);
    }
    ASSERT_EQ(HISTinqSize(to->history), 2);
    EXPECT_STREQ(HISTinqCollection(to->history, 1), "/srv/shelf/lib");
    EXPECT_EQ(HISTinqCollection(to->history, 2), nullptr);
    delete to;
    delete from;
}

TEST(HwinTest, AJournalNameTooLongIsRefusedNotCut) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string dir = MakeScratchDir("hwinlong");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    h->addItem((char*)"A", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    std::string name(300, 'n');
    h->runFileOperation(HWIN_FILE_SAVE_AS, name.c_str());
    EXPECT_STREQ(h->journalName, "");
    EXPECT_NE(access((dir + "/paths/" + name.substr(0, 255)).c_str(), F_OK), 0);
    h->runFileOperation(HWIN_FILE_SAVE_AS, "kept");
    EXPECT_STREQ(h->journalName, "kept");
    EXPECT_EQ(access((dir + "/paths/kept").c_str(), F_OK), 0);
    delete h;
}

// A journal that cannot be saved says why, not that something is not a regular file.
TEST(HwinTest, AFailedSaveGivesItsReason) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;
    std::string dir = MakeScratchDir("hwinsave");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    h->addItem((char*)"A", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    std::string journals = dir + "/paths";
    ASSERT_EQ(mkdir((journals + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((journals + "/fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"fifo", "it is not a regular file"},
        {"missing/j", "No such file or directory"},
    };
    for (const auto& c : cases) {
        h->runFileOperation(HWIN_FILE_SAVE_AS, c.name);
        EXPECT_EQ(ErrorBoxText(h->widget), "Cannot save the journal " + journals + "/" + c.name + ": " + c.reason + ".") << c.name;
    }
    delete h;
}

// An ending's save of a journal whose own folder, the home folder and TMPDIR cannot take it goes to /tmp,
// readable by its owner only, and every place tried is named with its reason; a TMPDIR that is /tmp is
// tried once.
TEST(HwinTest, AnEndingTriesEveryPlaceAndNamesEachReason) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwinending");
    std::string blocked = dir + "/a-file";
    WriteFile(blocked, "not a folder\n");
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    h->addItem((char*)"A", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    // Named after this process, so that parallel runs never meet in /tmp.
    std::string name = "hwinending-" + std::to_string((long)getpid());
    snprintf(h->journalName, sizeof h->journalName, "%s", name.c_str());
    snprintf(h->journalDir, sizeof h->journalDir, "%s/paths", blocked.c_str());
    struct Case {
        const char* name;
        std::string tmpdir;  // empty: unset
        std::vector<std::string> tried;
    };
    const std::vector<std::string> own = {blocked + "/paths/" + name, blocked + "/paths", blocked + "/home"};
    const Case cases[] = {
        {"TMPDIR that cannot take it", blocked + "/temp", {own[0], own[1], own[2], blocked + "/temp"}},
        {"TMPDIR unset", "", own},
        {"TMPDIR is /tmp", "/tmp/", own},
    };
    ScopedEnv home("HOME", (blocked + "/home").c_str());
    ScopedEnv temp("TMPDIR", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp.set(c.tmpdir.empty() ? nullptr : c.tmpdir.c_str());
        h->addItem((char*)"B", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
        Hwin::EndingSave done = h->saveForEnding();
        std::string kept = "/tmp/" + name + ".unsaved.1";
        EXPECT_EQ(done.saved, kept);
        std::vector<std::string> tried;
        for (const auto& f : done.failed) {
            tried.push_back(f.first);
            EXPECT_EQ(f.second, ENOTDIR) << f.first;
        }
        EXPECT_EQ(tried, c.tried);
        std::string said = _READERtriedPlaces(done.failed);
        for (const std::string& place : c.tried)
            EXPECT_NE(said.find(place + " (Not a directory)"), std::string::npos) << said;
        // A shared place: the journal is readable by its owner only.
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        _Hist* back = HISTnew("back");
        EXPECT_EQ(HISTload(back, kept.c_str()), 0);
        EXPECT_EQ(HISTinqSize(back), HISTinqSize(h->history));
        HISTdestroy(back);
        unlink(kept.c_str());
    }
    delete h;
}

// An ending's journal kept outside its journal folder (the home folder, TMPDIR, /tmp) is readable by its
// owner only from its making on, whatever the umask: made so and never changed after (its folder, watched,
// shows the file made and no change of any file's attributes). Another user could otherwise open it in
// between.
TEST(HwinTest, AJournalKeptElsewhereIsTheOwnersAloneFromItsMaking) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwinkeep");
    std::string blocked = dir + "/a-file";
    WriteFile(blocked, "not a folder\n");
    std::string home = dir + "/home", temp = dir + "/temp";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    // Named after this process, so that parallel runs never meet in /tmp.
    std::string name = "hwinkeep-" + std::to_string((long)getpid());
    snprintf(h->journalName, sizeof h->journalName, "%s", name.c_str());
    snprintf(h->journalDir, sizeof h->journalDir, "%s/paths", blocked.c_str());
    ScopedEnv homeVariable("HOME", nullptr), tempVariable("TMPDIR", nullptr);
    const struct {
        const char* name;
        std::string home, tmpdir, place;
    } cases[] = {
        {"the home folder", home, temp, home},
        {"TMPDIR", blocked + "/home", temp, temp},
        {"/tmp", blocked + "/home", blocked + "/temp", "/tmp"},
    };
    mode_t umaskBefore = umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        homeVariable.set(c.home.c_str());
        tempVariable.set(c.tmpdir.c_str());
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, c.place.c_str(), IN_CREATE | IN_ATTRIB), 0);
        h->addItem((char*)"B", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
        Hwin::EndingSave done = h->saveForEnding();
        std::string kept = c.place + "/" + name + ".unsaved.1";
        EXPECT_EQ(done.saved, kept);
        EXPECT_TRUE(done.elsewhere);
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // What the folder saw of this journal's files (in /tmp other tests' files come and go).
        bool made = false;
        std::vector<std::string> changed;
        alignas(inotify_event) char events[64 * 1024];
        ssize_t got;
        while ((got = read(watch, events, sizeof events)) > 0) {
            for (char* at = events; at < events + got;) {
                inotify_event* e = (inotify_event*)at;
                at += sizeof(inotify_event) + e->len;
                std::string file = e->len ? e->name : "";
                if (file.find(name) == std::string::npos) continue;
                if ((e->mask & IN_CREATE) && c.place + "/" + file == kept) made = true;
                if (e->mask & IN_ATTRIB) changed.push_back(file);
            }
        }
        close(watch);
        EXPECT_TRUE(made);
        EXPECT_TRUE(changed.empty()) << changed.size() << " attribute changes, the first of " << changed[0];
        unlink(kept.c_str());
    }
    umask(umaskBefore);
    delete h;
}

// Open takes a path as well as a name of the journal folder: absolute, or from "~/" (the home folder), as
// an ending's journal kept in the home folder or a temporary folder is named. Such a journal opens as one
// never named, its places not saved (Save asks for a name in the journal folder); a path that is no journal
// is refused with the reason, as a name is, and a FIFO holds nothing up.
TEST(HwinTest, OpenTakesThePathOfAJournalKeptElsewhere) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    std::string dir = MakeScratchDir("hwinpath");
    std::string away = dir + "/away";
    ASSERT_EQ(mkdir(away.c_str(), 0700), 0);
    _Hist* kept = HISTnew("kept");
    HISTinsertItem(kept, 0, "Cove", HIST_GENRE_LOCATION, "", "manual", 1, "Main", 1, 7, 1000);
    ASSERT_EQ(HISTsave(kept, (away + "/journal.unsaved.1").c_str()), 0);
    HISTdestroy(kept);
    ASSERT_EQ(mkfifo((away + "/fifo").c_str(), 0600), 0);
    ScopedEnv home("HOME", dir.c_str());
    const struct {
        std::string given, shown, reason;  // reason empty: it opens
    } cases[] = {
        {away + "/journal.unsaved.1", away + "/journal.unsaved.1", ""},
        {"~/away/journal.unsaved.1", away + "/journal.unsaved.1", ""},
        {away + "/missing", away + "/missing", "No such file or directory"},
        {away, away, "Is a directory"},
        {away + "/fifo", away + "/fifo", pg.lookupString(1581, 1)},
        {"missing", dir + "/paths/missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)dir.c_str(), nullptr, nullptr, nullptr, 0);
        h->WinBase::map();
        h->runFileOperation(HWIN_FILE_OPEN, c.given.c_str());
        if (c.reason.empty()) {
            EXPECT_EQ(Titles(h), "Cove");
            EXPECT_EQ(ShellTitle(h), "History: " + c.shown);
            EXPECT_STREQ(h->journalName, "");
            EXPECT_TRUE(h->hasUnsavedEvents());
            // Save names it in the journal folder.
            h->performMenuAction("save");
            EXPECT_EQ(h->fileOperation, HWIN_FILE_SAVE_AS);
            h->runFileOperation(HWIN_FILE_SAVE_AS, "cove");
            EXPECT_FALSE(h->hasUnsavedEvents());
            EXPECT_EQ(access((dir + "/paths/cove").c_str(), F_OK), 0);
            unlink((dir + "/paths/cove").c_str());
        } else {
            EXPECT_EQ(ErrorBoxText(h->widget), "Cannot open the journal " + c.shown + ": " + c.reason + ".");
            EXPECT_EQ(Titles(h), "");
        }
        delete h;
        Drain(pg.display, pg.appContext);
    }
}
