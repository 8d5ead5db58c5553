// An element's text on every road that shows it: titles holding references to SDATA entities of the ISO
// sets (as DocBook and LinuxDoc documents write "&lt;" and "&amp;") read with the characters they stand for
// in the toolkit, scripts, journals and on paper, and escaped where the web writes them into a page, where
// the page's own way of writing an entity (MERO_SDATA, a reference of its name) is kept, and where a style
// sheet that writes the references itself is followed.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "styles/script.h"
#include "styles/styles.h"
#include "support/engine_run.h"

namespace {

const char* kDocument =
    "<!DOCTYPE BOOK [\n"
    "<!ELEMENT BOOK - - (TITLE, CHAPTER+)><!ELEMENT CHAPTER - - (TITLE, P*)><!ELEMENT TITLE - - (#PCDATA)>\n"
    "<!ELEMENT P - O (#PCDATA|XREF|XCUT|CODE)*><!ELEMENT (XREF|XCUT) - O EMPTY><!ELEMENT CODE - - (#PCDATA)>\n"
    "<!ATTLIST (BOOK|CHAPTER) ID ID #IMPLIED><!ATTLIST (XREF|XCUT) LINKEND IDREF #REQUIRED>\n"
    "<!ENTITY lt SDATA \"[lt    ]\"><!ENTITY gt SDATA \"[gt    ]\"><!ENTITY amp SDATA \"[amp   ]\">\n"
    "<!ENTITY mdash SDATA \"[mdash ]\"><!ENTITY eacute SDATA \"[eacute]\"><!ENTITY ero SDATA \"[amp   ]\">]>\n"
    "<BOOK ID=top><TITLE>Q&amp;A &lt;tags&gt;</TITLE>\n"
    "<CHAPTER ID=use><TITLE>Use &lt;para&gt; &mdash; caf&eacute; &ero;</TITLE>\n"
    "<P>Harbour words. See <XREF LINKEND=use> there, <CODE>shown</CODE>.\n"
    "</CHAPTER>\n"
    "<CHAPTER ID=long><TITLE>@LONG@</TITLE><P>Cut: <XCUT LINKEND=long>.</CHAPTER></BOOK>\n";

// The web's sheets: cross-references read as their target's title, and a CODE element is a link that shows
// the chapter under its title. A second contents sheet (with a contents file of its name) writes one of the
// references itself.
const char* kFullText =
    "<sheet><style name=\"P\"><text-before>&#60;P&#62;</text-before></style>\n"
    "<style name=\"XREF\"><text-before>&#60;I&#62;CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))&#60;/I&#62;"
    "</text-before></style>\n"
    "<style name=\"XCUT\"><text-before>CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))</text-before></style>\n"
    "<style name=\"CODE\"><script>CAT('xol-reveal root=', IDMATCH(use), ' title=\"', "
    "CONTENT(CHILD(TITLE, IDMATCH(use))), '\"')</script></style></sheet>\n";
const char* kContents =
    "<sheet levels=\"2\"><style name=\"BOOK\"><title-tag>TITLE</title-tag></style>"
    "<style name=\"CHAPTER\"><title-tag>TITLE</title-tag></style></sheet>\n";
const char* kMarkedSdata =
    "<style name=\"#SDATA\"><text-before>SWITCH(ATTR(NAME), mdash, '~', DEFAULT, '')</text-before></style>";
// The print sheet: the book's title heads every page.
const char* kPrint =
    "<sheet><style name=\"#header\"><text-before>CONTENT(CHILD(TITLE, NEAREST(BOOK)))</text-before></style>\n"
    "<style name=\"XREF\"><text-before>CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))</text-before></style>\n"
    "</sheet>\n";

std::string Get(const std::string& cfg, const std::string& target) {
    EngineRequest req;
    req.env = {"MERO_CONFIGDIR=" + cfg};
    req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
    req.timeoutSeconds = 120;
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.exitStatus, 0) << target << run.errors;
    return run.output;
}

// The page a link of a page leads to, the link found by its text (followed through the engine's redirect).
std::string Followed(const std::string& cfg, const std::string& page, const std::string& book,
                     const std::string& linkText) {
    size_t at = page.find(linkText);
    size_t href = at == std::string::npos ? at : page.rfind("<A HREF=\"", at);
    if (href == std::string::npos) return "";
    href += 9;
    std::string redirect = Get(cfg, book + page.substr(href, page.find('"', href) - href));
    size_t location = redirect.find("Location: ");
    if (location == std::string::npos) return "";
    location += 10;
    std::string url = redirect.substr(location, redirect.find_first_of("\r\n", location) - location);
    size_t path = url.find("://");
    path = path == std::string::npos ? 0 : url.find('/', path + 3);
    return Get(cfg, url.substr(path));
}

}  // namespace

TEST(ElementText, EntityReferencesOfTitlesReadAsTheirCharactersOnEveryRoad) {
    std::string cfg = MakeScratchDir("element-text");
    std::string coll = cfg + "/docroot/qa";
    std::string styles = coll + "/books/qa/styles";
    RunCommand("mkdir -p '" + coll + "'");
    // A title longer than a script's result (1023 characters) once escaped.
    std::string document = kDocument, references = "x";
    for (int i = 0; i < 300; i++) references += "&lt;";
    document.replace(document.find("@LONG@"), 6, references);
    WriteFile(cfg + "/qa.sgm", document);
    int status = -1;
    std::string said = RunCommand("'" TAVORIN_BINARY_DIR "/tools/mkbook/mkbook' -toc toc:90:BOOK,CHAPTER:TITLE "
                                  "-toc tochtml:90:BOOK,CHAPTER:TITLE -toc marked:90:BOOK,CHAPTER:TITLE '" +
                                      cfg + "/qa.sgm' '" + coll + "' qa 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << said;
    RunCommand("mkdir -p '" + styles + "'");
    WriteFile(styles + "/fullhtml.v", kFullText);
    WriteFile(styles + "/tochtml.tv", kContents);
    std::string marked = std::string(kContents);
    marked.insert(marked.find("</sheet>"), kMarkedSdata);
    WriteFile(styles + "/marked.tv", marked);
    WriteFile(cfg + "/print.pv", kPrint);
    WriteFile(coll + "/booklist.txt", "<BOOK NAME=\"qa\" ALIAS=\"Answers\">\n");
    // A virtual document of the book: its references are handed to a sheet by their numbers there.
    WriteFile(coll + "/books/both/both.vdd", "<SUBDOC name=qa>");
    // The page writes LinuxDoc's &ero; as the keeper's MERO_SDATA says (docs/gateway.md).
    WriteCollectionConfig(cfg, "@qa=QA", "MERO_SDATA = ero=&amp\n");

    // The toolkit's book, a journal recording, and the print of the book.
    _BklContext* c = BKLnewContextServer(TAVORIN_DATA_DIR, (cfg + "/priv").c_str(), (cfg + "/pub").c_str(), 0);
    ASSERT_NE(c, nullptr);
    _BklBook* b = BKLnewBook(c, coll.c_str(), "qa", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    eid chapterTitle = BKLgetFirstChild(b, BKLgetElement(b, "ID", "use"));
    ASSERT_NE(chapterTitle, 0u);
    _BklHistory* journal = BKLnewHistory(c, 64);
    ASSERT_NE(journal, nullptr);
    BKLtoggleHistory(journal, 1);
    _Styles* markedSheet = STYLESnewFromFile(coll.c_str(), (styles + "/marked.tv").c_str());
    ASSERT_NE(markedSheet, nullptr);
    _BklView view;
    memset(&view, 0, sizeof view);
    view.book = b;
    view.name = (char*)"main";
    view.root = 1;
    view.textSheet = markedSheet;
    _BklBook* both = BKLnewBook(c, coll.c_str(), "both", nullptr, nullptr, 0);
    ASSERT_NE(both, nullptr);
    _Et* sub = nullptr;
    ASSERT_TRUE(ETgetSubdocs(both->et, &sub, nullptr, nullptr));
    eid bothTitle = 0;
    ASSERT_TRUE(ETmapToVirtual(sub, chapterTitle, both->et, &bothTitle));
    _BklView bothView = view;
    bothView.book = both;
    std::string ps = cfg + "/qa.ps";
    said = RunCommand("'" TAVORIN_BINARY_DIR "/tools/printbook/printbook' -o '" + ps + "' '" + coll + "' qa '" + cfg +
                          "/print.pv' 2>&1",
                      &status);
    ASSERT_EQ(status, 0) << said;

    const std::string plain = "Use <para> -- caf\xE9 &ero;";  // what the entities stand for, as text
    const std::string toc = "/qa/qa/1.toc", chapter = "/qa/qa/" + std::to_string(BKLgetParent(b, chapterTitle));
    const struct Road {
        const char* what;
        std::function<std::string()> read;
        std::string shows;
    } roads[] = {
        {"the toolkit's text of an element, as bkl-tool prints it",
         [&] {
             return RunCommand("'" TAVORIN_BINARY_DIR "/tools/bkl-tool/bkl-tool' -data '" TAVORIN_DATA_DIR
                               "' -private '" + cfg + "/priv' -book '" + coll + "' qa element " +
                               std::to_string(chapterTitle));
         },
         "\nalltext " + plain + "\n"},
        {"a script's CONTENT in the reader",
         [&] {
             char out[1024];
             const char* r = BKLscriptEvaluate(b, 2, "[CONTENT(CHILD(TITLE, IDMATCH(use)))]", out, sizeof out);
             return std::string(r ? r : "");
         },
         "[" + plain + "]"},
        {"a link script's element found by its exact text",
         [&] {
             const char* r = SCRIPTevaluateWithDestET(b->et, b->et, b->index, b->vars, 2,
                                                      "QUERYEXACT(TITLE, 'Q&A <tags>')");
             return std::string(r ? r : "") + "/";
         },
         std::to_string(BKLgetFirstChild(b, 2)) + "/"},
        {"a journal's title, with the view's sheet writing one reference itself",
         [&] {
             _BKLrecordLocationEvent(&view, chapterTitle);
             const char* title = BKLinqHistoryTitle(journal, -1);
             return std::string(title ? title : "");
         },
         "qa: Use <para> ~ caf\xE9 &ero;..."},
        {"a journal's title in a virtual document",
         [&] {
             _BKLrecordLocationEvent(&bothView, bothTitle);
             const char* title = BKLinqHistoryTitle(journal, -1);
             return std::string(title ? title : "");
         },
         "both: Use <para> ~ caf\xE9 &ero;..."},
        {"the printed running head", [&] { return ReadFile(ps); }, "(Q&A <tags>) show"},
        {"a printed cross-reference", [&] { return ReadFile(ps); }, "(Use <para> -- caf\\351 &ero;) show"},
        {"the web's contents page: its heading", [&] { return Get(cfg, toc); }, "<H1>Q&amp;A &lt;tags&gt;</H1>"},
        {"the web's contents page: an entry", [&] { return Get(cfg, toc); },
         ">Use &lt;para&gt; -- caf\xE9 &amp;</A></DT>"},
        {"the web's contents page of a search: an entry with its hits",
         [&] { return Get(cfg, toc + "?MERO_SEARCH=harbour"); }, ">Use &lt;para&gt; -- caf\xE9 &amp;</A> <I>1</I>"},
        {"the web's contents page by a sheet that writes one reference itself",
         [&] { return Get(cfg, toc + "?MERO_TOCSTYLE=marked.tv"); }, ">Use &lt;para&gt; ~ caf\xE9 &amp;</A></DT>"},
        {"the web's cross-reference, as the page writes each entity", [&] { return Get(cfg, chapter); },
         "<I>Use &lt;para&gt; &mdash; caf&eacute; &amp</I>"},
        {"the web's page title a link gives its target",
         [&] { return Followed(cfg, Get(cfg, chapter), "/qa/qa/", "shown</A>"); },
         "<TITLE>Use &lt;para&gt; -- caf\xE9 &amp;ero;</TITLE>"},
    };
    for (const Road& road : roads) {
        std::string text = road.read();
        EXPECT_NE(text.find(road.shows), std::string::npos) << road.what << "\n" << road.shows << "\nin\n" << text;
    }
    // An element's text cut to a script's result on the web ends after a whole reference, never inside one.
    std::string page = Get(cfg, "/qa/qa/" + std::to_string(BKLgetElement(b, "ID", "long")));
    size_t from = page.find("Cut: x&lt;"), to = page.find('.', from);
    ASSERT_NE(to, std::string::npos) << page;
    std::string cut = page.substr(from + 6, to - from - 6);
    EXPECT_GT(cut.size(), 1000u);
    EXPECT_EQ(cut.size() % 4, 0u) << cut;
    for (size_t at = 0; at < cut.size(); at += 4) ASSERT_EQ(cut.compare(at, 4, "&lt;"), 0) << cut;
    STYLESdestroy(markedSheet);
    BKLdestroyContext(c);
}
