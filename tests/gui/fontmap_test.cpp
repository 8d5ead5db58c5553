// The font map reader and the attempt sequence of a font request, without a server: a recording loader
// stands in for the server's font loading.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "gui/fontmap.h"

namespace {

// One message caught by the callback installed in SetUp; the tests check its number, the package
// it came under and whether its text names a pattern.
struct Report {
    std::string package;
    int number;
    std::string text;
};

// A function-local static, so the captureless lambda given to ERRsetMessageCallback can reach it
// without the data pointer; it outlives each test, which is why SetUp and some loops clear it.
std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
}

// Each test starts with the data directory set, messages going to reports(), an empty report list
// and a fresh package named "Pfonts" to hand to PFONTSwalk.
class FontWalk : public ::testing::Test {
protected:
    void SetUp() override {
        OSinitData(TAVORIN_DATA_DIR);
        ERRrouteErrors(nullptr, nullptr);
        ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
            // Only numbered messages are kept, and a null package is stored as "" because building
            // a std::string from null is undefined.
            if (number) reports().push_back(Report{package ? package : "", number, text});
        }, nullptr);
        reports().clear();
        package = ERRnew("Pfonts");
    }
    // Destroys the package made in SetUp, so no test sees another's package.
    void TearDown() override { ERRdestroy(package); }
    _Err* package = nullptr;
};

// Fonts that "exist" are patterns in a set; every pattern asked for is recorded with its key.
struct Loader {
    // present holds the literal patterns that load; tried records every pattern in call order,
    // repeats included; keys is a set, so a size of one proves that every call passed the same
    // key.
    std::set<std::string> present;
    std::vector<std::string> tried;
    std::set<std::string> keys;
    // Matches the loader callback of PFONTSwalk, with data as the Loader; a pattern loads only on
    // an exact string match, so "*-*" succeeds only when that very pattern is listed.
    static bool load(void* data, const char* pattern, const char* key) {
        Loader* l = static_cast<Loader*>(data);
        l->tried.push_back(pattern);
        l->keys.insert(key);
        return l->present.count(pattern) > 0;
    }
};

// Builds a 14-field font name with a point size in tenths, e.g.
// pat("times","bold",'i',"120","iso8859-1") gives "-*-times-bold-i-*-*-*-120-*-*-*-*-iso8859-1".
std::string pat(const std::string& family, const std::string& weight, char slant, const std::string& size,
                const std::string& registry) {
    return "-*-" + family + "-" + weight + "-" + slant + "-*-*-*-" + size + "-*-*-*-*-" + registry;
}

// The rows pin the order of attempts: exact, swapped slant, any slant, any registry "*-*", nearby
// sizes, any weight, then "fixed". A slant of 'r' has no swap, so the same pattern is tried twice.
// The letters 'm', 'b' and 'd' become medium, bold and demibold, and 'x' becomes "*". "iso8859"
// becomes iso8859-1 and "symbol" becomes adobe-fontspecific. At 12 points, 11 is tried with both
// slants before 13 is tried with the requested slant only. At 3 points, 2, 4, 1 and 5 are tried,
// and at 1 point the sizes are skipped.
TEST_F(FontWalk, AttemptSequence) {
    struct Row {
        const char* what;
        const char* family;
        const char* charset;
        char weight, slant;
        int points;
        std::vector<std::string> present;
        int kind;
        std::vector<std::string> tried;
    };
    const std::string T = "times";
    const Row rows[] = {
        {"exact", "times", "iso8859", 'b', 'i', 12, {pat(T, "bold", 'i', "120", "iso8859-1")}, PFONT_EXACT,
         {pat(T, "bold", 'i', "120", "iso8859-1")}},
        {"swapped slant", "times", "iso8859", 'b', 'i', 12, {pat(T, "bold", 'o', "120", "iso8859-1")},
         PFONT_SWAPPED_SLANT, {pat(T, "bold", 'i', "120", "iso8859-1"), pat(T, "bold", 'o', "120", "iso8859-1")}},
        {"any slant", "times", "symbol", 'd', 'o', 12, {pat(T, "demibold", '*', "120", "adobe-fontspecific")},
         PFONT_ANY_SLANT,
         {pat(T, "demibold", 'o', "120", "adobe-fontspecific"), pat(T, "demibold", 'i', "120", "adobe-fontspecific"),
          pat(T, "demibold", '*', "120", "adobe-fontspecific")}},
        {"any registry", "times", "koi8-r", 'm', 'r', 10, {pat(T, "medium", 'r', "100", "*-*")}, PFONT_ANY_REGISTRY,
         {pat(T, "medium", 'r', "100", "koi8-r"), pat(T, "medium", 'r', "100", "koi8-r"),
          pat(T, "medium", '*', "100", "koi8-r"), pat(T, "medium", 'r', "100", "*-*")}},
        {"defaults", nullptr, nullptr, 0, 0, 0, {pat("*", "*", '*', "*", "*-*")}, PFONT_EXACT,
         {pat("*", "*", '*', "*", "*-*")}},
        {"one point skips the sizes", "times", "iso8859", 'm', 'i', 1, {pat(T, "*", 'i', "10", "iso8859-1")},
         PFONT_ANY_WEIGHT,
         {pat(T, "medium", 'i', "10", "iso8859-1"), pat(T, "medium", 'o', "10", "iso8859-1"),
          pat(T, "medium", '*', "10", "iso8859-1"), pat(T, "medium", 'i', "10", "*-*"),
          pat(T, "*", 'i', "10", "iso8859-1")}},
        {"unknown weight letter", "times", "iso8859", 'x', 'i', 1, {pat(T, "*", 'i', "10", "iso8859-1")},
         PFONT_EXACT, {pat(T, "*", 'i', "10", "iso8859-1")}},
        {"next size up", "times", "iso8859", 'm', 'r', 12, {pat(T, "medium", 'r', "130", "iso8859-1")},
         PFONT_NEAR_SIZE,
         {pat(T, "medium", 'r', "120", "iso8859-1"), pat(T, "medium", 'r', "120", "iso8859-1"),
          pat(T, "medium", '*', "120", "iso8859-1"), pat(T, "medium", 'r', "120", "*-*"),
          pat(T, "medium", 'r', "110", "iso8859-1"), pat(T, "medium", 'r', "110", "iso8859-1"),
          pat(T, "medium", 'r', "130", "iso8859-1")}},
        {"any slant keeps one size try", "times", "iso8859", 'm', '*', 3, {"fixed"}, PFONT_FIXED,
         {pat(T, "medium", '*', "30", "iso8859-1"), pat(T, "medium", '*', "30", "iso8859-1"),
          pat(T, "medium", '*', "30", "iso8859-1"), pat(T, "medium", '*', "30", "*-*"),
          pat(T, "medium", '*', "20", "iso8859-1"), pat(T, "medium", '*', "40", "iso8859-1"),
          pat(T, "medium", '*', "10", "iso8859-1"), pat(T, "medium", '*', "50", "iso8859-1"),
          pat(T, "*", '*', "30", "iso8859-1"), "fixed"}},
    };
    // A fresh Loader per row, so tried and keys start empty.
    for (const Row& row : rows) {
        Loader loader;
        loader.present.insert(row.present.begin(), row.present.end());
        char found[PFONT_NAME_MAX], key[PFONT_NAME_MAX];
        // Passing nullptr for the map means no alias mapping; found gets the pattern that loaded
        // and key the request key.
        int kind = PFONTSwalk(row.family, row.charset, row.weight, row.slant, row.points, nullptr, Loader::load,
                              &loader, package, found, key);
        EXPECT_EQ(kind, row.kind) << row.what;
        EXPECT_EQ(loader.tried, row.tried) << row.what;
        // found is always the last pattern tried, because the walk stops at the first load that
        // succeeds, "fixed" included.
        EXPECT_EQ(found, loader.tried.back()) << row.what;
        // Every attempt is cached under the one request key: the unmapped exact pattern.
        ASSERT_EQ(loader.keys.size(), 1u) << row.what;
        // The key is the first, exact pattern even when a substitute or "fixed" is what loaded.
        EXPECT_EQ(*loader.keys.begin(), row.tried.front()) << row.what;
        EXPECT_EQ(std::string(key), row.tried.front()) << row.what;
    }
}

// With nothing present there are 66 attempts: 4 at 30 points, then 20 steps, then any weight, then
// "fixed". Only a single 6110 report under "Pfonts" is raised.
TEST_F(FontWalk, ThirtyPointsFailingEverywhere) {
    Loader loader;
    char found[PFONT_NAME_MAX];
    EXPECT_EQ(PFONTSwalk("times", "iso8859", 'b', 'i', 30, nullptr, Loader::load, &loader, package, found, nullptr),
              PFONT_NOT_FOUND);
    std::vector<std::string> expected = {
        pat("times", "bold", 'i', "300", "iso8859-1"), pat("times", "bold", 'o', "300", "iso8859-1"),
        pat("times", "bold", '*', "300", "iso8859-1"), pat("times", "bold", 'i', "300", "*-*")};
    // Step k tries 30-k points with both slants, then 30+k with the requested slant: k=1 gives 290
    // i, 290 o, 310 i, and k=20 ends at 100 and 500.
    for (int k = 1; k <= 20; k++) {
        expected.push_back(pat("times", "bold", 'i', std::to_string((30 - k) * 10), "iso8859-1"));
        expected.push_back(pat("times", "bold", 'o', std::to_string((30 - k) * 10), "iso8859-1"));
        expected.push_back(pat("times", "bold", 'i', std::to_string((30 + k) * 10), "iso8859-1"));
    }
    expected.push_back(pat("times", "*", 'i', "300", "iso8859-1"));
    expected.push_back("fixed");
    EXPECT_EQ(loader.tried, expected);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].number, 6110);
    EXPECT_EQ(reports()[0].package, "Pfonts");
}

TEST_F(FontWalk, SubstitutionsAreReportedSilentOnesAreNot) {
    const std::string key = pat("times", "bold", 'i', "120", "iso8859-1");
    struct Row {
        std::string present;
        std::string package;   // "" when nothing is reported
        std::string mentions;  // the report names this pattern
    } rows[] = {
        {pat("times", "bold", 'i', "120", "*-*"), "", ""},
        {pat("times", "bold", 'i', "110", "iso8859-1"), "Error", pat("times", "bold", 'i', "110", "iso8859-1")},
        {pat("times", "*", 'i', "120", "iso8859-1"), "Error", pat("times", "*", 'i', "120", "iso8859-1")},
        {"fixed", "Pfonts", pat("times", "*", 'i', "120", "iso8859-1")},
    };
    for (const Row& row : rows) {
        // Cleared per row so a count of one belongs to this walk alone.
        reports().clear();
        Loader loader;
        loader.present.insert(row.present);
        // Both output buffers may be null when the caller needs neither the found pattern nor the
        // key.
        EXPECT_NE(PFONTSwalk("times", "iso8859", 'b', 'i', 12, nullptr, Loader::load, &loader, package, nullptr,
                             nullptr),
                  PFONT_NOT_FOUND);
        if (row.package.empty()) {
            EXPECT_TRUE(reports().empty()) << row.present;
            continue;
        }
        ASSERT_EQ(reports().size(), 1u) << row.present;
        EXPECT_EQ(reports()[0].number, 2111);
        EXPECT_EQ(reports()[0].package, row.package);
        EXPECT_NE(reports()[0].text.find(row.mentions), std::string::npos) << reports()[0].text;
        if (row.package != "Pfonts") {
            EXPECT_NE(reports()[0].text.find(key), std::string::npos) << reports()[0].text;
        }
    }
}

// A 300-letter family cannot make any name shorter than PFONT_NAME_MAX, so only "fixed" is tried,
// the key becomes "fixed" and PFONTSrequestKey refuses.
TEST_F(FontWalk, OverlongNamesAreNeverCut) {
    // A family that cannot fit in a font name: no cut pattern is ever tried, only "fixed".
    std::string family(300, 'a');
    Loader loader;
    loader.present.insert("fixed");
    char key[PFONT_NAME_MAX];
    EXPECT_EQ(PFONTSwalk(family.c_str(), "iso8859", 'm', 'r', 12, nullptr, Loader::load, &loader, package, nullptr,
                         key),
              PFONT_FIXED);
    EXPECT_EQ(loader.tried, std::vector<std::string>{"fixed"});
    EXPECT_STREQ(key, "fixed");
    char out[PFONT_NAME_MAX];
    EXPECT_FALSE(PFONTSrequestKey(family.c_str(), nullptr, 0, 0, 0, out, sizeof out));
    // A family that fits the exact pattern but whose size variants do not: those are skipped.
    std::string longFamily(PFONT_NAME_MAX - 1 - pat("", "bold", 'i', "120", "iso8859-1").size(), 'b');
    Loader second;
    // Nothing is present, not even "fixed", so every attempt fails and the result is
    // PFONT_NOT_FOUND.
    EXPECT_EQ(PFONTSwalk(longFamily.c_str(), "iso8859", 'b', 'i', 12, nullptr, Loader::load, &second, package,
                         nullptr, nullptr),
              PFONT_NOT_FOUND);
    // Each pattern handed to the loader must be shorter than the buffer, and the first must be the
    // uncut exact pattern.
    for (const std::string& p : second.tried) EXPECT_LT(p.size(), (size_t)PFONT_NAME_MAX);
    EXPECT_EQ(second.tried.front(), pat(longFamily, "bold", 'i', "120", "iso8859-1"));
}

// The charset comes from the last two fields of a full name, with adobe-fontspecific read back as
// "symbol". "fixed", a 13-field name and "" all give false.
TEST(FontCharset, FromTheRealName) {
    struct Row {
        const char* name;
        const char* charset;  // null: no character set
    } rows[] = {
        {"-adobe-times-medium-r-normal--12-120-75-75-p-64-iso8859-1", "iso8859-1"},
        {"-adobe-symbol-medium-r-normal--12-120-75-75-p-74-adobe-fontspecific", "symbol"},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-koi8-r", "koi8-r"},
        {"fixed", nullptr},
        {"-a-b-c-d-e-f-g-h-i-j-k-l-m", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        // Pre-filled so a failing call leaves visible contents; the contents are compared only
        // when the call succeeds.
        char charset[32] = "unchanged";
        bool ok = PFONTScharsetOfName(row.name, charset, sizeof charset);
        EXPECT_EQ(ok, row.charset != nullptr) << row.name;
        if (row.charset) {
            EXPECT_STREQ(charset, row.charset) << row.name;
        }
    }
    char tiny[4];
    // "iso8859-1" cannot fit in four bytes, so the call fails rather than cutting it.
    EXPECT_FALSE(PFONTScharsetOfName(rows[0].name, tiny, sizeof tiny));
}

// Reuses the FontWalk setup so the walk can run with a package and captured reports.
class FontMapFile : public FontWalk {};

// Element and attribute names match in any case, while other elements and loose text are skipped.
// Aliases split on sep, ':' unless set, and empty parts are dropped. A set weight or slant
// replaces the requested one, while '*' keeps it. A name of '*' keeps the requested family, and a
// later element takes over an alias.
TEST_F(FontMapFile, AliasesWeightsAndSlants) {
    std::string dir = MakeScratchDir("fontmap");
    WriteFile(dir + "/font.map",
              "<fontmap>\n"
              "<FONT name=helvetica aliases='sans:swiss' weight=m>\n"
              "<font NAME=times ALIASES=\"serif;;roman;\" sep=\";\" slant=italic weight='*'>\n"
              "<Font name=courier aliases='mono typewriter' sep=' ' weight=bold slant=o>\n"
              "<font name='*' aliases=any>\n"
              "<other name=x aliases=other>\n"
              "<font name=lucida aliases=sans>\n"
              "text is skipped\n"
              "</fontmap>\n");
    FontMap map;
    ASSERT_TRUE(map.loadMapFile((dir + "/font.map").c_str()));
    struct Row {
        const char* family;
        char weight, slant;
        bool known;
        const char* toFamily;
        char toWeight, toSlant;
    } rows[] = {
        {"swiss", 'b', 'r', true, "helvetica", 'm', 'r'},
        {"sans", 'b', 'r', true, "lucida", 'b', 'r'},      // re-pointed by the later element
        {"serif", 'b', 'r', true, "times", 'b', 'i'},
        {"roman", 'd', 'o', true, "times", 'd', 'i'},
        {"typewriter", 'm', 'i', true, "courier", 'b', 'o'},
        {"any", 'm', 'i', true, "any", 'm', 'i'},            // "*" changes nothing
        {"other", 'm', 'r', false, "other", 'm', 'r'},
        {"Swiss", 'm', 'r', false, "Swiss", 'm', 'r'},      // aliases compare exactly
        {"", 'm', 'r', false, "", 'm', 'r'},
    };
    for (const Row& row : rows) {
        // mapFont repoints family at the mapped name and rewrites weight and slant in place; when
        // an alias is unknown, all three are left as they were.
        char* family = const_cast<char*>(row.family);
        char weight = row.weight, slant = row.slant;
        EXPECT_EQ(map.mapFont(&family, &weight, &slant), row.known) << row.family;
        EXPECT_STREQ(family, row.toFamily) << row.family;
        EXPECT_EQ(weight, row.toWeight) << row.family;
        EXPECT_EQ(slant, row.toSlant) << row.family;
    }

    // The walk builds the mapped pattern but keeps the unmapped key.
    Loader loader;
    char key[PFONT_NAME_MAX];
    // Nothing is present, so the result is ignored; only the first pattern and the key matter.
    PFONTSwalk("swiss", "iso8859", 'b', 'r', 12, &map, Loader::load, &loader, package, nullptr, key);
    EXPECT_EQ(loader.tried.front(), pat("helvetica", "medium", 'r', "120", "iso8859-1"));
    EXPECT_EQ(std::string(key), pat("swiss", "bold", 'r', "120", "iso8859-1"));
}

// mapFont accepts null weight and slant pointers and reports false while no map is loaded or when
// loading failed.
TEST_F(FontMapFile, MissingDamagedAndOverlongFiles) {
    std::string dir = MakeScratchDir("fontmapbad");
    FontMap map;
    char* family = const_cast<char*>("sans");
    EXPECT_FALSE(map.mapFont(&family, nullptr, nullptr));   // nothing loaded
    EXPECT_FALSE(map.loadMapFile((dir + "/absent.map").c_str()));
    EXPECT_FALSE(map.mapFont(&family, nullptr, nullptr));

    // Values longer than their fields are cut, never overrun.
    std::string longName(500, 'n'), longAliases;
    for (int i = 0; i < 100; i++) longAliases += "alias" + std::to_string(i) + ":";
    // A 500-letter name, 100 aliases and a ten-character separator must be cut to their fields;
    // loading still succeeds and the next element is read normally.
    WriteFile(dir + "/long.map", "<font name=" + longName + " aliases='" + longAliases + "' sep='::::::::::'>\n" +
                                     "<font name=ok aliases=short>\n");
    ASSERT_TRUE(map.loadMapFile((dir + "/long.map").c_str()));
    family = const_cast<char*>("short");
    EXPECT_TRUE(map.mapFont(&family, nullptr, nullptr));
    EXPECT_STREQ(family, "ok");

    // Damaged markup: the reader stops or skips, and what it read stays usable.
    const char* damaged[] = {"<font name=a aliases='b", "<<<>>>", "<font name=a aliases=b", "\x01\x02\xff<font",
                             "<!DOCTYPE x SYSTEM '/etc/passwd'><font name=a aliases=b>", ""};
    // Every load, even a failing or empty one, first drops the map it held, so "short" is unknown
    // after each damaged file.
    for (const char* text : damaged) {
        WriteFile(dir + "/damaged.map", text);
        map.loadMapFile((dir + "/damaged.map").c_str());
        family = const_cast<char*>("short");
        EXPECT_FALSE(map.mapFont(&family, nullptr, nullptr)) << text;   // the earlier map is gone
    }
    // A directory in place of the file.
    EXPECT_FALSE(map.loadMapFile(dir.c_str()));
}

// The list is the locale's map plus each fixture file, one per line of the ls output. Whether a
// load succeeds is ignored, and only a family that was mapped is length-checked.
TEST_F(FontMapFile, EveryKeptMapReadsAndMaps) {
    // The locale's map and the kept maps (fuzzing findings included) load or are refused, never crash;
    // each alias a loaded map knows maps to a family that fits its field.
    std::vector<std::string> files = {std::string(TAVORIN_DATA_DIR) + "/config/C/font.map"};
    std::string listing = RunCommand("ls " + std::string(TEST_SOURCE_DIR) + "/fixtures/fontmap");
    size_t start = 0;
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
        files.push_back(std::string(TEST_SOURCE_DIR) + "/fixtures/fontmap/" + listing.substr(start, end - start));
    // Ensures at least one fixture was listed, so the loop tests more than the locale's map.
    ASSERT_GT(files.size(), 1u);
    for (const std::string& file : files) {
        FontMap map;
        map.loadMapFile(file.c_str());
        for (const char* alias : {"serif", "sans", "swiss", "mono", "any", "b"}) {
            char* family = const_cast<char*>(alias);
            char weight = 'm', slant = 'r';
            if (map.mapFont(&family, &weight, &slant)) {
                EXPECT_LT(strlen(family), (size_t)FONTMAP_NAME_MAX);
            }
        }
    }
    FontMap locale;
    ASSERT_TRUE(locale.loadMapFile(files[0].c_str()));
    char* family = const_cast<char*>("sans");
    char weight = 'b', slant = 'o';
    // The locale's map must know "sans" and send it to helvetica whatever the requested weight and
    // slant.
    EXPECT_TRUE(locale.mapFont(&family, &weight, &slant));
    EXPECT_STREQ(family, "helvetica");
}

}  // namespace
