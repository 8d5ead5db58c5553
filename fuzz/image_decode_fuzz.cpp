// libFuzzer target over the raster image readers: the input is a whole image file of any format (the
// detection picks the reader), decoded with each padding selector and then widened, dithered and written
// back, so that every reader and every depth conversion sees damaged data.
#include <stdint.h>
#include <stdio.h>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        OSinitData(TAVORIN_DEFAULT_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        // Images of up to 1 MB: larger sizes are refused the same way as impossible ones (a 1-bit image of
        // 8 million pixels already takes seconds through every conversion here).
        IMAGEsetBufferLimit(1L << 20);
        ready = true;
    }
    if (size == 0) return 0;
    static const int selectors[] = {0, 1, 3};
    for (int selector : selectors) {
        FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!f) return 0;
        _Image* image = IMAGEnew(f, selector);
        fclose(f);
        if (!image) return 0;
        FILE* out = fopen("/dev/null", "wb");
        if (selector == 0) {
            IMAGEconvertDepth(image, 8);
            IMAGEwriteP6(image, out);
        }
        IMAGEdither(image);
        IMAGEwriteG4(image, out);
        fclose(out);
        IMAGEdestroy(image);
    }
    return 0;
}
