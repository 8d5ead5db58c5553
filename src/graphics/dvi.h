// DVI reader: reads a TeX DVI file (identification byte 2), or a region of a stream that holds one, and
// hands the drawing commands of its pages to a client as a sequence of simple items in points.
//
// Everything is read with bounds: a damaged trailer or postamble, a page that runs past the region, an
// unknown or unsupported opcode (specials included), a stack deeper than the postamble allows or a pop
// without a push, and a font selected before its definition all give error 4360 and a failed load or walk.
#ifndef TAVORIN_GRAPHICS_DVI_H
#define TAVORIN_GRAPHICS_DVI_H
#include <stdint.h>

struct _Dvi;
struct _Bio;

// Item types.
enum {
    DVI_SET_RULE = 0,   // draw a rule, then advance by its width: value[0] width, value[1] height (points, up)
    DVI_PUT_RULE = 1,   // draw a rule without advancing
    DVI_SET_CHAR = 3,   // draw a character, then advance: value[0] the code
    DVI_PUT_CHAR = 4,   // draw a character without advancing
    DVI_MOVE = 5,       // move by d[0] (right) and d[1] (down), in points
    DVI_SET_POS = 6,    // after a pop: d[0], d[1] are the restored h and v
    DVI_SELECT_FONT = 7 // fontName and value[1] the size in points times the magnification
};

struct _DviItem {
    int type;
    int32_t value[2];
    double d[2];
    const char* fontName;  // for DVI_SELECT_FONT: the font's full name (area and name)
};

// Called at every push: stores the client's current position (h, v) as doubles.
typedef void (*DviPositionCallback)(_Dvi* dvi, void* client, double* h, double* v);

_Dvi* DVInew(void* client, DviPositionCallback callback);
void DVIdestroy(_Dvi* dvi);
// Reads the postamble, then all pages, of the DVI in stream between start and start + length - 1; 0 on
// success, non-zero on failure (error 4360 reported).
int DVIload(_Dvi* dvi, _Bio* stream, long start, long length);
// Opens and loads a file; -2 (error 2000) when it cannot be opened.
int DVIloadFile(_Dvi* dvi, const char* path);
void DVIsetMag(_Dvi* dvi, double m);
// Width, height (with depth) and depth in points; all 10.0 when the height comes out above 100000.
void DVIgetGeometry(_Dvi* dvi, double* width, double* height, double* depth);
// The largest font size of the postamble (0 when it defines no font).
int DVIgetFontSize(_Dvi* dvi);
void DVIstartSeq(_Dvi* dvi);
// The next item, valid until the next call; false at the end or on an error (out null).
bool DVInextSeq(_Dvi* dvi, _DviItem** out);

// Inquiries for listings and tests: DVI units per point, the postamble's numerator, denominator and
// magnification, its maximum stack depth and total pages.
int DVIinqScale(_Dvi* dvi);
void DVIinqPostamble(_Dvi* dvi, int32_t* numerator, int32_t* denominator, int32_t* magnification,
                     int* maxStack, int* totalPages);

#endif
