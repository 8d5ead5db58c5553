// Walks a generated book of about 100,000 elements in pre-order, reading every text node, and reports
// elements per second and the peak memory of the process, for a plain and a Huffman-coded twin. For
// comparison it times `cat` reading the same files, which is the floor for reading them at all.
//
//   bench_book [elements] [scratch directory]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "fixtures/books/bookgen.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

long peakKilobytes() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Walk {
    long elements = 0;
    long texts = 0;
    long bytes = 0;
    double seconds = 0;
};

// One pre-order walk with ETgetNext, reading the text of every text node.
Walk walk(_Et* et) {
    Walk w;
    double start = now();
    for (eid e = 1; e; e = ETgetNext(et, e)) {
        w.elements++;
        if (ETgetElementType(et, e) == ET_KIND_TEXT) {
            const char* text = ETgetText(et, e);
            if (text) {
                w.texts++;
                w.bytes += (long)strlen(text);
            }
        }
    }
    w.seconds = now() - start;
    return w;
}

}  // namespace

int walkBooks(const std::string& dir) {
    for (int huffman = 0; huffman <= 1; huffman++) {
        std::string dbase = dir + (huffman ? "/coded" : "/plain");
        _Et* et = ETnew(dbase.c_str(), "book");
        if (!et) return 1;
        Walk best;
        for (int round = 0; round < 5; round++) {
            Walk w = walk(et);
            if (round == 0 || w.seconds < best.seconds) best = w;
        }
        ETdestroy(et);
        std::string files = dbase + "/books/book/xol/book.*";
        double start = now();
        for (int round = 0; round < 5; round++)
            if (system(("cat " + files + " > /dev/null").c_str()) != 0) return 1;
        double cat = (now() - start) / 5;
        printf("%-6s walk: %ld elements, %ld text nodes, %ld text bytes in %.3f s = %.0f elements/s"
               " | cat of the book files: %.3f s\n",
               huffman ? "coded" : "plain", best.elements, best.texts, best.bytes, best.seconds,
               best.elements / best.seconds, cat);
    }
    printf("peak memory of the walking process: %ld kB\n", peakKilobytes());
    return 0;
}

int main(int argc, char** argv) {
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    // "bench_book walk DIR" walks books made before, in a process that holds nothing else.
    if (argc > 2 && strcmp(argv[1], "walk") == 0) return walkBooks(argv[2]);
    long size = argc > 1 ? atol(argv[1]) : 100000;
    std::string dir = argc > 2 ? argv[2] : "/tmp/tavorin-bench-book";
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) return 1;
    _EtwTree* tree = bookgen::tree(size);
    printf("book of %ld elements\n", ETWnodeCount(tree));
    for (int huffman = 0; huffman <= 1; huffman++) {
        std::string dbase = dir + (huffman ? "/coded" : "/plain");
        EtwOptions options{};
        options.huffman = huffman;
        if (!ETWwriteBook(tree, dbase.c_str(), "book", &options)) return 1;
    }
    ETWdestroyTree(tree);
    fflush(stdout);
    return system((std::string(argv[0]) + " walk '" + dir + "'").c_str()) == 0 ? 0 : 1;
}
