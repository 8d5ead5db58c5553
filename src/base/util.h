// Small utilities: short identifiers in a 64-character alphabet, a comparison that orders numbers
// numerically and other texts as bytes, and the substitution of variable references in a text.
#ifndef TAVORIN_BASE_UTIL_H
#define TAVORIN_BASE_UTIL_H

// The digits of the identifier alphabet, values 0 to 63 in this order.
#define UTIL_ALPHABET_64 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."

// The digits of the 32-bit value of n (higher bits are dropped), most significant first, in a static buffer
// overwritten by the next call. Zero gives the empty text.
char* UTILulongTo64(unsigned long n);
// Reads at most the first 8 characters of text as digits (a character outside the alphabet counts 0), the
// last one least significant; the value is kept to 32 bits. Null or empty text gives 0.
unsigned long UTIL64ToUlong(const char* text);

// -1, 0 or 1. Two null texts are equal, a null text is less than any text. When both texts begin with a
// decimal number (optional white space and sign, digits with an optional point and fraction, an optional
// exponent) they are compared as numbers; otherwise as bytes (strcmp). Texts such as "inf", "nan" and
// "0x1F" are not numbers.
int UTILcmpStrings(const char* a, const char* b);

// Returns the value of the variable name, or null when it has none. The third argument is reserved (null).
typedef const char* (*UtilLookupFunction)(void* data, const char* name, void* reserved);

// Copies text into output, replacing $NAME, $(NAME) and #NAME by the value lookup gives (#NAME gives the
// value in parentheses); a backslash copies the character after it unchanged. A reference without a value
// produces nothing; a value that would not fit is dropped whole. At most size characters are produced, so
// output holds size + 1 bytes. Returns output.
char* UTILscriptEvaluate(UtilLookupFunction lookup, void* data, const char* text, char* output, int size);

#endif
