// A private /dev for a test process that runs as root, so that a test of what is written to names in /dev
// (/dev/stdout, /dev/fd/1, /dev/full) can never replace or remove the machine's own.
#ifndef TAVORIN_TESTS_PRIVATEDEV_H
#define TAVORIN_TESTS_PRIVATEDEV_H

#include <string>

// When the process runs as root: moves it into a mount namespace of its own with a scratch tmpfs on /dev
// that holds the usual links to the process's descriptors (/dev/stdout, /dev/stderr, /dev/fd) and the
// devices null, zero, full and tty (made with the machine's numbers); false when root cannot make one. A
// user's /dev is left as it is (a user cannot change it): true. Call it in a process of its own (a child,
// or a test's own process), before the names are used.
bool PrivateDevWhenRoot();

// The entries of /dev, one a line, as lstat sees them: name, kind, and a regular file's size; what a test
// compares before and after, to see that nothing there was made, renamed or removed.
std::string DevEntries();

#endif
