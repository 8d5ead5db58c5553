// Reading style-sheet files: properties and aliases, groups, qualified styles and their lookup, sheet
// attributes, the editor's read with comments and entities, and the errors of malformed sheets.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ilist.h"
#include "common/testchild.h"
#include "styles/styles.h"
#include "styletest.h"

using namespace styletest;

namespace {

// Writes the text as test.v into a scratch directory, which is also passed as the collection
// directory, and clears the recorded errors after init so the caller sees only this load's
// reports. With editing set it uses the editor's read and leaves its three extra arguments null;
// otherwise it uses the ordinary read.
_Styles* load(const std::string& text, bool editing = false) {
    init();
    std::string dir = scratch("sheet");
    std::string path = dir + "/test.v";
    writeFile(path, text);
    errors().clear();
    return editing ? STYLESnewFromFileWithAll(dir.c_str(), path.c_str(), nullptr, nullptr, nullptr)
                   : STYLESnewFromFile(dir.c_str(), path.c_str());
}

// Looks the style up by name with STYLESquerySoft (third argument 0) and reads one soft field.
// Callers pass names in either case: "title" and "TITLE" both resolve in the first test.
const char* field(_Styles* s, const char* style, StyleFields f) {
    return STYLESinqSoftField(STYLESquerySoft(s, style, 0), f);
}

// Property elements land in fields of other names: font becomes the font family, leading the line
// spacing, underline the score and column a flag. Values such as " Helvetica " lose their outer
// blanks, but text-before keeps both its blanks and the markup inside it. The sheet's attribute
// text comes back upper-cased.
TEST(Sheet, PropertiesAliasesAndTrim) {
    _Styles* s = load(
        "<sheet levels=3>\n"
        "<style name=title>\n"
        "  <font> Helvetica </font>\n"
        "  <leading>18</leading>\n"
        "  <text-before>  Chapter <b>x </text-before>\n"
        "  <underline>u</underline>\n"
        "  <column>yes</column>\n"
        "</style>\n");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(errors().empty());
    EXPECT_STREQ(STYLESinqSheetAttributes(s), "LEVELS=3") << "raw attribute text of the sheet element";
    EXPECT_STREQ(field(s, "TITLE", STYLE_FONT_FAMILY), "Helvetica");
    EXPECT_STREQ(field(s, "title", STYLE_LINE_SPACING), "18");
    EXPECT_STREQ(field(s, "TITLE", STYLE_TEXT_BEFORE), "  Chapter <b>x ") << "markup inside a string is text";
    EXPECT_STREQ(field(s, "TITLE", STYLE_SCORE), "u");
    EXPECT_STREQ(STYLESinqSoftFlag(STYLESquerySoft(s, "TITLE", 0), STYLE_FLAG_COLUMN), "yes");
    STYLESdestroy(s);
}

TEST(Sheet, MalformedSheetsKeepWhatTheyCan) {
    // Each row is a damaged sheet, the message number it must raise (0 for none) and a field of a
    // style that must still hold the given value. Rows cover an unknown property (2180), stray
    // text (2181), a redefined style whose later definition wins (2182) and an unknown element
    // (2183). They also cover a repeated property where the last value wins silently, a file that
    // ends mid-style and an unmatched quote that is kept as text.
    struct {
        const char* text;
        int error;
        const char* style;        // a style that must survive
        StyleFields f;
        const char* value;
    } cases[] = {
        {"<style name=a><colour>red</colour><font-size>9</font-size></style>", 2180, "A", STYLE_FONT_SIZE, "9"},
        {"<style name=a>stray<font-size>9</font-size></style>", 2181, "A", STYLE_FONT_SIZE, "9"},
        {"<style name=a><font-size>9</font-size></style><style name=A><font-size>10</font-size></style>", 2182,
         "A", STYLE_FONT_SIZE, "10"},
        {"<bogus><style name=a><hide>t</hide></style>", 2183, "A", STYLE_HIDE, "t"},
        {"<style name=a><font-size>9</font-size><font-size>11</font-size></style>", 0, "A", STYLE_FONT_SIZE, "11"},
        {"<style name=a><font-size>9", 0, "A", STYLE_FONT_SIZE, "9"},
        {"<style name=a><text-before>unterminated 'quote</text-before></style>", 0, "A", STYLE_TEXT_BEFORE,
         "unterminated 'quote"},
    };
    for (const auto& c : cases) {
        _Styles* s = load(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        // The count loop requires the message exactly once, so a spot reported twice fails the
        // test even though reported() alone would pass.
        if (c.error) {
            EXPECT_TRUE(reported(c.error)) << c.text;
            int count = 0;
            for (int n : errors()) count += n == c.error;
            EXPECT_EQ(count, 1) << c.text;
        }
        EXPECT_STREQ(field(s, c.style, c.f), c.value) << c.text;
        STYLESdestroy(s);
    }
    // A path that is no file, and a file that is not markup.
    init();
    errors().clear();
    EXPECT_EQ(STYLESnewFromFile(".", "/nonexistent/sheet.v"), nullptr);
    EXPECT_TRUE(reported(2000));
    EXPECT_EQ(load("just words, no markup"), nullptr);
    EXPECT_EQ(load(std::string("\x01\x02<\xff\x00>", 6)), nullptr);
}

// Qualified styles: the most specific style whose name ends the element's long type wins.
TEST(Sheet, QualifiedLookup) {
    // Single and double quotes both give the name, and names are compared upper-cased. For
    // BOOK,CHAPTER,SECTION,TITLE, both SECTION,TITLE and CHAPTER,SECTION,TITLE end the type, and
    // the longer one wins with 14. For BOOK,XCHAPTER,SECTION,TITLE, CHAPTER does not match
    // XCHAPTER, so the answer is 12.
    _Styles* s = load(
        "<style name=title><font-size>10</font-size></style>"
        "<style name='chapter,section,title'><font-size>14</font-size></style>"
        "<style name=\"section,title\"><font-size>12</font-size></style>"
        "<style name='note,para'><font-size>8</font-size></style>");
    ASSERT_NE(s, nullptr);
    // Returns "none" for no match, so a missing style is checked with the same string comparison
    // as a found one.
    auto size = [&](const char* type) {
        _StyleSoftStruct* st = STYLESfindSoftStyle(s, type);
        return st ? std::string(STYLESinqSoftField(st, STYLE_FONT_SIZE)) : std::string("none");
    };
    EXPECT_EQ(size("BOOK,SECTION,TITLE"), "12");
    EXPECT_EQ(size("BOOK,CHAPTER,SECTION,TITLE"), "14");
    EXPECT_EQ(size("BOOK,XCHAPTER,SECTION,TITLE"), "12") << "a component matches only whole";
    EXPECT_EQ(size("BOOK,APPENDIX,TITLE"), "10");
    EXPECT_EQ(size("TITLE"), "10");
    EXPECT_EQ(size("book,note,para"), "8");
    EXPECT_EQ(size("BOOK,PARA"), "none") << "a placeholder head is no style";
    // The chain of TITLE in lookup order.
    _StyleSoftStruct* head = STYLESinqChainHead(s, "TITLE");
    ASSERT_NE(head, nullptr);
    std::vector<std::string> order;
    for (_StyleSoftStruct* m = STYLESinqChainNext(head); m; m = STYLESinqChainNext(m)) order.push_back(STYLESinqSoftName(m));
    EXPECT_EQ(order, (std::vector<std::string>{"CHAPTER,SECTION,TITLE", "SECTION,TITLE"}));
    STYLESdestroy(s);
}

// A redefined style leaves the qualified chains as they were, with the newer definition in its place; a
// sheet of thousands of redefinitions loads in one pass (a full rebuild of every chain per redefinition
// would take hours here).
TEST(Sheet, RedefinitionsKeepTheChains) {
    // Two rounds define and then redefine 4000 qualified styles with sizes 0 and then 1. TITLE and
    // Section,Title also redefine earlier styles, so message 2182 is expected n+2 times.
    std::string text =
        "<style name=title><font-size>10</font-size></style>"
        "<style name='section,title'><font-size>12</font-size></style>"
        "<style name='chapter,section,title'><font-size>14</font-size></style>"
        "<style name=TITLE><font-size>11</font-size></style>"
        "<style name='Section,Title'><font-size>13</font-size></style>";
    const int n = 4000;
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < n; i++)
            text += "<style name='a" + std::to_string(i) + ",b" + std::to_string(i) + "'><font-size>" +
                    std::to_string(round) + "</font-size></style>";
    _Styles* s = load(text);
    ASSERT_NE(s, nullptr);
    int redefined = 0;
    for (int e : errors()) redefined += e == 2182;
    EXPECT_EQ(redefined, n + 2);
    auto size = [&](const char* type) {
        _StyleSoftStruct* st = STYLESfindSoftStyle(s, type);
        return st ? std::string(STYLESinqSoftField(st, STYLE_FONT_SIZE)) : std::string("none");
    };
    // The second TITLE (11) and Section,Title (13) replace their first definitions, while the
    // chain order stays as the first definitions set it.
    EXPECT_EQ(size("BOOK,TITLE"), "11");
    EXPECT_EQ(size("BOOK,SECTION,TITLE"), "13");
    EXPECT_EQ(size("BOOK,CHAPTER,SECTION,TITLE"), "14");
    std::vector<std::string> order;
    for (_StyleSoftStruct* m = STYLESinqChainNext(STYLESinqChainHead(s, "TITLE")); m; m = STYLESinqChainNext(m))
        order.push_back(STYLESinqSoftName(m));
    EXPECT_EQ(order, (std::vector<std::string>{"CHAPTER,SECTION,TITLE", "SECTION,TITLE"}));
    // The first, middle and last pairs all give 1, showing that the second round replaced every
    // style of the first.
    for (int i : {0, n / 2, n - 1}) {
        std::string key = "X,A" + std::to_string(i) + ",B" + std::to_string(i);
        EXPECT_EQ(size(key.c_str()), "1") << key;
    }
    // Deleting styles takes them out of their chains; the plain style's chain outlives it.
    STYLESdeleteSoftStyle(STYLESquerySoft(s, "SECTION,TITLE", 0));
    STYLESdeleteSoftStyle(STYLESquerySoft(s, "TITLE", 0));
    EXPECT_EQ(size("BOOK,SECTION,TITLE"), "none");
    EXPECT_EQ(size("BOOK,CHAPTER,SECTION,TITLE"), "14");
    STYLESdestroy(s);
}

// H1 names group Heads before the group element appears, and no error results. The style's own
// font-size of 20 is kept rather than the group's 9.
TEST(Sheet, GroupsDefinedLaterAndCopies) {
    _Styles* s = load(
        "<style name=h1 group=Heads><font-size>20</font-size></style>"
        "<group name=Heads><font-weight>bold</font-weight><font-size>9</font-size></group>");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(errors().empty());
    _StyleSoftStruct* h1 = STYLESquerySoft(s, "H1", 0);
    EXPECT_STREQ(STYLESinqSoftGroup(h1), "Heads");
    _StyleSoftStruct* g = STYLESqueryGroup(s, "Heads", 0);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(STYLESinqSoftField(g, STYLE_FONT_WEIGHT), "bold");
    EXPECT_STREQ(STYLESinqGroupName(g), "Heads");
    EXPECT_EQ(STYLESqueryGroup(s, "heads", 0), nullptr) << "group names are compared exactly";
    // The copy is read again after the original is destroyed, which shows it does not point into
    // the original's texts. A null source gives a null copy.
    _Styles* copy = STYLESnewFromSdb(s);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(STYLESinqSoftField(STYLESquerySoft(copy, "H1", 0), STYLE_FONT_SIZE), "20");
    EXPECT_STREQ(STYLESinqSoftField(STYLESqueryGroup(copy, "Heads", 0), STYLE_FONT_WEIGHT), "bold");
    STYLESdestroy(s);
    EXPECT_STREQ(STYLESinqSoftGroup(STYLESquerySoft(copy, "H1", 0)), "Heads") << "the copy owns its texts";
    STYLESdestroy(copy);
    EXPECT_EQ(STYLESnewFromSdb(nullptr), nullptr);
}

// With the editor's read, a comment before sheet attaches to the sheet, one before style to that
// style, and one before a property to that field. The entity reference is stored as a marker byte
// followed by the entity name instead of its text.
TEST(Sheet, EditorReadKeepsCommentsAndEntities) {
    _Styles* s = load(
        "<!DOCTYPE sheet [ <!ENTITY serif CDATA \"times\"> ]>\n"
        "<!-- the sheet -->\n<sheet>\n"
        "<!-- headings -->\n<style name=h1>\n<font>&serif;</font>\n<!-- big --><font-size>20</font-size>\n</style>",
        true);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(STYLESinqSheetComment(s), " the sheet ");
    _StyleSoftStruct* h1 = STYLESquerySoft(s, "H1", 0);
    ASSERT_NE(h1, nullptr);
    EXPECT_STREQ(STYLESinqStyleComment(h1), " headings ");
    EXPECT_STREQ(STYLESinqFieldComment(h1, STYLE_FONT_SIZE), " big ");
    EXPECT_STREQ(STYLESinqSoftField(h1, STYLE_FONT_FAMILY), "\x1cserif") << "the reference is kept";
    STYLESdestroy(s);
    // The ordinary read expands the entity and joins the pieces of a split value.
    s = load("<!DOCTYPE sheet [ <!ENTITY mid \"-middle-\"> ]><style name=a><text-before>start&mid;end</text-before></style>");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(field(s, "A", STYLE_TEXT_BEFORE), "start-middle-end");
    STYLESdestroy(s);
}

// External entities of a sheet are read from the collection and data directories only.
TEST(Sheet, ExternalEntitiesStayInsideTheCollection) {
    // The outside directory holds a file, and the sheet directory holds its own file plus a
    // symlink to the outside one. Absolute and relative paths inside the directory expand the
    // entity. Paths outside, a climb with two dots, the inside link pointing out and a system file
    // are refused with 4523 and expand to nothing, leaving "[]".
    init();
    std::string outside = scratch("outside");
    writeFile(outside + "/secret.txt", "secret");
    std::string dir = scratch("sheet");
    writeFile(dir + "/part.txt", "shared");
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (dir + "/link.txt").c_str()), 0);
    struct {
        std::string system;
        const char* value;
        bool refused;
    } cases[] = {
        {dir + "/part.txt", "[shared]", false},
        {"part.txt", "[shared]", false},
        {outside + "/secret.txt", "[]", true},
        {"../outside/secret.txt", "[]", true},
        {dir + "/link.txt", "[]", true},
        {"/etc/passwd", "[]", true},
    };
    for (const auto& c : cases) {
        // Each case rewrites ext.v with its own system identifier before loading it.
        std::string path = dir + "/ext.v";
        writeFile(path, "<!DOCTYPE sheet [ <!ENTITY e SYSTEM \"" + c.system +
                            "\"> ]><style name=a><text-before>[&e;]</text-before></style>");
        errors().clear();
        _Styles* s = STYLESnewFromFile(dir.c_str(), path.c_str());
        ASSERT_NE(s, nullptr) << c.system;
        EXPECT_STREQ(field(s, "A", STYLE_TEXT_BEFORE), c.value) << c.system;
        EXPECT_EQ(reported(4523), c.refused) << c.system;
        STYLESdestroy(s);
    }
}

// A sheet is read only from the collection and data directories, links resolved: a sheet that links to
// another file of the server is refused before a line of that file can reach an error message.
TEST(Sheet, SheetFilesStayInsideTheCollection) {
    // Only the real sheet and a link to it inside the directory load. A link to the outside file,
    // a path through a linked directory, a climb out and an outside absolute path all fail with
    // 2184. The outside file starts with an unknown element, so reading it would raise a message
    // near its second line.
    init();
    std::string outside = scratch("outside");
    writeFile(outside + "/secret.v", "<bogus>\nsecret line of another file\n");
    std::string dir = scratch("sheet");
    writeFile(dir + "/real.v", "<style name=a><hide>t</hide></style>");
    ASSERT_EQ(symlink((outside + "/secret.v").c_str(), (dir + "/linked.v").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/real.v").c_str(), (dir + "/alias.v").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/styles").c_str()), 0);
    struct {
        std::string path;
        bool loads;
    } cases[] = {
        {dir + "/real.v", true},
        {dir + "/alias.v", true},
        {dir + "/linked.v", false},
        {dir + "/styles/secret.v", false},
        {dir + "/../outside/secret.v", false},
        {outside + "/secret.v", false},
    };
    for (const auto& c : cases) {
        errors().clear();
        messages().clear();
        _Styles* s = STYLESnewFromFile(dir.c_str(), c.path.c_str());
        EXPECT_EQ(s != nullptr, c.loads) << c.path;
        EXPECT_EQ(reported(2184), !c.loads) << c.path;
        // No message may quote the outside file's line, which holds only if the path is refused
        // before the file is parsed.
        for (const std::string& m : messages()) EXPECT_EQ(m.find("secret line"), std::string::npos) << m;
        STYLESdestroy(s);
    }
    // The editor's read is fenced alike.
    errors().clear();
    // The editor's read must refuse the same linked sheet with the same message.
    EXPECT_EQ(STYLESnewFromFileWithAll(dir.c_str(), (dir + "/linked.v").c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(reported(2184));
}

// A sheet or an entity of a sheet that is a FIFO is refused at once instead of waiting for a writer.
TEST(Sheet, FifosAreRefusedWithoutWaiting) {
    init();
    std::string dir = scratch("sheet");
    ASSERT_EQ(mkfifo((dir + "/pipe.v").c_str(), 0600), 0);
    writeFile(dir + "/ext.v", "<!DOCTYPE sheet [ <!ENTITY e SYSTEM \"pipe.v\"> ]>"
                              "<style name=a><text-before>[&e;]</text-before></style>");
    // Reading a FIFO with no writer would block. The child returns -SIGALRM if it is stopped for
    // that, 1 if the FIFO sheet loads or raises no 2002, and 2 if the entity case fails. An entity
    // naming the FIFO expands to nothing with 2002, while its sheet still loads.
    int end = RunInChild([&] {
        errors().clear();
        _Styles* s = STYLESnewFromFile(dir.c_str(), (dir + "/pipe.v").c_str());
        if (s || !reported(2002)) return 1;
        errors().clear();
        s = STYLESnewFromFile(dir.c_str(), (dir + "/ext.v").c_str());
        bool ok = s && !strcmp(field(s, "A", STYLE_TEXT_BEFORE), "[]") && reported(2002);
        STYLESdestroy(s);
        return ok ? 0 : 2;
    });
    EXPECT_EQ(end, 0) << (end == -SIGALRM ? "blocked" : "not refused as a non-regular file");
}

// The sample library's sheet loads without errors and its styles are found in lookup order.
TEST(Sheet, SampleSheet) {
    // The sample sheet's TITLE chain has six qualified members, with SECTION,SECTION,TITLE first.
    // Each lookup picks the longest member that ends the type: BOOK,CHAPTER,TITLE resolves to
    // CHAPTER,TITLE.
    init();
    errors().clear();
    std::string path = std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v";
    _Styles* s = STYLESnewFromFile(TAVORIN_SOURCE_DIR "/samples", path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(errors().empty());
    std::vector<std::string> order;
    for (_StyleSoftStruct* m = STYLESinqChainNext(STYLESinqChainHead(s, "TITLE")); m; m = STYLESinqChainNext(m))
        order.push_back(STYLESinqSoftName(m));
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], "SECTION,SECTION,TITLE");
    EXPECT_EQ(STYLESinqSoftName(STYLESfindSoftStyle(s, "BOOK,CHAPTER,SECTION,SECTION,TITLE")),
              std::string("SECTION,SECTION,TITLE"));
    EXPECT_EQ(STYLESinqSoftName(STYLESfindSoftStyle(s, "BOOK,CHAPTER,SECTION,TITLE")), std::string("SECTION,TITLE"));
    EXPECT_EQ(STYLESinqSoftName(STYLESfindSoftStyle(s, "BOOK,CHAPTER,TITLE")), std::string("CHAPTER,TITLE"));
    // The dump tool lists the chain members before the plain style of each base name.
    std::string command = std::string("LANG=C '") + TAVORIN_BINARY_DIR + "/tools/styles-dump/styles-dump' '" + path +
                          "' > dump.txt";
    ASSERT_EQ(system(command.c_str()), 0);
    std::ifstream in("dump.txt");
    std::string line, styles;
    while (std::getline(in, line))
        if (line.compare(0, 6, "style ") == 0 || line.compare(0, 7, "errors:") == 0) styles += line + "\n";
    // The two style lines must be adjacent and in this order, and the tool must report zero
    // errors.
    EXPECT_NE(styles.find("style SECTION,SECTION,TITLE group heading\nstyle SECTION,TITLE group heading\n"),
              std::string::npos)
        << styles;
    EXPECT_NE(styles.find("errors: 0"), std::string::npos) << styles;
    STYLESdestroy(s);
}

}  // namespace
