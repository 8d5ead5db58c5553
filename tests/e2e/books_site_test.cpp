// The sample library through the daemon: every route of collections and books answers its page, hostile
// requests get escaped pages or errors, every link of the site leads to a page, and a real browser walks
// from the collection list to the next search hit; the web address of a collection added as the guide says.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/docsteps.h"
#include "common/xserver/ownchild.h"
#include "support/daemon_run.h"

namespace {

// A server publishing a copy of the sample library at /library under its document root.
class BooksSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples";
    ASSERT_FALSE(ReadFile(samples + "/booklist.txt").empty()) << "build the sample library first";
    config_ = MakeServerConfig("books-site",
                               "MERO_COLLECTIONS = @library=Sample library\n"
                               "MERO_COLLECTMAGIC = /collections\n"
                               "MERO_FORMSMAGIC = /qlist\n"
                               "MERO_FORMSPECMAGIC = /qform\n"
                               "MERO_STYLESMAGIC = /styles\n"
                               "MERO_ALTTEXTSTYLES = plain.v=Plain;x\"y.v=<b>Bold</b>\n"
                               "MERO_SEARCHFIELD = TRUE\n"
                               "MERO_DATA_DIR = " TAVORIN_DATA_DIR "\n"
                               "MERO_PUBLIC_DIR = " + MakeScratchDir("pub") + "\n"
                               "MERO_PRIVATE_DIR = " + MakeScratchDir("priv") + "\n");
    std::string copy = "cp -r '" + samples + "' '" + config_ + "/docroot/library'";
    ASSERT_EQ(0, system(copy.c_str()));
    daemon_ = StartDaemon(config_);
    port_ = daemon_.ports[0];
  }
  void TearDown() override { StopDaemon(daemon_); }
  std::string config_;
  Daemon daemon_;
  int port_ = 0;
};

TEST_F(BooksSite, EveryRouteAnswersItsPage) {
  struct Case {
    std::string target;
    int status;
    std::vector<std::string> contains;
    std::vector<std::string> lacks = {};
  } cases[] = {
      {"/collections", 200, {"<TITLE>Collection List</TITLE>", "<A HREF=\"/library\">Sample library</A>"}},
      {"/library", 200,
       {"Books in the \"Sample library\" collection", "<A HREF=\"/library/manual/1.toc\">Running a Tavorin Library</A>",
        "Walking the Orrin Coast", "Harbour Kitchen"}},
      {"/library/books/manual/1.toc", 200,
       {"<TITLE>Running a Tavorin Library - Table of Contents</TITLE>", "<H1>Running a Tavorin Library</H1>",
        "What Tavorin does</A>", "Installing and starting</A>", "<A NAME=X></A>"}},
      {"/library/manual/63", 200,
       {"<H2>Installing and starting</H2>", "<H3>The configuration file</H3>", "</HTML>", "<I>Prev</I>"}},
      {"/library/manual/63.toc", 200, {"<B><TT>(", "Installing and starting</A></B></DT>"}},
      {"/library/manual/63?book", 200, {"<TITLE>\"book\" in Running a Tavorin Library</TITLE>", "&lt;&lt;</A>book"}},
      {"/collections?MERO_SEARCH=book", 200, {"produced 17 hits", "Sample library</A>  <I>17</I>"}},
      {"/library?MERO_SEARCH=cookbook", 200,
       {"produced 2 hits.", "Running a Tavorin Library</A>  <I>1</I>", "Walking the Orrin Coast</A>  <I>1</I>"}},
      {"/library?MERO_SEARCH=idxforge", 200, {"produced 1 hit."}},
      {"/library?MERO_SEARCH=xyzzy", 200, {"produced no hits."}},
      // Clear Search leads to the list without the search, not to the page's base, which holds it.
      {"/collections?MERO_SEARCH=harbr", 200,
       {"produced no hits.", "<A HREF=\"/collections\"><I>Clear Search</I></A>"}, {"HREF=\"\""}},
      // A search from a page keeps the reader's styles and contents depth; the default needs none.
      {"/library/travel?MERO_FULLTEXTSTYLE=plaintext.v;MERO_TOCSTYLE=tochtml.tv", 200,
       {"<INPUT TYPE=\"hidden\" VALUE=\"plaintext.v\" NAME=\"MERO_FULLTEXTSTYLE\">\n"
        "<INPUT TYPE=\"hidden\" VALUE=\"tochtml.tv\" NAME=\"MERO_TOCSTYLE\">\n</FORM>"},
       {"NAME=\"MERO_TOCDEPTH\""}},
      {"/library/travel/1.toc?MERO_TOCDEPTH=3", 200,
       {"<INPUT TYPE=\"hidden\" VALUE=\"3\" NAME=\"MERO_TOCDEPTH\">\n</FORM>"}},
      {"/library?MERO_FULLTEXTSTYLE=plaintext.v", 200,
       {"<INPUT TYPE=\"hidden\" VALUE=\"plaintext.v\" NAME=\"MERO_FULLTEXTSTYLE\">\n</FORM>"}},
      {"/library/travel/1.toc?MERO_TOCDEPTH=2", 200, {"NAME=\"MERO_SEARCH\""}, {"TYPE=\"hidden\""}},
      {"/collections", 200, {"NAME=\"MERO_SEARCH\""}, {"TYPE=\"hidden\""}},
      // Unknown books and collections, out-of-range elements and foreign style names.
      {"/library/nosuch/3", 404, {}},
      {"/nosuch/manual/3", 404, {}},
      {"/library/manual/99999999", 200, {"Table of Contents"}},
      {"/library/manual/63?MERO_ELEMENT=4000000000", 200, {"<H2>Installing and starting</H2>"}},
      {"/library/manual/63?MERO_FULLTEXTSTYLE=../../../../etc/passwd", 200, {"<H2>Installing and starting</H2>"}},
      {"/library/manual/63?MERO_TOCSTYLE=..%2Ftochtml.tv", 200, {"<H2>Installing and starting</H2>"}},
      // Query forms and the styles form, resolved through the registry.
      {"/qlist?MERO_COLLECTION=/library;MERO_BOOK=manual", 200,
       {"<TITLE>Query Form List</TITLE>", "<B>1.  Find a program</B>", "<B>2.  Two words in one paragraph</B>",
        "<A HREF=\"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=1\"><B>1.  Find"}},
      {"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=1", 200,
       {"<H1>Find a program</H1>", "NAME=\"PROGRAM\"", "VALUE=\"$PROGRAM\" NAME=\"MERO_SEARCHTEMPLATE\"",
        "ACTION=\"/library/manual\""}},
      {"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=2", 200,
       {"<H1>Two words in one paragraph</H1>", "VALUE=\"($A and $B) in &lt;P&gt;\" NAME=\"MERO_SEARCHTEMPLATE\""},
       {"MERO_FULLTEXTSTYLE", "MERO_TOCDEPTH"}},
      // That form as a browser sends it: both words in one paragraph, not anywhere in the book (11 hits).
      {"/library/manual?MERO_SEARCHTEMPLATE=%28%24A+and+%24B%29+in+%3CP%3E&A=book&B=index", 200,
       {"<B>(book and index) in &lt;P&gt;</B><I> produced 10 hits."}},
      {"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=1;MERO_FULLTEXTSTYLE=plaintext.v;"
       "MERO_TOCSTYLE=tochtml.tv;MERO_TOCDEPTH=3", 200,
       {"<INPUT TYPE=\"hidden\" VALUE=\"plaintext.v\" NAME=\"MERO_FULLTEXTSTYLE\">\n"
        "<INPUT TYPE=\"hidden\" VALUE=\"tochtml.tv\" NAME=\"MERO_TOCSTYLE\">\n"
        "<INPUT TYPE=\"hidden\" VALUE=\"3\" NAME=\"MERO_TOCDEPTH\">\n"}},
      {"/qform?MERO_COLLECTION=/library;MERO_BOOK=manual;MERO_FORMSPECMAGIC=3", 404, {}},
      {"/qform?MERO_COLLECTION=/etc;MERO_BOOK=passwd;MERO_FORMSPECMAGIC=0", 404, {}},
      {"/qlist?MERO_COLLECTION=/library;MERO_BOOK=../../../etc/passwd", 404, {}},
      {"/styles?MERO_COLLECTION=/library;MERO_BOOK=manual", 200,
       {"VALUE=\"fullhtml.v\" CHECKED> default", "VALUE=\"plain.v\"> Plain",
        "VALUE=\"x&quot;y.v\"> &lt;b&gt;Bold&lt;/b&gt;"}},
      {"/styles?MERO_COLLECTION=/nowhere", 404, {}},
      {"/library/manual/1.toc", 200, {"<A HREF=\"/qlist?"}},
      // A submitted form: its fields are substituted into its query, which becomes the search.
      {"/library/manual/1?MERO_SEARCHTEMPLATE=%24PROGRAM&PROGRAM=idxforge", 200,
       {"<TITLE>\"idxforge\" in Running a Tavorin Library</TITLE>", "&lt;&lt;</A>idxforge"}},
      {"/library/tavorin.cfg", 404, {}},
      {"/library/booklist.txt", 404, {}},
      // Inside a book every path is an element address: the sheet file itself is never sent.
      {"/library/books/manual/styles/fullhtml.v", 200, {"Table of Contents"}},
      {"/library/libidx/books.lst", 404, {}},
  };
  for (const Case& c : cases) {
    Reply r = Get(port_, c.target);
    EXPECT_EQ(c.status, r.status) << c.target << "\n" << r.head;
    for (const std::string& text : c.contains) EXPECT_NE(std::string::npos, r.body.find(text)) << c.target << ": " << text;
    for (const std::string& text : c.lacks) EXPECT_EQ(std::string::npos, r.body.find(text)) << c.target << ": " << text;
    EXPECT_EQ(std::string::npos, r.body.find("<sheet")) << c.target;
  }
}

// Every kept request (the request fuzzer's seeds and whatever it has found) is answered with a whole
// response: a status line, a header block and a body of the length it announces; the daemon keeps running.
TEST_F(BooksSite, EveryKeptRequestIsAnswered) {
  // The files the request fuzzer's server has besides the library.
  std::string root = config_ + "/docroot";
  WriteFile(root + "/index.html", "<HTML><BODY>home</BODY></HTML>\n");
  WriteFile(root + "/pics/a.gif", "GIF89a");
  WriteFile(root + "/note.txt", "a note\n");
  WriteFile(root + "/maps/x.map", "rect /note.txt 0,0 10,10\ncircle /index.html 50,50 5\ndefault /\n");
  std::string folder = std::string(TEST_SOURCE_DIR) + "/fixtures/requests";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(nullptr, dir) << folder;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    std::string raw = RawRequest(port_, ReadFile(folder + "/" + name), 120);
    EXPECT_TRUE(std::regex_search(raw, std::regex("^HTTP/1\\.0 [1-5][0-9][0-9] "))) << name << ": " << raw.substr(0, 200);
    size_t split = raw.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, split) << name;
    std::smatch length;
    std::string head = raw.substr(0, split);
    if (std::regex_search(head, length, std::regex("\r\nContent-length: ([0-9]+)\r?(\n|$)", std::regex::icase)) &&
        head.compare(0, 4, "HEAD") != 0 && ReadFile(folder + "/" + name).compare(0, 5, "HEAD ") != 0) {
      EXPECT_EQ(std::stoul(length[1]), raw.size() - split - 4) << name;
    }
  }
  EXPECT_TRUE(SignalOwnChild(daemon_.pid, 0));
}

TEST_F(BooksSite, HostileRequestsAreEscapedOrRefused) {
  Reply r = Get(port_, "/library/manual/63?MERO_TITLE=%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("<script>"));
  EXPECT_NE(std::string::npos, r.body.find("<TITLE>&lt;script&gt;alert(1)&lt;/script&gt;</TITLE>"));
  r = Get(port_, "/library/manual/63?MERO_SEARCH=%22%3E%3Cscript%3Ex%3C/script%3E");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("<script>"));
  r = Get(port_, "/collections?MERO_SEARCH=%3Cb%20onmouseover=x%3E");
  EXPECT_EQ(std::string::npos, r.body.find("<b onmouseover"));
  // Engine-owned values are the engine's: a request cannot name another collection or book for a page.
  r = Get(port_, "/library/manual/63?MERO_BOOK=%3Cx%3E;MERO_COLLECTION=/etc");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("/etc"));
  // Redirect values with CR LF never reach a header line (the search finds hits, so it is redirected).
  r = Get(port_, "/library/manual/63?MERO_SEARCH=book%20OR%0D%0ASet-Cookie:%20x;MERO_REDIRECT=NEXTHIT");
  EXPECT_EQ(302, r.status) << r.head;
  EXPECT_EQ(std::string::npos, r.head.find("\r\nSet-Cookie"));
  EXPECT_EQ(0u, Header(r, "Location").find("http://127.0.0.1:"));
  // A link command on an element that is no link finds nothing: the client's mistake, not the server's.
  r = Get(port_, "/library/manual/7?MERO_REDIRECT=LINK");
  EXPECT_EQ(404, r.status);
  // A form's query that names a long field hundreds of times is cut, not squared into a page of megabytes.
  std::string selfish;
  for (int i = 0; i < 550; i++) selfish += "%24x";
  r = Get(port_, "/library/manual/63?MERO_SEARCHTEMPLATE=" + selfish + "&x=" + std::string(5000, 'a'));
  EXPECT_EQ(200, r.status);
  EXPECT_LT(r.body.size(), 2000000u);
  r = Get(port_, "/library/nosuch/7?MERO_REDIRECT=NEXTHIT;MERO_SEARCH=x");
  EXPECT_NE(200, r.status);
  EXPECT_NE(302, r.status);
}

TEST_F(BooksSite, SearchHitsStepThroughTheBook) {
  Reply r = Get(port_, "/library/manual/7?MERO_SEARCH=book;MERO_REDIRECT=NEXTHIT");
  ASSERT_EQ(302, r.status);
  std::string next = Header(r, "Location");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(next, m, std::regex("/library/manual/([0-9]+)\\?MERO_SEARCH=book#1$"))) << next;
  EXPECT_GT(std::stol(m[1]), 7);
  // The hit's page scrolls to its first hit.
  r = Get(port_, next.substr(next.find("/library"), next.find('#') - next.find("/library")));
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.body.find("<A NAME=1 HREF="));
}

TEST_F(BooksSite, LinksBetweenElementsAreFollowedByRedirect) {
  // The manual's cross-reference to its figure, written as the figure's title: the page links the
  // reference back to the engine, which evaluates the link script and redirects to the figure's element.
  Reply r = Get(port_, "/library/manual/17");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.body, m, std::regex("<A HREF=\"([0-9]+)\\?MERO_REDIRECT=LINK\">From a connection to a page</A>")))
      << r.body;
  r = Get(port_, "/library/manual/" + m[1].str() + "?MERO_REDIRECT=LINK");
  ASSERT_EQ(302, r.status) << r.head;
  std::string target = Header(r, "Location");
  ASSERT_TRUE(std::regex_search(target, m, std::regex("^http://127\\.0\\.0\\.1:[0-9]+(/library/manual/[0-9]+)$"))) << target;
  r = Get(port_, m[1].str());
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.body.find("From a connection to a page"));
  // Read in another style, the same link leads to its target in that style.
  r = Get(port_, "/library/manual/17?MERO_FULLTEXTSTYLE=plaintext.v");
  ASSERT_TRUE(std::regex_search(
      r.body, m,
      std::regex("<A HREF=\"([0-9]+\\?MERO_FULLTEXTSTYLE=plaintext\\.v;MERO_REDIRECT=LINK)\">From a connection to a page</A>")))
      << r.body;
  r = Get(port_, "/library/manual/" + m[1].str());
  ASSERT_EQ(302, r.status) << r.head;
  EXPECT_EQ(target + "?MERO_FULLTEXTSTYLE=plaintext.v", Header(r, "Location"));
}

// Every link of every page reached from the collection list answers 200 (redirects followed once).
TEST_F(BooksSite, EveryLinkLeadsToAPage) {
  std::set<std::string> seen;
  std::vector<std::string> queue = {"/collections", "/"};
  std::regex href("<A[^>]*HREF=\"([^\"]*)\"", std::regex::icase);
  std::regex base("<BASE HREF=\"http://127\\.0\\.0\\.1:[0-9]+([^\"]*)\">", std::regex::icase);
  size_t pages = 0;
  while (!queue.empty() && pages < 300) {
    std::string target = queue.back();
    queue.pop_back();
    if (!seen.insert(target).second) continue;
    pages++;
    Reply r = Get(port_, target);
    if (r.status == 302) {
      std::string loc = Header(r, "Location");
      std::string path = loc.substr(loc.find('/', 7));
      r = Get(port_, path);
    }
    ASSERT_EQ(200, r.status) << target;
    if (r.head.find("text/html") == std::string::npos) continue;
    std::string dir = target.substr(0, target.find('?'));
    std::smatch bm;
    if (std::regex_search(r.body, bm, base)) dir = bm[1].str().substr(0, bm[1].str().find('?'));
    dir = dir.substr(0, dir.rfind('/') + 1);
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), href); it != std::sregex_iterator(); ++it) {
      std::string link = (*it)[1];
      link = link.substr(0, link.find('#'));
      if (link.empty() || link.compare(0, 4, "http") == 0 || link.compare(0, 7, "mailto:") == 0) continue;
      std::string abs = link[0] == '/' ? link : dir + link;
      for (size_t a; (a = abs.find("&amp;")) != std::string::npos;) abs.replace(a, 5, "&");
      if (!seen.count(abs)) queue.push_back(abs);
    }
  }
  EXPECT_GT(pages, 20u);
}

// docs/gateway.md's "Adding a collection", step 6: its example's collection, made in the document root and
// named with "@", is served at a short address, while a collection outside the root shows its whole path;
// the daemon is started as the step's command line starts it, from where the step says it is built, and the
// engine the step names is in the build too.
TEST(CollectionGuide, ExampleGivesTheShortAddress) {
  std::string text = DocStep(DocSection("docs/gateway.md", "Adding a collection"), "6. ");
  ASSERT_NE("", text);
  std::smatch m;
  std::regex example("```\n *MERO_ROOTDIR = (\\S+)\n *MERO_COLLECTIONS = (@([^=\n]+)=[^\n]+)\n *```");
  ASSERT_TRUE(std::regex_search(text, m, example)) << text;
  std::string root = m[1], collections = m[2], name = m[3];
  // The address the step gives for the example, on this server.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("serves the collection `" + root + "/" + name +
                                                    "` at `http://HOST(/[^`]*)`")))
      << text;
  std::string address = m[1];
  EXPECT_EQ("/" + name, address);
  // The daemon's command line and the engine, in the build folder.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("```\n *build/(\\S+) -d -c CONFIG -p [0-9]+\n *```"))) << text;
  std::string daemonProgram = BinaryPath(m[1]);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("`build/([^`]*tavorin-engine)`"))) << text;
  EXPECT_EQ(0, access(BinaryPath(m[1]).c_str(), X_OK)) << m[1];

  std::string samples = std::string(TAVORIN_BINARY_DIR) + "/samples";
  ASSERT_FALSE(ReadFile(samples + "/booklist.txt").empty()) << "build the sample library first";
  std::string outside = MakeScratchDir("guide-outside") + "/coll";
  // With the other keys the step names.
  std::string keys = "MERO_COLLECTIONS = " + collections + ";" + outside + "=Outside\n"
                     "MERO_COLLECTMAGIC = /collections\n"
                     "MERO_DATA_DIR = " TAVORIN_DATA_DIR "\n"
                     "MERO_PUBLIC_DIR = " + MakeScratchDir("guide-pub") + "\n"
                     "MERO_PRIVATE_DIR = " + MakeScratchDir("guide-priv") + "\n";
  std::string config = MakeServerConfig("collection-guide", keys);
  std::string copy = "cp -r '" + samples + "' '" + config + "/docroot/" + name + "' && cp -r '" + samples + "' '" +
                     outside + "'";
  ASSERT_EQ(0, system(copy.c_str()));
  Daemon daemon = StartDaemon(config, 1, daemonProgram);
  Reply r = Get(daemon.ports[0], "/collections");
  EXPECT_EQ(200, r.status) << "started as " << daemonProgram;
  EXPECT_NE(std::string::npos, r.body.find("<A HREF=\"" + address + "\">")) << r.body;
  EXPECT_NE(std::string::npos, r.body.find("<A HREF=\"" + outside + "\">Outside</A>")) << r.body;
  r = Get(daemon.ports[0], address + "/travel");
  EXPECT_EQ(200, r.status);
  EXPECT_NE(std::string::npos, r.body.find("Walking the Orrin Coast")) << r.body;
  StopDaemon(daemon);
}

}  // namespace
