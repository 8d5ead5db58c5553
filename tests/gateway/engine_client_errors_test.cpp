// Requests that any client can send, through the engine over the sample library: a redirect command that
// finds nothing is the client's mistake (404, logged with its status), and a server
// configured without MERO_HOST still answers its pages when the request came on standard input.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"

namespace {

// The sample library without MERO_HOST, with an access log ("access_log" of the configuration directory).
std::string LibraryConfig()
{
    return SampleLibraryConfig("", true);
}

// The request on the engine's standard input, its configuration found through MERO_CONFIGDIR.
EngineRun GetOnStandardInput(const std::string &cfg, const std::string &target)
{
    EngineRequest req;
    req.mode = EngineMode::Plain;
    req.env = {"MERO_CONFIGDIR=" + cfg};
    req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
    req.timeoutSeconds = 120;  // a sanitizer build on a loaded machine
    return RunEngine(req);
}

std::string StatusLine(const std::string &output) { return output.substr(0, output.find("\r\n")); }

} // namespace

TEST(EngineClientErrors, RedirectCommandsOnPathsWithoutABookAreNotFound)
{
    std::string cfg = LibraryConfig();
    const char *targets[] = {
        "/?MERO_REDIRECT=LINK",
        "/?MERO_REDIRECT=NEXTHIT;MERO_SEARCH=book",
        "/collections?MERO_REDIRECT=LINK",
        "/library?MERO_REDIRECT=link",
        "/library/nosuch/7?MERO_REDIRECT=LINK",
        "/library/nosuch/7?MERO_REDIRECT=PREVHIT;MERO_SEARCH=book",
        "/nowhere/at/all?MERO_REDIRECT=LINK",
    };
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
        EngineRun run = GetOnStandardInput(cfg, target);
        EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 404 Not found ") << run.output;
        std::string access = ReadFile(cfg + "/access_log");
        EXPECT_NE(access.find(std::string("\"GET ") + target + " HTTP/1.0\" 404 "), std::string::npos) << access;
        std::string errors = ReadFile(cfg + "/error_log");
        EXPECT_EQ(errors.find("FATAL"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("NULL pointer"), std::string::npos) << errors;
    }
    // A link request on a book's element still follows the link.
    EngineRun run = GetOnStandardInput(cfg, "/library/manual/17");
    std::string page = run.output;
    size_t at = page.find("?MERO_REDIRECT=LINK\">[link]</A>");
    ASSERT_NE(at, std::string::npos) << page;
    size_t start = page.rfind("<A HREF=\"", at) + 9;
    run = GetOnStandardInput(cfg, "/library/manual/" + page.substr(start, at - start) + "?MERO_REDIRECT=LINK");
    EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
}

// A redirect command on a book's path that finds nothing is the client's mistake too: the book's root and
// elements that are not links have no link to follow, and an element number past the book's end names no
// element to start from. Each is answered 404 with its status in the access log and nothing fatal in the
// error log; the hit commands from an element of the book still go to a hit.
TEST(EngineClientErrors, RedirectCommandsOnBookPathsThatFindNothingAreNotFound)
{
    std::string cfg = LibraryConfig();
    // The figures' elements, checked first so that the table below keeps meaning what it says: the raster
    // figure's script gives nothing, the drawing's gives a viewer instead of a link.
    EXPECT_NE(GetOnStandardInput(cfg, "/library/manual/55.rev").output.find("flow.gif\" ALT="), std::string::npos);
    EXPECT_NE(GetOnStandardInput(cfg, "/library/travel/146.rev").output.find("\n[Drawing: profile.cgm]<P>"),
              std::string::npos);

    const std::string kSearch = ";MERO_SEARCH=book";
    struct Case {
        const char *path, *book;
        const char *linkTarget;  // where LINK goes, or null when it finds nothing
        int hits;                // the answer to both hit commands (searching "book")
    } cases[] = {
        {"/library/manual", "manual", nullptr, 302},             // the book's root
        {"/library/manual/1", "manual", nullptr, 302},           // the root element by its number
        {"/library/books/manual/5", "manual", nullptr, 302},     // a text element, addressed below "books"
        {"/library/manual/55", "manual", nullptr, 302},          // a raster figure: its script gives nothing
        {"/library/travel/146", "travel", nullptr, 302},         // a drawing: its script opens a viewer
        {"/library/manual/999999", "manual", nullptr, 404},      // past the book's last element
        {"/library/manual/-4", "manual", nullptr, 404},          // no element has a negative number
        {"/library/manual/50", "manual", "manual/52\r\n", 302}, // a cross reference to the figure
    };
    for (const Case &c : cases) {
        for (const char *command : {"LINK", "NEXTHIT", "prevhit"}) {
            bool link = command[0] == 'L';
            std::string target = std::string(c.path) + "?MERO_REDIRECT=" + command + (link ? "" : kSearch);
            int expected = link ? (c.linkTarget ? 302 : 404) : c.hits;
            SCOPED_TRACE(target);
            RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
            EngineRun run = GetOnStandardInput(cfg, target);
            EXPECT_EQ(StatusLine(run.output),
                      expected == 404 ? "HTTP/1.0 404 Not found " : "HTTP/1.0 302 Moved Temporarily ")
                << run.output;
            if (expected == 302) {
                std::string location = "\r\nLocation: http://localhost/library/" +
                                       std::string(link ? c.linkTarget : c.book + std::string("/"));
                EXPECT_NE(run.output.find(location), std::string::npos) << run.output;
            }
            std::string access = ReadFile(cfg + "/access_log");
            EXPECT_NE(access.find("\"GET " + target + " HTTP/1.0\" " + std::to_string(expected) + " "),
                      std::string::npos)
                << access;
            std::string errors = ReadFile(cfg + "/error_log");
            EXPECT_EQ(errors.find("FATAL"), std::string::npos) << errors;
        }
    }

    // A book without a contents view has no hits to go to.
    RunCommand("rm '" + cfg + "/docroot/library/books/manual/styles/tochtml.tv' '" + cfg + "/error_log'");
    for (const char *command : {"NEXTHIT", "PREVHIT"}) {
        std::string target = std::string("/library/manual/5?MERO_REDIRECT=") + command + kSearch;
        SCOPED_TRACE(target);
        EXPECT_EQ(StatusLine(GetOnStandardInput(cfg, target).output), "HTTP/1.0 404 Not found ");
    }
    std::string errors = ReadFile(cfg + "/error_log");
    EXPECT_EQ(errors.find("FATAL"), std::string::npos) << errors;
}

// On standard input, without MERO_HOST and without a network connection to take an address from, the
// pages name the local host instead of failing with the null-pointer page.
TEST(EngineClientErrors, PagesOnStandardInputWithoutAHostNameTheLocalHost)
{
    std::string cfg = LibraryConfig();
    for (const char *target : {"/library/manual/17", "/library/manual/1.toc", "/collections", "/library"}) {
        SCOPED_TRACE(target);
        EngineRun run = GetOnStandardInput(cfg, target);
        EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output.substr(0, 2000);
        EXPECT_NE(run.output.find("<BASE HREF=\"http://localhost/"), std::string::npos) << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("Null Pointer"), std::string::npos);
    }
    EngineRun run = GetOnStandardInput(cfg, "/library/manual/7?MERO_SEARCH=book;MERO_REDIRECT=NEXTHIT");
    EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
    EXPECT_NE(run.output.find("\r\nLocation: http://localhost/library/manual/"), std::string::npos) << run.output;
}

// A search that cannot be read is reported once, with its text, however many times the page runs it.
TEST(EngineClientErrors, AFailingSearchIsLoggedOnceWithItsText)
{
    std::string cfg = LibraryConfig();
    EngineRun run = GetOnStandardInput(cfg, "/library/manual/1.toc?MERO_SEARCH=%3Cpara%3E+containing+of");
    EXPECT_NE(run.output.find("could not be run: </I>The search cannot be read at &quot;of&quot;: query keywords"),
              std::string::npos)
        << run.output.substr(0, 3000);
    std::string log = ReadFile(cfg + "/error_log");
    const std::string named = "The search \"<para> containing of\" cannot be run";
    size_t first = log.find(named);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(named, first + 1), std::string::npos) << log;
    size_t reason = log.find("The search cannot be read at \"of\"");
    EXPECT_NE(reason, std::string::npos) << log;
    EXPECT_EQ(log.find("The search cannot be read at \"of\"", reason + 1), std::string::npos) << log;
}
