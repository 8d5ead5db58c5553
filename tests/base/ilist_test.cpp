// Item lists: sorted and unsorted adds, positions from both ends, name tables, sequences, sorting,
// collecting and the checks on damaged lists.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/ilist.h"
#include "base/strtab.h"

namespace {

std::vector<int> g_errors;

void recordError(void*, const char*, const char*, int number) {
    // Zero numbers are skipped, so only real messages are compared.
    if (number) g_errors.push_back(number);
}

// Turns a small integer into item data, so tests can tell items apart by the data they carry.
void* D(intptr_t n) { return (void*)n; }

// Walks the list from the front with the sequence cursor. An item without a name shows as
// "(null)".
std::vector<std::string> names(_Ilist* list) {
    std::vector<std::string> out;
    char* name;
    ILISTstartSequence(list, 1);
    while (ILISTnextSequence(list, &name, nullptr)) out.push_back(name ? name : "(null)");
    return out;
}

class IlistTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_errors.clear();
        ERRsetMessageCallback(nullptr, recordError, nullptr);
        ERRrouteErrors(nullptr, nullptr);
    }
    // Items get data 1, 2, 3 and so on in the order given, so D(n) identifies the nth name.
    _Ilist* unsortedList(std::initializer_list<const char*> items, int duplicates = 1) {
        _Ilist* list = ILISTnew(0, duplicates, nullptr, nullptr);
        intptr_t n = 1;
        for (const char* name : items) ILISTaddL(list, name, D(n++));
        return list;
    }
};

TEST_F(IlistTest, SortedListsKeepNameOrderAndRefusePositionalAdds) {
    _Ilist* list = ILISTnew(1, 1, nullptr, nullptr);
    // Each add by name returns the new item's position. "b" goes to 1; "a" lands before it at 1;
    // the second "b" goes after the first at 3; "c" goes to 4; "ab" fits between "a" and "b" at 2.
    EXPECT_EQ(ILISTaddByFName(list, "b", D(1)), 1);
    EXPECT_EQ(ILISTaddByFName(list, "a", D(2)), 1);
    EXPECT_EQ(ILISTaddByFName(list, "b", D(3)), 3);
    EXPECT_EQ(ILISTaddByFName(list, "c", D(4)), 4);
    EXPECT_EQ(ILISTaddByFName(list, "ab", D(5)), 2);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "ab", "b", "b", "c"}));
    EXPECT_EQ(ILISTinqDataN(list, 3), D(1)) << "equal names keep their insertion order";
    EXPECT_EQ(ILISTinqDataN(list, 4), D(3));
    EXPECT_TRUE(g_errors.empty());

    // A sorted list refuses all five positional adds and renames with 0, yet only three messages
    // are recorded; the list still holds its five items.
    EXPECT_EQ(ILISTaddF(list, "z", nullptr), 0);
    EXPECT_EQ(ILISTaddL(list, "z", nullptr), 0);
    EXPECT_EQ(ILISTaddN(list, "z", nullptr, 1), 0);
    EXPECT_EQ(ILISTsetNameF(list, "z"), 0);
    EXPECT_EQ(ILISTsetNameN(list, "z", 2), 0);
    EXPECT_EQ(g_errors, (std::vector<int>{6406, 6406, 6406}));
    EXPECT_EQ(ILISTinqPosnL(list), 5);

    // A sorted list that refuses duplicates says 0 without a message.
    _Ilist* unique = ILISTnew(1, 0, strXtab_lower, nullptr);
    EXPECT_EQ(ILISTaddByFName(unique, "Name", nullptr), 1);
    g_errors.clear();
    EXPECT_EQ(ILISTaddByFName(unique, "NAME", nullptr), 0);
    EXPECT_TRUE(g_errors.empty());

    // And an unsorted list refuses adds by name.
    _Ilist* plain = unsortedList({});
    // Adding by name is refused on a list that is not sorted, and this refusal is reported.
    EXPECT_EQ(ILISTaddByFName(plain, "x", nullptr), 0);
    EXPECT_EQ(g_errors, std::vector<int>{6405});
    ILISTdestroy(list);
    ILISTdestroy(unique);
    ILISTdestroy(plain);
}

TEST_F(IlistTest, PositionsCountFromBothEnds) {
    _Ilist* list = unsortedList({"a", "b", "c", "d"});
    const struct {
        int n;
        const char* name;
        int posn;
    } cases[] = {{1, "a", 1}, {4, "d", 4}, {-1, "d", 4}, {-4, "a", 1}, {-2, "c", 3},
                 {0, nullptr, 0}, {5, nullptr, 0}, {-5, nullptr, 0}};
    // Positive n counts from the front, starting at 1; negative n counts from the back, starting
    // at -1. On four items, -2 is "c" at position 3. Zero and any n beyond the count give a null
    // name and position 0.
    for (auto c : cases) {
        char* name = ILISTinqNameN(list, c.n);
        EXPECT_STREQ(name, c.name) << c.n;
        EXPECT_EQ(ILISTinqPosnN(list, c.n), c.posn) << c.n;
    }
    EXPECT_TRUE(g_errors.empty()) << "positions that name no item give no message";
    EXPECT_STREQ(ILISTinqNameF(list), "a");
    EXPECT_STREQ(ILISTinqNameL(list), "d");
    EXPECT_EQ(ILISTinqDataL(list), D(4));
    EXPECT_EQ(ILISTinqPosnF(list), 1);
    EXPECT_EQ(ILISTinqPosnL(list), 4);

    // Inserting before a position; 1 is the front, and no position appends.
    EXPECT_EQ(ILISTaddN(list, "front", nullptr, 1), 1);
    EXPECT_EQ(ILISTaddN(list, "beforeLast", nullptr, -1), 1);
    EXPECT_EQ(ILISTaddN(list, "x", nullptr, 0), 0);
    EXPECT_EQ(ILISTaddN(list, "x", nullptr, 7), 0);
    EXPECT_EQ(ILISTaddN(list, "x", nullptr, -8), 0);
    EXPECT_EQ(g_errors, (std::vector<int>{6407, 6407}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"front", "a", "b", "c", "beforeLast", "d"}));

    // On six items, -2 is "beforeLast". Position 9 names nothing and gives 0.
    EXPECT_EQ(ILISTdelN(list, -2), 1);
    EXPECT_EQ(ILISTdelN(list, 9), 0);
    EXPECT_EQ(ILISTdelF(list), 1);
    EXPECT_EQ(ILISTdelL(list), 1);
    EXPECT_EQ(ILISTsetDataN(list, D(42), -1), 1);
    EXPECT_EQ(ILISTinqDataByFName(list, "c"), D(42));
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c"}));
    ILISTdestroy(list);
}

TEST_F(IlistTest, DuplicateRulesAndNameLookups) {
    // With these tables, names differing only in case count as duplicates, so "ALPHA" is refused
    // after "Alpha". Items without a name are exempt.
    _Ilist* list = ILISTnew(0, 0, strXtab_lower, strXtab_upper);
    EXPECT_EQ(ILISTaddL(list, "Alpha", D(1)), 1);
    EXPECT_EQ(ILISTaddL(list, "ALPHA", D(2)), 0);
    EXPECT_EQ(ILISTaddF(list, nullptr, D(3)), 1);
    EXPECT_EQ(ILISTaddF(list, nullptr, D(4)), 1) << "items without a name are always added";
    EXPECT_EQ(ILISTaddL(list, "beta", D(5)), 1);
    EXPECT_EQ(ILISTinqPosnL(list), 4);
    EXPECT_STREQ(ILISTinqNameByFName(list, "alpha"), "ALPHA") << "names are stored through the name table";
    EXPECT_EQ(ILISTinqPosnByFName(list, "BETA"), 4);
    // lastPosition holds the position found by the latest lookup by name, and is -1 after a lookup
    // that finds nothing.
    EXPECT_EQ(list->lastPosition, 4);
    EXPECT_EQ(ILISTinqPosnByFName(list, "gamma"), 0);
    EXPECT_EQ(list->lastPosition, -1);

    EXPECT_EQ(ILISTsetNameL(list, "alpha"), 0) << "the name is taken";
    EXPECT_EQ(ILISTsetNameL(list, nullptr), 0);
    EXPECT_EQ(ILISTsetNameL(list, "gamma"), 1);
    // The item is found by "Gamma" regardless of case and renamed; the name is stored as "DELTA",
    // so the lookup by "DELTA" finds it.
    EXPECT_EQ(ILISTsetNameByFName(list, "delta", "Gamma"), 1);
    EXPECT_EQ(ILISTsetDataByFName(list, D(9), "DELTA"), 1);
    EXPECT_EQ(ILISTinqDataL(list), D(9));
    EXPECT_EQ(ILISTdelByFName(list, "alpha"), 1);
    // Removes the item carrying D(3); once it is gone, the second call finds nothing and returns
    // 0.
    EXPECT_EQ(ILISTdelByData(list, D(3)), 1);
    EXPECT_EQ(ILISTdelByData(list, D(3)), 0);
    // What remains is the second nameless item (data 4) and the renamed one.
    EXPECT_EQ(names(list), (std::vector<std::string>{"(null)", "DELTA"}));
    ILISTdestroy(list);
}

TEST_F(IlistTest, RemovingTheItemUnderTheCursorMovesItOn) {
    _Ilist* list = unsortedList({"a", "b", "c", "d"});
    char* name;
    ILISTstartSequence(list, 1);
    // Once an item has been returned, the cursor already points at the next one.
    ASSERT_EQ(ILISTnextSequence(list, &name, nullptr), 1);  // a; the cursor is on b
    // Deleting the item under the cursor moves the cursor to the item after it, so the next call
    // yields "c" instead of a removed record.
    EXPECT_EQ(ILISTdelN(list, 2), 1);
    ASSERT_EQ(ILISTnextSequence(list, &name, nullptr), 1);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(ILISTdelByFName(list, "d"), 1);  // the cursor was on d, the last item
    // The cursor was on the last item, so deleting that item ends the sequence.
    EXPECT_EQ(ILISTnextSequence(list, &name, nullptr), 0);

    void* data;
    // Starting at -1 begins with the last item, which is "c" with data 3. A start of 9 names no
    // item, and the sequence yields nothing.
    ILISTstartSequence(list, -1);
    ASSERT_EQ(ILISTnextSequence(list, nullptr, &data), 1);
    EXPECT_EQ(data, D(3));
    ILISTstartSequence(list, 9);
    EXPECT_EQ(ILISTnextSequence(list, &name, &data), 0);

    // Freed item records are reused, then let go by a shrink.
    ILISTreset(list);
    EXPECT_EQ(ILISTinqPosnL(list), 0);
    EXPECT_NE(list->freeItems, nullptr);
    ILISTaddL(list, "again", nullptr);
    ILISTshrink(list);
    EXPECT_EQ(list->freeItems, nullptr);
    EXPECT_EQ(names(list), std::vector<std::string>{"again"});
    ILISTdestroy(list);
}

TEST_F(IlistTest, NamesInAnArena) {
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    // Only the low 16 bits of the size are used, so 0x10000 + 256 gives blocks of 256.
    EXPECT_EQ(ILISTuseMemChunk(list, 0x10000 + 256), 1);
    ASSERT_NE(list->nameArena, nullptr);
    EXPECT_EQ(list->nameArena->blockSize, 256) << "only the low 16 bits count";
    EXPECT_EQ(ILISTuseMemChunk(list, 256), 0) << "a list has one name arena";
    ILISTaddL(list, "first", nullptr);
    char* old = ILISTinqNameF(list);
    EXPECT_EQ(ILISTsetNameF(list, "renamed"), 1);
    // Renaming does not reclaim the old name's space in the arena, so the old pointer still reads
    // "first".
    EXPECT_STREQ(old, "first") << "the old name stays in the arena";
    EXPECT_STREQ(ILISTinqNameF(list), "renamed");
    ILISTreset(list);
    // The reset rewinds the arena, leaving its current block at -1.
    EXPECT_EQ(list->nameArena->current, -1);
    ILISTdestroy(list);

    _Ilist* busy = unsortedList({"x"});
    EXPECT_EQ(ILISTuseMemChunk(busy, 256), 0) << "only an empty list takes an arena";
    ILISTdestroy(busy);
}

// Orders names by the reverse of strcmp, so "d" sorts before "a".
int byNameDescending(void*, const char* a, void*, const char* b, void*) { return -strcmp(a, b); }

TEST_F(IlistTest, SortingARangeLeavesTheRestInPlace) {
    _Ilist* list = unsortedList({"a", "b", "c", "d"});
    // Only positions 2 to 3 are sorted: "b", "c" becomes "c", "b" and the ends stay put. A range
    // of 0, 0 sorts the whole list; a one-item range succeeds, and a start after the end is
    // refused.
    EXPECT_EQ(ILISTsort(list, 2, 3, byNameDescending, nullptr), 1);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(ILISTsort(list, 0, 0, byNameDescending, nullptr), 1);
    EXPECT_EQ(names(list), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_STREQ(ILISTinqNameL(list), "a");
    EXPECT_STREQ(ILISTinqNameN(list, -4), "d") << "back links follow the new order";
    EXPECT_EQ(ILISTsort(list, 3, 3, byNameDescending, nullptr), 1);
    EXPECT_EQ(ILISTsort(list, 4, 2, byNameDescending, nullptr), 0);
    ILISTdestroy(list);
}

TEST_F(IlistTest, CollectJoinsNamesWithinTheBuffer) {
    // A nameless item is skipped when names are joined, so no empty field or double separator
    // appears.
    _Ilist* list = unsortedList({"a", nullptr, "c"});
    char b[16];
    EXPECT_STREQ(ILISTcollect(list, b, 100, ","), "a,c");
    ILISTaddL(list, "delta", nullptr);
    const struct {
        int size;
        const char* expected;
    } cases[] = {{100, "a,c,delta"}, {6, "a,c,d"}, {5, "a,c,"}, {4, "a,c"}, {2, "a"}, {1, ""}};
    for (auto c : cases) {
        memset(b, '#', sizeof b);
        EXPECT_STREQ(ILISTcollect(list, b, c.size, ","), c.expected) << c.size;
        if (c.size < (int)sizeof b) {
            // The byte at index size must still be the '#' fill, proving nothing is written beyond
            // the given size.
            EXPECT_EQ(b[c.size], '#') << c.size;
        }
    }
    EXPECT_TRUE(g_errors.empty());
    // A null buffer returns null; a null list returns the buffer. Each is reported.
    EXPECT_EQ(ILISTcollect(list, nullptr, 10, ","), nullptr);
    EXPECT_EQ(ILISTcollect(nullptr, b, 10, ","), b);
    EXPECT_EQ(g_errors, (std::vector<int>{6402, 6400}));
    ILISTdestroy(list);
}

TEST_F(IlistTest, NullAndDamagedListsAreRefused) {
    EXPECT_EQ(ILISTinqNameN(nullptr, 1), nullptr);
    EXPECT_EQ(ILISTinqDataByFName(nullptr, "x"), nullptr);
    EXPECT_EQ(ILISTinqPosnL(nullptr), 0);
    EXPECT_EQ(g_errors, (std::vector<int>{6400, 6400, 6400}));
    EXPECT_EQ(ILISTaddL(nullptr, "x", nullptr), 0);
    EXPECT_EQ(ILISTaddF(nullptr, "x", nullptr), 0);
    EXPECT_EQ(g_errors, (std::vector<int>{6400, 6400, 6400, 6400, 6400})) << "adding to no list is reported";
    EXPECT_EQ(ILISTdelF(nullptr), 0);
    ILISTdestroy(nullptr);

    _Ilist* list = unsortedList({"a", "b"});
    g_errors.clear();
    // A wrong tag marks the list as damaged. Reset and destroy each report two messages and leave
    // the items in place.
    memcpy(list->tag, "BROKEN!", 8);
    ILISTreset(list);
    ILISTdestroy(list);
    EXPECT_EQ(g_errors, (std::vector<int>{8415, 8416, 8415, 8416}));
    EXPECT_EQ(ILISTinqPosnL(list), 2) << "a list with a bad tag is left alone";
    // Restores the tag so the list can be destroyed below.
    memcpy(list->tag, "ILIST**", 8);

    // A broken back link is reported once when the list is destroyed.
    g_errors.clear();
    _IlistItem* second = list->first->next;
    // A back link that points at its own item is reported once by the destroy.
    second->previous = second;
    ILISTdestroy(list);
    EXPECT_EQ(g_errors, std::vector<int>{8418});
}

}  // namespace
