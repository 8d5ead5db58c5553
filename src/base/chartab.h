// Character class and translation tables.
//
// A class table ("itab") gives each of the 256 byte values a set of class bits; a translation table
// ("xtab", see strtab.h) maps each byte value to another. The process has one global class table and the
// three case tables; STRinit replaces their contents from the table files of the locale's configuration
// directory and loads any further named translation tables found there.
#ifndef TAVORIN_BASE_CHARTAB_H
#define TAVORIN_BASE_CHARTAB_H

// Class bits of the global class table, with the name of the class file that sets each ("%s.i").
#define STR_UPPER 0x01     // "upper"
#define STR_LOWER 0x02     // "lower"
#define STR_PUNCT 0x04     // "punct"
#define STR_SPACE 0x08     // "space"
#define STR_DIGIT 0x10     // "digit"
#define STR_CONTROL 0x20   // "control"
#define STR_NOBREAK 0x40   // no file; set only for the no-break space 0xA0 in the built-in table

// Longest name of a named translation table.
#define STR_XTAB_NAME_MAX 63
// Longest line of a table file.
#define STR_TABLE_LINE_MAX 78

// The global class table, built in with the ISO 8859-1 classes.
extern unsigned char STRlocal_strItab_global[256];
extern unsigned char* const strItab_global;

// On the first call only: registers the release of the named tables as a cleanup procedure and loads the
// tables of the data directory's locale. Later calls do nothing.
void STRinit(void);
// Loads the tables of the locale's configuration directory of dataDir: "upper.x" and "lower.x" into the
// case tables, every other ".x" file as a named table, and the class files "upper.i", "lower.i",
// "punct.i", "space.i", "digit.i" and "control.i" into the global class table. Missing files leave the
// built-in contents.
void STRinitTablesFromFiles(const char* dataDir);
// Rebuilds the class and case tables from the C run-time's character classes of the current locale.
void STRinitTablesFromLocale(void);
// Reads a translation file into table (first reset to the identity); 1 when the file could be opened.
int STRreadXlationTable(unsigned char* table, const char* path);
// Reads a class file: bit is first cleared in every entry, then set for each value the file lists; 1 when
// the file could be opened.
int STRreadIsaTable(unsigned char* table, int bit, const char* path);
// The named translation table whose name equals name without regard to case, or null.
unsigned char* STRgetXtab(const char* name);

// Class-table operations. All return 1 except itabUnion, itabIntersect and itabComplement, which return the
// table.
int itabMask(unsigned char* table, int bits);
int itabCopyAll(unsigned char* destination, const unsigned char* source);
int itabCopyIsness(unsigned char* table, int bits, const unsigned char* source, int sourceBits);
unsigned char* itabUnion(unsigned char* table, int bits, const unsigned char* a, int aBits,
                         const unsigned char* b, int bBits);
unsigned char* itabIntersect(unsigned char* table, int bits, const unsigned char* a, int aBits,
                             const unsigned char* b, int bBits);
unsigned char* itabComplement(unsigned char* table, int bits, const unsigned char* source, int sourceBits);
int itabAddS(unsigned char* table, int bits, const char* text);
int itabAddC(unsigned char* table, int bits, int c);
// For every character of text, keeps only the given bits of its entry.
int itabSubS(unsigned char* table, int bits, const char* text);
int itabSubC(unsigned char* table, int bits, int c);
// Writes every byte value 1..255 whose entry has any of the bits, ascending, and a NUL: buffer holds 256
// bytes. Returns buffer.
char* itabMakeS(char* buffer, const unsigned char* table, int bits);

// Translation-table operations.
// Sets table to the identity, then maps the i-th character of sources to the i-th character of targets, for
// as many characters as both have. Note the order: targets before sources. 0 for a null table, else 1.
int xtabGen(unsigned char* table, const char* targets, const char* sources);
// For every byte that a maps to itself, result takes b's mapping; the other entries of result stay.
unsigned char* xtabUnion(unsigned char* result, const unsigned char* a, const unsigned char* b);
// For every byte that a or b maps to itself, or that they map differently, result maps it to itself; the
// other entries of result stay. With result and a the same table, only the mappings on which both tables
// agree are kept.
unsigned char* xtabIntersect(unsigned char* result, const unsigned char* a, const unsigned char* b);
// A random permutation: the identity shuffled by two passes of 256 swaps drawn with rand().
unsigned char* xtabRandomize(unsigned char* table);

#endif
