// Record bases: the writer's files read back by the reader, both insertion modes, restructuring and
// rehashing, the file format's fixed points, and damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/ilist.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "engine/ibase.h"
#include "engine/ibaseint.h"

namespace {

// What a record should read back as.
struct Expect {
    enum Kind { DATA, NO_DATA, INLINE } kind;
    std::string data;
    long v1, v2;
    Expect(Kind k = DATA, std::string d = "", long a = 0, long b = 0) : kind(k), data(std::move(d)), v1(a), v2(b) {}
};

// Looks a key up and compares it with the expectation; empty data is accepted as "no data" too, since an
// appended record without data has none while an inserted one has an empty area.
::testing::AssertionResult Reads(_Ibase* ib, const std::string& key, const Expect& e) {
    char* data = nullptr;
    long v1 = -7, v2 = -7;
    int r = IBASEmatchSmallRec(ib, key.data(), (int)key.size(), &data, &v1, &v2);
    if (key.empty()) r = IBASEmatchSmallRec(ib, "", 0, &data, &v1, &v2);
    std::string got = data ? std::string(data, r > 0 ? r : 0) : std::string();
    OSfree(data);
    switch (e.kind) {
    case Expect::INLINE:
        if (r == IBASE_MATCH_INLINE && v1 == e.v1 && v2 == e.v2) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "inline expected, got " << r << " " << v1 << " " << v2;
    case Expect::NO_DATA:
        if (r == IBASE_MATCH_NO_DATA || r == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no data expected, got " << r;
    case Expect::DATA:
        if (e.data.empty() && r == IBASE_MATCH_NO_DATA) return ::testing::AssertionSuccess();
        if (r == (int)e.data.size() && got == e.data) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "data of " << e.data.size() << " bytes expected, got " << r;
    }
    return ::testing::AssertionFailure();
}

int Add(_Ibase* ib, const std::string& key, const Expect& e) {
    if (e.kind == Expect::INLINE) return IBASEaddRec(ib, key.data(), (int)key.size(), nullptr, 0, e.v1, e.v2);
    return IBASEaddRec(ib, key.data(), (int)key.size(), e.data.data(), (int)e.data.size(), 0, 0);
}

// Every record in key order, through the merged walk.
std::vector<std::string> AllKeys(_Ibase* ib) {
    std::vector<std::string> keys;
    IbaseCursor* c = _IBASEnewCursor(ib);
    EXPECT_NE(c, nullptr);
    const char* k;
    int kl;
    int r;
    while ((r = _IBASEnextCursor(c, &k, &kl, nullptr)) == 1) keys.emplace_back(k, (size_t)kl);
    EXPECT_EQ(r, 0);
    _IBASEdestroyCursor(c);
    return keys;
}

std::string Bytes(const std::string& path) { return ReadFile(path); }

void Put(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

uint32_t Word(const std::string& s, size_t at) { return _IBASEword((const unsigned char*)s.data() + at); }

void PutWord(std::string& s, size_t at, uint32_t v) { _IBASEputWord((unsigned char*)&s[at], v); }

}  // namespace

// Each test works in a folder of its own: restructuring writes "index.tmp" beside the file.
class Ibase : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(Ibase, KeyOrderAndHash) {
    EXPECT_LT(IBASEbcomp("ab", 2, "abc", 3), 0);
    EXPECT_GT(IBASEbcomp("\xe9", 1, "z", 1), 0);  // unsigned bytes
    EXPECT_EQ(IBASEbcomp("", 0, "", 0), 0);
    EXPECT_EQ(IBASEbcomp("abd", 3, "abc", 3), 1);
    // Known answers, bytes above 0x7F sign-extended.
    struct {
        std::string key;
        uint32_t b266, b16000;
    } cases[] = {{"\xe9", 129, 209}, {"abc", 235, 3179}, {"\x01word", 123, 8557},
                 {std::string("\x80\xff\x7f\x00hello", 9), 85, 9887}};
    for (auto& c : cases) {
        EXPECT_EQ(_IBASEgetHashKey(c.key.data(), (int)c.key.size(), 266, 1), c.b266);
        EXPECT_EQ(_IBASEgetHashKey(c.key.data(), (int)c.key.size(), 16000, 1), c.b16000);
    }
    EXPECT_EQ(_IBASEgetHashKey("abc", 3, 0, 1), 0u);
    // The 16-byte mode ignores what follows the 16th byte.
    std::string a(16, 'q'), b = a;
    a += "one";
    b += "other";
    EXPECT_EQ(_IBASEgetHashKey(a.data(), (int)a.size(), 16000, IBASE_HASH_16),
              _IBASEgetHashKey(b.data(), (int)b.size(), 16000, IBASE_HASH_16));
}

TEST_F(Ibase, HeaderAndBucketCount) {
    struct {
        int hint;
        uint32_t buckets;
    } cases[] = {{0, 266}, {-5, 266}, {10, 1}, {15000, 1000}, {240000, 16000}, {1000000, 16000}};
    for (auto& c : cases) {
        _Ibase* ib = IBASEnew("h.ib", 1, c.hint, 1);
        ASSERT_NE(ib, nullptr);
        ASSERT_EQ(IBASEaddRec(ib, "k", 0, "v", 1, 0, 0), 0);
        ASSERT_EQ(IBASEdestroy(ib), 0);
        std::string f = Bytes("h.ib");
        ASSERT_GE(f.size(), 88u + 4 * c.buckets);
        EXPECT_EQ(f.substr(0, 8), "IBASE***");
        EXPECT_EQ(Word(f, 8), 0x00010604u);
        EXPECT_EQ(Word(f, 16), c.buckets) << c.hint;
        EXPECT_EQ(Word(f, 20), 1u);
        EXPECT_EQ(Word(f, 24), 1u);
        EXPECT_EQ(Word(f, 28), 1u);
        EXPECT_EQ(f.substr(32, 56), std::string(56, '\xA5'));
    }
    EXPECT_EQ(IBASEnew("h.ib", 2, 0, 1), nullptr);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_BAD_MODE);
}

TEST_F(Ibase, MagicAndVersionChecks) {
    _Ibase* ib = IBASEnew("v.ib", 1, 0, 1);
    ASSERT_EQ(IBASEaddRec(ib, "key", 0, "value", 5, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    std::string good = Bytes("v.ib");
    struct {
        size_t at;
        char byte;
        int code;
    } cases[] = {{7, '#', IBASE_BAD_MAGIC}, {8, 1, IBASE_BAD_MAGIC}, {11, 5, IBASE_BAD_VERSION},
                 {10, 7, IBASE_BAD_VERSION}, {9, 2, IBASE_BAD_VERSION}};
    for (auto& c : cases) {
        std::string bad = good;
        bad[c.at] = c.byte;
        Put("bad.ib", bad);
        EXPECT_EQ(IBASEnewRead("bad.ib"), nullptr);
        EXPECT_EQ(_IBASE__ERRNO, c.code);
        EXPECT_EQ(IBASEnew("bad.ib", 0, 0, 0), nullptr);
        _Ibase* r = IBASEnew15readOnly("bad.ib");
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(Reads(r, "key", {Expect::DATA, "value"}));
        IBASEdestroyRead(r);
    }
    // Version 0x00010600 .. 0x00010604 are all accepted.
    std::string older = good;
    older[11] = 0;
    Put("old.ib", older);
    _Ibase* r = IBASEnewRead("old.ib", 1);
    ASSERT_NE(r, nullptr);
    IBASEdestroyRead(r);
    EXPECT_EQ(IBASEnewRead("missing.ib"), nullptr);
}

// The inline pair: first value in the data-length word, the element id in the data-offset word with bit
// 31; a first value of 0 cannot be inline.
TEST_F(Ibase, InlinePairLayoutAndValueZero) {
    for (int lookup = 0; lookup <= 1; lookup++) {
        _Ibase* ib = IBASEnew("i.ib", 1, 15, lookup);  // one bucket
        ASSERT_NE(ib, nullptr);
        ASSERT_EQ(IBASEaddRec(ib, "\x01one", 0, nullptr, 0, 77, 123456), 0);
        ASSERT_EQ(IBASEaddRec(ib, "\x01two", 0, nullptr, 0, 0, 99), 0);
        long big = 0x7fffffffL;
        ASSERT_EQ(IBASEaddRec(ib, "\x01zz", 0, nullptr, 0, 0xffffffffL, big), 0);
        EXPECT_EQ(IBASEaddRec(ib, "\x01zzz", 0, nullptr, 0, 5, 0x80000000L), -1);
        EXPECT_EQ(_IBASE__ERRNO, IBASE_BAD_ARGUMENT);
        ASSERT_EQ(IBASEdestroy(ib), 0);
        std::string f = Bytes("i.ib");
        size_t node = Word(f, 88);  // the bucket's root is the last appended or the first inserted node
        ib = IBASEnewRead("i.ib");
        ASSERT_NE(ib, nullptr);
        EXPECT_TRUE(Reads(ib, "\x01one", {Expect::INLINE, "", 77, 123456}));
        EXPECT_TRUE(Reads(ib, "\x01two", {Expect::NO_DATA}));
        EXPECT_TRUE(Reads(ib, "\x01zz", {Expect::INLINE, "", 0xffffffffL, big}));
        IBASEdestroyRead(ib);
        // On disk: find the node of "\x01one" and check its two words.
        size_t at = f.find("\x01one");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(Word(f, at - 20), 0x80000000u | 123456u);
        EXPECT_EQ(Word(f, at - 16), 77u);
        EXPECT_GT(node, 0u);
    }
}

TEST_F(Ibase, PrefixKeysAndNotFound) {
    _Ibase* ib = IBASEnew("p.ib", 1, 15, 1);
    ASSERT_EQ(IBASEaddRec(ib, "abc", 0, "1", 1, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("p.ib");
    char* d = nullptr;
    EXPECT_EQ(IBASEmatchSmallRec(ib, "ab", 0, &d, nullptr, nullptr), IBASE_MATCH_ABSENT);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_NOT_FOUND);
    EXPECT_EQ(IBASEmatchSmallRec(ib, "abcd", 0, &d, nullptr, nullptr), IBASE_MATCH_ABSENT);
    EXPECT_EQ(IBASEmatchSmallRec(ib, "abc", 0, &d, nullptr, nullptr), 1);
    OSfree(d);
    // A write on a file open for reading.
    EXPECT_EQ(IBASEaddRec(ib, "x", 0, "1", 1, 0, 0), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_NOT_WRITABLE);
    IBASEdestroyRead(ib);
}

// 10,000 random keys in both insertion modes, restructured, closed and read back; the merged walk lists
// exactly them in key order.
TEST_F(Ibase, RandomKeysRoundTripBothModes) {
    std::mt19937 rng(12345);
    std::map<std::string, Expect> keys;
    while (keys.size() < 10000) {
        std::string k;
        int len = (int)(rng() % 24);
        for (int i = 0; i < len; i++) k += (char)(rng() % 256);
        Expect e{Expect::DATA, "", 0, 0};
        switch (rng() % 6) {
        case 0: e = {Expect::DATA, ""}; break;
        case 1: e = {Expect::INLINE, "", (long)(rng() % 100000) + 1, (long)(rng() & 0x7fffffff)}; break;
        case 2: {
            // One posting whose value is 0: written as a one-entry data record.
            e = {Expect::DATA, std::string("\0\0\0\1\5\0\0", 7)};
            break;
        }
        case 3: e = {Expect::DATA, std::string(40000 + rng() % 3000, (char)(rng() % 256))}; break;
        default: {
            std::string d;
            int n = (int)(rng() % 100) + 1;
            for (int i = 0; i < n; i++) d += (char)(rng() % 256);
            e = {Expect::DATA, d};
        }
        }
        keys[k] = e;
    }
    keys[""] = {Expect::DATA, "empty key"};
    std::vector<std::string> shuffled;
    for (auto& kv : keys) shuffled.push_back(kv.first);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (int lookup = 0; lookup <= 1; lookup++) {
        std::string path = lookup ? "sorted.ib" : "append.ib";
        _Ibase* ib = IBASEnew(path.c_str(), 1, (int)keys.size(), lookup);
        ASSERT_NE(ib, nullptr);
        if (lookup) {
            for (auto& k : shuffled) ASSERT_EQ(Add(ib, k, keys[k]), 0);
        } else {
            for (auto& kv : keys) ASSERT_EQ(Add(ib, kv.first, kv.second), 0);
        }
        // Before and after restructuring, from the writing handle.
        for (size_t i = 0; i < shuffled.size(); i += 97) ASSERT_TRUE(Reads(ib, shuffled[i], keys[shuffled[i]]));
        ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
        for (size_t i = 0; i < shuffled.size(); i += 89) ASSERT_TRUE(Reads(ib, shuffled[i], keys[shuffled[i]]));
        std::vector<std::string> want;
        for (auto& kv : keys) want.push_back(kv.first);
        // The writing handle's walk merges the buckets' trees through a stream; the reading handle's below
        // sorts what it finds in the mapped file. Both give the key order.
        EXPECT_EQ(AllKeys(ib), want);
        ASSERT_EQ(IBASEdestroy(ib), 0);
        EXPECT_NE(access("index.tmp", F_OK), 0);

        ib = IBASEnewRead(path.c_str());
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(ib->records, keys.size());
        for (auto& kv : keys) ASSERT_TRUE(Reads(ib, kv.first, kv.second)) << lookup;
        ASSERT_NE(ib->map, nullptr);
        EXPECT_EQ(AllKeys(ib), want);
        IBASEdestroyRead(ib);
    }
}

// A reader reads a file in place (mapped). A writer that makes a new file under the same name replaces it
// instead of truncating it, so the reader goes on reading the whole of the file it opened.
TEST_F(Ibase, ReaderKeepsItsFileWhileTheNameIsRewritten) {
    auto write = [](int records, const std::string& tag) {
        _Ibase* w = IBASEnew("same.ib", 1, records, 0);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < records; i++) {
            char key[16];
            snprintf(key, sizeof key, "k%05d", i);
            std::string data = tag + key;
            ASSERT_EQ(IBASEaddRec(w, key, 0, data.data(), (int)data.size(), 0, 0), 0);
        }
        ASSERT_EQ(IBASErestructure(w, nullptr), 0);
        ASSERT_EQ(IBASEdestroy(w), 0);
    };
    write(3000, "old ");
    _Ibase* r = IBASEnewRead("same.ib");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->map, nullptr);
    // The new file is created at the name and written (without a restructuring, which would rename).
    _Ibase* w = IBASEnew("same.ib", 1, 1, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(IBASEaddRec(w, "k00000", 0, "new", 3, 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(w), 0);
    for (int i = 0; i < 3000; i += 7) {
        char key[16];
        snprintf(key, sizeof key, "k%05d", i);
        ASSERT_TRUE(Reads(r, key, {Expect::DATA, std::string("old ") + key})) << key;
    }
    EXPECT_EQ(AllKeys(r).size(), 3000u);
    IBASEdestroyRead(r);
    r = IBASEnewRead("same.ib");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Reads(r, "k00000", {Expect::DATA, "new"}));
    EXPECT_EQ(AllKeys(r), (std::vector<std::string>{"k00000"}));
    IBASEdestroyRead(r);
}

TEST_F(Ibase, AppendOutOfOrderLosesNothing) {
    _Ibase* ib = IBASEnew("o.ib", 1, 15, 0);  // one bucket, append mode
    const char* keys[] = {"m", "n", "c", "z", "a", "n", "b"};
    for (const char* k : keys) ASSERT_EQ(IBASEaddRec(ib, k, 0, k, 1, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "n", 0, "new", 3, 0, 0), 0);  // a repeated key replaces
    EXPECT_EQ(ib->records, 6u);
    for (const char* k : {"m", "c", "z", "a", "b"}) EXPECT_TRUE(Reads(ib, k, {Expect::DATA, k})) << k;
    EXPECT_TRUE(Reads(ib, "n", {Expect::DATA, "new"}));
    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("o.ib");
    for (const char* k : {"m", "c", "z", "a", "b"}) EXPECT_TRUE(Reads(ib, k, {Expect::DATA, k})) << k;
    EXPECT_TRUE(Reads(ib, "n", {Expect::DATA, "new"}));
    EXPECT_EQ(AllKeys(ib), (std::vector<std::string>{"a", "b", "c", "m", "n", "z"}));
    IBASEdestroyRead(ib);
}

// After restructuring, a bucket's head is the root of a balanced tree, not its largest key: a key appended
// then that sorts after the root but before other keys must not hide them.
TEST_F(Ibase, AppendAfterRestructuringLosesNothing) {
    _Ibase* ib = IBASEnew("r.ib", 1, 15, 0);  // one bucket, append mode
    for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_EQ(IBASEaddRec(ib, k, 0, k, 1, 0, 0), 0);
    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
    ASSERT_EQ(IBASEaddRec(ib, "ca", 0, "ca", 2, 0, 0), 0);  // after the root c, before d and e
    ASSERT_EQ(IBASEaddRec(ib, "f", 0, "f", 1, 0, 0), 0);    // after every key
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("r.ib");
    ASSERT_NE(ib, nullptr);
    for (const char* k : {"a", "b", "c", "ca", "d", "e", "f"}) EXPECT_TRUE(Reads(ib, k, {Expect::DATA, k})) << k;
    EXPECT_EQ(AllKeys(ib), (std::vector<std::string>{"a", "b", "c", "ca", "d", "e", "f"}));
    IBASEdestroyRead(ib);
}

// A chain a..e appended into one bucket becomes the tree c(a(-,b), d(-,e)), nodes first, then data.
TEST_F(Ibase, RestructureBalancesAChain) {
    _Ibase* ib = IBASEnew("c.ib", 1, 1, 0);
    for (const char* k : {"a", "b", "c", "d", "e"}) {
        if (k[0] == 'b')
            ASSERT_EQ(IBASEaddRec(ib, k, 0, nullptr, 0, 9, 1000), 0);  // inline keeps its words
        else
            ASSERT_EQ(IBASEaddRec(ib, k, 0, "data", 4, 0, 0), 0);
    }
    ASSERT_EQ(IBASErestructure(ib, "."), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    std::string f = Bytes("c.ib");
    auto keyAt = [&](uint32_t off) { return off ? f.substr(off + 20, Word(f, off + 8)) : std::string("-"); };
    uint32_t root = Word(f, 88);
    EXPECT_EQ(root, 92u);
    EXPECT_EQ(keyAt(root), "c");
    uint32_t a = Word(f, root + 12), d = Word(f, root + 16);
    EXPECT_EQ(keyAt(a), "a");
    EXPECT_EQ(keyAt(d), "d");
    EXPECT_EQ(keyAt(Word(f, a + 12)), "-");
    EXPECT_EQ(keyAt(Word(f, a + 16)), "b");
    EXPECT_EQ(keyAt(Word(f, d + 16)), "e");
    uint32_t b = Word(f, a + 16);
    EXPECT_EQ(Word(f, b), 0x80000000u | 1000u);
    EXPECT_EQ(Word(f, b + 4), 9u);
    // Five nodes of 21 bytes, then the four data areas in pre-order (c, a, d, e).
    EXPECT_EQ(Word(f, root), 92u + 5 * 21);
    EXPECT_EQ(Word(f, a), 92u + 5 * 21 + 4);
    EXPECT_EQ(f.size(), 92u + 5 * 21 + 16);
}

TEST_F(Ibase, RestructureFailureKeepsTheOldFile) {
    _Ibase* ib = IBASEnew("keep.ib", 1, 100, 1);
    ASSERT_EQ(IBASEaddRec(ib, "one", 0, "1", 1, 0, 0), 0);
    EXPECT_EQ(IBASErestructure(ib, "no/such/dir"), -1);
    // Still usable, and the file is complete after closing.
    ASSERT_EQ(IBASEaddRec(ib, "two", 0, "2", 1, 0, 0), 0);
    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
    ASSERT_EQ(IBASEaddRec(ib, "three", 0, "3", 1, 0, 0), 0);  // sorted insert after a restructuring
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("keep.ib");
    for (const char* k : {"one", "two"}) EXPECT_TRUE(Reads(ib, k, {Expect::DATA, k[1] == 'n' ? "1" : "2"}));
    EXPECT_TRUE(Reads(ib, "three", {Expect::DATA, "3"}));
    IBASEdestroyRead(ib);
}

// The temporary file carries a complete header: a crash after the rename leaves a readable file.
TEST_F(Ibase, RestructuredFileIsCompleteBeforeClose) {
    _Ibase* ib = IBASEnew("crash.ib", 1, 100, 0);
    for (int i = 0; i < 50; i++) {
        char k[8];
        snprintf(k, sizeof k, "k%03d", i);
        ASSERT_EQ(IBASEaddRec(ib, k, 0, k, 4, 0, 0), 0);
    }
    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
    // Not closed: read the file as it stands.
    _Ibase* r = IBASEnewRead("crash.ib");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->records, 50u);
    EXPECT_TRUE(Reads(r, "k042", {Expect::DATA, "k042"}));
    IBASEdestroyRead(r);
    IBASEdestroy(ib);
}

TEST_F(Ibase, ReplacingDataReusesFreedSpace) {
    _Ibase* ib = IBASEnew("r.ib", 1, 15, 1);
    std::string big(500, 'x'), bigger(600, 'y');
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, big.data(), 500, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "b", 0, "b", 1, 0, 0), 0);
    long size = ib->size;
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, "short", 5, 0, 0), 0);  // stays in place, tail freed
    EXPECT_EQ(ib->size, size);
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, bigger.data(), 600, 0, 0), 0);  // moves to the end
    EXPECT_EQ(ib->size, size + 600);
    ASSERT_EQ(IBASEaddRec(ib, "c", 0, nullptr, 0, 0, 0), 0);
    long before = ib->size;
    ASSERT_EQ(IBASEaddRec(ib, "b", 0, big.data(), 400, 0, 0), 0);  // takes the freed 500 bytes
    EXPECT_EQ(ib->size, before);
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, nullptr, 0, 3, 4), 0);  // becomes inline
    EXPECT_TRUE(Reads(ib, "a", {Expect::INLINE, "", 3, 4}));
    EXPECT_TRUE(Reads(ib, "b", {Expect::DATA, big.substr(0, 400)}));
    EXPECT_EQ(ib->records, 3u);
    IBASEdestroy(ib);
}

TEST_F(Ibase, FreeListMergesAndDrops) {
    _Ibase* ib = IBASEnew("f.ib", 1, 15, 1);
    auto list = [&]() {
        std::vector<std::pair<long, long>> v;
        for (_IbaseFree* e = ib->freeHead; e; e = e->next) v.push_back({e->start, e->length});
        return v;
    };
    using L = std::vector<std::pair<long, long>>;
    _IBASEaddFree(ib, 1000, 8);  // short and alone: dropped
    EXPECT_EQ(list(), L{});
    _IBASEaddFree(ib, 1000, 100);
    _IBASEaddFree(ib, 2000, 50);
    _IBASEaddFree(ib, 1100, 10);  // touches the first: merged even though short
    EXPECT_EQ(list(), (L{{1000, 110}, {2000, 50}}));
    _IBASEaddFree(ib, 1110, 890);  // bridges both
    EXPECT_EQ(list(), (L{{1000, 1050}}));
    _IBASEaddFree(ib, 500, 30);
    EXPECT_EQ(list(), (L{{500, 30}, {1000, 1050}}));
    EXPECT_EQ(_IBASEgetFree(ib, 40), 1000);  // first fit
    EXPECT_EQ(list(), (L{{500, 30}, {1040, 1010}}));
    EXPECT_EQ(_IBASEgetFree(ib, 15), 500);  // 30 < 15 + 20: the whole extent goes
    EXPECT_EQ(list(), (L{{1040, 1010}}));
    EXPECT_EQ(_IBASEgetFree(ib, 5000), -1);
    IBASEdestroy(ib);
}

TEST_F(Ibase, RecordStreamsAndPieces) {
    _Ibase* ib = IBASEnew("s.ib", 1, 100, 0);
    std::string data(70000, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7);
    _IbaseRecStream* s = IBASEallocRecStream(ib, "long", 0, (int)data.size(), 0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IBASEwriteRecStream(s, data.data(), 30000), 30000);
    EXPECT_EQ(IBASEwriteRecStream(s, data.data() + 30000, 50000), 40000);  // clipped to the area
    EXPECT_EQ(IBASEwriteRecStream(s, "x", 1), 0);
    IBASEdestroyRecStream(s);
    // Inline through a stream.
    s = IBASEallocRecStream(ib, "one", 0, 0, 12, 34, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IBASEwriteRecStream(s, "x", 1), 0);
    IBASEdestroyRecStream(s);
    // An anonymous area goes back to the free list.
    s = IBASEallocRecStream(ib, nullptr, 0, 300, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    long at = s->dataOffset;
    IBASEdestroyRecStream(s);
    ASSERT_NE(ib->freeHead, nullptr);
    EXPECT_EQ(ib->freeHead->start, at);
    // Rewriting an existing record's data.
    s = IBASEnewRecStream(ib, "long", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IBASEwriteRecStream(s, "HEAD", 4), 4);
    IBASEdestroyRecStream(s);
    EXPECT_EQ(IBASEnewRecStream(ib, "absent", 0), nullptr);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_NOT_FOUND);
    ASSERT_EQ(IBASEdestroy(ib), 0);

    ib = IBASEnewRead("s.ib");
    memcpy(&data[0], "HEAD", 4);
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    long v1, v2;
    ASSERT_EQ(IBASEmatchRec(ib, "long", 0, list, &v1, &v2), 70000);
    ASSERT_EQ(list->count, 3);
    std::string joined;
    int sizes[3];
    for (int i = 1; i <= 3; i++) {
        auto* p = (_IbasePiece*)ILISTinqDataN(list, i);
        sizes[i - 1] = p->length;
        joined.append(p->bytes, (size_t)p->length);
    }
    EXPECT_EQ(sizes[0], 32767);
    EXPECT_EQ(sizes[2], 70000 - 2 * 32767);
    EXPECT_EQ(joined, data);
    IBASEfreePieces(list);
    EXPECT_EQ(IBASEmatchRec(ib, "one", 0, list, &v1, &v2), IBASE_MATCH_INLINE);
    EXPECT_EQ(v1, 12);
    EXPECT_EQ(v2, 34);
    EXPECT_EQ(IBASEmatchRec(ib, "long", 0, nullptr, &v1, &v2), IBASE_MATCH_FAILED);
    EXPECT_EQ(IBASEmatchRec(ib, "none", 0, list, &v1, &v2), IBASE_MATCH_ABSENT);
    ILISTdestroy(list);
    IBASEdestroyRead(ib);
}

TEST_F(Ibase, RehashFitsTheBucketCount) {
    _Ibase* ib = IBASEnew("rh.ib", 1, 1, 0);  // one bucket
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; i++) keys.push_back("key" + std::to_string(i * 7919 % 100000));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (size_t i = 0; i < keys.size(); i++) {
        if (i % 3 == 0)
            ASSERT_EQ(IBASEaddRec(ib, keys[i].c_str(), 0, nullptr, 0, (long)i + 1, 5), 0);
        else
            ASSERT_EQ(IBASEaddRec(ib, keys[i].c_str(), 0, keys[i].c_str(), (int)keys[i].size(), 0, 0), 0);
    }
    ASSERT_EQ(IBASErehash(ib, nullptr), 0);
    EXPECT_EQ(ib->buckets, keys.size() / 15);
    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("rh.ib");
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->records, keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        if (i % 3 == 0)
            ASSERT_TRUE(Reads(ib, keys[i], {Expect::INLINE, "", (long)i + 1, 5}));
        else
            ASSERT_TRUE(Reads(ib, keys[i], {Expect::DATA, keys[i]}));
    }
    IBASEdestroyRead(ib);
}

TEST_F(Ibase, StopListAndDelete) {
    _Ibase* ib = IBASEnew("st.ib", 1, 15, 1);
    ASSERT_EQ(IBASEaddRec(ib, "m", 0, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "c", 0, "data", 4, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "x", 0, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(IBASEaddRec(ib, "i", 0, nullptr, 0, 4, 4), 0);  // inline: not listed
    ASSERT_EQ(IBASEdestroy(ib), 0);
    ib = IBASEnewRead("st.ib");
    _Bio* out = BIOnew(nullptr, "stop.txt", O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_EQ(IBASEreproduceStopList(ib, out), 1);
    BIOdestroy(out);
    EXPECT_EQ(ReadFile("stop.txt"), "m\nx\na\n");  // breadth-first: root, smaller, larger
    EXPECT_EQ(IBASEdelete(ib), 0);
    EXPECT_NE(access("st.ib", F_OK), 0);
    EXPECT_EQ(IBASEdelete(ib), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_CANNOT_REMOVE);
    IBASEdestroyRead(ib);
}

// A file whose hash-mode word says "first 16 bytes" is searched that way.
TEST_F(Ibase, SixteenByteHashMode) {
    _Ibase* ib = IBASEnew("h16.ib", 1, 3000, 1);
    ib->hashMode = IBASE_HASH_16;
    std::vector<std::string> keys;
    for (int i = 0; i < 300; i++) keys.push_back(std::string(20, 'p') + std::to_string(i));
    for (int i = 0; i < 300; i++) keys.push_back("short" + std::to_string(i));
    for (auto& k : keys) ASSERT_EQ(IBASEaddRec(ib, k.c_str(), 0, k.c_str(), (int)k.size(), 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    std::string f = Bytes("h16.ib");
    PutWord(f, 28, IBASE_HASH_16);
    Put("h16.ib", f);
    ib = IBASEnewRead("h16.ib");
    for (auto& k : keys) ASSERT_TRUE(Reads(ib, k, {Expect::DATA, k})) << k;
    IBASEdestroyRead(ib);
    // Read as whole-key hashing, most long keys are in other buckets.
    PutWord(f, 28, 1);
    Put("h16.ib", f);
    ib = IBASEnewRead("h16.ib");
    int found = 0;
    for (auto& k : keys)
        if (IBASEmatchSmallRec(ib, k.c_str(), 0, nullptr, nullptr, nullptr) >= 0) found++;
    EXPECT_LT(found, 400);
    IBASEdestroyRead(ib);
}

// Damaged copies give an error, within a bounded time, and never a read outside the file.
TEST_F(Ibase, DamagedFilesGiveErrors) {
    _Ibase* ib = IBASEnew("d.ib", 1, 30, 1);  // two buckets
    std::vector<std::string> keys;
    for (int i = 0; i < 200; i++) keys.push_back("w" + std::to_string(i * 37 % 200));
    for (auto& k : keys) ASSERT_EQ(IBASEaddRec(ib, k.c_str(), 0, k.c_str(), (int)k.size(), 0, 0), 0);
    ASSERT_EQ(IBASEdestroy(ib), 0);
    const std::string good = Bytes("d.ib");
    auto probe = [&](const std::string& bytes, bool mustOpen) {
        Put("dmg.ib", bytes);
        _Ibase* r = IBASEnewRead("dmg.ib");
        if (mustOpen) {
            EXPECT_NE(r, nullptr);
        }
        int failures = 0;
        if (r) {
            for (auto& k : keys) {
                char* d = nullptr;
                int n = IBASEmatchSmallRec(r, k.c_str(), 0, &d, nullptr, nullptr);
                if (n < 0)
                    failures++;
                else
                    EXPECT_EQ(std::string(d, (size_t)n), k);
                OSfree(d);
            }
            IbaseCursor* c = _IBASEnewCursor(r);
            if (c) {
                while (_IBASEnextCursor(c, nullptr, nullptr, nullptr) == 1) {
                }
                _IBASEdestroyCursor(c);
            }
            IBASEdestroyRead(r);
        }
        return r ? failures : -1;
    };
    // Truncated: in the header, in the table, among the nodes.
    for (size_t cut : {0ul, 40ul, 87ul, 90ul, 95ul, good.size() / 2, good.size() - 3}) {
        int r = probe(good.substr(0, cut), false);
        // Refused at open (cut in the header or the table, or too short for its record count), or some
        // lookups fail.
        EXPECT_NE(r, 0) << cut;
        if (cut < 96) {
            EXPECT_EQ(r, -1) << cut;
        }
    }
    // Cut among the nodes with a record count that still fits: opens, and lookups fail cleanly.
    std::string bad = good.substr(0, good.size() * 3 / 4);
    PutWord(bad, 20, 10);
    EXPECT_GT(probe(bad, true), 0);
    // Huge counts.
    bad = good;
    PutWord(bad, 16, 0x40000000);
    EXPECT_EQ(probe(bad, false), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_SHORT_READ);
    bad = good;
    PutWord(bad, 20, 0x7fffffff);
    EXPECT_EQ(probe(bad, false), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_DAMAGED);
    // A bucket pointing outside the file or into the header.
    bad = good;
    PutWord(bad, 88, (uint32_t)good.size() + 100);
    EXPECT_GT(probe(bad, true), 0);
    bad = good;
    PutWord(bad, 92, 4);
    EXPECT_GT(probe(bad, true), 0);
    // A cycle: the root's smaller link pointing back at the root, and a loop further down.
    for (int bucket = 0; bucket < 2; bucket++) {
        uint32_t root = Word(good, 88 + 4 * bucket);
        bad = good;
        PutWord(bad, root + 12, root);
        PutWord(bad, root + 16, root);
        EXPECT_GT(probe(bad, true), 0);
    }
    // The root's data range and key length beyond the end of the file.
    uint32_t root = Word(good, 88);
    bad = good;
    PutWord(bad, root + 4, 0x7ffffff0);
    EXPECT_GT(probe(bad, true), 0);
    bad = good;
    PutWord(bad, root + 8, 0x7ffffff0);
    EXPECT_GT(probe(bad, true), 0);
}

// Every bucket of a hand-made file points at the root of the same chain of records without data. Each
// bucket on its own is sound, so only a count kept over the whole walk shows that the file holds more
// nodes than records: the merged walk and the stop list stop with code 14 instead of handing out every
// record once per bucket (a million times over here).
TEST_F(Ibase, BucketsSharingTheirNodesAreDamage) {
    const uint32_t buckets = 1000, records = 1000;
    std::string file(IBASE_HEADER + 4 * buckets, '\0');
    memcpy(&file[0], IBASE_MAGIC, 8);
    PutWord(file, 8, IBASE_VERSION);
    PutWord(file, 16, buckets);
    PutWord(file, 20, records);
    PutWord(file, 24, 5);
    PutWord(file, 28, IBASE_HASH_MODE);
    // A descending chain: the root holds the largest key, each node's smaller link the next one.
    uint32_t root = (uint32_t)file.size();
    for (uint32_t i = 0; i < records; i++) {
        uint32_t at = (uint32_t)file.size();
        char key[8];
        snprintf(key, sizeof key, "k%04u", records - 1 - i);
        std::string node(IBASE_NODE, '\0');
        PutWord(node, 8, 5);
        if (i + 1 < records) PutWord(node, 12, at + IBASE_NODE + 5);
        file += node + key;
    }
    for (uint32_t b = 0; b < buckets; b++) PutWord(file, IBASE_HEADER + 4 * b, root);
    Put("shared.ib", file);

    _Ibase* ib = IBASEnewRead("shared.ib");
    ASSERT_NE(ib, nullptr);
    IbaseCursor* c = _IBASEnewCursor(ib);
    long handed = 0;
    int r = c ? 0 : -1;
    while (c && (r = _IBASEnextCursor(c, nullptr, nullptr, nullptr)) == 1) handed++;
    _IBASEdestroyCursor(c);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_DAMAGED);
    EXPECT_LE(handed, (long)records + 1);

    std::string out = dir_ + "/stop.txt";
    _Bio* s = BIOnew(nullptr, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IBASEreproduceStopList(ib, s), 0);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_DAMAGED);
    BIOdestroy(s);
    EXPECT_LE(Bytes(out).size(), (size_t)(records + 1) * 6);
    IBASEdestroyRead(ib);
}

// A file whose stream could not be reopened (here: written out, removed while open, then restructured) has
// lost what the header would have said: closing it reports the failure instead of success.
TEST_F(Ibase, CloseAfterAFailedReopenFails) {
    _Ibase* ib = IBASEnew("gone.ib", 1, 30, 0);
    ASSERT_NE(ib, nullptr);
    ASSERT_EQ(IBASEaddRec(ib, "a", 0, "x", 1, 0, 0), 0);
    ASSERT_EQ(_IBASEflushImage(ib), 1);  // from now on written through the stream
    ASSERT_EQ(IBASEdelete(ib), 0);
    EXPECT_EQ(IBASErestructure(ib, nullptr), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_REOPEN_FAILED);
    EXPECT_EQ(IBASEdestroy(ib), -1);
    EXPECT_NE(access("index.tmp", F_OK), 0);
}

// Writing a whole file in one pass gives the bytes (all but the header's time) of adding the same records
// in the same order and restructuring: records of every shape, keys out of order and given twice (the later
// one wins), high bytes that hash as negative, data from memory or from the fill function, and a size hint
// that gives more buckets than records.
TEST_F(Ibase, WholeFileWriteMatchesAddAndRestructure) {
    std::mt19937 rng(777);
    struct Rec {
        std::string key;
        Expect e;
        bool filled;
    };
    std::vector<Rec> recs;
    for (int i = 0; i < 3000; i++) {
        std::string k;
        int len = (int)(rng() % 12) + (i % 50 == 0 ? 0 : 1);
        for (int j = 0; j < len; j++) k += (char)(rng() % 4 == 0 ? 0x80 + rng() % 128 : 'a' + rng() % 6);
        if (i > 0 && rng() % 20 == 0) k = recs[rng() % recs.size()].key;  // given again: replaces
        Expect e;
        switch (rng() % 4) {
        case 0: e = {Expect::DATA, ""}; break;
        case 1: e = {Expect::INLINE, "", (long)(rng() % 70000) + 1, (long)(rng() & 0x7fffffff)}; break;
        default: e = {Expect::DATA, std::string((size_t)(rng() % (i % 97 == 0 ? 70000 : 60)) + 1, (char)rng())};
        }
        recs.push_back({k, e, rng() % 2 == 0});
    }
    for (int hint : {(int)recs.size(), 15, 300000}) {
        SCOPED_TRACE(hint);
        _Ibase* ib = IBASEnew("added.ib", 1, hint, 0);
        ASSERT_NE(ib, nullptr);
        for (const Rec& r : recs) ASSERT_EQ(Add(ib, r.key, r.e), 0);
        ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
        ASSERT_EQ(IBASEdestroy(ib), 0);

        std::vector<IbaseRecord> whole;
        for (const Rec& r : recs) {
            IbaseRecord w{r.key.data(), (int)r.key.size(), nullptr, 0, 0, 0};
            if (r.key.empty()) w.key = "";  // keyLength 0 reads the key to its NUL: the empty key
            if (r.e.kind == Expect::INLINE) {
                w.value1 = r.e.v1;
                w.value2 = r.e.v2;
            } else {
                w.dataLength = (int)r.e.data.size();
                if (!r.filled) w.data = r.e.data.data();
            }
            whole.push_back(w);
        }
        auto fill = [](void* user, long index, char* out) {
            const std::string& d = (*(const std::vector<Rec>*)user)[(size_t)index].e.data;
            memcpy(out, d.data(), d.size());
            return 1;
        };
        ASSERT_EQ(IBASEwriteWhole("whole.ib", nullptr, hint, whole.data(), (long)whole.size(), fill, &recs), 0);
        EXPECT_NE(access("index.tmp", F_OK), 0);
        std::string a = Bytes("added.ib"), b = Bytes("whole.ib");
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(a.size(), (size_t)IBASE_HEADER);
        a.replace(12, 4, 4, '\0');
        b.replace(12, 4, 4, '\0');
        EXPECT_TRUE(a == b);
    }
}

// A file written in memory, written through the stream from the start, or moved to the stream when it grows
// past the bound of what is held in memory gives the same bytes (all but the header's time), whether it
// is closed as written or restructured first, by lookup or by appending (keys out of order included,
// records replaced with longer and shorter data, inline records).
TEST_F(Ibase, FileHeldInMemoryGivesTheBytesOfTheStream) {
    std::mt19937 rng(4242);
    struct Op {
        std::string key, data;
        long v1;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 4000; i++) {
        Op o;
        if (i > 0 && rng() % 10 == 0) {
            o.key = ops[rng() % ops.size()].key;
        } else {
            for (int j = 0, n = 1 + (int)(rng() % 20); j < n; j++) o.key += (char)(rng() & 0xff);
        }
        o.v1 = rng() % 7 == 0 ? (long)(rng() % 1000) + 1 : 0;
        if (!o.v1) o.data = std::string((size_t)(rng() % 80), (char)('a' + rng() % 26));
        ops.push_back(o);
    }
    long saved = _IBASEsetImageLimit(-1);
    for (int lookup : {1, 0}) {
        for (bool balance : {false, true}) {
            std::string files[3];
            long limits[3] = {saved, 0, 30000};
            for (int k = 0; k < 3; k++) {
                SCOPED_TRACE(std::to_string(lookup) + " " + std::to_string(balance) + " " + std::to_string(k));
                _IBASEsetImageLimit(limits[k]);
                std::string path = "held" + std::to_string(k) + ".ib";
                _Ibase* ib = IBASEnew(path.c_str(), 1, 600, lookup);
                ASSERT_NE(ib, nullptr);
                for (const Op& o : ops)
                    ASSERT_EQ(IBASEaddRec(ib, o.key.data(), (int)o.key.size(), o.data.data(), (int)o.data.size(),
                                          o.v1, o.v1 ? 5 : 0), 0);
                if (balance) {
                    ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
                }
                ASSERT_EQ(IBASEdestroy(ib), 0);
                files[k] = Bytes(path);
                ASSERT_GT(files[k].size(), (size_t)IBASE_HEADER);
                files[k].replace(12, 4, 4, '\0');
            }
            EXPECT_TRUE(files[0] == files[1]);
            EXPECT_TRUE(files[0] == files[2]);
            EXPECT_GT(files[0].size(), (size_t)30000);
        }
    }
    _IBASEsetImageLimit(saved);
}

// A file written after a larger one in the same process, in the memory the larger one was held in, has
// none of its bytes: areas reserved but never written, the bucket table and the gaps read as zero, as in
// a file written through the stream.
TEST_F(Ibase, FileAfterALargerOneHasNoneOfItsBytes) {
    long saved = _IBASEsetImageLimit(-1);
    auto small = [](const char* path) {
        _Ibase* ib = IBASEnew(path, 1, 0, 1);
        ASSERT_NE(ib, nullptr);
        for (int i = 0; i < 40; i++) {
            std::string key = "s" + std::to_string(i * 7919 % 40);
            _IbaseRecStream* st = IBASEallocRecStream(ib, key.data(), (int)key.size(), 50, 0, 0, i % 2);
            ASSERT_NE(st, nullptr);
            ASSERT_EQ(IBASEwriteRecStream(st, "0123456789", 10), 10);  // the other 40 bytes stay unwritten
            IBASEdestroyRecStream(st);
        }
        _IbaseRecStream* anonymous = IBASEallocRecStream(ib, nullptr, 0, 300, 0, 0, 0);
        ASSERT_NE(anonymous, nullptr);
        IBASEdestroyRecStream(anonymous);
        ASSERT_EQ(IBASEaddRec(ib, "s3", 2, "xy", 2, 0, 0), 0);  // shorter data in place
        ASSERT_EQ(IBASEaddRec(ib, "tail", 4, "z", 1, 0, 0), 0);
        ASSERT_EQ(IBASEdestroy(ib), 0);
    };
    for (bool balance : {false, true}) {
        SCOPED_TRACE(balance);
        _IBASEsetImageLimit(saved);
        _Ibase* big = IBASEnew("big.ib", 1, 150, 1);
        ASSERT_NE(big, nullptr);
        std::string full(200, '\xff');
        for (int i = 0; i < 3000; i++) {
            std::string key = "big" + std::to_string(i);
            ASSERT_EQ(IBASEaddRec(big, key.data(), (int)key.size(), full.data(), (int)full.size(), 0, 0), 0);
        }
        if (balance) {
            ASSERT_EQ(IBASErestructure(big, nullptr), 0);
        }
        ASSERT_EQ(IBASEdestroy(big), 0);
        small("after.ib");
        _IBASEsetImageLimit(0);
        small("stream.ib");
        std::string a = Bytes("after.ib"), b = Bytes("stream.ib");
        ASSERT_EQ(a.size(), b.size());
        a.replace(12, 4, 4, '\0');
        b.replace(12, 4, 4, '\0');
        EXPECT_EQ(a.find('\xff'), std::string::npos);
        EXPECT_TRUE(a == b);
    }
    _IBASEsetImageLimit(saved);
}

// A whole-file write of no records (an index of an empty input) gives the file that creating and
// balancing an empty record base gives: the header and a table of empty buckets, nothing found in it.
TEST_F(Ibase, WholeFileWriteOfNoRecords) {
    for (int hint : {0, 1, 15, 4000}) {
        SCOPED_TRACE(hint);
        _Ibase* ib = IBASEnew("added.ib", 1, hint, 0);
        ASSERT_NE(ib, nullptr);
        ASSERT_EQ(IBASErestructure(ib, nullptr), 0);
        ASSERT_EQ(IBASEdestroy(ib), 0);
        ASSERT_EQ(IBASEwriteWhole("whole.ib", nullptr, hint, nullptr, 0, nullptr, nullptr), 0);
        std::string a = Bytes("added.ib"), b = Bytes("whole.ib");
        ASSERT_GE(b.size(), (size_t)IBASE_HEADER + 4);
        a.replace(12, 4, 4, '\0');
        b.replace(12, 4, 4, '\0');
        EXPECT_TRUE(a == b);
        _Ibase* r = IBASEnewRead("whole.ib");
        ASSERT_NE(r, nullptr);
        char* d = nullptr;
        EXPECT_EQ(IBASEmatchSmallRec(r, "any", 3, &d, nullptr, nullptr), -1);
        IBASEdestroyRead(r);
    }
}

// A write that fails leaves the file it would have replaced as it was, and no temporary file.
TEST_F(Ibase, WholeFileWriteFailureKeepsTheOldFile) {
    IbaseRecord one{"one", 0, "1", 1, 0, 0};
    ASSERT_EQ(IBASEwriteWhole("keep.ib", nullptr, 100, &one, 1, nullptr, nullptr), 0);
    std::string before = Bytes("keep.ib");
    IbaseRecord two[2] = {{"two", 0, nullptr, 5, 0, 0}, {"three", 0, "3", 1, 0, 0}};
    auto failing = [](void*, long, char*) { return 0; };
    EXPECT_EQ(IBASEwriteWhole("keep.ib", nullptr, 100, two, 2, failing, nullptr), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_SHORT_WRITE);
    EXPECT_EQ(IBASEwriteWhole("keep.ib", "no/such/dir", 100, &one, 1, nullptr, nullptr), -1);
    IbaseRecord badInline{"x", 0, nullptr, 0, 5, 0x80000000L};
    EXPECT_EQ(IBASEwriteWhole("keep.ib", nullptr, 100, &badInline, 1, nullptr, nullptr), -1);
    EXPECT_EQ(_IBASE__ERRNO, IBASE_BAD_ARGUMENT);
    EXPECT_EQ(Bytes("keep.ib"), before);
    EXPECT_NE(access("index.tmp", F_OK), 0);
    _Ibase* ib = IBASEnewRead("keep.ib");
    ASSERT_NE(ib, nullptr);
    EXPECT_TRUE(Reads(ib, "one", {Expect::DATA, "1"}));
    IBASEdestroyRead(ib);
}
