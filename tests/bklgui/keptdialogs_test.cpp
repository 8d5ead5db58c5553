// Dialogs that a reader window makes once and shows again, on a private X server with the toolkit's own
// book window: the print and export dialog keeps its list of sections at every opening, whichever way it
// was closed before, and a section clicked in it is what is printed or exported.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/psreadback.h"
#include "views/browser.h"
#include "views/toc.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

int HeightOf(Widget w) {
    Dimension h = 0;
    XtVaGetValues(w, XmNheight, &h, NULL);
    return h;
}

// The sample collection with a print sheet for the manual, so that the book window offers printing.
std::string CollectionWithPrintSheet() {
    std::string dir = bklguitest::SampleCollection();
    std::string sheet = dir + "/books/manual/styles/print.pv";
    if (ReadFile(sheet).empty())
        WriteFile(sheet, "<sheet><style name='TITLE'><break-before>line</break-before></style>"
                         "<style name='P'><break-before>line</break-before></style></sheet>");
    return dir;
}

// The manual open in a mapped book window with its contents pane.
struct BookWindow : bklguitest::Context {
    _BklBook* b = nullptr;
    _BklViewRec* v = nullptr;
    Ftwin* w = nullptr;
    BookWindow() {
        if (!c) return;
        b = BKLnewBook(c, CollectionWithPrintSheet().c_str(), "manual", nullptr, nullptr,
                       BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        if (b && b->activeView) v = _BKLviewRec(b->activeView);
        if (!v) return;
        w = v->window;
        BKLmapView(v);
        until([&] { return Viewable(v->textPane->widget); });
    }
    Display* display() const { return pg()->display; }
    std::string text(eid e) const {
        char* all = ETdupAllText(b->et, e, 0x7fffffff);
        std::string s = all ? all : "";
        OSfree(all);
        return Squeeze(s);
    }
    Widget cancelButton() const {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(XtParent(w->okButton->widget), XmNchildren, &kids, XmNnumChildren, &n, NULL);
        return n > 1 ? kids[1] : nullptr;
    }
    void click(Widget target) const {
        int x, y;
        Middle(target, &x, &y);
        Click(display(), x, y);
    }
};

// The sections the chooser has marked, in contents order.
std::vector<eid> Marked(Toc* chooser) {
    std::vector<eid> marked;
    chooser->checkMode(
        [](void* data, unsigned long element, int number) -> char {
            if (number > 0) ((std::vector<eid>*)data)->push_back((eid)element);
            return 1;
        },
        &marked);
    return marked;
}

// The lowest row of the canvas with ink on it (a pixel unlike the row's first), or -1.
int LowestInkedRow(Widget canvas) {
    Dimension width = 0, height = 0;
    XtVaGetValues(canvas, XmNwidth, &width, XmNheight, &height, NULL);
    XImage* image = XGetImage(XtDisplay(canvas), XtWindow(canvas), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int found = -1;
    for (int y = height - 1; y >= 0 && found < 0; y--)
        for (int x = 1; x < width && found < 0; x++)
            if (XGetPixel(image, x, y) != XGetPixel(image, 0, y)) found = y;
    XDestroyImage(image);
    return found;
}

// Clears the chooser's marks and clicks the lowest line of the list (a section of its own, not the whole
// book), as a reader would; the sections then marked.
std::vector<eid> ChooseOneByClicking(BookWindow& x, Toc* chooser) {
    for (long line = 0; line < chooser->getSize(); line++) chooser->selectIdx(line, 0);
    x.drain();
    Widget canvas = chooser->canvas ? chooser->canvas->widget : nullptr;
    if (!canvas) return {};
    int row = LowestInkedRow(canvas);
    if (row < 0) return {};
    Position rx = 0, ry = 0;
    // A little above the lowest ink: inside the glyphs of the last title, not under its descenders.
    XtTranslateCoords(canvas, 30, (Position)(row > 4 ? row - 4 : row), &rx, &ry);
    Click(x.display(), rx, ry);
    x.drain();
    return Marked(chooser);
}

}  // namespace

// Print and export, each opened five times from its menu item and closed by Cancel, by its own button
// (Print or Export) and by the window manager: every opening shows the list of sections as high as the
// first time, a click there marks a section, and that section is what is printed or exported.
TEST(KeptDialogs, PrintAndExportKeepTheirSectionsAtEveryOpening) {
    BookWindow x;
    ASSERT_NE(x.w, nullptr);
    enum Close { CANCEL, CONFIRM, WINDOW_MANAGER };
    const Close closes[] = {CANCEL, CONFIRM, WINDOW_MANAGER, CONFIRM, CANCEL};
    for (const char* command : {"print", "export"}) {
        bool exporting = std::string(command) == "export";
        int firstShell = 0, firstChooser = 0;
        int opening = 0;
        for (Close close : closes) {
            SCOPED_TRACE(std::string(command) + " opening " + std::to_string(opening));
            ASSERT_EQ(x.w->performMenuAction(command), 0);
            ASSERT_NE(x.w->printDialog, nullptr);
            Widget shell = XtParent(x.w->printDialog->widget);
            x.until([&] { return Viewable(x.w->printDialog->widget); });
            x.drain();
            Toc* chooser = x.v->chooser;
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(XtParent(chooser->widget), x.w->printFrame->widget);
            if (opening == 0) {
                firstShell = HeightOf(shell);
                firstChooser = HeightOf(chooser->widget);
                EXPECT_GE(firstChooser, 50);
            } else {
                EXPECT_EQ(HeightOf(shell), firstShell);
                EXPECT_EQ(HeightOf(chooser->widget), firstChooser);
            }
            std::vector<eid> chosen = ChooseOneByClicking(x, chooser);
            ASSERT_FALSE(chosen.empty()) << "no click in the list of sections marked one";
            // The titles of the chosen sections, and of every line of the list, for the export.
            std::vector<std::string> chosenTitles, allTitles;
            auto titleOf = [&](eid e) {
                char* t = ETdupAllText(x.b->et, chooser->getTitleElement(e), 200);
                std::string s = t ? t : "";
                OSfree(t);
                return s;
            };
            for (eid e : chosen) chosenTitles.push_back(titleOf(e));
            for (long line = 0; line < chooser->getSize(); line++) allTitles.push_back(titleOf(chooser->getElement(line)));
            std::string out = x.dir + "/" + command + std::to_string(opening) + (exporting ? ".txt" : ".ps");
            if (close == CONFIRM) {
                x.click(x.w->targetToggles[1]->widget);
                x.until([&] { return x.w->printTarget == 0; });
                x.w->fileField->setText(out.c_str());
                if (exporting) x.w->exportFormat = FTWIN_EXPORT_TITLES;
            }
            switch (close) {
                case CANCEL: x.click(x.cancelButton()); break;
                case CONFIRM: x.click(x.w->okButton->widget); break;
                case WINDOW_MANAGER: SendDeleteWindow(XtWindow(shell)); break;
            }
            x.until([&] { return !Viewable(x.w->printDialog->widget); });
            x.drain();
            // However it was closed, the dialog let its list of sections go.
            EXPECT_EQ(x.v->chooser, nullptr);
            if (close == CONFIRM) {
                if (exporting) {
                    std::string exported = ReadFile(out);
                    for (const std::string& t : chosenTitles) EXPECT_NE(exported.find(t), std::string::npos) << t;
                    int left = 0;
                    for (const std::string& t : allTitles) left += exported.find(t) == std::string::npos;
                    EXPECT_GT(left, 0) << "every section was exported:\n" << exported;
                } else {
                    std::string expected;
                    for (eid e : chosen) expected += x.text(e);
                    EXPECT_EQ(ReadBack(out), expected);
                }
            }
            opening++;
        }
    }
}
