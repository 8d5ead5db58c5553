// Paper output: the Printer object, its layout hooks, the splitting of the continuous pen into pages and the
// running headers and footers written at every page end. Inline figures are in printerobj.cpp.
#include "views/printer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/err.h"
#include "graphics/image.h"
#include "gui/font.h"
#include "print/print.h"
#include "views/render.h"

namespace {

// An open rule whose top lies on an earlier page than the one being written: it runs from the page top.
const int kFromPageTop = INT_MIN;

bool hasLeftRule(char v) { return v == 'b' || v == 'c' || v == 's'; }
bool hasRightRule(char v) { return v == 'a' || v == 'c' || v == 's'; }

}  // namespace

// The hooks the layout engine calls, and the job's end-of-page callback.
struct Printer::Hooks {
    static void extent(Render*, void* client, _StyleStruct* style, const char* text, int length, int* ascent,
                       int* descent, int* width) {
        Printer* p = (Printer*)client;
        p->_font(style);
        if (!text) {
            text = "n";
            length = 1;
        }
        PRINTtextExtent(p->_job, text, length, ascent, descent, width);
    }

    static int text(Render*, void* client, _StyleStruct* style, const char* text, int length, int x, int baseline,
                    unsigned long, int, int, int mode) {
        Printer* p = (Printer*)client;
        if (mode & RENDER_MODE_MEASURE) return 0;
        int b = p->_map(baseline, true);
        p->_font(style);
        // Output is black: the style's foreground has no effect on paper.
        PRINTdrawText(p->_job, text, length, x, b);
        p->_noteText(b, STYLESinqIntegerItem(style, STYLE_FONT_SIZE));
        char score = STYLESinqCharItem(style, STYLE_SCORE);
        if (score == 'u' || score == 'o' || score == 't') {
            int width = 0;
            PRINTtextExtent(p->_job, text, length, nullptr, nullptr, &width);
            int ascent = STYLESinqIntegerItem(style, STYLE_FONT_SIZE) * 4 / 5;
            int y = score == 'u' ? b : score == 'o' ? b - ascent : b - ascent / 3;
            PRINTdrawLine(p->_job, x, y, x + width, y);
        }
        return 0;
    }

    static void line(Render*, void* client, _StyleStruct*, unsigned long element, int, int x1, int y1, int x2, int y2,
                     int mode, RenderDrawObject kind) {
        Printer* p = (Printer*)client;
        if (mode & RENDER_MODE_MEASURE) return;
        // The lower end decides the page; a vertical rule is clipped to the page by the job.
        p->_map(std::max(y1, y2), true);
        y1 -= p->_base;
        y2 -= p->_base;
        if (kind == RENDER_LEFT_RULE || kind == RENDER_RIGHT_RULE) {
            // The rules of an element run from its top (y1) to its end (y2); earlier pages got their part
            // at their ends.
            for (size_t i = 0; i < p->_rules.size(); i++) {
                OpenRule& r = p->_rules[i];
                if (r.element != element) continue;
                if (r.top == kFromPageTop) y1 = p->_pageTop;
                // The right rule comes last; a left rule alone closes the element.
                if (kind == RENDER_RIGHT_RULE || !hasRightRule(r.vrule)) p->_rules.erase(p->_rules.begin() + (long)i);
                break;
            }
            if (y1 < p->_pageTop && y2 >= p->_pageTop) y1 = p->_pageTop;
        }
        PRINTdrawLine(p->_job, x1, y1, x2, y2);
    }

    static void info(Render* r, void* client, unsigned long element, int offset, int, int, int*, int*, int*,
                     int kind, int) {
        Printer* p = (Printer*)client;
        // Only element starts matter: an element that passed the page bottom needs nothing, the pages were
        // ended as its pieces came.
        if (kind != 1 || offset != -1) return;
        _StyleStruct* s = STYLESqueryStyle(p->_sheet, nullptr, p->_et, element, 0, nullptr);
        char v = s ? STYLESinqCharItem(s, STYLE_VRULE) : 0;
        if (hasLeftRule(v) || hasRightRule(v)) {
            int left = p->_boxLeft + STYLESinqIntegerItem(s, STYLE_LEFT_INDENT);
            int right = p->_boxRight - STYLESinqIntegerItem(s, STYLE_RIGHT_INDENT);
            int width = STYLESinqIntegerItem(s, STYLE_WIDTH);
            if (width > 0 && left + width < right) right = left + width;
            p->_rules.push_back({element, std::max(p->_y, p->_maxY), left, right, v});
        } else if (p->_rules.empty() && !r->inColumns && ETgetParent(p->_et, (eid)element) == p->_printRoot) {
            // A child of the printed element starts with nothing open above it: back to page coordinates.
            p->_normalise();
        }
    }

    static void page(Render*, void* client, unsigned long, int* y, int* maxY, int section, int) {
        Printer* p = (Printer*)client;
        p->_pageBreak(section, y, maxY);
    }

    static void start(Render*, void* client, unsigned long element, int, int*, int*, int*, int, int) {
        Printer* p = (Printer*)client;
        p->_headerElement = p->_footerElement = ETgetContainer(p->_et, (eid)element);
        if (p->_callback) p->_callback(p->_clientData, element);
    }

    static void inlineObject(Render*, void* client, const char* type, const char* arguments, unsigned long element,
                             int available, int* x, int* y, int* maxY, int, int mode) {
        ((Printer*)client)->_inline(type, arguments, element, available, x, y, maxY, mode);
    }

    static void endPage(_Print*, void* data, int pageNumber) { ((Printer*)data)->_endPage(pageNumber); }
};

_Err* _PRINTERerr() {
    static _Err* err = nullptr;
    if (!err) err = ERRnew("Printer");
    return err;
}

Printer::Printer(Pg* pg, FILE* stream, const char* psDir, const char* spooler) : _pg(pg) {
    if (pg) _fonts = new Pfonts(pg);
    _job = PRINTnew(stream, psDir, spooler);
    // Raster figures reach the job through the image calls.
    IMAGEinstallPrintCalls();
    if (_job) {
        PRINTsetEndpageCallback(_job, &Hooks::endPage, this);
        _pageTop = PRINTinqTop(_job);
        _pageBottom = PRINTinqBottom(_job);
        _boxLeft = PRINTinqLeft(_job);
        _boxRight = PRINTinqRight(_job);
        _x = _boxLeft;
        _y = _maxY = _pageTop;
    }
}

Printer::~Printer() {
    // The job first: its last page end writes the running texts through the layout engine.
    PRINTdestroy(_job);
    _job = nullptr;
    delete _render;
    delete _fonts;
}

void Printer::setCallback(PrinterCallback callback, void* clientData) {
    _callback = callback;
    _clientData = clientData;
}

void Printer::cancel() {
    if (_render) _render->abort();
}

int Printer::startJob() {
    if (_flags & PRINTER_JOB_STARTED) return 1;
    if (!_job) return 0;
    if (!PRINTinit()) return 0;
    _flags |= PRINTER_JOB_STARTED;
    return 1;
}

void Printer::toggleGraphics(char on) {
    if (on)
        _flags |= PRINTER_GRAPHICS;
    else
        _flags &= ~PRINTER_GRAPHICS;
}

int Printer::setRenderer(_Et* et, _Styles* sheet) {
    unsigned long root = et ? ETgetRoot(et) : 1;
    if (!_render) {
        Render* r = new Render(et, root, sheet, this);
        if (!r->usable()) {
            delete r;
            return 0;
        }
        r->setCallback(RENDER_HOOK_EXTENT, &Hooks::extent);
        r->setCallback(RENDER_HOOK_TEXT, &Hooks::text);
        r->setCallback(RENDER_HOOK_LINE, &Hooks::line);
        r->setCallback(RENDER_HOOK_INFO, &Hooks::info);
        r->setCallback(RENDER_HOOK_PAGE, &Hooks::page);
        r->setCallback(RENDER_HOOK_START, &Hooks::start);
        r->setCallback(RENDER_HOOK_INLINE, &Hooks::inlineObject);
        _render = r;
    }
    _render->reset(et, root, sheet);
    // The engine keeps its binding where a null was given; the printer follows it.
    _et = _render->tree();
    _sheet = _render->sheet();
    return 1;
}

void Printer::getRenderer(_Et** et, _Styles** sheet) {
    if (et) *et = _et;
    if (sheet) *sheet = _sheet;
}

int Printer::printElement(unsigned long element) {
    if (!_render || !_job) return 0;
    _rules.clear();
    _printRoot = element;
    _render->inColumns = 0;
    _render->drawElement(element, 0, _pageTop, _pageBottom, _boxLeft, _boxRight, RENDER_MODE_ALL, &_x, &_y, &_maxY,
                         RENDER_ALL);
    _render->inColumns = 0;
    _rules.clear();
    _normalise();
    return 1;
}

int Printer::drawText(unsigned long element, _StyleStruct* style, char* text) {
    if (!_render || !_job) return 0;
    // A free text (an annotation's note) stands apart from the element's text: it begins on a line of its
    // own and the element goes on below it, whatever breaks the style gives it.
    _y = std::max(_y, _maxY);
    _x = _boxLeft;
    _render->drawText(style, element, text, _boxLeft, _boxRight, _pageTop, _pageBottom, &_x, &_y, &_maxY,
                      RENDER_MODE_ALL);
    _y = std::max(_y, _maxY);
    _x = _boxLeft;
    _normalise();
    return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Pages.

void Printer::_font(_StyleStruct* style) {
    if (!style || !_job) return;
    const char* family = STYLESinqStringItem(style, STYLE_FONT_FAMILY);
    const char* charset = STYLESinqStringItem(style, STYLE_CHARACTER_SET);
    char weight = STYLESinqCharItem(style, STYLE_FONT_WEIGHT), slant = STYLESinqCharItem(style, STYLE_FONT_SLANT);
    int size = STYLESinqIntegerItem(style, STYLE_FONT_SIZE);
    if (!family) family = "";
    if (size == _fontSize && weight == _fontWeight && slant == _fontSlant && _fontFamily == family &&
        (charset ? _fontCharset == charset : _fontCharset.empty() && _fontNullCharset))
        return;
    PRINTsetFont(_job, *family ? family : nullptr, charset, weight, slant, size);
    _fontFamily = family;
    _fontCharset = charset ? charset : "";
    _fontNullCharset = charset == nullptr;
    _fontWeight = weight;
    _fontSlant = slant;
    _fontSize = size;
}

void Printer::_noteText(int baseline, int size) {
    // Running headers and footers lie in the margins, outside the text.
    if (_inMargins) return;
    // Descenders of the printer's fonts reach at most a quarter of the size below the baseline.
    int bottom = baseline + (std::max(size, 0) + 3) / 4;
    if (!_textOnPage || baseline > _textBaseline) {
        _textOnPage = true;
        _textBaseline = baseline;
        _textBottom = bottom;
    } else if (baseline == _textBaseline) {
        _textBottom = std::max(_textBottom, bottom);
    }
}

int Printer::_belowText(int top) {
    // The line above is the last one written on this page, when its baseline lies at or above the top.
    if (!_textOnPage || _textBaseline > top) return top;
    return std::max(top, _textBottom);
}

int Printer::_map(int y, bool advance) {
    if (_inMargins) return y;
    int local = y - _base;
    const int band = _pageBottom - _pageTop;
    if (band <= 0 || !_job) return local;
    // Above the page top lies a page that has ended: only a column going back up to the top of its row
    // reaches there. Its pieces go to the same place of the page being written instead of being lost.
    if (local < _pageTop) return local + (_pageTop - local + band - 1) / band * band;
    if (local <= _pageBottom) return local;
    if (!advance) return local - (local - _pageBottom + band - 1) / band * band;
    while (local > _pageBottom) {
        _advance();
        local -= band;
    }
    return local;
}

void Printer::_advance() {
    PRINTpageBreak(_job);
    _base += _pageBottom - _pageTop;
}

void Printer::_pageBreak(int section, int* y, int* maxY) {
    if (!_job) return;
    if (section)
        PRINTsectionBreak(_job);
    else
        PRINTpageBreak(_job);
    for (OpenRule& r : _rules) r.top = kFromPageTop;
    // The pen starts the new page: page and pen coordinates agree again.
    _base = 0;
    *y = *maxY = _pageTop;
}

void Printer::_normalise() {
    _y -= _base;
    _maxY -= _base;
    _base = 0;
}

void Printer::_endPage(int pageNumber) {
    _textOnPage = false;
    // The part of each open ruled element's rules that lies on this page.
    for (OpenRule& r : _rules) {
        int top = r.top == kFromPageTop ? _pageTop : std::max(_pageTop, r.top - _base);
        if (top <= _pageBottom) {
            if (hasLeftRule(r.vrule)) PRINTdrawLine(_job, r.left, top, r.left, _pageBottom);
            if (hasRightRule(r.vrule)) PRINTdrawLine(_job, r.right, top, r.right, _pageBottom);
        }
        r.top = kFromPageTop;
    }
    if (!_sheet || !_et || !_render) return;
    int headerY = 0, footerY = 0;
    PRINTgetHeaderFooter(_job, &headerY, &footerY);
    const int x = _x, y = _y, maxY = _maxY;
    _inMargins = true;
    _runningText(_headerElement, "#header", headerY, pageNumber);
    _runningText(_footerElement, "#footer", footerY, pageNumber);
    _inMargins = false;
    _x = x;
    _y = y;
    _maxY = maxY;
}

void Printer::_runningText(unsigned long element, const char* subStyle, int y, int pageNumber) {
    _StyleStruct* own = STYLESqueryStyle(_sheet, subStyle, _et, element, 0, nullptr);
    const char* before = own ? STYLESinqStringItem(own, STYLE_TEXT_BEFORE) : nullptr;
    if (!before || !*before) return;
    _x = 0;
    _y = _maxY = y;
    _render->lineBreak(own, _boxLeft, _boxRight, &_x);
    // Each byte 0x11 stands for the page number.
    char number[16];
    snprintf(number, sizeof number, "%d", pageNumber);
    std::string text;
    for (const char* c = before; *c; c++) {
        if (*c == 0x11)
            text += number;
        else
            text += *c;
    }
    _StyleStruct* rootStyle = STYLESqueryStyle(_sheet, subStyle, _et, ETgetRoot(_et));
    if (!rootStyle) return;
    _render->drawText(rootStyle, 0, &text[0], _boxLeft, _boxRight, _pageTop, _pageBottom, &_x, &_y, &_maxY,
                      RENDER_MODE_ALL);
}
