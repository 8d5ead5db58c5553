// Views: one formatted presentation of a book subtree through one style sheet, a text pane with an
// optional contents pane, normally in a book window. The display-bound record extends the core's view
// record (whose fields the core reads: book, name, root, top element, sheets and their keys, variables,
// history); everything else a view holds is here.
//
// Decisions kept here:
// - A view whose book link was cleared (the book is being destroyed and destroys its views itself) takes
//   no book bookkeeping at destruction: no pool removal, no reference taken or released, no active-view
//   choice. The book's pool walk must not change under it and the book must not be released twice.
// - A view destroyed while its query runs goes when the query returns (see bkl/gui/viewmgmt.h).
// - The listener list of callback kind 0 is a small vector record; the dispatcher and that record are what
//   BKLinqViewCallback gives for kind 0.
// - The window handler of a view is _BKLhandleFtwin (ftwinmsg.h).
// - The panes of a view in a book window start 220 (contents) and 460 (text) pixels wide and 420 high: the
//   paned manager gives a child without a size of its own no room.
#ifndef TAVORIN_BKL_GUI_VIEWS_H
#define TAVORIN_BKL_GUI_VIEWS_H

#include <stdint.h>

#include <string>

#include "bkl/bkl.h"

class Browser;
class Toc;
class Ftwin;
class MenuPopup;
struct _Hash;
struct _Annot;

// View flags: the creation word (low bits) and the run-time state bits.
enum {
    BKL_VIEW_HISTORY = 0x1,
    BKL_VIEW_HISTORY_NO_MENUBAR = 0x4,
    BKL_VIEW_HOLDS_BOOK = 0x8,
    BKL_VIEW_CLOSE_ON_FOCUS_LOSS = 0x10,
    BKL_VIEW_CONTENTS = 0x20,
    BKL_VIEW_LOOKUP = 0x40,
    BKL_VIEW_REVELATORY = 0x80,
    BKL_VIEW_HSCROLL = 0x100,
    BKL_VIEW_BUILDING_AWIN = 0x1000,
    BKL_VIEW_QUERY_RUNNING = 0x2000,
    BKL_VIEW_DESTROY_PENDING = 0x4000,
    BKL_VIEW_CLOSE_BOOK_PENDING = 0x8000
};

// A view callback: (view, client data, three values).
typedef void (*BklViewCallback)(_BklView* view, void* clientData, intptr_t a, intptr_t b, intptr_t c);
struct _BklViewCallbackPair {
    BklViewCallback function;
    void* clientData;
};
#define BKL_VIEW_CALLBACK_KINDS 4

// A live special-element instance of a view (bkl/gui/special.h).
struct _BklExref;

struct _BklViewRec : _BklView {
    _Styles* chooserSheet;
    Browser* textPane;
    Toc* tocPane;
    Toc* chooser;
    Ftwin* window;
    char* tocSheetName;
    void* awin;
    _Annot* annots;
    _BklQuery* query;
    _Hash* exrefs;  // element -> _BklExref*, or BKL_EXREF_MARK while the instance is being made
    _BklViewCallbackPair callbacks[BKL_VIEW_CALLBACK_KINDS];
    MenuPopup* scriptMenu;
    MenuPopup* annotMenu;
    long flags;
    void* menuRecord;  // the {1, view, context} record of the window's menu item list
    // The file of annotations of another compile that the view's annotation window last named in its box.
    std::string unplacedNamed;
};

// ---- titles
// A book's text (its displayed name, an element's text, a script's argument) as a window's title or a box
// takes it: converted from the book's code set to the locale's encoding (STRtoLocale). Text of the reader's
// own (a title an application gives, a style sheet's name, an annotation's) is never passed through it.
std::string _BKLshownText(_BklBook* book, const char* text);
// The title of a book window: message 321 with the book's displayed name, so converted, and the view's name.
std::string _BKLviewTitle(_BklBook* book, const char* viewName);

// ---- creation and destruction
// A context that asks for a main window and has none can hold no window of its own: last error 2 and
// message 2253 (true then).
bool _BKLmainWindowMissing(_BklContext* context);
_BklView* BKLnewView(_BklBook* book, const char* windowName, const char* title, const char* viewName,
                     unsigned long root, BklViewCallback callback, void* clientData, long flags);
_BklView* BKLnewViewFromGUI(_BklBook* book, _BklGui* gui, const char* viewName, unsigned long root,
                            BklViewCallback callback, void* clientData, long flags);
_BklView* BKLnewViewFromX(_BklBook* book, void* widget, const char* viewName, unsigned long root,
                          BklViewCallback callback, void* clientData, long flags);
// A view in an embedded book window (BookChild) placed in the application's widget, with the contents
// pane named tocName. options[0]: 1 or 2 the contents pane above the text, 3 or 4 beside it (written to
// "opt_orientation" whenever there is a contents pane), else the resource as it stands; options[1]: 1
// shows the lookup panel, 2 hides it ("hideSearchPanel" 0 or 1), else the resource as it stands. No view
// callback is installed.
_BklView* BKLnewCustomViewFromX(void* widget, _BklBook* book, const char* windowName, const char* title,
                                const char* viewName, const char* tocName, unsigned long root, int* options,
                                long flags);
_BklView* _BKLnewView(_BklBook* book, Ftwin* window, Browser* textPane, Toc* tocPane, const char* viewName,
                      unsigned long root, BklViewCallback callback, void* clientData, long flags);
void _BKLdestroyView(_BklView* view, int mode);
void BKLdestroyView(_BklView* view);
void BKLcloseAllExrefs(_BklView* view);
void _BKLhandleCloseView(void* view);
// The book window's Close and the window manager's close: the view's open notes are saved first (the
// reader decides about those that cannot be), then _BKLhandleCloseView.
void _BKLaskCloseView(void* view);
int _BKLhandlePendingClose(_BklView* view);
void _BKLcloseViewBook(_BklView* view, char mode);

// ---- callbacks
int BKLaddViewCallback(_BklView* view, int kind, BklViewCallback function, void* clientData);
int BKLinqViewCallback(_BklView* view, int kind, BklViewCallback* function, void** clientData);

// ---- presentation
int BKLmapView(_BklView* view);
int BKLraiseView(_BklView* view);
int BKLunmapView(_BklView* view);
int BKLenableView(_BklView* view, char on);
int BKLsuggestViewGeometry(_BklView* view, int width, int height);
void BKLstartViewWait(_BklView* view);
void BKLendViewWait(_BklView* view);
int BKLremoveViewScrollbars(_BklView* view);
int BKLscrollViewUp(_BklView* view);
int BKLscrollViewDown(_BklView* view);
int BKLlineScrollViewUp(_BklView* view);
int BKLlineScrollViewDown(_BklView* view);
int BKLhscrollView(_BklView* view, unsigned long position);
long BKLgetViewHorizPos(_BklView* view);
long BKLgetViewHorizMax(_BklView* view);
int BKLperformViewMenuAction(_BklView* view, const char* command);
int BKLperformViewQuery(_BklView* view, const char* query);

// ---- inquiries
_BklBook* BKLinqBook(_BklView* view);
const char* BKLinqViewName(_BklView* view);
unsigned long BKLinqRootElement(_BklView* view);
_BklQuery* BKLinqViewQuery(_BklView* view);
void* BKLinqViewWidget(_BklView* view);
int BKLisViewFromGUI(_BklView* view);
// GUI records of the core's static records, overwritten by the next inquiry of the same kind.
_BklGui* BKLinqViewGUI(_BklView* view);
_BklGui* BKLinqViewComponent(_BklView* view, int which);
int BKLgetViewLayout(_BklView* view, int* layout);
int BKLsetViewLayout(_BklView* view, int* layout);

// Book-level view management and query display.
#include "bkl/gui/viewmgmt.h"

// ---- view operations
int _BKLresetView(_BklView* view, unsigned long root, const char* sheetName, char move);
int BKLresetView(_BklView* view, unsigned long root, const char* sheetName);
int BKLresetRevelatoryView(_BklView* view, int on);
int BKLscrollView(_BklView* view, unsigned long element, int forward);
int BKLredrawView(_BklView* view);
int BKLrebuildView(_BklView* view);
int BKLsetViewZoomFactor(_BklView* view, double factor);
int BKLzoomView(_BklView* view, double factor);
int BKLsetViewMode(_BklView* view, int mode);
int BKLgetViewSelection(_BklView* view, unsigned long* startElement, long* startOffset, unsigned long* endElement,
                        long* endOffset);
int BKLsetViewSelection(_BklView* view, unsigned long startElement, long startOffset, unsigned long endElement,
                        long endOffset);
int BKLcopyView(_BklView* view, int what);
int BKLreportTopPosition(_BklView* view, eid* element, char* buffer, int length);
int BKLreportBottomPosition(_BklView* view, eid* element, char* buffer, int length);
int BKLreportElementHeight(_BklView* view, eid element, int width);
int BKLisElementVisible(_BklView* view, eid element);
int BKLreportViewElements(_BklView* view, int** records, int* count);
void BKLfreeElemGeoms(_BklView* view, int* records);
int BKLmapViewToc(_BklView* view);
int BKLunmapViewToc(_BklView* view);

// ---- contents views
typedef void (*BklTocViewCallback)(_BklTocView* view, void* clientData, intptr_t a, intptr_t b);
struct _BklTocViewCallbackPair {
    BklTocViewCallback function;
    void* clientData;
};
#define BKL_TOCVIEW_CALLBACK_KINDS 3
// Flag 0x1: the pane belongs to a view's window; it is neither bound nor deleted here.
enum { BKL_TOCVIEW_SHARED = 0x1 };
struct _BklTocViewRec : _BklTocView {
    eid root;
    _Styles* sheet;
    Toc* contents;
    _BklTocViewCallbackPair callbacks[BKL_TOCVIEW_CALLBACK_KINDS];
    long flags;
    void* listeners;  // the listener list of kind 0
};
_BklTocView* _BKLnewTocView(_BklBook* book, Toc* pane, const char* sheetName, unsigned long root, long flags);
_BklTocView* BKLnewTocViewFromGUI(_BklBook* book, _BklGui* gui, const char* sheetName, unsigned long root,
                                  BklTocViewCallback callback, void* clientData, long flags);
_BklTocView* BKLnewTocViewFromX(_BklBook* book, void* widget, const char* sheetName, unsigned long root,
                                BklTocViewCallback callback, void* clientData, long flags);
void _BKLdestroyTocView(_BklTocView* view);
void BKLdestroyTocView(_BklTocView* view);
int BKLaddTocViewCallback(_BklTocView* view, int kind, BklTocViewCallback function, void* clientData);
int BKLinqTocViewCallback(_BklTocView* view, int kind, BklTocViewCallback* function, void** clientData);
int BKLresetTocView(_BklTocView* view, unsigned long root, const char* sheetName);
int BKLsetTocViewZoomFactor(_BklTocView* view, double factor);
_BklBook* BKLinqTocViewBook(_BklTocView* view);
void* BKLinqTocViewWidget(_BklTocView* view);
// A static record, overwritten by every call, holding only the pane's widget; null without a pane.
_BklGui* BKLinqTocViewGUI(_BklTocView* view);
// The earlier contents-window interface, kept for old callers: each answers -1 (the widget inquiry null)
// and does nothing.
int BKLcreateTocWindow(_BklBook* book, const char* sheetName, unsigned long root, long flags);
int BKLcreateTocWindowFromX(_BklBook* book, void* widget, const char* sheetName, unsigned long root, long flags);
int BKLmapTocWindow(_BklBook* book);
int BKLunmapTocWindow(_BklBook* book);
void* BKLinqTocWidget(_BklBook* book);
int BKLmapTocView(_BklTocView* view);
int BKLunmapTocView(_BklTocView* view);
int BKLenableTocView(_BklTocView* view, char on);
long BKLgetTocSize(_BklTocView* view);
long BKLgetTocLevel(_BklTocView* view, long line);
unsigned long BKLgetTocElement(_BklTocView* view, long line);
long BKLgetTocRecord(_BklTocView* view, eid element);
long BKLgetTocActiveRecord(_BklTocView* view);
int BKLexpandToc(_BklTocView* view, long line);
int BKLcollapseToc(_BklTocView* view, long line);
// The line of the top entry shown, and of the bottom one.
long BKLgetTocTop(_BklTocView* view);
long BKLgetTocBottom(_BklTocView* view);
// Makes the entry on the line the top one: 0, or -1 when the line has no entry (nothing moves). The pane
// is never left past its end: near the end the scroll stops at the last top from which the entries still
// fill the pane (the last entry whole at the bottom), and BKLgetTocTop then answers that entry's line. The
// pane keeps to this also when its entries change (BKLcollapseToc, BKLexpandToc) or it is resized.
int BKLscrollToc(_BklTocView* view, long line);
int BKLsetTocActiveSection(_BklTocView* view, eid element);
int BKLscrollTocToElement(_BklTocView* view, eid element);
int BKLgetTocSelectionStatus(_BklTocView* view);
int BKLsetTocMode(_BklTocView* view, int mode);
int BKLselectTocElement(_BklTocView* view, eid element, int on);
int BKLselectTocRecord(_BklTocView* view, long line, int on);
int BKLcopyToc(_BklTocView* view, int what);
int BKLgenerateTocSelections(_BklTocView* view, int (*function)(void* data, eid element), void* data);
int _BKLscrollTocToElement(_BklBook* book, Toc* pane, eid element);
void _BKLhandleTocInputSdb(Toc* pane, _Styles* sheet, _BklBook* book, eid element, _BklView* view);
_BklTocView* BKLnewAssociatedTocView(_BklView* view);

// The display-bound record of a view (no check).
inline _BklViewRec* _BKLviewRec(_BklView* view) { return static_cast<_BklViewRec*>(view); }

#endif
