// Books whose text is Latin-1, and books whose text is UTF-8 (a book list's displayed names, a book's title
// and section titles, its figure names and script arguments) on a private X server, in a UTF-8 locale and
// in "C": the library window's list and its list of hits, the book window's title as the window manager
// reads it, the history window's list (also from a journal opened again), and the titles of the
// annotation, help, figure and revealed-view windows show the letters (each once: UTF-8 text is not taken
// for Latin-1); a double click on a line still opens the book it names; what the reader types shows as
// typed. The boxes that name the book or show its command (the launch question, a failed launch, the
// question about annotation changes that could not be saved) show its letters too. Accented words typed in
// the locale find what they find in "C": the library's search (also inside an element, and the book it
// opens), the book window's lookup with its hits, and the refusal of a text quotes it as typed.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/hash.h"
#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "bkl/hist.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "reader/awin.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "support/bklguitest.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

const std::string kSource = TAVORIN_SOURCE_DIR;
const std::string kBinary = TAVORIN_BINARY_DIR;

// The displayed names of the book list, in Latin-1, and the same names without accents.
const std::string kCafe = "Caf\xe9 du manuel", kCafePlain = "Cafe du manuel";
const std::string kCreme = "Cr\xe8me br\xfbl\xe9" "e kitchen", kCremePlain = "Creme brulee kitchen";
const std::string kSection = "R\xe9glages du caf\xe9";
const std::string kFigure = "carte-caf\xe9.gif", kVector = "profil-caf\xe9.cgm";
const std::string kReveal = "D\xe9tails";

// Whether the books of the test's collection are compiled from UTF-8 sources (else Latin-1 ones).
bool gUtf8Books = false;

// Text (given in Latin-1) as the collection's books and book list hold it.
std::string Stored(const std::string& latin1) { return gUtf8Books ? Utf8OfLatin1(latin1) : latin1; }
// Text (given in Latin-1) as the reader types it in the test's locale: UTF-8 in the UTF-8 locale, the bytes
// themselves in "C".
std::string Typed(const std::string& latin1) { return MB_CUR_MAX > 1 ? Utf8OfLatin1(latin1) : latin1; }
// The collection's text (given in Latin-1) as the locale shows it: its letters in the UTF-8 locale; its
// bytes in "C" (UTF-8 books' included, as "C" always showed them).
std::string InLocale(const std::string& latin1) { return gUtf8Books ? Utf8OfLatin1(latin1) : Typed(latin1); }
// The same of text the collection holds (in its own bytes).
std::string ShownOfStored(const std::string& stored) { return gUtf8Books ? stored : Typed(stored); }

// A collection of books compiled from Latin-1 sources (UTF-8 ones with gUtf8Books), with its collection
// index and a book list naming two of them in the same encoding. "cafe" has a chapter with the ID "ID1", a
// note whose sheet script reveals it in a view titled kReveal, a raster figure whose file is kFigure and a
// vector one whose file is kVector; "harbour" is three times in "cafe" and once in "creme", "cr\xe8me"
// twice in "cafe" and four times in "creme" (one in its title), "br\xfbl\xe9" "e" twice in "creme" (its
// title and its second paragraph). "aide", which the list does not name, is a help book: its chapter "ID1"
// is titled kSection.
std::string Collection() {
    std::string dir = MakeScratchDir("booktext");
    std::string coll = dir + "/coll";
    const struct {
        const char* name;
        std::string sgml;
    } books[] = {
        {"cafe", "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>" + kCafe + "</TITLE>\n"
                 "<CHAPTER ID=\"ID1\"><TITLE>" + kSection + "</TITLE><P>The harbour caf\xe9 opens early.\n"
                 "<NOTE><P>Harbour boats bring the cr\xe8me.</NOTE>\n"
                 "<FIGURE ID=\"fig1\"><TITLE>Carte</TITLE><GRAPHIC FILE=\"" + kFigure + "\"></FIGURE>\n"
                 "<FIGURE ID=\"fig2\"><TITLE>Profil</TITLE><GRAPHIC FILE=\"" + kVector + "\"></FIGURE>\n"
                 "<P>The harbour closes late.</CHAPTER>\n"
                 "<CHAPTER ID=\"ID2\"><TITLE>Apr\xe8s</TITLE><P>Nothing more than cr\xe8me.</CHAPTER>\n</BOOK>\n"},
        {"creme", "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>" + kCreme + "</TITLE>\n"
                  "<CHAPTER><TITLE>Sucre</TITLE><P>One recipe from the harbour.\n"
                  "<P>Cr\xe8me br\xfbl\xe9" "e, cr\xe8me anglaise, cr\xe8me fra\xee" "che.</CHAPTER>\n</BOOK>\n"},
        {"aide", "<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>Aide</TITLE>\n"
                 "<CHAPTER ID=\"ID1\"><TITLE>" + kSection + "</TITLE><P>How to read.</CHAPTER>\n</BOOK>\n"},
    };
    for (const auto& b : books) {
        std::string src = dir + "/" + b.name + ".sgm";
        WriteFile(src, Stored(b.sgml));
        int status = -1;
        std::string out = RunCommand("LC_ALL=C " + kBinary + "/tools/mkbook/mkbook -toc toc:90:BOOK,CHAPTER,SECTION:TITLE"
                                     " -entities " + kSource + "/samples -data " + TAVORIN_DATA_DIR + " " + src + " " +
                                     coll + " " + b.name + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        std::string styles = coll + "/books/" + b.name + "/styles/";
        fs::create_directories(styles);
        // The text sheet, its note revealed in a view of its own.
        std::string sheet = ReadFile(kSource + "/samples/styles/tavbook.v");
        std::string note = "<style name=\"NOTE\">";
        size_t at = sheet.find(note);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            sheet.insert(at + note.size(), "<script>xol-reveal title=" + Stored(kReveal) + " stylesheet=Main</script>");
        WriteFile(styles + "Main.v", sheet);
        WriteFile(styles + "help.rev", sheet);
        fs::copy_file(kSource + "/samples/styles/web/tochtml.tv", styles + "toc.tv");
    }
    fs::create_directories(coll + "/books/cafe/figures");
    std::string figures = coll + "/books/cafe/figures/";
    fs::copy_file(kSource + "/samples/books/travel/figures/coast-map.gif", figures + Stored(kFigure));
    fs::copy_file(kSource + "/tests/graphicsgui/fixtures/cgm/scene.cgm", figures + Stored(kVector));
    int status = -1;
    std::string out = RunCommand("LC_ALL=C XOLRC=/dev/null " + kBinary + "/src/indexer/idxforge -col " + coll +
                                 " -data_dir " + TAVORIN_DATA_DIR + " " + kSource + "/tools/mkbook/sample-index.txt 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    WriteFile(coll + "/booklist.txt", Stored("<BOOKLIST>\n<BOOK NAME=\"cafe\" ALIAS=\"" + kCafe +
                                                 "\">\n<BOOK NAME=\"creme\" ALIAS=\"" + kCreme + "\">\n</BOOKLIST>\n"));
    return coll;
}

// The texts a list widget holds, first to last.
std::vector<std::string> ListTexts(Widget list) {
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, NULL);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        char* t = (char*)XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
        out.push_back(t ? t : "");
        XtFree(t);
    }
    return out;
}

// How wide a list draws a text of the locale, and its item at a position (from 1).
Dimension TextWidth(Widget list, const std::string& text) {
    XmRenderTable table = nullptr;
    XtVaGetValues(list, XmNrenderTable, &table, NULL);
    XmString s = XmStringCreateLocalized((char*)text.c_str());
    Dimension width = XmStringWidth(table, s);
    XmStringFree(s);
    return width;
}
Dimension ItemWidth(Widget list, int position) {
    XmRenderTable table = nullptr;
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNrenderTable, &table, XmNitems, &items, XmNitemCount, &count, NULL);
    return position >= 1 && position <= count ? XmStringWidth(table, items[position - 1]) : 0;
}

// A shell's title as the window manager reads it (WM_NAME), in the locale's encoding; "<none>" when it has
// none.
std::string WindowManagerTitle(Widget shell) {
    XTextProperty p;
    Display* d = XtDisplay(shell);
    if (!XtWindow(shell) || !XGetWMName(d, XtWindow(shell), &p)) return "<none>";
    char** list = nullptr;
    int count = 0;
    std::string text = "<undecoded>";
    if (XmbTextPropertyToTextList(d, &p, &list, &count) >= Success && count > 0) text = list[0];
    if (list) XFreeStringList(list);
    XFree(p.value);
    return text;
}

// A window's title as the window manager reads it, checked: the letters of the Latin-1 text.
void ExpectTitle(bklguitest::Context& x, Widget shell, const std::string& latin1) {
    ASSERT_NE(shell, nullptr);
    x.until([&] { return XtWindow(shell) != 0; });
    x.drain();
    EXPECT_EQ(WindowManagerTitle(shell), InLocale(latin1));
}

// Double-clicks a line of a list (from 1) through the XTest extension.
void DoubleClickLine(bklguitest::Context& x, Widget list, int position) {
    Position lx = 0, ly = 0;
    Dimension w = 0, h = 0;
    ASSERT_TRUE(XmListPosToBounds(list, position, &lx, &ly, &w, &h));
    Position rx = 0, ry = 0;
    XtTranslateCoords(list, (Position)(lx + w / 2), (Position)(ly + h / 2), &rx, &ry);
    Display* d = XtDisplay(list);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    for (int i = 0; i < 2; i++) {
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }
    XFlush(d);
    x.drain();
}

// The views of a book.
std::vector<_BklViewRec*> Views(_BklBook* b) {
    std::vector<_BklViewRec*> out;
    _Ilist* s = BKLstartViewSequence(b);
    while (_BklView* v = BKLnextViewSequence(s)) out.push_back((_BklViewRec*)v);
    BKLdestroyViewSequence(s);
    return out;
}

// The view of a book that is not among the ones given.
_BklViewRec* NewView(_BklBook* b, const std::vector<_BklViewRec*>& before) {
    for (_BklViewRec* v : Views(b))
        if (std::find(before.begin(), before.end(), v) == before.end()) return v;
    return nullptr;
}

// The application's top-level shells named `name`.
std::vector<Widget> Shells(Display* d, const char* name) {
    std::vector<Widget> out;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; i++) {
        Widget w = XtWindowToWidget(d, children[i]);
        if (w && XtIsShell(w) && !strcmp(XtName(w), name)) out.push_back(w);
    }
    if (children) XFree(children);
    return out;
}

class BklBookText : public testing::TestWithParam<const char*> {};

// The locale set (before the toolkit starts), the collection made, and the reader's main window on it
// shown; w stays null when it could not be.
std::string CollectionIn(const char* locale) {
    setenv("LC_ALL", locale, 1);
    return Collection();
}
struct Library {
    std::string coll;
    bklguitest::Context x;
    Bwin* w = nullptr;
    explicit Library(const char* locale) : coll(CollectionIn(locale)) {
        EXPECT_EQ(MB_CUR_MAX > 1, std::string(locale) != "C");
        if (!x.c || BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr) != 0) return;
        Bwin* made = BKLinqDefaultColWin(x.c);
        if (!made || BKLmapMainWindow(x.c) != 0) return;
        x.until([&] { return Viewable(made->shellWidget); });
        w = made;
    }
};

// The name of a screenshot of the test's locale and books.
std::string ShotName(const char* what, const char* locale) {
    return std::string("booktext-") + what + "-" + (gUtf8Books ? "utf8books-" : "") + locale + ".png";
}

// The locale is set before the toolkit starts; each locale runs in a process of its own.
void ShowTheirLetters(const char* locale) {
    Library library(locale);
    ASSERT_NE(library.w, nullptr);
    bklguitest::Context& x = library.x;
    const std::string& coll = library.coll;
    Bwin* w = library.w;
    Widget books = w->panel->books->list;

    // The library's list: the names in the locale, each as wide as its letters without accents (in "C",
    // UTF-8 books show their bytes, two for a letter, as they always did).
    EXPECT_EQ(ListTexts(books), (std::vector<std::string>{InLocale(kCafe), InLocale(kCreme)}));
    if (!gUtf8Books || MB_CUR_MAX > 1) {
        EXPECT_EQ(ItemWidth(books, 1), TextWidth(books, kCafePlain));
        EXPECT_EQ(ItemWidth(books, 2), TextWidth(books, kCremePlain));
    }
    bklguitest::Screenshot(ShotName("library", locale));

    // A double click on a line opens its book: the window manager gets the book window's title in the locale.
    DoubleClickLine(x, books, 1);
    x.until([&] { return BKLgetBook(x.c, coll.c_str(), "cafe") != nullptr; });
    _BklBook* cafe = BKLgetBook(x.c, coll.c_str(), "cafe");
    ASSERT_NE(cafe, nullptr);
    EXPECT_EQ(std::string(cafe->alias), Stored(kCafe)) << "the book keeps its name as the book list gives it";
    ASSERT_EQ(Views(cafe).size(), 1u);
    _BklViewRec* view = Views(cafe)[0];
    ASSERT_NE(view->window, nullptr);
    x.until([&] { return Viewable(view->window->shellWidget); });
    ExpectTitle(x, view->window->shellWidget, kCafe + ": Main");
    bklguitest::Screenshot(ShotName("book", locale));

    // The history window lists the places recorded in the book's words; the journal keeps the bytes, and
    // opened again it lists them the same.
    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    std::vector<Hwin*> journals = bklguitest::JournalWindows(x.c);
    ASSERT_FALSE(journals.empty());
    Hwin* journal = journals.back();
    _BKLhandleHwin(journal, HWIN_RECORD_STARTED, nullptr, 0);
    eid chapter = bklguitest::ElementWithId(cafe, "ID1");
    ASSERT_GT(chapter, 1u);
    ASSERT_EQ(_BKLrecordLocationEvent(view, chapter), 0);

    // The figure window and the revealed view are titled in the book's words (and recorded so).
    std::vector<_BklViewRec*> before = Views(cafe);
    eid note = 0;
    std::vector<eid> graphics;
    for (eid e = chapter; e <= ETgetLast(cafe->et, 1); e++) {
        const char* t = ETgetShortType(cafe->et, e);
        if (t && !strcmp(t, "NOTE") && !note) note = e;
        if (t && !strcmp(t, "GRAPHIC")) graphics.push_back(e);
    }
    ASSERT_GT(note, 0u);
    ASSERT_EQ(graphics.size(), 2u);
    eid graphic = graphics[0], vector = graphics[1];
    ASSERT_EQ(BKLlaunchScript(view, note), 0);
    x.drain();
    _BklViewRec* revealed = NewView(cafe, before);
    ASSERT_NE(revealed, nullptr);
    ASSERT_NE(revealed->window, nullptr);
    ExpectTitle(x, revealed->window->shellWidget, kReveal);
    ASSERT_EQ(BKLlaunchScript(view, graphic), 0);
    x.drain();
    std::vector<Widget> figures = Shells(x.pg()->display, "raster");
    ASSERT_EQ(figures.size(), 1u);
    ExpectTitle(x, figures[0], kFigure);

    std::vector<std::string> events;
    for (int n = 1; n <= HISTinqSize(journal->history); n++)
        events.push_back(ShownOfStored(HISTinqTitle(journal->history, n)));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].rfind(InLocale(kCafe + ": " + kSection + " The harbour caf\xe9"), 0), 0u) << events[0];
    EXPECT_EQ(events[1], InLocale(kCafe + ": " + kReveal + " "));
    EXPECT_EQ(events[2].rfind(InLocale(kCafe + ": Harbour boats bring the cr\xe8me"), 0), 0u) << events[2];
    EXPECT_EQ(events[3], InLocale(kCafe + ": xol-raster " + kFigure));
    EXPECT_EQ(ListTexts(journal->list->list), events);
    journal->runFileOperation(HWIN_FILE_SAVE_AS, "journal");
    std::string saved = ReadFile(std::string(journal->journalDir) + "/journal");
    EXPECT_NE(saved.find(Stored(kCafe + ": " + kSection)), std::string::npos) << saved;
    journal->clear();
    EXPECT_EQ(ListTexts(journal->list->list), std::vector<std::string>());
    journal->runFileOperation(HWIN_FILE_OPEN, "journal");
    EXPECT_EQ(ListTexts(journal->list->list), events);

    // A vector figure's window names its picture after its file once it shows it.
    ASSERT_EQ(BKLlaunchScript(view, vector), 0);
    x.drain();
    std::vector<Widget> vectors = Shells(x.pg()->display, "vector");
    ASSERT_EQ(vectors.size(), 1u);
    x.until([&] { return WindowManagerTitle(vectors[0]).find(" (") != std::string::npos; });
    ExpectTitle(x, vectors[0], kVector + " (1/1)");

    // The book window under another sheet, the annotation window and the help window: titled in the
    // book's words.
    fs::copy_file(coll + "/books/cafe/styles/Main.v", coll + "/books/cafe/styles/Autre.v");
    ASSERT_EQ(BKLresetView(view, 0, "Autre"), 0);
    ExpectTitle(x, view->window->shellWidget, kCafe + ": Autre");
    ASSERT_EQ(BKLmapAnnotWindow(view), 0);
    ASSERT_NE(view->awin, nullptr);
    ExpectTitle(x, ((Awin*)view->awin)->shellWidget, "Annotations of " + kCafe);
    BKLsetOption(x.c, 6, "aide");
    BKLsetBookDatabases(x.c, coll.c_str());
    ASSERT_EQ(_BKLhelpShow(x.c, "ID1"), 0) << bklguitest::DialogText(x.c, BKL_DIALOG_ERROR);
    _BklBook* aide = BKLgetBook(x.c, coll.c_str(), "aide");
    ASSERT_NE(aide, nullptr);
    ASSERT_EQ(Views(aide).size(), 1u);
    _BklViewRec* help = Views(aide)[0];
    ASSERT_NE(help->window, nullptr);
    ExpectTitle(x, help->window->shellWidget, "Help: " + kSection);

    // The list of hits: the counts and the names in the locale; a double click on a line opens its book.
    w->raise();
    // Over every book (the double click above left one selected, which would be searched alone).
    w->panel->books->unselectAll();
    w->queryField->setText("harbour");
    w->_performQuery();
    x.drain();
    EXPECT_EQ(ListTexts(books), (std::vector<std::string>{"    3 " + InLocale(kCafe), "    1 " + InLocale(kCreme)}));
    bklguitest::Screenshot(ShotName("hits", locale));
    DoubleClickLine(x, books, 2);
    x.until([&] { return BKLgetBook(x.c, coll.c_str(), "creme") != nullptr; });
    _BklBook* creme = BKLgetBook(x.c, coll.c_str(), "creme");
    ASSERT_NE(creme, nullptr);
    ASSERT_EQ(Views(creme).size(), 1u);
    ExpectTitle(x, Views(creme)[0]->window->shellWidget, kCreme + ": Main");

    // What the reader types is in the locale already: the lookup's list of queries shows it as typed.
    ASSERT_NE(view->window->lookup, nullptr);
    std::string typed = Typed("caf\xe9");
    view->window->forceStandardQuery(typed.c_str());
    x.drain();
    std::vector<std::string> queries = ListTexts(view->window->lookup->list->list);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].find("(" + typed + ")"), std::string::npos) << queries[0];
}

TEST_P(BklBookText, LatinOneBooksShowTheirLetters) {
    gUtf8Books = false;
    ShowTheirLetters(GetParam());
}

// Books compiled from UTF-8 sources: valid UTF-8 is shown as it is, each letter once.
TEST_P(BklBookText, Utf8BooksShowTheirLettersOnce) {
    gUtf8Books = true;
    ShowTheirLetters(GetParam());
}

// Answers the launch question once it is up: keeps its text and presses Yes or Cancel. (The question runs
// the event loop itself until it is answered.) A question that never comes is looked for no longer once
// the answer goes.
struct LaunchAnswer {
    Pg* pg;
    bool yes;
    std::string asked = "<not asked>";
    XtIntervalId timer = 0;
    ~LaunchAnswer() {
        if (timer) XtRemoveTimeOut(timer);
    }
    static void Tick(XtPointer data, XtIntervalId*) {
        LaunchAnswer* a = (LaunchAnswer*)data;
        a->timer = 0;
        Widget box = nullptr;
        for (Cardinal i = 0; !box && i < a->pg->shell->core.num_popups; i++) {
            Widget shell = a->pg->shell->core.popup_list[i];
            if (shell->core.being_destroyed || strcmp(XtName(shell), "launchQuestion")) continue;
            WidgetList kids = nullptr;
            Cardinal count = 0;
            XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
            for (Cardinal k = 0; k < count; k++)
                if (XmIsMessageBox(kids[k]) && XtIsManaged(kids[k]) && Viewable(kids[k])) box = kids[k];
        }
        if (!box) {
            a->arm();
            return;
        }
        a->asked = MessageBoxText(box);
        XmAnyCallbackStruct answer = {a->yes ? XmCR_OK : XmCR_CANCEL, nullptr};
        XtCallCallbacks(box, a->yes ? XmNokCallback : XmNcancelCallback, &answer);
    }
    void arm() { timer = XtAppAddTimeOut(pg->appContext, 50, Tick, this); }
};

// A file named `name` below a folder, or "".
std::string FindFile(const std::string& dir, const std::string& name) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == name) return e.path().string();
    return "";
}

// The boxes that name a book, or show a command its style sheet gives, show the book's letters; a command
// of the reader's own annotation shows as it was typed; the message log keeps the book's bytes.
void BoxesShowLetters(const char* locale) {
    Library library(locale);
    ASSERT_NE(library.w, nullptr);
    bklguitest::Context& x = library.x;
    const std::string& coll = library.coll;
    Bwin* w = library.w;
    // Opened from the library's list, the book is named as the book list names it.
    DoubleClickLine(x, w->panel->books->list, 1);
    x.until([&] { return BKLgetBook(x.c, coll.c_str(), "cafe") != nullptr; });
    _BklBook* cafe = BKLgetBook(x.c, coll.c_str(), "cafe");
    ASSERT_NE(cafe, nullptr);
    ASSERT_EQ(Views(cafe).size(), 1u);
    _BklViewRec* view = Views(cafe)[0];
    eid chapter = bklguitest::ElementWithId(cafe, "ID1");
    ASSERT_GT(chapter, 1u);
    std::string typed = "false " + Typed("caf\xe9");

    // Each case brings a box up and answers its text.
    auto launch = [&](const std::string& command, bool yes) {
        LaunchAnswer answer{x.pg(), yes};
        answer.arm();
        EXPECT_EQ(_BKLlaunchScript(view, chapter, "xol-launch", ("cmd=\"" + command + "\"").c_str()), 0);
        return answer.asked;
    };
    auto errorBox = [&] {
        x.until([&] { return _BKLreapLaunched() == 0 && bklguitest::DialogShown(x.c, BKL_DIALOG_ERROR); });
        std::string said = bklguitest::DialogText(x.c, BKL_DIALOG_ERROR);
        Dialog* box = (Dialog*)x.c->dialogs[BKL_DIALOG_ERROR];
        box->popdown();
        x.drain();
        return said;
    };
    const struct {
        const char* what;
        std::function<std::string()> bringUp;
        std::string shown;  // what the box holds, in the locale
    } cases[] = {
        {"the launch question",
         [&] { return launch(Stored("true caf\xe9"), false); },
         InLocale("The book " + kCafe + " asks to run the command true caf\xe9. Run it?")},
        {"a launch that cannot start",
         [&] {
             launch(Stored("caf\xe9-absent"), true);
             return errorBox();
         },
         InLocale("The command caf\xe9-absent failed: it could not be started: No such file or directory.")},
        {"a launch that fails",
         [&] {
             launch(Stored("false caf\xe9"), true);
             return errorBox();
         },
         InLocale("The command false caf\xe9 failed: exit status 1.")},
        {"a launch of the reader's own annotation",
         [&] {
             EXPECT_EQ(BKLaddAnnotation(cafe, chapter, "Lancer", 0, "note", "xol-launch",
                                        ("cmd=\"" + typed + "\"").c_str()),
                       0);
             EXPECT_EQ(BKLlaunchAnnot(view, chapter, "Lancer"), 0);
             return errorBox();
         },
         "The command " + typed + " failed: exit status 1."},
        {"annotation changes that could not be saved",
         [&] {
             // The annotation catalogue cannot be written: a folder stands in its place.
             EXPECT_EQ(BKLaddAnnotationAsUser(view, chapter, (char*)"first", 0, (char*)"bookmark"), 0);
             std::string catalogue = FindFile(x.dir, "index.cat");
             EXPECT_NE(catalogue, "");
             if (catalogue.empty()) return std::string();
             fs::remove(catalogue);
             fs::create_directories(catalogue + "/in-the-way");
             BKLaddAnnotationAsUser(view, chapter, (char*)"second", 0, (char*)"bookmark");
             // The failed save says so in a box of its own.
             errorBox();
             bool closed = false;
             _BKLsaveNotesThen(x.c, cafe, nullptr, [&] { closed = true; });
             Dialog* question = _BKLinqNotesQuestion();
             EXPECT_NE(question, nullptr);
             if (question) x.until([&] { return Viewable(question->box); });
             x.drain();
             std::string said = question ? MessageBoxText(question->box) : "";
             bklguitest::Screenshot(ShotName("unsaved", locale));
             // "Go back": nothing is closed; the catalogue can be written again.
             if (question) {
                 XmAnyCallbackStruct answer = {XmCR_OK, nullptr};
                 XtCallCallbacks(question->box, XmNokCallback, &answer);
             }
             x.drain();
             EXPECT_FALSE(closed);
             fs::remove_all(catalogue);
             return said;
         },
         InLocale("Annotation changes of the book " + kCafe + ": ")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string said = k.bringUp();
        EXPECT_NE(said.find(k.shown), std::string::npos) << said;
    }
    // The message log keeps the commands as the book gives them.
    std::string log = ReadFile(_BKLinqLogPath(x.c));
    EXPECT_NE(log.find(Stored("The command false caf\xe9 failed: exit status 1")), std::string::npos) << log;
    EXPECT_NE(log.find(Stored("The command caf\xe9-absent failed")), std::string::npos) << log;
}

TEST_P(BklBookText, BoxesShowTheBooksLetters) {
    gUtf8Books = false;
    BoxesShowLetters(GetParam());
}

TEST_P(BklBookText, BoxesShowUtf8BooksLettersOnce) {
    gUtf8Books = true;
    BoxesShowLetters(GetParam());
}

// The elements holding a query's hits, in order (one per hit).
std::vector<eid> HitElements(_BklQuery* q) {
    std::vector<eid> out;
    eid start = 0;
    if (!q || BKLqueryStartSequence(q) != 0) return out;
    while (BKLqueryNextSequence(q, &start, nullptr, nullptr, nullptr) == 0) out.push_back(start);
    return out;
}

// A word typed with accents finds what it finds in "C": the library's search lists the books with the same
// counts (also searching inside an element), and a book opened from its list looks it up; the book
// window's lookup finds its hits and steps from one to the next and back; the fields keep what was typed,
// and a text the query language refuses is quoted as typed. In "C" the reader types bytes, and books are
// found by the bytes they hold, as they always were.
void TypedAccentsFind(const char* locale) {
    Library library(locale);
    ASSERT_NE(library.w, nullptr);
    bklguitest::Context& x = library.x;
    const std::string& coll = library.coll;
    Bwin* w = library.w;
    Widget books = w->panel->books->list;
    auto typed = [](const std::string& latin1) { return MB_CUR_MAX > 1 ? Utf8OfLatin1(latin1) : Stored(latin1); };
    const std::string creme = typed("cr\xe8me"), brulee = typed("br\xfbl\xe9" "e");
    std::string log = _BKLinqLogPath(x.c);

    // The library's search, over every book, its estimated counts (a phrase, as the fragments of a UTF-8 word
    // are) counted again on each book's own index: what its box says ("" when none comes up). The reader's
    // default accent options let a word find its accent variants too, and each occurrence counts once.
    EXPECT_EQ(w->accent, 0);
    EXPECT_EQ(w->noAccent, 0);
    auto search = [&](const std::string& text) {
        Cardinal boxes = w->queryField->widget->core.num_popups;
        // Every book again (a search searches the books its list shows): the last search undone.
        if (w->savedLines) w->_undo();
        w->panel->books->unselectAll();
        w->queryField->setText(text.c_str());
        w->_performQuery();
        x.drain();
        if (w->refineCount > 0) {
            while (!w->_backgroundQuery()) {
            }
            x.drain();
        }
        return ErrorBoxText(w->queryField->widget, boxes);
    };
    EXPECT_EQ(search(creme), "");
    EXPECT_EQ(ListTexts(books), (std::vector<std::string>{"    4 " + InLocale(kCreme), "    2 " + InLocale(kCafe)}));
    EXPECT_EQ(WidgetText(w->queryField->field), creme);
    bklguitest::Screenshot(ShotName("search", locale));
    // A word with a character beyond ISO 8859-1 is in no book, as an unknown word is not. Typed in a UTF-8
    // locale, a long one is no phrase of its bytes in a Latin-1 book (in "C", and in a book that holds its
    // other words in UTF-8, the bytes are searched as they are).
    const std::string omega = "\xce\xa9mega";
    std::vector<std::string> others = {omega, "zzzz"};
    if (MB_CUR_MAX > 1 && !gUtf8Books)
        others.push_back("\xd0\xb4\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5"
                         "\xd1\x87\xd0\xb0\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd1\x8c");
    for (const std::string& other : others) {
        EXPECT_EQ(search(creme + " or " + other), "") << other;
        EXPECT_EQ(ListTexts(books), (std::vector<std::string>{"    4 " + InLocale(kCreme), "    2 " + InLocale(kCafe)}))
            << other;
    }
    EXPECT_EQ(search(typed("harbour or br\xfbl\xe9" "e")), "");
    EXPECT_EQ(ListTexts(books), (std::vector<std::string>{"    3 " + InLocale(kCafe), "    3 " + InLocale(kCreme)}));
    // Both books hold the word: neither is listed (once the estimated counts are counted again).
    EXPECT_EQ(search(typed("harbour and not cr\xe8me")), "");
    EXPECT_EQ(ListTexts(books), std::vector<std::string>{});
    // A search no book answers says so and leaves the list, its counts and the undo step as they were: a
    // word with hits searched after it counts as it does alone.
    for (const std::string& miss : {omega, std::string("zzzz")}) {
        EXPECT_EQ(search(brulee), "") << miss;
        const std::vector<std::string> alone = ListTexts(books);
        EXPECT_FALSE(alone.empty());
        w->_undo();
        const std::vector<std::string> every = ListTexts(books);
        Cardinal boxes = w->queryField->widget->core.num_popups;
        w->queryField->setText(miss.c_str());
        w->_performQuery();
        x.drain();
        EXPECT_EQ(ErrorBoxText(w->queryField->widget, boxes), "No book holds what was searched for.") << miss;
        EXPECT_EQ(ListTexts(books), every) << miss;
        EXPECT_EQ(w->savedLines, nullptr) << miss;
        if (Widget box = NewestMessageBox(w->queryField->widget, boxes)) {
            int bx = 0, by = 0;
            Middle(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON), &bx, &by);
            Click(x.pg()->display, bx, by);
            x.until([&] { return NewestMessageBox(w->queryField->widget, boxes) == nullptr; });
        }
        boxes = w->queryField->widget->core.num_popups;
        w->queryField->setText(brulee.c_str());
        w->_performQuery();
        x.drain();
        while (w->refineCount > 0 && !w->_backgroundQuery()) {
        }
        x.drain();
        EXPECT_EQ(ErrorBoxText(w->queryField->widget, boxes), "") << miss;
        EXPECT_EQ(ListTexts(books), alone) << miss;
    }

    // Inside an element (titles): on the element index, which keeps no punctuation, so that UTF-8 words,
    // which its ISO 8859-1 tables cut apart, are found there by no text.
    if (!gUtf8Books) {
        w->inside->setState(1);
        auto current = [&] { return std::string(w->combo->getCurrentString() ? w->combo->getCurrentString() : ""); };
        for (int i = 0; i < 16 && current() != "title"; i++) w->combo->setOption(i);
        ASSERT_STREQ(w->combo->getCurrentString(), "title");
        EXPECT_EQ(search(creme), "");
        EXPECT_EQ(ListTexts(books), (std::vector<std::string>{"    1 " + InLocale(kCreme)}));
        w->inside->setState(0);
    }

    // A book opened from the list of hits looks the text up.
    EXPECT_EQ(search(creme), "");
    DoubleClickLine(x, books, 1);
    x.until([&] { return BKLgetBook(x.c, coll.c_str(), "creme") != nullptr; });
    _BklBook* book = BKLgetBook(x.c, coll.c_str(), "creme");
    ASSERT_NE(book, nullptr);
    ASSERT_EQ(Views(book).size(), 1u);
    _BklViewRec* view = Views(book)[0];
    ASSERT_NE(view->window, nullptr);
    x.until([&] { return Viewable(view->window->shellWidget); });
    x.drain();
    EXPECT_EQ(HitElements(view->query).size(), 4u);

    // The book window's lookup: the hits of the word, the text pane at the first, then the next and back.
    Cardinal boxes = view->window->widget->core.num_popups;
    view->window->forceStandardQuery(brulee.c_str());
    x.drain();
    EXPECT_EQ(ErrorBoxText(view->window->widget, boxes), "");
    ASSERT_NE(view->query, nullptr);
    std::vector<eid> hits = HitElements(view->query);
    ASSERT_EQ(hits.size(), 2u);
    for (eid e : hits) {
        char* text = ETdupAllText(book->et, e, 256);
        EXPECT_NE(std::string(text ? text : "").find(Stored("br\xfbl\xe9" "e")), std::string::npos) << e;
        free(text);
    }
    ASSERT_NE(view->textPane, nullptr);
    EXPECT_EQ((eid)view->textPane->currentHit[0], hits[0]);
    bklguitest::Screenshot(ShotName("lookup", locale));
    EXPECT_EQ(_BKLqueryNextFulltext(view->query, view), 0);
    EXPECT_EQ((eid)view->textPane->currentHit[0], hits[1]);
    EXPECT_EQ(_BKLqueryNextFulltext(view->query, view), -1);
    EXPECT_EQ(_BKLqueryPrevFulltext(view->query, view), 0);
    EXPECT_EQ((eid)view->textPane->currentHit[0], hits[0]);
    ASSERT_NE(view->window->lookup, nullptr);
    EXPECT_EQ(WidgetText(view->window->lookup->form->field(0)->field), brulee);
    for (const std::string& other : others) {
        view->window->forceStandardQuery((brulee + " or " + other).c_str());
        x.drain();
        EXPECT_EQ(ErrorBoxText(view->window->widget, boxes), "") << other;
        EXPECT_EQ(HitElements(view->query), hits) << other;
    }

    // A refused text is quoted as typed, in the boxes and in the message log.
    const std::string refused = typed("in cr\xe8me");
    boxes = view->window->widget->core.num_popups;
    view->window->forceStandardQuery(refused.c_str());
    x.drain();
    EXPECT_NE(ErrorBoxText(view->window->widget, boxes).find("\"" + refused + "\""), std::string::npos)
        << ErrorBoxText(view->window->widget, boxes);
    EXPECT_NE(search(refused).find("\"" + refused + "\""), std::string::npos);
    std::string logged = ReadFile(log);
    EXPECT_NE(logged.find("The query \"" + refused + "\" cannot be run"), std::string::npos) << logged;
}

TEST_P(BklBookText, TypedAccentsFindLatinOneBooks) {
    gUtf8Books = false;
    TypedAccentsFind(GetParam());
}

TEST_P(BklBookText, TypedAccentsFindUtf8Books) {
    gUtf8Books = true;
    TypedAccentsFind(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Locales, BklBookText, testing::Values("C.UTF-8", "C"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "C" ? "C" : "Utf8";
                         });

}  // namespace
