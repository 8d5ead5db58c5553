// Internals of the collection index shared by its reader and its builder.
#ifndef TAVORIN_ENGINE_DILINT_H
#define TAVORIN_ENGINE_DILINT_H

#include <stdint.h>

#include <functional>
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
    // Reading: what DILbookState found of each collection folder asked about: whether its "books" folder is
    // as the build found it, and each book's state, with the problem text of a book that could not be read,
    // so that a search asks the files of a book once.
    struct Collection {
        bool asBuilt = false, allOpen = false;
        std::map<std::string, std::pair<int, std::string>, std::less<>> books;
    };
    std::map<std::string, Collection, std::less<>> collections;
    // The range of the book looked up last (found or not), which a count looks up again at once.
    std::string rangeBook;
    bool rangeFound = false;
    uint32_t rangeFirst = 0, rangeLast = 0;
};

// One file a book's entry in the collection index was made from: its name (below the book's collection
// directory), its size and the digest of its bytes, and which file it is on its disk: its inode number and
// change time (the time the system sets at every change of the file, its data or its mode, and that no
// user can set), by which a later look knows the very same file unchanged without reading it. A file
// without that identity (inode 0) is known by its digest alone. Not kept in the index: its modification
// time.
struct _DilBookFile {
    std::string name;
    uint64_t size = 0, digest = 0;
    uint64_t inode = 0;
    int64_t changed = 0;     // seconds
    uint32_t changedNs = 0;
    int64_t modified = 0;    // seconds
    uint32_t modifiedNs = 0;
};

// A book's record in the collection index: the files its entry was made from; the identity (inode number
// and change time) of the book's folder, which a compile replaces as a whole and whose change time moves
// when an entry of it is added, removed or replaced (inode 0: not kept; never for a virtual document, whose
// books have folders of their own); and whether every user could reach and read those files (their folders
// searchable and they readable by all, all of them in the book's own collection), so that whoever searches
// can read them while they are as the build found them.
struct _DilBookRecord {
    std::vector<_DilBookFile> files;
    _DilBookFile folder;
    bool open = false;
};

// Key prefix of a book's record ("/" and the book name: no book name holds a "/", and no other key of the
// book table begins with one). The prefix alone keys the record of the collection: the identity of its
// "books" folder as the build found it before it looked at the first book (not kept when it changed in the
// step of the file system's clock in which the build began), and whether every book the build added was
// open to every user.
#define DIL_BOOK_FILES_KEY "/"

// The record of a book of collection directory dbase as it is now: the files the collection index reads
// to make its entry (a book: its full-text index; a virtual document: its file and its sub-books' indexes),
// with their sizes and file-system identities. The book's element directory, text and tag names are looked
// at too (a book that cannot be read cannot be searched), but not kept: a compile writes its date in them.
// A file is read whole for its digest only when asked: every file with `record` null (a build, which also
// takes the book's folder and whether it is open to every user); else a file that `record` holds at the
// same place under the same name and size, but that is not the very file the record names (a copy, a
// compile of the same size): so a book that is as the record took it costs a look at its files, never a
// read. 0, or the error of the first file that cannot be looked at or read (ENOENT: one that is not there;
// EINVAL: one that is not a regular file), with *problem (when given) naming the file and why.
int _DILbookFiles(const char* dbase, const char* book, const _DilBookRecord* record, _DilBookRecord* now,
                  std::string* problem);
// Whether a file (or folder) as it is now is the very one a record took: the same inode, change time and
// size.
bool _DILsameFile(const _DilBookFile& now, const _DilBookFile& then);
// The identity of a folder as a record keeps it: 0 with *folder's inode and change time set, or the error
// of its stat.
int _DILfolderNow(const std::string& path, _DilBookFile* folder);
// The data of a book's record, and back; false for data that is not such a record (another layout, cut
// short, damaged). A record of the layout before file-system identities were kept reads with none. The same
// for the record of the collection (its "books" folder never of inode 0).
std::string _DILencodeBookFiles(const _DilBookRecord& record);
bool _DILdecodeBookFiles(const char* data, int length, _DilBookRecord* record);
std::string _DILencodeCollection(const _DilBookFile& books, bool allOpen);
bool _DILdecodeCollection(const char* data, int length, _DilBookFile* books, bool* allOpen);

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
