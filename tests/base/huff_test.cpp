// Huffman coding of book text: the fixed code, encoding limits, decoding with buffer growth, round trips,
// and decoding that stays inside the coded record.
#include "base/huff.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"

namespace {

std::vector<int> g_errors;
// Keeps only the message number and ignores the other arguments, so a test can compare the exact
// sequence of numbers it caused.
void CollectErrors(void*, const char*, const char*, int number) { g_errors.push_back(number); }

class Huffman : public ::testing::Test {
  protected:
    void SetUp() override {
        g_errors.clear();
        // Runs before each test, after the clear, so every test starts with no recorded numbers
        // and sees only its own messages.
        ERRsetMessageCallback(nullptr, CollectErrors, nullptr);
    }
};

// Reads the code of one byte as text: the code sits left-aligned in the 32-bit value, so bit i is
// taken from position 31 - i. For example, a 3-bit code whose top bits are 110 comes back as
// "110".
std::string Code(int byte) {
    unsigned int code = 0;
    int len = _UTILhuffmanGetCode(byte, &code);
    std::string bits;
    for (int i = 0; i < len; i++) bits += (code >> (31 - i)) & 1 ? '1' : '0';
    return bits;
}

std::vector<unsigned char> Encode(const std::string& text) {
    // The longest code is 22 bits, which is under three bytes, so three bytes per character always
    // have room; the extra 8 bytes cover the terminating NUL's code and any padding.
    std::vector<unsigned char> out(text.size() * 3 + 8);
    int n = UTILhuffmanEncode(text.c_str(), out.data(), (int)out.size());
    // Keeps only the bytes the encoder reports writing. A result of 0 leaves an empty vector.
    out.resize(n);
    return out;
}

// Decodes from a heap block of exactly the record's length, so that a read past it is caught by the
// sanitizer build.
int Decode(const std::vector<unsigned char>& record, std::string* text, int startSize = 16, int* endSize = nullptr) {
    // A zero-byte record still gets a one-byte block, because malloc(0) may return null.
    unsigned char* copy = (unsigned char*)malloc(record.size() ? record.size() : 1);
    if (!record.empty()) memcpy(copy, record.data(), record.size());
    char* buffer = (char*)OSmalloc(startSize);
    int size = startSize;
    // Buffer and size are passed by address because the decoder may swap in a larger block and
    // record its new size; the caller frees whatever block comes back.
    int n = UTILhuffmanDecode(copy, (long)record.size(), &buffer, &size);
    // The count includes the NUL, so n - 1 characters are the text. For example, "abc" returns 4
    // and keeps 3 characters.
    if (n > 0) text->assign(buffer, n - 1);
    else if (buffer) text->assign(buffer);
    if (endSize) *endSize = size;
    OSfree(buffer);
    free(copy);
    return n;
}

TEST_F(Huffman, FixedCodeOfSelectedBytes) {
    struct {
        int byte;
        const char* code;
    } cases[] = {{' ', "110"},      {'e', "000"},       {'a', "1000"},   {'t', "1010"},
                 {'c', "01110"},    {'b', "1011011"},   {0, "011110"},   {'\n', "100110"}};
    for (auto& c : cases) EXPECT_EQ(Code(c.byte), c.code) << "byte " << c.byte;
    EXPECT_EQ(Code(0xFF).size(), 21u);
    EXPECT_EQ(Code(0x01).size(), 22u);
    size_t shortest = 99, longest = 0;
    for (int b = 0; b < 256; b++) {
        shortest = std::min(shortest, Code(b).size());
        longest = std::max(longest, Code(b).size());
    }
    EXPECT_EQ(shortest, 3u);
    EXPECT_EQ(longest, 22u);
}

TEST_F(Huffman, CodeIsPrefixFree) {
    std::vector<std::string> codes;
    for (int b = 0; b < 256; b++) codes.push_back(Code(b));
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            if (a == b) continue;
            // compare returns 0 when codes[b] begins with codes[a]. Requiring a nonzero result for
            // every pair means no code is a prefix of another, so a decoder can end each code as
            // soon as its bits match.
            ASSERT_NE(codes[b].compare(0, codes[a].size(), codes[a]), 0) << a << " prefixes " << b;
        }
}

TEST_F(Huffman, EncodeKnownTexts) {
    EXPECT_EQ(Encode("abc"), (std::vector<unsigned char>{0x8B, 0x6E, 0x78}));
    // The empty text still gives one byte, because the NUL's code is always written.
    EXPECT_EQ(Encode(""), (std::vector<unsigned char>{0x78}));
}

TEST_F(Huffman, EncodeRespectsOutputSize) {
    unsigned char out[8];
    // The coded length of "abc" is 3 bytes, but room of exactly 3 is refused with a message. One
    // more byte of room is accepted, and the call still reports 3 written.
    EXPECT_EQ(UTILhuffmanEncode("abc", out, 3), 0);
    EXPECT_EQ(g_errors, std::vector<int>{2138});
    g_errors.clear();
    EXPECT_EQ(UTILhuffmanEncode("abc", out, 4), 3);
    EXPECT_TRUE(g_errors.empty());
    EXPECT_EQ(UTILhuffmanEncode(nullptr, out, 8), 0);
}

TEST_F(Huffman, DecodeKnownRecord) {
    std::string text;
    // The returned count includes the NUL: 4 for "abc" and 1 for the empty text.
    EXPECT_EQ(Decode({0x8B, 0x6E, 0x78}, &text), 4);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(Decode({0x78}, &text), 1);
    EXPECT_EQ(text, "");
    char* buffer = nullptr;
    int size = 0;
    // A null record returns 0 without needing a buffer.
    EXPECT_EQ(UTILhuffmanDecode(nullptr, 3, &buffer, &size), 0);
}

TEST_F(Huffman, DecodeBufferGrowsByDoubling) {
    // The recorded size doubles each time the stored bytes reach it: 2 -> 4 after the second byte, 4 -> 8
    // after the fourth (the NUL of abc).
    struct {
        const char* text;
        int endSize;
    } cases[] = {{"a", 4}, {"ab", 4}, {"abc", 8}, {"abcdefg", 16}};
    for (auto& c : cases) {
        std::string text;
        int size = 0;
        // Starting at 2 bytes forces the buffer to grow even for short texts. The return value is
        // always the text length plus its NUL.
        EXPECT_EQ(Decode(Encode(c.text), &text, 2, &size), (int)strlen(c.text) + 1);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(size, c.endSize) << c.text;
    }
}

TEST_F(Huffman, RoundTripOfRandomTexts) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; round++) {
        // The first 50 rounds use lengths 0 to 7, so the empty text and tiny texts are covered.
        // Later rounds use lengths up to 2999.
        size_t len = rng() % (round < 50 ? 8 : 3000);
        std::string text;
        // Odd rounds use a small alphabet of frequent characters, giving short codes. Even rounds
        // use any byte from 1 to 255, never 0, because 0 would end the C string early.
        bool prose = round % 2;
        for (size_t i = 0; i < len; i++)
            text += prose ? " etaoinshrdlu\n,.TE"[rng() % 18] : (char)(1 + rng() % 255);
        std::vector<unsigned char> coded = Encode(text);
        ASSERT_FALSE(coded.empty());
        std::string back;
        // A random start size from 1 to 64 makes the decoder grow its buffer at a different point
        // in each round.
        ASSERT_EQ(Decode(coded, &back, 1 + (int)(rng() % 64)), (int)len + 1);
        ASSERT_EQ(back, text) << "round " << round;
    }
}

TEST_F(Huffman, DecodeStaysInsideTheRecord) {
    std::string original(500, 'x');
    std::vector<unsigned char> coded = Encode(original + "tail");
    // Cut short: every prefix of the record lacks the code of the NUL and is refused.
    for (size_t cut : {(size_t)0, (size_t)1, coded.size() / 2, coded.size() - 1}) {
        std::vector<unsigned char> part(coded.begin(), coded.begin() + cut);
        std::string text;
        g_errors.clear();
        EXPECT_EQ(Decode(part, &text), 0) << "cut at " << cut;
        EXPECT_EQ(g_errors, std::vector<int>{2139});
        // A refused record may still leave decoded text behind, but never more than the whole
        // original.
        EXPECT_LE(text.size(), original.size() + 4);
    }
    // Bytes after the NUL's code are never needed: decoding stops at the end of the string.
    std::vector<unsigned char> longer = coded;
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
    std::string text;
    // 500 x's plus "tail" plus the NUL gives 505; the three extra bytes are not read.
    EXPECT_EQ(Decode(longer, &text), (int)original.size() + 5);
    EXPECT_EQ(text, original + "tail");
    // Random bytes: whatever they decode to, the decoder ends within the record.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; i++) {
        std::vector<unsigned char> junk(rng() % 64);
        for (auto& b : junk) b = (unsigned char)rng();
        std::string out;
        int n = Decode(junk, &out);
        // Every code is at least 3 bits long, so k bytes hold at most 8k/3 codes. For example, 6
        // junk bytes allow at most 16, and the check accepts up to 17.
        EXPECT_TRUE(n == 0 || (size_t)n <= junk.size() * 8 / 3 + 1);
    }
}

TEST_F(Huffman, TablesAreRebuiltAfterCleanup) {
    std::vector<unsigned char> coded = Encode("after cleanup");
    // Decoding and code lookup are still expected to work after OScleanup, with the same results
    // as before.
    OScleanup();
    std::string text;
    EXPECT_EQ(Decode(coded, &text), 14);
    EXPECT_EQ(text, "after cleanup");
    EXPECT_EQ(Code(' '), "110");
}

}  // namespace
