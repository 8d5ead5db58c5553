// Mutated outside input through the gateway: whole requests, header lines, query strings, request paths,
// escapes, page templates, Basic credentials and configuration files. Each call must return (or raise
// one of the codes its module documents) without touching memory outside its buffers, and its result
// must keep the module's basic promises. Inputs that once failed are kept as fixed cases below and run
// on every run before the mutations.
//
// GW_FUZZ_SECONDS (default 3) sets the time spent on mutations, shared between the targets; GW_FUZZ_SEED
// sets the random seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/os.h"
#include "fixtures/qvtempdir.h"
#include "gateway/qvauth.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfile.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"
#include "gateway/qvhttp.h"
#include "gateway/qvmime.h"
#include "gateway/qvutil.h"

namespace {

const std::string kPasswd = std::string(TEST_SOURCE_DIR) + "/fixtures/auth/passwd";

// ---------------------------------------------------------------------------------------------------------
// Running one input.

// The input being tried, shown when the watchdog fires.
std::string watched;
unsigned currentSeed = 0;

void Watchdog(int) {
  std::string text = "hang (seed " + std::to_string(currentSeed) + ") on input:\n" + watched + "\n";
  (void)!write(2, text.data(), text.size());
  _exit(3);
}

// Runs the call under a recovery point; returns 0 when it returned, else the code it raised.
int Guarded(const std::function<void()>& call) {
  int code = setjmp(QvlExceptionHandlerBuffer);
  if (code != 0) {
    QvlExceptionHandlerSet = 0;
    return code;
  }
  QvlExceptionHandlerSet = 1;
  call();
  QvlExceptionHandlerSet = 0;
  return 0;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += (char)c;
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out.size() > 2000 ? out.substr(0, 2000) + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

// ---------------------------------------------------------------------------------------------------------
// Mutation.

const char* const kFragments[] = {
    "%",     "%2",  "%25", "%2e%2e", "%2F",  "%00", "%%",  "..",    "/",    "//",  "/../", "./",
    "$",     "$A",  "\\",  "\\$",    "=",    "&",   ";",   "?",     "+",    ",",   ":",    " ",
    "\t",    "\r\n", "\n", "\r",     "#",    "=",   "\"",  "<",     ">",    "\xff", "\x80", "Basic ",
    "alice", "====", "YWxpY2U6", "HTTP/1.0", "GET ", "HEAD ", "POST ", "form", "MERO_", "12,34",
};

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}
  size_t Pick(size_t n) { return n ? (size_t)(rng_() % n) : 0; }
  std::string Mutate(std::string s, const std::vector<std::string>& corpus, size_t maxLength) {
    int edits = 1 + (int)Pick(6);
    for (int e = 0; e < edits; e++) {
      size_t at = Pick(s.size() + 1);
      switch (Pick(8)) {
        case 0:
          if (!s.empty()) s[Pick(s.size())] = (char)(rng_() & 0xFF);
          break;
        case 1:
          s.insert(at, kFragments[Pick(sizeof kFragments / sizeof kFragments[0])]);
          break;
        case 2:
          s.erase(at, Pick(12));
          break;
        case 3: {
          size_t from = Pick(s.size() + 1);
          s.insert(at, s.substr(from, Pick(48)));
          break;
        }
        case 4:
          s.resize(at);
          break;
        case 5: {
          // A long run, so that fixed-size areas meet their limits.
          const char* runs[] = {"%", "%41", "a", "/", "../", "$A", "\\", "&a=b", " ", "\xc3"};
          std::string unit = runs[Pick(sizeof runs / sizeof runs[0])];
          size_t count = Pick(Pick(2) ? 64 : 9000 / unit.size());
          std::string run;
          for (size_t i = 0; i < count; i++) run += unit;
          s.insert(at, run);
          break;
        }
        case 6:
          s.insert(at, 1, (char)(1 + Pick(255)));
          break;
        default: {
          const std::string& other = corpus[Pick(corpus.size())];
          s.insert(at, other.substr(Pick(other.size() + 1), Pick(64)));
        }
      }
    }
    // Terminated texts stop at a NUL: keep the whole input visible to the call.
    for (char& c : s)
      if (c == '\0') c = '\x01';
    if (s.size() > maxLength) s.resize(maxLength);
    return s;
  }

 private:
  std::mt19937 rng_;
};

double FuzzSeconds() {
  const char* text = getenv("GW_FUZZ_SECONDS");
  return text ? atof(text) : 3.0;
}

unsigned FuzzSeed() {
  const char* text = getenv("GW_FUZZ_SEED");
  return text ? (unsigned)strtoul(text, nullptr, 10) : 20261212u;
}

// The mutation budget of one target: the whole time is shared between the targets below.
constexpr int kTargets = 8;

// Runs check on every fixed case, then on mutations of the corpus for the target's share of the time.
// check returns an empty text when the input was handled well, else what went wrong.
void Fuzz(const std::vector<std::string>& seeds, const std::vector<std::string>& fixed, size_t maxLength,
          const std::function<std::string(const std::string&)>& check) {
  signal(SIGALRM, Watchdog);
  currentSeed = FuzzSeed();
  for (const std::string& input : fixed) {
    watched = Printable(input);
    alarm(20);
    std::string problem = check(input);
    alarm(0);
    EXPECT_EQ("", problem) << "fixed case: " << Printable(input);
  }
  Mutator mutator(currentSeed);
  std::vector<std::string> corpus = seeds;
  double seconds = FuzzSeconds() / kTargets;
  auto start = std::chrono::steady_clock::now();
  long runs = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::string input = mutator.Mutate(corpus[mutator.Pick(corpus.size())], corpus, maxLength);
    watched = Printable(input);
    alarm(20);
    std::string problem = check(input);
    alarm(0);
    runs++;
    if (!problem.empty()) {
      FAIL() << problem << " (seed " << currentSeed << ", run " << runs << ")\n" << Printable(input);
    }
    if (corpus.size() < 300 && mutator.Pick(4) == 0) corpus.push_back(input);
  }
}

// Empty when the call returned or raised one of the codes its module gives for bad input; any other raise
// (an internal check, memory, a null pointer inside the module) is a fault.
std::string RaiseProblem(int code, std::initializer_list<int> allowed) {
  if (code == 0) return "";
  for (int a : allowed)
    if (a == code) return "";
  return "raised " + std::to_string(code);
}

// The lowest free file descriptor: a call that leaves a file open behind it moves it.
int LowestFreeDescriptor() {
  int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

// A copy in a heap block of exactly its size, so that the sanitizer sees any access past it.
struct Block {
  explicit Block(const std::string& s) : data((char*)malloc(s.size() + 1)) { memcpy(data, s.c_str(), s.size() + 1); }
  ~Block() { free(data); }
  char* data;
};

// ---------------------------------------------------------------------------------------------------------
// A small site.

class GatewayFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    root_ = QvlTestMakeDir();
    QvlTestWriteFile(root_ + "/f.txt", "text file\n");
    // Larger than the configured MERO_MAXBYTES: asked for with the confirmation page.
    QvlTestWriteFile(root_ + "/big.gif", std::string(6000, 'g'));
    QvlTestWriteFile(root_ + "/nul.gif", std::string("GIF\0\0\r\n\r\n\0x", 10));
    mkdir((root_ + "/C").c_str(), 0755);
    QvlTestWriteFile(root_ + "/C/confirm.html", "<a href=\"$MERO_TRANSFORMED_URL\">$MERO_REQUEST_SIZE</a> $MERO_ORIGINAL_URL");
    QvlTestWriteFile(root_ + "/C/tmpl_directorylist.html", "<h1>$MERO_DIRECTORY</h1>$MERO_LISTING$MERO_X");
    QvlTestWriteFile(root_ + "/index.html", "<p>home [$A]</p>\n");
    QvlTestWriteFile(root_ + "/vars.html", "[$A][$MERO_SEARCH][$MERO_HOST][\\$X][$]");
    mkdir((root_ + "/sub").c_str(), 0755);
    QvlTestWriteFile(root_ + "/sub/a b.txt", "blank\n");
    QvlTestWriteFile(root_ + "/sub/%41.txt", "percent\n");
    QvlTestWriteFile(root_ + "/sub/<b>&\"'$A\\.txt", "odd\n");
    mkdir((root_ + "/sub/closed").c_str(), 0);
    // Neither may hold a request up.
    mkfifo((root_ + "/sub/fifo").c_str(), 0644);
    (void)!symlink("loop", (root_ + "/sub/loop").c_str());
    (void)!symlink("/etc/passwd", (root_ + "/sub/out").c_str());
    (void)!symlink("..", (root_ + "/sub/up").c_str());
    QvlTestWriteFile(root_ + "/mime.types", "text/html html htm\nimage/gif gif\n# comment\ntext/plain txt\n");
    QvlMimeInitialise((root_ + "/mime.types").c_str());
  }
  void TearDown() override {
    QvlMimeShutdown();
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
  }
  void Configure(const std::string& extra = "") {
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    std::string dir = QvlTestServerConfig(root_, extra);
    ASSERT_TRUE(QvlCfgInitialise(QVL_CFG_SERVER, dir.c_str()));
  }
  std::string root_;
};

// ---------------------------------------------------------------------------------------------------------
// Whole requests.

// A request is "request line \n header line \n ... \n\n body". Checks that the answer is one complete
// response whose Content-length matches its body.
std::string CheckRequest(const std::string& input) {
  std::string requestLine = input, body;
  std::vector<std::string> headers;
  size_t end = input.find("\n\n");
  std::string head = input.substr(0, end);
  bool hasBody = end != std::string::npos;
  if (hasBody) body = input.substr(end + 2);
  size_t nl = head.find('\n');
  requestLine = head.substr(0, nl);
  while (nl != std::string::npos) {
    size_t next = head.find('\n', nl + 1);
    headers.push_back(head.substr(nl + 1, next == std::string::npos ? std::string::npos : next - nl - 1) +
                      "\r\n");
    nl = next;
  }

  QvlDatabase* fields = QvlHttpFieldDatabaseNew();
  QvlDbasePut(fields, "MERO_REMOTE_HOST", QvlStrDup("client.example"));
  QvlDbasePut(fields, "MERO_REMOTE_IP", QvlStrDup("192.0.2.7"));
  for (const std::string& h : headers) {
    Block line(h);
    int code = Guarded([&] { QvlHttpParseRequestField(fields, line.data); });
    if (code != 0) {
      QvlHttpFieldDatabaseDelete(fields);
      return "header line raised " + std::to_string(code);
    }
  }
  // The body is not terminated: it is handed over in a block of exactly its size.
  char* bodyBlock = hasBody ? (char*)malloc(body.size() ? body.size() : 1) : nullptr;
  if (bodyBlock) memcpy(bodyBlock, body.data(), body.size());
  Block line(requestLine);
  QvlString* volatile response = nullptr;
  int freeBefore = LowestFreeDescriptor();
  int code = Guarded([&] { response = QvlHttpEvaluateRequest(line.data, fields, bodyBlock); });
  free(bodyBlock);
  QvlHttpFieldDatabaseDelete(fields);
  std::string problem = RaiseProblem(code, {QVL_EXC_ACCESS, QVL_EXC_FREAD});
  if (problem.empty() && LowestFreeDescriptor() != freeBefore) problem = "a file was left open";
  if (!problem.empty()) return problem;
  if (code != 0) return "";
  std::string text(QvlStrCString(response), QvlStrLength(response));
  QvlStrDelete(response);
  if (text.compare(0, 9, "HTTP/1.0 ") != 0) return "answer without status line: " + Printable(text.substr(0, 80));
  size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string::npos) return "answer without end of header";
  std::string fieldsText = text.substr(0, headEnd + 2);
  // Blanks of the request line are the bytes up to 32 and from 128.
  size_t method = 0;
  while (method < requestLine.size() && ((unsigned char)requestLine[method] <= 32 || (unsigned char)requestLine[method] >= 128))
    method++;
  bool isHead = strncasecmp(requestLine.c_str() + method, "HEAD", 4) == 0;
  size_t at = fieldsText.find("Content-length: ");
  if (!isHead && at != std::string::npos) {
    unsigned long declared = strtoul(fieldsText.c_str() + at + 16, nullptr, 10);
    if (declared != text.size() - headEnd - 4)
      return "Content-length " + std::to_string(declared) + " for a body of " +
             std::to_string(text.size() - headEnd - 4);
  }
  // Nothing outside the document root is ever sent (the site links to /etc/passwd).
  if (text.find("root:x:0:0:") != std::string::npos) return "a file outside the document root was sent";
  // A HEAD that is answered 200 carries no body.
  if (isHead && text.compare(0, 13, "HTTP/1.0 200 ") == 0 && text.size() != headEnd + 4)
    return "HEAD answered with a body";
  return "";
}

TEST_F(GatewayFuzz, WholeRequests) {
  Configure("MERO_HOMEPAGE = /index.html\nMERO_CONFIRM = ALL\nMERO_CGIMAGIC = /cgi-bin\nMERO_DIRSKIPBACK = YES\n");
  const std::vector<std::string> seeds = {
      "GET /f.txt HTTP/1.0",
      "GET / HTTP/1.0\nAccept: text/html\nUser-Agent: Lynx/2\n",
      "HEAD /f.txt HTTP/1.0\nIf-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\n",
      "GET /sub/ HTTP/1.0",
      "GET /sub/closed/ HTTP/1.0",
      "GET /sub/fifo HTTP/1.0",
      "HEAD /sub/loop/ HTTP/1.0",
      "GET /nul.gif?MERO_MAXBYTES=100000 HTTP/1.0",
      "GET /big.gif?MERO_MAXBYTES=10&A=%3C%22 HTTP/1.0",
      "HEAD /big.gif?MERO_MAXBYTES=x;MERO_TOCDEPTH=2 HTTP/1.0",
      "GET /cgi-bin/x?a=b HTTP/1.0",
      "POST /KESTRILON?v=1 HTTP/1.0\nUser-Agent: Tavorin/1.0\nContent-length: 1\n\nx",
      "GET /dirsvc?MERO_REDIRECT=link&a=1 HTTP/1.0",
      "GET /dirsvc?words+and%20more HTTP/1.0",
      "GET /sub/a%20b.txt HTTP/1.0",
      "GET /sub/%2541.txt?A=1&B=2 HTTP/1.0",
      "GET /dirsvc?A=x%253Cy&MERO_SEARCH=a+b;MERO_HOST=evil HTTP/1.0",
      "GET /dirsvc?form=1 HTTP/1.1\nReferer: http://x/\n",
      "GET /f.txt?12,34 HTTP/1.0",
      "GET /sub/../../etc/passwd HTTP/1.0",
      "GET /sub/up/../../../../../etc/passwd HTTP/1.0",
      "GET /%2e%2e/%2E%2E/etc/passwd HTTP/1.0",
      "GET ../../../../../../etc/passwd HTTP/1.0",
      "GET /sub/out HTTP/1.0",
      "GET /sub/up/f.txt HTTP/1.0",
      "POST /f.txt HTTP/1.0\nContent-length: 3\nContent-type: application/x-www-form-urlencoded\n\na=b",
      "PUT /x HTTP/1.0\n\nbody",
      "BREW /pot HTCPCP/1.0",
      "GET /f.txt\n",
      "GET /dirsvc?MERO_MAXBYTES=1&MERO_COLLECTION=%2e%2e HTTP/1.0\nAuthorization: Basic YWxpY2U6eA==\n",
  };
  const std::vector<std::string> fixed = {
      "GET " + std::string(QVL_HTTP_MAX_REQUEST_LINE, '/') + " HTTP/1.0",
      "GET /dirsvc?A=" + std::string(9000, '%') + " HTTP/1.0",
      "GET /f.txt HTTP/1.0\nUser-Agent: " + std::string(QVL_HTTP_MAX_FIELD_LINE, 'x') + "\n",
      "GET /dirsvc?" + std::string(3000, '&') + "A=%%%%2 HTTP/1.0",
  };
  Fuzz(seeds, fixed, 20000, CheckRequest);
}

// ---------------------------------------------------------------------------------------------------------
// Header lines alone, into one table, with what was kept checked against the line.

TEST_F(GatewayFuzz, HeaderLines) {
  const std::vector<std::string> seeds = {
      "Accept: text/html\r\n", "Accept:image/gif\r\n",  "User-Agent:    Lynx/2  \r\n",
      "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n", "Content-length:12\r\n", "From: me@example\n",
      "If-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\r\n", ":\r\n", "Accept:\r\n",
  };
  const std::vector<std::string> fixed = {":", "Accept:", "Accept:\r", "Accept: \r\n\r\n"};
  Fuzz(seeds, fixed, 20000, [](const std::string& input) -> std::string {
    QvlDatabase* fields = QvlHttpFieldDatabaseNew();
    Block line(input);
    int code = Guarded([&] {
      for (int i = 0; i < 3; i++) QvlHttpParseRequestField(fields, line.data);  // Accept values are joined
    });
    std::string problem = RaiseProblem(code, {});
    if (problem.empty()) {
      const char* accept = (const char*)QvlDbaseGet(fields, "Accept");
      if (accept != nullptr && strlen(accept) > 3 * input.size() + 4) problem = "Accept value longer than its lines";
    }
    QvlHttpFieldDatabaseDelete(fields);
    return problem;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Query strings: the forms environment and $NAME translation into exactly sized buffers.

TEST_F(GatewayFuzz, QueryStringsAndTranslation) {
  const std::vector<std::string> seeds = {
      "A=1&B=2",     "form=x;y=z", "a=b&c",     "=v&n=",    "FORM",       "a=$b&b=\\$a",
      "x=$A$B\\\\$", "$$$=$",      "A=%41%2x%", "a;b;c=d", "name=$name", "q=$Q&Q=$q",
  };
  const std::vector<std::string> fixed = {"", "=", "&", ";;;", "A=$", "A=\\", "A=$A\\"};
  Mutator sizes(FuzzSeed());
  Fuzz(seeds, fixed, 12000, [&](const std::string& input) -> std::string {
    Block text(input);
    QvlList* volatile env = nullptr;
    int code = Guarded([&] {
      (void)QvlFormsIsFormData(text.data);
      env = QvlFormsEnvCreate(text.data);
    });
    std::string problem = RaiseProblem(code, {});
    if (!problem.empty()) return problem;
    // The input serves as the text to translate as well, in buffers from one byte to more than enough.
    size_t size = 1 + sizes.Pick(sizes.Pick(2) ? 16 : input.size() + 64);
    char* buffer = (char*)malloc(size);
    memset(buffer, 'Z', size);
    code = Guarded([&] { QvlFormsPerformTranslation(text.data, buffer, size, env, (int)sizes.Pick(2)); });
    problem = RaiseProblem(code, {});
    if (problem.empty() && memchr(buffer, '\0', size) == nullptr) problem = "translation not terminated";
    free(buffer);
    if (problem.empty()) {
      code = Guarded([&] {
        QvlString* s = QvlFormsEnvToString(env);
        QvlStrDelete(s);
      });
      problem = RaiseProblem(code, {});
    }
    QvlListDelete(env, QvlFormsDataPairDelete);
    return problem;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Request paths.

TEST_F(GatewayFuzz, NormalisePath) {
  const std::vector<std::string> seeds = {
      "/a/b/../c", "//a//b//", "/../x", "../a", "a/./b/.", "/./.", "..", "/a/..", "a/b/../../..", "/a/.../b",
  };
  const std::vector<std::string> fixed = {"", "/", ".", "..", "/..", "../", "../..", "/./", "./", "//.."};
  Fuzz(seeds, fixed, 12000, [](const std::string& input) -> std::string {
    Block path(input);
    int code = Guarded([&] { QvlFileNormalisePath(path.data); });
    std::string problem = RaiseProblem(code, {});
    if (!problem.empty()) return problem;
    std::string once = path.data;
    if (once.size() > input.size()) return "normalised path grew";
    if (once.find("//") != std::string::npos) return "\"//\" left: " + Printable(once);
    // No ".." segment survives: a path never climbs.
    std::string wrapped = "/" + once + "/";
    if (wrapped.find("/../") != std::string::npos) return "\"..\" left: " + Printable(once);
    Block again(once);
    QvlFileNormalisePath(again.data);
    if (once != again.data) return "not stable: " + Printable(once) + " -> " + Printable(again.data);
    return std::string();
  });
}

// ---------------------------------------------------------------------------------------------------------
// Escapes.

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

TEST_F(GatewayFuzz, EscapeAndUnescape) {
  const std::vector<std::string> seeds = {
      "a b%c?d+e&f<g>h;i\"j#k", "%41%42%4", "%%41", "%", "%2", "%zz", "\xc3\xa9\x7f\x01", "plain",
  };
  const std::vector<std::string> fixed = {
      "%", "%4", std::string(QVL_ESCAPE_BUFFER, '%'), std::string(QVL_ESCAPE_BUFFER / 3, ' ') + "ab",
      std::string(QVL_ESCAPE_BUFFER - 1, 'a'), std::string(QVL_ESCAPE_BUFFER, 'a')};
  Fuzz(seeds, fixed, 3 * QVL_ESCAPE_BUFFER, [](const std::string& input) -> std::string {
    Block text(input);
    char* volatile escaped = nullptr;
    int code = Guarded([&] { escaped = QvlEscapeString(text.data); });
    std::string problem = RaiseProblem(code, {});
    if (!problem.empty()) return problem;
    std::string out = escaped;
    if (out.size() >= QVL_ESCAPE_BUFFER) return "escaped text fills its area";
    // Decoding the escaped text gives back a prefix of the input that ends on a whole character.
    std::string decoded;
    for (size_t i = 0; i < out.size(); i++) {
      if (out[i] == '%') {
        if (i + 2 >= out.size()) return "cut escape at the end: " + Printable(out.substr(i));
        int hi = HexValue(out[i + 1]), lo = HexValue(out[i + 2]);
        if (hi < 0 || lo < 0) return "bad escape in " + Printable(out.substr(i, 3));
        decoded += (char)(hi * 16 + lo);
        i += 2;
      } else {
        decoded += out[i];
      }
    }
    if (input.compare(0, decoded.size(), decoded) != 0) return "escaped text does not decode to the input";

    Block inPlace(input);
    code = Guarded([&] { QvlUnescapeString(inPlace.data); });
    problem = RaiseProblem(code, {});
    if (!problem.empty()) return problem;
    if (strlen(inPlace.data) > input.size()) return "unescaped text grew";
    // Unescaping the escaped text gives back what was escaped.
    Block round(out);
    QvlUnescapeString(round.data);
    if (decoded != round.data) return "unescape of the escaped text differs";
    return std::string();
  });
}

// ---------------------------------------------------------------------------------------------------------
// Page templates.

TEST_F(GatewayFuzz, TemplateSubstitution) {
  const std::vector<std::string> seeds = {
      "<p>$A and $B_1 \\$A $</p>", "$$$", "\\\\$A\\", "$MERO_HOST:$A_", "text without variables", "$a$A$aa",
  };
  const std::vector<std::string> fixed = {"$", "\\", "$A\\", "\\$", "$" + std::string(5000, 'A')};
  Fuzz(seeds, fixed, 20000, [](const std::string& input) -> std::string {
    QvlList* vars = QvlFormsEnvCreate("A=<a>&B_1=$A&a=\\&AA=");
    Block text(input);
    QvlString* volatile out = nullptr;
    int code = Guarded([&] { out = QvlHtmlSubstituteVariables(text.data, vars); });
    std::string problem = RaiseProblem(code, {});
    if (problem.empty()) {
      // Every value here is at most three bytes and a variable takes at least two.
      if (QvlStrLength(out) > 2 * input.size()) problem = "substituted text too long";
      if (strlen(QvlStrCString(out)) != QvlStrLength(out)) problem = "length disagrees with the text";
      QvlStrDelete(out);
    }
    QvlListDelete(vars, QvlFormsDataPairDelete);
    return problem;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Basic credentials against the password file, and client host names (which come from name lookups)
// against a host access list of patterns.

TEST_F(GatewayFuzz, CredentialsAndHostNames) {
  Configure("MERO_PASSWD_FILE = " + kPasswd + "\nMERO_HOST_ACL = !*evil* *.example {a,b}?.net 192.0.2.*\n");
  const std::vector<std::string> seeds = {
      "Basic YWxpY2U6d29uZGVybGFuZA==", "basic Ym9iOnB3MQ==", " \tBASIC \t Ym9iOnB3MQ==  x",
      "Basic bm9wdzo=",                 "Basic Og==",         "Basic ====",
      "Basic YQ",                       "Digest abc",         "Basic",
      "client.example",                 "evil.example",       "a1.net",
  };
  const std::vector<std::string> fixed = {
      "Basic " + std::string(QVL_AUTH_CREDENTIALS_SIZE * 4 / 3, 'Q'),
      "Basic " + std::string(QVL_AUTH_CREDENTIALS_SIZE * 4 / 3 + 3, 'Q'),
      "Basic " + std::string(QVL_AUTH_CREDENTIALS_SIZE * 4 / 3 - 1, 'Q') + "=",
  };
  Fuzz(seeds, fixed, 4 * QVL_AUTH_CREDENTIALS_SIZE, [](const std::string& input) -> std::string {
    // Inputs that look like credentials go to the Authorization field, the others are the host name.
    bool credentials = input.find("asic") != std::string::npos || input.find("ASIC") != std::string::npos;
    QvlDatabase* fields = QvlHttpFieldDatabaseNew();
    QvlDbasePut(fields, "MERO_REMOTE_HOST", QvlStrDup(credentials ? "client.example" : input.c_str()));
    QvlDbasePut(fields, "MERO_REMOTE_IP", QvlStrDup("198.51.100.7"));
    if (credentials) QvlDbasePut(fields, "Authorization", QvlStrDup(input.c_str()));
    volatile int result = -1;
    int code = Guarded([&] { result = QvlAuthCheckAccess("/", fields); });
    QvlHttpFieldDatabaseDelete(fields);
    std::string problem = RaiseProblem(code, {});
    if (problem.empty() && result != QVL_AUTH_ALLOWED && result != QVL_AUTH_UNAUTHORIZED &&
        result != QVL_AUTH_FORBIDDEN)
      problem = "result " + std::to_string(result);
    if (problem.empty() && credentials && result == QVL_AUTH_FORBIDDEN) problem = "allowed host refused";
    // The decoder alone, into areas of exactly the limit it is told.
    for (int limit : {1, 2, 3, 4, 5, 7, 64, (int)input.size() / 2 + 1}) {
      char* area = (char*)malloc((size_t)limit);
      const char* volatile end = nullptr;
      Block text(input);
      code = Guarded([&] { end = QvlUudecodeBuffer(text.data, area, limit); });
      if (problem.empty()) problem = RaiseProblem(code, {});
      if (problem.empty() && memchr(area, '\0', (size_t)limit) == nullptr) problem = "decoded text not terminated";
      if (problem.empty() && (end < text.data || end > text.data + input.size())) problem = "end outside the text";
      free(area);
    }
    return problem;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Configuration files.

TEST_F(GatewayFuzz, ConfigurationFiles) {
  const std::string dir = QvlTestMakeDir();
  const std::vector<std::string> seeds = {
      "MERO_HOST = h.example\nMERO_PORT = 80\n",
      "# comment\n\nMERO_A = b # trailing\n  MERO_B\t=\tc  \n",
      "MERO_X = a = b\n",
      "MERO_Y =\n",
      "MERO_Z=q\n",
      "\xff MERO = \x80\n",
  };
  const std::vector<std::string> fixed = {"=", " = x", "K =", "K = #", "K\n", "K = v", "#", "\n\n\n"};
  Fuzz(seeds, fixed, 20000, [&](const std::string& input) -> std::string {
    QvlTestWriteFile(dir + "/tavorin.cfg", input);
    if (QvlCfgIsSafeToLookStuffUp()) QvlCfgShutdown();
    int freeBefore = LowestFreeDescriptor();
    int code = Guarded([&] { QvlCfgInitialise(QVL_CFG_SERVER, dir.c_str()); });
    std::string problem = RaiseProblem(code, {QVL_EXC_CFG_READ});
    if (problem.empty() && LowestFreeDescriptor() != freeBefore) problem = "the file was left open";
    if (problem.empty() && QvlCfgIsSafeToLookStuffUp()) {
      code = Guarded([&] {
        const char* keys[] = {"MERO_HOST", "MERO_A", "MERO_X", "K", "MERO"};
        for (const char* k : keys) {
          const char* v = QvlCfgLookup(k);
          if (v != nullptr && *v == '\0') QVL_RAISE(QVL_EXC_ASSERT);  // values are never empty
        }
      });
      problem = RaiseProblem(code, {});
    }
    QvlCfgShutdown();
    // After any outcome the server level loads again.
    QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_HOST = h\n");
    code = Guarded([&] { QvlCfgInitialise(QVL_CFG_SERVER, dir.c_str()); });
    if (problem.empty() && code != 0) problem = "reload after that raised " + std::to_string(code);
    QvlCfgShutdown();
    return problem;
  });
}

}  // namespace
