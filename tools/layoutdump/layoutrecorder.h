// A client of the layout engine with fixed metrics that records every hook call: each byte and the typical
// character "n" are 10 units wide, ascent 8, descent 2; icons are 20 wide; inline objects 40 wide and one
// line high; a page is 1000 units high. Used by layoutdump, the layout tests, the fuzz target and the
// benchmark, so that a layout can be checked without a display.
#ifndef TAVORIN_TOOLS_LAYOUTRECORDER_H
#define TAVORIN_TOOLS_LAYOUTRECORDER_H

#include <string>
#include <vector>

#include "views/render.h"

struct LayoutTextCall {
    unsigned long element;
    int offset;
    int part;
    int x;
    int baseline;
    int mode;
    std::string text;
};

struct LayoutRecorder {
    // One line per hook call (slots 1 to 9) when set; slot 0 is not traced (it is asked for every fit).
    bool trace = true;
    // Keep every text call in texts.
    bool keepTexts = true;
    std::string out;
    std::vector<LayoutTextCall> texts;
    long textCalls = 0;
    // Lines output: text calls on a baseline other than the previous call's.
    long lines = 0;
    int lastBaseline = -0x7fffffff;
    long extentCalls = 0;
    long bytes = 0;
    static const int kPage = 1000;

    // Installs the ten hooks on the engine, with this recorder as their client data.
    void install(Render& r);
};

// The element text (part 0) of the recorded calls in order: fragments of one element joined with a blank
// where the engine skipped blanks between lines and directly where it cut a word; fragments of different
// elements joined with a blank, as the book's whole text sets each element after the first on a new line.
std::string LayoutJoinText(const std::vector<LayoutTextCall>& texts);
// Text whitespace-normalised: runs of blanks, tabs, newlines and returns become one blank, none at the ends.
std::string LayoutNormalise(const std::string& text);

#endif
