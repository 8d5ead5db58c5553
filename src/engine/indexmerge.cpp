// Merge operators of query evaluation. Each walks its sorted inputs once and produces a sorted result;
// null stands for an empty list. Every step counts one processing step; when the evaluation is aborted the
// partial result is released, flag 256 is set and null returned. An empty result sets flag 4 and gives
// null; a non-empty one clears flag 4.
//
// During evaluation an element hit carries its span in the position field (n: elements e..e+n-1; 0: the
// element's whole subtree) and length 1; a word hit carries its global position and its length in words.
//
// Where a plain walk would give wrong hits, these operators differ from a single in-step walk:
// - Subtracting a list of word hits that was taken from q itself (negated proximity, "and not") removes
//   exactly those hits, by element and position, not the first hit of each element.
// - Where a hit of q and a hit of r share a position, every later hit of r that is still too close is
//   passed over before the match is decided, not just the next one.
// - "directly in" looks every child's parent up among the candidate elements, and "directly containing"
//   collects the parents of all children first, since the parents of children in element order are not in
//   order themselves.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/err.h"
#include "engine/indexint.h"

namespace {

inline bool _less(const _IndexHit& a, const _IndexHit& b) {
    return a.element < b.element || (a.element == b.element && a.position < b.position);
}

void _release(_IndexQuery* q, int freeInputs) {
    if (freeInputs) _INDEXreleaseQuery(q);
}

// The common ending of an operator: empty results become null with flag 4.
_IndexQuery* _finish(_IndexQuery* result, long n, int* flags) {
    if (!result) return nullptr;
    _INDEXtruncate(result, n);
    if (result->count == 0) {
        _INDEXreleaseQuery(result);
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    *flags &= ~INDEX_FLAG_EMPTY;
    return result;
}

// The other endings give null. Each first releases the inputs q and r it is given (null where there is
// none) when the operator owns them, then sets its flag.

// A side is missing, or both are: the result is empty.
_IndexQuery* _empty(_IndexQuery* q, _IndexQuery* r, int* flags, int freeInputs) {
    _release(q, freeInputs);
    _release(r, freeInputs);
    *flags |= INDEX_FLAG_EMPTY;
    return nullptr;
}

// The evaluation was stopped: the partial result goes too.
_IndexQuery* _aborted(_IndexQuery* partial, int* flags, _IndexQuery* q = nullptr, _IndexQuery* r = nullptr,
                      int freeInputs = 0) {
    _release(q, freeInputs);
    _release(r, freeInputs);
    _INDEXreleaseQuery(partial);
    *flags |= INDEX_FLAG_ABORTED;
    return nullptr;
}

// Memory ran out: reported once, here.
_IndexQuery* _noMemory(int* flags, _IndexQuery* q = nullptr, _IndexQuery* r = nullptr, int freeInputs = 0) {
    _release(q, freeInputs);
    _release(r, freeInputs);
    ERRerrNum(_INDEXerr(), 6006, "merged index record");
    *flags |= INDEX_FLAG_MEMORY;
    return nullptr;
}

inline uint32_t _end(_Index* index, const _IndexHit& h) {
    return h.position ? h.element + h.position - 1 : _INDEXsubtreeEnd(index, h.element);
}

// The first hit from `from` on whose element is not below e: a galloping search, since the hit wanted is
// usually near.
long _firstFrom(const _IndexQuery* q, long from, uint32_t e) {
    // Dense lists: the hit wanted is most often one of the next few.
    for (long end = std::min(q->count, from + 4); from < end; from++)
        if (q->hits[from].element >= e) return from;
    if (from >= q->count) return q->count;
    long lo = from, step = 1;
    while (lo + step < q->count && q->hits[lo + step].element < e) {
        lo += step;
        step *= 2;
    }
    long hi = std::min(q->count, lo + step + 1);
    const _IndexHit* p = std::lower_bound(q->hits + lo, q->hits + hi, e,
                                          [](const _IndexHit& h, uint32_t x) { return h.element < x; });
    return (long)(p - q->hits);
}

// The largest span of an element list (0 when some hit covers a whole subtree), kept with the list.
long _spanBound(_IndexQuery* r) {
    if (r->spanBound >= 0) return r->spanBound;
    long bound = 1;
    for (long i = 0; i < r->count && bound; i++)
        bound = r->hits[i].position == 0 ? 0 : std::max(bound, (long)r->hits[i].position);
    r->spanBound = bound;
    return bound;
}

// Skips the elements of r from j + 1 on that end before element o, when their spans are bounded.
long _skipEnded(_IndexQuery* r, long j, uint32_t o, long bound) {
    if (bound <= 0 || (long)o < bound) return j + 1;
    uint32_t target = o - (uint32_t)bound + 1;
    if (j + 1 >= r->count || r->hits[j + 1].element >= target) return j + 1;
    return _firstFrom(r, j + 1, target);
}

// Grows a result list to hold one hit more; false when memory is short.
bool _room(_IndexQuery* result, long n, long* capacity) {
    if (n < *capacity) return true;
    long more = *capacity * 2 + 16;
    _IndexHit* h = (_IndexHit*)realloc(result->hits, sizeof(_IndexHit) * (size_t)more);
    if (!h) return false;
    result->hits = h;
    result->count = more;
    *capacity = more;
    return true;
}

}  // namespace

long _INDEXmergeUnion(_Index* index, const _IndexHit* a, long na, const _IndexHit* b, long nb, _IndexHit** out) {
    *out = (_IndexHit*)malloc(sizeof(_IndexHit) * (size_t)(na + nb > 0 ? na + nb : 1));
    if (!*out) {
        ERRerrNum(_INDEXerr(), 6006, "merged index record");
        return -2;
    }
    _IndexHit* o = *out;
    long i = 0, j = 0, n = 0;
    bool freqs = index && index->queryingType == 1;
    while (i < na && j < nb) {
        if (freqs) {
            if (a[i].element < b[j].element) {
                o[n++] = a[i++];
            } else if (b[j].element < a[i].element) {
                o[n++] = b[j++];
            } else {
                o[n] = a[i++];
                o[n++].position += b[j++].position;
            }
        } else if (_less(a[i], b[j])) {
            o[n++] = a[i++];
        } else if (_less(b[j], a[i])) {
            o[n++] = b[j++];
        } else {
            o[n++] = a[i++];
            j++;
        }
    }
    while (i < na) o[n++] = a[i++];
    while (j < nb) o[n++] = b[j++];
    return n;
}

_IndexQuery* _INDEXqueryMergeOr(_Index* index, _IndexQuery* q, _IndexQuery* r, int* flags, int freeInputs) {
    if (!q && !r) return _empty(q, r, flags, freeInputs);
    if (!q || !r) {
        *flags &= ~INDEX_FLAG_EMPTY;
        return q ? q : r;
    }
    _IndexHit* hits;
    long n = _INDEXmergeUnion(index, q->hits, q->count, r->hits, r->count, &hits);
    if (n < 0) {
        _release(q, freeInputs);
        _release(r, freeInputs);
        *flags |= INDEX_FLAG_MEMORY;
        return nullptr;
    }
    _IndexQuery* result = _INDEXnewHitList(index, 0);
    if (!result) {
        free(hits);
        return _noMemory(flags, q, r, freeInputs);
    }
    free(result->hits);
    result->hits = hits;
    result->count = n;
    result->anyElement = q->anyElement && r->anyElement;
    _release(q, freeInputs);
    _release(r, freeInputs);
    if (_INDEXstep(index)) return _aborted(result, flags);
    return _finish(result, n, flags);
}

// Subtracts r from q in place. Element mode (exact 0): each r hit removes one q hit of its element. Exact
// mode: q hits equal to an r hit in element and position are removed.
static _IndexQuery* _subtract(_Index* index, _IndexQuery* q, _IndexQuery* r, int exact, int* flags, int freeInputs) {
    if (!q) return _empty(q, r, flags, freeInputs);
    if (!r) return _finish(q, q->count, flags);
    q = _INDEXunshare(q);
    if (!q) return _noMemory(flags, r, nullptr, freeInputs);
    long i = 0, j = 0, n = 0;
    while (i < q->count && j < r->count) {
        if (_INDEXstep(index)) return _aborted(q, flags, r, nullptr, freeInputs);
        const _IndexHit& a = q->hits[i];
        const _IndexHit& b = r->hits[j];
        bool before = exact ? _less(a, b) : a.element < b.element;
        bool after = exact ? _less(b, a) : b.element < a.element;
        if (before) {
            q->hits[n++] = q->hits[i++];
        } else if (after) {
            j++;
        } else {
            i++;
            j++;
        }
    }
    while (i < q->count) q->hits[n++] = q->hits[i++];
    _release(r, freeInputs);
    return _finish(q, n, flags);
}

_IndexQuery* _INDEXqueryMergeSubtract(_Index* index, _IndexQuery* q, _IndexQuery* r, int* flags, int freeInputs) {
    return _subtract(index, q, r, 0, flags, freeInputs);
}

_IndexQuery* _INDEXqueryMergeIntersect(_Index* index, _IndexQuery* q, _IndexQuery* r, int exact, int* flags,
                                       int freeInputs) {
    if (!q || !r) return _empty(q, r, flags, freeInputs);
    _IndexQuery* result = _INDEXnewHitList(index, std::min(q->count, r->count));
    if (!result) return _noMemory(flags, q, r, freeInputs);
    long i = 0, j = 0, n = 0;
    while (i < q->count && j < r->count) {
        if (_INDEXstep(index)) return _aborted(result, flags, q, r, freeInputs);
        const _IndexHit& a = q->hits[i];
        const _IndexHit& b = r->hits[j];
        if (a.element < b.element) {
            i++;
        } else if (b.element < a.element) {
            j++;
        } else if (!exact || a.position == b.position) {
            result->hits[n++] = a;
            i++;
            j++;
        } else if (a.position < b.position) {
            i++;
        } else {
            j++;
        }
    }
    _release(q, freeInputs);
    _release(r, freeInputs);
    return _finish(result, n, flags);
}

_IndexQuery* _INDEXqueryMergeFrequency(_Index* index, _IndexQuery* q, _IndexQuery* r, int type, int* flags) {
    if (!q && !r) return _empty(q, r, flags, 1);
    if (!q || !r) return _finish(q ? q : r, (q ? q : r)->count, flags);
    _IndexQuery* result = _INDEXnewHitList(index, std::min(q->count, r->count));
    if (!result) return _noMemory(flags, q, r, 1);
    long i = 0, j = 0, n = 0;
    while (i < q->count && j < r->count) {
        if (_INDEXstep(index)) return _aborted(result, flags, q, r, 1);
        const _IndexHit& a = q->hits[i];
        const _IndexHit& b = r->hits[j];
        if (a.element < b.element) {
            i++;
        } else if (b.element < a.element) {
            j++;
        } else {
            uint32_t x = a.position, y = b.position, c;
            switch (type) {
                case 0:
                    if (x == 0 || y == 0) {
                        c = std::max(x, y);
                        *flags |= INDEX_FLAG_STOPWORD;
                    } else {
                        c = std::min(x, y);
                    }
                    break;
                case 1: c = std::max(x, y); break;
                case 2: c = x + y; break;
                case 3: c = x; break;
                default: c = y; break;
            }
            result->hits[n].element = a.element;
            result->hits[n].position = c;
            result->hits[n].length = 0;
            n++;
            i++;
            j++;
        }
    }
    _INDEXreleaseQuery(q);
    _INDEXreleaseQuery(r);
    return _finish(result, n, flags);
}

namespace {

// The element ids of an inner list of "containing": the hits of a list, or the bare ids read from a record.
struct Elements {
    const unsigned char* base;
    size_t stride;
    long count;
    uint32_t operator[](long i) const {
        uint32_t v;
        memcpy(&v, base + (size_t)i * stride, sizeof v);
        return v;
    }
};

// The first id from `from` on that is not below e (as _firstFrom).
long _firstElementFrom(const Elements& q, long from, uint32_t e) {
    if (from >= q.count) return q.count;
    for (long end = std::min(q.count, from + 4); from < end; from++)
        if (q[from] >= e) return from;
    long lo = from - 1, step = 1;  // q[lo] < e
    while (lo + step < q.count && q[lo + step] < e) {
        lo += step;
        step *= 2;
    }
    long hi = std::min(q.count, lo + step);  // the answer lies in (lo, hi]: q[hi] >= e, or hi is the end
    while (hi - lo > 1) {
        long mid = lo + (hi - lo) / 2;
        if (q[mid] < e)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// "containing" walked along the elements of r: an element holds an inner id when the first id from its
// own on lies within it, and that id only moves forward, so the ids are searched by galloping and a long
// list is skipped through rather than read id by id. Gives the walk's result; used where the walk would
// visit most elements of r anyway (with negate, or with ids not much fewer than elements).
_IndexQuery* _containAlongElements(_Index* index, const Elements& q, _IndexQuery* inner, _IndexQuery* r, int negate,
                                   int* flags, int freeInputs) {
    _IndexQuery* result = _INDEXnewHitList(index, r->count);
    if (!result) return _noMemory(flags, inner, r, freeInputs);
    long n = 0, i = 0;
    for (long j = 0; j < r->count; j++) {
        if (_INDEXstep(index)) return _aborted(result, flags, inner, r, freeInputs);
        const _IndexHit& h = r->hits[j];
        i = _firstElementFrom(q, i, h.element);
        bool holds = i < q.count && q[i] <= _end(index, h);
        result->hits[n] = h;
        n += holds != (negate != 0);
        if (i >= q.count && !negate) break;
    }
    result->anyElement = 0;
    result->spanBound = r->spanBound;
    _release(inner, freeInputs);
    _release(r, freeInputs);
    return _finish(result, n, flags);
}

// The walk of "containing" over the inner ids q and the elements r; the inner list (when there is one) and
// r are released by the caller's rules.
_IndexQuery* _containWalk(_Index* index, const Elements& q, _IndexQuery* inner, _IndexQuery* r, int negate,
                          int* flags, int freeInputs) {
    if (negate || q.count >= r->count / 4) return _containAlongElements(index, q, inner, r, negate, flags, freeInputs);
    long bound = negate || r->count < 64 ? 0 : _spanBound(r);
    // Without negation each hit of q lies in at most `bound` elements of r.
    long capacity = bound > 0 && q.count < r->count / bound ? q.count * bound + 1 : r->count;
    _IndexQuery* result = _INDEXnewHitList(index, capacity);
    if (!result) return _noMemory(flags, inner, r, freeInputs);
    long i = 0, j = 0, n = 0;
    bool ok = true;
    while (i < q.count && j < r->count && ok) {
        if (_INDEXstep(index)) return _aborted(result, flags, inner, r, freeInputs);
        uint32_t o = q[i];
        uint32_t e = r->hits[j].element;
        if (o < e) {
            i = _firstElementFrom(q, i + 1, e);  // hits before this element lie in none of the later ones
            continue;
        }
        uint32_t z = _end(index, r->hits[j]);
        if (o > z) {
            if (negate) {
                result->hits[n++] = r->hits[j];
                j++;
            } else {
                j = _skipEnded(r, j, o, bound);
            }
        } else {
            if (!negate) {
                ok = _room(result, n, &capacity);
                if (ok) result->hits[n++] = r->hits[j];
            }
            j++;
        }
    }
    if (negate && i >= q.count)
        while (j < r->count) result->hits[n++] = r->hits[j++];
    result->anyElement = 0;
    result->spanBound = r->spanBound;
    _release(inner, freeInputs);
    _release(r, freeInputs);
    if (!ok) {
        _INDEXreleaseQuery(result);
        return _noMemory(flags);
    }
    return _finish(result, n, flags);
}

}  // namespace

_IndexQuery* _INDEXqueryMergeContain(_Index* index, _IndexQuery* q, _IndexQuery* r, int negate, int* flags,
                                     int freeInputs) {
    if (!q || !r) {
        if (negate && r) return _finish(r, r->count, flags);  // with q absent, every element of r
        return _empty(q, r, flags, freeInputs);
    }
    Elements inner{(const unsigned char*)&q->hits[0].element, sizeof(_IndexHit), q->count};
    return _containWalk(index, inner, q, r, negate, flags, freeInputs);
}

_IndexQuery* _INDEXqueryMergeContainElements(_Index* index, const uint32_t* elements, long count, _IndexQuery* r,
                                             int negate, int* flags) {
    if (count <= 0 || !r) {
        if (negate && r) return _finish(r, r->count, flags);
        return _empty(nullptr, r, flags, 1);
    }
    Elements inner{(const unsigned char*)elements, sizeof(uint32_t), count};
    return _containWalk(index, inner, nullptr, r, negate, flags, 1);
}

_IndexQuery* _INDEXqueryMergeContainCursor(_Index* index, _IndexWordCursor* cursor, _IndexQuery* r, int negate,
                                           int* flags) {
    if (!r) return _empty(nullptr, r, flags, 1);
    _IndexQuery* result = _INDEXnewHitList(index, r->count);
    if (!result) return _noMemory(flags, r, nullptr, 1);
    long n = 0;
    for (long j = 0; j < r->count; j++) {
        if (_INDEXstep(index)) return _aborted(result, flags, r, nullptr, 1);
        const _IndexHit& h = r->hits[j];
        bool holds = _INDEXcursorHolds(cursor, h.element, _end(index, h));
        result->hits[n] = h;
        n += holds != (negate != 0);
    }
    if (cursor->damaged) {
        _INDEXreleaseQuery(result);
        return nullptr;
    }
    result->anyElement = 0;
    result->spanBound = r->spanBound;
    _INDEXreleaseQuery(r);
    return _finish(result, n, flags);
}

_IndexQuery* _INDEXqueryMergeInside(_Index* index, _IndexQuery* q, _IndexQuery* r, int negate, int* flags,
                                    int freeInputs) {
    if (!q || !r) {
        if (negate && q) return _finish(q, q->count, flags);  // with r absent, every hit of q
        return _empty(q, r, flags, freeInputs);
    }
    _IndexQuery* result = _INDEXnewHitList(index, q->count);
    if (!result) return _noMemory(flags, q, r, freeInputs);
    long bound = r->count < 64 ? 0 : _spanBound(r);
    long i = 0, j = 0, n = 0;
    while (i < q->count && j < r->count) {
        if (_INDEXstep(index)) return _aborted(result, flags, q, r, freeInputs);
        uint32_t g = q->hits[i].element;
        uint32_t e = r->hits[j].element;
        if (g < e) {
            if (negate) {
                result->hits[n++] = q->hits[i++];
            } else {
                i = _firstFrom(q, i + 1, e);  // hits before this element lie in none of the later ones
            }
        } else if (g > _end(index, r->hits[j])) {
            j = _skipEnded(r, j, g, bound);
        } else {
            if (!negate) result->hits[n++] = q->hits[i];
            i++;
        }
    }
    if (negate && j >= r->count)
        while (i < q->count) result->hits[n++] = q->hits[i++];
    result->maxSpan = q->maxSpan;
    result->spanBound = q->spanBound;
    _release(q, freeInputs);
    _release(r, freeInputs);
    return _finish(result, n, flags);
}

_IndexQuery* _INDEXqueryMergeDirectly(_Index* index, _IndexQuery* q, _IndexQuery* r, int inside, int negate,
                                      int* flags) {
    if (!q || !r) {
        if (negate && q) return _finish(q, q->count, flags);  // with r absent, all of q
        return _empty(q, r, flags, 1);
    }
    _IndexQuery* parents = inside ? r : q;
    _IndexQuery* children = inside ? q : r;
    _IndexQuery* kept = inside ? children : parents;
    _IndexQuery* result = _INDEXnewHitList(index, kept->count + 1);
    if (!result) return _noMemory(flags, q, r, 1);
    // The parents of the children, sorted.
    std::vector<uint32_t> of;
    of.reserve((size_t)children->count);
    for (long k = 0; k < children->count; k++) {
        if (_INDEXstep(index)) return _aborted(result, flags, q, r, 1);
        of.push_back(index && index->et ? ETgetParent(index->et, children->hits[k].element) : 0);
    }
    long n = 0;
    if (inside) {
        std::vector<uint32_t> candidates;
        candidates.reserve((size_t)parents->count);
        for (long k = 0; k < parents->count; k++) candidates.push_back(parents->hits[k].element);
        for (long k = 0; k < children->count; k++) {
            bool found = std::binary_search(candidates.begin(), candidates.end(), of[(size_t)k]);
            if (found != (negate != 0)) result->hits[n++] = children->hits[k];
        }
    } else {
        std::sort(of.begin(), of.end());
        for (long k = 0; k < parents->count; k++) {
            if (_INDEXstep(index)) return _aborted(result, flags, q, r, 1);
            bool found = std::binary_search(of.begin(), of.end(), parents->hits[k].element);
            if (found != (negate != 0)) result->hits[n++] = parents->hits[k];
        }
    }
    _INDEXreleaseQuery(q);
    _INDEXreleaseQuery(r);
    return _finish(result, n, flags);
}

namespace {

// Mode 0 of the match: B at most distance words after A ends.
inline int _after(const _IndexHit* a, const _IndexHit* b, int distance) {
    if (a->position == b->position) return 3;
    int64_t gap = (int64_t)b->position - ((int64_t)a->position + (a->length & ~0x60) - 1);
    if (gap < 0) return 2;
    return gap <= distance ? 0 : 1;
}

inline int _match(const _IndexHit* a, const _IndexHit* b, int distance, int mode) {
    if (a->position == b->position) return 3;
    switch (mode) {
        case 0: return _after(a, b, distance);
        case 3: {
            int64_t gap = (int64_t)b->position - ((int64_t)a->position + (a->length & ~0x60) - 1);
            if (gap < 0) return 2;
            if (gap == distance) return 0;
            return gap < distance ? 2 : 1;
        }
        case 1: {
            int m = _after(b, a, distance);
            return m == 1 ? 2 : m == 2 ? 1 : 0;
        }
        case 2: {
            int m = _after(a, b, distance);
            if (m != 2) return m;
            m = _after(b, a, distance);
            return m == 2 ? 1 : m == 1 ? 2 : 0;
        }
        default: return 0;
    }
}

}  // namespace

int _INDEXqueryPossProxMatch(const _IndexHit* a, const _IndexHit* b, int distance, int mode) {
    return _match(a, b, distance, mode);
}

namespace {

// The hits of q near a hit of r, in place in q; r is left alone.
_IndexQuery* _proximity(_Index* index, _IndexQuery* q, _IndexQuery* r, int distance, int mode, int* flags) {
    q = _INDEXunshare(q);
    if (!q) return _noMemory(flags);
    long i = 0, j = 0, n = 0;
    while (i < q->count && j < r->count) {
        if (_INDEXstep(index)) return _aborted(q, flags);
        int m = _match(&q->hits[i], &r->hits[j], distance, mode);
        switch (m) {
            case 2: j++; break;
            case 0: q->hits[n++] = q->hits[i++]; break;
            case 1: i++; break;
            default: {
                // The same position: the hits of r after it decide. Those still too close are passed over
                // (a phrase such as "a * a" meets an equal word one position on before the one it wants).
                long k = j + 1;
                int next = 1;
                while (k < r->count && (next = _match(&q->hits[i], &r->hits[k], distance, mode)) == 2) {
                    if (_INDEXstep(index)) return _aborted(q, flags);
                    k++;
                }
                if (k < r->count && next == 0) q->hits[n++] = q->hits[i];
                i++;
                break;
            }
        }
    }
    return _finish(q, n, flags);
}

}  // namespace

_IndexQuery* _INDEXqueryMergeProximity(_Index* index, _IndexQuery* q, _IndexQuery* r, int distance, int mode,
                                       int* flags, int freeInputs, int negate) {
    if (!negate) {
        if (!q || !r) return _empty(q, r, flags, freeInputs);
        _IndexQuery* result = _proximity(index, q, r, distance, mode, flags);
        _release(r, freeInputs);
        return result;
    }
    if (!q) return _empty(q, r, flags, freeInputs);
    if (!r) return _finish(q, q->count, flags);
    _IndexQuery* all = _INDEXcopyQuery(q);
    if (!all) return _noMemory(flags, q, r, freeInputs);
    _IndexQuery* near = _INDEXcopyQuery(q);
    _release(q, freeInputs);
    if (!near) {
        _INDEXreleaseQuery(all);
        return _noMemory(flags, r, nullptr, freeInputs);
    }
    int f = 0;
    near = _proximity(index, near, r, distance, mode, &f);
    _release(r, freeInputs);
    if (f & INDEX_FLAG_ABORTED) return _aborted(all, flags);
    return _subtract(index, all, near, 1, flags, 1);
}

_IndexQuery* _INDEXqueryMergeAnd(_Index* index, _IndexQuery* q, _IndexQuery* r, int negatedRight, int* flags,
                                 int freeInputs) {
    int d = index ? index->andDistance : 20;
    if (negatedRight) {
        if (!q) return _empty(q, r, flags, freeInputs);
        return _INDEXqueryMergeProximity(index, q, r, d, 2, flags, freeInputs, 1);
    }
    if (!q || !r) {
        *flags &= INDEX_FLAG_STOPWORD;
        _IndexQuery* present = q ? q : r;
        if ((*flags & INDEX_FLAG_STOPWORD) && present) return present;
        return _empty(present, nullptr, flags, freeInputs);
    }
    _IndexQuery* q2 = _INDEXcopyQuery(q);
    _IndexQuery* r2 = _INDEXcopyQuery(r);
    if (!q2 || !r2) {
        _INDEXreleaseQuery(q2);
        _INDEXreleaseQuery(r2);
        return _noMemory(flags, q, r, freeInputs);
    }
    int f1 = 0, f2 = 0;
    _IndexQuery* left = _proximity(index, q2, r, d, 2, &f1);
    _IndexQuery* right = (f1 & INDEX_FLAG_ABORTED) ? (_INDEXreleaseQuery(r2), nullptr) : _proximity(index, r2, q, d, 2, &f2);
    _release(q, freeInputs);
    _release(r, freeInputs);
    if ((f1 | f2) & INDEX_FLAG_ABORTED) {
        _INDEXreleaseQuery(left);
        _INDEXreleaseQuery(right);
        *flags |= INDEX_FLAG_ABORTED;
        return nullptr;
    }
    return _INDEXqueryMergeOr(index, left, right, flags, 1);
}

void _INDEXaddPuncToPhrLen(_IndexQuery* q, int bits) {
    if (!q) return;
    for (long i = 0; i < q->count; i++) q->hits[i].length = (int16_t)(q->hits[i].length | bits);
}

namespace {

// Whether a list's positions never go down from hit to hit (with strict, always go up) and every hit is
// one word long: then a word exactly d positions after a hit can be searched for by position. A word's
// hits hold each position once; a following list that repeats one is left to the walk, which treats a
// repeated position its own way.
bool _positionsInOrder(const _IndexQuery* q, bool strict) {
    for (long i = 0; i < q->count; i++) {
        if ((q->hits[i].length & ~0x60) != 1) return false;
        if (i && (q->hits[i].position < q->hits[i - 1].position ||
                  (strict && q->hits[i].position == q->hits[i - 1].position)))
            return false;
    }
    return true;
}

// The first hit from `from` on whose position is not below p (positions in order).
long _firstAt(const _IndexQuery* q, long from, uint32_t p) {
    for (long end = std::min(q->count, from + 4); from < end; from++)
        if (q->hits[from].position >= p) return from;
    if (from >= q->count) return q->count;
    long lo = from, step = 1;
    while (lo + step < q->count && q->hits[lo + step].position < p) {
        lo += step;
        step *= 2;
    }
    long hi = std::min(q->count, lo + step + 1);
    const _IndexHit* h = std::lower_bound(q->hits + lo, q->hits + hi, p,
                                          [](const _IndexHit& x, uint32_t y) { return x.position < y; });
    return (long)(h - q->hits);
}

}  // namespace

_IndexQuery* _INDEXqueryMergeExactAfter(_Index* index, _IndexQuery* q, _IndexQuery* r, int distance, int* flags) {
    if (!q || !r) return _empty(q, r, flags, 1);
    if (distance < 1 || !_positionsInOrder(q, false) || !_positionsInOrder(r, true))
        return _INDEXqueryMergeProximity(index, q, r, distance, 3, flags, 1, 0);
    q = _INDEXunshare(q);
    if (!q) return _noMemory(flags, r, nullptr, 1);
    long n = 0;
    const uint32_t d = (uint32_t)distance;
    if (q->count <= r->count) {
        // Few hits to keep: each looks its follower up in the longer list.
        long j = 0;
        for (long i = 0; i < q->count && j < r->count; i++) {
            if (_INDEXstep(index)) return _aborted(q, flags, r, nullptr, 1);
            uint64_t target = (uint64_t)q->hits[i].position + d;
            if (target > UINT32_MAX) break;
            j = _firstAt(r, j, (uint32_t)target);
            if (j < r->count && r->hits[j].position == target) q->hits[n++] = q->hits[i];
        }
    } else {
        // Few followers: each looks for the hits exactly d positions before it.
        long i = 0;
        for (long j = 0; j < r->count && i < q->count; j++) {
            if (_INDEXstep(index)) return _aborted(q, flags, r, nullptr, 1);
            uint32_t p = r->hits[j].position;
            if (p < d) continue;
            i = _firstAt(q, i, p - d);
            for (; i < q->count && q->hits[i].position == p - d; i++) q->hits[n++] = q->hits[i];
        }
    }
    _INDEXreleaseQuery(r);
    return _finish(q, n, flags);
}
