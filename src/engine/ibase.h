// Record bases: keyed record files.
//
// A record base is a hash table of buckets kept in one file; each bucket is the root of a binary search tree
// of nodes on disk, and each node carries a byte-string key and either a data area or two inline values.
// The full-text indexes ("index.dat") and the collection index's book table ("books.lst") are record bases.
// The request engine only reads them; the index builder creates and writes them.
//
// File layout (all words 32-bit big-endian, all offsets absolute):
//   header, 88 bytes: "IBASE***", version 0x00010604, time of the last close for writing, bucket count,
//     record count, longest key length, hash mode (1 whole key, 0xA5A5A5A5 first 16 bytes, other: whole
//     key), 56 bytes 0xA5;
//   bucket table at 88: one word per bucket, the offset of its root node (0 empty);
//   nodes, 20 bytes and the key: data offset (0 none; bit 31 set: inline record), data length (for an
//     inline record the first inline value), key length, smaller-keys subtree, larger-keys subtree.
//
// Settled between the reading and the writing side:
// - Inline pair. A record of one value pair may keep it in its node. The FIRST value (value1: a word
//   position, a count, a span) is stored in the data-length word; the SECOND value (value2: the element id)
//   in the data-offset word with bit 31 set. IBASEmatch*Rec give them back in that order. A record is
//   stored inline only when value1 is not 0 (a node whose first value would be 0 could not be told from a
//   record without data); callers with a first value of 0 write a one-entry data record instead. value2
//   must be below 2^31.
// - IBASEnewRead takes (path, check) with check defaulting to 1, so both the one- and two-argument calls
//   compile.
// - The header's hash mode is always written as 1 (whole key). The writer's "append" or "sorted insert"
//   choice is the insertion flag (lookupFlag / sortedInsert below), a different thing.
// - A size hint of 0 or less is taken as 4000 (266 buckets).
// - Appending (insertion flag 0) links a new record at the head of its bucket, which keeps the bucket
//   searchable only when its keys come in strictly ascending order. A key that does not sort after every
//   key of its bucket is inserted by lookup instead (an equal key replaces the record), so no record is lost
//   whatever the order.
// - Error codes 4 (reopen failed) and 11 (rename failed) of the restructuring and rehashing belong to the
//   same table as the reader's codes; code 14 marks a damaged file.
//
// Failures set _IBASE__ERRNO (table below) and return -1 or null; only a lack of memory is reported through
// the error module (8000). A damaged or hostile file (truncated, counts beyond its size, offsets outside it,
// a cycle of links) gives code 5 or 14, never a read outside a buffer or an endless walk.
#ifndef TAVORIN_ENGINE_IBASE_H
#define TAVORIN_ENGINE_IBASE_H

struct _Ibase;
struct _IbaseRecStream;
struct _Ilist;
struct _Bio;

// Module error codes of _IBASE__ERRNO.
enum {
    IBASE_NOT_FOUND = 1,       // key not found
    IBASE_NOT_WRITABLE = 2,    // write operation on a record base not open for writing
    IBASE_BAD_MAGIC = 3,       // magic "IBASE***" missing
    IBASE_REOPEN_FAILED = 4,   // the restructured or rehashed file cannot be reopened
    IBASE_SHORT_READ = 5,
    IBASE_SEEK_FAILED = 6,
    IBASE_SHORT_WRITE = 7,
    IBASE_NO_POOL = 8,         // the shared buffer pool cannot be made
    IBASE_CANNOT_REMOVE = 10,  // the file cannot be removed (_IBASE__SYS_ERRNO = errno)
    IBASE_RENAME_FAILED = 11,  // the new file cannot be renamed over the old one
    IBASE_BAD_MODE = 12,       // open mode other than 0 or 1
    IBASE_BAD_VERSION = 13,
    IBASE_DAMAGED = 14,        // counts, offsets or links that do not fit the file, or a cycle
    IBASE_NO_MEMORY = 15,
    IBASE_BAD_ARGUMENT = 16    // a null handle or key, a negative length, a second inline value >= 2^31
};

extern int _IBASE__ERRNO;
extern int _IBASE__SYS_ERRNO;

// Return values of IBASEmatchSmallRec and IBASEmatchRec besides a data length.
enum {
    IBASE_MATCH_ABSENT = -1,
    IBASE_MATCH_FAILED = -2,
    IBASE_MATCH_INLINE = -3,   // value1 and value2 hold the inline pair
    IBASE_MATCH_NO_DATA = -4   // a record without data
};

// One piece of record data appended by IBASEmatchRec to the caller's item list (as the item's data); the
// bytes follow the record in the same allocation, so one OSfree releases a piece.
struct _IbasePiece {
    int length;
    char* bytes;
};

// ---------------------------------------------------------------------------------------------------------
// Opening and closing.

// Mode 0: opens for reading as IBASEnewRead(path, 1). Mode 1: creates (or truncates) the file for writing
// with sizeHint / 15 buckets (1 to 16000; a hint of 0 or less counts as 4000) and the given insertion flag
// (nonzero: sorted insert by lookup; 0: append). Other modes fail with code 12. Null on failure.
_Ibase* IBASEnew(const char* path, int mode, int sizeHint, int lookupFlag);
// IBASEnew of a file named relative to a folder held open (OSopenFolder; AT_FDCWD: the working folder),
// which must stay open as long as the handle: everything the handle makes, opens, renames and removes later
// (its temporary files included, whose directory is then relative to that folder too) is in that folder.
_Ibase* IBASEnewAt(int folder, const char* path, int mode, int sizeHint, int lookupFlag);
// Opens read-only. With check nonzero the magic and version are verified (codes 3, 13). Null on failure.
_Ibase* IBASEnewRead(const char* path, int check = 1);
// IBASEnewRead of a file named relative to an open folder (OSopenFolder), which must stay open as long as
// the handle: the file is opened, mapped and opened again for walks in that folder only.
_Ibase* IBASEnewReadAt(int folder, const char* path, int check = 1);
// IBASEnewRead without the magic and version check.
_Ibase* IBASEnew15readOnly(const char* path);
// Closes a record base; for one open for writing first rewrites the header and the bucket table (0, or -1
// with code 6 or 7 when that fails, 4 when its stream was lost; the handle is released all the same). Null
// accepted.
int IBASEdestroy(_Ibase* ib);
// Closes without writing anything. Null accepted.
int IBASEdestroyRead(_Ibase* ib);
// Removes the file named by the handle (the handle stays open); 0, or -1 with code 10.
int IBASEdelete(_Ibase* ib);

// ---------------------------------------------------------------------------------------------------------
// Reading. A key length of 0 takes the key as a NUL-terminated string.

// The key order: unsigned bytes, the first difference decides, a prefix sorts first. Returns the difference
// of the first differing bytes, else of the lengths.
int IBASEbcomp(const char* a, int lengthA, const char* b, int lengthB);

// Looks a key up. Returns IBASE_MATCH_ABSENT (absent or lookup failed), IBASE_MATCH_NO_DATA,
// IBASE_MATCH_INLINE (value1, value2 set), IBASE_MATCH_FAILED (memory or read), or the data length with
// *data a new OSmalloc'ed copy of the data (NUL-terminated beyond its length) that the caller frees. Any
// out-pointer may be null.
int IBASEmatchSmallRec(_Ibase* ib, const char* key, int keyLength, char** data, long* value1, long* value2);
// As IBASEmatchSmallRec, but without a copy when the file is mapped: *data points into the mapping (valid
// while the handle is open) and *owned is null; otherwise *data is a copy that the caller frees as *owned.
int IBASEviewSmallRec(_Ibase* ib, const char* key, int keyLength, const char** data, char** owned, long* value1,
                      long* value2);
// As IBASEmatchSmallRec, but the data is appended to list (unsorted) as _IbasePiece items (no name) of at
// most 32767 bytes, in file order; returns the total length (0 for an empty area). IBASE_MATCH_FAILED
// without a list, or when memory or a read fails (the pieces added by this call are freed and removed).
int IBASEmatchRec(_Ibase* ib, const char* key, int keyLength, _Ilist* list, long* value1, long* value2);
// Frees the _IbasePiece items of a list and empties it.
void IBASEfreePieces(_Ilist* list);

// Writes one line per key of every record whose data length is 0 (records without data; inline records
// hold a value there and are not listed), bucket by bucket, each tree breadth-first. 1 when done, 0 when a
// node cannot be read or memory is short.
int IBASEreproduceStopList(_Ibase* ib, _Bio* stream);

// ---------------------------------------------------------------------------------------------------------
// Writing (files opened with IBASEnew mode 1).

// Adds or replaces a record: with value1 nonzero and no data it is stored inline, else a data area of
// dataLength bytes is reserved and filled from data when data is not null. 0, or -1.
int IBASEaddRec(_Ibase* ib, const char* key, int keyLength, const char* data, int dataLength, long value1,
                long value2);

// With a key: reserves the record (sortedInsert nonzero: by lookup; 0: append, see above; the inline pair is
// stored when dataLength is 0 and value1 is not 0) and returns a stream over its data area. Without a key
// (null): appends an anonymous area of dataLength bytes at the end of the file, which goes back to the free
// list when its stream is destroyed. Null on failure (code 6, 7 or 2).
_IbaseRecStream* IBASEallocRecStream(_Ibase* ib, const char* key, int keyLength, int dataLength, long value1,
                                     long value2, int sortedInsert);
// A stream over the data area of an existing record; null when the key is absent (code 1).
_IbaseRecStream* IBASEnewRecStream(_Ibase* ib, const char* key, int keyLength);
// Writes at most the bytes still free in the area at the stream's position; the number written, or -1.
int IBASEwriteRecStream(_IbaseRecStream* stream, const char* bytes, int n);
// Frees the stream (an anonymous area returns to the free list). Null accepted; 0.
int IBASEdestroyRecStream(_IbaseRecStream* stream);

// Rewrites the file with every bucket a balanced tree, nodes of a bucket together, then their data. The new
// file is written as "index.tmp" in directory (null: the record base's own directory), carrying a complete
// header, and renamed over the old one; on failure the old file is untouched and the temporary file
// removed. The handle stays open for writing. 0, or -1 (codes 2, 4, 5, 6, 7, 11, 14).
int IBASErestructure(_Ibase* ib, const char* directory);
// Reads `size` bytes of the open file from its start into fresh memory (malloc; the caller frees it): null
// when memory cannot be had or the file is shorter. Small files are read whole this way rather than mapped.
unsigned char* _IBASEreadWhole(int fd, long size);
// One record for IBASEwriteWhole: the key (keyLength 0: NUL-terminated), and either dataLength bytes of data
// (from data, or written by the caller's fill function when data is null), an inline pair (value1 nonzero and
// dataLength 0) or nothing (both 0).
struct IbaseRecord {
    const char* key;
    int keyLength;
    const char* data;
    int dataLength;
    long value1;
    long value2;
};
// Writes the data of record number `index` (dataLength bytes) at out; 1, or 0 to fail the write.
typedef int (*IbaseFill)(void* user, long index, char* out);
// Writes a whole record base in one pass: the same bytes (apart from the time in the header) as IBASEnew
// (mode 1, sizeHint, append), IBASEaddRec of each record in the order given (a later record of an equal key
// replaces the earlier one), IBASErestructure(directory) and IBASEdestroy. The file is written as
// "index.tmp" in directory (null: the directory of path), flushed to disk and renamed to path, so a failure
// leaves an existing file at path untouched. 0, or -1 (codes 7, 11, 15, 16; a failed fill: 7).
int IBASEwriteWhole(const char* path, const char* directory, int sizeHint, const IbaseRecord* records, long count,
                    IbaseFill fill, void* user);
// IBASEwriteWhole with path and directory relative to a folder held open (AT_FDCWD: the working folder).
int IBASEwriteWholeAt(int folder, const char* path, const char* directory, int sizeHint, const IbaseRecord* records,
                      long count, IbaseFill fill, void* user);
// Copies every record into a new file whose bucket count fits the number of records, with the same
// insertion flag, and takes it over (same temporary name and renaming as above). 0, or -1.
int IBASErehash(_Ibase* ib, const char* directory);

#endif
