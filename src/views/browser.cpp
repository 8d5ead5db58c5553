// The text view: construction, binding, the two orders of the layout records, hidden and breaking
// elements, moving to an element or a character, and the geometry inquiries (see browser.h).
#include "views/browser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/err.h"
#include "base/falloc.h"
#include "base/tree.h"
#include "engine/et.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "styles/styles.h"
#include "views/render.h"

namespace {

// Where a record stands in element order: kinds 8 to 14 belong to the end of their element.
unsigned long _place(const _BrowserGeomRec* r, _Et* et, bool* atEnd) {
    *atEnd = BrowserIsEndKind(r->kind);
    if (!*atEnd) return r->element;
    eid last = ETgetLast(et, r->element);
    return last ? last : r->element;
}

}  // namespace

// Element order of the layout records, used by the byElement tree. A record is placed first by
// element number, with end kinds placed at their element's last descendant. At the same place,
// start records come before end records, then lower kind first, then lower offset for text kinds
// only. For example, if element 10's subtree ends at 14, then 10's end record and 14's start
// record both place at 14, and the start comes first. The same pointer compares equal at once.
int _BROWSERecomp(void* pa, void* pb, void* data) {
    if (pa == pb) return 0;
    const _BrowserGeomRec* a = (const _BrowserGeomRec*)pa;
    const _BrowserGeomRec* b = (const _BrowserGeomRec*)pb;
    _Et* et = (_Et*)data;
    bool endA = false, endB = false;
    unsigned long pA = _place(a, et, &endA), pB = _place(b, et, &endB);
    if (pA != pB) return pA < pB ? -1 : 1;
    if (endA != endB) return endA ? 1 : -1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    // Two records of a non-text kind at the same place and of the same kind compare as equal,
    // whatever their offsets.
    if (BrowserIsTextKind(a->kind) && a->offset != b->offset) return a->offset < b->offset ? -1 : 1;
    return 0;
}

// Window order of the layout records, used by the byPosition tree: by top, then left, then the
// wider right edge first, then element, then kind. An icon record compares equal to any record on
// the same top whose left is at or to the right of its own, so it never sorts before such a
// record.
int _BROWSERgcomp(void* pa, void* pb, void*) {
    if (pa == pb) return 0;
    const _BrowserGeomRec* a = (const _BrowserGeomRec*)pa;
    const _BrowserGeomRec* b = (const _BrowserGeomRec*)pb;
    if (a->top != b->top) return a->top < b->top ? -1 : 1;
    if (a->left != b->left) {
        if (BrowserIsIconKind(a->kind) && a->left <= b->left) return 0;
        return a->left < b->left ? -1 : 1;
    }
    if (BrowserIsIconKind(a->kind)) return 0;
    if (a->right != b->right) return a->right > b->right ? -1 : 1;
    if (a->element != b->element) return a->element < b->element ? -1 : 1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Construction and binding.

Browser::Browser(Pg* application, Pfonts* f, Pcolors* c, char*, WinObj* parent, long flags)
    : MgrSwin("browser", application, parent, (flags & (BROWSER_HSCROLL | BROWSER_WIDE_CONTENT)) ? 3 : 2),
      fonts(f), colors(c) {
    // Only the two horizontal construction flags are kept; every other view flag starts clear.
    viewFlags = (unsigned long)flags & (BROWSER_HSCROLL | BROWSER_WIDE_CONTENT);
    // With wide content the horizontal bar comes up only when something is wider than the window.
    if (viewFlags & BROWSER_WIDE_CONTENT) unmanageSbar(MGR_BAR_HORIZONTAL);
    // Both trees are built in the arena, and the records they hold are allocated from it too. The
    // element tree gets its compare data, the element tree itself, only in init.
    err = ERRnew("Browser");
    arena = FALLOCnew();
    byPosition = TREEnew(0, _BROWSERgcomp, nullptr, arena);
    byElement = TREEnew(0, _BROWSERecomp, nullptr, arena);
    addCallback(1, (MgrScrollProc)_BROWSERhandleScroll, this);
    // The canvas callbacks and the drawing object exist only when the window has a canvas. Without
    // one, draw stays null and redraw does nothing.
    if (MgrCanvas* cv = getCanvas(nullptr)) {
        canvasObj = cv;
        cv->addCallback(MGR_KIND_RESIZE, _BROWSERhandleText, this);
        cv->addCallback(MGR_KIND_EXPOSE, _BROWSERhandleText, this);
        cv->addCallback(MGR_KIND_BUTTON, _BROWSERhandleText, this);
        cv->addCallback(MGR_KIND_KEY, _BROWSERhandleText, this);
        draw = new Pdraw(application, cv, nullptr);
        draw->imageText = 1;
    }
    // Bar 2 is the vertical bar over element numbers; init gives it its real range once the
    // subtree is known.
    _setValues(2, 0, 1, 10, 1);
    setSelfDestroy(0);
    setSelectionMode(-1);
}

// The owner procedures are cleared before the inline objects and the selection are torn down, so
// those steps find none to call.
Browser::~Browser() {
    movedCallback = nullptr;
    activatedCallback = nullptr;
    pointerCallback = nullptr;
    selectCallback = nullptr;
    resizeCallback = nullptr;
    annotCallback = nullptr;
    hscrollCallback = nullptr;
    inlineCreate = nullptr;
    inlineRefresh = nullptr;
    inlineDestroy = nullptr;
    _clearInlines();
    if (selection.flags & BROWSER_SEL_EXISTS) _unselectAll(0);
    // Every canvas callback kind, from 0 to MGR_KIND_COUNT - 1, is removed, so no event reaches
    // the view once it is gone.
    if (canvas) {
        for (int k = 0; k < MGR_KIND_COUNT; k++) canvas->removeCallback(k);
    }
    delete draw;
    draw = nullptr;
    // The trees go before the arena, whose memory holds the records they point to.
    TREEdestroy(byPosition);
    TREEdestroy(byElement);
    FALLOCdestroy(arena);
    delete render;
    render = nullptr;
    ERRdestroy(err);
}

void Browser::getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) {
    if (minWidth) *minWidth = BROWSER_MIN_WIDTH;
    if (minHeight) *minHeight = 200;
    if (maxWidth) *maxWidth = -1;
    if (maxHeight) *maxHeight = -1;
}

char Browser::showActive(char active) {
    WinObj::showActive(active);
    shownActive = active;
    return 1;
}

// Binds the view once. A second call while a layout engine exists fails with 6161; reset rebinds
// instead. Example: root 100 with last descendant 349 gives elementCount 250, a bar step of max(1,
// 250/20) = 12, and a bar maximum of 249 + 12 = 261.
int Browser::init(_Et* tree, unsigned long r, _Styles* s, void* client, BrowserMovedProc moved,
                  BrowserActivateProc activated, BrowserPointerProc pointer, BrowserSelectProc selectState,
                  BrowserResizeProc resized) {
    if (render) {
        ERRerrNum(err, 6161);
        return 0;
    }
    if (!s) {
        ERRerrNum(err, 6160, "style database");
        return 0;
    }
    if (!tree) {
        ERRerrNum(err, 6160, "element tree");
        return 0;
    }
    // A root of 0 is refused without asking the tree; a root whose last descendant is 0 is refused
    // too.
    eid last = r ? ETgetLast(tree, r) : 0;
    if (!r || !last) {
        ERRerrNum(err, 6160, "root");
        return 0;
    }
    et = tree;
    root = r;
    sheet = s;
    clientData = client;
    movedCallback = moved;
    activatedCallback = activated;
    pointerCallback = pointer;
    selectCallback = selectState;
    resizeCallback = resized;
    elementCount = (int)(last - root + 1);
    // This must happen before any record enters byElement, since the element compare asks this
    // tree for last descendants.
    TREEsetCompareData(byElement, et);
    // Until the first move, the top is the root with kind 0 and offset 0.
    memset(&topRecord, 0, sizeof topRecord);
    topRecord.element = (uint32_t)root;
    bottomRecord.element = 0;
    render = new Render(et, root, sheet, this);
    render->setWideBoxes((viewFlags & BROWSER_WIDE_CONTENT) != 0);
    extern void _BROWSERinstallHooks(Browser*);
    _BROWSERinstallHooks(this);
    int step = std::max(1, elementCount / 20);
    _setValues(2, 0, step, elementCount - 1 + step, -1);
    // Sizes already known are kept. Example: a canvas 150 wide gives windowWidth 200
    // (BROWSER_MIN_WIDTH) and paneWidth 150, so with wide content the pane shows 150 of a 200-wide
    // layout.
    if (canvas) {
        short x = 0, y = 0, w = 0, h = 0;
        WinObj* cv = nullptr;
        getDrawingRect(&cv, &x, &y, &w, &h);
        if (windowWidth <= 0) windowWidth = std::max((int)w, (int)BROWSER_MIN_WIDTH);
        if (windowHeight <= 0) windowHeight = h;
        if (paneWidth <= 0 && w > 0) paneWidth = w;
    }
    if (windowWidth < BROWSER_MIN_WIDTH) windowWidth = BROWSER_MIN_WIDTH;
    _setupHScroll();
    if (draw) draw->setBackground(nullptr);
    // The first layout starts at the root, drawn at once, moving forward.
    moveToElement(root, 0, 1);
    return 1;
}

// Rebinds the same element tree to a new root and sheet. It fails with 6163 when no tree is bound
// or the root has no last descendant. contentWidth is zeroed so the widths are measured again, and
// the old layout's records are dropped.
int Browser::reset(unsigned long r, _Styles* s, char move) {
    if (!s) {
        ERRerrNum(err, 6160, "style database");
        return 0;
    }
    eid last = (r && et) ? ETgetLast(et, r) : 0;
    if (!r || !last) {
        ERRerrNum(err, 6163, "EIDNULL");
        return 0;
    }
    root = r;
    sheet = s;
    elementCount = (int)(last - root + 1);
    if (render) render->reset(et, root, sheet);
    contentWidth = 0;
    _clear();
    int step = std::max(1, elementCount / 20);
    _setValues(2, 0, step, elementCount - 1 + step, -1);
    _setupHScroll();
    if (move) {
        moveToElement(root, 1, 1);
        // A sheet in which no element breaks a line gives the move nothing to stand on, and it draws
        // nothing: the window would keep the old layout's pixels, and a later exposure would lay the new
        // one out over them. The window is cleared and laid out again from the start of the element at
        // the top (the root when the top lies outside it).
        if (!(viewFlags & BROWSER_LAID_OUT)) {
            unsigned long top = _topElement();
            memset(&topRecord, 0, sizeof topRecord);
            // The old top is kept only when it lies in the new subtree. Example: with new root 500
            // and last 600, an old top of 120 becomes 500.
            topRecord.element = (uint32_t)(top >= root && top <= last ? top : root);
            topRecord.offset = -1;
            // No break moves the pen to the box's left edge: the first line starts there, as the others do.
            topRecord.left = BROWSER_MARGIN;
            bottomRecord.element = 0;
            redraw();
            _setBar();
        }
    }
    return 1;
}

// Only stores the list and the procedure; nothing is redrawn here.
int Browser::attachAnnots(_Annot* list, BrowserAnnotProc proc) {
    annots = list;
    annotCallback = proc;
    return 1;
}

void Browser::registerInlineProcs(BrowserInlineCreateProc create, BrowserInlineRefreshProc refresh,
                                  BrowserInlineDestroyProc destroy) {
    inlineCreate = create;
    inlineRefresh = refresh;
    inlineDestroy = destroy;
}

void Browser::setHScrollCallback(BrowserHScrollProc proc) { hscrollCallback = proc; }

// A top record of an end kind means the window begins after that element's subtree. Its last
// descendant is reported, for example 14 for the end of element 10 whose subtree ends at 14.
unsigned long Browser::_topElement() const {
    if (BrowserIsEndKind(topRecord.kind) && et) return ETgetLast(et, topRecord.element);
    return topRecord.element;
}

unsigned long Browser::inqTopElement() const { return _topElement(); }

// The vertical bar value is the top element's distance from the root, never below 0. Example: root
// 100 and top 130 give 30. Nothing happens before a root is bound.
void Browser::_setBar() {
    if (!root) return;
    long v = (long)_topElement() - (long)root;
    _setValues(2, std::max(0L, v), -1, -1, -1);
}

// Sets the horizontal layout and scroll widths in one of three modes: wide content, plain wrapping
// to the window, or a fixed layout width scrolled sideways. The scroll position always returns to
// 0.
void Browser::_setupHScroll() {
    hpos = 0;
    if (viewFlags & BROWSER_WIDE_CONTENT) {
        layoutWidth = windowWidth;
        // Measured only while contentWidth is below 1. Example: margin 25 + indent 40 + width 600
        // gives 665, plus 25 makes 690, so scrollWidth = max(windowWidth, 690).
        if (contentWidth < 1 && et && sheet) contentWidth = _widestGivenWidth() + BROWSER_MARGIN;
        scrollWidth = std::max(windowWidth, contentWidth);
        // The pane may be narrower than the least width the text is laid out in: then the text too is wider
        // than the pane, and the bar reaches its right end.
        int shown = _shownWidth();
        // barChanging marks the view's own showing or hiding of the bar, to tell it apart from
        // other bar changes.
        barChanging = true;
        // Example: a pane 500 wide over content 690 wide shows the bar with slider 500, range 690
        // and step 24.
        if (scrollWidth > shown) {
            _setValues(1, 0, std::max(1, shown), scrollWidth, 24);
            manageSbar(MGR_BAR_HORIZONTAL);
        } else {
            unmanageSbar(MGR_BAR_HORIZONTAL);
        }
        barChanging = false;
        return;
    }
    // Without either flag, text wraps to the window and no horizontal bar values are set.
    if (!(viewFlags & BROWSER_HSCROLL)) {
        layoutWidth = scrollWidth = windowWidth;
        return;
    }
    // Measured once, while layoutWidth is below 1. Each element contributes its left indent plus
    // its width, a missing or zero width counting as 50, and hidden elements included. Example:
    // indent 30 with width 400 gives 430, so layoutWidth is 480.
    if (layoutWidth < 1 && et && sheet) {
        int widest = 0;
        eid last = ETgetLast(et, root);
        for (eid e = root; e && e <= last; e++) {
            _StyleStruct* s = _style(e);
            if (!s) continue;
            int w = STYLESinqIntegerItem(s, STYLE_WIDTH);
            if (w <= 0) w = 50;
            widest = std::max(widest, STYLESinqIntegerItem(s, STYLE_LEFT_INDENT) + w);
        }
        layoutWidth = widest + 50;
    }
    if (layoutWidth < 1) layoutWidth = windowWidth;
    scrollWidth = layoutWidth;
    // The slider is the window width capped at the layout width and at least 1. Example: window
    // 800 over layout 480 gives 480.
    long slider = std::min((long)layoutWidth, std::max(1L, (long)windowWidth));
    _setValues(1, 0, slider, layoutWidth, 24);
}

// The width the pane shows of the layout: with wide content the canvas's own width, which may be below the
// least width the text is laid out in; otherwise the window width.
int Browser::_shownWidth() const {
    // An unknown pane width (below 1) falls back to the window width. Example: pane 150 and window
    // 200 give 150.
    if (!(viewFlags & BROWSER_WIDE_CONTENT) || paneWidth < 1) return windowWidth;
    return std::min(paneWidth, windowWidth);
}

// The right end, in layout coordinates, of the widest element of the subtree whose style gives it a width
// (its left margin, left indent and width); 0 when none has one. Hidden elements take no room.
int Browser::_widestGivenWidth() {
    int widest = 0;
    eid last = ETgetLast(et, root);
    for (eid e = root; e && e <= last; e++) {
        _StyleStruct* s = _style(e);
        // Elements without a style, and those whose hide letter is 'a', are skipped. Other hidden
        // letters still count here.
        if (!s || STYLESinqCharItem(s, STYLE_HIDE) == 'a') continue;
        int w = STYLESinqIntegerItem(s, STYLE_WIDTH);
        if (w > 0) widest = std::max(widest, BROWSER_MARGIN + STYLESinqIntegerItem(s, STYLE_LEFT_INDENT) + w);
    }
    return widest;
}

// ---------------------------------------------------------------------------------------------------------
// Records.

_BrowserGeomRec* Browser::_addRecord(const _BrowserGeomRec& r) {
    // One arena block per record, holding a copy of r. When allocation fails, nothing is inserted
    // and null is returned.
    _BrowserGeomRec* p = (_BrowserGeomRec*)FALLOCalloc(arena, (int)sizeof(_BrowserGeomRec), 1);
    if (!p) return nullptr;
    *p = r;
    void* inE = TREEinsert(byElement, p);
    void* inP = TREEinsert(byPosition, p);
    // recordsMade counts the record only when at least one tree returns the new pointer itself.
    // The arena block stays allocated either way until the next _clear.
    if (inE == p || inP == p) recordsMade++;
    return p;
}

void Browser::_deleteFromTree(_BrowserGeomRec* r) {
    if (!r) return;
    // A kind 6 record stands for a custom inline object. The object is removed, and the active
    // raster replaced if this record is active, before the record leaves the trees.
    if (r->kind == 6) {
        _removeCustomInline(r->element);
        if (r == activeRecord) _replaceCurActiveRaster();
    }
    // Deletion happens only when the search finds this very pointer, since an equal but different
    // record may be the one a tree holds.
    if (TREEsearch(byElement, r) == r) TREEdelete(byElement, r);
    if (TREEsearch(byPosition, r) == r) TREEdelete(byPosition, r);
}

// Copies the chosen order into a vector, so callers may change records while walking them.
std::vector<_BrowserGeomRec*> Browser::_records(bool elementOrder) const {
    std::vector<_BrowserGeomRec*> out;
    _Tree* t = elementOrder ? byElement : byPosition;
    TREEstartSeq(t, nullptr);
    void* p = nullptr;
    while (TREEnextSeq(t, &p)) out.push_back((_BrowserGeomRec*)p);
    return out;
}

// Only vertical coordinates move, so left and right stay as laid out. The break records are kept
// apart from the trees and are shifted separately.
void Browser::_reposition(int dy) {
    // Moving every record by the same distance keeps both orders.
    for (_BrowserGeomRec* r : _records(true)) {
        r->top += dy;
        r->bottom += dy;
        r->lineTop += dy;
        if (r->kind == 6) _repositionCustomInline(r->element, dy);
    }
    for (_BrowserGeomRec& b : breaks) {
        b.top += dy;
        b.bottom += dy;
        b.lineTop += dy;
    }
}

// Drops the whole layout. Custom inline objects go first, then the trees, then the arena that
// holds the records, whose pointers are invalid afterwards. Clearing BROWSER_LAID_OUT makes the
// next redraw lay out from topRecord instead of replaying records.
void Browser::_clear() {
    _resetInlines(0, 1);
    TREEreset(byPosition);
    TREEreset(byElement);
    breaks.clear();
    FALLOCclear(arena);
    // The hand cursor is restored only in motion mode, and only while it is shown.
    if ((viewFlags & BROWSER_MOTION) && handCursor) {
        setDrawingCursor(nullptr);
        handCursor = false;
    }
    viewFlags &= ~(unsigned long)BROWSER_LAID_OUT;
}

// ---------------------------------------------------------------------------------------------------------
// Styles, hidden and breaking elements.

_StyleStruct* Browser::_style(unsigned long eid, const char* sub) {
    // Null without a sheet, without a tree, or for element 0. sub is passed through to the style
    // query.
    if (!sheet || !et || !eid) return nullptr;
    return STYLESqueryStyle(sheet, sub, et, eid);
}

// Only the hide letters 'c' and 'a' count as hidden here. The letter is still reported for callers
// that also skip 't'. An element without a style reports 0 and is not hidden.
bool Browser::_hidden(unsigned long eid, char* letter) {
    _StyleStruct* s = _style(eid);
    char h = s ? STYLESinqCharItem(s, STYLE_HIDE) : 0;
    if (letter) *letter = h;
    return h == 'c' || h == 'a';
}

// Climbs parents while they are hidden and returns the highest hidden one. Example: 40 hidden, its
// parent 30 hidden, and 30's parent 20 shown give 30. A shown eid is returned as it is. The climb
// stops at the root, below it, at 0, or after 512 steps.
unsigned long Browser::_furthestHidden(unsigned long eid) {
    unsigned long found = eid;
    for (int depth = 0; eid >= root && eid && depth < 512; depth++) {
        if (!_hidden(eid)) break;
        found = eid;
        if (eid == root) break;
        eid = ETgetParent(et, eid);
    }
    return found;
}

// An element without a style reports 2255 with its type name and does not break. With a non-zero
// dir, hidden elements never break.
bool Browser::_isBreakingElement(unsigned long eid, _EtGen* seq, int dir) {
    _StyleStruct* s = _style(eid);
    if (!s) {
        const char* type = ETgetType(et, eid);
        ERRerrNum(err, 2255, type ? type : "");
        return false;
    }
    if (dir && _hidden(eid)) {
        if (seq) {
            unsigned long h = _furthestHidden(eid);
            // Skip the hidden subtree in the direction opposite to dir.
            if (dir > 0)
                ETskipSequence(seq, h, 1);
            else
                ETskipSequence(seq, h, -1);
        }
        return false;
    }
    // Column elements and character data never break lines.
    if (STYLESinqFlagItem(s, STYLE_FLAG_COLUMN)) return false;
    if (ETgetElementType(et, eid) & ET_CDATA) return false;
    char bb = STYLESinqCharItem(s, STYLE_BREAK_BEFORE);
    int space = STYLESinqIntegerItem(s, STYLE_SPACE_BEFORE);
    // A break needs break-before 'l' or 't', or a positive space before, and then either non-zero
    // line spacing or non-zero space. Example: 'l' with space 0 and spacing 0 does not break.
    if (!(bb == 'l' || bb == 't' || space > 0)) return false;
    return STYLESinqIntegerItem(s, STYLE_LINE_SPACING) != 0 || space != 0;
}

// Only the two whole-subtree searches (dir 2 from at or before the root, dir -2 from at or after
// the last element) use the memo; every other search runs directly.
unsigned long Browser::_getBreakingEid(unsigned long from, int dir) {
    if (!et || !root) return from;
    unsigned long last = ETgetLast(et, root);
    bool fromRoot = dir == 2 && from <= root, fromLast = dir == -2 && from >= last;
    if (!fromRoot && !fromLast) return _searchBreakingEid(from, dir);
    BreakingMemo& m = breakingMemo;
    long generation = STYLESinqGeneration(sheet), serial = ETgetSerial(et);
    // The memo is emptied when the sheet, the tree, the root, the sheet's generation or the tree's
    // serial differ from those it was filled for.
    if (m.sheet != sheet || m.et != et || m.root != root || m.generation != generation || m.serial != serial) {
        m = BreakingMemo{};
        m.sheet = sheet;
        m.et = et;
        m.root = root;
        m.generation = generation;
        m.serial = serial;
    }
    unsigned long& kept = fromRoot ? m.forward : m.backward;
    // A kept answer of 0 means not searched yet. A search never stores 0 here, since it falls back
    // to its clamped, non-zero start.
    if (kept) return kept;
    unsigned long found = _searchBreakingEid(from, dir);
    if (STYLESinqGeneration(sheet) != m.generation) {
        // The sheet started afresh during the search (first use with this tree): only this answer is of
        // the new generation.
        m.forward = m.backward = 0;
        m.generation = STYLESinqGeneration(sheet);
    }
    (fromRoot ? m.forward : m.backward) = found;
    return found;
}

// Clamps from into the subtree and climbs out of a hidden start, then walks the element sequence
// one way. It returns the first element, at a start event, that is shown and breaking.
unsigned long Browser::_searchBreakingEid(unsigned long from, int dir) {
    unsigned long eid_ = from;
    if (!et || !root) return eid_;
    unsigned long last = ETgetLast(et, root);
    if (eid_ < root) eid_ = root;
    if (eid_ > last) eid_ = last;
    unsigned long start = eid_;
    if (_hidden(eid_)) eid_ = _furthestHidden(eid_);
    _EtGen* gen = ETnewSequence(et, root, eid_, 1, dir > 0 ? 1 : -1, 1);
    unsigned long found = 0;
    eid e = 0;
    int ev = 0;
    while (gen && ETnextSequence(gen, &e, &ev)) {
        if (ev > 0) {
            char h = 0;
            bool hidden = _hidden(e, &h);
            if (h != 'a' && !hidden && _isBreakingElement(e, nullptr, 0)) {
                found = e;
                break;
            }
            // Forward, a hidden element's subtree is skipped at its start event. Backward, it is
            // skipped at its end event, which the walk meets first.
            if (dir > 0 && hidden) ETskipSequence(gen, e, -1);
        } else if (dir <= 0 && _hidden(e)) {
            ETskipSequence(gen, e, 1);
        }
    }
    ETdestroySequence(gen);
    if (found) return found;
    // With nothing found, dir 1 falls back to the last breaking element of the subtree and dir -1
    // to the first, both through the memo. Dirs 2 and -2 end here with the clamped start, so the
    // fallbacks never recurse further.
    if (dir == 1) return _getBreakingEid(last, -2);
    if (dir == -1) return _getBreakingEid(root, 2);
    return start;
}

// ---------------------------------------------------------------------------------------------------------
// Moving.

void Browser::moveToElement(unsigned long eid, char redrawNow, char forward) {
    if (!render) return;
    movedTo = 0;
    render->startEvent();
    forwardMove = forward;
    _moveToElement(eid, redrawNow, forward, 1, true);
    forwardMove = 0;
    render->endEvent();
    if (movedCallback) movedCallback(this, clientData, movedTo ? movedTo : _topElement(), 0);
}

// Public move to a character. It runs the same bracketing and report as the element move but
// leaves forwardMove unset.
void Browser::moveToElement(unsigned long eid, int offset, char redrawNow, char forward) {
    if (!render) return;
    movedTo = 0;
    render->startEvent();
    _moveToChar(eid, offset, redrawNow, forward);
    render->endEvent();
    if (movedCallback) movedCallback(this, clientData, movedTo ? movedTo : _topElement(), 0);
}

// Elements outside the subtree are ignored, and a hidden target is replaced by its highest hidden
// ancestor. dir is 1 or -1 with fallback, and 2 or -2 without, the sign following the direction.
void Browser::_moveToElement(unsigned long eid, char redrawNow, char forward, char fallback, bool publicMove) {
    if (!et || eid < root || eid > ETgetLast(et, root)) return;
    unsigned long target = _hidden(eid) ? _furthestHidden(eid) : eid;
    int dir = forward ? (fallback ? 1 : 2) : (fallback ? -1 : -2);
    if (!_style(target)) return;
    unsigned long b = _getBreakingEid(target, dir);
    char h = 0;
    _hidden(b, &h);
    // No move happens when the breaking element found is hidden with 'a' or does not break. This
    // can happen when a search without fallback returns its start.
    if (h == 'a' || !_isBreakingElement(b, nullptr, 0)) return;
    _StyleStruct* ts = _style(target);
    bool column = ts && STYLESinqFlagItem(ts, STYLE_FLAG_COLUMN);
    // True when the breaking element lies outside the target's own subtree.
    bool outside = b < target || b > ETgetLast(et, target);
    if (target != b && !column && (!forward || (publicMove && outside))) {
        // The nearest text at or before the target: the move becomes one to a character of it, so that the
        // line holding the target comes to the top rather than its block's first line.
        unsigned long text = 0;
        // The backward scan stops at b when b precedes the target, otherwise at the root, and
        // after at most 4096 elements. Texts hidden with 't', 'c' or 'a' and column texts are
        // passed over.
        unsigned long low = b <= target ? b : root;
        int steps = 0;
        for (unsigned long e = target; e >= low && e >= root && steps < 4096; e--, steps++) {
            char letter = 0;
            _hidden(e, &letter);
            if (letter == 't' || letter == 'c' || letter == 'a') {
                continue;
            }
            if (ETgetElementType(et, e) & ET_CDATA) {
                _StyleStruct* s = _style(e);
                if (s && STYLESinqFlagItem(s, STYLE_FLAG_COLUMN)) continue;
                text = e;
                break;
            }
            // Stops before the unsigned element count would wrap below 0.
            if (e == 0) break;
        }
        // Since the text is at or before the target, this moves only when the text precedes b.
        // Example: target 50, b 80, text 47 move to a character of 47. The offset is 0 when the
        // text is the target itself, otherwise its last character (119 for 120 characters).
        if (text && !(text <= b && b <= target)) {
            const char* t = ETgetText(et, text);
            int n = t ? (int)strlen(t) : 0;
            _moveToChar(text, text == target ? 0 : std::max(0, n - 1), redrawNow, forward);
            movedTo = target;
            return;
        }
    }
    // Moving to the element that is already the plain top record keeps the records, so redraw
    // replays them instead of laying out again.
    if (b != topRecord.element || topRecord.kind != 0) {
        memset(&topRecord, 0, sizeof topRecord);
        topRecord.element = (uint32_t)b;
        topRecord.offset = -1;
        _clear();
        bottomRecord.element = 0;
    }
    if (redrawNow) redraw();
    _setBar();
}

// Hidden and column targets become element moves with fallback. Otherwise the top becomes the
// start of the line holding the character, found by a measuring pass from the enclosing breaking
// element that feeds _lineCalc.
void Browser::_moveToChar(unsigned long eid, int offset, char redrawNow, char forward) {
    if (!et || eid < root || eid > ETgetLast(et, root)) return;
    char letter = 0;
    _hidden(eid, &letter);
    _StyleStruct* s = _style(eid);
    if (letter == 't' || letter == 'c' || letter == 'a' || (s && STYLESinqFlagItem(s, STYLE_FLAG_COLUMN))) {
        _moveToElement(eid, redrawNow, forward, 1);
        return;
    }
    // The line search walks forward from the breaking element, so it must start at or before eid: the
    // block that holds the character, whichever way the move goes.
    (void)forward;
    unsigned long b = _getBreakingEid(eid, -1);
    const char* text = ETgetText(et, eid);
    int n = text ? (int)strlen(text) : 0;
    memset(&topRecord, 0, sizeof topRecord);
    topRecord.element = (uint32_t)b;
    if (n > 0) {
        topRecord.kind = 5;
        // An offset past the text's end starts the text from 0. Example: 10 characters and offset
        // 12 give 0.
        topRecord.offset = offset > n ? 0 : offset;
        lineSearchState = 1;
        lineTarget = eid;
        lineTargetOffset = offset;
        line.open = false;
        viewFlags &= ~(unsigned long)(BROWSER_LINE_FOUND | BROWSER_STOP);
        if (layoutWidth >= 1 && render) {
            // Columns are reset before and after, so the pass starts outside any column and leaves
            // none open.
            render->inColumns = 0;
            _EtGen* gen = ETnewSequence(et, root, b, 1, 1, 0);
            ::eid e = 0;
            int ev = 0;
            int x = 0, y = 0, maxY = 0;
            while (gen && ETnextSequence(gen, &e, &ev)) {
                // The pass ends at the first element start beyond both the target and the breaking
                // element's subtree, or once _lineCalc sets BROWSER_STOP.
                if (ev > 0 && e > eid && e > ETgetLast(et, b)) break;
                render->drawElement(e, 0, 0, 0x7fff, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN,
                                    1036 | (ev < 0 ? 0x20 : 0), &x, &y, &maxY);
                if (viewFlags & BROWSER_STOP) break;
            }
            ETdestroySequence(gen);
            render->inColumns = 0;
        }
        lineSearchState = 0;
        viewFlags &= ~(unsigned long)BROWSER_STOP;
    } else {
        // An empty text has no character to stand on, so the top is its breaking element from the
        // start.
        topRecord.offset = -1;
    }
    _clear();
    bottomRecord.element = 0;
    if (redrawNow) redraw();
    _setBar();
}

// The line calculation of the line search: text pieces arrive in layout order instead of being drawn.
void Browser::_lineCalc(unsigned long element, int offset, int length, int x, int baseline, int descent, int kind) {
    if (viewFlags & BROWSER_STOP) return;
    if (!line.open || baseline > line.bottom) {
        line.open = true;
        line.kind = kind;
        line.element = element;
        line.offset = offset;
        line.length = length;
        line.x = x;
        line.y = baseline;
        line.bottom = baseline + descent;
    }
    // Each piece of the target starting at or before the target offset makes the open line's first
    // piece the top. The search stops at the piece that reaches past that offset (offset 30,
    // length 20, target 35), or at the first later element once a line was found.
    if (element == lineTarget && offset <= lineTargetOffset) {
        memset(&topRecord, 0, sizeof topRecord);
        // The line begins with its first piece: a derived text keeps its kind, so the layout resumes there.
        topRecord.kind = line.kind;
        topRecord.element = (uint32_t)line.element;
        topRecord.offset = line.offset;
        topRecord.left = line.x;
        viewFlags |= BROWSER_LINE_FOUND;
        if (offset + length > lineTargetOffset) {
            viewFlags |= BROWSER_STOP;
            if (render) render->abort();
        }
    } else if ((viewFlags & BROWSER_LINE_FOUND) && element > lineTarget) {
        viewFlags |= BROWSER_STOP;
        if (render) render->abort();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Geometry.

int Browser::getElementHeight(unsigned long eid, int width) {
    // Lays the element out alone, outside columns, and returns the larger of its final y and maxY.
    // A width at or below 0 means layoutWidth. It returns -1 for element 0 or when no layout
    // engine exists.
    if (!eid || !render) return -1;
    if (width <= 0) width = layoutWidth;
    int x = 0, y = 0, maxY = 0;
    render->inColumns = 0;
    render->drawElement(eid, 0, 0, 0x7fff, BROWSER_MARGIN, width - BROWSER_MARGIN, 12, &x, &y, &maxY);
    render->inColumns = 0;
    return std::max(y, maxY);
}

// Unites every record of the element. Example: records (25,10)-(300,30) and (25,30)-(120,50) give
// x 25, y 10, w 275, h 40. It returns 0 with the outputs untouched when the element has no record.
char Browser::getElementGeometry(unsigned long eid, int* x, int* y, int* w, int* h) {
    bool any = false;
    int l = 0, t = 0, r = 0, b = 0;
    for (_BrowserGeomRec* p : _records(true)) {
        if (p->element != eid) continue;
        if (!any) {
            l = p->left, t = p->top, r = p->right, b = p->bottom;
            any = true;
        } else {
            l = std::min(l, (int)p->left);
            t = std::min(t, (int)p->top);
            r = std::max(r, (int)p->right);
            b = std::max(b, (int)p->bottom);
        }
    }
    if (!any) return 0;
    if (x) *x = l;
    if (y) *y = t;
    if (w) *w = r - l;
    if (h) *h = b - t;
    return 1;
}

char Browser::isElementVisible(unsigned long eid) {
    int x = 0, y = 0, w = 0, h = 0;
    // An element with records is visible when its bottom is within the window height.
    if (getElementGeometry(eid, &x, &y, &w, &h)) return y + h <= windowHeight ? 1 : 0;
    if (!render || !et) return 0;
    unsigned long top = _topElement();
    // Without records, an element before the top is not visible. Otherwise the layout is walked
    // from the top until the element starts, until y passes the window, or until a later element
    // starts.
    if (eid < top) return 0;
    _EtGen* gen = ETnewSequence(et, root, top, 1, 1, 1);
    ::eid e = 0;
    int ev = 0;
    int px = 0, py = 0, maxY = 0;
    char visible = 0;
    render->inColumns = 0;
    while (gen && ETnextSequence(gen, &e, &ev)) {
        render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN, ev > 0 ? 20 : 36,
                            &px, &py, &maxY);
        if (e == eid && ev > 0) {
            visible = maxY >= 0 && maxY <= windowHeight;
            break;
        }
        if (py > windowHeight || (ev > 0 && e > eid)) break;
    }
    ETdestroySequence(gen);
    render->inColumns = 0;
    return visible;
}

// The answer is kept in bottomRecord.element until a move, reset or rebuild zeroes it. Otherwise
// it is the last element, by start event, whose layout finished within the window height, or the
// top when none did.
unsigned long Browser::inqBottomElement() {
    if (bottomRecord.element) return bottomRecord.element;
    if (!render || !et) return 0;
    unsigned long top = _topElement();
    _EtGen* gen = ETnewSequence(et, root, top, 1, 1, 1);
    eid e = 0; unsigned long result = top;
    int ev = 0;
    int px = 0, py = 0, maxY = 0;
    render->inColumns = 0;
    while (gen && ETnextSequence(gen, &e, &ev)) {
        unsigned long done = render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN,
                                                 layoutWidth - BROWSER_MARGIN, ev > 0 ? 20 : 36, &px, &py, &maxY);
        if (std::max(py, maxY) > windowHeight) break;
        if (ev > 0 && done) result = done;
    }
    ETdestroySequence(gen);
    render->inColumns = 0;
    bottomRecord.element = (uint32_t)result;
    return result;
}

// Throws the layout away and lays the window out again from the same place.
void Browser::rebuild() {
    _clear();
    // A zoom or a sheet change can change the widths given to elements: they are measured again.
    if (viewFlags & BROWSER_WIDE_CONTENT) {
        contentWidth = 0;
        _setupHScroll();
    }
    unsigned long top = _topElement();
    if (top > root) {
        // The block that holds the top is laid out again from its start, breaks and indents included: an
        // offset inside it would resume the block without its start, at the window's edge.
        unsigned long block = _getBreakingEid(top, -1);
        // The offset survives only when the top record is already that block's plain element
        // record. Example: a kind 5 top in text 130 of block 120 becomes element 120 with offset
        // -1.
        bool same = topRecord.kind == 0 && topRecord.element == block;
        int offset = same ? topRecord.offset : -1;
        memset(&topRecord, 0, sizeof topRecord);
        topRecord.element = (uint32_t)block;
        topRecord.offset = offset;
    }
    bottomRecord.element = 0;
    redraw();
    // The selection owner is told of the selection state once the new layout is drawn.
    _selectNotify();
}

// Clears the window and then either replays the kept records over the whole window height or, with
// none kept, lays out from the top record and marks the view laid out. Without a drawing object,
// nothing happens.
void Browser::redraw() {
    if (!draw) return;
    draw->clearWindow();
    if (viewFlags & BROWSER_LAID_OUT) {
        _redrawArea(0, windowHeight, 0);
    } else if (render && root) {
        _redraw(topRecord.left, topRecord.lineTop, windowHeight, topRecord.element, topRecord.offset, 0,
                topRecord.kind);
        viewFlags |= BROWSER_LAID_OUT;
    }
}

// The count grows even when no application is bound to ring the bell.
void Browser::_beep() {
    bellsRung++;
    if (pg) pg->beep(50, 1);
}
