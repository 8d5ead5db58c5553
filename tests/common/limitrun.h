// Runs a program under the file size limit (ulimit -f) as a shell starts it, for the tests of how each
// program fails when a write goes past the limit.
#ifndef TAVORIN_TESTS_LIMITRUN_H
#define TAVORIN_TESTS_LIMITRUN_H

#include <sys/resource.h>

#include <string>
#include <vector>

struct LimitRun {
    int status = -2;   // the exit status; -1 when the program was killed
    std::string said;  // its standard error, then "(killed by ...)" when it was killed
};

// Runs args (the program first) in dir, with standard input from the text input, standard output to the
// file out ("" for /dev/null) and standard error kept. The program may write no file longer than limit
// bytes, and SIGXFSZ is at its default action, as a shell gives it (whatever the test process has): only
// the program's own start-up keeps a write past the limit from ending it. With errorsToOut, standard
// error goes to the file out too (under the limit, as "2>&1" sends it), and said holds only how the
// program was killed, if it was.
LimitRun RunUnderFileSizeLimit(const std::vector<std::string> &args, rlim_t limit, const std::string &dir,
                               const std::string &out = "", const std::string &input = "",
                               bool errorsToOut = false);

#endif
