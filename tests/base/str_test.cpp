// String functions: searching, copying through tables, replacing, fields, tokens, the sized variants, and
// the table-driven comparisons against a straightforward reference over random byte strings.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/os.h"
#include "base/str.h"

namespace {

// Offset of a found character in text, -1 for null.
long at(const char* text, const char* found) { return found ? found - text : -1; }

TEST(StrTest, CharacterSets) {
    // strany and strrany find the first and last character from the set, strnotany and strrnotany
    // the first and last not in it; offset 12 is the final 'e', just before the trailing blank.
    const char* t = "  key = value ";
    EXPECT_EQ(at(t, strany(t, "=")), 6);
    EXPECT_EQ(at(t, strnotany(t, " ")), 2);
    EXPECT_EQ(at(t, strrany(t, "ey")), 12);
    EXPECT_EQ(at(t, strrnotany(t, " ")), 12);
    EXPECT_EQ(strany(t, "#"), nullptr);
    EXPECT_EQ(strnotany("   ", " "), nullptr);
    // An empty or null text gives null.
    EXPECT_EQ(strrany("", " "), nullptr);
    EXPECT_EQ(strrany(nullptr, " "), nullptr);
    EXPECT_EQ(strrnotany("", " "), nullptr);
}

TEST(StrTest, AddingCharacters) {
    char b[32] = "world";
    // strlcat, strlncat and strlcatc put text in front of the buffer's contents; strcatc appends
    // one character at the end.
    EXPECT_STREQ(strlcat(b, "hello"), "helloworld");
    // strlncat takes only the first n characters of its source: 2 puts "ab" in front, while 0 or
    // an empty source changes nothing.
    EXPECT_STREQ(strlncat(b, "abc", 2), "abhelloworld");
    EXPECT_STREQ(strlncat(b, "abc", 0), "abhelloworld");
    EXPECT_STREQ(strlncat(b, "", 5), "abhelloworld");
    EXPECT_STREQ(strlcatc(b, '>'), ">abhelloworld");
    EXPECT_STREQ(strcatc(b, '<'), ">abhelloworld<");
}

TEST(StrTest, Searching) {
    // Offsets in t: "id" occurs at 3 inside valid, at 6 and at 17, and TITLE starts at 11.
    const char* t = "valid id=3 TITLE id";
    EXPECT_EQ(at(t, strffind(t, "id")), 3);
    EXPECT_EQ(at(t, strrfind(t, "id")), 17);
    // strbound accepts a match only with a set character or the text's edge on each side: at 6 a
    // blank precedes and '=' follows, at 3 an 'l' precedes.
    EXPECT_EQ(at(t, strbound(t, "id", " =")), 6) << "not the id inside valid";
    EXPECT_EQ(at(t, strrbound(t, "id", " =")), 17);
    EXPECT_EQ(strbound(t, "va", " ="), nullptr);
    EXPECT_EQ(at(t, strbound(t, "valid", " =")), 0);
    EXPECT_EQ(strffind(t, "Title"), nullptr);
    // The x-functions compare through the table, so with strXtab_lower "Title" matches TITLE at
    // 11.
    EXPECT_EQ(at(t, strxfind(strXtab_lower, t, "Title")), 11);
    EXPECT_EQ(at(t, strxbound(strXtab_upper, t, "ID", " =")), 6);
    EXPECT_EQ(at(t, strxrbound(strXtab_upper, t, "VALID", " =")), 0);
    EXPECT_EQ(at(t, strxrfind(strXtab_lower, t, "I")), 17);
    EXPECT_EQ(at(t, strxchr(strXtab_lower, t, 't')), 11);
    // The last 't' through the lower table is the second T of TITLE, at 13.
    EXPECT_EQ(at(t, strxrchr(strXtab_lower, t, 'T')), 13);
    // An empty or null text or pattern gives null from both searches.
    const char* nulls[][2] = {{"", "a"}, {"a", ""}, {nullptr, "a"}, {"a", nullptr}};
    for (auto& n : nulls) {
        EXPECT_EQ(strffind(n[0], n[1]), nullptr);
        EXPECT_EQ(strrfind(n[0], n[1]), nullptr);
    }
    EXPECT_EQ(strxchr(strXtab_same, "", 'a'), nullptr);
    EXPECT_EQ(strxrchr(strXtab_same, nullptr, 'a'), nullptr);
}

TEST(StrTest, TranslatingAndCopying) {
    char b[32];
    // strXtab_upper maps Latin-1 letters as well, so 0xe9 becomes 0xc9.
    EXPECT_STREQ(strxcpy(strXtab_upper, b, "mixed Case \xe9"), "MIXED CASE \xc9");
    // strxnlate translates the first 3 characters in place and leaves the rest as they were.
    EXPECT_STREQ(strxnlate(strXtab_lower, b, 3), "mixED CASE \xc9");
    EXPECT_STREQ(strxlate(strXtab_lower, b), "mixed case \xe9");

    // strxncpy writes the terminator only when the source ends first; at least one character is copied.
    memset(b, '#', sizeof b);
    strxncpy(strXtab_same, b, "abcdef", 3);
    EXPECT_EQ(std::string(b, 4), "abc#");
    strxncpy(strXtab_upper, b, "ab", 3);
    EXPECT_STREQ(b, "AB");
    memset(b, '#', sizeof b);
    // With n of 0 one character is still copied and no terminator written, so b[1] keeps its '#'.
    strxncpy(strXtab_same, b, "xyz", 0);
    EXPECT_EQ(std::string(b, 2), "x#");

    memset(b, '#', sizeof b);
    strcpy(b, "path/");
    EXPECT_STREQ(strxcat(strXtab_lower, b, "FILE"), "path/file");
    // strxncat appends at most 4 characters and, like strxncpy, writes no terminator when the
    // source is longer, so b[13] keeps its '#'.
    strxncat(strXtab_same, b, ".sgml", 4);
    EXPECT_EQ(std::string(b, 14), "path/file.sgm#");

    // strxmake returns a new translated copy that the caller frees with OSfree.
    char* m = strxmake(strXtab_upper, "make");
    EXPECT_STREQ(m, "MAKE");
    OSfree(m);
    // A null table copies the text unchanged; a null text gives null instead of an allocation.
    m = strxmake(nullptr, "plain");
    EXPECT_STREQ(m, "plain");
    OSfree(m);
    EXPECT_EQ(strxmake(strXtab_same, nullptr), nullptr);

    char r[] = "abcde";
    EXPECT_STREQ(strreverse(r), "edcba");
    EXPECT_EQ(strreverse(nullptr), nullptr);
}

TEST(StrTest, ChangeReplacesNumberedOccurrences) {
    const struct {
        const char *source, *replacement, *pattern;
        int first, last;
        const char* expected;
    } cases[] = {
        {"a-b-c-d", "+", "-", 2, 3, "a-b+c+d"}, {"a-b-c-d", "+", "-", 1, -1, "a+b+c+d"},
        {"a-b-c-d", "+", "-", 3, -1, "a-b-c+d"}, {"aaaa", "b", "aa", 1, -1, "bb"},
        {"x::y", "", "::", 1, 1, "xy"},         {"none", "+", "-", 1, -1, "none"},
        {"a-b", "+", "-", 5, 9, "a-b"},
    };
    // Occurrences are counted from 1 without overlap, and last -1 means through the final one:
    // "aaaa" with pattern "aa" has two, both replaced; numbers beyond the count leave the source
    // copied unchanged.
    char b[64];
    for (auto c : cases) {
        EXPECT_STREQ(strchange(b, c.source, c.replacement, c.pattern, c.first, c.last), c.expected) << c.source;
    }
    // An empty source, an empty pattern or a null buffer gives null.
    EXPECT_EQ(strchange(b, "", "+", "-", 1, -1), nullptr);
    EXPECT_EQ(strchange(b, "a", "+", "", 1, -1), nullptr);
    EXPECT_EQ(strchange(nullptr, "a", "+", "a", 1, -1), nullptr);
}

TEST(StrTest, TokenizeIntoFields) {
    // Each field holds 4 bytes, so a longer token keeps its first 3 characters, as "abcdef" keeps
    // "abc".
    char f0[4], f1[4], f2[4];
    char* fields[] = {f0, f1, f2};
    const struct {
        const char* text;
        int count, skipEmpty, result;
        const char* expected[3];
    } cases[] = {
        {"a,,b", 3, 1, 2, {"a", "b", ""}},   {"a,,b", 3, 0, 3, {"a", "", "b"}},
        {"a,b,c", 2, 0, 1, {"a", "b", ""}},  {"abcdef,gh", 3, 0, 2, {"abc", "gh", ""}},
        {",a", 3, 0, 2, {"", "a", ""}},      {"a,", 3, 0, 1, {"a", "", ""}},
        {"", 3, 0, 0, {"", "", ""}},         {",,,", 3, 0, 2, {"", "", ""}},
        {"x", 3, 0x100, 1, {"x", "", ""}},
    };
    for (auto c : cases) {
        for (char* f : fields) strcpy(f, "??");
        // With skipEmpty 1 the empty field between the two commas is dropped, so "b" moves up to
        // the second field.
        EXPECT_EQ(strtokenize(c.text, fields, c.count, 4, ",", c.skipEmpty), c.result) << c.text;
        for (int i = 0; i < c.count; i++) EXPECT_STREQ(fields[i], c.expected[i]) << c.text << " field " << i;
    }
    EXPECT_EQ(strtokenize(nullptr, fields, 3, 4, ",", 0), 0);
    // A null text or zero fields gives 0.
    EXPECT_EQ(strtokenize("a", fields, 0, 4, ",", 0), 0);
}

TEST(StrTest, TokenisersKeepTheirOwnCursors) {
    char a[] = "  two  words ";
    char b[] = "x1y22";
    // strtokisa returns runs of characters in the class, strtokisnota runs outside it, strtokof
    // runs of characters from the set; each keeps its own cursor, so interleaved calls with null
    // go on in their own texts.
    EXPECT_STREQ(strtokisa(a, strItab_global, STR_SPACE), "  ");
    EXPECT_STREQ(strtokof(b, "0123456789"), "1");
    EXPECT_STREQ(strtokisa(nullptr, strItab_global, STR_SPACE), "  ");
    EXPECT_STREQ(strtokof(nullptr, "0123456789"), "22");
    EXPECT_STREQ(strtokisa(nullptr, strItab_global, STR_SPACE), " ");
    // Once a text is used up, further calls with null keep returning null.
    EXPECT_EQ(strtokisa(nullptr, strItab_global, STR_SPACE), nullptr);
    EXPECT_EQ(strtokof(nullptr, "0123456789"), nullptr);

    char c[] = "  two  words ";
    EXPECT_STREQ(strtokisnota(c, strItab_global, STR_SPACE), "two");
    EXPECT_STREQ(strtokisnota(nullptr, strItab_global, STR_SPACE), "words");
    EXPECT_EQ(strtokisnota(nullptr, strItab_global, STR_SPACE), nullptr);
    EXPECT_EQ(strtokisnota(nullptr, strItab_global, STR_SPACE), nullptr);
}

// The sized variants refuse a result that does not fit and leave the buffer as it was.
TEST(StrTest, SizedVariantsNeverWritePastTheBuffer) {
    // The size counts the terminator: "12345678x" takes 10 bytes, so a size of 10 admits no
    // further character, and a refused call leaves b unchanged.
    char b[12];
    auto reset = [&](const char* text) {
        memset(b, '#', sizeof b);
        strcpy(b, text);
    };
    reset("12345678");
    EXPECT_STREQ(strcatcSized(b, 10, 'x'), "12345678x");
    EXPECT_EQ(strcatcSized(b, 10, 'y'), nullptr);
    EXPECT_STREQ(b, "12345678x");
    EXPECT_EQ(strlcatcSized(b, 10, 'y'), nullptr);
    // Size 11 has room for "y12345678x" and its terminator.
    EXPECT_STREQ(strlcatcSized(b, 11, 'y'), "y12345678x");

    reset("world");
    // "helloworld" needs 11 bytes, one more than the size given.
    EXPECT_EQ(strlcatSized(b, 10, "hello"), nullptr);
    EXPECT_STREQ(b, "world");
    EXPECT_STREQ(strlcatSized(b, 11, "hello"), "helloworld");
    reset("world");
    // strlncatSized puts the first 3 characters, "hel", in front: 8 characters in 9 bytes.
    EXPECT_STREQ(strlncatSized(b, 9, "hello", 3), "helworld");
    EXPECT_EQ(strlncatSized(b, 9, "x", 3), nullptr);

    reset("");
    // "ABCDE" needs 6 bytes, so size 5 is refused and b stays empty.
    EXPECT_EQ(strxcpySized(strXtab_upper, b, 5, "abcde"), nullptr);
    EXPECT_EQ(b[0], '\0');
    EXPECT_STREQ(strxcpySized(strXtab_upper, b, 6, "abcde"), "ABCDE");
    EXPECT_EQ(strxcatSized(strXtab_same, b, 8, "fgh"), nullptr);
    EXPECT_STREQ(b, "ABCDE");
    EXPECT_STREQ(strxcatSized(strXtab_same, b, 9, "fgh"), "ABCDEfgh");
    reset("ab");
    // Only 2 characters of "cdefg" are appended, filling size 5 exactly, so a further one is
    // refused.
    EXPECT_STREQ(strxncatSized(strXtab_same, b, 5, "cdefg", 2), "abcd");
    EXPECT_EQ(strxncatSized(strXtab_same, b, 5, "e", 2), nullptr);

    // "a++b++c" needs 8 bytes: with 5 the call fails and b keeps "abcd", with 8 it succeeds and
    // b[8] is untouched.
    EXPECT_EQ(strchangeSized(b, 5, "a-b-c", "++", "-", 1, -1), nullptr);
    EXPECT_STREQ(b, "abcd");
    EXPECT_STREQ(strchangeSized(b, 8, "a-b-c", "++", "-", 1, -1), "a++b++c");
    EXPECT_EQ(b[8], '#');

    // A buffer whose contents are not terminated within its size is refused, never read past.
    memset(b, 'z', sizeof b);
    // No terminator lies in the first 4 bytes, so each call returns null.
    EXPECT_EQ(strcatcSized(b, 4, 'x'), nullptr);
    EXPECT_EQ(strxcatSized(strXtab_same, b, 4, "x"), nullptr);
    EXPECT_EQ(strlcatSized(b, 4, "x"), nullptr);
}

TEST(StrTest, LatinOneCaseFoldingThroughTheBuiltInTables) {
    // strxcmp returns the difference of the first mapped characters that differ, taken as signed
    // chars, so bytes from 0x80 up are negative and sort before ASCII; when one text is a prefix
    // of the other it returns 1 or -1.
    const struct {
        const unsigned char* table;
        const char *a, *b;
        int expected;
    } cases[] = {
        {strXtab_lower, "Alpha", "alpha", 0},
        {strXtab_same, "Alpha", "alpha", 'A' - 'a'},
        {strXtab_lower, "\xc9t\xc9", "\xe9t\xe9", 0},        // É and é
        {strXtab_upper, "\xfe", "\xde", 0},                   // thorn
        {strXtab_lower, "\xd7", "\xf7", (0xd7 - 256) - (0xf7 - 256)},  // × and ÷ are not a pair
        {strXtab_upper, "\xff", "\xdf", (0xff - 256) - (0xdf - 256)},  // ÿ and ß have no partner
        {strXtab_same, "\xe9", "a", (0xe9 - 256) - 'a'},     // high characters sort first
        {strXtab_same, "abc", "ab", 1},
        {strXtab_lower, "ab", "abc", -1},
        {strXtab_upper, "", "", 0},
    };
    for (auto c : cases) EXPECT_EQ(strxcmp(c.table, c.a, c.b), c.expected) << c.a << " / " << c.b;
    // strxncmp compares at most n characters: the first 5 agree through the lower table, while at
    // 8 the '0' minus '1' gives -1.
    EXPECT_EQ(strxncmp(strXtab_lower, "HTTP/1.0", "http/1.1", 5), 0);
    EXPECT_EQ(strxncmp(strXtab_lower, "HTTP/1.0", "http/1.1", 8), -1);
    // strxrcmp compares from the ends over the shorter length, so a suffix matches either way
    // round.
    EXPECT_EQ(strxrcmp(strXtab_lower, "MANUAL.SGM", ".sgm"), 0);
    EXPECT_EQ(strxrcmp(strXtab_lower, ".sgm", "MANUAL.SGM"), 0);
    EXPECT_LT(strxrcmp(strXtab_same, "a.sgm", "a.tgm"), 0);
}

// Straightforward references: map both texts through the table into signed values and compare.
std::vector<int> mapped(const unsigned char* table, const std::string& s) {
    std::vector<int> out;
    // The cast to signed char reproduces the sign that the comparisons give high bytes.
    for (unsigned char c : s) out.push_back((signed char)table[c]);
    return out;
}

// Compares at most limit positions; the first difference gives mapped a minus mapped b.
int refCmp(const unsigned char* table, const std::string& a, const std::string& b, size_t limit) {
    std::vector<int> x = mapped(table, a), y = mapped(table, b);
    size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common && i < limit; i++)
        if (x[i] != y[i]) return x[i] - y[i];
    // Reaching the limit within the common part counts as equal; otherwise the longer text is
    // greater, by 1.
    if (common >= limit) return 0;
    return a.size() > common ? 1 : (b.size() > common ? -1 : 0);
}

std::string refMap(const unsigned char* table, const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += (char)table[c];
    return out;
}

TEST(StrDifferentialTest, ComparisonsAndSearchesAgreeWithAReference) {
    // A fixed seed makes every round the same on each run, so a failing round number can be run
    // again.
    std::mt19937 rng(1234);
    // Few distinct bytes, so that equal runs, case pairs, high bytes and prefixes come up often.
    const unsigned char alphabet[] = {'a', 'A', 'b', 'B', 0xe9, 0xc9, 0xff, 0xdf, 0x80, '~'};
    auto randomText = [&](int maxLength) {
        std::string s;
        int n = rng() % (maxLength + 1);
        for (int i = 0; i < n; i++) s += (char)alphabet[rng() % sizeof alphabet];
        return s;
    };
    const unsigned char* tables[] = {strXtab_same, strXtab_upper, strXtab_lower};
    for (int round = 0; round < 20000; round++) {
        const unsigned char* table = tables[round % 3];
        std::string a = randomText(6), b = randomText(6);
        // One round in three makes b a prefix of a, possibly with one more character, so equal
        // prefixes and near misses come up.
        if (rng() % 3 == 0) b = a.substr(0, rng() % (a.size() + 1)) + b.substr(0, rng() % 2);
        // n runs from -1 to 7; the reference compares at least one character, treating any n below
        // 1 as 1.
        int n = (int)(rng() % 9) - 1;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(strxcmp(table, a.c_str(), b.c_str()), refCmp(table, a, b, SIZE_MAX));
        ASSERT_EQ(strxncmp(table, a.c_str(), b.c_str(), n), refCmp(table, a, b, n < 1 ? 1 : n));

        size_t common = std::min(a.size(), b.size());
        // strxrcmp is checked against a comparison of the trailing common-length parts of a and b.
        ASSERT_EQ(strxrcmp(table, a.c_str(), b.c_str()),
                  refCmp(table, a.substr(a.size() - common), b.substr(b.size() - common), SIZE_MAX));

        // Searches: find b in a through the table, from the front and from the back.
        std::string ma = refMap(table, a), mb = refMap(table, b);
        // An empty text or pattern means no match, as the null results for empty inputs in
        // Searching show.
        long first = (a.empty() || b.empty()) ? -1 : (long)ma.find(mb);
        long last = (a.empty() || b.empty()) ? -1 : (long)ma.rfind(mb);
        // A failed find sets both positions to -1, which at() also gives for a null result.
        if (first == (long)std::string::npos) first = last = -1;
        ASSERT_EQ(at(a.c_str(), strxfind(table, a.c_str(), b.c_str())), first);
        ASSERT_EQ(at(a.c_str(), strxrfind(table, a.c_str(), b.c_str())), last);
        // With the identity table the plain strffind and strrfind must agree as well.
        if (table == strXtab_same) {
            ASSERT_EQ(at(a.c_str(), strffind(a.c_str(), b.c_str())), first);
            ASSERT_EQ(at(a.c_str(), strrfind(a.c_str(), b.c_str())), last);
        }
    }
}

}  // namespace
