// Sequences over the open books of a context, the views and contents views of a book and the collection
// windows: each is a snapshot list, so that objects may come and go during a walk.
#include "base/ilist.h"
#include "base/strpool.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"

namespace {

// Copies every entry of the pool that has data into a new list and starts that list's sequence. A
// null pool gives an empty list that is already started. If any add fails, the partial list is
// destroyed and null is returned, so a caller never walks a half-built snapshot.
_Ilist* _snapshotPool(_Strpool* pool) {
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    if (!list) return nullptr;
    if (pool) {
        char* key;
        void* data;
        STRPOOLstartSeq(pool);
        while (STRPOOLnextSeq(pool, &key, &data)) {
            // Entries whose data is null are left out, so the walk never hands back a null object
            // before its end.
            if (!data) continue;
            if (!ILISTaddL(list, key, data)) {
                ILISTdestroy(list);
                return nullptr;
            }
        }
    }
    // Starting the sequence here means the first call to _next returns the first entry and needs
    // no setup.
    ILISTstartSequence(list, 1);
    return list;
}

// Null means both "no sequence" and "walk ended", so a caller stops at the first null either way.
// The entry names are read but not returned.
void* _next(_Ilist* sequence) {
    if (!sequence) return nullptr;
    char* name;
    void* data;
    return ILISTnextSequence(sequence, &name, &data) ? data : nullptr;
}

}  // namespace

// A context that fails _BKLisLive gets no sequence at all, rather than an empty one.
_Ilist* BKLstartBookSequence(_BklContext* c) { return _BKLisLive(c) ? _snapshotPool(c->books) : nullptr; }
_BklBook* BKLnextBookSequence(_Ilist* s) { return (_BklBook*)_next(s); }
void BKLdestroyBookSequence(_Ilist* s) { ILISTdestroy(s); }

_Ilist* BKLstartViewSequence(_BklBook* b) { return b ? _snapshotPool(b->views) : nullptr; }
_BklView* BKLnextViewSequence(_Ilist* s) { return (_BklView*)_next(s); }
void BKLdestroyViewSequence(_Ilist* s) { ILISTdestroy(s); }

_Ilist* BKLstartTocViewSequence(_BklBook* b) { return b ? _snapshotPool(b->tocViews) : nullptr; }
_BklTocView* BKLnextTocViewSequence(_Ilist* s) { return (_BklTocView*)_next(s); }
void BKLdestroyTocViewSequence(_Ilist* s) { ILISTdestroy(s); }

// Builds the snapshot from the context's own list of collection windows. Walking that list with
// ILISTstartSequence and ILISTnextSequence moves that list's cursor as a side effect.
_Ilist* BKLstartColWinSequence(_BklContext* c) {
    if (!_BKLisLive(c) || !c->colWindows) return nullptr;
    _Ilist* list = ILISTnew(0, 0, nullptr, nullptr);
    if (!list) return nullptr;
    char* name;
    void* data;
    ILISTstartSequence(c->colWindows, 1);
    while (ILISTnextSequence(c->colWindows, &name, &data)) {
        // A window with no name is stored under the empty string. Unlike the pool snapshot, null
        // data is copied too.
        if (!ILISTaddL(list, name ? name : "", data)) {
            ILISTdestroy(list);
            return nullptr;
        }
    }
    ILISTstartSequence(list, 1);
    return list;
}
void* BKLnextColWinSequence(_Ilist* s) { return _next(s); }
void BKLdestroyColWinSequence(_Ilist* s) { ILISTdestroy(s); }
