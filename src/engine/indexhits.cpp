// Hit lists of evaluated queries and the walks over them.
//
// A result keeps its hits in one array ordered by element, then position; a whole-element hit (position 0)
// of an element sorts before the element's word hits. Callers read a result through a cursor of their own.
#include <stdlib.h>
#include <string.h>

#include "base/os.h"
#include "engine/indexint.h"

_IndexQuery* _INDEXnewHitList(_Index* index, long n) {
    if (n < 0) return nullptr;
    _IndexQuery* q = (_IndexQuery*)calloc(1, sizeof(_IndexQuery));
    if (!q) return nullptr;
    q->hits = (_IndexHit*)malloc(sizeof(_IndexHit) * (size_t)(n > 0 ? n : 1));
    if (!q->hits) {
        free(q);
        return nullptr;
    }
    q->count = n;
    q->use = 1;
    q->maxSpan = 1;
    q->index = index;
    q->spanBound = -1;
    return q;
}

void* _INDEXtakeSpare(_Index* index, size_t bytes, size_t* got) {
    *got = 0;
    if (!index) return nullptr;
    // The smallest spare that is big enough; else the biggest is given up for a new one.
    long best = -1, biggest = -1;
    for (size_t i = 0; i < index->spares.size(); i++) {
        size_t size = index->spares[i].second;
        if (size >= bytes && (best < 0 || size < index->spares[(size_t)best].second)) best = (long)i;
        if (biggest < 0 || size > index->spares[(size_t)biggest].second) biggest = (long)i;
    }
    if (best < 0 && biggest >= 0) {
        free(index->spares[(size_t)biggest].first);
        index->spares.erase(index->spares.begin() + biggest);
    }
    if (best >= 0) {
        std::pair<void*, size_t> spare = index->spares[(size_t)best];
        index->spares.erase(index->spares.begin() + best);
        *got = spare.second;
        return spare.first;
    }
    void* buffer = malloc(bytes);
    if (buffer) *got = bytes;
    return buffer;
}

void _INDEXgiveSpare(_Index* index, void* buffer, size_t bytes) {
    if (!buffer) return;
    // A few spares are kept: an evaluation holds one per word of a phrase at most.
    if (!index || index->spares.size() >= 24) {
        free(buffer);
        return;
    }
    index->spares.emplace_back(buffer, bytes);
}

_IndexQuery* _INDEXunshare(_IndexQuery* q) {
    if (!q || q->use <= 1) return q;
    _IndexQuery* c = _INDEXcopyQuery(q);
    q->use--;
    return c;
}

void _INDEXreleaseQuery(_IndexQuery* q) {
    if (!q) return;
    if (--q->use > 0) return;
    delete q->elementMap;
    free(q->hits);
    free(q);
}

_IndexQuery* _INDEXcopyQuery(_IndexQuery* q) {
    if (!q) return nullptr;
    _IndexQuery* c = _INDEXnewHitList(q->index, q->count);
    if (!c) return nullptr;
    if (q->count) memcpy(c->hits, q->hits, sizeof(_IndexHit) * (size_t)q->count);
    c->maxSpan = q->maxSpan;
    c->anyElement = q->anyElement;
    c->spanBound = q->spanBound;
    return c;
}

void _INDEXtruncate(_IndexQuery* q, long n) {
    if (!q || n >= q->count) return;
    delete q->elementMap;  // it maps the hits that were
    q->elementMap = nullptr;
    q->count = n < 0 ? 0 : n;
    if (q->walk >= q->count) q->walk = q->count ? q->count - 1 : 0;
}

void _INDEXqueryRemoveDups(_IndexQuery* q) {
    if (!q || q->count < 2) return;
    long w = 1;
    for (long i = 1; i < q->count; i++) {
        const _IndexHit& a = q->hits[w - 1];
        const _IndexHit& b = q->hits[i];
        if (a.element == b.element && a.position == b.position && a.length == b.length) continue;
        q->hits[w++] = b;
    }
    _INDEXtruncate(q, w);
}

namespace {

inline bool _before(const _IndexHit& h, uint32_t element, uint32_t position) {
    return h.element < element || (h.element == element && h.position < position);
}

// The last word of a word hit: its length word less the punctuation bits (5 and 6) counts its words.
inline int32_t _lastWord(const _IndexHit& h) { return (int32_t)h.position + (h.length & ~0x60) - 1; }

// Fills a cursor from hit i; stepped tells whether a step (rather than a start) filled it.
void _fill(const _IndexQuery* q, long i, _IndexQueryFound* c, bool stepped) {
    const _IndexHit& h = q->hits[i];
    c->startElement = c->endElement = (int32_t)h.element;
    c->startWord = (int32_t)h.position;
    c->endWord = h.position != 0 ? _lastWord(h) : (int32_t)h.length - 1;
    c->flags = h.length >> 5;
    if (h.position != 0)
        c->positionOrCount = (int32_t)h.position;
    else
        c->positionOrCount = stepped ? h.length : 0;
}

// The last element a hit covers: the element of a word hit; e..e+n-1 for a whole-element hit of span n;
// the subtree for span 0.
uint32_t _hitEnd(const _IndexQuery* q, const _IndexHit& h) {
    if (h.position != 0) return h.element;
    if (h.length > 0) return h.element + (uint32_t)h.length - 1;
    return _INDEXsubtreeEnd(q->index, h.element);
}

// Whether hit i reaches the cursor's position.
bool _reaches(const _IndexQuery* q, long i, const _IndexQueryFound* c) {
    const _IndexHit& h = q->hits[i];
    uint32_t e = (uint32_t)c->startElement;
    // An element hit reaches every position up to its last element, that element included (an element
    // hit of span 1 reaches its own element).
    if (h.position == 0) return e <= _hitEnd(q, h);
    if (e < h.element) return true;
    return e == h.element && (int64_t)_lastWord(h) >= (int64_t)c->startWord;
}

void _fillRange(const _IndexQuery* q, long i, _IndexQueryFound* c) {
    const _IndexHit& h = q->hits[i];
    _fill(q, i, c, true);
    c->endElement = (int32_t)_hitEnd(q, h);
    c->endWord = h.position != 0 ? _lastWord(h) : 0;
}

}  // namespace

uint32_t _INDEXsubtreeEnd(_Index* index, uint32_t element) {
    if (!index || !index->et) return element;
    eid last = ETgetLast(index->et, element);
    return last >= element ? last : element;
}

uint32_t _INDEXspanEnd(_Index* index, uint32_t element, uint32_t span) {
    if (span != 0) return element + span - 1;
    return _INDEXsubtreeEnd(index, element);
}

long _INDEXfindHit(const _IndexQuery* q, uint32_t element, uint32_t position) {
    if (!q || q->count == 0 || !_before(q->hits[0], element, position)) return 0;
    if (_before(q->hits[q->count - 1], element, position)) return -2;
    long lo = 0, hi = q->count - 1;  // hits[lo] is before the target, hits[hi] is not
    while (hi - lo > 1) {
        long mid = lo + (hi - lo) / 2;
        const _IndexHit& h = q->hits[mid];
        if (h.element == element && h.position == position) return mid;
        if (_before(h, element, position))
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

int INDEXsetSeq(_IndexQuery* query, _IndexQueryFound* cursor) {
    if (!query || !cursor || query->count == 0) return -1;
    long i = _INDEXfindHit(query, (uint32_t)cursor->startElement, (uint32_t)cursor->startWord);
    query->walk = i == -2 ? query->count - 1 : i;
    _fill(query, query->walk, cursor, false);
    return 0;
}

int INDEXsetSeqFrom(_IndexQuery* query, _IndexQueryFound* cursor) {
    if (!query || !cursor || query->count == 0) return -1;
    long i = _INDEXfindHit(query, (uint32_t)cursor->startElement, (uint32_t)cursor->startWord);
    if (i == -2) {
        // Past the last hit: a step back reaches the last one, a step forward none.
        query->walk = query->count;
        return 1;
    }
    query->walk = i;
    _fill(query, query->walk, cursor, false);
    return 0;
}

int INDEXnextSeq(_IndexQuery* query, _IndexQueryFound* cursor) {
    if (!query || !cursor || query->walk + 1 >= query->count) return -1;
    query->walk++;
    _fill(query, query->walk, cursor, true);
    return 0;
}

int INDEXprevSeq(_IndexQuery* query, _IndexQueryFound* cursor) {
    if (!query || !cursor || query->walk <= 0 || query->count == 0) return -1;
    query->walk--;
    _fill(query, query->walk, cursor, true);
    return 0;
}

int INDEXnextRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor, _IndexQueryFound* found) {
    if (!query || !cursor || !found) return -1;
    _IndexQueryFound saved = *found;
    long walk = query->walk;
    while (INDEXnextSeq(query, found) == 0) {
        if (_reaches(query, query->walk, cursor)) {
            _fillRange(query, query->walk, found);
            return 0;
        }
    }
    *found = saved;
    query->walk = walk;
    return -1;
}

int INDEXprevRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor, _IndexQueryFound* found) {
    if (!query || !cursor || !found) return -1;
    _IndexQueryFound saved = *found;
    long walk = query->walk;
    while (INDEXprevSeq(query, found) == 0) {
        if (_reaches(query, query->walk, cursor)) {
            _fillRange(query, query->walk, found);
            return 0;
        }
    }
    *found = saved;
    query->walk = walk;
    return -1;
}

int INDEXsetRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor) {
    if (!query || !cursor || query->count == 0) return -1;
    _IndexQueryFound target = *cursor;
    if (query->maxSpan == 0x7fff) {
        query->walk = (uint32_t)cursor->startElement < query->rangeStart ? 0 : query->rangeWalk;
        if (query->walk >= query->count) query->walk = query->count - 1;
    } else {
        _IndexQueryFound start = *cursor;
        uint32_t e = (uint32_t)start.startElement;
        start.startElement = e > (uint32_t)query->maxSpan ? (int32_t)(e - (uint32_t)query->maxSpan) : 0;
        start.startWord = 0;
        if (INDEXsetSeq(query, &start) != 0) return -1;
    }
    query->rangeStart = (uint32_t)target.startElement;
    int result;
    if (_reaches(query, query->walk, &target)) {
        _fillRange(query, query->walk, cursor);
        result = 0;
    } else {
        _IndexQueryFound found = *cursor;
        if (INDEXnextRangeSeq(query, &target, &found) == 0) {
            *cursor = found;
            result = 0;
        } else {
            query->walk = query->count - 1;
            result = -1;
        }
    }
    query->rangeWalk = query->walk;
    return result;
}

long INDEXgetFreq(_IndexQuery* query, eid element) {
    if (!query || query->count == 0) return 0;
    long i = _INDEXfindHit(query, element, 0);
    if (i == -2) return -1;
    uint32_t last = _INDEXsubtreeEnd(query->index, element);
    if (last == UINT32_MAX) return query->count - i;
    long j = _INDEXfindHit(query, last + 1, 0);
    return (j == -2 ? query->count : j) - i;
}

int INDEXgetBooleanFreq(_IndexQuery* query, eid element) {
    if (!query || query->count == 0) return 0;
    long i = _INDEXfindHit(query, element, 0);
    if (i < 0) return 0;
    return query->hits[i].element <= _INDEXsubtreeEnd(query->index, element) ? 1 : 0;
}

long INDEXgetTotalFreq(_IndexQuery* query) { return query ? query->count : 0; }

void INDEXdestroyQuery(_IndexQuery* query) {
    if (query && query->use <= 1) _INDEXreleaseQuery(query);
    _INDEX_LUQScleanup();
}
