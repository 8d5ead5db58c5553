/*
 * Starts the built engine as a child process and collects what it writes, and writes the server
 * configuration directories the gateway tests give it. RunEngine picks the channel by mode: a
 * socket pair whose descriptor number becomes the first argument, or pipes on standard input and
 * output; standard error always goes to its own pipe. The child rewires its descriptors, builds a
 * short environment, may drop to an unprivileged user, then runs the engine. The parent sends the
 * input, may close it or send a signal, reads output and errors until both close or the deadline
 * passes, then reaps the child. SampleLibraryConfig copies the sample library into a scratch
 * directory and passes its settings to WriteCollectionConfig.
 */
#include "support/engine_run.h"
#include "common/xserver/ownchild.h"
#include "common/testchild.h"
#include <gtest/gtest.h>
#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

std::string EnginePath()
{
    const char *dir = getenv("TAVORIN_BINARY_DIR");
    // The environment variable wins over the build's compiled-in directory, so the tests can run
    // against a binary built elsewhere.
    std::string base = dir ? dir : TAVORIN_BINARY_DIR;
    return base + "/src/gateway/tavorin-engine";
}

// Reads until end of file or an error other than EINTR; RunEngine calls it after reaping the
// child, so errors written after the poll loop stopped are still kept.
static void _DrainInto(int fd, std::string &out)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

// Whether the engine has read everything sent to it on the connection: it then stands past the start
// of the request, with its signal handlers in place.
static bool _InputConsumed(int fd)
{
    int queued = 0;
    // SIOCOUTQ counts bytes sent but not yet read by the peer; a failing ioctl counts as not
    // consumed, so the caller's wait simply runs its full length.
    return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

EngineRun RunEngine(const EngineRequest &request)
{
    EngineRun result;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, sock[2] = {-1, -1};
    if (pipe(errPipe) != 0)
        abort();
    if (request.mode == EngineMode::Descriptor) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0)
            abort();
    } else {
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0)
            abort();
    }

    std::string engine = EnginePath();
    std::string program = request.programName;
    if (program.empty())
        program = request.mode == EngineMode::Cgi ? "nph-tavorin-engine" : engine;

    pid_t pid = fork();
    if (pid < 0) {
        // No engine can run: the test ends here, before any process id is used.
        perror("fork");
        abort();
    }
    if (pid == 0) {
        std::vector<std::string> args{program};
        if (request.mode == EngineMode::Descriptor) {
            close(sock[0]);
            int fd = sock[1];
            // The socket keeps its descriptor number across execve, so the engine can use the
            // number it is given; /dev/null fills stdin and stdout.
            args.push_back(std::to_string(fd));
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
        } else {
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            close(inPipe[0]);
            close(inPipe[1]);
            close(outPipe[0]);
            close(outPipe[1]);
        }
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        close(errPipe[1]);
        for (const auto &a : request.args)
            args.push_back(a);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envStore{"PATH=/usr/bin:/bin", "LANG=C", "TZ=UTC"};
        // The sanitizer settings of the test run reach the engine too.
        for (const char *name : {"HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *value = getenv(name))
                envStore.push_back(std::string(name) + "=" + value);
        // A variable the request names replaces a default of the same name (getenv finds the first).
        for (const auto &e : request.env) {
            // The name keeps its '=', so "TZ=Europe" gives "TZ=", which clears "TZ=UTC" but not a
            // variable like "TZX=1".
            std::string name = e.substr(0, e.find('=') + 1);
            for (auto &d : envStore)
                if (d.compare(0, name.size(), name) == 0)
                    d.clear();
            envStore.push_back(e);
        }
        // Entries cleared above are empty strings and are dropped here before envp is built.
        envStore.erase(std::remove(envStore.begin(), envStore.end(), std::string()), envStore.end());
        std::vector<char *> envp;
        for (auto &e : envStore)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (request.unprivileged && geteuid() == 0) {
            const uid_t user = TEST_UNPRIVILEGED_UID;
            // Groups and gid change before the uid, since once the uid is dropped the process may
            // no longer change them; exit 125 tells this failure apart from 127, a failed execve.
            if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
                _exit(125);
        }
        execve(engine.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    int writeFd, readFd;
    if (request.mode == EngineMode::Descriptor) {
        close(sock[1]);
        writeFd = sock[0];
        readFd = sock[0];
    } else {
        close(inPipe[0]);
        close(outPipe[1]);
        writeFd = inPipe[1];
        readFd = outPipe[0];
    }
    close(errPipe[1]);

    // With SIGPIPE ignored, writing to an engine that already exited returns an error instead of
    // killing the test, and the loop stops with the input partly sent.
    signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    while (sent < request.input.size()) {
        ssize_t n = write(writeFd, request.input.data() + sent, request.input.size() - sent);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    if (request.closeInput) {
        // The socket is also the read side, so only its writing half is shut.
        if (request.mode == EngineMode::Descriptor)
            shutdown(writeFd, SHUT_WR);
        else
            close(writeFd);
    }
    if (request.sendSignal) {
        // Wait until the engine has read the request, however slowly it starts.
        for (int tries = 0; tries < 1000 && !_InputConsumed(writeFd); ++tries) {
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        SignalOwnChild(pid, request.sendSignal);
    }

    // Read output and errors until both close or the time runs out.
    struct pollfd fds[2] = {{readFd, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    bool open0 = true, open1 = true;
    time_t deadline = time(nullptr) + request.timeoutSeconds;
    char buf[65536];
    // The deadline counts whole seconds; the 200 ms poll timeout makes the loop check it
    // regularly.
    while ((open0 || open1) && time(nullptr) < deadline) {
        fds[0].fd = open0 ? readFd : -1;
        fds[1].fd = open1 ? errPipe[0] : -1;
        int r = poll(fds, 2, 200);
        if (r < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP or POLLERR without data makes read return 0 or fail, which marks that
            // channel closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? result.output : result.errors).append(buf, (size_t)n);
            else
                (i == 0 ? open0 : open1) = false;
        }
    }
    // A channel still open means time ran out; the kill keeps waitpid from blocking.
    if (open0 || open1)
        SignalOwnChild(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    // A child killed on timeout may still have errors in the pipe.
    _DrainInto(errPipe[0], result.errors);
    close(errPipe[0]);
    close(readFd);
    // In descriptor mode writeFd is readFd, closed just above.
    if (request.mode != EngineMode::Descriptor && !request.closeInput)
        close(writeFd);
    return result;
}

std::string SampleLibraryConfig(const std::string &settings, bool accessLog)
{
    std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples";
    EXPECT_FALSE(ReadFile(samples + "/booklist.txt").empty()) << "build the sample library first";
    std::string cfg = MakeScratchDir("library");
    // The paths are quoted for the shell that RunCommand runs.
    RunCommand("mkdir -p '" + cfg + "/docroot' && cp -r '" + samples + "' '" + cfg + "/docroot/library'");
    WriteCollectionConfig(cfg, "@library=Sample library",
                          "MERO_ERRORLOG = ON\n"
                          "MERO_ERRORLOGPATH = " + cfg + "/error_log\n" +
                              (accessLog ? "MERO_ACCESSLOG = ON\nMERO_ACCESSLOGPATH = " + cfg + "/access_log\n" : "") +
                              settings);
    return cfg;
}

void WriteCollectionConfig(const std::string &cfg, const std::string &collections, const std::string &settings)
{
    RunCommand("mkdir -p '" + cfg + "/pub' '" + cfg + "/priv'");
    WriteFile(cfg + "/mime.types", "text/plain txt\n");
    WriteFile(cfg + "/tavorin.cfg", "MERO_ROOTDIR = " + cfg + "/docroot\n"
                                    "MERO_COLLECTIONS = " + collections + "\n"
                                    "MERO_COLLECTMAGIC = /collections\n"
                                    "MERO_DATA_DIR = " TAVORIN_DATA_DIR "\n"
                                    "MERO_PUBLIC_DIR = " + cfg + "/pub\n"
                                    "MERO_PRIVATE_DIR = " + cfg + "/priv\n" +
                                    settings);
}
