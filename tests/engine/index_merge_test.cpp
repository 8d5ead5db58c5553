// Merge operators and hit walks on small hit lists made in code (no element tree: spans are explicit).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/index.h"
#include "engine/indexint.h"

namespace {

struct H {
    uint32_t e, p;
    int16_t len;
};
typedef std::vector<H> List;

_IndexQuery* make(const List& l) {
    if (l.empty()) return nullptr;
    _IndexQuery* q = _INDEXnewHitList(nullptr, (long)l.size());
    for (size_t i = 0; i < l.size(); i++) q->hits[i] = {l[i].e, l[i].p, l[i].len};
    return q;
}

// Element id and position of each hit, released.
std::string take(_IndexQuery* q) {
    std::string s;
    for (long i = 0; q && i < q->count; i++)
        s += "(" + std::to_string(q->hits[i].element) + "," + std::to_string(q->hits[i].position) + ")";
    _INDEXreleaseQuery(q);
    return s;
}

TEST(IndexMerge, UnionOrSubtractIntersect) {
    int flags = 0;
    EXPECT_EQ(take(_INDEXqueryMergeOr(nullptr, make({{5, 3, 1}, {5, 7, 1}}), make({{5, 3, 1}, {6, 1, 1}}), &flags, 1)),
              "(5,3)(5,7)(6,1)");
    EXPECT_EQ(take(_INDEXqueryMergeOr(nullptr, nullptr, make({{6, 1, 1}}), &flags, 1)), "(6,1)");
    flags = 0;
    EXPECT_EQ(_INDEXqueryMergeOr(nullptr, nullptr, nullptr, &flags, 1), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);

    // Frequencies: one entry per element, counts added.
    _Index freq{};
    freq.queryingType = 1;
    _IndexQuery* a = make({{5, 3, 0}, {9, 1, 0}});
    a->index = &freq;
    EXPECT_EQ(take(_INDEXqueryMergeOr(&freq, a, make({{5, 4, 0}, {6, 2, 0}}), &flags, 1)), "(5,7)(6,2)(9,1)");

    // Element-level subtraction takes one hit per hit of r.
    EXPECT_EQ(take(_INDEXqueryMergeSubtract(nullptr, make({{5, 1, 1}, {5, 2, 1}}), make({{5, 0, 1}}), &flags, 1)),
              "(5,2)");
    EXPECT_EQ(take(_INDEXqueryMergeSubtract(nullptr, make({{1, 1, 1}, {7, 2, 1}}), make({{3, 0, 1}, {7, 0, 1}}),
                                            &flags, 1)),
              "(1,1)");
    flags = 0;
    EXPECT_EQ(_INDEXqueryMergeSubtract(nullptr, make({{5, 1, 1}}), make({{5, 0, 1}}), &flags, 1), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);

    List q = {{2, 1, 1}, {4, 3, 1}, {4, 8, 1}, {9, 1, 1}};
    List r = {{4, 8, 1}, {9, 5, 1}, {11, 1, 1}};
    EXPECT_EQ(take(_INDEXqueryMergeIntersect(nullptr, make(q), make(r), 0, &flags, 1)), "(4,3)(9,1)");
    EXPECT_EQ(take(_INDEXqueryMergeIntersect(nullptr, make(q), make(r), 1, &flags, 1)), "(4,8)");
    flags = 0;
    EXPECT_EQ(_INDEXqueryMergeIntersect(nullptr, make(q), nullptr, 0, &flags, 1), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
}

TEST(IndexMerge, ProximityMatchTable) {
    struct Case {
        H a, b;
        int distance, mode, expected;
    } cases[] = {
        {{1, 10, 2}, {1, 13, 1}, 2, 0, 0},   // gap 2
        {{1, 10, 2}, {1, 13, 1}, 1, 0, 1},
        {{1, 10, 2}, {1, 13, 1}, 2, 3, 0},
        {{1, 10, 2}, {1, 13, 1}, 3, 3, 2},
        {{1, 10, 2}, {1, 13, 1}, 1, 3, 1},
        {{1, 10, 1}, {1, 5, 1}, 9, 0, 2},    // B before A in mode 0: advance B
        {{1, 10, 1}, {1, 5, 1}, 5, 1, 0},    // B at most 5 words before A
        {{1, 10, 1}, {1, 5, 1}, 4, 1, 2},
        {{1, 10, 1}, {1, 12, 1}, 5, 1, 1},
        {{1, 10, 1}, {1, 5, 1}, 5, 2, 0},
        {{1, 10, 1}, {1, 14, 1}, 5, 2, 0},
        {{1, 10, 1}, {1, 16, 1}, 5, 2, 1},
        {{1, 10, 1}, {1, 4, 1}, 5, 2, 2},
        {{1, 10, 1}, {2, 10, 1}, 5, 0, 3},   // the same position
        {{1, 10, 0x61}, {1, 12, 1}, 2, 0, 0},  // punctuation bits are not part of the length
        {{1, 10, 1}, {1, 12, 1}, 1, 7, 0},
    };
    for (const Case& c : cases) {
        _IndexHit a = {c.a.e, c.a.p, c.a.len}, b = {c.b.e, c.b.p, c.b.len};
        EXPECT_EQ(_INDEXqueryPossProxMatch(&a, &b, c.distance, c.mode), c.expected)
            << c.a.p << " " << c.b.p << " N=" << c.distance << " mode " << c.mode;
    }
}

TEST(IndexMerge, ProximityAndAnd) {
    int flags = 0;
    List a = {{1, 10, 1}, {1, 30, 1}, {2, 50, 1}, {2, 52, 1}};
    List b = {{1, 12, 1}, {2, 51, 1}};
    EXPECT_EQ(take(_INDEXqueryMergeProximity(nullptr, make(a), make(b), 2, 0, &flags, 1, 0)), "(1,10)(2,50)");
    EXPECT_EQ(take(_INDEXqueryMergeProximity(nullptr, make(a), make(b), 2, 1, &flags, 1, 0)), "(2,52)");
    // Negated: the hits of a without such a hit of b, whatever their order within an element.
    EXPECT_EQ(take(_INDEXqueryMergeProximity(nullptr, make(a), make(b), 2, 2, &flags, 1, 1)), "(1,30)");
    EXPECT_EQ(take(_INDEXqueryMergeProximity(nullptr, make(a), nullptr, 2, 2, &flags, 1, 1)),
              "(1,10)(1,30)(2,50)(2,52)");
    // Exact distance where both lists hold the same position ("a * a" over a a a).
    EXPECT_EQ(take(_INDEXqueryMergeProximity(nullptr, make({{1, 10, 1}}), make({{1, 10, 1}, {1, 11, 1}, {1, 12, 1}}),
                                             2, 3, &flags, 1, 0)),
              "(1,10)");
    // And: hits of both sides within 20 words; and not: hits of a without b near them.
    List c = {{1, 10, 1}, {1, 100, 1}};
    List d = {{1, 25, 1}, {1, 200, 1}};
    EXPECT_EQ(take(_INDEXqueryMergeAnd(nullptr, make(c), make(d), 0, &flags, 1)), "(1,10)(1,25)");
    EXPECT_EQ(take(_INDEXqueryMergeAnd(nullptr, make(c), make(d), 1, &flags, 1)), "(1,100)");
    EXPECT_EQ(take(_INDEXqueryMergeAnd(nullptr, make({{1, 100, 1}, {1, 150, 1}}), make({{1, 140, 1}}), 1, &flags, 1)),
              "(1,100)");
    // A stop word on one side gives the other side; an absent word gives nothing.
    flags = INDEX_FLAG_STOPWORD | INDEX_FLAG_EMPTY;
    EXPECT_EQ(take(_INDEXqueryMergeAnd(nullptr, nullptr, make(d), 0, &flags, 1)), "(1,25)(1,200)");
    EXPECT_EQ(flags, INDEX_FLAG_STOPWORD);
    flags = INDEX_FLAG_EMPTY;
    EXPECT_EQ(_INDEXqueryMergeAnd(nullptr, nullptr, make(d), 0, &flags, 1), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
}

// The exact-distance search of phrases keeps what the exact mode of proximity keeps, whichever list is the
// longer, with repeated positions, and when a list's positions are out of order or a hit is longer than a
// word (the walk is used then).
TEST(IndexMerge, ExactAfterAgreesWithTheProximityWalk) {
    std::mt19937 rng(44);
    for (int round = 0; round < 400; round++) {
        auto list = [&](int n, int spread) {
            List l;
            uint32_t e = 1, p = 1;
            for (int i = 0; i < n; i++) {
                if (rng() % 4 == 0) e++;
                p += (uint32_t)(rng() % spread);  // a step of 0 repeats a position
                int16_t len = round % 13 == 0 && rng() % 5 == 0 ? 2 : 1;
                l.push_back({e, p, (int16_t)(len | (rng() % 3 == 0 ? 32 : 0))});
            }
            if (round % 11 == 0 && n > 2) std::swap(l[0].p, l[1].p);  // out of order
            return l;
        };
        List a = list(1 + (int)(rng() % 40), 1 + (int)(rng() % 6));
        List b = list(1 + (int)(rng() % 40), 1 + (int)(rng() % 6));
        int d = 1 + (int)(rng() % 4);
        int f1 = 0, f2 = 0;
        std::string walk = take(_INDEXqueryMergeProximity(nullptr, make(a), make(b), d, 3, &f1, 1, 0));
        std::string search = take(_INDEXqueryMergeExactAfter(nullptr, make(a), make(b), d, &f2));
        ASSERT_EQ(search, walk) << "round " << round;
        ASSERT_EQ(f2, f1) << "round " << round;
    }
    int flags = 0;
    EXPECT_EQ(take(_INDEXqueryMergeExactAfter(nullptr, make({{1, 4, 1}, {1, 9, 1}}), make({{1, 6, 1}, {2, 11, 1}}),
                                              2, &flags)),
              "(1,4)(1,9)");
    flags = 0;
    EXPECT_EQ(_INDEXqueryMergeExactAfter(nullptr, make({{1, 4, 1}}), nullptr, 2, &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
}

// Containing over long lists: the walk skips ahead through the inner hits and the elements, and gives
// what looking every element up among the inner hits gives, whether the inner side is a hit list or the
// bare element ids of a word's record.
TEST(IndexMerge, ContainingSkipsAheadAndAgreesWithALookup) {
    std::mt19937 rng(3);
    for (int round = 0; round < 300; round++) {
        List inner, elements;
        std::vector<uint32_t> ids;
        uint32_t e = 1;
        int n = 1 + (int)(rng() % 300);
        for (int i = 0; i < n; i++) {
            e += (uint32_t)(rng() % (round % 3 == 0 ? 40 : 3));  // long runs to skip, or dense
            inner.push_back({e, (uint32_t)i + 1, 1});
            ids.push_back(e);
        }
        uint32_t x = 1;
        int m = 64 + (int)(rng() % 200);  // at least 64 elements: the span bound is used
        for (int i = 0; i < m; i++) {
            x += 1 + (uint32_t)(rng() % 20);
            elements.push_back({x, 1 + (uint32_t)(rng() % 6), 1});
        }
        for (int negate = 0; negate <= 1; negate++) {
            std::string expected;
            for (const H& el : elements) {
                bool holds = std::lower_bound(ids.begin(), ids.end(), el.e) != ids.end() &&
                             *std::lower_bound(ids.begin(), ids.end(), el.e) <= el.e + el.p - 1;
                if (holds != (negate == 1))
                    expected += "(" + std::to_string(el.e) + "," + std::to_string(el.p) + ")";
            }
            int f1 = 0, f2 = 0;
            ASSERT_EQ(take(_INDEXqueryMergeContain(nullptr, make(inner), make(elements), negate, &f1, 1)), expected)
                << "round " << round << " negate " << negate;
            ASSERT_EQ(take(_INDEXqueryMergeContainElements(nullptr, ids.data(), (long)ids.size(), make(elements),
                                                           negate, &f2)),
                      expected)
                << "round " << round << " negate " << negate;
            EXPECT_EQ(f1, f2);
        }
    }
}

// Many lists united at once, by sorting or by placing the hits element by element, give the ordered union
// (equal hits once; in a frequency index one entry per element with the counts added).
TEST(IndexMerge, UniteAllAgreesWithAPlainUnion) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; round++) {
        _Index index{};
        index.queryingType = round % 5 == 0 ? 1 : 0;
        // Dense lists (over few elements) are placed, sparse ones sorted.
        uint32_t elements = round % 2 ? 3000 : 400000;
        int lists = 2 + (int)(rng() % 30);
        std::vector<_IndexQuery*> in;
        std::map<std::pair<uint32_t, uint32_t>, int> want;
        std::map<uint32_t, uint32_t> counts;
        for (int k = 0; k < lists; k++) {
            std::set<std::pair<uint32_t, uint32_t>> hits;
            int n = 1 + (int)(rng() % 600);
            for (int i = 0; i < n; i++) hits.insert({1 + (uint32_t)(rng() % elements), 1 + (uint32_t)(rng() % 50)});
            List l;
            for (auto& h : hits) {
                l.push_back({h.first, h.second, 1});
                want[h]++;
                counts[h.first] += h.second;
            }
            in.push_back(make(l));
        }
        std::string expected;
        if (index.queryingType == 1) {
            for (auto& c : counts) expected += "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
        } else {
            for (auto& w : want) expected += "(" + std::to_string(w.first.first) + "," + std::to_string(w.first.second) + ")";
        }
        for (_IndexQuery* q : in) q->index = &index;
        ASSERT_EQ(take(_INDEXuniteAll(&index, in)), expected) << "round " << round;
        EXPECT_TRUE(in.empty());
    }
}

TEST(IndexMerge, ContainingAndInside) {
    // Element hits in evaluation form: span in the position field.
    List elements = {{10, 5, 1}, {20, 1, 1}, {30, 3, 1}};
    List words = {{9, 4, 1}, {12, 1, 1}, {21, 2, 1}, {31, 7, 1}};
    int flags = 0;
    EXPECT_EQ(take(_INDEXqueryMergeContain(nullptr, make(words), make(elements), 0, &flags, 1)), "(10,5)(30,3)");
    EXPECT_EQ(take(_INDEXqueryMergeContain(nullptr, make(words), make(elements), 1, &flags, 1)), "(20,1)");
    EXPECT_EQ(take(_INDEXqueryMergeInside(nullptr, make(words), make(elements), 0, &flags, 1)), "(12,1)(31,7)");
    EXPECT_EQ(take(_INDEXqueryMergeInside(nullptr, make(words), make(elements), 1, &flags, 1)), "(9,4)(21,2)");
    // Nested elements: 10 covers 10..19 and holds 12, which covers 12..13.
    List nested = {{10, 10, 1}, {12, 2, 1}};
    EXPECT_EQ(take(_INDEXqueryMergeContain(nullptr, make({{15, 1, 1}}), make(nested), 0, &flags, 1)), "(10,10)");
    EXPECT_EQ(take(_INDEXqueryMergeInside(nullptr, make({{13, 1, 1}, {15, 1, 1}}), make(nested), 0, &flags, 1)),
              "(13,1)(15,1)");
    // An empty inner side: nothing contains it; its negation is every element.
    flags = 0;
    EXPECT_EQ(_INDEXqueryMergeContain(nullptr, nullptr, make(elements), 0, &flags, 1), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    EXPECT_EQ(take(_INDEXqueryMergeContain(nullptr, nullptr, make(elements), 1, &flags, 1)), "(10,5)(20,1)(30,3)");
    EXPECT_EQ(take(_INDEXqueryMergeInside(nullptr, make(words), nullptr, 1, &flags, 1)), "(9,4)(12,1)(21,2)(31,7)");
}

TEST(IndexMerge, FrequencyTypes) {
    struct Case {
        int type;
        const char* result;
        int flags;
    } cases[] = {
        {0, "(1,2)(2,5)", INDEX_FLAG_STOPWORD}, {1, "(1,3)(2,5)", 0}, {2, "(1,5)(2,5)", 0},
        {3, "(1,2)(2,0)", 0},                   {4, "(1,3)(2,5)", 0},
    };
    for (const Case& c : cases) {
        int flags = 0;
        EXPECT_EQ(take(_INDEXqueryMergeFrequency(nullptr, make({{1, 2, 0}, {2, 0, 0}, {4, 1, 0}}),
                                                 make({{1, 3, 0}, {2, 5, 0}, {3, 1, 0}}), c.type, &flags)),
                  c.result)
            << c.type;
        EXPECT_EQ(flags, c.flags) << c.type;
    }
}

// A stopped evaluation gives null with flag 256 and releases exactly the inputs the operator owns: those
// passed with freeInputs, plus those it always takes over (or, with use counts above one, unshares).
TEST(IndexMerge, StoppedMergesReleaseWhatTheyOwn) {
    typedef _IndexQuery* (*Merge)(_Index*, _IndexQuery*, _IndexQuery*, int*, int);
    struct Case {
        const char* name;
        Merge merge;
        bool takesQ, takesR;  // released whatever freeInputs says
    } cases[] = {
        {"or", [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) { return _INDEXqueryMergeOr(x, q, r, f, o); },
         false, false},
        {"subtract",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) { return _INDEXqueryMergeSubtract(x, q, r, f, o); },
         true, false},
        {"intersect",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) {
             return _INDEXqueryMergeIntersect(x, q, r, 1, f, o);
         },
         false, false},
        {"frequency",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int) { return _INDEXqueryMergeFrequency(x, q, r, 2, f); },
         true, true},
        {"containing",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) { return _INDEXqueryMergeContain(x, q, r, 0, f, o); },
         false, false},
        {"inside",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) { return _INDEXqueryMergeInside(x, q, r, 1, f, o); },
         false, false},
        {"directly in",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int) {
             return _INDEXqueryMergeDirectly(x, q, r, 1, 0, f);
         },
         true, true},
        {"proximity",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) {
             return _INDEXqueryMergeProximity(x, q, r, 2, 0, f, o, 0);
         },
         true, false},
        {"not near",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) {
             return _INDEXqueryMergeProximity(x, q, r, 2, 0, f, o, 1);
         },
         false, false},
        {"and", [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int o) { return _INDEXqueryMergeAnd(x, q, r, 0, f, o); },
         false, false},
        {"exact after",
         [](_Index* x, _IndexQuery* q, _IndexQuery* r, int* f, int) { return _INDEXqueryMergeExactAfter(x, q, r, 1, f); },
         true, true},
    };
    for (const Case& c : cases) {
        for (int freeInputs = 0; freeInputs <= 1; freeInputs++) {
            _Index index{};
            index.countdown = 1000;
            index.aborted = true;
            _IndexQuery* q = make({{1, 10, 1}, {2, 20, 1}});
            _IndexQuery* r = make({{1, 11, 1}, {2, 5, 1}});
            q->use = r->use = 3;
            int flags = 0;
            EXPECT_EQ(c.merge(&index, q, r, &flags, freeInputs), nullptr) << c.name;
            EXPECT_EQ(flags, INDEX_FLAG_ABORTED) << c.name;
            EXPECT_EQ(q->use, c.takesQ || freeInputs ? 2 : 3) << c.name << " freeInputs " << freeInputs;
            EXPECT_EQ(r->use, c.takesR || freeInputs ? 2 : 3) << c.name << " freeInputs " << freeInputs;
            EXPECT_EQ(q->count, 2) << c.name;
            EXPECT_EQ(r->count, 2) << c.name;
            q->use = r->use = 1;
            _INDEXreleaseQuery(q);
            _INDEXreleaseQuery(r);
        }
    }
}

TEST(IndexHits, WalksAndCounts) {
    List l = {{3, 0, 12}, {5, 7, 3}, {5, 20, 1}, {8, 2, 1 | 32}};
    _IndexQuery* q = make(l);
    q->maxSpan = 0x7fff;
    _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(INDEXsetSeq(q, &c), 0);
    EXPECT_EQ(c.startElement, 3);
    EXPECT_EQ(c.positionOrCount, 0);  // a start reports 0 for an element hit
    ASSERT_EQ(INDEXnextSeq(q, &c), 0);
    EXPECT_EQ(c.startWord, 7);
    EXPECT_EQ(c.endWord, 9);
    ASSERT_EQ(INDEXprevSeq(q, &c), 0);
    EXPECT_EQ(c.positionOrCount, 12);  // a step reports the span
    EXPECT_EQ(INDEXprevSeq(q, &c), -1);
    c.startElement = 5;
    c.startWord = 8;
    ASSERT_EQ(INDEXsetSeq(q, &c), 0);
    EXPECT_EQ(c.startWord, 20);
    c.startElement = 99;
    ASSERT_EQ(INDEXsetSeq(q, &c), 0);  // after the last hit: the last hit
    EXPECT_EQ(c.startElement, 8);
    EXPECT_EQ(c.flags, 1);             // the leading-punctuation bit
    EXPECT_EQ(INDEXnextSeq(q, &c), -1);
    EXPECT_EQ(INDEXgetTotalFreq(q), 4);
    EXPECT_EQ(INDEXgetFreq(q, 5), 2);   // without an element tree: the element alone
    EXPECT_EQ(INDEXgetFreq(q, 4), 0);
    EXPECT_EQ(INDEXgetFreq(q, 9), -1);
    EXPECT_EQ(INDEXgetBooleanFreq(q, 8), 1);
    EXPECT_EQ(INDEXgetBooleanFreq(q, 6), 0);

    // Range walk: the hits that reach element 5, word 8 (the element hit 3 covers 3..14).
    _IndexQueryFound r = {5, 8, 0, 0, 0, 0};
    ASSERT_EQ(INDEXsetRangeSeq(q, &r), 0);
    EXPECT_EQ(r.startElement, 3);
    EXPECT_EQ(r.endElement, 14);
    _IndexQueryFound target = {5, 8, 0, 0, 0, 0};
    ASSERT_EQ(INDEXnextRangeSeq(q, &target, &r), 0);
    EXPECT_EQ(r.startWord, 7);
    EXPECT_EQ(r.endWord, 9);
    ASSERT_EQ(INDEXnextRangeSeq(q, &target, &r), 0);
    EXPECT_EQ(r.startWord, 20);
    ASSERT_EQ(INDEXnextRangeSeq(q, &target, &r), 0);  // element 8 lies after the target
    EXPECT_EQ(r.startElement, 8);
    EXPECT_EQ(INDEXnextRangeSeq(q, &target, &r), -1);
    EXPECT_EQ(r.startElement, 8);  // unchanged
    INDEXdestroyQuery(q);

    EXPECT_EQ(INDEXsetSeq(nullptr, &c), -1);
    EXPECT_EQ(INDEXgetTotalFreq(nullptr), 0);
    _IndexQuery* big = _INDEXnewHitList(nullptr, 5000);
    for (long i = 0; i < 5000; i++) big->hits[i] = {(uint32_t)(i / 10 + 1), (uint32_t)(i % 10 + 1), 1};
    c = {300, 5, 0, 0, 0, 0};
    ASSERT_EQ(INDEXsetSeq(big, &c), 0);
    EXPECT_EQ(big->walk, 2994);
    INDEXdestroyQuery(big);
}

// The punctuation bits of a word hit's length word are no words: a hit ends on its last word, and a range
// walk past that word does not reach it.
TEST(IndexHits, PunctuationBitsAreNoWords) {
    _IndexQuery* q = make({{4, 10, 1 | 64}, {4, 20, 2 | 96}, {6, 3, 1 | 32}});
    q->maxSpan = 1;
    const struct {
        int32_t element, word;  // a walk started here
        int32_t endWord;        // ends on this word of the hit found
    } cases[] = {{4, 10, 10}, {4, 20, 21}, {6, 0, 3}};
    for (const auto& k : cases) {
        _IndexQueryFound c = {k.element, k.word, 0, 0, 0, 0};
        ASSERT_EQ(INDEXsetSeq(q, &c), 0);
        EXPECT_EQ(c.endElement, c.startElement) << k.element << "/" << k.word;
        EXPECT_EQ(c.endWord, k.endWord) << k.element << "/" << k.word;
    }
    _IndexQueryFound r = {4, 12, 0, 0, 0, 0};  // after the first hit's word, before the second
    ASSERT_EQ(INDEXsetRangeSeq(q, &r), 0);
    EXPECT_EQ(r.startWord, 20);
    EXPECT_EQ(r.endWord, 21);
    INDEXdestroyQuery(q);
}

// A walk that goes on from a place starts at the first hit at or after it; past the last hit there is none,
// and a step back from there reaches the last hit.
TEST(IndexHits, SeqFromTheFirstHitAtOrAfterAPlace) {
    _IndexQuery* q = make({{3, 0, 12}, {5, 7, 3}, {5, 20, 1}, {8, 2, 1}});
    const struct {
        const char* what;
        int32_t element, word;
        int result;
        int32_t found, foundWord;  // the hit taken (0: none, the cursor unchanged)
        int32_t next, prev;        // the elements of the steps from there (0: none)
    } cases[] = {
        {"before the first hit", 1, 0, 0, 3, 0, 5, 0},
        {"on a whole-element hit", 3, 0, 0, 3, 0, 5, 0},
        {"on a word hit", 5, 7, 0, 5, 7, 5, 3},
        {"between hits of one element", 5, 8, 0, 5, 20, 8, 5},
        {"between elements", 6, 0, 0, 8, 2, 0, 5},
        {"on the last hit", 8, 2, 0, 8, 2, 0, 5},
        {"after the last hit, in its element", 8, 3, 1, 0, 0, 0, 8},
        {"after the last hit", 99, 0, 1, 0, 0, 0, 8},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        _IndexQueryFound c = {k.element, k.word, 0, 0, 0, 0};
        ASSERT_EQ(INDEXsetSeqFrom(q, &c), k.result);
        EXPECT_EQ(c.startElement, k.found ? k.found : k.element);
        EXPECT_EQ(c.startWord, k.found ? k.foundWord : k.word);
        _IndexQueryFound step = c;
        EXPECT_EQ(INDEXnextSeq(q, &step), k.next ? 0 : -1);
        if (k.next) {
            EXPECT_EQ(step.startElement, k.next);
        }
        step = {k.element, k.word, 0, 0, 0, 0};
        INDEXsetSeqFrom(q, &step);
        EXPECT_EQ(INDEXprevSeq(q, &step), k.prev ? 0 : -1);
        if (k.prev) {
            EXPECT_EQ(step.startElement, k.prev);
        }
    }
    INDEXdestroyQuery(q);
    // No hits: no walk, as for INDEXsetSeq.
    _IndexQuery* empty = _INDEXnewHitList(nullptr, 0);
    _IndexQueryFound c = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(INDEXsetSeqFrom(empty, &c), -1);
    EXPECT_EQ(INDEXsetSeqFrom(nullptr, &c), -1);
    EXPECT_EQ(INDEXsetSeqFrom(empty, nullptr), -1);
    INDEXdestroyQuery(empty);
}

TEST(IndexHits, BuildNewQueryAndMergeQuery) {
    eid elements[] = {2, 4, 9};
    short positions[] = {5, 6, 7};
    _IndexQuery* w = INDEXbuildNewQuery(nullptr, 3, elements, positions, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->hits[1].position, 6u);
    EXPECT_EQ(w->hits[1].length, 1);
    _IndexQuery* e = INDEXbuildNewQuery(nullptr, 2, elements + 1, nullptr, nullptr);
    EXPECT_EQ(e->hits[0].position, 0u);
    EXPECT_EQ(e->hits[0].length, 1);  // without a tree an element spans itself
    _Index index{};
    index.andDistance = 20;
    int flags = 0;
    EXPECT_EQ(take(INDEXmergeQuery(&index, w, e, 0, &flags, 0)), "(4,6)(9,7)");
    EXPECT_EQ(take(INDEXmergeQuery(&index, w, e, 1, &flags, 0)), "(2,5)");
    _IndexQuery* c = INDEXmergeQuery(&index, e, w, 2, &flags, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hits[0].position, 0u);  // element results as INDEXnewQuery gives them
    EXPECT_EQ(c->hits[0].length, 1);
    EXPECT_EQ(take(c), "(4,0)(9,0)");
    flags = 0;
    EXPECT_EQ(INDEXmergeQuery(&index, w, e, 4, &flags, 0), nullptr);  // words or elements: not one kind
    EXPECT_EQ(flags, INDEX_FLAG_PARSE);
    flags = 0;
    EXPECT_EQ(INDEXmergeQuery(&index, w, nullptr, 4, &flags, 0), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    EXPECT_EQ(take(INDEXmergeQuery(&index, w, e, 5, &flags, 1)), "");  // freed inputs, no result
}

}  // namespace
