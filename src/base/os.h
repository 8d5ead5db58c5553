// Operating-system layer: memory, signals, time, start-up, environment, locale, processes, files and
// directories. Every other module reaches the system through these functions.
#ifndef TAVORIN_BASE_OS_H
#define TAVORIN_BASE_OS_H

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

// ---------------------------------------------------------------------------------------------------------
// Memory. Sizes are signed byte counts; a negative size is refused (null).

void* OSmalloc(int n);
void* OScalloc(int n);
// Null block: allocates nothing and returns null. On failure the old block stays valid.
void* OSrealloc(void* block, int n);
void OSfree(void* block);
int OSsetAllocDebugLevel(int level);
// Sets up the heap of a program that builds large files in memory and then exits: a fresh page costs a fault
// on first touch, and 4 KB pages make that a large share of such a build's time. The heap then grows 64 MB
// at a time and asks for huge pages over that growth (one fault per 2 MB), is not handed back to the
// system while the program runs, and large blocks come from it rather than from mappings of their own,
// which would be faulted in afresh each time. Advice only: a heap without huge pages works the same. Call
// it first thing in main; it does nothing under the address sanitizer, whose allocator is its own.
void _OSprepareHeap(void);
void* OSmemcpy(void* dst, const void* src, int n);
void OSmemmove(void* dst, const void* src, unsigned int n);
int OSmemcmp(const void* a, const void* b, int n);
void* OSmemset(void* buf, int value, int n);

// ---------------------------------------------------------------------------------------------------------
// Signals and alarm. Handlers are installed with sigaction and stay installed after delivery.

typedef void (*OsSignalHandler)(int);

int OSsignal(int sig, OsSignalHandler handler);
int OSalarm(OsSignalHandler handler, int seconds);
// Ignores SIGPIPE and SIGXFSZ, so that a closed pipe or the file size limit fails the write (EPIPE,
// EFBIG) instead of ending the process; commands the process starts get both back at their default.
int OSinitSignals(void);
int OSsighold(int sig);
int OSsigrelease(int sig);

// ---------------------------------------------------------------------------------------------------------
// Time. Time values are seconds since 1970.

long OStime(void);
// Date text of 24 characters without a line feed; a static buffer overwritten by the next call.
char* OSctime(long t);
// Local broken-down time in a static structure.
struct tm* OStimestruct(long t);
long OSlocaltime(struct tm* fields);
long OSgmtime(struct tm* fields);
int OSstrftime(char* buffer, int size, const char* format, const struct tm* fields);

// ---------------------------------------------------------------------------------------------------------
// Start-up, exit and cleanup procedures.

typedef void (*OsCleanupProc)(void);

#define OS_MAX_CLEANUP_PROCS 20
#define OS_DATA_DIR_MAX 127

int OSinit(int arg);
// Once per process: locale, signal set-up, data directory check. A given directory that is not a directory
// ends the process with status 1. Returns its argument. A LANG without a folder under the data directory's
// config/ is reported on standard error, unless warnLocale is false: the request engine falls back to the C
// folder on its own for every request and must not write that line to the terminal it shares with the daemon.
const char* OSinitData(const char* dataDir, bool warnLocale = true);
// The data directory (empty before OSinitData).
const char* OSgetDataDir(void);
OsCleanupProc OSregisterCleanupProc(OsCleanupProc proc);
void OScleanup(void);
[[noreturn]] void OSexit(int status);
[[noreturn]] void OSabort(void);
[[noreturn]] void OSabortAssert(const char* expression, int line);

// ---------------------------------------------------------------------------------------------------------
// Locale and code sets.

typedef int CodesetId;
#define OS_CODESET_SBCS 1
#define OS_CODESET_SJIS 8
#define OS_CODESET_JIS 9
#define OS_CODESET_EUC 10
#define OS_CODESET_UNICODE 13

// Sets the C run-time's locale from the environment; numbers and dates stay in the "C" locale.
int OSlocalize(void);
int OSvalidateLocale(const char* prefix);
const char* OSgetlocale(void);
CodesetId OSgetLocaleCodeset(void);
int OSgetCharsize(CodesetId codeset);
CodesetId OSgetInternalCodeset(int charSize);

// ---------------------------------------------------------------------------------------------------------
// Environment and identity.

char* OSgetenv(const char* name);
int OSputenv(const char* name, const char* value);
// The login name: getlogin, else LOGNAME, else the password entry of the real user id (each taken only when
// it is one path component); at most 15 characters in a static buffer, empty when none is known.
const char* OSgetLoginId(void);
int OSgetPid(void);
char* OSgetCwd(char* buffer, int size);

// ---------------------------------------------------------------------------------------------------------
// Processes.

int OSfork(void);
int OSvfork(void);
int OSwait(void);
int OSkill(int pid, int sig);
int OSsetpgid(int pid, int group);
// Starts the command line in a child process of its own process group: words split at white space, a
// double quote groups words. The child's process id, or -1. The flags are accepted for callers that pass
// them and have no effect. A child whose exec fails ends with status 127.
int OSlaunchProcess(const char* commandLine, int flags = 0);
int OSlaunchProcessAndWait(const char* commandLine);

// A child process that is watched to its end: its standard error goes to an unlinked temporary file, so that
// a command that fails can be reported with its exit status or signal and its own message.
struct _OsChild;
// Starts the command line through /bin/sh -c in a process group of its own (signal it with the negated
// OSchildPid), its standard input the open descriptor `input`, read from its current offset (the caller's
// descriptor stays the caller's). Null, with errno, when no child could be made.
_OsChild* OSchildRun(const char* commandLine, int input);
// Starts the command line as OSlaunchProcess does (own process group, words split, no shell), standard
// input from /dev/null. Null, with errno, when no child could be made or the program could not be executed:
// a failed exec is known at once.
_OsChild* OSchildLaunch(const char* commandLine);
int OSchildPid(const _OsChild* child);
// Whether the child has ended: with wait, blocks until it has. 1 ended, 0 still running, -1 when it cannot
// be waited for.
int OSchildEnded(_OsChild* child, int wait);
// After the end: 1 when the child failed (a status other than 0, a signal, or it could not be waited
// for), with the reason ("exit status 3: its message", "ended by signal 9 (Killed)") in the buffer; else 0.
int OSchildFailed(const _OsChild* child, char* reason, size_t size);
// Releases the record (a child still running is left running, no longer watched).
void OSchildFree(_OsChild* child);
// A temporary file already unlinked (in TMPDIR, else /tmp), open for reading and writing, close-on-exec:
// its descriptor, or -1 with errno.
int OStempFile(void);
void OSsleep(int seconds, int milliseconds);
void OSmsleep(int milliseconds);
int OSgetopt(int argc, char* const argv[], const char* options);

// Limits.
long OSgetMaxFds(void);
long OSgetMaxVm(void);
long OSgetMaxRam(void);

// Dynamic loading.
void* OSdlopen(const char* path);
void* OSdlsym(void* handle, const char* name);
int OSdlclose(void* handle);
const char* OSdlerror(void);

// Mathematics, random numbers, sorting.
double OSfloor(double x);
double OSceil(double x);
double OSlog(double x);
void OSsrand(unsigned int seed);
int OSrand(void);
void OSqsort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*));
void* OSbsearch(const void* key, const void* items, size_t count, size_t size,
                int (*compare)(const void*, const void*));

// Build identification.
const char* OSgetPlatform(void);
const char* OSgetBuildPlatform(void);
const char* OSgetBuildDate(void);
long OSgetIssueNumber(long n);

// ---------------------------------------------------------------------------------------------------------
// Files: what a path names.

typedef int OsFileKind;
#define OS_FILE_NONE 0
#define OS_FILE_FILE 1
#define OS_FILE_DIR 2

// Module access bits of OSfileAccess.
#define OS_ACCESS_READ 1
#define OS_ACCESS_WRITE 2
#define OS_ACCESS_EXEC 4

// Longest path the recursive directory operations compose (a directory, a slash and an entry name).
#define OS_PATH_MAX 127

OsFileKind OSfile(const char* path);
int OSsameFile(const char* a, const char* b);
long OSinodeNum(const char* path);
long OSdeviceNum(const char* path);
long OSfileTime(const char* path);
long OSfileSize(const char* path);
int OSisAbsPath(const char* path);
int OSlegalFilename(const char* name);
int OSfileAccess(const char* path, int bits);

// Streams and descriptors.
FILE* OSfopen(const char* path, const char* mode);
int OSfclose(FILE* stream);
int OSfflush(FILE* stream);
FILE* OSpopen(const char* command, const char* mode);
int OSpclose(FILE* stream);
int OSfread(FILE* stream, void* buffer, int n);
int OSfwrite(FILE* stream, const void* data, int n);
long OSfseek(FILE* stream, long offset, int whence);
int OSopen(const char* path, int flags);
// Opens an existing regular file for reading, as a binary stream that is not inherited across exec. The
// open itself never waits: a FIFO, a device or a socket is opened without blocking, seen for what it is
// by the descriptor and closed again, so a path that names one cannot hold the caller in open or in a
// later read. Null when the path cannot be opened, or with errno EINVAL when it names anything but a
// regular file (symbolic links followed).
FILE* OSfopenRegular(const char* path);
// The descriptor under OSfopenRegular: an existing regular file opened read-only (not inherited across
// exec), its open never waiting; -1 when the path cannot be opened, or with errno EINVAL when it names
// anything but a regular file.
int OSopenRegular(const char* path);
// The same for any open flags (O_WRONLY, O_CREAT, O_TRUNC...) and creation mode: the open never waits, and
// a path that names anything but a regular file is refused (-1, errno EINVAL).
int OSopenRegularFlags(const char* path, int flags, int mode);
// The same relative to an open folder (OSopenFolder): a relative path is looked up in that folder, whatever
// has been renamed or put in its place since, and AT_FDCWD stands for the working folder. An absolute path
// is opened as it is.
int OSopenRegularAt(int folder, const char* path);
int OSopenRegularFlagsAt(int folder, const char* path, int flags, int mode);
FILE* OSfopenRegularAt(int folder, const char* path);
// A folder held open (read-only, not inherited across exec) so that files are later opened in it by the
// "At" functions, relative to it (AT_FDCWD: path from the working folder): the folder it named then stays the
// one they read, even once another folder has been renamed to its name. -1 with errno set when the path
// cannot be opened or is not a folder (ENOTDIR). Closed with OSclose.
int OSopenFolder(int folder, const char* path);
// A stream over OSopenRegularFlags for an fopen mode ("w", "w+", "r+", "a", with or without "b").
FILE* OSfopenRegularMode(const char* path, const char* mode);
// The same relative to an open folder, as OSopenRegularFlagsAt.
FILE* OSfopenRegularModeAt(int folder, const char* path, const char* mode);
// The whole of an existing regular file, opened as OSfopenRegular opens it: a new NUL-terminated buffer
// (OSfree) of *size bytes (size may be null). Null when the file cannot be opened or read, when it is not
// a regular file (errno EINVAL), or when it holds more than max bytes (errno EFBIG).
char* OSreadRegularFile(const char* path, long max, long* size);

// Saving a file whole. The new contents are written to a temporary file beside the target, hidden and
// marked as the program's own (".TARGET.tav-XXXXXX"), held locked (flock) while it is written, and
// renamed over the target only once it is complete and on disk: a writer that is killed leaves the old file
// whole. Such a temporary file that nobody holds, of the same owner, was left by a killed writer: each save
// removes those of its target first; no other file is ever removed. A target that stands for a device or a
// descriptor is written in place (OSopenInPlace); its open never waits (a FIFO without a reader fails with
// ENXIO), but in OSsaveBeginNamedWaiting.
struct _OsSave;
// Decides how a file written for the user is written, without waiting on a FIFO. 1, with *fd open for
// writing (close-on-exec; O_NONBLOCK, but for a duplicate of a regular file's or a socket's descriptor),
// when it is written in place:
// - a name in /dev (but /dev/shm) or /proc, or one whose links or folders lead there, is what it stands
//   for: nothing is made, renamed or removed there. One of the process's own descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N, a link to one) on a regular file is duplicated, so the writes go where
//   that descriptor's go, after what it holds; on a pipe or a terminal it is opened anew; another
//   process's descriptor on a regular file is appended to; another regular file there is written over
//   from its start;
// - elsewhere, an existing target that is not a regular file (a FIFO, a device), opened as it is.
// 0 when it is to be saved instead (a regular file or a name not yet taken, elsewhere); -1 with errno set
// when it cannot be opened (ENXIO for a FIFO nobody reads, EBADF for a descriptor the process has not open).
int OSopenInPlace(const char* path, int* fd);
// Whether a name is in /dev (but /dev/shm) or /proc, or leads there through its links or folders: what OSopenInPlace
// writes in place whatever it is, so that nothing is replaced (nor asked about being replaced). Judged by
// where the name resolves to, as OSopenInPlace judges it: one that only passes through, "/dev/../home/x.ps",
// is not.
int OSisDeviceName(const char* path);
// Starts a save of path. mode is the permission of a new file; an existing target keeps its own. Null with
// errno set when nothing can be written.
_OsSave* OSsaveBegin(const char* path, int mode);
// The same for a file the user named (a print, an export), which is written whatever the folder allows:
// where no new file can be made beside it, or where a new file renamed over it would change what the file
// is (other hard links to it, set-id bits, an owner or group that cannot be given back), the job is kept
// aside until it ends and then written into the file in place, once the room for the whole job is made in
// the file (its blocks reserved, or what lies past its end claimed, and no longer than the process may
// write): a job that does not fit leaves the file byte for byte as it was, with the reason (ENOSPC,
// EFBIG). Where the folder refuses a new file and the file cannot be written either, OSsaveProblem's
// reason names the folder.
_OsSave* OSsaveBeginNamed(const char* path, int mode);
// The same for a program without an event loop (a command-line tool): a FIFO that nobody reads is waited
// for until a reader opens it, as the shell's ">" waits, and then written in place.
_OsSave* OSsaveBeginNamedWaiting(const char* path, int mode);
// The same for a file the program keeps for itself (annotation files, journals, lists): a target that
// exists and is not a regular file (a FIFO, a device, a socket, a folder, or a link to one), or that stands
// for a descriptor (a name that leads into /proc), is refused before anything is opened, with errno EISDIR
// for a folder and EINVAL for the others, so nothing is written into it and nothing waits on it. A missing
// target is made anew; a link that leads nowhere (to a disk that is away) or in a loop is refused, with
// errno ENOENT or ELOOP and OSsaveProblem "it is a link that leads nowhere", so that what it leads to never
// drops out of reach behind a new file.
_OsSave* OSsaveBeginRegular(const char* path, int mode);
// The same for the file `name` (one path component) of a folder held open (OSopenFolder), in a folder that
// others can write: everything happens in the folder held, whatever is renamed or put in its place
// meanwhile (the temporary file is made there, renamed there over the target, and the leftovers of killed
// saves removed there); a target is refused as OSsaveBeginRegular refuses it, and so is one that is a link
// (errno ELOOP, OSsaveProblem "it is a symbolic link"): nothing there is read or written through a link,
// and a new file in its place would leave what it leads to out of reach; the new file gets exactly `mode`,
// set through its descriptor, whatever the umask and the old file's permissions.
_OsSave* OSsaveBeginRegularAt(int folder, const char* name, int mode);
// The stream to write the new contents to.
FILE* OSsaveStream(_OsSave* save);
// The temporary file's path, or the target's when it is written in place (or kept aside to be).
const char* OSsaveTempPath(_OsSave* save);
// Ends a save and releases it: with keep set the contents are flushed, synced and renamed over the
// target; otherwise (or on any failure) the temporary file is removed and the target left as it was.
// 0 when the target now holds the new contents, else -1 with errno set.
int OSsaveEnd(_OsSave* save, int keep);
// Ends a save whose stream a job was written to as it was made (a print): the new contents replace the
// target only when the job is whole and every write of it went through; a job that is not whole is
// dropped, the target left as it was. -1 when a whole job could not be kept, with errno the reason:
// lastWrite, the errno the stream's failed writes left (writes that fail go on failing to the job's end,
// so its last write leaves the reason), or OSsaveEnd's; else 0.
int OSsaveEndJob(_OsSave* save, int whole, int lastWrite);
// Why a save failed, in words, from the errno it left ("No such file or directory"; "it is not a regular
// file" for EINVAL, the refusal of OSsaveBeginRegular; for EPIPE, a FIFO or pipe whose reader went; a
// generic reason when it left none; after a save or OSopenInPlace failed on a FIFO that nobody reads
// (ENXIO), that reason, while a device's ENXIO, /dev/tty without a terminal, keeps the system's; after
// OSsaveBeginNamed failed for want of a new file in the folder, the reason with the folder's name), for
// messages of the form "Cannot write FILE: REASON".
const char* OSsaveProblem(int err);
// Ends output that a tool wrote to a stream as it went (standard output): flushes and closes the stream.
// 0 when no write failed (the stream's error flag is clear) and the flush and the close went through; else
// the errno of the failure: the flush's, or lastWrite (the errno a failed write left) when the flush tells
// none, or else what the descriptor shows (EFBIG for a file at the file size limit, EPIPE for a pipe
// without a reader, ENOSPC for a full file system), or EIO. The stream is closed in every case.
int OScloseOutput(FILE* stream, int lastWrite);
// Has the process's exit check its standard output as OScloseOutput does: when a write to it failed (a
// full disk, the file size limit), "PROGRAM: cannot write the standard output: REASON" is said on standard
// error and the process ends with status 1, so that a cut output never passes for whole. A pipe whose
// reader closed it early (EPIPE) is no failure: the exit goes on in silence, with the program's status.
// Call it first in main: it ignores SIGPIPE and SIGXFSZ (OSinitSignals), so that such writes fail instead
// of ending the program.
void OScloseStdoutAtExit(const char* program);
// Writes bytes as the whole new contents of path (OSsaveBegin, one write, OSsaveEnd); 0 or -1 (errno).
int OSsaveWhole(const char* path, const void* bytes, long count, int mode);
// The same through OSsaveBeginRegular: a target that is not a regular file is refused.
int OSsaveWholeRegular(const char* path, const void* bytes, long count, int mode);
// The same for the file `name` of a folder held open, through OSsaveBeginRegularAt (the new file gets exactly
// mode); with AT_FDCWD, OSsaveWholeRegular of the path `name`.
int OSsaveWholeRegularAt(int folder, const char* name, const void* bytes, long count, int mode);
// Removes the temporaries of path's saves that no save holds any longer: only files of the process's own
// user, with one link, named as a save names them.
void OSremoveStaleSaves(const char* path);
// Whether a directory entry's name has the form of a save's temporary file or lock file (listings leave
// those out).
int OSisSaveTemporary(const char* name);
// Holds off other processes' saves of path while this one reads the file again and replaces it: an
// exclusive advisory lock (flock) on a lock file beside it, "TARGET.save.lock", made when missing. A lock
// file that is not a regular file is refused (errno EINVAL); a lock that another process holds is waited
// for up to half a minute, then given up (errno EWOULDBLOCK). The lock's descriptor, or -1 with errno set.
int OSlockSaves(const char* path);
// The same for a path relative to a folder held open (OSopenFolder; AT_FDCWD: the working folder).
int OSlockSavesAt(int folder, const char* path);
// Releases a lock of OSlockSaves (the lock file stays for the next save); -1 is accepted.
void OSunlockSaves(int lock);
// Bounds every later wait of OSlockSaves in this process to end by `seconds` from now (a lock is still
// tried once after that): an ending that whoever stopped the process may follow with SIGKILL does not
// wait half a minute for another reader.
void OSlimitSaveLockWaits(int seconds);
// The longest file name (in bytes) that a save can give a file in dir: the directory's limit on a name
// (NAME_MAX where it cannot be asked) less the temporary file's suffix, and no longer than leaves the
// temporary file's whole path within PATH_MAX. 0 when no name fits.
int OSsaveNameMax(const char* dir);
int OSclose(int fd);
int OSread(int fd, void* buffer, int n);
int OSwrite(int fd, const void* data, int n);
long OSseek(int fd, long offset, int whence);
int OSprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int OSprintfnl(const char* format, ...) __attribute__((format(printf, 1, 2)));
FILE* OSfprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
FILE* OSfprintfnl(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lines. A line ends at LF, CR or CR LF; a Ctrl-Z followed only by line ends is the end of the file.
int OSreadLine(FILE* stream, char* buffer, int max);
int OSwriteLine(FILE* stream, const char* text, int count);

// Directories.
DIR* OSopenDirectory(const char* path);
char* OSnextFile(DIR* dir, int skipHidden);
void OScloseDirectory(DIR* dir);
int OSdirectoryCount(const char* path, int skipHidden);
int OSmkdir(const char* path);
int OSrmdir(const char* path, int recursive);
int OSrm(const char* path);
int OSrenameFile(const char* from, const char* to);
int OSrenameDir(const char* from, const char* to);
int OScopyFile(const char* from, const char* to);
int OScatFile(const char* from, const char* to);
int OSfcatFile(const char* path, FILE* stream);
int OScopyDir(const char* from, const char* to);
int OStouchFile(const char* path);
int OSmakeLink(const char* target, const char* link);
int OSreadLink(const char* path, char* buffer, int size);
char* OStmpname(char* buffer, int size);
int OSallowUniversalAccess(const char* path);

// The real path of path (symbolic links, "." and ".." resolved) when it lies inside one of the count
// directories, each resolved the same way (null and empty entries are skipped; a directory counts as
// inside itself): a new string the caller releases with free(). Null when the path cannot be resolved or
// lies outside every directory.
char* OSrealPathInside(const char* path, const char* const* directories, int count);

// Path resolution: $NAME (environment; $LOCALE is the locale name), "~" (HOME) and backslashes. At most
// limit characters are produced, so destination holds limit + 1 bytes. Returns destination; when the
// resolved text would not fit it is never cut: destination is then the empty text.
char* OSresolvePath(const char* source, char* destination, int limit);

// The path of a file name as a reader typed it: a leading "~", alone or before "/", stands for the home
// folder ($HOME, when set and not empty), as in the shell; any other name, "~" before another user's name
// included, is used as it stands. The one rule for every place that checks or writes a typed name. A new
// string the caller releases with free(); null for a null name or when memory runs out.
char* OStypedPath(const char* name);

#endif
