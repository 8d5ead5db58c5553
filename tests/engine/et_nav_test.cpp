// Element records and navigation: parents, sisters, children, subtrees, names, sequences; links that
// did not fit in 16 bits; damaged links.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/os.h"
#include "engine/et.h"
#include "engine/etinternal.h"
#include "engine/etwrite.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class EtNav : public BookTest {};

// root(1) BOOK(2) [TITLE(3) text(4)] [SUBSECT(5) [P(6) text(7)]]
//   [SECT(8) [P(9) text(10)] [P(11) text(12) [EMPH(13) text(14)] SDATA(15)]
//            [LIST(16) [ITEM(17) text(18)] ITEM(19) ITEM(20)]]
//   [SECT(21) P(22)]
_EtwTree* smallTree() {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=b1 LANG=en");
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Nav Book", 8);
    EtwNode sub = ETWaddElement(t, book, "SUBSECT", "ID=ss");
    ETWaddText(t, ETWaddElement(t, sub, "P", nullptr), "Sub", 3);
    EtwNode sect = ETWaddElement(t, book, "SECT", "ID=s1");
    ETWaddText(t, ETWaddElement(t, sect, "P", nullptr), "First para", 10);
    EtwNode p = ETWaddElement(t, sect, "P", "ID=p2 CLASS=x");
    ETWaddText(t, p, "Second ", 7);
    ETWaddText(t, ETWaddElement(t, p, "EMPH", nullptr), "word", 4);
    ETWaddSdata(t, p, "mdash");
    EtwNode list = ETWaddElement(t, sect, "LIST", nullptr);
    ETWaddText(t, ETWaddElement(t, list, "ITEM", nullptr), "one", 3);
    ETWaddElement(t, list, "ITEM", "KEY=k1");
    ETWaddElement(t, list, "ITEM", nullptr);
    ETWaddElement(t, ETWaddElement(t, book, "SECT", nullptr), "P", nullptr);
    return t;
}

TEST_F(EtNav, SmallTreeAgreesWithReader) {
    _EtwTree* t = smallTree();
    EtwOptions o{};
    o.special = "list";
    std::string dbase = writeBook(t, "small", o);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(expectSameTree(et, t, {"LIST"}), 22);
    EXPECT_TRUE(errors().empty());
    ETdestroy(et);
    ETWdestroyTree(t);
}

// The number for a long type: elements of one long type share it and elements of different ones never do
// (the book writer keeps each long type once); none for element 0 or an element the book does not hold.
TEST_F(EtNav, TypeKeysStandForLongTypes) {
    _EtwTree* t = smallTree();
    EtwOptions o{};
    std::string dbase = writeBook(t, "keys", o);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    eid last = ETgetLast(et, 1);
    ASSERT_EQ(last, 22u);
    int shared = 0;
    for (eid a = 1; a <= last; a++) {
        long ka = _ETgetTypeKey(et, a);
        ASSERT_GE(ka, 0) << a;
        std::string ta = ETgetType(et, a);
        for (eid b = 1; b <= last; b++) {
            bool sameType = ta == ETgetType(et, b);
            EXPECT_EQ(ka == _ETgetTypeKey(et, b), sameType) << a << " " << b;
            if (a != b && sameType) shared++;
        }
    }
    EXPECT_GT(shared, 0);  // the book has repeated long types (BOOK,SECT,P and others)
    EXPECT_EQ(_ETgetTypeKey(et, 0), -1);
    EXPECT_EQ(_ETgetTypeKey(et, last + 1), -1);
    EXPECT_EQ(_ETgetTypeKey(nullptr, 1), -1);
    ETdestroy(et);
    ETWdestroyTree(t);
}

// Every answer comes from its own element's record, whatever was asked just before: one handle asks each
// element everything in turn, another asks one question of every element, last element first, before the
// next question.
TEST_F(EtNav, AnswersDoNotDependOnTheQuestionBefore) {
    _EtwTree* t = smallTree();
    std::string dbase = writeBook(t, "order");
    _Et* byElement = ETnew(dbase.c_str(), "book");
    _Et* byQuestion = ETnew(dbase.c_str(), "book");
    ASSERT_NE(byElement, nullptr);
    ASSERT_NE(byQuestion, nullptr);
    const eid count = ETgetLast(byElement, 1);
    ASSERT_EQ(count, 22u);
    const std::vector<std::function<long(_Et*, eid)>> questions = {
        [](_Et* et, eid e) { return (long)ETgetParent(et, e); },
        [](_Et* et, eid e) { return (long)ETgetRSister(et, e); },
        [](_Et* et, eid e) { return (long)ETgetLSister(et, e); },
        [](_Et* et, eid e) { return (long)ETgetFChild(et, e); },
        [](_Et* et, eid e) { return (long)ETgetLast(et, e); },
        [](_Et* et, eid e) { return (long)ETgetElementType(et, e); },
        [](_Et* et, eid e) { return (long)std::hash<std::string>()(ETgetType(et, e)); },
        [](_Et* et, eid e) { return ETgetDataLength(et, e); },
    };
    std::vector<std::vector<long>> a(count + 1), b(count + 1);
    for (eid e = 1; e <= count; e++)
        for (const auto& q : questions) a[e].push_back(q(byElement, e));
    for (const auto& q : questions)
        for (eid e = count; e >= 1; e--) b[e].push_back(q(byQuestion, e));
    for (eid e = 1; e <= count; e++) EXPECT_EQ(a[e], b[e]) << "element " << e;
    EXPECT_EQ(a[13][0], 11);  // EMPH's parent
    EXPECT_EQ(a[8][4], 20);   // the first SECT ends with the last ITEM
    EXPECT_TRUE(errors().empty());
    ETdestroy(byElement);
    ETdestroy(byQuestion);
    ETWdestroyTree(t);
}

// Records are read from the pages loaded last, each page in the slot its number selects: elements whose
// pages share a slot (2048 numbers apart) and elements on the last, partly filled page are asked in turn,
// and every answer agrees with a walk in document order on a second handle.
TEST_F(EtNav, AnswersDoNotDependOnWhichPagesAreLoaded) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    for (int s = 0; s < 60; s++) {
        EtwNode sect = ETWaddElement(t, book, "SECT", s % 2 ? "N=odd" : nullptr);
        for (int p = 0; p < 60 + s; p++) ETWaddText(t, ETWaddElement(t, sect, "P", nullptr), "text", 4);
    }
    std::string dbase = writeBook(t, "slots");
    ETWdestroyTree(t);
    _Et* walked = ETnew(dbase.c_str(), "book");
    _Et* jumped = ETnew(dbase.c_str(), "book");
    ASSERT_NE(walked, nullptr);
    ASSERT_NE(jumped, nullptr);
    const eid count = ETgetLast(walked, 1);
    ASSERT_GT(count, 5u * 2048);
    auto answers = [](_Et* et, eid e) {
        return std::vector<long>{(long)ETgetParent(et, e),   (long)ETgetRSister(et, e),  (long)ETgetLSister(et, e),
                                 (long)ETgetFChild(et, e),   (long)ETgetNext(et, e),     ETgetElementType(et, e),
                                 ETgetTagNum(et, e),         _ETgetTypeKey(et, e),       ETgetDataLength(et, e),
                                 (long)std::hash<std::string>()(ETgetType(et, e))};
    };
    std::vector<std::vector<long>> inOrder(count + 1);
    for (eid e = 1; e <= count; e++) inOrder[e] = answers(walked, e);
    // Round the slots: 0, 2048, 4096, ... then 1, 2049, ...; the last page comes between them.
    for (eid offset = 1; offset <= 2048; offset += 31) {
        for (eid e = offset; e <= count; e += 2048) {
            ASSERT_EQ(answers(jumped, e), inOrder[e]) << "element " << e;
            ASSERT_EQ(answers(jumped, count - (e % 100)), inOrder[count - (e % 100)]);
        }
    }
    EXPECT_TRUE(errors().empty());
    // Element 0 (none) and the numbers after the last element are never read from the pages that hold
    // their places: element 0 is answered without a report, the others are reported outside the book.
    ASSERT_NE(count % ET_PAGE_RECORDS, (eid)ET_PAGE_RECORDS - 1);   // count + 1 lies on the last page
    for (eid e : {0u, count + 1}) {
        SCOPED_TRACE("element " + std::to_string(e));
        answers(jumped, e == 0 ? 5 : count);   // the page that holds its place is loaded
        errors().clear();
        EXPECT_EQ(answers(jumped, e), (std::vector<long>{0, 0, 0, 0, 0, 0, 1, -1, -1,
                                                         (long)std::hash<std::string>()("")}));
        EXPECT_EQ(errors().empty(), e == 0);
        for (int error : errors()) EXPECT_EQ(error, 6196);
    }
    ETdestroy(walked);
    ETdestroy(jumped);
}

TEST_F(EtNav, Queries) {
    _EtwTree* t = smallTree();
    std::string dbase = writeBook(t, "queries");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    struct Case {
        const char* what;
        eid got, want;
    } cases[] = {
        {"parent of 1", ETgetParent(et, 1), 0},
        {"parent of 2", ETgetParent(et, 2), 1},
        {"parent of SDATA", ETgetParent(et, 15), 11},
        {"last child of LIST", ETgetLChild(et, 16), 20},
        {"last child of BOOK", ETgetLChild(et, 2), 21},
        {"no child", ETgetFChild(et, 19), 0},
        {"left sister of first child", ETgetLSister(et, 9), 0},
        {"nth 0", ETgetNChild(et, 16, 0), 17},
        {"nth 1", ETgetNChild(et, 16, 1), 17},
        {"nth 3", ETgetNChild(et, 16, 3), 20},
        {"nth 5 of 3", ETgetNChild(et, 16, 5), 0},
        {"nth -1", ETgetNChild(et, 16, -1), 20},
        {"nth -2", ETgetNChild(et, 16, -2), 19},
        {"nth -4 of 3", ETgetNChild(et, 16, -4), 0},
        {"nth most negative", ETgetNChild(et, 16, LONG_MIN), 0},
        {"named 2nd p", ETgetNNamedChild(et, 8, 2, "p"), 11},
        {"named 2nd SECT", ETgetNNamedChild(et, 2, 2, "Sect"), 21},
        {"named 3rd sect", ETgetNNamedChild(et, 2, 3, "sect"), 0},
        {"named 0", ETgetNNamedChild(et, 2, 0, "sect"), 3},
        {"attribute child", ETgetAttrChild(et, 16, "key", "k1"), 19},
        {"any attribute", ETgetAttrChild(et, 8, nullptr, "x"), 11},
        {"value is exact", ETgetAttrChild(et, 8, "class", "X"), 0},
        {"path sect", ETgetNamedChild(et, 2, "sect"), 8},   // not BOOK,SUBSECT
        {"path sect,p", ETgetNamedChild(et, 2, "sect,p"), 9},
        {"path from root", ETgetNamedChild(et, 1, "book,sect,list,item"), 17},
        {"path missing", ETgetNamedChild(et, 2, "sect,table"), 0},
        {"container of text", ETgetContainer(et, 12), 11},
        {"container of element", ETgetContainer(et, 11), 11},
        {"container of root", ETgetContainer(et, 1), 1},
        {"ancestor", ETgetNamedAncestor(et, 14, "emph"), 13},
        {"ancestor is proper", ETgetNamedAncestor(et, 13, "EMPH"), 0},
        {"ancestor far", ETgetNamedAncestor(et, 14, "book"), 2},
        {"last of SECT", ETgetLast(et, 8), 20},
        {"last of BOOK", ETgetLast(et, 2), 22},
        {"next into child", ETgetNext(et, 8), 9},
        {"next after subtree", ETgetNext(et, 7), 8},
        {"next at end", ETgetNext(et, 22), 0},
        {"prev to sister's last", ETgetPrev(et, 8), 7},
        {"prev to parent", ETgetPrev(et, 9), 8},
        {"after subtree inside top", ETgetFNonChild(et, 8, 17), 19},
        {"after subtree beyond top", ETgetFNonChild(et, 8, 20), 0},
        {"after last child of top", ETgetFNonChild(et, 11, 15), 0},
        {"after subtree, whole book", ETgetFNonChild(et, 1, 20), 21},
        {"top itself", ETgetFNonChild(et, 8, 8), 0},
        {"outside top", ETgetFNonChild(et, 8, 21), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(ETisDescendant(et, 14, 8), 1);
    EXPECT_EQ(ETisDescendant(et, 8, 8), 1);
    EXPECT_EQ(ETisDescendant(et, 21, 8), 0);
    EXPECT_EQ(ETgetChildNum(et, 11, 0), 2);
    EXPECT_EQ(ETgetChildNum(et, 16, 0), 3);
    EXPECT_EQ(ETgetChildNum(et, 16, 1), 1);
    EXPECT_EQ(ETgetChildNum(et, 21, 1), 2);
    EXPECT_EQ(ETgetChildNum(et, 1, 0), 0);
    EXPECT_EQ(ETgetChildNum(et, 0, 0), 0);
    EXPECT_EQ(ETgetElementType(et, 15), ET_KIND_SDATA);
    EXPECT_EQ(ETisCdata(et, 12), 1);
    EXPECT_EQ(ETisCdata(et, 11), 0);
    EXPECT_STREQ(ETgetType(et, 14), "BOOK,SECT,P,EMPH,#PCDATA");
    EXPECT_STREQ(ETgetShortType(et, 13), "EMPH");
    EXPECT_STREQ(ETgetType(et, 0), "");
    // Tag numbers are the positions of the type names in the tag file; text nodes answer 1.
    EXPECT_EQ(ETgetTagNum(et, 1), 1);
    EXPECT_EQ(ETgetTagNum(et, 9), 9);
    EXPECT_EQ(ETgetTagNum(et, 11), 9);
    EXPECT_EQ(ETgetTagNum(et, 12), 1);
    // Word numbers count the words of the text nodes before.
    EXPECT_EQ(ETgetWordNum(et, 4), 1);
    EXPECT_EQ(ETgetWordNum(et, 7), 3);
    EXPECT_EQ(ETgetWordNum(et, 8), 4);
    EXPECT_EQ(ETgetWordNum(et, 14), 7);
    EXPECT_EQ(ETgetWordNum(et, 22), 8);   // no text after it: the nearest before
    EXPECT_TRUE(errors().empty());
    ETdestroy(et);
    ETWdestroyTree(t);
}

std::string walk(_Et* et, eid top, eid start, int event, int direction, int descend, eid skipAt = 0) {
    _EtGen* g = ETnewSequence(et, top, start, event, direction, descend);
    if (!g) return "null";
    std::string out;
    eid e;
    int ev;
    while (ETnextSequence(g, &e, &ev)) {
        out += (ev > 0 ? "+" : "-") + std::to_string(e) + " ";
        if (e == skipAt && ev > 0) ETskipSequence(g, e, -1);
    }
    ETdestroySequence(g);
    return out;
}

TEST_F(EtNav, Sequences) {
    _EtwTree* t = smallTree();
    std::string dbase = writeBook(t, "seq");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(walk(et, 16, 16, 1, 1, 1), "+16 +17 +18 -18 -17 +19 -19 +20 -20 -16 ");
    EXPECT_EQ(walk(et, 16, 16, -1, -1, 1), "-16 -20 +20 -19 +19 -17 -18 +18 +17 +16 ");
    EXPECT_EQ(walk(et, 16, 17, 1, 1, 0), "+17 +19 +20 -16 ");
    EXPECT_EQ(walk(et, 8, 8, 1, 1, 1, 11), "+8 +9 +10 -10 -9 +11 +16 +17 +18 -18 -17 +19 -19 +20 -20 -16 -8 ");
    EXPECT_EQ(walk(et, 8, 21, 1, 1, 1), "null");
    EXPECT_EQ(walk(et, 23, 23, 1, 1, 1), "null");
    ETdestroy(et);
    ETWdestroyTree(t);
}

// root, BOOK, A with 65532 children, B (element 65536) with 65537 children, then C, D, E: C's left sister
// lies 65538 back and ends in sixteen zero bits; C, D, E and B's last children have parents more than
// 65535 back.
TEST_F(EtNav, LinksBeyondSixteenBits) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    EtwNode a = ETWaddElement(t, book, "A", nullptr);
    for (int i = 0; i < 65532; i++) ETWaddElement(t, a, "X", nullptr);
    EtwNode b = ETWaddElement(t, book, "B", nullptr);
    for (int i = 0; i < 65537; i++) ETWaddElement(t, b, "Y", nullptr);
    ETWaddText(t, ETWaddElement(t, book, "C", nullptr), "c", 1);
    ETWaddElement(t, book, "D", nullptr);
    ETWaddElement(t, book, "E", nullptr);
    // Enough after them that C's page is a whole one, which is read in place.
    EtwNode f = ETWaddElement(t, book, "F", nullptr);
    for (int i = 0; i < 200; i++) ETWaddElement(t, f, "Z", nullptr);
    std::string dbase = writeBook(t, "far");
    ASSERT_EQ(ETWelement(t, b), 65536u);
    const eid C = 131074, D = 131076, E = 131077;
    std::string edr = readFile(bookFile(dbase, "book", "edr"));
    uint32_t cFlags = get32(edr, recordAt(C, 8));
    EXPECT_TRUE(cFlags & ET_F_LSISTER_LOW);
    EXPECT_EQ(get32(edr, recordAt(C, 16)) >> 16, 0u);   // stored low bits of 65536
    EXPECT_TRUE(cFlags & ET_F_PARENT_FAR);
    EXPECT_TRUE(cFlags & ET_F_SPLIT_PARENT);
    EXPECT_TRUE(get32(edr, recordAt(131072, 8)) & ET_F_SPLIT_PARENT);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetLSister(et, C), 65536u);
    // The same from one read of C's record on its loaded page (the far sister's page shares its slot).
    EtElementInfo info{};
    ETgetFChild(et, C);
    ASSERT_NE(_ETrecordHit(et, C), nullptr);
    _ETgetElementInfo(et, C, &info);
    EXPECT_EQ(info.leftSister, 65536u);
    EXPECT_EQ(info.firstChild, C + 1);
    EXPECT_EQ(ETgetParent(et, E), 2u);
    EXPECT_EQ(ETgetParent(et, D), 2u);
    EXPECT_EQ(ETgetParent(et, 131073), 65536u);
    EXPECT_EQ(expectSameTree(et, t), 131278);
    EXPECT_TRUE(errors().empty());
    ETdestroy(et);
    ETWdestroyTree(t);
}

// Damaged copies of a sample book: every damaged link is reported (6198) and answered with 0; no walk
// loops.
class EtDamage : public EtNav {
protected:
    std::string good;
    _EtwTree* tree = nullptr;
    void SetUp() override {
        EtNav::SetUp();
        tree = readSample("manual");
        ASSERT_NE(tree, nullptr);
        EtwToc tocs[] = {{"toc", 90, "BOOK,CHAPTER,SECTION", "TITLE"}, {"depth", 8, "BOOK,CHAPTER,SECTION", nullptr}};
        EtwOptions o{};
        o.tocs = tocs;
        o.tocCount = 2;
        good = writeBook(tree, "manual-good", o, "manual");
    }
    void TearDown() override { ETWdestroyTree(tree); }
    // A copy of the book whose element directory is changed by `change`.
    template <class F>
    _Et* damagedBy(F change) {
        std::string dbase = scratch("manual-bad");
        EXPECT_EQ(system(("cp -r '" + good + "/books' '" + dbase + "/'").c_str()), 0);
        std::string path = bookFile(dbase, "manual", "edr");
        std::string edr = readFile(path);
        change(edr);
        writeFile(path, edr);
        errors().clear();
        return ETnew(dbase.c_str(), "manual");
    }
    // One 16- or 32-bit field of element e's record replaced, and flags added.
    _Et* damaged(eid e, size_t field, uint32_t value, int width, uint32_t orFlags = 0) {
        return damagedBy([&](std::string& edr) {
            if (width == 2)
                put16(edr, recordAt(e, field), value);
            else
                put32(edr, recordAt(e, field), value);
            put32(edr, recordAt(e, 8), get32(edr, recordAt(e, 8)) | orFlags);
        });
    }
    // An element with a left sister and a right sister, found in the good book.
    eid middleChild(_Et* et) {
        for (eid e = 3; e < 200; e++)
            if (ETgetLSister(et, e) && ETgetRSister(et, e) && ETgetFChild(et, e)) return e;
        return 0;
    }
};

TEST_F(EtDamage, ParentNotBeforeItsElement) {
    _Et* et = ETnew(good.c_str(), "manual");
    eid e = middleChild(et);
    eid right = ETgetRSister(et, e);
    ETdestroy(et);
    ASSERT_NE(e, 0u);
    // A difference larger than the element.
    et = damaged(e, 18, e + 5, 2);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetParent(et, e), 0u);
    EXPECT_TRUE(reported(6198));
    ETdestroy(et);
    // The high bits kept in the right sister make a parent past the element.
    et = damagedBy([&](std::string& edr) {
        put16(edr, recordAt(right, 18), 0xffff);
        put32(edr, recordAt(e, 8), get32(edr, recordAt(e, 8)) | ET_F_PARENT_FAR | ET_F_SPLIT_PARENT);
    });
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetParent(et, e), 0u);
    EXPECT_TRUE(reported(6198));
    // A walk over the whole book still ends.
    _EtGen* g = ETnewSequence(et, 1, 1, 1, 1, 1);
    long steps = 0;
    while (ETnextSequence(g, nullptr, nullptr) && steps < 10000000) steps++;
    ETdestroySequence(g);
    EXPECT_LT(steps, 2 * ETgetNumElements(et, 1) + 3);
    ETdestroy(et);
}

TEST_F(EtDamage, LeftSisterSearchWithoutCandidate) {
    _Et* et = ETnew(good.c_str(), "manual");
    eid e = middleChild(et);
    ETdestroy(et);
    et = damaged(e, 16, 0x1234, 2, ET_F_LSISTER_LOW);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetLSister(et, e), 0u);
    EXPECT_TRUE(reported(6198));
    ETdestroy(et);
}

TEST_F(EtDamage, LinksThatGoRound) {
    _Et* et = ETnew(good.c_str(), "manual");
    eid e = middleChild(et);
    eid parent = ETgetParent(et, e);
    ETdestroy(et);
    // The right sister points back into the element's own subtree: a walk would go round for ever.
    et = damaged(e, 0, e + 1, 4);
    ASSERT_NE(et, nullptr);
    _EtGen* g = ETnewSequence(et, 1, 1, 1, 1, 1);
    ASSERT_NE(g, nullptr);
    long steps = 0;
    eid x;
    int ev;
    while (ETnextSequence(g, &x, &ev) && steps < 10000000) steps++;
    ETdestroySequence(g);
    EXPECT_LT(steps, 2 * ETgetNumElements(et, 1) + 3);
    EXPECT_TRUE(reported(6198));
    EXPECT_NE(ETgetLChild(et, parent), 0u);
    ETdestroy(et);
    // A right sister before its element is refused at once.
    et = damaged(e, 0, e - 1, 4);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetRSister(et, e), 0u);
    EXPECT_TRUE(reported(6198));
    ETdestroy(et);
    // A parent chain through left sisters that never ends is cut by the checks on each step.
    et = damaged(e, 16, 0, 2, ET_F_PARENT_FAR);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetParent(et, e), 0u);
    EXPECT_TRUE(reported(6198));
    ETdestroy(et);
}

// A last element that lost its last-child mark and an ancestor whose link is after the ancestor but points
// back into its own subtree: the element walk by ETgetNext once returned an earlier element there and
// never ended.
TEST_F(EtDamage, NextElementNeverGoesBack) {
    _Et* et = ETnew(good.c_str(), "manual");
    // An element with at least two children whose last child is a leaf.
    eid p = 0, x = 0;
    for (eid e = 2; e < 500 && !p; e++) {
        eid last = ETgetLChild(et, e);
        if (last && last != ETgetFChild(et, e) && !ETgetFChild(et, last)) {
            p = e;
            x = last;
        }
    }
    ETdestroy(et);
    ASSERT_NE(p, 0u);
    et = damagedBy([&](std::string& edr) {
        put32(edr, recordAt(x, 8), get32(edr, recordAt(x, 8)) & ~(uint32_t)ET_F_LAST_CHILD);
        put32(edr, recordAt(x, 0), 0);
        put32(edr, recordAt(p, 0), p + 1);
    });
    ASSERT_NE(et, nullptr);
    long steps = 0;
    eid last = 0;
    bool forward = true;
    for (eid e = 1; e && steps < 10000000; e = ETgetNext(et, e), steps++) {
        forward = forward && e > last;
        last = e;
    }
    EXPECT_TRUE(forward);
    EXPECT_LE(steps, (long)ETgetNumElements(et, 1));
    EXPECT_TRUE(reported(6198));
    ETdestroy(et);
}

TEST_F(EtDamage, NamesAndDataOutsideTheirFiles) {
    _Et* et = ETnew(good.c_str(), "manual");
    eid e = middleChild(et);
    eid text = 4;   // the title's text
    ASSERT_EQ(ETgetElementType(et, text), ET_KIND_TEXT);
    ETdestroy(et);
    et = damaged(e, 22, 0xffff, 2);
    ASSERT_NE(et, nullptr);
    EXPECT_STREQ(ETgetType(et, e), "");
    EXPECT_TRUE(reported(6199));
    EXPECT_EQ(_ETgetTypeKey(et, e), -1);  // a name outside the tag file has no number either
    ETdestroy(et);
    et = damaged(text, 4, 0x7ffffff0, 4);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetText(et, text), nullptr);
    EXPECT_EQ(ETgetData(et, text, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(reported(6199));
    ETdestroy(et);
}

// Books with random damage in their element directories: every reader answers, none loops or reads
// outside its buffers (the sanitizer build checks the latter).
TEST_F(EtDamage, RandomDamageIsContained) {
    std::string dbase = scratch("manual-random");
    ASSERT_EQ(system(("cp -r '" + good + "/books' '" + dbase + "/'").c_str()), 0);
    std::string path = bookFile(dbase, "manual", "edr");
    const std::string original = readFile(path);
    const eid count = (eid)((original.size() - 120) / 24 - 1);
    std::string tocPath[2] = {dbase + "/books/manual/xol/toc.tdr", dbase + "/books/manual/xol/depth.tdr"};
    const std::string tocOriginal[2] = {readFile(tocPath[0]), readFile(tocPath[1])};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; round++) {
        std::string edr = original;
        int changes = 1 + (int)(next() % 6);
        for (int i = 0; i < changes; i++) {
            size_t at = 120 + 24 + next() % (24 * count);
            edr[at] = (char)(next() & 0xff);
        }
        writeFile(path, edr);
        for (int k = 0; k < 2; k++) {
            std::string toc = tocOriginal[k];
            for (int i = 0; i < changes; i++) toc[28 + next() % (toc.size() - 28)] = (char)(next() & 0xff);
            writeFile(tocPath[k], toc);
        }
        _Et* et = ETnew(dbase.c_str(), "manual");
        ASSERT_NE(et, nullptr);
        for (const char* name : {"toc", "depth"}) {
            ASSERT_EQ(ETopenTdir(et, name), 1);
            ETenableTocCache(et, 1);
            for (long i = -2; i < 60; i++) {
                ETgetTocElement(et, i, nullptr, nullptr);
                ETgetTocFirstChild(et, i);
                ETgetTocRightSibling(et, i);
                ETgetTocLeftSibling(et, i);
                ETgetTitleBearer(et, i);
            }
            for (eid e = 1; e <= count; e++) ETgetTocRootIdx(et, e);
        }
        char tag[128];
        for (eid e = 1; e <= count + 1; e++) {
            ETgetParent(et, e);
            ETgetLSister(et, e);
            ETgetLChild(et, e);
            ETgetNChild(et, e, -3);
            ETgetLast(et, e);
            ETgetPrev(et, e);
            ETgetContainer(et, e);
            ETgetChildNum(et, e, 1);
            ETgetNamedAncestor(et, e, "book");
            ETgetNamedChild(et, e, "chapter,section,p");
            ETgetWordNum(et, e);
            ETgetType(et, e);
            ETgetText(et, e);
            ETgetAttrs(et, e);
            ETgetStartTag(et, e, tag, sizeof tag);
            ETgetOffset(et, 2, e);
        }
        char* sgml = ETdupAllSgml(et, 2, 100000);
        OSfree(sgml);
        _EtGen* g = ETnewSequence(et, 1, 1, 1, 1, 1);
        while (ETnextSequence(g, nullptr, nullptr)) {
        }
        ETdestroySequence(g);
        ETdestroy(et);
    }
}

}  // namespace
