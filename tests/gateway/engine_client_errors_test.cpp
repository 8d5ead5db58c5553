// Requests that any client can send, through the engine over the sample library: a redirect command that
// finds nothing is the client's mistake (404, logged with its status), a hit command from past the last hit
// has no hit to go to, and a server configured without MERO_HOST still answers its pages when the request
// came on standard input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/et.h"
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
    // A link request on a book's element still follows the link, which is written as its target's title,
    // as the reader and paper write it.
    EngineRun run = GetOnStandardInput(cfg, "/library/manual/17");
    std::string page = run.output;
    size_t at = page.find("?MERO_REDIRECT=LINK\">From a connection to a page</A>");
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
        {"/library/travel/146", "travel", nullptr, 404},         // a drawing: its script opens a viewer (and
                                                                 // the travel book has no hit of "book")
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

// Every redirect command on every kind of element number of a book, with a search that has hits and
// without one. An address that is not the number of an element of the book (0, a negative number, one past
// its end, far past it) names no element and is not found, whatever the command; so are the hit commands
// without a search or with a search the book has no hit of, since there is nothing to go to (no page of
// theirs has an anchor 1). The book's own path and the numbers of its first and last elements start from
// those elements: a hit command there goes to the hit in its direction (a page whose anchor 1 is that
// hit), or, with no hit that way, back to the element it started from; the book's root and its last
// element are no links, so LINK finds nothing there.
namespace {

struct RedirectCase {
    std::string address;  // after "/library/manual", with its "/"
    long element;         // the element it names, 0 for none
};

void CheckRedirectTable(const std::string &cfg, const std::vector<RedirectCase> &cases, const std::string &search,
                        long lastElement)
{
    for (const RedirectCase &c : cases) {
        for (const char *command : {"LINK", "NEXTHIT", "prevhit"}) {
            bool link = command[0] == 'L';
            std::string target = "/library/manual" + c.address + "?MERO_REDIRECT=" + command +
                                 (search.empty() ? "" : ";MERO_SEARCH=" + search);
            SCOPED_TRACE(target);
            bool found = !link && c.element != 0 && search == "book";
            RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
            EngineRun run = GetOnStandardInput(cfg, target);
            EXPECT_EQ(StatusLine(run.output), found ? "HTTP/1.0 302 Moved Temporarily " : "HTTP/1.0 404 Not found ")
                << run.output.substr(0, 2000);
            std::string access = ReadFile(cfg + "/access_log");
            EXPECT_NE(access.find("\"GET " + target + " HTTP/1.0\" " + (found ? "302 " : "404 ")), std::string::npos)
                << access;
            EXPECT_EQ(ReadFile(cfg + "/error_log").find("FATAL"), std::string::npos);
            if (!found) continue;
            const std::string head = "\r\nLocation: http://localhost/library/manual/";
            size_t at = run.output.find(head);
            ASSERT_NE(at, std::string::npos) << run.output;
            std::string location = run.output.substr(at + head.size(), run.output.find("\r\n", at + 2) - at - head.size());
            long element = atol(location.c_str());
            EXPECT_NE(location.find("?MERO_SEARCH=book#1"), std::string::npos) << location;
            EXPECT_TRUE(element >= 1 && element <= lastElement) << location;
            // The hits are stepped through by contents entries: from the root the next hit lies further
            // on, from the last element the previous one lies before it, and from the root there is none
            // before, so the command leads back to the root.
            bool forward = command[0] == 'N';
            if (forward && c.element == 1) {
                EXPECT_GT(element, 1) << location;
            }
            if (!forward && c.element == lastElement) {
                EXPECT_LT(element, lastElement) << location;
            }
            if (!forward && c.element == 1) {
                EXPECT_EQ(element, 1) << location;
            }
            if (element != c.element) {
                // A hit's page holds the hit at anchor 1.
                EngineRun page = GetOnStandardInput(cfg, "/library/manual/" + location.substr(0, location.find('#')));
                EXPECT_NE(page.output.find("<A NAME=1 HREF="), std::string::npos) << location;
            }
        }
    }
}

// The book's last element and the addresses of the table.
std::vector<RedirectCase> RedirectCases(const std::string &cfg, long *last)
{
    _Et *et = ETnew((cfg + "/docroot/library").c_str(), "manual");
    *last = et ? ETgetNumElements(et, 1) : 0;
    if (et) ETdestroy(et);
    std::string lastText = std::to_string(*last), pastEnd = std::to_string(*last + 1);
    return {
        {"", 1},                 // the book's root, by the book's own path
        {"/1", 1},               // the root by its number
        {"/" + lastText, *last}, // the book's last element
        {"/0", 0},               // no element has the number 0
        {"/-4", 0},              // nor a negative number
        {"/" + pastEnd, 0},      // one past the last element
        {"/999999", 0},          // far past it
        {"/5x", 0},              // not a number
    };
}

} // namespace

TEST(EngineClientErrors, RedirectCommandsWithASearchOnEveryElementNumber)
{
    std::string cfg = LibraryConfig();
    long last = 0;
    std::vector<RedirectCase> cases = RedirectCases(cfg, &last);
    ASSERT_GT(last, 100);
    CheckRedirectTable(cfg, cases, "book", last);
}

TEST(EngineClientErrors, RedirectCommandsWithoutASearchOnEveryElementNumberAreNotFound)
{
    std::string cfg = LibraryConfig();
    long last = 0;
    std::vector<RedirectCase> cases = RedirectCases(cfg, &last);
    ASSERT_GT(last, 100);
    CheckRedirectTable(cfg, cases, "", last);
    // A search that finds nothing in the book, and one that cannot be run, leave nothing to go to as well.
    CheckRedirectTable(cfg, {{"/5", 5}}, "zyzzyvaq", last);
    CheckRedirectTable(cfg, {{"/5", 5}}, "%3Cpara%3E+containing+of", last);
}

// The hit commands and the page's hit buttons from a place past the last hit of the search: there is no
// hit at or after it, so neither command has a hit to go to (each leads back to the element it started
// from) and both buttons are dimmed; from a place between hits they go to the hits on either side. The
// travel book's hits of "harbour" lie in elements 11, 67, 93, 100, 165 and 169; element 200 lies in a
// contents entry after them all.
TEST(EngineClientErrors, HitCommandsFromPastTheLastHitHaveNoneToGoTo)
{
    std::string cfg = LibraryConfig();
    const struct {
        const char *from, *command, *to;
    } cases[] = {
        {"150", "NEXTHIT", "165"},
        {"150", "PREVHIT", "100"},
        {"200", "NEXTHIT", "200"},
        {"200", "PREVHIT", "200"},
    };
    for (const auto &c : cases) {
        std::string target = std::string("/library/travel/") + c.from + "?MERO_SEARCH=harbour;MERO_REDIRECT=" + c.command;
        SCOPED_TRACE(target);
        EngineRun run = GetOnStandardInput(cfg, target);
        EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
        EXPECT_NE(run.output.find(std::string("\r\nLocation: http://localhost/library/travel/") + c.to +
                                  "?MERO_SEARCH=harbour#1\r\n"),
                  std::string::npos)
            << run.output;
    }
    const std::string previous = "harbour#1\"><I>&lt;&lt;</I></A>", next = "harbour#1\"><I>&gt;&gt;</I></A>";
    std::string between = GetOnStandardInput(cfg, "/library/travel/150?MERO_SEARCH=harbour").output;
    EXPECT_NE(between.find("<A HREF=\"100?MERO_SEARCH=" + previous), std::string::npos) << between;
    EXPECT_NE(between.find("<A HREF=\"165?MERO_SEARCH=" + next), std::string::npos) << between;
    std::string past = GetOnStandardInput(cfg, "/library/travel/200?MERO_SEARCH=harbour").output;
    EXPECT_NE(past.find("Search for \"harbour\""), std::string::npos) << past;
    EXPECT_EQ(past.find(previous), std::string::npos) << past;
    EXPECT_EQ(past.find(next), std::string::npos) << past;
    EXPECT_NE(past.find("<I>&lt;&lt;</I>"), std::string::npos) << past;
    EXPECT_NE(past.find("<I>&gt;&gt;</I>"), std::string::npos) << past;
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

// Under another web server, started by its full path as such servers do, the engine runs as an "nph-"
// program, and takes its host from SERVER_NAME without the port some servers write into it: the pages'
// base address and a redirect name the port once, from SERVER_PORT.
TEST(EngineClientErrors, CgiModeUnderAFullPathNamesTheServerOnce)
{
    std::string cfg = LibraryConfig();
    struct Case {
        const char *serverName, *serverPort, *origin;
    } cases[] = {
        {"127.0.0.1:18710", "18710", "http://127.0.0.1:18710/"},
        {"127.0.0.1", "18710", "http://127.0.0.1:18710/"},
        {"[::1]:8080", "8080", "http://[::1]:8080/"},
        {"books.example:80", "80", "http://books.example/"},
    };
    for (const auto &c : cases) {
        for (const char *target : {"/library/manual/17", "/library/manual/7?MERO_SEARCH=book;MERO_REDIRECT=NEXTHIT"}) {
            SCOPED_TRACE(std::string(c.serverName) + " " + target);
            std::string path = target, query;
            size_t mark = path.find('?');
            if (mark != std::string::npos) {
                query = path.substr(mark + 1);
                path.erase(mark);
            }
            EngineRequest req;
            req.mode = EngineMode::Cgi;
            req.programName = "/srv/www/cgi-bin/nph-tavorin";
            req.env = {"MERO_CONFIGDIR=" + cfg,
                       "SCRIPT_NAME=/cgi-bin/nph-tavorin",
                       "REQUEST_METHOD=GET",
                       "PATH_INFO=" + path,
                       "QUERY_STRING=" + query,
                       "SERVER_PROTOCOL=HTTP/1.0",
                       std::string("SERVER_NAME=") + c.serverName,
                       std::string("SERVER_PORT=") + c.serverPort};
            req.timeoutSeconds = 120;
            EngineRun run = RunEngine(req);
            // The pages are addressed below the program's own address.
            std::string below = std::string(c.origin) + "cgi-bin/nph-tavorin/library/";
            if (query.empty()) {
                EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output.substr(0, 2000);
                EXPECT_NE(run.output.find("<BASE HREF=\"" + below), std::string::npos) << run.output.substr(0, 2000);
            } else {
                EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
                EXPECT_NE(run.output.find("\r\nLocation: " + below + "manual/"), std::string::npos) << run.output;
            }
        }
    }
}

// A search that cannot be read is reported once, with its text, however many times the page runs it.
TEST(EngineClientErrors, AFailingSearchIsLoggedOnceWithItsText)
{
    std::string cfg = LibraryConfig();
    EngineRun run = GetOnStandardInput(cfg, "/library/manual/1.toc?MERO_SEARCH=%3Cpara%3E+containing+of");
    EXPECT_NE(run.output.find("could not be run: </I>The search cannot be read at &quot;of&quot;: of is a query keyword"),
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

// A connection closed before a byte of its request arrived (a browser opens connections ahead of its
// requests and closes those it does not use) gets no answer and no access-log line; one that sent an empty
// line is answered 400 and logged, and a request is answered as ever. The same on a connection the daemon
// hands over and on standard input.
TEST(EngineClientErrors, AConnectionClosedBeforeItsRequestIsNeitherAnsweredNorLogged)
{
    std::string cfg = LibraryConfig();
    struct Case {
        const char *input;
        const char *status;  // null: nothing written
        const char *logged;  // in the access log; null: no line
    } cases[] = {
        {"", nullptr, nullptr},
        {"\r\n", "HTTP/1.0 400 Bad Request ", "\"\" 400 "},
        {"GET /library HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK ", "\"GET /library HTTP/1.0\" 200 "},
    };
    for (EngineMode mode : {EngineMode::Plain, EngineMode::Descriptor}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(mode == EngineMode::Plain ? "standard input: " : "descriptor: ") + "\"" +
                         c.input + "\"");
            RunCommand("rm -f '" + cfg + "/access_log'");
            EngineRequest req;
            req.mode = mode;
            req.input = c.input;
            if (mode == EngineMode::Plain)
                req.env = {"MERO_CONFIGDIR=" + cfg};
            else
                req.args = {"8080", cfg};
            req.timeoutSeconds = 120;  // a sanitizer build on a loaded machine
            EngineRun run = RunEngine(req);
            EXPECT_EQ(run.exitStatus, 0) << run.errors;
            if (c.status)
                EXPECT_EQ(StatusLine(run.output), c.status) << run.output.substr(0, 2000);
            else
                EXPECT_EQ(run.output, "");
            std::string access = ReadFile(cfg + "/access_log");
            if (c.logged)
                EXPECT_NE(access.find(c.logged), std::string::npos) << access;
            else
                EXPECT_EQ(access, "");
        }
    }
}
