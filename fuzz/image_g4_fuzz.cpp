// libFuzzer target over the Group 4 decoder alone: the first two bytes give the width (1 to 4096), the rest
// is coded data, decoded as a module Group 4 file of 64 rows and re-encoded.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "graphics/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        OSinitData(TAVORIN_DEFAULT_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        ready = true;
    }
    if (size < 2) return 0;
    int width = ((data[0] << 8 | data[1]) % 4096) + 1;
    std::string file = "G4\n" + std::to_string(width) + " 64\n";
    file.append(reinterpret_cast<const char*>(data + 2), size - 2);
    FILE* f = fmemopen(&file[0], file.size(), "rb");
    if (!f) return 0;
    _Image* image = IMAGEnew(f, size % 2 ? 1 : 0);
    fclose(f);
    if (!image) return 0;
    FILE* out = fopen("/dev/null", "wb");
    IMAGEwriteG4(image, out);
    fclose(out);
    IMAGEdestroy(image);
    return 0;
}
