// The display of a full-text query's hits: the hit column of a contents pane, the highlighted hits of a
// text pane and the walk from hit to hit; and the guarded run of a query for a view.
#include <stdio.h>

#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "views/browser.h"
#include "views/toc.h"

namespace {

_BklViewRec* _liveRec(_BklView* view) {
    return view && view->magic == BKL_MAGIC_LIVE ? _BKLviewRec(view) : nullptr;
}

_IndexQuery* _indexQuery(_BklQuery* query) { return query ? query->query : nullptr; }

// The pane's hit display for a requested mode: 0 count, 1 logarithmic score, 2 bar; any other mode
// follows the context's feedback option (1 bar, 2 score, anything else count).
int _hitDisplay(_BklContext* c, int mode) {
    switch (mode) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
    }
    intptr_t feedback = c ? c->options[1] : 0;
    return feedback == 1 ? 4 : feedback == 2 ? 2 : 1;
}

// Walks the text pane to a hit: 0 when it moved to one, -1 otherwise.
int _walk(_BklQuery* query, _BklView* view, int (Browser::*step)()) {
    _BklViewRec* v = _liveRec(view);
    if (!query || !v || !v->textPane) return -1;
    if (!(v->textPane->*step)()) return -1;
    v->top = v->textPane->inqTopElement();
    return 0;
}

}  // namespace

int _BKLqueryUpdateToc(_BklQuery* query, _BklBook* book, Toc* pane, int mode) {
    if (!book || !pane) return -1;
    pane->setQuery(_indexQuery(query), _hitDisplay(book->context, mode));
    return 0;
}

int _BKLqueryUpdateFulltext(_BklQuery* query, _BklView* view, char redraw, char first) {
    _BklViewRec* v = _liveRec(view);
    if (!v || !v->textPane) return -1;
    v->textPane->setLookup(_indexQuery(query), 0);
    if (v->tocPane) _BKLqueryUpdateToc(query, v->book, v->tocPane, -1);
    if (!redraw) return 0;
    // With a hit to go to, moving there draws the pane; otherwise it is drawn where it stands.
    if (!query || !first || !v->textPane->first()) v->textPane->redraw();
    v->top = v->textPane->inqTopElement();
    return 0;
}

int BKLqueryUpdateFulltext(_BklQuery* query, _BklView* view, char redraw) {
    return _BKLqueryUpdateFulltext(query, view, redraw, 0);
}

int BKLqueryUpdateFulltextNext(_BklQuery* query, _BklView* view, char redraw) {
    return _BKLqueryUpdateFulltext(query, view, redraw, 1);
}

int _BKLqueryFirstFulltext(_BklQuery* query, _BklView* view) { return _walk(query, view, &Browser::first); }
int _BKLqueryNextFulltext(_BklQuery* query, _BklView* view) { return _walk(query, view, &Browser::next); }
int _BKLqueryPrevFulltext(_BklQuery* query, _BklView* view) { return _walk(query, view, &Browser::previous); }
int BKLqueryFirstFulltext(_BklQuery* query, _BklView* view) { return _BKLqueryFirstFulltext(query, view); }
int BKLqueryNextFulltext(_BklQuery* query, _BklView* view) { return _BKLqueryNextFulltext(query, view); }
int BKLqueryPreviousFulltext(_BklQuery* query, _BklView* view) { return _BKLqueryPrevFulltext(query, view); }

// Kept for the interface: the hit column of a book's contents panes is updated per pane.
int BKLqueryUpdateToc(_BklQuery*, _BklBook*) { return -1; }

int BKLqueryUpdateTocView(_BklQuery* query, _BklTocView* view, int mode) {
    if (!view) return -1;
    return _BKLqueryUpdateToc(query, view->book, static_cast<_BklTocViewRec*>(view)->contents, mode);
}

_BklQuery* _BKLrunViewQuery(_BklView* view, const char* text, bool* gone) {
    bool dummy = false;
    if (!gone) gone = &dummy;
    *gone = false;
    _BklViewRec* v = _liveRec(view);
    if (!v || !v->book) {
        _BKLsetError(12);
        return nullptr;
    }
    _BklBook* b = v->book;
    _BklContext* c = b->context;
    v->flags |= BKL_VIEW_QUERY_RUNNING;
    b->flags |= BKL_OPEN_QUERY_HELD;
    // The query processes X events while it runs: close requests and releases of the book that arrive
    // meanwhile are only marked (see _BKLdestroyView and _BKLhandleDestroyBook) and carried out below.
    _BklQuery* query = _BKLnewQuery(b, text, 0);
    int error = BKLgetError();
    b->flags &= ~(long)BKL_OPEN_QUERY_HELD;
    v->flags &= ~(long)BKL_VIEW_QUERY_RUNNING;
    // The context was destroyed meanwhile: it goes now, with the book and the view, unless an outer query
    // of it still runs (which then carries the destruction out).
    if (c && c->destroyWaiting) {
        *gone = true;
        _BKLfinishWaitingDestroy(c);
        _BKLsetError(12);
        return nullptr;
    }
    if (_BKLhandlePendingBookDestroy(b) || _BKLhandlePendingClose(v)) {
        _BKLdestroyQuery(query);
        *gone = true;
        _BKLsetError(12);
        return nullptr;
    }
    _BKLsetError(error);
    return query;
}
