// Script functions on strings and words, and the mapping functions that apply an expression to every
// character or word of a text. Results are cut at 1023 characters.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "styles/scriptint.h"

namespace {

#define ARG(n) _SCRIPTarg(argc, argv, n)
// The default word separators, also the default strip set.
const char* kBlanks = " \t\r\n\f";
// The longest result; loops that build a result stop once they reach it.
const size_t kMax = SCRIPT_RESULT_SIZE - 1;

void put(char* r, int size, const std::string& s) { _SCRIPTput(r, size, s.c_str()); }

// A count argument: optional blanks and sign, then a numeric text. Reports 4354 when it is not one.
bool countArg(char** argv, int argc, int n, long* value) {
    const char* t = ARG(n);
    // Leading spaces and a single sign are skipped only for the numeric test; atol then reads the
    // original text. " -3" gives -3, while "3x" is reported.
    const char* p = t;
    while (*p == ' ') p++;
    if (*p == '-' || *p == '+') p++;
    if (!_SCRIPTisNumeric(p)) {
        _SCRIPTbadArg(argv, n, t);
        return false;
    }
    *value = atol(t);
    return true;
}

// The separator set of an optional argument: its characters (at most 255), else the blanks.
std::string separators(int argc, char** argv, int n) {
    // A missing or empty argument gives the blanks; a longer set is cut to 255 characters.
    if (n > argc || !*argv[n]) return kBlanks;
    std::string s = argv[n];
    if (s.size() > 255) s.resize(255);
    return s;
}

struct Word {
    size_t start, length;
};

std::vector<Word> splitWords(const std::string& s, const std::string& seps) {
    std::vector<Word> words;
    size_t i = 0;
    // A run of separators separates words, and separators at either end make no empty word: "  a
    // bc " gives the pair (2,1) and the pair (5,2).
    while (i < s.size()) {
        while (i < s.size() && seps.find(s[i]) != std::string::npos) i++;
        size_t start = i;
        while (i < s.size() && seps.find(s[i]) == std::string::npos) i++;
        if (i > start) words.push_back(Word{start, i - start});
    }
    return words;
}

// Index (from 0) of the word numbered n (negative from the end), or -1.
long wordIndex(long n, size_t count) {
    // Negative numbers count from the end: -1 of 3 words becomes 3, that is index 2. 0, or
    // anything beyond the count either way, gives -1.
    if (n < 0) n = n + (long)count + 1;
    return n >= 1 && (size_t)n <= count ? n - 1 : -1;
}

// Byte offset of the first whole-word occurrence of w in s ignoring case, or npos.
size_t findWholeWord(const std::string& s, const std::string& w, const std::string& seps) {
    // An empty word is never found.
    if (w.empty()) return std::string::npos;
    const char* hit = strxbound(strXtab_lower, s.c_str(), w.c_str(), seps.c_str());
    return hit ? (size_t)(hit - s.c_str()) : std::string::npos;
}

void fnLength(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTputf(r, size, "%d", (int)strlen(ARG(1)));
}

void fnIndex(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 2);
    const char* s = ARG(1);
    const char* hit = strxfind(strXtab_lower, s, ARG(2));
    // The position counts from 1; 0 means no match.
    _SCRIPTputf(r, size, "%d", hit ? (int)(hit - s) + 1 : 0);
}

void fnSubstr(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    r[0] = 0;
    std::string s = ARG(1);
    long start, length = 0;
    // An empty third argument means "to the end".
    bool hasLength = argc >= 3 && *argv[3];
    if (!countArg(argv, argc, 2, &start)) return;
    if (hasLength && !countArg(argv, argc, 3, &length)) return;
    // A start below 1 is taken as 1. A start past the end, or a negative length, gives an empty
    // result. substr clamps a long length, so SUBSTR("abcdef",2,3) gives "bcd".
    if (start < 1) start = 1;
    if ((size_t)start > s.size() || (hasLength && length < 0)) return;
    std::string out = hasLength ? s.substr((size_t)start - 1, (size_t)length) : s.substr((size_t)start - 1);
    put(r, size, out);
}

void fnLeftRight(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    r[0] = 0;
    std::string s = ARG(1);
    long n;
    if (!countArg(argv, argc, 2, &n)) return;
    if (n <= 0) return;
    // The cap bounds how much padding can be built.
    if (n > (long)kMax) n = (long)kMax;
    bool left = !strcmp(argv[0], "LEFT");
    // The pad is the first character of the third argument. Without one, a shorter text comes back
    // whole. LEFT("ab",4,"*") gives "ab**", RIGHT gives "**ab", and RIGHT("abcdef",2) gives "ef".
    char pad = argc >= 3 && *argv[3] ? argv[3][0] : 0;
    std::string out;
    if ((size_t)n <= s.size())
        out = left ? s.substr(0, (size_t)n) : s.substr(s.size() - (size_t)n);
    else if (!pad)
        out = s;
    else
        out = left ? s + std::string((size_t)n - s.size(), pad) : std::string((size_t)n - s.size(), pad) + s;
    put(r, size, out);
}

void fnCase(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTput(r, size, ARG(1));
    // Any name other than TOLOWER raises to capitals, working on the result in place.
    strxlate(!strcmp(argv[0], "TOLOWER") ? strXtab_lower : strXtab_upper, r);
}

void fnTranslate(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 3);
    _SCRIPTput(r, size, ARG(1));
    // With one argument TRANSLATE raises the text to capitals; with two it returns the text
    // unchanged.
    if (argc < 2) {
        strxlate(strXtab_upper, r);
        return;
    }
    if (argc < 3) return;
    // The second argument holds the replacements and the third the characters to replace. Each
    // character is looked up by its first position in the third argument and takes the character
    // at that position in the second, or a blank when the second is shorter:
    // TRANSLATE("abc","xy","abc") gives "xy ".
    std::string to = argv[2], from = argv[3];
    for (char* p = r; *p; p++) {
        size_t at = from.find(*p);
        if (at != std::string::npos) *p = at < to.size() ? to[at] : ' ';
    }
}

void fnReverse(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    _SCRIPTput(r, size, ARG(1));
    strreverse(r);
}

void fnStrip(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 3);
    std::string s = ARG(1);
    // The characters to strip default to the blanks, and the joiner used for collapsing is the
    // first of them.
    std::string chars = argc >= 2 && *argv[2] ? argv[2] : kBlanks;
    char joiner = argc >= 2 && *argv[2] ? argv[2][0] : ' ';
    bool lead = true, trail = true, collapse = false;
    // Option letters ignore case: l means leading, r trailing, b both, and n both plus collapsing.
    // A given option containing none of these strips nothing.
    if (argc >= 3) {
        std::string opt = argv[3];
        for (char& c : opt) c = (char)strXtab_lower[(unsigned char)c];
        bool l = opt.find('l') != std::string::npos, rr = opt.find('r') != std::string::npos;
        bool b = opt.find('b') != std::string::npos;
        collapse = opt.find('n') != std::string::npos;
        lead = l || b || collapse;
        trail = rr || b || collapse;
    }
    size_t a = 0, e = s.size();
    if (lead)
        while (a < e && chars.find(s[a]) != std::string::npos) a++;
    if (trail)
        while (e > a && chars.find(s[e - 1]) != std::string::npos) e--;
    std::string mid = s.substr(a, e - a), out;
    // Each inner run of strip characters becomes one joiner, so STRIP("a  b","","n") gives "a b".
    if (collapse) {
        bool inRun = false;
        for (char c : mid) {
            if (chars.find(c) != std::string::npos) {
                if (!inRun) out += joiner;
                inRun = true;
            } else {
                out += c;
                inRun = false;
            }
        }
    } else {
        out = mid;
    }
    put(r, size, out);
}

void fnChange(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 4);
    std::string s = ARG(1), from = ARG(2), to = ARG(3);
    // A true fourth argument replaces every occurrence; otherwise only the first. The search
    // continues in the source after each match, so replacement text is never searched again.
    bool all = _SCRIPTisTrue(ARG(4));
    // An empty pattern would match at every position, so the text is returned unchanged.
    if (from.empty()) {
        put(r, size, s);
        return;
    }
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t at = s.find(from, pos);
        if (at == std::string::npos) break;
        out.append(s, pos, at - pos);
        out += to;
        pos = at + from.size();
        // A growing result stops the replacing once it passes the limit; the rest of the source is
        // appended unchanged.
        if (!all || out.size() > kMax) break;
    }
    out.append(s, pos, std::string::npos);
    put(r, size, out);
}

void fnJoin(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 999);
    std::string out;
    for (int i = 1; i <= argc && out.size() < kMax; i++) out += argv[i];
    put(r, size, out);
}

void fnDjoin(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 0, 999);
    std::string out;
    // The first argument is the delimiter between the rest: DJOIN("-","a","b") gives "a-b".
    for (int i = 2; i <= argc && out.size() < kMax; i++) {
        if (i > 2) out += argv[1];
        out += argv[i];
    }
    put(r, size, out);
}

void fnChar(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    // Each blank-separated word is read as a number where it stands (the number ends at the blank).
    const char* p = ARG(1);
    int n = 0;
    while (*p) {
        while (*p && strchr(kBlanks, *p)) p++;
        if (!*p) break;
        // strtol reads the leading digits of each word, so "65x" gives 65. Codes outside 1 to 255
        // are dropped, 0 among them, since it would end the text: "72 105" gives "Hi".
        long code = strtol(p, nullptr, 10);
        if (code > 0 && code < 256 && n < size - 1) r[n++] = (char)code;
        while (*p && !strchr(kBlanks, *p)) p++;
    }
    r[n] = 0;
}

void fnCode(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 1);
    std::string out;
    for (const char* p = ARG(1); *p; p++) {
        // Each byte is written as its signed value followed by a blank, so "A" gives "65 " and
        // bytes above 127 come out negative. A value that would pass the limit is left out.
        std::string one = std::to_string((int)(signed char)*p) + " ";
        if (out.size() + one.size() > kMax) break;
        out += one;
    }
    put(r, size, out);
}

// Always a fixed one-character text; the arguments are ignored.
void fnPageNum(char* r, int size, int, char**) { _SCRIPTput(r, size, "\x11"); }

void fnIgnoreCase(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    std::string specials = ARG(2), out;
    for (const char* p = ARG(1); *p; p++) {
        unsigned char c = (unsigned char)*p;
        std::string piece;
        // A letter with distinct lower and upper forms becomes a bracketed pair, and characters
        // listed in the second argument get a backslash: IGNORECASE("a.b",".") gives "[aA]\.[bB]".
        // A piece that would pass the limit ends the result.
        if (strXtab_lower[c] != strXtab_upper[c])
            piece = std::string("[") + (char)strXtab_lower[c] + (char)strXtab_upper[c] + "]";
        else if (c && specials.find((char)c) != std::string::npos)
            piece = std::string("\\") + (char)c;
        else
            piece = std::string(1, (char)c);
        if (out.size() + piece.size() > kMax) break;
        out += piece;
    }
    put(r, size, out);
}

void fnWords(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    _SCRIPTputf(r, size, "%d", (int)splitWords(ARG(1), separators(argc, argv, 2)).size());
}

void fnWord(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    r[0] = 0;
    long n;
    if (!countArg(argv, argc, 2, &n)) return;
    std::string s = ARG(1);
    auto words = splitWords(s, separators(argc, argv, 3));
    long i = wordIndex(n, words.size());
    // A word number out of range in either direction leaves an empty result.
    if (i >= 0) put(r, size, s.substr(words[(size_t)i].start, words[(size_t)i].length));
}

void fnOffsetOfWordN(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    r[0] = 0;
    long n;
    if (!countArg(argv, argc, 2, &n)) return;
    auto words = splitWords(ARG(1), separators(argc, argv, 3));
    long i = wordIndex(n, words.size());
    // The offset of the word's first character counts from 1; 0 when there is no such word.
    _SCRIPTputf(r, size, "%d", i >= 0 ? (int)words[(size_t)i].start + 1 : 0);
}

void fnWordIndex(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    std::string s = ARG(1), seps = separators(argc, argv, 3);
    size_t at = findWholeWord(s, ARG(2), seps);
    if (at == std::string::npos) {
        _SCRIPTput(r, size, "0");
        return;
    }
    // WORDINDEX gives the character offset of the match. WORDNUMBER gives the number of the word
    // that starts at that offset, and 0 when no word from splitWords starts there.
    if (!strcmp(argv[0], "WORDINDEX")) {
        _SCRIPTputf(r, size, "%d", (int)at + 1);
        return;
    }
    auto words = splitWords(s, seps);
    int number = 0;
    for (size_t i = 0; i < words.size(); i++)
        if (words[i].start == at) number = (int)i + 1;
    _SCRIPTputf(r, size, "%d", number);
}

void fnGamut(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 3, 5);
    std::string seps = separators(argc, argv, 5);
    std::string list = ARG(2), values = ARG(3), w = ARG(1);
    auto listWords = splitWords(list, seps);
    long found = -1;
    // GAMUT(word, list, values, default, separators) finds the word's position in the list with
    // strxcmp on the lower-case table and returns the value word at that same position. The
    // default is returned when the word is absent, and an empty text when the values are fewer
    // than the list words.
    for (size_t i = 0; i < listWords.size() && found < 0; i++)
        if (strxcmp(strXtab_lower, list.substr(listWords[i].start, listWords[i].length).c_str(), w.c_str()) == 0)
            found = (long)i;
    if (found < 0) {
        _SCRIPTput(r, size, ARG(4));
        return;
    }
    auto valueWords = splitWords(values, seps);
    if ((size_t)found < valueWords.size())
        put(r, size, values.substr(valueWords[(size_t)found].start, valueWords[(size_t)found].length));
    else
        r[0] = 0;
}

void fnToken(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 2, 3);
    r[0] = 0;
    long n = 0;
    // Without a third argument the count stays 0 and the result is empty.
    if (argc >= 3 && !countArg(argv, argc, 3, &n)) return;
    if (n == 0) return;
    std::string s = ARG(1), seps = ARG(2);
    std::vector<std::string> tokens(1);
    // Unlike splitWords, adjacent separators give empty tokens: "a,,b" with "," gives "a", "" and
    // "b", so token 3 is "b" and token -1 is also "b".
    for (char c : s) {
        if (seps.find(c) != std::string::npos)
            tokens.emplace_back();
        else
            tokens.back() += c;
    }
    long i = wordIndex(n, tokens.size());
    if (i >= 0) put(r, size, tokens[(size_t)i]);
}

void fnUniqSortWord(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 1, 2);
    std::string s = ARG(1), seps = separators(argc, argv, 2);
    std::vector<std::string> words;
    for (const Word& w : splitWords(s, seps)) words.push_back(s.substr(w.start, w.length));
    std::string out;
    if (!strcmp(argv[0], "SORTWORD")) {
        // SORTWORD orders words bytewise. Each word in both forms is followed by the first
        // separator, so a non-empty result ends with one.
        std::sort(words.begin(), words.end());
        for (const auto& w : words) out += w + seps[0];
    } else {
        // UNIQWORD drops a word only when strxcmp on the lower-case table finds it equal to the
        // word before it, so only adjacent duplicates go and the order is kept.
        for (size_t i = 0; i < words.size(); i++)
            if (i == 0 || strxcmp(strXtab_lower, words[i].c_str(), words[i - 1].c_str()) != 0) out += words[i] + seps[0];
    }
    put(r, size, out);
}

// MAPCHAR and its relatives: the expression runs in a nested interpreter once per character or word, with
// the variable named by the second argument holding the current item.
void fnMap(char* r, int size, int argc, char** argv) {
    _SCRIPTcheckArgs(argv, argc, 3, 4);
    r[0] = 0;
    if (argc < 3) return;
    std::string name = argv[0];
    bool words = name.find("WORD") != std::string::npos;
    // The first letter of the called name picks the mode: MAP..., PICK... or COUNT....
    char kind = name[0];  // M map, P pick, C count
    _Strpool* saved = _SCRIPT__context.vars;
    _Strpool* pool = saved;
    _Strpool* temporary = nullptr;
    // Without a variable pool in the context, a temporary one is made for this call and destroyed
    // after it.
    if (!pool) {
        temporary = pool = STRPOOLnew(3);
        if (!pool) {
            _SCRIPTerror(6006, "script variables");
            return;
        }
    }
    std::string text = argv[1], var = argv[2], expr = argv[3];
    std::vector<std::string> items;
    if (words) {
        for (const Word& w : splitWords(text, separators(argc, argv, 4))) items.push_back(text.substr(w.start, w.length));
    } else {
        for (char c : text) items.emplace_back(1, c);
    }
    // The variable's earlier value is saved here and put back after the loop, so the caller's
    // variable of the same name keeps its value when a pool already existed.
    void* previous = STRPOOLfind(pool, var.c_str());
    char item[SCRIPT_RESULT_SIZE];
    char one[SCRIPT_RESULT_SIZE];
    _SCRIPT__context.vars = pool;
    std::string out;
    long count = 0;
    for (const std::string& it : items) {
        // Each item is cut to the result size before it is stored in the variable.
        _SCRIPTput(item, sizeof item, it.c_str());
        STRPOOLadd(pool, var.c_str(), item);
        // One failed evaluation discards everything built so far, both the output and the count.
        if (!_SCRIPTnestedEval(argv[0], expr.c_str(), one, sizeof one)) {
            out.clear();
            count = 0;
            break;
        }
        // MAP appends each result, PICK appends each item whose result is true, and COUNT counts
        // those items: COUNTCHAR over "a1b2" with an expression true for digits gives 2.
        if (kind == 'M')
            out += one;
        else if (_SCRIPTisTrue(one))
            kind == 'P' ? (void)(out += it) : (void)count++;
        if (out.size() >= kMax) break;
    }
    if (temporary)
        STRPOOLdestroy(temporary);
    else
        STRPOOLadd(pool, var.c_str(), previous);
    // The context's pool is restored even when a temporary one was used, so later calls see the
    // caller's variables.
    _SCRIPT__context.vars = saved;
    if (kind == 'C')
        _SCRIPTputLong(r, size, count);
    else
        put(r, size, out);
}

}  // namespace

int _SCRIPTaddStringFunctions(_Script* s) {
    static const struct {
        const char* name;
        ScriptFunction f;
    } table[] = {{"LENGTH", fnLength},       {"INDEX", fnIndex},
                 {"SUBSTR", fnSubstr},       {"LEFT", fnLeftRight},
                 {"RIGHT", fnLeftRight},     {"TOLOWER", fnCase},
                 {"TOUPPER", fnCase},        {"TRANSLATE", fnTranslate},
                 {"REVERSE", fnReverse},     {"STRIP", fnStrip},
                 {"CHANGE", fnChange},       {"JOIN", fnJoin},
                 {"CAT", fnJoin},            {"DJOIN", fnDjoin},
                 {"DCAT", fnDjoin},          {"CHAR", fnChar},
                 {"CODE", fnCode},           {"PAGENUM", fnPageNum},
                 {"IGNORECASE", fnIgnoreCase}, {"WORDS", fnWords},
                 {"WORD", fnWord},           {"WORDINDEX", fnWordIndex},
                 {"WORDNUMBER", fnWordIndex}, {"OFFSETOFWORDN", fnOffsetOfWordN},
                 {"GAMUT", fnGamut},         {"TOKEN", fnToken},
                 {"UNIQWORD", fnUniqSortWord}, {"SORTWORD", fnUniqSortWord},
                 {"MAPCHAR", fnMap},         {"PICKCHAR", fnMap},
                 {"COUNTCHAR", fnMap},       {"MAPWORD", fnMap},
                 {"PICKWORD", fnMap},        {"COUNTWORD", fnMap}};
    int r = 1;
    for (const auto& t : table) r = SCRIPTaddFunction(s, t.name, t.f);
    // Their results depend on their arguments alone, and they report nothing with these numbers of arguments.
    static const struct {
        ScriptFunction f;
        int min, max;
    } pure[] = {{fnJoin, 0, 999}, {fnChar, 1, 1}};
    for (const auto& p : pure) _SCRIPTaddPureFunction(p.f, p.min, p.max);
    return r;
}
