// String pools.
#include "base/strpool.h"

#include <string.h>

#include "base/os.h"

namespace {

// The sum of the characters taken as signed bytes, cut to the bucket count. The sum is kept modulo 2^32
// (unsigned), which leaves its low bits as a signed sum would have them, without overflow on long strings.
int _STRPOOLbucket(const _Strpool* pool, const char* string) {
    // "ab" sums 97+98=195, and with 8 buckets (k 3) it lands in bucket 195 & 7 = 3.
    unsigned sum = 0;
    for (const char* p = string; *p; p++) sum += (unsigned)(int)(signed char)*p;
    // The mask acts as a modulo only because STRPOOLnew makes bucketCount a power of two.
    return (int)(sum & (unsigned)(pool->bucketCount - 1));
}

inline int _STRPOOLequal(const char* a, const char* b) {
    // Equal pointers match at once, so a pooled pointer passed back needs no comparison; comparing
    // the first characters avoids most strcmp calls.
    return a == b || (*a == *b && strcmp(a, b) == 0);
}

_StrpoolEntry* _STRPOOLlookup(const _Strpool* pool, const char* string, int bucket) {
    for (_StrpoolEntry* e = pool->buckets[bucket]; e; e = e->next)
        if (_STRPOOLequal(e->string, string)) return e;
    return nullptr;
}

// A new entry at the head of its bucket; copy is the pooled copy to share, or null to make one.
_StrpoolEntry* _STRPOOLnewEntry(_Strpool* pool, int bucket, const char* string, char* copy, void* data) {
    // STRPOOLaddDuplicate passes the existing copy, so duplicate entries share one pooled string
    // and its pointer.
    if (!copy) copy = FALLOCstrdup(pool->arena, string);
    if (!copy) return nullptr;
    _StrpoolEntry* e = (_StrpoolEntry*)FALLOCalloc(pool->arena, sizeof(_StrpoolEntry), 0);
    if (!e) return nullptr;
    e->string = copy;
    e->data = data;
    // New entries go to the head of the bucket, so a lookup meets the newest of duplicate entries
    // first.
    e->next = pool->buckets[bucket];
    pool->buckets[bucket] = e;
    return e;
}

int _STRPOOLnewBuckets(_Strpool* pool) {
    pool->buckets =
        (_StrpoolEntry**)FALLOCalloc(pool->arena, pool->bucketCount * (int)sizeof(_StrpoolEntry*), 1);
    // The sequence cursor points into the bucket array, so it is reset whenever the buckets are
    // made.
    pool->seqBucket = 0;
    pool->seqEntry = nullptr;
    return pool->buckets != nullptr;
}

}  // namespace

_Strpool* STRPOOLnew(int k) {
    // k is held to 1..8 (below 1 becomes 3), giving 2 to 256 buckets.
    if (k < 1) k = 3;
    if (k > 8) k = 8;
    _Strpool* pool = (_Strpool*)OScalloc(sizeof(_Strpool));
    if (!pool) return nullptr;
    pool->arena = FALLOCnew();
    pool->bucketCount = 1 << k;
    // A failed arena or bucket allocation releases what was made and gives null.
    if (!pool->arena || !_STRPOOLnewBuckets(pool)) {
        FALLOCdestroy(pool->arena);
        OSfree(pool);
        return nullptr;
    }
    return pool;
}

char* STRPOOLadd(_Strpool* pool, const char* string, void* data) {
    if (!pool || !string || !pool->buckets) return nullptr;
    int bucket = _STRPOOLbucket(pool, string);
    _StrpoolEntry* e = _STRPOOLlookup(pool, string, bucket);
    if (e) {
        // STRPOOLdelete only clears data, so a deleted string comes back here with its earlier
        // pooled pointer.
        e->data = data;
        return e->string;
    }
    e = _STRPOOLnewEntry(pool, bucket, string, nullptr, data);
    return e ? e->string : nullptr;
}

char* STRPOOLaddDuplicate(_Strpool* pool, const char* string, void* data) {
    if (!pool || !string || !pool->buckets) return nullptr;
    int bucket = _STRPOOLbucket(pool, string);
    _StrpoolEntry* old = _STRPOOLlookup(pool, string, bucket);
    _StrpoolEntry* e = _STRPOOLnewEntry(pool, bucket, string, old ? old->string : nullptr, data);
    return e ? e->string : nullptr;
}

char* STRPOOLaddIfNotThere(_Strpool* pool, const char* string, void* data, void** oldData) {
    if (oldData) *oldData = nullptr;
    if (!pool || !string || !pool->buckets) return nullptr;
    int bucket = _STRPOOLbucket(pool, string);
    _StrpoolEntry* e = _STRPOOLlookup(pool, string, bucket);
    if (e) {
        // An entry with data keeps it and reports it through oldData; one whose data is null, such
        // as a deleted one, counts as absent and takes the new data.
        if (e->data) {
            if (oldData) *oldData = e->data;
        } else {
            e->data = data;
        }
        return e->string;
    }
    e = _STRPOOLnewEntry(pool, bucket, string, nullptr, data);
    return e ? e->string : nullptr;
}

char* STRPOOLaddPair(_Strpool* pool, const char* a, const char* b) {
    if (!pool || !a || !b) return nullptr;
    // b is pooled, keeping any data it has, and its pooled pointer becomes a's data, so
    // STRPOOLfind on a returns the pooled b.
    char* pooledB = STRPOOLaddIfNotThere(pool, b, nullptr, nullptr);
    if (!pooledB) return nullptr;
    return STRPOOLadd(pool, a, pooledB);
}

void* STRPOOLfind(_Strpool* pool, const char* string) {
    if (!pool || !string || !pool->buckets) return nullptr;
    _StrpoolEntry* e = _STRPOOLlookup(pool, string, _STRPOOLbucket(pool, string));
    // An absent string and one whose data is null both give null.
    return e ? e->data : nullptr;
}

void STRPOOLdelete(_Strpool* pool, const char* string) {
    if (!pool || !string || !pool->buckets) return;
    _StrpoolEntry* e = _STRPOOLlookup(pool, string, _STRPOOLbucket(pool, string));
    // The entry and its pooled string stay, so pointers handed out earlier stay usable until
    // STRPOOLreset or STRPOOLdestroy.
    if (e) e->data = nullptr;
}

void STRPOOLdeleteGivenData(_Strpool* pool, void* data) {
    if (!pool || !pool->buckets) return;
    for (int b = 0; b < pool->bucketCount; b++) {
        for (_StrpoolEntry* e = pool->buckets[b]; e; e = e->next) {
            if (e->data == data) {
                e->data = nullptr;
                // Only the first matching entry in each bucket is cleared.
                break;
            }
        }
    }
}

_Strpool* STRPOOLstartSeq(_Strpool* pool) {
    if (!pool || !pool->buckets) return pool;
    int b = 0;
    while (b < pool->bucketCount - 1 && !pool->buckets[b]) b++;
    pool->seqBucket = b;
    pool->seqEntry = pool->buckets[b];
    return pool;
}

int STRPOOLnextSeq(_Strpool* pool, char** string, void** data) {
    if (!pool || !pool->seqEntry) return 0;
    _StrpoolEntry* e = pool->seqEntry;
    if (string) *string = e->string;
    if (data) *data = e->data;
    pool->seqEntry = e->next;
    // The cursor moves on to the next non-empty bucket right away, so seqEntry is null only when
    // the walk is over.
    while (!pool->seqEntry && pool->seqBucket < pool->bucketCount - 1) {
        pool->seqBucket++;
        pool->seqEntry = pool->buckets[pool->seqBucket];
    }
    return 1;
}

void STRPOOLreset(_Strpool* pool) {
    if (!pool) return;
    // Clearing the arena drops every string and entry at once, so pointers from earlier adds must
    // not be used afterwards; new buckets are then made in the cleared arena.
    FALLOCclear(pool->arena);
    _STRPOOLnewBuckets(pool);
}

void STRPOOLdestroy(_Strpool* pool) {
    if (!pool) return;
    FALLOCdestroy(pool->arena);
    OSfree(pool);
}
