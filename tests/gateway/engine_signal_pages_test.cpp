// The pages the engine sends from its alarm and fatal-signal handlers are made before the request is read:
// built in at first, then replaced by the locale's message file where the configuration has one.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/engine_run.h"

namespace {

std::string Body(const std::string &response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

} // namespace

TEST(EngineSignalPages, MessageFilesReplaceTheBuiltInPagesAndOnlyThose)
{
    std::string cfg = MakeScratchDir("signalpages");
    WriteFile(cfg + "/tavorin.cfg", "MERO_ROOTDIR = " + cfg + "/docroot\nMERO_HOST = books.example.org\n");
    WriteFile(cfg + "/mime.types", "text/plain txt\n");
    WriteFile(cfg + "/docroot/C/err_timer.html", "<P>Too slow; mail $MERO_ADMINISTRATOR.</P>\n");
    WriteFile(cfg + "/docroot/C/err_segv.html", "<P>Crashed.</P>\n");
    struct Case {
        int signal;  // 0: the request alarm
        const char *expected;
        bool whole;  // the body is exactly `expected`, else contains it
    } cases[] = {
        {0, "<P>Too slow; mail root@books.example.org.</P>\n", true},
        {SIGSEGV, "<P>Crashed.</P>\n", true},
        {SIGFPE, "<P>Crashed.</P>\n", true},
        {SIGBUS, "generated a \"Bus Error\" error state.", false},  // no err_bus.html: the built-in page
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signal);
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = "GET / HTTP/1.0\r\n";  // the header block never ends
        req.closeInput = false;
        req.sendSignal = c.signal;
        req.env = {"TAVORIN_TEST_ALARM_SECONDS=" + std::string(c.signal ? "30" : "1")};
        EngineRun run = RunEngine(req);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output.substr(0, 26), "HTTP/1.0 500 Server Error ");
        std::string body = Body(run.output);
        EXPECT_NE(run.output.find("Content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
        if (c.whole)
            EXPECT_EQ(body, c.expected);
        else
            EXPECT_NE(body.find(c.expected), std::string::npos) << body;
    }
}
