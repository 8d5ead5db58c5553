// Growable byte string of the gateway. Every response, page and HTML piece is built in one. The buffer
// always holds the text followed by a NUL byte; the text itself may contain NUL bytes (raw appends), which
// count in the length. Growth is by exact fit: an operation that needs more room than the capacity
// reallocates the buffer to exactly the bytes it needs, terminator included.
//
// Failures raise gateway exceptions: a null string or text -3, a failed allocation -2 (the string is left
// as it was), a file that cannot be examined or read -8.
#ifndef TAVORIN_GATEWAY_QVSTRING_H
#define TAVORIN_GATEWAY_QVSTRING_H

#include <stdint.h>
#include <stdio.h>

struct QvlString {
  uint32_t length;    // bytes held, terminator not counted
  uint32_t capacity;  // size of buffer; at least length + 1
  char* buffer;       // text followed by a NUL byte
};

// Room of a string made without text.
#define QVL_STR_DEFAULT_CAPACITY 16384

// A copy of text (capacity length + 1), or for null an empty string of QVL_STR_DEFAULT_CAPACITY bytes.
// The buffer is zero-filled when made.
QvlString* QvlStrNew(const char* text);
// Frees buffer and record.
void QvlStrDelete(QvlString* string);
uint32_t QvlStrLength(const QvlString* string);
// The terminated buffer; valid until the string next changes.
char* QvlStrCString(const QvlString* string);

void QvlStrAssignStr(QvlString* string, const QvlString* source);
void QvlStrAssignCStr(QvlString* string, const char* text);
QvlString* QvlStrAppendStr(QvlString* string, const QvlString* source);
QvlString* QvlStrAppendCStr(QvlString* string, const char* text);
// Appends count bytes as they are (NUL bytes included). A count of 0 does nothing and checks nothing.
QvlString* QvlStrAppendRawToCStr(QvlString* string, const char* bytes, uint32_t count);
// Appends everything from the stream's current position to the end of the file behind it; the size is
// taken from the descriptor's status.
QvlString* QvlStrAppendFile(QvlString* string, FILE* stream);
QvlString* QvlStrPrependStr(QvlString* string, const QvlString* prefix);
QvlString* QvlStrPrependCStr(QvlString* string, const char* prefix);

#endif
