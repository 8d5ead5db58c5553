// Reads an SGML document, writes it as a compiled book, then writes its full-text index and prints the
// seconds each step took:  bench_ftindex document entities-dir data-dir collection-dir book
#include <stdio.h>
#include <time.h>

#include "base/os.h"
#include "engine/etwrite.h"
#include "mkindex.h"

static double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fputs("usage: bench_ftindex document entities-dir data-dir collection-dir book\n", stderr);
        return 2;
    }
    OSinitData(argv[3]);
    double t0 = now();
    int errors = 0;
    _EtwTree* tree = ETWreadSgml(argv[1], argv[2], argv[5], &errors);
    if (!tree || errors) return 1;
    double t1 = now();
    EtwOptions options{};
    if (!ETWwriteBook(tree, argv[4], argv[5], &options)) return 1;
    double t2 = now();
    if (!MKBOOKwriteIndex(tree, argv[4], argv[5], &options, 0)) return 1;
    double t3 = now();
    printf("%.3f %.3f %.3f\n", t1 - t0, t2 - t1, t3 - t2);
    ETWdestroyTree(tree);
    return 0;
}
