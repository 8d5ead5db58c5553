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

// The ISO 8859-1 symbol that a reference to an SDATA entity of the ISO public entity sets stands for
// (&deg; is the degree sign), 0 for an entity of another name.
int sdataSymbol(const char* name) {
    static const struct {
        const char* name;
        unsigned char c;
    } symbols[] = {
        {"iexcl", 0xA1}, {"cent", 0xA2},   {"pound", 0xA3},  {"curren", 0xA4}, {"yen", 0xA5},   {"brvbar", 0xA6},
        {"sect", 0xA7},  {"die", 0xA8},    {"uml", 0xA8},    {"Dot", 0xA8},    {"copy", 0xA9},  {"ordf", 0xAA},
        {"laquo", 0xAB}, {"not", 0xAC},    {"shy", 0xAD},    {"reg", 0xAE},    {"macr", 0xAF},  {"deg", 0xB0},
        {"plusmn", 0xB1}, {"sup2", 0xB2},  {"sup3", 0xB3},   {"acute", 0xB4},  {"micro", 0xB5}, {"para", 0xB6},
        {"middot", 0xB7}, {"cedil", 0xB8}, {"sup1", 0xB9},   {"ordm", 0xBA},   {"raquo", 0xBB}, {"frac14", 0xBC},
        {"frac12", 0xBD}, {"half", 0xBD},  {"frac34", 0xBE}, {"iquest", 0xBF}, {"times", 0xD7}, {"divide", 0xF7},
    };
    for (const auto& s : symbols)
        if (name && strcmp(name, s.name) == 0) return s.c;
    return 0;
}

// The punctuation character an SDATA reference stands for in the text of a single-byte book, 0 when it
// stands for none (another entity, or a symbol the class table counts as a letter, digit or blank: such a
// character would join or split words, and the words of a text node are numbered without it).
int sdataPunctuation(_EtwTree* tree, EtwNode n, const EtwOptions* options) {
    if (!n || ETWkind(tree, n) != ETW_SDATA || (options->codeset != 0 && options->codeset != 1)) return 0;
    int c = sdataSymbol(ETWname(tree, n));
    int classes = c ? strItab_global[c] : 0;
    return (classes & STR_PUNCT) && !(classes & (STR_UPPER | STR_LOWER | STR_DIGIT | STR_SPACE)) ? c : 0;
}

bool isBlank(int c) { return c == 0 || (strItab_global[(unsigned char)c] & STR_SPACE); }

// The text a text node's words and punctuation are read from: its own, with the symbol of an SDATA
// reference beside it where the symbol touches a word, as it reads on the page ("twenty-four &deg;C" is
// the word c with the leading punctuation of the degree sign, "90&deg; north" the word 90 with its
// trailing one). A symbol between two words belongs to the first, as the word parser gives punctuation
// without a blank to the word before it.
std::string indexedText(_EtwTree* tree, const std::vector<EtwNode>& byElement, uint32_t e, const EtwOptions* options) {
    EtwNode n = byElement[e];
    const char* data = ETWdata(tree, n, nullptr);
    std::string text = data ? data : "";
    if (text.empty()) return text;
    EtwNode parent = ETWparent(tree, n);
    auto sibling = [&](uint32_t k) -> EtwNode {
        return k >= 2 && k < byElement.size() && ETWparent(tree, byElement[k]) == parent ? byElement[k] : 0;
    };
    auto textEnd = [&](EtwNode m) {
        if (!m || ETWkind(tree, m) != ETW_TEXT) return 0;
        const char* d = ETWdata(tree, m, nullptr);
        return d && *d ? (int)(unsigned char)d[strlen(d) - 1] : 0;
    };
    if (int after = sdataPunctuation(tree, sibling(e + 1), options))
        if (!isBlank(text.back())) text += (char)after;
    if (int before = sdataPunctuation(tree, sibling(e - 1), options))
        if (!isBlank(text[0]) && isBlank(textEnd(sibling(e - 2)))) text.insert(text.begin(), (char)before);
    return text;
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
            std::string text = indexedText(tree, byElement, e, options);
            for (const char* p = text.c_str();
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

int MKBOOKwriteIndex(_EtwTree* tree, int bookFolder, const char* shown, const EtwOptions* options,
                     long memoryLimit) {
    STRinit();
    std::string dir = std::string(shown) + "/index";
    if (mkdirat(bookFolder, "index", 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "mkbook: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 0;
    }
    _IndexBuild* index = INDEXnewBuildAt(bookFolder, "index", dir.c_str());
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
