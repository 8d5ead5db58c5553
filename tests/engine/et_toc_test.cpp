// Contents directory files: entries, levels, links and title bearers for every entry size; refused files;
// the contents record cache.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/et.h"
#include "engine/etinternal.h"
#include "engine/etwrite.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class EtToc : public BookTest {};

// BOOK with a title, three chapters of two sections each (the second section of chapter 2 holds a
// sub-section), and an appendix without a title.
_EtwTree* tocTree() {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Guide", 5);
    for (int c = 1; c <= 3; c++) {
        EtwNode ch = ETWaddElement(t, book, "Chapter", nullptr);
        ETWaddText(t, ETWaddElement(t, ch, "TITLE", nullptr), "Chapter", 7);
        ETWaddText(t, ETWaddElement(t, ch, "P", nullptr), "Text", 4);
        for (int s = 1; s <= 2; s++) {
            EtwNode se = ETWaddElement(t, ch, "SECTION", nullptr);
            ETWaddText(t, ETWaddElement(t, se, "TITLE", nullptr), "Section", 7);
            ETWaddElement(t, se, "P", nullptr);
            if (c == 2 && s == 2) ETWaddText(t, ETWaddElement(t, ETWaddElement(t, se, "SECTION", nullptr), "TITLE", nullptr), "Sub", 3);
        }
    }
    ETWaddElement(t, ETWaddElement(t, book, "APPENDIX", nullptr), "P", nullptr);
    return t;
}

// What the contents file must say, worked out from the tree.
struct Expected {
    eid element, bearer;
    int level;
    long parent;                 // entry (document order) of the enclosing entry, -1 at the top
};

std::vector<Expected> expectedEntries(const _EtwTree* t) {
    std::vector<Expected> out;
    std::vector<std::pair<EtwNode, long>> stack{{1, -1}};
    while (!stack.empty()) {
        auto [n, parent] = stack.back();
        stack.pop_back();
        long inner = parent;
        if (ETWkind(t, n) == ETW_ELEMENT) {
            std::string name = ETWname(t, n);
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            if (name == "BOOK" || name == "CHAPTER" || name == "SECTION" || name == "APPENDIX") {
                eid bearer = 0;
                for (EtwNode c = ETWfirstChild(t, n); c && !bearer; c = ETWnextSister(t, c))
                    if (ETWkind(t, c) == ETW_ELEMENT && std::string(ETWname(t, c)) == "TITLE") bearer = ETWelement(t, c);
                out.push_back({ETWelement(t, n), bearer, parent < 0 ? 1 : out[parent].level + 1, parent});
                inner = (long)out.size() - 1;
            }
        }
        std::vector<EtwNode> children;
        for (EtwNode c = ETWfirstChild(t, n); c; c = ETWnextSister(t, c)) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, inner});
    }
    return out;
}

// Storage order: document order, or breadth first.
std::vector<long> storageOrder(const std::vector<Expected>& entries, bool depthFirst) {
    std::vector<long> order;
    if (depthFirst) {
        for (long i = 0; i < (long)entries.size(); i++) order.push_back(i);
        return order;
    }
    for (long i = 0; i < (long)entries.size(); i++)
        if (entries[i].parent < 0) order.push_back(i);
    for (size_t k = 0; k < order.size(); k++)
        for (long i = 0; i < (long)entries.size(); i++)
            if (entries[i].parent == order[k]) order.push_back(i);
    return order;
}

TEST_F(EtToc, EveryEntrySize) {
    _EtwTree* t = tocTree();
    writeBook(t, "numbering");   // numbers the tree's nodes
    std::vector<Expected> entries = expectedEntries(t);
    ASSERT_EQ(entries.size(), 12u);
    for (int size : {0, 6, 8, 10, 90}) {
        SCOPED_TRACE("entry size " + std::to_string(size));
        EtwToc toc{"toc", size, "book,chapter,section,appendix", "title"};
        EtwOptions o{};
        o.tocs = &toc;
        o.tocCount = 1;
        std::string dbase = writeBook(t, "toc" + std::to_string(size), o);
        _Et* et = ETnew(dbase.c_str(), "book");
        ASSERT_NE(et, nullptr);
        ASSERT_EQ(ETopenTdir(et, "toc"), 1);
        EXPECT_EQ(ETopenTdir(et, "toc"), 1);
        bool depthFirst = size != 10 && size != 90;
        EXPECT_EQ(EToptimalTocTraversalOrder(et), depthFirst ? 1 : 0);
        EXPECT_EQ(ETtocTitleBearersAreCached(et), size == 90 ? 1 : 0);
        std::vector<long> order = storageOrder(entries, depthFirst);
        std::vector<long> at(entries.size());
        for (size_t k = 0; k < order.size(); k++) at[order[k]] = (long)k;
        for (size_t k = 0; k < order.size(); k++) {
            const Expected& x = entries[order[k]];
            eid element = 0;
            int level = -1;
            ASSERT_EQ(ETgetTocElement(et, (long)k, &element, &level), 1);
            EXPECT_EQ(element, x.element) << k;
            EXPECT_EQ(level, x.level) << k;
            // Links among entries, from the document-order model.
            long firstChild = -1, right = -1, previous = -1;
            for (long i = 0; i < (long)entries.size(); i++) {
                if (entries[i].parent != x.parent) continue;
                if (entries[i].element < x.element) previous = i;
                if (entries[i].element > x.element && right < 0) right = i;
            }
            for (long i = 0; i < (long)entries.size() && firstChild < 0; i++)
                if (entries[i].parent == order[k]) firstChild = i;
            EXPECT_EQ(ETgetTocFirstChild(et, (long)k), firstChild < 0 ? -1 : at[firstChild]) << k;
            EXPECT_EQ(ETgetTocRightSibling(et, (long)k), right < 0 ? -1 : at[right]) << k;
            EXPECT_EQ(ETgetTocLeftSibling(et, (long)k), previous < 0 ? -1 : at[previous]) << k;
            EXPECT_EQ(ETgetTitleBearer(et, (long)k), 0u);   // the switch is off after the open
        }
        EXPECT_EQ(ETgetTocElement(et, (long)order.size(), nullptr, nullptr), 0);
        eid element = 9;
        int level = 9;
        EXPECT_EQ(ETgetTocElement(et, -2, &element, &level), 1);
        EXPECT_EQ(element, 0u);
        EXPECT_EQ(level, 0);
        ETenableTocCache(et, 1);
        for (size_t k = 0; k < order.size(); k++)
            EXPECT_EQ(ETgetTitleBearer(et, (long)k), size == 90 ? entries[order[k]].bearer : 0) << k;
        // The first entry inside each element's subtree.
        long count = ETgetNumElements(et, 1);
        for (eid e = 1; e <= (eid)count; e++) {
            eid last = ETgetLast(et, e);
            long want = -1;
            for (long i = 0; i < (long)entries.size() && want < 0; i++)
                if (entries[i].element >= e && entries[i].element <= last) want = at[i];
            EXPECT_EQ(ETgetTocRootIdx(et, e), want) << "element " << e;
        }
        // Records copied from the entries agree with the element directory.
        EXPECT_EQ(expectSameTree(et, t), count);
        EXPECT_TRUE(errors().empty());
        ETdestroy(et);
    }
    ETWdestroyTree(t);
}

TEST_F(EtToc, RefusedFiles) {
    _EtwTree* t = tocTree();
    EtwToc tocs[] = {{"toc", 8, "book,chapter,section", nullptr},
                     {"bad", 8, "book,chapter,section", nullptr}};
    EtwOptions o{};
    o.tocs = tocs;
    o.tocCount = 2;
    std::string dbase = writeBook(t, "badtoc", o);
    std::string path = dbase + "/books/book/xol/bad.tdr";
    std::string good = readFile(path);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool accepted;
    } cases[] = {
        {"version 1.4", 16, 0x10004, true},
        {"version 1.5", 16, 0x10005, false},
        {"version 2.0", 16, 0x20000, false},
        {"marker", 4, 0x58585858, false},
        {"entry size 7", 20, 7, false},
    };
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    // No contents file open yet.
    EXPECT_EQ(ETgetTocElement(et, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(reported(6195));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        put32(bytes, c.at, c.value);
        writeFile(path, bytes);
        ASSERT_EQ(ETopenTdir(et, "toc"), 1);
        errors().clear();
        EXPECT_EQ(ETopenTdir(et, "bad"), c.accepted ? 1 : 0);
        EXPECT_EQ(reported(6190), !c.accepted);
        // A refused file leaves the open one open.
        eid element = 0;
        EXPECT_EQ(ETgetTocElement(et, 0, &element, nullptr), 1);
        EXPECT_EQ(element, 2u);
    }
    writeFile(path, good.substr(0, 20));
    errors().clear();
    EXPECT_EQ(ETopenTdir(et, "bad"), 0);
    EXPECT_TRUE(reported(6190));
    EXPECT_EQ(ETopenTdir(et, "missing"), 0);
    ETcloseTdir(et);
    EXPECT_EQ(ETgetTocFirstChild(et, 0), -1);
    ETdestroy(et);
    ETWdestroyTree(t);
}

TEST_F(EtToc, LongNamesAreKeptWhole) {
    _EtwTree* t = tocTree();
    std::string a = std::string(70, 'c') + "-depth";
    std::string b = std::string(70, 'c') + "-breadth";
    EtwToc tocs[] = {{a.c_str(), 8, "book,chapter", nullptr}, {b.c_str(), 10, "book,chapter", nullptr}};
    EtwOptions o{};
    o.tocs = tocs;
    o.tocCount = 2;
    std::string dbase = writeBook(t, "longtoc", o);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(ETopenTdir(et, a.c_str()), 1);
    EXPECT_EQ(EToptimalTocTraversalOrder(et), 1);
    ASSERT_EQ(ETopenTdir(et, b.c_str()), 1);
    EXPECT_EQ(EToptimalTocTraversalOrder(et), 0);
    ETdestroy(et);
    ETWdestroyTree(t);
}

TEST_F(EtToc, RecordCacheIsBounded) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    for (int i = 0; i < 3000; i++) {
        EtwNode s = ETWaddElement(t, book, "SECTION", nullptr);
        ETWaddText(t, ETWaddElement(t, s, "TITLE", nullptr), "Title", 5);
    }
    EtwToc toc{"toc", 90, "section", "title"};
    EtwOptions o{};
    o.tocs = &toc;
    o.tocCount = 1;
    std::string dbase = writeBook(t, "cache", o);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(ETopenTdir(et, "toc"), 1);
    ETenableTocCache(et, 1);
    eid element = 0;
    ASSERT_EQ(ETgetTocElement(et, 0, &element, nullptr), 1);
    EXPECT_EQ(et->book->tocCount, 3);
    eid bearer = ETgetTitleBearer(et, 0);
    ETreleaseTocTitleBearer(et, bearer);
    EXPECT_EQ(et->book->tocCount, 1);
    ETreleaseTocContainer(et, element);
    EXPECT_EQ(et->book->tocCount, 0);
    int most = 0;
    for (long i = 0; i < 3000; i++) {
        ASSERT_EQ(ETgetTocElement(et, i, nullptr, nullptr), 1);
        most = std::max(most, et->book->tocCount);
    }
    EXPECT_LE(most, 8193);
    EXPECT_GT(most, 8000);
    EXPECT_EQ(ETgetParent(et, 2999 * 3 + 3), 2u);
    ETdestroy(et);
    ETWdestroyTree(t);
}

// While a contents entry's copy of a record is kept, it answers for the element even when the element
// directory's page holding the element is loaded: the copy is changed in the file here, so the two differ.
TEST_F(EtToc, CopiedRecordsAnswerBeforeLoadedPages) {
    _EtwTree* t = tocTree();
    EtwToc toc{"toc", 90, "book,chapter,section,appendix", "title"};
    EtwOptions o{};
    o.tocs = &toc;
    o.tocCount = 1;
    std::string dbase = writeBook(t, "copies", o);
    ETWdestroyTree(t);
    // Entry 0 is BOOK (element 2): its record copy starts at byte 10 of the entry, the tag number at 12 of
    // the record.
    std::string path = dbase + "/books/book/xol/toc.tdr";
    std::string tdr = readFile(path);
    ASSERT_GT(tdr.size(), 28u + 90u);
    ASSERT_EQ(tdr.substr(28, 4), std::string("\0\0\0\2", 4));
    tdr.replace(28 + 10 + 12, 4, std::string("\0\0\x10\x92", 4));
    writeFile(path, tdr);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    const long stored = ETgetTagNum(et, 2);   // read from the loaded page
    ASSERT_NE(stored, 0x1092);
    ASSERT_EQ(ETopenTdir(et, "toc"), 1);
    ETenableTocCache(et, 1);
    ASSERT_EQ(ETgetTocElement(et, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ETgetTagNum(et, 2), 0x1092);
    EXPECT_EQ(ETgetFChild(et, 2), 3u);        // the rest of the copy is the record as stored
    ETreleaseTocContainer(et, 2);
    EXPECT_EQ(ETgetTagNum(et, 2), stored);
    ETdestroy(et);
}

}  // namespace
