// CALS type 1 raster files (a 2048-byte text header, then Group 4 coded data) and the bitmap preview of
// Encapsulated PostScript Interchange (EPSI) files. Neither is written: IMAGEwriteCALS only says so.
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/err.h"
#include "graphics/image.h"
#include "graphics/imageint.h"

namespace {
const int kRecord = 128;
}

// ---------------------------------------------------------------------------------------------------------
// CALS

int _IMAGEreadCALSheader(_Image* image, FILE* file) {
    char records[4][kRecord + 1];
    fseek(file, 0, SEEK_SET);
    bool complete = fseek(file, 6 * kRecord, SEEK_SET) == 0;
    for (int i = 0; i < 4 && complete; i++) {
        complete = _IMAGEfread(records[i], kRecord, file) == kRecord;
        records[i][kRecord] = '\0';
    }
    int w = 0, h = 0;
    // Records seven to ten: "rtype: %1d", "rorient: %3d,%3d", "rpelcnt: %6d,%6d", "rdensty: %3d"; only the
    // pixel count is used.
    const char* rpel = records[2];
    if (!complete || strncmp(rpel, "rpelcnt: ", 9) != 0 || sscanf(rpel + 9, "%d,%d", &w, &h) != 2) {
        ERRerrNum(nullptr, 2201, "CALS");
        return 0;
    }
    fseek(file, 16 * kRecord, SEEK_SET);
    image->width = w;
    image->height = h;
    return 1;
}

void _IMAGEreadCALS(_Image* image, FILE* file) {
    if (!image->bits || image->height <= 0) return;
    fseek(file, 16 * kRecord, SEEK_SET);
    long stride = IMAGEstride(image, 1);
    unsigned char* first = image->format == 1 ? image->bits + (int64_t)(image->height - 1) * stride : image->bits;
    _IMAGEg4mdec(image, file, first, image->width, image->height, image->pad, 0);
}

int IMAGEwriteCALS(_Image*, FILE*) {
    ERRerrNum(nullptr, 2200);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// EPSI

int _IMAGEfileLooksLikeEPSI(FILE* file, const char* firstLine) {
    if (!firstLine || !strstr(firstLine, "EPS")) return 0;
    long here = ftell(file);
    char line[256];
    int result = 0;
    for (;;) {
        int n = _IMAGEreadLine(line, sizeof line, file);
        if (n <= 0) break;
        if (strstr(line, "BeginPreview")) {
            result = 1;
            break;
        }
        if (line[0] != '%' || line[0] == '\n') break;
    }
    fseek(file, here, SEEK_SET);
    return result;
}

int _IMAGEreadEPSIheader(_Image* image, FILE* file) {
    char line[256];
    fseek(file, 0, SEEK_SET);
    for (;;) {
        int n = _IMAGEreadLine(line, sizeof line, file);
        if (n <= 0 || line[0] == '\n') return 1;
        if (strstr(line, "BeginPreview")) break;
    }
    const char* colon = strchr(line, ':');
    long w = 0, h = 0;
    int bits = 0, lines = 0;
    if (!colon || sscanf(colon + 1, "%ld %ld %d %d", &w, &h, &bits, &lines) < 3) return 1;
    if (bits > 8) bits = 8;
    if (bits < 1 || w > INT_MAX || h > INT_MAX) return 1;  // no usable preview: a 0 x 0 image
    image->width = (int)w;
    image->height = (int)h;
    image->depth = (short)bits;
    image->lutSize = 1 << bits;
    return 1;
}

void _IMAGEreadEPSI(_Image* image, FILE* file) {
    long r = ((long)image->depth * image->width + 7) / 8;
    if (!image->bits || r <= 0 || image->height <= 0) return;
    // A 1-bit preview keeps the default table (a set bit black). Deeper previews are grey levels with 0 for
    // white and the largest value for black: without a ramp of their own every pixel would index a
    // zeroed, black entry.
    if (image->depth > 1) {
        int max = (1 << image->depth) - 1;
        for (int i = 0; i <= max; i++) {
            int g = (max - i) * 255 / max;
            _IMAGEsetLut(image, i, g, g, g);
        }
        image->lutUsed = max + 1;
    }
    int64_t total = (int64_t)r * image->height;
    if (total > image->size) return;
    int64_t at = 0;
    for (;;) {
        int c1 = getc(file);
        if (c1 == EOF) break;
        if (isspace(c1) || c1 == '%') continue;
        int c2 = getc(file);
        if (c2 == EOF || c2 == 0xFF || c2 == 'n') break;
        char hex[3] = {(char)c1, (char)c2, 0};
        unsigned int value = 0;
        if (sscanf(hex, "%x", &value) != 1) value = 0;
        int64_t pos = at < total ? at : (total - r) + (at - total) % r;
        image->bits[pos] = (unsigned char)value;
        at++;
    }
    if (at < total) ERRerrNum(nullptr, 2201, "EPSI");
}
