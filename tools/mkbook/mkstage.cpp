// Staging a compiled book in a folder of the run's own and exchanging it with the old one in one rename.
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

#include <string>
#include <vector>

#include "base/os_shared.h"
#include "indexer/dilbuild.h"

namespace {

bool failed(const char* what, const std::string& path) {
    fprintf(stderr, "mkbook: cannot %s %s: %s\n", what, path.c_str(), strerror(errno));
    return false;
}

const int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

std::string retiredName(const MkStage* stage) { return "." + stage->book + ".mkbook-old"; }
std::string stagingPrefix(const MkStage* stage) { return "." + stage->book + ".mkbook."; }

// The names of a folder held open, but "." and "..".
std::vector<std::string> entries(int folder) {
    std::vector<std::string> names;
    int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0) close(listing);
        return names;
    }
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Copies the bytes of the open file in into the new file `name` of the folder to, which gets mode.
bool copyFile(int in, const std::string& from, int to, const char* name, const std::string& shown, mode_t mode) {
    int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (out < 0) return failed("write", shown);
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
                ok = failed("write", shown);
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok && fchmod(out, mode) != 0) ok = failed("set the mode of", shown);
    if (close(out) != 0 && ok) ok = failed("write", shown);
    return ok;
}

// Copies the entry `name` of the old book's folder from (held open) into the staged folder to, without
// following links: a folder is entered only when the one opened is the one looked at. The copies take the
// modes of what they copy (set-user-ID and set-group-ID of files left out) and the group's permissions of
// "books".
bool copyTree(int from, const std::string& fromShown, int to, const std::string& toShown, const char* name,
              mode_t groupBits) {
    std::string source = fromShown + "/" + name, copy = toShown + "/" + name;
    struct stat st;
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? true : failed("read", source);
    if (S_ISDIR(st.st_mode)) {
        int in = openat(from, name, kOpenFolder);
        if (in < 0 && errno == ENOENT) return true;
        if (in < 0 && errno != ELOOP && errno != ENOTDIR) return failed("read", source);
        struct stat now;
        if (in < 0 || fstat(in, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            if (in >= 0) close(in);
            fprintf(stderr, "mkbook: cannot read %s: it changed while it was copied\n", source.c_str());
            return false;
        }
        int out = mkdirat(to, name, 0700) == 0 ? openat(to, name, kOpenFolder) : -1;
        if (out < 0) {
            close(in);
            return failed("make", copy);
        }
        bool ok = true;
        for (const std::string& e : entries(in)) {
            ok = copyTree(in, source, out, copy, e.c_str(), groupBits);
            if (!ok) break;
        }
        if (ok && fchmod(out, (st.st_mode & 03777) | groupBits) != 0) ok = failed("set the mode of", copy);
        close(in);
        close(out);
        return ok;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlinkat(from, name, target.data(), target.size());
        if (n < 0 || (size_t)n >= target.size()) return failed("read the link", source);
        target[(size_t)n] = '\0';
        return symlinkat(target.data(), to, name) == 0 || failed("make the link", copy);
    }
    // A pipe or a device is not part of a book, and opening a pipe would wait for a writer.
    if (!S_ISREG(st.st_mode)) return true;
    if (linkat(from, name, to, name, 0) == 0) return true;
    int in = openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return errno == ENOENT ? true : failed("read", source);
    // What is opened is copied only when it is still a regular file.
    bool ok = fstat(in, &st) != 0 ? failed("read", source)
              : !S_ISREG(st.st_mode) ? true
                                     : copyFile(in, source, to, name, copy, (st.st_mode & 0777) | (groupBits & 060));
    close(in);
    return ok;
}

}  // namespace

MkStage::~MkStage() {
    if (staged >= 0) close(staged);
    if (booksFolder >= 0) close(booksFolder);
}

bool MKBOOKprepareCollection(const char* dbase, const char* book, MkStage* stage) {
    stage->dbase = dbase;
    stage->book = book;
    stage->books = stage->dbase + "/books";
    // Only the collection's own folder and its "books" are made: a collection path whose parent is not
    // there (a typing error, a disk not mounted) is refused rather than made. The collection's folder is
    // the keeper's, named on the command line: it may be a link. "books" is the group's, and never is.
    DILfitUmask(nullptr);
    if (mkdir(dbase, 0777) != 0 && errno != EEXIST) return failed("make", dbase);
    int top = open(dbase, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (top < 0) return failed(errno == ENOTDIR ? "use" : "read", dbase);
    DILfitUmask(dbase);
    if (mkdirat(top, "books", 0777) != 0 && errno != EEXIST) {
        close(top);
        return failed("make", stage->books);
    }
    std::string why;
    stage->booksFolder = OSopenFolderStep(top, "books", stage->books, false, 0, nullptr, nullptr, &why);
    close(top);
    struct stat st;
    if (stage->booksFolder < 0 || fstat(stage->booksFolder, &st) != 0) {
        fprintf(stderr, "mkbook: cannot use the collection's books: %s\n",
                stage->booksFolder < 0 ? why.c_str() : strerror(errno));
        return false;
    }
    // Everything else is made in "books": the group that may write it may write what is made there.
    DILfitUmask(stage->books.c_str());
    stage->groupBits = (st.st_mode & S_ISGID) || st.st_gid == getegid() ? st.st_mode & 070 : 0;
    return true;
}

bool MKBOOKprepareStaging(MkStage* stage) {
    // The book's lock is held: no compile of the book is at work in a staging folder of it.
    std::string prefix = stagingPrefix(stage);
    for (const std::string& why : OSremovePrivateFolders(stage->booksFolder, prefix.c_str(), stage->books))
        fprintf(stderr, "mkbook: cannot remove the staging folder an earlier compile left: %s\n", why.c_str());
    stage->staged = OSmakePrivateFolder(stage->booksFolder, prefix.c_str(), &stage->name);
    if (stage->staged < 0) return failed("make a staging folder in", stage->books);
    stage->shown = stage->books + "/" + stage->name;
    return true;
}

bool MKBOOKcarryOver(MkStage* stage) {
    std::string old = stage->books + "/" + stage->book, why;
    int from = OSopenFolderStep(stage->booksFolder, stage->book.c_str(), old, false, 0, nullptr, nullptr, &why);
    if (from < 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (from < 0) {
        fprintf(stderr, "mkbook: cannot carry over what the book's folder holds: %s\n", why.c_str());
        return false;
    }
    bool ok = true;
    for (const std::string& n : entries(from)) {
        if (n == "xol" || n == "index") continue;
        ok = copyTree(from, old, stage->staged, stage->shown, n.c_str(), stage->groupBits);
        if (!ok) break;
    }
    close(from);
    return ok;
}

bool MKBOOKinstall(MkStage* stage) {
    int books = stage->booksFolder;
    const char* book = stage->book.c_str();
    std::string target = stage->books + "/" + stage->book;
    bool replaced = false;
    std::string why;
    if (DILputInPlace(books, stage->staged, stage->name, book, &replaced, &why) != 0) {
        fprintf(stderr, "mkbook: cannot put %s in place: %s\n", target.c_str(), why.c_str());
        return false;
    }
    close(stage->staged);
    stage->staged = -1;
    if (!replaced) return true;
    // The staging folder's name now stands for the old book, and the new one is in place whatever happens
    // here. The old book is kept, hidden, until the next compile puts another in place: a reader that
    // opened it before the exchange (a page being made, a book open in the reader) opens its later files
    // (contents, index) in the folder it opened, which must still hold them. The book kept by the compile
    // before goes; when it cannot, the book just replaced goes instead.
    std::string retired = stage->books + "/" + retiredName(stage);
    if (OSremoveTreeAt(books, retiredName(stage).c_str(), retired, &why) != 0) {
        fprintf(stderr, "mkbook: cannot remove the book kept from the compile before: %s\n", why.c_str());
    } else if (renameat(books, stage->name.c_str(), books, retiredName(stage).c_str()) == 0) {
        return true;
    } else {
        failed("keep the old book as", retired);
    }
    if (OSremoveTreeAt(books, stage->name.c_str(), stage->shown, &why) != 0)
        fprintf(stderr, "mkbook: cannot remove the book replaced: %s\n", why.c_str());
    return true;
}

void MKBOOKdropStaging(MkStage* stage) {
    if (stage->staged < 0) return;
    close(stage->staged);
    stage->staged = -1;
    std::string why;
    if (OSremoveTreeAt(stage->booksFolder, stage->name.c_str(), stage->shown, &why) != 0)
        fprintf(stderr, "mkbook: cannot remove the staging folder: %s\n", why.c_str());
}

int MKBOOKlock(MkStage* stage) {
    std::string name = "." + stage->book + ".mkbook.lock", path = stage->books + "/" + name, why;
    int fd = DILopenLock(stage->booksFolder, name.c_str(), path, &why);
    if (fd < 0) {
        fprintf(stderr, "mkbook: cannot lock %s: %s\n", path.c_str(), why.c_str());
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK) {
        failed("lock", path);
        close(fd);
        return -1;
    }
    fprintf(stderr, "mkbook: another compile of %s is running in %s; waiting for it to end\n", stage->book.c_str(),
            stage->dbase.c_str());
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        failed("lock", path);
        close(fd);
        return -1;
    }
    return fd;
}
