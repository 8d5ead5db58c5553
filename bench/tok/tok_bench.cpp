// Tokenizer benchmark: tokens per second on a large generated document, beside onsgmls on the same file.
//
//   tok_bench [megabytes] [scratch directory]
//
// The document (tens of megabytes by default) uses a small DTD with omissible end tags, default attributes,
// entity and character references, comments and marked sections. It is tokenized once with the system's
// tokenizer and parsed by onsgmls twice: printing its output to /dev/null, and with -s (no output).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/err.h"
#include "base/os.h"
#include "engine/tok.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The seed is fixed, so every run generates the same document. next returns the state shifted down
// by 33, keeping its upper bits.
unsigned long lcg = 12345;
unsigned next() {
    lcg = lcg * 6364136223846793005UL + 1442695040888963407UL;
    return (unsigned)(lcg >> 33);
}

const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
                             "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau"};

// Under this DTD, sect, title, p and item may omit their end tags, and sect and p get default
// attribute values. code is CDATA, so the markup characters the generator puts inside it stay
// text.
const char* dtd =
    "<!ENTITY % inline \"#PCDATA | em | code | term\">\n"
    "<!ENTITY product \"Tavorin Reader\">\n"
    "<!ELEMENT doc - - (title, sect*)>\n"
    "<!ELEMENT sect - O (title, (p | list)*)>\n"
    "<!ATTLIST sect id ID #IMPLIED level NUMBER \"1\" kind (intro | body) body>\n"
    "<!ELEMENT title - O (%inline;)*>\n"
    "<!ELEMENT p - O (%inline;)*>\n"
    "<!ATTLIST p align (left | right) left>\n"
    "<!ELEMENT list - - (item+)>\n"
    "<!ELEMENT item - O (%inline;)*>\n"
    "<!ELEMENT (em | term) - - (#PCDATA)>\n"
    "<!ELEMENT code - - CDATA>\n";

// Writes whole sections until at least bytes are out, so the file overshoots by up to one section.
// The returned size counts the sections only, not the prolog or the closing tag, and is 0 when the
// file cannot be opened.
size_t generate(const std::string& path, size_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fprintf(f, "<!DOCTYPE doc SYSTEM \"bench.dtd\">\n<doc>\n<title>Benchmark</title>\n");
    size_t size = 0;
    for (long s = 0; size < bytes; s++) {
        std::string text = "<sect id=s" + std::to_string(s) + " level=2><title>Section " + std::to_string(s) + "\n";
        for (int p = 0; p < 6; p++) {
            // Paragraphs 0 and 3 of each section carry align=right, and the other four take the
            // default.
            text += p % 3 ? "<p>" : "<p align=right>";
            int n = 20 + (int)(next() % 40);
            for (int w = 0; w < n; w++) {
                text += words[next() % (sizeof words / sizeof words[0])];
                // Five of the 24 cases add an em element, an entity reference, two character
                // references, a code element or a line end. The other 19 add nothing.
                switch (next() % 24) {
                    case 0: text += " <em>stress</em>"; break;
                    case 1: text += " &product;"; break;
                    case 2: text += " &#65;&#66;"; break;
                    case 3: text += " <code>a < b && c</code>"; break;
                    case 4: text += "\n"; break;
                    default: break;
                }
                text += ' ';
            }
            text += "\n";
        }
        text += "<!-- a comment --><list><item>one<item>two <term>t</term><item>three</list>\n";
        // Sections 0, 10, 20 and so on also get an ignored and a CDATA marked section.
        if (s % 10 == 0) text += "<p><![ IGNORE [ <p>skipped</p> ]]><![ CDATA [ <not a tag> ]]>\n";
        fputs(text.c_str(), f);
        size += text.size();
    }
    fputs("</doc>\n", f);
    fclose(f);
    return size;
}

// Runs a command with its output to /dev/null and its messages to a file; returns the wall time, or -1 when
// it could not run.
double timeCommand(const char* const argv[], const std::string& dir, const std::string& messages) {
    // The clock starts before fork, so the time includes creating the process and loading the
    // command.
    double start = now();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        int log = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 1);
        dup2(log >= 0 ? log : null, 2);
        // Running in dir lets the relative bench.sgm and the DTD's SYSTEM identifier bench.dtd
        // resolve.
        if (chdir(dir.c_str()) != 0) _exit(127);
        execvp(argv[0], (char* const*)argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit 127 means the directory or the command could not be reached. Any other exit status,
    // including one for document errors, still yields a time.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return now() - start;
}

int errors = 0;

// Only numbered messages count, and the follow-up context lines are skipped so each report is
// counted once.
void countErrors(void*, const char*, const char* text, int number) {
    // The tokenizer's context follows each report as a second call beginning with the clause or the entity.
    if (number && strncmp(text, "ISO 8879", 8) && strncmp(text, "At line", 7)) errors++;
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? atol(argv[1]) : 30;
    std::string dir = std::string(argc > 2 ? argv[2] : "/tmp") + "/tavorin-bench-tok";
    // mkdir's result is ignored, so an existing directory is reused. Any other failure shows up
    // when the DTD cannot be written.
    mkdir(dir.c_str(), 0755);
    std::string docPath = dir + "/bench.sgm";
    FILE* d = fopen((dir + "/bench.dtd").c_str(), "wb");
    if (!d) {
        fprintf(stderr, "cannot write in %s\n", dir.c_str());
        return 1;
    }
    fputs(dtd, d);
    fclose(d);
    size_t size = generate(docPath, (size_t)megabytes * 1024 * 1024);

    OSinit(0);
    OSinitData(TAVORIN_DEFAULT_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, countErrors, nullptr);
    _Tok* tok = TOKnew(64, 512, 1024, 256);
    TOKsetOption(tok, 1, 0);
    double start = now();
    long tokens = 0, dataBytes = 0;
    if (!TOKopenDocument(tok, docPath.c_str())) {
        fprintf(stderr, "cannot open %s\n", docPath.c_str());
        return 1;
    }
    // The sizes match the first three TOKnew arguments, and static keeps the buffers off the
    // stack.
    static char keyword[64], name[512], attrs[1024];
    long line;
    for (;;) {
        int type = TOKnext(tok, keyword, name, attrs, &line);
        // The count includes the final TOK_EOD token.
        tokens++;
        if (type == TOK_DATA) dataBytes += (long)strlen(name);
        if (type == TOK_EOD) break;
    }
    // The time covers opening the document as well as tokenizing it.
    double ours = now() - start;
    TOKdestroy(tok);

    const char* esis[] = {"onsgmls", "bench.sgm", nullptr};
    const char* silent[] = {"onsgmls", "-s", "bench.sgm", nullptr};
    std::string messages = dir + "/onsgmls.log";
    // Both runs write the same message file, truncated on open, so the count below is the lines of
    // the -s run.
    double reference = timeCommand(esis, dir, messages);
    double referenceSilent = timeCommand(silent, dir, messages);
    int referenceErrors = 0;
    if (FILE* m = fopen(messages.c_str(), "r")) {
        for (int c; (c = getc(m)) != EOF;) referenceErrors += c == '\n';
        fclose(m);
    }

    printf("document            %.1f MB, %ld tokens (%.1f MB of data), %d tokenizer errors\n", size / 1048576.0,
           tokens, dataBytes / 1048576.0, errors);
    printf("tokenizer           %.3f s   %.0f tokens/s   %.1f MB/s\n", ours, tokens / ours, size / 1048576.0 / ours);
    // Only the ESIS run's failure is checked, and the program still exits 0 when onsgmls is
    // missing.
    if (reference < 0) {
        printf("onsgmls             not available (install the opensp package)\n");
        return 0;
    }
    // A ratio above 1 means onsgmls took longer than the tokenizer.
    printf("onsgmls (ESIS)      %.3f s   %.1f MB/s   ratio onsgmls/tokenizer %.2f\n", reference,
           size / 1048576.0 / reference, reference / ours);
    printf("onsgmls -s          %.3f s   %.1f MB/s   ratio onsgmls/tokenizer %.2f\n", referenceSilent,
           size / 1048576.0 / referenceSilent, referenceSilent / ours);
    if (referenceErrors) printf("onsgmls reported %d messages: see %s\n", referenceErrors, messages.c_str());
    return 0;
}
