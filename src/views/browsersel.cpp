// The text view: the selection (pointer and program), its text in the four forms, the PRIMARY and
// CLIPBOARD selections, the location property "SGML_LOC", the highlight sequence; pointer and key input,
// the record under the pointer, and stepping through the hits of a full-text query.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/str.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/render.h"

namespace {

// PRIMARY answers with the selection as it stands; CLIPBOARD is held by the application object with the
// text taken at the copy (Browser::copy), so no request reaches the view for it.
char _BROWSERconvertSelection(Pdraw*, void* view, char*, void** data, unsigned long* length, PdrawSelection which) {
    Browser* b = (Browser*)view;
    if (which != PDRAW_PRIMARY || !b->isSelected()) return 0;
    char* text = b->getSelectedText(b->selection.form);
    *data = text;
    *length = text ? strlen(text) : 0;
    return 1;
}

void _BROWSERloseSelection(Pdraw*, void* view, PdrawSelection which) {
    Browser* b = (Browser*)view;
    if (which == PDRAW_PRIMARY) b->_unselectAll(1);
}

bool _isSeparator(unsigned char c) { return isspace(c) || ispunct(c); }

// An element's start or end tag into *out, whole whatever the length of its attributes; false when it has
// none.
bool _tagOf(_Et* et, unsigned long element, bool start, std::string* out) {
    const char* type = ETgetType(et, (eid)element);
    const char* attrs = start ? ETgetAttrs(et, (eid)element) : nullptr;
    std::vector<char> buffer((type ? strlen(type) : 0) + (attrs ? strlen(attrs) : 0) + 8);
    const int size = (int)buffer.size();
    const char* tag = start ? ETgetStartTag(et, (eid)element, buffer.data(), size)
                            : ETgetEndTag(et, (eid)element, buffer.data(), size);
    if (!tag) return false;
    out->assign(tag);
    return true;
}

}  // namespace

int Browser::_positionCompare(int kindA, unsigned long a, int offA, int kindB, unsigned long b, int offB) const {
    _BrowserGeomRec x{}, y{};
    x.kind = kindA ? kindA : 4;
    x.element = (uint32_t)a;
    x.offset = offA;
    y.kind = kindB ? kindB : 4;
    y.element = (uint32_t)b;
    y.offset = offB;
    if (a == b && x.kind == y.kind) return offA < offB ? -1 : offA > offB ? 1 : 0;
    return _BROWSERecomp(&x, &y, et);
}

// ---------------------------------------------------------------------------------------------------------
// Highlight sequence: the selection first, then (mode >= 1) the hits of the lookup query.

void Browser::_startHighlightSequence(int mode) {
    highlightState = mode >= 1 ? 2 : mode < 0 ? -1 : 1;
    highlightWork = selection;
    highlightWork.flags = 0;
}

// A hit of the lookup query as a range of characters: from the start of its first word to the end of its
// last, or whole elements for a hit without words.
static void _setLookupRange(Browser* b, const _IndexQueryFound& f, _BrowserSelectRec* range) {
    memset(range, 0, sizeof *range);
    if (!f.startElement || !f.endElement) return;
    auto place = [&](unsigned long element, long word, int end, _BrowserGeomRec* r) {
        r->kind = 5;
        r->element = (uint32_t)element;
        r->offset = -1;
        if (word <= 0) return;
        eid node = 0;
        long index = 0, offset = 0;
        long n = word - ETgetWordNum(b->et, (eid)element) + 1;  // positions count from 1
        if (ETgetWordPosition(b->et, (eid)element, n, &node, &index, &offset, end) >= 0 && node) {
            r->element = node;
            r->offset = (int)std::max(0L, offset);  // the end of a word is its last character
        } else {
            r->offset = 0;
        }
    };
    place((unsigned long)f.startElement, f.startWord, 0, &range->start);
    place((unsigned long)f.endElement, f.endWord, 1, &range->end);
    range->flags = BROWSER_SEL_HIT;
}

int Browser::_nextHighlightSequence(_BrowserSelectRec* range, char* hit) {
    static _IndexQueryFound cursor;
    if (highlightState == 0) return 0;
    if (highlightState == 1 || highlightState == -1) {
        highlightState *= 2;
        if (selection.flags & (BROWSER_SEL_PROGRESS | BROWSER_SEL_EXISTS)) {
            *range = selection;
            range->flags = BROWSER_SEL_USER;
            *hit = 0;
            return 1;
        }
    }
    if (highlightState == -2) {
        highlightState = 0;
        return 0;
    }
    if (!query || !et) {
        highlightState = 0;
        return 0;
    }
    int r;
    if (highlightState == 2) {
        memset(&cursor, 0, sizeof cursor);
        unsigned long top = _topElement();
        cursor.startElement = (int32_t)(top > root ? top - 1 : top);
        r = INDEXsetSeq(query, &cursor);
        highlightState = 4;
    } else {
        r = INDEXnextSeq(query, &cursor);
    }
    if (r != 0) {
        highlightState = 0;
        return 0;
    }
    _setLookupRange(this, cursor, range);
    *hit = 1;
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Selection by program.

int Browser::getSelectedRange(unsigned long* se, long* so, unsigned long* ee, long* eo) {
    if (!isSelected()) return 0;
    if (se) *se = selection.start.element;
    if (so) *so = selection.start.offset;
    if (ee) *ee = selection.end.element;
    if (eo) *eo = selection.end.offset;
    return 1;
}

int Browser::setSelectedRange(unsigned long se, long so, unsigned long ee, long eo) {
    _unselectAll(1);
    if (!se || !et) return 1;
    memset(&selection.start, 0, sizeof selection.start);
    memset(&selection.end, 0, sizeof selection.end);
    selection.start.element = (uint32_t)se;
    selection.start.offset = (int)so;
    selection.start.kind = (ETgetElementType(et, se) & ET_CDATA) ? 5 : 4;
    selection.end.element = (uint32_t)ee;
    selection.end.offset = (int)eo;
    selection.end.kind = (ETgetElementType(et, ee) & ET_CDATA) ? 5 : 4;
    selection.flags = BROWSER_SEL_PROGRESS;
    _endSelection(-1, -1, 0);
    _redrawRegion(selection.start, selection.end);
    return 1;
}

int Browser::inqItemSelected() const {
    if (!isSelected()) return 0;
    switch (selection.start.offset) {
    case -2: return 1;
    case -3: return 2;
    case -4: return 3;
    default: return 4;
    }
}

void Browser::_selectNotify() {
    if (!selectCallback) return;
    int k = inqItemSelected();
    char copied = getCopiedRange(nullptr, nullptr, nullptr, nullptr);
    selectCallback(this, clientData, k == 4, k == 1, k == 2, k >= 1, copied);
}

// ---------------------------------------------------------------------------------------------------------
// Selection with the pointer.

int Browser::_checkHit(int x, int y, _BrowserGeomRec* r) {
    if (!r->element) {
        _BrowserGeomRec* f = _recordAt(x, y);
        if (!f) return 0;
        *r = *f;
    }
    if (!BrowserIsTextKind(r->kind)) return 1;
    _StyleStruct* s = nullptr;
    char* text = _getText(r, &s);
    Pfont* font = _inqFont(s);
    if (!text || !font || !draw) {
        free(text);
        return 0;
    }
    int len = std::min((int)strlen(text), (int)r->length);
    auto width = [&](int n) {
        int a = 0, d = 0, w = 0, h = 0;
        draw->extent(font, text, n, &a, &d, &w, &h);
        return w;
    };
    int n = len;
    while (n > 0 && r->left + width(n) > x) n /= 2;
    while (n < len && r->left + width(n) < x) n++;
    free(text);
    if (n > len || len == 0) return 0;
    r->offset += std::max(0, n - 1);
    return 1;
}

void Browser::_startSelection(int x, int y, int time, _BrowserGeomRec* rec) {
    _BrowserGeomRec r = *rec;
    if (!_checkHit(x, y, &r)) return;
    _unselectAll(1);
    selection.start = selection.end = r;
    selection.flags = BROWSER_SEL_PROGRESS;
    lastEventTime = time;
    _redrawRegion(selection.start, selection.end);
    if (draw) draw->flush();
}

void Browser::_continueSelection(int x, int y, _BrowserGeomRec* rec) {
    if (!(selection.flags & BROWSER_SEL_PROGRESS)) return;
    _BrowserGeomRec r = rec ? *rec : _BrowserGeomRec{};
    if (rec && !BrowserIsTextKind(rec->kind)) return;
    if (!_checkHit(x, y, &r) || !BrowserIsTextKind(r.kind)) return;
    bool startMoves = (selection.flags & BROWSER_SEL_START_MOVES) != 0;
    _BrowserGeomRec& moving = startMoves ? selection.start : selection.end;
    _BrowserGeomRec old = moving;
    if (old.element == r.element && old.offset == r.offset && old.kind == r.kind) return;
    moving = r;
    if (_positionCompare(selection.start.kind, selection.start.element, selection.start.offset, selection.end.kind,
                         selection.end.element, selection.end.offset) > 0) {
        std::swap(selection.start, selection.end);
        selection.flags ^= BROWSER_SEL_START_MOVES;
    }
    // Only the characters between the old and the new end change their look; the rest of the window stays.
    _redrawRegion(old, r);
    if (draw) draw->flush();
}

void Browser::_endSelection(int x, int y, int time) {
    if (!(selection.flags & (BROWSER_SEL_PROGRESS | BROWSER_SEL_EXISTS))) return;
    bool existed = (selection.flags & BROWSER_SEL_EXISTS) != 0;
    selection.flags |= BROWSER_SEL_PROGRESS;
    if (x != -1 || y != -1) {
        _BrowserGeomRec r{};
        if (!_checkHit(x, y, &r)) return;
        if (_positionCompare(r.kind, r.element, r.offset, selection.start.kind, selection.start.element,
                             selection.start.offset) < 0)
            selection.flags |= BROWSER_SEL_START_MOVES;
        else if (_positionCompare(r.kind, r.element, r.offset, selection.end.kind, selection.end.element,
                                  selection.end.offset) > 0)
            selection.flags &= ~BROWSER_SEL_START_MOVES;
        _continueSelection(x, y, &r);
    }
    if (!existed && time && draw) {
        lastEventTime = time;
        draw->ownSelection(PDRAW_PRIMARY, (unsigned long)time, _BROWSERconvertSelection, _BROWSERloseSelection,
                           this);
    }
    selection.flags |= BROWSER_SEL_EXISTS;
    if (x == -1 && y == -1) selection.flags = BROWSER_SEL_EXISTS;
    _selectNotify();
}

void Browser::_unselectAll(char redrawNow) {
    if (!(selection.flags & BROWSER_SEL_EXISTS) && !(selection.flags & BROWSER_SEL_PROGRESS)) return;
    _BrowserGeomRec a = selection.start, b = selection.end;
    selection.flags = 0;
    if (redrawNow) _redrawRegion(a, b);
    if (draw && draw->selection && draw->selection->which == PDRAW_PRIMARY) draw->disownSelection();
    _selectNotify();
}

void Browser::_handleDouble(int x, int y, _BrowserGeomRec* rec, char extend) {
    _BrowserGeomRec r = *rec;
    if (!_checkHit(x, y, &r) || !BrowserIsTextKind(r.kind)) return;
    _BrowserGeomRec whole = r;
    whole.offset = 0;
    char* text = _getText(&whole, nullptr);
    if (!text) return;
    int n = (int)strlen(text);
    int at = std::min(r.offset, std::max(0, n - 1));
    int from = at, to = at;
    if (n > 0 && !_isSeparator((unsigned char)text[at])) {
        while (to + 1 < n && !_isSeparator((unsigned char)text[to + 1])) to++;
        while (from > 0 && !_isSeparator((unsigned char)text[from - 1])) from--;
    }
    free(text);
    _BrowserGeomRec ws = r, we = r;
    ws.offset = from;
    we.offset = to;
    if (!extend || !isSelected()) {
        _unselectAll(1);
        selection.start = ws;
        selection.end = we;
        selection.flags = BROWSER_SEL_PROGRESS;
    } else if (ws.element < selection.start.element ||
               (ws.element == selection.start.element && ws.offset <= selection.start.offset)) {
        selection.start = ws;
    } else {
        selection.end = we;
    }
    _redrawRegion(selection.start, selection.end);
    if (draw) draw->flush();
}

// ---------------------------------------------------------------------------------------------------------
// Selected text.

char* Browser::getSelectedText(int form) {
    return _getSelection(form == 1 || form == 3, form == 2 || form == 3);
}

bool Browser::_showsAsObject(unsigned long element) {
    if (!et || !(ETgetElementType(et, (eid)element) & ET_CDATA)) return false;
    _StyleStruct* style = _style(element);
    if (!style || STYLESinqCharItem(style, STYLE_HIDE) != 't') return false;
    unsigned long parent = ETgetParent(et, (eid)element);
    _StyleStruct* ps = parent ? _style(parent) : nullptr;
    const char* object = ps ? STYLESinqStringItem(ps, STYLE_INLINE) : nullptr;
    return ps && STYLESinqCharItem(ps, STYLE_HIDE) != 'a' && object && *object;
}

char* Browser::_getSelection(bool tags, bool formatted) {
    if (!isSelected() || !et) return nullptr;
    _BrowserSelectRec sel = selection;
    std::string out;
    bool cut = false;
    auto add = [&](const char* p, size_t n) {
        if (cut) return;
        if (out.size() + n > BROWSER_SELECTION_CUT) {
            out.append(p, BROWSER_SELECTION_CUT - out.size());
            cut = true;
            return;
        }
        out.append(p, n);
    };
    if (sel.start.offset < -1) {
        // An item: its element's text, or nothing. An inline object (an equation) shows what its element
        // holds: the copy carries that, as an export of the element does.
        if (sel.start.offset == -4 && (ETgetElementType(et, sel.start.element) & ET_TAGGED)) {
            char* all = tags ? ETdupAllSgml(et, (eid)sel.start.element, BROWSER_SELECTION_CUT + 1)
                             : ETdupAllTextAsShown(et, (eid)sel.start.element, BROWSER_SELECTION_CUT + 1,
                                                   STYLESshownSdata, sheet, STYLESkeepsText, sheet);
            if (all) add(all, strlen(all));
            OSfree(all);
            return strdup(out.c_str());
        }
        const char* t = ETgetText(et, sel.start.element);
        if (t) add(t, strlen(t));
        return strdup(out.c_str());
    }
    unsigned long startEl = sel.start.element;
    if (sel.start.offset == 0 && (ETgetElementType(et, startEl) & ET_CDATA)) {
        unsigned long parent = ETgetParent(et, startEl);
        if (parent >= root && ETgetFChild(et, parent) == startEl && parent) startEl = parent;
    }
    // SGML of a selection is whole: the elements the selection begins inside are opened before its text,
    // those it ends inside are closed after it, so that the copy parses where its elements may stand.
    // open holds the elements whose start tag the copy holds and whose end tag it does not yet.
    std::vector<unsigned long> open;
    std::string tag;
    auto startTag = [&](unsigned long element) {
        if (!_tagOf(et, element, true, &tag)) return;
        add(tag.data(), tag.size());
        std::string end;
        if (!(ETgetElementType(et, (eid)element) & ET_SDATA) && !ETisEmptyElement(et, (eid)element) &&
            _tagOf(et, element, false, &end))
            open.push_back(element);
    };
    auto endTag = [&](unsigned long element) {
        if (ETisEmptyElement(et, (eid)element) || !_tagOf(et, element, false, &tag)) return;
        auto at = std::find(open.rbegin(), open.rend(), element);
        if (at == open.rend()) return;  // its start lies outside the copy: closed by nothing here
        // Any element still open inside it ends with it.
        std::string inner;
        while (open.back() != element) {
            if (_tagOf(et, open.back(), false, &inner)) add(inner.data(), inner.size());
            open.pop_back();
        }
        add(tag.data(), tag.size());
        open.pop_back();
    };
    if (tags) {
        // The elements around the start, below the one that holds both ends.
        unsigned long common = startEl;
        while (common && common > root && !ETisDescendant(et, (eid)sel.end.element, (eid)common))
            common = ETgetParent(et, (eid)common);
        std::vector<unsigned long> around;
        // A selection that begins after an element's text (its text after) begins inside it.
        unsigned long from = sel.start.kind == 9 ? startEl : ETgetParent(et, (eid)startEl);
        for (unsigned long a = from; a && a > common && a >= root; a = ETgetParent(et, (eid)a))
            if (ETgetElementType(et, (eid)a) & ET_TAGGED) around.push_back(a);
        for (auto a = around.rbegin(); a != around.rend(); ++a) {
            startTag(*a);
            // What a document type asks for first in an element (a section's or a figure's title) is most
            // often its first child, of a type of its own: an element the copy opens, whose selection begins
            // in a later child element of another type, carries that first child whole. A list begun in its
            // second item carries no first item; text in mixed content carries nothing before it.
            unsigned long holder = startEl;
            while (holder > *a && ETgetParent(et, (eid)holder) != *a) holder = ETgetParent(et, (eid)holder);
            unsigned long first = ETgetFChild(et, (eid)*a);
            auto isElement = [&](unsigned long e) {
                return (ETgetElementType(et, (eid)e) & (ET_TAGGED | ET_SDATA)) == ET_TAGGED;
            };
            if (holder <= *a || !first || first >= holder || !isElement(holder) || !isElement(first)) continue;
            const char* type = ETgetShortType(et, (eid)first);  // a buffer the next call overwrites
            const std::string firstType = type ? type : "";
            type = ETgetShortType(et, (eid)holder);
            if (firstType.empty() || !type || firstType == type) continue;
            char* whole = ETdupAllSgml(et, (eid)first, BROWSER_SELECTION_CUT + 1);
            if (whole) add(whole, strlen(whole));
            OSfree(whole);
        }
    }
    // The displayed lines: the laid-out pieces (no rules, no breaks) in element order.
    std::vector<_BrowserGeomRec*> laid;
    if (formatted && !tags)
        for (_BrowserGeomRec* r : _records(true))
            if (r->kind != 1 && r->kind != 8 && !(r->kind >= 10 && r->kind <= 13)) laid.push_back(r);
    _EtGen* gen = ETnewSequence(et, root, startEl, sel.start.kind == 9 ? -1 : 1, 1, 1);
    eid e = 0;
    int ev = 0;
    bool afterBlock = true;
    // An entity reference is a character of the text around it: neither it nor the text after it starts a
    // line of its own.
    bool glued = false;
    size_t separatorAt = std::string::npos;  // the size of the text after the last line end put between texts
    while (gen && !cut && ETnextSequence(gen, &e, &ev)) {
        int probeKind = ev > 0 ? 4 : 9;
        if (_positionCompare(probeKind, e, 0, sel.end.kind, sel.end.element, sel.end.offset < 0 ? 0 : sel.end.offset) >
                0 &&
            !(e == sel.end.element && ev < 0 && sel.end.offset == -1))
            break;
        _BrowserGeomRec piece{};
        piece.element = (uint32_t)e;
        bool tagged = (ETgetElementType(et, e) & ET_TAGGED) != 0;
        bool sdata = (ETgetElementType(et, e) & ET_SDATA) != 0;
        bool afterEntity = glued;
        glued = false;
        if (ev > 0) {
            if (formatted && _isBreakingElement(e, nullptr, 1) && !out.empty()) {
                add("\n\n", 2);
                afterBlock = true;
            }
            // Nor does a line end part it from the text before.
            if (sdata && separatorAt == out.size() && !out.empty() && out.back() == '\n') out.pop_back();
            if (tags && tagged) startTag(e);
            // The character an entity reference shows is its derived text: with tags the reference itself
            // stands for it, without tags the character is taken, once.
            if (sdata) {
                glued = true;
                if (tags) continue;
            }
            piece.kind = (formatted && tagged) || sdata ? 4 : 5;
        } else if (sdata) {
            glued = true;
            continue;
        } else {
            if (tags && tagged) {
                if (formatted) {
                    piece.kind = 9;
                } else {
                    endTag(e);
                    continue;
                }
            } else if (formatted && tagged) {
                piece.kind = 9;
            } else {
                continue;
            }
        }
        _StyleStruct* pieceStyle = nullptr;
        char* text = _getText(&piece, &pieceStyle);
        if (!text) continue;
        int n = (int)strlen(text);
        if (n == 0 && piece.kind == 5 && _showsAsObject(e)) {
            // A text shown as the object its element stands for (an equation drawn from its DVI file) is
            // what the selection shows there: the copy carries it.
            free(text);
            const char* own = ETgetText(et, e);
            text = strdup(own ? own : "");
            if (!text) continue;
            Render::fixstring(text, -1);
            n = (int)strlen(text);
        }
        const bool verbatim = piece.kind == 5 && STYLESisVerbatim(pieceStyle);
        // A listing shown verbatim is carried as it stands, line ends and tabs included, in every form; SGML
        // carries the source's blanks of every text.
        if (piece.kind == 5 && (verbatim || tags) && n > 0) {
            const char* raw = ETgetText(et, e);
            if (raw && (int)strlen(raw) == n) memcpy(text, raw, (size_t)n);
        }
        // Formatted: a line feed where a displayed line begins inside the piece (in place of the character
        // before it), and before the piece when it begins a line itself; verbatim text keeps its own.
        bool lead = false;
        if (formatted && !tags && n > 0) {
            bool records = false;
            if (!verbatim) {
                for (size_t i = 0; i < laid.size(); i++) {
                    _BrowserGeomRec* r = laid[i];
                    if (r->element != e || r->kind != piece.kind) continue;
                    records = true;
                    if (i == 0 || r->lineTop <= laid[i - 1]->lineTop) continue;
                    if (r->offset > 0 && r->offset <= n)
                        text[r->offset - 1] = '\n';
                    else if (r->offset == 0)
                        lead = true;
                }
            }
            // Outside the laid-out area there are no records: a piece between the ends starts a line (an
            // entity reference and the text after it go on the line they are part of).
            if (!records && !sdata && !afterEntity) lead = true;
        }
        int from = 0, to = n - 1;
        if (e == sel.start.element && piece.kind == sel.start.kind && sel.start.offset >= 0) from = sel.start.offset;
        if (e == sel.end.element && piece.kind == sel.end.kind && sel.end.offset >= 0) to = std::min(to, sel.end.offset);
        bool between = !(e == sel.start.element) && !(e == sel.end.element);
        if (n > 0 && from <= to) {
            if (formatted && !tags && !afterBlock && from == 0 && lead && !out.empty() && out.back() != '\n')
                add("\n", 1);
            // Without formatting, each element's text stands on a line of its own.
            if (!formatted && !out.empty() && out.back() != '\n' && from == 0 && !sdata && !afterEntity)
                add("\n", 1);
            if (tags) {
                // In SGML, the text is written so that the copy parses to the same text in the declared
                // content of the element it stands in (a tagged element's own derived text stands in it).
                char* written = ETdupSgmlText(et, tagged ? e : ETgetParent(et, e), text + from, to - from + 1);
                if (written) add(written, strlen(written));
                OSfree(written);
            } else if (verbatim) {
                add(text + from, (size_t)(to - from + 1));
            } else {
                // As the text shows it: a run of blanks is one blank, and none follows a blank or begins a
                // line.
                std::string shown;
                STRappendShown(&shown, text + from, (size_t)(to - from + 1), out.empty() ? '\n' : out.back());
                add(shown.data(), shown.size());
            }
            afterBlock = false;
            if (between && (tags || !formatted) && e != sel.end.element && !sdata) {
                add("\n", 1);
                separatorAt = out.size();
            }
        }
        free(text);
        if (ev < 0 && tags && tagged) endTag(e);
    }
    ETdestroySequence(gen);
    // With tags, every element the copy opened and the selection ends inside is closed, innermost first, even
    // after a cut.
    while (tags && !open.empty()) {
        if (_tagOf(et, open.back(), false, &tag)) out.append(tag);
        open.pop_back();
    }
    if (cut) {
        cutsReported++;
        showError(4152, BROWSER_SELECTION_CUT);
    }
    // Plain text: the selected characters, with the line feeds that separated elements folded to one.
    return strdup(out.c_str());
}

// ---------------------------------------------------------------------------------------------------------
// Copy and the location property.

// Copy Text and its SGML and formatted forms take the selected text now and hand it to the application
// object, which holds CLIPBOARD (and cut buffer 0) with that text until the next copy: a later click, a
// new selection or another client taking PRIMARY leave what was copied as it was. Form 4 (Copy Location)
// writes the selection's place to the root property "SGML_LOC".
void Browser::copy(int form) {
    if (form < 4) {
        if (isSelected() && pg) {
            char* text = getSelectedText(form);
            if (text) pg->setClipboard(text, (int)strlen(text));
            free(text);
        }
    } else if (isSelected() && pg && et) {
        const char* name = ETgetName(et, 0);
        std::string record = std::string(name ? name : "") + " " + std::to_string(root) + " " +
                             std::to_string(selection.start.element) + " " + std::to_string(selection.start.offset) +
                             " " + std::to_string(selection.end.element) + " " +
                             std::to_string(selection.end.offset);
        pg->setProperty("SGML_LOC", record.c_str(), (int)record.size() + 1);
        _selectNotify();
    }
}

char Browser::getCopiedRange(unsigned long* se, long* so, unsigned long* ee, long* eo) {
    if (!pg || !et) return 0;
    char* data = nullptr;
    int length = 0;
    if (!pg->getProperty("SGML_LOC", &data, &length) || !data) return 0;
    // Any client may write the property: take at most 1024 bytes and parse them bounded.
    std::string text(data, (size_t)std::max(0, std::min(length, 1024)));
    XFree(data);
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    char book[1025];
    long r = 0, s = 0, so2 = 0, e = 0, eo2 = 0;
    if (sscanf(text.c_str(), "%1024s %ld %ld %ld %ld %ld", book, &r, &s, &so2, &e, &eo2) != 6) return 0;
    const char* name = ETgetName(et, 0);
    if (!name || strcmp(name, book) != 0 || (unsigned long)r != root) return 0;
    unsigned long last = ETgetLast(et, root);
    if (s < (long)root || e < (long)root || (unsigned long)s > last || (unsigned long)e > last || so2 < -4 ||
        eo2 < -4)
        return 0;
    if (se) *se = (unsigned long)s;
    if (so) *so = so2;
    if (ee) *ee = (unsigned long)e;
    if (eo) *eo = eo2;
    return 1;
}

void Browser::clearCopiedRange() {
    if (pg) pg->clearProperty("SGML_LOC");
    _selectNotify();
}

// ---------------------------------------------------------------------------------------------------------
// Input.

void _BROWSERhandleText(Mgr*, void* view, _MgrEvent* ev) {
    Browser* b = (Browser*)view;
    char wasAuto = b->autoScrolling;
    switch (ev->type) {
    case MGR_EVENT_RESIZE: b->_handleResize(ev->width, ev->height); break;
    case MGR_EVENT_EXPOSE: b->_handleExpose(ev->x, ev->y, ev->width, ev->height, ev->count); break;
    case MGR_EVENT_BUTTON: b->_handleButton(ev->x, ev->y, ev->code, ev->buttons, ev->modifiers, ev->time, 0); break;
    case MGR_EVENT_DOUBLE_CLICK:
        b->_handleButton(ev->x, ev->y, ev->code, ev->buttons, ev->modifiers, ev->time, 1);
        break;
    case MGR_EVENT_MOTION: b->_handleMotion(ev->x, ev->y); break;
    case MGR_EVENT_KEY: b->_handleKey(ev->code); break;
    default: break;
    }
    if (!wasAuto && b->pg && b->autoScrolling && ev->type == MGR_EVENT_BUTTON) {
        _MgrEvent again = *ev;
        b->pg->nextEvent();
        for (int guard = 0; b->autoScrolling && guard < 100000; guard++) {
            b->_handleButton(again.x, again.y, again.code, again.buttons, again.modifiers, again.time, 0);
            b->pg->nextEvent();
        }
    }
}

void Browser::setSelectionMode(int mode) {
    MgrCanvas* cv = canvas;
    if (mode == 1) {
        viewFlags |= BROWSER_POINTER_MODE;
        if ((viewFlags & BROWSER_MOTION) && cv) cv->removeCallback(MGR_KIND_MOTION);
        viewFlags &= ~(unsigned long)BROWSER_MOTION;
    } else if (mode == -1) {
        viewFlags &= ~(unsigned long)BROWSER_POINTER_MODE;
        if (!(viewFlags & BROWSER_MOTION) && cv) {
            cv->addCallback(MGR_KIND_MOTION, _BROWSERhandleText, this);
            viewFlags |= BROWSER_MOTION;
        }
    } else {
        if ((viewFlags & BROWSER_MOTION) && cv) cv->removeCallback(MGR_KIND_MOTION);
        viewFlags &= ~(unsigned long)(BROWSER_MOTION | BROWSER_POINTER_MODE);
    }
}

_BrowserGeomRec* Browser::_recordAt(int x, int y) {
    std::vector<_BrowserGeomRec*> pos = _records(false);
    for (size_t i = 0; i < pos.size(); i++) {
        _BrowserGeomRec* r = pos[i];
        if (r->top > y) break;
        int bottom = r->bottom + (BrowserIsTextKind(r->kind) ? r->extra : 0);
        if (x >= r->left && x <= r->right && y >= r->top && y <= bottom) {
            if (BrowserIsIconKind(r->kind) && i + 1 < pos.size()) {
                _BrowserGeomRec* n = pos[i + 1];
                if (x >= n->left && x <= n->right && y >= n->top && y <= n->bottom) return n;
            }
            return r;
        }
    }
    return nullptr;
}

bool Browser::_isLink(unsigned long element, bool* outside) {
    unsigned long c = ETgetContainer(et, element);
    if (!c) c = element;
    _StyleStruct* s = _style(c);
    const char* script = s ? STYLESinqStringItem(s, STYLE_SCRIPT) : nullptr;
    if (outside) *outside = s && STYLESinqCharItem(s, STYLE_ICON_POSITION) == 'o';
    return script && *script;
}

void Browser::_handleButton(int x, int y, int press, int buttons, int modifiers, int time, char isDouble) {
    if (buttons == 4) return;
    if (inputState == 7 && ((press == 1 && !isDouble) || (press == -1 && !(buttons & 2)))) {
        if (press == 1) return;
        if (press == -1 && !(buttons & 2)) return;
    }
    lastEventTime = time ? time : lastEventTime;
    x += (int)hpos;
    bool pointerMode = (viewFlags & BROWSER_POINTER_MODE) != 0;
    if (press == 1 && !isDouble) {
        draggedSincePress = false;
        pressStartedSelection = false;
    }
    if (press == 0 && (buttons & 2) && !isDouble && !pointerMode) {
        draggedSincePress = true;
        if (selection.flags & BROWSER_SEL_PROGRESS) {
            if (y > windowHeight && y < windowHeight + 15) {
                long dx = 0, dy = 0;
                _incrDown(&dx, &dy);
                y += (int)dy;
                autoScrolling = 1;
            } else if (y < 0 && y > -15) {
                long dx = 0, dy = 0;
                _incrUp(&dx, &dy);
                y += (int)dy;
                autoScrolling = 1;
            } else {
                autoScrolling = 0;
            }
            _continueSelection(x, std::max(0, std::min(y, windowHeight - 1)), nullptr);
            // The canvas asks for motion hints: querying the pointer lets the next drag event come.
            if (canvas) {
                _MgrEvent m{};
                m.buttons = buttons;
                canvas->getMouse(&m);
            }
        }
        return;
    }
    if (press == -1 && (buttons & 2) && !pointerMode) {
        autoScrolling = 0;
        // Motion comes as hints: the last drag position may not have been reported, the release's is. Without
        // a drag the selection stays as the press made it (a double click's word), and a selection a single
        // press began is no selection: a click selects nothing and takes no PRIMARY.
        if ((selection.flags & BROWSER_SEL_PROGRESS) && inputState == 7 && draggedSincePress)
            _continueSelection(x, std::max(0, std::min(y, windowHeight - 1)), nullptr);
        if (pressStartedSelection && !draggedSincePress && !(selection.flags & BROWSER_SEL_EXISTS))
            _unselectAll(1);
        else
            _endSelection(-1, -1, time);
        pressStartedSelection = false;
    }
    if (press == 1 && (buttons & 2) && (modifiers & MGR_MOD_SHIFT) && !isDouble && !pointerMode &&
        inqItemSelected() == 4) {
        _endSelection(x, y, time);
        inputState = 7;
        return;
    }
    _BrowserGeomRec* found = _recordAt(x, y);
    if (!found) {
        if (press == 1 && !isDouble && isSelected()) {
            _unselectAll(1);
            inputState = 0;
        } else if (press == -1) {
            inputState = 0;
        }
        return;
    }
    _BrowserGeomRec rec = *found;
    unsigned long el = rec.element;
    switch (rec.kind) {
    case 4:
    case 5:
    case 9:
        if (!(buttons & 2)) break;
        if (press == -1) {
            if (inputState != 7) break;
            bool outside = false;
            if (_isLink(el, &outside) && outside && activatedCallback) {
                unsigned long c = ETgetContainer(et, el);
                activatedCallback(this, clientData, c ? c : el, 1);
            }
            inputState = 8;
        } else if (isDouble) {
            pressStartedSelection = false;
            if (!pointerMode) _handleDouble(x, y, &rec, (modifiers & MGR_MOD_SHIFT) ? 1 : 0);
            if (pointerCallback) pointerCallback(this, clientData, el, 2, x, y);
            inputState = 7;
        } else if (press == 1) {
            if (!pointerMode) {
                _startSelection(x, y, time, &rec);
                pressStartedSelection = (selection.flags & BROWSER_SEL_PROGRESS) != 0;
            } else if (pointerCallback) {
                pointerCallback(this, clientData, el, 1, x, y);
            }
            inputState = 7;
        }
        break;
    case 6:
        // A picture or other inline object: a press selects it; the release on the same object follows
        // the link when its element has a script shown without an icon. A double click's second press
        // selects it again and nothing more.
        if (!(buttons & 2)) break;
        if (press == -1) {
            bool outside = false;
            if (inputState == 5 && lastHit.element == el && _isLink(el, &outside) && outside && activatedCallback)
                activatedCallback(this, clientData, el, 1);
            inputState = 6;
        } else if (press == 1 || isDouble) {
            setSelectedRange(el, -4, el, -4);
            _selectNotify();
            if (pointerMode && pointerCallback) pointerCallback(this, clientData, el, 1, x, y);
            inputState = 5;
        }
        break;
    case 7:
        if (isDouble) {
            if (activatedCallback) activatedCallback(this, clientData, el, 1);
            if (pointerMode && pointerCallback) pointerCallback(this, clientData, el, 2, x, y);
            inputState = 0;
        } else if (press == 1) {
            if (pointerMode && pointerCallback) pointerCallback(this, clientData, el, 1, x, y);
            if (buttons & 8) {
                if (activatedCallback) activatedCallback(this, clientData, el, 0);
            } else if (buttons & 2) {
                setSelectedRange(el, -2, el, -2);
                _selectNotify();
            }
            inputState = 1;
        } else if (press == -1) {
            inputState = 2;
        }
        break;
    case 3:
        if (isDouble) {
            if ((buttons & 2) && annotCallback) annotCallback(this, clientData, el, 2);
        } else if (press == 1) {
            // Button 1 first: a canvas in one-button mode reports every press as buttons 1 and 3 together,
            // and a click there selects the mark (a double click still opens it).
            if (buttons & 2) {
                setSelectedRange(el, -3, el, -3);
                _selectNotify();
            } else if (buttons & 8) {
                if (annotCallback) annotCallback(this, clientData, el, 1);
            }
            inputState = 3;
        } else if (press == -1) {
            inputState = 4;
        }
        break;
    default: break;
    }
    lastHit = rec;
}

void Browser::_handleMotion(int x, int y) {
    _BrowserGeomRec* r = _recordAt(x + (int)hpos, y);
    bool hand = false;
    if (r) {
        bool outside = false;
        if (r->kind == 3)
            hand = true;
        else if (_isLink(r->element, &outside) && (r->kind == 7 || outside))
            hand = true;
    }
    if (hand != handCursor) {
        setDrawingCursor(hand ? "hand" : nullptr);
        handCursor = hand;
    }
}

void Browser::_handleKey(int code) {
    switch (code) {
    case MGR_KEY_UP: _scroll(2, 3, 0); break;
    case MGR_KEY_DOWN: _scroll(2, 4, 0); break;
    case MGR_KEY_PAGE_UP: _scroll(2, 1, 0); break;
    case MGR_KEY_PAGE_DOWN: _scroll(2, 2, 0); break;
    case MGR_KEY_HOME: _scroll(2, 0, 0); break;
    case MGR_KEY_END:
        if (et) _scroll(2, 0, (long)(_getBreakingEid(ETgetLast(et, root), -1) - root));
        break;
    case MGR_KEY_RIGHT: _scroll(1, 4, 0); break;
    case MGR_KEY_LEFT: _scroll(1, 3, 0); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hits of the lookup query.

void Browser::setLookup(_IndexQuery* q, char redrawNow) {
    query = q;
    if (redrawNow) {
        _clear();
        redraw();
    }
}

void Browser::_moveToHit(const int* found, char redrawNow) {
    unsigned long el = (unsigned long)found[0];
    if (found[1] == 0 && found[3] == 0) {
        moveToElement(el, redrawNow, 0);
    } else {
        eid node = 0;
        long index = 0, offset = 0;
        long word = (long)found[1] - ETgetWordNum(et, el) + 1;  // positions count from 1
        if (ETgetWordPosition(et, el, word, &node, &index, &offset, 0) < 0 || !node) {
            node = el;
            offset = 0;
        }
        moveToElement(node, (int)offset, redrawNow, 0);
    }
    memcpy(currentHit, found, sizeof currentHit);
    // The hit comes into the pane sideways too: the pieces laid out from its first character to its last (a
    // hit without words: of its elements).
    _IndexQueryFound f;
    memcpy(&f, found, sizeof f);
    _BrowserSelectRec range;
    _setLookupRange(this, f, &range);
    if (!range.start.element) return;
    bool any = false;
    int left = 0, right = 0;
    for (_BrowserGeomRec* r : _records(true)) {
        bool text = BrowserIsTextKind(r->kind);
        bool afterStart = range.start.offset < 0 ? r->element >= range.start.element
                          : text && _positionCompare(range.start.kind, range.start.element, range.start.offset,
                                                     r->kind, r->element, r->offset + r->length - 1) <= 0;
        bool beforeEnd = range.end.offset < 0 ? r->element <= ETgetLast(et, range.end.element)
                         : text && _positionCompare(range.end.kind, range.end.element, range.end.offset, r->kind,
                                                    r->element, r->offset) >= 0;
        if (!afterStart || !beforeEnd) continue;
        // A piece laid out before the hits were known holds more than the hit: only the hit's characters count.
        int from = r->left, to = r->right;
        if (text && range.start.offset >= 0 && r->element == range.start.element && r->kind == range.start.kind)
            from = _pieceX(r, range.start.offset - r->offset);
        if (text && range.end.offset >= 0 && r->element == range.end.element && r->kind == range.end.kind)
            to = _pieceX(r, range.end.offset - r->offset + 1);
        left = any ? std::min(left, from) : from;
        right = any ? std::max(right, to) : to;
        any = true;
    }
    if (any) _hscrollToShow(left, right);
}

// The x of a text piece's character `chars` from its start, measured as the piece is drawn.
int Browser::_pieceX(const _BrowserGeomRec* r, int chars) {
    if (chars <= 0 || !draw) return r->left;
    if (chars >= r->length) return r->right;
    _StyleStruct* s = nullptr;
    char* text = _getText(r, &s);
    Pfont* font = text ? _inqFont(s) : nullptr;
    int a = 0, d = 0, w = 0, h = 0;
    if (font) draw->extent(font, text, std::min(chars, (int)strlen(text)), &a, &d, &w, &h);
    free(text);
    return r->left + w;
}

int Browser::first() {
    if (!query || !et) return 0;
    _IndexQueryFound f{};
    unsigned long c = ETgetContainer(et, _topElement());
    f.startElement = (int32_t)(c ? c : _topElement());
    // The first hit at or after the top; with none there (the top lies past the last hit), the book's first.
    if (INDEXsetSeqFrom(query, &f) != 0) {
        memset(&f, 0, sizeof f);
        if (INDEXsetSeqFrom(query, &f) != 0) return 0;
    }
    if ((unsigned long)f.startElement > ETgetLast(et, root)) return 0;
    int found[6];
    memcpy(found, &f, sizeof found);
    _moveToHit(found, 1);
    return 1;
}

int Browser::next() {
    if (!query || !et) return 0;
    if (!bottomRecord.element) return 1;
    _IndexQueryFound f{};
    f.startElement = (int32_t)bottomRecord.element;
    if (INDEXsetSeqFrom(query, &f) != 0) return 0;  // no hit from the bottom on
    for (int guard = 0; guard < 100000; guard++) {
        bool skip = f.startElement == currentHit[0] && f.startWord <= currentHit[1];
        bool before = (unsigned long)f.startElement < (unsigned long)currentHit[0];
        if (!skip && !before) break;
        if (INDEXnextSeq(query, &f) < 0) return 0;
    }
    if ((unsigned long)f.startElement >= root + (unsigned long)elementCount) return 0;
    int found[6];
    memcpy(found, &f, sizeof found);
    _moveToHit(found, 1);
    return 1;
}

int Browser::previous() {
    if (!query || !et) return 0;
    _IndexQueryFound f{};
    unsigned long top = _topElement();
    f.startElement = (int32_t)top;
    f.startWord = (unsigned long)currentHit[0] == top ? currentHit[1] : 0;
    // The hit before the first one at or after the top: the last hit when the top lies past it.
    if (INDEXsetSeqFrom(query, &f) < 0) return 0;
    if (INDEXprevSeq(query, &f) < 0) return 0;
    if ((unsigned long)f.startElement < root) return 0;
    int found[6];
    memcpy(found, &f, sizeof found);
    _moveToHit(found, 1);
    return 1;
}
