// The pages the engine sends from its alarm and fatal-signal handlers are made before the request is read:
// built in at first, then replaced by the locale's message file where the configuration has one.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "gateway/qvexcept.h"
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

// Without MERO_HOST and MERO_ADMINISTRATOR, the request alarm's page names the administrator at the host
// the connection came in on, as every other status page does, never a bare "root".
TEST(EngineSignalPages, TheAlarmPageNamesTheAdministratorAtTheHost)
{
    std::string cfg = MakeScratchDir("signalhost");
    WriteFile(cfg + "/tavorin.cfg", "MERO_ROOTDIR = " + cfg + "/docroot\n");
    WriteFile(cfg + "/mime.types", "text/plain txt\n");
    WriteFile(cfg + "/docroot/C/err_timer.html", "<P>Too slow; mail $MERO_ADMINISTRATOR.</P>\n");
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    req.input = "GET / HTTP/1.0\r\n";  // the header block never ends
    req.closeInput = false;
    req.env = {"TAVORIN_TEST_ALARM_SECONDS=1"};
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.output.substr(0, 26), "HTTP/1.0 500 Server Error ");
    std::string body = Body(run.output);
    EXPECT_EQ(body.find("mail root."), std::string::npos) << body;
    EXPECT_NE(body.find("mail root@"), std::string::npos) << body;
}

// Every exception has its message file in the shipped document root of the C locale, a valid page of the
// pages' own HTML that names the exception and the administrator. An engine serving that document root
// answers an exception with the file and logs no missing message file.
TEST(EngineSignalPages, ShippedDocumentRootHasEveryMessageFile)
{
    const std::string shipped = std::string(TAVORIN_DATA_DIR) + "/docroot/C/";
    for (int code = -1; code >= -20; --code) {
        const char *file = QvlExceptionMessageFile(code);
        ASSERT_NE(file, nullptr) << code;
        SCOPED_TRACE(file);
        std::string page = ReadFile(shipped + file);
        ASSERT_FALSE(page.empty());
        EXPECT_NE(page.find(QvlExceptionPageTitle(code)), std::string::npos);
        EXPECT_NE(page.find("$MERO_ADMINISTRATOR"), std::string::npos);
        int status = -1;
        std::string errors = RunCommand("onsgmls -s '" + shipped + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
    }

    std::string cfg = MakeScratchDir("shippedpages");
    RunCommand("cp -r '" + std::string(TAVORIN_DATA_DIR) + "/docroot' '" + cfg + "/docroot'");
    WriteFile(cfg + "/tavorin.cfg", "MERO_ROOTDIR = " + cfg + "/docroot\nMERO_ADMINISTRATOR = keeper@example.org\n");
    WriteFile(cfg + "/mime.types", "text/plain txt\n");
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    req.input = "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc";  // the body ends early: "File Read"
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.output.substr(0, 26), "HTTP/1.0 500 Server Error ");
    std::string body = Body(run.output);
    EXPECT_NE(body.find("<H2>File Read</H2>"), std::string::npos) << body;
    EXPECT_NE(body.find("mailto:keeper@example.org"), std::string::npos) << body;
    EXPECT_EQ(run.errors.find("not found"), std::string::npos) << run.errors;
}
