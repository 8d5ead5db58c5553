// Word parser: single-byte and Shift-JIS hooks, and the loop that cuts a text into words and punctuation.
#include "base/words.h"

#include <stdint.h>
#include <string.h>

#include "base/chartab.h"
#include "base/mbcs.h"
#include "base/os.h"

namespace {

typedef const unsigned char* Pos;

// Single-byte classes from the global class table. The table may be changed by a locale's class files at
// any time, so it is read as it is, character by character; _classes is the array strItab_global points
// at, named directly so that no pointer is loaded to reach it.
unsigned char (&_classes)[256] = STRlocal_strItab_global;
bool _space(int c) { return strItab_global[c & 0xFF] & STR_SPACE; }
bool _punct(int c) { return strItab_global[c & 0xFF] & STR_PUNCT; }

// Shift-JIS: lead bytes, and the single-byte class of half-width characters.
bool _lead(int c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
int _halfClass(int c) { return STR_SBCS_cclass(OS_CODESET_SJIS, c, nullptr); }
bool _hiragana(int code) { return code >= 0x829F && code <= 0x82F1; }
bool _kanji(int code) { return code == 0x8158 || code > 0x889E; }
bool _katakana(int code) { return (code >= 0x8340 && code <= 0x8396) || code == 0x815B; }

// Whether the text being parsed is Shift-JIS (its hooks are installed): outputs then keep double-byte
// characters whole.
bool _UTIL__WORD_SJIS = false;

// ---------------------------------------------------------------------------------------------------------
// Single-byte hooks.

// The single-byte scanners, shared by the hooks and by the parser's own loop. NUL ends every run, whatever
// class the table gives it.
inline Pos _sbSkipSpaces(Pos p) {
    const unsigned char* cls = _classes;
    while (*p && (cls[*p] & STR_SPACE)) p++;
    return p;
}

inline Pos _sbSkipPunct(Pos p) {
    const unsigned char* cls = _classes;
    while (*p && (cls[*p] & (STR_SPACE | STR_PUNCT))) p++;
    return p;
}

inline Pos _sbSkipWord(Pos p) {
    const unsigned char* cls = _classes;
    // Four characters a round: words are mostly several characters long.
    auto stops = [cls](unsigned c) { return c == 0 || (cls[c] & (STR_SPACE | STR_PUNCT)); };
    for (;; p += 4) {
        if (stops(p[0])) return p;
        if (stops(p[1])) return p + 1;
        if (stops(p[2])) return p + 2;
        if (stops(p[3])) return p + 3;
    }
}

// The punctuation after a word, from start: when a space was passed and the text goes on, the end steps
// back to the last space, so that the punctuation right before the next word becomes that word's leading
// punctuation.
inline Pos _sbSkipAfter(Pos start) {
    const unsigned char* cls = _classes;
    Pos p = start;
    bool sawSpace = false;
    for (unsigned c; (c = *p) != 0; p++) {
        unsigned k = cls[c];
        if (k & STR_SPACE)
            sawSpace = true;
        else if (!(k & STR_PUNCT))
            break;
    }
    if (sawSpace && *p) {
        Pos q = p - 1;
        while (q > start && (cls[*q] & (STR_SPACE | STR_PUNCT)) == STR_PUNCT) q--;
        p = q;
    }
    return p;
}

void _sbDiscard(const char** position) { *position = (const char*)_sbSkipSpaces((Pos)*position); }

void _sbBefore(const char** position) { *position = (const char*)_sbSkipPunct((Pos)*position); }

const char* _sbScan(const char** position, int* kind) {
    *position = (const char*)_sbSkipWord((Pos)*position);
    if (kind) *kind = STR_KIND_ASCII;
    return *position;
}

void _sbAfter(const char** position) { *position = (const char*)_sbSkipAfter((Pos)*position); }

// After-punctuation for Shift-JIS text, as _sbSkipAfter: skip answers 0 stop, 1 punctuation, 2 space, and
// isPunct tells what to step back over.
template <typename Skip, typename IsPunct>
void _afterWithSetBack(const char** position, Skip skip, IsPunct isPunct) {
    Pos start = (Pos)*position, p = start;
    bool sawSpace = false;
    for (int s; *p && (s = skip(p)) != 0; p++)
        if (s == 2) sawSpace = true;
    if (sawSpace && *p) {
        Pos q = p - 1;
        while (q > start && isPunct(*q)) q--;
        p = q;
    }
    *position = (const char*)p;
}

// ---------------------------------------------------------------------------------------------------------
// Shift-JIS hooks.

void _sjDiscard(const char** position) {
    Pos p = (Pos)*position;
    for (;;) {
        if (!*p) break;
        if (_lead(*p)) {
            if (!p[1]) break;
            int code = (p[0] << 8) | p[1];
            if ((code >= 0x8140 && code <= 0x81FF) || (code >= 0x8740 && code <= 0x879C) ||
                (code >= 0x849F && code <= 0x84BE)) {
                p += 2;
                continue;
            }
            break;
        }
        if (*p < 0x80 && _space(*p)) {
            p++;
            continue;
        }
        break;
    }
    *position = (const char*)p;
}

// 0 stop, 1 punctuation, 2 space: single-byte characters by the global class table, half-width ones by
// their single-byte class; a lead byte stops.
int _sjPuncClass(Pos p) {
    int c = *p;
    if (!c || _lead(c)) return 0;
    if (c < 0x80) return _space(c) ? 2 : _punct(c) ? 1 : 0;
    return (_halfClass(c) & STR_CC_PUNCT) ? 1 : 0;
}

void _sjBefore(const char** position) {
    Pos p = (Pos)*position;
    while (_sjPuncClass(p)) p++;
    *position = (const char*)p;
}

void _sjAfter(const char** position) {
    _afterWithSetBack(position, _sjPuncClass, [](int c) {
        return c < 0x80 ? (_punct(c) && !_space(c)) : (!_lead(c) && (_halfClass(c) & STR_CC_PUNCT));
    });
}

// The Shift-JIS word scanner; algorithm 2 makes overlapping pairs, 3 runs of hiragana.
const char* _sjScan(const char** position, int* kind, int algorithm) {
    Pos p = (Pos)*position;
    Pos cont = nullptr;
    int k = 0;
    int c = *p;
    if (!c) {
        k = 0;
    } else if (_lead(c)) {
        if (!p[1]) {
            p++;  // a lead byte at the end of the text: a word of that byte alone
        } else {
            int code = (c << 8) | p[1];
            auto codeAt = [](Pos q) { return _lead(q[0]) && q[1] ? (q[0] << 8) | q[1] : -1; };
            if (_hiragana(code) || _kanji(code)) {
                k = _hiragana(code) ? STR_KIND_HIRAGANA : STR_KIND_KANJI;
                p += 2;
                if (algorithm == 3 && k == STR_KIND_HIRAGANA) {
                    while (_hiragana(codeAt(p))) p += 2;
                } else if (algorithm == 2) {
                    Pos q = p;
                    if (*q == '\r') q++;
                    int next = codeAt(q);
                    if (next >= 0 && (_hiragana(next) || _kanji(next))) {
                        cont = q;  // the next word starts at the second character
                        p = q + 2;
                    }
                }
            } else {
                bool (*same)(int) = nullptr;
                if (code >= 0x824F && code <= 0x829A) {
                    k = STR_KIND_ASCII;
                    same = [](int x) { return x >= 0x824F && x <= 0x829A; };
                } else if (_katakana(code)) {
                    k = STR_KIND_KATAKANA;
                    same = _katakana;
                } else if (code >= 0x839F && code <= 0x83D6) {
                    k = STR_KIND_GREEK;
                    same = [](int x) { return x >= 0x839F && x <= 0x83D6; };
                } else if (code >= 0x8440 && code <= 0x8491) {
                    k = STR_KIND_CYRILLIC;
                    same = [](int x) { return x >= 0x8440 && x <= 0x8491; };
                }
                p += 2;
                if (same)
                    while (same(codeAt(p))) p += 2;
            }
        }
    } else if (c < 0x80) {
        k = STR_KIND_ASCII;
        while (*p && *p < 0x80 && !_space(*p) && !_punct(*p)) p++;
    } else if (c >= 0xA0 && c <= 0xDF) {
        k = STR_KIND_HALF_KANA;
        while (*p >= 0xA0 && *p <= 0xDF && !(_halfClass(*p) & STR_CC_PUNCT)) p++;
    } else {
        OSprintf("\nUnknown JIS byte: %x", c);
        p++;
    }
    *position = (const char*)p;
    if (kind) *kind = k;
    return (const char*)(cont ? cont : p);
}

const char* _sjScanBasic(const char** position, int* kind) { return _sjScan(position, kind, 0); }
const char* _sjScanPairs(const char** position, int* kind) { return _sjScan(position, kind, 2); }
const char* _sjScanHiragana(const char** position, int* kind) { return _sjScan(position, kind, 3); }

// ---------------------------------------------------------------------------------------------------------

// Copies [from, to) into out (size bytes), leaving out single-byte spaces and keeping double-byte
// characters whole; cut at size - 1 bytes.
void _copyOut(char* out, int size, Pos from, Pos to) {
    if (!out || size <= 0) return;
    int n = 0;
    for (Pos p = from; p < to;) {
        if (_UTIL__WORD_SJIS && _lead(*p) && p + 1 < to) {
            if (n + 2 > size - 1) break;
            out[n++] = (char)p[0];
            out[n++] = (char)p[1];
            p += 2;
            continue;
        }
        bool space = _UTIL__WORD_SJIS ? (*p < 0x80 && _space(*p)) : _space(*p);
        if (!space) {
            if (n + 1 > size - 1) break;
            out[n++] = (char)*p;
        }
        p++;
    }
    out[n] = '\0';
}

const char* _UTIL__WORD_POSITION = nullptr;

// Copies the punctuation [from, to) of single-byte text into out (size bytes) without its spaces, cut at
// size - 1 bytes, as _copyOut does.
inline void _sbCopyPunct(char* out, int size, Pos from, Pos to) {
    const unsigned char* cls = _classes;
    char* o = out;
    char* end = out + size - 1;
    for (Pos p = from; p < to; p++) {
        if (cls[*p] & STR_SPACE) continue;
        if (o == end) break;
        *o++ = (char)*p;
    }
    *o = '\0';
}

// Copies n bytes, n mostly small, with a few fixed-size moves instead of a call, reading nothing outside
// [from, from + n).
inline void _copyShort(char* out, Pos from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(out, &a, 8);
        memcpy(out + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(out, &a, 4);
        memcpy(out + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
        out[0] = (char)from[0];
        out[n / 2] = (char)from[n / 2];
        out[n - 1] = (char)from[n - 1];
    } else if (n > 16) {
        memcpy(out, from, n);
    }
}

// The parser's loop for the single-byte hooks, in one pass and without calls through the hooks: the same
// segments, outputs and saved position as the general loop gives with them. Every output given is written:
// the word and its punctuation, or empty texts. Punc tells whether punctuation outputs may be given (the
// index builder and the word counts ask for none, and go without their work). Kept out of line, like the
// general loop, so that UTILgetNextWordAndPunc only chooses and passes its arguments on.
template <bool Punc>
[[gnu::noinline]] const char* _sbNextWordAndPunc(const char* text, char* word, int wordSize, char* before,
                                                 char* after, int puncSize, int* kind) {
    Pos pos = (Pos)(text ? text : _UTIL__WORD_POSITION);
    Pos start, wordStart;
    if (!pos || !*pos || !*(wordStart = _sbSkipPunct(start = _sbSkipSpaces(pos)))) {
        // Nothing but spaces and punctuation is left: no word.
        if (word && wordSize > 0) word[0] = '\0';
        if (Punc && before) before[0] = '\0';
        if (Punc && after) after[0] = '\0';
        _UTIL__WORD_POSITION = nullptr;
        return nullptr;
    }
    if (Punc && before) _sbCopyPunct(before, puncSize, start, wordStart);
    Pos p = _sbSkipWord(wordStart);
    if (word && wordSize > 0) {
        size_t n = (size_t)(p - wordStart);
        if (n > (size_t)wordSize - 1) n = (size_t)wordSize - 1;
        _copyShort(word, wordStart, n);
        word[n] = '\0';
    }
    if (kind) *kind = STR_KIND_ASCII;
    // Most often one space and the next word follow: no punctuation after the word, and the next call goes
    // on at that space (not past it: hooks or classes changed before that call must see what they would
    // have seen).
    const unsigned char* cls = _classes;
    if (p[0] && (cls[p[0]] & STR_SPACE) && p[1] && !(cls[p[1]] & (STR_SPACE | STR_PUNCT))) {
        if (Punc && after) after[0] = '\0';
        _UTIL__WORD_POSITION = (const char*)p;
        return (const char*)start;
    }
    Pos cont = _sbSkipAfter(p);
    if (Punc && after) _sbCopyPunct(after, puncSize, p, cont);
    // The word holds at least one character, so the parser always moves on.
    _UTIL__WORD_POSITION = (const char*)cont;
    return (const char*)start;
}

// The parser's loop through the installed hooks.
[[gnu::noinline]] const char* _hookNextWordAndPunc(const char* text, char* word, int wordSize, char* before,
                                                   char* after, int puncSize, int* kind) {
    if (word && wordSize > 0) word[0] = '\0';
    if (before && puncSize > 0) before[0] = '\0';
    if (after && puncSize > 0) after[0] = '\0';
    const char* pos = text ? text : _UTIL__WORD_POSITION;
    if (!pos || !*pos) {
        _UTIL__WORD_POSITION = nullptr;
        return nullptr;
    }
    const char* start = pos;
    UTILdiscardPrefix(&start);
    const char* cursor = start;
    if (*start && UTILbeforePunc) {
        UTILbeforePunc(&cursor);
        _copyOut(before, puncSize, (Pos)start, (Pos)cursor);
    }
    // Nothing but spaces and punctuation is left: no word.
    if (!*cursor) {
        if (before && puncSize > 0) before[0] = '\0';
        _UTIL__WORD_POSITION = nullptr;
        return nullptr;
    }
    const char* wordStart = cursor;
    const char* cont = UTILscanWord(&cursor, kind);
    _copyOut(word, wordSize, (Pos)wordStart, (Pos)cursor);
    if (cont == cursor && UTILafterPunc) {
        const char* afterStart = cursor;
        UTILafterPunc(&cursor);
        _copyOut(after, puncSize, (Pos)afterStart, (Pos)cursor);
        cont = cursor;
    }
    // Whatever the hooks do, the parser moves on: a call that consumed nothing steps over one character.
    if (!cont || cont <= pos) cont = pos + (_UTIL__WORD_SJIS && _lead((unsigned char)*pos) && pos[1] ? 2 : 1);
    _UTIL__WORD_POSITION = cont;
    return start;
}

}  // namespace

UtilWordHook UTILdiscardPrefix = _sbDiscard;
UtilWordHook UTILbeforePunc = _sbBefore;
UtilScanHook UTILscanWord = _sbScan;
UtilWordHook UTILafterPunc = _sbAfter;

void UTILsetWordParser(int codeset, int algorithm) {
    if (codeset == 0 || codeset == 1) {
        UTILdiscardPrefix = _sbDiscard;
        UTILbeforePunc = _sbBefore;
        UTILscanWord = _sbScan;
        UTILafterPunc = _sbAfter;
        _UTIL__WORD_SJIS = false;
    } else if (codeset == OS_CODESET_SJIS) {
        UTILdiscardPrefix = _sjDiscard;
        UTILbeforePunc = _sjBefore;
        UTILafterPunc = _sjAfter;
        _UTIL__WORD_SJIS = true;
        switch (algorithm) {
            case 0: case 1: case 4: UTILscanWord = _sjScanBasic; break;
            case 2: UTILscanWord = _sjScanPairs; break;
            case 3: UTILscanWord = _sjScanHiragana; break;
            default: OSprintf("\nUnknown algorithm: %d", algorithm); break;
        }
    } else {
        OSprintf("\nUnknown codeset: %d", codeset);
    }
}

const char* UTILgetNextWordAndPunc(const char* text, char* word, int wordSize, char* before, char* after,
                                   int puncSize, int* kind) {
    if (UTILscanWord == _sbScan && UTILdiscardPrefix == _sbDiscard && UTILbeforePunc == _sbBefore &&
        UTILafterPunc == _sbAfter && !_UTIL__WORD_SJIS)
        return (before || after) && puncSize > 0
                   ? _sbNextWordAndPunc<true>(text, word, wordSize, before, after, puncSize, kind)
                   : _sbNextWordAndPunc<false>(text, word, wordSize, nullptr, nullptr, 0, kind);
    return _hookNextWordAndPunc(text, word, wordSize, before, after, puncSize, kind);
}

int UTILgetWordCount(const char* text) {
    if (!text) return 0;
    if (UTILscanWord == _sbScan && UTILdiscardPrefix == _sbDiscard && UTILbeforePunc == _sbBefore &&
        UTILafterPunc == _sbAfter && !_UTIL__WORD_SJIS) {
        // With the single-byte hooks every word the parser gives is a run of characters that are neither
        // spaces nor punctuation, and every such run is a word: counting the runs counts the words. The
        // parser's position is left as its last call leaves it.
        const unsigned char* cls = _classes;
        int n = 0;
        bool inWord = false;
        for (Pos p = (Pos)text; *p; p++) {
            bool w = !(cls[*p] & (STR_SPACE | STR_PUNCT));
            n += w && !inWord;
            inWord = w;
        }
        _UTIL__WORD_POSITION = nullptr;
        return n;
    }
    int n = 0;
    for (const char* p = text; UTILgetNextWordAndPunc(p, nullptr, 0, nullptr, nullptr, 0, nullptr); p = nullptr) n++;
    return n;
}

const char* UTILfindWordEnd(const char* text) {
    if (!text) return text;
    const char* cursor = text;
    const char* result = UTILscanWord(&cursor, nullptr);
    return result > text ? result - 1 : text;
}
