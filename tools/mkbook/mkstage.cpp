// Staging a compiled book beside the old one and exchanging the two folders in one rename.
#include "mkstage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "indexer/dilbuild.h"

namespace {

std::string bookDir(const char* dbase, const char* book) { return std::string(dbase) + "/books/" + book; }

bool failed(const char* what, const std::string& path) {
    fprintf(stderr, "mkbook: cannot %s %s: %s\n", what, path.c_str(), strerror(errno));
    return false;
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return failed("read", from);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        return failed("write", to);
    }
    bool ok = true;
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = failed("read", from);
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = failed("write", to);
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    if (close(out) != 0 && ok) ok = failed("write", to);
    return ok;
}

// Copies one entry of the old book folder, without following links.
bool copyTree(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return errno == ENOENT ? true : failed("read", from);
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(to.c_str(), 0700) != 0) return failed("make", to);
        DIR* d = opendir(from.c_str());
        if (!d) return failed("read", from);
        bool ok = true;
        while (struct dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            if (!copyTree(from + "/" + e->d_name, to + "/" + e->d_name)) {
                ok = false;
                break;
            }
        }
        closedir(d);
        if (ok && chmod(to.c_str(), st.st_mode & 07777) != 0) ok = failed("set the mode of", to);
        return ok;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || (size_t)n >= target.size()) return failed("read the link", from);
        target[(size_t)n] = '\0';
        return symlink(target.data(), to.c_str()) == 0 || failed("make the link", to);
    }
    // A pipe or a device is not part of a book, and opening a pipe would wait for a writer.
    if (!S_ISREG(st.st_mode)) return true;
    if (link(from.c_str(), to.c_str()) == 0) return true;
    return copyFile(from, to, st.st_mode);
}

}  // namespace

std::string MKBOOKstagingDir(const char* dbase, const char* book) {
    return std::string(dbase) + "/books/." + book + ".mkbook";
}

std::string MKBOOKretiredDir(const char* dbase, const char* book) {
    return std::string(dbase) + "/books/." + book + ".mkbook-old";
}

bool MKBOOKprepareCollection(const char* dbase) {
    // Only the collection's own folder and its "books" are made: a collection path whose parent is not
    // there (a typing error, a disk not mounted) is refused rather than made.
    std::string books = std::string(dbase) + "/books";
    for (const std::string& dir : {std::string(dbase), books}) {
        DILfitUmask(dir == books ? dbase : nullptr);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return failed("make", dir);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) return failed("read", dir);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return failed("use", dir);
        }
    }
    // Everything else is made in "books": the group that may write it may write what is made there.
    DILfitUmask(books.c_str());
    return true;
}

bool MKBOOKprepareStaging(const char* dbase, const char* book) {
    std::string staging = MKBOOKstagingDir(dbase, book);
    if (DILremoveTree(staging.c_str()) != 0) return failed("remove", staging);
    if (mkdir(staging.c_str(), 0777) != 0) return failed("make", staging);
    return true;
}

bool MKBOOKcarryOver(const char* dbase, const char* book) {
    std::string old = bookDir(dbase, book);
    std::string fresh = bookDir(MKBOOKstagingDir(dbase, book).c_str(), book);
    DIR* d = opendir(old.c_str());
    if (!d) return errno == ENOENT || errno == ENOTDIR ? true : failed("read", old);
    bool ok = true;
    while (struct dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!strcmp(n, ".") || !strcmp(n, "..") || !strcmp(n, "xol") || !strcmp(n, "index")) continue;
        if (!copyTree(old + "/" + n, fresh + "/" + n)) {
            ok = false;
            break;
        }
    }
    closedir(d);
    return ok;
}

bool MKBOOKinstall(const char* dbase, const char* book) {
    std::string staging = MKBOOKstagingDir(dbase, book);
    std::string fresh = bookDir(staging.c_str(), book), target = bookDir(dbase, book);
    struct stat st;
    bool replaced = false;
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return failed("read", target);
        if (rename(fresh.c_str(), target.c_str()) != 0) return failed("put in place", target);
    } else if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        return failed("put in place", target);
    } else {
        replaced = true;
    }
    // The staging collection now holds the old book, and the new one is in place whatever happens here.
    // The old book is kept, hidden, until the next compile puts another in place: a reader that opened it
    // before the exchange (a page being made, a book open in the reader) opens its later files (contents,
    // index) in the folder it opened, which must still hold them. The book kept by the compile before goes.
    if (replaced) {
        std::string retired = MKBOOKretiredDir(dbase, book);
        if (DILremoveTree(retired.c_str()) != 0)
            failed("remove", retired);
        else if (rename(fresh.c_str(), retired.c_str()) != 0)
            failed("keep the old book as", retired);
    }
    // A folder that stays behind is removed by the next compile of the book.
    if (DILremoveTree(staging.c_str()) != 0) failed("remove", staging);
    return true;
}

void MKBOOKdropStaging(const char* dbase, const char* book) {
    DILremoveTree(MKBOOKstagingDir(dbase, book).c_str());
}

std::string MKBOOKlockFile(const char* dbase, const char* book) {
    return std::string(dbase) + "/books/." + book + ".mkbook.lock";
}

int MKBOOKlock(const char* dbase, const char* book) {
    std::string path = MKBOOKlockFile(dbase, book);
    // A lock file made by another keeper may not be ours to write; a lock is taken on a read-only
    // descriptor as well. Links are not followed, and nothing but a regular file is taken for the lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // No lock file, and none can be made: the folder's reason, not the missing file's.
        if (fd < 0 && errno == ENOENT) errno = EACCES;
    }
    if (fd < 0) {
        int failure = errno;
        struct stat st;
        // A lock file another keeper made that this one may not open (a umask of 077 before the group
        // was given its permissions): its owner or the folder's keeper can give it the group's.
        if (failure == EACCES && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
            fprintf(stderr, "mkbook: cannot lock %s: %s (it belongs to user %ld, mode %04o: chmod g+rw %s gives the "
                            "folder's group its use)\n",
                    path.c_str(), strerror(failure), (long)st.st_uid, (unsigned)(st.st_mode & 07777), path.c_str());
        } else {
            errno = failure;
            failed("lock", path);
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failed("lock", path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "mkbook: cannot lock %s: it is not a regular file\n", path.c_str());
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK) {
        failed("lock", path);
        close(fd);
        return -1;
    }
    fprintf(stderr, "mkbook: another compile of %s is running in %s; waiting for it to end\n", book, dbase);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        failed("lock", path);
        close(fd);
        return -1;
    }
    return fd;
}
