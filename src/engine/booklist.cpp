// Strict reading of a collection's book list. See booklist.h.
#include "engine/booklist.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/err.h"
#include "base/os.h"

namespace {

const char* const kElements[] = {"BOOKLIST", "COLLECTION", "BOOK", "GROUP", "INDEX", "OMIT"};

// Character classes of the list, in ASCII whatever the locale: bytes from 128 up are text.
bool _letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool _nameChar(int c) { return _letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'; }
bool _blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string _upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

bool _knownElement(const std::string& upper) {
    for (const char* e : kElements)
        if (upper == e) return true;
    return false;
}

// The scanner over the file's bytes, counting lines as it goes.
struct Scan {
    const char* d;
    size_t n, i = 0;
    long line = 1;
    int at(size_t k) const { return k < n ? (unsigned char)d[k] : -1; }
    void step() {
        if (i < n && d[i] == '\n') line++;
        i++;
    }
    void skipBlanks() {
        while (i < n && _blank((unsigned char)d[i])) step();
    }
    std::string name() {
        size_t start = i;
        while (i < n && _nameChar((unsigned char)d[i])) i++;
        return std::string(d + start, i - start);
    }
};

bool _fail(BlistProblem* problem, int number, long line, const std::string& name) {
    if (problem) {
        problem->number = number;
        problem->line = line;
        problem->name = name;
    }
    return false;
}

// The attributes of a start tag, up to and past its ">"; false with the problem.
bool _attributes(Scan& s, BlistTag* tag, BlistProblem* problem) {
    for (;;) {
        s.skipBlanks();
        int c = s.at(s.i);
        if (c < 0) return _fail(problem, 4324, tag->line, tag->name);
        if (c == '>') {
            s.i++;
            return true;
        }
        if (c == '<') return _fail(problem, 4322, tag->line, tag->name);
        if (!_letter(c)) return _fail(problem, 4328, s.line, std::string(1, (char)c));
        std::string written = s.name(), attr = _upper(written);
        long attrLine = s.line;
        s.skipBlanks();
        if (s.at(s.i) != '=') return _fail(problem, 4321, attrLine, written);
        s.i++;
        s.skipBlanks();
        c = s.at(s.i);
        std::string value;
        if (c == '"') {
            size_t start = ++s.i;
            while (s.i < s.n && s.d[s.i] != '"' && s.d[s.i] != '\n' && s.d[s.i] != '<' && s.d[s.i] != '>') s.i++;
            if (s.i >= s.n) return _fail(problem, 4324, tag->line, tag->name);
            if (s.d[s.i] == '\n') return _fail(problem, 4320, s.line, written);
            if (s.d[s.i] != '"') return _fail(problem, 4329, s.line, written);
            value.assign(s.d + start, s.i - start);
            s.i++;
        } else {
            size_t start = s.i;
            while (s.i < s.n && !_blank((unsigned char)s.d[s.i]) && s.d[s.i] != '>' && s.d[s.i] != '<') s.i++;
            value.assign(s.d + start, s.i - start);
            if (value.empty()) return _fail(problem, 4321, attrLine, written);
            bool plain = _letter((unsigned char)value[0]);
            for (char v : value) plain = plain && _nameChar((unsigned char)v);
            if (!plain) return _fail(problem, 4326, attrLine, written);
        }
        for (const auto& a : tag->attrs)
            if (a.first == attr) return _fail(problem, 4327, attrLine, written);
        tag->attrs.emplace_back(attr, value);
    }
}

bool _parse(const char* data, size_t size, std::vector<BlistTag>* tags, BlistProblem* problem) {
    Scan s{data, size};
    while (s.i < s.n) {
        if (s.d[s.i] != '<') {
            s.step();
            continue;
        }
        long start = s.line;
        // Comments and declarations hold no "<" or ">" of their own: each program skips them its own way,
        // and a tag inside one would be read by some and not by others.
        if (s.n - s.i >= 4 && memcmp(s.d + s.i, "<!--", 4) == 0) {
            s.i += 4;
            for (;;) {
                if (s.i >= s.n) return _fail(problem, 4324, start, "<!--");
                if (s.n - s.i >= 3 && memcmp(s.d + s.i, "-->", 3) == 0) break;
                if (s.d[s.i] == '<' || s.d[s.i] == '>') return _fail(problem, 4328, s.line, std::string(1, s.d[s.i]));
                s.step();
            }
            s.i += 3;
            continue;
        }
        if (s.at(s.i + 1) == '!' || s.at(s.i + 1) == '?') {
            std::string opening(s.d + s.i, 2);
            s.i += 2;
            for (;;) {
                if (s.i >= s.n) return _fail(problem, 4324, start, opening);
                if (s.d[s.i] == '>') break;
                if (s.d[s.i] == '<') return _fail(problem, 4328, s.line, "<");
                s.step();
            }
            s.i++;
            continue;
        }
        bool endTag = s.at(s.i + 1) == '/';
        s.i += endTag ? 2 : 1;
        std::string element = _letter(s.at(s.i)) ? s.name() : std::string();
        std::string upper = _upper(element);
        if (!_knownElement(upper)) {
            // What stands where the element's name should: up to the next blank or ">".
            size_t from = s.i - element.size(), to = from;
            while (to < s.n && to - from < 40 && !_blank((unsigned char)s.d[to]) && s.d[to] != '>') to++;
            return _fail(problem, 4323, start, std::string(s.d + from, to - from));
        }
        if (endTag) {
            s.skipBlanks();
            if (s.at(s.i) != '>') return _fail(problem, s.at(s.i) < 0 ? 4324 : 4322, start, "/" + upper);
            s.i++;
            continue;
        }
        BlistTag tag;
        tag.name = upper;
        tag.line = start;
        if (!_attributes(s, &tag, problem)) return false;
        if (upper == "BOOK") {
            const std::string* name = tag.attr("NAME");
            if (!name || name->empty()) return _fail(problem, 4325, start, upper);
        }
        if (tags) tags->push_back(tag);
    }
    return true;
}

}  // namespace

const std::string* BlistTag::attr(const char* attrName) const {
    if (!attrName) return nullptr;
    for (const auto& a : attrs)
        if (strcasecmp(a.first.c_str(), attrName) == 0) return &a.second;
    return nullptr;
}

int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    long size = 0;
    char* data = OSreadRegularFile(path, BLIST_FILE_MAX, &size);
    if (!data) return -1;
    std::vector<BlistTag> read;
    bool clean = _parse(data, (size_t)size, tags ? &read : nullptr, problem);
    OSfree(data);
    if (!clean) return 0;
    if (tags) tags->insert(tags->end(), read.begin(), read.end());
    return 1;
}

void BLISTreport(const char* path, const BlistProblem& p) {
    const char* file = path ? path : "";
    const char* name = p.name.c_str();
    switch (p.number) {
        case 4320: ERRerrNum(nullptr, 4320, file, p.line, name); break;
        case 4321: ERRerrNum(nullptr, 4321, file, p.line, name); break;
        case 4322: ERRerrNum(nullptr, 4322, file, p.line, name); break;
        case 4323: ERRerrNum(nullptr, 4323, file, p.line, name); break;
        case 4324: ERRerrNum(nullptr, 4324, file, p.line, name); break;
        case 4325: ERRerrNum(nullptr, 4325, file, p.line, name); break;
        case 4326: ERRerrNum(nullptr, 4326, file, p.line, name); break;
        case 4327: ERRerrNum(nullptr, 4327, file, p.line, name); break;
        case 4328: ERRerrNum(nullptr, 4328, file, p.line, name); break;
        case 4329: ERRerrNum(nullptr, 4329, file, p.line, name); break;
        default: break;
    }
}

std::string BLISTproblemText(const char* path, const BlistProblem& p) {
    char* format = nullptr;
    ERRlookup(nullptr, p.number, &format, nullptr);
    // Every problem's text takes the same three arguments: the file, the line and a name.
    char text[ERR_REPORT_MAX];
    snprintf(text, sizeof text, format ? format : "%s %ld %s", path ? path : "", p.line, p.name.c_str());
    return text;
}
