// Paper output: inline figures (raster images, text files, equations) and single figures printed alone.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "base/attr.h"
#include "base/bio.h"
#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "graphics/cgm.h"
#include "graphics/eqn.h"
#include "graphics/image.h"
#include "gui/color.h"
#include "print/print.h"
#include "views/figurepath.h"
#include "views/printer.h"
#include "views/render.h"

_Err* _PRINTERerr();

namespace {

// True when one of the path's parts, between slashes, is "..".
bool breaksLine(char letter) { return letter == 'l' || letter == 't'; }

}  // namespace

void Printer::_unreadableFigure(const char* path) {
    if (const char* reason = VIEWSnewFigureProblem(&_figuresTold, path)) ERRerrNum(_PRINTERerr(), 2347, path, reason);
}

void Printer::_inline(const char* type, const char* arguments, unsigned long element, int available, int* x, int* y,
                      int* maxY, int mode) {
    if (!_job || !type) return;
    int kind = strcasecmp(type, "raster") == 0     ? PRINTER_RASTER
               : strcasecmp(type, "vector") == 0   ? PRINTER_VECTOR
               : strcasecmp(type, "equation") == 0 ? PRINTER_EQUATION
               : strcasecmp(type, "text") == 0     ? 4
                                                   : 0;
    if (!kind || (kind == PRINTER_RASTER && !(_flags & PRINTER_GRAPHICS))) return;
    std::string path;
    bool named = VIEWSfigurePath(_PRINTERerr(), _et, arguments, element, &path);
    if (kind == PRINTER_EQUATION) {
        _equation(named ? path.c_str() : nullptr, arguments, element, available, x, y, maxY, mode);
        return;
    }
    // Blocks take no room in a measuring call.
    if (!named || (mode & RENDER_MODE_MEASURE)) return;
    if (kind == PRINTER_RASTER)
        _raster(path.c_str(), available, x, y, maxY);
    else if (kind == PRINTER_VECTOR)
        _vector(path.c_str(), nullptr, available, x, y, maxY);
    else
        _textFile(path.c_str(), element, x, y, maxY, mode);
}

int Printer::_raster(const char* path, int available, int* x, int* y, int* maxY) {
    FILE* f = OSfopenRegular(path);
    // The decoder cannot say which file it could not read: its reports go when the one below names the file.
    ERRholdBegin();
    _Image* image = f ? IMAGEnew(f, 0) : nullptr;
    ERRholdEnd(image != nullptr);
    if (f) fclose(f);
    if (!image) {
        _unreadableFigure(path);
        return 0;
    }
    int top = _map(*y, true);
    // The job may end the page first for an image that does not fit below the pen.
    int page = PRINTgetPageNumber(_job);
    int below = PRINTwriteImage(_job, nullptr, *x, top, available, image, IMAGEinqWidth(image), IMAGEinqHeight(image));
    _base += (PRINTgetPageNumber(_job) - page) * (_pageBottom - _pageTop);
    *y = below + _base;
    *maxY = std::min(below, _pageBottom) + _base;
    IMAGEdestroy(image);
    return 1;
}

int Printer::_vector(const char* path, void* object, int available, int* x, int* y, int* maxY) {
    Cgm* cgm = (Cgm*)object;
    Cgm* made = nullptr;
    Pcolors* colors = nullptr;
    if (!cgm) {
        // Without an application object the viewer keeps colours as red, green and blue alone.
        if (_pg) colors = new Pcolors(_pg);
        cgm = made = new Cgm(_pg, colors, _fonts);
        // As for a raster: the interpreter's reports name no file, the one below does.
        ERRholdBegin();
        int loaded = made->loadFile(path, 0, 0);
        ERRholdEnd(loaded == 0);
        if (loaded != 0) {
            _unreadableFigure(path);
            delete made;
            delete colors;
            return 0;
        }
    }
    int top = _belowText(_map(*y, true));
    // The height at the available width, within one page band.
    int height = _pageBottom - _pageTop;
    cgm->print(nullptr, *x, top, available, &height);
    if (top + height > _pageBottom) {
        _pageBreak(0, y, maxY);
        top = _pageTop;
    }
    if (height <= 0 || top + height > _pageBottom) height = _pageBottom - top;
    cgm->print(_job, *x, top, available, &height);
    *y = top + height + _base;
    *maxY = std::min(top + height, _pageBottom) + _base;
    delete made;
    delete colors;
    _fontSize = -1;
    return 1;
}

int Printer::_textFile(const char* path, unsigned long element, int* x, int* y, int* maxY, int mode) {
    FILE* f = OSfopenRegular(path);
    if (!f) {
        _unreadableFigure(path);
        return 0;
    }
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    rewind(f);
    if (size < 0) size = 0;
    if (size > PRINTER_MAX_TEXT_FILE) {
        ERRerrNum(_PRINTERerr(), 2346, path, (long)PRINTER_MAX_TEXT_FILE);
        size = PRINTER_MAX_TEXT_FILE;
    }
    char* text = (char*)malloc((size_t)size + 1);
    if (!text) {
        fclose(f);
        ERRerrNum(_PRINTERerr(), 8000, "temp string");
        return 0;
    }
    size_t n = fread(text, 1, (size_t)size, f);
    fclose(f);
    text[n] = 0;
    _StyleStruct* style = STYLESqueryStyle(_sheet, nullptr, _et, element, 0, nullptr);
    int printed = 0;
    if (n > 0 && style && _render) {
        _render->drawText(style, element, text, _boxLeft, _boxRight, _pageTop, _pageBottom, x, y, maxY, mode);
        printed = 1;
    }
    free(text);
    return printed;
}

int Printer::_equation(const char* path, const char* arguments, unsigned long element, int available, int* x,
                       int* y, int* maxY, int mode) {
    // The equation is typeset with X fonts: nothing without an application object.
    if (!_pg) return 0;
    _Bio* stream = nullptr;
    long offset = 0, length = 0;
    char target[32] = "";
    if (!path) {
        unsigned long stored = element;
        if (UTILgetAttrCS(arguments, "target", target, sizeof target) && *target)
            stored = strtoul(target, nullptr, 10);
        if (!_et || !ETgetAllNData(_et, (eid)stored, &stream, &offset, &length)) return 0;
    }
    Pcolors colors(_pg);
    Eqn eqn(_pg, _fonts, &colors);
    // As for a raster: the DVI reader's reports name no file, the one below does.
    ERRholdBegin();
    int loaded = path ? eqn.loadFile(path) : eqn.loadRegion(stream, offset, length);
    ERRholdEnd(loaded == 0);
    if (loaded != 0) {
        if (path)
            _unreadableFigure(path);
        else
            ERRerrNum(_PRINTERerr(), 2000, target);
        return 0;
    }
    _StyleStruct* style = element ? STYLESqueryStyle(_sheet, nullptr, _et, element, 0, nullptr) : nullptr;
    int size = 10, hint = 10;
    if (style) {
        size = STYLESinqIntegerItem(style, STYLE_FONT_SIZE);
        if (size <= 0) size = 10;
        hint = breaksLine(STYLESinqCharItem(style, STYLE_BREAK_BEFORE)) ? 0
                                                                          : STYLESinqIntegerItem(style, STYLE_LINE_SPACING);
    }
    const bool measure = (mode & RENDER_MODE_MEASURE) != 0;
    int top = _map(*y, !measure);
    // An equation on a line of its own starts below the descenders of the text above it.
    if (!hint) top = _belowText(top);
    int w = available, h = hint;
    eqn.print(nullptr, size, 0, 0, &w, &h);
    if (!measure && top + h > _pageBottom) {
        _pageBreak(0, y, maxY);
        top = _pageTop;
    }
    if (top + h > _pageBottom) return 0;
    w = available;
    h = hint;
    eqn.print(measure ? nullptr : _job, size, *x, top, &w, &h);
    *x += w;
    *maxY = top + h + _base;
    // Bitmaps leave the job's font alone; select it again anyway after a figure.
    _fontSize = -1;
    return 1;
}

int Printer::printObject(char* fileName, char*, void* object, int type) {
    if (!_job || ((!fileName || !*fileName) && !(type == PRINTER_VECTOR && object))) return 0;
    // The figure moves the pen; the lowest extent it reports is not kept.
    int maxY = _y;
    int available = _boxRight - std::max(_x, _boxLeft);
    int printed = 0;
    if (type == PRINTER_RASTER)
        printed = _raster(fileName, available, &_x, &_y, &maxY);
    else if (type == PRINTER_VECTOR)
        printed = _vector(fileName, object, available, &_x, &_y, &maxY);
    else if (type == PRINTER_EQUATION)
        printed = _equation(fileName, "", 0, available, &_x, &_y, &maxY, 0);
    _normalise();
    return printed;
}
