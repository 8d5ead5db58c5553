// Runs one query of the King James Bible book many times, for a profiler (callgrind, perf) to see where
// our engine's time goes without the outside engines in the same process.
//   profile_query COLLECTION BOOK DATADIR QUERY [TIMES]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "engine/et.h"
#include "engine/index.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: profile_query COLLECTION BOOK DATADIR QUERY [TIMES]\n");
        return 2;
    }
    _Et* et = ETnew(argv[1], argv[2]);
    std::string dir = std::string(argv[1]) + "/books/" + argv[2] + "/index";
    _Index* index = et ? INDEXnew(argv[3], dir.c_str(), 0, et) : nullptr;
    if (!index) {
        fprintf(stderr, "profile_query: cannot open the book or its index %s\n", dir.c_str());
        return 1;
    }
    long times = argc == 6 ? atol(argv[5]) : 20, total = 0;
    for (long i = 0; i < times; i++) {
        int flags = 0;
        _IndexQuery* q = INDEXnewQuery(index, argv[4], &flags);
        total = INDEXgetTotalFreq(q);
        INDEXdestroyQuery(q);
    }
    printf("%ld\n", total);
    INDEXdestroy(index);
    ETdestroy(et);
    return 0;
}
