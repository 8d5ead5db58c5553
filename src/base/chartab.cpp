// Character class and translation tables.
#include "base/chartab.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"

namespace {

// The ISO 8859-1 classes, constant-initialised so that the table is ready before any constructor runs.
constexpr unsigned char _class(int c) {
    // Classes ISO 8859-1 bytes by range, first match winning: 0x0A is space and control, 0xA0 is
    // space and no-break, 0x35 a digit, 0xD7 and 0xF7 fall through to punctuation, and 0xE9 is
    // lowercase.
    return (unsigned char)((c >= 0x09 && c <= 0x0D)                              ? STR_SPACE | STR_CONTROL
                           : (c <= 0x1F || (c >= 0x7F && c <= 0x9F))             ? STR_CONTROL
                           : c == 0x20                                           ? STR_SPACE
                           : c == 0xA0                                           ? STR_SPACE | STR_NOBREAK
                           : (c >= 0x30 && c <= 0x39)                            ? STR_DIGIT
                           : ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDF && c != 0xD7)) ? STR_UPPER
                           : ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c != 0xF7))              ? STR_LOWER
                                                                                 : STR_PUNCT);
}

}  // namespace

// Each level calls f four times on consecutive bases, so _CHT_R256 calls f once for every value
// 0..255, in order.
#define _CHT_R4(f, b) f(b), f(b + 1), f(b + 2), f(b + 3)
#define _CHT_R16(f, b) _CHT_R4(f, b), _CHT_R4(f, b + 4), _CHT_R4(f, b + 8), _CHT_R4(f, b + 12)
#define _CHT_R64(f, b) _CHT_R16(f, b), _CHT_R16(f, b + 16), _CHT_R16(f, b + 32), _CHT_R16(f, b + 48)
#define _CHT_R256(f) _CHT_R64(f, 0), _CHT_R64(f, 64), _CHT_R64(f, 128), _CHT_R64(f, 192)

// Filled at compile time, so the table holds these classes even before STRinit; the files and
// STRinitTablesFromLocale may overwrite it later.
unsigned char STRlocal_strItab_global[256] = {_CHT_R256(_class)};
unsigned char* const strItab_global = STRlocal_strItab_global;

namespace {

// A table and its lookup name; name has room for STR_XTAB_NAME_MAX characters plus the NUL.
struct _StrNamedXtab {
    char name[STR_XTAB_NAME_MAX + 1];
    unsigned char table[256];
};

// The named translation tables; the array grows by 5 entries at a time.
_StrNamedXtab* _STRnamed = nullptr;
// Count is the number of filled entries and room the number allocated; entries at count and above
// hold nothing valid.
int _STRnamedCount = 0;
int _STRnamedRoom = 0;
int _STRinitDone = 0;

// Registered by STRinit as a cleanup procedure; resetting count and room lets a later
// _STRaddNamedTable start a new array.
void _STRreleaseTables(void) {
    OSfree(_STRnamed);
    _STRnamed = nullptr;
    _STRnamedCount = 0;
    _STRnamedRoom = 0;
}

void _STRidentity(unsigned char* table) {
    for (int i = 0; i < 256; i++) table[i] = (unsigned char)i;
}

// Reads one line of a table file without its line end. A line longer than STR_TABLE_LINE_MAX characters is
// read to its end and reported as too long (*tooLong = 1), so that no part of it is taken as a line of its
// own. -1 at the end of the file.
int _STRreadLine(FILE* f, char* line, int* tooLong) {
    int length = 0, c;
    *tooLong = 0;
    // A line of more than STR_TABLE_LINE_MAX characters is still consumed up to its newline, so
    // line must have room for STR_TABLE_LINE_MAX + 1 bytes.
    while ((c = getc(f)) != EOF && c != '\n') {
        if (length < STR_TABLE_LINE_MAX)
            line[length++] = (char)c;
        else
            *tooLong = 1;
    }
    // A last line without a newline is still returned. Only a read that finds nothing before EOF
    // gives -1, so "ab\n" yields "ab" and then -1.
    if (c == EOF && length == 0 && !*tooLong) return -1;
    // Drops one carriage return, so a CRLF file reads the same as an LF one.
    if (length > 0 && line[length - 1] == '\r') length--;
    line[length] = '\0';
    return length;
}

// Reads one value at *p: a character between apostrophes or a number in C notation (decimal, octal with a
// leading 0, hexadecimal with 0x). 1 with the value and *p past it, or 0 when no value stands there.
int _STRreadValue(const char** p, long* value) {
    const char* s = *p;
    if (s[0] == '\'') {
        // For "'a'" the value is 97 and p moves 3 bytes. A lone "'" fails at s[1] without reading
        // past the NUL.
        if (s[1] && s[2] == '\'') {
            *value = (unsigned char)s[1];
            *p = s + 3;
            return 1;
        }
        return 0;
    }
    if (!(isdigit((unsigned char)s[0]) || ((s[0] == '-' || s[0] == '+') && isdigit((unsigned char)s[1]))))
        return 0;
    char* end;
    errno = 0;
    // Base 0 selects decimal, octal or hex by prefix: "0x41" gives 65, "010" gives 8. An overflow
    // becomes -1, which the callers' 0..255 range check rejects.
    long v = strtol(s, &end, 0);
    if (end == s) return 0;
    *value = (errno == ERANGE) ? -1 : v;
    *p = end;
    return 1;
}

void _STRskipBlanks(const char** p) {
    while (**p == ' ' || **p == '\t') (*p)++;
}

// Takes the name after "#name" into name (at most STR_XTAB_NAME_MAX characters), trailing blanks dropped.
void _STRtakeName(const char* rest, char* name) {
    _STRskipBlanks(&rest);
    // The name is capped at STR_XTAB_NAME_MAX characters before trailing blanks are trimmed, so
    // the destination needs STR_XTAB_NAME_MAX + 1 bytes.
    int length = (int)strnlen(rest, STR_XTAB_NAME_MAX);
    while (length > 0 && (rest[length - 1] == ' ' || rest[length - 1] == '\t')) length--;
    memcpy(name, rest, length);
    name[length] = '\0';
}

// Reads a translation file into table; the "#name" line goes to name when name is given.
int _STRreadXlation(unsigned char* table, const char* path, char* name) {
    // Returns 0 only when the file cannot be opened. A file with no valid pair still gives 1 and
    // an identity table.
    FILE* f = path ? OSfopenRegular(path) : nullptr;
    if (!f) return 0;
    // Bytes not named in the file map to themselves.
    _STRidentity(table);
    char line[STR_TABLE_LINE_MAX + 1];
    int tooLong;
    while (_STRreadLine(f, line, &tooLong) >= 0) {
        if (tooLong || line[0] == '\0') continue;
        if (line[0] == '#') {
            // Any comment line that starts with "#name" sets the name, and a later one replaces an
            // earlier one. Other # lines are ignored.
            if (name && strncmp(line, "#name", 5) == 0) _STRtakeName(line + 5, name);
            continue;
        }
        const char* p = line;
        long source, target;
        _STRskipBlanks(&p);
        if (!_STRreadValue(&p, &source)) continue;
        _STRskipBlanks(&p);
        if (!_STRreadValue(&p, &target)) continue;
        // Both values must be 0..255, or the pair is skipped. For example "'a' 0x41" maps 'a' to
        // 'A', and "300 1" changes nothing.
        if (source >= 0 && source <= 255 && target >= 0 && target <= 255)
            table[source] = (unsigned char)target;
    }
    OSfclose(f);
    return 1;
}

// Adds a named table read from path; its name is the "#name" line, else the path.
void _STRaddNamedTable(const char* path) {
    if (_STRnamedCount == _STRnamedRoom) {
        // The array grows by 5 entries by copying into a new block. If allocation fails, the table
        // is silently not added.
        int room = _STRnamedRoom + 5;
        _StrNamedXtab* grown = (_StrNamedXtab*)OSmalloc(room * (int)sizeof(_StrNamedXtab));
        if (!grown) return;
        if (_STRnamed) memcpy(grown, _STRnamed, _STRnamedCount * sizeof(_StrNamedXtab));
        OSfree(_STRnamed);
        _STRnamed = grown;
        _STRnamedRoom = room;
    }
    _StrNamedXtab* entry = &_STRnamed[_STRnamedCount];
    int length = (int)strnlen(path, STR_XTAB_NAME_MAX);
    // The path (truncated) is the default name, overwritten by a "#name" line if the file has one.
    memcpy(entry->name, path, length);
    entry->name[length] = '\0';
    // The count grows only when the file could be read, so a failed slot is reused by the next
    // call.
    if (_STRreadXlation(entry->table, path, entry->name)) _STRnamedCount++;
}

int _STRendsWithX(const char* name) {
    size_t length = strlen(name);
    // "a.x" and ".X" match; "x" and "a.xy" do not.
    return length >= 2 && name[length - 2] == '.' && (name[length - 1] == 'x' || name[length - 1] == 'X');
}

}  // namespace

void STRinit(void) {
    // Later calls do nothing, so the tables are read from the data folder only once per process.
    if (_STRinitDone) return;
    _STRinitDone = 1;
    OSregisterCleanupProc(_STRreleaseTables);
    STRinitTablesFromFiles(OSgetDataDir());
}

void STRinitTablesFromFiles(const char* dataDir) {
    // A null data folder, or a formatted path that comes out empty, leaves the tables as they are.
    if (!dataDir) return;
    char directory[PATH_BUFSIZE], path[PATH_BUFSIZE];
    PATHsprintf(directory, PATH_LOCALE_DIR, dataDir);
    if (!directory[0]) return;
    DIR* dir = OSopenDirectory(directory);
    if (dir) {
        const char* entry;
        while ((entry = OSnextFile(dir, 1)) != nullptr) {
            if (!_STRendsWithX(entry)) continue;
            // upper.x and lower.x fill the global case tables from the PATH_XTAB path built from
            // dataDir. Every other .x file becomes a named table.
            if (strcmp(entry, "upper.x") == 0 || strcmp(entry, "lower.x") == 0) {
                int upper = entry[0] == 'u';
                PATHsprintf(path, PATH_XTAB, dataDir, upper ? "upper" : "lower");
                if (path[0] && OSfile(path) == OS_FILE_FILE)
                    STRreadXlationTable(upper ? strXtab_upper : strXtab_lower, path);
                continue;
            }
            // A path that does not fit in the buffer is skipped rather than used truncated.
            if (snprintf(path, sizeof path, "%s/%s", directory, entry) >= (int)sizeof path) continue;
            if (OSfile(path) == OS_FILE_FILE) _STRaddNamedTable(path);
        }
        OScloseDirectory(dir);
    }
    static const struct {
        const char* name;
        int bit;
    } classes[] = {{"upper", STR_UPPER}, {"lower", STR_LOWER},     {"punct", STR_PUNCT},
                   {"space", STR_SPACE}, {"digit", STR_DIGIT},     {"control", STR_CONTROL}};
    // Only classes that have a file are changed. Each file replaces that one bit for all 256 bytes
    // and leaves the other bits alone.
    for (const auto& c : classes) {
        PATHsprintf(path, PATH_ITAB, dataDir, c.name);
        if (path[0] && OSfile(path) == OS_FILE_FILE) STRreadIsaTable(strItab_global, c.bit, path);
    }
}

void STRinitTablesFromLocale(void) {
    // Rebuilds every class and case entry from the C library's classification of the current
    // locale. Only the upper, lower, punct and space bits are set here; all other bits are
    // cleared.
    for (int c = 0; c < 256; c++) {
        int bits = 0;
        if (isupper(c)) bits |= STR_UPPER;
        if (islower(c)) bits |= STR_LOWER;
        if (ispunct(c)) bits |= STR_PUNCT;
        if (isspace(c)) bits |= STR_SPACE;
        strItab_global[c] = (unsigned char)bits;
        strXtab_upper[c] = (unsigned char)(islower(c) ? toupper(c) : c);
        strXtab_lower[c] = (unsigned char)(isupper(c) ? tolower(c) : c);
        strXtab_same[c] = (unsigned char)c;
    }
}

int STRreadXlationTable(unsigned char* table, const char* path) {
    if (!table) return 0;
    return _STRreadXlation(table, path, nullptr);
}

int STRreadIsaTable(unsigned char* table, int bit, const char* path) {
    if (!table) return 0;
    FILE* f = path ? OSfopenRegular(path) : nullptr;
    if (!f) return 0;
    // The bit is cleared everywhere first, so the file lists the complete membership of the class.
    itabMask(table, bit);
    char line[STR_TABLE_LINE_MAX + 1];
    int tooLong;
    while (_STRreadLine(f, line, &tooLong) >= 0) {
        if (tooLong || line[0] == '\0' || line[0] == '#') continue;
        const char* p = line;
        for (;;) {
            _STRskipBlanks(&p);
            if (!*p) break;
            long value;
            if (_STRreadValue(&p, &value)) {
                if (value >= 0 && value <= 255) table[value] |= (unsigned char)bit;
            }
            // Whatever is left of the token (or a token that is no value) is skipped.
            while (*p && *p != ' ' && *p != '\t') p++;
        }
    }
    OSfclose(f);
    return 1;
}

unsigned char* STRgetXtab(const char* name) {
    if (!name) return nullptr;
    // Names are compared through strXtab_lower. The first entry that matches wins, so a later
    // table with the same name is never returned.
    for (int i = 0; i < _STRnamedCount; i++)
        if (strxcmp(strXtab_lower, _STRnamed[i].name, name) == 0) return _STRnamed[i].table;
    return nullptr;
}

int itabMask(unsigned char* table, int bits) {
    for (int c = 0; c < 256; c++) table[c] &= (unsigned char)~bits;
    return 1;
}

int itabCopyAll(unsigned char* destination, const unsigned char* source) {
    memmove(destination, source, 256);
    return 1;
}

int itabCopyIsness(unsigned char* table, int bits, const unsigned char* source, int sourceBits) {
    for (int c = 0; c < 256; c++) {
        // Sets bits in table for each byte that has any of sourceBits in source, and clears them
        // for every other byte.
        if (source[c] & sourceBits)
            table[c] |= (unsigned char)bits;
        else
            table[c] &= (unsigned char)~bits;
    }
    return 1;
}

unsigned char* itabUnion(unsigned char* table, int bits, const unsigned char* a, int aBits,
                         const unsigned char* b, int bBits) {
    for (int c = 0; c < 256; c++) {
        // For each byte, bits is set if a has any of aBits or b has any of bBits, and cleared
        // otherwise. table may be a or b.
        if ((a[c] & aBits) || (b[c] & bBits))
            table[c] |= (unsigned char)bits;
        else
            table[c] &= (unsigned char)~bits;
    }
    return table;
}

unsigned char* itabIntersect(unsigned char* table, int bits, const unsigned char* a, int aBits,
                             const unsigned char* b, int bBits) {
    for (int c = 0; c < 256; c++) {
        if ((a[c] & aBits) && (b[c] & bBits))
            table[c] |= (unsigned char)bits;
        else
            table[c] &= (unsigned char)~bits;
    }
    return table;
}

unsigned char* itabComplement(unsigned char* table, int bits, const unsigned char* source, int sourceBits) {
    for (int c = 0; c < 256; c++) {
        if (source[c] & sourceBits)
            table[c] &= (unsigned char)~bits;
        else
            table[c] |= (unsigned char)bits;
    }
    return table;
}

int itabAddS(unsigned char* table, int bits, const char* text) {
    // A null text adds nothing.
    for (const char* p = text; p && *p; p++) table[(unsigned char)*p] |= (unsigned char)bits;
    return 1;
}

int itabAddC(unsigned char* table, int bits, int c) {
    table[(unsigned char)c] |= (unsigned char)bits;
    return 1;
}

int itabSubS(unsigned char* table, int bits, const char* text) {
    for (const char* p = text; p && *p; p++) table[(unsigned char)*p] &= (unsigned char)bits;
    return 1;
}

int itabSubC(unsigned char* table, int bits, int c) {
    table[(unsigned char)c] &= (unsigned char)~bits;
    return 1;
}

char* itabMakeS(char* buffer, const unsigned char* table, int bits) {
    if (!buffer) return nullptr;
    int n = 0;
    // Starts at 1 so that NUL is never listed. buffer needs room for up to 255 bytes plus the
    // terminator.
    for (int c = 1; c < 256; c++)
        if (table[c] & bits) buffer[n++] = (char)c;
    buffer[n] = '\0';
    return buffer;
}

int xtabGen(unsigned char* table, const char* targets, const char* sources) {
    if (!table) return 0;
    _STRidentity(table);
    // A null string leaves the identity table.
    if (!targets || !sources) return 1;
    // Pairs stop at the end of the shorter string. For xtabGen(t, "AB", "ab"), 'a' maps to 'A' and
    // 'b' to 'B'; a repeated source takes its last target.
    for (; *targets && *sources; targets++, sources++) table[(unsigned char)*sources] = (unsigned char)*targets;
    return 1;
}

unsigned char* xtabUnion(unsigned char* result, const unsigned char* a, const unsigned char* b) {
    for (int c = 0; c < 256; c++)
        if (a[c] == c) result[c] = b[c];
    return result;
}

unsigned char* xtabIntersect(unsigned char* result, const unsigned char* a, const unsigned char* b) {
    for (int c = 0; c < 256; c++)
        if (a[c] == c || b[c] == c || a[c] != b[c]) result[c] = (unsigned char)c;
    return result;
}

unsigned char* xtabRandomize(unsigned char* table) {
    _STRidentity(table);
    // Only swaps are made, so the result is always a permutation of 0..255. The order depends on
    // the rand seed.
    for (int pass = 0; pass < 2; pass++) {
        for (int j = 0; j < 256; j++) {
            int r = rand() % 256;
            unsigned char t = table[j];
            table[j] = table[r];
            table[r] = t;
        }
    }
    return table;
}
