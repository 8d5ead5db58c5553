// Process-wide case translation tables and the comparisons that map characters through such a table.
#ifndef TAVORIN_BASE_STRTAB_H
#define TAVORIN_BASE_STRTAB_H

// A translation table maps each unsigned character value (the index) to a character. The three process-wide
// tables start as identity and the Latin-1 case pairs; their contents may be replaced from the locale's
// table files, their pointers never change.
extern unsigned char STRlocal_strXtab_same[256];
extern unsigned char STRlocal_strXtab_upper[256];
extern unsigned char STRlocal_strXtab_lower[256];
extern unsigned char* const strXtab_same;
extern unsigned char* const strXtab_upper;
extern unsigned char* const strXtab_lower;

// A new copy from OSmalloc (free with OSfree); null for a null string or when memory is short.
char* strmake(const char* s);

// Compare two strings through a table; mapped characters are compared as signed bytes. A string is greater
// than each of its proper prefixes.
int strxcmp(const unsigned char* table, const char* a, const char* b);
// The same over at most n characters (at least one position is always compared).
int strxncmp(const unsigned char* table, const char* a, const char* b, int n);

#endif
