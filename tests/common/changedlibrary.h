// A collection whose books changed after its collection index was built, as a keeper changes one without
// running idxforge again: a copy of the sample library with the travel book compiled again (three more
// "harbour", and "zanzibarquay", a word no book held when the index was built), the cookbook compiled
// again with every "harbour" spelled "harbxur" (its index files keep their sizes: only their bytes tell
// the compile from the one indexed) and a book "atlas" compiled and added to the book list. Every road that counts a search over a collection (the web's collection page
// and collection list, the toolkit's library queries and bkl-tool libquery, the library window's search)
// must count each book as the book's own full-text index does.
#ifndef TAVORIN_TESTS_CHANGEDLIBRARY_H
#define TAVORIN_TESTS_CHANGEDLIBRARY_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testfiles.h"
#include "common/ownindex.h"

// The searches, each counted per book: words the index counts itself, words it never saw, and queries
// every book counts on its own index.
inline const std::vector<const char*>& ChangedLibraryQueries() {
    static const std::vector<const char*> queries = {
        "harbour",              // in the index, with another count in travel and none in the cookbook now,
                                // and in atlas
        "zanzibarquay",         // only in travel's new compile
        "quayside",             // only in the added atlas
        "harbour or quayside",
        "harbour harbour",      // a phrase
        "coast",                // in books that did not change
    };
    return queries;
}

// The books of the changed library, in the order of its list.
inline const std::vector<const char*>& ChangedLibraryBooks() {
    static const std::vector<const char*> books = {"manual", "travel", "cookbook", "atlas"};
    return books;
}

// Compiles a book of the sample document type the way the build compiles the sample library.
inline std::string ChangedLibraryCompile(const std::string& source, const std::string& coll, const char* book,
                                         std::string* said) {
    int status = -1;
    std::string out = RunCommand(
        "LC_ALL=C '" TAVORIN_BINARY_DIR "/tools/mkbook/mkbook' -huffman -toc toc:90:BOOK,CHAPTER,SECTION:TITLE "
        "-toc tochtml:8:BOOK,CHAPTER,SECTION -entities " TAVORIN_SOURCE_DIR "/samples -data " TAVORIN_DATA_DIR
        " '" + source + "' '" + coll + "' " + book + " 2>&1",
        &status);
    if (said) *said = out;
    return status == 0 ? "" : std::string("mkbook ") + book + ": " + out;
}

// The sizes of a book's index files, "INDEX VOCABULARY".
inline std::string ChangedLibraryIndexSizes(const std::string& coll, const char* book) {
    std::string sizes;
    for (const char* file : {"/index/index.dat", "/index/vocab.dat"}) {
        struct stat st;
        sizes += stat((coll + "/books/" + book + file).c_str(), &st) == 0 ? std::to_string(st.st_size) + " " : "- ";
    }
    return sizes;
}

// Makes the changed library in coll (an empty folder): "" when it is made, else what failed. *said gets what
// mkbook said of the travel compile.
inline std::string MakeChangedLibrary(const std::string& coll, std::string* said = nullptr) {
    int status = -1;
    RunCommand("cp -r '" TAVORIN_BINARY_DIR "/samples/.' '" + coll + "/'", &status);
    if (status != 0) return "the sample library cannot be copied";
    std::string travel = ReadFile(TAVORIN_SOURCE_DIR "/samples/books/travel/travel.sgm");
    const std::string at = "<P>A slow train runs";
    size_t where = travel.find(at);
    if (where == std::string::npos) return "the travel source has changed";
    travel.insert(where + 3, "Zanzibarquay harbour, harbour and harbour. ");
    WriteFile(coll + "/travel2.sgm", travel);
    std::string failed = ChangedLibraryCompile(coll + "/travel2.sgm", coll, "travel", said);
    if (!failed.empty()) return failed;
    std::string cookbook = ReadFile(TAVORIN_SOURCE_DIR "/samples/books/cookbook/cookbook.sgm");
    for (const char* from : {"harbour", "Harbour"})
        for (size_t at = cookbook.find(from); at != std::string::npos; at = cookbook.find(from, at + 1))
            cookbook[at + 5] = 'x';
    WriteFile(coll + "/cookbook2.sgm", cookbook);
    std::string sizes = ChangedLibraryIndexSizes(coll, "cookbook");
    failed = ChangedLibraryCompile(coll + "/cookbook2.sgm", coll, "cookbook", nullptr);
    if (!failed.empty()) return failed;
    if (ChangedLibraryIndexSizes(coll, "cookbook") != sizes) return "the cookbook's index changed its size";
    WriteFile(coll + "/atlas.sgm",
              "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Atlas of Quays</TITLE><CHAPTER><TITLE>Quays"
              "</TITLE>\n<P>The quayside of the harbour, and the harbour light.</P></CHAPTER></BOOK>\n");
    failed = ChangedLibraryCompile(coll + "/atlas.sgm", coll, "atlas", nullptr);
    if (!failed.empty()) return failed;
    std::string list = ReadFile(coll + "/booklist.txt");
    size_t end = list.find("</BOOKLIST>");
    if (end == std::string::npos) return "the sample book list has changed";
    list.insert(end, "<BOOK NAME=\"atlas\" ALIAS=\"Atlas of Quays\">\n");
    WriteFile(coll + "/booklist.txt", list);
    return "";
}

// Builds the changed library's collection index again, as the build indexes the sample library: "" when
// idxforge went through, else what it said.
inline std::string IndexChangedLibrary(const std::string& coll) {
    int status = -1;
    std::string out = RunCommand("LC_ALL=C XOLRC=/dev/null '" TAVORIN_BINARY_DIR "/src/indexer/idxforge' -col '" + coll +
                                     "' -data_dir '" TAVORIN_DATA_DIR "' '" TAVORIN_SOURCE_DIR
                                     "/tools/mkbook/sample-index.txt' 2>&1",
                                 &status);
    return status == 0 ? "" : out;
}

#endif
