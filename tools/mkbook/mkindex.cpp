// mkbook's full-text index: every word, punctuation, element type and attribute of the written book.
#include "mkindex.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/attr.h"
#include "base/chartab.h"
#include "base/os.h"
#include "base/strtab.h"
#include "base/words.h"
#include "indexer/indexbuild.h"

namespace {

bool makeDir(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Adds every key of the book; false when the writer failed.
bool addBook(_IndexBuild* index, _EtwTree* tree, const EtwOptions* options) {
    long nodes = ETWnodeCount(tree);
    std::vector<EtwNode> byElement((size_t)nodes + 1, 0);
    std::vector<uint32_t> parent((size_t)nodes + 1, 0), last((size_t)nodes + 1, 0);
    for (EtwNode n = 1; n <= (EtwNode)nodes; n++) {
        uint32_t e = ETWelement(tree, n);
        if (e < 1 || e > (uint32_t)nodes) return false;
        byElement[e] = n;
        EtwNode p = ETWparent(tree, n);
        parent[e] = p ? ETWelement(tree, p) : 0;
        last[e] = e;
    }
    for (uint32_t e = (uint32_t)nodes; e >= 2; e--)
        if (parent[e] && last[e] > last[parent[e]]) last[parent[e]] = last[e];

    UTILsetWordParser(ETWwordCodeset(options->codeset), options->indexAlgorithm);
    long position = 1;  // book-wide word number, as the text nodes' records count them
    char word[INDEX_MAX_KEY + 1], before[INDEX_MAX_KEY + 1], after[INDEX_MAX_KEY + 1];
    char name[INDEX_MAX_KEY + 1], value[1024];
    for (uint32_t e = 2; e <= (uint32_t)nodes; e++) {
        EtwNode n = byElement[e];
        int kind = ETWkind(tree, n);
        if (kind == ETW_ELEMENT) {
            if (INDEXaddWord(index, ETWname(tree, n), INDEX_ADD_ELEMENT, e, last[e]) < 0) return false;
            const char* attrs = ETWattrs(tree, n);
            int count = UTILgetNumAttrs(attrs);
            for (int a = 1; a <= count; a++) {
                if (!UTILgetAttrN(attrs, a, name, value, (int)sizeof value, strXtab_lower)) continue;
                std::string key = std::string(name) + "=" + value;
                if (INDEXaddWord(index, key.c_str(), INDEX_ADD_ATTR, e, a) < 0) return false;
            }
        } else if (kind == ETW_TEXT) {
            // The text is read in place: it ends with a NUL.
            const char* data = ETWdata(tree, n, nullptr);
            for (const char* p = data ? data : "";
                 UTILgetNextWordAndPunc(p, word, (int)sizeof word, before, after, (int)sizeof before, nullptr);
                 p = nullptr, position++) {
                if (word[0] && INDEXaddWord(index, word, INDEX_ADD_WORD, e, position) < 0) return false;
                if (before[0] && INDEXaddWord(index, before, INDEX_ADD_LEADING, e, position) < 0) return false;
                if (after[0] && INDEXaddWord(index, after, INDEX_ADD_TRAILING, e, position) < 0) return false;
            }
        }
    }
    return true;
}

}  // namespace

int MKBOOKwriteIndex(_EtwTree* tree, const char* dbase, const char* book, const EtwOptions* options,
                     long memoryLimit) {
    STRinit();
    std::string dir = std::string(dbase) + "/books/" + book + "/index";
    if (!makeDir(std::string(dbase) + "/books/" + book) || !makeDir(dir)) {
        fprintf(stderr, "mkbook: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 0;
    }
    _IndexBuild* index = INDEXnewBuild(dir.c_str());
    if (!index) {
        fprintf(stderr, "mkbook: cannot build an index in %s\n", dir.c_str());
        return 0;
    }
    INDEXsetInformational(index, 0);
    INDEXsetCodeset(index, options->codeset);
    // A book of a few million words fits in memory and is written without runs.
    INDEXsetMemoryLimit(index, memoryLimit > 0 ? memoryLimit : 32L * 1024 * 1024);
    bool ok = INDEXstart(index, 1, nullptr, nullptr) == 0 && addBook(index, tree, options) && INDEXend(index) == 0;
    int failure = ok ? 0 : errno;
    INDEXdestroy(index);
    if (!ok) fprintf(stderr, "mkbook: cannot write the index in %s: %s\n", dir.c_str(), OSsaveProblem(failure));
    return ok ? 1 : 0;
}
