// String pools: each distinct string is copied once into the pool's arena, so pooled copies can be
// compared by address. Every pooled string carries a data pointer. Entries are never removed; deleting a
// string only clears its data.
#ifndef TAVORIN_BASE_STRPOOL_H
#define TAVORIN_BASE_STRPOOL_H

#include "base/falloc.h"

struct _StrpoolEntry {
    char* string;
    void* data;
    _StrpoolEntry* next;
};

struct _Strpool {
    _Falloc* arena;        // holds the bucket array, the entries and the copies
    int bucketCount;       // 2^k
    _StrpoolEntry** buckets;
    int seqBucket;
    _StrpoolEntry* seqEntry;
};

// A pool of 2^k buckets; k below 1 counts as 3 and above 8 as 8. Null when memory is short.
_Strpool* STRPOOLnew(int k);

// Gives an equal pooled string the new data, or pools a copy with the data; returns the pooled copy.
char* STRPOOLadd(_Strpool* pool, const char* string, void* data);
// Always makes a new entry, sharing the pooled copy of an equal string when there is one.
char* STRPOOLaddDuplicate(_Strpool* pool, const char* string, void* data);
// Pools the string unless it is pooled with non-null data; *oldData (when given) receives that data, or
// null when the entry was made or took the new data. Returns the pooled copy.
char* STRPOOLaddIfNotThere(_Strpool* pool, const char* string, void* data, void** oldData);
// Pools b (as STRPOOLaddIfNotThere with null data), then adds a with the pooled copy of b as its data;
// returns the pooled copy of a.
char* STRPOOLaddPair(_Strpool* pool, const char* a, const char* b);
// The data of the first entry with an equal string, or null.
void* STRPOOLfind(_Strpool* pool, const char* string);
// Clears the data of the first entry with an equal string.
void STRPOOLdelete(_Strpool* pool, const char* string);
// In every bucket, clears the data of the first entry whose data is the given pointer.
void STRPOOLdeleteGivenData(_Strpool* pool, void* data);

_Strpool* STRPOOLstartSeq(_Strpool* pool);
// Stores the pooled string and data of the entry under the cursor and moves on: 1; 0 at the end.
int STRPOOLnextSeq(_Strpool* pool, char** string, void** data);

// Empties the pool (all copies and entries go); the pool stays usable.
void STRPOOLreset(_Strpool* pool);
// Destroys the arena and frees the pool; null accepted.
void STRPOOLdestroy(_Strpool* pool);

#endif
