// Forms data of the gateway (see qvforms.h).
#include "gateway/qvforms.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "base/os.h"
#include "gateway/qvexcept.h"
#include "gateway/qvutil.h"


QvlFormsDataPair* QvlFormsDataPairNew(const char* name, const char* value) {
  if (name == NULL || value == NULL) QVL_RAISE(-3);
  // Both fields are nulled before the strings are made. The pair then owns them, and
  // QvlFormsDataPairDelete releases name, value and pair with OSfree.
  QvlFormsDataPair* pair = (QvlFormsDataPair*)OSmalloc((int)sizeof(QvlFormsDataPair));
  if (pair == NULL) QVL_RAISE(-2);
  pair->name = NULL;
  pair->value = NULL;
  pair->used = 0;
  pair->name = QvlStrDupN(name, strlen(name));
  pair->value = QvlStrDupN(value, strlen(value));
  return pair;
}

void QvlFormsDataPairDelete(void* data) {
  QvlFormsDataPair* pair = (QvlFormsDataPair*)data;
  if (pair == NULL) QVL_RAISE(-3);
  OSfree(pair->name);
  OSfree(pair->value);
  OSfree(pair);
}

int QvlFormsIsFormData(const char* text) {
  if (text == NULL) QVL_RAISE(-3);
  // Only the first four bytes are compared, so "Format" also counts. Text such as "search words"
  // holds none of the signs and gives 0.
  if (strncasecmp(text, "form", 4) == 0) return 1;
  return strpbrk(text, "=;&") != NULL ? 1 : 0;
}

static bool _QvlFormsNameIs(const QvlFormsDataPair* pair, const char* name) {
  return pair != NULL && pair->name != NULL && strcasecmp(pair->name, name) == 0;
}

QvlList* QvlFormsEnvAdd(QvlList* environment, const char* name, const char* value) {
  if (environment == NULL || name == NULL || value == NULL) QVL_RAISE(-3);
  bool found = false;
  // The loop does not stop at the first match, so every pair of the name gets the value. The copy
  // is made before the old value is freed, which keeps a value that is the stored string itself
  // readable.
  for (QvlListElement* e = QvlListHead(environment); e != NULL; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    if (!_QvlFormsNameIs(pair, name)) continue;
    char* copy = QvlStrDupN(value, strlen(value));
    OSfree(pair->value);
    pair->value = copy;
    found = true;
  }
  if (!found) QvlListAdd(environment, QvlFormsDataPairNew(name, value));
  return environment;
}

// Example: "a=1&b=2;c" gives a=1 and b=2 and stops at "c". "a=1&&b=2" stops at the empty item.
// "a=1&a=2" leaves one pair, a=2, because QvlFormsEnvAdd overwrites the earlier value.
QvlList* QvlFormsEnvCreate(const char* text) {
  if (text == NULL) QVL_RAISE(-3);
  QvlList* environment = QvlListNew();
  const char* p = text;
  while (*p) {
    // The name runs to the "="; an item that ends (at "&", ";" or the end) before any "=" stops reading.
    size_t nameLen = strcspn(p, "=&;");
    if (p[nameLen] != '=') break;
    const char* value = p + nameLen + 1;
    size_t valueLen = strcspn(value, "&;");
    // The copies are in OS blocks: a raise on the way leaves no destructor behind.
    char* name = QvlStrDupN(p, nameLen);
    char* val = QvlStrDupN(value, valueLen);
    QvlFormsEnvAdd(environment, name, val);
    OSfree(name);
    OSfree(val);
    p = value + valueLen;
    // p now stands on the separator or on the end; stepping over the separator starts the next
    // item.
    if (*p) p++;  // the separator
  }
  return environment;
}

QvlList* QvlFormsEnvRemove(QvlList* environment, const char* name) {
  if (environment == NULL || name == NULL) QVL_RAISE(-3);
  QvlListElement* e = environment->head;
  while (e != NULL) {
    // The next element is taken before the removal, because a removed element is freed and must
    // not be read afterwards.
    QvlListElement* next = e->next;
    if (_QvlFormsNameIs((QvlFormsDataPair*)QvlListGetData(e), name))
      QvlListRemove(environment, e, QvlFormsDataPairDelete);
    e = next;
  }
  return environment;
}

char* QvlFormsEnvLookup(QvlList* environment, const char* name) {
  if (environment == NULL || name == NULL) QVL_RAISE(-3);
  for (QvlListElement* e = QvlListHead(environment); e != NULL; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    // The stored string stays valid only while the pair keeps it: QvlFormsEnvAdd or
    // QvlFormsEnvRemove for that name frees it.
    if (_QvlFormsNameIs(pair, name)) return pair->value;
  }
  return NULL;
}

QvlList* QvlFormsEnvClone(QvlList* environment) {
  if (environment == NULL) QVL_RAISE(-3);
  QvlList* copy = QvlListNew();
  for (QvlListElement* e = QvlListHead(environment); e != NULL; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    // Pairs that lack a name or a value are left out of the copy.
    if (pair == NULL || pair->name == NULL || pair->value == NULL) continue;
    QvlListAdd(copy, QvlFormsDataPairNew(pair->name, pair->value));
  }
  return copy;
}

QvlString* QvlFormsEnvToString(QvlList* environment) {
  if (environment == NULL) QVL_RAISE(-3);
  QvlString* out = QvlStrNew(NULL);
  for (QvlListElement* e = QvlListHead(environment); e != NULL; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    if (pair != NULL && pair->name != NULL && pair->value != NULL) {
      QvlStrAppendCStr(out, pair->name);
      QvlStrAppendCStr(out, "=");
      // Escaped piecewise, so a value longer than the escape area is written whole.
      static char piece[QVL_ESCAPE_BUFFER / 4];
      // Each piece holds at most sizeof piece - 1 bytes, so a long value is split and each part is
      // escaped in turn.
      for (const char* v = pair->value; *v;) {
        size_t n = strlen(v);
        if (n >= sizeof piece) n = sizeof piece - 1;
        memcpy(piece, v, n);
        piece[n] = '\0';
        QvlStrAppendCStr(out, QvlEscapeString(piece));
        v += n;
      }
    }
    if (e->next != NULL) QvlStrAppendCStr(out, ";");
  }
  return out;
}

char* QvlFormsPerformTranslation(const char* text, char* buffer, size_t size, QvlList* environment,
                                 int removeUsed) {
  if (text == NULL || buffer == NULL || environment == NULL) QVL_RAISE(-3);
  if (size == 0) return buffer;
  memset(buffer, 0, size);
  for (QvlListElement* e = QvlListHead(environment); e != NULL; e = QvlListNext(environment)) {
    QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
    // Flags left by an earlier call are cleared, so removeUsed removes only the pairs this text
    // names.
    if (pair != NULL) pair->used = 0;
  }
  size_t w = 0;
  const size_t limit = size - 1;
  // Example: with NAME=Bob, "Hi $NAME\$x" gives "Hi Bob$x". The name ends at the first byte that
  // is not a letter or digit, and the escaped "$" is copied as it is. Once the buffer is full the
  // scan still runs, so later names are still marked used.
  for (const char* p = text; *p;) {
    // A backslash that is the last byte has nothing to escape and is copied by the plain-byte
    // branch below.
    if (*p == '\\' && p[1] != '\0') {
      if (w < limit) buffer[w++] = p[1];
      p += 2;
      continue;
    }
    if (*p != '$') {
      if (w < limit) buffer[w++] = *p;
      p++;
      continue;
    }
    const char* name = ++p;
    while (isalnum((unsigned char)*p)) p++;
    size_t nameLen = (size_t)(p - name);
    // A "$" without a name is dropped and looks nothing up.
    for (QvlListElement* e = nameLen ? QvlListHead(environment) : NULL; e != NULL; e = QvlListNext(environment)) {
      QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
      if (pair == NULL || pair->name == NULL || strlen(pair->name) != nameLen ||
          strncasecmp(pair->name, name, nameLen) != 0)
        continue;
      pair->used = 1;
      for (const char* v = pair->value ? pair->value : ""; *v && w < limit; v++) buffer[w++] = *v;
      break;
    }
  }
  buffer[w] = '\0';
  if (removeUsed) {
    QvlListElement* e = environment->head;
    while (e != NULL) {
      QvlListElement* next = e->next;
      QvlFormsDataPair* pair = (QvlFormsDataPair*)QvlListGetData(e);
      if (pair != NULL && pair->used) QvlListRemove(environment, e, QvlFormsDataPairDelete);
      e = next;
    }
  }
  return buffer;
}
