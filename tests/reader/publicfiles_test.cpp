// The public directory's shared flat folders (journals in PUBLIC/paths, query lists in PUBLIC/words, filter
// groups in PUBLIC/filters, exports in PUBLIC/exports) when other users may write the public directory (mode
// 1777, or a group's 2775). Each row builds a hostile set-up as the keeper (root) and a hostile user would,
// then the victim uses a window of the reader on it, each in a child process of its own user: nothing of the
// victim's private files changes or is shown, nothing of another user's file is written over or removed,
// and the box names the refusal.
#include "../gui/support/guitest.h"

#include <Xm/Xm.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "common/sharedfolder.h"
#include "common/testchild.h"
#include "engine/annot.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "reader/awin.h"
#include "reader/dirnames.h"
#include "reader/hwin.h"
#include "reader/lwin.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kBook = std::string(TEST_SOURCE_DIR) + "/fixtures/awin/book.ann";

// The shared folder, and the victim's reader on it.
struct Scene : SharedFolderScene {
    // {P} the public directory, {V} the victim, {H} the hostile user, {S} the victim's secret, {D} the
    // victim's private folder.
    std::string text(const std::string& t) const {
        std::string out = t;
        for (const auto& r : {std::make_pair("{P}", pub), std::make_pair("{V}", victim), std::make_pair("{H}", hostile),
                              std::make_pair("{S}", secret), std::make_pair("{D}", home)})
            out = Replaced(out, r.first, r.second);
        return out;
    }

    // Runs shell commands as the hostile user (with the group's umask, as a group's members share files).
    void sh(const std::string& commands) const {
        std::string status = as(hostile, [&](FILE* out) {
            umask(002);
            fprintf(out, "%d", system(text(commands).c_str()));
        });
        EXPECT_EQ(status, "0") << text(commands);
    }

    // The victim's reader: a display of its own, the window's boxes read back.
    std::string victimWith(const std::function<void(Pg&, FILE*)>& body) const {
        return as(victim, [&](FILE* out) {
            InitBase();
            Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
            body(pg, out);
        });
    }
    std::string priv() const { return dir + "/private-" + victim; }
};

// What is left of a file: its owner, mode and contents ("none" when it is not there).
std::string State(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "none";
    struct passwd* pw = getpwuid(st.st_uid);
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    std::string kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "file";
    return kind + " " + (pw ? pw->pw_name : "?") + " " + mode + (S_ISREG(st.st_mode) ? " " + ReadFile(path) : "");
}

// The victim's windows, each on the public directory's folder, doing one file operation; each prints the
// text of the error box it shows ("" when none) and what else the row looks at.
using Act = std::function<void(Pg&, const Scene&, FILE*)>;

void PrintBox(FILE* out, Widget w) { fprintf(out, "box: %s\n", ErrorBoxText(w).c_str()); }

Act Journal(int operation, const char* name) {
    return [=](Pg& pg, const Scene& s, FILE* out) {
        Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)s.priv().c_str(), (char*)s.pub.c_str(), nullptr,
                           nullptr, 0);
        h->addItem((char*)"the victim's place", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
        h->setState(HWIN_PUBLIC_PATH, 1);
        h->performMenuAction("public-path");
        h->runFileOperation(operation, name);
        PrintBox(out, h->widget);
        fprintf(out, "events: %d\n", HISTinqSize(h->history));
        for (int i = 1; i <= HISTinqSize(h->history); i++) fprintf(out, "event: %s\n", HISTinqTitle(h->history, i));
        delete h;
    };
}

// The reader ended by a signal with a public journal of that name unsaved.
Act JournalAtTheEnd(const char* name) {
    return [=](Pg& pg, const Scene& s, FILE* out) {
        Hwin* h = new Hwin(&pg, nullptr, (char*)"hwin", (char*)s.priv().c_str(), (char*)s.pub.c_str(), nullptr,
                           nullptr, 0);
        h->setState(HWIN_PUBLIC_PATH, 1);
        h->performMenuAction("public-path");
        h->addItem((char*)"the victim's place", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
        snprintf(h->journalName, sizeof h->journalName, "%s", name);
        Hwin::EndingSave done = h->saveForEnding();
        fprintf(out, "saved %s; tried %s\n", done.saved.c_str(), _READERtriedPlaces(done.failed).c_str());
        delete h;
    };
}

char ListOwner(Lwin*, LwinMessage, void*, void*) { return 1; }

Act List(int operation, const char* name) {
    return [=](Pg& pg, const Scene& s, FILE* out) {
        WinBase win(&pg, "lwintest", nullptr, "Lookup test", WIN_TOPLEVEL, nullptr);
        _Ilist* names = ILISTnew(0, 1, nullptr, nullptr);
        Lwin* l = new Lwin(&pg, &win, names, (char*)"lwin", ListOwner, (char*)"", (char*)s.priv().c_str(),
                           (char*)s.pub.c_str());
        l->addListItem((char*)"query(the victim's query)");
        l->setState("public-list", 1);
        l->performMenuAction("public-list");
        l->runFileOperation(operation, name);
        PrintBox(out, l->widget);
        for (const std::string& item : l->listItems()) fprintf(out, "item: %s\n", item.c_str());
        delete l;
        ILISTdestroy(names);
    };
}

void AnnotOwner(Awin*, AwinMessage, char*, char*, unsigned long, int*) {}

// Answers OK to the question whether a file is to be replaced, as a user who means it does, and says so.
struct Answerer {
    Awin* awin;
    FILE* out;
    bool on = true;
    XtIntervalId timer = 0;
    void arm(Pg& pg) { timer = XtAppAddTimeOut(pg.appContext, 20, Tick, this); }
    static void Tick(XtPointer data, XtIntervalId*) {
        Answerer* self = (Answerer*)data;
        self->timer = 0;
        if (!self->on) return;
        Widget box = NewestMessageBox(self->awin->widget);
        if (box && MessageBoxText(box).find("Replace") != std::string::npos) {
            fprintf(self->out, "asked: %s\n", MessageBoxText(box).c_str());
            XmAnyCallbackStruct cbs = {XmCR_OK, nullptr};
            XtCallCallbacks(box, XmNokCallback, &cbs);
        }
        self->arm(*self->awin->pg);
    }
};

// The annotation window's filter groups (operation 1 open, 2 save, 3 remove, 4 export); with openFirst the
// file is opened before, as a user who adds a group to another's group file and saves it again would.
Act Groups(int operation, const char* name, bool openFirst = false) {
    return [=](Pg& pg, const Scene& s, FILE* out) {
        _Annot* book = ANNOTnew("book", "probe", 0);
        ANNOTload(book, kBook.c_str());
        _Ilist* types = ILISTnew(0, 1, nullptr, nullptr);
        Awin* a = new Awin(&pg, nullptr, (char*)"awin", (char*)"Annotations", book, types, (char*)s.priv().c_str(),
                           (char*)s.pub.c_str(), AnnotOwner, nullptr, 0);
        a->setState("public-filter", 1);
        a->performMenuAction("public-filter");
        Answerer answerer{a, out};
        answerer.arm(pg);
        if (openFirst) a->runFileOperation(1, name);
        a->runFileOperation(operation, name);
        answerer.on = false;
        if (answerer.timer) XtRemoveTimeOut(answerer.timer);
        PrintBox(out, a->widget);
        delete a;
    };
}

struct Row {
    const char* name;
    bool group;           // a group's public directory of mode 2775 (root's, group "users"), else 1777
    const char* hostile;  // shell commands of the hostile user before the victim acts
    Act victim;
    const char* said;                 // what the victim's window says (a part of it)
    std::vector<const char*> kept;    // files of the hostile user that stay as they were
    std::vector<const char*> unseen;  // texts the victim's window never shows
    // What the victim's own use made: a path and the beginning of its State ("folder {V} 1777").
    std::vector<std::pair<const char*, const char*>> made = {};
};

TEST(PublicFiles, AnotherUsersSetUpNeitherChangesNorShowsFilesThatAreNotTheirs) {
    std::vector<std::string> users = OtherUsers();
    if (geteuid() != 0 || users.size() < 2)
        GTEST_SKIP() << "needs root and two other users: each acts in a child of their own";
    struct group* g = getgrnam("users");
    ASSERT_NE(g, nullptr) << "the group of the 2775 set-up";

    // The folders as an older reader made them for the first user in a group's directory: the group's mode,
    // not sticky; and as the keeper makes them for everybody: 1777.
    const char* olderFolders = "mkdir -m 2775 {P}/paths {P}/words {P}/filters {P}/exports";
    const std::vector<Row> rows = {
        // A link where a folder goes, to the victim's private folder: nothing is written there.
        {"paths a link: a journal saved", false, "ln -s {D} {P}/paths", Journal(HWIN_FILE_SAVE_AS, "j"),
         "box: Cannot save the journal {P}/paths/j: {P}/paths is a symbolic link.", {}, {}},
        {"paths a link: a journal kept as the reader ends", false, "ln -s {D} {P}/paths", JournalAtTheEnd("j"),
         "tried {P}/paths/j (Too many levels of symbolic links), {P}/paths (Too many levels of symbolic links)", {},
         {"saved {P}"}},
        {"words a link: a query list saved", false, "ln -s {D} {P}/words", List(2, "l"),
         "box: Cannot write the query list {P}/words/l: {P}/words is a symbolic link.", {}, {}},
        {"filters a link: a filter group file saved", true, "ln -s {D} {P}/filters", Groups(2, "g"),
         "box: Cannot write the filter group file {P}/filters/g: {P}/filters is a symbolic link.", {}, {}},
        // A file that is a link to the victim's secret: never read, so never shown or saved again in public.
        {"a query list that is a link", false, "mkdir -m 1777 {P}/words && ln -s {S} {P}/words/mine",
         List(1, "mine"), "box: Cannot read the query list {P}/words/mine: it is a symbolic link.", {},
         {"the victim's secret"}},
        {"a journal that is a link", false, "mkdir -m 1777 {P}/paths && ln -s {S} {P}/paths/j",
         Journal(HWIN_FILE_OPEN, "j"), "box: Cannot open the journal {P}/paths/j: it is a symbolic link.", {},
         {"the victim's secret"}},
        {"a filter group file that is a link", false, "mkdir -m 1777 {P}/filters && ln -s {S} {P}/filters/g",
         Groups(1, "g"), "box: Cannot read the filter group file {P}/filters/g: it is a symbolic link.", {}, {}},
        // Another user's file in a folder that is not sticky: the victim neither writes it over nor removes it.
        {"another's journal saved over", true, "{OLD} && echo theirs > {P}/paths/team && chmod 664 {P}/paths/team",
         Journal(HWIN_FILE_SAVE_AS, "team"),
         "box: Cannot save the journal {P}/paths/team: it belongs to another user ({H}).", {"{P}/paths/team"}, {}},
        {"another's journal removed", true, "{OLD} && echo theirs > {P}/paths/team && chmod 664 {P}/paths/team",
         Journal(HWIN_FILE_REMOVE, "team"),
         "box: Cannot remove the journal {P}/paths/team: it belongs to another user ({H}).", {"{P}/paths/team"}, {}},
        {"another's query list saved over", true, "{OLD} && echo 'query(theirs)' > {P}/words/team", List(2, "team"),
         "box: Cannot write the query list {P}/words/team: it belongs to another user ({H}).", {"{P}/words/team"},
         {}},
        {"another's query list removed", true, "{OLD} && echo 'query(theirs)' > {P}/words/team", List(3, "team"),
         "box: Cannot remove the query list {P}/words/team: it belongs to another user ({H}).", {"{P}/words/team"},
         {}},
        {"another's filter group file opened and saved again", true, "{OLD} && : > {P}/filters/team",
         Groups(2, "team", true),
         "box: Cannot write the filter group file {P}/filters/team: it belongs to another user ({H}).",
         {"{P}/filters/team"}, {}},
        {"another's filter group file removed", true, "{OLD} && : > {P}/filters/team", Groups(3, "team"),
         "box: Cannot remove the filter group file {P}/filters/team: it belongs to another user ({H}).",
         {"{P}/filters/team"}, {}},
        {"another's export written over", true, "{OLD} && echo theirs > {P}/exports/shared.ann",
         Groups(4, "shared.ann"),
         "box: Cannot export the annotations to {P}/exports/shared.ann: it belongs to another user ({H}).",
         {"{P}/exports/shared.ann"}, {"asked:"}},
        // The victim's own use: each folder made for everybody (sticky, with the public directory's mode),
        // each file readable as far as the public directory is; another's list still opens.
        {"the victim's query list in a directory for everybody", false, "", List(2, "mine"), "box: \n", {}, {},
         {{"{P}/words", "folder {V} 1777"}, {"{P}/words/mine", "file {V} 0644 query(the victim's query)\n"}}},
        {"the victim's journal in a directory for everybody", false, "", Journal(HWIN_FILE_SAVE_AS, "mine"),
         "box: \n", {}, {}, {{"{P}/paths", "folder {V} 1777"}, {"{P}/paths/mine", "file {V} 0644 <EVENTLIST"}}},
        {"the victim's filter groups in a group's directory", true, "", Groups(2, "mine"), "box: \n", {}, {},
         {{"{P}/filters", "folder {V} 3775"}, {"{P}/filters/mine", "file {V} 0644 "}}},
        {"another's query list opened", false, "mkdir -m 1777 {P}/words && echo 'query(theirs)' > {P}/words/team",
         List(1, "team"), "box: \nitem: query(theirs)\n", {"{P}/words/team"}, {}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        s.victim = users[0];
        s.hostile = users[1];
        s.group = g->gr_gid;
        ASSERT_EQ(s.make("sharedfiles", row.group), "");
        if (*row.hostile) s.sh(Replaced(row.hostile, "{OLD}", olderFolders));
        std::vector<std::string> before;
        for (const char* k : row.kept) before.push_back(State(s.text(k)));

        std::string seen = s.victimWith([&](Pg& pg, FILE* out) { row.victim(pg, s, out); });
        EXPECT_NE(seen.find(s.text(row.said)), std::string::npos) << seen << "\nwanted: " << s.text(row.said);
        for (const char* unseen : row.unseen)
            EXPECT_EQ(seen.find(s.text(unseen)), std::string::npos) << seen << "\nnot wanted: " << s.text(unseen);

        // Nothing of the victim's changed, and nothing was made among their files.
        EXPECT_EQ(State(s.secret), "file " + s.victim + " 0600 the victim's secret\n");
        EXPECT_EQ(State(s.home), "folder " + s.victim + " 0700");
        EXPECT_EQ(RunCommand("ls -A '" + s.home + "'"), "");
        // Nothing of the hostile user's was written over or removed.
        for (size_t i = 0; i < row.kept.size(); i++) EXPECT_EQ(State(s.text(row.kept[i])), before[i]) << row.kept[i];
        for (const auto& m : row.made)
            EXPECT_EQ(State(s.text(m.first)).compare(0, s.text(m.second).size(), s.text(m.second)), 0)
                << State(s.text(m.first)) << "\nwanted: " << s.text(m.second);
    }
}

}  // namespace
