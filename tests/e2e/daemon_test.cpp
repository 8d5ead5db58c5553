// The daemon serving end to end on loopback ports, checked with a real HTTP client.
#include <gtest/gtest.h>

#include <csignal>
#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/xserver/ownchild.h"
#include "support/daemon_run.h"

namespace {

std::string StatusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string &response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string BinaryFile()
{
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.push_back((char)((i * 7 + i / 256) & 0xff));
    return bytes;
}

// Children of the given process that are zombies, or that are still running.
int _Children(pid_t parent, bool zombies)
{
    int count = 0;
    DIR *proc = opendir("/proc");
    while (struct dirent *e = readdir(proc)) {
        std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state;
        int ppid;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent &&
            (state == 'Z') == zombies)
            ++count;
    }
    closedir(proc);
    return count;
}
int ZombieChildren(pid_t parent) { return _Children(parent, true); }
// Engine processes of a daemon that are still running.
int EngineChildren(pid_t parent) { return _Children(parent, false); }

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = MakeServerConfig("server");
        WriteFile(config + "/docroot/pics/file.gif", BinaryFile());
    }
    void TearDown() override { StopDaemon(daemon); }
    std::string config;
    Daemon daemon;
};

} // namespace

TEST_F(DaemonTest, ServesAFileByteExactWithCurl)
{
    daemon = StartDaemon(config);
    std::string url = "http://127.0.0.1:" + std::to_string(daemon.ports[0]) + "/pics/file.gif";
    int status = 0;
    std::string body = RunCommand("curl -s --max-time 20 '" + url + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(body == BinaryFile()) << "body of " << body.size() << " bytes differs";
    std::string head = RunCommand("curl -s -I --max-time 20 '" + url + "'", &status);
    EXPECT_NE(head.find("HTTP/1.0 200"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-type: image/gif"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-length: 70000"), std::string::npos) << head;
}

// File bodies of every size come through byte for byte, sent from the file after the header; HEAD gets
// the same header and no body. 10 MB is larger than any block the engine sends at once.
TEST_F(DaemonTest, FileBodiesOfAllSizesAreByteExact)
{
    std::vector<size_t> sizes = {0, 1, 1024, 65536, 65537, 10 * 1024 * 1024 + 3};
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char)((i * 131 + i / 4096) & 0xff);
        WriteFile(config + "/docroot/pics/size" + std::to_string(size) + ".gif", bytes);
    }
    daemon = StartDaemon(config);
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string name = "/pics/size" + std::to_string(size) + ".gif";
        std::string expected = ReadFile(config + "/docroot" + name);
        std::string r = RawRequest(daemon.ports[0], "GET " + name + " HTTP/1.0\r\n\r\n", 60);
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ");
        EXPECT_NE(r.find("Content-length: " + std::to_string(size) + "\r\n"), std::string::npos);
        EXPECT_EQ(Body(r).size(), size);
        EXPECT_TRUE(Body(r) == expected) << "body differs";
        std::string head = RawRequest(daemon.ports[0], "HEAD " + name + " HTTP/1.0\r\n\r\n", 60);
        EXPECT_EQ(StatusLine(head), "HTTP/1.0 200 OK ");
        EXPECT_NE(head.find("Content-length: " + std::to_string(size) + "\r\n"), std::string::npos);
        EXPECT_EQ(Body(head), "");
    }
}

TEST_F(DaemonTest, MissingFileAnswers404AndHeadHasNoBody)
{
    daemon = StartDaemon(config);
    std::string missing = RawRequest(daemon.ports[0], "GET /no/such/file.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(missing), "HTTP/1.0 404 Not found ");
    std::string head = RawRequest(daemon.ports[0], "HEAD /pics/file.gif HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(head), "HTTP/1.0 200 OK ");
    EXPECT_EQ(Body(head), "");
}

TEST_F(DaemonTest, ListensOnTwoPortsAtOnce)
{
    daemon = StartDaemon(config, 2);
    // Once serving it says so, for each port in the order given.
    std::string said = ReadFile(daemon.errors);
    size_t first = said.find("tavorin: listening on port " + std::to_string(daemon.ports[0]) + "\r\n");
    size_t second = said.find("tavorin: listening on port " + std::to_string(daemon.ports[1]) + "\r\n");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_NE(second, std::string::npos) << said;
    EXPECT_LT(first, second) << said;
    for (int port : daemon.ports) {
        std::string r = RawRequest(port, "GET /pics/file.gif HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ") << "port " << port;
        EXPECT_EQ(Body(r).size(), 70000u);
    }
}

TEST_F(DaemonTest, ManyConcurrentRequestsAreAllAnsweredAndReaped)
{
    daemon = StartDaemon(config);
    const int kClients = 200;
    std::vector<std::string> answers(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { answers[i] = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60); });
    for (auto &t : threads)
        t.join();
    int complete = 0;
    for (const auto &a : answers)
        complete += (StatusLine(a) == "HTTP/1.0 200 OK " && Body(a) == BinaryFile());
    EXPECT_EQ(complete, kClients);
    // Every engine has ended and been reaped.
    int zombies = -1;
    for (int tries = 0; tries < 50 && zombies != 0; ++tries) {
        usleep(100 * 1000);
        zombies = ZombieChildren(daemon.pid);
    }
    EXPECT_EQ(zombies, 0);
}

// An engine that disappears after start-up costs its connections their answers, not the daemon its life.
TEST_F(DaemonTest, AnEngineThatCannotStartLeavesTheDaemonRunning)
{
    std::string engine = config + "/engine-copy";
    ASSERT_EQ(system(("cp '" + BinaryPath("src/gateway/tavorin-engine") + "' '" + engine + "'").c_str()), 0);
    WriteFile(config + "/tavorin.cfg", "MERO_ENGINE = " + engine + "\nMERO_ROOTDIR = " + config + "/docroot\n");
    daemon = StartDaemon(config);
    ASSERT_EQ(unlink(engine.c_str()), 0);
    EXPECT_EQ(RawRequest(daemon.ports[0], "GET / HTTP/1.0\r\n\r\n", 10), "");
    EXPECT_TRUE(SignalOwnChild(daemon.pid, 0));
    EXPECT_NE(ReadFile(daemon.errors).find("tavorin: execl"), std::string::npos) << ReadFile(daemon.errors);
}

// The daemon starts engines by posix_spawn; fork and vfork stay selectable for the serving benchmark.
// Each way serves byte for byte, and a start that fails is reported and logged, leaves no zombie and no
// answer on the connection, and the daemon running. An unknown way is refused at start-up.
TEST_F(DaemonTest, EveryWayOfStartingEnginesServesAndReportsAFailedStart)
{
    std::string engine = config + "/engine-copy";
    for (const char *method : {"", "spawn", "fork", "vfork"}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(system(("cp '" + BinaryPath("src/gateway/tavorin-engine") + "' '" + engine + "'").c_str()), 0);
        WriteFile(config + "/tavorin.cfg", "MERO_ENGINE = " + engine + "\nMERO_ROOTDIR = " + config + "/docroot\n");
        setenv("TAVORIN_BENCH_LAUNCH", method, 1);
        daemon = StartDaemon(config);
        std::string r = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60);
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ");
        EXPECT_TRUE(Body(r) == BinaryFile()) << "body of " << Body(r).size() << " bytes differs";

        ASSERT_EQ(unlink(engine.c_str()), 0);
        EXPECT_EQ(RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 10), "");
        EXPECT_TRUE(SignalOwnChild(daemon.pid, 0));
        EXPECT_NE(ReadFile(daemon.errors).find("tavorin: execl: No such file or directory"), std::string::npos)
            << ReadFile(daemon.errors);
        int zombies = -1;
        for (int tries = 0; tries < 50 && zombies != 0; ++tries) {
            usleep(100 * 1000);
            zombies = ZombieChildren(daemon.pid);
        }
        EXPECT_EQ(zombies, 0);
        StopDaemon(daemon);
        daemon = Daemon();
    }
    ASSERT_EQ(system(("cp '" + BinaryPath("src/gateway/tavorin-engine") + "' '" + engine + "'").c_str()), 0);
    int status = 0;
    std::string out = RunCommand("TAVORIN_BENCH_LAUNCH=clone " + BinaryPath("src/daemon/tavorin") + " -d -c " + config +
                                     " -p " + std::to_string(FreePort()) + " 2>&1",
                                 &status);
    EXPECT_EQ(status, 255);
    EXPECT_NE(out.find("TAVORIN_BENCH_LAUNCH must be fork, vfork or spawn"), std::string::npos) << out;
    unsetenv("TAVORIN_BENCH_LAUNCH");
}


// Under a file size limit that its error log has reached, and with SIGXFSZ at its default as a shell
// gives it, the daemon starts, serves and keeps serving, whichever way it starts engines: the log lines
// it and its engines (which log every header line here) cannot write are lost (the log stays as it was),
// not their lives. The engine starts
// with SIGXFSZ and SIGPIPE at their default, as any command started from a shell would (the engine here
// is a script that notes what it got and then runs the real one).
TEST_F(DaemonTest, AnErrorLogAtTheFileSizeLimitCostsItsLinesNotTheDaemon)
{
    const std::string log = config + "/error_log", noted = config + "/engine-signals";
    const std::string old = std::string(4096 - 1, 'x') + "\n";
    std::string engine = config + "/engine.sh";
    WriteFile(engine, "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > '" + noted + "'\nexec '" +
                          BinaryPath("src/gateway/tavorin-engine") + "' \"$@\"\n");
    ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
    WriteFile(config + "/tavorin.cfg", "MERO_ENGINE = " + engine + "\nMERO_ROOTDIR = " + config +
                                           "/docroot\nMERO_ERRORLOG = TOTAL\nMERO_ERRORLOGPATH = " + log + "\n");
    for (const char *method : {"spawn", "fork", "vfork"}) {
        SCOPED_TRACE(method);
        WriteFile(log, old);
        unlink(noted.c_str());
        setenv("TAVORIN_BENCH_LAUNCH", method, 1);
        daemon = StartDaemon(config, 1, "", old.size());
        unsetenv("TAVORIN_BENCH_LAUNCH");
        ASSERT_GT(daemon.pid, 0) << ReadFile(daemon.errors);
        // A file, and a missing one, whose engine logs an error line.
        for (int round = 0; round < 2; ++round) {
            std::string r = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60);
            EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ");
            EXPECT_TRUE(Body(r) == BinaryFile()) << "body of " << Body(r).size() << " bytes differs";
            EXPECT_EQ(StatusLine(RawRequest(daemon.ports[0], "GET /missing.html HTTP/1.0\r\n\r\n", 60)),
                      "HTTP/1.0 404 Not found ");
        }
        EXPECT_TRUE(SignalOwnChild(daemon.pid, 0));
        EXPECT_NE(ReadFile(daemon.errors).find("listening on port"), std::string::npos) << ReadFile(daemon.errors);
        EXPECT_TRUE(ReadFile(log) == old) << ReadFile(log).size() << " bytes";
        std::string signals = ReadFile(noted);
        ASSERT_EQ(signals.compare(0, 8, "SigIgn:\t"), 0) << signals;
        unsigned long long ignored = std::stoull(signals.substr(8), nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << signals;
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << signals;
        StopDaemon(daemon);
        daemon = Daemon();
    }
}

// A MERO_ key that nothing reads (a misspelt MERO_PASSWD_FILE) is named at the start, on standard error
// and in the error log, and the daemon still starts; keys that are read, in any case, are not named. One
// added to tavorin.cfg while the daemon runs (the engines read it for every request) is named at the next
// request, once, however many requests follow.
TEST_F(DaemonTest, AKeyThatNothingReadsIsNamedAtTheStartAndWhenAdded)
{
    const std::string log = config + "/error_log";
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_PASSWORD_FILE = " + config +
                                           "/passwd\nMero_Locale = C\nmero_tocdepth = 2\nMERO_ERRORLOG = ON\n"
                                           "MERO_ERRORLOGPATH = " + log + "\n");
    daemon = StartDaemon(config);
    ASSERT_GT(daemon.pid, 0) << ReadFile(daemon.errors);
    EXPECT_EQ(StatusLine(RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60)),
              "HTTP/1.0 200 OK ");
    const std::string said = ReadFile(daemon.errors), logged = ReadFile(log);
    const std::string warning = config + "/tavorin.cfg: MERO_PASSWORD_FILE is not a configuration key; it is ignored";
    EXPECT_NE(said.find("tavorin: " + warning + "\n"), std::string::npos) << said;
    EXPECT_NE(logged.find("(Warning) " + warning + "\n"), std::string::npos) << logged;
    for (const std::string &text : {said, logged}) {
        EXPECT_EQ(text.find("is not a configuration key"), text.rfind("is not a configuration key")) << text;
    }

    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_HOST_ACLS = 127.0.0.1\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StatusLine(RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60)),
                  "HTTP/1.0 200 OK ");
    const std::string added = config + "/tavorin.cfg: MERO_HOST_ACLS is not a configuration key; it is ignored";
    const std::string later = ReadFile(log);
    EXPECT_NE(later.find("(Warning) " + added + "\n"), std::string::npos) << later;
    EXPECT_EQ(later.find(added), later.rfind(added)) << later;
    // The key named at the start is not named again when the file changes.
    EXPECT_EQ(later.find("MERO_PASSWORD_FILE"), later.rfind("MERO_PASSWORD_FILE")) << later;
}

// A log path set while its switch is off writes no log: the start names it, on standard error and in the
// error log when there is one, and starts all the same; a path whose switch is on is not named.
TEST_F(DaemonTest, ALogPathWhoseSwitchIsOffIsNamedAtTheStart)
{
    struct Case {
        const char *name, *settings;
        std::vector<std::string> named, unnamed;
    } cases[] = {
        {"both switches left out",
         "MERO_ACCESSLOGPATH = ACCESS\nMERO_ERRORLOGPATH = ERRORS\n",
         {"MERO_ACCESSLOGPATH is set but MERO_ACCESSLOG is not ON: no access log is written",
          "MERO_ERRORLOGPATH is set but MERO_ERRORLOG is not ON or TOTAL: the error log goes to standard error"},
         {}},
        {"access log off, error log on",
         "MERO_ACCESSLOG = OFF\nMERO_ACCESSLOGPATH = ACCESS\nMERO_ERRORLOG = total\nMERO_ERRORLOGPATH = ERRORS\n",
         {"MERO_ACCESSLOGPATH is set but MERO_ACCESSLOG is not ON: no access log is written"},
         {"MERO_ERRORLOGPATH is set"}},
        {"both on", "MERO_ACCESSLOG = on\nMERO_ACCESSLOGPATH = ACCESS\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = ERRORS\n",
         {}, {"is set but"}},
    };
    const std::string base = ReadFile(config + "/tavorin.cfg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string settings = c.settings;
        for (const char *word : {"ACCESS", "ERRORS"}) {
            size_t at = settings.find(std::string("= ") + word + "\n");
            settings.replace(at + 2, strlen(word), config + "/" + word);
        }
        RunCommand("rm -f '" + config + "/ERRORS' '" + config + "/ACCESS'");
        // A key nothing reads beside them is named once on standard error, whether the error log is a file
        // or standard error itself.
        WriteFile(config + "/tavorin.cfg", base + settings + "MERO_PASSWORD_FILE = x\n");
        daemon = StartDaemon(config);
        ASSERT_GT(daemon.pid, 0) << ReadFile(daemon.errors);
        const std::string said = ReadFile(daemon.errors), logged = ReadFile(config + "/ERRORS");
        StopDaemon(daemon);
        const std::string unknown = "MERO_PASSWORD_FILE is not a configuration key";
        EXPECT_NE(said.find(unknown), std::string::npos) << said;
        EXPECT_EQ(said.find(unknown), said.rfind(unknown)) << said;
        for (const std::string &line : c.named) {
            EXPECT_NE(said.find("tavorin: " + config + "/tavorin.cfg: " + line + "\n"), std::string::npos) << said;
            EXPECT_EQ(said.find(line), said.rfind(line)) << said;
        }
        if (settings.find("MERO_ERRORLOG = ") != std::string::npos && !c.named.empty()) {
            EXPECT_NE(logged.find("(Warning) " + config + "/tavorin.cfg: " + c.named[0]), std::string::npos) << logged;
        }
        for (const std::string &text : c.unnamed)
            EXPECT_EQ(said.find(text), std::string::npos) << said;
    }
}

// A tavorin.cfg that cannot be read while the daemon runs fails every request; the daemon, whose error
// log a detached daemon still has, names the file and the reason there once, and again only after it
// could be read in between.
TEST_F(DaemonTest, AConfigurationThatCannotBeReadWhileServingIsNamedOnce)
{
    const std::string log = config + "/error_log", file = config + "/tavorin.cfg";
    WriteFile(file, ReadFile(file) + "MERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + log + "\n");
    daemon = StartDaemon(config);
    ASSERT_GT(daemon.pid, 0) << ReadFile(daemon.errors);
    RunCommand("mv '" + file + "' '" + file + ".kept' && ln -s tavorin.cfg '" + file + "'");
    for (int i = 0; i < 3; ++i) {
        std::string reply = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 500 Server Error ");
        EXPECT_NE(reply.find("Configuration Open"), std::string::npos) << reply;
    }
    const std::string line = "(ERROR) Cannot open " + file + ": Too many levels of symbolic links";
    std::string logged = ReadFile(log);
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
    RunCommand("rm '" + file + "' && mv '" + file + ".kept' '" + file + "'");
    EXPECT_EQ(StatusLine(RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60)), "HTTP/1.0 200 OK ");
    RunCommand("mv '" + file + "' '" + file + ".kept' && ln -s tavorin.cfg '" + file + "'");
    RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 60);
    RunCommand("rm '" + file + "' && mv '" + file + ".kept' '" + file + "'");
    logged = ReadFile(log);
    size_t first = logged.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(logged.find(line, first + 1), std::string::npos) << logged;
}

// With MERO_MAXENGINES engines busy on slow clients the daemon starts no more: further connections wait
// in the kernel's queue and are served once an engine has ended.
TEST_F(DaemonTest, EnginesRunningAtOnceAreBounded)
{
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_MAXENGINES = 2\n");
    daemon = StartDaemon(config);
    // StartDaemon's probe connection may still hold an engine: wait until none runs.
    for (int i = 0; i < 400 && EngineChildren(daemon.pid) != 0; ++i)
        usleep(50 * 1000);
    int slow[4];
    for (int &fd : slow) {
        fd = ConnectTo(daemon.ports[0]);
        ASSERT_GE(fd, 0);
    }
    // Two engines start for the first two slow clients; the others stay queued.
    int engines = 0;
    for (int i = 0; i < 400 && engines < 2; ++i) {
        usleep(50 * 1000);
        engines = EngineChildren(daemon.pid);
    }
    EXPECT_EQ(engines, 2);
    std::thread late([&] {
        std::string r = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 100);
        EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ");
    });
    usleep(500 * 1000);
    EXPECT_LE(EngineChildren(daemon.pid), 2);
    // The slow clients finish their requests one after the other; each frees a place for the next.
    for (int fd : slow) {
        const char request[] = "GET /pics/file.gif HTTP/1.0\r\n\r\n";
        ASSERT_EQ(write(fd, request, sizeof request - 1), (ssize_t)(sizeof request - 1));
        EXPECT_LE(EngineChildren(daemon.pid), 2);
    }
    late.join();
    for (int fd : slow) {
        std::string answer;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            answer.append(buf, (size_t)n);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK ");
        close(fd);
    }
}

namespace {

int OpenDescriptors(pid_t pid)
{
    int count = 0;
    DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!fds)
        return -1;
    while (struct dirent *e = readdir(fds))
        count += e->d_name[0] != '.';
    closedir(fds);
    return count;
}

// Everything that arrives on a connection until the server closes it (or 60 seconds pass).
std::string ReadToEnd(int fd)
{
    struct timeval limit = {60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        answer.append(buf, (size_t)n);
    return answer;
}

} // namespace

// Connections that send nothing, or trickle their request a byte at a time, hold every engine the daemon
// may run. The request head has a bound of its own, much shorter than the whole request's: once it has
// passed, those engines end, a normal request is answered, and no engine, zombie or descriptor is left. A
// connection that sent nothing is closed without an answer (a browser's connection opened ahead of a
// request would read a timeout page as the answer to its next request); one that sent part of its head
// gets the timeout page. (The head bound is lowered to 2 seconds for the test.)
TEST_F(DaemonTest, IdleAndTricklingConnectionsFreeTheirEnginesAtTheHeadBound)
{
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_MAXENGINES = 8\n");
    setenv("TAVORIN_TEST_HEAD_SECONDS", "2", 1);
    daemon = StartDaemon(config);
    unsetenv("TAVORIN_TEST_HEAD_SECONDS");
    for (int i = 0; i < 400 && EngineChildren(daemon.pid) != 0; ++i)
        usleep(50 * 1000);
    int descriptors = OpenDescriptors(daemon.pid);

    std::vector<int> idle, trickling;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(ConnectTo(daemon.ports[0]));
        trickling.push_back(ConnectTo(daemon.ports[0]));
        ASSERT_GE(idle.back(), 0);
        ASSERT_GE(trickling.back(), 0);
    }
    // The trickling clients send a byte of a request every 200 ms until their engine has gone (at most 30 s).
    std::vector<std::thread> tricklers;
    for (int fd : trickling)
        tricklers.emplace_back([fd] {
            const std::string request = "GET /pics/file.gif HTTP/1.0\r\nUser-Agent: slow\r\n";
            for (int i = 0; i < 150; ++i) {
                if (send(fd, request.c_str() + i % request.size(), 1, MSG_NOSIGNAL) != 1)
                    return;
                usleep(200 * 1000);
            }
        });
    int engines = 0;
    for (int i = 0; i < 400 && engines < 8; ++i) {
        usleep(50 * 1000);
        engines = EngineChildren(daemon.pid);
    }
    EXPECT_EQ(engines, 8);

    // Answered once the slow connections' engines have given up on their heads.
    std::string normal = RawRequest(daemon.ports[0], "GET /pics/file.gif HTTP/1.0\r\n\r\n", 100);
    EXPECT_EQ(StatusLine(normal), "HTTP/1.0 200 OK ");
    EXPECT_TRUE(Body(normal) == BinaryFile());

    // Every slow connection is closed by the server, the idle ones without a byte (the trickling ones get
    // the timeout page, which a reset may cut here: the engine test sees it whole).
    for (int fd : idle) {
        EXPECT_EQ(ReadToEnd(fd), "");
        close(fd);
    }
    for (auto &t : tricklers)
        t.join();
    for (int fd : trickling) {
        ReadToEnd(fd);
        close(fd);
    }
    int left = -1, zombies = -1;
    for (int i = 0; i < 400 && (left != 0 || zombies != 0); ++i) {
        usleep(50 * 1000);
        left = EngineChildren(daemon.pid);
        zombies = ZombieChildren(daemon.pid);
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(zombies, 0);
    EXPECT_EQ(OpenDescriptors(daemon.pid), descriptors);
}

// Command lines refused at start-up, with their messages and exit statuses.
TEST(DaemonStartup, BadCommandLinesAndConfigurations)
{
    std::string config = MakeServerConfig("startup");
    std::string noEngine = MakeScratchDir("noengine");
    WriteFile(noEngine + "/tavorin.cfg", "MERO_HOST = x\n");
    std::string badPort = MakeScratchDir("badport");
    WriteFile(badPort + "/tavorin.cfg", "MERO_PORT = 70000\n");
    std::string empty = MakeScratchDir("empty");
    std::string noBlanks = MakeScratchDir("noblanks");
    WriteFile(noBlanks + "/tavorin.cfg", "# engine\nMERO_ENGINE=/x\n");
    std::string missingEngine = MakeScratchDir("missingengine");
    WriteFile(missingEngine + "/tavorin.cfg", "MERO_ENGINE = " + missingEngine + "/engine\n");
    std::string plainFile = MakeScratchDir("plainfile");
    WriteFile(plainFile + "/tavorin.cfg", "MERO_ENGINE = " + plainFile + "/engine\n");
    WriteFile(plainFile + "/engine", "not a program");
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_MAXENGINES = 0\n");
    // A configuration that is there but cannot be read: a link that loops, and one without read permission
    // for the daemon's user (the daemon runs as nobody when the test runs as root).
    std::string looping = MakeScratchDir("looping");
    ASSERT_EQ(symlink("tavorin.cfg", (looping + "/tavorin.cfg").c_str()), 0);
    std::string closed = MakeScratchDir("closed");
    WriteFile(closed + "/tavorin.cfg", "MERO_ENGINE = " + BinaryPath("src/gateway/tavorin-engine") + "\n");
    chmod((closed + "/tavorin.cfg").c_str(), 0);
    std::string unprivileged = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string tavorin = BinaryPath("src/daemon/tavorin");
    // A port that another socket holds cannot be bound: a failure at run time, not a wrong command line.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, (struct sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, (struct sockaddr *)&address, &length);
    std::string takenPort = std::to_string(ntohs(address.sin_port));
    struct Case {
        std::string args;
        int status;
        std::string message;
        std::string absent = "";
    } cases[] = {
        {"-d -p 80a", 1, "tavorin: invalid port number\n"},
        {"-d -p 0", 1, "tavorin: port number 0 out of range 1 - 65535\n"},
        {"-d -p 65536", 1, "tavorin: port number 65536 out of range 1 - 65535\n"},
        {"-d -p ,8000", 1, "tavorin: port number 0 out of range 1 - 65535\n"},
        {"-d now", 1, "Usage: "},
        {"-x", 1, "Usage: "},
        {"-d -c " + empty + " -p " + std::to_string(FreePort()), 255, "FATAL: Can't find config file tavorin.cfg in directory " + empty + "!\r\n"},
        {"-d -c " + noEngine + " -p " + std::to_string(FreePort()), 255, "MERO_ENGINE not specified in configuration file.\n"},
        {"-d -c " + badPort, 255, "MERO_PORT must be a port number from 1 to 65535"},
        {"-d -p 99999999999", 1, "tavorin: port number 99999999999 out of range 1 - 65535\n"},
        {"-d -c " + noBlanks + " -p " + std::to_string(FreePort()), 1, noBlanks + "/tavorin.cfg line 2 "},
        {"-d -c " + looping + " -p " + std::to_string(FreePort()), 1,
         "tavorin: Cannot open " + looping + "/tavorin.cfg: Too many levels of symbolic links\n", "Can't find"},
        {"-d -c " + closed + " -p " + std::to_string(FreePort()), 1,
         "tavorin: Cannot open " + closed + "/tavorin.cfg: Permission denied\n", "Can't find"},
        {"-d -c " + missingEngine + " -p " + std::to_string(FreePort()), 255, "tavorin: MERO_ENGINE " + missingEngine + "/engine: No such file"},
        {"-d -c " + plainFile + " -p " + std::to_string(FreePort()), 255, "tavorin: MERO_ENGINE " + plainFile + "/engine: Permission denied"},
        {"-d -c " + config + " -p " + std::to_string(FreePort()), 255, "MERO_MAXENGINES must be a number"},
        {"-d -c " + config + " -p " + takenPort, 1, "port " + takenPort + ": bind: Address already in use", "Usage"},
        {"-d -c " + config + " -p " + std::to_string(FreePort()) + "," + takenPort, 1, ": bind: ", "Usage"},
    };
    for (const auto &c : cases) {
        int status = 0;
        bool drop = c.args.find(closed) != std::string::npos;
        std::string out = RunCommand((drop ? unprivileged : "") + tavorin + " " + c.args + " 2>&1", &status);
        SCOPED_TRACE(c.args);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        if (!c.absent.empty()) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
        }
        // None of them serves, so none says it listens.
        EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    }
    close(taken);
}

TEST(DaemonStartup, HelpPrintsTheUsageAndSucceeds)
{
    for (std::string program : {"src/daemon/tavorin", "src/gateway/tavorin-engine"}) {
        int status = -1;
        std::string out = RunCommand(BinaryPath(program) + " --help 2>/dev/null", &status);
        SCOPED_TRACE(program);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.find("Usage: "), 0u) << out;
        if (program == "src/daemon/tavorin") {
            EXPECT_NE(out.find("[-d]"), std::string::npos) << out;
        }
    }
}

TEST(DaemonStartup, ConfigOptionNamingTheFileNamesItsDirectory)
{
    std::string config = MakeServerConfig("cfgfile");
    WriteFile(config + "/docroot/x.txt", "x");
    // "-c dir/tavorin.cfg" loads dir/tavorin.cfg and hands "dir/" to the engine, which finds mime.types.
    std::string tavorin = BinaryPath("src/daemon/tavorin");
    int port = FreePort();
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string cfg = config + "/tavorin.cfg";
        execl(tavorin.c_str(), "tavorin", "-d", "-c", cfg.c_str(), "-p", std::to_string(port).c_str(), (char *)nullptr);
        _exit(127);
    }
    std::string r;
    for (int i = 0; i < 100 && r.empty(); ++i) {
        usleep(50 * 1000);
        r = RawRequest(port, "GET /x.txt HTTP/1.0\r\n\r\n", 10);
    }
    if (SignalOwnChild(pid, SIGTERM))
        waitpid(pid, nullptr, 0);
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 200 OK ");
    EXPECT_NE(r.find("Content-type: text/plain"), std::string::npos) << r;
}

// A refused body does not cost the client its answer: the engine shuts its side and drains what still
// arrives instead of resetting the connection.
TEST_F(DaemonTest, RefusedBodyStillGetsItsAnswer)
{
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_MAXBODYBYTES = 1000\n");
    daemon = StartDaemon(config);
    std::string body(600 * 1024, 'x');
    std::string r = RawRequest(daemon.ports[0], "POST /x HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                                                    "\r\n\r\n" + body);
    EXPECT_EQ(StatusLine(r), "HTTP/1.0 413 Request Entity Too Large ");
}

// A listening descriptor beyond the 64-entry port table is refused, never written past the table.
TEST(DaemonStartup, DescriptorBeyondThePortTableIsRefused)
{
    std::string config = MakeServerConfig("manyfds");
    int port = FreePort();
    int status = 0;
    // Descriptors 3 to 70 are taken before the daemon starts, so its socket gets a higher one.
    std::string out = RunCommand("timeout 10 bash -c 'for i in $(seq 3 70); do eval \"exec $i</dev/null\"; done; exec " +
                                     BinaryPath("src/daemon/tavorin") + " -d -c " + config + " -p " +
                                     std::to_string(port) + "' 2>&1",
                                 &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("port " + std::to_string(port) + ": socket"), std::string::npos) << out;
    EXPECT_EQ(out.find("Usage"), std::string::npos) << out;
}
