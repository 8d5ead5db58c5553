// The layout engine: the object, its hooks, and the walk that turns an element with its subtree into lines
// of text, rules, icons and inline objects. Everything it produces goes through the client's hooks.
#include "views/render.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/err.h"
#include "base/os.h"

namespace {

// Derived texts are cut at this many bytes for display; start tags at 63 characters, end tags at 255.
const int kDerivedMax = 1023;
const int kStartTagBuffer = 64;
const int kEndTagBuffer = 256;
// Deepest element nesting the walk follows: a damaged or hostile tree must not exhaust the stack.
const int kMaxDepth = 512;
// Events the lookahead walks at most: elements without text do not end it, and a centred line must not
// cost a walk over the rest of the book.
const int kLookaheadEvents = 1024;
// Bytes of what follows a text without a blank counted at most (more are wider than any line).
const int kGlueBytes = 4096;

inline bool isBlank(unsigned char c) {
    return (strItab_global[c] & STR_SPACE) && !(strItab_global[c] & STR_NOBREAK);
}

// Newline, return, tab, form feed and vertical tab as blanks, every other byte as itself.
const unsigned char* controlBlanks() {
    static unsigned char table[256];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 256; i++) table[i] = (unsigned char)i;
        table[(unsigned char)'\n'] = table[(unsigned char)'\r'] = table[(unsigned char)'\t'] = ' ';
        table[(unsigned char)'\f'] = table[(unsigned char)'\v'] = ' ';
        built = true;
    }
    return table;
}

// Whether the character table makes 0x20 the only blank byte but for the control blanks, which become
// blanks before anything looks at them. The table may be replaced while the process runs: the answer is
// kept with the table it was found for.
bool blankIsTheOnlyBlank() {
    static unsigned char seen[256];
    static bool known = false, only = false;
    if (!known || memcmp(seen, strItab_global, sizeof seen) != 0) {
        memcpy(seen, strItab_global, sizeof seen);
        only = true;
        for (int c = 0; c < 256; c++)
            if ((c < 0x09 || c > 0x0D) && isBlank((unsigned char)c) != (c == 0x20)) only = false;
        known = true;
    }
    return only;
}

// Turns the control blanks of the first length bytes of text into blanks, as Render::fixstring does, in the
// same pass that looks for the first blank that follows a blank; its index, length when there is none.
// Where the processor compares sixteen bytes at once and 0x20 is the only blank (onlyBlank, as
// blankIsTheOnlyBlank says), a block of sixteen bytes none of which is below 0x0E (so none a control blank)
// is looked at whole: every text passes here.
int fixBlanks(char* text, int length, bool onlyBlank) {
    const unsigned char* table = controlBlanks();
    int run = length;
    int i = 0;
#if defined(__SSE2__)
    if (length >= 16 && onlyBlank) {
        const __m128i blanks = _mm_set1_epi8(0x20), low = _mm_set1_epi8(0x0E);
        unsigned before = 0;  // 1 when the byte before the block is a blank
        // One block of sixteen bytes from at, of which the bytes from i on (the fresh ones) are new; false
        // when a fresh byte is below 0x0E, which is then left to the byte-by-byte loop.
        auto block = [&](int at, unsigned fresh) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const unsigned high = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v));
            if ((high & fresh) != fresh) return false;
            if (run == length) {
                const unsigned b = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks));
                const unsigned pairs = b & ((b << 1) | before) & fresh;
                if (pairs) run = at + __builtin_ctz(pairs);
                before = b >> 15;
            }
            return true;
        };
        // Byte by byte up to the first byte below 0x0E of the block at at, that one included.
        auto bytewise = [&](int at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const unsigned high = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v));
            const int end = at + __builtin_ctz(~high & (0xFFFFu << (i - at))) + 1;
            for (; i < end; i++) {
                const unsigned char c = table[(unsigned char)text[i]];
                text[i] = (char)c;
                if (c == 0x20 && before && run == length) run = i;
                before = c == 0x20;
            }
        };
        while (i + 16 <= length) {
            if (block(i, 0xFFFFu))
                i += 16;
            else
                bytewise(i);
        }
        // The last block ends with the text; the bytes it shares with the one before are not fresh, and the
        // byte before the first fresh one lies in it.
        while (i < length) {
            const int at = length - 16;
            if (block(at, 0xFFFFu << (i - at) & 0xFFFFu))
                i = length;
            else
                bytewise(at);
        }
        return run;
    }
#else
    (void)onlyBlank;
#endif
    bool blank = false;  // the byte before is a blank
    for (; i < length; i++) {
        const unsigned char c = table[(unsigned char)text[i]];
        text[i] = (char)c;
        const bool b = isBlank(c);
        if (b && blank && run == length) run = i;
        blank = b;
    }
    return run;
}

// The first blank at or after from + 1 that follows a blank; length when there is none. A byte that is not a
// blank cannot be followed by such a blank, so the scan steps over the byte after it.
int nextBlankRun(const char* text, int from, int length) {
    for (int i = from + 1; i < length;) {
        if (!isBlank((unsigned char)text[i]))
            i += 2;
        else if (isBlank((unsigned char)text[i - 1]))
            return i;
        else
            i++;
    }
    return length;
}

inline bool breaksLine(char letter) { return letter == 'l' || letter == 't'; }
inline bool breaksPage(char letter) { return letter == 'p' || letter == 's'; }

// Division taken toward minus infinity.
inline int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

inline char letter(const _StyleStruct* s, int item) { return STYLESinqCharItem(s, item); }
inline int integer(const _StyleStruct* s, int item) { return STYLESinqIntegerItem(s, item); }
inline bool isColumnStyle(const _StyleStruct* s) { return s && STYLESinqFlagItem(s, STYLE_FLAG_COLUMN) != 0; }
inline bool hasText(const _StyleStruct* s, int item) {
    const char* text = STYLESinqStringItem(s, item);
    return text && *text;
}
// Whether an element of that type may have a derived text before without tags shown: its style gives one,
// or it is an SDATA entity reference, which shows its character (getDerivedText says which).
inline bool mayHaveTextBefore(const _StyleStruct* s, int type) {
    return (type & ET_SDATA) || hasText(s, STYLE_TEXT_BEFORE);
}

_Err* renderErr() {
    static _Err* err = nullptr;
    if (!err) err = ERRnew("Render");
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The object.

Render::Render(_Et* et, unsigned long root, _Styles* sheet, void* clientData)
    : _et(et), _root(root), _styles(sheet), _clientData(clientData) {
    _err = renderErr();
    // Without a tree or a sheet the object stays unusable until reset binds what is missing.
    if (!et || !sheet) ERRerrNum(_err, 8162);
    _work = (char*)OSmalloc(2048);
    _workSize = _work ? 2048 : 0;
}

Render::~Render() { OSfree(_work); }

void Render::reset(_Et* et, unsigned long root, _Styles* sheet) {
    _root = root;
    if (et) _et = et;
    _rootLastOf = nullptr;
    if (sheet) _styles = sheet;
    if (_et && _styles && !_work) {
        _work = (char*)OSmalloc(2048);
        _workSize = _work ? 2048 : 0;
    }
    _columnRowTop = 0xFFFF;
}

void Render::setCallback(int slot, RenderCallback hook) {
    if (slot < 0 || slot >= RENDER_HOOK_COUNT) return;
    _hooks[slot] = hook;
}

// The typed forms install a hook only in the slot its type belongs to.
#define RENDER_TYPED_SET(Type, Slot)                                          \
    void Render::setCallback(int slot, Type hook) {                           \
        if (slot == (Slot)) _hooks[slot] = reinterpret_cast<RenderCallback>(hook); \
    }
RENDER_TYPED_SET(RenderExtentHook, RENDER_HOOK_EXTENT)
RENDER_TYPED_SET(RenderTextHook, RENDER_HOOK_TEXT)
RENDER_TYPED_SET(RenderLineHook, RENDER_HOOK_LINE)
RENDER_TYPED_SET(RenderIconHook, RENDER_HOOK_ICON)
RENDER_TYPED_SET(RenderInfoHook, RENDER_HOOK_INFO)
RENDER_TYPED_SET(RenderPageHook, RENDER_HOOK_PAGE)
RENDER_TYPED_SET(RenderStartHook, RENDER_HOOK_START)
RENDER_TYPED_SET(RenderInlineHook, RENDER_HOOK_INLINE)
RENDER_TYPED_SET(RenderBreakHook, RENDER_HOOK_BREAK)
RENDER_TYPED_SET(RenderFontHook, RENDER_HOOK_FONT)
#undef RENDER_TYPED_SET

#define HOOK(Type, slot) reinterpret_cast<Type>(_hooks[slot])

void Render::showTags(char full) {
    _flags |= RENDER_FLAG_TAGS;
    if (full)
        _flags |= RENDER_FLAG_FULL_TAGS;
    else
        _flags &= ~RENDER_FLAG_FULL_TAGS;
}

void Render::hideTags() { _flags &= ~(RENDER_FLAG_TAGS | RENDER_FLAG_FULL_TAGS); }

void Render::startEvent() {
    if (_eventDepth++ == 0) _lineErrorMark = 0;
}

void Render::endEvent() {
    if (_eventDepth > 0) _eventDepth--;
}

void Render::abort() { _flags |= RENDER_FLAG_ABORT; }

void Render::fixstring(char* text, int n) {
    const unsigned char* table = controlBlanks();
    if (!text) return;
    if (n < 0) {
        for (unsigned char* p = (unsigned char*)text; *p; p++) *p = table[*p];
    } else {
        for (int i = 0; i < n && text[i]; i++) text[i] = (char)table[(unsigned char)text[i]];
    }
}

int Render::lineBreak(_StyleStruct* style, int left, int right, int* x, int* unused) {
    (void)unused;
    int li = style ? integer(style, STYLE_LEFT_INDENT) : 0;
    int ri = style ? integer(style, STYLE_RIGHT_INDENT) : 0;
    if (x) {
        if (*x <= left + li)
            *x = left + li;
        else
            *x = right - ri;
    }
    return li;
}

const char* Render::getDerivedText(unsigned long element, int which, _StyleStruct** style) {
    if (!usable() || (which != 1 && which != -1)) return nullptr;
    static char tag[kEndTagBuffer];
    const char* text = nullptr;
    const char* sub = nullptr;
    if (_flags & RENDER_FLAG_TAGS) {
        if (!(ETgetElementType(_et, (eid)element) & ET_TAGGED)) return nullptr;
        tag[0] = 0;
        if (which == 1) {
            if (_flags & RENDER_FLAG_FULL_TAGS)
                text = ETgetStartTag(_et, (eid)element, tag, kStartTagBuffer);
            else
                text = ETgetShortStartTag(_et, (eid)element, tag, kStartTagBuffer);
        } else {
            text = ETgetEndTag(_et, (eid)element, tag, kEndTagBuffer);
        }
        sub = "#tags";
    } else {
        _StyleStruct* s = style && *style ? *style : STYLESqueryStyle(_styles, nullptr, _et, element, 0, nullptr);
        if (!s) return nullptr;
        text = which == 1 ? _textBefore(element, s) : STYLESinqStringItem(s, STYLE_TEXT_AFTER);
        sub = which == 1 ? "#text-before" : "#text-after";
    }
    if (!text || !*text) return nullptr;
    if (style) {
        // The four-argument query: a sheet without this sub-style gives the element's inherited items over
        // the defaults, so the element's own breaks and spaces are not applied a second time to its text.
        _StyleStruct* s = STYLESqueryStyle(_styles, sub, _et, element);
        if (s) *style = s;
    }
    return text;
}

const char* Render::_textBefore(unsigned long e, _StyleStruct* s) {
    const char* text = s ? STYLESinqStringItem(s, STYLE_TEXT_BEFORE) : nullptr;
    if (text && *text) return text;
    static char shown[kEndTagBuffer];
    return ETgetSdataText(_et, (eid)e, shown, (int)sizeof shown);
}

// Copies text into the work buffer, growing it to hold the whole text; the length copied.
int Render::_copyToWork(const char* text, int length) {
    if (length < 0) length = 0;
    if (length + 1 > _workSize || !_work) {
        int size = _workSize > 0 ? _workSize : 2048;
        while (size < length + 1 && size < (1 << 29)) size *= 2;
        if (size < length + 1) length = size - 1;
        char* grown = (char*)(_work ? OSrealloc(_work, size) : OSmalloc(size));
        if (!grown) {
            // Keep what fits: the rest of an enormous text is dropped rather than read past the buffer.
            length = _workSize > 0 ? _workSize - 1 : 0;
        } else {
            _work = grown;
            _workSize = size;
        }
    }
    if (length > 0) memcpy(_work, text, (size_t)length);
    if (_work) _work[length] = 0;
    return length;
}

int Render::_rightEdge(int left, int right, int width) const {
    if (width > 0 && (left + width < right || _wideBoxes)) return left + width;
    return right;
}

int Render::_takeResumeOffset() {
    int o = _resumeOffset;
    _resumeOffset = 0;
    return o;
}

// ---------------------------------------------------------------------------------------------------------
// Passes.

unsigned long Render::drawElement(unsigned long element, int resumeOffset, int bandTop, int bandBottom,
                                  int boxLeft, int boxRight, int mode, int* x, int* y, int* maxY,
                                  RenderDrawObject start) {
    if (!usable() || !x || !y || !maxY) return 0;
    // A hook may start a nested pass (the printer re-lays an element on a new page from the info hook): the
    // state of the pass it interrupts comes back when the nested one ends.
    const int savedResume = _resumeOffset, savedTop = _bandTop, savedBottom = _bandBottom;
    const int savedLeft = _boxLeft, savedRight = _boxRight;
    int* const savedX = _x;
    int* const savedY = _y;
    int* const savedMaxY = _maxY;
    const unsigned long savedPass = _passElement;
    const int savedPassMode = _passMode;
    _passElement = element;
    _passMode = mode;
    _onlyBlank = blankIsTheOnlyBlank();
    _flags &= ~RENDER_FLAG_ABORT;
    _resumeOffset = resumeOffset > 0 ? resumeOffset : 0;
    _bandTop = bandTop;
    _bandBottom = bandBottom;
    _boxLeft = boxLeft;
    _boxRight = boxRight;
    _x = x;
    _y = y;
    _maxY = maxY;
    int part = (int)start;
    if (part < 0 || part > RENDER_SPACE_AFTER) part = 0;
    startEvent();
    unsigned long last = _layoutElement(element, mode, part);
    endEvent();
    _resumeOffset = savedResume;
    _bandTop = savedTop;
    _bandBottom = savedBottom;
    _boxLeft = savedLeft;
    _boxRight = savedRight;
    _x = savedX;
    _y = savedY;
    _maxY = savedMaxY;
    _passElement = savedPass;
    _passMode = savedPassMode;
    if (_flags & RENDER_FLAG_ABORT) return 0;
    return last;
}

void Render::drawText(_StyleStruct* style, unsigned long element, char* text, int left, int right, int bandTop,
                      int bandBottom, int* x, int* y, int* maxY, int mode) {
    if (!usable() || !style || !text || !x || !y || !maxY) return;
    // The printer writes headers and footers from its page hook, inside a pass: that pass gets its band
    // and pen back afterwards.
    const int savedTop = _bandTop, savedBottom = _bandBottom;
    int* const savedX = _x;
    int* const savedY = _y;
    int* const savedMaxY = _maxY;
    _bandTop = bandTop;
    _bandBottom = bandBottom;
    _x = x;
    _y = y;
    _maxY = maxY;
    _onlyBlank = blankIsTheOnlyBlank();
    left += integer(style, STYLE_LEFT_INDENT);
    right -= integer(style, STYLE_RIGHT_INDENT);
    right = _rightEdge(left, right, integer(style, STYLE_WIDTH));
    int sb = integer(style, STYLE_SPACE_BEFORE), sa = integer(style, STYLE_SPACE_AFTER);
    if (breaksLine(letter(style, STYLE_BREAK_BEFORE)) || sb > 0) {
        *y = std::max(*y, *maxY);
        *x = left;
        if (sb > 0) *y += sb;
    }
    int n = _copyToWork(text, (int)strlen(text));
    startEvent();
    // A free text is no part of the element's content: nothing follows it on its line.
    const bool wasFree = _freeText;
    _freeText = true;
    _layoutText(style, element, n, left, right, 0, 0, mode);
    _freeText = wasFree;
    endEvent();
    if (breaksLine(letter(style, STYLE_BREAK_AFTER)) || sa > 0) {
        *y = std::max(*y, *maxY);
        *x = left;
        if (sa > 0) *y += sa;
    }
    _bandTop = savedTop;
    _bandBottom = savedBottom;
    _x = savedX;
    _y = savedY;
    _maxY = savedMaxY;
}

// The order in which the parts of an element are produced; a pass resumed at a part skips what precedes it.
// Parts 0 to 8 are in order; then text after, space after, the separators of part 8, rules 10 to 13.
static int partRank(int part) {
    switch (part) {
    case RENDER_TEXT_AFTER: return 9;
    case RENDER_SPACE_AFTER: return 10;
    case RENDER_LEFT_RULE: return 12;
    case RENDER_RIGHT_RULE: return 13;
    case RENDER_SIBLING_RULE: return 14;
    case RENDER_RULE_AFTER: return 15;
    default: return part;
    }
}
static const int kRankSeparators = 11;

unsigned long Render::_layoutElement(unsigned long e, int mode, int start) {
    if (_flags & RENDER_FLAG_ABORT) return 0;
    if (_depth >= kMaxDepth) return 0;
    STYLESclean(_styles);
    _StyleStruct* S = STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
    if (!S) return 0;
    int& x = *_x;
    int& y = *_y;
    int& maxY = *_maxY;
    const int bottom = _bandBottom;
    unsigned long last = 0;
    const unsigned long parent = ETgetParent(_et, (eid)e);

    // Columns.
    if (inColumns)
        mode |= RENDER_MODE_COLUMNS;
    else
        mode &= ~RENDER_MODE_COLUMNS;
    const bool isColumn = isColumnStyle(S);
    bool rowColumn = false;
    if (isColumn) {
        inColumns = 1;
        mode |= RENDER_MODE_COLUMNS;
        _StyleStruct* ps = parent ? STYLESqueryStyle(_styles, nullptr, _et, parent, 0, nullptr) : nullptr;
        if (!isColumnStyle(ps)) {
            rowColumn = true;
            _columnRowTop = y;
            _lineHasContent = 0;
        }
    }
    auto unbounded = [&mode]() { return (mode & (RENDER_MODE_ALL | RENDER_MODE_COLUMNS)) != 0; };
    if (y > bottom && !unbounded()) return 0;

    char hide = letter(S, STYLE_HIDE);
    if (hide == 'c' && parent) {
        _StyleStruct* ps = STYLESqueryStyle(_styles, nullptr, _et, parent, 0, nullptr);
        char ph = ps ? letter(ps, STYLE_HIDE) : 0;
        if (ph == 'c' || ph == 'a') hide = 'a';
    }
    if (hide == 'a') return 0;

    int x0 = x, y0 = y;
    if ((mode & (RENDER_MODE_ONLY_START | RENDER_MODE_ONLY_END)) && isColumn && !rowColumn) return 0;

    // Geometry of the element.
    const int li = integer(S, STYLE_LEFT_INDENT), ri = integer(S, STYLE_RIGHT_INDENT);
    const int left = _boxLeft + li;
    int right = _boxRight - ri;
    right = _rightEdge(left, right, integer(S, STYLE_WIDTH));
    const int ls = integer(S, STYLE_LINE_SPACING);
    const int firstIndent = integer(S, STYLE_FIRST_INDENT);
    const int sb = integer(S, STYLE_SPACE_BEFORE), sa = integer(S, STYLE_SPACE_AFTER);
    const char bb = letter(S, STYLE_BREAK_BEFORE), ba = letter(S, STYLE_BREAK_AFTER);
    const bool lineBefore = breaksLine(bb) || sb > 0, lineAfter = breaksLine(ba) || sa > 0;
    const bool pageBefore = breaksPage(bb), pageAfter = breaksPage(ba);
    const char hrule = letter(S, STYLE_HRULE), vrule = letter(S, STYLE_VRULE);
    const char just = letter(S, STYLE_JUSTIFICATION);
    const int type = ETgetElementType(_et, (eid)e);
    const bool textNode = (type & ET_TEXTNODE) != 0;
    const bool cdataNode = textNode && (type & ET_CDATA);
    const bool tagged = (type & ET_TAGGED) != 0;
    int top = y;

    // Where to begin.
    int rank = partRank(start);
    if (start == RENDER_ALL) {
        if (mode & RENDER_MODE_ONLY_END)
            rank = partRank(RENDER_TEXT_AFTER);
        else if (mode & RENDER_MODE_CONTINUE)
            rank = RENDER_SPACE_BEFORE;
        else {
            _resumeOffset = 0;
            rank = RENDER_START;
        }
    }

    RenderInfoHook info = HOOK(RenderInfoHook, RENDER_HOOK_INFO);
    RenderLineHook line = HOOK(RenderLineHook, RENDER_HOOK_LINE);
    RenderBreakHook brk = HOOK(RenderBreakHook, RENDER_HOOK_BREAK);
    RenderPageHook page = HOOK(RenderPageHook, RENDER_HOOK_PAGE);

    // Element start: breaks before, rule before, space before.
    if (rank <= RENDER_START) {
        if (!isColumn && info) info(this, _clientData, e, -1, 0, 0, _x, _y, _maxY, 1, mode);
        if (y <= bottom) last = e;
        if (!cdataNode) {
            if (pageBefore) {
                if (page) page(this, _clientData, e, _y, _maxY, bb == 's' ? 1 : 0, mode);
                x = 0;
            }
            if (lineBefore) {
                x = left + firstIndent;
                if (isColumn) {
                    if (y > _columnRowTop || _lineHasContent) y += ls;
                } else {
                    y = std::max(y, maxY);
                    y0 = y;
                }
            } else if (x < left && firstIndent >= 0) {
                x = left;
            }
            top = std::max(y, maxY);
            if ((hrule == 'b' || hrule == 's' || hrule == 'c') && line && (top <= bottom || unbounded()))
                line(this, _clientData, S, e, 0, left, top, right, top, mode, RENDER_START);
            if (sb > 0) y += sb;
            if (lineBefore && !isColumn) {
                if (brk) brk(this, _clientData, e, x, y - std::max(sb, 0), y, RENDER_SPACE_BEFORE, 0, mode);
                mode &= ~RENDER_MODE_COLUMNS;
                inColumns = 0;
            }
        }
    }
    if (rank <= RENDER_SPACE_BEFORE && !isColumn && info)
        info(this, _clientData, e, _resumeOffset, 0, 0, _x, _y, _maxY, 1, mode);
    if (rank <= RENDER_ELEMENT_START && (y <= bottom || (mode & RENDER_MODE_ALL))) {
        RenderStartHook sh = HOOK(RenderStartHook, RENDER_HOOK_START);
        if (sh) sh(this, _clientData, e, _resumeOffset, _x, _y, _maxY, ls, mode);
    }

    // Text before, or the start tag.
    if (rank <= RENDER_TEXT_BEFORE) {
        if ((_flags & RENDER_FLAG_TAGS) && tagged) {
            _StyleStruct* T = S;
            const char* tag = getDerivedText(e, 1, &T);
            if (tag) {
                int n = _copyToWork(tag, (int)strnlen(tag, kStartTagBuffer - 1));
                _layoutText(T, e, n, left, right, 1, _takeResumeOffset(), mode | RENDER_MODE_TAG);
            }
        } else if (!cdataNode) {
            _StyleStruct* T = S;
            const char* d = mayHaveTextBefore(S, type) ? getDerivedText(e, 1, &T) : nullptr;
            if (d) {
                int n = _copyToWork(d, (int)strnlen(d, kDerivedMax));
                if (start != RENDER_TEXT_BEFORE) {
                    int tsb = integer(T, STYLE_SPACE_BEFORE);
                    if (breaksLine(letter(T, STYLE_BREAK_BEFORE)) || tsb > 0) {
                        y = std::max(y, maxY);
                        x = left;
                        if (tsb > 0) y += tsb;
                        if (!isColumn && brk)
                            brk(this, _clientData, e, x, y - std::max(tsb, 0), y, RENDER_SPACE_BEFORE, 1, mode);
                    }
                }
                _layoutText(T, e, n, left, right, 1, _takeResumeOffset(), mode);
                int tsa = integer(T, STYLE_SPACE_AFTER);
                if (breaksLine(letter(T, STYLE_BREAK_AFTER)) || tsa != 0) {
                    y = std::max(y, maxY);
                    x = left;
                    y += tsa;
                }
                x = std::max(x, left);
            }
        }
    }

    bool setPassed = false;
    if (maxY > bottom && !isColumn && !(mode & RENDER_MODE_PASSED)) {
        mode |= RENDER_MODE_PASSED;
        setPassed = true;
    }

    // The element's own text.
    if (rank <= RENDER_TEXT && textNode && hide != 't') {
        const char* text = ETgetText(_et, (eid)e);
        if (text && *text) {
            int n = _copyToWork(text, (int)strlen(text));
            _layoutText(S, e, n, left, right, 0, _takeResumeOffset(), mode);
            if (y <= bottom) last = e;
        }
    }

    // Inline object.
    RenderInlineHook inl = HOOK(RenderInlineHook, RENDER_HOOK_INLINE);
    const char* inlineValue = STYLESinqStringItem(S, STYLE_INLINE);
    if (rank <= RENDER_INLINE && inl && inlineValue && *inlineValue) {
        std::string value(inlineValue, strnlen(inlineValue, kDerivedMax));
        size_t b = value.find_first_not_of(' ');
        size_t end = b == std::string::npos ? std::string::npos : value.find(' ', b);
        std::string kind = b == std::string::npos ? std::string() : value.substr(b, end == std::string::npos ? std::string::npos : end - b);
        std::string args = end == std::string::npos ? std::string() : value.substr(end);
        bool visible = y <= bottom || unbounded();
        if (start != RENDER_INLINE && strcasecmp(kind.c_str(), "equation") == 0 &&
            (!lineBefore || just == 'c' || just == 'r') && visible) {
            int mx = x, my = y, mmy = maxY;
            inl(this, _clientData, kind.c_str(), args.c_str(), e, right - x, &mx, &my, &mmy, 0,
                mode | RENDER_MODE_MEASURE);
            if (lineBefore) {
                if (just == 'c')
                    x += floorHalf(right - mx);
                else if (just == 'r')
                    x += right - mx;
            } else if (mx >= right) {
                x = left;
                y += ls;
            }
        }
        if (visible) inl(this, _clientData, kind.c_str(), args.c_str(), e, right - x, _x, _y, _maxY,
                         _takeResumeOffset(), mode);
    }

    // Icon.
    RenderIconHook icon = HOOK(RenderIconHook, RENDER_HOOK_ICON);
    const char ipos = letter(S, STYLE_ICON_POSITION);
    if (rank <= RENDER_ICON && ipos != 'o' && icon && (y <= bottom || unbounded())) {
        const char* name = STYLESinqStringItem(S, STYLE_ICON_TYPE);
        if (!name) name = "";
        bool shown = ((y + ls > _bandTop) && (y <= bottom || (mode & RENDER_MODE_COLUMNS))) ||
                     (mode & RENDER_MODE_ALL);
        // Outside the band the icon is only measured, so that the pen moves as when it is drawn.
        int w = icon(this, _clientData, S, e, x, y + ls, name, shown ? mode : (mode | RENDER_MODE_MEASURE));
        if (ipos != 'l' && ipos != 'r') x += w + 12;
        maxY = std::max(maxY, y + ls);
        _lineHasContent = 1;
    }

    bool stopped = false;
    std::vector<int> separators;
    if (y > bottom && !unbounded()) {
        maxY = std::max(maxY, y);
        stopped = true;
    } else if ((mode & RENDER_MODE_ONLY_START) && !isColumn) {
        return last;
    } else if (rank <= RENDER_CHILDREN && hide != 'c') {
        int childMode = mode & RENDER_MODE_INHERITED;
        _depth++;
        // Children come in document order: a sister link that goes back (a damaged book) ends the walk.
        for (eid c = ETgetFChild(_et, (eid)e), prev = (eid)e; c > prev; prev = c, c = ETgetRSister(_et, c)) {
            unsigned long r = _layoutElement(c, childMode, RENDER_ALL);
            if (_flags & RENDER_FLAG_ABORT) {
                _depth--;
                return 0;
            }
            if (r) last = r;
            if (inColumns)
                childMode |= RENDER_MODE_COLUMNS;
            else
                childMode &= ~RENDER_MODE_COLUMNS;
            mode = (mode & ~RENDER_MODE_COLUMNS) | (childMode & RENDER_MODE_COLUMNS);
            if (vrule == 'c') {
                _StyleStruct* cs = STYLESqueryStyle(_styles, nullptr, _et, c, 0, nullptr);
                int cw = cs ? integer(cs, STYLE_WIDTH) : 0;
                if (cs && letter(cs, STYLE_HIDE) != 'a' && cw > 0) {
                    int cl = _boxLeft + integer(cs, STYLE_LEFT_INDENT);
                    int cr = _boxRight - integer(cs, STYLE_RIGHT_INDENT);
                    cr = _rightEdge(cl, cr, cw);
                    if (!separators.empty()) separators.back() = floorHalf(separators.back() + cl);
                    separators.push_back(cr);
                }
            }
            if (y > bottom && !unbounded()) {
                maxY = std::max(maxY, y);
                stopped = true;
                break;
            }
        }
        _depth--;
    }
    // The children may have emptied the sheet's cache: the element's style is asked again.
    S = STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
    if (!S) return last;

    if (!stopped) {
        // Text after, or the end tag.
        if (rank <= partRank(RENDER_TEXT_AFTER)) {
            if ((_flags & RENDER_FLAG_TAGS) && tagged) {
                _StyleStruct* T = S;
                const char* tag = getDerivedText(e, -1, &T);
                if (tag) {
                    int n = _copyToWork(tag, (int)strnlen(tag, kEndTagBuffer - 1));
                    _layoutText(T, e, n, left, right, -1, _takeResumeOffset(), mode | RENDER_MODE_TAG);
                }
            } else {
                _StyleStruct* T = S;
                const char* d = getDerivedText(e, -1, &T);
                if (d) {
                    int n = _copyToWork(d, (int)strnlen(d, kDerivedMax));
                    if (start != RENDER_TEXT_AFTER) {
                        int tsb = integer(T, STYLE_SPACE_BEFORE);
                        if (breaksLine(letter(T, STYLE_BREAK_BEFORE)) || tsb != 0) {
                            y = std::max(y, maxY);
                            x = left;
                            y += tsb;
                        }
                    }
                    _layoutText(T, e, n, left, right, -1, _takeResumeOffset(), mode);
                    int tsa = integer(T, STYLE_SPACE_AFTER);
                    if (breaksLine(letter(T, STYLE_BREAK_AFTER)) || tsa != 0) {
                        y = std::max(y, maxY);
                        x = left;
                        y += tsa;
                    }
                }
                S = STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
                if (!S) return last;
            }
        }

        // Breaks after.
        if (rank <= partRank(RENDER_SPACE_AFTER) && !cdataNode) {
            if (pageAfter) {
                if (page) page(this, _clientData, e, _y, _maxY, ba == 's' ? 1 : 0, mode);
                x = 0;
            } else if (lineAfter) {
                if (isColumn)
                    y += ls;
                else
                    y = std::max(y, maxY);
                if (sa > 0) y += sa;
                if (!isColumn) {
                    if (brk) brk(this, _clientData, e, x, y - std::max(sa, 0), y, RENDER_SPACE_AFTER, 0, mode);
                    mode &= ~RENDER_MODE_COLUMNS;
                    inColumns = 0;
                }
                _StyleStruct* ps = parent ? STYLESqueryStyle(_styles, nullptr, _et, parent, 0, nullptr) : nullptr;
                x = _boxLeft + (ps ? integer(ps, STYLE_LEFT_INDENT) : 0);
                S = STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
                if (!S) return last;
            }
        }
    }

    if (setPassed) mode &= ~RENDER_MODE_PASSED;
    const int bottomY = std::max(y, maxY);
    const bool ruled = top <= bottom || unbounded();
    // Separators and vertical rules reach down to where the element stopped, too.
    {
        if (rank <= kRankSeparators && ruled && line)
            for (int sx : separators) line(this, _clientData, S, e, 0, sx, top, sx, bottomY, mode, RENDER_CHILDREN);
        if (ruled && line) {
            if (rank <= partRank(RENDER_LEFT_RULE) && (vrule == 'b' || vrule == 'c' || vrule == 's'))
                line(this, _clientData, S, e, 0, left, top, left, bottomY, mode, RENDER_LEFT_RULE);
            if (rank <= partRank(RENDER_RIGHT_RULE) && (vrule == 'a' || vrule == 'c' || vrule == 's'))
                line(this, _clientData, S, e, 0, right, top, right, bottomY, mode, RENDER_RIGHT_RULE);
        }
        if (rank <= partRank(RENDER_SIBLING_RULE) && ruled && line && parent && ETgetRSister(_et, (eid)e)) {
            _StyleStruct* ps = STYLESqueryStyle(_styles, nullptr, _et, parent, 0, nullptr);
            if (ps && letter(ps, STYLE_HRULE) == 'c')
                line(this, _clientData, ps, e, 0, left, bottomY, right, bottomY, mode, RENDER_SIBLING_RULE);
            S = STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
            if (!S) return last;
        }
        if (rowColumn) {
            y = y0;
            x = right;
        }
    }
    if (stopped) return last;
    if (rank <= partRank(RENDER_RULE_AFTER) && (hrule == 'a' || hrule == 'c' || hrule == 's') && ruled && line)
        line(this, _clientData, S, e, 0, left, bottomY, right, bottomY, mode, RENDER_RULE_AFTER);
    if (maxY > bottom && !isColumn && !(mode & RENDER_MODE_PASSED) && info)
        info(this, _clientData, e, -1, x0, y0, _x, _y, _maxY, 0, mode);
    return last;
}

// ---------------------------------------------------------------------------------------------------------
// Text.

// Lays out the first length bytes of the work buffer in style s.
void Render::_layoutText(_StyleStruct* s, unsigned long e, int length, int left, int right, int part, int offset,
                         int mode) {
    if (!s || !_work || length <= 0) return;
    // The text leaves the work buffer for as long as it is laid out: a nested pass started from a hook
    // fills (and may grow) a work buffer of its own.
    char* text = _work;
    const int textSize = _workSize;
    _work = nullptr;
    _workSize = 0;
    RenderFontHook font = HOOK(RenderFontHook, RENDER_HOOK_FONT);
    if (font) font(this, _clientData, s);
    if (offset < 0) offset = 0;
    if (letter(s, STYLE_JUSTIFICATION) == 'v') {
        // Lines end only at newlines and returns; the resume offset skips what was laid out before. A
        // layout that resumes there starts on the line that holds it, at the place it is given: the lines
        // before that one take no room.
        int pos = 0, piece = 0;
        while (pos <= length) {
            int end = pos;
            while (end < length && text[end] != '\n' && text[end] != '\r') end++;
            if (end < offset) {
                pos = end + 1;
                continue;
            }
            if (piece > 0) {
                *_y += integer(s, STYLE_LINE_SPACING);
                *_x = left;
            }
            int n = end - pos;
            fixstring(text + pos, n);
            if (n > 0 && end > offset) {
                int from = std::max(pos, offset);
                _lineLoop(s, e, text + from, nullptr, 0, nullptr, end - from, left, right, part, from, mode, true);
            }
            if (end >= length) break;
            pos = end + 1;
            piece++;
            if (_flags & RENDER_FLAG_ABORT) break;
        }
    } else {
        int run = fixBlanks(text, length, _onlyBlank);
        const bool tag = (mode & RENDER_MODE_TAG) != 0;
        // An element's own text that begins with blanks drops them where a line begins, and where the text
        // laid out before it on the line ends in a blank (a resumed layout starts at a character it drew).
        if (!tag && !_freeText && part == 0 && offset == 0 && isBlank((unsigned char)text[0]) &&
            (ETgetElementType(_et, (eid)e) & ET_TEXTNODE) && (*_x <= left || _followsBlank(e)))
            while (offset < length && isBlank((unsigned char)text[offset])) offset++;
        if (offset < length) {
            if (tag) {
                _lineLoop(s, e, text + offset, nullptr, 0, nullptr, length - offset, left, right, part, offset,
                          mode, false);
            } else {
                // Outside verbatim text a run of blanks (a line end of the source and the indentation around
                // it) is one blank: the text is fitted without the rest of the run, and each fragment is
                // drawn as the pieces of the text it holds, so that offsets keep naming the text's bytes. A
                // text without such a run is laid out as it stands.
                if (run <= offset) run = nextBlankRun(text, offset, length);
                if (run >= length) {
                    _lineLoop(s, e, text + offset, nullptr, 0, nullptr, length - offset, left, right, part, offset,
                              mode, false);
                } else {
                    std::vector<char> shown;
                    std::vector<Piece> pieces;
                    shown.reserve((size_t)(length - offset));
                    int from = offset;
                    while (from < length) {
                        pieces.push_back({(int)shown.size(), from});
                        shown.insert(shown.end(), text + from, text + run);
                        from = run;
                        while (from < length && isBlank((unsigned char)text[from])) from++;
                        run = nextBlankRun(text, from, length);
                    }
                    _lineLoop(s, e, shown.data(), pieces.data(), (int)pieces.size(), text, (int)shown.size(), left,
                              right, part, offset, mode, false);
                }
            }
        }
    }
    if (font) font(this, _clientData, nullptr);
    OSfree(_work);
    _work = text;
    _workSize = textSize;
}

// Lays out one text. With pieces (not verbatim), text holds the characters shown, and each piece says where a
// run of them starts in text and in base, the element's text, from which the fragments are drawn; a piece
// runs to the next one's start. Without pieces text is that text from offset.
void Render::_lineLoop(_StyleStruct* s, unsigned long e, const char* text, const Piece* pieces, int pieceCount,
                       const char* base, int length, int left, int right, int part, int offset, int mode,
                       bool verbatim) {
    int& x = *_x;
    int& y = *_y;
    int& maxY = *_maxY;
    const int L = integer(s, STYLE_LINE_SPACING);
    const int vo = integer(s, STYLE_VERTICAL_OFFSET);
    const char just = letter(s, STYLE_JUSTIFICATION);
    const bool column = isColumnStyle(s);
    RenderTextHook draw = HOOK(RenderTextHook, RENDER_HOOK_TEXT);
    RenderInfoHook info = HOOK(RenderInfoHook, RENDER_HOOK_INFO);
    // The piece that holds the shown character k (the last piece for the end of the text).
    auto pieceOf = [&](int k) {
        int p = (int)(std::upper_bound(pieces, pieces + pieceCount, k,
                                       [](int v, const Piece& q) { return v < q.shown; }) - pieces);
        return p > 0 ? p - 1 : 0;
    };
    // The offset in the element's text of the shown character k, or of the end of the text for k = length.
    auto offsetOf = [&](int k) {
        if (!pieces) return offset + k;
        const Piece& q = pieces[pieceOf(k)];
        return q.at + k - q.shown;
    };
    // A text that ends inside a word continues in what follows it (a closing parenthesis after a name in
    // another font, an entity's character): no line may end between them.
    const bool glued = !verbatim && !_freeText && !(mode & RENDER_MODE_TAG) && !(_flags & RENDER_FLAG_TAGS) &&
                       length > 0 && !isBlank((unsigned char)text[length - 1]) && text[length - 1] != '-';
    int glueBytes = -1;  // the bytes of what follows, once counted
    int glue = -2;       // their width, once measured; -1 when it is wider than a line
    int pos = 0;
    bool placedBefore = true;
    while (pos < length && (y <= _bandBottom || (mode & (RENDER_MODE_ALL | RENDER_MODE_COLUMNS)))) {
        int w = 0, a = 0, d = 0;
        int n = _fit(s, text + pos, length - pos, x <= left, right - x, &w, &a, &d);
        if (n > 0 && glued && pos + n == length) {
            // The last word of the text and what follows it stay together: when they do not fit on this
            // line they go to the next one, unless together they are wider than any line. What follows is
            // counted once, and measured only near the line's end: no character is three times as wide as
            // an "n". A count made just now keeps what it counted for the measure; by a later fragment the
            // hooks have run, and the measure walks again.
            if (glueBytes < 0)
                glueBytes = _glueAfter(e, part, 0, s, false);
            else
                _glueKept = false;
            if (glueBytes > 0 && glue == -2 && x + w + 3 * std::max(_lastN, 1) * glueBytes > right)
                glue = _glueWidth(e, part, right - left, s);
            if (glue > 0 && x + w + glue > right) {
                int word = pos + n;
                while (word > pos && !isBlank((unsigned char)text[word - 1])) word--;
                int ww = word == pos ? w : _measure(s, text + word, pos + n - word, nullptr, nullptr);
                if (ww + glue <= right - left) {
                    int cut = word;
                    while (cut > pos && isBlank((unsigned char)text[cut - 1])) cut--;
                    if (cut > pos) {
                        n = cut - pos;
                        w = _measure(s, text + pos, n, &a, &d);
                    } else if (x > left) {
                        n = 0;
                        w = a = d = 0;
                    }
                }
            }
        }
        if (n == 0) {
            if (!placedBefore) {
                if (!_lineErrorMark) {
                    _lineErrorMark = 1;
                    ERRerrNum(_err, 2340);
                }
                break;
            }
            placedBefore = false;
        } else {
            placedBefore = true;
            if ((just == 'c' || just == 'r') && x == left) {
                int t = w;
                if (e && part >= 0) {
                    int room = right - x - w;
                    if (room > 0) t += _lookahead(e, offsetOf(pos + n), room);
                }
                if (just == 'c')
                    x += (right - x - t) / 2;
                else
                    x += right - x - t;
            }
            measuredWidth = w;
            measuredAscent = a;
            measuredDescent = d;
            maxY = std::max(maxY, y + L + d);
            _lineHasContent = 1;
            if ((y + L + d >= _bandTop && (y <= _bandBottom || (mode & RENDER_MODE_COLUMNS))) ||
                (mode & RENDER_MODE_ALL)) {
                if (draw) {
                    if (!pieces) {
                        draw(this, _clientData, s, text + pos, n, x, y + L - vo, e, offset + pos, part, mode);
                    } else {
                        // One call per piece of the text's own bytes; a fragment within one piece is drawn as
                        // fitted, the parts of a fragment over several pieces each measured.
                        int px = x;
                        for (int p = pieceOf(pos), k = pos; k < pos + n; p++) {
                            const int j = std::min(pos + n, p + 1 < pieceCount ? pieces[p + 1].shown : length);
                            const int at = pieces[p].at + k - pieces[p].shown;
                            if (k != pos || j != pos + n) {
                                int ra = 0, rd = 0;
                                measuredWidth = _measure(s, base + at, j - k, &ra, &rd);
                                measuredAscent = ra;
                                measuredDescent = rd;
                            }
                            draw(this, _clientData, s, base + at, j - k, px, y + L - vo, e, at, part, mode);
                            px += measuredWidth;
                            k = j;
                        }
                        measuredWidth = w;
                        measuredAscent = a;
                        measuredDescent = d;
                    }
                }
            }
            x += w;
            pos += n;
        }
        if (pos < length) {
            x = left;
            y += L;
            if (!verbatim)
                while (pos < length && isBlank((unsigned char)text[pos])) pos++;
            if (!column && info) info(this, _clientData, e, offsetOf(pos), 0, 0, _x, _y, _maxY, 1, mode);
        }
    }
}

int Render::_measure(_StyleStruct* s, const char* text, int length, int* ascent, int* descent) {
    int a = 0, d = 0, w = 0;
    if (length > 0) HOOK(RenderExtentHook, RENDER_HOOK_EXTENT)(this, _clientData, s, text, length, &a, &d, &w);
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    return w;
}

int Render::_fit(_StyleStruct* s, const char* t, int len, int force, int A, int* width, int* ascent,
                 int* descent) {
    *width = *ascent = *descent = 0;
    if (A < 1 || len <= 0) return 0;
    RenderExtentHook extent = HOOK(RenderExtentHook, RENDER_HOOK_EXTENT);
    if (!extent) return 0;
    int nw = 0, na = 0, nd = 0;
    extent(this, _clientData, s, nullptr, 1, &na, &nd, &nw);
    int estimate = len;
    if (nw >= 1) {
        if (A != _lastAvail || nw != _lastN) {
            _lastAvail = A;
            _lastN = nw;
            _lastQuot = A / nw;
        }
        estimate = std::min(_lastQuot, len);
    }
    int cand = estimate;
    if (cand < len) {
        if (isBlank((unsigned char)t[cand]) || (cand > 0 && isBlank((unsigned char)t[cand - 1]))) {
            while (cand > 0 && isBlank((unsigned char)t[cand - 1])) cand--;
        } else {
            while (cand < len && !isBlank((unsigned char)t[cand])) cand++;
        }
    }
    int a = 0, d = 0;
    int w = _measure(s, t, cand, &a, &d);
    if (cand == len && w <= A) {
        *width = w;
        *ascent = a;
        *descent = d;
        return cand;
    }
    if (w < A) {
        // Grow word by word: the blanks before a word are measured with it.
        int pos = cand;
        while (pos < len && w < A) {
            int q = pos;
            while (q < len && isBlank((unsigned char)t[q])) q++;
            if (q >= len) break;
            int r = q;
            while (r < len && !isBlank((unsigned char)t[r])) r++;
            int wa = 0, wd = 0;
            int ww = _measure(s, t + pos, r - pos, &wa, &wd);
            if (w + ww > A) break;
            w += ww;
            a = std::max(a, wa);
            d = std::max(d, wd);
            pos = r;
        }
        cand = pos;
    } else if (w > A) {
        // Shrink word by word.
        while (w > A && cand > 0) {
            int p = cand;
            while (p > 0 && !isBlank((unsigned char)t[p - 1])) p--;
            while (p > 0 && isBlank((unsigned char)t[p - 1])) p--;
            cand = p;
            w = _measure(s, t, cand, &a, &d);
        }
    }
    if (cand > 0 && w <= A) {
        *width = w;
        *ascent = a;
        *descent = d;
        return cand;
    }
    if (!force) return 0;
    // No word fits a line of its own: cut at a character.
    int c = std::min(estimate, len);
    w = c > 0 ? _measure(s, t, c, &a, &d) : 0;
    if (w > A) {
        while (c > 0 && w > A) {
            c--;
            w = c > 0 ? _measure(s, t, c, &a, &d) : 0;
        }
    } else {
        while (w < A && c < len) {
            c++;
            w = _measure(s, t, c, &a, &d);
        }
        if (w > A) {
            c--;
            w = c > 0 ? _measure(s, t, c, &a, &d) : 0;
        }
    }
    if (c <= 0) return 0;
    *width = w;
    *ascent = a;
    *descent = d;
    return c;
}

// Width of what follows a line's first fragment on the same line: the texts of the elements after it, in
// document order, up to the first element that breaks.
int Render::_lookahead(unsigned long e, int offset, int room) {
    eid top = _root ? (eid)_root : 1;
    if (!ETisDescendant(_et, (eid)e, top)) top = 1;
    _EtGen* gen = ETnewSequence(_et, top, (eid)e, 1, 1, 1);
    if (!gen) return 0;
    int sum = 0;
    eid el = 0;
    int event = 0;
    int a = 0, d = 0;
    for (int steps = 0; steps < kLookaheadEvents && ETnextSequence(gen, &el, &event) && event != 0; steps++) {
        _StyleStruct* s = STYLESqueryStyle(_styles, nullptr, _et, el, 0, nullptr);
        if (!s) break;
        if (event > 0) {
            if (el != e && (breaksLine(letter(s, STYLE_BREAK_BEFORE)) || integer(s, STYLE_SPACE_BEFORE) != 0)) break;
            if (letter(s, STYLE_HIDE) != 'o') continue;
            const char* text = _textBefore(el, s);
            if (!text || !*text) text = (ETgetElementType(_et, el) & ET_TEXTNODE) ? ETgetText(_et, el) : nullptr;
            if (!text || !*text) continue;
            int len = (int)strlen(text);
            int from = el == e ? std::min(offset, len) : 0;
            if (from >= len) continue;
            int w = 0;
            int n = _fit(s, text + from, len - from, 0, room - sum, &w, &a, &d);
            if (n < 1 || sum + w > room) break;
            sum += w;
        } else {
            if (breaksLine(letter(s, STYLE_BREAK_AFTER)) || integer(s, STYLE_SPACE_AFTER) != 0) break;
            if (isColumnStyle(s)) {
                eid p = ETgetParent(_et, el);
                _StyleStruct* ps = p ? STYLESqueryStyle(_styles, nullptr, _et, p, 0, nullptr) : nullptr;
                if (!isColumnStyle(ps)) break;
            }
        }
    }
    ETdestroySequence(gen);
    return sum;
}

// ---------------------------------------------------------------------------------------------------------
// The text around a text on its line, for where a line may end and which blanks are shown.

namespace {

// Whether an element starts or ends a line of its own (or a column, or a page).
bool breaksAtStart(const _StyleStruct* s) {
    char b = letter(s, STYLE_BREAK_BEFORE);
    return breaksLine(b) || breaksPage(b) || integer(s, STYLE_SPACE_BEFORE) > 0 || isColumnStyle(s);
}
// Whether two styles give the same font.
bool sameFont(const _StyleStruct* a, const _StyleStruct* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    auto same = [](const char* p, const char* q) { return strcmp(p ? p : "", q ? q : "") == 0; };
    return same(STYLESinqStringItem(a, STYLE_FONT_FAMILY), STYLESinqStringItem(b, STYLE_FONT_FAMILY)) &&
           same(STYLESinqStringItem(a, STYLE_CHARACTER_SET), STYLESinqStringItem(b, STYLE_CHARACTER_SET)) &&
           letter(a, STYLE_FONT_WEIGHT) == letter(b, STYLE_FONT_WEIGHT) &&
           letter(a, STYLE_FONT_SLANT) == letter(b, STYLE_FONT_SLANT) &&
           integer(a, STYLE_FONT_SIZE) == integer(b, STYLE_FONT_SIZE);
}
bool breaksAtEnd(const _StyleStruct* s) {
    char b = letter(s, STYLE_BREAK_AFTER);
    return breaksLine(b) || breaksPage(b) || integer(s, STYLE_SPACE_AFTER) > 0 || isColumnStyle(s);
}

}  // namespace

eid Render::_walkTop(unsigned long e) {
    if (_elementsAlone && _passElement && ETisDescendant(_et, (eid)e, (eid)_passElement)) return (eid)_passElement;
    if (!_root) return 1;
    // The root's last element, kept for the tree and root it was found for: every text asks.
    if (_rootLastOf != _et || _rootLastFor != _root) {
        _rootLast = ETgetLast(_et, (eid)_root);
        _rootLastOf = _et;
        _rootLastFor = _root;
    }
    return e >= _root && e <= _rootLast ? (eid)_root : 1;
}

int Render::_glueMeasure(_StyleStruct* style, const char* text, int length, _StyleStruct* own, GlueFont* in) {
    if (length <= 0) return 0;
    // A text in another font is measured in its own: a client's extent hook measures in the font it was
    // last given.
    if (!sameFont(style, in->changed ? in->style : own)) {
        RenderFontHook font = HOOK(RenderFontHook, RENDER_HOOK_FONT);
        if (font) font(this, _clientData, style);
        in->changed = true;
        in->style = style;
    }
    return _measure(style, text, length, nullptr, nullptr);
}

int Render::_glueWidth(unsigned long e, int part, int limit, _StyleStruct* own) {
    if (!_glueKept) return _glueAfter(e, part, limit, own, true);
    _glueKept = false;
    // What was kept leaves the object while the hooks measure it: a hook that lays out again keeps its own.
    std::vector<GluePiece> pieces;
    std::vector<char> chars;
    pieces.swap(_gluePieces);
    chars.swap(_glueChars);
    GlueFont in;
    int width = 0;
    for (const GluePiece& p : pieces) {
        width += _glueMeasure(p.style, chars.data() + p.at, p.length, own, &in);
        if (p.ends || width > limit) break;
    }
    RenderFontHook font = HOOK(RenderFontHook, RENDER_HOOK_FONT);
    if (in.changed && font && own) font(this, _clientData, own);
    pieces.swap(_gluePieces);
    chars.swap(_glueChars);
    return width > limit ? -1 : width;
}

int Render::_glueAfter(unsigned long e, int part, int limit, _StyleStruct* own, bool measure) {
    _glueKept = false;
    if (!e || !usable()) return 0;
    // An element laid out alone without its children and end: nothing follows its texts.
    if (_elementsAlone && e == _passElement && (_passMode & RENDER_MODE_ONLY_START)) return 0;
    if (!measure) {
        _gluePieces.clear();
        if (_glueChars.size() < (size_t)kGlueBytes) _glueChars.resize((size_t)kGlueBytes);
    }
    GlueFont in;
    int width = 0;
    bool done = false;
    const unsigned char* blanks = controlBlanks();
    // Adds the width of a text up to its first blank (or control blank); ends the walk at a blank, after a
    // hyphen that ends it, and when the width passes the limit. A count keeps each text it counted, so that
    // a measure asked for at once needs no second walk (_glueWidth).
    auto add = [&](_StyleStruct* style, const char* text) {
        if (done || !style || !text || !*text) return;
        int k = 0;
        while (text[k] && !isBlank((unsigned char)text[k]) && blanks[(unsigned char)text[k]] == (unsigned char)text[k])
            k++;
        const bool ends = text[k] || text[k - 1] == '-';
        if (!measure) {
            // Bytes past the bound are not kept: the count is then cut short and not kept whole.
            if (width + k <= kGlueBytes) {
                memcpy(_glueChars.data() + width, text, (size_t)k);
                _gluePieces.push_back({style, width, k, ends});
            }
            width += k;
            if (ends || width > kGlueBytes) done = true;
            return;
        }
        width += _glueMeasure(style, text, k, own, &in);
        if (ends || width > limit) done = true;
    };
    auto holdsObject = [&](_StyleStruct* s) {
        const char* inl = STYLESinqStringItem(s, STYLE_INLINE);
        return (inl && *inl) || (letter(s, STYLE_ICON_POSITION) != 'o' && _hooks[RENDER_HOOK_ICON]);
    };
    // An element's own text is laid out in the element's style.
    _StyleStruct* es = part == 0 && own ? own : STYLESqueryStyle(_styles, nullptr, _et, e, 0, nullptr);
    if (!es) return 0;
    // The walk goes on in document order from the event of e laid out already (its start for a text before
    // or its own text, its end for a text after), with start (1) and end (-1) events, inside top's subtree;
    // a parent link that leaves it (a damaged book) ends it. It steps from element to element itself: it
    // runs at the end of every text that ends inside a word.
    const eid top = _walkTop(e);
    eid el = (eid)e;
    int ev = part >= 0 ? 1 : -1;
    auto step = [&]() {
        if (ev > 0) {
            if (eid child = ETgetFChild(_et, el))
                el = child;
            else
                ev = -1;
            return true;
        }
        if (el == top) return false;
        if (eid right = ETgetRSister(_et, el)) {
            el = right;
            ev = 1;
            return true;
        }
        eid parent = ETgetParent(_et, el);
        if (parent < top) return false;
        el = parent;
        return true;
    };
    // After the element's text before or its own text come its object or icon, then its children.
    if (part >= 0 && (holdsObject(es) || (letter(es, STYLE_HIDE) == 'c' && ETgetFChild(_et, (eid)e)))) done = true;
    for (int steps = 0; !done && steps < kLookaheadEvents && step(); steps++) {
        _StyleStruct* s = el == (eid)e ? es : STYLESqueryStyle(_styles, nullptr, _et, el, 0, nullptr);
        if (!s) break;
        const char hide = letter(s, STYLE_HIDE);
        if (ev > 0) {
            if (hide == 'a') {
                ev = -1;  // the next step goes past its end
                continue;
            }
            if (breaksAtStart(s) || hide == 'c') break;
            // A glued text is laid out without tags shown: derived texts come from the style or the entity.
            const int type = ETgetElementType(_et, el);
            _StyleStruct* sub = s;
            const char* before =
                (type & ET_CDATA) || !mayHaveTextBefore(s, type) ? nullptr : getDerivedText(el, 1, &sub);
            if (before) add(sub, before);
            if (hide != 't' && (type & ET_TEXTNODE)) add(s, ETgetText(_et, el));
            if (holdsObject(s)) break;
        } else {
            _StyleStruct* sub = s;
            const char* after = hasText(s, STYLE_TEXT_AFTER) ? getDerivedText(el, -1, &sub) : nullptr;
            if (after) add(sub, after);
            if (breaksAtEnd(s)) break;
        }
    }
    if (!measure) {
        // A count cut short at its bound is not kept: a measure may go further.
        _glueKept = width <= kGlueBytes;
        return std::min(width, kGlueBytes);
    }
    // The font of the text being laid out comes back.
    RenderFontHook font = HOOK(RenderFontHook, RENDER_HOOK_FONT);
    if (in.changed && font && own) font(this, _clientData, own);
    return width > limit ? -1 : width;
}

bool Render::_followsBlank(unsigned long e) {
    if (!e || !usable()) return true;
    auto endsBlank = [](const char* text) {
        size_t n = text ? strlen(text) : 0;
        return n > 0 && (isBlank((unsigned char)text[n - 1]) || strchr("\n\r\t\f\v", text[n - 1]));
    };
    // A text node has no text before of its own: what precedes it comes before its start.
    _EtGen* gen = ETnewSequence(_et, _walkTop(e), (eid)e, 1, -1, 1);
    if (!gen) return false;
    eid el = 0;
    int ev = 0;
    ETnextSequence(gen, &el, &ev);  // e's own start
    int answer = 1;                 // the start of the walk's subtree begins a line
    for (int steps = 0; ETnextSequence(gen, &el, &ev); steps++) {
        _StyleStruct* s =
            steps < kLookaheadEvents ? STYLESqueryStyle(_styles, nullptr, _et, el, 0, nullptr) : nullptr;
        if (!s) {
            answer = 0;
            break;
        }
        char hide = letter(s, STYLE_HIDE);
        if (ev < 0) {
            if (hide == 'a') {
                ETskipSequence(gen, el, 1);
                continue;
            }
            if (breaksAtEnd(s)) break;
            const char* after = getDerivedText(el, -1, nullptr);
            if (after) {
                answer = endsBlank(after);
                break;
            }
            if (hide == 'c' && ETgetFChild(_et, el)) {
                answer = 0;
                break;
            }
        } else {
            const char* inl = STYLESinqStringItem(s, STYLE_INLINE);
            if ((inl && *inl) || (letter(s, STYLE_ICON_POSITION) != 'o' && _hooks[RENDER_HOOK_ICON])) {
                answer = 0;
                break;
            }
            const int type = ETgetElementType(_et, el);
            const char* text = hide != 't' && (type & ET_TEXTNODE) ? ETgetText(_et, el) : nullptr;
            if (text && *text) {
                answer = endsBlank(text);
                break;
            }
            const char* before = (type & ET_CDATA) ? nullptr : getDerivedText(el, 1, nullptr);
            if (before) {
                answer = endsBlank(before);
                break;
            }
            if (breaksAtStart(s)) break;
        }
    }
    ETdestroySequence(gen);
    return answer != 0;
}
