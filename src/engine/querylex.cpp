// Query language: keyword tables and the scanner.
//
// A keyword table maps the lower-case spellings of the keywords to their tokens. Its words come from
// messages 1 to 15 of "config/$LOCALE/query.txt" of a data directory, the built-in words standing in for a
// missing message. Tables are kept per resolved file (and one for the built-in words), each with its own
// reference count, so an index opened with another data directory or locale gets its own table while two
// indexes of the same directory share one.
#include <ctype.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "engine/indexint.h"

struct _IndexKeywords {
    std::string file;                 // the query.txt it was read from, empty for the built-in words
    std::map<std::string, int> words;
    int references;
};

namespace {

struct KeywordDef {
    int token;
    int message;
    const char* defaults;
};

const KeywordDef _KEYWORDS[] = {
    {LUQS_OR, 1, "or"},          {LUQS_AND, 2, "and"},      {LUQS_NOT, 3, "not"},
    {LUQS_WITH, 4, "with"},      {LUQS_IN, 5, "in inside"}, {LUQS_NULL, 7, "null"},
    {LUQS_WITHIN, 8, "within"},  {LUQS_CONTAINING, 9, "cont containing"},
    {LUQS_OF, 11, "of"},         {LUQS_BEFORE, 12, "before"}, {LUQS_AFTER, 13, "after"},
    {LUQS_WORDS, 14, "words"},   {LUQS_DIRECTLY, 15, "directly"},
};

std::map<std::string, std::unique_ptr<_IndexKeywords>>& _tables() {
    static std::map<std::string, std::unique_ptr<_IndexKeywords>> tables;
    return tables;
}

std::string _lower(const std::string& s) {
    std::string r = s;
    for (auto& c : r) c = (char)tolower((unsigned char)c);
    return r;
}

// Adds the space-separated spellings of one keyword.
void _addWords(_IndexKeywords* table, const char* text, int token) {
    std::string word;
    for (const char* p = text;; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\0') {
            if (!word.empty()) table->words[_lower(word)] = token;
            word.clear();
            if (!*p) break;
        } else {
            word += *p;
        }
    }
}

// The stand-in that a typed character beyond ISO 8859-1 becomes (STRfromLocale) is a letter of its word, so
// that the word is looked up whole, and found in no book, rather than cut there.
bool _isWordChar(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xA0 && c <= 0xFF) ||
           c == STR_FROM_LOCALE_BEYOND;
}
bool _isWild(int c) { return c == '*' || c == '?'; }
bool _isPunct(int c) { return c && strchr("!#$%&+,-./^~@", c) != nullptr; }
bool _isQuote(int c) { return c == '"' || c == '\''; }

// The keyword file of a data directory. Before the process has checked $LANG against a data directory its
// locale name is $LANG as it stands ("C.UTF-8"), which names no folder; the locale's folder is then found as
// the start-up check finds it: the name, the name without ".codeset" or "@modifier", the language alone,
// then "C".
std::string _keywordFile(const char* dataDir) {
    char buffer[PATH_BUFSIZE];
    PATHsprintf(buffer, PATH_QUERY, dataDir);
    std::string file = buffer;
    const std::string name = OSgetlocale();
    const std::string config = std::string(dataDir) + "/config/";
    const std::string candidates[4] = {name, name.substr(0, name.find_first_of(".@")),
                                       name.substr(0, name.find_first_of("_.@")), "C"};
    for (const std::string& c : candidates) {
        if (c.empty() || OSfile((config + c).c_str()) != OS_FILE_DIR) continue;
        if (c == name) break;
        // The resolved path holds the locale as "/config/NAME/": put the folder found in its place.
        size_t at = file.rfind("/config/" + name + "/");
        if (at != std::string::npos) file.replace(at + 8, name.size(), c);
        break;
    }
    return file;
}

}  // namespace

_IndexKeywords* _INDEX_LUQSinitKeywords(const char* dataDir) {
    std::string file;
    if (dataDir && *dataDir) file = _keywordFile(dataDir);
    auto& tables = _tables();
    auto found = tables.find(file);
    if (found != tables.end()) {
        found->second->references++;
        return found->second.get();
    }
    std::unique_ptr<_IndexKeywords> table(new _IndexKeywords());
    table->file = file;
    table->references = 1;
    for (const KeywordDef& k : _KEYWORDS) {
        char* text = nullptr;
        if (!file.empty()) {
            ERRlookupMessage(nullptr, file.c_str(), k.defaults, k.message, &text);
            // The lookup buffer is shared: copy before anything else looks up.
            std::string words = text ? text : k.defaults;
            _addWords(table.get(), words.c_str(), k.token);
        } else {
            _addWords(table.get(), k.defaults, k.token);
        }
    }
    _IndexKeywords* result = table.get();
    tables[file] = std::move(table);
    return result;
}

void _INDEX_LUQScleanKeywords(_IndexKeywords* keywords) {
    if (!keywords) return;
    if (--keywords->references > 0) return;
    _tables().erase(keywords->file);
}

int _INDEX_LUQSkeyword(const _IndexKeywords* keywords, const char* word) {
    if (!keywords) return 0;
    auto found = keywords->words.find(word);
    return found == keywords->words.end() ? 0 : found->second;
}

void _INDEX_LUQSstartlex(_IndexLex* lex, const _IndexKeywords* keywords, const char* text, size_t length) {
    lex->text = (const unsigned char*)(text ? text : "");
    lex->length = text ? length : 0;
    lex->pos = 0;
    lex->keywords = keywords;
}

namespace {

// Length of a complete group ("[...]" or "{...}") at p, else 0.
size_t _group(const _IndexLex* lex, size_t p) {
    if (p >= lex->length) return 0;
    int open = lex->text[p];
    int close = open == '[' ? ']' : open == '{' ? '}' : 0;
    if (!close) return 0;
    size_t q = p + 1;
    while (q < lex->length && lex->text[q] != close) q++;
    if (q >= lex->length || q == p + 1) return 0;
    return q + 1 - p;
}

// Whether the character at q is an apostrophe between two word characters (lord's, o'clock): such an
// apostrophe belongs to its word and never opens or closes a quoted text.
bool _innerApostrophe(const _IndexLex* lex, size_t q) {
    return q > 0 && q + 1 < lex->length && lex->text[q] == '\'' && _isWordChar(lex->text[q - 1]) &&
           _isWordChar(lex->text[q + 1]);
}

// Whether the apostrophe at p opens a quoted text: only where a term starts after it (a word character, a
// wildcard or a group) and nothing of a term stands before it (the start, a blank, punctuation, a bracket).
// An apostrophe at the end of a word (fathers' house) is the word's own and quotes nothing.
bool _apostropheOpens(const _IndexLex* lex, size_t p) {
    if (p + 1 >= lex->length) return false;
    int next = lex->text[p + 1];
    if (!_isWordChar(next) && !_isWild(next) && !_group(lex, p + 1)) return false;
    if (p == 0) return true;
    int before = lex->text[p - 1];
    return !_isWordChar(before) && !_isWild(before) && before != ']' && before != '}';
}

// Length of a run of characters of one class at p, with wildcards and groups allowed when pattern is set;
// *wild tells whether a wildcard or group was met. A run of word characters takes in the apostrophes
// between its letters.
size_t _run(const _IndexLex* lex, size_t p, bool (*cls)(int), bool pattern, bool* wild) {
    size_t q = p;
    *wild = false;
    while (q < lex->length) {
        int c = lex->text[q];
        if (cls(c) || (cls == _isWordChar && q > p && _innerApostrophe(lex, q))) {
            q++;
        } else if (pattern && _isWild(c)) {
            *wild = true;
            q++;
        } else if (pattern) {
            size_t g = _group(lex, q);
            if (!g) break;
            *wild = true;
            q += g;
        } else {
            break;
        }
    }
    return q - p;
}

// The class of one inner text of quotes: LUQS_WORDPAT or LUQS_PUNCTPAT when it is one such pattern, else 0.
int _wholePattern(const std::string& inner, const _IndexKeywords* keywords) {
    if (inner.empty()) return 0;
    _IndexLex sub;
    _INDEX_LUQSstartlex(&sub, keywords, inner.data(), inner.size());
    bool wild = false;
    int c = (unsigned char)inner[0];
    size_t n = 0;
    if (_isPunct(c))
        n = _run(&sub, 0, _isPunct, true, &wild);
    else if (_isWordChar(c) || _isWild(c) || _group(&sub, 0))
        n = _run(&sub, 0, _isWordChar, true, &wild);
    if (!wild || n != inner.size()) return 0;
    return _isPunct(c) ? LUQS_PUNCTPAT : LUQS_WORDPAT;
}

}  // namespace

int _index_yylex(_IndexLex* lex, std::string* text) {
    text->clear();
    while (lex->pos < lex->length) {
        size_t p = lex->pos;
        int c = lex->text[p];
        switch (c) {
            case '(': lex->pos++; return LUQS_LPAREN;
            case ')': lex->pos++; return LUQS_RPAREN;
            case '<': lex->pos++; return LUQS_LT;
            case '>': lex->pos++; return LUQS_GT;
            case '=': lex->pos++; return LUQS_EQ;
            default: break;
        }
        if (c == '\'' && !_apostropheOpens(lex, p)) {
            lex->pos++;  // an apostrophe that opens nothing separates, as a closing one without an opening does
            continue;
        }
        if (_isQuote(c)) {
            // The quote that opened the text closes it: an apostrophe inside double quotes (fathers' house) is
            // text, and one between two letters never closes.
            size_t q = p + 1;
            while (q < lex->length && (lex->text[q] != c || _innerApostrophe(lex, q))) q++;
            if (q >= lex->length) {
                lex->pos++;  // a quote without a closing quote is skipped
                continue;
            }
            std::string inner((const char*)lex->text + p + 1, q - p - 1);
            if (inner.size() > 254) inner.resize(254);
            lex->pos = q + 1;
            int pattern = _wholePattern(inner, lex->keywords);
            *text = inner;
            return pattern ? pattern : LUQS_WORD;
        }
        bool wild = false;
        if (_isPunct(c)) {
            bool dummy;
            size_t plain = _run(lex, p, _isPunct, false, &dummy);
            size_t pat = _run(lex, p, _isPunct, true, &wild);
            if (wild && pat > plain) {
                text->assign((const char*)lex->text + p, pat);
                lex->pos = p + pat;
                return LUQS_PUNCTPAT;
            }
            lex->pos = p + plain;
            if (plain == 3 && lex->text[p] == '.' && lex->text[p + 1] == '.' && lex->text[p + 2] == '.')
                return LUQS_DOTS;
            text->assign((const char*)lex->text + p, plain);
            return LUQS_PUNCT;
        }
        if (_isWordChar(c) || _isWild(c) || _group(lex, p)) {
            bool dummy;
            size_t plain = _run(lex, p, _isWordChar, false, &dummy);
            size_t pat = _run(lex, p, _isWordChar, true, &wild);
            if (wild && pat > plain) {
                text->assign((const char*)lex->text + p, pat);
                lex->pos = p + pat;
                return LUQS_WORDPAT;
            }
            text->assign((const char*)lex->text + p, plain);
            lex->pos = p + plain;
            std::string key = _lower(text->substr(0, 63));
            int token = _INDEX_LUQSkeyword(lex->keywords, key.c_str());
            if (token) text->clear();
            return token ? token : LUQS_WORD;
        }
        lex->pos++;  // a separator
    }
    return 0;
}
