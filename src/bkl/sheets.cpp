// Style sheets for books (shared between views, cached per context), title elements, element texts,
// script properties and evaluation, points to pixels, and the accent options of a book's index.
#include <ctype.h>
#include <cmath>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <new>
#include <set>
#include <string>

#include "base/attr.h"
#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "engine/index.h"
#include "styles/script.h"
#include "styles/styles.h"

namespace {

// The most entries the per-context sheet cache keeps. New sheets go in with ILISTaddF, and the
// entries evicted are those that ILISTinqDataL and ILISTdelL reach.
const int kMaxCachedSheets = 5;

// What a sheet file was when it was read: a rewrite changes its change time (and often its inode or size)
// even when the modification time is set back, and a removed file has no stamp.
struct _SheetStamp {
    // A default stamp stands for a file that could not be stat'ed. Two such stamps compare equal,
    // since every field is still zero.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    // Every field must match. A sheet cached from a file is therefore never reused once the file
    // is gone, because exists differs.
    bool operator==(const _SheetStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
               mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
    }
};

// Stamps keyed by the same path as the entries of c->styleCache. Each cached sheet has one stamp
// here.
typedef std::map<std::string, _SheetStamp> _SheetStamps;

// A null path, an empty path or a failed stat() all return the default stamp. The nanosecond parts
// come from the POSIX st_mtim and st_ctim fields.
_SheetStamp _stampOf(const char* path) {
    _SheetStamp s;
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeSec = (long)st.st_mtim.tv_sec;
    s.mtimeNsec = (long)st.st_mtim.tv_nsec;
    s.ctimeSec = (long)st.st_ctim.tv_sec;
    s.ctimeNsec = (long)st.st_ctim.tv_nsec;
    return s;
}

// Allocated on first use with nothrow, so this can return null. Every caller checks the result or
// relies on a check made just before.
_SheetStamps* _stamps(_BklContext* c) {
    if (!c->styleCacheStamps) c->styleCacheStamps = new (std::nothrow) _SheetStamps;
    return (_SheetStamps*)c->styleCacheStamps;
}

// Removes the cache entry of path (its sheet and its stamp).
void _dropCached(_BklContext* c, const char* path) {
    // The sheet is destroyed only after its list entry is deleted, so the list never holds a freed
    // pointer.
    _Styles* cached = c->styleCache ? (_Styles*)ILISTinqDataByFName(c->styleCache, path) : nullptr;
    if (cached) {
        ILISTdelByFName(c->styleCache, path);
        STYLESdestroy(cached);
    }
    // The stamp map is touched only when it already exists, so dropping an entry never allocates
    // it.
    if (c->styleCacheStamps) _stamps(c)->erase(path);
}

// Reads a sheet file; the first message reported meanwhile is preceded by one naming the file.
_Styles* _readSheet(_BklContext* c, const char* dbase, const char* path) {
    // These two fields are seen by whatever reports during the read. The field sheetReading goes
    // back to null afterwards, so later messages are not tied to this file.
    c->sheetReading = path;
    c->sheetNamed = false;
    _Styles* sheet = nullptr;
    _BKL_REPORT(c, sheet = STYLESnewFromFile(dbase, path));
    c->sheetReading = nullptr;
    return sheet;
}

// Finds a sheet for the book in four steps. First it reuses a copy from another view that loaded
// the same key. Next it reuses a cached copy whose file stamp has not changed. Failing that, it
// reads the sheet's path or its fallback file. If every step fails, it reports the failure and
// records the missing file. Every sheet returned is a fresh copy owned by the caller, and is then
// bound to this context, index and variables.
_Styles* _load(_BklBook* b, _BklView* view, const char* sheetName, int pathTemplate, char* keyOut, char useScale) {
    if (!b || !b->context || !sheetName) return nullptr;
    _BklContext* c = b->context;
    char key[PATH_BUFSIZE];
    PATHsnprintf(key, sizeof key, pathTemplate, "", sheetName);
    // The key is cut to at most 63 characters, both for the comparison with each view's key and
    // for keyOut.
    key[63] = 0;
    strcpy(c->buffer3, key);
    _Styles* sheet = nullptr;
    // Another view of the book may have the sheet already.
    if (b->views) {
        char* k;
        void* data;
        _Styles* fromToc = nullptr;
        STRPOOLstartSeq(b->views);
        // The loop ends at the first view whose text sheet has this key. A view's
        // table-of-contents sheet with the key is used only when no view's text sheet matches, and
        // then it is the first such one met.
        while (!sheet && STRPOOLnextSeq(b->views, &k, &data)) {
            _BklView* v = (_BklView*)data;
            if (!v) continue;
            if (v->textSheet && !strcmp(v->textSheetKey, key))
                sheet = STYLESnewFromSdb(v->textSheet);
            else if (!fromToc && v->tocSheet && !strcmp(v->tocSheetKey, key))
                fromToc = v->tocSheet;
        }
        if (!sheet && fromToc) sheet = STYLESnewFromSdb(fromToc);
    }
    // keyOut gets the key even when the load later fails.
    if (keyOut) strcpy(keyOut, key);
    char styleDir[UTIL_PATH_SIZE];
    const char* docType = ETgetDtd(b->et);
    std::string dtd = docType ? docType : "";
    // If the style directory cannot be derived, it is empty, and both file paths are built with an
    // empty directory part.
    if (!UTILderiveStyleDir(c->dataDir, ETgetDbase(b->et, 0), ETgetName(b->et, 0), dtd.c_str(), styleDir, nullptr))
        styleDir[0] = 0;
    char path[PATH_BUFSIZE], fallback[PATH_BUFSIZE];
    PATHsnprintf(path, sizeof path, pathTemplate, styleDir, sheetName);
    PATHsnprintf(fallback, sizeof fallback, PATH_STYLE_FILE, styleDir, sheetName);
    // The time is taken from the file that will be read: the path when it exists, otherwise the
    // fallback.
    long time = OSfileTime(path);
    bool atPath = OSfile(path) != OS_FILE_NONE;
    if (!atPath) time = OSfileTime(fallback);
    // The file the sheet is read from now; a cached copy serves only while that file is unchanged.
    _SheetStamp stamp = _stampOf(atPath ? path : fallback);
    // A sheet is cacheable only if its file exists and was last changed before the context was
    // created. A file edited while the context is alive is read afresh on every load and never
    // cached.
    bool cacheable = *path && stamp.exists && time < c->creationTime;
    bool fromCache = false;
    // The cache is keyed by path even when the sheet was read from the fallback file. The stamp,
    // however, describes whichever of the two files exists.
    if (*path && c->styleCache && ILISTinqDataByFName(c->styleCache, path)) {
        _SheetStamps* stamps = _stamps(c);
        bool same = false;
        if (stamps) {
            auto known = stamps->find(path);
            same = known != stamps->end() && known->second == stamp;
        }
        // A cached copy serves only when its recorded stamp equals the file's current one. If a
        // sheet was already taken from another view, no second copy is made, but fromCache still
        // stops it from being cached again.
        if (cacheable && same) {
            fromCache = true;
            if (!sheet) sheet = STYLESnewFromSdb((_Styles*)ILISTinqDataByFName(c->styleCache, path));
        } else {
            // A stale entry, or one whose file is no longer cacheable, is dropped. A changed sheet
            // file is then read rather than served from memory.
            _dropCached(c, path);
        }
    }
    // The file named exactly as the sheet is read only when it is there: with neither file there, the
    // messages name the sheet's own file (NAME.v) as the one missing, not a bare name nobody made.
    bool atFallback = *fallback && OSfile(fallback) != OS_FILE_NONE;
    // If the path exists and fails to read, the next line still tries the fallback file.
    if (!sheet && *path && (atPath || !atFallback)) sheet = _readSheet(c, ETgetDbase(b->et, 0), path);
    if (!sheet && atFallback) sheet = _readSheet(c, ETgetDbase(b->et, 0), fallback);
    if (!sheet) {
        // The error names the sheet by its bare name. The file actually tried is recorded
        // separately in c->missingSheet.
        _BKL_REPORT(c, ERRerrNum(c->err, 6252, sheetName));
        // The file that is there and failed, else the one the sheet is first looked for in.
        const char* tried = *path ? path : key;
        // For example, if the path is missing but the fallback exists and failed to read, the
        // fallback is recorded as the file tried.
        if (OSfile(path) == OS_FILE_NONE && *fallback && OSfile(fallback) != OS_FILE_NONE) tried = fallback;
        // snprintf cuts a long path to the size of c->missingSheet and always ends it with a NUL.
        snprintf(c->missingSheet, sizeof c->missingSheet, "%s", tried);
        return nullptr;
    }
    // Faults of its scripts met later, while the text is laid out, come back to this context.
    STYLESsetClient(sheet, c);
    // The cache holds its own copy, so the caller may destroy the returned sheet. That copy is
    // taken before the steps below, so each later use applies the text data, scale, index and
    // variables again.
    if (!fromCache && cacheable) {
        if (!c->styleCache) c->styleCache = ILISTnew(0, 1, nullptr, nullptr);
        _Styles* copy = c->styleCache && _stamps(c) ? STYLESnewFromSdb(sheet) : nullptr;
        // If the copy cannot be added, it is destroyed and no stamp is recorded, so the map never
        // names a path that has no sheet.
        if (copy && ILISTaddF(c->styleCache, path, copy)) {
            (*_stamps(c))[path] = stamp;
            // Each eviction erases the stamp under the evicted entry's name before deleting the
            // entry, which keeps the map and the list in step.
            while (c->styleCache->count > kMaxCachedSheets) {
                STYLESdestroy((_Styles*)ILISTinqDataL(c->styleCache));
                _stamps(c)->erase(ILISTinqNameL(c->styleCache));
                ILISTdelL(c->styleCache);
            }
        } else {
            STYLESdestroy(copy);
        }
    }
    STYLESaddCdata(sheet);
    if (useScale && c->app) {
        const _BklGuiHooks* h = BKLinqGuiHooks();
        if (h && h->pixelsPerPoint) STYLESsetUnitsPerPoint(sheet, h->pixelsPerPoint(c->app));
    }
    STYLESsetIndexId(sheet, b->index);
    // A view's own variables take precedence over the book's. A sheet loaded for a book alone,
    // with view null, gets the book's variables.
    STYLESsetVars(sheet, view && view->vars ? view->vars : b->vars);
    return sheet;
}

}  // namespace

// Loads on behalf of the book, with no view, so the sheet gets the book's variables.
_Styles* _BKLloadSdb(_BklBook* b, const char* sheetName, int pathTemplate, char* keyOut, char useScale) {
    return _load(b, nullptr, sheetName, pathTemplate, keyOut, useScale);
}

// A null view yields null. Otherwise the sheet is loaded for the view's book with the view's
// variables.
_Styles* _BKLloadSdb(_BklView* view, const char* sheetName, int pathTemplate, char* keyOut, char useScale) {
    return view ? _load(view->book, view, sheetName, pathTemplate, keyOut, useScale) : nullptr;
}

// Returns true the first time a given pair of sheet and fault text is seen, and false for every
// repeat. A null sheet counts as the empty name. If the set cannot be allocated, every fault is
// reported as a first one.
bool _BKLfirstSheetFault(_BklContext* c, const char* sheet, const char* text) {
    if (!c || !text) return false;
    typedef std::set<std::pair<std::string, std::string>> Faults;
    if (!c->sheetFaults) c->sheetFaults = new (std::nothrow) Faults;
    if (!c->sheetFaults) return true;
    return ((Faults*)c->sheetFaults)->emplace(sheet ? sheet : "", text).second;
}

// Frees the fault set, the stamp map and every cached sheet. All three pointers are set back to
// null, so a second call does nothing.
void _BKLfreeStyleLru(_BklContext* c) {
    if (!c) return;
    delete (std::set<std::pair<std::string, std::string>>*)c->sheetFaults;
    c->sheetFaults = nullptr;
    delete (_SheetStamps*)c->styleCacheStamps;
    c->styleCacheStamps = nullptr;
    if (!c->styleCache) return;
    char* name;
    void* data;
    ILISTstartSequence(c->styleCache, 1);
    while (ILISTnextSequence(c->styleCache, &name, &data)) STYLESdestroy((_Styles*)data);
    ILISTdestroy(c->styleCache);
    c->styleCache = nullptr;
}

// The style of e names a child element by its title tag. Zero is returned when there is no book,
// no sheet, no style, or an empty tag.
eid _BKLgetTitleElement(_BklBook* b, _Styles* styles, eid e) {
    if (!b || !styles) return 0;
    _StyleStruct* s = STYLESqueryStyle(styles, nullptr, b->et, e);
    if (!s) return 0;
    const char* title = STYLESinqStringItem(s, STYLE_TITLE_TAG);
    if (!title || !*title) return 0;
    return ETgetNamedChild(b->et, e, title);
}

// A len below 1 returns the buffer untouched. Otherwise the result holds at most len - 1
// characters. For example, len 10 keeps 9 characters and a NUL. It is empty when no text comes
// back.
char* _BKLgetElementText(_Et* et, eid e, char* buffer, int len, _Styles* sheet) {
    if (!buffer || len < 1) return buffer;
    buffer[0] = 0;
    // The reader may stop short of its limit at a word's end: ask for more and cut here.
    char* text = ETdupAllTextShown(et, e, len + 256, STYLESshownSdata, sheet);
    if (text) {
        strncpy(buffer, text, (size_t)len - 1);
        buffer[len - 1] = 0;
        OSfree(text);
    }
    return buffer;
}

// Splits text at its first run of whitespace. The first word is lowercased through strXtab_lower
// into nameOut, limited to 63 characters and to len - 1. The rest, after leading blanks, goes into
// argsOut with the same len - 1 limit. For example, "  Goto  chap 3" gives "goto" and "chap 3".
// nameOut needs room for the smaller of len and 64.
void _BKLsplitScript(const char* text, char* nameOut, char* argsOut, int len) {
    if (!text) text = "";
    while (*text && isspace((unsigned char)*text)) text++;
    const char* end = text;
    while (*end && !isspace((unsigned char)*end)) end++;
    size_t nameLen = (size_t)(end - text);
    if (nameLen > 63) nameLen = 63;
    if (nameOut && len > 0) {
        size_t room = (size_t)(len < 64 ? len : 64) - 1;
        size_t n = nameLen < room ? nameLen : room;
        for (size_t i = 0; i < n; i++) nameOut[i] = (char)strXtab_lower[(unsigned char)text[i]];
        nameOut[n] = 0;
    }
    if (argsOut && len > 0) {
        const char* args = end;
        while (*args && isspace((unsigned char)*args)) args++;
        strncpy(argsOut, args, (size_t)len - 1);
        argsOut[len - 1] = 0;
    }
}

// Returns -1 when the element's style has no script. Otherwise the script is evaluated in the
// book, against the destination book's tree and index; the destination defaults to the book
// itself. The result is split into name and arguments, and 0 is returned.
int _BKLgetScriptProp(_BklView* view, _BklBook* b, _BklBook* dest, _Styles* styles, eid e, char* nameOut,
                      char* argsOut, int len) {
    if (!b || !styles) return -1;
    _StyleStruct* s = STYLESqueryStyle(styles, nullptr, b->et, e);
    if (!s) return -1;
    const char* script = STYLESinqStringItem(s, STYLE_SCRIPT);
    if (!script || !*script) return -1;
    if (!dest) dest = b;
    std::string text = SCRIPTevaluateWithDestET(b->et, dest->et, dest->index, view && view->vars ? view->vars : b->vars,
                                                e, script);
    _BKLsplitScript(text.c_str(), nameOut, argsOut, len);
    return 0;
}

// Uses the view's text sheet and splits the script as written, without evaluating it. The return
// value is nameOut itself, or null when there is no script.
char* BKLgetElementScript(_BklView* view, eid e, char* nameOut, char* argsOut, int len) {
    if (!view || !view->book || !view->textSheet) return nullptr;
    _StyleStruct* s = STYLESqueryStyle(view->textSheet, nullptr, view->book->et, e);
    if (!s) return nullptr;
    const char* script = STYLESinqStringItem(s, STYLE_SCRIPT);
    if (!script || !*script) return nullptr;
    _BKLsplitScript(script, nameOut, argsOut, len);
    return nameOut;
}

char* BKLscriptEvaluate(_BklBook* b, eid e, const char* script, char* out, int len) {
    return BKLmultiBookScriptEvaluate(b, b, e, script, out, len);
}

// The script runs with the first book's tree and variables but the destination's index. The result
// is cut to len - 1 characters. Null comes back when evaluation yields nothing.
char* BKLmultiBookScriptEvaluate(_BklBook* b, _BklBook* dest, eid e, const char* script, char* out, int len) {
    if (!b || !out || len < 1) return nullptr;
    if (!dest) dest = b;
    char* r = SCRIPTevaluate(b->et, dest->index, b->vars, e, script);
    if (!r) return nullptr;
    strncpy(out, r, (size_t)len);
    out[len - 1] = 0;
    return out;
}

// Each option is refreshed from the GUI resources, with the current value as the default. The
// book's index then receives options 3 and 2, in that order. A context that is not live changes
// nothing.
void _BKLupdateIndexOptions(_BklContext* c, _BklBook* b) {
    if (!_BKLisLive(c)) return;
    const _BklGuiHooks* h = c->app ? BKLinqGuiHooks() : nullptr;
    if (h && h->getResource) {
        c->options[2] = h->getResource(c->app, "opt_accent", c->options[2]);
        c->options[3] = h->getResource(c->app, "opt_noaccent", c->options[3]);
        c->options[1] = h->getResource(c->app, "opt_feedback", c->options[1]);
    }
    if (b && b->index) INDEXsetAccentOptions(b->index, (signed char)c->options[3], (signed char)c->options[2]);
}

// Returns -1 when there is no live context, no app, or no pixelsPerPoint hook. The product is
// truncated toward zero; 12 points at 1.5 pixels per point gives 18, and 12.7 gives 12. NaN, and
// any result outside the int range (negative ones too), gives 2147483647.
int _BKLpointsToPixels(_BklContext* c, double points) {
    if (!_BKLisLive(c) || !c->app) return -1;
    const _BklGuiHooks* h = BKLinqGuiHooks();
    if (!h || !h->pixelsPerPoint) return -1;
    double p = points * h->pixelsPerPoint(c->app);
    if (std::isnan(p) || p >= 2147483647.0 || p <= -2147483648.0) return 2147483647;
    return (int)p;
}
