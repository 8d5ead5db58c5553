// Random and mutated documents through the tokenizer: every document must reach the end-of-document
// token within a bounded number of tokens, with caller buffers of exactly the declared sizes (the sanitizer
// build catches any write past them). Inputs that once failed are kept in fixtures/sgml/fuzz and are read
// on every run.
//
// TOK_FUZZ_SECONDS (default 3) sets the time spent on mutations, TOK_FUZZ_SEED the random seed.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "tok_harness.h"

using namespace tokt;

namespace {

// Both the kept failures in fuzz and the comparison documents in compare are read from under this
// directory.
const std::string fixtureDir = std::string(TEST_SOURCE_DIR) + "/fixtures/sgml";

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only names strictly longer than the suffix and ending in it are kept, so a file named just
// ".sgm" is skipped. The list is sorted so every run reads the files in the same order, and a
// missing directory gives an empty list.
std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Tokenizes one input with small buffers and with large ones. Returns an empty text on success, else what
// went wrong.
std::string check(const std::string& doc) {
    write("fuzz.sgm", doc);
    // The first pass uses large buffers. The second uses small ones and different options, so
    // overflow handling runs with the same input.
    for (int small = 0; small < 2; small++) {
        int nameSize = small ? 24 : 512, attrSize = small ? 48 : 2048;
        init();
        _Tok* t = TOKnew(small ? 8 : 64, nameSize, attrSize, small ? 0 : 64);
        if (!t) return "TOKnew failed";
        if (small) {
            TOKsetOption(t, 1, 1);
            TOKsetOption(t, 17, 0);
            TOKsetOption(t, 39, 1);
            TOKsetOption(t, 8, 1);
        } else {
            TOKsetOption(t, 1, 0);
            TOKsetOption(t, 7, 0);
            TOKsetOption(t, 33, 1);
        }
        TOKsetEntityLimits(t, 0, 2000000);
        std::string problem;
        if (TOKopenDocument(t, "fuzz.sgm")) {
            // The buffers are exactly the sizes given to TOKnew, so the sanitizer catches any
            // write past them.
            std::vector<char> kw(small ? 8 : 64), name((size_t)nameSize), attrs((size_t)attrSize), pi(64);
            long line;
            size_t i;
            // The token limit grows with the input: a 1000-byte document allows 120000 tokens.
            const size_t limit = 20 * doc.size() + 100000;
            for (i = 0; i < limit; i++) {
                int type = TOKnextWithPI(t, kw.data(), name.data(), attrs.data(), pi.data(), "p", &line);
                // If a string fills its whole buffer, no terminator fits inside the declared size.
                if (strlen(name.data()) >= (size_t)nameSize || strlen(attrs.data()) >= (size_t)attrSize)
                    problem = "a buffer was overfilled";
                if (type == TOK_EOD) break;
            }
            if (i == limit) problem = "no end of document after " + std::to_string(limit) + " tokens";
            // A call after the end-of-document token must keep returning it.
            if (TOKnext(t, kw.data(), name.data(), attrs.data(), &line) != TOK_EOD) problem = "the end did not last";
            if (!TOK_ENTsanity(t)) problem = "entity stack broken";
        }
        // The tokenizer is destroyed before any problem is returned, so a failing input does not
        // leak it.
        TOKdestroy(t);
        if (!problem.empty()) return problem + (small ? " (small buffers)" : "");
    }
    return "";
}

// Backslashes are doubled and bytes outside printable ASCII become \xHH, so any document prints as
// one readable line.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c >= 32 && c < 127) out += (char)c;
        else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// These are the pieces that edit kind 1 inserts: markup delimiters, keywords, entity references
// and control bytes, NUL included.
const std::vector<std::string> fragments = {
    "<", "</", "<!", "<![", "<!--", "--", "-->", "]]>", "]]", "]", "[", ">", "/", "&", "&#", "&#RE;", "&#999;",
    "%", "%p;", "&e;", "&x;", ";", "\"", "'", "=", "(", ")", "|", "#", "<?", "<?XOL:", "<?@", "\n", "\r", "\t",
    " ", "\x1A", std::string(1, '\0'), "<!ENTITY ", "<!ELEMENT ", "<!ATTLIST ", "<!DOCTYPE ", "<!NOTATION ",
    " SYSTEM ", " PUBLIC ", " NDATA ", " CDATA ", " SDATA ", " PI ", " STARTTAG ", " MS ", " MD ", " EMPTY ",
    " IGNORE ", " INCLUDE ", " RCDATA ", " TEMP ", " #IMPLIED ", " #REQUIRED ", " #FIXED ", " #CONREF ",
    " #CURRENT ", " - O ", "(#PCDATA)", "(a|b)*", "+(x)", "-(y)", "<a>", "</a>", "<b/", "<>", "</>",
};

// These seed documents start the corpus; the third one references fuzz.dtd, which the tests write
// before running.
const char* const seeds[] = {
    "<!DOCTYPE d [<!ENTITY e \"<b>t</b>\"><!ENTITY % p \"INCLUDE\"><!ELEMENT d - - (b|c)*>"
    "<!ELEMENT b - O (#PCDATA)><!ATTLIST b k (x|y) x n NAMES #IMPLIED r CDATA #REQUIRED>"
    "<!ENTITY s SDATA \"[s]\"><!ENTITY q PI \"pi\"><!ENTITY m MS \"CDATA[<x>\"><!ENTITY t STARTTAG \"b\">"
    "<!ENTITY c CDATA \"a<b\"><!NOTATION n SYSTEM \"v\"><!ENTITY f SYSTEM \"fig\" NDATA n>]>"
    "<d><b k=y n=\"a  b\">x &e; &s; &q; &m; &t; &c; &#65; <![%p;[in]]><![IGNORE[<![x[y]]>]]></d>",
    "<!-- c -- -- d --><a><?XOL:go><?x>text<b/net/ <c><c></c></a>",
    "<!DOCTYPE a SYSTEM \"fuzz.dtd\"><a>&e;</a>",
    "<a x=1 y='2' z=\"3\" w>&#RE;&#RS;&#SPACE;&#300;</a>",
};

TEST(TokFuzz, KeptFailuresStillPass) {
    init();
    write("fuzz.dtd", "<!ENTITY e \"ext\"><!ELEMENT a - - ANY>");
    int n = 0;
    // n counts both directories, so the final check fails if neither holds any input.
    for (const std::string& path : filesIn(fixtureDir + "/fuzz", ".sgm")) {
        std::string problem = check(readFile(path));
        EXPECT_EQ(problem, "") << path;
        n++;
    }
    for (const std::string& path : filesIn(fixtureDir + "/compare", ".sgm")) {
        EXPECT_EQ(check(readFile(path)), "") << path;
        n++;
    }
    EXPECT_GT(n, 0);
}

// A document that keeps the tokenizer busy for seconds is a failure too: the watchdog prints it and ends
// the process.
std::string watched;

// This calls the POSIX write to standard error and then _exit, because the handler runs inside a
// signal.
void watchdog(int) {
    static const char head[] = "\nthe tokenizer did not finish this document within 20 seconds:\n";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, watched.data(), watched.size());
    (void)ignored;
    _exit(1);
}

TEST(TokFuzz, MutatedDocumentsEndCleanly) {
    signal(SIGALRM, watchdog);
    init();
    write("fuzz.dtd", "<!ENTITY e \"ext\"><!ELEMENT a - - ANY>");
    // The fixed default seed makes runs repeatable; TOK_FUZZ_SEED varies them.
    double seconds = getenv("TOK_FUZZ_SECONDS") ? atof(getenv("TOK_FUZZ_SECONDS")) : 3.0;
    unsigned seed = getenv("TOK_FUZZ_SEED") ? (unsigned)strtoul(getenv("TOK_FUZZ_SEED"), nullptr, 10) : 20240611u;
    std::mt19937 rng(seed);
    std::vector<std::string> corpus(std::begin(seeds), std::end(seeds));
    for (const std::string& path : filesIn(fixtureDir + "/compare", ".sgm")) corpus.push_back(readFile(path));
    const size_t fragmentCount = fragments.size();
    // Returning 0 for n of 0 keeps an empty document from causing a modulo by zero.
    auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
    auto start = std::chrono::steady_clock::now();
    long runs = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::string doc = corpus[pick(corpus.size())];
        int edits = 1 + (int)pick(8);
        for (int e = 0; e < edits; e++) {
            size_t at = pick(doc.size() + 1);
            // There are seven kinds of edit: overwrite a byte, insert a fragment, erase up to 15
            // characters, copy up to 63 characters of the document into itself, truncate, insert a
            // run of up to 599 copies of one character, or splice in up to 199 characters of
            // another corpus document.
            switch (pick(7)) {
                case 0:
                    if (!doc.empty()) doc[pick(doc.size())] = (char)(rng() & 0xFF);
                    break;
                case 1: doc.insert(at, fragments[pick(fragmentCount)]); break;
                case 2: doc.erase(at, pick(16)); break;
                case 3: {
                    size_t from = pick(doc.size() + 1), len = pick(64);
                    doc.insert(at, doc.substr(from, len));
                    break;
                }
                case 4: doc.resize(at); break;
                case 5: doc.insert(at, std::string(pick(600), "a -<&\n"[pick(6)])); break;
                default: {
                    const std::string& other = corpus[pick(corpus.size())];
                    size_t from = pick(other.size() + 1);
                    doc.insert(at, other.substr(from, pick(200)));
                }
            }
        }
        // Every mutated document is made to start with '<'.
        if (doc.empty() || doc[0] != '<') doc.insert(0, "<");
        // watched is set before the alarm so that the watchdog prints the document actually being
        // checked.
        watched = printable(doc) + "\n";
        // Any check still running after 20 seconds ends the process through the watchdog; alarm(0)
        // cancels the timer once the check returns.
        alarm(20);
        std::string problem = check(doc);
        alarm(0);
        runs++;
        if (!problem.empty()) {
            write("failure.sgm", doc);
            FAIL() << problem << " (seed " << seed << ", run " << runs << ")\n" << printable(doc);
        }
        // About one in four mutants joins the corpus until it holds 200 documents, so edits build
        // on earlier edits.
        if (corpus.size() < 200 && pick(4) == 0) corpus.push_back(doc);
    }
    // More than ten runs are required, so the time budget cannot pass with almost nothing tested.
    EXPECT_GT(runs, 10);
}

}  // namespace
