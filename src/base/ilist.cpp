// Item lists.
#include "base/ilist.h"

#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "base/str.h"

namespace {

// Each tag is seven characters plus its terminating NUL, so it fills the 8-byte tag field exactly;
// the live and freed tags are always compared and copied as whole 8-byte blocks.
const char _ILIST_TAG[8] = "ILIST**";
const char _ILIST_FREED[8] = "ILFREED";

int _ILISTcompare(const _Ilist* list, const char* a, const char* b) {
    return list->compareTable ? strxcmp(list->compareTable, a, b) : strcmp(a, b);
}

// A null name on either side never matches, so an unnamed item is never found by name and a null
// lookup finds nothing.
int _ILISTequal(const _Ilist* list, const char* a, const char* b) {
    return a && b && _ILISTcompare(list, a, b) == 0;
}

// The first item with the name and its position; lastPosition records the result (-1 when none).
_IlistItem* _ILISTfindName(_Ilist* list, const char* name, int* position) {
    // Positions count from 1, so the first item found reports position 1.
    int n = 1;
    for (_IlistItem* item = list->first; item; item = item->next, n++) {
        if (_ILISTequal(list, item->name, name)) {
            list->lastPosition = n;
            if (position) *position = n;
            return item;
        }
    }
    list->lastPosition = -1;
    if (position) *position = 0;
    return nullptr;
}

// The item at position n; lastPosition records the position (0 when none).
_IlistItem* _ILISTfindPosn(_Ilist* list, int n) {
    // A negative n counts from the end: with 5 items, -1 gives position 5, -5 gives 1, and -6
    // gives 0, which the next test refuses.
    int position = n >= 1 ? n : list->count + n + 1;
    if (n == 0 || position < 1 || position > list->count) {
        list->lastPosition = 0;
        return nullptr;
    }
    list->lastPosition = position;
    _IlistItem* item;
    // Walks from the nearer end. With 5 items, positions 1 to 3 are reached from the front and 4
    // and 5 from the back.
    if (position <= list->count / 2 + 1) {
        item = list->first;
        for (int i = 1; i < position; i++) item = item->next;
    } else {
        item = list->last;
        for (int i = list->count; i > position; i--) item = item->previous;
    }
    return item;
}

int _ILISTnameTaken(_Ilist* list, const char* name) {
    if (list->duplicatesAllowed || !name) return 0;
    // The duplicate check is a lookup of its own, so the position of the caller's latest lookup is
    // put back afterwards.
    int saved = list->lastPosition;
    int taken = _ILISTfindName(list, name, nullptr) != nullptr;
    list->lastPosition = saved;
    return taken;
}

void _ILISTfreeName(_Ilist* list, _IlistItem* item) {
    // Names in an arena are not freed one by one; they go all at once when the arena is cleared or
    // destroyed.
    if (!list->nameArena) OSfree(item->name);
    item->name = nullptr;
}

// Stores a copy of name (through the name table) in item, freeing its previous name. 0 when no memory.
int _ILISTsetName(_Ilist* list, _IlistItem* item, const char* name) {
    char* copy = nullptr;
    if (name) {
        size_t length = strlen(name);
        // This keeps length + 1 within an int for the allocators below.
        if (length >= 0x7ffffff0) {
            ERRerrNum(list->err, 6412);
            return 0;
        }
        copy = list->nameArena ? (char*)FALLOCalloc(list->nameArena, (int)length + 1, 0)
                               : (char*)OSmalloc((int)length + 1);
        if (!copy) {
            ERRerrNum(list->err, 6412);
            return 0;
        }
        // With a name table, the stored name can differ from the one given, so later comparisons
        // must use the stored copy.
        if (list->nameTable)
            strxcpy(list->nameTable, copy, name);
        else
            memcpy(copy, name, length + 1);
    }
    // The new copy is made before the old name is freed, so when memory runs out the item keeps
    // its previous name.
    _ILISTfreeName(list, item);
    item->name = copy;
    return 1;
}

// A new item record with a copy of the name, not yet linked; null (reported) when no memory.
_IlistItem* _ILISTnewItem(_Ilist* list, const char* name, void* data) {
    // Records left by removed items are reused first; fresh memory is taken only when none are
    // kept.
    _IlistItem* item = list->freeItems;
    if (item) {
        list->freeItems = item->next;
    } else {
        item = (_IlistItem*)OSmalloc(sizeof(_IlistItem));
        if (!item) {
            ERRerrNum(list->err, 6411);
            return nullptr;
        }
    }
    item->next = item->previous = nullptr;
    item->name = nullptr;
    item->data = data;
    // The error is already reported by _ILISTsetName; the record goes back to the free records
    // rather than being freed.
    if (!_ILISTsetName(list, item, name)) {
        item->next = list->freeItems;
        list->freeItems = item;
        return nullptr;
    }
    return item;
}

// Links item before next (null: at the end).
void _ILISTlinkBefore(_Ilist* list, _IlistItem* item, _IlistItem* next) {
    item->next = next;
    // With no next item, the new item follows the current last one, which is null for an empty
    // list, making it both first and last.
    item->previous = next ? next->previous : list->last;
    if (item->previous)
        item->previous->next = item;
    else
        list->first = item;
    if (next)
        next->previous = item;
    else
        list->last = item;
    list->count++;
}

// Unlinks item, frees its name and keeps its record for reuse. A sequence standing on it moves on.
void _ILISTremove(_Ilist* list, _IlistItem* item) {
    // Moving the sequence on first keeps a running ILISTstartSequence/ILISTnextSequence walk valid
    // when the item it stands on is removed.
    if (list->sequence == item) list->sequence = item->next;
    if (item->previous)
        item->previous->next = item->next;
    else
        list->first = item->next;
    if (item->next)
        item->next->previous = item->previous;
    else
        list->last = item->previous;
    list->count--;
    _ILISTfreeName(list, item);
    item->previous = nullptr;
    // The record is kept for reuse and is freed only by ILISTshrink or ILISTdestroy.
    item->next = list->freeItems;
    list->freeItems = item;
}

int _ILISTtagOk(_Ilist* list) {
    if (memcmp(list->tag, _ILIST_TAG, 8) == 0) return 1;
    // The tag field need not end in a NUL, so it is copied into a terminated buffer before being
    // passed to the error message.
    char tag[9];
    memcpy(tag, list->tag, 8);
    tag[8] = '\0';
    ERRerrNum(list->err, 8415);
    ERRerrNum(list->err, 8416, tag);
    return 0;
}

int _ILISTaddUnsorted(_Ilist* list, const char* name, void* data, _IlistItem* before) {
    if (_ILISTnameTaken(list, name)) return 0;
    _IlistItem* item = _ILISTnewItem(list, name, data);
    if (!item) return 0;
    _ILISTlinkBefore(list, item, before);
    return 1;
}

int _ILISTrename(_Ilist* list, _IlistItem* item, const char* name) {
    // A sorted list refuses renaming here, since a new name could break its order.
    if (!name || !item || list->sorted) return 0;
    if (_ILISTnameTaken(list, name)) return 0;
    return _ILISTsetName(list, item, name);
}

// The comparison of ILISTsort, for the system's quicksort.
IlistCompareFunction _ILISTsortCompare;
// The system's quicksort passes no user data to its comparison, so the caller's function and data
// travel through these two variables.
void* _ILISTsortData;

int _ILISTsortItems(const void* a, const void* b) {
    const _IlistItem* x = *(const _IlistItem* const*)a;
    const _IlistItem* y = *(const _IlistItem* const*)b;
    return _ILISTsortCompare(_ILISTsortData, x->name, x->data, y->name, y->data);
}

}  // namespace

_Ilist* ILISTnew(int sorted, int duplicatesAllowed, const unsigned char* compareTable,
                 const unsigned char* nameTable) {
    // Zeroed memory leaves the list empty, without an arena, and with no free records or sequence.
    _Ilist* list = (_Ilist*)OScalloc(sizeof(_Ilist));
    if (!list) return nullptr;
    list->err = ERRnew("Ilist");
    // A list cannot exist without its error package, so the half-made list is freed.
    if (!list->err) {
        OSfree(list);
        return nullptr;
    }
    list->sorted = sorted ? 1 : 0;
    list->duplicatesAllowed = duplicatesAllowed ? 1 : 0;
    list->compareTable = compareTable;
    list->nameTable = nameTable;
    memcpy(list->tag, _ILIST_TAG, 8);
    return list;
}

int ILISTuseMemChunk(_Ilist* list, int blockSize) {
    // Only an empty list may switch. Names already stored by OSmalloc would otherwise never be
    // freed, because _ILISTfreeName skips OSfree once an arena exists.
    if (!list || list->count > 0 || list->nameArena) return 0;
    list->nameArena = FALLOCnew();
    if (!list->nameArena) {
        ERRerrNum(list->err, 8000, "chunk");
        return 0;
    }
    // Only the low 16 bits count: 0x12345 gives a block size of 0x2345.
    FALLOCsetBlockSize(list->nameArena, blockSize & 0xffff);
    return 1;
}

void ILISTreset(_Ilist* list) {
    if (!list || !_ILISTtagOk(list)) return;
    while (list->first) _ILISTremove(list, list->first);
    // _ILISTremove already moves the sequence on; once the list is empty it is cleared outright.
    list->sequence = nullptr;
    // The names were not freed item by item, so the arena is emptied here in one step.
    if (list->nameArena) FALLOCclear(list->nameArena);
}

void ILISTdestroy(_Ilist* list) {
    if (!list || !_ILISTtagOk(list)) return;
    // Reports 8418 at the first item whose successor does not point back to it, then stops
    // checking.
    for (_IlistItem* item = list->first; item && item->next; item = item->next) {
        if (item->next->previous != item) {
            ERRerrNum(list->err, 8418);
            break;
        }
    }
    // Walk the forward links only, so that a broken back link cannot lead astray.
    _IlistItem* item = list->first;
    while (item) {
        _IlistItem* next = item->next;
        _ILISTfreeName(list, item);
        OSfree(item);
        // Each record freed lowers the count, so anything other than zero afterwards means the
        // count and the forward chain disagreed (8417).
        list->count--;
        item = next;
    }
    list->first = list->last = nullptr;
    if (list->count != 0) ERRerrNum(list->err, 8417, list->count);
    FALLOCdestroy(list->nameArena);
    // Frees the records kept for reuse, which the loop above did not touch.
    ILISTshrink(list);
    memcpy(list->tag, _ILIST_FREED, 8);
    ERRdestroy(list->err);
    OSfree(list);
}

void ILISTshrink(_Ilist* list) {
    if (!list) return;
    while (list->freeItems) {
        _IlistItem* next = list->freeItems->next;
        OSfree(list->freeItems);
        list->freeItems = next;
    }
}

int ILISTsort(_Ilist* list, int from, int to, IlistCompareFunction compare, void* data) {
    if (!list || !compare) return 0;
    // The range is clamped: with 4 items, from 0 and to 10 become 1 to 4. A single item needs no
    // sorting and gives 1.
    if (from < 1) from = 1;
    if (to < 1 || to > list->count) to = list->count;
    if (to < from) return 0;
    if (to == from) return 1;
    int n = to - from + 1;
    _IlistItem** items = (_IlistItem**)OSmalloc(n * (int)sizeof(_IlistItem*));
    if (!items) {
        ERRerrNum(list->err, 6411);
        return 0;
    }
    _IlistItem* item = _ILISTfindPosn(list, from);
    // Collects the range's records in list order, so the sort moves pointers and not the items
    // themselves.
    for (int i = 0; i < n; i++, item = item->next) items[i] = item;
    _IlistItem* before = items[0]->previous;
    _IlistItem* after = items[n - 1]->next;
    // The previous values are saved and put back afterwards, so a compare function that itself
    // calls ILISTsort leaves the outer sort intact.
    IlistCompareFunction savedCompare = _ILISTsortCompare;
    void* savedData = _ILISTsortData;
    _ILISTsortCompare = compare;
    _ILISTsortData = data;
    qsort(items, n, sizeof(_IlistItem*), _ILISTsortItems);
    _ILISTsortCompare = savedCompare;
    _ILISTsortData = savedData;
    // Relinks the sorted records between the neighbours the range had before, or makes them first
    // or last where there were none.
    for (int i = 0; i < n; i++) {
        items[i]->previous = i > 0 ? items[i - 1] : before;
        items[i]->next = i < n - 1 ? items[i + 1] : after;
    }
    if (before)
        before->next = items[0];
    else
        list->first = items[0];
    if (after)
        after->previous = items[n - 1];
    else
        list->last = items[n - 1];
    OSfree(items);
    return 1;
}

char* ILISTcollect(_Ilist* list, char* buffer, int size, const char* separator) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return buffer;
    }
    if (!buffer) {
        ERRerrNum(list->err, 6402);
        return nullptr;
    }
    if (size < 1) return buffer;
    if (!separator) separator = "";
    // With size 6, names "ab" and "cd" and separator ", ", the result is "ab, c": five characters,
    // then the terminator.
    int length = 0;
    buffer[0] = '\0';
    // Appends text, cutting it at size - 1 characters; 0 once the buffer is full.
    auto append = [&](const char* text) {
        for (; *text; text++) {
            if (length >= size - 1) return 0;
            buffer[length++] = *text;
        }
        buffer[length] = '\0';
        return length < size - 1 ? 1 : 0;
    };
    for (_IlistItem* item = list->first; item; item = item->next) {
        if (item->name) {
            if (!append(item->name)) {
                buffer[length] = '\0';
                return buffer;
            }
            // A separator follows each named item except the last, and is cut like the names when
            // room runs out.
            if (item != list->last && !append(separator)) {
                buffer[length] = '\0';
                return buffer;
            }
        }
        // Reaching the recorded last item ends the walk normally.
        if (item == list->last) return buffer;
    }
    // Reached only when the forward walk runs out without meeting the recorded last item; the text
    // collected so far is still returned.
    if (list->first) ERRerrNum(list->err, 6408);
    return buffer;
}

void ILISTstartSequence(_Ilist* list, int position) {
    if (!list) return;
    // A position that names no item leaves the sequence null, so the first ILISTnextSequence
    // returns 0.
    list->sequence = _ILISTfindPosn(list, position);
}

int ILISTnextSequence(_Ilist* list, char** name, void** data) {
    if (!list || !list->sequence) return 0;
    _IlistItem* item = list->sequence;
    if (name) *name = item->name;
    if (data) *data = item->data;
    // Returns the name as stored, not a copy; it stays the list's own.
    list->sequence = item->next;
    return 1;
}

int ILISTaddByFName(_Ilist* list, const char* name, void* data) {
    if (!list) return 0;
    if (!list->sorted) {
        ERRerrNum(nullptr, 6405);
        return 0;
    }
    if (!name || _ILISTnameTaken(list, name)) return 0;
    _IlistItem* item = _ILISTnewItem(list, name, data);
    if (!item) return 0;
    // Compare the stored name, so that a name table and a compare table agree on the order.
    if (!list->last || !list->last->name || _ILISTcompare(list, item->name, list->last->name) >= 0) {
        // A name equal to the last one goes after it. Each equal name thus lands after the names
        // already there, and the count is the new position.
        _ILISTlinkBefore(list, item, nullptr);
        return list->count;
    }
    int position = 1;
    _IlistItem* next = list->first;
    // Items without a name are passed over. With names a, c, e, adding b stops at c and returns
    // position 2.
    while (next && !(next->name && _ILISTcompare(list, next->name, item->name) > 0)) {
        next = next->next;
        position++;
    }
    _ILISTlinkBefore(list, item, next);
    return position;
}

int ILISTdelByFName(_Ilist* list, const char* name) {
    if (!list) return 0;
    // Only the first item with the name is removed when duplicates are allowed.
    _IlistItem* item = _ILISTfindName(list, name, nullptr);
    if (!item) return 0;
    _ILISTremove(list, item);
    return 1;
}

int ILISTdelByData(_Ilist* list, void* data) {
    if (!list) return 0;
    for (_IlistItem* item = list->first; item; item = item->next) {
        // Data pointers are compared as addresses; the first item holding this pointer is removed.
        if (item->data == data) {
            _ILISTremove(list, item);
            return 1;
        }
    }
    return 0;
}

char* ILISTinqNameByFName(_Ilist* list, const char* name) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return nullptr;
    }
    _IlistItem* item = _ILISTfindName(list, name, nullptr);
    return item ? item->name : nullptr;
}

void* ILISTinqDataByFName(_Ilist* list, const char* name) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return nullptr;
    }
    _IlistItem* item = _ILISTfindName(list, name, nullptr);
    return item ? item->data : nullptr;
}

int ILISTinqPosnByFName(_Ilist* list, const char* name) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    int position;
    // A miss sets position to 0, so 0 means the name is absent.
    _ILISTfindName(list, name, &position);
    return position;
}

int ILISTsetNameByFName(_Ilist* list, const char* newName, const char* name) {
    if (!list || !newName) return 0;
    _IlistItem* item = _ILISTfindName(list, name, nullptr);
    return item ? _ILISTsetName(list, item, newName) : 0;
}

int ILISTsetDataByFName(_Ilist* list, void* data, const char* name) {
    if (!list) return 0;
    _IlistItem* item = _ILISTfindName(list, name, nullptr);
    if (!item) return 0;
    item->data = data;
    return 1;
}

int ILISTaddF(_Ilist* list, const char* name, void* data) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    if (list->sorted) {
        ERRerrNum(nullptr, 6406);
        return 0;
    }
    // On an empty list the first item is null, so the new item is linked at the end, which is also
    // the front.
    return _ILISTaddUnsorted(list, name, data, list->first);
}

int ILISTaddL(_Ilist* list, const char* name, void* data) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    if (list->sorted) {
        ERRerrNum(list->err, 6406);
        return 0;
    }
    return _ILISTaddUnsorted(list, name, data, nullptr);
}

int ILISTaddN(_Ilist* list, const char* name, void* data, int n) {
    if (!list) return 0;
    if (list->sorted) {
        ERRerrNum(list->err, 6406);
        return 0;
    }
    if (n == 0 || _ILISTnameTaken(list, name)) return 0;
    // Inserts before the item at n, so -1 goes before the last item: with 3 items the new one
    // becomes position 3. Appending needs ILISTaddL, and an n beyond the count is reported as
    // 6407.
    _IlistItem* before = _ILISTfindPosn(list, n);
    if (!before) {
        ERRerrNum(list->err, 6407, n);
        return 0;
    }
    return _ILISTaddUnsorted(list, name, data, before);
}

int ILISTdelF(_Ilist* list) {
    if (!list || !list->first) return 0;
    _ILISTremove(list, list->first);
    return 1;
}

int ILISTdelL(_Ilist* list) {
    if (!list || !list->last) return 0;
    _ILISTremove(list, list->last);
    return 1;
}

int ILISTdelN(_Ilist* list, int n) {
    if (!list) return 0;
    _IlistItem* item = _ILISTfindPosn(list, n);
    if (!item) return 0;
    _ILISTremove(list, item);
    return 1;
}

char* ILISTinqNameF(_Ilist* list) {
    return ILISTinqNameN(list, 1);
}

char* ILISTinqNameL(_Ilist* list) {
    return ILISTinqNameN(list, -1);
}

char* ILISTinqNameN(_Ilist* list, int n) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return nullptr;
    }
    _IlistItem* item = _ILISTfindPosn(list, n);
    return item ? item->name : nullptr;
}

void* ILISTinqDataF(_Ilist* list) {
    return ILISTinqDataN(list, 1);
}

void* ILISTinqDataL(_Ilist* list) {
    return ILISTinqDataN(list, -1);
}

void* ILISTinqDataN(_Ilist* list, int n) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return nullptr;
    }
    _IlistItem* item = _ILISTfindPosn(list, n);
    return item ? item->data : nullptr;
}

int ILISTinqPosnF(_Ilist* list) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    // The first position is 1 whenever the list holds any item.
    return list->first ? 1 : 0;
}

int ILISTinqPosnL(_Ilist* list) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    return list->count;
}

int ILISTinqPosnN(_Ilist* list, int n) {
    if (!list) {
        ERRerrNum(nullptr, 6400);
        return 0;
    }
    // Turns a negative position into its position from the front: with 4 items, -2 gives 3.
    return _ILISTfindPosn(list, n) ? list->lastPosition : 0;
}

int ILISTsetNameF(_Ilist* list, const char* name) {
    return list ? _ILISTrename(list, list->first, name) : 0;
}

int ILISTsetNameL(_Ilist* list, const char* name) {
    return list ? _ILISTrename(list, list->last, name) : 0;
}

int ILISTsetNameN(_Ilist* list, const char* name, int n) {
    if (!list || list->sorted) return 0;
    _IlistItem* item = _ILISTfindPosn(list, n);
    // A null name clears the item's name here, and the stored name passes through the name table.
    return item ? _ILISTsetName(list, item, name) : 0;
}

int ILISTsetDataF(_Ilist* list, void* data) {
    // Position 1 is the first item; ILISTsetDataL uses -1 for the last.
    return ILISTsetDataN(list, data, 1);
}

int ILISTsetDataL(_Ilist* list, void* data) {
    return ILISTsetDataN(list, data, -1);
}

int ILISTsetDataN(_Ilist* list, void* data, int n) {
    if (!list) return 0;
    _IlistItem* item = _ILISTfindPosn(list, n);
    if (!item) return 0;
    item->data = data;
    return 1;
}
