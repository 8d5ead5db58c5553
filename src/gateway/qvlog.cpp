// Access and error logs of the gateway (see qvlog.h).
//
// Every line is composed in one buffer and handed to the kernel with one write on a descriptor opened with
// O_APPEND, so lines of concurrent processes never interleave. Texts that come from outside (request line,
// header lines, names) have their control bytes escaped as \xHH, so a logged text can never start a line
// of its own, and the credentials of an Authorization header line are masked.
//
// Logging never raises: it runs inside the raise of an exception.
#include "gateway/qvlog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "base/err.h"
#include "base/os.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"

namespace {

// Process-wide state of the logs.
struct LogState {
  char* myName;
  char* host;
  char* remoteName;
  char* user;
  char* request;
  int status;
  long bytes;
  char* collection;
  char* book;
  long element;
  int accessFd;  // -1 when closed
  int errorFd;   // -1 when no file is open: the error log is standard error
  int infoSuppressed;
};

LogState _qvlLog = {NULL, NULL, NULL, NULL, NULL, -1, -1, NULL, NULL, 0, -1, -1, 0};

const char* const _qvlLevelTags[] = {"", "(Info)", "(Warning)", "(ERROR)", "(FATAL)"};
const char* const _qvlMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Longest line written; a longer one is cut and marked with "...". Escaping may quadruple a request's
// header line of up to 16 KiB.
const size_t _QVL_LOG_LINE_MAX = 72 * 1024;

// A line under construction in a fixed buffer; it never overflows, it truncates.
struct LogLine {
  char text[_QVL_LOG_LINE_MAX + 1];
  size_t length;
  bool truncated;
};

LogLine _qvlLine;

void _QvlLineReset(LogLine* l) {
  l->length = 0;
  l->truncated = false;
  l->text[0] = '\0';
}

// Room for the closing "...\n" is kept back so that a cut line still ends in a newline.
const size_t _QVL_LOG_RESERVE = 4;

void _QvlLineRaw(LogLine* l, const char* bytes, size_t n) {
  size_t room = _QVL_LOG_LINE_MAX - _QVL_LOG_RESERVE - l->length;
  if (n > room) {
    n = room;
    l->truncated = true;
  }
  memcpy(l->text + l->length, bytes, n);
  l->length += n;
  l->text[l->length] = '\0';
}

void _QvlLinePrintf(LogLine* l, const char* format, ...) __attribute__((format(printf, 2, 3)));
void _QvlLinePrintf(LogLine* l, const char* format, ...) {
  char piece[256];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(piece, sizeof piece, format, ap);
  va_end(ap);
  if (n < 0) return;
  _QvlLineRaw(l, piece, (size_t)n < sizeof piece ? (size_t)n : sizeof piece - 1);
}

// Appends text with its control bytes (and, inside a quoted field, its double quotes) escaped.
void _QvlLineText(LogLine* l, const char* text, bool quoted) {
  const char* run = text;
  for (const char* p = text;; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '\0' || c < 0x20 || c == 0x7f || (quoted && (c == '"' || c == '\\'))) {
      _QvlLineRaw(l, run, (size_t)(p - run));
      if (c == '\0') return;
      char esc[8];
      if (c == '"' || c == '\\')
        snprintf(esc, sizeof esc, "\\%c", c);
      else
        snprintf(esc, sizeof esc, "\\x%02X", c);
      _QvlLineRaw(l, esc, strlen(esc));
      run = p + 1;
    }
  }
}

// Appends one unquoted field of the access line (host, remote name, user): besides control bytes, blanks,
// double quotes and backslashes are escaped, so that a value from outside can never shift the fields.
void _QvlLineWord(LogLine* l, const char* text) {
  const char* run = text;
  for (const char* p = text;; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '\0' || c <= 0x20 || c == 0x7f || c == '"' || c == '\\') {
      _QvlLineRaw(l, run, (size_t)(p - run));
      if (c == '\0') return;
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      _QvlLineRaw(l, esc, strlen(esc));
      run = p + 1;
    }
  }
}

// Ends the line with a newline (marking a cut line) and writes it with one write.
void _QvlLineWrite(LogLine* l, int fd) {
  if (l->truncated) {
    memcpy(l->text + l->length, "...", 3);
    l->length += 3;
  }
  l->text[l->length++] = '\n';
  const char* p = l->text;
  size_t left = l->length;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
}

void _QvlSetField(char** field, const char* text) {
  OSfree(*field);
  *field = NULL;
  if (text == NULL) return;
  size_t n = strlen(text);
  char* copy = (char*)OSmalloc((int)(n + 1));
  // Without memory the field stays unset; the log must not raise.
  if (copy != NULL) memcpy(copy, text, n + 1);
  *field = copy;
}

// The configured value of key, or null before the server configuration is loaded.
const char* _QvlLogConfig(const char* key) {
  if (!QvlCfgIsSafeToLookStuffUp()) return NULL;
  return QvlCfgLookup(key);
}

// The last path of each log (0 access, 1 error) that could not be opened and was reported. A log that
// cannot be opened is tried for every line; it is named once, with the reason, until an open of it works
// again, so that a request does not repeat the same complaint on standard error.
char _qvlLogFailedPath[2][PATH_MAX];

int _QvlLogOpenFile(const char* path, int which) {
  // The open never waits: a FIFO without a reader in a log's place is given up at once.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  char* failed = _qvlLogFailedPath[which];
  if (fd >= 0) {
    failed[0] = '\0';
  } else if (strncmp(failed, path, sizeof _qvlLogFailedPath[which]) != 0) {
    int why = errno;
    snprintf(failed, sizeof _qvlLogFailedPath[which], "%s", path);
    _QvlLineReset(&_qvlLine);
    _QvlLinePrintf(&_qvlLine, "Unable to open log file \"");
    _QvlLineText(&_qvlLine, path, false);
    _QvlLinePrintf(&_qvlLine, "\": %s.", strerror(why));
    _QvlLineWrite(&_qvlLine, STDERR_FILENO);
  }
  return fd;
}

// Length of the field name when message is an Authorization or Proxy-Authorization header line, else 0.
size_t _QvlAuthorizationField(const char* message) {
  static const char* const names[] = {"Authorization:", "Proxy-Authorization:"};
  for (const char* name : names) {
    size_t n = strlen(name);
    if (strncasecmp(message, name, n) == 0) return n;
  }
  return 0;
}

}  // namespace

void QvlLogSetMyName(const char* name) {
  if (name == NULL) QVL_RAISE(-3);
  _QvlSetField(&_qvlLog.myName, name);
}

void QvlLogSetAccessHost(const char* text) { _QvlSetField(&_qvlLog.host, text); }
void QvlLogSetAccessRemoteName(const char* text) { _QvlSetField(&_qvlLog.remoteName, text); }
void QvlLogSetAccessUser(const char* text) { _QvlSetField(&_qvlLog.user, text); }
void QvlLogSetAccessRequest(const char* text) { _QvlSetField(&_qvlLog.request, text); }
void QvlLogSetAccessStatus(int status) { _qvlLog.status = status; }
void QvlLogSetAccessBytes(long bytes) { _qvlLog.bytes = bytes; }
void QvlLogSetCollectionName(const char* text) { _QvlSetField(&_qvlLog.collection, text); }
void QvlLogSetBookName(const char* text) { _QvlSetField(&_qvlLog.book, text); }
void QvlLogSetElementID(long element) { _qvlLog.element = element; }

void QvlLogOpenAccessLog(void) {
  if (_qvlLog.accessFd >= 0) return;
  const char* on = _QvlLogConfig("MERO_ACCESSLOG");
  if (on == NULL || strcasecmp(on, "ON") != 0) return;
  const char* path = _QvlLogConfig("MERO_ACCESSLOGPATH");
  _qvlLog.accessFd = _QvlLogOpenFile(path ? path : "../logs/access_log", 0);
}

void QvlLogWriteAccessLogLine(void) {
  if (_qvlLog.request == NULL) return;
  if (_qvlLog.host == NULL) _QvlSetField(&_qvlLog.host, "UNKNOWN_HOST");
  if (_qvlLog.remoteName == NULL) _QvlSetField(&_qvlLog.remoteName, "-");
  if (_qvlLog.user == NULL) _QvlSetField(&_qvlLog.user, "-");
  QvlLogOpenAccessLog();
  if (_qvlLog.accessFd < 0) return;

  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  // Distance of local time east of UTC, daylight saving included.
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;

  LogLine* l = &_qvlLine;
  _QvlLineReset(l);
  _QvlLineWord(l, _qvlLog.host ? _qvlLog.host : "UNKNOWN_HOST");
  _QvlLineRaw(l, " ", 1);
  _QvlLineWord(l, _qvlLog.remoteName ? _qvlLog.remoteName : "-");
  _QvlLineRaw(l, " ", 1);
  _QvlLineWord(l, _qvlLog.user ? _qvlLog.user : "-");
  // Month names from our own table: the line stays in English whatever the locale says.
  _QvlLinePrintf(l, " [%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld] \"", local.tm_mday, _qvlMonths[local.tm_mon],
                 local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                 (offset % 3600) / 60);
  _QvlLineText(l, _qvlLog.request, true);
  _QvlLineRaw(l, "\" ", 2);
  if (_qvlLog.status != -1)
    _QvlLinePrintf(l, "%d ", _qvlLog.status);
  else
    _QvlLineRaw(l, "- ", 2);
  if (_qvlLog.bytes != -1)
    _QvlLinePrintf(l, "%ld", _qvlLog.bytes);
  else
    _QvlLineRaw(l, "-", 1);
  _QvlLineWrite(l, _qvlLog.accessFd);

  _QvlSetField(&_qvlLog.request, NULL);
  _qvlLog.status = -1;
  _qvlLog.bytes = -1;
}

void QvlLogCloseAccessLog(void) {
  if (_qvlLog.accessFd < 0) return;
  close(_qvlLog.accessFd);
  _qvlLog.accessFd = -1;
  _QvlSetField(&_qvlLog.host, NULL);
  _QvlSetField(&_qvlLog.request, NULL);
  _QvlSetField(&_qvlLog.remoteName, NULL);
  _QvlSetField(&_qvlLog.user, NULL);
}

void QvlLogTransaction(void) {
  QvlLogOpenAccessLog();
  QvlLogWriteAccessLogLine();
  QvlLogCloseAccessLog();
}

void QvlLogOpenErrorLog(void) {
  if (_qvlLog.errorFd >= 0) return;
  const char* mode = _QvlLogConfig("MERO_ERRORLOG");
  if (mode == NULL || (strcasecmp(mode, "ON") != 0 && strcasecmp(mode, "TOTAL") != 0)) return;
  const char* path = _QvlLogConfig("MERO_ERRORLOGPATH");
  _qvlLog.errorFd = _QvlLogOpenFile(path ? path : "../logs/error_log", 1);
}

void QvlLogErrorWrite(const char* message, int level) {
  if (message == NULL) return;
  QvlLogOpenErrorLog();

  time_t now = time(NULL);
  char when[32];
  // ctime_r writes the C library's fixed English form, "Fri Dec 11 15:37:53 1995\n".
  if (ctime_r(&now, when) == NULL) when[0] = '\0';
  when[strcspn(when, "\n")] = '\0';

  LogLine* l = &_qvlLine;
  _QvlLineReset(l);
  _QvlLinePrintf(l, "[%s] ", when);
  _QvlLineText(l, _qvlLog.myName ? _qvlLog.myName : "", false);
  _QvlLineRaw(l, ": ", 2);
  if (_qvlLog.collection != NULL) {
    _QvlLineText(l, _qvlLog.collection, false);
    if (_qvlLog.book != NULL) {
      _QvlLineRaw(l, "/", 1);
      _QvlLineText(l, _qvlLog.book, false);
      _QvlLinePrintf(l, "/%ld", _qvlLog.element);
    }
    _QvlLineRaw(l, ": ", 2);
  }
  const char* tag = (level >= 0 && level <= QVL_LOG_FATAL) ? _qvlLevelTags[level] : "";
  _QvlLinePrintf(l, "%s ", tag);
  size_t auth = _QvlAuthorizationField(message);
  if (auth > 0) {
    // Keep the field name and the scheme word, never the credentials.
    _QvlLineRaw(l, message, auth);
    const char* p = message + auth;
    while (*p == ' ' || *p == '\t') p++;
    size_t scheme = strcspn(p, " \t\r\n");
    _QvlLineRaw(l, " ", 1);
    char word[64];
    snprintf(word, sizeof word, "%.*s", (int)(scheme < 32 ? scheme : 32), p);
    _QvlLineText(l, word, false);
    _QvlLineRaw(l, " ********", 9);
  } else {
    _QvlLineText(l, message, false);
  }
  _QvlLineWrite(l, _qvlLog.errorFd >= 0 ? _qvlLog.errorFd : STDERR_FILENO);
}

void QvlLogCloseErrorLog(void) {
  if (_qvlLog.errorFd < 0) return;
  close(_qvlLog.errorFd);
  _qvlLog.errorFd = -1;
}

static void _QvlLogLevel(const char* message, int level) {
  QvlLogOpenErrorLog();
  QvlLogErrorWrite(message, level);
  QvlLogCloseErrorLog();
}

void QvlLogInfo(const char* message) {
  if (_qvlLog.infoSuppressed) return;
  _QvlLogLevel(message, QVL_LOG_INFO);
}

void QvlLogWarning(const char* message) { _QvlLogLevel(message, QVL_LOG_WARNING); }
void QvlLogError(const char* message) { _QvlLogLevel(message, QVL_LOG_ERROR); }
void QvlLogFatal(const char* message) { _QvlLogLevel(message, QVL_LOG_FATAL); }

void QvlLogSysError(const char* text) {
  char message[1024];
  const char* reason = strerror(errno);
  snprintf(message, sizeof message, "%s: %s", text ? text : "", reason ? reason : "");
  QvlLogWarning(message);
}

void QvlLogException(int code, const char* file, int line) { QvlLogExceptionFor(code, NULL, file, line); }

void QvlLogExceptionFor(int code, const char* reason, const char* file, int line) {
  char message[1024];
  const char* text = reason != NULL ? reason : QvlExceptionLogText(code);
  if (file == NULL) file = "";
  if (text != NULL)
    snprintf(message, sizeof message, "%s in file %s at line %d", text, file, line);
  else
    snprintf(message, sizeof message, "%s: code %d in file %s at line %d", "Exception Raised", code, file, line);
  QvlLogFatal(message);
}

void QvlLogSuppressInfo(int flag) { _qvlLog.infoSuppressed = flag ? 1 : 0; }

// ---- numbered messages of the C modules

namespace {

char _qvlLastModuleMessage[1024];
unsigned long _qvlModuleMessages = 0;

}  // namespace

void QvlLogNoteModuleMessage(int number, const char* text) {
  (void)number;
  if (!text || !*text) return;
  // The error module hands over "word: message." (the word is empty for notes): the page wants the
  // message alone.
  const char* message = strstr(text, ": ");
  message = message ? message + 2 : text;
  snprintf(_qvlLastModuleMessage, sizeof _qvlLastModuleMessage, "%s", message);
  _qvlModuleMessages++;
}

unsigned long QvlLogModuleMessageCount(void) { return _qvlModuleMessages; }

const char* QvlLogLastModuleMessage(void) { return _qvlLastModuleMessage; }

int QvlLogModuleLevel(const char* text) {
  if (!text) return QVL_LOG_INFO;
  // The words are looked up where the error module finds them, so a translated catalogue labels alike.
  static const int levels[] = {QVL_LOG_WARNING, QVL_LOG_ERROR, QVL_LOG_ERROR, QVL_LOG_FATAL};
  int level = QVL_LOG_INFO;
  size_t longest = 0;
  for (int entry = 3; entry <= 6; entry++) {
    char* word = nullptr;
    ERRlookup(nullptr, entry, &word, nullptr);
    size_t n = word ? strlen(word) : 0;
    // The longest word that begins the text wins ("Error" must not take "Error Number 5: ...").
    if (n > longest && strncmp(text, word, n) == 0 && text[n] == ':') {
      longest = n;
      level = levels[entry - 3];
    }
  }
  return level;
}

void QvlLogModuleMessage(void*, const char* package, const char* text, int number) {
  if (!text || !*text) return;  // the error module's line breaks
  QvlLogNoteModuleMessage(number, text);
  char line[1400];
  snprintf(line, sizeof line, "%s(%d) %s", package && *package ? package : "Error", number, text);
  int level = QvlLogModuleLevel(text);
  if (level == QVL_LOG_INFO)
    QvlLogInfo(line);
  else
    _QvlLogLevel(line, level);
}

void QvlLogRouteModuleMessages(const char* dataDir) {
  // The catalogues are found through the data directory; without one every text would be a bare number.
  if (!*OSgetDataDir() && dataDir && *dataDir && strlen(dataDir) <= OS_DATA_DIR_MAX &&
      OSfile(dataDir) == OS_FILE_DIR)
    OSinitData(dataDir, false);
  ERRrouteErrors(nullptr, nullptr);
  ERRsetMessageCallback(nullptr, QvlLogModuleMessage, nullptr);
}
