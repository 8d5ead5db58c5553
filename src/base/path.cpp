// Data-directory path templates and path resolution.
#include "base/path.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/path_internal.h"

namespace {

// One template: text is a printf format, and resolve marks the entries whose text must go through
// _OSresolve before the caller's arguments are placed.
struct _PathEntry {
    const char* text;
    bool resolve;
};

// The table is constant: the numbers are the interface, and an entry is resolved exactly when it holds
// $LOCALE.
const _PathEntry _PATHtable[PATH_TEMPLATE_COUNT] = {
    {"%s/%s", false},                                  // 0
    {"%s/books", false},                               // 1
    {"%s/libidx", false},                              // 2
    {"%s/books/%s", false},                            // 3
    {"%s/books/%s/xol", false},                        // 4
    {"/tmp", false},                                   // 5
    {"%s/booklist.txt", false},                        // 6
    {"%s/booklist.tmp", false},                        // 7
    {"%s/books/%s/%s.sgm", false},                     // 8
    {"%s/books/%s/%s.vdd", false},                     // 9
    {"%s/books/%s/%s.emp", false},                     // 10
    {"%s/books/%s/xol/%s.lok", false},                 // 11
    {"%s/books/%s/xol/%s.edr", false},                 // 12
    {"%s/books/%s/xol/%s.dat", false},                 // 13
    {"%s/books/%s/xol/%s.tag", false},                 // 14
    {"%s/books/%s/xol/%s.tdr", false},                 // 15
    {".tdr", false},                                   // 16
    {"%s/index/%s.stp", false},                        // 17
    {"%s/index/%s.go", false},                         // 18
    {"%s/books/%s/index", false},                      // 19
    {"%s/vocab.dat", false},                           // 20
    {"%s/vocab.%d", false},                            // 21
    {"%s/vocab.bwd", false},                           // 22
    {"%s/vocab.a", false},                             // 23
    {"%s/index.dat", false},                           // 24
    {"%s/index.%d", false},                            // 25
    {"%s/index.tmp", false},                           // 26
    {"%s/index.log", false},                           // 27
    {"%s/AUTOSAVE", false},                            // 28
    {"%s/BACKUP", false},                              // 29
    {"%s/config/$LOCALE/styles/default.tv", true},     // 30
    {"%s/config/$LOCALE/styles/default.v", true},      // 31
    {"%s/config/$LOCALE/styles/default.rev", true},    // 32
    {"%s/config/$LOCALE/styles/default.pv", true},     // 33
    {"%s/books/%s/figures", false},                    // 34
    {"%s/books/%s/figures/%s", false},                 // 35
    {"%s/%s.%d", false},                               // 36
    {"%s/bitmaps/%s.ab", false},                       // 37
    {"%s/bitmaps/%s.bm", false},                       // 38
    {"%s/config/$LOCALE/font.map", true},              // 39
    {"%s/icons/%s.bm", false},                         // 40
    {"%s/tex/inputs/%s.tex", false},                   // 41
    {"%s/icons/default.bm", false},                    // 42
    {"%s/icons", false},                               // 43
    {"%s/ps", false},                                  // 44
    {"%s/help/$LOCALE", true},                         // 45
    {"%s/help/C", false},                              // 46
    {"%s/dtds", false},                                // 47
    {"%s/ents", false},                                // 48
    {"default", false},                                // 49
    {"%s/config/rgb.txt", false},                      // 50
    {"%s/config/$LOCALE/v20.txt", true},               // 51
    {"%s/config/$LOCALE/errors.txt", true},            // 52
    {"%s/config/$LOCALE/msgs.txt", true},              // 53
    {"%s/config/$LOCALE/query.txt", true},             // 54
    {"%s/config/$LOCALE/%s.txt", true},                // 55
    {"%s/config/$LOCALE/notices/%s.txt", true},        // 56
    {"%s/config/$LOCALE/%s.x", true},                  // 57
    {"%s/config/$LOCALE/%s.i", true},                  // 58
    {"%s/config/$LOCALE", true},                       // 59
    {"%s/config/$LOCALE/%s/%s.rc", true},              // 60
    {"map.txt", false},                                // 61
    {"%s/books/%s/styles", false},                     // 62
    {"%s/styles", false},                              // 63
    {".v", false},                                     // 64
    {".tv", false},                                    // 65
    {".pv", false},                                    // 66
    {"%s/%s", false},                                  // 67
    {"%s/%s.v", false},                                // 68
    {"%s/%s.tv", false},                               // 69
    {"%s/%s.pv", false},                               // 70
    {"%s/paths", false},                               // 71
    {"%s/paths", false},                               // 72
    {"%s.%d", false},                                  // 73
    {"%s/annots", false},                              // 74
    {"%s/annots/%s/%s", false},                        // 75
    {"%s/annots/%s/%s", false},                        // 76
    {"%s/annots/%s/%s/index.cat", false},              // 77
    {"%s/annots/%s/%s/index.cat", false},              // 78
    {"%s/words", false},                               // 79
    {"%s/words", false},                               // 80
    {"%s/exports", false},                             // 81
    {"%s/filters", false},                             // 82
    {"%s/filters", false},                             // 83
    {"%s/%s", false},                                  // 84
    {"footnote", false},                               // 85
    {"table", false},                                  // 86
    {"annot", false},                                  // 87
    {"#toc-annot", false},                             // 88
    {"#annot", false},                                 // 89
    {"#tags", false},                                  // 90
    {"#text-before", false},                           // 91
    {"#text-after", false},                            // 92
    {"#query", false},                                 // 93
    {"#header", false},                                // 94
    {"#footer", false},                                // 95
    {".xolrc", false},                                 // 96
    {"%s/config/$LOCALE/cgm.map", true},               // 97
    {"%s/misc/%s%s%s.fnt", false},                     // 98
};

// Zero-initialised static storage, so it reads as the empty text. It is returned for template
// numbers outside the table instead of touching the caller's buffer.
char _PATHempty[1];

// The characters that end a variable name.
bool _PATHendsName(char c) {
    // The end of the string also ends a name. For example, in "$LOCALE/styles" the name stops at
    // '/' and is "LOCALE", and in "$HOME.x" it stops at '.'.
    return c == 0 || strchr(" \f\v\r\n\t.,'~/@$#&;\"\\", c) != nullptr;
}

// Appends text to out at *n; false when it would pass limit characters. With escapePercent every '%' is
// doubled, so that a value placed into a printf template stays literal. The text goes in as it is: only the
// backslashes of the source itself become slashes, never those inside an expanded value.
bool _PATHput(const char* text, size_t len, char* out, int* n, int limit, bool escapePercent) {
    // Checks room before each character is written, so out never gets more than limit characters.
    // The caller needs limit + 1 bytes, because the terminator is added separately.
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        int need = (escapePercent && c == '%') ? 2 : 1;
        if (*n + need > limit) return false;
        out[(*n)++] = c;
        if (need == 2) out[(*n)++] = '%';
    }
    return true;
}

}  // namespace

// Works one character at a time: a $NAME reference, a '~', or a plain character. The first step
// that fails to fit empties destination and stops, so a partial path is never returned.
bool _OSresolve(const char* source, char* destination, int limit, bool escapePercent) {
    if (!destination) return false;
    // Cleared before the other checks, so a null source or a negative limit still leaves an empty
    // destination.
    destination[0] = 0;
    if (!source || limit < 0) return false;
    int n = 0;
    const char* p = source;
    while (*p) {
        bool ok = true;
        if (*p == '$') {
            // A '$' directly followed by an end character gives an empty name, and getenv("")
            // decides what happens to it.
            const char* name = ++p;
            while (!_PATHendsName(*p)) p++;
            std::string var(name, p);
            // An unset variable, or a null locale, contributes nothing: the reference is dropped
            // and the text around it stays.
            const char* value = var == "LOCALE" ? OSgetlocale() : getenv(var.c_str());
            if (value) ok = _PATHput(value, strlen(value), destination, &n, limit, escapePercent);
        } else if (*p == '~') {
            // Every '~' is replaced, not only a leading one. Without HOME the '~' is kept as it
            // is. For example, with HOME=/home/u and limit 5, "~/a" needs 8 characters and fails.
            const char* home = getenv("HOME");
            ok = home ? _PATHput(home, strlen(home), destination, &n, limit, escapePercent)
                      : _PATHput(p, 1, destination, &n, limit, escapePercent);
            p++;
        } else {
            // Plain template characters are copied without escaping, so a template's own "%s"
            // stays a conversion. Only expanded values get their '%' doubled.
            const char c = *p == '\\' ? '/' : *p;
            ok = _PATHput(&c, 1, destination, &n, limit, false);
            p++;
        }
        if (!ok) {
            // Never cut: a text that does not fit gives nothing.
            destination[0] = 0;
            return false;
        }
    }
    // n is at most limit here, so the terminator lands inside the limit + 1 bytes.
    destination[n] = 0;
    return true;
}

char* OSresolvePath(const char* source, char* destination, int limit) {
    // The result is not checked, because _OSresolve already leaves destination empty when the text
    // does not fit.
    _OSresolve(source, destination, limit, false);
    return destination;
}

char* OStypedPath(const char* name) {
    if (!name) return nullptr;
    const char* home = getenv("HOME");
    // Only "~" alone or "~/..." is expanded. "~user", a missing HOME or an empty HOME returns a
    // plain copy. Either way the caller owns and frees the result.
    if (name[0] != '~' || (name[1] && name[1] != '/') || !home || !*home) return strdup(name);
    size_t length = strlen(home), rest = strlen(name + 1);
    char* path = (char*)malloc(length + rest + 1);
    if (!path) return nullptr;
    memcpy(path, home, length);
    // Copies rest + 1 bytes, so the terminator of name comes along. For example, with HOME "/h",
    // "~/x" becomes "/h/x".
    memcpy(path + length, name + 1, rest + 1);
    return path;
}

bool _PATHvformat(char* buffer, int size, PathTemplateId n, va_list args) {
    if (size <= 0) return false;
    // Emptied first, so every false return below leaves the empty text.
    buffer[0] = 0;
    const _PathEntry& e = _PATHtable[n];
    const char* format = e.text;
    // Twice the normal buffer, so a long locale expansion still fits before formatting. The output
    // is limited separately afterwards.
    char resolved[PATH_BUFSIZE * 2];
    int limit = size - 1;
    if (e.resolve) {
        // $LOCALE (and any other reference) is expanded in the template itself, before the caller's
        // arguments are placed: a name passed by the caller is never expanded.
        if (!_OSresolve(format, resolved, (int)sizeof resolved - 1, true)) return false;
        format = resolved;
        // Resolved templates get the tighter PATH_RESOLVE_LIMIT. For example, with size 256 a
        // 200-character locale path is written but rejected, while an unresolved path of the same
        // length is kept.
        if (limit > PATH_RESOLVE_LIMIT) limit = PATH_RESOLVE_LIMIT;
    }
    // vsnprintf returns the full length it needed. A len above limit therefore means the output
    // was cut, or, for resolved templates, went past 128.
    int len = vsnprintf(buffer, (size_t)size, format, args);
    if (len < 0 || len > limit) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

bool _PATHformatQuiet(char* buffer, int size, PathTemplateId n, ...) {
    // Checks the buffer and template number here, because _PATHvformat indexes the table without
    // checking.
    if (!buffer || n < 0 || n >= PATH_TEMPLATE_COUNT) return false;
    va_list ap;
    va_start(ap, n);
    bool ok = _PATHvformat(buffer, size, n, ap);
    va_end(ap);
    return ok;
}

namespace {

char* _PATHformatReport(char* buffer, int size, PathTemplateId n, va_list args) {
    if (!buffer) return nullptr;
    // An invalid number reports nothing and leaves buffer unwritten.
    if (n < 0 || n >= PATH_TEMPLATE_COUNT) return _PATHempty;
    if (size <= 0) {
        // With no room to write even a terminator, the error is reported with limit 0 and buffer
        // is returned unchanged.
        ERRerrNum(nullptr, 2030, n, 0);
        return buffer;
    }
    if (!_PATHvformat(buffer, size, n, args)) {
        int limit = size - 1;
        // Repeats the limit calculation of _PATHvformat, so the error reports the limit that
        // applied. That is 128 for resolved templates in a buffer larger than 129 bytes.
        if (_PATHtable[n].resolve && limit > PATH_RESOLVE_LIMIT) limit = PATH_RESOLVE_LIMIT;
        ERRerrNum(nullptr, 2030, n, limit);
    }
    return buffer;
}

}  // namespace

char* PATHsprintf(char* buffer, PathTemplateId n, ...) {
    va_list ap;
    va_start(ap, n);
    // The caller's buffer is taken to hold PATH_BUFSIZE bytes. No size is passed in.
    char* r = _PATHformatReport(buffer, PATH_BUFSIZE, n, ap);
    va_end(ap);
    return r;
}

char* PATHsnprintf(char* buffer, int size, PathTemplateId n, ...) {
    va_list ap;
    va_start(ap, n);
    char* r = _PATHformatReport(buffer, size, n, ap);
    va_end(ap);
    return r;
}

const char* PATHget(PathTemplateId n, int* flag) {
    // The flag is always set to 0, whether or not n is valid.
    if (flag) *flag = 0;
    if (n < 0 || n >= PATH_TEMPLATE_COUNT) return _PATHempty;
    return _PATHtable[n].text;
}
