// Per-request book context: address suffixes, options from the configuration and the request, checks of
// request values (style names, element numbers, page budget), and what an incomplete setup gives.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/books/books_support.h"
#include "fixtures/qvraise.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/qvforms.h"

namespace {

QvlList* Env(const char* query) { return QvlFormsEnvCreate(query); }

class BooksMvt : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_) QvlXolMvtDelete(m_);
    QvlCfgShutdown();
  }
  QvlXolMvt* Open(const char* address, const char* query, const char* alias = "Alias") {
    if (m_) QvlXolMvtDelete(m_);
    m_ = QvlXolMvtNew(BooksSamplesDir().c_str(), "manual", alias, address, QvlDbaseNew(0), Env(query));
    return m_;
  }
  QvlXolMvt* m_ = nullptr;
};

TEST_F(BooksMvt, AddressSuffixes) {
  BooksLoadConfig("");
  struct Case {
    const char* address;
    const char* kept;
    int contents, reveal;
  } cases[] = {
      {"3.toc", "3", 1, 0}, {"3.rev", "3", 0, 1}, {".toc", "", 1, 0}, {"toc", "toc", 0, 0}, {"12", "12", 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_NE(nullptr, Open(c.address, "")) << c.address;
    EXPECT_STREQ(c.kept, m_->address) << c.address;
    EXPECT_EQ(c.contents, m_->contentsWanted) << c.address;
    EXPECT_EQ(c.reveal, m_->revelatory) << c.address;
  }
  // MERO_GENTOC asks for contents; ".rev" clears it again.
  Open("5.rev", "MERO_GENTOC=true");
  EXPECT_EQ(0, m_->contentsWanted);
  Open("5", "MERO_GENTOC=TRUE");
  EXPECT_EQ(1, m_->contentsWanted);
  // An empty EID address resolves to the root with the contents page.
  Open("", "");
  EXPECT_EQ(1, QvlXolMvtResolveElement(m_));
  EXPECT_EQ(1, m_->contentsWanted);
  Open("/1/3", "");
  m_->addressType = QvlXolAddressChild;
  EXPECT_EQ(QvlXolEvaluateGidAddress(m_->openedBook, "/BOOK=1/CHAPTER=1"), (eid)QvlXolMvtResolveElement(m_));
  EXPECT_EQ(0, m_->contentsWanted);
}

TEST_F(BooksMvt, RequestOptions) {
  BooksLoadConfig("MERO_MAXBYTES = 20000\nMERO_ELEMENTADDRTYPE = CHILD\n");
  Open("", "MERO_MAXBYTES=100&MERO_NAVHINTS=5,-2,7&MERO_TOCDEPTH=3&MERO_SEARCHLEVEL=2&MERO_SEARCH=book");
  EXPECT_EQ(5000u, m_->byteBudget);
  EXPECT_EQ(5, m_->nextPage);
  EXPECT_EQ(0, m_->prevPage);
  EXPECT_EQ(7, m_->navDepth);
  EXPECT_EQ(3, m_->tocDepth);
  EXPECT_EQ(2, m_->searchLevel);
  EXPECT_STREQ("book", m_->search);
  EXPECT_EQ(QvlXolAddressChild, m_->addressType);
  EXPECT_STREQ("fullhtml.v", m_->fullTextStyle);
  EXPECT_STREQ("tochtml.tv", m_->tocStyle);
  // A request budget has a ceiling; fewer than three hints are ignored; the request's address type wins.
  Open("", "MERO_MAXBYTES=999999999999&MERO_NAVHINTS=5,2&MERO_ELEMENTADDRTYPE=gid");
  EXPECT_EQ(QVL_MVT_MAX_BYTES, m_->byteBudget);
  EXPECT_EQ(0, m_->nextPage);
  EXPECT_EQ(QvlXolAddressGid, m_->addressType);
}

TEST_F(BooksMvt, BudgetOnlyFromTheConfiguration) {
  BooksLoadConfig("MERO_MAXBYTES = 100\n");
  Open("", "");
  EXPECT_EQ(5000u, m_->byteBudget);
  QvlCfgShutdown();
  BooksLoadConfig("");
  Open("", "MERO_MAXBYTES=90000");
  EXPECT_EQ(5000u, m_->byteBudget);
}

TEST_F(BooksMvt, TitlesStylesAndElements) {
  BooksLoadConfig("");
  Open("", "MERO_TITLE=");
  EXPECT_STREQ("Alias", m_->title);
  EXPECT_EQ(nullptr, QvlFormsEnvLookup(m_->environment, "MERO_TITLE"));
  Open("", "MERO_TITLE=Mine", nullptr);
  EXPECT_STREQ("Mine", m_->title);
  Open("", "", nullptr);
  EXPECT_STREQ("manual", m_->title);
  // Sheet names from the request must name a sheet file in the book's style directory.
  const char* bad[] = {"../../../etc/passwd", "..", "x/fullhtml.v", "nosuch.v", ""};
  for (const char* name : bad) {
    std::string q = std::string("MERO_FULLTEXTSTYLE=") + name + "&MERO_TOCSTYLE=" + name;
    Open("", q.c_str());
    EXPECT_STREQ("fullhtml.v", m_->fullTextStyle) << name;
    EXPECT_STREQ("tochtml.tv", m_->tocStyle) << name;
  }
  Open("", "MERO_TOCSTYLE=fullhtml.v");
  EXPECT_STREQ("fullhtml.v", m_->tocStyle);
  // Element numbers out of the book's range never reach the record readers.
  for (const char* value : {"99999999", "-4", "abc"}) {
    Open("", (std::string("MERO_ELEMENT=") + value).c_str());
    EXPECT_EQ(0, m_->element) << value;
    EXPECT_EQ(1, QvlXolMvtResolveElement(m_)) << value;
  }
  Open("", "MERO_NAVHINTS=2147483647,99999999,3");
  EXPECT_EQ(0, m_->nextPage);
  EXPECT_EQ(0, m_->prevPage);
  EXPECT_EQ(3, m_->navDepth);
  Open("", "MERO_ELEMENT=7");
  EXPECT_EQ(7, m_->element);
  EXPECT_EQ(1, m_->queryFormAvailable);  // the sample manual has query forms
}

TEST_F(BooksMvt, IncompleteSetups) {
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_DATA_DIR = /tmp\n");
  QvlCfgInitialise(QVL_CFG_SERVER, dir.c_str());
  EXPECT_EQ(nullptr, Open("", ""));
  QvlCfgShutdown();
  BooksLoadConfig("");
  QVL_EXPECT_RAISES(QVL_EXC_NOOPEN, QvlXolMvtNew(BooksSamplesDir().c_str(), "nosuch", nullptr, "", QvlDbaseNew(0),
                                                 QvlListNew()));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolMvtNew(nullptr, "manual", nullptr, "", QvlDbaseNew(0), QvlListNew()));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolMvtNew("/x", "manual", nullptr, "", nullptr, QvlListNew()));
}

}  // namespace
