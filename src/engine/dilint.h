// Internals of the collection index shared by its reader and its builder.
#ifndef TAVORIN_ENGINE_DILINT_H
#define TAVORIN_ENGINE_DILINT_H

#include <string>
#include <vector>

#include "engine/dil.h"

struct _Ibase;

struct _Dil {
    std::string path;
    std::string dataDir;
    int mode;                // 0 reading, 1 building
    _Ibase* books;           // the book table
    _Index* freqs;
    _Index* elems;
    // Building (mode 1): the builder's state and the function that releases it, called by DILdestroy.
    void* build;
    void (*closeBuild)(_Dil* dil);
};

struct _DilQuery {
    int which;
    _IndexQuery* query;      // null for a form of a query of two forms that finds nothing
    _IndexQueryFound* cursor;
    std::string text;
    std::string dataDir;     // keyword table of the collection index, used again on a book's own index
    int flags = 0;           // the status flags of the evaluation (INDEX_FLAG_*)
    // Of a query of the elems index: the collection index's directory, whose records say which element
    // types a book lists under each name the query uses (DILqueryExactHits).
    std::string collectionIndex;
    // A query the index cannot narrow to the books that may hold hits (on the freqs index an element query,
    // an attribute condition, punctuation, a negation; on the elems index a query inside no element): every
    // book of the collection is counted on its own index.
    bool everyBook = false;
    // A query of two forms (DILnewQueryForms): the second form's query, and the hits of the words beyond
    // ASCII of each form ([0] the first's, [1] the second's), from which each book's form is chosen.
    _DilQuery* second = nullptr;
    std::vector<_IndexQuery*> probes[2];
};

#endif
