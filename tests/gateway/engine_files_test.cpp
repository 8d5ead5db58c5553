// Files of a book, of its index, of the collection index and the collection's book list that are not
// regular files (a FIFO, a link to /dev/zero, a folder), through the engine over the sample library: every
// request is answered at once with its status, the access log holds that status and the error log names
// the file; nothing waits for a FIFO's writer or reads a device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testchild.h"
#include "support/engine_run.h"

namespace {

std::string StatusLine(const std::string &output) { return output.substr(0, output.find("\r\n")); }


} // namespace

TEST(EngineFiles, FilesThatAreNotRegularAreAnsweredAtOnce)
{
    std::string cfg = SampleLibraryConfig("", true);
    std::string library = cfg + "/docroot/library/";
    const std::string failedSearch = "<I> could not be run: </I>the collection index cannot be read.";
    // The collection list names the one collection it cannot search, and says that its search found none.
    const std::string unsearched = "  <I>not searched: its index cannot be read</I>";
    const std::string noneSearched = "<I> could not be run: </I>no collection can be searched.";
    struct Case {
        const char *file;    // below the collection
        const char *target;  // the request that needs it
        int status;
        const char *page;    // what the page says, when it is answered
    } cases[] = {
        // A book that cannot be opened is a server error, as is a search of a book whose index is unusable.
        {"books/manual/xol/manual.edr", "/library/manual/5", 500, nullptr},
        {"books/manual/xol/manual.dat", "/library/manual/5", 500, nullptr},
        {"books/manual/xol/manual.tag", "/library/manual/1.toc", 500, nullptr},
        {"books/manual/index/vocab.dat", "/library/manual/1.toc?MERO_SEARCH=light", 500, nullptr},
        {"books/manual/index/index.dat", "/library/manual/1.toc?MERO_SEARCH=light", 500, nullptr},
        // Without its contents files the book is shown without them.
        {"books/manual/xol/tochtml.tdr", "/library/manual/1.toc", 200, "Running a Tavorin Library"},
        {"books/manual/xol/toc.tdr", "/library/manual/1.toc", 200, "Running a Tavorin Library"},
        // A collection search says that it could not be run.
        {"libidx/freqs/vocab.dat", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/freqs/index.dat", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/elems/vocab.dat", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        {"libidx/elems/vocab.dat", "/collections?MERO_SEARCH=light", 200, unsearched.c_str()},
        {"libidx/books.lst", "/library?MERO_SEARCH=light", 200, failedSearch.c_str()},
        // A book list that is there is never taken for none: the books are not listed from the folder.
        {"booklist.txt", "/library/", 500, "File Access"},
    };
    // The hang guard: a request that waits is given up once the test has run 90 seconds, well before the
    // test harness's limit, and reported as waiting.
    time_t giveUp = time(nullptr) + 90;
    for (const char *kind : kNotRegularKinds) {
        for (const Case &c : cases) {
            std::string file = library + c.file;
            SCOPED_TRACE(std::string(c.file) + " as a " + kind + ", GET " + c.target);
            ReplaceWithNotRegular(file, kind);
            RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
            EngineRequest req;
            req.mode = EngineMode::Plain;
            req.env = {"MERO_CONFIGDIR=" + cfg};
            req.input = std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n";
            req.timeoutSeconds = (int)(giveUp - time(nullptr));
            EngineRun run = req.timeoutSeconds > 0 ? RunEngine(req) : EngineRun();
            RestoreFile(file);
            if (run.termSignal == SIGKILL || req.timeoutSeconds <= 0) {
                FAIL() << "the engine did not answer: it waits on " << c.file << " as a " << kind;
                return;
            }
            std::string expected = c.status == 500 ? "HTTP/1.0 500 Server Error " : "HTTP/1.0 200 OK ";
            EXPECT_EQ(StatusLine(run.output), expected) << run.output.substr(0, 2000);
            if (c.page) {
                EXPECT_NE(run.output.find(c.page), std::string::npos) << run.output;
            }
            std::string access = ReadFile(cfg + "/access_log");
            EXPECT_NE(access.find(std::string("\"GET ") + c.target + " HTTP/1.0\" " + std::to_string(c.status) + " "),
                      std::string::npos)
                << access;
            std::string errors = ReadFile(cfg + "/error_log");
            EXPECT_NE(errors.find("Cannot open " + file + ": it is not a regular file"), std::string::npos)
                << errors;
        }
    }
}

namespace {

// One request to the engine over the configuration directory cfg; unprivileged, by a user that file modes
// bind.
EngineRun Request(const std::string &cfg, const std::string &target, bool unprivileged = false)
{
    EngineRequest req;
    req.mode = EngineMode::Plain;
    req.env = {"MERO_CONFIGDIR=" + cfg};
    req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
    req.timeoutSeconds = 120;
    req.unprivileged = unprivileged;
    return RunEngine(req);
}

// The configuration folder's files made the unprivileged user's when the tests run as root, so that an
// engine run as that user writes its logs there as the daemon's user writes its own.
void OwnedByTheUnprivilegedUser(const std::string &cfg)
{
    if (geteuid() != 0)
        return;
    std::string user = std::to_string(TEST_UNPRIVILEGED_UID);
    int status = -1;
    RunCommand("chown -R " + user + ":" + user + " '" + cfg + "'", &status);
    ASSERT_EQ(status, 0);
}

} // namespace

// A file or folder of a collection that is there but cannot be read (a link that loops; as another user
// than root, also one without read permission) is an error page, or a search that says it could not be
// run, and a line of the error log naming the file and the reason: never an answer made as if it were
// not there (the books listed by their folder names, "no hits").
TEST(EngineFiles, FilesThatCannotBeReadAreNamedWithTheirReason)
{
    std::string cfg = SampleLibraryConfig("", true);
    std::string library = cfg + "/docroot/library";
    const std::string failedSearch = "<I> could not be run: </I>the collection index cannot be read.";
    // The collection list names the one collection it cannot search, and says that its search found none.
    const std::string unsearched = "  <I>not searched: its index cannot be read</I>";
    const std::string noneSearched = "<I> could not be run: </I>no collection can be searched.";
    struct Case {
        const char *file;     // below the collection ("" the collection's folder itself)
        const char *target;   // the request that needs it
        int status;
        const char *page;     // what the page says
        const char *logged;   // how the error log names it, before the path
        bool withoutList;     // the collection's book list is taken away first
    } cases[] = {
        {"booklist.txt", "/library", 500, "File Access", "Cannot open ", false},
        {"booklist.txt", "/library/travel/1.toc", 500, "File Access", "Cannot open ", false},
        {"libidx/books.lst", "/library?MERO_SEARCH=coast", 200, failedSearch.c_str(), "Cannot open ", false},
        {"libidx/freqs/index.dat", "/library?MERO_SEARCH=coast", 200, failedSearch.c_str(), "Cannot open ", false},
        {"libidx/elems/vocab.dat", "/collections?MERO_SEARCH=coast", 200, unsearched.c_str(), "Cannot open ", false},
        {"libidx/elems/vocab.dat", "/collections?MERO_SEARCH=coast", 200, noneSearched.c_str(), "Cannot open ", false},
        {"books/travel/xol/travel.dat", "/library/travel/1", 500, "Unable to open book", "Cannot open ", false},
        {"books", "/library", 500, "File Access", "Cannot read the collection folder ", true},
        {"", "/library", 500, "File Access", "Cannot read the collection folder ", true},
    };
    struct Kind {
        const char *name;
        const char *make;    // shell command making FILE unreadable
        const char *reason;
        bool unprivileged;   // the engine runs as a user that file modes bind (root reads whatever they say)
    };
    std::vector<Kind> kinds = {
        {"a link that loops", "mv FILE FILE.kept && ln -s \"$(basename FILE)\" FILE", "Too many levels of symbolic links",
         false},
        {"without read permission", "cp -a FILE FILE.kept && chmod 0 FILE", "Permission denied", true}};
    OwnedByTheUnprivilegedUser(cfg);
    for (const Kind &kind : kinds) {
        for (const Case &c : cases) {
            std::string file = c.file[0] ? library + "/" + c.file : library;
            SCOPED_TRACE(std::string(c.file) + " as " + kind.name + ", GET " + c.target);
            if (c.withoutList)
                RunCommand("mv '" + library + "/booklist.txt' '" + cfg + "/booklist.away'");
            std::string make = kind.make;
            for (size_t at; (at = make.find("FILE")) != std::string::npos;)
                make.replace(at, 4, "'" + file + "'");
            int status = 0;
            RunCommand(make, &status);
            ASSERT_EQ(status, 0) << make;
            RunCommand("rm -f '" + cfg + "/access_log' '" + cfg + "/error_log'");
            EngineRun run = Request(cfg, c.target, kind.unprivileged);
            RunCommand("chmod -R u+rwX '" + file + "' 2>/dev/null; rm -rf '" + file + "' && mv '" + file + ".kept' '" +
                       file + "'");
            if (c.withoutList)
                RunCommand("mv '" + cfg + "/booklist.away' '" + library + "/booklist.txt'");
            EXPECT_EQ(StatusLine(run.output), c.status == 500 ? "HTTP/1.0 500 Server Error " : "HTTP/1.0 200 OK ")
                << run.output.substr(0, 2000);
            EXPECT_NE(run.output.find(c.page), std::string::npos) << run.output;
            std::string errors = ReadFile(cfg + "/error_log");
            EXPECT_NE(errors.find(c.logged + file + ": " + kind.reason), std::string::npos) << errors;
            // The collection list is not mistaken for one of folder names, nor the search for one without hits.
            EXPECT_EQ(run.output.find("/library/travel/1.toc\">travel<"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("produced no hits"), std::string::npos) << run.output;
        }
    }
}

// One collection whose book list cannot be read does not take the search of the whole site down: the
// collection list counts the collections that can be read and names the one that cannot, and that
// collection's own page is an error page that says what kind of fault it is (a keeper's typo is not an
// internal test failure).
TEST(EngineFiles, OneUnreadableBookListLeavesTheOtherCollectionsSearched)
{
    std::string cfg = SampleLibraryConfig("");
    std::string docroot = cfg + "/docroot";
    RunCommand("cp -r '" + docroot + "/library' '" + docroot + "/typo' && cp -r '" + docroot + "/library' '" + docroot +
               "/gone'");
    // A quote left open in the list of one, the other's list a link that loops.
    WriteFile(docroot + "/typo/booklist.txt", "<BOOK NAME=\"travel ALIAS=\"Walking the Orrin Coast\">\n");
    RunCommand("rm '" + docroot + "/gone/booklist.txt' && ln -s booklist.txt '" + docroot + "/gone/booklist.txt'");
    WriteCollectionConfig(cfg, "@typo=Typo;@library=Sample library;@gone=Gone",
                          "MERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + cfg + "/error_log\n");
    EngineRun whole = Request(cfg, "/library?MERO_SEARCH=harbour");
    size_t at = whole.output.find("produced ");
    ASSERT_NE(at, std::string::npos) << whole.output;
    std::string count = whole.output.substr(at, whole.output.find('<', at) - at);

    EngineRun run = Request(cfg, "/collections?MERO_SEARCH=harbour");
    EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output;
    EXPECT_NE(run.output.find(count), std::string::npos) << count << "\n" << run.output;
    EXPECT_NE(run.output.find(">Sample library</A>  <I>"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(">Typo</A>  <I>not searched: its book list cannot be used</I>"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(">Gone</A>  <I>not searched: its book list cannot be read</I>"), std::string::npos)
        << run.output;
    std::string errors = ReadFile(cfg + "/error_log");
    EXPECT_NE(errors.find(docroot + "/typo/booklist.txt"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Cannot open " + docroot + "/gone/booklist.txt: Too many levels of symbolic links"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("Internal test failed"), std::string::npos) << errors;

    // The collection's own pages: an error page for the list, which the error log names.
    run = Request(cfg, "/typo?MERO_SEARCH=harbour");
    EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 500 Server Error ") << run.output;
    EXPECT_NE(run.output.find("Configuration Read"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Failed Test"), std::string::npos) << run.output;
}

// A collection that cannot be searched, whatever the way (its list, its folder, its index missing, a file
// of the index that cannot be read, one of another kind or cut short), leaves the site's search counting
// every other collection: the collection list names it beside the others with why, the error log names
// the file and the reason, and nothing is a failed internal test or a search that could not be run. The
// collection's own search of a collection index that cannot be used says so and why, never "no hits".
TEST(EngineFiles, EveryCollectionThatCanBeSearchedIsCountedBesideOneThatCannot)
{
    std::string cfg = SampleLibraryConfig("");
    std::string docroot = cfg + "/docroot";
    std::string broken = docroot + "/broken";
    RunCommand("cp -r '" + docroot + "/library' '" + broken + "' && cp -r '" + broken + "' '" + cfg + "/whole'");
    WriteCollectionConfig(cfg, "@library=Sample library;@broken=Broken",
                          "MERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + cfg + "/error_log\n");
    EngineRun one = Request(cfg, "/library?MERO_SEARCH=harbour");
    size_t at = one.output.find("produced ");
    ASSERT_NE(at, std::string::npos) << one.output;
    std::string count = one.output.substr(at, one.output.find('<', at) - at);
    std::string hits = count.substr(9, count.find(' ', 9) - 9);
    const std::string idx = broken + "/libidx";
    struct Case {
        const char *name;
        std::string make;     // shell command breaking the collection
        const char *shown;    // beside the collection, after "not searched: "
        std::string logged;   // in the error log
        const char *own;      // the collection's own search, after "could not be run: </I>"; null: an error page
    } cases[] = {
        {"list unusable", "printf '<BOOK NAME=\"travel ALIAS=\"Walking\">\\n' > '" + broken + "/booklist.txt'",
         "its book list cannot be used", "The book list " + broken + "/booklist.txt cannot be used", nullptr},
        {"folder gone", "rm -r '" + broken + "'", "its folder is missing",
         "the collection folder " + broken + " is not there", nullptr},
        {"list a link to nowhere", "rm '" + broken + "/booklist.txt' && ln -s moved.txt '" + broken + "/booklist.txt'",
         "its book list cannot be read", "Cannot open " + broken + "/booklist.txt", nullptr},
        {"books folder unreadable, no list",
         "rm '" + broken + "/booklist.txt' && rm -r '" + broken + "/books' && ln -s books '" + broken + "/books'",
         "its folder cannot be read",
         "Cannot read the collection folder " + broken + "/books: Too many levels of symbolic links", nullptr},
        {"index gone", "rm -r '" + idx + "'", "its index is missing",
         "Cannot open the collection index " + idx + ": No such file or directory", "the collection has no index."},
        {"index file missing", "rm '" + idx + "/freqs/index.dat'", "its index cannot be read",
         "The collection index " + idx + " cannot be used: freqs/index.dat is missing",
         "the collection index cannot be read."},
        {"book table missing", "rm '" + idx + "/books.lst'", "its index cannot be read",
         "The collection index " + idx + " cannot be used: books.lst is missing",
         "the collection index cannot be read."},
        {"index unreadable", "rm '" + idx + "/books.lst' && ln -s books.lst '" + idx + "/books.lst'",
         "its index cannot be read", "Cannot open " + idx + "/books.lst: Too many levels of symbolic links",
         "the collection index cannot be read."},
        {"index folder a link that leads nowhere", "mv '" + idx + "' '" + idx + ".away' && ln -s libidx.away/gone '" + idx + "'",
         "its index cannot be read", "Cannot open " + idx + ": it is a link that leads nowhere",
         "the collection index cannot be read."},
        {"index folder unreadable", "rm -r '" + idx + "' && ln -s libidx '" + idx + "'", "its index cannot be read",
         "Cannot open " + idx + ": Too many levels of symbolic links", "the collection index cannot be read."},
        {"index garbage", "head -c 4000 /dev/urandom > '" + idx + "/elems/index.dat'", "its index cannot be read",
         "The collection index file " + idx + "/elems/index.dat cannot be used: it is not an index file",
         "the collection index cannot be read."},
        {"index cut short", "head -c 1000 '" + cfg + "/whole/libidx/freqs/index.dat' > '" + idx + "/freqs/index.dat'",
         "its index cannot be read",
         "The collection index file " + idx + "/freqs/index.dat cannot be used: it is cut short or damaged",
         "the collection index cannot be read."},
        {"vocabulary cut short", "head -c 97 '" + cfg + "/whole/libidx/elems/vocab.dat' > '" + idx + "/elems/vocab.dat'",
         "its index cannot be read",
         "The collection index file " + idx + "/elems/vocab.dat cannot be used: it is cut short or damaged",
         "the collection index cannot be read."},
        {"book table cut short", "head -c 100 '" + cfg + "/whole/libidx/books.lst' > '" + idx + "/books.lst'",
         "its index cannot be read",
         "The collection index file " + idx + "/books.lst cannot be used: it is cut short or damaged",
         "the collection index cannot be read."},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Root reads whatever the modes say: without permission is tried as a user that they bind.
    all.push_back({"index without permission", "chmod 0 '" + idx + "/freqs/vocab.dat'", "its index cannot be read",
                   "Cannot open " + idx + "/freqs/vocab.dat: Permission denied", "the collection index cannot be read."});
    OwnedByTheUnprivilegedUser(cfg);
    for (const Case &c : all) {
        bool unprivileged = c.logged.find("Permission denied") != std::string::npos;
        SCOPED_TRACE(c.name);
        int status = 0;
        RunCommand("rm -rf '" + broken + "' && cp -r '" + cfg + "/whole' '" + broken + "' && " + c.make, &status);
        ASSERT_EQ(status, 0) << c.make;
        RunCommand("rm -f '" + cfg + "/error_log'");
        EngineRun run = Request(cfg, "/collections?MERO_SEARCH=harbour", unprivileged);
        EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output;
        EXPECT_NE(run.output.find(count), std::string::npos) << count << "\n" << run.output;
        EXPECT_NE(run.output.find(">Sample library</A>  <I>" + hits + "</I>"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string(">Broken</A>  <I>not searched: ") + c.shown + "</I>"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("could not be run"), std::string::npos) << run.output;
        std::string errors = ReadFile(cfg + "/error_log");
        EXPECT_NE(errors.find(c.logged), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Internal test failed"), std::string::npos) << errors;

        // The collection's own search.
        run = Request(cfg, "/broken?MERO_SEARCH=harbour", unprivileged);
        if (c.own) {
            EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output;
            EXPECT_NE(run.output.find(std::string("<I> could not be run: </I>") + c.own), std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("produced"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 500 Server Error ") << run.output;
        }
        EXPECT_EQ(run.output.find("Failed Test"), std::string::npos) << run.output;
    }
    RunCommand("chmod -R u+rwX '" + broken + "' 2>/dev/null");
}

// A virtual document in a book folder opens only books that the server serves: a book of a collection it
// does not list, or a book its own collection does not list, fails the request, and the error log says
// which; books of served collections open, however their folder is spelt.
TEST(EngineFiles, VirtualDocumentsReachOnlyServedBooks)
{
    std::string cfg = SampleLibraryConfig("");
    std::string library = cfg + "/docroot/library";
    std::string other = cfg + "/unlisted";
    RunCommand("cp -r '" + library + "' '" + other + "' && cp -r '" + library + "/books/cookbook' '" + library +
               "/books/secret' && mv '" + library + "/books/secret/xol/cookbook.dat' '" + library +
               "/books/secret/xol/secret.dat' && mv '" + library + "/books/secret/xol/cookbook.edr' '" + library +
               "/books/secret/xol/secret.edr'");
    std::string list = ReadFile(library + "/booklist.txt");
    struct Case {
        const char *name;
        std::string subdocs;
        bool served;
        std::string refused;  // the sub-book the error log names
    } cases[] = {
        {"own", "<SUBDOC name=\"travel\">\n<SUBDOC name=\"cookbook\" database=\"" + cfg + "/docroot/./library/\">\n",
         true, ""},
        {"away", "<SUBDOC name=\"travel\">\n<SUBDOC name=\"cookbook\" database=\"" + other + "\">\n", false,
         "cookbook of " + other},
        {"unlisted", "<SUBDOC name=\"secret\">\n", false, "secret of " + library},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(library + "/books/" + c.name + "/" + c.name + ".vdd", c.subdocs);
        RunCommand("cp -r '" + library + "/books/travel/styles' '" + library + "/books/" + c.name + "/'");
        list += std::string("<BOOK NAME=\"") + c.name + "\" ALIAS=\"" + c.name + "\">\n";
    }
    WriteFile(library + "/booklist.txt", list);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunCommand("rm -f '" + cfg + "/error_log'");
        EngineRun run = Request(cfg, std::string("/library/") + c.name + "/1.toc");
        EXPECT_EQ(StatusLine(run.output), c.served ? "HTTP/1.0 200 OK " : "HTTP/1.0 500 Server Error ")
            << run.output.substr(0, 2000);
        std::string errors = ReadFile(cfg + "/error_log");
        if (c.served) {
            EXPECT_NE(run.output.find("Walking the Orrin Coast"), std::string::npos) << run.output;
        } else {
            EXPECT_NE(errors.find("names the book " + c.refused + ", which is not served here"), std::string::npos)
                << errors;
        }
    }
}

namespace {

// One request to the engine over cfg as an unprivileged user (nobody when the test runs as root), with
// the error log made writable for it.
EngineRun UnprivilegedRequest(const std::string &cfg, const std::string &target)
{
    RunCommand("rm -f '" + cfg + "/error_log' && touch '" + cfg + "/error_log' && chmod 0666 '" + cfg + "/error_log'");
    return Request(cfg, target, true);
}

} // namespace

// A figure is known by its path (a name in a listed book's figures folder): one that is not there or that
// the engine's user cannot read (mode 0600 of another user, as cp under umask 077 leaves it) is answered
// 404 with an error-log line naming the file and the reason, never in silence.
TEST(EngineFiles, FiguresThatCannotBeSentAreNamedWithTheirReason)
{
    std::string cfg = SampleLibraryConfig("");
    std::string figures = cfg + "/docroot/library/books/travel/figures";
    struct Case {
        const char *name;
        const char *make;    // shell command in the figures folder
        const char *figure;  // requested below the figures folder
        const char *reason;  // null: sent
    } cases[] = {
        {"readable", "true", "coast-map.gif", nullptr},
        {"without read permission", "chmod 0 coast-map.gif", "coast-map.gif", "Permission denied"},
        {"not there", "true", "nothere.gif", "No such file or directory"},
        {"a link that loops", "ln -s loop.gif loop.gif", "loop.gif", "Too many levels of symbolic links"},
        {"a FIFO", "mkfifo pipe.gif", "pipe.gif", "it is not a regular file"},
        {"a folder", "mkdir sub", "sub", "it is not a regular file"},
        {"a link out of its collection", "ln -s ../../../../../tavorin.cfg out.gif", "out.gif",
         "it leads outside its collection"},
        {"in a folder without permission", "mkdir closed && cp coast-map.gif closed/ && chmod 0 closed",
         "closed/coast-map.gif", "Permission denied"},
    };
    RunCommand("cp -a '" + figures + "' '" + cfg + "/figures.kept'");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        RunCommand(std::string("cd '") + figures + "' && " + c.make, &status);
        ASSERT_EQ(status, 0) << c.make;
        EngineRun run = UnprivilegedRequest(cfg, std::string("/library/books/travel/figures/") + c.figure);
        RunCommand("chmod -R u+rwX '" + figures + "'; rm -rf '" + figures + "' && cp -a '" + cfg + "/figures.kept' '" +
                   figures + "'");
        std::string errors = ReadFile(cfg + "/error_log");
        if (!c.reason) {
            EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 200 OK ") << run.output.substr(0, 500) << errors;
            EXPECT_NE(run.output.find("\r\n\r\nGIF87a"), std::string::npos);
            continue;
        }
        EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 404 Not found ") << run.output.substr(0, 500);
        EXPECT_NE(errors.find("(ERROR) Cannot open " + figures + "/" + c.figure + ": " + c.reason + "\n"),
                  std::string::npos)
            << errors;
    }
}

// The server's own files that the engine's user cannot read (mode 0600 of another user, as cp under umask
// 077 leaves them): each is named once per request, with the file and the reason, in the error log when
// the configuration that could be read names one, else on standard error. A configuration that cannot be
// read is the "Configuration Open" page; a MIME map that cannot be read still sends the file, as text.
TEST(EngineFiles, ServerFilesThatCannotBeReadAreNamedOnce)
{
    struct Case {
        const char *name;
        const char *file;    // below the configuration folder
        bool portLog;        // the port's file (tavorin_8080.cfg) names the error log; the engine gets the port
        const char *target;
        const char *answer;  // what the answer holds
        const char *logged;  // the line, before the file's path
        bool toStandardError;
    } cases[] = {
        {"configuration", "tavorin.cfg", false, "/library", "Configuration Open", "Cannot open ", true},
        {"configuration, log named by the port's file", "tavorin.cfg", true, "/library", "Configuration Open",
         "Cannot open ", false},
        {"the port's file", "tavorin_8080.cfg", true, "/library", "Configuration Open", "Cannot open ", false},
        {"collection configuration", "docroot/library/tavorin.cfg", false, "/library/travel/1", "Configuration Open",
         "Cannot open ", false},
        {"MIME map", "mime.types", false, "/library/books/travel/figures/coast-map.gif",
         "Content-type: text/plain\r\n", "Unable to open MIME type map ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cfg = SampleLibraryConfig("");
        std::string file = cfg + "/" + c.file;
        // tavorin.cfg names the error log; so does the port's file where there is one.
        if (c.portLog)
            WriteFile(cfg + "/tavorin_8080.cfg", "MERO_ERRORLOG = ON\nMERO_ERRORLOGPATH = " + cfg + "/error_log\n");
        if (ReadFile(file).empty())
            WriteFile(file, "MERO_MAXBYTES = 5000\n");
        RunCommand("chmod 0 '" + file + "' && rm -f '" + cfg + "/error_log' && touch '" + cfg +
                   "/error_log' && chmod 0666 '" + cfg + "/error_log'");
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {c.portLog ? "8080" : "0", cfg};
        req.input = std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n";
        req.timeoutSeconds = 120;
        req.unprivileged = true;
        EngineRun run = RunEngine(req);
        RunCommand("chmod 0644 '" + file + "'");
        EXPECT_NE(run.output.find(c.answer), std::string::npos) << run.output.substr(0, 1000);
        std::string line = c.logged + file + ": Permission denied";
        std::string errors = ReadFile(cfg + "/error_log");
        const std::string &where = c.toStandardError ? run.errors : errors;
        EXPECT_NE(where.find(line), std::string::npos) << "standard error:\n" << run.errors << "error log:\n" << errors;
        std::string both = run.errors + errors;
        EXPECT_EQ(both.find(c.logged + file), both.rfind(c.logged + file)) << both;
    }
}

// A page template, a status page or an exception page's message file that is there but that the engine's
// user cannot read (mode 0, a folder, a link that leads nowhere or loops) gives the built-in page, as one
// that is not there does, and an error-log line naming the file and the reason; one that is not there
// gives no line.
TEST(EngineFiles, TemplatesThatCannotBeReadAreNamedWithTheirReason)
{
    std::string cfg = SampleLibraryConfig("");
    std::string locale = cfg + "/docroot/C";
    RunCommand("mkdir -p '" + locale + "'");
    struct Page {
        const char *file;    // in the locale's folder
        const char *target;
        const char *status;  // the answer's status line
        const char *builtin; // what the built-in page holds
    } pages[] = {
        {"tmpl_booklist.html", "/library", "HTTP/1.0 200 OK ", "<H1>Books in the \"Sample library\" collection</H1>"},
        {"http404.html", "/nothing.html", "HTTP/1.0 404 Not found ", "<H1>404 Not found</H1>"},
        // The timer's page is made ready at the start of every request.
        {"err_timer.html", "/library", "HTTP/1.0 200 OK ", "<H1>Books in the \"Sample library\" collection</H1>"},
    };
    struct Kind {
        const char *name;
        const char *make;    // shell command in the locale's folder, FILE the template's name
        const char *reason;  // null: nothing is named
    } kinds[] = {
        {"not there", "true", nullptr},
        {"without read permission", "echo MARKER > FILE && chmod 0 FILE", "Permission denied"},
        {"a folder", "mkdir FILE", "it is not a regular file"},
        {"a link that leads nowhere", "ln -s gone.html FILE", "it is a link that leads nowhere"},
        {"a link that loops", "ln -s FILE FILE", "Too many levels of symbolic links"},
    };
    for (const Page &p : pages) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(p.file) + " " + k.name);
            std::string make = k.make;
            for (size_t at; (at = make.find("FILE")) != std::string::npos;)
                make.replace(at, 4, p.file);
            int status = 0;
            RunCommand("cd '" + locale + "' && " + make, &status);
            ASSERT_EQ(status, 0) << make;
            EngineRun run = UnprivilegedRequest(cfg, p.target);
            RunCommand("cd '" + locale + "' && chmod -R u+rwX . && rm -rf '" + p.file + "'");
            std::string errors = ReadFile(cfg + "/error_log");
            EXPECT_EQ(StatusLine(run.output), p.status) << run.output.substr(0, 500);
            EXPECT_NE(run.output.find(p.builtin), std::string::npos) << run.output;
            std::string named = "(ERROR) Cannot open " + locale + "/" + p.file;
            if (k.reason)
                EXPECT_NE(errors.find(named + ": " + k.reason + "\n"), std::string::npos) << errors;
            else
                EXPECT_EQ(errors.find(p.file), std::string::npos) << errors;
        }
    }
    // A template that can be read frames the page, and an exception page's message file is sent whole,
    // however long.
    WriteFile(locale + "/tmpl_booklist.html", "MARKER $MERO_COLLECTIONALIAS\n");
    EngineRun run = UnprivilegedRequest(cfg, "/library");
    EXPECT_NE(run.output.find("MARKER Sample library"), std::string::npos) << run.output;
    WriteFile(locale + "/err_access.html", "<P>" + std::string(20000, 'x') + "</P>\nEND OF PAGE\n");
    RunCommand("cd '" + cfg + "/docroot/library' && mv booklist.txt booklist.kept && ln -s booklist.txt booklist.txt");
    run = UnprivilegedRequest(cfg, "/library");
    EXPECT_EQ(StatusLine(run.output), "HTTP/1.0 500 Server Error ");
    EXPECT_NE(run.output.find("</P>\nEND OF PAGE\n"), std::string::npos) << run.output.substr(0, 500);
}
