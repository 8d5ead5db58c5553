// Contents view entries: loads the contents of a generated book of 5,000 entries (50 parts of 10 chapters
// of 10 sections) to the default two levels and expands every entry, for a depth-first and a breadth-first
// contents file, and prints the time beside a plain read of every entry of the same file through the
// element tree (the floor any loader pays), with the ratio. The target is a load and full expansion under
// 100 ms.
//
//   toc_bench [scratch directory] [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "styles/styles.h"
#include "views/toctree.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void writeBook(const std::string& dbase) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    for (int p = 0; p < 50; p++) {
        EtwNode part = ETWaddElement(t, book, "PART", nullptr);
        ETWaddText(t, ETWaddElement(t, part, "TITLE", nullptr), "Part", 4);
        for (int c = 0; c < 10; c++) {
            EtwNode ch = ETWaddElement(t, part, "CHAPTER", nullptr);
            ETWaddText(t, ETWaddElement(t, ch, "TITLE", nullptr), "Chapter", 7);
            for (int s = 0; s < 10; s++) {
                EtwNode se = ETWaddElement(t, ch, "SECTION", nullptr);
                ETWaddText(t, ETWaddElement(t, se, "TITLE", nullptr), "Section", 7);
                ETWaddText(t, ETWaddElement(t, se, "P", nullptr), "Some text of the section.", 25);
            }
        }
    }
    const EtwToc tocs[] = {{"df", 8, "PART,CHAPTER,SECTION", ""}, {"bf", 10, "PART,CHAPTER,SECTION", ""}};
    EtwOptions o{};
    o.tocs = tocs;
    o.tocCount = 2;
    if (ETWwriteBook(t, dbase.c_str(), "big", &o) != 1) {
        fprintf(stderr, "cannot write the book\n");
        exit(1);
    }
    ETWdestroyTree(t);
}

// Loads and expands everything; returns the number of lines.
long loadAll(_Et* et, _Styles* sheet, const char* name) {
    TocTree tree;
    tree.bind(et, 1, name, sheet);
    if (!tree.load()) return -1;
    for (_TocTreeGen gen(tree.firstNode()); _TocNode* n = gen.next();) tree.expandNode(n);
    return tree.getSize();
}

// Every entry of the file read once through the element tree.
long readAll(_Et* et, const char* name) {
    ETopenTdir(et, name);
    ETenableTocCache(et, 1);
    long n = 0;
    eid element;
    int level;
    for (long i = 0; ETgetTocElement(et, i, &element, &level); i++) n++;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/tavorin-bench-toc";
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    OSinitData(TAVORIN_DATA_DIR);
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(command.c_str()) != 0) return 1;
    writeBook(dir);
    std::string sheetPath = dir + "/toc.v";
    FILE* f = fopen(sheetPath.c_str(), "w");
    fputs("<sheet title=x>\n<style name=\"PART\"><title-tag>TITLE</title-tag></style>\n</sheet>\n", f);
    fclose(f);
    _Styles* sheet = STYLESnewFromFile(dir.c_str(), sheetPath.c_str());
    printf("%-12s %10s %12s %12s %8s\n", "file", "entries", "load+expand", "plain read", "ratio");
    int status = 0;
    for (const char* name : {"df", "bf"}) {
        double best = 1e9, floor = 1e9;
        long lines = 0, entries = 0;
        for (int r = 0; r < rounds; r++) {
            // A fresh handle each round: no record stays cached from the round before.
            _Et* et = ETnew(dir.c_str(), "big");
            double t0 = now();
            lines = loadAll(et, sheet, name);
            double t1 = now();
            ETdestroy(et);
            et = ETnew(dir.c_str(), "big");
            double t2 = now();
            entries = readAll(et, name);
            double t3 = now();
            ETdestroy(et);
            if (t1 - t0 < best) best = t1 - t0;
            if (t3 - t2 < floor) floor = t3 - t2;
        }
        printf("%-12s %10ld %10.2fms %10.2fms %8.1f\n", name, lines, best * 1e3, floor * 1e3, best / floor);
        if (lines != entries || best > 0.1) status = 1;
    }
    STYLESdestroy(sheet);
    return status;
}
