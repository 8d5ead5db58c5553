// Record bases: opening, closing, lookup and the checks that keep a damaged file from being read outside
// its bounds or walked without end.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "base/bio.h"
#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "engine/ibaseint.h"

int _IBASE__ERRNO = 0;
int _IBASE__SYS_ERRNO = 0;

const char IBASE_MAGIC[9] = {'I', 'B', 'A', 'S', 'E', '*', '*', '*', 0};

namespace {

// One buffered-I/O pool for every open record base of the process.
_BioPool* globalPool = nullptr;
int globalPoolCount = 0;

_Err* ibaseErrors() {
    static _Err* err = ERRnew("Ibase");
    return err;
}

}  // namespace

int _IBASEfail(int code) {
    _IBASE__ERRNO = code;
    return -1;
}

int _IBASEtakePool(void) {
    if (!globalPool) {
        globalPool = BIOnewPool(4096, 24);
        if (!globalPool) {
            _IBASEfail(IBASE_NO_POOL);
            return 0;
        }
    }
    globalPoolCount++;
    return 1;
}

void _IBASEreleasePool(void) {
    if (globalPoolCount <= 0) return;
    if (--globalPoolCount == 0) {
        BIOdestroyPool(globalPool);
        globalPool = nullptr;
    }
}

_BioPool* _IBASEpool(void) { return globalPool; }

void _IBASEdecodeNode(const unsigned char* p, IbaseNode* n) {
    n->dataOffset = _IBASEword(p);
    n->dataLength = _IBASEword(p + 4);
    n->keyLength = _IBASEword(p + 8);
    n->smaller = _IBASEword(p + 12);
    n->larger = _IBASEword(p + 16);
}

void _IBASEencodeNode(const IbaseNode* n, unsigned char* p) {
    _IBASEputWord(p, n->dataOffset);
    _IBASEputWord(p + 4, n->dataLength);
    _IBASEputWord(p + 8, n->keyLength);
    _IBASEputWord(p + 12, n->smaller);
    _IBASEputWord(p + 16, n->larger);
}

uint32_t _IBASEgetHashKey(const char* key, int keyLength, uint32_t buckets, uint32_t hashMode) {
    if (buckets == 0) return 0;
    int n = keyLength;
    if (hashMode == IBASE_HASH_16 && n > 16) n = 16;
    uint32_t x = 0;
    for (int i = 0; i < n; i++) {
        // Bytes 0x80-0xFF are taken as negative and sign-extended: part of the file format.
        uint32_t b = (uint32_t)(int32_t)(signed char)key[i];
        x ^= b << (8 * (i % 4));
    }
    uint32_t sum = 0;
    for (int k = 0; k < 4; k++) {
        sum += (x & 0xFF000000u) >> (8 * k);
        x = x * 31415821u + 1u;
    }
    return sum % buckets;
}

int IBASEbcomp(const char* a, int lengthA, const char* b, int lengthB) {
    int n = lengthA < lengthB ? lengthA : lengthB;
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (int i = 0; i < n; i++)
        if (x[i] != y[i]) return (int)x[i] - (int)y[i];
    return lengthA - lengthB;
}

long _IBASEwalkLimit(const _Ibase* ib) {
    // A walk never visits more nodes than the file has records; a file whose header was never completed
    // (record count 0) is bounded by the nodes that fit in it.
    long fit = (ib->size - _IBASEtableEnd(ib)) / (long)IBASE_NODE + 1;
    if (ib->records > 0 && (long)ib->records < fit) return (long)ib->records + 1;
    return fit > 0 ? fit : 1;
}

int _IBASEreadNode(_Ibase* ib, long offset, IbaseNode* node, char* key, uint32_t keyMax) {
    if (offset < _IBASEtableEnd(ib) || offset > ib->size - (long)IBASE_NODE) {
        _IBASEfail(IBASE_DAMAGED);
        return 0;
    }
    long room = ib->size - offset;
    if (ib->map) {
        // Bounds as below, straight from the mapped file.
        _IBASEdecodeNode(ib->map + offset, node);
        if ((long)node->keyLength > room - (long)IBASE_NODE) {
            _IBASEfail(IBASE_DAMAGED);
            return 0;
        }
        uint32_t n = node->keyLength < keyMax ? node->keyLength : keyMax;
        if (key && n > 0) memcpy(key, ib->map + offset + IBASE_NODE, n);
        return 1;
    }
    // The node and, for a short key, the key bytes come in one read.
    unsigned char small[IBASE_NODE + 64];
    int want = (int)IBASE_NODE;
    if (key && keyMax <= 64) want += (int)keyMax;
    if (want > room) want = (int)room;
    int got = BIOmemRead(ib->stream, small, want, offset);
    if (got < (int)IBASE_NODE) {
        _IBASEfail(IBASE_SHORT_READ);
        return 0;
    }
    _IBASEdecodeNode(small, node);
    if ((long)node->keyLength > room - (long)IBASE_NODE) {
        _IBASEfail(IBASE_DAMAGED);
        return 0;
    }
    if (key) {
        int n = (int)(node->keyLength < keyMax ? node->keyLength : keyMax);
        if (n > 0 && got >= (int)IBASE_NODE + n) {
            memcpy(key, small + IBASE_NODE, (size_t)n);
        } else if (n > 0 && BIOmemRead(ib->stream, key, n, offset + IBASE_NODE) != n) {
            _IBASEfail(IBASE_SHORT_READ);
            return 0;
        }
    }
    return 1;
}

int _IBASEcheckArea(const _Ibase* ib, const IbaseNode* node) {
    if (!_IBASEhasArea(*node)) return 1;
    if ((long)node->dataOffset < _IBASEtableEnd(ib) || (long)node->dataLength > ib->size - (long)node->dataOffset) {
        _IBASEfail(IBASE_DAMAGED);
        return 0;
    }
    return 1;
}

int _IBASEreadArea(_Ibase* ib, const IbaseNode* node, char* buffer) {
    if (!_IBASEhasArea(*node)) {
        _IBASEfail(IBASE_DAMAGED);
        return 0;
    }
    if (!_IBASEcheckArea(ib, node)) return 0;
    int n = (int)node->dataLength;
    if (ib->map) {
        if (n > 0) memcpy(buffer, ib->map + node->dataOffset, (size_t)n);
        return 1;
    }
    if (n > 0 && BIOmemRead(ib->stream, buffer, n, node->dataOffset) != n) {
        _IBASEfail(IBASE_SHORT_READ);
        return 0;
    }
    return 1;
}

long _IBASEfindRec(_Ibase* ib, const char* key, int keyLength, IbaseNode* node, long* nodeOffset, int* link) {
    *nodeOffset = -1;
    *link = IBASE_LINK_BUCKET;
    if (ib->buckets == 0) return _IBASEfail(IBASE_NOT_FOUND);
    // The comparison buffer holds one byte more than the key, so that a longer stored key is seen as such.
    char small[256];
    char* stored = small;
    std::vector<char> big;
    if (!ib->map && keyLength + 1 > (int)sizeof small) {
        big.resize((size_t)keyLength + 1);
        stored = big.data();
    }
    uint32_t bucket = _IBASEgetHashKey(key, keyLength, ib->buckets, ib->hashMode);
    long offset = ib->table[bucket];
    long limit = _IBASEwalkLimit(ib);
    for (long steps = 0; offset != 0; steps++) {
        if (steps >= limit) return _IBASEfail(IBASE_DAMAGED);
        // A file held in memory or mapped is compared in place (the node's check covers its key).
        const char* storedKey = ib->map ? (const char*)ib->map + offset + IBASE_NODE : stored;
        if (!_IBASEreadNode(ib, offset, node, ib->map ? nullptr : stored, (uint32_t)keyLength + 1)) return -1;
        *nodeOffset = offset;
        int storedLength = (int)(node->keyLength < (uint32_t)keyLength + 1 ? node->keyLength : (uint32_t)keyLength + 1);
        int c = IBASEbcomp(storedKey, storedLength, key, keyLength);
        if (c == 0) {
            if (_IBASEisInline(*node)) return 1;
            return (long)node->dataOffset;
        }
        if (c < 0) {
            *link = IBASE_LINK_LARGER;
            offset = node->larger;
        } else {
            *link = IBASE_LINK_SMALLER;
            offset = node->smaller;
        }
    }
    return _IBASEfail(IBASE_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------------------
// Opening and closing.

unsigned char* _IBASEreadWhole(int fd, long size) {
    unsigned char* copy = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
    long done = 0;
    while (copy && done < size) {
        ssize_t n = pread(fd, copy + done, (size_t)(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (copy && done == size) return copy;
    free(copy);
    return nullptr;
}

namespace {

// Largest file open for reading that is read whole into memory rather than mapped.
const long kReadWhole = 1L << 20;

_Ibase* newHandle(const char* path) {
    _Ibase* ib = (_Ibase*)OScalloc((int)sizeof(_Ibase));
    if (!ib) {
        ERRerrNum(ibaseErrors(), 8000, "record base");
        _IBASEfail(IBASE_NO_MEMORY);
        return nullptr;
    }
    size_t n = strlen(path);
    ib->path = (char*)OSmalloc((int)n + 1);
    if (!ib->path) {
        OSfree(ib);
        ERRerrNum(ibaseErrors(), 8000, "record base path");
        _IBASEfail(IBASE_NO_MEMORY);
        return nullptr;
    }
    memcpy(ib->path, path, n + 1);
    return ib;
}

void freeHandle(_Ibase* ib) {
    if (!ib) return;
    if (ib->image)
        _IBASEfreeImage(ib);
    else if (ib->map && ib->mapIsCopy)
        free((void*)ib->map);
    else if (ib->map)
        munmap((void*)ib->map, (size_t)ib->size);
    if (ib->stream) BIOdestroy(ib->stream);
    _IBASEfreeFreeList(ib);
    OSfree(ib->table);
    OSfree(ib->path);
    OSfree(ib);
}

// Maps a file open for reading whole, so that lookups and walks read its nodes and data in place instead
// of one system call per block the shared pool misses: a lookup visits a handful of nodes spread over the
// file. Mapped only when the file still has the size and the header just read through the stream; else
// (or when mapping fails) everything is read through the stream. A mapping of a file that is later
// truncated would fault on the pages cut off, so writers never truncate a record base in place: they
// replace it (see IBASEnew and IBASErestructure).
//
// A small file is read whole into memory instead: one read costs less than the page faults of a mapping
// and the unmapping, which on closing flushes the TLB; a program that opens many small record bases one
// after the other (the collection index build, one book's index after another) pays that per file.
void mapForReading(_Ibase* ib, const unsigned char* header) {
    int fd = OSopenRegularAt(_IBASEfolder(ib), ib->path);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (long)st.st_size == ib->size && ib->size <= kReadWhole) {
        unsigned char* copy = _IBASEreadWhole(fd, ib->size);
        if (copy && memcmp(copy, header, IBASE_HEADER) == 0) {
            ib->map = copy;
            ib->mapIsCopy = 1;
        } else {
            free(copy);
        }
    } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (long)st.st_size == ib->size) {
        void* m = mmap(nullptr, (size_t)ib->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            if (memcmp(m, header, IBASE_HEADER) == 0)
                ib->map = (const unsigned char*)m;
            else
                munmap(m, (size_t)ib->size);
        }
    }
    close(fd);
}

}  // namespace

int _IBASEfolder(const _Ibase* ib) { return ib && ib->inFolder ? ib->folder : AT_FDCWD; }

_Ibase* IBASEnewRead(const char* path, int check) { return IBASEnewReadAt(AT_FDCWD, path, check); }

_Ibase* IBASEnewReadAt(int folder, const char* path, int check) {
    if (!path || (folder < 0 && folder != AT_FDCWD)) {
        _IBASEfail(IBASE_BAD_ARGUMENT);
        return nullptr;
    }
    if (!_IBASEtakePool()) return nullptr;
    _Ibase* ib = newHandle(path);
    if (!ib) {
        _IBASEreleasePool();
        return nullptr;
    }
    ib->inFolder = folder != AT_FDCWD;
    ib->folder = folder;
    auto fail = [&](int code) -> _Ibase* {
        int saved = errno;
        freeHandle(ib);
        _IBASEreleasePool();
        _IBASE__ERRNO = code;
        errno = saved;
        return nullptr;
    };
    ib->stream = BIOnewRegularAt(_IBASEpool(), folder, path, O_RDONLY);
    if (!ib->stream) {
        _IBASE__SYS_ERRNO = errno;
        return fail(IBASE_SHORT_READ);
    }
    unsigned char h[IBASE_HEADER];
    if (BIOmemRead(ib->stream, h, IBASE_HEADER, 0) != (int)IBASE_HEADER) return fail(IBASE_SHORT_READ);
    if (check) {
        if (memcmp(h, IBASE_MAGIC, 9) != 0) return fail(IBASE_BAD_MAGIC);
        uint32_t v = _IBASEword(h + 8);
        if (((v >> 16) & 0xff) != 1 || ((v >> 8) & 0xff) != 6 || (v & 0xff) > 4) return fail(IBASE_BAD_VERSION);
    }
    ib->buckets = _IBASEword(h + 16);
    ib->records = _IBASEword(h + 20);
    ib->longestKey = _IBASEword(h + 24);
    ib->hashMode = _IBASEword(h + 28);
    ib->mode = 0;
    ib->size = BIOsetSeek(ib->stream, 0, 2);
    BIOsetSeek(ib->stream, 0, 0);
    if (ib->size < (long)IBASE_HEADER) return fail(IBASE_SHORT_READ);
    // The bucket table and the records must fit in the file before anything is allocated for them.
    if ((long)ib->buckets > (ib->size - (long)IBASE_HEADER) / 4) return fail(IBASE_SHORT_READ);
    if ((long)ib->records > (ib->size - _IBASEtableEnd(ib)) / (long)IBASE_NODE) return fail(IBASE_DAMAGED);
    if (ib->buckets > 0) {
        ib->table = (uint32_t*)OSmalloc((int)(4 * ib->buckets));
        std::vector<unsigned char> raw((size_t)ib->buckets * 4);
        if (!ib->table) {
            ERRerrNum(ibaseErrors(), 8000, "record base bucket table");
            return fail(IBASE_NO_MEMORY);
        }
        if (BIOmemRead(ib->stream, raw.data(), (int)raw.size(), IBASE_HEADER) != (int)raw.size())
            return fail(IBASE_SHORT_READ);
        for (uint32_t i = 0; i < ib->buckets; i++) ib->table[i] = _IBASEword(raw.data() + 4 * i);
    }
    mapForReading(ib, h);
    return ib;
}

_Ibase* IBASEnew15readOnly(const char* path) { return IBASEnewRead(path, 0); }

int IBASEdestroyRead(_Ibase* ib) {
    if (!ib) return 0;
    freeHandle(ib);
    _IBASEreleasePool();
    return 0;
}

int IBASEdestroy(_Ibase* ib) {
    if (!ib) return 0;
    int result = 0;
    // A file open for writing whose stream was lost (a reopen after restructuring failed) never gets its
    // header: that is a failure, not a clean close.
    if (ib->mode == 1 && !ib->stream) result = _IBASEfail(IBASE_REOPEN_FAILED);
    if (ib->mode == 1 && ib->stream && !_IBASEflushImage(ib)) result = -1;
    if (ib->mode == 1 && ib->stream) {
        if (!_IBASEwriteHeader(ib, ib->stream, ib->table)) result = -1;
        int r = BIOdestroy(ib->stream);
        ib->stream = nullptr;
        if (r != 0 && result == 0) result = _IBASEfail(IBASE_SHORT_WRITE);
    }
    freeHandle(ib);
    _IBASEreleasePool();
    return result;
}

int IBASEdelete(_Ibase* ib) {
    if (!ib || !ib->path) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (unlinkat(_IBASEfolder(ib), ib->path, 0) != 0) {
        _IBASE__SYS_ERRNO = errno;
        return _IBASEfail(IBASE_CANNOT_REMOVE);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Lookup.

namespace {

// Finds a key for the match functions: the result of _IBASEfindRec, with the node checked.
long matchNode(_Ibase* ib, const char* key, int* keyLength, IbaseNode* node) {
    if (!ib || !key || *keyLength < 0) return _IBASEfail(IBASE_BAD_ARGUMENT);
    if (*keyLength == 0) *keyLength = (int)strlen(key);
    long nodeOffset;
    int link;
    long r = _IBASEfindRec(ib, key, *keyLength, node, &nodeOffset, &link);
    if (r < 0) return -1;
    if (!_IBASEcheckArea(ib, node)) return -1;
    return r;
}

// Finds a key for the small-record matches: 0 with the node of a record that has a data area, else the
// match's answer (absent, inline with the pair set, no data).
int matchSmall(_Ibase* ib, const char* key, int keyLength, IbaseNode* node, long* value1, long* value2) {
    long r = matchNode(ib, key, &keyLength, node);
    if (r < 0) return IBASE_MATCH_ABSENT;
    if (_IBASEisInline(*node)) {
        if (value1) *value1 = (long)node->dataLength;
        if (value2) *value2 = (long)(node->dataOffset & ~IBASE_INLINE);
        return IBASE_MATCH_INLINE;
    }
    if (node->dataOffset == 0) return IBASE_MATCH_NO_DATA;
    return 0;
}

}  // namespace

int IBASEmatchSmallRec(_Ibase* ib, const char* key, int keyLength, char** data, long* value1, long* value2) {
    if (data) *data = nullptr;
    IbaseNode node;
    if (int answer = matchSmall(ib, key, keyLength, &node, value1, value2)) return answer;
    int length = (int)node.dataLength;
    char* buffer = (char*)OSmalloc(length + 1);
    if (!buffer) {
        ERRerrNum(ibaseErrors(), 8000, "record data");
        _IBASEfail(IBASE_NO_MEMORY);
        return IBASE_MATCH_FAILED;
    }
    if (length > 0 && !_IBASEreadArea(ib, &node, buffer)) {
        OSfree(buffer);
        return IBASE_MATCH_FAILED;
    }
    buffer[length] = 0;
    if (data)
        *data = buffer;
    else
        OSfree(buffer);
    return length;
}

int IBASEviewSmallRec(_Ibase* ib, const char* key, int keyLength, const char** data, char** owned, long* value1,
                      long* value2) {
    *data = nullptr;
    *owned = nullptr;
    // A file being written in memory may move when it grows: its data is handed out as a copy.
    if (!ib || !ib->map || ib->image) {
        int n = IBASEmatchSmallRec(ib, key, keyLength, owned, value1, value2);
        *data = *owned;
        return n;
    }
    IbaseNode node;
    if (int answer = matchSmall(ib, key, keyLength, &node, value1, value2)) return answer;
    if (!_IBASEhasArea(node)) {
        _IBASEfail(IBASE_DAMAGED);
        return IBASE_MATCH_FAILED;
    }
    if (!_IBASEcheckArea(ib, &node)) return IBASE_MATCH_FAILED;
    *data = (const char*)ib->map + node.dataOffset;
    return (int)node.dataLength;
}

void IBASEfreePieces(_Ilist* list) {
    if (!list) return;
    while (list->count > 0) {
        OSfree(ILISTinqDataF(list));
        ILISTdelF(list);
    }
}

int IBASEmatchRec(_Ibase* ib, const char* key, int keyLength, _Ilist* list, long* value1, long* value2) {
    IbaseNode node;
    long r = matchNode(ib, key, &keyLength, &node);
    if (r < 0) return IBASE_MATCH_ABSENT;
    if (!list) return IBASE_MATCH_FAILED;
    if (_IBASEisInline(node)) {
        if (value1) *value1 = (long)node.dataLength;
        if (value2) *value2 = (long)(node.dataOffset & ~IBASE_INLINE);
        return IBASE_MATCH_INLINE;
    }
    if (node.dataOffset == 0) return IBASE_MATCH_NO_DATA;
    long done = 0;
    int added = 0;
    while (done < (long)node.dataLength) {
        int piece = (int)std::min<long>((long)node.dataLength - done, (long)IBASE_PIECE);
        _IbasePiece* p = (_IbasePiece*)OSmalloc((int)sizeof(_IbasePiece) + piece + 1);
        bool ok = p != nullptr;
        if (ok) {
            p->length = piece;
            p->bytes = (char*)(p + 1);
            if (ib->map)
                memcpy(p->bytes, ib->map + node.dataOffset + done, (size_t)piece);
            else
                ok = BIOmemRead(ib->stream, p->bytes, piece, (long)node.dataOffset + done) == piece;
            if (ok) {
                p->bytes[piece] = 0;
                ok = ILISTaddL(list, nullptr, p) != 0;
            }
            if (!ok) {
                OSfree(p);
                _IBASEfail(IBASE_SHORT_READ);
            }
        } else {
            ERRerrNum(ibaseErrors(), 8000, "record data");
            _IBASEfail(IBASE_NO_MEMORY);
        }
        if (!ok) {
            // Take back what this call added.
            for (; added > 0; added--) {
                OSfree(ILISTinqDataL(list));
                ILISTdelL(list);
            }
            return IBASE_MATCH_FAILED;
        }
        added++;
        done += piece;
    }
    return (int)node.dataLength;
}

// ---------------------------------------------------------------------------------------------------------
// Stop list.

int IBASEreproduceStopList(_Ibase* ib, _Bio* stream) {
    if (!ib || !stream) return 0;
    std::vector<char> key;
    // One count over all buckets: a sound file has no more nodes than records, however they are spread.
    long limit = _IBASEwalkLimit(ib);
    long visited = 0;
    for (uint32_t b = 0; b < ib->buckets; b++) {
        std::deque<uint32_t> queue;
        if (ib->table[b]) queue.push_back(ib->table[b]);
        while (!queue.empty()) {
            if (++visited > limit) {
                _IBASEfail(IBASE_DAMAGED);
                return 0;
            }
            long offset = queue.front();
            queue.pop_front();
            IbaseNode node;
            if (!_IBASEreadNode(ib, offset, &node)) return 0;
            if (!_IBASEisInline(node) && node.dataLength == 0) {
                key.resize((size_t)node.keyLength + 1);
                if (!_IBASEreadNode(ib, offset, &node, key.data(), node.keyLength)) return 0;
                key[node.keyLength] = '\n';
                if (BIOwrite(stream, key.data(), (int)node.keyLength + 1) != (int)node.keyLength + 1) return 0;
            }
            if (node.smaller) queue.push_back(node.smaller);
            if (node.larger) queue.push_back(node.larger);
        }
    }
    return 1;
}
