// Case translation tables, strmake and the table-driven comparisons.
#include "base/strtab.h"

#include <string.h>

#include "base/os.h"

namespace {

// The tables are constant-initialised, so they hold their contents before any constructor of another module
// runs: identity, and the ISO 8859-1 case pairs (0xD7 and 0xF7, the multiplication and division signs, and
// 0xDF and 0xFF, which have no partner, map to themselves).
constexpr unsigned char _same(int c) { return (unsigned char)c; }
constexpr unsigned char _upper(int c) {
    return (unsigned char)(((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ? c - 0x20 : c);
}
constexpr unsigned char _lower(int c) {
    return (unsigned char)(((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ? c + 0x20 : c);
}

}  // namespace

#define _STR_R4(f, b) f(b), f(b + 1), f(b + 2), f(b + 3)
#define _STR_R16(f, b) _STR_R4(f, b), _STR_R4(f, b + 4), _STR_R4(f, b + 8), _STR_R4(f, b + 12)
#define _STR_R64(f, b) _STR_R16(f, b), _STR_R16(f, b + 16), _STR_R16(f, b + 32), _STR_R16(f, b + 48)
#define _STR_R256(f) _STR_R64(f, 0), _STR_R64(f, 64), _STR_R64(f, 128), _STR_R64(f, 192)

unsigned char STRlocal_strXtab_same[256] = {_STR_R256(_same)};
unsigned char STRlocal_strXtab_upper[256] = {_STR_R256(_upper)};
unsigned char STRlocal_strXtab_lower[256] = {_STR_R256(_lower)};
unsigned char* const strXtab_same = STRlocal_strXtab_same;
unsigned char* const strXtab_upper = STRlocal_strXtab_upper;
unsigned char* const strXtab_lower = STRlocal_strXtab_lower;

namespace {

inline int _STRentry(const unsigned char* table, char c) {
    return (signed char)table[(unsigned char)c];
}

}  // namespace

char* strmake(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    if (n > 0x7fffffff) return nullptr;
    char* p = (char*)OSmalloc((int)n);
    if (p) memcpy(p, s, n);
    return p;
}

int strxcmp(const unsigned char* table, const char* a, const char* b) {
    while (*a && *b) {
        int ea = _STRentry(table, *a), eb = _STRentry(table, *b);
        if (ea != eb) return ea - eb;
        a++;
        b++;
    }
    if (*a) return 1;
    if (!*b) return 0;
    return -1;
}

int strxncmp(const unsigned char* table, const char* a, const char* b, int n) {
    int count = 0;
    while (*a && *b) {
        int ea = _STRentry(table, *a), eb = _STRentry(table, *b);
        if (ea != eb) return ea - eb;
        a++;
        b++;
        if (++count >= n) return 0;
    }
    if (*a) return 1;
    if (!*b) return 0;
    return -1;
}
