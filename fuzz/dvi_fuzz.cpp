// libFuzzer target over the DVI reader: the input is written to a scratch file, loaded, and its items
// walked to the end.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "graphics/dvi.h"

namespace {
void Store(_Dvi*, void*, double* h, double* v) {
    *h = 1;
    *v = 2;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/dvi_fuzz." + std::to_string(getpid());
    static bool quiet = (ERRrouteErrors(nullptr, nullptr), true);
    (void)quiet;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _Dvi* dvi = DVInew(nullptr, Store);
    if (DVIloadFile(dvi, path.c_str()) == 0) {
        double w, h, d;
        DVIgetGeometry(dvi, &w, &h, &d);
        DVIsetMag(dvi, 1.5);
        DVIstartSeq(dvi);
        _DviItem* item;
        while (DVInextSeq(dvi, &item)) {
        }
    }
    DVIdestroy(dvi);
    return 0;
}
