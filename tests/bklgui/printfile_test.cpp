// Prints to a file on a private X server, by each road a print takes to one: the reader's Print dialog
// (with its question before a file is replaced), a toolkit print context, and the printbook tool. The job
// goes to a new file beside the name that replaces the name once the job is whole: a link at the name is
// replaced and what it leads to stays as it was; a job that cannot be written whole (writes failing as on
// a full disk) leaves the old file as it was and says why.
#include "gui/support/guitest.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/views.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const std::string kBin = TAVORIN_BINARY_DIR;
const std::string kOtherWords = "other file's own words\n";
const std::string kOldJob = "%!PS-Adobe-3.0\nan old job that must stay\n";

std::vector<std::string> gTexts;
int Recorder(_BklContext*, void*, intptr_t text, intptr_t, intptr_t, intptr_t) {
    gTexts.push_back(text ? (const char*)text : "");
    return 0;
}
bool Said(const std::string& text) { return std::find(gTexts.begin(), gTexts.end(), text) != gTexts.end(); }

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Writes fail beyond `bytes` bytes of a file, with EFBIG, as they fail on a full disk with ENOSPC: the
// process's file size limit, with the signal that the limit sends ignored. Lifted again when it goes.
struct FileSizeLimit {
    struct rlimit old;
    struct sigaction oldAction;
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &oldAction);
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit low = old;
        low.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        sigaction(SIGXFSZ, &oldAction, nullptr);
    }
};

// A display context with the manual open in a book window whose contents pane gives the print dialog its
// list of sections.
struct Reader : bklguitest::Context {
    std::string coll = bklguitest::SampleCollectionWithPrintSheet();
    _BklBook* b = nullptr;
    _BklViewRec* v = nullptr;
    Reader() {
        if (!c) return;
        BKLsetErrCallback(c, Recorder, nullptr);
        b = BKLnewBook(c, coll.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        if (b && b->activeView) v = _BKLviewRec(b->activeView);
        if (v) {
            BKLmapView(v);
            until([&] { return Viewable(v->textPane->widget); });
        }
    }
    // Print, File, the name, OK, and Continue in the question when one is asked, as the reader does them.
    void printThroughTheDialog(const std::string& name) {
        Ftwin* w = v->window;
        Pg* p = pg();
        w->showPrintDialog(0);
        until([&] { return Viewable(w->okButton->widget); });
        ASSERT_NE(v->chooser, nullptr);
        if (!v->chooser->isSelected()) v->chooser->selectIdx(0, 1);
        int x = 0, y = 0;
        Middle(w->targetToggles[1]->widget, &x, &y);
        Click(p->display, x, y);
        until([&] { return w->printTarget == 0; });
        w->fileField->setText((char*)name.c_str());
        Middle(w->okButton->widget, &x, &y);
        Click(p->display, x, y);
        until([&] { return !Viewable(w->printDialog->widget); });
        if (w->question) {
            until([&] { return Viewable(w->question->box); });
            EXPECT_EQ(MessageBoxText(w->question->box), "The file " + name + " exists. Replace it?");
            Middle(w->question->okButton, &x, &y);
            Click(p->display, x, y);
            until([&] { return w->question == nullptr; });
        }
        until([&] { return v->chooser == nullptr; });
        drain();
    }
    // A toolkit print context on the option's target: the first section, then the context destroyed.
    void printThroughAContext(const std::string& name) {
        BKLsetOption(c, 0, name.c_str());
        _BklPrint* p = BKLnewPrintContext(b, "print", nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(BKLprintElement(p, 2), 0);
        BKLdestroyPrintContext(p);
        BKLsetOption(c, 0, (const char*)nullptr);
    }
    // printbook -o name; its exit status, and what it said on standard error into *said. `limit` is put
    // before it in its shell (a file size limit, say).
    int printThroughPrintbook(const std::string& name, std::string* said, const std::string& limit = "") {
        int status = -1;
        *said = RunCommand(limit + "exec '" + kBin + "/tools/printbook/printbook' -o '" + name + "' '" + coll +
                               "' manual '" + coll + "/books/manual/styles/print.pv' 2>&1 >/dev/null",
                           &status);
        return status;
    }
    // The box of the last print failure, popped down; "" when none is up.
    std::string takeErrorBox() {
        if (!bklguitest::DialogShown(c, BKL_DIALOG_ERROR)) return "";
        std::string text = bklguitest::DialogText(c, BKL_DIALOG_ERROR);
        ((Dialog*)c->dialogs[BKL_DIALOG_ERROR])->popdown();
        drain();
        return text;
    }
};

enum Road { READER_PRINT, PRINT_CONTEXT, PRINTBOOK };
const char* const kRoadNames[] = {"the reader's Print", "a toolkit print context", "printbook -o"};

// A PostScript job from its first line to its trailer.
void ExpectWholeJob(const std::string& job) {
    EXPECT_EQ(job.compare(0, 15, "%!PS-Adobe-3.0\n"), 0) << job.substr(0, 40);
    size_t trailer = job.rfind("\n%%Trailer\n");
    ASSERT_NE(trailer, std::string::npos);
    EXPECT_EQ(job.compare(trailer + 11, 9, "%%Pages: "), 0) << job.substr(trailer);
    EXPECT_NE(job.find("\n%%Orientation: Portrait\n", trailer), std::string::npos) << job.substr(trailer);
    EXPECT_EQ(job.back(), '\n');
}

}  // namespace

// Each road, to a name that is a link to another file, to a file that exists, and to a name not yet
// taken: the name then holds the whole job as a regular file of its own, with the old file's permissions;
// what the link led to is byte for byte as it was; nothing else is left in the folder.
TEST(PrintToAFile, EveryRoadWritesANewFileOverTheName) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    mode_t mask = umask(022);
    enum Before { LINK, FILE_EXISTS, NO_FILE };
    const char* const beforeNames[] = {"a link to another file", "a file that exists", "no file"};
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (Before before : {LINK, FILE_EXISTS, NO_FILE}) {
            SCOPED_TRACE(std::string(kRoadNames[road]) + " to " + beforeNames[before]);
            std::string dir = x.dir + "/road" + std::to_string(road) + "-" + std::to_string(before);
            std::string other = dir + "/other.txt", target = dir + "/target";
            WriteFile(other, kOtherWords);
            ASSERT_EQ(chmod(other.c_str(), 0604), 0);
            if (before == LINK) {
                ASSERT_EQ(symlink(other.c_str(), target.c_str()), 0);
            }
            if (before == FILE_EXISTS) {
                WriteFile(target, kOldJob);
                ASSERT_EQ(chmod(target.c_str(), 0640), 0);
            }
            gTexts.clear();
            if (road == READER_PRINT) {
                x.printThroughTheDialog(target);
            } else if (road == PRINT_CONTEXT) {
                x.printThroughAContext(target);
            } else {
                std::string said;
                EXPECT_EQ(x.printThroughPrintbook(target, &said), 0) << said;
                EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
            }
            EXPECT_TRUE(gTexts.empty()) << gTexts[0];
            EXPECT_EQ(x.takeErrorBox(), "");
            EXPECT_TRUE(ReadFile(other) == kOtherWords) << ReadFile(other).substr(0, 40);
            struct stat st;
            ASSERT_EQ(lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            if (before == FILE_EXISTS) {
                EXPECT_EQ(st.st_mode & 07777, 0640u);
            }
            if (before == NO_FILE) {
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }
            ExpectWholeJob(ReadFile(target));
            EXPECT_EQ(Names(dir), (std::vector<std::string>{"other.txt", "target"}));
        }
    }
    umask(mask);
}

// Each road, to a file that exists and to a link to another file, while writes fail past a few kilobytes
// (as on a full disk): the name and what it leads to stay byte for byte as they were, nothing else is left
// in the folder, and the failure is said with its reason: in the message log and in a box by the reader
// and the toolkit, on standard error and in the exit status by printbook.
TEST(PrintToAFile, AJobThatCannotBeWrittenWholeLeavesTheOldFile) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    // A whole job is far larger than what may be written.
    const rlim_t kLimit = 2048;
    std::string whole = x.dir + "/whole.ps";
    x.printThroughAContext(whole);
    ASSERT_GT(ReadFile(whole).size(), 4 * kLimit);
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (bool link : {false, true}) {
            SCOPED_TRACE(std::string(kRoadNames[road]) + (link ? " to a link to another file" : " to a file"));
            std::string dir = x.dir + "/full" + std::to_string(road) + "-" + std::to_string(link);
            std::string other = dir + "/other.txt", target = dir + "/target";
            WriteFile(other, kOtherWords);
            if (link) {
                ASSERT_EQ(symlink(other.c_str(), target.c_str()), 0);
            } else {
                WriteFile(target, kOldJob);
            }
            gTexts.clear();
            std::string said, box;
            int status = 0;
            if (road == PRINTBOOK) {
                // In printbook's own process: dash counts the limit in blocks of 512 bytes.
                status = x.printThroughPrintbook(target, &said, "trap '' XFSZ; ulimit -f 4; ");
            } else {
                {
                    FileSizeLimit limit(kLimit);
                    if (road == READER_PRINT)
                        x.printThroughTheDialog(target);
                    else
                        x.printThroughAContext(target);
                }
                x.until([&] { return bklguitest::DialogShown(x.c, BKL_DIALOG_ERROR); });
                box = x.takeErrorBox();
            }
            struct stat st;
            ASSERT_EQ(lstat(target.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), link);
            EXPECT_TRUE(ReadFile(target) == (link ? kOtherWords : kOldJob)) << ReadFile(target).substr(0, 40);
            EXPECT_TRUE(ReadFile(other) == kOtherWords);
            EXPECT_EQ(Names(dir), (std::vector<std::string>{"other.txt", "target"}));
            if (road == PRINTBOOK) {
                EXPECT_NE(status, 0);
                EXPECT_NE(said.find("printbook: cannot write " + target + ": File too large\n"), std::string::npos)
                    << said;
            } else {
                std::string logged = "Warning: Cannot write " + target + ": File too large.";
                EXPECT_TRUE(Said(logged)) << (gTexts.empty() ? "nothing said" : gTexts.back());
                EXPECT_NE(ReadFile(_BKLinqLogPath(x.c)).find(logged.substr(9)), std::string::npos);
                EXPECT_EQ(box, "Cannot print to " + target + ": File too large.");
            }
        }
    }
}
