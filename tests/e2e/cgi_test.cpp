// CGI scripts through the daemon: the request's variables, bodies in and out byte for byte, unparsed
// output, form data that tries to reach the loader or the shell, and a script killed at the timeout.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/daemon_run.h"

namespace {

// A server whose CGI prefix /cgi runs the scripts of <config>/cgi-bin.
std::string MakeCgiServer(const std::string &name)
{
    std::string config = MakeServerConfig(name);
    std::string bin = config + "/cgi-bin";
    struct Script {
        const char *folder;
        const char *name;
    } scripts[] = {
        {"e2e", "info.sh"},    {"e2e", "catfile.sh"},      {"e2e", "sleeper.sh"},
        {"gateway", "echo.sh"}, {"gateway", "nph-raw.sh"},
    };
    for (const Script &s : scripts) {
        std::string text = ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/tests/" + s.folder + "/fixtures/cgi/" + s.name);
        EXPECT_FALSE(text.empty()) << s.name;
        WriteFile(bin + "/" + s.name, text);
        chmod((bin + "/" + s.name).c_str(), 0755);
    }
    WriteFile(config + "/tavorin.cfg",
              ReadFile(config + "/tavorin.cfg") + "MERO_CGIMAGIC = /cgi\nMERO_CGIBINDIR = " + bin + "\n");
    return config;
}

std::string Body(const std::string &response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "<no header end>" : response.substr(end + 4);
}

std::string StatusLine(const std::string &response)
{
    return response.substr(0, response.find("\r\n"));
}

bool Gone(pid_t pid)
{
    if (pid <= 0)
        return false;  // no process id: 0 and -1 stand for groups of processes
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // A process that is dead but not yet reaped by its new parent.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

} // namespace

TEST(Cgi, VariablesBodiesAndUnparsedOutputThroughTheDaemon)
{
    std::string config = MakeCgiServer("cgi");
    Daemon daemon = StartDaemon(config);
    int port = daemon.ports[0];

    std::string info = RawRequest(port, "GET /cgi/info.sh/extra/path?a=1&b=two HTTP/1.0\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 200 OK ", StatusLine(info)) << info;
    EXPECT_NE(std::string::npos, info.find("PATH_INFO=[/extra/path]\n")) << info;
    EXPECT_NE(std::string::npos, info.find("SCRIPT_NAME=[/cgi/info.sh]\n")) << info;
    EXPECT_NE(std::string::npos, info.find("QUERY_STRING=[a=1&b=two]\n")) << info;
    EXPECT_NE(std::string::npos, info.find("a=[1]\n")) << info;

    // Form data that names the loader's and the shell's variables changes none of them.
    std::string plain = info;
    std::string tried = RawRequest(port, "GET /cgi/info.sh?LD_PRELOAD=/nonexistent/evil.so&BASH_ENV=/tmp/evil"
                                         "&PATH=/nonexistent/bin&a=x HTTP/1.0\r\n\r\n");
    EXPECT_NE(std::string::npos, tried.find("LD_PRELOAD=[unset]\n")) << tried;
    EXPECT_NE(std::string::npos, tried.find("BASH_ENV=[unset]\n")) << tried;
    std::string path = plain.substr(plain.find("PATH=["));
    path = path.substr(0, path.find('\n'));
    EXPECT_NE(std::string::npos, tried.find(path + "\n")) << tried;
    EXPECT_EQ(std::string::npos, tried.find("evil.so' from LD_PRELOAD")) << tried;
    EXPECT_NE(std::string::npos, tried.find("a=[x]\n")) << tried;

    // A body of 100 KB goes in and comes back whole.
    std::string body;
    for (int i = 0; i < 100 * 1024; ++i)
        body += (char)((i * 7 + i / 251) & 0xff);
    std::string echoed = RawRequest(port, "POST /cgi/echo.sh HTTP/1.0\r\nContent-type: application/octet-stream\r\n"
                                          "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ("HTTP/1.0 200 OK ", StatusLine(echoed));
    EXPECT_TRUE(Body(echoed) == body) << "echoed " << Body(echoed).size() << " of " << body.size() << " bytes";

    // A megabyte of binary output arrives whole.
    std::string big;
    for (int i = 0; i < 1024 * 1024; ++i)
        big += (char)((i * 2654435761u) >> 24);
    WriteFile(config + "/docroot/big.bin", big);
    std::string sent = RawRequest(port, "GET /cgi/catfile.sh/big.bin HTTP/1.0\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 200 OK ", StatusLine(sent));
    EXPECT_NE(std::string::npos, sent.find("Content-length: 1048576\r\n"));
    EXPECT_TRUE(Body(sent) == big) << "got " << Body(sent).size() << " bytes";

    // An unparsed-header script's bytes reach the client unchanged.
    static const char raw[] = "HTTP/1.0 203 Provisional \r\nX-Raw: yes\r\n\r\n\0\001raw\r\n";
    EXPECT_EQ(std::string(raw, sizeof raw - 1), RawRequest(port, "GET /cgi/nph-raw.sh HTTP/1.0\r\n\r\n"));

    // The scripts themselves are not documents.
    EXPECT_EQ("HTTP/1.0 404 Not found ", StatusLine(RawRequest(port, "GET /cgi/none.sh HTTP/1.0\r\n\r\n")));
    StopDaemon(daemon);
}

TEST(Cgi, AScriptThatNeverEndsIsKilledAtTheTimeout)
{
    std::string config = MakeCgiServer("cgitimeout");
    setenv("TAVORIN_TEST_ALARM_SECONDS", "3", 1);  // inherited by the daemon's engines
    Daemon daemon = StartDaemon(config);
    std::string pids = config + "/docroot/pids.txt";
    std::string answer = RawRequest(daemon.ports[0], "GET /cgi/sleeper.sh/pids.txt HTTP/1.0\r\n\r\n", 60);
    EXPECT_EQ("HTTP/1.0 500 Server Error ", StatusLine(answer)) << answer;
    int script = 0, child = 0;
    ASSERT_EQ(2, sscanf(ReadFile(pids).c_str(), "%d %d", &script, &child)) << ReadFile(pids);
    // The script and the child it started both go.
    time_t deadline = time(nullptr) + 20;
    while ((!Gone(script) || !Gone(child)) && time(nullptr) < deadline) {
        struct timespec t = {0, 50 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    EXPECT_TRUE(Gone(script));
    EXPECT_TRUE(Gone(child));
    StopDaemon(daemon);
}
