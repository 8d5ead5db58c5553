// History and help glue on a private X server: journal windows and their recording state, going to a
// recorded event (book opened or reused, view made or reused, revision checked), and help topics shown in
// a view of the help book.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "common/testfiles.h"
#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/graphics.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/views.h"
#include "bkl/hist.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgrselbox.h"
#include "engine/et.h"
#include "ownchild.h"
#include "reader/ftwin.h"
#include "reader/lwin.h"
#include "reader/hwin.h"
#include "support/bklguitest.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

using bklguitest::Context;
using bklguitest::DialogShown;
using bklguitest::DialogText;
using bklguitest::ShellTitle;
using bklguitest::ViewCount;

intptr_t TableValue(_BklContext* c, void* window) { return (intptr_t)HASHfind(c->histories, (intptr_t)window); }

using bklguitest::JournalWindows;

// The help book's only view (the test opens no other).
_BklView* HelpView(_BklContext* c) {
    _BklBook* b = _BKLgetBook(c, nullptr, "mvt");
    if (!b) return nullptr;
    _Ilist* s = BKLstartViewSequence(b);
    _BklView* v = BKLnextViewSequence(s);
    BKLdestroyViewSequence(s);
    return v;
}

// The root element of the help view that an action opened (0 when none opened); the view is then closed.
template <class Session>
eid TakeHelpRoot(Session& x) {
    x.until([&] { return HelpView(x.c) != nullptr; });
    _BklViewRec* shown = (_BklViewRec*)HelpView(x.c);
    if (!shown) return 0;
    eid root = shown->root;
    BKLdestroyView(shown);
    x.drain();
    return root;
}

// The message boxes shown below a widget, popup children included.
void MessageBoxes(Widget w, std::vector<Widget>* out) {
    if (XtIsSubclass(w, xmMessageBoxWidgetClass) && XtIsManaged(w)) out->push_back(w);
    if (XtIsWidget(w))
        for (Cardinal i = 0; i < w->core.num_popups; i++) MessageBoxes(w->core.popup_list[i], out);
    if (XtIsComposite(w)) {
        CompositeWidget composite = (CompositeWidget)w;
        for (Cardinal i = 0; i < composite->composite.num_children; i++) MessageBoxes(composite->composite.children[i], out);
    }
}

// The text of the one message box shown over a window ("<none>" or "<several>" otherwise); it is then taken
// down.
std::string WindowBox(WinObj* w) {
    std::vector<Widget> boxes;
    MessageBoxes(w->widget, &boxes);
    if (boxes.size() != 1) return boxes.empty() ? "<none>" : "<several>";
    std::string text = MessageBoxText(boxes[0]);
    XtDestroyWidget(XtParent(boxes[0]));
    return text;
}

}  // namespace

// A journal window records the events the core feeds it while recording is on, and going to one of them
// shows its element: in a new view of a book the toolkit opens when the book is closed, in the open view
// (scrolled, no second view) when it is open.
TEST(BklHistHelp, RecordedEventsLeadBackToTheirElements) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    BKLsetBookDatabases(x.c, coll.c_str());
    _BklBook* b = x.open(BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    _BklView* view = b->activeView;
    ASSERT_NE(view, nullptr);

    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    std::vector<Hwin*> journals = JournalWindows(x.c);
    ASSERT_EQ(journals.size(), 1u);
    Hwin* w = journals[0];
    EXPECT_EQ(TableValue(x.c, w), 1);

    // Not recording: nothing reaches the window.
    eid chapter = bklguitest::ElementWithId(b, "config");
    ASSERT_GT(chapter, 1u);
    _BKLrecordLocationEvent(view, chapter);
    EXPECT_EQ(HISTinqSize(w->history), 0);
    _BKLhandleHwin(w, HWIN_RECORD_STARTED, nullptr, 0);
    EXPECT_EQ(TableValue(x.c, w), 2);
    _BKLrecordLocationEvent(view, chapter);
    ASSERT_EQ(HISTinqSize(w->history), 1);
    _BKLhandleHwin(w, HWIN_RECORD_STOPPED, nullptr, 0);
    EXPECT_EQ(TableValue(x.c, w), 1);
    _BKLrecordLocationEvent(view, chapter + 1);
    EXPECT_EQ(HISTinqSize(w->history), 1);

    // The book open: its view is scrolled to the element, no second view.
    BKLscrollView(view, 1, 0);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_EQ(ViewCount(b), 1);
    EXPECT_EQ(((_BklViewRec*)view)->textPane->inqTopElement(), chapter);

    // The book closed: going to the event opens it with a view that holds it, at the element, mapped.
    BKLdestroyBook(b);
    ASSERT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    _BklBook* again = BKLgetBook(x.c, coll.c_str(), "manual");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(ViewCount(again), 1);
    _BklViewRec* shown = (_BklViewRec*)again->activeView;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textPane->inqTopElement(), chapter);
    EXPECT_EQ(shown->flags & 0xff, 0x69);
    ASSERT_NE(shown->window, nullptr);
    EXPECT_TRUE(Viewable(shown->window->shellWidget));
    // Titled, as the library opens it, by the book's title in its collection's catalogue.
    EXPECT_EQ(bklguitest::ShellTitle(shown->window), "Running a Tavorin Library: Main");

    // Closing that view releases the book it holds.
    BKLdestroyView(shown);
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);

    // An event of another revision of the book: 4259 on the window, and nothing is opened.
    HISTsetBook(w->history, 1, "manual", 7);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    EXPECT_NE(WindowBox(w).find("recorded in revision 7"), std::string::npos);
    // A book its collection no longer holds (its folder removed since the event was recorded): the box
    // names the file looked for there, and no other collection is looked in.
    HISTsetBook(w->history, 1, "nosuchbook", 0);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_EQ(WindowBox(w), "<none>");
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR), "Cannot open the book nosuchbook. Cannot open " + coll +
                                                     "/books/nosuchbook/xol/nosuchbook.dat: No such file or directory.");
    // An event of an older journal, without its collection, of a book no collection holds: one box, with
    // the reason, and the reason in the message log.
    HISTsetCollection(w->history, 1, nullptr);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_EQ(BKLgetBook(x.c, nullptr, "nosuchbook"), nullptr);
    const std::string reason = "No collection of the library holds the book nosuchbook: its folder is missing";
    EXPECT_EQ(WindowBox(w), "<none>");
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR), "Cannot open the book nosuchbook. " + reason + ".");
    EXPECT_NE(ReadFile(_BKLinqLogPath(x.c)).find(reason), std::string::npos) << ReadFile(_BKLinqLogPath(x.c));
    // Out of range positions do nothing.
    EXPECT_EQ(_BKLgoToHistoryItem(x.c, w, w->history, 0), -1);
    EXPECT_EQ(_BKLgoToHistoryItem(x.c, w, w->history, 2), -1);
}

// The open book of that folder name whose collection folder is coll (however either spells it), or null.
_BklBook* OpenIn(_BklContext* c, const std::string& coll, const char* name) {
    namespace fs = std::filesystem;
    for (_BklBook* b : _BKLopenBooks(c))
        if (std::error_code e; b->et && !strcmp(ETgetName(b->et, 0), name) &&
                               fs::equivalent(fs::path(ETgetDbase(b->et, 0)), fs::path(coll), e))
            return b;
    return nullptr;
}

eid TopOf(_BklBook* b) { return ((_BklViewRec*)b->activeView)->textPane->inqTopElement(); }

// Two collections holding a book of one folder name, their folders' names ending alike (mylib, lib): Show
// of a journal event goes to the book of the collection the event was recorded in, each way, with the
// other collection's book open and not; the journal keeps the collection when saved and opened again. An
// event of an older journal, which names no collection, is looked up by the name as before: the open book
// of that name, else the first collection holding it.
TEST(BklHistHelp, ShowGoesToTheBookOfTheEventsCollection) {
    namespace fs = std::filesystem;
    std::string shelf = MakeScratchDir("twoshelves"), mylib = shelf + "/mylib", lib = shelf + "/lib";
    for (const std::string& c : {mylib, lib}) fs::copy(bklguitest::SampleCollection(), c, fs::copy_options::recursive);
    Context x;
    ASSERT_NE(x.c, nullptr);
    BKLsetBookDatabases(x.c, (mylib + "=My;" + lib + "=Lib").c_str());
    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    Hwin* w = JournalWindows(x.c)[0];
    const std::string colls[] = {mylib, lib};
    eid places[2] = {0, 0};
    _BklBook* books[2];
    for (int i = 0; i < 2; i++) {
        books[i] = BKLnewBook(x.c, colls[i].c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
        ASSERT_NE(books[i], nullptr);
        places[i] = bklguitest::ElementWithId(books[i], i ? "users" : "config");
        ASSERT_GT(places[i], 1u);
    }
    // One event recorded, the other a snapshot of the book window.
    BKLscrollView(books[1]->activeView, places[1], 0);
    x.drain();
    _BKLhandleHwin(w, HWIN_RECORD_STARTED, nullptr, 0);
    _BKLrecordLocationEvent(books[0]->activeView, places[0]);
    _BKLhandleHwin(w, HWIN_RECORD_STOPPED, nullptr, 0);
    _BKLhandleHwin(w, HWIN_SNAPSHOT, _BKLviewRec(books[1]->activeView)->window, 0);
    for (_BklBook* b : books) BKLdestroyBook(b);
    ASSERT_EQ(HISTinqSize(w->history), 2);
    EXPECT_STREQ(HISTinqCollection(w->history, 1), mylib.c_str());

    // Saved and opened again in another window: the events keep their collections.
    std::string journal = shelf + "/journal";
    ASSERT_EQ(HISTsave(w->history, journal.c_str()), 0);
    HISTclear(w->history);
    ASSERT_EQ(HISTload(w->history, journal.c_str()), 0);
    ASSERT_EQ(HISTinqSize(w->history), 2);

    for (int event = 0; event < 2; event++) {
        for (bool otherOpen : {false, true}) {
            SCOPED_TRACE("event of " + colls[event] + (otherOpen ? ", the other's book open" : ""));
            const std::string& own = colls[event];
            const std::string& other = colls[1 - event];
            _BklBook* others = otherOpen ? BKLnewBook(x.c, other.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW)
                                         : nullptr;
            eid othersTop = 0;
            if (otherOpen) {
                ASSERT_NE(others, nullptr);
                x.drain();
                othersTop = TopOf(others);
                ASSERT_NE(othersTop, places[event]);
            }
            // Shown with its own book closed (opened), then with it open (scrolled there, no second view).
            for (int again = 0; again < 2; again++) {
                if (again) BKLscrollView(OpenIn(x.c, own, "manual")->activeView, 1, 0);
                _BKLhandleHwin(w, HWIN_GOTO, w->history, event + 1);
                x.drain();
                _BklBook* shown = OpenIn(x.c, own, "manual");
                ASSERT_NE(shown, nullptr);
                EXPECT_EQ(ViewCount(shown), 1);
                EXPECT_EQ(TopOf(shown), places[event]);
            }
            EXPECT_EQ(WindowBox(w), "<none>");
            if (otherOpen) {
                EXPECT_EQ(ViewCount(others), 1);
                EXPECT_EQ(TopOf(others), othersTop) << "the other collection's book was scrolled";
            } else {
                EXPECT_EQ(OpenIn(x.c, other, "manual"), nullptr);
            }
            for (_BklBook* b : _BKLopenBooks(x.c)) BKLdestroyBook(b);
            x.drain();
        }
    }

    // An older journal: its events name no collection.
    int revision = 0;
    HISTinqBook(w->history, 2, &revision);
    WriteFile(journal, "<EVENTLIST name=\"old\">\n\t<EVENT genre=6 time=1>\n\t\t<TITLE>t</>\n\t\t<COMMENT></>\n"
                       "\t\t<LOCATION vbook=\"\" book=\"manual\" rev=" +
                           std::to_string(revision) + " view=\"" + HISTinqView(w->history, 2, nullptr) +
                           "\" root=1 element=" + std::to_string(places[1]) + ">\n\t</EVENT>\n</EVENTLIST>\n");
    HISTclear(w->history);
    ASSERT_EQ(HISTload(w->history, journal.c_str()), 0);
    ASSERT_EQ(HISTinqCollection(w->history, 1), nullptr);
    // The open book of that name (the second collection's) ...
    _BklBook* open = BKLnewBook(x.c, lib.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(open, nullptr);
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_EQ(TopOf(open), places[1]);
    EXPECT_EQ(OpenIn(x.c, mylib, "manual"), nullptr);
    BKLdestroyBook(open);
    // ... else the first collection holding it.
    _BKLhandleHwin(w, HWIN_GOTO, w->history, 1);
    x.drain();
    EXPECT_NE(OpenIn(x.c, mylib, "manual"), nullptr);
    EXPECT_EQ(OpenIn(x.c, lib, "manual"), nullptr);
}

// An annotation event opens its annotation through the annotation's target script, and a script event
// launches the element's script of the view's sheet, both in the view of the event.
TEST(BklHistHelp, AnnotationAndScriptEventsLaunchAgain) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    // The sample collection with a "Main" sheet that gives CODE the probe's script.
    std::string coll = MakeScratchDir("scriptcoll") + "/coll";
    std::filesystem::copy(bklguitest::SampleCollection(), coll, std::filesystem::copy_options::recursive);
    std::string main = coll + "/books/manual/styles/Main.v";
    WriteFile(main, ReadFile(main) + "\n<style name=\"CODE\"><script>xol-probe a=1</script></style>\n");
    BKLsetBookDatabases(x.c, coll.c_str());
    static std::vector<eid> opened;
    ASSERT_EQ(BKLaddScript(
                  x.c, "xol-probe",
                  [](_BklView*, void*, void*, eid e, const char*) -> void* {
                      opened.push_back(e);
                      return (void*)1;
                  },
                  nullptr, nullptr, nullptr),
              0);
    _BklBook* b = BKLnewBook(x.c, coll.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW);
    ASSERT_NE(b, nullptr);
    eid e = bklguitest::ElementWithId(b, "users");
    ASSERT_GT(e, 1u);
    ASSERT_EQ(BKLaddAnnotation(b, e, "Probe mark", 0, "note", "xol-probe", "x"), 0);
    eid code = 0;
    char tag[16];
    for (eid i = 2; !code && i <= ETgetLast(b->et, 1); i++)
        if (!strcmp(BKLgetTag(b, i, tag, sizeof tag), "CODE")) code = i;
    ASSERT_GT(code, 1u);
    _Hist* events = HISTnew("events");
    int revision = (int)ETgetRevision(b->et, e);
    const char* view = b->activeView->name;
    ASSERT_EQ(HISTinsertItem(events, 0, "Probe mark", 7, nullptr, "manual", revision, view, 1, (long)e, 0), 0);
    ASSERT_EQ(HISTinsertItem(events, 0, "Script", HIST_GENRE_SCRIPT, nullptr, "manual", revision, view, 1,
                             (long)code, 0),
              0);
    ASSERT_EQ(_BKLgoToHistoryItem(x.c, nullptr, events, 1), 0);
    EXPECT_EQ(opened, std::vector<eid>{e});
    ASSERT_EQ(_BKLgoToHistoryItem(x.c, nullptr, events, 2), 0);
    x.drain();
    EXPECT_EQ(opened, (std::vector<eid>{e, code}));
    HISTdestroy(events);
}

// The revision message reads as the catalogue says, on the journal window; a missing book is the open's box.
TEST(BklHistHelp, RefusedEventsAreReportedOnTheWindow) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    BKLsetBookDatabases(x.c, coll.c_str());
    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    Hwin* w = JournalWindows(x.c)[0];
    ASSERT_EQ(HISTinsertItem(w->history, 0, "t", HIST_GENRE_LOCATION, nullptr, "manual", 7, "Main", 1, 5, 0), 0);
    ASSERT_EQ(HISTinsertItem(w->history, 0, "t", HIST_GENRE_LOCATION, nullptr, "nosuchbook", 0, "Main", 1, 5, 0), 0);
    _BklBook* manual = _BKLnewBook(x.c, coll.c_str(), "manual", "manual", 0, false);
    ASSERT_NE(manual, nullptr);
    long revision = ETgetRevision(manual->et, 5);
    BKLdestroyBook(manual);
    ASSERT_NE(revision, 7);
    EXPECT_EQ(_BKLgoToHistoryItem(x.c, w, w->history, 1), -1);
    EXPECT_EQ(WindowBox(w), "The book manual is now revision " + std::to_string(revision) +
                                "; the event was recorded in revision 7.");
    EXPECT_EQ(BKLgetBook(x.c, coll.c_str(), "manual"), nullptr);
    EXPECT_EQ(_BKLgoToHistoryItem(x.c, w, w->history, 2), -1);
    // A book no collection holds: one box, the open's own, with the reason; none on the journal window.
    EXPECT_EQ(WindowBox(w), "<none>");
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "Cannot open the book nosuchbook. No collection of the library holds the book nosuchbook: its folder is "
              "missing.");
}

// Journal windows: a second request in multiple-window mode reuses the open one, cleared; closing removes
// a window from the table; a history record's own window only goes out of sight when closed.
TEST(BklHistHelp, JournalWindowsAreReusedAndClosed) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(_BKLmdiNewHwin(x.c, 0), 0);
    ASSERT_EQ(JournalWindows(x.c).size(), 1u);
    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    ASSERT_EQ(JournalWindows(x.c).size(), 2u);
    for (Hwin* w : JournalWindows(x.c))
        ASSERT_EQ(HISTinsertItem(w->history, 0, "t", HIST_GENRE_LOCATION, nullptr, "b", 0, "Main", 1, 2, 0), 0);
    // The last window in the table's order is reused, emptied.
    ASSERT_EQ(_BKLmdiNewHwin(x.c, 0), 0);
    std::vector<Hwin*> after = JournalWindows(x.c);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(HISTinqSize(after[0]->history), 1);
    EXPECT_EQ(HISTinqSize(after[1]->history), 0);

    Hwin* closing = JournalWindows(x.c)[0];
    _BKLhandleHwin(closing, HWIN_CLOSE, nullptr, 0);
    EXPECT_EQ(JournalWindows(x.c).size(), 1u);
    EXPECT_EQ(TableValue(x.c, closing), 0);

    _BklHistory* h = BKLnewHistory(x.c, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(BKLunmapHistory(h), -1);
    EXPECT_EQ(BKLraiseHistory(h), -1);
    ASSERT_EQ(BKLmapHistory(h), 0);
    x.drain();
    Hwin* own = (Hwin*)h->window;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(Viewable(own->shellWidget));
    // Its messages change no recording state of the table, and closing it leaves it to the record.
    _BKLhandleHwin(own, HWIN_RECORD_STARTED, nullptr, 0);
    EXPECT_EQ(TableValue(x.c, own), (intptr_t)0);
    _BKLhandleHwin(own, HWIN_CLOSE, nullptr, 0);
    x.drain();
    EXPECT_EQ(h->window, own);
    EXPECT_FALSE(Viewable(own->shellWidget));
    EXPECT_EQ(BKLmapHistory(h), 0);
    EXPECT_EQ(h->window, own);
    BKLdestroyHistory(h);
    // The remaining journal window goes with the context (ASan checks the order).
}

// Open Journal makes a window for the journal: when that open fails the window goes again (its error box
// stays, apart from it), so no empty journal is left behind. A window that was there before stays.
TEST(BklHistHelp, AFailedOpenJournalLeavesNoWindow) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    ASSERT_EQ(BKLshowHistWindow(x.c, 1), 0);
    ASSERT_EQ(JournalWindows(x.c).size(), 1u);
    Hwin* made = JournalWindows(x.c)[0];
    made->dialog->unmap();
    made->runFileOperation(HWIN_FILE_OPEN, "absent");
    x.drain();
    EXPECT_TRUE(JournalWindows(x.c).empty());
    EXPECT_EQ(TableValue(x.c, made), 0);

    ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
    ASSERT_EQ(_BKLmdiNewHwin(x.c, 1), 0);
    ASSERT_EQ(JournalWindows(x.c).size(), 1u);
    Hwin* kept = JournalWindows(x.c)[0];
    kept->dialog->unmap();
    kept->runFileOperation(HWIN_FILE_OPEN, "absent");
    x.drain();
    EXPECT_EQ(JournalWindows(x.c), std::vector<Hwin*>{kept});
}

// Open Journal cancelled, by the file dialog's Cancel or by the window manager's close of the dialog:
// the window made for it goes again. A window that was there before stays.
TEST(BklHistHelp, ACancelledOpenJournalLeavesNoWindow) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    enum Way { CANCEL, WINDOW_MANAGER };
    auto cancel = [&](Hwin* w, Way way) {
        if (way == WINDOW_MANAGER) {
            SendDeleteWindow(XtWindow(XtParent(w->dialog->widget)));
        } else {
            Widget button = XmSelectionBoxGetChild(w->selection->widget, XmDIALOG_CANCEL_BUTTON);
            XmAnyCallbackStruct call = {XmCR_ACTIVATE, nullptr};
            XtCallCallbacks(button, XmNactivateCallback, &call);
        }
    };
    for (Way way : {CANCEL, WINDOW_MANAGER}) {
        SCOPED_TRACE(way == CANCEL ? "Cancel" : "the window manager");
        ASSERT_EQ(BKLshowHistWindow(x.c, 1), 0);
        ASSERT_EQ(JournalWindows(x.c).size(), 1u);
        Hwin* made = JournalWindows(x.c)[0];
        x.until([&] { return Viewable(made->dialog->widget); });
        cancel(made, way);
        x.until([&] { return JournalWindows(x.c).empty(); });
        EXPECT_EQ(TableValue(x.c, made), 0);

        ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
        ASSERT_EQ(_BKLmdiNewHwin(x.c, 1), 0);
        Hwin* kept = JournalWindows(x.c)[0];
        x.until([&] { return Viewable(kept->dialog->widget); });
        cancel(kept, way);
        x.until([&] { return !Viewable(kept->dialog->widget); });
        x.drain();
        EXPECT_EQ(JournalWindows(x.c), std::vector<Hwin*>{kept});
        _BKLhandleHwin(kept, HWIN_CLOSE, nullptr, 0);
        ASSERT_TRUE(JournalWindows(x.c).empty());
    }
}

// Help topics: the whole topic, then the parts after each comma, then the topic cut at its last comma.
// The view is the help book's, rooted at the element found, titled from message 316 with that element's
// title as the book's contents give it (the book's own title when the topic names no element), never with
// the topic, and mapped.
TEST(BklHistHelp, HelpTopicsShowTheirIdElements) {
    // The help book is the test's own, found through the book-database search.
    Context x(0, bklguitest::DataDirWithoutHelp());
    ASSERT_NE(x.c, nullptr);
    std::string help = bklguitest::HelpCollection();
    BKLsetBookDatabases(x.c, help.c_str());
    _BklBook* b = _BKLcheckHelpBook(x.c);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(x.c->helpDir ? x.c->helpDir : ""), help);
    EXPECT_EQ(_BKLcheckHelpBook(x.c), b);
    eid id1 = bklguitest::ElementWithId(b, "ID1"), id2 = bklguitest::ElementWithId(b, "ID2"),
        id3 = bklguitest::ElementWithId(b, "ID3");
    ASSERT_GT(id1, 1);
    ASSERT_GT(id2, id1);
    ASSERT_GT(id3, id2);

    struct Case {
        const char* topic;
        eid expected;
    } cases[] = {
        {"x,ID2,y", id2},     {"ID3", id3},           {"ID1,ID2", id2},  {"a,b,c", 1},
        {"ID3,,", id3},       {",,ID1", id1},         {"", 1},           {"x,y,ID3", id3},
        {"ID*", 1},           {"ID2'", 1},            {"ID1,\"", id1},
    };
    for (const Case& k : cases) EXPECT_EQ(_BKLhelpTopicElement(b, k.topic), k.expected) << k.topic;
    // Many commas: the lookups are bounded, and the answer is the start of the book.
    std::string commas(BKL_HELP_TOPIC_MAX, ',');
    commas.replace(0, 1, "x");
    EXPECT_EQ(_BKLhelpTopicElement(b, commas.c_str()), 1);

    ASSERT_EQ(_BKLhelpShow(x.c, "x,ID2,y"), 0);
    x.drain();
    _BklViewRec* v = (_BklViewRec*)HelpView(x.c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->root, id2);
    EXPECT_STREQ(v->name, "help.rev");
    ASSERT_NE(v->window, nullptr);
    EXPECT_EQ(ShellTitle(v->window), "Help: The library window");
    EXPECT_TRUE(Viewable(v->window->shellWidget));
    EXPECT_NE(v->tocPane, nullptr);
    EXPECT_EQ(v->textPane->inqTopElement(), id2);
    bklguitest::Screenshot("help.png");

    // A lookup in the topic: a word of another topic only is told as a lookup that finds nothing, and
    // leaves no query; a word of this topic is found here.
    _BKLhandleFtwin(v->window, FTWIN_QUERY, (void*)"journals", nullptr, nullptr);
    x.drain();
    EXPECT_EQ(WindowBox(v->window),
              "The text of this window does not hold what was searched for, though other parts of the book do.");
    EXPECT_EQ(v->query, nullptr);
    _BKLhandleFtwin(v->window, FTWIN_QUERY, (void*)"books", nullptr, nullptr);
    x.drain();
    EXPECT_EQ(WindowBox(v->window), "<none>");
    ASSERT_NE(v->query, nullptr);
    _BKLhandleFtwin(v->window, FTWIN_QUERY, (void*)"starts or reading", nullptr, nullptr);
    x.drain();
    EXPECT_EQ(WindowBox(v->window),
              "The text of this window does not hold what was searched for, though other parts of the book do.");
    EXPECT_EQ(v->query, nullptr);  // the query before it goes too

    // The help handler of the application object reaches the same place, with a widget path as its topic.
    BKLdestroyView(v);
    _BKLhelpContextCallback(x.c, "mvt", "mvt,ID3,form,list");
    v = (_BklViewRec*)HelpView(x.c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->root, id3);
    EXPECT_EQ(ShellTitle(v->window), "Help: Journals");
    BKLdestroyView(v);

    // A topic that names no element shows the book under its own title; one that looks like a format is
    // never read as one.
    for (const char* topic : {"a,b,c", "%s%n%d"}) {
        ASSERT_EQ(_BKLhelpShow(x.c, topic), 0) << topic;
        v = (_BklViewRec*)HelpView(x.c);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->root, 1u);
        EXPECT_EQ(ShellTitle(v->window), "Help: Reader help") << topic;
        BKLdestroyView(v);
    }
    ASSERT_EQ(_BKLhelpShow(x.c, "%s%n%d,ID1"), 0);
    v = (_BklViewRec*)HelpView(x.c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->root, id1);
    EXPECT_EQ(ShellTitle(v->window), "Help: Starting");
    BKLdestroyView(v);

    // Too long a topic is refused before anything is looked up.
    std::string longTopic(BKL_HELP_TOPIC_MAX + 1, 'a');
    EXPECT_EQ(_BKLhelpShow(x.c, longTopic.c_str()), -1);
    EXPECT_EQ(HelpView(x.c), nullptr);

    // "ReaderGuide" shows the whole book in the default sheet.
    ASSERT_EQ(_BKLhelpShow(x.c, "ReaderGuide"), 0);
    v = (_BklViewRec*)HelpView(x.c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->root, 1u);
    EXPECT_STREQ(v->name, "Main");
}

// F1 over each pane of a book window, with the pointer there after a click into it, opens the reader's
// help book at that pane's topic: the text pane at the book window's, the contents pane at its own, the
// lookup field at the lookup's; over a figure window's picture, at its kind's topic, else at the first page.
TEST(BklHistHelp, F1OverEveryPaneOpensItsTopic) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    std::string coll = bklguitest::SampleCollection();
    _BklBook* b = BKLnewBook(x.c, coll.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->activeView, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    BKLmapView(b->activeView);
    x.until([&] { return Viewable(v->window->shellWidget); });
    x.drain();
    _BklBook* help = _BKLcheckHelpBook(x.c);
    ASSERT_NE(help, nullptr);
    ASSERT_NE(v->textPane, nullptr);
    ASSERT_NE(v->tocPane, nullptr);
    ASSERT_NE(v->window->lookup, nullptr);
    Display* display = x.pg()->display;
    const KeyCode f1 = XKeysymToKeycode(display, XK_F1);
    ASSERT_NE(f1, 0);
    // A figure window of an application: its kind ("graphic") is no topic of the help book, whose first page
    // then opens.
    _BklGraphic* g = BKLnewGraphic(x.c, "Figure", BKL_GRAPHIC_RASTER);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->window && g->raster);
    g->window->resize(300, 220);
    ASSERT_EQ(BKLmapGraphic(g), 0);
    x.until([&] { return Viewable(g->window->shellWidget) && Viewable(g->raster->widget); });
    x.drain();
    struct Pane {
        const char* name;
        Widget widget;
        const char* topic;
    } const panes[] = {
        {"text pane", v->textPane->canvasObj->widget, "ftwin"},
        {"contents pane", v->tocPane->getCanvas(nullptr)->widget, "toc"},
        {"lookup field", v->window->lookup->form->field(0)->field, "lookup"},
        {"figure", g->raster->getCanvas(nullptr)->widget, nullptr},
    };
    // The topics' elements, known before a help view closes the help book with it.
    std::vector<eid> elements;
    for (const Pane& pane : panes) elements.push_back(pane.topic ? _BKLhelpTopicElement(help, pane.topic) : 1);
    for (size_t i = 0; i < elements.size(); i++) {
        const Pane& pane = panes[i];
        SCOPED_TRACE(pane.name);
        eid expected = elements[i];
        if (pane.topic) {
            ASSERT_GT(expected, 1u);
        }
        // Near the pane's lower right corner, below what it shows.
        Dimension width = 0, height = 0;
        XtVaGetValues(pane.widget, XtNwidth, &width, XtNheight, &height, NULL);
        Position rx = 0, ry = 0;
        XtTranslateCoords(pane.widget, (Position)(width - 4), (Position)(height - 4), &rx, &ry);
        Click(display, rx, ry);
        x.drain();
        XTestFakeKeyEvent(display, f1, True, 0);
        XTestFakeKeyEvent(display, f1, False, 0);
        XFlush(display);
        EXPECT_EQ(TakeHelpRoot(x), expected);
    }
}

// Without a help book: error 2258 in the error dialog, and -1.
TEST(BklHistHelp, NoHelpBookIsReported) {
    // The help book is the test's own, found through the book-database search.
    Context x(0, bklguitest::DataDirWithoutHelp());
    ASSERT_NE(x.c, nullptr);
    BKLsetBookDatabases(x.c, bklguitest::SampleCollection().c_str());
    EXPECT_EQ(_BKLcheckHelpBook(x.c), nullptr);
    EXPECT_EQ(_BKLhelpShow(x.c, "x,ID2,y"), -1);
    x.drain();
    EXPECT_TRUE(DialogShown(x.c, BKL_DIALOG_ERROR));
    EXPECT_EQ(DialogText(x.c, BKL_DIALOG_ERROR),
              "No help is available: the help book cannot be found or has no full-text index.");
    EXPECT_EQ(_BKLhelpShowAll(x.c), -1);
    // A context without a display shows nothing.
    _BklContext* server = BKLnewContextServer(TAVORIN_DATA_DIR, (x.dir + "/s").c_str(), (x.dir + "/t").c_str(), 0);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(_BKLcheckHelpBook(server), nullptr);
    EXPECT_EQ(BKLshowHistWindow(server, 0), 2);
    BKLdestroyContext(server);
}

namespace {

// Presses a button of the journal window's question once it is up, through the server as a reader clicks,
// from a timer: the question is waited for inside the call that asks it.
struct Answerer {
    Display* display;
    XtAppContext app;
    Hwin* window;
    int button;  // DIALOG_OK, DIALOG_APPLY or DIALOG_CANCEL
    bool asked = false;
    XtIntervalId timer = 0;
    Answerer(Pg* pg, Hwin* w, int b) : display(pg->display), app(XtWidgetToApplicationContext(pg->shell)), window(w), button(b) {
        timer = XtAppAddTimeOut(app, 50, Tick, this);
    }
    ~Answerer() {
        if (timer) XtRemoveTimeOut(timer);
    }
    static void Tick(XtPointer data, XtIntervalId*) {
        Answerer* a = (Answerer*)data;
        a->timer = 0;
        Dialog* q = a->window->question;
        if (q && Viewable(q->box)) {
            Widget b = a->button == DIALOG_OK ? q->okButton : a->button == DIALOG_APPLY ? q->applyButton : q->cancelButton;
            int x = 0, y = 0;
            Middle(b, &x, &y);
            Click(a->display, x, y);
            a->asked = true;
            return;
        }
        a->timer = XtAppAddTimeOut(a->app, 50, Tick, a);
    }
};

int CountQuit(_BklContext*, void* count, intptr_t, intptr_t, intptr_t, intptr_t) {
    ++*(int*)count;
    return 0;
}

}  // namespace

// A journal holding places that were never saved is not dropped without a word. Its window's Close and
// Quit ask: Cancel keeps the window (and the reader), Don't Save goes on without it, Save writes it under
// its name and goes on. A journal with nothing new closes without a question.
TEST(BklHistHelp, AJournalNotSavedIsAskedAboutAtCloseAndQuit) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    int quits = 0;
    ASSERT_EQ(BKLaddApplicationCallback(x.c, 1, CountQuit, &quits), 0);
    const struct {
        const char* name;
        bool quit;       // else the window's Close
        int button;      // the answer
        bool goesOn;     // the window closed, or the quit done
        bool written;    // the journal file holds the place
    } cases[] = {
        {"Close, Cancel", false, DIALOG_CANCEL, false, false},
        {"Close, Don't Save", false, DIALOG_APPLY, true, false},
        {"Close, Save", false, DIALOG_OK, true, true},
        {"Quit, Cancel", true, DIALOG_CANCEL, false, false},
        {"Quit, Don't Save", true, DIALOG_APPLY, true, false},
        {"Quit, Save", true, DIALOG_OK, true, true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
        std::vector<Hwin*> windows = JournalWindows(x.c);
        ASSERT_EQ(windows.size(), 1u);
        Hwin* w = windows[0];
        x.until([&] { return Viewable(w->shellWidget); });
        std::string name = "trip" + std::to_string(++n);
        snprintf(w->journalName, sizeof w->journalName, "%s", name.c_str());
        std::string path = std::string(w->journalDir) + "/" + name;
        ASSERT_EQ(w->addItem((char*)"Harbour", HIST_GENRE_LOCATION, (char*)"", (char*)"manual", 1, (char*)"Main", 1, 5,
                             1000),
                  1);
        int quitsBefore = quits;
        {
            Answerer answer(x.pg(), w, k.button);
            if (k.quit)
                _BKLquit(x.c);
            else
                _BKLcloseHistWindow(w);
            EXPECT_TRUE(answer.asked);
        }
        x.drain();
        bool open = !JournalWindows(x.c).empty();
        EXPECT_EQ(k.quit ? quits > quitsBefore : !open, k.goesOn);
        EXPECT_EQ(OSfile(path.c_str()) == OS_FILE_FILE, k.written);
        if (k.written) {
            _Hist* back = HISTnew("back");
            ASSERT_EQ(HISTload(back, path.c_str()), 0);
            ASSERT_EQ(HISTinqSize(back), 1);
            EXPECT_STREQ(HISTinqTitle(back, 1), "Harbour");
            HISTdestroy(back);
        }
        // Whatever stays open closes now, with nothing new in it: no question.
        if (open) {
            w = JournalWindows(x.c)[0];
            w->clear();
            _BKLcloseHistWindow(w);
            EXPECT_TRUE(JournalWindows(x.c).empty());
        }
    }
}

// An ending with nobody to ask (SIGTERM) saves every journal holding places never saved: a named one under
// its name, one never named as journal.unsaved.N in the private journals (two readers ended together make
// .1 and .2, never one over the other), and says where on standard error. A journal whose folder cannot take
// it goes to the home folder, and standard error says why.
TEST(BklHistHelp, AJournalNotSavedIsSavedAtSIGTERM) {
    std::string scratch = MakeScratchDir("ending");
    std::string blocked = scratch + "/not-a-folder";
    WriteFile(blocked, "a file where the journal folder would be\n");
    std::string shared = scratch + "/journals";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const char* home = getenv("HOME");
    ASSERT_TRUE(home && *home == '/');
    // A reader with the given journals recording one place each, its standard error in errFile; the
    // journal folder is written to the pipe once they are recorded.
    auto start = [&](const std::vector<std::string>& names, bool blockedFolder, const std::string& errFile, int out) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid != 0) return pid;
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0) _exit(29);
        signal(SIGALRM, SIG_DFL);
        alarm(100);
        Context x;
        if (!x.c) _exit(30);
        for (size_t i = 0; i < names.size(); i++)
            if (BKLshowHistWindow(x.c, 0) != 0) _exit(31);
        std::vector<Hwin*> windows = JournalWindows(x.c);
        if (windows.size() != names.size()) _exit(32);
        // The readers' journal folders: one they share, or one that cannot be made.
        std::string dir = blockedFolder ? blocked + "/paths" : shared;
        for (size_t i = 0; i < names.size(); i++) {
            snprintf(windows[i]->journalName, sizeof windows[i]->journalName, "%s", names[i].c_str());
            snprintf(windows[i]->journalDir, sizeof windows[i]->journalDir, "%s", dir.c_str());
            windows[i]->addItem((char*)"Cove", HIST_GENRE_LOCATION, (char*)"", (char*)"manual", 1, (char*)"Main", 1, 7,
                                1000);
        }
        ssize_t wr = write(out, (dir + "\n").data(), dir.size() + 1);
        (void)wr;
        x.drain();
        x.until([] { return false; });
        _exit(21);
    };
    auto readLine = [](int fd) {
        std::string line;
        char ch;
        while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
        return line;
    };
    struct Reader {
        pid_t pid;
        std::string err;
    };
    std::vector<Reader> readers;
    std::string dir;
    const std::vector<std::vector<std::string>> journals = {{"named", ""}, {""}, {"", "blocked"}};
    for (size_t i = 0; i < journals.size(); i++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string err = scratch + "/stderr" + std::to_string(i);
        pid_t pid = start(journals[i], i == 2, err, fds[1]);
        ASSERT_GT(pid, 0);
        close(fds[1]);
        std::string got = readLine(fds[0]);
        close(fds[0]);
        if (got.empty()) {
            int status = 0;
            waitpid(pid, &status, 0);
            FAIL() << "reader " << i << " did not start: status " << status;
        }
        if (i < 2) dir = got;
        readers.push_back({pid, err});
    }
    // The two readers whose unnamed journals go to the same folder are ended together.
    for (const Reader& r : readers) ASSERT_TRUE(SignalOwnChild(r.pid, SIGTERM)) << r.pid;
    for (const Reader& r : readers) {
        int status = 0;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    auto holdsCove = [](const std::string& path) {
        _Hist* back = HISTnew("back");
        bool ok = HISTload(back, path.c_str()) == 0 && HISTinqSize(back) == 1 && !strcmp(HISTinqTitle(back, 1), "Cove");
        HISTdestroy(back);
        return ok;
    };
    for (const char* name : {"named", "journal.unsaved.1", "journal.unsaved.2"})
        EXPECT_TRUE(holdsCove(dir + "/" + name)) << name;
    EXPECT_FALSE(OSfile((dir + "/journal.unsaved.3").c_str()) == OS_FILE_FILE);
    // The blocked reader's journals, named and not, are in the home folder; standard error says why.
    std::string blockedErr = ReadFile(readers[2].err);
    for (const char* name : {"journal.unsaved.1", "blocked.unsaved.1"}) {
        std::string path = std::string(home) + "/" + name;
        EXPECT_TRUE(holdsCove(path)) << path;
        EXPECT_NE(blockedErr.find("; its places are in " + path), std::string::npos) << blockedErr;
        unlink(path.c_str());
    }
    EXPECT_NE(blockedErr.find("Cannot save the journal in " + blocked + "/paths"), std::string::npos) << blockedErr;
    EXPECT_NE(blockedErr.find("Not a directory"), std::string::npos) << blockedErr;
    // The others say where their journals went.
    std::string firstErr = ReadFile(readers[0].err);
    EXPECT_NE(firstErr.find("The journal's places that were not saved are in " + dir + "/named"), std::string::npos)
        << firstErr;
}

// A journal an ending had to keep outside its journal folder (the folder and the home folder could not take
// it) is named as the reader next starts, in a box and the message log, once: Open Journal takes its path.
TEST(BklHistHelp, AJournalKeptElsewhereIsNamedAtTheNextStart) {
    std::string scratch = MakeScratchDir("keptnamed");
    std::string blocked = scratch + "/not-a-folder";
    WriteFile(blocked, "a file where the journal folder would be\n");
    std::string temp = scratch + "/temp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::string privateDir, publicDir;
    {
        Context x;
        ASSERT_NE(x.c, nullptr);
        privateDir = x.dir + "/p";
        publicDir = x.dir + "/q";
        ASSERT_EQ(BKLshowHistWindow(x.c, 0), 0);
        std::vector<Hwin*> windows = JournalWindows(x.c);
        ASSERT_EQ(windows.size(), 1u);
        snprintf(windows[0]->journalDir, sizeof windows[0]->journalDir, "%s/paths", blocked.c_str());
        windows[0]->addItem((char*)"Cove", HIST_GENRE_LOCATION, (char*)"", (char*)"manual", 1, (char*)"Main", 1, 7,
                            1000);
        {
            ScopedEnv home("HOME", blocked.c_str()), tmpdir("TMPDIR", temp.c_str());
            // The ending's save of its journals (a signal's, or a lost display's).
            _BKLsaveJournalsForEnding(x.c);
        }
        EXPECT_FALSE(windows[0]->hasUnsavedEvents());
    }
    std::string kept = temp + "/journal.unsaved.1";
    ASSERT_EQ(OSfile(kept.c_str()), OS_FILE_FILE);
    // The next start, and the one after it.
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE(start == 1 ? "the next start" : "the start after it");
        BKLGUIinstallHooks();
        char arg0[] = "bklgui_test";
        char* argv[] = {arg0, nullptr};
        _BklContext* c = BKLnewContext(1, argv, TAVORIN_DATA_DIR, nullptr, privateDir.c_str(), publicDir.c_str(), 0);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(BKLcreateMainWindow(c, nullptr, nullptr, bklguitest::SampleCollection().c_str(), nullptr, nullptr), 0);
        ASSERT_EQ(BKLmapMainWindow(c), 0);
        Drain(((Pg*)c->app)->display, ((Pg*)c->app)->appContext);
        std::string said = "When the reader last ended, it kept places of a journal that were not saved in " + kept +
                           "; File, Open Journal opens such a journal by its path";
        std::string log = ReadFile(c->logPath);
        if (start == 1) {
            EXPECT_TRUE(DialogShown(c, BKL_DIALOG_ERROR));
            EXPECT_EQ(DialogText(c, BKL_DIALOG_ERROR), said + ".");
            EXPECT_NE(log.find(said), std::string::npos) << log;
        } else {
            EXPECT_FALSE(DialogShown(c, BKL_DIALOG_ERROR)) << DialogText(c, BKL_DIALOG_ERROR);
            EXPECT_EQ(log.find("When the reader last ended"), std::string::npos) << log;
        }
        // Open Journal takes the path.
        if (start == 1) {
            ASSERT_EQ(BKLshowHistWindow(c, 0), 0);
            std::vector<Hwin*> windows = JournalWindows(c);
            ASSERT_EQ(windows.size(), 1u);
            windows[0]->runFileOperation(HWIN_FILE_OPEN, kept.c_str());
            ASSERT_EQ(HISTinqSize(windows[0]->history), 1);
            EXPECT_STREQ(HISTinqTitle(windows[0]->history, 1), "Cove");
            // Saved into the journal folder, so that quitting asks nothing.
            windows[0]->runFileOperation(HWIN_FILE_SAVE_AS, "cove");
            EXPECT_FALSE(windows[0]->hasUnsavedEvents());
        }
        BKLdestroyContext(c);
    }
}

// The Help button of each question opens the help topic of what it asks about (Quit: the library window;
// replacing a print file: printing; deleting a bookmark: annotations), and does not do what was asked;
// F1 anywhere in the print dialog opens printing.
TEST(BklHistHelp, QuestionHelpButtonsAndF1InThePrintDialogOpenTheirTopics) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    int quits = 0;
    ASSERT_EQ(BKLaddApplicationCallback(x.c, 1, CountQuit, &quits), 0);
    _BklBook* b = BKLnewBook(x.c, bklguitest::SampleCollectionWithPrintSheet().c_str(), "manual", nullptr, nullptr,
                             BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    ASSERT_NE(v, nullptr);
    BKLmapView(v);
    x.until([&] { return Viewable(v->window->shellWidget); });
    Ftwin* w = v->window;
    Display* display = x.pg()->display;
    _BklBook* help = _BKLcheckHelpBook(x.c);
    ASSERT_NE(help, nullptr);
    std::string existing = x.dir + "/existing.ps";
    WriteFile(existing, "kept\n");
    auto clickWidget = [&](Widget target) {
        int cx = 0, cy = 0;
        Middle(target, &cx, &cy);
        Click(display, cx, cy);
    };

    struct Case {
        const char* name;
        const char* topic;
        std::function<Dialog*()> ask;  // puts the question up; the question
    } const cases[] = {
        {"Quit", "bwin",
         [&] {
             _BKLaskQuit(x.c);
             return (Dialog*)x.c->dialogs[BKL_DIALOG_QUESTION];
         }},
        {"Replace the print file", "print",
         [&] {
             w->showPrintDialog(0);
             x.until([&] { return Viewable(w->okButton->widget); });
             if (!v->chooser->isSelected()) v->chooser->selectIdx(0, 1);
             clickWidget(w->targetToggles[1]->widget);
             x.until([&] { return w->printTarget == 0; });
             w->fileField->setText((char*)existing.c_str());
             clickWidget(w->okButton->widget);
             x.until([&] { return w->question != nullptr; });
             return w->question;
         }},
        {"Delete a bookmark", "awin",
         [&] {
             w->confirmAnnotDeletion("manual", "bookmark", "Tide");
             return w->question;
         }},
    };
    // The topics' elements, known before a help view closes the help book with it.
    std::vector<eid> elements;
    for (const Case& k : cases) elements.push_back(_BKLhelpTopicElement(help, k.topic));
    const eid printing = _BKLhelpTopicElement(help, "print");
    for (size_t i = 0; i < elements.size(); i++) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.name);
        ASSERT_GT(elements[i], 1u);
        Dialog* q = k.ask();
        ASSERT_NE(q, nullptr);
        x.until([&] { return Viewable(q->box); });
        clickWidget(q->helpButton);
        EXPECT_EQ(TakeHelpRoot(x), elements[i]);
    }
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(ReadFile(existing), "kept\n");

    // F1 in the print dialog, wherever the keyboard is in it.
    w->showPrintDialog(0);
    x.until([&] { return Viewable(w->okButton->widget); });
    const KeyCode f1 = XKeysymToKeycode(display, XK_F1);
    // On the File toggle, then in the file name field it makes sensitive.
    for (Widget in : {w->targetToggles[1]->widget, w->fileField->widget}) {
        clickWidget(in);
        x.drain();
        XTestFakeKeyEvent(display, f1, True, 0);
        XTestFakeKeyEvent(display, f1, False, 0);
        XFlush(display);
        EXPECT_EQ(TakeHelpRoot(x), printing);
    }
}
