// String functions.
#include "base/str.h"

#include <limits.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "base/chartab.h"
#include "base/os.h"

namespace {

// A null table maps each byte to itself, so every x function given a null table compares byte for
// byte; the cast to unsigned char keeps bytes above 127 from giving a negative index.
inline unsigned char _STRmap(const unsigned char* table, char c) {
    return table ? table[(unsigned char)c] : (unsigned char)c;
}

inline int _STRinSet(const char* set, char c) {
    // The terminator never counts as a member, although strchr would find it in any set, so scans
    // stop at the end of text instead of matching it; a null set holds nothing.
    return c && set && strchr(set, c) != nullptr;
}

// Whether the length characters at p equal those of word, through table (null: byte for byte). p has at
// least length characters before its end, or a terminator that then differs.
int _STRmatch(const unsigned char* table, const char* p, const char* word, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (!p[i] || _STRmap(table, p[i]) != _STRmap(table, word[i])) return 0;
    }
    return 1;
}

char* _STRfind(const unsigned char* table, const char* text, const char* pattern) {
    // An empty text or pattern gives null, so an empty pattern never matches at the start.
    if (!text || !pattern || !*text || !*pattern) return nullptr;
    size_t length = strlen(pattern);
    for (const char* p = text; *p; p++)
        if (_STRmatch(table, p, pattern, length)) return (char*)p;
    return nullptr;
}

char* _STRrfind(const unsigned char* table, const char* text, const char* pattern) {
    if (!text || !pattern || !*text || !*pattern) return nullptr;
    // The scan starts at the last place the whole pattern fits (text length 10, pattern 3: offset
    // 7) and moves left; it leaves by the break at text, so p never steps before the first
    // character.
    size_t length = strlen(pattern), textLength = strlen(text);
    if (length > textLength) return nullptr;
    for (const char* p = text + (textLength - length);; p--) {
        if (_STRmatch(table, p, pattern, length)) return (char*)p;
        if (p == text) break;
    }
    return nullptr;
}

int _STRbounded(const char* text, const char* p, size_t length, const char* delimiters) {
    // p[-1] is read only when p is past the start, and p[length] lies within the text because the
    // match succeeded; with a null delimiter set only a word that fills the whole text is bounded.
    return (p == text || _STRinSet(delimiters, p[-1])) && (!p[length] || _STRinSet(delimiters, p[length]));
}

char* _STRbound(const unsigned char* table, const char* text, const char* word, const char* delimiters) {
    if (!text || !word || !*word) return nullptr;
    size_t length = strlen(word);
    for (const char* p = text; *p; p++)
        if (_STRmatch(table, p, word, length) && _STRbounded(text, p, length, delimiters)) return (char*)p;
    return nullptr;
}

char* _STRrbound(const unsigned char* table, const char* text, const char* word, const char* delimiters) {
    if (!text || !word || !*word) return nullptr;
    size_t length = strlen(word), textLength = strlen(text);
    if (length > textLength) return nullptr;
    for (const char* p = text + (textLength - length);; p--) {
        if (_STRmatch(table, p, word, length) && _STRbounded(text, p, length, delimiters)) return (char*)p;
        if (p == text) break;
    }
    return nullptr;
}

// Puts the text result into a buffer of size bytes; null, and the buffer unchanged, when it does not fit.
char* _STRstore(char* buffer, int size, const std::string& result) {
    // The result needs its length plus one byte for the terminator, so size 4 takes "abc" but
    // refuses "abcd".
    if (!buffer || size < 1 || result.size() >= (size_t)size) return nullptr;
    memcpy(buffer, result.c_str(), result.size() + 1);
    return buffer;
}

// strxncpy's mapped copy as a text.
std::string _STRxncopy(const unsigned char* table, const char* source, int n, int* terminated) {
    // As in strxncpy, at least one character is taken.
    if (n < 1) n = 1;
    std::string out;
    int i = 0;
    for (; i < n && source[i]; i++) out += (char)_STRmap(table, source[i]);
    *terminated = !source[i] || i < n;
    return out;
}

// The tokenisers' shared step: the next run of characters for which qualifies(c) is true.
template <typename Qualifies>
char* _STRnextToken(char** cursor, char* text, Qualifies qualifies) {
    // A non-null text starts a new tokenisation; null resumes from the saved cursor, and a null
    // cursor gives null.
    char* p = text ? text : *cursor;
    if (!p) return nullptr;
    while (*p && !qualifies(*p)) p++;
    // Running out of text while skipping clears the cursor, so later calls with a null text keep
    // returning null.
    if (!*p) {
        *cursor = nullptr;
        return nullptr;
    }
    char* token = p;
    while (*p && qualifies(*p)) p++;
    // The NUL overwrites the first character after the token, so the next call starts just past
    // it; at the end of text the cursor rests on the terminator and the next call finds nothing.
    if (*p) {
        *p = '\0';
        *cursor = p + 1;
    } else {
        *cursor = p;
    }
    return token;
}

// One cursor per tokeniser, so strtokof, strtokisa and strtokisnota can be interleaved without
// disturbing each other, but each function follows only one text at a time.
char* _STRtokofCursor = nullptr;
char* _STRtokisaCursor = nullptr;
char* _STRtokisnotaCursor = nullptr;

}  // namespace

char* strany(const char* text, const char* set) {
    if (!text) return nullptr;
    for (const char* p = text; *p; p++)
        if (_STRinSet(set, *p)) return (char*)p;
    return nullptr;
}

char* strnotany(const char* text, const char* set) {
    if (!text) return nullptr;
    for (const char* p = text; *p; p++)
        if (!_STRinSet(set, *p)) return (char*)p;
    return nullptr;
}

char* strrany(const char* text, const char* set) {
    if (!text || !*text) return nullptr;
    // The test p-- != text steps back before the body runs, so the body sees the last character
    // first and the first one last without forming a pointer before text.
    for (const char* p = text + strlen(text); p-- != text;)
        if (_STRinSet(set, *p)) return (char*)p;
    return nullptr;
}

char* strrnotany(const char* text, const char* set) {
    if (!text || !*text) return nullptr;
    for (const char* p = text + strlen(text); p-- != text;)
        if (!_STRinSet(set, *p)) return (char*)p;
    return nullptr;
}

char* strcatc(char* text, int c) {
    size_t n = strlen(text);
    text[n] = (char)c;
    text[n + 1] = '\0';
    return text;
}

char* strlcatc(char* text, int c) {
    // Moving strlen+1 bytes shifts the terminator too; the buffer needs one byte more than the
    // current text.
    memmove(text + 1, text, strlen(text) + 1);
    text[0] = (char)c;
    return text;
}

char* strlcat(char* text, const char* prefix) {
    return strlncat(text, prefix, INT_MAX);
}

char* strlncat(char* text, const char* prefix, int n) {
    if (!prefix || n <= 0) return text;
    // n bounds the prefix length: prefix "abcdef" with n 3 gives k 3, and only "abc" is placed
    // before text.
    size_t k = strnlen(prefix, (size_t)n);
    if (k == 0) return text;
    // memmove, because text moves right over itself by k bytes.
    memmove(text + k, text, strlen(text) + 1);
    memcpy(text, prefix, k);
    return text;
}

char* strcatcSized(char* text, int size, int c) {
    // The text, one new character and the terminator need length+2 bytes, so size 5 allows a text
    // of at most 3 characters; a text without a terminator inside the buffer makes strnlen return
    // size and is refused.
    if (!text || size < 1 || strnlen(text, size) + 2 > (size_t)size) return nullptr;
    return strcatc(text, c);
}

char* strlcatcSized(char* text, int size, int c) {
    if (!text || size < 1 || strnlen(text, size) + 2 > (size_t)size) return nullptr;
    return strlcatc(text, c);
}

char* strlcatSized(char* text, int size, const char* prefix) {
    return strlncatSized(text, size, prefix, INT_MAX);
}

char* strlncatSized(char* text, int size, const char* prefix, int n) {
    if (!text || size < 1) return nullptr;
    size_t length = strnlen(text, size);
    // A length equal to size means no terminator lies within the buffer.
    if (length >= (size_t)size) return nullptr;
    // k is the count strlncat will insert, so the check covers exactly the old text, k prefix
    // characters and the terminator.
    size_t k = (prefix && n > 0) ? strnlen(prefix, (size_t)n) : 0;
    if (length + k + 1 > (size_t)size) return nullptr;
    return strlncat(text, prefix, n);
}

char* strffind(const char* text, const char* pattern) {
    return _STRfind(nullptr, text, pattern);
}

char* strrfind(const char* text, const char* pattern) {
    return _STRrfind(nullptr, text, pattern);
}

char* strbound(const char* text, const char* word, const char* delimiters) {
    return _STRbound(nullptr, text, word, delimiters);
}

char* strrbound(const char* text, const char* word, const char* delimiters) {
    return _STRrbound(nullptr, text, word, delimiters);
}

char* strxfind(const unsigned char* table, const char* text, const char* pattern) {
    if (!text || !pattern || !*pattern) return nullptr;
    size_t length = strlen(pattern);
    // The search jumps from one position whose character maps like the pattern's first character
    // to the next, skipping positions that cannot match; with strXtab_lower either case of that
    // character qualifies.
    for (const char* p = strxchr(table, text, pattern[0]); p; p = strxchr(table, p + 1, pattern[0]))
        if (_STRmatch(table, p, pattern, length)) return (char*)p;
    return nullptr;
}

char* strxrfind(const unsigned char* table, const char* text, const char* pattern) {
    return _STRrfind(table, text, pattern);
}

char* strxbound(const unsigned char* table, const char* text, const char* word, const char* delimiters) {
    return _STRbound(table, text, word, delimiters);
}

char* strxrbound(const unsigned char* table, const char* text, const char* word, const char* delimiters) {
    return _STRrbound(table, text, word, delimiters);
}

char* strxchr(const unsigned char* table, const char* text, int c) {
    if (!text) return nullptr;
    unsigned char wanted = _STRmap(table, (char)c);
    for (const char* p = text; *p; p++)
        if (_STRmap(table, *p) == wanted) return (char*)p;
    return nullptr;
}

char* strxrchr(const unsigned char* table, const char* text, int c) {
    if (!text || !*text) return nullptr;
    unsigned char wanted = _STRmap(table, (char)c);
    for (const char* p = text + strlen(text); p-- != text;)
        if (_STRmap(table, *p) == wanted) return (char*)p;
    return nullptr;
}

char* strxlate(const unsigned char* table, char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; p++) *p = (char)_STRmap(table, *p);
    return text;
}

char* strxnlate(const unsigned char* table, char* text, int n) {
    if (!text) return nullptr;
    for (int i = 0; i < n && text[i]; i++) text[i] = (char)_STRmap(table, text[i]);
    return text;
}

char* strxmake(const unsigned char* table, const char* text) {
    char* copy = strmake(text);
    if (copy && table) strxlate(table, copy);
    return copy;
}

char* strxcpy(const unsigned char* table, char* destination, const char* source) {
    size_t i = 0;
    for (; source[i]; i++) destination[i] = (char)_STRmap(table, source[i]);
    destination[i] = '\0';
    return destination;
}

char* strxncpy(const unsigned char* table, char* destination, const char* source, int n) {
    if (n < 1) n = 1;
    int i = 0;
    for (; i < n && source[i]; i++) destination[i] = (char)_STRmap(table, source[i]);
    // When n characters were copied before the source ended, no terminator is written: n 3 from
    // "abcdef" writes "abc" only.
    if (i < n) destination[i] = '\0';
    return destination;
}

char* strxcat(const unsigned char* table, char* destination, const char* source) {
    strxcpy(table, destination + strlen(destination), source);
    return destination;
}

char* strxncat(const unsigned char* table, char* destination, const char* source, int n) {
    strxncpy(table, destination + strlen(destination), source, n);
    return destination;
}

char* strxcpySized(const unsigned char* table, char* destination, int size, const char* source) {
    // The source must be shorter than size to leave room for its terminator; bounding strnlen by
    // size stops it from running through a long source.
    if (!destination || !source || size < 1 || strnlen(source, size) >= (size_t)size) return nullptr;
    return strxcpy(table, destination, source);
}

char* strxcatSized(const unsigned char* table, char* destination, int size, const char* source) {
    if (!destination || !source || size < 1) return nullptr;
    size_t length = strnlen(destination, size);
    // The free room is size minus length bytes, one of them for the terminator: size 10 holding
    // "abcd" accepts at most 5 more characters.
    if (length >= (size_t)size || strnlen(source, size) >= (size_t)size - length) return nullptr;
    strxcpy(table, destination + length, source);
    return destination;
}

char* strxncatSized(const unsigned char* table, char* destination, int size, const char* source, int n) {
    if (!destination || !source || size < 1) return nullptr;
    size_t length = strnlen(destination, size);
    if (length >= (size_t)size) return nullptr;
    int terminated;
    // The piece is built aside, so a refused call leaves destination unchanged and the accepted
    // piece can be copied with a terminator even when n cut the source.
    std::string piece = _STRxncopy(table, source, n, &terminated);
    // The sized variant always leaves a terminated text.
    if (piece.size() >= (size_t)size - length) return nullptr;
    memcpy(destination + length, piece.c_str(), piece.size() + 1);
    return destination;
}

int strxrcmp(const unsigned char* table, const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    // The ends are aligned by skipping the longer text's extra characters: "report.txt" against
    // ".txt" skips 6 characters of the first, leaving ".txt" against ".txt".
    if (la > lb)
        a += la - lb;
    else
        b += lb - la;
    return strxcmp(table, a, b);
}

char* strreverse(char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    // Swapping n/2 pairs leaves the middle character of an odd length in place.
    for (size_t i = 0; i < n / 2; i++) {
        char t = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = t;
    }
    return text;
}

namespace {

// strchange's result as a text; 0 when the arguments are refused.
int _STRchange(std::string* out, const char* source, const char* replacement, const char* pattern, int first,
               int last) {
    // An empty pattern is refused, since strstr would find it at every position without advancing.
    if (!source || !pattern || !*source || !*pattern) return 0;
    // A null replacement deletes the chosen occurrences.
    if (!replacement) replacement = "";
    size_t length = strlen(pattern);
    int number = 0;
    const char* p = source;
    // The next search starts after the whole occurrence, so occurrences never overlap: "aaa" holds
    // one occurrence of "aa".
    for (const char* hit; (hit = strstr(p, pattern)) != nullptr; p = hit + length) {
        number++;
        out->append(p, hit - p);
        // Occurrences outside first..last are copied back unchanged: first 2, last 3, pattern "-"
        // and replacement "+" turn "a-b-c-d" into "a-b+c+d".
        if (number >= first && (last < 0 || number <= last))
            out->append(replacement);
        else
            out->append(hit, length);
    }
    // The tail after the last occurrence, or the whole source when there is none.
    out->append(p);
    return 1;
}

}  // namespace

char* strchange(char* destination, const char* source, const char* replacement, const char* pattern,
                int first, int last) {
    if (!destination) return nullptr;
    std::string out;
    if (!_STRchange(&out, source, replacement, pattern, first, last)) return nullptr;
    memcpy(destination, out.c_str(), out.size() + 1);
    return destination;
}

char* strchangeSized(char* destination, int size, const char* source, const char* replacement,
                     const char* pattern, int first, int last) {
    if (!destination) return nullptr;
    std::string out;
    if (!_STRchange(&out, source, replacement, pattern, first, last)) return nullptr;
    // The result is built in a string first, so one too long for the buffer leaves destination
    // unchanged.
    return _STRstore(destination, size, out);
}

int strtokenize(const char* text, char** fields, int count, int fieldSize, const char* separators,
                int skipEmpty) {
    if (!text || !fields || !separators || count < 1 || fieldSize < 1) return 0;
    // Every field starts empty, so fields past the ones filled read as empty texts; each field
    // must hold fieldSize bytes.
    for (int i = 0; i < count; i++) fields[i][0] = '\0';
    int current = 0, length = 0;
    for (const char* p = text; *p; p++) {
        if (_STRinSet(separators, *p)) {
            // Only the low byte of skipEmpty counts; when it is set a separator that would close
            // an empty field is skipped, so "a,,b" gives two fields instead of three and leading
            // separators make no field.
            if ((skipEmpty & 0xff) && length == 0) continue;
            // Once the last field is current, a separator ends the split and the rest of the text
            // is left out.
            if (current == count - 1) return count - 1;
            current++;
            length = 0;
        } else if (length < fieldSize - 1) {
            fields[current][length++] = *p;
            fields[current][length] = '\0';
        }
    }
    // An empty field at the end is not counted: without skipEmpty and with three fields, "a,b,"
    // gives 2.
    return current + (length > 0 ? 1 : 0);
}

char* strtokof(char* text, const char* set) {
    // Unlike strtok, the set names the characters of the tokens, not the separators.
    return _STRnextToken(&_STRtokofCursor, text, [set](char c) { return _STRinSet(set, c); });
}

char* strtokisa(char* text, const unsigned char* classTable, int bits) {
    return _STRnextToken(&_STRtokisaCursor, text,
                         [classTable, bits](char c) { return (classTable[(unsigned char)c] & bits) != 0; });
}

char* strtokisnota(char* text, const unsigned char* classTable, int bits) {
    return _STRnextToken(&_STRtokisnotaCursor, text,
                         [classTable, bits](char c) { return (classTable[(unsigned char)c] & bits) == 0; });
}

std::string STRdecodeByteRefs(const char* text) {
    std::string out;
    for (const char* p = text; *p; p++) {
        // p[1] is read only once p[0] is '&', so it lies within the text.
        if (p[0] == '&' && p[1] == '#') {
            const char* q = p + 2;
            int n = 0, digits = 0;
            // At most four digits are read, so "&#00065;" stops at the fifth digit, finds no ';'
            // and stays as written.
            while (*q >= '0' && *q <= '9' && digits < 4) {
                n = n * 10 + (*q - '0');
                q++;
                digits++;
            }
            // Anything that is not a complete reference from 1 to 255 keeps its '&' as a plain
            // character and the scan goes on at the '#': "&#300;" and "&#0;" stay as they are,
            // while "&#65;" becomes the byte 65.
            if (digits > 0 && *q == ';' && n >= 1 && n <= 255) {
                out += (char)n;
                p = q;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

int STRisBlank(unsigned char c) {
    // The no-break space belongs to the space class but is excluded, so no line ends at it.
    return (strItab_global[c] & STR_SPACE) && !(strItab_global[c] & STR_NOBREAK);
}

void STRappendShown(std::string* out, const char* text, size_t n, char before) {
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        // Before the first byte is appended, before stands for the last character, so a blank that
        // follows a blank or a line end in before is dropped.
        char last = out->empty() ? before : out->back();
        if (c == '\n') {
            // A blank just before a line feed is removed so that no line ends in a blank; the line
            // feed itself is then appended.
            if (!out->empty() && last != '\n' && STRisBlank((unsigned char)last)) out->pop_back();
        } else if (STRisBlank((unsigned char)c) && STRisBlank((unsigned char)last)) {
            continue;  // a line end is a blank too
        }
        out->push_back(c);
    }
}

void STReachLocaleChar(const char* text, size_t length,
                       const std::function<void(const char* bytes, size_t count, long code)>& each) {
    if (!text) return;
    // A zeroed mbstate_t is the initial conversion state.
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t at = 0;
    while (at < length) {
        wchar_t c = 0;
        // mbrtowc returns (size_t)-1 for a byte sequence that is no character and (size_t)-2 when
        // the given bytes end inside a character.
        size_t n = mbrtowc(&c, text + at, length - at, &state);
        if (n == (size_t)-1 || n == (size_t)-2) {
            // A stray byte, or a character cut off by the end of the text: each byte alone.
            memset(&state, 0, sizeof state);
            each(text + at, 1, -1);
            at++;
            continue;
        }
        // mbrtowc returns 0 for a NUL byte; counting it as one byte keeps the walk moving.
        if (n == 0) n = 1;
        each(text + at, n, (long)c);
        at += n;
    }
}
