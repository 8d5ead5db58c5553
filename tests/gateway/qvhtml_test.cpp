// HTML building blocks: base URLs, links, buttons, the button bar, variable substitution and templates.
#include "gateway/qvhtml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "gateway/qvconfig.h"
#include "gateway/qvforms.h"

namespace {

class QvlHtmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SCRIPT_NAME");
    setenv("LANG", "C", 1);  // templates are looked up by locale
  }
  void TearDown() override {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    unsetenv("SCRIPT_NAME");
  }
  // Loads a server configuration made of the given lines (replacing any loaded one).
  void Configure(const std::string& lines) {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    std::string dir = QvlTestMakeDir();
    QvlTestWriteFile(dir + "/tavorin.cfg", lines);
    ASSERT_TRUE(QvlCfgInitialise(1, dir.c_str()));
  }
};

QvlList* Env(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  QvlList* env = QvlListNew();
  for (auto& p : pairs) QvlFormsEnvAdd(env, p.first, p.second);
  return env;
}

void FreeEnv(QvlList* env) { QvlListDelete(env, QvlFormsDataPairDelete); }

std::string Take(QvlString* s) {
  std::string out(QvlStrCString(s), QvlStrLength(s));
  QvlStrDelete(s);
  return out;
}

}  // namespace

TEST_F(QvlHtmlTest, BaseHrefCarriesThePortUnlessItIs80) {
  struct Case {
    const char* config;
    const char* path;
    const char* url;
  } cases[] = {
      {"MERO_HOST = h.example\n", "/a/b", "http://h.example/a/b"},
      {"MERO_HOST = h.example\nMERO_PORT = 80\n", "/a", "http://h.example/a"},
      {"MERO_HOST = h.example\nMERO_PORT = 8080\n", "/a", "http://h.example:8080/a"},
      {"MERO_HOST = h.example\n", "rel", "http://h.example/rel"},
      {"MERO_HOST = h.example\n", "", "http://h.example/"},
      // Already encoded escapes stay; what may not stand in an attribute is encoded.
      {"MERO_HOST = h.example\n", "/a%20b c\"<>#\r\n", "http://h.example/a%20b%20c%22%3C%3E%23%0D%0A"},
  };
  for (const Case& c : cases) {
    Configure(c.config);
    EXPECT_STREQ(c.url, QvlHtmlGenerateBaseHREF(c.path)) << c.config << c.path;
  }
  Configure("MERO_PORT = 80\n");
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateBaseHREF("/a"));
}

TEST_F(QvlHtmlTest, HyperlinkPaths) {
  Configure("MERO_ROOTDIR = /srv/www/\n");
  struct Case {
    const char* collection;
    const char* book;
    const char* address;
    const char* base;
    const char* link;
  } cases[] = {
      {"c", "b", "12", nullptr, "/c/b/12"},
      {nullptr, nullptr, nullptr, nullptr, ""},
      {"/icons/x.gif", nullptr, nullptr, nullptr, "/icons/x.gif"},
      {"/c/./d/../e//", "b", nullptr, nullptr, "/c/e/b"},
      // A collection directory below the document root becomes a site path ...
      {"/srv/www/coll", "b", "1.toc", nullptr, "/coll/b/1.toc"},
      // ... but only as a whole path component.
      {"/srv/wwwx/coll", "b", nullptr, nullptr, "/srv/wwwx/coll/b"},
      // Relative to a base that ends in "/"; a base without one keeps the link absolute.
      {"c", "b", "12", "/c/b/", "12"},
      {"c", "b", "12", "/c", "/c/b/12"},
      {"collection", "b", nullptr, "/c/", "/collection/b"},
      // Bytes that may not stand in a URL path are percent-encoded, "%" included.
      {"/a b", "<\">&", "100%#", nullptr, "/a%20b/%3C%22%3E%26/100%25%23"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.link, QvlHtmlGenerateHyperlink(c.collection, c.book, c.address, nullptr, c.base))
        << (c.collection ? c.collection : "(null)");
}

TEST_F(QvlHtmlTest, HyperlinkUnderCgiKeepsTheScriptPathAndIgnoresTheBase) {
  Configure("MERO_HOST = h\n");
  setenv("SCRIPT_NAME", "/cgi-bin/nph-tavorin", 1);
  QvlList* env = Env({{"q", "x y"}});
  EXPECT_STREQ("/cgi-bin/nph-tavorin/c/b?q=x%20y",
               QvlHtmlGenerateHyperlink("c", "b", nullptr, env, "/cgi-bin/nph-tavorin/"));
  FreeEnv(env);
}

TEST_F(QvlHtmlTest, HyperlinkQueryDropsDefaultsAndIsSafeForAttributes) {
  Configure("MERO_MAXBYTES = 5000\nMERO_TOCDEPTH = 2\nMERO_FORMSMAGIC = /forms\n");
  QvlList* env = Env({{"MERO_MAXBYTES", "5000"},
                      {"MERO_TOCDEPTH", "3"},
                      {"MERO_FORMSMAGIC", "/forms"},
                      {"MERO_ELEMENTADDRTYPE", "EID"},
                      {"a<b>\"#", "1&2"}});
  EXPECT_STREQ("/c?MERO_TOCDEPTH=3;a%3Cb%3E%22%23=1%262", QvlHtmlGenerateHyperlink("c", nullptr, nullptr, env));
  // The caller's environment is not changed.
  EXPECT_STREQ("5000", QvlFormsEnvLookup(env, "MERO_MAXBYTES"));
  FreeEnv(env);

  // A configured address type is the default; EID then travels.
  Configure("MERO_ELEMENTADDRTYPE = GID\n");
  env = Env({{"MERO_ELEMENTADDRTYPE", "EID"}});
  EXPECT_STREQ("/c?MERO_ELEMENTADDRTYPE=EID", QvlHtmlGenerateHyperlink("c", nullptr, nullptr, env));
  FreeEnv(env);
  env = Env({{"MERO_ELEMENTADDRTYPE", "GID"}});
  EXPECT_STREQ("/c", QvlHtmlGenerateHyperlink("c", nullptr, nullptr, env));
  FreeEnv(env);
}

TEST_F(QvlHtmlTest, SubstituteVariables) {
  QvlList* vars = Env({{"X", "1"}, {"x_y", "v"}, {"Empty", ""}, {"LT", "<b>"}});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\$X $X $", "$X 1 "},          // escaped, substituted, lone dollar sign
      {"$x!", "1!"},                   // names match in any case
      {"$X_Y.", "v."},                 // "_" belongs to a name
      {"$XY $Nope|", " |"},            // unknown names vanish
      {"$(X)", "(X)"},                 // no other syntax
      {"$X$X", "11"},
      {"a\\\\b\\", "a\\b"},            // a backslash escapes a backslash; a final one is dropped
      {"[$Empty]", "[]"},
      {"$LT", "<b>"},                  // values are inserted as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, Take(QvlHtmlSubstituteVariables(c.in, vars))) << c.in;
    QvlString* t = QvlStrNew(c.in);
    EXPECT_EQ(c.out, Take(QvlHtmlSubstituteVariables(t, vars))) << c.in;
    QvlStrDelete(t);
  }
  // Text after a NUL byte of a template string is kept.
  QvlString* t = QvlStrNew("");
  QvlStrAppendRawToCStr(t, "a\0$X", 4);
  EXPECT_EQ(std::string("a\0" "1", 3), Take(QvlHtmlSubstituteVariables(t, vars)));
  QvlStrDelete(t);
  QVL_EXPECT_RAISES(-3, QvlHtmlSubstituteVariables((const char*)nullptr, vars));
  QVL_EXPECT_RAISES(-3, QvlHtmlSubstituteVariables("x", nullptr));
  FreeEnv(vars);
}

TEST_F(QvlHtmlTest, Buttons) {
  Configure(
      "MERO_NEXTBUTTON = /icons/next.gif\nMERO_NEXTDIMBTN = /icons/nextdim.gif\nMERO_PREVBUTTON = "
      "/icons/prev.gif\nMERO_TOCLABEL = Contents\n");
  EXPECT_STREQ("    <A HREF=\"/x\"><I>Next</I></A>\n", QvlHtmlGenerateButton(QVL_BUTTON_NEXT, "/x", 0, nullptr));
  EXPECT_STREQ("    <A HREF=\"/x\"><I>Contents</I></A>\n",
               QvlHtmlGenerateButton(QVL_BUTTON_TOC, "/x", 1, nullptr));  // no icon configured
  EXPECT_STREQ("    <A HREF=\"/c/b/2\"><IMG SRC=\"next.gif\" ALIGN=MIDDLE ALT=\"[Next]\"></A>\n",
               QvlHtmlGenerateButton(QVL_BUTTON_NEXT, "/c/b/2", 1, "/icons/"));
  // The link may be the buffer of QvlHtmlGenerateHyperlink, which the icon's link reuses.
  EXPECT_STREQ("    <A HREF=\"/c/b\"><IMG SRC=\"/icons/next.gif\" ALIGN=MIDDLE ALT=\"[Next]\"></A>\n",
               QvlHtmlGenerateButton(QVL_BUTTON_NEXT, QvlHtmlGenerateHyperlink("c", "b"), 1, nullptr));
  // A link that is not safe in an attribute is made so.
  EXPECT_STREQ("    <A HREF=\"/a%22%3E\"><I>&gt;&gt;</I></A>\n",
               QvlHtmlGenerateButton(QVL_BUTTON_NEXTHIT, "/a\">", 0, nullptr));
  // A configured URL keeps its query separators and its fragment.
  EXPECT_STREQ("    <A HREF=\"http://dir.example/find?a=1&amp;b=2#top\"><I>Next</I></A>\n",
               QvlHtmlGenerateButton(QVL_BUTTON_NEXT, "http://dir.example/find?a=1&b=2#top", 0, nullptr));

  EXPECT_STREQ("    <IMG SRC=\"/icons/nextdim.gif\" ALIGN=MIDDLE ALT=\"[Next]\">\n",
               QvlHtmlGenerateDeadButton(QVL_BUTTON_NEXT, 1, nullptr));
  EXPECT_STREQ("    <IMG SRC=\"/icons/prev.gif\" ALIGN=MIDDLE ALT=\"[Prev]\">\n",
               QvlHtmlGenerateDeadButton(QVL_BUTTON_PREV, 1, nullptr));  // no dimmed icon: the icon
  EXPECT_STREQ("    <I>Next</I>\n", QvlHtmlGenerateDeadButton(QVL_BUTTON_NEXT, 0, nullptr));

  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateButton(QVL_BUTTON_NEXT, nullptr, 0, nullptr));
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateButton((QvlHtmlButtonType)19, "/x", 0, nullptr));
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateDeadButton((QvlHtmlButtonType)-1, 0, nullptr));
}

// The text bar at each level, with every optional button configured.
TEST_F(QvlHtmlTest, TextButtonbarByLevel) {
  Configure(
      "MERO_COLLECTMAGIC = /colls\nMERO_HOMEBUTTON = /icons/home.gif\nMERO_TOCDEPTH = 2\n"
      "MERO_STYLESMAGIC = /styles\nMERO_ALTTEXTSTYLES = a.sty\nMERO_HELPTEXT = /help.html\n");
  QvlList* env = Env({{"MERO_COLLECTION", "/c"},
                      {"MERO_BOOK", "b"},
                      {"MERO_TOCDEPTH", "3"},
                      {"MERO_HOST", "h"},
                      {"MERO_SEARCH", "word"},
                      {"MERO_FORMSMAGIC", "/forms"}});
  const char* expected[] = {
      // Level 0: Collections and Book List dimmed, expand/collapse, forms and styles dimmed; Clear Search
      // leads to the collection list.
      "\n<P>[    <A HREF=\"/\"><I>Home</I></A>\n|    <I>Collections</I>\n|    <I>Book List</I>\n|"
      "    <I>Expand</I>\n|    <I>Collapse</I>\n|    <I>Forms</I>\n|"
      "    <A HREF=\"/colls?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_HOST=h;MERO_FORMSMAGIC=/forms\">"
      "<I>Clear Search</I></A>\n|"
      "    <I>Styles</I>\n|    <A HREF=\"/help.html\"><I>Help</I></A>\n]\n</P>\n",
      // Level 1: only Book List dimmed among the lists; styles active.
      "\n<P>[    <A HREF=\"/\"><I>Home</I></A>\n|    <A HREF=\"/colls?MERO_FORMSMAGIC=/forms\"><I>Collections</I></A>\n|"
      "    <I>Book List</I>\n|    <I>Expand</I>\n|    <I>Collapse</I>\n|    <I>Forms</I>\n|"
      "    <A HREF=\"/c/b?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_HOST=h;MERO_FORMSMAGIC=/forms\">"
      "<I>Clear Search</I></A>\n|"
      "    <A HREF=\"/styles?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_SEARCH=word;"
      "MERO_FORMSMAGIC=/forms\"><I>Styles</I></A>\n|    <A HREF=\"/help.html\"><I>Help</I></A>\n]\n</P>\n",
      // Level 2: everything active; expand to depth 4, collapse to the configured depth 2 (no pair).
      "\n<P>[    <A HREF=\"/\"><I>Home</I></A>\n|    <A HREF=\"/colls?MERO_FORMSMAGIC=/forms\"><I>Collections</I></A>\n|"
      "    <A HREF=\"/c?MERO_FORMSMAGIC=/forms\"><I>Book List</I></A>\n|"
      "    <A HREF=\"/c/b/0?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=4;MERO_SEARCH=word;"
      "MERO_FORMSMAGIC=/forms\"><I>Expand</I></A>\n|"
      "    <A HREF=\"/c/b/0?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_SEARCH=word;MERO_FORMSMAGIC=/forms\">"
      "<I>Collapse</I></A>\n|"
      "    <A HREF=\"/forms?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_HOST=h;MERO_SEARCH=word\">"
      "<I>Forms</I></A>\n|"
      "    <A HREF=\"/c/b?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_HOST=h\"><I>Clear Search</I></A>\n|"
      "    <A HREF=\"/styles?MERO_COLLECTION=/c;MERO_BOOK=b;MERO_TOCDEPTH=3;MERO_SEARCH=word;"
      "MERO_FORMSMAGIC=/forms\"><I>Styles</I></A>\n|    <A HREF=\"/help.html\"><I>Help</I></A>\n]\n</P>\n",
  };
  for (int level = 0; level < 3; level++) {
    EXPECT_EQ(expected[level],
              Take(QvlHtmlGenerateButtonbar((QvlHtmlButtonbarLevel)level, env, nullptr, nullptr)))
        << "level " << level;
  }
  // The caller's environment is left as it was.
  EXPECT_STREQ("/forms", QvlFormsEnvLookup(env, "MERO_FORMSMAGIC"));
  EXPECT_STREQ("word", QvlFormsEnvLookup(env, "MERO_SEARCH"));
  FreeEnv(env);
}

TEST_F(QvlHtmlTest, CollapsedDepth) {
  // Configured depth D, shown depth d -> depth of the collapse link (empty: the default applies; null: the
  // button is dimmed). Collapse goes one level up from any depth, also from one expanded past the
  // default, and is dimmed at the top level, where it would lead to the same page.
  struct Case {
    const char* configured;
    const char* shown;
    const char* collapse;
  } cases[] = {
      {"1", "3", "MERO_TOCDEPTH=2"}, {"1", "2", ""},  {"3", "5", "MERO_TOCDEPTH=4"}, {"1", "5", "MERO_TOCDEPTH=4"},
      {"3", "4", ""}, {"3", "2", "MERO_TOCDEPTH=1"}, {"3", "1", nullptr}, {"1", "1", nullptr},
  };
  for (const Case& c : cases) {
    Configure(std::string("MERO_TOCDEPTH = ") + c.configured + "\n");
    QvlList* env = Env({{"MERO_COLLECTION", "c"}, {"MERO_BOOK", "b"}, {"MERO_TOCDEPTH", c.shown}});
    std::string bar = Take(QvlHtmlGenerateButtonbar(QVL_BBAR_BOOK, env, nullptr, nullptr));
    EXPECT_EQ(c.collapse == nullptr, bar.find("    <I>Collapse</I>\n") != std::string::npos) << bar;
    if (c.collapse == nullptr) {
      EXPECT_EQ(std::string::npos, bar.find("<I>Collapse</I></A>")) << bar;
      FreeEnv(env);
      continue;
    }
    std::string collapse = bar.substr(0, bar.find("<I>Collapse</I>"));
    collapse = collapse.substr(collapse.rfind("HREF=\"") + 6);
    collapse = collapse.substr(0, collapse.find('"'));
    std::string query = collapse.find('?') == std::string::npos ? "" : collapse.substr(collapse.find('?') + 1);
    // The pair comes after MERO_COLLECTION and MERO_BOOK when present.
    std::string depth = query.find("MERO_TOCDEPTH=") == std::string::npos ? "" : query.substr(query.find("MERO_TOCDEPTH="));
    EXPECT_EQ(c.collapse, depth) << "D=" << c.configured << " d=" << c.shown;
    FreeEnv(env);
  }
}

// Without a configured depth the contents page shows two levels: collapsing goes below that, and a link
// back to two levels carries no depth.
TEST_F(QvlHtmlTest, CollapsedDepthWithoutConfiguredDepth) {
  struct Case {
    const char* shown;
    const char* link;  // expected collapse link
  } cases[] = {{"2", "/c/b/0?MERO_COLLECTION=c;MERO_BOOK=b;MERO_TOCDEPTH=1"},
               {"3", "/c/b/0?MERO_COLLECTION=c;MERO_BOOK=b"},
               {"4", "/c/b/0?MERO_COLLECTION=c;MERO_BOOK=b;MERO_TOCDEPTH=3"}};
  Configure("MERO_HOST = h\n");
  for (const Case& c : cases) {
    QvlList* env = Env({{"MERO_COLLECTION", "c"}, {"MERO_BOOK", "b"}, {"MERO_TOCDEPTH", c.shown}});
    std::string bar = Take(QvlHtmlGenerateButtonbar(QVL_BBAR_BOOK, env, nullptr, nullptr));
    EXPECT_NE(std::string::npos, bar.find(std::string("<A HREF=\"") + c.link + "\"><I>Collapse</I>"))
        << "d=" << c.shown << "\n" << bar;
    FreeEnv(env);
  }
}

// Expand is dimmed once the page shows the book's deepest level; an unknown depth (0) leaves it live.
TEST_F(QvlHtmlTest, ExpandStopsAtTheDeepestLevel) {
  struct Case {
    const char* shown;
    int deepest;
    bool live;
  } cases[] = {{"2", 4, true}, {"3", 4, true}, {"4", 4, false}, {"9", 4, false}, {"9", 0, true}, {"1", 1, false}};
  Configure("MERO_HOST = h\n");
  for (const Case& c : cases) {
    QvlList* env = Env({{"MERO_COLLECTION", "c"}, {"MERO_BOOK", "b"}, {"MERO_TOCDEPTH", c.shown}});
    std::string bar = Take(QvlHtmlGenerateButtonbar(QVL_BBAR_BOOK, env, nullptr, nullptr, c.deepest));
    EXPECT_EQ(c.live, bar.find("\"><I>Expand</I></A>") != std::string::npos) << c.shown << " " << c.deepest << bar;
    EXPECT_EQ(!c.live, bar.find("    <I>Expand</I>\n") != std::string::npos) << bar;
    // Collapse is a link wherever there is a level above, whatever Expand does.
    EXPECT_EQ(std::string(c.shown) != "1", bar.find("\"><I>Collapse</I></A>") != std::string::npos) << bar;
    FreeEnv(env);
  }
}

TEST_F(QvlHtmlTest, ImageButtonbarWithSearchField) {
  Configure(
      "MERO_TOCBBARMODE = images\nMERO_SEARCHFIELD = true\nMERO_BUTTONSPACER = /icons/sp.gif\n"
      "MERO_BOOKBUTTON = /icons/book.gif\nMERO_SEARCHLABEL = Find \"it\"\n");
  QvlList* env = Env({{"MERO_COLLECTION", "/c"}, {"MERO_BOOK", "b"}});
  std::string bar = Take(QvlHtmlGenerateButtonbar(QVL_BBAR_BOOK, env, nullptr, "/c/"));
  EXPECT_EQ(
      "<FORM METHOD=GET ACTION=\"b\">\n<P>"
      "    <A HREF=\"/c\"><IMG SRC=\"/icons/book.gif\" ALIGN=MIDDLE ALT=\"[Book List]\"></A>\n"
      "    <IMG SRC=\"/icons/sp.gif\">\n"
      "    <I>Expand</I>\n    <I>Collapse</I>\n    <I>Forms</I>\n    <I>Clear Search</I>\n"
      "    <IMG SRC=\"/icons/sp.gif\">\n"
      "</P><INPUT TYPE=TEXT VALUE=\"\" NAME=\"MERO_SEARCH\" SIZE=40>\n"
      "    <INPUT TYPE=submit VALUE=\"Find &quot;it&quot;\">\n</FORM>\n",
      bar);
  FreeEnv(env);
}

TEST_F(QvlHtmlTest, TemplatesByLocale) {
  std::string root = QvlTestMakeDir();
  mkdir((root + "/C").c_str(), 0755);
  mkdir((root + "/de").c_str(), 0755);
  QvlTestWriteFile(root + "/C/tmpl_t.html", "C: $V");
  QvlTestWriteFile(root + "/de/tmpl_t.html", "de: $V");
  QvlList* vars = Env({{"V", "x"}});

  Configure("MERO_ROOTDIR = " + root + "\nMERO_LOCALE = de\n");
  EXPECT_EQ("de: x", Take(QvlHtmlFramePage("tmpl_t.html", "builtin $V", vars)));
  Configure("MERO_ROOTDIR = " + root + "\n");  // LANG=C
  EXPECT_EQ("C: x", Take(QvlHtmlFramePage("tmpl_t.html", "builtin $V", vars)));
  EXPECT_EQ("builtin x", Take(QvlHtmlFramePage("tmpl_missing.html", "builtin $V", vars)));
  EXPECT_EQ(nullptr, QvlHtmlLoadTemplate("tmpl_missing.html"));
  // A locale that would leave the root counts as C.
  Configure("MERO_ROOTDIR = " + root + "\nMERO_LOCALE = ../de\n");
  EXPECT_STREQ("C", QvlHtmlLocale());
  FreeEnv(vars);
}

TEST_F(QvlHtmlTest, EscapingHelpers) {
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e'", Take(QvlHtmlAppendEscaped(QvlStrNew(""), "a&b<c>d\"e'")));
  EXPECT_EQ("/a%20b/%25/~.-_", Take(QvlHtmlAppendUrlPath(QvlStrNew(""), "/a b/%/~.-_")));
  EXPECT_EQ("/a%20b%0D%0A?x=%41", Take(QvlHtmlAppendUrlSafe(QvlStrNew(""), "/a b\r\n?x=%41")));
}
