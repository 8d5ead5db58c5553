// mkbook: compiles an SGML document into a compiled book that the element-tree reader opens.
//
//   mkbook [options] document collection-directory book-name
//
// The document is read with the system's own tokenizer; the book's files are written to
// collection-directory/books/book-name/xol and its full-text index to .../index, both staged beside the
// old book and put in place together (mkstage.h). See README.md for the options and the file layout.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "engine/dil.h"
#include "engine/etwrite.h"
#include "mkindex.h"
#include "mkrevision.h"
#include "mkstage.h"

namespace {

void usage() {
    fputs("usage: mkbook [-huffman] [-codeset N] [-algorithm N] [-two-byte] [-revision N] [-date N]\n"
          "              [-special NAMES] [-verbatim NAMES] [-toc NAME:SIZE:ENTRIES[:TITLES]]...\n"
          "              [-entities DIR] [-data DIR] document collection-directory book-name\n",
          stderr);
}

// Reports of the error package: printed with their catalogue text, and counted from severity "Error" up.
// A report reads "word: message."; the tokenizer's context (clause, entity, text) follows as a second call
// with the same number, which is printed but not counted.
int reportedErrors = 0;
std::string errorWords[3];

void onMessage(void*, const char*, const char* text, int number) {
    if (number == 0 || !text) return;
    for (const std::string& w : errorWords) {
        if (!w.empty() && !strncmp(text, (w + ":").c_str(), w.size() + 1)) {
            reportedErrors++;
            break;
        }
    }
    fprintf(stderr, "%s\n", text);
}

bool number(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (!*text || *end || errno == ERANGE) return false;
    *value = v;
    return true;
}

// Keeps the path of a file the tokenizer opens for the document (the document, its DTD, its external
// entities): each file once, in the order they were first opened.
void noteFile(void* data, const char* path) {
    std::vector<std::string>* files = (std::vector<std::string>*)data;
    if (std::find(files->begin(), files->end(), path) == files->end()) files->push_back(path);
}

// Whether a source's bytes above 0x7F are UTF-8: it holds at least one, and each of them belongs to a
// sequence of UTF-8 in its shortest form. STRisUtf8 judges the runs between NUL bytes (the buffer ends
// in one); a sequence cut by a NUL is no UTF-8 either way.
bool holdsUtf8(const char* bytes, long size) {
    long i = 0;
    while (i < size && (unsigned char)bytes[i] < 0x80) i++;
    if (i == size) return false;
    for (long at = 0; at <= size; at += (long)strlen(bytes + at) + 1)
        if (!STRisUtf8(bytes + at)) return false;
    return true;
}

// Books are ISO 8859-1 text: their word parser, case tables and indexes take every byte for a character.
// A source in UTF-8 would give a book whose accented letters are two characters each and whose words are
// cut at them, so each such file is named with the step that converts it. The book is made all the same.
void warnOfUtf8(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        long size = 0;
        // A file that is gone by now, or no regular file (a pipe whose bytes the tokenizer took), is left.
        char* bytes = OSreadRegularFile(file.c_str(), LONG_MAX, &size);
        if (bytes && holdsUtf8(bytes, size))
            fprintf(stderr,
                    "mkbook: warning: %s is UTF-8, but books are ISO 8859-1 text: convert it first with "
                    "iconv -f UTF-8 -t ISO-8859-1//TRANSLIT\n",
                    file.c_str());
        OSfree(bytes);
    }
}

// Why the document cannot be read, or null. A regular file is opened and closed again; a pipe or a device
// is left to the tokenizer, since opening one here would take what it holds or wait for a writer.
const char* whyUnreadable(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    return nullptr;
}

// Keeps the texts that the contents options point into.
struct TocSpec {
    std::string name, entries, titles;
    int size;
};

bool parseToc(const char* text, TocSpec* spec) {
    std::string s(text);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); i++) {
        if (i == s.size() || s[i] == ':') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    long size = 0;
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty() || !number(parts[1].c_str(), &size) ||
        size < INT_MIN || size > INT_MAX)
        return false;
    spec->name = parts[0];
    spec->size = (int)size;
    spec->entries = parts[2];
    spec->titles = parts.size() == 4 ? parts[3] : std::string();
    return true;
}

// Why an option's value cannot make a book, or null. The code sets are those whose text the writer and
// the index know: ISO 8859-1 (0, which the header reads as 1, or 1), Shift-JIS (8), JIS (9)
// and EUC-JP (10). The index algorithms are those of the word parser (0 to 4). The creation date and the
// revision are unsigned 32-bit fields of the header.
const char* checkOptions(const EtwOptions& options) {
    static char why[160];
    int codeset = options.codeset;
    if (codeset != 0 && codeset != 1 && codeset != OS_CODESET_SJIS && codeset != OS_CODESET_JIS &&
        codeset != OS_CODESET_EUC) {
        snprintf(why, sizeof why,
                 "unknown code set %d (0 or 1 ISO 8859-1, 8 Shift-JIS, 9 JIS, 10 EUC-JP)", codeset);
        return why;
    }
    if (options.indexAlgorithm < 0 || options.indexAlgorithm > 4) {
        snprintf(why, sizeof why, "unknown index algorithm %d (0 to 4)", options.indexAlgorithm);
        return why;
    }
    const struct {
        const char* name;
        long value;
    } words[] = {{"-revision", options.revision}, {"-date", options.creationDate}};
    for (const auto& w : words) {
        if (w.value < 0 || w.value > 4294967295L) {
            snprintf(why, sizeof why, "%s %ld does not fit the book's header (0 to 4294967295)", w.name, w.value);
            return why;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is written (a usage, a banner): a write past the file size limit or into a closed
    // pipe fails with the reason (EFBIG, EPIPE) instead of ending the program on the spot.
    OSinitSignals();
    // The book, its records and its index are built in memory and written once: see _OSprepareHeap.
    _OSprepareHeap();
    EtwOptions options{};
    options.creationDate = OStime();
    std::vector<TocSpec> tocs;
    std::string special, verbatim;
    const char* entities = ".";
    const char* dataDir = TAVORIN_DEFAULT_DATA_DIR;
    std::vector<const char*> args;
    bool revisionGiven = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (strcmp(a, "-huffman") == 0) {
            options.huffman = 1;
        } else if (strcmp(a, "-two-byte") == 0) {
            options.twoByte = 1;
        } else if ((strcmp(a, "-codeset") == 0 || strcmp(a, "-algorithm") == 0 || strcmp(a, "-revision") == 0 ||
                    strcmp(a, "-date") == 0) &&
                   value && number(value, &n)) {
            // A value beyond an int is kept out of range rather than cut into a known one.
            int small = n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : (int)n;
            if (strcmp(a, "-codeset") == 0) options.codeset = small;
            if (strcmp(a, "-algorithm") == 0) options.indexAlgorithm = small;
            if (strcmp(a, "-revision") == 0) options.revision = n, revisionGiven = true;
            if (strcmp(a, "-date") == 0) options.creationDate = n;
            i++;
        } else if (strcmp(a, "-special") == 0 && value) {
            special = value;
            i++;
        } else if (strcmp(a, "-verbatim") == 0 && value) {
            verbatim = value;
            i++;
        } else if (strcmp(a, "-toc") == 0 && value) {
            TocSpec spec;
            if (!parseToc(value, &spec)) {
                fprintf(stderr, "mkbook: bad contents option %s\n", value);
                usage();
                return 2;
            }
            tocs.push_back(spec);
            i++;
        } else if (strcmp(a, "-entities") == 0 && value) {
            entities = value;
            i++;
        } else if (strcmp(a, "-data") == 0 && value) {
            dataDir = value;
            i++;
        } else if (a[0] == '-') {
            usage();
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 3) {
        usage();
        return 2;
    }
    // Values the book's header or its index cannot use are refused before anything is read or written.
    const char* refused = checkOptions(options);
    if (refused) {
        fprintf(stderr, "mkbook: %s; no book written\n", refused);
        return 1;
    }
    OSinitData(dataDir);
    // The catalogues are loaded now, so that every report carries its text.
    ERRrouteErrors(nullptr, nullptr);
    for (int i = 4; i <= 6; i++) {
        char* word = nullptr;
        ERRlookup(nullptr, i, &word, nullptr);
        errorWords[i - 4] = word ? word : "";
    }
    ERRsetMessageCallback(nullptr, onMessage, nullptr);

    // A document that cannot be read makes nothing, not even the collection's folders.
    const char* unreadable = whyUnreadable(args[0]);
    if (unreadable) {
        fprintf(stderr, "mkbook: cannot read %s: %s; no book written\n", args[0], unreadable);
        return 1;
    }
    // Compiles of one book share its retired folder, and remove the staging folders killed ones left: one
    // runs at a time, from before the document is read to the end of the run.
    MkStage stage;
    if (!MKBOOKprepareCollection(args[1], args[2], &stage) || MKBOOKlock(&stage) < 0) {
        fprintf(stderr, "mkbook: no book written\n");
        return 1;
    }
    int failures = 0;
    std::vector<std::string> sources;
    _EtwTree* tree = ETWreadSgmlFiles(args[0], entities, args[2], options.codeset, &failures, noteFile, &sources,
                                      verbatim.c_str());
    // (A book of a Japanese code set is not ISO 8859-1 text.)
    if (options.codeset == 0 || options.codeset == 1) warnOfUtf8(sources);
    if (!tree) {
        fprintf(stderr, "mkbook: cannot read %s\n", args[0]);
        return 1;
    }
    // A document with markup errors (a missing DTD, an undefined entity, a bad tag) makes no book. The
    // count is that of the error reports printed above: a skipped tag is reported once, whether the
    // tokenizer or the reader described it, and must not be counted again as a failure.
    if (reportedErrors > 0 || failures > 0) {
        fprintf(stderr, "mkbook: %s: %d markup errors; no book written\n", args[0], reportedErrors);
        ETWdestroyTree(tree);
        return 1;
    }
    std::vector<EtwToc> tocList;
    for (const TocSpec& t : tocs) tocList.push_back(EtwToc{t.name.c_str(), t.size, t.entries.c_str(), t.titles.c_str()});
    options.special = special.empty() ? nullptr : special.c_str();
    options.tocs = tocList.empty() ? nullptr : tocList.data();
    options.tocCount = (int)tocList.size();
    // The whole book (element tree, contents, full-text index) goes into a staging folder of the run's own
    // beside the old one, written through its descriptor, and takes its place in one exchange: a failed or
    // killed compile leaves the old book whole.
    bool ok = MKBOOKprepareStaging(&stage) &&
              ETWwriteBookAt(tree, stage.staged, stage.shown.c_str(), args[2], &options);
    // The revision names the element tree: the book replaced keeps its number when its tree is the same,
    // a tree the book had before gets its number back, and a new tree gets a number no tree of the book had.
    MkRevision revision;
    ok = ok && MKBOOKrevision(args[1], stage.staged, stage.shown.c_str(), args[2], options.revision, revisionGiven,
                              &revision);
    if (ok && !revisionGiven && revision.how == MkRevision::New)
        fprintf(stderr, "mkbook: %s: the elements differ from the book replaced: revision %ld (annotations and "
                        "journal places of the old compile are not placed on it)\n", args[2], revision.revision);
    if (ok && !revisionGiven && revision.how == MkRevision::Earlier)
        fprintf(stderr, "mkbook: %s: the elements are those of an earlier compile: revision %ld again (annotations "
                        "and journal places made on it are placed again)\n", args[2], revision.revision);
    if (ok && revision.revision != options.revision) {
        options.revision = revision.revision;
        ok = ETWwriteBookAt(tree, stage.staged, stage.shown.c_str(), args[2], &options);
    }
    ok = ok && MKBOOKwriteRevisions(stage.staged, stage.shown.c_str(), args[2], revision);
    ok = ok && MKBOOKwriteIndex(tree, stage.staged, stage.shown.c_str(), &options, 0) && MKBOOKcarryOver(&stage) &&
         MKBOOKinstall(&stage);
    if (!ok) MKBOOKdropStaging(&stage);
    // A collection index that does not hold this compile (it was built before, from other files): until it
    // is built again, searches count the book on its own index, which is slower. Known as every search
    // knows it: a compile of the same source again is still the book indexed.
    struct stat libidx;
    if (ok && stat((std::string(args[1]) + "/libidx").c_str(), &libidx) == 0 && S_ISDIR(libidx.st_mode) &&
        DILbookStateInCollection(args[1], args[2]) != DIL_BOOK_CURRENT)
        fprintf(stderr, "mkbook: the collection index %s/libidx was built before this compile of %s: build it again "
                        "with idxforge (until then searches count %s on its own index)\n", args[1], args[2], args[2]);
    ETWdestroyTree(tree);
    return ok ? 0 : 1;
}
