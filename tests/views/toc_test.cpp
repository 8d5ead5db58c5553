// The entries of the contents view without a display: loading from contents files of both storage orders,
// levels from the sheet, expanding and collapsing with the line and entry mapping, titles and the
// placeholder, hit strings from a query, marks, reports and copies of the marked sections.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "engine/index.h"
#include "styles/styles.h"
#include "toctest.h"
#include "views/toctree.h"

using namespace toctest;

namespace {

struct Fixture {
    std::string dbase;
    _Et* et = nullptr;
    _Styles* sheet = nullptr;
    Fixture(const std::string& dir, const std::string& sheetAttrs, const std::string& styles = defaultStyles(),
            const std::string& sgml = sampleBook()) {
        captureErrors();
        dbase = compile(dir, sgml);
        et = ETnew(dbase.c_str(), "b");
        EXPECT_NE(et, nullptr);
        sheet = STYLESnewFromFile(dbase.c_str(), writeSheet(dbase, sheetAttrs, styles).c_str());
        EXPECT_NE(sheet, nullptr);
    }
    ~Fixture() {
        STYLESdestroy(sheet);
        ETdestroy(et);
    }
};

std::vector<Entry> shown(const TocTree& t) {
    std::vector<Entry> out;
    for (long line = 0; line < t.getSize(); line++) out.push_back({t.getElement(line), t.getLevel(line)});
    return out;
}

// Every line maps to its entry and back; the entry of each element is found with its line.
void expectMappingRoundTrips(const TocTree& t) {
    long line = 0;
    for (_TocTreeGen gen(t.firstNode()); _TocNode* n = gen.next(); line++) {
        ASSERT_EQ(t.nodeAtLine(line), n) << "line " << line;
        EXPECT_EQ(t.lineOfNode(n), line);
        long after = -1;
        EXPECT_EQ(t.nodeOfElement(n->element, &after), n);
        EXPECT_EQ(after, line + 1);
        EXPECT_EQ(t.nearestNode(n->element + 1), n->firstChild && n->firstChild->element == n->element + 1 ? n->firstChild : n);
        EXPECT_EQ(TocTree::prevNode(n), line ? t.nodeAtLine(line - 1) : nullptr);
    }
    EXPECT_EQ(line, t.getSize());
    EXPECT_EQ(t.nodeAtLine(line), nullptr);
    EXPECT_EQ(t.getLevel(line), -1);
    EXPECT_EQ(t.getElement(-1), 0u);
    EXPECT_EQ(t.lastNode(), line ? t.nodeAtLine(line - 1) : nullptr);
    EXPECT_EQ(t.rootNode->visibleLines, t.getSize());
}

// Both storage orders, each entry size: the default two levels, then every entry expanded and collapsed
// one by one, line by line, against the oracle worked out from the element tree.
TEST(TocTree, LoadExpandCollapseInEveryStorageOrder) {
    Fixture f("orders", "title=Contents");
    for (const std::string& name : contentsNames()) {
        SCOPED_TRACE(name);
        TocTree t;
        t.bind(f.et, 1, name.c_str(), f.sheet);
        ASSERT_TRUE(t.load());
        ASSERT_EQ(ETopenTdir(f.et, name.c_str()), 1);
        EXPECT_EQ(EToptimalTocTraversalOrder(f.et), depthFirst(name) ? 1 : 0);
        EXPECT_EQ(shown(t), expectedEntries(f.et, 2));
        EXPECT_EQ(t.getSize(), 5);  // the book, three chapters, the appendix
        expectMappingRoundTrips(t);

        // Expand every entry that has children, top to bottom, until everything is open.
        std::set<unsigned long> expanded;
        for (long line = 0; line < t.getSize(); line++) {
            _TocNode* n = t.nodeAtLine(line);
            bool hasChildren = n->flags & TOC_HAS_CHILDREN;
            bool wasExpanded = n->flags & TOC_EXPANDED;
            EXPECT_EQ(t.expandNode(n), hasChildren && !wasExpanded) << "line " << line;
            if (hasChildren) expanded.insert(n->element);
        }
        EXPECT_EQ(shown(t), expectedEntries(f.et, 100));
        EXPECT_EQ(t.getSize(), 12);
        expectMappingRoundTrips(t);

        // Collapse chapter 2 (it holds the sub-section): its descendants go, the rest stays.
        _TocNode* ch2 = t.nodeAtLine(3);
        ASSERT_EQ(ch2->level, 2);
        EXPECT_TRUE(t.collapseNode(ch2));
        EXPECT_FALSE(t.collapseNode(ch2));
        EXPECT_EQ(ch2->flags & (TOC_EXPANDED | TOC_HAS_CHILDREN), TOC_HAS_CHILDREN);
        EXPECT_EQ(ch2->visibleLines, 0);
        EXPECT_EQ(shown(t), expectedEntries(f.et, 100, {}, {ch2->element}));
        expectMappingRoundTrips(t);
        // Expanding it again loads only its children; the sub-section stays closed.
        EXPECT_TRUE(t.expandNode(ch2));
        std::set<unsigned long> closed{ch2->firstChild->next->element};
        EXPECT_EQ(shown(t), expectedEntries(f.et, 100, {}, closed));
        expectMappingRoundTrips(t);
        // Collapsing the book leaves one line.
        EXPECT_TRUE(t.collapseNode(t.nodeAtLine(0)));
        EXPECT_EQ(t.getSize(), 1);
        expectMappingRoundTrips(t);
        // A leaf does not expand.
        EXPECT_TRUE(t.expandNode(t.nodeAtLine(0)));
        EXPECT_FALSE(t.expandNode(t.nodeAtLine(4)));
        EXPECT_EQ(t.getSize(), 5);
    }
}

// "levels" of the sheet: missing, nonsense and out-of-range values give the default or a bound; the view of
// a chapter shows that chapter's subtree only.
TEST(TocTree, LevelsAndRoots) {
    struct Case {
        const char* attrs;
        int levels;
    } cases[] = {
        {"title=x", 2}, {"levels=\"0\"", 2}, {"levels=\"abc\"", 2}, {"LEVELS=-3", 2},
        {"levels=1", 1}, {"levels=3", 3}, {"levels=\"99999999999999999999\"", TOC_MAX_LEVELS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        Fixture f("levels", c.attrs);
        for (const std::string& name : contentsNames()) {
            SCOPED_TRACE(name);
            TocTree t;
            t.bind(f.et, 1, name.c_str(), f.sheet);
            EXPECT_EQ(t.levelsToLoad(), c.levels);
            ASSERT_TRUE(t.load());
            EXPECT_EQ(shown(t), expectedEntries(f.et, c.levels));
        }
    }
    // A view of chapter 2 alone: the chapter and its sections; nothing of chapter 3.
    Fixture f("chapter", "levels=2");
    unsigned long ch2 = 0;
    for (eid e = 1; e; e = ETgetNext(f.et, e))
        if (strcmp(ETgetShortType(f.et, e), "CHAPTER") == 0 && ETgetLSister(f.et, e) &&
            strcmp(ETgetShortType(f.et, ETgetLSister(f.et, e)), "CHAPTER") == 0 && !ch2)
            ch2 = e;
    ASSERT_NE(ch2, 0u);
    for (const std::string& name : contentsNames()) {
        SCOPED_TRACE(name);
        TocTree t;
        t.bind(f.et, ch2, name.c_str(), f.sheet);
        ASSERT_TRUE(t.load());
        ASSERT_EQ(t.getSize(), 3);
        EXPECT_EQ(t.getElement(0), ch2);
        EXPECT_EQ(t.getLevel(0), 1);
        EXPECT_EQ(t.getLevel(2), 2);
        EXPECT_LE(ETgetLast(f.et, (eid)t.getElement(2)), ETgetLast(f.et, (eid)ch2));
    }
    // A contents file that does not exist fails the load.
    TocTree missing;
    missing.bind(f.et, 1, "nosuch", f.sheet);
    EXPECT_FALSE(missing.load());
    // Names are cut to 63 characters.
    TocTree longName;
    longName.bind(f.et, 1, std::string(100, 'n').c_str(), f.sheet);
    EXPECT_EQ(strlen(longName.name), 63u);
}

// A virtual document of two books loads one level less than its sheet asks: the default shows the top
// entries only.
TEST(TocTree, VirtualDocumentLoadsOneLevelLess) {
    Fixture f("vdoc", "title=x");
    WriteFile(f.dbase + "/books/vd/vd.vdd", "<SUBDOC name=\"b\">\n<SUBDOC name=\"b\">\n");
    _Et* vd = ETnew(f.dbase.c_str(), "vd");
    ASSERT_NE(vd, nullptr);
    ASSERT_EQ(ETgetDocType(vd), ET_DOC_VIRTUAL);
    for (const std::string& name : contentsNames()) {
        SCOPED_TRACE(name);
        TocTree t;
        t.bind(vd, 1, name.c_str(), f.sheet);
        EXPECT_EQ(t.levelsToLoad(), 1);
        ASSERT_TRUE(t.load());
        ASSERT_EQ(t.getSize(), 2);  // each sub-book's BOOK entry
        EXPECT_EQ(t.getLevel(1), 1);
        EXPECT_TRUE(t.nodeAtLine(0)->flags & TOC_HAS_CHILDREN);
        EXPECT_TRUE(t.expandNode(t.nodeAtLine(1)));
        EXPECT_EQ(t.getSize(), 6);
        for (long line = 2; line < 6; line++) EXPECT_GT(t.getElement(line), t.getElement(1));
        expectMappingRoundTrips(t);
    }
    ETdestroy(vd);
}

// Title elements: a child named by a path, the container itself, a literal title, element numbers inside
// and outside the book, a missing or completely hidden child giving the placeholder in its own line.
TEST(TocTree, TitleLookupAndPlaceholder) {
    Fixture probe("titles-probe", "title=x");
    eid ch1 = 0;
    for (eid e = 1; e && !ch1; e = ETgetNext(probe.et, e))
        if (strcmp(ETgetShortType(probe.et, e), "CHAPTER") == 0) ch1 = e;
    eid titleOfCh1 = ETgetNamedChild(probe.et, ch1, "TITLE");
    ASSERT_NE(titleOfCh1, 0u);
    long count = ETgetNumElements(probe.et, 1);
    struct Case {
        std::string tag, extra;
        unsigned long title;  // 0: the container with the placeholder
        bool self;
    } cases[] = {
        {"TITLE", "", titleOfCh1, false},
        {"", "", ch1, false},
        {"#", "", ch1, true},
        {"\"Literal\"", "", ch1, true},
        {"P", "", ch1 + 3, false},
        {std::to_string(titleOfCh1), "", titleOfCh1, false},
        {std::to_string(count), "", (unsigned long)count, false},
        {std::to_string(count + 1), "", 0, true},
        {"4294967297", "", 0, true},
        {"-5", "", 0, true},
        {"NOSUCH", "", 0, true},
        {"TITLE", "<style name=\"TITLE\"><hide>all</hide></style>\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("title-tag " + c.tag);
        std::string styles = c.tag.empty() ? std::string()
                                           : "<style name=\"CHAPTER\"><title-tag>" + c.tag + "</title-tag></style>\n";
        Fixture f("titles", "title=x", styles + c.extra);
        TocTree t;
        t.setPlaceholder("(untitled)");
        t.bind(f.et, 1, "df8", f.sheet);
        ASSERT_TRUE(t.load());
        _TocNode* node = t.nodeAtLine(1);
        ASSERT_EQ(node->element, ch1);
        bool self = false;
        unsigned long title = t.titleOf(node, &self);
        EXPECT_EQ(title, c.title ? c.title : ch1);
        EXPECT_EQ(self, c.self);
        _StyleStruct* style = STYLESqueryStyle(f.sheet, nullptr, f.et, ch1);
        const char* before = STYLESinqStringItem(style, STYLE_TEXT_BEFORE);
        if (c.title == 0) {
            EXPECT_STREQ(before, "(untitled)");
            EXPECT_EQ(STYLESinqCharItem(style, STYLE_BREAK_BEFORE), 'l');
            EXPECT_EQ(STYLESinqCharItem(style, STYLE_BREAK_AFTER), 'l');
            EXPECT_EQ(STYLESinqCharItem(style, STYLE_HIDE), 'o');
        } else {
            EXPECT_TRUE(!before || strcmp(before, "(untitled)") != 0);
        }
        // The second ask comes from the stored title and says the same.
        bool again = false;
        EXPECT_EQ(t.titleOf(node, &again), title);
        // A placeholder entry stays its own title, so that it never lays out its whole section.
        EXPECT_EQ(again, c.self);
        // The 90-byte file carries the title bearers: no lookup needed.
        TocTree cached;
        cached.bind(f.et, 1, "bf90", f.sheet);
        ASSERT_TRUE(cached.load());
        EXPECT_EQ(cached.nodeAtLine(1)->titleElement, titleOfCh1);
    }
    // Without a sheet there is no title.
    TocTree bare;
    bare.bind(probe.et, 1, "df8", nullptr);
    EXPECT_EQ(bare.lookupTitle(ch1, nullptr), 0u);
}

// Hit strings: the table of display modes, and the counts of a real query per entry against a count of the
// word in each section's text.
TEST(TocTree, HitStrings) {
    struct Case {
        long n;
        int mode;
        const char* text;
    } cases[] = {
        {0, TOC_HITS_COUNT, " "}, {-1, TOC_HITS_COUNT, " "}, {7, TOC_HITS_COUNT, "7"},
        // Past five digits: thousands, then millions, never a figure with a digit lost.
        {123456, TOC_HITS_COUNT, "123k"}, {99999, TOC_HITS_COUNT, "99999"}, {100000, TOC_HITS_COUNT, "100k"},
        {115615, TOC_HITS_COUNT, "115k"}, {9999999, TOC_HITS_COUNT, "9999k"}, {10000000, TOC_HITS_COUNT, "10M"},
        {1, TOC_HITS_SCORE, "1"}, {10, TOC_HITS_SCORE, "3"}, {0, TOC_HITS_SCORE, " "},
        {3, TOC_HITS_BAR, "|"}, {0, TOC_HITS_BAR, " "}, {12, TOC_HITS_SCORE | TOC_HITS_BAR, "3"},
        {LONG_MAX, TOC_HITS_COUNT, "9999M"},
    };
    for (const Case& c : cases) {
        char out[6];
        TocTree::hitString(c.n, c.mode, out);
        EXPECT_STREQ(out, c.text) << c.n << " in mode " << c.mode;
    }

    Fixture f("hits", "levels=9");
    _Index* index = INDEXnew(nullptr, (f.dbase + "/books/b/index").c_str(), 0, f.et);
    ASSERT_NE(index, nullptr);
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, "apple", &flags);
    ASSERT_NE(q, nullptr);
    for (const std::string& name : contentsNames()) {
        SCOPED_TRACE(name);
        TocTree t;
        t.bind(f.et, 1, name.c_str(), f.sheet);
        t.setQuery(q, TOC_HITS_COUNT);
        ASSERT_TRUE(t.load());
        for (_TocTreeGen gen(t.firstNode()); _TocNode* n = gen.next();) {
            char* text = ETdupAllText(f.et, (eid)n->element, 1 << 20);
            long apples = 0;
            for (const char* p = text; (p = strstr(p, "apple")); p++) apples++;
            OSfree(text);
            char expected[6];
            TocTree::hitString(apples, TOC_HITS_COUNT, expected);
            EXPECT_STREQ(n->hitString, expected) << "entry of element " << n->element;
            EXPECT_TRUE(n->flags & TOC_HITS_CURRENT);
        }
        // Without a query every entry shows a blank.
        t.setQuery(nullptr, TOC_HITS_SCORE);
        EXPECT_EQ(t.hitMode, TOC_HITS_SCORE);
        _TocNode* book = t.firstNode();
        t.computeHits(book);
        EXPECT_STREQ(book->hitString, " ");
    }
    INDEXdestroyQuery(q);
    INDEXdestroy(index);
}

char recordReport(void* data, unsigned long element, int number) {
    auto* out = (std::vector<std::pair<unsigned long, int>>*)data;
    out->push_back({element, number});
    return out->size() < 100 ? 1 : 0;
}

// Marks: a collapsed marked entry gives its mark to the sub-entries that expanding loads; a marked entry,
// open or closed, stands for its whole section, and the marked entries inside it add nothing; copies to a
// file are whole sections.
TEST(TocTree, MarksReportsAndCopies) {
    // Chapter 3's sections are long enough that one section passes the clipboard limit.
    std::string sgml = sampleBook();
    std::string big;
    for (int i = 0; i < 4000; i++) big += "word" + std::to_string(i) + " ";
    size_t at = sgml.find("<TITLE>Section 3.1</TITLE><P>");
    sgml.insert(at + strlen("<TITLE>Section 3.1</TITLE><P>"), big);
    Fixture f("marks", "levels=2", defaultStyles(), sgml);
    TocTree t;
    t.bind(f.et, 1, "bf90", f.sheet);
    ASSERT_TRUE(t.load());
    EXPECT_FALSE(t.isSelected());
    std::vector<std::pair<unsigned long, int>> none;
    EXPECT_EQ(t.checkMode(recordReport, &none), 1);
    EXPECT_EQ(none, (std::vector<std::pair<unsigned long, int>>{{0ul, 0}}));
    _TocNode* ch3 = t.nodeAtLine(3);
    ASSERT_EQ(ch3->flags & TOC_EXPANDED, 0);
    t.markSubtree(ch3, true);
    EXPECT_TRUE(t.isSelected());
    EXPECT_TRUE(t.expandNode(ch3));
    for (_TocNode* c = ch3->firstChild; c; c = c->next) EXPECT_TRUE(c->flags & TOC_SELECTED);
    EXPECT_FALSE(t.nodeAtLine(7)->flags & TOC_SELECTED);  // the appendix after it
    EXPECT_FALSE(t.nodeAtLine(2)->flags & TOC_SELECTED);

    // Report: the expanded chapter is its whole container; its marked sections lie inside it and are not
    // reported again. Unmarked, the chapter leaves its sections to be reported one by one.
    typedef std::vector<std::pair<unsigned long, int>> Reports;
    Reports reports;
    EXPECT_EQ(t.checkMode(recordReport, &reports), 1);
    EXPECT_EQ(reports, (Reports{{ch3->element, 1}, {0ul, 0}}));
    ch3->flags &= ~TOC_SELECTED;
    reports.clear();
    EXPECT_EQ(t.checkMode(recordReport, &reports), 1);
    Reports sections;
    for (_TocNode* c = ch3->firstChild; c; c = c->next) sections.push_back({c->element, (int)sections.size() + 1});
    sections.push_back({0ul, 0});
    EXPECT_EQ(reports, sections);
    ch3->flags |= TOC_SELECTED;
    EXPECT_EQ(t.checkMode(nullptr, nullptr), 0);

    // Copy of the contents to a file: the whole chapter once, its opening paragraph with it, ended by a
    // newline as on the clipboard (uncut).
    std::string expected;
    // A plain copy shows a run of blanks as one blank, as the text view does.
    auto dup = [&](unsigned long e, bool sgml) {
        char* s = sgml ? ETdupAllSgml(f.et, (eid)e, 1 << 24) : ETdupAllText(f.et, (eid)e, 1 << 24);
        std::string r;
        for (const char* p = s; p && *p; p++)
            if (sgml || *p != ' ' || r.empty() || r.back() != ' ') r += *p;
        OSfree(s);
        return r;
    };
    for (bool sgmlCopy : {false, true}) {
        SCOPED_TRACE(sgmlCopy ? "sgml" : "text");
        std::string expectedFile = dup(ch3->element, sgmlCopy) + "\n";
        ASSERT_GT(expectedFile.size(), (size_t)TOC_CLIPBOARD_LIMIT + 1000);
        std::string path = f.dbase + "/copy.txt";
        FILE* file = fopen(path.c_str(), "wb");
        bool cut = true;
        EXPECT_TRUE(t.copyText(sgmlCopy, false, file, nullptr, &cut));
        fclose(file);
        EXPECT_FALSE(cut);
        EXPECT_EQ(ReadFile(path), expectedFile);

        // The clipboard: parts with newlines, cut at the limit, and the cut said.
        std::string clip;
        EXPECT_TRUE(t.copyText(sgmlCopy, false, nullptr, &clip, &cut));
        EXPECT_TRUE(cut);
        EXPECT_LE(clip.size(), (size_t)TOC_CLIPBOARD_LIMIT + 1);
        EXPECT_EQ(clip.substr(0, 200), expectedFile.substr(0, 200));
        std::string title = dup(ETgetNamedChild(f.et, (eid)ch3->element, "TITLE"), sgmlCopy);

        // Titles only: short, nothing cut.
        std::string titles;
        EXPECT_TRUE(t.copyText(sgmlCopy, true, nullptr, &titles, &cut));
        EXPECT_FALSE(cut);
        std::string expectedTitles = title + "\n";
        for (_TocNode* c = ch3->firstChild; c; c = c->next)
            expectedTitles += dup(ETgetNamedChild(f.et, (eid)c->element, "TITLE"), sgmlCopy) + "\n";
        EXPECT_EQ(titles, expectedTitles);
    }

    // Unmarking the chapter unmarks its loaded sub-entries only.
    t.markSubtree(ch3, false);
    EXPECT_FALSE(t.isSelected());
    EXPECT_FALSE(t.copyText(false, false, nullptr, nullptr, nullptr));
}

// The copy of another view's tree: same entries, same fields, separate nodes.
TEST(TocTree, CopyOfNodes) {
    Fixture f("clone", "levels=3");
    TocTree t;
    t.bind(f.et, 1, "df8", f.sheet);
    ASSERT_TRUE(t.load());
    t.current = t.nodeAtLine(4);
    TocTree c;
    c.bind(f.et, 1, "df8", f.sheet);
    ASSERT_TRUE(c.copyNodes(t));
    EXPECT_EQ(shown(c), shown(t));
    EXPECT_EQ(c.current, c.nodeAtLine(4));
    EXPECT_NE(c.nodeAtLine(4), t.nodeAtLine(4));
    expectMappingRoundTrips(c);
    EXPECT_TRUE(c.collapseNode(c.nodeAtLine(0)));
    EXPECT_EQ(c.current, nullptr);
    EXPECT_EQ(t.getSize(), (long)expectedEntries(f.et, 3).size());
}

}  // namespace

namespace {

// Damaged contents files: child links pointing back at the first entry, counts and levels of nonsense.
// Loading every level and expanding everything ends, and every loaded entry lies inside its parent.
TEST(TocTree, DamagedContentsFilesEnd) {
    Fixture f("damaged", "levels=1000");
    for (const std::string& name : {std::string("bf10"), std::string("df8")}) {
        SCOPED_TRACE(name);
        std::string path = f.dbase + "/books/b/xol/" + name + ".tdr";
        std::string bytes = ReadFile(path);
        size_t size = name == "bf10" ? 10 : 8;
        ASSERT_GT(bytes.size(), 28u + size);
        for (size_t at = 28; at + size <= bytes.size(); at += size) {
            if (size == 10) {
                for (int k = 4; k < 8; k++) bytes[at + k] = 0;  // first child: entry 0
                bytes[at + 9] = 0;                              // neither last sibling nor leaf
            } else {
                for (int k = 5; k < 8; k++) bytes[at + k] = (char)0xff;  // a subtree of every entry
            }
        }
        WriteFile(path, bytes);
        _Et* et = ETnew(f.dbase.c_str(), "b");
        ASSERT_NE(et, nullptr);
        TocTree t;
        t.bind(et, 1, name.c_str(), f.sheet);
        t.load();
        for (_TocTreeGen gen(t.firstNode()); _TocNode* n = gen.next();) {
            t.expandNode(n);
            if (n->parent != t.rootNode) {
                EXPECT_GT(n->element, n->parent->element);
                EXPECT_LE(n->element, ETgetLast(et, (eid)n->parent->element));
            }
            ASSERT_LT(t.getSize(), 1000);
        }
        expectMappingRoundTrips(t);
        ETdestroy(et);
    }
}

}  // namespace
