// Which compile of a book a collection index holds: a book compiled again, added, changed in place or
// copied is told by what its files are, not by their names or their times; an index built before the
// books' files were kept is still read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testfiles.h"
#include "engine/dil.h"
#include "engine/dilint.h"
#include "engine/ibase.h"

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
             EXPECT_EQ(CompileBook(coll, {"two", "<p>coast road by the harbour and the zanzibarquay</p>"}), "");
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CHANGED, 0},
        {"three added",
         [](const std::string& coll) {
             EXPECT_EQ(CompileBook(coll, {"three", "<p>harbour</p>"}), "");
             return std::string();
         },
         DIL_BOOK_CURRENT, DIL_BOOK_CURRENT, DIL_BOOK_NOT_INDEXED},
        // The same size and the same modification time: only the bytes tell.
        {"a byte of two's index changed, its time set back",
         [](const std::string& coll) {
             std::string f = coll + "/books/two/index/vocab.dat";
             return "cp -p '" + f + "' '" + coll + "/was' && printf 'X' | dd of='" + f +
                    "' bs=1 seek=3 conv=notrunc 2>/dev/null && touch -r '" + coll + "/was' '" + f + "'";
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
             EXPECT_EQ(CompileBook(coll, kOne), "");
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
// older than its book table is the one indexed, one compiled after it is not. A record of a book's files
// that does not read is no proof of the book's compile either.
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

    // A damaged record of one's files: the book counts on its own index.
    records.push_back({"/one", 4, "\x00\x00\x00\x01garbage", 11, 0, 0});
    ASSERT_EQ(IBASEwriteWhole(table.c_str(), nullptr, 10, records.data(), (long)records.size(), nullptr, nullptr), 0);
    EXPECT_EQ(State(coll, "one"), DIL_BOOK_CHANGED);
}
