// What a reader types and what a book is named, on every road through the engine: the search field of each
// page, plain search words, query forms, the hit arrows and their redirects, and the Styles and Forms links
// of a book whose folder name holds "+", "%", a blank or accented letters, under the daemon's way of
// starting the engine and as an "nph-" program of another web server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/engine_run.h"

namespace {

const char kSettings[] = "MERO_FORMSMAGIC = /qlist\nMERO_FORMSPECMAGIC = /qform\nMERO_STYLESMAGIC = /styles\n"
                         "MERO_ALTTEXTSTYLES = plaintext.v=Plain text\nMERO_SEARCHFIELD = TRUE\n";
const char kScript[] = "/cgi-bin/nph-tavorin";

std::string StatusLine(const std::string &output) { return output.substr(0, output.find("\r\n")); }

std::string Header(const std::string &output, const std::string &name)
{
    size_t at = output.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > output.find("\r\n\r\n"))
        return "";
    at += name.size() + 4;
    return output.substr(at, output.find("\r\n", at) - at);
}

int Hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A site path as a web server passes it to a CGI program: percent-decoded.
std::string Decoded(const std::string &path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '%' && i + 2 < path.size()) {
            out += (char)(Hex(path[i + 1]) * 16 + Hex(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// A link of a page as a browser follows it: the target below the server (the CGI program's address cut
// off under CGI), the fragment dropped, "&amp;" read as "&".
std::string Target(std::string link, bool cgi)
{
    size_t amp;
    while ((amp = link.find("&amp;")) != std::string::npos)
        link.replace(amp, 5, "&");
    link = link.substr(0, link.find('#'));
    size_t scheme = link.find("://");
    if (scheme != std::string::npos)
        link = link.substr(link.find('/', scheme + 3));
    if (cgi && link.compare(0, strlen(kScript), kScript) == 0)
        link = link.substr(strlen(kScript));
    return link;
}

// GET target from the engine: on standard input, or under a web server as its "nph-" program.
EngineRun Get(const std::string &cfg, const std::string &target, bool cgi)
{
    EngineRequest req;
    req.env = {"MERO_CONFIGDIR=" + cfg};
    req.timeoutSeconds = 120;  // a sanitizer build on a loaded machine
    if (!cgi) {
        req.mode = EngineMode::Plain;
        req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
        return RunEngine(req);
    }
    size_t mark = target.find('?');
    req.mode = EngineMode::Cgi;
    req.env.insert(req.env.end(), {std::string("SCRIPT_NAME=") + kScript, "REQUEST_METHOD=GET",
                                   "PATH_INFO=" + Decoded(target.substr(0, mark)),
                                   "QUERY_STRING=" + (mark == std::string::npos ? "" : target.substr(mark + 1)),
                                   "SERVER_PROTOCOL=HTTP/1.0", "SERVER_NAME=127.0.0.1", "SERVER_PORT=8090"});
    return RunEngine(req);
}

// The HREF of the first link whose text is label (a button of the bar).
std::string Button(const std::string &page, const std::string &label)
{
    size_t at = page.find("\"><I>" + label + "</I></A>");
    if (at == std::string::npos)
        return "";
    size_t start = page.rfind("HREF=\"", at);
    return start == std::string::npos ? "" : page.substr(start + 6, at - start - 6);
}

} // namespace

// A search is searched as it was typed on every page that has a search field, as plain words, and from a
// query form's fields; it is never read as a template.
TEST(EngineFormValues, SearchesAreSearchedAsTyped)
{
    std::string cfg = SampleLibraryConfig(kSettings);
    const std::string title = "\" in Running a Tavorin Library</TITLE>";
    struct Case {
        const char *target;
        std::string expected;
    } cases[] = {
        {"/library/manual/63?MERO_SEARCH=C%2B%2B", "<TITLE>\"C++" + title},
        {"/library/manual/1.toc?MERO_SEARCH=C%2B%2B", "<B>C++</B><I> produced 1 hit."},
        {"/library?MERO_SEARCH=C%2B%2B", "<B>C++</B><I> produced 1 hit."},
        {"/collections?MERO_SEARCH=C%2B%2B", "<B>C++</B><I> produced 1 hit."},
        {"/library/manual/63?C%2B%2B+compiler", "<TITLE>\"C++ OR compiler" + title},
        {"/library/manual/63?MERO_SEARCH=C%252B", "<TITLE>\"C%2B" + title},
        {"/library/manual/63?MERO_SEARCH=US%245", "<TITLE>\"US$5" + title},
        {"/library/manual/63?MERO_SEARCH=a%5Cb", "<TITLE>\"a\\b" + title},
        {"/library/manual/63?MERO_SEARCH=%24MERO_HOST", "<TITLE>\"$MERO_HOST" + title},
        {"/library/manual/63?MERO_SEARCH=%26lt%3B", "<TITLE>\"&amp;lt;" + title},
        // A query form sends its query as a template, which the form's fields fill in as they were typed.
        {"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=2",
         "<INPUT TYPE=\"hidden\" VALUE=\"($A and $B) in &lt;P&gt;\" NAME=\"MERO_SEARCHTEMPLATE\">"},
        {"/library/manual?MERO_SEARCHTEMPLATE=%28%24A+and+%24B%29+in+%3CP%3E&A=book&B=index",
         "<B>(book and index) in &lt;P&gt;</B><I> produced 10 hits."},
        {"/library/manual?MERO_SEARCHTEMPLATE=%24PROGRAM&PROGRAM=C%2B%2B", "<B>C++</B><I> produced 1 hit."},
        {"/library/manual?MERO_SEARCHTEMPLATE=%24PROGRAM&PROGRAM=%24MERO_HOST", "<B>$MERO_HOST</B><I> produced no"},
    };
    for (const Case &c : cases) {
        for (bool cgi : {false, true}) {
            SCOPED_TRACE(std::string(c.target) + (cgi ? " (CGI)" : ""));
            EngineRun run = Get(cfg, c.target, cgi);
            EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output.substr(0, 2000);
            EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output.substr(0, 4000);
        }
    }
}

// The hit arrows carry the search in the links the engine writes; the redirect they lead to, and the page
// it names, keep it as typed.
TEST(EngineFormValues, SearchesSurviveTheHitArrowsAndTheirRedirects)
{
    std::string cfg = SampleLibraryConfig(kSettings);
    for (bool cgi : {false, true}) {
        SCOPED_TRACE(cgi ? "CGI" : "daemon");
        EngineRun run = Get(cfg, "/library/manual/1?MERO_SEARCH=C%2B%2B;MERO_REDIRECT=NEXTHIT", cgi);
        ASSERT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
        std::string location = Header(run.output, "Location");
        EXPECT_NE(location.find("?MERO_SEARCH=C%2B%2B#1"), std::string::npos) << location;
        run = Get(cfg, Target(location, cgi), cgi);
        std::string page = run.output;
        ASSERT_NE(page.find("<TITLE>\"C++\" in Running a Tavorin Library</TITLE>"), std::string::npos)
            << page.substr(0, 3000);
        // The page's own arrows and Clear Search, followed: the search arrives whole, or is cleared.
        size_t arrow = page.find("<A NAME=1 HREF=\"");
        ASSERT_NE(arrow, std::string::npos) << page;
        std::string back = page.substr(arrow + 16, page.find('"', arrow + 16) - arrow - 16);
        EXPECT_NE(back.find("MERO_SEARCH=C%2B%2B"), std::string::npos) << back;
        size_t baseAt = page.find("<BASE HREF=\"");
        ASSERT_NE(baseAt, std::string::npos);
        std::string baseHref = Target(page.substr(baseAt + 12, page.find('"', baseAt + 12) - baseAt - 12), cgi);
        std::string dir = baseHref.substr(0, baseHref.rfind('/', baseHref.find('?')) + 1);
        back = Target(back, cgi);
        run = Get(cfg, back[0] == '/' ? back : dir + back, cgi);
        EXPECT_NE(run.output.find("<TITLE>\"C++\" in Running a Tavorin Library</TITLE>"), std::string::npos)
            << back << "\n" << run.output.substr(0, 2000);
        run = Get(cfg, "/library/manual/131?MERO_SEARCH=C%2B%2B;MERO_REDIRECT=PREVHIT", cgi);
        ASSERT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
        EXPECT_NE(Header(run.output, "Location").find("?MERO_SEARCH=C%2B%2B#"), std::string::npos) << run.output;
    }
}

// A book whose folder name holds "+", "%", "?", a blank, a Latin-1 or a UTF-8 letter is reached from the
// collection's page, and its own Styles and Forms links and a hit redirect lead to pages of that book.
TEST(EngineFormValues, BookFoldersWithAnyNameAreReachedByTheirOwnLinks)
{
    std::string cfg = MakeScratchDir("oddnames");
    std::string coll = cfg + "/docroot/odd";
    ASSERT_EQ(mkdir((cfg + "/docroot").c_str(), 0755), 0);
    std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples/books/manual";
    WriteFile(cfg + "/book.sgm", "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Odd</TITLE><CHAPTER>"
                                 "<TITLE>One</TITLE><P>A C++ compiler.</P></CHAPTER><CHAPTER><TITLE>Two</TITLE>"
                                 "<P>C++ again.</P></CHAPTER></BOOK>\n");
    // (A name saved from a URL keeps its "%20"; under a web server "?" and "%20" must not be read again.)
    const std::vector<std::string> names = {"c++guide", "50% off", "caf\xe9", "na\xc3\xafve", "why?", "re%20read"};
    for (const std::string &name : names) {
        int status = -1;
        std::string out = RunCommand("LC_ALL=C '" + std::string(TAVORIN_BINARY_DIR) +
                                         "/tools/mkbook/mkbook' -toc toc:90:BOOK,CHAPTER,SECTION:TITLE "
                                         "-toc tochtml:8:BOOK,CHAPTER,SECTION -entities " TAVORIN_SOURCE_DIR
                                         "/samples -data " TAVORIN_DATA_DIR " '" + cfg + "/book.sgm' '" + coll +
                                         "' '" + name + "' 2>&1 && cp -r '" + samples + "/styles' '" + coll +
                                         "/books/" + name + "/' && cp '" + samples + "/manual.qrs' '" + coll +
                                         "/books/" + name + "/" + name + ".qrs'",
                                     &status);
        ASSERT_EQ(status, 0) << name << ": " << out;
    }
    WriteCollectionConfig(cfg, "@odd=Odd names", kSettings);
    for (bool cgi : {false, true}) {
        std::string list = Get(cfg, "/odd", cgi).output;
        for (const std::string &name : names) {
            SCOPED_TRACE(name + (cgi ? " (CGI)" : ""));
            size_t at = list.find("\">" + name + "</A>");
            ASSERT_NE(at, std::string::npos) << list;
            size_t start = list.rfind("HREF=\"", at) + 6;
            std::string contents = Target(list.substr(start, at - start), cgi);
            EngineRun run = Get(cfg, contents, cgi);
            ASSERT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << contents << "\n" << run.output.substr(0, 2000);
            ASSERT_NE(run.output.find("<TITLE>" + name + " - Table of Contents</TITLE>"), std::string::npos)
                << run.output.substr(0, 2000);
            for (const char *label : {"Styles", "Forms"}) {
                std::string link = Target(Button(run.output, label), cgi);
                ASSERT_NE(link, "") << label << "\n" << run.output;
                EngineRun form = Get(cfg, link, cgi);
                EXPECT_EQ(StatusLine(form.output), "HTTP/1.0 200 OK ") << label << " " << link;
            }
            std::string book = contents.substr(0, contents.rfind('/'));
            run = Get(cfg, book + "/1?MERO_SEARCH=C%2B%2B;MERO_REDIRECT=NEXTHIT", cgi);
            ASSERT_EQ(StatusLine(run.output), "HTTP/1.0 302 Moved Temporarily ") << run.output;
            std::string hit = Target(Header(run.output, "Location"), cgi);
            EXPECT_EQ(hit.compare(0, book.size() + 1, book + "/"), 0) << hit;
            run = Get(cfg, hit, cgi);
            EXPECT_NE(run.output.find("<TITLE>\"C++\" in "), std::string::npos) << run.output.substr(0, 2000);
        }
    }
}
