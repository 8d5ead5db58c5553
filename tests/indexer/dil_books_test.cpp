// Which compile of a book a collection index holds: a book compiled again, added, changed in place or
// copied is told by what its files are, not by their names or their times, and a book left as it was is
// known without reading its index; an index built before the books' files were kept is still read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/dil.h"
#include "engine/dilint.h"
#include "engine/ibase.h"
#include "indexer/dilbuild.h"

namespace {

int State(const std::string& coll, const char* book) {
    _Dil* dil = DILnew((coll + "/libidx").c_str());
    EXPECT_NE(dil, nullptr) << coll;
    int state = DILbookState(dil, coll.c_str(), book);
    DILdestroy(dil);
    return state;
}

const TestBook kOne = {"one", "<p>harbour and coast</p>"};
const TestBook kTwo = {"two", "<p>coast road by the harbour</p>"};

// A collection of the books one and two and its index.
std::string Indexed(const char* name) {
    std::string coll = MakeScratchDir(name);
    EXPECT_EQ(CompileCollection(coll, {kOne, kTwo}), "");
    return coll;
}

// Compiles a book into an indexed collection, after which the index holds it so (DIL_BOOK_*); mkbook asks
// for the collection index to be built again exactly when the index does not hold the book as it is
// compiled now.
void Recompile(const std::string& coll, const TestBook& book, int state) {
    std::string said;
    EXPECT_EQ(CompileBook(coll, book, &said), "");
    EXPECT_EQ(said.find("was built before this compile of " + std::string(book.name)) != std::string::npos,
              state != DIL_BOOK_CURRENT)
        << said;
    EXPECT_EQ(State(coll, book.name), state);
}

// The sizes of a book's index files, "index.dat vocab.dat".
std::string IndexSizes(const std::string& coll, const char* book) {
    return RunCommand("stat -c %s '" + coll + "/books/" + book + "/index/index.dat' '" + coll + "/books/" + book +
                      "/index/vocab.dat' | tr '\\n' ' '");
}

// The bytes this process has read from files so far.
long long BytesRead() {
    FILE* f = fopen("/proc/self/io", "r");
    long long n = -1;
    char line[128];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "rchar: %lld", &n) == 1) break;
    if (f) fclose(f);
    return n;
}

}  // namespace

// What the index holds of each book after the changes a keeper makes: a compile with other words, a book
// added, bytes changed in place with the file's time set back, a copy of the whole collection, files only
// touched, a compile of the same source again.
TEST(DilBooks, TheIndexedCompileIsKnownByWhatItIs) {
    struct Case {
        const char* name;
        std::string (*change)(const std::string& coll);  // a shell command, or "" when done here
        int one, two;                                     // the states of the books afterwards
        int three;                                        // of a book "three", when one is made
    } cases[] = {
        {"nothing changed", [](const std::string&) { return std::string(); }, DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, 0},
        {"two compiled again with other words",
         [](const std::string& coll) {
             Recompile(coll, {"two", "<p>coast road by the harbour and the zanzibarquay</p>"}, DIL_BOOK_CHANGED);
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CHANGED, 0},
        // Index files of the same sizes, of other words: only the bytes tell.
        {"two compiled again with a word of the same length changed",
         [](const std::string& coll) {
             std::string sizes = IndexSizes(coll, "two");
             Recompile(coll, {"two", "<p>toast road by the harbour</p>"}, DIL_BOOK_CHANGED);
             EXPECT_EQ(IndexSizes(coll, "two"), sizes);
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CHANGED, 0},
        {"three added",
         [](const std::string& coll) {
             Recompile(coll, {"three", "<p>harbour</p>"}, DIL_BOOK_NOT_INDEXED);
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, DIL_BOOK_NOT_INDEXED},
        // A book is known by its folder, which every compile replaces: a change made by hand inside it, in
        // place, is not looked for while the folder (or the collection's books folder) is the one indexed.
        {"a byte of two's index changed in place",
         [](const std::string& coll) {
             return "printf 'X' | dd of='" + coll + "/books/two/index/vocab.dat' bs=1 seek=3 conv=notrunc 2>/dev/null";
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, 0},
        // Once neither the collection's books folder nor the book's is the one indexed, its files are looked
        // at: the same size and the same modification time, and only the bytes tell.
        {"a byte of two's index changed, its time set back, a folder added to two and to the books",
         [](const std::string& coll) {
             std::string f = coll + "/books/two/index/vocab.dat";
             return "cp -p '" + f + "' '" + coll + "/was' && printf 'X' | dd of='" + f +
                    "' bs=1 seek=3 conv=notrunc 2>/dev/null && touch -r '" + coll + "/was' '" + f + "' && mkdir '" +
                    coll + "/books/two/styles' '" + coll + "/books/other'";
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CHANGED, 0},
        {"the collection copied",
         [](const std::string& coll) { return "cp -r '" + coll + "' '" + coll + ".copy' && rm -r '" + coll +
                                              "' && mv '" + coll + ".copy' '" + coll + "'"; },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, 0},
        {"files of one touched",
         [](const std::string& coll) {
             return "touch '" + coll + "/books/one/xol/one.edr' '" + coll + "/books/one/index/index.dat'";
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, 0},
        // The same words and elements: the same index, whatever the date the compile writes in the book.
        // A virtual document of both books: its entry is made from their indexes.
        {"a virtual document of both, two compiled again",
         [](const std::string& coll) {
             WriteFile(coll + "/books/both/both.vdd", "<SUBDOC name=\"one\">\n<SUBDOC name=\"two\">\n");
             int status = -1;
             RunCommand("XOLRC=/dev/null '" TAVORIN_BINARY_DIR "/src/indexer/idxforge' -col '" + coll +
                            "' -data_dir " TAVORIN_DATA_DIR " >/dev/null 2>&1",
                        &status);
             EXPECT_EQ(status, 0);
             EXPECT_EQ(State(coll, "both"), DIL_BOOK_CURRENT);
             EXPECT_EQ(CompileBook(coll, {"two", "<p>coast road by the harbour and the zanzibarquay</p>"}), "");
             EXPECT_EQ(State(coll, "both"), DIL_BOOK_CHANGED);
             // It is counted on its books' indexes as they are now.
             _Dil* dil = DILnew((coll + "/libidx").c_str());
             int flags = 0;
             _DilQuery* q = DILnewQuery(dil, "harbour", DIL_KEEP_EMPTY, &flags);
             long count = -1;
             EXPECT_EQ(DILcountBook(dil, q, coll.c_str(), "both", &count), 1);
             EXPECT_EQ(count, 2);
             DILdestroyQuery(q);
             q = DILnewQuery(dil, "zanzibarquay", DIL_KEEP_EMPTY, &flags);
             EXPECT_EQ(DILcountBook(dil, q, coll.c_str(), "both", &count), 1);
             EXPECT_EQ(count, 1);
             DILdestroyQuery(q);
             DILdestroy(dil);
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CHANGED, 0},
        {"one compiled again from its source",
         [](const std::string& coll) {
             Recompile(coll, kOne, DIL_BOOK_CURRENT);
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string coll = Indexed("books");
        std::string command = k.change(coll);
        if (!command.empty()) {
            int status = -1;
            RunCommand(command, &status);
            ASSERT_EQ(status, 0) << command;
        }
        EXPECT_EQ(State(coll, "one"), k.one);
        EXPECT_EQ(State(coll, "two"), k.two);
        if (k.three) {
            EXPECT_EQ(State(coll, "three"), k.three);
        }
    }
}

// An index built before the books' files were kept opens and counts as ever: a book whose files are
// older than its book table is the one indexed, one compiled after it is not. So does one whose records
// hold sizes and digests only (no inode numbers and times). A record of a book's files that does not read
// is no proof of the book's compile either.
TEST(DilBooks, IndexesWithoutOrWithDamagedRecordsOfFiles) {
    std::string coll = Indexed("older");
    std::string table = coll + "/libidx/books.lst";
    // The book table as it was written before: the ranges and numbers of the books, nothing else.
    _Ibase* books = IBASEnewRead(table.c_str(), 1);
    ASSERT_NE(books, nullptr);
    std::vector<std::string> keys, data;
    for (const char* book : {"one", "two"}) {
        char* range = nullptr;
        int n = IBASEmatchSmallRec(books, book, (int)strlen(book), &range, nullptr, nullptr);
        ASSERT_EQ(n, 8) << book;
        unsigned long first = ((unsigned long)(unsigned char)range[0] << 24) | ((unsigned char)range[1] << 16) |
                              ((unsigned char)range[2] << 8) | (unsigned char)range[3];
        keys.push_back(book);
        data.push_back(std::string(range, 8));
        keys.push_back(std::to_string(first));
        data.push_back(book);
        free(range);
        // The files were kept.
        std::string key = DIL_BOOK_FILES_KEY + std::string(book);
        EXPECT_GT(IBASEmatchSmallRec(books, key.c_str(), (int)key.size(), nullptr, nullptr, nullptr), 0);
    }
    IBASEdestroyRead(books);
    std::vector<IbaseRecord> records;
    for (size_t i = 0; i < keys.size(); i++)
        records.push_back({keys[i].c_str(), (int)keys[i].size(), data[i].c_str(), (int)data[i].size(), 0, 0});
    ASSERT_EQ(IBASEwriteWhole(table.c_str(), nullptr, 10, records.data(), (long)records.size(), nullptr, nullptr), 0);
    EXPECT_EQ(State(coll, "one"), DIL_BOOK_CURRENT);
    EXPECT_EQ(State(coll, "two"), DIL_BOOK_CURRENT);
    ASSERT_EQ(CompileBook(coll, {"two", "<p>coast road by the harbour and the zanzibarquay</p>"}), "");
    EXPECT_EQ(State(coll, "one"), DIL_BOOK_CURRENT);
    EXPECT_EQ(State(coll, "two"), DIL_BOOK_CHANGED);
    _Dil* dil = DILnew((coll + "/libidx").c_str());
    ASSERT_NE(dil, nullptr);
    int flags = 0;
    _DilQuery* q = DILnewQuery(dil, "zanzibarquay", DIL_KEEP_EMPTY, &flags);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(flags & INDEX_FLAG_EMPTY, 0);
    long count = -1;
    EXPECT_EQ(DILcountBook(dil, q, coll.c_str(), "two", &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(DILcountBook(dil, q, coll.c_str(), "one", &count), 1);
    EXPECT_EQ(count, 0);
    DILdestroyQuery(q);
    DILdestroy(dil);

    // Records of the layout that kept sizes and digests only: each book is known by its digests.
    std::vector<std::string> files(2);
    for (int i = 0; i < 2; i++) {
        const char* book = i ? "two" : "one";
        _DilBookRecord record;
        ASSERT_EQ(_DILbookFiles(coll.c_str(), book, nullptr, &record, nullptr), 0) << book;
        const std::vector<_DilBookFile>& taken = record.files;
        auto put = [&](uint64_t v, int bytes) {
            for (int b = bytes - 1; b >= 0; b--) files[i].push_back((char)(unsigned char)(v >> (8 * b)));
        };
        put(1, 4);
        put(taken.size(), 4);
        for (const _DilBookFile& f : taken) {
            put(f.name.size(), 4);
            files[i] += f.name;
            put(f.size, 8);
            put(f.digest, 8);
        }
    }
    std::vector<IbaseRecord> older = records;
    older.push_back({"/one", 4, files[0].data(), (int)files[0].size(), 0, 0});
    older.push_back({"/two", 4, files[1].data(), (int)files[1].size(), 0, 0});
    ASSERT_EQ(IBASEwriteWhole(table.c_str(), nullptr, 10, older.data(), (long)older.size(), nullptr, nullptr), 0);
    EXPECT_EQ(State(coll, "one"), DIL_BOOK_CURRENT);
    EXPECT_EQ(State(coll, "two"), DIL_BOOK_CURRENT);
    ASSERT_EQ(CompileBook(coll, {"two", "<p>toast road by the harbour and the zanzibarquay</p>"}), "");
    EXPECT_EQ(State(coll, "two"), DIL_BOOK_CHANGED);

    // A damaged record of one's files: the book counts on its own index.
    records.push_back({"/one", 4, "\x00\x00\x00\x01garbage", 11, 0, 0});
    ASSERT_EQ(IBASEwriteWhole(table.c_str(), nullptr, 10, records.data(), (long)records.size(), nullptr, nullptr), 0);
    EXPECT_EQ(State(coll, "one"), DIL_BOOK_CHANGED);
}

// A book the index holds is known without reading its index, and mostly without a look at its files: while
// its collection's books folder is the one the build found (no book compiled, added or removed since), or
// else its own folder is; only a book whose folder is not is looked at, and its index is read whole only
// where a file is not the one indexed but may hold its bytes (its name and size are the record's): a copy,
// a file touched, a compile of the same sizes. A compile of other sizes is known without a read.
TEST(DilBooks, ABookIsReadOnlyWhereItIsNotTheFileIndexed) {
    // A book whose index is large beside what a look into the book table reads.
    std::string words;
    for (int i = 0; i < 6000; i++) words += "w" + std::to_string(100000 + i) + (i % 9 ? " " : "</p>\n<p>");
    const TestBook big = {"big", "<p>" + words + "</p>"};
    TestBook sameSizes = big, otherSizes = big;
    sameSizes.body.replace(sameSizes.body.find("w100001"), 7, "v100001");
    otherSizes.body += "<p>zanzibarquay</p>";
    const std::string touch = "touch '$C/books/big/index/index.dat'", other = "mkdir '$C/books/other'",
                      within = "mkdir '$C/books/big/styles'";
    struct Case {
        const char* name;
        std::string command;         // $C the collection; or ""
        const TestBook* recompiled;  // or null
        int state;
        bool read;  // the big index read whole
    } cases[] = {
        {"nothing changed", "", nullptr, DIL_BOOK_CURRENT, false},
        {"its index touched", touch, nullptr, DIL_BOOK_CURRENT, false},
        {"its index touched, another book added", touch + " && " + other, nullptr, DIL_BOOK_CURRENT, false},
        {"a folder added to it, another book added", within + " && " + other, nullptr, DIL_BOOK_CURRENT, false},
        {"its index touched, a folder added to it, another book added", touch + " && " + within + " && " + other,
         nullptr, DIL_BOOK_CURRENT, true},
        {"the collection copied", "cp -r '$C' '$C.copy' && rm -r '$C' && mv '$C.copy' '$C'", nullptr,
         DIL_BOOK_CURRENT, true},
        {"compiled again, the same sizes", "", &sameSizes, DIL_BOOK_CHANGED, true},
        {"compiled again, other sizes", "", &otherSizes, DIL_BOOK_CHANGED, false},
        {"compiled again from its source", "", &big, DIL_BOOK_CURRENT, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string coll = MakeScratchDir("reads");
        ASSERT_EQ(CompileCollection(coll, {big, kTwo}), "");
        struct stat index;
        ASSERT_EQ(stat((coll + "/books/big/index/index.dat").c_str(), &index), 0);
        ASSERT_GT(index.st_size, 100000);
        std::string command = k.command;
        for (size_t at = command.find("$C"); at != std::string::npos; at = command.find("$C"))
            command.replace(at, 2, coll);
        if (!command.empty()) {
            int status = -1;
            RunCommand(command, &status);
            ASSERT_EQ(status, 0) << command;
        }
        if (k.recompiled) {
            std::string sizes = IndexSizes(coll, "big");
            Recompile(coll, *k.recompiled, k.state);
            EXPECT_EQ(IndexSizes(coll, "big") == sizes, k.recompiled != &otherSizes);
        }
        _Dil* dil = DILnew((coll + "/libidx").c_str());
        ASSERT_NE(dil, nullptr);
        long long before = BytesRead();
        EXPECT_EQ(DILbookState(dil, coll.c_str(), "big"), k.state);
        long long read = BytesRead() - before;
        DILdestroy(dil);
        if (k.read) {
            EXPECT_GE(read, (long long)index.st_size);
        } else {
            EXPECT_LT(read, (long long)index.st_size / 10);
        }
    }
}

// A book's files changed after the build began to look at books (a compile running beside it) are kept
// without their identity: their time is not yet a time no other file can have, and such a file is known by
// its digest alone. The files of a book compiled before keep theirs. So does the collection's books folder.
TEST(DilBooks, FilesChangedDuringTheBuildAreKnownByTheirDigests) {
    std::string coll = MakeScratchDir("during");
    ASSERT_EQ(CompileBook(coll, kOne), "");
    ASSERT_EQ(CompileBook(coll, kTwo), "");
    PassTheFileClock(coll);
    _Dil* dil = DILnew((coll + "/libidx").c_str(), 1);
    ASSERT_EQ(DILstartBuilding(dil), 1);
    ASSERT_EQ(mkdir((coll + "/books/.late").c_str(), 0755), 0);
    EXPECT_EQ(DILaddBook(dil, 0, coll.c_str(), "one", nullptr), DIL_ADDED);
    ASSERT_EQ(chmod((coll + "/books/two/index/vocab.dat").c_str(), 0640), 0);
    EXPECT_EQ(DILaddBook(dil, 0, coll.c_str(), "two", nullptr), DIL_ADDED);
    EXPECT_EQ(DILdoneBuilding(dil), 1);
    DILdestroy(dil);
    _Ibase* books = IBASEnewRead((coll + "/libidx/books.lst").c_str(), 1);
    ASSERT_NE(books, nullptr);
    _DilBookRecord records[2];
    for (int i = 0; i < 2; i++) {
        std::string key = DIL_BOOK_FILES_KEY + std::string(i ? "two" : "one");
        char* data = nullptr;
        int n = IBASEmatchSmallRec(books, key.c_str(), (int)key.size(), &data, nullptr, nullptr);
        ASSERT_GT(n, 0) << key;
        EXPECT_TRUE(_DILdecodeBookFiles(data, n, &records[i])) << key;
        free(data);
    }
    // The collection's books folder changed after the build began: it is not kept.
    EXPECT_EQ(IBASEmatchSmallRec(books, DIL_BOOK_FILES_KEY, 1, nullptr, nullptr, nullptr), -1);
    IBASEdestroyRead(books);
    const std::vector<_DilBookFile>&one = records[0].files, &two = records[1].files;
    EXPECT_NE(records[0].folder.inode, 0u);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(one[0].inode, 0u);
    EXPECT_NE(one[1].inode, 0u);
    EXPECT_NE(two[0].inode, 0u);  // index.dat, older than the build
    EXPECT_EQ(two[1].name, "books/two/index/vocab.dat");
    EXPECT_EQ(two[1].inode, 0u);
    EXPECT_NE(two[1].digest, 0u);
    EXPECT_EQ(State(coll, "two"), DIL_BOOK_CURRENT);
}

// A book whose files not every user could read when the index was built is looked at by every search,
// whatever its collection: one who cannot read it is told so (as nobody, when the tests run as root),
// while a book every user could read is the book indexed without a look.
TEST(DilBooks, ABookNotOpenToEveryUserIsLookedAtBySearches) {
    std::string coll = MakeScratchDir("closed");
    ASSERT_EQ(CompileBook(coll, kOne), "");
    ASSERT_EQ(CompileBook(coll, kTwo), "");
    ASSERT_EQ(chmod((coll + "/books/two/index/vocab.dat").c_str(), 0600), 0);
    PassTheFileClock(coll);
    int status = -1;
    std::string out = RunCommand("XOLRC=/dev/null '" TAVORIN_BINARY_DIR "/src/indexer/idxforge' -col '" + coll +
                                     "' -data_dir " TAVORIN_DATA_DIR " 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;
    _Ibase* books = IBASEnewRead((coll + "/libidx/books.lst").c_str(), 1);
    ASSERT_NE(books, nullptr);
    for (const char* book : {"one", "two"}) {
        std::string key = DIL_BOOK_FILES_KEY + std::string(book);
        char* data = nullptr;
        int n = IBASEmatchSmallRec(books, key.c_str(), (int)key.size(), &data, nullptr, nullptr);
        _DilBookRecord record;
        EXPECT_TRUE(n > 0 && _DILdecodeBookFiles(data, n, &record)) << book;
        EXPECT_EQ(record.open, std::string(book) == "one") << book;
        free(data);
    }
    IBASEdestroyRead(books);
    bool root = geteuid() == 0;
    status = RunUnprivileged([&] {
        _Dil* dil = DILnew((coll + "/libidx").c_str());
        if (!dil) return 2;
        int one = DILbookState(dil, coll.c_str(), "one"), two = DILbookState(dil, coll.c_str(), "two");
        DILdestroy(dil);
        return one == DIL_BOOK_CURRENT && two == (root ? DIL_BOOK_UNREADABLE : DIL_BOOK_CURRENT) ? 0 : 10 * one + two;
    });
    EXPECT_EQ(status, 0);
}
