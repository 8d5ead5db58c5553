// A private virtual framebuffer per test process: started with "-displayfd", so readiness is the line the
// server writes (no sleeping, no polling), on a display number of a range that desktops leave alone.
#include "xserver.h"

#include "ownchild.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long a killed server may take to go.
const int kKilledWaitMs = 30000;

// The display numbers the servers take: never :0 and the few numbers after it, which desktops, remote
// sessions and any program with the usual DISPLAY reach (and which "-displayfd" alone would take first).
// Each process starts at a number of its own in the range, so that parallel tests seldom try the same one.
const int kFirstDisplay = 200;
const int kDisplayCount = 800;

// Waits up to ms milliseconds for the child to end; true (reaped) when it did.
bool _reaped(pid_t pid, int ms) {
    long deadline = MonotonicMs() + ms;
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (MonotonicMs() >= deadline) return false;
        usleep(10000);
    }
}

}  // namespace

std::vector<std::string> DefaultScreenArgs() {
    std::vector<std::string> args = {"-screen", "0", "1024x768x24", "-dpi", "100"};
    std::vector<std::string> fonts = TexFontPathArgs();
    args.insert(args.end(), fonts.begin(), fonts.end());
    return args;
}

std::vector<std::string> TexFontPathArgs() {
    // The server's own default path, then the build's folder of the TeX fonts; a later "-fp" of a test
    // replaces the whole path.
    return {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                   "/usr/share/fonts/X11/75dpi/:unscaled,/usr/share/fonts/X11/Type1,/usr/share/fonts/X11/100dpi,"
                   "/usr/share/fonts/X11/75dpi,built-ins," TAVORIN_TEX_FONT_DIR};
}

namespace {

// Whether the server's messages (its standard error) say that the display number was taken.
bool _displayInUse(int messages) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = pread(messages, buf, sizeof buf, (off_t)text.size())) > 0) text.append(buf, (size_t)n);
    return text.find("server already running") != std::string::npos ||
           text.find("Server is already active") != std::string::npos;
}

// One attempt on display :number. Returns the process id with *display set, or -1 with *error set; *inUse
// is set when the server ended because another had the number.
pid_t _startOn(int number, const std::vector<std::string>& args, std::string* display, std::string* error,
               int startWaitMs, bool* inUse) {
    *inUse = false;
    // The server's messages go to a file of their own (removed at once, so nothing is left behind): read
    // only when it ends without starting, and never full, as a pipe left unread would be.
    char messagesName[] = "/tmp/tavorin-xvfb-XXXXXX";
    int messages = mkostemp(messagesName, O_CLOEXEC);
    if (messages < 0) {
        *error = std::string("mkostemp: ") + strerror(errno);
        return -1;
    }
    unlink(messagesName);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        close(messages);
        return -1;
    }
    pid_t parent = getpid();
    std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(number), "-displayfd", "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* a : {"-nolisten", "tcp", "-noreset"}) argv.push_back(a);
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        close(messages);
        return -1;
    }
    if (pid == 0) {
        // The server ends with the test process however that ends (a crash, a kill at CTest's timeout): the
        // kernel sends it SIGTERM when the thread that started it goes. A parent gone before the request
        // was made shows as another parent process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // Descriptor 3 is the write end (dup2 clears close-on-exec); the server's chatter goes nowhere but
        // for its messages. Standard error is set first: where descriptor 3 was free, the messages file is
        // descriptor 3 itself, which the pipe then takes.
        dup2(messages, 2);
        dup2(fds[1], 3);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) dup2(null, 1);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        execvp("Xvfb", cargv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    bool late = false;
    long deadline = MonotonicMs() + startWaitMs;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        long left = deadline - MonotonicMs();
        int ready = left > 0 ? poll(&p, 1, (int)left) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            late = true;
            break;
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    close(fds[0]);
    if (late || line.empty()) {
        SignalOwnChild(pid, late ? SIGKILL : SIGTERM);
        if (!_reaped(pid, kKilledWaitMs)) {
            SignalOwnChild(pid, SIGKILL);
            _reaped(pid, kKilledWaitMs);
        }
        // Reaped: the server has written all it will.
        *inUse = !late && _displayInUse(messages);
        close(messages);
        *error = late ? "the X server printed no display number within " + std::to_string(startWaitMs) + " ms (killed)"
                      : std::string("the X server did not start");
        return -1;
    }
    close(messages);
    *display = ":" + line;
    return pid;
}

}  // namespace

pid_t StartXServer(const std::vector<std::string>& args, std::string* display, std::string* error, int startWaitMs) {
    int start = (int)(getpid() % kDisplayCount);
    for (int i = 0; i < kDisplayCount; i++) {
        bool inUse = false;
        int number = kFirstDisplay + (start + i) % kDisplayCount;
        pid_t pid = _startOn(number, args, display, error, startWaitMs, &inUse);
        if (!inUse) return pid;
    }
    *error = "every display number from :" + std::to_string(kFirstDisplay) + " to :" +
             std::to_string(kFirstDisplay + kDisplayCount - 1) + " is in use";
    return -1;
}

bool StopXServer(pid_t pid, int stopWaitMs) {
    if (pid <= 0) return true;
    SignalOwnChild(pid, SIGTERM);
    if (_reaped(pid, stopWaitMs)) return true;
    // A server slow to go is no fault of the test that used it: it is killed and reaped, and said so here.
    fprintf(stderr, "the X server (process %d) was still running %d ms after SIGTERM: killed\n", (int)pid,
            stopWaitMs);
    SignalOwnChild(pid, SIGKILL);
    _reaped(pid, kKilledWaitMs);
    return false;
}

PrivateXServer::PrivateXServer(std::vector<std::string> args) : args_(args.empty() ? DefaultScreenArgs() : args) {}

void PrivateXServer::SetUp() {
    char tmpl[] = "/tmp/tavorin-xhome-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    // No cursor theme: when the machine has one, the X library gives its cursors (often animated ones) for
    // the cursor font's shapes, and an animated cursor reads back as its animation record until the server
    // shows a first frame, and as one frame or another after that. The tests see the cursor font's shapes,
    // as on a machine without a theme.
    setenv("XCURSOR_PATH", (home_ + "/no-cursor-themes").c_str(), 1);
    std::string error;
    pid_ = StartXServer(args_, &display_, &error);
    ASSERT_GT(pid_, 0) << error;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("XAUTHORITY");
}

void PrivateXServer::TearDown() {
    pid_t pid = pid_;
    pid_ = -1;
    // A server that had to be killed is reported on standard error, not as a failure of the tests it served.
    StopXServer(pid);
    if (!home_.empty()) {
        std::string cmd = "rm -rf '" + home_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
}

PrivateXServer* AddPrivateXServer(std::vector<std::string> args) {
    auto* env = new PrivateXServer(std::move(args));
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}

long MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
