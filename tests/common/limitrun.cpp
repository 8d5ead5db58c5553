/*
 * Starts a program in a forked child whose standard streams are redirected and whose RLIMIT_FSIZE
 * soft limit is lowered. It collects the program's standard error through a pipe and its end into
 * a LimitRun. Standard input is a file written beside the run beforehand. The parent reads the
 * pipe to its end before waiting, so a program that writes much to standard error cannot block on
 * a full pipe.
 */
#include "limitrun.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

LimitRun RunUnderFileSizeLimit(const std::vector<std::string> &args, rlim_t limit, const std::string &dir,
                               const std::string &out, const std::string &input, bool errorsToOut)
{
    LimitRun run;
    // The strings are copied so that argv points at writable buffers, as execv's char* array
    // needs.
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    for (std::string &a : words) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Standard input is a file of its own beside the run; standard error a pipe, beyond the limit's reach.
    std::string inputFile = dir + "/.limitrun-input";
    int in = open(inputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A setup failure returns the default run, whose status -2 is neither an exit status nor a
    // kill.
    if (in < 0 || write(in, input.data(), input.size()) != (ssize_t)input.size()) return run;
    close(in);
    int said[2];
    if (pipe(said) != 0) return run;
    // Flushing before fork keeps buffered stdio output from being written twice, once by each
    // process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(inputFile.c_str(), O_RDONLY);
        int o = open((out.empty() ? "/dev/null" : out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // In the child, 120 marks a failed redirection or chdir, 121 a failed limit and 127 a
        // failed execv, all before the program runs.
        if (i < 0 || o < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(errorsToOut ? o : said[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(120);
        close(said[0]);
        close(said[1]);
        // The test process may ignore SIGXFSZ; the child resets it, so a write past the limit ends
        // the program unless the program changes the action itself.
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit l;
        // Only the soft limit changes and the hard one is kept as read, so a limit above the hard
        // limit ends the child with 121.
        getrlimit(RLIMIT_FSIZE, &l);
        l.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(121);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so that the read below sees end of file once the program's
    // side is closed.
    close(said[1]);
    if (pid < 0) {
        close(said[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(said[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.said.append(buffer, (size_t)n);
    }
    close(said[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return run;
    unlink(inputFile.c_str());
    // The signal's description from strsignal is appended to what the program said.
    if (WIFSIGNALED(status)) run.said += std::string("(killed by ") + strsignal(WTERMSIG(status)) + ")";
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
