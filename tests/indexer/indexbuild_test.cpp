// Full-text index writer: record layout, word lists, wrap marks, flush log, runs and merge, read back
// through the record base and checked against a model.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <map>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

#include "base/chartab.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "engine/ibase.h"
#include "indexer/indexbuild.h"
#include "support/writecheck.h"

namespace {

struct Hit {
    uint32_t id;
    uint32_t value;
    bool operator==(const Hit& o) const { return id == o.id && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << "(" << h.id << "," << h.value << ")"; }

// What a key's record holds: -1 absent, else the hits decoded from its data or its inline pair.
struct Record {
    int status;  // IBASE_MATCH_* or the data length
    std::vector<Hit> hits;
};

// Decodes record data group by group: group k holds ids of k + 1 bytes. Fails the test on a bad length.
std::vector<Hit> DecodeGroups(const unsigned char* d, int length) {
    std::vector<Hit> hits;
    int pos = 0;
    for (int k = 0; k < 4 && pos < length; k++) {
        EXPECT_LE(pos + 4, length);
        uint32_t n = ((uint32_t)d[pos] << 24) | (d[pos + 1] << 16) | (d[pos + 2] << 8) | d[pos + 3];
        pos += 4;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t id = 0;
            for (int b = 0; b <= k; b++) id = (id << 8) | d[pos++];
            uint32_t v = (d[pos] << 8) | d[pos + 1];
            pos += 2;
            hits.push_back({id, v});
        }
    }
    EXPECT_EQ(pos, length);
    return hits;
}

Record ReadRecord(_Ibase* ib, const std::string& key) {
    char* data = nullptr;
    long v1 = 0, v2 = 0;
    Record r;
    r.status = IBASEmatchSmallRec(ib, key.data(), (int)key.size(), &data, &v1, &v2);
    if (r.status == IBASE_MATCH_INLINE) r.hits.push_back({(uint32_t)v2, (uint32_t)v1});
    if (r.status >= 0) {
        r.hits = DecodeGroups((const unsigned char*)data, r.status);
        OSfree(data);
    }
    return r;
}

std::string Key(int kind, const std::string& text) { return std::string(1, (char)kind) + text; }

// "key\0count\n" lines of vocab.dat.
std::map<std::string, long> ReadVocab(const std::string& path) {
    std::string text = ReadFile(path);
    std::map<std::string, long> out;
    std::string previous;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nul = text.find('\0', pos);
        size_t nl = text.find('\n', nul);
        EXPECT_NE(nul, std::string::npos);
        EXPECT_NE(nl, std::string::npos);
        std::string key = text.substr(pos, nul - pos);
        EXPECT_TRUE(previous.empty() || previous < key) << "vocabulary out of order at " << key;
        previous = key;
        out[key] = atol(text.substr(nul + 1, nl - nul - 1).c_str());
        pos = nl + 1;
    }
    return out;
}

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

class IndexBuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OSinitData(TAVORIN_DATA_DIR);
        STRinit();
    }
    // A fresh index directory and a started build on it.
    _IndexBuild* Start(const std::string& name, long limit = 0) {
        dir = MakeScratchDir(name);
        _IndexBuild* b = INDEXnewBuild(dir.c_str());
        EXPECT_NE(b, nullptr);
        INDEXsetInformational(b, 0);
        if (limit) INDEXsetMemoryLimit(b, limit);
        EXPECT_EQ(INDEXstart(b, 1, nullptr, nullptr), 0);
        return b;
    }
    _Ibase* Open() { return IBASEnewRead((dir + "/index.dat").c_str()); }
    std::string dir;
};

}  // namespace

// Data layout of one key: inline pairs, classes of id sizes, records without data.
TEST_F(IndexBuildTest, RecordLayouts) {
    _IndexBuild* b = Start("layout");
    INDEXaddWord(b, "one", 1, 7, 12);          // a single posting: inline
    INDEXaddWord(b, "zero", 2, 9, 0);           // a single posting of value 0: a one-entry data record
    INDEXaddWord(b, "near", 1, 5, 1);
    INDEXaddWord(b, "near", 1, 300, 2);         // classes 1 and 2
    INDEXaddWord(b, "far", 1, 5, 3);
    INDEXaddWord(b, "far", 1, 40000, 4);        // classes 1 and 3, empty class 2 between
    INDEXaddWord(b, "Mixed", 1, 2, 5);          // lower-cased
    INDEXaddWord(b, "only", 5, 3, 6);           // vocabulary only
    INDEXaddWord(b, "Para", 3, 10, 14);         // element type: span 14 - 10 + 1
    INDEXaddWord(b, "Big", 3, 10, 40000);       // span above 32,766: 0
    INDEXaddWord(b, "Counted", 6, 3, 70000);    // a count: stored as a word, clamped to 16 bits
    INDEXaddWord(b, "Counted", 6, 8, 40000);    // a count is no position: neither wrapped nor marked
    INDEXaddWord(b, "Kinds", 7, 3, 12);         // an element type with a count, not a span
    INDEXaddWord(b, "odd\r\nkey", 1, 4, 1);     // line ends become blanks
    std::string longWord(400, 'w');
    INDEXaddWord(b, longWord.c_str(), 1, 4, 2);  // cut to 255 key bytes
    // Postings of one key arrive out of element order (a parent's text after its child's).
    INDEXaddWord(b, "back", 1, 20, 50);
    INDEXaddWord(b, "back", 1, 19, 51);
    INDEXaddWord(b, "back", 1, 20, 49);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);

    _Ibase* ib = Open();
    ASSERT_NE(ib, nullptr);
    Record one = ReadRecord(ib, Key(1, "one"));
    EXPECT_EQ(one.status, IBASE_MATCH_INLINE);
    EXPECT_EQ(one.hits, (std::vector<Hit>{{7, 12}}));
    Record zero = ReadRecord(ib, Key(2, "zero"));
    EXPECT_EQ(zero.status, 7);
    EXPECT_EQ(zero.hits, (std::vector<Hit>{{9, 0}}));
    Record near = ReadRecord(ib, Key(1, "near"));
    EXPECT_EQ(near.status, 15);
    EXPECT_EQ(near.hits, (std::vector<Hit>{{5, 1}, {300, 2}}));
    Record far = ReadRecord(ib, Key(1, "far"));
    EXPECT_EQ(far.status, 20);
    EXPECT_EQ(far.hits, (std::vector<Hit>{{5, 3}, {40000, 4}}));
    EXPECT_EQ(ReadRecord(ib, Key(1, "mixed")).hits, (std::vector<Hit>{{2, 5}}));
    EXPECT_EQ(ReadRecord(ib, Key(1, "Mixed")).status, IBASE_MATCH_ABSENT);
    EXPECT_EQ(ReadRecord(ib, Key(1, "only")).status, IBASE_MATCH_NO_DATA);
    EXPECT_EQ(ReadRecord(ib, Key(3, "para")).hits, (std::vector<Hit>{{10, 5}}));
    EXPECT_EQ(ReadRecord(ib, Key(3, "big")).hits, (std::vector<Hit>{{10, 0}}));
    EXPECT_EQ(ReadRecord(ib, Key(1, "counted")).hits, (std::vector<Hit>{{3, 65535}, {8, 40000}}));
    EXPECT_EQ(ReadRecord(ib, Key(3, "kinds")).hits, (std::vector<Hit>{{3, 12}}));
    EXPECT_EQ(ReadRecord(ib, Key(4, "WRAP")).status, IBASE_MATCH_ABSENT);
    EXPECT_EQ(ReadRecord(ib, Key(1, "odd  key")).hits, (std::vector<Hit>{{4, 1}}));
    EXPECT_EQ(ReadRecord(ib, Key(1, std::string(254, 'w'))).hits, (std::vector<Hit>{{4, 2}}));
    EXPECT_EQ(ReadRecord(ib, Key(1, "back")).hits, (std::vector<Hit>{{19, 51}, {20, 49}, {20, 50}}));
    IBASEdestroyRead(ib);

    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    EXPECT_EQ(vocab[Key(1, "only")], 0);
    EXPECT_EQ(vocab[Key(1, "back")], 3);
    EXPECT_EQ(vocab.count(Key(1, std::string(254, 'w'))), 1u);
    // A build written from memory: the log's first line, two MERGE lines and DONE; no other file.
    std::string log = ReadFile(dir + "/index.log");
    EXPECT_EQ(log.rfind("<MKLOG name='", 0), 0u);
    EXPECT_NE(log.find("\nMERGE vocab.dat :   1 files"), std::string::npos);
    EXPECT_NE(log.find("\nMERGE index.dat :   1 files"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 17), "DONE MAKING BOOK\n");
    EXPECT_EQ(log.find("FLUSH"), std::string::npos);
    EXPECT_FALSE(Exists(dir + "/index.1") || Exists(dir + "/vocab.1") || Exists(dir + "/vocab.bwd"));
}

TEST_F(IndexBuildTest, StopGoListsWrapMarksAndAccents) {
    std::string lists = MakeScratchDir("wordlists");
    WriteFile(lists + "/stop", "The\nof\n");
    WriteFile(lists + "/go", "apple\npear\n");
    _IndexBuild* b = Start("lists");
    ASSERT_EQ(INDEXbuildStopListTable(b, (lists + "/stop").c_str()), 2);
    EXPECT_EQ(INDEXbuildGoListTable(b, (lists + "/missing").c_str()), -1);
    EXPECT_EQ(INDEXaddWord(b, "THE", 1, 3, 1), 1);
    EXPECT_EQ(INDEXaddWord(b, "of", 9, 3, 1), 1);
    EXPECT_EQ(INDEXaddWord(b, "tree", 1, 3, 2), 0);
    // One word 40,000 times in one element: one mark where its position reaches 32,768.
    for (long pos = 1; pos <= 40000; pos++) ASSERT_EQ(INDEXaddWord(b, "again", 1, 4, pos), 0);
    // The next book's positions start again and get their own mark.
    INDEXresetWrap(b);
    for (long pos = 1; pos <= 33000; pos++) ASSERT_EQ(INDEXaddWord(b, "again", 1, 9, pos), 0);
    INDEXaddWord(b, "cafe", 1, 5, 1);
    INDEXaddWord(b, "caf\xe9", 1, 5, 2);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);

    _Ibase* ib = Open();
    EXPECT_EQ(ReadRecord(ib, Key(1, "the")).status, IBASE_MATCH_NO_DATA);
    EXPECT_EQ(ReadRecord(ib, Key(9, "of")).status, IBASE_MATCH_ABSENT);
    EXPECT_EQ(ReadRecord(ib, Key(4, "WRAP")).hits, (std::vector<Hit>{{4, 0}, {9, 0}}));
    Record again = ReadRecord(ib, Key(1, "again"));
    ASSERT_EQ(again.hits.size(), 73000u);
    EXPECT_EQ(again.hits[32766], (Hit{4, 32767}));
    EXPECT_EQ(again.hits[32767], (Hit{4, 0}));  // position 32,768 stored modulo 32,768
    EXPECT_EQ(again.hits[40000], (Hit{9, 1}));
    // Accent records: the table, and cafe with its accented spelling.
    char* table = nullptr;
    std::string stringKey = Key(4, "STRING");
    EXPECT_EQ(IBASEmatchSmallRec(ib, stringKey.data(), (int)stringKey.size(), &table, nullptr, nullptr), 256);
    EXPECT_EQ((unsigned char)table[0xe9], 'e');
    OSfree(table);
    char* variants = nullptr;
    std::string cafeKey = Key(11, "cafe");
    int n = IBASEmatchSmallRec(ib, cafeKey.data(), (int)cafeKey.size(), &variants, nullptr, nullptr);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(variants, 4), "caf\xe9");
    OSfree(variants);
    IBASEdestroyRead(ib);
    EXPECT_EQ(ReadVocab(dir + "/vocab.dat")[Key(1, "the")], 0);

    // With a go list, a word outside it is listed with the count 0 and has no postings.
    _IndexBuild* g = Start("golist");
    ASSERT_EQ(INDEXbuildGoListTable(g, (lists + "/go").c_str()), 2);
    EXPECT_EQ(INDEXaddWord(g, "Apple", 1, 2, 1), 0);
    EXPECT_EQ(INDEXaddWord(g, "plum", 1, 2, 2), 1);
    ASSERT_EQ(INDEXend(g), 0);
    INDEXdestroy(g);
    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    EXPECT_EQ(vocab[Key(1, "apple")], 1);
    EXPECT_EQ(vocab.count(Key(1, "plum")), 1u);
    EXPECT_EQ(vocab[Key(1, "plum")], 0);
}

TEST_F(IndexBuildTest, SettingsAndFlushLogState) {
    _IndexBuild* b = Start("settings");
    long used = -1, limit = 0;
    INDEXsetMemoryLimit(b, 50000);
    INDEXinqMemory(b, &used, &limit);
    EXPECT_EQ(limit, INDEX_DEFAULT_MEMORY);
    INDEXsetMemoryLimit(b, 60000);
    INDEXinqMemory(b, &used, &limit);
    EXPECT_EQ(limit, 60000);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(INDEXinqMemory(nullptr, &used, &limit), 0);
    EXPECT_STREQ(_INDEXfilename(b, 5, 1000), "");
    EXPECT_EQ(std::string(_INDEXfilename(b, 5, 3)), dir + "/index.3");
    EXPECT_EQ(INDEXsanity(b), 1);
    // A few thousand words under 60,000 bytes make several runs, logged as FLUSH 2, 3, ...
    char word[32];
    for (int i = 0; i < 6000; i++) {
        snprintf(word, sizeof word, "w%d", i % 1500);
        ASSERT_EQ(INDEXaddWord(b, word, 1, 2 + i / 10, i + 1), 0);
    }
    int runs = INDEXinqRuns(b);
    EXPECT_GE(runs, 3);
    EXPECT_TRUE(Exists(dir + "/index.1") && Exists(dir + "/vocab.1"));
    std::string log = ReadFile(dir + "/index.log");
    EXPECT_NE(log.find("\nFLUSH    2: Element "), std::string::npos);
    EXPECT_NE(log.find("\nFLUSH    3: Element "), std::string::npos);
    // Reopening the log mid-build reports the element of the last flush.
    _IndexBuild* again = INDEXnewBuild(dir.c_str());
    long element = 0, value = 0;
    EXPECT_EQ(INDEXstart(again, 0, &element, &value), 1);
    EXPECT_GT(element, 1);
    INDEXdestroy(again);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    for (int r = 1; r <= runs + 1; r++) EXPECT_FALSE(Exists(dir + "/index." + std::to_string(r))) << r;
    log = ReadFile(dir + "/index.log");
    EXPECT_NE(log.find("MERGE index.dat"), std::string::npos);
    _IndexBuild* done = INDEXnewBuild(dir.c_str());
    EXPECT_EQ(INDEXstart(done, 0, &element, &value), 2);  // the DONE line ends the log
    INDEXdestroy(done);
    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    EXPECT_EQ(vocab.size(), 1500u);
    EXPECT_EQ(vocab[Key(1, "w7")], 4);
    // A log that is not one is refused.
    WriteFile(dir + "/index.log", "garbage\n");
    _IndexBuild* bad = INDEXnewBuild(dir.c_str());
    EXPECT_EQ(INDEXstart(bad, 0, &element, &value), -1);
    INDEXdestroy(bad);
    EXPECT_EQ(INDEXnewBuild((dir + "/missing").c_str()), nullptr);
}

// Keys cut at 255 bytes keep whole double-byte characters in Shift-JIS text (single-byte text is cut at the
// byte); punctuation that is the first to reach a wrap position marks it on its own element.
// The variants of one accent-free form are listed in key order, once each, with a word of another form
// sorting between them in key order; a form without variants gets no record.
TEST_F(IndexBuildTest, AccentVariantsInKeyOrder) {
    _IndexBuild* b = Start("variants");
    for (const char* w : {"r\xe9sum\xe9", "resumes", "resume", "r\xe9sume", "resum\xe9", "r\xe9sume", "naive"})
        ASSERT_EQ(INDEXaddWord(b, w, 1, 3, 1), 0);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    _Ibase* ib = Open();
    ASSERT_NE(ib, nullptr);
    struct {
        const char* form;
        const char* variants;  // null: no record
    } cases[] = {{"resume", "resum\xe9r\xe9sumer\xe9sum\xe9"}, {"resumes", nullptr}, {"naive", nullptr}};
    for (auto& c : cases) {
        std::string key = Key(11, c.form);
        char* data = nullptr;
        int n = IBASEmatchSmallRec(ib, key.data(), (int)key.size(), &data, nullptr, nullptr);
        if (!c.variants) {
            EXPECT_EQ(n, IBASE_MATCH_ABSENT) << c.form;
            continue;
        }
        ASSERT_GT(n, 0) << c.form;
        EXPECT_EQ(std::string(data, (size_t)n), c.variants);
        OSfree(data);
    }
    IBASEdestroyRead(ib);
}

// Keys alike in their first bytes and told apart only further on (where a word table keeps only a key's
// head beside its hash) stay distinct keys with their own postings, across growths of the table.
TEST_F(IndexBuildTest, KeysAlikeInTheirFirstBytesStayApart) {
    _IndexBuild* b = Start("alike");
    std::vector<std::string> words;
    for (size_t length : {7, 8, 9, 10, 16, 17, 20, 23, 24, 40, 254})
        for (char last : {'x', 'y'}) words.push_back(std::string(length - 1, 'a') + last);
    uint32_t id = 2;
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < words.size(); i++) {
            ASSERT_EQ(INDEXaddWord(b, words[i].c_str(), 1, (long)id, (long)(i + 1)), 0);
            // Other words between, enough to make the table grow several times.
            for (int k = 0; k < 40; k++)
                ASSERT_EQ(INDEXaddWord(b, ("w" + std::to_string(round * 1000 + i * 40 + k)).c_str(), 1, (long)id, 1), 0);
            id++;
        }
    }
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    _Ibase* ib = Open();
    ASSERT_NE(ib, nullptr);
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t first = 2 + (uint32_t)i, step = (uint32_t)words.size();
        std::vector<Hit> want = {{first, (uint32_t)i + 1}, {first + step, (uint32_t)i + 1}, {first + 2 * step, (uint32_t)i + 1}};
        EXPECT_EQ(ReadRecord(ib, Key(1, words[i])).hits, want) << words[i].size() << " " << words[i].back();
    }
    IBASEdestroyRead(ib);
    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    EXPECT_EQ(vocab.size(), words.size() + 3 * words.size() * 40);
}

// The word table's hash of a key: its bytes zero-padded to whole 8-byte words, one multiply a word.
uint32_t TableHash(const std::string& key) {
    std::string padded = key + std::string(8, '\0');
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)key.size();
    for (size_t i = 0; i < key.size(); i += 8) {
        uint64_t w;
        memcpy(&w, padded.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    return (uint32_t)(h ^ (h >> 32));
}

// Two words of one length whose keys (kind byte 1 and the text) have the same hash in the word table:
// found among words that share a head of `length` - 8 letters and end in 8 random characters that
// lower-casing leaves alone (a collision turns up after some 10^5 words).
std::pair<std::string, std::string> SameHashWords(size_t length) {
    std::string alphabet;
    for (char c = '!'; c <= '~'; c++)
        if (c < 'A' || c > 'Z') alphabet += c;
    std::mt19937 rng(7);
    std::unordered_map<uint32_t, std::string> seen;
    std::string head(length - 8, 'q');
    for (;;) {
        std::string w = head;
        for (int k = 0; k < 8; k++) w += alphabet[rng() % alphabet.size()];
        uint32_t h = TableHash(Key(1, w));
        auto it = seen.find(h);
        if (it != seen.end() && it->second != w) return {it->second, w};
        seen[h] = w;
    }
}

// Words whose keys collide in the word table's hash are still told apart, whether they differ within the
// head a table slot holds or only after it.
TEST_F(IndexBuildTest, WordsOfOneHashStayApart) {
    for (size_t length : {12, 40}) {
        std::pair<std::string, std::string> pair = SameHashWords(length);
        _IndexBuild* b = Start("hash" + std::to_string(length));
        ASSERT_EQ(INDEXaddWord(b, pair.first.c_str(), 1, 2, 1), 0);
        ASSERT_EQ(INDEXaddWord(b, pair.second.c_str(), 1, 3, 1), 0);
        ASSERT_EQ(INDEXaddWord(b, pair.first.c_str(), 1, 4, 1), 0);
        ASSERT_EQ(INDEXend(b), 0);
        INDEXdestroy(b);
        _Ibase* ib = Open();
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(ReadRecord(ib, Key(1, pair.first)).hits, (std::vector<Hit>{{2, 1}, {4, 1}})) << length;
        EXPECT_EQ(ReadRecord(ib, Key(1, pair.second)).hits, (std::vector<Hit>{{3, 1}})) << length;
        IBASEdestroyRead(ib);
    }
}

TEST_F(IndexBuildTest, CutKeysAndPunctuationAtAWrap) {
    std::string sjis = "a";
    for (int i = 0; i < 150; i++) sjis += "\x82\xa0";  // hiragana, lead byte then trail byte
    struct {
        int codeset;
        size_t keyLength;
    } cases[] = {{OS_CODESET_SJIS, 254}, {0, 255}};
    for (auto& c : cases) {
        _IndexBuild* b = Start("cut" + std::to_string(c.codeset));
        INDEXsetCodeset(b, c.codeset);
        ASSERT_EQ(INDEXaddWord(b, sjis.c_str(), 1, 2, 1), 0);
        ASSERT_EQ(INDEXend(b), 0);
        INDEXdestroy(b);
        std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
        ASSERT_EQ(vocab.size(), 1u);
        EXPECT_EQ(vocab.begin()->first, Key(1, sjis.substr(0, c.keyLength - 1))) << c.codeset;
    }

    _IndexBuild* b = Start("puncwrap");
    ASSERT_EQ(INDEXaddWord(b, "word", 1, 2, 32767), 0);
    ASSERT_EQ(INDEXaddWord(b, "--", 8, 3, 32768), 0);  // a text of punctuation only
    ASSERT_EQ(INDEXaddWord(b, "next", 1, 4, 32769), 0);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    _Ibase* ib = Open();
    EXPECT_EQ(ReadRecord(ib, Key(4, "WRAP")).hits, (std::vector<Hit>{{3, 0}}));
    EXPECT_EQ(ReadRecord(ib, Key(8, "--")).hits, (std::vector<Hit>{{3, 0}}));
    IBASEdestroyRead(ib);
}

// A build whose process ended after some runs is taken up again from its flush log: the next run gets the
// next number and the merge finds every run.
TEST_F(IndexBuildTest, ResumedBuildMergesEveryRun) {
    _IndexBuild* b = Start("resume", 60000);
    char word[32];
    for (int i = 0; i < 6000; i++) {
        snprintf(word, sizeof word, "w%d", i % 1500);
        ASSERT_EQ(INDEXaddWord(b, word, 1, 2 + i / 10, i + 1), 0);
    }
    int runs = INDEXinqRuns(b);
    ASSERT_GE(runs, 2);
    INDEXdestroy(b);  // the words still in memory are lost, as in a crash
    _IndexBuild* again = INDEXnewBuild(dir.c_str());
    INDEXsetInformational(again, 0);
    long element = 0, value = 0;
    ASSERT_EQ(INDEXstart(again, 0, &element, &value), 1);
    EXPECT_EQ(INDEXinqRuns(again), runs);
    ASSERT_EQ(INDEXaddWord(again, "resumed", 1, element + 1, 9000), 0);
    ASSERT_EQ(INDEXend(again), 0);
    INDEXdestroy(again);
    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    EXPECT_EQ(vocab[Key(1, "resumed")], 1);
    // Every posting up to the last flush is kept: the flush came with word i, whose element is 2 + i / 10.
    long total = 0;
    for (auto& v : vocab) total += v.first == Key(1, "resumed") ? 0 : v.second;
    EXPECT_GE(total, (element - 2) * 10 + 1);
    EXPECT_LE(total, (element - 2) * 10 + 10);
    for (int r = 1; r <= runs + 1; r++) EXPECT_FALSE(Exists(dir + "/index." + std::to_string(r))) << r;
}

// A run that is missing or damaged, at its first key or at a later one, fails the merge and leaves the runs
// in place for another try.
TEST_F(IndexBuildTest, MissingOrDamagedRunFailsTheMerge) {
    struct Case {
        const char* name;
        const char* run;        // the run file changed
        bool remove;
        int cut;                // bytes kept (-1: all)
        std::string appended;
    } cases[] = {
        {"vocab run missing", "vocab.1", true, -1, ""},
        {"vocab key too long at the start", "vocab.1", false, 0, std::string(300, 'x') + "\n"},
        {"vocab key too long later", "vocab.1", false, -1, std::string(300, 'z') + "\n"},
        {"index run missing", "index.1", true, -1, ""},
        {"index run cut in its first key", "index.1", false, 1, ""},
        {"index run cut in a later key", "index.1", false, -1, "\x01"},
    };
    for (const Case& c : cases) {
        _IndexBuild* b = Start(std::string("damaged") + std::to_string(&c - cases), 60000);
        char word[32];
        for (int i = 0; INDEXinqRuns(b) < 2; i++) {
            snprintf(word, sizeof word, "w%d", i % 1500);
            ASSERT_EQ(INDEXaddWord(b, word, 1, 2 + i / 10, i + 1), 0);
        }
        std::string path = dir + "/" + c.run;
        if (c.remove) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            std::string text = ReadFile(path);
            ASSERT_GT(text.size(), 2u);
            if (c.cut >= 0) text.resize((size_t)c.cut);
            WriteFile(path, text + c.appended);
        }
        EXPECT_EQ(INDEXend(b), -1) << c.name;
        INDEXdestroy(b);
        EXPECT_TRUE(Exists(dir + "/index.2") && Exists(dir + "/vocab.2")) << c.name;
    }
}

// One key with the same element in two runs, the later value smaller: the merge orders them by value, as
// the build in memory does. The inputs kept in fixtures/indexwrite-fuzz (findings of
// fuzz/indexwrite_fuzz.cpp) give the same files in memory and through runs.
TEST_F(IndexBuildTest, RunsMergeByElementThenValue) {
    _IndexBuild* b = Start("mergeorder", 60000);
    ASSERT_EQ(INDEXaddWord(b, "n=v", 2, 5, 9), 0);
    char word[32];
    for (int i = 0; INDEXinqRuns(b) == 0; i++) {
        snprintf(word, sizeof word, "w%d", i);
        ASSERT_EQ(INDEXaddWord(b, word, 1, 6, i + 1), 0);
    }
    ASSERT_EQ(INDEXaddWord(b, "n=v", 2, 5, 3), 0);
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    _Ibase* ib = Open();
    EXPECT_EQ(ReadRecord(ib, Key(2, "n=v")).hits, (std::vector<Hit>{{5, 3}, {5, 9}}));
    IBASEdestroyRead(ib);

    std::string fixtures = std::string(TAVORIN_SOURCE_DIR) + "/tests/indexer/fixtures/indexwrite-fuzz";
    DIR* d = opendir(fixtures.c_str());
    ASSERT_NE(d, nullptr);
    int inputs = 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string in = ReadFile(fixtures + "/" + e->d_name);
        EXPECT_EQ(WriteCheck(MakeScratchDir("writecheck"), (const uint8_t*)in.data(), in.size()), "") << e->d_name;
        inputs++;
    }
    closedir(d);
    EXPECT_GT(inputs, 0);
}

namespace {

// A generated collection of books: each book a range of element ids, words at book-wide positions, some
// text of a parent after its child's, books longer than 32,767 words. Feeds a build and a model at once.
struct Corpus {
    std::unordered_map<std::string, std::vector<std::pair<uint64_t, Hit>>> model;  // key -> (order, stored hit)
    std::vector<Hit> wraps;
    bool record = true;  // keep the model (off for a second build of the same corpus)

    static std::string WordOf(uint32_t r) {
        static const char* syll[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "gu"};
        std::string w;
        do {
            w += syll[r % 10];
            r /= 10;
        } while (r);
        return w;
    }

    void Feed(_IndexBuild* b, long totalWords, int books) {
        std::mt19937 rng(1234);
        uint32_t id = 2;
        long perBook = totalWords / books;
        for (int book = 0; book < books; book++) {
            INDEXresetWrap(b);
            long nextWrap = 32768;
            long words = book % 3 == 0 ? perBook * 2 : perBook / 2;  // some long books, some short
            uint32_t pos = 1;
            uint32_t bookStart = id;
            while ((long)pos <= words) {
                uint32_t parent = id++;
                Add(b, "section", 3, parent, parent + 2);
                Add(b, "level=" + std::to_string(rng() % 5), 2, parent, 1);
                int before = 1 + rng() % 40, child = 1 + rng() % 40, after = rng() % 5;
                uint32_t childId = id++;
                Add(b, "para", 3, childId, childId);
                id++;  // an element without words
                for (int part = 0; part < 3; part++) {
                    uint32_t e = part == 1 ? childId : parent;
                    int n = part == 0 ? before : (part == 1 ? child : after);
                    for (int i = 0; i < n; i++, pos++) {
                        // Zipf-like choice of words.
                        uint32_t r = (uint32_t)(std::exp(std::uniform_real_distribution<double>(0, 9.5)(rng)));
                        if (record && (long)pos >= nextWrap) {
                            nextWrap += 32768;
                            wraps.push_back({e, 0});
                        }
                        Add(b, WordOf(r), 1, e, pos);
                    }
                }
            }
            (void)bookStart;
        }
    }

    void Add(_IndexBuild* b, const std::string& text, int kind, uint32_t id, uint32_t value) {
        ASSERT_EQ(INDEXaddWord(b, text.c_str(), kind, id, value), 0);
        if (!record) return;
        uint32_t stored = kind == 1 ? (value & 0x7fff) : (kind == 3 ? value - id + 1 : value);
        model[Key(kind, text)].push_back({((uint64_t)id << 32) | value, {id, stored}});
    }
};

}  // namespace

// A million words indexed in memory and through many runs: identical files, and every key as the model
// says, in element and position order.
TEST_F(IndexBuildTest, RoundTripInMemoryAndThroughRuns) {
    Corpus memory, runs;
    _IndexBuild* a = Start("rt_memory", 1L << 30);
    std::string memDir = dir;
    memory.Feed(a, 1000000, 6);
    EXPECT_EQ(INDEXinqRuns(a), 0);
    ASSERT_EQ(INDEXend(a), 0);
    INDEXdestroy(a);

    _IndexBuild* c = Start("rt_runs", 1500000);
    runs.record = false;
    runs.Feed(c, 1000000, 6);
    EXPECT_GE(INDEXinqRuns(c), 5);
    ASSERT_EQ(INDEXend(c), 0);
    INDEXdestroy(c);

    EXPECT_TRUE(ReadFile(memDir + "/vocab.dat") == ReadFile(dir + "/vocab.dat"));
    std::string x = ReadFile(memDir + "/index.dat"), y = ReadFile(dir + "/index.dat");
    ASSERT_EQ(x.size(), y.size());
    x.replace(12, 4, 4, '\0');  // the closing time
    y.replace(12, 4, 4, '\0');
    EXPECT_TRUE(x == y) << "index.dat differs between the two builds";

    _Ibase* ib = Open();
    ASSERT_NE(ib, nullptr);
    std::map<std::string, long> vocab = ReadVocab(dir + "/vocab.dat");
    long total = 0;
    for (auto& entry : memory.model) {
        std::vector<std::pair<uint64_t, Hit>> expect = entry.second;
        std::stable_sort(expect.begin(), expect.end(), [](auto& p, auto& q) { return p.first < q.first; });
        std::vector<Hit> want;
        for (auto& p : expect) want.push_back(p.second);
        Record got = ReadRecord(ib, entry.first);
        ASSERT_EQ(got.hits, want) << "key " << entry.first.substr(1);
        ASSERT_EQ(vocab[entry.first], (long)want.size());
        if (entry.first[0] == 1) total += (long)want.size();
    }
    EXPECT_GE(total, 1000000);
    EXPECT_EQ(ReadRecord(ib, Key(4, "WRAP")).hits, memory.wraps);
    EXPECT_GE(memory.wraps.size(), 10u);
    IBASEdestroyRead(ib);
    EXPECT_EQ(vocab.size(), memory.model.size() + 1);  // and the WRAP key
}

// The 16 bits stored for a value, whatever the value's size: positions keep their low 15 bits, other values
// are clamped to 0..65535 from their full width (a negative count or one past 32 bits too), and postings of
// one id stay in the order of their full values. Each value is also added after a posting of a later id
// (the key's postings then come out of order and are sorted when written), with the same 16 bits.
TEST_F(IndexBuildTest, StoredValuesFollowTheFullValue) {
    struct Case {
        const char* word;
        int kind;
        long value;
        uint32_t stored;
    } cases[] = {
        {"pos", 1, 32767, 32767},         {"posx", 1, 32768 + 5, 5},         {"cnt", 6, 32768, 32768},
        {"cntneg", 6, -5, 0},             {"cnthuge", 6, 4294967301L, 65535}, {"cntedge", 6, 65535, 65535},
        {"cntover", 6, 65536, 65535},     {"attr", 2, 1, 1},                  {"attrneg", 2, -70000, 0},
        {"kindneg", 7, -1, 0},            {"kindbig", 7, 2147483648L, 65535},
    };
    _IndexBuild* b = Start("stored");
    for (const Case& c : cases) {
        ASSERT_EQ(INDEXaddWord(b, c.word, c.kind, 3, c.value), 0) << c.word;
        ASSERT_EQ(INDEXaddWord(b, c.word, c.kind, 9, 1), 0) << c.word;  // two postings: a data record
        std::string late = std::string(c.word) + "late";
        ASSERT_EQ(INDEXaddWord(b, late.c_str(), c.kind, 9, 1), 0) << late;
        ASSERT_EQ(INDEXaddWord(b, late.c_str(), c.kind, 3, c.value), 0) << late;
    }
    ASSERT_EQ(INDEXend(b), 0);
    INDEXdestroy(b);
    _Ibase* ib = Open();
    ASSERT_NE(ib, nullptr);
    for (const Case& c : cases) {
        int kind = c.kind == 6 ? 1 : (c.kind == 7 ? 3 : c.kind);
        std::vector<Hit> want{{3, c.stored}, {9, 1}};
        EXPECT_EQ(ReadRecord(ib, Key(kind, c.word)).hits, want) << c.word;
        EXPECT_EQ(ReadRecord(ib, Key(kind, std::string(c.word) + "late")).hits, want) << c.word << "late";
    }
    IBASEdestroyRead(ib);
}
