// GIF87a reader: the first image of a file, with its global or local colour table, plain or interlaced.
#include <stdint.h>
#include <string.h>

#include <memory>

#include "base/err.h"
#include "graphics/image.h"
#include "graphics/imageint.h"

namespace {

// Step results of the reader.
enum {
    kOk = 0,
    kBadScreen = -1,
    kBadBlock = -2,
    kBadSignature = -3,
    kEmptyBlock = -4,
    kShort = -5,
    kTrailer = 1,
};

struct GifState {
    FILE* file;
    int minCodeSize, clearCode, endCode, codeWidth, codeMask, prevCode;
    uint32_t acc;
    int accBits;
    unsigned char block[256];
    int blockSize, blockPos;
    int nextCode;
    int16_t prefix[4096];
    uint16_t suffix[4096];
    uint16_t stack[4097];
    int depth;
    int screenWidth, screenHeight;
    unsigned char globalFlag;
    int globalBits, globalCount;
    unsigned char global[3][256];
    int background, colourResolution, left, top, width, height;
    unsigned char localFlag;
    int localBits, localCount;
    unsigned char local[3][256];
    unsigned char interlaced;
    // A code that no encoder writes was met (beyond the next free code, or not a single value right after
    // a clear code); decoding goes on, and the image is reported as damaged at the end.
    bool badCode;
};

int _u16(const unsigned char* p) { return p[0] | (p[1] << 8); }

int _readTable(GifState* s, unsigned char table[3][256], int count) {
    unsigned char raw[768];
    if (_IMAGEfread(raw, 3L * count, s->file) != 3L * count) return kShort;
    for (int i = 0; i < count; i++) {
        table[0][i] = raw[3 * i];
        table[1][i] = raw[3 * i + 1];
        table[2][i] = raw[3 * i + 2];
    }
    return kOk;
}

// Signature and screen descriptor; the global table is read or skipped.
int _readScreen(GifState* s, bool readGlobal) {
    unsigned char b[13];
    fseek(s->file, 0, SEEK_SET);
    if (_IMAGEfread(b, 13, s->file) != 13) return kShort;
    if (memcmp(b, "GIF87a", 6) != 0) return kBadSignature;
    s->screenWidth = _u16(b + 6);
    s->screenHeight = _u16(b + 8);
    s->globalFlag = (b[10] & 0x80) != 0;
    s->colourResolution = ((b[10] >> 4) & 7) + 1;
    s->globalBits = (b[10] & 7) + 1;
    s->globalCount = 1 << s->globalBits;
    s->background = b[11];
    if (b[12] != 0) return kBadScreen;
    if (s->globalFlag) {
        if (readGlobal) return _readTable(s, s->global, s->globalCount);
        if (fseek(s->file, 3L * s->globalCount, SEEK_CUR) != 0) return kShort;
    }
    return kOk;
}

// Blocks up to the first image descriptor (read).
int _readBlocks(GifState* s) {
    for (;;) {
        int c = getc_unlocked(s->file);
        if (c == EOF) return kShort;
        if (c == ';') return kTrailer;
        if (c == '!') {
            if (getc_unlocked(s->file) == EOF) return kShort;
            for (;;) {
                int n = getc_unlocked(s->file);
                if (n == EOF) return kShort;
                if (n == 0) break;
                if (fseek(s->file, n, SEEK_CUR) != 0) return kShort;
            }
            continue;
        }
        if (c != ',') return kBadBlock;
        unsigned char d[9];
        if (_IMAGEfread(d, 9, s->file) != 9) return kShort;
        s->left = _u16(d);
        s->top = _u16(d + 2);
        s->width = _u16(d + 4);
        s->height = _u16(d + 6);
        s->localFlag = (d[8] & 0x80) != 0;
        s->interlaced = (d[8] & 0x40) != 0;
        s->localBits = (d[8] & 7) + 1;
        s->localCount = 1 << s->localBits;
        return kOk;
    }
}

void _reset(GifState* s) {
    s->codeWidth = s->minCodeSize + 1;
    s->codeMask = (1 << s->codeWidth) - 1;
    s->prevCode = -1;
    s->nextCode = s->endCode + 1;
}

// One code from the data blocks, or a negative step result.
int _readCode(GifState* s) {
    while (s->accBits < s->codeWidth) {
        if (s->blockPos >= s->blockSize) {
            int n = getc_unlocked(s->file);
            if (n == EOF) return kShort;
            if (n == 0) return kEmptyBlock;
            if (_IMAGEfread(s->block, n, s->file) != n) return kShort;
            s->blockSize = n;
            s->blockPos = 0;
        }
        s->acc |= (uint32_t)s->block[s->blockPos++] << s->accBits;
        s->accBits += 8;
    }
    int code = (int)(s->acc & (uint32_t)s->codeMask);
    s->acc >>= s->codeWidth;
    s->accBits -= s->codeWidth;
    return code;
}

// Pushes the string of a code, its first value ending on top; the first value.
int _pushString(GifState* s, int code) {
    int c = code;
    for (;;) {
        if (s->depth >= 4097) return -1;
        s->stack[s->depth++] = s->suffix[c];
        if (s->prefix[c] < 0) return s->suffix[c];
        c = s->prefix[c];
    }
}

void _addEntry(GifState* s, int value) {
    if (s->nextCode >= 4096) return;
    s->prefix[s->nextCode] = (int16_t)s->prevCode;
    s->suffix[s->nextCode] = (uint16_t)value;
    if (s->nextCode == s->codeMask && s->codeWidth < 12) {
        s->codeWidth++;
        s->codeMask = (1 << s->codeWidth) - 1;
    }
    s->nextCode++;
}

// The next pixel value, or a negative step result.
int _nextPixel(GifState* s) {
    while (s->depth == 0) {
        int code = _readCode(s);
        if (code < 0) return code;
        if (code == s->clearCode) {
            _reset(s);
            continue;
        }
        if (code == s->endCode) return kShort;
        if (code > s->nextCode || (s->prevCode < 0 && code >= s->nextCode)) s->badCode = true;
        if (s->prevCode < 0) {
            if (_pushString(s, code) < 0) return kShort;
        } else if (code < s->nextCode) {
            int first = _pushString(s, code);
            if (first < 0) return kShort;
            _addEntry(s, first);
        } else {
            // A code not yet defined stands for the next free code: the previous string and its first value.
            code = s->nextCode < 4096 ? s->nextCode : 4095;
            int slot = s->depth++;
            int first = _pushString(s, s->prevCode);
            if (first < 0) return kShort;
            s->stack[slot] = (uint16_t)first;
            _addEntry(s, first);
        }
        s->prevCode = code;
    }
    return s->stack[--s->depth];
}

std::unique_ptr<GifState> _newState(FILE* file) {
    std::unique_ptr<GifState> s(new (std::nothrow) GifState());
    if (s) s->file = file;
    return s;
}

}  // namespace

int _IMAGEreadGIFheader(_Image* image, FILE* file) {
    std::unique_ptr<GifState> s = _newState(file);
    if (!s) return 0;
    int r = _readScreen(s.get(), false);
    if (r == kOk) r = _readBlocks(s.get());
    if (r != kOk) {
        ERRerrNum(nullptr, 2201, "Gif");
        return 0;
    }
    image->width = s->width;
    image->height = s->height;
    image->depth = (short)(s->localFlag ? s->localBits : s->globalBits);
    image->lutSize = 1 << image->depth;
    return 1;
}

void _IMAGEreadGIF(_Image* image, FILE* file) {
    std::unique_ptr<GifState> st = _newState(file);
    if (!st) return;
    GifState* s = st.get();
    int r = _readScreen(s, true);
    if (r == kOk) r = _readBlocks(s);
    if (r == kOk && s->localFlag) r = _readTable(s, s->local, s->localCount);
    if (r == kOk) {
        int c = getc_unlocked(file);
        if (c == EOF) r = kShort;
        s->minCodeSize = c;
    }
    // Codes wider than 12 bits are not provided for. The header read stops at the image descriptor, so a
    // file cut in the local colour table or before the code size comes to light only here: said, rather
    // than handing back a blank image as if it were sound.
    if (r != kOk || s->minCodeSize < 1 || s->minCodeSize > 11) {
        ERRerrNum(nullptr, 2201, "Gif");
        return;
    }
    s->clearCode = 1 << s->minCodeSize;
    s->endCode = s->clearCode + 1;
    for (int i = 0; i < 4096; i++) {
        s->prefix[i] = -1;
        s->suffix[i] = (uint16_t)i;
    }
    _reset(s);

    image->width = s->width;
    image->height = s->height;
    image->depth = (short)(s->localFlag ? s->localBits : s->globalBits);
    image->lutSize = 1 << image->depth;
    bool local = s->localFlag;
    unsigned char(*table)[256] = local ? s->local : s->global;
    int entries = local ? s->localCount : (s->globalFlag ? s->globalCount : 0);
    for (int i = 0; i < entries; i++) _IMAGEsetLut(image, i, table[0][i], table[1][i], table[2][i]);
    image->lutUsed = entries;
    // The frame is decoded at its own size, but a frame that does not lie inside the logical screen is
    // damaged: said, as for any other damage.
    if ((long)s->left + s->width > s->screenWidth || (long)s->top + s->height > s->screenHeight)
        ERRerrNum(nullptr, 2201, "Gif");

    long stride = IMAGEstride(image, 8);
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    int passes = s->interlaced ? 4 : 1;
    for (int p = 0; p < passes; p++) {
        int start = s->interlaced ? kStart[p] : 0, step = s->interlaced ? kStep[p] : 1;
        for (int y = start; y < image->height; y += step) {
            int row = image->format == 1 ? image->height - 1 - y : y;
            unsigned char* out = image->bits + (int64_t)row * stride;
            if (!_IMAGEinside(image, out, image->width)) return;
            for (int x = 0; x < image->width; x++) {
                int v = _nextPixel(s);
                if (v < 0) {
                    ERRerrNum(nullptr, 2201, "Gif");
                    return;
                }
                out[x] = (unsigned char)v;
            }
        }
    }
    if (s->badCode) ERRerrNum(nullptr, 2201, "Gif");
}
