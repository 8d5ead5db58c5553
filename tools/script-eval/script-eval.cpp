// script-eval: evaluates a style script expression and prints the result and its depend level.
//
//   script-eval [-trace LEVEL] [-book COLLECTION BOOK [-element N]] [-var NAME=VALUE]... EXPRESSION
//
// With a book the expression is evaluated at the element (default: the document element, 2), so the tree
// functions see it. Numbered messages go to standard error.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"
#include "engine/et.h"
#include "engine/index.h"
#include "styles/script.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: script-eval [-trace LEVEL] [-book COLLECTION BOOK [-element N]] [-var NAME=VALUE]... "
            "EXPRESSION\n");
    exit(2);
}

// A whole decimal number without sign.
bool wholeNumber(const char* text, unsigned long* value) {
    if (!isdigit((unsigned char)*text)) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (*end || errno == ERANGE) return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("script-eval");
    OSinit(0);
    OSinitData(getenv("TAVORIN_DATA") ? getenv("TAVORIN_DATA") : TAVORIN_DEFAULT_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    ERRsetMessageFile(nullptr, nullptr);
    const char* collection = nullptr;
    const char* book = nullptr;
    const char* expression = nullptr;
    eid element = 2;
    int trace = 0;
    _Strpool* vars = STRPOOLnew(4);
    std::vector<std::string> values;
    values.reserve((size_t)argc);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-trace") && i + 1 < argc) {
            unsigned long level = 0;
            if (!wholeNumber(argv[++i], &level) || level > 1000) usage();
            trace = (int)level;
        } else if (!strcmp(argv[i], "-book") && i + 2 < argc) {
            collection = argv[++i];
            book = argv[++i];
        } else if (!strcmp(argv[i], "-element") && i + 1 < argc) {
            unsigned long n = 0;
            if (!wholeNumber(argv[++i], &n) || n > 0xffffffffUL) usage();
            element = (eid)n;
        } else if (!strcmp(argv[i], "-var") && i + 1 < argc) {
            std::string nv = argv[++i];
            size_t eq = nv.find('=');
            if (eq == std::string::npos) usage();
            values.push_back(nv.substr(eq + 1));
            STRPOOLadd(vars, nv.substr(0, eq).c_str(), (void*)values.back().c_str());
        } else if (!expression) {
            expression = argv[i];
        } else {
            usage();
        }
    }
    if (!expression) usage();
    _Et* et = nullptr;
    if (book) {
        et = ETnew(collection, book);
        if (!et) return 1;
        eid last = ETgetLast(et, 1);
        if (element < 1 || element > last) {
            fprintf(stderr, "script-eval: %lu is not an element of the book %s (elements 1 to %u)\n",
                    (unsigned long)element, book, (unsigned)last);
            ETdestroy(et);
            return 1;
        }
    }
    // With a book, the query functions (IDMATCH, QUERY, SEARCH) ask its own index.
    _Index* index = et ? INDEXnewOfBook(OSgetDataDir(), et) : nullptr;
    SCRIPTevaluateTrace(trace);
    const char* result = SCRIPTevaluate(et, index, vars, et ? element : 0, expression);
    printf("%s\n", result);
    printf("depend: %d\n", SCRIPTlastDepend());
    INDEXdestroy(index);
    ETdestroy(et);
    STRPOOLdestroy(vars);
    return 0;
}
