// Opening and releasing books: the book-database search, the open itself with its variables, index and
// annotations, reference counting, and the small inquiries on a book.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/annot.h"
#include "engine/booklist.h"
#include "engine/index.h"

namespace {

const _BklGuiHooks* _hooks(_BklContext* c) { return c && c->app ? BKLinqGuiHooks() : nullptr; }

// The first view of a book opened with BKL_OPEN_VIEW on a context with a display: named and titled from
// the catalogue, on the whole book, with a contents pane when asked; made the book's active view. Null
// when there is no display or the view cannot be made.
_BklView* _openInitialView(_BklBook* b, long flags) {
    _BklContext* c = b->context;
    const _BklGuiHooks* h = _hooks(c);
    if (!(flags & BKL_OPEN_VIEW) || !h || !h->newView) return nullptr;
    const char* looked = BKLlookupString(c, 27, 0);
    std::string name = looked ? looked : "view";
    long viewFlags = (flags & BKL_OPEN_CONTENTS) ? 0x69 : 0x49;
    _BklView* view = h->newView(b, name.c_str(), nullptr, name.c_str(), 1, nullptr, nullptr, viewFlags);
    if (!view) return nullptr;
    if (h->setActiveView)
        h->setActiveView(b, view);
    else
        b->activeView = view;
    return view;
}

void _mapView(_BklContext* c, _BklView* view) {
    const _BklGuiHooks* h = _hooks(c);
    if (h && h->mapView) h->mapView(view);
}

// 1 when the book's directory exists under the collection directory.
bool _hasBook(const char* dir, const char* name) {
    char path[PATH_BUFSIZE];
    if (!*PATHsnprintf(path, sizeof path, PATH_BOOK_DIR, dir, name)) return false;
    return OSfile(path) == OS_FILE_DIR;
}

// Copies a found directory into the caller's 256-byte buffer; null when it does not fit.
const char* _answer(char* buffer, const char* dir) {
    if (!buffer) return dir;
    if (strlen(dir) >= 256) return nullptr;
    strcpy(buffer, dir);
    return buffer;
}

// Reads the catalogue of collection, caching every "colldir" it names; the first directory holding the
// book is the answer (the catalogue is read to its end all the same).
std::string _scanCollection(_BklContext* c, const char* collection, const char* name) {
    STRPOOLadd(c->scannedColls, collection, (void*)1);
    char catalogue[PATH_BUFSIZE];
    if (!*PATHsnprintf(catalogue, sizeof catalogue, PATH_BOOKLIST, collection)) return "";
    // The catalogue is read as the library window, the web and the index builder read it; one that does not
    // parse cleanly, or is there and cannot be read (a link whose target is gone, a folder, a FIFO, which
    // would hold the open), names no directory and is reported with the reason. Only a collection without
    // one is searched in silence.
    std::vector<BlistTag> tags;
    BlistProblem problem;
    int read = BLISTread(catalogue, &tags, &problem);
    if (read == BLIST_ABSENT) return "";
    if (read == 0) {
        BLISTreport(catalogue, problem);
        return "";
    }
    if (read < 0) {
        BLISTreportUnreadable(catalogue, errno);
        return "";
    }
    std::string found;
    for (const BlistTag& t : tags) {
        const std::string* dir = t.name == "BOOK" ? t.attr("COLLDIR") : nullptr;
        if (!dir || dir->empty()) continue;
        if (dir->size() >= 255) {
            // Longer than a collection directory may be: it names no directory we can trust.
            ERRerrNum(nullptr, 2293, catalogue);
            continue;
        }
        STRPOOLadd(c->cachedColls, dir->c_str(), (void*)1);
        if (found.empty() && _hasBook(dir->c_str(), name)) found = *dir;
    }
    return found;
}

}  // namespace

int _BKLisSafeBookName(const char* name) {
    if (!name || !*name) return 0;
    if (strchr(name, '/') || strstr(name, "..")) return 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++)
        if (*p < 0x20 || *p == 0x7f) return 0;
    return 1;
}

const char* _BKLfindDbase(_BklContext* c, char* buffer, const char* name) {
    if (!_BKLisLive(c) || !name) return nullptr;
    std::vector<std::string> tokens;
    std::string path = c->bookDbases ? c->bookDbases : "";
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == ';' || path[i] == '=') {
            if (i > start) tokens.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    for (const std::string& t : tokens)
        if (_hasBook(t.c_str(), name)) return _answer(buffer, t.c_str());
    char* key;
    void* data;
    STRPOOLstartSeq(c->cachedColls);
    while (STRPOOLnextSeq(c->cachedColls, &key, &data))
        if (data && _hasBook(key, name)) return _answer(buffer, key);
    for (const std::string& t : tokens) {
        if (STRPOOLfind(c->scannedColls, t.c_str())) continue;
        std::string found;
        _BKL_REPORT(c, found = _scanCollection(c, t.c_str(), name));
        if (!found.empty()) return _answer(buffer, found.c_str());
    }
    return nullptr;
}

_BklBook* _BKLgetBook(_BklContext* c, const char* dbase, const char* name) {
    if (!_BKLisLive(c) || !name) return nullptr;
    if (dbase) {
        std::string key = std::string(dbase) + "|" + name;
        return (_BklBook*)STRPOOLfind(c->books, key.c_str());
    }
    char* key;
    void* data;
    STRPOOLstartSeq(c->books);
    while (STRPOOLnextSeq(c->books, &key, &data)) {
        _BklBook* b = (_BklBook*)data;
        if (b && b->et && !strcmp(ETgetName(b->et, 0), name)) return b;
    }
    return nullptr;
}

_BklBook* BKLgetBook(_BklContext* c, const char* dbase, const char* name) { return _BKLgetBook(c, dbase, name); }

std::vector<_BklBook*> _BKLopenBooks(_BklContext* c) {
    std::vector<_BklBook*> books;
    if (!c || !c->books) return books;
    char* key;
    void* data;
    STRPOOLstartSeq(c->books);
    while (STRPOOLnextSeq(c->books, &key, &data))
        if (data) books.push_back((_BklBook*)data);
    return books;
}

namespace {

// A folder as the file system names it (a relative name, a trailing slash or a link leads to the same
// name); the name as given when it cannot be resolved.
std::string _realFolder(const char* dir) {
    if (!dir || !*dir) return std::string();
    char* real = realpath(dir, nullptr);
    std::string out = real ? real : dir;
    free(real);
    return out;
}

}  // namespace

_BklBook* _BKLgetBookIn(_BklContext* c, const char* dbase, const char* name) {
    if (!name) return nullptr;
    std::string want = _realFolder(dbase);
    for (_BklBook* open : _BKLopenBooks(c)) {
        if (open->magic != BKL_MAGIC_LIVE || !open->et) continue;
        const char* openName = ETgetName(open->et, 0);
        if (openName && !strcmp(openName, name) && _realFolder(ETgetDbase(open->et, 0)) == want) return open;
    }
    return nullptr;
}

_BklView* _BKLgetView(_BklContext* c, const char* dbase, const char* name, const char* viewName, long root) {
    _BklBook* b = _BKLgetBook(c, dbase, name);
    if (!b || !b->views || !viewName) return nullptr;
    char key[320];
    snprintf(key, sizeof key, "%s|%ld", viewName, root);
    return (_BklView*)STRPOOLfind(b->views, key);
}

_BklView* BKLgetView(_BklContext* c, const char* dbase, const char* name, const char* viewName, long root) {
    return _BKLgetView(c, dbase, name, viewName, root);
}

_BklTocView* BKLgetTocView(_BklContext* c, const char* dbase, const char* name, const char* viewName, long root) {
    _BklBook* b = _BKLgetBook(c, dbase, name);
    if (!b || !b->tocViews || !viewName) return nullptr;
    char key[320];
    snprintf(key, sizeof key, "%s|%ld", viewName, root);
    return (_BklTocView*)STRPOOLfind(b->tocViews, key);
}

int _BKLisObjectSane(_BklContext* c, _BklBook* book, _BklView* view) {
    if (!c) return 0;
    if (!book) return 1;
    bool found = false;
    char* key;
    void* data;
    STRPOOLstartSeq(c->books);
    while (!found && STRPOOLnextSeq(c->books, &key, &data)) found = data == book;
    if (!found) return 0;
    if (!view) return 1;
    STRPOOLstartSeq(book->views);
    while (STRPOOLnextSeq(book->views, &key, &data))
        if (data == view) return 1;
    return 0;
}

static void _setVar(_BklBook* b, const char* name, const char* value) {
    STRPOOLadd(b->vars, name, STRPOOLadd(b->context->pool, value ? value : "", nullptr));
}

_BklBook* _BKLnewBookHook(_BklContext* c, const char* dbase, const char* name, const char* documentName,
                          long flags) {
    if (!_BKLisLive(c) || !dbase || !name) {
        _BKLsetError(6);
        return nullptr;
    }
    if (!_BKLisSafeBookName(name)) {
        _BKL_REPORT(c, ERRerrNum(c->err, 2268, name));
        _BKLsetError(6);
        return nullptr;
    }
    BKLnextEvents(c);
    _BklBook* open = _BKLgetBook(c, dbase, name);
    if (open) {
        if (!(flags & BKL_OPEN_REUSE)) {
            _BKLsetError(7);
            return nullptr;
        }
        if (open->flags & BKL_OPEN_REUSE) {
            const _BklGuiHooks* h = _hooks(c);
            if (h && h->raiseAllViews) h->raiseAllViews(open);
            return open;
        }
        open->refCount++;
        open->flags |= BKL_OPEN_REUSE;
        // A second view on the book already open; one that cannot be made leaves the book as it is.
        _BklView* view = _openInitialView(open, flags);
        if (view) _mapView(c, view);
        return open;
    }
    _Falloc* arena = FALLOCnew();
    _BklBook* b = arena ? (_BklBook*)FALLOCalloc(arena, sizeof(_BklBook), 1) : nullptr;
    if (!b) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, arena ? "Book" : "Book Chunk"));
        FALLOCdestroy(arena);
        return nullptr;
    }
    b->alias = (char*)FALLOCalloc(arena, 129, 1);
    if (!b->alias) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, "book docname"));
        FALLOCdestroy(arena);
        return nullptr;
    }
    b->magic = BKL_MAGIC_LIVE;
    b->arena = arena;
    b->refCount = 1;
    b->context = c;
    b->flags = flags;
    strncpy(b->alias, documentName ? documentName : name, 128);
    b->alias[128] = 0;
    // The messages of the book's own modules (a file that cannot be opened or read) reach this context.
    _BKL_REPORT(c, b->et = ETnew(dbase, name));
    if (!b->et) {
        _BKLsetError(6);
        _BKLdestroyBook(b, false);
        return nullptr;
    }
    BKLnextEvents(c);
    const char* tocName = BKLlookupString(c, 26, 0);
    std::string toc = tocName ? tocName : "toc";
    _BKL_REPORT(c, ETopenTdir(b->et, toc.c_str()));
    b->views = STRPOOLnew(3);
    b->tocViews = STRPOOLnew(1);
    b->annotInstances = STRPOOLnew(3);
    b->vars = STRPOOLnew(2);
    if (!b->views || !b->tocViews || !b->annotInstances || !b->vars) {
        _BKL_REPORT(c, ERRerrNum(c->err, 8000, "Book"));
        _BKLsetError(6);
        _BKLdestroyBook(b, false);
        return nullptr;
    }
    BKLnextEvents(c);
    char path[PATH_BUFSIZE];
    if (*PATHsnprintf(path, sizeof path, PATH_BOOK_INDEX, dbase, name)) {
        int mode = ETgetDocType(b->et) == ET_DOC_VIRTUAL ? INDEX_TYPE_VIRTUAL : INDEX_TYPE_QUERYING;
        _BKL_REPORT(c, b->index = INDEXnew(c->dataDir, path, mode, b->et));
    }
    // An index that is there but cannot be read is said with its file and the reason, never as missing.
    char why[PATH_BUFSIZE + 256];
    if (!b->index && INDEXwhyNotOpened(path, why, (int)sizeof why))
        _BKL_REPORT(c, ERRerrNum(c->err, 2277, why));
    else if (!b->index)
        _BKL_REPORT(c, ERRerrNum(c->err, 2266, path));
    else
        _BKLupdateIndexOptions(c, b);
    std::string key = std::string(dbase) + "|" + name;
    STRPOOLadd(c->books, key.c_str(), b);
    b->annots = ANNOTnew(nullptr, name, (int)ETgetRevision(b->et, 0));
    _BKLloadAnnots(b);
    if (*PATHsnprintf(path, sizeof path, PATH_BOOK_DIR, dbase, name)) _setVar(b, "book_dir", path);
    if (*PATHsnprintf(path, sizeof path, PATH_FIGURES, dbase, name)) _setVar(b, "fig_dir", path);
    _setVar(b, "book_name", ETgetName(b->et, 0));
    _setVar(b, "coll_dir", ETgetDbase(b->et, 0));
    _BklView* view = nullptr;
    if ((flags & BKL_OPEN_VIEW) && _hooks(c)) {
        view = _openInitialView(b, flags);
        if (!view) {
            // Only a text sheet that could not be loaded (error 10) is the reason the failure names.
            if (BKLgetError() != 10) c->missingSheet[0] = 0;
            _BKLsetError(6);
            _BKLhandleDestroyBook(b, BKL_DESTROY_FORCE);
            return nullptr;
        }
    }
    if (view) _mapView(c, view);
    _BKLcallApplicationCallback(c, BKL_CALLBACK_BOOK_OPENED, (intptr_t)b, 0, 0, 0);
    return b;
}

_BklBook* _BKLnewBook(_BklContext* c, const char* dbase, const char* name, const char* documentName, long flags,
                      bool showWait) {
    if (!_BKLisLive(c)) return nullptr;
    const _BklGuiHooks* h = showWait ? _hooks(c) : nullptr;
    void* waitDialog = c->dialogs[BKL_DIALOG_WAIT];
    if (h && h->startWait) h->startWait(c->app);
    if (h && h->waitMessage && waitDialog) h->waitMessage(c->app, waitDialog, 309);
    char found[256];
    if (!dbase) dbase = _BKLfindDbase(c, found, name);
    c->missingSheet[0] = 0;
    c->openReason[0] = 0;
    _BklBook* b = nullptr;
    if (!dbase) {
        _BKLsetError(6);
        // No collection holds the book any more (its folder removed or moved since it was listed or
        // recorded): the message log says so, and the box gives it as the reason.
        c->collectingOpenReason = true;
        _BKL_REPORT(c, ERRerrNum(c->err, 2313, name ? name : ""));
        c->collectingOpenReason = false;
    } else {
        c->collectingOpenReason = true;
        b = _BKLnewBookHook(c, dbase, name, documentName, flags);
        c->collectingOpenReason = false;
    }
    if (h && h->waitMessage && waitDialog) h->waitMessage(c->app, waitDialog, 0);
    if (h && h->endWait) h->endWait(c->app);
    if (!b) {
        if (BKLgetError() == 7)
            _BKLerrorBox(c, 2256, name ? name : "");
        else if (c->missingSheet[0] && OSfile(c->missingSheet) == OS_FILE_NONE)
            _BKLerrorBox(c, 2940, name ? name : "", c->missingSheet);
        else if (c->missingSheet[0])
            _BKLerrorBox(c, 2941, name ? name : "", c->missingSheet);
        else if (c->openReason[0])
            _BKLerrorBox(c, 2942, name ? name : "", c->openReason);
        else
            _BKLerrorBox(c, 2251, name ? name : "");
    }
    return b;
}

_BklBook* BKLnewBook(_BklContext* c, const char* dbase, const char* name, BklBookCallback callback,
                     void* clientData, long flags) {
    if (!_BKLisLive(c) || !name) {
        _BKLsetError(6);
        return nullptr;
    }
    char found[256];
    if (!dbase) dbase = _BKLfindDbase(c, found, name);
    if (!dbase) {
        _BKLsetError(6);
        return nullptr;
    }
    _BklBook* b = _BKLnewBookHook(c, dbase, name, name, flags);
    if (b && callback) BKLaddBookCallback(b, 0, callback, clientData);
    return b;
}

_BklBook* BKLopenCachedBook(_BklContext* c, const char* dbase, const char* name) {
    char found[256];
    if (_BKLisLive(c) && !dbase && name) dbase = _BKLfindDbase(c, found, name);
    _BklBook* b = dbase ? _BKLgetBook(c, dbase, name) : nullptr;
    if (b) {
        b->refCount++;
        return b;
    }
    return _BKLnewBook(c, dbase, name, name, 0, false);
}

namespace {
int _destroyNow(_BklBook* b);
}

int _BKLhandleDestroyBook(_BklBook* b, long flags) {
    if (!b) return -1;
    if (b->magic == BKL_MAGIC_DEAD) return 0;
    if (b->magic != BKL_MAGIC_LIVE) {
        ERRerrNum(nullptr, 8011, "BKLdestroyBook");
        return -1;
    }
    b->refCount--;
    if (!(flags & BKL_DESTROY_FORCE) && b->refCount > 0) return 0;
    // A query is running on the book (its index and tree are in use below this call): the destruction
    // waits until the query returns.
    if (b->flags & BKL_OPEN_QUERY_RUNNING) {
        b->flags |= BKL_OPEN_DESTROY_PENDING;
        if (flags & BKL_DESTROY_FORCE) b->flags |= BKL_OPEN_DESTROY_FORCED;
        _BKLqueryCancel(b);
        return 0;
    }
    return _destroyNow(b);
}

int _BKLhandlePendingBookDestroy(_BklBook* b) {
    if (!b || b->magic != BKL_MAGIC_LIVE || !(b->flags & BKL_OPEN_DESTROY_PENDING)) return 0;
    bool forced = (b->flags & BKL_OPEN_DESTROY_FORCED) != 0;
    b->flags &= ~(long)(BKL_OPEN_DESTROY_PENDING | BKL_OPEN_DESTROY_FORCED);
    if (!forced && b->refCount > 0) return 0;
    _destroyNow(b);
    return 1;
}

namespace {
int _destroyNow(_BklBook* b) {
    _BKLsaveAnnotsAtClose(b);
    b->magic = BKL_MAGIC_DEAD;
    if (b->callbacks[0].function) b->callbacks[0].function(b, b->callbacks[0].clientData, 0, 0);
    STRPOOLdestroy(b->vars);
    b->vars = nullptr;
    _BklContext* c = b->context;
    if (c && c->books) STRPOOLdeleteGivenData(c->books, b);
    const _BklGuiHooks* hooks = BKLinqGuiHooks();
    if (b->views) {
        char* key;
        void* data;
        STRPOOLstartSeq(b->views);
        while (STRPOOLnextSeq(b->views, &key, &data)) {
            if (!data) continue;
            if (hooks && hooks->closeAllExrefs) hooks->closeAllExrefs((_BklView*)data);
            ((_BklView*)data)->book = nullptr;
            if (hooks && hooks->destroyView) hooks->destroyView((_BklView*)data);
        }
    }
    STRPOOLdestroy(b->views);
    STRPOOLdestroy(b->annotInstances);
    ANNOTdestroy(b->annots);
    if (b->tocViews) {
        char* key;
        void* data;
        STRPOOLstartSeq(b->tocViews);
        while (STRPOOLnextSeq(b->tocViews, &key, &data)) {
            if (!data) continue;
            ((_BklTocView*)data)->book = nullptr;
            if (hooks && hooks->destroyTocView) hooks->destroyTocView((_BklTocView*)data);
        }
    }
    STRPOOLdestroy(b->tocViews);
    _BKLdestroyAllBookCallbackVectors(b);
    INDEXdestroy(b->index);
    ETdestroy(b->et);
    OSfree(b->annotPath1);
    OSfree(b->annotPath2);
    OSfree(b->unplacedAnnots);
    b->magic = 0;
    FALLOCdestroy(b->arena);
    return 0;
}
}  // namespace

int BKLdestroyBook(_BklBook* b) { return _BKLhandleDestroyBook(b, 0); }

int _BKLdestroyBookWithFlags(_BklBook* b, bool showWait, long flags) {
    if (!b) return -1;
    const _BklGuiHooks* h = showWait && b->magic == BKL_MAGIC_LIVE ? _hooks(b->context) : nullptr;
    _BklContext* c = b->context;
    void* waitDialog = h ? c->dialogs[BKL_DIALOG_WAIT] : nullptr;
    if (h && h->waitMessage && waitDialog) h->waitMessage(c->app, waitDialog, 310);
    if (h && h->nextEvents) h->nextEvents(c->app);
    int r = _BKLhandleDestroyBook(b, flags);
    if (h && _BKLisLive(c)) {
        if (h->nextEvents) h->nextEvents(c->app);
        if (h->waitMessage && waitDialog) h->waitMessage(c->app, waitDialog, 0);
    }
    return r;
}

int BKLcloseCachedBook(_BklBook* b) { return b ? _BKLdestroyBookWithFlags(b, false, 0) : 0; }
int _BKLdestroyBook(_BklBook* b, bool showWait) { return _BKLdestroyBookWithFlags(b, showWait, 0); }

_BklContext* BKLinqContext(_BklBook* b) { return b ? b->context : nullptr; }
const char* BKLinqBookName(_BklBook* b) { return b && b->et ? ETgetName(b->et, 0) : nullptr; }
const char* BKLinqBookDbase(_BklBook* b) { return b && b->et ? ETgetDbase(b->et, 0) : nullptr; }
const char* BKLinqBookAlias(_BklBook* b) { return b ? b->alias : nullptr; }

int BKLsetBookAlias(_BklBook* b, const char* alias) {
    if (!b || !alias || !*alias) return -1;
    strncpy(b->alias, alias, 128);
    b->alias[128] = 0;
    return 0;
}

const char* BKLinqBookVariable(_BklBook* b, const char* name) {
    if (!b || !b->vars || !name) return nullptr;
    return (const char*)STRPOOLfind(b->vars, name);
}
