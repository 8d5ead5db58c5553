// Searches that cannot be run, through the engine over the sample library: the pages say that the search
// could not be run and why, where the hit line stands, while real results keep their hit lines; and the
// messages of the collection index and of queries reach the error log with their texts.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_run.h"

namespace {

// The sample library, served as the host h.example.
std::string LibraryConfig()
{
    return SampleLibraryConfig("MERO_HOST = h.example\n");
}

EngineRun Get(const std::string &cfg, const std::string &target)
{
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
    req.timeoutSeconds = 120;  // a sanitizer build on a loaded machine
    return RunEngine(req);
}

std::string Wildcards(int n)
{
    std::string q;
    for (int i = 0; i < n; ++i)
        q += std::string(i ? "+or+" : "") + (char)('a' + i % 26) + (char)('a' + i / 26) + "*";
    return q;
}

} // namespace

TEST(EngineSearchErrors, FailedSearchesSayWhyWhereTheHitLineStands)
{
    std::string cfg = LibraryConfig();
    const std::string failed = "<I> could not be run: </I>";
    struct Case {
        std::string search;  // as sent in the URL
        std::string line;    // what follows the query on the hit line
    } cases[] = {
        {"in+the+beginning", failed + "The search cannot be read at &quot;in the beginning&quot;: in is a query "
                                      "keyword; a phrase in quotes, such as &quot;in the beginning&quot;"},
        {"children+of+israel", failed + "The search cannot be read at &quot;of israel&quot;: of is a query keyword; "
                                        "a phrase in quotes, such as &quot;children of israel&quot;, searches the "
                                        "words themselves."},
        {"light)", failed + "The search cannot be read at &quot;)&quot;."},
        {"(((", failed + "The search ends before it is complete."},
        {"book+containing+light", failed + "The left side of a containing search must be an element query"},
        {"%3Cchapter%3E+or+light", failed + "The search joins words with elements where only one kind can stand."},
        {Wildcards(33), failed + "A query holds more than 32 wildcard patterns"},
        {std::string(800, 'a'), failed + "A collection query of 800 characters is longer than the 767 accepted."},
        {"xyzzy", "<I> produced no hits.</I>"},
        {"%22children+of+israel%22", "<I> produced "},  // quoted, the keyword is a word of the phrase
        {"idxforge", "<I> produced 1 hit.</I>"},
        {"cookbook", "<I> produced 2 hits.</I>"},
        {Wildcards(32), "<I> produced "},
    };
    for (const Case &c : cases) {
        for (const std::string page : {"/library", "/collections"}) {
            SCOPED_TRACE(page + " " + c.search.substr(0, 40));
            EngineRun run = Get(cfg, page + "?MERO_SEARCH=" + c.search);
            EXPECT_NE(run.output.find("</B>" + c.line), std::string::npos) << run.output;
            if (c.line.compare(0, failed.size(), failed) == 0)
                EXPECT_EQ(run.output.find("produced"), std::string::npos);
            else
                EXPECT_EQ(run.output.find("could not be run"), std::string::npos);
        }
    }
    // A book's contents page says it too; the query itself is shown escaped.
    EngineRun run = Get(cfg, "/library/manual/1.toc?MERO_SEARCH=%3Cb%3Elight)");
    EXPECT_NE(run.output.find("<B>&lt;b&gt;light)</B>" + failed + "The search cannot be read at &quot;)&quot;."),
              std::string::npos)
        << run.output;
    run = Get(cfg, "/library/manual/1.toc?MERO_SEARCH=xyzzy");
    EXPECT_NE(run.output.find("<B>xyzzy</B><I> produced no hits.</I>"), std::string::npos) << run.output;
}

// The collection index's and the queries' messages go to the error log with their catalogue texts; the
// engine's standard error (the daemon's terminal) gets none of them.
TEST(EngineSearchErrors, ModuleMessagesReachTheErrorLogWithTheirTexts)
{
    std::string cfg = LibraryConfig();
    EngineRun tooLong = Get(cfg, "/library?MERO_SEARCH=" + std::string(800, 'a'));
    EngineRun tooMany = Get(cfg, "/collections?MERO_SEARCH=" + Wildcards(33));
    std::string log = ReadFile(cfg + "/error_log");
    // Each line is labelled by its report's severity word: an "Error:" is an error, not a warning.
    EXPECT_NE(log.find("(ERROR) Dil(4640) Error: A collection query of 800 characters is longer than the 767 "
                       "accepted."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(ERROR) Index(6386) Severe error: A query holds more than 32 wildcard patterns"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error Number"), std::string::npos) << log;
    EXPECT_EQ(tooLong.errors, "");
    EXPECT_EQ(tooMany.errors, "");

    // A style sheet's faults, as it is read and as its scripts run on a page, name the sheet: the sheet
    // of the text and that of the contents alike. Each line begins with the page's place: the collection's
    // folder, the book and the element, never the request's path with the book named a second time.
    struct Sheet {
        const char *file;
        const char *target;
        const char *style;  // a style whose script runs on that page
        const char *place;  // the place each line names, after the collection's folder
    } sheets[] = {{"fullhtml.v", "/library/travel/1", "P", "/travel/1: "},
                  {"fullhtml.v", "/library/travel/7", "P", "/travel/7: "},
                  {"tochtml.tv", "/library/travel/1.toc", "TITLE", "/travel/1: "},
                  {"tochtml.tv", "/library/travel", "TITLE", "/travel/0: "}};
    for (const Sheet &sheet : sheets) {
        SCOPED_TRACE(sheet.file);
        std::string path = cfg + "/docroot/library/books/travel/styles/" + sheet.file;
        std::string text = ReadFile(path);
        ASSERT_NE(text.find("</sheet>"), std::string::npos);
        RunCommand("cp '" + path + "' '" + path + ".orig'");
        // A style defined twice, the later one with a quote left open in its script.
        text.insert(text.find("</sheet>"), std::string("<style name=\"") + sheet.style + "\"></style>\n<style name=\"" +
                                               sheet.style +
                                               "\"><text-before>CAT('above ,ATTR(ID))</text-before></style>\n");
        WriteFile(path, text);
        RunCommand("rm -f '" + cfg + "/error_log'");
        EngineRun run = Get(cfg, sheet.target);
        log = ReadFile(cfg + "/error_log");
        EXPECT_NE(log.find(std::string(": (ERROR) Morvetta(4356) style sheet ") + sheet.file +
                           ": Error: Unclosed quote in the script"),
                  std::string::npos)
            << log;
        const std::string place = "tavorin-engine: " + cfg + "/docroot/library" + sheet.place + "(";
        for (size_t at = log.find("tavorin-engine: "); at != std::string::npos;
             at = log.find("tavorin-engine: ", at + 1))
            EXPECT_EQ(log.compare(at, place.size(), place), 0) << log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(log.find(std::string("(Warning) Morvetta(2182) style sheet ") + sheet.file +
                           ": Warning: Style " + sheet.style + " is defined twice"),
                  std::string::npos)
            << log;
        EXPECT_EQ(run.errors, "");
        RunCommand("mv '" + path + ".orig' '" + path + "'");
    }
}
