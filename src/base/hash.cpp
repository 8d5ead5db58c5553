// Integer-keyed hash tables.
#include "base/hash.h"

#include "base/os.h"

namespace {

// Largest bucket count accepted: the bucket array must stay within a signed 32-bit allocation.
const int _HASH_MAX_BUCKETS = 1 << 27;

// Masking with (bucketCount - 1) * 8 and shifting by 3 uses only the key bits just above the
// lowest three; with 16 buckets the mask is 120, so key 0x1238 gives 0x38 >> 3 = bucket 7.
inline int _HASHbucket(const _Hash* table, intptr_t key) {
    return (int)(((uintptr_t)key & (uintptr_t)table->mask) >> 3);
}

// The entry after e in walking order: the next in its bucket, else the head of the next non-empty bucket.
_HashEntry* _HASHfollowing(const _Hash* table, const _HashEntry* e) {
    // Chains never cross buckets, so a non-null next is always in the same bucket and next in key
    // order.
    if (e->next) return e->next;
    for (int b = _HASHbucket(table, e->key) + 1; b < table->bucketCount; b++)
        if (table->buckets[b]) return table->buckets[b];
    return nullptr;
}

// Moves the cursor off the entry e, which is about to be removed, as the running sequence would move on.
void _HASHstepOff(_Hash* table, const _HashEntry* e) {
    if (table->seqEntry != e) return;
    // In a multi-value sequence (seqBucket -1) the cursor only moves to the next entry with the
    // same key, or ends, just as HASHnextMultSeq would.
    if (table->seqBucket < 0)
        table->seqEntry = (e->next && e->next->key == e->key) ? e->next : nullptr;
    else
        table->seqEntry = _HASHfollowing(table, e);
    // The bucket follows the new entry so a saved cursor stays consistent; at the end the old
    // bucket number is kept.
    if (table->seqEntry && table->seqBucket >= 0) table->seqBucket = _HASHbucket(table, table->seqEntry->key);
}

void _HASHunlink(_Hash* table, _HashEntry** link) {
    _HashEntry* e = *link;
    // The cursor is moved first because finding the following entry reads e's next pointer and
    // key, which are gone after the free.
    _HASHstepOff(table, e);
    *link = e->next;
    OSfree(e);
}

void _HASHfreeEntries(_Hash* table) {
    for (int b = 0; b < table->bucketCount; b++) {
        _HashEntry* e = table->buckets[b];
        while (e) {
            _HashEntry* next = e->next;
            OSfree(e);
            e = next;
        }
        table->buckets[b] = nullptr;
    }
    // Every entry is freed, so a cursor left on one would dangle; seqBucket is left as it was.
    table->seqEntry = nullptr;
}

// The new entry goes in front of *link, so among equal keys the latest added comes first.
int _HASHinsertBefore(_HashEntry** link, intptr_t key, void* value) {
    _HashEntry* e = (_HashEntry*)OSmalloc(sizeof(_HashEntry));
    if (!e) return -1;
    e->key = key;
    e->value = value;
    e->next = *link;
    *link = e;
    return 0;
}

}  // namespace

_Hash* HASHnew(int n) {
    if (n < 1 || n > _HASH_MAX_BUCKETS) return nullptr;
    int count = 1;
    while (count < n) count <<= 1;
    _Hash* table = (_Hash*)OScalloc(sizeof(_Hash));
    if (!table) return nullptr;
    table->buckets = (_HashEntry**)OScalloc(count * (int)sizeof(_HashEntry*));
    if (!table->buckets) {
        OSfree(table);
        return nullptr;
    }
    table->bucketCount = count;
    table->mask = (intptr_t)(count - 1) * 8;
    table->seqBucket = 0;
    table->seqEntry = nullptr;
    return table;
}

int HASHadd(_Hash* table, intptr_t key, void* value) {
    if (!table) return -1;
    _HashEntry** link = &table->buckets[_HASHbucket(table, key)];
    while (*link && (*link)->key < key) link = &(*link)->next;
    if (*link && (*link)->key == key) {
        (*link)->value = value;
        return 1;
    }
    // Only reached when no entry has the key; 0 on success, -1 when the entry cannot be allocated.
    return _HASHinsertBefore(link, key, value);
}

int HASHaddMult(_Hash* table, intptr_t key, void* value) {
    if (!table) return -1;
    _HashEntry** link = &table->buckets[_HASHbucket(table, key)];
    while (*link && (*link)->key < key) link = &(*link)->next;
    return _HASHinsertBefore(link, key, value);
}

void* HASHfind(_Hash* table, intptr_t key) {
    if (!table) return nullptr;
    // Ascending order lets the search stop as soon as a larger key is met.
    for (_HashEntry* e = table->buckets[_HASHbucket(table, key)]; e && e->key <= key; e = e->next)
        if (e->key == key) return e->value;
    return nullptr;
}

int HASHdelete(_Hash* table, intptr_t key) {
    if (!table) return 0;
    _HashEntry** link = &table->buckets[_HASHbucket(table, key)];
    while (*link && (*link)->key < key) link = &(*link)->next;
    if (!*link || (*link)->key != key) return 0;
    _HASHunlink(table, link);
    return 1;
}

int HASHdeleteMult(_Hash* table, intptr_t key, void* value) {
    if (!table) return 0;
    _HashEntry** link = &table->buckets[_HASHbucket(table, key)];
    while (*link && (*link)->key < key) link = &(*link)->next;
    // Equal keys are contiguous, so the scan for the value ends at the first different key.
    for (; *link && (*link)->key == key; link = &(*link)->next) {
        if ((*link)->value == value) {
            _HASHunlink(table, link);
            return 1;
        }
    }
    return 0;
}

_Hash* HASHstartSeqBucket(_Hash* table, int bucket) {
    if (!table) return nullptr;
    if (bucket < 0) bucket = 0;
    table->seqEntry = nullptr;
    // A start bucket past the last one leaves seqEntry null, so HASHnextSeq returns 0 at once.
    table->seqBucket = bucket;
    for (int b = bucket; b < table->bucketCount; b++) {
        if (table->buckets[b]) {
            table->seqBucket = b;
            table->seqEntry = table->buckets[b];
            break;
        }
    }
    return table;
}

_Hash* HASHstartSeq(_Hash* table) {
    return HASHstartSeqBucket(table, 0);
}

int HASHnextSeq(_Hash* table, intptr_t* key, void** value) {
    if (!table || !table->seqEntry) return 0;
    _HashEntry* e = table->seqEntry;
    if (key) *key = e->key;
    if (value) *value = e->value;
    // The cursor advances before the caller sees the entry, so the caller may delete the returned
    // entry without breaking the walk.
    table->seqEntry = _HASHfollowing(table, e);
    if (table->seqEntry) table->seqBucket = _HASHbucket(table, table->seqEntry->key);
    return 1;
}

void HASHsaveSeq(_Hash* table, int* bucket, _HashEntry** entry) {
    if (!table) return;
    if (bucket) *bucket = table->seqBucket;
    if (entry) *entry = table->seqEntry;
}

void HASHrestoreSeq(_Hash* table, int bucket, _HashEntry* entry) {
    if (!table) return;
    table->seqBucket = bucket;
    table->seqEntry = entry;
}

_Hash* HASHstartMultSeq(_Hash* table, intptr_t key) {
    if (!table) return nullptr;
    // Marks the sequence as multi-value so that deletions step the cursor only within this key.
    table->seqBucket = -1;
    table->seqEntry = nullptr;
    for (_HashEntry* e = table->buckets[_HASHbucket(table, key)]; e && e->key <= key; e = e->next) {
        if (e->key == key) {
            table->seqEntry = e;
            break;
        }
    }
    return table;
}

int HASHnextMultSeq(_Hash* table, intptr_t* key, void** value) {
    if (!table || !table->seqEntry) return 0;
    _HashEntry* e = table->seqEntry;
    if (key) *key = e->key;
    if (value) *value = e->value;
    // Stops at the first entry with another key, since equal keys lie together.
    table->seqEntry = (e->next && e->next->key == e->key) ? e->next : nullptr;
    return 1;
}

void HASHreset(_Hash* table) {
    if (table) _HASHfreeEntries(table);
}

void HASHdestroy(_Hash* table) {
    if (!table) return;
    _HASHfreeEntries(table);
    // Entries are freed before the bucket array, which is needed to reach them.
    OSfree(table->buckets);
    OSfree(table);
}
