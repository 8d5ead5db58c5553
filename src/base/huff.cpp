// Huffman coding of book text: the fixed code tree, the encoder and a table-driven decoder.
#include "base/huff.h"

#include <stdint.h>
#include <string.h>

#include "base/err.h"
#include "base/os.h"

namespace {

// Weights of the byte values 0x20 to 0x7F, row by row; every other byte weighs 1 except NUL and LF.
const int32_t kPrintableWeights[96] = {
    186767, 3,     3702,  104,   7,      11,    119,   1338,  1285,  1324,  14,    15,    13432, 2517,  12089, 7939,
    781,    6147,  1558,  917,   641,    731,   769,   787,   2159,  1554,  1040,  444,   15647, 593,   15647, 204,
    1,      3087,  1948,  4115,  2224,   5446,  2493,  1138,  1572,  5387,  437,   577,   1645,  2393,  2394,  1758,
    8259,   136,   2102,  6010,  5822,   724,   535,   1940,  119,   432,   39,    775,   1,     775,   1,     3,
    1,      78842, 12948, 37179, 36882,  127352, 20461, 16262, 43332, 73115, 1517, 7836,  40221, 25893, 76585, 77584,
    23274,  1056,  62455, 63878, 96058,  25596, 9424,  13834, 4374,  15294, 1064,  1,     2,     1,     1,     1,
};

const int kLeaves = 256;
const int kNodes = 511;
const int kRoot = 510;
const int kInner = kNodes - kLeaves;  // 255 inner nodes: decoder states

struct _HuffNode {
    int parent;
    int left;   // branch bit 0
    int right;  // branch bit 1
    int32_t weight;
};

// One step of the decoder: the bytes produced by feeding one coded byte to the walk standing at an inner
// node, and the inner node where the walk then stands. A byte carries at most three codes (the shortest
// code has 3 bits, and the walk may enter the byte one bit short of a leaf).
struct _HuffStep {
    unsigned char out[3];
    unsigned char count;  // bytes produced, up to and including a NUL
    unsigned char next;   // inner node index (node - 256) where the walk stands afterwards
    unsigned char ended;  // 1 when a NUL was produced: the string ends in this byte
    unsigned char pad[2];
};
static_assert(sizeof(_HuffStep) == 8, "decoder steps are 8 bytes");

struct _HuffTables {
    _HuffNode nodes[kNodes];
    uint32_t code[kLeaves];  // left-aligned
    int length[kLeaves];
    _HuffStep* steps;        // kInner x 256, built on the first decode
};

_HuffTables* _HUFF__TABLES = nullptr;
bool _HUFF__CLEANUP_REGISTERED = false;

int32_t _huffWeight(int byte) {
    if (byte == 0x00) return 20000;
    if (byte == 0x0A) return 21800;
    if (byte >= 0x20 && byte <= 0x7F) return kPrintableWeights[byte - 0x20];
    return 1;
}

// Builds the tree by the fixed joining rule and the code table from it.
void _UTILhuffmanBuild(_HuffTables* t) {
    _HuffNode* n = t->nodes;
    for (int i = 0; i < kNodes; i++) {
        n[i].parent = -1;
        n[i].left = -1;
        n[i].right = -1;
        n[i].weight = i < kLeaves ? _huffWeight(i) : -1;
    }
    for (int m = kLeaves; m < kNodes; m++) {
        int a = -1, b = -1;
        for (int i = 0; i < m; i++) {
            if (n[i].weight == -1 || n[i].parent != -1) continue;
            int32_t w = n[i].weight;
            // A lighter node replaces A outright: the old A is dropped, not moved to B.
            if (a == -1 || w < n[a].weight)
                a = i;
            else if (b == -1 || w < n[b].weight)
                b = i;
        }
        if (n[b].weight >= n[a].weight) {
            n[m].left = a;
            n[m].right = b;
        } else {
            n[m].left = b;
            n[m].right = a;
        }
        n[m].weight = n[a].weight + n[b].weight;
        n[a].parent = m;
        n[b].parent = m;
    }
    for (int i = 0; i < kLeaves; i++) n[i].weight = i;

    // Codes: the branch bits from the root down, found by climbing from each leaf.
    for (int i = 0; i < kLeaves; i++) {
        uint32_t bits = 0;
        int len = 0;
        for (int c = i; n[c].parent != -1; c = n[c].parent) {
            if (n[n[c].parent].right == c) bits |= 1u << len;
            len++;
        }
        t->length[i] = len;
        t->code[i] = len ? bits << (32 - len) : 0;
    }
    t->steps = nullptr;
}

_HuffTables* _UTILhuffmanInit() {
    if (_HUFF__TABLES) return _HUFF__TABLES;
    _HuffTables* t = (_HuffTables*)OSmalloc((int)sizeof(_HuffTables));
    if (!t) {
        ERRerrNum(nullptr, 8000, "huffman tree");
        return nullptr;
    }
    _UTILhuffmanBuild(t);
    _HUFF__TABLES = t;
    if (!_HUFF__CLEANUP_REGISTERED) {
        OSregisterCleanupProc(_UTILhuffmanRelease);
        _HUFF__CLEANUP_REGISTERED = true;
    }
    return t;
}

// The decoder's step table: for every inner node and every coded byte, walk the eight bits.
bool _UTILhuffmanBuildSteps(_HuffTables* t) {
    if (t->steps) return true;
    _HuffStep* steps = (_HuffStep*)OSmalloc((int)(sizeof(_HuffStep) * kInner * 256));
    if (!steps) {
        ERRerrNum(nullptr, 8000, "huffman tree");
        return false;
    }
    const _HuffNode* n = t->nodes;
    for (int s = 0; s < kInner; s++) {
        for (int byte = 0; byte < 256; byte++) {
            _HuffStep& st = steps[s * 256 + byte];
            memset(&st, 0, sizeof st);
            int node = s + kLeaves;
            for (int mask = 0x80; mask; mask >>= 1) {
                node = (byte & mask) ? n[node].right : n[node].left;
                if (node < kLeaves) {
                    st.out[st.count++] = (unsigned char)n[node].weight;
                    if (n[node].weight == 0) {
                        st.ended = 1;
                        break;
                    }
                    node = kRoot;
                }
            }
            st.next = (unsigned char)((st.ended ? kRoot : node) - kLeaves);
        }
    }
    t->steps = steps;
    return true;
}

// Grows the caller's buffer to hold at least need bytes, doubling its physical room. On failure the old
// block is freed and the pointer cleared, as callers expect of a buffer that cannot grow.
bool _huffReserve(char** buffer, int* room, int need) {
    if (need <= *room) return true;
    int grown = *room;
    while (grown < need) grown = grown > (0x7FFFFFFF - 1) / 2 ? need : grown * 2 + 1;
    char* p = (char*)OSrealloc(*buffer, grown);
    if (!p) {
        OSfree(*buffer);
        *buffer = nullptr;
        ERRerrNum(nullptr, 2137);
        ERRerrNum(nullptr, 6500);
        return false;
    }
    *buffer = p;
    *room = grown;
    return true;
}

}  // namespace

void _UTILhuffmanRelease(void) {
    if (!_HUFF__TABLES) return;
    OSfree(_HUFF__TABLES->steps);
    OSfree(_HUFF__TABLES);
    _HUFF__TABLES = nullptr;
    // The cleanup list is emptied after it runs: the next build registers the release again.
    _HUFF__CLEANUP_REGISTERED = false;
}

int _UTILhuffmanGetCode(int byte, unsigned int* code) {
    _HuffTables* t = _UTILhuffmanInit();
    if (!t || byte < 0 || byte > 255) return 0;
    if (code) *code = t->code[byte];
    return t->length[byte];
}

int UTILhuffmanEncode(const char* text, unsigned char* output, int outputSize) {
    if (!text || !output) return 0;
    _HuffTables* t = _UTILhuffmanInit();
    if (!t) return 0;
    int limit = outputSize - 1;  // bytes that may be used
    if (limit < 1) {
        ERRerrNum(nullptr, 2138);
        return 0;
    }
    int used = 1;
    output[0] = 0;
    int free = 8;  // bits left in the current output byte
    const unsigned char* p = (const unsigned char*)text;
    for (;;) {
        unsigned c = *p;
        uint32_t code = t->code[c];
        int len = t->length[c];
        while (len > 0) {
            if (free == 0) {
                if (used >= limit) {
                    ERRerrNum(nullptr, 2138);
                    return 0;
                }
                output[used++] = 0;
                free = 8;
            }
            int take = len < free ? len : free;
            unsigned chunk = (unsigned)(code >> (32 - take));
            output[used - 1] |= (unsigned char)(chunk << (free - take));
            code <<= take;
            len -= take;
            free -= take;
        }
        if (c == 0) break;
        p++;
    }
    return used;
}

int UTILhuffmanDecode(const unsigned char* text, long length, char** buffer, int* size) {
    if (!text || !buffer || !size) return 0;
    _HuffTables* t = _UTILhuffmanInit();
    if (!t || !_UTILhuffmanBuildSteps(t)) return 0;

    if (!*buffer || *size < 1) {
        OSfree(*buffer);
        *buffer = (char*)OSmalloc(64);
        if (!*buffer) {
            ERRerrNum(nullptr, 2137);
            ERRerrNum(nullptr, 6500);
            return 0;
        }
        *size = 64;
    }
    // room: what the block physically holds; *size: what callers see. The step loop writes three bytes at
    // a time, so it runs in stretches that fit the room and grows the block between them.
    int room = *size;
    int count = 0;
    const _HuffStep* steps = t->steps;
    unsigned state = kRoot - kLeaves;
    long i = 0;
    bool ended = false;
    while (i < length && !ended) {
        if (count + 3 > room && !_huffReserve(buffer, &room, count + 3)) return 0;
        long stretch = (room - count) / 3;
        if (stretch > length - i) stretch = length - i;
        char* out = *buffer;
        const unsigned char* in = text + i;
        long k = 0;
        for (; k < stretch; k++) {
            const _HuffStep& st = steps[state * 256 + in[k]];
            memcpy(out + count, st.out, 3);
            count += st.count;
            state = st.next;
            if (st.ended) {
                ended = true;
                k++;
                break;
            }
        }
        i += k;
    }

    // The recorded size doubles each time the stored bytes reach it; the block holds that size plus one.
    long recorded = *size;
    while (count >= recorded) recorded *= 2;
    if (recorded > 0x7FFFFFFE) recorded = 0x7FFFFFFE;
    int needRoom = (int)(recorded == *size ? recorded : recorded + 1);
    if (needRoom < count + 1) needRoom = count + 1;
    if (!_huffReserve(buffer, &room, needRoom)) return 0;
    *size = (int)recorded;

    if (!ended) {
        // The record's bytes ended inside a string: hand back what was decoded, terminated, and refuse it.
        (*buffer)[count] = '\0';
        ERRerrNum(nullptr, 2139, length);
        return 0;
    }
    return count;
}
