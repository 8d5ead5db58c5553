// Numbered messages and error reporting.
#include "base/err.h"

#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os.h"
#include "base/path.h"
#include "base/path_internal.h"
#include "base/strtab.h"

struct _Err {
    char* name;
    int coreDumpLevel;
    ErrPackageCallback callback;
    void* callbackData;
};

namespace {

char _ERRlookupPath[ERR_TEXT_MAX];
// Set while the error catalogue is a file named by ERRsetLookupFile rather than the data directory's.
bool _ERRlookupPathGiven = false;
char _ERRmessagePath[ERR_TEXT_MAX];
bool _ERRrouteGiven = false;  // false: standard error
FILE* _ERRrouteStream = nullptr;
ErrMessageCallback _ERRmessageCallback = nullptr;
void* _ERRmessageData = nullptr;
char* _ERRwords[5];
bool _ERRwordsLoaded = false;
// The error catalogue the severity words come from: the one of the data directory when the module was
// initialised. The words are read from it at the first report that shows one, so that a process that
// reports nothing never reads the catalogue.
char _ERRwordsPath[ERR_TEXT_MAX];
bool _ERRinitDone = false;
char _ERRlookupBuffer[ERR_TEXT_MAX];

// Reports held back (ERRholdBegin): what each was, and where each open hold's reports begin.
// The package's name and level are kept, not the package: it may be gone when its report is shown.
struct _ErrHeld {
    std::string name, message, extra;
    int level, severity, number;
};
std::vector<_ErrHeld> _ERRheld;
std::vector<size_t> _ERRholdMarks;

FILE* _ERRroute(void) { return _ERRrouteGiven ? _ERRrouteStream : stderr; }

// Sets a catalogue path; a path that does not fit is not cut into another path: the catalogue is then
// unknown and lookups give their default texts.
void _ERRsetPath(char* dest, const char* path) {
    if (path && strlen(path) < ERR_TEXT_MAX)
        strcpy(dest, path);
    else
        dest[0] = 0;
}

void _ERRsetTemplatePath(char* dest, PathTemplateId n) {
    if (!_PATHformatQuiet(dest, ERR_TEXT_MAX, n, OSgetDataDir())) dest[0] = 0;
}

void _ERRforgetCatalogues(void);

void _ERRfreeWords(void) {
    for (auto& w : _ERRwords) {
        OSfree(w);
        w = nullptr;
    }
    _ERRwordsLoaded = false;
}

void _ERRcleanup(void) {
    _ERRfreeWords();
    _ERRforgetCatalogues();
    _ERRinitDone = false;
    // The next initialisation sets the catalogue back to the data directory's.
    _ERRlookupPathGiven = false;
}

void _ERRinit(void) {
    if (_ERRinitDone) return;
    _ERRrouteGiven = false;
    if (!*OSgetDataDir()) return;
    // A catalogue named before the first report or lookup is kept: only the default is set here.
    if (!_ERRlookupPathGiven) _ERRsetTemplatePath(_ERRlookupPath, PATH_ERRORS);
    if (!*_ERRmessagePath) _ERRsetTemplatePath(_ERRmessagePath, PATH_MSGS);
    _ERRfreeWords();
    _ERRsetTemplatePath(_ERRwordsPath, PATH_ERRORS);
    OSregisterCleanupProc(_ERRcleanup);
    _ERRinitDone = true;
}

int _ERRfind(const char* path, int number, char* out);

// The severity word of a class: entries 3 to 6 of the error catalogue the module was initialised with,
// read at the first report that needs them (a missing entry gives its default text); empty for class 0
// and before the module is initialised.
const char* _ERRword(int severityClass) {
    if (severityClass <= 0 || severityClass > 4 || !_ERRinitDone) return "";
    if (!_ERRwordsLoaded) {
        _ERRwordsLoaded = true;
        for (int c = 1; c <= 4; c++) {
            char text[ERR_TEXT_MAX];
            if (_ERRfind(_ERRwordsPath, c + 2, text) != 1) snprintf(text, sizeof text, "Error Number %d", c + 2);
            _ERRwords[c] = strmake(text);
        }
    }
    return _ERRwords[severityClass] ? _ERRwords[severityClass] : "";
}

// A catalogue file read whole, split into lines.
struct _ErrLines {
    std::string text;
    size_t at = 0;
    // Reads the next line: at most ERR_TEXT_MAX - 2 characters are kept, the rest of a longer line is
    // passed over so that it cannot be taken for an entry. LF, CR and CR LF end a line. -1 at the end.
    int next(char* line) {
        if (at >= text.size()) {
            line[0] = 0;
            return -1;
        }
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        size_t n = std::min(end - at, (size_t)ERR_TEXT_MAX - 2);
        memcpy(line, text.data() + at, n);
        line[n] = 0;
        at = end;
        if (at < text.size()) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') at++;
            at++;
        }
        return (int)n;
    }
};

// Reads a whole file; false when it cannot be opened.
bool _ERRreadFile(const char* path, std::string* text) {
    FILE* f = OSfopenRegular(path);
    if (!f) return false;
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) text->append(block, n);
    fclose(f);
    return true;
}

// A catalogue read into memory: the text of each number's first entry.
struct _ErrCatalogue {
    std::string path;
    bool opened = false;
    std::unordered_map<int, std::string> entries;
};

// Catalogues read so far, most recently read last. A process reads each catalogue once: a report looks its
// text up here instead of reading the file again. The list is short (the error and message catalogues,
// the query keywords of a locale), and bounded so that callers naming many files cannot make it grow.
std::vector<_ErrCatalogue*>* _ERRcatalogues = nullptr;
const size_t kMaxCatalogues = 16;

// Reads the catalogue at path: every entry line, with its continuation lines joined, the first entry of
// each number kept.
void _ERRreadCatalogue(_ErrCatalogue* cat) {
    _ErrLines f;
    if (!_ERRreadFile(cat->path.c_str(), &f.text)) return;
    cat->opened = true;
    char line[ERR_TEXT_MAX], next[ERR_TEXT_MAX], entry[ERR_TEXT_MAX];
    while (f.next(line) >= 0) {
        if (!line[0] || line[0] == '#') continue;
        const char* p = line;
        while (isspace((unsigned char)*p)) p++;
        long num = strtol(p, nullptr, 10);
        while (*p && !isspace((unsigned char)*p)) p++;
        while (isspace((unsigned char)*p)) p++;
        size_t len = strlen(p);
        memcpy(entry, p, len + 1);
        // A text ending in a backslash goes on with the next line, joined by a line feed.
        while (len && entry[len - 1] == '\\') {
            entry[--len] = 0;
            int n = f.next(next);
            if (n <= 0 || next[0] == '#') break;
            if (len + 1 + (size_t)n > ERR_TEXT_MAX - 1) {
                // The line does not fit: it is not joined, the line feed before it stays.
                if (len + 1 <= ERR_TEXT_MAX - 1) {
                    entry[len++] = '\n';
                    entry[len] = 0;
                }
                break;
            }
            entry[len++] = '\n';
            memcpy(entry + len, next, (size_t)n + 1);
            len += (size_t)n;
        }
        if (num >= INT_MIN && num <= INT_MAX) cat->entries.emplace((int)num, std::string(entry, len));
    }
}

// The catalogue at path, read on its first use.
const _ErrCatalogue* _ERRcatalogue(const char* path) {
    if (!_ERRcatalogues) _ERRcatalogues = new std::vector<_ErrCatalogue*>();
    for (_ErrCatalogue* c : *_ERRcatalogues)
        if (c->path == path) return c;
    if (_ERRcatalogues->size() >= kMaxCatalogues) {
        delete _ERRcatalogues->front();
        _ERRcatalogues->erase(_ERRcatalogues->begin());
    }
    _ErrCatalogue* c = new _ErrCatalogue();
    c->path = path;
    _ERRreadCatalogue(c);
    _ERRcatalogues->push_back(c);
    return c;
}

void _ERRforgetCatalogues(void) {
    if (!_ERRcatalogues) return;
    for (_ErrCatalogue* c : *_ERRcatalogues) delete c;
    delete _ERRcatalogues;
    _ERRcatalogues = nullptr;
}

// Finds entry number in the catalogue at path: 1 found (text in out), 0 the file lacks it, -1 the file
// cannot be opened.
int _ERRfind(const char* path, int number, char* out) {
    if (!path || !*path) return -1;
    const _ErrCatalogue* cat = _ERRcatalogue(path);
    if (!cat->opened) return -1;
    auto it = cat->entries.find(number);
    if (it == cat->entries.end()) return 0;
    memcpy(out, it->second.c_str(), it->second.size() + 1);
    return 1;
}

// True when format holds exactly one conversion, an integer one, or none: only such a default format can
// be given the number alone.
bool _ERRnumberFormatOk(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && strchr("-+ 0#", *p)) p++;
        while (isdigit((unsigned char)*p)) p++;
        if (*p == '.') {
            p++;
            while (isdigit((unsigned char)*p)) p++;
        }
        if (!*p || !strchr("diouxXc", *p)) return false;
        conversions++;
    }
    return conversions <= 1;
}

// Looks number up in path into the lookup buffer, with defaultFormat for a missing entry or file.
void _ERRlookupInto(const char* path, const char* defaultFormat, int number) {
    char text[ERR_TEXT_MAX];
    int r = _ERRfind(path, number, text);
    if (r == 1) {
        memcpy(_ERRlookupBuffer, text, strlen(text) + 1);
        return;
    }
    if (!defaultFormat || !_ERRnumberFormatOk(defaultFormat)) defaultFormat = "Message %d";
    int len = snprintf(nullptr, 0, defaultFormat, number);
    if (len < 0 || len >= ERR_TEXT_MAX)
        strcpy(_ERRlookupBuffer, r == 0 ? "Message too long" : "Default message too long");
    else
        snprintf(_ERRlookupBuffer, sizeof _ERRlookupBuffer, defaultFormat, number);
}

int _ERRclass(int severity) {
    if (severity < 0) severity = 0;
    if (severity > 8000) severity = 8000;
    return severity / 2000;
}

// Shows one report of the package named, with the text the package added: to the message callback and the
// route; a severity at the package's core-dump level ends the process.
void _ERRshow(const char* name, int level, const char* message, const char* extra, int severity, int number) {
    const char* word = _ERRword(_ERRclass(severity));
    if (_ERRmessageCallback) {
        char text[ERR_REPORT_MAX + ERR_TEXT_MAX + 8];
        snprintf(text, sizeof text, "%s: %s.", word, message);
        _ERRmessageCallback(_ERRmessageData, name, text, number);
        if (extra[0]) _ERRmessageCallback(_ERRmessageData, name, extra, number);
    }
    FILE* route = _ERRroute();
    if (route) {
        fprintf(route, "%s %s: %s.\n", name, word, message);
        if (extra[0]) fprintf(route, "%s.\n", extra);
    }
    if (severity >= level) {
        fputs("ERR: Dumping core.\n", stderr);
        if (route) fflush(route);
        OSabort();
    }
    if (severity >= 8000 && route) fflush(route);
}

void _ERRreport(_Err* package, const char* message, int severity, int number) {
    if (!message || !*message) return;
    _ERRinit();
    fflush(stdout);
    char extra[ERR_EXTRA_MAX + 1];
    extra[0] = 0;
    if (package && package->callback) {
        package->callback(package, package->callbackData, number, extra, ERR_EXTRA_MAX);
        extra[ERR_EXTRA_MAX] = 0;
    }
    const char* name = package ? package->name : "Error";
    int level = package ? package->coreDumpLevel : ERR_DEFAULT_CORE_DUMP_LEVEL;
    if (!_ERRholdMarks.empty() && severity < level) {
        _ERRheld.push_back({name, message, extra, level, severity, number});
        return;
    }
    _ERRshow(name, level, message, extra, severity, number);
}

// Measures one conversion's argument by formatting it alone; -1 for a conversion that cannot be used.
struct _ErrPct {
    char flags[8];
    int width;       // -1 none
    int precision;   // -1 none
    char size[3];    // "", "h", "hh", "l", "ll", "L", "z", "j", "t"
    char conv;
};

const char* _ERRparsePct(const char* p, _ErrPct* pct, va_list* args) {
    // p points just after '%'.
    int nf = 0;
    while (*p && strchr("-+ 0#", *p)) {
        if (nf < 7) pct->flags[nf++] = *p;
        p++;
    }
    pct->flags[nf] = 0;
    pct->width = -1;
    if (*p == '*') {
        pct->width = va_arg(*args, int);
        if (pct->width < 0) {
            pct->width = -pct->width;
            if (nf < 7) {
                pct->flags[nf++] = '-';
                pct->flags[nf] = 0;
            }
        }
        p++;
    } else if (isdigit((unsigned char)*p)) {
        long w = 0;
        while (isdigit((unsigned char)*p)) {
            if (w < 100000) w = w * 10 + (*p - '0');
            p++;
        }
        pct->width = (int)w;
    }
    pct->precision = -1;
    if (*p == '.') {
        p++;
        if (*p == '*') {
            pct->precision = va_arg(*args, int);
            p++;
        } else {
            long v = 0;
            while (isdigit((unsigned char)*p)) {
                if (v < 100000) v = v * 10 + (*p - '0');
                p++;
            }
            pct->precision = (int)v;
        }
    }
    pct->size[0] = pct->size[1] = pct->size[2] = 0;
    if (*p == 'h' || *p == 'l') {
        pct->size[0] = *p++;
        if (*p == pct->size[0]) pct->size[1] = *p++;
    } else if (*p && strchr("Lzjt", *p)) {
        pct->size[0] = *p++;
    }
    pct->conv = *p;
    return *p ? p + 1 : p;
}

long _ERRmeasurePct(const _ErrPct& pct, va_list* args) {
    char sub[32];
    snprintf(sub, sizeof sub, "%%%s*.*%s%c", pct.flags, pct.size, pct.conv);
    int width = pct.width < 0 ? 0 : pct.width;
    int precision = pct.precision;
    const char* size = pct.size;
    int len;
    switch (pct.conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
        if (pct.conv == 'c' && size[0] && size[0] != 'l') return -1;
        if (!strcmp(size, "l"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, long));
        else if (!strcmp(size, "ll"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, long long));
        else if (!strcmp(size, "z"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, size_t));
        else if (!strcmp(size, "j"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, intmax_t));
        else if (!strcmp(size, "t"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, ptrdiff_t));
        else if (!strcmp(size, "L"))
            return -1;
        else
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, int));
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        if (!strcmp(size, "L"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, long double));
        else if (!size[0] || !strcmp(size, "l"))
            len = snprintf(nullptr, 0, sub, width, precision, va_arg(*args, double));
        else
            return -1;
        break;
    case 'p':
        if (size[0]) return -1;
        len = snprintf(nullptr, 0, "%*p", width, va_arg(*args, void*));
        break;
    case 's': {
        if (size[0]) return -1;
        const char* s = va_arg(*args, const char*);
        size_t n = s ? strlen(s) : 6;  // "(null)"
        if (precision >= 0 && (size_t)precision < n) n = (size_t)precision;
        len = (int)(n > (size_t)width ? n : (size_t)width);
        break;
    }
    default:
        return -1;
    }
    return len;
}

// Builds the text of an ERRerr or ERRerrNum report into out (ERR_REPORT_MAX bytes): the formatted text,
// or one of the fixed replacement texts when it cannot be used or does not fit. Never cut.
void _ERRformat(char* out, const char* format, va_list args, int number, bool numbered) {
    va_list measureArgs;
    va_copy(measureArgs, args);
    int measured = ERRvsprintfMeasure(format, measureArgs);
    va_end(measureArgs);
    if (measured >= 0 && measured < ERR_REPORT_MAX) {
        int len = vsnprintf(out, ERR_REPORT_MAX, format, args);
        if (len >= 0 && len < ERR_REPORT_MAX) return;
        measured = ERR_REPORT_MAX;
    }
    if (measured < 0) {
        if (numbered)
            snprintf(out, ERR_REPORT_MAX, "Error # %d format refused", number);
        else
            strcpy(out, "Error message format refused");
    } else if (numbered) {
        snprintf(out, ERR_REPORT_MAX, "Error # %d too long", number);
    } else {
        strcpy(out, "Error message too long");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Packages

_Err* ERRnew(const char* name) {
    if (!name || !*name) fputs("ERR: NULL or blank passed to ERRnew.\n", stderr);
    _Err* e = (_Err*)OScalloc((int)sizeof(_Err));
    if (!e) return nullptr;
    // A package made without a name reports as the process-wide package does.
    e->name = strmake(name ? name : "Error");
    if (!e->name) {
        OSfree(e);
        return nullptr;
    }
    e->coreDumpLevel = ERR_DEFAULT_CORE_DUMP_LEVEL;
    return e;
}

void ERRdestroy(_Err* package) {
    if (!package) return;
    OSfree(package->name);
    OSfree(package);
}

_Err* ERRsetCoreDumpLevel(_Err* package, int level) {
    if (package) package->coreDumpLevel = level;
    return package;
}

_Err* ERRsetPackageCallback(_Err* package, ErrPackageCallback callback, void* data) {
    if (package) {
        package->callback = callback;
        package->callbackData = data;
    }
    return package;
}

// ---------------------------------------------------------------------------------------------------------
// Process-wide settings

void ERRsetLookupFile(_Err*, const char* path) {
    _ERRlookupPathGiven = path != nullptr;
    if (path)
        _ERRsetPath(_ERRlookupPath, path);
    else
        _ERRsetTemplatePath(_ERRlookupPath, PATH_ERRORS);
}

void ERRsetMessageFile(_Err*, const char* path) {
    if (path)
        _ERRsetPath(_ERRmessagePath, path);
    else
        _ERRsetTemplatePath(_ERRmessagePath, PATH_MSGS);
}

void ERRholdBegin(void) { _ERRholdMarks.push_back(_ERRheld.size()); }

void ERRholdEnd(int show) {
    if (_ERRholdMarks.empty()) return;
    size_t mark = _ERRholdMarks.back();
    _ERRholdMarks.pop_back();
    if (!show) {
        _ERRheld.resize(mark);
        return;
    }
    if (!_ERRholdMarks.empty()) return;
    std::vector<_ErrHeld> held;
    held.swap(_ERRheld);
    for (const _ErrHeld& h : held)
        _ERRshow(h.name.c_str(), h.level, h.message.c_str(), h.extra.c_str(), h.severity, h.number);
}

void ERRrouteErrors(_Err*, FILE* route) {
    _ERRinit();
    _ERRrouteGiven = true;
    _ERRrouteStream = route;
}

void ERRsetMessageCallback(_Err*, ErrMessageCallback callback, void* data) {
    _ERRmessageCallback = callback;
    _ERRmessageData = data;
}

int ERRgetMessageCallback(_Err*, ErrMessageCallback* callback, void** data) {
    if (callback) *callback = _ERRmessageCallback;
    if (data) *data = _ERRmessageData;
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Lookups

int ERRlookup(_Err*, int number, char** text, int* block) {
    // The first lookup of a process may come before any report: the catalogue's path is found first.
    _ERRinit();
    _ERRlookupInto(_ERRlookupPath, "Error Number %d", number);
    if (text) *text = _ERRlookupBuffer;
    if (block) *block = (number / 1000) * 1000;
    return 0;
}

int ERRmessage(_Err*, int number, char** text, int* block) {
    _ERRinit();
    _ERRlookupInto(_ERRmessagePath, "Message %d", number);
    if (text) *text = _ERRlookupBuffer;
    if (block) *block = (number / 1000) * 1000;
    return 0;
}

_Err* ERRlookupMessage(_Err* package, const char* path, const char* defaultFormat, int number, char** text) {
    _ERRlookupInto(path, defaultFormat, number);
    if (text) *text = _ERRlookupBuffer;
    return package;
}

// ---------------------------------------------------------------------------------------------------------
// Reports

void ERRverr(_Err* package, int severity, const char* format, va_list args) {
    if (!format) return;
    char text[ERR_REPORT_MAX];
    _ERRformat(text, format, args, 0, false);
    _ERRreport(package, text, severity, 0);
}

void ERRerr(_Err* package, int severity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    ERRverr(package, severity, format, ap);
    va_end(ap);
}

void ERRverrNum(_Err* package, int number, va_list args) {
    char* found;
    int block;
    ERRlookup(package, number, &found, &block);
    // The lookup buffer is shared: the format is copied before anything else looks a number up.
    char format[ERR_TEXT_MAX];
    memcpy(format, found, strlen(found) + 1);
    char text[ERR_REPORT_MAX];
    _ERRformat(text, format, args, number, true);
    _ERRreport(package, text, block < 0 ? 0 : block, number);
}

void ERRerrNum(_Err* package, int number, ...) {
    va_list ap;
    va_start(ap, number);
    ERRverrNum(package, number, ap);
    va_end(ap);
}

void ERRerrText(_Err* package, int number, const char* text) {
    if (!text) return;
    char limited[ERR_REPORT_MAX];
    snprintf(limited, sizeof limited, "%s", text);
    int block = (number / 1000) * 1000;
    _ERRreport(package, limited, block < 0 ? 0 : block, number);
}

void ERRlineBreak(_Err*) {
    _ERRinit();
    if (_ERRmessageCallback) _ERRmessageCallback(_ERRmessageData, nullptr, "", 0);
    FILE* route = _ERRroute();
    if (route) fputc('\n', route);
}

// ---------------------------------------------------------------------------------------------------------
// Length measurement

int ERRvsprintfMeasure(const char* format, va_list args) {
    if (!format) return 0;
    va_list ap;
    va_copy(ap, args);
    long total = 0;
    const char* p = format;
    while (*p) {
        if (*p == '\\') {
            total++;
            // A backslash and the character after it count one together, except before a '%': printf
            // still takes that conversion's argument, so it is measured like any other, and the walk stays
            // in step with the argument list.
            p += (p[1] && p[1] != '%') ? 2 : 1;
            continue;
        }
        if (*p != '%') {
            total++;
            p++;
            continue;
        }
        if (p[1] == '%') {
            total++;
            p += 2;
            continue;
        }
        _ErrPct pct;
        p = _ERRparsePct(p + 1, &pct, &ap);
        if (pct.conv == 'n') {
            // A "%n" would let a catalogue text write into the caller's memory: such a format is refused.
            va_end(ap);
            return -1;
        }
        if (!pct.conv || !strchr("cdeEfgGiopsuxX", pct.conv)) {
            va_end(ap);
            ERRerr(nullptr, 6000, "Unknown printf format type '%c'.\n", pct.conv ? pct.conv : '?');
            return -1;
        }
        long len = _ERRmeasurePct(pct, &ap);
        if (len < 0) {
            va_end(ap);
            return -1;
        }
        total += len;
        if (total > INT_MAX / 2) total = INT_MAX / 2;
    }
    va_end(ap);
    return (int)total;
}

int ERRsprintfMeasure(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = ERRvsprintfMeasure(format, ap);
    va_end(ap);
    return n;
}
