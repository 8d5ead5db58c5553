// The indexes that mkbook writes: the sample books checked word by word against the text that onsgmls
// reports, and every hit checked against the compiled book's word numbers and element spans.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/words.h"
#include "common/testfiles.h"
#include "support/booktext.h"
#include "engine/et.h"
#include "engine/ibase.h"
#include "engine/index.h"

namespace {

const char* kBooks[] = {"manual", "travel", "cookbook"};

struct Hit {
    uint32_t id, value;
};

std::vector<Hit> Hits(_Ibase* ib, const std::string& key) {
    char* data = nullptr;
    long v1 = 0, v2 = 0;
    int n = IBASEmatchSmallRec(ib, key.data(), (int)key.size(), &data, &v1, &v2);
    std::vector<Hit> hits;
    if (n == IBASE_MATCH_INLINE) hits.push_back({(uint32_t)v2, (uint32_t)v1});
    if (n < 0) return hits;
    const unsigned char* d = (const unsigned char*)data;
    int pos = 0;
    for (int k = 0; k < 4 && pos + 4 <= n; k++) {
        uint32_t count = ((uint32_t)d[pos] << 24) | (d[pos + 1] << 16) | (d[pos + 2] << 8) | d[pos + 3];
        pos += 4;
        for (uint32_t i = 0; i < count && pos + k + 3 <= n; i++) {
            uint32_t id = 0;
            for (int b = 0; b <= k; b++) id = (id << 8) | d[pos++];
            hits.push_back({id, (uint32_t)((d[pos] << 8) | d[pos + 1])});
            pos += 2;
        }
    }
    OSfree(data);
    return hits;
}

class MkbookIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        dbase = MakeScratchDir("mkindex");
        std::string src = std::string(TAVORIN_SOURCE_DIR) + "/samples";
        for (const char* book : kBooks) {
            std::string cmd = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -entities " + src + " -data " +
                              TAVORIN_DATA_DIR + (std::string(book) == "manual" ? "" : " -huffman") + " " + src +
                              "/books/" + book + "/" + book + ".sgm " + dbase + " " + book;
            ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        }
    }
    std::string dbase;
};

}  // namespace

// Each alphanumeric word of a sample book has as many hits as onsgmls shows it in the book's text.
TEST_F(MkbookIndex, SampleBookWordCountsMatchOnsgmls) {
    for (const char* book : kBooks) {
        std::map<std::string, long> expect = OnsgmlsWords(std::string(TAVORIN_SOURCE_DIR) + "/samples", std::string(TAVORIN_SOURCE_DIR) + "/samples/books/" + book + "/" + book + ".sgm");
        ASSERT_GT(expect.size(), 100u) << book;
        std::map<std::string, long> vocab = Vocabulary(dbase + "/books/" + book + "/index/vocab.dat");
        _Ibase* ib = IBASEnewRead((dbase + "/books/" + book + "/index/index.dat").c_str());
        ASSERT_NE(ib, nullptr);
        for (auto& w : expect) {
            std::string key = std::string(1, '\1') + w.first;
            EXPECT_EQ(vocab[key], w.second) << book << ": " << w.first;
            EXPECT_EQ((long)Hits(ib, key).size(), w.second) << book << ": " << w.first;
        }
        // No word of the index is missing from the text.
        for (auto& v : vocab) {
            if (v.first[0] != 1) continue;
            EXPECT_EQ(expect.count(v.first.substr(1)), 1u) << book << ": " << v.first.substr(1);
        }
        IBASEdestroyRead(ib);
    }
}

// Every word hit lies on a text node at one of its word numbers, positions ascend through the book, and
// every element type hit carries its element's span.
TEST_F(MkbookIndex, HitsAgreeWithTheCompiledBook) {
    OSinitData(TAVORIN_DATA_DIR);
    for (const char* book : kBooks) {
        _Et* et = ETnew(dbase.c_str(), book);
        ASSERT_NE(et, nullptr) << book;
        std::map<std::string, long> vocab = Vocabulary(dbase + "/books/" + book + "/index/vocab.dat");
        _Ibase* ib = IBASEnewRead((dbase + "/books/" + book + "/index/index.dat").c_str());
        ASSERT_NE(ib, nullptr);
        long elementKeys = 0, attrKeys = 0;
        for (auto& v : vocab) {
            int kind = (unsigned char)v.first[0];
            std::vector<Hit> hits = Hits(ib, v.first);
            ASSERT_EQ((long)hits.size(), v.second) << v.first;
            for (size_t i = 0; i < hits.size(); i++) {
                const Hit& h = hits[i];
                if (i > 0) {
                    ASSERT_TRUE(hits[i - 1].id < h.id || (hits[i - 1].id == h.id && hits[i - 1].value < h.value))
                        << "hits out of order in " << v.first;
                }
                if (kind == 1 || kind == 8 || kind == 9) {
                    ASSERT_EQ(ETgetElementType(et, h.id), ET_KIND_TEXT) << v.first;
                    long first = ETgetWordNum(et, h.id);
                    const char* text = ETgetText(et, h.id);
                    long count = UTILgetWordCount(text);
                    ASSERT_GE((long)h.value, first) << v.first;
                    ASSERT_LT((long)h.value, first + count) << v.first;
                } else if (kind == 3) {
                    elementKeys++;
                    EXPECT_EQ((long)h.value, (long)(ETgetLast(et, h.id) - h.id + 1)) << v.first;
                } else if (kind == 2) {
                    attrKeys++;
                }
            }
        }
        EXPECT_GT(elementKeys, 10) << book;
        EXPECT_GT(attrKeys, 0) << book;
        EXPECT_EQ(vocab.count(std::string("\3chapter")), 1u) << book;
        IBASEdestroyRead(ib);
        ETdestroy(et);
    }
}

namespace {

// Hits of a query through the index reader: (element, global position).
std::vector<std::pair<long, long>> QueryHits(_Index* index, const char* text, int* parseError = nullptr) {
    int flags = 0;
    std::vector<std::pair<long, long>> out;
    _IndexQuery* q = INDEXnewQuery(index, text, &flags);
    if (parseError) *parseError = (flags & INDEX_FLAG_PARSE) != 0;
    if (!q) return out;
    _IndexQueryFound f{};
    for (int r = INDEXsetSeq(q, &f); r == 0; r = INDEXnextSeq(q, &f)) out.push_back({f.startElement, f.startWord});
    INDEXdestroyQuery(q);
    return out;
}

}  // namespace

// Read back through the index reader: every word of the sample books is found as often as the
// vocabulary says, and in a generated book of 100,000 words each word's global position (after the wrap
// marks) is its word number in the book.
TEST_F(MkbookIndex, ReaderFindsWordsAtTheirBookPositions) {
    OSinitData(TAVORIN_DATA_DIR);
    for (const char* book : kBooks) {
        _Et* et = ETnew(dbase.c_str(), book);
        _Index* index = INDEXnew(nullptr, (dbase + "/books/" + book + "/index").c_str(), 0, et);
        ASSERT_NE(index, nullptr) << book;
        ASSERT_EQ(INDEXsetVocab(index, 1, nullptr), 0);
        char word[1025];
        long count = 0, words = 0;
        std::vector<std::pair<std::string, long>> vocab;
        while (INDEXnextVocab(index, word, &count) == 1) vocab.push_back({word, count});
        for (auto& v : vocab) {
            if (!isalpha((unsigned char)v.first[0])) continue;
            int keyword = 0;  // the query language's own words ("and", "in", ...) are not word queries
            std::vector<std::pair<long, long>> hits = QueryHits(index, v.first.c_str(), &keyword);
            if (keyword) continue;
            EXPECT_EQ((long)hits.size(), v.second) << book << ": " << v.first;
            words++;
        }
        EXPECT_GT(words, 100) << book;
        INDEXdestroy(index);
        ETdestroy(et);
    }

    // A book of 2,000 paragraphs of 50 words; word k of paragraph p is "wK" or "pP" in turn.
    std::string sgml = "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Long</TITLE><CHAPTER><TITLE>One</TITLE>\n";
    for (int p = 0; p < 2000; p++) {
        sgml += "<P>";
        for (int k = 0; k < 50; k++) sgml += (k % 2 ? " p" + std::to_string(p % 7) : " w" + std::to_string(k));
        sgml += "\n";
    }
    sgml += "</CHAPTER></BOOK>\n";
    WriteFile(dbase + "/long.sgm", sgml);
    std::string cmd = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -entities " + TAVORIN_SOURCE_DIR +
                      "/samples -data " + TAVORIN_DATA_DIR + " " + dbase + "/long.sgm " + dbase + " long";
    ASSERT_EQ(system(cmd.c_str()), 0);
    _Et* et = ETnew(dbase.c_str(), "long");
    _Index* index = INDEXnew(nullptr, (dbase + "/books/long/index").c_str(), 0, et);
    ASSERT_NE(index, nullptr);
    for (const char* w : {"w0", "w48", "p3", "long"}) {
        std::vector<std::pair<long, long>> hits = QueryHits(index, w);
        ASSERT_FALSE(hits.empty()) << w;
        for (auto& h : hits) {
            long first = ETgetWordNum(et, (eid)h.first);
            const char* text = ETgetText(et, (eid)h.first);
            ASSERT_NE(text, nullptr);
            // The word at that place is the one looked up.
            long k = h.second - first;
            ASSERT_GE(k, 0) << w;
            char found[64] = "";
            const char* p = text;
            for (long i = 0; i <= k && UTILgetNextWordAndPunc(p, found, sizeof found, nullptr, nullptr, 0, nullptr);
                 i++)
                p = nullptr;
            ASSERT_STREQ(found, strcmp(w, "long") == 0 ? "Long" : w) << "position " << h.second;
        }
    }
    EXPECT_EQ(QueryHits(index, "w48").size(), 2000u);
    EXPECT_GT(QueryHits(index, "w48").back().second, 3 * 32768);
    INDEXdestroy(index);
    ETdestroy(et);
}

// In a Shift-JIS book a two-byte character is never case-folded: katakana A (0x83 0x41) and the character
// 0x83 0x61 differ only in a second byte that looks like an ASCII letter, and each word is indexed and
// found by itself. Single-byte words still fold case, in the index and in the query.
TEST_F(MkbookIndex, ShiftJisSecondBytesAreNotFolded) {
    OSinitData(TAVORIN_DATA_DIR);
    const std::string upper = "\x83\x41\x83\x42";  // katakana A I: second bytes 'A', 'B'
    const std::string lower = "\x83\x61\x83\x62";  // two other characters: second bytes 'a', 'b'
    std::string sgml = "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Kana</TITLE><CHAPTER><TITLE>One</TITLE>\n";
    sgml += "<P>" + upper + " Alpha</P>\n<P>" + lower + " BETA</P>\n<P>" + upper + " " + upper + "</P>\n";
    sgml += "</CHAPTER></BOOK>\n";
    WriteFile(dbase + "/kana.sgm", sgml);
    std::string cmd = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -codeset 8 -entities " +
                      TAVORIN_SOURCE_DIR + "/samples -data " + TAVORIN_DATA_DIR + " " + dbase + "/kana.sgm " + dbase +
                      " kana";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

    std::map<std::string, long> vocab = Vocabulary(dbase + "/books/kana/index/vocab.dat");
    EXPECT_EQ(vocab["\1" + upper], 3);
    EXPECT_EQ(vocab["\1" + lower], 1);
    EXPECT_EQ(vocab["\1alpha"], 1);
    EXPECT_EQ(vocab["\1beta"], 1);

    _Et* et = ETnew(dbase.c_str(), "kana");
    ASSERT_NE(et, nullptr);
    _Index* index = INDEXnew(nullptr, (dbase + "/books/kana/index").c_str(), 0, et);
    ASSERT_NE(index, nullptr);
    struct Case {
        std::string query, word;  // word: what the text holds at every hit
        size_t hits;
    } cases[] = {
        {"\"" + upper + "\"", upper, 3},
        {"\"" + lower + "\"", lower, 1},
        {"ALPHA", "Alpha", 1},
        {"beta", "BETA", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<long, long>> hits = QueryHits(index, c.query.c_str());
        EXPECT_EQ(hits.size(), c.hits) << c.word;
        for (auto& h : hits) {
            const char* text = ETgetText(et, (eid)h.first);
            ASSERT_NE(text, nullptr);
            char found[64] = "";
            const char* p = text;
            for (long i = 0; i <= h.second - ETgetWordNum(et, (eid)h.first) &&
                             UTILgetNextWordAndPunc(p, found, sizeof found, nullptr, nullptr, 0, nullptr);
                 i++)
                p = nullptr;
            EXPECT_EQ(std::string(found), c.word) << "position " << h.second;
        }
    }
    INDEXdestroy(index);
    ETdestroy(et);
}

// A run of text longer than a text node holds, without blanks or ASCII bytes where it is split, is split
// between two characters of the book's code set, wherever the run begins: every character is indexed
// whole, as often as the text holds it. Each unit below is two two-byte characters; the first is the
// word counted (the single-byte word parser, which EUC-JP and UTF-8 books get, sees its bytes as letters
// and those of the second character as punctuation). A JIS book's words mean nothing to the parser: there
// only the cuts are checked.
TEST(MkbookTextPieces, LongRunsAreSplitBetweenCharacters) {
    OSinitData(TAVORIN_DATA_DIR);
    std::string dbase = MakeScratchDir("mkbook-pieces");
    const long kUnits = 10000;  // two or three text nodes
    struct Case {
        const char* name;
        int codeset;
        std::string shiftIn, unit, shiftOut, key;  // key: the word's index key (lower-cased)
    } cases[] = {
        {"sjis", 8, "", "\x93\xfa\x82\xcc", "", "\x93\xfa"},                // kanji, hiragana
        {"euc", 10, "", "\xc6\xfc\xa1\xa2", "", "\xc6\xfc"},                // kanji, ideographic comma
        {"utf8", 1, "", "\xc4\x80\xd7\xb3", "", "\xe4\x80"},                // A with macron, geresh
        {"jis", 9, "\x1b$B", "\x46\x7c\x4b\x5c", "\x1b(B", ""},             // two kanji
    };
    for (const Case& c : cases) {
        // Prefixes of 1 to 4 bytes put the fixed piece length at each byte of a unit.
        for (int prefix = 1; prefix <= 4; prefix++) {
            SCOPED_TRACE(std::string(c.name) + " prefix " + std::to_string(prefix));
            std::string start = std::string((size_t)prefix - 1, 'x') + " " + c.shiftIn, text = start;
            for (long i = 0; i < kUnits; i++) text += c.unit;
            text += c.shiftOut;
            std::string book = std::string(c.name) + std::to_string(prefix);
            WriteFile(dbase + "/" + book + ".sgm", "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n<d>" + text + "</d>\n");
            std::string cmd = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -codeset " +
                              std::to_string(c.codeset) + " -data " + TAVORIN_DATA_DIR + " " + dbase + "/" + book +
                              ".sgm " + dbase + " " + book + " 2>/dev/null";
            ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

            _Et* et = ETnew(dbase.c_str(), book.c_str());
            ASSERT_NE(et, nullptr);
            std::string joined;
            int nodes = 0;
            for (eid e = ETgetFChild(et, 2); e; e = ETgetRSister(et, e), nodes++) {
                if (nodes > 0) {
                    long at = (long)(joined.size() - start.size());
                    EXPECT_TRUE(at >= 0 && at % 2 == 0) << "a node begins inside a character, at " << joined.size();
                }
                const char* piece = ETgetText(et, e);
                ASSERT_NE(piece, nullptr);
                joined += piece;
            }
            ETdestroy(et);
            EXPECT_GE(nodes, 2);
            EXPECT_EQ(joined, text);
            if (c.key.empty()) continue;
            std::map<std::string, long> vocab = Vocabulary(dbase + "/books/" + book + "/index/vocab.dat");
            EXPECT_EQ(vocab["\1" + c.key], kUnits);
        }
    }
}
