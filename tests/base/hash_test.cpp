// Integer-keyed hash tables: buckets, key order, multi values and sequences.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "base/hash.h"

namespace {

// Stores a plain integer as a pointer-sized value, so the tests can put numbers into the table's
// void* slots and compare them back without allocating anything.
void* V(intptr_t n) { return (void*)n; }

// Collects every entry in the order the table's own sequence gives them. The tests below expect
// that order to be bucket by bucket, ascending, and by key within each bucket.
std::vector<std::pair<intptr_t, intptr_t>> walk(_Hash* table) {
    std::vector<std::pair<intptr_t, intptr_t>> out;
    intptr_t key;
    void* value;
    HASHstartSeq(table);
    while (HASHnextSeq(table, &key, &value)) out.push_back({key, (intptr_t)value});
    return out;
}

// 313 becomes 512 because 256 < 313 ≤ 512, while an exact power such as 4 is kept. Zero, negative
// and INT_MAX requests all return null instead of a table.
TEST(HashTest, BucketCountIsTheNextPowerOfTwo) {
    const std::pair<int, int> cases[] = {{1, 1}, {3, 4}, {4, 4}, {5, 8}, {313, 512}};
    for (auto [n, buckets] : cases) {
        _Hash* table = HASHnew(n);
        ASSERT_NE(table, nullptr) << n;
        EXPECT_EQ(table->bucketCount, buckets) << n;
        HASHdestroy(table);
    }
    EXPECT_EQ(HASHnew(0), nullptr);
    EXPECT_EQ(HASHnew(-4), nullptr);
    EXPECT_EQ(HASHnew(INT_MAX), nullptr) << "a bucket array beyond a signed 32-bit size is refused";
}

// The expected walk puts -64 first: it shares bucket 0 with 0..7, and negatives sort before them.
// 8 precedes 72 in bucket 1 although it was added second.
TEST(HashTest, KeysAreOrderedWithinBucketsAndWideAsAPointer) {
    _Hash* table = HASHnew(8);
    // Keys 8 and 72 share bucket 1; 0..7 all fall into bucket 0; negative keys sort first.
    EXPECT_EQ(HASHadd(table, 72, V(1)), 0);
    EXPECT_EQ(HASHadd(table, 8, V(2)), 0);
    for (int k = 7; k >= 0; k--) HASHadd(table, k, V(100 + k));
    HASHadd(table, -64, V(3));
    std::vector<std::pair<intptr_t, intptr_t>> expected = {{-64, 3}};
    for (int k = 0; k < 8; k++) expected.push_back({k, 100 + k});
    expected.push_back({8, 2});
    expected.push_back({72, 1});
    EXPECT_EQ(walk(table), expected);
    // The head of bucket 1 is key 8, so entries are kept sorted within a bucket, not in the order
    // they were added.
    EXPECT_EQ(table->buckets[1]->key, 8);

    // Replacing keeps one entry.
    EXPECT_EQ(HASHadd(table, 72, V(9)), 1);
    // The add above returned 1 because 72 already existed. Its value is replaced and the entry
    // count stays the same.
    EXPECT_EQ(HASHfind(table, 72), V(9));
    EXPECT_EQ(walk(table).size(), expected.size());

    // Only meaningful where keys are wider than 32 bits. high + 8 and 8 must not collide even if
    // both land in the same bucket.
    if (sizeof(intptr_t) > 4) {
        // Keys that differ only above bit 31 (object addresses) stay distinct.
        intptr_t high = (intptr_t)1 << 40;
        HASHadd(table, high + 8, V(7));
        EXPECT_EQ(HASHfind(table, 8), V(2));
        EXPECT_EQ(HASHfind(table, high + 8), V(7));
    }
    // A missing key gives null, the same result as a stored null value.
    EXPECT_EQ(HASHfind(table, 16), nullptr);
    HASHdestroy(table);
}

// A single bucket puts every key on one chain, ordered 4, 5, 5, 6. The multi sequence for 5 must
// stop on reaching 6.
TEST(HashTest, MultiValuesComeMostRecentFirst) {
    _Hash* table = HASHnew(1);
    HASHadd(table, 6, V(60));
    HASHaddMult(table, 5, V('A'));
    HASHaddMult(table, 5, V('B'));
    HASHadd(table, 4, V(40));
    EXPECT_EQ(HASHfind(table, 5), V('B'));

    std::vector<intptr_t> seen;
    intptr_t key;
    void* value;
    HASHstartMultSeq(table, 5);
    while (HASHnextMultSeq(table, &key, &value)) {
        EXPECT_EQ(key, 5);
        seen.push_back((intptr_t)value);
    }
    EXPECT_EQ(seen, (std::vector<intptr_t>{'B', 'A'})) << "the sequence stops before key 6";
    HASHstartMultSeq(table, 7);
    // The output pointers may be null. A key with no entries ends its sequence at once.
    EXPECT_EQ(HASHnextMultSeq(table, nullptr, nullptr), 0);

    // HASHdeleteMult removes only an entry matching both key and value. No match returns 0 and
    // leaves the key's other values alone.
    EXPECT_EQ(HASHdeleteMult(table, 5, V('C')), 0);
    EXPECT_EQ(HASHdeleteMult(table, 5, V('B')), 1);
    EXPECT_EQ(HASHfind(table, 5), V('A'));
    HASHdestroy(table);
}

// Removing the entry under the cursor, by either delete, lets the sequence go on with the next entry.
TEST(HashTest, DeletingUnderTheCursorKeepsTheSequenceGoing) {
    _Hash* table = HASHnew(4);
    for (int k = 0; k < 40; k += 8) HASHadd(table, k, V(k + 1));  // bucket 0 then 1, 2, 3, 0...
    std::vector<std::pair<intptr_t, intptr_t>> all = walk(table);

    // The same deletion is tried twice, first with HASHdelete and then with HASHdeleteMult, on
    // fresh copies of the same entries.
    for (int byValue = 0; byValue < 2; byValue++) {
        _Hash* t = HASHnew(4);
        for (auto [k, v] : all) HASHadd(t, k, V(v));
        std::vector<intptr_t> seen;
        intptr_t key;
        HASHstartSeq(t);
        while (HASHnextSeq(t, &key, nullptr)) {
            seen.push_back(key);
            // Delete the entry the cursor now stands on, when there is one.
            int bucket;
            _HashEntry* entry;
            // After key 0, which is all[0] as the first key of bucket 0, the cursor stands on
            // all[1]. Deleting it must leave the walk going on with all[2], so the expected list
            // omits index 1.
            HASHsaveSeq(t, &bucket, &entry);
            if (entry && key == 0) {
                if (byValue)
                    EXPECT_EQ(HASHdeleteMult(t, entry->key, entry->value), 1);
                else
                    EXPECT_EQ(HASHdelete(t, entry->key), 1);
            }
        }
        std::vector<intptr_t> expected;
        for (size_t i = 0; i < all.size(); i++)
            if (i != 1) expected.push_back(all[i].first);
        EXPECT_EQ(seen, expected) << (byValue ? "HASHdeleteMult" : "HASHdelete");
        HASHdestroy(t);
    }

    // Saving and restoring the cursor replays the walk from that point.
    HASHstartSeq(table);
    HASHnextSeq(table, nullptr, nullptr);
    int bucket;
    _HashEntry* entry;
    HASHsaveSeq(table, &bucket, &entry);
    intptr_t first, again;
    HASHnextSeq(table, &first, nullptr);
    HASHnextSeq(table, nullptr, nullptr);
    // Restoring the saved bucket and entry makes the next call return the same key that followed
    // the save.
    HASHrestoreSeq(table, bucket, entry);
    HASHnextSeq(table, &again, nullptr);
    EXPECT_EQ(first, again);

    // Starting at a bucket skips the buckets before it.
    HASHstartSeqBucket(table, 2);
    intptr_t key;
    // Keys 0..32 step 8 over four buckets leave only 16 in bucket 2, so it is the first key
    // returned.
    ASSERT_EQ(HASHnextSeq(table, &key, nullptr), 1);
    EXPECT_EQ(key, 16);
    HASHdestroy(table);
}

// Random adds, multi adds, finds and deletes against a reference multimap.
TEST(HashTest, AgreesWithAReferenceOverRandomOperations) {
    // A fixed seed makes any failure repeat on every run.
    std::mt19937 rng(7);
    _Hash* table = HASHnew(16);
    std::map<intptr_t, std::vector<intptr_t>> ref;  // values of a key, most recent first
    for (int step = 0; step < 20000; step++) {
        // The 200 possible keys run from -300 to 496 in steps of 4. Negatives are included, and
        // there are enough repeats for collisions and multi values.
        intptr_t key = (intptr_t)(rng() % 200) * 4 - 300;
        intptr_t value = step + 1;
        switch (rng() % 5) {
            case 0: {
                int existed = !ref[key].empty();
                EXPECT_EQ(HASHadd(table, key, V(value)), existed);
                // A plain add replaces only the most recent value, which the reference keeps at
                // index 0.
                if (existed)
                    ref[key][0] = value;
                else
                    ref[key].push_back(value);
                break;
            }
            case 1:
                EXPECT_EQ(HASHaddMult(table, key, V(value)), 0);
                ref[key].insert(ref[key].begin(), value);
                break;
            case 2: {
                int existed = !ref[key].empty();
                EXPECT_EQ(HASHdelete(table, key), existed);
                // HASHdelete removes only the newest value of a key, so older multi values stay
                // findable.
                if (existed) ref[key].erase(ref[key].begin());
                break;
            }
            default: {
                // Indexing ref creates empty vectors for keys never added. The final count sums
                // vector sizes, so these add nothing.
                void* expected = ref[key].empty() ? nullptr : V(ref[key][0]);
                EXPECT_EQ(HASHfind(table, key), expected);
            }
        }
    }
    size_t count = 0;
    for (auto& [k, values] : ref) count += values.size();
    EXPECT_EQ(walk(table).size(), count);
    // After a reset the sequence yields nothing, yet the table is still destroyed normally.
    HASHreset(table);
    EXPECT_TRUE(walk(table).empty());
    HASHdestroy(table);
}

TEST(HashTest, NullTableIsAccepted) {
    EXPECT_EQ(HASHadd(nullptr, 1, nullptr), -1);
    EXPECT_EQ(HASHaddMult(nullptr, 1, nullptr), -1);
    EXPECT_EQ(HASHfind(nullptr, 1), nullptr);
    EXPECT_EQ(HASHdelete(nullptr, 1), 0);
    // The start call's result goes straight to HASHnextSeq, which then returns 0.
    EXPECT_EQ(HASHnextSeq(HASHstartSeq(nullptr), nullptr, nullptr), 0);
    HASHreset(nullptr);
    HASHdestroy(nullptr);
}

}  // namespace
