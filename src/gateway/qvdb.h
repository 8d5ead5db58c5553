// String-keyed hash table of the gateway: request header fields, the configuration levels, the MIME map.
// A fixed 313 chains, hashed by the byte sum of the key. The table owns its keys and values; values must
// be blocks from OSmalloc, because replacing a value frees the old one with OSfree.
//
// A table made with caseSensitive 0 folds every key to upper case before storing or looking it up, so
// keys match without regard to letter case.
//
// Failures raise gateway exceptions: a null table, key, value, stream or iterator -3, a failed allocation
// -2.
#ifndef TAVORIN_GATEWAY_QVDB_H
#define TAVORIN_GATEWAY_QVDB_H

#include <stdint.h>
#include <stdio.h>

#define QVL_DBASE_BUCKETS 313

struct QvlDbaseEntry {
  char* key;  // folded when the table folds keys
  void* value;
  QvlDbaseEntry* next;
};

struct QvlDatabase {
  uint8_t caseSensitive;
  uint32_t bucketCount;  // always QVL_DBASE_BUCKETS
  QvlDbaseEntry* buckets[QVL_DBASE_BUCKETS];
};

// One entry as the iterator returns it.
struct QvlDbasePair {
  char* key;
  void* value;
};

struct QvlDbaseIterator {
  QvlDbaseEntry* current;  // null before the first entry
  QvlDatabase* table;
  int32_t bucket;
};

typedef void (*QvlDbaseFreeFunc)(void* value);

QvlDatabase* QvlDbaseNew(int caseSensitive);
// Bucket index of key: the sum of its bytes taken as signed 8-bit values, read as unsigned, modulo 313.
uint32_t QvlDbaseHash(const char* key);
// Stores value under a copy of key; an existing value of the same key is freed and replaced in place.
void QvlDbasePut(QvlDatabase* table, const char* key, void* value);
// The value stored under key, or null.
void* QvlDbaseGet(QvlDatabase* table, const char* key);
// Frees every key, hands every non-null value to freeFunc, frees the table.
void QvlDbaseDelete(QvlDatabase* table, QvlDbaseFreeFunc freeFunc);
// Debugging print of every bucket.
void QvlDbaseDump(QvlDatabase* table, FILE* stream);

QvlDbaseIterator* QvlDbaseIterNew(QvlDatabase* table);
void QvlDbaseIterReset(QvlDbaseIterator* iterator);
// The next entry in bucket order, chain order within a bucket; null after the last. The pair is one
// process-wide record that every call overwrites.
QvlDbasePair* QvlDbaseIterNext(QvlDbaseIterator* iterator);
void QvlDbaseIterDelete(QvlDbaseIterator* iterator);

#endif
