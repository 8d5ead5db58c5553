// Virtual documents: several books navigated as one element tree.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine/et.h"
#include "engine/etinternal.h"
#include "engine/loc.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class EtVdoc : public BookTest {};

const EtwToc kToc[] = {{"toc", 10, "BOOK,SECT", "TITLE"}};

// root(1) BOOK(2) [TITLE(3) "Alpha"(4)] [SECT(5) [P(6) "a one"(7)]] [SECT(8) [P(9) "a two"(10)]]
void writeA(const std::string& dbase) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=alpha");
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Alpha", 5);
    ETWaddText(t, ETWaddElement(t, ETWaddElement(t, book, "SECT", "N=1"), "P", nullptr), "a one", 5);
    ETWaddText(t, ETWaddElement(t, ETWaddElement(t, book, "SECT", "N=2"), "P", nullptr), "a two", 5);
    EtwOptions o{};
    o.tocs = kToc;
    o.tocCount = 1;
    ASSERT_EQ(ETWwriteBook(t, dbase.c_str(), "a", &o), 1);
    ETWdestroyTree(t);
}

// root(1) BOOK(2) [TITLE(3) "Beta"(4)] five [SECT [P text]] (5..19) NOTE(20)
void writeB(const std::string& dbase) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=beta");
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Beta", 4);
    for (int i = 1; i <= 5; i++) {
        std::string text = "b text " + std::to_string(i);
        ETWaddText(t, ETWaddElement(t, ETWaddElement(t, book, "SECT", nullptr), "P", nullptr), text.c_str(),
                   (long)text.size());
    }
    ETWaddElement(t, book, "NOTE", nullptr);
    EXPECT_EQ(ETWnodeCount(t), 20);
    EtwOptions o{};
    o.tocs = kToc;
    o.tocCount = 1;
    ASSERT_EQ(ETWwriteBook(t, dbase.c_str(), "b", &o), 1);
    ETWdestroyTree(t);
}

void writeVdd(const std::string& dbase, const std::string& name, const std::string& body) {
    std::string dir = dbase + "/books/" + name;
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    writeFile(dir + "/" + name + ".vdd", body);
}

}  // namespace

// Two books of 10 and 20 elements, the second in a collection with a long absolute path.
TEST_F(EtVdoc, TwoBooksNavigateAsOneTree) {
    std::string dbase = scratch("vd");
    std::string far = scratch(std::string(90, 'd') + "/collection-with-a-long-name");
    ASSERT_GT(far.size(), 150u);
    writeA(dbase);
    writeB(far);
    writeVdd(dbase, "vd", "<SUBDOC name=\"a\">\n<subdoc NAME=\"b\" database=\"" + far + "\">\n<SUBDOC database=x>\n");
    _Et* vd = ETnew(dbase.c_str(), "vd");
    ASSERT_NE(vd, nullptr);
    EXPECT_EQ(ETgetDocType(vd), ET_DOC_VIRTUAL);
    EXPECT_EQ(ETgetVdSize(vd), 2);
    EXPECT_EQ(ETgetNumElements(vd, 1), 29);
    EXPECT_EQ(ETgetLast(vd, 1), 29u);

    _Et* subs[2];
    const char* dbases[2];
    const char* names[2];
    ASSERT_EQ(ETgetSubdocs(vd, subs, dbases, names), 1);
    EXPECT_STREQ(names[0], "a");
    EXPECT_EQ(std::string(dbases[0]), dbase);  // no "database": the virtual document's own
    EXPECT_EQ(std::string(dbases[1]), far);
    EXPECT_EQ(ETgetDocType(subs[0]), ET_DOC_SUBBOOK);

    // Numbering and mapping both ways.
    _Et* sub = nullptr;
    eid local = 0, back = 0;
    ASSERT_EQ(ETmapToReal(vd, 2, &sub, &local), 1);
    EXPECT_EQ(sub, subs[0]);
    EXPECT_EQ(local, 2u);
    ASSERT_EQ(ETmapToReal(vd, 11, &sub, &local), 1);
    EXPECT_EQ(sub, subs[1]);
    EXPECT_EQ(local, 2u);
    EXPECT_EQ(ETmapToReal(vd, 1, &sub, &local), 0);
    EXPECT_EQ(ETmapToReal(vd, 30, &sub, &local), 0);
    ASSERT_EQ(ETmapToVirtual(subs[1], 2, vd, &back), 1);
    EXPECT_EQ(back, 11u);
    ASSERT_EQ(ETmapToVirtualGivenName(vd, &back, "b", 20), 1);
    EXPECT_EQ(back, 29u);
    EXPECT_EQ(ETmapToVirtualGivenName(vd, &back, "c", 2), 0);
    EXPECT_EQ(ETmapToVirtual(subs[1], 2, nullptr, &back), 0);

    // The root and the seam.
    EXPECT_EQ(ETgetElementType(vd, 1), 0);
    EXPECT_EQ(ETgetParent(vd, 1), 0u);
    EXPECT_EQ(ETgetFChild(vd, 1), 2u);
    EXPECT_EQ(ETgetLChild(vd, 1), 11u);
    EXPECT_EQ(ETgetParent(vd, 2), 1u);
    EXPECT_EQ(ETgetParent(vd, 11), 1u);
    EXPECT_EQ(ETgetRSister(vd, 2), 11u);
    EXPECT_EQ(ETgetLSister(vd, 11), 2u);
    EXPECT_EQ(ETgetLSister(vd, 2), 0u);
    EXPECT_EQ(ETgetRSister(vd, 11), 0u);
    EXPECT_EQ(ETgetNext(vd, 10), 11u);
    EXPECT_EQ(ETgetPrev(vd, 11), 10u);
    EXPECT_EQ(ETgetNumElements(vd, 11), 19);
    EXPECT_EQ(ETgetNumElements(vd, 2), 9);
    EXPECT_EQ(ETgetFNonChild(vd, 1, 8), 11u);
    EXPECT_EQ(ETgetFNonChild(vd, 2, 8), 0u);
    EXPECT_EQ(ETisDescendant(vd, 13, 11), 1);
    EXPECT_EQ(ETisDescendant(vd, 13, 2), 0);
    EXPECT_EQ(ETgetChildNum(vd, 11, 0), 2);
    EXPECT_EQ(ETgetNChild(vd, 1, -1), 11u);

    // One read of an element's record answers as the single readers do, the root and the seam included.
    for (eid e = 1; e <= 29; e++) {
        EtElementInfo info{-1, -2, 99, 99};
        _ETgetElementInfo(vd, e, &info);
        EXPECT_EQ(info.kind, ETgetElementType(vd, e)) << e;
        EXPECT_EQ(info.typeKey, _ETgetTypeKey(vd, e)) << e;
        EXPECT_EQ(info.firstChild, ETgetFChild(vd, e)) << e;
        EXPECT_EQ(info.leftSister, ETgetLSister(vd, e)) << e;
    }

    // Text, attributes and names through the sub-books.
    EXPECT_STREQ(ETgetText(vd, 10), "a two");
    EXPECT_STREQ(ETgetText(vd, 13), "Beta");
    EXPECT_STREQ(ETgetShortType(vd, 29), "NOTE");
    EXPECT_STREQ(ETgetType(vd, 1), ETgetType(subs[0], 1));
    std::string dtd = ETgetDtd(subs[0]);
    EXPECT_EQ(dtd, "BOOK");
    EXPECT_EQ(std::string(ETgetDtd(vd)), dtd);
    char value[32];
    EXPECT_STREQ(ETgetAttr(vd, 11, "ID", value, sizeof value, nullptr), "beta");
    EXPECT_STREQ(ETgetName(vd, 0), "vd");
    EXPECT_STREQ(ETgetName(vd, 13), "b");
    EXPECT_EQ(std::string(ETgetDbase(vd, 13)), far);
    char* all = ETdupAllText(vd, 1, 1000);
    ASSERT_NE(all, nullptr);
    std::string text = all;
    OSfree(all);
    EXPECT_LT(text.find("a two"), text.find("Beta"));
    EXPECT_NE(text.find("b text 5"), std::string::npos);

    // Every element: the same answers as its sub-book, numbers mapped; one walk covers them all in order.
    for (eid e = 2; e <= 29; e++) {
        ASSERT_EQ(ETmapToReal(vd, e, &sub, &local), 1);
        EXPECT_STREQ(ETgetType(vd, e), ETgetType(sub, local)) << e;
        EXPECT_EQ(ETgetElementType(vd, e), ETgetElementType(sub, local)) << e;
        eid p = ETgetParent(sub, local);
        eid vp = 0;
        if (p > 1) ETmapToVirtual(sub, p, vd, &vp);
        EXPECT_EQ(ETgetParent(vd, e), p > 1 ? vp : 1u) << e;
    }
    _EtGen* gen = ETnewSequence(vd, 1, 1, 1, 1, 1);
    ASSERT_NE(gen, nullptr);
    std::vector<eid> starts;
    eid e;
    int event;
    while (ETnextSequence(gen, &e, &event))
        if (event > 0) starts.push_back(e);
    ETdestroySequence(gen);
    ASSERT_EQ(starts.size(), 29u);
    for (eid i = 0; i < 29; i++) EXPECT_EQ(starts[i], i + 1);

    // Word positions and data offsets run on across the seam.
    eid node = 0;
    long index = 0, offset = -1;
    EXPECT_EQ(ETgetWordPosition(vd, 12, 1, &node, &index, &offset, 0), 1);
    EXPECT_EQ(node, 13u);
    EXPECT_EQ(offset, 0);
    long previous = 0;
    for (eid x = 2; x <= 29; x++) {
        long at = ETgetOffset(vd, 1, x);
        EXPECT_GE(at, previous) << x;
        previous = at;
    }
    EXPECT_GE(ETgetOffset(vd, 1, 11), subs[0]->dataSize);
    EXPECT_EQ(ETgetOffset(vd, 11, 13), ETgetOffset(subs[1], 2, 4));

    // Locators run across the seam.
    EXPECT_EQ(ETgetTeiLoc(vd, 1, "PATH 2/3"), 17u);  // second book, second SECT... third child of BOOK
    EXPECT_EQ(ETgetTeiLoc(vd, 1, "REF beta"), 11u);
    EXPECT_TRUE(errors().empty());
    ETdestroy(vd);
}

TEST_F(EtVdoc, ContentsAcrossSubBooks) {
    std::string dbase = scratch("toc");
    writeA(dbase);
    writeB(dbase);
    writeVdd(dbase, "vd", "<SUBDOC name=a><SUBDOC name=b>");
    _Et* vd = ETnew(dbase.c_str(), "vd");
    ASSERT_NE(vd, nullptr);
    _Et* a = ETnew(dbase.c_str(), "a");
    ASSERT_EQ(ETopenTdir(a, "toc"), 1);
    long entriesA = a->tocEntries;
    ETdestroy(a);
    ASSERT_EQ(ETopenTdir(vd, "toc"), 1);
    EXPECT_EQ(vd->tocEntries, entriesA + 6);  // BOOK and two SECTs of a, BOOK and five SECTs of b
    eid element;
    int level;
    ASSERT_EQ(ETgetTocElement(vd, 0, &element, &level), 1);
    EXPECT_EQ(element, 2u);
    EXPECT_EQ(ETgetTocRightSibling(vd, 0), entriesA);
    ASSERT_EQ(ETgetTocElement(vd, entriesA, &element, &level), 1);
    EXPECT_EQ(element, 11u);
    EXPECT_EQ(ETgetTocLeftSibling(vd, entriesA), 0);
    long child = ETgetTocFirstChild(vd, entriesA);
    ASSERT_GT(child, entriesA);
    ASSERT_EQ(ETgetTocElement(vd, child, &element, &level), 1);
    EXPECT_EQ(element, 14u);  // b's first SECT, local 5
    EXPECT_EQ(ETgetTocRootIdx(vd, 14), child);
    EXPECT_EQ(ETgetTocElement(vd, vd->tocEntries, &element, &level), 0);
    EXPECT_TRUE(reported(4193));
    ETcloseTdir(vd);
    EXPECT_EQ(vd->tocEntries, 0);
    ETdestroy(vd);
}

// A subtree's text as the reader shows it, in a book and in a virtual document that holds it second: line
// ends, tabs and runs of blanks are one blank, but in the text the keeps procedure keeps, which it is asked
// about by its number in the tree that is copied.
TEST_F(EtVdoc, TextAsShownKeepsWhatItIsToldByTheCopiedTreesNumbers) {
    std::string dbase = scratch("shown");
    writeA(dbase);
    // root(1) BOOK(2) [TITLE(3) text(4)] [SECT(5) [P(6) text(7)]] [SECT(8) [VERB(9) text(10)]]
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    const std::string title = "Gamma \t title", running = "line one\n   line two ", kept = "kept  1\n\t  as is";
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), title.c_str(), (long)title.size());
    ETWaddText(t, ETWaddElement(t, ETWaddElement(t, book, "SECT", nullptr), "P", nullptr), running.c_str(),
               (long)running.size());
    ETWaddText(t, ETWaddElement(t, ETWaddElement(t, book, "SECT", nullptr), "VERB", nullptr), kept.c_str(),
               (long)kept.size());
    ASSERT_EQ(ETWwriteBook(t, dbase.c_str(), "c", nullptr), 1);
    ETWdestroyTree(t);
    writeVdd(dbase, "vd", "<SUBDOC name=a><SUBDOC name=c>");
    struct Keeps {
        eid kept;
        std::vector<eid> asked;
    };
    auto keeps = [](void* data, _Et*, eid text) {
        Keeps* k = (Keeps*)data;
        k->asked.push_back(text);
        return text == k->kept ? 1 : 0;
    };
    const std::string shown = "Gamma title line one line two " + kept;
    for (const char* name : {"c", "vd"}) {
        SCOPED_TRACE(name);
        _Et* et = ETnew(dbase.c_str(), name);
        ASSERT_NE(et, nullptr);
        const eid base = strcmp(name, "vd") ? 0 : 9;  // a's nine elements come first in the virtual document
        ASSERT_EQ(std::string(ETgetText(et, base + 10)), kept);
        Keeps k{base + 10, {}};
        char* text = ETdupAllTextAsShown(et, base + 2, 1000, nullptr, nullptr, keeps, &k);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), shown);
        OSfree(text);
        EXPECT_EQ(k.asked, (std::vector<eid>{base + 4, base + 7, base + 10}));
        // Without keeps every text is running text.
        text = ETdupAllTextAsShown(et, base + 2, 1000, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), "Gamma title line one line two kept 1 as is");
        OSfree(text);
        ETdestroy(et);
    }
}

TEST_F(EtVdoc, RefusedVirtualDocuments) {
    std::string dbase = scratch("bad");
    writeA(dbase);
    struct {
        const char* name;
        std::string body;
        int error;
    } cases[] = {
        {"noname", "<SUBDOC database=x><SUBDOC>", 4194},
        {"missing", "<SUBDOC name=a><SUBDOC name=nosuchbook>", 4195},
        {"self", "<SUBDOC name=self>", 4190},
    };
    for (auto& c : cases) {
        errors().clear();
        writeVdd(dbase, c.name, c.body);
        EXPECT_EQ(ETnew(dbase.c_str(), c.name), nullptr) << c.name;
        EXPECT_TRUE(reported(c.error)) << c.name;
    }
    // A book beside a virtual document of another name still opens as a book.
    _Et* a = ETnew(dbase.c_str(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ETgetDocType(a), ET_DOC_BOOK);
    EXPECT_EQ(ETgetVdSize(a), 0);
    ETdestroy(a);
}
