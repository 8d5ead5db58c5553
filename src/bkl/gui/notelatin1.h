// A note's text for paper. The PostScript job shows text in ISO Latin-1 (its fonts are re-encoded so), one
// byte a character, while a note holds text as it was typed, in the locale's code set: in a UTF-8 locale
// "é" is two bytes, which would print as "Ã©".
#ifndef TAVORIN_BKL_GUI_NOTELATIN1_H
#define TAVORIN_BKL_GUI_NOTELATIN1_H

#include <stddef.h>

#include <string>

// The stand-in printed for a character that Latin-1 does not have.
const char BKL_LATIN1_STAND_IN = '?';

// The text (`length` bytes) in Latin-1 for the printer. In a multibyte locale each character the locale
// decodes becomes its Latin-1 byte when its code is in Latin-1, else BKL_LATIN1_STAND_IN; a byte that begins
// no character is kept as it is (the note may be Latin-1 text already). In a single-byte locale the bytes
// are kept as they are. NUL bytes are left out in either: the note's window shows and saves the text
// without them, and the result is the text the window shows, whole.
std::string _BKLnoteLatin1(const char* text, size_t length);

#endif
