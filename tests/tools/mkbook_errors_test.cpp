// mkbook's reports and exit status: every report carries its catalogue text, and a document with markup
// errors ends with status 1 and leaves no book behind.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "base/os.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/et.h"

namespace {

struct MkbookRun {
    int status = -1;
    std::string errors;
};

MkbookRun Mkbook(const std::string &arguments, const std::string &environment = "")
{
    std::string dir = MakeScratchDir("mkbook-run");
    std::string command = environment + " '" TAVORIN_BINARY_DIR "/tools/mkbook/mkbook' " + arguments + " 2>'" + dir +
                          "/stderr'";
    MkbookRun run;
    int s = system(command.c_str());
    run.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    run.errors = ReadFile(dir + "/stderr");
    return run;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(MkbookErrors, MarkupErrorsAreReportedWithTheirTextAndMakeNoBook)
{
    std::string dir = MakeScratchDir("mkbook-errors");
    WriteFile(dir + "/nodtd.sgm", "<!DOCTYPE d SYSTEM \"missing.dtd\">\n<d>text</d>\n");
    WriteFile(dir + "/undef.sgm", "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n<d>a &undef; b</d>\n");
    WriteFile(dir + "/good.sgm", "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n<d>a b</d>\n");
    struct Case {
        const char *document;
        const char *message;
    } cases[] = {
        {"nodtd", "Entity #DTD not found: system identifier \"missing.dtd\""},
        {"undef", "Entity undef is not defined"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        std::string out = dir + "/out-" + c.document;
        // Debian's default locale must not cost the reports their text either.
        for (std::string lang : {"LANG=C", "LANG=C.UTF-8"}) {
            MkbookRun run = Mkbook(dir + "/" + c.document + ".sgm " + out + " book", lang);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
            EXPECT_EQ(run.errors.find("Error Number"), std::string::npos) << run.errors;
            EXPECT_EQ(run.errors.find("$LANG invalid"), std::string::npos) << run.errors;
            EXPECT_FALSE(Exists(out + "/books/book")) << "a book was written";
        }
    }
    MkbookRun good = Mkbook(dir + "/good.sgm " + dir + "/out-good book", "LANG=C.UTF-8");
    EXPECT_EQ(good.status, 0) << good.errors;
    EXPECT_TRUE(Exists(dir + "/out-good/books/book"));
}

// The closing line counts the error reports printed above it: a tag the tokenizer refuses and reports is
// one error, not a report and a failure.
TEST(MkbookErrors, TheCountEqualsTheErrorsPrinted)
{
    std::string dir = MakeScratchDir("mkbook-count");
    struct Case {
        const char *name;
        const char *body;
        int errors;
    } cases[] = {
        {"unmatched-end-tag", "<d>a </y> b</d>", 1},
        {"end-tag-twice", "<d>x</d></d>", 1},
        {"unknown-declaration", "<d>a <!foo bar> b</d>", 1},
        {"two-entities-and-a-tag", "<d>&u1; </y> &u2;</d>", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string document = dir + "/" + c.name + ".sgm";
        WriteFile(document, std::string("<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n") + c.body + "\n");
        MkbookRun run = Mkbook(document + " " + dir + "/out-" + c.name + " book", "LANG=C");
        EXPECT_EQ(run.status, 1);
        int printed = 0;
        for (size_t at = 0; (at = run.errors.find("Error: ", at)) != std::string::npos; at++)
            if (at == 0 || run.errors[at - 1] == '\n') printed++;
        EXPECT_EQ(printed, c.errors) << run.errors;
        EXPECT_NE(run.errors.find(": " + std::to_string(c.errors) + " markup errors; no book written"), std::string::npos)
            << run.errors;
    }
}

// Elements nest at most 1,024 deep. A deeper document is reported once, with the bound, and makes no
// book; the reader does not go on to report every deeper start tag and every end tag left unmatched.
TEST(MkbookErrors, NestingPastTheBoundIsReportedOnce)
{
    std::string dir = MakeScratchDir("mkbook-deep");
    struct Case {
        int depth;
        int status;
    } cases[] = {{1024, 0}, {1025, 1}, {100000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        std::string name = "deep" + std::to_string(c.depth), document = dir + "/" + name + ".sgm";
        std::string body;
        for (int i = 0; i < c.depth; i++) body += "<d>";
        body += "x";
        for (int i = 0; i < c.depth; i++) body += "</d>";
        WriteFile(document, "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA|d)*>]>\n" + body + "\n");
        std::string out = dir + "/out-" + name;
        MkbookRun run = Mkbook(document + " " + out + " book", "LANG=C");
        EXPECT_EQ(run.status, c.status) << run.errors.substr(0, 2000);
        EXPECT_EQ(Exists(out + "/books/book"), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(run.errors, "");
            continue;
        }
        int printed = 0;
        for (size_t at = 0; (at = run.errors.find("Error: ", at)) != std::string::npos; at++)
            if (at == 0 || run.errors[at - 1] == '\n') printed++;
        EXPECT_EQ(printed, 1) << run.errors.substr(0, 2000);
        EXPECT_NE(run.errors.find("elements nest deeper than 1024"), std::string::npos) << run.errors.substr(0, 2000);
        EXPECT_NE(run.errors.find(": 1 markup errors; no book written"), std::string::npos);
        EXPECT_LT(run.errors.size(), 8192u);
    }
}

// -entities names a collection directory, not the folder of the DTD: the DTD is looked for in its entity
// folder and its book folder (and the system identifier as given, the home folder, the data directory's
// entity folder, beside the document). A DTD found in none of them is reported with every place tried, so
// that a wrong -entities shows at once.
TEST(MkbookErrors, ADtdNotFoundNamesEveryPlaceTried)
{
    std::string dir = MakeScratchDir("mkbook-dtd");
    RunCommand("mkdir -p '" + dir + "/dtds' '" + dir + "/src' '" + dir + "/coll/ents'");
    WriteFile(dir + "/dtds/mine.dtd", "<!ELEMENT d - - (#PCDATA)>\n");
    WriteFile(dir + "/src/doc.sgm", "<!DOCTYPE d SYSTEM \"mine.dtd\">\n<d>a b</d>\n");
    MkbookRun run = Mkbook("-entities '" + dir + "/dtds' '" + dir + "/src/doc.sgm' '" + dir + "/coll' book");
    EXPECT_EQ(run.status, 1);
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    for (const std::string &place : {dir + "/dtds/ents/mine.dtd", dir + "/dtds/books/book/mine.dtd",
                                     std::string(TAVORIN_DATA_DIR) + "/ents/mine.dtd", dir + "/src/mine.dtd",
                                     home + "/mine.dtd"}) {
        EXPECT_NE(run.errors.find("\"" + place + "\""), std::string::npos) << place << "\n" << run.errors;
    }
    EXPECT_NE(run.errors.find("Entity #DTD not found: system identifier \"mine.dtd\", public identifier \"\", "
                              "tried \""),
              std::string::npos)
        << run.errors;
    EXPECT_FALSE(Exists(dir + "/coll/books/book"));

    // In the collection's entity folder, with the collection given to -entities, it is found.
    RunCommand("cp '" + dir + "/dtds/mine.dtd' '" + dir + "/coll/ents/'");
    run = Mkbook("-entities '" + dir + "/coll' '" + dir + "/src/doc.sgm' '" + dir + "/coll' book");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(Exists(dir + "/coll/books/book/xol"));
}

// A list of the book's earlier revisions (xol/NAME.revs) that cannot be read, whatever is wrong with it,
// stops a compile without -revision, which leaves the book as it was and says how to go on: -revision N
// goes past it, and the list it writes reads again, so the next compile without -revision numbers as
// before. The keeper compiles: as root, a user whom file modes bind.
TEST(MkbookErrors, ARevisionListThatCannotBeReadYieldsToRevision)
{
    OSinitData(TAVORIN_DATA_DIR);
    const std::string dtd = "<!DOCTYPE D [<!ELEMENT D - - (P*)><!ELEMENT P - - (#PCDATA)>]>\n";
    const std::string two = dtd + "<D><P>one</P><P>two</P></D>\n", three = dtd + "<D><P>new</P><P>one</P><P>two</P></D>\n";
    struct Case {
        const char *what;
        std::function<void(const std::string &)> damage;
        const char *reason;
    } cases[] = {
        {"cut short", [](const std::string &revs) { WriteFile(revs, "#EDIR REVS#\n0 00ab"); },
         "it is not, or no longer whole, a list of the book's earlier compiles"},
        {"empty", [](const std::string &revs) { WriteFile(revs, ""); }, "it is empty"},
        {"a folder", [](const std::string &revs) { EXPECT_EQ(unlink(revs.c_str()) || mkdir(revs.c_str(), 0755), 0); },
         "it is not a regular file"},
        {"a link that leads nowhere",
         [](const std::string &revs) { EXPECT_EQ(unlink(revs.c_str()) || symlink("moved-away.revs", revs.c_str()), 0); },
         "it is a link that leads nowhere"},
        {"unreadable", [](const std::string &revs) { EXPECT_EQ(chmod(revs.c_str(), 0), 0); }, "Permission denied"},
    };
    auto revision = [](const std::string &coll) {
        _Et *et = ETnew(coll.c_str(), "doc");
        long r = et ? (long)ETgetRevision(et, 0) : -1;
        ETdestroy(et);
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = MakeScratchDir("revs"), coll = dir + "/coll", doc = dir + "/doc.sgm";
        std::string revs = coll + "/books/doc/xol/doc.revs";
        // Run as the keeper, who owns the collection.
        auto compile = [&](const std::string &text, const std::string &options, std::string *said) {
            WriteFile(doc, text);
            said->clear();
            if (geteuid() == 0)
                RunCommand("chown -R " + std::to_string(TEST_UNPRIVILEGED_UID) + ":" +
                           std::to_string(TEST_UNPRIVILEGED_UID) + " '" + dir + "'");
            return RunCommandUnprivileged("'" TAVORIN_BINARY_DIR "/tools/mkbook/mkbook' " + options + " '" + doc + "' '" +
                                              coll + "' doc",
                                          said);
        };
        std::string said;
        ASSERT_EQ(compile(two, "", &said), 0) << said;
        ASSERT_EQ(compile(three, "", &said), 0) << said;  // a new tree: revision 1, the list holds 0
        ASSERT_EQ(revision(coll), 1);
        ASSERT_NE(ReadFile(revs), "");
        c.damage(revs);
        EXPECT_EQ(compile(two, "", &said), 1);
        EXPECT_NE(said.find("cannot read the revisions of the book's earlier compiles in " + revs + ": " + c.reason),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("; no book written. Give the revision with -revision N: the book's present revision (1 now)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(revision(coll), 1);
        // The author's number wins; what the list held is lost, the tree replaced is listed again.
        EXPECT_EQ(compile(two, "-revision 0", &said), 0) << said;
        EXPECT_NE(said.find(revs + " cannot be read (" + c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("): -revision 0 is taken"), std::string::npos) << said;
        EXPECT_EQ(revision(coll), 0);
        EXPECT_EQ(ReadFile(revs).rfind("#EDIR REVS#\n1 ", 0), 0u) << ReadFile(revs);
        EXPECT_EQ(compile(three, "", &said), 0) << said;
        EXPECT_EQ(revision(coll), 1) << said;
    }
}
