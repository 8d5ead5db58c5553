// CGI scripts run through request evaluation in this process: the script's environment and arguments,
// what a client may and may not put into that environment, bodies in and out as bytes, header parsing,
// redirects, unparsed-header scripts, scripts that cannot run, and which files count as scripts.
#include "gateway/qvcgi.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "fixtures/response.h"
#include "gateway/qvconfig.h"
#include "gateway/qvhttp.h"
#include "base/os.h"
#include "gateway/qvmime.h"
#include "gateway/qvutil.h"

namespace {

const char* const kScripts[] = {"env.sh",  "echo.sh",   "early.sh",   "status.sh", "location.sh",
                                "loop.sh", "binary.sh", "nph-raw.sh", "fds.sh",    "tools.sh"};

// base/root          the document root, with root/cgi-bin as the CGI directory (so that its files are
//                    reachable as plain files too, unless the gateway refuses them)
// base/outside.sh    a script outside the CGI directory, linked from root/cgi-bin/link.sh
class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    base_ = QvlTestMakeDir();
    root_ = base_ + "/root";
    bin_ = root_ + "/cgi-bin";
    mkdir(root_.c_str(), 0755);
    mkdir(bin_.c_str(), 0755);
    for (const char* name : kScripts) {
      std::string text = QvlTestReadFile(std::string(TEST_SOURCE_DIR) + "/fixtures/cgi/" + name);
      ASSERT_FALSE(text.empty()) << name;
      Install(name, text, 0755);
    }
    Install("noexec.sh", "#!/bin/sh\necho never\n", 0644);
    Install("badinterp.sh", "#!/nonexistent/interpreter\n", 0755);
    QvlTestWriteFile(base_ + "/outside.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\noutside\\n'\n");
    chmod((base_ + "/outside.sh").c_str(), 0755);
    ASSERT_EQ(0, symlink((base_ + "/outside.sh").c_str(), (bin_ + "/link.sh").c_str()));
    QvlTestWriteFile(root_ + "/target.txt", "the target file");
    fields_ = QvlHttpFieldDatabaseNew();
    alarm(60);  // a hung script ends the test
  }
  void TearDown() override {
    alarm(0);
    QvlHttpFieldDatabaseDelete(fields_);
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
  }
  void Install(const std::string& name, const std::string& text, mode_t mode) {
    QvlTestWriteFile(bin_ + "/" + name, text);
    chmod((bin_ + "/" + name).c_str(), mode);
  }
  void Configure(const std::string& extra = "MERO_CGIMAGIC = /cgi\nMERO_CGIBINDIR = %BIN%\n") {
    std::string lines = extra;
    size_t at = lines.find("%BIN%");
    if (at != std::string::npos) lines.replace(at, 5, bin_);
    std::string dir = QvlTestServerConfig(root_, "MERO_PORT = 8123\n" + lines);
    ASSERT_TRUE(QvlCfgInitialise(1, dir.c_str()));
  }
  QvlTestResponse Request(const std::string& line, const std::string* body = nullptr) {
    QvlString* r = QvlHttpEvaluateRequest(line.c_str(), fields_, body ? body->data() : nullptr);
    QvlTestResponse out = QvlTestParseResponse(std::string(QvlStrCString(r), QvlStrLength(r)));
    raw_ = std::string(QvlStrCString(r), QvlStrLength(r));
    QvlStrDelete(r);
    return out;
  }
  // The variables a script printed with env, one "NAME=value" each.
  static std::vector<std::string> Lines(const std::string& body) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t nl = body.find('\n', pos);
      if (nl == std::string::npos) nl = body.size();
      lines.push_back(body.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }
  static std::string Var(const std::string& body, const std::string& name) {
    std::string found = "<unset>";
    for (const std::string& line : Lines(body))
      if (line.compare(0, name.size() + 1, name + "=") == 0) {
        if (found != "<unset>") return "<twice>";
        found = line.substr(name.size() + 1);
      }
    return found;
  }
  static std::vector<std::string> Args(const std::string& body) {
    std::vector<std::string> args;
    for (const std::string& line : Lines(body))
      if (line.compare(0, 4, "ARG=") == 0) args.push_back(line.substr(4));
    return args;
  }
  std::string base_, root_, bin_, raw_;
  QvlDatabase* fields_ = nullptr;
};

}  // namespace

TEST_F(CgiTest, MetaVariablesHeaderFieldsAndSearchArguments) {
  Configure();
  QvlHttpParseRequestField(fields_, "User-Agent: Probe/2.0\r\n");
  QvlHttpParseRequestField(fields_, "Accept: text/html\r\n");
  QvlHttpParseRequestField(fields_, "Accept: image/gif\r\n");
  QvlHttpParseRequestField(fields_, "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n");
  QvlDbasePut(fields_, "MERO_REMOTE_HOST", QvlStrDup("client.example"));
  QvlDbasePut(fields_, "MERO_REMOTE_IP", QvlStrDup("127.0.0.9"));
  QvlTestResponse r = Request("GET /cgi/env.sh/a/b?find+this%20word+C%2B%2B+50%25 HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine) << raw_;
  EXPECT_EQ("text/plain", r.Field("Content-type"));
  EXPECT_EQ(std::to_string(r.body.size()), r.Field("Content-length"));
  struct Expected {
    const char* name;
    std::string value;
  } expected[] = {
      {"SCRIPT_NAME", "/cgi/env.sh"},
      {"PATH_INFO", "/a/b"},
      {"PATH_TRANSLATED", root_ + "/a/b"},
      {"QUERY_STRING", "find+this%20word+C%2B%2B+50%25"},
      {"REQUEST_METHOD", "GET"},
      {"SERVER_SOFTWARE", "Tavorin/1.0"},
      {"SERVER_NAME", "h.example"},
      {"SERVER_PORT", "8123"},
      {"SERVER_PROTOCOL", "HTTP/1.0"},
      {"GATEWAY_INTERFACE", "CGI/1.0"},
      {"REMOTE_HOST", "client.example"},
      {"REMOTE_ADDR", "127.0.0.9"},
      {"HTTP_ACCEPT", "text/html, image/gif"},
      {"HTTP_USER_AGENT", "Probe/2.0"},
      {"PATH", getenv("PATH") ? getenv("PATH") : ""},
      // The client's credentials stay with the engine; no body, no content variables.
      {"HTTP_AUTHORIZATION", "<unset>"},
      {"CONTENT_LENGTH", "<unset>"},
      {"REMOTE_USER", "<unset>"},
  };
  for (const Expected& e : expected) EXPECT_EQ(e.value, Var(r.body, e.name)) << e.name << "\n" << r.body;
  // An index search: split at "+", then each word decoded once; what was encoded stays in its word.
  EXPECT_EQ((std::vector<std::string>{"find", "this word", "C++", "50%"}), Args(r.body));

  // Without PATH_INFO and query: both empty or unset, the default Accept, no arguments.
  QvlHttpFieldDatabaseDelete(fields_);
  fields_ = QvlHttpFieldDatabaseNew();
  r = Request("get /cgi/env.sh http/1.0");
  EXPECT_EQ("/cgi/env.sh", Var(r.body, "SCRIPT_NAME"));
  EXPECT_EQ("", Var(r.body, "PATH_INFO"));
  EXPECT_EQ("<unset>", Var(r.body, "QUERY_STRING"));
  EXPECT_EQ("text/html, */*", Var(r.body, "HTTP_ACCEPT"));
  EXPECT_TRUE(Args(r.body).empty());
}

// A form field reaches the script's environment only under a name that no program reads: programs read
// names written in capitals (and proxies in lower case too), so a name must hold a lower-case letter, or
// be listed by the keeper. Values are decoded once; QUERY_STRING keeps the whole query.
TEST_F(CgiTest, FormFieldsArriveOnlyUnderNamesNoProgramReads) {
  Configure("MERO_CGIMAGIC = /cgi\nMERO_CGIBINDIR = %BIN%\nMERO_CGIFORMNAMES = Q2, ZIP\tHTTP_PROXY,REMOTE_USER\n");
  struct Name {
    const char* sent;     // the name as it stands in the query
    const char* arrives;  // the variable the script sees, or null
  } names[] = {
      // Tools' settings that arrived under the old rule and were seen to act.
      {"FUNCNEST", nullptr}, {"BLOCK_SIZE", nullptr}, {"BZIP2", nullptr}, {"XZ_DEFAULTS", nullptr},
      {"DOCKER_HOST", nullptr}, {"GZIP", nullptr}, {"ZSTD_CLEVEL", nullptr}, {"TMOUT", nullptr},
      {"TIME_STYLE", nullptr}, {"LS_COLORS", nullptr}, {"CUPS_SERVER", nullptr}, {"PRINTER", nullptr},
      {"LDAPURI", nullptr}, {"AWS_ENDPOINT_URL", nullptr}, {"REQUESTS_CA_BUNDLE", nullptr},
      {"SOCKS_SERVER", nullptr}, {"MAGIC", nullptr}, {"TEXINPUTS", nullptr},
      // The loader, the shells, the server's and the engine's own names.
      {"LD_PRELOAD", nullptr}, {"LD_LIBRARY_PATH", nullptr}, {"BASH_ENV", nullptr}, {"ENV", nullptr},
      {"PATH", nullptr}, {"IFS", nullptr}, {"SHELLOPTS", nullptr}, {"BASH_FUNC_x%25%25", nullptr},
      {"HTTP_USER_AGENT", nullptr}, {"Http_Referer", nullptr}, {"http_accept", nullptr},
      {"SCRIPT_NAME", nullptr}, {"remote_addr", nullptr}, {"Document_Root", nullptr},
      {"MERO_ROOTDIR", nullptr}, {"mero_passwd_file", nullptr}, {"MERO_HOST", nullptr},
      // Proxies in any case, listed or not.
      {"ALL_PROXY", nullptr}, {"all_proxy", nullptr}, {"http_proxy", nullptr}, {"No_Proxy", nullptr},
      {"HTTP_PROXY", nullptr},
      // The settings npm and the tools built on it read, in lower case, in any case.
      {"npm_config_registry", nullptr}, {"npm_config_script_shell", nullptr}, {"NPM_TOKEN", nullptr},
      {"Npm_Config_Cache", nullptr},
      // Names no environment variable can have: "=", blanks, other bytes, a digit first.
      {"a%3Db", nullptr}, {"sp%20ace", nullptr}, {"sp+ace", nullptr}, {"na-me", nullptr}, {"caf%C3%A9", nullptr},
      {"caf\xe9", nullptr}, {"2nd", nullptr},
      // Plain names of a form: a lower-case letter anywhere (the loader reads LD_AUDIT, never ld_audit).
      // Names are one name in any letter case, so none of these is another's.
      {"harbour", "harbour"}, {"maxHits", "maxHits"}, {"Title", "Title"}, {"file", "file"}, {"_page", "_page"},
      {"ld_audit", "ld_audit"},
      // The keeper's list adds exact names, never a proxy or a CGI variable.
      {"Q2", "Q2"}, {"ZIP", "ZIP"}, {"REMOTE_USER", nullptr},
  };
  std::string query = "q=C%2B%2B&c=c%2541&v=US%245+a%5Cb";
  for (const Name& n : names) query += std::string("&") + n.sent + "=v";
  QvlTestResponse r = Request("GET /cgi/env.sh?" + query + " HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine) << raw_;
  EXPECT_EQ(query, Var(r.body, "QUERY_STRING"));
  EXPECT_EQ("C++", Var(r.body, "q"));
  EXPECT_EQ("c%41", Var(r.body, "c"));
  EXPECT_EQ("US$5 a\\b", Var(r.body, "v"));
  std::vector<std::string> expected = {"q", "c", "v"};
  for (const Name& n : names)
    if (n.arrives != nullptr) {
      EXPECT_EQ("v", Var(r.body, n.arrives)) << n.sent << "\n" << r.body;
      expected.push_back(n.arrives);
    }
  // Nothing else of the query arrives: every variable is one the engine sets or one of those above.
  const char* const engine[] = {"PATH", "PATH_INFO", "PATH_TRANSLATED", "SERVER_SOFTWARE", "SERVER_NAME",
                                "SERVER_PORT", "SERVER_PROTOCOL", "GATEWAY_INTERFACE", "REQUEST_METHOD",
                                "SCRIPT_NAME", "QUERY_STRING", "HTTP_ACCEPT", "PWD", "SHLVL", "_"};
  expected.insert(expected.end(), std::begin(engine), std::end(engine));
  for (const std::string& line : Lines(r.body)) {
    if (line.empty()) continue;
    std::string name = line.substr(0, line.find('='));
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), name) != expected.end()) << line;
  }
  EXPECT_EQ(getenv("PATH") ? getenv("PATH") : "", Var(r.body, "PATH"));
  EXPECT_EQ("/cgi/env.sh", Var(r.body, "SCRIPT_NAME"));
  EXPECT_TRUE(Args(r.body).empty());  // form data is no search
}

// A script that runs a shell and tools which read settings from their environment does what it does
// without the form, whatever the form's fields are named.
TEST_F(CgiTest, FieldsNamedLikeToolSettingsChangeNothingTheToolsDo) {
  Configure();
  for (const char* tool : {"bash", "du", "bzip2", "gzip", "xz", "curl"})
    ASSERT_EQ(0, system(("command -v " + std::string(tool) + " >/dev/null").c_str()))
        << tool << " is missing: scripts/install-deps installs it";
  QvlTestResponse plain = Request("GET /cgi/tools.sh HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", plain.statusLine) << raw_;
  struct stat st;
  ASSERT_EQ(0, stat((bin_ + "/tools.sh").c_str(), &st));
  for (const std::string& line :
       {std::string("nested functions: ok"), "du: " + std::to_string((st.st_size + 1023) / 1024),
        std::string("bzip2: harbour"), std::string("gzip: harbour"), std::string("xz: harbour"),
        std::string("curl: port 1"), std::string("harbour: unset")})
    EXPECT_NE(std::string::npos, plain.body.find(line + "\n")) << line << "\n" << plain.body;

  const char* const fields[] = {
      "FUNCNEST=1", "BLOCK_SIZE=1", "DU_BLOCK_SIZE=1", "BLOCKSIZE=1", "POSIXLY_CORRECT=1", "TIME_STYLE=%2BX",
      "LS_COLORS=rs%3D1", "BZIP2=-d", "BZIP=-d", "GZIP=-d", "XZ_DEFAULTS=-d", "XZ_OPT=-d", "TMOUT=1",
      "SHELLOPTS=xtrace", "BASH_ENV=/nonexistent", "ENV=/nonexistent", "IFS=h", "LC_ALL=xx", "TZ=XYZ5",
      "LD_PRELOAD=/nonexistent/evil.so", "ALL_PROXY=http://127.0.0.1:9/", "all_proxy=http://127.0.0.1:9/",
      "http_proxy=http://127.0.0.1:9/", "HTTP_PROXY=http://127.0.0.1:9/", "CURL_HOME=/nonexistent",
      "harbour=light"};
  std::string query;
  for (const char* f : fields) query += std::string(query.empty() ? "" : "&") + f;
  QvlTestResponse tried = Request("GET /cgi/tools.sh?" + query + " HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", tried.statusLine) << raw_;
  std::string expected = plain.body;
  expected.replace(expected.find("harbour: unset"), 14, "harbour: light");
  EXPECT_EQ(expected, tried.body);
}

// A user let in by the password file reaches the script as REMOTE_USER with AUTH_TYPE Basic; without a
// password file nobody is authenticated, whatever the request carries.
TEST_F(CgiTest, AuthenticatedUserReachesTheScript) {
  const std::string passwd = std::string(TEST_SOURCE_DIR) + "/fixtures/auth/passwd";
  Configure("MERO_CGIMAGIC = /cgi\nMERO_CGIBINDIR = %BIN%\nMERO_PASSWD_FILE = " + passwd + "\n");
  QvlHttpParseRequestField(fields_, "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n");  // alice:wonderland
  QvlHttpParseRequestField(fields_, "UserID: mallory\r\n");  // not a header the engine keeps
  QvlTestResponse r = Request("GET /cgi/env.sh HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine) << raw_;
  EXPECT_EQ("alice", Var(r.body, "REMOTE_USER")) << r.body;
  EXPECT_EQ("Basic", Var(r.body, "AUTH_TYPE"));
  EXPECT_EQ("<unset>", Var(r.body, "HTTP_USERID"));
  EXPECT_EQ("<unset>", Var(r.body, "HTTP_AUTHORIZATION"));

  QvlCfgShutdown();
  QvlHttpFieldDatabaseDelete(fields_);
  fields_ = QvlHttpFieldDatabaseNew();
  Configure();
  QvlHttpParseRequestField(fields_, "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n");
  r = Request("GET /cgi/env.sh HTTP/1.0");
  EXPECT_EQ("<unset>", Var(r.body, "REMOTE_USER"));
  EXPECT_EQ("<unset>", Var(r.body, "AUTH_TYPE"));
}

// A script stopped at the output limit is a server error whose log line names the limit.
TEST_F(CgiTest, OutputLimitIsNamedInTheLog) {
  std::string log = base_ + "/error_log";
  Configure("MERO_CGIMAGIC = /cgi\nMERO_CGIBINDIR = %BIN%\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + log + "\n");
  Install("big.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nexec head -c " +
                        std::to_string(QVL_CGI_MAX_OUTPUT + 4096) + " /dev/zero\n", 0755);
  QVL_EXPECT_RAISES(QVL_EXC_BADSCRIPT, Request("GET /cgi/big.sh HTTP/1.0"));
  std::string text = QvlTestReadFile(log);
  EXPECT_NE(std::string::npos, text.find("output passed the limit of " + std::to_string(QVL_CGI_MAX_OUTPUT) + " bytes"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("Can't execute script")) << text;
}

TEST_F(CgiTest, BodiesPassAsBytesInBothDirections) {
  Configure();
  std::string body;
  for (int i = 0; i < 1024 * 1024; i++) body += (char)((i * 131 + i / 997) & 0xff);
  QvlHttpParseRequestField(fields_, "Content-type: application/octet-stream\r\n");
  QvlHttpParseRequestField(fields_, ("Content-length: " + std::to_string(body.size()) + "\r\n").c_str());
  QvlTestResponse r = Request("POST /cgi/echo.sh HTTP/1.0", &body);
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ(std::to_string(body.size()), r.Field("Content-length"));
  EXPECT_TRUE(r.body == body) << "echoed body differs, " << r.body.size() << " bytes";

  // A script that answers without reading a large body: neither side waits for the other.
  r = Request("POST /cgi/early.sh HTTP/1.0", &body);
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ("early\n", r.body);

  // Binary output keeps its NUL bytes and its count.
  QvlHttpFieldDatabaseDelete(fields_);
  fields_ = QvlHttpFieldDatabaseNew();
  r = Request("GET /cgi/binary.sh HTTP/1.0");
  EXPECT_EQ(std::string("A\0B\r\n\377\n\0", 8), r.body);
  EXPECT_EQ("8", r.Field("Content-length"));
  EXPECT_EQ("application/octet-stream", r.Field("Content-type"));
}

TEST_F(CgiTest, HeaderLinesStatusRedirectsAndUnparsedOutput) {
  Configure();
  // Status and type from lines ended by CR LF: no CR is left in the response's header but its line ends.
  QvlTestResponse r = Request("GET /cgi/status.sh HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 404 Not Found", r.statusLine);
  EXPECT_EQ("text/plainX: y", r.Field("Content-type"));
  EXPECT_EQ("not here\r\n", r.body);
  std::string head = raw_.substr(0, raw_.find("\r\n\r\n") + 2);
  for (size_t cr = head.find('\r'); cr != std::string::npos; cr = head.find('\r', cr + 1))
    EXPECT_EQ('\n', head[cr + 1]) << head;

  // Another server's URL: 302, the script's body dropped.
  r = Request("GET /cgi/location.sh?http://other.example/x HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 302 Moved Temporarily ", r.statusLine);
  EXPECT_EQ("http://other.example/x", r.Field("Location"));
  EXPECT_EQ("<http://other.example/x>", r.Field("URI"));
  EXPECT_EQ(std::string::npos, raw_.find("dropped"));

  // A path on this server is fetched in place of the script's answer.
  r = Request("GET /cgi/location.sh?/target.txt HTTP/1.0");
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ("the target file", r.body);

  // A script that redirects to itself ends after a few rounds with a server error.
  QVL_EXPECT_RAISES(QVL_EXC_BADSCRIPT, Request("GET /cgi/loop.sh HTTP/1.0"));

  // An unparsed-header script's output is the response, byte for byte.
  Request("GET /cgi/nph-raw.sh HTTP/1.0");
  static const char expected[] = "HTTP/1.0 203 Provisional \r\nX-Raw: yes\r\n\r\n\0\001raw\r\n";
  EXPECT_EQ(std::string(expected, sizeof expected - 1), raw_);
}

TEST_F(CgiTest, WhatRunsAndWhatDoesNot) {
  Configure();
  // Scripts that exist but cannot be executed are a server error, not a page from the script.
  QVL_EXPECT_RAISES(QVL_EXC_BADSCRIPT, Request("GET /cgi/noexec.sh HTTP/1.0"));
  QVL_EXPECT_RAISES(QVL_EXC_BADSCRIPT, Request("GET /cgi/badinterp.sh HTTP/1.0"));
  // No such script, no name, a name that only starts like the prefix, a link out of the directory.
  const char* const missing[] = {"/cgi/none.sh", "/cgi", "/cgi/", "/cgienv.sh", "/cgi/link.sh",
                                 "/cgi/../cgi-bin/../../outside.sh"};
  for (const char* url : missing)
    EXPECT_EQ("HTTP/1.0 404 Not found ", Request(std::string("GET ") + url + " HTTP/1.0").statusLine) << url;
  // The prefix is tested on the normalised path.
  EXPECT_EQ("/cgi/env.sh", Var(Request("GET //cgi/./x/../env.sh HTTP/1.0").body, "SCRIPT_NAME"));
  // Files of the CGI directory are never sent as they are, even where the document root holds them.
  EXPECT_EQ("HTTP/1.0 404 Not found ", Request("GET /cgi-bin/env.sh HTTP/1.0").statusLine);
  EXPECT_EQ("HTTP/1.0 200 OK ", Request("GET /target.txt HTTP/1.0").statusLine);

  // A script starts with no signal ignored, whatever the engine and the daemon ignore.
  Install("sigign.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nexec grep SigIgn /proc/self/status\n", 0755);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Signals 32 and 33 belong to the C library, which refuses to change them: whatever started the tests
  // may have them ignored, and no program can set them back.
  std::string sigIgn = Request("GET /cgi/sigign.sh HTTP/1.0").body;
  ASSERT_EQ(0u, sigIgn.find("SigIgn:\t")) << sigIgn;
  unsigned long long ignored = std::stoull(sigIgn.substr(8), nullptr, 16);
  EXPECT_EQ(0ull, ignored & ~0x180000000ull) << sigIgn;
  signal(SIGPIPE, SIG_DFL);
  signal(SIGHUP, SIG_DFL);

  // Only the three standard descriptors reach a script.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(77, dup2(fd, 77));
  EXPECT_EQ("closed77\n", Request("GET /cgi/fds.sh HTTP/1.0").body);
  close(77);
  close(fd);
}

TEST_F(CgiTest, WithoutACgiDirectoryNothingRuns) {
  Configure("MERO_CGIMAGIC = /cgi\n");
  EXPECT_EQ("HTTP/1.0 404 Not found ", Request("GET /cgi/env.sh HTTP/1.0").statusLine);
  // Without the prefix a POST is refused as any other.
  QvlCfgShutdown();
  Configure("MERO_CGIBINDIR = %BIN%\n");
  EXPECT_EQ("HTTP/1.0 405 Method Not Allowed ", Request("POST /cgi/env.sh HTTP/1.0").statusLine);
}

// The receiving end of the directory-service announcement is the script "velreg" of the CGI directory.
TEST_F(CgiTest, AnnouncementsFromDaemonsRunTheReceivingScript) {
  Configure();
  Install("velreg", QvlTestReadFile(bin_ + "/echo.sh"), 0755);
  std::string body = "MERO_HOST: h\nMERO_PORT: 80\nMERO_ADMINISTRATOR: a\n";
  QvlHttpParseRequestField(fields_, "Content-type: text/plain\r\n");
  QvlHttpParseRequestField(fields_, ("Content-length: " + std::to_string(body.size()) + "\r\n").c_str());
  EXPECT_EQ("HTTP/1.0 405 Method Not Allowed ", Request("POST /KESTRILON HTTP/1.0", &body).statusLine);
  QvlHttpParseRequestField(fields_, "User-Agent: Tavorin/1.0\r\n");
  QvlTestResponse r = Request("POST /kestrilon HTTP/1.0", &body);
  EXPECT_EQ("HTTP/1.0 200 OK ", r.statusLine);
  EXPECT_EQ(body, r.body);
}

TEST_F(CgiTest, EnvironmentStrings) {
  char* s = QvlCgiMakeEnvString("NAME", "value");
  EXPECT_STREQ("NAME=value", s);
  OSfree(s);
  s = QvlCgiMakeEnvString("EMPTY", nullptr);
  EXPECT_STREQ("EMPTY=", s);
  OSfree(s);
  std::string fits(8191 - 2, 'v'), over(8191 - 1, 'v');
  s = QvlCgiMakeEnvString("N", fits.c_str());
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(8191u, strlen(s));
  OSfree(s);
  EXPECT_EQ(nullptr, QvlCgiMakeEnvString("N", over.c_str()));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlCgiMakeEnvString(nullptr, "x"));
}
