// String pools: interning, data, duplicates, buckets and sequences.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/strpool.h"

namespace {

// Wraps a small integer as the opaque data pointer the pool stores, so data can be compared as a
// number. The tests use 1 and up, because a null pointer (shown as 0) is what a deleted or cleared
// entry holds.
void* D(intptr_t n) { return (void*)n; }

// Collects every entry one sequence visits, as (string, data) pairs in visiting order.
// STRPOOLstartSeq must come before the nextSeq loop. Later tests compare this order exactly.
std::vector<std::pair<std::string, intptr_t>> walk(_Strpool* pool) {
    std::vector<std::pair<std::string, intptr_t>> out;
    char* s;
    void* data;
    STRPOOLstartSeq(pool);
    while (STRPOOLnextSeq(pool, &s, &data)) out.push_back({s, (intptr_t)data});
    return out;
}

// The bucket a pooled string sits in.
int bucketOf(_Strpool* pool, const char* pooled) {
    // Matches the pooled pointer itself, not the text, so -1 means that pointer is in no bucket.
    for (int b = 0; b < pool->bucketCount; b++)
        for (_StrpoolEntry* e = pool->buckets[b]; e; e = e->next)
            if (e->string == pooled) return b;
    return -1;
}

TEST(StrpoolTest, BucketCountIsClamped) {
    // Each pair is the k asked for and the bucket count expected. The cases fit 2^k buckets, with
    // k below 1 giving 8 and k above 8 giving 256: 0 and -5 give 8, 1 gives 2, and 8 and 9 give
    // 256.
    const std::pair<int, int> cases[] = {{0, 8}, {-5, 8}, {1, 2}, {8, 256}, {9, 256}};
    for (auto [k, buckets] : cases) {
        _Strpool* pool = STRPOOLnew(k);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->bucketCount, buckets) << k;
        STRPOOLdestroy(pool);
    }
}

TEST(StrpoolTest, EqualStringsShareOneCopyAndTheLastDataWins) {
    _Strpool* pool = STRPOOLnew(4);
    // A writable array, so the strcpy below can show that the pool keeps its own copy and not the
    // caller's buffer.
    char text[] = "chapter";
    char* a = STRPOOLadd(pool, text, D(1));
    EXPECT_NE(a, text);
    EXPECT_STREQ(a, "chapter");
    strcpy(text, "changed");
    // An equal string gets back the same pooled pointer, and its data 1 is replaced by 2.
    EXPECT_EQ(STRPOOLadd(pool, "chapter", D(2)), a);
    EXPECT_EQ(STRPOOLfind(pool, "chapter"), D(2));
    EXPECT_EQ(STRPOOLfind(pool, "changed"), nullptr);

    // Delete only clears the data. The entry and its copy remain, so adding the text again returns
    // a, and a sequence still sees one entry.
    STRPOOLdelete(pool, "chapter");
    EXPECT_EQ(STRPOOLfind(pool, "chapter"), nullptr);
    EXPECT_EQ(STRPOOLadd(pool, "chapter", D(3)), a) << "the entry and its copy stay after a delete";
    EXPECT_EQ(walk(pool).size(), 1u);

    // A null string or a null pool gives null from add and find.
    EXPECT_EQ(STRPOOLadd(pool, nullptr, D(1)), nullptr);
    EXPECT_EQ(STRPOOLadd(nullptr, "x", D(1)), nullptr);
    EXPECT_EQ(STRPOOLfind(nullptr, "x"), nullptr);
    STRPOOLdestroy(pool);
}

TEST(StrpoolTest, DuplicatesShareTheCopyAndTheLaterOneIsFound) {
    _Strpool* pool = STRPOOLnew(3);
    // Each addDuplicate call makes a new entry but points it at the existing pooled copy, so a
    // equals b and a walk lists "note" twice.
    char* a = STRPOOLaddDuplicate(pool, "note", D(1));
    char* b = STRPOOLaddDuplicate(pool, "note", D(2));
    EXPECT_EQ(a, b);
    EXPECT_EQ(STRPOOLfind(pool, "note"), D(2));
    // The later duplicate is listed first, as newer entries lead their bucket. find stops at it,
    // which gives 2.
    EXPECT_EQ(walk(pool), (std::vector<std::pair<std::string, intptr_t>>{{"note", 2}, {"note", 1}}));

    // Clearing by data touches the first matching entry of each bucket; sequences still visit it.
    STRPOOLdeleteGivenData(pool, D(2));
    EXPECT_EQ(STRPOOLfind(pool, "note"), nullptr);
    // Only the entry holding 2 is cleared. The older one keeps 1, yet find still answers null
    // because it stops at the first entry for the text.
    EXPECT_EQ(walk(pool), (std::vector<std::pair<std::string, intptr_t>>{{"note", 0}, {"note", 1}}));
    STRPOOLdestroy(pool);
}

TEST(StrpoolTest, AddIfNotThereAndPairs) {
    _Strpool* pool = STRPOOLnew(3);
    // Seeded with a non-null value to prove that the call writes null for a new string.
    void* old = D(99);
    char* a = STRPOOLaddIfNotThere(pool, "key", D(1), &old);
    EXPECT_EQ(old, nullptr);
    // On a string that already has data, the call returns the same pooled pointer, reports the
    // current data through old and keeps it.
    EXPECT_EQ(STRPOOLaddIfNotThere(pool, "key", D(2), &old), a);
    EXPECT_EQ(old, D(1));
    EXPECT_EQ(STRPOOLfind(pool, "key"), D(1)) << "a pooled string with data is left alone";
    STRPOOLdelete(pool, "key");
    EXPECT_EQ(STRPOOLaddIfNotThere(pool, "key", D(3), &old), a);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(STRPOOLfind(pool, "key"), D(3)) << "a pooled string without data takes the new data";
    // A null out-pointer for the old data is accepted.
    EXPECT_NE(STRPOOLaddIfNotThere(pool, "other", D(4), nullptr), nullptr);

    char* alias = STRPOOLaddPair(pool, "alias", "target");
    char* target = (char*)STRPOOLfind(pool, "alias");
    EXPECT_STREQ(alias, "alias");
    EXPECT_STREQ(target, "target");
    EXPECT_EQ(STRPOOLadd(pool, "target", nullptr), target) << "the data is the pooled copy of the target";
    STRPOOLdestroy(pool);
}

TEST(StrpoolTest, BucketIsTheSignedSumOfTheCharacters) {
    // k 3 gives 8 buckets, so the bucket is the character sum masked with 7.
    _Strpool* pool = STRPOOLnew(3);
    // 'a' + 'b' = 195, 195 & 7 = 3; byte 0xFF counts -1, so "\xff" goes to bucket 7 and "\xff\x02" to 1.
    EXPECT_EQ(bucketOf(pool, STRPOOLadd(pool, "ab", nullptr)), 3);
    EXPECT_EQ(bucketOf(pool, STRPOOLadd(pool, "ba", nullptr)), 3);
    EXPECT_EQ(bucketOf(pool, STRPOOLadd(pool, "\xff", nullptr)), 7);
    EXPECT_EQ(bucketOf(pool, STRPOOLadd(pool, "\xff\x02", nullptr)), 1);
    // The empty string sums to 0.
    EXPECT_EQ(bucketOf(pool, STRPOOLadd(pool, "", nullptr)), 0);

    // A sequence visits buckets in order; entries made later lead their bucket.
    std::vector<std::string> order;
    for (auto& [s, d] : walk(pool)) order.push_back(s);
    // Buckets are visited in ascending order: "" in 0, "\xff\x02" in 1, then bucket 3 where "ba"
    // (added after "ab") comes first, then "\xff" in 7.
    EXPECT_EQ(order, (std::vector<std::string>{"", "\xff\x02", "ba", "ab", "\xff"}));
    STRPOOLdestroy(pool);
}

TEST(StrpoolTest, ResetEmptiesAndManyLongStringsFit) {
    _Strpool* pool = STRPOOLnew(8);
    std::set<std::string> added;
    // Makes 2000 distinct strings whose lengths differ through a tail of 0 to 49 x's. They go into
    // the 256 buckets that k 8 gives.
    for (int i = 0; i < 2000; i++) {
        std::string s = "element-" + std::to_string(i) + std::string(i % 50, 'x');
        ASSERT_NE(STRPOOLadd(pool, s.c_str(), D(i + 1)), nullptr);
        added.insert(s);
    }
    // A single 10000-byte string must come back whole.
    std::string huge(10000, 'h');
    EXPECT_STREQ(STRPOOLadd(pool, huge.c_str(), D(1)), huge.c_str());
    EXPECT_EQ(walk(pool).size(), added.size() + 1);
    // Samples every 97th index, so find is checked across the whole range of added strings.
    for (int i = 0; i < 2000; i += 97) {
        std::string s = "element-" + std::to_string(i) + std::string(i % 50, 'x');
        EXPECT_EQ(STRPOOLfind(pool, s.c_str()), D(i + 1));
    }
    // Reset drops every entry but leaves the pool usable, as the add and find after it show.
    STRPOOLreset(pool);
    EXPECT_TRUE(walk(pool).empty());
    EXPECT_EQ(STRPOOLfind(pool, "element-1"), nullptr);
    EXPECT_NE(STRPOOLadd(pool, "again", D(1)), nullptr);
    EXPECT_EQ(STRPOOLfind(pool, "again"), D(1));
    STRPOOLdestroy(pool);
    // Destroy accepts null.
    STRPOOLdestroy(nullptr);
}

}  // namespace
