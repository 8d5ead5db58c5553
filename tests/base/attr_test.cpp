// Attribute strings, public-identifier maps and file search over a scratch tree of data, collection and
// book directories.
#include "base/attr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/strtab.h"

namespace {

// Error numbers reported through the message callback, in order; SetUp empties the list, so each
// test sees only its own reports.
std::vector<int> g_errors;
// Keeps only the number of each report; the data pointer and the two strings are ignored.
void CollectErrors(void*, const char*, const char*, int number) { g_errors.push_back(number); }

// Each test gets a fresh scratch tree under the working directory, with data and coll each holding
// an ents directory, a book directory coll/books/intro, and a home directory that HOME points at.
class Attr : public ::testing::Test {
  protected:
    std::string root, data, coll, home;
    void SetUp() override {
        g_errors.clear();
        // Installed before any file is written or looked up, so every report made during the test
        // reaches CollectErrors.
        ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
        ERRrouteErrors(nullptr, nullptr);
        // mkdtemp replaces the six X characters in place, so after the call tmpl holds the created
        // name relative to the working directory; the absolute root is built from getcwd plus that
        // name.
        char tmpl[] = "attr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        root = std::string(cwd) + "/" + tmpl;
        data = root + "/data";
        coll = root + "/coll";
        home = root + "/home";
        // The list goes parent first, so each mkdir finds its parent already made.
        for (const std::string& d : {data, data + "/ents", coll, coll + "/ents", coll + "/books",
                                     coll + "/books/intro", home})
            mkdir(d.c_str(), 0755);
        // The search-order test places a file in home, so HOME must name the scratch directory;
        // the final 1 replaces any value already set.
        setenv("HOME", home.c_str(), 1);
    }
    // Removes the whole scratch tree, including every file the test wrote.
    void TearDown() override { system(("rm -rf '" + root + "'").c_str()); }
    // The temporary stream truncates the file, and it is flushed and closed at the end of the
    // statement.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(Attr, GetAttrByName) {
    // Mixes an unquoted value, spaces around an equals sign, single and double quotes, and an
    // empty quoted value.
    const char* attrs = "id=a1 href = 'x y' flag=\"on\" empty=\"\"";
    char out[32];
    struct {
        const char* name;
        const char* value;  // null: absent
    } cases[] = {{"href", "x y"}, {"flag", "on"}, {"id", "a1"}, {"empty", ""}, {"hre", nullptr}, {"HREF", nullptr}};
    for (auto& c : cases) {
        // Filling the buffer with junk first shows that a failed lookup empties it instead of
        // leaving it as it was.
        strcpy(out, "junk");
        char* r = UTILgetAttr(attrs, c.name, out, sizeof out, nullptr);
        if (c.value) {
            EXPECT_EQ(r, out) << c.name;
            EXPECT_STREQ(out, c.value);
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_STREQ(out, "") << "emptied when absent";
        }
    }
    // The CS variant and a strXtab_upper table both let "HREF" find "href".
    EXPECT_STREQ(UTILgetAttrCS(attrs, "HREF", out, sizeof out), "x y");
    EXPECT_STREQ(UTILgetAttr(attrs, "HREF", out, sizeof out, strXtab_upper), "x y");
    char small[4];
    // A four-byte buffer holds three characters and the terminator, so the value is cut to "a l".
    EXPECT_STREQ(UTILgetAttr("title='a long title'", "title", small, sizeof small, nullptr), "a l");
    // A null attribute string and a null output buffer both give null.
    EXPECT_EQ(UTILgetAttr(nullptr, "x", out, sizeof out, nullptr), nullptr);
    EXPECT_EQ(UTILgetAttr(attrs, "x", nullptr, 0, nullptr), nullptr);
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(Attr, NthAttributeAndCounts) {
    char name[16], value[16];
    // Attributes are counted from 1: index 2 gives the pair b and x.
    EXPECT_EQ(UTILgetAttrN("a=1 b=\"x\"", 2, name, value, 16, nullptr), name);
    EXPECT_STREQ(name, "b");
    EXPECT_STREQ(value, "x");
    // With strXtab_lower the returned name is folded, "Id" giving "id".
    EXPECT_STREQ(UTILgetAttrN("Id=1", 1, name, value, 16, strXtab_lower), "id");
    // An index past the last pair gives null and empties both buffers.
    EXPECT_EQ(UTILgetAttrN("a=1 b=\"x\"", 3, name, value, 16, nullptr), nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(value, "");
    // A trailing space adds no attribute; an empty string and a null string both count zero.
    EXPECT_EQ(UTILgetNumAttrs("a=1 b=2 "), 2);
    EXPECT_EQ(UTILgetNumAttrs(""), 0);
    EXPECT_EQ(UTILgetNumAttrs(nullptr), 0);
    EXPECT_TRUE(g_errors.empty());
    // An attribute without an equals sign takes the next word as its value; reported once per call.
    EXPECT_EQ(UTILgetNumAttrs("a b=2"), 1);
    EXPECT_EQ(g_errors, std::vector<int>{2131});
    g_errors.clear();
    // In "a b c d", a takes b and c takes d, giving two attributes and still a single report for
    // the call.
    EXPECT_EQ(UTILgetNumAttrs("a b c d"), 2);
    EXPECT_EQ(g_errors, std::vector<int>{2131});
    char out[8];
    // A value whose closing quote is missing runs to the end of the string.
    EXPECT_STREQ(UTILgetAttr("unterminated=\"abc", "unterminated", out, sizeof out, nullptr), "abc");
}

TEST_F(Attr, PublicIdentifierMap) {
    // The lookup below returns x.ent, so matching ignores case and the first matching line wins
    // over second.ent, while the EN2 line does not match EN; the spaces after x.ent are dropped.
    Write(data + "/ents/map.txt",
          "# public identifiers of the test library\n"
          "\n"
          "-//TEST//FOO//EN2  $DATA/ents/wrong.ent\n"
          "-//test//foo//en   $DATA/ents/x.ent   \n"
          "-//TEST//FOO//EN   $DATA/ents/second.ent\n"
          "-//TEST//BOOK//EN  $COLL/books/$BOOK/$BOOK$DS$PLATFORM.ent\n"
          "-//TEST//ENV//EN   $TAVORINTESTVAR/y\n"
          "-//TEST//LONG//EN  " + std::string(80, 'n') + "\n");
    char out[UTIL_PATH_SIZE];
    EXPECT_STREQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//FOO//EN", out),
                 (data + "/ents/x.ent").c_str());
    // $BOOK expands to the book name in both places, and $DS$PLATFORM yields "/unix" here, giving
    // intro/intro/unix.ent.
    EXPECT_STREQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//BOOK//EN", out),
                 (coll + "/books/intro/intro/unix.ent").c_str());
    // A name that is not one of the built-in variables is read from the environment, so it is set
    // just before the lookup.
    setenv("TAVORINTESTVAR", "/v", 1);
    EXPECT_STREQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//ENV//EN", out), "/v/y");
    // An identifier that is not listed and a prefix of a listed one both give null.
    EXPECT_EQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//NONE//EN", out), nullptr);
    EXPECT_EQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//FO", out), nullptr);
    // The line whose target is 80 characters long also gives null.
    EXPECT_EQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//LONG//EN", out), nullptr);
    // A map file of the collection comes before the data directory's.
    Write(coll + "/ents/map.txt", "-//TEST//FOO//EN $COLL/own.ent\n");
    EXPECT_STREQ(UTILmapPublicID(data.c_str(), coll.c_str(), "intro", "-//TEST//FOO//EN", out),
                 (coll + "/own.ent").c_str());
}

// With no collection and no book, only the installed data directory's map is used; with LANG set
// to C the styles land under config/C.
TEST_F(Attr, MapOfTheDataDirectory) {
    char out[UTIL_PATH_SIZE];
    setenv("LANG", "C", 1);
    EXPECT_STREQ(UTILmapPublicID(TAVORIN_DATA_DIR, nullptr, nullptr, "-//XOL//GENERIC STYLES//EN", out),
                 TAVORIN_DATA_DIR "/config/C/styles");
}

TEST_F(Attr, EntityFileSearchOrder) {
    // e.ent is a relative target and is looked for in the search directories, while abs.ent is an
    // absolute path under $DATA.
    Write(data + "/ents/map.txt", "-//TEST//E//EN e.ent\n-//TEST//ABS//EN $DATA/abs.ent\n");
    Write(data + "/abs.ent", "");
    Write(data + "/ents/e.ent", "");
    Write(data + "/ents/sys.ent", "");
    char path[UTIL_PATH_SIZE];
    const char* d = data.c_str();
    const char* c = coll.c_str();
    // The mapped name under the data directory's entity directory.
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", nullptr, "-//TEST//E//EN", path, 0), (data + "/ents/e.ent").c_str());
    // An absolute mapped name is taken before any directory.
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", "sys.ent", "-//TEST//ABS//EN", path, 0), (data + "/abs.ent").c_str());
    // With only a system identifier, it is found in the data directory's ents.
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", "sys.ent", nullptr, path, 0), (data + "/ents/sys.ent").c_str());
    // The system identifier comes before the mapped name in each directory, and nearer directories first.
    Write(coll + "/ents/e.ent", "");
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", nullptr, "-//TEST//E//EN", path, 0), (coll + "/ents/e.ent").c_str());
    // For a system identifier, the book directory comes before the entity directories.
    Write(coll + "/books/intro/sys.ent", "");
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", "sys.ent", nullptr, path, 0),
                 (coll + "/books/intro/sys.ent").c_str());
    // A file in HOME comes before the book directory.
    Write(home + "/sys.ent", "");
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", "sys.ent", nullptr, path, 0), (home + "/sys.ent").c_str());
    // An absolute system identifier that names a file is returned at once.
    EXPECT_STREQ(UTILderiveEntityFile(d, c, "intro", (data + "/abs.ent").c_str(), "-//TEST//E//EN", path, 0),
                 (data + "/abs.ent").c_str());
    // A directory is not a file.
    EXPECT_EQ(UTILderiveEntityFile(d, c, "intro", "ents", nullptr, path, 0), nullptr);
    // On failure the path buffer is emptied.
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(g_errors.empty());
    // With reporting asked, every place tried in vain is reported.
    EXPECT_EQ(UTILderiveEntityFile(d, c, "intro", "missing.ent", nullptr, path, 1), nullptr);
    EXPECT_EQ(g_errors, std::vector<int>(5, 6511));
}

TEST_F(Attr, BookFilesAndStyleDirectory) {
    char path[UTIL_PATH_SIZE];
    int kind = -1;
    const char* d = data.c_str();
    const char* c = coll.c_str();
    Write(coll + "/books/intro/intro.dtd", "");
    // With no identifiers given, the book name plus .dtd is found in the book directory.
    EXPECT_STREQ(UTILderiveDtdFile(d, c, "intro", nullptr, nullptr, nullptr, path),
                 (coll + "/books/intro/intro.dtd").c_str());
    Write(data + "/ents/map.txt",
          "-//XOL//GENERIC QRS//EN $DATA/generic.qrs\n-//XOL//GENERIC STYLES//EN $DATA/styles\n"
          "-//TEST//STYLES//EN $DATA/teststyles\n");
    Write(data + "/generic.qrs", "");
    // With no manual.qrs anywhere, the generic file named through the map is used; once the book
    // directory holds manual.qrs, that file wins.
    EXPECT_STREQ(UTILderiveQrsFile(d, c, "intro", "manual", path), (data + "/generic.qrs").c_str());
    Write(coll + "/books/intro/manual.qrs", "");
    EXPECT_STREQ(UTILderiveQrsFile(d, c, "intro", "manual", path), (coll + "/books/intro/manual.qrs").c_str());
    // Without a control file anywhere, the lookup gives null.
    EXPECT_EQ(UTILderiveCtlFile(d, c, "intro", nullptr, path), nullptr);

    // No styles anywhere.
    EXPECT_EQ(UTILderiveStyleDir(d, c, "intro", nullptr, path, &kind), nullptr);
    EXPECT_EQ(kind, UTIL_STYLES_NONE);
    // The generic style directory of the data directory.
    mkdir((data + "/styles").c_str(), 0755);
    EXPECT_STREQ(UTILderiveStyleDir(d, c, "intro", nullptr, path, &kind), (data + "/styles").c_str());
    EXPECT_EQ(kind, UTIL_STYLES_SEARCHED);
    // styles.ent names another public identifier.
    mkdir((data + "/teststyles").c_str(), 0755);
    // styles.ent names the public identifier; its system identifier "nowhere" does not exist, and
    // the mapped directory is returned instead.
    Write(coll + "/books/intro/styles.ent", "<!ENTITY styles PUBLIC \"-//TEST//STYLES//EN\" \"nowhere\">\n");
    EXPECT_STREQ(UTILderiveStyleDir(d, c, "intro", nullptr, path, &kind), (data + "/teststyles").c_str());
    EXPECT_EQ(kind, UTIL_STYLES_SEARCHED);
    // The book's own styles directory comes first.
    mkdir((coll + "/books/intro/styles").c_str(), 0755);
    EXPECT_STREQ(UTILderiveStyleDir(d, c, "intro", nullptr, path, &kind), (coll + "/books/intro/styles").c_str());
    EXPECT_EQ(kind, UTIL_STYLES_BOOK);
}

}  // namespace
