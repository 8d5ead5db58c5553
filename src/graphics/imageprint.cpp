// Printing raster images: the PostScript module sits below the codecs and reaches an image through the
// calls installed here. An image deeper than one bit is widened to 8 bits first, so the job gets either
// one-bit rows or one palette index a byte with the image's colour table.
#include "graphics/image.h"
#include "print/print.h"

static int _IMAGEprintAccess(_Image* image, int* depth, unsigned char** bits, int* stride, unsigned char** lut,
                             int* width, int* height) {
    if (!image || !IMAGEinqBits(image)) return -1;
    // Rows stored bottom-up (the 32-bit padding form) would print upside down.
    if (image->format == 1) return -1;
    if (IMAGEinqDepth(image) > 1 && IMAGEinqDepth(image) != 8 && !IMAGEconvertDepth(image, 8)) return -1;
    *depth = IMAGEinqDepth(image) > 1 ? 8 : 1;
    *bits = IMAGEinqBits(image);
    *stride = (int)IMAGEstride(image, *depth);
    int colours = 0, used = 0;
    *lut = *depth == 8 ? IMAGEinqLut(image, &colours, &used) : nullptr;
    *width = IMAGEinqWidth(image);
    *height = IMAGEinqHeight(image);
    return 0;
}

void IMAGEinstallPrintCalls(void) {
    static const _PrintImageCalls calls = {_IMAGEprintAccess};
    PRINTsetImageCalls(&calls);
}
