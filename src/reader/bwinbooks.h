// What the library window decides without a display: the collection list text it is given, the book
// catalogues ("booklist.txt") of the collections, the lines of its books list with their count column, the
// order of those lines, and the counting of a library-wide query per book through the collection indexes
// (with the cache of open indexes and evaluated queries that a search keeps).
//
// Decisions kept here:
// - A collection list entry longer than 255 characters is refused with error 2309 and left out; an entry
//   whose displayed name holds "=" (directory "=" name "=" more), or whose directory or displayed name is
//   empty, is refused with error 2310 and left out. A ";" ends an entry, so it never reaches a name.
// - The window reads a chosen collection back to its folder by what its line shows, so no two entries are
//   shown alike: a name an earlier entry of another folder shows is not taken (warning 2317), the entry is
//   shown by its folder; an entry whose folder is shown so already is left out (warning 2318).
// - Catalogue attributes longer than their bounds (name 63, version 63, alias 255, colldir 255, hide 63)
//   are refused with error 2311 naming the book (cut to 63 characters) and the attribute; the book is left
//   out rather than listed under a cut name. A book name that holds "/", ";" or "=" or is "." or ".." is
//   refused with error 2310 (it would name a folder outside its collection's "books" folder, or break the
//   ";"-joined lists the window hands out).
// - Catalogues are read by the one reader of book lists (engine/booklist.h), as the web and the index
//   builder read them; a catalogue that names no book (an empty file, only comments, only "#all") is
//   taken as none, and the books folder lists the books, as on the web. Only a catalogue that is not there
//   at all is none: one that is there and cannot be read (a link whose target is gone, a folder, no read
//   permission) gives no book and is named with its reason, as the web refuses it. A book listed twice is
//   listed once, under its first tag, and the second is named (as the collection index has it once).
// - A count above 99999 shows as 99999, so the count column stays 5 characters wide and the name is
//   always found from the 7th character of a line.
// - A query that cannot be evaluated on a collection is remembered for the search, so the owner is asked
//   to substitute the text once per collection and search, not once per book.
// - A collection whose index cannot be used is reported once per search and kept in its list of
//   collections not searched, so that the window names it rather than count its books as holding nothing.
// - Query texts are bounded: a text longer than 255 characters (after the owner's substitution, and with
//   its "inside" element) is refused with error 2312 and counts no book.
#ifndef TAVORIN_READER_BWINBOOKS_H
#define TAVORIN_READER_BWINBOOKS_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct _Dil;
struct _DilQuery;

// Longest collection list entry and longest query text the window keeps.
#define BWIN_ENTRY_MAX 255
#define BWIN_QUERY_MAX 255
// Width of the count column: 5 characters of count and a blank.
#define BWIN_COUNT_WIDTH 6

// One entry of the collection list text: the directory, and the name the list shows (the directory itself
// when the entry names none).
struct BwinCollectionEntry {
    std::string directory;
    std::string shown;
    bool aliased = false;
};

// Splits the ";"-separated entries ("directory" or "directory=displayed name"); refused entries are
// reported and left out, and an entry shown by its folder instead of its name is reported; the reports go
// to *reports too, with their texts, when given. Returns the number of refused entries.
int BWINparseCollections(const char* text, std::vector<BwinCollectionEntry>* out,
                         std::vector<std::pair<int, std::string>>* reports = nullptr);

// One BOOK of a catalogue.
struct BwinCatalogueBook {
    std::string name, version, alias, colldir;
    bool hidden = false;  // hide="t..."
    // The displayed name: the alias, else the name; " v" and the version after it when there is one.
    std::string shown() const;
};

struct BwinCatalogue {
    bool sorted = true;       // a COLLECTION with sorted="f..." turns alphabetic sorting off
    bool listsBooks = false;  // it names a book (listed or not)
    std::vector<BwinCatalogueBook> books;
    // The numbered reports made while it was read, with their texts: its refusal, books listed again.
    std::vector<std::pair<int, std::string>> reports;
};

// Reads the catalogue of a collection ("%s/booklist.txt"): 1 read (listsBooks false when it names no book);
// 0 something stands there that cannot be read (error 4336 with its path and the reason) or does not parse
// cleanly (its error from engine/booklist.h); either text also in *problem when given; -1 there is no
// catalogue (nothing at all by that name).
int BWINreadCatalogue(const char* collection, BwinCatalogue* out, std::string* problem = nullptr);

// Whether a book has data: "%s/books/%s/xol" of its directory is a directory, or "%s/books/%s/%s.vdd" of
// the collection is a file.
bool BWINbookExists(const char* bookDirectory, const char* collection, const char* name);

// A book of the books list: its displayed name as the list shows it, its name, its collection directory,
// and its displayed name as the catalogue gives it (the name the opened book keeps).
struct BwinListedBook {
    std::string shown, name, place, alias;
};

// Asked for each book about to be listed (collection directory, book name): non-zero hides it.
typedef std::function<int(const char* collection, const char* book)> BwinStatusFunction;

// The books of the given collection directories, in listing order; *sorted says whether the list is to be
// sorted alphabetically (a catalogue may turn that off). Missing books are reported (2308) and left out.
// A catalogue's displayed names are text of the collection, in the internal code set of the locale's
// character size: the list shows them in the locale's encoding (STRtoLocale); a name that comes from the
// "books" folder is a file name, shown as it is. A collection that gives no book because its catalogue is
// refused, or because it has neither a catalogue nor a "books" folder that can be read (error 4331, with the
// reason), is reported, and the text of its report is appended to *problems when given. With *missing
// given, a missing book's collection directory and name go there instead of being reported (its caller
// reports them where its reader sees them). Every numbered report about a collection's catalogue or folder
// (a refusal, a book listed again, a folder that cannot be read) goes to *reports, with its text, when
// given, so that its caller can say it again where its reader looks.
std::vector<BwinListedBook> BWINlistBooks(const std::vector<std::string>& collections,
                                          const BwinStatusFunction& status, bool* sorted,
                                          std::vector<std::string>* problems = nullptr,
                                          std::vector<std::pair<std::string, std::string>>* missing = nullptr,
                                          std::vector<std::pair<int, std::string>>* reports = nullptr);

// Tells apart the books a list would show alike (one title in two collections, or twice in one): each of
// them shows its collection's displayed name after its own, " (NAME)", and where that is not enough either,
// its book name too, " (NAME, book)". The list reads a line back to its book by what it shows, so a line
// shown alike would count and open another collection's book. collectionShown gives a book's collection
// directory as the collection list shows it.
void BWINtellApart(std::vector<BwinListedBook>* books,
                   const std::function<std::string(const std::string& directory)>& collectionShown);

// A books list line with a count column: "%-5s %s" of the count (empty for null) and the rest.
std::string BWINformatLine(const char* count, const std::string& rest);
// The count column of a line (its first 6 characters, fewer for a shorter line).
std::string BWINlineCount(const std::string& line);
// The line after its count column.
std::string BWINlineName(const std::string& line);

// Feedback forms of the count column.
enum BwinFeedback { BWIN_FEEDBACK_FULL = 0, BWIN_FEEDBACK_BINARY = 1, BWIN_FEEDBACK_RELEVANCE = 2 };
// The 5-character count text of a hit count in a feedback form.
std::string BWINcountText(long count, int feedback);
// The 5-character count text of an estimated count: four blanks and "?".
std::string BWINestimateText();
// The 5-character count text of a book that could not be searched: three blanks and "--".
std::string BWINnotSearchedText();

// Orders two books list lines under a sorter (1 by name, 2 by hit count; negative: no count column):
// negative when a goes first.
int BWINcompareLines(int sorter, const char* a, const char* b);
// Sorts lines with BWINcompareLines (stable).
void BWINsortLines(std::vector<std::string>* lines, int sorter);

// The rebuilt line of a visit that kept its book: "%-5s %s" of the count and, by column mode, the whole
// old line (2), the line after its column (1); column mode 0 keeps the old line.
std::string BWINrebuildLine(int columnMode, const std::string& old, const std::string& count);

// Status bits of a search.
enum {
    BWIN_STATUS_NOT_EVALUATED = 0x001,  // a query evaluation reported a word without hits or a failure
    BWIN_STATUS_NO_HITS = 0x004,        // set at the start, cleared once any book has hits
    BWIN_STATUS_ESTIMATE = 0x200        // some counts are estimates
};

// One library-wide search: the options it runs with, the cache of open collection indexes and evaluated
// collection queries, and the counting of one book.
class BwinSearch {
  public:
    BwinSearch() = default;
    ~BwinSearch();
    BwinSearch(const BwinSearch&) = delete;
    BwinSearch& operator=(const BwinSearch&) = delete;

    // Closes every cached index and query and forgets the search text.
    void clean();
    // Starts a search for text (inside element when not empty, on the element index): the cache is
    // cleaned, the status becomes BWIN_STATUS_NO_HITS and no refinement is needed yet.
    void start(const char* text, const char* element);

    // Counts one book: 1 keep the line (count set), 0 drop it, -1 stop. With exact set, a count that is
    // not an estimate is kept, and an estimate is counted again on the book's own index. A book the
    // collection index does not hold as it is compiled now (compiled again or added since the index was
    // built) is counted on its own index too, at once where the count is not an estimate. A book that
    // cannot be searched (its files cannot be read, it has no full-text index) keeps its line with
    // BWINnotSearchedText, and its report (4337, naming the file and the reason) is added to unsearched.
    int itemQuery(const char* collection, const char* book, std::string* count, bool exact);

    // Whether a collection has a collection index ("%s/libidx" is a directory).
    static bool hasIndex(const char* collection);

    int feedback = BWIN_FEEDBACK_FULL;
    int accent = 0;    // exact matching of accented letters
    int noAccent = 0;  // exact matching of unaccented letters
    int status = 0;
    bool refinementNeeded = false;
    std::string text;     // the query text (at most BWIN_QUERY_MAX characters)
    std::string element;  // the element the query is limited to, or empty
    std::string dataDir;  // data directory of the query keywords (empty: the built-in ones)
    // The first collection query of the search that the query language refused, and the index's reason
    // (both empty when none was refused).
    std::string refusedText, refusal;
    // The collections of the search whose index could not be used (not there: error 4333; there but not
    // readable, missing a file, cut short or damaged: 4334 with the index's reason), and the books that
    // could not be searched (4337), one report text each, in the order they were met. They are not counted.
    std::vector<std::string> unsearched;
    // Called before a collection query is evaluated, with the text that will run; may replace it.
    std::function<void(std::string* text)> substitute;
    // Called with each report added to unsearched (its number and text), so that the owner can say it
    // where its reader looks (the message log): the index module's own report goes nowhere else.
    std::function<void(int number, const std::string& text)> report;

  private:
    struct Entry {
        _Dil* dil = nullptr;
        _DilQuery* query = nullptr;
        bool estimate = false;
        bool evaluated = false;  // a query was tried (query stays null when it failed)
        bool opened = false;     // the index was tried
    };
    Entry* _entry(const char* collection);
    // A book that could not be searched (DILinqBookProblem says why): reported, noted in unsearched, its
    // count BWINnotSearchedText; 1 (the line stays). 0 for a book without data (no problem said).
    int _notSearched(const char* collection, const char* book, std::string* count);
    std::map<std::string, Entry> _cache;
};

#endif
