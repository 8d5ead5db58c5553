// The library window's display-free half: collection entries, catalogues and the books they list, count
// texts, line order and line rebuilding, and the per-book counting of a search over the sample library.
#include "../gui/support/guitest.h"

#include <grp.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "common/booklistcases.h"
#include "common/changedlibrary.h"
#include "common/insidecases.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/booklist.h"
#include "engine/dil.h"
#include "engine/et.h"
#include "engine/index.h"
#include "reader/bwinbooks.h"

namespace {

const std::string kSamples = std::string(TAVORIN_BINARY_DIR) + "/samples";

// A book folder with the compiled-data directory that makes it count as existing.
void MakeBook(const std::string& coll, const std::string& name) {
    ASSERT_EQ(system(("mkdir -p '" + coll + "/books/" + name + "/xol'").c_str()), 0);
}

std::vector<std::string> Shown(const std::vector<BwinListedBook>& books) {
    std::vector<std::string> out;
    for (const BwinListedBook& b : books) out.push_back(b.shown);
    return out;
}

}  // namespace

TEST(BwinBooksTest, CollectionEntriesAreSplitAndBadOnesRefused) {
    InitBase();
    MessageLog log;
    std::string longEntry(256, 'd');
    std::string text = "/lib/a;;/lib/b=Second shelf;" + longEntry + ";/lib/c=x=y;=nameless;/lib/d=;" +
                       std::string(255, 'e');
    std::vector<BwinCollectionEntry> entries;
    EXPECT_EQ(BWINparseCollections(text.c_str(), &entries), 4);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].directory, "/lib/a");
    EXPECT_EQ(entries[0].shown, "/lib/a");
    EXPECT_FALSE(entries[0].aliased);
    EXPECT_EQ(entries[1].directory, "/lib/b");
    EXPECT_EQ(entries[1].shown, "Second shelf");
    EXPECT_TRUE(entries[1].aliased);
    // An entry of exactly 255 characters is kept whole.
    EXPECT_EQ(entries[2].directory, std::string(255, 'e'));
    EXPECT_EQ(log.Count(2309), 1);
    EXPECT_EQ(log.Count(2310), 3);
    EXPECT_EQ(BWINparseCollections(nullptr, &entries), 0);
}

// The window reads a chosen collection line back to its folder by what the line shows: two collections
// shown alike would make one of them never listed, searched or opened. A name given again leaves the later
// collection shown by its folder, said; the same folder shown again is listed once, said.
TEST(BwinBooksTest, CollectionsShownAlikeAreToldApart) {
    InitBase();
    MessageLog log;
    std::vector<BwinCollectionEntry> entries;
    EXPECT_EQ(BWINparseCollections("/l/a=Samples;/l/b=Samples;/l/a=Samples;/l/c;/l/c;/l/c=Samples;/l/e=Other",
                                   &entries),
              3);
    std::vector<std::string> listed;
    for (const BwinCollectionEntry& e : entries) listed.push_back(e.directory + ">" + e.shown);
    EXPECT_EQ(listed, (std::vector<std::string>{"/l/a>Samples", "/l/b>/l/b", "/l/c>/l/c", "/l/e>Other"}));
    EXPECT_FALSE(entries[1].aliased);
    EXPECT_EQ(log.Count(2317), 2);
    EXPECT_EQ(log.Text(2317), "Warning: The collections /l/a and /l/b are both named Samples: /l/b is listed by its "
                              "folder; give it a name of its own.");
    EXPECT_EQ(log.Count(2318), 3);
}

TEST(BwinBooksTest, CatalogueListsShownBooksAndReportsMissingOnes) {
    InitBase();
    MessageLog log;
    std::string coll = MakeScratchDir("shelf");
    std::string other = MakeScratchDir("elsewhere");
    WriteFile(coll + "/booklist.txt",
              "<!-- a catalogue -->\n<collection SORTED=\"False\">\n"
              "<BOOK NAME=\"zeta\" ALIAS=\"Zeta Guide\" VERSION=\"2.1\">\n"
              "<book name=\"alpha\">\n"
              "<BOOK NAME=\"hidden\" HIDE=\"true\">\n"
              "<BOOK NAME=\"vetoed\">\n"
              "<BOOK NAME=\"gone\" ALIAS=\"Gone Book\">\n"
              "<BOOK NAME=\"virtual\">\n"
              "<BOOK NAME=\"away\" COLLDIR=\"" + other + "\">\n"
              "<BOOK NAME=\"semi;colon\">\n<BOOK NAME=\"../escape\">\n<BOOK NAME=\"eq=ual\">\n"
              "<BOOK NAME=\"longalias\" ALIAS=\"" + std::string(256, 'a') + "\">\n"
              "<BOOK NAME=\"" + std::string(64, 'n') + "\">\n"
              "</collection>\n");
    for (const char* b : {"zeta", "alpha", "hidden", "vetoed", "longalias"}) MakeBook(coll, b);
    WriteFile(coll + "/books/virtual/virtual.vdd", "virtual document\n");
    MakeBook(other, "away");

    std::vector<std::pair<std::string, std::string>> asked;
    bool sorted = true;
    std::vector<BwinListedBook> books = BWINlistBooks(
        {coll},
        [&](const char* c, const char* b) {
            asked.push_back({c, b});
            return strcmp(b, "vetoed") == 0 ? 1 : 0;
        },
        &sorted);
    EXPECT_FALSE(sorted);
    EXPECT_EQ(Shown(books), (std::vector<std::string>{"Zeta Guide v2.1", "alpha", "virtual", "away"}));
    EXPECT_EQ(books[0].name, "zeta");
    EXPECT_EQ(books[0].place, coll);
    // A book listed with its own collection directory lives there, and the status question names it.
    EXPECT_EQ(books[3].place, other);
    EXPECT_TRUE(std::find(asked.begin(), asked.end(), std::make_pair(other, std::string("away"))) != asked.end());
    // A hidden book is not even asked about; a missing one is reported by name.
    for (const auto& a : asked) EXPECT_NE(a.second, "hidden");
    EXPECT_EQ(log.Count(2308), 1);
    EXPECT_NE(log.Text(2308).find("gone"), std::string::npos);
    // Names that leave the books folder or break the joined lists, and attributes over their bounds.
    EXPECT_EQ(log.Count(2310), 3);
    EXPECT_EQ(log.Count(2311), 2);
}

TEST(BwinBooksTest, CollectionWithoutCatalogueListsItsBooksFolder) {
    InitBase();
    MessageLog log;
    std::string coll = MakeScratchDir("plain");
    MakeBook(coll, "beta");
    MakeBook(coll, "Alpha");
    MakeBook(coll, ".hidden");
    ASSERT_EQ(system(("mkdir -p '" + coll + "/books/empty'").c_str()), 0);
    bool sorted = false;
    std::vector<BwinListedBook> books = BWINlistBooks({coll, coll + "/nothing-here"}, nullptr, &sorted);
    EXPECT_TRUE(sorted);
    EXPECT_EQ(Shown(books), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(log.Count(2308), 1);
    EXPECT_NE(log.Text(2308).find("empty"), std::string::npos);
}

// A catalogue that does not parse cleanly gives no book and says why, naming its file and line, with the text
// that the web's error log and the index builder give for it; a clean one beside it is listed. A collection
// whose folder cannot be read (renamed under the reader) says so too.
TEST(BwinBooksTest, UncleanCatalogueIsRefusedWithItsLine) {
    InitBase();
    std::string other = MakeScratchDir("other");
    MakeBook(other, "kept");
    WriteFile(other + "/booklist.txt",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE booklist>\n<!-- a comment\n over two lines -->\n<BOOKLIST>\n"
              "<collection sorted=false>\n<BOOK\n NAME=kept ALIAS=\"Kept \xe9t\xe9\" version=\"1\">text\n"
              "</collection></BOOKLIST>\n");
    struct Case {
        const char* name;
        std::string list;
        int number;
        long line;
        const char* what;
    } cases[] = {
        {"quote", "<BOOKLIST>\n<BOOK NAME=\"manual\" ALIAS=\"Running a Library>\n<BOOK NAME=\"travel\" ALIAS=\"W\">\n",
         4320, 2, "ALIAS"},
        {"quoteend", "<BOOK NAME=\"manual\" ALIAS=\"Running a\nLibrary\">\n", 4320, 1, "ALIAS"},
        {"quoteline", "<BOOK NAME=\"manual\" ALIAS=\"Running> <BOOK NAME=\"travel\">\n", 4329, 1, "ALIAS"},
        {"unquoted", "<BOOK NAME=manual ALIAS=Running a Library>\n", 4321, 1, "a"},
        {"misspelt", "<BOOK NAME=\"manual\">\n<BOK NAME=\"travel\">\n", 4323, 2, "BOK"},
        {"unclosed", "<BOOK NAME=\"manual\" ALIAS=\"Running\"\n<BOOK NAME=\"travel\">\n", 4322, 1, "BOOK"},
        {"endtag", "<BOOKLIST>\n<BOOK NAME=\"manual\">\n</BOOKLIST\n<BOOK NAME=\"travel\">\n", 4322, 3, "/BOOKLIST"},
        {"nameless", "<BOOK NAME=\"manual\">\n\n<BOOK ALIAS=\"no name\">\n", 4325, 3, "BOOK"},
        {"digits", "<BOOK NAME=123>\n", 4326, 1, "NAME"},
        {"single", "<BOOK NAME='manual'>\n", 4326, 1, "NAME"},
        {"twice", "<BOOK NAME=\"manual\" name=\"travel\">\n", 4327, 1, "name"},
        {"ends", "<BOOK NAME=\"manual\">\n<BOOK NAME=\"travel\"", 4324, 2, "BOOK"},
        {"comment", "<!-- open\n<BOOK NAME=\"manual\">\n", 4324, 1, "<!--"},
        {"stray", "<BOOK NAME=\"manual\" \"x\">\n", 4328, 1, "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string coll = MakeScratchDir(c.name), path = coll + "/booklist.txt";
        MakeBook(coll, "manual");
        MakeBook(coll, "travel");
        WriteFile(path, c.list);
        MessageLog log;
        std::vector<std::string> problems;
        bool sorted = true;
        std::vector<BwinListedBook> books = BWINlistBooks({coll, other}, nullptr, &sorted, &problems);
        EXPECT_EQ(Shown(books), std::vector<std::string>{"Kept \xe9t\xe9 v1"});
        EXPECT_FALSE(sorted);
        BlistProblem p;
        EXPECT_EQ(BLISTread(path.c_str(), nullptr, &p), 0);
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(p.line, c.line);
        EXPECT_EQ(p.name, c.what);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], BLISTproblemText(path.c_str(), p));
        EXPECT_EQ(problems[0].find("The book list " + path + ", line " + std::to_string(c.line) + ": "), 0u)
            << problems[0];
        EXPECT_EQ(log.Count(c.number), 1);
        EXPECT_NE(log.Text(c.number).find(problems[0]), std::string::npos) << log.Text(c.number);
    }
    // The clean list's tags, as every program reads them.
    std::vector<BlistTag> tags;
    ASSERT_EQ(BLISTread((other + "/booklist.txt").c_str(), &tags, nullptr), 1);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[2].name, "BOOK");
    EXPECT_EQ(tags[2].line, 7);
    EXPECT_EQ(*tags[2].attr("name"), "kept");
    EXPECT_EQ(*tags[2].attr("ALIAS"), "Kept \xe9t\xe9");

    // The collection's folder renamed: no catalogue, no books folder.
    std::string gone = MakeScratchDir("renamed");
    ASSERT_EQ(rename(gone.c_str(), (gone + ".new").c_str()), 0);
    MessageLog log;
    std::vector<std::string> problems;
    bool sorted;
    EXPECT_TRUE(BWINlistBooks({gone}, nullptr, &sorted, &problems).empty());
    EXPECT_EQ(log.Count(4331), 1);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "The collection " + gone + " lists no book: " + gone + "/books cannot be read (No such file or directory)");
}

// Lists as keepers write them: the window lists what the web lists from each (a list naming no book gives
// the books folder, sorted), and refuses what the web refuses, saying so in its box.
TEST(BwinBooksTest, CataloguesAsKeepersWriteThem) {
    InitBase();
    for (const BooklistCase& c : BooklistCases()) {
        SCOPED_TRACE(c.what);
        std::string coll = MakeScratchDir("kept"), path = coll + "/booklist.txt";
        for (const char* b : {"manual", "travel", "cookbook"}) MakeBook(coll, b);
        WriteFile(path, c.text);
        MessageLog log;
        std::vector<std::string> problems;
        bool sorted = false;
        std::vector<BwinListedBook> books = BWINlistBooks({coll}, nullptr, &sorted, &problems);
        std::vector<std::string> listed;
        for (const BwinListedBook& b : books) listed.push_back(b.name + "=" + b.alias);
        if (c.number) {
            EXPECT_TRUE(listed.empty());
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].find("The book list " + path + ", line " + std::to_string(c.line) + ": "), 0u)
                << problems[0];
            EXPECT_EQ(log.Count(c.number), 1);
        } else if (c.folder) {
            EXPECT_EQ(listed, (std::vector<std::string>{"cookbook=cookbook", "manual=manual", "travel=travel"}));
            EXPECT_TRUE(problems.empty());
        } else {
            EXPECT_EQ(listed, c.books);
            EXPECT_TRUE(problems.empty());
        }
    }
}

// Books a list would show alike are told apart: by their collection's displayed name, and where two of one
// collection share a title, by their own names too; the others keep their titles.
TEST(BwinBooksTest, BooksOfOneTitleAreToldApart) {
    InitBase();
    std::string first = MakeScratchDir("first"), second = MakeScratchDir("second");
    for (const std::string& c : {first, second}) {
        for (const char* b : {"travel", "guide", "guide2"}) MakeBook(c, b);
        WriteFile(c + "/booklist.txt", "<BOOK NAME=\"travel\" ALIAS=\"Walking\">\n<BOOK NAME=\"guide\" ALIAS=\"Guide\">\n");
    }
    WriteFile(second + "/booklist.txt", "<BOOK NAME=\"travel\" ALIAS=\"Walking\">\n<BOOK NAME=\"guide\" ALIAS=\"Guide\">\n"
                                        "<BOOK NAME=\"guide2\" ALIAS=\"Guide\">\n<BOOK NAME=\"travel2\" ALIAS=\"Coast\">\n");
    MakeBook(second, "travel2");
    bool sorted = false;
    std::vector<BwinListedBook> books = BWINlistBooks({first, second}, nullptr, &sorted);
    BWINtellApart(&books, [&](const std::string& d) { return d == first ? "One" : d == second ? "Two" : d; });
    std::vector<std::string> shown;
    for (const BwinListedBook& b : books) shown.push_back(b.shown + "=" + b.name);
    EXPECT_EQ(shown, (std::vector<std::string>{"Walking (One)=travel", "Guide (One)=guide", "Walking (Two)=travel",
                                               "Guide (Two, guide)=guide", "Guide (Two, guide2)=guide2",
                                               "Coast=travel2"}));
}

// Something in the catalogue's place that cannot be read is never taken for no catalogue: the window lists
// none of the collection's books (as the web refuses them) and names the file and the reason, for its box
// and its message log.
TEST(BwinBooksTest, UnreadableCataloguesAreNamedWithTheirReason) {
    InitBase();
    for (const UnreadableListCase& c : UnreadableListCases()) {
        SCOPED_TRACE(c.what);
        std::string coll = MakeScratchDir("unreadable"), path = coll + "/booklist.txt";
        for (const char* b : {"manual", "travel", "withdrawn"}) MakeBook(coll, b);
        MakeUnreadableList(c, path);
        auto list = [&] {
            MessageLog log;
            std::vector<std::string> problems;
            bool sorted;
            EXPECT_TRUE(BWINlistBooks({coll}, nullptr, &sorted, &problems).empty());
            EXPECT_EQ(problems, std::vector<std::string>{"Cannot open the book list " + path + ": " + c.reason +
                                                         "; the list is not read"});
            EXPECT_EQ(log.Count(4336), 1);
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        if (c.unprivileged)
            EXPECT_EQ(RunUnprivileged(list), 0);
        else
            list();
    }
}

TEST(BwinBooksTest, UnreadableCatalogueIsReportedAndSkipped) {
    InitBase();
    MessageLog log;
    std::string coll = MakeScratchDir("locked");
    // A folder where the catalogue should be: it exists but cannot be read as a document.
    ASSERT_EQ(system(("mkdir -p '" + coll + "/booklist.txt'").c_str()), 0);
    MakeBook(coll, "any");
    bool sorted;
    std::vector<std::string> problems;
    EXPECT_TRUE(BWINlistBooks({coll}, nullptr, &sorted, &problems).empty());
    EXPECT_EQ(log.Count(4336), 1);
    EXPECT_EQ(problems, std::vector<std::string>{"Cannot open the book list " + coll +
                                                 "/booklist.txt: it is not a regular file; the list is not read"});
}

TEST(BwinBooksTest, CountTextsByFeedback) {
    struct Case {
        long count;
        int feedback;
        const char* text;
    } cases[] = {
        {0, BWIN_FEEDBACK_FULL, "    0"},      {17, BWIN_FEEDBACK_FULL, "   17"},
        {99999, BWIN_FEEDBACK_FULL, "99999"},  {100000, BWIN_FEEDBACK_FULL, " 100k"},
        {123456, BWIN_FEEDBACK_FULL, " 123k"}, {9999999, BWIN_FEEDBACK_FULL, "9999k"},
        {12345678, BWIN_FEEDBACK_FULL, "  12M"}, {0, BWIN_FEEDBACK_BINARY, "    0"},
        {40, BWIN_FEEDBACK_BINARY, "    1"},   {1, BWIN_FEEDBACK_RELEVANCE, "    1"},
        {10, BWIN_FEEDBACK_RELEVANCE, "    3"}, {0, BWIN_FEEDBACK_RELEVANCE, "    0"},
    };
    for (const Case& c : cases) EXPECT_EQ(BWINcountText(c.count, c.feedback), c.text) << c.count << " " << c.feedback;
    EXPECT_EQ(BWINestimateText(), "    ?");
    EXPECT_EQ(BWINformatLine("   17", "Book"), "   17 Book");
    EXPECT_EQ(BWINformatLine(nullptr, "Book"), "      Book");
    EXPECT_EQ(BWINlineName("   17 Book"), "Book");
    EXPECT_EQ(BWINlineName("abc"), "");
}

TEST(BwinBooksTest, LinesSortByCountThenName) {
    std::vector<std::string> lines = {"      unsearched", "    3 cod",    "   --  dashes", "   12 bread", " 123k big",
                                      "    3 Apple",      "    ? guess", "      another",  "   12 Bread", "99999 near",
                                      "  12M bigger"};
    BWINsortLines(&lines, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"  12M bigger", " 123k big", "99999 near", "   12 bread", "   12 Bread",
                                                "    3 Apple", "    3 cod", "    ? guess", "   --  dashes",
                                                "      another", "      unsearched"}));
    // By name from the 7th character, and as whole lines without a count column.
    std::vector<std::string> byName = {"    9 pear", "   10 Apple", "      fig"};
    BWINsortLines(&byName, 1);
    EXPECT_EQ(byName, (std::vector<std::string>{"   10 Apple", "      fig", "    9 pear"}));
    std::vector<std::string> whole = {"pear", "Apple", "fig"};
    BWINsortLines(&whole, -1);
    EXPECT_EQ(whole, (std::vector<std::string>{"Apple", "fig", "pear"}));
    // A negative count sorter compares names only; short lines are safe.
    EXPECT_LT(BWINcompareLines(-2, "    9 b", "   10 c"), 0);
    EXPECT_NE(BWINcompareLines(2, "", "x"), 0);
    EXPECT_EQ(BWINcompareLines(1, "ab", "cd"), 0);
}

TEST(BwinBooksTest, LinesRebuiltByColumnMode) {
    EXPECT_EQ(BWINrebuildLine(2, "Book v1", "    4"), "    4 Book v1");
    EXPECT_EQ(BWINrebuildLine(1, "    4 Book v1", "   11"), "   11 Book v1");
    EXPECT_EQ(BWINrebuildLine(0, "Book v1", "   11"), "Book v1");
}

// The sample library's collection index counts a word per book as the books' own indexes do; a phrase
// is an estimate there, refined on the book's own index.
TEST(BwinBooksTest, SearchCountsBooksOfTheSampleLibrary) {
    InitBase();
    MessageLog log;
    BwinSearch search;
    int asked = 0;
    search.substitute = [&](std::string* text) {
        asked++;
        EXPECT_EQ(*text, "harbour");
    };
    search.start("harbour", "");
    EXPECT_EQ(search.status, BWIN_STATUS_NO_HITS);
    std::map<std::string, std::string> counts;
    for (const char* book : {"cookbook", "travel", "manual"}) {
        std::string count;
        int kept = search.itemQuery(kSamples.c_str(), book, &count, false);
        if (kept == 1) counts[book] = count;
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(search.status & BWIN_STATUS_NO_HITS, 0);
    EXPECT_FALSE(search.refinementNeeded);
    ASSERT_EQ(counts.size(), 2u);
    // The books' own full-text indexes agree with the collection index.
    for (const auto& kv : counts) {
        _Dil* dil = DILnew((kSamples + "/libidx").c_str());
        ASSERT_NE(dil, nullptr);
        int flags = 0;
        _DilQuery* q = DILnewQuery(dil, "harbour", 0, &flags);
        long exact = -1;
        ASSERT_EQ(DILqueryExactHits(q, kSamples.c_str(), kv.first.c_str(), &exact), 1);
        EXPECT_EQ(atol(kv.second.c_str()), exact) << kv.first;
        DILdestroyQuery(q);
        DILdestroy(dil);
    }
    EXPECT_EQ(atol(counts["travel"].c_str()), 6);
    search.substitute = nullptr;

    // An unknown book and a collection without an index drop out.
    std::string count;
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "no-such-book", &count, false), 0);
    std::string bare = MakeScratchDir("bare");
    EXPECT_EQ(search.itemQuery(bare.c_str(), "cookbook", &count, false), 0);

    // Binary feedback shows 1 for a book with hits.
    search.start("harbour", "");
    search.feedback = BWIN_FEEDBACK_BINARY;
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "travel", &count, false), 1);
    EXPECT_EQ(count, "    1");

    // A word in no book leaves the no-hits bit set.
    search.feedback = BWIN_FEEDBACK_FULL;
    search.start("zyzzyvaqq", "");
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "travel", &count, false), 0);
    EXPECT_NE(search.status & BWIN_STATUS_NO_HITS, 0);
}

// A search over two collections of which one cannot be searched, whatever the way (its list, its folder,
// its index missing, a file of the index that cannot be read, of another kind or cut short): the books
// of the other are counted as when it is searched alone, and the collection that was not searched is
// named once, with why, among the rebuild's problems or the search's collections not searched, and
// reported; none of its books is counted as holding nothing.
TEST(BwinBooksTest, SearchOverCollectionsNamesTheOneThatCannotBeSearched) {
    InitBase();
    std::string top = MakeScratchDir("unsearched");
    std::string good = top + "/good", whole = top + "/whole", broken = top + "/broken", idx = broken + "/libidx";
    ASSERT_EQ(system(("cp -r '" + kSamples + "' '" + good + "' && cp -r '" + kSamples + "' '" + whole + "'").c_str()), 0);
    struct Case {
        const char* name;
        std::string make;   // shell command breaking the collection
        int number;         // the message naming it (0: the book list's own message, by its fault)
        std::string named;  // in its text
    } cases[] = {
        {"list unusable", "printf '<BOOK NAME=\"travel ALIAS=\"Walking\">\\n' > '" + broken + "/booklist.txt'", 0,
         broken + "/booklist.txt"},
        {"folder gone", "rm -r '" + broken + "'", 4331,
         "The collection " + broken + " lists no book: " + broken + "/books cannot be read (No such file or directory)"},
        {"index gone", "rm -r '" + idx + "'", 4333,
         "The collection " + broken + " was not searched: it has no index (" + idx + " is not there)"},
        {"index file missing", "rm '" + idx + "/freqs/vocab.dat'", 4334,
         "The collection " + broken + " was not searched: its index cannot be read (The collection index " + idx +
             " cannot be used: freqs/vocab.dat is missing)"},
        {"index unreadable", "rm '" + idx + "/books.lst' && ln -s books.lst '" + idx + "/books.lst'", 4334,
         "its index cannot be read (Cannot open " + idx + "/books.lst: Too many levels of symbolic links)"},
        {"index garbage", "head -c 4000 /dev/urandom > '" + idx + "/freqs/index.dat'", 4334,
         "its index cannot be read (The collection index file " + idx +
             "/freqs/index.dat cannot be used: it is not an index file)"},
        {"index cut short", "head -c 1000 '" + whole + "/libidx/elems/index.dat' > '" + idx + "/elems/index.dat'", 4334,
         "its index cannot be read (The collection index file " + idx +
             "/elems/index.dat cannot be used: it is cut short or damaged)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf '" + broken + "' && cp -r '" + whole + "' '" + broken + "' && " + c.make).c_str()), 0);
        MessageLog log;
        std::vector<std::string> problems;
        std::vector<BwinListedBook> listed = BWINlistBooks({good, broken}, nullptr, nullptr, &problems);
        BwinSearch search;
        search.start("harbour", "");
        std::map<std::string, std::string> counts;
        for (const BwinListedBook& b : listed) {
            std::string count;
            if (search.itemQuery(b.place.c_str(), b.name.c_str(), &count, false) == 1)
                counts[b.place.substr(top.size() + 1) + "/" + b.name] = count;
        }
        EXPECT_EQ(counts, (std::map<std::string, std::string>{{"good/cookbook", "    4"}, {"good/travel", "    6"}}));
        EXPECT_EQ(search.status & BWIN_STATUS_NO_HITS, 0);
        // Named once, at the rebuild or by the search.
        std::vector<std::string> named = problems;
        named.insert(named.end(), search.unsearched.begin(), search.unsearched.end());
        ASSERT_EQ(named.size(), 1u);
        EXPECT_NE(named[0].find(c.named), std::string::npos) << named[0];
        int reports = 0;
        for (const MessageLog::Entry& e : log.entries) reports += e.text.find(c.named) != std::string::npos;
        EXPECT_EQ(reports, 1);
        if (c.number) {
            EXPECT_EQ(log.Count(c.number), 1) << c.number;
        }
    }
}

namespace {

// A search's count of one book as the window shows it once refined: the count text, "" for a book that
// leaves the list.
std::string WindowCount(BwinSearch* search, const std::string& coll, const char* book) {
    std::string count;
    int kept = search->itemQuery(coll.c_str(), book, &count, false);
    if (kept == 1 && count == BWINestimateText()) kept = search->itemQuery(coll.c_str(), book, &count, true);
    return kept == 1 ? count : "";
}

}  // namespace

// A book compiled again with new words, and a book added to the list, since the collection index was
// built: the library window's search counts each book as its own index does (once its estimates are
// refined), and lists no book that holds none, before and after idxforge has built the index again.
TEST(BwinBooksTest, SearchCountsBooksChangedSinceTheIndex) {
    InitBase();
    MessageLog log;
    std::string coll = MakeScratchDir("changed");
    ASSERT_EQ(MakeChangedLibrary(coll), "");
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "after idxforge" : "before idxforge");
        for (const char* query : ChangedLibraryQueries()) {
            SCOPED_TRACE(query);
            BwinSearch search;
            search.start(query, "");
            for (const char* book : ChangedLibraryBooks()) {
                long own = OwnIndexCount(coll, book, query);
                EXPECT_EQ(WindowCount(&search, coll, book), own > 0 ? BWINcountText(own, BWIN_FEEDBACK_FULL) : "")
                    << book;
            }
            EXPECT_EQ(search.status & BWIN_STATUS_NO_HITS, 0);
        }
        ASSERT_EQ(IndexChangedLibrary(coll), "");
    }
}

// A listed book whose files the reader's user cannot read keeps its line, its count "--", and is named
// with the file and the reason (4337) among the books the search did not search: never a book without
// hits, whether its count is the collection index's or an estimate to refine.
TEST(BwinBooksTest, SearchNamesABookThatCannotBeRead) {
    InitBase();
    std::string coll = MakeScratchDir("unreadable");
    ASSERT_EQ(system(("cp -r '" + kSamples + "/.' '" + coll + "/'").c_str()), 0);
    const std::string book = coll + "/books/travel";
    struct Case {
        const char* name;
        std::string folder;
        std::string named;
    } cases[] = {
        {"index folder", book + "/index", book + "/index/index.dat: Permission denied"},
        {"element folder", book + "/xol", book + "/xol/travel.edr: Permission denied"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(chmod(k.folder.c_str(), 0), 0);
        // Read as a user without rights to what root made (nobody) when the test runs as root.
        int end = RunInChild([&] {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
                return 20;
            for (const char* query : {"harbour", "harbour and coast"}) {
                SCOPED_TRACE(query);
                MessageLog log;
                BwinSearch search;
                search.start(query, "");
                std::string count;
                EXPECT_EQ(search.itemQuery(coll.c_str(), "travel", &count, false), 1);
                EXPECT_EQ(count, BWINnotSearchedText());
                // A refinement of the line leaves it so.
                EXPECT_EQ(search.itemQuery(coll.c_str(), "travel", &count, true), 1);
                EXPECT_EQ(count, BWINnotSearchedText());
                EXPECT_EQ(WindowCount(&search, coll, "cookbook"),
                          BWINcountText(OwnIndexCount(coll, "cookbook", query), BWIN_FEEDBACK_FULL));
                EXPECT_EQ(search.unsearched.size(), 1u);
                if (search.unsearched.empty()) return 2;
                EXPECT_NE(search.unsearched[0].find("The book travel of the collection " + coll +
                                                    " was not searched: its files cannot be read (" + k.named + ")"),
                          std::string::npos)
                    << search.unsearched[0];
                EXPECT_EQ(log.Count(4337), 1);
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        chmod(k.folder.c_str(), 0755);
        EXPECT_EQ(end, 0);
    }
}

TEST(BwinBooksTest, EstimatedCountsAreRefinedOnTheBooksOwnIndex) {
    InitBase();
    MessageLog log;
    BwinSearch search;
    search.start("harbour and coast", "");
    std::string count;
    ASSERT_EQ(search.itemQuery(kSamples.c_str(), "cookbook", &count, false), 1);
    EXPECT_EQ(count, "    ?");
    EXPECT_TRUE(search.refinementNeeded);
    EXPECT_NE(search.status & BWIN_STATUS_ESTIMATE, 0);
    // The book's own index counts every hit of the query.
    ASSERT_EQ(search.itemQuery(kSamples.c_str(), "cookbook", &count, true), 1);
    EXPECT_GT(atol(count.c_str()), 0);
    // A book that holds only one of the words has no hits once refined.
    count = "    ?";
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "manual", &count, true), 0);
    // A count that is no estimate stays as it is.
    std::string fixed = "    7";
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "travel", &fixed, true), 1);
    EXPECT_EQ(fixed, "    7");

    // Queries the collection index cannot count, some of which it finds in no book at all (an attribute
    // condition, punctuation alone): each book that holds hits stays with "?" and is refined to the count
    // of its own index; a book without hits goes.
    for (const char* text : {"<chapter id=COAST>", "coast,", ",", "<title>", "coast or coast"}) {
        SCOPED_TRACE(text);
        search.start(text, "");
        long listed = 0;
        for (const char* book : {"cookbook", "travel", "manual"}) {
            _Et* et = ETnew(kSamples.c_str(), book);
            ASSERT_NE(et, nullptr);
            _Index* index =
                INDEXnew(nullptr, (kSamples + "/books/" + book + "/index").c_str(), INDEX_TYPE_QUERYING, et);
            int flags = 0;
            _IndexQuery* hits = index ? INDEXnewQuery(index, text, &flags) : nullptr;
            long own = hits ? INDEXgetTotalFreq(hits) : 0;
            INDEXdestroyQuery(hits);
            INDEXdestroy(index);
            ETdestroy(et);
            std::string shown;
            int kept = search.itemQuery(kSamples.c_str(), book, &shown, false);
            if (kept == 1 && shown == BWINestimateText()) kept = search.itemQuery(kSamples.c_str(), book, &shown, true);
            EXPECT_EQ(kept == 1 ? atol(shown.c_str()) : 0L, own) << book;
            listed += own;
        }
        EXPECT_GT(listed, 0);
        EXPECT_EQ(search.status & BWIN_STATUS_NO_HITS, 0);
    }
}

// Search Inside an element: each book keeps the count its own index finds inside the element, shown at
// once where the collection's element index counts it, else as "?" refined on the book's own index; a book
// without hits goes.
TEST(BwinBooksTest, InsideAnElementCountsWhatTheBooksHold) {
    InitBase();
    MessageLog log;
    for (const InsideCase& c : InsideCases()) {
        SCOPED_TRACE(c.text);
        BwinSearch search;
        search.start(c.text, InsideElement());
        long total = 0;
        bool estimated = false;
        for (const char* book : {"cookbook", "travel", "manual"}) {
            long own = InsideOwnCount(kSamples, book, c.text, InsideElement(), nullptr);
            std::string shown;
            int kept = search.itemQuery(kSamples.c_str(), book, &shown, false);
            if (kept == 1 && shown == BWINestimateText()) {
                estimated = true;
                kept = search.itemQuery(kSamples.c_str(), book, &shown, true);
            }
            EXPECT_EQ(kept == 1 ? atol(shown.c_str()) : 0L, own) << book;
            total += own;
        }
        EXPECT_GT(total, 0);
        EXPECT_EQ(estimated, !c.collectionCounts);
        EXPECT_EQ(search.status & BWIN_STATUS_NO_HITS, 0);
        EXPECT_EQ(search.refusal, "");
    }
}

// A collection of a book compiled from Latin-1 sources and one from UTF-8 sources, searched for accented
// words typed in a UTF-8 locale: each book counts what the same search counts in "C" typed in the book's
// own bytes, the Latin-1 book exactly (its count is no estimate, as in "C"), the UTF-8 book, whose word the
// Latin-1 tables cut into a phrase of fragments, as an estimate refined on its own index.
TEST(BwinBooksTest, TypedAccentsCountEachBookByItsEncoding) {
    InitBase();
    MessageLog log;
    std::string coll = MakeScratchDir("mixed");
    ASSERT_EQ(CompileCollection(coll, kLatinAndUtf8Books), "");
    // The count text of each book, refined where it is an estimate, and whether it was one.
    struct Counted {
        std::string latin, utf;
        bool latinEstimated = false, utfEstimated = false;
    };
    auto run = [&](const std::string& text) {
        // The reader's default accent options: a word also finds its accent variants, and each occurrence
        // counts once.
        BwinSearch search;
        search.start(text.c_str(), "");
        Counted c;
        typedef std::tuple<const char*, std::string*, bool*> Book;
        for (auto [book, count, estimated] :
             {Book{"latin", &c.latin, &c.latinEstimated}, Book{"utf", &c.utf, &c.utfEstimated}}) {
            if (search.itemQuery(coll.c_str(), book, count, false) != 1) *count = "none";
            *estimated = *count == BWINestimateText();
            if (*estimated && search.itemQuery(coll.c_str(), book, count, true) != 1) *count = "none";
        }
        return c;
    };
    // Each text typed in the UTF-8 locale counts in each book what a text counts there in "C": by default
    // the same text in the book's own bytes.
    struct Case {
        std::string typed;     // in the UTF-8 locale
        std::string latinInC;  // counted alike in the Latin-1 book in "C"
        std::string utfInC;    // and in the UTF-8 book
        const char* latinCount;
        const char* utfCount;
    };
    // A text in Latin-1, typed in UTF-8 with a tail: a word with a character beyond ISO 8859-1, which the
    // Latin-1 book holds in no word, so that it counts as an unknown word does.
    auto same = [](std::string latin1, const char* latinCount, const char* utfCount, const char* typedTail = "") {
        return Case{Utf8OfLatin1(latin1) + typedTail, latin1, Utf8OfLatin1(latin1), latinCount, utfCount};
    };
    const std::string twentyE(20, '\xe9');
    const Case cases[] = {
        same("cr\xe8me", "    2", "    3"),
        same("br\xfbl\xe9" "e or harbour", "    2", "    1"),
        same("caf\xe9", "    1", "    1"),
        // Also where the Latin-1 book holds the byte that stands for that character, in "\x1a" "mega".
        same("cr\xe8me", "    2", "    3", " or \xce\xa9mega"),
        // Not cut at that character: "harbour" is in both books.
        same("cr\xe8me", "    2", "    3", " or \xce\xa9harbour"),
        // Not a lead byte read as a Latin-1 letter, whose plain form the Latin-1 book holds ("a", "d").
        {"\xe2\x86\x92 la", "zzzz la", "zzzz la", "none", "none"},
        {"\xc4\x81", "zzzz", "zzzz", "none", "none"},
        {"\xf0\x9f\x98\x80", "zzzz", "zzzz", "none", "none"},
        // A long word is no phrase of its bytes: the Latin-1 form decides for the Latin-1 book.
        {"la or \xd0\xb4\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x87"
         "\xd0\xb0\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd1\x8c",
         "la", "la", "    2", "    2"},
        // (The UTF-8 book, which holds "cr\xe8me" so spelled, is searched for the text as typed, as in "C".)
        {Utf8OfLatin1("cr\xe8me or " + twentyE), "cr\xe8me or " + twentyE, Utf8OfLatin1("cr\xe8me or " + twentyE),
         "    2", "none"},
        // The UTF-8 book holds the typed bytes of such a word, and is searched for them (quoted, so that
        // the query does not cut the word at its byte 0x93).
        {"\"\xc5\x93uvre\"", "zzzz", "\"\xc5\x93uvre\"", "none", "    1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
        Counted latinInC = run(k.latinInC), utfInC = run(k.utfInC);
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        Counted typed = run(k.typed);
        setlocale(LC_CTYPE, "C");
        EXPECT_EQ(typed.latin, latinInC.latin);
        EXPECT_EQ(typed.latinEstimated, latinInC.latinEstimated);
        EXPECT_EQ(typed.utf, utfInC.utf);
        EXPECT_EQ(typed.latin, k.latinCount);
        EXPECT_EQ(typed.utf, k.utfCount);
    }
}

TEST(BwinBooksTest, OverlongQueryIsRefused) {
    InitBase();
    MessageLog log;
    BwinSearch search;
    search.start(std::string(200, 'w').c_str(), std::string(60, 'e').c_str());
    std::string count;
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "travel", &count, false), 0);
    EXPECT_EQ(search.itemQuery(kSamples.c_str(), "cookbook", &count, false), 0);
    EXPECT_EQ(log.Count(2312), 1);
    EXPECT_NE(search.status & BWIN_STATUS_NOT_EVALUATED, 0);
}

// Catalogues written by other people, damaged: each is read to its end without reading past a buffer,
// and lists at most the books that are well named and have data.
TEST(BwinBooksTest, DamagedCataloguesAreReadBounded) {
    InitBase();
    MessageLog log;
    const std::string many = [] {
        std::string s = "<COLLECTION>\n";
        for (int i = 0; i < 3000; i++) s += "<BOOK NAME=\"good\" ALIAS=\"copy " + std::to_string(i) + "\">\n";
        return s;
    }();
    const std::string cases[] = {
        "<BOOK NAME=\"good",
        std::string("<BOOK NAME=\"good\">\n\0\xff\xfe<BOOK NAME=\"\xff\xfe\">\n", 38),
        "<BOOK NAME=good ALIAS=\"" + std::string(5000, 'x') + "\">\n<BOOK NAME=\"good\">\n",
        "<BOOK NAME=\"good\" NAME=\"other\" VERSION=\"" + std::string(64, 'v') + "\">\n",
        "<!-- unterminated comment <BOOK NAME=\"good\">",
        "<COLLECTION SORTED=\"\"><BOOK><BOOK NAME=><BOOK NAME=\"good\" HIDE>\n",
        many,
        "",
    };
    for (const std::string& text : cases) {
        std::string coll = MakeScratchDir("damaged");
        WriteFile(coll + "/booklist.txt", text);
        MakeBook(coll, "good");
        bool sorted;
        std::vector<BwinListedBook> books = BWINlistBooks({coll}, nullptr, &sorted);
        for (const BwinListedBook& b : books) {
            EXPECT_EQ(b.name, "good") << text.substr(0, 60);
            EXPECT_LE(b.shown.size(), 255u + 2 + 63);
        }
    }
    // The long catalogue lists its one book once, under its first title, and names every repeat.
    log.entries.clear();
    std::string coll = MakeScratchDir("many");
    WriteFile(coll + "/booklist.txt", many);
    MakeBook(coll, "good");
    bool sorted;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<BwinListedBook> books = BWINlistBooks({coll}, nullptr, &sorted, nullptr, nullptr, &reports);
    EXPECT_EQ(Shown(books), std::vector<std::string>{"copy 0"});
    EXPECT_EQ(reports.size(), 2999u);
    EXPECT_EQ(log.Count(2316), 2999);
}
