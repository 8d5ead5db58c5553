// MIME types and response header lines (see qvmime.h).
#include "gateway/qvmime.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "base/os.h"
#include "gateway/qvdate.h"
#include "gateway/qvdb.h"
#include "gateway/qvexcept.h"
#include "gateway/qvutil.h"
#include "gateway/qvlog.h"

static QvlDatabase* _qvlMimeMap = NULL;

// A blank of the types file: bytes up to 32. Bytes from 128 up belong to the word they are in.
static bool _QvlMimeIsBlank(unsigned char c) { return c <= 32; }

static void _QvlMimeFree(void* value) { OSfree(value); }


// One line of the types file: a type, then its extensions.
static void _QvlMimeParseLine(char* line) {
  char* hash = strchr(line, '#');
  if (hash != NULL) *hash = '\0';
  char* p = line;
  while (*p && _QvlMimeIsBlank((unsigned char)*p)) p++;
  if (*p == '\0') return;
  const char* type = p;
  while (*p && !_QvlMimeIsBlank((unsigned char)*p)) p++;
  size_t typeLen = (size_t)(p - type);
  for (;;) {
    while (*p && _QvlMimeIsBlank((unsigned char)*p)) p++;
    if (*p == '\0') break;
    char* ext = p;
    while (*p && !_QvlMimeIsBlank((unsigned char)*p)) p++;
    char save = *p;
    *p = '\0';
    QvlDbasePut(_qvlMimeMap, ext, QvlStrDupN(type, typeLen));
    *p = save;
  }
}

void QvlMimeInitialise(const char* path) {
  if (_qvlMimeMap != NULL) QvlMimeShutdown();
  _qvlMimeMap = QvlDbaseNew(0);
  // Only the first 8192 bytes of the name are used.
  static char name[8193];
  snprintf(name, sizeof name, "%s", path ? path : "../data/config/mime.types");
  FILE* f = OSfopenRegular(name);
  if (f == NULL) {
    // The file and the reason: without the map every file is sent as plain text.
    int error = errno;
    static char line[sizeof name + 128];
    snprintf(line, sizeof line, "Unable to open MIME type map %s: %s.", name,
             error == EINVAL ? "it is not a regular file" : strerror(error));
    QvlLogError(line);
    return;
  }
  // Each line whole, however many extensions it lists: a piece of a long line read as a line of its own
  // would make its first extension a type. The block is static, as a raise leaves this frame unwound.
  static char* text = NULL;
  static size_t size = 0;
  long n;
  while ((n = QvlReadLine(f, &text, &size)) >= 0) _QvlMimeParseLine(text);
  int error = n == -1 && ferror(f) ? (errno ? errno : EIO) : 0;
  fclose(f);
  if (n == -2) QVL_RAISE(-2);
  if (error != 0) {
    // A map read in part is named too: the types after the failure are missing from it.
    static char line[sizeof name + 128];
    snprintf(line, sizeof line, "Unable to read MIME type map %s: %s.", name, strerror(error));
    QvlLogError(line);
  }
}

void QvlMimeShutdown(void) {
  if (_qvlMimeMap == NULL) return;
  QvlDatabase* map = _qvlMimeMap;
  _qvlMimeMap = NULL;
  QvlDbaseDelete(map, _QvlMimeFree);
}

char* QvlMimeFilenameToMimeType(const char* name) {
  if (_qvlMimeMap == NULL) return NULL;
  if (name == NULL) QVL_RAISE(-3);
  const char* dot = strrchr(name, '.');
  if (dot == NULL) return NULL;
  return (char*)QvlDbaseGet(_qvlMimeMap, dot + 1);
}

void QvlMimeDump(FILE* stream) {
  if (stream == NULL) QVL_RAISE(-3);
  if (_qvlMimeMap == NULL) {
    fputs("MIME type database not loaded.", stream);
    return;
  }
  QvlDbaseDump(_qvlMimeMap, stream);
}

// Appends text to a header line with every control byte percent-encoded, so that nothing can end the
// line early or start another.
static void _QvlMimeAppendHeaderText(QvlString* s, const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  const char* run = text;
  for (const char* p = text;; p++) {
    unsigned char c = (unsigned char)*p;
    if (c != '\0' && c >= 0x20 && c != 0x7f) continue;
    QvlStrAppendRawToCStr(s, run, (uint32_t)(p - run));
    if (c == '\0') return;
    char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
    QvlStrAppendRawToCStr(s, esc, 3);
    run = p + 1;
  }
}

QvlString* QvlMimeGenerateBasicHeader(const char* type, long length) {
  if (type == NULL) QVL_RAISE(-3);
  QvlString* s = QvlStrNew("");
  QvlStrAppendCStr(s, "Date: ");
  QvlStrAppendCStr(s, QvlTimeGmtRFC822(time(NULL)));
  QvlStrAppendCStr(s, "\r\nServer: " QVL_SERVER_PRODUCT QVL_SERVER_VENDOR "\r\nMIME-Version: 1.0\r\nContent-type: ");
  _QvlMimeAppendHeaderText(s, type);
  char number[32];
  snprintf(number, sizeof number, "%ld", length);
  QvlStrAppendCStr(s, "\r\nContent-length: ");
  QvlStrAppendCStr(s, number);
  QvlStrAppendCStr(s, "\r\n");
  return s;
}

QvlString* QvlMimeGenerateLocationHeaderLine(const char* url) {
  if (url == NULL) QVL_RAISE(-3);
  QvlString* s = QvlStrNew("Location: ");
  _QvlMimeAppendHeaderText(s, url);
  QvlStrAppendCStr(s, "\r\n");
  return s;
}
