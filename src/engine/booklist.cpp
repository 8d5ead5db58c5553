// The one reader of collection book lists and collection files. See booklist.h.
#include "engine/booklist.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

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

// Every byte the parser looks at is counted (BLISTlastParseWork).
size_t gWork = 0;

// The scanner over the file's bytes, counting lines as it goes.
struct Scan {
    const char* d;
    size_t n, i = 0;
    long line = 1;
    int at(size_t k) const {
        gWork++;
        return k < n ? (unsigned char)d[k] : -1;
    }
    void step() {
        gWork++;
        if (i < n && d[i] == '\n') line++;
        i++;
    }
    // Moves on to k, counting the lines passed.
    void moveTo(size_t k) {
        while (i < k && i < n) step();
    }
    void skipBlanks() {
        while (i < n && _blank(at(i))) step();
    }
    std::string name() {
        size_t start = i;
        while (i < n && _nameChar(at(i))) i++;
        return std::string(d + start, i - start);
    }
    // The name that starts at k (empty when none does).
    std::string nameAt(size_t k) const {
        size_t end = k;
        while (end < n && _nameChar(at(end))) end++;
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

// Whether a quoted value ran on into the next tag of the list: it holds the start of a list tag ("<BOOK",
// "</BOOKLIST", a near miss of one) that no ">" of the value closes, so that tag goes on past the value's
// closing quote, which was the opening quote of that tag's attribute ("Running> <BOOK NAME=", the quote
// after "Running" lost). A tag closed inside the value ("Using <Index> cards") is text of the value.
bool _runsIntoListTag(const std::string& value) {
    size_t lastClose = value.rfind('>');
    for (size_t i = 0; i < value.size(); i++) {
        gWork++;
        if (value[i] != '<') continue;
        size_t k = i + 1;
        if (k < value.size() && value[k] == '/') k++;
        size_t end = k;
        while (end < value.size() && _nameChar((unsigned char)value[end])) end++;
        gWork += end - k;
        bool tagStart = end == value.size() || _blank((unsigned char)value[end]) || value[end] == '>';
        if (end > k && tagStart && _letter((unsigned char)value[k]) && _nearElement(_upper(value.substr(k, end - k))) &&
            (lastClose == std::string::npos || lastClose < end))
            return true;
        i = end - 1;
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
            while (s.i < s.n && s.at(s.i) != '"' && s.d[s.i] != '\n') s.i++;
            if (s.i >= s.n) return _fail(problem, 4324, tag->line, tag->name);
            if (s.d[s.i] == '\n') return _fail(problem, 4320, s.line, written);
            std::string raw(s.d + start, s.i - start);
            if (_runsIntoListTag(raw)) return _fail(problem, 4329, s.line, written);
            value = _decoded(raw);
            s.i++;
        } else {
            size_t start = s.i;
            while (s.i < s.n && !_blank(s.at(s.i)) && s.d[s.i] != '>' && s.d[s.i] != '<') s.i++;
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

// A character of a name in surrounding markup, which may hold a namespace's ":" (<o:p>, xml:lang).
bool _markupNameChar(int c) { return c >= 0 && (_nameChar(c) || c == ':'); }

// Whether the tag of surrounding markup whose name ends at p (after "<" or "</" and the name) is well formed:
// for a start tag, attributes, each after a blank, with or without a value (a quoted value closed on its
// line, or a run of characters other than blanks, quotes, "=", "<" and ">"), then ">" ("/>" for an empty
// one); for an end tag, blanks and ">". Its end (past ">") goes to *end, its attribute names (in upper case)
// to names. A "<" outside a quoted value, a quote that opens no value, or the end of the file make it no tag.
// So a position outside quotes is looked at by one such test at most (the test of an earlier "<" stops at a
// later one unless that one stands in its quotes), and each quoted stretch by one: the tests of all the "<"
// of a file look at each byte a bounded number of times.
bool _wellFormedTag(const Scan& s, size_t p, bool endTag, size_t* end, std::vector<std::string>* names) {
    bool blankBefore = false;
    for (;;) {
        int c = s.at(p);
        if (c < 0) return false;
        if (c == '>') {
            *end = p + 1;
            return true;
        }
        if (_blank(c)) {
            blankBefore = true;
            p++;
            continue;
        }
        if (endTag) return false;
        if (c == '/' && s.at(p + 1) == '>') {
            *end = p + 2;
            return true;
        }
        if (!blankBefore || !(_letter(c) || c == '_' || c == ':')) return false;
        size_t start = p;
        while (_markupNameChar(s.at(p))) p++;
        names->push_back(_upper(std::string(s.d + start, p - start)));
        size_t q = p;
        while (_blank(s.at(q))) q++;
        if (s.at(q) != '=') {
            // An attribute without a value (NOWRAP).
            blankBefore = q > p;
            p = q;
            continue;
        }
        q++;
        while (_blank(s.at(q))) q++;
        c = s.at(q);
        if (c == '"' || c == '\'') {
            size_t v = q + 1;
            int in;
            while ((in = s.at(v)) >= 0 && in != c && in != '\n') v++;
            if (in != c) return false;
            p = v + 1;
        } else {
            size_t v = q;
            while (c >= 0 && !_blank(c) && c != '>' && c != '<' && c != '"' && c != '\'' && c != '=' && c != '`')
                c = s.at(++v);
            if (v == q) return false;
            p = v;
        }
        blankBefore = false;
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

// Skips the content of a SCRIPT or STYLE element (element in upper case), which is not markup, up to its end
// tag; false with the problem when the file ends first (what follows would be lost in it).
bool _skipRawContent(Scan& s, const std::string& element, long line, BlistProblem* problem) {
    for (size_t k = s.i; k < s.n; k++) {
        gWork++;
        if (s.d[k] != '<' || k + 1 >= s.n || s.d[k + 1] != '/') continue;
        size_t end = k + 2 + element.size();
        if (end > s.n || strncasecmp(s.d + k + 2, element.c_str(), element.size()) != 0) continue;
        gWork += element.size();
        if (end == s.n || _blank((unsigned char)s.d[end]) || s.d[end] == '>') {
            s.moveTo(k);
            return true;
        }
    }
    return _fail(problem, 4324, line, element);
}

// At a name in text between tags of the list: whether it is a list element's tag without its "<": the
// element's name, blanks, an attribute name and "=", with a ">" later on the line (BOOK NAME="travel" ...>).
// The look ahead ends at the line's end or the first ">".
bool _lostOpening(const Scan& s, size_t k, const std::string& word) {
    if (!_knownElement(_upper(word))) return false;
    size_t p = k + word.size();
    if (p >= s.n || !_space(s.at(p))) return false;
    while (p < s.n && _space(s.at(p))) p++;
    std::string attr = s.nameAt(p);
    if (attr.empty()) return false;
    p += attr.size();
    while (p < s.n && _space(s.at(p))) p++;
    if (p >= s.n || s.d[p] != '=') return false;
    int c;
    while ((c = s.at(p)) >= 0 && c != '\n' && c != '>') p++;
    return c == '>';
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
    // Text here stands between tags of the list (or before the first tag), not inside surrounding markup:
    // what looks like a list tag gone wrong is refused here, and is text there.
    bool listText = true;
    // Nothing but blanks since the line began or the last tag ended.
    bool fresh = true;
    while (s.i < s.n) {
        int c = s.at(s.i);
        if (c != '<') {
            if (listText && fresh && _letter(c)) {
                // A word that begins its line, or follows a tag: a tag of the list that lost its "<"?
                std::string word = s.nameAt(s.i);
                if (_lostOpening(s, s.i, word)) return _fail(problem, 4330, s.line, word);
                s.i += word.size();
                fresh = false;
                continue;
            }
            if (c == '\n') fresh = true;
            else if (!_blank(c)) fresh = false;
            s.step();
            continue;
        }
        long start = s.line;
        size_t offset = s.i;
        if (s.at(s.i + 1) == '!' || s.at(s.i + 1) == '?') {
            if (!_skipDeclaration(s, problem)) return false;
            fresh = true;
            continue;
        }
        bool endTag = s.at(s.i + 1) == '/';
        size_t at = s.i + (endTag ? 2 : 1);
        if (!_letter(s.at(at))) {
            // Not a tag but text ("a < b"); between tags of the list, a list element's name after "<" and
            // blanks is a tag gone wrong.
            if (listText) {
                size_t k = at;
                while (k < s.n && _space(s.at(k))) k++;
                std::string word = k > at ? s.nameAt(k) : std::string();
                if (!word.empty() && _nearElement(_upper(word))) return _fail(problem, 4330, start, word);
            }
            s.step();
            fresh = false;
            continue;
        }
        size_t p = at;
        while (_markupNameChar(s.at(p))) p++;
        std::string element(s.d + at, p - at);
        std::string upper = _upper(element);
        int after = s.at(p);
        bool listName = _knownElement(upper) || _nearElement(upper);
        if (!listName && after >= 0 && !_blank(after) && after != '>' && after != '/') {
            // "<" and a name that no blank or ">" ends ("i<n;"): no tag, text. A list element's name is read
            // as its tag whatever follows, and refused when that is wrong ("<BOOK<BOOK ...>").
            s.step();
            fresh = false;
            continue;
        }
        if (!_knownElement(upper)) {
            // A list element's tag with a typo in its name is no surrounding markup.
            if (_nearElement(upper)) return _fail(problem, 4323, start, element);
            size_t end = 0;
            std::vector<std::string> names;
            if (!_wellFormedTag(s, p, endTag, &end, &names)) {
                s.step();
                fresh = false;
                continue;
            }
            for (const std::string& n : names)
                if (!endTag && (n == "ALIAS" || n == "COLLDIR")) return _fail(problem, 4323, start, element);
            s.moveTo(end);
            listText = false;
            fresh = true;
            if (!endTag && s.d[end - 2] != '/' && (upper == "SCRIPT" || upper == "STYLE") &&
                !_skipRawContent(s, upper, start, problem))
                return false;
            continue;
        }
        s.i = p;
        listText = true;
        fresh = true;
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
    gWork = 0;
    if (!data) return _fail(problem, 4324, 1, "");
    std::vector<BlistTag> read;
    if (!_parse(data, size, tags ? &read : nullptr, problem)) return false;
    if (tags) tags->insert(tags->end(), read.begin(), read.end());
    return true;
}

size_t BLISTlastParseWork(void) { return gWork; }

int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem, std::string* bytes) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    long size = 0;
    char* data = OSreadRegularFile(path, BLIST_FILE_MAX, &size);
    if (!data) {
        int failure = errno;
        // Only a name with nothing behind it is no list; a link whose target is gone is a list moved away.
        struct stat st;
        if ((failure == ENOENT || failure == ENOTDIR) && lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            errno = failure;
            return BLIST_ABSENT;
        }
        errno = failure;
        return -1;
    }
    bool clean = BLISTparse(data, (size_t)size, tags, problem);
    if (clean && bytes) bytes->assign(data, (size_t)size);
    OSfree(data);
    return clean ? 1 : 0;
}

std::string BLISTreadProblem(const char* path, int error) {
    if (error == ENOENT && path) {
        char target[4096];
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n >= 0) {
            target[n] = 0;
            return std::string("it is a link to ") + target + ", which is not there";
        }
    }
    if (error == EINVAL) return "it is not a regular file";
    if (error == EFBIG) return "it is longer than the " + std::to_string(BLIST_FILE_MAX) + " bytes a book list may hold";
    return strerror(error ? error : EIO);
}

std::string BLISTunreadableText(const char* path, int error) {
    char* format = nullptr;
    ERRlookup(nullptr, 4336, &format, nullptr);
    char text[ERR_REPORT_MAX];
    snprintf(text, sizeof text, format ? format : "%s %s", path ? path : "", BLISTreadProblem(path, error).c_str());
    return text;
}

void BLISTreportUnreadable(const char* path, int error) {
    ERRerrNum(nullptr, 4336, path ? path : "", BLISTreadProblem(path, error).c_str());
}

std::vector<BlistRepeat> BLISTdropRepeatedBooks(std::vector<BlistTag>* tags) {
    std::vector<BlistRepeat> repeats;
    if (!tags) return repeats;
    std::map<std::string, long> first;
    std::vector<BlistTag> kept;
    kept.reserve(tags->size());
    for (BlistTag& t : *tags) {
        const std::string* name = t.name == "BOOK" ? t.attr("NAME") : nullptr;
        if (name && !BLISTisAllBooks(*name)) {
            auto seen = first.find(*name);
            if (seen != first.end()) {
                repeats.push_back({*name, t.line, seen->second});
                continue;
            }
            first[*name] = t.line;
        }
        kept.push_back(std::move(t));
    }
    tags->swap(kept);
    return repeats;
}

std::string BLISTrepeatText(const char* path, const BlistRepeat& r) {
    char* format = nullptr;
    ERRlookup(nullptr, 2316, &format, nullptr);
    char text[ERR_REPORT_MAX];
    snprintf(text, sizeof text, format ? format : "%s %ld %s %ld", path ? path : "", r.line, r.name.c_str(),
             r.firstLine);
    return text;
}

void BLISTreportRepeat(const char* path, const BlistRepeat& r) {
    ERRerrNum(nullptr, 2316, path ? path : "", r.line, r.name.c_str(), r.firstLine);
}

bool BLISTisAllBooks(const std::string& name) { return strcasecmp(name.c_str(), "#all") == 0; }

namespace {

// Which tags a list written again without books leaves out: the BOOK tags whose NAME is in books, each with
// the INDEX and OMIT tags that follow it.
std::vector<bool> _droppedTags(const std::vector<BlistTag>& tags, const std::set<std::string>& books) {
    std::vector<bool> dropped(tags.size(), false);
    bool dropping = false;
    for (size_t i = 0; i < tags.size(); i++) {
        const BlistTag& t = tags[i];
        if (t.name == "BOOK") {
            const std::string* name = t.attr("NAME");
            dropping = name && books.count(*name) > 0;
        } else if (t.name != "INDEX" && t.name != "OMIT") {
            dropping = false;
        }
        dropped[i] = dropping;
    }
    return dropped;
}

}  // namespace

std::string BLISTwithoutBooks(const std::string& bytes, const std::vector<BlistTag>& tags,
                              const std::set<std::string>& books, const std::string& firstLine) {
    std::vector<char> gone(bytes.size(), 0);
    std::vector<bool> dropped = _droppedTags(tags, books);
    for (size_t i = 0; i < tags.size(); i++) {
        const BlistTag& t = tags[i];
        if (!dropped[i] || t.offset + t.length > bytes.size()) continue;
        // Line ends inside a tag (a CR before its LF too) stay marked as kept: they go only with their whole
        // line.
        for (size_t k = t.offset; k < t.offset + t.length; k++)
            if (bytes[k] != '\n' && !(bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')) gone[k] = 1;
    }
    // The file's own line end: that of its first line.
    size_t firstEnd = bytes.find('\n');
    const std::string eol = firstEnd != std::string::npos && firstEnd > 0 && bytes[firstEnd - 1] == '\r' ? "\r\n" : "\n";
    // Where the first line goes: before the first tag, at the start of its line when only blanks come
    // before the tag there, never before a byte-order mark.
    size_t insertAt = std::string::npos;
    const size_t bom = bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    if (!firstLine.empty() && !tags.empty() && tags.front().offset < bytes.size()) {
        size_t at = tags.front().offset, lineStart = at;
        while (lineStart > bom && bytes[lineStart - 1] != '\n') lineStart--;
        bool blanksBefore = true;
        for (size_t k = lineStart; k < at; k++) blanksBefore = blanksBefore && _blank((unsigned char)bytes[k]);
        insertAt = blanksBefore ? lineStart : at;
    }
    std::string out;
    out.reserve(bytes.size() + firstLine.size() + 2);
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        bool anyGone = false, othersBlank = true;
        for (size_t k = start < bom ? bom : start; k < end; k++) {
            if (gone[k]) anyGone = true;
            else if (!_blank((unsigned char)bytes[k])) othersBlank = false;
        }
        bool insertHere = insertAt >= start && insertAt < end;
        if (anyGone && othersBlank) {
            // The line goes, but not a byte-order mark at its start, nor the first line put there.
            size_t keep = std::max(insertHere ? insertAt : start, start < bom ? bom : start);
            out.append(bytes, start, keep - start);
            if (insertHere) out += firstLine + eol;
            start = end;
            continue;
        }
        // A line that keeps more than the dropped tags: what stood on either side of a dropped tag is put
        // on lines of its own, so that it never runs together into something else.
        bool content = false, broken = false;
        std::string blanks;
        for (size_t k = start; k < end; k++) {
            if (insertHere && k == insertAt) {
                out += blanks;
                blanks.clear();
                out += firstLine + eol;
                broken = false;
            }
            if (gone[k]) {
                broken = content;
                continue;
            }
            bool blank = _blank((unsigned char)bytes[k]);
            if (broken && blank && bytes[k] != '\n' && bytes[k] != '\r') {
                blanks += bytes[k];
                continue;
            }
            if (broken && !blank) {
                out += eol;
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

bool BLISTrereads(const std::string& text, const std::vector<BlistTag>& tags, const std::set<std::string>& books,
                  bool firstLine) {
    std::vector<BlistTag> again;
    BlistProblem problem;
    if (!BLISTparse(text.data(), text.size(), &again, &problem)) return false;
    std::vector<bool> dropped = _droppedTags(tags, books);
    size_t at = 0;
    if (firstLine) {
        if (again.empty() || again[0].name != "COLLECTION") return false;
        at = 1;
    }
    for (size_t i = 0; i < tags.size(); i++) {
        if (dropped[i]) continue;
        if (at >= again.size() || again[at].name != tags[i].name || again[at].attrs != tags[i].attrs) return false;
        at++;
    }
    return at == again.size();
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
