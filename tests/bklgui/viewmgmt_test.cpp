// Book-level view management and query display on a private X server: the style-sheet lists of a book,
// the active view, rebuilding the views that show an element, a query's hits in the text and contents
// panes and the walk from hit to hit in every view of the book, the contents pane rebound with its hits,
// and closing a view or its book while a query runs.
#include "gui/support/guitest.h"

#include <Xm/TextF.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/gui.h"
#include "probekit.h"
#include "support/bklguitest.h"
#include "reader/ftwin.h"
#include "reader/lwin.h"
#include "gui/ctltext.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

using bklguitest::Context;
using bklguitest::SampleCollection;
using bklguitest::ViewCount;

std::vector<std::string> Names(_Ilist* list) {
    std::vector<std::string> out;
    char* name;
    void* data;
    ILISTstartSequence(list, 1);
    while (ILISTnextSequence(list, &name, &data)) out.push_back(name);
    return out;
}

// The hits of a query in the order of the walk: their start elements.
std::vector<eid> Hits(_BklQuery* q) {
    std::vector<eid> hits;
    eid start = 0;
    BKLqueryStartSequence(q);
    while (BKLqueryNextSequence(q, &start, nullptr, nullptr, nullptr) == 0) hits.push_back(start);
    return hits;
}

// The first element of the section element (a tagged element whose subtree is smaller than the book's).
eid Chapter(_BklBook* b, const char* tag) {
    eid last = ETgetLast(b->et, 1);
    char name[64];
    for (eid e = 2; e <= last; e++)
        if ((ETgetElementType(b->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(b, e, name, sizeof name), tag)) return e;
    return 0;
}

}  // namespace

// The style directory's names sorted into the three lists: defaults first, "#" names and other suffixes
// skipped, suffixes matched without regard to case; a book without a style directory gives empty lists.
TEST(BklViewMgmt, BookMenusListTheStyleSheets) {
    std::string dir = MakeScratchDir("bklmenus") + "/coll";
    fs::copy(std::string(TAVORIN_BINARY_DIR) + "/samples", dir, fs::copy_options::recursive);
    std::string styles = dir + "/books/manual/styles";
    fs::remove_all(styles);
    fs::create_directories(styles);
    for (const char* name : {"Default.V", "#old.v", "toc.tv", "a.pv", "notes.txt", "zeta.v", "Main.v", "print.PV",
                             "Beta.tv", ".hidden.v", "v", ".tv"})
        std::ofstream(styles + "/" + name) << "\n";
    std::string ctxDir = MakeScratchDir("bklmenusctx");
    _BklContext* c = BKLnewContextServer(DataDir().c_str(), (ctxDir + "/p").c_str(), (ctxDir + "/q").c_str(), 0);
    ASSERT_NE(c, nullptr);
    _BklBook* b = BKLnewBook(c, dir.c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _Ilist* lists[3];
    for (auto& l : lists) l = ILISTnew(0, 1, nullptr, nullptr);
    _BKLloadBookMenus(b, lists[0], lists[1], lists[2]);
    EXPECT_EQ(Names(lists[0]), (std::vector<std::string>{"Main", "Default", "zeta"}));
    EXPECT_EQ(Names(lists[1]), (std::vector<std::string>{"toc", "Beta"}));
    EXPECT_EQ(Names(lists[2]), (std::vector<std::string>{"print", "a"}));

    // No style directory at all: message 2005 naming the book's style directory, and the lists stay empty.
    std::vector<std::pair<int, std::string>> reports;
    BKLsetErrCallback(
        c,
        [](_BklContext*, void* data, intptr_t text, intptr_t number, intptr_t, intptr_t) {
            ((std::vector<std::pair<int, std::string>>*)data)->push_back({(int)number, (const char*)text});
            return 0;
        },
        &reports);
    for (auto& l : lists) ILISTreset(l);
    fs::remove_all(styles);
    _BKLloadBookMenus(b, lists[0], lists[1], lists[2]);
    for (auto& l : lists) EXPECT_EQ(l->count, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 2005);
    EXPECT_NE(reports[0].second.find("manual/styles"), std::string::npos) << reports[0].second;
    for (auto& l : lists) ILISTdestroy(l);
    BKLdestroyBook(b);
    BKLdestroyContext(c);
}

// The active view: the first view of the pool that is not excluded, carries the mask and holds the
// element; none clears the slot. A book window fills its text style menu from the book's sheets.
TEST(BklViewMgmt, ActiveViewIsDerivedFromThePool) {
    Context x;
    _BklBook* b = x.open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_BKLderiveActiveView(b, nullptr, 0, 0), nullptr);
    EXPECT_EQ(BKLinqActiveView(b), nullptr);
    EXPECT_EQ(BKLinqActiveView(nullptr), nullptr);

    eid chapter = Chapter(b, "CHAPTER");
    ASSERT_GT(chapter, 1u);
    _BklView* whole = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0x1);
    _BklView* part = BKLnewView(b, "w", nullptr, "Main", chapter, nullptr, nullptr, 0x21);
    ASSERT_TRUE(whole && part);
    BKLsetActiveView(b, whole);
    EXPECT_EQ(BKLinqActiveView(b), whole);
    // The pool's order decides between views that both qualify.
    _BklView* firstInPool = _BKLderiveActiveView(b, nullptr, 0, 0);
    ASSERT_TRUE(firstInPool == whole || firstInPool == part);
    EXPECT_EQ(_BKLderiveActiveView(b, firstInPool, 0, 0), firstInPool == whole ? part : whole);
    EXPECT_EQ(_BKLderiveActiveView(b, nullptr, 0, BKL_VIEW_CONTENTS), part);
    EXPECT_EQ(_BKLderiveActiveView(b, whole, chapter, 0), part);
    // Element 1 lies outside the chapter's subtree: no view is left.
    EXPECT_EQ(_BKLderiveActiveView(b, whole, 1, 0), nullptr);
    EXPECT_EQ(b->activeView, nullptr);

    // The window's text style menu offers the book's sheets, the view's own one marked.
    Ftwin* window = _BKLviewRec(whole)->window;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->selectViewItem(0, (char*)"fullhtml"), 0);
    EXPECT_EQ(window->selectViewItem(0, (char*)"nosuchsheet"), 1);

    // Destroying the active view hands the slot to the next view.
    BKLsetActiveView(b, part);
    BKLdestroyView(part);
    EXPECT_EQ(b->activeView, whole);
    BKLdestroyView(whole);
    EXPECT_EQ(b->activeView, nullptr);
    BKLdestroyBook(b);
    EXPECT_FALSE(x.bookOpen());
}

// A query's hits: the first shown in every view of the book, next and previous step through them, the
// contents pane's hit column follows the requested or configured mode, a null query removes the hits.
TEST(BklViewMgmt, QueryHitsStepInEveryView) {
    Context x;
    _BklBook* b = x.open(BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    _BklView* first = b->activeView;
    _BklView* second = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0x21);
    ASSERT_TRUE(first && second);
    BKLmapView(second);
    x.drain();

    _BklQuery* q = BKLnewQuery(b, "book");
    ASSERT_NE(q, nullptr);
    std::vector<eid> hits = Hits(q);
    ASSERT_GE(hits.size(), 3u);
    for (_BklView* view : {first, second}) {
        SCOPED_TRACE(view == first ? "first view" : "second view");
        _BklViewRec* v = _BKLviewRec(view);
        EXPECT_EQ(BKLqueryUpdateFulltextNext(q, view, 1), 0);
        x.drain();
        EXPECT_EQ(v->tocPane->flags & TOC_HIT_MODE_MASK, 1);
        eid top = v->top;
        EXPECT_LE(top, hits[0]);
        EXPECT_EQ(BKLisElementVisible(view, hits[0]), 0);
        // Forward until the view has moved, and back again.
        int moved = 0;
        while (moved < 50 && BKLqueryNextFulltext(q, view) == 0 && v->top == top) moved++;
        EXPECT_GT(v->top, top);
        eid later = v->top;
        EXPECT_EQ(BKLqueryPreviousFulltext(q, view), 0);
        EXPECT_LT(v->top, later);
        EXPECT_EQ(BKLqueryFirstFulltext(q, view), 0);
    }
    BKLqueryFirstFulltext(q, first);
    BKLraiseView(first);
    x.drain();
    std::string shots = std::string(TEST_BINARY_DIR) + "/artefacts";
    fs::create_directories(shots);
    probekit::shot((shots + "/bklgui-query-hits.png").c_str());

    // Modes: 0 count, 1 score, 2 bar; -1 from the feedback option.
    Toc* pane = _BKLviewRec(first)->tocPane;
    const struct {
        int mode;
        long feedback;
        int shown;
    } modes[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 4}, {-1, 1, 4}, {-1, 2, 2}, {-1, 7, 1}};
    for (const auto& m : modes) {
        BKLsetOption(x.c, 1, m.feedback);
        EXPECT_EQ(_BKLqueryUpdateToc(q, b, pane, m.mode), 0);
        EXPECT_EQ(pane->flags & TOC_HIT_MODE_MASK, m.shown) << m.mode << " " << m.feedback;
    }
    EXPECT_EQ(_BKLqueryUpdateToc(q, nullptr, pane, 0), -1);
    EXPECT_EQ(_BKLqueryUpdateToc(q, b, nullptr, 0), -1);
    EXPECT_EQ(BKLqueryNextFulltext(nullptr, first), -1);
    EXPECT_EQ(BKLqueryNextFulltext(q, nullptr), -1);

    // A query without hits, shown with "go to the first hit": the pane is drawn where it stands.
    _BklViewRec* v = _BKLviewRec(first);
    BKLscrollView(first, hits.back(), 1);
    eid before = v->top;
    _BklQuery* none = BKLnewQuery(b, "zzzqqqxxx");
    if (none) {
        EXPECT_EQ(BKLqueryUpdateFulltextNext(none, first, 1), 0);
        EXPECT_EQ(v->top, before);
        EXPECT_EQ(BKLqueryNextFulltext(none, first), -1);
    }
    // The query removed again: no walk.
    EXPECT_EQ(BKLqueryUpdateFulltext(nullptr, first, 1), 0);
    EXPECT_EQ(BKLqueryFirstFulltext(q, first), -1);
    BKLdestroyQuery(none);
    BKLdestroyQuery(q);
    BKLdestroyBook(b);
    EXPECT_FALSE(x.bookOpen());
}

// The contents pane rebound to another root and sheet keeps its hit column; a sheet that cannot be
// loaded answers -1 with error 10 and leaves the pane as it was.
TEST(BklViewMgmt, ContentsPaneRebindsWithItsHits) {
    Context x;
    _BklBook* b = x.open(BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    ASSERT_NE(b, nullptr);
    _BklViewRec* v = _BKLviewRec(b->activeView);
    _BklQuery* q = BKLnewQuery(b, "book");
    ASSERT_NE(q, nullptr);
    v->query = q;  // the view owns it from here
    long lines = v->tocPane->getSize();
    eid chapter = Chapter(b, "CHAPTER");
    EXPECT_EQ(BKLresetViewToc(b->activeView, chapter, "tochtml"), 0);
    EXPECT_STREQ(v->tocSheetName, "tochtml");
    EXPECT_LE(v->tocPane->getSize(), lines);
    EXPECT_EQ(v->tocPane->flags & TOC_HIT_MODE_MASK, 1);
    EXPECT_EQ(BKLresetViewToc(b->activeView, 0, "nosuchsheet"), -1);
    EXPECT_EQ(BKLgetError(), 10);
    EXPECT_STREQ(v->tocSheetName, "tochtml");
    EXPECT_EQ(BKLresetViewToc(nullptr, 1, nullptr), -1);

    // A rebinding of the view to another root refreshes the hit column too.
    v->tocPane->setQuery(nullptr, 0);
    EXPECT_EQ(BKLresetView(b->activeView, chapter, nullptr), 0);
    EXPECT_EQ(v->tocPane->flags & TOC_HIT_MODE_MASK, 1);
    BKLdestroyBook(b);
}

// Rebuilding after an annotation change reaches exactly the views whose text pane shows the element.
TEST(BklViewMgmt, RedrawReachesTheViewsShowingTheElement) {
    Context x;
    _BklBook* b = x.open();
    ASSERT_NE(b, nullptr);
    _BklView* top = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0);
    _BklView* end = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0);
    ASSERT_TRUE(top && end);
    BKLmapView(top);
    BKLmapView(end);
    x.drain();
    eid last = ETgetLast(b->et, 1);
    BKLscrollView(end, last / 2, 1);
    x.drain();
    // Both sheets are zoomed without a rebuild: a view laid out anew shows less text than before.
    eid shown = _BKLviewRec(top)->textPane->inqTopElement();
    ASSERT_EQ(BKLisElementVisible(end, shown), -1);
    eid bottoms[2] = {(eid)_BKLviewRec(top)->textPane->inqBottomElement(),
                      (eid)_BKLviewRec(end)->textPane->inqBottomElement()};
    BKLsetViewZoomFactor(top, 3.0);
    BKLsetViewZoomFactor(end, 3.0);
    _BKLredrawAllViewsEID(b, shown);
    x.drain();
    EXPECT_LT(_BKLviewRec(top)->textPane->inqBottomElement(), bottoms[0]) << "the view showing the element was rebuilt";
    EXPECT_EQ(_BKLviewRec(end)->textPane->inqBottomElement(), bottoms[1]) << "the view further on was left alone";
    EXPECT_EQ(BKLredrawAllViews(b), 0);
    EXPECT_EQ(BKLredrawAllViews(nullptr), -1);
    BKLdestroyBook(b);
}

// A query's view or book closed while the query runs (from inside its event processing): the close
// waits for the query, then happens; nothing is used after it is freed (the sanitizer build checks).
TEST(BklViewMgmt, CloseDuringQueryWaitsForTheQuery) {
    Context x;
    ASSERT_NE(x.c, nullptr);
    enum What { CLOSE_VIEW, DESTROY_VIEW, CLOSE_BOOK_FROM_OTHER, DESTROY_BOOK, NOTHING };
    struct Case {
        const char* what;
        What action;
        bool viewGone, bookGone;
    };
    const Case cases[] = {
        {"window close", CLOSE_VIEW, true, false},
        {"application destroys the view", DESTROY_VIEW, true, false},
        {"another view closes the book", CLOSE_BOOK_FROM_OTHER, true, true},
        {"application destroys the book", DESTROY_BOOK, true, true},
        {"nothing", NOTHING, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        _BklBook* b = x.open();
        ASSERT_NE(b, nullptr);
        _BklView* view = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0x8);
        _BklView* other = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, 0x8);
        ASSERT_TRUE(view && other);
        // The action runs from the query's event processing (the index calls back at its first step).
        struct Action {
            What what;
            _BklView *view, *other;
            _BklBook* book;
            int calls = 0;
        } action{k.action, view, other, b};
        probekit::runAtNextEvents(
            x.pg(),
            [](void* data) {
                Action* a = (Action*)data;
                a->calls++;
                switch (a->what) {
                    case CLOSE_VIEW: _BKLhandleCloseView(a->view); break;
                    case DESTROY_VIEW: BKLdestroyView(a->view); break;
                    case CLOSE_BOOK_FROM_OTHER: _BKLcloseViewBook(a->other, 0); break;
                    case DESTROY_BOOK: _BKLhandleDestroyBook(a->book, BKL_DESTROY_FORCE); break;
                    case NOTHING: break;
                }
            },
            &action);
        bool gone = false;
        _BklQuery* q = _BKLrunViewQuery(view, "book", &gone);
        EXPECT_EQ(action.calls, 1) << "the action ran inside the query";
        EXPECT_EQ(gone, k.viewGone);
        EXPECT_EQ(q == nullptr, k.viewGone);
        EXPECT_EQ(!x.bookOpen(), k.bookGone);
        BKLdestroyQuery(q);
        if (x.bookOpen()) BKLdestroyBook(b);
        x.drain();
    }
    // The application's own query, its book released meanwhile: the book goes when the query returns,
    // which answers null.
    _BklBook* b = x.open();
    ASSERT_NE(b, nullptr);
    probekit::runAtNextEvents(
        x.pg(), [](void* book) { BKLdestroyBook((_BklBook*)book); }, b);
    EXPECT_EQ(BKLnewQuery(b, "book"), nullptr);
    EXPECT_EQ(BKLgetError(), 12);
    EXPECT_FALSE(x.bookOpen());
}

// The context destroyed, or the view closed, while one of its queries runs (from inside the query's event
// processing, as a quit from a menu would come): the destruction waits for the query, which then answers
// null (a view's runner reports its view gone), and everything of the context goes afterwards. A query
// typed into the window's lookup field returns into a window that is gone. Nothing is used after it is
// freed (the sanitizer build checks). The contexts are made on the test's own display connection, which
// outlives them.
TEST(BklViewMgmt, ContextDestroyedDuringQueryWaitsForTheQuery) {
    InitBase();
    BKLGUIinstallHooks();
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int argc = 0;
    Display* display = XtOpenDisplay(app, nullptr, "bklgui_test", "Test", nullptr, 0, &argc, nullptr);
    ASSERT_NE(display, nullptr);
    enum How { VIEW_QUERY, OWN_QUERY, QUIT_LISTENER, LOOKUP_FIELD, LOOKUP_FIELD_CLOSE };
    struct Case {
        const char* what;
        How how;
    };
    const Case cases[] = {
        {"the application destroys the context during a view's query", VIEW_QUERY},
        {"the application destroys the context during its own query", OWN_QUERY},
        {"quit twice, the quit listener destroying the context", QUIT_LISTENER},
        {"the context destroyed during a lookup typed in the window", LOOKUP_FIELD},
        {"the window closed during a lookup typed in it", LOOKUP_FIELD_CLOSE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string dir = MakeScratchDir("ctxquery");
        _BklContext* c = BKLnewContextFromX("Test", "bklgui_test", DataDir().c_str(), (dir + "/p").c_str(),
                                            (dir + "/q").c_str(), 0, display, app);
        ASSERT_NE(c, nullptr);
        _BklBook* b = BKLnewBook(c, bklguitest::SampleCollection().c_str(), "manual", nullptr, nullptr, 0);
        ASSERT_NE(b, nullptr);
        bool lookup = k.how == LOOKUP_FIELD || k.how == LOOKUP_FIELD_CLOSE;
        _BklView* view = BKLnewView(b, "w", nullptr, "Main", 1, nullptr, nullptr, lookup ? BKL_VIEW_LOOKUP : 0);
        ASSERT_NE(view, nullptr);
        struct Seen {
            _BklContext* context;
            _BklView* view;
            How how;
            int calls = 0, quits = 0, bookGone = 0, bookGoneInside = -1;
        } seen{c, view, k.how};
        BKLaddBookCallback(
            b, 0,
            [](_BklBook*, void* data, intptr_t, intptr_t) {
                ((Seen*)data)->bookGone++;
                return 0;
            },
            &seen);
        BKLaddApplicationCallback(
            c, 1,
            [](_BklContext* context, void* data, intptr_t, intptr_t, intptr_t, intptr_t) {
                ((Seen*)data)->quits++;
                BKLdestroyContext(context);
                return 0;
            },
            &seen);
        Widget field = nullptr;
        if (lookup) {
            // The window with its lookup field shown and the text in it; Return pressed in the field.
            Ftwin* w = _BKLviewRec(view)->window;
            ASSERT_NE(w, nullptr);
            BKLmapView(view);
            w->performMenuAction("show-lookup");
            ASSERT_TRUE(w->lookup && w->lookup->form && w->lookup->form->numFields() > 0);
            field = w->lookup->form->field(0)->field;
            DispatchUntil(display, app, [&] { return Viewable(field); });
            XmTextFieldSetString(field, (char*)"book");
            int x = 0, y = 0;
            Middle(field, &x, &y);
            Click(display, x, y);
            Drain(display, app);
            // Return first: the action's event comes after it, so the lookup's query handles it.
            KeyCode ret = XKeysymToKeycode(display, XK_Return);
            XTestFakeKeyEvent(display, ret, True, 0);
            XTestFakeKeyEvent(display, ret, False, 0);
        }
        probekit::runAtNextEvents(
            (Pg*)c->app,
            [](void* data) {
                Seen* s = (Seen*)data;
                s->calls++;
                if (s->how == QUIT_LISTENER) {
                    _BKLquit(s->context);
                    _BKLquit(s->context);
                } else if (s->how == LOOKUP_FIELD_CLOSE) {
                    _BKLhandleCloseView(s->view);
                } else {
                    BKLdestroyContext(s->context);
                }
                s->bookGoneInside = s->bookGone;
            },
            &seen);
        bool gone = false;
        _BklQuery* q = nullptr;
        if (lookup) {
            DispatchUntil(display, app, [&] { return seen.calls == 1; });
            Drain(display, app);
        } else {
            q = k.how == OWN_QUERY ? BKLnewQuery(b, "book") : _BKLrunViewQuery(view, "book", &gone);
            EXPECT_EQ(q, nullptr);
            EXPECT_EQ(BKLgetError(), 12);
            if (k.how != OWN_QUERY) {
                EXPECT_TRUE(gone);
            }
        }
        EXPECT_EQ(seen.calls, 1) << "the action ran inside the query";
        EXPECT_EQ(seen.bookGoneInside, 0) << "the book was kept while the query ran";
        if (k.how == LOOKUP_FIELD_CLOSE) {
            EXPECT_EQ(ViewCount(b), 0) << "the view went when the query returned";
            EXPECT_EQ(seen.bookGone, 0);
            BKLdestroyContext(c);
        }
        EXPECT_EQ(seen.bookGone, 1) << "the book went when the query returned, or with the context";
        if (k.how == QUIT_LISTENER) {
            EXPECT_EQ(seen.quits, 1) << "the quit listener ran once";
        }
        Drain(display, app);
    }
    XtCloseDisplay(display);
    XtDestroyApplicationContext(app);
}
