// Allocation arenas: many small pieces cut from standard blocks, freed all at once.
//
// Pieces are rounded up to a multiple of 8 bytes and never freed one by one. A request whose rounded size
// exceeds the block size gets a block of its own (an oversize block). FALLOCclear keeps the standard blocks
// for reuse; FALLOCclearAll and FALLOCdestroy give everything back to the system.
#ifndef TAVORIN_BASE_FALLOC_H
#define TAVORIN_BASE_FALLOC_H

// Magic word of a valid arena, and the value it takes once the arena is destroyed.
#define FALLOC_MAGIC 47825
#define FALLOC_MAGIC_FREED (~47825)

// Default size in bytes of a standard block.
#define FALLOC_DEFAULT_BLOCK_SIZE 4084

struct _Falloc {
    int free;             // bytes left in the current standard block
    char* cursor;         // next free byte in the current standard block
    int current;          // index of the current standard block, -1 when none is in use
    int standardCount;    // standard blocks allocated so far
    char** standard;      // their addresses
    char** oversize;      // blocks made for single large requests
    int oversizeCount;
    int magic;            // FALLOC_MAGIC while valid
    int blockSize;        // size of the standard blocks made from now on
    int total;            // bytes taken from the system since creation or the last clear
    int* standardSizes;   // size of each standard block (the block size may change between blocks)
    long oversizeBytes;   // bytes held in the oversize blocks
};

// Arena statistics of FALLOCgetStats.
struct _FallocStats {
    long bytes;            // bytes held in the arena's blocks, standard and oversize
    long standardBlocks;   // number of standard blocks (kept across FALLOCclear)
    long oversizeBlocks;   // number of oversize blocks
    long blockSize;        // size of the standard blocks made from now on
};

// A new empty arena, or null when memory is short.
_Falloc* FALLOCnew(void);

// Sets the size of the standard blocks made from now on (sizes below 1 are ignored); returns the arena.
_Falloc* FALLOCsetBlockSize(_Falloc* arena, int size);

// A piece of n bytes rounded up to a multiple of 8, zero-filled when the low byte of zero is non-zero.
// Null on failure: a damaged arena (error 8011), a negative size or one that overflows when rounded
// (error 8012), no memory (error 6006).
void* FALLOCalloc(_Falloc* arena, int n, int zero);

// A copy of the string in a piece of the arena (not zero-filled), or null.
char* FALLOCstrdup(_Falloc* arena, const char* string);

// Fills stats from the arena (all zero for a null or damaged arena) and returns it; null when stats is
// null.
_FallocStats* FALLOCgetStats(_Falloc* arena, _FallocStats* stats);

// Releases all pieces: oversize blocks go back to the system, standard blocks are kept and reused from the
// first one. Returns 0.
int FALLOCclear(_Falloc* arena);

// Releases all pieces and returns every block to the system; the arena stays valid and empty. Returns 0.
int FALLOCclearAll(_Falloc* arena);

// Returns every block and the arena itself to the system, after invalidating its magic; null accepted.
void FALLOCdestroy(_Falloc* arena);

#endif
