// The text view: inline objects. An element whose style has an "inline" value is shown as a raster image, an
// equation, the contents of a text file laid out as the element's text, or a widget its owner makes. Loaded
// objects stay in a small cache (most recent first), so that a figure shown by several elements, or scrolled
// past and back, is read once. Among 8-bit inline rasters one at a time has the active look.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "engine/et.h"
#include "engine/index.h"
#include "views/figurepath.h"
#include "graphics/cgm.h"
#include "graphics/eqn.h"
#include "graphics/raster.h"
#include "gui/draw.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/render.h"

namespace {

// A custom object: the owner's widget and data.
struct CustomRecord {
    WinObj* widget;
    void* data;
};

int _typeOf(const char* type) {
    if (!type) return BROWSER_INLINE_OTHER;
    if (!strcasecmp(type, "raster")) return BROWSER_INLINE_RASTER;
    if (!strcasecmp(type, "text")) return BROWSER_INLINE_TEXT_FILE;
    if (!strcasecmp(type, "vector")) return BROWSER_INLINE_VECTOR;
    if (!strcasecmp(type, "equation")) return BROWSER_INLINE_EQUATION;
    if (!strcasecmp(type, "custom")) return BROWSER_INLINE_CUSTOM;
    return BROWSER_INLINE_OTHER;
}

// An attribute of the inline script (names compared in lower case).
std::string _attr(const char* script, const char* name, int size) {
    char buf[260];
    if (size > (int)sizeof buf) size = (int)sizeof buf;
    buf[0] = 0;
    if (!UTILgetAttr(script, name, buf, size, strXtab_lower)) return "";
    return buf;
}

// The style's inline value split into type and script.
bool _inlineOf(Browser* b, unsigned long element, char* type, int size, const char** script) {
    _StyleStruct* s = b->_style(element);
    const char* value = s ? STYLESinqStringItem(s, STYLE_INLINE) : nullptr;
    *script = _BROWSERparseInlineScript(value, type, size);
    return *type != 0;
}

}  // namespace

const char* _BROWSERparseInlineScript(const char* value, char* type, int size) {
    if (size > 0) type[0] = 0;
    if (!value || !*value || size < 1) return nullptr;
    const char* p = value;
    while (*p == ' ' || *p == '\t') p++;
    int n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t') n++;
    int copy = std::min(n, size - 1);
    memcpy(type, p, (size_t)copy);
    type[copy] = 0;
    return p + n;
}

void _BROWSERinline(Render*, void* client, const char* type, const char* script, unsigned long element,
                    int available, int* x, int* y, int* maxY, int offset, int mode) {
    ((Browser*)client)->_renderInline(type, script, element, available, x, y, maxY, 6, offset, mode);
}

bool Browser::_inlineOKtoDrawAtOffset(unsigned long element) {
    char type[64];
    const char* script = nullptr;
    if (!_inlineOf(this, element, type, sizeof type, &script)) return false;
    int t = _typeOf(type);
    return t == BROWSER_INLINE_RASTER || t == BROWSER_INLINE_VECTOR || t == BROWSER_INLINE_EQUATION;
}

// The file an inline script names (see figurepath.h).
bool Browser::_inlinePath(const char* script, unsigned long element, char* path, int size) {
    std::string found;
    if (!VIEWSfigurePath(err, et, script, element, &found) || found.size() >= (size_t)size) return false;
    memcpy(path, found.c_str(), found.size() + 1);
    return true;
}

void Browser::_unreadableFigure(const char* path) {
    const char* reason = VIEWSnewFigureProblem(&figuresTold, path);
    if (!reason) return;
    if (figureCallback)
        figureCallback(this, clientData, path, reason);
    else
        ERRerrNum(err, 2347, path, reason);
}

void Browser::_renderInline(const char* type, const char* script, unsigned long element, int width, int* x, int* y,
                            int* bottom, int recordKind, int offset, int flags) {
    if (!type || !*type || !script || !*script || !x || !y) return;
    bool measure = (flags & RENDER_MODE_MEASURE) != 0;
    int t = _typeOf(type);
    if (t == BROWSER_INLINE_OTHER) return;
    std::string name = std::string(type) + " " + script;
    if (t == BROWSER_INLINE_CUSTOM) name += " ceid=" + std::to_string(element);
    BrowserInlineEntry* cached = nullptr;
    for (BrowserInlineEntry& e : inlines)
        if (e.name == name) {
            cached = &e;
            break;
        }
    if (!measure && draw) {
        _StyleStruct* s = _style(element);
        if (query && INDEXgetBooleanFreq(query, (eid)element) > 0)
            if (_StyleStruct* q = _style(element, "#query")) s = q;
        draw->setForeground(_inqForeground(s));
    }
    int bottomLocal = *y;
    if (!bottom) bottom = &bottomLocal;
    int x0 = *x, y0 = *y;
    void* made = nullptr;
    if (canvas) startDrawingWait();
    switch (t) {
    case BROWSER_INLINE_RASTER:
        _inlineRaster(cached, script, element, width, x, y, bottom, offset, flags, &made);
        break;
    case BROWSER_INLINE_TEXT_FILE: _inlineText(script, element, x, y, bottom, offset, flags); break;
    case BROWSER_INLINE_VECTOR: _inlineCgm(cached, script, element, width, x, y, bottom, offset, flags, &made); break;
    case BROWSER_INLINE_EQUATION: _inlineEqn(cached, script, element, width, x, y, bottom, offset, flags, &made); break;
    case BROWSER_INLINE_CUSTOM: _inlineCustom(cached, script, element, width, x, y, bottom, flags, &made); break;
    default: break;
    }
    if (canvas) endDrawingWait();
    if (*bottom < y0) *bottom = y0;
    if (viewFlags & BROWSER_PAGE_UP_SCAN) {
        pageUpNote.element = element;
        pageUpNote.height = *bottom - (y0 - offset) + 1;
        pageUpNote.x = x0;
    }
    if (made) _cacheInline(name, t, made);
    char inColumn = (flags & RENDER_MODE_COLUMNS) ? 1 : 0;
    // An object that could not be shown takes no room and gets no record.
    bool shown = *x != x0 || *bottom != y0 || *y != y0;
    if (!measure && recordKind && shown && !(viewFlags & BROWSER_CHECK_SCAN)) {
        _BrowserGeomRec r{};
        r.kind = 6;
        r.element = (uint32_t)element;
        r.offset = offset;
        r.left = x0;
        r.top = y0;
        r.right = *x;
        r.bottom = *bottom;
        r.lineTop = y0;
        r.inColumn = inColumn;
        _addRecord(r);
        // The active raster's record: the one kept in the trees for this object.
        if (t == BROWSER_INLINE_RASTER && activeRaster && !activeRecord) {
            for (BrowserInlineEntry& c : inlines)
                if (c.name == name && c.object == activeRaster) activeRecord = _findInTree(r);
        }
    }
    if ((viewFlags & BROWSER_CHECK_SCAN) && shown)
        _checkRecord(element, 0, 6, inColumn, x0, y0, *bottom, y0, 0);
}

void Browser::_inlineRaster(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                            int* y, int* bottom, int offset, int flags, void** made) {
    bool measure = (flags & RENDER_MODE_MEASURE) != 0;
    Raster* raster = cached ? (Raster*)cached->object : nullptr;
    if (!raster) {
        char path[600];
        if (!_inlinePath(script, element, path, sizeof path) || !pg) return;
        raster = new Raster(pg, colors, draw);
        int rc = raster->loadFile(path, 0, 0);
        if (rc != GRAPHIC_LOADED) {
            delete raster;
            _unreadableFigure(path);
            return;
        }
        inlinesLoaded++;
        *made = raster;
    }
    // Scaled once, by "scale" (to the available width) and "maxheight".
    bool scaled = cached ? cached->scaled : false;
    if (!scaled) {
        std::string scale = _attr(script, "scale", 65);
        std::string most = _attr(script, "maxheight", 65);
        bool toWidth = !scale.empty() && (tolower((unsigned char)scale[0]) == 't' || tolower((unsigned char)scale[0]) == 'y');
        int maxHeight = most.empty() ? 0 : std::max(0, atoi(most.c_str()));
        if (toWidth || maxHeight > 0) raster->scaleAndSave(toWidth ? width : 0, maxHeight);
        if (cached) cached->scaled = true;
    }
    // The active look: at most one 8-bit raster has it; the topmost drawn one takes it over.
    bool drawIt = !measure;
    if (!measure && raster->imageDepth == 8) {
        if (switchingActive) {
            drawIt = raster == activeRaster;
        } else if (!activeRaster) {
            activeRaster = raster;
            activeRecord = nullptr;
            raster->showActive(1, 0);
        } else if (raster != activeRaster) {
            if (activeRecord && *y < activeRecord->top) {
                // The switch draws nothing of its own here (an inline raster has no window), so the byte
                // that limits exposures to the active raster is dropped again at once.
                switchingActive = 1;
                activeRaster->showActive(0, 1);
                switchingActive = 0;
                activeRaster = raster;
                activeRecord = nullptr;
                raster->showActive(1, 0);
            } else {
                raster->showActive(0, 0);
            }
        }
    }
    int top = *y - offset;
    int height = raster->imageHeight;
    if (drawIt && draw) raster->render(draw, *x - (int)hpos, top, width, 0);
    *x += width;
    *y = top + height;
    *bottom = *y;
}

// A text file laid out as the element's text. Its pieces get no records of their own; nothing is cached.
void Browser::_inlineText(const char* script, unsigned long element, int* x, int* y, int* bottom, int offset,
                          int flags) {
    if (offset != 0 || !render) return;
    char path[600];
    if (!_inlinePath(script, element, path, sizeof path)) return;
    FILE* f = OSfopenRegular(path);
    if (!f) {
        _unreadableFigure(path);
        return;
    }
    // Read with a cap: a book's text figure is a page or two, never a reason to take all memory.
    std::string text;
    char buf[8192];
    size_t n;
    while (text.size() < BROWSER_INLINE_TEXT_CAP && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, std::min(n, BROWSER_INLINE_TEXT_CAP - text.size()));
    fclose(f);
    if (text.empty()) return;
    char* copy = (char*)malloc(text.size() + 1);
    if (!copy) {
        ERRerrNum(err, 6006, "temp string");
        return;
    }
    memcpy(copy, text.c_str(), text.size() + 1);
    unsigned long saved = viewFlags & BROWSER_INLINE_TEXT;
    viewFlags |= BROWSER_INLINE_TEXT;
    int maxY = bottom ? *bottom : *y;
    // Only measuring and the column state carry over to the figure's text; the walk's own bits do not.
    render->drawText(_style(element), element, copy, BROWSER_MARGIN, layoutWidth - BROWSER_MARGIN, 0, windowHeight,
                     x, y, &maxY, flags & (RENDER_MODE_MEASURE | RENDER_MODE_COLUMNS));
    viewFlags = (viewFlags & ~(unsigned long)BROWSER_INLINE_TEXT) | saved;
    if (bottom) *bottom = std::max(maxY, *y);
    free(copy);
}

// A CGM picture, drawn the available width wide within the clip rectangle of the redraw in progress.
void Browser::_inlineCgm(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                         int* y, int* bottom, int offset, int flags, void** made) {
    bool measure = (flags & RENDER_MODE_MEASURE) != 0;
    Cgm* cgm = cached ? (Cgm*)cached->object : nullptr;
    if (!cgm) {
        char path[600];
        if (!_inlinePath(script, element, path, sizeof path) || !pg) return;
        cgm = new Cgm(pg, colors, fonts);
        if (cgm->loadFile(path, 0, 0) != 0) {
            delete cgm;
            _unreadableFigure(path);
            return;
        }
        inlinesLoaded++;
        *made = cgm;
    }
    int top = *y - offset;
    int left = *x - (int)hpos;
    int height;
    if (measure || !draw) {
        height = cgm->render(nullptr, left, top, width, 0);
    } else {
        int cx = 0, cy = 0, cw = windowWidth, ch = windowHeight;
        if (pending[0] >= 0 && pending[2] >= 0) {
            cx = pending[2];
            cy = pending[0];
            cw = pending[3] - pending[2];
            ch = pending[1] - pending[0];
        }
        height = cgm->render(draw, left, top, width, std::max(1, windowHeight - top), cx, cy, cw, ch);
    }
    if (height < 0) return;
    *x += width;
    *y = top + height;
    *bottom = *y;
}

// An equation from DVI data: a file, or the data stored with the element "target" names (else this element).
void Browser::_inlineEqn(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                         int* y, int* bottom, int offset, int flags, void** made) {
    bool measure = (flags & RENDER_MODE_MEASURE) != 0;
    Eqn* eqn = cached ? (Eqn*)cached->object : nullptr;
    if (!eqn) {
        if (!pg) return;
        char path[600];
        path[0] = 0;
        std::string file = _attr(script, "filename", 257);
        std::string target = _attr(script, "target", 257);
        int rc = -1;
        if (!file.empty()) {
            if (!_inlinePath(script, element, path, sizeof path)) return;
            eqn = new Eqn(pg, fonts, colors);
            rc = eqn->loadFile(path);
        } else {
            unsigned long from = element;
            if (!target.empty()) {
                char* end = nullptr;
                unsigned long n = strtoul(target.c_str(), &end, 10);
                // The target must lie in this book's subtree.
                if (end && *end == 0 && n >= root && n <= ETgetLast(et, root)) from = n;
            }
            _Bio* stream = nullptr;
            long start = 0, length = 0;
            if (!ETgetAllNData(et, (eid)from, &stream, &start, &length) || !stream || length <= 0) return;
            eqn = new Eqn(pg, fonts, colors);
            rc = eqn->loadRegion(stream, start, length);
            snprintf(path, sizeof path, "%s", target.c_str());
        }
        if (rc != 0) {
            // Equations stored with an element have no file: their target is named.
            if (file.empty())
                ERRerrNum(err, 2000, path);
            else
                _unreadableFigure(path);
            delete eqn;
            return;
        }
        inlinesLoaded++;
        *made = eqn;
    }
    _StyleStruct* s = _style(element);
    int size = s ? STYLESinqIntegerItem(s, STYLE_FONT_SIZE) : 12;
    char before = s ? STYLESinqCharItem(s, STYLE_BREAK_BEFORE) : 0;
    int lineHeight = (before == 'l' || before == 't') ? 0 : (s ? STYLESinqIntegerItem(s, STYLE_LINE_SPACING) : 0);
    int w = 0, h = lineHeight, depth = 0;
    int top = *y - offset;
    if (measure || !draw)
        eqn->_render(nullptr, size, *x - (int)hpos, top, width, &w, &h, &depth);
    else
        eqn->render(draw, size, *x - (int)hpos, top, width, &w, &h);
    *x += w;
    *bottom = top + h;
}

// A widget the owner makes; the view moves, maps and unmaps it.
void Browser::_inlineCustom(BrowserInlineEntry* cached, const char* script, unsigned long element, int width, int* x,
                            int* y, int* bottom, int flags, void** made) {
    (void)element;
    CustomRecord* c = cached ? (CustomRecord*)cached->object : nullptr;
    if (c) {
        if (inlineRefresh) inlineRefresh(this, clientData, script, width, c->widget, c->data);
    } else {
        WinObj* widget = nullptr;
        void* data = nullptr;
        if (!inlineCreate || !inlineCreate(this, clientData, script, canvasObj, width, &widget, &data)) return;
        c = new CustomRecord{widget, data};
        *made = c;
    }
    if (!c->widget) return;
    if (!(flags & RENDER_MODE_MEASURE)) {
        c->widget->move(*x, *y);
        c->widget->map();
    }
    int wx = 0, wy = 0, ww = 0, wh = 0;
    c->widget->getGeometry(&wx, &wy, &ww, &wh);
    *x += ww;
    *y += wh;
    *bottom = *y;
}

// ---------------------------------------------------------------------------------------------------------
// The cache.

void Browser::_cacheInline(const std::string& name, int type, void* object) {
    inlines.insert(inlines.begin(), BrowserInlineEntry{name, type, object, true});
    // At most BROWSER_INLINE_CACHE objects: drop from the back, passing over the active raster (which must
    // stay), so the cache never grows beyond its size.
    while (inlines.size() > BROWSER_INLINE_CACHE) {
        size_t victim = inlines.size() - 1;
        if (inlines[victim].object == activeRaster) victim--;
        _clearInline(inlines[victim].object, inlines[victim].type);
        inlines.erase(inlines.begin() + (long)victim);
    }
}

void Browser::_clearInline(void* object, int type) {
    switch (type) {
    case BROWSER_INLINE_RASTER:
        if (object == activeRaster) {
            activeRaster = nullptr;
            activeRecord = nullptr;
        }
        delete (Raster*)object;
        break;
    case BROWSER_INLINE_EQUATION: delete (Eqn*)object; break;
    case BROWSER_INLINE_VECTOR: delete (Cgm*)object; break;
    case BROWSER_INLINE_CUSTOM: {
        CustomRecord* c = (CustomRecord*)object;
        if (c->widget) c->widget->unmap();
        if (inlineDestroy) inlineDestroy(this, clientData, c->widget, c->data);
        delete c;
        break;
    }
    default: break;
    }
}

void Browser::_clearInlines() {
    for (BrowserInlineEntry& e : inlines) _clearInline(e.object, e.type);
    inlines.clear();
    activeRaster = nullptr;
    activeRecord = nullptr;
}

void Browser::_resetInlines(char rasters, char custom) {
    if (activeRaster) activeRaster->showActive(0, 0);
    activeRaster = nullptr;
    activeRecord = nullptr;
    for (size_t i = 0; i < inlines.size();) {
        BrowserInlineEntry& e = inlines[i];
        if (rasters && e.type == BROWSER_INLINE_RASTER) {
            _clearInline(e.object, e.type);
            inlines.erase(inlines.begin() + (long)i);
            continue;
        }
        if (custom && e.type == BROWSER_INLINE_CUSTOM) {
            CustomRecord* c = (CustomRecord*)e.object;
            if (c->widget) c->widget->unmap();
        }
        i++;
    }
}

namespace {
// The custom record of an element whose inline value begins with "custom" (a plain, case-sensitive test).
CustomRecord* _customOf(Browser* b, unsigned long element) {
    char type[64];
    const char* script = nullptr;
    if (!_inlineOf(b, element, type, sizeof type, &script) || strcmp(type, "custom") != 0) return nullptr;
    std::string name = std::string(type) + " " + script + " ceid=" + std::to_string(element);
    for (BrowserInlineEntry& e : b->inlines)
        if (e.name == name) return (CustomRecord*)e.object;
    return nullptr;
}
}  // namespace

void Browser::_repositionCustomInline(unsigned long element, int dy) {
    if (inlines.empty()) return;
    CustomRecord* c = _customOf(this, element);
    if (!c || !c->widget || !c->widget->widget || !XtIsManaged(c->widget->widget)) return;
    int x = 0, y = 0, w = 0, h = 0;
    c->widget->getGeometry(&x, &y, &w, &h);
    c->widget->move(x, y + dy);
}

void Browser::_removeCustomInline(unsigned long element) {
    if (inlines.empty()) return;
    CustomRecord* c = _customOf(this, element);
    if (c && c->widget) c->widget->unmap();
}

// The active raster's record was deleted: the next 8-bit inline raster below takes the active look.
void Browser::_replaceCurActiveRaster() {
    _BrowserGeomRec* old = activeRecord;
    if (activeRaster) activeRaster->showActive(0, 0);
    activeRaster = nullptr;
    activeRecord = nullptr;
    if (!old) return;
    bool after = false;
    for (_BrowserGeomRec* r : _records(false)) {
        if (r == old) {
            after = true;
            continue;
        }
        if (!after || r->kind != 6) continue;
        char type[64];
        const char* script = nullptr;
        if (!_inlineOf(this, r->element, type, sizeof type, &script) || strncmp(type, "raster", 6) != 0) continue;
        std::string name = std::string(type) + " " + script;
        for (BrowserInlineEntry& e : inlines)
            if (e.name == name && e.type == BROWSER_INLINE_RASTER && ((Raster*)e.object)->imageDepth == 8) {
                switchingActive = 1;
                ((Raster*)e.object)->showActive(1, 1);
                switchingActive = 0;
                activeRaster = (Raster*)e.object;
                activeRecord = r;
                return;
            }
    }
}
