// Signals to the child processes a test starts. A process id names a child only until the child is
// reaped: from then on the system may give the number to any new process, another test's among them (on
// a busy machine the numbers wrap around within minutes). So a child is signalled only while it is this
// process's own and not yet reaped: running, or ended and waiting to be reaped, which keeps its number.
#ifndef TAVORIN_TESTS_COMMON_OWNCHILD_H
#define TAVORIN_TESTS_COMMON_OWNCHILD_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

// Sends sig to pid when pid is a child of this process that has not been reaped; false (nothing sent)
// otherwise: not a child of this process, or reaped already, by this code or any other.
inline bool SignalOwnChild(pid_t pid, int sig) {
    if (pid <= 0) return false;
    siginfo_t info;
    info.si_pid = 0;
    // Looks without reaping (WNOWAIT), and without waiting for a running child (WNOHANG).
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return kill(pid, sig) == 0;
}

// Sends sig to the one process pid that the code under test started (a grandchild, which this process
// cannot wait for): false, nothing sent, for 0 and negative numbers, which kill() takes for this process's
// group, every process the caller may signal, or another group. A pid read from a file goes through here.
inline bool SignalProcess(pid_t pid, int sig) { return pid > 0 && kill(pid, sig) == 0; }

#endif
