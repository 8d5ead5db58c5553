// The index writer's input check shared by the libFuzzer target fuzz/indexwrite_fuzz.cpp and the test
// that reads its findings: an input is decoded into additions (kind, id, word, repeat count), which are
// written twice, in memory and under the smallest memory limit (runs and a merge); both builds must
// succeed and give the same "vocab.dat" and "index.dat". Word positions grow with each addition, as a
// book's do, so that wrap marks are written too.
//
// Input: repeated groups of bytes: kind selector, id byte, repeat count, word length, word bytes.
#ifndef TAVORIN_TESTS_INDEXER_WRITECHECK_H
#define TAVORIN_TESTS_INDEXER_WRITECHECK_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "indexer/dilbuild.h"
#include "indexer/indexbuild.h"

struct WriteCheckAdd {
    int kind;
    long id;
    long value;
    std::string word;
};

inline std::vector<WriteCheckAdd> WriteCheckDecode(const uint8_t* data, size_t size) {
    static const int kinds[] = {1, 1, 1, 2, 3, 5, 6, 7, 8, 9};
    std::vector<WriteCheckAdd> adds;
    long value = 1;
    size_t i = 0;
    while (i + 4 <= size && adds.size() < 200000) {
        int kind = kinds[data[i] % 10];
        long id = 1 + data[i + 1] * 131;  // ids of every size class
        if (data[i] & 0x80) id *= 70000;
        int repeat = 1 + data[i + 2] % 128;
        int step = 1 + (data[i + 3] & 0x7f) * 16;
        size_t len = data[i + 3] % 64;
        if (data[i + 3] & 0x80) len += 250;  // keys past the longest one
        i += 4;
        std::string word((const char*)data + i, std::min(len, size - i));
        i += word.size();
        word = word.c_str();  // a NUL ends the word, as for C callers
        for (int r = 0; r < repeat; r++) {
            adds.push_back(WriteCheckAdd{kind, id + r, value, word});
            value += step;
        }
    }
    return adds;
}

inline std::string WriteCheckRead(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[8192];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
    fclose(f);
    return out;
}

inline bool WriteCheckBuild(const std::string& dir, const std::vector<WriteCheckAdd>& adds, long limit) {
    DILremoveTree(dir.c_str());
    mkdir(dir.c_str(), 0777);
    _IndexBuild* b = INDEXnewBuild(dir.c_str());
    if (!b) return false;
    INDEXsetInformational(b, 0);
    if (limit) INDEXsetMemoryLimit(b, limit);
    bool ok = INDEXstart(b, 1, nullptr, nullptr) == 0;
    for (const WriteCheckAdd& a : adds)
        if (ok && INDEXaddWord(b, a.word.c_str(), a.kind, a.id, a.value) < 0) ok = false;
    if (ok && INDEXend(b) != 0) ok = false;
    INDEXdestroy(b);
    return ok;
}

// Empty when both builds (in scratch directories below base) agree, else what differs.
inline std::string WriteCheck(const std::string& base, const uint8_t* data, size_t size) {
    std::vector<WriteCheckAdd> adds = WriteCheckDecode(data, size);
    mkdir(base.c_str(), 0777);
    bool memoryOk = WriteCheckBuild(base + "/m", adds, 0);
    bool runsOk = WriteCheckBuild(base + "/r", adds, 50001);
    if (!memoryOk || !runsOk) return "a build failed";
    if (WriteCheckRead(base + "/m/vocab.dat") != WriteCheckRead(base + "/r/vocab.dat")) return "vocab.dat differs";
    std::string x = WriteCheckRead(base + "/m/index.dat"), y = WriteCheckRead(base + "/r/index.dat");
    if (x.size() != y.size() || x.size() < 16) return "index.dat sizes differ";
    x.replace(12, 4, 4, '\0');  // the closing time
    y.replace(12, 4, 4, '\0');
    return x == y ? "" : "index.dat differs";
}

#endif
