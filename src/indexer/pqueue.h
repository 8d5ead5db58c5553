// Priority queue over caller data, ordered by a caller's compare function, and an external merge sort of
// the lines of a text file. The queue drives every k-way merge of the index writers.
#ifndef TAVORIN_INDEXER_PQUEUE_H
#define TAVORIN_INDEXER_PQUEUE_H

#include "base/falloc.h"

// 1 when a belongs nearer the top than b, -1 when b does, 0 when they are equal.
typedef int (*PqueueCompareFunction)(void* a, void* b, void* data);

struct _PqueueNode {
    _PqueueNode* left;
    _PqueueNode* right;
    _PqueueNode* parent;
    void* data;
};

// A heap kept as a complete binary tree of nodes filled in level order: node k (from 1) is reached from
// the root by following the bits of k after its leading 1 bit, 0 to the left and 1 to the right.
struct _Pqueue {
    PqueueCompareFunction compare;
    void* compareData;
    long count;
    _PqueueNode* root;
    _Falloc* arena;  // nodes come from it when given; null: single allocations
};

// A new empty queue (the arena may be null); null when memory is short or compare is null.
_Pqueue* PQUEUEnew(PqueueCompareFunction compare, _Falloc* arena);
void PQUEUEsetCompareData(_Pqueue* queue, void* data);
// 1, or -1 without a queue, without data or when memory is short.
int PQUEUEadd(_Pqueue* queue, void* data);
// The data of the top element, null when empty.
void* PQUEUEinqTopData(_Pqueue* queue);
// Removes the top element and returns its data; null when empty.
void* PQUEUEremove(_Pqueue* queue);
// Puts data in place of the top element's data, restores the order and returns the old top data; null when
// the queue is empty (data is then not added).
void* PQUEUEreplace(_Pqueue* queue, void* data);
long PQUEUEinqCount(_Pqueue* queue);
// Frees the queue. Without an arena the data still held is freed with free(); with an arena it is left
// alone. Null accepted.
void PQUEUEdestroy(_Pqueue* queue);

// Line compare of the external sort: 1 when a sorts first, -1 when b does, 0 when equal (the same
// convention as the queue's).
typedef int (*UtilLineCompare)(void* a, void* b, void* data);

// Default memory limit of UTILsortFile, and the smallest limit it accepts.
#define UTIL_SORT_DEFAULT_LIMIT 2097152L
#define UTIL_SORT_MIN_LIMIT 1048576L

// Sorts the lines of input into output under a memory limit (0: the default). When the lines do not fit,
// sorted runs "<runPrefix><n>" (n from 0) are written and merged; none is left behind. The output is
// truncated before it is written; a limit below UTIL_SORT_MIN_LIMIT fails without touching it. Lines of
// any length are kept whole; a final line without a line end gets one. 0 sorted, -1 failed.
int UTILsortFile(const char* input, const char* output, const char* runPrefix, UtilLineCompare compare,
                 void* compareData, long memoryLimit);

#endif
