// Headless contents and text views and the text page range: golden traces of the sample books (made with
// gw_probe and checked by hand entry by entry), titles, fallbacks, escaping, hiding, SDATA and hit marking.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testchild.h"
#include "common/testfiles.h"
#include "fixtures/books/books_support.h"
#include "fixtures/qvraise.h"
#include "gateway/books/qvtextview.h"
#include "gateway/books/qvtocview.h"
#include "gateway/books/qvxoladdr.h"

namespace {

TEST(BooksViews, GoldenContentsAndRangesOfTheSampleBooks) {
  std::string probe = std::string(TAVORIN_BINARY_DIR) + "/tools/gw_probe/gw_probe";
  ASSERT_TRUE(QvlTestExists(probe)) << "build gw_probe";
  std::string cfg = BooksLoadConfig("MERO_COLLECTIONS = " + BooksSamplesDir() + "=Samples\n");
  std::string golden = std::string(TEST_SOURCE_DIR) + "/fixtures/books/";
  std::string base = probe + " -c " + cfg + " ";
  std::string samples = BooksSamplesDir();
  struct Case {
    std::string args, file;
  } cases[] = {
      {"toc " + samples + " manual", "manual-toc.golden"},
      {"toc " + samples + " manual tochtml.tv book 5", "manual-toc-search.golden"},
      {"range " + samples + " manual", "manual-range.golden"},
      {"range " + samples + " manual 1000", "manual-range-1000.golden"},
      {"range " + samples + " manual 5000 3", "manual-range-depth3.golden"},
      {"range " + samples + " cookbook", "cookbook-range.golden"},
  };
  for (const Case& c : cases) EXPECT_EQ(QvlTestReadFile(golden + c.file), RunCommand(base + c.args + " 2>&1")) << c.file;
}

// A small book: TITLE, then chapters with sections; the contents sheet is given per test.
const char* kBody =
    "<TITLE>T</TITLE><AUTHOR>A</AUTHOR>"
    "<CHAPTER><TITLE>One &#38; only</TITLE><P>alpha beta, gamma beta</P>"
    "<SECTION><TITLE>S1</TITLE><P>x &#60; y &mdash; z &deg;</P></SECTION></CHAPTER>"
    "<CHAPTER><TITLE>Two</TITLE><P>beta <EMPH>hidden</EMPH> delta</P><NOTE><P>note beta</P></NOTE></CHAPTER>";

const char* kFull =
    "<sheet>"
    "<style name=\"CHAPTER,TITLE\"><text-before>&#60;H2&#62;</text-before><text-after>&#60;/H2&#62;</text-after></style>"
    "<style name=\"P\"><text-before>&#60;P&#62;</text-before><text-after>&#60;/P&#62;</text-after></style>"
    "<style name=\"EMPH\"><hide>a</hide></style>"
    "<style name=\"NOTE\"><hide>c</hide><text-before>[note]</text-before><text-after>[/note]</text-after>"
    "<script>xol-link target=n</script></style>"
    "<style name=\"SECTION\"><inline>raster pic.gif</inline><icon-type>sect</icon-type></style>"
    "</sheet>";

class BooksViewsBook : public ::testing::Test {
 protected:
  void MakeBook(const std::string& toc, const std::string& extraConfig) {
    BooksLoadConfig(extraConfig);
    coll_ = QvlTestMakeDir();
    ASSERT_EQ(0, BooksMakeBook(coll_, "b", kBody, kFull, toc));
    m_ = BooksOpen(coll_, "b");
    ASSERT_NE(m_, nullptr);
  }
  void TearDown() override {
    if (m_) QvlXolMvtDelete(m_);
    QvlCfgShutdown();
  }
  bool Make(const std::string& toc, const std::string& extraConfig = "") {
    MakeBook(toc, extraConfig);
    return m_ != nullptr;
  }
  eid At(const char* gid) { return QvlXolEvaluateGidAddress(m_->openedBook, gid); }
  std::string coll_;
  QvlXolMvt* m_ = nullptr;
};

std::vector<std::string> g_log;
char Entry(const char* title, long element, long, long, long hits, int level, int, char, char, char, char, void*) {
  g_log.push_back(std::to_string(level) + ":" + title + ":" + std::to_string(element) + ":" + std::to_string(hits));
  return 1;
}
void Header(const char* title, long, const char*, long hits, void*) {
  g_log.push_back(std::string("H:") + title + ":" + std::to_string(hits));
}

TEST_F(BooksViewsBook, ContentsTitlesAndFallbacks) {
  ASSERT_TRUE(Make("<sheet levels=3>"
       "<style name=\"BOOK\"><title-tag>TITLE</title-tag></style>"
       "<style name=\"CHAPTER\"><title-tag>TITLE</title-tag></style>"
       "<style name=\"SECTION\"><title-tag>#</title-tag><text-before>Lit\x07" "eral\tsect</text-before></style>"
       "</sheet>"));
  // A sheet that does not exist falls back to "tochtml.tv"; a name without ".tv" gives no view.
  EXPECT_EQ(nullptr, QvlTocViewNew(m_->openedBook, "tochtml.v", nullptr, nullptr));
  QvlTocView* v = QvlTocViewNew(m_->openedBook, "other.tv", nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ("tochtml.tv", v->sheetName);
  EXPECT_EQ(3, v->tocDepth);
  g_log.clear();
  QvlTocViewSetCallback(v, Entry);
  QvlTocViewSetHeaderCallback(v, Header, nullptr);
  QvlTocViewExportEntireToc(v);
  EXPECT_EQ((std::vector<std::string>{"H:T:0", "2:One & only:" + std::to_string(At("/BOOK=1/CHAPTER=1")) + ":-1",
                                      "3:Lit eral sect:" + std::to_string(At("/BOOK=1/CHAPTER=1/SECTION=1")) + ":-1",
                                      "2:Two:" + std::to_string(At("/BOOK=1/CHAPTER=2")) + ":-1"}),
            g_log);
  QvlTocViewDelete(v);
  // A book without any usable contents sheet has no contents view.
  std::string styles = coll_ + "/books/b/styles/tochtml.tv";
  remove(styles.c_str());
  EXPECT_EQ(nullptr, QvlTocViewNew(m_->openedBook, "tochtml.tv", nullptr, nullptr));
}

TEST_F(BooksViewsBook, ContentsDumpOfAConsistentBook) {
  ASSERT_TRUE(Make(BooksSampleTocSheet()));
  QvlTocView* v = QvlTocViewNew(m_->openedBook, "tochtml.tv", nullptr, nullptr);  // opens the contents file
  ASSERT_NE(v, nullptr);
  std::string path = coll_ + "/dump.txt";
  fflush(stderr);
  int saved = dup(2);
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  dup2(fileno(out), 2);
  DBGdumpTdir(m_->openedBook->et);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  fclose(out);
  // Entries: the book (level 1), chapter One with its section, chapter Two; every link agrees both ways,
  // so no entry is marked and the last entry is found where the file ends.
  auto line = [](const std::string& bars, long i, eid e, long r, long l, long p, long c) {
    return bars + "(I=" + std::to_string(i) + ", E=" + std::to_string(e) + ", R=" + std::to_string(r) +
           ", L=" + std::to_string(l) + ", P=" + std::to_string(p) + ", C=" + std::to_string(c) + ")\n";
  };
  EXPECT_EQ("TDIR DUMP:\n" + line("|-", 0, At("/BOOK=1"), -1, -1, -2, 1) +
                line("|-|-", 1, At("/BOOK=1/CHAPTER=1"), 3, -1, 0, 2) +
                line("|-|-|-", 2, At("/BOOK=1/CHAPTER=1/SECTION=1"), -1, -1, 1, -1) +
                line("|-|-", 3, At("/BOOK=1/CHAPTER=2"), -1, 1, 0, -1) + std::string(47, '=') + "\n",
            QvlTestReadFile(path));
  QvlTocViewDelete(v);
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, DBGdumpTdir(nullptr));
}

TEST_F(BooksViewsBook, ContentsTitleRules) {
  std::string longTitle(300, 'w');
  ASSERT_TRUE(Make("<sheet><style name=\"BOOK\"><title-tag>3</title-tag></style>"
       "<style name=\"CHAPTER\"><title-tag>NOSUCH</title-tag></style>"
       "<style name=\"SECTION\"><title-tag>\"</title-tag><text-before>" + longTitle + "</text-before></style></sheet>"));
  QvlTocView* v = QvlTocViewNew(m_->openedBook, "tochtml.tv", nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  char title[QVL_TOC_TITLE_MAX + 1];
  // Title-tag "3": element 3 (the book's TITLE) whatever the entry.
  EXPECT_STREQ("T", QvlTocViewEntryTitle(v, 0, title));
  // No such child: a literal "---".
  EXPECT_STREQ("---", QvlTocViewEntryTitle(v, 1, title));
  // Literal titles are cut at 255 characters.
  EXPECT_EQ(std::string(255, 'w'), QvlTocViewEntryTitle(v, 2, title));
  QvlTocViewDelete(v);
}

TEST_F(BooksViewsBook, ContentsSearchAndHitNavigation) {
  ASSERT_TRUE(Make(BooksSampleTocSheet()));
  QvlTocView* v = QvlTocViewNew(m_->openedBook, "tochtml.tv", "beta", nullptr);
  ASSERT_NE(v, nullptr);
  g_log.clear();
  QvlTocViewSetCallback(v, Entry);
  QvlTocViewExportEntireToc(v);
  ASSERT_EQ(2u, g_log.size());
  EXPECT_EQ("2:One & only:" + std::to_string(At("/BOOK=1/CHAPTER=1")) + ":2", g_log[0]);
  EXPECT_EQ("2:Two:" + std::to_string(At("/BOOK=1/CHAPTER=2")) + ":2", g_log[1]);
  // Hits from chapter one's location: next in chapter one's text, previous none before it.
  QvlTocViewSetLocation(v, 1);
  eid next = QvlTocViewFindNextHitElement(v);
  EXPECT_GT(next, At("/BOOK=1/CHAPTER=1"));
  EXPECT_EQ(0u, QvlTocViewFindPreviousHitElement(v));
  // From the last chapter, the previous hit lies in chapter one.
  long last = QvlTocViewGetRoot(v, At("/BOOK=1/CHAPTER=2"));
  QvlTocViewSetLocation(v, last);
  eid prev = QvlTocViewFindPreviousHitElement(v);
  EXPECT_GT(prev, At("/BOOK=1/CHAPTER=1"));
  EXPECT_LT(prev, At("/BOOK=1/CHAPTER=2"));
  QvlTocViewDelete(v);
  // A search that finds nothing gives every entry 0 hits.
  v = QvlTocViewNew(m_->openedBook, "tochtml.tv", "xyzzy", nullptr);
  g_log.clear();
  QvlTocViewSetCallback(v, Entry);
  QvlTocViewExportEntireToc(v);
  for (const std::string& line : g_log) EXPECT_EQ(":0", line.substr(line.size() - 2)) << line;
  QVL_EXPECT_RAISES(QVL_EXC_ASSERT, QvlTocViewGetTextPageRenderInfo(
                                        (QvlTocViewSetLocation(v, -1), v), 5000, 0, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  QvlTocViewDelete(v);
}

TEST_F(BooksViewsBook, PageRangeHints) {
  ASSERT_TRUE(Make(BooksSampleTocSheet()));
  QvlTocView* v = QvlTocViewNew(m_->openedBook, "tochtml.tv", nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  long start, stop, next, prev, nextSec, prevSec;
  int depth, size;
  char big, cut;
  // Chapter two with hints from a previous page: the stop follows the next-page hint.
  long two = QvlTocViewGetRoot(v, At("/BOOK=1/CHAPTER=2"));
  QvlTocViewSetLocation(v, two);
  eid hint = At("/BOOK=1/CHAPTER=2/P=1");
  QvlTocViewGetTextPageRenderInfo(v, 5000, hint, 5, &start, &stop, &next, &prev, &nextSec, &prevSec, &depth, &size,
                                  &big, &cut);
  EXPECT_EQ((long)At("/BOOK=1/CHAPTER=2"), start);
  EXPECT_EQ((long)hint, next);
  EXPECT_EQ((long)hint, nextSec);
  EXPECT_EQ(5, prev);
  EXPECT_EQ(5, prevSec);
  // The hint's element has no entry of its own: the page stops at its chapter's entry.
  EXPECT_EQ((long)At("/BOOK=1/CHAPTER=2"), stop);
  QvlTocViewDelete(v);
}

// ---- text view

std::string g_text;
char Text(const char* text, void*) {
  g_text += text;
  return 1;
}
char StopAtSecond(const char* text, void*) {
  g_text += text;
  return g_text.size() < 8 ? 1 : 0;
}
void HitStart(long, unsigned long, int hit, void*) { g_text += "{" + std::to_string(hit) + ":"; }
void HitEnd(long, unsigned long, int hit, void*) { g_text += ":" + std::to_string(hit) + "}"; }
void Footer(const char*, const char*, int hits, void*) { g_text += "[footer " + std::to_string(hits) + "]"; }
void Inline(int kind, long, const char* rest, void*) { g_text += "[inline " + std::to_string(kind) + rest + "]"; }
void Script(int kind, long, const char* rest, void*) { g_text += "[script " + std::to_string(kind) + rest + "]"; }
void ScriptEnd(int kind, long, const char*, void*) { g_text += "[end " + std::to_string(kind) + "]"; }
void Icon(const char* icon, void*) { g_text += std::string("[icon ") + icon + "]"; }

QvlTextView* NewTextView(QvlXolMvt* m, QvlTextTextCallback text = Text) {
  QvlTextView* v = QvlTextViewNew(m->openedBook, "fullhtml.v");
  QvlTextViewSetTextCallback(v, text, nullptr);
  QvlTextViewSetHitStartCallback(v, HitStart, nullptr);
  QvlTextViewSetHitEndCallback(v, HitEnd, nullptr);
  QvlTextViewSetFooterCallback(v, Footer, nullptr);
  QvlTextViewSetInlineCallback(v, Inline, nullptr);
  QvlTextViewSetScriptStartCallback(v, Script, nullptr);
  QvlTextViewSetScriptEndCallback(v, ScriptEnd, nullptr);
  QvlTextViewSetIconCallback(v, Icon, nullptr);
  return v;
}

TEST_F(BooksViewsBook, TextEscapingHidingAndEntities) {
  ASSERT_TRUE(Make(BooksSampleTocSheet(), "MERO_SDATA = mdash=--;copy\n"));
  QvlTextView* v = NewTextView(m_);
  g_text.clear();
  long bytes = 0;
  QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1"), 0, nullptr, 0, 0, &bytes);
  EXPECT_EQ("<H2>One &amp; only</H2><P>alpha beta, gamma beta</P>[inline 0 pic.gif][icon sect]S1"
            "<P>x &lt; y -- z &deg;</P><H2>Two</H2><P>beta  delta</P>"
            "[script 1 target=n][note][end 1][footer 0]",
            g_text);
  EXPECT_GT(bytes, 0);
  // A stop equal to the start renders only the frame.
  g_text.clear();
  QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1"), At("/BOOK=1/CHAPTER=1"), nullptr, 0, 0, nullptr);
  EXPECT_EQ("[footer 0]", g_text);
  QvlTextViewDelete(v);
  // A text callback that asks to stop ends the walk; the footer still comes.
  v = NewTextView(m_, StopAtSecond);
  g_text.clear();
  QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1"), 0, nullptr, 0, 0, nullptr);
  EXPECT_EQ("<H2>One &amp; only[footer 0]", g_text);
  QvlTextViewDelete(v);
  EXPECT_STREQ("a&lt;b&amp;&amp;c", QvlTextViewNukeLtAndAmp("a<b&&c"));
  EXPECT_STREQ("&quot;a&gt;", QvlTextViewNukeLtAndAmp("\"a>"));
  const char* plain = "plain text";
  EXPECT_EQ(plain, QvlTextViewNukeLtAndAmp(plain));
  EXPECT_EQ(-1, QvlTextViewScriptKind("nothing"));
  EXPECT_EQ(3, QvlTextViewScriptKind("XOL-REVEAL x"));
  EXPECT_EQ(4, QvlTextViewScriptKind("xol-vector"));
}

TEST_F(BooksViewsBook, TextHitMarking) {
  ASSERT_TRUE(Make(BooksSampleTocSheet()));
  QvlTextView* v = NewTextView(m_);
  g_text.clear();
  QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1/P=1"), At("/BOOK=1/CHAPTER=1/SECTION=1"), "beta", 0, 0, nullptr);
  // Two hits inside one text node, each marked around its word.
  EXPECT_EQ("<P>alpha {1:beta:1}, gamma {2:beta:2}</P>[footer 2]", g_text);
  // A hit that carries punctuation is marked around its word, not to the end of the text.
  for (const char* query : {"beta,", "\"beta,\"", "alpha beta,"}) {
    g_text.clear();
    QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1/P=1"), At("/BOOK=1/CHAPTER=1/SECTION=1"), query, 0, 0,
                            nullptr);
    EXPECT_EQ(query[0] == 'a' ? "<P>{1:alpha beta:1}, gamma beta</P>[footer 1]"
                              : "<P>alpha {1:beta:1}, gamma beta</P>[footer 1]",
              g_text)
        << query;
  }
  g_text.clear();
  QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=2"), 0, "beta", 0, 0, nullptr);
  EXPECT_EQ("<H2>Two</H2><P>{1:beta:1}  delta</P>[script 1 target=n][note][end 1][footer 1]", g_text);
  QvlTextViewDelete(v);
  QVL_EXPECT_RAISES(QVL_EXC_NOFULL, QvlTextViewNew(m_->openedBook, "../fullhtml.v"));
  QVL_EXPECT_RAISES(QVL_EXC_NOFULL, QvlTextViewNew(m_->openedBook, "none.v"));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlTextViewGenerateText(nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr));
}

// A style sheet of the book that is a FIFO is taken for a missing sheet at once: the engine would
// otherwise wait in open for a writer until its request alarm.
// A listing whose lines the book keeps (mkbook -verbatim), written into a <PRE> by its sheet, keeps every line
// end, tab and blank where hits are marked: at a line's start and end, twice in a line, after a tab, and a
// phrase across a tab; only the marks are added.
TEST_F(BooksViewsBook, HitsInsideKeptLinesLeaveThemWhole) {
  BooksLoadConfig("");
  coll_ = QvlTestMakeDir();
  const std::string listing =
      "needle at the start\nit ends with needle\ntwo needle and needle\nx\tneedle after a tab\nleft\tright\nlast";
  ASSERT_EQ(0, BooksMakeBook(coll_, "b", "<TITLE>T</TITLE><CHAPTER><TITLE>C</TITLE><P><CODE>\n" + listing +
                                          "\n</CODE></P></CHAPTER>",
                             "<sheet><style name=\"CODE\"><text-before>&#60;PRE&#62;</text-before>"
                             "<text-after>&#60;/PRE&#62;</text-after></style></sheet>",
                             BooksSampleTocSheet(), "-verbatim code"));
  m_ = BooksOpen(coll_, "b");
  ASSERT_NE(m_, nullptr);
  QvlTextView* v = NewTextView(m_);
  auto page = [&](const char* query) {
    g_text.clear();
    QvlTextViewGenerateText(v, 1, 0, At("/BOOK=1/CHAPTER=1/P=1"), 0, query, 0, 0, nullptr);
    return g_text;
  };
  std::string plain = page(nullptr);
  EXPECT_NE(plain.find("<PRE>" + listing + "</PRE>"), std::string::npos) << plain;
  std::string marked = page("needle or \"left right\"");
  EXPECT_NE(marked.find("<PRE>{1:needle:1} at the start\nit ends with {2:needle:2}\ntwo {3:needle:3} and "
                        "{4:needle:4}\nx\t{5:needle:5} after a tab\n{6:left\tright:6}\nlast</PRE>"),
            std::string::npos)
      << marked;
  QvlTextViewDelete(v);
}

TEST_F(BooksViewsBook, FifoSheetsAreRefusedWithoutWaiting) {
  ASSERT_TRUE(Make(BooksSampleTocSheet()));
  std::string styles = coll_ + "/books/b/styles/";
  ASSERT_EQ(0, mkfifo((styles + "pipe.tv").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((styles + "pipe.v").c_str(), 0600));
  _BklBook* book = m_->openedBook;
  int end = RunInChild([book] {
    QvlTocView* v = QvlTocViewNew(book, "pipe.tv", nullptr, nullptr);
    if (!v || strcmp(v->sheetName, "tochtml.tv") != 0) return 1;  // the fallback sheet is used
    QvlTocViewDelete(v);
    int raised = setjmp(QvlExceptionHandlerBuffer);
    if (raised == 0) {
      QvlExceptionHandlerSet = 1;
      QvlTextViewNew(book, "pipe.v");
      return 2;
    }
    return raised == QVL_EXC_NOFULL ? 0 : 3;
  });
  EXPECT_EQ(0, end) << (end == -SIGALRM ? "blocked" : "");
}

}  // namespace
