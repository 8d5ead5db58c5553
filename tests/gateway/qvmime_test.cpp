// MIME types by extension and the response header lines.
#include "gateway/qvmime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gmock/gmock.h>

#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>

#include "gateway/qvstring.h"
#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"

using ::testing::HasSubstr;

TEST(QvlMime, LookupByExtension) {
  std::string dir = QvlTestMakeDir();
  // The map mixes comment and blank lines, tab separators, a trailing # comment, a type with no
  // extension, a CRLF ending, a type followed only by a blank, an extension listed twice, and
  // extensions made of bytes from 128 up.
  QvlTestWriteFile(dir + "/mime.types",
                   "# types\n"
                   "text/html html htm\n"
                   "\n"
                   "image/gif\tgif # comment gifx\n"
                   "application/octet-stream\n"  // no extension: ignored
                   "text/plain txt\r\n"
                   "application/x-empty \n"
                   "text/x-old old\n"
                   "text/x-new old\n"
                   "text/x-acc caf\xc3\xa9 \xe9t\xe9\n");
  // Before the map is initialised, every lookup returns null.
  EXPECT_EQ(nullptr, QvlMimeFilenameToMimeType("a.html"));  // no map yet
  QvlMimeInitialise((dir + "/mime.types").c_str());
  struct Case {
    const char* name;
    const char* type;
  };
  // Only the text after the last dot counts, with case ignored. "x.gifx" fails because gifx sits
  // after the #. For "old" the later line wins. The dot in "dir.d/file" belongs to the directory,
  // and ".html" is all extension.
  const Case cases[] = {
      {"index.html", "text/html"}, {"INDEX.HTM", "text/html"}, {"x.Gif", "image/gif"},
      {"a.b.txt", "text/plain"},   {"archive.tar.gif", "image/gif"}, {"noext", nullptr},
      {"name.", nullptr},          {"x.gifx", nullptr},        {"x.old", "text/x-new"},
      {"dir.d/file", nullptr},     {".html", "text/html"},
      // Bytes from 128 up belong to the extension they are in.
      {"x.caf\xc3\xa9", "text/x-acc"}, {"x.caf", nullptr}, {"x.\xe9t\xe9", "text/x-acc"}, {"x.t", nullptr},
  };
  for (const Case& c : cases) {
    const char* got = QvlMimeFilenameToMimeType(c.name);
    if (c.type == nullptr)
      EXPECT_EQ(nullptr, got) << c.name;
    else
      EXPECT_STREQ(c.type, got) << c.name;
  }
  QVL_EXPECT_RAISES(-3, QvlMimeFilenameToMimeType(NULL));
  QvlMimeShutdown();
  // After shutdown, lookups return null again.
  EXPECT_EQ(nullptr, QvlMimeFilenameToMimeType("index.html"));
}

// A line of the map is read whole however many extensions it lists: none of them is taken for a type.
TEST(QvlMime, LongLinesAreReadWhole) {
  std::string dir = QvlTestMakeDir();
  std::string line = "application/x-many";
  // The line is built as "e0 e1 ..." until it is at least 30000 bytes long. The txt line after it
  // must still be read.
  for (int i = 0; line.size() < 30000; i++) line += " e" + std::to_string(i);
  QvlTestWriteFile(dir + "/mime.types", line + "\ntext/plain txt\n");
  QvlMimeInitialise((dir + "/mime.types").c_str());
  std::istringstream words(line);
  std::string type, ext;
  words >> type;
  while (words >> ext) ASSERT_STREQ("application/x-many", QvlMimeFilenameToMimeType(("x." + ext).c_str())) << ext;
  EXPECT_STREQ("text/plain", QvlMimeFilenameToMimeType("x.txt"));
  QvlMimeShutdown();
}

TEST(QvlMime, MissingFileLeavesAnEmptyMap) {
  std::string dir = QvlTestMakeDir();
  // A file that is not there and ones that cannot be read are named, each with its reason, once.
  ASSERT_EQ(0, symlink("loop.types", (dir + "/loop.types").c_str()));
  ASSERT_EQ(0, mkdir((dir + "/folder.types").c_str(), 0755));
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {{"folder.types", "it is not a regular file"},
               {"loop.types", "Too many levels of symbolic links"},
               {"none.types", "No such file or directory"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    QvlMimeInitialise((dir + "/" + c.file).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("(ERROR) Unable to open MIME type map " + dir + "/" + c.file + ": " + c.reason + ".\n"));
    // A single line break means each failure is reported with exactly one line.
    EXPECT_EQ(1u, (size_t)std::count(err.begin(), err.end(), '\n'));
  }
  EXPECT_EQ(nullptr, QvlMimeFilenameToMimeType("index.html"));
  char* text = NULL;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  QvlMimeDump(f);
  fclose(f);
  // After a failed open the map exists but is empty, which the dump shows as "[   0] <EMPTY>".
  // After shutdown the dump reports the database as not loaded.
  EXPECT_EQ(0u, std::string(text, size).find("[   0] <EMPTY>\n"));
  free(text);
  QvlMimeShutdown();
  text = NULL;
  f = open_memstream(&text, &size);
  QvlMimeDump(f);
  fclose(f);
  EXPECT_EQ("MIME type database not loaded.", std::string(text, size));
  free(text);
  QVL_EXPECT_RAISES(-3, QvlMimeDump(NULL));
}

TEST(QvlMime, DefaultTypesFileOfTheDataDirectory) {
  // "../data/config/mime.types" from the working directory.
  std::string root = QvlTestMakeDir();
  // bin and data/config are siblings, so from bin the relative path ../data/config/mime.types
  // reaches the file.
  ASSERT_EQ(0, system(("mkdir -p " + root + "/data/config " + root + "/bin").c_str()));
  QvlTestWriteFile(root + "/data/config/mime.types", "text/html html\n");
  ASSERT_EQ(0, chdir((root + "/bin").c_str()));
  QvlMimeInitialise(NULL);
  EXPECT_STREQ("text/html", QvlMimeFilenameToMimeType("x.HTML"));
  QvlMimeShutdown();
}

TEST(QvlMime, BasicHeaderLines) {
  QvlString* h = QvlMimeGenerateBasicHeader("text/html", 1234);
  std::string text = QvlStrCString(h);
  // Date has the form "Weekday, DD-Mon-YY HH:MM:SS GMT" with a two-digit year. Every line ends in
  // CRLF, and no empty line follows Content-length.
  std::regex expected(
      "Date: (Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday), [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n"
      "Server: Tavorin/1\\.0\\([A-Za-z]+\\)\r\n"
      "MIME-Version: 1\\.0\r\n"
      "Content-type: text/html\r\n"
      "Content-length: 1234\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  QvlStrDelete(h);
  // A type can never break the header apart.
  h = QvlMimeGenerateBasicHeader("text/html\r\nSet-Cookie: x", 0);
  // CR and LF in the type are percent-encoded as %0D%0A, so the added text stays inside the
  // Content-type line.
  EXPECT_THAT(std::string(QvlStrCString(h)), HasSubstr("Content-type: text/html%0D%0ASet-Cookie: x\r\n"));
  QvlStrDelete(h);
  QVL_EXPECT_RAISES(-3, QvlMimeGenerateBasicHeader(NULL, 0));
}

TEST(QvlMime, LocationLine) {
  QvlString* h = QvlMimeGenerateLocationHeaderLine("http://host/a?b=c");
  EXPECT_STREQ("Location: http://host/a?b=c\r\n", QvlStrCString(h));
  QvlStrDelete(h);
  h = QvlMimeGenerateLocationHeaderLine("/x\r\nSet-Cookie: y\n\x01");
  // CR, LF and byte 1 are percent-encoded, while "?" and "=" in the first URL are left as they
  // are.
  EXPECT_STREQ("Location: /x%0D%0ASet-Cookie: y%0A%01\r\n", QvlStrCString(h));
  QvlStrDelete(h);
  QVL_EXPECT_RAISES(-3, QvlMimeGenerateLocationHeaderLine(NULL));
}
