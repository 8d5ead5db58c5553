// Allocation arenas.
#include "base/falloc.h"

#include <limits.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"

namespace {

// Reports a damaged or destroyed arena; 1 when the arena may be used.
int _FALLOCcheck(_Falloc* arena, const char* operation) {
    if (arena->magic == FALLOC_MAGIC) return 1;
    ERRerrNum(nullptr, 8011, operation);
    return 0;
}

// Fresh one-entry block arrays; 0 when memory is short (the arena is then left with null arrays, which the
// next growth allocates again).
int _FALLOCnewArrays(_Falloc* arena) {
    arena->standard = (char**)OSmalloc(sizeof(char*));
    arena->standardSizes = (int*)OSmalloc(sizeof(int));
    arena->oversize = (char**)OSmalloc(sizeof(char*));
    return arena->standard && arena->standardSizes && arena->oversize;
}

void _FALLOCfreeArrays(_Falloc* arena) {
    OSfree(arena->standard);
    OSfree(arena->standardSizes);
    OSfree(arena->oversize);
    arena->standard = nullptr;
    arena->standardSizes = nullptr;
    arena->oversize = nullptr;
}

void _FALLOCfreeBlocks(_Falloc* arena) {
    for (int i = 0; i < arena->standardCount; i++) OSfree(arena->standard[i]);
    for (int i = 0; i < arena->oversizeCount; i++) OSfree(arena->oversize[i]);
    arena->standardCount = 0;
    arena->oversizeCount = 0;
    arena->oversizeBytes = 0;
}

// Grows a block array to hold count entries. The arrays grow one entry at a time, as the arena is meant for
// a modest number of blocks. OSrealloc of a null block allocates nothing, so a missing array is made anew.
template <typename T>
int _FALLOCgrow(T** array, int count) {
    long bytes = (long)count * (long)sizeof(T);
    if (bytes > INT_MAX) return 0;
    T* grown = *array ? (T*)OSrealloc(*array, (int)bytes) : (T*)OSmalloc((int)bytes);
    if (!grown) return 0;
    *array = grown;
    return 1;
}

void _FALLOCaddTotal(_Falloc* arena, int n) {
    // A statistic only: it saturates instead of overflowing.
    arena->total = (arena->total > INT_MAX - n) ? INT_MAX : arena->total + n;
}

}  // namespace

_Falloc* FALLOCnew(void) {
    _Falloc* arena = (_Falloc*)OScalloc(sizeof(_Falloc));
    if (!arena) return nullptr;
    if (!_FALLOCnewArrays(arena)) {
        _FALLOCfreeArrays(arena);
        OSfree(arena);
        return nullptr;
    }
    arena->free = 0;
    arena->cursor = nullptr;
    arena->current = -1;
    arena->magic = FALLOC_MAGIC;
    arena->blockSize = FALLOC_DEFAULT_BLOCK_SIZE;
    arena->total = 0;
    return arena;
}

_Falloc* FALLOCsetBlockSize(_Falloc* arena, int size) {
    if (arena && size >= 1) arena->blockSize = size;
    return arena;
}

void* FALLOCalloc(_Falloc* arena, int n, int zero) {
    if (!arena) return nullptr;
    if (!_FALLOCcheck(arena, "FALLOCalloc")) return nullptr;
    // Every decision below is taken on the rounded size, so that no piece reaches past its block.
    long rounded = ((long)n + 7) & ~7L;
    if (n < 0 || rounded > INT_MAX) {
        ERRerrNum(nullptr, 8012, n, "FALLOCalloc");
        return nullptr;
    }
    int size = (int)rounded;
    char* piece;
    if (arena->cursor && arena->free >= size) {
        piece = arena->cursor;
    } else if (size > arena->blockSize) {
        if (!_FALLOCgrow(&arena->oversize, arena->oversizeCount + 1)) {
            ERRerrNum(nullptr, 6006, "memory block");
            return nullptr;
        }
        piece = (char*)OSmalloc(size);
        if (!piece) {
            ERRerrNum(nullptr, 6006, "memory block");
            return nullptr;
        }
        arena->oversize[arena->oversizeCount++] = piece;
        arena->oversizeBytes += size;
        _FALLOCaddTotal(arena, size);
        if (zero & 0xff) memset(piece, 0, size);
        return piece;
    } else {
        int next = arena->current + 1;
        if (next >= arena->standardCount || arena->standardSizes[next] < size) {
            // No spare block, or a spare one made before the block size grew: make a new one. A too
            // small spare block stays in the array and is skipped; it is reused after the next clear.
            if (next < arena->standardCount) next = arena->standardCount;
            if (!_FALLOCgrow(&arena->standard, arena->standardCount + 1) ||
                !_FALLOCgrow(&arena->standardSizes, arena->standardCount + 1)) {
                ERRerrNum(nullptr, 6006, "memory block");
                return nullptr;
            }
            char* block = (char*)OSmalloc(arena->blockSize);
            if (!block) {
                ERRerrNum(nullptr, 6006, "memory block");
                return nullptr;
            }
            arena->standard[arena->standardCount] = block;
            arena->standardSizes[arena->standardCount] = arena->blockSize;
            arena->standardCount++;
            _FALLOCaddTotal(arena, arena->blockSize);
        }
        arena->current = next;
        arena->cursor = arena->standard[next];
        arena->free = arena->standardSizes[next];
        piece = arena->cursor;
    }
    arena->cursor += size;
    arena->free -= size;
    if (zero & 0xff) memset(piece, 0, size);
    return piece;
}

char* FALLOCstrdup(_Falloc* arena, const char* string) {
    if (!arena || !string) return nullptr;
    size_t length = strlen(string);
    if (length >= (size_t)INT_MAX - 8) {
        ERRerrNum(nullptr, 8012, INT_MAX, "FALLOCstrdup");
        return nullptr;
    }
    char* copy = (char*)FALLOCalloc(arena, (int)length + 1, 0);
    if (copy) memcpy(copy, string, length + 1);
    return copy;
}

_FallocStats* FALLOCgetStats(_Falloc* arena, _FallocStats* stats) {
    if (!stats) return nullptr;
    stats->bytes = stats->standardBlocks = stats->oversizeBlocks = stats->blockSize = 0;
    if (!arena || arena->magic != FALLOC_MAGIC) return stats;
    for (int i = 0; i < arena->standardCount; i++) stats->bytes += arena->standardSizes[i];
    stats->bytes += arena->oversizeBytes;
    stats->standardBlocks = arena->standardCount;
    stats->oversizeBlocks = arena->oversizeCount;
    stats->blockSize = arena->blockSize;
    return stats;
}

int FALLOCclear(_Falloc* arena) {
    if (!arena || !_FALLOCcheck(arena, "FALLOCclear")) return 0;
    arena->current = -1;
    arena->free = 0;
    arena->cursor = nullptr;
    for (int i = 0; i < arena->oversizeCount; i++) OSfree(arena->oversize[i]);
    arena->oversizeCount = 0;
    arena->oversizeBytes = 0;
    arena->total = 0;
    return 0;
}

int FALLOCclearAll(_Falloc* arena) {
    if (!arena || !_FALLOCcheck(arena, "FALLOCclear")) return 0;
    _FALLOCfreeBlocks(arena);
    _FALLOCfreeArrays(arena);
    // When the fresh arrays cannot be had, the next allocation makes them as it grows them.
    if (!_FALLOCnewArrays(arena)) _FALLOCfreeArrays(arena);
    arena->current = -1;
    arena->free = 0;
    arena->cursor = nullptr;
    arena->total = 0;
    return 0;
}

void FALLOCdestroy(_Falloc* arena) {
    if (!arena || !_FALLOCcheck(arena, "FALLOCdestroy")) return;
    arena->magic = FALLOC_MAGIC_FREED;
    _FALLOCfreeBlocks(arena);
    _FALLOCfreeArrays(arena);
    OSfree(arena);
}
