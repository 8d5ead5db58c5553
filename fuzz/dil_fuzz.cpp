// libFuzzer target: damaged collection indexes. A small collection index is written once in a scratch
// directory; each input replaces one of its files (first byte: which one, the rest: its content, see
// tests/indexer/support/dilsample.h) and the index is then read as the request engine reads it: opened,
// its element names listed, queries walked over both indexes, counted per book, and an alias rewritten.
// With DIL_FUZZ_SEEDS set to a directory, the sound files are written there as seed inputs first.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../tests/indexer/support/dilsample.h"
#include "base/os.h"
#include "base/chartab.h"

namespace {

struct Sample {
    std::string dir;
    std::string files[kDilSampleFileCount];
};

Sample* makeSample() {
    STRinit();
    char dir[] = "/tmp/dil_fuzz_XXXXXX";
    if (!mkdtemp(dir)) abort();
    Sample* s = new Sample;
    s->dir = dir;
    if (!DilSampleWrite(s->dir)) abort();
    for (int i = 0; i < kDilSampleFileCount; i++) s->files[i] = DilSampleRead(s->dir, i);
    if (const char* seeds = getenv("DIL_FUZZ_SEEDS")) {
        for (int i = 0; i < kDilSampleFileCount; i++) {
            FILE* f = fopen((std::string(seeds) + "/seed" + std::to_string(i)).c_str(), "wb");
            if (!f) continue;
            fputc(i, f);
            fwrite(s->files[i].data(), 1, s->files[i].size(), f);
            fclose(f);
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sample* sample = makeSample();
    // Every file sound again, then the one the input names damaged.
    for (int i = 0; i < kDilSampleFileCount; i++) {
        FILE* f = fopen((sample->dir + "/" + kDilSampleFiles[i]).c_str(), "wb");
        if (!f) abort();
        fwrite(sample->files[i].data(), 1, sample->files[i].size(), f);
        fclose(f);
    }
    DilSampleDamage(sample->dir, data, size);
    DilSampleExercise(sample->dir);
    return 0;
}
