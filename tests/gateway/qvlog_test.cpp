// Access and error logs: line formats, configuration, escaping, masking and whole-line appends.
#include "gateway/qvlog.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "gateway/qvconfig.h"
#include "fixtures/qvraise.h"
#include "fixtures/qvtempdir.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A server configuration in a fresh directory whose logs go to files beside it.
struct LogFixture {
  std::string dir, access, error;
  explicit LogFixture(const std::string& extra = "", const char* errorMode = "ON") {
    dir = QvlTestMakeDir();
    access = dir + "/access_log";
    error = dir + "/error_log";
    QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_ACCESSLOG = on\nMERO_ACCESSLOGPATH = " + access +
                                               "\nMERO_ERRORLOG = " + errorMode + "\nMERO_ERRORLOGPATH = " +
                                               error + "\n" + extra);
    QvlCfgInitialise(1, dir.c_str());
    QvlLogSetMyName("tavorin-engine");
  }
};

size_t Count(const std::string& text, char c) { return (size_t)std::count(text.begin(), text.end(), c); }

}  // namespace

TEST(QvlLog, AccessLineIsCommonLogFormat) {
  LogFixture f;
  QvlLogSetAccessHost("client.example");
  QvlLogSetAccessRequest("GET /books/x HTTP/1.0");
  QvlLogSetAccessStatus(404);
  QvlLogSetAccessBytes(1234);
  QvlLogTransaction();
  std::string line = QvlTestReadFile(f.access);
  // The expected line has the host, two dashes for the identity and user fields, a bracketed local
  // date and zone offset, the quoted request, the status and the byte count, as in "client.example
  // - - [..] \"GET /books/x HTTP/1.0\" 404 1234".
  EXPECT_TRUE(std::regex_match(line, std::regex("client\\.example - - \\[[0-3][0-9]/[A-Z][a-z][a-z]/[0-9]{4}:"
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\\] "
                                                "\"GET /books/x HTTP/1\\.0\" 404 1234\n")))
      << line;

  // The entry starts empty again: a second request without host, status or bytes.
  QvlLogSetAccessRequest("GET / HTTP/1.0");
  // Only the request is set before this second transaction. The line still comes out with
  // UNKNOWN_HOST and "-" for status and bytes, which shows that each transaction clears the host,
  // status and bytes it recorded.
  QvlLogTransaction();
  std::string both = QvlTestReadFile(f.access);
  // The file is appended to, so the second line starts right after the first line's length.
  std::string second = both.substr(line.size());
  EXPECT_EQ(0u, second.find("UNKNOWN_HOST - - ["));
  EXPECT_THAT(second, HasSubstr("] \"GET / HTTP/1.0\" - -\n"));

  // No request recorded: no line.
  QvlLogTransaction();
  // A third call with no request set leaves the file unchanged byte for byte, so the previous
  // transaction also cleared the request.
  EXPECT_EQ(both, QvlTestReadFile(f.access));
}

TEST(QvlLog, AccessLineDateAndZoneOffset) {
  struct Zone {
    const char* tz;
    const char* offset;
  };
  // POSIX TZ strings give the offset west of UTC, so "XXX-1" is one hour east and is written
  // +0100; "EST5" gives -0500. The last string adds a daylight zone with no offset of its own,
  // which defaults to one hour ahead of standard: +1 plus 1 gives +0200.
  for (Zone z : {Zone{"XXX-1", "+0100"}, Zone{"IST-5:30", "+0530"}, Zone{"EST5", "-0500"}, Zone{"UTC0", "+0000"},
                 Zone{"XXX-1YYY,0/0,J365/25", "+0200"}}) {  // the last: daylight saving all year
    SCOPED_TRACE(z.tz);
    // tzset makes localtime_r read the new zone. The fixture is built afterwards, so the logger
    // writes its line under this zone.
    setenv("TZ", z.tz, 1);
    tzset();
    LogFixture f;
    QvlLogSetAccessRequest("GET / HTTP/1.0");
    // The expected day and month come from the clock read just before the line is written.
    time_t before = time(NULL);
    QvlLogTransaction();
    std::string line = QvlTestReadFile(f.access);
    EXPECT_THAT(line, HasSubstr(std::string(" ") + z.offset + "] "));
    // The date is local time in English, whatever the locale.
    struct tm local;
    localtime_r(&before, &local);
    char expected[32];
    // The numeric %d does not depend on the locale. The month name is instead checked against a
    // fixed English table, because %b would follow the locale.
    strftime(expected, sizeof expected, "[%d/", &local);
    EXPECT_THAT(line, HasSubstr(expected));
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_THAT(line, HasSubstr(std::string("/") + months[local.tm_mon] + "/"));
    // Shutting down in each pass lets the next zone's fixture initialise from a clean state.
    QvlCfgShutdown();
  }
}

TEST(QvlLog, NoAccessLogUnlessOn) {
  std::string dir = QvlTestMakeDir();
  // The configuration gives an access log path but never MERO_ACCESSLOG = on.
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_ACCESSLOGPATH = " + dir + "/access_log\n");
  QvlLogSetAccessRequest("GET / HTTP/1.0");
  QvlLogTransaction();  // before the configuration: nothing
  ASSERT_EQ(1, QvlCfgInitialise(1, dir.c_str()));
  // Once the configuration is loaded the path is known, but logging is not switched on, so no file
  // is created.
  QvlLogTransaction();
  EXPECT_FALSE(QvlTestExists(dir + "/access_log"));
  QvlCfgShutdown();
}

TEST(QvlLog, ErrorLinesCarryLevelAndContext) {
  LogFixture f;
  QvlLogInfo("info line");
  QvlLogWarning("warning line");
  QvlLogSetCollectionName("coll");
  QvlLogError("error line");
  QvlLogSetBookName("book");
  QvlLogSetElementID(42);
  QvlLogFatal("fatal line");
  // Levels 0 and 9 carry no tag, only the context followed by two blanks. The NULL message at
  // level 1 writes nothing, since the expected text has no line for it.
  QvlLogErrorWrite("no tag", 0);
  QvlLogErrorWrite("beyond the levels", 9);
  QvlLogErrorWrite(NULL, 1);
  // Suppression drops Info lines only: the error that follows is still written.
  QvlLogSuppressInfo(1);
  QvlLogInfo("suppressed");
  QvlLogError("still there");
  std::string log = QvlTestReadFile(f.error);
  // The timestamp has a ctime-like layout, "Www Mmm dd hh:mm:ss yyyy", with the day padded by a
  // blank.
  const char* day = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
  std::string head = std::string("\\[") + day + "\\] tavorin-engine: ";
  // The context persists from line to line and grows as it is set. It is empty at first, then
  // "coll: ", then "coll/book/42: " once the book and element are set.
  std::regex expected(head + "\\(Info\\) info line\n" + head + "\\(Warning\\) warning line\n" + head +
                      "coll: \\(ERROR\\) error line\n" + head + "coll/book/42: \\(FATAL\\) fatal line\n" + head +
                      "coll/book/42:  no tag\n" + head + "coll/book/42:  beyond the levels\n" + head +
                      "coll/book/42: \\(ERROR\\) still there\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(QvlLog, ErrorLogIsStandardErrorWithoutFile) {
  // Before the configuration is loaded, and when the configuration does not ask for a file.
  testing::internal::CaptureStderr();
  // Before any configuration is loaded, error lines go to standard error.
  QvlLogSetMyName("early");
  QvlLogError("before configuration");
  std::string before = testing::internal::GetCapturedStderr();
  EXPECT_THAT(before, HasSubstr("] early: (ERROR) before configuration\n"));

  std::string dir = QvlTestMakeDir();
  // With MERO_ERRORLOG off, lines still reach standard error even though a path is given, and no
  // file is created.
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_ERRORLOG = off\nMERO_ERRORLOGPATH = " + dir + "/error_log\n");
  QvlCfgInitialise(1, dir.c_str());
  testing::internal::CaptureStderr();
  QvlLogWarning("configured off");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("(Warning) configured off\n"));
  EXPECT_FALSE(QvlTestExists(dir + "/error_log"));
  QvlCfgShutdown();

  // A log file that cannot be opened is reported once, with the reason, however many lines and
  // transactions try it; the error-log lines still reach standard error.
  QvlTestWriteFile(dir + "/tavorin.cfg", "MERO_ERRORLOG = total\nMERO_ERRORLOGPATH = " + dir +
                                             "/no/such/log\nMERO_ACCESSLOG = on\nMERO_ACCESSLOGPATH = " + dir +
                                             "/no/such/access\n");
  QvlCfgInitialise(1, dir.c_str());
  testing::internal::CaptureStderr();
  QvlLogError("lost file");
  QvlLogWarning("lost again");
  QvlLogSetAccessRequest("GET / HTTP/1.0");
  QvlLogTransaction();
  QvlLogSetAccessRequest("GET /x HTTP/1.0");
  QvlLogTransaction();
  std::string err = testing::internal::GetCapturedStderr();
  // Each complaint must be found exactly once. A second search starting just past the first hit
  // must fail, even though two error lines and two transactions each tried to open the file.
  for (const char* name : {"log", "access"}) {
    std::string complaint =
        "Unable to open log file \"" + dir + "/no/such/" + name + "\": " + strerror(ENOENT) + ".\n";
    size_t at = err.find(complaint);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(complaint, at + 1), std::string::npos) << err;
  }
  EXPECT_THAT(err, HasSubstr("(ERROR) lost file\n"));
  EXPECT_THAT(err, HasSubstr("(Warning) lost again\n"));
}

TEST(QvlLog, ExceptionWritesAccessLineThenFatalLine) {
  LogFixture f;
  QvlLogSetAccessRequest("GET /x HTTP/1.0");
  QvlLogSetAccessStatus(200);
  // QvlLogSetMyName(NULL) raises -3. Raising writes the pending access entry with status 500 in
  // place of the 200 set above, then writes a FATAL line that names the source file and line.
  QVL_EXPECT_RAISES(-3, QvlLogSetMyName(NULL));
  // The line carries the status of the exception page that answers the request.
  std::string access = QvlTestReadFile(f.access);
  EXPECT_THAT(access, HasSubstr("\"GET /x HTTP/1.0\" 500 -\n"));
  std::string error = QvlTestReadFile(f.error);
  // The regex is anchored with $, so the FATAL line must be the last line of the log.
  EXPECT_TRUE(std::regex_search(error, std::regex("\\(FATAL\\) NULL pointer exception in file .*qvlog\\.cpp at "
                                                  "line [0-9]+\n$")))
      << error;

  // The unlisted code -42 is written with its number. Code -20 is written as its own message, as
  // the expectation below shows.
  QvlLogException(-42, "where.cpp", 7);
  QvlLogException(-20, "pw.cpp", 3);
  error = QvlTestReadFile(f.error);
  EXPECT_THAT(error, HasSubstr("(FATAL) Exception Raised: code -42 in file where.cpp at line 7\n"));
  EXPECT_THAT(error, HasSubstr("(FATAL) Failed to open PASSWD file in file pw.cpp at line 3\n"));

  // errno is set again before each call because an earlier call may have changed it. With a NULL
  // prefix, nothing comes before ": ".
  errno = ENOENT;
  QvlLogSysError("getpeername");
  errno = ENOENT;
  QvlLogSysError(NULL);
  error = QvlTestReadFile(f.error);
  EXPECT_THAT(error, HasSubstr("(Warning) getpeername: " + std::string(strerror(ENOENT)) + "\n"));
  EXPECT_THAT(error, HasSubstr("(Warning) : " + std::string(strerror(ENOENT)) + "\n"));
}

TEST(QvlLog, ControlBytesNeverStartALine) {
  LogFixture f;
  QvlLogSetAccessHost("evil\nhost");
  // The request holds CR LF followed by text laid out like a second access line. All of it has to
  // stay inside the one quoted request field.
  QvlLogSetAccessRequest("GET /a\r\n127.0.0.1 - - [x] \"GET /forged\" 200 1 HTTP/1.0");
  QvlLogTransaction();
  std::string access = QvlTestReadFile(f.access);
  EXPECT_EQ(1u, Count(access, '\n'));
  EXPECT_EQ(0u, Count(access, '\r'));
  EXPECT_THAT(access, HasSubstr("evil\\x0Ahost"));
  // Control bytes become \xHH with uppercase hex, and quotes inside the request gain a backslash,
  // so the quoted field closes only at its real end.
  EXPECT_THAT(access, HasSubstr("\"GET /a\\x0D\\x0A127.0.0.1 - - [x] \\\"GET /forged\\\" 200 1 HTTP/1.0\" "));

  // The collection name in the context is escaped the same way as the message.
  QvlLogSetCollectionName("c\ro");
  QvlLogInfo("Accept: text/html\r\n");
  QvlLogError("two\nlines\x1b[31m");
  std::string error = QvlTestReadFile(f.error);
  // There are two line breaks: one ending the Info line and one ending the ERROR line. Neither
  // embedded line break survives.
  EXPECT_EQ(2u, Count(error, '\n'));
  EXPECT_EQ(0u, Count(error, '\r'));
  EXPECT_EQ(0u, Count(error, '\x1b'));
  EXPECT_THAT(error, HasSubstr("c\\x0Do: (Info) Accept: text/html\\x0D\\x0A\n"));
  // The ESC byte is written as \x1B, so the raw escape sequence never reaches whoever reads the
  // log.
  EXPECT_THAT(error, HasSubstr("(ERROR) two\\x0Alines\\x1B[31m\n"));
}

// A host name from outside (REMOTE_HOST of a CGI call) holding blanks or quotes cannot shift the fields.
TEST(QvlLog, BlanksInUnquotedFieldsAreEscaped) {
  LogFixture f;
  QvlLogSetAccessHost("a b\"c");
  QvlLogSetAccessRemoteName("x\ty");
  QvlLogSetAccessRequest("GET / HTTP/1.0");
  QvlLogSetAccessStatus(200);
  QvlLogSetAccessBytes(5);
  QvlLogTransaction();
  std::string line = QvlTestReadFile(f.access);
  // The blank, the quote and the tab become \x20, \x22 and \x09. The remote name fills the second
  // field, which otherwise shows "-".
  EXPECT_EQ(0u, line.find("a\\x20b\\x22c x\\x09y - [")) << line;
}

TEST(QvlLog, AuthorizationHeaderLineIsMasked) {
  LogFixture f("", "TOTAL");
  // The credentials after the scheme are replaced by eight stars, and the scheme is kept.
  QvlLogInfo("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n");
  // The field name matches whatever its case and with no blank after the colon. The output puts
  // one blank after the colon.
  QvlLogInfo("proxy-authorization:Digest username=\"u\", response=\"abc\"\r\n");
  // The word appears here only inside a User-Agent value, so nothing is masked: only a line that
  // begins with the field name is masked.
  QvlLogInfo("User-Agent: Authorization: Basic visible\r\n");
  std::string error = QvlTestReadFile(f.error);
  EXPECT_THAT(error, HasSubstr("(Info) Authorization: Basic ********\n"));
  EXPECT_THAT(error, HasSubstr("(Info) proxy-authorization: Digest ********\n"));
  EXPECT_THAT(error, Not(HasSubstr("dXNlcjpzZWNyZXQ")));
  EXPECT_THAT(error, Not(HasSubstr("response")));
  // Only the field itself is masked.
  EXPECT_THAT(error, HasSubstr("(Info) User-Agent: Authorization: Basic visible"));
}

TEST(QvlLog, LongLinesAreCutNotOverrun) {
  LogFixture f;
  std::string huge(200000, 'x');
  QvlLogSetAccessRequest(huge.c_str());
  QvlLogTransaction();
  QvlLogError(huge.c_str());
  std::string access = QvlTestReadFile(f.access), error = QvlTestReadFile(f.error);
  // Each log still gets a single line. The access line is shorter than its 200000-byte input, and
  // the error line ends in "..." to mark where it was cut.
  EXPECT_EQ(1u, Count(access, '\n'));
  EXPECT_EQ(1u, Count(error, '\n'));
  EXPECT_LT(access.size(), huge.size());
  EXPECT_THAT(error, HasSubstr("xxx...\n"));
}

TEST(QvlLog, ConcurrentProcessesAppendWholeLines) {
  LogFixture f;
  const int kProcs = 8, kLines = 200;
  // Each line is over 3000 bytes, so writes from different processes breaking into one another
  // would show up as a damaged line.
  std::string payload(3000, 'p');
  std::vector<pid_t> writers;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    // Each child writes 200 lines and leaves with _exit, which skips atexit handlers and stdio
    // flushing that belong to the parent test process.
    if (pid == 0) {
      for (int i = 0; i < kLines; i++) {
        std::string request = "GET /" + std::to_string(p) + "/" + payload;
        QvlLogSetAccessRequest(request.c_str());
        QvlLogTransaction();
      }
      _exit(0);
    }
    if (pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
    if (pid > 0) writers.push_back(pid);
  }
  // Each writer is waited for by its own id, never as "any child".
  for (pid_t pid : writers) waitpid(pid, nullptr, 0);
  // The count is asserted only after the wait, so children already started are reaped even when a
  // fork failed.
  ASSERT_EQ(writers.size(), (size_t)kProcs);
  std::string log = QvlTestReadFile(f.access);
  // Every line must consist of a prefix naming one of writers 0 to 7, followed by exactly the
  // payload, a closing quote and "- -".
  std::regex head("UNKNOWN_HOST - - \\[[^\\]]+\\] \"GET /[0-7]/");
  std::string tail = payload + "\" - -";
  size_t lines = 0, start = 0;
  for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1, lines++) {
    std::string line = log.substr(start, nl - start);
    ASSERT_GT(line.size(), tail.size()) << "line " << lines;
    std::string prefix = line.substr(0, line.size() - tail.size());
    ASSERT_TRUE(std::regex_match(prefix, head)) << "line " << lines << ": " << prefix;
    ASSERT_EQ(tail, line.substr(prefix.size())) << "line " << lines;
  }
  // start reaches the end of the file only when the last byte is a line break, so no partial line
  // is left over.
  EXPECT_EQ(start, log.size());
  // 8 writers times 200 lines gives 1600 lines, so none was lost.
  EXPECT_EQ((size_t)(kProcs * kLines), lines);
}
