// Special elements: dispatch by handler name, the instance records of a view and of a book's opened
// annotations, the script popup menu and commands, and the registration of the standard handlers.
#include "bkl/gui/special.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/strpool.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "reader/ftwin.h"
#include "views/browser.h"

namespace {

// The script menu's current view and element (set whenever the popup, a script command or a launch
// starts). The view is watched, so that a view destroyed while its popup is up is never used.
_BklView* gCurrentView = nullptr;
// The element the script menu acts on; it is meaningful only together with gCurrentView and is
// replaced on each _setCurrent.
eid gCurrentElement = 0;
// Views that already carry the _forgetView callback, so each view gets that callback once however
// often it becomes current.
std::set<_BklView*> gWatched;

// Runs when a watched view goes. Clearing gCurrentView makes a later _BKLhandleScriptMenu fail its
// _live check instead of using the gone view.
void _forgetView(_BklView* view, void*, intptr_t, intptr_t, intptr_t) {
    gWatched.erase(view);
    if (gCurrentView == view) gCurrentView = nullptr;
}

// Must run before _BKLhandleScriptMenu, which reads only these globals. A null view is stored as
// current but is never watched.
void _setCurrent(_BklView* view, eid element) {
    if (view && !gWatched.count(view)) {
        BKLaddViewCallback(view, 0, _forgetView, nullptr);
        gWatched.insert(view);
    }
    gCurrentView = view;
    gCurrentElement = element;
}

// A view counts as usable only while its magic is the live mark and a book is still attached.
bool _live(_BklView* view) { return view && view->magic == BKL_MAGIC_LIVE && view->book; }

// Null when either the view or its book is missing, so callers need no separate checks.
_BklContext* _context(_BklView* view) { return view && view->book ? view->book->context : nullptr; }

// The element's script in the view's text sheet, into 256-byte buffers; false when it has none.
bool _sheetScript(_BklView* view, eid element, char* name, char* args) {
    // Both buffers are cleared first, so a failed lookup leaves empty strings. The result is true
    // only when the lookup succeeds and yields a non-empty handler name.
    name[0] = args[0] = 0;
    return _BKLgetScriptProp(view, view->book, view->book, view->textSheet, element, name, args, 256) >= 0 &&
           name[0];
}

// The instances of the book's annotation pool that belong to the view.
std::vector<_BklExref*> _bookInstances(_BklView* view) {
    // Collected into a vector rather than acted on during the pool walk, so callers may delete
    // pool entries while going through the result.
    std::vector<_BklExref*> found;
    _BklBook* b = view ? view->book : nullptr;
    if (!b || !b->annotInstances) return found;
    char* key;
    void* data;
    STRPOOLstartSeq(b->annotInstances);
    while (STRPOOLnextSeq(b->annotInstances, &key, &data))
        if (data && ((_BklExref*)data)->view == view) found.push_back((_BklExref*)data);
    return found;
}

// The live instances of the view's table, the construction marks skipped.
std::vector<_BklExref*> _tableInstances(_BklViewRec* v) {
    // The vector holds only instance records. Entries equal to BKL_EXREF_MARK are left out, so
    // callers never treat an element still under construction as an instance.
    std::vector<_BklExref*> found;
    if (!v || !v->exrefs) return found;
    intptr_t key;
    void* value;
    HASHstartSeq(v->exrefs);
    while (HASHnextSeq(v->exrefs, &key, &value))
        if (value && value != BKL_EXREF_MARK) found.push_back((_BklExref*)value);
    return found;
}

// Forwards a popup item to the menu handler, with the item's data as the index (0 Open, 1 Refresh,
// 2 Close, as at 285-287) and no menu or client passed on.
void _menuItem(Menu* menu, void* data, int) { _BKLhandleScriptMenu(menu, nullptr, (int)(intptr_t)data); }

}  // namespace

// ---- instance records

_BklExref* _BKLnewExref(_BklScriptRecord* script, _BklView* view, eid element, int inBook, int origin) {
    // Value-initialised, so data and showHide start null; the caller fills data only after
    // construct returns something.
    _BklExref* x = new (std::nothrow) _BklExref();
    if (!x) return nullptr;
    x->script = script;
    x->view = view;
    x->element = element;
    x->inBook = inBook;
    x->origin = origin;
    return x;
}

// Deletes the record only; the handler's data is released by the handler's destroy function, not
// here.
void _BKLfreeExref(_BklExref* exref) { delete exref; }

_BklScriptRecord* _BKLfindScript(_BklContext* c, const char* name) {
    // Names longer than BKL_SCRIPT_NAME_MAX (63) are refused before the pool is searched. A
    // 64-character name yields null just as an unknown one does.
    if (!c || !c->scripts || !name || !*name || strlen(name) > BKL_SCRIPT_NAME_MAX) return nullptr;
    return (_BklScriptRecord*)STRPOOLfind(c->scripts, name);
}

_BklExref* _BKLinqExref(_BklView* view, eid element) {
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    if (!v || !v->exrefs) return nullptr;
    void* value = HASHfind(v->exrefs, (intptr_t)element);
    // The construction mark reads as "no instance", so a caller never gets (void*)1 back as a
    // record.
    return value == BKL_EXREF_MARK ? nullptr : (_BklExref*)value;
}

// ---- dispatch

int _BKLlaunchScriptFrom(_BklView* view, unsigned long element, const char* name, const char* arguments,
                         int origin) {
    // -1 comes only from a dead view or an unknown handler name. Every other outcome returns 0,
    // including refusals that show their own box.
    if (!_live(view)) return -1;
    _BklViewRec* v = _BKLviewRec(view);
    _BklBook* b = v->book;
    _BklContext* c = b->context;
    _BklScriptRecord* script = _BKLfindScript(c, name);
    if (!script) return -1;
    // Without a special-element table nothing is run.
    if (!v->exrefs) return 0;
    std::string args = arguments ? arguments : "";
    // Arguments over BKL_SCRIPT_ARGS_MAX (1023 characters) are reported with 4270 and the
    // handler's name. Returning 0 keeps callers from also reporting 4251 for an unknown handler.
    if (args.size() > BKL_SCRIPT_ARGS_MAX) {
        _BKLerrorBox(c, 4270, script->name);
        return 0;
    }
    void* entry = HASHfind(v->exrefs, (intptr_t)element);
    if (entry == BKL_EXREF_MARK) return 0;  // the element is being constructed
    // An element has at most one instance in the table. A second activation refreshes the existing
    // one instead of constructing again.
    if (entry) {
        _BklExref* x = (_BklExref*)entry;
        if (x->script && x->script->refresh) x->script->refresh(v, x->data, x, x->element);
        return 0;
    }
    // Checked before the mark is added, so a handler without construct leaves no entry behind.
    if (!script->construct) return 0;
    _BklExref* x = _BKLnewExref(script, v, element, 0, origin);
    if (!x) return 0;
    // The mark goes in before construct runs. A launch of the same element during construct then
    // stops at the mark check instead of starting a second instance.
    HASHadd(v->exrefs, (intptr_t)element, BKL_EXREF_MARK);
    BKLstartViewWait(v);
    void* data = script->construct(v, script->clientData, x, element, args.c_str());
    // A construct that gave the event loop a turn may have seen the view go.
    if (!_BKLisObjectSane(c, b, v) || v->magic != BKL_MAGIC_LIVE) {
        _BKLfreeExref(x);
        return 0;
    }
    // The mark is replaced by the record only when construct returned data. Null data means the
    // handler declined, and the record is freed.
    HASHdelete(v->exrefs, (intptr_t)element);
    if (data) {
        x->data = data;
        HASHadd(v->exrefs, (intptr_t)element, x);
        // Recomputes the window's Open/Refresh/Close states, passing whether exactly one item is
        // selected in the text pane.
        _BKLdetermineScriptStatus(v, v->textPane && v->textPane->inqItemSelected() == 1);
    } else {
        _BKLfreeExref(x);
    }
    BKLendViewWait(v);
    return 0;
}

int _BKLlaunchScript(_BklView* view, unsigned long element, const char* name, const char* arguments) {
    // Arguments launched this way are taken as coming from the book's style sheet.
    return _BKLlaunchScriptFrom(view, element, name, arguments, BKL_EXREF_SHEET);
}

int BKLlaunchScript(_BklView* view, unsigned long element) {
    // Returns 9 for a dead view, a view without a text sheet, or an element whose sheet names no
    // script.
    if (!_live(view) || !view->textSheet) return 9;
    char name[256], args[256];
    if (!_sheetScript(view, element, name, args)) return 9;
    // Goes through the popup's Open path (index 0), which reads the script again, launches it and
    // reports failures in boxes.
    _setCurrent(view, element);
    _BKLhandleScriptMenu(nullptr, nullptr, 0);
    return 0;
}

void _BKLremoveExref(_BklView* view, _BklExref* x) {
    if (!x) return;
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    // The record's inBook flag decides its store: the book's annotation pool, or the view's table
    // keyed by element.
    if (x->inBook) {
        // The book is taken from the record's own view first, and from the given view only when
        // the record has none.
        _BklBook* b = x->view ? x->view->book : (v ? v->book : nullptr);
        if (b && b->annotInstances) STRPOOLdeleteGivenData(b->annotInstances, x);
    } else if (v && v->exrefs && HASHfind(v->exrefs, (intptr_t)x->element) == x) {
        HASHdelete(v->exrefs, (intptr_t)x->element);
    }
    // Script status is recomputed only for a live view; the record is freed either way.
    if (v && v->magic == BKL_MAGIC_LIVE)
        _BKLdetermineScriptStatus(v, v->textPane && v->textPane->inqItemSelected() == 1);
    x->element = 0;
    _BKLfreeExref(x);
}

void BKLremoveExref(_BklView* view, _BklExref* exref) { _BKLremoveExref(view, exref); }

void BKLcloseAllExrefs(_BklView* view) {
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    if (!v) return;
    // Collected first: a destroy function may reach the pool or the table.
    for (_BklExref* x : _bookInstances(v)) {
        // Each book instance is taken out of the pool before its destroy runs, so the destroy
        // cannot find itself there.
        if (v->book && v->book->annotInstances) STRPOOLdeleteGivenData(v->book->annotInstances, x);
        if (x->script && x->script->destroy) x->script->destroy(v, x->data, x, x->element);
        _BKLfreeExref(x);
    }
    std::vector<_BklExref*> open = _tableInstances(v);
    // The table is emptied before any destroy runs, so a destroy that looks up its element finds
    // no instance.
    if (v->exrefs) HASHreset(v->exrefs);
    for (_BklExref* x : open) {
        if (x->script && x->script->destroy) x->script->destroy(v, x->data, x, x->element);
        _BKLfreeExref(x);
    }
}

int _BKLshowHideAllChildren(_BklView* view, char show) {
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    // Returns -1 without a table even when the book pool holds instances of this view.
    if (!v || !v->exrefs) return -1;
    _BklContext* c = _context(v);
    for (_BklExref* x : _tableInstances(v))
        if (x->showHide) x->showHide(c, x->data, show);
    for (_BklExref* x : _bookInstances(v))
        if (x->showHide) x->showHide(c, x->data, show);
    return 0;
}

// ---- the script popup and commands

void _BKLhandleScriptMenu(Menu*, void*, int index) {
    // The view and element come from the globals that _setCurrent set. Index 0 opens, 1 refreshes
    // and 2 closes; any other index does nothing.
    _BklView* view = gCurrentView;
    eid element = gCurrentElement;
    if (!_live(view)) return;
    _BklContext* c = _context(view);
    if (index == 0) {
        char name[256], args[256];
        if (!_sheetScript(view, element, name, args)) {
            // A missing script is reported with 4264 and the element's short type; an empty string
            // is used when the type is unknown.
            const char* type = ETgetShortType(view->book->et, element);
            _BKLerrorBox(c, 4264, type ? type : "");
            return;
        }
        // -1 means the sheet names an unknown handler, reported with 4251 and the name.
        if (_BKLlaunchScript(view, element, name, args) == -1) _BKLerrorBox(c, 4251, name);
        return;
    }
    _BklExref* x = _BKLinqExref(view, element);
    // Refresh and Close act only on an instance in the view's table; annotation instances in the
    // book pool are not reached from here.
    if (!x) return;
    if (index == 1) {
        if (x->script && x->script->refresh) x->script->refresh(view, x->data, x, element);
    } else if (index == 2) {
        // A note closes as its own window's close does: once its text is saved.
        if (x->script && x->script->destroy == _BKLnoteDestroy) {
            _BKLcloseNoteAsked(x->data);
            return;
        }
        if (x->script && x->script->destroy) x->script->destroy(view, x->data, x, element);
        // The destroy function may have closed the view with its last window.
        if (_live(view) && _BKLinqExref(view, element) == x) _BKLremoveExref(view, x);
    }
}

void _BKLexecuteSelectedScript(_BklView* view, int index) {
    // The element acted on is the start of the text pane's selection.
    _BklViewRec* v = _live(view) ? _BKLviewRec(view) : nullptr;
    if (!v || !v->textPane) return;
    unsigned long start = 0, end = 0;
    long startOffset = 0, endOffset = 0;
    v->textPane->getSelectedRange(&start, &startOffset, &end, &endOffset);
    _setCurrent(v, start);
    _BKLhandleScriptMenu(nullptr, nullptr, index);
}

void _BKLhandleViewScript(Browser* pane, void* data, unsigned long element, int how) {
    _BklViewRec* v = (_BklViewRec*)data;
    if (!_live(v)) return;
    _BklContext* c = _context(v);
    char name[256], args[256];
    // The element counts as having a script only when the view has a text sheet and the sheet
    // names a handler.
    bool hasScript = v->textSheet && _sheetScript(v, element, name, args);
    // When the context has an application callback 0, elements without a script go to it instead
    // of the popup. Elements with a script still use the popup.
    if (c->callbacks[0].function && !hasScript) {
        c->callbacks[0].function(c, c->callbacks[0].clientData, (intptr_t)element, (intptr_t)v, 0, 0);
        return;
    }
    // how 1 opens the script at once, without showing the popup.
    if (how == 1) {
        _setCurrent(v, element);
        _BKLhandleScriptMenu(nullptr, nullptr, 0);
        return;
    }
    // The popup is made once per view and kept. If the application is missing or allocation fails,
    // the activation is dropped.
    if (!v->scriptMenu) {
        Pg* pg = (Pg*)c->app;
        if (!pg) return;
        // The popup's parent is the activating pane, or the view's text pane when no pane was
        // given.
        v->scriptMenu = new (std::nothrow) MenuPopup("script", pg, pane ? (WinObj*)pane : (WinObj*)v->textPane);
        if (!v->scriptMenu) return;
        static const int kItems[] = {302, 303, 304, 0};
        v->scriptMenu->addFromStrings(kItems, _menuItem);
    }
    _BklExref* x = _BKLinqExref(v, element);
    // Open is offered only without an instance. Refresh and Close are offered only when the
    // instance's handler has the matching function.
    v->scriptMenu->setSensitivity(0, x ? 0 : 1);
    v->scriptMenu->setSensitivity(1, x && x->script && x->script->refresh ? 1 : 0);
    v->scriptMenu->setSensitivity(2, x && x->script && x->script->destroy ? 1 : 0);
    _setCurrent(v, element);
    v->scriptMenu->popup(pane);
}

void _BKLdetermineScriptStatus(_BklView* view, char iconSelected) {
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    if (!v || !v->window || !v->textPane) return;
    // All three commands stay off unless an icon is selected.
    char open = 0, refresh = 0, close = 0;
    if (iconSelected) {
        unsigned long start = 0, end = 0;
        long startOffset = 0, endOffset = 0;
        v->textPane->getSelectedRange(&start, &startOffset, &end, &endOffset);
        bool has = _BKLinqExref(v, start) != nullptr;
        open = has ? 0 : 1;
        // With a selected element, Open is on exactly when the element has no instance in the
        // table, and Refresh and Close are on exactly when it has one.
        refresh = close = has ? 1 : 0;
    }
    v->window->setScriptStatus(FTWIN_ITEM_SCRIPT_OPEN, open, nullptr);
    v->window->setScriptStatus(FTWIN_ITEM_SCRIPT_REFRESH, refresh, nullptr);
    v->window->setScriptStatus(FTWIN_ITEM_SCRIPT_CLOSE, close, nullptr);
}

// ---- registration

void _BKLregisterStandardHandlers(_BklContext* c) {
    if (!c) return;
    // The core made the records with their client data: keep it, set the functions.
    auto set = [c](const char* name, BklScriptConstruct construct, BklScriptRefresh refresh,
                   BklScriptDestroy destroy, BklScriptPrint print) {
        _BklScriptRecord* r = _BKLfindScript(c, name);
        // Re-adding under the same name installs the functions together with the existing client
        // data. A name with no record yet gets null client data.
        _BKLaddScript(c, name, construct, refresh, destroy, print, r ? r->clientData : nullptr);
    };
    set("xol-launch", _BKLlaunchConstruct, _BKLlaunchRefresh, _BKLlaunchDestroy, nullptr);
    set("xol-link", _BKLlinkConstruct, _BKLlinkRefresh, _BKLlinkDestroy, nullptr);
    set("xol-note", _BKLnoteConstruct, _BKLnoteRefresh, _BKLnoteDestroy, nullptr);
    set("xol-table", _BKLrevealConstruct, _BKLrevealRefresh, _BKLrevealDestroy, _BKLrevealPrint);
    set("xol-footnote", _BKLrevealConstruct, _BKLrevealRefresh, _BKLrevealDestroy, _BKLrevealPrint);
    set("xol-reveal", _BKLrevealConstruct, _BKLrevealRefresh, _BKLrevealDestroy, _BKLrevealPrint);
    set("xol-raster", _BKLrasterConstruct, _BKLrasterRefresh, _BKLrasterDestroy, _BKLrasterPrint);
    set("xol-vector", _BKLrasterConstruct, _BKLrasterRefresh, _BKLrasterDestroy, nullptr);
    // The three annotation kinds get handlers only when the context already knows the kind. Only
    // "note" gets a print function. The kind's own integer and client data are passed on.
    for (const char* kind : {"bookmark", "hyperlink", "note"}) {
        _BklAnnotKind* k = _BKLinqAnnotKind(c, kind);
        if (!k) continue;
        _BKLaddAnnotScript(c, kind, k->label, _BKLcreateNoteAnnotation, _BKLdestroyNoteAnnotation,
                           !strcmp(kind, "note") ? _BKLprintNoteAnnotation : nullptr, k->integer, k->clientData);
    }
}
