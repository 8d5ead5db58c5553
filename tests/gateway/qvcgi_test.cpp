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
                                "loop.sh", "binary.sh", "nph-raw.sh", "fds.sh"};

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
  QvlTestResponse r = Request("GET /cgi/env.sh/a/b?find+this%20word HTTP/1.0");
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
      {"QUERY_STRING", "find+this%20word"},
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
  // An index search: the words become arguments; a decoded blank ends its word.
  EXPECT_EQ((std::vector<std::string>{"find", "this"}), Args(r.body));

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

TEST_F(CgiTest, FormPairsReachTheScriptOnlyUnderHarmlessNames) {
  Configure();
  QvlTestResponse r = Request(
      "GET /cgi/env.sh?x=1&ok_name=a%2Cb&LD_PRELOAD=/tmp/evil.so&ld_library_path=/tmp&BASH_ENV=/tmp/e&ENV=/tmp/e"
      "&PATH=/tmp/evil&HOME=/tmp&IFS=x&SHELLOPTS=xtrace&PS4=$(id)&BASH_FUNC_x%25%25=()&GLIBC_TUNABLES=x"
      "&SCRIPT_NAME=/fake&REMOTE_USER=admin&HTTP_USER_AGENT=fake&na-me=1&sp%20ace=1"
      "&MERO_ROOTDIR=/tmp/evil&mero_passwd_file=/tmp/pw&MERO_CGIBINDIR=/tmp&MERO_HOST=evil.example HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine) << raw_;
  EXPECT_EQ("1", Var(r.body, "x"));
  EXPECT_EQ("a,b", Var(r.body, "ok_name"));
  EXPECT_EQ("h.example", Var(r.body, "MERO_HOST"));  // the server's identity passes, as the engine set it
  EXPECT_EQ("x=1&ok_name=a%2Cb&LD_PRELOAD=/tmp/evil.so&ld_library_path=/tmp&BASH_ENV=/tmp/e&ENV=/tmp/e"
            "&PATH=/tmp/evil&HOME=/tmp&IFS=x&SHELLOPTS=xtrace&PS4=$(id)&BASH_FUNC_x%25%25=()&GLIBC_TUNABLES=x"
            "&SCRIPT_NAME=/fake&REMOTE_USER=admin&HTTP_USER_AGENT=fake&na-me=1&sp%20ace=1"
            "&MERO_ROOTDIR=/tmp/evil&mero_passwd_file=/tmp/pw&MERO_CGIBINDIR=/tmp&MERO_HOST=evil.example",
            Var(r.body, "QUERY_STRING"));
  const char* const refused[] = {"LD_PRELOAD", "ld_library_path", "BASH_ENV",       "ENV",  "HOME", "IFS",
                                 "SHELLOPTS",  "PS4",             "GLIBC_TUNABLES", "na-me", "sp ace",
                                 "REMOTE_USER", "HTTP_USER_AGENT", "MERO_ROOTDIR", "mero_passwd_file",
                                 "MERO_CGIBINDIR", "MERO_MAXBYTES"};
  for (const char* name : refused) EXPECT_EQ("<unset>", Var(r.body, name)) << name << "\n" << r.body;
  EXPECT_EQ(getenv("PATH") ? getenv("PATH") : "", Var(r.body, "PATH"));
  EXPECT_EQ("/cgi/env.sh", Var(r.body, "SCRIPT_NAME"));
  for (const std::string& line : Lines(r.body)) EXPECT_NE(0u, line.find("BASH_FUNC")) << line;
  EXPECT_TRUE(Args(r.body).empty());  // form data is no search
}

// What the programs a script runs read at start-up is kept out by the way such names are made, not by a
// list of them: proxies in any case, search paths, start-up files, homes and options of interpreters and
// tools, remote shells, versions after a name. Plain names of a form, some close to those, still arrive.
TEST_F(CgiTest, FormNamesThatProgramsReadNeverReachTheScript) {
  Configure();
  const char* const refused[] = {
      "ALL_PROXY",  "all_proxy",    "https_proxy",  "HTTP_PROXY",  "ftp_proxy",   "no_proxy",     "Rsync_Proxy",
      "LUA_INIT",   "LUA_INIT_5_4", "LUA_PATH_5_3", "PHPRC",       "PHP_INI_SCAN_DIR", "AWKPATH", "CURL_HOME",
      "WGETRC",     "PGHOST",       "PGPASSFILE",   "KRB5_CONFIG", "CVS_RSH",     "GIT_SSH",      "RSYNC_RSH",
      "PERL5LIB",   "PERL5OPT",     "RUBYOPT",      "NODE_OPTIONS", "PYTHONSTARTUP", "_JAVA_OPTIONS",
      "JAVA_TOOL_OPTIONS", "CLASSPATH", "OPENSSL_CONF", "SSL_CERT_FILE", "GNUPGHOME", "XDG_CONFIG_HOME",
      "TMPDIR",     "ZDOTDIR",      "HISTFILE",     "INPUTRC",     "EXINIT",      "VIMINIT",      "LESSOPEN",
      "MAKEFLAGS",  "MAKEFILES",    "CVSROOT",      "MYSQL_HOST",  "TERMINFO",    "LESS",
  };
  const char* const arrive[] = {"query", "title", "page", "max_hits", "lesson", "color", "Q2", "pathway"};
  std::string line = "GET /cgi/env.sh?";
  for (const char* name : refused) line += std::string(name) + "=http://127.0.0.1:9/&";
  for (const char* name : arrive) line += std::string(name) + "=v" + name + "&";
  line.pop_back();
  QvlTestResponse r = Request(line + " HTTP/1.0");
  ASSERT_EQ("HTTP/1.0 200 OK ", r.statusLine) << raw_;
  for (const char* name : refused) EXPECT_EQ("<unset>", Var(r.body, name)) << name << "\n" << r.body;
  for (const char* name : arrive) EXPECT_EQ(std::string("v") + name, Var(r.body, name)) << name;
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
