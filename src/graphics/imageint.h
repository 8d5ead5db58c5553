// Private interface between the files of the image module: detection, the format readers and the Group 4
// codec. Not for use outside src/graphics/image*.cpp and their tests.
#ifndef TAVORIN_GRAPHICS_IMAGEINT_H
#define TAVORIN_GRAPHICS_IMAGEINT_H

#include <stdint.h>
#include <stdio.h>

#include "graphics/image.h"

// Detection: format number, with width, height (and for P5/P6 depth) set on the image.
int _IMAGEfileType(_Image* image, FILE* file);

void _IMAGEmemmove(void* dst, const void* src, long n);
void _IMAGEmemset(void* dst, int value, long n);
// Reads up to n bytes; the number read.
long _IMAGEfread(void* dst, long n, FILE* file);
void* _IMAGEfarmalloc(long n);
void _IMAGEfarfree(void* block);
// Reads a line of at most size - 1 bytes (the line end kept when it fits); 0 at the end of the file.
int _IMAGEreadLine(char* buf, int size, FILE* file);
// Sets colour table entry i (ignored outside the table).
void _IMAGEsetLut(_Image* image, int i, int r, int g, int b);
// Whether a buffer of bytes for an image is within the limit of every pixel buffer (IMAGE_MAX_BUFFER, or
// the lower limit a test set).
bool _IMAGEwithinLimit(int64_t bytes);
// Whether a row pointer of n bytes lies inside the pixel buffer.
bool _IMAGEinside(const _Image* image, const unsigned char* p, long n);

// PNM and Sun raster.
void _IMAGEreadP4(_Image* image, FILE* file);
void _IMAGEreadP5(_Image* image, FILE* file);
void _IMAGEreadP6(_Image* image, FILE* file);
int _IMAGEconvertGrayscale(_Image* image, FILE* file);
int _IMAGEconvertRGB(_Image* image, FILE* file);
int _IMAGEreadSunHeader(_Image* image, FILE* file);
void _IMAGEreadSun(_Image* image, FILE* file);

// TIFF.
int _IMAGEreadTIFFheader(_Image* image, FILE* file);
void _IMAGEreadTIFF(_Image* image, FILE* file);
// Size in bytes the TIFF reader needs for the pixels (stride times strips times rows per strip, at least
// stride times height).
long _IMAGEtiffBufferSize(_Image* image);
// Destination of a strip decoder: rows of rowBytes bytes at the stride, moving by dir rows (1 down, -1 up),
// at most rows rows, never outside [base, base + size).
struct _ImageRows {
    unsigned char* base;
    long size;
    unsigned char* row;
    long rowBytes;
    long stride;
    int dir;
    int rows;
    long col;
    // Stores the next byte; false once the rows are full or would leave the buffer.
    bool put(unsigned char b) {
        if (rows <= 0) return false;
        if (col == 0 && (row < base || row - base > size - rowBytes)) {
            rows = 0;
            return false;
        }
        row[col++] = b;
        if (col == rowBytes) {
            col = 0;
            row += dir * stride;
            rows--;
        }
        return true;
    }
};
// PackBits and TIFF LZW strip decoders over count bytes of input.
void _IMAGEunpackbits(FILE* file, long count, _ImageRows* out);
void _IMAGElzwDec(FILE* file, long count, _ImageRows* out);
void _IMAGEdumpTIFF(_Image* image);

// CALS, EPSI and GIF.
int _IMAGEreadCALSheader(_Image* image, FILE* file);
void _IMAGEreadCALS(_Image* image, FILE* file);
int _IMAGEfileLooksLikeEPSI(FILE* file, const char* firstLine);
int _IMAGEreadEPSIheader(_Image* image, FILE* file);
void _IMAGEreadEPSI(_Image* image, FILE* file);
int _IMAGEreadGIFheader(_Image* image, FILE* file);
void _IMAGEreadGIF(_Image* image, FILE* file);

// Group 4. The decoder fills rows of the image from row (moving by dir, 1 down or -1 up), at most rows rows
// and never outside the image's rows; fillOrder 0 reads bits most significant first.
void _IMAGEg4mdec(_Image* image, FILE* file, unsigned char* row, int width, int rows, int padBits,
                  int fillOrder, int dir = 0);
void _IMAGEreadG4(_Image* image, FILE* file);
int _IMAGEg4menc(FILE* stream, const unsigned char* bits, int width, int height, int padBits);
const char* _IMAGEgetWhiteCode(int index);
const char* _IMAGEgetBlackCode(int index);
const char* _IMAGEgetLongCode(int index);

#endif
