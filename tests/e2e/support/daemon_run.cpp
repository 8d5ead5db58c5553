/*
 * Helpers that run the built daemon for end-to-end tests. MakeServerConfig builds a scratch
 * configuration directory, StartDaemon forks and execs the daemon on ports chosen by FreePort and
 * polls each port until a connection is served, and StopDaemon signals and reaps it. RawRequest
 * and Get speak HTTP/1.0 over loopback connections from ConnectTo, reading until the server closes
 * or a deadline passes, and Header picks fields out of a Get reply. A Daemon's pid is -1 when fork
 * fails, when the child ends during start-up, and after StopDaemon.
 */
#include "support/daemon_run.h"
#include "common/xserver/ownchild.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

std::string BinaryPath(const std::string &relative)
{
    // The environment variable takes precedence over the directory fixed at build time.
    const char *dir = getenv("TAVORIN_BINARY_DIR");
    return std::string(dir ? dir : TAVORIN_BINARY_DIR) + "/" + relative;
}

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose an unused port, which getsockname then reads back.
    a.sin_port = 0;
    bind(fd, (struct sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &n);
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string MakeServerConfig(const std::string &name, const std::string &extra)
{
    std::string dir = MakeScratchDir(name);
    std::string docroot = dir + "/docroot";
    // Because of the ";", the command's status is that of mkdir, so a missing shipped document
    // root still yields an empty docroot. The trailing "/." copies the folder's contents, dot
    // files included, rather than the folder itself.
    std::string copy = "cp -r '" TAVORIN_DATA_DIR "/docroot/.' '" + docroot + "/' 2>/dev/null; mkdir -p '" + docroot + "'";
    if (system(copy.c_str()) != 0)
        abort();
    WriteFile(dir + "/tavorin.cfg",
                  "# test server\n"
                  "MERO_ENGINE = " + BinaryPath("src/gateway/tavorin-engine") + "\n"
                  "MERO_ROOTDIR = " + docroot + "\n"
                  "MERO_HOST = 127.0.0.1\n" + extra);
    std::string mime = ReadFile(TAVORIN_DATA_DIR "/config/mime.types");
    // If the shipped table reads as empty, a minimal one covering html, txt and gif is written
    // instead.
    if (mime.empty())
        mime = "text/html html htm\ntext/plain txt\nimage/gif gif\n";
    WriteFile(dir + "/mime.types", mime);
    return dir;
}

// A port is ready once a connection to it is served: the daemon has then passed its start-up checks and
// started an engine, which answers the empty request with an error and closes. Accepting alone is not
// enough, since the ports listen before the daemon has read and checked its configuration.
static bool _Served(int port, time_t deadline)
{
    int fd = ConnectTo(port);
    bool ok = fd >= 0;
    if (ok) {
        // Half-closing sends the empty request. The loop then drains the reply until the daemon
        // closes, reading fails or the deadline passes, so the result only says whether the
        // connection was accepted.
        shutdown(fd, SHUT_WR);
        char buf[4096];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            // The poll waits for the seconds left before the deadline; for example, 3 s left gives
            // a 3000 ms wait.
            long left = (long)(deadline - time(nullptr));
            if (left <= 0 || poll(&p, 1, (int)(left * 1000)) <= 0)
                break;
            if (read(fd, buf, sizeof buf) <= 0)
                break;
        }
        close(fd);
    }
    return ok;
}

Daemon StartDaemon(const std::string &configDir, int portCount, const std::string &daemonProgram,
                   rlim_t fileSizeLimit)
{
    Daemon d;
    d.configDir = configDir;
    std::string portList;
    for (int i = 0; i < portCount; ++i) {
        int p = FreePort();
        d.ports.push_back(p);
        portList += (i ? "," : "") + std::to_string(p);
    }
    d.errors = configDir + "/daemon.stderr";
    std::string program = daemonProgram.empty() ? BinaryPath("src/daemon/tavorin") : daemonProgram;
    pid_t pid = fork();
    if (pid < 0)
        perror("fork");  // d.pid stays -1: the callers' checks fail, and nothing is signalled
    if (pid == 0) {
        // In the child, standard error goes to the errors file and standard input and output go to
        // /dev/null.
        int err = open(d.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit l;
            getrlimit(RLIMIT_FSIZE, &l);
            // Only the soft limit is lowered; the hard limit is kept.
            l.rlim_cur = fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &l) != 0)
                _exit(121);
        }
        execl(program.c_str(), "tavorin", "-d", "-c", configDir.c_str(), "-p", portList.c_str(), (char *)nullptr);
        _exit(127);
    }
    d.pid = pid;
    // Generous: a sanitizer build on a loaded machine starts slowly.
    time_t deadline = time(nullptr) + 60;
    for (int p : d.ports) {
        // Each port is retried every 20 ms under one shared 60 s deadline. Once the child has been
        // reaped its pid is -1, which also skips the ports still left.
        while (d.pid > 0 && !_Served(p, deadline) && time(nullptr) < deadline) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                d.pid = -1;
                break;
            }
            struct timespec t = {0, 20 * 1000 * 1000};
            nanosleep(&t, nullptr);
        }
    }
    return d;
}

void StopDaemon(Daemon &d)
{
    if (d.pid > 0) {
        // The daemon is only waited for when the signal was sent. The pid is reset either way, so
        // a second call does nothing.
        if (SignalOwnChild(d.pid, SIGTERM))
            waitpid(d.pid, nullptr, 0);
        d.pid = -1;
    }
}

int ConnectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)port);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string RawRequest(int port, const std::string &request, int timeoutSeconds)
{
    // Ignoring SIGPIPE makes a write to a closed connection fail instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    int fd = ConnectTo(port);
    if (fd < 0)
        return "";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    std::string out;
    char buf[65536];
    time_t deadline = time(nullptr) + timeoutSeconds;
    struct pollfd p = {fd, POLLIN, 0};
    // Polling in 200 ms steps rechecks the deadline. Timeouts and EINTR loop again, and a read of
    // 0 bytes (the server closed) ends the loop.
    while (time(nullptr) < deadline) {
        int r = poll(&p, 1, 200);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    close(fd);
    return out;
}

Reply Get(int port, const std::string &target)
{
    std::string raw = RawRequest(port, "GET " + target + " HTTP/1.0\r\n\r\n", 120);
    Reply r;
    size_t split = raw.find("\r\n\r\n");
    r.head = raw.substr(0, split);
    r.body = split == std::string::npos ? "" : raw.substr(split + 4);
    // The status is parsed only for HTTP/1.0 replies; for example, "HTTP/1.0 404 ..." gives 404.
    // Any other reply keeps status 0.
    if (raw.compare(0, 9, "HTTP/1.0 ") == 0)
        r.status = std::stoi(raw.substr(9, 3));
    return r;
}

std::string Header(const Reply &r, const std::string &name)
{
    std::smatch m;
    // The name goes into the pattern unescaped. The leading CRLF keeps the status line from
    // matching, and the first matching field wins.
    if (!std::regex_search(r.head, m, std::regex("\r\n" + name + ": ([^\r\n]*)", std::regex::icase)))
        return "";
    return m[1];
}

std::string Chromium(const std::string &profile, const std::string &mode, const std::string &url)
{
    // The timeout bounds the browser run at 90 s; a run it kills gives a nonzero status and so
    // fails the check below.
    std::string command = "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--disable-dev-shm-usage --hide-scrollbars --window-size=1024,900 --user-data-dir='" +
                          profile + "' " + mode + " '" + url + "' 2>/dev/null";
    int status = 0;
    std::string out = RunCommand(command, &status);
    EXPECT_EQ(0, status) << command;
    return out;
}
