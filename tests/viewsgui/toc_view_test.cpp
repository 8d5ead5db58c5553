// The contents view on a private X server: binding and its errors, entries laid out and drawn, clicks on
// the expand icons and titles (single and double), navigation keys, select mode with marks following
// expansion, the clipboard copy, the active section moving into expanded entries, hit fields, and the
// second view of the same contents.
#include "gui/support/guitest.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <X11/keysym.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/testchild.h"
#include "engine/et.h"
#include "engine/index.h"
#include "gui/color.h"
#include "gui/draw.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/mgrswin.h"
#include "gui/win.h"
#include "styles/styles.h"
#include "views/toc.h"
#include "views/toctest.h"

static std::vector<std::string> ServerArgs() {
    std::vector<std::string> args = DefaultScreenArgs();
    args.insert(args.end(), {"-fp", "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/100dpi/:unscaled,"
                                    "/usr/share/fonts/X11/75dpi/:unscaled,built-ins"});
    return args;
}
static PrivateXServer* gServer = AddPrivateXServer(ServerArgs());

namespace {

bool Viewable(Display* d, Widget w) {
    XWindowAttributes a;
    return w && XtWindow(w) && XGetWindowAttributes(d, XtWindow(w), &a) && a.map_state == IsViewable;
}

struct Clicks {
    std::vector<std::pair<unsigned long, int>> seen;
    static void Select(Toc*, void* data, unsigned long element, int clicks) {
        ((Clicks*)data)->seen.push_back({element, clicks});
    }
};

// A book, its sheet, an application object and a top-level window holding one unbound contents view.
struct Scene {
    std::string dbase;
    _Et* et;
    _Styles* sheet;
    Pg pg;
    Pfonts fonts;
    Pcolors colors;
    WinBase* win;
    Toc* toc;
    Clicks clicks;
    explicit Scene(const std::string& sgml = toctest::sampleBook(), const std::string& sheetAttrs = "levels=2",
                   const std::string& extraStyles = "")
        : dbase(toctest::compile("view", sgml)),
          et(ETnew(dbase.c_str(), "b")),
          sheet(STYLESnewFromFile(dbase.c_str(),
                                  toctest::writeSheet(dbase, sheetAttrs, toctest::defaultStyles() + extraStyles +
                                                      "<style name=\"#toc-annot\"><font-size>10</font-size></style>\n")
                                      .c_str())),
          pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0),
          fonts(&pg),
          colors(&pg) {
        win = new WinBase(&pg, "top", nullptr, "Contents", WIN_TOPLEVEL, nullptr);
        toc = new Toc(&pg, &fonts, &colors, (char*)"ignored", win);
    }
    void Show(int width = 420, int height = 400) {
        toc->resize(width, height);
        toc->map();
        win->map();
        DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(pg.display, toc->canvas->widget); });
        DispatchUntil(pg.display, pg.appContext, [&] { return toc->layoutWidth > 0 && toc->topNode &&
                                                              (toc->topNode->flags & TOC_TITLE_DRAWN); });
        Drain(pg.display, pg.appContext);
    }
    // Root coordinates of a canvas point.
    void Root(int x, int y, int* rx, int* ry) {
        Position px = 0, py = 0;
        XtTranslateCoords(toc->canvas->widget, (Position)x, (Position)y, &px, &py);
        *rx = px;
        *ry = py;
    }
    void ClickAt(int x, int y, int times = 1) {
        int rx, ry;
        Root(x, y, &rx, &ry);
        XTestFakeMotionEvent(pg.display, -1, rx, ry, 0);
        for (int i = 0; i < times; i++) {
            // The server holds the first press back, so that it never makes a double click with a press of
            // the call before.
            XTestFakeButtonEvent(pg.display, 1, True, i == 0 ? 400 : 0);
            XTestFakeButtonEvent(pg.display, 1, False, 0);
        }
        XSync(pg.display, False);
        Drain(pg.display, pg.appContext);
    }
    void Key(KeySym sym) {
        int rx, ry;
        Root(50, 5, &rx, &ry);
        XTestFakeMotionEvent(pg.display, -1, rx, ry, 0);
        KeyCode code = XKeysymToKeycode(pg.display, sym);
        XTestFakeKeyEvent(pg.display, code, True, 0);
        XTestFakeKeyEvent(pg.display, code, False, 0);
        XSync(pg.display, False);
        Drain(pg.display, pg.appContext);
    }
    // Pixels of the canvas that differ from its background inside a rectangle.
    int Inked(int x, int y, int width, int height) {
        XImage* xi = XGetImage(pg.display, XtWindow(toc->canvas->widget), x, y, (unsigned)width, (unsigned)height,
                               AllPlanes, ZPixmap);
        unsigned long background = toc->draw->inqBackground();
        int n = 0;
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++) n += XGetPixel(xi, i, j) != background;
        XDestroyImage(xi);
        return n;
    }
    ~Scene() {
        delete toc;
        delete win;
        STYLESdestroy(sheet);
        ETdestroy(et);
    }
};

}  // namespace

// Binding refuses what it lacks and a second binding; the bound view lays its five entries out one below
// the other and draws them; a click left of a title expands or collapses, on a title it is reported; a
// double click on the icon toggles once; the navigation keys scroll by entries.
TEST(TocView, BindDrawClickAndKeys) {
    InitBase();
    Scene s;
    MessageLog log;
    EXPECT_EQ(s.toc->init(s.et, 1, "df8", nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s.toc->init(nullptr, 1, "df8", s.sheet, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(log.Count(8160), 2);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].text.find("style database"), std::string::npos);
    EXPECT_NE(log.entries[1].text.find("element tree"), std::string::npos);
    ASSERT_EQ(s.toc->init(s.et, 1, "df8", s.sheet, &s.clicks, Clicks::Select, nullptr), 1);
    EXPECT_EQ(s.toc->init(s.et, 1, "df8", s.sheet, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(log.Count(8161), 1);
    long minWidth = 0, maxWidth = 0;
    s.toc->getMinMax(&minWidth, nullptr, &maxWidth, nullptr);
    EXPECT_EQ(minWidth, 200);
    EXPECT_EQ(maxWidth, -1);
    s.Show();
    ASSERT_EQ(s.toc->getSize(), 5);

    // Entries stand one below the other, each with ink in its title band; the last line is the bottom one.
    int previousBottom = -1;
    for (long line = 0; line < 5; line++) {
        _TocNode* n = s.toc->entries.nodeAtLine(line);
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_GE(n->top, previousBottom);
        EXPECT_LE(n->textTop, n->baseline);
        EXPECT_GE(n->textX, 25);
        EXPECT_GT(s.Inked(n->textX, n->textTop, 150, n->baseline - n->textTop + 1), 0);
        previousBottom = n->bottom;
    }
    EXPECT_EQ(s.toc->getBottomIdx(), 4);
    // The expand icon stands left of the book's title (expanded: minus) and of chapter 1 (plus).
    for (long line : {0L, 1L}) {
        _TocNode* n = s.toc->entries.nodeAtLine(line);
        EXPECT_GT(s.Inked(n->textX - 12, n->annotBaseline - 9, 11, 10), 0) << "icon of line " << line;
    }
    // Left of chapter 1's title: it expands (one section); again: it collapses.
    _TocNode* ch1 = s.toc->entries.nodeAtLine(1);
    s.ClickAt(ch1->textX - 5, ch1->baseline - 1);
    ASSERT_EQ(s.toc->getSize(), 6);
    EXPECT_EQ(s.toc->getLevel(2), 3);
    EXPECT_GT(s.Inked(s.toc->entries.nodeAtLine(2)->textX, s.toc->entries.nodeAtLine(2)->textTop, 100, 5), 0);
    s.ClickAt(ch1->textX - 5, ch1->baseline - 1);
    EXPECT_EQ(s.toc->getSize(), 5);
    // A double click there: each press toggles, the double click itself does nothing.
    s.ClickAt(ch1->textX - 5, ch1->baseline - 1, 2);
    EXPECT_EQ(s.toc->getSize(), 5);
    EXPECT_TRUE(s.toc->expand(1));
    EXPECT_FALSE(s.toc->expand(1));
    EXPECT_TRUE(s.toc->collapse(1));
    EXPECT_FALSE(s.toc->collapse(1));

    // On a title: the select callback with the element and the clicks; each press of a double click is
    // reported, the second also as a double click.
    _TocNode* ch2 = s.toc->entries.nodeAtLine(2);
    s.ClickAt(ch2->textX + 3, ch2->baseline - 1);
    s.ClickAt(ch2->textX + 3, ch2->baseline - 1, 2);
    std::vector<std::pair<unsigned long, int>> want{
        {ch2->element, 1}, {ch2->element, 1}, {ch2->element, 1}, {ch2->element, 2}};
    EXPECT_EQ(s.clicks.seen, want);
    // Between an entry's baseline and the next entry's text top nothing is hit.
    _TocNode* next = s.toc->entries.nodeAtLine(3);
    if (next->textTop > ch2->baseline + 1) {
        s.ClickAt(ch2->textX + 3, ch2->baseline + 1);
        EXPECT_EQ(s.clicks.seen.size(), 4u);
    }

    // Keys, with the window as high as the first three entries: down moves the top line and the bar; end
    // goes as far as the last entry still ends the window; home goes back; up at the top changes nothing.
    _MgrEvent lower{};
    lower.type = MGR_EVENT_RESIZE;
    lower.width = s.toc->winWidth;
    lower.height = ch2->bottom + 1;
    s.toc->_handleEvent(&lower);
    Drain(s.pg.display, s.pg.appContext);
    s.Key(XK_Down);
    EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), 1);
    EXPECT_EQ(s.toc->getCurrentValue(2), 1);
    s.Key(XK_End);
    long end = s.toc->_findLineByNode(s.toc->topNode);
    EXPECT_GE(end, 1);
    EXPECT_LT(end, 4);
    EXPECT_EQ(s.toc->getCurrentValue(2), end);
    EXPECT_LE(s.toc->entries.nodeAtLine(4)->bottom, s.toc->windowHeight);
    s.Key(XK_Home);
    EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), 0);
    s.Key(XK_Up);
    EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), 0);
    EXPECT_EQ(s.toc->getCurrentValue(2), 0);
    // scrollTo refuses a line without entry.
    EXPECT_EQ(s.toc->scrollTo(99), -1);
    EXPECT_EQ(s.toc->scrollTo(1), 1);
    EXPECT_EQ(s.toc->getCurrentValue(2), 1);

    // A window narrower than 200 pixels lays out as if 200 wide.
    _MgrEvent narrow{};
    narrow.type = MGR_EVENT_RESIZE;
    narrow.width = 150;
    narrow.height = 300;
    s.toc->_handleEvent(&narrow);
    EXPECT_EQ(s.toc->layoutWidth, 200);
    EXPECT_EQ(s.toc->windowHeight, 300);
}

// Select mode: a click on a title marks the entry; expanding gives the mark to its sub-entries; the report
// and the clipboard copy name them. The active section inside a collapsed chapter marks the chapter, and
// moves into the section once the chapter is expanded. Hit fields show the counts of a query. A second view
// of the same contents marks the active entry.
TEST(TocView, MarksActiveSectionHitsAndClone) {
    InitBase();
    Scene s;
    ASSERT_EQ(s.toc->init(s.et, 1, "bf90", s.sheet, &s.clicks, Clicks::Select, nullptr), 1);
    s.Show();
    s.toc->setSelectMode(1);
    _TocNode* ch3 = s.toc->entries.nodeAtLine(3);
    s.ClickAt(ch3->textX + 3, ch3->baseline - 1);
    EXPECT_TRUE(s.clicks.seen.empty());
    EXPECT_TRUE(s.toc->isSelected());
    EXPECT_TRUE(s.toc->expand(3));
    EXPECT_EQ(s.toc->getSize(), 8);
    for (long line = 4; line <= 6; line++) EXPECT_TRUE(s.toc->entries.nodeAtLine(line)->flags & TOC_SELECTED);
    EXPECT_FALSE(s.toc->entries.nodeAtLine(7)->flags & TOC_SELECTED);

    // Clipboard: the whole of chapter 3 once (its opening paragraph with its three sections: the marked
    // sections lie inside it), followed by a newline.
    ASSERT_EQ(s.toc->copyContent(nullptr), 1);
    char* data = nullptr;
    int length = 0;
    ASSERT_TRUE(s.pg.getClipboard(&data, &length));
    std::string clip(data, (size_t)length);
    XFree(data);
    std::string want;
    auto text = [&](unsigned long e) {
        char* t = ETdupAllText(s.et, (eid)e, 100000);
        std::string r = t;
        OSfree(t);
        return r + "\n";
    };
    want += text(s.toc->getElement(3));
    EXPECT_EQ(clip, want);
    // A file that cannot be opened: 0.
    EXPECT_EQ(s.toc->copyTitles("/nonexistent/dir/file"), 0);
    // Clicking the chapter's title again clears it and its sections.
    s.ClickAt(ch3->textX + 3, ch3->baseline - 1);
    EXPECT_FALSE(s.toc->isSelected());
    s.toc->setSelectMode(0);

    // Active section: a paragraph of section 2.1 while chapter 2 is collapsed marks chapter 2 (line 2).
    eid section21 = (eid)ETgetNamedChild(s.et, (eid)s.toc->getElement(2), "SECTION");
    eid paragraph = ETgetNamedChild(s.et, section21, "P");
    s.toc->setActiveSection(paragraph);
    EXPECT_EQ(s.toc->getActiveRecord(), 2);
    EXPECT_TRUE(s.toc->expand(2));
    EXPECT_EQ(s.toc->getActiveRecord(), 3);
    EXPECT_EQ(s.toc->entries.current, s.toc->entries.nodeAtLine(3));
    EXPECT_TRUE(s.toc->collapse(2));
    EXPECT_EQ(s.toc->getActiveRecord(), 2);

    // Hits of "apple": each entry's string is its count; the field left of the title is drawn.
    _Index* index = INDEXnew(nullptr, (s.dbase + "/books/b/index").c_str(), 0, s.et);
    ASSERT_NE(index, nullptr);
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, "apple", &flags);
    ASSERT_NE(q, nullptr);
    _TocNode* ch1 = s.toc->entries.nodeAtLine(1);
    int before = s.Inked(0, ch1->annotBaseline - 8, ch1->textX - 12, 9);
    s.toc->setQuery(q, TOC_HITS_COUNT);
    Drain(s.pg.display, s.pg.appContext);
    EXPECT_STREQ(ch1->hitString, "2");  // "apple" in chapter 1's paragraph and its section
    EXPECT_GT(s.Inked(0, ch1->annotBaseline - 8, ch1->textX - 12, 9), before);
    s.toc->setQuery(q, TOC_HITS_BAR);
    EXPECT_STREQ(ch1->hitString, "|");
    s.toc->setQuery(nullptr, TOC_HITS_COUNT);
    EXPECT_STREQ(ch1->hitString, " ");

    // The second view: same lines, the active entry and its loaded sub-entries marked, nothing else.
    s.toc->setActiveSection(s.toc->getElement(3));
    WinBase* other = new WinBase(&s.pg, "other", nullptr, "Copy", WIN_TOPLEVEL, nullptr);
    Toc* copy = new Toc(&s.pg, other, s.toc, nullptr);
    ASSERT_EQ(copy->getSize(), s.toc->getSize());
    for (long line = 0; line < copy->getSize(); line++) {
        EXPECT_EQ(copy->getElement(line), s.toc->getElement(line));
        EXPECT_EQ((copy->entries.nodeAtLine(line)->flags & TOC_SELECTED) != 0, line >= 3 && line <= 6) << line;
    }
    EXPECT_EQ(copy->topNode, copy->entries.nodeAtLine(2));
    delete copy;
    delete other;

    // Rebinding to the other contents file of the book: the same lines; the query is dropped and the active
    // section found again. A file that does not exist leaves an empty view.
    s.toc->setQuery(q, TOC_HITS_COUNT);
    EXPECT_EQ(s.toc->reset(nullptr, 0, "df8", nullptr), 1);
    EXPECT_EQ(s.toc->entries.query, nullptr);
    EXPECT_EQ(s.toc->getSize(), 5);
    EXPECT_EQ(s.toc->getActiveRecord(), 3);
    EXPECT_EQ(s.toc->reset(nullptr, 0, "nosuch", nullptr), 1);
    EXPECT_EQ(s.toc->getSize(), 0);
    EXPECT_EQ(s.toc->getElement(0), 0u);
    INDEXdestroyQuery(q);
    INDEXdestroy(index);
}

namespace {

// A book of 40 chapters whose titles vary in length, so that some wrap to two lines in a narrow window; the
// last chapter holds `lastSections` sections (not loaded until it is expanded).
std::string LongBook(int lastSections = 0) {
    std::string s = "<BOOK><TITLE>Long</TITLE>\n";
    for (int c = 1; c <= 40; c++) {
        s += "<CHAPTER><TITLE>Chapter " + std::to_string(c);
        if (c % 3 == 0) s += " with a title long enough to wrap onto a second line of the narrow window";
        s += "</TITLE><P>text</P>\n";
        if (c == 40)
            for (int k = 1; k <= lastSections; k++)
                s += "<SECTION><TITLE>Section " + std::to_string(k) + "</TITLE><P>text</P></SECTION>\n";
        s += "</CHAPTER>\n";
    }
    return s + "</BOOK>\n";
}

// An export to a file replaces it whole or not at all: one that fails half-way (a full disk) leaves the
// earlier file as it was, and no temporary file beside it.
TEST(TocView, ExportReplacesTheFileWholeOrNotAtAll) {
    // The file size limit's signal at its default action before the program's start-up, which the child
    // below inherits: only that start-up keeps the write past the limit from ending it.
    signal(SIGXFSZ, SIG_DFL);
    InitBase();
    Scene s;
    ASSERT_EQ(s.toc->init(s.et, 1, "bf90", s.sheet, &s.clicks, Clicks::Select, nullptr), 1);
    s.Show();
    // The export holds the marked entries: chapter 3 and its sections.
    s.toc->setSelectMode(1);
    _TocNode* ch3 = s.toc->entries.nodeAtLine(3);
    s.ClickAt(ch3->textX + 3, ch3->baseline - 1);
    ASSERT_TRUE(s.toc->isSelected());
    EXPECT_TRUE(s.toc->expand(3));
    std::string dir = MakeScratchDir("export");
    std::string path = dir + "/titles.txt";
    WriteFile(path, "the earlier export\n");
    int end = RunInChild([&] {
        // Files may not grow beyond 4 bytes: the disk is full almost at once.
        struct rlimit limit = {4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        return s.toc->copyTitles(path.c_str()) == 0 ? 0 : 2;
    });
    EXPECT_EQ(end, 0);
    EXPECT_EQ(ReadFile(path), "the earlier export\n");
    EXPECT_EQ(RunCommand("ls -A '" + dir + "'"), "titles.txt\n");
    ASSERT_EQ(s.toc->copyTitles(path.c_str()), 1);
    std::string titles = ReadFile(path);
    EXPECT_NE(titles, "the earlier export\n");
    EXPECT_FALSE(titles.empty());
    EXPECT_EQ(RunCommand("ls -A '" + dir + "'"), "titles.txt\n");
}

// Each export format writes to a file exactly what it puts on the clipboard: the marked entries' texts,
// one a line with a final newline.
TEST(TocView, ExportToAFileMatchesTheClipboard) {
    InitBase();
    Scene s;
    ASSERT_EQ(s.toc->init(s.et, 1, "bf90", s.sheet, &s.clicks, Clicks::Select, nullptr), 1);
    s.Show();
    s.toc->setSelectMode(1);
    _TocNode* ch3 = s.toc->entries.nodeAtLine(3);
    s.ClickAt(ch3->textX + 3, ch3->baseline - 1);
    ASSERT_TRUE(s.toc->expand(3));
    std::string dir = MakeScratchDir("formats");
    // Titles: chapter 3's and its three sections', a line each; content: the whole chapter once.
    struct Format {
        const char* name;
        char (Toc::*copy)(const char*);
        long lines;
    };
    const Format formats[] = {{"titles", &Toc::copyTitles, 4},
                              {"content", &Toc::copyContent, 1},
                              {"sgml-titles", &Toc::copySgmlTitles, 4},
                              {"sgml-content", &Toc::copySgmlContent, 1}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ((s.toc->*f.copy)(nullptr), 1);
        char* data = nullptr;
        int length = 0;
        ASSERT_TRUE(s.pg.getClipboard(&data, &length));
        std::string clip(data, (size_t)length);
        XFree(data);
        std::string path = dir + "/" + f.name;
        ASSERT_EQ((s.toc->*f.copy)(path.c_str()), 1);
        std::string file = ReadFile(path);
        EXPECT_EQ(file, clip);
        // At least that many lines, the last one ended.
        EXPECT_GE(std::count(file.begin(), file.end(), '\n'), f.lines);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.back(), '\n');
    }
}

struct Shown {
    long top, bottom;
    std::vector<std::vector<int>> positions;  // top, bottom, text top, baseline of the entries on screen
    std::vector<unsigned long> pixels;
    bool operator==(const Shown& o) const {
        return top == o.top && bottom == o.bottom && positions == o.positions && pixels == o.pixels;
    }
};

Shown Capture(Scene& s) {
    Drain(s.pg.display, s.pg.appContext);
    Shown r;
    r.top = s.toc->_findLineByNode(s.toc->topNode);
    r.bottom = s.toc->_findLineByNode(s.toc->bottomNode);
    for (_TocTreeGen gen(s.toc->topNode); _TocNode* n = gen.next();) {
        r.positions.push_back({n->top, n->bottom, n->textTop, n->baseline});
        if (n == s.toc->bottomNode) break;
    }
    int height = s.toc->windowHeight;
    XImage* xi = XGetImage(s.pg.display, XtWindow(s.toc->canvas->widget), 0, 0, (unsigned)s.toc->winWidth,
                           (unsigned)height, AllPlanes, ZPixmap);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < s.toc->winWidth; x++) r.pixels.push_back(XGetPixel(xi, x, y));
    XDestroyImage(xi);
    return r;
}

}  // namespace

// Line steps scroll the window contents and lay out only the entry that comes into view; page steps move by
// the entries that fitted. After every step the picture, the stored positions and the bottom entry equal
// those of a full redraw of the same top line; steps past either end change nothing.
TEST(TocView, ScrollingByEntriesMatchesRedraw) {
    InitBase();
    Scene s(LongBook());
    ASSERT_EQ(s.toc->init(s.et, 1, "df8", s.sheet, nullptr, nullptr, nullptr), 1);
    s.Show(260, 200);
    ASSERT_EQ(s.toc->getSize(), 41);
    auto step = [&](int action, const char* what) {
        SCOPED_TRACE(what);
        s.toc->_scroll(action, 0);
        Shown incremental = Capture(s);
        s.toc->redraw();
        Shown full = Capture(s);
        EXPECT_EQ(incremental.top, full.top);
        EXPECT_EQ(incremental.bottom, full.bottom);
        EXPECT_EQ(incremental.positions, full.positions);
        EXPECT_TRUE(incremental.pixels == full.pixels) << "picture differs at top line " << full.top;
        EXPECT_EQ(s.toc->getCurrentValue(2), full.top);
        return full.top;
    };
    long top = 0;
    for (int i = 0; i < 6; i++) {
        long now = step(MGR_SCROLL_LINE_FORWARD, "line down");
        EXPECT_EQ(now, top + 1);
        top = now;
    }
    for (int i = 0; i < 3; i++) {
        long now = step(MGR_SCROLL_LINE_BACK, "line up");
        EXPECT_EQ(now, top - 1);
        top = now;
    }
    long bottomBefore = s.toc->_findLineByNode(s.toc->lastFullNode);
    long now = step(MGR_SCROLL_PAGE_FORWARD, "page down");
    EXPECT_EQ(now, bottomBefore);
    EXPECT_GT(now, top);
    top = now;
    now = step(MGR_SCROLL_PAGE_BACK, "page up");
    EXPECT_LT(now, top);
    // Home, then a step up at the top: nothing moves.
    s.toc->_scroll(MGR_SCROLL_SET, 0);
    EXPECT_EQ(step(MGR_SCROLL_LINE_BACK, "line up at the top"), 0);
    EXPECT_EQ(step(MGR_SCROLL_PAGE_BACK, "page up at the top"), 0);
    // At the end (the bar set to the last line): a step down changes nothing.
    s.toc->_scroll(MGR_SCROLL_SET, 40);
    long end = s.toc->_findLineByNode(s.toc->topNode);
    EXPECT_EQ(step(MGR_SCROLL_LINE_FORWARD, "line down at the end"), end);
    EXPECT_EQ(step(MGR_SCROLL_PAGE_FORWARD, "page down at the end"), end);

    // To an element: one inside chapter 30's subtree brings that chapter to the top; one already on screen
    // moves nothing.
    s.toc->_scroll(MGR_SCROLL_SET, 0);
    Drain(s.pg.display, s.pg.appContext);
    unsigned long chapter30 = s.toc->getElement(30);
    EXPECT_EQ(s.toc->scrollToElement(chapter30 + 2), 1);
    Drain(s.pg.display, s.pg.appContext);
    EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), 30);
    EXPECT_EQ(s.toc->getCurrentValue(2), 30);
    EXPECT_EQ(s.toc->scrollToElement(s.toc->getElement(31)), 1);
    Drain(s.pg.display, s.pg.appContext);
    EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), 30);
}

// The pane is never scrolled past its end: whatever brings the last entries into view (the bar or the end key
// at the last line, a scroll to the last line or to its element, the active section moving into it as a
// step to a hit does, page and line steps down) leaves the last entry whole at the bottom, with less room
// below it than the entry above the top would take. So does whatever changes the entries or the window while
// the pane shows its end: collapsing the last chapter (by a click on its icon, or through the call), and
// making the pane taller or wider (its wrapped titles then take one line).
TEST(TocView, NeverScrolledPastItsEnd) {
    InitBase();
    Scene s(LongBook(6));
    ASSERT_EQ(s.toc->init(s.et, 1, "df8", s.sheet, nullptr, nullptr, nullptr), 1);
    s.Show(260, 200);
    const long last = s.toc->getSize() - 1;
    ASSERT_EQ(last, 40);
    // The last entry is whole at the bottom, and would not be with the entry above the top shown as well.
    auto atTheEnd = [&](const char* what) {
        SCOPED_TRACE(what);
        Drain(s.pg.display, s.pg.appContext);
        long top = s.toc->_findLineByNode(s.toc->topNode);
        long end = s.toc->getSize() - 1;
        EXPECT_EQ(s.toc->getCurrentValue(2), top);
        s.toc->redraw();
        _TocNode* lastNode = s.toc->entries.nodeAtLine(end);
        ASSERT_EQ(s.toc->bottomNode, lastNode) << "top line " << top;
        EXPECT_LE(lastNode->bottom, s.toc->windowHeight);
        ASSERT_GT(top, 0);
        s.toc->_scroll(MGR_SCROLL_SET, top - 1);
        Drain(s.pg.display, s.pg.appContext);
        EXPECT_EQ(s.toc->_findLineByNode(s.toc->topNode), top - 1);
        EXPECT_TRUE(s.toc->bottomNode != lastNode || lastNode->bottom > s.toc->windowHeight) << "top line " << top;
    };
    struct Move {
        const char* name;
        std::function<void()> run;
    };
    const Move moves[] = {
        {"bar at the last line", [&] { s.toc->_scroll(MGR_SCROLL_SET, last); }},
        {"scroll to the last line", [&] { s.toc->scrollTo(last); }},
        {"scroll to the last entry's element", [&] { s.toc->scrollToElement(s.toc->getElement(last)); }},
        {"active section in the last entry",
         [&] {
             s.toc->setActiveSection(s.toc->getElement(0));
             s.toc->setActiveSection(s.toc->getElement(last));
         }},
        {"page steps down",
         [&] {
             for (int i = 0; i < 50; i++) s.toc->_scroll(MGR_SCROLL_PAGE_FORWARD, 0);
         }},
        {"line steps down",
         [&] {
             for (int i = 0; i < 50; i++) s.toc->_scroll(MGR_SCROLL_LINE_FORWARD, 0);
         }},
    };
    for (const Move& m : moves) {
        s.toc->_scroll(MGR_SCROLL_SET, 0);
        m.run();
        atTheEnd(m.name);
    }

    // Changes while the pane shows its end, from the narrow pane with the last chapter's sections shown.
    // The canvas is the pane less its scroll bar and borders.
    const int dw = 260 - s.toc->winWidth, dh = 200 - s.toc->winHeight;
    auto resize = [&](int width, int height) {
        s.toc->resize(width, height);
        s.win->resize(width, height);
        DispatchUntil(s.pg.display, s.pg.appContext,
                      [&] { return s.toc->winWidth == width - dw && s.toc->winHeight == height - dh; });
        Drain(s.pg.display, s.pg.appContext);
    };
    auto showEnd = [&] {
        resize(260, 200);
        if (s.toc->getSize() == last + 1) {
            ASSERT_TRUE(s.toc->expand(last));
        }
        ASSERT_EQ(s.toc->getSize(), last + 7);
        s.toc->_scroll(MGR_SCROLL_SET, s.toc->getSize() - 1);
        Drain(s.pg.display, s.pg.appContext);
    };
    const Move changes[] = {
        {"last chapter collapsed by a click on its icon",
         [&] {
             _TocNode* chapter = s.toc->entries.nodeAtLine(last);
             ASSERT_TRUE(s.toc->_onScreen(chapter) && chapter->bottom <= s.toc->windowHeight);
             s.ClickAt(chapter->textX - 3, chapter->baseline - 1);
             ASSERT_EQ(s.toc->getSize(), last + 1);
         }},
        {"last chapter collapsed through the call", [&] { ASSERT_TRUE(s.toc->collapse(last)); }},
        {"pane made taller", [&] { resize(260, 420); }},
        {"pane made wider", [&] { resize(700, 200); }},
    };
    for (const Move& c : changes) {
        SCOPED_TRACE(c.name);
        showEnd();
        c.run();
        atTheEnd(c.name);
    }
}

// Titles whose font box is taller than their line spacing reach into the entry above them; a full layout
// draws each title over the one before. The current entry drawn in reverse video on its own (made current,
// moved by line steps, brought in at the top by a step up) looks as a full layout of the same top line
// draws it: no line of its colour is left in the rows the next title shares with it.
TEST(TocView, CurrentEntryAsAFullLayoutDrawsIt) {
    InitBase();
    Scene s(LongBook(), "levels=2",
            "<style name=\"#DEFAULT\"><font-family>helvetica</font-family><font-size>11</font-size>"
            "<line-spacing>10</line-spacing></style>\n");
    ASSERT_EQ(s.toc->init(s.et, 1, "df8", s.sheet, nullptr, nullptr, nullptr), 1);
    s.Show(260, 200);
    _TocNode* second = s.toc->entries.nodeAtLine(2);
    ASSERT_LT(second->textTop, second->top) << "the titles' font must reach above their entries";
    struct Case {
        const char* name;
        long active;                // the line made current (a different one each time, so that it is drawn)
        long top;                   // the top line the steps start from, after the entry was made current
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"made current", 4, 0, {}},
        {"line steps down", 5, 0, {MGR_SCROLL_LINE_FORWARD, MGR_SCROLL_LINE_FORWARD}},
        {"line steps down and up", 6, 0, {MGR_SCROLL_LINE_FORWARD, MGR_SCROLL_LINE_BACK}},
        {"brought in by a step up", 3, 5, {MGR_SCROLL_LINE_BACK, MGR_SCROLL_LINE_BACK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.toc->_scroll(MGR_SCROLL_SET, 0);
        Drain(s.pg.display, s.pg.appContext);
        s.toc->setActiveSection(s.toc->getElement(c.active));
        ASSERT_EQ(s.toc->_findLineByNode(s.toc->topNode), 0);
        if (c.top) s.toc->_scroll(MGR_SCROLL_SET, c.top);
        for (int step : c.steps) s.toc->_scroll(step, 0);
        Shown incremental = Capture(s);
        s.toc->redraw();
        Shown full = Capture(s);
        ASSERT_EQ(incremental.top, full.top);
        int rows = 0, last = -1;
        for (size_t i = 0; i < full.pixels.size(); i++) {
            int row = (int)(i / (size_t)s.toc->winWidth);
            if (incremental.pixels[i] != full.pixels[i] && row != last) rows++, last = row;
        }
        EXPECT_EQ(rows, 0) << "rows differing from a full layout at top line " << full.top;
    }
}
