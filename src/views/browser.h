// The formatted text view: a scrolled window that lays one element subtree of a book out with the layout
// engine, never more than the window shows. Every piece drawn (text, rule, icon, annotation mark) is kept as
// a layout record in two orders, by position on the window and by place in the book; scrolling, exposure,
// pointer hits, selections and search hits are answered from those records.
//
// Positions in the subtree are element numbers plus a character offset; the top record says where the
// window begins (kind 0 offset -1: an element from its start; kind 5 with an offset: a character of a text).
//
// Decisions kept here:
// - inqBottomElement walks with the element-only mode (20), as isElementVisible does: the whole-element
//   mode would count the children's heights twice.
// - inqTopElement reports the element the window begins with, for the toolkit's view record.
// - The location property "SGML_LOC" is parsed bounded, and its element numbers must lie in this view's
//   subtree; annotation types and icon names holding "/" or ".." are refused as icon names.
// - Backward searches for the line above the top are bounded: at most BROWSER_MAX_BACK_STEPS breaking
//   elements are tried before the view gives up with the bell; the backward walk of a page up lays out at
//   most BROWSER_MAX_PAGE_EVENTS element events.
// - An inline raster has no window of its own, so switching the active look draws nothing: the switching
//   byte is set only around the switch itself and never left to hold back later exposures.
// - The inline cache keeps at most BROWSER_INLINE_CACHE objects; when the oldest is the active raster the
//   next oldest goes instead, so the cache never grows beyond its size.
// - A window laid out from the start of an element whose first piece is an inline object at the top steps
//   through that object line by line, as when the object itself is the top record.
// - The backward search for the line above takes a text figure as one object (like a picture), not line by
//   line: laid out again it is always drawn whole from its first line.
// - Inline figure names are those paper output reads (views/figurepath.h: ".." parts refused with 2345,
//   absolute names kept and noted with 1345). A "text" inline is read up to BROWSER_INLINE_TEXT_CAP bytes; an equation's "target" must lie in
//   the view's subtree.
// - A figure file that cannot be read (missing, not a regular file, not a figure) takes no room and is
//   reported once per view with why (2347, to the owner's figureCallback), not at every redraw.
#ifndef TAVORIN_VIEWS_BROWSER_H
#define TAVORIN_VIEWS_BROWSER_H

#include <set>
#include <string>
#include <vector>

#include "engine/et.h"
#include "gui/mgrswin.h"
#include "styles/styles.h"

class Pg;
class Pfonts;
class Pcolors;
class Pdraw;
class Render;
class Raster;
struct Pfont;
struct _Falloc;
struct _Tree;
struct _Ilist;
struct _Annot;
struct _IndexQuery;
struct _MgrEvent;
struct _Err;

// View flags.
enum {
    BROWSER_POINTER_MODE = 0x1,
    BROWSER_LAID_OUT = 0x2,
    BROWSER_CHECK_SCAN = 0x4,
    BROWSER_MOTION = 0x8,
    BROWSER_INLINE_TEXT = 0x10,
    BROWSER_STOP = 0x20,
    BROWSER_LINE_FOUND = 0x40,
    BROWSER_PAGE_UP_SCAN = 0x80,
    BROWSER_HSCROLL = 0x800,
    // Construction flag: text wraps to the window, while elements of a given width (the columns of a table)
    // keep it past the window's right edge; the horizontal bar is shown while the widest of them, or the text
    // laid out at the least width in a narrower pane, does not fit the pane.
    BROWSER_WIDE_CONTENT = 0x1000
};

enum { BROWSER_MIN_WIDTH = 200, BROWSER_MARGIN = 25, BROWSER_LINE_STEP = 24, BROWSER_MAX_BACK_STEPS = 256,
       BROWSER_MAX_PAGE_EVENTS = 20000,
       BROWSER_SELECTION_CUT = 8192 };

// One piece laid out on the window.
struct _BrowserGeomRec {
    int32_t kind;
    uint32_t element;
    int32_t offset;
    int32_t length;
    int32_t left, top, right, bottom;
    int32_t lineTop;
    int32_t extra;
    char inColumn;
};

struct _BrowserSelectRec {
    _BrowserGeomRec start;
    _BrowserGeomRec end;
    int form;
    int flags;
};

// Selection flags.
enum { BROWSER_SEL_PROGRESS = 0x1, BROWSER_SEL_EXISTS = 0x2, BROWSER_SEL_START_MOVES = 0x4,
       BROWSER_SEL_USER = 0x20, BROWSER_SEL_HIT = 0x12 };

class Browser;
typedef void (*BrowserMovedProc)(Browser*, void*, unsigned long element, int how);
typedef void (*BrowserActivateProc)(Browser*, void*, unsigned long element, int how);
typedef void (*BrowserPointerProc)(Browser*, void*, unsigned long element, int press, int x, int y);
typedef void (*BrowserSelectProc)(Browser*, void*, char text, char icon, char annot, char any, char copied);
typedef void (*BrowserResizeProc)(Browser*, void*, int width, int height);
typedef void (*BrowserAnnotProc)(Browser*, void*, unsigned long element, int how);
typedef void (*BrowserHScrollProc)(Browser*, void*, long position, long width);
// A figure file the view cannot read (its path and why, VIEWSfigureProblem), once per file.
typedef void (*BrowserFigureProc)(Browser*, void*, const char* path, const char* reason);
// Owner procedures of "custom" inline objects: create (returns true when a widget was made), refresh, destroy.
typedef char (*BrowserInlineCreateProc)(Browser*, void*, const char* script, WinObj* parent, int width,
                                        WinObj** widget, void** data);
typedef void (*BrowserInlineRefreshProc)(Browser*, void*, const char* script, int width, WinObj* widget,
                                         void* data);
typedef void (*BrowserInlineDestroyProc)(Browser*, void*, WinObj* widget, void* data);

// One loaded inline object of the view's cache.
enum { BROWSER_INLINE_RASTER, BROWSER_INLINE_TEXT_FILE, BROWSER_INLINE_VECTOR, BROWSER_INLINE_EQUATION,
       BROWSER_INLINE_CUSTOM, BROWSER_INLINE_OTHER };
struct BrowserInlineEntry {
    std::string name;  // "type script", or "type script ceid=element" for custom objects
    int type;
    void* object;      // Raster*, Cgm*, Eqn* or a custom record
    bool scaled;       // a raster's "scale"/"maxheight" were applied
};
// The inline cache keeps at most this many objects.
enum { BROWSER_INLINE_CACHE = 4, BROWSER_INLINE_TEXT_CAP = 256 * 1024 };

// The first blank-delimited word of an inline value into type (size bytes); returns the text after it.
const char* _BROWSERparseInlineScript(const char* value, char* type, int size);
class Render;
// Hook 7 of the layout engine: an inline object.
void _BROWSERinline(Render* r, void* client, const char* type, const char* script, unsigned long element,
                    int available, int* x, int* y, int* maxY, int offset, int mode);

// The horizontal scroll position that brings a target, from left to right in layout coordinates, into a pane
// `pane` pixels wide that is scrolled to `hpos`, over content `scrollWidth` wide. A target that the pane
// shows at its left edge, its end BROWSER_MARGIN or more inside the right edge, brings the pane back to its
// left edge (0), even when the present position shows it too: text wrapped to the pane around it then shows
// whole. Any other target wholly in the pane leaves the position as it is; one outside has its end come
// BROWSER_MARGIN inside the pane's right edge, so that as much as fits of what stands left of it shows too,
// or, when it is too wide for that, its start BROWSER_MARGIN inside the left edge. The result lies between
// 0 and scrollWidth - pane.
long BrowserHScrollToShow(long hpos, int pane, int left, int right, long scrollWidth);

// Record kinds: the layout engine's parts.
inline bool BrowserIsTextKind(int kind) { return kind == 4 || kind == 5 || kind == 9; }
inline bool BrowserIsIconKind(int kind) { return kind == 3 || kind == 7; }
inline bool BrowserIsEndKind(int kind) { return kind >= 8 && kind <= 14; }
inline bool BrowserIsBreakKind(int kind) { return kind == 2 || kind == 14; }

// The two orders of the records (compare functions of the trees; data is the element tree).
int _BROWSERecomp(void* a, void* b, void* et);
int _BROWSERgcomp(void* a, void* b, void* unused);
void _BROWSERhandleScroll(Mgr* window, void* view, long bar, int action, long value);
void _BROWSERhandleText(Mgr* canvas, void* view, _MgrEvent* event);

class Browser : public MgrSwin {
  public:
    Browser(Pg* pg, Pfonts* fonts, Pcolors* colors, char* name, WinObj* parent, long flags);
    ~Browser() override;

    void getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) override;
    char showActive(char active) override;

    // ---- binding
    int init(_Et* et, unsigned long root, _Styles* sheet, void* client, BrowserMovedProc moved,
             BrowserActivateProc activated, BrowserPointerProc pointer, BrowserSelectProc selectState,
             BrowserResizeProc resized);
    int reset(unsigned long root, _Styles* sheet, char move);
    int attachAnnots(_Annot* annots, BrowserAnnotProc proc);
    void registerInlineProcs(BrowserInlineCreateProc create, BrowserInlineRefreshProc refresh,
                             BrowserInlineDestroyProc destroy);
    void setHScrollCallback(BrowserHScrollProc proc);
    int forceHighlight(char) { return 1; }
    void rebuild();
    void redraw();

    // ---- moving and geometry
    void moveToElement(unsigned long eid, char redraw, char forward);
    void moveToElement(unsigned long eid, int offset, char redraw, char forward);
    int getElementHeight(unsigned long eid, int width);
    char getElementGeometry(unsigned long eid, int* x, int* y, int* w, int* h);
    char isElementVisible(unsigned long eid);
    unsigned long inqBottomElement();
    unsigned long inqTopElement() const;
    void hscroll(long position);
    // Scrolls sideways, when the element's first laid-out piece lies outside the pane, to bring it in.
    void showElementStart(unsigned long eid);

    // ---- selection and copy
    int getSelectedRange(unsigned long* startElement, long* startOffset, unsigned long* endElement,
                         long* endOffset);
    int setSelectedRange(unsigned long startElement, long startOffset, unsigned long endElement, long endOffset);
    char isSelected() const { return (selection.flags & BROWSER_SEL_EXISTS) ? 1 : 0; }
    int inqItemSelected() const;
    void setStandardSelectionMode(int form) { selection.form = form; }
    char* getSelectedText(int form);
    void copy(int form);
    char getCopiedRange(unsigned long* startElement, long* startOffset, unsigned long* endElement,
                        long* endOffset);
    void clearCopiedRange();

    // ---- input and hits
    void setSelectionMode(int mode);
    void setLookup(_IndexQuery* query, char redraw);
    int first();
    int next();
    int previous();

    // ---- state
    Pfont* currentFont = nullptr;
    unsigned long viewFlags = 0;
    WinObj* canvasObj = nullptr;
    Pdraw* draw = nullptr;
    int windowWidth = 0, windowHeight = 0;
    int reportedWidth = 0, reportedHeight = 0;
    // The canvas's own width (0 while unknown): below BROWSER_MIN_WIDTH the text is still laid out
    // windowWidth wide, wider than the pane shows.
    int paneWidth = 0;
    _Falloc* arena = nullptr;
    _Tree* byPosition = nullptr;
    _Tree* byElement = nullptr;
    Raster* activeRaster = nullptr;
    _BrowserGeomRec* activeRecord = nullptr;
    char switchingActive = 0;
    int inputState = 0;
    _BrowserGeomRec lastHit{};
    char autoScrolling = 0;
    void* clientData = nullptr;
    BrowserMovedProc movedCallback = nullptr;
    BrowserHScrollProc hscrollCallback = nullptr;
    BrowserActivateProc activatedCallback = nullptr;
    BrowserPointerProc pointerCallback = nullptr;
    BrowserSelectProc selectCallback = nullptr;
    BrowserResizeProc resizeCallback = nullptr;
    BrowserAnnotProc annotCallback = nullptr;
    // Told of each figure file the view cannot read; without it the view reports 2347 itself.
    BrowserFigureProc figureCallback = nullptr;
    BrowserInlineCreateProc inlineCreate = nullptr;
    BrowserInlineRefreshProc inlineRefresh = nullptr;
    BrowserInlineDestroyProc inlineDestroy = nullptr;
    std::vector<BrowserInlineEntry> inlines;  // loaded inline objects, most recent first
    std::set<std::string> figuresTold;         // figure files found unreadable and reported
    _Annot* annots = nullptr;
    Pfonts* fonts = nullptr;
    Pcolors* colors = nullptr;
    _Et* et = nullptr;
    _Styles* sheet = nullptr;
    unsigned long root = 0;
    Render* render = nullptr;
    int elementCount = 0;
    long hpos = 0;
    int layoutWidth = 0;
    // With wide content: the right end of the widest element of a given width plus the margin (0 while not
    // yet measured for the present root and sheet), and the width the horizontal bar scrolls over.
    int contentWidth = 0;
    int scrollWidth = 0;
    bool barChanging = false;  // set while the view itself shows or hides its horizontal bar
    char shownActive = 0;
    _IndexQuery* query = nullptr;
    _BrowserSelectRec selection{};
    _BrowserSelectRec highlightWork{};
    _BrowserGeomRec topRecord{};
    _BrowserGeomRec bottomRecord{};
    unsigned long movedTo = 0;
    char forwardMove = 0;
    // Line search: target, and the current line (element, offset, length, x, baseline, bottom).
    int lineSearchState = 0;
    unsigned long lineTarget = 0;
    int lineTargetOffset = 0;
    struct {
        unsigned long element;
        int offset, length, x, y, bottom, kind;
        bool open;
    } line{};
    int currentHit[6] = {};
    int pending[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<_BrowserGeomRec> breaks;  // break records of the visible area in element order
    _Err* err = nullptr;
    // Records laid out since the view was made (for tests and the bench: only what came into view).
    long recordsMade = 0;
    // Times the bell rang (a step that cannot move).
    long bellsRung = 0;
    // Selections cut at BROWSER_SELECTION_CUT bytes and reported so.
    long cutsReported = 0;
    // Highlight sequence state (0 finished, 1 selection then hits, -1 selection only, 2 first hit, 4 more).
    int highlightState = 0;
    _BrowserSelectRec hitRanges[1]{};

    // ---- internals, public for the hooks, the probe and the tests
    _StyleStruct* _style(unsigned long eid, const char* sub = nullptr);
    Pfont* _inqFont(_StyleStruct* style);
    struct Pcolor* _inqForeground(_StyleStruct* style);
    bool _hidden(unsigned long eid, char* letter = nullptr);
    unsigned long _furthestHidden(unsigned long eid);
    bool _isBreakingElement(unsigned long eid, struct _EtGen* seq, int dir);
    unsigned long _getBreakingEid(unsigned long eid, int dir);
    // The fallback searches of _getBreakingEid (from the root forward, from the last element backward) walk
    // up to the whole subtree; their answers are kept while the tree, the root and the sheet's generation
    // stay, so that a move into a part without breaking elements does not walk the book again.
    struct BreakingMemo {
        _Styles* sheet = nullptr;
        _Et* et = nullptr;
        long generation = -1, serial = -1;
        unsigned long root = 0;
        unsigned long forward = 0, backward = 0;  // 0: not searched yet
    } breakingMemo;
    unsigned long _searchBreakingEid(unsigned long eid, int dir);
    void _moveToElement(unsigned long eid, char redraw, char forward, char fallback, bool publicMove = false);
    void _moveToChar(unsigned long eid, int offset, char redraw, char forward);
    void _lineCalc(unsigned long element, int offset, int length, int x, int baseline, int descent, int kind);
    void _clear();
    void _setupHScroll();
    int _widestGivenWidth();
    int _shownWidth() const;
    void _setBar();
    unsigned long _topElement() const;
    _BrowserGeomRec* _addRecord(const _BrowserGeomRec& r);
    void _deleteFromTree(_BrowserGeomRec* r);
    void _reposition(int dy);
    std::vector<_BrowserGeomRec*> _records(bool byElementOrder) const;
    unsigned long _redraw(int x, int y, int limit, unsigned long element, int offset, int mode, int kind);
    void _drawText(_StyleStruct* style, const char* text, int length, int x, int y, unsigned long element,
                   int offset, int kind, char noRecord, int flags, char engineMeasured);
    void _drawLine(_StyleStruct* style, unsigned long element, int offset, int x1, int y1, int x2, int y2,
                   int recordKind, int flags, int kind);
    int _drawIcon(_StyleStruct* style, unsigned long element, int x, int y, const char* name, const char* second,
                  char script, int recordKind, int flags);
    int _drawAnnot(unsigned long element, int* x, int y, int* bottom, int recordKind, int flags);
    void _drawSkippedMarks(unsigned long element, int x, int y, int* maxY, int mode);
    char* _getText(const _BrowserGeomRec* r, _StyleStruct** styleOut);
    void _redrawRecord(const _BrowserGeomRec* r, int skip, int flags, int upTo = -1);
    void _redrawArea(int top, int bottom, int flags);
    void _redrawBand(int top, int bottom, const _BrowserGeomRec* before);
    void _redrawRegion(const _BrowserGeomRec& from, const _BrowserGeomRec& to);
    void _handleExpose(int x, int y, int width, int height, int count);
    void _handleResize(int width, int height);
    void _checkRecord(unsigned long element, int offset, int kind, char inColumn, int x, int top, int bottom,
                      int lineTop, int extra);
    void _breakBefore(unsigned long element, int x, int top, int bottom, int kind, char skip, int flags);
    // Scrolling.
    void _scroll(unsigned long bar, int action, long value);
    void _incrDown(long* dx = nullptr, long* dy = nullptr);
    void _incrUp(long* dx = nullptr, long* dy = nullptr);
    void _pageDown();
    void _pageUp();
    bool _getPreviousRecord(_BrowserGeomRec* out, int* distance);
    void _beep();
    void _restartAt(const _BrowserGeomRec& top);
    void _continueRedrawAfterColumn(_BrowserGeomRec* record, int y);
    void _incrDownInColumn(_BrowserGeomRec* record, int dy);
    void _pageDownInColumn(_BrowserGeomRec* record);
    bool _inlineOKtoDrawAtOffset(unsigned long element);
    _BrowserGeomRec* _findInTree(const _BrowserGeomRec& probe);
    // Inline objects.
    void _renderInline(const char* type, const char* script, unsigned long element, int width, int* x, int* y,
                       int* bottom, int recordKind, int offset, int flags);
    bool _inlinePath(const char* script, unsigned long element, char* path, int size);
    void _unreadableFigure(const char* path);
    void _inlineRaster(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                       int* y, int* bottom, int offset, int flags, void** made);
    void _inlineCgm(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                    int* y, int* bottom, int offset, int flags, void** made);
    void _inlineText(const char* script, unsigned long element, int* x, int* y, int* bottom, int offset, int flags);
    void _inlineEqn(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                    int* y, int* bottom, int offset, int flags, void** made);
    void _inlineCustom(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                       int* y, int* bottom, int flags, void** made);
    void _cacheInline(const std::string& name, int type, void* object);
    void _clearInline(void* object, int type);
    void _clearInlines();
    void _resetInlines(char rasters, char custom);
    void _repositionCustomInline(unsigned long element, int dy);
    void _removeCustomInline(unsigned long element);
    void _replaceCurActiveRaster();
    // The inline object laid out during a page-up scan: element, height + 1 and x (element 0: none).
    struct {
        unsigned long element;
        int height, x;
    } pageUpNote{};
    // Inline objects loaded since the view was made (for tests: cached objects are not loaded again).
    long inlinesLoaded = 0;
    // Selection.
    int _checkHit(int x, int y, _BrowserGeomRec* r);
    void _startSelection(int x, int y, int time, _BrowserGeomRec* r);
    void _continueSelection(int x, int y, _BrowserGeomRec* r);
    void _endSelection(int x, int y, int time);
    void _handleDouble(int x, int y, _BrowserGeomRec* r, char extend);
    void _unselectAll(char redraw);
    void _selectNotify();
    char* _getSelection(bool tags, bool formatted);
    // Whether a text is hidden because its parent shows an inline object in its place (an equation).
    bool _showsAsObject(unsigned long element);
    void _startHighlightSequence(int mode);
    int _nextHighlightSequence(_BrowserSelectRec* range, char* hit);
    int _positionCompare(int kindA, unsigned long a, int offA, int kindB, unsigned long b, int offB) const;
    // Input.
    _BrowserGeomRec* _recordAt(int x, int y);
    void _handleButton(int x, int y, int press, int buttons, int modifiers, int time, char isDouble);
    void _handleMotion(int x, int y);
    void _handleKey(int code);
    bool _isLink(unsigned long element, bool* iconOutside);
    void _moveToHit(const int* found, char redraw);
    void _hscrollToShow(int left, int right);
    int _pieceX(const _BrowserGeomRec* r, int chars);

    int lastEventTime = 0;
    // Whether the pointer was dragged with the first button since its last press (a double click's release
    // where it was pressed leaves the word it selected whole).
    bool draggedSincePress = false;
    // Whether the last press on text started a selection there (not a double click's word): released without
    // a drag, it was a click, which selects nothing and leaves PRIMARY to whichever program holds it.
    bool pressStartedSelection = false;
    bool handCursor = false;
};

#endif
