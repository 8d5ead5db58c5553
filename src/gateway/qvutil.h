// Small text functions of the gateway: white space, "+" and %-escapes of URL and form text, escaping for
// SGML/HTML text, letter case, decimal numbers, a test of the client's browser, and the reader of one
// request line. A null text raises -3.
#ifndef TAVORIN_GATEWAY_QVUTIL_H
#define TAVORIN_GATEWAY_QVUTIL_H

#include <stdio.h>

#include "gateway/qvdb.h"

// Size of the areas that hold the results of QvlEscapeString and QvlEscapeSgml. A result that would not
// fit is cut after the last whole character or escape that fits.
#define QVL_ESCAPE_BUFFER 8192

// Longest line QvlGetString keeps; the rest of a longer line is read and dropped.
#define QVL_GETSTRING_MAX (64 * 1024)

enum QvlClientQueryType {
  QVL_CLIENT_TEXT_ONLY = 0,  // is the client a text-only browser
};

// In place: runs of white space become one blank; a run at the end is removed.
char* QvlCompressWhiteSpace(char* text);
char* QvlConvertPlusToSpaces(char* text);
char* QvlConvertSpacesToPlus(char* text);
// Percent-encodes % blank ? + & < > ; " # and every control or non-ASCII byte, with upper-case hex digits,
// into a process-wide area valid until the next call.
char* QvlEscapeString(const char* text);
// Writes & as &amp;, < as &lt; and " as &quot; into a process-wide area valid until the next call.
char* QvlEscapeSgml(const char* text);
// In place %-decoding, one pass (a decoded "%" is never decoded again).
char* QvlUnescapeString(char* text);
// In place decoding of one value of a query or form, in one pass: "+" becomes a blank and %XX the byte it
// names, so a "+" or "%" that arrived encoded stays what it is. A "%" not followed by two hexadecimal
// digits is kept with what follows it; %00 ends the value.
char* QvlDecodeFormValue(char* text);
char* QvlStrUpper(char* text);
char* QvlStrLower(char* text);
// The leading decimal digits as a number (0 without digits; saturated at the largest value); end, when
// not null, receives the first byte after the digits.
unsigned long QvlStrToULong(const char* text, char** end);

// A new terminated copy of n bytes of text (a block of the operating-system layer, freed with OSfree);
// a failed allocation raises -2.
char* QvlStrDupN(const char* text, size_t n);
// The same for a whole terminated text.
char* QvlStrDup(const char* text);
// Kind 0: whether the request's User-Agent names the text-only browser "lynx" (any case).
int QvlQueryClientCapability(QvlDatabase* fields, int kind);
// One line from the stream without its line end and without bytes below 32; a new heap string (OSfree)
// owned by the caller, empty at end of input.
char* QvlGetString(FILE* stream);
// Reads the next line of the stream whole, however long, into *line: a plain malloc'd block that the
// caller keeps between calls (null and 0 at first), grows here as a line needs and frees with free;
// *capacity is its size. The line keeps its line end when it has one and is terminated. Returns the
// line's length in bytes (a NUL byte inside the line counts, so a length above strlen tells of one), -1
// at the end of the stream or on a read error (ferror tells them apart), -2 when the block cannot grow
// (the stream is left where it was read to). Raises nothing.
long QvlReadLine(FILE* stream, char** line, size_t* capacity);

#endif
