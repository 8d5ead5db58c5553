// Wildcard patterns: a table of patterns and texts, syntax errors, a differential test against fnmatch on
// random patterns (braces expanded into their alternatives), and patterns that would make a backtracking
// matcher take exponential time.
#include "base/wild.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Returns -1 for a pattern UTILrexNew rejects, otherwise the match result, so the table can tell a
// syntax error from a mismatch. The compiled pattern is freed on each call.
int Match(const char* pattern, const char* text) {
    _UtilRex* rex = UTILrexNew(pattern);
    if (!rex) return -1;
    int r = UTILrexExec(rex, text);
    UTILrexDestroy(rex);
    return r;
}

TEST(Wildcard, CaseTable) {
    // The rows show the rules. A pattern must cover the whole text. * matches any run, including
    // an empty one. ? matches exactly one character. [^...] needs one character outside the set,
    // so it fails on empty text. Braces nest. A trailing backslash is dropped. A '-' outside a set
    // must be escaped.
    struct {
        const char* pattern;
        const char* text;
        int expected;  // 1 match, 0 no match
    } cases[] = {
        {"*.sgm", "book.sgm", 1},  {"*.sgm", ".sgm", 1},     {"*.sgm", "book.sgml", 0},
        {"{a,b}*", "bx", 1},       {"{a,b}*", "a", 1},       {"{a,b}*", "cx", 0},
        {"[a-c]x", "bx", 1},       {"[a-c]x", "dx", 0},      {"[^a-c]x", "dx", 1},
        {"[^a-c]x", "bx", 0},      {"[^a-c]x", "x", 0},      {"[^ab]", "c", 1},
        {"[^ab]", "a", 0},         {"[^ab]", "b", 0},        {"[^ab]", "", 0},
        {"a?c", "abc", 1},         {"a?c", "ac", 0},         {"my\\-host", "my-host", 1},
        {"abc\\", "abc", 1},       {"abc\\", "abc\\", 0},    {"*", "", 1},
        {"?", "", 0},              {"a*", "", 0},            {"{a,b}*", "", 0},
        {"\\*", "*", 1},           {"\\*", "x", 0},          {"[\\*\\]]", "]", 1},
        {"{ab,a{b,c}d}", "acd", 1}, {"{ab,a{b,c}d}", "ab", 1}, {"{ab,a{b,c}d}", "ad", 0},
        {"[ab-dz]", "c", 1},       {"[ab-dz]", "z", 1},      {"[ab-dz]", "e", 0},
        {"[^ab-dz]", "e", 1},      {"[^ab-dz]", "c", 0},     {"a*b*c", "aXbYbZc", 1},
        {"*host*", "a.host.example", 1}, {"*.example.com", "example.com", 0},
        // Ranges compare signed bytes: 0x80..0xFF lie below 0x00..0x7F.
        {"[\x80-\xff]", "\xc3", 1}, {"[\x80-\xff]", "a", 0}, {"[a-\x80]", "b", 0},
        {"[\x80-a]", "\x90", 1},   {"[\x80-a]", "5", 1},     {"[\x80-a]", "b", 0},
    };
    for (auto& c : cases) EXPECT_EQ(Match(c.pattern, c.text), c.expected) << c.pattern << " ~ " << c.text;
}

TEST(Wildcard, SyntaxErrors) {
    // The rejected cases are an empty pattern, a lone backslash, and '-', ',', ']', '}' or a
    // leading '^' outside their constructs. Empty braces or empty alternatives are rejected, as
    // are unclosed sets or braces and a range missing its start or end. A set holding an unescaped
    // wildcard or brace, a '^' past its start, or a doubled '-' is also rejected.
    for (const char* bad : {"", "\\", "my-host", "{a,bc,}", "{,a}", "{}", "[]", "[^]", "a]", "a}", "a,b", "^a",
                            "[a", "{a,b", "[a-]", "[-a]", "[*]", "[a?]", "[{]", "[a^b]", "[a--b]"})
        EXPECT_EQ(UTILrexNew(bad), nullptr) << "pattern \"" << bad << "\"";
    std::string deep;
    // Nests "{a," 200 levels deep. The shallow three-level pattern after it still compiles and
    // matches its innermost alternative.
    for (int i = 0; i < 200; i++) deep += "{a,";
    deep += "b";
    for (int i = 0; i < 200; i++) deep += "}";
    EXPECT_EQ(UTILrexNew(deep.c_str()), nullptr) << "nesting deeper than the parse stack";
    std::string fine = "{a,{b,{c,d}}}";
    EXPECT_EQ(Match(fine.c_str(), "d"), 1);
}

TEST(Wildcard, IsRex) {
    // Null means the text has no wildcard characters. Otherwise the result points at the first
    // one: '*' at offset 5 of "host.*" and '[' at offset 1 of "a[b]". '.' is not special.
    EXPECT_EQ(UTILisRex("host.example"), nullptr);
    const char* text = "host.*";
    EXPECT_EQ(UTILisRex(text), text + 5);
    const char* set = "a[b]";
    EXPECT_EQ(UTILisRex(set), set + 1);
    EXPECT_EQ(UTILisRex(nullptr), nullptr);
    // A null compiled pattern never matches, and destroy accepts null.
    EXPECT_EQ(UTILrexExec(nullptr, "x"), 0);
    UTILrexDestroy(nullptr);
}

// Random patterns over a small alphabet, with braces; each brace pattern is expanded into the brace-free
// patterns it stands for, which fnmatch can judge. The pattern matches exactly when one of them does.
struct Generator {
    std::mt19937 rng;
    explicit Generator(unsigned seed) : rng(seed) {}
    int pick(int n) { return (int)(rng() % n); }
    // Pattern letters come from a to c while texts use a to d, so some text characters match no
    // literal.
    char letter() { return "abc"[pick(3)]; }

    // Each alternative list holds the expansions so far.
    std::vector<std::string> sequence(int depth, std::string* source) {
        // out starts with one empty expansion. Each plain term is appended to every expansion, and
        // a brace term multiplies them, so "a{b,c}" gives "ab" and "ac".
        std::vector<std::string> out{""};
        int terms = 1 + pick(4);
        for (int t = 0; t < terms; t++) {
            std::vector<std::string> add;
            // Kinds 0 to 2 give a letter, 3 gives '*', 4 gives '?', 5 and 6 give a set and 7 gives
            // a brace. From depth 2 on, only 7 kinds are drawn, which leaves out the brace and
            // bounds nesting.
            int kind = pick(depth < 2 ? 8 : 7);
            if (kind <= 2) {
                std::string c(1, letter());
                add = {c};
            } else if (kind == 3) {
                add = {"*"};
            } else if (kind == 4) {
                add = {"?"};
            } else if (kind == 5 || kind == 6) {
                std::string s = "[";
                // One set in three is negated.
                if (pick(3) == 0) s += "^";
                int items = 1 + pick(2);
                for (int i = 0; i < items; i++) {
                    char a = letter();
                    s += a;
                    if (pick(3) == 0) {
                        s += '-';
                        // A range ends at its start letter or the next one, so it never runs
                        // backwards. "c-d" is the only way 'd' enters a pattern.
                        s += (char)(a + pick(2));
                    }
                }
                s += "]";
                add = {s};
            } else {
                int alts = 1 + pick(3);
                source->append("{");
                for (int i = 0; i < alts; i++) {
                    // Each alternative is a fresh sequence of at least one term, so no alternative
                    // is empty, which would be a syntax error like "{,a}".
                    if (i) source->append(",");
                    std::vector<std::string> sub = sequence(depth + 1, source);
                    add.insert(add.end(), sub.begin(), sub.end());
                }
                source->append("}");
                // Every expansion so far is joined with every alternative's expansions.
                std::vector<std::string> joined;
                for (auto& o : out)
                    for (auto& a : add) joined.push_back(o + a);
                out = joined;
                // The brace text is already in source, so the shared append below is skipped.
                continue;
            }
            source->append(add[0]);
            for (auto& o : out) o += add[0];
        }
        return out;
    }
    std::string text() {
        std::string s;
        // Texts have 0 to 6 characters, so the empty text is included.
        int n = pick(7);
        for (int i = 0; i < n; i++) s += "abcd"[pick(4)];
        return s;
    }
};

TEST(Wildcard, AgreesWithFnmatch) {
    Generator g(2024);
    int compared = 0, matched = 0;
    for (int round = 0; round < 3000; round++) {
        std::string pattern;
        std::vector<std::string> expansions = g.sequence(0, &pattern);
        _UtilRex* rex = UTILrexNew(pattern.c_str());
        ASSERT_NE(rex, nullptr) << pattern;
        for (int t = 0; t < 8; t++) {
            std::string text = g.text();
            bool expected = false;
            // fnmatch with no flags judges each brace-free expansion, and a match by any one of
            // them counts.
            for (auto& e : expansions) expected = expected || fnmatch(e.c_str(), text.c_str(), 0) == 0;
            ASSERT_EQ(UTILrexExec(rex, text.c_str()), expected ? 1 : 0) << pattern << " ~ \"" << text << "\"";
            compared++;
            matched += expected;
        }
        UTILrexDestroy(rex);
    }
    // The generator must exercise both outcomes to mean anything.
    EXPECT_GT(matched, compared / 20);
    // At least 5% of comparisons must match and at least 5% must not.
    EXPECT_LT(matched, compared - compared / 20);
}

TEST(Wildcard, NoExponentialBacktracking) {
    // Exponential backtracking would not finish within the test's timeout.
    std::string text(200, 'a');
    EXPECT_EQ(Match("*a*a*a*a*a*a*a*b", text.c_str()), 0);
    EXPECT_EQ(Match("*a*a*a*a*a*a*a*a", text.c_str()), 1);
    // Five two-way braces stand for 32 alternatives, and no 'c' is in the text.
    EXPECT_EQ(Match("{*a,*b}{*a,*b}{*a,*b}{*a,*b}{*a,*b}c", text.c_str()), 0);
    std::string longText(20000, 'a');
    // Ten stars over 20000 bytes with no 'b'.
    EXPECT_EQ(Match("*a*a*a*a*a*a*a*a*a*a*b", longText.c_str()), 0);
}

}  // namespace
