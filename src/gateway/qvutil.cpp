// Text utilities and line reader of the gateway (see qvutil.h).
#include "gateway/qvutil.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <strings.h>

#include "base/os.h"
#include "gateway/qvexcept.h"

// The escape functions return these static buffers, so each result is overwritten by the next call
// to the same function.
static char _qvlEscapeBuffer[QVL_ESCAPE_BUFFER];
static char _qvlSgmlBuffer[QVL_ESCAPE_BUFFER];
static const char _qvlHexDigits[] = "0123456789ABCDEF";

char* QvlCompressWhiteSpace(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  char* w = text;
  for (const char* r = text; *r;) {
    // Each run of white space becomes one blank, and a trailing run is dropped. For example, "  a
    // \t b  " becomes " a b".
    if (isspace((unsigned char)*r)) {
      while (*r && isspace((unsigned char)*r)) r++;
      if (*r) *w++ = ' ';
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return text;
}

char* QvlConvertPlusToSpaces(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  for (char* p = text; *p; p++)
    if (*p == '+') *p = ' ';
  return text;
}

char* QvlConvertSpacesToPlus(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  for (char* p = text; *p; p++)
    if (*p == ' ') *p = '+';
  return text;
}

// Bytes that may not stand as they are in a URL query value: the separators and quoting characters of
// URLs, forms and HTML, and every control or non-ASCII byte (so CR and LF never reach a header line).
static bool _QvlMustEscape(unsigned char c) {
  return c < 0x20 || c >= 0x7f || strchr("% ?+&<>;\"#", c) != NULL;
}

char* QvlEscapeString(const char* text) {
  if (text == NULL) QVL_RAISE(-3);
  size_t w = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    if (_QvlMustEscape(*p)) {
      // The output stops before an escape that would not fit together with the terminator, so a
      // %XX is never cut in half. For example, "a b" becomes "a%20b".
      if (w + 3 >= sizeof _qvlEscapeBuffer) break;
      _qvlEscapeBuffer[w++] = '%';
      _qvlEscapeBuffer[w++] = _qvlHexDigits[*p >> 4];
      _qvlEscapeBuffer[w++] = _qvlHexDigits[*p & 15];
    } else {
      if (w + 1 >= sizeof _qvlEscapeBuffer) break;
      _qvlEscapeBuffer[w++] = (char)*p;
    }
  }
  _qvlEscapeBuffer[w] = '\0';
  return _qvlEscapeBuffer;
}

// Only &, < and " are replaced. Output is truncated before an entity that would not fit whole.
char* QvlEscapeSgml(const char* text) {
  if (text == NULL) QVL_RAISE(-3);
  size_t w = 0;
  for (const char* p = text; *p; p++) {
    const char* rep = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '"' ? "&quot;" : NULL;
    size_t n = rep ? strlen(rep) : 1;
    if (w + n >= sizeof _qvlSgmlBuffer) break;
    if (rep)
      memcpy(_qvlSgmlBuffer + w, rep, n);
    else
      _qvlSgmlBuffer[w] = *p;
    w += n;
  }
  _qvlSgmlBuffer[w] = '\0';
  return _qvlSgmlBuffer;
}

static int _QvlHexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* QvlUnescapeString(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  char* w = text;
  const char* r = text;
  while (*r) {
    if (*r != '%') {
      *w++ = *r++;
      continue;
    }
    if (r[1] == '\0') {  // a "%" at the very end is kept
      *w++ = *r++;
      break;
    }
    int high = _QvlHexValue((unsigned char)r[1]);
    if (high < 0) {  // "%" kept, the byte after it dropped
      *w++ = '%';
      r += 2;
      continue;
    }
    // For example, "%41" gives "A", a trailing "%4" gives "@" (the missing low digit counts as 0),
    // and "%zz" gives "%z".
    int low = r[2] ? _QvlHexValue((unsigned char)r[2]) : -1;
    *w++ = (char)((high << 4) | (low < 0 ? 0 : low));
    if (r[2] == '\0') {
      r += 2;
      break;
    }
    r += 3;  // the byte after the first digit is consumed whether it is a digit or not
  }
  *w = '\0';
  return text;
}

// '+' becomes a blank, and '%' is decoded only when two hex digits follow; otherwise it is copied.
// For example, "%4" stays "%4". A NUL after '%' ends the test early, so the byte past it is never
// read.
char* QvlDecodeFormValue(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  char* w = text;
  for (const char* r = text; *r != '\0'; r++) {
    int high, low;
    if (*r == '+') {
      *w++ = ' ';
    } else if (*r == '%' && (high = _QvlHexValue((unsigned char)r[1])) >= 0 &&
               (low = _QvlHexValue((unsigned char)r[2])) >= 0) {
      *w++ = (char)((high << 4) | low);
      r += 2;
    } else {
      *w++ = *r;
    }
  }
  *w = '\0';
  return text;
}

char* QvlStrUpper(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  for (char* p = text; *p; p++) *p = (char)toupper((unsigned char)*p);
  return text;
}

char* QvlStrLower(char* text) {
  if (text == NULL) QVL_RAISE(-3);
  for (char* p = text; *p; p++) *p = (char)tolower((unsigned char)*p);
  return text;
}

unsigned long QvlStrToULong(const char* text, char** end) {
  if (text == NULL) QVL_RAISE(-3);
  unsigned long value = 0;
  const char* p = text;
  // There is no sign or leading blank handling: parsing stops at the first non-digit. For example,
  // "123abc" gives 123 with end at "abc", and "" gives 0 with end equal to text.
  for (; *p >= '0' && *p <= '9'; p++) {
    unsigned long digit = (unsigned long)(*p - '0');
    // On overflow the value saturates at ULONG_MAX, and the remaining digits are still consumed.
    if (value > (ULONG_MAX - digit) / 10)
      value = ULONG_MAX;
    else
      value = value * 10 + digit;
  }
  if (end != NULL) *end = (char*)p;
  return value;
}

int QvlQueryClientCapability(QvlDatabase* fields, int kind) {
  if (fields == NULL) QVL_RAISE(-3);
  // Only the text-only query is answered: 1 when "LYNX" appears anywhere in User-Agent, in any
  // case.
  if (kind != QVL_CLIENT_TEXT_ONLY) return 0;
  const char* agent = (const char*)QvlDbaseGet(fields, "User-Agent");
  if (agent == NULL) return 0;
  for (const char* p = agent; *p; p++) {
    if (strncasecmp(p, "LYNX", 4) == 0) return 1;
  }
  return 0;
}

char* QvlGetString(FILE* stream) {
  if (stream == NULL) QVL_RAISE(-3);
  size_t capacity = 8192, length = 0;
  char* line = (char*)OSmalloc((int)capacity);
  if (line == NULL) QVL_RAISE(-2);
  int c;
  while ((c = getc(stream)) != EOF && c != '\n') {
    // Bytes below 32 (CR and tab included) are dropped. Beyond QVL_GETSTRING_MAX bytes the rest of
    // the line is read and discarded.
    if (c < 32 || length >= QVL_GETSTRING_MAX) continue;
    if (length + 1 >= capacity) {
      char* grown = (char*)OSrealloc(line, (int)(capacity + 8192));
      if (grown == NULL) {
        OSfree(line);
        QVL_RAISE(-2);
      }
      line = grown;
      capacity += 8192;
    }
    line[length++] = (char)c;
  }
  // End of file with nothing read gives an empty string, just like a blank line. The caller frees
  // the result with OSfree.
  line[length] = '\0';
  return line;
}

long QvlReadLine(FILE* stream, char** line, size_t* capacity) {
  if (stream == NULL || line == NULL || capacity == NULL) return -1;
  errno = 0;
  // getline keeps the newline in its count and grows *line itself, so the buffer belongs to the C
  // library allocator.
  ssize_t n = getline(line, capacity, stream);
  if (n >= 0) return (long)n;
  // getline ends with -1 at the end, on a read error and when its block cannot grow; only the last
  // leaves the stream without its end or error mark.
  if (errno == ENOMEM || (!feof(stream) && !ferror(stream))) return -2;
  return -1;
}

char* QvlStrDupN(const char* text, size_t n) {
  // Exactly n bytes are copied, NUL bytes included, followed by a terminator; the caller frees
  // with OSfree.
  char* copy = (char*)OSmalloc((int)n + 1);
  if (copy == NULL) QVL_RAISE(-2);
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* QvlStrDup(const char* text) { return QvlStrDupN(text, strlen(text)); }
