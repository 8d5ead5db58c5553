// Data-directory path templates and path resolution.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"

namespace {

// The layout of the data directory, a collection and a book, written out in full: every template number
// formatted with the arguments "D", "a", "b", "c" (and 7 for a number) must give exactly this text, with
// the locale in place of L.
const char* const kExpected[PATH_TEMPLATE_COUNT] = {
    "D/a", "D/books", "D/libidx", "D/books/a", "D/books/a/xol", "/tmp", "D/booklist.txt", "D/booklist.tmp",
    "D/books/a/b.sgm", "D/books/a/b.vdd", "D/books/a/b.emp", "D/books/a/xol/b.lok", "D/books/a/xol/b.edr",
    "D/books/a/xol/b.dat", "D/books/a/xol/b.tag", "D/books/a/xol/b.tdr", ".tdr", "D/index/a.stp",
    "D/index/a.go", "D/books/a/index", "D/vocab.dat", "D/vocab.7", "D/vocab.bwd", "D/vocab.a",
    "D/index.dat", "D/index.7", "D/index.tmp", "D/index.log", "D/AUTOSAVE", "D/BACKUP",
    "D/config/L/styles/default.tv", "D/config/L/styles/default.v", "D/config/L/styles/default.rev",
    "D/config/L/styles/default.pv", "D/books/a/figures", "D/books/a/figures/b", "D/a.7", "D/bitmaps/a.ab",
    "D/bitmaps/a.bm", "D/config/L/font.map", "D/icons/a.bm", "D/tex/inputs/a.tex", "D/icons/default.bm",
    "D/icons", "D/ps", "D/help/L", "D/help/C", "D/dtds", "D/ents", "default", "D/config/rgb.txt",
    "D/config/L/v20.txt", "D/config/L/errors.txt", "D/config/L/msgs.txt", "D/config/L/query.txt",
    "D/config/L/a.txt", "D/config/L/notices/a.txt", "D/config/L/a.x", "D/config/L/a.i", "D/config/L",
    "D/config/L/a/b.rc", "map.txt", "D/books/a/styles", "D/styles", ".v", ".tv", ".pv", "D/a", "D/a.v",
    "D/a.tv", "D/a.pv", "D/paths", "D/paths", "D.7", "D/annots", "D/annots/a/b", "D/annots/a/b",
    "D/annots/a/b/index.cat", "D/annots/a/b/index.cat", "D/words", "D/words", "D/exports", "D/filters",
    "D/filters", "D/a", "footnote", "table", "annot", "#toc-annot", "#annot", "#tags", "#text-before",
    "#text-after", "#query", "#header", "#footer", ".xolrc", "D/config/L/cgm.map", "D/misc/abc.fnt",
};

// Formats template n with arguments taken in order from its conversions: %s from "D", "a", "b", "c" and
// %d from 7.
std::string format(int n) {
    // The four texts go in order to the %s conversions, so a template with a single conversion
    // receives "D".
    const char* strs[] = {"D", "a", "b", "c"};
    std::vector<int> kinds;  // 0 string, 1 number
    // Scans the raw template text that PATHget returns and records one entry per conversion; for
    // "%s/vocab.%d" that gives {0, 1}.
    for (const char* p = PATHget(n, nullptr); *p; p++)
        if (*p == '%') {
            kinds.push_back(p[1] == 'd');
            // Skips the conversion letter so that it is not read as the start of another
            // conversion.
            p++;
        }
    char buf[PATH_BUFSIZE];
    // Strings are taken in order; the number 7 stands wherever a %d is.
    const char* a = strs[0];
    const char* b = strs[1];
    const char* c = strs[2];
    // Chooses the call by the number of conversions, so PATHsprintf gets exactly as many arguments
    // as the template reads; a %d is handled only as the last conversion.
    switch (kinds.size()) {
    case 0:
        return PATHsprintf(buf, n);
    case 1:
        return PATHsprintf(buf, n, a);
    case 2:
        // For "%s/vocab.%d" this passes "D" and 7 and gives "D/vocab.7"; a template such as
        // "%s/books/%s" gives "D/books/a" instead.
        if (kinds[1]) return PATHsprintf(buf, n, a, 7);
        return PATHsprintf(buf, n, a, b);
    case 3:
        if (kinds[2]) return PATHsprintf(buf, n, a, b, 7);
        return PATHsprintf(buf, n, a, b, c);
    case 4:
        return PATHsprintf(buf, n, "D", "a", "b", "c");
    }
    // A template with more than four conversions yields "?", which matches no expected text, so
    // its check fails.
    return "?";
}

// Puts the locale in place of each path segment that is exactly L, that is "/L" followed by '/' or
// the end: "D/config/L/font.map" with "C" becomes "D/config/C/font.map", while "/Lx" is left
// alone.
std::string withLocale(const char* text, const std::string& locale) {
    std::string s = text;
    // Searching on from i + 1 moves past the slash just handled.
    for (size_t i = s.find("/L"); i != std::string::npos; i = s.find("/L", i + 1))
        if (i + 2 == s.size() || s[i + 2] == '/') s.replace(i + 1, 1, locale);
    return s;
}

TEST(PathTemplates, EveryNumberResolvesToItsFileInTheCLocale) {
    // With LANG unset the locale is C, so every L segment in kExpected must come out as C.
    unsetenv("LANG");
    for (int n = 0; n < PATH_TEMPLATE_COUNT; n++) {
        EXPECT_EQ(format(n), withLocale(kExpected[n], "C")) << "template " << n;
        // PATHget writes 0 through its second argument for every number in range; starting from 5
        // shows that the write took place.
        int flag = 5;
        PATHget(n, &flag);
        EXPECT_EQ(flag, 0);
    }
}

TEST(PathTemplates, LocaleComesFromAValidatedLang) {
    // A data directory holding config/de lets OSinitData accept LANG=de, and the locale then
    // reaches every template.
    char tmpl[] = "/tmp/pth-XXXXXX";
    std::string data = mkdtemp(tmpl);
    mkdir((data + "/config").c_str(), 0755);
    mkdir((data + "/config/de").c_str(), 0755);
    setenv("LANG", "de", 1);
    OSinitData(data.c_str());
    for (int n = 0; n < PATH_TEMPLATE_COUNT; n++)
        EXPECT_EQ(format(n), withLocale(kExpected[n], "de")) << "template " << n;
    char buf[PATH_BUFSIZE];
    // Template 52 gives the error-message file below the data directory, here the temporary
    // directory followed by /config/de/errors.txt.
    EXPECT_EQ(std::string(PATHsprintf(buf, 52, OSgetDataDir())), data + "/config/de/errors.txt");
    // Removes the temporary data directory with everything made in it.
    system(("rm -rf '" + data + "'").c_str());
}

TEST(PathTemplates, OutOfRangeNumbersGiveTheEmptyText) {
    char buf[PATH_BUFSIZE];
    strcpy(buf, "untouched");
    // A number outside 0..PATH_TEMPLATE_COUNT-1 returns an empty text without writing to buf, as
    // the later check that buf still holds "untouched" shows.
    EXPECT_STREQ(PATHsprintf(buf, 99, "x"), "");
    EXPECT_STREQ(PATHsprintf(buf, -1, "x"), "");
    EXPECT_STREQ(buf, "untouched");
    EXPECT_STREQ(PATHget(99, nullptr), "");
    EXPECT_STREQ(PATHget(-5, nullptr), "");
    // A null buffer gives a null result rather than an empty text.
    EXPECT_EQ(PATHsprintf(nullptr, 1, "x"), nullptr);
    int flag = 3;
    // PATHget returns the raw template with its conversions; for 12 that is the .edr path below a
    // book's xol folder.
    EXPECT_STREQ(PATHget(12, &flag), "%s/books/%s/xol/%s.edr");
    EXPECT_EQ(flag, 0);
}

TEST(PathTemplates, ArgumentsAreNeverExpanded) {
    setenv("HOME", "/home/someone", 1);
    setenv("SECRET", "/etc", 1);
    unsetenv("LANG");
    char buf[PATH_BUFSIZE];
    // Template 55 places its second argument below config/<locale> with ".txt" after it; "$", "~",
    // the backslash and even "%s" in an argument come out as they stand.
    EXPECT_STREQ(PATHsprintf(buf, 55, "/data", "$SECRET~x\\y%s"), "/data/config/C/$SECRET~x\\y%s.txt");
    // Template 3 is <data>/books/<book>; neither "~" nor "$HOME" is replaced by the home
    // directory.
    EXPECT_STREQ(PATHsprintf(buf, 3, "~/lib", "$HOME"), "~/lib/books/$HOME");
}

TEST(PathTemplates, LocaleValueIsNotAFormat) {
    // A locale name holding a printf conversion stays literal text.
    char tmpl[] = "/tmp/pth-XXXXXX";
    std::string data = mkdtemp(tmpl);
    mkdir((data + "/config").c_str(), 0755);
    mkdir((data + "/config/x%sy").c_str(), 0755);
    // The locale is accepted because config/x%sy exists, and is copied into the path as text, not
    // read as a conversion.
    setenv("LANG", "x%sy", 1);
    OSinitData(data.c_str());
    char buf[PATH_BUFSIZE];
    EXPECT_EQ(std::string(PATHsprintf(buf, 55, "D", "n")), "D/config/x%sy/n.txt");
    system(("rm -rf '" + data + "'").c_str());
}

std::vector<int> _reported;
// Error callback: keeps only the error number of each report, in order of arrival.
void collect(void*, const char*, const char*, int number) { _reported.push_back(number); }

TEST(PathTemplates, APathThatDoesNotFitFailsWithAnError) {
    unsetenv("LANG");
    ERRsetMessageCallback(nullptr, collect, nullptr);
    ERRrouteErrors(nullptr, nullptr);
    char buf[PATH_BUFSIZE + 16];
    memset(buf, '#', sizeof buf);
    // A resolved template holds at most 128 characters.
    std::string dir(128 - strlen("/config/C/errors.txt"), 'd');
    EXPECT_EQ(std::string(PATHsprintf(buf, 52, dir.c_str())), dir + "/config/C/errors.txt");
    EXPECT_TRUE(_reported.empty());
    // One more character makes 129: the result is the empty text and error 2030 is reported once.
    dir += "d";
    EXPECT_STREQ(PATHsprintf(buf, 52, dir.c_str()), "");
    EXPECT_EQ(_reported, std::vector<int>{2030});
    // Any other template fills at most the buffer of PATH_BUFSIZE bytes, and never past it.
    std::string big(PATH_BUFSIZE, 'b');
    EXPECT_STREQ(PATHsprintf(buf, 0, big.c_str(), "x"), "");
    for (size_t i = PATH_BUFSIZE; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#');
    // The sized form respects the caller's size.
    char small[16];
    memset(small, '#', sizeof small);
    // Template 3 with "abc" and "de" gives "abc/books/de", 12 characters plus the terminator: 8
    // bytes are too few and nothing past them is touched, while 16 bytes suffice.
    EXPECT_STREQ(PATHsnprintf(small, 8, 3, "abc", "de"), "");
    for (size_t i = 8; i < sizeof small; i++) EXPECT_EQ(small[i], '#');
    EXPECT_STREQ(PATHsnprintf(small, 16, 3, "abc", "de"), "abc/books/de");
    // Three reports: the 129-character path, the oversized first argument and the 8-byte buffer.
    EXPECT_EQ(_reported.size(), 3u);
}

TEST(ResolvePath, VariablesHomeAndBackslashes) {
    // OSresolvePath replaces $NAME by the variable's value (empty when unset), each ~ by HOME
    // wherever it stands, and the source's backslashes by slashes; a name ends at characters such
    // as '.', '#', '/' or another '$', and $LOCALE gives C while LANG is unset.
    setenv("HOME", "/h", 1);
    setenv("TAVORIN_V", "val", 1);
    setenv("TAVORIN_BS", "v\\w", 1);
    unsetenv("TAVORIN_UNSET");
    unsetenv("LANG");
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"$HOME/x", "/h/x"},
        {"a\\b", "a/b"},
        {"$TAVORIN_UNSET/x", "/x"},
        {"~user", "/huser"},
        {"a~b", "a/hb"},
        {"$TAVORIN_V.txt", "val.txt"},
        {"$TAVORIN_V$TAVORIN_V", "valval"},
        {"$TAVORIN_V#1", "val#1"},
        {"x/$LOCALE/y", "x/C/y"},
        {"$/x", "/x"},
        {"end$", "end"},
        {"plain", "plain"},
        // A value goes in as it stands: only the source's own backslashes become slashes.
        {"$TAVORIN_BS\\x", "v\\w/x"},
    };
    // The last argument is the longest result in characters, so the buffer has one byte more for
    // the terminator.
    char buf[129];
    for (const Case& c : cases) EXPECT_STREQ(OSresolvePath(c.source, buf, 128), c.expected) << c.source;
    unsetenv("HOME");
    // Without HOME a ~ is kept as it stands.
    EXPECT_STREQ(OSresolvePath("~/x", buf, 128), "~/x");
}

TEST(ResolvePath, ResultThatDoesNotFitIsEmptyNeverCut) {
    setenv("TAVORIN_LONG", std::string(40, 'v').c_str(), 1);
    char buf[32];
    memset(buf, '#', sizeof buf);
    // "ab/" and 40 'v' characters make 43, over the limit of 20: the result is empty, not cut to
    // 20.
    EXPECT_STREQ(OSresolvePath("ab/$TAVORIN_LONG", buf, 20), "");
    // Bytes from 21 on, past the 20 characters and the terminator the call may use, keep their
    // fill.
    for (size_t i = 21; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#');
    // A result of exactly the limit, 10 characters, fits; 11 do not.
    EXPECT_STREQ(OSresolvePath("0123456789", buf, 10), "0123456789");
    EXPECT_STREQ(OSresolvePath("0123456789a", buf, 10), "");
}

}  // namespace
