// Prints to a file on a private X server, by each road a print takes to one: the reader's Print dialog
// (with its question before a file is replaced), a toolkit print context, and the printbook tool. The job
// goes to a new file beside the name that replaces the name once the job is whole: a link at the name is
// replaced and what it leads to stays as it was; a job that cannot be written whole (writes failing as on
// a full disk) leaves the old file as it was and says why.
#include "gui/support/guitest.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/views.h"
#include "common/privatedev.h"
#include "common/smalldisk.h"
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

// Writes fail beyond `bytes` bytes of a file, with EFBIG, as they fail on a full disk with ENOSPC: the
// process's file size limit, whose signal the program's own start-up sets aside. Lifted again when it goes.
struct FileSizeLimit {
    struct rlimit old;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit low = old;
        low.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    ~FileSizeLimit() { EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0); }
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
    // Whether the last print through the dialog asked before replacing the file.
    bool asked = false;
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
        asked = w->question != nullptr;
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
    // before it in its shell (a file size limit, say). printbook starts with the limit's signal at its
    // default action, as from a shell of a user's (this process's own start-up has set it aside).
    int printThroughPrintbook(const std::string& name, std::string* said, const std::string& limit = "") {
        int status = -1;
        *said = RunCommand(limit + "exec env --default-signal=XFSZ '" + kBin + "/tools/printbook/printbook' -o '" +
                               name + "' '" + coll + "' manual '" + coll +
                               "/books/manual/styles/print.pv' 2>&1 >/dev/null",
                           &status);
        return status;
    }
    // A print of the first section to name by the road; printbook's status and what it said into *said.
    int printBy(int road, const std::string& name, std::string* said) {
        said->clear();
        if (road == 0) printThroughTheDialog(name);
        if (road == 1) printThroughAContext(name);
        return road == 2 ? printThroughPrintbook(name, said) : 0;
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
// taken, each named as it is and through /dev ("/dev/../FOLDER/target", which is no device): the name then
// holds the whole job as a regular file of its own, with the old file's permissions; what the link led to
// is byte for byte as it was; nothing else is left in the folder.
TEST(PrintToAFile, EveryRoadWritesANewFileOverTheName) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    mode_t mask = umask(022);
    enum Before { LINK, FILE_EXISTS, NO_FILE };
    const char* const beforeNames[] = {"a link to another file", "a file that exists", "no file"};
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (Before before : {LINK, FILE_EXISTS, NO_FILE}) {
            for (bool throughDev : {false, true}) {
                SCOPED_TRACE(std::string(kRoadNames[road]) + " to " + beforeNames[before] +
                             (throughDev ? ", named through /dev" : ""));
                std::string dir = x.dir + "/road" + std::to_string(road) + "-" + std::to_string(before) +
                                  (throughDev ? "-dev" : "");
                std::string other = dir + "/other.txt", target = dir + "/target";
                std::string name = throughDev ? "/dev/.." + target : target;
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
                std::string said;
                EXPECT_EQ(x.printBy(road, name, &said), 0) << said;
                EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
                EXPECT_TRUE(gTexts.empty()) << gTexts[0];
                EXPECT_EQ(x.takeErrorBox(), "");
                // Replacing a file is asked about, whichever way it is named.
                if (road == READER_PRINT) {
                    EXPECT_EQ(x.asked, before != NO_FILE);
                }
                EXPECT_TRUE(ReadFile(other) == kOtherWords) << ReadFile(other).substr(0, 40);
                struct stat st;
                if (lstat(target.c_str(), &st) != 0) {
                    ADD_FAILURE() << "nothing at " << target;
                    continue;
                }
                EXPECT_TRUE(S_ISREG(st.st_mode));
                if (before == FILE_EXISTS) {
                    EXPECT_EQ(st.st_mode & 07777, 0640u);
                }
                if (before == NO_FILE) {
                    EXPECT_EQ(st.st_mode & 07777, 0644u);
                }
                ExpectWholeJob(ReadFile(target));
                EXPECT_EQ(SortedNames(dir), (std::vector<std::string>{"other.txt", "target"}));
            }
        }
    }
    umask(mask);
}

// Each road, to a file that exists and to a link to another file, while writes fail past a few kilobytes
// (as on a full disk): the name and what it leads to stay byte for byte as they were, nothing else is left
// in the folder, and the failure is said with its reason: in the message log and in a box by the reader
// and the toolkit, on standard error and in the exit status by printbook.
TEST(PrintToAFile, AJobThatCannotBeWrittenWholeLeavesTheOldFile) {
    // The file size limit's signal at its default action before the context starts: only the toolkit's own
    // start-up keeps the writes past the limit below from ending the process.
    signal(SIGXFSZ, SIG_DFL);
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
                status = x.printThroughPrintbook(target, &said, "ulimit -f 4; ");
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
            EXPECT_EQ(SortedNames(dir), (std::vector<std::string>{"other.txt", "target"}));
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

// Each road, on a disk too full for the job (a small tmpfs, as root), to each kind of file: a plain file
// (replaced by a rename), and those written in place once the job is whole: one with a second hard link,
// a set-gid one, one in a folder that takes no new file (a read-only folder, the file itself writable).
// The failure is said with its reason (a box and the message log, or printbook's status and message), the
// file and every name of it stay byte for byte as they were, nothing is left reserved on the disk, and
// nothing else is left in the folders.
TEST(PrintToAFile, AJobThatDoesNotFitOnTheDiskLeavesTheOldFile) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    size_t smallest = 0;
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        std::string reference = x.dir + "/reference" + std::to_string(road) + ".ps", said;
        EXPECT_EQ(x.printBy(road, reference, &said), 0) << said;
        size_t size = ReadFile(reference).size();
        if (!smallest || size < smallest) smallest = size;
    }
    // Jobs of some pages, so that less room than half of one is left beside the old file.
    ASSERT_GT(smallest, 12288u);
    SmallDisk disk(x.dir + "/disk", SmallDisk::TMPFS, 256);
    if (!disk.mounted()) GTEST_SKIP() << "the full disk is not tested: " << disk.why;
    enum Kind { PLAIN, LINKED, SETGID, LOCKED };
    const char* const kindNames[] = {"a plain file", "a file with a second hard link", "a set-gid file",
                                     "a file in a folder that takes no new file"};
    const std::string old(3000, 'o');
    std::string names[3][4], seconds[3][4];
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (Kind kind : {PLAIN, LINKED, SETGID, LOCKED}) {
            std::string dir = disk.dir + "/r" + std::to_string(road) + "k" + std::to_string(kind);
            std::string& name = names[road][kind];
            name = dir + "/report.ps";
            WriteFile(name, old);
            if (kind == LINKED) {
                seconds[road][kind] = dir + "/other-name.ps";
                ASSERT_EQ(link(name.c_str(), seconds[road][kind].c_str()), 0);
            }
            if (kind == SETGID) {
                ASSERT_EQ(chmod(name.c_str(), 02775), 0);
            }
            if (kind == LOCKED) {
                ASSERT_EQ(mount(name.c_str(), name.c_str(), nullptr, MS_BIND, nullptr), 0);
                ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
                ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
            }
        }
    }
    ASSERT_TRUE(disk.leave((long)(smallest / 2) & ~4095L));
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (Kind kind : {PLAIN, LINKED, SETGID, LOCKED}) {
            SCOPED_TRACE(std::string(kRoadNames[road]) + " to " + kindNames[kind]);
            const std::string& name = names[road][kind];
            std::string dir = name.substr(0, name.rfind('/'));
            std::vector<std::string> inFolder = SortedNames(dir);
            struct stat before, after;
            ASSERT_EQ(stat(name.c_str(), &before), 0);
            long freeBlocks = disk.freeBlocks();
            gTexts.clear();
            std::string said, box;
            int status = 0;
            if (road == PRINTBOOK) {
                status = x.printThroughPrintbook(name, &said);
            } else {
                if (road == READER_PRINT)
                    x.printThroughTheDialog(name);
                else
                    x.printThroughAContext(name);
                x.until([&] { return bklguitest::DialogShown(x.c, BKL_DIALOG_ERROR); });
                box = x.takeErrorBox();
            }
            if (road == PRINTBOOK) {
                EXPECT_EQ(status, 1);
                EXPECT_NE(said.find("printbook: cannot write " + name + ": No space left on device\n"),
                          std::string::npos)
                    << said;
            } else {
                std::string logged = "Warning: Cannot write " + name + ": No space left on device.";
                EXPECT_TRUE(Said(logged)) << (gTexts.empty() ? "nothing said" : gTexts.back());
                EXPECT_EQ(box, "Cannot print to " + name + ": No space left on device.");
            }
            ASSERT_EQ(stat(name.c_str(), &after), 0);
            EXPECT_TRUE(ReadFile(name) == old) << ReadFile(name).size() << " bytes";
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (kind == LINKED) {
                EXPECT_TRUE(ReadFile(seconds[road][kind]) == old);
            }
            EXPECT_EQ(disk.freeBlocks(), freeBlocks);
            EXPECT_EQ(SortedNames(dir), inFolder);
        }
    }
}

namespace {

// One of the process's descriptors sent to a file (truncated or appended to) or to a pipe for a while; the
// pipe's bytes are gathered as they come (read without waiting).
struct Redirect {
    int fd, saved, readEnd = -1;
    std::string file, piped;
    Redirect(int which, const std::string& to, int how) : fd(which), file(to) {
        fflush(nullptr);
        saved = dup(fd);
        int target = -1;
        if (how == 2) {
            int ends[2];
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
            readEnd = ends[0];
            fcntl(readEnd, F_SETFL, O_NONBLOCK);
            target = ends[1];
        } else {
            target = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (how == 1 ? O_APPEND : O_TRUNC), 0644);
        }
        EXPECT_GE(dup2(target, fd), 0);
        close(target);
    }
    // What reached the descriptor so far.
    std::string got() {
        if (readEnd < 0) return ReadFile(file);
        char buffer[65536];
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) piped.append(buffer, (size_t)n);
        return piped;
    }
    ~Redirect() {
        fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        if (readEnd >= 0) close(readEnd);
    }
};

}  // namespace

// Each road to a name that stands for one of the process's descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/1, /proc/self/fd/1, a link of the user's to /proc/self/fd/1), with the descriptor sent to a file
// by ">", by ">>", or to a pipe: the whole job arrives there, after what ">>" found, the print says it
// succeeded, and nothing in /dev or the link is made, renamed or removed. As root, in a private /dev.
TEST(PrintToAFile, NamesOfDescriptorsTakeTheJobWhereTheyLead) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    // Each road's job to a regular file, for its size.
    size_t jobSizes[3];
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        std::string reference = x.dir + "/reference" + std::to_string(road) + ".ps", said;
        EXPECT_EQ(x.printBy(road, reference, &said), 0) << said;
        jobSizes[road] = ReadFile(reference).size();
        ASSERT_GT(jobSizes[road], 4096u);
    }
    if (!PrivateDevWhenRoot()) GTEST_SKIP() << "running as root without a private mount namespace for /dev";
    const std::string dev = DevEntries();
    std::string mine = x.dir + "/mine";
    ASSERT_EQ(symlink("/proc/self/fd/1", mine.c_str()), 0);
    const std::string before = "what >> found\n";
    struct Name {
        std::string path;
        int fd;
    } names[] = {{"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}, {mine, 1}};
    const char* const outNames[] = {">", ">>", "a pipe"};
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        for (const Name& n : names) {
            for (int how : {0, 1, 2}) {
                const size_t jobSize = jobSizes[road];
                SCOPED_TRACE(std::string(kRoadNames[road]) + " to " + n.path + ", the descriptor to " + outNames[how]);
                std::string file = x.dir + "/out.ps";
                WriteFile(file, how == 1 ? before : "");
                std::string got, said;
                int status = 0;
                gTexts.clear();
                if (road == PRINTBOOK) {
                    // In a shell of its own, which has the same /dev; the other descriptor goes to a file.
                    std::string other = n.fd == 1 ? "2>'" + x.dir + "/said'" : ">'" + x.dir + "/said'";
                    std::string redirect = std::to_string(n.fd) + (how == 1 ? ">>'" : ">'") + file + "'";
                    std::string command = "'" + kBin + "/tools/printbook/printbook' -o '" + n.path + "' '" + x.coll +
                                          "' manual '" + x.coll + "/books/manual/styles/print.pv'";
                    if (how == 2)
                        command = "{ " + command + " " + other + "; echo $? >'" + x.dir + "/status'; } " +
                                  (n.fd == 2 ? "2>&1 " : "") + "| cat >'" + file + "'";
                    else
                        command += " " + other + " " + redirect + "; echo $? >'" + x.dir + "/status'";
                    RunCommand(command);
                    status = atoi(ReadFile(x.dir + "/status").c_str());
                    said = ReadFile(x.dir + "/said");
                    got = ReadFile(file);
                    // printbook's own line about the pages goes after the job where both share stderr.
                    if (n.fd == 2 && got.rfind("pages ") != std::string::npos) got.erase(got.rfind("pages "));
                } else {
                    Redirect r(n.fd, file, how);
                    if (road == READER_PRINT) {
                        // Nothing is replaced: no question is asked.
                        x.printThroughTheDialog(n.path);
                        EXPECT_FALSE(x.asked);
                    } else {
                        x.printThroughAContext(n.path);
                    }
                    x.until([&] { return r.got().size() >= (how == 1 ? before.size() : 0) + jobSize; });
                    got = r.got();
                    EXPECT_EQ(x.takeErrorBox(), "");
                    EXPECT_TRUE(gTexts.empty()) << gTexts[0];
                }
                EXPECT_EQ(status, 0) << said;
                if (how == 1) {
                    EXPECT_EQ(got.compare(0, before.size(), before), 0) << got.substr(0, 40);
                    got.erase(0, before.size());
                }
                EXPECT_EQ(got.size(), jobSize);
                ExpectWholeJob(got);
                EXPECT_EQ(DevEntries(), dev);
                struct stat st;
                ASSERT_EQ(lstat(mine.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
        }
    }
}

// Beside the name, files the user named like a print's temporary files ("NAME.save.backup",
// "NAME.save.2ndver"), and one of the program's form that belongs to another user, stay byte for byte as
// they were after a print by each road; the temporary file a killed save left is gone.
TEST(PrintToAFile, FilesBesideTheNameAreNotTakenForLeftovers) {
    Reader x;
    ASSERT_NE(x.v, nullptr);
    bool root = geteuid() == 0;
    for (Road road : {READER_PRINT, PRINT_CONTEXT, PRINTBOOK}) {
        SCOPED_TRACE(kRoadNames[road]);
        std::string dir = x.dir + "/beside" + std::to_string(road), target = dir + "/report.ps";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WriteFile(target, kOldJob);
        std::vector<std::pair<std::string, std::string>> keep = {{target + ".save.backup", "my backup copy\n"},
                                                                  {target + ".save.2ndver", "version two\n"}};
        if (root) keep.push_back({dir + "/.report.ps.tav-Others", "another user's\n"});
        for (const auto& k : keep) WriteFile(k.first, k.second);
        if (root) {
            ASSERT_EQ(chown((dir + "/.report.ps.tav-Others").c_str(), 65534, 65534), 0);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0) << strerror(errno);
        if (child == 0) {
            _OsSave* save = OSsaveBeginNamed(target.c_str(), 0666);
            fputs("half a job", OSsaveStream(save));
            fflush(OSsaveStream(save));
            kill(getpid(), SIGKILL);
            _exit(0);
        }
        int end = 0;
        ASSERT_EQ(waitpid(child, &end, 0), child);
        ASSERT_EQ(SortedNames(dir).size(), keep.size() + 2);  // the killed save's temporary file is there
        gTexts.clear();
        std::string said;
        EXPECT_EQ(x.printBy(road, target, &said), 0) << said;
        EXPECT_EQ(x.takeErrorBox(), "");
        ExpectWholeJob(ReadFile(target));
        for (const auto& k : keep) EXPECT_TRUE(ReadFile(k.first) == k.second) << k.first;
        EXPECT_EQ(SortedNames(dir).size(), keep.size() + 1);
    }
}
