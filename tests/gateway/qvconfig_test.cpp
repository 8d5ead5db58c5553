// Configuration files: line syntax, the three levels, the port file and lookups.
#include "gateway/qvconfig.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"

struct SyntaxCase {
  const char* text;
  const char* key;
  const char* value;  // null: the key is absent
  int raised;         // 0, or the exception the file raises
};

static const SyntaxCase kSyntax[] = {
    {"MERO_A = value\n", "MERO_A", "value", 0},
    {"MERO_A =value\n", "MERO_A", "value", 0},
    {"MERO_A=value\n", "MERO_A", NULL, -5},   // the key must be followed by a blank
    {"MERO_A= value\n", "MERO_A", NULL, -5},  // "=" glued to the key belongs to it
    {"MERO_A = \n", "MERO_A", NULL, -5},      // missing value
    {"MERO_A =", "MERO_A", NULL, -5},
    {"MERO_A\n", "MERO_A", NULL, -5},
    {"MERO_A value\n", "MERO_A", NULL, -5},  // no "="
    {"MERO_A = # only a comment\n", "MERO_A", NULL, -5},
    {"  MERO_A\t=\t a b  c \t\n", "MERO_A", "a b  c", 0},
    {"MERO_A = x # trailing comment\n", "MERO_A", "x", 0},
    {"MERO_A = a=b = c\n", "MERO_A", "a=b = c", 0},
    {"MERO_A = crlf\r\n", "MERO_A", "crlf", 0},
    {"mero_a = lower\n", "MERO_A", "lower", 0},
    {"# comment\n\n   \n\t# indented comment\nMERO_A = after\n", "MERO_A", "after", 0},
    {"MERO_NOT_A_KNOWN_KEY = kept\n", "mero_not_a_known_key", "kept", 0},
    {"MERO_A = first\nMERO_A = second\n", "MERO_A", "second", 0},
    {"MERO_B = ok\nbroken line\nMERO_A = never read\n", "MERO_B", "ok", -5},
};

TEST(QvlConfig, LineSyntax) {
  for (const SyntaxCase& c : kSyntax) {
    SCOPED_TRACE(c.text);
    std::string dir = QvlTestMakeDir();
    QvlTestWriteFile(dir + "/tavorin.cfg", c.text);
    if (c.raised != 0) {
      QVL_EXPECT_RAISES(c.raised, QvlCfgInitialise(1, dir.c_str()));
    } else {
      EXPECT_EQ(1, QvlCfgInitialise(1, dir.c_str()));
    }
    ASSERT_TRUE(QvlCfgIsSafeToLookStuffUp());
    const char* got = QvlCfgLookup(c.key);
    if (c.value == NULL)
      EXPECT_EQ(nullptr, got);
    else
      EXPECT_STREQ(c.value, got);
    if (c.raised != 0) {
      EXPECT_EQ(nullptr, QvlCfgLookup("MERO_A"));  // nothing after the bad line
    }
    QvlCfgShutdown();
  }
}

TEST(QvlConfig, LevelsOverrideInOrder) {
  std::string server = QvlTestMakeDir(), coll = QvlTestMakeDir(), book = QvlTestMakeDir();
  QvlTestWriteFile(server + "/tavorin.cfg", "MERO_X = server\nMERO_Y = server\nMERO_Z = server\n");
  QvlTestWriteFile(coll + "/tavorin.cfg", "MERO_X = collection\nMERO_Y = collection\n");
  QvlTestWriteFile(book + "/tavorin.cfg", "MERO_X = book\n");
  QVL_EXPECT_RAISES(-3, QvlCfgLookup("MERO_X"));  // nothing loaded yet
  EXPECT_FALSE(QvlCfgIsSafeToLookStuffUp());
  ASSERT_EQ(1, QvlCfgInitialise(1, server.c_str()));
  ASSERT_EQ(1, QvlCfgInitialise(2, coll.c_str()));
  ASSERT_EQ(1, QvlCfgInitialise(3, book.c_str()));
  EXPECT_STREQ("book", QvlCfgLookup("mero_x"));
  EXPECT_STREQ("collection", QvlCfgLookup("MERO_Y"));
  EXPECT_STREQ("server", QvlCfgLookup("MERO_Z"));
  EXPECT_EQ(nullptr, QvlCfgLookup("MERO_NONE"));
  EXPECT_EQ(nullptr, QvlCfgLookup("MERO_PORT"));  // no port set

  QVL_EXPECT_RAISES(-6, QvlCfgInitialise(2, coll.c_str()));  // loaded twice
  QVL_EXPECT_RAISES(-6, QvlCfgInitialise(4, coll.c_str()));
  QVL_EXPECT_RAISES(-6, QvlCfgInitialise(0, coll.c_str()));
  QVL_EXPECT_RAISES(-3, QvlCfgLookup(NULL));

  QvlCfgShutdown();
  EXPECT_FALSE(QvlCfgIsSafeToLookStuffUp());
  QVL_EXPECT_RAISES(-3, QvlCfgLookup("MERO_X"));
  QVL_EXPECT_RAISES(-3, QvlCfgInitialise(2, NULL));
  // A directory without any file is not a loaded configuration, but the level is made.
  std::string empty = QvlTestMakeDir();
  EXPECT_EQ(0, QvlCfgInitialise(1, empty.c_str()));
  QvlCfgShutdown();
}

TEST(QvlConfig, PortFile) {
  std::string both = QvlTestMakeDir(), portOnly = QvlTestMakeDir();
  QvlTestWriteFile(both + "/tavorin.cfg", "MERO_A = general\nMERO_B = general\nMERO_PORT = 1\n");
  QvlTestWriteFile(both + "/tavorin_8080.cfg", "MERO_A = port\nMERO_PORT = 2\n");
  QvlTestWriteFile(portOnly + "/tavorin_8080.cfg", "MERO_A = port only\n");

  // Port 0: only the general file.
  QvlCfgSetPortNum(0);
  ASSERT_EQ(1, QvlCfgInitialise(1, both.c_str()));
  EXPECT_STREQ("general", QvlCfgLookup("MERO_A"));
  EXPECT_STREQ("1", QvlCfgLookup("MERO_PORT"));
  QvlCfgShutdown();

  // The port file overrides the general file, and MERO_PORT is the port whatever the files say.
  QvlCfgSetPortNum(8080);
  ASSERT_EQ(1, QvlCfgInitialise(1, both.c_str()));
  EXPECT_STREQ("port", QvlCfgLookup("MERO_A"));
  EXPECT_STREQ("general", QvlCfgLookup("MERO_B"));
  EXPECT_STREQ("8080", QvlCfgLookup("MERO_PORT"));
  QvlCfgShutdown();  // also clears the port

  QvlCfgSetPortNum(8080);
  ASSERT_EQ(1, QvlCfgInitialise(1, portOnly.c_str()));
  EXPECT_STREQ("port only", QvlCfgLookup("MERO_A"));
  QvlCfgShutdown();
  // After shutdown the port is 0 again, so the port file alone is no configuration.
  EXPECT_EQ(0, QvlCfgInitialise(1, portOnly.c_str()));
  QvlCfgShutdown();
}

TEST(QvlConfig, ServerDirectoryDefaults) {
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_FROM = environment\n");
  setenv("MERO_CONFIGDIR", dir.c_str(), 1);
  ASSERT_EQ(1, QvlCfgInitialise(1, NULL));
  EXPECT_STREQ("environment", QvlCfgLookup("MERO_FROM"));
  QvlCfgShutdown();

  // Without the variable: "../data/config" relative to the working directory.
  unsetenv("MERO_CONFIGDIR");
  std::string root = QvlTestMakeDir();
  std::string cwd = root + "/bin";
  ASSERT_EQ(0, system(("mkdir -p " + root + "/data/config " + cwd).c_str()));
  QvlTestWriteFile(root + "/data/config/tavorin.cfg", "MERO_FROM = default\n");
  ASSERT_EQ(0, chdir(cwd.c_str()));
  ASSERT_EQ(1, QvlCfgInitialise(1, NULL));
  EXPECT_STREQ("default", QvlCfgLookup("MERO_FROM"));
  QvlCfgShutdown();
}
