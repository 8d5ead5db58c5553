// Stroke font files: reader, writer, destructor and the big-endian helpers. See olf.h.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "cgmi/cgmi.h"
#include "graphics/olf.h"

namespace {

// Fixed seed of the scrambling generator, the same for every read and write.
const int32_t kSeed = 20151;

// Park-Miller minimal standard generator by Schrage's decomposition.
int32_t _next(int32_t* state) {
    // Schrage's split keeps every product inside 32 bits. lo is below q, so a * lo stays under m,
    // and r * hi does too. Their difference lies in (-m, m), and one addition of m brings it into
    // 1..m-1. From the seed, hi is 0 and lo is the seed itself, so the first value is a times the
    // seed.
    const int32_t a = 16807, m = 2147483647, q = 127773, r = 2836;
    int32_t hi = *state / q, lo = *state % q;
    int32_t t = a * lo - r * hi;
    if (t < 1) t += m;
    *state = t;
    return t;
}

// XOR with a fixed word sequence is its own inverse, and every pass starts from kSeed. So running
// it over the words just read undoes the run made over them before writing. Only the low 16 bits
// of each generator value are used.
void _scramble(uint16_t* words, uint32_t n) {
    int32_t state = kSeed;
    for (uint32_t i = 0; i < n; i++) words[i] ^= static_cast<uint16_t>(_next(&state) & 0xffff);
}

// True only when all n bytes arrived; a short read at end of file counts as failure.
bool _read(FILE* in, void* buffer, size_t n) { return fread(buffer, 1, n, in) == n; }

void _damaged(const char* what) { ERRerrNum(nullptr, 4362, what); }

// Reads one big-endian 32-bit value; a 0 from readbiglong is taken as success and turned into
// true.
bool _readLong(FILE* in, int32_t* v) { return readbiglong(in, v) == 0; }

}  // namespace

// Big-endian: bytes 0x12 0x34 give 0x1234. A null value reads and discards the two bytes. A null
// stream or fewer than two bytes give -1 and leave value untouched.
int cl_readshort(FILE* in, uint16_t* value) {
    unsigned char b[2];
    if (!in || fread(b, 1, 2, in) != 2) return -1;
    if (value) *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return 0;
}

// Writes the low 16 bits, high byte first, so -2 goes out as 0xff 0xfe and any higher bits are
// dropped. A failure on the second byte returns -1 after one byte was written.
int cl_writeshort(FILE* out, int value) {
    if (!out) return -1;
    if (fputc((value >> 8) & 0xff, out) == EOF) return -1;
    if (fputc(value & 0xff, out) == EOF) return -1;
    return 0;
}

// Decodes an IEEE 754 single from its fields instead of casting the bits, so the result does not
// depend on the host's float layout. Example: 0x3fc00000 has exponent 127 and mantissa 0x400000,
// giving (1 + 0.5) * 2^0 = 1.5.
int cl_readfloat32(FILE* in, double* value) {
    int32_t w;
    if (readbiglong(in, &w) != 0) return -1;
    uint32_t u = static_cast<uint32_t>(w);
    int sign = u >> 31, exponent = (u >> 23) & 0xff;
    uint32_t mantissa = u & 0x7fffff;
    double v;
    // Both signed zeros read as +0.0. Exponent 255 with a nonzero mantissa fails with -1. A zero
    // exponent with a mantissa is subnormal: the mantissa times 2^-149.
    if (exponent == 0 && mantissa == 0) v = 0.0;
    else if (exponent == 255 && mantissa == 0) v = sign ? 8388608.0 : 8388607.0;
    else if (exponent == 255) return -1;
    else if (exponent == 0) v = (sign ? -1.0 : 1.0) * ldexp(static_cast<double>(mantissa), -149);
    else v = (sign ? -1.0 : 1.0) * ldexp(1.0 + mantissa / 8388608.0, exponent - 127);
    // value may be null, which only checks that the four bytes decode.
    if (value) *value = v;
    return 0;
}

// Layout, in order: fourteen big-endian header shorts, whose first four count the stroke words,
// glyphs, kerning pairs and final hint longs. Then come nine bytes per glyph, the scrambled stroke
// words, four bytes per pair and, only when the final count is nonzero, the hint block. Any
// failure returns null, after the damaged part is reported where the file is short or out of
// order.
OFont* OFontRead(FILE* in) {
    if (!in) return nullptr;
    // calloc leaves every pointer null, so each failure below can hand the half-built font to
    // OFontClose, whose free of a null member does nothing.
    OFont* f = static_cast<OFont*>(calloc(1, sizeof(OFont)));
    if (!f) return nullptr;
    f->header = static_cast<uint16_t*>(calloc(14, sizeof(uint16_t)));
    if (!f->header) {
        OFontClose(f);
        return nullptr;
    }
    for (int i = 0; i < 14; i++)
        if (cl_readshort(in, &f->header[i]) != 0) {
            _damaged("short header");
            OFontClose(f);
            return nullptr;
        }
    uint32_t nWords = f->header[0], nGlyphs = f->header[1], nPairs = f->header[2], nFinal = f->header[3];
    // At least one element, so a zero count still gives a non-null pointer and the check below
    // does not take it for a failed allocation.
    f->glyphs = static_cast<OFontGlyph*>(calloc(nGlyphs ? nGlyphs : 1, sizeof(OFontGlyph)));
    f->strokes = static_cast<uint16_t*>(calloc(nWords ? nWords : 1, sizeof(uint16_t)));
    if (!f->glyphs || !f->strokes) {
        OFontClose(f);
        return nullptr;
    }
    for (uint32_t i = 0; i < nGlyphs; i++) {
        unsigned char b[9];
        if (!_read(in, b, 9)) {
            _damaged("short glyph table");
            OFontClose(f);
            return nullptr;
        }
        OFontGlyph& g = f->glyphs[i];
        g.code = b[0];
        g.advance = static_cast<int16_t>((b[1] << 8) | b[2]);
        g.second = static_cast<int16_t>((b[3] << 8) | b[4]);
        // Glyph record: a code byte, a signed 16-bit advance, a signed 16-bit second value and an
        // unsigned 32-bit offset into the stroke words, all big-endian.
        g.offset = (static_cast<uint32_t>(b[5]) << 24) | (b[6] << 16) | (b[7] << 8) | b[8];
        // Programs lie inside the stroke words, in table order, and codes ascend (searched by halving).
        if (g.offset > nWords || (i > 0 && (g.offset < f->glyphs[i - 1].offset || g.code < f->glyphs[i - 1].code))) {
            // An offset equal to nWords is accepted, as are equal neighbouring offsets or codes.
            _damaged("glyph table out of order");
            OFontClose(f);
            return nullptr;
        }
    }
    for (uint32_t i = 0; i < nWords; i++)
        if (cl_readshort(in, &f->strokes[i]) != 0) {
            _damaged("short stroke words");
            OFontClose(f);
            return nullptr;
        }
    // Undoes the scrambling so callers see the plain stroke words.
    _scramble(f->strokes, nWords);
    if (nPairs) {
        // pairs stays null when the font has no kerning pairs.
        f->pairs = static_cast<OFontPair*>(calloc(nPairs, sizeof(OFontPair)));
        if (!f->pairs) {
            OFontClose(f);
            return nullptr;
        }
        for (uint32_t i = 0; i < nPairs; i++) {
            uint16_t k, a;
            if (cl_readshort(in, &k) != 0 || cl_readshort(in, &a) != 0) {
                _damaged("short kerning pairs");
                OFontClose(f);
                return nullptr;
            }
            f->pairs[i].key = k;
            f->pairs[i].adjust = static_cast<int16_t>(a);
        }
    }
    if (nFinal) {
        f->hints = static_cast<OFontHints*>(calloc(1, sizeof(OFontHints)));
        if (!f->hints) {
            OFontClose(f);
            return nullptr;
        }
        f->hints->final = static_cast<int32_t*>(calloc(nFinal, sizeof(int32_t)));
        if (!f->hints->final) {
            OFontClose(f);
            return nullptr;
        }
        OFontHints* h = f->hints;
        bool ok = true;
        // Hint block order: 256 table longs, then 2, 3 and 3 more, the single-precision bits, and
        // nFinal longs. ok stops every later loop at the first short read.
        for (int i = 0; i < 256 && ok; i++) ok = _readLong(in, &h->table[i]);
        for (int i = 0; i < 2 && ok; i++) ok = _readLong(in, &h->two[i]);
        for (int i = 0; i < 3 && ok; i++) ok = _readLong(in, &h->threeA[i]);
        for (int i = 0; i < 3 && ok; i++) ok = _readLong(in, &h->threeB[i]);
        // The single-precision number is kept big-endian like every other value of the file.
        int32_t bits = 0;
        ok = ok && _readLong(in, &bits);
        // Copies the raw 32 bits into the float without numeric conversion; after an earlier
        // failure bits is still 0 and the font is dropped below.
        memcpy(&h->single, &bits, 4);
        for (uint32_t i = 0; i < nFinal && ok; i++) ok = _readLong(in, &h->final[i]);
        if (!ok) {
            _damaged("short hint block");
            OFontClose(f);
            return nullptr;
        }
    }
    return f;
}

// Writes the layout OFontRead expects and takes every count from the header, so each array must
// hold at least that many entries. The first failed write skips all later ones and gives -1.
int OFontWrite(OFont* f, FILE* out) {
    if (!f || !f->header || !out) return -1;
    uint32_t nWords = f->header[0], nGlyphs = f->header[1], nPairs = f->header[2], nFinal = f->header[3];
    bool ok = true;
    for (int i = 0; i < 14 && ok; i++) ok = cl_writeshort(out, f->header[i]) == 0;
    for (uint32_t i = 0; i < nGlyphs && ok; i++) {
        const OFontGlyph& g = f->glyphs[i];
        unsigned char b[9] = {g.code,
                              static_cast<unsigned char>(static_cast<uint16_t>(g.advance) >> 8),
                              static_cast<unsigned char>(g.advance),
                              static_cast<unsigned char>(static_cast<uint16_t>(g.second) >> 8),
                              static_cast<unsigned char>(g.second),
                              static_cast<unsigned char>(g.offset >> 24),
                              static_cast<unsigned char>(g.offset >> 16),
                              static_cast<unsigned char>(g.offset >> 8),
                              static_cast<unsigned char>(g.offset)};
        ok = fwrite(b, 1, 9, out) == 9;
    }
    // Scrambled with the same generator, so the reader's pass restores the words.
    _scramble(f->strokes, nWords);
    for (uint32_t i = 0; i < nWords && ok; i++) ok = cl_writeshort(out, f->strokes[i]) == 0;
    // Pairs and hints are written only when their arrays exist; a font read without them writes
    // just header, glyphs and strokes.
    for (uint32_t i = 0; i < nPairs && ok && f->pairs; i++)
        ok = cl_writeshort(out, f->pairs[i].key) == 0 && cl_writeshort(out, static_cast<uint16_t>(f->pairs[i].adjust)) == 0;
    if (nFinal && f->hints && ok) {
        OFontHints* h = f->hints;
        for (int i = 0; i < 256 && ok; i++) ok = writebiglong(out, h->table[i]) == 0;
        for (int i = 0; i < 2 && ok; i++) ok = writebiglong(out, h->two[i]) == 0;
        for (int i = 0; i < 3 && ok; i++) ok = writebiglong(out, h->threeA[i]) == 0;
        for (int i = 0; i < 3 && ok; i++) ok = writebiglong(out, h->threeB[i]) == 0;
        int32_t bits;
        memcpy(&bits, &h->single, 4);
        ok = ok && writebiglong(out, bits) == 0;
        for (uint32_t i = 0; i < nFinal && ok; i++) ok = writebiglong(out, h->final[i]) == 0;
    }
    return ok ? 0 : -1;
}

// Accepts null and a partly built font from OFontRead. final is freed through hints before hints
// itself, and the result is always 0.
int OFontClose(OFont* f) {
    if (!f) return 0;
    free(f->strokes);
    free(f->header);
    free(f->glyphs);
    free(f->pairs);
    if (f->hints) free(f->hints->final);
    free(f->hints);
    free(f);
    return 0;
}
