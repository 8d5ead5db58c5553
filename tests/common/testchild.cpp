// Runs a piece of a test in a child process (see testchild.h).
#include "common/testchild.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int RunInChild(const std::function<int()>& body, unsigned safetyNet) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1000;
    if (pid == 0) {
        signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        alarm(safetyNet);
        int result = body();
        fflush(nullptr);
        _exit(result & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

namespace {

const char* gStep = "";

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
    alarm(0);
    gStep = "";
}
