// libFuzzer target: font map files. Each input is read as a font map; every alias it could name is then
// mapped, and a request by components is walked through the map with a loader that loads nothing, so that
// every pattern of the walk is built from the mapped values.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"
#include "gui/fontmap.h"

namespace {

bool LoadNothing(void*, const char* pattern, const char* key) {
    if (strlen(pattern) >= PFONT_NAME_MAX || strlen(key) >= PFONT_NAME_MAX) abort();
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = false;
    if (!quiet) {
#ifdef TAVORIN_DEFAULT_DATA_DIR
        if (OSfile(TAVORIN_DEFAULT_DATA_DIR) == OS_FILE_DIR) OSinitData(TAVORIN_DEFAULT_DATA_DIR);
#endif
        ERRrouteErrors(nullptr, nullptr);
        quiet = true;
    }
    std::string path = std::string("/tmp/fontmap_fuzz.") + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    FontMap map;
    map.loadMapFile(path.c_str());
    if (map.pool) {
        char* alias = nullptr;
        void* value = nullptr;
        STRPOOLstartSeq(map.pool);
        while (STRPOOLnextSeq(map.pool, &alias, &value)) {
            if (!value) continue;
            char* family = alias;
            char weight = 'b', slant = 'i';
            if (!map.mapFont(&family, &weight, &slant)) abort();
            // A mapped family lives in the map's buffer and fits it; an alias of "*" leaves the family alone.
            if (family != alias && strlen(family) >= FONTMAP_NAME_MAX) abort();
            PFONTSwalk(alias, "iso8859", 'b', 'i', 12, &map, LoadNothing, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char charset[64];
    std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    PFONTScharsetOfName(name.c_str(), charset, sizeof charset);
    unlink(path.c_str());
    return 0;
}
