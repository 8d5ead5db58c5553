// bkl-tool: opens books through a toolkit context without a display and prints what the toolkit answers.
//
//   bkl-tool [-data DIR] [-private DIR] [-public DIR] [-book COLLECTION NAME] COMMAND [ARGUMENTS]
//
// Commands on the book given with -book:
//   info                      name, collection, alias, number of elements, last element, index present
//   element E                 kind, tag, full tag, attributes, own text and whole text of element E
//   dump                      one line per element: number, kind, tag, attributes, text
//   attr E NAME               the value of one attribute
//   script E TEXT             the result of a style script evaluated at E
//   find NAME VALUE           the first element whose attribute NAME has VALUE (0 when none)
//   query TEXT                the hits of a full-text query: start and end element, start and end position
//   annot-add E TITLE [public] [LINKTYPE TARGETTYPE TARGETVALUE]
//   annot-list                every annotation: element, owner, public flag, time, title, link and target
//   annot-del E N             deletes the N-th annotation of E (private file; "public" as a third argument)
// Commands without a book:
//   libquery COLLECTION TEXT BOOK...  the hit count of a collection query in each book
//   hist FILE [OUT]           loads a history file, prints its events, and saves it to OUT when given
//   plugins DIR LIST          loads the plug-ins of LIST (names separated by ";") from DIR and lists them
//
// The private directory defaults to $HOME/.tavorin, the public one to its sub-directory "public"; the data directory
// to the build's data directory. Exit status 0, 1 when the book cannot be opened or a command fails (an
// annotation file that could not be written included), 2 for a usage error. The toolkit's reports go to
// standard error.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/ilist.h"
#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/hist.h"
#include "engine/dil.h"
#include "plugin/plugin.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: bkl-tool [-data DIR] [-private DIR] [-public DIR] -book COLLECTION NAME COMMAND [ARGS]\n"
            "  commands: info | element E | dump | attr E NAME | script E TEXT | find NAME VALUE | query TEXT\n"
            "            annot-add E TITLE [public] [LINKTYPE TARGETTYPE TARGETVALUE] | annot-list | annot-del E N [public]\n"
            "       bkl-tool [-data DIR] [-private DIR] libquery COLLECTION TEXT BOOK...\n"
            "       bkl-tool [-data DIR] [-private DIR] hist FILE [OUT]\n"
            "       bkl-tool [-data DIR] [-private DIR] plugins DIR LIST\n");
    return 2;
}

// Texts on one line: line ends and tabs shown as escapes.
std::string oneLine(const char* s) {
    std::string out;
    for (const char* p = s ? s : ""; *p; p++) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\t')
            out += "\\t";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    return out;
}

void printElement(_BklBook* b, eid e, bool oneline) {
    static char tag[256], full[1024], attrs[4096], text[4096];
    const char* t = BKLgetTag(b, e, tag, sizeof tag);
    const char* f = BKLgetFullTag(b, e, full, sizeof full);
    const char* a = BKLgetAttributes(b, e, attrs, sizeof attrs);
    const char* x = BKLgetText(b, e, text, sizeof text);
    if (oneline) {
        printf("%u\t%d\t%s\t%s\t%s\n", e, BKLgetNodeInfo(b, e), oneLine(t).c_str(), oneLine(a).c_str(),
               oneLine(x).c_str());
        return;
    }
    printf("element %u\nkind %d\ntag %s\nfulltag %s\nattributes %s\ntext %s\n", e, BKLgetNodeInfo(b, e),
           oneLine(t).c_str(), oneLine(f).c_str(), oneLine(a).c_str(), oneLine(x).c_str());
    char* all = BKLgetAllText(b, e, text, sizeof text);
    printf("alltext %s\n", oneLine(all).c_str());
}

intptr_t pluginInit(Plugin*, void*) { return 0; }

// Every report of the toolkit goes to standard error, warnings included: a command that fails (an
// annotation that could not be saved) says why. Reports that an annotation file was not written are
// counted, since removing an annotation succeeds even when its file cannot be saved.
int gSaveFailures = 0;

int onReport(_BklContext*, void*, intptr_t text, intptr_t number, intptr_t, intptr_t) {
    if (number == 2000 || number == 2271 || number == 2431) gSaveFailures++;
    if (text) fprintf(stderr, "%s\n", (const char*)text);
    return 0;
}

// A whole decimal number of at most 32 bits, without sign.
bool wholeNumber(const char* text, eid* value) {
    if (!text || !isdigit((unsigned char)*text)) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (*end || errno == ERANGE || v > 0xffffffffUL) return false;
    *value = (eid)v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("bkl-tool");
    std::string data = TAVORIN_DEFAULT_DATA_DIR, priv, pub, coll, name;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!strcmp(argv[i], "-data") && i + 1 < argc)
            data = argv[++i];
        else if (!strcmp(argv[i], "-private") && i + 1 < argc)
            priv = argv[++i];
        else if (!strcmp(argv[i], "-public") && i + 1 < argc)
            pub = argv[++i];
        else if (!strcmp(argv[i], "-book") && i + 2 < argc) {
            coll = argv[++i];
            name = argv[++i];
        } else
            return usage();
    }
    if (i >= argc) return usage();
    std::string command = argv[i++];
    if (priv.empty()) {
        const char* home = getenv("HOME");
        priv = std::string(home && *home ? home : ".") + "/.tavorin";
    }
    if (pub.empty()) pub = priv + "/public";
    OSinit(0);
    _BklContext* c = BKLnewContextServer(data.c_str(), priv.c_str(), pub.c_str(), 0);
    if (!c) {
        fprintf(stderr, "bkl-tool: cannot create a toolkit context (error %d)\n", BKLgetError());
        return 1;
    }
    BKLsetErrCallback(c, onReport, nullptr);
    int status = 0;
    auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : nullptr; };

    if (command == "libquery") {
        if (!arg(0) || !arg(1)) return usage();
        _BklLibQuery* q = BKLnewLibQuery(c, arg(0), arg(1), 0);
        if (!q) {
            printf("error %d\n", BKLgetError());
            status = 1;
        } else {
            for (int k = i + 2; k < argc; k++) {
                long count = BKLlibQuery(q, arg(0), argv[k], 2);
                // A book that could not be searched is named as such, never given a count, and the run
                // ends with status 1: a name that is no book of the collection as well.
                const char* reason = nullptr;
                if (count < 0 && DILinqBookProblem(&reason)) {
                    printf("%s not searched: %s\n", argv[k], reason);
                    status = 1;
                } else if (count < 0) {
                    printf("%s not searched: the collection has no book of that name\n", argv[k]);
                    status = 1;
                } else {
                    printf("%s %ld\n", argv[k], count);
                }
            }
            BKLdestroyLibQuery(q);
        }
    } else if (command == "hist") {
        if (!arg(0)) return usage();
        _BklHistory* h = BKLnewHistory(c, HIST_DEFAULT_MAX);
        if (!h || BKLloadHistory(h, arg(0)) != 0) {
            status = 1;
        } else {
            for (int n = 1; n <= BKLinqHistorySize(h); n++)
                printf("%d\t%s\t%s\t%s\t%ld\t%ld\n", n, oneLine(BKLinqHistoryTitle(h, n)).c_str(),
                       oneLine(BKLinqHistoryBook(h, n)).c_str(), oneLine(BKLinqHistoryView(h, n)).c_str(),
                       BKLinqHistoryRoot(h, n), BKLinqHistoryElement(h, n));
            if (arg(1) && BKLsaveHistory(h, arg(1)) != 0) status = 1;
        }
        BKLdestroyHistory(h);
    } else if (command == "plugins") {
        if (!arg(0) || !arg(1)) return usage();
        _BklPluginInfo info = {c};
        if (BKLpluginInit(&info, arg(1), arg(0)) != 0) {
            status = 1;
        } else if (c->plugins) {
            char* pname;
            void* pdata;
            ILISTstartSequence(c->plugins->plugins(), 1);
            while (ILISTnextSequence(c->plugins->plugins(), &pname, &pdata))
                printf("%s\t%s\n", pname, ((Plugin*)pdata)->path());
        }
        (void)pluginInit;
    } else {
        if (coll.empty()) return usage();
        _BklBook* b = BKLnewBook(c, coll.c_str(), name.c_str(), nullptr, nullptr, 0);
        if (!b) {
            fprintf(stderr, "bkl-tool: cannot open the book %s (error %d)\n", name.c_str(), BKLgetError());
            BKLdestroyContext(c);
            return 1;
        }
        // The element argument of the commands that take one must name an element of the book.
        eid element = 0;
        bool takesElement = command == "element" || command == "attr" || command == "script" ||
                            command == "annot-add" || command == "annot-del";
        if (takesElement && arg(0)) {
            eid last = BKLgetLastElement(b, 1);
            if (!wholeNumber(arg(0), &element) || element < 1 || element > last) {
                fprintf(stderr, "bkl-tool: %s is not an element of the book %s (elements 1 to %u)\n", arg(0),
                        name.c_str(), last);
                BKLdestroyBook(b);
                BKLdestroyContext(c);
                return 1;
            }
        }
        if (command == "info") {
            printf("name %s\ncollection %s\nalias %s\nelements %ld\nlast %u\nindex %s\n", BKLinqBookName(b),
                   BKLinqBookDbase(b), BKLinqBookAlias(b), BKLgetNumElements(b, 1), BKLgetLastElement(b, 1),
                   b->index ? "yes" : "no");
        } else if (command == "element" && arg(0)) {
            printElement(b, element, false);
        } else if (command == "dump") {
            eid last = BKLgetLastElement(b, 1);
            for (eid e = 1; e <= last; e++) printElement(b, e, true);
        } else if (command == "attr" && arg(1)) {
            char value[1024];
            const char* v = BKLgetAttr(b, element, arg(1), value, sizeof value);
            if (v)
                printf("%s\n", v);
            else
                status = 1;
        } else if (command == "script" && arg(1)) {
            char out[1024];
            const char* r = BKLscriptEvaluate(b, element, arg(1), out, sizeof out);
            printf("%s\n", r ? r : "");
            status = r ? 0 : 1;
        } else if (command == "find" && arg(1)) {
            printf("%u\n", BKLgetElement(b, arg(0), arg(1)));
        } else if (command == "query" && arg(0)) {
            _BklQuery* q = BKLnewQuery(b, arg(0));
            if (!q) {
                printf("error %d\n", BKLgetError());
                status = 1;
            } else {
                eid se, ee;
                long sp, ep;
                BKLqueryStartSequence(q);
                while (BKLqueryNextSequence(q, &se, &ee, &sp, &ep) == 0) printf("%u %u %ld %ld\n", se, ee, sp, ep);
                BKLdestroyQuery(q);
            }
        } else if (command == "annot-add" && arg(1)) {
            bool pub = arg(2) && !strcmp(arg(2), "public");
            int k = pub ? 3 : 2;
            const char* lt = arg(k) ? arg(k) : "note";
            const char* tt = arg(k) ? arg(k + 1) : "text";
            const char* tv = arg(k) ? arg(k + 2) : "";
            if (!tt || !tv) return usage();
            status = BKLaddAnnotation(b, element, arg(1), pub ? 1 : 0, lt, tt, tv) == 0 ? 0 : 1;
        } else if (command == "annot-list") {
            eid e;
            _BklAnnotInfo info;
            BKLstartFullAnnotationSequence(b);
            while (BKLnextFullAnnotationSequence(b, &e, &info) == 0)
                printf("%u\t%s\t%ld\t%ld\t%s\t%s\t%s\t%s\n", e, info.owner, info.isPublic, info.time,
                       oneLine(info.title).c_str(), oneLine(info.linkType).c_str(), oneLine(info.targetType).c_str(),
                       oneLine(info.targetValue).c_str());
        } else if (command == "annot-del" && arg(1)) {
            int kind = arg(2) && !strcmp(arg(2), "public") ? 1 : 0;
            _BklAnnotInfo info;
            eid e = element, n = 0;
            if (!wholeNumber(arg(1), &n) || n < 1) {
                fprintf(stderr, "bkl-tool: %s is not the number of an annotation (1, 2, ...)\n", arg(1));
                BKLdestroyBook(b);
                BKLdestroyContext(c);
                return 1;
            }
            if (BKLgetAnnotationInfo(b, &info, e, (int)n) != 0) status = 1;
            int failures = gSaveFailures;
            _BKLremoveAnnotation(b, e, (int)n, kind);
            if (gSaveFailures != failures) status = 1;
        } else {
            BKLdestroyContext(c);
            return usage();
        }
        BKLdestroyBook(b);
    }
    BKLdestroyContext(c);
    return status;
}
