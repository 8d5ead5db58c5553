// Query evaluation: a parsed query tree is evaluated bottom-up with the record lookups and the merge
// operators, and the result is prepared for hit walks.
//
// A subtree shared by several places of the tree (made by the parser's rewriting) is evaluated once; each
// consumer but the last receives a copy of the cached result, the last one the result itself.
//
// Choices where a literal evaluation would give wrong hits:
// - The element name "*" without conditions, or with a null test, stands for every element (all element
//   types are looked up); with other conditions the attribute hits themselves are the elements.
// - A negated comparison ("n not < 5") is the opposite comparison.
// - A phrase that begins with "*" slots does not match before the first word of the book.
// - INDEXmergeQuery gives element results in the same form as INDEXnewQuery (span in the length word).
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/util.h"
#include "base/wild.h"
#include "engine/et.h"
#include "engine/indexint.h"

namespace {

bool _abortedNow(_Index* index, int* flags) {
    if (index->aborted) *flags |= INDEX_FLAG_ABORTED;
    return index->aborted;
}

// Turns a lookup code into flags: -3 aborted, -2 memory, -1 absent.
void _lookupFlags(int code, int* flags) {
    if (code == -3) *flags |= INDEX_FLAG_ABORTED;
    else if (code == -2) *flags |= INDEX_FLAG_MEMORY;
    else if (code == -1) *flags |= INDEX_FLAG_EMPTY;
}

_IndexQuery* _evalNode(_Index* index, _IndexQNode* node, int* flags);

// ---- single words and phrases ----

// Evaluates slot i of a words node.
_IndexQuery* _singleWord(_Index* index, const _IndexSlot& slot, int* flags) {
    const char* w = slot.word;
    const char* l = slot.leading;
    const char* t = slot.trailing;
    if (!w && !l && !t) {
        *flags |= INDEX_FLAG_PARSE;
        return nullptr;
    }
    _IndexQuery* hits = nullptr;
    int n = -1;
    if (w) n = _INDEXlookupAny(index, INDEX_KIND_WORD, w, &hits);
    if (n == -3 || n == -2 || (w && n == -1)) {
        _INDEXreleaseQuery(hits);
        _lookupFlags(n, flags);
        return nullptr;
    }
    _IndexQuery* lead = nullptr;
    _IndexQuery* trail = nullptr;
    bool stop = w && n == 0;
    if (!w || stop || index->queryingType == 0) {
        if (l) {
            int c = _INDEXlookupAny(index, INDEX_KIND_LEADING, l, &lead);
            if (c == -3 || c == -2 || (w && c == -1)) {
                _INDEXreleaseQuery(hits);
                _lookupFlags(c, flags);
                return nullptr;
            }
            if (!w) {
                int c9 = _INDEXlookupAny(index, INDEX_KIND_TRAILING, l, &trail);
                if (c9 == -3 || c9 == -2) {
                    _INDEXreleaseQuery(lead);
                    _lookupFlags(c9, flags);
                    return nullptr;
                }
            }
        }
        if (t) {
            _IndexQuery* tr = nullptr;
            int c = _INDEXlookupAny(index, INDEX_KIND_TRAILING, t, &tr);
            if (c == -3 || c == -2 || c == -1) {
                _INDEXreleaseQuery(hits);
                _INDEXreleaseQuery(lead);
                _INDEXreleaseQuery(trail);
                _lookupFlags(c, flags);
                return nullptr;
            }
            if (trail) {
                trail = _INDEXqueryMergeOr(index, trail, tr, flags, 1);
            } else {
                trail = tr;
            }
        }
    }
    if (!w || stop) {
        if (stop) *flags |= INDEX_FLAG_STOPWORD;
        _IndexQuery* result = nullptr;
        if (lead && trail) {
            if (stop) {
                result = _INDEXqueryMergeIntersect(index, lead, trail, 1, flags, 1);
            } else {
                result = _INDEXqueryMergeOr(index, lead, trail, flags, 1);
            }
            _INDEXaddPuncToPhrLen(result, 96);
        } else if (lead || trail) {
            result = lead ? lead : trail;
            _INDEXaddPuncToPhrLen(result, lead ? 32 : 64);
        } else if (!stop) {
            *flags |= INDEX_FLAG_EMPTY;
        }
        return result;
    }
    if (index->queryingType == 1) {
        bool positioned = false;
        for (long i = 0; i < hits->count && !positioned; i++) positioned = hits->hits[i].position != 0;
        if (!positioned) *flags |= INDEX_FLAG_STOPWORD;
    }
    if (lead && trail) {
        _IndexQuery* both = _INDEXqueryMergeIntersect(index, lead, trail, 1, flags, 1);
        hits = _INDEXqueryMergeIntersect(index, hits, both, 1, flags, 1);
        _INDEXaddPuncToPhrLen(hits, 96);
    } else if (lead || trail) {
        hits = _INDEXqueryMergeIntersect(index, hits, lead ? lead : trail, 1, flags, 1);
        _INDEXaddPuncToPhrLen(hits, lead ? 32 : 64);
    }
    if (hits) *flags &= ~INDEX_FLAG_EMPTY;
    return hits;
}

bool _isStar(const _IndexSlot& s) { return s.word && strcmp(s.word, "*") == 0; }

// The first key from `from` on whose global position (low 32 bits) is not below p: a galloping search,
// since the key wanted is usually near.
long _firstPositionFrom(const _IndexKeys& list, long from, uint64_t p) {
    const uint64_t* keys = list.data;
    long n = list.count;
    for (long end = std::min(n, from + 4); from < end; from++)
        if ((uint32_t)keys[from] >= p) return from;
    if (from >= n) return n;
    long lo = from, step = 1;  // keys[lo] is below p
    while (lo + step < n && (uint32_t)keys[lo + step] < p) {
        lo += step;
        step *= 2;
    }
    const uint64_t* it = std::lower_bound(keys + lo, keys + std::min(n, lo + step + 1), p,
                                          [](uint64_t k, uint64_t x) { return (uint32_t)k < x; });
    return (long)(it - keys);
}

// A phrase of plain words ("*" slots aside) on a word-position index, without hit lists: the first word's
// hits are read as bare keys (element, global position) and kept where every later word stands at its
// distance after them, the rarest word first, each later word's record searched in place, from the
// element of the hit on. The same hits and flags as the general way
// below, which takes every phrase this one cannot (punctuation, patterns, accented spellings, absent or stop
// words, positions that do not rise along a list). True when done, with the result in *out.
bool _plainPhrase(_Index* index, _IndexQNode* node, int* flags, _IndexQuery** out) {
    int n = node->count;
    if (index->queryingType != 0) return false;
    int j = -1;
    for (int k = 0; k < n; k++) {
        const _IndexSlot& s = node->slots[k];
        if (!s.word || s.leading || s.trailing) return false;
        if (!_isStar(s) && j < 0) j = k;
    }
    if (j < 0) return false;
    // The first word's hits are read whole; the later words only where asked, from the rarest on.
    _IndexKeys running;
    if (_INDEXreadPositions(index, node->slots[j].word, &running) <= 0) return false;
    std::vector<_IndexWordCursor> cursors((size_t)n);
    std::vector<int> later;
    for (int k = j + 1; k < n; k++) {
        if (_isStar(node->slots[k])) continue;
        if (_INDEXopenWordCursor(index, node->slots[k].word, &cursors[(size_t)k]) <= 0) return false;
        later.push_back(k);
    }
    std::stable_sort(later.begin(), later.end(),
                     [&](int a, int b) { return cursors[(size_t)a].total < cursors[(size_t)b].total; });
    uint64_t* run = running.data;
    for (int k : later) {
        _IndexWordCursor& follower = cursors[(size_t)k];
        const uint64_t d = (uint64_t)(k - j);
        long kept = 0;
        if (running.count * 4 < follower.total) {
            // Few hits to look for: each is searched for in the record.
            for (long i = 0; i < running.count; i++) {
                uint64_t target = (uint64_t)(uint32_t)run[i] + d;
                if (target > UINT32_MAX) break;
                run[kept] = run[i];
                kept += _INDEXcursorFind(&follower, (uint32_t)(run[i] >> 32), (uint32_t)target);
            }
            if (follower.damaged) return false;  // a record out of order: the general way reads it whole
        } else {
            // Many: the record is read whole, as bare keys, and walked beside them.
            _IndexKeys keys;
            if (_INDEXreadPositions(index, node->slots[k].word, &keys) <= 0) return false;
            const uint64_t* f = keys.data;
            long at = 0;
            for (long i = 0; i < running.count && at < keys.count; i++) {
                uint64_t target = (uint64_t)(uint32_t)run[i] + d;
                if (target > UINT32_MAX) break;
                at = _firstPositionFrom(keys, at, target);
                run[kept] = run[i];
                kept += at < keys.count && (uint32_t)f[at] == target;
            }
        }
        if (_INDEXstepMany(index, running.count)) {
            *flags |= INDEX_FLAG_ABORTED;
            *out = nullptr;
            return true;
        }
        running.count = kept;
        if (kept == 0) break;
    }
    int16_t length = (int16_t)n;
    long count = 0;
    for (long i = 0; i < running.count; i++)
        if ((uint32_t)run[i] > (uint32_t)j) count++;  // the phrase would start before the first word
    _IndexQuery* result = count ? _INDEXnewHitList(index, count) : nullptr;
    if (count && !result) {
        ERRerrNum(_INDEXerr(), 6006, "merged index record");
        *flags |= INDEX_FLAG_MEMORY | INDEX_FLAG_EMPTY;
        *out = nullptr;
        return true;
    }
    long w = 0;
    for (long i = 0; i < running.count; i++) {
        uint64_t key = run[i];
        uint32_t position = (uint32_t)key;
        if (position <= (uint32_t)j) continue;
        result->hits[w].element = (uint32_t)(key >> 32);
        result->hits[w].position = position - (uint32_t)j;
        result->hits[w].length = length;
        w++;
    }
    if (!result) {
        *flags |= INDEX_FLAG_EMPTY;
    } else {
        *flags &= ~INDEX_FLAG_EMPTY;
    }
    *out = result;
    return true;
}

// A phrase keeps the hits of its first word that has hits (slot j) with every later word at its distance
// after them. Every slot is looked up first, in order; the later slots then filter slot j's hits from the
// rarest on, so that the running list is short before the long lists of common words are searched.
_IndexQuery* _phrase(_Index* index, _IndexQNode* node, int* flags) {
    _IndexQuery* plain = nullptr;
    if (_plainPhrase(index, node, flags, &plain)) return plain;
    int n = node->count;
    _IndexQuery* running = nullptr;
    int j = -1;
    bool failed = false;
    int lastStar = -1;
    std::vector<_IndexQuery*> lists((size_t)n, nullptr);
    auto releaseLists = [&] {
        for (_IndexQuery*& l : lists) {
            _INDEXreleaseQuery(l);
            l = nullptr;
        }
    };
    for (int k = 0; k < n; k++) {
        const _IndexSlot& s = node->slots[k];
        if (_isStar(s)) {
            lastStar = k;
            continue;
        }
        int f = 0;
        _IndexQuery* hits = _singleWord(index, s, &f);
        *flags |= f & (INDEX_FLAG_STOPWORD | INDEX_FLAG_MEMORY | INDEX_FLAG_ABORTED | INDEX_FLAG_PARSE);
        if (f & INDEX_FLAG_ABORTED) {
            _INDEXreleaseQuery(hits);
            releaseLists();
            return nullptr;
        }
        if (failed) {
            _INDEXreleaseQuery(hits);
            continue;
        }
        if (!hits) {
            if (f & (INDEX_FLAG_EMPTY | INDEX_FLAG_MEMORY | INDEX_FLAG_PARSE)) {
                failed = true;  // not found: the phrase cannot match
                releaseLists();
            }
            continue;  // a stop word is passed over
        }
        lists[(size_t)k] = hits;
        if (j < 0) j = k;
    }
    if (j >= 0 && !failed) {
        running = lists[(size_t)j];
        lists[(size_t)j] = nullptr;
        std::vector<int> later;
        for (int k = j + 1; k < n; k++)
            if (lists[(size_t)k]) later.push_back(k);
        if (index->queryingType == 0)
            std::stable_sort(later.begin(), later.end(),
                             [&](int a, int b) { return lists[(size_t)a]->count < lists[(size_t)b]->count; });
        for (int k : later) {
            _IndexQuery* hits = lists[(size_t)k];
            lists[(size_t)k] = nullptr;
            if (index->queryingType == 1) {
                running = _INDEXqueryMergeFrequency(index, running, hits, 0, flags);
                *flags |= INDEX_FLAG_FREQUENCY;
            } else {
                running = _INDEXqueryMergeExactAfter(index, running, hits, k - j, flags);
            }
            if (!running) {
                failed = true;
                break;
            }
        }
        releaseLists();
    }
    if (failed || (*flags & INDEX_FLAG_ABORTED)) {
        _INDEXreleaseQuery(running);
        releaseLists();
        if (!(*flags & INDEX_FLAG_ABORTED)) *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    if (j < 0 && lastStar >= 0) {
        running = _singleWord(index, node->slots[lastStar], flags);
        j = lastStar;
    }
    if (!running) {
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    int16_t length = (int16_t)(n + (node->slots[0].leading ? 32 : 0) + (node->slots[n - 1].trailing ? 64 : 0));
    long w = 0;
    for (long i = 0; i < running->count; i++) {
        _IndexHit h = running->hits[i];
        if (index->queryingType == 0) {
            if (h.position <= (uint32_t)j) continue;  // the phrase would start before the first word
            h.position -= (uint32_t)j;
        }
        h.length = length;
        running->hits[w++] = h;
    }
    _INDEXtruncate(running, w);
    if (running->count == 0) {
        _INDEXreleaseQuery(running);
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    *flags &= ~INDEX_FLAG_EMPTY;
    return running;
}

// ---- element queries and attribute conditions ----

// Every element that has attribute name, by the record name=value of each of its values.
int _attributeHits(_Index* index, const std::string& text, _IndexQuery** out) {
    int n = _INDEXlookupAny(index, INDEX_KIND_ATTR, text.c_str(), out);
    return n;
}

_IndexQuery* _withCondition(_Index* index, _IndexQuery* elements, bool anyElement, _IndexQNode* c, int* flags) {
    std::string name = c->name ? c->name : "";
    const char* v = c->value && c->value->kind == QN_WORDS && c->value->count > 0 && c->value->slots[0].word
                        ? c->value->slots[0].word
                        : "";
    _IndexQuery* attr = nullptr;
    int n;
    switch (c->op) {
        case QA_EQ: {
            _IndexQuery* match = nullptr;
            n = _attributeHits(index, name + "=" + v, &match);
            if (n == -1) {
                std::string upper = v;
                for (auto& ch : upper) ch = (char)toupper((unsigned char)ch);
                n = _attributeHits(index, name + "=" + upper, &match);
            }
            if (n == -2 || n == -3) {
                _lookupFlags(n, flags);
                _INDEXreleaseQuery(elements);
                return nullptr;
            }
            if (c->negate) {
                int m = _attributeHits(index, name + "=*", &attr);
                if (m == -2 || m == -3) {
                    _lookupFlags(m, flags);
                    _INDEXreleaseQuery(match);
                    _INDEXreleaseQuery(elements);
                    return nullptr;
                }
                if (attr && match) {
                    for (long i = 0; i < attr->count; i++) attr->hits[i].position = 0;
                    for (long i = 0; i < match->count; i++) match->hits[i].position = 0;
                    attr = _INDEXqueryMergeSubtract(index, attr, match, flags, 1);
                } else {
                    _INDEXreleaseQuery(match);
                }
            } else {
                attr = match;
            }
            break;
        }
        case QA_NULL: {
            n = _attributeHits(index, name + "=*", &attr);
            if (n == -2 || n == -3) {
                _lookupFlags(n, flags);
                _INDEXreleaseQuery(elements);
                return nullptr;
            }
            if (attr)
                for (long i = 0; i < attr->count; i++) attr->hits[i].position = 0;
            if (!c->negate) {
                // Elements without the attribute.
                return _INDEXqueryMergeSubtract(index, elements, attr, flags, 1);
            }
            return _INDEXqueryMergeIntersect(index, elements, attr, 0, flags, 1);
        }
        default: {
            // A comparison: every value of the attribute in the vocabulary that satisfies it.
            std::string prefix = name + "=";
            if (!_INDEXspendExpansion(index)) {
                *flags |= INDEX_FLAG_ABORTED;
                _INDEXreleaseQuery(elements);
                return nullptr;
            }
            if (INDEXsetVocab(index, INDEX_KIND_ATTR, prefix.c_str()) != 0) {
                *flags |= INDEX_FLAG_MEMORY;
                _INDEXreleaseQuery(elements);
                return nullptr;
            }
            // The matching values' lists are united at once at the end: uniting them one by one would copy
            // the growing result once per value (an attribute of thousands of values).
            std::vector<_IndexQuery*> lists;
            auto releaseLists = [&lists]() {
                for (_IndexQuery* l : lists) _INDEXreleaseQuery(l);
            };
            char line[1025];
            while (INDEXnextVocab(index, line, nullptr, sizeof line) == 1) {
                if (strncmp(line, prefix.c_str(), prefix.size()) != 0) break;
                if (_INDEXstep(index)) break;
                int cmp = UTILcmpStrings(line + prefix.size(), v);
                bool ok = c->op == QA_LT ? cmp < 0 : c->op == QA_GT ? cmp > 0 : c->op == QA_LE ? cmp <= 0 : cmp >= 0;
                if (c->negate) ok = !ok;
                if (!ok) continue;
                long at = _INDEXvocabTell(index);
                _IndexQuery* hits = nullptr;
                int r = _INDEXlookupWord(index, INDEX_KIND_ATTR, line, &hits, 1);
                if (r == -2 || r == -3) {
                    _lookupFlags(r, flags);
                    releaseLists();
                    _INDEXreleaseQuery(elements);
                    return nullptr;
                }
                if (hits) {
                    hits = _INDEXunshare(hits);
                    if (!hits) {
                        *flags |= INDEX_FLAG_MEMORY;
                        releaseLists();
                        _INDEXreleaseQuery(elements);
                        return nullptr;
                    }
                    for (long i = 0; i < hits->count; i++) hits->hits[i].position = 0;
                    lists.push_back(hits);
                }
                if (!_INDEXvocabSeek(index, at)) break;
            }
            if (_abortedNow(index, flags)) {
                releaseLists();
                _INDEXreleaseQuery(elements);
                return nullptr;
            }
            if (!lists.empty()) {
                attr = _INDEXuniteAll(index, lists);
                if (!attr) {
                    *flags |= INDEX_FLAG_MEMORY;
                    releaseLists();
                    _INDEXreleaseQuery(elements);
                    return nullptr;
                }
            }
            break;
        }
    }
    if (!attr) {
        _INDEXreleaseQuery(elements);
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    for (long i = 0; i < attr->count; i++) attr->hits[i].position = 0;
    _INDEXqueryRemoveDups(attr);
    if (anyElement) {
        _INDEXreleaseQuery(elements);
        *flags &= ~INDEX_FLAG_EMPTY;
        return attr;
    }
    return _INDEXqueryMergeIntersect(index, elements, attr, 0, flags, 1);
}

_IndexQuery* _elementQuery(_Index* index, _IndexQNode* node, int* flags) {
    _IndexQNode* c = node->conditions;
    bool star = strcmp(node->name, "*") == 0;
    bool anyElement = star && c && c->kind == QN_CONDITION && c->op != QA_NULL;
    _IndexQuery* elements = nullptr;
    if (!anyElement) {
        int n = star ? _INDEXregex(index, INDEX_KIND_ELEMENT, "*", &elements)
                     : _INDEXlookupAny(index, INDEX_KIND_ELEMENT, node->name, &elements);
        if (n < 0 || !elements) {
            _lookupFlags(n < 0 ? n : -1, flags);
            return nullptr;
        }
    }
    if (!c) {
        *flags &= ~INDEX_FLAG_EMPTY;
        return elements;
    }
    if (c->kind != QN_CONDITION) {
        _INDEXreleaseQuery(elements);
        *flags |= INDEX_FLAG_PARSE;
        return nullptr;
    }
    return _withCondition(index, elements, anyElement, c, flags);
}

// ---- nodes ----

// "E containing word" for a plain word looks at the elements of the word's hits only: they are read bare
// from its record (no positions, no global offsets), which is most of the work for a common word. True when
// done, with the result in *out; false when the word needs the full evaluation (nothing done then).
bool _containingWord(_Index* index, _IndexQNode* node, int* flags, _IndexQuery** out) {
    _IndexQNode* w = node->right;
    if (!w || w->kind != QN_WORDS || w->count != 1 || w->negate || w->use > 1 || w->hasCache ||
        index->queryingType != 0)
        return false;
    const _IndexSlot& slot = w->slots[0];
    if (!slot.word || slot.leading || slot.trailing) return false;
    _IndexWordCursor cursor;
    long total = _INDEXopenWordCursor(index, slot.word, &cursor);
    if (total <= 0) return false;
    *flags &= ~INDEX_FLAG_EMPTY;  // as the word's own evaluation would leave them
    _IndexQuery* r = _evalNode(index, node->left, flags);
    if (*flags & INDEX_FLAG_ABORTED) {
        _INDEXreleaseQuery(r);
        *out = nullptr;
        return true;
    }
    if (r && r->count * 4 < total) {
        // Few elements beside many hits: each element looks for a hit in the record in place.
        _IndexQuery* result = _INDEXqueryMergeContainCursor(index, &cursor, r, node->negate, flags);
        if (!cursor.damaged) {
            *out = result;
            return true;
        }
    }
    _IndexIds elements;
    if (_INDEXreadElements(index, slot.word, &elements) <= 0) {
        // A record out of order: the word's full lookup puts it in order.
        _IndexQuery* hits = _evalNode(index, w, flags);
        if (*flags & INDEX_FLAG_ABORTED) {
            _INDEXreleaseQuery(hits);
            _INDEXreleaseQuery(r);
            *out = nullptr;
            return true;
        }
        *out = _INDEXqueryMergeContain(index, hits, r, node->negate, flags, 1);
        return true;
    }
    *out = _INDEXqueryMergeContainElements(index, elements.data, elements.count, r, node->negate, flags);
    return true;
}

_IndexQuery* _evalKind(_Index* index, _IndexQNode* node, int* flags) {
    switch (node->kind) {
        case QN_ELEMENT: return _elementQuery(index, node, flags);
        case QN_WORDS:
            if (node->count == 0) {
                *flags |= INDEX_FLAG_EMPTY;
                return nullptr;
            }
            if (node->count == 1) return _singleWord(index, node->slots[0], flags);
            return _phrase(index, node, flags);
        case QN_BOOLEAN: {
            _IndexQuery* sets = nullptr;
            if (_INDEXelementSets(index, node, flags, &sets)) return sets;
            _IndexQuery* l = _evalNode(index, node->left, flags);
            if (*flags & INDEX_FLAG_ABORTED) {
                _INDEXreleaseQuery(l);
                return nullptr;
            }
            _IndexQuery* r = _evalNode(index, node->right, flags);
            if (*flags & INDEX_FLAG_ABORTED) {
                _INDEXreleaseQuery(l);
                _INDEXreleaseQuery(r);
                return nullptr;
            }
            switch (node->op) {
                case QOP_OR: return _INDEXqueryMergeOr(index, l, r, flags, 1);
                case QOP_AND:
                    if (index->queryingType == 1) {
                        *flags |= INDEX_FLAG_FREQUENCY;
                        return _INDEXqueryMergeFrequency(index, l, r, 0, flags);
                    }
                    return _INDEXqueryMergeAnd(index, l, r, node->right->kind == QN_WORDS && node->right->negate,
                                               flags, 1);
                case QOP_INTERSECT: return _INDEXqueryMergeIntersect(index, l, r, 0, flags, 1);
                default:
                    _INDEXreleaseQuery(l);
                    _INDEXreleaseQuery(r);
                    return nullptr;
            }
        }
        case QN_CONTAIN: {
            bool containing = node->op == QC_CONTAINING || node->op == QC_DIRECTLY_CONTAINING;
            if (node->op == QC_CONTAINING) {
                _IndexQuery* result = nullptr;
                if (_INDEXelementSets(index, node, flags, &result)) return result;
                if (_containingWord(index, node, flags, &result)) return result;
            }
            _IndexQuery* l;
            _IndexQuery* r;
            if (containing) {
                r = _evalNode(index, node->right, flags);
                l = (*flags & INDEX_FLAG_ABORTED) ? nullptr : _evalNode(index, node->left, flags);
            } else {
                l = _evalNode(index, node->left, flags);
                r = (*flags & INDEX_FLAG_ABORTED) ? nullptr : _evalNode(index, node->right, flags);
            }
            if (*flags & INDEX_FLAG_ABORTED) {
                _INDEXreleaseQuery(l);
                _INDEXreleaseQuery(r);
                return nullptr;
            }
            if (index->queryingType == 1) {
                *flags |= INDEX_FLAG_FREQUENCY;
                return _INDEXqueryMergeFrequency(index, l, r, 3, flags);
            }
            switch (node->op) {
                case QC_CONTAINING: return _INDEXqueryMergeContain(index, r, l, node->negate, flags, 1);
                case QC_IN: return _INDEXqueryMergeInside(index, l, r, node->negate, flags, 1);
                default:
                    return _INDEXqueryMergeDirectly(index, l, r, node->op == QC_DIRECTLY_IN, node->negate, flags);
            }
        }
        case QN_PROXIMITY: {
            _IndexQuery* l = _evalNode(index, node->left, flags);
            _IndexQuery* r = (*flags & INDEX_FLAG_ABORTED) ? nullptr : _evalNode(index, node->right, flags);
            if (*flags & INDEX_FLAG_ABORTED) {
                _INDEXreleaseQuery(l);
                _INDEXreleaseQuery(r);
                return nullptr;
            }
            if (index->queryingType == 1) {
                *flags |= INDEX_FLAG_FREQUENCY;
                return _INDEXqueryMergeFrequency(index, l, r, 0, flags);
            }
            int mode = node->direction == QD_BEFORE ? 0 : node->direction == QD_AFTER ? 1 : 2;
            return _INDEXqueryMergeProximity(index, l, r, node->distance, mode, flags, 1, node->negate);
        }
        default: return nullptr;
    }
}

_IndexQuery* _evalNode(_Index* index, _IndexQNode* node, int* flags) {
    if (!node) return nullptr;
    if (node->hasCache) {
        // Every consumer holds a reference of its own; whoever changes a list in place copies it first.
        _IndexQuery* r = node->cached;
        if (--node->remaining <= 0) {
            node->hasCache = false;
            node->cached = nullptr;
        }
        return r;
    }
    _IndexQuery* result = _evalKind(index, node, flags);
    if (node->use > 1 && !(*flags & INDEX_FLAG_ABORTED)) {
        node->hasCache = true;
        node->cached = result;
        node->remaining = node->use - 1;
        if (result) result->use += node->use - 1;
    }
    return result;
}

// Gives back the references of the consumers that were never served (an aborted evaluation).
void _dropCaches() {
    for (_IndexQNode* n : _INDEX_LUQSnodes()) {
        if (n->hasCache)
            for (int k = 0; k < n->remaining; k++) _INDEXreleaseQuery(n->cached);
        n->hasCache = false;
        n->cached = nullptr;
    }
}

// Element results: the span moves to the length word and the position becomes 0.
void _toResultForm(_IndexQuery* q) {
    int maxSpan = 0;
    bool unbounded = false;
    for (long i = 0; i < q->count; i++) {
        _IndexHit& h = q->hits[i];
        h.length = (int16_t)(h.position & 0xFFFF);
        if (h.length == 0) unbounded = true;
        if (h.length > maxSpan) maxSpan = h.length;
        h.position = 0;
    }
    q->maxSpan = unbounded || maxSpan <= 0 ? 0x7fff : maxSpan;
}

void _toEvaluationForm(_IndexQuery* q) {
    for (long i = 0; i < q->count; i++) {
        _IndexHit& h = q->hits[i];
        h.position = (uint16_t)h.length;
        h.length = 1;
    }
}

}  // namespace

_IndexQuery* _INDEXevalQuery(_Index* index, _IndexQNode* node, int* flags) {
    index->wildcardsLeft = kQueryWildcardMax;
    _IndexQuery* r = _evalNode(index, node, flags);
    index->wildcardsLeft = -1;
    _dropCaches();
    return r;
}

namespace {

// A virtual index: the tree is evaluated against every sub-book's index in turn (its files opened on first
// use, the virtual index's settings passed on), the hits renumbered into the virtual document and joined in
// sub-book order.
_IndexQuery* _evalVirtual(_Index* index, _IndexQNode* tree, int* flags) {
    std::vector<_IndexQuery*> parts;
    long total = 0;
    for (_Index* sub : index->subIndexes) {
        sub->aborted = false;
        sub->countdown = 200;
        sub->andDistance = index->andDistance;
        sub->exactUnaccented = index->exactUnaccented;
        sub->exactAccented = index->exactAccented;
        sub->queryingType = index->queryingType;
        sub->elementSets = index->elementSets;
        sub->elementAliases = index->elementAliases;
        if (!_INDEXopenFiles(sub)) continue;
        _IndexQuery* r = _INDEXevalQuery(sub, tree, flags);
        if (index->aborted || sub->aborted) {
            index->aborted = true;
            _INDEXreleaseQuery(r);
            break;
        }
        if (!r) continue;
        r = _INDEXunshare(r);
        if (!r) {
            *flags |= INDEX_FLAG_MEMORY;
            continue;
        }
        long w = 0;
        for (long i = 0; i < r->count; i++) {
            eid v = 0;
            if (!ETmapToVirtual(sub->et, r->hits[i].element, index->et, &v)) continue;
            r->hits[w] = r->hits[i];
            r->hits[w++].element = v;
        }
        _INDEXtruncate(r, w);
        parts.push_back(r);
        total += w;
    }
    _IndexQuery* result = nullptr;
    if (!index->aborted && total > 0) {
        result = _INDEXnewHitList(index, total);
        if (!result) {
            *flags |= INDEX_FLAG_MEMORY;
        } else {
            long n = 0;
            for (_IndexQuery* r : parts) {
                memcpy(result->hits + n, r->hits, sizeof(_IndexHit) * (size_t)r->count);
                n += r->count;
            }
            *flags &= ~INDEX_FLAG_EMPTY;
        }
    }
    for (_IndexQuery* r : parts) _INDEXreleaseQuery(r);
    return result;
}

// The catalogue message that says why a query text gave no tree, and its argument (the text from where
// reading stopped) for the messages that name a place.
int _problemMessage(const _IndexParseProblem& problem, const char** at) {
    *at = problem.at.c_str();
    switch (problem.reason) {
        case INDEX_PARSE_NOTHING: return 2392;
        case INDEX_PARSE_TOO_BIG: return 2393;
        case INDEX_PARSE_KINDS: return 2394;
        case INDEX_PARSE_CONTAINING: return 2395;
        case INDEX_PARSE_INSIDE: return 2396;
        case INDEX_PARSE_NOT: return 2397;
        case INDEX_PARSE_KEYWORD: return 2398;
        case INDEX_PARSE_PHRASE: return 3050;
        default: return problem.at.empty() ? 2391 : 2390;
    }
}

// Says why a query text gave no tree, so that whoever shows the search can say it too.
void _reportParseProblem(const _IndexParseProblem& problem) {
    const char* at = nullptr;
    int number = _problemMessage(problem, &at);
    switch (number) {
        case 2390: ERRerrNum(_INDEXerr(), number, at); break;
        case 2398:
            ERRerrNum(_INDEXerr(), number, at, problem.keyword.c_str(), problem.phrase.c_str());
            break;
        case 3050: ERRerrNum(_INDEXerr(), number, INDEX_MAX_SLOTS - 1); break;
        default: ERRerrNum(_INDEXerr(), number); break;
    }
}

// Why the last query text was refused (INDEXinqParseProblem): its message number, 0 when it was not, and
// the message's text.
int _lastProblem = 0;
std::string _lastProblemText;

void _noteProblem(int number, const char* text) {
    _lastProblem = number;
    _lastProblemText = text ? text : "";
}

}  // namespace

std::string _INDEXmessageText(_Err* package, int number, ...) {
    char* format = nullptr;
    ERRlookup(package, number, &format, nullptr);
    std::string shape = format ? format : "";
    va_list args, again;
    va_start(args, number);
    va_copy(again, args);
    int n = ERRvsprintfMeasure(shape.c_str(), args);
    va_end(args);
    std::string out = shape;
    if (n >= 0) {
        out.assign((size_t)n + 1, '\0');
        vsnprintf(&out[0], out.size(), shape.c_str(), again);
        out.resize((size_t)n);
    }
    va_end(again);
    return out;
}

namespace {

void _noteParseProblem(const _IndexParseProblem& problem) {
    const char* at = nullptr;
    int number = _problemMessage(problem, &at);
    std::string text = number == 3050   ? _INDEXmessageText(_INDEXerr(), number, INDEX_MAX_SLOTS - 1)
                       : number == 2398 ? _INDEXmessageText(_INDEXerr(), number, at, problem.keyword.c_str(),
                                                            problem.phrase.c_str())
                                        : _INDEXmessageText(_INDEXerr(), number, at);
    _noteProblem(number, text.c_str());
}

// Texts of the queries whose failure has been reported, most recent last. A query is often run again
// and again (a script asks it for every element, a page for every book): its failure is reported once,
// with its text, not once per run.
std::deque<std::string> _reportedFailures;
const size_t kReportedFailuresMax = 64;

// True the first time a failing query text is seen (it is then remembered), false after.
bool _firstFailureOf(const char* text) {
    for (const std::string& t : _reportedFailures)
        if (t == text) return false;
    if (_reportedFailures.size() >= kReportedFailuresMax) _reportedFailures.pop_front();
    _reportedFailures.push_back(text);
    return true;
}

}  // namespace

_IndexQuery* INDEXnewQuery(_Index* index, const char* text, int* flags) {
    int dummy = 0;
    if (!flags) flags = &dummy;
    _noteProblem(0, nullptr);
    if (!index) return nullptr;
    index->aborted = false;
    index->countdown = 200;
    if (!text) {
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    int typeFlags = 0, elementResult = 0;
    // Words are folded as the book's code set stored them (the index builder uses the same rule).
    int codeset = index->et ? ETgetDocCodeset(index->et) : 0;
    _IndexQNode* tree = _INDEX_LUQSparse(index->keywords, text, &typeFlags, &elementResult, codeset);
    *flags |= typeFlags;
    if (!tree) {
        *flags |= INDEX_FLAG_PARSE;
        _noteParseProblem(_INDEX_LUQSproblem());
        if (_firstFailureOf(text)) {
            ERRerrNum(_INDEXerr(), 2389, text);
            _reportParseProblem(_INDEX_LUQSproblem());
        }
        return nullptr;
    }
    _IndexQuery* result;
    if (!index->subIndexes.empty()) {
        result = _evalVirtual(index, tree, flags);
    } else if (!index->ib) {
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    } else {
        result = _INDEXevalQuery(index, tree, flags);
    }
    if (index->callback) index->callback(index, index->userData);
    if (index->aborted) {
        _INDEXreleaseQuery(result);
        *flags = INDEX_FLAG_ABORTED;
        return nullptr;
    }
    if (!result) return nullptr;
    result = _INDEXunshare(result);  // the result may be a cached element list
    if (!result) {
        *flags |= INDEX_FLAG_MEMORY;
        return nullptr;
    }
    result->use = 1;
    result->walk = 0;
    result->rangeStart = 0;
    result->rangeWalk = 0;
    result->index = index;
    if (elementResult)
        _toResultForm(result);
    else
        result->maxSpan = 1;
    return result;
}

_IndexQuery* _INDEXprobeWord(_Index* index, const std::string& word, bool asSpelled) {
    if (!index || word.empty() || word.find_first_of("\"'") != std::string::npos) return nullptr;
    std::string quoted = "\"" + word + "\"";
    int typeFlags = 0, elementResult = 0;
    int codeset = index->et ? ETgetDocCodeset(index->et) : 0;
    if (!_INDEX_LUQSparse(index->keywords, quoted.c_str(), &typeFlags, &elementResult, codeset)) return nullptr;
    // One look-up or phrase: no events are processed for it (the caller's query is what the reader waits for).
    IndexProcessingCallback callback = index->callback;
    index->callback = nullptr;
    char exactUnaccented = index->exactUnaccented, exactAccented = index->exactAccented;
    if (asSpelled) index->exactUnaccented = index->exactAccented = 1;
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, quoted.c_str(), &flags);
    index->callback = callback;
    index->exactUnaccented = exactUnaccented;
    index->exactAccented = exactAccented;
    if (q && q->count > 0) return q;
    INDEXdestroyQuery(q);
    return nullptr;
}

int INDEXchooseForm(_Index* index, const char* first, const char* second) {
    if (!index || !first || !second || !strcmp(first, second)) return 0;
    // A text that neither form parses is refused as given (its refusal then names what the reader typed).
    int typeFlags = 0, elementResult = 0;
    int codeset = index->et ? ETgetDocCodeset(index->et) : 0;
    if (!_INDEX_LUQSparse(index->keywords, first, &typeFlags, &elementResult, codeset) &&
        !_INDEX_LUQSparse(index->keywords, second, &typeFlags, &elementResult, codeset))
        return 0;
    int found[2] = {0, 0};
    const char* forms[2] = {first, second};
    for (int f = 0; f < 2; f++) {
        for (const std::string& word : STRwordsBeyondAscii(forms[f])) {
            _IndexQuery* q = _INDEXprobeWord(index, word, f == 0);
            if (q) found[f]++;
            INDEXdestroyQuery(q);
        }
    }
    return _INDEXsecondFormWins(found) ? 1 : 0;
}

bool _INDEXsecondFormWins(const int found[2]) { return found[0] <= found[1]; }

int INDEXinqParseProblem(char* buffer, size_t size) {
    if (buffer && size) snprintf(buffer, size, "%s", _lastProblem ? _lastProblemText.c_str() : "");
    return _lastProblem;
}

void _INDEXnoteRefusedQuery(int number, const char* text) { _noteProblem(number, text); }

_IndexQuery* INDEXmergeQuery(_Index* index, _IndexQuery* p, _IndexQuery* q, int type, int* flags, int freeInputs) {
    int dummy = 0;
    if (!flags) flags = &dummy;
    if (!p || !q || p->count == 0 || q->count == 0) {
        if (freeInputs) {
            _INDEXreleaseQuery(p);
            _INDEXreleaseQuery(q);
        }
        *flags |= INDEX_FLAG_EMPTY;
        return nullptr;
    }
    if (!freeInputs) {
        p = _INDEXcopyQuery(p);
        q = _INDEXcopyQuery(q);
        if (!p || !q) {
            _INDEXreleaseQuery(p);
            _INDEXreleaseQuery(q);
            *flags |= INDEX_FLAG_MEMORY;
            return nullptr;
        }
    }
    bool pElements = p->hits[0].position == 0;
    bool qElements = q->hits[0].position == 0;
    bool ok = (type <= 1 && qElements) || ((type == 2 || type == 3) && pElements) ||
              ((type == 4 || type == 5) && pElements == qElements);
    if (!ok || type < 0 || type > 5) {
        _INDEXreleaseQuery(p);
        _INDEXreleaseQuery(q);
        *flags |= INDEX_FLAG_PARSE;
        return nullptr;
    }
    p = _INDEXunshare(p);
    q = _INDEXunshare(q);
    if (!p || !q) {
        _INDEXreleaseQuery(p);
        _INDEXreleaseQuery(q);
        *flags |= INDEX_FLAG_MEMORY;
        return nullptr;
    }
    if (pElements) _toEvaluationForm(p);
    if (qElements) _toEvaluationForm(q);
    p->spanBound = q->spanBound = -1;
    index->aborted = false;
    index->countdown = 200;
    _IndexQuery* r = nullptr;
    bool elementResult = false;
    switch (type) {
        case 0:
        case 1:
            r = _INDEXqueryMergeInside(index, p, q, type == 1, flags, 1);
            elementResult = pElements;
            break;
        case 2:
        case 3:
            r = _INDEXqueryMergeContain(index, q, p, type == 3, flags, 1);
            elementResult = true;
            break;
        case 4:
            r = _INDEXqueryMergeOr(index, p, q, flags, 1);
            elementResult = pElements;
            break;
        default:
            r = pElements ? _INDEXqueryMergeIntersect(index, p, q, 0, flags, 1)
                          : _INDEXqueryMergeAnd(index, p, q, 0, flags, 1);
            elementResult = pElements;
            break;
    }
    if (!r) return nullptr;
    if (elementResult) _toResultForm(r);
    r->use = 1;
    r->maxSpan = 0x7fff;
    r->walk = 0;
    r->rangeStart = 0;
    r->rangeWalk = 0;
    r->index = index;
    return r;
}

_IndexQuery* INDEXbuildNewQuery(_Index* index, long n, const eid* elements, const short* positions,
                                const short* lengths) {
    if (n <= 0 || !elements) return nullptr;
    _IndexQuery* q = _INDEXnewHitList(index, n);
    if (!q) {
        ERRerrNum(_INDEXerr(), 6006, "query hits");
        return nullptr;
    }
    for (long i = 0; i < n; i++) {
        _IndexHit& h = q->hits[i];
        h.element = elements[i];
        h.position = positions ? (uint32_t)(int32_t)positions[i] : 0;
        if (lengths) {
            h.length = lengths[i];
        } else if (positions) {
            h.length = 1;
        } else {
            uint32_t last = _INDEXsubtreeEnd(index, h.element);
            uint32_t span = last - h.element + 1;
            h.length = (int16_t)(span <= 32766 ? span : 0);
        }
    }
    q->maxSpan = 0x7fff;
    return q;
}
