// Record bases: creating, adding records, record streams, the free list, restructuring and rehashing.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/err.h"
#include "base/os.h"
#include "engine/ibaseint.h"

namespace {

// Process-wide supply of free-list entries, made on first use.
struct FreeSupply {
    _IbaseFree* entries = nullptr;
    std::vector<_IbaseFree*> available;
};
FreeSupply supply;

_IbaseFree* takeEntry() {
    if (!supply.entries) {
        supply.entries = (_IbaseFree*)OScalloc((int)(sizeof(_IbaseFree) * IBASE_FREE_SUPPLY));
        if (!supply.entries) {
            ERRerrNum(nullptr, 8000, "new struct _Free");
            return nullptr;
        }
        supply.available.reserve(IBASE_FREE_SUPPLY);
        for (int i = IBASE_FREE_SUPPLY - 1; i >= 0; i--) supply.available.push_back(&supply.entries[i]);
    }
    if (supply.available.empty()) return nullptr;
    _IbaseFree* e = supply.available.back();
    supply.available.pop_back();
    return e;
}

void giveEntry(_IbaseFree* e) { supply.available.push_back(e); }

void unlinkEntry(_Ibase* ib, _IbaseFree* e) {
    if (e->previous)
        e->previous->next = e->next;
    else
        ib->freeHead = e->next;
    if (e->next)
        e->next->previous = e->previous;
    else
        ib->freeTail = e->previous;
    giveEntry(e);
}

// Largest file held in memory while it is written; a file that grows past it is written to disk and
// continues through the stream.
long kImageMax = 256L << 20;

// Room in the image for the bytes up to end, zero where nothing was written. 0 when the image would pass
// its bound or memory is short (the image is left as it was).
int growImage(_Ibase* ib, long end) {
    if (end <= ib->imageCapacity) return 1;
    if (end > kImageMax || ib->imageMapping) return 0;
    long capacity = std::max(end, std::min(kImageMax, std::max(ib->imageCapacity * 2, 1L << 16)));
    unsigned char* grown = (unsigned char*)realloc(ib->image, (size_t)capacity);
    if (!grown) return 0;
    memset(grown + ib->imageCapacity, 0, (size_t)(capacity - ib->imageCapacity));
    ib->image = grown;
    ib->imageCapacity = capacity;
    ib->map = grown;
    return 1;
}

int writeAt(_Ibase* ib, const void* bytes, long n, long offset) {
    if (n <= 0) return 1;
    if (offset + n > (long)IBASE_MAX_OFFSET) {
        _IBASEfail(IBASE_SHORT_WRITE);
        return 0;
    }
    if (ib->image) {
        if (growImage(ib, offset + n)) {
            // The bytes the file grows over, from the mapping's earlier file, are cleared first.
            if (offset + n > ib->size && ib->size < ib->imageDirty)
                memset(ib->image + ib->size, 0, (size_t)(std::min(offset + n, ib->imageDirty) - ib->size));
            memcpy(ib->image + offset, bytes, (size_t)n);
            if (offset + n > ib->size) ib->size = offset + n;
            return 1;
        }
        if (!_IBASEflushImage(ib)) return 0;
    }
    if (BIOmemWrite(ib->stream, bytes, (int)n, offset) != (int)n) {
        _IBASEfail(IBASE_SHORT_WRITE);
        return 0;
    }
    if (offset + n > ib->size) ib->size = offset + n;
    return 1;
}

int writeNode(_Ibase* ib, long offset, const IbaseNode* node, const char* key) {
    unsigned char raw[IBASE_NODE];
    _IBASEencodeNode(node, raw);
    if (!writeAt(ib, raw, IBASE_NODE, offset)) return 0;
    if (key && !writeAt(ib, key, node->keyLength, offset + IBASE_NODE)) return 0;
    return 1;
}

// Reserves a data area of length bytes by writing its last byte.
int reserveArea(_Ibase* ib, long offset, long length) {
    if (length <= 0) return 1;
    char zero = 0;
    return writeAt(ib, &zero, 1, offset + length - 1);
}

// Space at the end of the file for n bytes; -1 (code 7) when offsets would pass 31 bits.
long endSpace(_Ibase* ib, long n) {
    if (ib->size + n > (long)IBASE_MAX_OFFSET) return _IBASEfail(IBASE_SHORT_WRITE);
    return ib->size;
}

std::string tempPath(const char* path, const char* directory) {
    std::string dir;
    if (directory && *directory) {
        dir = directory;
    } else {
        const char* slash = strrchr(path, '/');
        dir = slash ? std::string(path, (size_t)(slash - path)) : std::string(".");
        if (dir.empty()) dir = "/";
    }
    if (dir.back() != '/') dir += '/';
    return dir + "index.tmp";
}

// Flushes a finished temporary file to disk before it replaces the old one, so that a crash leaves one
// complete file under the name.
int syncFile(int folder, const std::string& path) {
    int fd = openat(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    int r = fsync(fd);
    close(fd);
    return r == 0;
}

}  // namespace

long _IBASEsetImageLimit(long bytes) {
    long old = kImageMax;
    if (bytes >= 0) kImageMax = bytes;
    return old;
}

// The image is one anonymous mapping of the largest size it may reach, taken whole at once: its pages
// cost nothing until they are written and read as zero before, so the image never grows by copying or
// clearing, and only the bytes the file really reaches are ever touched. Past its first stretch the
// mapping asks for huge pages: the image of a large file is written everywhere, and a fresh page costs a
// fault each, which for 4 KB pages is most of the time a large build takes (a 70 MB file is 18,000 faults,
// or 35 with 2 MB pages); the first stretch keeps small pages, so that a small file touches only a few of
// them. Where the mapping cannot be had, the image is taken from the heap and grows by reallocation.
//
// A program that builds one record base after another (the index builder, one book after another) would
// pay those fresh pages again for every file: the mapping of a file that is let go is kept for the next
// one, whose bytes the earlier file wrote are cleared only as the new file grows over them.
namespace {

struct KeptImage {
    unsigned char* bytes = nullptr;
    long length = 0;
    long dirty = 0;  // the earlier files wrote nothing at or past this offset
};
KeptImage keptImage;

}  // namespace

int _IBASEnewImage(_Ibase* ib, long bytes) {
    if (bytes > kImageMax) return 0;
    size_t length = (size_t)kImageMax;
    if (keptImage.bytes && keptImage.length != kImageMax) {
        munmap(keptImage.bytes, (size_t)keptImage.length);
        keptImage = KeptImage();
    }
    if (keptImage.bytes) {
        ib->image = keptImage.bytes;
        ib->imageDirty = keptImage.dirty;
        keptImage = KeptImage();
        memset(ib->image, 0, (size_t)std::min(bytes, ib->imageDirty));
        ib->imageCapacity = (long)length;
        ib->imageMapping = (long)length;
        ib->map = ib->image;
        return 1;
    }
    const size_t huge = 2u << 20, small = 64u << 10;
    void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
        uintptr_t start = ((uintptr_t)m + small + huge - 1) & ~(uintptr_t)(huge - 1);
        uintptr_t end = ((uintptr_t)m + length) & ~(uintptr_t)(huge - 1);
        if (end > start) madvise((void*)start, end - start, MADV_HUGEPAGE);
#endif
        ib->image = (unsigned char*)m;
        ib->imageCapacity = (long)length;
        ib->imageMapping = (long)length;
        ib->imageDirty = 0;
    } else {
        ib->image = (unsigned char*)calloc(1, (size_t)std::max(bytes, 1L));
        if (!ib->image) return 0;
        ib->imageCapacity = bytes;
        ib->imageMapping = 0;
        ib->imageDirty = 0;
    }
    ib->map = ib->image;
    return 1;
}

void _IBASEfreeImage(_Ibase* ib) {
    if (!ib->image) return;
    if (ib->imageMapping && !keptImage.bytes && ib->imageMapping == kImageMax) {
        keptImage.bytes = ib->image;
        keptImage.length = ib->imageMapping;
        keptImage.dirty = std::max(ib->imageDirty, std::max(ib->size, (long)IBASE_HEADER));
    } else if (ib->imageMapping) {
        munmap(ib->image, (size_t)ib->imageMapping);
    } else {
        free(ib->image);
    }
    ib->image = nullptr;
    ib->imageCapacity = 0;
    ib->imageMapping = 0;
    ib->imageDirty = 0;
    ib->map = nullptr;
}

int _IBASEflushImage(_Ibase* ib) {
    if (!ib || !ib->image) return 1;
    // The stream has written nothing of its own while the image was held: the file is written whole
    // past it, and the stream reopened on what was written.
    const unsigned char* image = ib->image;
    long size = ib->size;
    int fd = OSopenRegularFlagsAt(_IBASEfolder(ib), ib->path, O_WRONLY, 0);
    long done = 0;
    while (fd >= 0 && done < size) {
        ssize_t w = pwrite(fd, image + done, (size_t)(size - done), done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    _IBASEfreeImage(ib);
    if (fd < 0 || close(fd) != 0 || done < size) return _IBASEfail(IBASE_SHORT_WRITE), 0;
    BIOdestroy(ib->stream);
    ib->stream = BIOnewRegularAt(_IBASEpool(), _IBASEfolder(ib), ib->path, O_RDWR);
    if (!ib->stream) return _IBASEfail(IBASE_REOPEN_FAILED), 0;
    return 1;
}

void _IBASEfreeFreeList(_Ibase* ib) {
    _IbaseFree* e = ib->freeHead;
    while (e) {
        _IbaseFree* next = e->next;
        giveEntry(e);
        e = next;
    }
    ib->freeHead = ib->freeTail = nullptr;
}

void _IBASEaddFree(_Ibase* ib, long start, long length) {
    if (length <= 0) return;
    _IbaseFree* following = ib->freeHead;
    while (following && following->start <= start) following = following->next;
    _IbaseFree* before = following ? following->previous : ib->freeTail;
    _IbaseFree* merged = nullptr;
    long curStart = start, curEnd = start + length;
    if (before && before->start + before->length >= start) {
        long end = std::max(before->start + before->length, curEnd);
        before->length = end - before->start;
        merged = before;
        curStart = before->start;
        curEnd = end;
    }
    if (following && curEnd >= following->start) {
        long end = std::max(following->start + following->length, curEnd);
        following->start = curStart;
        following->length = end - curStart;
        if (merged) unlinkEntry(ib, merged);
        merged = following;
    }
    if (merged) return;
    if (length < (long)IBASE_MIN_FREE) return;
    _IbaseFree* e = takeEntry();
    if (!e) return;
    e->start = start;
    e->length = length;
    e->next = following;
    e->previous = before;
    if (before)
        before->next = e;
    else
        ib->freeHead = e;
    if (following)
        following->previous = e;
    else
        ib->freeTail = e;
}

long _IBASEgetFree(_Ibase* ib, long length) {
    for (_IbaseFree* e = ib->freeHead; e; e = e->next) {
        if (e->length < length) continue;
        long start = e->start;
        if (e->length < length + (long)IBASE_MIN_FREE) {
            unlinkEntry(ib, e);
        } else {
            e->start += length;
            e->length -= length;
        }
        return start;
    }
    return -1;
}

namespace {

// The header of a file of the handle's shape, made now.
void encodeHeader(const _Ibase* ib, unsigned char h[IBASE_HEADER]) {
    memcpy(h, IBASE_MAGIC, 8);
    _IBASEputWord(h + 8, IBASE_VERSION);
    _IBASEputWord(h + 12, (uint32_t)OStime());
    _IBASEputWord(h + 16, ib->buckets);
    _IBASEputWord(h + 20, ib->records);
    _IBASEputWord(h + 24, ib->longestKey);
    _IBASEputWord(h + 28, IBASE_HASH_MODE);
    memset(h + 32, 0xA5, IBASE_HEADER - 32);
}

}  // namespace

int _IBASEwriteHeader(_Ibase* ib, _Bio* stream, const uint32_t* table) {
    unsigned char h[IBASE_HEADER];
    encodeHeader(ib, h);
    if (BIOmemWrite(stream, h, IBASE_HEADER, 0) != (int)IBASE_HEADER) return _IBASEfail(IBASE_SHORT_WRITE), 0;
    std::vector<unsigned char> raw((size_t)ib->buckets * 4);
    for (uint32_t i = 0; i < ib->buckets; i++) _IBASEputWord(raw.data() + 4 * i, table ? table[i] : 0);
    if (!raw.empty() && BIOmemWrite(stream, raw.data(), (int)raw.size(), IBASE_HEADER) != (int)raw.size())
        return _IBASEfail(IBASE_SHORT_WRITE), 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Creating.

namespace {

// Buckets of a new file: a fifteenth of the size hint (a hint of 0 or less counts as the default), 1 to the
// most buckets.
uint32_t bucketCount(int sizeHint) {
    if (sizeHint <= 0) sizeHint = IBASE_DEFAULT_HINT;
    long buckets = sizeHint / 15;
    if (buckets < 1) buckets = 1;
    if (buckets > (long)IBASE_MAX_BUCKETS) buckets = IBASE_MAX_BUCKETS;
    return (uint32_t)buckets;
}

_Ibase* createFile(int folder, const char* path, int sizeHint, int lookupFlag) {
    if (!_IBASEtakePool()) return nullptr;
    _Ibase* ib = (_Ibase*)OScalloc((int)sizeof(_Ibase));
    size_t n = strlen(path);
    if (ib) ib->path = (char*)OSmalloc((int)n + 1);
    if (!ib || !ib->path) {
        if (ib) OSfree(ib);
        ERRerrNum(nullptr, 8000, "record base");
        _IBASEreleasePool();
        _IBASEfail(IBASE_NO_MEMORY);
        return nullptr;
    }
    memcpy(ib->path, path, n + 1);
    ib->inFolder = folder != AT_FDCWD;
    ib->folder = folder;
    ib->buckets = bucketCount(sizeHint);
    ib->hashMode = IBASE_HASH_MODE;
    ib->mode = 1;
    ib->lookup = lookupFlag;
    ib->table = (uint32_t*)OScalloc((int)(4 * ib->buckets));
    auto fail = [&](int code) -> _Ibase* {
        _IBASEfreeImage(ib);
        if (ib->stream) BIOdestroy(ib->stream);
        OSfree(ib->table);
        OSfree(ib->path);
        OSfree(ib);
        _IBASEreleasePool();
        _IBASEfail(code);
        return nullptr;
    };
    if (!ib->table) return fail(IBASE_NO_MEMORY);
    // An existing file is replaced rather than truncated where its directory allows: a reader may have it
    // mapped (see IBASEnewRead), and its pages must stay readable until that reader closes it.
    unlinkat(folder, path, 0);
    ib->stream = BIOnewRegularAt(_IBASEpool(), folder, path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!ib->stream) {
        _IBASE__SYS_ERRNO = errno;
        return fail(IBASE_SHORT_WRITE);
    }
    // The file is held in memory from the start (header and empty bucket table), as far as it fits.
    long tableEnd = _IBASEtableEnd(ib);
    if (_IBASEnewImage(ib, tableEnd)) {
        unsigned char h[IBASE_HEADER];
        encodeHeader(ib, h);
        memcpy(ib->image, h, IBASE_HEADER);
    } else if (!_IBASEwriteHeader(ib, ib->stream, ib->table)) {
        return fail(IBASE_SHORT_WRITE);
    }
    ib->size = tableEnd;
    return ib;
}

}  // namespace

_Ibase* IBASEnew(const char* path, int mode, int sizeHint, int lookupFlag) {
    return IBASEnewAt(AT_FDCWD, path, mode, sizeHint, lookupFlag);
}

_Ibase* IBASEnewAt(int folder, const char* path, int mode, int sizeHint, int lookupFlag) {
    if (!path || (folder < 0 && folder != AT_FDCWD)) {
        _IBASEfail(IBASE_BAD_ARGUMENT);
        return nullptr;
    }
    if (mode == 0) return IBASEnewReadAt(folder, path, 1);
    if (mode != 1) {
        _IBASEfail(IBASE_BAD_MODE);
        return nullptr;
    }
    return createFile(folder, path, sizeHint, lookupFlag);
}

// ---------------------------------------------------------------------------------------------------------
// Reserving records.

namespace {

// Insertion by lookup. keepEmpty: a new record without data keeps data offset 0 (used when an append
// falls back to lookup, so that the record reads back as it would have been appended).
long insertByLookup(_Ibase* ib, const char* key, int keyLength, int dataLength, IbaseNode* node, bool isInline,
                    long value1, long value2, bool keepEmpty) {
    IbaseNode last;
    long lastOffset;
    int link;
    uint32_t bucket = _IBASEgetHashKey(key, keyLength, ib->buckets, ib->hashMode);
    long found = _IBASEfindRec(ib, key, keyLength, &last, &lastOffset, &link);
    if (found < 0 && _IBASE__ERRNO != IBASE_NOT_FOUND) return -1;
    if (found < 0) {
        long offset = endSpace(ib, (long)IBASE_NODE + keyLength + dataLength);
        if (offset < 0) return -1;
        node->keyLength = (uint32_t)keyLength;
        node->smaller = node->larger = 0;
        if (isInline) {
            node->dataOffset = (uint32_t)value2 | IBASE_INLINE;
            node->dataLength = (uint32_t)value1;
        } else {
            node->dataLength = (uint32_t)dataLength;
            node->dataOffset = (keepEmpty && dataLength == 0) ? 0 : (uint32_t)(offset + IBASE_NODE + keyLength);
        }
        if (!writeNode(ib, offset, node, key)) return -1;
        if (!isInline && !reserveArea(ib, offset + IBASE_NODE + keyLength, dataLength)) return -1;
        if (lastOffset < 0) {
            ib->table[bucket] = (uint32_t)offset;
        } else {
            if (link == IBASE_LINK_SMALLER)
                last.smaller = (uint32_t)offset;
            else
                last.larger = (uint32_t)offset;
            if (!writeNode(ib, lastOffset, &last, nullptr)) return -1;
        }
        ib->records++;
        return offset;
    }
    // Present: reuse or move the data area.
    *node = last;
    long offset = lastOffset;
    bool hadArea = _IBASEhasArea(last);
    if (hadArea && !_IBASEcheckArea(ib, &last)) return -1;
    long oldStart = hadArea ? (long)last.dataOffset : 0;
    long oldLength = hadArea ? (long)last.dataLength : 0;
    if (isInline) {
        if (hadArea) _IBASEaddFree(ib, oldStart, oldLength);
        node->dataOffset = (uint32_t)value2 | IBASE_INLINE;
        node->dataLength = (uint32_t)value1;
    } else if (hadArea && dataLength <= oldLength) {
        _IBASEaddFree(ib, oldStart + dataLength, oldLength - dataLength);
        node->dataLength = (uint32_t)dataLength;
    } else {
        if (hadArea) _IBASEaddFree(ib, oldStart, oldLength);
        long start = dataLength > 0 ? _IBASEgetFree(ib, dataLength) : -1;
        if (start < 0) {
            if (dataLength == 0 && keepEmpty) {
                start = 0;
            } else if (dataLength == 0) {
                start = offset + IBASE_NODE + keyLength;
            } else {
                start = endSpace(ib, dataLength);
                if (start < 0) return -1;
            }
        }
        node->dataOffset = (uint32_t)start;
        node->dataLength = (uint32_t)dataLength;
    }
    if (!writeNode(ib, offset, node, nullptr)) return -1;
    if (!isInline && !reserveArea(ib, node->dataOffset, dataLength)) return -1;
    return offset;
}

}  // namespace

long _IBASEallocRec(_Ibase* ib, const char* key, int keyLength, int dataLength, IbaseNode* node, long value1,
                    long value2, int lookupFlag) {
    if (!ib || !key || keyLength < 0 || dataLength < 0) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (ib->mode != 1 || !ib->stream) return _IBASEfail(IBASE_NOT_WRITABLE);
    bool isInline = value1 != 0 && dataLength == 0;
    if (isInline && (value2 < 0 || (unsigned long)value2 >= IBASE_INLINE || value1 < 0 ||
                     (unsigned long)value1 > 0xffffffffUL))
        return _IBASEfail(IBASE_BAD_ARGUMENT);
    if ((uint32_t)keyLength > ib->longestKey) ib->longestKey = (uint32_t)keyLength;
    uint32_t bucket = _IBASEgetHashKey(key, keyLength, ib->buckets, ib->hashMode);
    if (lookupFlag) return insertByLookup(ib, key, keyLength, dataLength, node, isInline, value1, value2, false);

    // Append: only a key sorting after every key of the bucket keeps the bucket searchable; any other key
    // is inserted by lookup, so that a key out of order is never lost. The largest key is the end of the
    // larger links from the head: the head itself while keys come in order, deeper in a bucket that was
    // restructured or had keys inserted by lookup.
    uint32_t head = ib->table[bucket];
    if (head != 0) {
        IbaseNode h;
        long largest = head;
        long limit = _IBASEwalkLimit(ib);
        for (long steps = 0;; steps++) {
            if (steps >= limit) return _IBASEfail(IBASE_DAMAGED);
            if (!_IBASEreadNode(ib, largest, &h)) return -1;
            if (h.larger == 0) break;
            largest = h.larger;
        }
        // The largest key, compared in place where the file is held or mapped.
        uint32_t storedLength = std::min<uint32_t>(h.keyLength, (uint32_t)keyLength + 1);
        char small[256];
        std::vector<char> big;
        const char* stored = small;
        if (ib->map) {
            stored = (const char*)ib->map + largest + IBASE_NODE;
        } else {
            if (storedLength > sizeof small) {
                big.resize(storedLength);
                stored = big.data();
            }
            if (!_IBASEreadNode(ib, largest, &h, (char*)stored, storedLength)) return -1;
        }
        if (IBASEbcomp(key, keyLength, stored, (int)storedLength) <= 0)
            return insertByLookup(ib, key, keyLength, dataLength, node, isInline, value1, value2, true);
    }
    long offset = endSpace(ib, (long)IBASE_NODE + keyLength + dataLength);
    if (offset < 0) return -1;
    node->keyLength = (uint32_t)keyLength;
    node->smaller = head;
    node->larger = 0;
    if (isInline) {
        node->dataOffset = (uint32_t)value2 | IBASE_INLINE;
        node->dataLength = (uint32_t)value1;
    } else if (dataLength > 0) {
        node->dataOffset = (uint32_t)(offset + IBASE_NODE + keyLength);
        node->dataLength = (uint32_t)dataLength;
    } else {
        node->dataOffset = node->dataLength = 0;
    }
    if (!writeNode(ib, offset, node, key)) return -1;
    if (!isInline && !reserveArea(ib, node->dataOffset, dataLength)) return -1;
    ib->table[bucket] = (uint32_t)offset;
    ib->records++;
    return offset;
}

int IBASEaddRec(_Ibase* ib, const char* key, int keyLength, const char* data, int dataLength, long value1,
                long value2) {
    if (!ib || !key) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (keyLength == 0) keyLength = (int)strlen(key);
    IbaseNode node;
    if (_IBASEallocRec(ib, key, keyLength, dataLength, &node, value1, value2, ib->lookup) < 0) return -1;
    if (data && dataLength > 0 && _IBASEhasArea(node) && !writeAt(ib, data, dataLength, node.dataOffset))
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Record streams.

_IbaseRecStream* IBASEallocRecStream(_Ibase* ib, const char* key, int keyLength, int dataLength, long value1,
                                     long value2, int sortedInsert) {
    if (!ib || dataLength < 0) {
        _IBASEfail(IBASE_BAD_ARGUMENT);
        return nullptr;
    }
    if (ib->mode != 1 || !ib->stream) {
        _IBASEfail(IBASE_NOT_WRITABLE);
        return nullptr;
    }
    _IbaseRecStream* s = (_IbaseRecStream*)OScalloc((int)sizeof(_IbaseRecStream));
    if (!s) {
        ERRerrNum(nullptr, 8000, "record stream");
        _IBASEfail(IBASE_NO_MEMORY);
        return nullptr;
    }
    s->ib = ib;
    if (key) {
        if (keyLength == 0) keyLength = (int)strlen(key);
        IbaseNode node;
        if (_IBASEallocRec(ib, key, keyLength, dataLength, &node, value1, value2, sortedInsert) < 0) {
            OSfree(s);
            return nullptr;
        }
        s->keyed = 1;
        if (_IBASEhasArea(node)) {
            s->dataOffset = node.dataOffset;
            s->dataLength = node.dataLength;
        }
    } else {
        long offset = endSpace(ib, dataLength);
        if (offset < 0 || !reserveArea(ib, offset, dataLength)) {
            OSfree(s);
            return nullptr;
        }
        s->dataOffset = offset;
        s->dataLength = dataLength;
    }
    return s;
}

_IbaseRecStream* IBASEnewRecStream(_Ibase* ib, const char* key, int keyLength) {
    if (!ib || !key || keyLength < 0) {
        _IBASEfail(IBASE_BAD_ARGUMENT);
        return nullptr;
    }
    if (keyLength == 0) keyLength = (int)strlen(key);
    IbaseNode node;
    long nodeOffset;
    int link;
    if (_IBASEfindRec(ib, key, keyLength, &node, &nodeOffset, &link) < 0) return nullptr;
    if (!_IBASEcheckArea(ib, &node)) return nullptr;
    _IbaseRecStream* s = (_IbaseRecStream*)OScalloc((int)sizeof(_IbaseRecStream));
    if (!s) {
        _IBASEfail(IBASE_NO_MEMORY);
        return nullptr;
    }
    s->ib = ib;
    s->keyed = 1;
    if (_IBASEhasArea(node)) {
        s->dataOffset = node.dataOffset;
        s->dataLength = node.dataLength;
    }
    return s;
}

int IBASEwriteRecStream(_IbaseRecStream* s, const char* bytes, int n) {
    if (!s || (!bytes && n > 0) || n < 0) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (s->ib->mode != 1 || !s->ib->stream) return _IBASEfail(IBASE_NOT_WRITABLE);
    long room = s->dataLength - s->written;
    if (n > room) n = (int)room;
    if (n <= 0) return 0;
    if (!writeAt(s->ib, bytes, n, s->dataOffset + s->written)) return -1;
    s->written += n;
    return n;
}

int IBASEdestroyRecStream(_IbaseRecStream* s) {
    if (!s) return 0;
    if (!s->keyed && s->ib && s->ib->mode == 1) _IBASEaddFree(s->ib, s->dataOffset, s->dataLength);
    OSfree(s);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Restructuring.

namespace {

// Sequential writer of the new file through one buffer.
class FileOut {
  public:
    explicit FileOut(int fd) : fd_(fd) { buffer_.resize(1 << 16); }
    // Room for n bytes at the end of what is written; null when writing failed.
    char* room(size_t n) {
        if (used_ + n > buffer_.size() && !flush()) return nullptr;
        if (n > buffer_.size()) buffer_.resize(n);
        char* p = buffer_.data() + used_;
        used_ += n;
        return p;
    }
    bool put(const void* bytes, size_t n) {
        char* p = room(n);
        if (!p) return false;
        memcpy(p, bytes, n);
        return true;
    }
    bool flush() {
        size_t done = 0;
        while (done < used_) {
            ssize_t w = write(fd_, buffer_.data() + done, used_ - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += (size_t)w;
        }
        used_ = 0;
        return true;
    }

  private:
    int fd_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// One record of the bucket being restructured. Its key lies at keyAt: in the file where it is held or
// mapped, else in the bucket's own copy of the keys.
struct Rec {
    IbaseNode node;
    uint32_t keyAt;
    uint32_t newOffset;
    uint32_t newData;
    int smaller;  // indexes into the bucket's array
    int larger;
};

Rec newRec(const IbaseNode& node, uint32_t keyAt) {
    Rec r;
    r.node = node;
    r.keyAt = keyAt;
    r.newOffset = r.newData = 0;
    r.smaller = r.larger = -1;
    return r;
}

// Records of a file read through the stream: the keys are copied into keys.
struct Collected {
    std::vector<Rec>* recs;
    std::string* keys;
};

int collect(void* data, long, const IbaseNode* node, const char* key) {
    auto* c = (Collected*)data;
    c->recs->push_back(newRec(*node, (uint32_t)c->keys->size()));
    c->keys->append(key, node->keyLength);
    return 1;
}

// The records of one bucket of a file held in memory or mapped, in the order of an in-order walk of its
// tree (the walk and checks of _IBASEinorder: nodes inside the file, at most as many as the file can
// hold); keys are left where they are. 1, or 0 with the code set.
int collectInPlace(_Ibase* ib, uint32_t bucket, std::vector<Rec>& recs,
                   std::vector<std::pair<uint32_t, IbaseNode>>& stack) {
    long budget = _IBASEwalkLimit(ib);
    stack.clear();
    auto descend = [&](uint32_t offset) {
        while (offset != 0) {
            if (--budget < 0) return _IBASEfail(IBASE_DAMAGED), 0;
            IbaseNode node;
            if (!_IBASEreadNode(ib, offset, &node)) return 0;
            stack.emplace_back(offset, node);
            offset = node.smaller;
        }
        return 1;
    };
    if (!descend(ib->table[bucket])) return 0;
    while (!stack.empty()) {
        std::pair<uint32_t, IbaseNode> top = stack.back();
        stack.pop_back();
        recs.push_back(newRec(top.second, top.first + IBASE_NODE));
        if (!descend(top.second.larger)) return 0;
    }
    return 1;
}

// Builds the balanced tree over recs[lo..hi] and lists it in pre-order; the root's index.
int balance(std::vector<Rec>& recs, int lo, int hi, std::vector<int>& order) {
    if (lo > hi) return -1;
    int mid = lo + (hi - lo) / 2;
    order.push_back(mid);
    recs[mid].smaller = balance(recs, lo, mid - 1, order);
    recs[mid].larger = balance(recs, mid + 1, hi, order);
    return mid;
}

// A restructuring reads every bucket's records, which an appending writer left spread over the whole file:
// it reads them from a read-only mapping of the file rather than block by block through the small shared
// pool. The stream is closed and reopened first, so that every block written so far is in the file. 1 (the
// handle mapped, or left to its stream when the file cannot be mapped), or 0 with code 7 or 4.
int mapForReading(_Ibase* ib, void** map) {
    *map = nullptr;
    if (ib->image) return 1;  // read where it is held
    int flushed = BIOdestroy(ib->stream) == 0;
    ib->stream = BIOnewRegularAt(_IBASEpool(), _IBASEfolder(ib), ib->path, O_RDWR);
    if (!flushed) return _IBASEfail(IBASE_SHORT_WRITE), 0;
    if (!ib->stream) return _IBASEfail(IBASE_REOPEN_FAILED), 0;
    int fd = OSopenRegularAt(_IBASEfolder(ib), ib->path);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && ib->size > 0 && (long)st.st_size >= ib->size) {
        void* m = mmap(nullptr, (size_t)ib->size, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            *map = m;
            ib->map = (const unsigned char*)m;
        }
    }
    if (fd >= 0) close(fd);
    return 1;
}

void unmap(_Ibase* ib, void* map) {
    if (map) munmap(map, (size_t)ib->size);
    if (!ib->image) ib->map = nullptr;
}

// Replaces the handle's file by the finished temporary file and reopens it for reading and writing.
int takeOver(_Ibase* ib, const std::string& temp) {
    int folder = _IBASEfolder(ib);
    if (!syncFile(folder, temp)) {
        unlinkat(folder, temp.c_str(), 0);
        return _IBASEfail(IBASE_SHORT_WRITE);
    }
    // The new file replaces one held in memory, which is let go: the handle goes on with the stream on
    // the new file.
    _IBASEfreeImage(ib);
    // The old stream's cached blocks are written back before the new file replaces it.
    BIOdestroy(ib->stream);
    ib->stream = nullptr;
    int renamed = renameat(folder, temp.c_str(), folder, ib->path) == 0;
    if (!renamed) {
        _IBASE__SYS_ERRNO = errno;
        unlinkat(folder, temp.c_str(), 0);
    }
    ib->stream = BIOnewRegularAt(_IBASEpool(), _IBASEfolder(ib), ib->path, O_RDWR);
    if (!renamed) return _IBASEfail(IBASE_RENAME_FAILED);
    if (!ib->stream) return _IBASEfail(IBASE_REOPEN_FAILED);
    return 0;
}

}  // namespace

int IBASErestructure(_Ibase* ib, const char* directory) {
    if (!ib) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (ib->mode != 1 || !ib->stream) return _IBASEfail(IBASE_NOT_WRITABLE);
    std::string temp = tempPath(ib->path, directory);
    const int folder = _IBASEfolder(ib);
    // The new file is written from its start to its end in one pass (buckets in order, each its nodes in
    // pre-order and then their data), through one buffer; only the header and bucket table are written
    // again at the end.
    int fd = OSopenRegularFlagsAt(folder, temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        _IBASE__SYS_ERRNO = errno;
        return _IBASEfail(IBASE_SHORT_WRITE);
    }
    void* map = nullptr;
    auto fail = [&]() {
        int code = _IBASE__ERRNO;
        close(fd);
        unlinkat(folder, temp.c_str(), 0);
        unmap(ib, map);
        _IBASE__ERRNO = code;
        return -1;
    };
    if (!mapForReading(ib, &map)) return fail();
    FileOut out(fd);
    std::vector<uint32_t> table(ib->buckets, 0);
    auto putHeader = [&](uint32_t records) {
        unsigned char h[IBASE_HEADER];
        uint32_t oldRecords = ib->records;
        ib->records = records;
        encodeHeader(ib, h);
        ib->records = oldRecords;
        if (!out.put(h, IBASE_HEADER)) return false;
        for (uint32_t b = 0; b < ib->buckets; b++) {
            char* w = out.room(4);
            if (!w) return false;
            _IBASEputWord((unsigned char*)w, table[b]);
        }
        return true;
    };
    if (!putHeader(0)) return _IBASEfail(IBASE_SHORT_WRITE), fail();
    long pos = _IBASEtableEnd(ib);
    uint32_t records = 0;
    std::vector<Rec> recs;
    std::vector<int> order;
    std::string keys;
    std::vector<std::pair<uint32_t, IbaseNode>> stack;
    Collected collected{&recs, &keys};
    for (uint32_t b = 0; b < ib->buckets; b++) {
        if (ib->table[b] == 0) continue;
        recs.clear();
        order.clear();
        keys.clear();
        if (ib->map ? !collectInPlace(ib, b, recs, stack) : !_IBASEinorder(ib, b, collect, &collected))
            return fail();
        const char* keyBase = ib->map ? (const char*)ib->map : keys.data();
        auto before = [keyBase](const Rec& x, const Rec& y) {
            return IBASEbcomp(keyBase + x.keyAt, (int)x.node.keyLength, keyBase + y.keyAt, (int)y.node.keyLength) < 0;
        };
        // In key order, whatever order the records were added in: a bucket whose links were out of order
        // becomes a correct tree again. The in-order walk of a sound tree is in key order already, which
        // one look at each neighbouring pair shows.
        if (!std::is_sorted(recs.begin(), recs.end(), before)) std::stable_sort(recs.begin(), recs.end(), before);
        int root = balance(recs, 0, (int)recs.size() - 1, order);
        for (int i : order) {
            recs[i].newOffset = (uint32_t)pos;
            pos += IBASE_NODE + (long)recs[i].node.keyLength;
            if (pos > (long)IBASE_MAX_OFFSET) return _IBASEfail(IBASE_SHORT_WRITE), fail();
        }
        for (int i : order) {
            if (!_IBASEhasArea(recs[i].node)) continue;
            if (!_IBASEcheckArea(ib, &recs[i].node)) return fail();
            recs[i].newData = (uint32_t)pos;
            pos += recs[i].node.dataLength;
            if (pos > (long)IBASE_MAX_OFFSET) return _IBASEfail(IBASE_SHORT_WRITE), fail();
        }
        for (int i : order) {
            Rec& r = recs[i];
            IbaseNode n = r.node;
            if (_IBASEhasArea(n)) n.dataOffset = r.newData;
            n.smaller = r.smaller >= 0 ? recs[r.smaller].newOffset : 0;
            n.larger = r.larger >= 0 ? recs[r.larger].newOffset : 0;
            char* w = out.room(IBASE_NODE + n.keyLength);
            if (!w) return _IBASEfail(IBASE_SHORT_WRITE), fail();
            _IBASEencodeNode(&n, (unsigned char*)w);
            memcpy(w + IBASE_NODE, keyBase + r.keyAt, n.keyLength);
        }
        for (int i : order) {
            Rec& r = recs[i];
            if (!_IBASEhasArea(r.node)) continue;
            long length = r.node.dataLength;
            for (long done = 0; done < length;) {
                long piece = std::min<long>(length - done, 1 << 16);
                char* w = out.room((size_t)piece);
                if (!w) return _IBASEfail(IBASE_SHORT_WRITE), fail();
                if (ib->map)
                    memcpy(w, ib->map + r.node.dataOffset + done, (size_t)piece);
                else if (BIOmemRead(ib->stream, w, (int)piece, (long)r.node.dataOffset + done) != (int)piece)
                    return _IBASEfail(IBASE_SHORT_READ), fail();
                done += piece;
            }
        }
        table[b] = recs[root].newOffset;
        records += (uint32_t)recs.size();
    }
    if (!out.flush() || lseek(fd, 0, SEEK_SET) != 0 || !putHeader(records) || !out.flush())
        return _IBASEfail(IBASE_SHORT_WRITE), fail();
    if (close(fd) != 0) {
        unlinkat(folder, temp.c_str(), 0);
        unmap(ib, map);
        return _IBASEfail(IBASE_SHORT_WRITE);
    }
    unmap(ib, map);
    if (takeOver(ib, temp) != 0) return -1;
    std::copy(table.begin(), table.end(), ib->table);
    ib->records = records;
    ib->size = pos;
    _IBASEfreeFreeList(ib);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Rehashing.

namespace {

struct CopyState {
    _Ibase* from;
    _Ibase* to;
};

int copyRecord(void* data, long, const IbaseNode* node, const char* key) {
    auto* st = (CopyState*)data;
    IbaseNode n;
    if (_IBASEisInline(*node)) {
        return _IBASEallocRec(st->to, key, (int)node->keyLength, 0, &n, (long)node->dataLength,
                              (long)(node->dataOffset & ~IBASE_INLINE), st->to->lookup) >= 0;
    }
    if (node->dataOffset == 0)
        return _IBASEallocRec(st->to, key, (int)node->keyLength, 0, &n, 0, 0, st->to->lookup) >= 0;
    if (!_IBASEcheckArea(st->from, node)) return 0;
    if (_IBASEallocRec(st->to, key, (int)node->keyLength, (int)node->dataLength, &n, 0, 0, st->to->lookup) < 0)
        return 0;
    // Through the new file's own writes, which land where it is held.
    char buffer[IBASE_COPY];
    for (long done = 0; done < (long)node->dataLength;) {
        int piece = (int)std::min<long>((long)node->dataLength - done, IBASE_COPY);
        if (st->from->map)
            memcpy(buffer, st->from->map + node->dataOffset + done, (size_t)piece);
        else if (BIOmemRead(st->from->stream, buffer, piece, (long)node->dataOffset + done) != piece)
            return _IBASEfail(IBASE_SHORT_READ), 0;
        if (!writeAt(st->to, buffer, piece, (long)n.dataOffset + done)) return 0;
        done += piece;
    }
    return 1;
}

}  // namespace

int IBASErehash(_Ibase* ib, const char* directory) {
    if (!ib) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (ib->mode != 1 || !ib->stream) return _IBASEfail(IBASE_NOT_WRITABLE);
    std::string temp = tempPath(ib->path, directory);
    _Ibase* fresh =
        createFile(_IBASEfolder(ib), temp.c_str(), (int)std::min<uint32_t>(ib->records, 0x7fffffff), ib->lookup);
    if (!fresh) return _IBASEfail(IBASE_REOPEN_FAILED);
    CopyState st{ib, fresh};
    bool ok = true;
    for (uint32_t b = 0; ok && b < ib->buckets; b++)
        if (ib->table[b]) ok = _IBASEinorder(ib, b, copyRecord, &st) != 0;
    if (ok) ok = _IBASEflushImage(fresh) && _IBASEwriteHeader(fresh, fresh->stream, fresh->table) != 0;
    int code = _IBASE__ERRNO;
    int closed = BIOdestroy(fresh->stream);
    fresh->stream = nullptr;
    if (ok && closed != 0) {
        ok = false;
        code = IBASE_SHORT_WRITE;
    }
    if (!ok) {
        unlinkat(_IBASEfolder(ib), temp.c_str(), 0);
        IBASEdestroyRead(fresh);
        return _IBASEfail(code);
    }
    if (takeOver(ib, temp) != 0) {
        code = _IBASE__ERRNO;
        IBASEdestroyRead(fresh);
        return _IBASEfail(code);
    }
    std::swap(ib->table, fresh->table);
    ib->buckets = fresh->buckets;
    ib->records = fresh->records;
    ib->longestKey = fresh->longestKey;
    ib->size = fresh->size;
    _IBASEfreeFreeList(ib);
    IBASEdestroyRead(fresh);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Writing a whole file in one pass.

namespace {

// Place of one record in the file being written.
struct Placed {
    uint32_t bucket;
    uint32_t index;       // into the caller's records
    uint32_t node = 0;    // offset of its node
    uint32_t data = 0;    // offset of its data area (0: none)
    int smaller = -1;     // into the bucket's run of the sorted array
    int larger = -1;
    bool area = false;    // has a data area (possibly empty, see below)
};

// Lists recs[lo..hi] as a balanced tree in pre-order, as restructuring does; the root's index.
int balancePlaced(std::vector<Placed>& recs, int lo, int hi, std::vector<int>& order) {
    if (lo > hi) return -1;
    int mid = lo + (hi - lo) / 2;
    order.push_back(mid);
    recs[(size_t)mid].smaller = balancePlaced(recs, lo, mid - 1, order);
    recs[(size_t)mid].larger = balancePlaced(recs, mid + 1, hi, order);
    return mid;
}

}  // namespace

int IBASEwriteWhole(const char* path, const char* directory, int sizeHint, const IbaseRecord* records, long count,
                    IbaseFill fill, void* user) {
    return IBASEwriteWholeAt(AT_FDCWD, path, directory, sizeHint, records, count, fill, user);
}

int IBASEwriteWholeAt(int folder, const char* path, const char* directory, int sizeHint, const IbaseRecord* records,
                      long count, IbaseFill fill, void* user) {
    if (!path || (folder < 0 && folder != AT_FDCWD) || count < 0 || (count > 0 && !records) || count > (long)UINT32_MAX)
        return _IBASEfail(IBASE_BAD_ARGUMENT);
    _Ibase shape{};
    shape.buckets = bucketCount(sizeHint);
    shape.hashMode = IBASE_HASH_MODE;
    std::vector<Placed> placed;
    placed.reserve((size_t)count);
    auto keyLength = [records](uint32_t i) {
        const IbaseRecord& r = records[i];
        return r.keyLength > 0 ? r.keyLength : (int)strlen(r.key);
    };
    for (long i = 0; i < count; i++) {
        const IbaseRecord& r = records[i];
        if (!r.key || r.keyLength < 0 || r.dataLength < 0 || (r.dataLength > 0 && !r.data && !fill))
            return _IBASEfail(IBASE_BAD_ARGUMENT);
        int n = keyLength((uint32_t)i);
        bool isInline = r.value1 != 0 && r.dataLength == 0;
        if (isInline && (r.value2 < 0 || (unsigned long)r.value2 >= IBASE_INLINE || r.value1 < 0 ||
                         (unsigned long)r.value1 > 0xffffffffUL))
            return _IBASEfail(IBASE_BAD_ARGUMENT);
        if ((uint32_t)n > shape.longestKey) shape.longestKey = (uint32_t)n;
        Placed p;
        p.bucket = _IBASEgetHashKey(r.key, n, shape.buckets, shape.hashMode);
        p.index = (uint32_t)i;
        p.area = r.dataLength > 0;
        placed.push_back(p);
    }
    // By bucket, then key; of equal keys the last given stays (a record added again replaces the first). A
    // record without data that replaces one with a data area keeps an empty area where the old one was,
    // as a replacement in place does.
    // The records are dealt into their buckets in the order given, then each bucket's few are put in key
    // order by a stable insertion sort (records given again stay in the order given).
    {
        std::vector<uint32_t> bucketStart((size_t)shape.buckets + 1, 0);
        for (const Placed& p : placed) bucketStart[p.bucket + 1]++;
        for (uint32_t b = 0; b < shape.buckets; b++) bucketStart[b + 1] += bucketStart[b];
        std::vector<Placed> dealt(placed.size());
        std::vector<uint32_t> next(bucketStart.begin(), bucketStart.end() - 1);
        for (const Placed& p : placed) dealt[next[p.bucket]++] = p;
        placed.swap(dealt);
        auto before = [&](const Placed& x, const Placed& y) {
            return IBASEbcomp(records[x.index].key, keyLength(x.index), records[y.index].key, keyLength(y.index)) < 0;
        };
        for (uint32_t b = 0; b < shape.buckets; b++) {
            // A bucket of fewer than two records is in order already (and an empty build has no array
            // to point into).
            if (bucketStart[b + 1] - bucketStart[b] < 2) continue;
            Placed* first = placed.data() + bucketStart[b];
            Placed* last = placed.data() + bucketStart[b + 1];
            if (last - first > 32) {
                std::stable_sort(first, last, before);
                continue;
            }
            for (Placed* i = first + 1; i < last; i++) {
                if (!before(*i, i[-1])) continue;
                Placed moving = *i;
                Placed* j = i;
                for (; j > first && before(moving, j[-1]); j--) *j = j[-1];
                *j = moving;
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < placed.size(); i++) {
        if (kept > 0 && placed[kept - 1].bucket == placed[i].bucket &&
            IBASEbcomp(records[placed[kept - 1].index].key, keyLength(placed[kept - 1].index),
                       records[placed[i].index].key, keyLength(placed[i].index)) == 0) {
            const IbaseRecord& r = records[placed[i].index];
            if (placed[kept - 1].area && r.dataLength == 0 && r.value1 == 0) placed[i].area = true;
            kept--;
        }
        placed[kept++] = placed[i];
    }
    placed.resize(kept);
    shape.records = (uint32_t)kept;

    // Layout: bucket by bucket, the nodes of its balanced tree in pre-order, then their data areas.
    std::vector<uint32_t> table(shape.buckets, 0);
    std::vector<int> order;       // pre-order of every bucket, as indexes into placed
    std::vector<size_t> starts;   // where each bucket's part of `order` begins
    order.reserve(kept);
    long pos = _IBASEtableEnd(&shape);
    for (size_t lo = 0; lo < kept;) {
        size_t hi = lo;
        while (hi < kept && placed[hi].bucket == placed[lo].bucket) hi++;
        size_t first = order.size();
        starts.push_back(first);
        int root = balancePlaced(placed, (int)lo, (int)hi - 1, order);
        for (size_t k = first; k < order.size(); k++) {
            Placed& p = placed[(size_t)order[k]];
            p.node = (uint32_t)pos;
            pos += IBASE_NODE + (long)keyLength(p.index);
            if (pos > (long)IBASE_MAX_OFFSET) return _IBASEfail(IBASE_SHORT_WRITE);
        }
        for (size_t k = first; k < order.size(); k++) {
            Placed& p = placed[(size_t)order[k]];
            const IbaseRecord& r = records[p.index];
            if (!p.area) continue;
            p.data = (uint32_t)pos;
            pos += r.dataLength;
            if (pos > (long)IBASE_MAX_OFFSET) return _IBASEfail(IBASE_SHORT_WRITE);
        }
        table[placed[lo].bucket] = placed[(size_t)root].node;
        lo = hi;
    }
    starts.push_back(order.size());

    std::string temp = tempPath(path, directory);
    int fd = OSopenRegularFlagsAt(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        _IBASE__SYS_ERRNO = errno;
        return _IBASEfail(IBASE_SHORT_WRITE);
    }
    auto fail = [&](int code) {
        close(fd);
        unlinkat(folder, temp.c_str(), 0);
        return _IBASEfail(code);
    };
    FileOut out(fd);
    {
        unsigned char h[IBASE_HEADER];
        encodeHeader(&shape, h);
        if (!out.put(h, IBASE_HEADER)) return fail(IBASE_SHORT_WRITE);
        for (uint32_t b = 0; b < shape.buckets; b++) {
            char* w = out.room(4);
            if (!w) return fail(IBASE_SHORT_WRITE);
            _IBASEputWord((unsigned char*)w, table[b]);
        }
    }
    for (size_t s = 0; s + 1 < starts.size(); s++) {
        for (size_t k = starts[s]; k < starts[s + 1]; k++) {
            const Placed& p = placed[(size_t)order[k]];
            const IbaseRecord& r = records[p.index];
            IbaseNode n;
            n.keyLength = (uint32_t)keyLength(p.index);
            if (p.area) {
                n.dataOffset = p.data;
                n.dataLength = (uint32_t)r.dataLength;
            } else if (r.value1 != 0) {
                n.dataOffset = (uint32_t)r.value2 | IBASE_INLINE;
                n.dataLength = (uint32_t)r.value1;
            } else {
                n.dataOffset = n.dataLength = 0;
            }
            n.smaller = p.smaller >= 0 ? placed[(size_t)p.smaller].node : 0;
            n.larger = p.larger >= 0 ? placed[(size_t)p.larger].node : 0;
            char* w = out.room(IBASE_NODE + n.keyLength);
            if (!w) return fail(IBASE_SHORT_WRITE);
            _IBASEencodeNode(&n, (unsigned char*)w);
            memcpy(w + IBASE_NODE, r.key, n.keyLength);
        }
        for (size_t k = starts[s]; k < starts[s + 1]; k++) {
            const Placed& p = placed[(size_t)order[k]];
            const IbaseRecord& r = records[p.index];
            if (r.dataLength == 0) continue;
            char* w = out.room((size_t)r.dataLength);
            if (!w) return fail(IBASE_SHORT_WRITE);
            if (r.data)
                memcpy(w, r.data, (size_t)r.dataLength);
            else if (!fill(user, (long)p.index, w))
                return fail(IBASE_SHORT_WRITE);
        }
    }
    if (!out.flush()) return fail(IBASE_SHORT_WRITE);
    // On disk before it takes the name, so that a crash leaves one complete file under it.
    if (fsync(fd) != 0) return fail(IBASE_SHORT_WRITE);
    if (close(fd) != 0) {
        unlinkat(folder, temp.c_str(), 0);
        return _IBASEfail(IBASE_SHORT_WRITE);
    }
    if (renameat(folder, temp.c_str(), folder, path) != 0) {
        _IBASE__SYS_ERRNO = errno;
        unlinkat(folder, temp.c_str(), 0);
        return _IBASEfail(IBASE_RENAME_FAILED);
    }
    return 0;
}
