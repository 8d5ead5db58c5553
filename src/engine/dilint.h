// Internals of the collection index shared by its reader and its builder.
#ifndef TAVORIN_ENGINE_DILINT_H
#define TAVORIN_ENGINE_DILINT_H

#include <stdint.h>

#include <map>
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
    // Reading: what DILbookState found of each book asked about ("collection|book"), with the problem text
    // of a book that could not be read, so that a search asks the files of a book once.
    std::map<std::string, std::pair<int, std::string>> bookStates;
};

// One file a book's entry in the collection index was made from: its name (below the book's collection
// directory), its size and the digest of its bytes; and, not kept in the index, its modification time.
struct _DilBookFile {
    std::string name;
    uint64_t size = 0, digest = 0;
    int64_t modified = 0;  // seconds
    uint32_t modifiedNs = 0;
};

// Key prefix of a book's record of the files its entry was made from ("/" and the book name: no book name
// holds a "/", and no other key of the book table begins with one).
#define DIL_BOOK_FILES_KEY "/"

// The files of a book of collection directory dbase that the collection index reads to make its entry (a
// book: its full-text index; a virtual document: its file and its sub-books' indexes), with their sizes and,
// with digest set, their digests. The book's element directory, text and tag names are opened too (a book
// that cannot be read cannot be searched), but not kept: a compile writes its date in them. 0, or the error
// of the first file that cannot be opened or read (ENOENT: one that is not there; EINVAL: one that is not
// a regular file), with *problem (when given) naming the file and why.
int _DILbookFiles(const char* dbase, const char* book, bool digest, std::vector<_DilBookFile>* files,
                  std::string* problem);
// The data of a book's record of its files, and back; false for data that is not such a record (another
// layout, cut short, damaged).
std::string _DILencodeBookFiles(const std::vector<_DilBookFile>& files);
bool _DILdecodeBookFiles(const char* data, int length, std::vector<_DilBookFile>* files);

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
