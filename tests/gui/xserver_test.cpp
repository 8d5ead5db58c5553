// The private X server of a GUI test process, and the probes it starts, end with the test process however
// that ends: a crash or CTest's kill at its timeout must not leave a server (memory and a display number)
// or a probe behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/testfiles.h"
#include "xserver.h"
#include "ownchild.h"
#include "probeprocess.h"

// Every signal this program sends goes through here (the program's own kill() stands in for the C
// library's, for its own calls and those of the support code it links), and is recorded while asked to.
static bool gRecordSignals = false;
static std::vector<std::pair<pid_t, int>> gSignals;
extern "C" int kill(pid_t pid, int sig) {
    if (gRecordSignals) gSignals.push_back({pid, sig});
    return (int)syscall(SYS_kill, pid, sig);
}

namespace {

// Whether the process runs: it exists and is not a zombie waiting for a parent to reap it.
bool Running(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits, looking every 20 ms for at most 3000 rounds, until the process no longer runs; false when it
// still does.
bool Ends(pid_t pid) {
    for (int round = 0; round < 3000 && Running(pid); round++) usleep(20000);
    return !Running(pid);
}

// A child process that starts a server and a probe, writes their process ids to the pipe and waits to be
// killed as a crashing test process is.
void Doomed(int fd) {
    std::string display, error;
    pid_t ids[2] = {StartXServer(DefaultScreenArgs(), &display, &error), -1};
    // The probe is a shell that waits for ever on its own.
    ProbeProcess* probe = new ProbeProcess("/bin/sh", {"-c", "while :; do sleep 1; done"});
    ids[1] = probe->pid();
    if (write(fd, ids, sizeof ids) != (ssize_t)sizeof ids) _exit(1);
    for (;;) pause();
}

}  // namespace

TEST(PrivateXServerTest, ServerAndProbesEndWithTheTestProcess) {
    // The server and the probe outlive their parent here: they become children of this process, which
    // alone may signal them by number (until it reaps them) and does reap them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            Doomed(fds[1]);
        }
        close(fds[1]);
        pid_t ids[2] = {-1, -1};
        ssize_t n = read(fds[0], ids, sizeof ids);
        close(fds[0]);
        ASSERT_EQ(n, (ssize_t)sizeof ids);
        ASSERT_GT(ids[0], 0) << "no server started";
        ASSERT_GT(ids[1], 0) << "no probe started";
        EXPECT_TRUE(Running(ids[0]));
        EXPECT_TRUE(Running(ids[1]));
        // The test process ends abruptly: nothing of its own runs after this.
        ASSERT_TRUE(SignalOwnChild(child, sig));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        bool serverEnded = Ends(ids[0]), probeEnded = Ends(ids[1]);
        // Whatever the outcome, nothing is left behind by this test.
        for (pid_t id : ids) {
            if (SignalOwnChild(id, SIGKILL)) waitpid(id, nullptr, 0);
        }
        EXPECT_TRUE(serverEnded) << "the X server " << ids[0] << " outlived its test process";
        EXPECT_TRUE(probeEnded) << "the probe " << ids[1] << " outlived its test process";
    }
}

// A server that hangs at its start or at its end is a failure with a message, not a hang to CTest's timeout:
// stand-in servers (scripts named Xvfb, found first on the path) that never print a display number, or that
// print one and then ignore SIGTERM, are killed after the bound and reported.
TEST(PrivateXServerTest, ServerThatHangsIsKilledAndReported) {
    std::string dir = MakeScratchDir("hangingxserver");
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    struct {
        const char* script;
        bool starts;
    } cases[] = {{"while :; do sleep 1; done", false}, {"trap '' TERM\necho 99 >&3\nwhile :; do sleep 1; done", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        WriteFile(dir + "/Xvfb", std::string("#!/bin/sh\n") + c.script + "\n");
        ASSERT_EQ(chmod((dir + "/Xvfb").c_str(), 0755), 0);
        std::string display, error;
        // Short bounds only where they must run out: a stand-in that prints its number gets the usual one.
        pid_t pid = StartXServer({}, &display, &error, c.starts ? kXServerStartWaitMs : 1000);
        if (!c.starts) {
            EXPECT_EQ(pid, -1);
            EXPECT_EQ(error, "the X server printed no display number within 1000 ms (killed)");
            continue;
        }
        ASSERT_GT(pid, 0) << error;
        EXPECT_EQ(display, ":99");
        EXPECT_FALSE(StopXServer(pid, 1000));
        // Reaped: no process of that id is left, not even a zombie.
        EXPECT_EQ(kill(pid, 0), -1);
    }
    setenv("PATH", oldPath.c_str(), 1);
}

// A process id is the support's to signal only while it names a child of the test process that nobody has
// reaped: once reaped, the number may already belong to another process, another test's among them. A
// probe or a server that the test reaped itself is signalled no more, nor is a process that is not a child.
TEST(PrivateXServerTest, OnlyOwnUnreapedChildrenAreSignalled) {
    // A child made and reaped; 0 (no process id) when none could be made.
    auto reapedChild = [] {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return (pid_t)0;
        }
        EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
        return pid;
    };
    gSignals.clear();
    gRecordSignals = true;
    pid_t probePid;
    {
        ProbeProcess probe("/bin/sh", {"-c", "exit 3"});
        probePid = probe.pid();
        ASSERT_GT(probePid, 0);
        // Reaped behind the probe object's back.
        EXPECT_EQ(waitpid(probePid, nullptr, 0), probePid);
    }
    {
        ProbeProcess probe("/bin/sh", {"-c", "exit 3"});
        int status = -1;
        while (!probe.Ended(&status)) usleep(10000);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(probe.Wait(), 3);
    }
    pid_t server = reapedChild();
    EXPECT_TRUE(StopXServer(server, 100));
    EXPECT_FALSE(SignalOwnChild(reapedChild(), SIGTERM));
    EXPECT_FALSE(SignalOwnChild(getppid(), 0));
    gRecordSignals = false;
    EXPECT_EQ(gSignals, (std::vector<std::pair<pid_t, int>>{}));
    // A child that runs, or has ended and waits to be reaped, is signalled.
    pid_t running = fork();
    ASSERT_GE(running, 0) << "fork failed";
    if (running == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(SignalOwnChild(running, SIGTERM));
    int status = 0;
    EXPECT_EQ(waitpid(running, &status, 0), running);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    pid_t ended = fork();
    ASSERT_GE(ended, 0) << "fork failed";
    if (ended == 0) _exit(0);
    siginfo_t info;
    EXPECT_EQ(waitid(P_PID, (id_t)ended, &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(SignalOwnChild(ended, 0));
    EXPECT_EQ(waitpid(ended, nullptr, 0), ended);
}
