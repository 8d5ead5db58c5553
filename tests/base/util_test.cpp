// Identifiers, value comparison and variable substitution.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "base/util.h"

namespace {

TEST(UtilTest, IdentifiersRoundTrip) {
    const struct {
        unsigned long n;
        const char* text;
    } cases[] = {{0, ""}, {1, "b"}, {26, "A"}, {52, "0"}, {4096, "baa"}, {63, "."}, {64, "ba"}, {4294967295UL, "d....."}};
    for (auto c : cases) {
        EXPECT_STREQ(UTILulongTo64(c.n), c.text) << c.n;
        EXPECT_EQ(UTIL64ToUlong(c.text), c.n) << c.text;
    }
    // Characters outside the alphabet count 0; only the first 8 characters are read, kept to 32 bits.
    EXPECT_EQ(UTIL64ToUlong("ba!x"), ((1ul * 64 + 0) * 64 + 0) * 64 + 23);
    EXPECT_EQ(UTIL64ToUlong("bbbbbbbbbbbb"), UTIL64ToUlong("bbbbbbbb"));
    // 'b' in the third of eight places is worth 64^5, which is 2^30 and still fits.
    EXPECT_EQ(UTIL64ToUlong("aabaaaaa"), 1ul << 30);
    // 'b' in the second place is worth 64^6 = 2^36, and 2^36 kept to 32 bits is 0.
    EXPECT_EQ(UTIL64ToUlong("abaaaaaa"), 0u) << "2^36 does not fit in 32 bits";
    EXPECT_EQ(UTIL64ToUlong(nullptr), 0u);
}

TEST(UtilTest, ValuesCompareAsNumbersOnlyWhenBothAreDecimal) {
    const struct {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"10", "9", 1},           {"10a", "9a", 1},        {"abc", "abd", -1},   {"2.50", "2.5", 0},
        {" -3", "2", -1},         {"1e3", "999", 1},       {"1e", "0.5", 1},     {".5", "0.4", 1},
        {"+7", "7.0", 0},         {"5", "abc", -1},        // "5" < "a" as bytes
        {"information", "5", 1},  {"infinity", "5", 1},    {"inf", "nan", -1},   {"nan", "5", 1},
        {"nan", "nan", 0},        {"nan", "1", 1},         {"0x10", "9", -1},    // hex is text: '0' < '9'
        {"0x1A", "0x1B", -1},     {"-", "1", -1},          {".", "1", -1},       {"", "", 0},
    };
    // Each row is checked both ways, so every expected sign must also flip. ".5" above "0.4" can
    // only come from a numeric comparison, since '.' lies below '0' as a byte.
    for (auto c : cases) {
        EXPECT_EQ(UTILcmpStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(UTILcmpStrings(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    // Null sorts below every string, including the empty one, and equals null.
    EXPECT_EQ(UTILcmpStrings(nullptr, nullptr), 0);
    EXPECT_EQ(UTILcmpStrings(nullptr, ""), -1);
    EXPECT_EQ(UTILcmpStrings("", nullptr), 1);
}

// Lookup hook: data is the variable map, and an unknown name answers null.
const char* lookup(void* data, const char* name, void*) {
    auto* vars = (std::map<std::string, std::string>*)data;
    auto it = vars->find(name);
    return it == vars->end() ? nullptr : it->second.c_str();
}

TEST(UtilTest, ScriptEvaluateSubstitutesReferences) {
    // LONG holds 300 characters, more than the 251 kept.
    std::map<std::string, std::string> vars = {{"BOOK", "intro"}, {"A B", "spaced"}, {"LONG", std::string(300, 'v')}};
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$BOOK.sgm", "intro.sgm"}, {"$(BOOK)x", "introx"},    {"#BOOK", "(intro)"},
        {"\\$BOOK", "$BOOK"},       {"\\#\\\\", "#\\"},        {"$NOSUCH/x", "/x"},
        {"$(A B)!", "spaced!"},     {"$(BOOK", "intro"},       {"a$BOOK1-b", "a-b"},  // the name is BOOK1
        {"end\\", "end"},           {"", ""},
    };
    char out[512];
    // The cases show the rules. $NAME runs until a character that cannot be part of a name, with
    // digits included, so "a$BOOK1-b" looks up BOOK1. $(...) allows spaces, and an unclosed one
    // runs to the end. #NAME wraps the value in parentheses. An unknown name gives nothing. A
    // backslash takes the next character literally, and one at the very end is dropped.
    for (auto c : cases) EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, c.text, out, 400), c.expected) << c.text;

    // Values are cut to 251 characters.
    UTILscriptEvaluate(lookup, &vars, "$LONG", out, 400);
    EXPECT_EQ(strlen(out), 251u);
    // No lookup: references produce nothing.
    EXPECT_STREQ(UTILscriptEvaluate(nullptr, nullptr, "a$BOOK b", out, 100), "a b");
}

TEST(UtilTest, ScriptEvaluateNeverProducesMoreThanSize) {
    std::map<std::string, std::string> vars = {{"X", "12345"}};
    char out[16];
    // Filled with '#' so bytes past what was written can be checked.
    memset(out, '#', sizeof out);
    // At most 8 characters and a terminator; a value that does not fit is dropped whole.
    EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, "abcd$X.yz", out, 8), "abcd.yz");
    // "abc12345" is exactly 8 characters, so the literal ".yz" is cut off.
    EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, "abc$X.yz", out, 8), "abc12345");
    EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, "abcdefghijkl", out, 8), "abcdefgh");
    EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, "ab#X", out, 8), "ab");  // "(12345)" needs 7
    // The 577 call wrote 8 characters and a NUL at index 8, so index 9 is the first byte past size
    // + 1.
    EXPECT_EQ(out[9], '#') << "nothing is written past size + 1 bytes";
    // Size 0 still writes the terminator and gives an empty string.
    EXPECT_STREQ(UTILscriptEvaluate(lookup, &vars, "abc", out, 0), "");
}

}  // namespace
