// libFuzzer target: record bases from untrusted bytes. The input is written to a file and opened without
// the magic check; then keys are looked up, every bucket walked in key order, the merged ordered walk run
// and the stop list written. Nothing may read outside the file or loop without end.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/bio.h"
#include "base/os.h"
#include "engine/ibase.h"
#include "engine/ibaseint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/ibase_fuzz." + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    _Ibase* ib = IBASEnew15readOnly(path.c_str());
    if (!ib) return 0;
    // Keys taken from the input itself, so that lookups reach the stored nodes.
    for (size_t at = 88; at < size && at < 88 + 64 * 8; at += 8) {
        size_t kl = (size_t)(data[at] % 12) + 1;
        if (kl > size - at) kl = size - at;
        char* d = nullptr;
        IBASEmatchSmallRec(ib, (const char*)data + at, (int)kl, &d, nullptr, nullptr);
        OSfree(d);
    }
    IbaseCursor* c = _IBASEnewCursor(ib);
    if (c) {
        const char* k;
        int kl;
        IbaseNode node;
        for (int i = 0; i < 100000 && _IBASEnextCursor(c, &k, &kl, &node) == 1; i++) {
        }
        _IBASEdestroyCursor(c);
    }
    std::string out = path + ".stop";
    _Bio* s = BIOnew(nullptr, out.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    if (s) {
        IBASEreproduceStopList(ib, s);
        BIOdestroy(s);
    }
    unlink(out.c_str());
    IBASEdestroyRead(ib);
    return 0;
}
