// Growth, raw bytes, file appends and prepends of the gateway string.
#include "gateway/qvstring.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "fixtures/qvraise.h"

TEST(QvlString, GrowsByExactFitOnly) {
  QvlString* s = QvlStrNew("abc");
  EXPECT_EQ(3u, QvlStrLength(s));
  EXPECT_EQ(4u, s->capacity);
  QvlStrAppendCStr(s, "d");
  EXPECT_EQ(5u, s->capacity);
  EXPECT_STREQ("abcd", QvlStrCString(s));
  // An assignment that fits keeps the buffer; a longer one grows it to exactly its need.
  QvlStrAssignCStr(s, "xy");
  EXPECT_EQ(5u, s->capacity);
  EXPECT_STREQ("xy", QvlStrCString(s));
  QvlString* src = QvlStrNew("0123456789");
  QvlStrAssignStr(s, src);
  EXPECT_EQ(11u, s->capacity);
  EXPECT_EQ(10u, QvlStrLength(s));
  QvlStrAppendStr(s, src);
  EXPECT_STREQ("01234567890123456789", QvlStrCString(s));
  EXPECT_EQ(21u, s->capacity);
  QvlStrDelete(src);
  QvlStrDelete(s);
}

TEST(QvlString, EmptyStringAbsorbs16383BytesWithoutMoving) {
  QvlString* s = QvlStrNew(NULL);
  EXPECT_EQ(0u, QvlStrLength(s));
  EXPECT_EQ(16384u, s->capacity);
  const char* before = s->buffer;
  std::string chunk(1000, 'x');
  for (int i = 0; i < 16; i++) QvlStrAppendCStr(s, chunk.c_str());
  QvlStrAppendCStr(s, std::string(383, 'y').c_str());
  EXPECT_EQ(16383u, QvlStrLength(s));
  EXPECT_EQ(16384u, s->capacity);
  EXPECT_EQ(before, s->buffer);
  QvlStrAppendCStr(s, "z");
  EXPECT_EQ(16385u, s->capacity);
  EXPECT_EQ('z', QvlStrCString(s)[16383]);
  EXPECT_EQ('\0', QvlStrCString(s)[16384]);
  QvlStrDelete(s);
}

TEST(QvlString, RawBytesKeepEmbeddedNul) {
  QvlString* s = QvlStrNew("ab");
  QvlStrAppendRawToCStr(s, "c\0d", 3);
  EXPECT_EQ(5u, QvlStrLength(s));
  EXPECT_STREQ("abc", QvlStrCString(s));
  EXPECT_EQ(0, memcmp(QvlStrCString(s), "abc\0d", 6));
  // The raw bytes travel whole through the other operations too.
  QvlString* copy = QvlStrNew("");
  QvlStrAppendStr(copy, s);
  QvlStrPrependStr(copy, s);
  EXPECT_EQ(10u, QvlStrLength(copy));
  EXPECT_EQ(0, memcmp(QvlStrCString(copy), "abc\0dabc\0d", 11));
  // A count of 0 checks nothing, not even the string.
  EXPECT_EQ(nullptr, QvlStrAppendRawToCStr(NULL, NULL, 0));
  QvlStrDelete(copy);
  QvlStrDelete(s);
}

TEST(QvlString, AppendsOwnText) {
  QvlString* s = QvlStrNew("abc");
  QvlStrAppendStr(s, s);
  QvlStrAppendCStr(s, QvlStrCString(s) + 1);
  EXPECT_STREQ("abcabcbcabc", QvlStrCString(s));
  QvlStrDelete(s);
}

TEST(QvlString, PrependMakesExactBuffer) {
  QvlString* s = QvlStrNew("cd");
  QvlStrPrependCStr(s, "ab");
  EXPECT_STREQ("abcd", QvlStrCString(s));
  EXPECT_EQ(4u, QvlStrLength(s));
  EXPECT_EQ(5u, s->capacity);
  QvlString* p = QvlStrNew("<<");
  QvlStrPrependStr(s, p);
  EXPECT_STREQ("<<abcd", QvlStrCString(s));
  EXPECT_EQ(7u, s->capacity);
  QvlStrDelete(p);
  QvlStrDelete(s);
}

static FILE* _TempFileWith(const std::string& content) {
  FILE* f = tmpfile();
  fwrite(content.data(), 1, content.size(), f);
  rewind(f);
  return f;
}

TEST(QvlString, AppendFile) {
  std::string big;
  for (int i = 0; i < 20000; i++) big.push_back((char)('a' + i % 26));
  big[100] = '\0';
  FILE* f = _TempFileWith(big);
  QvlString* s = QvlStrNew(NULL);
  QvlStrAppendFile(s, f);
  EXPECT_EQ(20000u, QvlStrLength(s));
  EXPECT_EQ(0, memcmp(QvlStrCString(s), big.data(), big.size()));
  EXPECT_EQ('\0', QvlStrCString(s)[20000]);
  fclose(f);

  // An empty file appends nothing.
  FILE* empty = _TempFileWith("");
  QvlString* t = QvlStrNew("keep");
  QvlStrAppendFile(t, empty);
  EXPECT_STREQ("keep", QvlStrCString(t));
  EXPECT_EQ(5u, t->capacity);
  fclose(empty);

  // A stream that is already at its end delivers nothing of a non-empty file: a read failure.
  FILE* done = _TempFileWith("xyz");
  fseek(done, 0, SEEK_END);
  QVL_EXPECT_RAISES(-8, QvlStrAppendFile(t, done));
  EXPECT_STREQ("keep", QvlStrCString(t));
  fclose(done);
  QvlStrDelete(t);
  QvlStrDelete(s);
}

TEST(QvlString, NullArgumentsRaise) {
  QvlString* s = QvlStrNew("x");
  QVL_EXPECT_RAISES(-3, QvlStrLength(NULL));
  QVL_EXPECT_RAISES(-3, QvlStrCString(NULL));
  QVL_EXPECT_RAISES(-3, QvlStrAppendCStr(s, NULL));
  QVL_EXPECT_RAISES(-3, QvlStrAppendStr(NULL, s));
  QVL_EXPECT_RAISES(-3, QvlStrAssignCStr(s, NULL));
  QVL_EXPECT_RAISES(-3, QvlStrPrependCStr(s, NULL));
  QVL_EXPECT_RAISES(-3, QvlStrAppendRawToCStr(s, NULL, 2));
  QVL_EXPECT_RAISES(-3, QvlStrAppendFile(s, NULL));
  EXPECT_STREQ("x", QvlStrCString(s));
  QvlStrDelete(s);
}
