// Raw PBM, PGM and PPM files and Sun raster files: readers and writers.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"
#include "graphics/imageint.h"

namespace {

// First row and direction of the rows of an image: top-down, or bottom-up for padding selector 1.
unsigned char* _firstRow(_Image* image, long stride, int* dir) {
    if (image->format == 1) {
        *dir = -1;
        return image->bits + (int64_t)(image->height - 1) * stride;
    }
    *dir = 1;
    return image->bits;
}

// Palette built from pixel values in the order they first occur: a small open-addressing table from a
// 24-bit value to its colour table index.
class Palette {
public:
    explicit Palette(_Image* image) : image_(image) {
        for (auto& s : slots_) s = -1;
    }
    // The index of the value, a new entry for a new value; -1 when the table is full.
    int lookup(uint32_t value) {
        if (value == lastValue_ && lastIndex_ >= 0) return lastIndex_;
        uint32_t h = (value * 2654435761u) >> 22;  // 10 bits
        while (slots_[h] >= 0) {
            if (values_[slots_[h]] == value) {
                lastValue_ = value;
                return lastIndex_ = slots_[h];
            }
            h = (h + 1) & 1023;
        }
        if (used_ >= image_->lutSize || used_ >= IMAGE_LUT_ENTRIES) return -1;
        int index = used_++;
        values_[index] = value;
        slots_[h] = index;
        _IMAGEsetLut(image_, index, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
        image_->lutUsed = used_;
        lastValue_ = value;
        return lastIndex_ = index;
    }

private:
    _Image* image_;
    int slots_[1024];
    uint32_t values_[IMAGE_LUT_ENTRIES];
    int used_ = 0;
    uint32_t lastValue_ = 0;
    int lastIndex_ = -1;
};

// Reads rows of width samples of bytesPerPixel bytes into the palette image.
int _convertSamples(_Image* image, FILE* file, int bytesPerPixel) {
    if (!image->bits || image->width <= 0) return 0;
    long stride = IMAGEstride(image, 8);
    int dir;
    unsigned char* row = _firstRow(image, stride, &dir);
    int64_t rowBytes = (int64_t)image->width * bytesPerPixel;
    std::unique_ptr<unsigned char, void (*)(void*)> buf(
        rowBytes <= INT_MAX ? (unsigned char*)OSmalloc((int)rowBytes) : nullptr, OSfree);
    if (!buf) {
        ERRerrNum(nullptr, 8000, "image row");
        return 0;
    }
    unsigned char* in = buf.get();
    std::unique_ptr<Palette> palettePtr(new (std::nothrow) Palette(image));
    if (!palettePtr) return 0;
    Palette& palette = *palettePtr;
    int greyIndex[256];  // grey samples: index by value without hashing
    for (int& g : greyIndex) g = -1;
    for (int y = 0; y < image->height; y++, row += dir * stride) {
        long got = _IMAGEfread(in, (long)rowBytes, file);
        long pixels = got / bytesPerPixel;
        if (!_IMAGEinside(image, row, pixels)) return 0;
        const unsigned char* s = in;
        for (long x = 0; x < pixels; x++, s += bytesPerPixel) {
            int index;
            if (bytesPerPixel == 1) {
                index = greyIndex[s[0]];
                if (index < 0) index = greyIndex[s[0]] = palette.lookup((uint32_t)s[0] * 0x10101u);
            } else {
                index = palette.lookup(((uint32_t)s[0] << 16) | ((uint32_t)s[1] << 8) | s[2]);
            }
            if (index < 0) {
                ERRerrNum(nullptr, 4200);
                return -1;
            }
            row[x] = (unsigned char)index;
        }
        if (got < (long)rowBytes) {
            ERRerrNum(nullptr, 2201, "PNM");
            break;
        }
    }
    return 0;
}

// Reads the maximum-value line of a PGM or PPM file; 0 (reported) when it is missing or not a one-byte
// sample range.
int _readMaxValue(FILE* file) {
    char line[256];
    int n;
    do {
        n = _IMAGEreadLine(line, sizeof line, file);
    } while (n > 0 && line[0] == '#');
    int maxValue;
    if (n <= 0 || sscanf(line, "%d", &maxValue) != 1) {
        ERRerrNum(nullptr, 2203, "bitmap");
        return 0;
    }
    // Samples of two bytes (maximum value above 255) would be read as twice as many pixels.
    if (maxValue < 1 || maxValue > 255) {
        ERRerrNum(nullptr, 2207, "maximum value", "PNM");
        return 0;
    }
    return maxValue;
}

// Samples run from 0 to the file's maximum value: the colours of the table are brought to the 0 to 255 of
// the table (rounded; samples above the maximum count as the maximum), the pixel indices stay.
void _scaleLut(_Image* image, int maxValue) {
    if (maxValue == 255) return;
    for (int i = 0; i < image->lutUsed && i < IMAGE_LUT_ENTRIES; i++)
        for (int c = 0; c < 3; c++) {
            int v = image->lut[4 * i + c];
            if (v > maxValue) v = maxValue;
            image->lut[4 * i + c] = (unsigned char)((v * 255 + maxValue / 2) / maxValue);
        }
}

void _put32(FILE* f, uint32_t v) {
    putc((int)(v >> 24) & 0xff, f);
    putc((int)(v >> 16) & 0xff, f);
    putc((int)(v >> 8) & 0xff, f);
    putc((int)v & 0xff, f);
}

uint32_t _get32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

struct SunHeader {
    uint32_t magic, width, height, depth, length, type, mapType, mapLength;
};

bool _readSun(FILE* file, SunHeader* h) {
    unsigned char b[32];
    fseek(file, 0, SEEK_SET);
    if (_IMAGEfread(b, 32, file) != 32) return false;
    uint32_t* f = &h->magic;
    for (int i = 0; i < 8; i++) f[i] = _get32(b + 4 * i);
    return true;
}

// Bytes of one row of a Sun raster file (rows are padded to 16 bits).
int64_t _sunRowBytes(int64_t width, int64_t depth) { return 2 * ((width * depth + 15) / 16); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// PNM

void _IMAGEreadP4(_Image* image, FILE* file) {
    long stride = IMAGEstride(image, 1);
    long rowBytes = ((long)image->width + 7) / 8;
    for (int y = 0; y < image->height; y++) {
        unsigned char* row = image->bits + (int64_t)y * stride;
        if (!_IMAGEinside(image, row, rowBytes)) return;
        if (_IMAGEfread(row, rowBytes, file) != rowBytes) {
            ERRerrNum(nullptr, 2201, "PNM");
            return;
        }
    }
}

int _IMAGEconvertGrayscale(_Image* image, FILE* file) { return _convertSamples(image, file, 1); }

int _IMAGEconvertRGB(_Image* image, FILE* file) { return _convertSamples(image, file, 3); }

void _IMAGEreadP5(_Image* image, FILE* file) {
    int maxValue = _readMaxValue(file);
    if (!maxValue) return;
    _IMAGEconvertGrayscale(image, file);
    _scaleLut(image, maxValue);
}

void _IMAGEreadP6(_Image* image, FILE* file) {
    int maxValue = _readMaxValue(file);
    if (!maxValue) return;
    _IMAGEconvertRGB(image, file);
    _scaleLut(image, maxValue);
}

int IMAGEwriteP4(_Image* image, FILE* stream) {
    if (!image || !image->bits || !stream) return 0;
    fprintf(stream, "P4\n%d %d\n", image->width, image->height);
    long stride = IMAGEstride(image, image->depth);
    long rowBytes = ((long)image->width + 7) / 8;
    // The bits past the last pixel of a row are written as zeros.
    unsigned char lastMask = (unsigned char)(0xff00 >> (image->width % 8 ? image->width % 8 : 8));
    for (int y = 0; y < image->height; y++) {
        const unsigned char* row = image->bits + (int64_t)y * stride;
        if (!_IMAGEinside(image, row, rowBytes)) break;
        if (rowBytes > 0) {
            fwrite(row, 1, (size_t)rowBytes - 1, stream);
            putc(row[rowBytes - 1] & lastMask, stream);
        }
    }
    return ferror(stream) ? 0 : 1;
}

// The grey and colour writers take one byte per pixel: shallower images are widened first, in place.
static int _writePixmap(_Image* image, FILE* stream, bool colour) {
    if (!image || !image->bits || !stream) return 0;
    // A 1-bit image without a table of its own is black where its bits are set (its default table, 0 black
    // and 1 white, would write the negative): written from its bits, and left as it is.
    bool bilevel = image->depth == 1 && image->lutUsed == 0;
    if (!bilevel && image->depth < 8 && !IMAGEconvertDepth(image, 8)) return 0;
    if (!bilevel && image->depth != 8) return 0;
    fprintf(stream, colour ? "P6\n%d %d\n%d\n" : "P5\n%d %d\n%d\n", image->width, image->height, 255);
    long stride = IMAGEstride(image, image->depth);
    long rowBytes = bilevel ? ((long)image->width + 7) / 8 : image->width;
    int comps = colour ? 3 : 1;
    std::vector<unsigned char> out((size_t)image->width * comps);
    for (int y = 0; y < image->height; y++) {
        const unsigned char* row = image->bits + (int64_t)y * stride;
        if (!_IMAGEinside(image, row, rowBytes)) break;
        unsigned char* o = out.data();
        for (int x = 0; x < image->width; x++, o += comps) {
            if (bilevel) {
                unsigned char v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
                for (int c = 0; c < comps; c++) o[c] = v;
            } else {
                const unsigned char* e = image->lut + 4 * row[x];
                for (int c = 0; c < comps; c++) o[c] = e[c];
            }
        }
        fwrite(out.data(), 1, out.size(), stream);
    }
    return ferror(stream) ? 0 : 1;
}

int IMAGEwriteP5(_Image* image, FILE* stream) { return _writePixmap(image, stream, false); }

int IMAGEwriteP6(_Image* image, FILE* stream) { return _writePixmap(image, stream, true); }

// ---------------------------------------------------------------------------------------------------------
// Sun raster

int _IMAGEreadSunHeader(_Image* image, FILE* file) {
    SunHeader h;
    if (!_readSun(file, &h) || h.magic != 0x59a66a95u || h.width > 0x7fffffffu || h.height > 0x7fffffffu) {
        ERRerrNum(nullptr, 2201, "Sun Raster");
        return 0;
    }
    if (h.depth != 1 && h.depth != 8) {
        ERRerrNum(nullptr, 2207, "depth", "Sun");
        return 0;
    }
    image->width = (int)h.width;
    image->height = (int)h.height;
    image->depth = (short)h.depth;
    image->lutSize = 1 << h.depth;
    return 1;
}

void _IMAGEreadSun(_Image* image, FILE* file) {
    SunHeader h;
    if (!_readSun(file, &h)) {
        ERRerrNum(nullptr, 2201, "Sun Raster");
        return;
    }
    int64_t fileRow = _sunRowBytes(image->width, image->depth);
    int64_t length = h.length ? (int64_t)h.length : fileRow * image->height;
    if (h.type > 2) {
        ERRerrNum(nullptr, 2207, "data format", "Sun");
        return;
    }
    if (h.mapType != 0 && h.mapLength > 0) {
        if (h.mapType == 2) {
            ERRerrNum(nullptr, 2207, "Raw Color Table", "Sun");
            fseek(file, (long)h.mapLength, SEEK_CUR);
        } else {
            // Reds, greens, blues: a third of the map each; entries past the table are skipped.
            uint32_t third = h.mapLength / 3;
            uint32_t entries = third < IMAGE_LUT_ENTRIES ? third : IMAGE_LUT_ENTRIES;
            unsigned char map[3][IMAGE_LUT_ENTRIES];
            for (int c = 0; c < 3; c++) {
                if (_IMAGEfread(map[c], entries, file) != (long)entries ||
                    fseek(file, (long)(third - entries), SEEK_CUR) != 0) {
                    ERRerrNum(nullptr, 2201, "Sun Raster");
                    return;
                }
            }
            if (h.mapType == 1) {
                for (uint32_t i = 0; i < entries; i++) _IMAGEsetLut(image, (int)i, map[0][i], map[1][i], map[2][i]);
                image->lutUsed = (int)entries;
            }
        }
    }

    long stride = IMAGEstride(image, image->depth);
    int dir;
    unsigned char* row = _firstRow(image, stride, &dir);
    long copy = (long)(fileRow < stride ? fileRow : stride);
    if (fileRow <= 0) return;
    std::unique_ptr<unsigned char, void (*)(void*)> rowBuf(
        fileRow <= INT_MAX ? (unsigned char*)OSmalloc((int)fileRow) : nullptr, OSfree);
    if (!rowBuf) {
        ERRerrNum(nullptr, 8000, "image row");
        return;
    }
    unsigned char* buf = rowBuf.get();
    int y = 0;
    auto putRow = [&]() -> bool {
        if (_IMAGEinside(image, row, copy)) _IMAGEmemmove(row, buf, copy);
        row += dir * stride;
        return ++y < image->height;
    };
    if (image->height <= 0) return;
    if (h.type != 2) {
        while (length >= fileRow) {
            if (_IMAGEfread(buf, (long)fileRow, file) != (long)fileRow) {
                ERRerrNum(nullptr, 2201, "Sun Raster");
                return;
            }
            length -= fileRow;
            if (!putRow()) return;
        }
        // A data length in the header too small for the image leaves rows unfilled: said.
        ERRerrNum(nullptr, 2201, "Sun Raster");
        return;
    }
    // Byte-encoded: 0x80 0 is one 0x80, 0x80 n v is n + 1 copies of v, any other byte stands for itself.
    int64_t at = 0;
    while (length > 0) {
        int c = getc_unlocked(file);
        if (c == EOF) break;
        length--;
        int count = 1, value = c;
        if (c == 0x80) {
            if (length <= 0) break;
            int n = getc_unlocked(file);
            if (n == EOF) break;
            length--;
            if (n != 0) {
                if (length <= 0) break;
                int v = getc_unlocked(file);
                if (v == EOF) break;
                length--;
                count = n + 1;
                value = v;
            }
        }
        while (count-- > 0) {
            buf[at++] = (unsigned char)value;
            if (at == fileRow) {
                at = 0;
                if (!putRow()) return;
            }
        }
    }
    ERRerrNum(nullptr, 2201, "Sun Raster");
}

int IMAGEwriteSun(_Image* image, FILE* stream) {
    if (!image || !image->bits || !stream) return 0;
    if (!IMAGEconvertDepth(image, image->depth < 2 ? 1 : 8)) return 0;
    int depth = image->depth;
    int64_t fileRow = _sunRowBytes(image->width, depth);
    _put32(stream, 0x59a66a95u);
    _put32(stream, (uint32_t)image->width);
    _put32(stream, (uint32_t)image->height);
    _put32(stream, (uint32_t)depth);
    _put32(stream, (uint32_t)(fileRow * image->height));
    _put32(stream, 1);
    int colours = image->lutSize < IMAGE_LUT_ENTRIES ? image->lutSize : IMAGE_LUT_ENTRIES;
    _put32(stream, depth == 8 ? 1 : 0);
    _put32(stream, depth == 8 ? (uint32_t)(3 * colours) : 0);
    if (depth == 8)
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < colours; i++) putc(image->lut[4 * i + c], stream);
    long stride = IMAGEstride(image, depth);
    long copy = (long)(fileRow < stride ? fileRow : stride);
    std::vector<unsigned char> out((size_t)fileRow, 0);
    for (int y = 0; y < image->height; y++) {
        const unsigned char* row = image->bits + (int64_t)y * stride;
        if (!_IMAGEinside(image, row, copy)) break;
        memset(out.data(), 0, out.size());
        memcpy(out.data(), row, (size_t)copy);
        fwrite(out.data(), 1, out.size(), stream);
    }
    fflush(stream);
    return ferror(stream) ? 0 : 1;
}
