// Paper output: element subtrees of a book laid out by the layout engine into a PostScript job, split across
// pages, with running headers and footers from the print sheet and inline figures (raster images, CGM
// pictures, text files and equations).
//
// A Printer owns one Render whose hooks write through the PostScript module. Device units are points (a
// print sheet is read at one unit per point, the sheets' default), y grows downwards from the page top.
//
// How pages are split. The pen a pass works with is continuous: a text, rule or figure that lands below
// the page bottom ends the page, and everything from there on is placed on the next page, shifted up by
// one page band (page bottom - page top). This is what laying an overflowing element out again on the new
// page, one page band higher, would print, but every element is laid out once: an element many pages tall
// costs time in proportion to its length, never to its length times its page count, and nothing nests once
// per page. Consequences kept on purpose:
// - A line belongs to the page on which its baseline lies; a baseline exactly on the page bottom stays on
//   that page and is not printed again at the top of the next.
// - Left and right rules of an element that spans pages are drawn on every page it covers, from its top (or
//   the page top) to the page bottom, and on its last page down to its end.
// - The engine's "passed the band" reports (info kind 0) are not needed and are ignored.
// - At the start of each child of the printed element, when no ruled element or row of columns is open,
//   and at the end of every call, the pen is brought back to page coordinates, so positions stay small
//   however long the job is.
// - A row of columns split by a page end: the pen of a later column goes back up to the row's top, on a
//   page already ended. Its pieces are placed at the same height of the page being written (as laying the
//   row out again on that page would), never dropped; a raster figure there is printed too, where the job
//   would otherwise print nothing and move the pen to the page top.
//
// Other choices:
// - printElement and drawText answer 0 and print nothing without a job or a layout engine (a job that never
//   started is not reported as printed).
// - printObject prints at the pen across the rest of the box (the whole box when the pen is at its left).
// - An equation taller than what is left of the page starts a new page first (as a page break of the sheet
//   does); one taller than a page is not printed.
//
// Figure files named by books: a relative name holding a ".." part is refused (2345); an absolute name is
// used as given and noted (1345); text files are read up to PRINTER_MAX_TEXT_FILE bytes (2346 when cut); a
// file that cannot be read is reported once per printer with why (2347) and prints nothing.
#ifndef TAVORIN_VIEWS_PRINTER_H
#define TAVORIN_VIEWS_PRINTER_H

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "engine/et.h"
#include "styles/styles.h"

class Pg;
class Pfonts;
class Render;
struct _Print;

typedef void (*PrinterCallback)(void* client, unsigned long element);

// Flags of a Printer.
enum { PRINTER_JOB_STARTED = 2, PRINTER_GRAPHICS = 4 };

// Types of printObject.
enum { PRINTER_RASTER = 1, PRINTER_VECTOR = 2, PRINTER_EQUATION = 3 };

// The largest text file an inline "text" object prints (bytes).
#define PRINTER_MAX_TEXT_FILE (4L << 20)

class Printer {
public:
    // Starts the job on the stream with the PostScript data directory and spooler name. pg may be null:
    // then equations (typeset with X fonts) cannot be printed; CGM pictures can, as the off-screen viewer
    // needs no application object.
    Printer(Pg* pg, FILE* stream, const char* psDir, const char* spooler);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void setCallback(PrinterCallback callback, void* clientData);
    // Stops the layout pass in progress (from the progress callback).
    void cancel();
    // 1 started (now or before), 0 without a job.
    int startJob();
    void toggleGraphics(char on);
    // Binds the tree and the print sheet; the first call makes the layout engine. 0 when it cannot be made.
    int setRenderer(_Et* et, _Styles* sheet);
    void getRenderer(_Et** et, _Styles** sheet);
    // Prints the element's subtree at the pen; 1.
    int printElement(unsigned long element);
    // Prints a free text in the style, as text of the element, on lines of its own (the pen goes to a new
    // line before and after it); 0 without a layout engine.
    int drawText(unsigned long element, _StyleStruct* style, char* text);
    // One figure at the pen across the box: type 1 raster file, 2 CGM picture (object: a loaded Cgm
    // printed instead of loading the file), 3 equation file. The second argument is not used. 1 printed.
    int printObject(char* fileName, char* unused, void* object, int type);

    // Inspection.
    _Print* job() const { return _job; }
    Render* renderer() const { return _render; }
    int flags() const { return _flags; }
    int penY() const { return _y - _base; }
    int pageTop() const { return _pageTop; }
    int pageBottom() const { return _pageBottom; }

    // The layout hooks and the job's end-of-page callback (public for the hook table only).
    struct Hooks;
    friend struct Hooks;

private:
    // Open element with left or right rules, so that each page it covers gets its part of them.
    struct OpenRule {
        unsigned long element;
        int top;     // its top (pen coordinates), or the page top once a page ended inside it
        int left, right;
        char vrule;
    };

    void _font(_StyleStruct* style);
    int _map(int y, bool advance);
    // Notes a text line drawn at a baseline (page coordinates) in a font size, and gives the top at which
    // a figure starting at top lies clear of the descenders of the line above it (as on screen, where a
    // line's height includes its font's descent; the paper's text extents have none).
    void _noteText(int baseline, int size);
    int _belowText(int top);
    void _advance();
    void _pageBreak(int section, int* y, int* maxY);
    void _normalise();
    void _endPage(int pageNumber);
    void _runningText(unsigned long element, const char* subStyle, int y, int pageNumber);
    void _inline(const char* type, const char* arguments, unsigned long element, int available, int* x, int* y,
                 int* maxY, int mode);
    int _raster(const char* path, int available, int* x, int* y, int* maxY);
    int _vector(const char* path, void* object, int available, int* x, int* y, int* maxY);
    int _textFile(const char* path, unsigned long element, int* x, int* y, int* maxY, int mode);
    int _equation(const char* path, const char* arguments, unsigned long element, int available, int* x, int* y,
                  int* maxY, int mode);
    void _unreadableFigure(const char* path);

    Pg* _pg = nullptr;
    _Print* _job = nullptr;
    _Et* _et = nullptr;
    Pfonts* _fonts = nullptr;
    Render* _render = nullptr;
    _Styles* _sheet = nullptr;
    int _pageTop = 0, _pageBottom = 0, _boxLeft = 0, _boxRight = 0;
    int _x = 0, _y = 0, _maxY = 0;
    // Virtual y of the current page's origin: page coordinates are pen coordinates minus this.
    int _base = 0;
    // The element printElement is laying out.
    unsigned long _printRoot = 0;
    PrinterCallback _callback = nullptr;
    void* _clientData = nullptr;
    int _flags = PRINTER_GRAPHICS;
    unsigned long _headerElement = 1, _footerElement = 1;
    // Set while the end-of-page callback writes into the margins: no mapping, no page ends.
    bool _inMargins = false;
    std::vector<OpenRule> _rules;
    // Figure files found unreadable and reported (an equation is loaded to measure it and again to print).
    std::set<std::string> _figuresTold;
    // The font last selected in the job, so that a run of measurements in one style selects it once.
    std::string _fontFamily, _fontCharset;
    char _fontWeight = 0, _fontSlant = 0;
    bool _fontNullCharset = false;
    int _fontSize = -1;
    // The last text line written on the page: its baseline and the lowest reach of its descenders.
    bool _textOnPage = false;
    int _textBaseline = 0, _textBottom = 0;
};

#endif
