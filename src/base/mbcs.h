// Multibyte code sets and Japanese text: conversion between single-byte text, Shift-JIS, JIS and EUC-JP
// through a 16-bit internal character code; classification of Shift-JIS characters for word selection and
// line breaking; folding of Shift-JIS full-width characters to their single-byte forms.
//
// Internal code: a double-byte character is its JIS X 0208 code, (row + 0x21) * 256 + (column + 0x21); a
// single byte b of code set n (1 to 7) is n * 256 + b. In Shift-JIS the byte 0x5C is 0x205C and the other
// single bytes of 0x80 or more are 0x2000 + b (half-width katakana 0x20A1..0x20DF); in EUC-JP the half-width
// katakana are the pairs 0x8E b; in all three Japanese code sets the other bytes below 0x80 are 0x0100 + b.
// 0 means not representable: a conversion stops there, so a trailing lead byte (or any byte pair that names
// no character) ends the converted text, and nothing past a terminator is ever read.
#ifndef TAVORIN_BASE_MBCS_H
#define TAVORIN_BASE_MBCS_H

#include "base/os.h"

#include <string>
#include <vector>

typedef unsigned short StrWchar;

// Code set 14 in STRisLeadByte: the code set of the previous call.
#define STR_CODESET_PREVIOUS 14

// Word kinds of STR_SBCS_cclass / STR_DBCS_cclass.
enum {
    STR_KIND_ASCII = 1,      // single-byte character
    STR_KIND_HALF_KANA = 2,  // half-width katakana
    STR_KIND_FULL_ALNUM = 3, // full-width digits and letters
    STR_KIND_HIRAGANA = 4,
    STR_KIND_KATAKANA = 5,
    STR_KIND_GREEK = 6,
    STR_KIND_CYRILLIC = 7,
    STR_KIND_KANJI = 8,
    STR_KIND_OTHER = 9
};

// Class bits.
#define STR_CC_IGNORE 0x80    // ignored in word search
#define STR_CC_SPACE 0x40
#define STR_CC_PUNCT 0x20
#define STR_CC_WORD 0x10
#define STR_CC_NOBREAK_AFTER 0x08   // no line break after this character
#define STR_CC_NOBREAK_BEFORE 0x04  // no line break before this character
#define STR_CC_LEAD 0x02
#define STR_CC_HALF_KANA 0x01

// Conversions.
// The internal code of the character at text (two bytes when the first is a lead byte); the position after
// it is stored in next when given. For JIS text each byte is taken alone (escape sequences are understood
// only by STRmbs2wcs, which keeps the shift state).
int STRmb2wc(const char* text, CodesetId codeset, const char** next);
// Converts the whole text into internal codes ended by 0 (at most one code per byte, plus the 0); stops at
// the first character that is not representable. Returns out.
StrWchar* STRmbs2wcs(const char* text, CodesetId codeset, StrWchar* out);
// The bytes of one character followed by NUL (at most 3 bytes); an unrepresentable code writes only the
// NUL. JIS characters are written as their two 7-bit bytes. Returns out.
char* STRwc2mb(int code, char* out, CodesetId codeset);
// Converts internal codes to bytes: an unrepresentable code ends the text. JIS text gets the escape
// sequences that switch to JIS X 0208 (ESC $ B) and back to ASCII (ESC ( B), so out must hold 5 bytes per
// code plus 4 for JIS; 2 bytes per code plus 1 for the other code sets. Returns out.
char* STRwcs2mbs(const StrWchar* wide, char* out, CodesetId codeset);
// Converts a text from code set from to code set to into out, which holds at least twice the text's
// length plus 2 bytes; nothing is written beyond that. JIS text, whose escape sequences take room, is cut
// after the last whole character that fits together with the escape back to ASCII (a very short text may
// so come out empty; STRmbs2wcs and STRwcs2mbs convert it whole). When both code sets are equal the text
// itself is returned and out is left alone. Null for a null text.
const char* STRmbs2mbs(const char* text, CodesetId from, char* out, CodesetId to);
// STRmbs2mbs and STRwcs2mbs to the code set of the locale (decided on first use).
const char* STRmbs2os(const char* text, CodesetId from, char* out);
char* STRwcs2os(const StrWchar* wide, char* out);
// A book's or a collection's text of the given code set (0 reads as 1) as the locale's widgets and window
// titles take it. Code set 1 holds single-byte text or UTF-8: in a UTF-8 locale a text that is valid UTF-8
// (STRisUtf8) stays as it is; in a multibyte locale any other single-byte text, ISO 8859-1, becomes the
// locale's encoding of the same characters, a character the locale cannot encode becoming '?'; in a
// single-byte locale, where the widgets draw bytes with ISO 8859-1 fonts, and for a text of a double-byte
// code set (which has no mapping to the locale's characters here) the bytes stay as they are. Empty for a
// null text.
std::string STRtoLocale(const char* text, CodesetId codeset);
// The other direction, for text the reader typed that is to be matched against a single-byte book or
// collection (code set 0 or 1), whose indexes and case tables work on ISO 8859-1 bytes: true with *out set
// to the ISO 8859-1 bytes of the text's characters when the locale is multibyte and the text is valid in
// its encoding (an ASCII text comes out the same). A character beyond ISO 8859-1, which no such book holds,
// becomes STR_FROM_LOCALE_BEYOND, the substitute character (0x1A): a letter of its word to the query
// language and to the word splitter, and a word holding it is in no index, whatever the book's text holds,
// so it finds nothing, as an unknown word does, while the rest of the text finds what it finds. False, out
// left alone, in a single-byte locale (the typed bytes are the book's already), for a double-byte code set,
// a null text, or a text that is not valid in the locale.
enum { STR_FROM_LOCALE_BEYOND = 0x1A };
bool STRfromLocale(const char* text, CodesetId codeset, std::string* out);
// True when text is valid UTF-8: shortest forms only, no surrogates, nothing beyond U+10FFFF. An ASCII
// text is. False for null.
bool STRisUtf8(const char* text);
// True when the locale's character encoding (LC_CTYPE) is UTF-8.
bool STRlocaleIsUtf8(void);
// The words of a text that hold a byte of 0x80 or more, each once, in the order they first occur: the runs of
// ASCII letters and digits and bytes of 0x80 or more (so a UTF-8 character stays whole), of which those
// with such a byte are kept. STRfromLocale's stand-in for a character beyond ISO 8859-1 counts as such a
// byte. A query's words that differ between two encodings of it.
std::vector<std::string> STRwordsBeyondAscii(const char* text);
// The same conversions for single-byte text (code set 1).
int _STRchros2dc(int c);
int _STRchrdc2os(int code);
StrWchar* _STRstros2dc(const char* text, StrWchar* out);
char* _STRstrdc2os(const StrWchar* wide, char* out);

// Classification.
// 1 when byte is a lead byte of the code set: Shift-JIS 0x81-0x9F and 0xE0-0xFC, EUC-JP 0x8E-0x8F and
// 0xA1-0xF4; JIS and single-byte code sets have none. Code set 14 means the code set of the previous call.
int STRisLeadByte(CodesetId codeset, int byte);
// The class of a single byte (for Shift-JIS, or any byte of 0x80 or more) and its kind (2 half-width kana,
// else 1); other bytes have class 0x10 and kind 1.
int STR_SBCS_cclass(CodesetId codeset, int byte, int* kind);
// The class and kind of a Shift-JIS double-byte code (lead * 256 + trail); for other code sets class 0x10
// and kind 9.
int STR_DBCS_cclass(CodesetId codeset, int code, int* kind);
// 1 when a line may break between a character a and the character b that follows it.
int STRbreak_ok_p(int classA, int kindA, int classB, int kindB);
// The start of the next word at or after position: a run of characters of one kind, skipping characters
// ignored in word search and ending at space or punctuation. *end receives where the walk stopped. The end
// of the text when no word begins.
const char* STR_DBCS_find_word(CodesetId codeset, const char* text, const char* position, const char** end);

// Folding.
#define STR_SJIS_SYMBOLS 0x01        // full-width symbols with a single-byte equivalent
#define STR_SJIS_DIGITS 0x02         // full-width digits
#define STR_SJIS_LETTERS 0x04        // full-width letters
#define STR_SJIS_KATAKANA 0x08       // katakana and the sound marks to half-width katakana
#define STR_SJIS_HIRAGANA 0x10       // hiragana to half-width katakana
#define STR_SJIS_REPORT 0x20         // report each double-byte character left unconverted
#define STR_SJIS_SB_UPPER 0x40       // single-byte letters to upper case
#define STR_SJIS_FW_UPPER 0x80       // full-width letters to upper case (without 0x04)
#define STR_SJIS_SB_LOWER 0x100      // single-byte letters to lower case
#define STR_SJIS_FW_LOWER 0x200      // full-width letters to lower case (without 0x04)
// Folds Shift-JIS text into out by the flags above; out may be text itself (the result is never longer).
// Returns out.
char* STRtranslateSJIS(const char* text, char* out, int flags);
// Folds text in place: code sets 0 and 1 to lower case; Shift-JIS with STRtranslateSJIS and flags 0x30F;
// other code sets unchanged. Returns text.
char* STRfold(char* text, CodesetId codeset);

// The half-width form of a full-width katakana (0x8340-0x8396), a hiragana (0x829F-0x82F1) or one of the
// marks 0x814A, 0x814B, 0x815B, as one or two bytes in out (followed by NUL); 0 when it has none.
int _STRsjisKanaToHalf(int code, char* out);

#endif
