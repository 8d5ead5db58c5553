// Request evaluation: header fields, the request line, the query as forms environment, engine variables,
// image-map clicks, redirect commands, access control and method dispatch.
#include "gateway/qvhttp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "gateway/qvconfig.h"
#include "gateway/qvforms.h"
#include "gateway/qvmime.h"

namespace {

class QvlHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);  // pages are looked up by locale
    root_ = QvlTestMakeDir();
    QvlTestWriteFile(root_ + "/f.txt", "text file\n");
    QvlTestWriteFile(root_ + "/a b.txt", "blank\n");
    QvlTestWriteFile(root_ + "/caf\xe9", "accent\n");
    // The directory-service page shows the variables a request ends up with.
    QvlTestWriteFile(root_ + "/vars.html", "[$A][$MERO_SEARCH][$MERO_HOST][$MERO_MAXBYTES][$MERO_COLLECTION]");
    fields_ = QvlHttpFieldDatabaseNew();
    QvlMimeInitialise("/nonexistent/mime.types");
  }
  void TearDown() override {
    QvlHttpFieldDatabaseDelete(fields_);
    QvlMimeShutdown();
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
  }
  void Configure(const std::string& extra = "") {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    std::string dir = QvlTestServerConfig(root_, extra);
    ASSERT_TRUE(QvlCfgInitialise(1, dir.c_str()));
  }
  std::string Evaluate(const std::string& line) {
    QvlString* r = QvlHttpEvaluateRequest(line.c_str(), fields_, nullptr);
    std::string out(QvlStrCString(r), QvlStrLength(r));
    QvlStrDelete(r);
    return out;
  }
  // The status line of the answer, checking on the way that the answer is complete.
  std::string Status(const std::string& line) {
    std::string response = Evaluate(line);
    size_t end = response.find("\r\n\r\n");
    EXPECT_NE(std::string::npos, end) << line;
    std::string body = response.substr(end + 4);
    EXPECT_NE(std::string::npos, response.find("Content-length: " + std::to_string(body.size()) + "\r\n")) << line;
    return response.substr(0, response.find("\r\n"));
  }
  std::string Body(const std::string& line) {
    std::string response = Evaluate(line);
    return response.substr(response.find("\r\n\r\n") + 4);
  }
  std::string root_;
  QvlDatabase* fields_ = nullptr;
};

std::string Field(QvlDatabase* t, const char* name) {
  const char* v = (const char*)QvlDbaseGet(t, name);
  return v ? v : "<none>";
}

}  // namespace

TEST_F(QvlHttpTest, HeaderFieldsKeptAndJoined) {
  const char* lines[] = {
      "Accept: text/html\r\n",   "Accept:image/gif\r\n",   "Accept:    \r\n",
      "User-Agent:    Lynx/2  \r\n", "Referer : ignored\r\n", "Accept-Language: de\r\n",
      "X-Other: y\r\n",          "no colon here\r\n",       "content-LENGTH:12\r\n",
      "From: me@example\n",      "MERO_REMOTE_HOST: spoofed\r\n", "Location: \xe9t\xe9\r\n",
  };
  for (const char* line : lines) QvlHttpParseRequestField(fields_, line);
  EXPECT_EQ("text/html, image/gif", Field(fields_, "accept"));
  EXPECT_EQ("Lynx/2  ", Field(fields_, "User-Agent"));  // blanks before the line end stay
  EXPECT_EQ("12", Field(fields_, "Content-length"));
  EXPECT_EQ("me@example", Field(fields_, "From"));
  EXPECT_EQ("<none>", Field(fields_, "Referer"));
  EXPECT_EQ("<none>", Field(fields_, "Referer "));
  EXPECT_EQ("\xe9t\xe9", Field(fields_, "Location"));  // a value's first byte from 128 up stays
  EXPECT_EQ("<none>", Field(fields_, "Accept-Language"));
  EXPECT_EQ("<none>", Field(fields_, "X-Other"));
  EXPECT_EQ("<none>", Field(fields_, "MERO_REMOTE_HOST"));

  QVL_EXPECT_RAISES(-3, QvlHttpParseRequestField(nullptr, "Accept: x\r\n"));
  QVL_EXPECT_RAISES(-3, QvlHttpParseRequestField(fields_, nullptr));
}

TEST_F(QvlHttpTest, OverlongHeaderLineIsRefusedNotCut) {
  Configure();
  std::string line = "User-Agent: " + std::string(QVL_HTTP_MAX_FIELD_LINE, 'x') + "\r\n";
  QvlHttpParseRequestField(fields_, line.c_str());
  EXPECT_EQ("<none>", Field(fields_, "User-Agent"));
  EXPECT_EQ("HTTP/1.0 400 Bad Request ", Status("GET /f.txt HTTP/1.0"));
}

TEST_F(QvlHttpTest, RequestLines) {
  Configure();
  struct Case {
    std::string line;
    const char* status;
  } cases[] = {
      {"GET /f.txt HTTP/1.0", "HTTP/1.0 200 OK "},
      {"get /f.txt http/1.0\r\n", "HTTP/1.0 200 OK "},
      {"GET /f.txt HTTP/0.9", "HTTP/1.0 200 OK "},
      {"GET /f.txt HTTP/1.1", "HTTP/1.0 200 OK "},
      {"GET /f.txt HTTP/1.12", "HTTP/1.0 200 OK "},
      {"GET /a b.txt HTTP/1.0", "HTTP/1.0 200 OK "},   // the URL may hold blanks
      {"GET /a%20b.txt HTTP/1.0", "HTTP/1.0 200 OK "},  // and escapes
      {"GET /caf\xe9 HTTP/1.0", "HTTP/1.0 200 OK "},    // a byte from 128 up is part of the URL
      {"GET /f.txt\xa0 HTTP/1.0", "HTTP/1.0 404 Not found "},
      {"GET /f.txt HTTP/2.0", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt HTTP/1.", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt HTTP/1.x", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt HTTP/10", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt FTP/1.0", "HTTP/1.0 400 Bad Request "},
      {"GET", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt", "HTTP/1.0 400 Bad Request "},
      {"GET  HTTP/1.0", "HTTP/1.0 400 Bad Request "},
      {"", "HTTP/1.0 400 Bad Request "},
      {"   \r\n", "HTTP/1.0 400 Bad Request "},
      {"GET /f.txt%00.gif HTTP/1.0", "HTTP/1.0 400 Bad Request "},
      {"GET /f%0d%0aX: y HTTP/1.0", "HTTP/1.0 400 Bad Request "},
      {"GET /" + std::string(QVL_HTTP_MAX_REQUEST_LINE, 'a') + " HTTP/1.0", "HTTP/1.0 414 Request-URI Too Long "},
      {"BREW /f.txt HTTP/1.0", "HTTP/1.0 501 Not Implemented "},
      {"POST /f.txt HTTP/1.0", "HTTP/1.0 405 Method Not Allowed "},
      {"put /f.txt HTTP/1.0", "HTTP/1.0 405 Method Not Allowed "},
      {"DELETE /f.txt HTTP/1.0", "HTTP/1.0 405 Method Not Allowed "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, Status(c.line)) << c.line.substr(0, 60);
  QVL_EXPECT_RAISES(-3, QvlHttpEvaluateRequest(nullptr, fields_, nullptr));
}

TEST_F(QvlHttpTest, QueryBecomesTheEnvironment) {
  Configure("MERO_COLLECTMAGIC = /colls\n");
  struct Case {
    const char* line;
    const char* body;
  } cases[] = {
      // Values are decoded once, "+" as a blank: what a browser encoded stays what was typed.
      {"GET /dirsvc?A=%2541 HTTP/1.0", "[%41][][h.example][5000][/colls]"},
      {"GET /dirsvc?A=x+y%2B HTTP/1.0", "[x y+][][h.example][5000][/colls]"},
      {"GET /dirsvc?MERO_SEARCH=C%2B%2B HTTP/1.0", "[][C++][h.example][5000][/colls]"},
      {"GET /dirsvc?MERO_SEARCH=C%252B HTTP/1.0", "[][C%2B][h.example][5000][/colls]"},
      // Plain words are the search, split at "+"; an encoded "+" belongs to its word.
      {"GET /dirsvc?alpha+beta HTTP/1.0", "[][alpha OR beta][h.example][5000][/colls]"},
      {"GET /dirsvc?C%2B%2B+50%25 HTTP/1.0", "[][C++ OR 50%][h.example][5000][/colls]"},
      // The server's identity is its own; the reader's options are the reader's.
      {"GET /dirsvc?MERO_HOST=evil.example;MERO_MAXBYTES=9;MERO_COLLECTION=c HTTP/1.0", "[][][h.example][9][c]"},
      // A search is searched as typed, never read as a template.
      {"GET /dirsvc?A=1;MERO_SEARCH=x$A HTTP/1.0", "[1][x$A][h.example][5000][/colls]"},
      {"GET /dirsvc?MERO_SEARCH=US%245+a%5Cb+%24MERO_HOST HTTP/1.0", "[][US$5 a\\b $MERO_HOST][h.example][5000][/colls]"},
      // A query form's template takes the form's fields, their values as typed; its own "\$" stays.
      {"GET /dirsvc?A=C%2B%2B;MERO_SEARCHTEMPLATE=%24A+in+%5C%24x HTTP/1.0", "[C++][C++ in $x][h.example][5000][/colls]"},
      {"GET /dirsvc?A=%24MERO_HOST%5C;MERO_SEARCHTEMPLATE=%24A HTTP/1.0",
       "[$MERO_HOST\\][$MERO_HOST\\][h.example][5000][/colls]"},
      // Request values are escaped before they reach a page.
      {"GET /dirsvc?A=%3Cb%3E%26%22 HTTP/1.0", "[&lt;b&gt;&amp;&quot;][][h.example][5000][/colls]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, Body(c.line)) << c.line;
}

TEST_F(QvlHttpTest, EngineVariablesAndDecoding) {
  Configure("MERO_PORT = 8080\nMERO_ELEMENTADDRTYPE = GID\nMERO_COLLECTMAGIC = /colls\n");
  QvlList* env = QvlFormsEnvCreate("MERO_PORT=1;MERO_ELEMENTADDRTYPE=EID;x=%2541+b");
  QvlHttpAddEngineVariables(env);
  EXPECT_STREQ("8080", QvlFormsEnvLookup(env, "MERO_PORT"));
  EXPECT_STREQ("h.example", QvlFormsEnvLookup(env, "MERO_HOST"));
  EXPECT_STREQ("EID", QvlFormsEnvLookup(env, "MERO_ELEMENTADDRTYPE"));
  EXPECT_STREQ("5000", QvlFormsEnvLookup(env, "MERO_MAXBYTES"));
  EXPECT_STREQ("/colls", QvlFormsEnvLookup(env, "MERO_COLLECTION"));
  QvlHttpDecodeEnvValues(env);
  EXPECT_STREQ("%41 b", QvlFormsEnvLookup(env, "x"));
  QvlListDelete(env, QvlFormsDataPairDelete);
  QVL_EXPECT_RAISES(-3, QvlHttpAddEngineVariables(nullptr));
}

TEST_F(QvlHttpTest, ImageMapClicks) {
  struct Case {
    const char* query;
    int is;
    double x, y;
  } cases[] = {
      {"12,34", 1, 12, 34}, {"0,0", 1, 0, 0},  {"12,34x", 0, 0, 0}, {"12,", 0, 0, 0}, {",3", 0, 0, 0},
      {"-1,2", 0, 0, 0},    {"1,-2", 0, 0, 0}, {"", 0, 0, 0},       {"a,b", 0, 0, 0}, {"1,2,3", 0, 0, 0},
  };
  for (const Case& c : cases) {
    double x = -1, y = -1;
    EXPECT_EQ(c.is, QvlLooksLikeIsmapXY(c.query, &x, &y)) << c.query;
    if (c.is) {
      EXPECT_EQ(c.x, x);
      EXPECT_EQ(c.y, y);
    }
  }
  // A click on something that is no image map has no target.
  Configure();
  EXPECT_EQ("HTTP/1.0 404 Not found ", Status("GET /f.txt?3,4 HTTP/1.0"));
  EXPECT_EQ("HTTP/1.0 200 OK ", Status("GET /f.txt?3,4x HTTP/1.0"));
}

TEST_F(QvlHttpTest, AccessControlComesBeforeRedirectCommands) {
  // A host list that refuses everyone (plain mode has no peer fields).
  Configure("MERO_HOST_ACL = nobody.example\n");
  EXPECT_EQ("HTTP/1.0 403 Forbidden ", Status("GET /f.txt HTTP/1.0"));
  EXPECT_EQ("HTTP/1.0 403 Forbidden ", Status("GET /c/b/12?MERO_REDIRECT=nexthit HTTP/1.0"));
  // Without a host list a redirect command that finds no target is answered 404.
  Configure("");
  EXPECT_EQ("HTTP/1.0 404 Not found ", Status("GET /c/b/12?MERO_REDIRECT=nexthit HTTP/1.0"));
  EXPECT_EQ("HTTP/1.0 404 Not found ", Status("GET /c/b/12?MERO_REDIRECT=bogus HTTP/1.0"));
}

TEST_F(QvlHttpTest, PostOutsideTheCgiPrefix) {
  Configure("MERO_CGIMAGIC = /cgi-bin\n");
  EXPECT_EQ("HTTP/1.0 405 Method Not Allowed ", Status("POST /x HTTP/1.0"));
  EXPECT_NE("HTTP/1.0 405 Method Not Allowed ", Status("POST /cgi-bin/x HTTP/1.0"));
  // The prefix is tested on the normalised path.
  EXPECT_EQ("HTTP/1.0 405 Method Not Allowed ", Status("POST /cgi-bin/../x HTTP/1.0"));
}

TEST_F(QvlHttpTest, RemoteFields) {
  // A peer without an address.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  QvlHttpAddRemoteDataFields(fields_, pair[0]);
  EXPECT_EQ("UNKNOWN ADDRESS", Field(fields_, "MERO_REMOTE_IP"));
  EXPECT_EQ("unknown_host", Field(fields_, "MERO_REMOTE_HOST"));
  EXPECT_EQ("unknown_user", Field(fields_, "MERO_REMOTE_USER"));
  close(pair[0]);
  close(pair[1]);

  // A loopback connection gives its dotted address.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, (struct sockaddr*)&a, sizeof a));
  socklen_t n = sizeof a;
  getsockname(listener, (struct sockaddr*)&a, &n);
  listen(listener, 1);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, (struct sockaddr*)&a, sizeof a));
  int server = accept(listener, nullptr, nullptr);
  QvlHttpAddRemoteDataFields(fields_, server);
  EXPECT_EQ("127.0.0.1", Field(fields_, "MERO_REMOTE_IP"));
  std::string host = Field(fields_, "MERO_REMOTE_HOST");
  for (char c : host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << host;
  close(server);
  close(client);
  close(listener);
}
