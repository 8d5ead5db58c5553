// mkbook and the encoding of its sources: books are ISO 8859-1 text, so a source whose bytes above 0x7F are
// UTF-8 is named on standard error with the step that converts it, and the book is made all the same; the
// same source converted with that step warns nothing and makes a book whose accented words are found.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "engine/index.h"

namespace {

const char kConvert[] = "iconv -f UTF-8 -t ISO-8859-1//TRANSLIT";

// A book of the sample library's document type around a body, with an internal subset when given.
std::string Book(const std::string& body, const std::string& subset = "")
{
    return "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\"" + (subset.empty() ? "" : " [" + subset + "]") +
           ">\n<BOOK><TITLE>Desserts</TITLE><CHAPTER><TITLE>" + body + "</CHAPTER></BOOK>\n";
}

// The accented words of the guide's example, in UTF-8.
const std::string kUtf8Body =
    "\xc3\x89T\xc3\x89</TITLE>\n<P>La cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e. CR\xc3\x88ME du caf\xc3\xa9.\n";

// The lines of a text that hold a piece of it.
std::vector<std::string> LinesWith(const std::string& text, const std::string& piece)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(piece) != std::string::npos) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The number of hits of a query on a compiled book's index, with the reader's default accent options (a
// word also finds its spellings with and without accents); -1 when the query makes no result.
long Hits(const std::string& coll, const std::string& book, const char* query)
{
    _Et* et = ETnew(coll.c_str(), book.c_str());
    if (!et) return -2;
    _Index* index = INDEXnew(TAVORIN_DATA_DIR, (coll + "/books/" + book + "/index").c_str(), INDEX_TYPE_QUERYING, et);
    if (!index) {
        ETdestroy(et);
        return -2;
    }
    INDEXsetAccentOptions(index, 0, 0);
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, query, &flags);
    long hits = -1;
    if (q) {
        hits = 0;
        _IndexQueryFound found{};
        for (int r = INDEXsetSeq(q, &found); r == 0; r = INDEXnextSeq(q, &found)) hits++;
    }
    INDEXdestroyQuery(q);
    INDEXdestroy(index);
    ETdestroy(et);
    return hits;
}

}  // namespace

TEST(MkbookEncoding, UtfEightSourcesAreNamedAndConvertedOnesAreFound)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string dir = MakeScratchDir("mkbook-encoding");
    struct Case {
        const char* name;
        std::string document;                     // the document's bytes
        std::vector<std::string> others;          // further files beside it: name, bytes, name, bytes...
        bool convert;                             // the document and the others go through kConvert first
        std::vector<std::string> named;           // the files a warning names
    } cases[] = {
        {"utf8", Book(kUtf8Body), {}, false, {"utf8.sgm"}},
        {"converted", Book(kUtf8Body), {}, true, {}},
        // Without a byte above 0x7F a text is UTF-8 and ISO 8859-1 alike: nothing to say.
        {"ascii", Book("Summer</TITLE><P>Plain words.\n"), {}, false, {}},
        // Latin-1 "A grave, no-break space" is the overlong UTF-8 form of a blank, which no UTF-8 has.
        {"overlong", Book("Voil\xc0\xa0!</TITLE><P>Plain words.\n"), {}, false, {}},
        // An external entity read twice is one file: one warning, naming it, not the document.
        {"entity", Book("Summer</TITLE><P>&e; &e;\n", "<!ENTITY e SYSTEM \"utf8-part.txt\">"),
         {"utf8-part.txt", "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"}, false, {"utf8-part.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = dir + "/" + c.name;
        std::string document = folder + "/" + c.name + ".sgm";
        std::vector<std::string> files = {document};
        WriteFile(document, c.document);
        for (size_t i = 0; i + 1 < c.others.size(); i += 2) {
            WriteFile(folder + "/" + c.others[i], c.others[i + 1]);
            files.push_back(folder + "/" + c.others[i]);
        }
        int status = -1;
        if (c.convert) {
            for (const std::string& file : files) {
                std::string out = RunCommand("(" + std::string(kConvert) + " '" + file + "' > '" + file +
                                                 ".new' && mv '" + file + ".new' '" + file + "') 2>&1",
                                             &status);
                ASSERT_EQ(status, 0) << out;
            }
        }
        std::string coll = folder + "/coll";
        std::string errors = RunCommand("cd '" + folder + "' && LANG=C '" TAVORIN_BINARY_DIR
                                        "/tools/mkbook/mkbook' -entities " TAVORIN_SOURCE_DIR "/samples " +
                                            c.name + ".sgm coll " + c.name + " 2>&1",
                                        &status);
        // The warning changes neither the exit status nor what is written.
        EXPECT_EQ(status, 0) << errors;
        struct stat st;
        EXPECT_EQ(stat((coll + "/books/" + c.name + "/xol/" + c.name + ".edr").c_str(), &st), 0);
        EXPECT_EQ(stat((coll + "/books/" + c.name + "/index/index.dat").c_str(), &st), 0);
        std::vector<std::string> warnings = LinesWith(errors, "warning");
        ASSERT_EQ(warnings.size(), c.named.size()) << errors;
        for (size_t i = 0; i < warnings.size(); i++) {
            EXPECT_EQ(warnings[i].rfind("mkbook: warning: " + c.named[i] + " is UTF-8", 0), 0u) << warnings[i];
            EXPECT_NE(warnings[i].find(kConvert), std::string::npos) << warnings[i];
        }
        if (!c.convert) continue;

        // The converted book: its accented words in any case, as patterns and without their accents,
        // and no fragment of a word cut at an accented letter.
        const struct {
            const char* query;  // ISO 8859-1, as the book
            long hits;
        } searches[] = {
            {"CR\xc8ME", 2}, {"cr\xe8me", 2}, {"cr?me", 2}, {"creme", 2}, {"\xc9T\xc9", 1}, {"ete", 1},
            {"br\xfbl\xe9" "e", 1}, {"caf\xe9", 1}, {"me", -1},
        };
        for (const auto& s : searches) EXPECT_EQ(Hits(coll, c.name, s.query), s.hits) << s.query;
    }
}

// A reference to an SDATA entity of an ISO 8859-1 symbol (&deg;, &times;) is read into the index as the
// symbol where it touches a word, as the page shows it: the punctuation before the word after it ("°C") or
// after the word before it ("90°"); the words themselves and their numbers stay as they were (phrases
// across the references are found), and an entity of no such symbol (&mdash;) adds nothing.
TEST(MkbookEncoding, SdataSymbolsArePunctuationOfTheWordsTheyTouch)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string folder = MakeScratchDir("mkbook-sdata");
    WriteFile(folder + "/heat.sgm",
              Book("Heat</TITLE><P>Days pass twenty-four &deg;C and 90&deg; north, a&deg;b, 3 &times;2 or "
                   "&mdash;x; &deg;C again.\n"));
    int status = -1;
    std::string errors = RunCommand("cd '" + folder + "' && LANG=C '" TAVORIN_BINARY_DIR
                                    "/tools/mkbook/mkbook' -entities " TAVORIN_SOURCE_DIR
                                    "/samples heat.sgm coll heat 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << errors;
    const std::string coll = folder + "/coll";
    const struct {
        const char* query;  // ISO 8859-1, as the book
        long hits;
    } searches[] = {
        {"\xb0" "C", 2},
        {"four \xb0" "c", 1},
        {"90\xb0", 1},
        {"90\xb0 north", 1},
        {"a\xb0", 1},
        {"\xd7" "2", 1},
        {"3 2", 1},
        {"\xb0" "b", 0},          // between two words the symbol is the first one's, as in "a°b" typed
        {"twenty-four c", 1},
        {"90 north a b 3 2", 1},
        {"x c again", 1},
        {"x;", 1},
        {"c", 2},
        {"\xb0", 4},
    };
    for (const auto& s : searches) EXPECT_EQ(std::max(Hits(coll, "heat", s.query), 0L), s.hits) << s.query;
}
