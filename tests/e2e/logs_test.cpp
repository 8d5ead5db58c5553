// The engine's access log (common log format) and leveled error log, written as requests are served.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "support/daemon_run.h"

namespace {

// Runs the engine in plain mode with the request on its standard input.
std::string PlainRequest(const std::string &config, const std::string &request)
{
    std::string input = config + "/request.bin";
    WriteFile(input, request);
    return RunCommand("cd '" + config + "' && MERO_CONFIGDIR='" + config + "' '" +
                      BinaryPath("src/gateway/tavorin-engine") + "' < '" + input + "' 2>/dev/null");
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(Logs, OneCommonLogFormatLinePerRequestAndLeveledErrorLines)
{
    std::string config = MakeServerConfig("logs");
    std::string access = config + "/logs/access_log";
    std::string errors = config + "/logs/error_log";
    WriteFile(config + "/docroot/page.html", "<html>page</html>\n");
    WriteFile(access, "");
    WriteFile(errors, "");
    std::string base = ReadFile(config + "/tavorin.cfg");
    WriteFile(config + "/tavorin.cfg", base + "MERO_ACCESSLOG = ON\nMERO_ACCESSLOGPATH = " + access +
                                               "\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + errors + "\n");

    PlainRequest(config, "GET /page.html HTTP/1.0\r\n\r\n");
    PlainRequest(config, "GET /missing.html HTTP/1.0\r\n\r\n");
    // A body shorter than its Content-length ends in an exception.
    std::string failed = PlainRequest(config, "POST /page.html HTTP/1.0\r\nContent-length: 50\r\n\r\nshort");
    EXPECT_EQ(failed.substr(0, 26), "HTTP/1.0 500 Server Error ");

    // host ident user [dd/Mon/yyyy:hh:mm:ss +hhmm] "request" status bytes
    const std::regex clf(R"re(^(\S+) (\S+) (\S+) \[(\d{2})/([A-Z][a-z]{2})/(\d{4}):(\d{2}):(\d{2}):(\d{2}) ([+-]\d{4})\] "([^"]*)" (\d{3}|-) (\d+|-)$)re");
    std::vector<std::string> lines = Lines(ReadFile(access));
    ASSERT_EQ(lines.size(), 3u) << ReadFile(access);
    struct Expected {
        const char *request;
        const char *status;
    } expected[] = {
        {"GET /page.html HTTP/1.0", "200"},
        {"GET /missing.html HTTP/1.0", "404"},
        {"POST /page.html HTTP/1.0", "500"},  // the exception page's status, logged when it was raised
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, clf)) << lines[i];
        EXPECT_EQ(m[11].str(), expected[i].request);
        EXPECT_EQ(m[12].str(), expected[i].status) << lines[i];
    }

    // The exception left its FATAL line, after the configuration named the error log.
    std::string errorLog = ReadFile(errors);
    EXPECT_NE(errorLog.find("(FATAL) Can't read from file in file "), std::string::npos) << errorLog;
    for (const std::string &line : Lines(errorLog))
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] \S+: \((Info|Warning|ERROR|FATAL)\) )"))) << line;
}

// The daemon's start line is a line of its own, without an escaped line end; a file sent from disk after
// its header counts in the access log with its whole length, header and body.
TEST(Logs, DaemonStartLineAndBytesOfAFileSentFromDisk)
{
    std::string config = MakeServerConfig("daemonlogs");
    std::string access = config + "/logs/access_log";
    std::string errors = config + "/logs/error_log";
    WriteFile(config + "/docroot/big.txt", std::string(200000, 'z'));
    WriteFile(access, "");
    WriteFile(errors, "");
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_ACCESSLOG = ON\nMERO_ACCESSLOGPATH = " +
                                           access + "\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + errors + "\n");
    Daemon daemon = StartDaemon(config);
    std::string r = RawRequest(daemon.ports[0], "GET /big.txt HTTP/1.0\r\n\r\n");
    StopDaemon(daemon);
    std::string errorLog = ReadFile(errors);
    EXPECT_TRUE(std::regex_search(errorLog, std::regex(R"(\(Info\) Tavorin started\.\n)"))) << errorLog;
    EXPECT_EQ(errorLog.find("\\x0A"), std::string::npos) << errorLog;
    std::string line;
    for (const std::string &l : Lines(ReadFile(access)))
        if (l.find("GET /big.txt") != std::string::npos)
            line = l;
    ASSERT_EQ(r.size() > 200000, true);
    EXPECT_NE(line.find("\" 200 " + std::to_string(r.size())), std::string::npos) << line;
}

// A log that cannot be opened is named with its reason: the access log by the daemon at its start, on its
// terminal, and then once per request by the engine that tries it (the engine shares the daemon's standard
// error under -d).
TEST(Logs, ALogThatCannotBeOpenedIsNamedWithItsReasonOncePerRequest)
{
    std::string config = MakeServerConfig("lostlogs");
    std::string access = config + "/no/such/access_log";
    WriteFile(config + "/docroot/page.html", "<html>page</html>\n");
    WriteFile(config + "/tavorin.cfg", ReadFile(config + "/tavorin.cfg") + "MERO_ACCESSLOG = ON\nMERO_ACCESSLOGPATH = " +
                                           access + "\n");
    Daemon daemon = StartDaemon(config);
    ASSERT_GT(daemon.pid, 0) << ReadFile(daemon.errors);
    const std::string complaint = "Unable to open log file \"" + access + "\": No such file or directory.\n";
    auto count = [&]() {
        std::string said = ReadFile(daemon.errors);
        int n = 0;
        for (size_t at = said.find(complaint); at != std::string::npos; at = said.find(complaint, at + 1))
            ++n;
        return n;
    };
    // Named at the start, before the daemon says it listens.
    std::string said = ReadFile(daemon.errors);
    EXPECT_LT(said.find(complaint), said.find("listening on port")) << said;
    int before = count();
    std::string r = RawRequest(daemon.ports[0], "GET /page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.substr(0, 16), "HTTP/1.0 200 OK ");
    StopDaemon(daemon);
    EXPECT_EQ(count(), before + 1) << ReadFile(daemon.errors);
}
