// The library window's display-free half: collection entries, catalogues, books list lines, their order,
// and the per-book counting of a library-wide query. See bwinbooks.h.
#include "reader/bwinbooks.h"

#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "base/str.h"
#include "engine/booklist.h"
#include "engine/dil.h"
#include "engine/index.h"

namespace {

// Bounds of the catalogue's BOOK attributes.
struct AttrBound {
    const char* name;
    size_t max;
};
const AttrBound kBookAttrs[] = {{"name", 63}, {"version", 63}, {"alias", 255}, {"colldir", 255}, {"hide", 63}};

bool _isDir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool _isFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A book name that stays inside its collection's "books" folder and the ";"-joined lists.
bool _plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/;=") == std::string::npos;
}

bool _startsWithLetter(const std::string& value, char letter) {
    return !value.empty() && tolower((unsigned char)value[0]) == letter;
}

// Case-insensitive comparison through the upper-case table.
int _compareNoCase(const char* a, const char* b) {
    for (;; a++, b++) {
        int ca = toupper((unsigned char)*a), cb = toupper((unsigned char)*b);
        if (ca != cb || !ca) return ca - cb;
    }
}

const char* _after(const char* line, size_t n) { return strlen(line) >= n ? line + n : ""; }

bool _blankCount(const std::string& c) { return c.find_first_not_of(' ') == std::string::npos; }

// Reports a collection list entry left out or changed, and keeps the report's text in *reports when given.
void _entryReport(std::vector<std::pair<int, std::string>>* reports, int number, ...) {
    va_list args, again;
    va_start(args, number);
    va_copy(again, args);
    ERRverrNum(nullptr, number, args);
    if (reports) {
        char* format = nullptr;
        ERRlookup(nullptr, number, &format, nullptr);
        char text[ERR_REPORT_MAX];
        vsnprintf(text, sizeof text, format ? format : "", again);
        reports->push_back({number, text});
    }
    va_end(again);
    va_end(args);
}

}  // namespace

// ---- collection list entries

int BWINparseCollections(const char* text, std::vector<BwinCollectionEntry>* out,
                         std::vector<std::pair<int, std::string>>* reports) {
    int refused = 0;
    if (!text || !out) return 0;
    const char* p = text;
    while (*p) {
        const char* end = strchr(p, ';');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        std::string entry(p, n);
        p += n;
        if (*p == ';') p++;
        if (entry.empty()) continue;
        if (entry.size() > BWIN_ENTRY_MAX) {
            _entryReport(reports, 2309, (int)entry.size(), BWIN_ENTRY_MAX, entry.substr(0, 40).c_str());
            refused++;
            continue;
        }
        BwinCollectionEntry e;
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            e.directory = e.shown = entry;
        } else {
            e.directory = entry.substr(0, eq);
            e.shown = entry.substr(eq + 1);
            e.aliased = true;
        }
        if (e.directory.empty() || e.shown.empty() || e.shown.find('=') != std::string::npos) {
            _entryReport(reports, 2310, entry.c_str());
            refused++;
            continue;
        }
        // The list reads a chosen line back to its collection by what it shows: a collection shown as an
        // earlier one is would never be listed, searched or opened. A name given again is not taken: the
        // collection is shown by its folder; a folder shown already is listed once.
        auto shownBy = [&](const std::string& shown) -> const BwinCollectionEntry* {
            for (const BwinCollectionEntry& earlier : *out)
                if (earlier.shown == shown) return &earlier;
            return nullptr;
        };
        if (const BwinCollectionEntry* earlier = shownBy(e.shown)) {
            if (e.aliased && earlier->directory != e.directory) {
                _entryReport(reports, 2317, earlier->directory.c_str(), e.directory.c_str(), e.shown.c_str(),
                             e.directory.c_str());
                e.shown = e.directory;
                e.aliased = false;
            }
            if (shownBy(e.shown)) {
                _entryReport(reports, 2318, e.directory.c_str());
                refused++;
                continue;
            }
        }
        out->push_back(e);
    }
    return refused;
}

// ---- catalogues

std::string BwinCatalogueBook::shown() const {
    std::string s = alias.empty() ? name : alias;
    if (!version.empty()) s += " v" + version;
    return s;
}

int BWINreadCatalogue(const char* collection, BwinCatalogue* out, std::string* problem) {
    char path[PATH_BUFSIZE];
    if (!collection || !out || !PATHsnprintf(path, sizeof path, PATH_BOOKLIST, collection)) return -1;
    // The catalogue is read as the web and the index builder read it; one that does not parse cleanly is
    // not read at all, and one that is there but cannot be read (a link whose target is gone, a folder or a
    // FIFO, which would hold the reader, no read permission) is no more taken as absent than on the web.
    std::vector<BlistTag> tags;
    BlistProblem unclean;
    int read = BLISTread(path, &tags, &unclean);
    if (read == BLIST_ABSENT) return -1;
    if (read == 0) {
        BLISTreport(path, unclean);
        out->reports.push_back({unclean.number, BLISTproblemText(path, unclean)});
        if (problem) *problem = out->reports.back().second;
        return 0;
    }
    int failure = errno;
    struct stat st;
    // Not even the name can be looked at: the collection's folder cannot be entered, which the listing of
    // its books folder names.
    if (read < 0 && lstat(path, &st) != 0) return -1;
    if (read < 0) {
        BLISTreportUnreadable(path, failure);
        out->reports.push_back({4336, BLISTunreadableText(path, failure)});
        if (problem) *problem = out->reports.back().second;
        return 0;
    }
    for (const BlistRepeat& r : BLISTdropRepeatedBooks(&tags)) {
        BLISTreportRepeat(path, r);
        out->reports.push_back({2316, BLISTrepeatText(path, r)});
    }
    for (const BlistTag& t : tags) {
        if (t.name == "COLLECTION") {
            const std::string* value = t.attr("SORTED");
            if (value && _startsWithLetter(*value, 'f')) out->sorted = false;
            continue;
        }
        if (t.name != "BOOK") continue;
        std::string values[5];
        const char* tooLong = nullptr;
        for (int i = 0; i < 5; i++) {
            const std::string* value = t.attr(kBookAttrs[i].name);
            if (value) values[i] = *value;
            if (values[i].size() > kBookAttrs[i].max && !tooLong) tooLong = kBookAttrs[i].name;
        }
        BwinCatalogueBook book;
        book.name = values[0];
        // "#all" of a collection file stands for every book, and is none itself.
        if (book.name.empty() || BLISTisAllBooks(book.name)) continue;
        out->listsBooks = true;
        if (tooLong) {
            ERRerrNum(nullptr, 2311, book.name.substr(0, 63).c_str(), tooLong);
            continue;
        }
        if (!_plainName(book.name)) {
            ERRerrNum(nullptr, 2310, book.name.c_str());
            continue;
        }
        book.version = values[1];
        book.alias = values[2];
        book.colldir = values[3];
        book.hidden = _startsWithLetter(values[4], 't');
        out->books.push_back(book);
    }
    return 1;
}

bool BWINbookExists(const char* bookDirectory, const char* collection, const char* name) {
    char path[PATH_BUFSIZE];
    if (!bookDirectory || !collection || !name) return false;
    if (PATHsnprintf(path, sizeof path, PATH_BOOK_XOL, bookDirectory, name) && _isDir(path)) return true;
    return PATHsnprintf(path, sizeof path, PATH_VDD, collection, name, name) && _isFile(path);
}

std::vector<BwinListedBook> BWINlistBooks(const std::vector<std::string>& collections,
                                          const BwinStatusFunction& status, bool* sorted,
                                          std::vector<std::string>* problems,
                                          std::vector<std::pair<std::string, std::string>>* missing,
                                          std::vector<std::pair<int, std::string>>* reports) {
    std::vector<BwinListedBook> books;
    bool sort = true;
    for (const std::string& coll : collections) {
        BwinCatalogue catalogue;
        std::string problem;
        int read = BWINreadCatalogue(coll.c_str(), &catalogue, &problem);
        if (reports) reports->insert(reports->end(), catalogue.reports.begin(), catalogue.reports.end());
        if (read == 0) {
            if (problems && !problem.empty()) problems->push_back(problem);
            continue;
        }
        // A catalogue that names no book is no catalogue: the books folder lists the books, as on the web.
        if (read == 1 && catalogue.listsBooks) {
            if (!catalogue.sorted) sort = false;
            for (const BwinCatalogueBook& b : catalogue.books) {
                const std::string& place = b.colldir.empty() ? coll : b.colldir;
                bool hidden = b.hidden || (status && status(place.c_str(), b.name.c_str()) != 0);
                if (hidden) continue;
                if (!BWINbookExists(place.c_str(), coll.c_str(), b.name.c_str())) {
                    if (missing)
                        missing->push_back({place, b.name});
                    else
                        ERRerrNum(nullptr, 2308, b.name.c_str());
                    continue;
                }
                std::string alias = b.shown();
                books.push_back({STRtoLocale(alias.c_str(), OSgetInternalCodeset(-1)), b.name, place, alias});
            }
            continue;
        }
        // No catalogue, or one naming no book: every entry of the collection's "books" folder is a candidate.
        char path[PATH_BUFSIZE];
        if (!PATHsnprintf(path, sizeof path, PATH_BOOKS, coll.c_str())) continue;
        DIR* dir = opendir(path);
        if (!dir) {
            // A collection folder renamed or removed under the reader: say so, rather than list nothing.
            const char* reason = OSsaveProblem(errno);
            ERRerrNum(nullptr, 4331, coll.c_str(), path, reason);
            if (problems || reports) {
                char* format = nullptr;
                ERRlookup(nullptr, 4331, &format, nullptr);
                char text[ERR_REPORT_MAX];
                snprintf(text, sizeof text, format ? format : "%s %s %s", coll.c_str(), path, reason);
                if (problems) problems->push_back(text);
                if (reports) reports->push_back({4331, text});
            }
            continue;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (!_plainName(n) || n.size() > 63) {
                ERRerrNum(nullptr, 2310, n.c_str());
                continue;
            }
            if (status && status(coll.c_str(), n.c_str()) != 0) continue;
            if (!BWINbookExists(coll.c_str(), coll.c_str(), n.c_str())) {
                if (missing)
                    missing->push_back({coll, n});
                else
                    ERRerrNum(nullptr, 2308, n.c_str());
                continue;
            }
            books.push_back({n, n, coll, n});
        }
    }
    if (sorted) *sorted = sort;
    return books;
}

void BWINtellApart(std::vector<BwinListedBook>* books,
                   const std::function<std::string(const std::string& directory)>& collectionShown) {
    if (!books) return;
    auto tally = [books] {
        std::map<std::string, int> n;
        for (const BwinListedBook& b : *books) n[b.shown]++;
        return n;
    };
    std::map<std::string, int> n = tally();
    for (BwinListedBook& b : *books)
        if (n[b.shown] > 1) b.shown += " (" + (collectionShown ? collectionShown(b.place) : b.place) + ")";
    n = tally();
    for (BwinListedBook& b : *books)
        if (n[b.shown] > 1) b.shown.insert(b.shown.size() - 1, ", " + b.name);
}

// ---- lines

std::string BWINformatLine(const char* count, const std::string& rest) {
    char column[16];
    snprintf(column, sizeof column, "%-5s ", count ? count : "");
    return column + rest;
}

std::string BWINlineCount(const std::string& line) { return line.substr(0, BWIN_COUNT_WIDTH); }

std::string BWINlineName(const std::string& line) {
    return line.size() >= BWIN_COUNT_WIDTH ? line.substr(BWIN_COUNT_WIDTH) : std::string();
}

std::string BWINcountText(long count, int feedback) {
    long shown = count;
    if (feedback == BWIN_FEEDBACK_BINARY)
        shown = count > 0 ? 1 : 0;
    else if (feedback == BWIN_FEEDBACK_RELEVANCE)
        shown = count > 0 ? (long)(log((double)count) + 1) : 0;
    if (shown < 0) shown = 0;
    char text[16];
    // Five characters hold 99,999; a larger count is shown in thousands ("1234k"), past that in millions,
    // never cut to a smaller figure.
    if (shown > 9999999)
        snprintf(text, sizeof text, "%4ldM", std::min(shown / 1000000, 9999L));
    else if (shown > 99999)
        snprintf(text, sizeof text, "%4ldk", shown / 1000);
    else
        snprintf(text, sizeof text, "%5ld", shown);
    return text;
}

namespace {

// The count a count text stands for, its unit taken ("123k" is 123,000); blanks and marks give 0.
long _countOf(const std::string& text) {
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (end && *end == 'k') return n * 1000;
    if (end && *end == 'M') return n * 1000000;
    return n;
}

}  // namespace

std::string BWINestimateText() { return "    ?"; }

std::string BWINnotSearchedText() { return "   --"; }

int BWINcompareLines(int sorter, const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    const char* nameA = sorter > 0 ? _after(a, BWIN_COUNT_WIDTH) : a;
    const char* nameB = sorter > 0 ? _after(b, BWIN_COUNT_WIDTH) : b;
    if (sorter != 2) return _compareNoCase(nameA, nameB);
    std::string countA(a, std::min(strlen(a), (size_t)5)), countB(b, std::min(strlen(b), (size_t)5));
    if (countA == countB) return _compareNoCase(nameA, nameB);
    bool blankA = _blankCount(countA), blankB = _blankCount(countB);
    if (blankA != blankB) return blankA ? 1 : -1;
    bool dashA = countA == "   --", dashB = countB == "   --";
    if (dashA != dashB) return dashA ? 1 : -1;
    long na = _countOf(countA), nb = _countOf(countB);
    if (na != nb) return na > nb ? -1 : 1;
    return _compareNoCase(nameA, nameB);
}

void BWINsortLines(std::vector<std::string>* lines, int sorter) {
    std::stable_sort(lines->begin(), lines->end(), [sorter](const std::string& a, const std::string& b) {
        return BWINcompareLines(sorter, a.c_str(), b.c_str()) < 0;
    });
}

std::string BWINrebuildLine(int columnMode, const std::string& old, const std::string& count) {
    if (columnMode == 2) return BWINformatLine(count.c_str(), old);
    if (columnMode == 1) return BWINformatLine(count.c_str(), BWINlineName(old));
    return old;
}

// ---- counting

BwinSearch::~BwinSearch() { clean(); }

bool BwinSearch::hasIndex(const char* collection) {
    char path[PATH_BUFSIZE];
    return collection && PATHsnprintf(path, sizeof path, PATH_LIBIDX, collection) && _isDir(path);
}

void BwinSearch::clean() {
    for (auto& kv : _cache) {
        DILdestroyQuery(kv.second.query);
        DILdestroy(kv.second.dil);
    }
    _cache.clear();
}

void BwinSearch::start(const char* queryText, const char* elementName) {
    clean();
    text = queryText ? queryText : "";
    element = elementName ? elementName : "";
    status = BWIN_STATUS_NO_HITS;
    refinementNeeded = false;
    refusedText.clear();
    refusal.clear();
    unsearched.clear();
}

BwinSearch::Entry* BwinSearch::_entry(const char* collection) {
    Entry& e = _cache[collection];
    if (!e.opened) {
        e.opened = true;
        char path[PATH_BUFSIZE];
        if (PATHsnprintf(path, sizeof path, PATH_LIBIDX, collection)) {
            e.dil = DILnew(path, 0, dataDir.empty() ? nullptr : dataDir.c_str());
            // A collection whose index cannot be used is not searched: its books drop out of the result, and
            // the search names it (the index module has reported the file and the reason).
            if (!e.dil) {
                const char* problem = DILinqOpenProblem();
                int number = *problem ? 4334 : 4333;
                const char* detail = *problem ? problem : path;
                ERRerrNum(nullptr, number, collection, detail);
                char* format = nullptr;
                ERRlookup(nullptr, number, &format, nullptr);
                char text[ERR_REPORT_MAX];
                snprintf(text, sizeof text, format ? format : "%s %s", collection, detail);
                unsearched.push_back(text);
                if (report) report(number, unsearched.back());
            }
        }
    }
    if (e.dil && !e.evaluated) {
        e.evaluated = true;
        DILsetAccentOptions(e.dil, noAccent, accent);
        std::string q = element.empty() ? text : "(" + text + ") inside <" + element + ">";
        if (substitute) substitute(&q);
        if (q.size() > BWIN_QUERY_MAX) {
            ERRerrNum(nullptr, 2312, (int)q.size(), BWIN_QUERY_MAX);
            status |= BWIN_STATUS_NOT_EVALUATED;
            return &e;
        }
        // What the reader typed is in the locale's encoding: each book counts by the form it is written in,
        // the text as typed or its ISO 8859-1 form.
        int flags = 0;
        // A text the index finds nothing of is kept: a book compiled or added since the index may hold it.
        e.query = DILnewTypedQuery(e.dil, q.c_str(), (element.empty() ? 0 : 1) | DIL_KEEP_EMPTY, &flags);
        char why[512];
        if (!e.query && (flags & INDEX_FLAG_PARSE) && refusal.empty() && INDEXinqParseProblem(why, sizeof why)) {
            refusedText = q;
            refusal = why;
        }
        status |= flags & (BWIN_STATUS_NOT_EVALUATED | BWIN_STATUS_ESTIMATE);
        e.estimate = (flags & BWIN_STATUS_ESTIMATE) != 0;
    }
    return &e;
}

int BwinSearch::itemQuery(const char* collection, const char* book, std::string* count, bool exact) {
    if (!collection || !book || !count) return 0;
    Entry* e = _entry(collection);
    if (!e->dil || !e->query) return 0;
    if (exact && (count->size() < 5 || (*count)[4] != '?')) {
        status &= ~BWIN_STATUS_NO_HITS;
        return 1;
    }
    long n = 0;
    int found;
    // A book that cannot be searched stays in the list, named: its count is not "no hits".
    int state = DILbookState(e->dil, collection, book);
    if (state == DIL_BOOK_UNREADABLE) return _notSearched(collection, book, count);
    // A book the collection index does not hold as it is compiled now counts on its own index.
    bool own = state != DIL_BOOK_CURRENT;
    // Each book counts by the form of the text it is written in, whose evaluation says whether the count
    // is an estimate.
    bool estimate = e->estimate && (DILqueryFlagsOfBook(e->dil, e->query, book) & BWIN_STATUS_ESTIMATE);
    if (own && estimate && !exact) {
        found = 1;  // counted with the other estimates, when they are refined
    } else if (own || (exact && estimate)) {
        found = DILqueryExactHits(e->query, collection, book, &n);
        if (found != 1) return _notSearched(collection, book, count);
    } else {
        found = DILqueryHowManyInBook(e->dil, e->query, collection, book, &n);
    }
    if (found > 3) return -1;
    if (found != 1) return 0;
    if (estimate && !exact) {
        // A book the collection index cannot count may hold hits: it stays, its count to be refined.
        *count = BWINestimateText();
        refinementNeeded = true;
        status &= ~BWIN_STATUS_NO_HITS;
        return 1;
    }
    *count = BWINcountText(n, feedback);
    if (n > 0) {
        status &= ~BWIN_STATUS_NO_HITS;
        return 1;
    }
    return 0;
}

int BwinSearch::_notSearched(const char* collection, const char* book, std::string* count) {
    const char *reason = nullptr, *detail = nullptr;
    // A book without data (its folder gone since it was listed) holds nothing: it drops out.
    if (!DILinqBookProblem(&reason, &detail)) return 0;
    ERRerrNum(nullptr, 4337, book, collection, reason, detail);
    char* format = nullptr;
    ERRlookup(nullptr, 4337, &format, nullptr);
    char text[ERR_REPORT_MAX];
    snprintf(text, sizeof text, format ? format : "%s %s %s %s", book, collection, reason, detail);
    unsearched.push_back(text);
    if (report) report(4337, unsearched.back());
    *count = BWINnotSearchedText();
    return 1;
}
