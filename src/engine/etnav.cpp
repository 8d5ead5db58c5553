// Element records and navigation: type names and kinds, parents, sisters, children, subtrees and
// sequences, decoded from the 24-byte element records.
//
// Every link read from a record is checked before it is followed: a parent lies before its element, a
// right sister and the element after a subtree lie after it, a left sister before it. A link that breaks
// these rules is damage: it is reported and the walk answers 0, so that every loop below moves strictly in
// one direction and ends.
#include <string.h>

#include "base/err.h"
#include "base/hash.h"
#include "base/os.h"
#include "base/strtab.h"
#include "engine/etinternal.h"

namespace {

uint32_t _flags(const EtRecord& r) { return r.nameFlags & ET_F_MASK; }

// The record's right sister, validated: 0 for a last child or none.
eid _rsister(_Et* et, eid element, const unsigned char* p) {
    if (_ETrecFlags(p) & ET_F_LAST_CHILD) return 0;
    eid s = _ETrecRsister(p);
    if (s == 0) return 0;
    if (s <= element || s > et->count) {
        _ETdamaged(et, element, "right sister");
        return 0;
    }
    return s;
}

void _cacheParent(_Et* et, eid element, eid parent) {
    _EtBook* b = et->book;
    if (b->parentCount > ET_PARENT_MAX) {
        HASHreset(b->parentCache);
        b->parentCount = 0;
    }
    if (HASHadd(b->parentCache, (intptr_t)element, (void*)(intptr_t)parent) == 0) b->parentCount++;
}

// Compares the short type name of an element with name through a table.
bool _shortNameIs(_Et* et, eid element, const char* name, const unsigned char* table) {
    const char* s = ETgetShortType(et, element);
    return s && name && strxcmp(table, s, name) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Names and kinds.

const char* ETgetType(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetType(et, element);
    if (!_ETisBook(et)) return "";
    _EtBook* b = et->book;
    b->typeBuf[0] = 0;
    if (element == 0) return b->typeBuf;
    const unsigned char* p = _ETrecordBytes(et, element);
    if (!p) return b->typeBuf;
    long offset = _ETrecNameOffset(p);
    long length = _ETrecNameLength(p);
    if (offset + length > b->tagSize) {
        ERRerrNum(et->err, 6199, et->name, (unsigned long)element, "tag file");
        return b->typeBuf;
    }
    if (!_ETgrow(&b->typeBuf, &b->typeCap, length)) {
        if (b->typeBuf) b->typeBuf[0] = 0;
        return b->typeBuf ? b->typeBuf : "";
    }
    memcpy(b->typeBuf, b->tags + offset, length);
    b->typeBuf[length] = 0;
    return b->typeBuf;
}

namespace {

// The readers most asked about one element at a time answer from its record on a loaded page without a
// stack frame of their own: the rest of their work (virtual documents, loading a page, reports) is in the
// functions below, which they call last.
long _typeKeyOf(_Et* et, const unsigned char* p) {
    long offset = _ETrecNameOffset(p);
    long length = _ETrecNameLength(p);
    if (offset + length > et->book->tagSize) return -1;
    return (offset << 16) | length;  // the offset has 24 bits, the length 16
}
__attribute__((noinline)) long _typeKeyLoaded(_Et* et, eid element) {
    const unsigned char* p = element != 0 && _ETisBook(et) ? _ETloadRecordBytes(et, element) : nullptr;
    return p ? _typeKeyOf(et, p) : -1;
}

int _elementTypeOf(_Et* et, eid element, const unsigned char* p) {
    uint32_t f = _ETrecFlags(p);
    if (f & ET_F_TEXT) return (f & ET_F_HAS_TEXT) ? ET_KIND_TEXT : ET_KIND_DATA;
    if (!(f & ET_F_SPECIAL)) return ET_KIND_ELEMENT;
    return strcmp(ETgetShortType(et, element), "#SDATA") == 0 ? ET_KIND_SDATA : ET_KIND_SPECIAL;
}
__attribute__((noinline)) int _elementTypeLoaded(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetElementType(et, element);
    const unsigned char* p = _ETloadRecordBytes(et, element);
    return p ? _elementTypeOf(et, element, p) : 0;
}

}  // namespace

long _ETgetTypeKey(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    return p ? _typeKeyOf(et, p) : _typeKeyLoaded(et, element);
}

const char* ETgetShortType(_Et* et, eid element) {
    const char* name = ETgetType(et, element);
    const char* comma = strrchr(name, ',');
    return comma ? comma + 1 : name;
}

int ETgetElementType(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    return p ? _elementTypeOf(et, element, p) : _elementTypeLoaded(et, element);
}

int ETisCdata(_Et* et, eid element) {
    // Only text nodes that carry text are character data; the kind of a tagged element is not worked out.
    const unsigned char* p = _ETrecordHit(et, element);
    if (p) return (_ETrecFlags(p) & (ET_F_TEXT | ET_F_HAS_TEXT)) == (ET_F_TEXT | ET_F_HAS_TEXT) ? 1 : 0;
    return (_elementTypeLoaded(et, element) & ET_CDATA) ? 1 : 0;
}

long ETgetTagNum(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    if (!p) {
        if (_ETisVirtualDoc(et)) return _ETvdGetTagNum(et, element);
        if (!(p = _ETloadRecordBytes(et, element))) return 1;
    }
    return (_ETrecFlags(p) & ET_F_TEXT) ? 1 : (long)_ETrecNumber(p);
}

long ETgetWordNum(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetWordNum(et, element);
    if (!_ETisBook(et)) return -1;
    EtRecord r;
    if (!_ETreadRecord(et, element, &r)) return -1;
    if (_flags(r) & ET_F_TEXT) return (long)r.number;
    for (eid e = element + 1; e <= et->count; e++) {
        if (_ETreadRecord(et, e, &r) && (_flags(r) & ET_F_TEXT)) return (long)r.number;
    }
    for (eid e = element - 1; e >= 1; e--) {
        if (_ETreadRecord(et, e, &r) && (_flags(r) & ET_F_TEXT)) return (long)r.number;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------------
// Parents and sisters.

eid ETgetParent(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetParent(et, element);
    if (!_ETisBook(et)) return 0;
    _EtBook* b = et->book;
    if (element >= 1 && element <= et->count) {
        void* cached = HASHfind(b->parentCache, (intptr_t)element);
        if (cached) return (eid)(intptr_t)cached;
    }
    // A parent that did not fit is found through the left sisters, which share it; the climb is a loop
    // (each step moves to a smaller element), and every sister passed on the way is cached.
    eid chain[64];
    int chained = 0;
    eid current = element;
    eid parent = 0;
    for (;;) {
        const unsigned char* record = _ETrecordBytes(et, current);
        if (!record) return 0;
        uint32_t f = _ETrecFlags(record);
        uint32_t p = _ETrecParent(record);
        if (p == 0 && !(f & ET_F_PARENT_FAR)) {
            if (current != 1) _ETdamaged(et, current, "parent");
            return 0;
        }
        if (!(f & ET_F_PARENT_FAR)) {
            if (p >= current) {
                _ETdamaged(et, current, "parent");
                return 0;
            }
            parent = current - p;
            break;
        }
        eid right = (f & ET_F_SPLIT_PARENT) ? _rsister(et, current, record) : 0;
        if (right) {
            const unsigned char* rr = _ETrecordBytes(et, right);
            if (!rr) return 0;
            parent = (eid)_ETrecParent(rr) << 16 | p;
            if (parent == 0 || parent >= current) {
                _ETdamaged(et, current, "parent");
                return 0;
            }
            break;
        }
        eid left = ETgetLSister(et, current);
        if (left == 0) {
            _ETdamaged(et, current, "parent");
            return 0;
        }
        if (chained < 64) chain[chained++] = current;
        current = left;
        void* cached = HASHfind(b->parentCache, (intptr_t)current);
        if (cached) {
            parent = (eid)(intptr_t)cached;
            break;
        }
    }
    if (parent >= current) {
        _ETdamaged(et, current, "parent");
        return 0;
    }
    _cacheParent(et, current, parent);
    for (int i = 0; i < chained; i++) _cacheParent(et, chain[i], parent);
    _cacheParent(et, element, parent);
    return parent;
}

eid ETgetRSister(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    if (!p) {
        if (_ETisVirtualDoc(et)) return _ETvdGetRSister(et, element);
        if (!(p = _ETloadRecordBytes(et, element))) return 0;
    }
    return _rsister(et, element, p);
}

namespace {

// A left sister whose number is stored only in its low 16 bits: the numbers below the element that end in
// them are tried, nearest first, until one names the element as its right sister.
__attribute__((noinline)) eid _lsisterFar(_Et* et, eid element, uint32_t low) {
    int64_t candidate = (int64_t)((element & 0xffff0000u) | low);
    if (candidate >= (int64_t)element) candidate -= 65536;
    for (; candidate >= 1; candidate -= 65536) {
        const unsigned char* c = _ETrecordBytes(et, (eid)candidate);
        if (!c) break;
        if (!(_ETrecFlags(c) & ET_F_LAST_CHILD) && _ETrecRsister(c) == element) return (eid)candidate;
    }
    _ETdamaged(et, element, "left sister");
    return 0;
}
__attribute__((noinline)) eid _noLeftSister(_Et* et, eid element) {
    _ETdamaged(et, element, "left sister");
    return 0;
}
eid _lsisterOf(_Et* et, eid element, const unsigned char* p) {
    uint32_t d = _ETrecLsister(p);
    if (_ETrecFlags(p) & ET_F_LSISTER_LOW) return _lsisterFar(et, element, d);
    if (d == 0) return 0;
    return d < element ? element - d : _noLeftSister(et, element);
}
__attribute__((noinline)) eid _lsisterLoaded(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetLSister(et, element);
    const unsigned char* p = _ETloadRecordBytes(et, element);
    return p ? _lsisterOf(et, element, p) : 0;
}

}  // namespace

eid ETgetLSister(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    return p ? _lsisterOf(et, element, p) : _lsisterLoaded(et, element);
}

namespace {

__attribute__((noinline)) eid _noFirstChild(_Et* et, eid element) {
    _ETdamaged(et, element, "first child");
    return 0;
}
eid _fchildOf(_Et* et, eid element, const unsigned char* p) {
    if (!(_ETrecFlags(p) & ET_F_HAS_CHILDREN)) return 0;
    return element < et->count ? element + 1 : _noFirstChild(et, element);
}
__attribute__((noinline)) eid _fchildLoaded(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetFChild(et, element);
    const unsigned char* p = _ETloadRecordBytes(et, element);
    return p ? _fchildOf(et, element, p) : 0;
}

}  // namespace

eid ETgetFChild(_Et* et, eid element) {
    const unsigned char* p = _ETrecordHit(et, element);
    return p ? _fchildOf(et, element, p) : _fchildLoaded(et, element);
}

namespace {

// The element's record read from its bytes p: false (info untouched) when a far left sister would read other
// records, or the record is damaged; those are left to the single readers. A special tagged element is
// taken only when special is set: its kind reads its name, through another record access that may move p,
// so that is done last.
template <bool special>
inline bool _elementInfoOf(_Et* et, eid element, const unsigned char* p, EtElementInfo* info) {
    uint32_t flags = _ETrecFlags(p);
    uint32_t left = _ETrecLsister(p);
    long offset = _ETrecNameOffset(p);
    long length = _ETrecNameLength(p);
    if ((flags & (special ? ET_F_LSISTER_LOW : ET_F_LSISTER_LOW | ET_F_SPECIAL)) || left >= element ||
        offset + length > et->book->tagSize || ((flags & ET_F_HAS_CHILDREN) && element >= et->count))
        return false;
    info->typeKey = (offset << 16) | length;
    info->firstChild = (flags & ET_F_HAS_CHILDREN) ? element + 1 : 0;
    info->leftSister = left ? element - left : 0;
    if (flags & ET_F_TEXT)
        info->kind = (flags & ET_F_HAS_TEXT) ? ET_KIND_TEXT : ET_KIND_DATA;
    else if (!special || !(flags & ET_F_SPECIAL))
        info->kind = ET_KIND_ELEMENT;
    else
        info->kind = strcmp(ETgetShortType(et, element), "#SDATA") == 0 ? ET_KIND_SDATA : ET_KIND_SPECIAL;
    return true;
}

// Each single reader asked.
__attribute__((noinline)) void _elementInfoReaders(_Et* et, eid element, EtElementInfo* info) {
    info->kind = ETgetElementType(et, element);
    info->typeKey = _ETgetTypeKey(et, element);
    info->firstChild = ETgetFChild(et, element);
    info->leftSister = ETgetLSister(et, element);
}

// A record the common reading leaves: one not on a loaded page (or of a virtual document), a special element's,
// or one the single readers report on. An element of a book's range has its record loaded once, as each
// single reader would load it (a load in range reports nothing the readers would not), and read from there;
// the rest ask each reader.
__attribute__((noinline)) void _elementInfoOther(_Et* et, eid element, EtElementInfo* info) {
    const unsigned char* p = _ETrecordHit(et, element);
    if (!p && _ETisBook(et) && element >= 1 && element <= et->count) p = _ETloadRecordBytes(et, element);
    if (!p || !_elementInfoOf<true>(et, element, p, info)) _elementInfoReaders(et, element, info);
}

}  // namespace

void _ETgetElementInfo(_Et* et, eid element, EtElementInfo* info) {
    const unsigned char* p = _ETrecordHit(et, element);
    if (!p || !_elementInfoOf<false>(et, element, p, info)) return _elementInfoOther(et, element, info);
}

eid ETgetLChild(_Et* et, eid element) {
    eid child = ETgetFChild(et, element);
    if (!child) return 0;
    for (eid next; (next = ETgetRSister(et, child)) != 0;) child = next;
    return child;
}

eid ETgetNChild(_Et* et, eid element, long n) {
    if (n >= 0) {
        eid child = ETgetFChild(et, element);
        for (long i = 1; child && i < n; i++) child = ETgetRSister(et, child);
        return child;
    }
    // Counted downwards, so that no n (LONG_MIN included) is negated.
    eid child = ETgetLChild(et, element);
    for (long i = -1; child && i > n; i--) child = ETgetLSister(et, child);
    return child;
}

eid ETgetNNamedChild(_Et* et, eid element, long n, const char* name) {
    eid child = ETgetFChild(et, element);
    if (n <= 0 || !name) return child;
    long count = 0;
    for (; child; child = ETgetRSister(et, child)) {
        if (_shortNameIs(et, child, name, strXtab_upper) && ++count >= n) return child;
    }
    return 0;
}

eid ETgetAttrChild(_Et* et, eid element, const char* name, const char* value) {
    if (!_ETisTree(et) || !value) return 0;
    for (eid child = ETgetFChild(et, element); child; child = ETgetRSister(et, child)) {
        char* attrs = ETgetAttrs(et, child);
        if (!attrs) continue;
        // Buffers as long as the attribute string itself, so values are compared whole.
        int size = (int)strlen(attrs) + 1;
        char* nameOut = (char*)OSmalloc(size);
        char* valueOut = (char*)OSmalloc(size);
        bool found = false;
        if (nameOut && valueOut) {
            if (name) {
                found = ETgetAttr(et, child, name, valueOut, size, strXtab_upper) && strcmp(valueOut, value) == 0;
            } else {
                int n = ETgetNumAttrs(et, child);
                for (int i = 1; i <= n && !found; i++) {
                    if (ETgetAttrN(et, child, i, nameOut, valueOut, size, nullptr) && strcmp(valueOut, value) == 0)
                        found = true;
                }
            }
        }
        OSfree(nameOut);
        OSfree(valueOut);
        if (found) return child;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Subtrees.

int _ETgetFNonChild(_Et* et, eid element, eid* next) {
    const unsigned char* p = _ETrecordBytes(et, element);
    if (!p || !(_ETrecFlags(p) & ET_F_LAST_CHILD)) return 0;
    if (next) *next = _ETrecRsister(p);
    return 1;
}

eid _ETsubtreeEnd(_Et* et, eid element) {
    // The first element after element's subtree: its right sister, the stored field of a last child, or
    // the right sister of the nearest ancestor that has one. 0 at the end of the book.
    eid current = element;
    while (current > 1) {
        const unsigned char* p = _ETrecordBytes(et, current);
        if (!p) return 0;
        if (_ETrecFlags(p) & ET_F_LAST_CHILD) {
            eid next = _ETrecRsister(p);
            if (next == 0) return 0;
            if (next <= current || next > et->count) {
                _ETdamaged(et, current, "subtree end");
                return 0;
            }
            return next;
        }
        eid right = _rsister(et, current, p);
        if (right) return right;
        eid parent = ETgetParent(et, current);
        if (parent == 0) return 0;
        current = parent;
    }
    return 0;
}

eid ETgetFNonChild(_Et* et, eid top, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetFNonChild(et, top, element);
    if (!_ETisBook(et) || element == top) return 0;
    if (element < 1 || element > et->count || top < 1 || top > et->count) return 0;
    // The end of top's subtree bounds the answer: nothing outside top is returned.
    eid end = top == 1 ? 0 : _ETsubtreeEnd(et, top);
    if (end == 0) end = et->count + 1;
    if (element < top || element >= end) return 0;
    eid next = _ETsubtreeEnd(et, element);
    if (next == 0 || next >= end) return 0;
    // An ancestor's link can be after the ancestor and still not after the element: damage, or a walk
    // would go back to where it was.
    if (next <= element) {
        _ETdamaged(et, element, "next element");
        return 0;
    }
    return next;
}

eid ETgetLast(_Et* et, eid element) {
    long n = ETgetNumElements(et, element);
    return n > 0 ? element + (eid)n - 1 : 0;
}

eid ETgetNext(_Et* et, eid element) {
    eid child = ETgetFChild(et, element);
    eid next = child ? child : ETgetFNonChild(et, 1, element);
    // The walk for (e = 1; e; e = ETgetNext(et, e)) must end: a next element that is not after the
    // current one is damage.
    if (next != 0 && next <= element) {
        _ETdamaged(et, element, "next element");
        return 0;
    }
    return next;
}

eid ETgetPrev(_Et* et, eid element) {
    eid left = ETgetLSister(et, element);
    if (left) return ETgetLast(et, left);
    return ETgetParent(et, element);
}

eid ETgetContainer(_Et* et, eid element) {
    eid current = element;
    while (current) {
        if (current == 1) return 1;
        if (ETgetElementType(et, current) & ET_TAGGED) return current;
        current = ETgetParent(et, current);
    }
    return 0;
}

int ETisDescendant(_Et* et, eid element, eid top) {
    if (!_ETisTree(et) || top == 0 || element < top) return 0;
    return element <= ETgetLast(et, top) ? 1 : 0;
}

long ETgetChildNum(_Et* et, eid element, int sameType) {
    if (!_ETisTree(et) || element == 0) return 0;
    eid parent = ETgetParent(et, element);
    if (!parent) return 0;
    char* name = nullptr;
    if (sameType) {
        name = strmake(ETgetShortType(et, element));
        if (!name) return 0;
    }
    long position = 0;
    long result = 0;
    for (eid child = ETgetFChild(et, parent); child; child = ETgetRSister(et, child)) {
        if (!sameType || strcmp(ETgetShortType(et, child), name) == 0) position++;
        if (child == element) {
            result = position;
            break;
        }
        if (child > element) break;
    }
    OSfree(name);
    return result;
}

eid ETgetNamedAncestor(_Et* et, eid element, const char* name) {
    if (!name) return 0;
    for (eid a = ETgetParent(et, element); a; a = ETgetParent(et, a)) {
        if (_shortNameIs(et, a, name, strXtab_upper)) return a;
    }
    return 0;
}

eid ETgetNamedChild(_Et* et, eid element, const char* names) {
    if (!_ETisTree(et) || !names) return 0;
    eid current = element;
    const char* p = names;
    while (current) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        eid found = 0;
        for (eid child = ETgetFChild(et, current); child && !found; child = ETgetRSister(et, child)) {
            const char* type = ETgetType(et, child);
            size_t length = strlen(type);
            if (length < n) continue;
            const char* tail = type + length - n;
            if (tail != type && tail[-1] != ',') continue;
            bool same = true;
            for (size_t i = 0; i < n && same; i++)
                same = strXtab_upper[(unsigned char)tail[i]] == strXtab_upper[(unsigned char)p[i]];
            if (same) found = child;
        }
        current = found;
        if (!comma) break;
        p = comma + 1;
    }
    return current;
}

// ---------------------------------------------------------------------------------------------------------
// Sequences.

struct _EtGen {
    _Et* et;
    eid top;
    int direction;    // +1 forward, -1 backward
    eid current;
    int event;        // +1 start, -1 end, 0 finished
    int descend;
    long steps;       // events delivered since the start or the last skip
    long maxSteps;    // two per element of top's subtree: more means damaged links
};

_EtGen* ETnewSequence(_Et* et, eid top, eid start, int event, int direction, int descend) {
    if (!_ETisTree(et)) return nullptr;
    if (top < 1 || top > et->count) return nullptr;
    eid last = ETgetLast(et, top);
    if (start < top || start > last) return nullptr;
    _EtGen* gen = (_EtGen*)OScalloc((int)sizeof(_EtGen));
    if (!gen) return nullptr;
    gen->et = et;
    gen->top = top;
    gen->current = start;
    gen->event = event < 0 ? -1 : 1;
    gen->direction = direction < 0 ? -1 : 1;
    gen->descend = descend;
    gen->maxSteps = 2 * ((long)last - (long)top + 1) + 2;
    return gen;
}

namespace {

// Moves a sequence one step on from its current element and event.
void _advance(_EtGen* g) {
    _Et* et = g->et;
    eid e = g->current;
    if (g->direction > 0) {
        if (g->event > 0 && g->descend) {
            eid child = ETgetFChild(et, e);
            if (child) {
                g->current = child;
                g->event = 1;
            } else {
                g->event = -1;
            }
            return;
        }
        if (e == g->top) {
            g->event = 0;
            return;
        }
        eid right = ETgetRSister(et, e);
        if (right) {
            g->current = right;
            g->event = 1;
            return;
        }
        eid parent = ETgetParent(et, e);
        if (parent < g->top) {
            if (parent) _ETdamaged(et, e, "parent");
            g->event = 0;
            return;
        }
        g->current = parent;
        g->event = -1;
        return;
    }
    if (g->event < 0 && g->descend) {
        eid child = ETgetLChild(et, e);
        if (child) {
            g->current = child;
            g->event = -1;
        } else {
            g->event = 1;
        }
        return;
    }
    if (e == g->top) {
        g->event = 0;
        return;
    }
    eid left = ETgetLSister(et, e);
    if (left) {
        g->current = left;
        g->event = -1;
        return;
    }
    eid parent = ETgetParent(et, e);
    if (parent < g->top) {
        if (parent) _ETdamaged(et, e, "parent");
        g->event = 0;
        return;
    }
    g->current = parent;
    g->event = 1;
}

}  // namespace

int ETnextSequence(_EtGen* gen, eid* element, int* event) {
    if (!gen || gen->event == 0 || gen->current == 0) return 0;
    if (++gen->steps > gen->maxSteps) {
        // A well-formed subtree delivers each element twice at most; more means the links go round.
        _ETdamaged(gen->et, gen->current, "sequence");
        gen->event = 0;
        return 0;
    }
    if (element) *element = gen->current;
    if (event) *event = gen->event;
    _advance(gen);
    return 1;
}

void ETskipSequence(_EtGen* gen, eid element, int event) {
    if (!gen) return;
    gen->current = element;
    gen->event = event < 0 ? -1 : 1;
    gen->steps = 0;
    if (element) _advance(gen);
}

void ETdestroySequence(_EtGen* gen) { OSfree(gen); }
