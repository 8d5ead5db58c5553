// Runs a piece of a test in a child process, for calls that might block: the child's end is reported
// instead of the test hanging until the harness gives up.
#ifndef TAVORIN_TESTS_TESTCHILD_H
#define TAVORIN_TESTS_TESTCHILD_H

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs body in a forked child that ends with body's result as its exit status. An alarm of safetyNet
// seconds ends a child that blocks; it is a safety net, never a timing check, so keep it generous.
// Returns the exit status, or minus the signal number when the child was killed (-SIGALRM: it blocked).
int RunInChild(const std::function<int()>& body, unsigned safetyNet = 60);

// The user a test runs its unprivileged steps as when the tests run as root: nobody.
#define TEST_UNPRIVILEGED_UID 65534

// Runs body as RunInChild does, as a user that file modes bind: when the tests run as root, the child drops
// to TEST_UNPRIVILEGED_UID (no supplementary groups, its group the same number) before body runs, as the
// daemon's user or another keeper would read; otherwise as the test's own user. A child that cannot drop
// ends with status 125 before body runs.
int RunUnprivileged(const std::function<int()>& body, unsigned safetyNet = 60);

// Runs a shell command as RunUnprivileged runs its body; its standard output and error together go to
// *output. Returns its exit status (125 when the drop failed, minus a signal's number).
int RunCommandUnprivileged(const std::string& command, std::string* output);

// Users every installation has (system accounts), by login name, other than this process's: the users a
// test that runs as root acts as, each in a child of its own, where several users share a folder.
std::vector<std::string> OtherUsers();

// Runs body in a forked child as the user (needs root): the user's own group and the one supplementary
// group given, LOGNAME the user's name, HOME the folder given, umask 077 as users' shells leave it. What
// body writes to its stream is appended to *output (when given). Returns the child's exit status: 0 when
// body returned, 125 when the child could not become the user, minus a signal's number when it was killed.
int RunAsUser(const std::string& user, gid_t group, const std::string& home, const std::function<void(FILE*)>& body,
              std::string* output);

// A hang guard for a test that runs in its own process: after the seconds, the process ends with status 2
// and a line on standard error naming the step set last. The step's text is read when the guard fires, so
// a buffer rewritten for each case may be given once. A safety net, never a timing check.
void ArmHangGuard(unsigned seconds);
void HangStep(const char* step);
void DisarmHangGuard();

#endif
