// styles-dump: loads a style sheet and prints what it holds, or the computed style of an element of a book.
//
//   styles-dump [-edit] [-collection DIR] SHEET
//   styles-dump [-collection DIR] SHEET -book COLLECTION BOOK ELEMENT [SUB-STYLE]
//   styles-dump [-collection DIR] SHEET -book COLLECTION BOOK all
//
// The first form prints the sheet attributes, every style in lookup order (for each base name, the
// qualified styles of its chain, most specific first, then the plain style), the groups, and the numbered
// errors met while reading. The second prints every item of the element's computed style; with "all" for the
// element, of every element of the book in document order (computed as a walk through the book does), so
// that the styles of whole books can be compared before and after a change. The sheet must
// lie inside the collection directory (by default the folder that holds it) or the data directory.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strpool.h"
#include "engine/et.h"
#include "engine/index.h"
#include "styles/styles.h"
#include "styles/stylesint.h"

namespace {

std::vector<std::string> messages;

void usage() {
    fprintf(stderr,
            "usage: styles-dump [-edit] [-collection DIR] SHEET\n"
            "       styles-dump [-collection DIR] SHEET -book COLLECTION BOOK ELEMENT [SUB-STYLE]\n"
            "       styles-dump [-collection DIR] SHEET -book COLLECTION BOOK all\n");
    exit(2);
}

void printValues(_StyleSoftStruct* st) {
    for (const StyleTableEntry* e = style_table; e->aliases[0]; e++) {
        const char* v = e->type == STYLE_TYPE_FLAG ? STYLESinqSoftFlag(st, (StyleFlagFields)e->number)
                                                   : STYLESinqSoftField(st, (StyleFields)e->number);
        if (v) printf("  %s = \"%s\"\n", e->aliases[0], v);
    }
}

void dumpSheet(_Styles* sheet) {
    const char* attrs = STYLESinqSheetAttributes(sheet);
    printf("sheet: %s\n", attrs ? attrs : "(none)");
    if (const char* c = STYLESinqSheetComment(sheet)) printf("sheet comment: %s\n", c);
    // Base names, each once, sorted.
    std::vector<std::string> bases;
    _StyleSoftStruct* st;
    char* name;
    STYLESstartSoftGen(sheet);
    while (STYLESnextSoftGen(sheet, &st, &name)) {
        const char* comma = strrchr(name, ',');
        bases.push_back(comma ? comma + 1 : name);
    }
    std::sort(bases.begin(), bases.end());
    bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
    for (const std::string& base : bases) {
        _StyleSoftStruct* head = STYLESinqChainHead(sheet, base.c_str());
        if (!head) continue;
        for (_StyleSoftStruct* m = STYLESinqChainNext(head); m; m = STYLESinqChainNext(m)) {
            const char* g = STYLESinqSoftGroup(m);
            printf("style %s%s%s\n", STYLESinqSoftName(m), g ? " group " : "", g ? g : "");
            printValues(m);
        }
        if (STYLESinqSoftName(head)) {
            const char* g = STYLESinqSoftGroup(head);
            printf("style %s%s%s\n", STYLESinqSoftName(head), g ? " group " : "", g ? g : "");
            printValues(head);
        }
    }
    std::vector<std::pair<std::string, _StyleSoftStruct*>> groups;
    STYLESstartGroupGen(sheet);
    while (STYLESnextGroupGen(sheet, &st, &name)) groups.emplace_back(name, st);
    std::sort(groups.begin(), groups.end());
    for (auto& g : groups) {
        printf("group %s\n", g.first.c_str());
        printValues(g.second);
    }
}

void dumpStyle(_StyleStruct* style, _Et* et, eid element) {
    printf("element %lu %s\n", (unsigned long)element, ETgetType(et, element));
    for (const StyleTableEntry* e = style_table; e->aliases[0]; e++) {
        switch (e->type) {
        case STYLE_TYPE_FLAG:
            printf("%s: %s\n", e->aliases[0], STYLESinqFlagItem(style, e->number) ? "on" : "off");
            break;
        case STYLE_TYPE_LETTER: {
            char c = STYLESinqCharItem(style, e->number);
            printf("%s: %c\n", e->aliases[0], c ? c : '-');
            break;
        }
        case STYLE_TYPE_INTEGER:
            printf("%s: %d (device %d)\n", e->aliases[0], STYLESinqIntegerPointsItem(style, e->number),
                   STYLESinqIntegerItem(style, e->number));
            break;
        default: {
            const char* s = STYLESinqStringItem(style, e->number);
            if (s)
                printf("%s: \"%s\"\n", e->aliases[0], s);
            else
                printf("%s: (none)\n", e->aliases[0]);
        }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("styles-dump");
    OSinit(0);
    OSinitData(getenv("TAVORIN_DATA") ? getenv("TAVORIN_DATA") : TAVORIN_DEFAULT_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    ERRsetMessageFile(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
        if (package && number) messages.push_back(std::to_string(number) + " " + text);
    }, nullptr);
    ERRrouteErrors(nullptr, nullptr);
    bool edit = false;
    const char* collection = nullptr;
    const char* sheetPath = nullptr;
    int i = 1;
    for (; i < argc; i++) {
        if (!strcmp(argv[i], "-edit"))
            edit = true;
        else if (!strcmp(argv[i], "-collection") && i + 1 < argc)
            collection = argv[++i];
        else if (argv[i][0] == '-')
            break;
        else if (!sheetPath)
            sheetPath = argv[i];
        else
            usage();
    }
    if (!sheetPath) usage();
    // Sheets are read only from inside their collection (or the data directory): without -collection,
    // the folder that holds the sheet stands for it.
    std::string folder;
    if (!collection) {
        const char* slash = strrchr(sheetPath, '/');
        folder = !slash ? "." : slash == sheetPath ? "/" : std::string(sheetPath, (size_t)(slash - sheetPath));
        collection = folder.c_str();
    }
    _Styles* sheet = edit ? STYLESnewFromFileWithAll(collection, sheetPath, nullptr, nullptr, nullptr)
                          : STYLESnewFromFile(collection, sheetPath);
    int status = 0;
    if (!sheet) {
        status = 1;
    } else if (i < argc) {
        if (strcmp(argv[i], "-book") != 0 || i + 3 >= argc) usage();
        _Et* et = ETnew(argv[i + 1], argv[i + 2]);
        if (!et) {
            fprintf(stderr, "styles-dump: cannot open the book %s in %s\n", argv[i + 2], argv[i + 1]);
            STYLESdestroy(sheet);
            return 1;
        }
        // A style's selecting script may ask the book's own index (QUERY, IDMATCH).
        _Index* index = INDEXnewOfBook(OSgetDataDir(), et);
        STYLESsetIndexId(sheet, index);
        if (strcmp(argv[i + 3], "all") != 0) {
            // One element: its number must name an element of the book.
            const char* text = argv[i + 3];
            char* end = nullptr;
            errno = 0;
            unsigned long n = isdigit((unsigned char)*text) ? strtoul(text, &end, 10) : 0;
            eid last = ETgetLast(et, 1);
            if (!end || *end || errno == ERANGE || n < 1 || n > last) {
                fprintf(stderr, "styles-dump: %s is not an element of the book %s (elements 1 to %u)\n", text,
                        argv[i + 2], (unsigned)last);
                STYLESdestroy(sheet);
                INDEXdestroy(index);
                ETdestroy(et);
                return 1;
            }
        }
        if (!strcmp(argv[i + 3], "all")) {
            for (eid e = 1; e; e = ETgetNext(et, e)) {
                _StyleStruct* style = STYLESqueryStyle(sheet, nullptr, et, e);
                if (!style) {
                    printf("element %lu: no style\n", (unsigned long)e);
                    status = 1;
                    continue;
                }
                dumpStyle(style, et, e);
            }
            printf("errors: %d\n", (int)messages.size());
            for (const std::string& m : messages) printf("  %s\n", m.c_str());
            STYLESdestroy(sheet);
            INDEXdestroy(index);
            ETdestroy(et);
            return status;
        }
        eid element = (eid)strtoul(argv[i + 3], nullptr, 10);
        const char* sub = i + 4 < argc ? argv[i + 4] : nullptr;
        _StyleStruct* style = STYLESqueryStyle(sheet, sub, et, element);
        if (style)
            dumpStyle(style, et, element);
        else
            status = 1;
        STYLESsetIndexId(sheet, nullptr);
        INDEXdestroy(index);
        ETdestroy(et);
    } else {
        dumpSheet(sheet);
    }
    printf("errors: %d\n", (int)messages.size());
    for (const std::string& m : messages) printf("  %s\n", m.c_str());
    STYLESdestroy(sheet);
    return status;
}
