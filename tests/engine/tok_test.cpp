// Tests of the SGML tokenizer: reserved names, delimiters and options, the token loop, elements and
// attributes, declarations, entities, marked sections, error reports and the bounds on hostile input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <fstream>
#include <sstream>

#include "base/strpool.h"
#include "engine/sgmldecl.h"
#include "tok_harness.h"

using namespace tokt;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which is why
// callers assert that the result is not empty before using it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------------------------------
// Reserved names

TEST(SgmlDecl, NamesAndNumbers) {
    // The reserved-name table is looked up by exact case: "NOTATION" maps to 47 and "notation"
    // maps to 0. Codes outside 1..58 have no key, so 0 and 59 both give null.
    init();
    _Sdcl* table = SDCLnew();
    ASSERT_TRUE(table);
    EXPECT_EQ(SDCLinqEnum(table, "NOTATION"), 47);
    EXPECT_EQ(SDCLinqEnum(table, "notation"), 0);
    EXPECT_EQ(SDCLinqEnum(table, "(model)"), 58);
    EXPECT_STREQ(SDCLinqKey(table, 1), "ANY");
    EXPECT_STREQ(SDCLinqKey(table, 55), "NUTOKENS");
    EXPECT_EQ(SDCLinqKey(table, 59), nullptr);
    EXPECT_EQ(SDCLinqKey(table, 0), nullptr);
    char buf[16];
    EXPECT_STREQ(SDCLcore(table, 0, buf, sizeof buf), "");
    EXPECT_STREQ(SDCLcore(nullptr, 8, buf, sizeof buf), "");
    // SDCLcore returns the full core name but copies into buf only what fits with its terminator:
    // with a size of 4 that is "SUB" plus NUL, while the return value is still "SUBDOC".
    EXPECT_STREQ(SDCLcore(table, 36, buf, 4), "SUBDOC");
    EXPECT_STREQ(buf, "SUB");

    // Renaming code 8 adds a second spelling rather than replacing the first. Both "LEER" and
    // "EMPTY" resolve to 8, SDCLinqKey returns the new name and SDCLcore keeps "EMPTY". Code 59
    // and a null table are refused with 0.
    EXPECT_EQ(SDCLsetKey(table, 8, "LEER"), 1);
    EXPECT_EQ(SDCLinqEnum(table, "LEER"), 8);
    EXPECT_EQ(SDCLinqEnum(table, "EMPTY"), 8);
    EXPECT_STREQ(SDCLinqKey(table, 8), "LEER");
    EXPECT_STREQ(SDCLcore(table, 8, nullptr, 0), "EMPTY");
    EXPECT_EQ(SDCLsetKey(table, 59, "X"), 0);
    EXPECT_EQ(SDCLsetKey(nullptr, 8, "X"), 0);

    reports().clear();
    // A failed load returns 0 and leaves exactly one report, 5512. With null arguments a second
    // report, 6542, comes before it.
    EXPECT_EQ(SDCLload(table, "decl.sgml"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({5512}));
    reports().clear();
    EXPECT_EQ(SDCLload(nullptr, nullptr), 0);
    EXPECT_EQ(numbers(), std::vector<int>({6542, 5512}));
    SDCLdestroy(table);
    SDCLdestroy(nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Options and delimiters

TEST(TokOptions, DefaultsSettingAndRefusals) {
    _Tok* t = make();
    ASSERT_TRUE(t);
    // These defaults are read before any option is set. Options 64 to 66 hold numbers rather than
    // flags, and option 67 stores the value 5 as given.
    EXPECT_EQ(TOKinqOption(t, 64), 32767);
    EXPECT_EQ(TOKinqOption(t, 65), 0);
    EXPECT_EQ(TOKinqOption(t, 66), 128);
    EXPECT_TRUE(TOKinqOption(t, 17));
    EXPECT_TRUE(TOKinqOption(t, 35));
    EXPECT_FALSE(TOKinqOption(t, 2));
    EXPECT_FALSE(TOKinqOption(t, 16));
    TOKsetOption(t, 17, 0);
    EXPECT_EQ(TOKinqOption(t, 17), 0);
    TOKsetOption(t, 50, 1);
    EXPECT_TRUE(TOKinqOption(t, 50));
    EXPECT_FALSE(TOKinqOption(t, 34));  // a neighbour in the same word stays off
    TOKsetOption(t, 67, 5);
    EXPECT_EQ(TOKinqOption(t, 67), 5);
    reports().clear();
    // Option numbers 0, 68 and 1000 are each refused with 4580. Reading option 68 returns -1 and
    // reports 4581, so the four reports come in exactly that order.
    EXPECT_EQ(TOKsetOption(t, 0, 1), 0);
    EXPECT_EQ(TOKsetOption(t, 68, 1), 0);
    EXPECT_EQ(TOKsetOption(t, 1000, 1), 0);
    EXPECT_EQ(TOKinqOption(t, 68), -1);
    EXPECT_EQ(numbers(), std::vector<int>({4580, 4580, 4580, 4581}));
    TOKdestroy(t);
}

TEST(TokOptions, DelimiterNames) {
    char out[TOK_DESCR_MAX];
    // Code 31 is the last one with a name. Codes 0 and 32 fall back to fixed texts, and the text
    // for 32 includes the code itself.
    EXPECT_STREQ(TOKdelim2Name(9, out), "ETAGO");
    EXPECT_STREQ(TOKdelim2Name(31, out), "VI");
    EXPECT_STREQ(TOKdelim2Name(0, out), "No delimiter");
    EXPECT_STREQ(TOKdelim2Name(32, out), "Unknown delimiter code 32");
    _Tok* t = make();
    EXPECT_STREQ(TOKinqDelim(t, TOK_MSC), "]]");
    reports().clear();
    // An unknown delimiter code is refused both on reading and on setting, and each refusal leaves
    // one 4532.
    EXPECT_EQ(TOKinqDelim(t, 40), nullptr);
    EXPECT_EQ(TOKsetDelim(t, -1, "x"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({4532, 4532}));
    TOKdestroy(t);
}

TEST(TokOptions, ChangedDelimitersAreRecognised) {
    // The start tag, end tag and tag-close delimiters are replaced before the document is opened.
    // The element names come back upper-cased, as with the default delimiters.
    auto tokens = run("{doc}x{/doc}", [](_Tok* t) {
        TOKsetDelim(t, TOK_STAGO, "{");
        TOKsetDelim(t, TOK_ETAGO, "{/");
        TOKsetDelim(t, TOK_TAGC, "}");
    });
    // content() keeps only the element, data and reference tokens, as "<type> [name]" lines.
    // render(), compared in SimpleDocument, also lists the structural tokens such as 24 and 10.
    EXPECT_EQ(content(tokens), "1 [DOC]\n4 [x]\n2 [DOC]\n");
    EXPECT_TRUE(reports().empty());
    // "<" no longer starts a tag.
    tokens = run("{a}1<2{/a}", [](_Tok* t) {
        TOKsetDelim(t, TOK_STAGO, "{");
        TOKsetDelim(t, TOK_ETAGO, "{/");
        TOKsetDelim(t, TOK_TAGC, "}");
    });
    EXPECT_EQ(content(tokens), "1 [A]\n4 [1<2]\n2 [A]\n");
}

TEST(TokOptions, DelimitersInContext) {
    struct Case {
        const char* doc;
        int option35;
        const char* expected;
        std::vector<int> errors;
    };
    // Option 35 decides whether the short forms "</>" and "<>" are markup. With it on, "<>"
    // reopens the element last ended (B). With it off, "</>" stays data and reports 4528. A lone
    // "<" or "&" followed by a blank is data in either case.
    const Case cases[] = {
        {"<a>1 < 2</a>", 1, "1 [A]\n4 [1 < 2]\n2 [A]\n", {}},
        {"<a>x</>", 1, "1 [A]\n4 [x]\n2 [A]\n", {}},
        {"<a>x</></a>", 0, "1 [A]\n4 [x</>]\n2 [A]\n", {4528}},
        {"<a><b>x</b><>y</></a>", 1, "1 [A]\n1 [B]\n4 [x]\n2 [B]\n1 [B]\n4 [y]\n2 [B]\n2 [A]\n", {}},
        {"<a>a]]b</a>", 1, "1 [A]\n4 [a]]b]\n2 [A]\n", {}},
        {"<a>a&b c&#d</a>", 1, "1 [A]\n4 [a]\n5 [b]\n4 [c ]\n2 [A]\n", {4514, 4577}},
        {"<a>50% & 1/2</a>", 1, "1 [A]\n4 [50% & 1/2]\n2 [A]\n", {}},
    };
    // Only a prefix of content() is compared, the length of the expected text. Any tokens after it
    // are not checked, but the error list must match in full.
    for (const Case& c : cases) {
        auto tokens = run(c.doc, [&](_Tok* t) { TOKsetOption(t, 35, c.option35); });
        std::string got = content(tokens);
        EXPECT_EQ(got.substr(0, strlen(c.expected)), c.expected) << c.doc;
        EXPECT_EQ(numbers(), c.errors) << c.doc;
    }
}

// ---------------------------------------------------------------------------------------------------
// Token loop

TEST(TokLoop, OpenRefusesEmptyAndTextFiles) {
    init();
    _Tok* t = make();
    // A file of white space only is refused with 4551. A file whose first non-blank text is not
    // markup is refused with 4538. A missing file is refused with 5511, and no entity is left open
    // after any of these refusals.
    write("empty.sgm", " \n\t\n");
    reports().clear();
    EXPECT_EQ(TOKopenDocument(t, "empty.sgm"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({4551}));
    write("text.sgm", "hello <a>");
    reports().clear();
    EXPECT_EQ(TOKopenDocument(t, "text.sgm"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({4538}));
    reports().clear();
    EXPECT_EQ(TOKopenDocument(t, "missing.sgm"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({5511}));
    EXPECT_EQ(TOK_ENTinqDepth(t), 0);
    write("ok.sgm", "<a>x</a>");
    // A second open while a document is open fails, and a second close returns 0.
    EXPECT_EQ(TOKopenDocument(t, "ok.sgm"), 1);
    EXPECT_EQ(TOKopenDocument(t, "ok.sgm"), 0);  // already open
    EXPECT_EQ(TOKcloseDocument(t), 1);
    EXPECT_EQ(TOKcloseDocument(t), 0);
    TOKdestroy(t);
}

TEST(TokLoop, SimpleDocument) {
    auto tokens = run("<a>x</a>");
    EXPECT_EQ(render(tokens), "24\n1 [A]\n4 [x]\n2 [A]\n10\n");
    // The end stays the end.
    _Tok* t = make();
    write("d.sgm", "<a>x</a>");
    ASSERT_TRUE(TOKopenDocument(t, "d.sgm"));
    // drain() reads until the end token, so this call is made after the end has already been
    // delivered.
    drain(t);
    char kw[KW], name[NAME], attrs[ATTRS];
    long line;
    EXPECT_EQ(TOKnext(t, kw, name, attrs, &line), TOK_EOD);
    TOKdestroy(t);
}

TEST(TokLoop, CommentsAndInstructions) {
    struct Case {
        const char* doc;
        const char* expected;
    };
    // A comment declaration gives 17, then one 18 for each "--" pair, then 19. An empty pair still
    // gives an 18 with no text. Instructions starting "XOL:" come as 27/28 instead of 25/26, with
    // the prefix removed. An empty "<!>" gives a single 16.
    const Case cases[] = {
        {"<!--c--><a></a>", "17\n18 [c]\n19\n24\n1 [A]\n2 [A]\n10\n"},
        {"<!-- one -- -- two --><a></a>", "17\n18 [ one ]\n18 [ two ]\n19\n24\n1 [A]\n2 [A]\n10\n"},
        {"<!----><a></a>", "17\n18\n19\n24\n1 [A]\n2 [A]\n10\n"},
        {"<a><?XOL:go></a>", "24\n1 [A]\n27\n4 [go]\n28\n2 [A]\n10\n"},
        {"<a><?x></a>", "24\n1 [A]\n25\n4 [x]\n26\n2 [A]\n10\n"},
        {"<?x><a></a>", "24\n25\n4 [x]\n26\n1 [A]\n2 [A]\n10\n"},
        {"<!><a></a>", "16\n24\n1 [A]\n2 [A]\n10\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(run(c.doc)), c.expected) << c.doc;
}

TEST(TokLoop, LongCommentIsDeliveredInChunks) {
    // 300 characters split into chunks of at most 63 need at least five chunks. Joining them must
    // give back the text exactly, so no character may be lost or repeated where one chunk ends and
    // the next begins.
    std::string text(300, 'c');
    auto tokens = run("<!--" + text + "--><a></a>", {}, 64);
    std::string joined;
    int chunks = 0;
    for (const Token& k : tokens) {
        if (k.type != TOK_COMMENT) continue;
        EXPECT_LE(k.name.size(), 63u);
        joined += k.name;
        chunks++;
    }
    EXPECT_EQ(joined, text);
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(tokens.back().type, TOK_EOD);
}

TEST(TokLoop, TokensTypeNamesAndRequiredBuffers) {
    char out[TOK_DESCR_MAX];
    init();
    // Type 0 and type 35 both fall outside the named types and share the same fallback text.
    EXPECT_STREQ(TOKtype2Name(1, out), "Start tag");
    EXPECT_STREQ(TOKtype2Descr(10, out), "End of document");
    EXPECT_STREQ(TOKtype2Name(0, out), "Unknown Token Type");
    EXPECT_STREQ(TOKtype2Name(35, out), "Unknown Token Type");
    _Tok* t = make();
    write("d.sgm", "<a>x</a>");
    ASSERT_TRUE(TOKopenDocument(t, "d.sgm"));
    char kw[KW], name[NAME];
    long line;
    reports().clear();
    // Passing no attribute buffer to TOKnext makes it return TOK_ERROR with 6531 instead of a
    // token.
    EXPECT_EQ(TOKnext(t, kw, name, nullptr, &line), TOK_ERROR);
    EXPECT_EQ(numbers(), std::vector<int>({6531}));
    TOKdestroy(t);
    reports().clear();
    // A negative first argument makes TOKnew fail with null and report 6518.
    EXPECT_EQ(TOKnew(-1, 64, 64, 0), nullptr);
    EXPECT_EQ(numbers(), std::vector<int>({6518}));
}

TEST(TokLoop, ElementPathWithOptionOne) {
    // With option 1 on, a tag's name is the comma-joined path of open elements ending with its own
    // name.
    auto tokens = run("<a><b>x</b></a>", [](_Tok* t) { TOKsetOption(t, 1, 1); });
    EXPECT_EQ(content(tokens), "1 [A]\n1 [A,B]\n4 [x]\n2 [A,B]\n2 [A]\n");
}

TEST(TokLoop, DataOptions) {
    const char* doc = "<a>\n  one\ttwo  \nthree   </a>";
    struct Case {
        std::vector<std::pair<int, int>> options;
        const char* data;
    };
    // By default the newline after the start tag and the indentation are dropped, and the trailing
    // blanks shrink to one. Options 2 and 3 together turn the tab and the newline into blanks, so
    // "two  \nthree" becomes "two" followed by three blanks. Turning option 4 or 5 off keeps the
    // leading or the trailing blanks.
    const Case cases[] = {
        {{}, "one\ttwo  \nthree "},
        {{{2, 1}, {3, 1}}, "one two   three "},
        {{{4, 0}}, "  one\ttwo  \nthree "},
        {{{5, 0}}, "one\ttwo  \nthree   "},
    };
    for (const Case& c : cases) {
        auto tokens = run(doc, [&](_Tok* t) {
            for (auto& o : c.options) TOKsetOption(t, o.first, o.second);
        });
        EXPECT_EQ(content(tokens), std::string("1 [A]\n4 [") + c.data + "]\n2 [A]\n");
    }
}

TEST(TokLoop, LongDataRunsSplitAfterBlanks) {
    std::string words;
    // "word0 " to "word9 " are 6 characters each and "word10 " to "word59 " are 7, so the run is
    // 60 + 350 = 410 characters. At 63 per chunk that needs at least seven chunks, and every cut
    // falls after a blank so no word is split.
    for (int i = 0; i < 60; i++) words += "word" + std::to_string(i) + " ";
    auto tokens = run("<a>" + words + "</a>", {}, 64);
    std::string joined;
    int chunks = 0;
    for (const Token& k : tokens) {
        if (k.type != TOK_DATA) continue;
        EXPECT_LE(k.name.size(), 63u);
        EXPECT_EQ(k.name.back(), ' ') << k.name;  // each chunk ends after a blank
        joined += k.name;
        chunks++;
    }
    EXPECT_GT(chunks, 5);
    EXPECT_EQ(joined, words);
}

TEST(TokLoop, DataBeforeTheFirstTagIsKeptBehindTheInstanceToken) {
    write("x.dtd", "<!ELEMENT a - - (#PCDATA)>");
    auto tokens = run("<!DOCTYPE a SYSTEM \"x.dtd\">hello<a>x</a>");
    // "hello" comes after 24 and before the first start tag. The external DTD's element
    // declaration is delivered as 13 with keyword "(model)", each declaration is followed by a 23,
    // and the document type token carries the identifiers as attributes.
    EXPECT_EQ(render(tokens),
              "22 [A] {DOCTYPE='A' PUBLICID='' SYSTEMID='x.dtd'}\n23\n13 [A] kw=(model)\n23\n24\n4 [hello]\n"
              "1 [A]\n4 [x]\n2 [A]\n10\n");
}

// ---------------------------------------------------------------------------------------------------
// Elements, tags and attributes

TEST(TokElements, OmittedEndTagsAreInferred) {
    auto tokens = run(
        "<!DOCTYPE list [<!ELEMENT list - - (item)+><!ELEMENT item - O (#PCDATA)>]>"
        "<list><item>one<item>two</list>");
    // Item is declared "- O", so the second <item> and </list> each end an open ITEM without any
    // report.
    EXPECT_EQ(content(tokens), "1 [LIST]\n1 [ITEM]\n4 [one]\n2 [ITEM]\n1 [ITEM]\n4 [two]\n2 [ITEM]\n2 [LIST]\n");
    EXPECT_TRUE(reports().empty());
    // With option 8 each implied end tag is reported.
    tokens = run(
        "<!DOCTYPE list [<!ELEMENT list - - (item)+><!ELEMENT item - O (#PCDATA)>]>"
        "<list><item>one<item>two</list>",
        [](_Tok* t) { TOKsetOption(t, 8, 1); });
    // Option 8 reports 5503 once for each of the two inferred ITEM ends.
    EXPECT_EQ(numbers(), std::vector<int>({5503, 5503}));
}

TEST(TokElements, ImpliedEndsAcrossSeveralLevels) {
    auto tokens = run(
        "<!DOCTYPE d [<!ELEMENT d - - (s+)><!ELEMENT s - O (t, p*)><!ELEMENT (t|p) - O (#PCDATA)>]>"
        "<d><s><t>T<p>a<p>b<s><t>U</d>");
    // At the second <s>, the open P and S end before the new S begins. At </d>, T and S end in
    // turn, so three inferred levels close without a report.
    EXPECT_EQ(content(tokens),
              "1 [D]\n1 [S]\n1 [T]\n4 [T]\n2 [T]\n1 [P]\n4 [a]\n2 [P]\n1 [P]\n4 [b]\n2 [P]\n2 [S]\n1 [S]\n1 [T]\n"
              "4 [U]\n2 [T]\n2 [S]\n2 [D]\n");
    EXPECT_TRUE(reports().empty());
}

TEST(TokElements, EmptyConrefAndUndeclaredElements) {
    struct Case {
        const char* doc;
        std::function<void(_Tok*)> setup;
        const char* expected;
    };
    const char* dtd = "<!DOCTYPE a [<!ELEMENT a - - ANY><!ELEMENT br - O EMPTY><!ELEMENT r - - (#PCDATA)>"
                      "<!ATTLIST r ref CDATA #CONREF>]>";
    // TOKaddEmpty makes "br" empty with no DTD, so it comes as a single 3 token. Undeclared "b"
    // nests inside itself by default. With option 7 off, a second <b> first ends the open one.
    const Case cases[] = {
        {"<a>x<br>y</a>", [](_Tok* t) { TOKaddEmpty(t, "br"); }, "1 [A]\n4 [x]\n3 [BR]\n4 [y]\n2 [A]\n"},
        {"<a><b><b>x</b></b></a>", {}, "1 [A]\n1 [B]\n1 [B]\n4 [x]\n2 [B]\n2 [B]\n2 [A]\n"},
        {"<a><b><b>x</b></a>", [](_Tok* t) { TOKsetOption(t, 7, 0); },
         "1 [A]\n1 [B]\n2 [B]\n1 [B]\n4 [x]\n2 [B]\n2 [A]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(content(run(c.doc, c.setup)), c.expected) << c.doc;
    // An element declared EMPTY, and one given a value for its #CONREF attribute, both come as 3.
    // The same element without the attribute opens normally.
    auto tokens = run(std::string(dtd) + "<a><br><r ref=x><r>t</r></a>");
    EXPECT_EQ(content(tokens), "1 [A]\n3 [BR]\n3 [R] {REF=x}\n1 [R]\n4 [t]\n2 [R]\n2 [A]\n");
    EXPECT_TRUE(reports().empty());
}

TEST(TokElements, EndTagErrorsAndNullEndTags) {
    // A mismatched end tag is reported once as 4586, dropped from content(), and delivered as a
    // TOK_ERROR token.
    auto tokens = run("<a>x</b></a>");
    EXPECT_EQ(content(tokens), "1 [A]\n4 [x]\n2 [A]\n");
    EXPECT_EQ(numbers(), std::vector<int>({4586}));
    bool sawError = false;
    for (const Token& k : tokens) sawError |= k.type == TOK_ERROR;
    EXPECT_TRUE(sawError);
    // A start tag closed by NET opens an element that the next "/" ends.
    tokens = run("<a><b/text/ more</a>");
    EXPECT_EQ(content(tokens), "1 [A]\n1 [B]\n4 [text]\n2 [B]\n4 [more]\n2 [A]\n");
    EXPECT_TRUE(reports().empty());
    // With option 35 off, the null end tag is refused (4594). An unclosed start tag before "</a>"
    // reports 4597 and then 4593.
    tokens = run("<a><b/text/</a>", [](_Tok* t) { TOKsetOption(t, 35, 0); });
    EXPECT_EQ(numbers(), std::vector<int>({4594}));
    tokens = run("<a>x<b y</a>", [](_Tok* t) { TOKsetOption(t, 35, 0); });
    EXPECT_EQ(numbers(), std::vector<int>({4597, 4593}));
}

TEST(TokAttributes, ValuesDefaultsAndFolding) {
    const std::string dtd =
        "<!DOCTYPE a [<!ELEMENT a - - ANY>"
        "<!ATTLIST a color CDATA \"red\" id ID #IMPLIED names NAMES #IMPLIED title CDATA #IMPLIED "
        "size (small|big) small lang CDATA #FIXED \"en\" need CDATA #REQUIRED>]>";
    struct Case {
        const char* tag;
        const char* attrs;
        std::vector<int> errors;
    };
    // Specified attributes come first, in document order and quoted as written. Defaults follow,
    // double-quoted and in reverse declaration order, and #IMPLIED ones are left out. A missing
    // #REQUIRED value appears empty with 4579. A NAMES value is folded and squeezed, CDATA is
    // kept. A #FIXED mismatch keeps the given value with 4578. A token outside the group is
    // dropped with 4598. Undeclared attributes and entity text inside literals pass through
    // unchanged.
    const Case cases[] = {
        {"<a need=1>", "NEED=1 LANG=\"en\" SIZE=\"SMALL\" COLOR=\"red\"", {}},
        {"<a>", " NEED=\"\" LANG=\"en\" SIZE=\"SMALL\" COLOR=\"red\"", {4579}},
        {"<a need=1 color='blue' id=X7>", "NEED=1 COLOR='blue' ID=X7 LANG=\"en\" SIZE=\"SMALL\"", {}},
        {"<a need=1 big>", "NEED=1 SIZE=BIG LANG=\"en\" COLOR=\"red\"", {}},
        {"<a need=1 names=\"  x   y  \" title=\"  x   y  \">",
         "NEED=1 NAMES=\"X Y\" TITLE=\"  x   y  \" LANG=\"en\" SIZE=\"SMALL\" COLOR=\"red\"", {}},
        {"<a need=1 lang=fr>", "NEED=1 LANG=fr SIZE=\"SMALL\" COLOR=\"red\"", {4578}},
        {"<a need=1 huge>", "NEED=1 LANG=\"en\" SIZE=\"SMALL\" COLOR=\"red\"", {4598}},
        {"<a need=\"a&b;c\" undeclared=Val>", "NEED=\"a&b;c\" UNDECLARED=Val LANG=\"en\"", {}},
    };
    for (const Case& c : cases) {
        auto tokens = run(dtd + c.tag + "</a>");
        ASSERT_GE(tokens.size(), 3u);
        const Token* start = nullptr;
        // Only the first start tag is checked, which is the <a> carrying the attributes.
        for (const Token& k : tokens)
            if (k.type == TOK_STARTTAG && !start) start = &k;
        ASSERT_TRUE(start) << c.tag;
        EXPECT_EQ(start->attrs.substr(0, strlen(c.attrs)), c.attrs) << c.tag;
        EXPECT_EQ(numbers(), c.errors) << c.tag;
    }
}

TEST(TokAttributes, GroupsShareOneList) {
    auto tokens = run(
        "<!DOCTYPE d [<!ELEMENT d - - ANY><!ELEMENT (p|q|r) - - ANY><!ATTLIST (p|q|r) kind CDATA \"k\">]>"
        "<d><p></p><q></q><r></r></d>");
    // One ATTLIST naming a group gives the same default to every member of the group.
    EXPECT_EQ(content(tokens),
              "1 [D]\n1 [P] { KIND=\"k\"}\n2 [P]\n1 [Q] { KIND=\"k\"}\n2 [Q]\n1 [R] { KIND=\"k\"}\n2 [R]\n2 [D]\n");
    EXPECT_TRUE(reports().empty());
    // A second ATTLIST for the same element is reported once as 5501.
    run("<!DOCTYPE d [<!ATTLIST p a CDATA #IMPLIED><!ATTLIST p b CDATA #IMPLIED>]><d></d>");
    EXPECT_EQ(numbers(), std::vector<int>({5501}));
}

TEST(TokAttributes, OverflowingAttributesAreCutWithErrors) {
    std::string big(300, 'v');
    // A 300-character value cannot fit in a 128-byte attribute buffer. The text is cut to at most
    // 127 characters and reports 4589 and then 4567, and the content after the tag arrives intact.
    auto tokens = run("<a x=\"" + big + "\" y=1>t</a>", {}, NAME, 128);
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].type, TOK_STARTTAG);
    EXPECT_LE(tokens[1].attrs.size(), 127u);
    EXPECT_EQ(numbers(), std::vector<int>({4589, 4567}));
    EXPECT_EQ(content(tokens).substr(content(tokens).find("4 ")), "4 [t]\n2 [A]\n");
}

// ---------------------------------------------------------------------------------------------------
// Declarations

TEST(TokDeclarations, TokensOfEachDeclaration) {
    auto tokens = run(
        "<!DOCTYPE d [\n"
        "<!ELEMENT (a|b|c) - O (#PCDATA)>\n"
        "<!ELEMENT d - - (a, b?, c*) -(d) +(x)>\n"
        "<!ATTLIST d v CDATA #IMPLIED>\n"
        "<!ENTITY % pe \"INCLUDE\">\n"
        "<!ENTITY sd SDATA \"[sd]\">\n"
        "<!ENTITY fig SYSTEM \"fig.gif\" NDATA gif>\n"
        "<!NOTATION gif SYSTEM \"viewer\">\n"
        "<!FOO bar>\n"
        "]><d></d>");
    // Every declaration token is followed by a 23. Entity names keep their case while element and
    // notation names are upper-cased. An ATTLIST is summarised by its attribute count. The unknown
    // <!FOO> gives 9 and a single 4508 whose extra text cites clause 10-13.
    EXPECT_EQ(render(tokens),
              "22 [D] {DOCTYPE='D' PUBLICID='' SYSTEMID=''}\n"
              "13 [(A|B|C)] kw=(model)\n23\n"
              "13 [D] kw=(model)\n23\n"
              "14 [D] {[1 attributes]}\n23\n"
              "11 [pe] {INCLUDE}\n23\n"
              "12 [sd] kw=SDATA {[sd]}\n23\n"
              "12 [fig] kw=SYSTEM {fig.gif}\n23\n"
              "15 [GIF] {viewer}\n23\n"
              "9\n"
              "24\n23\n23\n1 [D]\n2 [D]\n10\n");
    EXPECT_EQ(numbers(), std::vector<int>({4508}));
    EXPECT_NE(find(4508)->extra.find("clause 10-13"), std::string::npos);
}

TEST(TokDeclarations, ElementGroupDefinesEveryName) {
    init();
    _Tok* t = make();
    // One group declaration defines all three names, so each comes as an empty-element token. The
    // element list afterwards holds them beside D, upper-cased.
    write("d.sgm", "<!DOCTYPE d [<!ELEMENT (a|b|c) - O EMPTY>]><d><a><b><c></d>");
    ASSERT_TRUE(TOKopenDocument(t, "d.sgm"));
    auto tokens = drain(t);
    EXPECT_EQ(content(tokens), "1 [D]\n3 [A]\n3 [B]\n3 [C]\n2 [D]\n");
    _Strpool* pool = TOKinqElementList(t);
    ASSERT_TRUE(pool);
    for (const char* n : {"A", "B", "C", "D"}) EXPECT_TRUE(STRPOOLfind(pool, n)) << n;
    TOKdestroy(t);
}

TEST(TokDeclarations, BadDeclarationsAreSkipped) {
    struct Case {
        const char* decl;
        std::vector<int> errors;
    };
    // Each faulty declaration leaves exactly one report and is skipped, and the instance after the
    // subset still tokenizes unchanged. A duplicate element or notation reports against the second
    // declaration.
    const Case cases[] = {
        {"<!ELEMENT a - - BOGUS>", {4546}},
        {"<!ELEMENT a - - (#PCDATA) junk>", {4569}},
        {"<!ATTLIST a x BOGUS #IMPLIED>", {4568}},
        {"<!ATTLIST a x CDATA #BOGUS>", {4576}},
        {"<!ATTLIST a>", {4573}},
        {"<!ENTITY x BOGUS \"t\">", {4552}},
        {"<!SHORTREF map \"&#RS;\" x>", {4507}},
        {"<!SGML \"ISO 8879:1986\">", {4507}},
        {"<!ELEMENT a - - (#PCDATA)><!ELEMENT a - - ANY>", {4522}},
        {"<!NOTATION n SYSTEM><!NOTATION n SYSTEM>", {4521}},
    };
    for (const Case& c : cases) {
        auto tokens = run(std::string("<!DOCTYPE d [") + c.decl + "]><d>x</d>");
        EXPECT_EQ(numbers(), c.errors) << c.decl;
        EXPECT_EQ(content(tokens), "1 [D]\n4 [x]\n2 [D]\n") << c.decl;
    }
}

TEST(TokDeclarations, ParameterEntitiesAndCommentsInsideDeclarations) {
    auto tokens = run(
        "<!DOCTYPE d [\n"
        "<!ENTITY % min \"- O\" -- minimization -->\n"
        "<!ENTITY % inline \"#PCDATA|em\">\n"
        "<!ENTITY % attrs \"id ID #IMPLIED cls CDATA 'plain'\">\n"
        "<!ELEMENT d - - (p+) -- the root -->\n"
        "<!ELEMENT p %min; (%inline;)*>\n"
        "<!ELEMENT em - - (%inline;)*>\n"
        "<!ATTLIST p %attrs; -- shared -- n NUMBER #IMPLIED>\n"
        "]><d><p>a <em>b</em><p n=2>c</d>");
    // %min; supplies the "- O" that lets P end implicitly, and %attrs; supplies two attributes, of
    // which only CLS has a default. The "-- ... --" comments inside declarations are skipped with
    // no report.
    EXPECT_EQ(content(tokens),
              "1 [D]\n1 [P] { CLS=\"plain\"}\n4 [a ]\n1 [EM]\n4 [b]\n2 [EM]\n2 [P]\n1 [P] {N=2 CLS=\"plain\"}\n"
              "4 [c]\n2 [P]\n2 [D]\n");
    EXPECT_TRUE(reports().empty());
}

// ---------------------------------------------------------------------------------------------------
// Entities

TEST(TokEntities, InternalExternalAndCharacterReferences) {
    write("chap.sgm", "<p>external</p>");
    const std::string dtd =
        "<!DOCTYPE d [<!ENTITY t \"text\"><!ENTITY chap SYSTEM \"chap.sgm\"><!ENTITY st STARTTAG \"p\">"
        "<!ENTITY ms MS \"CDATA[<x>\"><!ENTITY nb CDATA \"a<b\"><!ENTITY lt \"&#60;\">]>";
    struct Case {
        const char* body;
        const char* expected;
        std::vector<int> errors;
    };
    // A reference ended by a blank keeps the blank. An external entity and a STARTTAG entity are
    // parsed as markup. MS, CDATA and character-reference text arrive as data, so "&#60;" never
    // starts a tag. &#RE; gives "\r" and &#RS; gives "\n". A number above 255 becomes a blank with
    // 4541.
    const Case cases[] = {
        {"A&t;B", "4 [AtextB]\n", {}},
        {"&t;B", "4 [textB]\n", {}},
        {"x &t y", "4 [x text y]\n", {}},
        {"&chap;", "1 [P]\n4 [external]\n2 [P]\n", {}},
        {"&st;x</p>", "1 [P]\n4 [x]\n2 [P]\n", {}},
        {"&ms;", "4 [<x>]\n", {}},
        {"&nb;", "4 [a<b]\n", {}},
        {"&#65;&#66;", "4 [AB]\n", {}},
        {"&#60;b&#62;", "4 [<b>]\n", {}},
        {"[&lt;b>]", "4 [[<b>]]\n", {}},
        {"a&#RE;b&#RS;c", "4 [a\rb\nc]\n", {}},
        {"a&#256;b", "4 [a b]\n", {4541}},
    };
    for (const Case& c : cases) {
        auto tokens = run(dtd + "<d>" + c.body + "</d>");
        EXPECT_EQ(content(tokens), std::string("1 [D]\n") + c.expected + "2 [D]\n") << c.body;
        EXPECT_EQ(numbers(), c.errors) << c.body;
    }
    // The 4541 report names clause 9.5 in its extra text.
    run(dtd + "<d>&#256;</d>");
    ASSERT_TRUE(find(4541));
    EXPECT_NE(find(4541)->extra.find("clause 9.5"), std::string::npos);
}

// A character reference that stands for no character gives a blank and error 4541 in the text of a
// CDATA entity just as in content: HTML 4's &rsquo;, &bull; and &mdash; never put "&#8217;" into the data.
TEST(TokEntities, CharacterReferencesInDataEntityTextAreInterpreted) {
    init();
    // TEST_SOURCE_DIR is set at build time. An empty result means the fixture was not found.
    std::string doc = readFile(std::string(TEST_SOURCE_DIR) + "/fixtures/sgml/entities/html4_special.sgm");
    ASSERT_FALSE(doc.empty());
    auto tokens = run(doc);
    std::string data = content(tokens);
    EXPECT_EQ(data.find("&#"), std::string::npos) << data;
    EXPECT_NE(data.find("It"), std::string::npos) << data;
    EXPECT_NE(data.find("& then"), std::string::npos) << data;
    // count() counts the reports carrying one number. Each of the three special references in the
    // fixture gives one 4541.
    EXPECT_EQ(count(4541), 3);
    // The same reference in content: a blank and the same error.
    tokens = run("<!DOCTYPE d [<!ENTITY q CDATA \"&#8217;\">]><d>a&q;b&#8217;c</d>");
    EXPECT_EQ(content(tokens), "1 [D]\n4 [a b c]\n2 [D]\n");
    EXPECT_EQ(count(4541), 2);
}

// An undefined reference is reported once and kept as a reference token with its name wherever it stands.
TEST(TokEntities, UndefinedAndRecursiveReferences) {
    // The two references to "undef" give one 4514 between them, yet each stays as a 5 token. The
    // reference of "loop" to itself is reported once as 4516 and dropped, leaving "xy".
    auto tokens = run("<!DOCTYPE d [<!ENTITY loop \"x&loop;y\">]><d>&undef; a &undef; &loop;</d>");
    EXPECT_EQ(content(tokens), "1 [D]\n5 [undef]\n4 [a ]\n5 [undef]\n4 [xy]\n2 [D]\n");
    EXPECT_EQ(count(4514), 1);
    EXPECT_EQ(count(4516), 1);
    EXPECT_NE(find(4516)->extra.find("clause 9.4"), std::string::npos);
    // A text entity that is not expanded comes as a reference token.
    tokens = run("<!DOCTYPE d [<!ENTITY t \"text\">]><d>a&t;b</d>", [](_Tok* t) { TOKsetExpand(t, SDCL_LITERAL, 0); });
    EXPECT_EQ(content(tokens), "1 [D]\n4 [a]\n5 [t]\n4 [b]\n2 [D]\n");
}

TEST(TokEntities, DataEntitiesWithAndWithoutExpansion) {
    const std::string dtd =
        "<!DOCTYPE d [<!NOTATION gif PUBLIC \"-//X//NOTATION GIF//EN\"><!ENTITY sd SDATA \"[S]\">"
        "<!ENTITY pi PI \"go\"><!ENTITY fig SYSTEM \"fig.gif\" NDATA gif><!ENTITY sub SYSTEM \"s.sgm\" SUBDOC>"
        "<!ATTLIST d pic ENTITY #IMPLIED>]>";
    write("fig.gif", "GIF");
    auto tokens = run(dtd + "<d>a&sd;b&pi;&fig;&sub;</d>");
    // SDATA text is wrapped in 31/32, PI text in 25/26, and an NDATA entity in 29/30 around the
    // file's bytes. A SUBDOC entity comes as a reference token whose attributes give its name and
    // identifiers.
    EXPECT_EQ(content(tokens), "1 [D]\n4 [a]\n4 [[S]]\n4 [b]\n4 [go]\n4 [GIF]\n5 [#SUBDOC] { sd.ent='sub' sd.pub='' "
                               "sd.sys='s.sgm'}\n2 [D]\n");
    std::string all = render(tokens);
    EXPECT_NE(all.find("31\n4 [[S]]\n32\n"), std::string::npos);
    EXPECT_NE(all.find("25\n4 [go]\n26\n"), std::string::npos);
    EXPECT_NE(all.find("29 [GIF]\n4 [GIF]\n30\n"), std::string::npos);
    // Expansion can be switched off for SDATA, PI and NDATA, each returning 1, but not for SYSTEM,
    // which returns 0. An ENTITY attribute then gains the entity's and its notation's identifiers,
    // and the NDATA reference token carries the same details.
    tokens = run(dtd + "<d pic=fig>a&sd;&pi;&fig;</d>", [](_Tok* t) {
        EXPECT_EQ(TOKsetExpand(t, SDCL_SDATA, 0), 1);
        EXPECT_EQ(TOKsetExpand(t, SDCL_PI, 0), 1);
        EXPECT_EQ(TOKsetExpand(t, SDCL_NDATA, 0), 1);
        EXPECT_EQ(TOKsetExpand(t, SDCL_SYSTEM, 0), 0);
    });
    EXPECT_EQ(content(tokens),
              "1 [D] {PIC=fig nd.ent='fig' nd.pub='' nd.sys='fig.gif' nn.not='GIF' nn.pub='-//X//NOTATION GIF//EN' "
              "nn.sys=''}\n4 [a]\n5 [sd]\n5 [pi]\n5 [#NDATA] { nd.ent='fig' nd.pub='' nd.sys='fig.gif' nn.not='GIF' "
              "nn.pub='-//X//NOTATION GIF//EN' nn.sys=''}\n2 [D]\n");
    // The whole second run leaves one report, 6015.
    EXPECT_EQ(numbers(), std::vector<int>({6015}));
}

TEST(TokEntities, ControlZEndsTheFileAndNulsBecomeSpaces) {
    // A control-Z inside the data is kept. The run of control-Z, blank and newline at the very end
    // of the input is dropped with no report.
    auto tokens = run(std::string("<a>x\x1Ay</a>") + "\x1A\x1A \n\x1A");
    EXPECT_EQ(content(tokens), "1 [A]\n4 [x\x1Ay]\n2 [A]\n");
    EXPECT_TRUE(reports().empty());
    // A long run of control-Z followed by other data is read in one pass: every control-Z of the run is
    // ordinary, judged without reading the rest of the input again for each (that took hours).
    std::string zs(4 << 20, '\x1A');
    tokens = run("<a>" + zs + "y</a>");
    std::string data = content(tokens);
    EXPECT_EQ((size_t)std::count(data.begin(), data.end(), '\x1A'), zs.size());
    EXPECT_NE(data.find("y]\n2 [A]\n"), std::string::npos);
    // The explicit length 10 keeps the embedded NUL in the string. The NUL becomes a blank and
    // reports 4592.
    tokens = run(std::string("<a>x\0y</a>", 10));
    EXPECT_EQ(content(tokens), "1 [A]\n4 [x y]\n2 [A]\n");
    EXPECT_EQ(numbers(), std::vector<int>({4592}));
}

TEST(TokEntities, ExternalSubsetIsReadAfterTheInternalOne) {
    init();
    mkdir("dtd", 0755);
    write("dtd/main.dtd",
          "<!ENTITY who \"external\"><!ENTITY % part SYSTEM \"part.mod\">%part;"
          "<!ELEMENT d - - (#PCDATA)>");
    write("dtd/part.mod", "<!ENTITY where \"beside the DTD\">");
    // The internal subset is read first, so its "who" is defined before the external one and keeps
    // "internal". The external %part; reference pulls in part.mod, which defines "where".
    auto tokens = run("<!DOCTYPE d SYSTEM \"dtd/main.dtd\" [<!ENTITY who \"internal\">]><d>&who; &where;</d>");
    EXPECT_EQ(content(tokens), "1 [D]\n4 [internal beside the DTD]\n2 [D]\n");
    EXPECT_TRUE(reports().empty());
    // Text left at the end of the external subset is data of the subset: reported there, and neither the
    // start of the instance nor content of the document.
    write("dtd/stray.dtd", "<!ELEMENT d - - (#PCDATA)>\nstray");
    // The case runs with and without an internal subset. Either way "stray" comes as data before
    // the 24 token and reports 5515, and the instance tokens that follow are unchanged.
    for (const char* subset : {"", " [<!ENTITY e \"E\">]"}) {
        tokens = run(std::string("<!DOCTYPE d SYSTEM \"dtd/stray.dtd\"") + subset + "><d>x</d>");
        std::string all = render(tokens);
        EXPECT_NE(all.find("4 [stray]\n"), std::string::npos) << all;
        EXPECT_LT(all.find("4 [stray]\n"), all.find("24\n")) << all;
        EXPECT_EQ(all.substr(all.find("24\n")), "24\n1 [D]\n4 [x]\n2 [D]\n10\n") << subset;
        EXPECT_EQ(numbers(), std::vector<int>({5515})) << subset;
    }
}

TEST(TokEntities, PublicIdentifiersAreMappedThroughTheMapFile) {
    init();
    mkdir("ents", 0755);
    write("ents/sym.ent", "<!ENTITY star SDATA \"*\">");
    // getcwd with a null buffer allocates the path. setenv copies it, so it can be freed right
    // away. The map line refers to the directory through $TOKTESTDIR.
    char* cwd = getcwd(nullptr, 0);
    setenv("TOKTESTDIR", cwd, 1);
    free(cwd);
    write("map.txt", "# public identifiers\n-//TEST//ENTITIES Symbols//EN $TOKTESTDIR/ents/sym.ent\n");
    auto tokens = run("<!DOCTYPE d [<!ENTITY % sym PUBLIC \"-//TEST//ENTITIES Symbols//EN\">%sym;]><d>&star;</d>");
    EXPECT_EQ(content(tokens), "1 [D]\n4 [*]\n2 [D]\n");
    EXPECT_TRUE(reports().empty());
}

TEST(TokEntities, LocationAndEntityQueries) {
    init();
    _Tok* t = make();
    char name[TOK_ENTNAME_MAX];
    long chars = -1, line = -1;
    // With no document open, the query returns 0 with an empty name and a count of 0.
    EXPECT_EQ(TOK_ENTinqLoc(t, name, &chars, &line), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(chars, 0);
    write("d.sgm", "<!DOCTYPE d [<!ENTITY e \"<b>in\nside</b>\">]>\n<d>\n\n&e;</d>");
    ASSERT_TRUE(TOKopenDocument(t, "d.sgm"));
    char kw[KW], nm[NAME], attrs[ATTRS];
    int type;
    // The loop stops at <B>, which lies inside entity e. Two entities are then open: the document
    // and e.
    while ((type = TOKnext(t, kw, nm, attrs, &line)) != TOK_EOD)
        if (type == TOK_STARTTAG && !strcmp(nm, "B")) break;
    EXPECT_EQ(TOK_ENTinqDepth(t), 2);
    EXPECT_EQ(TOK_ENTinqLoc(t, name, &chars, nullptr), 1);
    EXPECT_STREQ(name, "e");
    // The three characters of "<b>" have been read so far. The length of e's text,
    // "<b>in\nside</b>", is 3 + 2 + 1 + 4 + 4 = 14.
    EXPECT_EQ(chars, 3);
    EXPECT_EQ(TOK_ENTinqLen(t), 14);
    EXPECT_EQ(TOKnext(t, kw, nm, attrs, &line), TOK_DATA);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(TOK_ENTsanity(t), 1);
    char kind[TOK_DESCR_MAX];
    EXPECT_STREQ(TOK_ENTtype2Name(t, 31, kind), "SDATA");
    reports().clear();
    // The dump reports 2526 once for each open entity.
    TOK_ENTdump(t);
    EXPECT_EQ(count(2526), 2);  // e and the document
    TOKdestroy(t);
}

// ---------------------------------------------------------------------------------------------------
// Marked sections

TEST(TokMarkedSections, KeywordsDecideHowContentIsRead) {
    struct Case {
        const char* section;
        const char* expected;
    };
    // IGNORE wins over INCLUDE in the same keyword list. Inside an ignored section, a nested
    // section and its own "]]>" are skipped along with everything else. CDATA leaves both tags and
    // references as data, while RCDATA expands references but not tags. A parameter entity can
    // supply the keyword, and an empty keyword list counts as INCLUDE.
    const Case cases[] = {
        {"<![ INCLUDE [<b>in</b>]]>", "20 kw=INCLUDE\n1 [B]\n4 [in]\n2 [B]\n21\n"},
        {"<![ IGNORE [<b>in</b>]]>", "20 kw=IGNORE\n16\n21\n"},
        {"<![ INCLUDE IGNORE [<b>in</b>]]>", "20 kw=IGNORE\n16\n21\n"},
        {"<![ IGNORE [a <![ INCLUDE [b]]> c]]>", "20 kw=IGNORE\n16\n21\n"},
        {"<![ CDATA [<b>&e;</b>]]>", "20 kw=CDATA\n4 [<b>&e;</b>]\n21\n"},
        {"<![ RCDATA [<b>&e;</b>]]>", "20 kw=RCDATA\n4 [<b>E</b>]\n21\n"},
        {"<![ TEMP [x]]>", "20 kw=TEMP\n4 [x]\n21\n"},
        {"<![ %k; [x]]>", "20 kw=IGNORE\n16\n21\n"},
        {"<![[x]]>", "20 kw=INCLUDE\n4 [x]\n21\n"},
    };
    for (const Case& c : cases) {
        auto tokens = run(std::string("<!DOCTYPE a [<!ENTITY e \"E\"><!ENTITY % k \"IGNORE\">]><a>") + c.section +
                          "</a>");
        std::string got = render(tokens);
        // "1 [A]\n" is six characters long, so the slice starts right after the first A start tag
        // and ends at the last A end tag.
        size_t from = got.find("1 [A]\n") + 6;
        size_t to = got.rfind("2 [A]\n");
        EXPECT_EQ(got.substr(from, to - from), c.expected) << c.section;
        EXPECT_TRUE(reports().empty()) << c.section;
    }
}

TEST(TokMarkedSections, Errors) {
    // An IGNORE section with no end reports 4566. A stray "]]>" in content reports 4537, and an
    // unknown keyword reports 4563.
    run("<a><![ IGNORE [never closed</a>");
    EXPECT_EQ(numbers(), std::vector<int>({4566}));
    run("<a>x]]>y</a>");
    EXPECT_EQ(numbers(), std::vector<int>({4537}));
    run("<a><![ BOGUS [x]]></a>");
    EXPECT_EQ(numbers(), std::vector<int>({4563}));
}

// ---------------------------------------------------------------------------------------------------
// Error reports

TEST(TokErrors, ReportsCarryClauseEntitiesAndText) {
    auto tokens = run("<!DOCTYPE d [<!ENTITY e \"<b>one\n</c>\">]>\n<d>\n&e;</d>");
    ASSERT_EQ(count(4586), 1);
    const Report* r = find(4586);
    EXPECT_NE(r->text.find("End tag C does not match an open element"), std::string::npos) << r->text;
    EXPECT_NE(r->extra.find("ISO 8879 clause 7.5"), std::string::npos) << r->extra;
    EXPECT_NE(r->extra.find("At line 2 of entity e"), std::string::npos) << r->extra;
    EXPECT_NE(r->extra.find("in line 4 of entity #DOCUMENT"), std::string::npos) << r->extra;
    EXPECT_NE(r->extra.find("\"<b>one&#RS;</c>\" ^ \"\""), std::string::npos) << r->extra;
    EXPECT_NE(r->extra.find("FQGI: D,B"), std::string::npos) << r->extra;
    // The path line is left out inside the declarations and kept, empty, once they have ended (the
    // external subset included), with no element open.
    write("ext.dtd", "<!ELEMENT d - - ANY>");
    // The unknown declaration's report, made inside the declarations, has no FQGI line. The report
    // for </x>, made after them, ends with an empty "FQGI: ", because no element is open yet.
    for (const char* doctype : {"<!DOCTYPE d [<!FOO>]>", "<!DOCTYPE d SYSTEM \"ext.dtd\" [<!FOO>]>"}) {
        run(std::string(doctype) + "\n</x><d></d>");
        ASSERT_EQ(numbers(), std::vector<int>({4508, 4586})) << doctype;
        EXPECT_EQ(reports()[0].extra.find("FQGI:"), std::string::npos) << reports()[0].extra;
        const std::string& extra = reports()[1].extra;
        EXPECT_EQ(extra.substr(extra.rfind('\n') + 1), "FQGI: ") << extra;
    }
}

TEST(TokErrors, EveryReportedNumberHasACatalogueEntry) {
    // The numbers the tokenizer reports, taken from its sources, each have a text in the error catalogue.
    std::string catalogue = readFile(std::string(TAVORIN_DATA_DIR) + "/config/C/errors.txt");
    std::set<int> entries;
    std::istringstream lines(catalogue);
    // Only catalogue lines that start with a digit count, and atoi takes the leading number as the
    // entry.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && isdigit((unsigned char)line[0])) entries.insert(atoi(line.c_str()));
    int checked = 0;
    for (const char* file : {"tok.cpp", "tokent.cpp", "tokdelim.cpp", "tokelem.cpp", "tokdcl.cpp", "sgmldecl.cpp"}) {
        std::string src = readFile(std::string(TAVORIN_SOURCE_DIR) + "/src/engine/" + file);
        ASSERT_FALSE(src.empty()) << file;
        // Each run of digits is taken in turn, and p moves to the end of the run so that no digit
        // is looked at twice.
        for (size_t p = 0; (p = src.find_first_of("0123456789", p)) != std::string::npos;) {
            size_t e = src.find_first_not_of("0123456789", p);
            std::string digits = src.substr(p, e - p);
            // A run counts only when it stands as a word of its own, so digits inside identifiers
            // or after a decimal point are skipped.
            bool word = (p == 0 || !isalnum((unsigned char)src[p - 1])) && src[p - 1] != '.';
            int n = atoi(digits.c_str());
            // Four-digit numbers of the catalogue ranges the tokenizer uses.
            if (word && digits.size() == 4 && ((n >= 2500 && n < 2600) || (n >= 4500 && n < 4600) ||
                                                (n >= 5500 && n < 5600) || (n >= 6000 && n < 6600))) {
                EXPECT_TRUE(entries.count(n)) << n << " in " << file;
                checked++;
            }
            p = e;
        }
    }
    // More than fifty matches shows that the sources were actually found and scanned.
    EXPECT_GT(checked, 50);
}

// ---------------------------------------------------------------------------------------------------
// Hostile input

TEST(TokSafety, BillionLaughsEndsWithAnError) {
    std::string dtd = "<!DOCTYPE d [<!ENTITY l0 \"ha\">";
    // Each level refers three times to the level below, so &l30; stands for 3^30 copies of "ha",
    // about 4.1e11 characters.
    for (int i = 1; i <= 30; i++)
        dtd += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) +
               ";&l" + std::to_string(i - 1) + ";\">";
    dtd += "]><d>&l30;</d>";
    long dataChars = 0;
    // The nesting test passes its depth as the first argument. Here only the second argument, a
    // bound of one million characters, is nonzero, and the expansion must stop below it with a
    // single 4511.
    auto tokens = run(dtd, [](_Tok* t) { TOKsetEntityLimits(t, 0, 1000000); });
    for (const Token& k : tokens) dataChars += k.type == TOK_DATA ? (long)k.name.size() : 0;
    EXPECT_EQ(tokens.back().type, TOK_EOD);
    EXPECT_EQ(count(4511), 1);
    EXPECT_LE(dataChars, 1000000);
#ifndef __SANITIZE_ADDRESS__
    // The default bound holds too. Reading its 32 MiB takes long under the sanitizers, where the smaller
    // bound above shows the same mechanism.
    tokens = run(dtd);
    EXPECT_EQ(tokens.back().type, TOK_EOD);
    EXPECT_EQ(count(4511), 1);
#endif
}

TEST(TokSafety, NestingDepthIsBounded) {
    std::string dtd = "<!DOCTYPE d [<!ENTITY e0 \"deep\">";
    // &e60; opens 61 nested entities, e60 down to e0. The first run expects that to pass the
    // default bound once (4510). With 100 as the first argument, the chain reaches "deep" with no
    // report.
    for (int i = 1; i <= 60; i++)
        dtd += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    dtd += "]><d>&e60;</d>";
    auto tokens = run(dtd);
    EXPECT_EQ(count(4510), 1);
    EXPECT_EQ(tokens.back().type, TOK_EOD);
    tokens = run(dtd, [](_Tok* t) { TOKsetEntityLimits(t, 100, 0); });
    EXPECT_EQ(count(4510), 0);
    EXPECT_NE(content(tokens).find("4 [deep]"), std::string::npos);
}

TEST(TokSafety, ElementNestingIsBounded) {
    // Every level adds an inclusion and an exclusion of its own to what it inherits.
    const std::string dtd =
        "<!DOCTYPE d [<!ELEMENT d - - ANY +(i) -(x)><!ELEMENT e - - ANY +(j) -(y)><!ELEMENT (x|i) - - ANY>]><d>";
    std::string deep, ends;
    // Even values of i give <e> and odd ones give <d>. The end tags are built in reverse, so each
    // closes the matching level.
    for (int i = 0; i < 1500; i++) {
        deep += i % 2 ? "<d>" : "<e>";
        ends = (i % 2 ? "</d>" : "</e>") + ends;
    }
    // Past the bound the document is reported once and read no further: neither the deeper start tags
    // nor the end tags that would then match nothing are reported again.
    auto tokens = run(dtd + deep + "text" + ends + "</d>");
    EXPECT_EQ(numbers(), std::vector<int>({4515}));
    EXPECT_EQ(tokens.back().type, TOK_EOD);
    EXPECT_EQ(content(tokens).find("text"), std::string::npos);
    // Below the bound the inherited exclusions still hold at every level.
    tokens = run(dtd + deep.substr(0, 1500) + "<x><i>in</i>");
    EXPECT_EQ(numbers(), std::vector<int>({4585}));
    EXPECT_NE(content(tokens).find("1 [X]\n1 [I]\n4 [in]\n2 [I]\n"), std::string::npos);
}

TEST(TokSafety, ExternalEntitiesCanBeSwitchedOff) {
    write("secret.txt", "TOPSECRET");
    write("x.dtd", "<!ENTITY leak SYSTEM \"secret.txt\">");
    // With external entities off (the call returns 1), both the external subset and the SYSTEM
    // entity are refused with 4513 each. None of the file's text appears in any token.
    auto tokens = run("<!DOCTYPE d SYSTEM \"x.dtd\" [<!ENTITY f SYSTEM \"secret.txt\">]><d>&f;</d>",
                      [](_Tok* t) { EXPECT_EQ(TOKsetExternalEntities(t, 0), 1); });
    EXPECT_EQ(render(tokens).find("TOPSECRET"), std::string::npos) << render(tokens);
    EXPECT_EQ(count(4513), 2);  // the external subset and the file entity
    EXPECT_EQ(content(tokens), "1 [D]\n2 [D]\n");
}

TEST(TokSafety, LongNamesAndLiteralsAreCut) {
    std::string longName(200, 'n');
    // A 200-character name is cut to 63 upper-case characters in both the start tag and the end
    // tag, reporting 4587 each time.
    auto tokens = run("<" + longName + ">x</" + longName + ">", {}, 64, 64);
    EXPECT_EQ(content(tokens), "1 [" + std::string(63, 'N') + "]\n4 [x]\n2 [" + std::string(63, 'N') + "]\n");
    EXPECT_EQ(numbers(), std::vector<int>({4587, 4587}));
    std::string text(200, 't');
    // The entity literal is 401 characters against a 64-byte bound. It reports 4590 and then 4591,
    // and reading still reaches the end.
    tokens = run("<!DOCTYPE d [<!ENTITY e \"" + text + " " + text + "\">]><d>&e;</d>", {}, 64, 64);
    EXPECT_EQ(numbers(), std::vector<int>({4590, 4591}));
    EXPECT_EQ(tokens.back().type, TOK_EOD);
}

TEST(TokSafety, SaveDirectoryProbeAndCopy) {
    init();
    mkdir("save", 0755);
    _Tok* t = make();
    // A file already under the probe's name is neither used nor removed.
    write("save/TOK_temp", "keep");
    reports().clear();
    EXPECT_EQ(TOKsetSaveDir(t, "save", "made"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({6536}));
    EXPECT_EQ(readFile("save/TOK_temp"), "keep");
    unlink("save/TOK_temp");
    // An empty directory name is refused. Once the probe name is free the call succeeds and leaves
    // no probe file behind.
    EXPECT_EQ(TOKsetSaveDir(t, "", "made"), 0);
    EXPECT_EQ(TOKsetSaveDir(t, "save", "made"), 1);
    struct stat st;
    EXPECT_NE(stat("save/TOK_temp", &st), 0);
    reports().clear();
    // A second save directory is refused with 6534 while one is set.
    EXPECT_EQ(TOKsetSaveDir(t, "save", "again"), 0);
    EXPECT_EQ(numbers(), std::vector<int>({6534}));
    write("doc.sgm", "<!-- c --><a>x<?XOL:maker>y<b><?@tag-pi>z</b></a>\n");
    ASSERT_TRUE(TOKopenDocument(t, "doc.sgm"));
    // drain's fourth argument, "caller", is the text written in place of the instruction delivered
    // with <b>.
    auto tokens = drain(t, NAME, ATTRS, "caller");
    // Text holding ">" is refused by TOKwritePI.
    EXPECT_EQ(TOKwritePI(t, "a>b"), 0);
    TOKcloseDocument(t);
    // Maker instructions and instructions delivered with a tag are not copied; the caller's text is.
    EXPECT_EQ(readFile("save/doc.sgm"), "<!-- c --><?XOL:made><a>xy<b><?@caller>z</b></a>\n");
    bool delivered = false;
    // The start tag for B must carry "tag-pi" as its instruction, even though the copy holds
    // "caller" there.
    for (const Token& k : tokens) delivered |= k.type == TOK_STARTTAG && k.name == "B" && k.pi == "tag-pi";
    EXPECT_TRUE(delivered) << render(tokens);
    TOKdestroy(t);
}

}  // namespace
