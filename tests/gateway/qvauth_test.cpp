// Access control: host access lists, Basic credentials against the password file, the 401 challenge
// line and the base64 decoder, driven through header-field tables as requests fill them.
#include "gateway/qvauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/os.h"
#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"
#include "gateway/qvconfig.h"
#include "gateway/qvdb.h"
#include "gateway/qvhttp.h"

namespace {

using ::testing::HasSubstr;

// The fixture file was written by qvpasswd: alice/wonderland, bob/pw1, "nopw" with an empty password
// field, then an empty line, then carol/afterblank.
const std::string kPasswd = std::string(TEST_SOURCE_DIR) + "/fixtures/auth/passwd";

// Encodes bytes as padded base64 so the cases can be written as readable credentials. Each full
// three-byte group becomes four alphabet characters, taking six bits at shifts 18, 12, 6 and 0.
std::string Base64(const std::string& in) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bound i + 2 < size stops before a group of fewer than three bytes, leaving one or two
  // bytes for the padded tail below.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  // One leftover byte gives two characters and "==". For "A" (65), v >> 18 is 16 and (v >> 12) &
  // 63 is 16, so the output is "QQ==", the input the decoder cases use.
  if (in.size() - i == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

// Copies the string and its terminator into a block from OSmalloc, because TearDown deletes the
// field table with OSfree applied to each value, so every value put into the table must come from
// that allocator.
char* Copy(const std::string& s) {
  char* block = (char*)OSmalloc((int)s.size() + 1);
  memcpy(block, s.c_str(), s.size() + 1);
  return block;
}

// Each test gets a fresh temporary directory for its configuration and other files, and an empty
// field table that the tests fill the way request parsing would.
class QvlAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = QvlTestMakeDir();
    fields_ = QvlDbaseNew(0);
  }
  void TearDown() override {
    QvlDbaseDelete(fields_, OSfree);
    // Shutting the configuration down after each test leaves none of its keys loaded for the next
    // one.
    QvlCfgShutdown();
    std::string command = "rm -rf '" + dir_ + "'";
    (void)!system(command.c_str());
  }
  // Loads a server configuration of these lines.
  void Configure(const std::string& lines) {
    // An earlier Configure may already have loaded a configuration, so it is shut down before the
    // file is rewritten and read again. The initialiser must report 1.
    QvlCfgShutdown();
    // Every configuration starts with MERO_HOST, which becomes the realm of the challenge line, as
    // the expected "books.example.org" realm shows.
    QvlTestWriteFile(dir_ + "/tavorin.cfg", "MERO_HOST = books.example.org\n" + lines);
    ASSERT_EQ(QvlCfgInitialise(QVL_CFG_SERVER, dir_.c_str()), 1);
  }
  // The cases reuse field names, so each check reads the value that was put last.
  void Field(const char* name, const std::string& value) { QvlDbasePut(fields_, name, Copy(value)); }
  // The host checks read both peer fields: the name the client resolved to and its address.
  void Peer(const std::string& host, const std::string& address) {
    Field("MERO_REMOTE_HOST", host);
    Field("MERO_REMOTE_IP", address);
  }
  std::string dir_;
  QvlDatabase* fields_ = nullptr;
};

// Neither MERO_HOST_ACL nor MERO_PASSWD_FILE is set, so requests pass with no peer fields and even
// with credentials that no password file could confirm.
TEST_F(QvlAuthTest, EveryRequestAllowedWithNeitherKey) {
  Configure("");
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_ALLOWED);
  Peer("anyone.example.net", "192.0.2.1");
  Field("Authorization", "Basic " + Base64("nobody:nothing"));
  EXPECT_EQ(QvlAuthCheckAccess("/books/x", fields_), QVL_AUTH_ALLOWED);
}

TEST_F(QvlAuthTest, BasicCredentialsAgainstThePasswordFile) {
  Configure("MERO_PASSWD_FILE = " + kPasswd + "\n");
  // No credentials: 401, whose challenge names the realm.
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_UNAUTHORIZED);
  // The challenge is generated separately from the check, and the caller deletes the returned
  // string.
  QvlString* challenge = QvlAuthGenerateFields();
  EXPECT_STREQ(QvlStrCString(challenge), "WWW-Authenticate: Basic realm=\"books.example.org\"\r\n");
  QvlStrDelete(challenge);

  // Each case sets only the Authorization field. The expectations show three rules: the scheme
  // word matches in any letter case after leading blanks and tabs; text after a blank that follows
  // the encoded part is ignored; and decoded credentials holding a NUL byte are refused.
  struct Case {
    std::string authorization;
    int expected;
  } cases[] = {
      {"Basic " + Base64("alice:wonderland"), QVL_AUTH_ALLOWED},
      {"basic " + Base64("alice:wonderland"), QVL_AUTH_ALLOWED},  // scheme in any letter case
      {" \tBASIC \t " + Base64("alice:wonderland"), QVL_AUTH_ALLOWED},
      {"Basic " + Base64("bob:pw1"), QVL_AUTH_ALLOWED},  // "==" padding
      {"Basic " + Base64("alice:wonderland") + "  trailing", QVL_AUTH_ALLOWED},
      {"Basic " + Base64("alice:Wonderland"), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("alice:wonderlan"), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("alice:"), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("Alice:wonderland"), QVL_AUTH_UNAUTHORIZED},  // user ids compare exactly
      {"Basic " + Base64("alic:wonderland"), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("alicewonderland"), QVL_AUTH_UNAUTHORIZED},  // no colon
      {"Basic " + Base64(":wonderland"), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64(std::string("alice:wonderland\0x", 18)), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64(std::string("alice\0:wonderland", 17)), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("nopw:"), QVL_AUTH_UNAUTHORIZED},   // an empty password field lets nobody in
      {"Basic " + Base64("nopw:0"), QVL_AUTH_UNAUTHORIZED},  // nor does the field after it
      {"Basic " + Base64("carol:afterblank"), QVL_AUTH_UNAUTHORIZED},  // after an empty line
      {"Basic", QVL_AUTH_UNAUTHORIZED},
      {"Basic ", QVL_AUTH_UNAUTHORIZED},
      {"Basic ====", QVL_AUTH_UNAUTHORIZED},
      {"Digest " + Base64("alice:wonderland"), QVL_AUTH_UNAUTHORIZED},
      {Base64("alice:wonderland"), QVL_AUTH_UNAUTHORIZED},
      {"", QVL_AUTH_UNAUTHORIZED},
      // Far longer than the decoding area: refused, nothing written beyond it.
      {"Basic " + std::string(12000, 'A'), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("alice:" + std::string(9000, 'w')), QVL_AUTH_UNAUTHORIZED},
      {"Basic " + Base64("alice:wonderland") + "  " + std::string(12000, 'A'), QVL_AUTH_ALLOWED},
      {"Basic " + Base64("alice:wonderlandxx") + std::string(12000, 'A'), QVL_AUTH_UNAUTHORIZED},
  };
  // Each pass replaces the Authorization field. The failure message is cut to 80 characters
  // because some values run to 12000.
  for (const Case& c : cases) {
    Field("Authorization", c.authorization);
    EXPECT_EQ(QvlAuthCheckAccess("/", fields_), c.expected) << c.authorization.substr(0, 80);
  }
}

// Each case is a whole MERO_HOST_ACL value. In plain lists, names and addresses compare whole and
// a "!" entry refuses wherever it stands. In pattern lists, the first matching pattern decides,
// and the address is tried as well as the name.
TEST_F(QvlAuthTest, HostAccessLists) {
  struct Case {
    const char* list;
    const char* host;
    const char* address;
    int expected;
  } cases[] = {
      // Plain lists name whole hosts; a name inside a longer one does not pass.
      {"a.com b.example.org", "b.example.org", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"a.com b.example.org", "a.com", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"example.com", "ample.com", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"ba.com", "a.com", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"a.com", "a.com.evil.net", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"a.com", "c.com", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"!a.com b.com", "a.com", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"!a.com b.com", "b.com", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"b.com !a.com", "a.com", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"192.0.2.7", "unknown_host", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"192.0.2.7", "unknown_host", "192.0.2.70", QVL_AUTH_FORBIDDEN},
      {"192.0.2.7", "192.0.2.7", "10.0.0.1", QVL_AUTH_FORBIDDEN},  // an address is never a host name
      // Pattern lists: whole names, the first pattern that matches decides.
      {"*.example.org", "www.example.org", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"*.example.org", "example.org", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"*.example.org", "www.example.org.evil.net", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"!bad.example.org *.example.org", "bad.example.org", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"!bad.example.org *.example.org", "good.example.org", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"*.example.org !bad.example.org", "bad.example.org", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"*.example.org   {a,b}.net", "b.net", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"*.example.org", "other.net", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"192.0.2.*", "unknown_host", "192.0.2.99", QVL_AUTH_ALLOWED},
      // A refused address cannot be reached through a host name.
      {"!192.0.2.* *", "friend.example.org", "192.0.2.5", QVL_AUTH_FORBIDDEN},
      {"!192.0.2.* *", "friend.example.org", "198.51.100.5", QVL_AUTH_ALLOWED},
      // A pattern that does not compile refuses: a hyphen must be escaped.
      {"my-host", "my-host", "192.0.2.7", QVL_AUTH_FORBIDDEN},
      {"my\\-host", "my-host", "192.0.2.7", QVL_AUTH_ALLOWED},
      {"*.org {a,}", "x.net", "192.0.2.7", QVL_AUTH_FORBIDDEN},
  };
  // The list changes per case, so the configuration is reloaded each time. With no password file
  // set, CheckAccess must give the same answer as CheckHost.
  for (const Case& c : cases) {
    Configure(std::string("MERO_HOST_ACL = ") + c.list + "\n");
    Peer(c.host, c.address);
    EXPECT_EQ(QvlAuthCheckHost(fields_), c.expected) << c.list << " / " << c.host << " " << c.address;
    EXPECT_EQ(QvlAuthCheckAccess("/", fields_), c.expected) << c.list;
  }
}

TEST_F(QvlAuthTest, HostIsCheckedBeforeCredentials) {
  Configure("MERO_HOST_ACL = *.example.org\nMERO_PASSWD_FILE = " + kPasswd + "\n");
  Field("Authorization", "Basic " + Base64("alice:wonderland"));
  // Without the peer fields the host cannot be checked: refused.
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_FORBIDDEN);
  Field("MERO_REMOTE_HOST", "www.example.org");
  // The host name alone is not enough: both peer fields must be present before the list lets the
  // request through.
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_FORBIDDEN);
  Field("MERO_REMOTE_IP", "192.0.2.7");
  // With both fields present, the host passes and alice's credentials are accepted.
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_ALLOWED);
  Field("MERO_REMOTE_HOST", "www.example.com");  // right credentials, refused host
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_FORBIDDEN);
  Field("MERO_REMOTE_HOST", "www.example.org");
  Field("Authorization", "Basic " + Base64("alice:wrong"));
  // The host passes, so the wrong password yields 401 rather than 403. The earlier 403 with
  // correct credentials shows that the host is decided first.
  EXPECT_EQ(QvlAuthCheckAccess("/", fields_), QVL_AUTH_UNAUTHORIZED);
}

// MERO_PASSWD_FILE is not set here; the file path is handed to the password check directly.
TEST_F(QvlAuthTest, PasswordFileReading) {
  Configure("");
  EXPECT_TRUE(QvlAuthCheckPassword("alice", "wonderland", kPasswd.c_str()));
  // A trailing space is not trimmed from the offered password, so the comparison fails.
  EXPECT_FALSE(QvlAuthCheckPassword("alice", "wonderland ", kPasswd.c_str()));
  EXPECT_FALSE(QvlAuthCheckPassword("", "", kPasswd.c_str()));

  // Entries are read one at a time from the open stream, in file order.
  FILE* f = fopen(kPasswd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  QvlPwEnt* e = QvlAuthGetPwEnt(f);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->pw_name, "alice");
  EXPECT_STREQ(e->pw_gecos, "Alice Liddell");
  // Every call returns the same record, refilled, so a caller must copy any field it wants to keep
  // before the next call.
  ASSERT_EQ(QvlAuthGetPwEnt(f), e);  // one record, overwritten
  EXPECT_STREQ(e->pw_name, "bob");
  ASSERT_NE(QvlAuthGetPwEnt(f), nullptr);
  EXPECT_STREQ(e->pw_name, "nopw");
  EXPECT_STREQ(e->pw_passwd, "");
  // Reading stops at the empty line, which is why carol's credentials are refused in the Basic
  // cases.
  EXPECT_EQ(QvlAuthGetPwEnt(f), nullptr);  // the empty line ends the entries
  fclose(f);
}

TEST_F(QvlAuthTest, FailuresRaise) {
  // A password file that cannot be read raises, and the error log names the file and why.
  const std::string log = dir_ + "/error_log";
  // Error logging is switched on with a path inside the test directory, so the message can be read
  // back.
  Configure("MERO_PASSWD_FILE = " + dir_ + "/missing\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + log + "\n");
  Field("Authorization", "Basic " + Base64("alice:wonderland"));
  QVL_EXPECT_RAISES(QVL_EXC_PASSWD, QvlAuthCheckAccess("/", fields_));
  EXPECT_THAT(QvlTestReadFile(log), HasSubstr("Cannot open the password file " + dir_ + "/missing: No such file or directory"));
  // A directory in its place, a link that loops.
  ASSERT_EQ(mkdir((dir_ + "/missing").c_str(), 0700), 0);
  QVL_EXPECT_RAISES(QVL_EXC_PASSWD, QvlAuthCheckAccess("/", fields_));
  EXPECT_THAT(QvlTestReadFile(log), HasSubstr("Cannot open the password file " + dir_ + "/missing: it is not a regular file"));
  // The link points at its own name in the same directory, so opening it fails with ELOOP, and the
  // log must carry that error's system text.
  ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
  Configure("MERO_PASSWD_FILE = " + dir_ + "/loop\nMERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + log + "\n");
  QVL_EXPECT_RAISES(QVL_EXC_PASSWD, QvlAuthCheckAccess("/", fields_));
  EXPECT_THAT(QvlTestReadFile(log), HasSubstr("Cannot open the password file " + dir_ + "/loop: " + strerror(ELOOP)));
  // A null stream raises the password exception, not the pointer one.
  QVL_EXPECT_RAISES(QVL_EXC_PASSWD, QvlAuthGetPwEnt(nullptr));

  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlAuthCheckAccess(nullptr, fields_));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlAuthCheckAccess("/", nullptr));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlAuthCheckHost(nullptr));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlAuthRegexMatch("*", nullptr, "192.0.2.1"));
  char out[8];
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlUudecodeBuffer(nullptr, out, 8));
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlUudecodeBuffer("QQ==", nullptr, 8));
  // A negative room raises the pointer exception; it is not treated as zero.
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlUudecodeBuffer("QQ==", out, -1));

  // The configuration is rewritten without MERO_HOST, so there is no realm and generating the
  // challenge raises.
  QvlCfgShutdown();
  QvlTestWriteFile(dir_ + "/tavorin.cfg", "MERO_PORT = 8080\n");
  ASSERT_EQ(QvlCfgInitialise(QVL_CFG_SERVER, dir_.c_str()), 1);
  QVL_EXPECT_RAISES(QVL_EXC_POINTER, QvlAuthGenerateFields());
}

TEST_F(QvlAuthTest, ChallengeRealmCannotBreakTheHeaderLine) {
  QvlCfgShutdown();
  // The host value holds a quote, a backslash and a control byte.
  QvlTestWriteFile(dir_ + "/tavorin.cfg", "MERO_HOST = a\"b\\c\x01\n");
  ASSERT_EQ(QvlCfgInitialise(QVL_CFG_SERVER, dir_.c_str()), 1);
  QvlString* line = QvlAuthGenerateFields();
  // The quote and backslash are escaped with a backslash and the control byte is dropped, so the
  // realm can neither close the quoted string early nor split the line.
  EXPECT_STREQ(QvlStrCString(line), "WWW-Authenticate: Basic realm=\"a\\\"b\\\\c\"\r\n");
  QvlStrDelete(line);
}

TEST_F(QvlAuthTest, RefusedRequestsAreAnswered401Or403) {
  QvlTestWriteFile(dir_ + "/index.html", "<html>inside</html>\n");
  Configure("MERO_ROOTDIR = " + dir_ + "\nMERO_HOST_ACL = 127.0.0.1\nMERO_PASSWD_FILE = " + kPasswd + "\n");
  const std::string challenge = "WWW-Authenticate: Basic realm=\"books.example.org\"\r\n";
  struct Case {
    const char* address;
    std::string authorization;  // empty: no Authorization line
    const char* statusLine;
  } cases[] = {
      {"127.0.0.1", "", "HTTP/1.0 401 Unauthorized \r\n"},
      {"127.0.0.1", "Basic " + Base64("alice:wonderland"), "HTTP/1.0 200 OK \r\n"},
      {"127.0.0.1", "Basic " + Base64("alice:looking-glass"), "HTTP/1.0 401 Unauthorized \r\n"},
      {"127.0.0.1", "Basic " + std::string(12000, 'x'), "HTTP/1.0 401 Unauthorized \r\n"},
      {"10.0.0.9", "Basic " + Base64("alice:wonderland"), "HTTP/1.0 403 Forbidden \r\n"},
  };
  for (const Case& c : cases) {
    // These tables come from the HTTP module and are released by its own delete function, not the
    // fixture's.
    QvlDatabase* fields = QvlHttpFieldDatabaseNew();
    QvlDbasePut(fields, "MERO_REMOTE_HOST", Copy("localhost"));
    QvlDbasePut(fields, "MERO_REMOTE_IP", Copy(c.address));
    // The Authorization line goes through the request-field parser, as a received header line
    // would, rather than straight into the table.
    if (!c.authorization.empty())
      QvlHttpParseRequestField(fields, ("Authorization: " + c.authorization + "\r\n").c_str());
    // Evaluating the whole request runs the access check before the file is served.
    QvlString* response = QvlHttpEvaluateRequest("GET /index.html HTTP/1.0", fields, nullptr);
    std::string text = QvlStrCString(response);
    QvlStrDelete(response);
    QvlHttpFieldDatabaseDelete(fields);
    EXPECT_EQ(text.compare(0, strlen(c.statusLine), c.statusLine), 0) << c.address << "\n" << text.substr(0, 400);
    // The head runs up to the CRLF that ends the last header line, so the challenge is looked for
    // among the headers only.
    std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
    // Only a 401 may carry the challenge; the 403 for the refused address must not.
    bool challenged = strstr(c.statusLine, " 401 ") != nullptr;
    EXPECT_EQ(head.find(challenge) != std::string::npos, challenged) << head;
    // The file's body appears in the response only in the 200 case.
    EXPECT_EQ(text.find("inside") != std::string::npos, strstr(c.statusLine, " 200 ") != nullptr);
  }
}

TEST(QvlUudecode, DecodesIntoTheRoomGiven) {
  struct Case {
    const char* encoded;
    int limit;
    const char* decoded;
    size_t consumed;  // characters of encoded up to the returned position
  } cases[] = {
      {"QUJD", 8, "ABC", 4},
      {"  \tQUJD", 8, "ABC", 7},
      {"QUI=", 8, "AB", 3},
      {"QQ==", 8, "A", 2},
      {"QUJDRA", 8, "ABCD", 6},
      {"QUJD\x80RA", 8, "ABC", 4},  // bytes from 128 are outside the alphabet
      {"QUJDREVG", 7, "ABCDEF", 8},
      {"QUJDREVG", 6, "ABC", 4},  // only whole groups that fit, with the terminator
      {"QUJDREVG", 4, "ABC", 4},
      {"QUJDREVG", 3, "", 0},
      {"", 8, "", 0},
  };
  for (const Case& c : cases) {
    char out[16];
    // Filling the buffer with '#' shows every byte the decoder writes. The loop below checks that
    // everything from the limit on is still '#'.
    memset(out, '#', sizeof out);
    // The limit counts the terminator. With 7, "QUJDREVG" decodes six bytes plus the terminator.
    // With 6, a second group would need seven bytes, so only "ABC" and a terminator are written
    // and four characters are consumed.
    const char* end = QvlUudecodeBuffer(c.encoded, out, c.limit);
    EXPECT_STREQ(out, c.decoded) << c.encoded << " " << c.limit;
    // The returned pointer marks where decoding stopped. Leading blanks count as consumed, and
    // "QUI=" stops at the padding after three characters. With room 3, not one group fits, so only
    // the terminator is written and nothing is consumed.
    EXPECT_EQ((size_t)(end - c.encoded), c.consumed) << c.encoded << " " << c.limit;
    for (int i = c.limit; i < (int)sizeof out; i++) EXPECT_EQ(out[i], '#') << "written beyond " << c.limit;
  }
  char untouched = '#';
  // With no room at all, nothing is written, not even a terminator. Leading blanks are still
  // skipped, so the returned pointer lands on 'Q'.
  EXPECT_EQ(*QvlUudecodeBuffer(" QUJD", &untouched, 0), 'Q');
  EXPECT_EQ(untouched, '#');
}

}  // namespace

// Redirect commands and image-map clicks open books and files on the client's behalf, so a refused
// client is answered before they run.
TEST_F(QvlAuthTest, RefusedClientsReachNoRedirectCommandOrImageMap) {
  // The map file gives the image-map click a default target, so the 403 comes from the host list
  // and not from a missing map.
  QvlTestWriteFile(dir_ + "/map.map", "default /index.html\n");
  // No password file is set, so the only refusal possible is the host list's 403.
  Configure("MERO_ROOTDIR = " + dir_ + "\nMERO_HOST_ACL = 127.0.0.1\n");
  // Two redirect commands on a book path, and one image-map click with coordinates.
  const char* lines[] = {
      "GET /c/b/12?MERO_REDIRECT=nexthit HTTP/1.0",
      "GET /c/b/12?MERO_REDIRECT=LINK HTTP/1.0",
      "GET /map.map?10,20 HTTP/1.0",
  };
  for (const char* line : lines) {
    QvlDatabase* fields = QvlHttpFieldDatabaseNew();
    QvlDbasePut(fields, "MERO_REMOTE_HOST", Copy("elsewhere.example.net"));
    QvlDbasePut(fields, "MERO_REMOTE_IP", Copy("10.0.0.9"));
    QvlString* response = QvlHttpEvaluateRequest(line, fields, nullptr);
    // Twenty-five characters are exactly the status line, with its trailing space and CRLF.
    EXPECT_EQ(std::string(QvlStrCString(response)).substr(0, 25), "HTTP/1.0 403 Forbidden \r\n") << line;
    QvlStrDelete(response);
    QvlHttpFieldDatabaseDelete(fields);
  }
}
