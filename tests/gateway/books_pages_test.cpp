// Book pages built in process: query conversion, the contents page (deep books, the line limit, searches)
// and the full-text page (plain pages, revealed elements, hit anchors, text-mode bars).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures/books/books_support.h"
#include "fixtures/qvraise.h"
#include "gateway/books/qvxol.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/books/qvxolext.h"
#include "gateway/books/qvxolhtml.h"
#include "gateway/books/qvxolpage.h"
#include "gateway/qvforms.h"

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(BooksPages, QueryConversion) {
  EXPECT_STREQ("alpha OR beta", QvlXolConvertQuery("alpha beta"));
  EXPECT_STREQ("a OR  OR b", QvlXolConvertQuery("a  b"));
  EXPECT_STREQ("word", QvlXolConvertQuery("word"));
  EXPECT_STREQ("", QvlXolConvertQuery(""));
  std::string blanks(5000, ' ');
  EXPECT_LT(strlen(QvlXolConvertQuery(blanks.c_str())), 8192u);
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolConvertQuery(nullptr));
}

class BooksPage : public ::testing::Test {
 protected:
  void Make(const std::string& body, const std::string& extraConfig, bool withToc = true) {
    BooksLoadConfig("MERO_HOST = h.example\n" + extraConfig);
    coll_ = QvlTestMakeDir();
    ASSERT_EQ(0, Compile(coll_, body, withToc));
  }
  // Compiles the body as book "b" of a collection, with the page sheets; mkbook's status.
  static int Compile(const std::string& collection, const std::string& body, bool withToc = true) {
    return BooksMakeBook(collection, "b", body,
                         "<sheet><style name=\"P\"><text-before>&#60;P&#62;</text-before></style>"
                         "<style name=\"TITLE\"><text-before>&#60;H2&#62;</text-before>"
                         "<text-after>&#60;/H2&#62;</text-after></style></sheet>",
                         withToc ? BooksSampleTocSheet() : "");
  }
  QvlXolMvt* Open(const char* address, const char* query = "") {
    if (m_) QvlXolMvtDelete(m_);
    m_ = BooksOpen(coll_, "b", QvlFormsEnvCreate(query), address);
    return m_;
  }
  std::string Page() {
    QvlString* page = QvlXolMvtEvaluateRequest(m_);
    return page ? std::string(QvlStrCString(page)) : "";
  }
  void TearDown() override {
    if (m_) QvlXolMvtDelete(m_);
    QvlCfgShutdown();
  }
  std::string coll_;
  QvlXolMvt* m_ = nullptr;
};

TEST_F(BooksPage, DeepContentsStayWithinTheirLevels) {
  // Sections nested 40 deep: the contents view stops at level 32 and the page is still whole.
  std::string body = "<TITLE>Deep</TITLE><CHAPTER><TITLE>C</TITLE>";
  for (int i = 0; i < 40; i++) body += "<SECTION><TITLE>S" + std::to_string(i) + "</TITLE><P>t" + std::to_string(i);
  for (int i = 0; i < 40; i++) body += "</SECTION>";
  body += "</CHAPTER>";
  ASSERT_NO_FATAL_FAILURE(Make(body, ""));
  ASSERT_NE(nullptr, Open(""));
  eid deepest = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=1");
  for (int i = 0; i < 40; i++) deepest = ETgetNamedChild(m_->openedBook->et, deepest, "SECTION");
  ASSERT_NE(0u, deepest);
  ASSERT_NE(nullptr, Open((std::to_string(deepest) + ".toc").c_str()));
  std::string page = Page();
  EXPECT_NE(std::string::npos, page.find("</HTML>"));
  EXPECT_NE(std::string::npos, page.find(">S29</A>")) << page;
  EXPECT_EQ(Count(page, "<DL>"), Count(page, "</DL>"));
}

TEST_F(BooksPage, LineLimitFoldsAwayFromTheLocation) {
  std::string body = "<TITLE>Big</TITLE>";
  for (int c = 0; c < 10; c++) {
    body += "<CHAPTER><TITLE>C" + std::to_string(c) + "</TITLE><P>x</P>";
    for (int s = 0; s < 20; s++) body += "<SECTION><TITLE>C" + std::to_string(c) + "S" + std::to_string(s) + "</TITLE><P>y</P></SECTION>";
    body += "</CHAPTER>";
  }
  ASSERT_NO_FATAL_FAILURE(Make(body, "MERO_MAXTOCLINES = 10\n"));
  ASSERT_NE(nullptr, Open(""));
  eid target = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=6/SECTION=5");
  ASSERT_NE(nullptr, Open((std::to_string(target) + ".toc").c_str(), "MERO_TOCDEPTH=3"));
  std::string page = Page();
  int lines = Count(page, "</A></DT>\n");
  EXPECT_LE(lines, 32) << page;
  EXPECT_GT(Count(page, ". . .</A>"), 0) << page;
  // The path to the requested element stays open, and its line is bold.
  EXPECT_NE(std::string::npos, page.find(">C5</A>"));
  EXPECT_NE(std::string::npos, page.find(">C5S4</A></B></DT>"));
  EXPECT_EQ(std::string::npos, page.find(">C0S0</A>"));
}

TEST_F(BooksPage, MarkersFollowTheShownLevels) {
  // A line collapses only when its children are on the page; a line whose children the depth hides
  // expands to its first child.
  ASSERT_NO_FATAL_FAILURE(Make("<TITLE>T</TITLE><CHAPTER><TITLE>One</TITLE><SECTION><TITLE>S1</TITLE><P>a</P>"
                               "</SECTION></CHAPTER><CHAPTER><TITLE>Two</TITLE><SECTION><TITLE>S2</TITLE><P>b</P>"
                               "</SECTION></CHAPTER>",
                               ""));
  ASSERT_NE(nullptr, Open(""));
  eid s1 = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=1/SECTION=1");
  eid s2 = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=2/SECTION=1");
  ASSERT_NE(0u, s1);
  ASSERT_NE(0u, s2);
  struct Case {
    const char* depth;
    bool sectionsShown;
  } cases[] = {{"MERO_TOCDEPTH=2", false}, {"MERO_TOCDEPTH=3", true}};
  for (const Case& c : cases) {
    ASSERT_NE(nullptr, Open("1.toc", c.depth));
    std::string page = Page();
    EXPECT_EQ(c.sectionsShown, page.find(">S1</A>") != std::string::npos) << c.depth << page;
    EXPECT_EQ(c.sectionsShown ? 2 : 0, Count(page, "-</A>)</TT>")) << c.depth << page;
    EXPECT_EQ(c.sectionsShown ? 0 : 2, Count(page, "+</A>)</TT>")) << c.depth << page;
    if (!c.sectionsShown) {
      EXPECT_NE(std::string::npos, page.find("\"" + std::to_string(s1) + ".toc")) << page;
      EXPECT_NE(std::string::npos, page.find("\"" + std::to_string(s2) + ".toc")) << page;
    }
  }
}

// Expand and Collapse of the bar lead to another page whatever depth is configured: the configured
// MERO_TOCDEPTH is the depth a contents page shows when its link names none (links leave out a depth
// equal to it), even where the contents sheet names its own levels (the sample web sheet says 2).
TEST_F(BooksPage, ExpandAndCollapseMoveWithAnyConfiguredDepth) {
  std::string body = "<TITLE>T</TITLE>";
  for (int c = 1; c <= 2; c++) {
    std::string n = std::to_string(c);
    body += "<CHAPTER><TITLE>C" + n + "</TITLE><SECTION><TITLE>S" + n + "</TITLE><SECTION><TITLE>SS" + n +
            "</TITLE><SECTION><TITLE>SSS" + n + "</TITLE><P>x</P></SECTION></SECTION></SECTION></CHAPTER>";
  }
  // The query of the bar button labelled label on page.
  auto buttonQuery = [](const std::string& page, const std::string& label) {
    size_t at = page.find("><I>" + label + "</I></A>");
    if (at == std::string::npos) return std::string("<none>");
    size_t href = page.rfind("HREF=\"", at);
    std::string link = page.substr(href + 6, page.rfind('"', at) - href - 6);
    size_t mark = link.find('?');
    return mark == std::string::npos ? std::string() : link.substr(mark + 1);
  };
  // Contents lines of the page that Open(address, query) gives.
  auto lines = [this](const char* address, const std::string& query) {
    if (Open(address, query.c_str()) == nullptr) return -1;
    std::string page = Page();
    return Count(page, "</A></DT>\n") + Count(page, "</A></B></DT>\n");
  };
  // From the first page: the depths that Expand, Collapse from there, and Collapse lead to (0: Collapse is
  // dimmed, the page shows the top level only).
  struct Case {
    int configured, expanded, collapsedAgain, collapsed;
  } cases[] = {{1, 2, 1, 0}, {2, 3, 2, 1}, {3, 4, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    if (m_) QvlXolMvtDelete(m_);
    m_ = nullptr;
    QvlCfgShutdown();
    ASSERT_NO_FATAL_FAILURE(
        Make(body, "MERO_TOCDEPTH = " + std::to_string(c.configured) + "\nMERO_TOCBBARMODE = TEXT\n"));
    auto at = [&](int depth) { return lines("1.toc", "MERO_TOCDEPTH=" + std::to_string(depth)); };
    ASSERT_NE(nullptr, Open("1.toc"));
    std::string first = Page();
    EXPECT_EQ(at(c.configured), lines("1.toc", ""));
    std::string expand = buttonQuery(first, "Expand");
    EXPECT_EQ(at(c.expanded), lines("0", expand)) << expand;
    ASSERT_NE(nullptr, Open("0", expand.c_str()));
    std::string collapseAgain = buttonQuery(Page(), "Collapse");
    EXPECT_EQ(at(c.collapsedAgain), lines("0", collapseAgain)) << collapseAgain;
    std::string collapse = buttonQuery(first, "Collapse");
    if (c.collapsed) {
      EXPECT_EQ(at(c.collapsed), lines("0", collapse)) << collapse;
    } else {
      EXPECT_EQ("<none>", collapse);
    }

    // Expand as far as it is offered: it stops at the book's deepest level (5: the top entry, a chapter
    // and three sections), one level a press. Collapse from there goes back one level at a time.
    std::vector<int> shown{lines("1.toc", "")};
    std::string query;
    for (int press = 0; press < 10; press++) {
      ASSERT_NE(nullptr, Open(press ? "0" : "1.toc", query.c_str()));
      std::string next = buttonQuery(Page(), "Expand");
      if (next == "<none>") break;
      query = next;
      shown.push_back(lines("0", query));
      EXPECT_EQ(at(c.configured + press + 1), shown.back()) << query;
    }
    EXPECT_EQ(at(5), shown.back()) << query;
    EXPECT_GT(at(5), at(4));
    EXPECT_EQ((size_t)(5 - c.configured + 1), shown.size());
    for (int depth = 4; depth >= 1; depth--) {
      ASSERT_NE(nullptr, Open("0", query.c_str()));
      query = buttonQuery(Page(), "Collapse");
      EXPECT_EQ(at(depth), lines("0", query)) << query;
    }
    // At the top level Collapse is dimmed, as Expand is at the deepest: no link to the same page.
    ASSERT_NE(nullptr, Open("0", query.c_str()));
    EXPECT_EQ("<none>", buttonQuery(Page(), "Collapse"));
    EXPECT_NE(std::string::npos, Page().find("<I>Collapse</I>")) << Page();
  }
}

TEST_F(BooksPage, FullTextPages) {
  std::string body = "<TITLE>Hits</TITLE><CHAPTER><TITLE>One</TITLE><P>word &#60;tag&#62; word</P><P>word</P></CHAPTER>"
                     "<CHAPTER><TITLE>Two</TITLE><P>other</P></CHAPTER>";
  ASSERT_NO_FATAL_FAILURE(Make(body, "MERO_TEXTBBARMODE = text\n"));
  ASSERT_NE(nullptr, Open(""));
  eid one = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=1");
  std::string id = std::to_string(one);
  // Three hits: anchors 0 (head bar), 1 to 3 (hits) and 4 (foot bar), arrows chained.
  ASSERT_NE(nullptr, Open(id.c_str(), "MERO_SEARCH=word"));
  std::string page = Page();
  EXPECT_NE(std::string::npos, page.find("<A NAME=0>[ </A>")) << page;
  for (int n = 1; n <= 3; n++) EXPECT_NE(std::string::npos, page.find("<A NAME=" + std::to_string(n) + " HREF="));
  EXPECT_NE(std::string::npos, page.find("#0\">&lt;&lt;</A>word"));
  EXPECT_NE(std::string::npos, page.find("#4\">&gt;&gt;</A>"));
  EXPECT_NE(std::string::npos, page.find("<A NAME=4>[ </A>"));
  EXPECT_NE(std::string::npos, page.find("&lt;tag&gt;")) << page;
  EXPECT_EQ(std::string::npos, page.find("<tag>"));
  // A quoted phrase is shown in the bars' message once quoted, in both bars.
  ASSERT_NE(nullptr, Open(id.c_str(), "MERO_SEARCH=\"word\""));
  page = Page();
  EXPECT_EQ(2, Count(page, "<I>Search for \"word\"</I>")) << page;
  EXPECT_EQ(std::string::npos, page.find("Search for \"&quot;")) << page;
  // A revealed element: a plain page of its subtree, no bars.
  ASSERT_NE(nullptr, Open((id + ".rev").c_str()));
  page = Page();
  EXPECT_EQ(std::string::npos, page.find("NAME=0"));
  EXPECT_NE(std::string::npos, page.find("One</H2>")) << page;
  EXPECT_EQ(std::string::npos, page.find("Two"));
}

// A page cut short lists the children of its element below its text: every one of them, in order, however
// many there are (a book of 150 psalms lists all 150), and then the page's foot.
TEST_F(BooksPage, ACutPageListsEveryChildOfItsElement) {
  std::string body = "<TITLE>Bible</TITLE><CHAPTER><TITLE>Job</TITLE><P>x</P></CHAPTER><CHAPTER><TITLE>Psalms</TITLE>";
  for (int n = 1; n <= 150; n++) {
    std::string i = std::to_string(n);
    body += "<SECTION><TITLE>Psalm " + i + "</TITLE><P>verse " + i + std::string(400, 'x') + "</P></SECTION>";
  }
  body += "</CHAPTER>";
  ASSERT_NO_FATAL_FAILURE(Make(body, "MERO_TEXTBBARMODE = text\nMERO_MAXBYTES = 2000\n"));
  ASSERT_NE(nullptr, Open(""));
  eid book = ETgetNamedChild(m_->openedBook->et, 1, "BOOK");
  std::string psalms = std::to_string(ETgetNNamedChild(m_->openedBook->et, book, 2, "CHAPTER"));
  for (const char* search : {"", "MERO_SEARCH=verse"}) {
    SCOPED_TRACE(search);
    ASSERT_NE(nullptr, Open(psalms.c_str(), search));
    std::string page = Page();
    size_t at = 0;
    for (int n = 1; n <= 150 && at != std::string::npos; n++) {
      at = page.find(">Psalm " + std::to_string(n) + "</A>", at);
      EXPECT_NE(std::string::npos, at) << "Psalm " << n << " is not listed\n" << page;
    }
    EXPECT_LT(at, page.rfind("<HR>")) << page;
  }
}

// The collection list names every registered collection, however many there are: with a search, each
// with its count, the last of 1,100 as the first, and the total counts them all.
TEST(BooksPages, TheCollectionListNamesEveryCollection) {
  // Every collection is a link to the sample library, so each holds the same hits. Their names are two
  // letters, below the document root, so that 1,100 of them fit a configuration line.
  std::string dir = QvlTestMakeDir();
  const int total = 1100;
  auto name = [](int n) {
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    return std::string(1, digits[n / 36]) + digits[n % 36];
  };
  std::string collections;
  for (int n = 0; n < total; n++) {
    ASSERT_EQ(0, symlink(BooksSamplesDir().c_str(), (dir + "/" + name(n)).c_str()));
    collections += "@" + name(n) + "=" + name(n) + ";";
  }
  BooksLoadConfig("MERO_HOST = h.example\nMERO_TOCBBARMODE = TEXT\nMERO_ROOTDIR = " + dir +
                  "\nMERO_COLLECTIONS = " + collections + "\n");
  QvlXolInitialise();
  long each = QvlXolHitsInCollection(QvlXolResetCollectionList(), "harbour", nullptr);
  ASSERT_GT(each, 0);
  for (const char* query : {"", "MERO_SEARCH=harbour"}) {
    SCOPED_TRACE(query);
    QvlList* env = QvlFormsEnvCreate(query);
    QvlString* list = QvlHtmlGenerateCollectionList(nullptr, env);
    ASSERT_NE(nullptr, list);
    std::string page = QvlStrCString(list);
    std::string count = *query ? "  <I>" + std::to_string(each) + "</I>" : "";
    for (int n : {0, 1023, 1024, total - 1})
      EXPECT_NE(std::string::npos, page.find(">" + name(n) + "</A>" + count + "\n"))
          << n << "\n" << page.substr(page.size() - 2000);
    EXPECT_EQ(total, Count(page, "<LI>"));
    if (*query) {
      EXPECT_NE(std::string::npos, page.find("produced " + std::to_string(each * total) + " hits")) << page.substr(0, 2000);
    }
    QvlStrDelete(list);
    QvlListDelete(env, QvlFormsDataPairDelete);
  }
  QvlXolShutdown();
}

// Pages carry no character set, so a browser sends a character beyond ISO 8859-1 typed into a search as
// a character reference. It is that character (in no book, so its word finds nothing); a reference to an
// ISO 8859-1 letter is the letter; the page shows the search as it was typed.
TEST(BooksPages, CharacterReferencesInASearch) {
  const std::string beyond = "\x1a\x1a";
  struct Case {
    const char* typed;
    std::string query, shown;
  } cases[] = {
      {"light or &#1076;&#1086;", "light or " + beyond, "light or &#1076;&#1086;"},
      {"caf&#233; &#38;&#59;", "caf\xe9 &;", "caf&#233; &#38;&#59;"},
      {"&#1114111;&#55296;", beyond, "&#1114111;&#55296;"},
      // Control characters, numbers beyond the character set, and what is no reference stay as typed.
      {"&#0;&#10;&#150;&#1114112;", "&#0;&#10;&#150;&#1114112;", "&amp;#0;&amp;#10;&amp;#150;&amp;#1114112;"},
      {"&#12345678; &#x434; &#; &#65 <a>", "&#12345678; &#x434; &#; &#65 <a>",
       "&amp;#12345678; &amp;#x434; &amp;#; &amp;#65 &lt;a&gt;"},
  };
  for (const Case& c : cases) {
    char* query = QvlXolQueryText(c.typed);
    char* shown = _QvlXolEscapedQuery(c.typed);
    EXPECT_EQ(c.query, query) << c.typed;
    EXPECT_EQ(c.shown, shown) << c.typed;
    free(query);
    free(shown);
  }
}

TEST_F(BooksPage, ACharacterReferenceInASearchIsItsCharacter) {
  ASSERT_NO_FATAL_FAILURE(Make("<TITLE>S</TITLE><CHAPTER><TITLE>One</TITLE><P>word word caf\xe9</P></CHAPTER>"
                               "<CHAPTER><TITLE>Two</TITLE><P>word</P></CHAPTER>",
                               ""));
  std::string cyrillic;
  for (int i = 0; i < 21; i++) cyrillic += "&#" + std::to_string(1076 + i) + ";";
  struct Case {
    std::string search, line;
  } cases[] = {
      {"word or " + cyrillic, "</B><I> produced 3 hits.</I>"},
      {"caf&#233;", "<B>caf&#233;</B><I> produced 1 hit.</I>"},
      {cyrillic, "</B><I> produced no hits.</I>"},
  };
  for (const Case& c : cases) {
    // The environment as the request's decoding leaves it (the browser escapes "&", "#" and ";").
    QvlList* env = QvlListNew();
    QvlFormsEnvAdd(env, "MERO_SEARCH", c.search.c_str());
    if (m_) QvlXolMvtDelete(m_);
    m_ = BooksOpen(coll_, "b", env, "1.toc");
    ASSERT_NE(nullptr, m_);
    std::string page = Page();
    EXPECT_NE(std::string::npos, page.find("<B>" + c.search.substr(0, 8))) << page;
    EXPECT_NE(std::string::npos, page.find(c.line)) << c.search << page;
  }
}

TEST_F(BooksPage, ImageBarsWithASearchCarryTheSpacerHeadAndFoot) {
  ASSERT_NO_FATAL_FAILURE(Make("<TITLE>S</TITLE><CHAPTER><TITLE>One</TITLE><P>word</P></CHAPTER>"
                               "<CHAPTER><TITLE>Two</TITLE><P>word</P></CHAPTER>",
                               "MERO_BUTTONSPACER = /icons/space.gif\n"));
  ASSERT_NE(nullptr, Open(""));
  eid one = QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=1");
  ASSERT_NE(nullptr, Open(std::to_string(one).c_str(), "MERO_SEARCH=word"));
  std::string page = Page();
  EXPECT_EQ(2, Count(page, "    <IMG SRC=\"/icons/space.gif\">\n    ")) << page;
}

TEST_F(BooksPage, WithoutContentsTheWholeBookIsOnePlainPage) {
  ASSERT_NO_FATAL_FAILURE(Make("<TITLE>T</TITLE><CHAPTER><TITLE>One</TITLE><P>a</P></CHAPTER>"
                               "<CHAPTER><TITLE>Two</TITLE><P>b</P></CHAPTER>",
                               "", false));
  ASSERT_NE(nullptr, Open("1.toc"));
  std::string page = Page();
  EXPECT_NE(std::string::npos, page.find("<H2>One</H2>"));
  EXPECT_NE(std::string::npos, page.find("<H2>Two</H2>"));
  EXPECT_EQ(std::string::npos, page.find("NAME=0"));
  EXPECT_NE(std::string::npos, page.find("</HTML>"));
}

// A book compiled again between a request's book open and the reads that make its page (the contents
// file above all, which the page opens last): the page is the one of the compile the request opened, as
// when the folders are exchanged by hand and when mkbook compiles the book over itself.
TEST_F(BooksPage, APageIsMadeOfTheCompileItsRequestOpened) {
  auto body = [](int variant) {
    std::string b = "<TITLE>Book</TITLE>";
    for (int c = 1; c <= 3; c++) {
      b += "<CHAPTER><TITLE>Chapter " + std::to_string(c) + (variant ? " anew" : " first") + "</TITLE><P>word</P>";
      if (variant && c == 1) b += "<P>A paragraph of the second compile only.</P>";
      b += "<SECTION><TITLE>Part</TITLE><P>word word</P></SECTION></CHAPTER>";
    }
    return b;
  };
  ASSERT_NO_FATAL_FAILURE(Make(body(0), ""));
  std::string other = QvlTestMakeDir();
  ASSERT_EQ(0, Compile(other, body(1)));
  ASSERT_NE(nullptr, Open(""));
  std::string id = std::to_string(QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=2"));
  const char* query = "MERO_SEARCH=word";
  ASSERT_NE(nullptr, Open(id.c_str(), query));
  std::string first = Page();
  ASSERT_NE(std::string::npos, first.find("Chapter 2 first")) << first;
  ASSERT_NE(std::string::npos, first.find("<I>Next</I>")) << first;

  ASSERT_NE(nullptr, Open(id.c_str(), query));
  ASSERT_EQ(0, renameat2(AT_FDCWD, (coll_ + "/books/b").c_str(), AT_FDCWD, (other + "/books/b").c_str(),
                         RENAME_EXCHANGE));
  EXPECT_EQ(first, Page());

  // The book is now the second compile; mkbook puts the first one back while a request has it open.
  ASSERT_NE(nullptr, Open(id.c_str(), query));
  std::string second = Page();
  ASSERT_NE(first, second);
  ASSERT_NE(nullptr, Open(id.c_str(), query));
  ASSERT_EQ(0, Compile(coll_, body(0)));
  EXPECT_EQ(second, Page());
  ASSERT_NE(nullptr, Open(id.c_str(), query));
  EXPECT_EQ(first, Page());
}

}  // namespace

namespace {

// Link descriptions written as the text of CODE elements, whose link script is their own content.
TEST(BooksLinks, DescriptionsBecomeUrls) {
  std::string coll = QvlTestMakeDir();
  const char* descriptions[] = {"xol-reveal",
                                "xol-link",
                                "XOL-LINK target=5 showtoc=TRUE",
                                "xol-link target=5 stylesheet=fullhtml.v",
                                "xol-link target=5 stylesheet=other.v",
                                "xol-reveal target=5 title=Shown",
                                "goto 5",
                                "xol-link collection=nowhere target=5",
                                "xol-link book=nosuch target=5"};
  std::string body = "<TITLE>Links</TITLE><CHAPTER><TITLE>C</TITLE>";
  for (const char* d : descriptions) body += std::string("<P><CODE>") + d + "</CODE></P>";
  body += "</CHAPTER>";
  BooksLoadConfig("MERO_HOST = h.example\nMERO_COLLECTIONS = " + coll + "=L\n");
  const std::string sheet = "<sheet><style name=\"CODE\"><script>CONTENT()</script></style></sheet>";
  ASSERT_EQ(0, BooksMakeBook(coll, "b", body, sheet, BooksSampleTocSheet()));
  // A second full-text sheet, as a reader's choice of style.
  QvlTestWriteFile(coll + "/books/b/styles/plain.v", sheet);
  // And a second contents sheet.
  QvlTestWriteFile(coll + "/books/b/styles/toc2.tv", BooksSampleTocSheet());
  QvlTestWriteFile(coll + "/booklist.txt", "<BOOK NAME=b>");
  QvlXolInitialise();
  QvlXolMvt* m = BooksOpen(coll, "b");
  ASSERT_NE(m, nullptr);
  std::vector<eid> codes;
  for (eid e = 1; e <= (eid)QvlXolExtElementCount(m->openedBook); e++)
    if (std::string(ETgetShortType(m->openedBook->et, e)) == "CODE") codes.push_back(e);
  QvlXolMvtDelete(m);
  ASSERT_EQ(9u, codes.size());
  std::string book = coll + "/b";  // links name the book directly after its collection
  struct Case {
    int index;
    std::string url;  // "" when the link raises
    int raised;
    const char* request = "";  // the request that follows the link: the source page's style
  } cases[] = {
      {0, book + "/" + std::to_string(codes[0]) + ".rev", 0},
      {1, book, 0},
      {2, book + "/5.toc", 0},
      {3, book + "/5", 0},
      {4, book + "/5?MERO_FULLTEXTSTYLE=other.v", 0},
      {5, book + "/5.rev?MERO_TITLE=Shown", 0},
      {6, "", QVL_EXC_ASSERT},
      {7, "", QVL_EXC_NOCOLL},
      {8, "", QVL_EXC_NOBOOK},
      // A link that names no sheet keeps the source's; one that names a sheet takes it.
      {2, book + "/5.toc?MERO_FULLTEXTSTYLE=plain.v", 0, "MERO_FULLTEXTSTYLE=plain.v"},
      {0, book + "/" + std::to_string(codes[0]) + ".rev?MERO_FULLTEXTSTYLE=plain.v", 0, "MERO_FULLTEXTSTYLE=plain.v"},
      {3, book + "/5", 0, "MERO_FULLTEXTSTYLE=plain.v"},
      {4, book + "/5?MERO_FULLTEXTSTYLE=other.v", 0, "MERO_FULLTEXTSTYLE=plain.v"},
      {2, book + "/5.toc", 0, "MERO_FULLTEXTSTYLE=fullhtml.v"},
      {2, book + "/5.toc", 0, "MERO_FULLTEXTSTYLE=nosuch.v"},  // not a sheet of the book
      // The contents sheet and depth of the source page go with every link, whatever sheet it names.
      {3, book + "/5?MERO_TOCSTYLE=toc2.tv;MERO_TOCDEPTH=3", 0,
       "MERO_FULLTEXTSTYLE=plain.v;MERO_TOCSTYLE=toc2.tv;MERO_TOCDEPTH=3"},
      {2, book + "/5.toc?MERO_FULLTEXTSTYLE=plain.v;MERO_TOCSTYLE=toc2.tv", 0,
       "MERO_FULLTEXTSTYLE=plain.v;MERO_TOCSTYLE=toc2.tv"},
      {5, book + "/5.rev?MERO_TOCDEPTH=1;MERO_TITLE=Shown", 0, "MERO_TOCDEPTH=1;MERO_TOCSTYLE=tochtml.tv"},
      {2, book + "/5.toc", 0, "MERO_TOCDEPTH=x3;MERO_TOCSTYLE=nosuch.tv"},
  };
  // An index the raise's long jump cannot clobber (a range loop's hidden iterator could be).
  for (volatile size_t i = 0; i < sizeof cases / sizeof *cases; i++) {
    const Case& c = cases[i];
    std::string path = coll + "/books/b/" + std::to_string(codes[c.index]);
    if (c.raised) {
      QVL_EXPECT_RAISES(c.raised, QvlXolEvaluateXolLink(path.c_str(), QvlDbaseNew(0), QvlListNew()));
      continue;
    }
    QvlString* url = QvlXolEvaluateXolLink(path.c_str(), QvlDbaseNew(0), QvlFormsEnvCreate(c.request));
    ASSERT_NE(nullptr, url) << descriptions[c.index];
    EXPECT_EQ(c.url, QvlStrCString(url)) << descriptions[c.index] << " " << c.request;
    QvlStrDelete(url);
  }
  QvlXolShutdown();
  QvlCfgShutdown();
}

}  // namespace
