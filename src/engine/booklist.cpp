// The one reader of collection book lists and collection files. See booklist.h.
#include "engine/booklist.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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
// A blank that does not end a line.
bool _space(int c) { return c == ' ' || c == '\t'; }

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

// Whether a and b differ by one letter: one added, one left out, one changed, or two neighbours swapped.
bool _oneAway(const std::string& a, const std::string& b) {
    const std::string& longer = a.size() >= b.size() ? a : b;
    const std::string& shorter = a.size() >= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1 || a == b) return false;
    size_t i = 0;
    while (i < shorter.size() && longer[i] == shorter[i]) i++;
    if (longer.size() != shorter.size()) return longer.compare(i + 1, std::string::npos, shorter, i) == 0;
    if (longer.compare(i + 1, std::string::npos, shorter, i + 1) == 0) return true;
    return i + 1 < longer.size() && longer[i] == shorter[i + 1] && longer[i + 1] == shorter[i] &&
           longer.compare(i + 2, std::string::npos, shorter, i + 2) == 0;
}

// A name that is a list element's, or one letter away from one: no surrounding markup is named so, and a
// tag of that name is a list element's that a typo changed.
bool _nearElement(const std::string& upper) {
    for (const char* e : kElements)
        if (upper == e || _oneAway(upper, e)) return true;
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
    // The name that starts at k (empty when none does).
    std::string nameAt(size_t k) const {
        size_t end = k;
        while (end < n && _nameChar((unsigned char)d[end])) end++;
        return k < n && _letter((unsigned char)d[k]) ? std::string(d + k, end - k) : std::string();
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

// A quoted value with its references replaced by their characters.
std::string _decoded(const std::string& value) {
    static const struct {
        const char* ref;
        char c;
    } kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        bool replaced = false;
        if (value[i] == '&')
            for (const auto& r : kRefs)
                if (value.compare(i, strlen(r.ref), r.ref) == 0) {
                    out += r.c;
                    i += strlen(r.ref) - 1;
                    replaced = true;
                    break;
                }
        if (!replaced) out += value[i];
    }
    return out;
}

// Whether a quoted value holds a tag of the list ("<BOOK", "</BOOKLIST", a near miss of one): its closing
// quote was lost and the value ran on into the next tag.
bool _holdsListTag(const std::string& value) {
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != '<') continue;
        size_t k = i + 1;
        if (k < value.size() && value[k] == '/') k++;
        size_t end = k;
        while (end < value.size() && _nameChar((unsigned char)value[end])) end++;
        if (end > k && _letter((unsigned char)value[k]) && _nearElement(_upper(value.substr(k, end - k)))) return true;
    }
    return false;
}

// The attributes of a list element's start tag, up to and past its ">"; false with the problem.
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
            while (s.i < s.n && s.d[s.i] != '"' && s.d[s.i] != '\n') s.i++;
            if (s.i >= s.n) return _fail(problem, 4324, tag->line, tag->name);
            if (s.d[s.i] == '\n') return _fail(problem, 4320, s.line, written);
            std::string raw(s.d + start, s.i - start);
            if (_holdsListTag(raw)) return _fail(problem, 4329, s.line, written);
            value = _decoded(raw);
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

// The rest of a tag of the surrounding markup, up to and past its ">", read as loosely as such markup is
// written; its attribute names go to names. False with the problem when a quoted value runs past its line,
// a "<" comes before the ">", or the file ends first.
bool _looseTag(Scan& s, const std::string& element, long line, std::vector<std::string>* names,
               BlistProblem* problem) {
    std::string last = element;
    bool afterEquals = false;
    for (;;) {
        int c = s.at(s.i);
        if (c < 0) return _fail(problem, 4324, line, element);
        if (c == '>') {
            s.i++;
            return true;
        }
        if (c == '<') return _fail(problem, 4322, line, element);
        if ((c == '"' || c == '\'') && afterEquals) {
            s.i++;
            while (s.i < s.n && s.d[s.i] != c && s.d[s.i] != '\n') s.i++;
            if (s.i >= s.n) return _fail(problem, 4324, line, element);
            if (s.d[s.i] == '\n') return _fail(problem, 4320, s.line, last);
            s.i++;
            afterEquals = false;
            continue;
        }
        if (_letter(c)) {
            last = s.name();
            if (!afterEquals) names->push_back(_upper(last));
            afterEquals = false;
            continue;
        }
        if (c == '=') afterEquals = true;
        else if (!_blank(c)) afterEquals = false;
        s.step();
    }
}

// Skips a comment, a marked section, a declaration or a processing instruction that starts at the scanner
// ("<!" or "<?"); false with the problem.
bool _skipDeclaration(Scan& s, BlistProblem* problem) {
    long start = s.line;
    if (s.n - s.i >= 4 && memcmp(s.d + s.i, "<!--", 4) == 0) {
        // A comment may hold anything, tags included: a book withdrawn by commenting its line out.
        s.i += 4;
        for (;;) {
            if (s.i >= s.n) return _fail(problem, 4324, start, "<!--");
            if (s.n - s.i >= 3 && memcmp(s.d + s.i, "-->", 3) == 0) break;
            s.step();
        }
        s.i += 3;
        return true;
    }
    if (s.n - s.i >= 3 && memcmp(s.d + s.i, "<![", 3) == 0) {
        s.i += 3;
        for (;;) {
            if (s.i >= s.n) return _fail(problem, 4324, start, "<![");
            if (s.n - s.i >= 3 && memcmp(s.d + s.i, "]]>", 3) == 0) break;
            s.step();
        }
        s.i += 3;
        return true;
    }
    std::string opening(s.d + s.i, 2);
    std::string keyword = s.nameAt(s.i + 2);
    // <!BOOK ...>: a list element's tag with a stray "!", which no program would read as a book.
    if (_nearElement(_upper(keyword))) return _fail(problem, 4323, start, opening.substr(1) + keyword);
    s.i += 2;
    int depth = 0;  // inside the brackets of a document type's own declarations
    for (;;) {
        int c = s.at(s.i);
        if (c < 0) return _fail(problem, 4324, start, opening);
        if (c == '"' || c == '\'') {
            s.step();
            while (s.i < s.n && s.at(s.i) != c) s.step();
            if (s.i >= s.n) return _fail(problem, 4324, start, opening);
        } else if (c == '[') {
            depth++;
        } else if (c == ']' && depth > 0) {
            depth--;
        } else if (c == '>' && depth == 0) {
            s.i++;
            return true;
        } else if (c == '<' && depth == 0) {
            return _fail(problem, 4328, s.line, "<");
        }
        s.step();
    }
}

// At a name in text: whether it is a list element's tag without its "<": the element's name, blanks, an
// attribute name and "=", with a ">" later on the line (BOOK NAME="travel" ...>).
bool _lostOpening(const Scan& s, size_t k, const std::string& word) {
    if (!_knownElement(_upper(word))) return false;
    size_t p = k + word.size();
    if (p >= s.n || !_space((unsigned char)s.d[p])) return false;
    while (p < s.n && _space((unsigned char)s.d[p])) p++;
    std::string attr = s.nameAt(p);
    if (attr.empty()) return false;
    p += attr.size();
    while (p < s.n && _space((unsigned char)s.d[p])) p++;
    if (p >= s.n || s.d[p] != '=') return false;
    while (p < s.n && s.d[p] != '\n' && s.d[p] != '>') p++;
    return p < s.n && s.d[p] == '>';
}

bool _parse(const char* data, size_t size, std::vector<BlistTag>* tags, BlistProblem* problem) {
    Scan s{data, size};
    const void* nul = memchr(data, 0, size);
    if (nul) {
        long line = 1;
        for (const char* p = data; p < (const char*)nul; p++) line += *p == '\n';
        return _fail(problem, 4332, line, "NUL");
    }
    if (size >= 3 && memcmp(data, "\xef\xbb\xbf", 3) == 0) s.i = 3;
    while (s.i < s.n) {
        if (s.d[s.i] != '<') {
            // Text: read by words, so that a tag that lost its "<" is seen.
            if (_letter((unsigned char)s.d[s.i]) && (s.i == 0 || !_nameChar((unsigned char)s.d[s.i - 1]))) {
                std::string word = s.nameAt(s.i);
                if (_lostOpening(s, s.i, word)) return _fail(problem, 4330, s.line, word);
                s.i += word.size();
                continue;
            }
            s.step();
            continue;
        }
        long start = s.line;
        size_t offset = s.i;
        if (s.at(s.i + 1) == '!' || s.at(s.i + 1) == '?') {
            if (!_skipDeclaration(s, problem)) return false;
            continue;
        }
        bool endTag = s.at(s.i + 1) == '/';
        size_t at = s.i + (endTag ? 2 : 1);
        if (!_letter(s.at(at))) {
            // Not a tag but text ("a < b"); a list element's name after "<" and blanks is a tag gone wrong.
            size_t k = at;
            while (k < s.n && _space((unsigned char)s.d[k])) k++;
            std::string word = k > at ? s.nameAt(k) : std::string();
            if (!word.empty() && _nearElement(_upper(word))) return _fail(problem, 4330, start, word);
            s.i++;
            continue;
        }
        s.i = at;
        std::string element = s.name();
        std::string upper = _upper(element);
        if (!_knownElement(upper)) {
            // Surrounding markup, unless it is a list element's tag with a typo in its name.
            if (_nearElement(upper)) return _fail(problem, 4323, start, element);
            std::vector<std::string> names;
            if (!_looseTag(s, element, start, &names, problem)) return false;
            for (const std::string& n : names)
                if (!endTag && (n == "ALIAS" || n == "COLLDIR")) return _fail(problem, 4323, start, element);
            continue;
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
        tag.offset = offset;
        if (!_attributes(s, &tag, problem)) return false;
        tag.length = s.i - offset;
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

bool BLISTparse(const char* data, size_t size, std::vector<BlistTag>* tags, BlistProblem* problem) {
    if (!data) return _fail(problem, 4324, 1, "");
    std::vector<BlistTag> read;
    if (!_parse(data, size, tags ? &read : nullptr, problem)) return false;
    if (tags) tags->insert(tags->end(), read.begin(), read.end());
    return true;
}

int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem, std::string* bytes) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    long size = 0;
    char* data = OSreadRegularFile(path, BLIST_FILE_MAX, &size);
    if (!data) return -1;
    bool clean = BLISTparse(data, (size_t)size, tags, problem);
    if (clean && bytes) bytes->assign(data, (size_t)size);
    OSfree(data);
    return clean ? 1 : 0;
}

bool BLISTisAllBooks(const std::string& name) { return strcasecmp(name.c_str(), "#all") == 0; }

std::string BLISTwithoutBooks(const std::string& bytes, const std::vector<BlistTag>& tags,
                              const std::set<std::string>& books) {
    std::vector<char> gone(bytes.size(), 0);
    bool dropping = false;
    for (const BlistTag& t : tags) {
        if (t.name == "BOOK") {
            const std::string* name = t.attr("NAME");
            dropping = name && books.count(*name) > 0;
        } else if (t.name != "INDEX" && t.name != "OMIT") {
            dropping = false;
        }
        if (!dropping || t.offset + t.length > bytes.size()) continue;
        // Line ends inside a tag stay marked as kept: they go only with their whole line.
        for (size_t k = t.offset; k < t.offset + t.length; k++)
            if (bytes[k] != '\n') gone[k] = 1;
    }
    std::string out;
    out.reserve(bytes.size());
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        bool anyGone = false, othersBlank = true;
        for (size_t k = start; k < end; k++) {
            if (gone[k]) anyGone = true;
            else if (!_blank((unsigned char)bytes[k])) othersBlank = false;
        }
        if (anyGone && othersBlank) {
            start = end;
            continue;
        }
        // A line that keeps more than the dropped tags: what stood on either side of a dropped tag is put
        // on lines of its own, so that it never runs together into something else.
        bool content = false, broken = false;
        std::string blanks;
        for (size_t k = start; k < end; k++) {
            if (gone[k]) {
                broken = content;
                continue;
            }
            bool blank = _blank((unsigned char)bytes[k]);
            if (broken && blank && bytes[k] != '\n') {
                blanks += bytes[k];
                continue;
            }
            if (broken && !blank) {
                out += '\n';
                broken = false;
            }
            out += blanks;
            blanks.clear();
            out += bytes[k];
            if (!blank) content = true;
        }
        start = end;
    }
    return out;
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
        case 4330: ERRerrNum(nullptr, 4330, file, p.line, name); break;
        case 4332: ERRerrNum(nullptr, 4332, file, p.line, name); break;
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
