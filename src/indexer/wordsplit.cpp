// Word splitters of the index builder.
#include "indexer/wordsplit.h"

#include <string.h>

#include "base/chartab.h"

namespace {

inline bool _isPunct(unsigned char c) { return (strItab_global[c] & STR_PUNCT) != 0; }
inline bool _isSpace(unsigned char c) { return (strItab_global[c] & STR_SPACE) != 0; }
inline bool _isBreak(unsigned char c) { return _isPunct(c) || _isSpace(c); }

const char* getNextWordPosition = nullptr;
const char* mbPosition = nullptr;
const char* mb2Position = nullptr;

// Copies n bytes of src, leaving out spaces when asked, cut to size - 1 bytes.
void _copyCut(char* out, int size, const char* src, size_t n, bool dropSpaces) {
    if (!out || size <= 0) return;
    int k = 0;
    for (size_t i = 0; i < n && k < size - 1; i++) {
        if (dropSpaces && _isSpace((unsigned char)src[i])) continue;
        out[k++] = src[i];
    }
    out[k] = 0;
}

// One step of the double-byte splitters; pairs selects overlapping pairs of double-byte characters.
const char* _mbStep(const char** state, const char* text, char* word, int wordSize, char* before, char* after,
                    int puncSize, bool pairs) {
    if (word && wordSize < (pairs ? 5 : 3)) return nullptr;
    bool fresh = text != nullptr;
    const char* p = fresh ? text : *state;
    if (!p) return nullptr;
    while (*p && _isSpace((unsigned char)*p)) p++;
    if (!*p) {
        *state = nullptr;
        return nullptr;
    }
    const char* item = p;
    // Leading punctuation: on a new text the run of punctuation and spaces, else punctuation only.
    const char* q = p;
    while (*q && (_isPunct((unsigned char)*q) || (fresh && _isSpace((unsigned char)*q)))) q++;
    _copyCut(before, puncSize, p, (size_t)(q - p), fresh);
    p = q;
    // The word.
    const char* w = p;
    const char* next;  // where scanning goes on
    size_t wordLen;
    if ((unsigned char)*w & 0x80) {
        size_t charLen = w[1] ? 2 : 1;
        wordLen = charLen;
        if (pairs && charLen == 2 && ((unsigned char)w[2] & 0x80) && w[3]) wordLen = 4;
        next = w + charLen;
    } else {
        const char* e = w;
        while (*e && !_isBreak((unsigned char)*e) && !((unsigned char)*e & 0x80)) e++;
        wordLen = (size_t)(e - w);
        next = e;
    }
    if (word) {
        size_t n = wordLen < (size_t)wordSize - 1 ? wordLen : (size_t)wordSize - 1;
        memcpy(word, w, n);
        word[n] = 0;
    }
    // Trailing punctuation: up to the last space of the run that follows; what comes after that space is
    // the next word's leading punctuation.
    const char* r = next;
    const char* lastSpace = nullptr;
    while (*r && _isBreak((unsigned char)*r)) {
        if (_isSpace((unsigned char)*r)) lastSpace = r;
        r++;
    }
    const char* end = lastSpace ? lastSpace + 1 : r;
    _copyCut(after, puncSize, next, (size_t)(end - next), true);
    *state = end;
    return item;
}

}  // namespace

const char* UTILgetNextWord(const char* text, char* word, int size) {
    const char* p = text ? text : getNextWordPosition;
    if (!p) return nullptr;
    while (*p && _isBreak((unsigned char)*p)) p++;
    if (!*p) {
        getNextWordPosition = nullptr;
        return nullptr;
    }
    const char* e = p;
    while (*e && !_isBreak((unsigned char)*e)) e++;
    getNextWordPosition = e;
    if (word && size > 0) {
        size_t n = (size_t)(e - p) < (size_t)size - 1 ? (size_t)(e - p) : (size_t)size - 1;
        memcpy(word, p, n);
        word[n] = 0;
    }
    return p;
}

const char* UTILmbGetNextWordAndPunc(const char* text, char* word, int wordSize, char* before, char* after,
                                     int puncSize) {
    return _mbStep(&mbPosition, text, word, wordSize, before, after, puncSize, false);
}

const char* UTILmb2charGetNextWordAndPunc(const char* text, char* word, int wordSize, char* before,
                                          char* after, int puncSize) {
    return _mbStep(&mb2Position, text, word, wordSize, before, after, puncSize, true);
}
