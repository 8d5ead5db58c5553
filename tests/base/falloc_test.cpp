// Allocation arenas: rounding, block boundaries, clearing and refusal of bad requests.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/err.h"
#include "base/falloc.h"

namespace {

std::vector<int> g_errors;

void recordError(void*, const char*, const char*, int number) {
    if (number) g_errors.push_back(number);
}

class FallocTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_errors.clear();
        ERRsetMessageCallback(nullptr, recordError, nullptr);
        ERRrouteErrors(nullptr, nullptr);
        arena = FALLOCnew();
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override { FALLOCdestroy(arena); }

    // Whether [piece, piece + n) lies inside one block of the arena, and which kind of block.
    enum Where { NOWHERE, STANDARD, OVERSIZE };
    Where locate(const void* piece, int n) const {
        const char* p = (const char*)piece;
        for (int i = 0; i < arena->standardCount; i++) {
            const char* b = arena->standard[i];
            if (p >= b && p + n <= b + arena->standardSizes[i]) return STANDARD;
        }
        for (int i = 0; i < arena->oversizeCount; i++) {
            // An oversize block is exactly as large as the rounded request made for it.
            if (p == arena->oversize[i]) return OVERSIZE;
        }
        return NOWHERE;
    }

    _Falloc* arena = nullptr;
};

TEST_F(FallocTest, PiecesAreRoundedToEightBytesAndZeroFilledOnRequest) {
    char* a = (char*)FALLOCalloc(arena, 1, 0);
    char* b = (char*)FALLOCalloc(arena, 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ((uintptr_t)a % 8, 0u);

    // Dirty a piece, clear, and take the same memory back zero-filled; only the low byte of the flag counts.
    memset(FALLOCalloc(arena, 24, 0), 0xAB, 24);
    FALLOCclear(arena);
    FALLOCalloc(arena, 16, 0);
    unsigned char* z = (unsigned char*)FALLOCalloc(arena, 24, 0x101);
    for (int i = 0; i < 24; i++) EXPECT_EQ(z[i], 0) << i;
    unsigned char* nz = (unsigned char*)FALLOCalloc(arena, 8, 0x100);
    EXPECT_EQ(nz, z + 24);

    char* s = FALLOCstrdup(arena, "hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(FALLOCstrdup(arena, nullptr), nullptr);
}

// Every request, however it relates to the block size once rounded, lies wholly inside one block and can
// be written to its full length; those whose rounded size exceeds the block size get blocks of their own.
TEST_F(FallocTest, NoPieceReachesPastItsBlock) {
    for (int n = 4070; n <= 4100; n++) {
        SCOPED_TRACE(n);
        FALLOCclearAll(arena);
        ASSERT_NE(FALLOCalloc(arena, 40, 0), nullptr);  // leave the first standard block partly used
        char* piece = (char*)FALLOCalloc(arena, n, 0);
        ASSERT_NE(piece, nullptr);
        int rounded = (n + 7) & ~7;
        memset(piece, 0x5A, rounded);
        Where where = locate(piece, rounded);
        EXPECT_EQ(where, rounded > FALLOC_DEFAULT_BLOCK_SIZE ? OVERSIZE : STANDARD);
    }
}

TEST_F(FallocTest, OversizeRequestLeavesCurrentBlockInUse) {
    char* small = (char*)FALLOCalloc(arena, 8, 0);
    char* big = (char*)FALLOCalloc(arena, 4085, 0);
    char* next = (char*)FALLOCalloc(arena, 8, 0);
    EXPECT_EQ(locate(big, 4085), OVERSIZE);
    EXPECT_EQ(next, small + 8);
    EXPECT_EQ(arena->standardCount, 1);

    // A request that does not fit in the rest of the current block moves on to a fresh one.
    char* rest = (char*)FALLOCalloc(arena, 4080, 0);
    EXPECT_EQ(rest, arena->standard[1]);
    EXPECT_EQ(arena->current, 1);
}

TEST_F(FallocTest, ClearReusesStandardBlocksAndClearAllReturnsThem) {
    std::vector<char*> before;
    for (int i = 0; i < 3; i++) before.push_back((char*)FALLOCalloc(arena, 3000, 0));
    FALLOCalloc(arena, 10000, 0);
    ASSERT_EQ(arena->standardCount, 3);
    EXPECT_EQ(arena->oversizeCount, 1);
    EXPECT_GT(arena->total, 0);

    EXPECT_EQ(FALLOCclear(arena), 0);
    EXPECT_EQ(arena->oversizeCount, 0);
    EXPECT_EQ(arena->total, 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(FALLOCalloc(arena, 3000, 0), before[i]) << i;
    EXPECT_EQ(arena->standardCount, 3);
    EXPECT_EQ(arena->total, 0) << "reusing kept blocks takes nothing from the system";

    EXPECT_EQ(FALLOCclearAll(arena), 0);
    EXPECT_EQ(arena->standardCount, 0);
    EXPECT_EQ(arena->current, -1);
    EXPECT_NE(FALLOCalloc(arena, 8, 0), nullptr);
    EXPECT_EQ(arena->standardCount, 1);
}

// Blocks kept by a clear keep their own size, even when the block size has grown since.
TEST_F(FallocTest, KeptBlocksSmallerThanANewBlockSizeAreNotOverrun) {
    FALLOCsetBlockSize(arena, 64);
    FALLOCalloc(arena, 64, 0);
    FALLOCalloc(arena, 64, 0);
    FALLOCclear(arena);
    FALLOCsetBlockSize(arena, 1000);
    for (int i = 0; i < 5; i++) {
        char* p = (char*)FALLOCalloc(arena, 200, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(locate(p, 200), STANDARD) << i;
    }
    // Small requests still use the small kept blocks.
    FALLOCclear(arena);
    EXPECT_EQ(FALLOCalloc(arena, 64, 0), arena->standard[0]);
}

TEST_F(FallocTest, BadSizesAndDamagedArenasAreRefused) {
    const int sizes[] = {-1, -8, INT_MIN, INT_MAX, INT_MAX - 6};
    for (int n : sizes) {
        g_errors.clear();
        EXPECT_EQ(FALLOCalloc(arena, n, 1), nullptr) << n;
        EXPECT_EQ(g_errors, std::vector<int>{8012}) << n;
    }
    EXPECT_NE(FALLOCalloc(arena, 0, 0), nullptr) << "an empty piece is still a piece";

    g_errors.clear();
    arena->magic = 12345;
    EXPECT_EQ(FALLOCalloc(arena, 8, 0), nullptr);
    FALLOCclear(arena);
    FALLOCclearAll(arena);
    FALLOCdestroy(arena);  // refused: the arena is left alone
    EXPECT_EQ(g_errors, (std::vector<int>{8011, 8011, 8011, 8011}));
    arena->magic = FALLOC_MAGIC;

    EXPECT_EQ(FALLOCalloc(nullptr, 8, 0), nullptr);
    FALLOCdestroy(nullptr);
}

}  // namespace
