// Our CGM interpreter (placeholder header being filled in).
#ifndef TAVORIN_CGMI_CGMI_H
#define TAVORIN_CGMI_CGMI_H
#include <stdint.h>
#include <stdio.h>
// 32-bit big-endian integers: 0, or -1 at the end of the stream or when a byte cannot be written.
int readbiglong(FILE* in, int32_t* value);
int writebiglong(FILE* out, int32_t value);
#endif
