// Forms environments: parsing query text, adding, removing, cloning, writing and translating $NAME.
#include "gateway/qvforms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "gateway/qvlist.h"
#include "gateway/qvstring.h"
#include "fixtures/qvraise.h"

// The pairs of an environment as "name=value" items joined by "|", without any escaping.
static std::string _Pairs(QvlList* env) {
  std::string out;
  for (QvlListElement* e = QvlListHead(env); e != NULL; e = QvlListNext(env)) {
    QvlFormsDataPair* p = (QvlFormsDataPair*)QvlListGetData(e);
    if (!out.empty()) out += "|";
    out += std::string(p->name) + "=" + p->value;
  }
  return out;
}

TEST(QvlForms, IsFormData) {
  for (const char* yes : {"formula", "FORM", "a=b", "x;y", "x&y", "=", "Form data"})
    EXPECT_EQ(1, QvlFormsIsFormData(yes)) << yes;
  for (const char* no : {"alpha beta", "", "for", "the form"}) EXPECT_EQ(0, QvlFormsIsFormData(no)) << no;
  QVL_EXPECT_RAISES(-3, QvlFormsIsFormData(NULL));
}

TEST(QvlForms, CreateFromQueryText) {
  struct Case {
    const char* in;
    const char* pairs;
  };
  const Case cases[] = {
      {"a=1&b=2;a=3", "a=3|b=2"},  // a repeated name keeps its place and takes the last value
      {"a=1&b&c=3", "a=1"},        // reading stops at an item without "="
      {"=5", "=5"},
      {"a=", "a="},
      {"a=1&", "a=1"},
      {"noequals", ""},
      {"", ""},
      {"A=1;a=2", "A=2"},  // names compare without regard to case
      {"q=a+b%20c%2B&r=%00x", "q=a+b%20c%2B|r=%00x"},  // nothing is decoded
      {"k=v=w", "k=v=w"},
      {"x=%250D", "x=%250D"},
  };
  for (const Case& c : cases) {
    QvlList* env = QvlFormsEnvCreate(c.in);
    EXPECT_EQ(c.pairs, _Pairs(env)) << "input " << c.in;
    QvlListDelete(env, QvlFormsDataPairDelete);
  }
  QVL_EXPECT_RAISES(-3, QvlFormsEnvCreate(NULL));
}

TEST(QvlForms, AddRemoveLookupClone) {
  QvlList* env = QvlFormsEnvCreate("MERO_BOOK=guide&title=T");
  EXPECT_STREQ("guide", QvlFormsEnvLookup(env, "mero_book"));
  EXPECT_EQ(nullptr, QvlFormsEnvLookup(env, "MERO"));
  QvlFormsEnvAdd(env, "Title", "New");
  QvlFormsEnvAdd(env, "extra", "e");
  EXPECT_EQ("MERO_BOOK=guide|title=New|extra=e", _Pairs(env));
  // Two pairs of one name (built by hand): Add changes both, Lookup answers the first, Remove takes both.
  QvlListAdd(env, QvlFormsDataPairNew("TITLE", "second"));
  EXPECT_STREQ("New", QvlFormsEnvLookup(env, "title"));
  QvlFormsEnvAdd(env, "title", "both");
  EXPECT_EQ("MERO_BOOK=guide|title=both|extra=e|TITLE=both", _Pairs(env));
  QvlList* copy = QvlFormsEnvClone(env);
  QvlFormsEnvRemove(env, "TiTlE");
  EXPECT_EQ("MERO_BOOK=guide|extra=e", _Pairs(env));
  EXPECT_EQ("MERO_BOOK=guide|title=both|extra=e|TITLE=both", _Pairs(copy));
  QvlFormsEnvRemove(env, "absent");
  QvlFormsEnvRemove(env, "MERO_BOOK");
  QvlFormsEnvRemove(env, "extra");
  EXPECT_EQ("", _Pairs(env));
  EXPECT_EQ(nullptr, env->head);
  QVL_EXPECT_RAISES(-3, QvlFormsEnvAdd(env, NULL, "v"));
  QVL_EXPECT_RAISES(-3, QvlFormsEnvLookup(NULL, "n"));
  QVL_EXPECT_RAISES(-3, QvlFormsEnvRemove(env, NULL));
  QvlListDelete(env, QvlFormsDataPairDelete);
  QvlListDelete(copy, QvlFormsDataPairDelete);
}

TEST(QvlForms, ToStringEscapesValues) {
  QvlList* env = QvlListNew();
  QvlFormsEnvAdd(env, "x", "1");
  QvlFormsEnvAdd(env, "y", "a b");
  QvlString* s = QvlFormsEnvToString(env);
  EXPECT_STREQ("x=1;y=a%20b", QvlStrCString(s));
  QvlStrDelete(s);
  // A decoded CR LF goes back out encoded; a pair without a value is skipped but keeps its separator.
  QvlFormsEnvAdd(env, "z", "\r\nSet-Cookie: a=b;#");
  QvlFormsDataPair* hollow = QvlFormsDataPairNew("h", "");
  OSfree(hollow->value);
  hollow->value = NULL;
  QvlListAdd(env, hollow);
  QvlFormsEnvAdd(env, "w", "9");
  s = QvlFormsEnvToString(env);
  EXPECT_STREQ("x=1;y=a%20b;z=%0D%0ASet-Cookie:%20a=b%3B%23;;w=9", QvlStrCString(s));
  QvlStrDelete(s);
  // Values longer than the escape area are written whole.
  std::string longValue(6000, ' ');
  QvlFormsEnvAdd(env, "x", longValue.c_str());
  s = QvlFormsEnvToString(env);
  EXPECT_EQ(2u + 18000u, std::string(QvlStrCString(s)).find(';'));
  QvlStrDelete(s);
  QvlListDelete(env, QvlFormsDataPairDelete);
}

TEST(QvlForms, Translation) {
  QvlList* env = QvlListNew();
  QvlFormsEnvAdd(env, "TITLE", "Guide");
  QvlFormsEnvAdd(env, "MERO", "m");
  QvlFormsEnvAdd(env, "n1", "one");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Title: $title!", "Title: Guide!"},
      {"$MERO_BOOK", "m_BOOK"},  // an underscore ends a name
      {"\\$x and \\\\", "$x and \\"},
      {"$unknown.", "."},
      {"$n1$N1", "oneone"},
      {"cost $ 5", "cost  5"},
      {"", ""},
  };
  char buf[64];
  for (const Case& c : cases) EXPECT_STREQ(c.out, QvlFormsPerformTranslation(c.in, buf, sizeof buf, env, 0)) << c.in;

  // The result is cut to the buffer, terminated.
  char small[8];
  EXPECT_STREQ("ab Guid", QvlFormsPerformTranslation("ab $TITLE and more", small, sizeof small, env, 0));

  // With removal, the substituted pairs leave the environment.
  QvlFormsPerformTranslation("$title $n1", buf, sizeof buf, env, 1);
  EXPECT_STREQ("Guide one", buf);
  EXPECT_EQ("MERO=m", _Pairs(env));
  QVL_EXPECT_RAISES(-3, QvlFormsPerformTranslation(NULL, buf, sizeof buf, env, 0));
  QVL_EXPECT_RAISES(-3, QvlFormsPerformTranslation("x", buf, sizeof buf, NULL, 0));
  QvlListDelete(env, QvlFormsDataPairDelete);
}
