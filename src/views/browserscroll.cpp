// The text view: scrolling without laying out more than the window. Line steps move the drawn pixels and
// lay out only the strip that comes into view; page steps restart the layout at a new top record; the line
// above the top is found by re-laying out, measure-only, from one breaking element at a time.
#include <string.h>

#include <algorithm>

#include "base/tree.h"
#include "engine/et.h"
#include "gui/draw.h"
#include "gui/gui.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/render.h"

namespace {

// The state of the backward scan (one scan runs at a time, on the GUI thread).
struct ScanState {
    _BrowserGeomRec target;
    _BrowserGeomRec firstByPosition;
    bool haveFirst;
    _BrowserGeomRec candidate;
    bool haveCandidate;
    bool reached;
    bool afterBreak;
    bool beforeFirst;
    int lift;
} gScan;

bool _isLineKind(int kind) { return kind == 8 || kind == 10 || kind == 11; }

}  // namespace

void _BROWSERhandleScroll(Mgr*, void* view, long bar, int action, long value) {
    ((Browser*)view)->_scroll((unsigned long)bar, action, value);
}

void Browser::_scroll(unsigned long bar, int action, long value) {
    if (bar == 1) {
        if (!(viewFlags & (BROWSER_HSCROLL | BROWSER_WIDE_CONTENT))) return;
        long p = hpos;
        // A page is what the pane shows less a step, a step at least.
        long page = std::max(24L, (long)_shownWidth() - 24);
        switch (action) {
        case 1: p = hpos - page; break;
        case 2: p = hpos + page; break;
        case 3: p = hpos - 24; break;
        case 4: p = hpos + 24; break;
        default: p = value; break;
        }
        hscroll(p);
        if (hscrollCallback) hscrollCallback(this, clientData, p, scrollWidth);
        return;
    }
    if (!render) return;
    if ((viewFlags & BROWSER_MOTION) && handCursor) {
        setDrawingCursor(nullptr);
        handCursor = false;
    }
    unsigned long before = _topElement();
    render->startEvent();
    switch (action) {
    case 0: moveToElement(root + (unsigned long)std::max(0L, value), 1, 0); break;
    case 1: _pageUp(); break;
    case 2: _pageDown(); break;
    case 3: _incrUp(); break;
    case 4: _incrDown(); break;
    default: break;
    }
    render->endEvent();
    if (action >= 1 && action <= 4 && _topElement() != before && movedCallback)
        movedCallback(this, clientData, _topElement(), action <= 2 ? 1 : 2);
}

void Browser::hscroll(long position) {
    long most = std::max(0L, (long)scrollWidth - _shownWidth());
    position = std::max(0L, std::min(position, most));
    if (position == hpos) return;
    hpos = position;
    if (draw) draw->refreshWindow(1);
    _setValues(1, hpos, -1, -1, -1);
}

long BrowserHScrollToShow(long hpos, int pane, int left, int right, long scrollWidth) {
    // What the pane shows from its left edge is shown from there, as the text around it is laid out.
    if (right <= pane - BROWSER_MARGIN) return 0;
    if (left >= hpos && right <= hpos + pane) return hpos;
    bool tooWide = right - left > pane - 2 * BROWSER_MARGIN;
    long to = tooWide ? (long)left - BROWSER_MARGIN : (long)right - pane + BROWSER_MARGIN;
    return std::max(0L, std::min(to, scrollWidth - pane));
}

// A move to a place (a hit, an element jumped to) brings the place's pieces, from left to right, into the pane
// sideways too, and says so as a scroll of the bar would.
void Browser::_hscrollToShow(int left, int right) {
    if (!(viewFlags & (BROWSER_HSCROLL | BROWSER_WIDE_CONTENT))) return;
    long to = BrowserHScrollToShow(hpos, _shownWidth(), left, right, scrollWidth);
    if (to == hpos) return;
    hscroll(to);
    if (hscrollCallback) hscrollCallback(this, clientData, hpos, scrollWidth);
}

void Browser::showElementStart(unsigned long eid) {
    if (!et || !eid) return;
    unsigned long last = ETgetLast(et, eid);
    for (_BrowserGeomRec* r : _records(true)) {
        if (r->element < eid || _isLineKind(r->kind)) continue;
        if (r->element <= last) _hscrollToShow(r->left, r->right);
        return;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Line down.

void Browser::_incrDown(long* dxOut, long* dyOut) {
    if (dxOut) *dxOut = 0;
    if (dyOut) *dyOut = 0;
    std::vector<_BrowserGeomRec*> pos = _records(false);
    // 1. The new top: inside a tall inline object 24 pixels further, else the first record of the line
    //    after the first whole line.
    _BrowserGeomRec* newTop = nullptr;
    _BrowserGeomRec* firstNonLine = nullptr;
    bool inlineStep = false;
    _BrowserGeomRec* topInline = topRecord.kind == 6 ? _findInTree(topRecord) : nullptr;
    if (topRecord.kind == 0) {
        // A window laid out from the start of an element that is an inline object begins with that object.
        for (_BrowserGeomRec* r : pos) {
            if (r->top < 0 || _isLineKind(r->kind)) continue;
            if (r->kind == 6 && r->element == topRecord.element && r->top == 0) topInline = r;
            break;
        }
    }
    if (topInline) {
        _BrowserGeomRec* r = topInline;
        if (r && r->top + BROWSER_LINE_STEP < windowHeight && r->top + BROWSER_LINE_STEP < r->bottom) {
            r->offset += BROWSER_LINE_STEP;
            r->lineTop += BROWSER_LINE_STEP;
            r->top += BROWSER_LINE_STEP;
            newTop = firstNonLine = r;
            inlineStep = true;
        }
    }
    if (!newTop) {
        int lineBottom = -1;
        for (_BrowserGeomRec* r : pos) {
            if (r->top < 0 || _isLineKind(r->kind)) continue;
            if (!firstNonLine) {
                firstNonLine = r;
                lineBottom = r->bottom;
                continue;
            }
            if (r->top >= lineBottom) {
                newTop = r;
                break;
            }
        }
    }
    if (!newTop) {
        _pageDown();
        return;
    }
    // 2. The redraw point: the last whole line start, or the first piece cut by the bottom; in columns the
    //    column point.
    _BrowserGeomRec* redrawPoint = nullptr;
    _BrowserGeomRec* lastPoint = nullptr;
    _BrowserGeomRec* keepText = nullptr;
    int prevBottom = 0;
    for (_BrowserGeomRec* r : _records(true)) {
        if (r->top > windowHeight) break;
        if (r->top < 0) continue;
        bool line = _isLineKind(r->kind);
        _StyleStruct* s = _style(r->element);
        bool inCol = r->inColumn || (s && STYLESinqFlagItem(s, STYLE_FLAG_COLUMN));
        int bottom = r->bottom + (BrowserIsTextKind(r->kind) ? r->extra : 0);
        if (bottom > windowHeight) {
            if (BrowserIsTextKind(r->kind) && !keepText) keepText = r;
            if (!line) {
                lastPoint = r;
                if (!inCol) {
                    redrawPoint = r;
                    break;
                }
            }
        } else if (!line && r->top >= prevBottom) {
            lastPoint = r;
            if (!inCol) {
                redrawPoint = r;
                prevBottom = r->bottom;
            }
        }
    }
    _BrowserGeomRec* columnPoint = (lastPoint && lastPoint->inColumn) ? lastPoint : nullptr;
    // 3. Nothing to lay out again: the next element.
    if (!redrawPoint && !columnPoint) {
        if (inlineStep) {
            // Undo the step inside the object: the move below lays the window out afresh.
            newTop->offset -= BROWSER_LINE_STEP;
            newTop->lineTop -= BROWSER_LINE_STEP;
            newTop->top -= BROWSER_LINE_STEP;
        }
        bool end = firstNonLine && (firstNonLine->kind == 9 || firstNonLine->kind == 12 ||
                                    firstNonLine->kind == 13 || firstNonLine->kind == 14);
        unsigned long te = _topElement();
        _moveToElement(end ? ETgetLast(et, te) + 1 : te + 1, 1, 1, 1);
        return;
    }
    int dy = newTop->top;
    _BrowserGeomRec point = columnPoint ? *columnPoint : *redrawPoint;
    // 4. Move the pixels; clear what will be laid out again. What is cleared starts at the redraw point's
    //    line top, where the descenders of the line above still reach: they are drawn again below.
    bool clearBelow = redrawPoint && !columnPoint && (redrawPoint->kind != 6 || keepText);
    // The descenders of the line that leaves at the top would stay above the new first line's letters.
    int topBand = 0;
    if (firstNonLine && BrowserIsTextKind(firstNonLine->kind) && !inlineStep)
        topBand = std::max(0, firstNonLine->bottom + firstNonLine->extra - dy);
    if (draw) {
        scrollView(0, -dy, windowWidth, windowHeight);
        if (clearBelow) draw->clearArea(0, point.top - dy, windowWidth, windowHeight - (point.top - dy));
        if (topBand > 0) draw->clearArea(0, 0, windowWidth, topBand);
    }
    if (dyOut) *dyOut = -dy;
    // 5. Records move up; the new top is the top record.
    _reposition(-dy);
    point.top -= dy;
    point.bottom -= dy;
    point.lineTop -= dy;
    topRecord = *newTop;
    // 6. Records that left the window, and those to be laid out again, go.
    for (_BrowserGeomRec* r : _records(true)) {
        bool gone = r->bottom < 1;
        if (!gone && redrawPoint && !columnPoint && _BROWSERecomp(r, &point, et) >= 0) gone = true;
        if (gone) _deleteFromTree(r);
    }
    while (!breaks.empty() && breaks.front().bottom < 0) breaks.erase(breaks.begin());
    // 7. Below a column the layout goes on after the column's last break.
    if (columnPoint) {
        _BrowserGeomRec* p = _findInTree(point);
        _incrDownInColumn(p ? p : &point, dy);
        return;
    }
    // What was cleared above the redraw point's letters is drawn again from the records that reach into it:
    // the first line at the top, the descenders of the line above the redraw point; pieces drawn later in a
    // full layout are drawn later here too.
    if (draw && topBand > 0) _redrawBand(0, std::min(topBand, windowHeight), nullptr);
    if (draw && clearBelow) _redrawBand(point.top, windowHeight, &point);
    // 8. Lay out again from the redraw point to the bottom.
    int x = point.left, y = point.top;
    int offset = point.offset, kind = point.kind;
    if (BrowserIsTextKind(point.kind)) {
        const char* sub = point.kind == 4 ? "#text-before" : point.kind == 9 ? "#text-after" : nullptr;
        _StyleStruct* s = _style(point.element, sub);
        if (s) y += STYLESinqIntegerItem(s, STYLE_VERTICAL_OFFSET);
    } else if (BrowserIsIconKind(point.kind)) {
        if (draw) draw->clearArea(point.left - (int)hpos, point.top, point.right - point.left, point.bottom - point.top);
        x = point.extra;
        y = point.lineTop;
    }
    if (!BrowserIsTextKind(kind) && kind != 6) offset = -1;
    if (kind == 2 || kind == 3) kind = 0;
    _redraw(x, y, windowHeight, point.element, offset, 0, kind);
    viewFlags |= BROWSER_LAID_OUT;
    _setBar();
}

// Draws again, clipped to the band from top to bottom, the records that reach into it (with `before`, only
// those before it in element order), as they were drawn before the band was cleared.
void Browser::_redrawBand(int top, int bottom, const _BrowserGeomRec* before) {
    if (!draw || bottom <= top) return;
    draw->setClipRect(0, top, windowWidth, bottom - top);
    for (_BrowserGeomRec* r : _records(false)) {
        if (r->top >= bottom) break;
        if (before && _BROWSERecomp(r, (void*)before, et) >= 0) continue;
        int reach = r->bottom + (BrowserIsTextKind(r->kind) ? r->extra : 0);
        if (reach > top) _redrawRecord(r, 0, 0);
    }
    draw->setClipRect(0, 0, 0, 0);
}

// The record in the element tree that compares equal to the probe (same element, kind and, for texts, offset).
_BrowserGeomRec* Browser::_findInTree(const _BrowserGeomRec& probe) {
    return (_BrowserGeomRec*)TREEsearch(byElement, (void*)&probe);
}

// ---------------------------------------------------------------------------------------------------------
// Line up.

void Browser::_incrUp(long* dxOut, long* dyOut) {
    if (dxOut) *dxOut = 0;
    if (dyOut) *dyOut = 0;
    _BrowserGeomRec* firstVisible = nullptr;
    for (_BrowserGeomRec* r : _records(true))
        if (r->top >= 0) {
            firstVisible = r;
            break;
        }
    unsigned long te = _topElement();
    if (!firstVisible) {
        if (te > root) _moveToElement(BrowserIsEndKind(topRecord.kind) ? ETgetLast(et, topRecord.element) : te - 1, 1,
                                      0, 1);
        else
            _beep();
        return;
    }
    _StyleStruct* ts = _style(te);
    if (ts && STYLESinqFlagItem(ts, STYLE_FLAG_COLUMN)) {
        _moveToElement(topRecord.offset < 0 ? te - 1 : te, 1, 0, 1);
        return;
    }
    _BrowserGeomRec found{};
    int distance = 0;
    _BrowserGeomRec* topInline = topRecord.kind == 6 ? _findInTree(topRecord) : nullptr;
    if (topInline && topInline->offset > 0) {
        // 3. Inside an inline object scrolled into: back by a line step, or what is left of it.
        distance = std::min(topInline->offset, (int)BROWSER_LINE_STEP);
        topInline->top -= distance;
        topInline->offset -= distance;
        topInline->lineTop -= distance;
        found = *topInline;
    } else {
        // 4. The line above.
        if (!_getPreviousRecord(&found, &distance)) return;
        if (distance <= 0) {
            if (te > root) _moveToElement(te - 1, 1, 0, 1);
            return;
        }
        int height = found.bottom - found.top;
        if (found.kind == 6 && height > BROWSER_LINE_STEP && _inlineOKtoDrawAtOffset(found.element)) {
            // A tall object shows its last line step only.
            found.offset = height - BROWSER_LINE_STEP;
            distance -= found.offset;
            found.bottom = BROWSER_LINE_STEP;
        } else {
            found.bottom = 0;
        }
    }
    found.top = found.lineTop = 0;
    if (draw) scrollView(0, distance, windowWidth, windowHeight);
    if (dyOut) *dyOut = distance;
    _reposition(distance);
    // 7. Breaks below the window go, except the first one when it lies in a column: what the column laid
    //    out beyond the window is kept up to it.
    _BrowserGeomRec keptBreak{};
    bool haveKeptBreak = false;
    for (size_t i = 0; i < breaks.size(); i++) {
        if (breaks[i].top < windowHeight) continue;
        if (breaks[i].inColumn) {
            keptBreak = breaks[i];
            haveKeptBreak = true;
            breaks.resize(i + 1);
        } else {
            breaks.resize(i);
        }
        break;
    }
    // 8. Records pushed below the window go.
    _BrowserGeomRec* lastKept = nullptr;
    for (_BrowserGeomRec* r : _records(true)) {
        bool keep = r->top < windowHeight || (haveKeptBreak && _BROWSERecomp(r, &keptBreak, et) <= 0);
        if (!keep)
            _deleteFromTree(r);
        else
            lastKept = r;
    }
    if (lastKept) bottomRecord = *lastKept;
    topRecord = found;
    // Lay out the strip above the old contents.
    int x = found.left, kind = found.kind, offset = found.offset;
    if (kind == 2 || kind == 14) {
        offset = -1;
        kind = 0;
    } else if (BrowserIsIconKind(kind)) {
        x = found.extra;
        offset = -1;
        kind = 0;
    } else if (!BrowserIsTextKind(kind) && kind != 6) {
        offset = -1;
    }
    if (kind == 0) topRecord.kind = 0, topRecord.offset = -1;
    // Only an object shown from an offset is held inside the strip (it would draw over the lines below it);
    // text is drawn whole, its descenders reaching below the strip as in a full layout.
    bool clipped = found.kind == 6;
    if (draw && clipped) draw->setClipRect(0, 0, windowWidth, distance);
    _redraw(x, 0, distance - 1, found.element, offset, 0, kind);
    if (draw && clipped) draw->setClipRect(0, 0, 0, 0);
    if (draw && !clipped) {
        // The lines that were there before come after the strip in a full layout: where the strip's pieces
        // reach into them, they are drawn again over them.
        int reach = distance;
        for (_BrowserGeomRec* r : _records(false)) {
            if (r->top >= distance) break;
            reach = std::max(reach, r->bottom + (BrowserIsTextKind(r->kind) ? r->extra : 0));
        }
        if (reach > distance) {
            draw->setClipRect(0, distance, windowWidth, reach - distance);
            for (_BrowserGeomRec* r : _records(false)) {
                if (r->top >= reach) break;
                if (r->top >= distance) _redrawRecord(r, 0, 0);
            }
            draw->setClipRect(0, 0, 0, 0);
        }
    }
    _setBar();
}

bool Browser::_getPreviousRecord(_BrowserGeomRec* out, int* distance) {
    memset(&gScan, 0, sizeof gScan);
    memset(out, 0, sizeof *out);
    *distance = 0;
    std::vector<_BrowserGeomRec*> byEl = _records(true);
    _BrowserGeomRec* target = nullptr;
    for (_BrowserGeomRec* r : byEl)
        if (!_isLineKind(r->kind) && r->top >= 0) {
            target = r;
            break;
        }
    if (!target) {
        moveToElement(_topElement() - 1, 1, 0);
        return false;
    }
    gScan.target = *target;
    std::vector<_BrowserGeomRec*> byPos = _records(false);
    if (!byPos.empty()) {
        gScan.firstByPosition = *byPos.front();
        gScan.haveFirst = true;
    }
    unsigned long start = BrowserIsEndKind(target->kind) ? ETgetLast(et, target->element) + 1
                          : target->kind == 5                 ? target->element
                                                              : target->element + 1;
    for (int step = 0;; step++) {
        if (start <= root || step >= BROWSER_MAX_BACK_STEPS) {
            _beep();
            return false;
        }
        unsigned long nb = _getBreakingEid(start - 1, -2);
        if (nb >= start || nb < root) {
            _beep();
            return false;
        }
        start = nb;
        viewFlags |= BROWSER_CHECK_SCAN;
        gScan.haveCandidate = gScan.reached = gScan.afterBreak = gScan.beforeFirst = false;
        gScan.lift = 0;
        render->inColumns = 0;
        _EtGen* gen = ETnewSequence(et, root, start, 1, 1, 1);
        eid e = 0;
        int ev = 0;
        int x = 0, y = 0, maxY = 0;
        while (gen && ETnextSequence(gen, &e, &ev)) {
            if (ev > 0) {
                if (!BrowserIsEndKind(gScan.target.kind) && e > gScan.target.element) break;
                char h = 0;
                _hidden(e, &h);
                if (h == 'a') {
                    ETskipSequence(gen, e, -1);
                    continue;
                }
                render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN, 28, &x, &y,
                                    &maxY);
                if (h == 'c') {
                    render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN, 44, &x,
                                        &y, &maxY);
                    ETskipSequence(gen, e, -1);
                }
            } else {
                render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN, 44, &x, &y,
                                    &maxY);
                if (BrowserIsEndKind(gScan.target.kind) && e == gScan.target.element) break;
            }
            if (gScan.reached) break;
        }
        ETdestroySequence(gen);
        render->inColumns = 0;
        viewFlags &= ~(unsigned long)BROWSER_CHECK_SCAN;
        if (gScan.beforeFirst || (gScan.haveCandidate && gScan.lift > 0)) break;
    }
    if (gScan.lift == 0) {
        _moveToElement(gScan.target.element - 1, 1, 0, 1);
        return false;
    }
    *distance = gScan.lift - gScan.target.lineTop;
    *out = gScan.candidate;
    return true;
}

void Browser::_checkRecord(unsigned long element, int offset, int kind, char inColumn, int x, int top, int bottom,
                           int lineTop, int extra) {
    if (gScan.reached) return;
    if (element == gScan.target.element && offset == gScan.target.offset && kind == gScan.target.kind) {
        if (gScan.haveCandidate && !(gScan.candidate.kind == 2 && !gScan.afterBreak))
            gScan.lift = lineTop - gScan.candidate.lineTop;
        gScan.reached = true;
        return;
    }
    bool isBreak = BrowserIsBreakKind(kind);
    bool candIsBreak = gScan.haveCandidate && BrowserIsBreakKind(gScan.candidate.kind);
    _StyleStruct* s = _style(element);
    bool line = kind == 8 || (kind >= 10 && kind <= 13);
    if (line || inColumn || (s && STYLESinqFlagItem(s, STYLE_FLAG_COLUMN))) {
        if (candIsBreak) gScan.afterBreak = true;
        return;
    }
    bool newLine = !gScan.haveCandidate || top >= gScan.candidate.bottom ||
                   (kind == 6 && element == gScan.candidate.element);
    if (newLine) {
        bool keep = isBreak && gScan.haveCandidate && (!candIsBreak || gScan.afterBreak);
        if (!keep) {
            _BrowserGeomRec& c = gScan.candidate;
            memset(&c, 0, sizeof c);
            c.kind = kind;
            c.element = (uint32_t)element;
            c.offset = offset;
            c.left = x;
            c.top = top;
            c.bottom = bottom;
            c.lineTop = lineTop;
            c.extra = extra;
            c.inColumn = inColumn;
            gScan.haveCandidate = true;
            gScan.afterBreak = false;
            candIsBreak = isBreak;
        }
        if (!isBreak && !gScan.beforeFirst && gScan.haveFirst) {
            _BrowserGeomRec probe{};
            probe.kind = kind;
            probe.element = (uint32_t)element;
            probe.offset = offset;
            if (_BROWSERecomp(&probe, &gScan.firstByPosition, et) < 0) gScan.beforeFirst = true;
        }
    }
    if (candIsBreak && !isBreak && !newLine) gScan.afterBreak = true;
    else if (candIsBreak && !isBreak && gScan.candidate.element != element) gScan.afterBreak = true;
}

// ---------------------------------------------------------------------------------------------------------
// Page steps.

void Browser::_pageDown() {
    std::vector<_BrowserGeomRec*> byEl = _records(true);
    if (byEl.empty()) {
        _moveToElement(_topElement() + 1, 1, 1, 0);
        return;
    }
    _BrowserGeomRec* firstFit = nullptr;
    _BrowserGeomRec* lastFit = nullptr;
    int prevBottom = -0x7fffffff;
    for (_BrowserGeomRec* r : byEl) {
        if (_isLineKind(r->kind) || r->top < 0) continue;
        if (r->top >= prevBottom) {
            prevBottom = r->bottom;
            if (r->bottom <= windowHeight || (r->kind == 6 && r->top < windowHeight)) {
                if (!firstFit) firstFit = r;
                lastFit = r;
            }
        }
    }
    _BrowserGeomRec* last = byEl.back();
    // 2. A tall inline object: the next window of it, the last eighth of this one staying in view.
    _BrowserGeomRec* tall = nullptr;
    if (lastFit && lastFit->kind == 6 && !lastFit->inColumn && lastFit->bottom > windowHeight &&
        _inlineOKtoDrawAtOffset(lastFit->element))
        tall = lastFit;
    else if (!lastFit && byEl.front()->kind == 6 && !byEl.front()->inColumn &&
             _inlineOKtoDrawAtOffset(byEl.front()->element))
        tall = byEl.front();
    if (tall) {
        _BrowserGeomRec top = *tall;
        top.offset = tall->offset + windowHeight - tall->top - windowHeight / 8;
        top.top = top.lineTop = 0;
        _restartAt(top);
        return;
    }
    // 3. Inside a column: the column goes on from the last fitting line.
    if (lastFit && lastFit->inColumn && bottomRecord.element) {
        _pageDownInColumn(lastFit);
        return;
    }
    // 4. Nothing fits, or only the top line: the next element.
    bool isTop = lastFit && lastFit->element == topRecord.element && lastFit->kind == topRecord.kind &&
                 lastFit->offset == topRecord.offset;
    if (!lastFit || isTop || lastFit == firstFit) {
        unsigned long after = BrowserIsEndKind(last->kind) ? ETgetLast(et, last->element) + 1 : last->element + 1;
        if (after > ETgetLast(et, root)) return;
        _moveToElement(after, 1, 1, 0);
        return;
    }
    // 5. The last whole line comes to the top.
    _BrowserGeomRec top = *lastFit;
    if (BrowserIsIconKind(top.kind)) top.left = top.extra;
    top.top = top.lineTop = 0;
    if (!BrowserIsTextKind(top.kind)) {
        top.kind = 0;
        top.offset = -1;
        top.left = 0;
    }
    _restartAt(top);
}

// The layout is discarded and the window laid out again from a new top record.
void Browser::_restartAt(const _BrowserGeomRec& top) {
    topRecord = top;
    _clear();
    bottomRecord.element = 0;
    if (draw) draw->clearWindow();
    _redraw(topRecord.left, 0, windowHeight, topRecord.element, topRecord.offset, 0, topRecord.kind);
    viewFlags |= BROWSER_LAID_OUT;
    _setBar();
}

void Browser::_pageUp() {
    viewFlags |= BROWSER_PAGE_UP_SCAN;
    memset(&pageUpNote, 0, sizeof pageUpNote);
    // 2. Inside a tall inline object: a window back, keeping an eighth of this one in view.
    _BrowserGeomRec* firstVisible = nullptr;
    for (_BrowserGeomRec* r : _records(true))
        if (r->top >= 0) {
            firstVisible = r;
            break;
        }
    if (firstVisible && firstVisible->kind == 6 && _inlineOKtoDrawAtOffset(firstVisible->element) &&
        (firstVisible->offset >= windowHeight || (firstVisible->element == root && firstVisible->offset > 0))) {
        viewFlags &= ~(unsigned long)BROWSER_PAGE_UP_SCAN;
        _BrowserGeomRec top = *firstVisible;
        top.offset = std::max(0, firstVisible->offset - (windowHeight - windowHeight / 8));
        top.top = top.lineTop = 0;
        _restartAt(top);
        return;
    }
    unsigned long oldTop = _topElement();
    unsigned long remembered = oldTop;
    if (oldTop > root) {
        _EtGen* gen = ETnewSequence(et, root, oldTop, 1, -1, 1);
        eid e = 0;
        int ev = 0;
        int total = 0;
        long events = 0;
        render->inColumns = 0;
        while (gen && ETnextSequence(gen, &e, &ev)) {
            if (e == oldTop) continue;
            if (ev < 0 && _hidden(e)) {
                ETskipSequence(gen, e, 1);
                continue;
            }
            int x = 0, y = 0, maxY = 0;
            render->drawElement(e, 0, 0, windowHeight, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN,
                                ev > 0 ? 20 : 36, &x, &y, &maxY);
            // A text counts its whole height; an element's own start or end counts only how far it moved the
            // pen, since a derived text before an element's text shares that text's first line.
            total += (ev > 0 && (ETgetElementType(et, e) & ET_CDATA)) ? std::max(y, maxY) : y;
            if (ev > 0) remembered = e;
            if (total >= windowHeight && e != oldTop) break;
            // A sheet whose elements take no height (or negative heights) would walk back to the start of
            // the book on every page step: a page is at most this many events.
            if (++events >= BROWSER_MAX_PAGE_EVENTS) break;
        }
        ETdestroySequence(gen);
        render->inColumns = 0;
    }
    viewFlags &= ~(unsigned long)BROWSER_PAGE_UP_SCAN;
    unsigned long newTop = _getBreakingEid(remembered, 2);
    if (newTop >= oldTop) newTop = oldTop == root ? root : _getBreakingEid(oldTop - 1, -2);
    // 5. A tall inline object comes back with its last window in view.
    if (pageUpNote.element && pageUpNote.element == newTop && pageUpNote.height > windowHeight &&
        _inlineOKtoDrawAtOffset(newTop)) {
        _BrowserGeomRec top{};
        top.kind = 6;
        top.element = (uint32_t)newTop;
        top.offset = pageUpNote.height + windowHeight / 8 - windowHeight;
        top.left = pageUpNote.x;
        _restartAt(top);
        return;
    }
    unsigned long before = topRecord.element;
    int beforeKind = topRecord.kind, beforeOffset = topRecord.offset;
    _moveToElement(newTop, 1, 1, 1);
    if (topRecord.element == before && topRecord.kind == beforeKind && topRecord.offset == beforeOffset) _beep();
}

// ---------------------------------------------------------------------------------------------------------
// Columns: elements laid out side by side reach below the window on their own; below them the layout goes
// on after the last break of the visible area.

void Browser::_continueRedrawAfterColumn(_BrowserGeomRec* record, int y) {
    if (!record || y < 0 || y >= windowHeight) return;
    bool haveBreak = !breaks.empty();
    _BrowserGeomRec lastBreak = haveBreak ? breaks.back() : _BrowserGeomRec{};
    _BrowserGeomRec from = *record;
    if (haveBreak)
        for (_BrowserGeomRec* r : _records(true))
            if (_BROWSERecomp(r, &from, et) >= 0 && _BROWSERecomp(r, &lastBreak, et) > 0) _deleteFromTree(r);
    _redrawArea(y, windowHeight, 0);
    int at = haveBreak ? (lastBreak.kind == 2 ? lastBreak.top : lastBreak.bottom) : -1;
    unsigned long next = 0;
    if (haveBreak) next = lastBreak.kind == 2 ? lastBreak.element : ETgetLast(et, lastBreak.element) + 1;
    if (haveBreak && at >= 0 && at < windowHeight) {
        if (next && next <= ETgetLast(et, root)) _redraw(0, at, windowHeight, next, -1, 0, 0);
    } else {
        for (_BrowserGeomRec* r : _records(true))
            if (_BROWSERecomp(r, &from, et) >= 0 && r->bottom <= windowHeight && !BrowserIsEndKind(r->kind))
                bottomRecord = *r;
    }
    viewFlags |= BROWSER_LAID_OUT;
    _setBar();
}

void Browser::_incrDownInColumn(_BrowserGeomRec* record, int dy) {
    _continueRedrawAfterColumn(record, windowHeight - dy);
}

void Browser::_pageDownInColumn(_BrowserGeomRec* record) {
    if (!record || !record->inColumn) return;
    _BrowserGeomRec keep = *record;
    int dy = record->top;
    topRecord = keep;
    topRecord.top = topRecord.lineTop = 0;
    _reposition(-dy);
    for (_BrowserGeomRec* r : _records(true))
        if (r->bottom < 1) _deleteFromTree(r);
    while (!breaks.empty() && breaks.front().bottom < 0) breaks.erase(breaks.begin());
    if (draw) draw->clearWindow();
    _BrowserGeomRec* p = _findInTree(topRecord);
    _continueRedrawAfterColumn(p ? p : &topRecord, 0);
}
