// The query language: scanner, keyword tables, grammar, tree rewriting and the parser's bounds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/testfiles.h"
#include "engine/indexint.h"

namespace {

std::string Scan(const std::string& text, const _IndexKeywords* kw) {
    _IndexLex lex;
    _INDEX_LUQSstartlex(&lex, kw, text.data(), text.size());
    std::string out, t;
    for (int code; (code = _index_yylex(&lex, &t)) != 0;) {
        if (!out.empty()) out += " ";
        out += std::to_string(code);
        if (!t.empty()) out += ":" + t;
    }
    return out;
}

struct ParseResult {
    std::string tree;  // "" when the text did not parse
    int flags;
    int element;
};

ParseResult Parse(const std::string& text, const _IndexKeywords* kw) {
    int flags = -1, element = -1;
    _IndexQNode* n = _INDEX_LUQSparse(kw, text.c_str(), &flags, &element);
    return {n ? _INDEX_LUQSdump(n) : "", flags, element};
}

class Query : public ::testing::Test {
protected:
    void SetUp() override { kw = _INDEX_LUQSinitKeywords(nullptr); }
    void TearDown() override {
        _INDEX_LUQScleanKeywords(kw);
        _INDEX_LUQScleanup();
    }
    _IndexKeywords* kw = nullptr;
};

TEST_F(Query, ScannerTokens) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"x-ray", "278:x 279:- 278:ray"},
        {"x*ray", "280:x*ray"},
        {".*", "281:.*"},
        {"*.", "280:* 279:."},
        {"a...b", "278:a 277 278:b"},
        {"a....b", "278:a 279:.... 278:b"},
        {"'in'", "278:in"},
        {"\"in\" in", "278:in 261"},
        {"Containing CONT containing", "265 265 265"},
        {"(<p>)=", "272 274 278:p 275 273 284"},
        {"\"two words\"", "278:two words"},
        {"\"ab*\" \".?\"", "280:ab* 281:.?"},
        {"ab[cd]e{f,g}", "280:ab[cd]e{f,g}"},
        {"a[b c", "278:a 278:b 278:c"},         // a bracket that opens no group separates
        {"'unclosed", "278:unclosed"},           // a quote without its partner is skipped
        // An apostrophe between two letters belongs to its word; apostrophes around words still quote.
        {"LORD's or king's", "278:LORD's 257 278:king's"},
        {"'LORD's or king's'", "278:LORD's or king's"},
        {"\"thy brother's\" or 'x'", "278:thy brother's 257 278:x"},
        {"o'clock's", "278:o'clock's"},
        {"king's* 'a' s'", "280:king's* 278:a 278:s"},
        {"and's", "278:and's"},                  // no keyword
        // An apostrophe opens a quote only where a term starts after a blank, the start or punctuation, and
        // closes only the quote it opened: the plural possessive's apostrophe quotes nothing.
        {"fathers' house or fathers' houses", "278:fathers 278:house 257 278:fathers 278:houses"},
        {"\"fathers' house\" or 'sons'", "278:fathers' house 257 278:sons"},
        {"'the fathers' house' or x", "278:the fathers 278:house 257 278:x"},
        {"x-'y z' ('w')", "278:x 279:- 278:y z 272 278:w 273"},
        {"'*ly' ab*' 'c'", "280:*ly 280:ab* 278:c"},
        {"' x' ''", "278:x"},
        {"a;b_c:d", "278:a 278:b 278:c 278:d"},
        {"caf\xe9 \x85x", "278:caf\xe9 278:x"},   // 0xA0-0xFF are word bytes, 0x7F-0x9F separate
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Scan(c.text, kw), c.tokens) << c.text;
}

TEST_F(Query, KeywordFilesPerDataDirectory) {
    std::string dir = MakeScratchDir("kw");
    WriteFile(dir + "/config/C/query.txt", "# test keywords\n5 dans\n9 contenant\n");
    _IndexKeywords* fr = _INDEX_LUQSinitKeywords(dir.c_str());
    ASSERT_NE(fr, nullptr);
    EXPECT_NE(fr, kw);
    EXPECT_EQ(Scan("dans in inside", fr), "261 278:in 278:inside");
    EXPECT_EQ(Scan("contenant and", fr), "265 258");  // missing messages keep the built-in words
    // The table of the first opener does not stay in force for another directory.
    EXPECT_EQ(Scan("dans in inside", kw), "278:dans 261 261");
    // The same directory shares its table by reference count.
    _IndexKeywords* again = _INDEX_LUQSinitKeywords(dir.c_str());
    EXPECT_EQ(again, fr);
    _INDEX_LUQScleanKeywords(again);
    EXPECT_EQ(Scan("dans", fr), "261");
    _INDEX_LUQScleanKeywords(fr);
    // The shipped table reads like the built-in one.
    _IndexKeywords* shipped = _INDEX_LUQSinitKeywords(TAVORIN_SOURCE_DIR "/data");
    EXPECT_EQ(Scan("or and not with in inside null within cont containing of before after words directly",
                   shipped),
              "257 258 259 260 261 261 263 264 265 265 270 268 269 271 267");
    _INDEX_LUQScleanKeywords(shipped);
}

// The reader's guide lists every keyword of the shipped table, each spelling in its table of keywords,
// so that a reader can tell which words need quotes.
TEST_F(Query, TheReaderGuideListsEveryKeyword) {
    std::string guide = ReadFile(TAVORIN_SOURCE_DIR "/docs/reader.md");
    size_t start = guide.find("\n## Queries\n");
    ASSERT_NE(start, std::string::npos) << "docs/reader.md has no section on queries";
    size_t end = guide.find("\n## ", start + 1);
    std::string section = guide.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::istringstream table(ReadFile(TAVORIN_SOURCE_DIR "/data/config/C/query.txt"));
    _IndexKeywords* shipped = _INDEX_LUQSinitKeywords(TAVORIN_SOURCE_DIR "/data");
    int spellings = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string number;
        words >> number;
        for (std::string w; words >> w; spellings++) {
            EXPECT_NE(_INDEX_LUQSkeyword(shipped, w.c_str()), 0) << w;
            // A row of the table begins with the keyword: "| `w`" or ", `w`" among its spellings.
            EXPECT_TRUE(section.find("| `" + w + "`") != std::string::npos ||
                        section.find(", `" + w + "` |") != std::string::npos ||
                        section.find(", `" + w + "`,") != std::string::npos)
                << "the guide's keyword table lacks " << w;
        }
    }
    _INDEX_LUQScleanKeywords(shipped);
    EXPECT_GT(spellings, 0);
}

// In a process that has not checked $LANG against a data directory, the keyword file is still found in
// the locale's folder the way start-up finds it: the full name, then without ".codeset"/"@modifier", then
// the language alone, then "C". Each data directory holds words unlike the built-in ones.
TEST_F(Query, KeywordFileFollowsTheLocaleFallback) {
    struct Case {
        const char* lang;
        const char* folder;
    } cases[] = {
        {"C.UTF-8", "C"},
        {"fr_FR.UTF-8@euro", "fr_FR"},
        {"fr_CA.ISO-8859-1", "fr"},
        {"xx_YY.UTF-8", "C"},
        {"de_DE", "de_DE"},
    };
    for (const Case& c : cases) {
        std::string dir = MakeScratchDir(std::string("kwlang-") + c.lang);
        WriteFile(dir + "/config/" + c.folder + "/query.txt", "5 dans\n");
        // A decoy: the folder of the language alone is not used while a better match exists.
        if (std::string(c.folder) != "fr") WriteFile(dir + "/config/fr/query.txt", "5 chez\n");
        setenv("LANG", c.lang, 1);
        _IndexKeywords* table = _INDEX_LUQSinitKeywords(dir.c_str());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Scan("dans in chez", table), "261 278:in 278:chez") << c.lang;
        _INDEX_LUQScleanKeywords(table);
    }
}

TEST_F(Query, TreesOfTheLanguage) {
    const std::string P = "(elem p)";
    struct Case {
        const char* text;
        std::string tree;
        int element;
    } cases[] = {
        {"Cat dog", "(words cat dog)", 0},
        // Words are folded as the index builder folds them, capitals beyond ASCII included (whatever the
        // run-time's locale): ISO 8859-1 text, and UTF-8 text in the fragments its bytes make.
        {"CR\xc8ME Br\xdbL\xc9" "E", "(words cr\xe8me br\xfbl\xe9" "e)", 0},
        {"Cr\xc3\xa8me", "(words |cr\xe3|\xa8 me)", 0},
        {"x-ray", "(words |x|- ray)", 0},
        {"LORD's or king's", "(or (words |lord|' s) (words |king|' s))", 0},
        {"king's*", "(words |king|' s*)", 0},
        {"fathers' house or fathers' houses", "(or (words fathers house) (words fathers houses))", 0},
        {"\"fathers' house\"", "(words |fathers|' house)", 0},
        {"\"in\"", "(words in)", 0},
        {"(cat dog) fish", "(words cat dog fish)", 0},
        {"* cat", "(words * cat)", 0},
        {"x*ray", "(words x*ray)", 0},                 // a word pattern is one slot
        {".*", "(words .*||)", 0},                     // a punctuation pattern is leading punctuation
        {". cat", "(words .|cat|)", 0},                // punctuation alone takes the next word
        {"cat .", "(words |cat|.)", 0},                // and a word takes the punctuation after it
        {"- x-ray", "(words -|x|- ray)", 0},
        {"\"a b c\"", "(words a b c)", 0},
        {"a and not b c", "(and (words a) (not-words b c))", 0},
        {"a or b and c", "(or (words a) (and (words b) (words c)))", 0},
        {"a and b or c", "(or (and (words a) (words b)) (words c))", 0},
        {"a and not b", "(and (words a) (not-words b))", 0},
        {"<Chapter>", "(elem chapter)", 1},
        {"<chapter ID=Intro>", "(elem chapter (cond id = Intro))", 1},
        {"<chapter id=(a or b)>", "(or (elem chapter (cond id = a)) (elem chapter (cond id = b)))", 1},
        {"<chapter id not =(a or b)>",
         "(intersect (elem chapter (cond id not = a)) (elem chapter (cond id not = b)))", 1},
        {"<(type=x)>", "(elem * (cond type = x))", 1},
        {"<p> with type=x", "(elem p (cond type = x))", 1},
        {"<p type=x> with n=2", "(intersect (elem p (cond type = x)) (elem p (cond n = 2)))", 1},
        {"<p type=x or n=2>", "(or (elem p (cond type = x)) (elem p (cond n = 2)))", 1},
        {"<p n<5>", "(elem p (cond n < 5))", 1},
        {"<p n<=5>", "(elem p (cond n <= 5))", 1},
        {"<p n>5>", "(elem p (cond n > 5))", 1},
        {"<p n not >=5>", "(elem p (cond n not >= 5))", 1},
        {"<p n null>", "(elem p (cond n null))", 1},
        {"<p n not null>", "(elem p (cond n not null))", 1},
        {"<p 1<n<5>", "(intersect (elem p (cond n > 1)) (elem p (cond n < 5)))", 1},
        {"<p xml.lang=en>", "(elem p (cond xml.lang = en))", 1},
        {"<p> and <q>", "(intersect " + P + " (elem q))", 1},
        {"<p> or <q>", "(or " + P + " (elem q))", 1},
        {"x in <p>", "(in (words x) " + P + ")", 0},
        {"x inside <p>", "(in (words x) " + P + ")", 0},
        {"x directly in <p>", "(directly-in (words x) " + P + ")", 0},
        {"x not in <p>", "(not-in (words x) " + P + ")", 0},
        {"<p> containing x", "(containing " + P + " (words x))", 1},
        {"<p> not directly containing x", "(not-directly-containing " + P + " (words x))", 1},
        {"<p> directly containing x", "(directly-containing " + P + " (words x))", 1},
        {"x in <a> containing y", "(in (words x) (containing (elem a) (words y)))", 0},
        {"<a> containing x in <b>", "(containing (elem a) (in (words x) (elem b)))", 1},
        {"<p> cont not x", "(not-containing " + P + " (words x))", 1},
        {"<a> in <b> in <c>", "(in (elem a) (in (elem b) (elem c)))", 1},
        {"a or b in <p>", "(or (in (words a) " + P + ") (in (words b) " + P + "))", 0},
        {"(a and b) in <p>",
         "(or (in (words a) (containing (containing " + P + " (words a)) (words b))) "
         "(in (words b) (containing (containing " + P + " (words a)) (words b))))",
         0},
        {"<p> containing (a or b)", "(or (containing " + P + " (words a)) (containing " + P + " (words b)))", 1},
        {"<p> containing (a and b)", "(containing (containing " + P + " (words a)) (words b))", 1},
        {"<p> not containing (a and b)",
         "(or (not-containing " + P + " (words a)) (not-containing " + P + " (words b)))", 1},
        {"<p> not containing (a or b)", "(not-containing (not-containing " + P + " (words a)) (words b))", 1},
        {"a within 5 words of b or c", "(within 5 of (words a) (or (words b) (words c)))", 0},
        {"a not within 3 words before b", "(not-within 3 before (words a) (words b))", 0},
        {"a within 2 WORDS after b", "(within 2 after (words a) (words b))", 0},
        {"a within x words of b", "(within 0 of (words a) (words b))", 0},
        {"a within 5 words of b in <p>", "(in (within 5 of (words a) (words b)) " + P + ")", 0},
        {"(a within 1 words of b) and c", "(and (within 1 of (words a) (words b)) (words c))", 0},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(c.text, kw);
        EXPECT_EQ(r.tree, c.tree) << c.text;
        EXPECT_EQ(r.element, c.element) << c.text;
        EXPECT_EQ(r.flags, 0) << c.text;
    }
}

TEST_F(Query, RefusedTexts) {
    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += "w" + std::to_string(i) + " ";
    std::string nineteen;
    for (int i = 0; i < 19; i++) nineteen += "w" + std::to_string(i) + " ";
    struct Case {
        std::string text;
        int flags;
    } cases[] = {
        {"", 0},
        {"(", 0},
        {"a)", 0},
        {"(a", 0},
        {"<p", 0},
        {"a...b", 0},
        {"and", 0},
        {"a or", 0},
        {"a within 5 words of <p>", 0},  // within needs word results
        {"<p> within 5 words of a", 0},
        {"a or <p>", 0},                 // both sides of a boolean of one type
        {"a containing <p>", 16},
        {"<p> in a", 32},
        {"a with x=1", 0},               // with needs an element query
        {twenty, 0},
        {"not a", 0},                    // a lone negated phrase would find the phrase itself
        {"a or not b", 0},
        {"a within words of b", 0},
        // keywords out of place
        {"in", 0}, {"with", 0}, {"not", 0}, {"null", 0}, {"or a", 0}, {"a and", 0}, {"within 5 words of a", 0},
        {"<p with>", 0}, {"<not>", 0}, {"a within 5 words", 0}, {"a within 5 of b", 0}, {"a within 5 words b", 0},
        {"a directly b", 0}, {"directly in <p>", 0}, {"a in in <p>", 0}, {"<p> containing", 0},
        {"<p n null null>", 0}, {"a words", 0}, {"a of b", 0}, {"a before b", 0}, {"<p> not <q>", 0},
        {"a not b", 0}, {"<p n=>", 0}, {"<=>", 0}, {"<p n==x>", 0}, {"<p> containing directly a", 0},
        {"a directly not in <p>", 0},
    };
    for (const Case& c : cases) {
        ParseResult r = Parse(c.text, kw);
        EXPECT_EQ(r.tree, "") << c.text;
        EXPECT_EQ(r.flags, c.flags) << c.text;
    }
    EXPECT_NE(Parse(nineteen, kw).tree, "");
}

// Hostile texts give a tree or a refusal, in time linear in their length.
TEST_F(Query, BoundsOnHostileTexts) {
    std::string deep(5000, '(');
    deep += "a" + std::string(5000, ')');
    EXPECT_EQ(Parse(deep, kw).tree, "");
    std::string ok = std::string(40, '(') + "a" + std::string(40, ')');
    EXPECT_EQ(Parse(ok, kw).tree, "(words a)");
    std::string chain = "<a>";
    for (int i = 0; i < 3000; i++) chain += " in <b>";
    EXPECT_EQ(Parse(chain, kw).tree, "");
    std::string longOr = "a";
    for (int i = 0; i < 3000; i++) longOr += " or a";
    EXPECT_EQ(Parse(longOr, kw).tree, "");  // deeper than the bound
    std::string shortOr = "a";
    for (int i = 0; i < 100; i++) shortOr += " or b";
    EXPECT_NE(Parse(shortOr, kw).tree, "");
    std::string nested = "<p> containing ";
    for (int i = 0; i < 60; i++) nested += "(a or ";
    nested += "b" + std::string(60, ')');
    EXPECT_EQ(Parse(nested, kw).tree.substr(0, 4), "(or ");
    std::string bytes;
    for (int i = 0; i < 10000; i++) bytes += (char)(i * 7 + 1);
    bytes[500] = '\0';
    Parse(bytes, kw);  // a result either way; ASan and the time limit watch it
    std::string quotes(10000, '"');
    EXPECT_EQ(Parse(quotes, kw).tree, "");
    std::string brackets;
    for (int i = 0; i < 3000; i++) brackets += "[{<";
    EXPECT_EQ(Parse(brackets, kw).tree, "");
}

}  // namespace
