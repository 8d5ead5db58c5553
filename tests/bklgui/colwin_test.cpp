// Collection and main windows on a private X server: making and mapping the library window, its messages
// (open, close, entry status, commands, help, other events), the frame window and its dialogs, the
// message-log window, quitting; and the reader program "mvt" started as a process.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/hash.h"
#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/views.h"
#include "gui/ctllist.h"
#include "common/xserver/probeprocess.h"
#include "gui/dialog.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/ctllist.h"
#include "reader/bwin.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "support/bklguitest.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

using bklguitest::Context;
using bklguitest::DialogShown;
using bklguitest::DialogText;
using bklguitest::ShellTitle;
using bklguitest::ViewCount;

// Every application callback the test installs records its call here: kind and the four values.
struct Call {
    int kind;
    intptr_t a, b, c, d;
};
struct Recorder {
    std::vector<Call> calls;
    int status = -1;  // what the entry-status callback writes (-1: leaves it)
    int count(int kind) const {
        int n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }
    const Call* last(int kind) const {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].kind == kind) return &calls[i];
        return nullptr;
    }
};

template <int Kind>
int Record(_BklContext*, void* data, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
    Recorder* r = (Recorder*)data;
    r->calls.push_back({Kind, a, b, c, d});
    if (Kind == 14 && r->status >= 0) *(int*)c = r->status;
    return 0;
}

int ColWinCount(_BklContext* c) { return c->colWindows ? c->colWindows->count : 0; }

// How often a text occurs in a file.
int Occurrences(const std::string& path, const std::string& text) {
    std::string all = ReadFile(path);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
}

}  // namespace

// The library window on the sample collection: made once unless several are asked for, mapped with its
// books listed; its open and close messages open, raise and release books.
// Chooses the first two collections of the library window, as a Shift+click chooses them, and lists their
// books.
static void ChooseTheFirstTwoCollections(Bwin* w) {
    Widget chooser = w->panel->collections->list;
    XmListDeselectAllItems(chooser);
    XtVaSetValues(chooser, XmNselectionPolicy, XmMULTIPLE_SELECT, NULL);
    XmListSelectPos(chooser, 1, False);
    XmListSelectPos(chooser, 2, False);
    XtVaSetValues(chooser, XmNselectionPolicy, XmEXTENDED_SELECT, NULL);
    w->panel->reset();
}

TEST(BklColWin, LibraryWindowOpensAndClosesBooks) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    Recorder r;
    BKLaddApplicationCallback(x.c, 17, Record<17>, &r);
    std::string coll = bklguitest::SampleCollection();
    std::string list = coll + "=Sample library";
    EXPECT_EQ(BKLmapMainWindow(x.c), 3);
    EXPECT_EQ(BKLinqDefaultColWin(x.c), nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, list.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(BKLinqBookDatabases(x.c)), list);
    ASSERT_EQ(r.count(17), 1);
    EXPECT_EQ(r.last(17)->a, (intptr_t)w);
    EXPECT_EQ(w->callbackData, x.c);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, list.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ColWinCount(x.c), 1);
    EXPECT_EQ(_BKLgetBwinIdFromColWinId(w), w);

    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    EXPECT_TRUE(Viewable(w->shellWidget));
    EXPECT_EQ(ShellTitle(w), "Library");
    std::vector<std::string> lines = w->panel->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Running a Tavorin Library"), lines.end());
    bklguitest::Screenshot("library.png");

    // Inquiries answer through the window: the collection's displayed name; 15 when it does not fit.
    char alias[32];
    short used = 0;
    EXPECT_EQ(BKLinqColAlias(w, coll.c_str(), alias, sizeof alias, &used), 0);
    EXPECT_STREQ(alias, "Sample library");
    EXPECT_EQ(BKLinqColAlias(w, coll.c_str(), alias, 4, &used), 15);

    // An application item of the window's "Tools" menu reaches the application with the window's context.
    static std::vector<std::string> chosen;
    _BklMenuItem* item = BKLmenuAddColWinItem(
        w, "Catalogue", 0,
        [](_BklContext* c, _BklMenuItem* it, void* data) {
            chosen.push_back(std::string((const char*)data) + (BKLmenuInqColWin(it) == BKLinqDefaultColWin(c) ? "" : "?"));
        },
        (void*)"catalogue");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(BKLmenuInqWindowType(item), 3);
    EXPECT_EQ(BKLmenuInqColWin(item), (void*)w);
    void* itemWidget = nullptr;
    ASSERT_EQ(BKLmenuInqItemInternal(item, &itemWidget), 0);
    ASSERT_NE(itemWidget, nullptr);
    XtCallCallbacks((Widget)itemWidget, XmNactivateCallback, nullptr);
    EXPECT_EQ(chosen, std::vector<std::string>{"catalogue"});

    // Opening: the book with its view (contents pane and window), then again: raised, not opened twice.
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    _BklBook* b = BKLgetBook(x.c, coll.c_str(), "manual");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ViewCount(b), 1);
    _BklViewRec* v = (_BklViewRec*)b->activeView;
    ASSERT_NE(v->window, nullptr);
    EXPECT_NE(v->tocPane, nullptr);
    EXPECT_TRUE(Viewable(v->window->shellWidget));
    int references = b->refCount;
    v->window->unmap();
    x.drain();
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", (void*)"library");
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), b);
    EXPECT_EQ(b->refCount, references);
    EXPECT_EQ(ViewCount(b), 1);
    EXPECT_TRUE(Viewable(v->window->shellWidget));

    // Closing: book callback kind 0 takes the request when installed; otherwise the book goes.
    BKLaddBookCallback(b, 0,
                       [](_BklBook*, void* data, intptr_t, intptr_t) -> int {
                           ++*(int*)data;
                           return 0;
                       },
                       &references);
    int before = references;
    _BKLhandleBwin(w, BWIN_CLOSE_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    EXPECT_EQ(references, before + 1);
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), b);
    _BKLdestroyAllBookCallbackVectors(b);
    _BKLhandleBwin(w, BWIN_CLOSE_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    _BKLhandleBwin(w, BWIN_CLOSE_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    EXPECT_TRUE(DialogShown(x.c, BKL_DIALOG_ERROR));
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR), "The book manual is not open.");

    // The open-book override takes both the open and the not-open case, and nothing is opened.
    BKLaddApplicationCallback(x.c, 5, Record<5>, &r);
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"travel", (void*)"coast");
    ASSERT_EQ(r.count(5), 1);
    EXPECT_STREQ((const char*)r.last(5)->a, coll.c_str());
    EXPECT_STREQ((const char*)r.last(5)->b, "travel");
    EXPECT_STREQ((const char*)r.last(5)->d, "coast");
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "travel"), nullptr);
}

// Help > About of the library window: the application object's about box, with the reader's installed
// picture, its name and an OK button that takes it away again.
TEST(BklColWin, AboutShowsTheReadersBox) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, bklguitest::SampleCollection().c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    Widget shell = x.pg()->shell;
    auto aboutBox = [&]() -> Widget {
        for (Cardinal i = 0; i < shell->core.num_popups; i++) {
            Widget box = shell->core.popup_list[i];
            if (!strcmp(XtName(box), "aboutbox") && !box->core.being_destroyed && Viewable(box)) return box;
        }
        return nullptr;
    };
    ASSERT_EQ(aboutBox(), nullptr);
    Widget item = w->_lookup("item", "about-box");
    ASSERT_NE(item, nullptr);
    XtCallCallbacks(item, XmNactivateCallback, nullptr);
    x.until([&] { return aboutBox() != nullptr; });
    Widget box = aboutBox();
    ASSERT_NE(box, nullptr);
    Widget picture = XtNameToWidget(box, "*label1"), text = XtNameToWidget(box, "*label2"),
           ok = XtNameToWidget(box, "*button");
    ASSERT_NE(picture, nullptr);
    unsigned char type = 0;
    Pixmap pixmap = 0;
    XtVaGetValues(picture, XmNlabelType, &type, XmNlabelPixmap, &pixmap, NULL);
    EXPECT_EQ(type, XmPIXMAP);
    EXPECT_NE(pixmap, (Pixmap)XmUNSPECIFIED_PIXMAP);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(XmStringText(text, XmNlabelString), "mvt, the reader of Tavorin books");
    ASSERT_NE(ok, nullptr);
    x.until([&] { return Viewable(ok); });
    x.drain();
    bklguitest::Screenshot("about.png");
    int bx = 0, by = 0;
    Middle(ok, &bx, &by);
    Click(x.pg()->display, bx, by);
    x.until([&] { return aboutBox() == nullptr; });
    EXPECT_EQ(aboutBox(), nullptr);
}

// A sample book opened from the library offers the query forms of its document type (BOOK) in its lookup
// panel's Query Function menu, after the standard one; a form's fields make its query, which the book window
// runs. The web's forms of one book (the manual's own file) are not the reader's.
TEST(BklColWin, SampleBooksOfferTheirDocumentTypesQueryForms) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    _BklBook* b = BKLgetBook(x.c, coll.c_str(), "manual");
    ASSERT_NE(b, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    ASSERT_TRUE(v && v->window && v->window->lookup && v->window->functionMenu);
    LwinFcts* form = v->window->lookup->form;
    std::vector<std::string> offered;
    for (const _LwinFunction& f : form->functions.functions) offered.push_back(f.name);
    ASSERT_EQ(offered.size(), 3u) << ::testing::PrintToString(offered);
    EXPECT_EQ(std::vector<std::string>(offered.begin() + 1, offered.end()),
              (std::vector<std::string>{"Words in a title", "Two words in one paragraph"}));
    EXPECT_EQ(v->window->functionMenu->inqNumItems(), 3);

    // A form's field filled in and asked: the book window's query is the form's.
    form->setFunction("Words in a title");
    ASSERT_EQ(form->numFields(), 1);
    form->setFields(std::vector<std::string>{"configuration"});
    ASSERT_EQ(form->forceQuery(), 1);
    x.drain();
    ASSERT_NE(v->query, nullptr);
    _BklQuery* direct = BKLnewQuery(b, "(configuration) in <TITLE>");
    ASSERT_NE(direct, nullptr);
    auto hits = [](_BklQuery* q) {
        std::vector<eid> found;
        eid start = 0, end = 0;
        long from = 0, to = 0;
        BKLqueryStartSequence(q);
        while (BKLqueryNextSequence(q, &start, &end, &from, &to) == 0) found.push_back(start);
        return found;
    };
    std::vector<eid> byForm = hits(v->query);
    EXPECT_FALSE(byForm.empty());
    EXPECT_EQ(byForm, hits(direct));
    BKLdestroyQuery(direct);
    std::vector<std::string> asked = v->window->lookup->listItems();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "Words in a title(configuration)"), asked.end())
        << ::testing::PrintToString(asked);
    // A form of two fields: each label shows its whole text, and the fields line up under each other.
    form->setFunction("Two words in one paragraph");
    x.drain();
    ASSERT_EQ(form->numFields(), 2);
    const char* titles[] = {"First word", "Second word"};
    Position fieldX[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        CtlTextForm* row = form->field(i);
        XmString label = nullptr;
        XmRenderTable fonts = nullptr;
        Dimension width = 0;
        XtVaGetValues(row->label, XmNlabelString, &label, XmNrenderTable, &fonts, XmNwidth, &width, NULL);
        char* text = (char*)XmStringUnparse(label, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
        EXPECT_STREQ(text, titles[i]);
        EXPECT_GE(width, XmStringWidth(fonts, label)) << titles[i];
        XtFree(text);
        XmStringFree(label);
        XtVaGetValues(row->field, XmNx, &fieldX[i], NULL);
    }
    EXPECT_EQ(fieldX[0], fieldX[1]);
}

// A book whose style folder holds only the web sheets (a collection made for the gateway) does not open in
// the reader, and the error names the text sheet it lacks (or the one it could not load); given the reader's
// sheets it opens, with its contents pane.
TEST(BklColWin, OpeningABookWithoutTheReaderSheetsNamesTheMissingOne) {
    namespace fs = std::filesystem;
    std::string coll = MakeScratchDir("webonly") + "/coll";
    std::string built = std::string(TAVORIN_BINARY_DIR) + "/samples/books/manual";
    std::string book = coll + "/books/manual";
    fs::create_directories(book + "/styles");
    for (const char* part : {"xol", "index"}) fs::create_directory_symlink(built + "/" + part, book + "/" + part);
    for (const char* sheet : {"fullhtml.v", "tochtml.tv"})
        fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/web/" + sheet, book + "/styles/" + sheet);
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string list = coll + "=Web only";
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, list.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);

    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    EXPECT_TRUE(DialogShown(x.c, BKL_DIALOG_ERROR));
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "Cannot open the book manual: its style sheet " + book + "/styles/Main.v is missing.");
    ((Dialog*)x.c->dialogs[BKL_DIALOG_ERROR])->popdown();

    // A text sheet that is there but cannot be loaded is not called missing.
    fs::create_directory(book + "/styles/Main.v");
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "Cannot open the book manual: its style sheet " + book + "/styles/Main.v cannot be loaded.");
    ((Dialog*)x.c->dialogs[BKL_DIALOG_ERROR])->popdown();
    fs::remove(book + "/styles/Main.v");

    // Another failure says nothing of sheets: it names the book's file that could not be opened.
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"nosuchbook", nullptr);
    x.drain();
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "Cannot open the book nosuchbook. Cannot open " + coll + "/books/nosuchbook/xol/nosuchbook.dat: No such file or directory.");
    ((Dialog*)x.c->dialogs[BKL_DIALOG_ERROR])->popdown();

    // The reader's sheets, as the sample library's reader copy has them.
    fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v", book + "/styles/Main.v");
    fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/reader/samples.tv", book + "/styles/toc.tv");
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    _BklBook* b = BKLgetBook(x.c, coll.c_str(), "manual");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(DialogShown(x.c, BKL_DIALOG_ERROR));
    _BklViewRec* v = (_BklViewRec*)b->activeView;
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->tocPane, nullptr);
    x.until([&] { return Viewable(v->window->shellWidget); });
    BKLdestroyBook(b);
}

// A listed book whose folder is gone is left out of the library window's list and named in the message
// log, each time the list is made, as the books folder's own entries are.
TEST(BklColWin, AListedBookWhoseFolderIsGoneIsNamedInTheLog) {
    namespace fs = std::filesystem;
    std::string coll = MakeScratchDir("gonebook") + "/coll";
    fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", coll, fs::copy_options::recursive);
    ASSERT_NE(ReadFile(coll + "/booklist.txt").find("\"cookbook\""), std::string::npos);
    fs::remove_all(coll + "/books/cookbook");
    std::string plain = MakeScratchDir("gonefolder") + "/coll";
    fs::create_directories(plain + "/books/empty");
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string list = coll + "=Sample library;" + plain;
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, list.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    // The first collection was listed as the window was made; now the second.
    w->panel->collections->unselectAll();
    w->panel->collections->selectItem(2);
    w->panel->reset();
    x.drain();
    std::vector<std::string> lines = w->panel->lines();
    EXPECT_TRUE(lines.empty()) << lines[0];
    std::string log = ReadFile(_BKLinqLogPath(x.c));
    EXPECT_EQ(Occurrences(_BKLinqLogPath(x.c), "The book cookbook has no data"), 1) << log;
    EXPECT_EQ(Occurrences(_BKLinqLogPath(x.c), "The book empty has no data"), 1) << log;
}

// A collection whose book list is there and cannot be read (a link whose target was moved, a folder) gives
// no book, and the message log names the list and the reason, as the box does; a book the list names twice
// is listed once, and the log names the second line. Each time the list is made.
TEST(BklColWin, BookListProblemsAreNamedInTheLog) {
    namespace fs = std::filesystem;
    std::string coll = MakeScratchDir("listproblems") + "/coll", list = coll + "/booklist.txt";
    fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", coll, fs::copy_options::recursive);
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, (coll + "=Sample library").c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    struct Case {
        const char* make;  // a shell command; LIST stands for the list
        size_t lines;
        std::string logged;
    } cases[] = {
        {"rm LIST && ln -s moved-booklist.txt LIST", 0,
         "Error: Cannot open the book list " + list + ": it is a link to moved-booklist.txt, which is not there"},
        {"rm LIST && mkdir LIST", 0, "Error: Cannot open the book list " + list + ": it is not a regular file"},
        {"rmdir LIST && printf '<BOOK NAME=\"travel\" ALIAS=\"Walking\">\\n<BOOK NAME=\"manual\">\\n"
         "<BOOK NAME=\"travel\" ALIAS=\"Again\">\\n' > LIST",
         2, "Warning: The book list " + list + ", line 3: the book travel is listed again (first on line 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        std::string make = c.make;
        for (size_t at; (at = make.find("LIST")) != std::string::npos;) make.replace(at, 4, "'" + list + "'");
        int status = -1;
        RunCommand(make, &status);
        ASSERT_EQ(status, 0);
        for (int rebuild = 1; rebuild <= 2; rebuild++) {
            w->panel->reset();
            x.drain();
            EXPECT_EQ(w->panel->lines().size(), c.lines);
            EXPECT_EQ(Occurrences(_BKLinqLogPath(x.c), c.logged), rebuild) << ReadFile(_BKLinqLogPath(x.c));
        }
    }
}

// A search names each collection and book it could not search in the message log as well as in its box: a
// collection without its index, a book whose index file cannot be read (a folder in its place).
TEST(BklColWin, SearchesNameWhatTheyCouldNotSearchInTheLog) {
    namespace fs = std::filesystem;
    std::string top = MakeScratchDir("unsearched"), coll = top + "/coll", bare = top + "/bare";
    for (const std::string& c : {coll, bare})
        fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", c, fs::copy_options::recursive);
    fs::remove_all(bare + "/libidx");
    // The copy's books keep titles of their own: the list tells lines apart by what they show.
    WriteFile(bare + "/booklist.txt", "<BOOK NAME=\"travel\" ALIAS=\"Bare travel\">\n");
    std::string dat = coll + "/books/travel/index/index.dat";
    ASSERT_TRUE(fs::remove(dat));
    ASSERT_TRUE(fs::create_directory(dat));
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, (coll + "=A;" + bare + "=B").c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    ChooseTheFirstTwoCollections(w);
    x.drain();
    ASSERT_EQ(w->panel->lines().size(), 4u);
    std::string log = _BKLinqLogPath(x.c);
    ASSERT_FALSE(log.empty());
    const std::string said[] = {
        "The book travel of the collection " + coll + " was not searched: its files cannot be read (" + dat +
            ": it is not a regular file)",
        "The collection " + bare + " was not searched: it has no index (" + bare + "/libidx is not there)"};
    for (int search = 1; search <= 2; search++) {
        Cardinal boxes = w->queryField->widget->core.num_popups;
        w->queryField->setText("harbour");
        w->_performQuery();
        x.drain();
        std::string box = ErrorBoxText(w->queryField->widget, boxes);
        for (const std::string& text : said) {
            SCOPED_TRACE(text + ", search " + std::to_string(search));
            EXPECT_NE(box.find(text), std::string::npos) << box;
            EXPECT_EQ(Occurrences(log, text), search) << ReadFile(log);
        }
        w->_undo();
    }
}

// Two collections whose books have the same titles (one a copy of the other): each line names the book of
// its own collection, so a search counts each book on its own and each line opens the book it shows.
TEST(BklColWin, BooksOfOneTitleInTwoCollectionsKeepLinesOfTheirOwn) {
    namespace fs = std::filesystem;
    std::string top = MakeScratchDir("twotitles"), first = top + "/first", second = top + "/second";
    for (const std::string& c : {first, second})
        fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", c, fs::copy_options::recursive);
    // The second copy's travel book cannot be searched: its count tells it from the first's.
    std::string dat = second + "/books/travel/index/index.dat";
    ASSERT_TRUE(fs::remove(dat));
    ASSERT_TRUE(fs::create_directory(dat));
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, (first + "=First;" + second + "=Second").c_str(), nullptr,
                                  nullptr),
              0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    ChooseTheFirstTwoCollections(w);
    x.drain();
    std::vector<std::string> lines = w->panel->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 6u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Walking the Orrin Coast (Second)"), lines.end());
    w->queryField->setText("harbour");
    w->_performQuery();
    x.drain();
    std::map<std::string, std::string> counts;  // "collection|book" to the count its line shows
    for (int position = 1; position <= w->panel->books->getNumItems(); position++) {
        char dir[BWIN_DIR_SIZE], book[BWIN_BOOK_SIZE], count[BWIN_COUNT_SIZE];
        ASSERT_TRUE(w->panel->getItemX(position, dir, book, count));
        std::string c = count;
        c.erase(0, c.find_first_not_of(' '));
        c.erase(c.find_last_not_of(' ') + 1);
        EXPECT_TRUE(counts.emplace(std::string(dir) + "|" + book, c).second) << dir << " " << book;
    }
    EXPECT_EQ(counts[first + "|travel"], "6");
    EXPECT_EQ(counts[second + "|travel"], "--");
    EXPECT_EQ(counts[first + "|cookbook"], "4");
    EXPECT_EQ(counts[second + "|cookbook"], "4");
}

// Two collections given one name ("first=Samples;second=Samples"): the library window tells them apart,
// the second shown by its folder, and says so in the message log; choosing both lists the books of each,
// each line leading to its own collection's book.
TEST(BklColWin, CollectionsGivenOneNameAreBothListed) {
    namespace fs = std::filesystem;
    std::string top = MakeScratchDir("onename"), first = top + "/first", second = top + "/second";
    for (const std::string& c : {first, second})
        fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", c, fs::copy_options::recursive);
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, (first + "=Samples;" + second + "=Samples").c_str(),
                                  nullptr, nullptr),
              0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    ASSERT_EQ(w->panel->collections->getNumItems(), 2);
    EXPECT_EQ(std::string(w->panel->collections->getItem(1)), "Samples");
    EXPECT_EQ(std::string(w->panel->collections->getItem(2)), second);
    EXPECT_EQ(Occurrences(_BKLinqLogPath(x.c), "The collections " + first + " and " + second +
                                                   " are both named Samples: " + second + " is listed by its folder"),
              1);
    ChooseTheFirstTwoCollections(w);
    x.drain();
    std::set<std::string> places;
    for (int position = 1; position <= w->panel->books->getNumItems(); position++) {
        char dir[BWIN_DIR_SIZE], book[BWIN_BOOK_SIZE], count[BWIN_COUNT_SIZE];
        ASSERT_TRUE(w->panel->getItemX(position, dir, book, count));
        places.insert(std::string(dir) + "|" + book);
    }
    EXPECT_EQ(places, (std::set<std::string>{first + "|manual", first + "|travel", first + "|cookbook",
                                             second + "|manual", second + "|travel", second + "|cookbook"}));
}

// A book one of whose own files is not a regular file (a FIFO, a link to a device, a folder) fails to open
// at once, and the box gives the reason: which file, and that it is not a regular file. The same book with
// the file back opens.
TEST(BklColWin, OpeningABookWithAFileThatIsNotRegularSaysWhich) {
    namespace fs = std::filesystem;
    std::string coll = MakeScratchDir("notregular") + "/coll";
    std::string built = std::string(TAVORIN_BINARY_DIR) + "/samples/books/manual";
    std::string book = coll + "/books/manual";
    fs::create_directories(book);
    fs::copy(built, book, fs::copy_options::recursive);
    fs::create_directories(book + "/styles");
    fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/tavbook.v", book + "/styles/Main.v",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(TAVORIN_SOURCE_DIR) + "/samples/styles/reader/samples.tv", book + "/styles/toc.tv",
                  fs::copy_options::overwrite_existing);
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string list = coll + "=Damaged";
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, list.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    alarm(90);  // a blocking open shows as this message rather than as CTest's time-out
    signal(SIGALRM, [](int) {
        static const char m[] = "FAILED: opening a book with a file that is not regular blocked\n";
        (void)!write(2, m, sizeof m - 1);
        _exit(1);
    });
    for (const char* file : {"xol/manual.edr", "xol/manual.dat"}) {
        for (const char* kind : kNotRegularKinds) {
            SCOPED_TRACE(std::string(file) + " as a " + kind);
            std::string path = book + "/" + file;
            ReplaceWithNotRegular(path, kind);
            _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
            x.drain();
            EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
            EXPECT_TRUE(DialogShown(x.c, BKL_DIALOG_ERROR));
            EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
                      "Cannot open the book manual. Cannot open " + path + ": it is not a regular file.");
            ((Dialog*)x.c->dialogs[BKL_DIALOG_ERROR])->popdown();
            RestoreFile(path);
        }
    }
    // Put back, the book opens; a book that is not there names the file it lacks.
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", nullptr);
    x.drain();
    _BklBook* b = BKLgetBook(x.c, coll.c_str(), "manual");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(DialogShown(x.c, BKL_DIALOG_ERROR));
    BKLdestroyBook(b);
    _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"nosuchbook", nullptr);
    x.drain();
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "Cannot open the book nosuchbook. Cannot open " + coll + "/books/nosuchbook/xol/nosuchbook.dat: No such file or directory.");
    alarm(0);
}

// The other messages: entry status as a table, named commands, help, the query-text event; the override
// of collection windows.
TEST(BklColWin, MessagesReachTheApplication) {
    // Without the shipped help area: help says there is none.
    Context x(0, bklguitest::DataDirWithoutHelp());
    ASSERT_NE(x.c, nullptr);
    Recorder r;
    std::string coll = bklguitest::SampleCollection();
    ASSERT_EQ(BKLcreateMainWindow(x.c, "lib", "My library", coll.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ShellTitle(w), "My library");

    // Without the callback the result is left alone.
    int result = 5;
    _BKLhandleBwin(w, BWIN_ENTRY_STATUS, (void*)coll.c_str(), (void*)"manual", &result);
    EXPECT_EQ(result, 5);
    BKLaddApplicationCallback(x.c, 14, Record<14>, &r);
    struct {
        int written, expected;
    } statuses[] = {{-1, 0}, {0, 2}, {1, 1}, {2, 0}, {7, 0}};
    for (auto s : statuses) {
        r.status = s.written;
        result = 5;
        _BKLhandleBwin(w, BWIN_ENTRY_STATUS, (void*)coll.c_str(), (void*)"manual", &result);
        EXPECT_EQ(result, s.expected) << s.written;
        EXPECT_STREQ((const char*)r.last(14)->b, "manual");
    }

    BKLaddApplicationCallback(x.c, 4, Record<4>, &r);
    _BKLhandleBwin(w, BWIN_NAMED_COMMAND, (void*)"my-command", nullptr, nullptr);
    ASSERT_EQ(r.count(4), 1);
    EXPECT_STREQ((const char*)r.last(4)->a, "my-command");

    BKLaddApplicationCallback(x.c, 13, Record<13>, &r);
    char* substitute = nullptr;
    _BKLhandleBwin(w, BWIN_QUERY_TEXT, nullptr, (void*)"harbour", &substitute);
    ASSERT_EQ(r.count(13), 1);
    EXPECT_EQ(r.last(13)->a, (intptr_t)w);
    EXPECT_STREQ((const char*)r.last(13)->b, "harbour");
    EXPECT_EQ(r.last(13)->c, (intptr_t)&substitute);

    // Help without a help book: error 2258.
    _BKLhandleBwin(w, BWIN_HELP, (void*)"bwin", nullptr, nullptr);
    x.drain();
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "No help is available: the help book cannot be found or has no full-text index.");

    // Inquiries pass through with their answers mapped; a null window is refused.
    char buffer[8];
    short used = 0, count = 0;
    EXPECT_EQ(BKLinqActiveCols(nullptr, buffer, sizeof buffer, &used, &count), -1);
    EXPECT_EQ(BKLinqCurrentBook(nullptr, buffer, sizeof buffer, &used, nullptr, 0, nullptr), -1);
    EXPECT_EQ(BKLinqColAlias(nullptr, "x", buffer, sizeof buffer, &used), -1);
    EXPECT_EQ(BKLupdateColWin(nullptr, "x"), -1);
    EXPECT_EQ(BKLupdateColWin(w, nullptr), -1);

    // The override of collection windows: called with name, title and path; no window made.
    BKLaddApplicationCallback(x.c, 18, Record<18>, &r);
    Bwin* made = (Bwin*)1;
    EXPECT_EQ(_BKLnewColWin(x.c, &made, "/somewhere", "n", "t", 1), 0);
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(r.count(18), 1);
    EXPECT_STREQ((const char*)r.last(18)->a, "n");
    EXPECT_STREQ((const char*)r.last(18)->b, "t");
    EXPECT_STREQ((const char*)r.last(18)->c, "/somewhere");
    EXPECT_EQ(ColWinCount(x.c), 1);
    EXPECT_EQ(_BKLnewColWin(nullptr, &made, nullptr, nullptr, nullptr, 0), 150);
}

// Quitting: the question (message 311) unless "opt_noconfirm" is set, and only its first button quits; a
// journal window with events does not change that. The quit callback takes the quit when installed.
TEST(BklColWin, QuitAsksUnlessTheResourceSaysNot) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    Recorder r;
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, bklguitest::SampleCollection().c_str(), Record<1>, &r), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();

    // A journal with an event, not saved.
    _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)0, nullptr);
    x.drain();
    std::vector<Hwin*> journals = bklguitest::JournalWindows(x.c);
    ASSERT_FALSE(journals.empty());
    Hwin* journal = journals.back();
    ASSERT_EQ(journal->addItem((char*)"event", HIST_GENRE_LOCATION, nullptr, (char*)"manual", 0, (char*)"Main", 1, 5,
                               0),
              1);

    _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)4, nullptr);
    x.drain();
    ASSERT_TRUE(DialogShown(x.c, BKL_DIALOG_QUESTION));
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_QUESTION), "Quit the reader?");
    EXPECT_EQ(r.count(1), 0);
    bklguitest::Screenshot("quit-question.png");
    Dialog* question = (Dialog*)x.c->dialogs[BKL_DIALOG_QUESTION];
    // Cancel, Help and a window manager's close decline; the first button quits (all pressed as a user
    // presses them).
    ASSERT_TRUE(XtIsManaged(question->cancelButton));
    int bx, by;
    for (Widget decline : {question->cancelButton, question->helpButton, (Widget) nullptr}) {
        if (decline) {
            Middle(decline, &bx, &by);
            Click(x.pg()->display, bx, by);
        } else {
            SendDeleteWindow(XtWindow(question->shell));
        }
        x.until([&] { return !question->isShown(); });
        x.drain();
        EXPECT_EQ(r.count(1), 0);
        _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)4, nullptr);
        x.drain();
        ASSERT_TRUE(DialogShown(x.c, BKL_DIALOG_QUESTION));
    }
    // The journal's places were never saved: after the quit question the journal asks, and Don't Save goes
    // on (pressed from a timer, as the question is waited for inside the quit).
    struct DontSave {
        Hwin* journal;
        Display* display;
        XtAppContext app;
        bool asked = false;
        static void Tick(XtPointer data, XtIntervalId*) {
            DontSave* d = (DontSave*)data;
            if (d->journal->question && Viewable(d->journal->question->box)) {
                int px, py;
                Middle(d->journal->question->applyButton, &px, &py);
                Click(d->display, px, py);
                d->asked = true;
                return;
            }
            XtAppAddTimeOut(d->app, 50, Tick, d);
        }
    } dontSave{journal, x.pg()->display, XtWidgetToApplicationContext(x.pg()->shell)};
    XtAppAddTimeOut(dontSave.app, 50, DontSave::Tick, &dontSave);
    Middle(question->okButton, &bx, &by);
    Click(x.pg()->display, bx, by);
    x.until([&] { return r.count(1) == 1; });
    ASSERT_EQ(r.count(1), 1);
    EXPECT_EQ(r.last(1)->a, 0);
    EXPECT_TRUE(dontSave.asked);
    // Emptied, the journal asks no more.
    journal->clear();

    // With the resource set, no question.
    x.pg()->setResource("opt_noconfirm", 1);
    _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)4, nullptr);
    x.drain();
    EXPECT_EQ(r.count(1), 2);
    EXPECT_FALSE(DialogShown(x.c, BKL_DIALOG_QUESTION));
    x.pg()->setResource("opt_noconfirm", 0);
    _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)4, nullptr);
    x.drain();
    EXPECT_EQ(r.count(1), 2);
    EXPECT_TRUE(DialogShown(x.c, BKL_DIALOG_QUESTION));
    _BKLhandleQuitDialog(2, x.c);
    EXPECT_EQ(r.count(1), 2);
}

// The frame window: made with flag 0x200, parent of the dialogs it replaces; in multiple-window mode each
// call makes a collection window, and closing one (a window manager's close) removes only that one.
TEST(BklColWin, FrameWindowAndSeveralCollectionWindows) {
    Context x(BKL_CONTEXT_MAIN_WINDOW | BKL_CONTEXT_MULTI);
    ASSERT_NE(x.c, nullptr);
    void* oldError = x.c->dialogs[BKL_DIALOG_ERROR];
    std::string coll = bklguitest::SampleCollection();
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr), 0);
    ASSERT_NE(x.c->mainWindow, nullptr);
    void* frame = x.c->mainWindow;
    EXPECT_NE(x.c->dialogs[BKL_DIALOG_ERROR], oldError);
    for (int slot = 0; slot < BKL_DIALOG_COUNT; slot++) EXPECT_NE(x.c->dialogs[slot], nullptr);
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(x.c->mainWindow, frame);
    ASSERT_EQ(ColWinCount(x.c), 2);
    Bwin* newest = BKLinqDefaultColWin(x.c);
    Bwin* older = (Bwin*)ILISTinqDataL(x.c->colWindows);
    ASSERT_NE(newest, older);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    x.drain();
    SendDeleteWindow(XtWindow(newest->shellWidget));
    x.until([&] { return ColWinCount(x.c) == 1; });
    EXPECT_EQ(BKLinqDefaultColWin(x.c), older);
    EXPECT_EQ(BKLunmapMainWindow(x.c), 0);
    x.drain();
    EXPECT_FALSE(Viewable(older->shellWidget));
    // The other window goes with the context.
}

// The message log: command 3 shows the log file read-only in the "log" window; later messages are
// appended; closing it clears the context's pointer.
TEST(BklColWin, MessageLogWindow) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    EXPECT_EQ(BKLnewBook(x.c, coll.c_str(), "no/such", nullptr, nullptr, 0), nullptr);
    _BKLhandleBwin(w, BWIN_COMMAND, nullptr, (void*)3, nullptr);
    x.drain();
    Edit* log = (Edit*)x.c->errorLogWindow;
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(Viewable(log->shellWidget));
    EXPECT_EQ(ShellTitle(log), "Message log");
    EXPECT_FALSE(log->editable);
    char* text = log->getText();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Book name no/such refused"), std::string::npos) << text;
    free(text);
    EXPECT_EQ(BKLnewBook(x.c, coll.c_str(), "other/one", nullptr, nullptr, 0), nullptr);
    text = log->getText();
    // Each message on a line of its own.
    EXPECT_NE(std::string(text).find("Book name other/one refused: it may not hold a slash, \"..\" or control "
                                     "characters.\n"),
              std::string::npos)
        << text;
    free(text);
    // Showing it again keeps the one window.
    EXPECT_EQ(BKLshowErrorWindow(x.c), 0);
    EXPECT_EQ(x.c->errorLogWindow, log);
    SendDeleteWindow(XtWindow(log->shellWidget));
    x.until([&] { return x.c->errorLogWindow == nullptr; });
    EXPECT_EQ(x.c->errorLogWindow, nullptr);
}

// A text the query language refuses says why wherever the reader runs it: the book window's lookup (also a
// second time), a book opened from the library window with the text, and the library window's search (whose
// list of books then stays as it was). The box names the index's reason, and each refusal puts the text with
// its reason into the message log.
TEST(BklColWin, RefusedQueriesSayWhy) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, coll.c_str(), nullptr, nullptr), 0);
    Bwin* w = BKLinqDefaultColWin(x.c);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(BKLmapMainWindow(x.c), 0);
    _BklBook* b = BKLnewBook(x.c, coll.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->activeView, nullptr);
    BKLmapView(b->activeView);
    x.drain();
    std::string log = _BKLinqLogPath(x.c);
    ASSERT_FALSE(log.empty());

    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += i ? " word" : "word";
    struct Case {
        std::string query, reason;
    };
    const Case cases[] = {
        {"born in bethlehem", "The right side of an in search must be an element query, such as <chapter>"},
        {"in the beginning",
         "The search cannot be read at \"in the beginning\": in is a query keyword; a phrase in quotes, such as "
         "\"in the beginning\", searches the words themselves"},
        {twenty,
         "A phrase (words searched for one after another) holds at most 19 words; lord's or x-ray counts as two"},
        {"<chapter> containing book and <title>", "The search joins words with elements where only one kind can stand"},
        {"(book", "The search ends before it is complete"},
        {"book...page", "The search cannot be read at \"...page\""},
    };
    auto bookWindow = [&] { return _BKLviewRec(b->activeView)->window; };
    struct Path {
        const char* name;
        std::function<void(const std::string&)> run;
        std::function<Widget()> boxParent;
    };
    const Path paths[] = {
        {"lookup",
         [&](const std::string& q) { _BKLhandleFtwin(bookWindow(), FTWIN_QUERY, (void*)q.c_str(), nullptr, nullptr); },
         [&] { return bookWindow()->widget; }},
        {"the same lookup again",
         [&](const std::string& q) { _BKLhandleFtwin(bookWindow(), FTWIN_QUERY, (void*)q.c_str(), nullptr, nullptr); },
         [&] { return bookWindow()->widget; }},
        {"book opened from the library with the text",
         [&](const std::string& q) {
             _BKLhandleBwin(w, BWIN_OPEN_BOOK, (void*)coll.c_str(), (void*)"manual", (void*)q.c_str());
         },
         [&] { return bookWindow()->widget; }},
        {"library search",
         [&](const std::string& q) {
             w->queryField->setText(q.c_str());
             w->_performQuery();
         },
         [&] { return w->queryField->widget; }},
    };
    for (const Case& k : cases) {
        std::string logged = "The query \"" + k.query + "\" cannot be run. " + k.reason;
        for (const Path& p : paths) {
            SCOPED_TRACE(std::string(p.name) + ": " + k.query);
            int before = Occurrences(log, logged);
            Cardinal boxes = p.boxParent()->core.num_popups;
            std::vector<std::string> listed = w->panel->lines();
            p.run(k.query);
            x.drain();
            // Nothing was searched: the library's list stays as it was.
            EXPECT_EQ(w->panel->lines(), listed);
            EXPECT_EQ(ErrorBoxText(p.boxParent(), boxes), "The query cannot be run. " + k.reason + ".");
            EXPECT_EQ(Occurrences(log, logged), before + 1) << ReadFile(log);
            // A book opened from the library afterwards gets no lookup of the refused text.
            EXPECT_STREQ(w->queryText, "");
            x.drain();
        }
    }
    // A text that runs leaves nothing to say.
    _BKLhandleFtwin(bookWindow(), FTWIN_QUERY, (void*)"book", nullptr, nullptr);
    EXPECT_STREQ(BKLinqQueryProblem(), "");
    EXPECT_NE(_BKLviewRec(b->activeView)->query, nullptr);
}

// The reader program: it starts on the demo library; closing its only window ends it with
// status 0, as does Quit with "opt_noconfirm" set. Without the resource, Quit asks first.
TEST(BklColWin, ReaderProgramStartsAndQuits) {
    std::string mvt = std::string(TAVORIN_BINARY_DIR) + "/tools/mvt/mvt";
    std::string coll = bklguitest::SampleCollection();
    std::string home = MakeScratchDir("mvthome");
    auto findWindow = [](const std::string& name) {
        std::string id = RunCommand("xdotool search --sync --onlyvisible --name '^" + name + "$' | head -1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    };
    {
        // The demo library of the build.
        ProbeProcess reader(mvt, {"--private", home + "/p"});
        std::string id = findWindow("Library");
        ASSERT_FALSE(id.empty());
        bklguitest::Screenshot("mvt.png");
        SendDeleteWindow((Window)std::stoul(id));
        EXPECT_EQ(reader.Wait(), 0);
    }
    {
        ProbeProcess reader(mvt, {"--collections", coll, "--private", home + "/p", "-xrm", "mvt.opt_noconfirm: 1"});
        std::string id = findWindow("Library");
        ASSERT_FALSE(id.empty());
        // File, then Quit by its mnemonic until the program has gone.
        RunCommand("xdotool mousemove --window " + id + " 20 12 click 1");
        int status = -1;
        for (int i = 0; i < 100 && !reader.Ended(&status); i++) RunCommand("xdotool key q; sleep 0.1");
        EXPECT_EQ(status, 0);
    }
}

// The reader program's start: --help prints the usage on standard output (status 0); without a display,
// and without HOME (unset or empty) when no private directory is named, it says so in words, as the program
// (status 1); a collection directory that does not exist is reported on standard error and in the message
// log, and the library window still comes up.
TEST(BklColWin, ReaderProgramReportsWhatKeepsItFromStarting) {
    std::string mvt = std::string(TAVORIN_BINARY_DIR) + "/tools/mvt/mvt";
    std::string home = MakeScratchDir("mvtstart");
    int status = -1;
    std::string out = RunCommand("'" + mvt + "' --help 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("usage: mvt", 0), 0u) << out;
    // Without a display: the display named by -display, else by DISPLAY, or what is wrong with DISPLAY.
    const std::string name = " (name one with DISPLAY or -display)\n";
    const std::string empty = "mvt: Cannot open the X display: DISPLAY is empty" + name;
    const std::string unset = "mvt: Cannot open the X display: DISPLAY is not set" + name;
    struct {
        const char* environment;
        const char* options;
        std::string said;
    } noDisplay[] = {
        {"DISPLAY=:4242", "", "mvt: Cannot open the X display \":4242\"\n"},
        {"DISPLAY=:4242", "-display :4243", "mvt: Cannot open the X display \":4243\"\n"},
        {"DISPLAY=", "", empty},
        {"-u DISPLAY", "", unset},
        {"-u DISPLAY", "-display ''", unset},
        {"-u DISPLAY", "-display :4244", "mvt: Cannot open the X display \":4244\"\n"},
    };
    for (const auto& k : noDisplay) {
        out = RunCommand(std::string("env ") + k.environment + " HOME='" + home + "' '" + mvt + "' " + k.options +
                             " --private '" + home + "/p' 2>&1 >/dev/null",
                         &status);
        EXPECT_EQ(status, 1) << k.environment << " " << k.options;
        EXPECT_EQ(out, k.said) << k.environment << " " << k.options;
    }
    for (const char* noHome : {"env -u HOME", "HOME="}) {
        out = RunCommand(std::string(noHome) + " '" + mvt + "' 2>&1 >/dev/null", &status);
        EXPECT_EQ(status, 1) << noHome;
        EXPECT_EQ(out, "mvt: HOME is not set: name the private directory with --private DIR\n") << noHome;
    }

    std::string missing = home + "/nowhere";
    ProbeProcess reader("/bin/sh", {"-c", "exec '" + mvt + "' --collections '" + missing + "=Nowhere;" +
                                              bklguitest::SampleCollection() + "' --private '" + home +
                                              "/p' 2>&1"});
    EXPECT_EQ(reader.Line(), "mvt: The collection directory " + missing + " does not exist");
    std::string id = RunCommand("xdotool search --sync --onlyvisible --name '^Library$' | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    ASSERT_FALSE(id.empty());
    std::string log = ReadFile(home + "/p/mvt." + std::to_string(reader.pid()));
    EXPECT_NE(log.find("The collection directory " + missing + " does not exist"), std::string::npos) << log;
    SendDeleteWindow((Window)std::stoul(id));
    EXPECT_EQ(reader.Wait(), 0);
}

// The reader program's arguments: one that neither the program nor the toolkit takes is answered with the
// usage and status 2 before any window shows, with a display or without one; the toolkit's own options
// (abbreviated as the toolkit allows) still reach it: without a display they lead to the display's
// message, -disp naming the display.
TEST(BklColWin, ReaderProgramRefusesArgumentsNobodyTakes) {
    std::string mvt = std::string(TAVORIN_BINARY_DIR) + "/tools/mvt/mvt";
    std::string home = MakeScratchDir("mvtargs");
    const std::vector<std::string> refused = {"--bogus", "-bogus", "stray", "-xrm"};
    for (const char* display : {"", "env -u DISPLAY "}) {
        for (const std::string& arg : refused) {
            int status = -1;
            std::string err = RunCommand(std::string(display) + "HOME='" + home + "' '" + mvt + "' --private '" +
                                             home + "/p' -geometry 400x300 " + arg + " 2>&1 >/dev/null",
                                         &status);
            EXPECT_EQ(status, 2) << display << arg;
            EXPECT_EQ(err, "mvt: unknown option " + arg + "\nusage: mvt [--data DIR] [--collections LIST] [--private "
                           "DIR] [--public DIR] [X options]\n")
                << display << arg;
        }
    }
    int status = -1;
    std::string err = RunCommand("env -u DISPLAY HOME='" + home + "' '" + mvt + "' --private '" + home +
                                     "/p' -geometry 400x300 -fn fixed -bg white -xrm 'mvt.opt_noconfirm: 1' -iconic +rv "
                                     "-title Library -geom 500x400 -disp :4245 2>&1 >/dev/null",
                                 &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "mvt: Cannot open the X display \":4245\"\n");
    ProbeProcess reader(mvt, {"--private", home + "/p", "-geometry", "500x400", "-fn", "fixed", "-bg", "white",
                              "-xrm", "mvt.opt_noconfirm: 1"});
    std::string id = RunCommand("xdotool search --sync --onlyvisible --name '^Library$' | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    ASSERT_FALSE(id.empty());
    SendDeleteWindow((Window)std::stoul(id));
    EXPECT_EQ(reader.Wait(), 0);
}
