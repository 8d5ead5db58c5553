// The layout engine of the book views.
//
// A Render walks an element subtree of an open book in document order, asks the style sheet for each
// element's computed style and turns elements into lines of text, rules, icons and inline objects. It draws
// nothing itself: every measurement and every piece of output goes through ten numbered hooks that its
// client installs (the text view, the contents view and the paper output each own one). Units are the
// client's device units, y growing downwards. The engine is free of X: tests drive it with hooks of fixed
// metrics.
//
// Hooks. Every hook receives the Render and the client data first; the typedefs below give the rest.
// Slot 0 (text extent) is required whenever text is laid out; every other slot may stay null and is then
// skipped. setCallback takes the generic RenderCallback (cast by the caller) or, more safely, the typed
// hook of the slot: a typed hook given for another slot is ignored.
//
// Choices the engine makes where callers could expect otherwise:
// - A derived text (text before or after) is laid out in the element's "#text-before" or "#text-after"
//   style; a sheet without one gives the element's inherited items over the defaults, so the element's own
//   breaks and spaces are not applied to its text a second time. The break hook of a derived text reports
//   the space of that text's own style.
// - The resume offset of drawElement is used by the first text laid out (text before, element text or
//   text after, by the part resumed at); later texts of the element start at 0.
// - An icon outside the band is asked for with mode bit 0x4 (measure only), so that the pen moves as when
//   it is drawn and line breaks do not depend on scrolling.
// - A hook may start a nested drawElement or drawText on the same engine; the interrupted pass keeps its
//   text, band, box and pen.
// - Bounds against damaged books and hostile sheets: element nesting is followed 512 deep, a sister link
//   that goes back ends a walk of children, the lookahead of a centred line walks at most 1,024 events,
//   derived texts are cut at 1,023 bytes, start tags at 63 characters and end tags at 255.
#ifndef TAVORIN_VIEWS_RENDER_H
#define TAVORIN_VIEWS_RENDER_H

#include <vector>

#include "engine/et.h"
#include "styles/styles.h"

struct _Err;
class Render;

// The parts of one element, in the order in which the engine produces them; passed to the hooks as the
// kind of a piece and, as the last argument of drawElement, the part of the first element to resume at.
enum RenderDrawObject {
    RENDER_ALL = 0,             // the element from its very beginning
    RENDER_START = 1,           // page or line break before, rule before (line kind 1)
    RENDER_SPACE_BEFORE = 2,    // space before (break hook kind 2)
    RENDER_ELEMENT_START = 3,   // element-start hook
    RENDER_TEXT_BEFORE = 4,     // text before or start tag (text part 1)
    RENDER_TEXT = 5,            // the element's own text (text part 0)
    RENDER_INLINE = 6,          // inline object
    RENDER_ICON = 7,            // icon
    RENDER_CHILDREN = 8,        // children; column separators (line kind 8)
    RENDER_TEXT_AFTER = 9,      // text after or end tag (text part -1)
    RENDER_LEFT_RULE = 10,      // left vertical rule
    RENDER_RIGHT_RULE = 11,     // right vertical rule
    RENDER_SIBLING_RULE = 12,   // rule between this element and its next sibling
    RENDER_RULE_AFTER = 13,     // horizontal rule after
    RENDER_SPACE_AFTER = 14     // space after (break hook kind 14)
};

// Hook slots.
enum {
    RENDER_HOOK_EXTENT = 0,
    RENDER_HOOK_TEXT = 1,
    RENDER_HOOK_LINE = 2,
    RENDER_HOOK_ICON = 3,
    RENDER_HOOK_INFO = 4,
    RENDER_HOOK_PAGE = 5,
    RENDER_HOOK_START = 6,
    RENDER_HOOK_INLINE = 7,
    RENDER_HOOK_BREAK = 8,
    RENDER_HOOK_FONT = 9,
    RENDER_HOOK_COUNT = 10
};

// Bits of the mode word of a pass.
enum {
    RENDER_MODE_MEASURE = 0x4,      // measuring pass: hooks must not paint
    RENDER_MODE_ALL = 0x8,          // lay out everything regardless of the band
    RENDER_MODE_ONLY_START = 0x10,  // the given element only: start, texts, inline object, icon
    RENDER_MODE_ONLY_END = 0x20,    // the given element's end only
    RENDER_MODE_CONTINUE = 0x40,    // continue inside the element: no start info or breaks before
    RENDER_MODE_TAG = 0x80,         // on text hooks for tags
    RENDER_MODE_CLIENT1 = 0x200,    // client bits passed through
    RENDER_MODE_CLIENT2 = 0x400,
    RENDER_MODE_COLUMNS = 0x800,    // inside column elements
    RENDER_MODE_PASSED = 0x1000     // an enclosing element already passed the band bottom
};
// The bits a child inherits from its parent's mode.
#define RENDER_MODE_INHERITED (0x1 | 0x4 | 0x8 | 0x200 | 0x400 | 0x800 | 0x1000)

// Flags of a Render.
enum { RENDER_FLAG_ABORT = 1, RENDER_FLAG_TAGS = 2, RENDER_FLAG_FULL_TAGS = 4 };

// Slot 0: ascent, descent and width of length bytes of text in the style's font; with a null text only the
// width of one typical character ("n").
typedef void (*RenderExtentHook)(Render* r, void* client, _StyleStruct* style, const char* text, int length,
                                 int* ascent, int* descent, int* width);
// Slot 1: one line fragment. part 1 text before or start tag, 0 element text, -1 text after or end tag.
typedef int (*RenderTextHook)(Render* r, void* client, _StyleStruct* style, const char* text, int length,
                              int x, int baseline, unsigned long element, int offset, int part, int mode);
// Slot 2: a rule; the third argument is always 0.
typedef void (*RenderLineHook)(Render* r, void* client, _StyleStruct* style, unsigned long element, int zero,
                               int x1, int y1, int x2, int y2, int mode, RenderDrawObject kind);
// Slot 3: the style's icon; returns its width.
typedef int (*RenderIconHook)(Render* r, void* client, _StyleStruct* style, unsigned long element, int x,
                              int baseline, const char* name, int mode);
// Slot 4: element and line starts (kind 1), end of an element that reached below the band (kind 0).
typedef void (*RenderInfoHook)(Render* r, void* client, unsigned long element, int offset, int x0, int y0,
                               int* x, int* y, int* maxY, int kind, int mode);
// Slot 5: page (section 0) or section (section 1) break; sets y and max y to the new page's top.
typedef void (*RenderPageHook)(Render* r, void* client, unsigned long element, int* y, int* maxY, int section,
                               int mode);
// Slot 6: element start, after its breaks before.
typedef void (*RenderStartHook)(Render* r, void* client, unsigned long element, int offset, int* x, int* y,
                                int* maxY, int lineSpacing, int mode);
// Slot 7: an inline object; places it (or with mode 0x4 only measures it) and advances the pen.
typedef void (*RenderInlineHook)(Render* r, void* client, const char* type, const char* arguments,
                                 unsigned long element, int available, int* x, int* y, int* maxY, int offset,
                                 int mode);
// Slot 8: the vertical space y1 to y2 just passed before (kind 2) or after (kind 14) an element.
typedef void (*RenderBreakHook)(Render* r, void* client, unsigned long element, int x, int y1, int y2,
                                RenderDrawObject kind, char derived, int mode);
// Slot 9: before each text run in a style, and with a null style after it.
typedef void (*RenderFontHook)(Render* r, void* client, _StyleStruct* style);

// The generic form of a hook, for setCallback's untyped overload.
typedef void (*RenderCallback)(void);

class Render {
public:
    // Binds the engine to a tree, a subtree root and a sheet. Without a tree or a sheet it reports error
    // 8162 and stays unusable (usable() is false; drawElement and drawText then do nothing).
    Render(_Et* et, unsigned long root, _Styles* sheet, void* clientData);
    ~Render();
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    // Rebinds: root always; tree and sheet only when not null. The column row top is forgotten.
    void reset(_Et* et, unsigned long root, _Styles* sheet);

    // Installs a hook; a slot outside 0 to 9 is ignored, a null hook disables the slot.
    void setCallback(int slot, RenderCallback hook);
    void setCallback(int slot, RenderExtentHook hook);
    void setCallback(int slot, RenderTextHook hook);
    void setCallback(int slot, RenderLineHook hook);
    void setCallback(int slot, RenderIconHook hook);
    void setCallback(int slot, RenderInfoHook hook);
    void setCallback(int slot, RenderPageHook hook);
    void setCallback(int slot, RenderStartHook hook);
    void setCallback(int slot, RenderInlineHook hook);
    void setCallback(int slot, RenderBreakHook hook);
    void setCallback(int slot, RenderFontHook hook);

    // Tags shown instead of derived texts; full: start tags with their attributes.
    void showTags(char full);
    void hideTags();

    // Wide boxes: an element whose style gives a width keeps that width even where it reaches past the
    // right edge of the box it is laid out in (off by default: the width is cut at that edge, and an element
    // that starts beyond it gets no room at all). A client that scrolls sideways turns it on, so that the
    // columns of a table wider than its window are laid out where they stand.
    void setWideBoxes(bool on) { _wideBoxes = on; }
    bool wideBoxes() const { return _wideBoxes; }

    // Elements alone: each element a pass lays out fills its lines alone (the contents view's titles), so
    // that what follows it in the book, or what precedes it, is no part of its lines: a text's last word is
    // kept with what it runs into, and its first blanks dropped after a blank, only inside the element the
    // pass was given. Off by default: the text view and paper lay out what follows on the same lines.
    void setElementsAlone(bool on) { _elementsAlone = on; }

    // Lays out the element and its subtree from the given part. x, y and max y are the caller's pen (left of
    // the current line, top of the current line, lowest extent so far), read and updated in place. Returns
    // the last element whose start or text lay at or above the band bottom; 0 when none, when the element
    // is hidden or has no style, or when the pass was aborted.
    unsigned long drawElement(unsigned long element, int resumeOffset, int bandTop, int bandBottom, int boxLeft,
                              int boxRight, int mode, int* x, int* y, int* maxY,
                              RenderDrawObject start = RENDER_ALL);
    // Lays out a free text in a computed style, as element text of the element (headers, footers, files).
    void drawText(_StyleStruct* style, unsigned long element, char* text, int left, int right, int bandTop,
                  int bandBottom, int* x, int* y, int* maxY, int mode);
    // Moves x to the style's left edge (or, when x lies right of it, to right minus the right indent);
    // returns the left indent. The last pointer is not touched.
    int lineBreak(_StyleStruct* style, int left, int right, int* x, int* unused = nullptr);

    // Bracket a user action that may lay out several elements: error 2340 is reported once per action.
    void startEvent();
    void endEvent();
    // Makes the running pass unwind: every element reached afterwards returns at once.
    void abort();

    // The derived text of an element: which 1 before, -1 after (else null). With tags shown, the start or
    // end tag. Null for a missing or empty text; otherwise, when style is given, *style becomes the
    // element's "#tags", "#text-before" or "#text-after" style.
    const char* getDerivedText(unsigned long element, int which, _StyleStruct** style = nullptr);

    // Turns newline, return, tab, form feed and vertical tab into blanks in place, in the first n bytes or
    // the whole string when n is negative.
    static void fixstring(char* text, int n);

    bool usable() const { return _et != nullptr && _styles != nullptr; }
    int flags() const { return _flags; }
    _Et* tree() const { return _et; }
    _Styles* sheet() const { return _styles; }
    unsigned long root() const { return _root; }
    void* clientData() const { return _clientData; }
    int workBufferSize() const { return _workSize; }
    int eventDepth() const { return _eventDepth; }

    // Outputs of the line fit of the fragment being laid out; while the text hook runs they describe the
    // fragment it draws, so a client may read them instead of measuring again.
    int measuredWidth = 0;
    int measuredAscent = 0;
    int measuredDescent = 0;
    // Set while the walk is inside column elements. A client that walks elements one by one clears it
    // before and after a walk that starts outside column elements.
    char inColumns = 0;

private:
    // A run of the characters shown of a text that stand side by side in the element's text: it starts at
    // shown in what is shown and at in the element's text.
    struct Piece {
        int shown;
        int at;
    };
    unsigned long _layoutElement(unsigned long e, int mode, int start);
    void _layoutText(_StyleStruct* s, unsigned long e, int length, int left, int right, int part, int offset,
                     int mode);
    void _lineLoop(_StyleStruct* s, unsigned long e, const char* text, const Piece* pieces, int pieceCount,
                   const char* base, int length, int left, int right, int part, int offset, int mode, bool verbatim);
    // The element whose subtree the walks around a text keep to: the pass's own with elements alone, else
    // the engine's root (or the whole book when the text lies outside it).
    eid _walkTop(unsigned long e);
    // The width of what follows a part of an element (1 text before, 0 its text, -1 text after) up to the
    // first place a line may end there (a blank, a hyphen's end, an element that breaks, an object); -1
    // when it is wider than limit. Fonts set to measure it are set back to own's. Without measure, only its
    // bytes are counted (at most 4,096), through no hook, and the texts counted are kept for _glueWidth.
    int _glueAfter(unsigned long e, int part, int limit, _StyleStruct* own, bool measure);
    // The measured width of what follows, as _glueAfter measures it, from what the count made just before
    // kept when it kept it (then no second walk is needed), else by a measuring walk.
    int _glueWidth(unsigned long e, int part, int limit, _StyleStruct* own);
    // The font a measure of what follows set last.
    struct GlueFont {
        bool changed = false;
        _StyleStruct* style = nullptr;
    };
    // Measures length bytes of text in style, in its own font when that differs from the one measured in
    // last (own before any).
    int _glueMeasure(_StyleStruct* style, const char* text, int length, _StyleStruct* own, GlueFont* in);
    // Whether the text laid out before an element's own text, on its line, ends in a blank, or no text
    // stands before it there (the line begins with it).
    bool _followsBlank(unsigned long e);
    // The derived text before an element without tags shown: the style's, or for an SDATA entity reference
    // the sheet does not style, the character the reference stands for.
    const char* _textBefore(unsigned long e, _StyleStruct* s);
    int _fit(_StyleStruct* s, const char* text, int length, int force, int available, int* width, int* ascent,
             int* descent);
    int _measure(_StyleStruct* s, const char* text, int length, int* ascent, int* descent);
    int _lookahead(unsigned long e, int offset, int room);
    int _copyToWork(const char* text, int length);
    int _takeResumeOffset();
    // The right edge of an element that starts at left in a box ending at right, for the style's width.
    int _rightEdge(int left, int right, int width) const;

    _Et* _et = nullptr;
    unsigned long _root = 0;
    _Styles* _styles = nullptr;
    RenderCallback _hooks[RENDER_HOOK_COUNT] = {};
    void* _clientData = nullptr;
    int _flags = 0;
    char* _work = nullptr;
    int _workSize = 0;
    short _eventDepth = 0;
    char _lineErrorMark = 0;
    int _resumeOffset = 0;
    int _bandTop = 0, _bandBottom = 0;
    int _boxLeft = 0, _boxRight = 0;
    bool _wideBoxes = false;
    bool _elementsAlone = false;
    // The element given to the pass in progress, and its mode.
    unsigned long _passElement = 0;
    int _passMode = 0;
    // The last element of the root's subtree, for the tree and root it was found for.
    const _Et* _rootLastOf = nullptr;
    unsigned long _rootLastFor = 0;
    unsigned long _rootLast = 0;
    int* _x = nullptr;
    int* _y = nullptr;
    int* _maxY = nullptr;
    int _columnRowTop = 0xFFFF;
    char _lineHasContent = 0;
    // The last pair of available width and "n" width, with its quotient, so that a run of fits in one
    // style estimates without dividing again.
    int _lastAvail = -1, _lastN = -1, _lastQuot = 0;
    _Err* _err = nullptr;
    // Depth of the element walk, bounding recursion on damaged or hostile trees.
    int _depth = 0;
    // What the last count of what follows a text counted: each text's style, where its counted bytes lie in
    // _glueChars, their length, and whether the text ends the count; kept for a measure asked for at once.
    struct GluePiece {
        _StyleStruct* style;
        int at;
        int length;
        bool ends;
    };
    std::vector<GluePiece> _gluePieces;
    std::vector<char> _glueChars;
    bool _glueKept = false;
    // Set while drawText lays out a free text.
    bool _freeText = false;
    // Whether the character table made 0x20 the only blank byte (the control blanks apart) when the pass
    // began, so that texts may be looked at many bytes at a time.
    bool _onlyBlank = false;
};

#endif
