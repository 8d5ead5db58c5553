// Stroke fonts: the font file format (OFont), its reader, writer and destructor, and the renderer (OLF)
// that turns characters into point lists at a requested size.
//
// File layout (all values big-endian, sections without padding):
//   header        14 16-bit words H0..H13 (H0 stroke words, H1 glyph entries, H2 kerning pairs, H3 length of
//                 the hint block's final array, H10 font units per font size)
//   glyph table   H1 entries of 9 bytes: code (8 bits), advance width (signed 16), second advance value
//                 (signed 16), offset of the glyph's program in the stroke words (32 bits); sorted by code,
//                 the last entry only marks the end of the last program
//   stroke words  H0 16-bit words, scrambled
//   pairs         H2 entries: key (previous code * 256 + code), horizontal adjustment (signed)
//   hint block    when H3 > 0: 256, 2, 3 and 3 32-bit integers, a 32-bit IEEE single, H3 32-bit integers
//
// Glyph programs are 16-bit words: a command word whose low byte is 'm' (closed shape), 'l' (open stroke),
// 'd' (line) or 'b' (cubic curve), followed by its coordinates.
#ifndef TAVORIN_GRAPHICS_OLF_H
#define TAVORIN_GRAPHICS_OLF_H
#include <stdint.h>
#include <stdio.h>

struct OFontGlyph {
    unsigned char code;
    int16_t advance;
    int16_t second;
    uint32_t offset;
};

struct OFontPair {
    uint16_t key;
    int16_t adjust;
};

struct OFontHints {
    int32_t* final;  // H3 integers
    int32_t table[256];
    int32_t two[2];
    int32_t threeA[3];
    int32_t threeB[3];
    float single;
};

struct OFont {
    uint16_t* strokes;   // H0 words (plain after reading, scrambled after writing)
    uint16_t* header;    // 14 words
    OFontGlyph* glyphs;  // H1 entries
    OFontPair* pairs;    // null when H2 is 0
    OFontHints* hints;   // null when H3 is 0
};

// Reads one font from the current position; null when memory runs out or the data are short or
// inconsistent (offsets outside the stroke words, unsorted glyph table; error 4362).
OFont* OFontRead(FILE* in);
// Writes the font; the stroke words are scrambled in place first. 0, or -1 when the stream fails.
int OFontWrite(OFont* font, FILE* out);
int OFontClose(OFont* font);

int cl_readshort(FILE* in, uint16_t* value);
int cl_writeshort(FILE* out, int value);
int cl_readfloat32(FILE* in, double* value);

// ---------------------------------------------------------------------------------------------------------
// Renderer. Point lists are pairs of doubles (x, y) in device units; a pair whose x is -64 ends a contour
// and its y is the contour kind (1 closed shape, 0 open stroke). The caller frees a list with free().
struct _Olf {
    OFont* font;
    int size;            // 300..20000
    double remaining;    // requested size / size
};

_Olf* OLFnew(void);
void OLFdestroy(_Olf* handle);
void OLFcleanupGlobals(void);
// Opens "<data>/misc/<family><weight><slant>.fnt" (weight 'b' or 0, slant 'i' or 0): 0, or 1 (error 2000
// with the path) leaving the handle without a font.
int OLFopenFont(_Olf* handle, const char* family, char weight, char slant);
// Chooses family, weight and slant from a font name (case-sensitive words) and opens that font.
int OLFsetFont(_Olf* handle, const char* name);
int OLFsetFontSize(_Olf* handle, double size);
// The strokes of one character and its advance; null (and zeros) without a font.
double* OLFgetStrokes(_Olf* handle, int c, double* advanceX, double* advanceY, int* count, int unused = 0);
int OLFgetAttributes(_Olf* handle, int c, double* advanceX, double* advanceY);

// The renderer's one-character call (origin, size in device units, angle in degrees, kerning against the
// previous character, drawing or measuring only). Returns the point count; the points through *points.
int olf_renderChar(OFont* font, int c, int x0, int y0, int size, int angle, int kern, int draw, double** points,
                   double* advanceX, double* advanceY);
// Forgets the previous character (kerning).
void olf_init(void);

#endif
