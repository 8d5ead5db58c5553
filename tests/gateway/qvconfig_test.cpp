// Configuration files: line syntax, the three levels, the port file and lookups; the list of the keys that
// are read, held to the code.
#include "gateway/qvconfig.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    // Bytes from 128 up are letters, in UTF-8 and in ISO 8859-1 alike: only blanks are trimmed.
    {"MERO_A = DIR=Caf\xc3\xa9\n", "MERO_A", "DIR=Caf\xc3\xa9", 0},
    {"MERO_A = \xc3\x89t\xc3\xa9 \t\n", "MERO_A", "\xc3\x89t\xc3\xa9", 0},
    {"MERO_A =\xe9\xe9\n", "MERO_A", "\xe9\xe9", 0},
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

// A line is read whole however long it is: a piece of a long value is never read as a line of its own
// (here one that would set MERO_JUNK and cut MERO_COLLECTIONS short, or be named as a key nothing reads),
// and a line holding a NUL byte, which would cut it short, is refused with its number.
TEST(QvlConfig, LongLinesAreReadWhole) {
  std::string value;
  for (int i = 0; value.size() < 40000; i++) value += "@c" + std::to_string(i) + "=Collection " + std::to_string(i) + ";";
  // Where a reader in pieces of 8,191 bytes would begin a line: "MERO_JUNK = x".
  size_t at = 8191 - strlen("MERO_COLLECTIONS = ");
  value.replace(at, 14, "MERO_JUNK = x ");
  value.replace(2 * 8191 - strlen("MERO_COLLECTIONS = "), 14, "MERO_JUNK = y ");
  std::string dir = QvlTestMakeDir();
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_COLLECTIONS = " + value + "\nMERO_HOST = after\n");
  ASSERT_EQ(1, QvlCfgInitialise(1, dir.c_str()));
  EXPECT_EQ(value, QvlCfgLookup("MERO_COLLECTIONS"));
  EXPECT_EQ(nullptr, QvlCfgLookup("MERO_JUNK"));
  EXPECT_STREQ("after", QvlCfgLookup("MERO_HOST"));
  std::vector<std::string> unknown;
  auto collect = [](const char* key, void* data) { ((std::vector<std::string>*)data)->push_back(key); };
  QvlCfgForEachUnknownKey(collect, &unknown);
  EXPECT_TRUE(QvlCfgForEachUnknownKeyInFile((dir + "/tavorin.cfg").c_str(), collect, &unknown));
  EXPECT_TRUE(unknown.empty()) << unknown[0];
  QvlCfgShutdown();

  const char withNul[] = "MERO_A = a\nMERO_B = b\0c\nMERO_C = c\n";
  QvlTestWriteFile(dir + "/tavorin.cfg", std::string(withNul, sizeof withNul - 1));
  QVL_EXPECT_RAISES(-5, QvlCfgInitialise(1, dir.c_str()));
  EXPECT_EQ("Configuration file read error: " + dir + "/tavorin.cfg line 2 is not \"KEY = value\".",
            std::string(QvlCfgLastError()));
  EXPECT_EQ(nullptr, QvlCfgLookup("MERO_B"));
  QvlCfgShutdown();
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

// A load that raises -4; apart, so that the recovery point's frame holds no loop of the caller.
static void ExpectOpenRaises(int level, const char* dir) { QVL_EXPECT_RAISES(-4, QvlCfgInitialise(level, dir)); }

// A configuration file that is there but cannot be read (a link that loops, a folder; on the engine's
// road also one without read permission) is no configuration: the level raises -4 and the last error names
// the first such file and the reason, even when the other file of the level could be read. Only a file that
// is not there is skipped.
TEST(QvlConfig, AFileThatCannotBeReadIsNamedWithItsReason) {
  const std::string loop = "Too many levels of symbolic links", folder = "it is not a regular file",
                    nowhere = "it is a link that leads nowhere";
  struct Case {
    const char* name;
    int level, port;
    const char* general;  // "loop", "folder", "nowhere", "missing" or the file's text
    const char* portFile;
    const char* named;    // null: loaded; else the file named, before its reason
    std::string reason;
  } cases[] = {
      {"general loops", 1, 0, "loop", "missing", "tavorin.cfg", loop},
      {"general a folder", 1, 0, "folder", "missing", "tavorin.cfg", folder},
      {"port file loops", 1, 8080, "MERO_A = a\n", "loop", "tavorin_8080.cfg", loop},
      {"both unreadable", 1, 8080, "folder", "loop", "tavorin.cfg", folder},
      {"general missing", 1, 8080, "missing", "MERO_A = a\n", nullptr, ""},
      {"collection loops", 2, 0, "loop", "missing", "tavorin.cfg", loop},
      // A link whose target is away (on a disk that is not mounted) is no file that is not there.
      {"general leads nowhere", 1, 0, "nowhere", "missing", "tavorin.cfg", nowhere},
      {"collection leads nowhere", 2, 0, "nowhere", "missing", "tavorin.cfg", nowhere},
      {"collection port file leads nowhere", 2, 8080, "MERO_A = a\n", "nowhere", "tavorin_8080.cfg", nowhere},
      // A collection folder that cannot be entered is named by whoever reads the folder.
      {"collection folder loops", 2, 8080, "folder loop", "missing", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string server = QvlTestMakeDir(), dir = c.level == 1 ? server : QvlTestMakeDir();
    QvlTestWriteFile(server + "/tavorin.cfg", "MERO_S = s\n");
    auto make = [&](const std::string& file, const char* what) {
      unlink(file.c_str());
      if (std::string(what) == "loop")
        ASSERT_EQ(0, symlink(file.c_str(), file.c_str()));
      else if (std::string(what) == "nowhere")
        ASSERT_EQ(0, symlink((file + ".away").c_str(), file.c_str()));
      else if (std::string(what) == "folder")
        ASSERT_EQ(0, mkdir(file.c_str(), 0755));
      else if (std::string(what) != "missing")
        QvlTestWriteFile(file, what);
    };
    if (std::string(c.general) == "folder loop") {
      dir += "/loop";
      ASSERT_EQ(0, symlink(dir.c_str(), dir.c_str()));
    } else {
      make(dir + "/tavorin.cfg", c.general);
      make(dir + "/tavorin_8080.cfg", c.portFile);
    }
    QvlCfgSetPortNum(c.port);
    if (c.level == 2) {
      ASSERT_EQ(1, QvlCfgInitialise(1, server.c_str()));
    }
    if (c.named) {
      ExpectOpenRaises(c.level, dir.c_str());
      EXPECT_EQ("Cannot open " + dir + "/" + c.named + ": " + c.reason, QvlCfgLastError());
    } else if (c.level == 2) {
      EXPECT_EQ(0, QvlCfgInitialise(c.level, dir.c_str()));
      EXPECT_STREQ("s", QvlCfgLookup("MERO_S"));
    } else {
      EXPECT_EQ(1, QvlCfgInitialise(c.level, dir.c_str()));
      EXPECT_STREQ("a", QvlCfgLookup("MERO_A"));
    }
    QvlCfgShutdown();
  }
  // Without any file the server level is not loaded, and the last error names the file looked for.
  std::string empty = QvlTestMakeDir();
  EXPECT_EQ(0, QvlCfgInitialise(1, empty.c_str()));
  EXPECT_EQ("Cannot open " + empty + "/tavorin.cfg: No such file or directory", QvlCfgLastError());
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

// Every "MERO_..." name in the code is either a key in QvlCfgKnownKeys or one of the names below, which
// are no keys of the configuration (request and page variables, an environment variable); a name handed
// straight to a configuration lookup is always a known key; and every known key is named somewhere else in
// the code. A key that new code reads and the list lacks would be named by the daemon as a key that nothing
// reads: this holds the two together.
TEST(QvlConfig, TheKnownKeysAreTheKeysTheCodeReads) {
  const std::set<std::string> notKeys = {
      "MERO_BOOK", "MERO_BOOKALIAS", "MERO_BUTTONBAR", "MERO_COLLECTION", "MERO_COLLECTIONALIAS",
      "MERO_CONFIGDIR", "MERO_DIRECTORY", "MERO_ELEMENT", "MERO_GENTOC", "MERO_HITS", "MERO_LISTING",
      "MERO_NAVHINTS", "MERO_ORIGINAL_URL", "MERO_QUERY", "MERO_REDIRECT", "MERO_REMOTE_HOST", "MERO_REMOTE_IP",
      "MERO_REMOTE_USER", "MERO_REQUEST_SIZE", "MERO_SEARCH", "MERO_SEARCHERROR", "MERO_SEARCHHITLINE",
      "MERO_SEARCHLEVEL", "MERO_SEARCHTEMPLATE", "MERO_SUBDOCADDR", "MERO_TEXTSTYLES", "MERO_TITLE",
      "MERO_TOCSTYLES", "MERO_TRANSFORMED_URL", "MERO_URL"};
  std::set<std::string> known;
  for (const char* const* k = QvlCfgKnownKeys; *k != NULL; k++) {
    EXPECT_TRUE(known.insert(*k).second) << *k << " twice";
    EXPECT_EQ(notKeys.count(*k), 0u) << *k;
  }
  const std::regex name("\"(MERO_[A-Z0-9_]+)\"");
  const std::regex lookup("(Cfg|Config|CfgLookup|_textMode)\\(\"(MERO_[A-Z0-9_]+)\"");
  std::set<std::string> named;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVORIN_SOURCE_DIR "/src")) {
    std::string path = entry.path().string();
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    files++;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string code = text.str();
    bool table = entry.path() == std::filesystem::path(TAVORIN_SOURCE_DIR "/src/gateway/qvconfig.cpp");
    for (std::sregex_iterator i(code.begin(), code.end(), name), e; i != e; ++i) {
      std::string n = (*i)[1];
      EXPECT_TRUE(known.count(n) || notKeys.count(n))
          << n << " in " << path << " is neither a known key nor a variable";
      if (!table) named.insert(n);
    }
    for (std::sregex_iterator i(code.begin(), code.end(), lookup), e; i != e; ++i)
      EXPECT_TRUE(known.count((*i)[2])) << (*i)[2] << " is looked up in " << path;
  }
  EXPECT_GT(files, 100);
  for (const std::string& k : known) EXPECT_TRUE(named.count(k)) << k << " is known but nothing reads it";
  EXPECT_TRUE(QvlCfgIsKnownKey("mero_passwd_file"));
  EXPECT_FALSE(QvlCfgIsKnownKey("MERO_PASSWORD_FILE"));
}
