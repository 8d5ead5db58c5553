// The text view: the layout engine's output hooks, drawing text, rules, icons and annotation marks with a
// record of each piece, the layout walk, redrawing from records, exposure and resizing.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/tree.h"
#include "engine/annot.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/render.h"

namespace {

// Every hook gets its view back from the opaque client pointer by a plain cast, with no check on
// it.
Browser* _view(void* client) { return (Browser*)client; }

// The line spacing is the height a line reserves above its baseline: records put a line's top at y
// minus this value, and a missing style gives 0.
int _lineSpacing(_StyleStruct* style) { return style ? STYLESinqIntegerItem(style, STYLE_LINE_SPACING) : 0; }

// The extent hook prefers the font set by the font hook over a lookup from the style. Without a
// font or a drawing object, it reports error 8010 and leaves every output untouched.
void _BROWSERtextExtent(Render*, void* client, _StyleStruct* style, const char* text, int length, int* ascent,
                        int* descent, int* width) {
    Browser* b = _view(client);
    Pfont* font = b->currentFont ? b->currentFont : b->_inqFont(style);
    if (!font || !b->draw) {
        ERRerrNum(b->err, 8010, "font from style");
        return;
    }
    // With no text, only a width is answered: that of one "n", raised to 1 when the font gives 0
    // or less. The ascent and descent are then not written.
    if (!text) {
        int a = 0, d = 0, w = 0, h = 0;
        b->draw->extent(font, "n", 1, &a, &d, &w, &h);
        if (width) *width = w > 0 ? w : 1;
        return;
    }
    int a = 0, d = 0, w = 0, h = 0;
    b->draw->extent(font, text, length, &a, &d, &w, &h);
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    if (width) *width = w;
}

// The part chooses the record kind. 1 gives kind 4 and -1 gives kind 9; _getText later rebuilds
// these from the derived text on side 1 or -1. Any other part gives kind 5, the element's own
// text. The hook always answers 0.
int _BROWSERdrawText(Render*, void* client, _StyleStruct* style, const char* text, int length, int x, int y,
                     unsigned long element, int offset, int part, int mode) {
    Browser* b = _view(client);
    int kind = part == 1 ? 4 : part == -1 ? 9 : 5;
    // The lines of a text figure are checked as one object (by the inline hook), not piece by piece.
    if ((b->viewFlags & BROWSER_CHECK_SCAN) && !(b->viewFlags & BROWSER_INLINE_TEXT)) {
        int ls = _lineSpacing(style);
        // The check record spans the line from its top (y minus the line spacing) to the baseline
        // y, and the 0x800 bit of the mode says the piece lies in a column.
        b->_checkRecord(element, offset, kind, (mode & 0x800) ? 1 : 0, x, y - ls, y, y - ls, 0);
    }
    // While a line search runs, bit 0x400 makes _drawText hand the piece to the line calculation
    // instead of drawing it.
    if (b->lineSearchState) mode |= 0x400;
    // The last argument, 1, lets _drawText take the width the engine already measured rather than
    // measuring again.
    b->_drawText(style, text, length, x, y, element, offset, kind, 0, mode, 1);
    return 0;
}

// The engine's object kind is used as the record kind. The check record gets the box normalised,
// so a line drawn right to left or bottom to top gives the same entry.
void _BROWSERdrawLine(Render*, void* client, _StyleStruct* style, unsigned long element, int offset, int x1,
                      int y1, int x2, int y2, int mode, RenderDrawObject kind) {
    Browser* b = _view(client);
    if (b->viewFlags & BROWSER_CHECK_SCAN)
        b->_checkRecord(element, offset, kind, (mode & 0x800) ? 1 : 0, std::min(x1, x2), std::min(y1, y2),
                        std::max(y1, y2), std::min(y1, y2), 0);
    // In measure mode the line is only checked; nothing is drawn or recorded.
    if (mode & RENDER_MODE_MEASURE) return;
    b->_drawLine(style, element, offset, x1, y1, x2, y2, kind, mode, kind);
}

// Engine icons are script icons (gap 6, reversed on query hits or selection) recorded as kind 7,
// the kind _redrawRecord draws again from STYLE_ICON_TYPE.
int _BROWSERdrawIcon(Render*, void* client, _StyleStruct* style, unsigned long element, int x, int y,
                     const char* name, int mode) {
    return _view(client)->_drawIcon(style, element, x, y, name, nullptr, 1, 7, mode);
}

// At an element's start, its annotation mark sits on the line's baseline, y plus the line spacing.
// As record kind 3, it can move the pen for inline marks and raise *maxY to that baseline.
void _BROWSERrenderHook(Render*, void* client, unsigned long element, int, int* x, int* y, int* maxY,
                        int lineSpacing, int mode) {
    Browser* b = _view(client);
    if (!x || !y) return;
    b->_drawAnnot(element, x, *y + lineSpacing, maxY, 3, mode);
}

void _BROWSERbreakBefore(Render*, void* client, unsigned long element, int x, int y1, int y2, RenderDrawObject kind,
                         char derived, int mode) {
    _view(client)->_breakBefore(element, x, y1, y2, kind, derived, mode);
}

// A null style clears the current font, so later extents and text fall back to the font of each
// piece's own style.
void _BROWSERsetFont(Render*, void* client, _StyleStruct* style) {
    Browser* b = _view(client);
    b->currentFont = style ? b->_inqFont(style) : nullptr;
}

// A name that can become part of an icon file's path.
bool _safeIconName(const char* name) {
    // Empty names fail. So does any name holding a slash, a "..", or a control character below
    // 0x20. "note" passes and "../note" fails.
    if (!name || !*name) return false;
    if (strchr(name, '/') || strstr(name, "..")) return false;
    for (const char* p = name; *p; p++)
        if ((unsigned char)*p < 0x20) return false;
    return true;
}

}  // namespace

// Without a render object no hook is installed and the engine reports nothing to this view.
void _BROWSERinstallHooks(Browser* b) {
    Render* r = b->render;
    if (!r) return;
    r->setCallback(RENDER_HOOK_EXTENT, _BROWSERtextExtent);
    r->setCallback(RENDER_HOOK_TEXT, _BROWSERdrawText);
    r->setCallback(RENDER_HOOK_LINE, _BROWSERdrawLine);
    r->setCallback(RENDER_HOOK_ICON, _BROWSERdrawIcon);
    r->setCallback(RENDER_HOOK_START, _BROWSERrenderHook);
    r->setCallback(RENDER_HOOK_BREAK, _BROWSERbreakBefore);
    r->setCallback(RENDER_HOOK_FONT, _BROWSERsetFont);
    r->setCallback(RENDER_HOOK_INLINE, _BROWSERinline);
}

// A font is found from five style items: family, character set, weight, slant and size. There is
// none without a style or a font table.
Pfont* Browser::_inqFont(_StyleStruct* style) {
    if (!style || !fonts) return nullptr;
    return fonts->queryWithComponents(STYLESinqStringItem(style, STYLE_FONT_FAMILY),
                                      STYLESinqStringItem(style, STYLE_CHARACTER_SET),
                                      STYLESinqCharItem(style, STYLE_FONT_WEIGHT),
                                      STYLESinqCharItem(style, STYLE_FONT_SLANT),
                                      STYLESinqIntegerItem(style, STYLE_FONT_SIZE));
}

// A missing or empty foreground name gives null, and so does a name the colour table does not
// know. A found colour is passed through the drawing object's verifyColor before use.
Pcolor* Browser::_inqForeground(_StyleStruct* style) {
    if (!style || !colors || !draw) return nullptr;
    const char* name = STYLESinqStringItem(style, STYLE_FOREGROUND);
    Pcolor* c = name && *name ? colors->query(name) : nullptr;
    return c ? draw->verifyColor(colors, c) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Text.

void Browser::_drawText(_StyleStruct* style, const char* text, int length, int x, int y, unsigned long element,
                        int offset, int kind, char noRecord, int flags, char engineMeasured) {
    // A line search sees every piece, empty or measured ones too. Outside it, measure-mode and
    // empty pieces draw nothing and leave no record.
    bool lineSearch = (flags & 0x400) != 0;
    if (!lineSearch && ((flags & RENDER_MODE_MEASURE) || length <= 0)) return;
    Pfont* font = currentFont ? currentFont : _inqFont(style);
    if (!font || !draw) return;
    // 1. Highlights: the selection, then the search hits, split the piece where a range begins or ends. The
    // selection and the hits are independent: a piece is tested against every one of them, and only the hits,
    // which come in book order, may end the walk early.
    if (!lineSearch && !(flags & (0x1 | 0x200))) {
        // The flags as they came in, before any highlight bit is added: split halves get these so
        // that each is tested again from scratch.
        const int unmarked = flags;
        _startHighlightSequence(0);  // the selection, then the hits
        _BrowserSelectRec range;
        char hit = 0;
        while (_nextHighlightSequence(&range, &hit)) {
            // An item selection (a mark, an icon, an inline object) covers no text.
            if (range.start.offset < -1 && range.end.offset < -1) continue;
            // A search hit marks the piece with 0x1, drawn later in the element's "#query" style.
            // The selection marks it with 0x200; either bit makes the piece reversed.
            int mark = hit ? 0x1 : 0x200;
            // An offset of -1 selects whole elements. A piece is marked when its element lies from
            // the range's start element up to ETgetLast of it, compared as element ids.
            if (range.start.offset == -1) {
                if (element < range.start.element) {
                    if (hit) break;
                    continue;
                }
                if (element <= ETgetLast(et, range.start.element)) {
                    flags |= mark;
                    if (hit) break;
                }
                continue;
            }
            // With 0x80 set, ranges with offsets are skipped, so only whole-element ranges can
            // mark the piece.
            if (flags & 0x80) continue;
            // cs places the range start against the piece's first character; ce places the range
            // end against its last character, offset plus length minus 1.
            int cs = _positionCompare(range.start.kind, range.start.element, range.start.offset, kind, element,
                                      offset);
            int ce = _positionCompare(range.end.kind, range.end.element, range.end.offset, kind, element,
                                      offset + length - 1);
            // Empty range, ends before the piece or starts after it.
            if (_positionCompare(range.start.kind, range.start.element, range.start.offset, range.end.kind,
                                 range.end.element, range.end.offset) > 0)
                continue;
            // A range ending before the piece's first character cannot touch it.
            if (_positionCompare(range.end.kind, range.end.element, range.end.offset, kind, element, offset) < 0)
                continue;
            // cs above 0 means the range starts after the piece's first character. Unless that
            // start falls inside this same element and kind before offset plus length, the range
            // lies wholly after the piece.
            if (cs > 0 && !(range.start.element == element && range.start.kind == kind &&
                            range.start.offset < offset + length)) {
                // Hits come in book order: one that starts after the piece ends the walk.
                if (hit) break;
                continue;
            }
            // The range covers the piece from its first to its last character, so the whole piece
            // is marked without a split.
            if (cs <= 0 && ce >= 0) {
                flags |= mark;
                continue;
            }
            // A piece at offset 10 with length 8 covers characters 10 to 17. A range starting at
            // 13 gives a head of 13 - 10 = 3 unmarked characters. A range ending at 14 gives a
            // head of 14 - 10 + 1 = 5 marked ones, and the tail 15 to 17 stays unmarked.
            int headLen;
            if (cs > 0)
                headLen = range.start.offset - offset;  // up to the range start
            else
                headLen = range.end.offset - offset + 1;  // up to the range's last character
            headLen = std::max(0, std::min(length, headLen));
            // After clamping to 0 through length, a head that is empty or the whole piece means no
            // split. A range that began at or before the piece and reaches its end marks all of
            // it.
            if (headLen <= 0 || headLen >= length) {
                if (headLen >= length && cs <= 0) flags |= mark;
                continue;
            }
            // Both parts go through the whole procedure with the flags the piece came with: each lies wholly
            // inside or outside this range, and every other range (the selection or a hit) still marks or splits
            // it.
            _drawText(style, text, headLen, x, y, element, offset, kind, noRecord, unmarked, 0);
            // The tail starts where the head's drawn width ends, measured with the same font.
            int a = 0, d = 0, w = 0, h = 0;
            draw->extent(font, text, headLen, &a, &d, &w, &h);
            _drawText(style, text + headLen, length - headLen, x + w, y, element, offset + headLen, kind, noRecord,
                      unmarked, 0);
            // Both halves drew and recorded themselves, so this call stops here.
            return;
        }
    }
    // 2. Measure.
    int ascent = 0, descent = 0, width = 0, h = 0;
    // Only the engine's own call, with engineMeasured 1, takes render's measured width, ascent and
    // descent. Split halves and line searches measure their own text, and so does any piece whose
    // engine width is 0 or less.
    if (engineMeasured && render && !lineSearch) {
        width = render->measuredWidth;
        descent = render->measuredDescent;
        ascent = render->measuredAscent;
        if (width <= 0) draw->extent(font, text, length, &ascent, &descent, &width, &h);
    } else {
        draw->extent(font, text, length, &ascent, &descent, &width, &h);
    }
    bool reversed = (flags & (0x1 | 0x200)) != 0;
    _StyleStruct* drawStyle = style;
    if (flags & 0x1) {
        // A hit uses the element's "#query" style for colour, video and score when one exists; the
        // font stays the one chosen above.
        if (_StyleStruct* q = _style(element, "#query")) drawStyle = q;
    }
    // 4. Line search: the piece goes to the line calculation.
    if (lineSearch) {
        // A line search gets the piece's position and descent; nothing is drawn and no record is
        // made.
        _lineCalc(element, offset, length, x, y, descent, kind);
        return;
    }
    draw->setFont(font);
    draw->setForeground(_inqForeground(drawStyle));
    // An inverse-video style flips the reversal, so a marked piece in such a style shows in normal
    // colours.
    if (drawStyle && STYLESinqCharItem(drawStyle, STYLE_FONT_VIDEO) == 'i') reversed = !reversed;
    // The colour swap is undone after drawing, so the drawing object's colours are unchanged for
    // the next piece.
    if (reversed) draw->swapColors();
    // Positions stay in layout coordinates; the horizontal scroll offset hpos is taken off only
    // for drawing, and records keep the unscrolled x.
    int dx = x - (int)hpos;
    draw->drawText(text, length, dx, y);
    // With an ascent of 12, 'u' draws at the baseline, 'o' at y - 12, and 't' at y - 4, a third of
    // the ascent. A font without metrics gives 0.
    int fontAscent = font->font ? font->font->ascent : 0;
    switch (drawStyle ? STYLESinqCharItem(drawStyle, STYLE_SCORE) : 0) {
    case 'u': draw->drawLine(dx, y, dx + width, y); break;
    case 'o': draw->drawLine(dx, y - fontAscent, dx + width, y - fontAscent); break;
    case 't': draw->drawLine(dx, y - fontAscent / 3, dx + width, y - fontAscent / 3); break;
    default: break;
    }
    if (reversed) draw->swapColors();
    // 5. The record.
    if (noRecord || (viewFlags & BROWSER_INLINE_TEXT) || kind == 0) return;
    int ls = _lineSpacing(style);
    _BrowserGeomRec r{};
    r.kind = kind;
    r.element = (uint32_t)element;
    r.offset = offset;
    r.length = length;
    r.left = x;
    r.right = x + width;
    r.bottom = y;
    r.top = r.lineTop = y - ls;
    // The descent is kept so that _redrawArea can reach a text record below its baseline.
    r.extra = descent;
    r.inColumn = (flags & 0x800) ? 1 : 0;
    _addRecord(r);
}

// A record kind of 0 draws the line without recording it; _redrawRecord uses this. The last
// parameter is not used.
void Browser::_drawLine(_StyleStruct* style, unsigned long element, int offset, int x1, int y1, int x2, int y2,
                        int recordKind, int flags, int) {
    if ((flags & RENDER_MODE_MEASURE) || !draw) return;
    draw->setForeground(_inqForeground(style));
    draw->drawLine(x1 - (int)hpos, y1, x2 - (int)hpos, y2);
    if (!recordKind) return;
    _BrowserGeomRec r{};
    r.kind = recordKind;
    r.element = (uint32_t)element;
    r.offset = offset;
    r.left = std::min(x1, x2);
    r.right = std::max(x1, x2);
    r.top = r.lineTop = std::min(y1, y2);
    r.bottom = std::max(y1, y2);
    r.inColumn = (flags & 0x800) ? 1 : 0;
    _addRecord(r);
}

// ---------------------------------------------------------------------------------------------------------
// Icons and annotation marks.

int Browser::_drawIcon(_StyleStruct* style, unsigned long element, int x, int y, const char* name,
                       const char* second, char script, int recordKind, int flags) {
    // Without pg no icon is drawn, no record is made, and the width answered is 0.
    if (!pg) return 0;
    // The pen position the caller asked for is kept in the record's extra field and in the check
    // record, apart from the placed x.
    int requestedX = x;
    char position = style ? STYLESinqCharItem(style, STYLE_ICON_POSITION) : 0;
    // Script icons keep 6 pixels from the text; annotation marks, drawn with script 0, keep 8.
    int gap = script ? 6 : 8;
    bool rightEdge = false;
    // With 0x2 set, x is already final, as when _redrawRecord places an icon at its recorded left
    // edge.
    if (!(flags & 0x2)) {
        int leftMargin = (style ? STYLESinqIntegerItem(style, STYLE_LEFT_INDENT) : 0) + BROWSER_MARGIN;
        int rightMargin = layoutWidth - (style ? STYLESinqIntegerItem(style, STYLE_RIGHT_INDENT) : 0) - BROWSER_MARGIN;
        // 'i' puts the icon after the pen, and 'l' ends it gap pixels left of the left margin.
        // Anything else puts it past the right margin. With leftMargin 30, a script style of width
        // 200 and rightMargin 500, end is 230 and x is 236.
        if (position == 'i') {
            x = x + gap;
        } else if (position == 'l') {
            x = leftMargin - gap;
            rightEdge = true;
        } else {
            int w = style ? STYLESinqIntegerItem(style, STYLE_WIDTH) : 0;
            int end = (script && w > 0 && leftMargin + w < rightMargin) ? leftMargin + w : rightMargin;
            x = end + gap;
        }
    }
    // The bitmap: the name, the second name, the default icon.
    if (!name || !*name) name = "nullicon";
    // The data directory comes from pg, else from the OS. With neither, the path starts at
    // "/icons".
    const char* dir = pg->inqDataDir() ? pg->inqDataDir() : OSgetDataDir();
    if (!dir) dir = "";
    _PgPixmap* pix = nullptr;
    unsigned long fg = draw ? draw->inqForeground() : 0, bg = draw ? draw->inqBackground() : 0;
    char path[512];
    path[0] = 0;
    // The name is tried first and the second name only when it loads nothing; names that
    // _safeIconName rejects are skipped without a try.
    const char* tries[2] = {name, second};
    for (const char* n : tries) {
        if (pix || !n || !_safeIconName(n)) continue;
        snprintf(path, sizeof path, "%s/icons/%s.bm", dir, n);
        if (!pg->cacheBitmap(path, path, &pix, fg, bg)) pix = nullptr;
    }
    // If no named bitmap loads, default.bm is tried. Failing that, error 6151 is raised with the
    // last path tried, and width 0 is answered.
    if (!pix) {
        snprintf(path, sizeof path, "%s/icons/default.bm", dir);
        if (!pg->cacheBitmap(path, path, &pix, fg, bg)) pix = nullptr;
    }
    if (!pix) {
        ERRerrNum(err, 6151, path);
        return 0;
    }
    // The icon stands on the baseline y. For a left-margin icon x was its right edge, so the width
    // is taken off.
    int top = y - pix->height;
    if (rightEdge) x -= pix->width;
    bool record = !(flags & RENDER_MODE_MEASURE);
    _BrowserGeomRec r{};
    r.kind = recordKind;
    r.element = (uint32_t)element;
    r.left = x;
    r.top = top;
    r.right = x + pix->width;
    r.bottom = y;
    r.lineTop = y - _lineSpacing(style);
    r.extra = requestedX;
    r.inColumn = (flags & 0x800) ? 1 : 0;
    // The loop ends at a spot where the position tree finds nothing, or finds a record that
    // _BROWSERecomp counts equal to this one. It makes at most 256 moves, 1024 pixels in all.
    if (recordKind && record) {
        // Collision: two icons at one spot move apart, 4 pixels right and down at a time.
        for (int guard = 0; guard < 256; guard++) {
            _BrowserGeomRec* other = (_BrowserGeomRec*)TREEsearch(byPosition, &r);
            if (!other || _BROWSERecomp(other, &r, et) == 0) break;
            r.left += 4;
            r.right += 4;
            r.top += 4;
            r.bottom += 4;
        }
    }
    // The check record is made in measure mode too, with the placed box and the requested x.
    if (viewFlags & BROWSER_CHECK_SCAN)
        _checkRecord(element, 0, recordKind, r.inColumn, r.left, r.top, r.bottom, r.lineTop, requestedX);
    // In measure mode only the width is answered; nothing is recorded or drawn.
    if (!record) return pix->width;
    if (recordKind) _addRecord(r);
    if (!draw) return pix->width;
    bool reversed = false;
    // The icon is drawn reversed in three cases. A script icon is reversed when its element has
    // query hits or when the selection starts at it. Any icon is reversed when an item selection
    // (both offsets below -1) names its element.
    if (script && query && INDEXgetBooleanFreq(query, (eid)element) > 0) reversed = true;
    if (script && isSelected() && selection.start.element == element) reversed = true;
    if (isSelected() && selection.start.offset < -1 && selection.end.offset < -1 &&
        selection.start.element == element)
        reversed = true;
    draw->setForeground(_inqForeground(style));
    if (reversed) draw->swapColors();
    // The bitmap goes to the recorded box, after any collision shift, less the horizontal scroll.
    draw->copyBitmap(pix, 0, 0, r.left - (int)hpos, r.top, pix->width, pix->height);
    if (reversed) draw->swapColors();
    return pix->width;
}

// It answers 1 once the element has annotations, even if no bitmap loads, and 0 when there are
// none or no annotation store.
int Browser::_drawAnnot(unsigned long element, int* x, int y, int* bottom, int recordKind, int flags) {
    if (!annots) return 0;
    const char* type = nullptr;
    int count = 0, access = 0;
    if (!ANNOTcheckFirst(annots, (eid)element, &type, &count, &access) || count <= 0) return 0;
    _StyleStruct* style = _style(element, "#annot");
    char name[9];
    // Several annotations or an untyped one use "annot"; otherwise the type is lowercased and cut
    // to 8 characters. A single "Note" gives "note", and with access 0 also "notep", tried if
    // "note" does not load.
    const char* base = (count > 1 || !type || !*type) ? "annot" : type;
    int n = 0;
    for (; base[n] && n < 8; n++) name[n] = (char)tolower((unsigned char)base[n]);
    name[n] = 0;
    // Twelve bytes hold the 8-character name, the "p" and the terminator.
    char second[12];
    snprintf(second, sizeof second, "%sp", name);
    int w = _drawIcon(style, element, x ? *x : 0, y, name, access == 0 ? second : nullptr, 0, recordKind, flags);
    // Only inline marks move the pen: past the icon plus 16 pixels.
    if (x && style && STYLESinqCharItem(style, STYLE_ICON_POSITION) == 'i') *x += w + 16;
    // The line's lowest point grows to at least the mark's baseline.
    if (bottom && *bottom < y) *bottom = y;
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Breaks and the record check.

void Browser::_breakBefore(unsigned long element, int x, int top, int bottom, int kind, char skip, int flags) {
    // Only kind 2 breaks are checked, and this happens before the measure and skip tests, so a
    // measuring pass checks them too.
    if ((viewFlags & BROWSER_CHECK_SCAN) && kind == 2)
        _checkRecord(element, 0, 2, (flags & 0x800) ? 1 : 0, x, top, bottom, top, 0);
    // Derived breaks (skip) and measuring passes leave no break record.
    if ((flags & RENDER_MODE_MEASURE) || skip) return;
    _BrowserGeomRec r{};
    r.kind = kind;
    r.element = (uint32_t)element;
    r.top = r.lineTop = top;
    r.bottom = bottom;
    r.inColumn = (flags & 0x800) ? 1 : 0;
    // breaks stays sorted by _BROWSERecomp. A break after the last is appended, the common case
    // during a layout walk.
    if (breaks.empty() || _BROWSERecomp(&r, &breaks.back(), et) > 0) {
        breaks.push_back(r);
        return;
    }
    // A break equal to the last one is dropped without changing its top or column bit, unlike an
    // equal break found further up.
    if (_BROWSERecomp(&r, &breaks.back(), et) == 0) return;
    // An equal earlier break takes the new top and bottom if its top moved and keeps any column
    // bit. Otherwise the new break goes before the first that sorts after it.
    for (size_t i = 0; i < breaks.size(); i++) {
        int c = _BROWSERecomp(&r, &breaks[i], et);
        if (c == 0) {
            if (breaks[i].top != top) {
                breaks[i].top = breaks[i].lineTop = top;
                breaks[i].bottom = bottom;
            }
            if (r.inColumn) breaks[i].inColumn = 1;
            return;
        }
        if (c < 0) {
            breaks.insert(breaks.begin() + (long)i, r);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The layout walk.

unsigned long Browser::_redraw(int x, int y, int limit, unsigned long element, int offset, int mode, int kind) {
    // It answers the last element whose start event drew to completion, or 0 when nothing finished
    // or there is no render, tree or element.
    if (!render || !et || !element) return 0;
    // The column state is cleared before and after the walk, so a walk cut short leaves no columns
    // behind.
    render->inColumns = 0;
    render->startEvent();
    unsigned long completed = 0;
    if (y < limit) {
        // Kinds 9 and above resume in text after an element, so the sequence starts with direction
        // -1.
        _EtGen* gen = ETnewSequence(et, root, element, kind >= 9 ? -1 : 1, 1, 0);
        eid e = 0;
        int ev = 0;
        int maxY = y;
        bool first = true;
        // Hooks can set BROWSER_STOP during the walk; it is cleared first so an earlier stop does
        // not end this one.
        viewFlags &= ~(unsigned long)BROWSER_STOP;
        // Resuming at offset 0 of a text (kind 4 or 5) skips the element's start, so its marks and
        // those of the ancestors opening there are drawn first.
        if (offset == 0 && (kind == 4 || kind == 5)) _drawSkippedMarks(element, x, y, &maxY, mode);
        while (gen && ETnextSequence(gen, &e, &ev)) {
            // End events, ev below 0, are passed to the engine with bit 0x20.
            int m = mode | (ev < 0 ? 0x20 : 0);
            int resume = 0;
            // Only the first element resumes mid-way, with bit 0x40, the given offset and the
            // given kind; every later element is drawn whole with RENDER_ALL.
            if (first && offset >= 0) {
                m |= 0x40;
                resume = offset;
            }
            unsigned long done = render->drawElement(e, resume, 0, limit, BROWSER_MARGIN,
                                                     layoutWidth - BROWSER_MARGIN, m, &x, &y, &maxY,
                                                     first ? (RenderDrawObject)kind : RENDER_ALL);
            // Only a start event that completes sets the answer.
            if (ev > 0 && done) completed = done;
            first = false;
            // The walk ends once the pen passes the limit or a hook asks to stop.
            if (y > limit || (viewFlags & BROWSER_STOP)) break;
        }
        ETdestroySequence(gen);
        // Only a drawing walk that fills the window sets the bottom record, which takes the
        // completed element or, failing that, the first one.
        if (!(mode & RENDER_MODE_MEASURE) && limit >= windowHeight)
            bottomRecord.element = (uint32_t)(completed ? completed : element);
    }
    render->endEvent();
    render->inColumns = 0;
    return completed;
}

// A layout that resumes at the first character of an element's content (its text before, or a text) begins
// on the element's first line, yet the engine skips the element's start there, and with it the annotation
// mark that the start would have drawn on that line. So do the starts of the ancestors that open on the same
// line: those whose first child it is, which show no text before it and do not break before it. Their marks
// are drawn here, outermost first, as a full layout draws them; a mark already on record is left alone.
void Browser::_drawSkippedMarks(unsigned long element, int x, int y, int* maxY, int mode) {
    // Measuring passes draw no marks, and neither does a view without annotations or a tree.
    if (!annots || !et || (mode & RENDER_MODE_MEASURE)) return;
    std::vector<unsigned long> chain{element};
    // The chain climbs while the element does not break, and stops at the root. It also stops at a
    // parent whose first child is not the element, or that has text before it.
    for (unsigned long e = element; e > root && !_isBreakingElement(e, nullptr, 0);) {
        unsigned long parent = ETgetParent(et, e);
        if (!parent || parent < root || ETgetFChild(et, parent) != e) break;
        const char* before = render ? render->getDerivedText(parent, 1, nullptr) : nullptr;
        if (before && *before) break;
        chain.push_back(parent);
        e = parent;
    }
    // The pen where the outermost element's start had it: a line it breaks begins at its indents.
    unsigned long outer = chain.back();
    // When the outermost element breaks, the pen goes to the margin plus its left and first-line
    // indents; otherwise the given x is kept.
    if (_isBreakingElement(outer, nullptr, 0)) {
        _StyleStruct* s = _style(outer);
        x = BROWSER_MARGIN +
            (s ? STYLESinqIntegerItem(s, STYLE_LEFT_INDENT) + STYLESinqIntegerItem(s, STYLE_FIRST_INDENT) : 0);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        _BrowserGeomRec probe{};
        probe.kind = 3;
        probe.element = (uint32_t)*it;
        // A kind-3 record for the element already exists, so its mark is not drawn twice.
        if (_findInTree(probe)) continue;
        _drawAnnot(*it, &x, y + _lineSpacing(_style(*it)), maxY, 3, mode);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Redrawing from records.

char* Browser::_getText(const _BrowserGeomRec* r, _StyleStruct** styleOut) {
    // The answer is a malloc'd copy the caller must free. It holds the record's text from its
    // offset to the end, after Render::fixstring, or null if allocation fails.
    _StyleStruct* style = _style(r->element);
    if (styleOut) *styleOut = style;
    char hide = style ? STYLESinqCharItem(style, STYLE_HIDE) : 0;
    std::string text;
    // Hide 'a' hides all text, and 't' hides only the element's own text, not derived text.
    if (hide != 'a') {
        if (r->kind == 4 || r->kind == 9) {
            _StyleStruct* sub = nullptr;
            const char* t = render ? render->getDerivedText(r->element, r->kind == 4 ? 1 : -1, &sub) : nullptr;
            if (t) text = t;
            // Derived text may carry its own style, which replaces the element's for the caller.
            if (sub && styleOut) *styleOut = sub;
        } else if (r->kind == 5 && hide != 't') {
            const char* t = ETgetText(et, r->element);
            if (t) text = t;
        }
    }
    // Offsets are clamped into the text: "abcdef" at offset 2 gives "cdef", and at offset 9 gives
    // "".
    size_t from = r->offset > 0 ? (size_t)r->offset : 0;
    if (from > text.size()) from = text.size();
    char* out = (char*)malloc(text.size() - from + 1);
    if (!out) return nullptr;
    memcpy(out, text.data() + from, text.size() - from);
    out[text.size() - from] = 0;
    Render::fixstring(out, -1);
    return out;
}

// skip leaves out that many leading characters, and upTo, if not negative, is the offset of the
// last character drawn.
void Browser::_redrawRecord(const _BrowserGeomRec* r, int skip, int flags, int upTo) {
    if (!draw || !r) return;
    _StyleStruct* style = _style(r->element);
    switch (r->kind) {
    case 1:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
        // Kinds 1, 12 and 13 are horizontal lines along the top from left to right; 8, 10 and 11
        // are vertical lines down the left from top to bottom. Record kind 0 adds no new record.
        _drawLine(style, r->element, r->offset, r->left, r->top, r->kind == 1 || r->kind >= 12 ? r->right : r->left,
                  r->kind == 1 || r->kind >= 12 ? r->top : r->bottom, 0, flags, r->kind);
        break;
    case 3: {
        int x = r->left;
        // Bit 0x2 keeps the recorded x, the bottom is the baseline, and record kind 0 adds nothing
        // to the tree.
        _drawAnnot(r->element, &x, r->bottom, nullptr, 0, flags | 0x2);
        break;
    }
    case 4:
    case 5:
    case 9: {
        _StyleStruct* s = nullptr;
        char* text = _getText(r, &s);
        if (!text) break;
        // With offset 10, length 8 and upTo 13, len is min(8, 13 - 10 + 1) = 4, characters 10 to
        // 13. A skip of 2 then draws 12 and 13 from the left edge plus the width of the first two.
        int len = std::min((int)strlen(text), (int)r->length);
        if (upTo >= 0) len = std::min(len, upTo - r->offset + 1);
        int x = r->left;
        if (skip > 0 && skip <= len) {
            Pfont* font = _inqFont(s);
            int a = 0, d = 0, w = 0, h = 0;
            if (font) draw->extent(font, text, skip, &a, &d, &w, &h);
            x += w;
        } else {
            skip = 0;
        }
        // The current font is cleared so _drawText uses the font of the record's style, then the
        // layout's font is put back.
        Pfont* saved = currentFont;
        currentFont = nullptr;
        if (len - skip > 0)
            _drawText(s, text + skip, len - skip, x, r->bottom, r->element, r->offset + skip, r->kind, 1, flags, 0);
        currentFont = saved;
        free(text);
        break;
    }
    case 6: {
        // An inline object drawn again at its box, from the pixels scrolled off above it.
        char type[64];
        const char* value = style ? STYLESinqStringItem(style, STYLE_INLINE) : nullptr;
        const char* script = _BROWSERparseInlineScript(value, type, sizeof type);
        int x = r->left, y = r->top, bottom = r->bottom;
        // A record without width gets the layout width less both margins.
        int width = r->right > r->left ? r->right - r->left : layoutWidth - 2 * BROWSER_MARGIN;
        _renderInline(type, script, r->element, width, &x, &y, &bottom, 0, r->offset, flags);
        break;
    }
    case 7: {
        const char* icon = style ? STYLESinqStringItem(style, STYLE_ICON_TYPE) : nullptr;
        // The icon name is read again from the style, and record kind 0 adds no record; a missing
        // name draws "nullicon".
        _drawIcon(style, r->element, r->left, r->bottom, icon, nullptr, 1, 0, flags | 0x2);
        break;
    }
    default: break;
    }
}

// Records come in order of their tops, so the walk ends at the first below the area. Text records
// reach their descent below the baseline.
void Browser::_redrawArea(int top, int bottom, int flags) {
    for (_BrowserGeomRec* r : _records(false)) {
        if (r->top > bottom) break;
        int b = r->bottom + (BrowserIsTextKind(r->kind) ? r->extra : 0);
        if (b >= top) _redrawRecord(r, 0, flags);
    }
}

void Browser::_redrawRegion(const _BrowserGeomRec& from, const _BrowserGeomRec& to) {
    // An item selection has no text range: the first record of its element is drawn again, alone.
    if (from.offset < -1 && to.offset < -1) {
        for (_BrowserGeomRec* r : _records(true))
            if (r->element == from.element) {
                _redrawRecord(r, 0, 0);
                break;
            }
        return;
    }
    // The ends are put in order; a negative offset means a whole element, from offset 0 at the
    // start and to the largest int at the end.
    _BrowserGeomRec a = from, b = to;
    if (_positionCompare(a.kind, a.element, a.offset, b.kind, b.element, b.offset) > 0) std::swap(a, b);
    // Records ending before the range are passed over, and the walk stops at the first record
    // starting after it. Every non-text record in between is drawn whole.
    for (_BrowserGeomRec* r : _records(true)) {
        bool text = BrowserIsTextKind(r->kind);
        int last = r->offset + std::max(0, (int)r->length - 1);
        if (_positionCompare(r->kind, r->element, text ? last : 0x7fffffff, a.kind, a.element,
                             a.offset < 0 ? 0 : a.offset) < 0)
            continue;
        if (_positionCompare(r->kind, r->element, text ? r->offset : 0, b.kind, b.element,
                             b.offset < 0 ? 0x7fffffff : b.offset) > 0)
            break;
        if (!text) {
            _redrawRecord(r, 0, 0);
            continue;
        }
        // A range starting inside a record skips its leading characters. One ending before the
        // record's last character cuts it there and ends the walk.
        bool startsIn = r->element == a.element && r->kind == a.kind && a.offset > r->offset && a.offset <= last;
        bool endsIn = r->element == b.element && r->kind == b.kind && b.offset >= r->offset && b.offset < last;
        int skip = startsIn ? a.offset - r->offset : 0;
        _redrawRecord(r, skip, 0, endsIn ? b.offset : -1);
        if (endsIn) break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Exposure and resizing.

void Browser::_handleExpose(int x, int y, int width, int height, int count) {
    // pending holds top, bottom, left and right, with -1 meaning empty; each exposure widens the
    // union.
    if (pending[0] < 0 || y < pending[0]) pending[0] = y;
    if (pending[1] < 0 || y + height > pending[1]) pending[1] = y + height;
    if (pending[2] < 0 || x < pending[2]) pending[2] = x;
    if (pending[3] < 0 || x + width > pending[3]) pending[3] = x + width;
    // A nonzero count means more exposures follow, so only the union grows until the last one.
    if (count != 0) return;
    if (draw && render) {
        // A laid-out view redraws from its records under a clip, which a zero-size rectangle then
        // clears. Otherwise a full layout runs from the top record and marks the view laid out.
        if (viewFlags & BROWSER_LAID_OUT) {
            draw->setClipRect(pending[2], pending[0], pending[3] - pending[2], pending[1] - pending[0]);
            _redrawArea(pending[0], pending[1], 0);
            draw->setClipRect(0, 0, 0, 0);
        } else {
            _redraw(topRecord.left, topRecord.lineTop, windowHeight, topRecord.element, topRecord.offset, 0,
                    topRecord.kind);
            viewFlags |= BROWSER_LAID_OUT;
        }
    }
    // The union is emptied for the next run of exposures.
    for (int& p : pending) p = -1;
}

void Browser::_handleResize(int width, int height) {
    int oldW = reportedWidth, oldH = reportedHeight;
    reportedWidth = width;
    reportedHeight = height;
    paneWidth = width;
    windowHeight = height;
    // The window width never goes below BROWSER_MIN_WIDTH, while the pane keeps the real width.
    windowWidth = std::max(width, (int)BROWSER_MIN_WIDTH);
    if (!draw || !et) return;
    // The callback gets the width less 50.
    if (resizeCallback) resizeCallback(this, clientData, windowWidth - 50, windowHeight);
    if (barChanging) {
        // The view's own horizontal bar came or went: only the height changed, lines break as before, so the
        // top stays where it is and the layout is only made again for the new height.
        _clear();
        draw->refreshWindow(1);
        return;
    }
    // Styles are reset and the records cleared, so the next exposure lays the view out again from
    // the top record.
    STYLESreset(sheet);
    _setupHScroll();
    _clear();
    _resetInlines(1, 0);
    // The top keeps only its kind and element, with offset -1, the whole element.
    int kind = topRecord.kind;
    unsigned long element = topRecord.element;
    memset(&topRecord, 0, sizeof topRecord);
    topRecord.kind = kind;
    topRecord.element = (uint32_t)element;
    topRecord.offset = -1;
    // Below the root, the top moves to the breaking element around it with kind 0, so the new
    // layout starts at a line start.
    if (element > root) {
        topRecord.kind = 0;
        topRecord.element = (uint32_t)_getBreakingEid(element, -1);
    }
    // The layout is gone: the window must be exposed again. A window that grew is exposed by the server; one
    // that became narrower or lower, or kept its size, is not (the sizes compared are the window's own: below
    // the least layout width two widths lay out alike, yet the window still has to be drawn).
    if (width > oldW || height > oldH)
        draw->clearWindow();
    else
        draw->refreshWindow(1);
}
