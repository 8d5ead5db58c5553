// Word splitters of the index builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexer/wordsplit.h"

// The first call takes the text and later calls pass nullptr to go on; each call returns where its
// word starts. A word longer than the buffer is cut to size minus one, and its rest is skipped:
// with 4 bytes, "Hello there" gives "Hel" and then "the", never "lo".
TEST(WordSplit, NextWordSkipsPunctuationAndCutsToBuffer) {
    char w[64];
    const char* text = "  Hello, world!";
    ASSERT_EQ(UTILgetNextWord(text, w, sizeof w), text + 2);
    EXPECT_STREQ(w, "Hello");
    ASSERT_EQ(UTILgetNextWord(nullptr, w, sizeof w), text + 9);
    EXPECT_STREQ(w, "world");
    EXPECT_EQ(UTILgetNextWord(nullptr, w, sizeof w), nullptr);
    EXPECT_EQ(UTILgetNextWord(nullptr, w, sizeof w), nullptr);

    char small[4];
    UTILgetNextWord("Hello there", small, sizeof small);
    EXPECT_STREQ(small, "Hel");
    UTILgetNextWord(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "the");
}

namespace {

// The arguments are the text, the word buffer and its size, then the buffers for punctuation
// before and after the word, which share one size.
typedef const char* (*MbSplitter)(const char*, char*, int, char*, char*, int);

struct Item {
    std::string before, word, after;
    bool operator==(const Item& o) const { return before == o.before && word == o.word && after == o.after; }
};

std::vector<Item> SplitAll(MbSplitter f, const char* text) {
    std::vector<Item> out;
    char w[16], b[8], a[8];
    // sizeof b is passed as the size of both punctuation buffers, so those buffers must stay the
    // same size.
    for (const char* p = f(text, w, sizeof w, b, a, sizeof b); p; p = f(nullptr, w, sizeof w, b, a, sizeof b))
        out.push_back({b, w, a});
    return out;
}

}  // namespace

TEST(WordSplit, DoubleByteSingleCharactersAndOverlappingPairs) {
    const char* text = "\x93\xfa\x96\x7b\x8c\xea";  // three double-byte characters
    std::vector<Item> singles = SplitAll(UTILmbGetNextWordAndPunc, text);
    EXPECT_EQ(singles, (std::vector<Item>{{"", "\x93\xfa", ""}, {"", "\x96\x7b", ""}, {"", "\x8c\xea", ""}}));
    // Each pair starts at the next character and overlaps the one before. The last character,
    // having no partner, comes out alone.
    std::vector<Item> pairs = SplitAll(UTILmb2charGetNextWordAndPunc, text);
    EXPECT_EQ(pairs, (std::vector<Item>{{"", "\x93\xfa\x96\x7b", ""}, {"", "\x96\x7b\x8c\xea", ""},
                                        {"", "\x8c\xea", ""}}));
}

TEST(WordSplit, DoubleBytePunctuationAroundWords) {
    EXPECT_EQ(SplitAll(UTILmbGetNextWordAndPunc, "word, (next"),
              (std::vector<Item>{{"", "word", ","}, {"(", "next", ""}}));
    // On a new text the leading run keeps its punctuation and drops its spaces; a single-byte word ends
    // before a double-byte character.
    EXPECT_EQ(SplitAll(UTILmbGetNextWordAndPunc, " \"( ab\x93\xfa.) "),
              (std::vector<Item>{{"\"(", "ab", ""}, {"", "\x93\xfa", ".)"}}));
    // A word buffer of two bytes cannot hold "ab" with its terminator, and the call yields
    // nullptr.
    char tiny[2];
    EXPECT_EQ(UTILmbGetNextWordAndPunc("ab", tiny, sizeof tiny, nullptr, nullptr, 0), nullptr);
}
