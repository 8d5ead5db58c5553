// Script functions on the element tree, numbers, units, formats, dates, files, locators and queries.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <set>

#include "base/strpool.h"
#include "common/testchild.h"
#include "engine/index.h"
#include "styles/scriptint.h"
#include "styletest.h"

using namespace styletest;

namespace {

// root(1) BOOK(2) ID=b1 [TITLE(3) text(4)] [CHAPTER(5) [SECTION(6) [TITLE(7) text(8)] PARA(9) PARA(10)
//   [SECTION(11) ID=s2 [PARA(12) LANG=fr [EMPH(13)]]] PARA(14)] [SECTION(15) ITEM(16) ITEM(17) ITEM(18)]]
//   [APPENDIX(19) TITLE(20)]
struct TreeBook {
    std::string dir;
    _Et* et = nullptr;
    TreeBook() {
        init();
        dir = scratch("tree");
        _EtwTree* t = ETWnewTree("BOOK");
        EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=b1 LANG=en");
        ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "The Book", 8);
        EtwNode ch = ETWaddElement(t, book, "CHAPTER", nullptr);
        EtwNode s1 = ETWaddElement(t, ch, "SECTION", nullptr);
        ETWaddText(t, ETWaddElement(t, s1, "TITLE", nullptr), "One", 3);
        ETWaddElement(t, s1, "PARA", nullptr);
        ETWaddElement(t, s1, "PARA", nullptr);
        EtwNode s2 = ETWaddElement(t, s1, "SECTION", "ID=s2");
        ETWaddElement(t, ETWaddElement(t, s2, "PARA", "LANG=fr"), "EMPH", nullptr);
        ETWaddElement(t, s1, "PARA", nullptr);
        EtwNode s3 = ETWaddElement(t, ch, "SECTION", nullptr);
        for (int i = 0; i < 3; i++) ETWaddElement(t, s3, "ITEM", nullptr);
        ETWaddElement(t, ETWaddElement(t, book, "APPENDIX", nullptr), "TITLE", nullptr);
        et = openTree(t, dir);
        ETWdestroyTree(t);
    }
    ~TreeBook() { ETdestroy(et); }
    std::string at(eid e, const std::string& text, _Strpool* vars = nullptr) {
        return SCRIPTevaluate(et, nullptr, vars, e, text.c_str());
    }
};

struct At {
    eid element;
    std::string text;
    std::string result;
    int error;
};

void expectAt(TreeBook& b, const std::vector<At>& cases) {
    for (const At& c : cases) {
        errors().clear();
        EXPECT_EQ(b.at(c.element, c.text), c.result) << c.text << " at " << c.element;
        if (c.error) {
            EXPECT_TRUE(reported(c.error)) << c.text;
        } else {
            EXPECT_TRUE(errors().empty()) << c.text << " reported " << errors().front();
        }
    }
}

TEST(TreeFunctions, Navigation) {
    TreeBook b;
    ASSERT_NE(b.et, nullptr);
    expectAt(b, {
        {9, "ME()", "9", 0},                         {8, "ME()", "7", 0},  // a text node's container
        {1, "PARENT()", "0", 0},                     {9, "PARENT()", "6", 0},
        {12, "PARENT(, , 2)", "6", 0},                   {12, "ANCESTOR(, , 2)", "6", 0},
        {6, "NEAREST(SECTION)", "6", 0},             {6, "ANCESTOR(SECTION)", "0", 0},
        {12, "ANCESTOR(SECTION)", "11", 0},          {12, "ANCESTOR(section, , 2)", "6", 0},
        {13, "NEAREST(*)", "13", 0},                 {13, "ANCESTOR(book)", "2", 0},
        {2, "CHILD(PARA, 6, 2)", "10", 0},           {2, "CHILD(6, PARA, 2)", "10", 0},
        {2, "CHILD(6, 2)", "7", 4354},               {2, "CHILD(PARA, x)", "0", 4354},
        {6, "CHILD()", "7", 0},                      {6, "TYPECHILD(PARA, , 3)", "14", 0},
        {6, "CHILD(PARA, , 9)", "0", 0},             {10, "LSISTER()", "9", 0},
        {14, "LSIBLING(PARA)", "10", 0},             {9, "RSISTER(PARA)", "10", 0},
        {9, "RBROTHER(, , 2)", "11", 0},             {9, "CHILDREN(6)", "7 9 10 11 14 ", 0},
        {10, "RSIBLINGS()", "11 14 ", 0},            {10, "SIBLINGS()", "7 9 10 11 14 ", 0},
        {10, "LSIBLINGS()", "7 9 ", 0},              {12, "PARENTS()", "11 6 5 2 1 ", 0},
        {12, "ANCESTORS()", "11 6 5 2 1 ", 0},       {6, "NCHILDREN()", "5", 0},
        {6, "NCHILD(2)", "9", 0},                    {6, "NCHILD(-1)", "14", 0},
        {6, "NCHILD(x)", "7", 4354},                 {6, "LAST()", "14", 0},
        {6, "FIRSTNONCHILD()", "15", 0},             {2, "ATTRCHILD(ID, s2, 6)", "11", 0},
        {2, "ATTRCHILD(ID)", "0", 4355},             {2, "ROOT()", "1", 0},
    });
}

// A handler added by the toolkit sees the evaluation's tree and element; outside an evaluation the context
// is what SCRIPTsetInfo set.
TEST(TreeFunctions, HandlersReadTheContext) {
    TreeBook b;
    ASSERT_EQ(SCRIPTaddFunction(SCRIPTinqInternalId(), "WHERE", [](char* r, int size, int, char**) {
        _Et* et = nullptr;
        eid e = 0;
        SCRIPTgetInfo(&et, nullptr, &e, nullptr);
        snprintf(r, (size_t)size, "%s:%lu", et ? ETgetShortType(et, e) : "-", (unsigned long)e);
    }), 1);
    EXPECT_EQ(b.at(8, "WHERE()"), "TITLE:7");
    _Et* et = nullptr;
    SCRIPTgetInfo(&et, nullptr, nullptr, nullptr);
    EXPECT_EQ(et, nullptr) << "the context is cleared after an evaluation";
    SCRIPTsetInfo(b.et, nullptr, 9, nullptr);
    eid e = 0;
    SCRIPTgetInfo(&et, nullptr, &e, nullptr);
    EXPECT_EQ(et, b.et);
    EXPECT_EQ(e, 9u);
}

TEST(TreeFunctions, TypesNumbersAttributesAndText) {
    TreeBook b;
    expectAt(b, {
        {7, "TAG()", "TITLE", 0},                   {7, "QTAG()", "BOOK,CHAPTER,SECTION,TITLE", 0},
        {2, "CONTENT(3)", "The Book", 0},           {14, "CNUM()", "3", 0},
        {14, "ABSCNUM()", "5", 0},                  {18, "CNUM()", "3", 0},
        {7, "ISFIRST()", "TRUE", 0},                {9, "ISFIRST()", "TRUE", 0},
        {10, "ISFIRST()", "FALSE", 0},              {14, "ISLAST()", "TRUE", 0},
        {9, "ISABSFIRST()", "FALSE", 0},            {14, "ISABSLAST()", "TRUE", 0},
        {20, "ISFIRST()", "TRUE", 0},               // a TITLE in another context is another type
        {2, "ATTR(ID)", "b1", 0},                   {2, "@( lang )", "en", 0},
        {12, "ATTR(LANG, 2)", "en", 0},             {13, "INHERITEDATTR(LANG)", "fr", 0},
        {9, "INHERITEDATTR(LANG)", "en", 0},        {9, "ATTR(LANG)", "", 0},
        {2, "ATTRS()", "ID=b1 LANG=en", 0},         {9, "ATTRS()", "", 0},
        {2, "PLATFORM(x, y)", "UNIX", 0},           {2, "BOOKNAME()", "book", 0},
        {2, "DIR()", b.dir + "/books/book", 0},     {2, "DIR(FIGURES)", b.dir + "/books/book/figures", 0},
        {2, "DIR(COLL)", b.dir, 0},                 {2, "DIR(nothing)", "", 0},
    });
    EXPECT_EQ(b.at(2, "GCNUM()"), std::to_string(ETgetTagNum(b.et, 2)));
    b.at(2, "TAG()");
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_TYPE);
    b.at(2, "ATTR(ID)");
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_TREE);
    // Without an element tree.
    EXPECT_EQ(eval("ATTR(ID)"), "0");
    EXPECT_EQ(eval("PARENT()"), "0");
    EXPECT_EQ(eval("TAG()"), "");
    // ROOT reads the variable "root".
    _Strpool* vars = STRPOOLnew(3);
    char root[] = "5";
    STRPOOLadd(vars, "root", root);
    EXPECT_EQ(b.at(9, "ROOT()", vars), "5");
    STRPOOLdestroy(vars);
}

// CNUM asked of two levels in turn (a title numbered by its section's and its chapter's places), in document
// order, backwards and in a scattered order, always agrees with the tree's own count; sisters of other types
// lie between those of one type.
TEST(TreeFunctions, CnumOfSeveralLevelsAgreesWithTheTree) {
    init();
    std::string dir = scratch("levels");
    _EtwTree* t = ETWnewTree("X");
    EtwNode root = ETWaddElement(t, 1, "X", nullptr);
    const char* kinds[] = {"CHAP", "NOTE", "CHAP", "CHAP", "FIG", "NOTE", "CHAP"};
    for (int c = 0; c < 14; c++) {
        EtwNode chap = ETWaddElement(t, root, kinds[c % 7], nullptr);
        for (int s = 0; s < 2 + c % 3; s++) {
            EtwNode sec = ETWaddElement(t, chap, s % 3 == 1 ? "P" : "SEC", nullptr);
            ETWaddElement(t, sec, "TITLE", nullptr);
        }
    }
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    ASSERT_NE(et, nullptr);
    std::vector<eid> titles;
    for (eid e = 1; e <= (eid)ETgetLast(et, 1); e++)
        if (!strcmp(ETgetShortType(et, e), "TITLE")) titles.push_back(e);
    std::vector<eid> backwards(titles.rbegin(), titles.rend()), scattered;
    for (size_t i = 0; i < titles.size(); i++) scattered.push_back(titles[(i * 7) % titles.size()]);
    for (const std::vector<eid>* order : {&titles, &backwards, &scattered}) {
        // The book opened again for each order, so that no answer of the order before is kept.
        ETdestroy(et);
        et = ETnew(dir.c_str(), "book");
        ASSERT_NE(et, nullptr);
        for (eid title : *order) {
            eid sec = ETgetParent(et, title), chap = ETgetParent(et, sec);
            std::string want = std::to_string(ETgetChildNum(et, chap, 1)) + "." +
                               std::to_string(ETgetChildNum(et, sec, 1)) + "." + std::to_string(ETgetChildNum(et, title, 1));
            EXPECT_EQ(SCRIPTevaluate(et, nullptr, nullptr, title, "CNUM(PARENT(PARENT())).CNUM(PARENT()).CNUM()"), want)
                << "title " << title;
        }
    }
    ETdestroy(et);
}

// CNUM's answers for tens of thousands of sisters of two types: the kept answers grow and are dropped at
// their bound on the way, and every number agrees with a count in document order; then some asked again
// out of order.
TEST(TreeFunctions, CnumOfManySistersAgreesWithACount) {
    init();
    std::string dir = scratch("many");
    _EtwTree* t = ETWnewTree("X");
    EtwNode root = ETWaddElement(t, 1, "X", nullptr);
    const int n = 70000;
    for (int i = 0; i < n; i++) ETWaddElement(t, root, i % 3 == 1 ? "B" : "A", nullptr);
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    ASSERT_NE(et, nullptr);
    std::vector<std::pair<eid, long>> want;
    long a = 0, b = 0;
    for (eid e = ETgetFChild(et, 2); e; e = ETgetRSister(et, e))
        want.emplace_back(e, !strcmp(ETgetShortType(et, e), "B") ? ++b : ++a);
    ASSERT_EQ(want.size(), (size_t)n);
    for (const auto& w : want) {
        ASSERT_EQ(SCRIPTevaluate(et, nullptr, nullptr, w.first, "CNUM()"), std::to_string(w.second)) << w.first;
    }
    for (size_t i = 0; i < 300; i++) {
        const auto& w = want[(i * 7919 + 3) % want.size()];
        EXPECT_EQ(SCRIPTevaluate(et, nullptr, nullptr, w.first, "CNUM()"), std::to_string(w.second)) << w.first;
    }
    ETdestroy(et);
}

// A parent told by the style sheet stands only for its element of its own tree: another tree (here one
// opened where the first was, with another shape) finds its own parent.
TEST(TreeFunctions, AToldParentBelongsToItsTree) {
    init();
    std::string dir1 = scratch("one"), dir2 = scratch("two");
    _EtwTree* t1 = ETWnewTree("X");
    EtwNode r1 = ETWaddElement(t1, 1, "X", nullptr);
    ETWaddElement(t1, ETWaddElement(t1, r1, "A", nullptr), "B", nullptr);  // X(2) A(3) B(4): B's parent is 3
    _Et* et = openTree(t1, dir1);
    ETWdestroyTree(t1);
    ASSERT_NE(et, nullptr);
    _SCRIPTsetKnownParent(et, 4, 2);  // what the caller tells is what PARENT() of that element gives
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 4, "PARENT()")), "2");
    _SCRIPTsetKnownParent(et, 4, 3);
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 4, "PARENT()")), "3");
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 3, "PARENT()")), "2");
    ETdestroy(et);
    _EtwTree* t2 = ETWnewTree("X");
    EtwNode r2 = ETWaddElement(t2, 1, "X", nullptr);
    for (int i = 0; i < 3; i++) ETWaddElement(t2, r2, "A", nullptr);  // X(2) A(3) A(4) A(5): 4's parent is 2
    et = openTree(t2, dir2);
    ETWdestroyTree(t2);
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 4, "PARENT()")), "2");
    _SCRIPTsetKnownParent(et, 4, 0);
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 4, "PARENT()")), "2");
    ETdestroy(et);
}

// What the style sheet tells of an element's record before its scripts run is what CNUM and ISFIRST and its
// kin answer for that element of that tree, and never for the element of the same number in another tree
// open at the same time.
TEST(TreeFunctions, AToldRecordBelongsToItsTree) {
    init();
    std::string dir1 = scratch("one"), dir2 = scratch("two");
    _EtwTree* t1 = ETWnewTree("X");
    ETWaddElement(t1, ETWaddElement(t1, ETWaddElement(t1, 1, "X", nullptr), "A", nullptr), "A", nullptr);
    _Et* nested = openTree(t1, dir1);  // X(2) A(3) A(4): 4 is a first child
    ETWdestroyTree(t1);
    _EtwTree* t2 = ETWnewTree("X");
    EtwNode r2 = ETWaddElement(t2, 1, "X", nullptr);
    for (int i = 0; i < 3; i++) ETWaddElement(t2, r2, "A", nullptr);
    _Et* flat = openTree(t2, dir2);  // X(2) A(3) A(4) A(5): 4 is the second A
    ETWdestroyTree(t2);
    ASSERT_TRUE(nested && flat);
    EtElementInfo info;
    _ETgetElementInfo(nested, 4, &info);
    ASSERT_EQ(info.leftSister, 0u);
    _SCRIPTsetKnownInfo(ETgetSerial(nested), 4, info);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(std::string(SCRIPTevaluate(flat, nullptr, nullptr, 4, "ISABSFIRST()")), "FALSE") << round;
        EXPECT_EQ(std::string(SCRIPTevaluate(flat, nullptr, nullptr, 4, "ISFIRST()")), "FALSE") << round;
        EXPECT_EQ(std::string(SCRIPTevaluate(flat, nullptr, nullptr, 4, "CNUM()")), "2") << round;
        EXPECT_EQ(std::string(SCRIPTevaluate(nested, nullptr, nullptr, 4, "ISABSFIRST()")), "TRUE") << round;
        EXPECT_EQ(std::string(SCRIPTevaluate(nested, nullptr, nullptr, 4, "CNUM()")), "1") << round;
        // The element of the other tree told now: the first tree's element is read again.
        _ETgetElementInfo(flat, 4, &info);
        _SCRIPTsetKnownInfo(ETgetSerial(flat), 4, info);
    }
    // What is told is what is answered: the record is not read again.
    info.leftSister = 0;
    _SCRIPTsetKnownInfo(ETgetSerial(flat), 4, info);
    EXPECT_EQ(std::string(SCRIPTevaluate(flat, nullptr, nullptr, 4, "ISABSFIRST()")), "TRUE");
    _ETgetElementInfo(flat, 4, &info);
    _SCRIPTsetKnownInfo(ETgetSerial(flat), 4, info);
    ETdestroy(nested);
    ETdestroy(flat);
}

// A parsed text remembers its output by the results of the calls that read the tree; the calls of pure
// functions around them are then skipped. At every element, in document order and backwards, the output,
// the reports and the depend level must be those of the token list, which never remembers. A pure function
// called with a wrong number of arguments reports each time.
TEST(TreeFunctions, RememberedOutputsAgreeWithAFreshRunAtEveryElement) {
    TreeBook b;
    const char* texts[] = {"IF(ISABSFIRST(), 0, 12)",
                           "+=MULT(SUB(CNUM(), 1), 150)",
                           "IF(ISFIRST(PARENT()), bold, medium)",
                           "IF(EQ(ATTR(LANG), fr), JOIN(CNUM(), '. '), CHAR(183 32))",
                           "JOIN(TAG(), -, ADD(CNUM(), NCHILDREN()), CONTAINS(TAG(), IT))",
                           "NOT(IF(ISLAST(), 1)).AND(ISNUMBER(CNUM()), GT(CNUM(), 1))",
                           "CHAR(65 66).DIV(12, 4)",
                           "JOIN(NEAREST(), CHILD(), LSISTER(), RSISTER(), PARENT(), ISABSLAST(), ISLAST())",
                           // Tree functions given their element by a call that answers one: each kept by the
                           // element and the call's other arguments.
                           "JOIN(ATTR(ID, PARENT()), ATTR( LANG , PARENT()), INHERITEDATTR(LANG, LSISTER()), "
                           "CNUM(PARENT()), ISLAST(RSISTER()), ISABSFIRST(CHILD()), TAG(PARENT()))",
                           "IF(EQ(ATTR(LANG, PARENT()), fr), CNUM(), ATTR(ID, PARENT(), 1))"};
    eid last = (eid)ETgetLast(b.et, 1);
    std::vector<eid> order;
    for (eid e = 1; e <= last; e++) order.push_back(e);
    for (eid e = last; e >= 1; e--) order.push_back(e);
    int remembered = 0;
    for (const char* text : texts) {
        std::set<std::string> outputs;
        for (eid e : order) {
            std::string got[2];
            std::vector<int> reports[2];
            int depend[2];
            for (int way = 0; way < 2; way++) {
                _SCRIPTuseTokenList(way == 1);
                errors().clear();
                got[way] = b.at(e, text);
                reports[way] = errors();
                depend[way] = SCRIPTlastDepend();
            }
            _SCRIPTuseTokenList(false);
            EXPECT_EQ(got[0], got[1]) << text << " at " << e;
            EXPECT_EQ(reports[0], reports[1]) << text << " at " << e;
            EXPECT_EQ(depend[0], depend[1]) << text << " at " << e;
            remembered += !outputs.insert(got[0]).second;
        }
        EXPECT_GT(outputs.size(), strstr(text, "CHAR(65") ? 0u : 1u) << text << ": the elements differ";
    }
    EXPECT_GT(remembered, 100);  // most evaluations find an output given before
}

// Tree functions given their element are answered from memory for the same tree: each answer belongs to its
// name and arguments, raises the depend level its call raised, and a tree opened afresh is asked again.
TEST(TreeFunctions, GivenElementsAreAnsweredByTreeNameAndArguments) {
    TreeBook b;
    struct Case {
        std::string text, result;
        int depend;
    } cases[] = {{"ATTR(ID, 2)", "b1", 3},         {"ATTR(LANG, 2)", "en", 3},       {"ATTR(LANG, 13)", "", 3},
                 {"INHERITEDATTR(LANG, 13)", "fr", 3}, {"TAG(9)", "PARA", 1},       {"QTAG(9)", "BOOK,CHAPTER,SECTION,PARA", 1},
                 {"ISFIRST(9)", "TRUE", 3},       {"ISLAST(9)", "FALSE", 3},       {"CNUM(10)", "2", 3}};
    for (int round = 0; round < 2; round++) {
        for (const Case& c : cases) {
            errors().clear();
            EXPECT_EQ(b.at(16, c.text), c.result) << c.text << " in round " << round;
            EXPECT_EQ(SCRIPTlastDepend(), c.depend) << c.text << " in round " << round;
            EXPECT_TRUE(errors().empty()) << c.text;
        }
    }
    // A call with too many arguments reports each time.
    for (int round = 0; round < 2; round++) {
        errors().clear();
        EXPECT_EQ(b.at(16, "TAG(9, 10)"), "PARA");
        EXPECT_TRUE(reported(4355)) << "round " << round;
    }
    // The same book written again with other attributes and opened afresh.
    std::string dir = scratch("again");
    for (const char* id : {"first", "second"}) {
        _EtwTree* t = ETWnewTree("BOOK");
        EtwNode book = ETWaddElement(t, 1, "BOOK", (std::string("ID=") + id).c_str());
        ETWaddElement(t, book, "PARA", nullptr);
        ETdestroy(b.et);
        b.et = openTree(t, dir);
        ETWdestroyTree(t);
        EXPECT_EQ(b.at(3, "ATTR(ID, 2)"), id);
    }
}

// CNUM keeps its last answer; asking in any order gives the same numbers.
TEST(TreeFunctions, CnumMemory) {
    TreeBook b;
    EXPECT_EQ(b.at(18, "CNUM()"), "3");
    for (eid e = 16; e <= 18; e++) EXPECT_EQ(b.at(e, "CNUM()"), std::to_string(e - 15));
    EXPECT_EQ(b.at(18, "CNUM()"), "3");
    EXPECT_EQ(b.at(10, "CNUM()"), "2");
    EXPECT_EQ(b.at(11, "CNUM()"), "1") << "the right neighbour of another type is counted afresh";
    // A different book opened at the same address is not answered from the memory.
    TreeBook other;
    std::string dir = scratch("other");
    _EtwTree* t = ETWnewTree("X");
    EtwNode x = ETWaddElement(t, 1, "X", nullptr);
    for (int i = 0; i < 20; i++) ETWaddElement(t, x, i % 2 ? "A" : "B", nullptr);
    ETdestroy(b.et);
    b.et = openTree(t, dir);
    ETWdestroyTree(t);
    EXPECT_EQ(b.at(18, "CNUM()"), "8");
    // The same book rewritten in place with other types, opened again: counted afresh.
    for (const char* second : {"A", "B"}) {
        _EtwTree* w = ETWnewTree("X");
        EtwNode root = ETWaddElement(w, 1, "X", nullptr);
        for (int i = 0; i < 20; i++) ETWaddElement(w, root, i % 2 ? second : "B", nullptr);
        ETdestroy(b.et);
        b.et = openTree(w, dir);
        ETWdestroyTree(w);
        EXPECT_EQ(b.at(19, "CNUM()"), *second == 'A' ? "9" : "17") << second;
    }
}

TEST(NumberFunctions, ArithmeticUnitsAndFormats) {
    std::vector<std::pair<const char*, const char*>> cases = {
        {"ADD(1, 2, 3.5)", "6.5"},        {"SUM()", "0"},                {"SUB(10, 1, 2)", "7"},
        {"SUBT(, 3)", "-3"},              {"MULT(2, 3)", "6"},           {"MULT(2)", "2"},
        {"MULT(0, x)", "0"},              {"DIV(1, 0, 2)", "0.5"},       {"DIV(, 4)", "0.25"},
        {"MOD(-7, 3)", "-1"},             {"MOD(7, 0)", "0"},            {"AVG(, 4)", "0"},
        {"AVG(1, 2)", "1.5"},             {"MIN(3, -1, 2)", "-1"},       {"MAX(3, -1, 2)", "3"},
        {"TRUNC(-3.7)", "-3"},            {"INT()", "0.0"},              {"ABS(-2)", "2"},
        {"NABS(2)", "-2"},                {"INCR(1)", "2"},              {"DECR(1)", "0"},
        {"LOG(-5)", "-5"},                {"LOG(1)", "0"},               {"EXP(0)", "1"},
        {"COMPOUND(0.1, 2)", "1.21"},     {"ANNUITY(0, 12)", "12"},      {"PAYMENT(1000, 12, 1)", "88.8489"},
        {"PAYMENT(1000, 12)", "0"},       {"PAYMENT(1000, 12, 1, 0)", "0"}, {"PAYMENT(1200, 0, 1)", "100"},
        // Counts far beyond any loan: the product of years and periods must not overflow.
        {"PAYMENT(1000, 12, 9223372036854775807)", "10"}, {"ANNUITY(0.5, -99999999999999999999)", "-inf"},
        {"TOPOINTS(1, inch)", "72.27"},   {"TOPOINTS(2.54, cm, inch)", "1"}, {"TOPOINTS(10, 2)", "20"},
        {"TOPOINTS(3, furlongs)", "3"},   {"POINTS(1, pica, pt)", "12.045"}, {"TOPOINTS(, cm)", "0"},
        {"TOPOINTS(1, Inch)", "1"},       {"TOPOINTS(1, cm, furlongs)", "28.4527"},
        {"FORMAT(14, Roman)", "XIV"},     {"FORMAT(14, roman)", "xiv"},  {"FORMAT(28, LETTER2)", "AB"},
        {"FORMAT(27, letter)", "aa"},     {"FORMAT(255, hex)", "ff"},    {"FORMAT(5, BASE2)", "101"},
        {"FORMAT(0, ROMAN)", "(0)"},      {"FORMAT(1994, roman)", "mcmxciv"}, {"FORMAT(4500, roman)", "mmmmd"},
        {"FORMAT(4501, roman)", "(4501)"}, {"FORMAT(702, letter2)", "zz"}, {"FORMAT(261, letter)", "(261)"},
        {"FORMAT(8, octal)", "10"},       {"FORMAT(35, base36)", "z"},   {"FORMAT(5, base37)", "(5)"},
        {"FORMAT(0, base2)", ""},         {"FORMAT(, roman)", "0"},      {"FORMAT(7)", "7"},
        {"FORMAT(12, decimal)", "12"},    {"FORMAT(1, base64)", "b"},    {"FORMAT(3, odd)", "3"},
    };
    for (const auto& c : cases) {
        errors().clear();
        EXPECT_EQ(eval(c.first), c.second) << c.first;
    }
    messages().clear();
    eval("TOPOINTS(3, furlongs)");
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().back().find("Unknown measurement unit 'furlongs'"), std::string::npos) << messages().back();
    errors().clear();
    eval("FORMAT(3, odd)");
    EXPECT_TRUE(reported(2351));
    EXPECT_EQ(eval("SRAND(7)"), "7");
    std::string r1 = eval("RAND(100)");
    eval("SRAND(7)");
    EXPECT_EQ(eval("RAND(100)"), r1);
    EXPECT_LT(atol(r1.c_str()), 100);
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_OUTSIDE);
}

// Arithmetic reads its arguments as atof does and prints in single precision with "%g", whatever shortcut
// a whole number takes: every argument form below is checked against the C library's own reading and
// printing.
TEST(NumberFunctions, ArgumentsReadAndResultsPrintedAsTheCLibraryDoes) {
    const char* texts[] = {"0",        "-0",       "+0",      "7",         "-7",          "+7",
                           "007",      "-007",     "999999",  "-999999",   "1000000",     "-1000000",
                           "999999.5", "16777217", "123456789", "1234567890", "-2147483648", "99999999999",
                           "0x1A",     " 5",       "5 ",      "5x",        "1e3",         "3.5",
                           "-",        "+",        "",        "inf",       "nan",         "-0.0",
                           ".5",       "5.",       "1,5"};
    auto g = [](float v) {
        char out[64];
        snprintf(out, sizeof out, "%g", (double)v);
        return std::string(out);
    };
    for (const char* t : texts) {
        std::string a = t;
        float x = (float)atof(t);
        errors().clear();
        EXPECT_EQ(eval("ADD('" + a + "')"), g(0 + x)) << a;
        EXPECT_EQ(eval("SUB('" + a + "', 1)"), g(x - 1)) << a;
        EXPECT_EQ(eval("SUB(0, '" + a + "')"), g(0 - x)) << a;
        EXPECT_EQ(eval("MULT('" + a + "', 3)"), g(x * 3)) << a;
        volatile float minusOne = -1;  // multiplied, not folded into a negation (which would turn a NaN's sign)
        EXPECT_EQ(eval("MULT(-1, '" + a + "')"), g(minusOne * x)) << a;
        if (*t) {  // an empty dividend counts as 1
            EXPECT_EQ(eval("DIV('" + a + "', 4)"), g(x / 4)) << a;
        }
    }
}

TEST(NumberFunctions, Dates) {
    init();
    setenv("TZ", "UTC", 1);
    tzset();
    _SCRIPTsetClock(791640000L);  // 1995-02-01 12:00:00 UTC, a Wednesday
    std::vector<std::pair<const char*, const char*>> cases = {
        {"DATE()", "1995-02-01"},  {"DATE(iso)", "1995-02-01"},  {"DATE(JULIAN)", "1995-032"},
        {"DATE(US)", "02/01/95"},  {"DATE(UK)", "01/02/95"},     {"DATE(LONG)", "791640000"},
        {"DATE(MON)", "2"},        {"DATE(YEAR)", "1995"},       {"DATE(WDAY)", "3"},
        {"DATE(MDAY)", "1"},       {"DATE(YDAY)", "32"},         {"DATE(HOUR)", "12"},
        {"DATE(MIN)", "0"},        {"DATE(SEC)", "0"},           {"DATE(ISDST)", "FALSE"},
        {"DATE(C)", "Wed Feb  1 12:00:00 1995"},                 {"DATE(bogus)", "1995-02-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.first), c.second) << c.first;
    // Years since 1900 are printed as they are, so the 21st century gives three digits.
    _SCRIPTsetClock(1767225600L);  // 2026-01-01
    EXPECT_EQ(eval("DATE(US)"), "01/01/126");
    _SCRIPTsetClock(0);
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_OUTSIDE);
}

// Scripts read files only inside the book's collection and the data directory.
TEST(NumberFunctions, FilesStayInsideTheCollection) {
    TreeBook b;
    std::string inside = b.dir + "/notes.txt";
    writeFile(inside, "first line\nsecond line\n");
    std::string outsideDir = scratch("outside");
    std::string outside = outsideDir + "/secret.txt";
    writeFile(outside, "secret\n");
    ASSERT_EQ(symlink(outside.c_str(), (b.dir + "/link.txt").c_str()), 0);
    std::vector<At> cases = {
        {2, "FCONTENTS(" + inside + ")", "first line\nsecond line\n", 0},
        {2, "READFILE(" + inside + ")", "first line\nsecond line\n", 0},
        {2, "READFILE(" + inside + ", 11)", "second line", 0},
        {2, "READFILE(" + inside + ", -6, 4)", "line", 0},
        {2, "READFILE(" + inside + ", x, 5)", "first", 4354},
        {2, "READFILE(" + inside + ", 0, y)", "first line", 4354},
        {2, "READFILE(" + inside + ", -99999999999999999999, 4)", "", 0},
        {2, "FILE(" + inside + ")", "FILE", 0},
        {2, "FILE(" + b.dir + ")", "DIR", 0},
        {2, "FILE(" + b.dir + "/none.txt)", "NONE", 0},
        {2, "FILE()", "ERROR", 0},
        {2, "FCONTENTS(" + b.dir + "/none.txt)", "", 2000},
        {2, "READFILE(" + outsideDir + "/none.txt, 0)", "", 4359},
        {2, "FCONTENTS(" + outside + ")", "", 4359},
        {2, "FCONTENTS(" + b.dir + "/../outside/secret.txt)", "", 4359},
        {2, "FCONTENTS(" + b.dir + "/link.txt)", "", 4359},
        {2, "FILE(" + outside + ")", "", 4359},
        {2, "FILE(/etc/none-such-file)", "", 4359},
        {2, "FCONTENTS(/etc/passwd)", "", 4359},
        {2, "FILE(" + std::string(TAVORIN_DATA_DIR) + "/config/C/errors.txt)", "FILE", 0},
    };
    for (const At& c : cases) {
        errors().clear();
        EXPECT_EQ(b.at(c.element, c.text), c.result) << c.text;
        if (c.error) {
            EXPECT_TRUE(reported(c.error)) << c.text;
        }
    }
    // Without a book only the data directory is open.
    EXPECT_EQ(eval("FCONTENTS(" + inside + ")"), "");
    // RESOLVEPUBLICID names only files it may name.
    EXPECT_EQ(b.at(2, "RESOLVEPUBLICID(, " + outside + ")"), "");
    EXPECT_EQ(b.at(2, "RESOLVEPUBLICID(, " + inside + ")"), inside);
}

// A FIFO inside the collection (tar archives keep them) is refused at once: opening it would wait for a
// writer that never comes.
TEST(NumberFunctions, FifosAreRefusedWithoutWaiting) {
    TreeBook b;
    ASSERT_EQ(mkfifo((b.dir + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink((b.dir + "/pipe").c_str(), (b.dir + "/pipe-link").c_str()), 0);
    for (const std::string& call : {"FCONTENTS(" + b.dir + "/pipe)", "READFILE(" + b.dir + "/pipe)",
                                    "READFILE(" + b.dir + "/pipe, 0, 4)", "FCONTENTS(" + b.dir + "/pipe-link)"}) {
        int end = RunInChild([&] {
            errors().clear();
            std::string result = b.at(2, call);
            return result.empty() && reported(2002) ? 0 : 1;
        });
        EXPECT_EQ(end, 0) << call << (end == -SIGALRM ? ": blocked" : ": not refused as a non-regular file");
    }
}

TEST(LocatorFunctions, Generators) {
    TreeBook b;
    expectAt(b, {
        {14, "TEIGEN()", "ID (b1) TREE (1 CHAPTER) (1 SECTION) (3 PARA) ", 0},
        {2, "TEIGEN()", "ID (b1) ", 0},
        {14, "TEIGEN(, P)", "ID b1 PATH 2/1/5", 0},
        {14, "TEIGEN(, typed)", "ID b1 TPATH CHAPTER=1/SECTION=1/PARA=3", 0},
        {12, "TEIGEN(, path)", "ID s2 PATH 1", 0},
        {11, "TEIGEN(, P)", "ID s2 ", 0},
        {2, "TEIGEN(999)", "", 0},
        {2, "HYTIMEGEN(12, OMITTAG, x)",
         "<nameloc id='x.1'><nmlist element nobnames>s2</nameloc>\n<treeloc id='x.2' locsrc='x.1'><marklist>1 "
         "</treeloc>",
         0},
        {2, "HYTIMEGEN(11, shorttag, y)", "<nameloc id='y.1'><nmlist element nobnames>s2</></>", 0},
        {2, "HYTIMEGEN(14, full, z)",
         "<nameloc id='z.1' hytime='nameloc'><nmlist hytime='nmlist' nametype='element' obnames='nobnames'>b1"
         "</nmlist></nameloc>\n<treeloc id='z.2' locsrc='z.1' hytime='treeloc'>\n<marklist hytime='marklist'>2 1 5 "
         "</marklist>\n</treeloc>",
         0},
    });
    // Without IDs the book itself is the name: the element is counted from the document element.
    init();
    std::string dir = scratch("noid");
    _EtwTree* t = ETWnewTree("D");
    ETWaddElement(t, ETWaddElement(t, ETWaddElement(t, 1, "D", nullptr), "S", nullptr), "P", nullptr);
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    EXPECT_STREQ(SCRIPTevaluate(et, nullptr, nullptr, 4, "HYTIMEGEN(, NOFIXED, n)"),
                 "<nameloc id='n.1'><nmlist nametype='entity' obnames='nobnames'>book</nmlist></nameloc>\n"
                 "<treeloc id='n.2' locsrc='n.1'>\n<marklist>1 1 1 </marklist>\n</treeloc>");
    EXPECT_STREQ(SCRIPTevaluate(et, nullptr, nullptr, 4, "TEIGEN(, P)"), "PATH 1/1/1");
    ETdestroy(et);
}

// The locators of the third PARA of the second SECTION of the first CHAPTER of a document element BOOK, and
// of the fourth child of a SECTION with the ID sec3; TEI leads back to each.
TEST(LocatorFunctions, DocumentedExamples) {
    init();
    std::string dir = scratch("examples");
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode chapter = ETWaddElement(t, ETWaddElement(t, 1, "BOOK", nullptr), "CHAPTER", nullptr);
    ETWaddElement(t, chapter, "SECTION", nullptr);
    EtwNode second = ETWaddElement(t, chapter, "SECTION", nullptr);
    EtwNode para[3];
    for (auto& p : para) p = ETWaddElement(t, second, "PARA", nullptr);
    EtwNode sec3 = ETWaddElement(t, chapter, "SECTION", "ID=sec3");
    EtwNode child[4];
    for (auto& c : child) c = ETWaddElement(t, sec3, "PARA", nullptr);
    _Et* et = openTree(t, dir);
    ASSERT_NE(et, nullptr);
    eid third = ETWelement(t, para[2]), fourth = ETWelement(t, child[3]);
    ETWdestroyTree(t);
    struct {
        eid element;
        const char* text;
        const char* result;
    } cases[] = {
        {third, "TEIGEN(, P)", "PATH 1/1/2/3"},
        {third, "TEIGEN()", "TREE (1 BOOK) (1 CHAPTER) (2 SECTION) (3 PARA) "},
        {third, "TEIGEN(, T)", "TPATH BOOK=1/CHAPTER=1/SECTION=2/PARA=3"},
        {fourth, "TEIGEN(, P)", "ID sec3 PATH 4"},
        {third, "HYTIMEGEN(, OMITTAG, x)",
         "<nameloc id='x.1'><nmlist entity nobnames>book</nameloc>\n<treeloc id='x.2' locsrc='x.1'><marklist>1 1 2 3 "
         "</treeloc>"},
    };
    for (const auto& c : cases) {
        std::string got = SCRIPTevaluate(et, nullptr, nullptr, c.element, c.text);
        EXPECT_EQ(got, c.result) << c.text;
        if (got.compare(0, 9, "<nameloc ") == 0) continue;
        std::string back = "TEI('" + got + "')";
        EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 2, back.c_str())), std::to_string(c.element)) << back;
    }
    ETdestroy(et);
}

// Every element of the sample book is reached again from each form of its generated locator.
TEST(LocatorFunctions, RoundTripOverTheSampleBook) {
    init();
    std::string dir = scratch("sample");
    _EtwTree* t = ETWreadSgml(TAVORIN_SOURCE_DIR "/samples/books/travel/travel.sgm", TAVORIN_SOURCE_DIR "/samples",
                              "travel", 0, nullptr);
    ASSERT_NE(t, nullptr);
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    ASSERT_NE(et, nullptr);
    long n = ETgetNumElements(et, 1);
    ASSERT_GT(n, 50);
    int checked = 0;
    for (eid e = 2; e <= (eid)n; e++) {
        for (const char* form : {"P", "T", ""}) {
            std::string loc = SCRIPTevaluate(et, nullptr, nullptr, e, (std::string("TEIGEN(") + std::to_string(e) + ", " +
                                                                       form + ")").c_str());
            ASSERT_FALSE(loc.empty()) << e;
            std::string back = SCRIPTevaluate(et, nullptr, nullptr, 2, ("TEI('" + loc + "')").c_str());
            ASSERT_EQ(back, std::to_string(e)) << "locator " << loc;
            checked++;
        }
    }
    EXPECT_EQ(checked, 3 * (n - 1));
    errors().clear();
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 2, "TEI('PATH 1/1', 2)")),
              std::to_string(ETgetFChild(et, ETgetFChild(et, 2))));
    EXPECT_TRUE(reported(4355));
    EXPECT_EQ(std::string(SCRIPTevaluate(nullptr, nullptr, nullptr, 0, "TEI(PATH 1)")), "0");
    ETdestroy(et);
}

// Queries through the book's full-text index, written by the book compiler.
TEST(QueryFunctions, FirstHitsAndExactTitles) {
    init();
    std::string dir = scratch("query");
    std::string command = std::string("'") + TAVORIN_BINARY_DIR + "/tools/mkbook/mkbook' -entities '" +
                          TAVORIN_SOURCE_DIR + "/samples' -data '" + TAVORIN_DATA_DIR + "' '" + TAVORIN_SOURCE_DIR +
                          "/samples/books/manual/manual.sgm' '" + dir + "' manual > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    _Et* et = ETnew(dir.c_str(), "manual");
    ASSERT_NE(et, nullptr);
    _Index* index = INDEXnew(TAVORIN_DATA_DIR, (dir + "/books/manual/index").c_str(), 0, et);
    ASSERT_NE(index, nullptr);
    auto run = [&](const std::string& text, _Et* dest = nullptr) {
        return std::string(SCRIPTevaluateWithDestET(et, dest, index, nullptr, 2, text.c_str()));
    };
    // The first element holding the word, and the element of an ID.
    long daemon = atol(run("QUERY(daemon)").c_str());
    ASSERT_GT(daemon, 0);
    char* text = ETdupAllText(et, (eid)daemon, 4096);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strcasestr(text, "daemon"), nullptr);
    OSfree(text);
    EXPECT_EQ(run("SEARCH(dae, mon)"), std::to_string(daemon));
    EXPECT_EQ(run("QUERY(zyzzyva)"), "0");
    eid programs = (eid)atol(run("IDMATCH(programs)").c_str());
    ASSERT_GT(programs, 0u);
    EXPECT_STREQ(ETgetShortType(et, programs), "SECTION");
    EXPECT_EQ(run("IDMATCH(KIND, TIP)"), run("QUERY(<NOTE>)"));
    EXPECT_EQ(SCRIPTlastDepend(), SCRIPT_DEPEND_TREE);
    // QUERYEXACT needs a destination tree and takes only a title that matches whole.
    EXPECT_EQ(run("QUERYEXACT(TITLE, 'The programs')"), "0");
    std::string title = run("QUERYEXACT(TITLE, '\"The programs\"')", et);
    ASSERT_NE(title, "00");
    EXPECT_STREQ(ETgetShortType(et, (eid)atol(title.c_str())), "TITLE");
    EXPECT_EQ(run("QUERYEXACT(TITLE, 'The programs', 1)", et), std::to_string(programs));
    EXPECT_EQ(run("QUERYEXACT(TITLE, The)", et), "00");
    // Without an index the query functions are empty.
    EXPECT_EQ(std::string(SCRIPTevaluate(et, nullptr, nullptr, 2, "QUERY(daemon)")), "");
    INDEXdestroy(index);
    ETdestroy(et);
}

}  // namespace
