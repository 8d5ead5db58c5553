// History clipboard property data, as any client may write it: read bounded, then written and read back
// to the same records.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "reader/hwinclip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<HwinClipRecord> records = _HWINparseRecords((const char*)data, size);
    std::string again;
    for (const HwinClipRecord& r : records) {
        if (r.title.size() > HWIN_CLIP_VALUE_MAX) abort();
        _HWINformatRecord(r, &again);
    }
    std::vector<HwinClipRecord> back = _HWINparseRecords(again.data(), again.size());
    if (back.size() != records.size()) abort();
    for (size_t i = 0; i < back.size(); i++)
        if (back[i].title != records[i].title || back[i].comment != records[i].comment ||
            back[i].eid != records[i].eid || back[i].stamp != records[i].stamp)
            abort();
    return 0;
}
