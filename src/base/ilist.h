// Item lists: doubly linked lists of items, each with a name (a text owned by the list) and a data pointer
// (owned by the caller). A list is either sorted (items kept in name order, added only by name) or unsorted
// (items added at the front, at the end or at a position), and may refuse duplicate names.
//
// Positions: n >= 1 is the n-th item from the front, n <= -1 the (-n)-th item from the end (-1 is the
// last), 0 is no item; a position whose magnitude exceeds the count names no item.
#ifndef TAVORIN_BASE_ILIST_H
#define TAVORIN_BASE_ILIST_H

#include "base/err.h"
#include "base/falloc.h"

struct _IlistItem {
    _IlistItem* next;
    _IlistItem* previous;
    char* name;
    void* data;
};

struct _Ilist {
    _Err* err;                           // the list's error package "Ilist"
    _Falloc* nameArena;                  // holds the names once ILISTuseMemChunk was called, else null
    _IlistItem* first;
    _IlistItem* last;
    _IlistItem* freeItems;               // item records kept for reuse
    int count;
    char sorted;
    char duplicatesAllowed;
    const unsigned char* compareTable;   // names compared through it (strxcmp), or byte for byte when null
    const unsigned char* nameTable;      // names copied through it when stored (strxcpy), or plainly
    int lastPosition;                    // position found by the latest lookup; -1 or 0 after a failed one
    _IlistItem* sequence;                // the item the next ILISTnextSequence returns
    char tag[8];                         // "ILIST**" while alive, "ILFREED" once destroyed
};

// Orders two items for ILISTsort: negative when a goes first.
typedef int (*IlistCompareFunction)(void* data, const char* nameA, void* dataA, const char* nameB,
                                    void* dataB);

// Creation and whole-list operations.
_Ilist* ILISTnew(int sorted, int duplicatesAllowed, const unsigned char* compareTable,
                 const unsigned char* nameTable);
// Keeps the names in an arena of the given block size (its low 16 bits) from now on; only for an empty list
// without one. 1 when made, else 0.
int ILISTuseMemChunk(_Ilist* list, int blockSize);
void ILISTreset(_Ilist* list);
void ILISTdestroy(_Ilist* list);
// Frees the item records kept for reuse.
void ILISTshrink(_Ilist* list);
// Sorts the items at positions from..to (from below 1 counts as 1; to below 1 or beyond the count as the
// count) with compare(data, ...); not stable. 1, or 0 when the range is empty.
int ILISTsort(_Ilist* list, int from, int to, IlistCompareFunction compare, void* data);
// Joins the names of the items (items without a name add nothing) with the separator into buffer, cut at
// size - 1 characters. Returns buffer.
char* ILISTcollect(_Ilist* list, char* buffer, int size, const char* separator);
void ILISTstartSequence(_Ilist* list, int position);
int ILISTnextSequence(_Ilist* list, char** name, void** data);

// By name (compared through the compare table when there is one).
// Sorted lists only: inserts after every item whose name is less than or equal to name; returns the new
// item's position, or 0 when duplicates are refused and the name exists.
int ILISTaddByFName(_Ilist* list, const char* name, void* data);
int ILISTdelByFName(_Ilist* list, const char* name);
int ILISTdelByData(_Ilist* list, void* data);
char* ILISTinqNameByFName(_Ilist* list, const char* name);
void* ILISTinqDataByFName(_Ilist* list, const char* name);
int ILISTinqPosnByFName(_Ilist* list, const char* name);
int ILISTsetNameByFName(_Ilist* list, const char* newName, const char* name);
int ILISTsetDataByFName(_Ilist* list, void* data, const char* name);

// At the front (F), at the end (L) and by position (N). Adding is for unsorted lists only; a name already in
// a list that refuses duplicates is not added (0). ILISTaddN inserts before the item at position n.
int ILISTaddF(_Ilist* list, const char* name, void* data);
int ILISTaddL(_Ilist* list, const char* name, void* data);
int ILISTaddN(_Ilist* list, const char* name, void* data, int n);
int ILISTdelF(_Ilist* list);
int ILISTdelL(_Ilist* list);
int ILISTdelN(_Ilist* list, int n);
char* ILISTinqNameF(_Ilist* list);
char* ILISTinqNameL(_Ilist* list);
char* ILISTinqNameN(_Ilist* list, int n);
void* ILISTinqDataF(_Ilist* list);
void* ILISTinqDataL(_Ilist* list);
void* ILISTinqDataN(_Ilist* list, int n);
int ILISTinqPosnF(_Ilist* list);
int ILISTinqPosnL(_Ilist* list);
int ILISTinqPosnN(_Ilist* list, int n);
int ILISTsetNameF(_Ilist* list, const char* name);
int ILISTsetNameL(_Ilist* list, const char* name);
int ILISTsetNameN(_Ilist* list, const char* name, int n);
int ILISTsetDataF(_Ilist* list, void* data);
int ILISTsetDataL(_Ilist* list, void* data);
int ILISTsetDataN(_Ilist* list, void* data, int n);

#endif
