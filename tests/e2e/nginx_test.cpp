// The demo behind Debian's nginx, configured by scripts/nginx-proxy, on the loopback address: pages and a
// search come through the proxy, and 300 idle connections of one client, which take every engine of the
// daemon when they reach it directly, no longer keep a second client out, since nginx holds them itself.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/xserver/ownchild.h"
#include "support/daemon_run.h"

namespace {

const int kIdle = 300;
// The daemon's bound on engines in this test: small, so that the idle connections reach it quickly when
// they come straight to the daemon.
const int kEngines = 8;

// Connections opened without waiting for the server to accept them (the daemon's listen queue is short,
// and connections beyond it wait in the kernel), each sending nothing.
struct IdleConnections {
    std::vector<int> fds;
    IdleConnections(int port, int count) {
        for (int i = 0; i < count; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            struct sockaddr_in a;
            memset(&a, 0, sizeof a);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((unsigned short)port);
            if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS) {
                close(fd);
                break;
            }
            fds.push_back(fd);
        }
    }
    ~IdleConnections() {
        for (int fd : fds) close(fd);
    }
    // Connections that the other end has closed (or reset) by now: readable with nothing to read.
    int closedByPeer() const {
        int closed = 0;
        for (int fd : fds) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
                char c;
                if (recv(fd, &c, 1, MSG_DONTWAIT) <= 0) closed++;
            }
        }
        return closed;
    }
};

// A bound on each wait of this test, so that a regression fails with its message instead of hanging until
// CTest gives up. Generous, since the machine may be loaded: no wait comes near it when all is well.
const int kWaitSeconds = 120;

// Whether the condition holds within kWaitSeconds, looked at every 20 ms.
bool Eventually(const std::function<bool()>& condition) {
    time_t end = time(nullptr) + kWaitSeconds;
    for (;;) {
        if (condition()) return true;
        if (time(nullptr) >= end) return false;
        usleep(20000);
    }
}

// The engines the daemon runs now: its children.
int Children(pid_t pid) {
    std::istringstream list(
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    int n = 0;
    for (std::string child; list >> child;) n++;
    return n;
}

// The status of a reply from nginx, which answers HTTP/1.1.
int Status(const Reply& r) {
    return r.head.compare(0, 5, "HTTP/") == 0 && r.head.size() > 12 ? atoi(r.head.c_str() + 9) : 0;
}

// Whether a request sent now to the port is answered within the given seconds.
bool AnsweredWithin(int port, const std::string& target, int seconds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)port);
    connect(fd, (struct sockaddr*)&a, sizeof a);
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    time_t end = time(nullptr) + seconds;
    bool sent = false, answered = false;
    while (!answered && time(nullptr) < end) {
        struct pollfd p = {fd, (short)(sent ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, 200) != 1) continue;
        if (!sent) {
            sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size();
            if (!sent) break;
        } else {
            char buf[16];
            answered = recv(fd, buf, sizeof buf, 0) > 0;
            break;
        }
    }
    close(fd);
    return answered;
}

class Proxied : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx not installed (scripts/install-deps)";
        ASSERT_FALSE(ReadFile(std::string(TAVORIN_BINARY_DIR) + "/samples/booklist.txt").empty())
            << "build the sample library first";
        dir_ = MakeScratchDir("proxied");
        int status = -1;
        std::string out = RunCommand(std::string(TAVORIN_SOURCE_DIR) + "/scripts/demo --prepare '" + BinaryPath("") +
                                         "' '" + dir_ + "' 2>&1",
                                     &status);
        ASSERT_EQ(status, 0) << out;
        WriteFile(dir_ + "/config/tavorin.cfg",
                  ReadFile(dir_ + "/config/tavorin.cfg") + "MERO_MAXENGINES = " + std::to_string(kEngines) + "\n");
        daemon_ = StartDaemon(dir_ + "/config");
        ASSERT_GT(daemon_.pid, 0);

        // nginx on a free loopback port, holding an idle client longer than the test lasts.
        proxyPort_ = FreePort();
        std::string proxy = dir_ + "/proxy";
        out = RunCommand(std::string(TAVORIN_SOURCE_DIR) + "/scripts/nginx-proxy --listen " +
                             std::to_string(proxyPort_) + " --upstream 127.0.0.1:" + std::to_string(daemon_.ports[0]) +
                             " --header-timeout 600 --dir '" + proxy + "' 2>&1",
                         &status);
        ASSERT_EQ(status, 0) << out;
        nginx_ = fork();
        ASSERT_GE(nginx_, 0);
        if (nginx_ == 0) {
            execlp("nginx", "nginx", "-p", proxy.c_str(), "-e", (proxy + "/error.log").c_str(), "-c",
                   (proxy + "/nginx.conf").c_str(), "-g", "daemon off;", (char*)nullptr);
            _exit(127);
        }
        // Ready once it accepts a connection (or gone, with its reason in its log).
        bool gone = false;
        bool ready = Eventually([&] {
            int fd = ConnectTo(proxyPort_);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            int st;
            gone = waitpid(nginx_, &st, WNOHANG) != 0;
            if (gone) nginx_ = -1;
            return gone;
        });
        std::string log = ReadFile(proxy + "/error.log");
        ASSERT_FALSE(gone) << "nginx ended at start:\n" << log;
        ASSERT_TRUE(ready) << "nginx accepted no connection in " << kWaitSeconds << " s:\n" << log;
        // The configuration the script writes starts without a word from nginx: a warning at every start
        // hides the ones that matter.
        for (const char* level : {"[warn]", "[error]", "[crit]", "[alert]", "[emerg]"})
            EXPECT_EQ(log.find(level), std::string::npos) << "nginx complained at start:\n" << log;
    }
    void TearDown() override {
        if (nginx_ > 0) {
            int st;
            if (SignalOwnChild(nginx_, SIGTERM)) waitpid(nginx_, &st, 0);
        }
        if (daemon_.pid > 0) StopDaemon(daemon_);
    }
    std::string dir_;
    Daemon daemon_;
    pid_t nginx_ = -1;
    int proxyPort_ = 0;
};

}  // namespace

// The configuration the script writes for two hosts passes nginx's own check without a warning: a warning
// is printed on every start and reload, where it hides the ones that matter.
TEST(NginxProxyScript, ConfigurationChecksWithoutWarnings) {
    if (system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx not installed (scripts/install-deps)";
    std::string proxy = MakeScratchDir("proxy-check") + "/proxy";
    int status = -1;
    std::string out = RunCommand(std::string(TAVORIN_SOURCE_DIR) +
                                     "/scripts/nginx-proxy --listen 8443 --upstream 127.0.0.1:8080 --upstream "
                                     "127.0.0.1:8081 --dir '" + proxy + "' 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;
    out = RunCommand("nginx -t -p '" + proxy + "' -e '" + proxy + "/error.log' -c '" + proxy + "/nginx.conf' 2>&1",
                     &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("test is successful"), std::string::npos) << out;
    EXPECT_EQ(out.find("[warn]"), std::string::npos) << out;
}

// Pages and a search through the proxy are the daemon's pages, naming the proxy's address in their links.
TEST_F(Proxied, PagesAndSearchComeThroughTheProxy) {
    struct Case {
        std::string target, shown, notShown;
    } cases[] = {
        {"/", "Tavorin demo", "Not Found"},
        {"/collections", "Sample library", "Not Found"},
        {"/library", "Walking the Orrin Coast", "Not Found"},
        // Only the books that hold the word.
        {"/library?MERO_SEARCH=harbour", "Harbour Kitchen", "Running a Tavorin Library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Reply r = Get(proxyPort_, c.target);
        EXPECT_EQ(Status(r), 200) << r.head;
        EXPECT_NE(r.body.find(c.shown), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find(c.notShown), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find(":" + std::to_string(daemon_.ports[0])), std::string::npos)
            << "a link names the daemon's own port:\n" << r.body;
        if (c.target != "/") {
            EXPECT_NE(r.body.find("<BASE HREF=\"http://127.0.0.1:" + std::to_string(proxyPort_) + "/"),
                      std::string::npos)
                << r.body;
        }
    }
    std::string log = ReadFile(dir_ + "/proxy/access.log");
    EXPECT_NE(log.find("MERO_SEARCH=harbour"), std::string::npos) << log;
}

// 300 idle connections of one client: straight to the daemon they take all its engines and a second
// client's request goes unanswered; through nginx the second client is answered while all 300 stay open.
TEST_F(Proxied, IdleConnectionsOfOneClientNoLongerKeepAnotherOut) {
    {
        IdleConnections idle(daemon_.ports[0], kIdle);
        ASSERT_EQ((int)idle.fds.size(), kIdle);
        // Wait until the daemon runs its whole bound of engines, each waiting for a request that never
        // comes; the rest wait in the kernel's queue.
        ASSERT_TRUE(Eventually([&] { return Children(daemon_.pid) >= kEngines; }))
            << "the daemon runs " << Children(daemon_.pid) << " engines for " << kIdle
            << " idle connections after " << kWaitSeconds << " s, not its bound of " << kEngines;
        EXPECT_FALSE(AnsweredWithin(daemon_.ports[0], "/", 3)) << "the daemon answered past its bound of engines";
    }
    // Closed, the idle connections free the engines again.
    ASSERT_TRUE(Eventually([&] { return Children(daemon_.pid) == 0; }))
        << Children(daemon_.pid) << " engines still run " << kWaitSeconds << " s after their clients closed";

    IdleConnections idle(proxyPort_, kIdle);
    ASSERT_EQ((int)idle.fds.size(), kIdle);
    // Every idle connection is established with nginx before the second client comes.
    for (int fd : idle.fds) {
        struct pollfd p = {fd, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, kWaitSeconds * 1000), 1)
            << "an idle connection to nginx not established in " << kWaitSeconds << " s";
        int error = 0;
        socklen_t n = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n);
        ASSERT_EQ(error, 0) << strerror(error);
    }
    for (const char* target : {"/collections", "/library?MERO_SEARCH=harbour"}) {
        SCOPED_TRACE(target);
        Reply r = Get(proxyPort_, target);
        EXPECT_EQ(Status(r), 200) << r.head;
    }
    // The daemon never saw the idle clients, and nginx still holds every one of them.
    EXPECT_EQ(idle.closedByPeer(), 0);
    EXPECT_LT(Children(daemon_.pid), kEngines);
}

// Requests the rate limit refuses are answered by nginx alone and leave no line in either log: a flood of
// them would otherwise write two lines each, hundreds of megabytes a minute. Answered requests keep theirs.
TEST_F(Proxied, RefusedRequestsLeaveNoLogLines) {
    // Sent all at once, so that the limits refuse most of them however slowly a loaded machine answers.
    std::vector<int> fds;
    for (int i = 0; i < 150; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((unsigned short)proxyPort_);
        if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
            if (fd >= 0) close(fd);
            continue;
        }
        const char request[] = "GET /no-such-page HTTP/1.0\r\n\r\n";
        if (write(fd, request, sizeof request - 1) == (ssize_t)(sizeof request - 1))
            fds.push_back(fd);
        else
            close(fd);
    }
    int refused = 0, answered = 0;
    for (int fd : fds) {
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, (size_t)n);
        close(fd);
        if (reply.compare(0, 13, "HTTP/1.1 503 ") == 0)
            refused++;
        else if (reply.compare(0, 13, "HTTP/1.1 404 ") == 0)
            answered++;
    }
    if (answered == 0 && Status(Get(proxyPort_, "/no-such-page")) == 404)
        answered++;
    ASSERT_GE(refused, 50) << "the rate limit refused too few requests to tell";
    ASSERT_GT(answered, 0);
    std::string access = ReadFile(dir_ + "/proxy/access.log");
    EXPECT_EQ(access.find("\" 503 "), std::string::npos) << access;
    EXPECT_NE(access.find("\"GET /no-such-page HTTP/1.0\" 404 "), std::string::npos) << access;
    std::string errors = ReadFile(dir_ + "/proxy/error.log");
    EXPECT_EQ(errors.find("limiting"), std::string::npos) << errors;
}
