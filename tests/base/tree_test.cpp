// Binary search trees: order, splaying, lookups, deletion under a cursor, arenas, and a comparison with
// std::map over random operations.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

#include "base/falloc.h"
#include "base/tree.h"

namespace {

// Elements and keys are pointers to doubles.
int compareDoubles(void* key, void* element, void*) {
    // Compares by value, so distinct doubles with equal values, such as values[2] and twoAgain,
    // count as one key.
    double a = *(double*)key, b = *(double*)element;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// With from set, the walk starts at the first element not less than *from, as the cases with 4 and
// 11 show. With null it starts at the smallest.
std::vector<double> inOrder(_Tree* tree, double* from = nullptr) {
    std::vector<double> out;
    void* e;
    TREEstartSeq(tree, from);
    while (TREEnextSeq(tree, &e)) out.push_back(*(double*)e);
    return out;
}

// Checks the links of a subtree: parent pointers and order. Returns the number of nodes.
int checkLinks(_TreeNode* node, _TreeNode* parent, const double* low, const double* high) {
    // Each node must lie strictly between bounds narrowed by all its ancestors. Going left lowers
    // high to this value and going right raises low, so a node out of order against any ancestor
    // is caught, and the strict < also rejects an equal pair. A null bound is open.
    if (!node) return 0;
    EXPECT_EQ(node->parent, parent);
    double v = *(double*)node->element;
    if (low) {
        EXPECT_LT(*low, v);
    }
    if (high) {
        EXPECT_LT(v, *high);
    }
    // The count lets callers compare against the element count, which catches nodes that cannot be
    // reached from the root.
    return 1 + checkLinks(node->left, node, low, &v) + checkLinks(node->right, node, &v, high);
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // values[i] equals i, so element pointers and expected numbers line up.
        for (int i = 0; i < 20; i++) values[i] = i;
        tree = TREEnew(0, compareDoubles, nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override { TREEdestroy(tree); }
    double values[20];
    _Tree* tree = nullptr;
};

TEST_F(TreeTest, EverySixthInsertionSplaysAndTheWalkIsInOrder) {
    // Inserted in ascending order, so until a splay the first node stays the root.
    for (int i = 1; i <= 10; i++) {
        EXPECT_EQ(TREEinsert(tree, &values[i]), &values[i]);
        if (i <= 5) {
            EXPECT_EQ(tree->root->element, &values[1]) << "no splay before the sixth insertion";
        }
        // The sixth insertion splays its node to the root.
        if (i == 6) {
            EXPECT_EQ(tree->root->element, &values[6]);
        }
    }
    EXPECT_EQ(tree->root->element, &values[6]) << "insertions 7 to 10 do not splay";
    EXPECT_EQ(TREEinqNumElements(tree), 10);
    EXPECT_EQ(checkLinks(tree->root, nullptr, nullptr, nullptr), 10);
    EXPECT_EQ(inOrder(tree), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    double four = 4;
    EXPECT_EQ(inOrder(tree, &four), (std::vector<double>{4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(TreeTest, EqualInsertReturnsTheStoredElementWhichCanBeReplaced) {
    TREEinsert(tree, &values[1]);
    TREEinsert(tree, &values[2]);
    double twoAgain = 2;
    // An equal key stores nothing and returns the element already there, so the count stays 2.
    EXPECT_EQ(TREEinsert(tree, &twoAgain), &values[2]);
    EXPECT_EQ(TREEinqNumElements(tree), 2);
    // Replaces the element of the node the last insert reached, here the node holding 2 even
    // though that insert added nothing, and returns the new element.
    EXPECT_EQ(TREEchangeDataForMostRecentlyAddedNode(tree, &twoAgain), &twoAgain);
    EXPECT_EQ(TREEsearch(tree, &values[2]), &twoAgain);

    // Once that node's element is deleted there is nothing left to replace.
    TREEdelete(tree, &values[2]);
    EXPECT_EQ(TREEchangeDataForMostRecentlyAddedNode(tree, &values[3]), nullptr);
    EXPECT_EQ(inOrder(tree), (std::vector<double>{1}));
}

TEST_F(TreeTest, LookupsOfExactAndNextGreaterOrEqual) {
    // Each case gives a key, the next greater-or-equal element expected, and whether an exact
    // match exists. 0.5 lies below the minimum and gets 1, while 11 lies past the maximum and gets
    // null.
    for (int i = 1; i <= 10; i++) TREEinsert(tree, &values[i]);
    const struct {
        double key;
        double nextGE;  // -1: none
        bool exact;
    } cases[] = {{4.5, 5, false}, {4, 4, true}, {0.5, 1, false}, {10, 10, true}, {11, -1, false}};
    for (auto c : cases) {
        double key = c.key;
        void* ge = TREEsearchForNextGreaterOrEqual(tree, &key);
        if (c.nextGE < 0)
            EXPECT_EQ(ge, nullptr) << key;
        else
            EXPECT_EQ(*(double*)ge, c.nextGE) << key;
        EXPECT_EQ(TREEsearch(tree, &key) != nullptr, c.exact) << key;
    }
    double eleven = 11;
    // A walk started past the maximum yields nothing.
    EXPECT_TRUE(inOrder(tree, &eleven).empty());
}

// While the cursor stands on element c, element d is deleted: the walk goes on as if d had never been
// there from that point, whether d is the cursor's own element, the one whose node takes d's place, or any
// other.
TEST_F(TreeTest, DeletingDuringAWalkKeepsTheWalkInOrder) {
    // c is the element the cursor stands on when the delete happens, and d is the element deleted.
    // All 100 pairs are tried, each on a tree built in the same order.
    for (int c = 1; c <= 10; c++) {
        for (int d = 1; d <= 10; d++) {
            _Tree* t = TREEnew(0, compareDoubles, nullptr, nullptr);
            for (int i : {5, 2, 8, 1, 3, 7, 9, 4, 6, 10}) TREEinsert(t, &values[i]);
            std::vector<double> seen;
            void* e;
            TREEstartSeq(t, nullptr);
            // For c 1 there is no earlier element to wait for, so the delete comes right after the
            // walk starts, before the first nextSeq.
            if (c == 1) {
                EXPECT_EQ(TREEdelete(t, &values[d]), &values[d]);
            }
            while (TREEnextSeq(t, &e)) {
                seen.push_back(*(double*)e);
                // c - 1 was just returned, so the cursor stands on c.
                if (*(double*)e == c - 1) {
                    EXPECT_EQ(TREEdelete(t, &values[d]), &values[d]);
                }
            }
            std::vector<double> expected;
            for (int i = 1; i <= 10; i++)
                if (i != d || d < c) expected.push_back(i);
            EXPECT_EQ(seen, expected) << "cursor on " << c << ", deleting " << d;
            // Nine nodes remain whatever was deleted.
            EXPECT_EQ(checkLinks(t->root, nullptr, nullptr, nullptr), 9);
            TREEdestroy(t);
        }
    }
}

TEST_F(TreeTest, DeletingTheRootOfThreeNodesKeepsTheOthers) {
    // Fewer than six inserts cause no splay, so 2 is the root with 1 and 3 below it.
    for (int i : {2, 1, 3}) TREEinsert(tree, &values[i]);
    // Deletes a root that has two children. The second delete finds nothing and returns null.
    EXPECT_EQ(TREEdelete(tree, &values[2]), &values[2]);
    EXPECT_EQ(TREEdelete(tree, &values[2]), nullptr);
    EXPECT_EQ(inOrder(tree), (std::vector<double>{1, 3}));
    EXPECT_EQ(checkLinks(tree->root, nullptr, nullptr, nullptr), 2);
    // Reset answers 1 here and 0 for a null tree, as the last test shows.
    EXPECT_EQ(TREEreset(tree), 1);
    EXPECT_EQ(TREEinqNumElements(tree), 0);
    EXPECT_TRUE(inOrder(tree).empty());
}

TEST_F(TreeTest, NodesFromAnArenaStayInIt) {
    _Falloc* arena = FALLOCnew();
    int spare = 42;
    // The third argument comes back as compareData, and the fourth makes nodes come from the
    // arena.
    _Tree* t = TREEnew(0, compareDoubles, &spare, arena);
    EXPECT_EQ(t->compareData, &spare);
    for (int i = 1; i <= 10; i++) TREEinsert(t, &values[i]);
    EXPECT_EQ(arena->standardCount, 1);
    _TreeNode* root = t->root;
    // Copies the root node before the tree is destroyed, so the memcmp can check that destroying
    // the tree left the arena's node bytes as they were and the arena still has its magic value.
    _TreeNode saved = *root;
    TREEdestroy(t);
    EXPECT_EQ(arena->magic, FALLOC_MAGIC);
    EXPECT_EQ(memcmp(&saved, root, sizeof saved), 0) << "the arena's contents are left alone";
    FALLOCdestroy(arena);
}

// Random inserts, deletes and lookups against std::map, with the links checked as it goes.
TEST(TreeRandomTest, AgreesWithStdMap) {
    // A fixed seed makes any failing step repeat.
    std::mt19937 rng(11);
    static double pool[300];
    // The values are multiples of 0.5, so a lookup at x + 0.25 falls strictly between stored keys
    // and never matches exactly.
    for (int i = 0; i < 300; i++) pool[i] = i * 0.5;
    // Runs once with plain allocation and once with an arena.
    for (int useArena = 0; useArena < 2; useArena++) {
        _Falloc* arena = useArena ? FALLOCnew() : nullptr;
        _Tree* t = TREEnew(0, compareDoubles, nullptr, arena);
        std::map<double, double*> ref;
        for (int step = 0; step < 6000; step++) {
            double* x = &pool[rng() % 300];
            // Cases 0 and 1 insert, so half the steps insert; 2 deletes and 3 looks up.
            switch (rng() % 4) {
                case 0:
                case 1: {
                    auto it = ref.find(*x);
                    void* got = TREEinsert(t, x);
                    // Insert returns x when the key is new and the stored pointer when it is not.
                    // emplace also keeps the first pointer, so ref mirrors what the tree holds.
                    EXPECT_EQ(got, it == ref.end() ? x : it->second);
                    ref.emplace(*x, x);
                    break;
                }
                case 2: {
                    auto it = ref.find(*x);
                    // Delete returns the stored element, which may be a pointer other than the
                    // argument.
                    EXPECT_EQ(TREEdelete(t, x), it == ref.end() ? nullptr : it->second);
                    if (it != ref.end()) ref.erase(it);
                    break;
                }
                default: {
                    double key = *x + 0.25;
                    auto it = ref.lower_bound(key);
                    EXPECT_EQ(TREEsearchForNextGreaterOrEqual(t, &key), it == ref.end() ? nullptr : it->second);
                    EXPECT_EQ(TREEsearch(t, &key), nullptr);
                }
            }
            ASSERT_EQ(TREEinqNumElements(t), (int)ref.size());
            // The count is checked every step. Links and order are checked in full every 500
            // steps.
            if (step % 500 == 0) {
                ASSERT_EQ(checkLinks(t->root, nullptr, nullptr, nullptr), (int)ref.size());
                std::vector<double> expected;
                for (auto& kv : ref) expected.push_back(kv.first);
                ASSERT_EQ(inOrder(t), expected);
            }
        }
        TREEdestroy(t);
        FALLOCdestroy(arena);
    }
}

TEST(TreeNullTest, NullTreeIsAccepted) {
    double d = 1;
    // Every entry point accepts a null tree and gives its empty answer.
    EXPECT_EQ(TREEinsert(nullptr, &d), nullptr);
    EXPECT_EQ(TREEsearch(nullptr, &d), nullptr);
    EXPECT_EQ(TREEdelete(nullptr, &d), nullptr);
    EXPECT_EQ(TREEinqNumElements(nullptr), 0);
    EXPECT_EQ(TREEreset(nullptr), 0);
    EXPECT_EQ(TREEnextSeq(nullptr, nullptr), 0);
    TREEdestroy(nullptr);
}

}  // namespace
