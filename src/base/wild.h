// Wildcard patterns. A pattern matches whole texts: "*" any run of characters, "?" one character,
// "[set]" and "[^set]" one character inside or outside a set of characters and ranges, "{a,b}" one of
// several sub-patterns; a backslash makes the next character ordinary. Ranges compare characters as
// signed bytes, so bytes 0x80..0xFF order below 0x00..0x7F.
#ifndef TAVORIN_BASE_WILD_H
#define TAVORIN_BASE_WILD_H

struct _UtilRex;

// Compiles a pattern; null on a syntax error (no message) or when memory is short (error 8000).
_UtilRex* UTILrexNew(const char* pattern);
// 1 when the whole text matches the compiled pattern, else 0. Runs in time proportional to the length of
// the text times the size of the pattern.
int UTILrexExec(_UtilRex* rex, const char* text);
// Frees a compiled pattern; null accepted.
void UTILrexDestroy(_UtilRex* rex);
// The first "[", "{", "*" or "?" of the text, or null when it has none (so a plain comparison will do).
const char* UTILisRex(const char* text);

#endif
