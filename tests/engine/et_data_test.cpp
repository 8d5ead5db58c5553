// Element text, stored data and attributes; offsets, words, subtree text and tags.
#include <gtest/gtest.h>

#include <climits>

#include "base/bio.h"
#include "base/os.h"
#include "base/strtab.h"
#include "engine/et.h"
#include "engine/etinternal.h"
#include "engine/etwrite.h"
#include "fixtures/books/booktest.h"

using namespace booktest;

namespace {

class EtData : public BookTest {};

// root(1) BOOK(2) [TITLE(3) text(4)] [SECT(5) [P(6) text(7)] [P(8) text(9) [EMPH(10) text(11)] SDATA(12)]
//   [LIST(13) [ITEM(14) text(15)] ITEM(16)]] [A(17) text(18) text(19)] [EQ(20) data(21) data(22)]
_EtwTree* dataTree() {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", "ID=b1 LANG=en");
    ETWaddText(t, ETWaddElement(t, book, "TITLE", nullptr), "Data Book", 9);
    EtwNode sect = ETWaddElement(t, book, "SECT", "ID=s1");
    ETWaddText(t, ETWaddElement(t, sect, "P", nullptr), "First para", 10);
    EtwNode p = ETWaddElement(t, sect, "P", "ID=p2 CLASS=x");
    ETWaddText(t, p, "Second ", 7);
    ETWaddText(t, ETWaddElement(t, p, "EMPH", nullptr), "word", 4);
    ETWaddSdata(t, p, "mdash");
    EtwNode list = ETWaddElement(t, sect, "LIST", nullptr);
    ETWaddText(t, ETWaddElement(t, list, "ITEM", nullptr), "one", 3);
    ETWaddElement(t, list, "ITEM", nullptr);
    EtwNode a = ETWaddElement(t, book, "A", "id=x");
    ETWaddText(t, a, "one", 3);
    ETWaddText(t, a, "two", 3);
    EtwNode eq = ETWaddElement(t, book, "EQ", nullptr);
    ETWaddData(t, eq, "\x01\x02\x03", 3);
    ETWaddData(t, eq, "\x04\x05", 2);
    return t;
}

TEST_F(EtData, TextPlainAndCoded) {
    _EtwTree* t = dataTree();
    for (int huffman = 0; huffman <= 1; huffman++) {
        SCOPED_TRACE(huffman ? "huffman" : "plain");
        EtwOptions o{};
        o.huffman = huffman;
        std::string dbase = writeBook(t, huffman ? "coded" : "plain", o);
        _Et* et = ETnew(dbase.c_str(), "book");
        ASSERT_NE(et, nullptr);
        EXPECT_STREQ(ETgetText(et, 4), "Data Book");
        EXPECT_STREQ(ETgetText(et, 11), "word");
        EXPECT_EQ(ETgetText(et, 3), nullptr);   // tagged: no text, no error
        EXPECT_EQ(ETgetText(et, 21), nullptr);  // stored data, no text
        _Bio* stream = nullptr;
        long offset = -1, length = -1;
        ASSERT_EQ(ETgetData(et, 4, &stream, &offset, &length), 1);
        EXPECT_NE(stream, nullptr);
        EXPECT_EQ(length, ETgetDataLength(et, 4));
        // The data of a coded book is the code, not the text.
        if (huffman)
            EXPECT_NE(length, 9);
        else
            EXPECT_EQ(length, 9);
        EXPECT_EQ(ETgetData(et, 3, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ETgetDataLength(et, 3), -1);
        // Stored data of leading children without text.
        ASSERT_EQ(ETgetAllNData(et, 20, &stream, &offset, &length), 1);
        EXPECT_EQ(length, 5);
        char bytes[5];
        ASSERT_EQ(BIOmemRead(stream, bytes, 5, offset), 5);
        EXPECT_EQ(std::string(bytes, 5), std::string("\x01\x02\x03\x04\x05", 5));
        EXPECT_EQ(ETgetAllNData(et, 17, nullptr, nullptr, nullptr), 0);   // first child carries text
        EXPECT_EQ(ETgetAllData(et, 17, ET_CDATA, nullptr, nullptr, &length), 1);
        EXPECT_EQ(length, 6);
        EXPECT_EQ(ETgetAllNData(et, 16, nullptr, nullptr, nullptr), 0);   // no children
        EXPECT_TRUE(errors().empty());
        ETdestroy(et);
    }
    ETWdestroyTree(t);
}

// Texts and attribute strings read in document order come from runs of the data file read ahead, those
// read backwards or by jumps through the pool: both give the same bytes, at the runs' edges too (texts of
// every length from 1 to 40000 bytes, a data file many runs long), and so does a read of a text whose
// stored bytes are changed in the pool, which the stream handed out by ETgetData writes.
TEST_F(EtData, TextsReadInOrderAndByJumpsAgree) {
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; i++) {
        EtwNode p = ETWaddElement(t, book, "P", i % 3 ? ("N=" + std::to_string(i)).c_str() : nullptr);
        size_t length = i == 1500 ? 40000 : 1 + (i * 37) % 300;
        std::string text;
        while (text.size() < length) text += "w" + std::to_string(i * 7 + text.size()) + " ";
        text.resize(length);
        texts.push_back(text);
        ETWaddText(t, p, text.data(), (long)text.size());
    }
    for (int huffman = 0; huffman <= 1; huffman++) {
        SCOPED_TRACE(huffman ? "huffman" : "plain");
        EtwOptions o{};
        o.huffman = huffman;
        std::string dbase = writeBook(t, huffman ? "runs-coded" : "runs", o);
        _Et* inOrder = ETnew(dbase.c_str(), "book");
        _Et* jumping = ETnew(dbase.c_str(), "book");
        ASSERT_NE(inOrder, nullptr);
        ASSERT_NE(jumping, nullptr);
        ASSERT_GT(inOrder->dataSize, 4L * ET_WINDOW_BYTES);
        std::vector<std::string> forward, attrs;
        for (eid e = 1; e; e = ETgetNext(inOrder, e)) {
            const char* a = ETgetAttrs(inOrder, e);
            attrs.push_back(a ? a : "-");
            const char* text = ETgetText(inOrder, e);
            forward.push_back(text ? text : "-");
        }
        ASSERT_EQ((long)forward.size(), ETgetNumElements(inOrder, 1));
        for (eid e = (eid)forward.size(); e >= 1; e--) {
            const char* a = ETgetAttrs(jumping, e);
            EXPECT_EQ(a ? a : "-", attrs[e - 1]) << e;
            const char* text = ETgetText(jumping, e);
            EXPECT_EQ(text ? text : "-", forward[e - 1]) << e;
        }
        std::string written, read;
        for (const std::string& text : texts) written += text;
        for (const std::string& text : forward)
            if (text != "-") read += text;
        EXPECT_EQ(read, written);
        if (!huffman) {
            // Bytes written through the data stream are read back, also where they were read ahead before.
            _Bio* stream = nullptr;
            long offset = 0, length = 0;
            ASSERT_EQ(ETgetData(inOrder, 204, &stream, &offset, &length), 1);
            for (eid e = 4; e < 204; e += 2) ETgetText(inOrder, e);
            ASSERT_EQ(BIOmemWrite(stream, "Z", 1, offset), 1);
            EXPECT_EQ(ETgetText(inOrder, 202), texts[99]);
            EXPECT_EQ(ETgetText(inOrder, 204), "Z" + texts[100].substr(1));
        }
        EXPECT_TRUE(errors().empty());
        ETdestroy(inOrder);
        ETdestroy(jumping);
    }
    ETWdestroyTree(t);
}

// Damaged text records: no data, and a code cut before its end.
TEST_F(EtData, DamagedTextRecords) {
    _EtwTree* t = dataTree();
    EtwOptions o{};
    o.huffman = 1;
    std::string dbase = writeBook(t, "damaged", o);
    std::string path = bookFile(dbase, "book", "edr");
    std::string edr = readFile(path);
    put16(edr, recordAt(4, 20), 0);   // text without data
    put16(edr, recordAt(7, 20), 1);   // "First para" cut to its first coded byte
    writeFile(path, edr);
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetText(et, 4), nullptr);
    EXPECT_TRUE(reported(2194));
    errors().clear();
    // Decoding stops at the end of the record instead of reading on for a NUL code.
    EXPECT_EQ(ETgetText(et, 7), nullptr);
    EXPECT_FALSE(errors().empty());
    EXPECT_STREQ(ETgetText(et, 11), "word");
    ETdestroy(et);
    ETWdestroyTree(t);
}

TEST_F(EtData, Attributes) {
    _EtwTree* t = dataTree();
    // Two children whose values share their first 80 characters, and a long attribute name.
    EtwNode extra = ETWaddElement(t, 2, "EXTRA", nullptr);
    std::string common(80, 'v');
    std::string longName(200, 'n');
    ETWaddElement(t, extra, "C", ("KEY=\"" + common + "-first\"").c_str());
    ETWaddElement(t, extra, "C", ("KEY=\"" + common + "-second\" " + longName + "=1").c_str());
    std::string dbase = writeBook(t, "attrs");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_STREQ(ETgetAttrs(et, 8), "ID=p2 CLASS=x");
    EXPECT_EQ(ETgetAttrs(et, 6), nullptr);    // no attribute string
    EXPECT_EQ(ETgetAttrs(et, 9), nullptr);    // text node
    char value[64];
    EXPECT_STREQ(ETgetAttr(et, 8, "class", value, sizeof value, strXtab_lower), "x");
    EXPECT_EQ(ETgetAttr(et, 8, "href", value, sizeof value, strXtab_lower), nullptr);
    EXPECT_STREQ(ETgetAttr(et, 6, "class", value, sizeof value, strXtab_lower), "");   // none at all: empty
    EXPECT_EQ(ETgetAttr(et, 8, "class", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(ETgetNumAttrs(et, 8), 2);
    EXPECT_EQ(ETgetNumAttrs(et, 6), 0);
    char name[64];
    EXPECT_STREQ(ETgetAttrN(et, 8, 2, name, value, sizeof value, nullptr), "CLASS");
    EXPECT_STREQ(value, "x");
    eid extraElement = ETWelement(t, extra);
    EXPECT_EQ(ETgetAttrChild(et, extraElement, "key", (common + "-second").c_str()), extraElement + 2);
    EXPECT_EQ(ETgetAttrChild(et, extraElement, "key", (common + "-first").c_str()), extraElement + 1);
    EXPECT_EQ(ETgetAttrChild(et, extraElement, "key", common.c_str()), 0u);
    EXPECT_EQ(ETgetAttrChild(et, extraElement, longName.c_str(), "1"), extraElement + 2);
    ETdestroy(et);
    ETWdestroyTree(t);
}

TEST_F(EtData, Tags) {
    _EtwTree* t = dataTree();
    std::string dbase = writeBook(t, "tags");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    char b[64];
    EXPECT_STREQ(ETgetStartTag(et, 8, b, sizeof b), "<P ID=p2 CLASS=x>");
    EXPECT_STREQ(ETgetStartTag(et, 6, b, sizeof b), "<P>");
    EXPECT_STREQ(ETgetShortStartTag(et, 8, b, sizeof b), "<P>");
    EXPECT_STREQ(ETgetEndTag(et, 8, b, sizeof b), "</P>");
    EXPECT_STREQ(ETgetStartTag(et, 12, b, sizeof b), "&mdash;");
    EXPECT_EQ(ETgetEndTag(et, 12, b, sizeof b), nullptr);
    EXPECT_EQ(ETgetStartTag(et, 9, b, sizeof b), nullptr);   // character data
    EXPECT_EQ(ETgetEndTag(et, 9, b, sizeof b), nullptr);
    EXPECT_EQ(ETgetStartTag(et, 8, b, 0), nullptr);
    // Cut to the buffer; ">" only when there is room for it.
    EXPECT_STREQ(ETgetStartTag(et, 8, b, 6), "<P ID");
    EXPECT_STREQ(ETgetStartTag(et, 6, b, 4), "<P>");
    EXPECT_STREQ(ETgetStartTag(et, 6, b, 3), "<P");
    ETdestroy(et);
    ETWdestroyTree(t);
}

TEST_F(EtData, SubtreeText) {
    _EtwTree* t = dataTree();
    std::string dbase = writeBook(t, "dup");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    struct Case {
        bool sgml;
        eid element;
        int limit;
        const char* want;
    } cases[] = {
        {true, 17, 100, "<A id=x>one\ntwo</A>\n"},
        {true, 8, 100, "<P ID=p2 CLASS=x>Second \n<EMPH>word</EMPH>\n&mdash;</P>\n"},
        {false, 5, 100, "First para Second  word  one "},
        {false, 5, 14, "First para "},   // the limit falls inside "Second": cut at the blank before
        {false, 5, 1, ""},
        {true, 11, 100, "word"},
    };
    for (const Case& c : cases) {
        char* got = c.sgml ? ETdupAllSgml(et, c.element, c.limit) : ETdupAllText(et, c.element, c.limit);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << c.element << " " << c.limit;
        OSfree(got);
    }
    EXPECT_EQ(ETdupAllText(et, 5, 0), nullptr);
    ETdestroy(et);
    ETWdestroyTree(t);
}

// SGML of a subtree parses against the document type the book was compiled with: only an element of a type
// the book records as declared EMPTY loses its end tag (an element declared with content but empty
// wherever it is used keeps it), the text's "<" and "&" become character references, and an entity
// reference stays inside the text around it. The text of an element recorded as declared CDATA, where no
// reference is read, is written as it stands but for a "<" that would end the element; in RCDATA, where
// references are read, as in mixed content. A book compiled before a record keeps every end tag, or writes
// every text as in mixed content.
TEST_F(EtData, SubtreeSgmlOfEmptyElementsAndEntities) {
    // root(1) DOC(2) [P(3) text(4) XREF(5) text(6) SDATA(7) text(8)] P(9) [FIG(10) GRAPHIC(11)]
    //   [CODE(12) text(13)] [QUOTE(14) text(15)]
    _EtwTree* t = ETWnewTree("DOC");
    EtwNode doc = ETWaddElement(t, 1, "DOC", nullptr);
    EtwNode p = ETWaddElement(t, doc, "P", nullptr);
    ETWaddText(t, p, "see <", 5);
    ETWaddElement(t, p, "XREF", "LINKEND=f");
    ETWaddText(t, p, ", at &20 ", 9);
    ETWaddSdata(t, p, "deg");
    ETWaddText(t, p, "C", 1);
    ETWaddElement(t, doc, "P", nullptr);
    ETWaddElement(t, ETWaddElement(t, doc, "FIG", "ID=f"), "GRAPHIC", "FILE=g.gif");
    const std::string code = "a</b> </>c < / &#60; & ]]> </ 1 </";
    ETWaddText(t, ETWaddElement(t, doc, "CODE", nullptr), code.data(), (long)code.size());
    ETWaddText(t, ETWaddElement(t, doc, "QUOTE", nullptr), code.data(), (long)code.size());
    ETWdeclareEmpty(t, "GRAPHIC");
    ETWdeclareCdata(t, "CODE", 0);
    ETWdeclareCdata(t, "QUOTE", 1);
    std::string dbase = writeBook(t, "empty");
    const std::string mixed = "a&#60;/b> &#60;/>c &#60; / &#38;#60; &#38; ]]&#62; &#60;/ 1 &#60;/";
    const std::string head = "<DOC><P>see &#60;\n<XREF LINKEND=f></XREF>\n\n, at &#38;20 &deg;C</P>\n\n<P></P>\n\n<FIG ID=f>";
    const std::string tail = "<QUOTE>" + mixed + "</QUOTE>\n</DOC>\n";
    const std::string full = std::string(readFile(bookFile(dbase, "book", "tag")));
    ASSERT_NE(full.find("\n#EMPTY GRAPHIC\n#CDATA CODE\n#RCDATA QUOTE\n"), std::string::npos) << full;
    const struct {
        const char* name;
        std::string tags;  // the book's tag file
        std::string want;
        int code, quote;   // declared content of CODE and QUOTE
        int graphic;       // GRAPHIC taken for EMPTY
    } cases[] = {
        {"recorded", full,
         head + "<GRAPHIC FILE=g.gif></FIG>\n\n<CODE>a&#60;/b> &#60;/>c < / &#60; & ]]> </ 1 </</CODE>\n\n" + tail,
         ET_CONTENT_CDATA, ET_CONTENT_RCDATA, 1},
        {"EMPTY recorded only", full.substr(0, full.find("#CDATA")),
         head + "<GRAPHIC FILE=g.gif></FIG>\n\n<CODE>" + mixed + "</CODE>\n\n" + tail, ET_CONTENT_MIXED,
         ET_CONTENT_MIXED, 1},
        {"compiled before the records", full.substr(0, full.find("#EMPTY")),
         head + "<GRAPHIC FILE=g.gif></GRAPHIC>\n</FIG>\n\n<CODE>" + mixed + "</CODE>\n\n" + tail,
         ET_CONTENT_MIXED, ET_CONTENT_MIXED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bookFile(dbase, "book", "tag"), c.tags);
        _Et* et = ETnew(dbase.c_str(), "book");
        ASSERT_NE(et, nullptr);
        char* got = ETdupAllSgml(et, 2, 1000);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.want);
        OSfree(got);
        for (eid e : {2u, 3u, 4u, 5u, 7u, 9u, 10u, 12u, 14u}) EXPECT_EQ(ETisEmptyElement(et, e), 0) << e;
        EXPECT_EQ(ETisEmptyElement(et, 11), c.graphic);
        EXPECT_EQ(ETgetDeclaredContent(et, 12), c.code);
        EXPECT_EQ(ETgetDeclaredContent(et, 14), c.quote);
        for (eid e : {2u, 3u, 4u, 11u, 13u}) EXPECT_EQ(ETgetDeclaredContent(et, e), ET_CONTENT_MIXED) << e;
        // A piece of a text, as the text pane's Copy SGML writes it.
        got = ETdupSgmlText(et, 12, code.c_str() + code.find("&#60;"), 7);
        EXPECT_STREQ(got, c.code == ET_CONTENT_CDATA ? "&#60; &" : "&#38;#60; &#38;");
        OSfree(got);
        // The plain text is as before: scripts and pages read it.
        got = ETdupAllText(et, 3, 1000);
        EXPECT_STREQ(got, "see <  , at &20   C");
        OSfree(got);
        ETdestroy(et);
    }
    ETWdestroyTree(t);
}

TEST_F(EtData, OffsetsAndWords) {
    _EtwTree* t = dataTree();
    std::string dbase = writeBook(t, "words");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    EXPECT_EQ(ETgetOffset(et, 5, 5), 0);
    // SECT's data starts with its attribute string (5 bytes), then "First para" (10 bytes).
    EXPECT_EQ(ETgetOffset(et, 5, 7), 5);
    EXPECT_EQ(ETgetOffset(et, 5, 8), 15);
    EXPECT_EQ(ETgetOffset(et, 1, 22), et->dataSize);
    EXPECT_DOUBLE_EQ(ETgetPosition(et, 5, 5), 0.0);
    EXPECT_DOUBLE_EQ(ETgetPosition(et, 5, ETgetLast(et, 5)), 1.0);
    EXPECT_DOUBLE_EQ(ETgetPosition(et, 16, 16), 0.0);   // no data: divisor 0
    // After an element: its own position when a sister follows, else its parent's.
    EXPECT_GT(ETgetPosition(et, 5, 6), 0.0);
    EXPECT_DOUBLE_EQ(ETgetPostPosition(et, 5, 6), ETgetPosition(et, 5, 6));
    EXPECT_DOUBLE_EQ(ETgetPostPosition(et, 5, 16), ETgetPosition(et, 5, 13));
    EXPECT_EQ(ETgetWordCount(et, 7), 2);
    EXPECT_EQ(ETgetWordCount(et, 6), -1);
    struct Case {
        eid element;
        long n;
        int end;
        eid node;
        long index, offset;
    } cases[] = {
        {5, 1, 0, 7, 1, 0},
        {5, 2, 0, 7, 2, 6},
        {5, 2, 1, 7, 2, 9},
        {5, 3, 0, 9, 1, 0},
        {5, 4, 0, 11, 1, 0},
        {7, 1, 0, 7, 1, 0},
    };
    for (const Case& c : cases) {
        eid node = 0;
        long index = 0, offset = -2;
        EXPECT_EQ(ETgetWordPosition(et, c.element, c.n, &node, &index, &offset, c.end), c.index)
            << c.element << " " << c.n;
        EXPECT_EQ(node, c.node);
        EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(ETgetWordPosition(et, 5, 100, nullptr, nullptr, nullptr, 0), -1);
    // One past the last word of the book ("two", word 9) is out of range.
    EXPECT_EQ(ETgetWordPosition(et, 19, 1, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ETgetWordPosition(et, 19, 2, nullptr, nullptr, nullptr, 0), -1);
    // Counts far past any word number are out of range, not wrapped round.
    for (long n : {LONG_MAX, LONG_MAX - 2, LONG_MIN})
        EXPECT_EQ(ETgetWordPosition(et, 5, n, nullptr, nullptr, nullptr, 0), -1) << n;
    ETdestroy(et);
    ETWdestroyTree(t);
}

// A text node of punctuation only shares its word number with the next text that has words; the word is
// found in that text, not in the punctuation.
TEST_F(EtData, WordPositionPassesTextWithoutWords) {
    // root(1) BOOK(2) [P(3) "See "(4) XREF(5) ". "(6)] [P(7) "Next words here"(8)]
    _EtwTree* t = ETWnewTree("BOOK");
    EtwNode book = ETWaddElement(t, 1, "BOOK", nullptr);
    EtwNode p = ETWaddElement(t, book, "P", nullptr);
    ETWaddText(t, p, "See ", 4);
    ETWaddElement(t, p, "XREF", nullptr);
    ETWaddText(t, p, ". ", 2);
    ETWaddText(t, ETWaddElement(t, book, "P", nullptr), "Next words here", 15);
    std::string dbase = writeBook(t, "punct");
    _Et* et = ETnew(dbase.c_str(), "book");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(ETgetWordNum(et, 6), ETgetWordNum(et, 8));
    struct Case {
        eid element;
        long n;
        int end;
        long index;
        eid node;
        long offset;
    } cases[] = {
        {5, 1, 0, 1, 8, 0},    // the first word after XREF
        {6, 1, 0, 1, 8, 0},
        {5, 2, 1, 2, 8, 9},    // end of "words"
        {2, 4, 0, 3, 8, 11},   // "here"
        {2, 1, 0, 1, 4, 0},
        {2, 5, 0, -1, 0, -2},  // past the last word of the book
    };
    for (const Case& c : cases) {
        eid node = 0;
        long index = 0, offset = -2;
        EXPECT_EQ(ETgetWordPosition(et, c.element, c.n, &node, &index, &offset, c.end), c.index)
            << c.element << " " << c.n;
        EXPECT_EQ(node, c.node) << c.element << " " << c.n;
        EXPECT_EQ(offset, c.offset) << c.element << " " << c.n;
    }
    ETdestroy(et);
    ETWdestroyTree(t);
}

}  // namespace
