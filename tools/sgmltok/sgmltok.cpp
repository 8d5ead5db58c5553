// sgmltok: prints the tokens of an SGML document in a stable line format.
//
//   sgmltok [-O n=value]... [-x] [-q] [-d data-directory] [-c] document
//
// Each token is one line of tab-separated fields: the line number of the innermost entity, the token type
// number, its short name, the keyword, the name or text and the attribute text. Tabs, line ends and
// backslashes in the fields are written as \t, \n, \r and \\, other control characters as \xHH. The last
// line reads "# errors N" with the number of reports (warnings included). Reports go to standard error.
// Exit status 0; 1 when the document cannot be opened, an error (not a warning) was reported or the
// output did not reach standard output whole (a full disk, the file size limit: the reason is said); 2 for
// a usage error.
//
//   -O n=value  sets tokenizer option n (for example -O 1=0 for bare element names)
//   -x          external entities are not read
//   -q          errors are not printed
//   -c          prints only the count of tokens and the time taken
//   -d dir      data directory (message catalogues); the built-in one by default
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "engine/tok.h"

namespace {

const char* const typeNames[] = {
    "",        "start",   "end",     "empty",   "data",    "entref",  "",        "",        "",
    "error",   "eod",     "pentdcl", "entdcl",  "eltdcl",  "attdcl",  "notdcl",  "emptydcl", "comdcl",
    "comment", "comend",  "msstart", "msend",   "doctype", "dclend",  "instance", "pistart", "piend",
    "xolpi",   "xolpiend", "ndata",  "ndataend", "sdata",  "sdataend"};

int errorCount = 0;     // reports of any severity, warnings included (the "# errors" line)
int seriousCount = 0;   // reports of severity "Error" and above (the exit status)
std::string severityWords[4];

// A report reads "word: message."; the tokenizer's context (clause, entities, text) follows as a second
// call with the same number, which is not counted.
void onMessage(void* data, const char* package, const char* text, int number) {
    (void)package;
    if (number == 0 || !text) return;
    for (int i = 0; i < 4; i++) {
        const std::string& w = severityWords[i];
        if (!w.empty() && !strncmp(text, (w + ":").c_str(), w.size() + 1)) {
            errorCount++;
            if (i > 0) seriousCount++;
            break;
        }
    }
    if (data) fprintf(stderr, "%s\n", text);
}

// A whole decimal number that fits an int.
bool wholeNumber(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = (int)v;
    return true;
}

std::string escape(const char* s) {
    std::string out;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 32) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += (char)c;
                }
        }
    }
    return out;
}

void usage() {
    fputs("usage: sgmltok [-O n=value]... [-x] [-q] [-c] [-d data-directory] document\n", stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    const char* dataDir = TAVORIN_DEFAULT_DATA_DIR;
    const char* path = nullptr;
    bool external = true, quiet = false, countOnly = false;
    std::string options;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-O" && i + 1 < argc) {
            options += std::string(argv[++i]) + " ";
        } else if (a == "-x") {
            external = false;
        } else if (a == "-q") {
            quiet = true;
        } else if (a == "-c") {
            countOnly = true;
        } else if (a == "-d" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (a[0] == '-' || path) {
            usage();
        } else {
            path = argv[i];
        }
    }
    if (!path) usage();
    OSinit(0);
    OSinitData(dataDir);
    ERRrouteErrors(nullptr, nullptr);
    for (int i = 3; i <= 6; i++) {
        char* word = nullptr;
        ERRlookup(nullptr, i, &word, nullptr);
        severityWords[i - 3] = word ? word : "";
    }
    ERRsetMessageCallback(nullptr, onMessage, quiet ? nullptr : (void*)1);

    enum { KW = 256, NAME = 4096, ATTRS = 16384, PI = 1024 };
    _Tok* tok = TOKnew(KW, NAME, ATTRS, PI);
    if (!tok) return 1;
    TOKsetPublicDir(tok, OSgetDataDir(), "", "");
    TOKsetExternalEntities(tok, external);
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find(' ', pos);
        std::string o = options.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = o.find('=');
        int n = 0, value = 0;
        if (eq == std::string::npos || !wholeNumber(o.substr(0, eq), &n) || !wholeNumber(o.substr(eq + 1), &value))
            usage();
        // An option the tokenizer does not have is reported by it; nothing is read then.
        if (!TOKsetOption(tok, n, value)) {
            TOKdestroy(tok);
            return 1;
        }
    }
    if (!TOKopenDocument(tok, path)) {
        TOKdestroy(tok);
        return 1;
    }
    static char keyword[KW], name[NAME], attrs[ATTRS], pi[PI];
    long line = 0, tokens = 0;
    clock_t start = clock();
    std::string out;
    int failedWrite = 0;  // the errno of the first write that failed; the tokens stop there
    for (;;) {
        int type = TOKnextWithPI(tok, keyword, name, attrs, pi, "", &line);
        tokens++;
        if (!countOnly) {
            char head[64];
            const char* typeName = type >= 1 && type <= 32 ? typeNames[type] : "?";
            snprintf(head, sizeof head, "%ld\t%d\t%s\t", line, type, typeName);
            out = head;
            out += escape(keyword) + "\t" + escape(name) + "\t" + escape(attrs);
            if (*pi) out += "\tpi=" + escape(pi);
            out += "\n";
            errno = 0;
            if (fputs(out.c_str(), stdout) == EOF) {
                failedWrite = errno ? errno : EIO;
                break;
            }
        }
        if (type == TOK_EOD) break;
    }
    double seconds = (double)(clock() - start) / CLOCKS_PER_SEC;
    if (!failedWrite) {
        if (countOnly) {
            printf("tokens %ld seconds %.3f\n", tokens, seconds);
        } else {
            printf("# errors %d\n", errorCount);
        }
    }
    TOKcloseDocument(tok);
    TOKdestroy(tok);
    // Output cut short is a failure whatever the document held: a shorter list would read as the whole. A
    // reader that closed the pipe early (head) took what it wanted, as from any filter: no word of it.
    int failure = OScloseOutput(stdout, failedWrite);
    if (failure && failure != EPIPE) {
        fprintf(stderr, "sgmltok: cannot write the standard output: %s\n", OSsaveProblem(failure));
        return 1;
    }
    // Warnings leave the status 0; an error reported above makes it 1, as it makes mkbook write no book.
    return seriousCount > 0 ? 1 : 0;
}
