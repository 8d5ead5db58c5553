// Raster images: one in-memory form for every raster file format the system reads (raw PBM, PGM and PPM,
// Sun raster, TIFF, CALS type 1, EPSI previews, GIF87a and the module's own Group 4 files), with format
// detection, depth conversion, dithering to one bit and the writers of PBM, PGM, PPM, Sun raster and Group 4.
//
// Pixel rows are packed (most significant bit first) and padded to 8, 16 or 32 bits; grey and colour
// images are palette images whose pixel values index the colour table (4 bytes an entry: red, green, blue
// and a flag). In a 1-bit image a set bit is a black pixel.
//
// Failures are reported as numbered messages through the error module: 2201 damaged or short data, 2202
// unknown format, 2203 missing size line, 2207 unsupported variant, 4200 too many colours, 4207 damaged
// Group 4 data, 8000 no memory, 8099 impossible image size, 2000 unsupported TIFF feature, 2200 CALS writing.
#ifndef TAVORIN_GRAPHICS_IMAGE_H
#define TAVORIN_GRAPHICS_IMAGE_H

#include <stdio.h>

// Format numbers given by the detection.
#define IMAGE_P4 0
#define IMAGE_P5 1
#define IMAGE_P6 2
#define IMAGE_G4 3
#define IMAGE_CALS 4
#define IMAGE_TIFF 5
#define IMAGE_GIF 6
#define IMAGE_SUN 7
#define IMAGE_EPSI 9
#define IMAGE_UNKNOWN 10

// Number of entries the colour table is allocated with, whatever the colour count: pixel values of up to
// 8 bits always index inside it, even when a damaged file uses values beyond its own table.
#define IMAGE_LUT_ENTRIES 256

struct _Image {
    int width;
    int height;
    short depth;         // bits per pixel
    short pad;           // row padding in bits: 8, 16 or 32
    unsigned char* bits; // height rows of the stride each
    long size;           // bytes allocated for bits
    int format;          // padding selector given to IMAGEnew: 1 = 32-bit rows bottom-up, 3 = 16-bit rows
    int lutSize;         // colour count (2 to the depth)
    int lutUsed;         // entries filled by a reader
    unsigned char* lut;  // IMAGE_LUT_ENTRIES entries of red, green, blue, flag
    int fileType;        // detected format number
    // Fields of TIFF files.
    int bitsPerSample;
    int samplesPerPixel;
    int photometric;
    int compression;
    int strips;
    int rowsPerStrip;
};

// Decodes an open file (read from its start). The padding selector: 1 rows padded to 32 bits and stored
// bottom-up, 3 rows padded to 16 bits, anything else 8 bits top-down. NULL when the file is not an image.
_Image* IMAGEnew(FILE* file, int paddingSelector);
void IMAGEdestroy(_Image* image);

int IMAGEinqWidth(_Image* image);
int IMAGEinqHeight(_Image* image);
int IMAGEinqDepth(_Image* image);
unsigned char* IMAGEinqBits(_Image* image);
unsigned char* IMAGEinqLut(_Image* image, int* colourCount, int* usedEntries);
int IMAGEinqFormat(_Image* image);

// Reduces the image to one bit per pixel: a pixel whose colour's red + green + blue is below 500 becomes a
// set (black) bit. 1 done, 0 without an image or pixel data.
int IMAGEdither(_Image* image);
// Changes the number of bits per pixel, keeping the low bits of each value. When newBits is given it takes
// the place of the pixel data first (the image takes it over). 1 done or unchanged, 0 without data.
int IMAGEconvertDepth(_Image* image, int newDepth, unsigned char* newBits = nullptr);

// Writers; 1 written, 0 not.
int IMAGEwriteP4(_Image* image, FILE* stream);
int IMAGEwriteP5(_Image* image, FILE* stream);
int IMAGEwriteP6(_Image* image, FILE* stream);
int IMAGEwriteSun(_Image* image, FILE* stream);
int IMAGEwriteG4(_Image* image, FILE* stream);
// These two formats are read only: they report that and write nothing (0).
int IMAGEwriteTIFF(_Image* image, FILE* stream);
int IMAGEwriteCALS(_Image* image, FILE* stream);

// Bytes of one row of the given depth at the image's padding (packed bits).
long IMAGEstride(const _Image* image, int depth);

// Lets the PostScript module print images (PRINTwriteImage): installs the calls through which it reads
// their rows and colour tables. Once per process, before the first image is printed.
void IMAGEinstallPrintCalls(void);

// The largest pixel buffer of an image of any format (256 MB): larger images are refused like impossible
// sizes (8099). An image whose buffer passes 1 MB must also be one that its file's data could fill, by the
// densest coding of its format; a frame that claims more is refused before anything is allocated.
#define IMAGE_MAX_BUFFER (256L << 20)

// Test support: lowers the largest pixel buffer (bytes; 0 or more than IMAGE_MAX_BUFFER restore it).
// Returns the previous limit.
long IMAGEsetBufferLimit(long bytes);

#endif
