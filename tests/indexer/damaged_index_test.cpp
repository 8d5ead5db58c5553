// Indexes written by mkbook, damaged on purpose, read through the index reader: truncated records,
// offsets outside the file, unsorted or broken vocabularies give errors or fewer hits, never a crash or an
// endless walk. The random part runs ~3 s (DAMAGED_INDEX_SECONDS, DAMAGED_INDEX_SEED for other runs).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/chartab.h"
#include "common/testfiles.h"
#include "engine/index.h"
#include "support/dilsample.h"

namespace {

const char* kWords[] = {"tavorin", "book", "the", "index", "<chapter>", "<p> containing library", "coll*",
                        "\"full text\"", "title inside <section>"};

// Opens the index in dir and runs every query and a walk of every vocabulary kind; the number of hits.
long Exercise(const std::string& dir) {
    _Index* index = INDEXnew(nullptr, dir.c_str(), 0, nullptr);
    if (!index) return -1;
    long hits = 0;
    for (const char* w : kWords) {
        int flags = 0;
        _IndexQuery* q = INDEXnewQuery(index, w, &flags);
        if (!q) continue;
        _IndexQueryFound f{};
        for (int r = INDEXsetSeq(q, &f); r == 0 && hits < 10000000; r = INDEXnextSeq(q, &f)) hits++;
        INDEXdestroyQuery(q);
    }
    char word[1025];
    for (int kind : {1, 2, 3, 8, 9}) {
        if (INDEXsetVocab(index, kind, nullptr) != 0) continue;
        long count = 0;
        for (int n = 0; n < 100000 && INDEXnextVocab(index, word, &count) == 1; n++) {
        }
    }
    INDEXdestroy(index);
    return hits;
}

class DamagedIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        OSinitData(TAVORIN_DATA_DIR);
        coll = MakeScratchDir("damaged");
        std::string src = std::string(TAVORIN_SOURCE_DIR) + "/samples";
        std::string cmd = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook -entities " + src + " -data " +
                          TAVORIN_DATA_DIR + " " + src + "/books/manual/manual.sgm " + coll + " manual";
        ASSERT_EQ(system(cmd.c_str()), 0);
        dir = coll + "/books/manual/index";
        indexDat = ReadFile(dir + "/index.dat");
        vocabDat = ReadFile(dir + "/vocab.dat");
        ASSERT_GT(indexDat.size(), 1000u);
    }
    void Write(const std::string& index, const std::string& vocab) {
        WriteFile(dir + "/index.dat", index);
        WriteFile(dir + "/vocab.dat", vocab);
    }
    std::string coll, dir, indexDat, vocabDat;
};

}  // namespace

TEST_F(DamagedIndex, TruncatedUnsortedAndEmptyFiles) {
    long whole = Exercise(dir);
    ASSERT_GT(whole, 0);
    // Cut at many places: a short header, a short bucket table, nodes and data cut off.
    for (size_t cut : {size_t(0), size_t(40), size_t(100), indexDat.size() / 3, indexDat.size() - 5}) {
        Write(indexDat.substr(0, cut), vocabDat);
        EXPECT_LE(Exercise(dir), whole) << cut;
    }
    // The vocabulary: empty (no lines), cut inside a line, in reverse order, without line ends.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < vocabDat.size();) {
        size_t nl = vocabDat.find('\n', pos);
        if (nl == std::string::npos) nl = vocabDat.size() - 1;
        lines.push_back(vocabDat.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    std::string reversed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
    std::string noLineEnds = vocabDat;
    for (char& c : noLineEnds)
        if (c == '\n') c = 'x';
    for (const std::string& v : {std::string(), vocabDat.substr(0, vocabDat.size() / 2 + 3), reversed, noLineEnds,
                                 std::string("\x01"), std::string(5000, '\x01')}) {
        Write(indexDat, v);
        EXPECT_LE(Exercise(dir), whole);
    }
}

// Random damage: bytes changed, offsets and counts overwritten with large values, pieces cut out.
TEST_F(DamagedIndex, RandomDamage) {
    double seconds = getenv("DAMAGED_INDEX_SECONDS") ? atof(getenv("DAMAGED_INDEX_SECONDS")) : 3.0;
    unsigned seed = getenv("DAMAGED_INDEX_SEED") ? (unsigned)strtoul(getenv("DAMAGED_INDEX_SEED"), nullptr, 10) : 7u;
    std::mt19937 rng(seed);
    auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds || rounds < 5) {
        std::string index = indexDat, vocab = vocabDat;
        std::string& target = rng() % 4 == 0 ? vocab : index;
        int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits && !target.empty(); e++) {
            size_t at = rng() % target.size();
            switch (rng() % 4) {
                case 0: target[at] = (char)rng(); break;
                case 1:  // a big word: an offset or count far outside the file
                    for (int k = 0; k < 4 && at + k < target.size(); k++) target[at + k] = (char)(k == 0 ? 0x7f : rng());
                    break;
                case 2: target.erase(at, rng() % 64); break;
                default: target.insert(at, std::string(rng() % 16, (char)rng())); break;
            }
        }
        Write(index, vocab);
        Exercise(dir);
        rounds++;
    }
    SUCCEED() << rounds << " damaged copies read (seed " << seed << ")";
}

// A small collection index: the sound copy answers as written; every file of it replaced by the inputs kept
// in fixtures/dil-fuzz (findings of fuzz/dil_fuzz.cpp) and by cut or scrambled copies is read without a
// crash or an endless walk.
TEST(DamagedCollectionIndex, SoundAnswersAndDamagedCopies) {
    OSinitData(TAVORIN_DATA_DIR);
    STRinit();
    std::string dir = MakeScratchDir("libidx");
    ASSERT_TRUE(DilSampleWrite(dir));
    std::string sound = DilSampleExercise(dir);
    EXPECT_NE(sound.find("river/0: alpha=3 beta=2 alpha:1/3 BETA:1/2 gamma:3/0\n"), std::string::npos) << sound;
    EXPECT_NE(sound.find("river/1: =1 =4 =10 alpha:1/3 BETA:1/0 gamma:3/0\n"), std::string::npos)
        << sound;
    EXPECT_NE(sound.find("alias 1 x inside (<p>)"), std::string::npos) << sound;
    std::string files[kDilSampleFileCount];
    for (int i = 0; i < kDilSampleFileCount; i++) files[i] = DilSampleRead(dir, i);
    auto restore = [&]() {
        for (int i = 0; i < kDilSampleFileCount; i++) {
            std::string in = std::string(1, (char)i) + files[i];
            DilSampleDamage(dir, (const uint8_t*)in.data(), in.size());
        }
    };
    std::vector<std::string> inputs;
    std::string fixtures = std::string(TAVORIN_SOURCE_DIR) + "/tests/indexer/fixtures/dil-fuzz";
    if (DIR* d = opendir(fixtures.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') inputs.push_back(ReadFile(fixtures + "/" + e->d_name));
        closedir(d);
    }
    for (int i = 0; i < kDilSampleFileCount; i++) {
        const std::string& f = files[i];
        for (size_t cut : {(size_t)0, (size_t)1, f.size() / 3, f.size() / 2, f.size() - 1}) {
            if (cut > f.size()) continue;
            inputs.push_back(std::string(1, (char)i) + f.substr(0, cut));
            std::string scrambled = f;
            for (size_t k = cut; k < scrambled.size() && k < cut + 8; k++) scrambled[k] = (char)0xff;
            inputs.push_back(std::string(1, (char)i) + scrambled);
        }
    }
    for (const std::string& in : inputs) {
        restore();
        DilSampleDamage(dir, (const uint8_t*)in.data(), in.size());
        DilSampleExercise(dir);
    }
    restore();
    EXPECT_EQ(DilSampleExercise(dir), sound);
}
