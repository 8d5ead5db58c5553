// Private layout of record bases, shared by the reader (ibase.cpp), the writer (ibasewrite.cpp), the ordered
// walk (ibasewalk.cpp) and the record-base tool.
#ifndef TAVORIN_ENGINE_IBASEINT_H
#define TAVORIN_ENGINE_IBASEINT_H

#include <stdint.h>

#include "engine/ibase.h"

struct _Bio;
struct _BioPool;

enum : uint32_t {
    IBASE_HEADER = 88,                 // header bytes
    IBASE_NODE = 20,                   // fixed part of a node
    IBASE_VERSION = 0x00010604u,
    IBASE_INLINE = 0x80000000u,        // bit of the data-offset word marking an inline record
    IBASE_MAX_BUCKETS = 16000,
    IBASE_DEFAULT_HINT = 4000,
    IBASE_HASH_MODE = 1,               // hash the whole key (the mode written)
    IBASE_HASH_16 = 0xA5A5A5A5u,       // hash at most the first 16 key bytes
    IBASE_MAX_OFFSET = 0x7fffffffu,    // offsets and lengths must stay below bit 31
    IBASE_MIN_FREE = 20,               // free extents shorter than this are dropped
    IBASE_FREE_SUPPLY = 16000,         // process-wide supply of free-list entries
    IBASE_PIECE = 32767,               // largest piece of IBASEmatchRec
    IBASE_COPY = 1024                  // copy buffer of restructuring and rehashing
};

extern const char IBASE_MAGIC[9];      // "IBASE***" and the version's first byte 0

// One node as stored.
struct IbaseNode {
    uint32_t dataOffset;
    uint32_t dataLength;
    uint32_t keyLength;
    uint32_t smaller;
    uint32_t larger;
};
inline bool _IBASEisInline(const IbaseNode& n) { return (n.dataOffset & IBASE_INLINE) != 0; }
// A node with a data area (neither inline nor without data).
inline bool _IBASEhasArea(const IbaseNode& n) { return n.dataOffset != 0 && !_IBASEisInline(n); }

// A free extent of a file open for writing; the list is ordered by start.
struct _IbaseFree {
    long start;
    long length;
    _IbaseFree* next;
    _IbaseFree* previous;
};

struct _Ibase;
// The folder that a record base's path is looked up in: its open folder, else the working folder.
int _IBASEfolder(const _Ibase* ib);

struct _Ibase {
    _Bio* stream;
    char* path;                // OSmalloc'ed copy
    // A file opened in an open folder (IBASEnewReadAt, IBASEnewAt): path is its name there, and every later
    // open of the file (its mapping, a walk's own stream, the stream's reopening) is made in that folder, as
    // are the temporary files of a file open for writing, their renaming and their removal.
    int inFolder;
    int folder;
    uint32_t buckets;
    uint32_t* table;           // bucket table, whole in memory
    uint32_t hashMode;
    int mode;                  // 0 read, 1 write
    uint32_t records;
    uint32_t longestKey;
    int lookup;                // insertion flag of IBASEnew
    _IbaseFree* freeHead;
    _IbaseFree* freeTail;
    long size;                 // file size; while writing, the end of the file as the writer knows it
    // The whole file mapped into memory (size bytes), or null: set on a file open for reading (when it
    // can be mapped) and on the private view of an ordered walk over such a file, whose nodes and data are
    // then read in place, without the buffer pool. The handle that mapped it unmaps it when it is freed.
    const unsigned char* map;
    // The file open for reading was small enough to be read whole into memory (OSmalloc'ed, freed with the
    // handle) instead of mapped.
    int mapIsCopy;
    // A file open for writing is held whole in memory while it is small enough (see _IBASEflushImage): every
    // write lands in the image, which map then points to, so that inserting by lookup and appending read
    // the nodes they visit in place. Bytes never written are zero, as in the file. Null when the file is
    // written through the stream.
    unsigned char* image;
    long imageCapacity;
    // Length of the anonymous mapping that holds the image (its bytes reserved whole when the file was
    // created, see _IBASEnewImage), or 0 for an image on the heap that grows by reallocation.
    long imageMapping;
    // Bytes of a mapping taken over from an earlier file may still hold that file's bytes below this
    // offset; they are cleared as the file grows over them (see _IBASEnewImage).
    long imageDirty;
};

struct _IbaseRecStream {
    _Ibase* ib;
    long dataOffset;
    long dataLength;
    long written;
    int keyed;                 // 0 for an anonymous area
};

// Big-endian words.
inline uint32_t _IBASEword(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline void _IBASEputWord(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
void _IBASEdecodeNode(const unsigned char* bytes, IbaseNode* node);
void _IBASEencodeNode(const IbaseNode* node, unsigned char* bytes);

// Bucket of a key (0 with no buckets).
uint32_t _IBASEgetHashKey(const char* key, int keyLength, uint32_t buckets, uint32_t hashMode);

// Shared buffer pool: taken by every open, released by every close. 1, or 0 with code 8.
int _IBASEtakePool(void);
void _IBASEreleasePool(void);
_BioPool* _IBASEpool(void);

// Sets the module error code; returns -1.
int _IBASEfail(int code);

// The most nodes one walk may visit before the file counts as damaged (a cycle).
long _IBASEwalkLimit(const _Ibase* ib);
// First byte after the bucket table.
inline long _IBASEtableEnd(const _Ibase* ib) { return (long)IBASE_HEADER + 4L * (long)ib->buckets; }

// Reads the node at offset after checking that it lies inside the file; when key is given, also reads
// min(node key length, keyMax) key bytes into it. 1, or 0 with code 5 or 14.
int _IBASEreadNode(_Ibase* ib, long offset, IbaseNode* node, char* key = nullptr, uint32_t keyMax = 0);
// Checks that a node's data area lies inside the file. 1, or 0 with code 14.
int _IBASEcheckArea(const _Ibase* ib, const IbaseNode* node);
// Reads a node's whole data area (checked as above) into buffer, which holds node->dataLength bytes. 1, or
// 0 with code 5 or 14 (also for a node without a data area).
int _IBASEreadArea(_Ibase* ib, const IbaseNode* node, char* buffer);

// Which link of the last node visited a new node would hang on.
enum { IBASE_LINK_BUCKET = 0, IBASE_LINK_SMALLER = 1, IBASE_LINK_LARGER = 2 };
// Looks the key up. 1 for an inline record, the data offset (0: no data) when found; -1 with code 1 when
// absent, -1 with another code on failure. node receives the last node read, nodeOffset its offset (-1
// when none was read), link the link of that node under which the key belongs.
long _IBASEfindRec(_Ibase* ib, const char* key, int keyLength, IbaseNode* node, long* nodeOffset, int* link);

// Reserves a record (see IBASEaddRec); the node's offset, or -1. node receives the node as written.
long _IBASEallocRec(_Ibase* ib, const char* key, int keyLength, int dataLength, IbaseNode* node, long value1,
                    long value2, int lookupFlag);

// Free list of a file open for writing.
void _IBASEaddFree(_Ibase* ib, long start, long length);
long _IBASEgetFree(_Ibase* ib, long length);
void _IBASEfreeFreeList(_Ibase* ib);

// Gives a new file open for writing its image, of bytes zero bytes (1), or leaves it without (0).
int _IBASEnewImage(_Ibase* ib, long bytes);
// Lets go of the image of a file open for writing (nothing written to the file).
void _IBASEfreeImage(_Ibase* ib);
// Writes a file open for writing that is held in memory to its file and goes on writing through the
// stream. 1 (also when there is no image), or 0 with code 7 or 4.
int _IBASEflushImage(_Ibase* ib);
// Sets the largest file held in memory while written (256 MB; 0: none) and gives the one in force before.
long _IBASEsetImageLimit(long bytes);

// Writes the header (with the handle's counts) and the bucket table to a stream. 1, or 0 with code 7.
int _IBASEwriteHeader(_Ibase* ib, _Bio* stream, const uint32_t* table);

// Ordered walk over every record of a file, all buckets merged into the key order.
struct IbaseCursor;
IbaseCursor* _IBASEnewCursor(_Ibase* ib);
// 1 and the next record (key valid until the next call), 0 at the end, -1 on failure (code set).
int _IBASEnextCursor(IbaseCursor* cursor, const char** key, int* keyLength, IbaseNode* node);
// The data area of a node the cursor handed out (see _IBASEreadArea).
int _IBASEcursorData(IbaseCursor* cursor, const IbaseNode* node, char* buffer);
void _IBASEdestroyCursor(IbaseCursor* cursor);

// Visits every node of one bucket's tree in key order (in-order walk), the key read whole. The visitor
// returns 0 to stop. 1 when done, 0 on failure (code set) or when stopped.
typedef int (*IbaseVisitor)(void* data, long offset, const IbaseNode* node, const char* key);
int _IBASEinorder(_Ibase* ib, uint32_t bucket, IbaseVisitor visit, void* data);

#endif
