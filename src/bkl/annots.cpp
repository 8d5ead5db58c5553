// Annotations of a book: loading the current user's private file and every user's public file, saving the
// user's files after each change, and the walks over the annotations of an element or of the whole book.
// A virtual document keeps its annotations per sub-document, with element numbers translated.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/os_shared.h"
#include "base/path.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/annot.h"

namespace {

// Template 75..78 of (directory, user, book) into buffer; false when the path does not fit.
bool _path(char* buffer, int n, const char* dir, const char* user, const char* book) {
    return *PATHsnprintf(buffer, 256, n, dir, user, book) != 0;
}

// ---- the shared public folder
//
// PUBLIC/annots/USER/BOOK/ holds a user's public annotation file and notes of a book. The public folder may
// be shared by several users (mode 1777, or a group's folder), and whoever may write in a folder may rename
// what is there and put a link or a folder of their own in its place: every step below PUBLIC is opened
// relative to the step above, through a descriptor, never following a link, and everything from USER down
// must belong to that user. What this process makes there gets its mode through the descriptor it made.

// Closes a descriptor when it goes out of scope.
struct Held {
    int fd = -1;
    explicit Held(int f = -1) : fd(f) {}
    ~Held() {
        if (fd >= 0) close(fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int take() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Whether a folder of the owner uid is the folder of the login name user: for the login user's own saves,
// only this process's user; when listing, the user of that login name (getpwnam), or this process's user
// for the login user's own folder (a login name without a password entry).
bool _ownedBy(uid_t uid, const char* user, bool forWriting) {
    bool own = !strcmp(user, OSgetLoginId());
    if (forWriting) return own && uid == geteuid();
    if (own && uid == geteuid()) return true;
    struct passwd* pw = getpwnam(user);
    return pw && pw->pw_uid == uid;
}

// Why a folder of the owner uid is not user's, for a message.
std::string _notTheirs(const std::string& shown, uid_t uid, const char* user) {
    return shown + " belongs to " + (uid == geteuid() ? "this user (" : "another user (") + OSuserName(uid) +
           "), not to " + user;
}

// One step of the walk below PUBLIC/annots (OSopenFolderStep): the folder must be user's (_ownedBy).
int _step(int parent, const char* name, const std::string& shown, bool make, mode_t mode, const char* user,
          bool forWriting, uid_t* uid, std::string* why) {
    return OSopenFolderStep(
        parent, name, shown, make, mode,
        [&](uid_t owner) { return _ownedBy(owner, user, forWriting) ? std::string() : _notTheirs(shown, owner, user); },
        uid, why);
}

// A user's folders below "annots" are theirs to write, readable and searchable by those the public folder
// lets read, keeping its group.
mode_t _userMode(mode_t top) { return 0700 | (top & 0055) | (top & S_ISGID); }

// PUBLIC/annots held open; with make, made when missing (OSopenSharedFolder: sticky where others may write
// the public folder, so that each user may remove only their own folder). A public folder that is the
// private one (privateDir, when given; the same folder by device and inode, however either is spelt or
// reached) is refused: there the user's public and private file of a book are one file, and each save of
// one kind would drop the other kind's annotations. -1 with errno and *why; *shown its path.
int _openAnnots(const char* publicDir, const char* privateDir, bool make, mode_t* topMode, std::string* shown,
                std::string* why) {
    char annots[PATH_BUFSIZE];
    const char* top = publicDir ? publicDir : "";
    if (!*top || !*PATHsnprintf(annots, sizeof annots, PATH_ANNOTS, top)) {
        *why = "the public folder's name does not fit";
        errno = ENAMETOOLONG;
        return -1;
    }
    *shown = annots;
    Held held(OSopenSharedFolder(annots, make, topMode, why));
    if (held.fd < 0 || !privateDir) return held.take();
    // The folder that holds annots is the public folder as it was reached.
    struct stat pub, own;
    if (fstatat(held.fd, "..", &pub, 0) == 0 && stat(privateDir, &own) == 0 && pub.st_dev == own.st_dev &&
        pub.st_ino == own.st_ino) {
        *why = std::string("the public folder ") + top + " is the private folder " + privateDir;
        errno = EINVAL;
        return -1;
    }
    return held.take();
}

// The folder of user's public files of a book, below PUBLIC/annots held open as annots: template 75 gives
// the path (shown below annotsShown); every step is the user's. With make, missing folders are made. -1 with
// errno (ENOENT: not there) and *why; *uid the owner.
int _openUserBook(const char* publicDir, int annots, const std::string& annotsShown, mode_t top, const char* user,
                  const char* bookName, bool make, bool forWriting, uid_t* uid, std::string* shown,
                  std::string* why) {
    char dir[PATH_BUFSIZE];
    if (!_path(dir, 75, publicDir, user, bookName)) {
        *why = "the folder's name does not fit";
        errno = ENAMETOOLONG;
        return -1;
    }
    *shown = dir;
    size_t n = annotsShown.size();
    std::string rest =
        shown->size() > n + 1 && shown->compare(0, n, annotsShown) == 0 && (*shown)[n] == '/' ? shown->substr(n + 1)
                                                                                             : std::string();
    std::vector<std::string> steps = OSpathNames(rest);
    bool usable = !rest.empty() && steps.size() >= 2 && steps[0] == user;
    for (const std::string& step : steps)
        if (step.empty() || step == "." || step == "..") usable = false;
    if (!usable) {
        *why = *shown + " is not a folder of " + annotsShown;
        errno = EINVAL;
        return -1;
    }
    Held at(fcntl(annots, F_DUPFD_CLOEXEC, 0));
    if (at.fd < 0) {
        *why = annotsShown + ": " + strerror(errno);
        return -1;
    }
    std::string walked = annotsShown;
    uid_t owner = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        walked += "/" + steps[i];
        uid_t here = 0;
        int next = _step(at.fd, steps[i].c_str(), walked, make, _userMode(top), user, forWriting, &here, why);
        if (next < 0) return -1;
        Held held(next);
        // Everything below the user's folder is the same user's.
        if (i == 0) {
            owner = here;
        } else if (here != owner) {
            *why = _notTheirs(walked, here, user);
            errno = EPERM;
            return -1;
        }
        close(at.fd);
        at.fd = held.take();
    }
    if (uid) *uid = owner;
    return at.take();
}

// Largest public annotation file of another user that is read: about 20,000 annotations of ordinary
// titles, far more than anyone makes on one book. A larger one is named and left out, so that a file of
// gigabytes (a sparse one costs its owner no disk) cannot hold every reader of the book at every open.
const long kOthersAnnotMax = 4L * 1024 * 1024;

// At most this many names of refused folders are given in the message that counts them.
const size_t kRefusedNamesShown = 5;

// A name from a folder others can write, for one line of the message log: control characters (a line end
// would start a line of its own) are shown as '?'.
std::string _printable(const std::string& text) {
    std::string out = text;
    for (char& ch : out)
        if ((unsigned char)ch < 0x20 || ch == 0x7f) ch = '?';
    return out;
}

// Why the user's private annotation file, which stands there, is not read, in words; "" when it is a
// regular file that is read.
std::string _unreadablePrivate(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return std::string();
    if (stat(path, &st) != 0)
        return errno == ENOENT ? "it is a link that leads nowhere" : strerror(errno);
    if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
    return S_ISREG(st.st_mode) ? std::string() : OSsaveProblem(EINVAL);
}

// Loads the user's private file and every user's public file of one book name.
void _loadFiles(_BklBook* b, const char* bookName, bool sub, int revision, long offset) {
    _BklContext* c = b->context;
    const char* login = OSgetLoginId();
    // Annotations of another compile would name elements that may have moved: they are left out, and the
    // reader is told, rather than shown at other elements or lost without a word.
    auto placed = [&](int r, const char* path) {
        if (r != 3) return;
        _BKL_REPORT(c, ERRerrNum(c->err, 2442, path));
        if (b->unplacedAnnots && !b->unplacedAnnots[0]) snprintf(b->unplacedAnnots, 256, "%s", path);
    };
    if (_path(b->annotPath1, 78, c->privateDir, login, bookName)) {
        // A file that stands there but is not read (a link whose disk is away, a FIFO) is named: its
        // annotations are out of reach, and no save replaces it (the saves refuse it too).
        std::string why = _unreadablePrivate(b->annotPath1);
        if (!why.empty())
            _BKL_REPORT(c, ERRerrNum(c->err, 2454, b->annotPath1, why.c_str()));
        else if (OSfile(b->annotPath1) == OS_FILE_FILE)
            placed(sub ? ANNOTloadOffset(b->annots, b->annotPath1, bookName, revision, offset)
                       : ANNOTload(b->annots, b->annotPath1),
                   b->annotPath1);
    }
    // Every user's public file, each read through the folders of its user and attributed to that user: a
    // folder or file that is a link, or that is not its user's, is left out and named in the message log.
    std::string annotsShown, why;
    mode_t top = 0;
    Held annots(_openAnnots(c->publicDir, c->privateDir, false, &top, &annotsShown, &why));
    if (annots.fd < 0) {
        if (errno != ENOENT) _BKL_REPORT(c, ERRerrNum(c->err, 2451, annotsShown.c_str(), why.c_str()));
        return;
    }
    int listed = fcntl(annots.fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0) close(listed);
        _BKL_REPORT(c, ERRerrNum(c->err, 2451, annotsShown.c_str(), strerror(errno)));
        return;
    }
    std::vector<std::string> users;
    while (char* user = OSnextFile(d, 1)) users.push_back(user);
    closedir(d);
    std::sort(users.begin(), users.end());
    // The folders and files left out: said in one line, since anyone may make thousands of folders there.
    struct Refused {
        std::string user, shown, why;
    };
    std::vector<Refused> refused;
    for (const std::string& user : users) {
        if (!_path(b->annotPath2, 77, c->publicDir, user.c_str(), bookName)) continue;
        std::string shown;
        uid_t owner = 0;
        Held folder(_openUserBook(c->publicDir, annots.fd, annotsShown, top, user.c_str(), bookName, false, false,
                                  &owner, &shown, &why));
        if (folder.fd < 0) {
            // A user without annotations of this book is no news.
            std::string folderShown = annotsShown + "/" + user;
            if (errno != ENOENT) refused.push_back({user, folderShown, why});
            continue;
        }
        const char* slash = strrchr(b->annotPath2, '/');
        const char* name = slash ? slash + 1 : b->annotPath2;
        Held fd(OSopenSharedFile(folder.fd, name, owner, &why));
        if (fd.fd < 0) {
            if (errno != ENOENT) refused.push_back({user, b->annotPath2, why});
            continue;
        }
        // Another user's file is read whole before it is parsed, and only up to kOthersAnnotMax bytes.
        std::string bytes;
        FILE* stream = nullptr;
        if (owner == geteuid()) {
            stream = fdopen(fd.fd, "rb");
            if (stream) fd.take();
        } else if (!OSreadAtMost(fd.fd, kOthersAnnotMax, &bytes)) {
            if (errno == EFBIG)
                _BKL_REPORT(c, ERRerrNum(c->err, 2453, b->annotPath2, kOthersAnnotMax / (1024 * 1024)));
            else
                refused.push_back({user, b->annotPath2, strerror(errno)});
            continue;
        } else if (!bytes.empty()) {
            stream = fmemopen(&bytes[0], bytes.size(), "rb");
        }
        if (!stream) continue;
        placed(sub ? ANNOTloadStream(b->annots, stream, b->annotPath2, bookName, revision, offset, user.c_str())
                   : ANNOTloadStream(b->annots, stream, b->annotPath2, ANNOTinqBook(b->annots),
                                     ANNOTinqRev(b->annots), 0, user.c_str()),
               b->annotPath2);
    }
    if (refused.empty()) return;
    const Refused& first = refused[0];
    if (refused.size() == 1) {
        _BKL_REPORT(c, ERRerrNum(c->err, 2451, _printable(first.shown).c_str(), _printable(first.why).c_str()));
        return;
    }
    // The count, the first few names, and the first reason (with the folder or file it is about).
    std::string names;
    for (size_t i = 0; i < refused.size() && i < kRefusedNamesShown; i++) names += (i ? ", " : "") + refused[i].user;
    if (refused.size() > kRefusedNamesShown) names += ", ...";
    std::string reason =
        first.why.compare(0, first.shown.size(), first.shown) == 0 ? first.why : first.shown + ": " + first.why;
    _BKL_REPORT(c, ERRerrNum(c->err, 2452, (int)refused.size(), annotsShown.c_str(), _printable(names).c_str(),
                             _printable(reason).c_str()));
}

// A file of annotations of another compile that a save kept aside under a name of its own: the book's
// note of annotations it does not show names it where it is now, not the new file at its old name.
void _renameUnplaced(_BklBook* b, const char* path) {
    const char* kept = ANNOTinqKeptAs(b->annots, path);
    if (!kept || !b->unplacedAnnots || strcmp(b->unplacedAnnots, path) != 0) return;
    size_t size = strlen(kept) + 1;
    if (size > 256) {
        char* larger = (char*)OScalloc((int)size);
        if (!larger) return;
        OSfree(b->unplacedAnnots);
        b->unplacedAnnots = larger;
    }
    memcpy(b->unplacedAnnots, kept, size);
}

// Saves the user's files of the kind (0 private, 1 public, 2 both) of one book name; false when a file
// could not be written, or its name does not fit the path buffers (reported, so it is never silent).
// Notes an element whose annotations a merged save changed.
void _noteChanged(eid element, void* data) { ((std::vector<eid>*)data)->push_back(element); }

bool _saveFiles(_BklBook* b, int kind, const char* bookName, bool sub, int revision, long first, long last,
                std::vector<eid>* touched, std::string* failure) {
    _BklContext* c = b->context;
    const char* login = OSgetLoginId();
    char dir[PATH_BUFSIZE];
    bool ok = true;
    // The message of the first file that fails is kept for the caller's box.
    auto failed = [&]() {
        if (ok) *failure = c->saveReason;
        ok = false;
    };
    // The list reports a failed save (with its reason) on behalf of this context, so that the context's
    // error callback and message log get it like the toolkit's own reports. Other readers (another process
    // of this user, on this or another display) save the same files: the save merges this reader's changes
    // into the file as it is now. The views showing elements whose annotations other readers changed are
    // rebuilt afterwards. In the public folder the file is saved in its folder held open (folder not -1).
    auto save = [&](const char* path, int mask, int folder, int mode) {
        int r = 0;
        c->saveReason[0] = 0;
        c->collectingSaveReason = true;
        const char* slash = strrchr(path, '/');
        const char* name = slash ? slash + 1 : path;
        long from = sub ? first : -1, to = sub ? last : -1, shift = sub ? 1 - first : 0;
        const char* book = sub ? bookName : nullptr;
        int rev = sub ? revision : ANNOTinqRev(b->annots);
        _BKL_REPORT(c, r = folder >= 0 ? ANNOTsaveMergedRangeAt(b->annots, folder, name, path, mode, mask, book, rev,
                                                                from, to, shift, _noteChanged, touched)
                                       : ANNOTsaveMergedRange(b->annots, path, mask, book, rev, from, to, shift,
                                                              _noteChanged, touched));
        c->collectingSaveReason = false;
        if (r != 0) failed();
        _renameUnplaced(b, path);
    };
    auto refuse = [&](int number, const char* a, const char* z) {
        c->saveReason[0] = 0;
        c->collectingSaveReason = true;
        if (_BKLisLive(c)) _BKL_REPORT(c, ERRerrNum(c->err, number, a, z));
        c->collectingSaveReason = false;
        failed();
    };
    if (kind == 1 || kind == 2) {
        if (_path(b->annotPath2, 77, c->publicDir, login, bookName)) {
            // A folder that cannot be made, or that is a link or not the user's own, fails the save, with
            // the reason.
            std::string annotsShown, shown, why;
            mode_t top = 0;
            Held annots(_openAnnots(c->publicDir, c->privateDir, true, &top, &annotsShown, &why));
            Held folder(annots.fd < 0 ? -1
                                      : _openUserBook(c->publicDir, annots.fd, annotsShown, top, login, bookName,
                                                      true, true, nullptr, &shown, &why));
            if (folder.fd < 0)
                refuse(2431, b->annotPath2, why.c_str());
            else
                save(b->annotPath2, 1, folder.fd, (int)OSsharedFileMode(top));
        } else {
            refuse(2271, c->publicDir, bookName);
        }
    }
    if (kind == 0 || kind == 2) {
        if (_path(dir, 76, c->privateDir, login, bookName) && _path(b->annotPath1, 78, c->privateDir, login, bookName)) {
            _BKLmakeAnnotDir(c, dir);
            save(b->annotPath1, 2, -1, 0);
        } else {
            refuse(2271, c->privateDir, bookName);
        }
    }
    return ok;
}

void _fill(_BklAnnotInfo* info, const char* title, const char* owner, int access, long time, const char* linkType,
           const char* targetType, const char* targetValue) {
    info->title = title;
    info->linkType = linkType;
    info->owner = owner;
    info->targetType = targetType;
    info->targetValue = targetValue;
    info->time = time;
    info->isPublic = access == 0 ? 1 : 0;
}

}  // namespace

int _BKLmakeAnnotDir(_BklContext* c, const char* path) {
    if (!c || !path || !*path) {
        errno = EINVAL;
        return -1;
    }
    if (OSfile(path) == OS_FILE_DIR) return 0;
    // The private folder is the user's alone.
    std::string p(path);
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (OSfile(prefix.c_str()) == OS_FILE_DIR) continue;
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    if (OSfile(path) == OS_FILE_DIR) return 0;
    errno = ENOTDIR;
    return -1;
}

int _BKLopenPublicFolder(const char* publicDir, const char* user, const char* bookName, bool make, uid_t* owner,
                         int* fileMode, std::string* why) {
    std::string annotsShown, shown, reason;
    if (!why) why = &reason;
    if (!publicDir || !*publicDir || !user || !*user || !bookName || !*bookName) {
        *why = "no such folder";
        errno = EINVAL;
        return -1;
    }
    bool own = !strcmp(user, OSgetLoginId());
    mode_t top = 0;
    Held annots(_openAnnots(publicDir, nullptr, make && own, &top, &annotsShown, why));
    if (annots.fd < 0) return -1;
    if (fileMode) *fileMode = (int)OSsharedFileMode(top);
    // The login user's own folder is this process's user's, whether it is read or written.
    return _openUserBook(publicDir, annots.fd, annotsShown, top, user, bookName, make && own, own, owner, &shown,
                         why);
}

int _BKLopenPublicFile(int folder, const char* name, uid_t owner, std::string* why) {
    return OSopenSharedFile(folder, name, owner, why);
}

int _BKLloadAnnots(_BklBook* b) {
    if (!b || !b->annots || !b->context) return -1;
    if (!b->annotPath1) b->annotPath1 = (char*)OScalloc(256);
    if (!b->annotPath2) b->annotPath2 = (char*)OScalloc(256);
    if (!b->unplacedAnnots) b->unplacedAnnots = (char*)OScalloc(256);
    if (!b->annotPath1 || !b->annotPath2 || !b->unplacedAnnots) return -1;
    b->unplacedAnnots[0] = 0;
    if (ETgetDocType(b->et) != ET_DOC_VIRTUAL) {
        _loadFiles(b, ETgetName(b->et, 0), false, 0, 0);
        return 0;
    }
    int n = ETgetVdSize(b->et);
    if (n <= 0) return 0;
    std::vector<_Et*> subs((size_t)n);
    std::vector<const char*> names((size_t)n);
    if (!ETgetSubdocs(b->et, subs.data(), nullptr, names.data())) return 0;
    for (int i = 0; i < n; i++) {
        eid offset = 0;
        if (!subs[i] || !ETmapToVirtual(subs[i], 1, b->et, &offset)) continue;
        std::string name = names[i] ? names[i] : "";
        _loadFiles(b, name.c_str(), true, (int)ETgetRevision(subs[i], 0), (long)offset - 1);
    }
    return 0;
}

namespace {

// The views showing elements whose annotations another reader changed are rebuilt (a context without a
// display has none).
void _showMerged(_BklBook* b, const std::vector<eid>& touched) {
    const _BklGuiHooks* h = b->context && b->context->app ? BKLinqGuiHooks() : nullptr;
    if (!h || !h->redrawAllViewsEID) return;
    for (eid e : touched) h->redrawAllViewsEID(b, e);
}

// Saves the user's files of the kind that hold element (see _BKLsaveAnnots); with `show` the views showing
// elements whose annotations other readers changed are rebuilt (not for a book that is closing).
int _saveAnnots(_BklBook* b, eid element, int kind, bool show) {
    if (!b || !b->annots || !b->context || !b->annotPath1 || !b->annotPath2) return 0;
    _BklContext* c = b->context;
    c->saveReason[0] = 0;
    std::vector<eid> touched;
    std::string failure;
    bool ok = true;
    if (ETgetDocType(b->et) != ET_DOC_VIRTUAL) {
        ok = _saveFiles(b, kind, ETgetName(b->et, 0), false, 0, -1, -1, &touched, &failure);
    } else {
        _Et* sub = nullptr;
        eid local = 0;
        eid first = 0, last = 0;
        if (!ETmapToReal(b->et, element, &sub, &local) || !sub || !ETmapToVirtual(sub, 1, b->et, &first) ||
            !ETmapToVirtual(sub, ETgetLast(sub, 1), b->et, &last))
            return 0;
        std::string name = ETgetName(sub, 0) ? ETgetName(sub, 0) : "";
        ok = _saveFiles(b, kind, name.c_str(), true, (int)ETgetRevision(sub, 0), (long)first, (long)last, &touched,
                        &failure);
    }
    if (show) _showMerged(b, touched);
    snprintf(c->saveReason, sizeof c->saveReason, "%s", ok ? "" : failure.c_str());
    return ok ? 0 : -1;
}

}  // namespace

int _BKLsaveAnnots(_BklBook* b, eid element, int kind) { return _saveAnnots(b, element, kind, true); }

namespace {

// After an annotation change the annotation windows of the book are refilled and the views showing the
// elements rebuilt; a context without a display has neither.
void _showAnnotationChange(_BklBook* b, eid element, eid otherElement, bool redraw) {
    const _BklGuiHooks* h = b->context && b->context->app ? BKLinqGuiHooks() : nullptr;
    if (!h) return;
    if (h->resetAllAwins) h->resetAllAwins(b);
    if (!redraw || !h->redrawAllViewsEID) return;
    h->redrawAllViewsEID(b, element);
    if (otherElement && otherElement != element) h->redrawAllViewsEID(b, otherElement);
}

}  // namespace

int _BKLsavePendingAnnots(_BklBook* b, bool show) {
    if (!b || !b->annots || !_BKLisLive(b->context) || !b->annotPath1 || !b->annotPath2) return 0;
    _BklContext* c = b->context;
    std::string first;
    // Each file is tried once: its kind (0 private, 1 public) and, in a virtual document, its sub-document.
    std::vector<std::pair<int, _Et*>> tried;
    bool isVirtual = ETgetDocType(b->et) == ET_DOC_VIRTUAL;
    eid element = 0;
    int access = 0;
    for (int i = 0; ANNOTinqPendingChange(b->annots, i, &element, &access); i++) {
        int kind = access == 0 ? 1 : 0;
        _Et* sub = nullptr;
        eid local = 0;
        if (isVirtual && !ETmapToReal(b->et, element, &sub, &local)) sub = nullptr;
        std::pair<int, _Et*> file(kind, sub);
        if (std::find(tried.begin(), tried.end(), file) != tried.end()) continue;
        tried.push_back(file);
        if (_saveAnnots(b, element, kind, show) != 0 && first.empty()) first = c->saveReason;
        // A save that worked took its changes out of the list: the walk starts again.
        i = -1;
    }
    bool left = ANNOTinqPendingChange(b->annots, 0, nullptr, nullptr) != 0;
    snprintf(c->saveReason, sizeof c->saveReason, "%s", left ? first.c_str() : "");
    return left ? -1 : 0;
}

void _BKLsaveAnnotsAtClose(_BklBook* b) {
    if (!b || !b->annots || !_BKLisLive(b->context) || (b->flags & BKL_OPEN_ANNOTS_GIVEN_UP) ||
        !ANNOTinqPendingChange(b->annots, 0, nullptr, nullptr))
        return;
    _BklContext* c = b->context;
    if (_BKLsavePendingAnnots(b, false) == 0) return;
    _BKL_REPORT(c, ERRerrNum(c->err, 6273, c->saveReason, _BKLshownName(b)));
    // Told once: a later close of the same book does not try again.
    b->flags |= BKL_OPEN_ANNOTS_GIVEN_UP;
}

int _BKLaddAnnotation(_BklBook* b, eid element, eid otherElement, const char* title, int kind, const char* linkType,
                      const char* targetType, const char* targetValue) {
    if (!b || !b->annots) return -1;
    _BklContext* c = b->context;
    // A refusal is not a failed save: no save's reason is left over from an earlier one.
    if (_BKLisLive(c)) c->saveReason[0] = 0;
    if (targetType && strchr(targetType, '\'')) {
        if (_BKLisLive(c)) _BKL_REPORT(c, ERRerrNum(c->err, 2267, targetType));
        return -1;
    }
    if (targetValue && strchr(targetValue, '\'')) {
        if (_BKLisLive(c)) _BKL_REPORT(c, ERRerrNum(c->err, 2267, targetValue));
        return -1;
    }
    if (ANNOTaddItem(b->annots, element, title, nullptr, kind == 1 ? 0 : 1, OStime(), linkType, targetType,
                     targetValue) != 0)
        return -1;
    // An annotation that could not be saved is kept while the book is open, its change saved with the next
    // save of its file; the caller learns of it, the reason in the context's saveReason.
    b->flags &= ~(long)BKL_OPEN_ANNOTS_GIVEN_UP;
    int saved = _BKLsaveAnnots(b, element, kind);
    _showAnnotationChange(b, element, otherElement, true);
    return saved;
}

int BKLaddAnnotation(_BklBook* b, eid element, const char* title, int kind, const char* linkType,
                     const char* targetType, const char* targetValue) {
    return _BKLaddAnnotation(b, element, 0, title, kind, linkType, targetType, targetValue);
}

int _BKLremoveAnnotation(_BklBook* b, eid element, int n, int kind) {
    if (!b || !b->annots) return -1;
    if (_BKLisLive(b->context)) b->context->saveReason[0] = 0;
    if (ANNOTdeleteItem(b->annots, element, n) != 0 && _BKLisLive(b->context))
        _BKL_REPORT(b->context, ERRerrNum(b->context->err, 4261, n));
    // A deletion that could not be saved holds while the book is open (the context's saveReason says why);
    // the file loses the annotation with its next save.
    b->flags &= ~(long)BKL_OPEN_ANNOTS_GIVEN_UP;
    _BKLsaveAnnots(b, element, kind);
    _showAnnotationChange(b, element, 0, true);
    return 0;
}

int _BKLtakeBackAnnotation(_BklBook* b, eid element, int n) {
    if (!b || !b->annots || ANNOTdeleteItem(b->annots, element, n) != 0) return -1;
    _showAnnotationChange(b, element, 0, true);
    return 0;
}

int BKLclearAnnotations(_BklBook* b) {
    if (!b || !b->annots) return -1;
    if (ANNOTdeleteAllItems(b->annots) != 0) return -1;
    _showAnnotationChange(b, 0, 0, false);
    return 0;
}

int BKLsaveAnnotations(_BklBook* b, int which, const char* path) {
    if (!b || !b->annots || !path) return -1;
    return ANNOTsave(b->annots, path, which >= 0 ? 2 : 1) == 0 ? 0 : -1;
}

int BKLloadAnnotations(_BklBook* b, const char* path) {
    if (!b || !b->annots || !path) return -1;
    return ANNOTload(b->annots, path) == 0 ? 0 : -1;
}

int BKLstartAnnotationSequence(_BklBook* b, eid element) {
    if (!b || !b->annots) return -1;
    ANNOTstartSeq(b->annots, element);
    return 0;
}

int BKLnextAnnotationSequence(_BklBook* b, _BklAnnotInfo* info) {
    if (!b || !b->annots || !info) return -1;
    const char *title, *owner, *linkType, *targetType, *targetValue;
    int access;
    long time;
    if (!ANNOTnextSeq(b->annots, &title, &owner, &access, &time, &linkType, &targetType, &targetValue)) return -1;
    _fill(info, title, owner, access, time, linkType, targetType, targetValue);
    return 0;
}

int BKLgetAnnotationInfo(_BklBook* b, _BklAnnotInfo* info, eid element, int n) {
    if (!b || !b->annots || !info) return -1;
    const char *title, *owner, *linkType, *targetType, *targetValue;
    int access;
    long time;
    if (!ANNOTgetItem(b->annots, element, n, &title, &owner, &access, &time, &linkType, &targetType, &targetValue))
        return -1;
    _fill(info, title, owner, access, time, linkType, targetType, targetValue);
    return 0;
}

int BKLstartFullAnnotationSequence(_BklBook* b) {
    if (!b || !b->annots) return -1;
    ANNOTstartFullSeq(b->annots);
    return 0;
}

int BKLnextFullAnnotationSequence(_BklBook* b, eid* element, _BklAnnotInfo* info) {
    if (!b || !b->annots || !info) return -1;
    const char *title, *owner, *linkType, *targetType, *targetValue;
    int access;
    long time;
    eid e = 0;
    if (!ANNOTnextFullSeq(b->annots, &e, &title, &owner, &access, &time, &linkType, &targetType, &targetValue))
        return -1;
    if (element) *element = e;
    _fill(info, title, owner, access, time, linkType, targetType, targetValue);
    return 0;
}
