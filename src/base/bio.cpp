// Buffered file streams over shared buffer pools.
#include "base/bio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/strtab.h"

namespace {

const int kDefaultBufferSize = 4096;
const int kDefaultBufferCount = 4;
const int kPoolArenaBlock = 18000;

}  // namespace

// One block of a file held in a pool.
struct _BioBuf {
    _BioBuf* next;   // pool list; the first is the most recently loaded
    _BioBuf* prev;
    _BioBuf* hnext;  // hash chain
    _BioBuf* hprev;
    int bucket;
    dev_t dev;
    ino_t ino;
    long offset;     // a multiple of the buffer size
    int length;      // bytes of the block present, at most the buffer size
    _Bio* owner;     // the stream that loaded or last changed it: modified blocks are written through it
    char modified;
    char valid;
    char* data;
};

struct _BioPool {
    _BioBuf* first;
    _BioBuf* last;
    int size;         // bytes per block
    int count;        // buffers
    int bucketCount;  // twice the buffer count
    _BioBuf** buckets;
    _Falloc* arena;   // buffer records and their data
};

struct _Bio {
    dev_t dev;
    ino_t ino;
    int fd;       // -1 while closed
    long pos;
    long size;
    _BioPool* pool;
    _Bio* next;   // process-wide stream list, least recently used first
    _Bio* prev;
    BioReadProc readProc;
    void* readData;
    int reopenFlags;
    int folder;   // the open folder a relative path is looked up in; AT_FDCWD when the path is absolute
    char* path;
};

int BIO__NUM_FDS = 0;
int BIO__MAX_FDS = 0;
long BIO__WRITES = 0;
int _BIO__ERRNO = 0;
int _BIO__SYS_ERRNO = 0;

namespace {

_BioPool* _BIO__DEFAULT_POOL = nullptr;
int _BIO__NUM_STREAMS = 0;
_Bio* _BIO__LRU_FIRST = nullptr;  // least recently used
_Bio* _BIO__LRU_LAST = nullptr;   // most recently used

int _bioFail(int code, int sysErrno = 0) {
    _BIO__ERRNO = code;
    _BIO__SYS_ERRNO = sysErrno;
    return -1;
}

// Stream list.
void _bioUnlink(_Bio* s) {
    if (s->prev) s->prev->next = s->next; else if (_BIO__LRU_FIRST == s) _BIO__LRU_FIRST = s->next;
    if (s->next) s->next->prev = s->prev; else if (_BIO__LRU_LAST == s) _BIO__LRU_LAST = s->prev;
    s->next = s->prev = nullptr;
}
void _bioAppend(_Bio* s) {
    s->prev = _BIO__LRU_LAST;
    s->next = nullptr;
    if (_BIO__LRU_LAST) _BIO__LRU_LAST->next = s; else _BIO__LRU_FIRST = s;
    _BIO__LRU_LAST = s;
}

// Puts back the blocking mode the caller asked for on a descriptor opened with O_NONBLOCK.
int _bioBlocking(int fd, int flags) {
    if (flags & O_NONBLOCK) return 0;
    int now = fcntl(fd, F_GETFL);
    return now < 0 ? -1 : fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

// Closes the descriptor of the least recently used stream that holds one.
int _BIOfreeFd() {
    for (_Bio* s = _BIO__LRU_FIRST; s; s = s->next) {
        if (s->fd >= 0) {
            close(s->fd);
            s->fd = -1;
            BIO__NUM_FDS--;
            return 0;
        }
    }
    return _bioFail(BIO_NO_FD);
}

// Makes sure the stream holds its descriptor, reopening its file by path. A path that now names another file
// (another device or inode) is refused: the blocks in the pool belong to the file the stream was opened on.
int _BIOgetFd(_Bio* s) {
    _bioUnlink(s);
    _bioAppend(s);
    if (s->fd >= 0) return 0;
    if (BIO__NUM_FDS >= BIO__MAX_FDS && _BIOfreeFd() < 0) return -1;
    // Without waiting: the path may name a FIFO by now, which the device and inode check then refuses.
    int fd = openat(s->folder, s->path, s->reopenFlags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        if (_BIOfreeFd() < 0) return -1;
        fd = openat(s->folder, s->path, s->reopenFlags | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return _bioFail(BIO_REOPEN_FAILED, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != s->dev || st.st_ino != s->ino || _bioBlocking(fd, s->reopenFlags) != 0) {
        int e = errno;
        close(fd);
        return _bioFail(BIO_REOPEN_FAILED, e);
    }
    s->fd = fd;
    BIO__NUM_FDS++;
    return 0;
}

// Block placement in the pool's hash.
int _bioBucket(const _BioPool* pool, dev_t dev, ino_t ino, long offset) {
    uint32_t x = (uint32_t)((unsigned long)ino ^ (unsigned long)dev ^ (unsigned long)offset);
    uint32_t y = x * 31415821u + 1u;
    int32_t z = (int32_t)y >> 16;
    return (int)((uint32_t)z % (uint32_t)pool->bucketCount);
}

void _bioHashRemove(_BioPool* pool, _BioBuf* b) {
    if (b->hprev) b->hprev->hnext = b->hnext;
    else if (pool->buckets && pool->buckets[b->bucket] == b) pool->buckets[b->bucket] = b->hnext;
    if (b->hnext) b->hnext->hprev = b->hprev;
    b->hnext = b->hprev = nullptr;
}
void _bioHashInsert(_BioPool* pool, _BioBuf* b) {
    b->bucket = _bioBucket(pool, b->dev, b->ino, b->offset);
    b->hprev = nullptr;
    b->hnext = pool->buckets[b->bucket];
    if (b->hnext) b->hnext->hprev = b;
    pool->buckets[b->bucket] = b;
}

// Pool list.
void _bioPoolUnlink(_BioPool* pool, _BioBuf* b) {
    if (b->prev) b->prev->next = b->next; else pool->first = b->next;
    if (b->next) b->next->prev = b->prev; else pool->last = b->prev;
    b->next = b->prev = nullptr;
}
void _bioPoolPushFront(_BioPool* pool, _BioBuf* b) {
    b->prev = nullptr;
    b->next = pool->first;
    if (pool->first) pool->first->prev = b; else pool->last = b;
    pool->first = b;
}
void _bioPoolPushBack(_BioPool* pool, _BioBuf* b) {
    b->next = nullptr;
    b->prev = pool->last;
    if (pool->last) pool->last->next = b; else pool->first = b;
    pool->last = b;
}

// Writes a modified block to its owner's file. On failure the block keeps its data and stays modified.
int _BIOwriteBack(_BioBuf* b) {
    _Bio* s = b->owner;
    if (_BIOgetFd(s) < 0) return -1;
    // Positioned writes: one call per block; an offset the file cannot take counts as a failed seek.
    int done = 0;
    while (done < b->length) {
        ssize_t w = pwrite(s->fd, b->data + done, (size_t)(b->length - done), (off_t)(b->offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EINVAL || errno == ESPIPE)) return _bioFail(BIO_SEEK_FAILED, errno);
        if (w <= 0) return _bioFail(BIO_WRITE_FAILED, w < 0 ? errno : 0);
        done += (int)w;
    }
    b->modified = 0;
    return 0;
}

// Writes back every valid modified block of the pool; every block is tried, any failure fails the whole.
int _BIOwriteBackPool(_BioPool* pool) {
    int rc = 0;
    for (_BioBuf* b = pool->first; b; b = b->next)
        if (b->valid && b->modified && _BIOwriteBack(b) < 0) rc = -1;
    return rc;
}

// The buffer holding the stream's block at blockOffset, loading it when needed. With noRead the block is
// not read from the file (it is about to be overwritten whole).
_BioBuf* _BIOgetBuf(_Bio* s, long blockOffset, bool noRead) {
    _BioPool* pool = s->pool;
    if (!pool->last || !pool->buckets) {
        _bioFail(BIO_BAD_ARGUMENT);
        return nullptr;
    }
    for (_BioBuf* b = pool->buckets[_bioBucket(pool, s->dev, s->ino, blockOffset)]; b; b = b->hnext)
        if (b->valid && b->offset == blockOffset && b->ino == s->ino && b->dev == s->dev) return b;

    // Replace the block loaded longest ago. A modified one that cannot be written back stays in the pool
    // (moved to the front, so the pool goes on serving other blocks) and the caller's operation fails.
    _BioBuf* b = pool->last;
    _bioPoolUnlink(pool, b);
    _bioPoolPushFront(pool, b);
    if (b->valid) {
        if (b->modified && _BIOwriteBack(b) < 0) return nullptr;
        _bioHashRemove(pool, b);
        b->valid = 0;
    }
    b->dev = s->dev;
    b->ino = s->ino;
    b->offset = blockOffset;
    b->owner = s;
    b->modified = 0;
    b->length = 0;
    if (!noRead) {
        if (_BIOgetFd(s) < 0) return nullptr;
        int got = 0;
        while (got < pool->size) {
            ssize_t r = pread(s->fd, b->data + got, (size_t)(pool->size - got), (off_t)(blockOffset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                _bioFail(errno == EINVAL || errno == ESPIPE ? BIO_SEEK_FAILED : BIO_READ_FAILED, errno);
                return nullptr;
            }
            if (r == 0) break;
            got += (int)r;
            // A short read that reaches the end of the file as the stream knows it is the file's last
            // block: asking again would only read 0 bytes.
            if (got < pool->size && blockOffset + got >= s->size) break;
        }
        b->length = got;
        if (s->readProc) s->readProc(s->readData, b->data, blockOffset, got);
    }
    b->valid = 1;
    _bioHashInsert(pool, b);
    return b;
}

// The bytes of the stream at offset inside their block: *bytes points at them and the result is how many
// are present (0 at the end of the file), or -1. Bytes between a block's loaded length and the stream's
// size are a hole left by a write further on: they read as zero bytes.
int _BIOblockAt(_Bio* s, long offset, char** bytes) {
    int bs = s->pool->size;
    long blockOffset = offset - offset % bs;
    _BioBuf* b = _BIOgetBuf(s, blockOffset, false);
    if (!b) return -1;
    if (b->length < bs && blockOffset + b->length < s->size) {
        long end = s->size - blockOffset;
        int fill = end < bs ? (int)end : bs;
        memset(b->data + b->length, 0, (size_t)(fill - b->length));
        b->length = fill;
    }
    int within = (int)(offset - blockOffset);
    *bytes = b->data + within;
    return b->length > within ? b->length - within : 0;
}

// Pool changes shared by BIOnewPool and BIOresizePool.
int _BIOresize(_BioPool* pool, int size, int count) {
    if (size < 1 || count < 1) return _bioFail(BIO_BAD_ARGUMENT);
    if (size == pool->size && count == pool->count) return 0;
    if (size != pool->size) {
        if (_BIOwriteBackPool(pool) < 0) return -1;
        FALLOCclear(pool->arena);
        pool->first = pool->last = nullptr;
        pool->count = 0;
        pool->size = size;
        if (pool->buckets) memset(pool->buckets, 0, sizeof(_BioBuf*) * (size_t)pool->bucketCount);
    }
    while (pool->count < count) {
        _BioBuf* b = (_BioBuf*)FALLOCalloc(pool->arena, (int)sizeof(_BioBuf), 1);
        char* data = b ? (char*)FALLOCalloc(pool->arena, size, 0) : nullptr;
        if (!data) return _bioFail(BIO_BAD_ARGUMENT);
        b->data = data;
        _bioPoolPushBack(pool, b);
        pool->count++;
    }
    while (pool->count > count) {
        _BioBuf* b = pool->last;
        if (b->valid && b->modified && _BIOwriteBack(b) < 0) return -1;
        if (b->valid) _bioHashRemove(pool, b);
        b->valid = 0;
        _bioPoolUnlink(pool, b);
        pool->count--;
    }
    _BioBuf** buckets = (_BioBuf**)OScalloc((int)(sizeof(_BioBuf*) * 2 * (size_t)pool->count));
    if (!buckets) {
        ERRerrNum(nullptr, 8000, "a string");
        return -1;
    }
    OSfree(pool->buckets);
    pool->buckets = buckets;
    pool->bucketCount = 2 * pool->count;
    for (_BioBuf* b = pool->first; b; b = b->next) {
        b->hnext = b->hprev = nullptr;
        if (b->valid) _bioHashInsert(pool, b);
    }
    return 0;
}

void _BIOuncountStream() {
    if (--_BIO__NUM_STREAMS <= 0) {
        _BIO__NUM_STREAMS = 0;
        if (_BIO__DEFAULT_POOL) {
            _BioPool* p = _BIO__DEFAULT_POOL;
            _BIO__DEFAULT_POOL = nullptr;
            BIOdestroyPool(p);
        }
    }
}

}  // namespace

int _BIOmaxFdsFor(long systemLimit) {
    long v = systemLimit * 3 / 4;
    if (v > 40) v = 40;
    return v > 0 ? (int)v : 10;
}

_BioPool* BIOnewPool(int size, int count) {
    if (size < 1 || count < 1) {
        _bioFail(BIO_BAD_ARGUMENT);
        return nullptr;
    }
    _BioPool* pool = (_BioPool*)OScalloc((int)sizeof(_BioPool));
    _Falloc* arena = pool ? FALLOCnew() : nullptr;
    if (!arena) {
        ERRerrNum(nullptr, 8000, "new buffer pool");
        OSfree(pool);
        return nullptr;
    }
    FALLOCsetBlockSize(arena, kPoolArenaBlock);
    pool->arena = arena;
    if (_BIOresize(pool, size, count) < 0) {
        OSfree(pool->buckets);
        FALLOCdestroy(arena);
        OSfree(pool);
        return nullptr;
    }
    return pool;
}

int BIOresizePool(_BioPool* pool, int size, int count) {
    if (!pool) pool = _BIO__DEFAULT_POOL;
    if (!pool) return _bioFail(BIO_BAD_ARGUMENT);
    return _BIOresize(pool, size, count);
}

int BIOdestroyPool(_BioPool* pool) {
    if (!pool) return 0;
    int rc = _BIOwriteBackPool(pool);
    if (pool == _BIO__DEFAULT_POOL) _BIO__DEFAULT_POOL = nullptr;
    // Streams still on the pool lose it: their reads and writes fail from now on instead of touching freed
    // memory, and destroying them only closes them.
    for (_Bio* s = _BIO__LRU_FIRST; s; s = s->next)
        if (s->pool == pool) s->pool = nullptr;
    OSfree(pool->buckets);
    FALLOCdestroy(pool->arena);
    OSfree(pool);
    return rc;
}

static _Bio* _BIOopen(_BioPool* pool, int folder, const char* path, int flags, int mode, bool regularOnly) {
    if (!path || !*path) {
        _bioFail(BIO_OPEN_FAILED, ENOENT);
        return nullptr;
    }
    if (++_BIO__NUM_STREAMS == 1) {
        BIO__MAX_FDS = _BIOmaxFdsFor(OSgetMaxFds());
        _BIO__DEFAULT_POOL = BIOnewPool(kDefaultBufferSize, kDefaultBufferCount);
        if (!_BIO__DEFAULT_POOL) {
            _BIOuncountStream();
            return nullptr;
        }
    }
    if (!pool) {
        // The default pool may have been destroyed by its owner's BIOdestroyPool: make a new one.
        if (!_BIO__DEFAULT_POOL) _BIO__DEFAULT_POOL = BIOnewPool(kDefaultBufferSize, kDefaultBufferCount);
        if (!_BIO__DEFAULT_POOL) {
            _BIOuncountStream();
            return nullptr;
        }
        pool = _BIO__DEFAULT_POOL;
    }
    if (pool->count < 1 && _BIOresize(pool, kDefaultBufferSize, kDefaultBufferCount) < 0) {
        _BIOuncountStream();
        return nullptr;
    }

    _Bio* s = (_Bio*)OScalloc((int)sizeof(_Bio));
    if (s) {
        // A path in an open folder is kept as given: it is always looked up there.
        if (path[0] == '/' || folder != AT_FDCWD) {
            s->path = strmake(path);
        } else {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) {
                size_t n = strlen(cwd) + 1 + strlen(path) + 1;
                s->path = (char*)OSmalloc((int)n);
                if (s->path) {
                    strcpy(s->path, cwd);
                    strcat(s->path, "/");
                    strcat(s->path, path);
                }
            }
        }
    }
    if (!s || !s->path) {
        if (s) OSfree(s);
        ERRerrNum(nullptr, 8000, "new BioId");
        _bioFail(BIO_OPEN_FAILED, ENOMEM);
        _BIOuncountStream();
        return nullptr;
    }
    s->fd = -1;
    s->pool = pool;
    s->folder = folder;

    // Blocks are read before being partly overwritten, so write-only access becomes read-write. Appending is
    // done by starting at the end, not by the system (which would ignore the block offsets).
    int access = flags & O_ACCMODE;
    if (access == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    bool append = (flags & O_APPEND) != 0;
    flags &= ~O_APPEND;

    auto fail = [&](int code, int sysErrno) -> _Bio* {
        _bioFail(code, sysErrno);
        if (sysErrno) errno = sysErrno;
        OSfree(s->path);
        OSfree(s);
        _BIOuncountStream();
        return nullptr;
    };
    if (BIO__NUM_FDS >= BIO__MAX_FDS && _BIOfreeFd() < 0) return fail(BIO_NO_FD, 0);
    // The open never waits (for a FIFO's other end or a device); the descriptor then tells what was
    // opened, so nothing can be swapped in between a check and the open.
    int fd = openat(folder, s->path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        if (_BIOfreeFd() < 0) return fail(BIO_OPEN_FAILED, EMFILE);
        fd = openat(folder, s->path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    }
    if (fd < 0) return fail(BIO_OPEN_FAILED, errno);
    BIO__NUM_FDS++;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        BIO__NUM_FDS--;
        return fail(BIO_STAT_FAILED, e);
    }
    bool refused = regularOnly ? !S_ISREG(st.st_mode)
                               : (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode));
    if (refused || _bioBlocking(fd, flags) != 0) {
        int e = refused ? EINVAL : errno;
        close(fd);
        BIO__NUM_FDS--;
        return fail(refused ? BIO_NOT_REGULAR : BIO_OPEN_FAILED, e);
    }
    s->fd = fd;
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    s->size = (long)st.st_size;
    s->pos = append ? s->size : 0;
    s->reopenFlags = flags & ~(O_CREAT | O_TRUNC | O_EXCL);
    BIOclearError(s);
    _bioAppend(s);
    return s;
}

_Bio* BIOnew(_BioPool* pool, const char* path, int flags, int mode) {
    return _BIOopen(pool, AT_FDCWD, path, flags, mode, false);
}
_Bio* BIOnewRegular(_BioPool* pool, const char* path, int flags, int mode) {
    return _BIOopen(pool, AT_FDCWD, path, flags, mode, true);
}
_Bio* BIOnewRegularAt(_BioPool* pool, int folder, const char* path, int flags, int mode) {
    if (folder < 0 && folder != AT_FDCWD) {
        _bioFail(BIO_OPEN_FAILED, EBADF);
        errno = EBADF;
        return nullptr;
    }
    return _BIOopen(pool, folder, path, flags, mode, true);
}

int BIOdestroy(_Bio* s) {
    if (!s) return 0;
    int rc = 0;
    _BioPool* pool = s->pool;
    for (_BioBuf* b = pool ? pool->first : nullptr; b; b = b->next) {
        if (!b->valid || b->dev != s->dev || b->ino != s->ino) continue;
        // A block that cannot be written back is dropped with its stream, and the loss is reported.
        if (b->modified && _BIOwriteBack(b) < 0) rc = -1;
        _bioHashRemove(pool, b);
        b->valid = 0;
        b->modified = 0;
    }
    if (s->fd >= 0) {
        if (close(s->fd) != 0 && rc == 0) rc = _bioFail(BIO_WRITE_FAILED, errno);
        s->fd = -1;
        BIO__NUM_FDS--;
    }
    _bioUnlink(s);
    OSfree(s->path);
    OSfree(s);
    _BIOuncountStream();
    return rc;
}

int BIOctl(_Bio* s, int command, void* arg) {
    if (!s || command != BIO_CTL_READ_CALLBACK) return _bioFail(BIO_BAD_ARGUMENT);
    const _BioReadCallback* cb = (const _BioReadCallback*)arg;
    s->readProc = cb ? cb->proc : nullptr;
    s->readData = cb ? cb->data : nullptr;
    return 0;
}

int BIOmemRead(_Bio* s, void* buffer, int n, long offset) {
    if (!s || !s->pool || (!buffer && n > 0)) return _bioFail(BIO_BAD_ARGUMENT);
    if (offset < 0) return _bioFail(BIO_NEGATIVE_OFFSET);
    // Nothing lies past the largest offset: a read that would reach it stops there.
    if (n > 0 && offset > LONG_MAX - n) n = (int)(LONG_MAX - offset);
    int bs = s->pool->size;
    int count = 0;
    while (count < n) {
        long at = offset + count;
        char* bytes;
        int avail = _BIOblockAt(s, at, &bytes);
        if (avail < 0) return -1;
        int take = n - count < avail ? n - count : avail;
        memcpy((char*)buffer + count, bytes, (size_t)take);
        count += take;
        // A block that ends short of the buffer size ends the file.
        if (take == avail && (at % bs) + avail < bs) break;
        if (avail == 0) break;
    }
    return count;
}

int BIOreadSpan(_Bio* s, void* buffer, int n, long offset) {
    if (!s || !s->pool || (!buffer && n > 0)) return _bioFail(BIO_BAD_ARGUMENT);
    if (offset < 0) return _bioFail(BIO_NEGATIVE_OFFSET);
    if (n > 0 && offset > LONG_MAX - n) n = (int)(LONG_MAX - offset);
    // The callback sees blocks as the pool loads them, and a modified block holds bytes the file does not
    // have yet: both are left to the pool.
    bool pooled = s->readProc != nullptr;
    for (_BioBuf* b = s->pool->first; b && !pooled; b = b->next)
        pooled = b->valid && b->modified && b->ino == s->ino && b->dev == s->dev;
    if (pooled) return BIOmemRead(s, buffer, n, offset);
    if (_BIOgetFd(s) < 0) return -1;
    int got = 0;
    while (got < n) {
        ssize_t r = pread(s->fd, (char*)buffer + got, (size_t)(n - got), (off_t)(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return _bioFail(errno == EINVAL || errno == ESPIPE ? BIO_SEEK_FAILED : BIO_READ_FAILED, errno);
        if (r == 0) break;
        got += (int)r;
    }
    return got;
}

int BIOmemWrite(_Bio* s, const void* data, int n, long offset) {
    if (!s || !s->pool || (!data && n > 0)) return _bioFail(BIO_BAD_ARGUMENT);
    if (offset < 0) return _bioFail(BIO_NEGATIVE_OFFSET);
    if (n <= 0) return 0;
    BIO__WRITES++;
    // The end of the range must be an offset too: past the largest one it would wrap to a negative one.
    if (offset > LONG_MAX - n) return _bioFail(BIO_NEGATIVE_OFFSET);
    int bs = s->pool->size;
    long end = offset + n;
    long firstBlock = offset - offset % bs;
    long lastBlock = (end - 1) - (end - 1) % bs;
    for (long bo = firstBlock; bo <= lastBlock; bo += bs) {
        // Blocks strictly inside the range are overwritten whole: they are never read.
        _BioBuf* b = _BIOgetBuf(s, bo, bo != firstBlock && bo != lastBlock);
        if (!b) return -1;
        // The block is written back through the stream that changed it: the stream that loaded it may hold
        // its file read-only.
        b->owner = s;
        int from = (int)((offset > bo ? offset : bo) - bo);
        int to = (int)((end < bo + bs ? end : bo + bs) - bo);
        if (b->length < from) memset(b->data + b->length, 0, (size_t)(from - b->length));
        memcpy(b->data + from, (const char*)data + (bo + from - offset), (size_t)(to - from));
        if (to > b->length) b->length = to;
        b->modified = 1;
        if (bo + to > s->size) s->size = bo + to;
    }
    return n;
}

int BIOread(_Bio* s, void* buffer, int n) {
    if (!s) return _bioFail(BIO_BAD_ARGUMENT);
    int r = BIOmemRead(s, buffer, n, s->pos);
    if (r > 0) s->pos += r;
    return r;
}

int BIOwrite(_Bio* s, const void* data, int n) {
    if (!s) return _bioFail(BIO_BAD_ARGUMENT);
    int r = BIOmemWrite(s, data, n, s->pos);
    if (r > 0) s->pos += r;
    return r;
}

int BIOputs(_Bio* s, const char* text) {
    if (!text) {
        _BIO__ERRNO = BIO_BAD_ARGUMENT;
        return -1;
    }
    size_t n = strlen(text);
    if (n > (size_t)INT_MAX) {
        _BIO__ERRNO = BIO_BAD_ARGUMENT;
        return -1;
    }
    return BIOwrite(s, text, (int)n);
}

int BIOfread(_Bio* s, void* buffer, int itemSize, int count) {
    if (!s || count <= 0 || itemSize <= 0) return 0;
    int items = 0;
    for (; items < count; items++)
        if (BIOread(s, (char*)buffer + (long)items * itemSize, itemSize) != itemSize) break;
    return items;
}

int BIOgetc(_Bio* s) {
    if (!s) return _bioFail(BIO_BAD_ARGUMENT);
    unsigned char c;
    int r = BIOmemRead(s, &c, 1, s->pos);
    if (r < 0) return -1;
    if (r == 0) return _bioFail(BIO_EOF);
    s->pos++;
    return c;
}

int BIOputc(_Bio* s, int c) {
    if (!s) return _bioFail(BIO_BAD_ARGUMENT);
    unsigned char ch = (unsigned char)c;
    if (BIOmemWrite(s, &ch, 1, s->pos) < 0) return -1;
    s->pos++;
    return ch;
}

int BIOgets(_Bio* s, char* buffer, int max, int stop) {
    if (!s || !s->pool || (!buffer && max > 0)) return _bioFail(BIO_BAD_ARGUMENT);
    if (s->pos < 0) return _bioFail(BIO_NEGATIVE_OFFSET);
    unsigned char stopByte = (unsigned char)stop;
    int count = 0;
    while (count < max) {
        char* bytes;
        int avail = _BIOblockAt(s, s->pos + count, &bytes);
        if (avail < 0) return -1;
        if (avail == 0) break;
        int take = max - count < avail ? max - count : avail;
        const char* hit = (const char*)memchr(bytes, stopByte, (size_t)take);
        if (hit) take = (int)(hit - bytes) + 1;
        memcpy(buffer + count, bytes, (size_t)take);
        count += take;
        if (hit) break;
    }
    s->pos += count;
    return count;
}

long BIOcharSeek(_Bio* s, int c, int origin, int direction) {
    if (!s || !s->pool) return _bioFail(BIO_BAD_ARGUMENT);
    unsigned char want = (unsigned char)c;
    long start;
    bool backward;
    if (origin == 0) {
        start = 0;
        backward = false;
    } else if (origin == 1 && (direction == 0 || direction == 1)) {
        start = s->pos;
        backward = direction == 1;
    } else if (origin == 2) {
        start = s->size - 1;
        backward = true;
    } else {
        return _bioFail(BIO_BAD_ARGUMENT);
    }
    int bs = s->pool->size;
    if (!backward) {
        for (long at = start; at >= 0 && at < s->size;) {
            char* bytes;
            int avail = _BIOblockAt(s, at, &bytes);
            if (avail < 0) return -1;
            if (avail == 0) break;
            const char* hit = (const char*)memchr(bytes, want, (size_t)avail);
            if (hit) {
                s->pos = at + (hit - bytes);
                return s->pos;
            }
            at += avail;
        }
    } else {
        if (start > s->size - 1) start = s->size - 1;
        for (long at = start; at >= 0;) {
            long blockOffset = at - at % bs;
            char* bytes;
            int avail = _BIOblockAt(s, blockOffset, &bytes);
            if (avail < 0) return -1;
            int span = (int)(at - blockOffset) + 1;
            if (span > avail) span = avail;
            for (int i = span - 1; i >= 0; i--) {
                if ((unsigned char)bytes[i] == want) {
                    s->pos = blockOffset + i;
                    return s->pos;
                }
            }
            at = blockOffset - 1;
        }
    }
    return _bioFail(BIO_NOT_FOUND);
}

long BIOsetSeek(_Bio* s, long offset, int origin) {
    if (!s) return _bioFail(BIO_BAD_ARGUMENT);
    long to;
    long base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = s->pos; break;
        case 2: base = s->size; break;
        default: return _bioFail(BIO_BAD_ARGUMENT);
    }
    // A position past the largest offset cannot be had: refused as a bad offset, the position unchanged.
    if (__builtin_add_overflow(base, offset, &to)) return _bioFail(BIO_NEGATIVE_OFFSET);
    if (to < 0) {
        _bioFail(BIO_NEGATIVE_OFFSET);
        return to;
    }
    s->pos = to;
    return to;
}

long BIOinqSeek(_Bio* s) { return s ? s->pos : -1; }

int BIOgetError(void) { return _BIO__ERRNO; }

void BIOclearError(_Bio*) {
    _BIO__ERRNO = 0;
    _BIO__SYS_ERRNO = 0;
}
