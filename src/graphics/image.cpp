// The image record: detection of the file format, creation, inquiries, depth conversion and dithering.
#include "graphics/image.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"
#include "graphics/imageint.h"

namespace {

// The largest pixel buffer of any image, whatever its format: larger images are refused as impossible.
long gBufferLimit = IMAGE_MAX_BUFFER;

// Buffers up to this size are allocated whatever the file holds: a short or damaged small image is read as
// far as it goes. A larger buffer must be one that the file's data could fill.
const int64_t kAlwaysAllowed = 1L << 20;

// Bytes of a row of width pixels of bitsPerPixel bits, rounded up to padBits.
int64_t _rowBytes(int64_t width, int64_t bitsPerPixel, int padBits) {
    int64_t bytes = (width * bitsPerPixel + 7) / 8;
    int64_t unit = padBits / 8;
    return (bytes + unit - 1) / unit * unit;
}

void _defaultLut(_Image* image) {
    memset(image->lut, 0, IMAGE_LUT_ENTRIES * 4);
    _IMAGEsetLut(image, 0, 0, 0, 0);
    _IMAGEsetLut(image, 1, 255, 255, 255);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Shared helpers

void _IMAGEmemmove(void* dst, const void* src, long n) {
    if (n > 0) memmove(dst, src, (size_t)n);
}

void _IMAGEmemset(void* dst, int value, long n) {
    if (n > 0) memset(dst, value, (size_t)n);
}

long _IMAGEfread(void* dst, long n, FILE* file) {
    if (n <= 0) return 0;
    return (long)fread(dst, 1, (size_t)n, file);
}

void* _IMAGEfarmalloc(long n) {
    if (n <= 0 || n > INT_MAX) return nullptr;
    return OScalloc((int)n);
}

void _IMAGEfarfree(void* block) { OSfree(block); }

int _IMAGEreadLine(char* buf, int size, FILE* file) {
    int n = 0;
    while (n < size - 1) {
        int c = getc(file);
        if (c == EOF) break;
        buf[n++] = (char)c;
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n;
}

void _IMAGEsetLut(_Image* image, int i, int r, int g, int b) {
    if (!image->lut || i < 0 || i >= IMAGE_LUT_ENTRIES) return;
    unsigned char* e = image->lut + 4 * i;
    e[0] = (unsigned char)r;
    e[1] = (unsigned char)g;
    e[2] = (unsigned char)b;
    e[3] = 1;
}

bool _IMAGEinside(const _Image* image, const unsigned char* p, long n) {
    if (!image->bits || !p || n < 0) return false;
    return p >= image->bits && n <= image->size && p - image->bits <= image->size - n;
}

long IMAGEstride(const _Image* image, int depth) {
    if (!image) return 0;
    return (long)_rowBytes(image->width, depth, image->pad > 0 ? image->pad : 8);
}

long IMAGEsetBufferLimit(long bytes) {
    long old = gBufferLimit;
    gBufferLimit = (bytes <= 0 || bytes > IMAGE_MAX_BUFFER) ? IMAGE_MAX_BUFFER : bytes;
    return old;
}

bool _IMAGEwithinLimit(int64_t bytes) { return bytes > 0 && bytes <= gBufferLimit; }

namespace {

int64_t _saturatingMul(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > INT64_MAX / b ? INT64_MAX : a * b;
}

// Bytes from the current position to the end of the file.
int64_t _bytesLeft(FILE* file) {
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0) return 0;
    long end = ftell(file);
    fseek(file, here, SEEK_SET);
    return end > here ? end - here : 0;
}

// The most rows of the image that the rest of the file (from where its header ends) could fill, by the
// densest coding the format allows: raw rows byte for byte; Sun run-length codes 256 bytes in 3; PackBits
// 128 bytes in 2; LZW codes of 9 bits or more (TIFF) or 2 bits or more (GIF) stand for at most 4096 bytes
// or pixels each; Group 4 codes a row in 1 bit at the least; EPSI previews give a byte for two digits.
int64_t _mostRows(const _Image* image, int type, FILE* file) {
    int64_t left = _bytesLeft(file);
    int64_t w = image->width, depth = image->depth;
    int64_t decoded = 0, rowBytes = 1;
    switch (type) {
        case IMAGE_P4: decoded = left; rowBytes = (w + 7) / 8; break;
        case IMAGE_P5: decoded = left; rowBytes = w; break;
        case IMAGE_P6: decoded = left; rowBytes = 3 * w; break;
        case IMAGE_SUN:
            decoded = _saturatingMul(left, 86);
            rowBytes = 2 * ((w * depth + 15) / 16);
            break;
        case IMAGE_G4:
        case IMAGE_CALS: return _saturatingMul(left, 8) + 1;
        case IMAGE_EPSI:
            decoded = left / 2;
            rowBytes = (w * depth + 7) / 8;
            break;
        case IMAGE_GIF: {
            int64_t pixels = _saturatingMul(_saturatingMul(left, 4), 4096);
            return w > 0 ? pixels / w + 1 : 0;
        }
        case IMAGE_TIFF: {
            // The strips may read up to twice the file (see the strip reader), anywhere in it.
            fseek(file, 0, SEEK_SET);
            int64_t read = 2 * _bytesLeft(file) + 65536;
            rowBytes = image->photometric == 2 ? 3 * w : (w * depth + 7) / 8;
            switch (image->compression) {
                case 1: decoded = read; break;
                case 32773: decoded = _saturatingMul(read, 64); break;
                case 5: decoded = _saturatingMul(read, 8 * 4096 / 9 + 1); break;
                case 4: return _saturatingMul(read, 8) + image->strips;
                default: decoded = 0; break;  // nothing is decoded
            }
            break;
        }
        default: return INT64_MAX;
    }
    if (rowBytes <= 0) return 0;
    return decoded / rowBytes + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Detection

// The format the first line of a file announces, the file read from its start: skips the lines that begin
// with '#' and looks at the first other one (an EPSI file is known by what follows it too). IMAGE_UNKNOWN
// when the file is empty or the line announces no format.
static int _IMAGEannounced(FILE* file, char* line, int size) {
    int n;
    do {
        n = _IMAGEreadLine(line, size, file);
    } while (n > 0 && line[0] == '#');
    if (n <= 0) return IMAGE_UNKNOWN;
    uint32_t magic = 0;
    for (int i = 0; i < 4; i++) magic = (magic << 8) | (i < n ? (unsigned char)line[i] : 0);

    if (n >= 2 && line[0] == 'P' && line[1] == '4') return IMAGE_P4;
    if (n >= 2 && line[0] == 'P' && line[1] == '6') return IMAGE_P6;
    if (n >= 2 && line[0] == 'P' && line[1] == '5') return IMAGE_P5;
    if (n >= 2 && line[0] == 'G' && line[1] == '4') return IMAGE_G4;
    if (n >= 9 && strncmp(line, "srcdocid:", 9) == 0) return IMAGE_CALS;
    if (n >= 2 && ((line[0] == 'M' && line[1] == 'M') || (line[0] == 'I' && line[1] == 'I'))) return IMAGE_TIFF;
    if (n >= 6 && memcmp(line, "GIF87a", 6) == 0) return IMAGE_GIF;
    if (n >= 4 && magic == 0x59a66a95u) return IMAGE_SUN;
    if (_IMAGEfileLooksLikeEPSI(file, line)) return IMAGE_EPSI;
    return IMAGE_UNKNOWN;
}

int _IMAGEfileType(_Image* image, FILE* file) {
    char line[256];
    int type = _IMAGEannounced(file, line, sizeof line);
    if (type == IMAGE_UNKNOWN) {
        ERRerrNum(nullptr, 2202, "bitmap");
        return IMAGE_UNKNOWN;
    }

    switch (type) {
        case IMAGE_CALS:
            return _IMAGEreadCALSheader(image, file) ? type : IMAGE_UNKNOWN;
        case IMAGE_TIFF:
            return _IMAGEreadTIFFheader(image, file) == 0 ? type : IMAGE_UNKNOWN;
        case IMAGE_GIF:
            return _IMAGEreadGIFheader(image, file) ? type : IMAGE_UNKNOWN;
        case IMAGE_SUN:
            return _IMAGEreadSunHeader(image, file) ? type : IMAGE_UNKNOWN;
        case IMAGE_EPSI:
            _IMAGEreadEPSIheader(image, file);
            return type;
        default:
            break;
    }
    if (type == IMAGE_P5 || type == IMAGE_P6) {
        image->depth = 8;
        image->lutSize = 256;
    }
    int n;
    do {
        n = _IMAGEreadLine(line, sizeof line, file);
    } while (n > 0 && line[0] == '#');
    int w, h;
    if (n <= 0 || sscanf(line, "%d %d", &w, &h) != 2) {
        ERRerrNum(nullptr, 2203, "bitmap");
        return IMAGE_UNKNOWN;
    }
    image->width = w;
    image->height = h;
    return type;
}

// ---------------------------------------------------------------------------------------------------------
// Creation and inquiries

_Image* IMAGEnew(FILE* file, int paddingSelector) {
    if (!file) return nullptr;
    _Image* image = (_Image*)OScalloc(sizeof(_Image));
    if (!image) {
        ERRerrNum(nullptr, 8000, "image record");
        return nullptr;
    }
    image->depth = 1;
    image->lutSize = 2;
    image->pad = 8;
    fseek(file, 0, SEEK_SET);
    int type = _IMAGEfileType(image, file);
    if (type == IMAGE_UNKNOWN) {
        IMAGEdestroy(image);
        return nullptr;
    }
    image->fileType = type;
    image->pad = paddingSelector == 1 ? 32 : paddingSelector == 3 ? 16 : 8;
    image->format = paddingSelector;

    image->lut = (unsigned char*)OScalloc(IMAGE_LUT_ENTRIES * 4);
    if (!image->lut) {
        ERRerrNum(nullptr, 8000, "colour table");
        IMAGEdestroy(image);
        return nullptr;
    }
    if (image->depth == 1) _defaultLut(image);
    // A negative size is as impossible as a size of 0, and said the same way.
    if (image->width < 0 || image->height < 0) {
        ERRerrNum(nullptr, 8099, "bad bytesToAllocate");
        IMAGEdestroy(image);
        return nullptr;
    }

    int64_t bitsPerPixel;
    if (image->depth == 1 && type != IMAGE_GIF)
        bitsPerPixel = 1;
    else if (type == IMAGE_TIFF)
        bitsPerPixel = image->depth;
    else
        bitsPerPixel = (image->depth + 7) / 8 * 8;
    int64_t stride = _rowBytes(image->width, bitsPerPixel, image->pad);
    int64_t size;
    if (type == IMAGE_TIFF) {
        size = _IMAGEtiffBufferSize(image);
    } else {
        size = stride * image->height;
        if (type == IMAGE_SUN && size > 0) size += 1;
    }
    if (size <= 0 || size > gBufferLimit) {
        ERRerrNum(nullptr, 8099, "bad bytesToAllocate");
        IMAGEdestroy(image);
        return nullptr;
    }
    // A frame that claims far more pixels than its few bytes could code is refused before its buffer is
    // allocated, rather than allocated, decoded and written out mostly empty.
    if (size > kAlwaysAllowed && image->height > _mostRows(image, type, file)) {
        ERRerrNum(nullptr, 8099, "more pixels than the file holds");
        IMAGEdestroy(image);
        return nullptr;
    }
    image->bits = (unsigned char*)_IMAGEfarmalloc((long)size);
    if (!image->bits) {
        ERRerrNum(nullptr, 8000, "image buffer");
        IMAGEdestroy(image);
        return nullptr;
    }
    image->size = (long)size;

    switch (type) {
        case IMAGE_P4: _IMAGEreadP4(image, file); break;
        case IMAGE_P5: _IMAGEreadP5(image, file); break;
        case IMAGE_P6: _IMAGEreadP6(image, file); break;
        case IMAGE_G4: _IMAGEreadG4(image, file); break;
        case IMAGE_CALS: _IMAGEreadCALS(image, file); break;
        case IMAGE_TIFF: _IMAGEreadTIFF(image, file); break;
        case IMAGE_GIF:
            _IMAGEreadGIF(image, file);
            image->depth = 8;
            break;
        case IMAGE_SUN: _IMAGEreadSun(image, file); break;
        case IMAGE_EPSI: _IMAGEreadEPSI(image, file); break;
        default: break;
    }
    return image;
}

void IMAGEdestroy(_Image* image) {
    if (!image) return;
    _IMAGEfarfree(image->bits);
    OSfree(image->lut);
    OSfree(image);
}

int IMAGEinqWidth(_Image* image) { return image ? image->width : -1; }
int IMAGEinqHeight(_Image* image) { return image ? image->height : -1; }
int IMAGEinqDepth(_Image* image) { return image ? image->depth : -1; }
unsigned char* IMAGEinqBits(_Image* image) { return image ? image->bits : nullptr; }
int IMAGEinqFormat(_Image* image) { return image ? image->format : -1; }

unsigned char* IMAGEinqLut(_Image* image, int* colourCount, int* usedEntries) {
    if (!image) return nullptr;
    if (colourCount) *colourCount = image->lutSize;
    if (usedEntries) *usedEntries = image->lutUsed;
    return image->lut;
}

// ---------------------------------------------------------------------------------------------------------
// Depth conversion and dithering

int IMAGEconvertDepth(_Image* image, int newDepth, unsigned char* newBits) {
    if (!image || (!image->bits && !newBits)) return 0;
    if (newDepth == image->depth) return 1;
    if (newDepth < 1 || newDepth > 32) return 0;
    if (newBits) {
        _IMAGEfarfree(image->bits);
        image->bits = newBits;
        image->size = IMAGEstride(image, image->depth) * image->height;
    }
    int oldDepth = image->depth;
    long oldStride = IMAGEstride(image, oldDepth);
    int64_t newStride = _rowBytes(image->width, newDepth, image->pad);
    int64_t size = newStride * image->height;
    if (size <= 0 || size > gBufferLimit) {
        ERRerrNum(nullptr, 8099, "bad bytesToAllocate");
        return 0;
    }
    unsigned char* out = (unsigned char*)_IMAGEfarmalloc((long)size);
    if (!out) {
        ERRerrNum(nullptr, 8000, "image buffer");
        return 0;
    }
    uint32_t mask = newDepth >= 32 ? 0xffffffffu : ((1u << newDepth) - 1);
    for (int y = 0; y < image->height; y++) {
        const unsigned char* src = image->bits + (int64_t)y * oldStride;
        if ((int64_t)(y + 1) * oldStride > image->size) break;
        unsigned char* dst = out + (int64_t)y * newStride;
        if (oldDepth == 1 && newDepth == 8) {
            for (int x = 0; x < image->width; x++) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            continue;
        }
        int64_t inBit = 0, outBit = 0;
        for (int x = 0; x < image->width; x++) {
            uint32_t v = 0;
            for (int b = 0; b < oldDepth; b++, inBit++)
                v = (v << 1) | ((src[inBit >> 3] >> (7 - (inBit & 7))) & 1);
            v &= mask;
            for (int b = newDepth - 1; b >= 0; b--, outBit++)
                if ((v >> b) & 1) dst[outBit >> 3] |= (unsigned char)(0x80 >> (outBit & 7));
        }
    }
    _IMAGEfarfree(image->bits);
    image->bits = out;
    image->size = (long)size;
    image->depth = (short)newDepth;
    return 1;
}

int IMAGEdither(_Image* image) {
    if (!image || !image->bits) return 0;
    if (image->depth == 1) return 1;
    if (image->depth < 8 && !IMAGEconvertDepth(image, 8)) return 0;
    int bytesPerPixel = (image->depth + 7) / 8;
    long inStride = IMAGEstride(image, image->depth);
    long outStride = IMAGEstride(image, 1);
    int64_t size = (int64_t)outStride * image->height;
    if (size <= 0 || size > gBufferLimit) return 0;
    unsigned char* out = (unsigned char*)_IMAGEfarmalloc((long)size);
    if (!out) {
        ERRerrNum(nullptr, 8000, "image buffer");
        return 0;
    }
    for (int y = 0; y < image->height; y++) {
        if ((int64_t)(y + 1) * inStride > image->size) break;
        const unsigned char* src = image->bits + (int64_t)y * inStride;
        unsigned char* dst = out + (int64_t)y * outStride;
        for (int x = 0; x < image->width; x++) {
            uint32_t v = 0;
            for (int b = 0; b < bytesPerPixel; b++) v = (v << 8) | src[(int64_t)x * bytesPerPixel + b];
            const unsigned char* e = image->lut + 4 * (v & 0xff);
            if (e[0] + e[1] + e[2] < 500) dst[x >> 3] |= (unsigned char)(0x80 >> (x & 7));
        }
    }
    _IMAGEfarfree(image->bits);
    image->bits = out;
    image->size = (long)size;
    _defaultLut(image);
    image->lutUsed = 0;
    image->lutSize = 2;
    image->depth = 1;
    return 1;
}
