// Word parser: single-byte words with their punctuation, counts, cut outputs, and the Shift-JIS scanners.
#include "base/words.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Word {
    std::string before, word, after;
    int kind;
    bool operator==(const Word& o) const {
        return before == o.before && word == o.word && after == o.after && kind == o.kind;
    }
};
std::ostream& operator<<(std::ostream& os, const Word& w) {
    return os << "[" << w.before << "|" << w.word << "|" << w.after << "|" << w.kind << "]";
}

std::vector<Word> Words(const char* text, int wordSize = 64, int puncSize = 16) {
    std::vector<Word> out;
    char word[64], before[16], after[16];
    int kind = -1;
    for (const char* p = text; UTILgetNextWordAndPunc(p, word, wordSize, before, after, puncSize, &kind); p = nullptr)
        out.push_back({before, word, after, kind});
    return out;
}

TEST(Words, SingleByteWordsAndPunctuation) {
    UTILsetWordParser(1, 0);
    std::vector<Word> expected = {
        {"", "He", "", 1}, {"", "said", ",", 1}, {"\"", "stop", "!\"", 1}, {"", "now", ".", 1}};
    EXPECT_EQ(Words("He said, \"stop!\" now."), expected);
    // The segment returned starts with the leading punctuation, after the spaces.
    const char* text = "  (x) y";
    EXPECT_EQ(UTILgetNextWordAndPunc(text, nullptr, 0, nullptr, nullptr, 0, nullptr), text + 2);
    EXPECT_EQ(UTILgetNextWordAndPunc(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr), text + 6);
    EXPECT_EQ(UTILgetNextWordAndPunc(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(UTILgetNextWordAndPunc(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Words, Counts) {
    UTILsetWordParser(0, 0);
    struct {
        const char* text;
        int count;
    } cases[] = {{"", 0}, {"   ", 0}, {" ,.;! ", 0}, {"a b c", 3}, {"  a,b;c.  ", 3}, {"one", 1}, {"--x--", 1}};
    for (auto& c : cases) EXPECT_EQ(UTILgetWordCount(c.text), c.count) << "\"" << c.text << "\"";
    EXPECT_EQ(UTILgetWordCount(nullptr), 0);
}

TEST(Words, LongWordsAreCutButPassedWhole) {
    UTILsetWordParser(1, 0);
    std::vector<Word> expected = {{"", "abcd", "", 1}, {"((((", "x", ")", 1}};
    EXPECT_EQ(Words("abcdefgh ((((((x)", 5, 5), expected);
}

TEST(Words, FindWordEnd) {
    UTILsetWordParser(1, 0);
    const char* text = "word, more";
    EXPECT_EQ(UTILfindWordEnd(text), text + 3);
    const char* blank = " x";
    EXPECT_EQ(UTILfindWordEnd(blank), blank);
}

// Shift-JIS characters used below.
#define KAN1 "\x8A\xBF"   // kanji
#define KAN2 "\x8E\x9A"
#define KAN3 "\x88\x9F"
#define HIRA1 "\x82\xA0"  // hiragana
#define HIRA2 "\x82\xA2"
#define KATA "\x83\x4A\x83\x5E"  // two katakana
#define FWA "\x82\x60\x82\x61"   // full-width AB
#define IDSP "\x81\x40"          // ideographic space
#define MARU "\x81\x42"          // ideographic full stop

TEST(Words, ShiftJisBasicScanner) {
    UTILsetWordParser(8, 0);
    std::vector<Word> expected = {
        {"", KAN1, "", 8}, {"", KAN2, "", 8}, {"", KATA, "", 5}, {"", FWA, "", 1},
        {"", HIRA1, "", 4}, {"", HIRA2, "", 4}, {"", "abc", ",", 1}, {"", "\xB6\xC0", "", 2},
    };
    EXPECT_EQ(Words(IDSP KAN1 KAN2 KATA FWA HIRA1 HIRA2 "abc, \xB6\xC0" MARU), expected);
}

TEST(Words, ShiftJisPairsAndHiraganaRuns) {
    UTILsetWordParser(8, 2);
    std::vector<Word> pairs = {{"", KAN1 KAN2, "", 8}, {"", KAN2 KAN3, "", 8}, {"", KAN3, "", 8}};
    EXPECT_EQ(Words(KAN1 KAN2 KAN3), pairs);
    // A carriage return between two characters does not break a pair and is left out of the word.
    std::vector<Word> crPair = {{"", KAN1 KAN2, "", 8}, {"", KAN2, "", 8}};
    EXPECT_EQ(Words(KAN1 "\r" KAN2), crPair);
    UTILsetWordParser(8, 3);
    std::vector<Word> runs = {{"", HIRA1 HIRA2 HIRA1, "", 4}, {"", KAN1, "", 8}};
    EXPECT_EQ(Words(HIRA1 HIRA2 HIRA1 KAN1), runs);
    // A lead byte at the very end is a word of its own byte and nothing is read past it.
    UTILsetWordParser(8, 0);
    EXPECT_EQ(UTILgetWordCount("ab \x88"), 2);
}

TEST(Words, UnknownCodesetOrAlgorithm) {
    UTILsetWordParser(1, 0);
    UtilScanHook single = UTILscanWord;
    UtilWordHook singleDiscard = UTILdiscardPrefix, singleBefore = UTILbeforePunc, singleAfter = UTILafterPunc;
    testing::internal::CaptureStderr();
    UTILsetWordParser(5, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nUnknown codeset: 5");
    EXPECT_TRUE(UTILscanWord == single && UTILdiscardPrefix == singleDiscard && UTILbeforePunc == singleBefore &&
                UTILafterPunc == singleAfter);
    testing::internal::CaptureStderr();
    UTILsetWordParser(8, 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nUnknown algorithm: 9");
    EXPECT_EQ(UTILscanWord, single);               // the scanner stays
    EXPECT_NE(UTILdiscardPrefix, singleDiscard);   // the other hooks are the Shift-JIS ones
}

}  // namespace
