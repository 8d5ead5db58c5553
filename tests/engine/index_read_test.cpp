// Reading full-text indexes: record groups and their checks, inline records, wrap marks, accent variants,
// punctuation records, the vocabulary walk, and damaged files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/testfiles.h"
#include "engine/ibase.h"
#include "engine/index.h"
#include "engine/indexint.h"
#include "fixtures/books/booktest.h"

namespace {

typedef std::vector<std::pair<uint32_t, uint32_t>> Hits;

std::string be(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += (char)((v >> (8 * i)) & 0xFF);
    return s;
}

// Record data in groups by the bytes each element id needs.
std::string encode(const Hits& hits) {
    std::string groups[4];
    uint32_t counts[4] = {0, 0, 0, 0};
    for (auto& h : hits) {
        int k = h.first < 0x100 ? 0 : h.first < 0x10000 ? 1 : h.first < 0x1000000 ? 2 : 3;
        groups[k] += be(h.first, k + 1) + be(h.second, 2);
        counts[k]++;
    }
    int last = 0;
    for (int k = 0; k < 4; k++)
        if (counts[k]) last = k;
    std::string data;
    for (int k = 0; k <= last; k++) data += be(counts[k], 4) + groups[k];
    return data;
}

struct Rec {
    std::string data;
    long v1 = 0, v2 = 0;  // inline pair when v1 != 0 and data is empty
};

// Writes index.dat from the records and vocab.dat from the given text (or from the keys when absent).
std::string writeIndex(const std::string& name, const std::map<std::string, Rec>& recs,
                       const std::string* vocab = nullptr) {
    std::string dir = MakeScratchDir(name);
    _Ibase* ib = IBASEnew((dir + "/index.dat").c_str(), 1, 0, 0);
    EXPECT_NE(ib, nullptr);
    std::string lines;
    for (auto& r : recs) {
        EXPECT_EQ(IBASEaddRec(ib, r.first.data(), (int)r.first.size(), r.second.data.empty() ? nullptr : r.second.data.data(),
                              (int)r.second.data.size(), r.second.v1, r.second.v2),
                  0);
        if (r.first[0] != INDEX_KIND_SPECIAL && r.first[0] != INDEX_KIND_STRIPPED) lines += r.first + std::string(1, '\0') + "1\n";
    }
    IBASEdestroy(ib);
    WriteFile(dir + "/vocab.dat", vocab ? *vocab : lines);
    return dir;
}

std::string key(int kind, const std::string& text) { return std::string(1, (char)kind) + text; }

Hits hitsOf(_IndexQuery* q) {
    Hits h;
    for (long i = 0; q && i < q->count; i++) h.push_back({q->hits[i].element, q->hits[i].position});
    return h;
}

class IndexRead : public booktest::BookTest {};

TEST_F(IndexRead, RecordGroupsInlineAndEmptyRecords) {
    std::map<std::string, Rec> recs;
    recs[key(1, "alpha")].data = encode({{5, 1}, {5, 9}, {300, 2}, {66051, 5}, {0x1000000, 7}});
    recs[key(1, "group2")].data = be(0, 4) + be(0, 4) + be(1, 4) + std::string("\x01\x02\x03\x00\x05", 5);
    recs[key(1, "emptygroup")].data = be(0, 4);
    recs[key(1, "short")].data = be(2, 4) + std::string(3, '\1');  // one entry of the two is missing
    recs[key(1, "inline")].v1 = 42;
    recs[key(1, "inline")].v2 = 7;
    recs[key(1, "stop")];
    recs[key(1, "unsorted")].data = be(3, 4) + std::string("\x09\x00\x02\x04\x00\x01\x09\x00\x01", 9);
    recs[key(1, "textorder")].data = encode({{4, 0x7FFE}, {4, 2}, {4, 1}, {6, 5}, {7, 0x7FFF}, {7, 0}, {9, 1}});
    recs[key(1, "cat")].data = encode({{3, 5}, {4, 9}});
    recs[key(2, "a=X")].data = encode({{3, 0}});
    recs[key(2, "a=y")].data = encode({{4, 0}});
    _Index* index = INDEXnew(nullptr, writeIndex("groups", recs).c_str(), 0, nullptr);
    ASSERT_NE(index, nullptr);
    _IndexQuery* q = nullptr;
    EXPECT_EQ(_INDEXreadRecord(index, 1, "alpha", &q), 5);
    EXPECT_EQ(hitsOf(q), (Hits{{5, 1}, {5, 9}, {300, 2}, {66051, 5}, {0x1000000, 7}}));
    _INDEXreleaseQuery(q);
    EXPECT_EQ(_INDEXreadRecord(index, 1, "group2", &q), 1);
    EXPECT_EQ(hitsOf(q), (Hits{{66051, 5}}));
    _INDEXreleaseQuery(q);
    EXPECT_EQ(_INDEXreadRecord(index, 1, "emptygroup", &q), 0);
    EXPECT_EQ(_INDEXreadRecord(index, 1, "stop", &q), 0);
    EXPECT_EQ(_INDEXreadRecord(index, 1, "absent", &q), -1);
    EXPECT_FALSE(booktest::reported(6385));
    EXPECT_EQ(_INDEXreadRecord(index, 1, "short", &q), -2);
    EXPECT_TRUE(booktest::reported(6385));
    EXPECT_EQ(_INDEXreadRecord(index, 1, "inline", &q), 1);
    EXPECT_EQ(hitsOf(q), (Hits{{7, 42}}));
    _INDEXreleaseQuery(q);
    EXPECT_EQ(_INDEXreadRecord(index, 1, "unsorted", &q), 3);  // put in order
    EXPECT_EQ(hitsOf(q), (Hits{{4, 1}, {9, 1}, {9, 2}}));
    _INDEXreleaseQuery(q);
    // Elements in order, positions of some not (the writer's positions wrapped inside them).
    EXPECT_EQ(_INDEXreadRecord(index, 1, "textorder", &q), 7);
    EXPECT_EQ(hitsOf(q), (Hits{{4, 1}, {4, 2}, {4, 0x7FFE}, {6, 5}, {7, 0}, {7, 0x7FFF}, {9, 1}}));
    _INDEXreleaseQuery(q);

    // Through queries: a stop word alone gives flag 1 without 4, an absent word flag 4.
    int flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "stop", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_STOPWORD);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "absent", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    flags = 0;
    _IndexQuery* r = INDEXnewQuery(index, "stop and inline", &flags);
    EXPECT_EQ(hitsOf(r), (Hits{{7, 42}}));  // "and" with a stop word gives the other side
    EXPECT_EQ(flags & INDEX_FLAG_EMPTY, 0);
    INDEXdestroyQuery(r);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "absent and inline", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "a...b", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_PARSE);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, nullptr, &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "cat dog containing cat", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_PARSE | INDEX_FLAG_CONTAINING);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "<a=y> in cat", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_PARSE | INDEX_FLAG_INSIDE);
    // Any element with a = x: the value as typed, else upper-cased.
    for (const char* text : {"<a=x>", "<a=X>"}) {
        flags = 0;
        r = INDEXnewQuery(index, text, &flags);
        EXPECT_EQ(hitsOf(r), (Hits{{3, 0}})) << text;
        EXPECT_EQ(flags, 0) << text;
        INDEXdestroyQuery(r);
    }
    flags = 0;
    r = INDEXnewQuery(index, "<a=y>", &flags);
    EXPECT_EQ(hitsOf(r), (Hits{{4, 0}}));
    INDEXdestroyQuery(r);
    // A lone asterisk before a word: its hits one position back, two words long.
    flags = 0;
    r = INDEXnewQuery(index, "* cat", &flags);
    EXPECT_EQ(hitsOf(r), (Hits{{3, 4}, {4, 8}}));
    _IndexQueryFound c = {3, 0, 0, 0, 0, 0};
    ASSERT_EQ(INDEXsetSeq(r, &c), 0);
    EXPECT_EQ(c.startWord, 4);
    EXPECT_EQ(c.endWord, 5);
    INDEXdestroyQuery(r);
    INDEXdestroy(index);
}

TEST_F(IndexRead, WrapMarksMakeGlobalPositions) {
    std::map<std::string, Rec> recs;
    recs[key(4, "WRAP")].data = encode({{10, 0}, {20, 0}});
    recs[key(1, "w")].data = encode({{5, 7}, {20, 50}, {20, 0x5000}, {30, 3}});
    recs[key(1, "single")].data = encode({{20, 0x5000}});
    recs[key(8, "(")].data = encode({{20, 50}});
    recs[key(3, "p")].data = encode({{20, 3}});
    _Index* index = INDEXnew(nullptr, writeIndex("wrap", recs).c_str(), 0, nullptr);
    ASSERT_NE(index, nullptr);
    _IndexQuery* q = nullptr;
    ASSERT_EQ(_INDEXlookupWord(index, 1, "w", &q, 1), 4);
    // Element 20 holds words on both sides of its mark: those stored below 0x4000 follow the wrap.
    EXPECT_EQ(hitsOf(q), (Hits{{5, 7}, {20, 0x8000 + 0x5000}, {20, 0x10000 + 50}, {30, 0x10000 + 3}}));
    _INDEXreleaseQuery(q);
    ASSERT_EQ(_INDEXlookupWord(index, 1, "single", &q, 1), 1);
    EXPECT_EQ(hitsOf(q), (Hits{{20, 0xD000}}));
    _INDEXreleaseQuery(q);
    ASSERT_EQ(_INDEXlookupWord(index, 8, "(", &q, 1), 1);
    EXPECT_EQ(hitsOf(q), (Hits{{20, 0x10000 + 50}}));
    _INDEXreleaseQuery(q);
    ASSERT_EQ(_INDEXlookupWord(index, 3, "p", &q, 1), 1);  // element spans are not positions
    EXPECT_EQ(hitsOf(q), (Hits{{20, 3}}));
    _INDEXreleaseQuery(q);
    // Punctuation never indexed as such falls back to the word of the same text.
    ASSERT_EQ(_INDEXlookupWord(index, 9, "w", &q, 1), 4);
    _INDEXreleaseQuery(q);
    INDEXdestroy(index);
}

TEST_F(IndexRead, AccentVariants) {
    std::map<std::string, Rec> recs;
    std::string table;
    for (int c = 0; c < 256; c++) table += (char)(c == 0xE9 ? 'e' : c);
    recs[key(4, "STRING")].data = table;
    recs[key(1, "cafe")].data = encode({{3, 1}});
    recs[key(1, "caf\xe9")].data = encode({{4, 2}});
    recs[key(11, "cafe")].data = "caf\xe9";
    _Index* index = INDEXnew(nullptr, writeIndex("accents", recs).c_str(), 0, nullptr);
    ASSERT_NE(index, nullptr);
    struct Case {
        int exactUnaccented, exactAccented;
        const char* word;
        Hits hits;
    } cases[] = {
        {0, 1, "cafe", {{3, 1}, {4, 2}}},  // defaults: an unaccented word finds its accented spellings
        {0, 1, "caf\xe9", {{4, 2}}},       // and an accented word only itself
        {1, 1, "cafe", {{3, 1}}},
        {0, 0, "caf\xe9", {{3, 1}, {4, 2}}},
    };
    for (const Case& c : cases) {
        INDEXsetAccentOptions(index, c.exactUnaccented, c.exactAccented);
        _IndexQuery* q = nullptr;
        _INDEXlookupWord(index, 1, c.word, &q, 0);
        EXPECT_EQ(hitsOf(q), c.hits) << c.word << " " << c.exactUnaccented << c.exactAccented;
        _INDEXreleaseQuery(q);
    }
    INDEXdestroy(index);
}

TEST_F(IndexRead, VocabularyWalks) {
    std::map<std::string, Rec> recs;
    for (const char* w : {"apple", "apricot", "banana", "band"}) recs[key(1, w)].data = encode({{2, 1}});
    for (const char* e : {"book", "chapter", "p"}) recs[key(3, e)].data = encode({{2, 1}});
    recs[key(8, "(")].data = encode({{2, 1}});
    recs[key(4, "WRAP")].data = encode({{900, 0}});
    std::string vocab;
    for (auto& r : recs) vocab += r.first + std::string(1, '\0') + "12\n";  // kind 4 lines included
    _Index* index = INDEXnew(nullptr, writeIndex("vocab", recs, &vocab).c_str(), 0, nullptr);
    ASSERT_NE(index, nullptr);
    auto walk = [&](int kind, const char* prefix) {
        std::string out;
        char word[1025];
        long count = 0;
        EXPECT_EQ(INDEXsetVocab(index, kind, prefix), 0);
        while (INDEXnextVocab(index, word, &count) == 1) out += std::string(word) + "/" + std::to_string(count) + " ";
        return out;
    };
    EXPECT_EQ(walk(3, nullptr), "book/12 chapter/12 p/12 ");
    EXPECT_EQ(walk(1, nullptr), "apple/12 apricot/12 banana/12 band/12 ");
    EXPECT_EQ(walk(1, "apr"), "apricot/12 banana/12 band/12 ");
    EXPECT_EQ(walk(1, "bank"), "");
    EXPECT_EQ(walk(1, "b"), "banana/12 band/12 ");
    EXPECT_EQ(walk(8, nullptr), "(/12 ");
    EXPECT_EQ(walk(9, nullptr), "");
    // Wildcards walk the vocabulary.
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, "ap*", &flags);
    EXPECT_EQ(INDEXgetTotalFreq(q), 1);  // both words hit (2, 1): united once
    INDEXdestroyQuery(q);
    flags = 0;
    EXPECT_EQ(INDEXnewQuery(index, "z*", &flags), nullptr);
    EXPECT_EQ(flags, INDEX_FLAG_EMPTY);
    INDEXdestroy(index);

    // An empty vocabulary has no lines and is no error; a one-byte one is refused.
    std::string none;
    std::string dir = writeIndex("emptyvocab", recs, &none);
    index = INDEXnew(nullptr, dir.c_str(), 0, nullptr);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(walk(1, nullptr), "");
    EXPECT_TRUE(booktest::errors().empty());
    INDEXdestroy(index);
    WriteFile(dir + "/vocab.dat", "x");
    index = INDEXnew(nullptr, dir.c_str(), 0, nullptr);
    EXPECT_EQ(INDEXsetVocab(index, 1, nullptr), -1);
    EXPECT_TRUE(booktest::reported(6384));
    INDEXdestroy(index);
}

// The lines of a vocabulary as a walk reads them: the last line without its newline, keys up to the longest
// an index holds, empty counts and keys, special lines inside a kind, and lines a walk stops at with 6382
// (a newline or the file's end before the key's NUL, a key too long, a count that is not digits or too
// large).
TEST_F(IndexRead, VocabularyLinesAndTheirLimits) {
    std::map<std::string, Rec> recs;
    recs[key(1, "a")].data = encode({{2, 1}});
    auto line = [](const std::string& k, const std::string& count) { return k + std::string(1, '\0') + count + "\n"; };
    const std::string longest(1023, 'k');
    struct Case {
        std::string vocab;
        std::string walked;
        bool damaged;
    };
    const Case cases[] = {
        {line("\1a", "5") + "\1b" + std::string(1, '\0') + "7", "a/5 b/7 ", false},
        {line("\1a", "") + line("", "3") + line("\1b", "2"), "a/0 b/2 ", false},
        {line("\1a", "1") + line("\1b", "2") + line("\4WRAP", "9") + line("\5x", "1"), "a/1 b/2 ", false},
        {line("\1a", "1") + line("\1" + longest, "3"), "a/1 " + longest + "/3 ", false},
        {line("\1a", "123456789012"), "a/123456789012 ", false},
        {line("\1a", "1") + line("\1" + longest + "k", "3"), "a/1 ", true},
        {line("\1a", "1") + line("\1b", "1x") + line("\1c", "2"), "a/1 ", true},
        {line("\1a", "1") + "\1b\nc" + std::string(1, '\0') + "1\n", "a/1 ", true},
        {line("\1a", "1") + "\1b", "a/1 ", true},
        {line("\1a", "1") + line("\1b", "1234567890123"), "a/1 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walked);
        booktest::errors().clear();
        _Index* index = INDEXnew(nullptr, writeIndex("lines", recs, &c.vocab).c_str(), 0, nullptr);
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(INDEXsetVocab(index, 1, nullptr), 0);
        std::string out;
        char word[1025];
        long count = -1;
        while (INDEXnextVocab(index, word, &count) == 1) out += std::string(word) + "/" + std::to_string(count) + " ";
        EXPECT_EQ(out, c.walked);
        EXPECT_EQ(booktest::reported(6382), c.damaged);
        INDEXdestroy(index);
    }
}

// Damaged vocabularies and index files: numbered errors or empty walks, never a hang or a read past the
// end.
TEST_F(IndexRead, DamagedFiles) {
    std::map<std::string, Rec> recs;
    recs[key(1, "word")].data = encode({{2, 1}});
    std::string unsorted = "\1zeta" + std::string(1, '\0') + "1\n\1alpha" + std::string(1, '\0') + "1\n";
    std::string noNul = "\1word 3\n\1more" + std::string(1, '\0') + "x\n";
    std::string longKey = "\1" + std::string(3000, 'k') + std::string(1, '\0') + "1\n";
    for (const std::string& vocab : {unsorted, noNul, longKey, std::string("\n\n\n\n"), std::string(5000, '\0')}) {
        _Index* index = INDEXnew(nullptr, writeIndex("damaged", recs, &vocab).c_str(), 0, nullptr);
        ASSERT_NE(index, nullptr);
        char word[1025];
        int lines = 0;
        if (INDEXsetVocab(index, 1, "m") == 0)
            while (INDEXnextVocab(index, word, nullptr) == 1 && lines < 100) lines++;
        EXPECT_LT(lines, 100);
        int flags = 0;
        INDEXdestroyQuery(INDEXnewQuery(index, "w*", &flags));
        INDEXdestroy(index);
    }
    // index.dat cut short, or not a record base: the index does not open.
    std::string dir = writeIndex("cut", recs);
    std::string bytes = ReadFile(dir + "/index.dat");
    WriteFile(dir + "/index.dat", bytes.substr(0, 40));
    EXPECT_EQ(INDEXnew(nullptr, dir.c_str(), 0, nullptr), nullptr);
    WriteFile(dir + "/index.dat", "not a record base at all, really not");
    EXPECT_EQ(INDEXnew(nullptr, dir.c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(INDEXnew(nullptr, (dir + "/missing").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(INDEXnew(nullptr, dir.c_str(), 2, nullptr), nullptr);
    EXPECT_EQ(INDEXdestroy(nullptr), -1);
}

// Damaged copies of a real book index (bytes changed, files cut short): every open and query ends with a
// result or a refusal. Runs about 3 seconds (INDEX_DAMAGE_SECONDS changes that).
TEST_F(IndexRead, DamagedCopiesOfABookIndex) {
    std::string dir = MakeScratchDir("damagedbook");
    std::string text = "<!DOCTYPE b [<!ELEMENT b - - (s+)><!ELEMENT s - - (#PCDATA)><!ATTLIST s k CDATA #IMPLIED>]><b>";
    const char* words[] = {"sun", "moon", "star", "sky", "sea", "tide", "wind", "rain"};
    uint32_t r = 99;
    for (int i = 0; i < 60; i++) {
        text += "<s k=\"" + std::to_string(i % 7) + "\">";
        for (int w = 0; w < 30; w++) {
            r = r * 1103515245u + 12345u;
            text += std::string(words[(r >> 8) % 8]) + ((r >> 16) % 9 == 0 ? ", " : " ");
        }
        text += "</s>";
    }
    WriteFile(dir + "/b.sgm", text + "</b>");
    std::string command = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook " + dir + "/b.sgm " + dir + " b > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    std::string idx = dir + "/books/b/index";
    _Et* et = ETnew(dir.c_str(), "b");
    ASSERT_NE(et, nullptr);
    const std::string dat = ReadFile(idx + "/index.dat"), voc = ReadFile(idx + "/vocab.dat");
    ASSERT_FALSE(dat.empty());
    const char* queries[] = {"sun", "sun moon", "s* and not tide", "<s k=3> containing sea", "sky in <s k>2>",
                             "rain within 4 words of wind", "<s> not directly containing star", "sea,"};
    double seconds = getenv("INDEX_DAMAGE_SECONDS") ? atof(getenv("INDEX_DAMAGE_SECONDS")) : 3.0;
    auto start = std::chrono::steady_clock::now();
    int opened = 0, rounds = 0;
    while (rounds < 20 || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        rounds++;
        std::string d = dat, v = voc;
        std::string& target = (rounds % 3 == 0) ? v : d;
        r = r * 1103515245u + 12345u;
        if (r % 5 == 0 && !target.empty()) {
            target.resize((r >> 8) % target.size());
        } else {
            int changes = 1 + (int)((r >> 8) % 8);
            for (int k = 0; k < changes && !target.empty(); k++) {
                r = r * 1103515245u + 12345u;
                size_t at = (r >> 4) % target.size();
                target[at] = (char)(r >> 24);
            }
        }
        WriteFile(idx + "/index.dat", d);
        WriteFile(idx + "/vocab.dat", v);
        _Index* index = INDEXnew(nullptr, idx.c_str(), 0, et);
        if (!index) continue;
        opened++;
        for (const char* q : queries) {
            int flags = 0;
            INDEXdestroyQuery(INDEXnewQuery(index, q, &flags));
        }
        INDEXdestroy(index);
    }
    EXPECT_GT(opened, 0);
    ETdestroy(et);
}

}  // namespace
