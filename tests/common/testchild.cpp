// Runs a piece of a test in a child process (see testchild.h).
#include "common/testchild.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits for a child: its exit status, or minus the signal number that killed it (-1000 when neither).
int _endOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

// Reads a pipe to its end, appending what comes to *output when given, then closes it.
void _readAll(int fd, std::string* output) {
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (output) output->append(block, (size_t)n);
    }
    close(fd);
}

}  // namespace

int RunInChild(const std::function<int()>& body, unsigned safetyNet) {
    // Flushes every stdio buffer before the fork, so that text still waiting in a buffer is not
    // written twice, once by each process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1000;
    if (pid == 0) {
        // Puts SIGALRM back to its default action and unblocks it, even if this process has its
        // own handler (such as the hang guard's), so the safety net kills the child and the parent
        // sees -SIGALRM.
        signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        alarm(safetyNet);
        int result = body();
        fflush(nullptr);
        // Only the low eight bits reach the parent: a body that returns 256 ends with status 0.
        // _exit also skips atexit handlers in the child.
        _exit(result & 0xff);
    }
    return _endOf(pid);
}

namespace {

// In a child: becomes the unprivileged user when running as root; false when that fails.
bool _dropPrivileges() {
    // A user other than root keeps its own identity, so body runs as the test's own user.
    if (geteuid() != 0) return true;
    const uid_t user = TEST_UNPRIVILEGED_UID;
    // Groups go before the user, since only root may change them; the last check confirms the
    // change took effect.
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0 &&
           geteuid() == user;
}

}  // namespace

int RunUnprivileged(const std::function<int()>& body, unsigned safetyNet) {
    return RunInChild([&body] { return _dropPrivileges() ? body() : 125; }, safetyNet);
}

int RunCommandUnprivileged(const std::string& command, std::string* output) {
    int out[2];
    if (pipe(out) != 0) return -1000;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1000;
    if (pid == 0) {
        close(out[0]);
        // Standard output and standard error share the one pipe, so *output holds both in the
        // order they were written.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[1]);
        if (!_dropPrivileges()) _exit(125);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
        _exit(127);
    }
    // The parent closes its write end so that reading ends when the child's copies close.
    close(out[1]);
    _readAll(out[0], output);
    return _endOf(pid);
}

std::vector<std::string> OtherUsers() {
    std::vector<std::string> users;
    for (const char* name : {"daemon", "bin", "sys", "games", "man"}) {
        struct passwd* pw = getpwnam(name);
        // Keeps only accounts that exist here and are not this process's own user.
        if (pw && pw->pw_uid != geteuid()) users.push_back(name);
    }
    return users;
}

int RunAsUser(const std::string& user, gid_t group, const std::string& home, const std::function<void(FILE*)>& body,
              std::string* output) {
    int fds[2];
    if (pipe(fds) != 0) return -1000;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1000;
    }
    if (pid == 0) {
        close(fds[0]);
        struct passwd* pw = getpwnam(user.c_str());
        gid_t groups[1] = {group};
        // Drops the groups before the user, while root may still set them.
        if (!pw || setgroups(1, groups) != 0 || setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
            setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
            _exit(125);
        setenv("LOGNAME", user.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        // As users' shells do: their own files private, the program deciding what is shared.
        umask(077);
        FILE* out = fdopen(fds[1], "w");
        if (!out) _exit(125);
        body(out);
        fclose(out);
        _exit(0);
    }
    close(fds[1]);
    _readAll(fds[0], output);
    return _endOf(pid);
}

namespace {

const char* gStep = "";

// Uses only write and _exit, which may be called from a signal handler.
void _stuck(int) {
    const char head[] = "\nHang guard: stuck at the step: ";
    ssize_t w = write(2, head, sizeof head - 1);
    w = write(2, gStep, strlen(gStep));
    w = write(2, "\n", 1);
    (void)w;
    _exit(2);
}

}  // namespace

void ArmHangGuard(unsigned seconds) {
    signal(SIGALRM, _stuck);
    alarm(seconds);
}

void HangStep(const char* step) { gStep = step; }

void DisarmHangGuard() {
    // Zero cancels any pending alarm, so the guard no longer fires.
    alarm(0);
    gStep = "";
}
