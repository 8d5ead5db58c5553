// A print whose target fails only at the job's end, made as a reader makes it under mwm: the travel book
// open in a book window beside the library window, File > Print..., File, the name, Yes (and Continue when
// asked before a file is replaced). The box saying why the print failed is on the screen, and once it is
// answered the reader answers again: a click on an entry of the contents moves the text. The targets fail
// at the end: /dev/full takes the finished job and refuses it, and a file with a second hard link on a full
// tmpfs is written into only once there is room for the whole job, which there is not (the old file stays
// under both names). A file printed past the reader's file size limit (ulimit -f) fails the same way, the
// reader never killed by the limit's signal. Each is printed whole and as one short section, by root and by
// an unprivileged user when the test runs as root (as a user, by that user; the tmpfs needs root); as root,
// in a private /dev.
#include "gui/support/guitest.h"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/views.h"
#include "common/privatedev.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/draw.h"
#include "gui/gui.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/undermwm.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

const uid_t kNobody = 65534;

// The demo library's sample collection (the travel book with the reader's sheets), copied whole so that an
// unprivileged user can read it wherever the build tree lies.
std::string TravelCollection() {
    std::string dir = MakeScratchDir("travelcoll") + "/samples";
    fs::create_directories(dir + "/books");
    std::string from = std::string(TAVORIN_BINARY_DIR) + "/mvt-library/samples";
    fs::copy_file(from + "/booklist.txt", dir + "/booklist.txt");
    fs::copy(from + "/books/travel", dir + "/books/travel", fs::copy_options::recursive);
    return dir;
}

// A click on the middle of a widget where the server has it (under a window manager the toolkit learns of
// a move only later).
void ClickOnScreen(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, NULL);
    Point at = Origin(w);
    Click(XtDisplayOfObject(w), at.x + width / 2, at.y + height / 2);
}

// The reader as its user meets it: the library window and the travel book in a book window with its
// contents beside the text, both managed by mwm.
struct Reader : bklguitest::Context {
    _BklBook* book = nullptr;
    _BklViewRec* v = nullptr;
    explicit Reader(const std::string& coll) {
        if (!c) return;
        std::string list = coll + "=Sample library";
        if (BKLcreateMainWindow(c, nullptr, nullptr, list.c_str(), nullptr, nullptr) != 0) return;
        BKLmapMainWindow(c);
        book = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        if (book && book->activeView) v = _BKLviewRec(book->activeView);
        if (!v) return;
        BKLmapView(v);
        until([&] { return Viewable(v->window->shellWidget) && Viewable(v->tocPane->widget); });
        drain();
    }
    ~Reader() {
        if (c) BKLdestroyContext(c);
        c = nullptr;
    }

    // File > Print..., the sections (the whole book: its first entry, which stands for the book; else the
    // last chapter alone), File, the name, Yes, and Continue when the reader asks before replacing a file.
    void print(const std::string& target, bool whole) {
        Ftwin* w = v->window;
        Display* d = pg()->display;
        ChooseMenuItem(d, pg()->appContext, w->_lookup("header", "file"), w->_lookup("item", "print"));
        until([&] { return v->chooser && Viewable(w->okButton->widget); });
        ASSERT_NE(v->chooser, nullptr);
        _TocNode* root = v->chooser->entries.nodeAtLine(0);
        ASSERT_NE(root, nullptr);
        _TocNode* last = root->firstChild;
        while (last && last->next) last = last->next;
        ASSERT_NE(last, nullptr);
        v->chooser->selectElement(root->element, whole ? 1 : 0);
        if (!whole) v->chooser->selectElement(last->element, 1);
        ClickOnScreen(w->targetToggles[1]->widget);
        until([&] { return w->printTarget == 0; });
        w->fileField->setText((char*)target.c_str());
        ClickOnScreen(w->okButton->widget);
        until([&] { return !Viewable(w->printDialog->widget); });
        if (w->question) {
            until([&] { return Viewable(w->question->box); });
            ClickOnScreen(w->question->okButton);
        }
        until([&] { return v->chooser == nullptr && w->question == nullptr; });
    }

    // A click on the middle of a top-level entry's title in the book window's contents; the element.
    unsigned long clickContents(int nth) {
        _TocNode* n = v->tocPane->entries.nodeAtLine(0);
        n = n ? n->firstChild : nullptr;
        for (int i = 0; n && i < nth; i++) n = n->next;
        if (!n) return 0;
        Display* d = pg()->display;
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(d, v->tocPane->draw->inqDrawable(), DefaultRootWindow(d), n->textX + 4,
                              (n->textTop + n->baseline) / 2, &x, &y, &child);
        Click(d, x, y);
        return n->element;
    }
};

struct Target {
    const char* what;
    std::string path;
    std::string reason;
    rlim_t limit = RLIM_INFINITY;  // the file size limit the reader prints under
};

// The whole scene in this process, as its user: the box shows, and the reader answers after it.
void PrintAndAnswer(const std::string& coll, const Target& t, bool whole) {
    Reader x(coll);
    ASSERT_NE(x.v, nullptr);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    rlim_t usual = limit.rlim_cur;
    limit.rlim_cur = t.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    x.print(t.path, whole);
    Dialog* box = (Dialog*)x.c->dialogs[BKL_DIALOG_ERROR];
    ASSERT_NE(box, nullptr);
    // On the screen: mapped by mwm in a frame of its own, not only managed by the toolkit.
    x.until([&] { return box->isShown() && Viewable(box->shell); });
    limit.rlim_cur = usual;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(bklguitest::DialogText(x.c, BKL_DIALOG_ERROR), "Cannot print to " + t.path + ": " + t.reason + ".");
    ClickOnScreen(box->okButton);
    x.until([&] { return !box->isShown(); });
    // The text moves to the entry clicked in the contents (it starts at the book's beginning).
    unsigned long before = x.v->textPane->inqTopElement();
    unsigned long entry = x.clickContents(1);
    ASSERT_NE(entry, 0u);
    x.until([&] { return x.v->textPane->inqTopElement() != before; });
    unsigned long top = x.v->textPane->inqTopElement();
    EXPECT_TRUE(top == entry || ETisDescendant(x.book->et, (eid)top, (eid)entry)) << top << " for " << entry;
}

// Runs the scene in a child process of the given user; the child's failures are printed where it runs and
// make its status non-zero.
void RunAs(uid_t user, const std::string& coll, const Target& t, bool whole) {
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The file size limit's signal at its default action, as the reader gets it from a shell: only the
        // reader's own start-up (the context's) keeps a write past the limit from ending it.
        signal(SIGXFSZ, SIG_DFL);
        if (user != geteuid()) {
            std::string home = MakeScratchDir("user-home");
            if (chown(home.c_str(), user, user) != 0 || chdir(home.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
                _exit(3);
            setenv("HOME", home.c_str(), 1);
            setenv("LOGNAME", "nobody", 1);
        }
        PrintAndAnswer(coll, t, whole);
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's run ended with status " << status;
}

}  // namespace

TEST(PrintFailureBox, ShowsUnderMwmAndTheReaderAnswersAfterIt) {
    if (!PrivateDevWhenRoot()) GTEST_SKIP() << "running as root without a private mount namespace for /dev";
    std::string coll = TravelCollection();
    bool root = geteuid() == 0;
    if (root) {
        // Readable by the unprivileged user, from the test's own folder down.
        fs::path top = fs::current_path();
        for (fs::path p = coll; p != top && p != p.root_path(); p = p.parent_path()) chmod(p.c_str(), 0755);
        chmod(top.c_str(), 0755);
    }
    std::vector<Target> targets = {{"/dev/full", "/dev/full", "No space left on device"}};
    // A file that every user may write, in a folder that takes new files: root's print replaces it by a
    // new file, the user's (who cannot give the new file root's ownership) writes into it once the whole
    // job is kept aside. The job's first page alone is longer than the limit.
    std::string limited = MakeScratchDir("limit") + "/report.ps", limitedOld = "%!PS-Adobe-3.0\nthe old job\n";
    ASSERT_EQ(chmod(limited.substr(0, limited.rfind('/')).c_str(), 01777), 0);
    WriteFile(limited, limitedOld);
    ASSERT_EQ(chmod(limited.c_str(), 0666), 0);
    targets.push_back({"a file past the file size limit", limited, "File too large", 4096});
    // A tmpfs of 64 KB holding a file of about 6 KB with a second hard link, and a filler of 20 KB.
    SmallDisk disk(MakeScratchDir("full") + "/disk", SmallDisk::TMPFS, 64);
    std::string file = disk.dir + "/report.ps", old = std::string(6000, 'o');
    if (disk.mounted()) {
        ASSERT_EQ(chmod(disk.dir.c_str(), 01777), 0);
        WriteFile(file, old);
        WriteFile(disk.dir + "/filler", std::string(20000, 'f'));
        ASSERT_EQ(link(file.c_str(), (disk.dir + "/report-link.ps").c_str()), 0);
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        targets.push_back({"a file with a second hard link on a full tmpfs", file, "No space left on device"});
    } else {
        std::cout << "[ NOTE     ] no full file system's case: " << disk.why << "\n";
    }
    UnderMwm wm;
    ASSERT_TRUE(wm.ready()) << wm.why();
    std::vector<uid_t> users = {geteuid()};
    if (root) users.push_back(kNobody);
    for (uid_t user : users) {
        for (const Target& t : targets) {
            for (bool whole : {true, false}) {
                SCOPED_TRACE(std::string(user == 0 ? "root" : "a user") + " printing " +
                             (whole ? "the whole book" : "one section") + " to " + t.what);
                RunAs(user, coll, t, whole);
                if (t.path == file) {
                    // Not a byte of the old file is lost under either name.
                    EXPECT_TRUE(ReadFile(file) == old);
                    EXPECT_TRUE(ReadFile(disk.dir + "/report-link.ps") == old);
                }
                if (t.path == limited) {
                    // The old file as it was, and nothing beside it.
                    EXPECT_EQ(ReadFile(limited), limitedOld);
                    EXPECT_EQ(RunCommand("ls -A '" + limited.substr(0, limited.rfind('/')) + "'"), "report.ps\n");
                }
                // A reader held by a box nobody sees fails each run only after a long wait: one is enough.
                if (HasFailure()) return;
            }
        }
    }
}
