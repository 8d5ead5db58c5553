// mkbook's reports and exit status: every report carries its catalogue text, and a document with markup
// errors ends with status 1 and leaves no book behind.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "common/testfiles.h"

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
