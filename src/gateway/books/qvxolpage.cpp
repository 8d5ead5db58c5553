// Small helpers shared by the book pages.
#include "gateway/books/qvxolpage.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gateway/qvexcept.h"
#include "gateway/qvforms.h"
#include "gateway/qvhtml.h"

char* _QvlXolDup(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) QVL_RAISE(QVL_EXC_MALLOC);
  return copy;
}

void _QvlXolAppendf(QvlString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char stack[4096];
  int n = vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  if (n < (int)sizeof stack) {
    QvlStrAppendCStr(s, stack);
    return;
  }
  char* buffer = (char*)malloc((size_t)n + 1);
  if (!buffer) QVL_RAISE(QVL_EXC_MALLOC);
  va_start(args, format);
  vsnprintf(buffer, (size_t)n + 1, format, args);
  va_end(args);
  QvlStrAppendCStr(s, buffer);
  free(buffer);
}

char* _QvlXolEscaped(const char* text) {
  QvlString* s = QvlStrNew("");
  QvlHtmlAppendEscaped(s, text ? text : "");
  char* out = strdup(QvlStrCString(s));
  QvlStrDelete(s);
  if (!out) QVL_RAISE(QVL_EXC_MALLOC);
  return out;
}

char* _QvlXolUrlAttr(const char* url) {
  QvlString* s = QvlStrNew("");
  QvlHtmlAppendUrlAttribute(s, url ? url : "");
  char* out = strdup(QvlStrCString(s));
  QvlStrDelete(s);
  if (!out) QVL_RAISE(QVL_EXC_MALLOC);
  return out;
}

void _QvlXolEnvSet(QvlList* env, const char* name, const char* value) {
  QvlFormsEnvRemove(env, name);
  QvlFormsEnvAdd(env, name, value);
}

void _QvlXolEnvFree(QvlList* env) {
  if (env) QvlListDelete(env, QvlFormsDataPairDelete);
}
