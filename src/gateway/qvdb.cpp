// String-keyed hash table of the gateway (see qvdb.h).
#include "gateway/qvdb.h"

#include <ctype.h>
#include <string.h>

#include "base/os.h"
#include "gateway/qvexcept.h"

// The pair handed out by QvlDbaseIterNext; every call overwrites it.
static QvlDbasePair _qvlDbasePair;

// OScalloc zeroes the record, so every chain starts empty. The lookup code uses QVL_DBASE_BUCKETS
// directly rather than bucketCount.
QvlDatabase* QvlDbaseNew(int caseSensitive) {
  QvlDatabase* table = (QvlDatabase*)OScalloc((int)sizeof(QvlDatabase));
  if (table == NULL) QVL_RAISE(-2);
  table->caseSensitive = caseSensitive ? 1 : 0;
  table->bucketCount = QVL_DBASE_BUCKETS;
  return table;
}

uint32_t QvlDbaseHash(const char* key) {
  if (key == NULL) QVL_RAISE(-3);
  int32_t sum = 0;
  // Each byte is sign-extended through int8_t, so bytes above 0x7f subtract from the sum. The sum
  // wraps as a 32-bit unsigned value. Example: "AB" gives 65 + 66 = 131, which is bucket 131.
  for (const char* p = key; *p; p++) sum = (int32_t)((uint32_t)sum + (uint32_t)(int32_t)(int8_t)*p);
  return (uint32_t)sum % QVL_DBASE_BUCKETS;
}

// A heap copy of key, folded to upper case when the table folds keys.
static char* _QvlDbaseKey(const QvlDatabase* table, const char* key) {
  size_t len = strlen(key);
  // Keeps len + 1 within the int that OSmalloc takes.
  if (len >= 0x7fffffffu) QVL_RAISE(-2);
  char* copy = (char*)OSmalloc((int)len + 1);
  if (copy == NULL) QVL_RAISE(-2);
  memcpy(copy, key, len + 1);
  // Folding is applied to the copy before hashing, so Put and Get hash and compare the same folded
  // text. "Host" and "HOST" then land in one bucket and match.
  if (!table->caseSensitive) {
    for (char* p = copy; *p; p++) *p = (char)toupper((unsigned char)*p);
  }
  return copy;
}

void QvlDbasePut(QvlDatabase* table, const char* key, void* value) {
  if (table == NULL || key == NULL || value == NULL) QVL_RAISE(-3);
  char* copy = _QvlDbaseKey(table, key);
  // Hashing uses the stored copy, not the caller's key, so a folding table places keys by their
  // upper-case form.
  uint32_t b = QvlDbaseHash(copy);
  QvlDbaseEntry* last = NULL;
  for (QvlDbaseEntry* e = table->buckets[b]; e != NULL; e = e->next) {
    if (strcmp(e->key, copy) == 0) {
      // Storing the same pointer again must not free it, because it is about to be kept. The old
      // key is always replaced by the new copy.
      if (e->value != value) OSfree(e->value);
      OSfree(e->key);
      e->key = copy;
      e->value = value;
      return;
    }
    // Tracks the chain's tail so new entries are appended. Chains therefore keep insertion order,
    // which the iterator follows.
    last = e;
  }
  QvlDbaseEntry* entry = (QvlDbaseEntry*)OSmalloc((int)sizeof(QvlDbaseEntry));
  if (entry == NULL) {
    // The key copy would otherwise be lost when the raise leaves the function.
    OSfree(copy);
    QVL_RAISE(-2);
  }
  entry->key = copy;
  entry->value = value;
  entry->next = NULL;
  if (last != NULL)
    last->next = entry;
  else
    table->buckets[b] = entry;
}

void* QvlDbaseGet(QvlDatabase* table, const char* key) {
  if (table == NULL || key == NULL) QVL_RAISE(-3);
  // Every lookup makes a heap copy, even in a case-sensitive table, so Get can raise -2 like Put.
  char* copy = _QvlDbaseKey(table, key);
  void* found = NULL;
  for (QvlDbaseEntry* e = table->buckets[QvlDbaseHash(copy)]; e != NULL; e = e->next) {
    if (strcmp(e->key, copy) == 0) {
      found = e->value;
      break;
    }
  }
  OSfree(copy);
  return found;
}

void QvlDbaseDelete(QvlDatabase* table, QvlDbaseFreeFunc freeFunc) {
  if (table == NULL || freeFunc == NULL) QVL_RAISE(-3);
  for (uint32_t b = 0; b < QVL_DBASE_BUCKETS; b++) {
    QvlDbaseEntry* e = table->buckets[b];
    while (e != NULL) {
      QvlDbaseEntry* next = e->next;
      OSfree(e->key);
      // Put refuses null values, so this check only matters for entries set by other means.
      if (e->value != NULL) freeFunc(e->value);
      OSfree(e);
      e = next;
    }
  }
  OSfree(table);
}

void QvlDbaseDump(QvlDatabase* table, FILE* stream) {
  if (table == NULL || stream == NULL) QVL_RAISE(-3);
  for (int b = 0; b < QVL_DBASE_BUCKETS; b++) {
    fprintf(stream, "[%4d] ", b);
    if (table->buckets[b] == NULL) {
      fputs("<EMPTY>\n", stream);
      continue;
    }
    for (QvlDbaseEntry* e = table->buckets[b]; e != NULL; e = e->next)
      fprintf(stream, "(\"%s\". %p) ", e->key, e->value);
    fputs("\n", stream);
  }
}

QvlDbaseIterator* QvlDbaseIterNew(QvlDatabase* table) {
  if (table == NULL) QVL_RAISE(-3);
  QvlDbaseIterator* it = (QvlDbaseIterator*)OSmalloc((int)sizeof(QvlDbaseIterator));
  if (it == NULL) QVL_RAISE(-2);
  it->table = table;
  it->current = NULL;
  // Starts before bucket 0, so the first QvlDbaseIterNext moves to bucket 0.
  it->bucket = -1;
  return it;
}

void QvlDbaseIterReset(QvlDbaseIterator* iterator) {
  if (iterator == NULL) QVL_RAISE(-3);
  iterator->current = NULL;
  iterator->bucket = -1;
}

QvlDbasePair* QvlDbaseIterNext(QvlDbaseIterator* iterator) {
  if (iterator == NULL) QVL_RAISE(-3);
  QvlDbaseEntry* e = iterator->current != NULL ? iterator->current->next : NULL;
  // Past the end of a chain: the next non-empty bucket. The bucket index stays at the bucket count once
  // everything was returned, so further calls keep answering null.
  while (e == NULL && iterator->bucket < QVL_DBASE_BUCKETS) {
    iterator->bucket++;
    if (iterator->bucket < QVL_DBASE_BUCKETS) e = iterator->table->buckets[iterator->bucket];
  }
  // At the end this stays null while bucket stays at 313. That is why later calls go straight to
  // the null return.
  iterator->current = e;
  if (e == NULL) return NULL;
  _qvlDbasePair.key = e->key;
  _qvlDbasePair.value = e->value;
  return &_qvlDbasePair;
}

void QvlDbaseIterDelete(QvlDbaseIterator* iterator) {
  OSfree(iterator);
}
