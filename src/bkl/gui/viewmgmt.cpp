// Operations on all views of one book: rebuilding those that show an element, raising them, refilling
// their annotation windows, choosing the active view; and the style-sheet name lists of a book window.
#include "bkl/gui/viewmgmt.h"

#include <dirent.h>
#include <string.h>

#include <string>

#include "base/attr.h"
#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "reader/awin.h"
#include "reader/ftwin.h"
#include "views/browser.h"

namespace {

bool _live(_BklView* view) { return view && view->magic == BKL_MAGIC_LIVE; }

// A catalogue message copied (the lookup buffer is overwritten by the next lookup); "" when missing.
std::string _message(_BklContext* c, int number) {
    const char* text = BKLlookupString(c, number, 0);
    return text ? text : "";
}

// Rank of a sheet name: the default text (27), contents (26) and print (28) sheets first, in that order.
int _rank(_BklContext* c, const char* name) {
    static const int kDefaults[] = {27, 26, 28};
    for (int i = 0; i < 3; i++) {
        std::string d = _message(c, kDefaults[i]);
        if (!d.empty() && !strxcmp(strXtab_lower, name, d.c_str())) return i;
    }
    return 3;
}

// The name without the suffix when it ends (case ignored) in it and is longer than it.
bool _stripSuffix(const char* name, const char* suffix, std::string* base) {
    size_t n = strlen(name), k = strlen(suffix);
    if (!k || n <= k || strxcmp(strXtab_lower, name + n - k, suffix)) return false;
    base->assign(name, n - k);
    return true;
}

}  // namespace

// ---- the views of a book

void _BKLredrawAllViewsEID(_BklBook* b, eid element) {
    if (!b) return;
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* view = BKLnextViewSequence(seq)) {
        _BklViewRec* v = _BKLviewRec(view);
        if (!_live(v) || !v->textPane) continue;
        eid top = v->textPane->inqTopElement();
        eid bottom = v->textPane->inqBottomElement();
        if (element && top && element >= top && element <= (bottom ? bottom : top)) BKLrebuildView(v);
    }
    BKLdestroyViewSequence(seq);
}

int BKLredrawAllViews(_BklBook* b) {
    if (!b) return -1;
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* view = BKLnextViewSequence(seq))
        if (_live(view)) BKLrebuildView(view);
    BKLdestroyViewSequence(seq);
    return 0;
}

void _BKLraiseAllViews(_BklBook* b) {
    if (!b) return;
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* view = BKLnextViewSequence(seq)) {
        _BklViewRec* v = _BKLviewRec(view);
        if (!_live(v) || !v->window) continue;
        v->window->map();
        v->window->raise();
    }
    BKLdestroyViewSequence(seq);
}

void _BKLresetAllAwins(_BklBook* b) {
    if (!b) return;
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* view = BKLnextViewSequence(seq)) {
        _BklViewRec* v = _BKLviewRec(view);
        if (!_live(v) || !v->awin) continue;
        // The window's list-changed message must not rebuild the text pane meanwhile.
        v->flags |= BKL_VIEW_BUILDING_AWIN;
        ((Awin*)v->awin)->reset();
        v->flags &= ~(long)BKL_VIEW_BUILDING_AWIN;
    }
    BKLdestroyViewSequence(seq);
}

int BKLsetActiveView(_BklBook* b, _BklView* view) {
    if (!b) return -1;
    b->activeView = view;
    return 0;
}

_BklView* BKLinqActiveView(_BklBook* b) { return b ? b->activeView : nullptr; }

_BklView* _BKLderiveActiveView(_BklBook* b, _BklView* excluded, eid element, long mask) {
    if (!b) return nullptr;
    b->activeView = nullptr;
    if (!b->views) return nullptr;
    char* key;
    void* data;
    STRPOOLstartSeq(b->views);
    while (STRPOOLnextSeq(b->views, &key, &data)) {
        _BklView* view = (_BklView*)data;
        if (!_live(view) || view == excluded) continue;
        if ((_BKLviewRec(view)->flags & mask) != mask) continue;
        if (element && (element < view->root || element > ETgetLast(b->et, view->root))) continue;
        b->activeView = view;
        return view;
    }
    return nullptr;
}

_BklView* BKLgetActiveMDIView(_BklBook*) { return nullptr; }

// ---- style-sheet menus

int _BKLcompareSheetNames(void* context, const char* a, void*, const char* b, void*) {
    _BklContext* c = (_BklContext*)context;
    int ra = _rank(c, a ? a : ""), rb = _rank(c, b ? b : "");
    if (ra != rb) return ra - rb;
    return strxcmp(strXtab_lower, a ? a : "", b ? b : "");
}

void _BKLloadBookMenus(_BklBook* b, _Ilist* texts, _Ilist* tocs, _Ilist* prints) {
    if (!b || !b->context || !b->et) return;
    _BklContext* c = b->context;
    const char* docType = ETgetDtd(b->et);
    char dir[PATH_BUFSIZE] = "";
    DIR* d = nullptr;
    if (UTILderiveStyleDir(c->dataDir, ETgetDbase(b->et, 0), ETgetName(b->et, 0), docType ? docType : "", dir,
                           nullptr))
        d = OSopenDirectory(dir);
    if (!d) {
        // Not found at all: the book's own style directory is named, the first place looked at.
        if (!*dir && *PATHsnprintf(dir, sizeof dir, PATH_BOOK_DIR, ETgetDbase(b->et, 0), ETgetName(b->et, 0)))
            strncat(dir, "/styles", sizeof dir - strlen(dir) - 1);
        _BKL_REPORT(c, ERRerrNum(c->err, 2005, dir));
    } else {
        const char* suffixes[3] = {PATHget(PATH_EXT_V, nullptr), PATHget(PATH_EXT_TV, nullptr),
                                   PATHget(PATH_EXT_PV, nullptr)};
        _Ilist* lists[3] = {texts, tocs, prints};
        while (const char* name = OSnextFile(d, 1)) {
            if (name[0] == '#') continue;
            std::string base;
            int which = -1;
            for (int i = 0; i < 3 && which < 0; i++)
                if (_stripSuffix(name, suffixes[i], &base)) which = i;
            if (which >= 0 && lists[which]) ILISTaddL(lists[which], base.c_str(), nullptr);
        }
        OScloseDirectory(d);
    }
    if (texts) ILISTsort(texts, 1, 0, _BKLcompareSheetNames, c);
    if (tocs) ILISTsort(tocs, 1, 0, _BKLcompareSheetNames, c);
    if (prints) ILISTsort(prints, 1, 0, _BKLcompareSheetNames, c);
}
