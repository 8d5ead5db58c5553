// Library search of the library window beside grep: one common word counted in every book of 10
// collections of 100 generated books each, through the collection indexes as the window counts them
// (one collection query per collection, then one count per book), and by `grep -r -c -w -i` over the
// books' text dumps. Prints both times (best of the rounds), their ratio, and whether the counts agree.
//
//   bwin_bench ROUNDS LIBRARY MKBOOK IDXFORGE DATA ENTITIES
//
// LIBRARY is generated on first use (coll0..coll9 with books, book lists and collection indexes, and
// dumps/collN/bookM.txt) and reused afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "reader/bwinbooks.h"

namespace {

const int kCollections = 10, kBooks = 100, kWordsPerBook = 3000, kWordsPerLine = 12;
const char* kWord = "harbour";

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string coll(const std::string& lib, int c) { return lib + "/coll" + std::to_string(c); }
std::string book(int c, int b) { return "b" + std::to_string(c) + "_" + std::to_string(b); }

// Generates the library; the number of times the word was written into each book.
bool generate(const std::string& lib, const std::string& mkbook, const std::string& idxforge, const std::string& data,
              const std::string& entities, std::map<std::string, long>* written) {
    std::mt19937 random(20261213);
    std::vector<std::string> vocabulary;
    const char* syllables[] = {"ka", "lo", "mer", "tin", "sa", "bro", "el", "vi", "nor", "ast", "un", "pe", "ri", "gol"};
    for (int i = 0; i < 4000; i++) {
        std::string w;
        int n = 2 + (int)(random() % 3);
        for (int k = 0; k < n; k++) w += syllables[random() % 14];
        vocabulary.push_back(w);
    }
    bool fresh = !exists(lib + "/done");
    if (system(("mkdir -p '" + lib + "/dumps'").c_str()) != 0) return false;
    for (int c = 0; c < kCollections; c++) {
        std::string dir = coll(lib, c);
        std::string list = "<COLLECTION>\n";
        if (system(("mkdir -p '" + dir + "' '" + lib + "/dumps/coll" + std::to_string(c) + "'").c_str()) != 0) return false;
        for (int b = 0; b < kBooks; b++) {
            std::string name = book(c, b);
            // Books differ in how often the word comes: from never to about one word in 40.
            int every = 40 + (int)(random() % 400);
            bool never = random() % 10 == 0;
            std::string text;
            long count = 0;
            for (int i = 0; i < kWordsPerBook; i++) {
                bool hit = !never && random() % every == 0;
                text += hit ? (random() % 2 ? "Harbour" : kWord) : vocabulary[random() % vocabulary.size()];
                count += hit;
                text += (i + 1) % kWordsPerLine == 0 ? "\n" : " ";
            }
            (*written)[name] = count;
            list += "<BOOK NAME=\"" + name + "\">\n";
            if (!fresh) continue;
            FILE* dump = fopen((lib + "/dumps/coll" + std::to_string(c) + "/" + name + ".txt").c_str(), "w");
            FILE* sgm = fopen((lib + "/source.sgm").c_str(), "w");
            if (!dump || !sgm) return false;
            fputs(text.c_str(), dump);
            fclose(dump);
            fprintf(sgm, "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>%s</TITLE><CHAPTER><TITLE>Text</TITLE><P>\n%s</CHAPTER></BOOK>\n",
                    name.c_str(), text.c_str());
            fclose(sgm);
            std::string cmd = "'" + mkbook + "' -entities '" + entities + "' -data '" + data + "' '" + lib +
                              "/source.sgm' '" + dir + "' " + name + " > /dev/null 2>&1";
            if (system(cmd.c_str()) != 0) {
                fprintf(stderr, "bwin_bench: %s failed\n", cmd.c_str());
                return false;
            }
        }
        if (!fresh) continue;
        FILE* f = fopen((dir + "/index.txt").c_str(), "w");
        if (!f) return false;
        fputs("<COLLECTION>\n<BOOK name=\"#all\">\n<INDEX tag=\"chapter\">\n</COLLECTION>\n", f);
        fclose(f);
        std::string cmd = "XOLRC=/dev/null '" + idxforge + "' -col '" + dir + "' -data_dir '" + data + "' '" + dir +
                          "/index.txt' > /dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "bwin_bench: %s failed\n", cmd.c_str());
            return false;
        }
        f = fopen((dir + "/booklist.txt").c_str(), "w");
        if (!f) return false;
        fputs((list + "</COLLECTION>\n").c_str(), f);
        fclose(f);
    }
    if (fresh) fclose(fopen((lib + "/done").c_str(), "w"));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: bwin_bench ROUNDS LIBRARY MKBOOK IDXFORGE DATA ENTITIES\n");
        return 2;
    }
    int rounds = atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
    std::string lib = argv[2];
    OSinit(0);
    OSinitData(argv[5]);
    ERRrouteErrors(nullptr, nullptr);
    std::map<std::string, long> written;
    double start = now();
    if (!generate(lib, argv[3], argv[4], argv[5], argv[6], &written)) return 1;
    printf("library: %d collections of %d books, %d words each (ready in %.1f s)\n", kCollections, kBooks,
           kWordsPerBook, now() - start);

    // The window's way: every collection's books listed from its catalogue, one search, a count per book.
    std::vector<std::string> collections;
    for (int c = 0; c < kCollections; c++) collections.push_back(coll(lib, c));
    bool sorted;
    std::vector<BwinListedBook> books = BWINlistBooks(collections, nullptr, &sorted);
    std::map<std::string, long> counted;
    double best = 1e9;
    for (int r = 0; r < rounds; r++) {
        counted.clear();
        double t0 = now();
        BwinSearch search;
        search.dataDir = argv[5];
        search.start(kWord, "");
        for (const BwinListedBook& b : books) {
            std::string count;
            if (search.itemQuery(b.place.c_str(), b.name.c_str(), &count, false) == 1) counted[b.name] = atol(count.c_str());
        }
        std::vector<std::string> lines;
        for (const auto& kv : counted) lines.push_back(BWINformatLine(BWINcountText(kv.second, 0).c_str(), kv.first));
        BWINsortLines(&lines, 2);
        double t = now() - t0;
        if (t < best) best = t;
    }

    // grep over the text dumps.
    std::string grep = "grep -r -c -w -i " + std::string(kWord) + " '" + lib + "/dumps' > '" + lib + "/grep.out'";
    double bestGrep = 1e9;
    for (int r = 0; r < rounds; r++) {
        double t0 = now();
        if (system(grep.c_str()) != 0) return 1;
        double t = now() - t0;
        if (t < bestGrep) bestGrep = t;
    }
    std::map<std::string, long> grepped;
    FILE* out = fopen((lib + "/grep.out").c_str(), "r");
    char line[4096];
    while (out && fgets(line, sizeof line, out)) {
        char* colon = strrchr(line, ':');
        char* slash = strrchr(line, '/');
        if (!colon || !slash || colon < slash) continue;
        std::string name(slash + 1, colon);
        if (name.size() > 4) name.resize(name.size() - 4);
        long n = atol(colon + 1);
        if (n > 0) grepped[name] = n;
    }
    if (out) fclose(out);

    // Agreement: the index counts every occurrence, as written; grep -c counts lines, so never more.
    int same = 0, fewerLines = 0, wrong = 0;
    for (const auto& kv : written) {
        long index = counted.count(kv.first) ? counted[kv.first] : 0;
        long lines = grepped.count(kv.first) ? grepped[kv.first] : 0;
        if (index != kv.second || lines > index || (lines == 0) != (index == 0)) wrong++;
        else if (lines == index) same++;
        else fewerLines++;
    }
    printf("books with the word: index %zu, grep %zu, written %ld\n", counted.size(), grepped.size(),
           (long)std::count_if(written.begin(), written.end(), [](const std::pair<const std::string, long>& kv) { return kv.second > 0; }));
    printf("counts: %d books equal to grep -c (none of the word counts as equal), %d with fewer matching lines\n"
           "than hits (the word twice on one line), %d differing from what was written\n",
           same, fewerLines, wrong);
    printf("library search of \"%s\" over %zu books: %.2f ms; grep -r -c -w -i: %.2f ms; ratio grep/search %.1fx\n",
           kWord, books.size(), best * 1000, bestGrep * 1000, bestGrep / best);
    return wrong ? 1 : 0;
}
