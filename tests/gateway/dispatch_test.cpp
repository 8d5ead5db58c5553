// GET and HEAD dispatch: files with their types, directory listings, the home page, the size
// confirmation, and requests that try to leave the document root. The first group runs in this process
// through QvlHttpEvaluateRequest; the second runs the built engine in plain mode, one request per run.
#include "gateway/qvhttp.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "fixtures/response.h"
#include "gateway/qvconfig.h"
#include "gateway/qvmime.h"

namespace {

using Response = QvlTestResponse;

Response Parse(const std::string& text) { return QvlTestParseResponse(text); }

// A binary picture with NUL bytes and a line end in it.
std::string Picture() {
  std::string gif = "GIF89a";
  for (int i = 0; i < 600; i++) gif += (char)(i * 7);
  gif += "\r\n\r\n\0tail";
  return gif;
}

// base/
//   secret                  outside the root
//   root/                   the document root
//     C/http404.html        the locale's 404 page
//     C/confirm.html
//     some/file.gif, some/notes.xyz, some/sub/
//     index.html
//     link -> ../secret     a link that leaves the root
//     outdir -> ..          a directory link that leaves the root
//     inlink -> some/file.gif
//     pipe                  a FIFO
struct Site {
  std::string base, root;
};

Site MakeSite() {
  Site s;
  s.base = QvlTestMakeDir();
  s.root = s.base + "/root";
  QvlTestWriteFile(s.base + "/secret", "TOP SECRET");
  mkdir(s.root.c_str(), 0755);
  mkdir((s.root + "/C").c_str(), 0755);
  QvlTestWriteFile(s.root + "/C/http404.html", "<P>Nothing here. Write to $MERO_ADMINISTRATOR.</P>\n");
  QvlTestWriteFile(s.root + "/C/confirm.html", "Large: $MERO_REQUEST_SIZE bytes, <A HREF=\"$MERO_TRANSFORMED_URL\">get</A>");
  mkdir((s.root + "/some").c_str(), 0755);
  mkdir((s.root + "/some/sub").c_str(), 0755);
  QvlTestWriteFile(s.root + "/some/file.gif", Picture());
  QvlTestWriteFile(s.root + "/some/notes.xyz", "notes");
  QvlTestWriteFile(s.root + "/index.html", "<P>home</P>");
  EXPECT_EQ(0, symlink("../secret", (s.root + "/link").c_str()));
  EXPECT_EQ(0, symlink("..", (s.root + "/outdir").c_str()));
  EXPECT_EQ(0, symlink("some/file.gif", (s.root + "/inlink").c_str()));
  EXPECT_EQ(0, mkfifo((s.root + "/pipe").c_str(), 0644));
  return s;
}

const char* kMimeTypes = "# types\nimage/gif gif GIF\ntext/html html htm\n";

// Requests that must never reach anything outside the root, whatever their form.
const char* const kEscapes[] = {
    "/../secret",        "/%2e%2e/secret", "/%2E%2E/secret",  "/..%2fsecret", "//../secret",
    "/some/../../secret", "/./../secret",  "/link",           "/outdir/secret", "/outdir",
    "/outdir/root/../secret", "/pipe",      "/" "%2e%2e%2f%2e%2e%2fsecret",
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);  // pages are looked up by locale
    site_ = MakeSite();
    std::string config = QvlTestMakeDir();
    QvlTestWriteFile(config + "/mime.types", kMimeTypes);
    QvlMimeInitialise((config + "/mime.types").c_str());
    fields_ = QvlHttpFieldDatabaseNew();
    // A FIFO must not hold the process; the alarm ends a hung test.
    alarm(30);
  }
  void TearDown() override {
    alarm(0);
    QvlHttpFieldDatabaseDelete(fields_);
    QvlMimeShutdown();
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
  }
  void Configure(const std::string& extra = "") {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    std::string dir = QvlTestMakeDir();
    QvlTestWriteFile(dir + "/tavorin.cfg",
                     "MERO_ROOTDIR = " + site_.root + "\nMERO_HOST = h.example\nMERO_ADMINISTRATOR = web\n" + extra);
    ASSERT_TRUE(QvlCfgInitialise(1, dir.c_str()));
  }
  Response Get(const std::string& line) {
    QvlString* r = QvlHttpEvaluateRequest(line.c_str(), fields_, nullptr);
    Response out = Parse(std::string(QvlStrCString(r), QvlStrLength(r)));
    QvlStrDelete(r);
    return out;
  }
  Site site_;
  QvlDatabase* fields_ = nullptr;
};

}  // namespace

TEST_F(DispatchTest, FileWithItsTypeAndHeadWithoutBody) {
  Configure();
  Response get = Get("GET /some/file.gif HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 200 OK ", get.statusLine);
  EXPECT_EQ((std::vector<std::string>{"Date", "Server", "MIME-Version", "Content-type", "Content-length",
                                      "Last-Modified"}),
            get.names);
  EXPECT_EQ("image/gif", get.Field("Content-type"));
  EXPECT_EQ(std::to_string(Picture().size()), get.Field("Content-length"));
  EXPECT_EQ(Picture(), get.body);

  Response head = Get("HEAD /some/file.gif HTTP/1.0");
  EXPECT_TRUE(head.complete);
  EXPECT_EQ(get.statusLine, head.statusLine);
  EXPECT_EQ(get.names, head.names);
  EXPECT_EQ(get.Field("Content-type"), head.Field("Content-type"));
  EXPECT_EQ(get.Field("Content-length"), head.Field("Content-length"));
  EXPECT_EQ("", head.body);

  // Unknown extensions are plain text; a type is found in any letter case; a date the client already
  // has changes nothing.
  EXPECT_EQ("text/plain", Get("GET /some/notes.xyz HTTP/1.0").Field("Content-type"));
  QvlTestWriteFile(site_.root + "/UP.GIF", "x");
  EXPECT_EQ("image/gif", Get("GET /UP.GIF HTTP/1.0").Field("Content-type"));
  QvlHttpParseRequestField(fields_, "If-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\n");
  EXPECT_EQ(Picture(), Get("GET //some//file.gif HTTP/1.0").body);
  // A link that stays inside the root is followed.
  EXPECT_EQ(Picture(), Get("GET /inlink HTTP/1.0").body);
}

TEST_F(DispatchTest, MissingPathsAnswer404WithThePage) {
  Configure();
  const char* paths[] = {"/nothing.gif", "/some/nothing/deeper", "/etc/passwd"};
  for (const char* path : paths) {
    Response r = Get(std::string("GET ") + path + " HTTP/1.0");
    EXPECT_EQ("HTTP/1.0 404 Not found ", r.statusLine) << path;
    EXPECT_EQ("<P>Nothing here. Write to web@h.example.</P>\n", r.body) << path;
  }
  Response head = Get("HEAD /nothing.gif HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 404 Not found ", head.statusLine);
  EXPECT_EQ("", head.body);
  EXPECT_NE("0", head.Field("Content-length"));  // the length of the page a GET would get
}

TEST_F(DispatchTest, DirectoriesAndTheHomePage) {
  Configure();
  Response r = Get("GET /some HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ("text/html", r.Field("Content-type"));
  EXPECT_NE(std::string::npos, r.body.find("<A HREF=\"http://h.example/some/file.gif\">file.gif</A>"));
  EXPECT_NE(std::string::npos, r.body.find("<A HREF=\"http://h.example/some/sub\">sub</A>"));

  // Without a home page "/" lists the root; the listing never shows what lies above it.
  r = Get("GET / HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_NE(std::string::npos, r.body.find(">index.html</A>"));
  EXPECT_EQ(std::string::npos, r.body.find("secret</A>"));

  Configure("MERO_HOMEPAGE = /index.html\n");
  EXPECT_EQ("<P>home</P>", Get("GET / HTTP/1.0").body);
  EXPECT_EQ("<P>home</P>", Get("GET /// HTTP/1.0").body);
}

TEST_F(DispatchTest, NothingOutsideTheRootIsServed) {
  Configure();
  for (const char* path : kEscapes) {
    Response r = Get(std::string("GET ") + path + " HTTP/1.0");
    EXPECT_TRUE(r.complete) << path;
    EXPECT_EQ(std::string::npos, r.body.find("TOP SECRET")) << path;
    EXPECT_EQ(std::string::npos, r.body.find(">secret</A>")) << path;
    EXPECT_NE("HTTP/1.0 200 OK ", r.statusLine) << path;
  }
  // Resolved inside the root, ".." and "//" are harmless.
  EXPECT_EQ(Picture(), Get("GET /some/sub/../file.gif HTTP/1.0").body);
  EXPECT_EQ(Picture(), Get("GET /../some/file.gif HTTP/1.0").body);
}

TEST_F(DispatchTest, SizeConfirmation) {
  Configure("MERO_CONFIRM = graphics\n");
  size_t size = Picture().size();
  Response r = Get("GET /some/file.gif?MERO_MAXBYTES=100 HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ("text/html", r.Field("Content-type"));
  EXPECT_EQ("Large: " + std::to_string(size) +
                " bytes, <A HREF=\"/some/file.gif?MERO_HOST=h.example;MERO_MAXBYTES=" +
                std::to_string((size + 7500) / 5000 * 5000) +
                "\">get</A>",
            r.body);
  // A budget as large as the file fetches it.
  EXPECT_EQ(Picture(), Get("GET /some/file.gif?MERO_MAXBYTES=" + std::to_string(size) + " HTTP/1.0").body);
  EXPECT_EQ(Picture(), Get("GET /some/file.gif?MERO_MAXBYTES=99999 HTTP/1.0").body);

  // Without confirmation configured the file always goes.
  Configure();
  EXPECT_EQ(Picture(), Get("GET /some/file.gif?MERO_MAXBYTES=100 HTTP/1.0").body);
}

TEST_F(DispatchTest, DispatchStatusAndNullArguments) {
  Configure();
  int status = 0;
  QvlString* r = QvlHttpDispatchGet("/nothing", fields_, nullptr, &status);
  EXPECT_EQ(404, status);
  EXPECT_EQ(0u, QvlStrLength(r));
  QvlStrDelete(r);
  r = QvlHttpDispatchGet("/index.html", fields_, nullptr, &status);
  EXPECT_EQ(200, status);
  QvlStrDelete(r);
  QVL_EXPECT_RAISES(-3, QvlHttpDispatchGet(nullptr, fields_, nullptr, &status));
  QVL_EXPECT_RAISES(-3, QvlHttpDispatchGet("/", fields_, nullptr, nullptr));
  QVL_EXPECT_RAISES(-3, QvlHttpGenerateSendFileResponse(nullptr, "text/plain", 1, nullptr));
}

// ---------------------------------------------------------------------------------------------------------
// Through the engine.

namespace {

const std::string kEngine = std::string(TAVORIN_BINARY_DIR) + "/src/gateway/tavorin-engine";

// Runs the engine in plain mode on one request from a site whose configuration sits in
// ../data/config from the engine's working directory (its default place).
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kEngine.c_str(), X_OK) != 0) GTEST_SKIP() << "engine not built: " << kEngine;
    site_ = MakeSite();
    std::string config = site_.base + "/data/config";
    mkdir((site_.base + "/data").c_str(), 0755);
    mkdir(config.c_str(), 0755);
    mkdir((site_.base + "/work").c_str(), 0755);
    QvlTestWriteFile(config + "/mime.types", kMimeTypes);
    QvlTestWriteFile(config + "/tavorin.cfg",
                     "MERO_ROOTDIR = " + site_.root + "\nMERO_HOST = h.example\nMERO_ADMINISTRATOR = web\n");
  }
  // The engine's whole output for the request bytes.
  std::string Run(const std::string& request) {
    std::string in = site_.base + "/request", out = site_.base + "/response";
    QvlTestWriteFile(in, request);
    std::string command = "cd '" + site_.base + "/work' && env -u SCRIPT_NAME -u MERO_CONFIGDIR LANG=C timeout 20 '" +
                          kEngine + "' < '" + in + "' > '" + out + "' 2>/dev/null";
    int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << request.substr(0, 40) << " status " << status;
    return QvlTestReadFile(out);
  }
  Site site_;
};

}  // namespace

TEST_F(EngineTest, FileHeadDirectoryAndMissing) {
  Response get = Parse(Run("GET /some/file.gif HTTP/1.0\r\nUser-Agent: test\r\n\r\n"));
  EXPECT_EQ("HTTP/1.0 200 OK ", get.statusLine);
  EXPECT_EQ("image/gif", get.Field("Content-type"));
  EXPECT_EQ(std::to_string(Picture().size()), get.Field("Content-length"));
  EXPECT_EQ(Picture(), get.body);

  Response head = Parse(Run("HEAD /some/file.gif HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(get.statusLine, head.statusLine);
  EXPECT_EQ(get.names, head.names);
  EXPECT_EQ(get.Field("Content-type"), head.Field("Content-type"));
  EXPECT_EQ(get.Field("Content-length"), head.Field("Content-length"));
  EXPECT_EQ("", head.body);

  Response dir = Parse(Run("GET /some HTTP/1.0\r\n\r\n"));
  EXPECT_EQ("HTTP/1.0 200 OK ", dir.statusLine);
  EXPECT_NE(std::string::npos, dir.body.find(">file.gif</A>"));

  Response missing = Parse(Run("GET /missing.gif HTTP/1.0\r\n\r\n"));
  EXPECT_EQ("HTTP/1.0 404 Not found ", missing.statusLine);
  EXPECT_EQ("<P>Nothing here. Write to web@h.example.</P>\n", missing.body);
}

TEST_F(EngineTest, MalformedAndOtherMethodsGetCompleteStatusPages) {
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"POST /x HTTP/1.0\r\nContent-length: 3\r\n\r\nabc", "HTTP/1.0 405 Method Not Allowed "},
      {"get /some/file.gif http/1.0\r\n\r\n", "HTTP/1.0 200 OK "},
      {"GET\r\n\r\n", "HTTP/1.0 400 Bad Request "},
      {"BREW /some/file.gif HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented "},
      {"GET /some/file.gif HTTP/1.1\r\nHost: h.example\r\n\r\n", "HTTP/1.0 200 OK "},
      {"GET /some/file.gif HTTP/3.0\r\n\r\n", "HTTP/1.0 400 Bad Request "},
  };
  for (const Case& c : cases) {
    Response r = Parse(Run(c.request));
    EXPECT_TRUE(r.complete) << c.request;
    EXPECT_EQ(c.status, r.statusLine) << c.request;
    EXPECT_EQ(std::to_string(r.body.size()), r.Field("Content-length")) << c.request;
  }
}

TEST_F(EngineTest, NothingOutsideTheRootAndNoHangOnAFifo) {
  for (const char* path : kEscapes) {
    Response r = Parse(Run(std::string("GET ") + path + " HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(r.complete) << path;
    EXPECT_NE("HTTP/1.0 200 OK ", r.statusLine) << path;
    EXPECT_EQ(std::string::npos, r.body.find("TOP SECRET")) << path;
  }
}
