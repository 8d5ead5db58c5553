// rc-file reader.
#include "base/rc.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"

namespace {

// _readLine skips whole any line longer than this. Its buffer also has room for the line end and
// the terminator.
const int kLineMax = 1023;   // longest line
// Values are cut to this length before trailing white space is trimmed. The buffer for the
// resolved value allows one more character than this.
const int kValueMax = 255;   // longest value
const int kPathMax = 255;    // longest candidate path
// The top file is read at depth 0 and its SYSCONFIG files at depth 1. A SYSCONFIG inside those
// would be depth 2, so it is refused.
const int kMaxDepth = 2;     // files at this depth are not read

// Set by the first call that passes a file name, and used by later calls that pass none. It is
// freed by _SRTYrelease.
char* _SRTY__FILE_NAME = nullptr;  // the first file name ever given
bool _SRTY__CLEANUP_REGISTERED = false;

void _SRTYrelease() {
    OSfree(_SRTY__FILE_NAME);
    _SRTY__FILE_NAME = nullptr;
    // Resetting the flag lets a later SRTYloadConfigs register the cleanup again after this has
    // run.
    _SRTY__CLEANUP_REGISTERED = false;  // the cleanup list is emptied after it runs
}

// Keys, section names and the SYSCONFIG keyword are all matched through this one comparison.
bool _same(const char* a, const char* b) { return strxcmp(strXtab_lower, a, b) == 0; }

// For text and list entries this compares pointers. A copy that happens to equal the default still
// counts as set.
bool _atDefault(const _SrtyConfigEntry& e) {
    switch (e.type) {
        case SRTY_LONG:
        case SRTY_CHAR:
            return *(long*)e.value == (long)e.def;
        case SRTY_TEXT:
        case SRTY_LIST:
            return *(char**)e.value == (char*)e.def;
        default:
            return false;
    }
}

// Stores a value into the first entry of the key that takes it. 0, or -1 when memory is short.
int _SRTYset(_SrtyConfigEntry* table, const char* key, const char* value) {
    for (_SrtyConfigEntry* e = table; e->key; e++) {
        // Entries without a variable are skipped. The walk ends at the first entry with a null
        // key.
        if (!_same(e->key, key) || !e->value) continue;
        bool atDefault = _atDefault(*e);
        // A list's first value replaces the default with a copy, and later values are appended
        // after ';'. For example, "a" then "b" gives "a;b", reallocated to old + 1 + add + 1
        // bytes.
        if (e->type == SRTY_LIST) {
            char** var = (char**)e->value;
            if (atDefault || !*var) {
                char* copy = strmake(value);
                if (!copy) return -1;
                *var = copy;
            } else {
                size_t old = strlen(*var), add = strlen(value);
                char* grown = (char*)OSrealloc(*var, (int)(old + 1 + add + 1));
                if (!grown) return -1;
                grown[old] = ';';
                memcpy(grown + old + 1, value, add + 1);
                *var = grown;
            }
            return 0;
        }
        if (!atDefault) continue;  // an earlier line set it: the next alias may take this one
        // A scalar is set only while it still holds its default, so the first line for a key wins
        // over later ones. A value that parses back to the default leaves the entry open.
        switch (e->type) {
            case SRTY_LONG:
                *(long*)e->value = atol(value);
                return 0;
            case SRTY_CHAR:
                *(long*)e->value = (unsigned char)value[0];
                return 0;
            case SRTY_TEXT: {
                char* copy = strmake(value);
                if (!copy) return -1;
                *(char**)e->value = copy;
                return 0;
            }
            default:
                break;
        }
    }
    // Keys that match no entry are ignored and still return 0.
    return 0;
}

// Reads one line of at most kLineMax characters without its line end; longer lines are skipped whole.
bool _readLine(FILE* f, std::string* line) {
    char buf[kLineMax + 2];
    for (;;) {
        if (!fgets(buf, sizeof buf, f)) return false;
        size_t n = strlen(buf);
        bool complete = n > 0 && buf[n - 1] == '\n';
        // A last line without a line end counts as complete. A trailing '\r' is dropped, so CRLF
        // files read the same as LF files.
        if (complete || feof(f)) {
            if (complete) buf[--n] = '\0';
            if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
            if (n <= (size_t)kLineMax) {
                line->assign(buf, n);
                return true;
            }
        }
        int c;
        // Consumes the rest of an overlong line, so the next fgets starts on a fresh line.
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
}

bool _ws(char c) { return isspace((unsigned char)c) != 0; }

}  // namespace

int _SRTYloadConfigs(_SrtyConfigEntry* table, const char* path, const char* section, int depth) {
    // Returns 0 without reading when the depth is too deep or the path is not a regular file. Once
    // opened, it returns 1 even if no line applies.
    if (!table || !path || depth >= kMaxDepth || OSfile(path) != OS_FILE_FILE) return 0;
    FILE* f = OSfopenRegular(path);
    if (!f) return 0;
    std::string current;
    std::string line;
    while (_readLine(f, &line)) {
        if (line.empty() || line[0] == '#') continue;
        // The key is the first word; the value follows after the white space behind it.
        size_t k = 0;
        while (k < line.size() && _ws(line[k])) k++;
        size_t keyEnd = k;
        while (keyEnd < line.size() && !_ws(line[keyEnd])) keyEnd++;
        // Lines made only of white space have no key and are skipped.
        if (keyEnd == k) continue;
        std::string key = line.substr(k, keyEnd - k);
        size_t v = keyEnd;
        while (v < line.size() && _ws(line[v])) v++;
        std::string value = line.substr(v, kValueMax);
        while (!value.empty() && _ws(value.back())) value.pop_back();

        // The first and last characters are dropped, so "[UNIX]" gives "UNIX". A lone "[" gives
        // the empty section. Before any header, the section is empty.
        if (key[0] == '[') {
            current = key.size() >= 2 ? key.substr(1, key.size() - 2) : std::string();
            continue;
        }
        // A null section accepts every line. Otherwise only lines under a matching header count.
        if (section && !_same(current.c_str(), section)) continue;

        // Each ';' part is read with section "UNIX" at the next depth. Empty parts, as in "a;;b",
        // are skipped. The include runs at this point, so scalars set by earlier lines win over
        // it.
        if (_same(key.c_str(), "SYSCONFIG")) {
            size_t from = 0;
            // Using <= makes the last part run. Then from becomes size + 1 and ends the loop.
            while (from <= value.size()) {
                size_t to = value.find(';', from);
                if (to == std::string::npos) to = value.size();
                std::string part = value.substr(from, to - from);
                if (!part.empty()) {
                    char resolved[kValueMax + 2];
                    OSresolvePath(part.c_str(), resolved, kValueMax + 1);
                    if (!_SRTYloadConfigs(table, resolved, "UNIX", depth + 1)) ERRerrNum(nullptr, 2000, resolved);
                }
                from = to + 1;
            }
            continue;
        }
        char resolved[kValueMax + 2];
        // $NAME, '~' and backslashes are resolved in the value. A value too long to resolve
        // becomes the empty text.
        OSresolvePath(value.c_str(), resolved, kValueMax + 1);
        // _SRTYset fails only when memory is short, and then the line is reported and reading goes
        // on.
        if (_SRTYset(table, key.c_str(), resolved) < 0) ERRerrNum(nullptr, 6006, "rc setting");
    }
    OSfclose(f);
    return 1;
}

int SRTYloadConfigs(_SrtyConfigEntry* table, const char* fileName, const char* envVar, const char*) {
    if (!table) return 0;
    // Defaults; aliases (consecutive entries on one variable) share the first entry's default.
    for (_SrtyConfigEntry* e = table; e->key; e++) {
        // An entry pointing at the same variable as the one before it takes that entry's default
        // and is not reset itself.
        if (e != table && e->value && e->value == e[-1].value) {
            e->def = e[-1].def;
            continue;
        }
        if (!e->value) continue;
        switch (e->type) {
            case SRTY_LONG:
            case SRTY_CHAR:
                *(long*)e->value = (long)e->def;
                break;
            case SRTY_TEXT:
            case SRTY_LIST:
                *(char**)e->value = (char*)e->def;
                break;
            default:
                break;
        }
    }

    if (fileName && !_SRTY__FILE_NAME) {
        _SRTY__FILE_NAME = strmake(fileName);
        if (!_SRTY__CLEANUP_REGISTERED) {
            OSregisterCleanupProc(_SRTYrelease);
            _SRTY__CLEANUP_REGISTERED = true;
        }
    }
    const char* name = fileName ? fileName : _SRTY__FILE_NAME;
    if (!name) name = "";

    // Candidates longer than kPathMax are refused before the file system is asked.
    auto isFile = [](const std::string& p) { return !p.empty() && p.size() <= (size_t)kPathMax && OSfile(p.c_str()) == OS_FILE_FILE; };
    std::string found;
    const char* envValue = envVar ? OSgetenv(envVar) : nullptr;
    // When the environment variable is set, only its value is tried before the fixed directories.
    // The name as given and HOME/name are then not tried.
    if (envValue) {
        if (isFile(envValue)) found = envValue;
    } else if (*name && isFile(name)) {
        found = name;
    } else if (*name) {
        const char* home = OSgetenv("HOME");
        if (home && *home && isFile(std::string(home) + "/" + name)) found = std::string(home) + "/" + name;
    }
    if (found.empty() && *name) {
        // The last resort. The fixed directories are tried in this order with the plain name.
        for (const char* dir : {"/etc/opt/morvetta/", "/usr/xol/data/", "/usr/local/lib/"}) {
            if (isFile(std::string(dir) + name)) {
                found = std::string(dir) + name;
                break;
            }
        }
    }
    if (found.empty()) {
        // The defaults set above stay in place when no file is found.
        ERRerr(nullptr, 6000, "Can't find config file '%s'", name);
        return 0;
    }
    return _SRTYloadConfigs(table, found.c_str(), nullptr, 0);
}
