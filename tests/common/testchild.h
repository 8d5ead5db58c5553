// Runs a piece of a test in a child process, for calls that might block: the child's end is reported
// instead of the test hanging until the harness gives up.
#ifndef TAVORIN_TESTS_TESTCHILD_H
#define TAVORIN_TESTS_TESTCHILD_H

#include <functional>

// Runs body in a forked child that ends with body's result as its exit status. An alarm of safetyNet
// seconds ends a child that blocks; it is a safety net, never a timing check, so keep it generous.
// Returns the exit status, or minus the signal number when the child was killed (-SIGALRM: it blocked).
int RunInChild(const std::function<int()>& body, unsigned safetyNet = 60);

// A hang guard for a test that runs in its own process: after the seconds, the process ends with status 2
// and a line on standard error naming the step set last. The step's text is read when the guard fires, so
// a buffer rewritten for each case may be given once. A safety net, never a timing check.
void ArmHangGuard(unsigned seconds);
void HangStep(const char* step);
void DisarmHangGuard();

#endif
