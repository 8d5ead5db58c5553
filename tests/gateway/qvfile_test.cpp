// Path normalisation, joining, loading text files below the document root and what a path names.
#include "gateway/qvfile.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gateway/qvconfig.h"
#include "gateway/qvstring.h"
#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"

// Copies the path into a writable, NUL-terminated buffer, because normalisation rewrites the
// string in place and returns the same buffer.
static std::string _Normalise(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  char* out = QvlFileNormalisePath(buf.data());
  EXPECT_EQ(buf.data(), out);
  return out;
}

TEST(QvlFile, NormalisePath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"//a//b//", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/./a", "/a"},
      {"/a/./", "/a"},
      {"/a/.", "/a/."},  // a final "." stays
      {".", "."},
      {"./a", "a"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/a/..", ""},
      {"/..", ""},
      {"/../x", "/x"},
      {"/docs/../../etc/x", "/etc/x"},
      {"/a/../../../../b/../c", "/c"},
      {"../a", "a"},
      {"../../a/b", "a/b"},
      {"a/b/../../..", ""},
      {"a//b/./../c/", "a/c"},
      {"/a/..b/c..", "/a/..b/c.."},  // dots inside names are names
      {"/a/.../b", "/a/.../b"},
      {"/a/b./c", "/a/b./c"},
      {"/a/.b/..", "/a"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // nothing is decoded here: an escaped name is a plain name
  };
  // Taking "/docs/../../etc/x" as an example: "docs" is entered, the first ".." leaves it, the
  // second finds nothing to leave and is dropped, so "/etc/x" remains. A leading "/" stays, and a
  // path that reduces to nothing gives "".
  for (const Case& c : cases) EXPECT_EQ(c.out, _Normalise(c.in)) << "input " << c.in;

  // Text after a NUL byte is not part of the path.
  char withNul[] = "/a/../..\0/../../etc";
  // Only "/a/../.." is read: "a" is left by the first "..", the second is dropped, and nothing
  // remains.
  EXPECT_STREQ("", QvlFileNormalisePath(withNul));
  QVL_EXPECT_RAISES(-3, QvlFileNormalisePath(NULL));
}

// Resolves a normalised path the way the file system would below a root, counting how deep it gets: it
// must never go above the root.
static bool _StaysBelowRoot(const std::string& path) {
  // Depth is the number of directory levels entered. An empty or "." segment leaves it as it is,
  // and a ".." that would make it negative means the path reached above the root.
  int depth = 0;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (--depth < 0) return false;
    } else if (!seg.empty() && seg != ".") {
      depth++;
    }
    // Steps past the slash, or past the end on the last segment, which ends the loop.
    i = j + 1;
  }
  return true;
}

TEST(QvlFile, NormalisedPathsNeverClimbAboveTheRoot) {
  // A fixed seed gives the same 20000 paths, each of 0 to 11 pieces, on every run, so a failure
  // can be reproduced from its traced input.
  std::mt19937 rng(20240611);
  const std::vector<std::string> pieces = {"/", "//", ".", "..", "...", "a", "b.", "%2e", "%2e%2e", "./", "../", "\\"};
  for (int n = 0; n < 20000; n++) {
    std::string path;
    int count = (int)(rng() % 12);
    for (int k = 0; k < count; k++) path += pieces[rng() % pieces.size()];
    std::string out = _Normalise(path);
    SCOPED_TRACE("input \"" + path + "\" gave \"" + out + "\"");
    ASSERT_TRUE(_StaysBelowRoot(out));
    // The output has no doubled slash, no trailing slash, no "/./" inside and no "./" at the
    // start. rfind("./", 0) returns 0 only for a string that starts with it.
    ASSERT_EQ(std::string::npos, out.find("//"));
    ASSERT_TRUE(out.empty() || out.back() != '/');
    ASSERT_EQ(std::string::npos, out.find("/./"));
    ASSERT_NE(0u, out.rfind("./", 0));
    if (!out.empty()) {
      // Whether the path is absolute or relative is kept. An empty output is skipped, since "/"
      // alone normalises to "".
      ASSERT_EQ(path[0] == '/', out[0] == '/');
    }
    ASSERT_EQ(out, _Normalise(out));  // normalising twice changes nothing
  }
}

TEST(QvlFile, Sprint) {
  char buf[64];
  // The two parts are joined with a slash even when the second already starts with one, so the
  // doubled slash stays.
  EXPECT_STREQ("/srv//C/http404.html", QvlFileSprint(buf, "/srv", "/C/http404.html"));
  EXPECT_STREQ("dir/name", QvlFileSprint(buf, "dir", "name"));
  QVL_EXPECT_RAISES(-3, QvlFileSprint(NULL, "a", "b"));
  QVL_EXPECT_RAISES(-3, QvlFileSprint(buf, NULL, "b"));
  QVL_EXPECT_RAISES(-3, QvlFileSprint(buf, "a", NULL));
}

TEST(QvlFile, LoadTextFileTriesRootThenWorkingDirectoryThenPath) {
  std::string root = QvlTestMakeDir(), work = QvlTestMakeDir(), elsewhere = QvlTestMakeDir();
  ASSERT_EQ(0, mkdir((root + "/C").c_str(), 0755));
  ASSERT_EQ(0, mkdir((work + "/C").c_str(), 0755));
  QvlTestWriteFile(root + "/C/page.html", "from root");
  QvlTestWriteFile(work + "/C/page.html", "from working directory");
  QvlTestWriteFile(work + "/C/only-work.html", "only in working directory");
  QvlTestWriteFile(elsewhere + "/abs.html", std::string("abs\0olute", 9));
  QvlTestWriteFile(root + "/tavorin.cfg", "MERO_ROOTDIR = " + root + "\n");
  // The working directory becomes the test's own folder, the place paths are resolved in when no
  // root is configured.
  ASSERT_EQ(0, chdir(work.c_str()));

  // Without configuration the working directory is the root.
  QvlString* s = QvlFileLoadTextFile("/C/page.html");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("from working directory", QvlStrCString(s));
  QvlStrDelete(s);

  // The configuration in root names root as MERO_ROOTDIR. From here on a path is looked for below
  // that root first.
  ASSERT_EQ(1, QvlCfgInitialise(1, root.c_str()));
  s = QvlFileLoadTextFile("/C/page.html");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("from root", QvlStrCString(s));
  QvlStrDelete(s);
  // This file exists only below the working directory, and it is still found there after the root
  // misses.
  s = QvlFileLoadTextFile("C/only-work.html");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("only in working directory", QvlStrCString(s));
  QvlStrDelete(s);
  s = QvlFileLoadTextFile((elsewhere + "/abs.html").c_str());
  ASSERT_NE(nullptr, s);
  // Nine bytes are loaded, so the NUL inside the file is kept and the length counts bytes, not the
  // C string.
  EXPECT_EQ(9u, QvlStrLength(s));
  QvlStrDelete(s);
  EXPECT_EQ(nullptr, QvlFileLoadTextFile("/C/missing.html"));
  EXPECT_EQ(nullptr, QvlFileLoadTextFile("/C"));  // a directory is no text file
  QVL_EXPECT_RAISES(-3, QvlFileLoadTextFile(NULL));
  // Shuts the configuration down, so the next test starts without a root.
  QvlCfgShutdown();
}

TEST(QvlFile, WhatAPathNames) {
  std::string root = QvlTestMakeDir();
  ASSERT_EQ(0, mkdir((root + "/dir").c_str(), 0755));
  QvlTestWriteFile(root + "/dir/file.txt", "x");
  QvlTestWriteFile(root + "/tavorin.cfg", "MERO_ROOTDIR = " + root + "\n");
  ASSERT_EQ(1, QvlCfgInitialise(1, root.c_str()));
  EXPECT_TRUE(QvlFilePathPointsToFile("/dir/file.txt"));
  EXPECT_FALSE(QvlFilePathPointsToFile("/dir"));
  EXPECT_FALSE(QvlFilePathPointsToFile("/dir/none"));
  EXPECT_TRUE(QvlFilePathPointsToDirectory("/dir"));
  // An empty path names the configured root itself, which is a directory.
  EXPECT_TRUE(QvlFilePathPointsToDirectory(""));
  EXPECT_FALSE(QvlFilePathPointsToDirectory("/dir/file.txt"));
  EXPECT_FALSE(QvlFilePathPointsToDirectory("/none"));
  // The path as given is looked at first.
  EXPECT_TRUE(QvlFilePathPointsToFile((root + "/tavorin.cfg").c_str()));
  QVL_EXPECT_RAISES(-3, QvlFilePathPointsToFile(NULL));
  QVL_EXPECT_RAISES(-3, QvlFilePathPointsToDirectory(NULL));
  QvlCfgShutdown();
}
