// Huffman decoding throughput. Generates about 50 MB of book-like text, stores it as Huffman-coded
// NUL-terminated records of one paragraph each, decodes every record and reports the decoded megabytes per
// second. In the same run it gzips the same text and times zcat decompressing it, as the yardstick.
//
//   huff_bench [megabytes] [scratch directory]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "base/huff.h"
#include "base/os.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Paragraphs of words drawn with a skewed distribution from a vocabulary of generated words, with
// capitals, commas, full stops and the occasional number.
std::vector<std::string> makeParagraphs(size_t totalBytes) {
    std::mt19937 rng(42);
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 5000; i++) {
        std::string w;
        int len = 2 + (int)(rng() % 9);
        for (int k = 0; k < len; k++) {
            // Bias towards the frequent letters.
            int r = (int)(rng() % 26);
            r = r * r / 26;
            w += letters[r];
        }
        vocabulary.push_back(w);
    }
    std::vector<std::string> paragraphs;
    size_t total = 0;
    while (total < totalBytes) {
        std::string p;
        size_t len = 200 + rng() % 1400;
        bool sentenceStart = true;
        while (p.size() < len) {
            double u = (double)(rng() % 1000000) / 1000000.0;
            std::string w = vocabulary[(size_t)(u * u * u * vocabulary.size())];
            if (sentenceStart) w[0] = (char)(w[0] - 32);
            if (rng() % 50 == 0) w = std::to_string(rng() % 2000);
            p += w;
            int r = (int)(rng() % 20);
            sentenceStart = r == 0;
            p += r == 0 ? ". " : r == 1 ? ", " : " ";
        }
        p.back() = '\n';
        total += p.size();
        paragraphs.push_back(p);
    }
    return paragraphs;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? (size_t)atol(argv[1]) : 50;
    std::string dir = argc > 2 ? argv[2] : "/tmp";
    std::vector<std::string> paragraphs = makeParagraphs(megabytes << 20);

    // Encode every paragraph as one record.
    std::vector<unsigned char> coded;
    std::vector<std::pair<size_t, int>> records;  // offset, length
    size_t plainBytes = 0;
    std::vector<unsigned char> scratch(8192);
    for (const std::string& p : paragraphs) {
        if (scratch.size() < p.size() * 3 + 8) scratch.resize(p.size() * 3 + 8);
        int n = UTILhuffmanEncode(p.c_str(), scratch.data(), (int)scratch.size());
        if (n <= 0) {
            fprintf(stderr, "encoding failed\n");
            return 1;
        }
        records.push_back({coded.size(), n});
        coded.insert(coded.end(), scratch.begin(), scratch.begin() + n);
        plainBytes += p.size() + 1;
    }

    // Decode all records; the best of three passes.
    char* buffer = (char*)OSmalloc(256);
    int size = 256;
    double best = 1e9;
    unsigned long checksum = 0;
    for (int pass = 0; pass < 3; pass++) {
        double t0 = now();
        unsigned long sum = 0;
        for (auto& r : records) {
            int n = UTILhuffmanDecode(coded.data() + r.first, r.second, &buffer, &size);
            sum += (unsigned long)n + (unsigned char)buffer[n / 2];
        }
        double t = now() - t0;
        if (t < best) best = t;
        checksum = sum;
    }
    // Every record must come back as it was.
    for (size_t i = 0; i < records.size(); i++) {
        int n = UTILhuffmanDecode(coded.data() + records[i].first, records[i].second, &buffer, &size);
        if (n != (int)paragraphs[i].size() + 1 || memcmp(buffer, paragraphs[i].c_str(), n) != 0) {
            fprintf(stderr, "record %zu does not decode to its text\n", i);
            return 1;
        }
    }
    OSfree(buffer);

    // The same text through gzip and zcat.
    std::string plainPath = dir + "/tavorin-bench-huff.txt";
    FILE* f = fopen(plainPath.c_str(), "wb");
    if (!f) {
        perror(plainPath.c_str());
        return 1;
    }
    for (const std::string& p : paragraphs) fwrite(p.c_str(), 1, p.size(), f);
    fclose(f);
    std::string gz = plainPath + ".gz";
    if (system(("gzip -c '" + plainPath + "' > '" + gz + "'").c_str()) != 0) {
        fprintf(stderr, "gzip failed\n");
        return 1;
    }
    long gzBytes = OSfileSize(gz.c_str());
    double zbest = 1e9;
    for (int pass = 0; pass < 3; pass++) {
        double t0 = now();
        if (system(("zcat '" + gz + "' > /dev/null").c_str()) != 0) {
            fprintf(stderr, "zcat failed\n");
            return 1;
        }
        double t = now() - t0;
        if (t < zbest) zbest = t;
    }
    size_t textBytes = plainBytes - records.size();  // zcat's output has no NUL bytes
    remove(plainPath.c_str());
    remove(gz.c_str());

    double mb = plainBytes / 1e6;
    printf("text: %.1f MB in %zu records (checksum %lu)\n", mb, records.size(), checksum);
    printf("%-26s %10s %12s %10s\n", "", "coded MB", "decoded MB/s", "seconds");
    printf("%-26s %10.1f %12.0f %10.3f\n", "Huffman table decoder", coded.size() / 1e6, mb / best, best);
    printf("%-26s %10.1f %12.0f %10.3f\n", "zcat (gzip -6)", gzBytes / 1e6, textBytes / 1e6 / zbest, zbest);
    printf("ratio decoder / zcat: %.2f\n", (mb / best) / (textBytes / 1e6 / zbest));
    return 0;
}
