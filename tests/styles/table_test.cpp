// Table geometry of the four table models, and malformed tables that must neither divide by zero nor read
// past the column array.
#include <string.h>

#include "styletest.h"

using namespace styletest;

namespace {

// Builds a small book in code for one table test: the constructor makes a fresh scratch folder and
// a tree whose root is DOC, add() hangs elements under a node, open() writes the tree as a book
// and opens it, and info() asks the script engine for one table answer about one cell; open() must
// come before info(), since et is null until then.
struct Table {
    std::string dir;
    _EtwTree* tree = nullptr;
    _Et* et = nullptr;
    Table() {
        init();
        dir = scratch("table");
        tree = ETWnewTree("DOC");
    }
    // The opened book is released before the tree it was written from.
    ~Table() {
        ETdestroy(et);
        ETWdestroyTree(tree);
    }
    EtwNode add(EtwNode parent, const char* name, const char* attrs = nullptr) {
        return ETWaddElement(tree, parent, name, attrs);
    }
    void open() { et = openTree(tree, dir); }
    // Builds a script such as "TABLEINFO(AAP, WIDTH, 10)" and evaluates it on the book element
    // that the tree node became, so the answer comes back as the script's text result.
    std::string info(EtwNode cell, const char* model, const char* request, int gap = 0) {
        std::string text = std::string("TABLEINFO(") + model + ", " + request + ", " + std::to_string(gap) + ")";
        return SCRIPTevaluate(et, nullptr, nullptr, ETWelement(tree, cell), text.c_str());
    }
};

// Four cells in the first row of a 1000-wide table give 250 per column; a gap of 10 adds half
// itself to an indent (2*250+5=505) and takes all of itself from a width (250-10=240).
TEST(TableGeometry, Aap) {
    Table t;
    EtwNode tbl = t.add(1, "TBL");
    EtwNode tby = t.add(tbl, "TBY");
    EtwNode row = t.add(tby, "ROW");
    EtwNode c[4];
    for (auto& x : c) x = t.add(row, "C");
    EtwNode row2 = t.add(tby, "ROW");
    EtwNode d[5];
    for (auto& x : d) x = t.add(row2, "C");
    EtwNode text = ETWaddText(t.tree, t.add(c[1], "P"), "x", 1);
    t.open();
    ASSERT_NE(t.et, nullptr);
    EXPECT_EQ(t.info(c[2], "AAP", "LEFT-INDENT", 10), "505");
    EXPECT_EQ(t.info(c[2], "aap", "WIDTH", 10), "240");
    // The first column starts at 0, which is reported as 1.
    EXPECT_EQ(t.info(c[0], "AAP", "left-indent"), "1") << "0 or less gives 1";
    EXPECT_EQ(t.info(c[3], "AAP", "TABLEWIDTH"), "1000");
    EXPECT_EQ(t.info(c[3], "AAP", "JUSTIFY"), "L");
    EXPECT_EQ(t.info(c[3], "AAP", "VRULE"), "N");
    EXPECT_EQ(t.info(c[3], "AAP", "SPECLOC"), "0");
    // A text node inside the second cell is answered for that cell: indent 250.
    EXPECT_EQ(t.info(text, "AAP", "LEFT-INDENT"), "250") << "an element inside a cell";
    // A gap of 400 is cut to 144, so the width is 250-144=106.
    EXPECT_EQ(t.info(c[1], "AAP", "WIDTH", 400), "106") << "the gap counts at most 144";
    // The second row has a fifth cell, but the columns come from the first row's four, so it reads
    // as the last column starting at 750.
    EXPECT_EQ(t.info(d[4], "AAP", "LEFT-INDENT"), "750") << "a column past the table is clamped";
    // Messages are cleared so that back() is the report of this one request.
    messages().clear();
    EXPECT_EQ(t.info(c[1], "AAP", "COLOUR"), "0");
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().back().find("Unknown table request 'COLOUR'"), std::string::npos);
    messages().clear();
    // Asking from the row rather than from a cell answers 0 with a report.
    EXPECT_EQ(t.info(row, "AAP", "WIDTH"), "0");
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().back().find("Cell element is not of expected type 'C'"), std::string::npos);
    // Default request is the width; without a tree the answer is 0.
    EXPECT_EQ(std::string(SCRIPTevaluate(t.et, nullptr, nullptr, ETWelement(t.tree, c[0]), "TABLEINFO(AAP)")), "250");
    // eval() runs the script without a book, which yields 0.
    EXPECT_EQ(eval("TABLEINFO(AAP, WIDTH)"), "0");
}

// The table cache describes one table of one book: a table of another book is analysed afresh.
TEST(TableGeometry, AnotherBookIsAnalysedAfresh) {
    // Each pass builds its own book with the same shape but a different column count: 4 columns
    // give 250 and 2 give 500, so a cached analysis of the first book would show up as "250 250 ".
    std::string widths;
    for (int columns : {4, 2}) {
        Table t;
        EtwNode row = t.add(t.add(1, "TBL"), "ROW");
        EtwNode first = t.add(row, "C");
        for (int i = 1; i < columns; i++) t.add(row, "C");
        t.open();
        widths += t.info(first, "AAP", "WIDTH") + " ";
    }
    EXPECT_EQ(widths, "250 500 ");
}

// The CWL list 1in:2in:1in is used as proportions of 1000: 250, 500 and 250.
TEST(TableGeometry, Arbor) {
    Table t;
    EtwNode table = t.add(1, "TABLE", "NCOLS=3 CWL='1in:2in:1in'");
    EtwNode row = t.add(table, "TABLEROW");
    EtwNode a = t.add(row, "TABLECELL");
    // Starting in column 2 with a span of 2, this cell runs from 250 to 1000.
    EtwNode b = t.add(row, "TABLECELL", "SPN=2 CHJ=center");
    EtwNode row2 = t.add(table, "TABLEROW");
    t.add(row2, "TABLECELL", "SPN=2");
    // The first cell of this row spans two columns, so this one is column 3 at 750; a decimal
    // alignment is reported as R.
    EtwNode c = t.add(row2, "TABLECELL", "CHJ=decimal");
    t.open();
    EXPECT_EQ(t.info(a, "Arbor", "WIDTH"), "250");
    EXPECT_EQ(t.info(b, "ARBOR", "LEFT-INDENT"), "250");
    EXPECT_EQ(t.info(b, "ARBOR", "WIDTH"), "750") << "spans to the end of the table";
    EXPECT_EQ(t.info(b, "ARBOR", "JUSTIFY"), "C");
    EXPECT_EQ(t.info(c, "ARBOR", "LEFT-INDENT"), "750");
    EXPECT_EQ(t.info(c, "ARBOR", "JUSTIFY"), "R");
}

// Without NCOLS or CWL the first row's two cells set two equal columns of 500, and a report is
// made for each missing attribute.
TEST(TableGeometry, ArborWithoutColumnsOrWidths) {
    Table t;
    EtwNode table = t.add(1, "TABLE");
    EtwNode row = t.add(table, "TABLEROW");
    EtwNode a = t.add(row, "TABLECELL");
    t.add(row, "TABLECELL");
    // A table with no columns, whose only cell spans 5, gets the smallest answers: width 7 and
    // indent 1.
    EtwNode empty = t.add(1, "TABLE", "NCOLS=0");
    EtwNode lonely = t.add(t.add(empty, "TABLEROW"), "TABLECELL", "SPN=5");
    t.open();
    messages().clear();
    EXPECT_EQ(t.info(a, "ARBOR", "WIDTH"), "500") << "columns counted in the first row, equal widths";
    bool ncols = false, cwl = false;
    for (const std::string& m : messages()) {
        ncols |= m.find("'ncols attribute' expected in ARBOR") != std::string::npos;
        cwl |= m.find("'cwl attribute' expected in ARBOR") != std::string::npos;
    }
    EXPECT_TRUE(ncols && cwl);
    EXPECT_EQ(t.info(lonely, "ARBOR", "WIDTH"), "7");
    EXPECT_EQ(t.info(lonely, "ARBOR", "LEFT-INDENT"), "1");
}

// An AAP table whose first row has no cells has no columns: its cells get the smallest answers.
TEST(TableGeometry, AapFirstRowWithoutCells) {
    // The first row is empty, so the table has no columns; the cell in the second row gets width
    // 7, and an indent of 10, which is half the gap of 20.
    Table t;
    EtwNode tbl = t.add(1, "TBL");
    t.add(tbl, "ROW");
    EtwNode cell = t.add(t.add(tbl, "ROW"), "C");
    t.open();
    EXPECT_EQ(t.info(cell, "AAP", "WIDTH", 20), "7");
    EXPECT_EQ(t.info(cell, "AAP", "LEFT-INDENT", 20), "10");
    EXPECT_EQ(t.info(cell, "AAP", "TABLEWIDTH"), "1000");
}

// The same table is built twice, once with proportional widths (1*,2*,1* of 1000) and once with
// absolute ones (1in and 2in, at 72 points to the inch, total 288).
TEST(TableGeometry, Cals) {
    for (bool proportional : {true, false}) {
        Table t;
        EtwNode table = t.add(1, "TABLE");
        EtwNode tg = t.add(table, "TGROUP", "COLS=3");
        const char* w[] = {proportional ? "1*" : "1in", proportional ? "2*" : "2in", proportional ? "1*" : "1in"};
        EtwNode colspecs[3];
        for (int i = 0; i < 3; i++) {
            std::string attrs = "COLNAME=c" + std::to_string(i + 1) + " COLWIDTH=" + w[i] + (i == 1 ? " ALIGN=right" : "");
            colspecs[i] = t.add(tg, "COLSPEC", attrs.c_str());
        }
        // The span "all" covers c1 to c3, so an entry naming it gets the full width and the span's
        // centre alignment.
        t.add(tg, "SPANSPEC", "SPANNAME=all NAMEST=c1 NAMEEND=c3 ALIGN=center");
        EtwNode body = t.add(tg, "TBODY");
        EtwNode row = t.add(body, "ROW");
        EtwNode e[3];
        for (auto& x : e) x = t.add(row, "ENTRY");
        // NAMEST c2 and NAMEEND c3 add up two columns: 500+250=750, or 144+72=216.
        EtwNode wide = t.add(t.add(body, "ROW"), "ENTRY", "NAMEST=c2 NAMEEND=c3");
        EtwNode spanned = t.add(t.add(body, "ROW"), "ENTRY", "SPANNAME=all");
        EtwNode row4 = t.add(body, "ROW");
        // An entry that names c2 sets where counting resumes, so the entry after it falls in c3.
        EtwNode named = t.add(row4, "ENTRY", "COLNAME=c2");
        EtwNode after = t.add(row4, "ENTRY");
        t.open();
        if (proportional) {
            EXPECT_EQ(t.info(e[0], "CALS", "WIDTH"), "250");
            EXPECT_EQ(t.info(e[1], "CALS", "WIDTH"), "500");
            EXPECT_EQ(t.info(e[2], "CALS", "LEFT-INDENT"), "750");
            EXPECT_EQ(t.info(e[2], "CALS", "TABLEWIDTH"), "1000");
            EXPECT_EQ(t.info(wide, "CALS", "WIDTH"), "750");
            EXPECT_EQ(t.info(spanned, "CALS", "WIDTH"), "1000");
            EXPECT_EQ(t.info(spanned, "CALS", "JUSTIFY"), "C");
        } else {
            EXPECT_EQ(t.info(e[0], "CALS", "WIDTH"), "72");
            EXPECT_EQ(t.info(e[1], "CALS", "WIDTH"), "144");
            EXPECT_EQ(t.info(e[2], "CALS", "WIDTH"), "72");
            EXPECT_EQ(t.info(e[2], "CALS", "TABLEWIDTH"), "288");
            EXPECT_EQ(t.info(wide, "CALS", "WIDTH"), "216");
        }
        EXPECT_EQ(t.info(e[1], "CALS", "JUSTIFY"), "R");
        // SPECLOC is the element number of the COLSPEC that governs the entry; column 2 aligns
        // right, so JUSTIFY is R.
        EXPECT_EQ(t.info(e[1], "CALS", "SPECLOC"), std::to_string(ETWelement(t.tree, colspecs[1])));
        EXPECT_EQ(t.info(after, "CALS", "SPECLOC"), std::to_string(ETWelement(t.tree, colspecs[2])))
            << "counted on from the entry that names its column";
        EXPECT_EQ(t.info(named, "CALS", "JUSTIFY"), "R");
        // The COLSPEC element of an entry, and a change of model in mid-table.
        EXPECT_EQ(std::string(SCRIPTevaluate(t.et, nullptr, nullptr, ETWelement(t.tree, named), "CALSCOLSPEC()")),
                  std::to_string(ETWelement(t.tree, colspecs[1])));
        // e[0] names no column, and CALSCOLSPEC answers 0 for it.
        EXPECT_EQ(std::string(SCRIPTevaluate(t.et, nullptr, nullptr, ETWelement(t.tree, e[0]), "CALSCOLSPEC()")), "0");
        messages().clear();
        // Asking with AAP in a table already read as CALS keeps the CALS answer (500 or 144) and
        // reports the change.
        EXPECT_EQ(t.info(e[1], "AAP", "WIDTH"), proportional ? "500" : "144");
        ASSERT_FALSE(messages().empty());
        EXPECT_NE(messages().back().find("Can't change DTDs in mid-table"), std::string::npos);
    }
}

// Two COLSPECs share the name "a", the first has a COLNUM of 5 while it is the first column, and
// it has no COLWIDTH; each of these is reported during the analysis.
TEST(TableGeometry, CalsMalformed) {
    Table t;
    EtwNode tg = t.add(1, "TGROUP");
    t.add(tg, "COLSPEC", "COLNAME=a COLNUM=5");
    t.add(tg, "COLSPEC", "COLNAME=a COLWIDTH=1pt");
    EtwNode body = t.add(tg, "TBODY");
    // COLNUM 9 in a two-column table ends up in the last column, after the first column's 72.
    EtwNode e1 = t.add(t.add(body, "ROW"), "ENTRY", "COLNUM=9");
    // An ENTRY outside any TGROUP has no table body to find, so it answers 0 and reports that.
    EtwNode loose = t.add(1, "ENTRY");
    t.open();
    messages().clear();
    EXPECT_EQ(t.info(e1, "CALS", "LEFT-INDENT"), "72") << "clamped to the last column";
    EXPECT_EQ(t.info(e1, "CALS", "WIDTH"), "7");
    std::string all;
    for (const std::string& m : messages()) all += m + "\n";
    EXPECT_NE(all.find("COLSPEC number 1 has non-matching COLNUM (5)"), std::string::npos) << all;
    EXPECT_NE(all.find("colwidth value missing for column 1 of table"), std::string::npos) << all;
    EXPECT_NE(all.find("Duplicate COLNAME 'a'"), std::string::npos) << all;
    messages().clear();
    EXPECT_EQ(t.info(loose, "CALS", "WIDTH"), "0");
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().back().find("Cannot find 'THEAD/TFOOT/TBODY' expected in CALS table"), std::string::npos);
}

// TBLWD 500 with percent units gives 20% = 100 and 80% = 400; the third column overrides the units
// with 1in = 72, and the fourth has no COLWD and takes the default of 100 points.
TEST(TableGeometry, Sq) {
    Table t;
    EtwNode body = t.add(1, "TBLBODY", "TBLWD=500");
    EtwNode defs = t.add(body, "TBLCDEFS", "TBLUNITS=PERCENT");
    t.add(defs, "TBLCDEF", "COLWD=20");
    t.add(defs, "TBLCDEF", "COLWD=80 HALIGN=right");
    t.add(defs, "TBLCDEF", "COLWD=1 TBLUNITS=in");
    t.add(defs, "TBLCDEF");
    EtwNode rows = t.add(body, "TBLROWS");
    EtwNode row = t.add(rows, "TBLROW");
    EtwNode a = t.add(row, "TBLCELL");
    EtwNode b = t.add(row, "TBLCELL");
    // Spanning columns 3 and 4 gives 72+100 = 172, starting at 100+400 = 500.
    EtwNode c = t.add(row, "TBLCELL", "COLSPAN=2 HALIGN=center");
    EtwNode row2 = t.add(rows, "TBLROW");
    // COLSTART puts this cell in column 2 at 100, and the next cell follows it in column 3 at 500.
    EtwNode d = t.add(row2, "TBLCELL", "COLSTART=2");
    EtwNode e = t.add(row2, "TBLCELL");
    t.open();
    messages().clear();
    EXPECT_EQ(t.info(a, "SQ", "WIDTH"), "100");
    std::string all;
    for (const std::string& m : messages()) all += m + "\n";
    EXPECT_NE(all.find("COLWD value missing for column 4 of table, SQ default = 100 points"),
              std::string::npos) << all;
    EXPECT_EQ(t.info(b, "SQ", "LEFT-INDENT"), "100");
    EXPECT_EQ(t.info(b, "SQ", "WIDTH"), "400");
    EXPECT_EQ(t.info(b, "SQ", "JUSTIFY"), "R");
    EXPECT_EQ(t.info(c, "SQ", "LEFT-INDENT"), "500");
    EXPECT_EQ(t.info(c, "SQ", "WIDTH"), "172") << "72 points and the default 100";
    EXPECT_EQ(t.info(c, "SQ", "JUSTIFY"), "C");
    EXPECT_EQ(t.info(d, "SQ", "LEFT-INDENT"), "100");
    EXPECT_EQ(t.info(e, "SQ", "LEFT-INDENT"), "500");
    // The table width is TBLWD, 500, not the 672 that the columns add up to.
    EXPECT_EQ(t.info(e, "SQ", "TABLEWIDTH"), "500");
    messages().clear();
    // An unknown model name is reported first; the answer, 72, is still the width of e's column 3.
    EXPECT_EQ(t.info(e, "SOFTQUAD", "WIDTH"), "72");
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().front().find("Unknown table DTD 'SOFTQUAD'"), std::string::npos);
}

}  // namespace

// Widths, spans and column numbers far outside any real table are kept in range instead of overflowing
// the arithmetic of positions and sums.
TEST(TableGeometry, HugeNumbers) {
    // Each model is given widths, spans and column numbers near or past the limits of int, long
    // and double, in one book.
    Table t;
    EtwNode tg = t.add(1, "TGROUP");
    t.add(tg, "COLSPEC", "COLNAME=a COLWIDTH=1e300*");
    t.add(tg, "COLSPEC", "COLNAME=b COLWIDTH=400000000");
    EtwNode last = t.add(tg, "COLSPEC", "COLNAME=c COLWIDTH='1e300in'");
    EtwNode row = t.add(t.add(tg, "TBODY"), "ROW");
    // Column 2147483647 is past the table; the entry after it is counted on from there.
    EtwNode far = t.add(row, "ENTRY", "COLNUM=2147483647");
    EtwNode counted = t.add(row, "ENTRY");
    // One huge width, one at the int limit and one huge negative width, across all three columns.
    EtwNode arbor = t.add(1, "TABLE", "NCOLS=3 CWL='1e300in:2147483647:-1e300cm'");
    EtwNode acell = t.add(t.add(arbor, "TABLEROW"), "TABLECELL", "SPN=3");
    EtwNode sq = t.add(1, "TBLBODY", "TBLWD=99999999999999999999");
    EtwNode defs = t.add(sq, "TBLCDEFS", "TBLUNITS=PERCENT");
    t.add(defs, "TBLCDEF", "COLWD=1e300");
    t.add(defs, "TBLCDEF", "COLWD=1e300");
    EtwNode sqrow = t.add(t.add(sq, "TBLROWS"), "TBLROW");
    // A COLSTART at the long limit followed by another spanning cell, so positions and sums are
    // pushed past any range.
    t.add(sqrow, "TBLCELL", "COLSTART=9223372036854775807 COLSPAN=2");
    EtwNode sqcell = t.add(sqrow, "TBLCELL", "COLSPAN=2");
    t.open();
    // The answers stay numbers within the range of a width; the point is that none of this overflows.
    for (const char* request : {"WIDTH", "LEFT-INDENT", "TABLEWIDTH"}) {
        // atol turns each answer into a number so that its range can be checked whatever text
        // comes back.
        long cals = atol(t.info(counted, "CALS", request).c_str());
        long ar = atol(t.info(acell, "ARBOR", request).c_str());
        long q = atol(t.info(sqcell, "SQ", request).c_str());
        for (long v : {cals, ar, q}) {
            EXPECT_GE(v, -2147483647L) << request;
            EXPECT_LE(v, 2147483647L) << request;
        }
    }
    // Column numbers past the table end in its last column.
    EXPECT_EQ(t.info(far, "CALS", "SPECLOC"), std::to_string(ETWelement(t.tree, last)));
    // The entry counted on from column 2147483647 also lands in the last COLSPEC rather than
    // wrapping around.
    EXPECT_EQ(t.info(counted, "CALS", "SPECLOC"), std::to_string(ETWelement(t.tree, last)));
}
