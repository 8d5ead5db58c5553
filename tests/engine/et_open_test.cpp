// Opening compiled books: header values, refused files, record pages and the shared buffer pools.
#include <gtest/gtest.h>

#include "engine/et.h"
#include "engine/etinternal.h"
#include "engine/etwrite.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

// A book of `n` elements under BOOK: a title and n - 4 empty paragraphs.
_EtwTree* flatTree(int n) {
    _EtwTree* t = ETWnewTree("GUIDE");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=b");
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Title", 5);
    for (int i = 0; i < n - 4; i++) ETWaddElement(t, book, "P", nullptr);
    return t;
}

class EtOpen : public BookTest {};

TEST_F(EtOpen, HeaderValuesReadBack) {
    _EtwTree* t = flatTree(10);
    EtwOptions o{};
    o.indexAlgorithm = 3;
    o.revision = 7;
    o.creationDate = 123456789;
    o.twoByte = 1;
    std::string dbase = writeBook(t, "header", o, "guide");
    _Et* et = ETnew(dbase.c_str(), "guide");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetRoot(et), 1u);
    EXPECT_EQ(ETgetVersion(et), 0x20000);
    EXPECT_EQ(ETgetCreationDate(et), 123456789);
    EXPECT_EQ(ETgetIndexAlgorithm(et), 3);
    EXPECT_EQ(ETgetDocCodeset(et), 1);   // stored as 0
    EXPECT_EQ(ETgetDocCharsize(et), 2);
    EXPECT_EQ(ETgetDocType(et), ET_DOC_BOOK);
    EXPECT_EQ(ETgetRevision(et, 0), 7);
    EXPECT_EQ(ETgetFlags(et, 0), 8);
    EXPECT_STREQ(ETgetName(et, 0), "guide");
    EXPECT_STREQ(ETgetDbase(et, 0), dbase.c_str());
    EXPECT_STREQ(ETgetDtd(et), "GUIDE");
    EXPECT_EQ(ETgetNumElements(et, 1), 10);
    EXPECT_EQ(ETgetNumElements(et, 2), 9);
    EXPECT_EQ(ETgetNumElements(et, 5), 1);
    EXPECT_TRUE(errors().empty());
    ETdestroy(et);

    o.codeset = 8;
    o.twoByte = 0;
    dbase = writeBook(t, "header8", o, "guide");
    et = ETnew(dbase.c_str(), "guide");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetDocCodeset(et), 8);
    EXPECT_EQ(ETgetDocCharsize(et), 1);
    ETdestroy(et);
    EXPECT_EQ(ETnew(nullptr, "guide"), nullptr);
    EXPECT_EQ(ETnew(dbase.c_str(), nullptr), nullptr);
    ETWdestroyTree(t);
}

TEST_F(EtOpen, DoctypeLongerThanAnOldBufferIsWhole) {
    std::string doctype(300, 'D');
    _EtwTree* t = flatTree(5);
    ETWsetDoctype(t, doctype.c_str());
    std::string dbase = writeBook(t, "dtd");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(std::string(ETgetDtd(et)), doctype);
    ETdestroy(et);
    ETWdestroyTree(t);
}

// Each case damages one file of a good book; the open must fail with the error named.
struct BadFile {
    const char* name;
    const char* ext;        // file changed
    size_t at;              // where (SIZE_MAX: cut the file to `value` bytes; `at` == 1 removes it)
    uint32_t value;
    int width;              // bytes written: 1, 2 or 4
    int error;              // 0: the open succeeds
};

TEST_F(EtOpen, DamagedFilesAreRefused) {
    const BadFile cases[] = {
        {"edr marker", "edr", 3, 'X', 1, 6190},
        {"edr marker beyond compared part", "edr", 11, 'X', 1, 0},
        {"dat marker", "dat", 7, 'X', 1, 6190},
        {"tag marker", "tag", 0, 'X', 1, 6190},
        {"version 2.1", "edr", 32, 0x20001, 4, 0},
        {"version 2.2", "edr", 32, 0x20002, 4, 6191},
        {"version 3.0", "edr", 32, 0x30000, 4, 6191},
        {"record size", "edr", 48, 25, 4, 6191},
        {"element count 1", "edr", 44, 1, 4, 6192},
        {"element count past the file", "edr", 44, 11, 4, 6197},
        {"short header", "edr", SIZE_MAX, 100, 0, 6190},
        {"records cut", "edr", SIZE_MAX, 120 + 24 * 10, 0, 6197},
        {"no tag file", "tag", 1, 0, 0, 2000},
        {"no data file", "dat", 1, 0, 0, 2014},  // with the reason
    };
    _EtwTree* t = flatTree(10);
    std::string good = writeBook(t, "good");
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dbase = scratch("bad");
        ASSERT_EQ(system(("cp -r '" + good + "/books' '" + dbase + "/'").c_str()), 0);
        std::string path = bookFile(dbase, "book", c.ext);
        std::string bytes = readFile(path);
        if (c.at == SIZE_MAX) {
            bytes.resize(c.value);
        } else if (c.at == 1 && c.width == 0) {
            unlink(path.c_str());
        } else if (c.width == 1) {
            bytes[c.at] = (char)c.value;
        } else {
            put32(bytes, c.at, c.value);
        }
        if (!(c.at == 1 && c.width == 0)) writeFile(path, bytes);
        errors().clear();
        _Et* et = ETnew(dbase.c_str(), "book");
        if (c.error == 0) {
            EXPECT_NE(et, nullptr);
            EXPECT_TRUE(errors().empty());
        } else {
            EXPECT_EQ(et, nullptr);
            EXPECT_TRUE(reported(c.error));
        }
        ETdestroy(et);
    }
    ETWdestroyTree(t);
}

TEST_F(EtOpen, RecordPages) {
    _EtwTree* t = flatTree(300);
    std::string dbase = writeBook(t, "pages");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(et->book->pageFirst, 0u);
    ETgetParent(et, 127);
    EXPECT_EQ(et->book->pageFirst, 0u);
    ETgetParent(et, 128);
    EXPECT_EQ(et->book->pageFirst, 128u);
    // Elements 256 to 299 fill less than the last page: the rest of the page holds zero bytes, not the
    // records of the page read before.
    EXPECT_EQ(ETgetParent(et, 299), 2u);
    EXPECT_EQ(et->book->pageFirst, 256u);
    for (int i = (301 - 256) * 24; i < ET_PAGE_BYTES; i++) ASSERT_EQ(et->book->page[i], 0) << i;
    // Element numbers past the last element are refused, never read from a page.
    errors().clear();
    EXPECT_EQ(ETgetParent(et, 301), 0u);
    EXPECT_EQ(ETgetType(et, 302)[0], 0);
    EXPECT_TRUE(reported(6196));
    ETdestroy(et);
    ETWdestroyTree(t);
}

int firstOpens = 0, lastCloses = 0;

TEST_F(EtOpen, PoolsLiveFromFirstOpenToLastClose) {
    ETsetPoolHooks([] { firstOpens++; }, [] { lastCloses++; });
    _EtwTree* t = flatTree(6);
    std::string a = writeBook(t, "pool-a");
    std::string b = writeBook(t, "pool-b");
    EXPECT_EQ(_ETtdrPool(), nullptr);
    _Et* first = ETnew(a.c_str(), "book");
    _Et* second = ETnew(b.c_str(), "book");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(firstOpens, 1);
    EXPECT_NE(_ETtdrPool(), nullptr);
    ETdestroy(first);
    EXPECT_EQ(lastCloses, 0);
    EXPECT_NE(_ETtdrPool(), nullptr);
    EXPECT_EQ(ETgetParent(second, 3), 2u);
    ETdestroy(second);
    EXPECT_EQ(lastCloses, 1);
    EXPECT_EQ(_ETtdrPool(), nullptr);
    // A failed open releases what it made.
    EXPECT_EQ(ETnew(a.c_str(), "missing"), nullptr);
    EXPECT_EQ(_ETtdrPool(), nullptr);
    EXPECT_EQ(lastCloses, 2);
    first = ETnew(a.c_str(), "book");
    EXPECT_EQ(firstOpens, 3);
    ETdestroy(first);
    ETsetPoolHooks(nullptr, nullptr);
    ETWdestroyTree(t);
}

}  // namespace
