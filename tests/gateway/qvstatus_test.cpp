// Status responses, redirects, the built-in status page, directory listings and the retrieval
// confirmation.
#include "gateway/qvstatus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "fixtures/response.h"
#include "gateway/qvconfig.h"
#include "gateway/qvlog.h"

namespace {

const std::string kGolden = std::string(TEST_SOURCE_DIR) + "/fixtures/pages/";

class QvlStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LANG", "C", 1); }  // pages are looked up by locale
  void TearDown() override {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
  }
  void Configure(const std::string& lines) {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    std::string dir = QvlTestMakeDir();
    QvlTestWriteFile(dir + "/tavorin.cfg", lines);
    ASSERT_TRUE(QvlCfgInitialise(1, dir.c_str()));
  }
};

std::string Take(QvlString* s) {
  std::string out(QvlStrCString(s), QvlStrLength(s));
  QvlStrDelete(s);
  return out;
}

using Response = QvlTestResponse;

Response Parse(const std::string& text) {
  Response r = QvlTestParseResponse(text);
  EXPECT_TRUE(r.complete) << text;
  return r;
}

}  // namespace

TEST_F(QvlStatusTest, BuiltInStatusPageMatchesGolden) {
  EXPECT_EQ(QvlTestReadFile(kGolden + "default_404.html"),
            Take(QvlHtmlGenerateDefaultMessage(QVL_HTTP_NOT_FOUND, "Not found")));
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateDefaultMessage(QVL_HTTP_NOT_FOUND, nullptr));
}

TEST_F(QvlStatusTest, StatusResponseWithBuiltInPage) {
  std::string root = QvlTestMakeDir();  // no page files in it
  Configure("MERO_ROOTDIR = " + root + "\n");
  Response r = Parse(Take(QvlHttpGenerateMessage(404)));
  EXPECT_EQ("HTTP/1.0 404 Not found ", r.statusLine);
  EXPECT_EQ((std::vector<std::string>{"Date", "Server", "MIME-Version", "Content-type", "Content-length"}),
            r.names);
  EXPECT_EQ("text/html", r.Field("Content-type"));
  EXPECT_EQ(std::to_string(r.body.size()), r.Field("Content-length"));
  EXPECT_EQ(QvlTestReadFile(kGolden + "default_404.html"), r.body);

  // A code outside the table is answered as 500, but the access log keeps the code as given.
  Configure("MERO_ROOTDIR = " + root + "\nMERO_ACCESSLOG = ON\nMERO_ACCESSLOGPATH = " + root + "/access\n");
  QvlLogSetAccessRequest("GET /x HTTP/1.0");
  r = Parse(Take(QvlHttpGenerateMessage(299)));
  QvlLogTransaction();
  EXPECT_EQ("HTTP/1.0 500 Server Error ", r.statusLine);
  EXPECT_NE(std::string::npos, r.body.find("<H1>500 Server Error</H1>"));
  EXPECT_NE(std::string::npos, QvlTestReadFile(root + "/access").find("\"GET /x HTTP/1.0\" 299 "));
}

TEST_F(QvlStatusTest, StatusPageFileWithAdministrator) {
  std::string root = QvlTestMakeDir();
  mkdir((root + "/C").c_str(), 0755);
  QvlTestWriteFile(root + "/C/http404.html", "Missing. Ask $MERO_ADMINISTRATOR.\n");
  struct Case {
    const char* config;
    const char* page;
  } cases[] = {
      {"", "Missing. Ask root.\n"},
      {"MERO_HOST = h.example\n", "Missing. Ask root@h.example.\n"},
      {"MERO_HOST = h.example\nMERO_ADMINISTRATOR = web\n", "Missing. Ask web@h.example.\n"},
      {"MERO_HOST = h.example\nMERO_ADMINISTRATOR = a@b.example\n", "Missing. Ask a@b.example.\n"},
      {"MERO_ADMINISTRATOR = <a>&\n", "Missing. Ask &lt;a&gt;&amp;.\n"},
  };
  for (const Case& c : cases) {
    Configure("MERO_ROOTDIR = " + root + "\n" + c.config);
    Response r = Parse(Take(QvlHttpGenerateMessage(404)));
    EXPECT_EQ("HTTP/1.0 404 Not found ", r.statusLine);
    EXPECT_EQ(c.page, r.body) << c.config;
    EXPECT_EQ(std::to_string(r.body.size()), r.Field("Content-length"));
  }
}

TEST_F(QvlStatusTest, UnauthorizedCarriesTheChallenge) {
  Configure("MERO_HOST = h.example\nMERO_ROOTDIR = " + QvlTestMakeDir() + "\n");
  Response r = Parse(Take(QvlHttpGenerateMessage(401)));
  EXPECT_EQ("HTTP/1.0 401 Unauthorized ", r.statusLine);
  ASSERT_EQ(6u, r.names.size());
  EXPECT_EQ("WWW-Authenticate", r.names[5]);
  EXPECT_EQ("Basic realm=\"h.example\"", r.values[5]);
}

TEST_F(QvlStatusTest, Redirects) {
  Configure("MERO_HOST = h\n");
  Response r = Parse(Take(QvlHttpGenerateRedirectMessage(302, "http://h/a?b=1;c=2")));
  EXPECT_EQ("HTTP/1.0 302 Moved Temporarily ", r.statusLine);
  EXPECT_EQ((std::vector<std::string>{"Date", "Server", "MIME-Version", "Content-type", "Content-length",
                                      "Location"}),
            r.names);
  EXPECT_EQ("http://h/a?b=1;c=2", r.Field("Location"));
  EXPECT_EQ(std::to_string(r.body.size()), r.Field("Content-length"));
  EXPECT_NE(std::string::npos,
            r.body.find("<H1>302 This document has moved to <A HREF=\"http://h/a?b=1;c=2\">here</A></H1>"));

  // CR and LF cannot start a header line of their own; quotes cannot leave the attribute.
  std::string text = Take(QvlHttpGenerateRedirectMessage(301, "/x\r\nSet-Cookie: a=b\"><script>"));
  r = Parse(text);
  EXPECT_EQ("HTTP/1.0 301 Moved Permanently ", r.statusLine);
  EXPECT_EQ("/x%0D%0ASet-Cookie:%20a=b%22%3E%3Cscript%3E", r.Field("Location"));
  EXPECT_EQ(6u, r.names.size());
  EXPECT_EQ(std::string::npos, r.body.find("<script>"));

  EXPECT_EQ("HTTP/1.0 500 Server Error ", Parse(Take(QvlHttpGenerateRedirectMessage(303, "/x"))).statusLine);

  // The target keeps its query separators and its fragment; the page writes "&" as a reference.
  r = Parse(Take(QvlHttpGenerateRedirectMessage(302, "/cgi/find?a=1&b=2#hit")));
  EXPECT_EQ("/cgi/find?a=1&b=2#hit", r.Field("Location"));
  EXPECT_NE(std::string::npos, r.body.find("<A HREF=\"/cgi/find?a=1&amp;b=2#hit\">here</A>")) << r.body;
}

namespace {

// A document root holding a directory "dir" with two files, a name that needs escaping, a hidden file
// and a sub-directory.
std::string MakeListingRoot() {
  std::string root = QvlTestMakeDir();
  std::string dir = root + "/dir";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/sub").c_str(), 0755);
  QvlTestWriteFile(dir + "/a.txt", "a");
  QvlTestWriteFile(dir + "/b b&<x>.gif", "b");
  QvlTestWriteFile(dir + "/.hidden", "h");
  return root;
}

}  // namespace

TEST_F(QvlStatusTest, DirectoryListingMatchesGolden) {
  std::string root = MakeListingRoot();
  Configure("MERO_ROOTDIR = " + root + "\nMERO_HOST = h.example\nMERO_PORT = 8080\n");
  EXPECT_EQ(QvlTestReadFile(kGolden + "listing_two_columns.html"), Take(QvlHtmlGenerateDirectoryListing("/dir")));

  // A name longer than 24 characters puts one entry on each line; icons come when both are configured.
  QvlTestWriteFile(root + "/dir/a-name-longer-than-24-chars", "");
  Configure("MERO_ROOTDIR = " + root +
            "\nMERO_HOST = h.example\nMERO_DIRICON = /icons/dir.gif\nMERO_FILEICON = /icons/file.gif\n");
  EXPECT_EQ(QvlTestReadFile(kGolden + "listing_one_column.html"), Take(QvlHtmlGenerateDirectoryListing("/dir")));
}

TEST_F(QvlStatusTest, DirectoryListingStaysInsideTheRoot) {
  std::string root = MakeListingRoot();
  std::string outside = QvlTestMakeDir();
  QvlTestWriteFile(outside + "/secret", "s");
  ASSERT_EQ(0, symlink(outside.c_str(), (root + "/dir/out").c_str()));
  Configure("MERO_ROOTDIR = " + root + "\nMERO_HOST = h\n");
  EXPECT_EQ(nullptr, QvlHtmlGenerateDirectoryListing("/dir/out"));
  EXPECT_EQ(nullptr, QvlHtmlGenerateDirectoryListing("/missing"));
  // ".." segments are taken off within the path.
  std::string page = Take(QvlHtmlGenerateDirectoryListing("/../../dir/.."));
  EXPECT_NE(std::string::npos, page.find(">dir</A>"));

  // Skipping back lists the nearest readable parent and links its entries.
  Configure("MERO_ROOTDIR = " + root + "\nMERO_HOST = h\nMERO_DIRSKIPBACK = yes\n");
  page = Take(QvlHtmlGenerateDirectoryListing("/dir/missing/deeper"));
  EXPECT_NE(std::string::npos, page.find("<A HREF=\"http://h/dir/a.txt\">a.txt</A>"));
  Configure("MERO_ROOTDIR = " + root + "\nMERO_HOST = h\nMERO_DIRSKIPBACK = no\n");
  EXPECT_EQ(nullptr, QvlHtmlGenerateDirectoryListing("/dir/missing"));
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateDirectoryListing(nullptr));
}

TEST_F(QvlStatusTest, RetrievalConfirmation) {
  std::string root = QvlTestMakeDir();
  mkdir((root + "/C").c_str(), 0755);
  Configure("MERO_ROOTDIR = " + root + "\n");
  EXPECT_EQ(nullptr, QvlHtmlGenerateRetrievalConfirmation("/big.gif", 12000));  // no template

  QvlTestWriteFile(root + "/C/confirm.html", "$MERO_ORIGINAL_URL|$MERO_TRANSFORMED_URL|$MERO_REQUEST_SIZE");
  struct Case {
    const char* url;
    unsigned size;
    const char* page;
  } cases[] = {
      {"/big.gif", 12000, "/big.gif|/big.gif?MERO_MAXBYTES=15000|12000"},
      {"/big.gif", 2499, "/big.gif|/big.gif?MERO_MAXBYTES=5000|2499"},
      {"/big.gif", 2500, "/big.gif|/big.gif?MERO_MAXBYTES=10000|2500"},
      {"/big.gif?a=1", 0, "/big.gif?a=1|/big.gif?a=1;MERO_MAXBYTES=5000|0"},
      {"/a\"b", 4294967295u, "/a%22b|/a%22b?MERO_MAXBYTES=4294970000|4294967295"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.page, Take(QvlHtmlGenerateRetrievalConfirmation(c.url, c.size))) << c.url << " " << c.size;
  QVL_EXPECT_RAISES(-3, QvlHtmlGenerateRetrievalConfirmation(nullptr, 1));
}

TEST_F(QvlStatusTest, ShippedConfirmationTemplateMatchesGolden) {
  Configure(std::string("MERO_ROOTDIR = ") + TAVORIN_DATA_DIR + "/docroot\n");
  EXPECT_EQ(QvlTestReadFile(kGolden + "confirm_shipped.html"),
            Take(QvlHtmlGenerateRetrievalConfirmation("/pics/map.gif?MERO_COLLECTION=c", 12000)));
}
