// Operations on an existing view: rebinding to another root or style sheet, moving, redrawing, zooming,
// selecting and copying in the text pane, reports of what the text pane shows, and its contents pane.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/path.h"
#include "base/strpool.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "reader/ftwin.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/toc.h"

namespace {

// Null stays null, so each operation below tests one pointer for both a missing view and a missing
// record.
_BklViewRec* _rec(_BklView* v) { return v ? _BKLviewRec(v) : nullptr; }

// The element itself when tagged, else its nearest tagged ancestor, going no further up than element 1.
eid _tagged(_Et* et, eid element) {
    while (element > 1 && !(ETgetElementType(et, element) & ET_TAGGED)) element = ETgetParent(et, element);
    // An element of 0 or 1 comes back as given, tagged or not, and so does element 1 when the walk
    // reaches it without finding a tagged element.
    return element;
}

// A null buffer or a length below 1 sets only *out. Otherwise the attribute text is cut to length
// - 1 bytes and always terminated, and missing attributes give "".
void _report(_Et* et, eid element, eid* out, char* buffer, int length) {
    if (out) *out = element;
    if (!buffer || length < 1) return;
    const char* attrs = ETgetAttrs(et, element);
    if (!attrs) attrs = "";
    snprintf(buffer, (size_t)length, "%s", attrs);
}

// Registers the view in the book's pool under "name|root" (sheet "text" at root 42 gives
// "text|42"). The old entry is dropped by its data first, so a key from the former name or root
// does not linger. Then the view's "root" variable is set to the root's decimal text, kept in the
// context's pool.
void _rekey(_BklViewRec* v) {
    _BklBook* b = v->book;
    char key[320];
    snprintf(key, sizeof key, "%s|%ld", v->name ? v->name : "", (long)v->root);
    if (b && b->views) {
        STRPOOLdeleteGivenData(b->views, v);
        STRPOOLaddDuplicate(b->views, key, v);
    }
    char number[32];
    snprintf(number, sizeof number, "%ld", (long)v->root);
    if (v->vars && b && b->context && b->context->pool)
        STRPOOLadd(v->vars, "root", STRPOOLadd(b->context->pool, number, nullptr));
}

}  // namespace

// ---- rebinding

int _BKLresetView(_BklView* view, unsigned long root, const char* sheetName, char move) {
    _BklViewRec* v = _rec(view);
    // Returns 9 for a view without book or text pane, or for a root it cannot show. Returns 10
    // when the named sheet cannot be loaded.
    if (!v || !v->book || !v->textPane) return 9;
    _BklBook* b = v->book;
    // A root is refused only when it exceeds both the current root and the last element under
    // element 1. Root 0 always passes and keeps the current root.
    if (root > v->root && root > ETgetLast(b->et, 1)) return 9;
    _Styles* sheet = nullptr;
    char key[64];
    if (sheetName) {
        sheet = _BKLloadSdb(view, sheetName, PATH_STYLE_V, key, 1);
        if (!sheet) {
            // Puts the menu's view-sheet item back on the current name, so it does not show the
            // sheet that failed.
            if (v->window) v->window->selectViewItem(0, v->name);
            return 10;
        }
    }
    eid oldRoot = v->root;
    eid newRoot = root ? (eid)root : oldRoot;
    _Styles* useSheet = sheet ? sheet : v->textSheet;
    // The revelatory element is the new root only while the view's flag is set;
    // BKLresetRevelatoryView changes only that flag.
    STYLESsetRevelatoryEid(useSheet, (v->flags & BKL_VIEW_REVELATORY) ? newRoot : 0);
    STYLESreset(useSheet);
    // If the pane refuses, the new sheet is destroyed and the view keeps its old sheet, root and
    // name.
    if (!v->textPane->reset(newRoot, useSheet, move)) {
        if (sheet) STYLESdestroy(sheet);
        return 9;
    }
    // The old sheet is destroyed only after the pane has accepted the new one.
    if (sheet) {
        STYLESdestroy(v->textSheet);
        v->textSheet = sheet;
        memcpy(v->textSheetKey, key, sizeof key);
    }
    v->root = newRoot;
    // The contents pane is rebuilt only when the root changes, with its own sheet, and then shows
    // the query's hits again.
    if (newRoot != oldRoot && v->tocPane) {
        const char* title = v->tocSheetName ? v->tocSheetName : "toc";
        v->tocPane->reset(b->et, newRoot, title, v->tocSheet);
        if (v->query) _BKLqueryUpdateToc(v->query, b, v->tocPane, -1);
    }
    if (sheetName && b->context && b->context->pool) v->name = STRPOOLadd(b->context->pool, sheetName, nullptr);
    // Runs after the name and root are updated, because the pool key and the "root" variable are
    // built from both.
    _rekey(v);
    v->top = v->textPane->inqTopElement();
    if (v->window) {
        v->window->setWindowTitle(_BKLviewTitle(b, v->name).c_str());
        v->window->selectViewItem(0, v->name);
    }
    return 0;
}

int BKLresetView(_BklView* view, unsigned long root, const char* sheetName) {
    return _BKLresetView(view, root, sheetName, 1);
}

// A sheet that fails to load leaves the old contents sheet in place and sets error 10. A pane
// reset that fails after a new sheet loaded keeps that sheet.
int BKLresetViewToc(_BklView* view, unsigned long root, const char* sheetName) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->book || !v->tocPane) return -1;
    _BklBook* b = v->book;
    if (sheetName) {
        char key[64];
        _Styles* sheet = _BKLloadSdb(view, sheetName, PATH_STYLE_TV, key, 1);
        if (!sheet) {
            if (v->window) v->window->selectViewItem(1, v->tocSheetName);
            _BKLsetError(10);
            return -1;
        }
        if (b->context && b->context->pool) v->tocSheetName = STRPOOLadd(b->context->pool, sheetName, nullptr);
        STYLESdestroy(v->tocSheet);
        v->tocSheet = sheet;
        memcpy(v->tocSheetKey, key, sizeof key);
    }
    // Root 0 keeps the view's root, as rebinding the view does.
    eid tocRoot = root ? (eid)root : v->root;
    const char* title = v->tocSheetName ? v->tocSheetName : "toc";
    if (!v->tocPane->reset(b->et, tocRoot, title, v->tocSheet)) return -1;
    if (v->query) _BKLqueryUpdateToc(v->query, b, v->tocPane, -1);
    if (v->window) v->window->selectViewItem(1, v->tocSheetName);
    return 0;
}

int BKLresetRevelatoryView(_BklView* view, int on) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    if (on)
        v->flags |= BKL_VIEW_REVELATORY;
    else
        v->flags &= ~(long)BKL_VIEW_REVELATORY;
    return 0;
}

// ---- moving and drawing

int BKLscrollView(_BklView* view, unsigned long element, int forward) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->book || !v->textPane) return -1;
    // The element must lie in the view's subtree, from its root through the root's last
    // descendant; else 9, as for a bad root.
    if (element < v->root || element > ETgetLast(v->book->et, v->root)) return 9;
    v->textPane->moveToElement(element, 1, (char)forward);
    v->textPane->showElementStart(element);
    v->top = v->textPane->inqTopElement();
    return 0;
}

int BKLredrawView(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    v->textPane->redraw();
    return 0;
}

// Styles are reset before the rebuild, so the pane lays out with recomputed values, and the cached
// top is read afterwards.
int BKLrebuildView(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    STYLESreset(v->textSheet);
    v->textPane->rebuild();
    v->top = v->textPane->inqTopElement();
    return 0;
}

int BKLsetViewZoomFactor(_BklView* view, double factor) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textSheet) return -1;
    // Only the styles are changed and reset here; the text pane is not touched.
    STYLESsetZoomFactor(v->textSheet, factor);
    STYLESreset(v->textSheet);
    return 0;
}

int BKLzoomView(_BklView* view, double factor) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textSheet) return -1;
    STYLESzoom(v->textSheet, factor);
    STYLESreset(v->textSheet);
    return 0;
}

// ---- selection and copy

int BKLsetViewMode(_BklView* view, int mode) {
    _BklViewRec* v = _rec(view);
    // Only modes 0 and 1 are accepted.
    if (!v || !v->textPane || (mode != 0 && mode != 1)) return -1;
    v->textPane->setSelectionMode(mode);
    return 0;
}

int BKLgetViewSelection(_BklView* view, unsigned long* startElement, long* startOffset, unsigned long* endElement,
                        long* endOffset) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    unsigned long se = 0, ee = 0;
    long so = 0, eo = 0;
    // The outputs are written only when the pane reports a selection, and each may be null.
    if (!v->textPane->getSelectedRange(&se, &so, &ee, &eo)) return -1;
    if (startElement) *startElement = se;
    if (startOffset) *startOffset = so;
    if (endElement) *endElement = ee;
    if (endOffset) *endOffset = eo;
    return 0;
}

int BKLsetViewSelection(_BklView* view, unsigned long startElement, long startOffset, unsigned long endElement,
                        long endOffset) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    return v->textPane->setSelectedRange(startElement, startOffset, endElement, endOffset) ? 0 : -1;
}

int BKLcopyView(_BklView* view, int what) {
    _BklViewRec* v = _rec(view);
    // Accepts what from 0 to 4 only.
    if (!v || !v->textPane || what < 0 || what > 4) return -1;
    v->textPane->copy(what);
    return 0;
}

// ---- reports

int BKLreportTopPosition(_BklView* view, eid* element, char* buffer, int length) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->book || !v->textPane) return -1;
    eid top = v->textPane->inqTopElement();
    // A top of 0 means the pane shows nothing, and nothing is reported.
    if (!top) return -1;
    _report(v->book->et, _tagged(v->book->et, top), element, buffer, length);
    return 0;
}

int BKLreportBottomPosition(_BklView* view, eid* element, char* buffer, int length) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->book || !v->textPane) return -1;
    eid bottom = v->textPane->inqBottomElement();
    if (!bottom) return -1;
    // The bottom is reported by its container, whereas the top is reported by its nearest tagged
    // element.
    _report(v->book->et, ETgetContainer(v->book->et, bottom), element, buffer, length);
    return 0;
}

int BKLreportElementHeight(_BklView* view, eid element, int width) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane) return -1;
    return v->textPane->getElementHeight(element, width);
}

int BKLisElementVisible(_BklView* view, eid element) {
    _BklViewRec* v = _rec(view);
    // Returns 0 when the pane reports exactly 1 (visible) and -1 otherwise, including when there
    // is no pane.
    return v && v->textPane && v->textPane->isElementVisible(element) == 1 ? 0 : -1;
}

// One record of five ints per element from top to bottom inclusive: the element, then the four
// geometry values. For example, top 10 and bottom 12 give three records for 10, 11 and 12. An
// empty pane gives no records and returns 0. The caller frees the records with BKLfreeElemGeoms.
int BKLreportViewElements(_BklView* view, int** records, int* count) {
    _BklViewRec* v = _rec(view);
    if (!v || !v->textPane || !records || !count) return -1;
    *records = nullptr;
    *count = 0;
    eid top = v->textPane->inqTopElement();
    eid bottom = v->textPane->inqBottomElement();
    if (!top || !bottom || bottom < top) return 0;
    int n = (int)(bottom - top + 1);
    int* out = (int*)calloc((size_t)n, 5 * sizeof(int));
    if (!out) return -1;
    for (int i = 0; i < n; i++) {
        int* r = out + 5 * i;
        r[0] = (int)(top + i);
        v->textPane->getElementGeometry(top + i, &r[1], &r[2], &r[3], &r[4]);
    }
    *records = out;
    *count = n;
    return 0;
}

void BKLfreeElemGeoms(_BklView*, int* records) { free(records); }

// ---- contents pane

int BKLmapViewToc(_BklView* view) {
    // A view without a contents pane succeeds and does nothing.
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    if (v->tocPane) v->tocPane->map();
    return 0;
}

int BKLunmapViewToc(_BklView* view) {
    _BklViewRec* v = _rec(view);
    if (!v) return -1;
    if (v->tocPane) v->tocPane->unmap();
    return 0;
}
