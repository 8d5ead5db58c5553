// Integer-keyed hash tables. Keys are as wide as a pointer, since tables are often keyed by the addresses of
// 8-byte-aligned objects: the bucket of a key is taken from its bits above the lowest three. Each bucket
// keeps its entries in ascending key order; equal keys (made only by HASHaddMult) lie together, the most
// recently added first. A table has one sequence cursor for walking its entries.
#ifndef TAVORIN_BASE_HASH_H
#define TAVORIN_BASE_HASH_H

#include <stdint.h>

struct _HashEntry {
    intptr_t key;
    void* value;
    _HashEntry* next;
};

struct _Hash {
    _HashEntry** buckets;
    int bucketCount;       // a power of two
    intptr_t mask;         // (bucketCount - 1) * 8
    int seqBucket;         // bucket of the cursor; -1 for a multi-value sequence
    _HashEntry* seqEntry;  // the entry the cursor stands on, null at the end
};

// A table whose bucket count is the smallest power of two not below n; null for n below 1, for a count too
// large to allocate, or when memory is short.
_Hash* HASHnew(int n);

// Sets the key's value: 1 when the key existed (its first entry takes the value), 0 when a new entry was
// made, -1 for a null table or when memory is short.
int HASHadd(_Hash* table, intptr_t key, void* value);
// Always makes a new entry, before every entry whose key is greater than or equal to the key. 0 or -1.
int HASHaddMult(_Hash* table, intptr_t key, void* value);
// The value of the first entry with the key (the most recently added of several), or null.
void* HASHfind(_Hash* table, intptr_t key);
// Removes the first entry with the key; a sequence standing on it moves on first. 1 or 0.
int HASHdelete(_Hash* table, intptr_t key);
// Removes the first entry with both the key and the value; a sequence standing on it moves on first. 1 or 0.
int HASHdeleteMult(_Hash* table, intptr_t key, void* value);

// Sequences visit buckets in index order and each bucket's entries in key order.
_Hash* HASHstartSeqBucket(_Hash* table, int bucket);
_Hash* HASHstartSeq(_Hash* table);
// Stores the key and value of the entry under the cursor (where the pointers are given) and moves on: 1;
// 0 at the end.
int HASHnextSeq(_Hash* table, intptr_t* key, void** value);
// Saves and restores the cursor. The saved entry must still be in the table when it is restored.
void HASHsaveSeq(_Hash* table, int* bucket, _HashEntry** entry);
void HASHrestoreSeq(_Hash* table, int bucket, _HashEntry* entry);
// A sequence over the entries of one key, most recently added first.
_Hash* HASHstartMultSeq(_Hash* table, intptr_t key);
int HASHnextMultSeq(_Hash* table, intptr_t* key, void** value);

// Frees every entry; the table stays usable.
void HASHreset(_Hash* table);
// Frees every entry, the buckets and the table; null accepted.
void HASHdestroy(_Hash* table);

#endif
