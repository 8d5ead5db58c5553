// Small helpers shared by the book pages (full-text and contents pages, list pages and requests, forms):
// formatted appends, escaped copies and environment edits. Every copy is a new heap string that the caller
// frees; a failed allocation raises -2.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOLPAGE_H
#define TAVORIN_GATEWAY_BOOKS_QVXOLPAGE_H

#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

// A copy of text (an empty string for null).
char* _QvlXolDup(const char* text);
// Appends printf-style formatted text of any length.
void _QvlXolAppendf(QvlString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text escaped for HTML content.
char* _QvlXolEscaped(const char* text);
// A URL written for a double-quoted attribute.
char* _QvlXolUrlAttr(const char* url);
// Sets a name of a forms environment, replacing any earlier value.
void _QvlXolEnvSet(QvlList* env, const char* name, const char* value);
// Frees a forms environment and its pairs; null accepted.
void _QvlXolEnvFree(QvlList* env);

#endif
