// Attribute strings and file search by system and public identifier.
#include "base/attr.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"
#include "base/util.h"

namespace {

// ---------------------------------------------------------------------------------------------------------
// Attribute strings.

struct _AttrSpan {
    // Start of the name inside the attribute string; the span is not NUL-terminated, so nameLen
    // bounds it.
    const char* name;
    size_t nameLen;
    // Start of the value, after any opening quote; valueLen excludes the closing quote, which may
    // be missing when the string ends first.
    const char* value;
    size_t valueLen;
};

// The cast keeps bytes above 127 from reaching isspace as negative values.
bool _ws(char c) { return isspace((unsigned char)c) != 0; }

// Reads the attribute at *p; false at the end of the list. *missingEquals is set when the attribute has no
// equals sign (its next word is then its value).
bool _attrNext(const char** p, _AttrSpan* a, bool* missingEquals) {
    // For "a b=c" the name is "a" and no equals sign follows, so the next word "b=c" becomes the
    // value and the list holds one attribute.
    const char* s = *p;
    while (*s && _ws(*s)) s++;
    if (!*s) return false;
    a->name = s;
    while (*s && !_ws(*s) && *s != '=') s++;
    a->nameLen = (size_t)(s - a->name);
    while (*s && _ws(*s)) s++;
    *missingEquals = *s != '=';
    if (*s == '=') {
        s++;
        while (*s && _ws(*s)) s++;
    }
    // A quoted value runs to the matching quote or the end of the string; white space and the
    // other quote kind stay inside it.
    if (*s == '"' || *s == '\'') {
        char quote = *s++;
        a->value = s;
        while (*s && *s != quote) s++;
        a->valueLen = (size_t)(s - a->value);
        // Steps over the closing quote only when it is there, so an unterminated value stops at
        // the NUL.
        if (*s) s++;
    } else {
        a->value = s;
        while (*s && !_ws(*s)) s++;
        a->valueLen = (size_t)(s - a->value);
    }
    *p = s;
    return true;
}

// Copies at most size - 1 bytes and terminates whenever it writes: with size 4 and n 10, three
// bytes are copied. A null or non-positive buffer is left untouched.
void _copyCut(char* out, int size, const char* from, size_t n, const unsigned char* table) {
    if (!out || size <= 0) return;
    if ((long)n > size - 1) n = (size_t)(size - 1);
    for (size_t i = 0; i < n; i++) out[i] = table ? (char)table[(unsigned char)from[i]] : from[i];
    out[n] = '\0';
}

// Lengths are compared first, so a prefix never matches; each byte pair then goes through the
// table, so the comparison ignores case when the table folds it.
bool _nameEquals(const _AttrSpan& a, const char* name, const unsigned char* table) {
    if (strlen(name) != a.nameLen) return false;
    for (size_t i = 0; i < a.nameLen; i++)
        if (table[(unsigned char)a.name[i]] != table[(unsigned char)name[i]]) return false;
    return true;
}

// Walks the attributes until visit answers true; reports an attribute without an equals sign once.
template <typename Visit>
bool _attrWalk(const char* attributes, Visit visit) {
    const char* p = attributes;
    _AttrSpan a;
    bool missing, reported = false;
    while (_attrNext(&p, &a, &missing)) {
        if (missing && !reported) {
            // The error gets the byte offset of the offending name within the whole string.
            ERRerrNum(nullptr, 2131, attributes, (int)(a.name - attributes));
            reported = true;
        }
        // A visitor answering true stops the walk at once, so later attributes are neither visited
        // nor reported.
        if (visit(a)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// File search.

const char* _txt(const char* s) { return s ? s : ""; }

// The values of the variables of map entries.
struct _MapVars {
    const char* dataDir;
    const char* collDir;
    const char* book;
};

// Lookup callback for UTILscriptEvaluate; names it does not know fall back to the environment.
const char* _mapLookup(void* data, const char* name, void*) {
    const _MapVars* v = (const _MapVars*)data;
    if (!strcmp(name, "BOOK")) return v->book;
    if (!strcmp(name, "BOOKDB") || !strcmp(name, "COLL")) return v->collDir;
    if (!strcmp(name, "DTD")) return "";
    if (!strcmp(name, "DATA")) return v->dataDir;
    if (!strcmp(name, "PLATFORM")) return "unix";
    if (!strcmp(name, "DS")) return "/";
    return OSgetenv(name);
}

// Resolves a candidate into path and accepts it when it names the kind wanted.
bool _tryCandidate(const std::string& candidate, int kind, bool report, char* path) {
    if (candidate.empty()) return false;
    // The resolved form goes into path, capped at UTIL_PATH_SIZE - 1 characters; an empty result
    // is never accepted.
    OSresolvePath(candidate.c_str(), path, UTIL_PATH_SIZE - 1);
    if (path[0] && OSfile(path) == kind) return true;
    if (report) ERRerrNum(nullptr, 6511, candidate.c_str());
    // Emptying path on refusal keeps a rejected candidate from being taken as a result.
    path[0] = '\0';
    return false;
}

// The places of the file search, in the order they are tried (see attr.h).
std::vector<std::string> _searchPlaces(const char* dataDir, const char* collDir, const char* book,
                                       const char* systemId, const char* publicId) {
    std::vector<std::string> places;
    std::string sys = _txt(systemId);
    std::string mapped;
    if (publicId && *publicId) {
        char m[UTIL_PATH_SIZE];
        // A public identifier without a map entry leaves mapped empty, and only the system
        // identifier places remain.
        if (UTILmapPublicID(dataDir, collDir, book, publicId, m)) mapped = m;
    }
    auto add = [&](const std::string& place) {
        if (!place.empty()) places.push_back(place);
    };
    add(sys);
    // A relative mapped name is tried only under the directories below and, last, as it stands.
    if (OSisAbsPath(mapped.c_str())) add(mapped);
    char buf[PATH_BUFSIZE];
    std::string dirs[4];
    dirs[0] = _txt(OSgetenv("HOME"));
    // Directories whose inputs are empty, or whose PATHsnprintf result is null, stay empty strings
    // and are skipped in the loop.
    if (*_txt(collDir) && *_txt(book)) dirs[1] = _txt(PATHsnprintf(buf, sizeof buf, PATH_BOOK_DIR, collDir, book));
    if (*_txt(collDir)) dirs[2] = _txt(PATHsnprintf(buf, sizeof buf, PATH_ENTS, collDir));
    if (*_txt(dataDir)) dirs[3] = _txt(PATHsnprintf(buf, sizeof buf, PATH_ENTS, dataDir));
    // Example: system identifier "a.ent" with HOME "/h" gives the place "/h/a.ent" right after
    // "a.ent" itself; a mapped name, when present, follows the system identifier under each
    // directory.
    for (const std::string& dir : dirs) {
        if (dir.empty()) continue;
        if (!sys.empty()) add(dir + "/" + sys);
        if (!mapped.empty()) add(dir + "/" + mapped);
    }
    add(mapped);
    return places;
}

// The search through the fixed list of places (see attr.h).
char* _UTILfindFile(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                    const char* publicId, int kind, bool report, char* path) {
    // The buffer is emptied first so that a failed search leaves an empty path.
    if (!path) return nullptr;
    path[0] = '\0';
    for (const std::string& place : _searchPlaces(dataDir, collDir, book, systemId, publicId))
        if (_tryCandidate(place, kind, report, path)) return path;
    path[0] = '\0';
    return nullptr;
}

// Reads one line of at most 255 characters; longer lines are skipped whole. False at the end of the file.
bool _readMapLine(FILE* f, char* line, size_t size) {
    for (;;) {
        // fgets reads at most size - 1 bytes, so with 1024 bytes a line of 1023 or more characters
        // arrives without its newline.
        if (!fgets(line, (int)size, f)) return false;
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') {
            line[--n] = '\0';
            if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
            // A line of 256 to 1022 characters fits the buffer but is still skipped, and reading
            // goes on with the next line.
            if (n <= 255) return true;
            continue;
        }
        // A last line without a newline is accepted when short enough; otherwise the end of the
        // file ends the reading.
        if (feof(f)) return n <= 255;
        // An over-long line: drop the rest of it.
        int c;
        // Drains up to the newline so the next fgets starts at a fresh line.
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
}

// Tries the book's directory joined with name first, then the file search.
char* _deriveBookFile(const char* dataDir, const char* collDir, const char* book, const std::string& name,
                      const char* systemId, const char* publicId, char* path) {
    if (!path) return nullptr;
    // Without both a collection and a book name there is no book directory, and only the file
    // search runs.
    if (*_txt(collDir) && *_txt(book)) {
        char dir[PATH_BUFSIZE];
        if (PATHsnprintf(dir, sizeof dir, PATH_BOOK_DIR, collDir, book)[0] &&
            _tryCandidate(std::string(dir) + "/" + name, OS_FILE_FILE, false, path))
            return path;
    }
    // The derived name stands in as the system identifier when none is given.
    return _UTILfindFile(dataDir, collDir, book, systemId ? systemId : name.c_str(), publicId, OS_FILE_FILE, false,
                         path);
}

}  // namespace

char* UTILgetAttr(const char* attributes, const char* name, char* output, int size, const unsigned char* table) {
    if (!attributes || !output || !name) return nullptr;
    // The output is emptied up front so that a miss leaves an empty string.
    if (size > 0) output[0] = '\0';
    if (!table) table = strXtab_same;
    // The first attribute whose name matches wins; its value is copied unmapped and cut to size -
    // 1.
    bool found = _attrWalk(attributes, [&](const _AttrSpan& a) {
        if (!_nameEquals(a, name, table)) return false;
        _copyCut(output, size, a.value, a.valueLen, nullptr);
        return true;
    });
    return found ? output : nullptr;
}

char* UTILgetAttrCS(const char* attributes, const char* name, char* output, int size) {
    return UTILgetAttr(attributes, name, output, size, strXtab_lower);
}

char* UTILgetAttrN(const char* attributes, int n, char* nameOut, char* valueOut, int size,
                   const unsigned char* table) {
    if (nameOut && size > 0) nameOut[0] = '\0';
    if (valueOut && size > 0) valueOut[0] = '\0';
    if (!attributes || n < 1) return nullptr;
    if (!table) table = strXtab_same;
    int i = 0;
    bool found = _attrWalk(attributes, [&](const _AttrSpan& a) {
        // Counts attributes from 1 and stops at the n-th, so an n beyond the count leaves both
        // outputs empty and gives null.
        if (++i != n) return false;
        // Only the name goes through the table; the value keeps its bytes.
        _copyCut(nameOut, size, a.name, a.nameLen, table);
        _copyCut(valueOut, size, a.value, a.valueLen, nullptr);
        return true;
    });
    return found ? nameOut : nullptr;
}

int UTILgetNumAttrs(const char* attributes) {
    if (!attributes) return 0;
    int n = 0;
    // The visitor never stops the walk, so every attribute is counted and a missing equals sign is
    // still reported.
    _attrWalk(attributes, [&](const _AttrSpan&) {
        n++;
        return false;
    });
    return n;
}

char* UTILmapPublicID(const char* dataDir, const char* collDir, const char* book, const char* publicId,
                      char* output) {
    if (!output || !publicId || !*publicId) return nullptr;
    char mapPath[UTIL_PATH_SIZE];
    // No map file, or one that cannot be opened, gives null.
    if (!UTILderiveMapFile(dataDir, collDir, book, nullptr, mapPath)) return nullptr;
    FILE* f = OSfopenRegular(mapPath);
    if (!f) return nullptr;
    size_t idLen = strlen(publicId);
    char line[1024];
    char* result = nullptr;
    while (_readMapLine(f, line, sizeof line)) {
        // Comment lines starting with # and empty lines are skipped.
        if (line[0] == '#' || line[0] == '\0') continue;
        // The identifier must stand whole at the start of the line, followed by white space and the name.
        if (strlen(line) <= idLen || !_ws(line[idLen]) || strxncmp(strXtab_lower, line, publicId, (int)idLen) != 0)
            continue;
        char* name = line + idLen;
        while (*name && _ws(*name)) name++;
        size_t len = strlen(name);
        while (len > 0 && _ws(name[len - 1])) name[--len] = '\0';
        // A name longer than 63 characters is refused rather than cut into the name of another file.
        if (len == 0 || len > 63) break;
        _MapVars vars{_txt(dataDir), _txt(collDir), _txt(book)};
        char substituted[UTIL_PATH_SIZE];
        // Variables in the name are replaced through _mapLookup with the book's directories before
        // the path is resolved; an empty resolved path gives null.
        UTILscriptEvaluate(_mapLookup, &vars, name, substituted, UTIL_PATH_SIZE - 1);
        OSresolvePath(substituted, output, UTIL_PATH_SIZE - 1);
        if (output[0]) result = output;
        break;
    }
    // Once opened, the file is closed on every path out of the loop.
    OSfclose(f);
    return result;
}

char* UTILderiveEntityFile(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                           const char* publicId, char* path, int report) {
    return _UTILfindFile(dataDir, collDir, book, systemId, publicId, OS_FILE_FILE, report != 0, path);
}

std::string UTILabsolutePath(const char* path) {
    // Null gives an empty string; an absolute path is returned unchanged.
    if (!path || path[0] == '/') return _txt(path);
    char cwd[4096];
    // Without a working directory the relative path is returned as it is.
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

int UTILentityFilePlaces(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                         const char* publicId, char* out, int size) {
    if (!out || size < 1) return 0;
    std::string list;
    int count = 0;
    for (const std::string& place : _searchPlaces(dataDir, collDir, book, systemId, publicId)) {
        char resolved[UTIL_PATH_SIZE];
        OSresolvePath(place.c_str(), resolved, UTIL_PATH_SIZE - 1);
        // count includes every place, even those cut from out by a small buffer.
        if (count++ > 0) list += ", ";
        // Falls back to the unresolved place when resolution yields nothing.
        list += "\"" + UTILabsolutePath(resolved[0] ? resolved : place.c_str()) + "\"";
    }
    snprintf(out, (size_t)size, "%s", list.c_str());
    return count;
}

char* UTILderiveMapFile(const char* dataDir, const char* collDir, const char* book, const char*, char* path) {
    // The map file name is searched as a system identifier with no public identifier, so
    // _searchPlaces never calls UTILmapPublicID and the map lookup cannot recurse.
    return _UTILfindFile(dataDir, collDir, book, PATHget(PATH_MAP, nullptr), nullptr, OS_FILE_FILE, false, path);
}

char* UTILderiveDtdFile(const char* dataDir, const char* collDir, const char* book, const char* systemId,
                        const char* publicId, const char*, char* path) {
    std::string name = std::string(_txt(book)) + ".dtd";
    // Empty identifiers count as absent: the system identifier then defaults to the book name with
    // ".dtd".
    return _deriveBookFile(dataDir, collDir, book, name, systemId && *systemId ? systemId : nullptr,
                           publicId && *publicId ? publicId : "-//XOL/GENERIC DTD//EN", path);
}

char* UTILderiveCtlFile(const char* dataDir, const char* collDir, const char* book, const char* docType,
                        char* path) {
    // An empty document type falls back to the book name; with book "b" and no type the name is
    // "b.ctl".
    std::string name = std::string(docType && *docType ? docType : _txt(book)) + ".ctl";
    return _deriveBookFile(dataDir, collDir, book, name, nullptr, "-//XOL//GENERIC CTL//EN", path);
}

char* UTILderiveQrsFile(const char* dataDir, const char* collDir, const char* book, const char* docType,
                        char* path) {
    std::string name = std::string(docType && *docType ? docType : _txt(book)) + ".qrs";
    return _deriveBookFile(dataDir, collDir, book, name, nullptr, "-//XOL//GENERIC QRS//EN", path);
}

char* UTILderiveStyleDir(const char* dataDir, const char* collDir, const char* book, const char*, char* path,
                         int* kind) {
    // how stays UTIL_STYLES_NONE when path is null.
    int how = UTIL_STYLES_NONE;
    char* result = nullptr;
    if (path) {
        path[0] = '\0';
        char styles[PATH_BUFSIZE];
        PATHsnprintf(styles, sizeof styles, PATH_BOOK_STYLES, _txt(collDir), _txt(book));
        // A styles directory of the book wins outright and skips the search.
        if (styles[0] && OSfile(styles) == OS_FILE_DIR) {
            strcpy(path, styles);
            if (kind) *kind = UTIL_STYLES_BOOK;
            return path;
        }
        std::string ent = styles;
        // When the styles path is not itself a regular file, its ".ent" sibling is read instead.
        if (OSfile(ent.c_str()) != OS_FILE_FILE) ent += ".ent";
        std::string publicId, systemId;
        if (styles[0] && OSfile(ent.c_str()) == OS_FILE_FILE) {
            if (FILE* f = OSfopenRegular(ent.c_str())) {
                char line[1024];
                if (_readMapLine(f, line, sizeof line)) {
                    // The first double-quoted text is the public identifier, the next the system identifier.
                    std::string texts[2];
                    const char* p = line;
                    // Only the first line is read; a line with one quoted text yields a public
                    // identifier only, and a line with none leaves both empty.
                    for (int i = 0; i < 2; i++) {
                        const char* open = strchr(p, '"');
                        const char* close = open ? strchr(open + 1, '"') : nullptr;
                        if (!close) break;
                        texts[i].assign(open + 1, close);
                        p = close + 1;
                    }
                    publicId = texts[0];
                    systemId = texts[1];
                }
                OSfclose(f);
            }
            how = UTIL_STYLES_ENT;
        }
        // Without a public identifier from the file, the generic one is searched for, together
        // with any system identifier that was read.
        if (publicId.empty()) {
            publicId = "-//XOL//GENERIC STYLES//EN";
            how = UTIL_STYLES_GENERIC;
        }
        result = _UTILfindFile(dataDir, collDir, book, systemId.empty() ? nullptr : systemId.c_str(),
                               publicId.c_str(), OS_FILE_DIR, false, path);
        // The kind finally reported tells only whether the search found a directory.
        how = result ? UTIL_STYLES_SEARCHED : UTIL_STYLES_NONE;
    }
    if (kind) *kind = how;
    return result;
}
