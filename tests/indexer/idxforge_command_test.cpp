// idxforge's command line: the usage, when a missing rc file is worth a report, the banner, a book list
// taken as the collection file, and the recipe of docs/gateway.md for a collection index followed on a copy
// of the sample library.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/booklistcases.h"
#include "common/docsteps.h"
#include "common/testchild.h"
#include "common/testfiles.h"

namespace {

const std::string kIdxforge = std::string(TAVORIN_BINARY_DIR) + "/src/indexer/idxforge";
const std::string kBuiltSamples = std::string(TAVORIN_BINARY_DIR) + "/samples";

// Runs idxforge with XOLRC set as given; standard output and error together.
std::string RunIdxforge(const std::string& xolrc, const std::string& args, int* status) {
    return RunCommand("cd '" + MakeScratchDir("cwd") + "' && XOLRC='" + xolrc + "' " + kIdxforge + " " + args +
                          " 2>&1",
                      status);
}

// A copy of the compiled sample library: its books and its book list, without the collection index.
std::string SampleCopy(const std::string& name) {
    std::string dir = MakeScratchDir(name);
    int status = 0;
    RunCommand("cp -r '" + kBuiltSamples + "/books' '" + kBuiltSamples + "/booklist.txt' '" + dir + "/'", &status);
    EXPECT_EQ(status, 0);
    return dir;
}

// The key count of an index as its writer logged it ("Vocab size N").
long VocabSize(const std::string& indexDir) {
    std::smatch m;
    std::string log = ReadFile(indexDir + "/index.log");
    return std::regex_search(log, m, std::regex("vocab\\.dat : +[0-9]+ files, Vocab size +([0-9]+)"))
               ? std::stol(m[1])
               : -1;
}

}  // namespace

// A missing rc file is reported only when the command line leaves a setting to it; a command line without
// arguments or with a wrong option gets the usage instead.
TEST(IdxforgeCommand, UsageAndTheRcFile) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    std::string coll = SampleCopy("coll");
    std::string rc = MakeScratchDir("rc") + "/xolrc";
    WriteFile(rc, std::string("DATA_DIR ") + TAVORIN_DATA_DIR + "\n");
    const std::string none = "/nonexistent/xolrc";
    const std::string missingRc = "Can't find config file";
    const std::string usage = "usage: idxforge [-col DIR]";
    struct Case {
        std::string xolrc, args;
        int status;
        std::string shown, notShown;
    } cases[] = {
        {none, "", 1, usage, missingRc},
        {none, "-nosuchoption", 1, usage, missingRc},
        {none, "-col", 1, usage, missingRc},
        {none, "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR, 0, "Book manual added", missingRc},
        // The data directory is needed and left to the rc file: then its absence is worth saying.
        {none, "-col " + coll, 1, missingRc, "Book manual added"},
        {none, "-col " + coll, 1, "DATA_DIR setting is not specified", "Book manual added"},
        {rc, "-col " + coll, 0, "Book manual added", missingRc},
        // The banner comes first on every run.
        {none, "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR, 0, "idxforge v2.3", missingRc},
        // The collection's own book list as the collection file: its BOOKLIST element is no unknown element.
        {none, "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " " + coll + "/booklist.txt", 0,
         "Book manual added", "unknown element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("XOLRC=" + c.xolrc + " idxforge " + c.args);
        int status = -1;
        std::string out = RunIdxforge(c.xolrc, c.args, &status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(out.find(c.notShown), std::string::npos) << out;
    }
}

// A book list with a typo is neither read nor written again: the run stops with the file and the line and
// status 1, whichever collection file it was given, and the list stays byte for byte. A list that reads but
// names a book that is not there gets that book named, and the run fails as for a book that fails.
TEST(IdxforgeCommand, BookListWithATypoIsNeitherReadNorWritten) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    const std::string clean = ReadFile(kBuiltSamples + "/booklist.txt");
    const std::string index = "<COLLECTION>\n<BOOK name=\"#all\">\n<INDEX tag=\"title\">\n</COLLECTION>\n";
    struct Case {
        const char *from, *to;
        long line;
        const char* why;
    } cases[] = {
        {"Library\">", "Library>", 4, "the quoted value of the attribute ALIAS runs past the end of its line"},
        {"ALIAS=\"Running a Tavorin Library\"", "ALIAS=Running a Tavorin Library", 4, "attribute a has no value"},
        {"<BOOK NAME=\"travel\"", "<BOK NAME=\"travel\"", 5, "BOK is not an element"},
        {"Library\">", "Library\"", 4, "the tag BOOK is not closed"},
    };
    for (const Case& c : cases) {
        std::string list = clean;
        size_t at = list.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        list.replace(at, strlen(c.from), c.to);
        for (bool ownList : {false, true}) {
            SCOPED_TRACE(std::string(c.to) + (ownList ? " (the book list as the collection file)" : ""));
            std::string coll = SampleCopy("typo");
            WriteFile(coll + "/booklist.txt", list);
            WriteFile(coll + "/index.txt", index);
            int status = -1;
            std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " " +
                                                              coll + (ownList ? "/booklist.txt" : "/index.txt"),
                                          &status);
            EXPECT_EQ(status, 1) << out;
            std::string where = "The book list " + coll + "/booklist.txt, line " + std::to_string(c.line) + ": ";
            EXPECT_NE(out.find(where), std::string::npos) << out;
            EXPECT_NE(out.find(c.why), std::string::npos) << out;
            EXPECT_EQ(ReadFile(coll + "/booklist.txt"), list);
            EXPECT_EQ(out.find("Book manual added"), std::string::npos) << out;
        }
    }

    // A book of the list without data: named, and the run ends with status 1 after indexing the others.
    std::string list = clean;
    list.replace(list.find("NAME=\"cookbook\""), strlen("NAME=\"cookbook\""), "NAME=\"cafee\"");
    std::string coll = SampleCopy("missing");
    WriteFile(coll + "/booklist.txt", list);
    WriteFile(coll + "/index.txt", index);
    int status = -1;
    std::string out =
        RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " " + coll + "/index.txt", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("The book list " + coll + "/booklist.txt names the book cafee, which has no data in " + coll),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Book travel added"), std::string::npos) << out;
}

// Lists as keepers write them, as the collection's own book list: idxforge indexes the books the web and the
// library window list from each (every book for a list that names none, "#all" included), or refuses the
// list with the same message; either way the list stays byte for byte.
TEST(IdxforgeCommand, BookListsAsKeepersWriteThem) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    // The list named on the command line gives the same answer as the list taken by itself.
    for (bool named : {false, true}) for (const BooklistCase& c : BooklistCases()) {
        SCOPED_TRACE(std::string(c.what) + (named ? ", named on the command line" : ""));
        std::string coll = SampleCopy("kept");
        WriteFile(coll + "/booklist.txt", c.text);
        int status = -1;
        std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR +
                                                          (named ? " " + coll + "/booklist.txt" : ""),
                                      &status);
        EXPECT_EQ(ReadFile(coll + "/booklist.txt"), c.text);
        if (c.number) {
            EXPECT_EQ(status, 1) << out;
            std::string where = "The book list " + coll + "/booklist.txt, line " + std::to_string(c.line) + ": ";
            EXPECT_NE(out.find(where), std::string::npos) << out;
            EXPECT_EQ(out.find(" added"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(status, 0) << out;
        for (const char* book : {"manual", "travel", "cookbook"}) {
            bool listed = c.folder;
            for (const std::string& b : c.books) listed = listed || b.compare(0, strlen(book) + 1, book + std::string("=")) == 0;
            EXPECT_EQ(out.find("Book " + std::string(book) + " added") != std::string::npos, listed) << book << "\n" << out;
        }
    }
}

// A collection file named on the command line that names no book (only a comment) is taken as none: the
// run is the run without it, the books of the book list, or every book without one.
TEST(IdxforgeCommand, ACollectionFileNamingNoBookIsTakenAsNone) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    std::string coll = SampleCopy("nobook");
    WriteFile(coll + "/index.txt", "<!-- withdrawn all for now -->\n");
    WriteFile(coll + "/booklist.txt", "<BOOK NAME=\"manual\">\n<BOOK NAME=\"travel\">\n");
    const std::string args = "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " " + coll + "/index.txt";
    for (bool withList : {true, false}) {
        SCOPED_TRACE(withList ? "with a book list" : "without a book list");
        if (!withList) {
            ASSERT_EQ(unlink((coll + "/booklist.txt").c_str()), 0);
        }
        int status = -1;
        std::string out = RunIdxforge("/nonexistent", args, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("The collection file " + coll + "/index.txt names no book: it is taken as none"),
                  std::string::npos)
            << out;
        for (const char* book : {"manual", "travel"}) EXPECT_NE(out.find("Book " + std::string(book) + " added"), std::string::npos) << out;
        EXPECT_EQ(out.find("Book cookbook added") != std::string::npos, !withList) << out;
        EXPECT_GT(VocabSize(coll + "/libidx/freqs"), 0);
    }
}

// Something in the book list's place that cannot be read (a link whose target was moved, a folder, a link
// that loops, a list its keeper cannot read) stops the run before anything is built, with the file and the
// reason and status 1, whichever collection file the run was given: the web refuses that list too.
TEST(IdxforgeCommand, AnUnreadableBookListStopsTheRun) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    for (const UnreadableListCase& c : UnreadableListCases()) {
        for (bool withIndexFile : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withIndexFile ? ", with a collection file" : ""));
            std::string coll = SampleCopy("unreadable"), list = coll + "/booklist.txt";
            WriteFile(coll + "/index.txt", "<COLLECTION>\n<BOOK name=\"#all\">\n</COLLECTION>\n");
            // The unprivileged keeper owns the collection, all but the list it cannot read.
            if (c.unprivileged && geteuid() == 0)
                RunCommand("chown -R " + std::to_string(TEST_UNPRIVILEGED_UID) + ":" +
                           std::to_string(TEST_UNPRIVILEGED_UID) + " '" + coll + "'");
            MakeUnreadableList(c, list);
            std::string command = "cd '" + coll + "' && XOLRC=/nonexistent " + kIdxforge + " -col " + coll +
                                  " -data_dir " + TAVORIN_DATA_DIR + (withIndexFile ? " " + coll + "/index.txt" : "");
            std::string out;
            int status = c.unprivileged ? RunCommandUnprivileged(command, &out) : -1;
            if (!c.unprivileged) out = RunCommand(command + " 2>&1", &status);
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find("Cannot open the book list " + list + ": " + c.reason), std::string::npos) << out;
            EXPECT_EQ(out.find(" added"), std::string::npos) << out;
            EXPECT_EQ(out.find("every book is indexed"), std::string::npos) << out;
            struct stat st;
            EXPECT_NE(stat((coll + "/libidx").c_str(), &st), 0);
        }
    }
}

// A book whose index folder is there but cannot be read by the keeper who runs idxforge fails the run, and
// the warning names the folder or file and the reason, as the web's error log does.
TEST(IdxforgeCommand, AnUnreadableBookIndexIsNamedWithItsReason) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    struct Case {
        const char* what;
        const char* file;  // under books/travel/index ("" for the folder)
        mode_t mode;
        bool damaged;
        const char* reason;
    } cases[] = {
        {"a folder it may not enter", "", 0, false, "index: Permission denied"},
        {"a file it may not read", "/vocab.dat", 0, false, "index/vocab.dat: Permission denied"},
        {"a file that is no index", "/index.dat", 0644, true, "index/index.dat: it does not read as an index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string coll = SampleCopy("unreadable-index");
        std::string path = coll + "/books/travel/index" + c.file;
        if (c.damaged) WriteFile(path, "not an index\n");
        // The keeper owns the collection: as root the run drops to another user, who owns it.
        if (geteuid() == 0)
            RunCommand("chown -R " + std::to_string(TEST_UNPRIVILEGED_UID) + ":" +
                       std::to_string(TEST_UNPRIVILEGED_UID) + " '" + coll + "'");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::string out;
        int status = RunCommandUnprivileged("cd '" + coll + "' && XOLRC=/nonexistent " + kIdxforge + " -col " + coll +
                                                " -data_dir " + TAVORIN_DATA_DIR,
                                            &out);
        chmod((coll + "/books/travel/index").c_str(), 0755);  // for the scratch folder's removal
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("The full-text index of book travel cannot be read: " + coll + "/books/travel/" + c.reason),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Book cookbook added"), std::string::npos) << out;
    }
}

// With -final the rewritten list loses the failed books' tags and nothing else: comments, end tags, text, a
// long title before the name, a byte-order mark and the file's line ends all stay, the line turning
// validation off comes before the list's first tag, and the file keeps its mode and group, whatever the
// run's umask.
TEST(IdxforgeCommand, FinalRewriteKeepsEveryOtherLineAndTheFileMode) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    const std::string title(300, 't');
    const std::string before = "<HTML><BODY>\n<!-- Books of the collection -->\n<BOOKLIST>\n"
                               "<BOOK ALIAS=\"" + title + "\" NAME=\"cookbook\">\n"
                               "<BOOK NAME=\"broken\" ALIAS=\"Damaged\"><INDEX tag=\"p\">\n"
                               "<OMIT tag=\"chapter\">\n"
                               "<!-- <BOOK NAME=\"travel\" ALIAS=\"Walking the Orrin Coast\"> -->\n"
                               "<BOOK NAME=\"manual\"> <!-- the keeper's own book -->\n"
                               "</BOOKLIST>\n</BODY></HTML>\n";
    const std::string after = "<HTML><BODY>\n<!-- Books of the collection -->\n<COLLECTION validation=\"off\">\n"
                              "<BOOKLIST>\n<BOOK ALIAS=\"" + title + "\" NAME=\"cookbook\">\n"
                              "<!-- <BOOK NAME=\"travel\" ALIAS=\"Walking the Orrin Coast\"> -->\n"
                              "<BOOK NAME=\"manual\"> <!-- the keeper's own book -->\n"
                              "</BOOKLIST>\n</BODY></HTML>\n";
    const std::pair<std::string, std::string> lists[] = {
        {before, after},
        {"<BOOK NAME=\"cookbook\">\n<BOOK NAME=\"broken\">\n",
         "<COLLECTION validation=\"off\">\n<BOOK NAME=\"cookbook\">\n"},
        {"\xef\xbb\xbf<BOOKLIST>\r\n  <BOOK NAME=\"broken\">\r\n  <BOOK NAME=\"cookbook\">\r\n</BOOKLIST>\r\n",
         "\xef\xbb\xbf<COLLECTION validation=\"off\">\r\n<BOOKLIST>\r\n  <BOOK NAME=\"cookbook\">\r\n</BOOKLIST>\r\n"},
        {"<HTML><BODY><BOOKLIST><BOOK NAME=\"broken\"><BOOK NAME=\"cookbook\"></BOOKLIST>\n",
         "<HTML><BODY><COLLECTION validation=\"off\">\n<BOOKLIST>\n<BOOK NAME=\"cookbook\"></BOOKLIST>\n"},
    };
    for (const auto& l : lists) {
        for (mode_t mode : {0640, 0644}) {
            for (const char* umask : {"022", "077"}) {
                SCOPED_TRACE(l.first.substr(0, 40) + ": " + std::to_string(mode) + " under umask " + umask);
                std::string coll = SampleCopy("final");
                WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
                std::string list = coll + "/booklist.txt";
                WriteFile(list, l.first);
                ASSERT_EQ(chmod(list.c_str(), mode), 0);
                // Another owner and group than the run's own, where this user can give them.
                if (geteuid() == 0) {
                    ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
                } else {
                    gid_t groups[64];
                    int n = getgroups(64, groups);
                    for (int i = 0; i < n; i++)
                        if (groups[i] != getegid() && chown(list.c_str(), (uid_t)-1, groups[i]) == 0) break;
                }
                struct stat was;
                ASSERT_EQ(stat(list.c_str(), &was), 0);
                int status = -1;
                std::string out = RunCommand("cd '" + coll + "' && umask " + umask + " && XOLRC=/nonexistent " +
                                                 kIdxforge + " -col " + coll + " -data_dir " + TAVORIN_DATA_DIR +
                                                 " -final 2>&1",
                                             &status);
                EXPECT_EQ(status, 1) << out;  // the broken book fails
                EXPECT_NE(out.find("Book broken was not added"), std::string::npos) << out;
                EXPECT_EQ(ReadFile(list), l.second);
                struct stat now;
                ASSERT_EQ(stat(list.c_str(), &now), 0);
                EXPECT_EQ(now.st_mode & 07777, mode);
                EXPECT_EQ(now.st_gid, was.st_gid);
                EXPECT_EQ(now.st_uid, was.st_uid);
                // A second run finds nothing more to change: the list stays as it is.
                RunCommand("XOLRC=/nonexistent " + kIdxforge + " -col " + coll + " -data_dir " + TAVORIN_DATA_DIR +
                               " -final 2>&1",
                           &status);
                EXPECT_EQ(ReadFile(list), l.second);
            }
        }
    }

    // A run in which no book fails writes nothing, not even the line turning validation off.
    std::string coll = SampleCopy("final");
    const std::string whole = "\xef\xbb\xbf<BOOKLIST>\r\n<BOOK NAME=\"cookbook\">\r\n</BOOKLIST>\r\n";
    WriteFile(coll + "/booklist.txt", whole);
    int status = -1;
    std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " -final", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(ReadFile(coll + "/booklist.txt"), whole);

    // A book list that is a link to the keeper's own list is written through the link: the link stays, and
    // the list it leads to loses the failed book.
    coll = SampleCopy("final");
    std::string keeper = MakeScratchDir("keeper"), kept = keeper + "/travel-list.txt";
    WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
    WriteFile(kept, "<BOOK NAME=\"cookbook\">\n<BOOK NAME=\"broken\">\n");
    ASSERT_EQ(unlink((coll + "/booklist.txt").c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), (coll + "/booklist.txt").c_str()), 0);
    out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " -final", &status);
    EXPECT_EQ(status, 1) << out;
    struct stat st;
    ASSERT_EQ(lstat((coll + "/booklist.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(kept), "<COLLECTION validation=\"off\">\n<BOOK NAME=\"cookbook\">\n");
    EXPECT_NE(stat((keeper + "/travel-list.tmp").c_str(), &st), 0);
}

// Every book that is not added is said with its reason, in the walk of the books' folders and in list mode,
// -verbose or not; with -final only the line of a book that cannot be opened at all goes: a book that opens
// serves its pages on the web whatever kept it out of the index. A virtual document is added with the
// element types of the collection file, from its books' indexes.
TEST(IdxforgeCommand, ABookNotAddedIsSaidWithItsReason) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    struct Book {
        const char* name;
        const char* said;  // after "Book NAME "
        bool lineStays;
    } books[] = {
        {"broken", "was not added: it cannot be opened as a book", false},
        {"halfvirtual", "was not added: it cannot be opened as a book", false},
        {"noindex", "has no index directory in ", true},
        {"2024", "was not added: its name is made of digits only", true},
        {"both", "added", true},
        {"cookbook", "added", true},
    };
    std::string list = "<BOOKLIST>\n";
    for (const Book& b : books) list += std::string("<BOOK NAME=\"") + b.name + "\" ALIAS=\"The " + b.name + "\">\n";
    list += "</BOOKLIST>\n";
    for (const char* collectionFile : {"index.txt", "booklist.txt"}) {
        for (const char* options : {"-final", "-final -verbose"}) {
            SCOPED_TRACE(std::string(collectionFile) + " " + options);
            std::string coll = SampleCopy("not-added");
            int status = -1;
            RunCommand("cd '" + coll + "/books' && cp -r cookbook noindex && mv noindex/xol/cookbook.edr noindex/xol/noindex.edr"
                       " && mv noindex/xol/cookbook.dat noindex/xol/noindex.dat && mv noindex/xol/cookbook.tag "
                       "noindex/xol/noindex.tag && rm -r noindex/index && cp -r cookbook 2024 && for f in 2024/xol/cookbook.*; "
                       "do mv \"$f\" \"2024/xol/2024.${f##*.}\"; done",
                       &status);
            ASSERT_EQ(status, 0);
            WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
            WriteFile(coll + "/books/halfvirtual/halfvirtual.vdd", "<SUBDOC name=\"manual\">\n<SUBDOC name=\"gone\">\n");
            WriteFile(coll + "/books/both/both.vdd", "<SUBDOC name=\"manual\">\n<SUBDOC name=\"travel\">\n");
            WriteFile(coll + "/index.txt", ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/tools/mkbook/sample-index.txt"));
            WriteFile(coll + "/booklist.txt", list);
            std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " " +
                                                              options + " " + coll + "/" + collectionFile,
                                          &status);
            EXPECT_EQ(status, 1) << out;
            std::string expect = "<COLLECTION validation=\"off\">\n<BOOKLIST>\n";
            for (const Book& b : books) {
                EXPECT_NE(out.find(std::string("Book ") + b.name + " " + b.said), std::string::npos) << b.name << "\n" << out;
                if (b.lineStays) expect += std::string("<BOOK NAME=\"") + b.name + "\" ALIAS=\"The " + b.name + "\">\n";
            }
            EXPECT_EQ(ReadFile(coll + "/booklist.txt"), expect + "</BOOKLIST>\n");
        }
    }
}

// A list that the rewrite of -final would turn into one that does not read as the same tags less the
// failed books' (text before a dropped tag and after it joining into a tag of their own, kept from the
// book list's fuzz target) is left byte for byte as it was, and the run says so with the line; the same
// list without that text is written again.
TEST(IdxforgeCommand, FinalKeepsAListThatWouldReadOtherwise) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    const std::string joined = ReadFile(std::string(TAVORIN_SOURCE_DIR) + "/tests/indexer/fixtures/booklist-rewrite/joined-tag.txt");
    ASSERT_NE(joined.find("See <B\n<BOOK NAME=\"broken\">\n ALIAS="), std::string::npos);
    struct Case {
        std::string list, after, said;
    } cases[] = {
        {joined, joined, "is left as it is: without the tags of the books that cannot be opened (broken on line 3) "
                         "its text would read as other tags"},
        {Replaced(joined, "See <B\n", ""), "<COLLECTION validation=\"off\">\n<BOOKLIST>\n ALIAS=\"old title\">\n"
                                           "<BOOK NAME=\"cookbook\">\n</BOOKLIST>\n", ""},
        {Replaced(joined, " ALIAS=\"old title\">\n", ""), "<COLLECTION validation=\"off\">\n<BOOKLIST>\nSee <B\n"
                                                          "<BOOK NAME=\"cookbook\">\n</BOOKLIST>\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string coll = SampleCopy("reread");
        WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
        WriteFile(coll + "/booklist.txt", c.list);
        int status = -1;
        std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR + " -final", &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(ReadFile(coll + "/booklist.txt"), c.after);
        if (!c.said.empty()) {
            EXPECT_NE(out.find("The book list " + coll + "/booklist.txt " + c.said), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("is left as it is"), std::string::npos) << out;
        }
        // What stays reads: the next run reads the list and indexes the book it names.
        out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR, &status);
        EXPECT_NE(out.find("Book cookbook added"), std::string::npos) << out;
    }
}

// With -final a booklist.txt that is a link is written through only when it, and every link on the way to
// the list, belongs to the user running idxforge: another member of a shared collection's group could
// otherwise have a run of root or of another keeper rewrite any user's file. A link of another user is
// refused, named with its owner's login, and nothing is written; the list it leads to stays, and so does
// an unrelated "booklist.tmp" beside it: the run makes its new file with O_EXCL and removes nothing else.
TEST(IdxforgeCommand, FinalFollowsOnlyTheRunnersOwnLinks) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    const bool root = geteuid() == 0;
    std::vector<std::string> others = OtherUsers();
    struct passwd* pw = others.empty() ? nullptr : getpwnam(others[0].c_str());
    const uid_t other = pw ? pw->pw_uid : (uid_t)-1;
    const std::string otherName = pw ? others[0] : "";
    const uid_t nobody = TEST_UNPRIVILEGED_UID;
    const std::string list = "<BOOK NAME=\"cookbook\">\n<BOOK NAME=\"broken\">\n";
    const std::string rewritten = "<COLLECTION validation=\"off\">\n<BOOK NAME=\"cookbook\">\n";
    const std::string unrelated = "another file of the list's owner\n";
    enum Runner { ROOT, UNPRIVILEGED };
    struct Case {
        const char* what;
        Runner runner;
        uid_t link;         // owner of COLL/booklist.txt
        uid_t second;       // owner of a second link on the way, (uid_t)-2 for none
        bool throughFolder; // the second link is a folder's in the middle of the path
        bool followed;
        std::string refused;  // the link named in the refusal, relative to the scratch folder
        std::string owner;
    } cases[] = {
        {"root's own link", ROOT, 0, (uid_t)-2, false, true, "", ""},
        {"another user's link, run by root", ROOT, other, (uid_t)-2, false, false, "coll/booklist.txt", otherName},
        {"root's link to another user's link", ROOT, 0, other, false, false, "lists/alias.txt", otherName},
        {"root's link through another user's folder link", ROOT, 0, other, true, false, "coll/sub", otherName},
        {"the keeper's own link", UNPRIVILEGED, nobody, (uid_t)-2, false, true, "", ""},
        {"root's link, run by the keeper", UNPRIVILEGED, 0, (uid_t)-2, false, false, "coll/booklist.txt", "root"},
    };
    int skipped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Links of other users are given by root only: without root, only this user's own link is tried.
        bool ownOnly = c.runner == ROOT && c.link == 0 && c.second == (uid_t)-2;
        if ((!root && !ownOnly) || (root && (c.link == (uid_t)-1 || c.second == (uid_t)-1))) {
            skipped++;
            continue;
        }
        std::string top = MakeScratchDir("own-links"), coll = top + "/coll", lists = top + "/lists";
        int status = -1;
        RunCommand("mkdir -p '" + coll + "' '" + lists + "' && cp -r '" + kBuiltSamples + "/books' '" + coll + "/'",
                   &status);
        ASSERT_EQ(status, 0);
        WriteFile(coll + "/books/broken/xol/broken.edr", "not a book");
        WriteFile(lists + "/booklist.txt", list);
        WriteFile(lists + "/booklist.tmp", unrelated);
        std::string target = lists + "/booklist.txt";
        if (c.second != (uid_t)-2 && !c.throughFolder) {
            ASSERT_EQ(symlink(target.c_str(), (lists + "/alias.txt").c_str()), 0);
            if (root) {
                ASSERT_EQ(lchown((lists + "/alias.txt").c_str(), c.second, c.second), 0);
            }
            target = lists + "/alias.txt";
        }
        if (c.throughFolder) {
            ASSERT_EQ(symlink(lists.c_str(), (coll + "/sub").c_str()), 0);
            if (root) {
                ASSERT_EQ(lchown((coll + "/sub").c_str(), c.second, c.second), 0);
            }
            target = "sub/booklist.txt";
        }
        ASSERT_EQ(symlink(target.c_str(), (coll + "/booklist.txt").c_str()), 0);
        std::string command = "cd '" + coll + "' && XOLRC=/nonexistent " + kIdxforge + " -col " + coll +
                              " -data_dir " + TAVORIN_DATA_DIR + " -final";
        std::string out;
        if (c.runner == UNPRIVILEGED && root) {
            // The keeper's collection and lists; the links keep the owners the case gives them.
            RunCommand("chown -R " + std::to_string(nobody) + ":" + std::to_string(nobody) + " '" + top + "'");
            ASSERT_EQ(lchown((coll + "/booklist.txt").c_str(), c.link, c.link), 0);
            status = RunCommandUnprivileged(command, &out);
        } else {
            if (root) {
                ASSERT_EQ(lchown((coll + "/booklist.txt").c_str(), c.link, c.link), 0);
            }
            out = RunCommand(command + " 2>&1", &status);
        }
        EXPECT_EQ(status, 1) << out;  // the broken book fails either way
        EXPECT_NE(out.find("Book broken was not added"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(lists + "/booklist.txt"), c.followed ? rewritten : list);
        EXPECT_EQ(ReadFile(lists + "/booklist.tmp"), unrelated);
        EXPECT_EQ(SortedNames(lists), c.second != (uid_t)-2 && !c.throughFolder
                                          ? std::vector<std::string>({"alias.txt", "booklist.tmp", "booklist.txt"})
                                          : std::vector<std::string>({"booklist.tmp", "booklist.txt"}));
        struct stat st;
        ASSERT_EQ(lstat((coll + "/booklist.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (!c.followed) {
            EXPECT_NE(out.find("Cannot write " + coll + "/booklist.txt: " + top + "/" + c.refused +
                               " is a link of another user (" + c.owner + "): only links of the user running idxforge"),
                      std::string::npos)
                << out;
        }
    }
    if (skipped) printf("[  SKIPPED ] %d cases need root to give links to other users\n", skipped);
}

// A list of more books than the tokenizer nests: every book is indexed and no line is lost.
TEST(IdxforgeCommand, ALongBookListIsReadToItsEnd) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    std::string coll = SampleCopy("long");
    std::string list = "<BOOKLIST>\n";
    for (int i = 0; i < 1027; i++) list += "<BOOK NAME=\"absent" + std::to_string(i) + "\">\n";
    list += "<BOOK NAME=\"manual\">\n<BOOK NAME=\"travel\">\n<BOOK NAME=\"cookbook\">\n</BOOKLIST>\n";
    WriteFile(coll + "/booklist.txt", list);
    int status = -1;
    std::string out = RunIdxforge("/nonexistent", "-col " + coll + " -data_dir " + TAVORIN_DATA_DIR, &status);
    EXPECT_EQ(status, 1);  // the absent books fail
    for (const char* book : {"manual", "travel", "cookbook"})
        EXPECT_NE(out.find("Book " + std::string(book) + " added"), std::string::npos) << book;
    EXPECT_NE(out.find("Book absent1026 was not added"), std::string::npos);
    EXPECT_EQ(ReadFile(coll + "/booklist.txt"), list);
}

// docs/gateway.md's "Adding a collection" shows a collection file and the idxforge command line; done on a copy
// of the sample library (its own booklist.txt included), they give the build's collection index.
TEST(IdxforgeCommand, ReadmeRecipeGivesTheBuildsIndex) {
    ASSERT_FALSE(ReadFile(kBuiltSamples + "/booklist.txt").empty()) << "build the sample library first";
    std::string section = DocSection("docs/gateway.md", "Adding a collection");
    ASSERT_NE(section, "");

    // The command line: the section's line that starts idxforge, with DIR the collection directory and DATA
    // the data directory.
    std::smatch m;
    // The line names the program by its place in the build folder, which the section says.
    ASSERT_TRUE(std::regex_search(section, m, std::regex("\n *build/src/indexer/idxforge ([^\n`]*)\n"))) << section;
    std::string command = "idxforge " + m[1].str();
    // The collection file it names, as the section says the sample library's is.
    ASSERT_TRUE(std::regex_search(section, m, std::regex("sample library's is\\s+`([^`]+)`"))) << section;
    std::string sampleFile = std::string(TAVORIN_SOURCE_DIR) + "/" + m[1].str();
    ASSERT_FALSE(ReadFile(sampleFile).empty()) << sampleFile;
    // The file shown in the section is that one, tag for tag.
    std::regex tag("<[^>\n]+>");
    std::string shown, shipped;
    ASSERT_TRUE(std::regex_search(section, m, std::regex("```\n *(<COLLECTION>[^`]*)```"))) << section;
    std::string block = m[1];
    for (std::sregex_iterator i(block.begin(), block.end(), tag), e; i != e; ++i) shown += i->str();
    std::string text = ReadFile(sampleFile);
    for (std::sregex_iterator i(text.begin(), text.end(), tag), e; i != e; ++i)
        if (i->str().compare(0, 4, "<!--") != 0) shipped += i->str();
    EXPECT_EQ(shown, shipped);

    std::string coll = SampleCopy("recipe");
    std::string fileArg;
    ASSERT_TRUE(std::regex_search(command, m, std::regex("(\\S+)$")));
    fileArg = m[1];
    std::string target = std::regex_replace(fileArg, std::regex("\\bDIR\\b"), coll);
    WriteFile(target, text);
    command = std::regex_replace(command, std::regex("\\bDIR\\b"), coll);
    command = std::regex_replace(command, std::regex("\\bDATA\\b"), TAVORIN_DATA_DIR);
    command.replace(0, std::string("idxforge").size(), kIdxforge);
    int status = -1;
    std::string out = RunCommand("XOLRC=/nonexistent " + command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("Can't find config file"), std::string::npos) << out;

    long built = VocabSize(kBuiltSamples + "/libidx/elems");
    EXPECT_GT(built, 0);
    EXPECT_EQ(VocabSize(coll + "/libidx/elems"), built);
    EXPECT_EQ(VocabSize(coll + "/libidx/freqs"), VocabSize(kBuiltSamples + "/libidx/freqs"));
    // The book list it rewrites still lists the three books.
    std::string list = ReadFile(coll + "/booklist.txt");
    for (const char* book : {"manual", "travel", "cookbook"})
        EXPECT_NE(list.find("NAME=\"" + std::string(book) + "\""), std::string::npos) << list;
}

// The section's mkbook line and the copy of the web sheets, run from the top of the source tree as the
// section says, make a book that the index builder takes: -entities names the collection folder whose
// "ents" holds the DTD.
TEST(IdxforgeCommand, ReadmeMkbookLineCompilesTheBook) {
    std::string section = DocSection("docs/gateway.md", "Adding a collection");
    ASSERT_NE(section, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(section, m, std::regex("\n *build/tools/mkbook/mkbook ([^`]*?)\n *```"))) << section;
    std::string command = std::regex_replace(m[1].str(), std::regex("\\\\\n *"), "");
    ASSERT_TRUE(std::regex_search(section, m, std::regex("\n *(mkdir -p [^\n]*)\n *(cp samples/styles/web/[^\n]*)\n")))
        << section;
    std::string copy = m[1].str() + " && " + m[2].str();
    std::string dir = MakeScratchDir("readme-book") + "/coll";
    auto substitute = [&](std::string text) {
        text = std::regex_replace(text, std::regex("\\bDIR\\b"), dir);
        return std::regex_replace(text, std::regex("\\bNAME\\b"), "travel");
    };
    int status = -1;
    std::string out = RunCommand("cd '" TAVORIN_SOURCE_DIR "' && '" TAVORIN_BINARY_DIR "/tools/mkbook/mkbook' " +
                                     substitute(command) + " 2>&1 && " + substitute(copy),
                                 &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    for (const char* file : {"xol/travel.edr", "xol/tochtml.tdr", "xol/toc.tdr", "index/vocab.dat",
                             "styles/fullhtml.v", "styles/tochtml.tv"})
        EXPECT_FALSE(ReadFile(dir + "/books/travel/" + file).empty()) << file;
    out = RunCommand("XOLRC=/nonexistent " + kIdxforge + " -col '" + dir + "' -data_dir " TAVORIN_DATA_DIR " 2>&1",
                     &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Book travel added"), std::string::npos) << out;
    // As the section says, the index builder makes no booklist.txt of its own.
    EXPECT_TRUE(ReadFile(dir + "/booklist.txt").empty());
    EXPECT_NE(RunCommand("ls '" + dir + "'").find("libidx"), std::string::npos);
    EXPECT_EQ(RunCommand("ls '" + dir + "'").find("booklist"), std::string::npos);
}
