// Views: creation in a book window or on an application widget, destruction (also deferred while a query
// runs, and with the whole book), the view callback vector, the text pane's owner callbacks, and the thin
// operations that map, raise, enable and inquire a view.
#include "bkl/gui/views.h"
#include "bkl/gui/viewannots.h"

#include "bkl/gui/special.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/hash.h"
#include "base/ilist.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bklint.h"
#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/menuitems.h"
#include "bkl/hist.h"
#include "engine/et.h"
#include "gui/font.h"
#include "gui/color.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrcanvas.h"
#include "gui/menu.h"
#include "gui/mgrpane.h"
#include "gui/win.h"
#include "reader/bkchild.h"
#include "reader/ftwin.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/toc.h"

namespace {

// Magic values stamped into a view record: live while it is in use, dead once destruction has
// begun. The handlers and the destruction path test them so that a stale or foreign pointer is
// ignored.
const uint32_t kViewLive = BKL_MAGIC_LIVE;
const uint32_t kViewDead = BKL_MAGIC_DEAD;
// Initial pane sizes of a view in a book window.
const int kTocWidth = 220, kTextWidth = 460, kPaneHeight = 420;

// These helpers pass null through. A null view, or a view whose book link is cleared, yields null,
// so callers can bail out with one test.
_BklContext* _context(_BklView* v) { return v && v->book ? v->book->context : nullptr; }
Pg* _pg(_BklContext* c) { return c ? (Pg*)c->app : nullptr; }
_BklViewRec* _rec(_BklView* v) { return v ? _BKLviewRec(v) : nullptr; }

// The listeners of callback kind 0, called in order by the dispatcher.
struct _Listeners {
    // Listeners in the order they were registered; the dispatcher calls them in this order.
    std::vector<_BklViewCallbackPair> list;
};

// BKLaddViewCallback installs this as the kind-0 function once a listener is added, with the
// _Listeners it owns as data. _BKLdestroyView deletes that data only while the slot still holds
// this function.
void _dispatch(_BklView* view, void* data, intptr_t a, intptr_t b, intptr_t c) {
    _Listeners* listeners = (_Listeners*)data;
    if (!listeners) return;
    // A listener may add another one: walk a copy.
    std::vector<_BklViewCallbackPair> copy = listeners->list;
    for (const _BklViewCallbackPair& p : copy)
        if (p.function) p.function(view, p.clientData, a, b, c);
}

// Calls the one function in slot kind, if it has one. The kinds used in this file are 0 at
// destruction, 1 on scroll, 2 on resize and 3 on horizontal scroll. The caller must pass a
// non-null record and a kind in range.
void _callView(_BklViewRec* v, int kind, intptr_t a, intptr_t b, intptr_t c) {
    if (v->callbacks[kind].function) v->callbacks[kind].function(v, v->callbacks[kind].clientData, a, b, c);
}

// The key in the book's view pool is the name and root joined by '|'. For example, view "main" at
// root 42 gives "main|42", and a null name gives "|42". Views are added with addDuplicate, so two
// views may share a key.
std::string _poolKey(_BklView* v) {
    char key[320];
    snprintf(key, sizeof key, "%s|%ld", v->name ? v->name : "", (long)v->root);
    return key;
}

// Interns text in the context's pool and stores null text as an empty string. It returns null when
// there is no context or pool, which _BKLnewView treats as failure for the view name.
char* _pooled(_BklContext* c, const char* text) {
    return c && c->pool ? STRPOOLadd(c->pool, text ? text : "", nullptr) : nullptr;
}

// Stores name → value in the view's own variable pool, with the value interned in the context
// pool. Nothing happens if the view has no variable pool.
void _setVar(_BklViewRec* v, const char* name, const char* value) {
    if (v->vars) STRPOOLadd(v->vars, name, _pooled(_context(v), value));
}

// A contents pane makes a full window. The lookup panel is added only when the book has an index
// and contents or lookup was asked for. For example, LOOKUP alone on a book without an index gives
// 0.
int _windowFlags(_BklBook* b, long flags) {
    int f = (flags & BKL_VIEW_CONTENTS) ? FTWIN_FULL : 0;
    if (b->index && (flags & (BKL_VIEW_CONTENTS | BKL_VIEW_LOOKUP))) f |= FTWIN_WITH_LOOKUP;
    return f;
}

// Walks the book's view pool, skipping null entries and the given view. It is true if any other
// view holds the book, and it decides whether closing one view also ends the book.
bool _anotherHolder(_BklBook* b, _BklView* except) {
    char* key;
    void* data;
    STRPOOLstartSeq(b->views);
    while (STRPOOLnextSeq(b->views, &key, &data))
        if (data && data != except && (_BKLviewRec((_BklView*)data)->flags & BKL_VIEW_HOLDS_BOOK)) return true;
    return false;
}

// ---- text pane owner callbacks

void _handleViewScroll(Browser* pane, void* data, unsigned long element, int how) {
    // Scroll handler of the text pane; data is the view record given to the pane's init.
    _BklViewRec* v = (_BklViewRec*)data;
    if (!v || v->magic != kViewLive) return;
    // The pane's own top element is preferred; the reported element is used only without a pane.
    v->top = pane ? pane->inqTopElement() : element;
    if (v->tocPane) {
        v->tocPane->setActiveSection(element);
        // With "how" below 2, the contents pane also scrolls to the section and the location goes
        // into history. Higher values only mark the active section.
        if (how < 2) v->tocPane->scrollToElement(element);
    }
    _callView(v, 1, (intptr_t)element, how, 0);
    if (how < 2) {
        _BKLrecordLocationEvent(v, element);
        // Go Back is enabled only with a history, tracking on and more than one entry, since one
        // entry is the current place.
        if (v->window && v->history && v->historyState != 0 && HISTinqSize(v->history) > 1)
            v->window->setGoBackStatus(1);
    }
}

// Horizontal scroll goes to callback kind 3 as position and maximum. It is installed only with
// BKL_VIEW_HSCROLL.
void _handleViewHScroll(Browser*, void* data, long position, long maximum) {
    _BklViewRec* v = (_BklViewRec*)data;
    if (v && v->magic == kViewLive) _callView(v, 3, position, maximum, 0);
}

// Forwards the element and pointer coordinates to application callback kind 2, with the view as
// last argument. Unlike the other handlers, it does not test the magic value.
void _handleViewInput(Browser*, void* data, unsigned long element, int, int x, int y) {
    _BklViewRec* v = (_BklViewRec*)data;
    _BklContext* c = _context(v);
    if (c) _BKLcallApplicationCallback(c, 2, (intptr_t)element, x, y, (intptr_t)v);
}

// A figure file the text view cannot read: in the message log, once per file and view.
void _handleViewFigure(Browser*, void* data, const char* path, const char* reason) {
    _BklViewRec* v = (_BklViewRec*)data;
    _BklContext* c = v && v->magic == kViewLive ? _context(v) : nullptr;
    if (c) _BKL_REPORT(c, ERRerrNum(c->err, 2347, path, reason));
}

// Publishes the pane size in points as the view variables "hsize" and "vsize", then tells callback
// kind 2. For example, 920 pixels at 2.0 pixels per point gives "460". A non-positive ratio counts
// as 1, so the division stays defined.
void _handleViewResize(Browser*, void* data, int width, int height) {
    _BklViewRec* v = (_BklViewRec*)data;
    _BklContext* c = _context(v);
    if (!v || !c || !c->pool || !c->app) return;
    double ppp = _pg(c)->screenPixelsPerPoint;
    if (ppp <= 0) ppp = 1;
    char text[32];
    snprintf(text, sizeof text, "%d", (int)(width / ppp));
    _setVar(v, "hsize", text);
    snprintf(text, sizeof text, "%d", (int)(height / ppp));
    _setVar(v, "vsize", text);
    _callView(v, 2, 0, 0, 0);
}

// A click in the contents marks that section active, then the contents style sheet's input
// handling runs for the book and view.
void _handleViewToc(Toc* pane, void* data, unsigned long element, int) {
    _BklViewRec* v = (_BklViewRec*)data;
    if (!v || v->magic != kViewLive) return;
    if (pane) pane->setActiveSection(element);
    _BKLhandleTocInputSdb(pane, v->tocSheet, v->book, element, v);
}

// Sets up the book window once the panes are built. A query definitions file is derived from the
// data directory, database, book name and document type. It is passed to the window only if it
// exists as a regular file; otherwise null is passed.
void _initViewWindow(_BklViewRec* v, Ftwin* window, long flags) {
    _BklBook* b = v->book;
    _BklContext* c = b->context;
    char qrs[PATH_BUFSIZE];
    const char* docType = ETgetDtd(b->et);
    char* definitions = nullptr;
    if (UTILderiveQrsFile(c->dataDir, ETgetDbase(b->et, 0), ETgetName(b->et, 0), docType ? docType : "", qrs) &&
        OSfile(qrs) == OS_FILE_FILE)
        definitions = qrs;
    window->init(_windowFlags(b, flags), definitions, c->privateDir, c->publicDir);
    // The three lists are filled by _BKLloadBookMenus and live only inside this function; they are
    // destroyed once handed to the window.
    _Ilist* texts = ILISTnew(0, 1, nullptr, nullptr);
    _Ilist* tocs = ILISTnew(0, 1, nullptr, nullptr);
    _Ilist* prints = ILISTnew(0, 1, nullptr, nullptr);
    _BKLloadBookMenus(b, texts, tocs, prints);
    // Revelatory views get no text list menu; the contents list menu appears only with a contents
    // pane.
    if (!(flags & BKL_VIEW_REVELATORY)) window->setListMenu(0, texts);
    if (flags & BKL_VIEW_CONTENTS) window->setListMenu(1, tocs);
    window->setDialogList(prints);
    ILISTdestroy(texts);
    ILISTdestroy(tocs);
    ILISTdestroy(prints);
    // Search navigation, selection and Go Back start off; the scroll handler later enables Go
    // Back.
    window->setSearchNavigationStatus(0);
    window->setSelectionStatus(0, 0, 0);
    window->setGoBackStatus(0);
    if (window->pane) window->pane->map();
    if (window->menubar) {
        // The menu bar shows only with BKL_VIEW_HISTORY. BKL_VIEW_HISTORY_NO_MENUBAR keeps a
        // history but unmaps the bar.
        if (flags & BKL_VIEW_HISTORY)
            window->menubar->map();
        else
            window->menubar->unmap();
    }
}

}  // namespace

// ---- creation

_BklView* _BKLnewView(_BklBook* b, Ftwin* window, Browser* textPane, Toc* tocPane, const char* viewName,
                      unsigned long root, BklViewCallback callback, void* clientData, long flags) {
    // Takes ownership of the window and both panes. Before a record exists, a failure deletes them
    // here; after that, _BKLdestroyView frees whatever was attached. Error codes set here are 2
    // (arguments or memory), 10 (text style sheet) and 9 (text pane).
    _BklContext* c = b ? b->context : nullptr;
    _BklViewRec* v = c ? new (std::nothrow) _BklViewRec() : nullptr;
    if (!v) {
        _BKLsetError(2);
        delete textPane;
        delete tocPane;
        delete window;
        return nullptr;
    }
    // vars and name are checked together below, after the fields are set, so destruction can take
    // down a partly filled record.
    v->vars = STRPOOLnew(2);
    v->book = b;
    // The record is made live before any later failure path, because _BKLdestroyView reports a
    // record that is neither live nor dead.
    v->magic = kViewLive;
    v->name = _pooled(c, viewName);
    v->root = root;
    v->textPane = textPane;
    v->tocPane = tocPane;
    // A plain copy of the contents carries the characters entity references show in the text pane.
    if (tocPane) {
        // The lambda reads textSheet when it is called, so it sees the sheet loaded below.
        tocPane->entries.textSheetOf = [](void* view) { return ((_BklViewRec*)view)->textSheet; };
        tocPane->entries.textSheetData = v;
    }
    v->window = window;
    v->annots = b->annots;
    v->flags = flags;
    if (!v->vars || !v->name) {
        _BKLsetError(2);
        _BKLdestroyView(v, 0);
        return nullptr;
    }
    // Without a text sheet the view fails, whereas a missing contents sheet only drops the
    // contents pane.
    v->textSheet = _BKLloadSdb(v, viewName, PATH_STYLE_V, v->textSheetKey, 1);
    if (!v->textSheet) {
        _BKLsetError(10);
        _BKLdestroyView(v, 0);
        return nullptr;
    }
    if (flags & BKL_VIEW_REVELATORY) STYLESsetRevelatoryEid(v->textSheet, root);
    // The catalogue's lookup buffer is overwritten by the next lookup (a report formats one): keep a copy.
    const char* looked = BKLlookupString(c, 26, 0);
    // "toc" is the contents sheet name when lookup string 26 is absent.
    std::string tocText = looked ? looked : "toc";
    const char* tocName = tocText.c_str();
    if (v->tocPane) {
        v->tocSheet = _BKLloadSdb(v, tocName, PATH_STYLE_TV, v->tocSheetKey, 1);
        if (!v->tocSheet) {
            delete v->tocPane;
            v->tocPane = nullptr;
        }
    }
    v->exrefs = HASHnew(7);
    if (v->textPane) v->textPane->attachAnnots(v->annots, nullptr);
    // The view joins the book's pool before its text pane is initialised; a later failure removes
    // it again through STRPOOLdeleteGivenData in destruction.
    STRPOOLaddDuplicate(b->views, _poolKey(v).c_str(), v);
    if (flags & (BKL_VIEW_HISTORY | BKL_VIEW_HISTORY_NO_MENUBAR)) {
        v->history = HISTnew(nullptr);
        if (v->history) {
            // History is capped at 16 entries. historyState is set even when HISTnew fails, and
            // the scroll handler checks history for null itself.
            HISTsetMaxSize(v->history, 16);
            HISTsetEventMask(v->history, 0x60);
        }
        v->historyState = 1;
    }
    if (v->tocPane) {
        // A contents pane that fails to initialise is dropped, and the view carries on with text
        // alone.
        if (!v->tocPane->init(b->et, root, tocName, v->tocSheet, v, _handleViewToc, nullptr)) {
            delete v->tocPane;
            v->tocPane = nullptr;
        }
    }
    if (tocPane) v->tocSheetName = _pooled(c, tocName);
    // The text pane is required: without one, or when its init fails, the view is destroyed.
    if (!v->textPane || !v->textPane->init(b->et, root, v->textSheet, v, _handleViewScroll, _BKLhandleViewScript,
                                           _handleViewInput, nullptr, _handleViewResize)) {
        _BKLsetError(9);
        _BKLdestroyView(v, 0);
        return nullptr;
    }
    v->top = v->textPane->inqTopElement();
    if (flags & BKL_VIEW_HSCROLL) v->textPane->setHScrollCallback(_handleViewHScroll);
    v->textPane->figureCallback = _handleViewFigure;
    // The selection mode comes from context option 4.
    v->textPane->setStandardSelectionMode((int)c->options[4]);
    _BKLinitViewAnnots(v);
    // The window is set up after the panes and notes, so its menus find a complete view.
    if (v->window) _initViewWindow(v, v->window, flags);
    char path[PATH_BUFSIZE];
    const char* dbase = ETgetDbase(b->et, 0);
    const char* bookName = ETgetName(b->et, 0);
    // book_dir and fig_dir are set only when the path formats to a non-empty string.
    if (*PATHsnprintf(path, sizeof path, PATH_BOOK_DIR, dbase, bookName)) _setVar(v, "book_dir", path);
    if (*PATHsnprintf(path, sizeof path, PATH_FIGURES, dbase, bookName)) _setVar(v, "fig_dir", path);
    _setVar(v, "book_name", bookName);
    _setVar(v, "coll_dir", dbase);
    char number[32];
    snprintf(number, sizeof number, "%ld", (long)root);
    _setVar(v, "root", number);
    // The creation callback fills slot 0 last. BKLaddViewCallback later turns it into the first
    // listener if more are added.
    v->callbacks[0].function = callback;
    v->callbacks[0].clientData = clientData;
    if (v->window) {
        // The window's menu item list knows the view: application items reach it through the record.
        v->menuRecord = _BKLattachMenuItemList(v->window, BKL_MENU_VIEW_WINDOW, v, c);
        v->window->userData = v;
        // Closing the window goes through _BKLaskCloseView, which may save notes before the view
        // is destroyed.
        v->window->closeCallback = _BKLaskCloseView;
        v->window->closeData = v;
        if (flags & BKL_VIEW_CLOSE_ON_FOCUS_LOSS) v->window->closeOnFocusLoss(1);
        v->window->selectViewItem(0, v->name);
    }
    // Application callback kind 9 receives the book and the new view.
    _BKLcallApplicationCallback(c, 9, (intptr_t)b, (intptr_t)v, 0, 0);
    return v;
}

// True only when the context requires a main window and has none; it then sets error 2 and reports
// 2253.
bool _BKLmainWindowMissing(_BklContext* c) {
    if (!(c->flags & BKL_CONTEXT_MAIN_WINDOW) || c->mainWindow) return false;
    _BKLsetError(2);
    _BKL_REPORT(c, ERRerrNum(c->err, 2253));
    return true;
}

namespace {

// The window widget name: "%s_v" or "%s_h" with a contents pane (above or beside the text), "%s" without.
std::string _windowName(_BklContext* c, const char* base, long flags, int orientation) {
    // buffer4 is shared scratch space, so the result is copied into a std::string at return.
    // Orientation above 0 picks "_v". For example, base "book" with contents and orientation 1
    // gives "book_v".
    if (flags & BKL_VIEW_CONTENTS)
        snprintf(c->buffer4, 1024, orientation > 0 ? "%s_v" : "%s_h", base);
    else
        snprintf(c->buffer4, 1024, "%s", base);
    return c->buffer4;
}

// The panes of a view in a book window, then the view; the window belongs to the view from here on.
_BklView* _viewInWindow(_BklBook* b, Ftwin* window, const char* tocName, const char* viewName, unsigned long root,
                        BklViewCallback callback, void* clientData, long flags) {
    // If the text pane cannot be allocated, the contents pane and window are deleted here; from
    // _BKLnewView on, the view owns all three. A failed contents pane allocation only leaves toc
    // null.
    _BklContext* c = b->context;
    Pg* pg = _pg(c);
    Toc* toc = nullptr;
    if (flags & BKL_VIEW_CONTENTS)
        toc = new (std::nothrow) Toc(pg, (Pfonts*)c->fonts, (Pcolors*)c->colors, (char*)tocName, window->pane);
    // A book window reaches what is wider than its text pane (a table's columns) with a horizontal bar that
    // shows while something does not fit; its text still wraps to the pane.
    Browser* text = new (std::nothrow) Browser(pg, (Pfonts*)c->fonts, (Pcolors*)c->colors, (char*)viewName,
                                               window->pane,
                                               (flags & BKL_VIEW_HSCROLL) ? BROWSER_HSCROLL : BROWSER_WIDE_CONTENT);
    if (!text) {
        delete toc;
        delete window;
        _BKLsetError(2);
        return nullptr;
    }
    // F1 over a pane opens its topic of the help book: the book window's over the text, the contents pane's
    // over the contents (their drawing areas and scroll bars pass the key up to the pane).
    if (text->widget) pg->registerForHelp(text->widget, "ftwin");
    if (toc && toc->widget) pg->registerForHelp(toc->widget, "toc");
    // The keys a reader presses first (Page Down, the arrows) scroll the text, not the contents. Each pane
    // has a border of one pixel, which its canvas draws black while it has the keyboard focus.
    if (MgrCanvas* canvas = text->getCanvas(nullptr)) {
        canvas->setBorderWidth(1);
        canvas->setInitialFocus(window->widget);
    }
    if (MgrCanvas* canvas = toc ? toc->getCanvas(nullptr) : nullptr) canvas->setBorderWidth(1);
    // The panes start at sizes of their own: the paned manager gives a child without one no room.
    if (toc) toc->resize(kTocWidth, kPaneHeight);
    text->resize(kTextWidth, kPaneHeight);
    // The pane holds both widths side by side: 220 + 460 = 680 by 420 with contents, 460 by 420
    // without.
    if (window->pane) window->pane->resize((toc ? kTocWidth : 0) + kTextWidth, kPaneHeight);
    _BklView* view = _BKLnewView(b, window, text, toc, viewName, root, callback, clientData, flags);
    // Note menu items need the finished view, so they are added only after creation succeeds.
    if (view) _BKLaddAnnotMenuItems(view);
    return view;
}

}  // namespace

std::string _BKLshownText(_BklBook* b, const char* text) {
    // Converts from the book's document codeset, or from the internal codeset when there is no
    // book or et; null text becomes empty.
    return STRtoLocale(text ? text : "", b && b->et ? ETgetDocCodeset(b->et) : OSgetInternalCodeset(-1));
}

std::string _BKLviewTitle(_BklBook* b, const char* viewName) {
    // The title format is lookup string 321 or "%s: %s", filled with the book alias and view name.
    // For example, "Guide" and "main" give "Guide: main".
    const char* looked = BKLlookupString(b->context, 321, 0);
    std::string format = looked ? looked : "%s: %s";
    return _FTWINformat(format.c_str(), _BKLshownText(b, b->alias).c_str(), viewName ? viewName : "");
}

_BklView* BKLnewView(_BklBook* b, const char* windowName, const char* title, const char* viewName,
                     unsigned long root, BklViewCallback callback, void* clientData, long flags) {
    _BklContext* c = b ? b->context : nullptr;
    // Requires a context with an application and a view name; the title is built only when none is
    // given.
    if (!c || !c->app || !viewName) {
        _BKLsetError(2);
        return nullptr;
    }
    if (_BKLmainWindowMissing(c)) return nullptr;
    Pg* pg = _pg(c);
    std::string madeTitle = title ? title : _BKLviewTitle(b, viewName);
    // Orientation is read only for a contents pane; otherwise it is 0, and the window name is just
    // the base.
    int orientation = (flags & BKL_VIEW_CONTENTS) ? pg->getResource("opt_orientation", (int*)nullptr) : 0;
    std::string name = _windowName(c, windowName ? windowName : viewName, flags, orientation);
    Ftwin* window = new (std::nothrow) Ftwin(pg, (WinObj*)c->mainWindow, (char*)name.c_str(),
                                             (char*)madeTitle.c_str(), _BKLhandleFtwin, _windowFlags(b, flags));
    if (!window) {
        _BKLsetError(2);
        return nullptr;
    }
    return _viewInWindow(b, window, "toc_pane", viewName, root, callback, clientData, flags);
}

_BklView* BKLnewCustomViewFromX(void* widget, _BklBook* b, const char* windowName, const char* title,
                                const char* viewName, const char* tocName, unsigned long root, int* options,
                                long flags) {
    // options[0] is placement and options[1] is lookup; null options leave both at 0, which keeps
    // the current resources. Placement 1 or 2 forces orientation 1, placement 3 or 4 forces 0.
    // Lookup 2 hides the search panel, 1 shows it, and other values change nothing.
    _BklContext* c = b ? b->context : nullptr;
    if (!c || !c->app || !widget || !viewName) {
        _BKLsetError(2);
        return nullptr;
    }
    if (_BKLmainWindowMissing(c)) return nullptr;
    Pg* pg = _pg(c);
    std::string madeTitle = title ? title : _BKLviewTitle(b, viewName);
    int placement = options ? options[0] : 0, lookup = options ? options[1] : 0;
    // The book window reads both resources when it is built: they are set first.
    int orientation = pg->getResource("opt_orientation", (int*)nullptr);
    if (placement == 1 || placement == 2) orientation = 1;
    if (placement == 3 || placement == 4) orientation = 0;
    // The orientation resource is written only when the view has a contents pane.
    if (flags & BKL_VIEW_CONTENTS) pg->setResource("opt_orientation", orientation);
    if (lookup == 1 || lookup == 2) pg->setResource("hideSearchPanel", lookup == 2 ? 1 : 0);
    std::string name = _windowName(c, windowName ? windowName : viewName, flags, orientation);
    Ftwin* window = new (std::nothrow) BookChild(pg, (WinObj*)c->mainWindow, (Widget)widget, (char*)name.c_str(),
                                                 (char*)madeTitle.c_str(), _BKLhandleFtwin, _windowFlags(b, flags));
    if (!window) {
        _BKLsetError(2);
        return nullptr;
    }
    // Views built on a host widget get no creation callback.
    _BklView* view = _viewInWindow(b, window, tocName ? tocName : "toc_pane", viewName, root, nullptr, nullptr, flags);
    // The view showed or took off the menu bar: the pane follows it in the host.
    if (view) static_cast<BookChild*>(_rec(view)->window)->stackInHost();
    return view;
}

_BklView* BKLnewViewFromGUI(_BklBook* b, _BklGui* gui, const char* viewName, unsigned long root,
                            BklViewCallback callback, void* clientData, long flags) {
    // Builds a view with no book window: only a text pane on the application's widget. Such a view
    // has a null window, so window operations return -1 or 2 for it and BKLisViewFromGUI reports
    // 1. No main window is required here.
    _BklContext* c = b ? b->context : nullptr;
    if (!c || !c->app || !gui || !gui->widget || !viewName) {
        _BKLsetError(2);
        return nullptr;
    }
    Pg* pg = _pg(c);
    WinObj* parent = new (std::nothrow) WinObj(pg, (Widget)gui->widget);
    if (!parent) {
        _BKLsetError(2);
        return nullptr;
    }
    Browser* text = new (std::nothrow) Browser(pg, (Pfonts*)c->fonts, (Pcolors*)c->colors, (char*)"browser", parent,
                                               (flags & BKL_VIEW_HSCROLL) ? 0x800 : 0);
    // The wrapper only placed the pane; the widget stays the application's.
    delete parent;
    if (!text) {
        _BKLsetError(2);
        return nullptr;
    }
    return _BKLnewView(b, nullptr, text, nullptr, viewName, root, callback, clientData, flags);
}

_BklView* BKLnewViewFromX(_BklBook* b, void* widget, const char* viewName, unsigned long root,
                          BklViewCallback callback, void* clientData, long flags) {
    // A temporary descriptor on the stack that carries only the widget, as its third member, for
    // the duration of the call.
    _BklGui gui = {nullptr, nullptr, widget};
    return BKLnewViewFromGUI(b, &gui, viewName, root, callback, clientData, flags);
}

// ---- destruction

void _BKLdestroyView(_BklView* view, int mode) {
    // Mode 0 (creation failure) skips unmapping, moving the active view and releasing the book.
    // Mode 2 skips only the unmapping, and other modes do all of it.
    _BklViewRec* v = _rec(view);
    // A second call on a dead record returns quietly; any other magic value is reported as error
    // 8011.
    if (!v || v->magic == kViewDead) return;
    if (v->magic != kViewLive) {
        ERRerrNum(nullptr, 8011, "BKLdestroyView");
        return;
    }
    // A query of the view is running (its pane and record are in use below this call): the view goes
    // when the query returns. A view whose book is going (link cleared) is not kept.
    if ((v->flags & BKL_VIEW_QUERY_RUNNING) && v->book && (v->book->flags & BKL_OPEN_QUERY_RUNNING)) {
        // _BKLhandlePendingClose finishes the destruction once the query has returned.
        v->flags |= BKL_VIEW_DESTROY_PENDING;
        if (v->book) _BKLqueryCancel(v->book);
        return;
    }
    // Marked dead first, so destruction reached again from a callback below returns at the check
    // above.
    v->magic = kViewDead;
    if (mode != 2 && mode != 0) BKLunmapView(v);
    _BklBook* b = v->book;  // null when the book itself is going
    // Raising the count keeps the book alive through the teardown. It is lowered at the end, and
    // the book is destroyed if this view released it or the count reaches 0 or below.
    if (b) b->refCount++;
    // Listeners of kind 0 hear of the destruction while the panes and window still exist.
    _callView(v, 0, 0, 0, 0);
    BKLcloseAllExrefs(v);
    HASHdestroy(v->exrefs);
    v->exrefs = nullptr;
    bool release = false;
    if (b) {
        STRPOOLdeleteGivenData(b->views, v);
        // Outside mode 0, another view becomes active. If the book still points here afterwards,
        // the pointer is cleared.
        if (mode != 0 && b->activeView == v) _BKLderiveActiveView(b, v, 0, 0);
        if (b->activeView == v) b->activeView = nullptr;
        if (mode != 0 && (v->flags & BKL_VIEW_HOLDS_BOOK)) release = !_anotherHolder(b, v);
    }
    HISTdestroy(v->history);
    v->history = nullptr;
    // The script popup lives in the text pane: it goes first.
    delete v->scriptMenu;
    v->scriptMenu = nullptr;
    _BKLendViewAnnots(v);
    delete v->textPane;
    delete v->tocPane;
    delete v->chooser;
    v->textPane = nullptr;
    v->tocPane = v->chooser = nullptr;
    STYLESdestroy(v->chooserSheet);
    STYLESdestroy(v->textSheet);
    STYLESdestroy(v->tocSheet);
    v->textSheet = v->tocSheet = v->chooserSheet = nullptr;
    if (v->window) {
        _BKLcleanupMenuItemList(v->window);
        v->menuRecord = nullptr;
        v->window->userData = nullptr;
        v->window->closeCallback = nullptr;
        delete v->window;
        v->window = nullptr;
    }
    if (v->query) _BKLdestroyQuery(v->query);
    // The listener list is owned only while slot 0 holds _dispatch; a plain creation callback's
    // data stays the caller's.
    if (v->callbacks[0].function == _dispatch) delete (_Listeners*)v->callbacks[0].clientData;
    STRPOOLdestroy(v->vars);
    v->magic = 0;
    delete v;
    if (b) {
        b->refCount--;
        // The book is destroyed only after the record has been freed, so nothing below touches
        // freed memory.
        if (release || b->refCount <= 0) _BKLdestroyBook(b, false);
    }
}

void BKLdestroyView(_BklView* view) { _BKLdestroyView(view, 1); }

// Unlike _BKLdestroyView, this defers on the view's query flag alone, without checking the book's
// flag.
void _BKLhandleCloseView(void* data) {
    _BklViewRec* v = (_BklViewRec*)data;
    if (!v || v->magic != kViewLive) return;
    if (v->flags & BKL_VIEW_QUERY_RUNNING) {
        v->flags |= BKL_VIEW_DESTROY_PENDING;
        if (v->book) _BKLqueryCancel(v->book);
        return;
    }
    _BKLdestroyView(v, 1);
}

void _BKLaskCloseView(void* data) {
    _BklViewRec* v = (_BklViewRec*)data;
    if (!v || v->magic != kViewLive) return;
    _BklBook* b = v->book;
    _BklContext* c = b ? b->context : nullptr;
    // A book window whose host widget is being destroyed cannot wait for an answer.
    if (!_BKLisLive(c) || (v->window && v->window->hostGone)) {
        _BKLhandleCloseView(v);
        return;
    }
    // The notes of the view go with it; with the last window holding the book, the book's notes too.
    bool endsBook = (v->flags & BKL_VIEW_HOLDS_BOOK) && !_anotherHolder(b, v);
    // Saving notes may finish later. The lambda holds raw pointers, so it checks that the context
    // is live and the book and view are still sane before closing.
    _BKLsaveNotesThen(c, endsBook ? b : nullptr, v, [c, b, v] {
        if (_BKLisLive(c) && _BKLisObjectSane(c, b, v)) _BKLhandleCloseView(v);
    });
}

// Called after a query returns. Closing the book takes precedence over destroying only the view;
// it returns 1 when either happened, 0 otherwise.
int _BKLhandlePendingClose(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v || v->magic != kViewLive) return 0;
    if (v->flags & BKL_VIEW_CLOSE_BOOK_PENDING) {
        _BKLcloseViewBook(v, 1);
        return 1;
    }
    if (v->flags & BKL_VIEW_DESTROY_PENDING) {
        _BKLdestroyView(v, 1);
        return 1;
    }
    return 0;
}

void _BKLcloseViewBook(_BklView* view, char mode) {
    _BklViewRec* v = _rec(view);
    if (!v || v->magic != kViewLive) return;
    _BklBook* b = v->book;
    if (!b) {
        _BKLdestroyView(v, 1);
        return;
    }
    // The extra 64 keeps the book alive while its views are destroyed one by one in the loop.
    b->refCount += 64;
    _BKLdestroyView(v, 1);
    _Ilist* seq = BKLstartViewSequence(b);
    while (_BklView* other = BKLnextViewSequence(seq)) {
        // Only other live views that hold the book are closed; views that do not hold it are left
        // open.
        if (other->magic != kViewLive || !(_BKLviewRec(other)->flags & BKL_VIEW_HOLDS_BOOK)) continue;
        BKLcloseAllExrefs(other);
        _BKLdestroyView(other, 1);
    }
    BKLdestroyViewSequence(seq);
    b->refCount -= 64;
    // The mode becomes the book destruction's flag, with any non-zero value meaning true.
    if (b->refCount <= 0) _BKLdestroyBook(b, mode != 0);
}

// ---- callbacks

int BKLaddViewCallback(_BklView* view, int kind, BklViewCallback function, void* clientData) {
    _BklViewRec* v = _rec(view);
    // Kinds other than 0 replace their single slot, and a null function clears it. Kind 0
    // accumulates, and a null function is ignored. For example, creation callback f, then adding
    // g, makes slot 0 _dispatch with listeners [f, g].
    if (!v || kind < 0 || kind >= BKL_VIEW_CALLBACK_KINDS) return -1;
    if (kind != 0) {
        v->callbacks[kind] = {function, clientData};
        return 0;
    }
    if (!function) return 0;
    _BklViewCallbackPair& slot = v->callbacks[0];
    if (slot.function != _dispatch) {
        _Listeners* listeners = new (std::nothrow) _Listeners();
        if (!listeners) return 0;
        // A callback given at creation becomes the first listener.
        if (slot.function) listeners->list.push_back(slot);
        slot = {_dispatch, listeners};
    }
    ((_Listeners*)slot.clientData)->list.push_back({function, clientData});
    return 0;
}

int BKLinqViewCallback(_BklView* view, int kind, BklViewCallback* function, void** clientData) {
    _BklViewRec* v = _rec(view);
    if (!v || kind < 0 || kind >= BKL_VIEW_CALLBACK_KINDS) return -1;
    // For kind 0 after a listener was added, this yields _dispatch and the list, not an individual
    // listener.
    if (function) *function = v->callbacks[kind].function;
    if (clientData) *clientData = v->callbacks[kind].clientData;
    return 0;
}

// ---- presentation

int BKLmapView(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    // The panes are mapped and shown active before the window is mapped, raised and told the view
    // is mapped.
    if (v->tocPane) {
        v->tocPane->map();
        v->tocPane->showActive(1);
    }
    if (v->textPane) {
        v->textPane->map();
        v->textPane->showActive(1);
    }
    if (v->window) {
        v->window->map();
        v->window->raise();
        v->window->setViewMappedStatus(1, 1);
    }
    return 0;
}

int BKLraiseView(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    if (v->textPane) v->textPane->raise();
    if (v->window) v->window->raise();
    return 0;
}

int BKLunmapView(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    // The window is unmapped before the text pane; the contents pane is not unmapped on its own.
    if (v->window) v->window->unmap();
    if (v->textPane) v->textPane->unmap();
    return 0;
}

int BKLenableView(_BklView* view, char on) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    // Only the active look of the panes changes; nothing is mapped or unmapped.
    if (v->tocPane) v->tocPane->showActive(on);
    if (v->textPane) v->textPane->showActive(on);
    return 0;
}

int BKLsuggestViewGeometry(_BklView* view, int width, int height) {
    _BklViewRec* v = _rec(view);
    // Only views in a book window can be resized; a view on an application widget returns -1.
    if (!v || !v->window) return -1;
    v->window->resize(width, height);
    return 0;
}

void BKLstartViewWait(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return;
    // Calls come in pairs with BKLendViewWait: a wait on the window and a drawing wait in the text
    // pane.
    if (v->window) v->window->startWait();
    if (v->textPane) v->textPane->startDrawingWait();
}

void BKLendViewWait(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return;
    if (v->window) v->window->endWait();
    if (v->textPane) v->textPane->endDrawingWait();
}

// Each generated function returns -1 without a text pane, otherwise runs the pane operation and
// returns 0.
#define VIEW_PANE_OP(function, operation)        \
    int function(_BklView* view) {               \
        _BklViewRec* v = _rec(view);             \
        if (!v || !v->textPane) return -1;       \
        v->textPane->operation();                \
        return 0;                                \
    }
VIEW_PANE_OP(BKLremoveViewScrollbars, removeScrollbars)
VIEW_PANE_OP(BKLscrollViewUp, scrollUp)
VIEW_PANE_OP(BKLscrollViewDown, scrollDown)
VIEW_PANE_OP(BKLlineScrollViewUp, lineScrollUp)
VIEW_PANE_OP(BKLlineScrollViewDown, lineScrollDown)
#undef VIEW_PANE_OP

int BKLhscrollView(_BklView* view, unsigned long position) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    v->textPane->hscroll((long)position);
    return 0;
}

int BKLperformViewMenuAction(_BklView* view, const char* command) {
    _BklViewRec* v = _rec(view);
    if (!v || !command || !v->window) return -1;
    // Returns 0 when the window accepts the command, and -1 when it does not or there is no
    // window.
    return v->window->performMenuAction(command) ? 0 : -1;
}

int BKLperformViewQuery(_BklView* view, const char* query) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    // A view without a book window returns 2, distinct from -1 for no view.
    if (!v->window) return 2;
    v->window->forceStandardQuery(query);
    return 0;
}

// ---- inquiries

_BklBook* BKLinqBook(_BklView* view) { return view->book; }
// These read fields directly and require a valid, non-null view.
const char* BKLinqViewName(_BklView* view) { return view->name; }
unsigned long BKLinqRootElement(_BklView* view) { return view->root; }
_BklQuery* BKLinqViewQuery(_BklView* view) { return _rec(view)->query; }

void* BKLinqViewWidget(_BklView* view) {
    _BklViewRec* v = _rec(view);
    return v && v->textPane ? (void*)v->textPane->widget : nullptr;
}

int BKLisViewFromGUI(_BklView* view) {
    _BklViewRec* v = _rec(view);
    // Reports 1 for a view without a window, and for a null view as well.
    return !v || !v->window ? 1 : 0;
}

_BklGui* BKLinqViewGUI(_BklView* view) {
    _BklViewRec* v = _rec(view);
    _BklContext* c = _context(v);
    if (!v || !c || !v->textPane) return nullptr;
    // A book-window view is described by its shell widget; a view on an application widget by its
    // text pane widget.
    if (v->window) return _BKLbuildGUIFromWindow(c, v->window, v->window->shellWidget);
    return _BKLbuildGUI(c, v->textPane->widget);
}

_BklGui* BKLinqViewComponent(_BklView* view, int which) {
    _BklViewRec* v = _rec(view);
    _BklContext* c = _context(v);
    if (!v || !c) return nullptr;
    WinObj* part = nullptr;
    Widget widget = nullptr;
    // which: 0 shell, 1 pane, 2 bottom form, 3 contents, 4 text, 5 menu bar. Any other value, or a
    // part that is absent, gives null.
    switch (which) {
        case 0: widget = v->window ? v->window->shellWidget : nullptr; break;
        case 1: part = v->window ? (WinObj*)v->window->pane : nullptr; break;
        case 2: part = v->window ? (WinObj*)v->window->bottomForm : nullptr; break;
        case 3: part = v->tocPane; break;
        case 4: part = v->textPane; break;
        case 5: part = v->window ? v->window->menubar : nullptr; break;
        default: return nullptr;
    }
    if (part) widget = part->widget;
    return widget ? _BKLbuildGUI(c, widget) : nullptr;
}

int BKLgetViewLayout(_BklView* view, int* layout) {
    _BklViewRec* v = _rec(view);
    // Returns 2 without a window and -1 without an array.
    if (!v || !v->window) return 2;
    if (!layout) return -1;
    FtwinTocPos position = 0;
    v->window->getTocPosition(&position);
    // Maps the window's contents position to layout codes: 0→1, 1→2, 3→4 and any other value→3.
    // layout[1] is 1 when lookup is visible and 2 when hidden.
    layout[0] = position == 0 ? 1 : position == 1 ? 2 : position == 3 ? 4 : 3;
    layout[1] = v->window->lookupVisible ? 1 : 2;
    layout[2] = 0;
    layout[3] = -1;
    return 0;
}

int BKLsetViewLayout(_BklView* view, int* layout) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->window) return 2;
    if (!layout) return -1;
    // A 0 entry leaves that setting alone. The inverse mapping is 1→0, 2→1, 4→3 and anything
    // else→2, so a layout read with BKLgetViewLayout sets the same positions back.
    if (layout[0]) {
        FtwinTocPos position = layout[0] == 1 ? 0 : layout[0] == 2 ? 1 : layout[0] == 4 ? 3 : 2;
        v->window->setTocPosition(position);
    }
    if (layout[1]) v->window->_setLookupVisibility(layout[1] == 1);
    return 0;
}
