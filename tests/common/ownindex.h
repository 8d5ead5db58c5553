// Counts a query on one book's own full-text index: what every road that counts a search over a collection
// must find for that book.
#ifndef TAVORIN_TESTS_OWNINDEX_H
#define TAVORIN_TESTS_OWNINDEX_H

#include <string>

#include "engine/et.h"
#include "engine/index.h"

// The hits of a query on a book's own full-text index (-1 when the book or its index does not open), with
// the data folder given (nullptr: the engine's own).
inline long OwnIndexCount(const std::string& coll, const std::string& book, const std::string& query,
                          const char* dataDir = TAVORIN_DATA_DIR) {
    _Et* et = ETnew(coll.c_str(), book.c_str());
    if (!et) return -1;
    _Index* index = INDEXnew(dataDir, (coll + "/books/" + book + "/index").c_str(), INDEX_TYPE_QUERYING, et);
    long n = -1;
    if (index) {
        int flags = 0;
        _IndexQuery* hits = INDEXnewQuery(index, query.c_str(), &flags);
        n = hits ? INDEXgetTotalFreq(hits) : 0;
        INDEXdestroyQuery(hits);
        INDEXdestroy(index);
    }
    ETdestroy(et);
    return n;
}

#endif
