// idxq: looks into a full-text index and runs queries against it.
//
//   idxq [-data DIR] --parse QUERY
//   idxq [-data DIR] (-index DIR | -book COLLECTION NAME) COMMAND [ARGUMENTS]
//
// Commands:
//   hits [-kind N] TEXT   the hits of one record (kind 1 words by default), in global positions
//   vocab [KIND [PREFIX]] the vocabulary lines of a kind (default 1) from the first not before PREFIX
//   dump                  every vocabulary line of every kind with its hits
//   query TEXT            evaluates a query: its flags, hit count and hits (element, word, end word, span)
//
// With -book the book's element tree is opened too, so that containment and spans use it. Exit status 0,
// 1 when the index or book cannot be opened or the query has no result, 2 for a usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "engine/et.h"
#include "engine/index.h"
#include "engine/indexint.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: idxq [-data DIR] --parse QUERY\n"
            "       idxq [-data DIR] (-index DIR | -book COLLECTION NAME) hits [-kind N] TEXT\n"
            "       idxq [-data DIR] (-index DIR | -book COLLECTION NAME) vocab [KIND [PREFIX]]\n"
            "       idxq [-data DIR] (-index DIR | -book COLLECTION NAME) dump\n"
            "       idxq [-data DIR] (-index DIR | -book COLLECTION NAME) query TEXT\n");
    return 2;
}

void printHits(_IndexQuery* q) {
    for (long i = 0; q && i < q->count; i++)
        printf("%u %u %d\n", q->hits[i].element, q->hits[i].position, q->hits[i].length);
}

std::string flagText(int flags) {
    static const struct {
        int bit;
        const char* name;
    } names[] = {{1, "stopword"}, {2, "parse"}, {4, "empty"}, {8, "memory"}, {16, "containing"},
                 {32, "inside"}, {256, "aborted"}, {512, "frequency"}};
    std::string s = std::to_string(flags);
    for (auto& n : names)
        if (flags & n.bit) s += std::string(" ") + n.name;
    return s;
}

// A record kind of the index (INDEX_KIND_*), as the command line gives it.
bool recordKind(const char* text, int* kind) {
    static const char* const kinds[] = {"1", "2", "3", "4", "8", "9", "11"};
    for (const char* k : kinds) {
        if (!strcmp(text, k)) {
            *kind = atoi(k);
            return true;
        }
    }
    fprintf(stderr, "idxq: %s is not a record kind (1, 2, 3, 4, 8, 9 or 11)\n", text);
    return false;
}

int hits(_Index* index, int kind, const char* text) {
    _IndexQuery* q = nullptr;
    int n = _INDEXlookupWord(index, kind, text, &q, 1);
    if (n < 0) {
        printf("%s\n", n == -1 ? "absent" : "failed");
        return 1;
    }
    printf("%d hits\n", n);
    printHits(q);
    _INDEXreleaseQuery(q);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("idxq");
    const char* data = nullptr;
    const char* indexDir = nullptr;
    const char* collection = nullptr;
    const char* book = nullptr;
    int i = 1;
    // The message catalogues of the build's data directory, unless -data names another: the index's
    // reports carry their text.
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-data") && i + 1 < argc) {
            data = argv[++i];
            // The data directory also holds the message catalogues that the index's reports are read from.
            OSinitData(data);
        } else if (!strcmp(argv[i], "-index") && i + 1 < argc) {
            indexDir = argv[++i];
        } else if (!strcmp(argv[i], "-book") && i + 2 < argc) {
            collection = argv[++i];
            book = argv[++i];
        } else if (!strcmp(argv[i], "--parse") && i + 1 < argc) {
            _IndexKeywords* kw = _INDEX_LUQSinitKeywords(data);
            int flags = 0, element = 0;
            _IndexQNode* tree = _INDEX_LUQSparse(kw, argv[i + 1], &flags, &element);
            if (!tree) flags |= INDEX_FLAG_PARSE;
            printf("%s\nflags %s\nresult %s\n", tree ? _INDEX_LUQSdump(tree).c_str() : "(no tree)",
                   flagText(flags).c_str(), element ? "elements" : "words");
            _INDEX_LUQScleanup();
            _INDEX_LUQScleanKeywords(kw);
            return tree ? 0 : 1;
        } else {
            return usage();
        }
    }
    if (i >= argc || (!indexDir && !book)) return usage();
    std::string dir = indexDir ? indexDir : std::string(collection) + "/books/" + book + "/index";
    _Et* et = nullptr;
    if (book) {
        et = ETnew(collection, book);
        if (!et) {
            fprintf(stderr, "idxq: cannot open book %s in %s\n", book, collection);
            return 1;
        }
    }
    _Index* index = INDEXnew(data, dir.c_str(), INDEX_TYPE_QUERYING, et);
    if (!index) {
        fprintf(stderr, "idxq: cannot open the index %s\n", dir.c_str());
        ETdestroy(et);
        return 1;
    }
    std::string command = argv[i++];
    int status = 0;
    if (command == "hits") {
        int kind = INDEX_KIND_WORD;
        if (i + 1 < argc && !strcmp(argv[i], "-kind")) {
            if (!recordKind(argv[i + 1], &kind)) status = 1;
            i += 2;
        }
        if (status == 0) status = i < argc ? hits(index, kind, argv[i]) : usage();
    } else if (command == "vocab" || command == "dump") {
        bool dump = command == "dump";
        int asked = INDEX_KIND_WORD;
        if (!dump && i < argc && !recordKind(argv[i], &asked)) {
            INDEXdestroy(index);
            ETdestroy(et);
            return 1;
        }
        std::vector<int> kinds = {INDEX_KIND_WORD, INDEX_KIND_ATTR, INDEX_KIND_ELEMENT, INDEX_KIND_LEADING,
                                  INDEX_KIND_TRAILING};
        if (!dump) kinds = {asked};
        for (int kind : kinds) {
            const char* prefix = !dump && i + 1 < argc ? argv[i + 1] : nullptr;
            if (INDEXsetVocab(index, kind, prefix) != 0) {
                status = 1;
                break;
            }
            char word[1025];
            long count = 0;
            while (INDEXnextVocab(index, word, &count, sizeof word) == 1) {
                printf("%d %s %ld\n", kind, word, count);
                if (dump) {
                    long at = ftell(index->vocab);
                    _IndexQuery* q = nullptr;
                    _INDEXlookupWord(index, kind, word, &q, 1);
                    printHits(q);
                    _INDEXreleaseQuery(q);
                    fseek(index->vocab, at, SEEK_SET);
                }
            }
        }
    } else if (command == "query" && i < argc) {
        int flags = 0;
        _IndexQuery* q = INDEXnewQuery(index, argv[i], &flags);
        printf("flags %s\nhits %ld\n", flagText(flags).c_str(), INDEXgetTotalFreq(q));
        _IndexQueryFound c = {0, 0, 0, 0, 0, 0};
        for (int r = INDEXsetSeq(q, &c); r == 0; r = INDEXnextSeq(q, &c)) {
            if (c.startWord)
                printf("%d word %d to %d\n", c.startElement, c.startWord, c.endWord);
            else
                printf("%d element span %d\n", c.startElement, q->hits[q->walk].length);
        }
        status = q ? 0 : 1;
        INDEXdestroyQuery(q);
    } else {
        status = usage();
    }
    INDEXdestroy(index);
    ETdestroy(et);
    return status;
}
