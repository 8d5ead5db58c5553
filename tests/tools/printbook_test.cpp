// printbook's output: a job that does not reach its file or standard output whole ends with status 1 and
// the reason, on every road (-o FILE, -o /dev/stdout, standard output itself), at the job's end as in its
// middle; a FIFO's reader is waited for, as the shell's ">" waits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
    }
}

}  // namespace

// To a device or a pipe: the job that got there whole ends with status 0; one that did not, whether
// standard output or -o took it (/dev/full, a pipe whose reader went, a closed standard output, /dev/tty
// without a terminal), ends with status 1 and the reason.
TEST(Printbook, AJobThatDoesNotArriveWholeFailsWithTheReason) {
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
        if (!UntilItWaitsOnAFifo(first, &status)) {
            ADD_FAILURE() << (readerFirst ? "the reader" : "printbook") << " ended with status " << status
                          << " instead of waiting: " << ReadFile(dir + "/said");
            continue;
        }
        pid_t second = Start(readerFirst ? printbook : reader);
        int firstStatus = Wait(first), secondStatus = Wait(second);
        EXPECT_EQ(readerFirst ? secondStatus : firstStatus, 0) << ReadFile(dir + "/said");
        EXPECT_EQ(readerFirst ? firstStatus : secondStatus, 0);
        EXPECT_TRUE(ReadFile(got) == ReadFile(reference)) << ReadFile(got).size() << " bytes";
    }
}
