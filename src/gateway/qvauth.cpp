// Access control of the gateway: host access lists and Basic authentication (see qvauth.h).
#include "gateway/qvauth.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/os.h"
#include "base/wild.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvutil.h"

namespace {

// Characters that make a host access list a list of wildcard patterns.
const char kPatternCharacters[] = "[]*?-^{},";

// Value of every byte in the base64 alphabet, 64 for every byte outside it (the "=" padding and the
// terminating NUL included).
const unsigned char pr2six[256] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,  // 0x00
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,  // 0x10
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63,  // 0x20: + /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 64, 64, 64,  // 0x30: 0-9
    64, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40: A-O
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64,  // 0x50: P-Z
    64, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60: a-o
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,  // 0x70: p-z
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,  // 0x80 and above: none
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
};

// The one entry that QvlAuthGetPwEnt hands out.
QvlPwEnt _QvlAuthEntry;

int _QvlAuthIsBlank(char c) { return c == ' ' || c == '\t'; }

const char* _QvlAuthSkipBlanks(const char* p) {
  while (_QvlAuthIsBlank(*p)) p++;
  return p;
}

// Number of base64 characters at the start of text.
size_t _QvlAuthRunLength(const char* text) {
  size_t count = 0;
  while (pr2six[(unsigned char)text[count]] < 64) count++;
  return count;
}

// Bytes that count base64 characters decode to: three for every group of four, one for two characters
// left over, two for three. A single character left over holds fewer than eight bits and gives none.
size_t _QvlAuthDecodedSize(size_t count) {
  static const size_t rest[4] = {0, 0, 1, 2};
  return (count / 4) * 3 + rest[count % 4];
}

// Decodes the count base64 characters at text into out; characters beyond count are never read.
// Returns the number of bytes written (no terminator).
size_t _QvlAuthDecode(const char* text, size_t count, char* out) {
  size_t written = 0;
  for (size_t i = 0; i < count; i += 4) {
    unsigned v[4] = {0, 0, 0, 0};
    size_t have = count - i < 4 ? count - i : 4;
    for (size_t k = 0; k < have; k++) v[k] = pr2six[(unsigned char)text[i + k]];
    unsigned char bytes[3] = {(unsigned char)(v[0] << 2 | v[1] >> 4), (unsigned char)(v[1] << 4 | v[2] >> 2),
                              (unsigned char)(v[2] << 6 | v[3])};
    size_t n = _QvlAuthDecodedSize(have);
    memcpy(out + written, bytes, n);
    written += n;
  }
  return written;
}

// Whether word, an entry of a plain host list without its "!", names the client: an entry beginning
// with a digit is an address, any other a host name; both compare whole.
int _QvlAuthPlainEntryMatches(const char* word, size_t length, const char* host, const char* address) {
  const char* subject = (word[0] >= '0' && word[0] <= '9') ? address : host;
  return strlen(subject) == length && strncmp(word, subject, length) == 0;
}

// A plain host list: the first entry that names the client decides (0, or 2 for an entry with "!");
// a client that no entry names is refused.
int _QvlAuthPlainListMatch(const char* list, const char* host, const char* address) {
  const char* p = list;
  for (;;) {
    p = _QvlAuthSkipBlanks(p);
    if (*p == '\0') return QVL_AUTH_FORBIDDEN;
    const char* end = p;
    while (*end != '\0' && !_QvlAuthIsBlank(*end)) end++;
    int refuse = *p == '!';
    const char* word = p + refuse;
    size_t length = (size_t)(end - word);
    if (length > 0 && _QvlAuthPlainEntryMatches(word, length, host, address))
      return refuse ? QVL_AUTH_FORBIDDEN : QVL_AUTH_ALLOWED;
    p = end;
  }
}

}  // namespace

int QvlAuthRegexMatch(const char* pattern, const char* host, const char* address) {
  if (host == nullptr || address == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (pattern == nullptr || *pattern == '\0') return QVL_AUTH_FORBIDDEN;
  int refuse = *pattern == '!';
  if (refuse) pattern++;
  _UtilRex* rex = UTILrexNew(pattern);
  if (rex == nullptr) return QVL_AUTH_FORBIDDEN;
  const char* subject = (pattern[0] >= '0' && pattern[0] <= '9') ? address : host;
  int matched = UTILrexExec(rex, subject);
  UTILrexDestroy(rex);
  if (!matched) return QVL_AUTH_NO_MATCH;
  return refuse ? QVL_AUTH_FORBIDDEN : QVL_AUTH_ALLOWED;
}

int QvlAuthRegexMatchIter(const char* list, const char* host, const char* address) {
  if (list == nullptr || host == nullptr || address == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  char* copy = strdup(list);
  if (copy == nullptr) QVL_RAISE(QVL_EXC_MALLOC);
  int result = QVL_AUTH_FORBIDDEN;
  char* save = nullptr;
  for (char* pattern = strtok_r(copy, " ", &save); pattern != nullptr; pattern = strtok_r(nullptr, " ", &save)) {
    int r = QvlAuthRegexMatch(pattern, host, address);
    if (r == QVL_AUTH_NO_MATCH) continue;
    result = r == QVL_AUTH_ALLOWED ? QVL_AUTH_ALLOWED : QVL_AUTH_FORBIDDEN;
    break;
  }
  free(copy);
  return result;
}

int QvlAuthCheckHost(QvlDatabase* fields) {
  if (fields == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  const char* list = QvlCfgLookup("MERO_HOST_ACL");
  if (list == nullptr || *list == '\0') return QVL_AUTH_ALLOWED;
  const char* host = (const char*)QvlDbaseGet(fields, "MERO_REMOTE_HOST");
  const char* address = (const char*)QvlDbaseGet(fields, "MERO_REMOTE_IP");
  if (host == nullptr || address == nullptr) return QVL_AUTH_FORBIDDEN;
  if (strpbrk(list, kPatternCharacters) != nullptr) return QvlAuthRegexMatchIter(list, host, address);
  return _QvlAuthPlainListMatch(list, host, address);
}

// Raises -20 for a password file that cannot be opened or read, the error log naming the file and why.
[[noreturn]] static void _QvlAuthRaiseUnreadable(const char* verb, const char* path, int error) {
  char reason[1024];
  snprintf(reason, sizeof reason, "Cannot %s the password file %s: %s", verb, path,
           error == EINVAL ? "it is not a regular file" : strerror(error));
  QVL_RAISE_FOR(QVL_EXC_PASSWD, reason);
}

QvlPwEnt* QvlAuthGetPwEnt(FILE* stream) {
  if (stream == nullptr) QVL_RAISE(QVL_EXC_PASSWD);
  return QvlPwFileReadEntry(stream, &_QvlAuthEntry) == 1 ? &_QvlAuthEntry : nullptr;
}

int QvlAuthCheckPassword(const char* user, const char* password, const char* path) {
  if (user == nullptr || password == nullptr || path == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  FILE* stream = OSfopenRegular(path);
  if (stream == nullptr) _QvlAuthRaiseUnreadable("open", path, errno);
  int found = 0;
  int status;
  while ((status = QvlPwFileReadEntry(stream, &_QvlAuthEntry)) == 1) {
    if (user[0] != '\0' && strcmp(_QvlAuthEntry.pw_name, user) == 0) {
      found = 1;
      break;
    }
  }
  int readError = status < 0 ? (errno ? errno : EIO) : 0;
  fclose(stream);
  if (status < 0) _QvlAuthRaiseUnreadable("read", path, readError);  // a directory, an I/O error
  int ok = found && QvlPwFileCheckPassword(&_QvlAuthEntry, password);
  memset(&_QvlAuthEntry, 0, sizeof _QvlAuthEntry);
  return ok;
}

const char* QvlUudecodeBuffer(const char* encoded, char* destination, int limit) {
  if (encoded == nullptr || destination == nullptr || limit < 0) QVL_RAISE(QVL_EXC_POINTER);
  const char* start = _QvlAuthSkipBlanks(encoded);
  if (limit == 0) return start;
  size_t count = _QvlAuthRunLength(start);
  if (_QvlAuthDecodedSize(count) + 1 > (size_t)limit) count = ((size_t)(limit - 1) / 3) * 4;
  size_t size = _QvlAuthDecode(start, count, destination);
  destination[size] = '\0';
  return start + count;
}

int QvlAuthCheckAccess(const char* url, QvlDatabase* fields) {
  if (url == nullptr || fields == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  if (QvlAuthCheckHost(fields) == QVL_AUTH_FORBIDDEN) return QVL_AUTH_FORBIDDEN;
  const char* path = QvlCfgLookup("MERO_PASSWD_FILE");
  if (path == nullptr || *path == '\0') return QVL_AUTH_ALLOWED;

  const char* value = (const char*)QvlDbaseGet(fields, "Authorization");
  if (value == nullptr) return QVL_AUTH_UNAUTHORIZED;
  const char* p = _QvlAuthSkipBlanks(value);
  if (strncasecmp(p, "Basic", 5) != 0) return QVL_AUTH_UNAUTHORIZED;
  p = _QvlAuthSkipBlanks(p + 5);

  // Credentials too long for the area are refused whole rather than cut: a cut password is wrong anyway.
  size_t size = _QvlAuthDecodedSize(_QvlAuthRunLength(p));
  if (size == 0 || size + 1 > QVL_AUTH_CREDENTIALS_SIZE) return QVL_AUTH_UNAUTHORIZED;
  char credentials[QVL_AUTH_CREDENTIALS_SIZE];
  memset(credentials, 0, sizeof credentials);
  QvlUudecodeBuffer(p, credentials, (int)sizeof credentials);

  int result = QVL_AUTH_UNAUTHORIZED;
  char* colon = strchr(credentials, ':');
  // A NUL byte inside the decoded text would cut the user id or the password short: refused.
  if (memchr(credentials, '\0', size) == nullptr && colon != nullptr && colon != credentials) {
    *colon = '\0';
    if (QvlAuthCheckPassword(credentials, colon + 1, path)) {
      result = QVL_AUTH_ALLOWED;
      QvlDbasePut(fields, QVL_AUTH_USER_FIELD, QvlStrDup(credentials));
    }
  }
  memset(credentials, 0, sizeof credentials);
  return result;
}

QvlString* QvlAuthGenerateFields(void) {
  const char* host = QvlCfgLookup("MERO_HOST");
  if (host == nullptr) QVL_RAISE(QVL_EXC_POINTER);
  QvlString* line = QvlStrNew("WWW-Authenticate: Basic realm=\"");
  for (const char* p = host; *p != '\0'; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 32 || c == 127) continue;  // nothing may break the header line
    if (c == '"' || c == '\\') QvlStrAppendRawToCStr(line, "\\", 1);
    QvlStrAppendRawToCStr(line, p, 1);
  }
  QvlStrAppendCStr(line, "\"\r\n");
  return line;
}
