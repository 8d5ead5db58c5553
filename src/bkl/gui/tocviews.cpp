// Contents views: the toolkit's handle on a contents pane of a book outside a book window (or sharing a
// view's pane), its callback vector, the default reaction to clicking an entry, and the operations that
// query, expand, scroll, select and copy the contents.
//
// Until special elements can be launched, an entry whose contents script names one is answered with the
// bell (the launch fails); the view is still scrolled to the entry unless the script is a link.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"

#include "bkl/gui/special.h"
#include "engine/et.h"
#include "gui/color.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "styles/styles.h"
#include "views/toc.h"

namespace {

// The record is the public view's type viewed as its record by static_cast; null stays null.
_BklTocViewRec* _rec(_BklTocView* v) { return v ? static_cast<_BklTocViewRec*>(v) : nullptr; }
// The contents pane, or null when there is no view.
Toc* _pane(_BklTocView* v) { return v ? _rec(v)->contents : nullptr; }

// Stored as the client data of callback slot 0 once more than one listener can be added. Freed by
// _BKLdestroyTocView.
struct _TocListeners {
    std::vector<_BklTocViewCallbackPair> list;
};

// Walks a copy of the list, so a listener that adds another during the call cannot disturb the
// walk. Null function entries are skipped.
void _dispatch(_BklTocView* view, void* data, intptr_t a, intptr_t b) {
    _TocListeners* listeners = (_TocListeners*)data;
    if (!listeners) return;
    std::vector<_BklTocViewCallbackPair> copy = listeners->list;
    for (const _BklTocViewCallbackPair& p : copy)
        if (p.function) p.function(view, p.clientData, a, b);
}

// Callback 1, when set, takes the click with its click count. Otherwise the default reaction runs
// with no view given, so it picks the view itself.
void _onSelect(Toc* pane, void* data, unsigned long element, int clicks) {
    _BklTocViewRec* v = (_BklTocViewRec*)data;
    if (!v || v->magic != BKL_MAGIC_LIVE) return;
    if (v->callbacks[1].function)
        v->callbacks[1].function(v, v->callbacks[1].clientData, (intptr_t)element, clicks);
    else
        _BKLhandleTocInputSdb(pane, v->sheet, v->book, element, nullptr);
}

// The pane's change notice reaches callback 2 with zero arguments, and only while the view is
// live.
void _onChanged(Toc*, void* data) {
    _BklTocViewRec* v = (_BklTocViewRec*)data;
    if (v && v->magic == BKL_MAGIC_LIVE && v->callbacks[2].function)
        v->callbacks[2].function(v, v->callbacks[2].clientData, 0, 0);
}

// Pool key made of the sheet name, "|" and the root, e.g. sheet "toc" with root 5 gives "toc|5".
// Output is cut at 319 characters.
std::string _key(const char* sheetName, unsigned long root) {
    char key[320];
    snprintf(key, sizeof key, "%s|%ld", sheetName ? sheetName : "", (long)root);
    return key;
}

bool _inSubtree(_BklView* view, eid element) {
    // Takes a view's subtree as the element range from its root up to ETgetLast of that root; e.g.
    // root 10 with last 25 accepts 10 to 25.
    return view && view->book && element >= view->root && element <= ETgetLast(view->book->et, view->root);
}

}  // namespace

_BklTocView* _BKLnewTocView(_BklBook* b, Toc* pane, const char* sheetName, unsigned long root, long flags) {
    _BklTocViewRec* v = b ? new (std::nothrow) _BklTocViewRec() : nullptr;
    // On failure the pane is deleted here unless it is shared, so callers hand over an unshared
    // pane for good.
    if (!v) {
        _BKLsetError(2);
        if (!(flags & BKL_TOCVIEW_SHARED)) delete pane;
        return nullptr;
    }
    v->magic = BKL_MAGIC_LIVE;
    v->flags = flags;
    v->contents = pane;
    v->root = root;
    v->book = b;
    // The sheet is loaded for the view by this call, and STYLESdestroy releases it when the view
    // goes. A missing sheet name fails like a sheet that cannot load (error 10).
    v->sheet = sheetName ? _BKLloadSdb(b, sheetName, PATH_STYLE_TV, nullptr, 1) : nullptr;
    if (!v->sheet) {
        _BKLsetError(10);
        if (!(flags & BKL_TOCVIEW_SHARED)) delete pane;
        delete v;
        return nullptr;
    }
    // Registered in the book's pool before the pane is set up. A failure after this point goes
    // through _BKLdestroyTocView, which removes the entry again.
    STRPOOLaddDuplicate(b->tocViews, _key(sheetName, root).c_str(), v);
    // A shared pane is already set up by its own view, so it is not initialised again.
    if (flags & BKL_TOCVIEW_SHARED) return v;
    if (!pane || !pane->init(b->et, root, sheetName, v->sheet, v, _onSelect, _onChanged)) {
        _BKLsetError(9);
        _BKLdestroyTocView(v);
        return nullptr;
    }
    return v;
}

_BklTocView* BKLnewTocViewFromGUI(_BklBook* b, _BklGui* gui, const char* sheetName, unsigned long root,
                                  BklTocViewCallback callback, void* clientData, long flags) {
    _BklContext* c = b ? b->context : nullptr;
    if (!c || !c->app || !gui || !gui->widget) {
        _BKLsetError(2);
        return nullptr;
    }
    Pg* pg = (Pg*)c->app;
    WinObj* parent = new (std::nothrow) WinObj(pg, (Widget)gui->widget);
    // The wrapper around the application's widget serves only as the new pane's parent.
    Toc* pane = parent ? new (std::nothrow) Toc(pg, (Pfonts*)c->fonts, (Pcolors*)c->colors, (char*)"toc", parent)
                       : nullptr;
    delete parent;  // the wrapper only placed the pane
    if (!pane) {
        _BKLsetError(2);
        return nullptr;
    }
    // The pane was made here and belongs to this view, so the shared flag is cleared whatever the
    // caller passed.
    _BklTocView* v = _BKLnewTocView(b, pane, sheetName, root, flags & ~(long)BKL_TOCVIEW_SHARED);
    if (!v) return nullptr;
    // The given callback fills slot 0 directly; later additions through BKLaddTocViewCallback turn
    // it into a listener list.
    _rec(v)->callbacks[0] = {callback, clientData};
    // Application callback 10 is told of the new contents view with the book and the view.
    _BKLcallApplicationCallback(c, 10, (intptr_t)b, (intptr_t)v, 0, 0);
    return v;
}

_BklTocView* BKLnewTocViewFromX(_BklBook* b, void* widget, const char* sheetName, unsigned long root,
                                BklTocViewCallback callback, void* clientData, long flags) {
    // Builds a record holding only the widget and goes the GUI path.
    _BklGui gui = {nullptr, nullptr, widget};
    return BKLnewTocViewFromGUI(b, &gui, sheetName, root, callback, clientData, flags);
}

void _BKLdestroyTocView(_BklTocView* view) {
    _BklTocViewRec* v = _rec(view);
    // A second destroy of the same record returns quietly. Any magic other than live or dead is
    // reported with 8011.
    if (!v || v->magic == BKL_MAGIC_DEAD) return;
    if (v->magic != BKL_MAGIC_LIVE) {
        ERRerrNum(nullptr, 8011, "BKLdestroyTocView");
        return;
    }
    // Marked dead before callbacks run, so a callback that destroys the view again returns at
    // once.
    v->magic = BKL_MAGIC_DEAD;
    // Slot 0 hears of the end with zero arguments, possibly through _dispatch; the listener list
    // is freed only after that.
    if (v->callbacks[0].function) v->callbacks[0].function(v, v->callbacks[0].clientData, 0, 0);
    if (v->callbacks[0].function == _dispatch) delete (_TocListeners*)v->callbacks[0].clientData;
    // A book being destroyed clears the link first and drops its pool itself.
    if (v->book) {
        STRPOOLdeleteGivenData(v->book->tocViews, v);
        // Pending events are processed once the view has left the book's pool.
        BKLnextEvents(v->book->context);
    }
    // A shared pane belongs to its book view and stays; the sheet is always this view's own.
    if (!(v->flags & BKL_TOCVIEW_SHARED)) delete v->contents;
    STYLESdestroy(v->sheet);
    // The magic is cleared before deletion.
    v->magic = 0;
    delete v;
}

void BKLdestroyTocView(_BklTocView* view) { _BKLdestroyTocView(view); }

int BKLaddTocViewCallback(_BklTocView* view, int kind, BklTocViewCallback function, void* clientData) {
    _BklTocViewRec* v = _rec(view);
    if (!v || kind < 0 || kind >= BKL_TOCVIEW_CALLBACK_KINDS) return -1;
    // Slots other than 0 hold one callback, replaced outright; a null function clears them.
    if (kind != 0) {
        v->callbacks[kind] = {function, clientData};
        return 0;
    }
    // For slot 0 a null function is ignored.
    if (!function) return 0;
    _BklTocViewCallbackPair& slot = v->callbacks[0];
    // The first addition to slot 0 moves any existing single callback into a new list ahead of the
    // new one. From then on slot 0 holds _dispatch. If the list cannot be allocated, nothing is
    // added, yet 0 is returned.
    if (slot.function != _dispatch) {
        _TocListeners* listeners = new (std::nothrow) _TocListeners();
        if (!listeners) return 0;
        if (slot.function) listeners->list.push_back(slot);
        slot = {_dispatch, listeners};
    }
    ((_TocListeners*)slot.clientData)->list.push_back({function, clientData});
    return 0;
}

int BKLinqTocViewCallback(_BklTocView* view, int kind, BklTocViewCallback* function, void** clientData) {
    _BklTocViewRec* v = _rec(view);
    if (!v || kind < 0 || kind >= BKL_TOCVIEW_CALLBACK_KINDS) return -1;
    // For slot 0 after an addition this yields _dispatch and its list, not the individual
    // listeners.
    if (function) *function = v->callbacks[kind].function;
    if (clientData) *clientData = v->callbacks[kind].clientData;
    return 0;
}

int BKLresetTocView(_BklTocView* view, unsigned long root, const char* sheetName) {
    _BklTocViewRec* v = _rec(view);
    if (!v || !v->contents || !v->book) return -1;
    // A new sheet is loaded before the old one is destroyed, so a load failure keeps the old sheet
    // and root.
    if (sheetName) {
        _Styles* sheet = _BKLloadSdb(v->book, sheetName, PATH_STYLE_TV, nullptr, 1);
        if (!sheet) {
            _BKLsetError(10);
            return -1;
        }
        STYLESdestroy(v->sheet);
        v->sheet = sheet;
    }
    v->root = root;
    // The root is already stored when the pane's reset runs, whatever that reset returns.
    return v->contents->reset(v->book->et, root, sheetName, v->sheet) ? 0 : -1;
}

int BKLsetTocViewZoomFactor(_BklTocView* view, double factor) {
    _BklTocViewRec* v = _rec(view);
    if (!v || !v->sheet) return -1;
    STYLESsetZoomFactor(v->sheet, factor);
    // The reset after the zoom change makes the sheet's computed values use the new factor.
    STYLESreset(v->sheet);
    return 0;
}

_BklBook* BKLinqTocViewBook(_BklTocView* view) { return view ? view->book : nullptr; }

void* BKLinqTocViewWidget(_BklTocView* view) {
    Toc* pane = _pane(view);
    return pane ? (void*)pane->widget : nullptr;
}

_BklGui* BKLinqTocViewGUI(_BklTocView* view) {
    // One record for every caller, overwritten by the next call: it holds the pane's widget only.
    static _BklGui gui;
    Toc* pane = _pane(view);
    if (!pane) return nullptr;
    gui = _BklGui{nullptr, nullptr, (void*)pane->widget};
    return &gui;
}

// The contents windows of the earlier interface are gone: contents views took their place. The calls stay
// for old callers and do nothing.
int BKLcreateTocWindow(_BklBook*, const char*, unsigned long, long) { return -1; }
int BKLcreateTocWindowFromX(_BklBook*, void*, const char*, unsigned long, long) { return -1; }
int BKLmapTocWindow(_BklBook*) { return -1; }
int BKLunmapTocWindow(_BklBook*) { return -1; }
void* BKLinqTocWidget(_BklBook*) { return nullptr; }

// Mapping also shows the pane as active.
int BKLmapTocView(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->map();
    pane->showActive(1);
    return 0;
}

int BKLunmapTocView(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->unmap();
    return 0;
}

int BKLenableTocView(_BklTocView* view, char on) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->showActive(on);
    return 0;
}

long BKLgetTocSize(_BklTocView* view) {
    Toc* pane = _pane(view);
    return pane ? pane->getSize() : -1;
}

long BKLgetTocLevel(_BklTocView* view, long line) {
    Toc* pane = _pane(view);
    return pane ? pane->getLevel(line) : -1;
}

unsigned long BKLgetTocElement(_BklTocView* view, long line) {
    Toc* pane = _pane(view);
    return pane ? pane->getElement(line) : 0;
}

long BKLgetTocRecord(_BklTocView* view, eid element) {
    Toc* pane = _pane(view);
    if (!pane || !view->book) return -1;
    // Scans from the last line up, so the line returned is the lowest whose element is the given
    // one or passes ETisDescendant with the given element first. -1 when none does.
    for (long line = pane->getSize() - 1; line >= 0; line--) {
        eid e = (eid)pane->getElement(line);
        if (e && (e == element || ETisDescendant(view->book->et, element, e))) return line;
    }
    return -1;
}

long BKLgetTocActiveRecord(_BklTocView* view) {
    Toc* pane = _pane(view);
    return pane ? pane->getActiveRecord() : -1;
}

int BKLexpandToc(_BklTocView* view, long line) {
    Toc* pane = _pane(view);
    // Any non-negative result of the pane counts as success.
    return pane && pane->expand(line) >= 0 ? 0 : -1;
}

int BKLcollapseToc(_BklTocView* view, long line) {
    Toc* pane = _pane(view);
    return pane && pane->collapse(line) >= 0 ? 0 : -1;
}

long BKLgetTocTop(_BklTocView* view) {
    Toc* pane = _pane(view);
    return pane ? pane->_findLineByNode(pane->topNode) : -1;
}

long BKLgetTocBottom(_BklTocView* view) {
    Toc* pane = _pane(view);
    return pane ? pane->getBottomIdx() : -1;
}

int BKLscrollToc(_BklTocView* view, long line) {
    Toc* pane = _pane(view);
    // Here only a positive result of the pane counts as success.
    return pane && pane->scrollTo(line) > 0 ? 0 : -1;
}

int BKLsetTocActiveSection(_BklTocView* view, eid element) {
    _BklTocViewRec* v = _rec(view);
    if (!v || !v->contents || !v->book) return -1;
    // Returns 9 when the element lies past both the view's root and the last element under element
    // 1.
    if (element > v->root && element > ETgetLast(v->book->et, 1)) return 9;
    v->contents->setActiveSection(element);
    return 0;
}

int BKLscrollTocToElement(_BklTocView* view, eid element) {
    return view ? _BKLscrollTocToElement(view->book, _pane(view), element) : -1;
}

int BKLgetTocSelectionStatus(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    return pane->isSelected() ? 1 : 0;
}

int BKLsetTocMode(_BklTocView* view, int mode) {
    Toc* pane = _pane(view);
    // Only modes 0 and 1 are accepted.
    if (!pane || (mode != 0 && mode != 1)) return -1;
    pane->setSelectMode((char)mode);
    return 0;
}

int BKLselectTocElement(_BklTocView* view, eid element, int on) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->selectElement(element, on != 0);
    return 0;
}

int BKLselectTocRecord(_BklTocView* view, long line, int on) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->selectIdx(line, on != 0);
    return 0;
}

int BKLcopyToc(_BklTocView* view, int what) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    // Kinds 0 and 1 copy the content, 5 and 6 the titles, each plain or as SGML. Any other value
    // returns -1 without copying.
    switch (what) {
        case 0: pane->copyContent(nullptr); return 0;
        case 1: pane->copySgmlContent(nullptr); return 0;
        case 5: pane->copyTitles(nullptr); return 0;
        case 6: pane->copySgmlTitles(nullptr); return 0;
    }
    return -1;
}

namespace {
// Adapts the caller's two-argument function to the pane's three-argument walk.
struct _Report {
    int (*function)(void* data, eid element);
    void* data;
};
char _reportOne(void* data, unsigned long element, int) {
    _Report* r = (_Report*)data;
    // Without a function every selection is passed over with 1. Otherwise a non-zero result of the
    // function gives 1.
    return !r->function || r->function(r->data, (eid)element) ? 1 : 0;
}
}  // namespace

int BKLgenerateTocSelections(_BklTocView* view, int (*function)(void* data, eid element), void* data) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    _Report report = {function, data};
    // 0 when the pane's walk reports success, -1 otherwise.
    return pane->checkMode(_reportOne, &report) ? 0 : -1;
}

int _BKLscrollTocToElement(_BklBook*, Toc* pane, eid element) {
    if (!pane) return -1;
    return pane->scrollToElement(element) ? 0 : -1;
}

void _BKLhandleTocInputSdb(Toc* pane, _Styles* sheet, _BklBook* b, eid element, _BklView* view) {
    if (!b) return;
    _BklContext* c = b->context;
    // The book's callback 1, when set, handles the click in place of everything below.
    if (b->callbacks[1].function) {
        b->callbacks[1].function(b, b->callbacks[1].clientData, (intptr_t)element, 0);
        return;
    }
    if (!view) view = b->activeView;
    // The given view, else the book's active view, is used only if the element lies in its
    // subtree. Otherwise a view is derived for the element.
    if (!view || !_inSubtree(view, element)) view = _BKLderiveActiveView(b, nullptr, element, 0);
    if (!view) {
        char number[32];
        snprintf(number, sizeof number, "%lu", (unsigned long)element);
        // The element number is shown in decimal with message 2263 when no view can show it.
        _BKLerrorBox(c, 2263, number);
        return;
    }
    // The wait started here is ended on every path, except when the book, and with it this pane,
    // is gone.
    if (pane) pane->startWait();
    char name[256] = "", args[256] = "";
    bool link = false;
    if (_BKLgetScriptProp(view, b, b, sheet, element, name, args, sizeof name) >= 0 && *name) {
        // A link handler moves to its target itself, so the view is not scrolled to the entry
        // afterwards.
        link = !strcmp(name, "xol-link");
        // -1 (unknown handler name) gets the bell. Launches that fail in other ways report
        // themselves.
        if (_BKLlaunchScript(view, element, name, args) == -1) BKLbeep(c, 50, 2);
        // A launch that asked the reader let events through: the book or the view may be gone (with the
        // book, its contents panes went too).
        if (!_BKLisObjectSane(c, b, nullptr)) return;
        if (!_BKLisObjectSane(c, b, view)) {
            if (pane) pane->endWait();
            return;
        }
    }
    // A scroll that returns non-zero also gets the bell.
    if (!link && BKLscrollView(view, element, 1) != 0) BKLbeep(c, 50, 2);
    if (pane) pane->endWait();
}

_BklTocView* BKLnewAssociatedTocView(_BklView* view) {
    if (!view) return nullptr;
    _BklViewRec* v = _BKLviewRec(view);
    // Fails with error 2 when the view has no contents pane to share.
    if (!v->tocPane) {
        _BKLsetError(2);
        return nullptr;
    }
    // Shares the view's pane, contents sheet name and root. Destroying the contents view leaves
    // that pane in place.
    return _BKLnewTocView(v->book, v->tocPane, v->tocSheetName, v->root, BKL_TOCVIEW_SHARED);
}

// ---- presentation: raise, busy cursor, scrolling

int BKLraiseTocView(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->raise();
    return 0;
}

int BKLstartTocViewWait(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->startWait();
    return 0;
}

int BKLendTocViewWait(_BklTocView* view) {
    Toc* pane = _pane(view);
    if (!pane) return -1;
    pane->endWait();
    return 0;
}

// Each function made here calls one pane operation with no arguments and returns -1 without a
// pane, else 0.
#define TOCVIEW_PANE_OP(function, operation) \
    int function(_BklTocView* view) {        \
        Toc* pane = _pane(view);             \
        if (!pane) return -1;                \
        pane->operation();                   \
        return 0;                            \
    }
TOCVIEW_PANE_OP(BKLremoveTocViewScrollbars, removeScrollbars)
TOCVIEW_PANE_OP(BKLscrollTocViewUp, scrollUp)
TOCVIEW_PANE_OP(BKLscrollTocViewDown, scrollDown)
TOCVIEW_PANE_OP(BKLlineScrollTocViewUp, lineScrollUp)
TOCVIEW_PANE_OP(BKLlineScrollTocViewDown, lineScrollDown)
#undef TOCVIEW_PANE_OP
