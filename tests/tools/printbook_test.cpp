// printbook's output: a job that does not reach its file or standard output whole (a device, a pipe, a full
// disk, the file size limit) ends with status 1 and the reason, on every road (-o FILE, -o /dev/stdout,
// standard output itself), at the job's end as in its middle; a FIFO's reader is waited for, as the
// shell's ">" waits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/limitrun.h"
#include "common/privatedev.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"

namespace {

const std::string kPrintbook = TAVORIN_BINARY_DIR "/tools/printbook/printbook";
// The travel book of the sample library with the reader's print sheet: a job of some 130 KB, more than a
// pipe holds.
const std::string kBook = " '" TAVORIN_BINARY_DIR "/samples' travel '" TAVORIN_SOURCE_DIR
                          "/samples/styles/reader/samples.pv'";

// A PostScript job from its first line to its trailer.
void ExpectWholeJob(const std::string& job) {
    EXPECT_EQ(job.compare(0, 15, "%!PS-Adobe-3.0\n"), 0) << job.substr(0, 40);
    size_t trailer = job.rfind("\n%%Trailer\n");
    ASSERT_NE(trailer, std::string::npos) << job.size() << " bytes";
    EXPECT_EQ(job.back(), '\n');
}

struct Outcome {
    int status = -1;
    std::string said;
};

// Runs the shell line "{ ... PB OPTIONS BOOK REDIRECTIONS", in which PB stands for printbook and BOOK for
// the book, its standard error sent to a file and its own status (not the pipeline's) kept.
Outcome RunLine(const std::string& dir, std::string line) {
    line.replace(line.find("PB"), 2, "'" + kPrintbook + "'");
    line.replace(line.find("BOOK"), 4, kBook + " 2>'" + dir + "/said'; echo $? >'" + dir + "/status'; }");
    RunCommand(line);
    Outcome o;
    o.status = atoi(ReadFile(dir + "/status").c_str());
    o.said = ReadFile(dir + "/said");
    return o;
}

struct Case {
    const char* what;
    std::string line, said;  // said: the line printbook ends with on standard error ("" for none)
};

// What printbook said on standard error ends with its figures when the job arrived whole, and holds none
// when it did not.
void ExpectFigures(const std::string& said, bool whole) {
    size_t figures = said.rfind("pages ");
    if (whole) {
        EXPECT_TRUE(figures != std::string::npos && said.find('\n', figures) == said.size() - 1) << said;
    } else {
        EXPECT_EQ(figures, std::string::npos) << said;
    }
}

void RunCases(const std::string& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = RunLine(dir, c.line);
        EXPECT_EQ(o.status, c.said.empty() ? 0 : 1) << o.said;
        if (c.said.empty()) {
            EXPECT_EQ(o.said.find("cannot"), std::string::npos) << o.said;
        } else {
            EXPECT_NE(o.said.find("printbook: cannot write " + c.said + "\n"), std::string::npos) << o.said;
        }
        ExpectFigures(o.said, c.said.empty());
    }
}

}  // namespace

// To a device or a pipe: the job that got there whole ends with status 0; one that did not, whether
// standard output or -o took it (/dev/full, a pipe whose reader went, a closed standard output, /dev/tty
// without a terminal), ends with status 1 and the reason. As root, in a private /dev.
TEST(Printbook, AJobThatDoesNotArriveWholeFailsWithTheReason) {
    if (!PrivateDevWhenRoot()) GTEST_SKIP() << "running as root without a private mount namespace for /dev";
    std::string dir = MakeScratchDir("printbook-out");
    std::string out = dir + "/out.ps";
    std::vector<Case> cases = {
        {"standard output to a file", "{ PB BOOK >'" + out + "'", ""},
        {"-o /dev/stdout to a pipe read whole", "{ PB -o /dev/stdout BOOK | cat >'" + dir + "/piped.ps'", ""},
        {"standard output to /dev/full", "{ PB BOOK >/dev/full", "the standard output: No space left on device"},
        {"-o /dev/full", "{ PB -o /dev/full BOOK", "/dev/full: No space left on device"},
        {"-o /dev/stdout to /dev/full", "{ PB -o /dev/stdout BOOK >/dev/full", "/dev/stdout: No space left on device"},
        {"standard output to a pipe whose reader went", "{ PB BOOK | true",
         "the standard output: its reader closed it before the end"},
        {"-o /dev/stdout to a pipe whose reader went", "{ PB -o /dev/stdout BOOK | true",
         "/dev/stdout: its reader closed it before the end"},
        {"standard output closed", "{ PB BOOK >&-", "the standard output: Bad file descriptor"},
        {"-o /dev/tty without a terminal", "{ setsid -w PB -o /dev/tty BOOK </dev/null",
         "/dev/tty: " + std::string(strerror(ENXIO))},
    };
    RunCases(dir, cases);
    ExpectWholeJob(ReadFile(out));
    EXPECT_EQ(ReadFile(dir + "/piped.ps"), ReadFile(out));
    ASSERT_GT(ReadFile(out).size(), 2u * 65536);
}

// To a full disk (a small tmpfs, as root): standard output to a file there, -o /dev/stdout to one and -o
// the file itself all end with status 1 and the reason; the old file that -o names is as it was.
TEST(Printbook, AJobThatDoesNotFitOnTheDiskFailsWithTheReason) {
    std::string dir = MakeScratchDir("printbook-full");
    SmallDisk disk(dir + "/disk", SmallDisk::TMPFS, 64);
    if (!disk.mounted()) GTEST_SKIP() << "the full disk is not tested: " << disk.why;
    std::string old = disk.dir + "/old.ps", out = disk.dir + "/out.ps";
    const std::string oldJob = "%!PS-Adobe-3.0\nan old job that must stay\n";
    WriteFile(old, oldJob);
    ASSERT_TRUE(disk.leave(32768));
    std::vector<Case> cases = {
        {"standard output to a file", "{ PB BOOK >'" + out + "'", "the standard output: No space left on device"},
        {"-o /dev/stdout to a file", "{ PB -o /dev/stdout BOOK >'" + out + "'",
         "/dev/stdout: No space left on device"},
        {"-o the file", "{ PB -o '" + old + "' BOOK", old + ": No space left on device"},
    };
    RunCases(dir, cases);
    EXPECT_EQ(ReadFile(old), oldJob);
}

namespace {

// Runs printbook on the book under the file size limit `limit`, with SIGXFSZ at its default action as a
// shell gives it (RunUnderFileSizeLimit). `out` is the -o FILE, or "" for standard output, which then goes to
// `stdoutFile`. The exit status, or -1 when printbook was killed; what it said, and the signal, in *said.
int PrintWithLimit(const std::string& out, const std::string& stdoutFile, rlim_t limit, std::string* said) {
    std::vector<std::string> args = {kPrintbook};
    if (!out.empty()) args.insert(args.end(), {"-o", out});
    args.insert(args.end(),
                {TAVORIN_BINARY_DIR "/samples", "travel", TAVORIN_SOURCE_DIR "/samples/styles/reader/samples.pv"});
    LimitRun run = RunUnderFileSizeLimit(args, limit, ".", out.empty() ? stdoutFile : "");
    *said = run.said;
    return run.status;
}

}  // namespace

// Past the file size limit (ulimit -f), on every road: -o a file (a new file beside it, renamed over it),
// -o a file with a second hard link (written into once the whole job is kept aside), -o a name not yet
// taken, and standard output sent to a file. A job longer than the limit, by far or by one byte, ends with
// status 1 and "File too large", the old file byte for byte as it was under both names, nothing left beside
// it and no figures said; a job exactly as long as the limit arrives whole. printbook is never killed by
// the limit's signal.
TEST(Printbook, AJobPastTheFileSizeLimitFailsWithTheReason) {
    std::string dir = MakeScratchDir("printbook-limit");
    std::string reference = dir + "/reference.ps";
    ASSERT_EQ(RunLine(dir, "{ PB -o '" + reference + "' BOOK").status, 0);
    const std::string job = ReadFile(reference);
    ASSERT_GT(job.size(), 65536u);
    const std::string old = "%!PS-Adobe-3.0\nan old job that must stay\n";
    enum Road { FILE_BESIDE, LINKED, NEW_NAME, STANDARD_OUTPUT };
    const char* const roadNames[] = {"-o a file", "-o a file with a second hard link", "-o a name not yet taken",
                                     "standard output to a file"};
    const struct {
        const char* what;
        rlim_t limit;
    } limits[] = {{"a limit far below the job", 4096}, {"a limit one byte short", job.size() - 1},
                  {"a limit exactly the job's size", job.size()}};
    int n = 0;
    for (const auto& l : limits) {
        for (Road road : {FILE_BESIDE, LINKED, NEW_NAME, STANDARD_OUTPUT}) {
            SCOPED_TRACE(std::string(roadNames[road]) + ", " + l.what);
            bool fits = l.limit >= job.size();
            std::string folder = dir + "/r" + std::to_string(n++);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            std::string target = folder + "/t.ps", second = folder + "/other-name.ps";
            std::vector<std::string> names = {"t.ps"};
            if (road == FILE_BESIDE || road == LINKED) WriteFile(target, old);
            if (road == LINKED) {
                ASSERT_EQ(link(target.c_str(), second.c_str()), 0);
                names.insert(names.begin(), "other-name.ps");
            }
            std::string said;
            int status = PrintWithLimit(road == STANDARD_OUTPUT ? "" : target, target, l.limit, &said);
            EXPECT_EQ(status, fits ? 0 : 1) << said;
            std::string where = road == STANDARD_OUTPUT ? "the standard output" : target;
            if (!fits) {
                EXPECT_NE(said.find("printbook: cannot write " + where + ": File too large\n"), std::string::npos)
                    << said;
            }
            ExpectFigures(said, fits);
            if (fits) {
                EXPECT_TRUE(ReadFile(target) == job) << ReadFile(target).size() << " bytes";
            } else if (road == NEW_NAME) {
                names.clear();
            } else if (road != STANDARD_OUTPUT) {
                EXPECT_EQ(ReadFile(target), old);
            }
            if (road == LINKED) {
                EXPECT_TRUE(ReadFile(second) == ReadFile(target));
            }
            EXPECT_EQ(SortedNames(folder), names);
        }
    }
}

namespace {

// Whether the process waits in the open of a FIFO for its other end.
bool WaitsOnAFifo(pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::string wchan = ReadFile(proc + "/wchan");
    if (wchan == "wait_for_partner" || wchan == "fifo_open") return true;
    // Where the kernel does not say where a process sleeps: asleep in openat.
    std::string stat = ReadFile(proc + "/stat");
    size_t close = stat.rfind(')');
    bool asleep = close != std::string::npos && stat.compare(close + 1, 3, " S ") == 0;
    return asleep && (wchan.empty() || wchan == "0") &&
           atol(ReadFile(proc + "/syscall").c_str()) == (long)SYS_openat;
}

pid_t Start(const std::string& line) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) ADD_FAILURE() << "fork failed for " << line;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// Waits until the process waits on a FIFO (true) or has ended (false; *status its exit status).
bool UntilItWaitsOnAFifo(pid_t pid, int* status) {
    for (;;) {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            return false;
        }
        if (WaitsOnAFifo(pid)) return true;
        usleep(2000);
    }
}

int Wait(pid_t pid) {
    int s = 0;
    if (pid <= 0) return -1;  // never "any child"
    while (waitpid(pid, &s, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

}  // namespace

// -o a FIFO: printbook waits for a reader as the shell's ">" does, whether the reader comes after it
// (printbook is known to wait in the open first) or was there before; the reader gets the whole job.
TEST(Printbook, WaitsForTheReaderOfAFifo) {
    std::string dir = MakeScratchDir("printbook-fifo");
    std::string reference = dir + "/reference.ps";
    ASSERT_EQ(RunLine(dir, "{ PB -o '" + reference + "' BOOK").status, 0);
    for (bool readerFirst : {false, true}) {
        SCOPED_TRACE(readerFirst ? "the reader first" : "printbook first");
        std::string fifo = dir + "/p" + std::to_string(readerFirst), got = dir + "/got.ps";
        unlink(got.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::string printbook = "'" + kPrintbook + "' -o '" + fifo + "'" + kBook + " 2>'" + dir + "/said'";
        std::string reader = "cat '" + fifo + "' >'" + got + "'";
        int status = -1;
        pid_t first = Start(readerFirst ? reader : printbook);
        ASSERT_GT(first, 0);
        if (!UntilItWaitsOnAFifo(first, &status)) {
            ADD_FAILURE() << (readerFirst ? "the reader" : "printbook") << " ended with status " << status
                          << " instead of waiting: " << ReadFile(dir + "/said");
            continue;
        }
        pid_t second = Start(readerFirst ? printbook : reader);
        ASSERT_GT(second, 0);
        int firstStatus = Wait(first), secondStatus = Wait(second);
        EXPECT_EQ(readerFirst ? secondStatus : firstStatus, 0) << ReadFile(dir + "/said");
        EXPECT_EQ(readerFirst ? firstStatus : secondStatus, 0);
        EXPECT_TRUE(ReadFile(got) == ReadFile(reference)) << ReadFile(got).size() << " bytes";
    }
}

// A cross-reference's text comes from its target, found through the book's own index (IDMATCH): the
// headless roads that style a book give the sheet that index, as the reader does.
TEST(Printbook, CrossReferencesCarryTheTextOfTheirTarget) {
    std::string dir = MakeScratchDir("printbook-xref");
    ASSERT_EQ(RunLine(dir, "{ PB -o '" + dir + "/travel.ps' BOOK").status, 0);
    std::string job = ReadFile(dir + "/travel.ps");
    size_t at = job.find("The distances in ) show\n");
    ASSERT_NE(at, std::string::npos);
    // The next string shown is the title of the table referred to, then the sentence goes on.
    size_t next = job.find(") show\n", at + 24);
    ASSERT_NE(next, std::string::npos);
    std::string shown = job.substr(at, next - at);
    EXPECT_NE(shown.find("(Stages and distances"), std::string::npos) << shown;

    std::string eval = RunCommand("'" TAVORIN_BINARY_DIR "/tools/script-eval/script-eval' -book '" TAVORIN_BINARY_DIR
                                  "/samples' travel 'CONTENT(CHILD(TITLE, IDMATCH(tab-stages)))' 2>&1");
    EXPECT_EQ(eval.rfind("Stages and distances\n", 0), 0u) << eval;
}

// A script of the print sheet that fails as the book is laid out (a quote left open in a text-before) is
// said after a line that names the sheet, once, however many elements run it; the job is printed.
TEST(Printbook, AFailingScriptNamesItsSheet) {
    std::string dir = MakeScratchDir("printbook-script");
    std::string sheet = ReadFile(TAVORIN_SOURCE_DIR "/samples/styles/reader/samples.pv");
    ASSERT_NE(sheet.find("</sheet>"), std::string::npos);
    sheet.insert(sheet.find("</sheet>"), "<style name=\"P\"><text-before>CAT('above ,'x')</text-before></style>\n");
    WriteFile(dir + "/broken.pv", sheet);
    std::string said = RunCommand("'" + kPrintbook + "' -o '" + dir + "/travel.ps' '" TAVORIN_BINARY_DIR
                                  "/samples' travel '" + dir + "/broken.pv' 2>&1 >/dev/null; echo status $?");
    const std::string named = "printbook: a script of the style sheet " + dir +
                              "/broken.pv failed while the book was styled\n";
    size_t at = said.find(named);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(named, at + 1), std::string::npos) << said;
    EXPECT_NE(said.find("Unclosed quote in the script \"CAT('above ,'x')\"", at), std::string::npos) << said;
    EXPECT_NE(said.find("status 0"), std::string::npos) << said;
    ExpectWholeJob(ReadFile(dir + "/travel.ps"));
}
