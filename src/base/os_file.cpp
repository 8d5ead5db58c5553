// Files and directories of the operating-system layer: what a path names, streams and descriptors, line
// reading and writing, directory listing, and the recursive directory operations.
#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.h"

namespace {

// Joins a directory and an entry name into out; false when the result would pass OS_PATH_MAX characters
// (the operation then fails rather than work on a cut path).
bool _OSjoin(const char* dir, const char* name, char* out) {
    int n = snprintf(out, OS_PATH_MAX + 1, "%s/%s", dir, name);
    return n >= 0 && n <= OS_PATH_MAX;
}

bool _OSisDot(const char* name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

// The kind of a path without following a final symbolic link: 0 none, 1 file, 2 directory, 3 link.
int _OSlkind(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return 3;
    if (S_ISDIR(st.st_mode)) return 2;
    if (S_ISREG(st.st_mode)) return 1;
    return 4;  // device, pipe, socket
}

mode_t _OSumask(void) {
    mode_t m = umask(022);
    umask(m);
    return m;
}

int _OScopy(const char* from, const char* to, const char* mode);

// The descriptor when it is open on a regular file; otherwise it is closed, errno is EINVAL and the
// answer -1.
int _keepRegular(int fd) {
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// What a path names

OsFileKind OSfile(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return OS_FILE_NONE;
    return S_ISDIR(st.st_mode) ? OS_FILE_DIR : OS_FILE_FILE;
}

int OSsameFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long OSinodeNum(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return (long)st.st_ino;
}

long OSdeviceNum(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return (long)st.st_dev;
}

long OSfileTime(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return (long)st.st_mtime;
}

namespace {

long _OSsizeOf(const char* path, bool follow) {
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return -1;
    long total = (long)st.st_size;
    if (!S_ISDIR(st.st_mode)) return total;
    DIR* d = opendir(path);
    if (!d) return total;
    struct dirent* e;
    char sub[OS_PATH_MAX + 1];
    while ((e = readdir(d)) != nullptr) {
        if (_OSisDot(e->d_name)) continue;
        // Entries are measured without following links, so a link to a parent cannot loop.
        if (!_OSjoin(path, e->d_name, sub)) {
            closedir(d);
            return -1;
        }
        long s = _OSsizeOf(sub, false);
        if (s > 0) total += s;
    }
    closedir(d);
    return total;
}

}  // namespace

long OSfileSize(const char* path) {
    if (!path) return -1;
    return _OSsizeOf(path, true);
}

int OSisAbsPath(const char* path) { return (path && path[0] == '/') ? 1 : 0; }

int OSlegalFilename(const char* name) {
    static const char illegal[] = "\\/ \t\n\r!@#$%^&*()+=|<>?;:'\"`~";
    if (!name || !*name) return 0;
    return strpbrk(name, illegal) ? 0 : 1;
}

int OSfileAccess(const char* path, int bits) {
    if (!path) return -1;
    int mode = 0;
    if (bits & OS_ACCESS_READ) mode |= R_OK;
    if (bits & OS_ACCESS_WRITE) mode |= W_OK;
    if (bits & OS_ACCESS_EXEC) mode |= X_OK;
    return access(path, mode ? mode : F_OK) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------------------
// Streams and descriptors

FILE* OSfopen(const char* path, const char* mode) { return (path && mode) ? fopen(path, mode) : nullptr; }
int OSfclose(FILE* stream) { return stream ? fclose(stream) : EOF; }
int OSfflush(FILE* stream) { return fflush(stream); }
FILE* OSpopen(const char* command, const char* mode) { return (command && mode) ? popen(command, mode) : nullptr; }
int OSpclose(FILE* stream) { return stream ? pclose(stream) : -1; }

int OSfread(FILE* stream, void* buffer, int n) {
    if (!stream || !buffer || n < 0) return 0;
    if (n == 0) return 1;
    return fread(buffer, (size_t)n, 1, stream) == 1 ? 1 : 0;
}

int OSfwrite(FILE* stream, const void* data, int n) {
    if (!stream || !data || n < 0) return 0;
    if (n == 0) return 1;
    return fwrite(data, (size_t)n, 1, stream) == 1 ? 1 : 0;
}

long OSfseek(FILE* stream, long offset, int whence) {
    if (!stream || fseek(stream, offset, whence) != 0) return -1;
    return ftell(stream);
}

int OSopen(const char* path, int flags) { return path ? open(path, flags, 0666) : -1; }

int OSopenRegular(const char* path) { return OSopenRegularFlagsAt(AT_FDCWD, path, O_RDONLY, 0); }
int OSopenRegularFlags(const char* path, int flags, int mode) {
    return OSopenRegularFlagsAt(AT_FDCWD, path, flags, mode);
}
int OSopenRegularAt(int folder, const char* path) { return OSopenRegularFlagsAt(folder, path, O_RDONLY, 0); }
int OSopenRegularFlagsAt(int folder, const char* path, int flags, int mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps open from waiting for a FIFO's other end or a device; the descriptor then tells
    // what was opened, so nothing can be swapped in between a check and the open.
    int fd = openat(folder, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (_keepRegular(fd) < 0) return -1;
    int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
FILE* OSfopenRegular(const char* path) { return OSfopenRegularAt(AT_FDCWD, path); }
FILE* OSfopenRegularAt(int folder, const char* path) {
    int fd = OSopenRegularAt(folder, path);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}
FILE* OSfopenRegularMode(const char* path, const char* mode) { return OSfopenRegularModeAt(AT_FDCWD, path, mode); }
FILE* OSfopenRegularModeAt(int folder, const char* path, const char* mode) {
    if (!mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: errno = EINVAL; return nullptr;
    }
    int fd = OSopenRegularFlagsAt(folder, path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}
char* OSreadRegularFile(const char* path, long max, long* size) {
    FILE* f = OSfopenRegular(path);
    if (!f) return nullptr;
    std::string bytes;
    char block[8192];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        if (max >= 0 && (long)(bytes.size() + n) > max) {
            fclose(f);
            errno = EFBIG;
            return nullptr;
        }
        bytes.append(block, n);
    }
    bool failed = ferror(f) != 0;
    int saved = errno;
    fclose(f);
    if (failed || bytes.size() > (size_t)0x7ffffffe) {
        errno = failed ? saved : EFBIG;
        return nullptr;
    }
    char* out = (char*)OSmalloc((int)bytes.size() + 1);
    if (!out) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    if (size) *size = (long)bytes.size();
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Saving a file whole

namespace {

// A save's temporary file is ".TARGET" followed by this mark and six letters or digits: hidden, and named
// as no person names a file, so that only the program's own leftovers are ever taken for leftovers.
const char kSaveMark[] = ".tav-";
const size_t kSaveMarkLength = sizeof kSaveMark - 1;
const size_t kSaveSuffixLength = 6;  // the characters mkostemp puts in place of XXXXXX
// What a temporary file's name adds to its target's: the leading dot, the mark and the suffix.
const size_t kSaveExtraLength = 1 + kSaveMarkLength + kSaveSuffixLength;
const char kSaveLock[] = ".save.lock";

bool _OSisSaveSuffix(const char* p) {
    size_t n = 0;
    for (; *p; p++, n++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
    return n == kSaveSuffixLength;
}

// Whether name is the name of a temporary file of a save of base.
bool _OSisSaveOf(const char* name, const std::string& base) {
    return name[0] == '.' && strncmp(name + 1, base.c_str(), base.size()) == 0 &&
           strncmp(name + 1 + base.size(), kSaveMark, kSaveMarkLength) == 0 &&
           _OSisSaveSuffix(name + 1 + base.size() + kSaveMarkLength);
}

void _OSsplitPath(const char* path, std::string* dir, std::string* base) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == path ? std::string("/") : std::string(path, (size_t)(slash - path));
        *base = slash + 1;
    }
}

// Six letters or digits for a temporary file's name, as mkostemp draws them.
std::string _OSsaveSuffix(void) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long state = 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    state = state * 6364136223846793005ULL + 1442695040888963407ULL + (unsigned long long)now.tv_nsec +
            ((unsigned long long)getpid() << 32);
    std::string out;
    unsigned long long v = state;
    for (size_t i = 0; i < kSaveSuffixLength; i++, v /= 62) out += letters[v % 62];
    return out;
}

// A new temporary file for path (relative to folder, AT_FDCWD: the working folder), created and locked; -1
// (errno set) when it cannot be made. A file that a concurrent save removed as stale between its creation
// and the lock is given up and another one made.
int _OSnewSaveTemp(int folder, const char* path, std::string* temp) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const char* slash = strrchr(path, '/');
        std::string folderPart = slash ? std::string(path, (size_t)(slash + 1 - path)) : std::string();
        std::string stem = folderPart + "." + (slash ? slash + 1 : path) + kSaveMark;
        int fd = -1;
        if (folder == AT_FDCWD) {
            *temp = stem + "XXXXXX";
            fd = mkostemp(&(*temp)[0], O_CLOEXEC);
        } else {
            // In a folder held open, the name is made there, never through a link, as mkostemp makes it.
            for (int tries = 0; tries < 100; tries++) {
                *temp = stem + _OSsaveSuffix();
                fd = openat(folder, temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
                if (fd >= 0 || errno != EEXIST) break;
            }
        }
        if (fd < 0) return -1;
        struct stat held, named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 &&
            fstatat(folder, temp->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

struct _OsSave {
    FILE* stream = nullptr;
    bool inPlace = false;
    // The folder that path and temp are relative to: the working folder, or a folder held open (owned).
    int folder = AT_FDCWD;
    // A save kept aside: the stream is an unnamed temporary file, and this the target, open for writing,
    // which gets the contents once they are whole.
    int late = -1;
    std::string path, temp;
};

int OSisSaveTemporary(const char* name) {
    if (!name) return 0;
    size_t n = strlen(name);
    if (n > sizeof kSaveLock - 1 && strcmp(name + n - (sizeof kSaveLock - 1), kSaveLock) == 0) return 1;
    if (name[0] != '.' || n <= kSaveExtraLength) return 0;
    const char* mark = name + n - kSaveSuffixLength - kSaveMarkLength;
    return strncmp(mark, kSaveMark, kSaveMarkLength) == 0 && _OSisSaveSuffix(mark + kSaveMarkLength) ? 1 : 0;
}

namespace {

void _OSremoveStaleSavesAt(int folder, const char* path) {
    if (!path || !*path) return;
    std::string dir, base;
    _OSsplitPath(path, &dir, &base);
    if (base.empty()) return;
    int held = openat(folder, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    DIR* d = held >= 0 ? fdopendir(held) : nullptr;
    if (!d) {
        if (held >= 0) close(held);
        return;
    }
    int inside = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        if (!_OSisSaveOf(e->d_name, base)) continue;
        // Opened without following a link or waiting on a pipe; only a plain file of this user with no other
        // link is a temporary file a save made, and only one that no save holds locked is stale.
        int fd = openat(inside, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat mine, named;
        if (fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_uid == geteuid() && mine.st_nlink == 1 &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(inside, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            unlinkat(inside, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

}  // namespace

void OSremoveStaleSaves(const char* path) { _OSremoveStaleSavesAt(AT_FDCWD, path); }

namespace {
// The end of every lock wait, once OSlimitSaveLockWaits set one (monotonic clock).
bool gLockLimited = false;
struct timespec gLockDeadline = {0, 0};
}  // namespace

void OSlimitSaveLockWaits(int seconds) {
    clock_gettime(CLOCK_MONOTONIC, &gLockDeadline);
    gLockDeadline.tv_sec += seconds > 0 ? seconds : 0;
    gLockLimited = true;
}

int OSlockSaves(const char* path) { return OSlockSavesAt(AT_FDCWD, path); }

int OSlockSavesAt(int folder, const char* path) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    std::string name = std::string(path) + kSaveLock;
    // Never through a link, never waiting on a pipe; a lock file of another owner that cannot be written
    // is still locked through a read-only descriptor.
    int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (_keepRegular(fd) < 0) return -1;
    // A save holds the lock for as long as it reads and writes one small file; a holder that keeps it for
    // half a minute is stopped or hostile, and the save is given up rather than the reader hung. The lock
    // is tried often, so that a waiter gets it between the saves of a busy holder.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pauseNs = 1000 * 1000;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 30) break;
        if (gLockLimited &&
            (now.tv_sec > gLockDeadline.tv_sec ||
             (now.tv_sec == gLockDeadline.tv_sec && now.tv_nsec >= gLockDeadline.tv_nsec)))
            break;
        struct timespec pause = {0, pauseNs};
        nanosleep(&pause, nullptr);
        if (pauseNs < 8 * 1000 * 1000) pauseNs *= 2;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

void OSunlockSaves(int lock) {
    if (lock >= 0) close(lock);
}

int OSsaveNameMax(const char* dir) {
    long nameMax = dir && *dir ? pathconf(dir, _PC_NAME_MAX) : -1;
    if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
    long suffix = (long)kSaveExtraLength;
    long byName = nameMax - suffix;
    // dir, a slash, the name and the suffix, with the terminating NUL within PATH_MAX.
    long byPath = PATH_MAX - 1 - (long)(dir ? strlen(dir) : 0) - 1 - suffix;
    long most = byName < byPath ? byName : byPath;
    return most > 0 ? (int)most : 0;
}

namespace {

// Whether p is dir itself or a path inside it.
bool _OSunder(const std::string& p, const char* dir) {
    size_t n = strlen(dir);
    return p.compare(0, n, dir) == 0 && (p.size() == n || p[n] == '/');
}

// Whether p names a device, a descriptor or the kernel's own files: in /dev or /proc, but for /dev/shm,
// the folder of plain files that /dev holds.
bool _OSsystemPath(const std::string& p) {
    return (_OSunder(p, "/dev") && !_OSunder(p, "/dev/shm")) || _OSunder(p, "/proc");
}

// A decimal number that is the whole of text; -1 otherwise.
long _OSnumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// What a name stands for, followed link by link (each folder on the way resolved): whether it or any name
// it leads to is in /dev or /proc, and whether it ends on a process's descriptor (/proc/PID/fd/N or
// /proc/PID/task/TID/fd/N): *ownFd is N when that process is this one, else -1.
struct _OsNameLead {
    bool system = false, descriptor = false;
    long ownFd = -1;
};

_OsNameLead _OSfollowName(const char* path) {
    _OsNameLead lead;
    std::string name = path;
    if (name[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) name = std::string(cwd) + "/" + name;
        free(cwd);
    }
    for (int hop = 0; hop < 40; hop++) {
        // Only the resolved name counts, never its spelling: "/dev/../home/x.ps" passes through /dev and is
        // no device. Its folders are resolved here (links and ".." in them) and its last name followed link
        // by link below; a name that ends in "." or ".." (or a slash) is a folder, resolved whole.
        std::string dir, base;
        _OSsplitPath(name.c_str(), &dir, &base);
        bool folder = base.empty() || base == "." || base == "..";
        char* real = realpath(folder ? name.c_str() : dir.c_str(), nullptr);
        if (!real) break;
        std::string full = real;
        free(real);
        if (!folder) {
            if (full.empty() || full.back() != '/') full += "/";
            full += base;
        }
        if (_OSsystemPath(full)) lead.system = true;
        // /proc/PID/fd/N or /proc/PID/task/TID/fd/N, as realpath gives /proc/self and /proc/thread-self.
        if (_OSunder(full, "/proc")) {
            std::vector<std::string> parts;
            for (size_t at = 1; at <= full.size();) {
                size_t next = full.find('/', at);
                if (next == std::string::npos) next = full.size();
                parts.push_back(full.substr(at, next - at));
                at = next + 1;
            }
            bool plain = parts.size() == 4 && parts[2] == "fd";
            bool task = parts.size() == 6 && parts[2] == "task" && _OSnumber(parts[3]) >= 0 && parts[4] == "fd";
            long pid = parts.size() >= 4 ? _OSnumber(parts[1]) : -1;
            long fd = _OSnumber(parts.back());
            if ((plain || task) && pid > 0 && fd >= 0) {
                lead.descriptor = true;
                if (pid == (long)getpid()) lead.ownFd = fd;
                break;
            }
        }
        if (folder) break;
        char target[PATH_MAX];
        ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = 0;
        name = target[0] == '/' ? std::string(target) : full.substr(0, full.rfind('/') + 1) + target;
    }
    return lead;
}

// Clears O_NONBLOCK of a descriptor opened so as not to wait; false (closed, errno set) when it cannot.
bool _OSblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return true;
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
}

// The reason OSsaveProblem gives for the errno that the last save or open in place failed with, where the
// errno alone does not tell it: a folder that refused a new file (named), or a FIFO that nobody reads (an
// ENXIO that a device gives has the device's own reason). Empty otherwise.
thread_local std::string gSaveReason;
thread_local int gSaveReasonErrno = 0;

void _OSforgetReason(void) {
    gSaveReason.clear();
    gSaveReasonErrno = 0;
}

void _OSsetReason(int err, const std::string& reason) {
    gSaveReasonErrno = err;
    gSaveReason = reason;
}

// OSopenInPlace; with wait set a FIFO that nobody reads is waited for until a reader opens it, as the
// shell's ">" waits (for a program without an event loop); anything else is opened without waiting.
int _OSopenInPlace(const char* path, int* fd, bool wait) {
    *fd = -1;
    _OSforgetReason();
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    _OsNameLead lead = _OSfollowName(path);
    if (lead.ownFd >= 0) {
        struct stat st;
        if (lead.ownFd > INT_MAX || fstat((int)lead.ownFd, &st) != 0) {
            errno = EBADF;
            return -1;
        }
        // A pipe, a FIFO or a terminal is opened anew, so that its writes need not wait while the
        // descriptor's own stay as they are; a regular file (or what cannot be opened anew, a socket) is
        // the same open file, so the writes go on where the descriptor's go.
        if (!S_ISREG(st.st_mode)) {
            std::string again = "/proc/self/fd/" + std::to_string(lead.ownFd);
            *fd = open(again.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (*fd >= 0) return 1;
        }
        *fd = fcntl((int)lead.ownFd, F_DUPFD_CLOEXEC, 0);
        return *fd >= 0 ? 1 : -1;
    }
    struct stat st;
    if (!lead.system && (stat(path, &st) != 0 || S_ISREG(st.st_mode))) return 0;
    // Never made (no O_CREAT), never waiting on a FIFO unless asked to.
    int opened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0 && errno == ENXIO) {
        // ENXIO is what a FIFO without a reader gives, and what a device that is not there gives
        // (/dev/tty without a terminal): only a FIFO is said to be one, and only a FIFO is waited for.
        bool fifo = stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
        if (fifo && wait) {
            do
                opened = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
            while (opened < 0 && errno == EINTR);
        } else {
            if (fifo) _OSsetReason(ENXIO, "it is a FIFO that nobody reads");
            errno = ENXIO;
        }
    }
    if (opened < 0) return -1;
    if (fstat(opened, &st) == 0 && S_ISREG(st.st_mode)) {
        if (!lead.system) {
            // The name became a regular file meanwhile: saved as one, never written in place.
            close(opened);
            return 0;
        }
        int flags = fcntl(opened, F_GETFL);
        bool ready = lead.descriptor ? flags >= 0 && fcntl(opened, F_SETFL, flags | O_APPEND) == 0
                                     : ftruncate(opened, 0) == 0;
        if (!ready) {
            int saved = errno;
            close(opened);
            errno = saved;
            return -1;
        }
    }
    *fd = opened;
    return 1;
}

}  // namespace

int OSopenInPlace(const char* path, int* fd) { return _OSopenInPlace(path, fd, false); }

int OSisDeviceName(const char* path) { return path && *path && _OSfollowName(path).system ? 1 : 0; }

namespace {

enum class _OsSaveKind { Own, Any, Named };

// The target of a save kept aside: the named regular file itself (never through a link), open for writing;
// -1 with errno set. folderErr, when the folder refused a new file, is the reason given, with the folder's
// name, when the file cannot be written either.
int _OSlateTarget(const char* path, int folderErr) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) fd = _keepRegular(fd);
    if (fd >= 0 && _OSblocking(fd)) return fd;
    if (folderErr) {
        std::string dir, base;
        _OSsplitPath(path, &dir, &base);
        _OSsetReason(folderErr, std::string(strerror(folderErr)) + " (no new file can be made in the folder " + dir + ")");
        errno = folderErr;
    }
    return -1;
}

// A save of path of the given kind: Own refuses a target that is not a regular file; Any writes one in
// place; Named also keeps the job aside where the folder or the file's nature forbid the rename. With
// wait, a FIFO that nobody reads is waited for (_OSopenInPlace). With a folder held open (Own only), path
// is one name in it, and the new file gets exactly mode.
_OsSave* _OSsaveBegin(const char* path, int mode, _OsSaveKind kind, bool wait = false, int folder = AT_FDCWD) {
    _OSforgetReason();
    bool held = folder != AT_FDCWD;
    if (!path || !*path || (held && (kind != _OsSaveKind::Own || folder < 0 || strchr(path, '/')))) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    // What the name leads to decides whether it may be replaced (a link to a FIFO is refused as the FIFO
    // is); nothing is ever written through a link: the new file is renamed over the name.
    bool exists = held ? fstatat(folder, path, &st, 0) == 0 : stat(path, &st) == 0;
    int statErr = exists ? 0 : errno;
    int fd = -1;
    bool inPlace = false;
    if (kind == _OsSaveKind::Own) {
        if ((exists && !S_ISREG(st.st_mode)) || (!held && _OSfollowName(path).descriptor)) {
            // Nothing is opened: a FIFO cannot hold the save, a device gets none of the contents.
            errno = exists && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
        // A link is never replaced by a file of the program's own where what it leads to would drop out of
        // reach without a word: one that leads nowhere (to a disk that is away, or in a loop), and in a
        // folder held open any link, since nothing there is ever read through one.
        struct stat named;
        int e = statErr;
        if ((!exists || held) &&
            (held ? fstatat(folder, path, &named, AT_SYMLINK_NOFOLLOW) : lstat(path, &named)) == 0 &&
            S_ISLNK(named.st_mode)) {
            if (held) e = ELOOP;
            _OSsetReason(e, e == ELOOP   ? (held ? "it is a symbolic link" : strerror(ELOOP))
                            : e == ENOENT ? "it is a link that leads nowhere"
                                          : strerror(e));
            errno = e;
            return nullptr;
        }
    } else {
        int how = _OSopenInPlace(path, &fd, wait);
        if (how < 0 || (how == 1 && !_OSblocking(fd))) return nullptr;
        inPlace = how == 1;
        if (!inPlace) exists = stat(path, &st) == 0;
    }
    _OsSave* save = new _OsSave;
    save->path = path;
    save->inPlace = inPlace;
    if (held) {
        save->folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (save->folder < 0) {
            int saved = errno;
            delete save;
            errno = saved;
            return nullptr;
        }
    }
    if (!inPlace) {
        struct stat named;
        bool plain = exists && S_ISREG(st.st_mode) && lstat(path, &named) == 0 && S_ISREG(named.st_mode);
        // A file of other hard links or with set-id bits would not be the same file after a rename.
        bool late = kind == _OsSaveKind::Named && plain && (st.st_nlink > 1 || (st.st_mode & (S_ISUID | S_ISGID)));
        int folderErr = 0;
        if (!late) {
            _OSremoveStaleSavesAt(save->folder, path);
            fd = _OSnewSaveTemp(save->folder, path, &save->temp);
            if (fd < 0 && kind == _OsSaveKind::Named && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                folderErr = errno;
                late = true;
            } else if (fd >= 0 && kind == _OsSaveKind::Named && exists &&
                       (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) {
                // The new file could not have the old one's owner and group.
                unlink(save->temp.c_str());
                close(fd);
                fd = -1;
                save->temp.clear();
                late = true;
            }
            // The new file gets the old one's permissions (a private file stays private), or those asked for;
            // in a folder held open, exactly those asked for.
            if (fd >= 0)
                fchmod(fd, held ? (mode_t)mode & 07777 : exists ? (st.st_mode & 07777) : ((mode_t)mode & ~_OSumask()));
        }
        if (late) {
            // The job goes to an unnamed file until it is whole; the target is opened now, so that a file
            // that cannot be written is said at once.
            save->late = _OSlateTarget(path, folderErr);
            fd = save->late >= 0 ? OStempFile() : -1;
        }
    }
    if (fd >= 0) save->stream = fdopen(fd, save->late >= 0 ? "w+b" : "wb");
    if (!save->stream) {
        int saved = errno;
        if (fd >= 0) {
            if (!save->temp.empty()) unlinkat(save->folder, save->temp.c_str(), 0);
            close(fd);
        }
        if (save->late >= 0) close(save->late);
        if (held) close(save->folder);
        delete save;
        errno = saved;
        return nullptr;
    }
    return save;
}

// Gives a file whose room for a job could not be made its old state back: its size, no blocks reserved
// past its end, its times (as far as the process may set them). A file whose size and blocks are as they
// were (the reservation refused, or the first write past its end) is not touched at all: a truncation to
// its own size would still mark it changed, and a process that does not own it may set its times only to
// the present.
void _OSgiveBackRoom(int fd, const struct stat& old, off_t size) {
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_size == old.st_size && now.st_blocks <= old.st_blocks) return;
    if (ftruncate(fd, old.st_size) != 0) {
        // The size was never changed where this fails; a reservation past the end goes below.
    }
    if (size > old.st_size &&
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, old.st_size, size - old.st_size) != 0) {
        // A file system that cannot punch holes frees what lies past the end with the truncation above.
    }
    struct timespec times[2] = {old.st_atim, old.st_mtim};
    futimens(fd, times);
}

// Makes sure that a job of `size` bytes fits into the target of a save kept aside before the first of its
// old bytes is written over, so that a disk that fills on the way cannot leave the head of the job and
// nothing of the old file: the blocks of [0, size) are reserved without changing the file's size. Where
// the file system reserves nothing, what lies past the old end is claimed instead, by writing zeros there
// and syncing them; the old bytes are not touched either way. A job longer than the process may write
// (its file size limit) is refused before anything. 0, or the errno with the file as it was.
int _OSmakeRoom(int fd, const struct stat& old, off_t size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (rlim_t)size > limit.rlim_cur)
        return EFBIG;
    if (size <= 0) return 0;
    int reserved;
    do
        reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    while (reserved != 0 && errno == EINTR);
    if (reserved == 0) return 0;
    int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        static const char zeros[65536] = {0};
        error = 0;
        for (off_t at = old.st_size; at < size && !error;) {
            size_t n = size - at < (off_t)sizeof zeros ? (size_t)(size - at) : sizeof zeros;
            ssize_t w = pwrite(fd, zeros, n, at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                error = w < 0 ? errno : EIO;
            else
                at += w;
        }
        // Some file systems say that the room is missing only when the blocks are written out.
        if (!error && size > old.st_size && fsync(fd) != 0) error = errno;
    }
    if (error) _OSgiveBackRoom(fd, old, size);
    return error;
}

// Writes the whole of a save kept aside into its target, over what it held, once the room for it is made
// (_OSmakeRoom); 0 or an errno.
int _OSwriteLate(_OsSave* save) {
    int from = fileno(save->stream);
    struct stat job, old;
    if (fstat(from, &job) != 0 || fstat(save->late, &old) != 0) return errno;
    int room = _OSmakeRoom(save->late, old, job.st_size);
    if (room) return room;
    if (lseek(from, 0, SEEK_SET) != 0) return errno ? errno : EIO;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(save->late, buffer + done, (size_t)(n - done), at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
            at += w;
        }
    }
    if (ftruncate(save->late, at) != 0 || fsync(save->late) != 0) return errno;
    return 0;
}

int _OSsaveWhole(const char* path, const void* bytes, long count, int mode, bool ownFile, int folder = AT_FDCWD) {
    if (count < 0 || (count > 0 && !bytes)) {
        errno = EINVAL;
        return -1;
    }
    _OsSave* save = _OSsaveBegin(path, mode, ownFile ? _OsSaveKind::Own : _OsSaveKind::Any, false, folder);
    if (!save) return -1;
    bool ok = count == 0 || fwrite(bytes, (size_t)count, 1, save->stream) == 1;
    if (!ok) {
        int saved = errno ? errno : EIO;
        OSsaveEnd(save, 0);
        errno = saved;
        return -1;
    }
    return OSsaveEnd(save, 1);
}

}  // namespace

_OsSave* OSsaveBegin(const char* path, int mode) { return _OSsaveBegin(path, mode, _OsSaveKind::Any); }
_OsSave* OSsaveBeginNamed(const char* path, int mode) { return _OSsaveBegin(path, mode, _OsSaveKind::Named); }
_OsSave* OSsaveBeginNamedWaiting(const char* path, int mode) {
    return _OSsaveBegin(path, mode, _OsSaveKind::Named, true);
}
_OsSave* OSsaveBeginRegular(const char* path, int mode) { return _OSsaveBegin(path, mode, _OsSaveKind::Own); }
_OsSave* OSsaveBeginRegularAt(int folder, const char* name, int mode) {
    if (folder == AT_FDCWD) {
        errno = EINVAL;
        return nullptr;
    }
    return _OSsaveBegin(name, mode, _OsSaveKind::Own, false, folder);
}

const char* OSsaveProblem(int err) {
    if (err && err == gSaveReasonErrno && !gSaveReason.empty()) return gSaveReason.c_str();
    if (err == EINVAL) return "it is not a regular file";
    if (err == EPIPE) return "its reader closed it before the end";
    return err ? strerror(err) : "it cannot be written";
}

namespace {

// Why writes to the descriptor failed, found after the fact where the write's errno is lost (a stream
// drops its buffer at a failed write, and later calls overwrite errno): a regular file at the process's
// file size limit, EFBIG; a pipe or socket whose reader has gone, EPIPE; a file system without a free
// block, ENOSPC; else EIO.
int _OSwriteFailureOf(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return EIO;
    if (S_ISREG(st.st_mode)) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            (rlim_t)st.st_size >= limit.rlim_cur)
            return EFBIG;
        struct statvfs fs;
        if (fstatvfs(fd, &fs) == 0 && (geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0) return ENOSPC;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        // The writing end of a pipe without a reader polls as an error (a socket whose peer went, as a
        // hang-up).
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) return EPIPE;
    }
    return EIO;
}

}  // namespace

int OScloseOutput(FILE* stream, int lastWrite) {
    if (!stream) return EBADF;
    int failure = 0;
    errno = 0;
    if (fflush(stream) != 0 || ferror(stream))
        failure = errno ? errno : lastWrite ? lastWrite : _OSwriteFailureOf(fileno(stream));
    errno = 0;
    if (fclose(stream) != 0 && !failure) failure = errno ? errno : EIO;
    return failure;
}

namespace {

const char* gStdoutOwner = nullptr;

void _OScloseStdout(void) {
    int failure = OScloseOutput(stdout, 0);
    // A reader that closed the pipe early (head, a pager left) took what it wanted: that is no failure of
    // the program, which ends as it would have, in silence.
    if (!failure || failure == EPIPE) return;
    fprintf(stderr, "%s: cannot write the standard output: %s\n", gStdoutOwner, OSsaveProblem(failure));
    fflush(stderr);
    _exit(1);
}

}  // namespace

void OScloseStdoutAtExit(const char* program) {
    // A write past the file size limit fails (EFBIG) rather than ending the program with the signal's
    // default action, and a closed pipe fails with EPIPE: both are then seen here at the exit.
    OSinitSignals();
    if (!gStdoutOwner) atexit(_OScloseStdout);
    gStdoutOwner = program ? program : "";
}

FILE* OSsaveStream(_OsSave* save) { return save ? save->stream : nullptr; }

const char* OSsaveTempPath(_OsSave* save) {
    if (!save) return "";
    return save->inPlace || save->late >= 0 ? save->path.c_str() : save->temp.c_str();
}

int OSsaveEnd(_OsSave* save, int keep) {
    if (!save) {
        errno = EINVAL;
        return -1;
    }
    int error = 0;
    if (keep) {
        if (fflush(save->stream) != 0 || ferror(save->stream))
            error = errno ? errno : EIO;
        else if (save->late >= 0)
            error = _OSwriteLate(save);
        else if (!save->inPlace && fsync(fileno(save->stream)) != 0)
            error = errno;
        // The temporary file is renamed before it is closed, so that its lock keeps every other save from
        // taking it for the leftover of a killed one.
        else if (!save->inPlace && renameat(save->folder, save->temp.c_str(), save->folder, save->path.c_str()) != 0)
            error = errno;
    }
    if ((!keep || error) && !save->temp.empty()) unlinkat(save->folder, save->temp.c_str(), 0);
    if (save->late >= 0 && close(save->late) != 0 && keep && !error) error = errno;
    if (save->folder != AT_FDCWD) close(save->folder);
    if (fclose(save->stream) != 0 && keep && !error) error = errno ? errno : EIO;
    delete save;
    if (!keep) {
        errno = ECANCELED;
        return -1;
    }
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int OSsaveEndJob(_OsSave* save, int whole, int lastWrite) {
    bool failed = whole && save && ferror(save->stream);
    int ended = OSsaveEnd(save, whole && !failed);
    if (!whole) return 0;
    if (failed) {
        errno = lastWrite;
        return -1;
    }
    return ended;
}

int OSsaveWhole(const char* path, const void* bytes, long count, int mode) {
    return _OSsaveWhole(path, bytes, count, mode, false);
}
int OSsaveWholeRegular(const char* path, const void* bytes, long count, int mode) {
    return _OSsaveWhole(path, bytes, count, mode, true);
}
int OSsaveWholeRegularAt(int folder, const char* name, const void* bytes, long count, int mode) {
    return _OSsaveWhole(name, bytes, count, mode, true, folder);
}

int OSclose(int fd) { return close(fd); }
int OSread(int fd, void* buffer, int n) { return n < 0 ? -1 : (int)read(fd, buffer, (size_t)n); }
int OSwrite(int fd, const void* data, int n) { return n < 0 ? -1 : (int)write(fd, data, (size_t)n); }
long OSseek(int fd, long offset, int whence) { return (long)lseek(fd, (off_t)offset, whence); }

int OSprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}

int OSprintfnl(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stderr, format, ap);
    va_end(ap);
    OSwriteLine(stderr, "", -1);
    return n;
}

FILE* OSfprintf(FILE* stream, const char* format, ...) {
    if (!stream) return stream;
    va_list ap;
    va_start(ap, format);
    vfprintf(stream, format, ap);
    va_end(ap);
    return stream;
}

FILE* OSfprintfnl(FILE* stream, const char* format, ...) {
    if (!stream) return stream;
    va_list ap;
    va_start(ap, format);
    vfprintf(stream, format, ap);
    va_end(ap);
    OSwriteLine(stream, "", -1);
    return stream;
}

// ---------------------------------------------------------------------------------------------------------
// Lines

namespace {

const int _OS_CTRL_Z = 26;

// Called just after a control-Z was read: true when only line ends and further control-Z characters
// follow up to the end of the stream. The stream is put back just after the control-Z either way. On a
// stream that cannot seek only the next character can be examined: the end of the stream right after it
// counts, anything else makes the control-Z an ordinary character.
//
// Where a look-ahead stopped is remembered (the file and the offset of the character that stopped it), so
// that a run of control-Zs is judged by one look-ahead, not by one per control-Z over the rest of the file.
struct _OSctrlZBlock {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    FILE* stream;
    long offset;  // offset of a character that is neither a line end nor a control-Z; -1 none known
};
_OSctrlZBlock _OSlastCtrlZBlock = {0, 0, 0, {0, 0}, nullptr, -1};

bool _OSctrlZIsEnd(FILE* stream) {
    long pos = ftell(stream);
    if (pos < 0) {
        int c = getc(stream);
        if (c == EOF) return true;
        ungetc(c, stream);
        return false;
    }
    struct stat st;
    bool identified = fstat(fileno(stream), &st) == 0;
    if (identified && _OSlastCtrlZBlock.offset >= pos && _OSlastCtrlZBlock.stream == stream &&
        _OSlastCtrlZBlock.device == st.st_dev && _OSlastCtrlZBlock.inode == st.st_ino &&
        _OSlastCtrlZBlock.size == st.st_size && _OSlastCtrlZBlock.modified.tv_sec == st.st_mtim.tv_sec &&
        _OSlastCtrlZBlock.modified.tv_nsec == st.st_mtim.tv_nsec)
        return false;
    bool end = true;
    long at = pos;
    int c;
    while ((c = getc(stream)) != EOF) {
        if (c != '\n' && c != '\r' && c != _OS_CTRL_Z) {
            end = false;
            if (identified) _OSlastCtrlZBlock = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, stream, at};
            break;
        }
        at++;
    }
    clearerr(stream);
    fseek(stream, pos, SEEK_SET);
    return end;
}

}  // namespace

int OSreadLine(FILE* stream, char* buffer, int max) {
    if (!stream || !buffer || max < 0) return -1;
    if (max <= 1) {
        if (max == 1) buffer[0] = 0;
        return -1;
    }
    int n = 0;
    while (n < max - 1) {
        int c = getc(stream);
        if (c == EOF) break;
        if (c == '\n') {
            buffer[n] = 0;
            return n;
        }
        if (c == '\r') {
            int next = getc(stream);
            if (next != '\n' && next != EOF) ungetc(next, stream);
            buffer[n] = 0;
            return n;
        }
        if (c == _OS_CTRL_Z && _OSctrlZIsEnd(stream)) {
            // Leave the stream at the control-Z, so that the next call meets the end again.
            long pos = ftell(stream);
            if (pos > 0) fseek(stream, pos - 1, SEEK_SET);
            break;
        }
        buffer[n++] = (char)c;
    }
    buffer[n] = 0;
    if (n == max - 1) return n;
    return n > 0 ? n : -1;
}

int OSwriteLine(FILE* stream, const char* text, int count) {
    if (!stream || !text) return -1;
    int n = 0;
    for (const char* p = text; *p && (count < 0 || n < count); p++, n++)
        if (putc((unsigned char)*p, stream) == EOF) return -1;
    if (putc('\n', stream) == EOF) return -1;
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// Directories

DIR* OSopenDirectory(const char* path) { return path ? opendir(path) : nullptr; }

int OSopenFolder(int folder, const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // O_DIRECTORY refuses anything but a folder (a FIFO among them) without opening it.
    return openat(folder, path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
}

char* OSnextFile(DIR* dir, int skipHidden) {
    if (!dir) return nullptr;
    struct dirent* e;
    while ((e = readdir(dir)) != nullptr) {
        if (_OSisDot(e->d_name)) continue;
        if (skipHidden && e->d_name[0] == '.') continue;
        return e->d_name;
    }
    return nullptr;
}

void OScloseDirectory(DIR* dir) {
    if (dir) closedir(dir);
}

int OSdirectoryCount(const char* path, int skipHidden) {
    DIR* d = OSopenDirectory(path);
    if (!d) return -1;
    int n = 0;
    while (OSnextFile(d, skipHidden)) n++;
    closedir(d);
    return n;
}

namespace {

// Creates one directory whose parent exists: it takes the parent's mode (never wider than the process's
// file-creation mask allows) and group.
int _OSmkdirOne(const std::string& path) {
    std::string parent;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        parent = ".";
    else
        parent = path.substr(0, slash + 1);
    struct stat st;
    bool haveParent = stat(parent.c_str(), &st) == 0;
    mode_t mode = (haveParent ? (st.st_mode & 07777) : 0777) & ~_OSumask();
    if (mkdir(path.c_str(), mode) != 0) return -1;
    if (haveParent) {
        if (chown(path.c_str(), (uid_t)-1, st.st_gid) != 0) {
            // The group stays the one the system gave when the process may not set the parent's.
        }
    }
    chmod(path.c_str(), mode);
    return 0;
}

}  // namespace

int OSmkdir(const char* path) {
    if (!path || !*path) return -1;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.size() > OS_PATH_MAX) return -1;
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        std::string prefix = p.substr(0, i);
        if (OSfile(prefix.c_str()) != OS_FILE_DIR && _OSmkdirOne(prefix) != 0) return -1;
    }
    return _OSmkdirOne(p);
}

namespace {

// Empties a directory: subdirectories by recursion, everything else (symbolic links included, which are
// removed themselves and never followed) with remove. Stops at the first failure.
int _OSemptyDir(const char* path) {
    DIR* d = opendir(path);
    if (!d) return -1;
    struct dirent* e;
    char sub[OS_PATH_MAX + 1];
    int rc = 0;
    while (rc == 0 && (e = readdir(d)) != nullptr) {
        if (_OSisDot(e->d_name)) continue;
        if (!_OSjoin(path, e->d_name, sub)) {
            rc = -1;
            break;
        }
        if (_OSlkind(sub) == 2)
            rc = OSrmdir(sub, 1);
        else
            rc = remove(sub) == 0 ? 0 : -1;
    }
    closedir(d);
    return rc;
}

}  // namespace

int OSrmdir(const char* path, int recursive) {
    if (!path) return -1;
    if (recursive) {
        int kind = _OSlkind(path);
        // A symbolic link is removed itself, never followed into the directory it names.
        if (kind == 3) return unlink(path) == 0 ? 0 : -1;
        if (kind == 2 && _OSemptyDir(path) != 0) return -1;
    }
    return rmdir(path) == 0 ? 0 : -1;
}

int OSrm(const char* path) { return (path && remove(path) == 0) ? 0 : -1; }

int OSrenameFile(const char* from, const char* to) {
    if (!from || !to) return -1;
    if (rename(from, to) == 0) return 0;
    // Across file systems: copy, and remove the source only when the copy is whole. A failed copy leaves
    // the source as it was and no partial target.
    if (_OScopy(from, to, "wb") != 0) return -1;
    return remove(from) == 0 ? 0 : -1;
}

// Applies dirOp or fileOp to every entry of `from` and its counterpart under `to`, stopping at the first
// failure. Entries are examined without following links: a link is neither a file nor a directory here,
// so it is neither copied nor moved and stays where it is, like any other kind of entry.
static int _OSwalkPair(const char* from, const char* to, int (*dirOp)(const char*, const char*),
                       int (*fileOp)(const char*, const char*)) {
    DIR* d = opendir(from);
    if (!d) return -1;
    struct dirent* e;
    char src[OS_PATH_MAX + 1], dst[OS_PATH_MAX + 1];
    int rc = 0;
    while ((e = readdir(d)) != nullptr) {
        if (_OSisDot(e->d_name)) continue;
        if (!_OSjoin(from, e->d_name, src) || !_OSjoin(to, e->d_name, dst)) {
            rc = -1;
            break;
        }
        int kind = _OSlkind(src);
        if (kind == 2)
            rc = dirOp(src, dst);
        else if (kind == 1)
            rc = fileOp(src, dst);
        else
            continue;
        if (rc != 0) break;
    }
    closedir(d);
    return rc;
}

int OSrenameDir(const char* from, const char* to) {
    if (!from || !to) return -1;
    if (_OSlkind(from) != 2) return -1;
    OSmkdir(to);
    if (OSfile(to) != OS_FILE_DIR) return -1;
    if (rename(from, to) == 0) return 0;
    int rc = _OSwalkPair(from, to, OSrenameDir, OSrenameFile);
    if (rc == 0) rmdir(from);
    return rc;
}

namespace {

// Copies a file to a target opened with mode ("wb" or "ab"), checking every read, write and the close.
// A failed copy to a new target ("wb") removes the partial target.
int _OScopy(const char* from, const char* to, const char* mode) {
    if (!from || !to) return -1;
    if (OSfile(from) != OS_FILE_FILE) return -1;
    if (OSfile(to) == OS_FILE_DIR) return -1;
    // Copying a file onto itself would truncate it before it is read.
    if (OSsameFile(from, to)) return -1;
    // The source is read only when regular: a FIFO would hold the copy in open, a device never end it.
    FILE* in = OSfopenRegular(from);
    if (!in) return -1;
    // Only a regular file the copy wrote is removed after a failure: a device named as the target (or a
    // link) stays.
    struct stat before;
    bool existed = lstat(to, &before) == 0;
    FILE* out = fopen(to, mode);
    if (!out) {
        fclose(in);
        return -1;
    }
    char buf[1024];
    bool ok = true;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fflush(out) != 0) ok = false;
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        struct stat after;
        bool regular = lstat(to, &after) == 0 && S_ISREG(after.st_mode);
        if (mode[0] == 'w' && regular && (!existed || S_ISREG(before.st_mode))) remove(to);
        return -1;
    }
    return 0;
}

}  // namespace

int OScopyFile(const char* from, const char* to) { return _OScopy(from, to, "wb"); }

int OScatFile(const char* from, const char* to) { return _OScopy(from, to, "ab"); }

int OSfcatFile(const char* path, FILE* stream) {
    if (!path || OSfile(path) != OS_FILE_FILE) return -1;
    FILE* in = OSfopenRegular(path);
    if (!in) return -1;
    int rc = stream ? 0 : -1;
    if (stream) {
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
            if (fwrite(buf, 1, n, stream) != n) {
                rc = -1;
                break;
            }
        }
        if (ferror(in)) rc = -1;
    }
    fclose(in);
    return rc;
}

int OScopyDir(const char* from, const char* to) {
    if (!from || !to) return -1;
    if (OSfile(from) != OS_FILE_DIR) return -1;
    if (OSfile(to) != OS_FILE_DIR && (OSmkdir(to) != 0 || OSfile(to) != OS_FILE_DIR)) return -1;
    return _OSwalkPair(from, to, OScopyDir, OScopyFile);
}

int OStouchFile(const char* path) {
    // Without waiting: a FIFO without a reader fails at once (ENXIO) instead of holding the caller.
    int fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666) : -1;
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int OSmakeLink(const char* target, const char* link) {
    if (!target || !link) return -1;
    return symlink(target, link) == 0 ? 0 : -1;
}

int OSreadLink(const char* path, char* buffer, int size) {
    if (!path || !buffer || size <= 0) return -1;
    ssize_t n = readlink(path, buffer, (size_t)(size - 1));
    if (n < 0) {
        buffer[0] = 0;
        return -1;
    }
    buffer[n] = 0;
    return 0;
}

char* OStmpname(char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    // The name is made by creating the file exclusively, so that nobody can put a file or a link of their
    // own under that name between the choice of the name and its use.
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string name = std::string(dir) + "/tavXXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0 || (int)name.size() > size - 1) {
        if (fd >= 0) {
            close(fd);
            unlink(name.c_str());
        }
        buffer[0] = 0;
        return nullptr;
    }
    close(fd);
    memcpy(buffer, name.c_str(), name.size() + 1);
    return buffer;
}

int OSallowUniversalAccess(const char* path) {
    if (!path) return -1;
    return chmod(path, OSfile(path) == OS_FILE_DIR ? 0777 : 0666);
}

char* OSrealPathInside(const char* path, const char* const* directories, int count) {
    if (!path || !*path || !directories) return nullptr;
    char* real = realpath(path, nullptr);
    if (!real) return nullptr;
    size_t length = strlen(real);
    for (int i = 0; i < count; i++) {
        if (!directories[i] || !*directories[i]) continue;
        char* root = realpath(directories[i], nullptr);
        if (!root) continue;
        size_t n = strlen(root);
        bool inside = !strcmp(root, "/") ||
                      (length >= n && !strncmp(real, root, n) && (real[n] == '/' || real[n] == 0));
        free(root);
        if (inside) return real;
    }
    free(real);
    return nullptr;
}
