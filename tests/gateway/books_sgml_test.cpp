// Tag reader: objects, attributes with and without quotes, content read as text, premature ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "gateway/books/qvsgml.h"

namespace {

// Every object of the file, one line each: "S name [A=v ...]", "E text" or "D text".
std::vector<std::string> Objects(const std::string& content) {
  // Each call writes the text to a fresh directory, so no case sees another's file, and the reader
  // is given only the path.
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/f.txt", content);
  QvlSgml* s = QvlSgmlNew((dir + "/f.txt").c_str());
  EXPECT_NE(s, nullptr);
  std::vector<std::string> out;
  // The walk ends when NextObject returns null, at the end of the file or at a tag cut off by it;
  // each object it returns is freed by the caller, here at the end of the loop body.
  while (QvlSgmlObject* o = QvlSgmlNextObject(s)) {
    std::string line;
    switch (QvlSgmlGetType(o)) {
      case QvlSgmlStartTag:
        line = std::string("S ") + QvlSgmlGetTag(o);
        // ResetAttrList puts the object's cursor on the first attribute and returns it, and
        // NextAttr returns null after the last; names come back upper-cased, so "<book
        // name=\"x\">" gives "NAME=x".
        for (QvlSgmlAttr* a = QvlSgmlResetAttrList(o); a; a = QvlSgmlNextAttr(o))
          line += std::string(" ") + QvlSgmlGetAttrName(a) + "=" + QvlSgmlGetAttrValue(a);
        // The cases expect a null list for a bare tag and also for NAME=123 and a NAME without a
        // value, neither of which yields an attribute.
        if (!o->attributes) line += " (none)";
        break;
      // What follows the name up to the closing bracket is kept, so "</A >" gives "E A " with its
      // blank.
      case QvlSgmlEndTag: line = std::string("E ") + QvlSgmlGetTag(o); break;
      // Any other object is text between tags, kept with its doubled blanks and line ends; the
      // blank lines before the first tag yield no object.
      default: line = std::string("D ") + QvlSgmlGetData(o); break;
    }
    out.push_back(line);
    QvlSgmlObjectDelete(o);
  }
  QvlSgmlDelete(s);
  return out;
}

TEST(BooksSgml, ObjectsAndAttributes) {
  struct Case {
    const char* input;
    std::vector<std::string> objects;
  } cases[] = {
      {"<BOOK NAME=\"a b\" ALIAS=Guide>", {"S BOOK NAME=a b ALIAS=Guide"}},
      {"<book name=\"x\">", {"S book NAME=x"}},
      {"<BOOK NAME=123>", {"S BOOK (none)"}},
      {"<BOOK NAME>", {"S BOOK (none)"}},
      {"<BOOK>", {"S BOOK (none)"}},
      {"<BOOK NAME=\"\" ALIAS=\"a>b\nc\">", {"S BOOK NAME= ALIAS=a>b\nc"}},
      {"<BOOK NAME= -x1>", {"S BOOK NAME=x1"}},
      {"x<Y>", {"D x", "S Y (none)"}},
      {"\n\n  <A>\n\n</A >\n", {"S A (none)", "E A "}},
      {"<A>text with  blanks \n<B>", {"S A (none)", "D text with  blanks \n", "S B (none)"}},
      {"<  A x.y_1=v>", {"S A X.Y_1=v"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.objects, Objects(c.input)) << c.input;
}

TEST(BooksSgml, NamedAttributeAndCursor) {
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/f", "<BOOK NAME=guide Alias=\"The Guide\" NAME=second>");
  QvlSgml* s = QvlSgmlNew((dir + "/f").c_str());
  QvlSgmlObject* o = QvlSgmlNextObject(s);
  ASSERT_NE(o, nullptr);
  // Lookup ignores case, and of two NAME attributes the first one wins.
  EXPECT_STREQ("guide", QvlSgmlGetNamedAttributeValue(o, "name"));
  EXPECT_STREQ("The Guide", QvlSgmlGetNamedAttributeValue(o, "ALIAS"));
  EXPECT_EQ(nullptr, QvlSgmlGetNamedAttributeValue(o, "TITLE"));
  EXPECT_STREQ("NAME", QvlSgmlGetAttrName(QvlSgmlResetAttrList(o)));
  // The cursor sits on the first attribute, so stepping back returns null; the duplicate NAME
  // stays in the list as the third entry.
  EXPECT_EQ(nullptr, QvlSgmlPreviousAttr(o));
  QvlSgmlNextAttr(o);
  EXPECT_STREQ("ALIAS", QvlSgmlGetAttrName(QvlSgmlCurrentAttr(o)));
  EXPECT_STREQ("second", QvlSgmlGetAttrValue(QvlSgmlNextAttr(o)));
  EXPECT_EQ(nullptr, QvlSgmlNextAttr(o));
  EXPECT_EQ(nullptr, QvlSgmlGetData(o));
  QvlSgmlObjectDelete(o);
  QvlSgmlDelete(s);
}

TEST(BooksSgml, ContentAsText) {
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/f", "<TITLE>My book</TITLE><Q>a<b</X>tail");
  QvlSgml* s = QvlSgmlNew((dir + "/f").c_str());
  // Deleting the start tag unread leaves the reader at "My book".
  QvlSgmlObjectDelete(QvlSgmlNextObject(s));
  QvlSgmlObject* t = QvlSgmlNextCdataObject(s);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ("My book", QvlSgmlGetData(t));
  EXPECT_EQ(nullptr, QvlSgmlGetTag(t));
  QvlSgmlObjectDelete(t);
  // The cdata read also takes the end tag that closes the text, so this object is <Q>; the next
  // read stops at "</X>" even though its name differs, which keeps "a<b" whole.
  QvlSgmlObjectDelete(QvlSgmlNextObject(s));
  t = QvlSgmlNextCdataObject(s);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ("a<b", QvlSgmlGetData(t));
  QvlSgmlObjectDelete(t);
  // No end tag before the end of the file: an error and null, the handle still usable.
  EXPECT_EQ(nullptr, QvlSgmlNextCdataObject(s));
  EXPECT_EQ(nullptr, QvlSgmlNextObject(s));
  QvlSgmlDelete(s);
}

TEST(BooksSgml, PrematureEndsAndBadArguments) {
  // Every input ends inside a tag, and each yields null instead of a partial object.
  for (const char* input : {"<", "</A", "<A", "< "}) {
    std::string dir = QvlTestMakeDir();
    QvlTestWriteFile(dir + "/f", input);
    QvlSgml* s = QvlSgmlNew((dir + "/f").c_str());
    EXPECT_EQ(nullptr, QvlSgmlNextObject(s)) << input;
    QvlSgmlDelete(s);
  }
  // An unreadable path gives a null handle, while the null arguments below raise QVL_EXC_POINTER.
  EXPECT_EQ(nullptr, QvlSgmlNew("/nonexistent/booklist.txt"));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlSgmlNextObject(nullptr));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlSgmlObjectDelete(nullptr));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlSgmlGetAttrName(nullptr));
}

}  // namespace
