// Hit counts of a search over a collection on the web: the collection's page and the collection list count
// each book as the book holds it (a book compiled again or added since the collection index was built
// included), name a book that cannot be searched beside the counts, and list every book and collection
// however many there are.
#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/changedlibrary.h"
#include "common/testchild.h"
#include "support/engine_run.h"

namespace {

const std::map<std::string, std::string> kAliases = {{"manual", "Running a Tavorin Library"},
                                                     {"travel", "Walking the Orrin Coast"},
                                                     {"cookbook", "Harbour Kitchen"},
                                                     {"atlas", "Atlas of Quays"}};

std::string Plus(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '+';
    return text;
}

// One request to the engine over the configuration directory cfg; as a user without rights to what root
// made (nobody) when asked and the test runs as root.
EngineRun Request(const std::string& cfg, const std::string& target, bool asAUser = false) {
    EngineRequest req;
    req.mode = EngineMode::Plain;
    req.env = {"MERO_CONFIGDIR=" + cfg};
    req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
    req.timeoutSeconds = 120;
    if (!asAUser || geteuid() != 0) return RunEngine(req);
    std::string out = cfg + "/response";
    RunCommand("rm -f '" + out + "'");
    int status = RunInChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 20;
        WriteFile(out, RunEngine(req).output);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EngineRun run;
    run.output = ReadFile(out);
    return run;
}

// A server directory publishing the changed library at /library, its error log writable by any user.
std::string ChangedLibraryServer(std::string* said = nullptr) {
    std::string cfg = MakeScratchDir("changed");
    std::string library = cfg + "/docroot/library";
    RunCommand("mkdir -p '" + library + "'");
    std::string failed = MakeChangedLibrary(library, said);
    EXPECT_EQ(failed, "");
    WriteCollectionConfig(cfg, "@library=Sample library",
                          "MERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + cfg + "/error_log\n");
    RunCommand("chmod 0777 '" + cfg + "' && touch '" + cfg + "/error_log' && chmod 0666 '" + cfg + "/error_log'");
    return cfg;
}

// The book list entry of a book with its hits.
std::string Entry(const std::string& book, long hits) {
    return ">" + kAliases.at(book) + "</A>  <I>" + std::to_string(hits) + "</I>";
}

std::string HitLine(long total) {
    return total == 0 ? "</B><I> produced no hits.</I>"
           : total == 1 ? "</B><I> produced 1 hit.</I>"
                        : "</B><I> produced " + std::to_string(total) + " hits.</I>";
}

}  // namespace

// A book compiled again with new words, and a book added to the list, since the collection index was
// built: the collection's page lists every book with what its own index holds, and the collection list
// and the hit lines count the same; after idxforge has run again, the counts stay the same.
TEST(EngineCounts, BooksChangedSinceTheIndexCountWhatTheyHold) {
    std::string said;
    std::string cfg = ChangedLibraryServer(&said);
    std::string library = cfg + "/docroot/library";
    // The compile said that the collection index is to be built again.
    EXPECT_NE(said.find("the collection index " + library + "/libidx was built before this compile of travel: "
                        "build it again with idxforge"),
              std::string::npos)
        << said;
    ASSERT_EQ(OwnIndexCount(library, "travel", "harbour"), 9);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "after idxforge" : "before idxforge");
        for (const char* query : ChangedLibraryQueries()) {
            SCOPED_TRACE(query);
            long total = 0;
            EngineRun page = Request(cfg, "/library?MERO_SEARCH=" + Plus(query));
            for (const char* book : ChangedLibraryBooks()) {
                long own = OwnIndexCount(library, book, query);
                total += own;
                if (own > 0) {
                    EXPECT_NE(page.output.find(Entry(book, own)), std::string::npos) << book << "\n" << page.output;
                } else {
                    EXPECT_EQ(page.output.find(">" + kAliases.at(book) + "</A>"), std::string::npos) << book;
                }
            }
            EXPECT_GT(total, 0);
            EXPECT_NE(page.output.find(HitLine(total)), std::string::npos) << page.output;
            EngineRun list = Request(cfg, "/collections?MERO_SEARCH=" + Plus(query));
            EXPECT_NE(list.output.find(">Sample library</A>  <I>" + std::to_string(total) + "</I>\n"),
                      std::string::npos)
                << list.output;
            EXPECT_NE(list.output.find(HitLine(total)), std::string::npos) << list.output;
        }
        ASSERT_EQ(IndexChangedLibrary(library), "");
    }
}

namespace {

// What one request opens and reads, seen in its system calls (strace -y): the opens of each path, and the
// bytes read from each.
struct Calls {
    std::map<std::string, int> opens;
    std::map<std::string, long long> bytes;
};

Calls Traced(const std::string& cfg, const std::string& target, std::string* page) {
    std::string trace = cfg + "/trace", request = cfg + "/request";
    WriteFile(request, "GET " + target + " HTTP/1.0\r\n\r\n");
    int status = -1;
    *page = RunCommand("cd '" + cfg + "' && env -i PATH=/usr/bin:/bin LANG=C TZ=UTC MERO_CONFIGDIR='" + cfg +
                           "' ASAN_OPTIONS=detect_leaks=0 strace -y -o '" + trace +
                           "' -e trace=open,openat,read,pread64 '" TAVORIN_BINARY_DIR
                           "/src/gateway/tavorin-engine' < '" + request + "' 2>/dev/null",
                       &status);
    EXPECT_EQ(status, 0) << target;
    Calls calls;
    std::istringstream lines(ReadFile(trace));
    std::string line;
    while (std::getline(lines, line)) {
        size_t result = line.rfind(") = ");
        if (result == std::string::npos) continue;
        long long value = atoll(line.c_str() + result + 4);
        if (value < 0) continue;
        if (line.compare(0, 5, "open(") == 0 || line.compare(0, 7, "openat(") == 0) {
            size_t from = line.find('"'), to = line.find('"', from + 1);
            if (to != std::string::npos) calls.opens[line.substr(from + 1, to - from - 1)]++;
        } else if (line.compare(0, 5, "read(") == 0 || line.compare(0, 8, "pread64(") == 0) {
            size_t from = line.find('<'), to = line.find(">,", from);
            if (to != std::string::npos) calls.bytes[line.substr(from + 1, to - from - 1)] += value;
        }
    }
    return calls;
}

}  // namespace

// A search over a collection whose index holds every book as it is compiled reads what it counts: the
// collection index, and not one byte of a book's own index (it knows each book by a look at its files), on
// the collection list and on the collection's page; and the page opens the collection index once for all
// its books, as the collection list does for the collection.
TEST(EngineCounts, ASearchReadsTheCollectionIndexOnceAndNoBookIndex) {
    ASSERT_EQ(system("strace -V >/dev/null 2>&1"), 0) << "strace is needed (scripts/install-deps)";
    std::string cfg = ChangedLibraryServer();
    std::string library = cfg + "/docroot/library";
    PassTheFileClock(library);
    ASSERT_EQ(IndexChangedLibrary(library), "");
    long total = 0;
    for (const char* book : ChangedLibraryBooks()) total += OwnIndexCount(library, book, "harbour");
    std::map<std::string, long long> indexBytes;  // read from the collection index, per target
    std::map<std::string, int> indexOpens;        // opens of its book table
    for (const char* target : {"/collections?MERO_SEARCH=harbour", "/library?MERO_SEARCH=harbour"}) {
        SCOPED_TRACE(target);
        std::string page;
        Calls calls = Traced(cfg, target, &page);
        EXPECT_NE(page.find(HitLine(total)), std::string::npos) << page;
        indexOpens[target] = calls.opens[library + "/libidx/books.lst"];
        for (const auto& read : calls.bytes) {
            if (read.first.compare(0, library.size() + 8, library + "/libidx/") == 0)
                indexBytes[target] += read.second;
            else if (read.first.find("/index/") != std::string::npos)
                ADD_FAILURE() << read.first << ": " << read.second << " bytes read";
        }
    }
    EXPECT_GT(indexOpens["/collections?MERO_SEARCH=harbour"], 0);
    EXPECT_EQ(indexOpens["/library?MERO_SEARCH=harbour"], indexOpens["/collections?MERO_SEARCH=harbour"]);
    EXPECT_LT(indexBytes["/library?MERO_SEARCH=harbour"], 2 * indexBytes["/collections?MERO_SEARCH=harbour"]);
}

// A listed book whose files the server's user cannot read is named beside the counts of the others, on the
// collection's page and in the collection list, and the error log names the file and the reason: it is
// never counted as holding nothing, and a search that finds nothing in the others does not say "no hits". Opening it logs why its index cannot be read; an index that is not
// there is said so.
TEST(EngineCounts, ABookThatCannotBeReadIsNamedBesideTheCounts) {
    std::string cfg = ChangedLibraryServer();
    std::string library = cfg + "/docroot/library";
    const std::string book = library + "/books/travel";
    struct Case {
        const char* name;
        std::string make, undo;
        const char* shown;    // beside the book, after "not searched: "
        std::string logged;   // the search's line in the error log
        std::string opened;   // the line of the book's open
    } cases[] = {
        {"index folder", "chmod 0 '" + book + "/index'", "chmod 0755 '" + book + "/index'", "its files cannot be read",
         book + "/index/index.dat: Permission denied",
         "The full-text index of the book cannot be read: " + book + "/index: Permission denied"},
        {"element folder", "chmod 0 '" + book + "/xol'", "chmod 0755 '" + book + "/xol'", "its files cannot be read",
         book + "/xol/travel.edr: Permission denied", ""},
        {"index file", "chmod 0 '" + book + "/index/vocab.dat'", "chmod 0644 '" + book + "/index/vocab.dat'",
         "its files cannot be read", book + "/index/vocab.dat: Permission denied",
         "The full-text index of the book cannot be read: " + book + "/index/vocab.dat: Permission denied"},
        // A link whose target is away (on a disk that is not mounted) is an index that cannot be read.
        {"index a link that leads nowhere", "mv '" + book + "/index' '" + cfg + "/index.away' && ln -s '" + cfg +
             "/index.away/gone' '" + book + "/index'",
         "rm '" + book + "/index' && mv '" + cfg + "/index.away' '" + book + "/index'", "its files cannot be read",
         book + "/index: it is a link that leads nowhere",
         "The full-text index of the book cannot be read: " + book + "/index: it is a link that leads nowhere"},
        {"index gone", "mv '" + book + "/index' '" + cfg + "/index.away'",
         "mv '" + cfg + "/index.away' '" + book + "/index'", "it has no full-text index", book + "/index is not there",
         "The book has no full-text index " + book + "/index"},
    };
    // A word the index counts itself in travel and in others, and a phrase each book counts on its own index.
    for (const char* query : {"harbour", "harbour harbour"}) {
        long others = 0;
        for (const char* b : ChangedLibraryBooks())
            if (std::string(b) != "travel") others += OwnIndexCount(library, b, query);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + query);
            int status = -1;
            RunCommand(c.make, &status);
            ASSERT_EQ(status, 0) << c.make;
            RunCommand(": > '" + cfg + "/error_log'");
            EngineRun page = Request(cfg, "/library?MERO_SEARCH=" + Plus(query), true);
            EngineRun list = Request(cfg, "/collections?MERO_SEARCH=" + Plus(query), true);
            Request(cfg, "/library/travel/1.toc?MERO_SEARCH=harbour", true);
            std::string errors = ReadFile(cfg + "/error_log");
            RunCommand(c.undo, &status);
            ASSERT_EQ(status, 0) << c.undo;
            EXPECT_NE(page.output.find(">Walking the Orrin Coast</A>  <I>not searched: " + std::string(c.shown) + "</I>"),
                      std::string::npos)
                << page.output;
            // Nothing found elsewhere is not "no hits": the hit line says what was not searched.
            std::string hitLine = others ? HitLine(others)
                                         : std::string(" found nothing in what it searched; not searched: </I>the book "
                                                       "travel, ") + c.shown;
            EXPECT_NE(page.output.find(hitLine), std::string::npos) << page.output;
            EXPECT_EQ(page.output.find("produced no hits"), std::string::npos) << page.output;
            EXPECT_EQ(list.output.find("produced no hits"), std::string::npos) << list.output;
            EXPECT_NE(list.output.find(">Sample library</A>  <I>" + std::to_string(others) +
                                       "</I>; <I>not searched: the book travel, " + c.shown + "</I>"),
                      std::string::npos)
                << list.output;
            EXPECT_NE(errors.find("The book travel of the collection " + library + " was not searched: " + c.shown +
                                  " (" + c.logged + ")"),
                      std::string::npos)
                << errors;
            if (!c.opened.empty()) {
                EXPECT_NE(errors.find(c.opened), std::string::npos) << errors;
            }
            if (std::string(c.name) != "index gone") {
                EXPECT_EQ(errors.find("The book has no full-text index"), std::string::npos) << errors;
            }
        }
    }
}

// A collection of more than 4,096 books lists every book with hits on its search page, the last ones too;
// a library of more than 1,024 collections lists every collection on its search page.
TEST(EngineCounts, EveryBookAndCollectionOfALongListIsListed) {
    std::string cfg = MakeScratchDir("long");
    std::string library = cfg + "/docroot/library";
    RunCommand("mkdir -p '" + library + "' && cp -r '" TAVORIN_BINARY_DIR "/samples/.' '" + library + "/'");
    // 4,096 listed books that are not compiled (a keeper's list ahead of the compiles), then the sample's.
    std::string list = "<BOOKLIST>\n";
    for (int i = 0; i < 4096; i++) list += "<BOOK NAME=\"later" + std::to_string(i) + "\">\n";
    list += "<BOOK NAME=\"travel\" ALIAS=\"Walking the Orrin Coast\">\n<BOOK NAME=\"cookbook\" ALIAS=\"Harbour "
            "Kitchen\">\n</BOOKLIST>\n";
    WriteFile(library + "/booklist.txt", list);
    WriteCollectionConfig(cfg, "@library=Sample library");
    EngineRun page = Request(cfg, "/library?MERO_SEARCH=harbour");
    EXPECT_NE(page.output.find(HitLine(10)), std::string::npos) << page.output.substr(0, 3000);
    EXPECT_NE(page.output.find(Entry("travel", 6)), std::string::npos) << page.output.substr(0, 3000);
    EXPECT_NE(page.output.find(Entry("cookbook", 4)), std::string::npos) << page.output.substr(0, 3000);

    // 1,024 collections not there yet (named, not searched), then the library.
    std::string collections;
    for (int i = 0; i < 1024; i++) collections += "@" + std::to_string(i) + "=c" + std::to_string(i) + ";";
    WriteCollectionConfig(cfg, collections + "@library=Sample library");
    WriteFile(library + "/booklist.txt", ReadFile(TAVORIN_BINARY_DIR "/samples/booklist.txt"));
    EngineRun all = Request(cfg, "/collections?MERO_SEARCH=harbour");
    EXPECT_NE(all.output.find(HitLine(10)), std::string::npos) << all.output.substr(0, 3000);
    EXPECT_NE(all.output.find(">Sample library</A>  <I>10</I>\n"), std::string::npos) << all.output.substr(0, 3000);
    // Nothing found: the hit line names every collection it did not search, the last one too.
    EngineRun none = Request(cfg, "/collections?MERO_SEARCH=zzqxj");
    size_t line = none.output.find("found nothing in what it searched");
    ASSERT_NE(line, std::string::npos) << none.output.substr(0, 3000);
    std::string hitLine = none.output.substr(line, none.output.find('\n', line) - line);
    EXPECT_NE(hitLine.find("the collection c0,"), std::string::npos) << hitLine.substr(0, 300);
    EXPECT_NE(hitLine.find("the collection c1023,"), std::string::npos) << hitLine.substr(hitLine.size() - 300);
}
