// Two-dimensional bilevel coding of ITU-T T.6 (CCITT Group 4): the decoder used for the module's own Group 4
// files, CALS files and Group 4 TIFF strips, and the encoder of the module's Group 4 files. Runs use the
// terminating and makeup codes of ITU-T T.4. Lines are held one byte a pixel (0 white, 0xFF black) at index
// 1 to width; index 0 is the imaginary white pixel before the row, and four guard pixels follow the last.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"
#include "graphics/imageint.h"

namespace {

const char* const kWhite[91] = {
    // terminating codes, runs 0 to 63
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111",
    "00101000", "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101",
    "00001010", "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101",
    "01011000", "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011",
    "00110100",
    // makeup codes, 64 to 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011"};

const char* const kBlack[91] = {
    // terminating codes, runs 0 to 63
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100",
    "0000101", "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000",
    "00001100111", "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000",
    "000011001010", "000011001011", "000011001100", "000011001101", "000001101000", "000001101001",
    "000001101010", "000001101011", "000011010010", "000011010011", "000011010100", "000011010101",
    "000011010110", "000011010111", "000001101100", "000001101101", "000011011010", "000011011011",
    "000001010100", "000001010101", "000001010110", "000001010111", "000001100100", "000001100101",
    "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010",
    "000001100110", "000001100111",
    // makeup codes, 64 to 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};

// Extended makeup codes, 1792 to 2560, shared by both colours.
const char* const kLong[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
                               "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
                               "000000011101", "000000011110", "000000011111"};

const char* const kEndOfBlock = "000000000001000000000001";

enum Kind : signed char {
    kEndOfInput = -1,
    kNoCode = 0,
    kMakeup = 1,
    kTerminating = 2,
    kEob = 3,
    kPass = 4,
    kHorizontal = 5,
    kVertical = 6,
    kExtension = 7,
    kInner = 127,
};

struct Node {
    int child[2];
    short value;
    signed char kind;
    unsigned char colour;
};

// Code trees, shared by the process: roots at 0 (modes), 1 (white runs) and 2 (black runs), then the two
// fixed nodes for "no such code" and "end of input".
enum { kModeRoot = 0, kWhiteRoot = 1, kBlackRoot = 2, kNoCodeNode = 3, kEndNode = 4, kFirstFree = 5 };
std::vector<Node> gNodes;
// For each root and each value of the next eight bits: the node reached and the bits it took.
struct Lookahead {
    int node;
    int bits;
};
Lookahead gLookahead[3][256];
bool gTreesToBuild = true;
int gTreeTop = kFirstFree;
int gRowCounter = 0;

void _IMAGEinsert(int root, const char* code, int kind, int value, int colour) {
    int n = root;
    for (const char* p = code; *p; p++) {
        int bit = *p == '1';
        if (gNodes[n].kind != kInner) return;  // a code that would extend another: not inserted
        if (gNodes[n].child[bit] < 0) {
            gNodes.push_back(Node{{-1, -1}, -1, kInner, 0});
            gNodes[n].child[bit] = (int)gNodes.size() - 1;
        }
        n = gNodes[n].child[bit];
    }
    gNodes[n].kind = (signed char)kind;
    gNodes[n].value = (short)value;
    gNodes[n].colour = (unsigned char)colour;
}

void _IMAGEsetTreeTop(int top) { gTreeTop = top; }

void _IMAGEfreeTree() {
    gNodes.resize((size_t)gTreeTop);
    for (int i = 0; i < 3; i++) gNodes[i].child[0] = gNodes[i].child[1] = -1;
}

void _buildTrees() {
    gNodes.clear();
    gNodes.reserve(512);
    for (int i = 0; i < 3; i++) gNodes.push_back(Node{{-1, -1}, -1, kInner, 0});
    gNodes.push_back(Node{{-1, -1}, -1, kNoCode, 0});
    gNodes.push_back(Node{{-1, -1}, -1, kEndOfInput, 0});
    _IMAGEsetTreeTop(kFirstFree);
    for (int i = 0; i < 64; i++) {
        _IMAGEinsert(kWhiteRoot, kWhite[i], kTerminating, i, 0xFF);
        _IMAGEinsert(kBlackRoot, kBlack[i], kTerminating, i, 0);
    }
    for (int i = 64; i < 91; i++) {
        _IMAGEinsert(kWhiteRoot, kWhite[i], kMakeup, (i - 63) * 64, 0);
        _IMAGEinsert(kBlackRoot, kBlack[i], kMakeup, (i - 63) * 64, 0xFF);
    }
    for (int i = 0; i < 13; i++) {
        _IMAGEinsert(kWhiteRoot, kLong[i], kMakeup, 1792 + i * 64, 0);
        _IMAGEinsert(kBlackRoot, kLong[i], kMakeup, 1792 + i * 64, 0xFF);
    }
    _IMAGEinsert(kWhiteRoot, kEndOfBlock, kEob, -1, 0);
    _IMAGEinsert(kBlackRoot, kEndOfBlock, kEob, -1, 0);
    _IMAGEinsert(kModeRoot, "0001", kPass, 0, 0);
    _IMAGEinsert(kModeRoot, "001", kHorizontal, 0, 0);
    _IMAGEinsert(kModeRoot, "1", kVertical, 0, 0);
    _IMAGEinsert(kModeRoot, "011", kVertical, 1, 0);
    _IMAGEinsert(kModeRoot, "000011", kVertical, 2, 0);
    _IMAGEinsert(kModeRoot, "0000011", kVertical, 3, 0);
    _IMAGEinsert(kModeRoot, "010", kVertical, -1, 0);
    _IMAGEinsert(kModeRoot, "000010", kVertical, -2, 0);
    _IMAGEinsert(kModeRoot, "0000010", kVertical, -3, 0);
    _IMAGEinsert(kModeRoot, "0000001111", kExtension, 0, 0);
    _IMAGEinsert(kModeRoot, kEndOfBlock, kEob, -1, 0);
    for (int root = 0; root < 3; root++) {
        for (int v = 0; v < 256; v++) {
            int n = root, bits = 0;
            while (bits < 8 && gNodes[n].kind == kInner) {
                int next = gNodes[n].child[(v >> (7 - bits)) & 1];
                bits++;
                if (next < 0) {
                    n = kNoCodeNode;
                    break;
                }
                n = next;
            }
            gLookahead[root][v] = Lookahead{n, bits};
        }
    }
}

// Changing element: a position and the colour of the pixel there. The next changing element after p is the
// first position after p whose pixel differs from the pixel at p; beyond the width it is width + 1, with the
// colour of the pixel found. The guard pixels alternate, so that a search from width + 1 still finds the
// colour opposite to the one there (b1 taken once more at the end of the reference line).
struct Change {
    int pos;
    unsigned char colour;
};

// The changing elements of a line, found once per line so that the searches after a0 (which only moves
// right within a row) cost nothing per code: positions 1 to width + 1 whose pixel differs from the one
// before. The last is always width + 1, whose guard pixel differs from the last pixel.
struct Changes {
    const unsigned char* line;
    int* pos;
    int n;
    int idx;  // first element after the last a0 given to seek
    int width;

    void build(const unsigned char* l) {
        line = l;
        n = 0;
        idx = 0;
        for (int q = 1; q <= width + 1; q++)
            if (l[q] != l[q - 1]) pos[n++] = q;
    }
    void seek(int a0) {
        while (idx < n && pos[idx] <= a0) idx++;
    }
    // Element k after the seek position; past the list, width + 1 with the colour beyond it.
    Change at(int k) const {
        int i = idx + k;
        return i < n ? Change{pos[i], line[pos[i]]} : Change{width + 1, line[width + 2]};
    }
    // b1 and b2 for a0 (a0 not left of the previous seek).
    void b1b2(Change a0, Change* b1, Change* b2) {
        seek(a0.pos);
        int k = at(0).colour == a0.colour ? 1 : 0;
        *b1 = at(k);
        *b2 = at(k + 1);
    }
};

// Pixels from + 1 to to - 1 get from's colour, pixel to gets to's colour.
void _IMAGEoutput(unsigned char* line, Change from, Change to) {
    if (to.pos > from.pos + 1) memset(line + from.pos + 1, from.colour, (size_t)(to.pos - from.pos - 1));
    line[to.pos] = to.colour;
}

void _setGuards(unsigned char* line, int width) {
    unsigned char a = line[width] ? 0 : 0xFF, b = line[width] ? 0xFF : 0;
    line[0] = 0;
    line[width + 1] = a;
    line[width + 2] = b;
    line[width + 3] = a;
    line[width + 4] = b;
}

struct FaxState {
    FILE* file;
    unsigned char* cursor;
    int width;
    unsigned char* ref;
    unsigned char* cur;
    int a0;
    unsigned char a0colour;
    int modeTree, whiteTree, blackTree;
    // Input bits, the next one the most significant bit of acc; avail of them are held.
    uint64_t acc;
    int avail;
    bool eof;
    int fillOrder;
    unsigned char* lines;
    Changes refChanges;
};

bool _IMAGEinitFax(FaxState* s, FILE* file, unsigned char* cursor, int width) {
    if (gTreesToBuild) {
        _buildTrees();
        gTreesToBuild = false;
    }
    s->file = file;
    s->cursor = cursor;
    s->width = width;
    // Two lines of width + 13 bytes; a width whose lines cannot be allocated decodes nothing.
    if (width <= 0 || width > (INT_MAX - 64) / 2) return false;
    s->lines = (unsigned char*)OScalloc(2 * (width + 13));
    if (!s->lines) {
        ERRerrNum(nullptr, 8000, "Group 4 lines");
        return false;
    }
    s->refChanges.pos = (int*)OSmalloc((width + 2) * (int)sizeof(int));
    if (width > INT_MAX / (int)sizeof(int) - 2 || !s->refChanges.pos) {
        OSfree(s->lines);
        OSfree(s->refChanges.pos);
        ERRerrNum(nullptr, 8000, "Group 4 lines");
        return false;
    }
    s->refChanges.width = width;
    s->ref = s->lines;
    s->cur = s->ref + width + 13;
    _setGuards(s->ref, width);
    s->refChanges.build(s->ref);
    s->a0 = 0;
    s->a0colour = 0;
    s->modeTree = kModeRoot;
    s->whiteTree = kWhiteRoot;
    s->blackTree = kBlackRoot;
    s->acc = 0;
    s->avail = 0;
    s->eof = false;
    s->fillOrder = 0;
    return true;
}

void _IMAGEendFax(FaxState* s) {
    OSfree(s->lines);
    s->lines = nullptr;
    OSfree(s->refChanges.pos);
    s->refChanges.pos = nullptr;
    _IMAGEfreeTree();
    gTreesToBuild = true;
}

// Reads bytes until at least 57 bits are held or the input ends; least-significant-first bytes are
// reversed so that acc is always read from its top.
void _fill(FaxState* s) {
    static unsigned char reversed[256];
    static bool reversedMade = false;
    if (!reversedMade) {
        for (int i = 0; i < 256; i++) {
            int r = 0;
            for (int b = 0; b < 8; b++)
                if (i & (1 << b)) r |= 0x80 >> b;
            reversed[i] = (unsigned char)r;
        }
        reversedMade = true;
    }
    while (s->avail <= 56 && !s->eof) {
        int c = getc_unlocked(s->file);
        if (c == EOF) {
            s->eof = true;
            break;
        }
        if (s->fillOrder) c = reversed[c];
        s->acc |= (uint64_t)c << (56 - s->avail);
        s->avail += 8;
    }
}

// Reads one code from a tree: the first eight bits through the tree's lookup table, the rest one bit at a
// time. A bit that leads to no child gives the fixed node of kind 0, the end of the input that of kind -1.
const Node& _IMAGEfindnext(FaxState* s, int tree) {
    if (s->avail < 8) _fill(s);
    int n = tree;
    if (s->avail >= 8) {
        const Lookahead& e = gLookahead[tree][s->acc >> 56];
        s->acc <<= e.bits;
        s->avail -= e.bits;
        n = e.node;
    }
    while (gNodes[n].kind == kInner) {
        if (s->avail == 0) {
            _fill(s);
            if (s->avail == 0) return gNodes[kEndNode];
        }
        int bit = (int)(s->acc >> 63);
        s->acc <<= 1;
        s->avail--;
        int next = gNodes[n].child[bit];
        if (next < 0) return gNodes[kNoCodeNode];
        n = next;
    }
    return gNodes[n];
}

// Decodes the two runs of a horizontal mode; the kind of the last code read.
int _IMAGEhorizontal(FaxState* s) {
    int limit = s->width + 1;
    for (int run = 0; run < 2; run++) {
        bool first = run == 0;
        for (;;) {
            const Node& n = _IMAGEfindnext(s, s->a0colour ? s->blackTree : s->whiteTree);
            if (n.kind != kMakeup && n.kind != kTerminating) return n.kind;
            long pos = (long)s->a0 + n.value + (first && s->a0 == 0 ? 1 : 0);
            if (pos > limit) pos = limit;
            _IMAGEoutput(s->cur, Change{s->a0, s->a0colour}, Change{(int)pos, n.colour});
            s->a0 = (int)pos;
            s->a0colour = n.colour;
            if (n.kind == kTerminating) break;
        }
    }
    return kTerminating;
}

// Packs a line into bits, most significant first, a black pixel a set bit.
void _packLine(const unsigned char* line, unsigned char* row, int width) {
    const unsigned char* p = line + 1;
    int full = width / 8;
    for (int i = 0; i < full; i++, p += 8)
        row[i] = (unsigned char)((p[0] & 0x80) | (p[1] & 0x40) | (p[2] & 0x20) | (p[3] & 0x10) |
                                 (p[4] & 0x08) | (p[5] & 0x04) | (p[6] & 0x02) | (p[7] & 0x01));
    if (width % 8) {
        unsigned char b = 0;
        for (int i = 0; i < width % 8; i++)
            if (p[i]) b |= (unsigned char)(0x80 >> i);
        row[full] = b;
    }
}

// Unpacks a row of bits into a line with its guard pixels.
void _IMAGEnextLine(const unsigned char* row, unsigned char* line, int width) {
    for (int x = 0; x < width; x++) line[x + 1] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0;
    _setGuards(line, width);
}

// Bit writer of the encoder.
unsigned char gOut[512];
int gOutPos = 0;
unsigned char gOutMask = 0x80;
FILE* gOutFile = nullptr;

void _putCode(const char* code) {
    for (const char* p = code; *p; p++) {
        if (*p == '1') gOut[gOutPos] |= gOutMask;
        gOutMask >>= 1;
        if (!gOutMask) {
            gOutMask = 0x80;
            if (++gOutPos == (int)sizeof gOut) {
                fwrite(gOut, 1, sizeof gOut, gOutFile);
                memset(gOut, 0, sizeof gOut);
                gOutPos = 0;
            }
        }
    }
}

void _flushCodes() {
    int n = gOutPos + (gOutMask != 0x80 ? 1 : 0);
    if (n > 0) fwrite(gOut, 1, (size_t)n, gOutFile);
    memset(gOut, 0, sizeof gOut);
    gOutPos = 0;
    gOutMask = 0x80;
}

void _putRun(int run, bool black) {
    const char* const* table = black ? kBlack : kWhite;
    int n = run / 64;
    while (n > 40) {
        _putCode(kLong[12]);
        n -= 40;
    }
    if (n > 0) _putCode(n <= 27 ? table[63 + n] : kLong[n - 28]);
    _putCode(table[run % 64]);
}

}  // namespace

const char* _IMAGEgetWhiteCode(int index) { return index >= 0 && index < 91 ? kWhite[index] : nullptr; }
const char* _IMAGEgetBlackCode(int index) { return index >= 0 && index < 91 ? kBlack[index] : nullptr; }
const char* _IMAGEgetLongCode(int index) { return index >= 0 && index < 13 ? kLong[index] : nullptr; }

void _IMAGEg4mdec(_Image* image, FILE* file, unsigned char* row, int width, int rows, int padBits,
                  int fillOrder, int dir) {
    if (!image || !file || !row || width <= 0 || rows <= 0) return;
    FaxState state;
    FaxState* s = &state;
    if (!_IMAGEinitFax(s, file, row, width)) return;
    s->fillOrder = fillOrder;
    if (dir == 0) dir = image->format == 1 ? -1 : 1;
    long stride = (((long)width + 7) / 8 + padBits / 8 - 1) / (padBits / 8) * (padBits / 8);
    long rowBytes = ((long)width + 7) / 8;
    gRowCounter = 1;
    bool partial = false;
    auto pack = [&]() {
        if (_IMAGEinside(image, s->cursor, rowBytes)) _packLine(s->cur, s->cursor, width);
        s->cursor += dir * stride;
    };
    while (gRowCounter <= rows) {
        const Node& n = _IMAGEfindnext(s, s->modeTree);
        Change a0{s->a0, s->a0colour};
        bool stop = false;
        switch (n.kind) {
            case kPass: {
                Change b1, b2;
                s->refChanges.b1b2(a0, &b1, &b2);
                _IMAGEoutput(s->cur, a0, b2);
                s->a0 = b2.pos;
                break;
            }
            case kVertical: {
                Change b1, b2;
                s->refChanges.b1b2(a0, &b1, &b2);
                int a1 = b1.pos + n.value;
                if (a1 < 1 || a1 < s->a0) {
                    ERRerrNum(nullptr, 4207, "unknown", gRowCounter);
                    stop = true;
                    break;
                }
                if (a1 > width + 1) a1 = width + 1;
                _IMAGEoutput(s->cur, a0, Change{a1, b1.colour});
                s->a0 = a1;
                s->a0colour = b1.colour;
                break;
            }
            case kHorizontal:
                if (_IMAGEhorizontal(s) != kTerminating) stop = true;
                break;
            case kEob:
                stop = true;
                break;
            case kEndOfInput:
                ERRerrNum(nullptr, 4207, "eof", gRowCounter);
                stop = true;
                break;
            case kExtension:
                ERRerrNum(nullptr, 4207, "uncompressed", gRowCounter);
                stop = true;
                break;
            default:
                ERRerrNum(nullptr, 4207, "unknown", gRowCounter);
                stop = true;
                break;
        }
        partial = s->a0 > 0;
        if (s->a0 > width) {
            gRowCounter++;
            pack();
            partial = false;
            s->a0 = 0;
            s->a0colour = 0;
            unsigned char* t = s->ref;
            s->ref = s->cur;
            s->cur = t;
            _setGuards(s->ref, width);
            s->refChanges.build(s->ref);
            memset(s->cur, 0, (size_t)width + 13);
        }
        if (stop) break;
    }
    if (partial && gRowCounter <= rows) pack();
    _IMAGEendFax(s);
}

void _IMAGEreadG4(_Image* image, FILE* file) {
    if (!image->bits || image->height <= 0) return;
    long stride = IMAGEstride(image, 1);
    unsigned char* first = image->format == 1 ? image->bits + (int64_t)(image->height - 1) * stride : image->bits;
    _IMAGEg4mdec(image, file, first, image->width, image->height, image->pad, 0);
}

int _IMAGEg4menc(FILE* stream, const unsigned char* bits, int width, int height, int padBits) {
    if (!stream || !bits || width <= 0 || height < 0) return 0;
    if (width > (INT_MAX - 64) / 2) return 0;
    unsigned char* lines = (unsigned char*)OScalloc(2 * (width + 5));
    if (!lines) {
        ERRerrNum(nullptr, 8000, "Group 4 lines");
        return 0;
    }
    int* positions = (int*)OSmalloc(2 * (width + 2) * (int)sizeof(int));
    if (width > INT_MAX / 8 - 2 || !positions) {
        OSfree(lines);
        OSfree(positions);
        ERRerrNum(nullptr, 8000, "Group 4 lines");
        return 0;
    }
    Changes refChanges{nullptr, positions, 0, 0, width}, curChanges{nullptr, positions + width + 2, 0, 0, width};
    unsigned char* ref = lines;
    unsigned char* cur = ref + width + 5;
    _setGuards(ref, width);
    fprintf(stream, "G4\n%d %d\n", width, height);
    gOutFile = stream;
    memset(gOut, 0, sizeof gOut);
    gOutPos = 0;
    gOutMask = 0x80;
    long stride = (((long)width + 7) / 8 + padBits / 8 - 1) / (padBits / 8) * (padBits / 8);
    const unsigned char* row = bits;
    refChanges.build(ref);
    for (int y = 0; y < height; y++, row += stride) {
        _IMAGEnextLine(row, cur, width);
        curChanges.build(cur);
        refChanges.idx = 0;
        Change a0{0, 0};
        while (a0.pos <= width) {
            curChanges.seek(a0.pos);
            Change a1 = curChanges.at(0);
            Change b1, b2;
            refChanges.b1b2(a0, &b1, &b2);
            if (b2.pos < a1.pos) {
                _putCode("0001");
                a0.pos = b2.pos;
            } else if (a1.pos - b1.pos >= -3 && a1.pos - b1.pos <= 3) {
                static const char* const vertical[7] = {"0000010", "000010", "010", "1",
                                                        "011",     "000011", "0000011"};
                _putCode(vertical[a1.pos - b1.pos + 3]);
                a0 = a1;
            } else {
                Change a2 = curChanges.at(1);
                _putCode("001");
                _putRun(a0.pos == 0 ? a1.pos - 1 : a1.pos - a0.pos, a0.colour != 0);
                _putRun(a2.pos - a1.pos, a1.colour != 0);
                a0 = a2;
            }
        }
        unsigned char* t = ref;
        ref = cur;
        cur = t;
        std::swap(refChanges, curChanges);
    }
    OSfree(lines);
    OSfree(positions);
    _putCode(kEndOfBlock);
    _flushCodes();
    fflush(stream);
    return ferror(stream) ? 0 : 1;
}

int IMAGEwriteG4(_Image* image, FILE* stream) {
    if (!image || !image->bits) return 0;
    if (image->depth != 1) return 0;
    return _IMAGEg4menc(stream, image->bits, image->width, image->height, image->pad);
}
