// Identifiers, value comparison and variable substitution.
#include "base/util.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char _UTILalphabet[] = UTIL_ALPHABET_64;

int _UTILdigitValue(char c) {
    const char* p = c ? strchr(_UTILalphabet, c) : nullptr;
    return p ? (int)(p - _UTILalphabet) : 0;
}

// Length of the decimal number at the start of text (after white space), 0 when there is none. Only the
// plain decimal form is taken: sign, digits with an optional point and fraction (at least one digit), an
// optional exponent that counts only when digits follow it. Hexadecimal, "inf" and "nan" are refused.
size_t _UTILnumberLength(const char* text) {
    const char* p = text;
    while (isspace((unsigned char)*p)) p++;
    if (*p == '+' || *p == '-') p++;
    const char* digits = p;
    while (isdigit((unsigned char)*p)) p++;
    size_t intDigits = p - digits;
    size_t fracDigits = 0;
    if (*p == '.') {
        const char* f = p + 1;
        while (isdigit((unsigned char)*f)) f++;
        fracDigits = f - (p + 1);
        if (intDigits + fracDigits > 0) p = f;
    }
    if (intDigits + fracDigits == 0) return 0;
    // "0x..." is a hexadecimal number, which is not compared numerically.
    if (intDigits == 1 && fracDigits == 0 && digits[0] == '0' && (*p == 'x' || *p == 'X')) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') e++;
        if (isdigit((unsigned char)*e)) {
            while (isdigit((unsigned char)*e)) e++;
            p = e;
        }
    }
    return p - text;
}

// The value of the number whose text is the first length characters of text.
double _UTILnumberValue(const char* text, size_t length) {
    char buffer[128];
    if (length < sizeof buffer) {
        memcpy(buffer, text, length);
        buffer[length] = '\0';
        return strtod(buffer, nullptr);
    }
    // A long number: strtod reads the same decimal form, so it stops where the scan above stopped.
    return strtod(text, nullptr);
}

}  // namespace

char* UTILulongTo64(unsigned long n) {
    static char buffer[64];
    uint32_t value = (uint32_t)n;
    char digits[16];
    int count = 0;
    while (value) {
        digits[count++] = _UTILalphabet[value & 63];
        value >>= 6;
    }
    for (int i = 0; i < count; i++) buffer[i] = digits[count - 1 - i];
    buffer[count] = '\0';
    return buffer;
}

unsigned long UTIL64ToUlong(const char* text) {
    if (!text) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 8 && text[i]; i++) value = (value << 6) | (uint32_t)_UTILdigitValue(text[i]);
    return value;
}

int UTILcmpStrings(const char* a, const char* b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    size_t la = _UTILnumberLength(a), lb = _UTILnumberLength(b);
    if (la && lb) {
        double x = _UTILnumberValue(a, la), y = _UTILnumberValue(b, lb);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    int c = strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

char* UTILscriptEvaluate(UtilLookupFunction lookup, void* data, const char* text, char* output, int size) {
    if (!output) return nullptr;
    if (size < 0) size = 0;
    int produced = 0;
    output[0] = '\0';
    if (!text) return output;
    const char* p = text;
    while (*p && produced < size) {
        char c = *p++;
        if (c == '\\') {
            if (*p) output[produced++] = *p++;
            continue;
        }
        if (c != '$' && c != '#') {
            output[produced++] = c;
            continue;
        }
        char name[256];
        int length = 0;
        if (c == '$' && *p == '(') {
            p++;
            while (*p && *p != ')') {
                if (length < 255) name[length++] = *p;
                p++;
            }
            if (*p == ')') p++;
        } else {
            while (isalnum((unsigned char)*p)) {
                if (length < 255) name[length++] = *p;
                p++;
            }
        }
        name[length] = '\0';
        const char* value = lookup ? lookup(data, name, nullptr) : nullptr;
        if (!value) continue;
        char piece[256];
        int valueLength = (int)strnlen(value, 251);
        int pieceLength;
        if (c == '$') {
            memcpy(piece, value, valueLength);
            pieceLength = valueLength;
        } else {
            piece[0] = '(';
            memcpy(piece + 1, value, valueLength);
            piece[valueLength + 1] = ')';
            pieceLength = valueLength + 2;
        }
        if (pieceLength > size - produced) continue;
        memcpy(output + produced, piece, pieceLength);
        produced += pieceLength;
    }
    output[produced] = '\0';
    return output;
}
