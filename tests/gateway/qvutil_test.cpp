// Text utilities: white space, escapes in both directions, case, numbers, the client test, line reading.
#include "gateway/qvutil.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/os.h"
#include "gateway/qvdb.h"
#include "fixtures/qvraise.h"

static std::string _InPlace(char* (*fn)(char*), const std::string& text) {
  std::string buf = text;
  return fn(&buf[0]);
}

TEST(QvlUtil, InPlaceConversions) {
  EXPECT_EQ(" one two three", _InPlace(QvlCompressWhiteSpace, " one\t  two\n\r three \t "));
  EXPECT_EQ("", _InPlace(QvlCompressWhiteSpace, " \t\n"));
  EXPECT_EQ("a b  c", _InPlace(QvlConvertPlusToSpaces, "a+b++c"));
  EXPECT_EQ("a+b++c", _InPlace(QvlConvertSpacesToPlus, "a b  c"));
  EXPECT_EQ("MIXED 1\xe9", _InPlace(QvlStrUpper, "MiXed 1\xe9"));
  EXPECT_EQ("mixed 1", _InPlace(QvlStrLower, "MiXed 1"));
  QVL_EXPECT_RAISES(-3, QvlCompressWhiteSpace(NULL));
  QVL_EXPECT_RAISES(-3, QvlStrUpper(NULL));
}

TEST(QvlUtil, UnescapeDecodesOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%41", "A"},       {"a%2fb%2F", "a/b/"}, {"%4z", "@"},     {"%4zb", "@b"},  {"%zz", "%z"},
      {"%", "%"},         {"ab%", "ab%"},       {"%4", "@"},      {"+", "+"},      {"%20%20", "  "},
      {"%250D", "%0D"},  // one pass: the decoded "%" is not decoded again
      {"%25%32%35", "%25"},
      {"%%41", "%41"},  // "%" then a non-digit: the "%" stays, the byte after it goes
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, _InPlace(QvlUnescapeString, c.in)) << "input " << c.in;
  // %00 writes a NUL: the text ends there.
  EXPECT_EQ("a", _InPlace(QvlUnescapeString, "a%00b"));
  QVL_EXPECT_RAISES(-3, QvlUnescapeString(NULL));
}

// A query or form value is decoded once, "+" first: what a browser or a link of the engine encoded comes
// back as it was typed.
TEST(QvlUtil, FormValuesDecodeOnceWithPlusAsBlank) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"C%2B%2B", "C++"},  {"C%2B", "C+"},       {"a+b", "a b"},    {"a%2Bb+c", "a+b c"},
      {"c%2541", "c%41"},  {"%25", "%"},         {"50%", "50%"},    {"%zz", "%zz"},     {"%4", "%4"},
      {"%4z", "%4z"},      {"%%41", "%A"},       {"US%245", "US$5"}, {"a%5Cb", "a\\b"}, {"%C3%A9+%E9", "\xc3\xa9 \xe9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, _InPlace(QvlDecodeFormValue, c.in)) << "input " << c.in;
  EXPECT_EQ("a", _InPlace(QvlDecodeFormValue, "a%00b"));
  // Whatever the engine writes into a link, decoding gives back.
  std::string all;
  for (int c = 1; c < 256; c++) all.push_back((char)c);
  EXPECT_EQ(all, _InPlace(QvlDecodeFormValue, QvlEscapeString(all.c_str())));
  QVL_EXPECT_RAISES(-3, QvlDecodeFormValue(NULL));
}

TEST(QvlUtil, EscapeString) {
  EXPECT_STREQ("a%20b%3Fc", QvlEscapeString("a b?c"));
  EXPECT_STREQ("%25%20%3F%2B%26%3C%3E%3B%22%23", QvlEscapeString("% ?+&<>;\"#"));
  EXPECT_STREQ("x%0D%0Ay%09%7F%C3%A9", QvlEscapeString("x\r\ny\t\x7f\xc3\xa9"));
  EXPECT_STREQ("safe-_.~/=:@!$*'(),AZaz09", QvlEscapeString("safe-_.~/=:@!$*'(),AZaz09"));
  // Escaping and decoding give the text back.
  std::string all;
  for (int c = 1; c < 256; c++) all.push_back((char)c);
  std::string round = QvlEscapeString(all.c_str());
  EXPECT_EQ(all, _InPlace(QvlUnescapeString, round));
  // A result too long for the area is cut after a whole escape, never in the middle of one.
  std::string blanks(5000, ' ');
  std::string cut = QvlEscapeString(blanks.c_str());
  EXPECT_EQ(0u, cut.size() % 3);
  EXPECT_LT(cut.size(), (size_t)QVL_ESCAPE_BUFFER);
  EXPECT_GT(cut.size(), (size_t)QVL_ESCAPE_BUFFER - 4);
  QVL_EXPECT_RAISES(-3, QvlEscapeString(NULL));
}

TEST(QvlUtil, EscapeSgml) {
  EXPECT_STREQ("a &lt;&amp; b > &quot;q&quot;", QvlEscapeSgml("a <& b > \"q\""));
  std::string amps(3000, '&');
  std::string cut = QvlEscapeSgml(amps.c_str());
  EXPECT_EQ(0u, cut.size() % 5);
  EXPECT_LT(cut.size(), (size_t)QVL_ESCAPE_BUFFER);
  QVL_EXPECT_RAISES(-3, QvlEscapeSgml(NULL));
}

TEST(QvlUtil, StrToULong) {
  char* end = NULL;
  const char* text = "1234abc";
  EXPECT_EQ(1234ul, QvlStrToULong(text, &end));
  EXPECT_EQ(text + 4, end);
  const char* none = "x1";
  EXPECT_EQ(0ul, QvlStrToULong(none, &end));
  EXPECT_EQ(none, end);
  EXPECT_EQ(0ul, QvlStrToULong("-5", NULL));
  std::string huge = std::string(9000, '9') + ";";
  EXPECT_EQ(ULONG_MAX, QvlStrToULong(huge.c_str(), &end));
  EXPECT_EQ(';', *end);
  QVL_EXPECT_RAISES(-3, QvlStrToULong(NULL, &end));
}

TEST(QvlUtil, TextOnlyClient) {
  QvlDatabase* fields = QvlDbaseNew(0);
  EXPECT_FALSE(QvlQueryClientCapability(fields, 0));
  char* agent = (char*)OSmalloc(64);
  strcpy(agent, "Mozilla/2.0 (compatible; lYnX/2.8)");
  QvlDbasePut(fields, "user-agent", agent);
  EXPECT_TRUE(QvlQueryClientCapability(fields, 0));
  EXPECT_FALSE(QvlQueryClientCapability(fields, 1));
  strcpy(agent, "Mozilla/5.0");
  EXPECT_FALSE(QvlQueryClientCapability(fields, 0));
  QVL_EXPECT_RAISES(-3, QvlQueryClientCapability(NULL, 0));
  QvlDbaseDelete(fields, OSfree);
}

TEST(QvlUtil, GetStringReadsOneLineWithoutControlBytes) {
  std::string input = "GET /a\tb HTTP/1.0\r\nHost: x\r\n";
  input += std::string(20000, 'l') + "\n";
  input += std::string(QVL_GETSTRING_MAX + 5000, 'm') + "\n";
  input += "last";
  FILE* f = fmemopen(&input[0], input.size(), "r");
  char* line = QvlGetString(f);
  EXPECT_STREQ("GET /ab HTTP/1.0", line);
  OSfree(line);
  line = QvlGetString(f);
  EXPECT_STREQ("Host: x", line);
  OSfree(line);
  line = QvlGetString(f);
  EXPECT_EQ(std::string(20000, 'l'), line);  // grows past its first 8192 bytes
  OSfree(line);
  line = QvlGetString(f);  // an over-long line is kept up to the limit, the rest dropped
  EXPECT_EQ(std::string(QVL_GETSTRING_MAX, 'm'), line);
  OSfree(line);
  line = QvlGetString(f);
  EXPECT_STREQ("last", line);
  OSfree(line);
  line = QvlGetString(f);
  EXPECT_STREQ("", line);
  OSfree(line);
  fclose(f);
  QVL_EXPECT_RAISES(-3, QvlGetString(NULL));
}
