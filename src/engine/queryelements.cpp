// Boolean combinations of element results evaluated as sets.
//
// "(<verse> containing a) and (<verse> containing b)", the same with "or", "not containing" and nesting,
// and "(<verse> containing a) containing b" all select elements of one type: each operand is a subset of
// that type's elements. The general evaluation walks every element of each side along the hits of each word
// and then merges the sides' lists; here every operand is a bit set over the type's element list instead:
// a word marks the elements that hold its hits (its record read once, an element found by a table, not by a
// search), and "and", "or" and "not containing" are word-wide operations on the sets. An "and" evaluates
// its smaller side first and its other side only within it, so that a rare word's few elements are looked
// for in a common word's record in place rather than the whole record being read.
//
// Taken only where the result is that of the general evaluation: element lists whose elements ascend and
// neither repeat nor nest (a hit then lies in at most one of them), plain words with hits (no pattern,
// punctuation or accented spellings: their lookups take the general way), a word-position index.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/wild.h"
#include "engine/indexint.h"

namespace {

// The widest range of element ids one map covers (16 MB of table).
const uint32_t kMapMaxIds = 1u << 22;
// A word's record is searched in place for each candidate element when the candidates are fewer than its
// hits by this factor; otherwise all its hits mark their elements (a search costs a few dozen entries'
// marking).
const long kSearchFactor = 16;

typedef std::vector<uint64_t> Bits;

bool _plainSlotWord(const _IndexQNode* words) {
    if (!words || words->kind != QN_WORDS || words->count != 1 || words->negate) return false;
    const _IndexSlot& s = words->slots[0];
    return s.word && *s.word && !s.leading && !s.trailing && !UTILisRex(s.word);
}

// Whether the tree under node is made of element queries of one type without conditions (*name), and,
// or and "containing" a plain word; counts the nodes that combine (*joins). Nodes other than the element
// queries are used once (a shared one would be read twice by one cursor).
bool _shape(const _IndexQNode* n, const char** name, int* joins) {
    if (!n) return false;
    switch (n->kind) {
        case QN_ELEMENT:
            if (n->conditions || !n->name || !*n->name || strcmp(n->name, "*") == 0 || UTILisRex(n->name))
                return false;
            if (*name && strcmp(*name, n->name) != 0) return false;
            *name = n->name;
            return true;
        case QN_CONTAIN:
            if (n->op != QC_CONTAINING || n->use > 1 || !_plainSlotWord(n->right)) return false;
            if (n->left && n->left->kind != QN_ELEMENT) ++*joins;
            return _shape(n->left, name, joins);
        case QN_BOOLEAN:
            if ((n->op != QOP_OR && n->op != QOP_INTERSECT) || n->use > 1 || n->madeFromConditions) return false;
            ++*joins;
            return _shape(n->left, name, joins) && _shape(n->right, name, joins);
        default: return false;
    }
}

struct Leaf {
    const _IndexQNode* node;
    std::unique_ptr<_IndexWordCursor> cursor;
};

struct Sets {
    _Index* index;
    _IndexQuery* list;  // the elements (evaluation form)
    const _IndexElementMap* map;
    size_t words;
    std::vector<Leaf> leaves;
    bool redo = false;  // a record was found out of order where it is searched in place

    _IndexWordCursor* cursor(const _IndexQNode* n) {
        for (Leaf& l : leaves)
            if (l.node == n) return l.cursor.get();
        return nullptr;
    }

    // Opens the cursor of every word; false when a word needs its full lookup.
    bool open(const _IndexQNode* n) {
        switch (n->kind) {
            case QN_ELEMENT: return true;
            case QN_CONTAIN: {
                Leaf leaf{n, std::unique_ptr<_IndexWordCursor>(new _IndexWordCursor)};
                if (_INDEXopenWordCursor(index, n->right->slots[0].word, leaf.cursor.get()) <= 0) return false;
                leaves.push_back(std::move(leaf));
                return open(n->left);
            }
            default: return open(n->left) && open(n->right);
        }
    }

    // An upper bound of the number of elements of a node, to order "and".
    long estimate(const _IndexQNode* n) {
        switch (n->kind) {
            case QN_ELEMENT: return (long)map->size;
            case QN_CONTAIN: {
                long left = estimate(n->left);
                return n->negate ? left : std::min(left, cursor(n)->total);
            }
            default: {
                long a = estimate(n->left), b = estimate(n->right);
                return n->op == QOP_OR ? std::min((long)map->size, a + b) : std::min(a, b);
            }
        }
    }

    // The number of elements of a set; counting stops above `limit`. Sets of rare words are mostly empty
    // words, which cost no count.
    static long count(const Bits& b, long limit = LONG_MAX) {
        long n = 0;
        for (size_t i = 0; i < b.size() && n <= limit; i++)
            if (b[i]) n += __builtin_popcountll(b[i]);
        return n;
    }

    // Every element of the list.
    Bits all() const {
        Bits b(words, ~(uint64_t)0);
        b[words - 1] = ((uint64_t)1 << (map->size & 63)) - 1;  // the bit `size` and those above it clear
        return b;
    }

    // The elements of node among `within` (null: among all); false when aborted.
    bool eval(const _IndexQNode* n, const Bits* within, Bits* out) {
        if (_INDEXstep(index)) return false;
        switch (n->kind) {
            case QN_ELEMENT:
                *out = within ? *within : all();
                return true;
            case QN_CONTAIN: {
                _IndexWordCursor* c = cursor(n);
                if (!within && n->left->kind == QN_ELEMENT) {
                    // Every element is a candidate: the word's elements are marked straight into the result.
                    if ((long)map->size * kSearchFactor >= c->total) {
                        out->assign(words, 0);
                        _INDEXcursorMarkElements(c, map, out->data());
                        if (n->negate)
                            for (uint64_t& w : *out) w = ~w;
                        (*out)[words - 1] &= ((uint64_t)1 << (map->size & 63)) - 1;
                        return true;
                    }
                }
                if (!eval(n->left, within, out)) return false;
                long candidates = count(*out, c->total / kSearchFactor);
                if (candidates == 0) return true;
                if (candidates * kSearchFactor < c->total) {
                    // Few elements beside many hits: each element looks for a hit in the record in place.
                    if (_INDEXstepMany(index, candidates)) return false;
                    for (size_t w = 0; w < words; w++) {
                        for (uint64_t bits = (*out)[w]; bits; bits &= bits - 1) {
                            size_t j = w * 64 + (size_t)__builtin_ctzll(bits);
                            bool holds = _INDEXcursorHolds(c, list->hits[j].element, map->ends[j]);
                            if (holds == (n->negate != 0)) (*out)[w] &= ~((uint64_t)1 << (j & 63));
                        }
                    }
                    if (c->damaged) redo = true;
                    return true;
                }
                Bits marked(words, 0);
                _INDEXcursorMarkElements(c, map, marked.data());
                for (size_t w = 0; w < words; w++) (*out)[w] &= n->negate ? ~marked[w] : marked[w];
                return true;
            }
            default: {
                if (n->op == QOP_OR) {
                    Bits right;
                    if (!eval(n->left, within, out) || !eval(n->right, within, &right)) return false;
                    for (size_t w = 0; w < words; w++) (*out)[w] |= right[w];
                    return true;
                }
                // The smaller side first; the other only within it.
                const _IndexQNode* first = n->left;
                const _IndexQNode* second = n->right;
                if (estimate(second) < estimate(first)) std::swap(first, second);
                Bits narrowed;
                if (!eval(first, within, &narrowed)) return false;
                if (count(narrowed, 0) == 0) {
                    *out = std::move(narrowed);
                    return true;
                }
                return eval(second, &narrowed, out);
            }
        }
    }
};

// The ending of a set evaluation: result q (null when empty) of the elements of list.
bool _finish(_Index*, _IndexQuery* q, _IndexQuery* list, int* flags, _IndexQuery** out) {
    if (q) q->spanBound = list->spanBound;
    _INDEXreleaseQuery(list);
    if (q) {
        *flags &= ~INDEX_FLAG_EMPTY;
    } else {
        *flags |= INDEX_FLAG_EMPTY;
    }
    *out = q;
    return true;
}

}  // namespace

const _IndexElementMap* _INDEXelementMap(_Index* index, _IndexQuery* list) {
    if (!list || list->count <= 0 || list->count >= (long)UINT32_MAX) return nullptr;
    if (!list->elementMap) {
        std::unique_ptr<_IndexElementMap> map(new _IndexElementMap);
        map->size = (uint32_t)list->count;
        map->ends.resize((size_t)list->count);
        bool usable = true;
        for (long i = 0; i < list->count && usable; i++) {
            const _IndexHit& h = list->hits[i];
            uint32_t end = _INDEXspanEnd(index, h.element, h.position);
            map->ends[(size_t)i] = end;
            // Ascending, and each element ends before the next begins.
            if (i > 0 && h.element <= map->ends[(size_t)i - 1]) usable = false;
        }
        uint32_t first = list->hits[0].element;
        uint64_t range = (uint64_t)map->ends.back() - first + 1;
        if (usable && range <= kMapMaxIds) {
            map->first = first;
            map->slot.assign((size_t)range, map->size);
            for (uint32_t i = 0; i < map->size; i++) {
                uint32_t* s = map->slot.data() + (list->hits[i].element - first);
                std::fill(s, s + (map->ends[i] - list->hits[i].element + 1), i);
            }
            map->usable = true;
        } else {
            map->ends.clear();
            map->ends.shrink_to_fit();
        }
        list->elementMap = map.release();
    }
    return list->elementMap->usable ? list->elementMap : nullptr;
}

bool _INDEXelementSets(_Index* index, _IndexQNode* node, int* flags, _IndexQuery** out) {
    *out = nullptr;
    if (!index || !index->elementSets || index->queryingType != 0 || !node) return false;
    const char* name = nullptr;
    int joins = 0;
    if (!_shape(node, &name, &joins) || !name) return false;

    _IndexQuery* list = nullptr;
    int n = _INDEXlookupAny(index, INDEX_KIND_ELEMENT, name, &list);
    const _IndexElementMap* map = n > 0 && list ? _INDEXelementMap(index, list) : nullptr;
    if (!map) {
        _INDEXreleaseQuery(list);
        return false;
    }
    Sets sets{index, list, map, _INDEXsetWords(map), {}};
    if (!sets.open(node)) {
        _INDEXreleaseQuery(list);
        return false;
    }
    if (joins == 0 && !node->negate && sets.leaves[0].cursor->total * 16 < (long)map->size) {
        // One rare word: its few elements are listed from its hits, without a set of every element.
        std::vector<uint32_t> slots;
        _INDEXcursorElementSlots(sets.leaves[0].cursor.get(), map, &slots);
        _IndexQuery* q = slots.empty() ? nullptr : _INDEXnewHitList(index, (long)slots.size());
        if (!slots.empty() && !q) {
            _INDEXreleaseQuery(list);
            ERRerrNum(_INDEXerr(), 6006, "merged index record");
            *flags |= INDEX_FLAG_MEMORY | INDEX_FLAG_EMPTY;
            return true;
        }
        for (size_t i = 0; i < slots.size(); i++) q->hits[i] = list->hits[slots[i]];
        return _finish(index, q, list, flags, out);
    }
    Bits result;
    if (!sets.eval(node, nullptr, &result)) {
        _INDEXreleaseQuery(list);
        *flags |= INDEX_FLAG_ABORTED;
        return true;
    }
    if (sets.redo) {
        // A record out of order: the general evaluation reads it whole and puts it in order.
        _INDEXreleaseQuery(list);
        return false;
    }
    long count = Sets::count(result);
    _IndexQuery* q = count ? _INDEXnewHitList(index, count) : nullptr;
    if (count && !q) {
        _INDEXreleaseQuery(list);
        ERRerrNum(_INDEXerr(), 6006, "merged index record");
        *flags |= INDEX_FLAG_MEMORY | INDEX_FLAG_EMPTY;
        return true;
    }
    long k = 0;
    for (size_t w = 0; w < sets.words; w++)
        for (uint64_t bits = result[w]; bits; bits &= bits - 1)
            q->hits[k++] = list->hits[w * 64 + (size_t)__builtin_ctzll(bits)];
    return _finish(index, q, list, flags, out);
}
