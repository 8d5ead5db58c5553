// DVI reader. See dvi.h.
#include "graphics/dvi.h"

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/err.h"
#include "base/os.h"

namespace {

// Node types made from the page opcodes.
enum {
    // Each drawing or moving page opcode becomes one node; the 0-suffixed forms (W0, X0, Y0, Z0)
    // carry no operand and reuse the register their full form last set.
    N_SET_CHAR = 0, N_SET_RULE = 1, N_PUT_CHAR = 2, N_PUT_RULE = 3, N_BOP = 4, N_EOP = 5, N_PUSH = 6,
    N_POP = 7, N_RIGHT = 8, N_W0 = 9, N_W = 10, N_X0 = 11, N_X = 12, N_DOWN = 13, N_Y0 = 14, N_Y = 15,
    N_Z0 = 16, N_Z = 17, N_FONT = 18
};

// a holds the opcode's operand (character code, distance, font number or rule width); b is used
// only for the rule height.
struct Node {
    int type;
    int32_t a, b;
};

// h and v hold the client's position, filled by the callback at each push; w, x, y and z are the
// spacing registers in DVI units.
struct State {
    double h, v;
    int32_t w, x, y, z;
};

struct Font {
    uint32_t checksum;
    int32_t scale, designSize;
    std::string fullName, shortName;
    int size;
};

const int kStateSize = 32;  // bytes a state entry takes (kept for the stack's size limit)

}  // namespace

// DVIload fills the nodes, fonts and postamble fields once; DVInextSeq then walks nodes with next,
// depth and stack, and writes each result into item.
struct _Dvi {
    void* client;
    DviPositionCallback callback;
    _Bio* stream;
    _Err* err;
    // Inclusive bounds of the region: endMark is start + length - 1.
    long start, endMark;
    std::vector<Node> nodes;
    std::map<int32_t, Font> fonts;
    std::vector<State> stack;
    int depth;
    // Postamble.
    int32_t lastBop, numerator, denominator, fileMag, maxHeightDepth, maxWidth;
    int maxStack, totalPages;
    int32_t counts[10];
    int32_t previousPage;
    int mag;  // magnification set by the client, times 1000
    // DVI units per point, truncated to an integer by DVIload.
    int scale;
    size_t next;  // current node of the item walk
    // The single item handed out by pointer; each DVInextSeq call overwrites it.
    _DviItem item;
    // Set only by DVIloadFile, so DVIdestroy destroys only a stream this object opened.
    bool ownsStream;
    int largestFontSize;
    bool failed;  // an item walk stopped on an error
};

namespace {

void _fail(_Dvi* dvi) { ERRerrNum(dvi->err, 4360, ""); }

// Reads n bytes at offset inside the region; false when they are not all there.
bool _read(_Dvi* dvi, long offset, void* buffer, int n) {
    // The last byte read is offset + n - 1 and may not pass endMark; with start 0 and length 10,
    // endMark is 9, so a 4-byte read at 6 passes and one at 7 fails.
    if (offset < dvi->start || n < 0 || offset + n - 1 > dvi->endMark) return false;
    return BIOmemRead(dvi->stream, buffer, n, offset) == n;
}

int _byte(_Dvi* dvi, long offset) {
    unsigned char c;
    // -1 keeps a failed read apart from the byte values 0 to 255.
    return _read(dvi, offset, &c, 1) ? c : -1;
}

// A signed big-endian value of 1 to 4 bytes.
bool _signed(_Dvi* dvi, long offset, int n, int32_t* value) {
    unsigned char b[4];
    if (!_read(dvi, offset, b, n)) return false;
    uint32_t u = 0;
    for (int i = 0; i < n; i++) u = (u << 8) | b[i];
    // Sign extension for short values: the bytes FF 38 give 0xFF38, the top bit is set, so the OR
    // with ~0 << 16 yields 0xFFFFFF38, which is -200.
    if (n < 4 && (b[0] & 0x80)) u |= ~0u << (8 * n);
    *value = static_cast<int32_t>(u);
    return true;
}

int32_t _be32(const unsigned char* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

// ((design / 65536) * file magnification / 1000) * scale / design, in integer arithmetic in that order.
int _fontSize(_Dvi* dvi, int32_t scale, int32_t design) {
    if (design == 0) return 0;
    // Worked example: a 10 pt design size is 655360; dividing by 65536 gives 10, fileMag 1000
    // keeps 10, scale 655360 gives 6553600, and dividing by design gives 10. Twice the scale gives
    // 20.
    int64_t s = static_cast<int64_t>(design) / 65536;
    s = s * dvi->fileMag / 1000;
    // Sizes out of all proportion (damaged definitions) count as 0.
    if (__builtin_mul_overflow(s, static_cast<int64_t>(scale), &s)) return 0;
    s /= design;
    if (s > 1000000 || s < -1000000) return 0;
    return static_cast<int>(s);
}

// Reads a font definition whose number bytes start at offset (k bytes); stores it when define is set.
// Returns the offset after the definition, or -1.
long _fontDef(_Dvi* dvi, long offset, int k, bool define, int* size) {
    int32_t number;
    if (!_signed(dvi, offset, k, &number)) return -1;
    // Font numbers of 1 to 3 bytes are unsigned: a 1-byte 0xC8 is read as -56 and masked back to
    // 200.
    if (k < 4) number &= (1 << (8 * k)) - 1;
    unsigned char b[14];
    // The 14 bytes are checksum, scale and design size (4 bytes each), then the area and name
    // lengths (1 byte each).
    if (!_read(dvi, offset + k, b, 14)) return -1;
    int areaLength = b[12], nameLength = b[13];
    // The two one-byte lengths add up to at most 510 bytes, so the name fits this buffer.
    char name[512];
    if (!_read(dvi, offset + k + 14, name, areaLength + nameLength)) return -1;
    Font f;
    f.checksum = static_cast<uint32_t>(_be32(b));
    f.scale = _be32(b + 4);
    f.designSize = _be32(b + 8);
    f.fullName.assign(name, areaLength + nameLength);
    std::string shortName(name + areaLength, nameLength);
    while (!shortName.empty() && shortName.back() >= '0' && shortName.back() <= '9') shortName.pop_back();
    f.shortName = shortName;
    f.size = _fontSize(dvi, f.scale, f.designSize);
    if (size) *size = f.size;
    // A later definition with the same number replaces the earlier one.
    if (define) dvi->fonts[number] = f;
    return offset + k + 14 + areaLength + nameLength;
}

// Finds and reads the postamble; 0 on success.
int _parsePostamble(_Dvi* dvi) {
    long p = dvi->endMark - 1;
    int c = -1;
    while (p >= dvi->start && (c = _byte(dvi, p)) == 223) p--;
    if (p < dvi->start || c != 2) {
        _fail(dvi);
        return -1;
    }
    int32_t q;
    // The four bytes before the identification byte give the postamble's offset from the region
    // start.
    if (!_signed(dvi, p - 4, 4, &q) || q < 0) {
        _fail(dvi);
        return -1;
    }
    long post = dvi->start + q;
    // A missing post opcode (248) is reported here. The fields are still read, but the function
    // returns -1 at the end.
    bool postOk = _byte(dvi, post) == 248;
    if (!postOk) _fail(dvi);
    unsigned char b[28];
    if (!_read(dvi, post + 1, b, 28)) {
        // Stops a second report when the opcode check already failed.
        if (postOk) _fail(dvi);
        return -1;
    }
    dvi->lastBop = _be32(b);
    dvi->numerator = _be32(b + 4);
    dvi->denominator = _be32(b + 8);
    dvi->fileMag = _be32(b + 12);
    dvi->maxHeightDepth = _be32(b + 16);
    dvi->maxWidth = _be32(b + 20);
    dvi->maxStack = (b[24] << 8) | b[25];
    dvi->totalPages = (b[26] << 8) | b[27];
    // The post opcode and its 28 bytes of fields end at post + 28, so the font definitions begin
    // at post + 29.
    long o = post + 29;
    int fontCount = 0;
    // Postamble font definitions are only measured for largestFontSize, not stored; the page
    // definitions store them. Nops (138) are skipped, and post_post (249) ends the list.
    for (;;) {
        int op = _byte(dvi, o);
        if (op == 138) {
            o++;
        } else if (op >= 243 && op <= 246) {
            int size = 0;
            // op - 242 gives the width of the font number: 243 has 1 byte, 246 has 4.
            o = _fontDef(dvi, o + 1, op - 242, false, &size);
            if (o < 0) {
                _fail(dvi);
                return -1;
            }
            if (size > dvi->largestFontSize) dvi->largestFontSize = size;
            fontCount++;
        } else if (op == 249) {
            break;
        } else {
            return -1;
        }
    }
    // The last page's counts and previous-page pointer.
    unsigned char counts[44];
    // After the bop opcode come ten 4-byte counts and the previous-page pointer. If they cannot be
    // read, the earlier values stay (zero after DVInew).
    if (dvi->lastBop >= 0 && _read(dvi, dvi->start + dvi->lastBop + 1, counts, 44)) {
        for (int i = 0; i < 10; i++) dvi->counts[i] = _be32(counts + 4 * i);
        dvi->previousPage = _be32(counts + 40);
    }
    return postOk ? 0 : -1;
}

// An allocation failure becomes false, and no error is reported for it.
bool _addNode(_Dvi* dvi, int type, int32_t a = 0, int32_t b = 0) {
    try {
        dvi->nodes.push_back(Node{type, a, b});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Parses the pages from the region start up to post; 0 on success.
int _parsePages(_Dvi* dvi) {
    // Parsing starts at the region start and runs to the post opcode, so the preamble (247) is met
    // first and skipped.
    long o = dvi->start;
    for (;;) {
        int op = _byte(dvi, o);
        if (op < 0) {
            _fail(dvi);
            return -1;
        }
        o++;
        int32_t v = 0, v2 = 0;
        int k = 0, type = -1;
        // Opcodes 0 to 127 set the character whose code is the opcode itself.
        if (op <= 127) {
            if (!_addNode(dvi, N_SET_CHAR, op)) return -1;
            continue;
        }
        // Opcodes 171 to 234 select fonts 0 to 63 directly.
        if (op >= 171 && op <= 234) {
            if (!_addNode(dvi, N_FONT, op - 171)) return -1;
            continue;
        }
        switch (op) {
        // k is the operand's byte count: 128 gives 1, 131 gives 4; the same pattern holds for each
        // row below.
        case 128: case 129: case 130: case 131: type = N_SET_CHAR; k = op - 127; break;
        case 133: case 134: case 135: case 136: type = N_PUT_CHAR; k = op - 132; break;
        case 143: case 144: case 145: case 146: type = N_RIGHT; k = op - 142; break;
        case 148: case 149: case 150: case 151: type = N_W; k = op - 147; break;
        case 153: case 154: case 155: case 156: type = N_X; k = op - 152; break;
        case 157: case 158: case 159: case 160: type = N_DOWN; k = op - 156; break;
        case 162: case 163: case 164: case 165: type = N_Y; k = op - 161; break;
        case 167: case 168: case 169: case 170: type = N_Z; k = op - 166; break;
        case 235: case 236: case 237: case 238: type = N_FONT; k = op - 234; break;
        case 132:
        case 137:
            // Height first, then width; the node keeps the width first.
            if (!_signed(dvi, o, 4, &v) || !_signed(dvi, o + 4, 4, &v2)) {
                _fail(dvi);
                return -1;
            }
            o += 8;
            if (!_addNode(dvi, op == 132 ? N_SET_RULE : N_PUT_RULE, v2, v)) return -1;
            continue;
        case 138: continue;
        case 139:
            if (!_addNode(dvi, N_BOP)) return -1;
            // Skips the ten counts and the previous-page pointer (44 bytes) that follow bop.
            o += 44;
            continue;
        case 140: if (!_addNode(dvi, N_EOP)) return -1; continue;
        case 141: if (!_addNode(dvi, N_PUSH)) return -1; continue;
        case 142: if (!_addNode(dvi, N_POP)) return -1; continue;
        case 147: if (!_addNode(dvi, N_W0)) return -1; continue;
        case 152: if (!_addNode(dvi, N_X0)) return -1; continue;
        case 161: if (!_addNode(dvi, N_Y0)) return -1; continue;
        case 166: if (!_addNode(dvi, N_Z0)) return -1; continue;
        case 243: case 244: case 245: case 246:
            o = _fontDef(dvi, o, op - 242, true, nullptr);
            if (o < 0) {
                _fail(dvi);
                return -1;
            }
            continue;
        case 247: {
            // After the 247 opcode come i (1 byte), num, den and mag (4 bytes each), so o + 13 is
            // the comment length k and the comment starts at o + 14.
            int len = _byte(dvi, o + 13);
            if (len < 0) {
                _fail(dvi);
                return -1;
            }
            o += 14 + len;
            continue;
        }
        // The post opcode ends the pages.
        case 248: return 0;
        // Every other opcode fails the load, specials included.
        default:
            _fail(dvi);
            return -1;
        }
        if (!_signed(dvi, o, k, &v)) {
            _fail(dvi);
            return -1;
        }
        // Character codes and font numbers of 1 to 3 bytes are unsigned, as the DVI format has them.
        if ((type == N_SET_CHAR || type == N_PUT_CHAR || type == N_FONT) && k < 4) v &= (1 << (8 * k)) - 1;
        o += k;
        if (!_addNode(dvi, type, v)) return -1;
    }
}

// Example: with scale 65536 and mag 1000, 655360 units are 10 points; with mag 2000 they are 20.
double _points(_Dvi* dvi, int32_t v) { return static_cast<double>(v) * dvi->mag / 1000.0 / dvi->scale; }

void _move(_Dvi* dvi, double dh, double dv) {
    dvi->item.type = DVI_MOVE;
    dvi->item.d[0] = dh;
    dvi->item.d[1] = dv;
}

}  // namespace

_Dvi* DVInew(void* client, DviPositionCallback callback) {
    // Value-initialized, so every plain field starts at zero.
    _Dvi* dvi = new (std::nothrow) _Dvi();
    if (!dvi) return nullptr;
    dvi->client = client;
    dvi->callback = callback;
    dvi->err = ERRnew("DVI");
    // 1000 stands for magnification 1.0.
    dvi->mag = 1000;
    return dvi;
}

void DVIdestroy(_Dvi* dvi) {
    if (!dvi) return;
    if (dvi->ownsStream) BIOdestroy(dvi->stream);
    ERRdestroy(dvi->err);
    delete dvi;
}

int DVIload(_Dvi* dvi, _Bio* stream, long start, long length) {
    // A length below 2 cannot hold the identification byte and the postamble pointer.
    if (!dvi || !stream || start < 0 || length < 2) {
        if (dvi) _fail(dvi);
        return -1;
    }
    dvi->stream = stream;
    dvi->start = start;
    dvi->endMark = start + length - 1;
    // Clears the previous load's nodes and fonts, so the same object can be loaded again.
    dvi->nodes.clear();
    dvi->fonts.clear();
    dvi->largestFontSize = 0;
    if (_parsePostamble(dvi) != 0) return -1;
    if (dvi->numerator <= 0 || dvi->denominator <= 0 || dvi->fileMag <= 0 || dvi->mag <= 0) {
        _fail(dvi);
        return -1;
    }
    // Standard TeX values (num 25400000, den 473628672, fileMag and mag 1000) give 0.01 × 6553600
    // × 1, which is 65536. The mag in effect at load is built in here; a later DVIsetMag changes
    // only the factor in _points.
    double scale = 254000.0 / dvi->numerator * (dvi->denominator / 72.27) *
                   (1000.0 / (static_cast<double>(dvi->fileMag) * dvi->mag / 1000.0));
    // Written negated so that a NaN scale is also rejected.
    if (!(scale >= 1.0 && scale < 2147483647.0)) {
        _fail(dvi);
        return -1;
    }
    dvi->scale = static_cast<int>(scale);
    try {
        // One entry for level 0, plus one for each of up to maxStack pushes.
        dvi->stack.assign(dvi->maxStack + 1, State{0, 0, 0, 0, 0, 0});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    static_assert(sizeof(State) == kStateSize, "state entries are 32 bytes");
    if (_parsePages(dvi) != 0) return -1;
    // Rewinds the item walk so DVInextSeq starts at the first node.
    DVIstartSeq(dvi);
    return 0;
}

int DVIloadFile(_Dvi* dvi, const char* path) {
    if (!dvi || !path) return -2;
    // Only a regular file: the check opens without waiting, since a FIFO without a writer would stop the
    // reader in open. The stream opens (and reopens) without waiting too, so that a FIFO put in the file's
    // place after the check cannot stop it either; on a regular file the flag changes nothing.
    FILE* probe = OSfopenRegular(path);
    struct stat st;
    bool regular = probe && fstat(fileno(probe), &st) == 0;
    if (probe) fclose(probe);
    _Bio* stream = regular ? BIOnewRegular(nullptr, path, O_RDONLY | O_NONBLOCK) : nullptr;
    if (!stream) {
        ERRerrNum(dvi->err, 2000, path);
        return -2;
    }
    if (dvi->ownsStream) BIOdestroy(dvi->stream);
    dvi->stream = stream;
    dvi->ownsStream = true;
    // A length of size + 1 makes endMark equal st_size.
    return DVIload(dvi, stream, 0, (long)st.st_size + 1);
}

void DVIsetMag(_Dvi* dvi, double m) {
    // Stored times 1000 and truncated: 1.5 becomes 1500. Non-positive or oversized values are
    // ignored.
    if (dvi && m > 0 && m * 1000 < 2147483647.0) dvi->mag = static_cast<int>(m * 1000);
}

void DVIgetGeometry(_Dvi* dvi, double* width, double* height, double* depth) {
    if (!dvi || dvi->scale <= 0) return;
    // The depth is taken from the first count of the last page.
    double w = _points(dvi, dvi->maxWidth), h = _points(dvi, dvi->maxHeightDepth), d = _points(dvi, dvi->counts[0]);
    if (h > 100000) w = h = d = 10.0;
    if (width) *width = w;
    if (height) *height = h;
    if (depth) *depth = d;
}

int DVIgetFontSize(_Dvi* dvi) { return dvi ? dvi->largestFontSize : 0; }

void DVIstartSeq(_Dvi* dvi) {
    if (!dvi) return;
    dvi->next = 0;
    dvi->depth = 0;
    dvi->failed = false;
    // Only level 0 is reset; deeper levels are overwritten by each push.
    if (!dvi->stack.empty()) dvi->stack[0] = State{0, 0, 0, 0, 0, 0};
}

bool DVInextSeq(_Dvi* dvi, _DviItem** out) {
    if (out) *out = nullptr;
    // A failed walk stays failed until DVIstartSeq clears the flag.
    if (!dvi || !out || dvi->failed || dvi->scale <= 0 || dvi->stack.empty()) return false;
    _DviItem& it = dvi->item;
    while (dvi->next < dvi->nodes.size()) {
        const Node& n = dvi->nodes[dvi->next++];
        State& s = dvi->stack[dvi->depth];
        // Zeroed first, so fields unused by the current item type read as 0.
        memset(&it, 0, sizeof it);
        switch (n.type) {
        case N_BOP:
            // bop resets the spacing registers but leaves h and v.
            s.w = s.x = s.y = s.z = 0;
            continue;
        case N_EOP: continue;
        case N_PUSH:
            // Allows at most stack.size() - 1 pushes, which is maxStack from the postamble.
            if (dvi->depth + 1 >= static_cast<int>(dvi->stack.size())) {
                _fail(dvi);
                dvi->failed = true;
                return false;
            }
            // The client's current position is saved into this level before it is copied, so the
            // matching pop hands it back.
            if (dvi->callback) dvi->callback(dvi, dvi->client, &s.h, &s.v);
            dvi->stack[dvi->depth + 1] = s;
            dvi->depth++;
            continue;
        case N_POP:
            if (dvi->depth == 0) {
                _fail(dvi);
                dvi->failed = true;
                return false;
            }
            dvi->depth--;
            // The restored h and v are the ones the client gave at the matching push.
            it.type = DVI_SET_POS;
            it.d[0] = dvi->stack[dvi->depth].h;
            it.d[1] = dvi->stack[dvi->depth].v;
            break;
        case N_RIGHT: _move(dvi, _points(dvi, n.a), 0); break;
        case N_W: s.w = n.a; _move(dvi, _points(dvi, s.w), 0); break;
        case N_W0: _move(dvi, _points(dvi, s.w), 0); break;
        case N_X: s.x = n.a; _move(dvi, _points(dvi, s.x), 0); break;
        case N_X0: _move(dvi, _points(dvi, s.x), 0); break;
        case N_DOWN: _move(dvi, 0, _points(dvi, n.a)); break;
        case N_Y: s.y = n.a; _move(dvi, 0, _points(dvi, s.y)); break;
        case N_Y0: _move(dvi, 0, _points(dvi, s.y)); break;
        case N_Z: s.z = n.a; _move(dvi, 0, _points(dvi, s.z)); break;
        case N_Z0: _move(dvi, 0, _points(dvi, s.z)); break;
        case N_SET_RULE:
        case N_PUT_RULE: {
            it.type = n.type == N_SET_RULE ? DVI_SET_RULE : DVI_PUT_RULE;
            // Rounded up in points, then clamped to ±2e9 so the value fits an int32_t.
            double w = ceil(_points(dvi, n.a)), h = ceil(_points(dvi, n.b));
            it.value[0] = w > 2e9 ? 2000000000 : w < -2e9 ? -2000000000 : static_cast<int32_t>(w);
            it.value[1] = h > 2e9 ? 2000000000 : h < -2e9 ? -2000000000 : static_cast<int32_t>(h);
            break;
        }
        case N_SET_CHAR:
        case N_PUT_CHAR:
            it.type = n.type == N_SET_CHAR ? DVI_SET_CHAR : DVI_PUT_CHAR;
            it.value[0] = n.a;
            break;
        case N_FONT: {
            // The font must have been defined earlier in the pages; postamble definitions are not
            // stored.
            auto f = dvi->fonts.find(n.a);
            if (f == dvi->fonts.end()) {
                _fail(dvi);
                dvi->failed = true;
                return false;
            }
            it.type = DVI_SELECT_FONT;
            it.fontName = f->second.fullName.c_str();
            // Example: a font size of 10 with mag 1500 gives 15.
            it.value[1] = static_cast<int32_t>(static_cast<int64_t>(f->second.size) * dvi->mag / 1000);
            break;
        }
        default:
            _fail(dvi);
            dvi->failed = true;
            return false;
        }
        *out = &it;
        return true;
    }
    // At the end of the nodes, false is returned with *out left null.
    return false;
}

int DVIinqScale(_Dvi* dvi) { return dvi ? dvi->scale : 0; }

void DVIinqPostamble(_Dvi* dvi, int32_t* numerator, int32_t* denominator, int32_t* magnification, int* maxStack,
                     int* totalPages) {
    if (!dvi) return;
    if (numerator) *numerator = dvi->numerator;
    if (denominator) *denominator = dvi->denominator;
    if (magnification) *magnification = dvi->fileMag;
    if (maxStack) *maxStack = dvi->maxStack;
    if (totalPages) *totalPages = dvi->totalPages;
}
