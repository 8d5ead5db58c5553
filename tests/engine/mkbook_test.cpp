// The book compiler: trees written and read back through the element-tree reader, for a generated book of
// about 100,000 elements and for the sample books read with the tokenizer; plain and Huffman-coded twins;
// the mkbook program itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/et.h"
#include "engine/etwrite.h"
#include "engine/index.h"
#include "fixtures/books/bookgen.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class Mkbook : public BookTest {};

// Both books hold the same elements; every text node gives the same bytes.
void expectSameText(_Et* a, _Et* b) {
    long count = ETgetNumElements(a, 1);
    ASSERT_EQ(count, ETgetNumElements(b, 1));
    long texts = 0;
    for (eid e = 1; e <= (eid)count; e++) {
        if (ETgetElementType(a, e) != ET_KIND_TEXT) continue;
        std::string x = ETgetText(a, e);
        const char* y = ETgetText(b, e);
        ASSERT_NE(y, nullptr) << e;
        ASSERT_EQ(x, y) << e;
        texts++;
    }
    EXPECT_GT(texts, 0);
}

TEST_F(Mkbook, GeneratedBookRoundTrip) {
    _EtwTree* t = bookgen::tree(100000);
    ASSERT_GE(ETWnodeCount(t), 100000);
    EtwOptions plain{}, coded{};
    coded.huffman = 1;
    std::string a = writeBook(t, "gen-plain", plain);
    std::string b = writeBook(t, "gen-coded", coded);
    // The book reaches every way of storing a link that does not fit in 16 bits.
    std::string edr = readFile(bookFile(a, "book", "edr"));
    uint32_t seen = 0;
    for (eid e = 1; e <= (eid)ETWnodeCount(t); e++) seen |= get32(edr, recordAt(e, 8));
    EXPECT_EQ(seen & 0x31000000u, 0x31000000u);   // flags 24, 28 and 29
    _Et* p = ETnew(a.c_str(), "book");
    _Et* h = ETnew(b.c_str(), "book");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(expectSameTree(p, t), ETWnodeCount(t));
    EXPECT_EQ(expectSameTree(h, t), ETWnodeCount(t));
    expectSameText(p, h);
    // The coded twin is smaller.
    EXPECT_LT(readFile(bookFile(b, "book", "dat")).size(), readFile(bookFile(a, "book", "dat")).size());
    EXPECT_TRUE(errors().empty());
    ETdestroy(p);
    ETdestroy(h);
    ETWdestroyTree(t);
}

TEST_F(Mkbook, GeneratedSgmlThroughTheTokenizer) {
    _EtwTree* generated = bookgen::tree(100000, 11);
    std::string dir = scratch("gen-sgml");
    std::string path = dir + "/gen.sgm";
    writeFile(path, bookgen::sgml(generated));
    int markupErrors = -1;
    _EtwTree* t = ETWreadSgml(path.c_str(), dir.c_str(), "gen", 0, &markupErrors);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(markupErrors, 0);
    // The same elements as generated (text may differ in blanks, which the tokenizer normalises).
    long elements = 0, generatedElements = 0;
    for (EtwNode n = 1; n <= (EtwNode)ETWnodeCount(t); n++) elements += ETWkind(t, n) == ETW_ELEMENT;
    for (EtwNode n = 1; n <= (EtwNode)ETWnodeCount(generated); n++) generatedElements += ETWkind(generated, n) == ETW_ELEMENT;
    EXPECT_EQ(elements, generatedElements);
    EtwOptions plain{}, coded{};
    coded.huffman = 1;
    std::string a = writeBook(t, "gen-tok-plain", plain);
    std::string b = writeBook(t, "gen-tok-coded", coded);
    _Et* p = ETnew(a.c_str(), "book");
    _Et* h = ETnew(b.c_str(), "book");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ETgetDtd(p), "BOOK");
    EXPECT_EQ(expectSameTree(p, t), ETWnodeCount(t));
    EXPECT_EQ(expectSameTree(h, t), ETWnodeCount(t));
    expectSameText(p, h);
    ETdestroy(p);
    ETdestroy(h);
    ETWdestroyTree(t);
    ETWdestroyTree(generated);
}

// SGML written of a compiled book parses again to the same text against the document type it was compiled
// with: an element declared with content but empty where it is used keeps its end tag, one declared EMPTY
// has none (the book's tag file records which), and the text's "<" and "&" stay text.
TEST_F(Mkbook, SgmlOfTheBookParsesAgain) {
    std::string dir = scratch("reparse");
    writeFile(dir + "/doc.dtd",
              "<!ELEMENT doc - - (p+)>\n<!ELEMENT p - O (#PCDATA | anchor | br)*>\n"
              "<!ELEMENT anchor - - (#PCDATA)>\n<!ATTLIST anchor id ID #IMPLIED>\n<!ELEMENT br - O EMPTY>\n");
    const std::string body = "<DOC><P> First <ANCHOR ID=\"A1\"></ANCHOR> text <BR> more &#60;bf> &#38;etago;bf>.</P>\n</DOC>\n";
    writeFile(dir + "/doc.sgm", "<!DOCTYPE doc SYSTEM \"doc.dtd\">\n" + body);
    std::string sgml[2];
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        int markupErrors = -1;
        std::string path = dir + (pass ? "/again.sgm" : "/doc.sgm");
        _EtwTree* t = ETWreadSgml(path.c_str(), dir.c_str(), "doc", 0, &markupErrors);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(markupErrors, 0);
        std::string dbase = writeBook(t, pass ? "again" : "first");
        ETWdestroyTree(t);
        std::string tags = readFile(bookFile(dbase, "book", "tag"));
        EXPECT_NE(tags.find("\n#EMPTY BR\n"), std::string::npos) << tags;
        _Et* et = ETnew(dbase.c_str(), "book");
        ASSERT_NE(et, nullptr);
        char* got = ETdupAllSgml(et, 2, 10000);
        ASSERT_NE(got, nullptr);
        sgml[pass] = got;
        OSfree(got);
        ETdestroy(et);
        EXPECT_NE(sgml[pass].find("<ANCHOR ID=\"A1\"></ANCHOR>"), std::string::npos) << sgml[pass];
        EXPECT_EQ(sgml[pass].find("</BR>"), std::string::npos) << sgml[pass];
        EXPECT_NE(sgml[pass].find("more &#60;bf> &#38;etago;bf>."), std::string::npos) << sgml[pass];
        writeFile(dir + "/again.sgm", "<!DOCTYPE doc SYSTEM \"doc.dtd\">\n" + sgml[pass]);
    }
    // The same markup and text; only the line ends written between elements add blanks.
    auto squeezed = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            bool blank = c == ' ' || c == '\n';
            if (!blank || out.empty() || out.back() != ' ') out += blank ? ' ' : c;
        }
        return out;
    };
    EXPECT_EQ(squeezed(sgml[1]), squeezed(sgml[0]));
}

TEST_F(Mkbook, SampleBooksRoundTrip) {
    for (const char* name : {"manual", "travel", "cookbook"}) {
        SCOPED_TRACE(name);
        _EtwTree* t = readSample(name);
        ASSERT_NE(t, nullptr);
        EtwToc tocs[] = {{"toc", 90, "BOOK,CHAPTER,SECTION", "TITLE"}, {"tochtml", 8, "BOOK,CHAPTER,SECTION", nullptr}};
        EtwOptions plain{}, coded{};
        plain.tocs = coded.tocs = tocs;
        plain.tocCount = coded.tocCount = 2;
        coded.huffman = 1;
        std::string a = writeBook(t, std::string(name) + "-plain", plain, name);
        std::string b = writeBook(t, std::string(name) + "-coded", coded, name);
        _Et* p = ETnew(a.c_str(), name);
        _Et* h = ETnew(b.c_str(), name);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(ETgetDtd(p), "BOOK");
        EXPECT_STREQ(ETgetShortType(p, 2), "BOOK");
        EXPECT_GT(expectSameTree(p, t), 100);
        expectSameTree(h, t);
        expectSameText(p, h);
        // The contents: the book is entry 0 with the chapters below it, each with its title.
        ASSERT_EQ(ETopenTdir(h, "toc"), 1);
        ETenableTocCache(h, 1);
        eid element = 0;
        int level = 0;
        ASSERT_EQ(ETgetTocElement(h, 0, &element, &level), 1);
        EXPECT_EQ(element, 2u);
        EXPECT_EQ(level, 1);
        long chapter = ETgetTocFirstChild(h, 0);
        ASSERT_GT(chapter, 0);
        ASSERT_EQ(ETgetTocElement(h, chapter, &element, &level), 1);
        EXPECT_STREQ(ETgetShortType(h, element), "CHAPTER");
        EXPECT_EQ(level, 2);
        eid bearer = ETgetTitleBearer(h, chapter);
        EXPECT_EQ(ETgetParent(h, bearer), element);
        EXPECT_STREQ(ETgetShortType(h, bearer), "TITLE");
        ASSERT_EQ(ETopenTdir(h, "tochtml"), 1);
        EXPECT_EQ(ETgetTocFirstChild(h, 0), 1);
        EXPECT_TRUE(errors().empty());
        ETdestroy(p);
        ETdestroy(h);
        ETWdestroyTree(t);
    }
}

// A long run of Shift-JIS text without blanks is split between characters, never inside one.
TEST_F(Mkbook, LongTwoByteTextIsSplitBetweenCharacters) {
    // One single-byte character, then kanji: every two-byte character starts at an odd offset, so a cut at
    // a fixed even length would fall inside one. Kanji with a trail byte below 0x80 come now and then.
    std::string text = "x";
    for (int i = 0; text.size() < 3 * ETW_TEXT_PIECE; i++) text += i % 97 == 0 ? "\x89\x40" : "\x88\x9f";
    _EtwTree* t = ETWnewTree("BOOK");
    ETWsetCodeset(t, 8);
    EtwNode p = ETWaddElement(t, ETWaddElement(t, 1, "BOOK", nullptr), "P", nullptr);
    ETWaddText(t, p, text.data(), (long)text.size());
    EtwOptions o{};
    o.codeset = 8;
    o.twoByte = 1;
    o.huffman = 1;
    std::string dbase = writeBook(t, "sjis", o);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    std::string joined;
    int nodes = 0;
    for (eid e = ETgetFChild(et, 3); e; e = ETgetRSister(et, e), nodes++) {
        const char* piece = ETgetText(et, e);
        ASSERT_NE(piece, nullptr);
        std::string s(piece);
        EXPECT_LE(s.size(), (size_t)ETW_TEXT_PIECE);
        // Every lead byte has its trail byte in the same node.
        for (size_t i = 0; i < s.size(); i++) {
            unsigned char c = (unsigned char)s[i];
            if ((c >= 0x81 && c <= 0x9f) || c >= 0xe0) {
                ASSERT_LT(i + 1, s.size()) << "node " << e << " ends inside a character";
                i++;
            }
        }
        joined += s;
    }
    EXPECT_GE(nodes, 3);
    EXPECT_EQ(joined, text);
    ETdestroy(et);
    ETWdestroyTree(t);
}

// Attribute strings and texts of every length, beside and past the blocks the tree keeps bytes in, stay
// whole while more are added; the plain data file holds them all in element order after its header, also
// past the writer's batches of pieces.
TEST_F(Mkbook, NodeBytesOfEveryLengthStayWholeAndReachTheDataFile) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    std::vector<std::pair<EtwNode, std::string>> held;   // node, its attribute string or text
    std::string data = "#EDIR DATA#\ndoctype=\"BOOK\"";
    // A long string first, while the tree's blocks are still small.
    const size_t lengths[] = {40000, 0, 1, 15, 100, 16383, 16384, 16385, 30000, 65530, 7, 65530, 65530, 2};
    char fill = 'a';
    for (size_t length : lengths) {
        std::string attrs = length ? "ID=\"" + std::string(length - 1, fill) + "\"" : "";
        EtwNode e = ETWaddElement(t, book, "PART", attrs.c_str());
        std::string text(std::min(length, (size_t)ETW_TEXT_PIECE), (char)(fill - 32));
        EtwNode x = ETWaddText(t, e, text.c_str(), (long)text.size());
        held.push_back({e, attrs});
        data += attrs;
        if (x) held.push_back({x, text});
        data += text;
        fill = fill == 'z' ? 'a' : (char)(fill + 1);
    }
    for (int i = 0; i < 1500; i++) {
        std::string attrs = "N=\"" + std::to_string(i) + "\"";
        held.push_back({ETWaddElement(t, book, "P", attrs.c_str()), attrs});
        data += attrs;
    }
    // One string longer than the file can hold, kept by the tree all the same (the writer refuses it).
    _EtwTree* large = ETWnewTree("BOOK");
    std::string huge = "ID=\"" + std::string(300000, 'q') + "\"";
    EtwNode hugeNode = ETWaddElement(large, 1, "BOOK", huge.c_str());
    EtwNode after = ETWaddElement(large, hugeNode, "P", "N=\"1\"");
    EXPECT_EQ(ETWattrs(large, hugeNode), huge);
    EXPECT_STREQ(ETWattrs(large, after), "N=\"1\"");
    ETWdestroyTree(large);

    for (const auto& h : held) {
        SCOPED_TRACE(h.first);
        if (ETWkind(t, h.first) == ETW_TEXT) {
            long length = -1;
            const char* text = ETWdata(t, h.first, &length);
            ASSERT_EQ(length, (long)h.second.size());
            EXPECT_EQ(std::string(text), h.second);   // ends with its NUL
            EXPECT_STREQ(ETWattrs(t, h.first), "");
        } else {
            EXPECT_EQ(std::string(ETWattrs(t, h.first)), h.second);
            long length = -1;
            EXPECT_STREQ(ETWdata(t, h.first, &length), "");
            EXPECT_EQ(length, 0);
        }
    }
    std::string dbase = writeBook(t, "every-length");
    EXPECT_TRUE(readFile(bookFile(dbase, "book", "dat")) == data);
    ETWdestroyTree(t);
}

// A data file that cannot be made is reported (6180) and fails the book, plain or Huffman-coded.
TEST_F(Mkbook, DataFileThatCannotBeMadeIsReported) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=\"b\"");
    ETWaddText(t, book, "Some text.", 10);
    for (int huffman = 0; huffman <= 1; huffman++) {
        SCOPED_TRACE(huffman);
        std::string dbase = scratch(huffman ? "no-dat-coded" : "no-dat-plain");
        // A folder where the data file would go.
        std::string xol = dbase + "/books/book/xol";
        ASSERT_EQ(system(("mkdir -p " + xol + "/book.dat").c_str()), 0);
        EtwOptions o{};
        o.huffman = huffman;
        errors().clear();
        EXPECT_EQ(ETWwriteBook(t, dbase.c_str(), "book", &o), 0);
        EXPECT_TRUE(reported(6180));
    }
    ETWdestroyTree(t);
}

// Values that the files cannot hold are refused with the writer's errors, never written cut.
TEST_F(Mkbook, WriterRefusesWhatTheFilesCannotHold) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    for (int i = 0; i < 300; i++) ETWaddElement(t, book, "SECTION", nullptr);
    _EtwTree* longAttrs = ETWnewTree("BOOK");
    ETWaddElement(longAttrs, 1, "BOOK", ("ID=\"" + std::string(70000, 'a') + "\"").c_str());
    _EtwTree* rootOnly = ETWnewTree("BOOK");
    EtwToc oddSize{"toc", 7, "section", nullptr};
    EtwToc noName{nullptr, 8, "section", nullptr};
    EtwToc tooWide{"toc", 6, "book,section", nullptr};   // BOOK's subtree holds 301 entries
    struct Case {
        const char* what;
        _EtwTree* tree;
        const EtwToc* toc;
        int error;
    } cases[] = {
        {"entry size 7", t, &oddSize, 6183},
        {"contents without a name", t, &noName, 6180},
        {"subtree count past one byte", t, &tooWide, 6182},
        {"attribute string past 16 bits", longAttrs, nullptr, 6181},
        {"no element but the root", rootOnly, nullptr, 6181},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EtwOptions o{};
        o.tocs = c.toc;
        o.tocCount = c.toc ? 1 : 0;
        errors().clear();
        EXPECT_EQ(ETWwriteBook(c.tree, scratch("refused").c_str(), "book", &o), 0);
        EXPECT_TRUE(reported(c.error));
    }
    // The same book with an 8-byte contents file is written.
    tooWide.entrySize = 8;
    EtwOptions o{};
    o.tocs = &tooWide;
    o.tocCount = 1;
    std::string dbase = writeBook(t, "wide");
    EXPECT_EQ(ETWwriteBook(t, dbase.c_str(), "book", &o), 1);
    ETWdestroyTree(t);
    ETWdestroyTree(longAttrs);
    ETWdestroyTree(rootOnly);
}

// The text of a tree as the book keeps it: text nodes in document order, "|" between them, "&NAME;" for an
// SDATA reference.
std::string treeText(_EtwTree* t) {
    std::string out;
    for (EtwNode n = 1; n <= (EtwNode)ETWnodeCount(t); n++) {
        int kind = ETWkind(t, n);
        if (kind != ETW_TEXT && kind != ETW_SDATA) continue;
        if (!out.empty()) out += "|";
        if (kind == ETW_TEXT) {
            long length = 0;
            const char* data = ETWdata(t, n, &length);
            out.append(data ? data : "", data ? (size_t)length : 0);
        } else {
            out += "&" + std::string(ETWattrs(t, n)) + ";";
        }
    }
    return out;
}

// Line ends reach the text of the elements named verbatim, and of everything inside them, as the source
// has them; running text keeps its lines joined by blanks, as before.
TEST_F(Mkbook, VerbatimElementsKeepTheirLines) {
    const std::string dtd =
        "<!DOCTYPE doc [<!ELEMENT doc - - (p|verb)*> <!ELEMENT (p|verb) - - (#PCDATA|bf)*>"
        " <!ELEMENT bf - - (#PCDATA)> <!ENTITY lt SDATA \"[lt    ]\">]>\n<doc>\n";
    struct Case {
        const char *body, *verbatim, *text;
    } cases[] = {
        {"<verb>\nline one\nline two\nline three\n</verb>", "verb", "line one\nline two\nline three"},
        {"<verb>\nline one\nline two\nline three\n</verb>", "", "line one line two line three"},
        {"<verb>\nline one\nline two\n</verb>", "p,VERB", "line one\nline two"},
        {"<p>\nline one\nline two\n</p>", "verb", "line one line two"},
        // Blank lines, indentation and tabs stay; a record end of a CR LF source is one line feed.
        {"<verb>a\n\n  b\n\tc</verb>", "verb", "a\n\n  b\n\tc"},
        {"<verb>\r\na\r\nb\r\n</verb>", "verb", "a\nb"},
        {"<p>\r\na\r\n\tb\r\n</p>", "verb", "a  b"},
        // Inside a verbatim element, its children's text and the line end before a reference stay too.
        {"<verb>if <bf>x</bf>\n  then\n&lt;y></verb>", "verb", "if |x|\n  then\n|&name=\"lt\";|y>"},
        {"<p>if <bf>x</bf>\n  then\n&lt;y></p>", "verb", "if |x|   then |&name=\"lt\";|y>"},
        {"<p>a <bf>x\ny</bf></p><verb>b\nc</verb>", "bf", "a |x\ny|b c"},
    };
    std::string dir = scratch("verbatim");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body) + " verbatim " + c.verbatim);
        std::string path = dir + "/doc.sgm";
        writeFile(path, dtd + c.body + "\n</doc>\n");
        int markupErrors = -1;
        _EtwTree* t = ETWreadSgmlFiles(path.c_str(), dir.c_str(), "doc", 0, &markupErrors, nullptr, nullptr, c.verbatim);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(markupErrors, 0);
        EXPECT_EQ(treeText(t), c.text);
        ETWdestroyTree(t);
    }
}

// Runs mkbook with arguments; its exit status.
int mkbook(const std::string& arguments) {
    std::string command = std::string(TAVORIN_BINARY_DIR) + "/tools/mkbook/mkbook " + arguments + " 2>/dev/null";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Mkbook, CommandLine) {
    std::string samples = std::string(TAVORIN_SOURCE_DIR) + "/samples";
    std::string dbase = scratch("cli");
    ASSERT_EQ(mkbook("-huffman -revision 3 -date 99 -toc toc:10:BOOK,CHAPTER,SECTION -entities " + samples + " " +
                     samples + "/books/travel/travel.sgm " + dbase + " travel"),
              0);
    _Et* et = ETnew(dbase.c_str(), "travel");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetFlags(et, 0) & 1, 1);
    EXPECT_EQ(ETgetRevision(et, 0), 3);
    EXPECT_EQ(ETgetCreationDate(et), 99);
    EXPECT_EQ(ETopenTdir(et, "toc"), 1);
    EXPECT_EQ(EToptimalTocTraversalOrder(et), 0);
    ETdestroy(et);
    EXPECT_EQ(mkbook("-toc toc " + samples + "/books/travel/travel.sgm " + dbase + " travel"), 2);
    EXPECT_EQ(mkbook(samples + "/books/travel/travel.sgm " + dbase), 2);
    EXPECT_EQ(mkbook(dbase + "/missing.sgm " + dbase + " missing"), 1);
    // A document with markup errors is not compiled.
    writeFile(dbase + "/bad.sgm", "<A><B></C></A>\n");
    EXPECT_EQ(mkbook(dbase + "/bad.sgm " + dbase + " bad"), 1);

    // -verbatim: the lines of the named element reach the book; its index finds the words across them.
    writeFile(dbase + "/lines.sgm", "<!DOCTYPE doc [<!ELEMENT doc - - (verb)> <!ELEMENT verb - - (#PCDATA)>]>\n"
                                    "<doc><verb>\nline one\nline two\n</verb></doc>\n");
    for (const std::string& option : {std::string(), std::string("-verbatim VERB ")}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(mkbook(option + dbase + "/lines.sgm " + dbase + " lines"), 0);
        _Et* lines = ETnew(dbase.c_str(), "lines");
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(ETgetElementType(lines, 4), ET_KIND_TEXT);
        EXPECT_STREQ(ETgetText(lines, 4), option.empty() ? "line one line two" : "line one\nline two");
        _Index* index = INDEXnew(nullptr, (dbase + "/books/lines/index").c_str(), 0, lines);
        ASSERT_NE(index, nullptr);
        int flags = 0;
        _IndexQuery* q = INDEXnewQuery(index, "\"one line\"", &flags);
        EXPECT_EQ(q ? INDEXgetTotalFreq(q) : -1, 1);
        INDEXdestroyQuery(q);
        INDEXdestroy(index);
        ETdestroy(lines);
    }
}

// A revision names an element tree: a book compiled again keeps its revision while every element stays
// where it was (only text changed), gets back the number a tree had when it is compiled back to it, and a
// number no tree of the book had when its tree is new; an explicit -revision wins, and later compiles go
// on from it.
TEST_F(Mkbook, ARevisionNamesTheElementTree) {
    std::string dbase = scratch("rev");
    std::string doc = dbase + "/doc.sgm";
    const std::string dtd = "<!DOCTYPE D [<!ELEMENT D - - (P*)><!ELEMENT P - - (#PCDATA)>]>\n";
    const char* two = "<D><P>one</P><P>two</P></D>";
    const char* three = "<D><P>new</P><P>one</P><P>two</P></D>";
    const char* one = "<D><P>one</P></D>";
    struct Step {
        const char* text;  // the document's elements
        const char* options;
        long revision;
    };
    const Step steps[] = {
        {two, "", 0},
        {two, "", 0},                                     // the same book again
        {"<D><P>one, changed</P><P>two</P></D>", "", 0},  // text only
        {three, "", 1},                                   // a paragraph before the others
        {three, "", 1},
        {two, "", 0},                                     // back to the first tree, and forth
        {three, "", 1},
        {two, "-revision 7", 7},                          // the author's number wins
        {two, "", 7},
        {one, "", 8},                                     // a new tree: above every number given
        {three, "", 1},
        {two, "", 7},                                     // the number the tree was given last
        {two, "-revision 1", 1},                          // taken from the tree that had it
        {three, "", 9},
        {one, "", 8},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.text) + " " + step.options);
        writeFile(doc, dtd + step.text + "\n");
        ASSERT_EQ(mkbook(std::string(step.options) + " " + doc + " " + dbase + " doc"), 0);
        _Et* et = ETnew(dbase.c_str(), "doc");
        ASSERT_NE(et, nullptr);
        EXPECT_EQ(ETgetRevision(et, 0), step.revision);
        ETdestroy(et);
    }
    // A list of earlier trees that cannot be read leaves the book as it was: a new tree could otherwise be
    // given a number another tree had.
    std::string revs = dbase + "/books/doc/xol/doc.revs";
    ASSERT_NE(readFile(revs), "");
    for (const char* damage : {"#EDIR REVS#\n3 beef\n", "not a list\n", "folder"}) {
        SCOPED_TRACE(damage);
        std::string kept = readFile(revs);
        if (std::string(damage) == "folder") {
            ASSERT_EQ(rename(revs.c_str(), (revs + ".kept").c_str()), 0);
            ASSERT_EQ(mkdir(revs.c_str(), 0755), 0);
        } else {
            writeFile(revs, damage);
        }
        writeFile(doc, dtd + two + "\n");
        EXPECT_EQ(mkbook(doc + " " + dbase + " doc"), 1);
        _Et* et = ETnew(dbase.c_str(), "doc");
        ASSERT_NE(et, nullptr);
        EXPECT_EQ(ETgetRevision(et, 0), 8);
        ETdestroy(et);
        if (std::string(damage) == "folder") {
            ASSERT_EQ(rmdir(revs.c_str()), 0);
            ASSERT_EQ(rename((revs + ".kept").c_str(), revs.c_str()), 0);
        } else {
            writeFile(revs, kept);
        }
    }
}

}  // namespace
