// Buffered random reads against plain pread. Makes a 64 MB file, then reads pieces of 24 to 4096 bytes at
// random offsets (and, as a second pattern, one after another) through a buffered stream with the default
// pool of 4 buffers and with a pool of 256 buffers, and with pread on the same file. Reports nanoseconds per
// read and megabytes per second of bytes handed to the caller.
//
//   bio_bench [reads] [scratch directory]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/bio.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Read {
    long offset;
    int size;
};

const long kFileSize = 64L << 20;

std::vector<Read> pattern(size_t n, int minSize, int maxSize, bool sequential, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<Read> reads;
    long at = 0;
    for (size_t i = 0; i < n; i++) {
        int size = minSize + (int)(rng() % (unsigned)(maxSize - minSize + 1));
        long off;
        if (sequential) {
            if (at + size > kFileSize) at = 0;
            off = at;
            at += size;
        } else {
            off = (long)(rng() % (unsigned long)(kFileSize - size));
        }
        reads.push_back({off, size});
    }
    return reads;
}

double runBio(const std::string& path, _BioPool* pool, const std::vector<Read>& reads, long* bytes) {
    _Bio* s = BIOnew(pool, path.c_str(), O_RDONLY);
    if (!s) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        exit(1);
    }
    std::vector<char> buf(4096);
    long total = 0;
    double t0 = now();
    for (const Read& r : reads) total += BIOmemRead(s, buf.data(), r.size, r.offset);
    double t = now() - t0;
    BIOdestroy(s);
    *bytes = total;
    return t;
}

double runPread(const std::string& path, const std::vector<Read>& reads, long* bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(4096);
    long total = 0;
    double t0 = now();
    for (const Read& r : reads) total += pread(fd, buf.data(), (size_t)r.size, r.offset);
    double t = now() - t0;
    close(fd);
    *bytes = total;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? (size_t)atol(argv[1]) : 1000000;
    std::string path = std::string(argc > 2 ? argv[2] : "/tmp") + "/tavorin-bench-bio.dat";
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) {
            perror(path.c_str());
            return 1;
        }
        std::mt19937 rng(1);
        std::vector<unsigned> block(1 << 16);
        for (long done = 0; done < kFileSize; done += (long)(block.size() * sizeof(unsigned))) {
            for (auto& w : block) w = rng();
            fwrite(block.data(), sizeof(unsigned), block.size(), f);
        }
        fclose(f);
    }
    // Warm the page cache so that both sides read from memory.
    if (system(("cat '" + path + "' > /dev/null").c_str()) != 0) return 1;

    struct Case {
        const char* name;
        int minSize, maxSize;
        bool sequential;
    } cases[] = {{"random 24 bytes", 24, 24, false},       {"random 256 bytes", 256, 256, false},
                 {"random 4096 bytes", 4096, 4096, false}, {"random 24-4096 bytes", 24, 4096, false},
                 {"in order 24-4096 bytes", 24, 4096, true}};
    _BioPool* big = BIOnewPool(4096, 256);
    printf("%zu reads per case on a 64 MB file (page cache warm)\n", n);
    printf("%-24s %16s %16s %16s\n", "", "pool 4x4096", "pool 256x4096", "pread");
    for (const Case& c : cases) {
        std::vector<Read> reads = pattern(n, c.minSize, c.maxSize, c.sequential, 7);
        long b1, b2, b3;
        double t1 = runBio(path, nullptr, reads, &b1);
        double t2 = runBio(path, big, reads, &b2);
        double t3 = runPread(path, reads, &b3);
        if (b1 != b3 || b2 != b3) {
            fprintf(stderr, "%s: byte counts differ (%ld, %ld, %ld)\n", c.name, b1, b2, b3);
            return 1;
        }
        auto cell = [&](double t, long bytes) {
            char s[64];
            snprintf(s, sizeof s, "%5.0f ns %5.0f MB/s", t / n * 1e9, bytes / 1e6 / t);
            return std::string(s);
        };
        printf("%-24s %16s %16s %16s\n", c.name, cell(t1, b1).c_str(), cell(t2, b2).c_str(), cell(t3, b3).c_str());
    }
    BIOdestroyPool(big);
    remove(path.c_str());
    return 0;
}
