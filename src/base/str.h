// String functions beyond the C run-time's: character sets, prepending, whole-word search, numbered
// replacement, fields and tokens. The "x" family works through a translation table (strtab.h), so that one
// function serves exact use (strXtab_same) and use without regard to case (strXtab_lower).
//
// All texts are NUL-terminated byte strings; tables are indexed by the unsigned byte value. The functions
// that build into a caller's buffer without a size trust the caller to provide room; each has a "Sized"
// variant that takes the buffer's size in bytes and refuses (returns null, buffer unchanged) a result that
// would not fit. Text that comes from outside the program goes through the sized variants.
#ifndef TAVORIN_BASE_STR_H
#define TAVORIN_BASE_STR_H

#include "base/strtab.h"

#include <functional>
#include <string>

// Character sets. strany and strnotany return the first character of text that occurs (does not occur) in
// set, strrany and strrnotany the last; null when there is none or text is null or empty.
char* strany(const char* text, const char* set);
char* strnotany(const char* text, const char* set);
char* strrany(const char* text, const char* set);
char* strrnotany(const char* text, const char* set);

// Adding characters; each returns text. strcatc appends a character, strlcatc prepends one, strlcat
// prepends a prefix and strlncat prepends the first min(length of prefix, n) characters of prefix.
char* strcatc(char* text, int c);
char* strlcatc(char* text, int c);
char* strlcat(char* text, const char* prefix);
char* strlncat(char* text, const char* prefix, int n);
// The same in a buffer of size bytes: null, and text unchanged, when the result would not fit.
char* strcatcSized(char* text, int size, int c);
char* strlcatcSized(char* text, int size, int c);
char* strlcatSized(char* text, int size, const char* prefix);
char* strlncatSized(char* text, int size, const char* prefix, int n);

// Searching. strffind and strrfind give the first and the last occurrence of pattern (null when none, or
// when either text is null or empty). strbound and strrbound give the first and the last occurrence of word
// that has a delimiter or the start of text before it and a delimiter or the end of text after it.
char* strffind(const char* text, const char* pattern);
char* strrfind(const char* text, const char* pattern);
char* strbound(const char* text, const char* word, const char* delimiters);
char* strrbound(const char* text, const char* word, const char* delimiters);
// The same with characters compared through table (delimiters are still tested byte for byte).
char* strxfind(const unsigned char* table, const char* text, const char* pattern);
char* strxrfind(const unsigned char* table, const char* text, const char* pattern);
char* strxbound(const unsigned char* table, const char* text, const char* word, const char* delimiters);
char* strxrbound(const unsigned char* table, const char* text, const char* word, const char* delimiters);
// The first (last) character of text whose table entry equals that of c; null when none or text is empty.
char* strxchr(const unsigned char* table, const char* text, int c);
char* strxrchr(const unsigned char* table, const char* text, int c);

// Translating and copying through a table.
// Maps every character of text in place (strxnlate: at most n characters); returns text.
char* strxlate(const unsigned char* table, char* text);
char* strxnlate(const unsigned char* table, char* text, int n);
// A mapped copy from OSmalloc (a plain copy when table is null); null for a null text or no memory.
char* strxmake(const unsigned char* table, const char* text);
// Copies source mapped, with its terminator; returns destination.
char* strxcpy(const unsigned char* table, char* destination, const char* source);
// Copies mapped characters until n have been copied (n below 1 counts as 1) or the source ends; the
// terminator is written only when the source ended first. Returns destination.
char* strxncpy(const unsigned char* table, char* destination, const char* source, int n);
// strxcpy and strxncpy at the end of destination.
char* strxcat(const unsigned char* table, char* destination, const char* source);
char* strxncat(const unsigned char* table, char* destination, const char* source, int n);
// The same in a buffer of size bytes, always terminated: null, and destination unchanged, when the result
// would not fit.
char* strxcpySized(const unsigned char* table, char* destination, int size, const char* source);
char* strxcatSized(const unsigned char* table, char* destination, int size, const char* source);
char* strxncatSized(const unsigned char* table, char* destination, int size, const char* source, int n);
// Compares the ends of two texts: the longer one's extra leading characters are skipped and the rest
// compared as strxcmp does. 0 when one text ends with the other.
int strxrcmp(const unsigned char* table, const char* a, const char* b);

// Reverses text in place; returns it (null for null).
char* strreverse(char* text);

// Copies source into destination, replacing the occurrences of pattern numbered first..last (from 1, left
// to right, without overlap; a negative last means every occurrence from first on) by replacement. Returns
// destination, or null when destination, source or pattern is null or source or pattern is empty.
char* strchange(char* destination, const char* source, const char* replacement, const char* pattern,
                int first, int last);
// The same in a buffer of size bytes: null, and destination unchanged, when the result would not fit.
char* strchangeSized(char* destination, int size, const char* source, const char* replacement,
                     const char* pattern, int first, int last);

// Splits text at the separators into count fields of fieldSize bytes each (longer fields are cut). With
// skipEmpty (low byte non-zero) empty fields are not made. A separator met while the last field is current
// stops the split. Returns the number of fields filled.
int strtokenize(const char* text, char** fields, int count, int fieldSize, const char* separators,
                int skipEmpty);

// Tokenisers: each keeps a cursor of its own, and a call with a null text continues from it. They return
// the next run of qualifying characters, writing a NUL after it into the text; null at the end.
// strtokof: characters of set; strtokisa: characters whose class entry has any of the bits; strtokisnota:
// characters whose class entry has none of the bits.
char* strtokof(char* text, const char* set);
char* strtokisa(char* text, const unsigned char* classTable, int bits);
char* strtokisnota(char* text, const unsigned char* classTable, int bits);

// Turns the character references "&#N;" (N from 1 to 255, at most four digits) of a text back into bytes;
// everything else is kept as it stands. Used by the files that write such references to keep markup
// characters and line ends out of their attribute values and text.
std::string STRdecodeByteRefs(const char* text);

// Running text as the reader shows it (the text pane, paper, and the copies and exports that carry the text
// as shown; a listing shown verbatim keeps its text as it stands instead). A blank is a character of the
// space class (the global class table) other than the no-break space: a line may end at it.
// STRappendShown appends n bytes of a text whose line ends and tabs are already blanks: a run of blanks is
// its first blank, and no blank follows a blank or a line end, nor begins a line (before: the character the
// text follows when out is empty, a line feed at the start of a line). A line feed in the text, where a view
// ends a displayed line, takes the place of a blank just before it.
int STRisBlank(unsigned char c);
void STRappendShown(std::string* out, const char* text, size_t n, char before);

// Walks a text in the locale's multibyte code set (the C library's character type) one character at a time:
// `each` gets the character's bytes and its wide-character code, or the code -1 for a byte that begins no
// character of the locale (taken alone; the walk goes on at the next byte). A NUL byte is a character of
// its own, code 0.
void STReachLocaleChar(const char* text, size_t length,
                       const std::function<void(const char* bytes, size_t count, long code)>& each);

#endif
