// docs/gateway.md's "Adding a collection" followed as written for a book whose source is saved in UTF-8:
// its conversion step, the mkbook line, the web sheets and the collection index, then the book searched the
// ways its readers search it: in the reader's toolkit with the query typed in a UTF-8 locale, and on the
// web through the engine.
#include <gtest/gtest.h>
#include <locale.h>

#include <regex>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "common/docsteps.h"
#include "support/engine_run.h"

namespace {

std::string Substitute(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The first command of a list that begins with a word, or "".
std::string CommandOf(const std::vector<std::vector<std::string>>& blocks, const std::string& word)
{
    for (const auto& block : blocks)
        for (const std::string& command : block)
            if (command.compare(0, word.size() + 1, word + " ") == 0) return command;
    return "";
}

// The words of a command.
std::vector<std::string> Words(const std::string& command)
{
    std::vector<std::string> words;
    for (size_t at = 0; (at = command.find_first_not_of(' ', at)) != std::string::npos;) {
        size_t end = command.find(' ', at);
        words.push_back(command.substr(at, end - at));
        at = end;
    }
    return words;
}

// The number of hits the toolkit's lookup of a book gives for a text; -1 when it makes no query.
long LookupHits(_BklBook* book, const std::string& text)
{
    _BklQuery* q = BKLnewQuery(book, text.c_str());
    if (!q) return -1;
    long hits = 0;
    eid start, end;
    long startPosition, endPosition;
    if (BKLqueryStartSequence(q) == 0)
        while (BKLqueryNextSequence(q, &start, &end, &startPosition, &endPosition) == 0) hits++;
    BKLdestroyQuery(q);
    return hits;
}

}  // namespace

TEST(AddingACollection, Utf8SourceConvertedAsTheGuideSaysIsFoundInTheReaderAndOnTheWeb)
{
    std::string section = DocSection("docs/gateway.md", "Adding a collection");
    std::vector<std::vector<std::string>> compile = CodeBlocks(DocStep(section, "1. "));
    std::vector<std::vector<std::string>> sheets = CodeBlocks(DocStep(section, "2. "));
    std::vector<std::vector<std::string>> booklist = CodeBlocks(DocStep(section, "4. "));
    std::vector<std::vector<std::string>> index = CodeBlocks(DocStep(section, "5. "));
    std::string serve = DocStep(section, "6. ");
    std::vector<std::vector<std::string>> root = CodeBlocks(serve);
    std::string convert = CommandOf(compile, "iconv");
    std::string mkbook = CommandOf(compile, "build/tools/mkbook/mkbook");
    std::string idxforge = CommandOf(index, "build/src/indexer/idxforge");
    ASSERT_NE(convert, "") << "step 1 of docs/gateway.md's \"Adding a collection\" does not convert a UTF-8 source";
    ASSERT_NE(mkbook, "");
    ASSERT_FALSE(sheets.empty());
    ASSERT_NE(idxforge, "");
    std::string listing = CommandOf(booklist, "iconv");
    ASSERT_NE(listing, "") << "step 4 does not convert a UTF-8 booklist.txt";
    std::vector<std::string> errorsFile;  // step 6's commands that put the errors file into the root
    for (const auto& block : root)
        for (const std::string& command : block)
            if (command.find("ROOT/") != std::string::npos) errorsFile.push_back(command);
    ASSERT_FALSE(errorsFile.empty()) << "step 6 does not put the errors file into the document root";
    // The files the conversion reads and writes, the mkbook line's document and book, and the collection
    // file the idxforge line names.
    std::vector<std::string> words = Words(convert);
    ASSERT_GE(words.size(), 3u);
    ASSERT_EQ(words[words.size() - 2], ">") << convert;
    std::string utf8Name = words[words.size() - 3], latin1Name = words.back();
    words = Words(listing);
    ASSERT_GE(words.size(), 3u);
    std::string listingName = words[words.size() - 3];
    words = Words(mkbook);
    std::string example = words[words.size() - 3], book = words.back();
    std::vector<std::string> collectionFile;
    for (const auto& block : index)
        if (!block.empty() && block[0] == "<COLLECTION>") collectionFile = block;
    ASSERT_FALSE(collectionFile.empty());

    // The collection is made in the server's document root, as the guide advises for the web.
    std::string cfg = MakeScratchDir("guide-utf8");
    std::string dir = cfg + "/docroot/desserts", work = cfg + "/sources";
    WriteFile(work + "/" + utf8Name,
              "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Desserts</TITLE><CHAPTER>"
              "<TITLE>\xc3\x89T\xc3\x89</TITLE>\n<P>La cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e. CR\xc3\x88ME du caf\xc3\xa9.\n"
              "</CHAPTER></BOOK>\n");
    std::string collection;
    for (const std::string& line : collectionFile) collection += line + "\n";
    auto place = [&](std::string command) {
        if (command.compare(0, 6, "build/") == 0) command = TAVORIN_BINARY_DIR + command.substr(5);
        command = Substitute(command, "DIR", dir);
        command = Substitute(command, "DATA", TAVORIN_DATA_DIR);
        return Substitute(command, "NAME", book);
    };
    std::string script = "set -e\ncd '" + work + "'\n" + convert + "\ncd '" TAVORIN_SOURCE_DIR "'\n" +
                         place(Substitute(mkbook, " " + example + " ", " '" + work + "/" + latin1Name + "' ")) + "\n";
    for (const std::string& command : sheets[0]) script += place(command) + "\n";
    // The book's title in the collection's list, typed in UTF-8 and converted as step 4 says.
    WriteFile(work + "/" + listingName, "<BOOK NAME=\"" + book + "\" ALIAS=\"Cr\xc3\xa8me et caf\xc3\xa9\">\n");
    script += "cd '" + work + "'\n" + place(listing) + "\ncd '" TAVORIN_SOURCE_DIR "'\n";
    WriteFile(dir + "/index.txt", collection);
    script += place(idxforge) + "\n";
    for (const std::string& command : errorsFile) script += Substitute(command, "ROOT", cfg + "/docroot") + "\n";
    WriteFile(cfg + "/follow.sh", script);
    int status = -1;
    std::string out = RunCommand("sh '" + cfg + "/follow.sh' 2>&1", &status);
    ASSERT_EQ(status, 0) << script << out;
    EXPECT_EQ(out.find("mkbook: warning"), std::string::npos) << out;

    // The reader: the lookup of the book and the library's count, with the Lookup Options at their
    // defaults, the queries typed in a UTF-8 locale.
    _BklContext* c = BKLnewContextServer(TAVORIN_DATA_DIR, (cfg + "/private").c_str(), (cfg + "/public").c_str(), 0);
    ASSERT_NE(c, nullptr);
    BKLsetOption(c, 2, 0);
    BKLsetOption(c, 3, 0);
    _BklBook* b = BKLnewBook(c, dir.c_str(), book.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const struct {
        const char* typed;
        long hits;
    } lookups[] = {
        {"CR\xc3\x88ME", 2}, {"cr?me", 2}, {"creme", 2}, {"\xc3\x89T\xc3\x89", 1},
        {"br\xc3\xbbl\xc3\xa9" "e", 1}, {"caf\xc3\xa9", 1}, {"me", -1},
    };
    for (const auto& l : lookups) EXPECT_EQ(LookupHits(b, l.typed), l.hits) << l.typed;
    _BklLibQuery* lq = BKLnewLibQuery(c, dir.c_str(), "CR\xc3\x88ME", 0);
    ASSERT_NE(lq, nullptr);
    EXPECT_EQ(BKLlibQuery(lq, dir.c_str(), book.c_str(), 0), 2);
    BKLdestroyLibQuery(lq);
    setlocale(LC_CTYPE, "C");
    BKLdestroyContext(c);

    // The web, with the keys step 6 names and no others (the error log is then standard error).
    std::smatch field;
    ASSERT_TRUE(std::regex_search(serve, field, std::regex("`(MERO_SEARCHFIELD = TRUE)`"))) << serve;
    for (const char* key : {"MERO_ROOTDIR", "MERO_COLLECTIONS", "MERO_COLLECTMAGIC", "MERO_DATA_DIR", "MERO_PUBLIC_DIR",
                            "MERO_PRIVATE_DIR"})
        EXPECT_NE(serve.find(std::string("`") + key), std::string::npos) << key;
    WriteCollectionConfig(cfg, "@desserts=Desserts", field[1].str() + "\n");
    auto get = [&](const std::string& target) {
        EngineRequest req;
        req.env = {"MERO_CONFIGDIR=" + cfg};
        req.input = "GET " + target + " HTTP/1.0\r\n\r\n";
        req.timeoutSeconds = 120;  // a sanitizer build on a loaded machine
        EngineRun run = RunEngine(req);
        EXPECT_EQ(run.errors, "") << target;
        return run;
    };
    // The collection's search, as a form on its pages sends it (the pages are ISO 8859-1).
    for (const char* search : {"CR%C8ME", "cr%3Fme"}) {
        EngineRun run = get(std::string("/desserts?MERO_SEARCH=") + search);
        EXPECT_NE(run.output.find("produced 2 hits"), std::string::npos) << search << "\n" << run.output << run.errors;
    }
    // The list and contents pages with their search field and the book's title; its text in either style.
    const std::string title = "Cr\xe8me et caf\xe9";
    const struct {
        std::string target, shows;
    } pages[] = {
        {"/desserts", "<A HREF=\"/desserts/" + book + "/1.toc\">" + title + "</A>"},
        {"/desserts/" + book + "/1.toc", "<TITLE>" + title + " - Table of Contents</TITLE>"},
        {"/desserts/" + book + "/3", "<TITLE>" + title + "</TITLE>"},
    };
    for (const auto& page : pages) {
        EngineRun run = get(page.target);
        EXPECT_NE(run.output.find(page.shows), std::string::npos) << page.target << "\n" << run.output;
        if (page.target.find(".toc") != std::string::npos || page.target == "/desserts") {
            EXPECT_NE(run.output.find("<INPUT TYPE=TEXT VALUE=\"\" NAME=\"MERO_SEARCH\""), std::string::npos)
                << page.target << "\n" << run.output;
        }
    }
    // A listed book whose folder is gone answers the document root's error page, which step 6 puts there
    // (without it, a bare "500 Server Error" and "Message file ... not found" in the log on every request).
    ASSERT_EQ(rename((dir + "/books/" + book).c_str(), (dir + "/books/" + book + ".gone").c_str()), 0);
    EngineRequest gone;
    gone.env = {"MERO_CONFIGDIR=" + cfg};
    gone.input = "GET /desserts/" + book + "/3 HTTP/1.0\r\n\r\n";
    gone.timeoutSeconds = 120;
    EngineRun missing = RunEngine(gone);
    EXPECT_NE(missing.output.find("<H2>Unable to open book</H2>"), std::string::npos) << missing.output;
    EXPECT_EQ(missing.errors.find("Message file"), std::string::npos) << missing.errors;
    ASSERT_EQ(rename((dir + "/books/" + book + ".gone").c_str(), (dir + "/books/" + book).c_str()), 0);
    std::string text = get("/desserts/" + book + "/3").output;
    EXPECT_NE(text.find("<H2>\xc9T\xc9</H2>"), std::string::npos) << text;
    std::string plain = get("/desserts/" + book + "/3?MERO_FULLTEXTSTYLE=plaintext.v").output;
    EXPECT_NE(plain.find("<P><B>\xc9T\xc9</B></P>"), std::string::npos) << "Plain text is the default style:\n" << plain;
}
