// Locators resolved against a small book.
#include <gtest/gtest.h>

#include <string>

#include "engine/loc.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class Loc : public BookTest {};

// root(1) BOOK(2) [TITLE(3) text(4)] [SECT(5) ID=s1 [TITLE(6) text(7)]]
//   [SECT(8) ID=s2 KEY=k2 [P(9) text(10)] [TITLE(11) text(12)] TITLE(13) LABEL=second]
//   NOTE(14) LONG=xxx...(300)
std::string longValue() { return std::string(300, 'x'); }

_EtwTree* tree() {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Book", 4);
    EtwNode s1 = ETWaddElement(t, book, "SECT", "ID=s1");
    ETWaddText(t, ETWaddElement(t, s1, "TITLE", nullptr), "One", 3);
    EtwNode s2 = ETWaddElement(t, book, "SECT", "ID=s2 KEY=k2");
    ETWaddText(t, ETWaddElement(t, s2, "P", nullptr), "Para", 4);
    ETWaddText(t, ETWaddElement(t, s2, "TITLE", nullptr), "Two", 3);
    ETWaddElement(t, s2, "TITLE", "LABEL=second");
    ETWaddElement(t, book, "NOTE", ("LONG=" + longValue()).c_str());
    return t;
}

}  // namespace

TEST_F(Loc, ResolvesToTheExpectedElements) {
    _EtwTree* t = tree();
    std::string dbase = writeBook(t, "loc");
    ETWdestroyTree(t);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(ETgetNumElements(et, 1), 14);
    struct {
        eid start;
        std::string locator;
        eid want;
    } cases[] = {
        {2, "", 2},
        {2, "   ", 2},
        {2, "PATH 2/1", 6},
        {2, "PATH 9/1", 3},  // the first step finds nothing; the second is taken from the start
        {2, "PATH -1", 14},
        {2, "path -2/-1", 13},
        {2, "TPATH sect=2/title=1", 11},
        {2, "TPATH Sect=2/TITLE=2", 13},
        {2, "TPATH sect=3", 2},
        {2, "ID anything", 2},
        {2, "PATTERN x TOKENS 1 BYTES 2", 2},
        {2, "REF s2", 8},
        {2, "REF k2", 8},  // any attribute
        {2, "REF nothing", 2},
        {2, "HREF id=s2/label=second", 13},
        {2, "HREF ID=nope/label=second", 2},
        {2, "ref s1  path 1", 6},  // pairs in turn, any case, runs of blanks
        {8, "PATH 2", 11},
        {2, "REF " + longValue(), 14},  // values are not cut
        {2, "UNKNOWN 5 PATH 1", 3},
    };
    for (auto& c : cases) EXPECT_EQ(ETgetTeiLoc(et, c.start, c.locator.c_str()), c.want) << c.locator;
    EXPECT_EQ(ETgetTeiLoc(et, 5, nullptr), 5u);
    EXPECT_EQ(ETgetTeiLoc(nullptr, 5, "PATH 1"), 5u);
    ETdestroy(et);
}
