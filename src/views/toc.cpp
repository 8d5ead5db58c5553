// The contents view: window, layout hooks, drawing, events, scrolling, selection and the active section
// (see toc.h). The entries live in the display-free TocTree.
#include "views/toc.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrcanvas.h"
#include "styles/styles.h"
#include "views/render.h"

namespace {

// Turns the client data back into the view. Both constructors that create an engine pass the view
// itself as that engine's client data, so every hook below reaches its Toc this way.
Toc* _view(void* client) { return (Toc*)client; }

// ---- layout hooks

void _TOCtextExtent(Render*, void* client, _StyleStruct* style, const char* text, int length, int* ascent,
                    int* descent, int* width) {
    // The font comes from the style's family, character set, weight, slant and size. Without one,
    // error 8010 is reported and all three outputs are set to 0, so the engine measures the text
    // as empty rather than reading values that were never set.
    Toc* t = _view(client);
    Pfont* font = t->_fontOf(style);
    if (!font) {
        ERRerrNum(t->entries.err, 8010, "font from style");
        if (ascent) *ascent = 0;
        if (descent) *descent = 0;
        if (width) *width = 0;
        return;
    }
    // A null text asks only for the width of a typical character. The engine keeps a quotient of
    // the available width over this width, so a font without a known width reports 1 rather than
    // 0.
    if (!text) {
        if (width) *width = font->nWidth > 0 ? font->nWidth : 1;
        return;
    }
    // The height from the extent call is not needed here.
    int a = 0, d = 0, w = 0, h = 0;
    t->draw->extent(font, text, length, &a, &d, &w, &h);
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    if (width) *width = w;
}

// Measuring passes return before anything is recorded or painted. While _redraw lays out an entry,
// drawNode is that entry: its textTop is taken from the first fragment drawn, and its baseline is
// moved to each later fragment's baseline. For a wrapped title, the two then bound the rows from
// the top of the first line to the baseline of the last, which is the band _hitTest looks at.
int _TOCdrawText(Render*, void* client, _StyleStruct* style, const char* text, int length, int x, int baseline,
                 unsigned long, int, int, int mode) {
    Toc* t = _view(client);
    if (mode & RENDER_MODE_MEASURE) return 0;
    Pfont* font = t->_fontOf(style);
    if (!font || !t->entries.firstNode() || !t->draw) return 0;
    int a = 0, d = 0, w = 0, h = 0;
    t->draw->extent(font, text, length, &a, &d, &w, &h);
    if (_TocNode* n = t->drawNode) {
        // The text top is the baseline less ascent and descent, kept at 0 or below it. For
        // example, baseline 30, ascent 12 and descent 3 give 15, and baseline 10 gives 0.
        if (n->textTop == -1) n->textTop = (short)std::max(0, baseline - (a + d));
        n->baseline = (short)baseline;
        n->flags |= TOC_TITLE_DRAWN;
    }
    t->draw->setFont(font);
    const char* colorName = STYLESinqStringItem(style, STYLE_FOREGROUND);
    Pcolor* color = colorName && *colorName && t->colors ? t->colors->query(colorName) : nullptr;
    t->draw->setForeground(color ? t->draw->verifyColor(t->colors, color) : nullptr);
    // Mode bit 0x200 is the client bit that _redraw and _drawTitle set for a reversed entry.
    // Colours are swapped only while reverse video is on, and swapped back after the text and
    // score are drawn.
    bool swap = (mode & 0x200) && (t->flags & TOC_REVERSE_VIDEO);
    if (swap) t->draw->swapColors();
    t->draw->drawText(text, length, x, baseline);
    // The score lines are placed by the font's ascent: 'u' on the baseline, 'o' at the ascent, and
    // 't' a third of the way up. With ascent 12 and baseline 40, a 't' line is drawn at 36. The
    // lines span the measured width w.
    int ascent = font->font ? font->font->ascent : 0;
    switch (STYLESinqCharItem(style, STYLE_SCORE)) {
    case 'u': t->draw->drawLine(x, baseline, x + w, baseline); break;
    case 'o': t->draw->drawLine(x, baseline - ascent, x + w, baseline - ascent); break;
    case 't': t->draw->drawLine(x, baseline - ascent / 3, x + w, baseline - ascent / 3); break;
    default: break;
    }
    if (swap) t->draw->swapColors();
    return 0;
}

void _TOCdrawLine(Render*, void* client, _StyleStruct* style, unsigned long, int, int x1, int y1, int x2, int y2,
                  int mode, RenderDrawObject) {
    // Rules are drawn in the style's foreground colour, or in the default colour when the style
    // names none. Measuring passes and views without a canvas draw nothing.
    Toc* t = _view(client);
    if ((mode & RENDER_MODE_MEASURE) || !t->draw) return;
    const char* colorName = STYLESinqStringItem(style, STYLE_FOREGROUND);
    Pcolor* color = colorName && *colorName && t->colors ? t->colors->query(colorName) : nullptr;
    t->draw->setForeground(color ? t->draw->verifyColor(t->colors, color) : nullptr);
    t->draw->drawLine(x1, y1, x2, y2);
}

void _TOCelementStart(Render*, void* client, unsigned long element, int, int*, int* y, int*, int lineSpacing,
                      int mode) {
    // Only the first element start of a pass acts. annotNode is cleared at once, so the nested
    // elements of a title do not draw the hit field and icon again.
    Toc* t = _view(client);
    if ((mode & RENDER_MODE_MEASURE) || !t->annotNode) return;
    _TocNode* n = t->annotNode;
    t->annotNode = nullptr;
    // The title's indents place its text; the hit field and icon stand to its left.
    _StyleStruct* style = STYLESqueryStyle(t->entries.sheet, nullptr, t->entries.et, element);
    // The text's left edge is the box margin plus the left indent, plus the first indent when that
    // is negative. For example, left indent 40 and first indent -10 give margin + 30. The
    // annotation is then drawn to the left of that edge, on the first line's baseline.
    int x = TOC_BOX_MARGIN;
    if (style) {
        x += STYLESinqIntegerItem(style, STYLE_LEFT_INDENT);
        int first = STYLESinqIntegerItem(style, STYLE_FIRST_INDENT);
        if (first < 0) x += first;
    }
    n->textX = (short)x;
    t->_drawAnnotation(n, *y + lineSpacing);
}

void _TOCscroll(Mgr*, void* data, long bar, int action, long value) {
    // Only bar 2 is forwarded; that is the bar whose values _setValues(2, …) keeps.
    if (bar == 2) _view(data)->_scroll(action, value);
}

void _TOCevent(Mgr*, void* data, _MgrEvent* event) { _view(data)->_handleEvent(event); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction and binding.

Toc::Toc(Pg* application, Pfonts* f, Pcolors* c, char*, WinObj* parent)
    : MgrSwin((char*)"toc", application, parent, 2), fonts(f), colors(c) {
    // Only the window is built here. The entries and the engine wait for init, which refuses a
    // second binding once a tree is set.
    _bindDefaults();
    _buildWindow();
}

Toc::Toc(Pg* application, WinObj* parent, Toc* source, _Styles* sheet)
    : MgrSwin((char*)"toc", application, parent, 2), fonts(nullptr), colors(nullptr) {
    _bindDefaults();
    // Without a source, the copy stays without a window, callbacks or engine.
    if (!source) return;
    clientData = source->clientData;
    selectCallback = source->selectCallback;
    changedCallback = source->changedCallback;
    fonts = source->fonts;
    colors = source->colors;
    // The copy shares the source's tree, root and name; a given sheet replaces the source's sheet.
    entries.bind(source->entries.et, source->entries.root, source->entries.name,
                 sheet ? sheet : source->entries.sheet);
    entries.textSheetOf = source->entries.textSheetOf;
    entries.textSheetData = source->entries.textSheetData;
    entries.activeElement = source->entries.activeElement;
    entries.requestedActive = source->entries.requestedActive;
    entries.tocRootIndex = source->entries.tocRootIndex;
    flags = source->flags;
    _buildWindow();
    // The engine is bound to the whole tree's root, not to the contents root. Titles are elements
    // anywhere in the book, and the walks around a title need it as their bound.
    render = new Render(entries.et, ETgetRoot(entries.et), entries.sheet, this);
    // An entry's title stands alone on its lines.
    render->setElementsAlone(true);
    _installHooks();
    // The nodes are copied only once the engine exists. This lets the marking and positioning
    // below work on the copy's own entries.
    entries.copyNodes(source->entries);
    // The copy keeps the sections marked in the source while the source is in select mode; in Follow Links
    // mode, or when none is marked, the active entry and its loaded sub-entries start out marked (the
    // section being read), whatever marks an earlier select mode left.
    _TocNode* active = entries.activeElement ? entries.nodeOfElement(entries.activeElement) : nullptr;
    if (active && (!(source->flags & TOC_SELECT_MODE) || !entries.isSelected())) {
        for (_TocTreeGen gen(entries.firstNode()); _TocNode* n = gen.next();) n->flags &= ~TOC_SELECTED;
        entries.markSubtree(active, true);
    }
    // The entry before the active one becomes the top, so the section being read is shown with one
    // entry of context above it. Without an active entry, the list starts at its first entry.
    _TocNode* before = active ? TocTree::prevNode(active) : nullptr;
    topNode = before ? before : active ? active : entries.firstNode();
    // These provisional values are replaced by the first layout that reaches the window's bottom,
    // which sets bottom and last full back to the top and finds them anew.
    bottomNode = lastFullNode = entries.nodeAtLine(entries.getSize() - 1);
    _setScrollbar(entries.lineOfNode(topNode), entries.getSize());
}

void Toc::_bindDefaults() {
    draw = nullptr;
    layoutWidth = windowHeight = winWidth = winHeight = 0;
    clientData = nullptr;
    selectCallback = nullptr;
    changedCallback = nullptr;
    render = nullptr;
    // Reverse video is on from the start: the current entry is shown by redrawing its title
    // reversed, not by highlight rectangles.
    flags = TOC_REVERSE_VIDEO;
    annotNode = drawNode = nullptr;
    windowActive = 0;
    topNode = bottomNode = lastFullNode = nullptr;
    // The placeholder text comes from the application's string table, and only when the
    // application is known.
    if (pg) entries.setPlaceholder(pg->lookupString(15, 1));
}

void Toc::_buildWindow() {
    // The scroll callback is always installed. The event callbacks and the drawing object exist
    // only with a canvas, and every drawing path below checks draw for null.
    addCallback(1, _TOCscroll, this);
    if (getCanvas(nullptr)) {
        addCallback(MGR_KIND_RESIZE, _TOCevent, this);
        addCallback(MGR_KIND_EXPOSE, _TOCevent, this);
        addCallback(MGR_KIND_BUTTON, _TOCevent, this);
        addCallback(MGR_KIND_KEY, _TOCevent, this);
        draw = new Pdraw(pg, canvas, nullptr);
        // Image text follows reverse video, so reversed titles paint their own background.
        draw->imageText = (flags & TOC_REVERSE_VIDEO) ? 1 : 0;
        draw->setBackground(nullptr);
    }
    setSelfDestroy(0);
    _setValues(2, 0, 1, 10, 1);
}

// Only the extent, text, line and element-start hooks are installed. The other six slots stay
// null, and the engine skips them.
void Toc::_installHooks() {
    if (!render) return;
    render->setCallback(RENDER_HOOK_EXTENT, _TOCtextExtent);
    render->setCallback(RENDER_HOOK_TEXT, _TOCdrawText);
    render->setCallback(RENDER_HOOK_LINE, _TOCdrawLine);
    render->setCallback(RENDER_HOOK_START, _TOCelementStart);
}

Toc::~Toc() {
    delete draw;
    draw = nullptr;
    delete render;
    render = nullptr;
}

int Toc::init(_Et* tree, unsigned long root, const char* name, _Styles* sheet, void* client, TocSelectProc select,
              TocChangedProc changed) {
    // Binding twice is refused with error 8161. A missing sheet or tree is refused with 8160,
    // naming what is missing.
    if (entries.et) {
        ERRerrNum(entries.err, 8161);
        return 0;
    }
    if (!sheet) {
        ERRerrNum(entries.err, 8160, "style database");
        return 0;
    }
    if (!tree) {
        ERRerrNum(entries.err, 8160, "element tree");
        return 0;
    }
    entries.bind(tree, root, name, sheet);
    clientData = client;
    selectCallback = select;
    changedCallback = changed;
    render = new Render(tree, ETgetRoot(tree), sheet, this);
    render->setElementsAlone(true);
    _installHooks();
    // The entries' root is made before the contents are loaded.
    if (!entries.makeRoot()) return 0;
    // A load that fails drops the engine and clears the tree, so the test above lets a later init
    // try again.
    if (!entries.load()) {
        delete render;
        render = nullptr;
        entries.et = nullptr;
        return 0;
    }
    if (changedCallback) changedCallback(this, clientData);
    topNode = entries.firstNode();
    bottomNode = lastFullNode = entries.nodeAtLine(entries.getSize() - 1);
    _TocNode* first = entries.firstNode();
    // The bar's first value is 1 when the first entry is the contents root itself, and 0
    // otherwise.
    _setScrollbar(first && first->element == root ? 1 : 0, entries.getSize());
    return 1;
}

int Toc::reset(_Et* tree, unsigned long root, const char* name, _Styles* sheet) {
    entries.bind(tree, root, name, sheet);
    // Any query is dropped, but the hit mode is kept.
    entries.setQuery(nullptr, entries.hitMode);
    if (render) render->reset(entries.et, entries.et ? ETgetRoot(entries.et) : 0, entries.sheet);
    // The hooks must not write into nodes of the contents being replaced.
    drawNode = annotNode = nullptr;
    entries.load();
    topNode = bottomNode = lastFullNode = entries.firstNode();
    // Clearing the active element makes setActiveSection act even when the requested element is
    // the same as before, because it returns early only for an entry equal to the active one.
    entries.activeElement = 0;
    setActiveSection(entries.requestedActive);
    _setScrollbar(entries.lineOfNode(entries.current), entries.getSize());
    redraw();
    return 1;
}

void Toc::getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight) {
    // The same minimum is the floor of the layout width at resize.
    if (minWidth) *minWidth = TOC_MIN_WIDTH;
    if (minHeight) *minHeight = 200;
    if (maxWidth) *maxWidth = -1;
    if (maxHeight) *maxHeight = -1;
}

char Toc::showActive(char active) {
    char result = WinObj::showActive(active);
    // The highlights are drawn by exchange, so drawing one again takes it off. Both helpers draw
    // only while windowActive is set. For that reason the highlights are exchanged off before
    // windowActive is cleared, and exchanged on after it is set.
    if (windowActive != active) {
        // Highlights exist only while the window is active: take them off or put them on.
        if (windowActive) {
            _highlightCurrent(entries.current);
            for (_TocTreeGen gen(topNode); _TocNode* n = gen.next();) {
                _highlightSelected(n);
                if (n == bottomNode) break;
            }
        }
        windowActive = active;
        if (active) {
            for (_TocTreeGen gen(topNode); _TocNode* n = gen.next();) {
                _highlightSelected(n);
                if (n == bottomNode) break;
            }
            _highlightCurrent(entries.current);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Entries and lines.

long Toc::getLevel(long line) { return entries.getLevel(line); }
unsigned long Toc::getElement(long line) { return entries.getElement(line); }
long Toc::getSize() { return entries.getSize(); }
long Toc::_findLineByNode(_TocNode* node) { return entries.lineOfNode(node); }
unsigned long Toc::getTitleElement(unsigned long container) { return entries.lookupTitle(container, nullptr); }

char Toc::expand(long line) {
    _TocNode* n = entries.nodeAtLine(line);
    // This returns 0 for a missing line, an entry without children or one already expanded.
    // Otherwise it reports whether the expansion took effect.
    if (!n || !(n->flags & TOC_HAS_CHILDREN) || (n->flags & TOC_EXPANDED)) return 0;
    _expandNode(n);
    return (n->flags & TOC_EXPANDED) ? 1 : 0;
}

char Toc::collapse(long line) {
    _TocNode* n = entries.nodeAtLine(line);
    // This returns 0 for a missing line or an entry that is not expanded.
    if (!n || !(n->flags & TOC_EXPANDED)) return 0;
    _collapseNode(n);
    return 1;
}

void Toc::_expandNode(_TocNode* n) {
    startDrawingWait();
    // The line is taken before the expansion, while it still names this entry.
    long line = entries.lineOfNode(n);
    // Another view may have opened another contents file of the book.
    ETopenTdir(entries.et, entries.name);
    // The contents cache is enabled before expanding.
    ETenableTocCache(entries.et, 1);
    entries.expandNode(n);
    _setScrollbar(-1, entries.getSize());
    // When keeping the end in view moved the top, the whole window changes. Otherwise only the
    // rows from this entry down are cleared and laid out again, and only when the entry lies at or
    // above the bottom entry. An expansion below the window draws nothing.
    if (_keepEndInView()) {
        redraw();
    } else if (!bottomNode || entries.lineOfNode(bottomNode) >= line) {
        if (draw && n->top < windowHeight) draw->clearArea(0, n->top, winWidth, windowHeight - n->top);
        _redraw(n->top, n->top, windowHeight, line, -1, 0);
    }
    // The requested active element may now have a nearer entry among the new sub-entries.
    setActiveSection(entries.requestedActive);
    if (changedCallback) changedCallback(this, clientData);
    endDrawingWait();
}

void Toc::_collapseNode(_TocNode* n) {
    long line = entries.lineOfNode(n);
    _TocNode* top = topNode;
    entries.collapseNode(n);
    // A top entry that went with the collapse gives way to the collapsed entry.
    bool lost = true;
    // Every entry is walked to see whether the old top is still in the tree.
    for (_TocTreeGen gen(entries.firstNode()); _TocNode* m = gen.next();)
        if (m == top) lost = false;
    if (lost) topNode = n;
    _setScrollbar(-1, entries.getSize());
    bool moved = _keepEndInView();
    // These reset values make the next layout to the window's bottom find the bottom and last full
    // entries again.
    bottomNode = lastFullNode = topNode;
    if (moved) {
        // The entries above come down to fill the room the collapse left at the end.
        redraw();
    } else {
        if (draw && n->top < windowHeight) draw->clearArea(0, n->top, winWidth, windowHeight - n->top);
        _redraw(n->top, n->top, windowHeight, line, -1, 0);
    }
    setActiveSection(entries.requestedActive);
    // The bar's position is set after the top is final.
    _setScrollbar(entries.lineOfNode(topNode), entries.getSize());
    if (changedCallback) changedCallback(this, clientData);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing.

Pfont* Toc::_fontOf(_StyleStruct* style) {
    // There is no font without a style or a font set.
    if (!style || !fonts) return nullptr;
    return fonts->queryWithComponents(STYLESinqStringItem(style, STYLE_FONT_FAMILY),
                                      STYLESinqStringItem(style, STYLE_CHARACTER_SET),
                                      STYLESinqCharItem(style, STYLE_FONT_WEIGHT),
                                      STYLESinqCharItem(style, STYLE_FONT_SLANT),
                                      STYLESinqIntegerItem(style, STYLE_FONT_SIZE));
}

bool Toc::_isBetween(const _TocNode* node, const _TocNode* first, const _TocNode* last) const {
    // This compares element numbers, so it treats them as growing in the entries' order, as
    // _redraw's stop test also does.
    return node && first && last && node->element >= first->element && node->element <= last->element;
}

// Entries are counted on screen from the top entry to the bottom entry, including a bottom entry
// only partly shown.
bool Toc::_onScreen(const _TocNode* node) const { return _isBetween(node, topNode, bottomNode); }

void Toc::_drawAnnotation(_TocNode* n, int baseline) {
    // The baseline is recorded even without a canvas, so later erasing and hit updates find it.
    n->annotBaseline = (short)baseline;
    if (!draw || !entries.sheet) return;
    // Hits are counted again only when the entry's count is stale.
    if (!(n->flags & TOC_HITS_CURRENT)) entries.computeHits(n);
    _StyleStruct* annot = STYLESqueryStyle(entries.sheet, "#toc-annot", entries.et, n->element);
    Pfont* font = _fontOf(annot);
    char field[TOC_HIT_FIELD + 1];
    // The hit text is right-aligned in a field TOC_HIT_FIELD characters wide; a longer hit text is
    // cut at the buffer's end.
    snprintf(field, sizeof field, "%*s", TOC_HIT_FIELD, n->hitString);
    int fieldWidth = 0;
    if (font) {
        int a = 0, d = 0, h = 0;
        draw->extent(font, field, TOC_HIT_FIELD, &a, &d, &fieldWidth, &h);
        const char* colorName = STYLESinqStringItem(annot, STYLE_FOREGROUND);
        Pcolor* color = colorName && *colorName && colors ? colors->query(colorName) : nullptr;
        draw->setForeground(color ? draw->verifyColor(colors, color) : nullptr);
        draw->setFont(font);
        // The field ends 20 units left of the text's edge. For example, textX 60 and field width
        // 30 put the field at 10.
        draw->drawText(field, TOC_HIT_FIELD, n->textX - fieldWidth - 20, baseline);
    }
    // An expanded entry gets "minus", an entry with children gets "plus", and a leaf gets no icon.
    const char* icon = (n->flags & TOC_EXPANDED) ? "minus" : (n->flags & TOC_HAS_CHILDREN) ? "plus" : nullptr;
    _PgPixmap* pixmap = nullptr;
    if (icon && pg) {
        draw->setForeground(nullptr);
        if (pg->cacheBitmap(icon, nullptr, &pixmap, draw->inqForeground(), draw->inqBackground()) && pixmap) {
            // The icon starts one unit right of the field's end, at textX - 19 (41 in the example
            // above). Its last row sits on the baseline.
            int x = n->textX - fieldWidth - 20 + fieldWidth + 1;
            draw->copyBitmap(pixmap, 0, 0, x, baseline - pixmap->height + 1, pixmap->width, pixmap->height);
        }
    }
}

void Toc::_eraseAnnotation(_TocNode* n) {
    // Only on-screen entries are erased.
    if (!draw || !_onScreen(n)) return;
    _StyleStruct* annot = STYLESqueryStyle(entries.sheet, "#toc-annot", entries.et, n->element);
    int spacing = annot ? STYLESinqIntegerItem(annot, STYLE_LINE_SPACING) : 0;
    // The area cleared runs from the left edge to the text's edge. It spans the annotation style's
    // line spacing above the baseline and 3 units below it.
    draw->clearArea(0, n->annotBaseline - spacing, n->textX, spacing + 3);
}

bool Toc::_reversed(const _TocNode* n) const {
    // In select mode the marks are the only thing shown reversed: the section being read is not, so that
    // an entry looks chosen exactly when it is. In Follow Links mode the marks are kept for the next
    // select mode but not shown: only the section being read is.
    if (flags & TOC_SELECT_MODE) return (n->flags & TOC_SELECTED) != 0;
    return (flags & TOC_REVERSE_VIDEO) && n == entries.current;
}

void Toc::_highlightSelected(_TocNode* n) {
    // A selection rectangle is drawn only in select mode without reverse video, in an active
    // window, and for a marked entry on screen. Each call exchanges the rectangle, so callers call
    // it once to put it on and once more to take it off.
    if (!n || !draw || !(flags & TOC_SELECT_MODE) || (flags & TOC_REVERSE_VIDEO) || !windowActive) return;
    if (!(n->flags & TOC_SELECTED) || !_onScreen(n)) return;
    draw->highlightRect(1, n->top, layoutWidth, n->bottom, windowActive);
}

void Toc::_highlightCurrent(_TocNode* n) {
    // The current entry is highlighted only outside select mode and reverse video, in an active
    // window.
    if (!n || !draw || n != entries.current || (flags & (TOC_REVERSE_VIDEO | TOC_SELECT_MODE)) || !windowActive)
        return;
    if (!_onScreen(n)) return;
    // The rectangle never starts above the entry's own top.
    draw->highlightRect(1, std::max(n->textTop, n->top), layoutWidth, n->bottom, windowActive);
}

// Arguments: startY is the pen's top; the band bounds what is drawn; firstLine -1 means the top
// entry and lastLine -1 means the last entry; extra is added below the pen's first lowest extent.
void Toc::_redraw(int startY, int bandTop, int bandBottom, long firstLine, long lastLine, int extra) {
    if (!layoutWidth || !render) return;
    // A pass to the window's bottom finds the bottom and last full entries anew (a stale last full entry
    // would make page down move backwards).
    if (lastLine == -1 && bandBottom >= windowHeight) bottomNode = lastFullNode = topNode;
    // A line past the end is taken as the last entry.
    _TocNode* from = firstLine < 0 ? topNode : entries.nodeAtLine(firstLine);
    long lines = entries.getSize();
    _TocNode* to = entries.nodeAtLine(lastLine < 0 || lastLine >= lines ? lines - 1 : lastLine);
    if (!from || !to) return;
    render->startEvent();
    int x = 0, y = startY, maxY = startY + extra;
    for (_TocTreeGen gen(from); _TocNode* n = gen.next();) {
        if (n->element > to->element) break;
        // Each later entry starts below the lowest extent of the one before it.
        if (n != from) _newLine(&x, &y, &maxY);
        bool self = false;
        unsigned long title = entries.titleOf(n, &self);
        if (!title) {
            // An entry without a title gets no rows. Its positions become -1, so a hit test, which
            // looks at y from 0 up, can never match it.
            n->annotBaseline = n->textTop = n->baseline = n->top = n->bottom = -1;
            continue;
        }
        n->top = (short)maxY;
        // Text top and baseline are cleared so that the text hook sets them afresh. When the band
        // keeps the title from being drawn, the values saved here are put back.
        short previousTop = n->textTop, previousBaseline = n->baseline;
        n->textTop = n->baseline = -1;
        n->annotBaseline = (short)y;
        // Mode 0x10 lays out only a title that is the entry element itself, leaving out its
        // children, which are other entries. Bit 0x200 marks a reversed entry for the text hook.
        int mode = self ? 0x10 : 0;
        if (_reversed(n)) mode |= 0x200;
        drawNode = annotNode = n;
        // The band reaches up to the entry's earlier text top, or to -1 when there was none.
        render->drawElement(title, 0, std::min(bandTop, (int)previousTop), bandBottom, TOC_BOX_MARGIN,
                            layoutWidth - TOC_BOX_MARGIN, mode, &x, &y, &maxY, RENDER_ALL);
        drawNode = annotNode = nullptr;
        // A title that drew no text, in the window, ends on its annotation baseline, and the pen
        // moves to that baseline.
        if (!(n->flags & TOC_TITLE_DRAWN) && y < windowHeight) {
            n->textTop = n->top;
            n->bottom = n->baseline = n->annotBaseline;
            y = maxY = n->annotBaseline;
        }
        maxY = std::max(maxY, y);
        n->bottom = (short)maxY;
        if (n->textTop == -1) n->textTop = previousTop;
        if (n->baseline == -1) n->baseline = previousBaseline;
        // The last full entry is the last one whose bottom is inside the window. The bottom entry
        // is the furthest one laid out.
        if (n->bottom < windowHeight) lastFullNode = n;
        if (!bottomNode || n->element > bottomNode->element) bottomNode = n;
        _highlightSelected(n);
        _highlightCurrent(n);
        // The pass stops once the pen or the lowest extent passes the band, or the window's
        // bottom.
        if (y >= bandBottom || maxY >= bandBottom || maxY > windowHeight) break;
    }
    render->endEvent();
}

void Toc::_redrawElement(_TocNode* n) {
    if (!_drawTitle(n)) return;
    _highlightCurrent(n);
    _coverByNext(n);
}

// Only the title is drawn again. drawNode stays null, so its positions are kept, and the
// annotation is drawn only when annotNode is set, as _coverByNext does.
bool Toc::_drawTitle(_TocNode* n) {
    if (!layoutWidth || !render || !n) return false;
    bool self = false;
    unsigned long title = entries.titleOf(n, &self);
    if (!title) return false;
    // Mode 0x8 ignores the band, which is why the band is 0 to 0. Bit 0x200 reverses the title as
    // in the full layout.
    int mode = _reversed(n) ? 0x208 : 0x8;
    if (self) mode |= 0x10;
    _TocNode* previous = TocTree::prevNode(n);
    int x = 0, y = n->top;
    // The pen starts as the full layout left it, under the entry before, so the title's lines fall
    // where they stood.
    int maxY = previous && n != topNode ? previous->bottom : n->top;
    render->startEvent();
    render->drawElement(title, 0, 0, 0, TOC_BOX_MARGIN, layoutWidth - TOC_BOX_MARGIN, mode, &x, &y, &maxY,
                        RENDER_ALL);
    render->endEvent();
    return true;
}

// A title is drawn with its font's whole box, which reaches above its entry's top into the entry before it.
// A full layout draws that entry first and the next title over the rows they share; an entry drawn again on
// its own (a new current or selected entry, the entry a line step up brings in) would keep those rows in its
// own colours, a line of one or two pixels that only the next exposure takes away. So the rows of the next
// entry (its title, hit field and expand icon) that reach into the entry are drawn again after it.
void Toc::_coverByNext(_TocNode* n) {
    _TocNode* next = n ? TocTree::nextNode(n) : nullptr;
    if (!next || !draw || !_onScreen(n) || !_onScreen(next) || !(next->flags & TOC_TITLE_DRAWN)) return;
    // Whatever the next entry draws above its own top falls inside this entry's rows.
    int from = std::max(0, (int)n->top), to = std::min((int)n->bottom, (int)next->top);
    if (from >= to) return;
    draw->setClipRect(0, from, winWidth, to - from);
    annotNode = next;  // its hit field and expand icon, which clear their own area first
    _drawTitle(next);
    annotNode = nullptr;
    draw->setClipRect(0, 0, 0, 0);
}

void Toc::redraw() {
    // A full layout to the window's bottom also finds the bottom and last full entries again.
    if (draw) draw->clearWindow();
    _redraw(0, 0, windowHeight, -1, -1, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Events.

void Toc::_handleEvent(_MgrEvent* e) {
    switch (e->type) {
    case MGR_EVENT_RESIZE: {
        winWidth = e->width;
        winHeight = windowHeight = e->height;
        long minWidth = TOC_MIN_WIDTH;
        getMinMax(&minWidth, nullptr, nullptr, nullptr);
        // The layout width never goes below the minimum, even in a narrower window.
        layoutWidth = std::max((long)e->width, minWidth);
        // A taller (or wider, so shorter titles) pane at the end shows more entries above, never room below.
        _keepEndInView();
        // The next full layout finds the bottom and last full entries anew.
        bottomNode = lastFullNode = topNode;
        if (draw) draw->refreshWindow(1);
        if (changedCallback) changedCallback(this, clientData);
        break;
    }
    case MGR_EVENT_EXPOSE:
        if (!draw) break;
        // Only the exposed band is laid out, and it is clipped to the exposed area.
        draw->setClipRect(e->x, e->y, e->width, e->height);
        _redraw(0, e->y, e->y + e->height, -1, -1, 0);
        draw->setClipRect(0, 0, 0, 0);
        break;
    case MGR_EVENT_BUTTON:
        if (e->code == MGR_BUTTON_PRESS) _hitTest(e->x, e->y, 1);
        break;
    case MGR_EVENT_DOUBLE_CLICK: _hitTest(e->x, e->y, 2); break;
    case MGR_EVENT_KEY:
        switch (e->code) {
        // The keys map to scroll actions: 3 is line up, 4 line down, 1 page up, 2 page down, and 0
        // sets the top. End sets the top to the last line, or to 0 when there are no entries.
        case MGR_KEY_UP: _scroll(3, 0); break;
        case MGR_KEY_DOWN: _scroll(4, 0); break;
        case MGR_KEY_PAGE_UP: _scroll(1, 0); break;
        case MGR_KEY_PAGE_DOWN: _scroll(2, 0); break;
        case MGR_KEY_HOME: _scroll(0, 0); break;
        case MGR_KEY_END: _scroll(0, std::max(0L, entries.getSize() - 1)); break;
        default: break;
        }
        break;
    default: break;
    }
}

void Toc::_hitTest(int x, int y, int clicks) {
    for (_TocTreeGen gen(topNode); _TocNode* n = gen.next();) {
        // An entry is hit only between its text top and its baseline, and the first entry that
        // matches takes the event.
        if (n->textTop <= y && y <= n->baseline) {
            if (x >= n->textX) {
                _clickTitle(n, clicks);
            } else if (clicks == 1) {
                if (n->flags & TOC_EXPANDED) _collapseNode(n);
                else if (n->flags & TOC_HAS_CHILDREN) _expandNode(n);
            }
            return;
        }
        if (n == bottomNode) break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Scrolling.

void Toc::_beep() {
    if (pg) pg->beep(50, 1);
}

void Toc::_setScrollbar(long value, long maximum) {
    // A negative value or maximum leaves that part of the bar unchanged. The maximum is at least
    // 1, so empty contents still give a valid range.
    if (maximum >= 0) _setValues(2, -1, -1, std::max(1L, maximum), -1);
    if (value >= 0) _setValues(2, value, -1, -1, -1);
}

int Toc::_measure(_TocNode* n, int* x, int* y, int* maxY) {
    bool self = false;
    unsigned long title = entries.titleOf(n, &self);
    if (!title || !render) return 0;
    // Mode 20 is measure-only with the title alone (0x4 | 0x10), and mode 4 is measure only. The
    // hooks paint nothing in either mode. The result is the lowest extent reached.
    render->drawElement(title, 0, 0, windowHeight, TOC_BOX_MARGIN, layoutWidth - TOC_BOX_MARGIN, self ? 20 : 4, x, y,
                        maxY, RENDER_ALL);
    return std::max(*maxY, *y);
}

void Toc::_newLine(int* x, int* y, int* maxY) {
    *x = 0;
    if (*maxY > *y) *y = *maxY;
}

// This finds the space that appears between two entries only when they are laid out one after the
// other: the height of both together less each one's own height. For example, heights 20 and 18
// with 44 together give 6. The result may be negative, so callers clamp it.
int Toc::_conditionalSpace(_TocNode* a, _TocNode* b) {
    int x = 0, y = 0, maxY = 0;
    int ha = _measure(a, &x, &y, &maxY);
    x = y = maxY = 0;
    int hb = _measure(b, &x, &y, &maxY);
    x = y = maxY = 0;
    _measure(a, &x, &y, &maxY);
    _newLine(&x, &y, &maxY);
    int hab = _measure(b, &x, &y, &maxY);
    return hab - ha - hb;
}

// The top entry a move to `wanted` ends with: the pane never scrolls past its end. When the entries from the
// wanted one to the last leave room below the last, the top goes back by as many whole entries as still fit
// above them with the last one fully shown.
_TocNode* Toc::_fittingTop(_TocNode* wanted) {
    long lines = entries.getSize();
    _TocNode* last = lines > 0 ? entries.nodeAtLine(lines - 1) : nullptr;
    // Without an engine, a layout width or a window height, there is nothing to fit, and the
    // wanted entry is kept.
    if (!wanted || !last || !render || !layoutWidth || windowHeight <= 0) return wanted;
    render->startEvent();
    int x = 0, y = 0, maxY = 0;
    int height = _measure(last, &x, &y, &maxY);  // from the top of n to the bottom of the last entry
    bool reached = last == wanted;
    _TocNode* top = last;
    for (_TocNode* n = last; _TocNode* before = TocTree::prevNode(n); n = before) {
        x = y = maxY = 0;
        // Each step back adds the earlier entry's height and the space between it and the entry
        // after it. For example, in a window of 100 with a last entry of 30 and steps of 30, the
        // top goes back two entries: 60, then 90, and a third would need 120.
        int step = _measure(before, &x, &y, &maxY) + _conditionalSpace(before, n);
        if (height + step > windowHeight) break;
        height += step;
        top = before;
        if (before == wanted) reached = true;
    }
    render->endEvent();
    // Entries from the wanted one on fill the window: it stays the top.
    return reached ? top : wanted;
}

void Toc::_setTop(_TocNode* wanted) {
    // The bar follows the fitted top.
    topNode = _fittingTop(wanted);
    _setValues(2, entries.lineOfNode(topNode), -1, -1, -1);
}

// This reports whether the top had to move back.
bool Toc::_keepEndInView() {
    _TocNode* fitted = _fittingTop(topNode);
    if (fitted == topNode) return false;
    topNode = fitted;
    _setValues(2, entries.lineOfNode(topNode), -1, -1, -1);
    return true;
}

void Toc::_shift(_TocNode* from, _TocNode* to, int d) {
    for (_TocTreeGen gen(from); _TocNode* n = gen.next();) {
        if (to && n->element > to->element) break;
        // Every stored row of the entry moves by d together.
        n->top = (short)(n->top + d);
        n->bottom = (short)(n->bottom + d);
        n->textTop = (short)(n->textTop + d);
        n->baseline = (short)(n->baseline + d);
        n->annotBaseline = (short)(n->annotBaseline + d);
        if (lastFullNode && n->element > lastFullNode->element && n->bottom < windowHeight) lastFullNode = n;
        // The first entry that now reaches below the window becomes the bottom, and the entries
        // after it are left as they were.
        if (n->bottom > windowHeight) {
            bottomNode = n;
            break;
        }
    }
}

void Toc::_scroll(int action, long value) {
    if (!render) return;
    // The bracket makes error 2340 reported at most once per scroll.
    render->startEvent();
    switch (action) {
    case 0: {  // set value
        _TocNode* n = entries.nodeAtLine(value);
        if (n) {
            _setTop(n);
            redraw();
        }
        break;
    }
    case 1: {  // page up
        _TocNode* first = entries.firstNode();
        if (!topNode || topNode == first) {
            _beep();
            break;
        }
        int x = 0, y = 0, maxY = 0;
        _TocNode* fitted = nullptr;
        _TocNode* n = topNode;
        // Entries are measured backwards from the top, with the band reaching 1,000 past the
        // window so a tall entry is still measured. The first entry that would overflow the window
        // ends the walk. fitted is the earliest entry that still fits together with those below it
        // down to the old top.
        for (; n; n = TocTree::prevNode(n)) {
            if (n != topNode) _newLine(&x, &y, &maxY);
            bool self = false;
            unsigned long title = entries.titleOf(n, &self);
            if (title)
                render->drawElement(title, 0, 0, windowHeight + 1000, TOC_BOX_MARGIN, layoutWidth - TOC_BOX_MARGIN,
                                    self ? 20 : 4, &x, &y, &maxY, RENDER_ALL);
            if (std::max(y, maxY) > windowHeight) break;
            fitted = n;
        }
        // When the walk runs off the start, the top becomes the first entry. When nothing but the
        // old top fit, the entry just before it becomes the top, so page up always moves at least
        // one entry.
        _TocNode* top = !n ? first : (!fitted || fitted == topNode) ? TocTree::prevNode(topNode) : fitted;
        topNode = bottomNode = lastFullNode = top;
        redraw();
        _setValues(2, entries.lineOfNode(top), -1, -1, -1);
        break;
    }
    case 2: {  // page down
        _TocNode* last = entries.nodeAtLine(entries.getSize() - 1);
        // This beeps with fewer than two entries, at the last entry, or before any layout has
        // found a last full entry.
        if (entries.getSize() < 2 || last == topNode || !lastFullNode) {
            _beep();
            break;
        }
        // The last full entry becomes the top. When that is the top itself (a tall entry), the
        // next entry is used instead. The result is fitted so the end is never passed.
        _TocNode* top = _fittingTop(lastFullNode == topNode ? TocTree::nextNode(topNode) : lastFullNode);
        if (!top || entries.lineOfNode(top) <= entries.lineOfNode(topNode)) {
            _beep();
            break;
        }
        topNode = top;
        redraw();
        _setValues(2, entries.lineOfNode(top), -1, -1, -1);
        break;
    }
    case 3: {  // line up
        _TocNode* before = TocTree::prevNode(topNode);
        if (!before) {
            _beep();
            break;
        }
        int x = 0, y = 0, maxY = 0;
        int h = _measure(before, &x, &y, &maxY);
        // The new entry's height plus the space between it and the old top is how far the view
        // scrolls down. A negative sum is taken as 0.
        int total = h + _conditionalSpace(before, topNode);
        if (total < 0) total = 0;
        scrollView(0, total, winWidth, windowHeight);
        _TocNode* oldTop = topNode;
        topNode = before;
        long line = entries.lineOfNode(before);
        // Only the new top is laid out, in the freed rows. The old entries keep their pixels, and
        // their stored rows move by the same amount.
        _redraw(0, 0, total, line, line, 0);
        _shift(oldTop, nullptr, total);
        // The old top's title reaches into the new entry's rows and must be drawn over them again.
        _coverByNext(before);
        _setValues(2, line, -1, -1, -1);
        break;
    }
    case 4: {  // line down
        _TocNode* after = TocTree::nextNode(topNode);
        // This beeps when there is no next entry, or when making it the top would leave room below
        // the last entry.
        if (!after || _fittingTop(after) != after) {
            _beep();
            break;
        }
        // The old top's bottom is the height scrolled away.
        int d = topNode->bottom;
        _TocNode* oldBottom = bottomNode ? bottomNode : after;
        // The old bottom is laid out again from its moved top and gets its highlights back there,
        // so its current exchange is taken off first.
        if (oldBottom == entries.current) _highlightCurrent(oldBottom);
        if (oldBottom->flags & TOC_SELECTED) _highlightSelected(oldBottom);
        scrollView(0, -d, winWidth, windowHeight);
        topNode = after;
        int start = oldBottom->top - d;
        // Entries between the new top and the old bottom only move.
        for (_TocTreeGen gen(after); _TocNode* n = gen.next();) {
            if (n == oldBottom) break;
            n->top = (short)(n->top - d);
            n->bottom = (short)(n->bottom - d);
            n->textTop = (short)(n->textTop - d);
            n->baseline = (short)(n->baseline - d);
            n->annotBaseline = (short)(n->annotBaseline - d);
        }
        // The rows from the old bottom's new top down are cleared and laid out from the old bottom
        // on.
        if (draw) draw->clearArea(0, std::max(0, start), winWidth, windowHeight - std::max(0, start));
        _redraw(start, start, windowHeight, entries.lineOfNode(oldBottom), -1, 0);
        _setValues(2, entries.lineOfNode(after), -1, -1, -1);
        break;
    }
    default: break;
    }
    render->endEvent();
}

int Toc::scrollTo(long line) {
    _TocNode* n = entries.nodeAtLine(line);
    // A missing line returns -1.
    if (!n) return -1;
    _setTop(n);
    if (draw) draw->refreshWindow(1);
    return 1;
}

int Toc::scrollToElement(unsigned long element) {
    // Nothing moves when the element's number lies between the top and bottom entries, or when its
    // nearest entry is fully shown.
    if (topNode && bottomNode && element >= topNode->element && element <= bottomNode->element) return 1;
    _TocNode* n = entries.nearestNode(element);
    if (!n) return -1;
    if (_onScreen(n) && n->bottom <= windowHeight) return 1;
    _setTop(n);
    if (draw) draw->refreshWindow(1);
    return 1;
}

long Toc::getBottomIdx() {
    // After a reset leaves bottom equal to top, a layout pass finds the real bottom first, drawing
    // over the window without clearing it.
    if (topNode == bottomNode) _redraw(0, 0, windowHeight, -1, -1, 0);
    return entries.lineOfNode(bottomNode);
}

// ---------------------------------------------------------------------------------------------------------
// Selection, copying, hits and the active section.

void Toc::_clickTitle(_TocNode* n, int clicks) {
    // Outside select mode, a click, single or double, goes to the client with the entry's element.
    if (!(flags & TOC_SELECT_MODE)) {
        if (selectCallback) selectCallback(this, clientData, n->element, clicks);
        return;
    }
    if (clicks != 1) return;
    // The rectangle is taken off before the title is redrawn and put back after it when the entry
    // is marked.
    if (n->flags & TOC_SELECTED) _highlightSelected(n);
    n->flags ^= TOC_SELECTED;
    bool on = n->flags & TOC_SELECTED;
    _redrawElement(n);
    if (on) _highlightSelected(n);
    bool pastBottom = n == bottomNode;
    // The following deeper entries (its loaded sub-entries) take the same mark. Only those up to
    // the bottom entry are redrawn; the rest change just their flags.
    for (_TocNode* m = TocTree::nextNode(n); m && m->level > n->level; m = TocTree::nextNode(m)) {
        if (m->flags & TOC_SELECTED) _highlightSelected(m);
        if (on) m->flags |= TOC_SELECTED;
        else m->flags &= ~TOC_SELECTED;
        if (!pastBottom) {
            _redrawElement(m);
            if (on) _highlightSelected(m);
        }
        if (m == bottomNode) pastBottom = true;
    }
}

void Toc::setSelectMode(char on) {
    bool was = (flags & TOC_SELECT_MODE) != 0;
    if (on) flags |= TOC_SELECT_MODE;
    else flags &= ~TOC_SELECT_MODE;
    // The marks and the current entry change their look with the mode.
    if (was != (on != 0) && draw) draw->refreshWindow(1);
}

char Toc::isSelected() { return entries.isSelected() ? 1 : 0; }

void Toc::selectElement(unsigned long element, char on) {
    _TocNode* n = entries.nodeOfElement(element);
    if (!n) return;
    if (on) n->flags |= TOC_SELECTED;
    else n->flags &= ~TOC_SELECTED;
    _redrawElement(n);
}

void Toc::selectIdx(long line, char on) {
    _TocNode* n = entries.nodeAtLine(line);
    if (!n) return;
    bool was = n->flags & TOC_SELECTED;
    if (on) n->flags |= TOC_SELECTED;
    else n->flags &= ~TOC_SELECTED;
    // With reverse video, a redraw shows the mark, because _reversed reads it in select mode.
    if (flags & TOC_REVERSE_VIDEO) {
        _redrawElement(n);
    } else if ((flags & TOC_SELECT_MODE) && was != (bool)on) {
        // One exchange takes the highlight off or puts it on.
        bool now = n->flags & TOC_SELECTED;
        // The mark is forced on for the call, since _highlightSelected skips unmarked entries;
        // this lets one exchange also take a rectangle off. The state chosen is then put back.
        n->flags |= TOC_SELECTED;
        _highlightSelected(n);
        if (!now) n->flags &= ~TOC_SELECTED;
    }
}

int Toc::checkMode(TocCheckProc proc, void* data) { return entries.checkMode(proc, data); }

char Toc::_copy(const char* path, bool sgml, bool titles) {
    if (path) {
        // Written whole beside the target and renamed over it: an export that fails or is cut short leaves
        // the earlier file as it was.
        _OsSave* save = OSsaveBeginNamed(path, 0666);
        if (!save) return 0;
        entries.copyText(sgml, titles, OSsaveStream(save), nullptr, nullptr);
        return OSsaveEnd(save, 1) == 0 ? 1 : 0;
    }
    // Without an application there is no clipboard.
    if (!pg) return 0;
    std::string text;
    bool cut = false;
    entries.copyText(sgml, titles, nullptr, &text, &cut);
    // A copy cut at the clipboard limit reports error 2160 with that limit, but the cut text is
    // still placed and the call returns 1.
    if (cut) ERRerrNum(entries.err, 2160, (int)TOC_CLIPBOARD_LIMIT);
    pg->setClipboard(text.data(), (int)text.size());
    return 1;
}

char Toc::copyTo(FILE* out, bool sgml, bool titles) {
    if (!out) return 0;
    entries.copyText(sgml, titles, out, nullptr, nullptr);
    // The stream stays open. Success needs the flush to succeed with no error on the stream.
    return fflush(out) == 0 && !ferror(out) ? 1 : 0;
}

char Toc::copyChosenTitles() {
    // In select mode the marked entries are copied.
    if (flags & TOC_SELECT_MODE) return _copy(nullptr, false, true);
    // Otherwise the marks are saved and cleared, the active section's subtree is marked for the
    // copy, and then the saved marks are put back exactly.
    std::vector<_TocNode*> marked;
    for (_TocTreeGen gen(entries.firstNode()); _TocNode* n = gen.next();)
        if (n->flags & TOC_SELECTED) {
            marked.push_back(n);
            n->flags &= ~TOC_SELECTED;
        }
    entries.markSubtree(entries.activeElement ? entries.nodeOfElement(entries.activeElement) : nullptr, true);
    char done = _copy(nullptr, false, true);
    for (_TocTreeGen gen(entries.firstNode()); _TocNode* n = gen.next();) n->flags &= ~TOC_SELECTED;
    for (_TocNode* n : marked) n->flags |= TOC_SELECTED;
    return done;
}

char Toc::copyTitles(const char* path) { return _copy(path, false, true); }
char Toc::copySgmlTitles(const char* path) { return _copy(path, true, true); }
char Toc::copyContent(const char* path) { return _copy(path, false, false); }
char Toc::copySgmlContent(const char* path) { return _copy(path, true, false); }

void Toc::setQuery(_IndexQuery* query, int mode) {
    // The hit mode bits are kept in the view's flags as well.
    flags = (flags & ~TOC_HIT_MODE_MASK) | (mode & TOC_HIT_MODE_MASK);
    entries.setQuery(query, mode);
    // This takes the current highlight off before the annotations are redrawn, and the call after
    // the loop puts it back.
    _highlightCurrent(entries.current);
    for (_TocTreeGen gen(entries.firstNode()); _TocNode* n = gen.next();) {
        // Only visible entries whose annotation baseline lies inside their rows are redrawn now.
        // All others are marked stale, so _drawAnnotation counts them again when they are drawn.
        if (_onScreen(n) && n->annotBaseline >= n->top && n->annotBaseline <= n->bottom) {
            _eraseAnnotation(n);
            entries.computeHits(n);
            _drawAnnotation(n, n->annotBaseline);
        } else {
            n->flags &= ~TOC_HITS_CURRENT;
        }
    }
    _highlightCurrent(entries.current);
}

void Toc::setActiveSection(unsigned long element) {
    // Empty contents and element 0 are ignored.
    if (entries.getSize() == 0 || element == 0) return;
    _TocNode* n = entries.nearestNode(element);
    // The request is kept even when there is no entry for it, or its entry is already active, so
    // that expand and reset can apply it again later.
    entries.requestedActive = element;
    if (!n || n->element == entries.activeElement) return;
    _TocNode* previous = entries.current;
    if (previous) {
        entries.current = nullptr;
        if (_onScreen(previous)) {
            // With reverse video, the old title is redrawn while current is null, so it comes out
            // plain. Otherwise current is set back for a moment so that _highlightCurrent takes
            // its rectangle off.
            if (flags & TOC_REVERSE_VIDEO) {
                _redrawElement(previous);
            } else {
                entries.current = previous;
                _highlightCurrent(previous);
                entries.current = nullptr;
            }
        }
    }
    entries.current = n;
    entries.activeElement = n->element;
    // An entry that is fully shown is just drawn as current. Any other entry is scrolled to.
    // Before the first resize gives a layout width, nothing is drawn.
    if (_onScreen(n) && n->bottom <= windowHeight && layoutWidth) {
        if (flags & TOC_REVERSE_VIDEO) _redrawElement(n);
        else _highlightCurrent(n);
    } else if (layoutWidth) {
        _setTop(n);
        redraw();
    }
}

long Toc::getActiveRecord() {
    long after = 0;
    // This returns one less than the value nodeOfElement stores through its second argument, or 0
    // without an active element or an entry for it.
    if (!entries.activeElement || !entries.nodeOfElement(entries.activeElement, &after)) return 0;
    return after - 1;
}
