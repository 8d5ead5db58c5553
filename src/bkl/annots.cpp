// Annotations of a book: loading the current user's private file and every user's public file, saving the
// user's files after each change, and the walks over the annotations of an element or of the whole book.
// A virtual document keeps its annotations per sub-document, with element numbers translated.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/annot.h"

namespace {

// Template 75..78 of (directory, user, book) into buffer; false when the path does not fit.
bool _path(char* buffer, int n, const char* dir, const char* user, const char* book) {
    return *PATHsnprintf(buffer, 256, n, dir, user, book) != 0;
}

// Loads the user's private file and every user's public file of one book name.
void _loadFiles(_BklBook* b, const char* bookName, bool sub, int revision, long offset) {
    _BklContext* c = b->context;
    const char* login = OSgetLoginId();
    auto load = [&](const char* path) {
        if (OSfile(path) != OS_FILE_FILE) return;
        int r = sub ? ANNOTloadOffset(b->annots, path, bookName, revision, offset) : ANNOTload(b->annots, path);
        // Annotations of another compile would name elements that may have moved: they are left out, and
        // the reader is told, rather than shown at other elements or lost without a word.
        if (r == 3) {
            _BKL_REPORT(c, ERRerrNum(c->err, 2442, path));
            if (b->unplacedAnnots && !b->unplacedAnnots[0]) snprintf(b->unplacedAnnots, 256, "%s", path);
        }
    };
    std::string privateFile;
    if (_path(b->annotPath1, 78, c->privateDir, login, bookName)) {
        privateFile = b->annotPath1;
        load(b->annotPath1);
    }
    char dir[PATH_BUFSIZE];
    if (!*PATHsnprintf(dir, sizeof dir, PATH_ANNOTS, c->publicDir)) return;
    DIR* d = OSopenDirectory(dir);
    if (!d) return;
    std::vector<std::string> users;
    while (char* user = OSnextFile(d, 1)) users.push_back(user);
    OScloseDirectory(d);
    // With the same private and public directory the user's private file is also found here: load it once.
    for (const std::string& user : users)
        if (_path(b->annotPath2, 77, c->publicDir, user.c_str(), bookName) && privateFile != b->annotPath2)
            load(b->annotPath2);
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
    // error callback and message log get it like the toolkit's own reports.
    auto save = [&](const char* path, int mask) {
        int r = 0;
        c->saveReason[0] = 0;
        c->collectingSaveReason = true;
        // Other readers (another process of this user, on this or another display) save the same files:
        // the save merges this reader's changes into the file as it is now.
        // The views showing elements whose annotations other readers changed are rebuilt afterwards.
        _BKL_REPORT(c, r = sub ? ANNOTsaveMergedRange(b->annots, path, mask, bookName, revision, first, last,
                                                      1 - first, _noteChanged, touched)
                               : ANNOTsaveMergedRange(b->annots, path, mask, nullptr, ANNOTinqRev(b->annots), -1,
                                                      -1, 0, _noteChanged, touched));
        c->collectingSaveReason = false;
        if (r != 0) failed();
        _renameUnplaced(b, path);
    };
    auto tooLong = [&](const char* top) {
        c->saveReason[0] = 0;
        c->collectingSaveReason = true;
        if (_BKLisLive(c)) _BKL_REPORT(c, ERRerrNum(c->err, 2271, top, bookName));
        c->collectingSaveReason = false;
        failed();
    };
    if (kind == 1 || kind == 2) {
        if (_path(dir, 75, c->publicDir, login, bookName) && _path(b->annotPath2, 77, c->publicDir, login, bookName)) {
            _BKLmakeAnnotDir(c, dir, true);  // a folder that cannot be made fails the save, with the reason
            save(b->annotPath2, 1);
            _BKLfitPublicFile(c, b->annotPath2);
        } else {
            tooLong(c->publicDir);
        }
    }
    if (kind == 0 || kind == 2) {
        if (_path(dir, 76, c->privateDir, login, bookName) && _path(b->annotPath1, 78, c->privateDir, login, bookName)) {
            _BKLmakeAnnotDir(c, dir, false);
            save(b->annotPath1, 2);
        } else {
            tooLong(c->privateDir);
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

int _BKLmakeAnnotDir(_BklContext* c, const char* path, bool isPublic) {
    if (!c || !path || !*path) {
        errno = EINVAL;
        return -1;
    }
    if (OSfile(path) == OS_FILE_DIR) return 0;
    // The public folder may be shared by several users (mode 1777, or a group's folder of mode 2775): the
    // "annots" folder in it, where each user makes a folder of their own, takes the public folder's mode,
    // so that the next user can make theirs; a user's own folders below keep the public folder's read and
    // search bits for group and others (and its set-group-ID bit), so that those who may read the public
    // folder read the public annotations. Both are set as such, whatever the umask. Private folders are
    // the user's alone.
    struct stat top;
    const char* area = isPublic ? c->publicDir : c->privateDir;
    bool fitted = isPublic && area && stat(area, &top) == 0 && S_ISDIR(top.st_mode);
    char shared[PATH_BUFSIZE] = "";
    if (fitted && !*PATHsnprintf(shared, sizeof shared, PATH_ANNOTS, area)) fitted = false;
    std::string p(path);
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (OSfile(prefix.c_str()) == OS_FILE_DIR) continue;
        bool inside = fitted && prefix.size() >= strlen(shared) && prefix.compare(0, strlen(shared), shared) == 0 &&
                      (prefix.size() == strlen(shared) || prefix[strlen(shared)] == '/');
        mode_t mode = !isPublic ? 0700 : !inside ? 0755
                      : prefix.size() == strlen(shared) ? (top.st_mode & 07777) | 0700
                                                         : 0700 | (top.st_mode & 0055) | (top.st_mode & S_ISGID);
        if (mkdir(prefix.c_str(), mode & 0777) != 0 && errno != EEXIST) return -1;
        if (inside && chmod(prefix.c_str(), mode) != 0) return -1;
    }
    if (OSfile(path) == OS_FILE_DIR) return 0;
    errno = ENOTDIR;
    return -1;
}

void _BKLfitPublicFile(_BklContext* c, const char* path) {
    struct stat top, st;
    if (!c || !c->publicDir || !path || stat(c->publicDir, &top) != 0 || lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Read by those the public folder lets read, whatever the umask: public is meant to be read.
    mode_t mode = (st.st_mode & 0700) | (top.st_mode & 0044);
    if ((st.st_mode & 07777) != mode) chmod(path, mode);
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
