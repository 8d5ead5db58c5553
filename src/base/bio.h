// Buffered file streams over shared buffer pools.
//
// A stream (_Bio) reads and writes one file through fixed-size blocks held in a pool (_BioPool) that many
// streams share. The pool caches blocks by (device, inode, block offset), writes modified blocks back when
// they are replaced, and lets the process keep more streams open than it may hold descriptors: streams give
// up their descriptors when the limit is reached and reopen their file by its absolute path (or by its path
// in the open folder it was opened in) when they need it again (refusing a file that was replaced in the
// meantime). Failures set a process-wide error code, read
// with BIOgetError.
#ifndef TAVORIN_BASE_BIO_H
#define TAVORIN_BASE_BIO_H

struct _Bio;
struct _BioPool;

// Error codes of BIOgetError.
enum {
    BIO_OK = 0,
    BIO_EOF = 1,             // end of file (BIOgetc)
    BIO_NOT_FOUND = 2,       // character not found (BIOcharSeek)
    BIO_BAD_ARGUMENT = 3,    // pool size or count below 1, unknown seek origin or direction, unknown control
    BIO_NEGATIVE_OFFSET = 4,
    BIO_SEEK_FAILED = 5,
    BIO_WRITE_FAILED = 6,    // write failed or short
    BIO_READ_FAILED = 7,
    BIO_OPEN_FAILED = 8,
    BIO_STAT_FAILED = 9,     // the file cannot be examined after opening
    BIO_NO_FD = 10,          // no descriptor can be freed
    BIO_REOPEN_FAILED = 12,  // reopening a stream's file failed, or the path now names another file
    BIO_NOT_REGULAR = 13     // the path names a FIFO, a socket or a directory (BIOnewRegular: anything but a file)
};

// Called after each block of a stream is read from its file, with the block's bytes (which it may change in
// place), the block's file offset and the number of bytes read.
typedef void (*BioReadProc)(void* data, char* block, long offset, int length);

// Argument of BIOctl command BIO_CTL_READ_CALLBACK.
struct _BioReadCallback {
    BioReadProc proc;
    void* data;
};
#define BIO_CTL_READ_CALLBACK 0

// Descriptors currently held by streams, and the most they may hold. The limit is set when a first stream is
// made (three quarters of the system's limit, at most 40; 10 when the system gives none); a program may
// lower it afterwards.
extern int BIO__NUM_FDS;
extern int BIO__MAX_FDS;
// Writes made through any stream of the process (BIOmemWrite and what is built on it): a reader that keeps
// bytes it read past the pool (BIOreadSpan) uses them only while this has not changed.
extern long BIO__WRITES;
// The module's last error code and the system's errno saved with it.
extern int _BIO__ERRNO;
extern int _BIO__SYS_ERRNO;

// Pools. A new pool of count buffers of size bytes; null on failure (code 3 for a size or count below 1).
_BioPool* BIOnewPool(int size, int count);
// Changes the buffer size and count of a pool (null: the default pool); 0, or -1 when a modified block could
// not be written back or memory is short.
int BIOresizePool(_BioPool* pool, int size, int count);
// Writes back every modified block, then frees the pool; 0, or -1 when a block could not be written back
// (the pool is freed all the same). Streams still on the pool fail their reads and writes afterwards (code
// 3) and can only be destroyed. Null accepted.
int BIOdestroyPool(_BioPool* pool);

// Opens a stream on path with the system's open flags (O_* names) and creation mode. The pool may be null
// (the default pool, which exists while any stream exists). Write-only access becomes read-write; with
// O_APPEND the position starts at the end. Null on failure. The open never waits: a FIFO, a socket or a
// directory is refused (code 13) at once, since blocks cannot be read from it at an offset.
_Bio* BIOnew(_BioPool* pool, const char* path, int flags, int mode = 0666);
// BIOnew for a file that must be regular (the files of a book and of an index): a device is refused too
// (code 13, system error EINVAL).
_Bio* BIOnewRegular(_BioPool* pool, const char* path, int flags, int mode = 0666);
// BIOnewRegular relative to an open folder (OSopenFolder): a relative path names a file in that folder, and
// the stream's file is opened again there (never through the folder's name) when it has given its
// descriptor up. The folder must stay open as long as the stream.
_Bio* BIOnewRegularAt(_BioPool* pool, int folder, const char* path, int flags, int mode = 0666);
// Writes back and drops every block of the stream's file in its pool, closes and frees the stream; 0, or -1
// when a modified block could not be written back (the stream is freed all the same). Null accepted.
int BIOdestroy(_Bio* stream);
// Control call: BIO_CTL_READ_CALLBACK sets the read callback from the _BioReadCallback that arg points to,
// or clears it for a null arg (0). Any other command sets code 3 and gives -1.
int BIOctl(_Bio* stream, int command, void* arg);

// Reading and writing at an offset, without moving the position. BIOmemRead returns the bytes copied (fewer
// at the end of the file, 0 at or after it) or -1; BIOmemWrite returns n or -1 and extends the size.
int BIOmemRead(_Bio* stream, void* buffer, int n, long offset);
int BIOmemWrite(_Bio* stream, const void* data, int n, long offset);
// Reads as BIOmemRead does, but straight from the file into buffer in one call to the system, past the
// pool's blocks: for a reader going through a file in order in runs longer than a block, where each block
// would cost a call of its own. The result is what BIOmemRead gives: a stream with a read callback, or whose
// file has modified blocks in the pool, is read through the pool.
int BIOreadSpan(_Bio* stream, void* buffer, int n, long offset);

// The same at the position, which then advances.
int BIOread(_Bio* stream, void* buffer, int n);
int BIOwrite(_Bio* stream, const void* data, int n);
// Writes a NUL-terminated text without its NUL through BIOwrite and returns its result; -1 (code 3) for a
// null text.
int BIOputs(_Bio* stream, const char* text);
// Whole items read one after another, stopping at the first short one; the number of whole items.
int BIOfread(_Bio* stream, void* buffer, int itemSize, int count);
// The byte at the position as 0..255, advancing; -1 with code 1 at the end of the file, -1 on failure.
int BIOgetc(_Bio* stream);
// Writes one byte at the position and advances; the character, or -1.
int BIOputc(_Bio* stream, int c);
// Copies bytes from the position until max are copied, the file ends, or a byte equal to stop has been
// copied (included). No terminator is added. The count, or -1.
int BIOgets(_Bio* stream, char* buffer, int max, int stop);

// Finds the nearest byte equal to c: origin 0 forward from offset 0; origin 1 from the position, forward
// (direction 0) or backward (direction 1); origin 2 backward from the last byte. The search includes its
// starting byte. Moves the position there and returns the offset; -1 with code 2 when not found, code 3 for
// another origin or direction.
long BIOcharSeek(_Bio* stream, int c, int origin, int direction);
// Origin 0 absolute, 1 from the position, 2 from the size. The new position (which may lie beyond the end);
// a negative result sets code 4 and leaves the position alone; another origin gives code 3 and -1.
long BIOsetSeek(_Bio* stream, long offset, int origin);
long BIOinqSeek(_Bio* stream);

int BIOgetError(void);
void BIOclearError(_Bio* stream);

// The descriptor limit that a system limit of descriptors gives.
int _BIOmaxFdsFor(long systemLimit);

#endif
