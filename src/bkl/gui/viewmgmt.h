// Book-level view management and query display: operations on all views of one book (rebuild, raise,
// refilling the annotation windows, the active view), the style-sheet name lists of a book window's menus,
// and the display of a full-text query's hits in a view's text and contents panes.
//
// Decisions kept here:
// - A query runs for a view through _BKLrunViewQuery: while it runs, closing the view (its window, its
//   menu, the application, another view's "close-book") and destroying its book are deferred and carried
//   out when the query returns; the caller learns that the view is gone and must not touch it again.
// - _BKLredrawAllViewsEID takes a view whose pane reports no bottom element as showing its top element
//   only.
#ifndef TAVORIN_BKL_GUI_VIEWMGMT_H
#define TAVORIN_BKL_GUI_VIEWMGMT_H

#include "bkl/bkl.h"

class Toc;
struct _Ilist;

// ---- the views of a book
void _BKLredrawAllViewsEID(_BklBook* book, eid element);
int BKLredrawAllViews(_BklBook* book);
void _BKLraiseAllViews(_BklBook* book);
void _BKLresetAllAwins(_BklBook* book);
int BKLsetActiveView(_BklBook* book, _BklView* view);
_BklView* BKLinqActiveView(_BklBook* book);
_BklView* _BKLderiveActiveView(_BklBook* book, _BklView* excluded, eid element, long mask);
_BklView* BKLgetActiveMDIView(_BklBook* book);

// ---- style-sheet menus
// Fills the three lists (each may be null) with the book's text, contents and print sheet names, sorted.
void _BKLloadBookMenus(_BklBook* book, _Ilist* textSheets, _Ilist* tocSheets, _Ilist* printSheets);
// The order of sheet names: the default text, contents and print sheets first, then the rest by name,
// case ignored (an ILISTsort compare function; data is the context).
int _BKLcompareSheetNames(void* context, const char* a, void*, const char* b, void*);

// ---- query display
int _BKLqueryUpdateToc(_BklQuery* query, _BklBook* book, Toc* pane, int mode);
int _BKLqueryUpdateFulltext(_BklQuery* query, _BklView* view, char redraw, char first);
int BKLqueryUpdateFulltext(_BklQuery* query, _BklView* view, char redraw);
int BKLqueryUpdateFulltextNext(_BklQuery* query, _BklView* view, char redraw);
int _BKLqueryFirstFulltext(_BklQuery* query, _BklView* view);
int _BKLqueryNextFulltext(_BklQuery* query, _BklView* view);
int _BKLqueryPrevFulltext(_BklQuery* query, _BklView* view);
int BKLqueryFirstFulltext(_BklQuery* query, _BklView* view);
int BKLqueryNextFulltext(_BklQuery* query, _BklView* view);
int BKLqueryPreviousFulltext(_BklQuery* query, _BklView* view);
int BKLqueryUpdateToc(_BklQuery* query, _BklBook* book);
int BKLqueryUpdateTocView(_BklQuery* query, _BklTocView* view, int mode);

// Runs a full-text query for a view (view flag 0x2000 set meanwhile). Close requests that arrive while it
// runs are carried out after it returns. Gives the query (null when none was made; the toolkit's last error
// tells why) and sets *gone when the view was closed meanwhile (the query is then destroyed and null given).
_BklQuery* _BKLrunViewQuery(_BklView* view, const char* text, bool* gone);

// ---- contents pane of a view
int BKLresetViewToc(_BklView* view, unsigned long root, const char* sheetName);

// ---- contents views: presentation
int BKLraiseTocView(_BklTocView* view);
int BKLstartTocViewWait(_BklTocView* view);
int BKLendTocViewWait(_BklTocView* view);
int BKLremoveTocViewScrollbars(_BklTocView* view);
int BKLscrollTocViewUp(_BklTocView* view);
int BKLscrollTocViewDown(_BklTocView* view);
int BKLlineScrollTocViewUp(_BklTocView* view);
int BKLlineScrollTocViewDown(_BklTocView* view);

#endif
