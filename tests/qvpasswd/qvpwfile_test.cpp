// The shared reader of the password file, its password check and its line checks.
#include "gateway/qvpwfile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A stream over text, as a file would give it.
FILE* Stream(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// The user ids of every entry read up to the end of the entries.
std::vector<std::string> Users(const std::string& text) {
  FILE* f = Stream(text);
  QvlPwEnt e;
  std::vector<std::string> users;
  while (QvlPwFileReadEntry(f, &e) == 1) users.push_back(e.pw_name);
  fclose(f);
  return users;
}

TEST(QvpwfileTest, FieldsKeepTheirPlaces) {
  struct Case {
    const char* line;
    const char *name, *passwd;
    long uid, gid;
    const char *gecos, *dir, *shell;
  } cases[] = {
      {"u:$h:12:34:Real Name:/home/u:/bin/sh\n", "u", "$h", 12, 34, "Real Name", "/home/u", "/bin/sh"},
      // An empty password field stays empty: the numbers never become the password.
      {"u::7:::x:\n", "u", "", 7, 0, "", "x", ""},
      {"u:$h:::Name::\n", "u", "$h", 0, 0, "Name", "", ""},
      {"u:$h\n", "u", "$h", 0, 0, "", "", ""},
      {"u:$h:abc:-3:g\r\n", "u", "$h", 0, -3, "g", "", ""},
      {":$h:::::\n", "", "$h", 0, 0, "", "", ""},
      {"u:$h:1:2:g:d:s:extra\n", "u", "$h", 1, 2, "g", "d", "s:extra"},
      {"u:$h:::last line without line end", "u", "$h", 0, 0, "last line without line end", "", ""},
  };
  for (const Case& c : cases) {
    FILE* f = Stream(c.line);
    QvlPwEnt e;
    ASSERT_EQ(QvlPwFileReadEntry(f, &e), 1) << c.line;
    EXPECT_STREQ(e.pw_name, c.name) << c.line;
    EXPECT_STREQ(e.pw_passwd, c.passwd) << c.line;
    EXPECT_EQ(e.pw_uid, c.uid) << c.line;
    EXPECT_EQ(e.pw_gid, c.gid) << c.line;
    EXPECT_STREQ(e.pw_gecos, c.gecos) << c.line;
    EXPECT_STREQ(e.pw_dir, c.dir) << c.line;
    EXPECT_STREQ(e.pw_shell, c.shell) << c.line;
    EXPECT_EQ(QvlPwFileReadEntry(f, &e), 0);
    fclose(f);
  }
}

TEST(QvpwfileTest, EndOfEntriesAndOverLongLines) {
  EXPECT_EQ(Users(""), std::vector<std::string>{});
  EXPECT_EQ(Users("a:$1\nb:$2\n"), (std::vector<std::string>{"a", "b"}));
  // An empty line ends the entries: a line after it is never read.
  EXPECT_EQ(Users("a:$1\n\nb:$2\n"), std::vector<std::string>{"a"});
  EXPECT_EQ(Users("\na:$1\n"), std::vector<std::string>{});

  // A line of 255 bytes with its line end is read; a longer one is skipped whole, never split up.
  std::string longest = "c:" + std::string(QVL_PWFILE_LINE_MAX - 3, 'x') + "\n";
  ASSERT_EQ(longest.size(), (size_t)QVL_PWFILE_LINE_MAX);
  EXPECT_EQ(Users(longest + "d:$4\n"), (std::vector<std::string>{"c", "d"}));
  std::string tooLong = "e:" + std::string(QVL_PWFILE_LINE_MAX - 2, 'x') + "f:$5\n";
  EXPECT_EQ(Users("a:$1\n" + tooLong + "b:$2\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Users("a:$1\n" + tooLong), std::vector<std::string>{"a"});
  EXPECT_EQ(Users(tooLong + "\nb:$2\n"), std::vector<std::string>{});
}

TEST(QvpwfileTest, ReadFailureIsReported) {
  FILE* f = fopen("/", "r");  // a directory: opening works, reading fails
  ASSERT_NE(f, nullptr);
  QvlPwEnt e;
  EXPECT_EQ(QvlPwFileReadEntry(f, &e), -1);
  fclose(f);
  EXPECT_EQ(QvlPwFileReadEntry(nullptr, &e), -1);
}

// Builds an entry from one line, as the reader gives it.
QvlPwEnt Entry(const std::string& line) {
  FILE* f = Stream(line + "\n");
  QvlPwEnt e;
  EXPECT_EQ(QvlPwFileReadEntry(f, &e), 1);
  fclose(f);
  return e;
}

TEST(QvpwfileTest, PasswordsAreCheckedAgainstSaltedHashes) {
  char h1[QVL_PWFILE_HASH_SIZE], h2[QVL_PWFILE_HASH_SIZE];
  ASSERT_EQ(QvlPwFileHashPassword("open sesame", h1, sizeof h1), 0);
  ASSERT_EQ(QvlPwFileHashPassword("open sesame", h2, sizeof h2), 0);
  EXPECT_STRNE(h1, h2);  // a fresh salt every time
  EXPECT_EQ(h1[0], '$');
  EXPECT_EQ(strstr(h1, "sesame"), nullptr);

  QvlPwEnt e = Entry(std::string("ali:") + h1 + ":::Ali::");
  EXPECT_EQ(QvlPwFileCheckPassword(&e, "open sesame"), 1);
  EXPECT_EQ(QvlPwFileCheckPassword(&e, "Open sesame"), 0);
  EXPECT_EQ(QvlPwFileCheckPassword(&e, "open sesam"), 0);
  EXPECT_EQ(QvlPwFileCheckPassword(&e, ""), 0);
  EXPECT_EQ(QvlPwFileCheckPassword(&e, nullptr), 0);

  // Entries that never authenticate, whatever the password.
  struct Case {
    const char* line;
    const char* password;
  } never[] = {
      {"ali::0:0:Ali::", ""},          // empty password field
      {"ali::0:0:Ali::", "0"},         // the field after it does not move up
      {"ali", ""},                     // no password field at all
      {"ali:secret:::::", "secret"},   // a clear-text password
      {"ali:abJnggxhB/yWI:::::", "x"},  // an old two-letter-salt hash
      {"ali:$:::::", ""},
      {"ali:$y$garbage:::::", "garbage"},
  };
  for (const Case& c : never) {
    QvlPwEnt n = Entry(c.line);
    EXPECT_EQ(QvlPwFileCheckPassword(&n, c.password), 0) << c.line;
  }

  EXPECT_EQ(QvlPwFileHashPassword("", h1, sizeof h1), -1);
  EXPECT_EQ(QvlPwFileHashPassword(std::string(QVL_PWFILE_PASSWORD_MAX + 1, 'p').c_str(), h1, sizeof h1), -1);
  EXPECT_EQ(QvlPwFileHashPassword("pw", h1, 10), -1);  // does not fit
}

TEST(QvpwfileTest, LinesAreFormattedOnlyFromValidFields) {
  char line[QVL_PWFILE_LINE_MAX + 1];
  EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "bob", "$y$abc", "Bob B"), 21);
  EXPECT_STREQ(line, "bob:$y$abc:::Bob B::\n");
  EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "bob", "$y$abc", ""), 16);
  EXPECT_STREQ(line, "bob:$y$abc:::::\n");

  const char* bad[] = {"a:b", "a\nb", "a\rb"};
  for (const char* b : bad) {
    EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, b, "$y$abc", ""), -1) << b;
    EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "bob", b, ""), -1) << b;
    EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "bob", "$y$abc", b), -1) << b;
  }
  // The longest line that the reader takes whole, and one byte more.
  std::string name(QVL_PWFILE_LINE_MAX - 10, 'n');
  EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "u", "$h", name.c_str()), QVL_PWFILE_LINE_MAX);
  name += "n";
  EXPECT_EQ(QvlPwFileFormatLine(line, sizeof line, "u", "$h", name.c_str()), -1);
}

}  // namespace
