// Folders that other users may write: each step opened through the one above it, never through a link, and
// a user's files replaced or removed only by that user. See os_shared.h.
#include "base/os_shared.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "base/os.h"

namespace {

// Whether name is one entry of a folder: neither empty, "." nor "..", and without a '/' that would lead
// through other folders (and the links among them).
bool _oneName(const char* name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

const char* const kNotOneName = "it is not a file of the folder itself";

}  // namespace

std::string OSuserName(uid_t uid) {
    // The password file first, read as it is: a program linked static (idxforge, the engine) has no dynamic
    // loader to bring in the C library's modules of the other name services that getpwuid would try for a
    // user the file lacks (it fails on them, and may crash). A dynamically linked program asks them too.
    if (FILE* f = fopen("/etc/passwd", "re")) {
        struct passwd entry, *found = nullptr;
        char buffer[4096];
        while (fgetpwent_r(f, &entry, buffer, sizeof buffer, &found) == 0) {
            if (entry.pw_uid != uid) continue;
            std::string name = entry.pw_name;
            fclose(f);
            return name;
        }
        fclose(f);
    }
    struct passwd* pw = getauxval(AT_BASE) != 0 ? getpwuid(uid) : nullptr;
    return pw ? std::string(pw->pw_name) : "uid " + std::to_string((unsigned long)uid);
}

// Opens the folder `name` directly below `parent`, never through a link, and returns a descriptor
// the caller owns. With `make` set it first creates a missing folder. `notTheirs` gets the folder
// owner's uid, and any non-empty text it returns refuses the folder with EPERM. Every failure
// returns -1, sets errno and writes a message to `why`.
int OSopenFolderStep(int parent, const char* name, const std::string& shown, bool make, mode_t mode,
                     const std::function<std::string(uid_t)>& notTheirs, uid_t* uid, std::string* why) {
    std::string reason;
    // A local string stands in for a null `why`, so the steps below can always write a message.
    if (!why) why = &reason;
    if (!_oneName(name)) {
        *why = shown + " is not a folder of the folder above it";
        errno = EINVAL;
        return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    bool made = false;
    int fd = openat(parent, name, flags);
    // EEXIST from mkdirat means another process made the folder in between, so the open is simply
    // tried again.
    if (fd < 0 && errno == ENOENT && make) {
        // The folder is made 0700 so that no one else can enter it before its owner is checked and
        // fchmod widens it to `mode`.
        if (mkdirat(parent, name, 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            int e = errno;
            *why = "cannot make the folder " + shown + ": " + strerror(e);
            errno = e;
            return -1;
        }
        fd = openat(parent, name, flags);
    }
    struct stat st;
    if (fd < 0 && errno == EACCES && notTheirs) {
        // A folder this user may not open: whose it is decides what is said.
        int look = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // An O_PATH descriptor needs no read permission on the folder, so its owner can still be
        // read when the normal open was refused.
        std::string refused = look >= 0 && fstat(look, &st) == 0 ? notTheirs(st.st_uid) : std::string();
        if (look >= 0) close(look);
        if (!refused.empty()) {
            *why = refused;
            errno = EPERM;
            return -1;
        }
        // The lookup may have changed errno, so EACCES is put back for the general message below.
        errno = EACCES;
    }
    if (fd < 0) {
        int e = errno;
        // Whichever error the open gave, a link standing at the name is reported as a link.
        bool link = fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (link || e == ELOOP) {
            *why = shown + " is a symbolic link";
            e = ELOOP;
        } else if (e == ENOTDIR) {
            *why = shown + " is not a folder";
        } else {
            *why = shown + ": " + strerror(e);
        }
        errno = e;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        *why = shown + ": " + strerror(e);
        errno = e;
        return -1;
    }
    // The callback also judges a folder that opened without trouble, so a folder owned by the
    // wrong user is never returned.
    if (notTheirs) {
        std::string refused = notTheirs(st.st_uid);
        if (!refused.empty()) {
            close(fd);
            *why = refused;
            errno = EPERM;
            return -1;
        }
    }
    // Only a folder made by this call and owned by this user gets the requested mode, which the
    // umask had narrowed at mkdirat.
    if (made && st.st_uid == geteuid() && fchmod(fd, mode) != 0) {
        // The folder stays as the umask made it: still its maker's alone.
    }
    if (uid) *uid = st.st_uid;
    return fd;
}

// Sets the sticky bit whenever the public folder lets its group or others write, so entries can be
// removed only by their owners. For example, 0777 gives 01777, while 0755 stays 0755.
mode_t OSsharedFolderMode(mode_t top) { return (top & 07777) | 0700 | ((top & 0022) ? S_ISVTX : 0); }
// Owner read and write, plus whichever read bits the public folder gives its group and others. For
// example, 0775 gives 0644 and 0750 gives 0640.
mode_t OSsharedFileMode(mode_t top) { return 0600 | (top & 0044); }

int OSopenSharedFolder(const char* dir, bool make, mode_t* topMode, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    std::string path = dir ? dir : "";
    size_t slash = path.rfind('/');
    // Splits the path at its last slash: "/srv/pub/notes" gives "/srv/pub" and "notes", "notes"
    // gives "." and "notes", and "/notes" gives "/" and "notes". A trailing slash leaves an empty
    // name, which the check below refuses.
    std::string top = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!_oneName(name.c_str())) {
        *why = path + " is not a folder of the public folder";
        errno = EINVAL;
        return -1;
    }
    // The shared folder itself is its keeper's, named in a configuration or on a command line: it may be a
    // link.
    int pub = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (pub < 0 || fstat(pub, &st) != 0) {
        int e = errno;
        if (pub >= 0) close(pub);
        *why = top + ": " + strerror(e);
        errno = e;
        return -1;
    }
    // Passes back the public folder's mode, so the caller can derive file modes from it with
    // OSsharedFileMode.
    if (topMode) *topMode = st.st_mode;
    // No owner check is made here, because any user may own the shared folder. Its mode follows
    // from the public folder's mode.
    int fd = OSopenFolderStep(pub, name.c_str(), path, make, OSsharedFolderMode(st.st_mode), nullptr, nullptr, why);
    // close could change errno, so the value from the step is saved and restored.
    int e = errno;
    close(pub);
    errno = e;
    return fd;
}

int OSopenSharedFile(int folder, const char* name, uid_t owner, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (!_oneName(name)) {
        *why = kNotOneName;
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    int fd = -1;
    // The link test comes first so that a link gets its own message, and O_NOFOLLOW below guards
    // the open as well.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        fd = OSopenRegularFlagsAt(folder, name, O_RDONLY | O_NOFOLLOW, 0);
    // An owner of (uid_t)-1 accepts a file of any user; any other value must match the file's
    // owner exactly.
    if (fd >= 0 && owner != (uid_t)-1 && (fstat(fd, &st) != 0 || st.st_uid != owner)) {
        close(fd);
        fd = -1;
        errno = EPERM;
    }
    if (fd < 0) {
        int e = errno;
        *why = e == ELOOP   ? "it is a symbolic link"
               : e == EPERM ? "it belongs to another user (" + OSuserName(st.st_uid) + ")"
                            : std::string(OSsaveProblem(e));
        errno = e;
    }
    return fd;
}

// Answers whether this user may write over or remove `name`. A missing entry or one owned by the
// effective uid may be replaced, while another user's entry is refused with EPERM. Any other stat
// failure returns false with errno as fstatat left it.
bool OSmayReplaceShared(int folder, const char* name, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (!_oneName(name)) {
        *why = kNotOneName;
        errno = EINVAL;
        return false;
    }
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *why = strerror(errno);
        return false;
    }
    if (st.st_uid == geteuid()) return true;
    *why = "it belongs to another user (" + OSuserName(st.st_uid) + ")";
    errno = EPERM;
    return false;
}

int OSremoveSharedFile(int folder, const char* name, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    // The ownership check runs first, so an entry of another user is never unlinked.
    if (!OSmayReplaceShared(folder, name, why)) return -1;
    if (unlinkat(folder, name, 0) != 0) {
        int e = errno;
        *why = strerror(e);
        errno = e;
        return -1;
    }
    return 0;
}

// ---- a file of the user's own that a link of theirs may keep elsewhere

std::vector<std::string> OSpathNames(const std::string& path) {
    std::vector<std::string> names;
    // Splits at every slash and keeps the empty names. For example, "a//b/" gives "a", "", "b",
    // "", "/x" gives "", "x", and "" gives one empty name. The `<=` bound is what produces the
    // last name after a trailing slash.
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

// Links followed on one way at most, as the system follows them.
static const int kLinksMax = 40;

// Walks `path` from `from` one name at a time and follows a link only when it is this user's, or
// root's with OS_LINKS_OF_ROOT set. It returns a descriptor of the folder that holds the last name
// and puts that name into `*name`. The last name itself is never opened.
int OSfollowOwnLinks(int from, const std::string& fromShown, const std::string& path, int flags, std::string* name,
                     struct stat* found, bool* throughLink, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (throughLink) *throughLink = false;
    const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // A duplicate is used so that `from` stays the caller's; `cur` is always this function's to
    // close, which `fail` does.
    int cur = fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) {
        int e = errno;
        *why = fromShown + ": " + strerror(e);
        errno = e;
        return -1;
    }
    std::string at = fromShown;  // the folder held, as messages name it
    auto fail = [&](int e, const std::string& text) {
        close(cur);
        *why = text;
        errno = e;
        return -1;
    };
    std::vector<std::string> first = OSpathNames(path);
    // A deque lets the names of a link's target go in front of the names still left.
    std::deque<std::string> steps(first.begin(), first.end());
    bool linked = false;
    int links = 0;
    while (!steps.empty()) {
        std::string step = steps.front();
        steps.pop_front();
        // At the root, "/" + step avoids a doubled slash in messages.
        std::string shown = (at == "/" ? "" : at) + "/" + step;
        // An empty name or "." is skipped, and ".." is opened like a folder and leads to the
        // parent. Any of the three as the last name means the path ends at a folder, so that case
        // fails with EISDIR.
        if (step.empty() || step == "." || step == "..") {
            if (steps.empty()) return fail(EISDIR, path + " leads to a folder");
            if (step != "..") continue;
        }
        struct stat st;
        if (step != ".." && fstatat(cur, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int e = errno;
            if (e == ENOENT && steps.empty() && (flags & OS_LINKS_MISSING_IS_NAMED)) {
                *name = step;
                if (found) *found = {};
                break;
            }
            return fail(e, shown + ": " + strerror(e));
        }
        if (step != ".." && S_ISLNK(st.st_mode)) {
            // The link is read through a descriptor of its own, so that what was judged is what is read.
            int link = openat(cur, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat held;
            // If what the descriptor holds is no longer a link, the entry changed after fstatat,
            // and the walk stops with EAGAIN.
            if (link < 0 || fstat(link, &held) != 0 || !S_ISLNK(held.st_mode)) {
                int e = link < 0 ? errno : EAGAIN;
                if (link >= 0) close(link);
                return fail(e, shown + ": " + strerror(e));
            }
            if (held.st_uid != geteuid() && !(held.st_uid == 0 && (flags & OS_LINKS_OF_ROOT))) {
                close(link);
                return fail(EPERM, shown + " is a link of another user (" + OSuserName(held.st_uid) + ")");
            }
            // Each link on the way counts toward kLinksMax, and going over it fails with ELOOP.
            if (++links > kLinksMax) {
                close(link);
                return fail(ELOOP, shown + ": " + strerror(ELOOP));
            }
            // One byte more than the link holds: a longer text means it was changed meanwhile.
            std::vector<char> target((size_t)held.st_size + 1);
            ssize_t n = readlinkat(link, "", target.data(), target.size());
            // A read that fills the whole buffer means the link now holds more than st_size said,
            // so the walk fails with EAGAIN.
            int e = n < 0 ? errno : (size_t)n == target.size() ? EAGAIN : 0;
            close(link);
            if (e) return fail(e, shown + ": " + strerror(e));
            std::string to(target.data(), (size_t)n);
            // An absolute target starts again from "/". A relative one goes on from the folder
            // that holds the link, so "../keep/notes" in /home/u continues with "..", "keep",
            // "notes" there.
            if (!to.empty() && to[0] == '/') {
                int root = open("/", folderFlags);
                if (root < 0) return fail(errno, std::string("/: ") + strerror(errno));
                close(cur);
                cur = root;
                at = "/";
            }
            // The leading slash is dropped so that an absolute target does not start with an empty
            // name.
            std::vector<std::string> more = OSpathNames(!to.empty() && to[0] == '/' ? to.substr(1) : to);
            steps.insert(steps.begin(), more.begin(), more.end());
            linked = true;
            continue;
        }
        // With OS_LINKS_OWN_TARGET set, the last entry must also be this user's, but only when a
        // link was followed to reach it.
        if (steps.empty()) {
            // The end of the way: what the caller opens, as it judges it.
            if (linked && (flags & OS_LINKS_OWN_TARGET) && st.st_uid != geteuid())
                return fail(EPERM, shown + " belongs to another user (" + OSuserName(st.st_uid) + ")");
            *name = step;
            if (found) *found = st;
            break;
        }
        // An inner name must be a real folder: O_NOFOLLOW refuses anything else here, and links
        // were already handled above.
        int next = openat(cur, step.c_str(), folderFlags);
        if (next < 0) return fail(errno, shown + ": " + strerror(errno));
        close(cur);
        cur = next;
        at = shown;
    }
    if (throughLink) *throughLink = linked;
    return cur;
}

// Splits `path` like OSopenSharedFolder does and opens its folder, following links there. It then
// walks the last name with all three link flags, so a missing final file is still named and
// accepted.
int OSopenOwnLinkTarget(const char* path, std::string* name, bool* throughLink, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (throughLink) *throughLink = false;
    std::string p = path ? path : "";
    size_t slash = p.rfind('/');
    std::string at = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!_oneName(last.c_str())) {
        *why = p + ": " + kNotOneName;
        errno = EINVAL;
        return -1;
    }
    // The folder of path is the user's own, as they name it: it may be a link.
    int folder = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (folder < 0) {
        int e = errno;
        *why = at + ": " + strerror(e);
        errno = e;
        return -1;
    }
    int held = OSfollowOwnLinks(folder, at, last, OS_LINKS_OF_ROOT | OS_LINKS_OWN_TARGET | OS_LINKS_MISSING_IS_NAMED,
                                name, nullptr, throughLink, why);
    int e = errno;
    close(folder);
    errno = e;
    return held;
}

// ---- files that another user made

bool OSreadAtMost(int fd, long max, std::string* out) {
    // Reads to the end of the file, retrying on EINTR. When the total would pass `max`, it clears
    // `out` and fails with EFBIG: a max of 100 with a file of 101 bytes fails. On a read error,
    // `out` keeps what was already read.
    out->clear();
    char block[65536];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if ((long)(out->size() + (size_t)got) > max) {
            out->clear();
            errno = EFBIG;
            return false;
        }
        out->append(block, (size_t)got);
    }
}

int OSmakePrivateFolder(int parent, const char* prefix, std::string* name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Each attempt uses the prefix plus 6 letters. A name that already exists leads to the next
    // attempt, and after 100 taken names the call fails with EEXIST.
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char bytes[6];
        if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != (ssize_t)sizeof bytes) {
            // Without the kernel's random bytes: the clock and the process, which differ from run to run.
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Each byte takes the value after shifting it 5 more bits to the right.
            unsigned long v = (unsigned long)now.tv_nsec * 2654435761UL ^ (unsigned long)getpid() << 16 ^
                              (unsigned long)attempt;
            for (unsigned char& b : bytes) b = (unsigned char)(v >>= 5);
        }
        std::string made = prefix ? prefix : "";
        // Each byte picks one of the 62 letters by remainder; for example, byte 200 gives index
        // 14, which is 'o'.
        for (unsigned char b : bytes) made += letters[b % (sizeof letters - 1)];
        if (mkdirat(parent, made.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        int fd = openat(parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        // What stands under the name now must be the folder just made: this user's, and no one else's to
        // enter. (Another user who swapped it already cannot make a folder of this user's.)
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0077) != 0)) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd >= 0 && name) *name = made;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes this user's folders named as the prefix plus six characters, which OSmakePrivateFolder
// makes, and returns one message per folder that could not be removed. An unreadable listing
// yields no names and so no failures.
std::vector<std::string> OSremovePrivateFolders(int parent, const char* prefix, const std::string& shownParent) {
    std::vector<std::string> failures, names;
    std::string start = prefix ? prefix : "";
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate keeps `parent`
    // open.
    int listing = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d && listing >= 0) close(listing);
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (strlen(e->d_name) == start.size() + 6 && strncmp(e->d_name, start.c_str(), start.size()) == 0)
            names.push_back(e->d_name);
    if (d) closedir(d);
    for (const std::string& n : names) {
        struct stat st;
        std::string why;
        // Links, non-folders and other users' folders with a matching name are left alone.
        if (fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && OSremoveTreeAt(parent, n.c_str(), shownParent + "/" + n, &why) != 0)
            failures.push_back(why);
    }
    return failures;
}

std::string OSgroupUseHint(const struct stat& st, const std::string& path, const char* what) {
    char mode[8];
    // Shows the permission bits as four octal digits; for example, 02775 shows as "2775".
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    return "it belongs to " + OSuserName(st.st_uid) + ", mode " + mode + ": chmod " + what + " " + path +
           " gives the folder's group its use";
}

namespace {

const char* const kChanged = "it changed while it was removed";

// State of one removal: `device` is the file system of the top folder, and `failed`/`error` hold
// the first failure, whose message goes to `why`.
struct Removal {
    dev_t device;
    std::string* why;
    bool failed = false;
    int error = 0;
};

// Keeps the first failure: the entry shown and the reason, with, for a folder whose entries this user may
// not remove, whose folder it is.
void _removalFailed(Removal* r, const std::string& shown, int e, const std::string& reason, int folder,
                    const std::string& folderShown) {
    // Only the first failure is recorded, but removal goes on with the remaining entries.
    if (r->failed) return;
    r->failed = true;
    r->error = e;
    *r->why = shown + ": " + (reason.empty() ? strerror(e) : reason);
    struct stat st;
    if ((e == EACCES || e == EPERM) && folder >= 0 && fstat(folder, &st) == 0 && st.st_uid != geteuid())
        *r->why += " (" + OSgroupUseHint(st, folderShown, "-R g+rwX") + ")";
}

// Removes everything in the folder held open as dir, shown as `shown`.
void _emptyFolder(int dir, const std::string& shown, Removal* r) {
    // dup keeps `dir` open for the *at calls below after closedir. All names are read before any
    // is removed, so removing entries does not disturb the listing.
    int listing = dup(dir);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0) close(listing);
        _removalFailed(r, shown, errno, "", -1, shown);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (_oneName(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
        std::string path = shown + "/" + n;
        struct stat st;
        // An entry that is already gone is not a failure.
        if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) _removalFailed(r, path, errno, "", dir, shown);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder on another file system is not entered.
            if (st.st_dev != r->device) {
                _removalFailed(r, path, EXDEV, "it is on another file system", -1, shown);
                continue;
            }
            int sub = openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (sub < 0) {
                bool swapped = errno == ELOOP || errno == ENOTDIR;
                if (errno != ENOENT) _removalFailed(r, path, errno, swapped ? kChanged : "", dir, shown);
                continue;
            }
            struct stat now;
            // Device and inode must match what fstatat saw, so a folder swapped in meanwhile is
            // not emptied.
            if (fstat(sub, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
                close(sub);
                _removalFailed(r, path, EBUSY, kChanged, -1, shown);
                continue;
            }
            _emptyFolder(sub, path, r);
            close(sub);
            // If emptying the subfolder failed, this rmdir fails too, but the first failure is
            // already recorded.
            if (unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                _removalFailed(r, path, errno, "", dir, shown);
        } else if (unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) {
            _removalFailed(r, path, errno, "", dir, shown);
        }
    }
}

}  // namespace

// Removes `name` below `parent`, together with everything under it when it is a folder, without
// following links or leaving the parent's file system. A missing name counts as success. Any
// failure returns -1, with the errno and message of the first one.
int OSremoveTreeAt(int parent, const char* name, const std::string& shown, std::string* why) {
    std::string reason;
    // `device` stays 0 until the top folder has been checked.
    Removal r{0, why ? why : &reason};
    if (!_oneName(name)) {
        *r.why = shown + ": " + kNotOneName;
        errno = EINVAL;
        return -1;
    }
    struct stat st, top;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        _removalFailed(&r, shown, errno, "", -1, shown);
    } else if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) _removalFailed(&r, shown, errno, "", -1, shown);
    } else if (fstat(parent, &top) != 0 || top.st_dev != st.st_dev) {
        _removalFailed(&r, shown, EXDEV, "it is on another file system", -1, shown);
    } else {
        int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat now;
        if (dir < 0) {
            if (errno != ENOENT) _removalFailed(&r, shown, errno, "", -1, shown);
        } else if (fstat(dir, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            _removalFailed(&r, shown, EBUSY, kChanged, -1, shown);
        } else {
            r.device = st.st_dev;
            _emptyFolder(dir, shown, &r);
            if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                _removalFailed(&r, shown, errno, "", -1, shown);
        }
        if (dir >= 0) close(dir);
    }
    if (!r.failed) return 0;
    errno = r.error;
    return -1;
}
