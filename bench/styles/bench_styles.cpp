// Computes the style of every element of a generated book of about 100,000 elements under the sample
// style sheet, cold (empty cache, every ancestor computed on the way) and warm (every style cached), and
// prints elements per second beside a bare pre-order walk of the same book (ETgetNext alone: the least a
// computed-style pass over every element must do), with the paired ratios to it. The book benchmark's walk,
// which also reads every text, is printed for reference.
//
//   bench_styles [elements] [scratch directory] [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "fixtures/books/bookgen.h"
#include "styles/styles.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A bare walk: every element in pre-order with ETgetNext, nothing read.
double bareWalk(_Et* et, long* elements) {
    double start = now();
    long n = 0;
    for (eid e = 1; e; e = ETgetNext(et, e)) n++;
    *elements = n;
    return now() - start;
}

// The book benchmark's walk: pre-order with ETgetNext, reading the text of every text node.
double walk(_Et* et, long* elements) {
    double start = now();
    long n = 0, bytes = 0;
    for (eid e = 1; e; e = ETgetNext(et, e)) {
        n++;
        if (ETgetElementType(et, e) == ET_KIND_TEXT) {
            const char* text = ETgetText(et, e);
            if (text) bytes += (long)strlen(text);
        }
    }
    *elements = n;
    if (bytes < 0) printf("%ld\n", bytes);
    return now() - start;
}

// Computed styles of every element in document order; fails when a style is missing.
double styles(_Styles* sheet, _Et* et, long* count) {
    double start = now();
    long n = 0;
    for (eid e = 1; e; e = ETgetNext(et, e)) {
        _StyleStruct* st = STYLESqueryStyle(sheet, nullptr, et, e);
        if (!st) return -1;
        n += STYLESinqIntegerItem(st, STYLE_FONT_SIZE) > 0;
    }
    *count = n;
    return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    long size = argc > 1 ? atol(argv[1]) : 100000;
    std::string dir = argc > 2 ? argv[2] : "/tmp/tavorin-bench-styles";
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) return 1;
    _EtwTree* tree = bookgen::tree(size);
    EtwOptions options{};
    if (!ETWwriteBook(tree, dir.c_str(), "book", &options)) return 1;
    ETWdestroyTree(tree);
    _Et* et = ETnew(dir.c_str(), "book");
    _Styles* sheet = STYLESnewFromFile(TAVORIN_SOURCE_DIR "/samples",
                                       TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v");
    if (!et || !sheet) return 1;
    // Interleaved rounds: each round walks the tree bare and as the book benchmark does, and computes every
    // style cold and warm; the ratios to the bare walk are paired within the round.
    const int rounds = argc > 3 ? atoi(argv[3]) : 7;
    long elements = 0, styled = 0, walked = 0;
    std::vector<double> bares, walks, colds, warms, walkRatios, coldRatios, warmRatios;
    for (int round = 0; round < rounds; round++) {
        double w = bareWalk(et, &elements);
        double full = walk(et, &walked);
        if (walked != elements) return 1;
        STYLESreset(sheet);
        double cold = styles(sheet, et, &styled);
        double warm = styles(sheet, et, &styled);
        if (cold < 0 || warm < 0) {
            fprintf(stderr, "a computed style is missing\n");
            return 1;
        }
        bares.push_back(w);
        walks.push_back(full);
        walkRatios.push_back(full / w);
        colds.push_back(cold);
        warms.push_back(warm);
        coldRatios.push_back(cold / w);
        warmRatios.push_back(warm / w);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto row = [&](const char* what, const std::vector<double>& t, const std::vector<double>* ratios) {
        double m = median(t);
        printf("| %-27s | %8.4f s | %10.0f |", what, m, elements / m);
        if (ratios) {
            std::vector<double> r = *ratios;
            std::sort(r.begin(), r.end());
            printf(" %5.1f | %5.1f | %5.1f |\n", r.front(), median(r), r.back());
        } else {
            printf(" %5s | %5s | %5s |\n", "", "", "");
        }
    };
    printf("book of %ld elements, sample style sheet, %d interleaved rounds\n", elements, rounds);
    printf("| %-27s | %10s | %10s | %-19s |\n", "(medians)", "time", "elements/s", "ratio to bare walk");
    printf("| %-27s | %10s | %10s | %5s | %5s | %5s |\n", "", "", "", "min", "med", "max");
    row("bare walk (ETgetNext)", bares, nullptr);
    row("walk reading every text", walks, &walkRatios);
    row("computed styles, cold cache", colds, &coldRatios);
    row("computed styles, warm cache", warms, &warmRatios);
    STYLESdestroy(sheet);
    ETdestroy(et);
    return 0;
}
