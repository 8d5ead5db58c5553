// Growable byte string of the gateway (see qvstring.h).
#include "gateway/qvstring.h"

#include <string.h>
#include <sys/stat.h>

#include "base/os.h"
#include "gateway/qvexcept.h"

// Allocation sizes go through the OS layer as signed counts, so no buffer may exceed INT32_MAX bytes.
static const uint64_t _QVL_STR_MAX_BUFFER = 0x7fffffffu;

// Makes room for need bytes (terminator included), reallocating to exactly need when the buffer is too
// small. A failed reallocation raises -2 and leaves the string untouched.
static void _QvlStrReserve(QvlString* s, uint64_t need) {
  if (need <= s->capacity) return;
  if (need > _QVL_STR_MAX_BUFFER) QVL_RAISE(-2);
  char* grown = (char*)OSrealloc(s->buffer, (int)need);
  if (grown == NULL) QVL_RAISE(-2);
  s->buffer = grown;
  s->capacity = (uint32_t)need;
}

QvlString* QvlStrNew(const char* text) {
  QvlString* s = (QvlString*)OSmalloc((int)sizeof(QvlString));
  if (s == NULL) QVL_RAISE(-2);
  size_t len = text ? strlen(text) : 0;
  uint64_t cap = text ? (uint64_t)len + 1 : QVL_STR_DEFAULT_CAPACITY;
  if (cap > _QVL_STR_MAX_BUFFER) {
    OSfree(s);
    QVL_RAISE(-2);
  }
  s->buffer = (char*)OScalloc((int)cap);
  if (s->buffer == NULL) {
    OSfree(s);
    QVL_RAISE(-2);
  }
  if (text) memcpy(s->buffer, text, len);
  s->length = (uint32_t)len;
  s->capacity = (uint32_t)cap;
  return s;
}

void QvlStrDelete(QvlString* string) {
  if (string == NULL) QVL_RAISE(-3);
  OSfree(string->buffer);
  OSfree(string);
}

uint32_t QvlStrLength(const QvlString* string) {
  if (string == NULL) QVL_RAISE(-3);
  return string->length;
}

char* QvlStrCString(const QvlString* string) {
  if (string == NULL) QVL_RAISE(-3);
  return string->buffer;
}

// Replaces the text by count bytes (which may lie inside the string's own buffer).
static void _QvlStrAssign(QvlString* s, const char* bytes, uint32_t count) {
  _QvlStrReserve(s, (uint64_t)count + 1);
  memmove(s->buffer, bytes, count);
  s->length = count;
  s->buffer[count] = '\0';
}

// Appends count bytes. The source may be the string's own text, so its offset is kept across a
// reallocation.
static void _QvlStrAppend(QvlString* s, const char* bytes, uint32_t count) {
  if (count == 0) return;
  bool own = bytes >= s->buffer && bytes < s->buffer + s->capacity;
  size_t offset = own ? (size_t)(bytes - s->buffer) : 0;
  _QvlStrReserve(s, (uint64_t)s->length + count + 1);
  if (own) bytes = s->buffer + offset;
  memmove(s->buffer + s->length, bytes, count);
  s->length += count;
  s->buffer[s->length] = '\0';
}

// Puts count bytes in front, in a new buffer of exactly the combined size.
static void _QvlStrPrepend(QvlString* s, const char* bytes, uint32_t count) {
  uint64_t need = (uint64_t)count + s->length + 1;
  if (need > _QVL_STR_MAX_BUFFER) QVL_RAISE(-2);
  char* fresh = (char*)OSmalloc((int)need);
  if (fresh == NULL) QVL_RAISE(-2);
  memcpy(fresh, bytes, count);
  memcpy(fresh + count, s->buffer, s->length);
  fresh[count + s->length] = '\0';
  OSfree(s->buffer);
  s->buffer = fresh;
  s->length += count;
  s->capacity = (uint32_t)need;
}

static uint32_t _QvlStrTextLength(const char* text) {
  size_t len = strlen(text);
  if (len >= _QVL_STR_MAX_BUFFER) QVL_RAISE(-2);
  return (uint32_t)len;
}

void QvlStrAssignStr(QvlString* string, const QvlString* source) {
  if (string == NULL || source == NULL) QVL_RAISE(-3);
  _QvlStrAssign(string, source->buffer, source->length);
}

void QvlStrAssignCStr(QvlString* string, const char* text) {
  if (string == NULL || text == NULL) QVL_RAISE(-3);
  _QvlStrAssign(string, text, _QvlStrTextLength(text));
}

QvlString* QvlStrAppendStr(QvlString* string, const QvlString* source) {
  if (string == NULL || source == NULL) QVL_RAISE(-3);
  _QvlStrAppend(string, source->buffer, source->length);
  return string;
}

QvlString* QvlStrAppendCStr(QvlString* string, const char* text) {
  if (string == NULL || text == NULL) QVL_RAISE(-3);
  _QvlStrAppend(string, text, _QvlStrTextLength(text));
  return string;
}

QvlString* QvlStrAppendRawToCStr(QvlString* string, const char* bytes, uint32_t count) {
  if (count == 0) return string;
  if (string == NULL || bytes == NULL) QVL_RAISE(-3);
  _QvlStrAppend(string, bytes, count);
  return string;
}

QvlString* QvlStrAppendFile(QvlString* string, FILE* stream) {
  if (string == NULL || stream == NULL) QVL_RAISE(-3);
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || st.st_size < 0) QVL_RAISE(-8);
  if (st.st_size == 0) return string;
  uint64_t size = (uint64_t)st.st_size;
  _QvlStrReserve(string, (uint64_t)string->length + size + 1);
  // Read to the end of the file as its size says. A file that shrank, or a stream not at its start,
  // delivers fewer bytes: those are kept. Delivering none at all is a read failure.
  size_t got = 0;
  while (got < size) {
    size_t n = fread(string->buffer + string->length + got, 1, (size_t)(size - got), stream);
    if (n == 0) break;
    got += n;
  }
  if (got == 0) {
    string->buffer[string->length] = '\0';
    QVL_RAISE(-8);
  }
  string->length += (uint32_t)got;
  string->buffer[string->length] = '\0';
  return string;
}

QvlString* QvlStrPrependStr(QvlString* string, const QvlString* prefix) {
  if (string == NULL || prefix == NULL) QVL_RAISE(-3);
  _QvlStrPrepend(string, prefix->buffer, prefix->length);
  return string;
}

QvlString* QvlStrPrependCStr(QvlString* string, const char* prefix) {
  if (string == NULL || prefix == NULL) QVL_RAISE(-3);
  _QvlStrPrepend(string, prefix, _QvlStrTextLength(prefix));
  return string;
}
