// libFuzzer target: what the library window reads from others. Each input is read as a collection's
// catalogue ("booklist.txt") and as the collection list text. Every listed book must be one the catalogue
// names with data (the folder made here), every displayed name within its bounds, and every collection
// entry kept within 255 characters with no "=" in its displayed name.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "reader/bwinbooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string coll;
    if (coll.empty()) {
        OSinit(0);
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        coll = std::string("/tmp/bwin_fuzz.") + std::to_string(getpid());
        mkdir(coll.c_str(), 0700);
        mkdir((coll + "/books").c_str(), 0700);
        mkdir((coll + "/books/a").c_str(), 0700);
        mkdir((coll + "/books/a/xol").c_str(), 0700);
    }
    std::string list = coll + "/booklist.txt";
    FILE* f = fopen(list.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    bool sorted;
    for (const BwinListedBook& b : BWINlistBooks({coll}, nullptr, &sorted)) {
        if (b.name != "a" || b.place != coll) abort();
        if (b.shown.empty() || b.shown.size() > 255 + 2 + 63) abort();
    }

    std::string text((const char*)data, size);
    text = text.c_str();  // the list text ends at its first zero byte, as a C string does
    std::vector<BwinCollectionEntry> entries;
    BWINparseCollections(text.c_str(), &entries);
    for (const BwinCollectionEntry& e : entries) {
        if (e.directory.empty() || e.shown.empty()) abort();
        if (e.directory.size() + (e.aliased ? 1 + e.shown.size() : 0) > BWIN_ENTRY_MAX) abort();
        if (e.shown.find('=') != std::string::npos || e.shown.find(';') != std::string::npos) abort();
    }
    return 0;
}
