// Record bases from damaged bytes: the fixtures of fixtures/ibase (hand-made and fuzzer findings), and
// random corruptions of a good file, run for about 3 seconds (IBASE_FUZZ_SECONDS, IBASE_FUZZ_SEED for
// longer or other runs). Every lookup, walk and stop list must end and stay inside the file; a lookup
// that succeeds returns no more bytes than the file holds.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "engine/ibase.h"
#include "engine/ibaseint.h"

namespace {

// Writes the bytes over whatever the path held, so each round's damaged copy replaces the one
// before.
void Put(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Everything a reader does with a file; the number of lookups that failed.
int Exercise(const std::string& path, const std::vector<std::string>& keys, size_t fileSize) {
    // Returns -1 when the file is refused at open. Otherwise it runs every lookup, a full cursor
    // walk and a stop list.
    _Ibase* ib = IBASEnew15readOnly(path.c_str());
    if (!ib) return -1;
    int failed = 0;
    for (const std::string& k : keys) {
        char* d = nullptr;
        // A key length of 0 reads the key to its NUL, so an empty key is passed as "" to get the
        // empty key.
        int n = IBASEmatchSmallRec(ib, k.empty() ? "" : k.data(), (int)k.size(), &d, nullptr, nullptr);
        // Inline and no-data answers are negative but still successful lookups; any other negative
        // code, absent keys included, counts as a failure.
        if (n < 0 && n != IBASE_MATCH_INLINE && n != IBASE_MATCH_NO_DATA) failed++;
        // A success returns the data length, which can never exceed the file; negative codes pass
        // this check trivially.
        EXPECT_LE(n, (int)fileSize);
        OSfree(d);
    }
    IbaseCursor* c = _IBASEnewCursor(ib);
    if (c) {
        const char* k;
        int kl;
        IbaseNode node;
        std::vector<char> data;
        while (_IBASEnextCursor(c, &k, &kl, &node) == 1) {
            // Only areas whose claimed length fits within the file are copied out, into a buffer
            // one byte longer than that length.
            if (_IBASEhasArea(node) && node.dataLength <= fileSize) {
                data.resize(node.dataLength + 1);
                _IBASEcursorData(c, &node, data.data());
            }
        }
        _IBASEdestroyCursor(c);
    }
    // The stop list goes to a scratch file beside the record base and is removed afterwards; only
    // its ending matters, not its content.
    std::string stop = path + ".stop";
    _Bio* s = BIOnew(nullptr, stop.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    if (s) {
        IBASEreproduceStopList(ib, s);
        BIOdestroy(s);
    }
    unlink(stop.c_str());
    IBASEdestroyRead(ib);
    return failed;
}

}  // namespace

TEST(IbaseFuzz, Fixtures) {
    std::string dir = std::string(TEST_SOURCE_DIR) + "/fixtures/ibase";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Skips ".", ".." and hidden files.
        if (name[0] == '.') continue;
        std::string bytes = ReadFile(dir + "/" + name);
        // Keys that walk into the damage: smaller and larger than the stored ones.
        std::vector<std::string> keys = {"key", "kez", "kex", "k", "", "a", std::string(300, 'z')};
        // Each fixture must still open, and at least one of these lookups must fail.
        EXPECT_GT(Exercise(dir + "/" + name, keys, bytes.size()), 0) << name;
        _Ibase* ib = IBASEnew15readOnly((dir + "/" + name).c_str());
        ASSERT_NE(ib, nullptr) << name;
        // The lookup must fail with damage as the reason, not a plain "not found".
        EXPECT_EQ(IBASEmatchSmallRec(ib, "kez", 0, nullptr, nullptr, nullptr), IBASE_MATCH_ABSENT);
        EXPECT_EQ(_IBASE__ERRNO, IBASE_DAMAGED) << name;
        IBASEdestroyRead(ib);
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

TEST(IbaseFuzz, RandomCorruptions) {
    double seconds = getenv("IBASE_FUZZ_SECONDS") ? atof(getenv("IBASE_FUZZ_SECONDS")) : 3.0;
    // The seed fixes the keys, the records and every corruption, so a run can be repeated with the
    // same seed.
    unsigned seed = getenv("IBASE_FUZZ_SEED") ? (unsigned)strtoul(getenv("IBASE_FUZZ_SEED"), nullptr, 10) : 4242u;
    std::string dir = MakeScratchDir("ibase_fuzz");
    std::mt19937 rng(seed);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; i++) {
        std::string k;
        int len = (int)(rng() % 10);
        // Keys are 0 to 9 random bytes, so empty and repeated keys occur; a repeated key replaces
        // the earlier record.
        for (int j = 0; j < len; j++) k += (char)(rng() % 256);
        keys.push_back(k);
    }
    std::vector<std::string> goods;
    for (int lookup = 0; lookup <= 1; lookup++) {
        std::string path = dir + "/good" + std::to_string(lookup) + ".ib";
        _Ibase* ib = IBASEnew(path.c_str(), 1, 60, lookup);
        ASSERT_NE(ib, nullptr);
        for (size_t i = 0; i < keys.size(); i++) {
            const std::string& k = keys[i];
            std::string data(i % 7 == 0 ? 0 : i % 40, (char)i);
            const char* kp = k.empty() ? "" : k.data();
            int r = i % 5 == 0 ? IBASEaddRec(ib, kp, (int)k.size(), nullptr, 0, (long)i + 1, (long)i)
                               : IBASEaddRec(ib, kp, (int)k.size(), data.data(), (int)data.size(), 0, 0);
            ASSERT_EQ(r, 0);
        }
        // Only the lookup-mode file is restructured, giving one appended file and one balanced
        // file to damage.
        if (lookup) {
            ASSERT_EQ(IBASErestructure(ib, dir.c_str()), 0);
        }
        ASSERT_EQ(IBASEdestroy(ib), 0);
        goods.push_back(ReadFile(path));
        // An undamaged file must find every key.
        EXPECT_EQ(Exercise(path, keys, goods.back().size()), 0);
    }
    std::string path = dir + "/bad.ib";
    auto start = std::chrono::steady_clock::now();
    long rounds = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        // Each round starts from a fresh copy of one of the two good files.
        std::string bad = goods[rng() % goods.size()];
        int changes = 1 + (int)(rng() % 8);
        for (int i = 0; i < changes; i++) {
            size_t at = rng() % bad.size();
            switch (rng() % 4) {
            case 0: bad[at] = (char)(rng() % 256); break;
            case 1: bad[at] ^= (char)(1 << (rng() % 8)); break;
            case 2:
                // A word replaced by an offset into the file or a huge number.
                if (at + 4 <= bad.size())
                    _IBASEputWord((unsigned char*)&bad[at], rng() % 2 ? (uint32_t)(rng() % bad.size()) : (uint32_t)rng());
                break;
            // Truncation can leave the copy empty, and the loop then stops before rng() %
            // bad.size() divides by zero.
            default: bad.resize(at); break;
            }
            if (bad.empty()) break;
        }
        Put(path, bad);
        // The failure count is ignored: the round only has to end, with every read inside the
        // file.
        Exercise(path, keys, bad.size());
        rounds++;
    }
    EXPECT_GT(rounds, 0);
}
