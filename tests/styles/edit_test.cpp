// The editing interface: styles and groups made, renamed and deleted; property texts and comments; the
// property table's questions; where a computed value comes from.
#include <string.h>
#include <sys/stat.h>

#include <set>

#include "styles/styles.h"
#include "styletest.h"

using namespace styletest;

namespace {

// Collects the names of every soft style in the sheet by running its generator from the start, so
// the tests can compare contents regardless of the order the generator yields them in.
std::set<std::string> softNames(_Styles* s) {
    std::set<std::string> names;
    _StyleSoftStruct* st;
    char* name;
    STYLESstartSoftGen(s);
    while (STYLESnextSoftGen(s, &st, &name)) names.insert(name);
    return names;
}

TEST(Edit, StylesAndGroups) {
    init();
    _Ilist* entities = nullptr;
    _Strpool* values = nullptr;
    // Besides the sheet, this fills both out-parameters, so each must start as null to show it was
    // set.
    _Styles* s = STYLESnewWithAll(&entities, &values);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(entities, nullptr);
    EXPECT_NE(values, nullptr);
    // A last argument of 1 creates the style when it is missing; the stored name comes back in
    // upper case.
    _StyleSoftStruct* q = STYLESquerySoft(s, "section,title", 1);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(STYLESinqSoftName(q), "SECTION,TITLE");
    // With 0 nothing is created, so an unqualified lookup fails while only the qualified style
    // exists.
    EXPECT_EQ(STYLESquerySoft(s, "TITLE", 0), nullptr) << "only a qualified TITLE exists";
    _StyleSoftStruct* plain = STYLESquerySoft(s, "title", 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, q);
    // Lookup ignores case: "Title" finds the style made as "title".
    EXPECT_EQ(STYLESquerySoft(s, "Title", 0), plain);
    // A longer path matches the style whose qualified name ends it, so BOOK,SECTION,TITLE finds
    // SECTION,TITLE rather than the plain TITLE.
    EXPECT_EQ(STYLESfindSoftStyle(s, "BOOK,SECTION,TITLE"), q);
    EXPECT_EQ(STYLESinqDatabaseFromSoftStyle(q), s);
    // Fields, flags and comments.
    STYLESsetSoftField(plain, STYLE_FONT_SIZE, "14");
    STYLESsetSoftFlag(plain, STYLE_FLAG_COLUMN, "on");
    STYLESsetFieldComment(plain, STYLE_FONT_SIZE, "big");
    STYLESsetFlagComment(plain, STYLE_FLAG_COLUMN, "cols");
    STYLESsetStyleComment(plain, "titles");
    STYLESsetSheetComment(s, "sheet");
    STYLESsetSheetAttributes(s, "levels=4");
    EXPECT_STREQ(STYLESinqSoftField(plain, STYLE_FONT_SIZE), "14");
    EXPECT_STREQ(STYLESinqSoftFlag(plain, STYLE_FLAG_COLUMN), "on");
    EXPECT_STREQ(STYLESinqFieldComment(plain, STYLE_FONT_SIZE), "big");
    EXPECT_STREQ(STYLESinqFlagComment(plain, STYLE_FLAG_COLUMN), "cols");
    EXPECT_STREQ(STYLESinqStyleComment(plain), "titles");
    EXPECT_STREQ(STYLESinqSheetComment(s), "sheet");
    EXPECT_STREQ(STYLESinqSheetAttributes(s), "levels=4");
    // Setting a field to null clears it, and asking a null style gives null instead of failing.
    STYLESsetSoftField(plain, STYLE_FONT_SIZE, nullptr);
    EXPECT_EQ(STYLESinqSoftField(plain, STYLE_FONT_SIZE), nullptr);
    EXPECT_EQ(STYLESinqSoftField(nullptr, STYLE_FONT_SIZE), nullptr);
    // Groups.
    _StyleSoftStruct* g = STYLESqueryGroup(s, "Heads", 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(STYLESqueryGroup(s, "Heads", 0), g);
    STYLESsetSoftGroup(plain, "Heads");
    EXPECT_STREQ(STYLESinqSoftGroup(plain), "Heads");
    // A group itself belongs to no group.
    EXPECT_EQ(STYLESinqSoftGroup(g), nullptr);
    // Renaming works on groups too: afterwards only the new name finds it.
    STYLESrenameSoftStyle(g, "Titles");
    EXPECT_EQ(STYLESqueryGroup(s, "Heads", 0), nullptr);
    EXPECT_EQ(STYLESqueryGroup(s, "Titles", 0), g);
    char* name;
    _StyleSoftStruct* got;
    STYLESstartGroupGen(s);
    ASSERT_EQ(STYLESnextGroupGen(s, &got, &name), 1);
    EXPECT_STREQ(name, "Titles");
    EXPECT_EQ(STYLESnextGroupGen(s, &got, &name), 0);
    // Renaming to a qualified name moves a style into the chain of its new base.
    _StyleSoftStruct* para = STYLESquerySoft(s, "para", 1);
    // After this rename PARA is gone from the soft names, and the style answers the full path
    // under its new base.
    STYLESrenameSoftStyle(para, "chapter,title");
    EXPECT_EQ(STYLESfindSoftStyle(s, "BOOK,CHAPTER,TITLE"), para);
    EXPECT_EQ(softNames(s), (std::set<std::string>{"SECTION,TITLE", "TITLE", "CHAPTER,TITLE"}));
    // With SECTION,TITLE deleted, the same path now falls back to the plain TITLE.
    STYLESdeleteSoftStyle(q);
    EXPECT_EQ(STYLESfindSoftStyle(s, "BOOK,SECTION,TITLE"), plain);
    EXPECT_EQ(softNames(s), (std::set<std::string>{"TITLE", "CHAPTER,TITLE"}));
    // #CDATA goes on request.
    STYLESquerySoft(s, "#cdata", 1);
    STYLESdeleteCdata(s);
    EXPECT_EQ(STYLESquerySoft(s, "#CDATA", 0), nullptr);
    // Adding it back returns the sheet itself.
    EXPECT_EQ(STYLESaddCdata(s), s);
    STYLESdestroy(s);
}

TEST(Edit, PropertyTableQuestions) {
    init();
    std::string dir = scratch("data");
    // Each line of values.txt gives a property number and its value names separated by semicolons;
    // the checks below read light;medium;bold for font-weight and none;line;top for break-after.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/config/C'").c_str()), 0);
    writeFile(dir + "/config/C/values.txt", "# value names\n1 light;medium;bold\n7 none;line;top\n");
    char* name = nullptr;
    StyleValueType type;
    char inherited = 0;
    void* def = nullptr;
    char** names = nullptr;
    StyleTableEntry* e = STYLESqueryFieldEntry(nullptr, dir.c_str(), STYLE_FONT_WEIGHT, &name, &type, &inherited,
                                               &def, &names);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(name, "font-weight");
    EXPECT_EQ(type, STYLE_TYPE_LETTER);
    EXPECT_EQ(inherited, 1);
    // A letter-typed default is packed into the pointer itself, not pointed to.
    EXPECT_EQ((char)(intptr_t)def, 'm');
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "light");
    EXPECT_STREQ(names[2], "bold");
    // The name list is null-terminated: three names, so index 3 is null.
    EXPECT_EQ(names[3], nullptr);
    STYLESqueryFieldEntry(nullptr, dir.c_str(), STYLE_BREAK_AFTER, &name, &type, &inherited, &def, &names);
    EXPECT_STREQ(name, "break-after");
    EXPECT_EQ(inherited, 0);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[1], "line");
    // Out-parameters may be null; this call skips the inherited flag, and the string type yields
    // no name list.
    STYLESqueryFieldEntry(nullptr, dir.c_str(), STYLE_CHARACTER_SET, &name, &type, nullptr, &def, &names);
    EXPECT_EQ(type, STYLE_TYPE_STRING);
    EXPECT_STREQ((const char*)def, "iso8859-1");
    EXPECT_EQ(names, nullptr);
    // A number past the table gives back an end entry, recognisable by an empty alias list.
    StyleTableEntry* end = STYLESqueryFieldEntry(nullptr, dir.c_str(), (StyleFields)77, &name, nullptr, nullptr,
                                                 nullptr, nullptr);
    EXPECT_EQ(end->aliases[0], nullptr);
    EXPECT_NE(STYLESqueryFlagEntry(nullptr, STYLE_FLAG_COLUMN, &name, &inherited, &def), nullptr);
    EXPECT_STREQ(name, "column");
    EXPECT_EQ(inherited, 1);
}

TEST(Edit, OriginOfComputedValues) {
    init();
    std::string dir = scratch("origin");
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
    EtwNode sec = ETWaddElement(t, doc, "SEC", nullptr);
    EtwNode p = ETWaddElement(t, sec, "P", nullptr);
    EtwNode q = ETWaddElement(t, sec, "Q", nullptr);
    _Et* et = openTree(t, dir);
    ASSERT_NE(et, nullptr);
    // Font-size and space-before are both set only on DOC, which lets the checks below contrast a
    // value that reaches P from its ancestor with one that does not.
    writeFile(dir + "/o.v",
              "<style name='#ROOT'><foreground>blue</foreground></style>"
              "<style name=doc><font-size>9</font-size><space-before>3</space-before></style>"
              "<style name=p><left-indent>4</left-indent></style>"
              "<style name=q><column>on</column></style>");
    _Styles* s = STYLESnewFromFile(dir.c_str(), (dir + "/o.v").c_str());
    ASSERT_NE(s, nullptr);
    // The tree stays alive until the end because ETWelement maps its nodes to element ids here and
    // again below.
    _StyleStruct* st = STYLESqueryStyle(s, nullptr, et, ETWelement(t, p));
    int how = -1;
    // P sets no font size, so it comes from DOC and the origin is reported as an ancestor.
    EXPECT_EQ(STYLESqueryOrigin(s, st, STYLE_FONT_SIZE, 0, &how), STYLESquerySoft(s, "DOC", 0));
    EXPECT_EQ(how, STYLE_ORIGIN_ANCESTOR);
    EXPECT_EQ(STYLESqueryOrigin(s, st, STYLE_LEFT_INDENT, 0, &how), STYLESquerySoft(s, "P", 0));
    EXPECT_EQ(how, STYLE_ORIGIN_OWN);
    EXPECT_EQ(STYLESqueryOrigin(s, st, STYLE_SPACE_BEFORE, 0, &how), nullptr);
    EXPECT_EQ(STYLESqueryOrigin(s, st, STYLE_FOREGROUND, 0, &how), STYLESquerySoft(s, "#ROOT", 0));
    // A fourth argument of 1 asks about a flag; P has no column flag, but Q sets it.
    EXPECT_EQ(STYLESqueryOrigin(s, st, STYLE_FLAG_COLUMN, 1, &how), nullptr);
    // Property numbers outside the table name no property: no style gives them.
    _StyleStruct* qs = STYLESqueryStyle(s, nullptr, et, ETWelement(t, q));
    EXPECT_EQ(STYLESqueryOrigin(s, qs, STYLE_FLAG_COLUMN, 1, &how), STYLESquerySoft(s, "Q", 0));
    for (int property : {-1, (int)STYLE_FIELD_COUNT, 1000}) {
        EXPECT_EQ(STYLESqueryOrigin(s, qs, property, 0, &how), nullptr) << property;
        EXPECT_EQ(STYLESqueryOrigin(s, qs, property, 1, &how), nullptr) << property;
    }
    STYLESdestroy(s);
    ETdestroy(et);
    ETWdestroyTree(t);
}

}  // namespace
