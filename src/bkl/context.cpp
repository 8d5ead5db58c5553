// Toolkit contexts: construction and destruction, versions, option slots, rc keys and the book-database
// search path.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/hash.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "base/rc.h"
#include "base/chartab.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "plugin/plugin.h"

namespace {

// Hook table shared by every context in the process. Each use is guarded by a null check, and most
// also need an application object, so a server context with no app makes no GUI call.
const _BklGuiHooks* gHooks = nullptr;
// Counts contexts from creation until teardown. A context whose destruction waits on a running
// query still counts. When the count drops back to zero, the message handler and the OS layer are
// released.
int gLiveContexts = 0;
// The contexts made and not yet destroyed: contexts with one private directory share one log file.
std::vector<_BklContext*> gContexts;

// Another live context of this process writes to the same log file?
bool _logShared(const _BklContext* c) {
    // The log path includes the process id, so only live contexts of this process with the same
    // private directory can match.
    for (const _BklContext* o : gContexts)
        if (o != c && o->magic == BKL_MAGIC_LIVE && !strcmp(o->logPath, c->logPath)) return true;
    return false;
}

// Creates the directory and its missing parents with the given mode; 0, or -1.
int _makeDir(const char* path, mode_t mode) {
    // Example: "/a/b/" loses its trailing slash, then the loop makes "/a" (at the slash, i=2) and
    // "/a/b" (at the end, i=4). EEXIST is tolerated for any prefix, and the final check rejects a
    // path that exists but is not a directory.
    if (OSfile(path) == OS_FILE_DIR) return 0;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (OSfile(prefix.c_str()) == OS_FILE_DIR) continue;
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    return OSfile(path) == OS_FILE_DIR ? 0 : -1;
}

// The pointers are nulled after freeing, so nothing dangling is left behind.
void _freeScratch(_BklContext* c) {
    OSfree(c->buffer1);
    OSfree(c->buffer2);
    OSfree(c->buffer3);
    OSfree(c->buffer4);
    c->buffer1 = c->buffer2 = c->buffer3 = c->buffer4 = nullptr;
}

// Longest directory value a context keeps: the paths built under it must fit the path buffers.
const size_t kDirMax = PATH_BUFSIZE - 64;

// Fallback for an empty data or public directory.
const char* _scratchDir() { return PATHget(PATH_TMP, nullptr); }

// Builds a context and takes over app. Until the context is counted and listed, a failure destroys
// app here. After that point, every failure goes through BKLdestroyContext, which undoes the
// count, the list entry and the app. Error 1 means a resource or directory problem, and error 2
// means the display side failed.
_BklContext* _BKLnewContext(void* app, const char* dataDir, const char* privateDir, const char* publicDir,
                            long flags) {
    _Falloc* arena = FALLOCnew();
    if (!arena) {
        _BKLsetError(1);
        if (app && gHooks && gHooks->destroyApp) gHooks->destroyApp(app);
        return nullptr;
    }
    _BKLinsureAllSymbolsLinkIn();
    _BKLinstallMessageHandler();
    // The context lives in its own arena, which teardown frees last. The pointer is dead after
    // that.
    _BklContext* c = (_BklContext*)FALLOCalloc(arena, sizeof(_BklContext), 1);
    if (!c) {
        FALLOCdestroy(arena);
        _BKLsetError(1);
        if (app && gHooks && gHooks->destroyApp) gHooks->destroyApp(app);
        return nullptr;
    }
    // Set before any failure path, because BKLdestroyContext tears down only a context whose magic
    // is live.
    c->magic = BKL_MAGIC_LIVE;
    c->arena = arena;
    c->creationTime = OStime();
    c->app = app;
    gLiveContexts++;
    gContexts.push_back(c);
    // Scratch buffers: three of 256 bytes and one of 1024.
    c->buffer1 = (char*)OScalloc(256);
    c->buffer2 = (char*)OScalloc(256);
    c->buffer3 = (char*)OScalloc(256);
    c->buffer4 = (char*)OScalloc(1024);
    c->err = ERRnew("bkl");
    c->pool = STRPOOLnew(2);
    if (!c->buffer1 || !c->buffer2 || !c->buffer3 || !c->buffer4 || !c->err || !c->pool) {
        _BKLsetError(1);
        BKLdestroyContext(c);
        return nullptr;
    }
    STRinit();
    // A nonzero return from startContext aborts creation with error 2.
    if (app && gHooks && gHooks->startContext && gHooks->startContext(c, dataDir) != 0) {
        _BKLsetError(2);
        BKLdestroyContext(c);
        return nullptr;
    }
    ERRsetLookupFile(nullptr, nullptr);
    ERRsetMessageFile(nullptr, nullptr);
    // The handler prints what no callback takes; the stream route would print it a second time.
    ERRrouteErrors(c->err, nullptr);
    // Kept as given: the windows read bit 0x2 ("several journal and collection windows") from them.
    c->flags = flags;

    // Flag bit 0x1 asks for a splash. It is shown here and taken down at the end of a successful
    // build, with nextEvents letting the display draw it.
    if (app && gHooks && (c->flags & 1) && gHooks->splash) {
        gHooks->splash(app, 1);
        if (gHooks->nextEvents) gHooks->nextEvents(app);
    }

    // Directories.
    if (!dataDir || !*dataDir) {
        // An empty data directory falls back to the temporary directory, with message 6260 naming
        // it. An empty private directory is fatal. An empty public directory falls back without a
        // message.
        dataDir = _scratchDir();
        _BKL_REPORT(c, ERRerrNum(c->err, 6260, dataDir));
    }
    if (!privateDir || !*privateDir) {
        _BKL_REPORT(c, ERRerrNum(c->err, 6261));
        _BKLsetError(1);
        BKLdestroyContext(c);
        return nullptr;
    }
    if (!publicDir || !*publicDir) publicDir = _scratchDir();
    const char* dirs[3] = {dataDir, privateDir, publicDir};
    for (const char* d : dirs) {
        if (strlen(d) > kDirMax) {
            _BKL_REPORT(c, ERRerrNum(c->err, 6262, d, (int)kDirMax));
            _BKLsetError(1);
            BKLdestroyContext(c);
            return nullptr;
        }
    }
    // The directories are interned in the context pool, so the caller's strings need not outlive
    // this call.
    c->dataDir = STRPOOLadd(c->pool, dataDir, nullptr);
    c->privateDir = STRPOOLadd(c->pool, privateDir, nullptr);
    c->publicDir = STRPOOLadd(c->pool, publicDir, nullptr);
    // The private directory is made owner-only (0700) and the public one 0755. The message names
    // the public directory only when the private one already exists as a directory.
    if (_makeDir(c->privateDir, 0700) != 0 || _makeDir(c->publicDir, 0755) != 0) {
        _BKL_REPORT(c, ERRerrNum(c->err, 6263, OSfile(c->privateDir) == OS_FILE_DIR ? c->publicDir : c->privateDir));
        _BKLsetError(1);
        BKLdestroyContext(c);
        return nullptr;
    }
    // The per-process log: the full process id, so that processes never share one.
    if (!PATHsnprintf(c->logPath, sizeof c->logPath, PATH_DIR_NAME_NUM, c->privateDir, "mvt", (int)getpid()))
        c->logPath[0] = 0;
    // The user's settings file is read with the application object, before this log is there: its faults
    // are named (again) here, so that the message log holds them.
    if (app && gHooks && gHooks->reportSettings) _BKL_REPORT(c, gHooks->reportSettings(app));

    // cachedColls and scannedColls hold the collection-directory cache that the book search fills.
    // BKLsetBookDatabases empties them.
    c->books = STRPOOLnew(2);
    c->histories = HASHnew(3);
    c->cachedColls = STRPOOLnew(0);
    c->scannedColls = STRPOOLnew(0);
    c->scripts = STRPOOLnew(2);
    c->annotKinds = ILISTnew(0, 0, strXtab_lower, nullptr);
    if (!c->books || !c->histories || !c->cachedColls || !c->scannedColls || !c->scripts || !c->annotKinds) {
        _BKLsetError(1);
        BKLdestroyContext(c);
        return nullptr;
    }
    // One dialog is made per kind. If any kind cannot be made, the whole context fails. The wait
    // dialog is the one that opening and closing books write progress messages to.
    if (app && gHooks && gHooks->newDialog) {
        for (int kind = 0; kind < BKL_DIALOG_COUNT; kind++) {
            c->dialogs[kind] = gHooks->newDialog(app, kind);
            if (!c->dialogs[kind]) {
                _BKLsetError(2);
                BKLdestroyContext(c);
                return nullptr;
            }
        }
    }
    _BKLinitScripts(c);
    if (app && gHooks && (c->flags & 1) && gHooks->splash) {
        if (gHooks->nextEvents) gHooks->nextEvents(app);
        gHooks->splash(app, 0);
    }
    return c;
}

}  // namespace

// Only the pointer is kept, so the table must stay valid for as long as any context uses it.
void BKLsetGuiHooks(const _BklGuiHooks* hooks) { gHooks = hooks; }
const _BklGuiHooks* BKLinqGuiHooks(void) { return gHooks; }
int BKLinqContextCount(void) { return gLiveContexts; }

// With no app, none of the GUI steps in _BKLnewContext run. The data directory is installed only
// when the process has none and the given one is a directory.
_BklContext* BKLnewContextServer(const char* dataDir, const char* privateDir, const char* publicDir, long flags) {
    // The catalogues are found through the process's data directory: set it when nobody has.
    if (!*OSgetDataDir() && dataDir && *dataDir && OSfile(dataDir) == OS_FILE_DIR) OSinitData(dataDir);
    return _BKLnewContext(nullptr, dataDir, privateDir, publicDir, flags);
}

// kind 0 builds the app from argv, and kind 1 from a display and application context. When no app
// is made (no hooks, or newApp fails), the result is null with error 2. Standard handlers are
// registered only on success.
static _BklContext* _newWithApp(int kind, int argc, char** argv, const char* a, const char* b, void* display,
                                void* appContext, const char* dataDir, const char* privateDir,
                                const char* publicDir, long flags) {
    OSinit(0);
    if (dataDir && *dataDir && OSfile(dataDir) == OS_FILE_DIR) OSinitData(dataDir);
    void* app = gHooks && gHooks->newApp ? gHooks->newApp(kind, argc, argv, a, b, display, appContext, dataDir)
                                         : nullptr;
    if (!app) {
        _BKLsetError(2);
        return nullptr;
    }
    _BklContext* c = _BKLnewContext(app, dataDir, privateDir, publicDir, flags);
    if (c && gHooks->registerStandardHandlers) gHooks->registerStandardHandlers(c);
    return c;
}

_BklContext* BKLnewContext(int argc, char** argv, const char* dataDir, const char* resourceArg,
                           const char* privateDir, const char* publicDir, long flags) {
    return _newWithApp(0, argc, argv, resourceArg, nullptr, nullptr, nullptr, dataDir, privateDir, publicDir,
                       flags);
}

_BklContext* BKLnewContextFromX(const char* className, const char* appName, const char* dataDir,
                                const char* privateDir, const char* publicDir, long flags, void* display,
                                void* appContext) {
    return _newWithApp(1, 0, nullptr, className, appName, display, appContext, dataDir, privateDir, publicDir,
                       flags);
}

_BklContext* BKLnewContextFromGUI(const char* className, const char* appName, const char* dataDir,
                                  const char* privateDir, const char* publicDir, long flags, _BklGui* gui) {
    if (!gui) {
        _BKLsetError(2);
        return nullptr;
    }
    return BKLnewContextFromX(className, appName, dataDir, privateDir, publicDir, flags, gui->display,
                              gui->appContext);
}

namespace {
void _teardown(_BklContext* c);
}

// Null or an already-dead context is ignored, so a second destroy is harmless. Any other magic
// value is reported as error 8011.
void BKLdestroyContext(_BklContext* c) {
    if (!c) return;
    if (c->magic == BKL_MAGIC_DEAD) return;
    if (c->magic != BKL_MAGIC_LIVE) {
        ERRerrNum(nullptr, 8011, "BKLdestroyContext");
        return;
    }
    // Annotation changes that earlier saves could not write are tried once more while the context can
    // still report what stays unsaved.
    for (_BklBook* b : _BKLopenBooks(c)) _BKLsaveAnnotsAtClose(b);
    // Marked dead before the deferred branch, so calls that check the magic treat the context as
    // gone from here on.
    c->magic = BKL_MAGIC_DEAD;
    // Called from an event that a running query let through: the query's index, book and windows are in
    // use below this call, so the context only stops answering (its magic word is dead) and its running
    // queries are cancelled; the outermost query run destroys it when it returns.
    if (c->queriesRunning > 0) {
        // destroyWaiting 1 means destroy when the last query returns, and 2 means destroy and then
        // exit with exitStatus.
        c->destroyWaiting = 1;
        if (c->books) {
            char* key;
            void* data;
            STRPOOLstartSeq(c->books);
            while (STRPOOLnextSeq(c->books, &key, &data))
                if (data) _BKLqueryCancel((_BklBook*)data);
        }
        return;
    }
    _teardown(c);
}

// Returns 1 only when it tears the context down. The mode and status are read first because
// teardown frees the arena holding c.
int _BKLfinishWaitingDestroy(_BklContext* c) {
    if (!c || !c->destroyWaiting || c->queriesRunning > 0) return 0;
    bool exitAfter = c->destroyWaiting == 2;
    int status = c->exitStatus;
    _teardown(c);
    if (exitAfter) exit(status);
    return 1;
}

// waits must be computed before BKLdestroyContext, which makes _BKLisLive false. Without a running
// query the context is already gone and the process exits at once. Otherwise destroyWaiting,
// already set to 1, is raised to 2.
void _BKLdestroyContextAndExit(_BklContext* c, int status) {
    bool waits = _BKLisLive(c) && c->queriesRunning > 0;
    BKLdestroyContext(c);
    if (!waits) exit(status);
    c->destroyWaiting = 2;
    c->exitStatus = status;
}

namespace {

// _BKLopenBooks returns a copy, so destroying books while iterating is fine. Clearing b->context
// first makes the book destruction skip removing itself from c->books, which is destroyed whole
// below.
void _teardown(_BklContext* c) {
    // Every open book goes, whatever its reference count.
    for (_BklBook* b : _BKLopenBooks(c)) {
        b->context = nullptr;
        _BKLhandleDestroyBook(b, BKL_DESTROY_FORCE);
    }
    if (c->colWindows) {
        char* name;
        void* data;
        ILISTstartSequence(c->colWindows, 1);
        while (ILISTnextSequence(c->colWindows, &name, &data))
            if (data && gHooks && gHooks->deleteWindow) gHooks->deleteWindow(data);
        ILISTdestroy(c->colWindows);
        c->colWindows = nullptr;
    }
    _BKLdestroyAllHistories(c, 1);
    if (c->mainWindow && gHooks && gHooks->deleteWindow) gHooks->deleteWindow(c->mainWindow);
    c->mainWindow = nullptr;
    _BKLpluginDestroy(c);
    _BKLdestroyAllApplicationCallbackVectors(c);
    _BKLfreeStyleLru(c);
    if (c->errorLogWindow && gHooks && gHooks->deleteWindow) gHooks->deleteWindow(c->errorLogWindow);
    for (void*& d : c->dialogs) {
        if (d && gHooks && gHooks->destroyDialog) gHooks->destroyDialog(d);
        d = nullptr;
    }
    // endContext runs before destroyApp, while the app still exists.
    if (c->app && gHooks && gHooks->endContext) gHooks->endContext(c);
    if (c->app && gHooks && gHooks->destroyApp) gHooks->destroyApp(c->app);
    c->app = nullptr;
    // The log goes with the last context of the process that writes to it.
    if (c->logPath[0] && !_logShared(c)) unlink(c->logPath);
    STRPOOLdestroy(c->books);
    STRPOOLdestroy(c->scripts);
    if (c->annotKinds) {
        char* name;
        void* data;
        ILISTstartSequence(c->annotKinds, 1);
        while (ILISTnextSequence(c->annotKinds, &name, &data)) OSfree(data);
        ILISTdestroy(c->annotKinds);
    }
    STRPOOLdestroy(c->pool);
    STRPOOLdestroy(c->cachedColls);
    STRPOOLdestroy(c->scannedColls);
    _freeScratch(c);
    c->magic = 0;
    _BKLforgetContext(c);
    // The i-- makes the loop re-examine the slot that the erase filled. At i=0 the unsigned wrap
    // is undone by the increment.
    for (size_t i = 0; i < gContexts.size(); i++)
        if (gContexts[i] == c) gContexts.erase(gContexts.begin() + (long)i--);
    ERRdestroy(c->err);
    FALLOCdestroy(c->arena);
    // Process-wide state (the script interpreter, value-name tables, catalogues) goes with the last context.
    if (--gLiveContexts == 0) {
        _BKLremoveMessageHandler();
        OScleanup();
    }
}

}  // namespace

// Fixed version strings; the library version is 10.7.
const char* BKLinqVersion(void) { return "v2.3"; }

int BKLinqLibraryVersion(int* major, int* minor) {
    if (major) *major = 10;
    if (minor) *minor = 7;
    return 0;
}

// Accepts major 10 with any minor up to 7. Example: (10,5) gives 0, while (10,8) or (9,0) gives
// -1.
int BKLcheckLibraryVersion(int major, int minor) { return major == 10 && minor <= 7 ? 0 : -1; }

int BKLsetMaxFds(void) { return 0; }

// Indexed by option slot. Only slots 1 to 3 are looked up, so the null first entry is never read.
static const char* const kOptionResources[4] = {nullptr, "opt_feedback", "opt_accent", "opt_noaccent"};

// Slots 0 to 6 are accepted. Slots 0, 5 and 6 are string slots: a string is interned, while a
// number or null stores 0, so BKLsetOption(c,5,3) leaves slot 5 at 0. Slots 1 to 3 are also pushed
// to the app as resources when one exists.
static int _setOption(_BklContext* c, int slot, intptr_t value, bool isString) {
    if (!c || slot < 0 || slot > 6) return -1;
    if (slot == 0 || slot == 5 || slot == 6) {
        const char* s = isString ? (const char*)value : nullptr;
        c->options[slot] = s ? (intptr_t)STRPOOLadd(c->pool, s, nullptr) : 0;
        return 0;
    }
    if (slot >= 1 && slot <= 3 && c->app && gHooks && gHooks->setResource)
        gHooks->setResource(c->app, kOptionResources[slot], value);
    c->options[slot] = value;
    return 0;
}

int BKLsetOption(_BklContext* c, int slot, int value) { return _setOption(c, slot, value, false); }
int BKLsetOption(_BklContext* c, int slot, long value) { return _setOption(c, slot, value, false); }
int BKLsetOption(_BklContext* c, int slot, const char* value) { return _setOption(c, slot, (intptr_t)value, true); }

// An out-of-range slot yields 0, the same as an unset slot. Slots 1 to 3 are refreshed through the
// index-option update before they are read.
intptr_t BKLgetOption(_BklContext* c, int slot) {
    if (!c || slot < 0 || slot > 6) return 0;
    if (slot >= 1 && slot <= 3) _BKLupdateIndexOptions(c, nullptr);
    return c->options[slot];
}

// The context argument is unused. BOOK_DBASE and COLLECTION are loaded as lists and any other key
// as text. An absent or empty value returns -1 with an empty buffer. Longer values are cut to
// size-1 characters: size 4 with "abcdef" gives "abc".
int BKLreadOption(_BklContext*, const char* rcFile, const char* envName, const char* key, char* buffer, int size) {
    if (!buffer || size < 1 || !key) return -1;
    buffer[0] = 0;
    char* value = nullptr;
    bool list = !strcmp(key, "BOOK_DBASE") || !strcmp(key, "COLLECTION");
    _SrtyConfigEntry table[2] = {{key, list ? SRTY_LIST : SRTY_TEXT, &value, 0}, {nullptr, 0, nullptr, 0}};
    SRTYloadConfigs(table, rcFile, envName);
    if (!value || !*value) {
        OSfree(value);
        return -1;
    }
    strncpy(buffer, value, (size_t)size - 1);
    buffer[size - 1] = 0;
    OSfree(value);
    return 0;
}

// Null is stored as an empty path. Both collection caches are emptied, so the next search re-reads
// catalogues along the new path.
int BKLsetBookDatabases(_BklContext* c, const char* path) {
    if (!c) return -1;
    c->bookDbases = STRPOOLadd(c->pool, path ? path : "", nullptr);
    STRPOOLreset(c->cachedColls);
    STRPOOLreset(c->scannedColls);
    return 0;
}

const char* BKLinqBookDatabases(_BklContext* c) { return c ? c->bookDbases : nullptr; }

int BKLsetHelpDir(_BklContext* c, const char* dir) {
    if (!c) return -1;
    // Null clears the help directory, and anything else is interned.
    c->helpDir = dir ? STRPOOLadd(c->pool, dir, nullptr) : nullptr;
    return 0;
}
