// TIFF reader: the first image file directory of a file of either byte order, strips uncompressed, PackBits,
// LZW or CCITT Group 4 coded, bilevel, grey, palette and RGB images. Writing TIFF is not supported.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"
#include "graphics/imageint.h"

namespace {

enum {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    // The last field type the format defines (DOUBLE); a type above it, or 0, marks a damaged entry.
    kLastType = 12,
};

const uint32_t kUnset = 0xffffffffu;

struct TiffEntry {
    int tag;
    int type;
    uint32_t count;
    uint32_t value;
    uint32_t* array;  // the values when there are two or more and they were read
    uint32_t held;    // number of values in array (0 without one); count may claim more than were read
    const char* name;
};

struct TagDefault {
    int tag;
    const char* name;
    uint32_t value;
};

// The tags of a TIFF 5.0 baseline directory, from NewSubfileType to ColorMap, with their defaults.
const TagDefault kTags[] = {
    {254, "NewSubfileType", 0},           {255, "SubfileType", kUnset},
    {256, "ImageWidth", kUnset},          {257, "ImageLength", kUnset},
    {258, "BitsPerSample", 1},            {259, "Compression", 1},
    {262, "PhotometricInterpretation", kUnset}, {263, "Threshholding", 1},
    {264, "CellWidth", kUnset},           {265, "CellLength", kUnset},
    {266, "FillOrder", 1},                {269, "DocumentName", 0},
    {270, "ImageDescription", 0},         {271, "Make", 0},
    {272, "Model", 0},                    {273, "StripOffsets", kUnset},
    {274, "Orientation", 1},              {277, "SamplesPerPixel", 1},
    {278, "RowsPerStrip", kUnset},        {279, "StripByteCounts", kUnset},
    {280, "MinSampleValue", 0},           {281, "MaxSampleValue", kUnset},
    {282, "XResolution", kUnset},         {283, "YResolution", kUnset},
    {284, "PlanarConfiguration", 1},      {285, "PageName", 0},
    {286, "XPosition", kUnset},           {287, "YPosition", kUnset},
    {288, "FreeOffsets", 0},              {289, "FreeByteCounts", kUnset},
    {290, "GrayResponseUnit", 2},         {291, "GrayResponseCurve", 0},
    {292, "Group3Options", 0},            {293, "Group4Options", 0},
    {296, "ResolutionUnit", 2},           {297, "PageNumber", 0},
    {301, "ColorResponseCurves", 0},      {305, "Software", 0},
    {306, "DateTime", 0},                 {315, "Artist", 0},
    {316, "HostComputer", 0},             {317, "Predictor", 1},
    {318, "WhitePoint", 0},               {319, "PrimaryChromaticities", 0},
    {320, "ColorMap", 0},
};
const int kTagCount = (int)(sizeof kTags / sizeof kTags[0]);

// The tag table of the file being read; rebuilt for every header and freed when the pixels are read.
TiffEntry gTags[kTagCount];
bool gBigEndian = true;

void _freeTags() {
    for (auto& e : gTags) {
        OSfree(e.array);
        e.array = nullptr;
    }
}

void _IMAGEinitTIFF() {
    _freeTags();
    for (int i = 0; i < kTagCount; i++) gTags[i] = TiffEntry{kTags[i].tag, 0, 0, kTags[i].value, nullptr, 0, kTags[i].name};
}

TiffEntry* _IMAGEgetTIFFifd(_Image*, int tag) {
    for (auto& e : gTags)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Replaces the table entry of the entry's tag (taking over its array); tags not in the table are ignored.
void _IMAGEsetTIFFifd(_Image* image, TiffEntry* entry) {
    TiffEntry* e = _IMAGEgetTIFFifd(image, entry->tag);
    if (!e) {
        OSfree(entry->array);
        return;
    }
    OSfree(e->array);
    const char* name = e->name;
    *e = *entry;
    e->name = name;
}

uint32_t _IMAGEtifftohl(const unsigned char* p) {
    return gBigEndian ? ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]
                      : ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

uint32_t _IMAGEtifftohs(const unsigned char* p) {
    return gBigEndian ? ((uint32_t)p[0] << 8) | p[1] : ((uint32_t)p[1] << 8) | p[0];
}

long _fileSize(FILE* file) {
    long here = ftell(file);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, here, SEEK_SET);
    return size;
}

// Bytes of tag values that one directory may still read. The arrays of a sound file lie in distinct parts
// of it, so twice the file's size is ample; a directory that names the same large array over and over
// (up to 65535 times) would otherwise read the whole file that many times.
uint64_t gValueBudget = 0;

// Reads count values of size 2 or 4 at offset; null when they are not all in the file or the directory
// has read too much already.
uint32_t* _readValues(FILE* file, uint32_t offset, uint32_t count, int size, long fileSize) {
    if (count == 0 || (uint64_t)count * size > (uint64_t)fileSize || offset > (uint64_t)fileSize) return nullptr;
    if ((uint64_t)count * size > gValueBudget) return nullptr;
    gValueBudget -= (uint64_t)count * size;
    uint32_t* values = (uint32_t*)OSmalloc((int)(count * sizeof(uint32_t)));
    if (!values) return nullptr;
    std::vector<unsigned char> raw((size_t)count * size);
    long here = ftell(file);
    if (fseek(file, (long)offset, SEEK_SET) != 0 || _IMAGEfread(raw.data(), (long)raw.size(), file) != (long)raw.size()) {
        OSfree(values);
        fseek(file, here, SEEK_SET);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++)
        values[i] = size == 2 ? _IMAGEtifftohs(&raw[(size_t)i * 2]) : _IMAGEtifftohl(&raw[(size_t)i * 4]);
    fseek(file, here, SEEK_SET);
    return values;
}

uint32_t _value(int tag) {
    TiffEntry* e = _IMAGEgetTIFFifd(nullptr, tag);
    return e ? e->value : kUnset;
}

// Value i of a tag: from its array when it has one, else its single value. Only values that were read
// count: an entry whose count claims more values than it holds has no values beyond them.
uint32_t _valueAt(TiffEntry* e, int i) {
    if (e->array) return (uint32_t)i < e->held ? e->array[i] : 0;
    return i == 0 ? e->value : 0;
}

// Number of values of a tag that were read: its array's, or 1 for a single value.
uint32_t _valuesHeld(const TiffEntry* e) { return e->array ? e->held : (e->count ? 1 : 0); }

bool _refuse(const char* why) {
    if (why)
        ERRerrNum(nullptr, 2000, why);
    else
        ERRerrNum(nullptr, 2201, "TIFF");
    _freeTags();
    return false;
}

// RGB pixel colours of a decoded buffer (rows of 3 * stride bytes) into a palette image; once the table is
// full, new colours take index 0.
void _IMAGEconvertRGBfromBits(_Image* image, const unsigned char* buf) {
    long stride = IMAGEstride(image, 8);
    int used = 0;
    uint32_t colours[IMAGE_LUT_ENTRIES];
    uint32_t lastValue = 0;
    int lastIndex = -1;
    for (int y = 0; y < image->height; y++) {
        const unsigned char* in = buf + (int64_t)y * 3 * image->width;
        int row = image->format == 1 ? image->height - 1 - y : y;
        unsigned char* out = image->bits + (int64_t)row * stride;
        if (!_IMAGEinside(image, out, image->width)) continue;
        for (int x = 0; x < image->width; x++, in += 3) {
            uint32_t v = ((uint32_t)in[0] << 16) | ((uint32_t)in[1] << 8) | in[2];
            int index = -1;
            if (v == lastValue && lastIndex >= 0) {
                index = lastIndex;
            } else {
                for (int i = 0; i < used; i++)
                    if (colours[i] == v) {
                        index = i;
                        break;
                    }
                if (index < 0 && used < image->lutSize && used < IMAGE_LUT_ENTRIES) {
                    index = used++;
                    colours[index] = v;
                    _IMAGEsetLut(image, index, in[0], in[1], in[2]);
                }
                if (index < 0) index = 0;
                lastValue = v;
                lastIndex = index;
            }
            out[x] = (unsigned char)index;
        }
    }
    image->lutUsed = used;
}

}  // namespace

void _IMAGEdumpTIFF(_Image*) {
    for (auto& e : gTags)
        if (e.count) fprintf(stderr, "%s: type-%d count-%ld value-%ld\n", e.name, e.type, (long)e.count, (long)e.value);
}

int _IMAGEreadTIFFheader(_Image* image, FILE* file) {
    _IMAGEinitTIFF();
    long fileSize = _fileSize(file);
    gValueBudget = 2 * (uint64_t)(fileSize > 0 ? fileSize : 0) + 65536;
    unsigned char head[8];
    fseek(file, 0, SEEK_SET);
    if (_IMAGEfread(head, 8, file) != 8) return _refuse(nullptr), IMAGE_UNKNOWN;
    gBigEndian = head[0] == 'M' && head[1] == 'M';
    uint32_t ifd = _IMAGEtifftohl(head + 4);
    unsigned char cnt[2];
    if (ifd > (uint32_t)fileSize || fseek(file, (long)ifd, SEEK_SET) != 0 || _IMAGEfread(cnt, 2, file) != 2)
        return _refuse(nullptr), IMAGE_UNKNOWN;
    int entries = (int)_IMAGEtifftohs(cnt);
    for (int i = 0; i < entries; i++) {
        unsigned char b[12];
        if (_IMAGEfread(b, 12, file) != 12) return _refuse(nullptr), IMAGE_UNKNOWN;
        TiffEntry e{(int)_IMAGEtifftohs(b), (int)_IMAGEtifftohs(b + 2), _IMAGEtifftohl(b + 4), 0, nullptr, 0, nullptr};
        if (!_IMAGEgetTIFFifd(image, e.tag)) continue;
        // A field type the format does not define says nothing of the size or meaning of the values.
        if (e.type < 1 || e.type > kLastType) return _refuse(nullptr), IMAGE_UNKNOWN;
        if (e.type == kShort) {
            if (e.count == 1) {
                e.value = _IMAGEtifftohs(b + 8);
            } else if (e.count == 2) {
                e.array = (uint32_t*)OSmalloc(2 * sizeof(uint32_t));
                if (!e.array) return _refuse(nullptr), IMAGE_UNKNOWN;
                e.array[0] = _IMAGEtifftohs(b + 8);
                e.array[1] = _IMAGEtifftohs(b + 10);
                e.held = 2;
                e.value = e.array[0];
            } else if (e.count > 2) {
                e.value = _IMAGEtifftohl(b + 8);
                e.array = _readValues(file, e.value, e.count, 2, fileSize);
                if (!e.array) return _refuse(nullptr), IMAGE_UNKNOWN;
                e.held = e.count;
            }
        } else if (e.type == kLong) {
            e.value = _IMAGEtifftohl(b + 8);
            if (e.count >= 2) {
                e.array = _readValues(file, e.value, e.count, 4, fileSize);
                if (!e.array) return _refuse(nullptr), IMAGE_UNKNOWN;
                e.held = e.count;
            }
        } else {
            // ASCII, rationals and the rest: the field as stored (an offset, or a value of up to 4 bytes).
            e.value = _IMAGEtifftohl(b + 8);
        }
        _IMAGEsetTIFFifd(image, &e);
    }

    uint32_t width = _value(256), height = _value(257);
    if (width == kUnset || height == kUnset || width > INT_MAX || height > INT_MAX)
        return _refuse(nullptr), IMAGE_UNKNOWN;
    image->width = (int)width;
    image->height = (int)height;

    TiffEntry* bps = _IMAGEgetTIFFifd(image, 258);
    uint32_t bits = 1;
    if (bps->count == 1) {
        bits = bps->value;
    } else if (bps->count > 1) {
        // Samples of several sizes must all be the same size: values that were not read (a type other than
        // SHORT or LONG) cannot show that.
        if (_valuesHeld(bps) != bps->count) return _refuse(nullptr), IMAGE_UNKNOWN;
        bits = _valueAt(bps, 0);
        for (uint32_t i = 1; i < bps->held; i++)
            if (bps->array[i] != bits) return _refuse(nullptr), IMAGE_UNKNOWN;
    }
    if (bits < 1 || bits > 8) return _refuse("more than 8 bits per sample not supported"), IMAGE_UNKNOWN;
    image->bitsPerSample = (int)bits;
    TiffEntry* spp = _IMAGEgetTIFFifd(image, 277);
    image->samplesPerPixel = spp->count ? (int)spp->value : 1;
    image->photometric = (int)_value(262);
    TiffEntry* comp = _IMAGEgetTIFFifd(image, 259);
    image->compression = comp->count ? (int)comp->value : 1;
    if (image->compression == 3) return _refuse("Group 3 compression not yet supported"), IMAGE_UNKNOWN;
    // Differenced samples would come out as their differences.
    if (_value(317) != 1) return _refuse("horizontal differencing not supported"), IMAGE_UNKNOWN;
    // Samples are read one per pixel, or as interleaved red, green and blue.
    bool rgb = image->photometric == 2;
    if (rgb ? (image->samplesPerPixel != 3 || bits != 8 || _value(284) != 1) : image->samplesPerPixel != 1)
        return _refuse("this sample layout not supported"), IMAGE_UNKNOWN;
    image->depth = (short)bits;
    image->lutSize = 1 << bits;

    TiffEntry* offsets = _IMAGEgetTIFFifd(image, 273);
    // The strips are those whose offsets were read.
    uint32_t strips = _valuesHeld(offsets);
    if (strips == 0 || strips > (uint32_t)INT_MAX) return _refuse(nullptr), IMAGE_UNKNOWN;
    image->strips = (int)strips;
    uint32_t rps = _value(278);
    if (rps == kUnset || rps == 0) rps = (uint32_t)(((int64_t)image->height + image->strips - 1) / image->strips);
    if (rps > (uint32_t)image->height) rps = (uint32_t)image->height;
    image->rowsPerStrip = rps > 0 ? (int)rps : 1;
    return 0;
}

long _IMAGEtiffBufferSize(_Image* image) {
    int64_t size = (int64_t)IMAGEstride(image, image->depth) * image->height;
    return size > LONG_MAX ? -1 : (long)size;
}

void _IMAGEunpackbits(FILE* file, long count, _ImageRows* out) {
    while (count > 0 && out->rows > 0) {
        int n = getc_unlocked(file);
        if (n == EOF) return;
        count--;
        signed char control = (signed char)n;
        if (control == -128) continue;
        if (control < 0) {
            if (count <= 0) return;
            int v = getc_unlocked(file);
            if (v == EOF) return;
            count--;
            for (int i = 0; i < 1 - control; i++)
                if (!out->put((unsigned char)v)) return;
        } else {
            for (int i = 0; i <= control; i++) {
                if (count <= 0) return;
                int v = getc_unlocked(file);
                if (v == EOF) return;
                count--;
                if (!out->put((unsigned char)v)) return;
            }
        }
    }
}

void _IMAGElzwDec(FILE* file, long count, _ImageRows* out) {
    static uint16_t prefix[4096];
    static unsigned char suffix[4096], firstByte[4096];
    static uint16_t length[4096];
    static unsigned char stack[4096];
    for (int i = 0; i < 256; i++) {
        prefix[i] = 0xffff;
        suffix[i] = firstByte[i] = (unsigned char)i;
        length[i] = 1;
    }
    int next = 258, width = 9, prev = -1;
    uint32_t acc = 0;
    int held = 0;
    for (;;) {
        while (held < width) {
            if (count <= 0) return;
            int c = getc_unlocked(file);
            if (c == EOF) return;
            count--;
            acc = (acc << 8) | (uint32_t)c;
            held += 8;
        }
        int code = (int)((acc >> (held - width)) & ((1u << width) - 1));
        held -= width;
        if (code == 256) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == 257) return;
        int emit;
        if (prev < 0) {
            if (code > 255) {
                ERRerrNum(nullptr, 2201, "TIFF LZW");
                return;
            }
            emit = code;
        } else if (code < next) {
            emit = code;
            if (next < 4096) {
                prefix[next] = (uint16_t)prev;
                suffix[next] = firstByte[code];
                firstByte[next] = firstByte[prev];
                length[next] = (uint16_t)(length[prev] + 1);
                next++;
            }
        } else if (code == next && next < 4096) {
            prefix[next] = (uint16_t)prev;
            suffix[next] = firstByte[prev];
            firstByte[next] = firstByte[prev];
            length[next] = (uint16_t)(length[prev] + 1);
            next++;
            emit = code;
        } else {
            ERRerrNum(nullptr, 2201, "TIFF LZW");
            return;
        }
        // The string of the code, last byte first; written straight into the row when it fits there.
        int n = length[emit];
        int c = emit;
        unsigned char* dst = stack;
        bool direct = out->rows > 0 && out->col + n < out->rowBytes && out->row >= out->base &&
                      out->row - out->base <= out->size - out->rowBytes;
        if (direct) dst = out->row + out->col;
        for (int i = n - 1; i >= 0; i--) {
            dst[i] = suffix[c];
            c = prefix[c];
        }
        if (direct) {
            out->col += n;
        } else {
            for (int i = 0; i < n; i++)
                if (!out->put(stack[i])) return;
        }
        prev = code;
        if (next + 1 >= 2048)
            width = 12;
        else if (next + 1 >= 1024)
            width = 11;
        else if (next + 1 >= 512)
            width = 10;
        // A full table starts again as after a Clear code, without one in the data.
        if (next >= 4095 && width == 12) {
            next = 258;
            width = 9;
            prev = -1;
        }
    }
}

// Colour table of a palette image from the ColorMap tag: -1 when it is missing or short.
static int _IMAGEreadColorTable(_Image* image, FILE* file, int) {
    TiffEntry* map = _IMAGEgetTIFFifd(image, 320);
    int n = 1 << image->bitsPerSample;
    if (!map || map->count == 0) return -1;
    std::vector<unsigned char> raw((size_t)n * 6);
    if (fseek(file, (long)map->value, SEEK_SET) != 0 || _IMAGEfread(raw.data(), (long)raw.size(), file) != (long)raw.size())
        return -1;
    for (int i = 0; i < n; i++)
        _IMAGEsetLut(image, i, _IMAGEtifftohs(&raw[2 * (size_t)i]) >> 8, _IMAGEtifftohs(&raw[2 * ((size_t)n + i)]) >> 8,
                     _IMAGEtifftohs(&raw[2 * (2 * (size_t)n + i)]) >> 8);
    image->lutUsed = n;
    return 0;
}

// Grey ramp: entry i of a b-bit image is (2^b - 1 - i) * 255 / (2^b - 1), white for value 0.
static int _IMAGEreadGrayResponse(_Image* image, FILE*) {
    int max = (1 << image->bitsPerSample) - 1;
    if (max < 1) return 0;
    for (int i = 0; i <= max; i++) {
        int g = (max - i) * 255 / max;
        _IMAGEsetLut(image, i, g, g, g);
    }
    image->lutUsed = max + 1;
    return 0;
}

static void _IMAGEbilevelTIFF(_Image* image, FILE* file) {
    long rowBytes = ((long)image->depth * image->width + 7) / 8;
    long stride = IMAGEstride(image, image->depth);
    int rps = image->rowsPerStrip;
    bool rgb = image->photometric == 2;
    TiffEntry* offsets = _IMAGEgetTIFFifd(image, 273);
    TiffEntry* counts = _IMAGEgetTIFFifd(image, 279);
    bool computedCounts = (image->strips == 1 && image->compression == 1) || counts->count == 0;
    auto stripCount = [&](int i) -> long {
        if (!computedCounts) return (long)_valueAt(counts, i);
        int rows = rps;
        if (i == image->strips - 1 && image->height % rps) rows = image->height % rps;
        return (long)((int64_t)stride * rows * (rgb ? 3 : 1));
    };
    int fillOrder = _value(266) == 2 ? 1 : 0;

    if (rgb && image->compression == 1) {
        if (fseek(file, (long)_valueAt(offsets, 0), SEEK_SET) == 0) _IMAGEconvertRGB(image, file);
        return;
    }
    std::vector<unsigned char> rgbBuf;
    unsigned char* base = image->bits;
    long size = image->size;
    long outRowBytes = rowBytes, outStride = stride;
    int dir = image->format == 1 ? -1 : 1;
    unsigned char* first = dir < 0 ? image->bits + (int64_t)(image->height - 1) * stride : image->bits;
    if (rgb) {
        int64_t bytes = (int64_t)3 * image->width * image->height;
        if (!_IMAGEwithinLimit(bytes)) {
            ERRerrNum(nullptr, 8099, "bad bytesToAllocate");
            return;
        }
        rgbBuf.assign((size_t)bytes, 0);
        base = first = rgbBuf.data();
        size = (long)bytes;
        outRowBytes = outStride = 3L * image->width;
        dir = 1;
    }
    long fileSize = _fileSize(file);
    bool reported = false;
    auto damaged = [&]() {
        if (!reported) ERRerrNum(nullptr, 2201, "TIFF");
        reported = true;
    };
    auto unsupported = [&]() {
        if (!reported) ERRerrNum(nullptr, 2207, "compression", "TIFF");
        reported = true;
    };
    // Bytes the strips may still read. Sound strips lie in distinct parts of the file; strips that all
    // point at one long run of data that makes no pixels (LZW clear codes, PackBits no-ops) would otherwise
    // read it once per strip.
    uint64_t budget = 2 * (uint64_t)(fileSize > 0 ? fileSize : 0) + 65536;
    for (int s = 0; s < image->strips; s++) {
        int64_t firstRow = (int64_t)s * rps;
        if (firstRow >= image->height) break;
        if (budget == 0) {
            damaged();
            break;
        }
        unsigned char* at = first + dir * firstRow * outStride;
        int rows = (int)((image->height - firstRow) < rps ? image->height - firstRow : rps);
        uint32_t offset = _valueAt(offsets, s);
        if (offset >= (uint32_t)fileSize || fseek(file, (long)offset, SEEK_SET) != 0) {
            damaged();
            continue;
        }
        _ImageRows out{base, size, at, outRowBytes, outStride, dir, rows, 0};
        long count = stripCount(s);
        if (count > 0 && (uint64_t)count > budget) count = (long)budget;
        switch (image->compression) {
            case 1: {
                int n = image->strips == 1 ? image->height : (int)(count / (rowBytes > 0 ? rowBytes : 1));
                if (n > rows && image->strips > 1) n = rows;
                if (n < rows) damaged();  // a byte count too small for the strip's rows
                for (int r = 0; r < n; r++, at += dir * outStride) {
                    if (at < base || at - base > size - rowBytes) break;
                    if (_IMAGEfread(at, rowBytes, file) != rowBytes) {
                        damaged();
                        break;
                    }
                }
                break;
            }
            case 4:
                if (!rgb) _IMAGEg4mdec(image, file, at, image->width, rows, image->pad, fillOrder, dir);
                else unsupported();
                break;
            case 5:
                _IMAGElzwDec(file, count, &out);
                if (out.rows > 0) damaged();
                break;
            case 32773:
                _IMAGEunpackbits(file, count, &out);
                if (out.rows > 0) damaged();
                break;
            default:
                // Nothing is decoded; a blank image must not pass for the picture.
                unsupported();
                break;
        }
        long end = ftell(file);
        uint64_t used = end > (long)offset ? (uint64_t)(end - (long)offset) : 0;
        budget -= used < budget ? used : budget;
    }
    if (rgb) {
        _IMAGEconvertRGBfromBits(image, rgbBuf.data());
    } else if (image->photometric == 1) {
        // Group 4 strips are inverted too: their coded black runs hold the set bits, which a BlackIsZero
        // file means as white, as it does for every other compression.
        for (long i = 0; i < image->size; i++) image->bits[i] = (unsigned char)~image->bits[i];
    }
}

void _IMAGEreadTIFF(_Image* image, FILE* file) {
    _IMAGEbilevelTIFF(image, file);
    if (image->bitsPerSample == 1 && image->samplesPerPixel == 1) {
        // bilevel: the strips only
    } else if (image->photometric == 3) {
        if (_IMAGEreadColorTable(image, file, gBigEndian) != 0) ERRerrNum(nullptr, 2000, "color table not read");
    } else if (image->photometric == 0 || image->photometric == 1) {
        if (_IMAGEreadGrayResponse(image, file) != 0) ERRerrNum(nullptr, 2000, "grey response curve not read");
    }
    _freeTags();
}

int IMAGEwriteTIFF(_Image*, FILE*) {
    ERRerrNum(nullptr, 2000, "writeTIFF not yet supported");
    return 0;
}
