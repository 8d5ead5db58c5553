// A modal question stays above the window that asked it: under mwm when the reader clicks that window's
// menu bar (the window manager raises the window with the windows transient for it), and without a window
// manager when the reader program raises that window itself. The questions are asked as a user asks them,
// through the asking window's menu: the annotation window's Delete, the book window's Delete Annotation, and
// the ending's question from the book window and from the library window (one box of the toolkit, asked by
// each in turn).
#include "gui/support/guitest.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/ctllist.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "common/testchild.h"
#include "reader/awin.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/undermwm.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const char* kUser = "aboveuser";

// Moves a window and waits until it is there (a window manager puts its frame there, the window a few
// decorations further).
template <typename Env>
void Place(Env& x, WinBase* w, int at, int y) {
    w->move(at, y);
    x.until([&] {
        Point p = Origin(w->shellWidget);
        return p.x >= at && p.x < at + 100 && p.y >= y && p.y < y + 100;
    });
}

// The library window, a book window with a bookmark of kUser's, and its annotation window with the
// bookmark selected, all on the screen.
struct Env : bklguitest::Context {
    Bwin* library = nullptr;
    _BklBook* book = nullptr;
    _BklView* view = nullptr;
    Ftwin* bookWindow = nullptr;
    Awin* annots = nullptr;
    eid para = 0;

    Env() {
        setenv("LOGNAME", kUser, 1);
        if (!c) return;
        std::string list = bklguitest::SampleCollection() + "=Sample library";
        if (BKLcreateMainWindow(c, nullptr, nullptr, list.c_str(), nullptr, nullptr) != 0) return;
        library = BKLinqDefaultColWin(c);
        BKLmapMainWindow(c);
        book = open();
        if (!book) return;
        view = BKLnewView(book, "above", nullptr, "Main", 1, nullptr, nullptr, BKL_VIEW_HISTORY | BKL_VIEW_CONTENTS);
        if (!view) return;
        BKLmapView(view);
        bookWindow = _BKLviewRec(view)->window;
        char name[64];
        for (eid e = 1; e <= ETgetLast(book->et, 1) && !para; e++)
            if ((ETgetElementType(book->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(book, e, name, sizeof name), "P"))
                para = e;
        if (!para || BKLaddAnnotationAsUser(view, para, (char*)"Kept", 0, (char*)"bookmark") != 0) return;
        if (BKLmapAnnotWindow(view) != 0) return;
        annots = (Awin*)_BKLviewRec(view)->awin;
        until([&] { return Viewable(library->shellWidget) && Viewable(bookWindow->shellWidget) &&
                           Viewable(annots->shellWidget); });
        // Side by side, so that no window covers the menu bar of another: the book window, the library window
        // at its right, the annotation window under it (partly off the screen).
        const struct {
            WinBase* window;
            int x, y;
        } places[] = {{bookWindow, 0, 0}, {library, 750, 0}, {annots, 0, 600}};
        for (const auto& p : places) Place(*this, p.window, p.x, p.y);
        annots->annotList->selectItem(1);
        // The bookmark's mark selected in the book window, as a click on it selects it.
        BKLsetViewSelection(view, para, -1, para, -1);
        _BKLdetermineAnnotStatus(view, 1);
        drain();
    }
    ~Env() {
        if (c) BKLdestroyContext(c);
        c = nullptr;
        unsetenv("LOGNAME");
    }
    bool ready() const { return annots != nullptr; }
    std::vector<WinBase*> windows() const { return {library, bookWindow, annots}; }
};

// One question: the window that asks it, the menu and item it is asked by, and the question while shown.
struct Case {
    const char* name;
    std::function<WinBase*(Env&)> asker;
    std::function<MenuBuilder*(Env&)> menus;
    const char* menu;
    const char* item;
    std::function<Dialog*(Env&)> question;
};

Dialog* Shown(Dialog* d) { return d && d->isShown() ? d : nullptr; }

const Case kCases[] = {
    {"annotation window, Annotation > Delete", [](Env& x) -> WinBase* { return x.annots; },
     [](Env& x) -> MenuBuilder* { return x.annots; }, "annotation", "delete",
     [](Env& x) { return Shown(x.bookWindow->question); }},
    {"book window, Annotations > Delete Annotation", [](Env& x) -> WinBase* { return x.bookWindow; },
     [](Env& x) -> MenuBuilder* { return x.bookWindow; }, "annots", "annot-delete",
     [](Env& x) { return Shown(x.bookWindow->question); }},
    {"book window, File > Quit", [](Env& x) -> WinBase* { return x.bookWindow; },
     [](Env& x) -> MenuBuilder* { return x.bookWindow; }, "file", "quit",
     [](Env& x) { return Shown((Dialog*)x.c->dialogs[BKL_DIALOG_QUESTION]); }},
    {"library window, File > Quit", [](Env& x) -> WinBase* { return x.library; },
     [](Env& x) -> MenuBuilder* { return x.library; }, "file", "quit",
     [](Env& x) { return Shown((Dialog*)x.c->dialogs[BKL_DIALOG_QUESTION]); }},
};

// Asks each question through its window's menu, checks it is above that window, lets `raise` put the
// window up (as the reader does, or as a window manager does for a click), checks again, and cancels it.
void AskAndRaise(Env& x, const std::function<void(const Case&, WinBase*, Dialog*)>& raise,
                 const std::vector<const Case*>& cases = {&kCases[0], &kCases[1], &kCases[2], &kCases[3]}) {
    Display* d = x.pg()->display;
    for (const Case* one : cases) {
        const Case& c = *one;
        SCOPED_TRACE(c.name);
        WinBase* asker = c.asker(x);
        MenuBuilder* menus = c.menus(x);
        Widget item = menus->_lookup("item", c.item);
        ASSERT_NE(item, nullptr);
        x.until([&] { return XtIsSensitive(item) != 0; });
        ChooseMenuItem(d, x.pg()->appContext, menus->_lookup("header", c.menu), item);
        x.until([&] { return c.question(x) && Viewable(c.question(x)->shell); });
        Dialog* q = c.question(x);
        ASSERT_NE(q, nullptr);
        Window question = XtWindow(q->shell), window = XtWindow(asker->shellWidget);
        EXPECT_TRUE(StackedOver(d, question, window)) << "as asked";
        raise(c, asker, q);
        EXPECT_TRUE(StackedOver(d, question, window)) << "after its window was raised";
        Point cancel = Origin(q->cancelButton);
        Click(d, cancel.x + 5, cancel.y + 5);
        x.until([&] { return c.question(x) == nullptr; });
    }
    // The bookmark is still there, and the reader did not end.
    _BklAnnotInfo info;
    EXPECT_EQ(BKLgetAnnotationInfo(x.book, &info, x.para, 1), 0);
}

}  // namespace

// Without a window manager, the reader's own raising of the asking window raises the question after it.
TEST(ModalAbove, RaisingTheAskingWindowRaisesItsQuestion) {
    Env x;
    ASSERT_TRUE(x.ready());
    AskAndRaise(x, [&](const Case&, WinBase* asker, Dialog*) {
        asker->raise();
        XSync(x.pg()->display, False);
    });
}

// Under mwm, a click on the asking window's menu bar (beside the question, which pops up at the pointer)
// leaves the question above the window, once the window manager and the reader have both handled the click
// (UnderMwm::settle).
TEST(ModalAbove, UnderMwmAClickOnTheAskingWindowKeepsItsQuestionAbove) {
    UnderMwm wm;
    ASSERT_TRUE(wm.ready()) << wm.why();
    Env x;
    ASSERT_TRUE(x.ready());
    Display* d = x.pg()->display;
    for (WinBase* w : x.windows()) EXPECT_TRUE(Managed(d, XtWindow(w->shellWidget)));
    AskAndRaise(x, [&](const Case& c, WinBase*, Dialog* q) {
        // A point of the menu bar, on the screen and beside the question.
        Widget bar = XtParent(c.menus(x)->_lookup("header", c.menu));
        Dimension width = 0, height = 0, qWidth = 0;
        XtVaGetValues(bar, XtNwidth, &width, XtNheight, &height, NULL);
        XtVaGetValues(q->shell, XtNwidth, &qWidth, NULL);
        Point b = Origin(bar), qp = Origin(q->shell);
        int right = std::min(b.x + (int)width, DisplayWidth(d, DefaultScreen(d)));
        int at = (b.x + right) / 2;
        if (at >= qp.x - 10 && at < qp.x + qWidth + 10)
            at = qp.x + qWidth + 10 < right - 4 ? qp.x + qWidth + 10 : qp.x - 10;
        ASSERT_GT(at, b.x) << "no point of the menu bar is beside the question";
        Click(d, at, b.y + height / 2);
        XSync(d, False);
        wm.settle(x);
        if (!strcmp(c.item, "delete")) {
            x.drain();
            bklguitest::Screenshot("annotation-delete-mwm.png");
        }
    });
}

// Under mwm, a window the question blocks without having asked it, put over part of the question and brought
// up by a click on its title bar beside the question, does not stay over it: the question comes back on top.
// For the annotation window's Delete question the book window is clicked; for the library window's Quit
// question, the annotation window.
TEST(ModalAbove, UnderMwmAClickOnAWindowItBlocksLeavesTheQuestionAbove) {
    UnderMwm wm;
    ASSERT_TRUE(wm.ready()) << wm.why();
    Env x;
    ASSERT_TRUE(x.ready());
    Display* d = x.pg()->display;
    std::vector<WinBase*> moved;
    AskAndRaise(
        x,
        [&](const Case&, WinBase* asker, Dialog* q) {
            WinBase* blocked = nullptr;
            // The library window last: moved down there, its menus would open past the screen's foot.
            for (WinBase* w : {(WinBase*)x.bookWindow, (WinBase*)x.annots, (WinBase*)x.library})
                if (!blocked && w != asker && std::find(moved.begin(), moved.end(), w) == moved.end()) blocked = w;
            ASSERT_NE(blocked, nullptr);
            moved.push_back(blocked);
            Dimension qWidth = 0;
            XtVaGetValues(q->shell, XtNwidth, &qWidth, NULL);
            Point qp = Origin(q->shell);
            bool left = qp.x >= 240;  // room on the left of the question for the title bar's click
            Place(x, blocked, left ? qp.x - 200 : qp.x + 40, qp.y + 30);
            Window top = TopOf(d, XtWindow(blocked->shellWidget)), root = None;
            int fx = 0, fy = 0;
            unsigned int fw = 0, fh = 0, border = 0, depth = 0;
            ASSERT_TRUE(XGetGeometry(d, top, &root, &fx, &fy, &fw, &fh, &border, &depth));
            Click(d, left ? qp.x - 100 : std::min(qp.x + (int)qWidth + 30, fx + (int)fw - 80), fy + 12);
            XSync(d, False);
            wm.settle(x);
            x.until([&] { return StackedOver(d, XtWindow(q->shell), XtWindow(blocked->shellWidget)); });
            EXPECT_TRUE(StackedOver(d, XtWindow(q->shell), XtWindow(blocked->shellWidget)))
                << "after a click on a window it blocks";
        },
        {&kCases[0], &kCases[3]});
}
