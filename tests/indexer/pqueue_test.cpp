// Priority queue and external line sort.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/testfiles.h"
#include "indexer/pqueue.h"

namespace {

// Returns 1 when a holds the smaller int, -1 when it holds the larger and 0 on a tie; with this
// sign the queue hands out values in ascending order, as the first test expects.
int SmallerFirst(void* a, void* b, void*) {
    int x = *(int*)a, y = *(int*)b;
    return x < y ? 1 : (x > y ? -1 : 0);
}

// Each value gets its own malloc block, so the test can free it once it has been removed.
int* Int(int v) {
    int* p = (int*)malloc(sizeof(int));
    *p = v;
    return p;
}

// Same sign rule as SmallerFirst, applied to strcmp over whole lines; strcmp compares bytes as
// unsigned, which is the order of sort under LC_ALL=C.
int ByteOrder(void* a, void* b, void*) {
    int r = strcmp((const char*)a, (const char*)b);
    return r < 0 ? 1 : (r > 0 ? -1 : 0);
}

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

TEST(Pqueue, RemovesInOrderAndIsEmptyAfter) {
    _Pqueue* q = PQUEUEnew(SmallerFirst, nullptr);
    // The duplicate 1 goes in twice, and every accepted add returns 1.
    for (int v : {5, 1, 4, 1}) ASSERT_EQ(PQUEUEadd(q, Int(v)), 1);
    std::vector<int> got;
    // Removal returns null once the queue is empty, which ends the loop.
    while (void* d = PQUEUEremove(q)) {
        got.push_back(*(int*)d);
        free(d);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 1, 4, 5}));
    EXPECT_EQ(PQUEUEremove(q), nullptr);
    EXPECT_EQ(PQUEUEinqTopData(q), nullptr);
    // A null element or a null queue is refused with -1.
    EXPECT_EQ(PQUEUEadd(q, nullptr), -1);
    int stray = 1;
    EXPECT_EQ(PQUEUEadd(nullptr, &stray), -1);
    PQUEUEdestroy(q);
}

TEST(Pqueue, ReplaceAndRandomOrderWithArena) {
    _Pqueue* one = PQUEUEnew(SmallerFirst, nullptr);
    int* a = Int(3);
    int* b = Int(9);
    PQUEUEadd(one, a);
    // Replace takes out the top, returns it and puts b in its place; the old top stays the
    // caller's to free.
    EXPECT_EQ(PQUEUEreplace(one, b), a);
    EXPECT_EQ(PQUEUEinqTopData(one), b);
    free(a);
    PQUEUEdestroy(one);  // frees b

    // Many elements through an arena, mixed adds, replaces and removes, against a sorted model.
    _Falloc* arena = FALLOCnew();
    // The elements here point into values, which outlives the queue, so none of them is freed.
    _Pqueue* q = PQUEUEnew(SmallerFirst, arena);
    std::mt19937 rng(7);
    std::vector<int> values(5000);
    for (int& v : values) v = (int)(rng() % 1000);
    std::multiset<int> model;
    for (int& v : values) {
        // About one step in three is a replace; the model drops its smallest value because replace
        // takes out the top before v goes in.
        if (!model.empty() && rng() % 3 == 0) {
            int top = *(int*)PQUEUEinqTopData(q);
            ASSERT_EQ(top, *model.begin());
            model.erase(model.begin());
            PQUEUEreplace(q, &v);
        } else {
            PQUEUEadd(q, &v);
        }
        model.insert(v);
    }
    // Draining must give the model's values in ascending order, duplicates included.
    for (int expect : model) ASSERT_EQ(*(int*)PQUEUEremove(q), expect);
    EXPECT_EQ(PQUEUEinqCount(q), 0);
    PQUEUEdestroy(q);
    FALLOCdestroy(arena);
}

TEST(SortFile, SmallFileWritesNoRunAndTruncatesOutput) {
    std::string dir = MakeScratchDir("sortsmall");
    WriteFile(dir + "/in", "pear\napple\nfig");  // last line without a line end
    // The output starts out longer than the sorted result, so the exact match below shows that it
    // was truncated.
    WriteFile(dir + "/out", std::string(1000, 'x'));
    ASSERT_EQ(UTILsortFile((dir + "/in").c_str(), (dir + "/out").c_str(), (dir + "/run").c_str(), ByteOrder,
                           nullptr, 0),
              0);
    // The last line gains a line end.
    EXPECT_EQ(ReadFile(dir + "/out"), "apple\nfig\npear\n");
    // A small input is sorted without writing a run file under the run prefix.
    EXPECT_FALSE(Exists(dir + "/run0"));
    // A limit below the minimum fails and leaves the output alone.
    EXPECT_EQ(UTILsortFile((dir + "/in").c_str(), (dir + "/out").c_str(), (dir + "/run").c_str(), ByteOrder,
                           nullptr, 500000),
              -1);
    EXPECT_EQ(ReadFile(dir + "/out"), "apple\nfig\npear\n");
    EXPECT_EQ(UTILsortFile((dir + "/missing").c_str(), (dir + "/out").c_str(), (dir + "/run").c_str(),
                           ByteOrder, nullptr, 0),
              -1);
}

// A large file under the smallest limit is sorted through several runs, exactly as the system's sort in
// the C locale orders it, and no run file is left.
TEST(SortFile, LargeFileMatchesSystemSort) {
    std::string dir = MakeScratchDir("sortlarge");
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 120000; i++) {
        int len = (int)(rng() % 40);
        std::string line;
        // Bytes run from 0x20 to 0xfe, so no line ever holds a newline.
        for (int k = 0; k < len; k++) line.push_back((char)(0x20 + rng() % 0xdf));  // includes bytes >= 0x80
        // Every thousandth line becomes 300 'z' bytes.
        if (i % 1000 == 0) line = std::string(300, 'z');                            // longer than 255
        text += line + "\n";
    }
    WriteFile(dir + "/in", text);
    ASSERT_EQ(UTILsortFile((dir + "/in").c_str(), (dir + "/out").c_str(), (dir + "/run").c_str(), ByteOrder,
                           nullptr, UTIL_SORT_MIN_LIMIT),
              0);
    std::string cmd = "LC_ALL=C sort " + dir + "/in > " + dir + "/expect";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string got = ReadFile(dir + "/out");
    // Equal sizes show that no line was lost or added.
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == ReadFile(dir + "/expect"));
    for (int r = 0; r < 50; r++) EXPECT_FALSE(Exists(dir + "/run" + std::to_string(r))) << r;
}
