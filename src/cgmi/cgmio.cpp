// Big-endian 32-bit integers on streams, shared by metafile reading and the stroke-font files.
#include <stdint.h>
#include <stdio.h>

#include "cgmi/cgmi.h"

// Reads four bytes, most significant first, and returns 0; returns -1 for a null stream or a short
// read, leaving *value unchanged.
int readbiglong(FILE* in, int32_t* value) {
    unsigned char b[4];
    if (!in || fread(b, 1, 4, in) != 4) return -1;
    // A null value only consumes the four bytes; bytes 00 00 01 02 give 258.
    if (value)
        *value = static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                                      (static_cast<uint32_t>(b[2]) << 8) | b[3]);
    return 0;
}

int writebiglong(FILE* out, int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    // The uint32_t cast keeps the two's-complement bits, so -1 is written as FF FF FF FF.
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    if (!out || fwrite(b, 1, 4, out) != 4) return -1;
    return 0;
}
