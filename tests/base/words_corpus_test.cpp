// Word parser over a corpus: the single-byte parser must give exactly the segments, words, punctuation and
// kinds recorded in fixtures/words/split.txt (tricky texts, then a seeded generated corpus, each at three
// buffer sizes), and exactly what the general hook loop gives with the same hooks (segments and word
// counts), also under changed character classes. TAVORIN_WORDS_FIXTURE=FILE writes the record instead of comparing with it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/words.h"
#include "common/testfiles.h"
#include "support/wordsplit.h"

namespace {

std::vector<std::string> TrickyTexts() {
    std::vector<std::string> texts = {
        "", " ", "\t\n\r\v\f ", ",", " ,.;! ", "a", " a ", "a,", ",a", "He said, \"stop!\" now.",
        "don't O'Neil's the dogs' bones 'quoted' rock'n'roll", "well-known -- self- -minus a-b-c", "3.14 1,000 "
        "-42 +7 1e10 0x1F 2nd", "end.  (Start) [x] {y} <z>", "a . b ,c d, . e", "x . ( y", "word ,   ,(next",
        "&amp; &lt;tag&gt; &#233; AT&T R&D", "caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D it\xE2\x80\x99s",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80!", "caf\xE9 na\xEFve \xD7 \xF7 \xA0nbsp\xA0 \xBF\xA1",
        "\x01\x02" "ctl\x7F \x80\x9F", "trailing punctuation...", "   leading spaces", "(((((((((((x)))))))))))",
        "a\tb\nc\rd\ve\ff", "))) ((( word", std::string(300, 'w'), std::string(1100, 'x') + " y",
        std::string(40, '.') + "w" + std::string(40, ','), std::string(200, ' ') + "z"};
    return texts;
}

// The texts the record covers: the tricky ones, then the generated ones.
std::vector<std::string> Inputs() {
    std::vector<std::string> texts = TrickyTexts();
    for (auto& t : WordsCorpus(20261213, 400, 90)) texts.push_back(t);
    return texts;
}

// Buffer sizes: ample ones, ones that cut most words and punctuation, and none at all.
const int kSizes[][2] = {{1100, 64}, {5, 3}, {0, 0}};

std::string Record(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); i++)
        for (auto& s : kSizes) out += std::to_string(i) + " " + SplitRender(texts[i].c_str(), s[0], s[1]) + "\n";
    return out;
}

TEST(WordsCorpus, SingleByteSplitMatchesTheRecord) {
    UTILsetWordParser(1, 0);
    std::string record = Record(Inputs());
    if (const char* path = getenv("TAVORIN_WORDS_FIXTURE")) {
        WriteFile(path, record);
        GTEST_SKIP() << "record written to " << path;
    }
    std::string expected = ReadFile(TEST_SOURCE_DIR "/fixtures/words/split.txt");
    ASSERT_FALSE(expected.empty());
    // Line by line, so that a difference names its text.
    size_t a = 0, b = 0;
    while (a < record.size() || b < expected.size()) {
        size_t ea = record.find('\n', a), eb = expected.find('\n', b);
        std::string got = record.substr(a, ea - a), want = expected.substr(b, eb - b);
        ASSERT_EQ(got, want);
        a = ea == std::string::npos ? record.size() : ea + 1;
        b = eb == std::string::npos ? expected.size() : eb + 1;
    }
}

// The parser's own single-byte work against its general loop over the same hooks, on a larger corpus.
// Beside the recorded sizes: punctuation outputs given with no room (left untouched) and one-byte outputs.
const int kMoreSizes[][2] = {{1100, 64}, {5, 3}, {0, 0}, {64, 0}, {1, 1}};

void ExpectSameAsHookLoop(const std::vector<std::string>& texts) {
    // Word counts too: the single-byte parser counts runs of word characters without the loop.
    for (auto& t : texts) {
        InstallWrappedSingleByteHooks();
        int general = UTILgetWordCount(t.c_str());
        UTILsetWordParser(1, 0);
        ASSERT_EQ(UTILgetWordCount(t.c_str()), general) << "\"" << t << "\"";
    }
    for (auto& s : kMoreSizes) {
        for (auto& t : texts) {
            InstallWrappedSingleByteHooks();
            std::string general = SplitRender(t.c_str(), s[0], s[1]);
            UTILsetWordParser(1, 0);
            ASSERT_EQ(SplitRender(t.c_str(), s[0], s[1]), general) << "sizes " << s[0] << "/" << s[1];
        }
    }
}

TEST(WordsCorpus, SingleByteSplitEqualsTheHookLoop) {
    std::vector<std::string> texts = TrickyTexts();
    for (auto& t : WordsCorpus(7, 3000, 200)) texts.push_back(t);
    ExpectSameAsHookLoop(texts);
}

TEST(WordsCorpus, ChangedCharacterClassesAreFollowed) {
    // Classes as a locale's tables may set them: a letter made a space, the apostrophe a word character, a
    // byte both space and punctuation, NUL's entry given bits that must not make it part of anything.
    struct Change {
        unsigned char c, bits;
    } changes[] = {{'x', STR_SPACE}, {'\'', STR_LOWER}, {'-', STR_SPACE | STR_PUNCT}, {0xA9, STR_LOWER},
                   {0x80, STR_PUNCT}, {0, STR_SPACE | STR_PUNCT}};
    unsigned char saved[256];
    for (int c = 0; c < 256; c++) saved[c] = strItab_global[c];
    for (auto& ch : changes) strItab_global[ch.c] = ch.bits;
    std::vector<std::string> texts = TrickyTexts();
    texts.push_back("xx- -x-y x'y'- -'");
    for (auto& t : WordsCorpus(99, 1000, 120)) texts.push_back(t);
    ExpectSameAsHookLoop(texts);
    for (int c = 0; c < 256; c++) strItab_global[c] = saved[c];
}

TEST(WordsCorpus, ClassesChangedBetweenCallsApplyWhereTheParserStopped) {
    // The parser goes on at the space after a word: made punctuation before the next call, that space leads
    // the next word.
    UTILsetWordParser(1, 0);
    const char* text = "one two";
    char word[16], before[16], after[16];
    ASSERT_EQ(UTILgetNextWordAndPunc(text, word, 16, before, after, 16, nullptr), text);
    unsigned char space = strItab_global[' '];
    strItab_global[' '] = STR_PUNCT;
    const char* at = UTILgetNextWordAndPunc(nullptr, word, 16, before, after, 16, nullptr);
    strItab_global[' '] = space;
    EXPECT_EQ(at, text + 3);
    EXPECT_STREQ(before, " ");
    EXPECT_STREQ(word, "two");
}

}  // namespace
