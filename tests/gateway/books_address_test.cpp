// Element addresses and element-tree navigation: round trips of the three address forms over every
// element of the sample books, evaluation of bad text, subtree sizes and contents-tree movement.
#include <gtest/gtest.h>

#include <string>

#include "engine/et.h"
#include "fixtures/books/books_support.h"
#include "fixtures/qvraise.h"
#include "gateway/books/qvxoladdr.h"
#include "gateway/books/qvxolext.h"

namespace {

// Fixture that loads an empty configuration before each test, then deletes any open request
// context and shuts the configuration down. Open overwrites m_ without deleting it, so a test that
// opens a second book deletes the first context itself.
class BooksAddress : public ::testing::Test {
 protected:
  void SetUp() override { BooksLoadConfig(""); }
  void TearDown() override {
    // m_ stays null when no book was opened, so the delete is skipped.
    if (m_) QvlXolMvtDelete(m_);
    QvlCfgShutdown();
  }
  // Returns the opened book of the new context, or null when BooksOpen gave no context. The
  // context stays in m_ for TearDown to delete.
  _BklBook* Open(const std::string& collection, const std::string& name) {
    m_ = BooksOpen(collection, name);
    return m_ ? m_->openedBook : nullptr;
  }
  QvlXolMvt* m_ = nullptr;
};

TEST_F(BooksAddress, EveryElementRoundTripsInAllForms) {
  for (const char* name : {"manual", "travel", "cookbook"}) {
    if (m_) QvlXolMvtDelete(m_);
    m_ = nullptr;
    _BklBook* book = Open(BooksSamplesDir(), name);
    ASSERT_NE(book, nullptr) << name;
    // The loop visits element numbers 1 through this count. More than 10 elements ensures each
    // sample book gives the address forms real work.
    long count = QvlXolExtElementCount(book);
    ASSERT_GT(count, 10);
    for (eid e = 1; e <= (eid)count; e++) {
      for (int type : {QvlXolAddressGid, QvlXolAddressChild, QvlXolAddressEid}) {
        // Each generated text must evaluate back to the same element under the same address type.
        // The text is heap memory and is freed after the check.
        char* text = QvlXolGenerateSubdocumentAddress(book, type, e);
        EXPECT_EQ(e, QvlXolEvaluateSubdocumentAddress(book, text, type))
            << name << " element " << e << " " << QvlXolAddressTypeToString(type) << " " << text;
        free(text);
      }
    }
  }
}

TEST_F(BooksAddress, FormsAndBadText) {
  // BOOK (2) holds TITLE, AUTHOR and CHAPTER elements; the second CHAPTER is the BOOK's fourth child.
  std::string coll = QvlTestMakeDir();
  ASSERT_EQ(0, BooksMakeBook(coll, "b",
                             "<TITLE>T</TITLE><CHAPTER><TITLE>One</TITLE><P>a</P></CHAPTER>"
                             "<CHAPTER><TITLE>Two</TITLE><P>b</P></CHAPTER>",
                             "", ""));
  _BklBook* book = Open(coll, "b");
  ASSERT_NE(book, nullptr);
  eid second = QvlXolEvaluateChildAddress(book, "/1/3");
  ASSERT_NE(0u, second);
  EXPECT_STREQ("CHAPTER", ETgetShortType(book->et, second));
  char* gid = QvlXolGenerateGidAddress(book, second);
  // The gid form names each level by its short type and its ordinal among siblings of that type,
  // so the second CHAPTER is CHAPTER=2.
  EXPECT_STREQ("/BOOK=1/CHAPTER=2", gid);
  free(gid);
  // The table covers several cases. A doubled slash still reaches `second`, and an empty child or
  // gid text names the root, element 1. Gid type names match in any case. Out-of-range ordinals,
  // unknown types, element numbers that are zero, negative, non-numeric or beyond the book, and
  // the unknown address type 7 all give 0.
  struct Case {
    int type;
    const char* text;
    eid expected;  // 0: names no element; (eid)-1: the same as `second`
  } cases[] = {
      {QvlXolAddressChild, "//1//3", (eid)-1},
      {QvlXolAddressChild, "", 1},
      {QvlXolAddressGid, "", 1},
      {QvlXolAddressChild, "/1/9", 0},
      {QvlXolAddressChild, "/1/-1", ETgetNChild(book->et, ETgetNChild(book->et, 1, 1), 1)},
      {QvlXolAddressGid, "/book=1/chapter=2", (eid)-1},
      {QvlXolAddressGid, "/BOOK=1/CHAPTER=3", 0},
      {QvlXolAddressGid, "/BOOK=1/NOSUCH=1", 0},
      {QvlXolAddressEid, "0", 0},
      {QvlXolAddressEid, "-5", 0},
      {QvlXolAddressEid, "abc", 0},
      {QvlXolAddressEid, "77777", 0},
      {QvlXolAddressEid, "3", 3},
      {7, "3", 0},
  };
  for (const Case& c : cases) {
    eid want = c.expected == (eid)-1 ? second : c.expected;
    EXPECT_EQ(want, QvlXolEvaluateSubdocumentAddress(book, c.text, c.type)) << c.type << " " << c.text;
  }
  EXPECT_EQ(QvlXolAddressChild, QvlXolStringToAddressType("child"));
  EXPECT_EQ(QvlXolAddressEid, QvlXolStringToAddressType("eid"));
  // "path" selects the gid form, whose texts are slash paths of TYPE=ordinal steps.
  EXPECT_EQ(QvlXolAddressGid, QvlXolStringToAddressType("path"));
  EXPECT_STREQ("CHILD", QvlXolAddressTypeToString(1));
  // Address type 3 is not one of the forms, so converting it, like generating with type 9, raises
  // an assertion.
  QVL_EXPECT_RAISES(QVL_EXC_ASSERT, QvlXolAddressTypeToString(3));
  QVL_EXPECT_RAISES(QVL_EXC_ASSERT, QvlXolGenerateSubdocumentAddress(book, 9, 2));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolEvaluateSubdocumentAddress(nullptr, "1", 2));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlXolStringToAddressType(nullptr));
  // The root's child address is the empty text, the same text that evaluates to element 1 in the
  // table above.
  char* root = QvlXolGenerateChildAddress(book, 1);
  EXPECT_STREQ("", root);
  free(root);
}

TEST_F(BooksAddress, SubtreeSizes) {
  std::string coll = QvlTestMakeDir();
  // 600000 bytes of text put the first chapter past the 500000-byte point where counting stops.
  std::string big(600000, 'x');
  ASSERT_EQ(0, BooksMakeBook(coll, "b",
                             "<TITLE>T</TITLE><CHAPTER><TITLE>Big</TITLE><P>" + big +
                                 "</P></CHAPTER><CHAPTER><TITLE>S</TITLE><P>0123456789</P></CHAPTER>",
                             "", ""));
  _BklBook* book = Open(coll, "b");
  ASSERT_NE(book, nullptr);
  _Et* t = book->et;
  eid p = ETgetNamedChild(t, QvlXolEvaluateChildAddress(book, "/1/3"), "P");
  ASSERT_NE(0u, p);
  long size = 0;
  // A P with 10 bytes of text counts 17 with tags (2 * 1 + 5), 10 without.
  EXPECT_EQ(0, QvlXolExtDataExceedsSize(t, p, 1, 17, &size));
  EXPECT_EQ(17, size);
  // A limit of 16 is below the 17 counted bytes, so the result is 1. A null size pointer is
  // accepted.
  EXPECT_EQ(1, QvlXolExtDataExceedsSize(t, p, 1, 16, nullptr));
  // A third argument of 0 counts text only, without tags.
  EXPECT_EQ(0, QvlXolExtDataExceedsSize(t, p, 0, 10, &size));
  EXPECT_EQ(10, size);
  // 600000 bytes exceed any limit: the count stops at 500000.
  eid chapter = QvlXolEvaluateChildAddress(book, "/1/2");
  EXPECT_EQ(1, QvlXolExtDataExceedsSize(t, chapter, 1, 1000000, nullptr));
  EXPECT_EQ(1, QvlXolExtDataExceedsSize(t, chapter, 1, 1000000, &size));
  EXPECT_GT(size, 500000);
  // Element 0 reports 0 even with a limit of 0.
  EXPECT_EQ(0, QvlXolExtDataExceedsSize(t, 0, 1, 0, nullptr));
}

TEST_F(BooksAddress, ContentsMovement) {
  _BklBook* book = Open(BooksSamplesDir(), "manual");
  ASSERT_NE(book, nullptr);
  _Et* t = book->et;
  ASSERT_EQ(1, ETopenTdir(t, "tochtml"));
  long entries = 0;
  eid e;
  int level;
  while (ETgetTocElement(t, entries, &e, &level)) entries++;
  ASSERT_GT(entries, 5);
  // Every entry's parent lists it among its children, and the parent is one level up.
  for (long i = 0; i < entries; i++) {
    ASSERT_TRUE(ETgetTocElement(t, i, &e, &level));
    long parent = QvlExtGetTocParent(t, i);
    if (level == 1) {
      // Top-level entries report parent -2. Indexes that name no entry report -1, as checked
      // below.
      EXPECT_EQ(-2, parent) << i;
      continue;
    }
    ASSERT_GE(parent, 0) << i;
    eid pe;
    int pl;
    ASSERT_TRUE(ETgetTocElement(t, parent, &pe, &pl));
    EXPECT_EQ(level - 1, pl) << i;
    EXPECT_TRUE(ETisDescendant(t, e, pe)) << i;
  }
  EXPECT_EQ(-1, QvlExtGetTocParent(t, -1));
  EXPECT_EQ(-1, QvlExtGetTocParent(t, -2));
  // In a depth-first contents file, reading order is index order.
  EXPECT_EQ(entries - 1, QvlExtGetTocLast(t, 0));
  EXPECT_EQ(-1, QvlExtGetTocFirstNonChild(t, entries - 1));
  EXPECT_EQ(-1, QvlExtGetTocFirstNonAncestor(t, 1));
  for (long i = 1; i < entries; i++) {
    long next = QvlExtGetTocFirstNonChild(t, i);
    long last = QvlExtGetTocLast(t, i);
    // The first entry outside i's subtree directly follows i's last descendant, or is -1 when that
    // subtree runs to the end of the file.
    EXPECT_EQ(last + 1 < entries ? last + 1 : -1, next) << i;
    long before = QvlExtGetTocFirstNonAncestor(t, i);
    if (before >= 0) {
      EXPECT_LT(before, i);
      EXPECT_LT(ETgetTocFirstChild(t, before), 0) << i;  // the last of a subtree is a leaf
    }
  }
  // The element before an element that is not its ancestor.
  eid chapter2 = QvlXolEvaluateGidAddress(book, "/BOOK=1/CHAPTER=2");
  eid chapter1 = QvlXolEvaluateGidAddress(book, "/BOOK=1/CHAPTER=1");
  EXPECT_EQ(ETgetLast(t, chapter1), QvlExtGetFirstNonAncestor(t, chapter2));
  // Element 2 has no preceding element outside its ancestors, so the result is 0.
  EXPECT_EQ(0u, QvlExtGetFirstNonAncestor(t, 2));
}

}  // namespace
