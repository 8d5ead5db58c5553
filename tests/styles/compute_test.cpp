// Computed styles: defaults, inheritance, relative and scaled integers, letters and flags, groups, select,
// sub-styles, the revelatory element, the cache, and the styles of a sample book under the sample sheet.
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/strpool.h"
#include "styles/script.h"
#include "styles/scriptint.h"
#include "styles/styles.h"
#include "styletest.h"

using namespace styletest;

namespace {

// The sample manual, compiled into a new collection at dir and opened; null (with a failure added) when it
// cannot be read. Its markup must have no errors.
_Et* openManual(const std::string& dir) {
    int markupErrors = -1;
    _EtwTree* t = ETWreadSgml(TAVORIN_SOURCE_DIR "/samples/books/manual/manual.sgm", TAVORIN_SOURCE_DIR "/samples",
                              "manual", 0, &markupErrors);
    if (!t) {
        ADD_FAILURE() << "cannot read the sample manual";
        return nullptr;
    }
    EXPECT_EQ(markupErrors, 0);
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    return et;
}

_Styles* sheetFrom(const std::string& dir, const std::string& text) {
    std::string path = dir + "/s.v";
    writeFile(path, text);
    errors().clear();
    return STYLESnewFromFile(dir.c_str(), path.c_str());
}

// root(1) DOC(2) [SEC(3) ID=s1 [TITLE(4) text(5)] [LIST(6) ITEM(7) ITEM(8) ITEM(9)] [P(10) K=a]]
//                [SEC(11) [P(12) K=b]]
struct Book {
    std::string dir;
    _Et* et = nullptr;
    Book() {
        init();
        dir = scratch("book");
        _EtwTree* t = ETWnewTree("DOC");
        EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
        EtwNode sec = ETWaddElement(t, doc, "SEC", "ID=s1");
        ETWaddText(t, ETWaddElement(t, sec, "TITLE", nullptr), "Hello", 5);
        EtwNode list = ETWaddElement(t, sec, "LIST", nullptr);
        for (int i = 0; i < 3; i++) ETWaddElement(t, list, "ITEM", nullptr);
        ETWaddElement(t, sec, "P", "K=a");
        ETWaddElement(t, ETWaddElement(t, doc, "SEC", nullptr), "P", "K=b");
        et = openTree(t, dir);
        ETWdestroyTree(t);
    }
    ~Book() { ETdestroy(et); }
};

int points(_StyleStruct* s, int item) { return STYLESinqIntegerPointsItem(s, item); }
int device(_StyleStruct* s, int item) { return STYLESinqIntegerItem(s, item); }
std::string str(_StyleStruct* s, int item) {
    const char* v = STYLESinqStringItem(s, item);
    return v ? v : "(null)";
}

TEST(Compute, InheritanceDefaultsAndIntegers) {
    Book b;
    ASSERT_NE(b.et, nullptr);
    _Styles* s = sheetFrom(b.dir,
                           "<style name=doc><font-size>14</font-size><space-before>5</space-before>"
                           "<left-indent>36</left-indent><font>serif</font><column>Yes</column></style>"
                           "<style name=sec><left-indent>+=2</left-indent></style>"
                           "<style name='sec,p'><left-indent>-=10</left-indent><column>1</column></style>"
                           "<style name=title><break-before>on</break-before><break-after>OFF</break-after>"
                           "<justify>Centre</justify><hide>odd</hide></style>"
                           "<style name=item><break-before>odd</break-before></style>");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(errors().empty());
    _StyleStruct* sec = STYLESqueryStyle(s, nullptr, b.et, 3);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(points(sec, STYLE_LEFT_INDENT), 38);
    EXPECT_EQ(points(sec, STYLE_FONT_SIZE), 14) << "inherited";
    EXPECT_EQ(points(sec, STYLE_SPACE_BEFORE), 0) << "items past hide are not inherited";
    EXPECT_EQ(points(sec, STYLE_LINE_SPACING), 14) << "the table default";
    EXPECT_EQ(str(sec, STYLE_FONT_FAMILY), "serif");
    EXPECT_EQ(str(sec, STYLE_CHARACTER_SET), "iso8859-1");
    EXPECT_EQ(STYLESinqFlagItem(sec, STYLE_FLAG_COLUMN), 1);
    _StyleStruct* p = STYLESqueryStyle(s, nullptr, b.et, 10);
    EXPECT_EQ(points(p, STYLE_LEFT_INDENT), 28);
    EXPECT_EQ(STYLESinqFlagItem(p, STYLE_FLAG_COLUMN), 0) << "the text 1 clears the flag";
    _StyleStruct* title = STYLESqueryStyle(s, nullptr, b.et, 4);
    EXPECT_EQ(STYLESinqCharItem(title, STYLE_BREAK_BEFORE), 't');
    EXPECT_EQ(STYLESinqCharItem(title, STYLE_BREAK_AFTER), 'f');
    EXPECT_EQ(STYLESinqCharItem(title, STYLE_JUSTIFICATION), 'c');
    EXPECT_EQ(STYLESinqCharItem(STYLESqueryStyle(s, nullptr, b.et, 7), STYLE_BREAK_BEFORE), 'o');
    // A text node starts from the text default and inherits from its element.
    _StyleStruct* text = STYLESqueryStyle(s, nullptr, b.et, 5);
    EXPECT_EQ(STYLESinqCharItem(text, STYLE_BREAK_BEFORE), 'n');
    EXPECT_EQ(points(text, STYLE_LEFT_INDENT), 38);
    // Units per point and zoom scale what is computed after a reset.
    STYLESsetUnitsPerPoint(s, 1.5);
    STYLESreset(s);
    sec = STYLESqueryStyle(s, nullptr, b.et, 3);
    EXPECT_EQ(points(sec, STYLE_LEFT_INDENT), 38);
    EXPECT_EQ(device(sec, STYLE_LEFT_INDENT), 54 + 3) << "the parent's device value plus 2 x 1.5";
    EXPECT_EQ(device(sec, STYLE_FONT_SIZE), 14) << "font sizes ignore units per point";
    STYLESsetUnitsPerPoint(s, 1.0);
    STYLESsetZoomFactor(s, 1.2);
    STYLESreset(s);
    EXPECT_DOUBLE_EQ(STYLESgetZoomFactor(STYLESzoom(s, 1.0)), 1.2);
    _Styles* z = sheetFrom(b.dir, "<style name=doc><font-size>10</font-size></style>");
    STYLESsetZoomFactor(z, 1.2);
    STYLESsetUnitsPerPoint(z, 3);
    STYLESreset(z);
    _StyleStruct* doc = STYLESqueryStyle(z, nullptr, b.et, 2);
    EXPECT_EQ(points(doc, STYLE_FONT_SIZE), 12);
    EXPECT_EQ(device(doc, STYLE_FONT_SIZE), 12);
    STYLESdestroy(z);
    STYLESdestroy(s);
}

TEST(Compute, ScriptsGroupsSelectAndDefault) {
    Book b;
    _Styles* s = sheetFrom(b.dir,
                           "<style name='#DEFAULT'><title-tag>ATTR(K)</title-tag><font-size>11</font-size></style>"
                           "<group name=g><font-weight>bold</font-weight><hide>c</hide></group>"
                           "<style name=item group=g><hide>t</hide>"
                           "<text-before>FORMAT(CNUM(), ROMAN). </text-before></style>"
                           "<style name=p><select>IF(EQ(ATTR(K), a), 'X,Y', Z)</select><hide>a</hide></style>"
                           "<style name=x><font-size>20</font-size><score>u</score></style>"
                           "<style name='x,y'><font-size>22</font-size></style>"
                           "<style name=z><font-size>30</font-size></style>");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(errors().empty());
    _StyleStruct* items[3];
    for (int i = 0; i < 3; i++) items[i] = STYLESqueryStyle(s, nullptr, b.et, 7 + i);
    EXPECT_EQ(str(items[2], STYLE_TEXT_BEFORE), "III. ") << "an upper-case style name gives upper case";
    EXPECT_EQ(STYLESinqCharItem(items[0], STYLE_FONT_WEIGHT), 'b') << "from the group";
    EXPECT_EQ(STYLESinqCharItem(items[0], STYLE_HIDE), 't') << "the style's own value beats the group's";
    // #DEFAULT with a script is merged per element: each sees its own attribute.
    EXPECT_EQ(str(STYLESqueryStyle(s, nullptr, b.et, 10), STYLE_TITLE_TAG), "a");
    EXPECT_EQ(str(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_TITLE_TAG), "b");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 3), STYLE_FONT_SIZE), 11);
    // select: X, then X,Y merged; the element's own style is not.
    _StyleSoftStruct* pStyle = STYLESquerySoft(s, "P", 0);
    ASSERT_NE(pStyle, nullptr);
    _StyleStruct* p = STYLESqueryStyle(s, nullptr, b.et, 10);
    EXPECT_EQ(points(p, STYLE_FONT_SIZE), 22);
    EXPECT_EQ(STYLESinqCharItem(p, STYLE_SCORE), 'u');
    EXPECT_EQ(STYLESinqCharItem(p, STYLE_HIDE), 'o');
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_FONT_SIZE), 30);
    // Where a value comes from.
    int how = -1;
    EXPECT_EQ(STYLESqueryOrigin(s, p, STYLE_FONT_SIZE, 0, &how), STYLESquerySoft(s, "X,Y", 0));
    EXPECT_EQ(how, STYLE_ORIGIN_SELECT);
    EXPECT_EQ(STYLESqueryOrigin(s, items[0], STYLE_FONT_WEIGHT, 0, &how), STYLESqueryGroup(s, "g", 0));
    EXPECT_EQ(how, STYLE_ORIGIN_GROUP);
    STYLESdestroy(s);
    // Without scripts #DEFAULT is merged once, into the default style.
    s = sheetFrom(b.dir, "<style name='#DEFAULT'><font-size>9</font-size></style>");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_FONT_SIZE), 9);
    STYLESdestroy(s);
}

TEST(Compute, SubStylesAndCache) {
    Book b;
    _Styles* s = sheetFrom(b.dir,
                           "<style name=title><font-size>16</font-size></style>"
                           "<style name='#text-before'><text-before>[</text-before></style>"
                           "<style name='title,#text-before'><text-before>T:</text-before></style>"
                           "<style name='#text-after'><text-before>]</text-before></style>");
    ASSERT_NE(s, nullptr);
    _StyleStruct* before = STYLESqueryStyle(s, "#text-before", b.et, 4);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(str(before, STYLE_TEXT_BEFORE), "T:");
    EXPECT_EQ(points(before, STYLE_FONT_SIZE), 16) << "merged over the element's own style";
    EXPECT_EQ(before->eid, -4);
    EXPECT_EQ(str(STYLESqueryStyle(s, "#TEXT-BEFORE", b.et, 4), STYLE_TEXT_BEFORE), "T:");
    EXPECT_EQ(str(STYLESqueryStyle(s, "#text-after", b.et, 4), STYLE_TEXT_BEFORE), "]");
    EXPECT_EQ(str(STYLESqueryStyle(s, "#text-before", b.et, 4), STYLE_TEXT_BEFORE), "T:") << "computed again";
    EXPECT_EQ(str(STYLESqueryStyle(s, "#text-before", b.et, 3), STYLE_TEXT_BEFORE), "[");
    // The six-argument form says when the sheet defines no such sub-style.
    EXPECT_EQ(STYLESqueryStyle(s, "#footer", b.et, 4, 0, nullptr), nullptr);
    EXPECT_NE(STYLESqueryStyle(s, "#footer", b.et, 4), nullptr);
    EXPECT_NE(STYLESqueryStyle(s, "#text-after", b.et, 4, 0, nullptr), nullptr);
    // Null arguments and elements the tree does not hold.
    EXPECT_EQ(STYLESqueryStyle(nullptr, nullptr, b.et, 4), nullptr);
    EXPECT_EQ(STYLESqueryStyle(s, nullptr, b.et, 0), nullptr);
    EXPECT_EQ(STYLESqueryStyle(s, "#text-before", b.et, 13), nullptr);
    EXPECT_NE(STYLESqueryStyle(s, nullptr, b.et, 12), nullptr);
    errors().clear();
    EXPECT_EQ(STYLESqueryStyle(s, nullptr, nullptr, 4), nullptr);
    EXPECT_TRUE(reported(8182));
    // Cached: the same record until a reset.
    _StyleStruct* t1 = STYLESqueryStyle(s, nullptr, b.et, 4);
    EXPECT_EQ(STYLESqueryStyle(s, nullptr, b.et, 4), t1);
    STYLESsetIntegerPointsItem(t1, STYLE_LEFT_INDENT, 10);
    EXPECT_EQ(STYLESinqIntegerPointsItem(t1, STYLE_LEFT_INDENT), 10);
    STYLESsetIntegerItem(t1, STYLE_LEFT_INDENT, 25);
    EXPECT_EQ(STYLESinqIntegerItem(t1, STYLE_LEFT_INDENT), 25);
    EXPECT_EQ(STYLESinqIntegerPointsItem(t1, STYLE_LEFT_INDENT), 10);
    STYLESsetStringItem(t1, STYLE_TEXT_AFTER, "after");
    EXPECT_EQ(str(t1, STYLE_TEXT_AFTER), "after");
    STYLESsetCharItem(t1, STYLE_HIDE, 'a');
    EXPECT_EQ(STYLESinqCharItem(t1, STYLE_HIDE), 'a');
    _StyleStruct* copy = STYLEScopyStyle(t1, 99);
    EXPECT_EQ(STYLESinqCharItem(copy, STYLE_HIDE), 'a');
    EXPECT_EQ(copy->body->items[STYLE_TEXT_AFTER].string, nullptr);
    STYLESreset(s);
    _StyleStruct* t2 = STYLESqueryStyle(s, nullptr, b.et, 4);
    EXPECT_EQ(STYLESinqIntegerPointsItem(t2, STYLE_LEFT_INDENT), 0);
    STYLESdestroy(s);
}

// A deep chain computed in one query agrees with the same chain computed top-down, and the cache is
// cleaned past 4096 styles.
TEST(Compute, DeepTreesAndClean) {
    init();
    std::string dir = scratch("deep");
    _EtwTree* t = ETWnewTree("D");
    EtwNode n = ETWaddElement(t, 1, "D", nullptr);
    for (int i = 0; i < 40; i++) n = ETWaddElement(t, n, "D", nullptr);
    for (int i = 0; i < 5000; i++) ETWaddElement(t, n, "LEAF", nullptr);
    _Et* et = openTree(t, dir);
    ETWdestroyTree(t);
    ASSERT_NE(et, nullptr);
    _Styles* a = sheetFrom(dir, "<style name=d><left-indent>+=1</left-indent><font-size>+=1</font-size></style>");
    _Styles* b = sheetFrom(dir, "<style name=d><left-indent>+=1</left-indent><font-size>+=1</font-size></style>");
    _StyleStruct* deep = STYLESqueryStyle(a, nullptr, et, 42);
    _StyleStruct* stepwise = nullptr;
    for (eid e = 1; e <= 42; e++) stepwise = STYLESqueryStyle(b, nullptr, et, e);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(STYLESinqIntegerPointsItem(deep, STYLE_LEFT_INDENT), 41);
    EXPECT_EQ(memcmp(deep->body->items, stepwise->body->items, sizeof deep->body->items), 0);
    // Cleaning drops styles only for memory: the generation stays; every change that can alter a computed
    // style moves it.
    long generation = STYLESinqGeneration(a);
    for (eid e = 43; e < 43 + 5000; e++) {
        STYLESclean(a);
        ASSERT_NE(STYLESqueryStyle(a, nullptr, et, e), nullptr);
    }
    EXPECT_EQ(STYLESinqGeneration(a), generation);
    std::vector<std::function<void()>> changes = {
        [&] { STYLESreset(a); },
        [&] { STYLESzoom(a, 2.0); },
        [&] { STYLESsetZoomFactor(a, 1.0); },
        [&] { STYLESsetRevelatoryEid(a, 5); },
        [&] { STYLESquerySoft(a, "LEAF", 1); },
    };
    for (size_t i = 0; i < changes.size(); i++) {
        long before = STYLESinqGeneration(a);
        changes[i]();
        EXPECT_NE(STYLESinqGeneration(a), before) << "change " << i;
    }
    STYLESdestroy(a);
    STYLESdestroy(b);
    ETdestroy(et);
}

// A sheet asked about another tree forgets what it computed for the first one.
TEST(Compute, AnotherTreeIsNotAnsweredFromTheCache) {
    Book a;
    _Styles* s = sheetFrom(a.dir, "<style name=title><font-size>16</font-size></style>");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, a.et, 4), STYLE_FONT_SIZE), 16);
    std::string dir = scratch("other");
    _EtwTree* t = ETWnewTree("DOC");
    ETWaddElement(t, ETWaddElement(t, ETWaddElement(t, 1, "DOC", nullptr), "X", nullptr), "Y", nullptr);
    _Et* other = openTree(t, dir);
    ETWdestroyTree(t);
    ASSERT_NE(other, nullptr);
    _StyleStruct* y = STYLESqueryStyle(s, nullptr, other, 4);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->et, other);
    EXPECT_EQ(points(y, STYLE_FONT_SIZE), 12);
    ETdestroy(other);
    STYLESdestroy(s);
}

// The soft style of each element type is looked up once and remembered; renaming, adding and qualifying
// soft styles must be seen by the next element of a type already met, without a reset.
TEST(Compute, EditedSheetIsSeenByTypesAlreadyMet) {
    Book b;
    _Styles* s = sheetFrom(b.dir, "<style name=item><font-size>16</font-size></style>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 7), STYLE_FONT_SIZE), 16);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 10), STYLE_FONT_SIZE), 12);
    STYLESrenameSoftStyle(STYLESquerySoft(s, "item", 0), "zzz");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 8), STYLE_FONT_SIZE), 12) << "renamed away";
    _StyleSoftStruct* item = STYLESquerySoft(s, "item", 1);
    ASSERT_NE(item, nullptr);
    STYLESsetSoftField(item, STYLE_FONT_SIZE, "20");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 9), STYLE_FONT_SIZE), 20) << "made anew";
    _StyleSoftStruct* secP = STYLESquerySoft(s, "sec,p", 1);
    ASSERT_NE(secP, nullptr);
    STYLESsetSoftField(secP, STYLE_FONT_SIZE, "18");
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_FONT_SIZE), 18) << "a qualified style added";
    STYLESdeleteSoftStyle(secP);
    STYLESreset(s);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_FONT_SIZE), 12) << "deleted";
    STYLESdestroy(s);
}

// Elements with equal styles may share what their records hold; a change through a setter stays with the
// element changed, and elements computed after it inherit from it as they would from any parent.
TEST(Compute, SetterChangesStayWithTheirElement) {
    Book b;
    _Styles* s = sheetFrom(b.dir, "<style name=item><font-size>16</font-size></style>"
                                  "<style name='#annot'><text-after>A</text-after></style>");
    ASSERT_NE(s, nullptr);
    _StyleStruct* first = STYLESqueryStyle(s, nullptr, b.et, 7);
    _StyleStruct* second = STYLESqueryStyle(s, nullptr, b.et, 8);
    ASSERT_TRUE(first && second);
    STYLESsetStringItem(first, STYLE_FONT_FAMILY, "courier");
    STYLESsetCharItem(first, STYLE_HIDE, 'a');
    STYLESsetIntegerPointsItem(first, STYLE_FONT_SIZE, 20);
    STYLESsetIntegerItem(first, STYLE_LEFT_INDENT, 7);
    EXPECT_EQ(str(first, STYLE_FONT_FAMILY), "courier");
    EXPECT_EQ(STYLESinqCharItem(first, STYLE_HIDE), 'a');
    EXPECT_EQ(points(first, STYLE_FONT_SIZE), 20);
    EXPECT_EQ(device(first, STYLE_LEFT_INDENT), 7);
    _StyleStruct* third = STYLESqueryStyle(s, nullptr, b.et, 9);
    for (_StyleStruct* other : {second, third}) {
        EXPECT_EQ(str(other, STYLE_FONT_FAMILY), "(null)") << other->eid;
        EXPECT_EQ(STYLESinqCharItem(other, STYLE_HIDE), 'o') << other->eid;
        EXPECT_EQ(points(other, STYLE_FONT_SIZE), 16) << other->eid;
        EXPECT_EQ(device(other, STYLE_LEFT_INDENT), 0) << other->eid;
    }
    // The two sections start alike; the first one's change reaches the children computed after it, not the
    // second one's.
    _StyleStruct* sec1 = STYLESqueryStyle(s, nullptr, b.et, 3);
    _StyleStruct* sec2 = STYLESqueryStyle(s, nullptr, b.et, 11);
    STYLESsetStringItem(sec1, STYLE_FONT_FAMILY, "courier");
    EXPECT_EQ(str(STYLESqueryStyle(s, nullptr, b.et, 4), STYLE_FONT_FAMILY), "courier");
    EXPECT_EQ(str(STYLESqueryStyle(s, nullptr, b.et, 10), STYLE_FONT_FAMILY), "courier");
    EXPECT_EQ(str(STYLESqueryStyle(s, nullptr, b.et, 12), STYLE_FONT_FAMILY), "(null)");
    EXPECT_EQ(str(sec2, STYLE_FONT_FAMILY), "(null)");
    // Sub-styles too: one element's annotation style changed, another's not.
    _StyleStruct* annot10 = STYLESqueryStyle(s, "#annot", b.et, 10);
    _StyleStruct* annot12 = STYLESqueryStyle(s, "#annot", b.et, 12);
    STYLESsetStringItem(annot12, STYLE_TEXT_AFTER, "B");
    EXPECT_EQ(str(annot10, STYLE_TEXT_AFTER), "A");
    EXPECT_EQ(str(annot12, STYLE_TEXT_AFTER), "B");
    STYLESdestroy(s);
}

// Sister items are computed alike (the second one's style found among the merges remembered); whatever
// changes the sheet after them must show in the third one (no reset between: the cache is kept, and only
// styles computed later see the change). The items' style merges plainly, or with a script that gives the
// sisters one key (the second one's body found again by its key).
TEST(Compute, SheetChangesReachStylesComputedLater) {
    Book b;
    struct Case {
        const char* what;
        std::function<void(_Styles*)> change;
        std::function<bool(_StyleStruct*)> changed;
    } cases[] = {
        {"zoom", [](_Styles* s) { STYLESsetZoomFactor(s, 2); },
         [](_StyleStruct* st) { return points(st, STYLE_FONT_SIZE) == 32; }},
        {"zoom by a factor", [](_Styles* s) { STYLESzoom(s, 0.5); },
         [](_StyleStruct* st) { return points(st, STYLE_FONT_SIZE) == 8; }},
        {"units per point", [](_Styles* s) { STYLESsetUnitsPerPoint(s, 2); },
         [](_StyleStruct* st) { return device(st, STYLE_LEFT_INDENT) == 20; }},
        {"a value", [](_Styles* s) { STYLESsetSoftField(STYLESquerySoft(s, "item", 0), STYLE_FONT_SIZE, "20"); },
         [](_StyleStruct* st) { return points(st, STYLE_FONT_SIZE) == 20; }},
        {"a group's value", [](_Styles* s) { STYLESsetSoftField(STYLESqueryGroup(s, "g", 0), STYLE_FONT_WEIGHT, "b"); },
         [](_StyleStruct* st) { return STYLESinqCharItem(st, STYLE_FONT_WEIGHT) == 'b'; }},
        {"another group", [](_Styles* s) { STYLESsetSoftGroup(STYLESquerySoft(s, "item", 0), "h"); },
         [](_StyleStruct* st) { return STYLESinqCharItem(st, STYLE_FONT_SLANT) == 'i'; }},
        {"a flag", [](_Styles* s) { STYLESsetSoftFlag(STYLESquerySoft(s, "item", 0), STYLE_FLAG_COLUMN, "yes"); },
         [](_StyleStruct* st) { return STYLESinqFlagItem(st, STYLE_FLAG_COLUMN) == 1; }},
        {"revelatory type", [&](_Styles* s) { STYLESsetRevelatory(s, b.et, 7); },
         [](_StyleStruct* st) { return STYLESinqCharItem(st, STYLE_HIDE) == 'o'; }},
    };
    for (const char* scripted : {"", "<space-before>IF(ISFIRST(PARENT()), 3, 4)</space-before>"})
    for (const Case& c : cases) {
        SCOPED_TRACE(*scripted ? "scripted" : "plain");
        _Styles* s = sheetFrom(b.dir, std::string("<group name=g><font-size>9</font-size></group>"
                                                  "<group name=h><font-slant>italic</font-slant></group>"
                                                  "<style name=item group=g><font-size>16</font-size>"
                                                  "<left-indent>10</left-indent><hide>t</hide>") +
                                          scripted + "</style>");
        ASSERT_NE(s, nullptr);
        _StyleStruct* before = STYLESqueryStyle(s, nullptr, b.et, 7);
        ASSERT_NE(before, nullptr);
        EXPECT_FALSE(c.changed(before)) << c.what;
        EXPECT_FALSE(c.changed(STYLESqueryStyle(s, nullptr, b.et, 8))) << c.what;
        c.change(s);
        EXPECT_TRUE(c.changed(STYLESqueryStyle(s, nullptr, b.et, 9))) << c.what;
        EXPECT_FALSE(c.changed(before)) << c.what << ": computed before the change";
        STYLESdestroy(s);
    }
}

TEST(Compute, RevelatoryElement) {
    Book b;
    _Styles* s = sheetFrom(b.dir,
                           "<style name=list><hide>t</hide><script>X()</script><icon>i</icon>"
                           "<icon-position>l</icon-position></style><style name=item><hide>c</hide></style>");
    STYLESsetRevelatoryEid(s, 6);
    _StyleStruct* list = STYLESqueryStyle(s, nullptr, b.et, 6);
    EXPECT_EQ(STYLESinqCharItem(list, STYLE_HIDE), 'o');
    EXPECT_EQ(list->body->items[STYLE_SCRIPT].string, nullptr);
    EXPECT_EQ(list->body->items[STYLE_ICON_TYPE].string, nullptr);
    EXPECT_EQ(STYLESinqCharItem(list, STYLE_ICON_POSITION), 'o');
    EXPECT_EQ(STYLESinqCharItem(STYLESqueryStyle(s, nullptr, b.et, 7), STYLE_HIDE), 'c');
    STYLESdestroy(s);
    // By type: the soft style itself is changed for styles computed later.
    s = sheetFrom(b.dir, "<style name=list><hide>t</hide><script>X()</script></style>");
    STYLESsetRevelatory(s, b.et, 6);
    _StyleStruct* l2 = STYLESqueryStyle(s, nullptr, b.et, 6);
    EXPECT_EQ(STYLESinqCharItem(l2, STYLE_HIDE), 'o');
    EXPECT_EQ(l2->body->items[STYLE_SCRIPT].string, nullptr);
    STYLESdestroy(s);
}

// The sample book under the sample sheet: chosen elements, cold and then warm from the cache.
TEST(Compute, SampleBookUnderSampleSheet) {
    init();
    std::string dir = scratch("sample");
    _Et* et = openManual(dir);
    ASSERT_NE(et, nullptr);
    errors().clear();
    _Styles* s = STYLESnewFromFile(TAVORIN_SOURCE_DIR "/samples", TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v");
    ASSERT_NE(s, nullptr);
    // The first element of each type.
    auto find = [&](const char* type) -> eid {
        for (eid e = 1; e <= (eid)ETgetNumElements(et, 1); e++)
            if (!strcmp(ETgetType(et, e), type)) return e;
        return 0;
    };
    struct Expect {
        const char* type;
        const char* family;
        int size, leftIndent, spaceBefore, firstIndent;
        const char* textBefore;
        char breakBefore;
    } expects[] = {
        {"BOOK,TITLE", "helvetica", 24, 18, 24, 0, "(null)", 't'},
        {"BOOK,CHAPTER", "times", 12, 18, 14, 0, "(null)", 't'},  // TOPOINTS(0.5, cm) = 14.2
        {"BOOK,CHAPTER,TITLE", "helvetica", 18, 18, 12, 0, "Chapter 1. ", 't'},
        {"BOOK,CHAPTER,SECTION,TITLE", "helvetica", 14, 30, 9, 0, "1.1 ", 't'},
        {"BOOK,CHAPTER,SECTION,P", "times", 12, 30, 4, 12, "(null)", 't'},
        {"BOOK,CHAPTER,NOTE", "times", 12, 36, 0, 0, "Tip: ", 't'},
        {"BOOK,CHAPTER,SECTION,LIST,ITEM", "times", 12, 48, 0, -12, "\xb7 ", 't'},
        {"BOOK,CHAPTER,SECTION,LIST,ITEM,CODE", "courier", 11, 48, 0, 0, "(null)", 'n'},
    };
    for (int pass = 0; pass < 2; pass++) {
        for (const Expect& x : expects) {
            eid e = find(x.type);
            ASSERT_NE(e, 0u) << x.type;
            _StyleStruct* st = STYLESqueryStyle(s, nullptr, et, e);
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(str(st, STYLE_FONT_FAMILY), x.family) << x.type << " pass " << pass;
            EXPECT_EQ(points(st, STYLE_FONT_SIZE), x.size) << x.type;
            EXPECT_EQ(points(st, STYLE_LEFT_INDENT), x.leftIndent) << x.type;
            EXPECT_EQ(points(st, STYLE_SPACE_BEFORE), x.spaceBefore) << x.type;
            EXPECT_EQ(points(st, STYLE_FIRST_INDENT), x.firstIndent) << x.type;
            EXPECT_EQ(str(st, STYLE_TEXT_BEFORE), x.textBefore) << x.type;
            EXPECT_EQ(STYLESinqCharItem(st, STYLE_BREAK_BEFORE), x.breakBefore) << x.type;
            EXPECT_EQ(points(st, STYLE_LINE_SPACING), x.size == 24 ? 28 : x.size == 18 ? 22 : x.size == 14 ? 17 : 15)
                << x.type;
        }
    }
    EXPECT_TRUE(errors().empty());
    STYLESdestroy(s);
    ETdestroy(et);
}

// Every item and flag of two computed styles agree (texts by content).
void expectSameItems(_StyleStruct* a, _StyleStruct* b, eid e) {
    for (const StyleTableEntry* x = style_table; x->aliases[0]; x++) {
        if (x->type == STYLE_TYPE_FLAG) continue;
        const StyleItem& ia = a->body->items[x->number];
        const StyleItem& ib = b->body->items[x->number];
        if (x->type == STYLE_TYPE_STRING || x->type == STYLE_TYPE_SCRIPT)
            EXPECT_EQ(std::string(ia.string ? ia.string : "(null)"), ib.string ? ib.string : "(null)")
                << "element " << e << " " << x->aliases[0];
        else if (x->type == STYLE_TYPE_INTEGER)
            EXPECT_EQ(ia.integer, ib.integer) << "element " << e << " " << x->aliases[0];
        else
            EXPECT_EQ(ia.letter, ib.letter) << "element " << e << " " << x->aliases[0];
    }
    EXPECT_EQ(a->body->flags, b->body->flags) << "element " << e;
}

// A number value is read as the C library reads it: whole numbers alone, and every other form (signs,
// fractions, exponents, hexadecimal, trailing text, too many digits), truncated into 16 bits.
TEST(Compute, NumbersAreReadAsTheLibraryReadsThem) {
    Book b;
    ASSERT_NE(b.et, nullptr);
    struct Case {
        const char* text;
        int points;
    } cases[] = {
        {"12", 12},       {"-12", -12},     {"+12", 12},     {"007", 7},     {"-0", 0},
        {"2.9", 2},       {"-2.9", -2},     {".5e1", 5},     {"1e2", 100},   {"0x10", 16},
        {"12abc", 12},    {"abc", 0},       {"-", 0},        {"99999", 32767}, {"-99999", -32768},
        {"123456789012345", 32767},         {"1234567890123456789012", 32767}, {"-1234567890123456789012", -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _Styles* s = sheetFrom(b.dir, std::string("<style name=doc><font-size>") + c.text + "</font-size></style>");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 2), STYLE_FONT_SIZE), c.points);
        STYLESdestroy(s);
    }
}

// A walk in document order finds parents from first children and from left sisters already computed; asked
// for in reverse order (each element's ancestors climbed) every element must get the same style. So must a
// walk that comes after jumps: a random half of the elements first, in random order, then all in document
// order, where an element's left sister may have been computed long before, out of the walk.
TEST(Compute, DocumentOrderAndReverseOrderAgree) {
    Book small;
    std::string dir = scratch("order");
    _Et* manual = openManual(dir);
    ASSERT_NE(manual, nullptr);
    const std::string nesting =
        "<style name=sec><left-indent>+=10</left-indent></style><style name=list><left-indent>+=1</left-indent>"
        "</style><style name=item><left-indent>+=100</left-indent><font-size>+=1</font-size></style>"
        "<style name=p><left-indent>+=1000</left-indent></style>";
    struct Case {
        _Et* et;
        std::function<_Styles*()> sheet;
    } cases[] = {
        {small.et, [&] { return sheetFrom(small.dir, nesting); }},
        {manual, [] {
             return STYLESnewFromFile(TAVORIN_SOURCE_DIR "/samples", TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v");
         }},
    };
    for (const Case& c : cases) {
        _Styles* forward = c.sheet();
        _Styles* jumping = c.sheet();
        _Styles* backward = c.sheet();
        ASSERT_TRUE(forward && jumping && backward);
        eid last = (eid)ETgetLast(c.et, 1);
        ASSERT_GT(last, 10u);
        for (eid e = 1; e <= last; e++) ASSERT_NE(STYLESqueryStyle(forward, nullptr, c.et, e), nullptr);
        std::vector<eid> jumps;
        for (eid e = 1; e <= last; e++) jumps.push_back(e);
        std::shuffle(jumps.begin(), jumps.end(), std::mt19937(54));
        jumps.resize(jumps.size() / 2);
        for (eid e : jumps) ASSERT_NE(STYLESqueryStyle(jumping, nullptr, c.et, e), nullptr);
        for (eid e = 1; e <= last; e++) ASSERT_NE(STYLESqueryStyle(jumping, nullptr, c.et, e), nullptr);
        for (eid e = last; e >= 1; e--) {
            _StyleStruct* a = STYLESqueryStyle(forward, nullptr, c.et, e);
            _StyleStruct* j = STYLESqueryStyle(jumping, nullptr, c.et, e);
            _StyleStruct* b = STYLESqueryStyle(backward, nullptr, c.et, e);
            ASSERT_TRUE(a && j && b);
            expectSameItems(a, b, e);
            expectSameItems(j, b, e);
        }
        STYLESdestroy(forward);
        STYLESdestroy(jumping);
        STYLESdestroy(backward);
    }
    // The small book's items sit under SEC and LIST: the second and third item find their parent through the
    // first one.
    _Styles* s = sheetFrom(small.dir, nesting);
    for (eid e = 1; e <= 12; e++) STYLESqueryStyle(s, nullptr, small.et, e);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, small.et, 9), STYLE_LEFT_INDENT), 111);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, small.et, 10), STYLE_LEFT_INDENT), 1010);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, small.et, 12), STYLE_LEFT_INDENT), 1010);
    STYLESdestroy(s);
    ETdestroy(manual);
}

// A record made anew for an element already computed (STYLESnewStyle) is the one its children inherit from,
// also when a walk in document order comes to them next.
TEST(Compute, ARecordMadeAnewIsTheParentOfTheElementsComputedAfter) {
    Book b;
    _Styles* s = sheetFrom(b.dir, "<style name=sec><left-indent>+=10</left-indent></style><style name=list>"
                                  "<left-indent>+=1</left-indent></style><style name=item><left-indent>+=100"
                                  "</left-indent></style>");
    ASSERT_NE(s, nullptr);
    for (eid e = 1; e <= 6; e++) ASSERT_NE(STYLESqueryStyle(s, nullptr, b.et, e), nullptr);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 6), STYLE_LEFT_INDENT), 11);
    _StyleStruct* list = STYLESnewStyle(s, b.et, 6, nullptr);
    ASSERT_NE(list, nullptr);
    STYLESsetIntegerPointsItem(list, STYLE_LEFT_INDENT, 500);
    EXPECT_EQ(STYLESqueryStyle(s, nullptr, b.et, 6), list);
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 7), STYLE_LEFT_INDENT), 600) << "the first item";
    EXPECT_EQ(points(STYLESqueryStyle(s, nullptr, b.et, 8), STYLE_LEFT_INDENT), 600) << "its sister";
    STYLESdestroy(s);
}

// A scripted merge is keyed by what its scripts read from the tree, and a merge found again runs none of
// the calls skipped around them: at every element of a book the values and the reports must be those of the
// token list, which runs every call every time. The scripts cover calls that are skipped only while they
// report nothing (SWITCH with and without its default, its marker known before the call or not, IF with a
// wrong count), IF choosing between a text-only call and one given by the tree, and texts whose calls all
// read the tree.
TEST(Compute, ScriptedMergesAgreeWithTheTokenListAtEveryElement) {
    init();
    std::string dir = scratch("agree");
    _Et* manual = openManual(dir);
    ASSERT_NE(manual, nullptr);
    const std::string text =
        "<style name=item><text-before>SWITCH(CNUM(), 1, one, 2, two, DEFAULT, many)</text-before>"
        "<text-after>SWITCH(CNUM(), 1, one, 2, two)</text-after>"
        "<font-family>SWITCH(ISFIRST(), TRUE, first, default)</font-family>"
        "<foreground>SWITCH(CNUM(), 1, red, 3, blue, TAG(), green)</foreground>"
        "<title-tag>IF(ISABSFIRST(), CHAR(65 66), JOIN(CNUM(), TAG()))</title-tag>"
        "<inline>IF(EQ(CNUM(), 2), SWITCH(CNUM(), 2, DEFAULT, 'x', 5, 6), CHAR(67))</inline></style>"
        "<style name=p><text-before>CNUM(PARENT()).CNUM(ANCESTOR(CHAPTER)) </text-before>"
        "<text-after>SWITCH(ATTR(ID, PARENT()), intro, 'I', programs, 'P', '', none)</text-after>"
        "<font-family>IF(ISFIRST(), a)</font-family></style>"
        "<style name=cell><text-before>IF(ISFIRST(PARENT()), JOIN(H, CNUM()), IF(ISLAST(), CHAR(76), ''))</text-before>"
        "</style><style name=note><text-before>SWITCH(ATTR(KIND), TIP, 'Tip: ', DEFAULT, 'Note: ')</text-before>"
        "</style><style name=section,title><text-before>CNUM(ANCESTOR(CHAPTER)).CNUM(PARENT()) </text-before></style>";
    eid last = (eid)ETgetLast(manual, 1);
    ASSERT_GT(last, 100u);
    std::vector<int> reports[2];
    std::vector<std::vector<std::string>> values[2];
    for (int way = 0; way < 2; way++) {
        _SCRIPTuseTokenList(way == 1);
        _Styles* sheet = sheetFrom(dir, text);
        ASSERT_NE(sheet, nullptr);
        errors().clear();
        for (eid e = 1; e <= last; e++) {
            _StyleStruct* st = STYLESqueryStyle(sheet, nullptr, manual, e);
            ASSERT_NE(st, nullptr) << e;
            values[way].push_back({str(st, STYLE_TEXT_BEFORE), str(st, STYLE_TEXT_AFTER), str(st, STYLE_FONT_FAMILY),
                                   str(st, STYLE_FOREGROUND), str(st, STYLE_TITLE_TAG), str(st, STYLE_INLINE)});
        }
        reports[way] = errors();
        STYLESdestroy(sheet);
    }
    _SCRIPTuseTokenList(false);
    for (eid e = 1; e <= last; e++) EXPECT_EQ(values[0][e - 1], values[1][e - 1]) << "element " << e;
    EXPECT_EQ(reports[0], reports[1]);
    // The reports of the calls that are never skipped come for every element that runs them.
    EXPECT_GE(std::count(reports[1].begin(), reports[1].end(), 4357), 2 * 9);
    EXPECT_GE(std::count(reports[1].begin(), reports[1].end(), 4355), 9 + 23);
    ETdestroy(manual);
}

// Elements whose scripts give equal results share the merge only when they start alike: under parents
// that differ (SEC 3 indents by 10, SEC 11 by 20) the same script results give different styles, and
// items whose numbers differ differ. Each element is checked against its style computed alone, after a
// reset, where nothing computed for another element can be reused.
TEST(Compute, ScriptedMergesFollowTheirResultsAndParents) {
    Book b;
    const std::string text =
        "<style name=sec><left-indent>+=IF(ATTR(ID),10,20)</left-indent></style>"
        "<style name=p><left-indent>+=3</left-indent><text-before>TAG()</text-before></style>"
        "<style name=item><left-indent>+=CNUM()</left-indent><first-indent>IF(ISABSFIRST(), 0, 12)</first-indent>"
        "<text-before>JOIN(CNUM(), '. ')</text-before></style>";
    _Styles* walked = sheetFrom(b.dir, text);
    _Styles* alone = sheetFrom(b.dir, text);
    ASSERT_TRUE(walked && alone);
    for (eid e = 1; e <= 12; e++) {
        _StyleStruct* a = STYLESqueryStyle(walked, nullptr, b.et, e);
        STYLESreset(alone);
        _StyleStruct* c = STYLESqueryStyle(alone, nullptr, b.et, e);
        ASSERT_TRUE(a && c);
        expectSameItems(a, c, e);
    }
    struct Expect {
        eid e;
        int leftIndent, firstIndent;
        const char* textBefore;
    } expects[] = {{10, 13, 0, "P"}, {12, 23, 0, "P"}, {7, 11, 0, "1. "}, {8, 12, 12, "2. "}, {9, 13, 12, "3. "}};
    for (const Expect& x : expects) {
        _StyleStruct* st = STYLESqueryStyle(walked, nullptr, b.et, x.e);
        EXPECT_EQ(points(st, STYLE_LEFT_INDENT), x.leftIndent) << x.e;
        EXPECT_EQ(points(st, STYLE_FIRST_INDENT), x.firstIndent) << x.e;
        EXPECT_EQ(str(st, STYLE_TEXT_BEFORE), x.textBefore) << x.e;
    }
    EXPECT_TRUE(errors().empty());
    STYLESdestroy(walked);
    STYLESdestroy(alone);
}

// The merges remembered by their scripts' results tell the results apart by their places: a script that
// gives nothing for one element and another that gives the same text as the first did for its sister must not
// make the sisters alike.
TEST(Compute, AnEmptyScriptResultKeepsItsPlaceAmongTheResults) {
    Book b;
    _Styles* s = sheetFrom(b.dir,
                           "<style name=item><text-before>IF(ISFIRST(), x, '')</text-before>"
                           "<text-after>IF(ISFIRST(), '', x)</text-after></style>");
    ASSERT_NE(s, nullptr);
    struct Expect {
        eid e;
        const char* before;
        const char* after;
    } expects[] = {{7, "x", "(null)"}, {8, "(null)", "x"}, {9, "(null)", "x"}};
    for (const Expect& x : expects) {
        _StyleStruct* st = STYLESqueryStyle(s, nullptr, b.et, x.e);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(str(st, STYLE_TEXT_BEFORE), x.before) << x.e;
        EXPECT_EQ(str(st, STYLE_TEXT_AFTER), x.after) << x.e;
    }
    EXPECT_TRUE(errors().empty());
    STYLESdestroy(s);
}

}  // namespace

namespace {

// A script function of the reader's that edits the sheet while an element's scripts run lets go of the value
// lists the merge is reading: the merge still reads the values it started with (the sanitizer build tells
// when it reads freed memory), and elements computed after the edit see it.
_Styles* editedSheet = nullptr;
void fnEditSheet(char* result, int size, int, char**) {
    STYLESsetSoftField(STYLESquerySoft(editedSheet, "ITEM", 0), STYLE_FOREGROUND, "red");
    snprintf(result, (size_t)size, "7");
}

TEST(Compute, AScriptThatEditsTheSheetLeavesTheMergeItsValues) {
    Book b;
    _Styles* s = sheetFrom(b.dir,
                           "<style name=item><left-indent>EDITSHEET()</left-indent><text-before>JOIN(CNUM(), .)</text-before>"
                           "<text-after>IF(ISFIRST(), first, next)</text-after><foreground>blue</foreground></style>");
    ASSERT_NE(s, nullptr);
    editedSheet = s;
    SCRIPTaddFunction(SCRIPTinqInternalId(), "EDITSHEET", fnEditSheet);
    struct Expect {
        eid e;
        const char *before, *after, *foreground;
    } expects[] = {{7, "1.", "first", "blue"}, {8, "2.", "next", "red"}, {9, "3.", "next", "red"}};
    for (const Expect& x : expects) {
        _StyleStruct* st = STYLESqueryStyle(s, nullptr, b.et, x.e);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(points(st, STYLE_LEFT_INDENT), 7) << x.e;
        EXPECT_EQ(str(st, STYLE_TEXT_BEFORE), x.before) << x.e;
        EXPECT_EQ(str(st, STYLE_TEXT_AFTER), x.after) << x.e;
        EXPECT_EQ(str(st, STYLE_FOREGROUND), x.foreground) << x.e;
    }
    STYLESdestroy(s);
}

// A sheet read for an editor keeps a CDATA entity as a reference; the merge reads its text when it applies
// the values, and a script in that text keys the merge like any other.
TEST(Compute, ScriptsBehindEntityReferencesComputeAsInTheOrdinaryRead) {
    Book b;
    const std::string text =
        "<!DOCTYPE sheet [ <!ENTITY first CDATA \"IF(ISFIRST(), x, y)\"> <!ENTITY size CDATA \"16\"> ]>"
        "<style name=item><text-before>&first;</text-before><font-size>&size;</font-size>"
        "<text-after>IF(ISLAST(), end, '')</text-after><justify>c</justify></style>";
    std::string path = b.dir + "/e.v";
    writeFile(path, text);
    errors().clear();
    _Styles* editing = STYLESnewFromFileWithAll(b.dir.c_str(), path.c_str(), nullptr, nullptr, nullptr);
    _Styles* plain = STYLESnewFromFile(b.dir.c_str(), path.c_str());
    ASSERT_NE(editing, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_STREQ(STYLESinqSoftField(STYLESquerySoft(editing, "ITEM", 0), STYLE_TEXT_BEFORE), "\x1c" "first");
    struct Expect {
        eid e;
        const char* before;
        const char* after;
    } expects[] = {{7, "x", "(null)"}, {8, "y", "(null)"}, {9, "y", "end"}, {8, "y", "(null)"}};
    for (_Styles* s : {editing, plain}) {
        for (const Expect& x : expects) {
            _StyleStruct* st = STYLESqueryStyle(s, nullptr, b.et, x.e);
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(str(st, STYLE_TEXT_BEFORE), x.before) << x.e;
            EXPECT_EQ(str(st, STYLE_TEXT_AFTER), x.after) << x.e;
            EXPECT_EQ(points(st, STYLE_FONT_SIZE), 16) << x.e;
            EXPECT_EQ(STYLESinqCharItem(st, STYLE_JUSTIFICATION), 'c') << x.e;
        }
    }
    EXPECT_TRUE(errors().empty());
    STYLESdestroy(editing);
    STYLESdestroy(plain);
}

}  // namespace
