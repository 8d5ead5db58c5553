// A small collection index written with the index writer and the record base, for the damaged-index fuzz
// target and the test that reads its findings. Two books: "alpha" (number 1, listed elements 2 to 4) and
// "beta" (number 5, no listed element), with alias records.
//
// A damaged copy is described by one input: its first byte picks the file to replace (modulo
// kDilSampleFileCount, in the order of kDilSampleFiles) and the rest is that file's new content.
#ifndef TAVORIN_TESTS_INDEXER_DILSAMPLE_H
#define TAVORIN_TESTS_INDEXER_DILSAMPLE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "base/ilist.h"
#include "engine/dil.h"
#include "engine/ibase.h"
#include "indexer/indexbuild.h"

static const char* const kDilSampleFiles[] = {"books.lst", "freqs/index.dat", "freqs/vocab.dat", "elems/index.dat",
                                              "elems/vocab.dat"};
static const int kDilSampleFileCount = 5;

inline std::string DilSampleBe32(uint32_t v) {
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    return std::string(b, 4);
}

// Writes the sample index into dir (which must exist); true when every step worked.
inline bool DilSampleWrite(const std::string& dir) {
    std::string f = dir + "/freqs", e = dir + "/elems";
    mkdir(f.c_str(), 0777);
    mkdir(e.c_str(), 0777);
    _Ibase* books = IBASEnew((dir + "/books.lst").c_str(), 1, 10, 1);
    if (!books) return false;
    struct {
        std::string key, data;
    } recs[] = {{"1", "alpha"},
                {"alpha", DilSampleBe32(1) + DilSampleBe32(4)},
                {"5", "beta"},
                {"beta", DilSampleBe32(5) + DilSampleBe32(5)},
                {"\1part", "sect#chap"},
                {"\1part#beta", "p"}};
    bool ok = true;
    for (auto& r : recs)
        if (IBASEaddRec(books, r.key.data(), (int)r.key.size(), r.data.data(), (int)r.data.size(), 0, 0) != 0) ok = false;
    if (IBASErestructure(books, dir.c_str()) != 0) ok = false;
    if (IBASEdestroy(books) != 0) ok = false;
    _IndexBuild* freqs = INDEXnewBuild(f.c_str());
    _IndexBuild* elems = INDEXnewBuild(e.c_str());
    ok = ok && freqs && elems && INDEXstart(freqs, 1, nullptr, nullptr) == 0 && INDEXstart(elems, 1, nullptr, nullptr) == 0;
    if (ok) {
        INDEXsetInformational(freqs, 0);
        INDEXsetInformational(elems, 0);
        ok = INDEXaddWord(freqs, "river", INDEX_ADD_COUNTED_WORD, 1, 3) == 0 &&
             INDEXaddWord(freqs, "stone", INDEX_ADD_COUNTED_WORD, 1, 1) == 0 &&
             INDEXaddWord(freqs, "sect", INDEX_ADD_COUNTED_ELEMENT, 1, 2) == 0 &&
             INDEXaddWord(freqs, "river", INDEX_ADD_COUNTED_WORD, 5, 2) == 0 &&
             INDEXaddWord(freqs, "rivers", INDEX_ADD_COUNTED_WORD, 5, 7) == 0 &&
             INDEXaddWord(elems, "sect", INDEX_ADD_ELEMENT, 2, 4) == 0 &&
             INDEXaddWord(elems, "id=s1", INDEX_ADD_ATTR, 2, 1) == 0 &&
             INDEXaddWord(elems, "river", INDEX_ADD_WORD, 2, 1) == 0 &&
             INDEXaddWord(elems, "chap", INDEX_ADD_ELEMENT, 3, 3) == 0 &&
             INDEXaddWord(elems, "river", INDEX_ADD_WORD, 3, 4) == 0 &&
             INDEXaddWord(elems, "stone", INDEX_ADD_WORD, 4, 9) == 0 &&
             INDEXaddWord(elems, "river", INDEX_ADD_WORD, 4, 10) == 0 && INDEXend(freqs) == 0 && INDEXend(elems) == 0;
    }
    INDEXdestroy(freqs);
    INDEXdestroy(elems);
    return ok;
}

// Reads the whole sample file n of dir.
inline std::string DilSampleRead(const std::string& dir, int n) {
    std::string out;
    FILE* f = fopen((dir + "/" + kDilSampleFiles[n]).c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
    fclose(f);
    return out;
}

// Replaces one file of dir as the input says (see above).
inline void DilSampleDamage(const std::string& dir, const uint8_t* data, size_t size) {
    if (size == 0) return;
    FILE* f = fopen((dir + "/" + kDilSampleFiles[data[0] % kDilSampleFileCount]).c_str(), "wb");
    if (!f) return;
    if (size > 1) fwrite(data + 1, 1, size - 1, f);
    fclose(f);
}

// Everything a reader of the collection index does: open, element names, queries on both indexes with
// their book walks (bounded, so that a walk that does not move cannot hang), counts per book and the
// alias rewrite. Returns a summary of what was read, so that a test can compare a sound copy.
inline std::string DilSampleExercise(const std::string& dir) {
    std::string summary;
    _Dil* dil = DILnew(dir.c_str());
    if (!dil) return "no index";
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    summary += "elements " + std::to_string(DILwhichElementsMatter(dil, list)) + "\n";
    ILISTdestroy(list);
    const char* queries[] = {"river", "stone", "<sect>", "river or stone", "riv*", "river within <chap>"};
    for (int which = 0; which < 2; which++) {
        for (const char* text : queries) {
            int flags = 0;
            _DilQuery* q = DILnewQuery(dil, text, which, &flags);
            summary += std::string(text) + "/" + std::to_string(which) + ":";
            if (!q) {
                summary += " none\n";
                continue;
            }
            if (DILstartQuerySequence(dil, q)) {
                char book[DIL_BOOK_NAME_SIZE];
                long count = 0;
                for (int step = 0; step < 1000 && DILnextQuerySequence(dil, q, nullptr, book, &count) == 1; step++)
                    summary += std::string(" ") + book + "=" + std::to_string(count);
            }
            for (const char* b : {"alpha", "BETA", "gamma"}) {
                long count = -1;
                int r = DILqueryHowManyInBook(dil, q, nullptr, b, &count);
                summary += std::string(" ") + b + ":" + std::to_string(r) + "/" + std::to_string(r == 1 ? count : 0);
            }
            summary += "\n";
            DILdestroyQuery(q);
        }
    }
    char out[256];
    int r = DILwhatIsRealInsideQuery(dil, "beta", "x", "part", out, (int)sizeof out);
    summary += "alias " + std::to_string(r) + " " + (r ? out : "") + "\n";
    DILdestroy(dil);
    return summary;
}

#endif
