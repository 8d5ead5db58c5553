// Script functions that resolve locators (TEI) and ask the book's full-text index (QUERY, SEARCH, IDMATCH,
// QUERYEXACT). All of them depend on the tree: depend level 3.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base/os.h"
#include "base/strtab.h"
#include "engine/index.h"
#include "engine/loc.h"
#include "styles/scriptint.h"

namespace {

#define ARG(n) _SCRIPTarg(argc, argv, n)
const size_t kQueryMax = 256;

// The first element whose ID attribute has the value, or 0.
eid findId(_Et* et, const std::string& id) {
    eid last = ETgetLast(et, 1);
    char value[256];
    for (eid e = 2; e && e <= last; e++) {
        if (!(ETgetElementType(et, e) & ET_TAGGED)) continue;
        value[0] = 0;
        if (ETgetAttr(et, e, "ID", value, sizeof value, strXtab_lower) && id == value) return e;
    }
    return 0;
}

// The tree form "(n TYPE) (m TYPE2) ..." as a typed path "TPATH TYPE=n/TYPE2=m".
std::string treeToTpath(const std::string& steps) {
    std::string path;
    size_t at = 0;
    while ((at = steps.find('(', at)) != std::string::npos) {
        size_t close = steps.find(')', at);
        if (close == std::string::npos) break;
        std::string step = steps.substr(at + 1, close - at - 1);
        size_t blank = step.find(' ');
        if (blank != std::string::npos) {
            if (!path.empty()) path += "/";
            path += step.substr(blank + 1) + "=" + step.substr(0, blank);
        }
        at = close + 1;
    }
    return path.empty() ? std::string() : "TPATH " + path;
}

// TEI: the element a locator leads to from the root. The locators that TEIGEN writes are understood whole:
// an "ID x" (or "ID (x)") anchor starts the rest of the locator at the element with that ID, and the tree
// form is read as the typed path it describes.
void fnTei(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* et = _SCRIPT__context.et;
    if (!et) {
        _SCRIPTput(r, size, "0");
        return;
    }
    eid start = 1;
    if (argc >= 2 && *argv[2]) start = (eid)strtoul(argv[2], nullptr, 10);
    std::string loc = ARG(1);
    size_t a = loc.find_first_not_of(" \t");
    loc = a == std::string::npos ? "" : loc.substr(a);
    if (loc.size() > 3 && (loc[0] | 32) == 'i' && (loc[1] | 32) == 'd' && loc[2] == ' ') {
        size_t from = loc.find_first_not_of(' ', 3);
        size_t end = from == std::string::npos ? std::string::npos : loc.find(' ', from);
        std::string id = from == std::string::npos ? "" : loc.substr(from, end == std::string::npos ? end : end - from);
        if (id.size() > 2 && id.front() == '(' && id.back() == ')') id = id.substr(1, id.size() - 2);
        eid anchor = id.empty() ? 0 : findId(et, id);
        if (anchor) start = anchor;
        loc = end == std::string::npos ? "" : loc.substr(end);
    }
    size_t b = loc.find_first_not_of(' ');
    if (b != std::string::npos && strncasecmp(loc.c_str() + b, "TREE", 4) == 0) loc = treeToTpath(loc.substr(b + 4));
    _SCRIPTputLong(r, size, (long)ETgetTeiLoc(et, start, loc.c_str()));
}

_Index* index() { return (_Index*)_SCRIPT__context.index; }

// Runs a query on the context's index: the element of the first hit, 0 without hits, -1 when the query
// cannot be made.
long firstHit(const std::string& text) {
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index(), text.c_str(), &flags);
    if (!q) return (flags & INDEX_FLAG_PARSE) || (flags & INDEX_FLAG_MEMORY) ? -1 : 0;
    _IndexQueryFound cursor;
    memset(&cursor, 0, sizeof cursor);
    long e = INDEXsetSeq(q, &cursor) == 0 ? cursor.startElement : 0;
    INDEXdestroyQuery(q);
    return e;
}

void putHit(char* r, int size, long e) { _SCRIPTputLong(r, size, e < 0 ? 0L : e); }

// A value put between the double quotes of a query loses its own double quotes.
std::string unquoted(const char* s) {
    std::string out;
    for (; *s; s++)
        if (*s != '"') out += *s;
    return out;
}

void fnQuery(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 999);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    if (!index()) return;
    std::string text;
    for (int i = 1; i <= argc && text.size() < kQueryMax; i++) text += argv[i];
    if (text.size() > kQueryMax) text.resize(kQueryMax);
    putHit(r, size, firstHit(text));
}

void fnIdMatch(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    r[0] = 0;
    if (!index()) return;
    std::string text = argc >= 2 ? "<" + unquoted(argv[1]) + "=\"" + unquoted(argv[2]) + "\">"
                                 : "<ID=\"" + unquoted(ARG(1)) + "\">";
    putHit(r, size, firstHit(text));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void fnQueryExact(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    _SCRIPTdepend(SCRIPT_DEPEND_TREE);
    _Et* dest = _SCRIPT__context.destEt;
    if (!index() || !dest) {
        _SCRIPTput(r, size, "0");
        return;
    }
    std::string text = ARG(2);
    size_t a = 0;
    while (a < text.size() && (text[a] == ' ' || text[a] == '"' || text[a] == '\'')) a++;
    size_t b = text.size();
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '"')) b--;
    text = text.substr(a, b - a);
    std::string copy = text;
    for (char& c : copy)
        if (ispunct((unsigned char)c)) c = ' ';
    std::string query = "<" + unquoted(ARG(1)) + "> cont \"" + copy + "\"";
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index(), query.c_str(), &flags);
    long found = 0;
    if (q) {
        _IndexQueryFound cursor;
        memset(&cursor, 0, sizeof cursor);
        for (int rc = INDEXsetSeq(q, &cursor); rc == 0 && !found; rc = INDEXnextSeq(q, &cursor)) {
            eid e = (eid)cursor.startElement;
            // Compared as a reader reads it: an entity reference is the character it stands for.
            char* all = ETdupAllTextShown(dest, e, (int)text.size() + 257, ETsdataShown, nullptr);
            if (!all) continue;
            const char* p = all;
            while (isBlank(*p)) p++;
            if (strncasecmp(p, text.c_str(), text.size()) == 0) {
                const char* rest = p + text.size();
                while (isBlank(*rest)) rest++;
                if (!*rest) found = e;
            }
            OSfree(all);
        }
        INDEXdestroyQuery(q);
    }
    if (!found) {
        _SCRIPTput(r, size, "00");
        return;
    }
    long levels = argc >= 3 ? atol(argv[3]) : 0;
    for (long i = 0; i < levels && found; i++) found = ETgetParent(dest, (eid)found);
    _SCRIPTputLong(r, size, found);
}

}  // namespace

int _SCRIPTaddQueryFunctions(_Script* s) {
    int r = SCRIPTaddFunction(s, "TEI", fnTei);
    r = SCRIPTaddFunction(s, "QUERY", fnQuery) && r;
    r = SCRIPTaddFunction(s, "SEARCH", fnQuery) && r;
    r = SCRIPTaddFunction(s, "IDMATCH", fnIdMatch) && r;
    r = SCRIPTaddFunction(s, "QUERYEXACT", fnQueryExact) && r;
    return r;
}
