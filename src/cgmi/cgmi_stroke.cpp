// The interpreter's own stroke characters and their text metrics. Glyphs are drawn on a cell from x -4 to 4
// with capitals from y -8 (top) to the baseline at y 4 and descenders to 7 (y downwards); small letters use
// the capitals' strokes.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "cgmi/cgmi.h"

// Turns the built-in glyph descriptions into point lists for drawing and works out the size and
// anchor offset of text drawn in this font. ReadStroke looks up a character, with small letters
// mapped to capitals, and falls back to a box when no glyph matches. It parses the glyph's
// coordinate text into this shared buffer as x,y pairs, with the pair -64,0 marking a pen lift.
// Each call overwrites the buffer, so the caller must use the points before asking for the next
// character.
int16_t char_stroke[512];

namespace {

const int kLeft = -4, kRight = 4, kTop = -8, kBaseline = 4;

// Each point is an x,y pair on the cell, and a '|' starts a new stroke.
struct Glyph {
    char c;
    const char* strokes;  // "x,y x,y ...|x,y ..."
};

const Glyph kGlyphs[] = {
    {'0', "-3,-8 3,-8 3,4 -3,4 -3,-8|3,-8 -3,4"},
    {'1', "-1,-6 0,-8 0,4|-2,4 2,4"},
    {'2', "-3,-6 -2,-8 2,-8 3,-6 3,-3 -3,4 3,4"},
    {'3', "-3,-8 3,-8 0,-3 2,-3 3,-1 3,2 1,4 -2,4 -3,3"},
    {'4', "1,4 1,-8 -3,1 3,1"},
    {'5', "3,-8 -3,-8 -3,-3 1,-3 3,-1 3,2 1,4 -3,4"},
    {'6', "2,-8 -1,-8 -3,-5 -3,2 -1,4 1,4 3,2 3,-1 1,-3 -3,-3"},
    {'7', "-3,-8 3,-8 -1,4"},
    {'8', "-1,-3 -3,-5 -3,-7 -2,-8 2,-8 3,-7 3,-5 1,-3 -1,-3 -3,-1 -3,3 -2,4 2,4 3,3 3,-1 1,-3"},
    {'9', "3,-3 -1,-3 -3,-5 -3,-7 -2,-8 2,-8 3,-6 3,2 1,4 -2,4"},
    {'A', "-3,4 0,-8 3,4|-2,0 2,0"},
    {'B', "-3,4 -3,-8 2,-8 3,-7 3,-4 2,-2 -3,-2|2,-2 3,0 3,3 2,4 -3,4"},
    {'C', "3,-7 2,-8 -2,-8 -3,-7 -3,3 -2,4 2,4 3,3"},
    {'D', "-3,-8 1,-8 3,-6 3,2 1,4 -3,4 -3,-8"},
    {'E', "3,-8 -3,-8 -3,4 3,4|-3,-2 2,-2"},
    {'F', "3,-8 -3,-8 -3,4|-3,-2 2,-2"},
    {'G', "3,-7 2,-8 -2,-8 -3,-7 -3,3 -2,4 2,4 3,3 3,-1 0,-1"},
    {'H', "-3,-8 -3,4|3,-8 3,4|-3,-2 3,-2"},
    {'I', "-1,-8 1,-8|0,-8 0,4|-1,4 1,4"},
    {'J', "3,-8 3,3 2,4 -2,4 -3,3"},
    {'K', "-3,-8 -3,4|3,-8 -3,0|-1,-2 3,4"},
    {'L', "-3,-8 -3,4 3,4"},
    {'M', "-3,4 -3,-8 0,-2 3,-8 3,4"},
    {'N', "-3,4 -3,-8 3,4 3,-8"},
    {'O', "-2,-8 2,-8 3,-7 3,3 2,4 -2,4 -3,3 -3,-7 -2,-8"},
    {'P', "-3,4 -3,-8 2,-8 3,-7 3,-3 2,-2 -3,-2"},
    {'Q', "-2,-8 2,-8 3,-7 3,3 2,4 -2,4 -3,3 -3,-7 -2,-8|1,2 3,5"},
    {'R', "-3,4 -3,-8 2,-8 3,-7 3,-3 2,-2 -3,-2|0,-2 3,4"},
    {'S', "3,-7 2,-8 -2,-8 -3,-7 -3,-4 -2,-3 2,-1 3,0 3,3 2,4 -2,4 -3,3"},
    {'T', "-3,-8 3,-8|0,-8 0,4"},
    {'U', "-3,-8 -3,3 -2,4 2,4 3,3 3,-8"},
    {'V', "-3,-8 0,4 3,-8"},
    {'W', "-3,-8 -2,4 0,-2 2,4 3,-8"},
    {'X', "-3,-8 3,4|3,-8 -3,4"},
    {'Y', "-3,-8 0,-2 3,-8|0,-2 0,4"},
    {'Z', "-3,-8 3,-8 -3,4 3,4"},
    {'.', "0,3 0,4"},
    {',', "0,3 0,4 -1,6"},
    {'-', "-2,-2 2,-2"},
    {'+', "-3,-2 3,-2|0,-5 0,1"},
    {'=', "-3,-4 3,-4|-3,0 3,0"},
    {'(', "1,-9 -1,-6 -1,2 1,5"},
    {')', "-1,-9 1,-6 1,2 -1,5"},
    {'/', "3,-9 -3,5"},
    {':', "0,-4 0,-3|0,3 0,4"},
    {';', "0,-4 0,-3|0,3 0,4 -1,6"},
    {'\'', "0,-8 0,-5"},
    {'"', "-1,-8 -1,-5|1,-8 1,-5"},
    {'!', "0,-8 0,1|0,3 0,4"},
    {'?', "-3,-6 -2,-8 2,-8 3,-6 3,-4 0,-2 0,1|0,3 0,4"},
    {'*', "0,-6 0,0|-3,-5 3,-1|3,-5 -3,-1"},
    {'<', "3,-6 -3,-2 3,2"},
    {'>', "-3,-6 3,-2 -3,2"},
    {'[', "1,-9 -1,-9 -1,5 1,5"},
    {']', "-1,-9 1,-9 1,5 -1,5"},
    {'_', "-3,6 3,6"},
    {'#', "-1,-7 -2,3|2,-7 1,3|-3,-4 3,-4|-3,0 3,0"},
    {'%', "-3,4 3,-8|-3,-8 -2,-7 -3,-6 -3,-8|3,4 2,3 3,2 3,4"},
    {' ', ""},
};

// Characters without a glyph of their own: a box.
const char* const kBox = "-3,-8 3,-8 3,4 -3,4 -3,-8";

}  // namespace

// Returns the number of pairs written, including pen-lift pairs. For '7' this is three points plus
// the closing marker, which gives 4. The space glyph is empty, so nothing is written and it
// returns 0. The unnamed last parameter is ignored.
int ReadStroke(int c, int16_t* left, int16_t* right, int) {
    if (left) *left = kLeft;
    if (right) *right = kRight;
    // Masking with 0xff keeps a negative char within the range toupper accepts.
    int upper = toupper(c & 0xff);
    const char* s = kBox;
    for (const Glyph& g : kGlyphs)
        if (g.c == upper) {
            s = g.strokes;
            break;
        }
    int n = 0;
    // 512 int16_t values hold 256 pairs. The loop stops one pair short so the closing marker
    // always fits.
    const int max = static_cast<int>(sizeof char_stroke / sizeof char_stroke[0]) / 2;
    while (*s && n < max - 1) {
        if (*s == '|') {
            // -64 lies far outside the glyph coordinates of -9 to 7, so it cannot be mistaken for
            // a real point.
            char_stroke[2 * n] = -64;
            char_stroke[2 * n + 1] = 0;
            n++;
            s++;
            continue;
        }
        char* end;
        long x = strtol(s, &end, 10);
        // Parsing stops at the first token that is not of the form x,y. The points read so far are
        // kept.
        if (*end != ',') break;
        long y = strtol(end + 1, &end, 10);
        char_stroke[2 * n] = static_cast<int16_t>(x);
        char_stroke[2 * n + 1] = static_cast<int16_t>(y);
        n++;
        s = end;
        while (*s == ' ') s++;
    }
    if (n > 0 && n < max) {
        char_stroke[2 * n] = -64;
        char_stroke[2 * n + 1] = 0;
        n++;
    }
    return n;
}

void GetFontAttributes2(int* left, int* top, int* right, int* baseline) {
    if (left) *left = kLeft;
    if (top) *top = kTop;
    if (right) *right = kRight;
    if (baseline) *baseline = kBaseline;
}

// For paths 2 and 3 the characters stack vertically. Example: length 3, height 10, spacing 0.5 and
// expansion 1 give width 40 and height 10 on other paths, or width 10 and height 40 on paths 2 and
// 3. Expansion only scales the width.
void get_text_rect(int length, int path, double height, double expansion, double spacing, double* width,
                   double* textHeight) {
    if (length < 0) length = 0;
    double w, h;
    if (path == 2 || path == 3) {
        w = height * expansion;
        h = length > 0 ? length * height + (length - 1) * spacing * height : 0;
    } else {
        w = length > 0 ? (length * height + (length - 1) * spacing * height) * expansion : 0;
        h = height;
    }
    if (width) *width = w;
    if (textHeight) *textHeight = h;
}

// Returns the offset from the text's origin to the requested alignment point. It uses the width
// and height from get_text_rect.
void get_align_point(int horizontal, int vertical, int path, double width, double height, double* dx, double* dy) {
    double x = 0, y = 0;
    switch (horizontal) {
    // For horizontal case 0 the point depends on the path: path 1 gives the far edge, paths 2 and
    // 3 give the centre, and any other path gives 0.
    case 0: x = path == 1 ? width : path == 2 || path == 3 ? width / 2 : 0; break;
    case 2: x = width / 2; break;
    case 3: x = width; break;
    default: x = 0;
    }
    switch (vertical) {
    case 0: y = path == 3 ? height : 0; break;
    case 1:
    case 2: y = height; break;
    case 3: y = height / 2; break;
    // This gives a quarter of the height above the origin, so a height of 12 yields -3.
    case 5: y = -height * 3 / 12; break;
    default: y = 0;
    }
    if (dx) *dx = x;
    if (dy) *dy = y;
}
