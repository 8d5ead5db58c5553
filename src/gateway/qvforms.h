// Forms environment of a request: a QvlList of name/value pairs holding the query's variables, the engine
// variables and those the gateway adds while it works. Names compare without regard to case; the first
// pair of a name is the one that counts. The list owns its pairs: delete it with QvlFormsDataPairDelete as
// the element free function.
#ifndef TAVORIN_GATEWAY_QVFORMS_H
#define TAVORIN_GATEWAY_QVFORMS_H

#include <stddef.h>
#include <stdint.h>

#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

struct QvlFormsDataPair {
  char* name;
  char* value;
  uint8_t used;  // set by QvlFormsPerformTranslation for a pair it substituted
};

QvlFormsDataPair* QvlFormsDataPairNew(const char* name, const char* value);
// Frees both strings and the pair; shaped as a list element free function.
void QvlFormsDataPairDelete(void* pair);
// 1 when the query text is form data: it begins with "form" (any case) or holds "=", ";" or "&".
int QvlFormsIsFormData(const char* text);
// A new environment from "name=value" items separated by "&" or ";". Reading stops at the first item
// without "="; nothing is decoded.
QvlList* QvlFormsEnvCreate(const char* text);
// Appends a pair when the name is new, else gives every pair of that name a copy of value.
QvlList* QvlFormsEnvAdd(QvlList* environment, const char* name, const char* value);
// Removes and frees every pair of the name.
QvlList* QvlFormsEnvRemove(QvlList* environment, const char* name);
// The value of the first pair of the name (the stored string), or null.
char* QvlFormsEnvLookup(QvlList* environment, const char* name);
// A new environment with copies of the pairs that have both a name and a value.
QvlList* QvlFormsEnvClone(QvlList* environment);
// "name=value" items joined by ";", values percent-encoded (QvlEscapeString).
QvlString* QvlFormsEnvToString(QvlList* environment);
// Copies text into buffer (at most size - 1 bytes, terminated), replacing "$NAME" (letters and digits) by
// the value of that variable and nothing when it is unknown; a backslash makes the next byte literal. With
// removeUsed, the substituted pairs are then removed from the environment. Returns buffer.
char* QvlFormsPerformTranslation(const char* text, char* buffer, size_t size, QvlList* environment,
                                 int removeUsed);

#endif
