// Dialogs that the reader's windows make once and show again, on a private X server with the toolkit's own
// book window: the print and export dialog keeps its list of sections at every opening, whichever way it
// was closed before, and a section clicked in it is what is printed or exported; every other kept dialog,
// closed each way, opens again whole; and the name fields of saved files take no name a save cannot give.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <Xm/PushBG.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/views.h"
#include "engine/et.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/viewannots.h"
#include "reader/awin.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "reader/hwin.h"
#include "reader/lwin.h"
#include "reader/rwin.h"
#include "support/bklguitest.h"
#include "support/psreadback.h"
#include "views/browser.h"
#include "views/toc.h"
#include "common/testfiles.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

int HeightOf(Widget w) {
    Dimension h = 0;
    XtVaGetValues(w, XmNheight, &h, NULL);
    return h;
}


// The manual open in a mapped book window with its contents pane.
struct BookWindow : bklguitest::Context {
    _BklBook* b = nullptr;
    _BklViewRec* v = nullptr;
    Ftwin* w = nullptr;
    BookWindow() {
        if (!c) return;
        b = BKLnewBook(c, bklguitest::SampleCollectionWithPrintSheet().c_str(), "manual", nullptr, nullptr,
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


// What a dialog shows, widget by widget: class, size, label and number of list items of every managed
// widget under the dialog, in tree order. Two openings that show the same thing describe it alike.
void Describe(Widget w, std::string* out) {
    if (!w || w->core.being_destroyed || !XtIsManaged(w)) return;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
    *out += std::string(XtClass(w)->core_class.class_name) + " " + std::to_string(width) + "x" +
            std::to_string(height);
    if (XmIsLabel(w) || XmIsLabelGadget(w)) *out += " '" + XmStringText(w, XmNlabelString) + "'";
    if (XmIsToggleButton(w) || XmIsToggleButtonGadget(w)) {
        unsigned char set = 0;
        XtVaGetValues(w, XmNset, &set, NULL);
        *out += set ? " on" : " off";
    }
    if (XmIsList(w)) {
        int count = 0;
        XtVaGetValues(w, XmNitemCount, &count, NULL);
        *out += " items " + std::to_string(count);
    }
    *out += "\n";
    if (XtIsComposite(w)) {
        CompositeWidget c = (CompositeWidget)w;
        for (Cardinal i = 0; i < c->composite.num_children; i++) Describe(c->composite.children[i], out);
    }
}

// The managed push button of a dialog with the label, or null.
Widget ButtonLabelled(Widget w, const std::string& label) {
    if (!w || w->core.being_destroyed) return nullptr;
    bool button = XmIsPushButton(w) || XmIsPushButtonGadget(w);
    if (button && XtIsManaged(w) && XmStringText(w, XmNlabelString) == label) return w;
    if (!XtIsComposite(w)) return nullptr;
    CompositeWidget c = (CompositeWidget)w;
    for (Cardinal i = 0; i < c->composite.num_children; i++)
        if (Widget found = ButtonLabelled(c->composite.children[i], label)) return found;
    return nullptr;
}


// Types the text into a text widget from the keyboard (after a click into it), through the server as a
// reader types; the text the widget then holds.
std::string TypeInto(BookWindow& x, Widget text, const std::string& typed) {
    XmTextSetString(text, (char*)"");
    x.click(text);
    x.drain();
    Display* d = x.display();
    // The typed text holds the scratch folder's path, which may hold capitals or "_": a character that is
    // not the key's first symbol is typed with Shift held, as a user types it.
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (char c : typed) {
        KeySym sym = (KeySym)(unsigned char)c;
        KeyCode code = XKeysymToKeycode(d, sym);
        bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        if (shifted) XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        if (shifted) XTestFakeKeyEvent(d, shift, False, 0);
    }
    x.drain();
    char* value = XmTextGetString(text);
    std::string held = value ? value : "";
    XtFree(value);
    return held;
}

// The newest message box up among the popups of a widget and its ancestors, or null.
Widget MessageBoxUp(Widget w) {
    for (; w; w = XtParent(w))
        for (Cardinal i = w->core.num_popups; i > 0; i--) {
            Widget shell = w->core.popup_list[i - 1];
            if (shell->core.being_destroyed) continue;
            WidgetList kids = nullptr;
            Cardinal count = 0;
            XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, NULL);
            for (Cardinal k = 0; k < count; k++)
                if (XmIsMessageBox(kids[k]) && XtIsManaged(kids[k])) return kids[k];
        }
    return nullptr;
}

}  // namespace

// Print and export, each opened six times from its menu item and closed by Cancel, by its own button
// (Print or Export), by Return typed in the file name and by the window manager: every opening shows the
// list of sections as high as the first time, a click there marks a section, and that section is what is
// printed or exported. Each dialog offers the file name last given to it, never the other's.
TEST(KeptDialogs, PrintAndExportKeepTheirSectionsAtEveryOpening) {
    BookWindow x;
    ASSERT_NE(x.w, nullptr);
    enum Close { CANCEL, CONFIRM, WINDOW_MANAGER, RETURN_KEY };
    const Close closes[] = {CANCEL, CONFIRM, WINDOW_MANAGER, CONFIRM, RETURN_KEY, CANCEL};
    std::string lastName[2];
    auto offered = [&] {
        char* held = x.w->fileField->getText();
        std::string name = held ? held : "";
        free(held);
        return name;
    };
    int pass = 0;
    for (const char* command : {"print", "export", "print"}) {
        pass++;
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
            EXPECT_EQ(offered(), lastName[exporting]);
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
            for (long line = 0; line < chooser->getSize(); line++)
                allTitles.push_back(titleOf(chooser->getElement(line)));
            std::string out = x.dir + "/" + command + std::to_string(pass) + "-" + std::to_string(opening) +
                              (exporting ? ".txt" : ".ps");
            bool confirmed = close == CONFIRM || close == RETURN_KEY;
            if (confirmed) {
                x.click(x.w->targetToggles[1]->widget);
                x.until([&] { return x.w->printTarget == 0; });
                x.w->fileField->setText(out.c_str());
                if (exporting) x.w->exportFormat = FTWIN_EXPORT_TITLES;
                lastName[exporting] = out;
            }
            switch (close) {
                case CANCEL: x.click(x.cancelButton()); break;
                case CONFIRM: x.click(x.w->okButton->widget); break;
                case WINDOW_MANAGER: SendDeleteWindow(XtWindow(shell)); break;
                case RETURN_KEY: {
                    x.click(x.w->fileField->widget);
                    x.drain();
                    KeyCode code = XKeysymToKeycode(x.display(), XK_Return);
                    XTestFakeKeyEvent(x.display(), code, True, 0);
                    XTestFakeKeyEvent(x.display(), code, False, 0);
                    break;
                }
            }
            x.until([&] { return !Viewable(x.w->printDialog->widget); });
            x.drain();
            // However it was closed, the dialog let its list of sections go.
            EXPECT_EQ(x.v->chooser, nullptr);
            if (confirmed) {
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

// Every other dialog a reader window makes once and shows again (journal, query list, filter group and
// export files; the query list and the filter dialog; the annotation naming dialog; the library's book
// dialog, lookup options and orientation; the figure window's print dialog), opened, closed by each way
// it has (Cancel, OK, the window manager, Escape typed in it; Return, which presses the figure print's
// Print), opened again: the same widgets at the same sizes with the same labels and lists, up on the screen.
TEST(KeptDialogs, EveryKeptDialogOpensWholeAgain) {
    BookWindow x;
    ASSERT_NE(x.w, nullptr);
    ASSERT_NE(x.w->lookup, nullptr);
    Pg* pg = x.pg();
    const std::string cancel = pg->lookupString(2, 1), ok = pg->lookupString(1, 1);
    const std::string openLabel = pg->lookupString(13, 1);  // the book dialog's OK

    std::string dir = x.dir + "/hist";
    Hwin* hwin = new Hwin(pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    hwin->map();
    ASSERT_EQ(BKLmapAnnotWindow(x.v), 0);
    Awin* awin = (Awin*)x.v->awin;
    ASSERT_NE(awin, nullptr);
    std::string library = bklguitest::SampleCollection() + "=Sample library";
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, library.c_str(), nullptr, nullptr), 0);
    Bwin* bwin = BKLinqDefaultColWin(x.c);
    ASSERT_NE(bwin, nullptr);
    BKLmapMainWindow(x.c);
    Rwin* rwin = new Rwin(pg, nullptr, (char*)"rwin", (char*)"Figure", nullptr, 15);
    rwin->WinBase::map();
    x.drain();

    enum Way { CANCEL, OK, WINDOW_MANAGER, ESCAPE, RETURN };
    struct Kept {
        std::string name;
        std::function<void()> open;
        std::function<MgrDialog*()> dialog;
        std::string cancelLabel;  // the label of its Cancel ("" for a selection box's own)
        std::vector<Way> ways;
    };
    auto selectionBox = [](MgrDialog* d) -> Widget {
        if (!d || !d->widget) return nullptr;
        CompositeWidget c = (CompositeWidget)d->widget;
        for (Cardinal i = 0; i < c->composite.num_children; i++)
            if (XmIsSelectionBox(c->composite.children[i])) return c->composite.children[i];
        return nullptr;
    };
    const std::vector<Kept> table = {
        {"journal file", [&] { hwin->open(); }, [&] { return hwin->dialog; }, "", {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"query list file", [&] { x.w->lookup->saveAs(); }, [&] { return x.w->lookup->fileDialog; }, "",
         {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"query list", [&] { x.w->lookup->showQueryList(); }, [&] { return x.w->lookup->listDialog; }, "Close",
         {CANCEL, WINDOW_MANAGER, ESCAPE}},
        {"filter group file", [&] { awin->command("save-as"); }, [&] { return awin->fileDialog; }, "",
         {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"annotation export", [&] { awin->command("export"); }, [&] { return awin->fileDialog; }, "",
         {CANCEL, WINDOW_MANAGER, ESCAPE}},
        {"filter", [&] { awin->command("new-button"); }, [&] { return awin->filterDialog; }, cancel,
         {CANCEL, WINDOW_MANAGER, ESCAPE}},
        {"annotation name", [&] { x.w->showAnnotDialog((char*)"Note", 1, nullptr, 0); },
         [&] { return x.w->annotDialog; }, cancel, {CANCEL, WINDOW_MANAGER, ESCAPE}},
        {"print sections", [&] { x.w->performMenuAction("print"); }, [&] { return x.w->printDialog; }, cancel,
         {CANCEL, WINDOW_MANAGER, ESCAPE}},
        {"open book", [&] { bwin->showOpenDialog(nullptr); }, [&] { return bwin->openDialog; }, cancel,
         {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"lookup options", [&] { bwin->performMenuAction("lookup-opts"); }, [&] { return bwin->lookupDialog; },
         cancel, {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"orientation", [&] { bwin->performMenuAction("orient-opts"); }, [&] { return bwin->orientDialog; },
         cancel, {CANCEL, OK, WINDOW_MANAGER, ESCAPE}},
        {"figure print", [&] { rwin->performMenuAction("print"); }, [&] { return rwin->printDialog; }, cancel,
         {CANCEL, WINDOW_MANAGER, ESCAPE, RETURN}},
    };
    // A dialog's Cancel and OK: a selection box's own, else the push button of that label.
    auto cancelOf = [&](const Kept& k) {
        MgrDialog* d = k.dialog();
        Widget box = selectionBox(d);
        return box ? XmSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON) : ButtonLabelled(d->widget, k.cancelLabel);
    };
    auto okOf = [&](const Kept& k) {
        MgrDialog* d = k.dialog();
        Widget box = selectionBox(d);
        return box ? XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON)
                   : ButtonLabelled(d->widget, k.name == "open book" ? openLabel : ok);
    };
    auto shown = [&](const Kept& k) {
        MgrDialog* d = k.dialog();
        return d && d->widget && Viewable(d->widget);
    };
    for (const Kept& k : table) {
        for (Way way : k.ways) {
            const char* how = way == CANCEL ? "Cancel" : way == OK ? "OK" : way == ESCAPE ? "Escape"
                              : way == RETURN ? "Return (its default button)" : "the window manager";
            SCOPED_TRACE(k.name + ", closed by " + how);
            k.open();
            x.until([&] { return shown(k); });
            x.drain();
            std::string first;
            Describe(k.dialog()->widget, &first);
            if (way == WINDOW_MANAGER) {
                SendDeleteWindow(XtWindow(XtParent(k.dialog()->widget)));
            } else if (way == ESCAPE || way == RETURN) {
                // Typed as a reader does, with the pointer over the dialog.
                int px = 0, py = 0;
                Middle(k.dialog()->widget, &px, &py);
                XTestFakeMotionEvent(x.display(), -1, px, py, 0);
                x.drain();
                KeyCode escape = XKeysymToKeycode(x.display(), way == RETURN ? XK_Return : XK_Escape);
                XTestFakeKeyEvent(x.display(), escape, True, 0);
                XTestFakeKeyEvent(x.display(), escape, False, 0);
                XFlush(x.display());
            } else {
                Widget button = way == CANCEL ? cancelOf(k) : okOf(k);
                ASSERT_NE(button, nullptr);
                x.click(button);
            }
            x.until([&] { return !shown(k); });
            x.drain();
            k.open();
            x.until([&] { return shown(k); });
            x.drain();
            std::string again;
            Describe(k.dialog()->widget, &again);
            EXPECT_EQ(again, first);
            // Put away for the next case, by Cancel.
            ASSERT_NE(cancelOf(k), nullptr);
            x.click(cancelOf(k));
            x.until([&] { return !shown(k); });
            x.drain();
        }
    }

    // A choice made in the lookup options and not confirmed (the window manager closed the dialog) is not
    // shown again as made.
    {
        bwin->performMenuAction("lookup-opts");
        x.until([&] { return bwin->lookupDialog && Viewable(bwin->lookupDialog->widget); });
        x.drain();
        std::string before;
        Describe(bwin->lookupDialog->widget, &before);
        Widget off = nullptr;
        std::function<void(Widget)> find = [&](Widget w) {
            if (off || !XtIsManaged(w)) return;
            unsigned char set = 1;
            if (XmIsToggleButton(w) || XmIsToggleButtonGadget(w)) XtVaGetValues(w, XmNset, &set, NULL);
            if (!set) off = w;
            if (XtIsComposite(w))
                for (Cardinal i = 0; i < ((CompositeWidget)w)->composite.num_children; i++)
                    find(((CompositeWidget)w)->composite.children[i]);
        };
        find(bwin->lookupDialog->widget);
        ASSERT_NE(off, nullptr);
        x.click(off);
        x.drain();
        std::string changed;
        Describe(bwin->lookupDialog->widget, &changed);
        EXPECT_NE(changed, before);
        SendDeleteWindow(XtWindow(XtParent(bwin->lookupDialog->widget)));
        x.until([&] { return !bwin->lookupDialog || !Viewable(bwin->lookupDialog->widget); });
        x.drain();
        bwin->performMenuAction("lookup-opts");
        x.until([&] { return bwin->lookupDialog && Viewable(bwin->lookupDialog->widget); });
        x.drain();
        std::string again;
        Describe(bwin->lookupDialog->widget, &again);
        EXPECT_EQ(again, before);
        x.click(ButtonLabelled(bwin->lookupDialog->widget, cancel));
        x.until([&] { return !bwin->lookupDialog || !Viewable(bwin->lookupDialog->widget); });
    }

    // The annotation window waits for its file and filter dialogs in places (a save asked for before
    // closing, editing a group): closed by the window manager, each ends that wait as its Cancel does.
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which == 0 ? "file dialog awaited" : "filter dialog awaited");
        MgrDialog* d = which == 0 ? awin->fileDialog : awin->filterDialog;
        awin->command(which == 0 ? "save-as" : "new-button");
        x.until([&] { return Viewable(d->widget); });
        awin->waiting = 1;
        awin->dialogCancelled = 0;
        SendDeleteWindow(XtWindow(XtParent(d->widget)));
        x.until([&] { return !awin->waiting; });
        if (which == 0) {
            EXPECT_EQ(awin->dialogCancelled, 1);
        }
        EXPECT_FALSE(Viewable(d->widget));
    }

    // The annotation dialog closed by the window manager is asked for again without the link choice: it
    // shows none, as a dialog made for that request does, and an empty name field.
    x.w->showAnnotDialog((char*)"Note", 1, (char*)"first name", 0);
    x.until([&] { return x.w->annotDialog && Viewable(x.w->annotDialog->widget); });
    SendDeleteWindow(XtWindow(XtParent(x.w->annotDialog->widget)));
    x.until([&] { return !x.w->annotDialog || !Viewable(x.w->annotDialog->widget); });
    x.drain();
    x.w->showAnnotDialog((char*)"Note", 0, nullptr, 0);
    x.until([&] { return x.w->annotDialog && Viewable(x.w->annotDialog->widget); });
    Widget link = XtNameToWidget(x.w->annotDialog->widget, "link_radiobox");
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(XtIsManaged(link));
    char* name = x.w->annotField->getText();
    EXPECT_STREQ(name, "");
    free(name);
    x.click(ButtonLabelled(x.w->annotDialog->widget, cancel));
    x.until([&] { return !x.w->annotDialog; });

    delete rwin;
    delete hwin;
}

// The name fields of the files a reader saves (journals, query lists, filter groups, annotation exports,
// exports of sections): long names typed into each take at most as much as a save can give a file there,
// and what a field takes is saved under that name. A save that fails all the same says why in a box that
// lies within the screen and shows its whole text; a journal, a query list or a filter group file in the
// place of something that is not a regular file is never written into it.
TEST(KeptDialogs, NameFieldsTakeOnlyNamesThatSave) {
    BookWindow x;
    ASSERT_NE(x.w, nullptr);
    ASSERT_NE(x.w->lookup, nullptr);
    Pg* pg = x.pg();
    std::string dir = x.dir + "/hist";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Hwin* hwin = new Hwin(pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    hwin->map();
    hwin->addItem((char*)"A place", HIST_GENRE_LOCATION, (char*)"v", (char*)"b", 1, (char*)"w", 0, 1, 2);
    ASSERT_EQ(BKLmapAnnotWindow(x.v), 0);
    Awin* awin = (Awin*)x.v->awin;
    ASSERT_NE(awin, nullptr);
    x.drain();

    auto selectionOf = [](MgrDialog* d) -> Widget {
        CompositeWidget c = (CompositeWidget)d->widget;
        for (Cardinal i = 0; i < c->composite.num_children; i++)
            if (XmIsSelectionBox(c->composite.children[i])) return c->composite.children[i];
        return nullptr;
    };
    struct Field {
        std::string name;
        std::function<void()> open;
        std::function<MgrDialog*()> dialog;
        std::function<Widget()> text;
        std::function<void()> confirm;
        std::function<std::string(const std::string&)> saved;  // where a name taken is saved
    };
    auto selectionText = [&](std::function<MgrDialog*()> d) {
        return [=] { return XmSelectionBoxGetChild(selectionOf(d()), XmDIALOG_TEXT); };
    };
    auto selectionOk = [&](std::function<MgrDialog*()> d) {
        return [=, &x] { x.click(XmSelectionBoxGetChild(selectionOf(d()), XmDIALOG_OK_BUTTON)); };
    };
    std::function<MgrDialog*()> journal = [&] { return hwin->dialog; };
    std::function<MgrDialog*()> lists = [&] { return x.w->lookup->fileDialog; };
    std::function<MgrDialog*()> files = [&] { return awin->fileDialog; };
    std::function<MgrDialog*()> sections = [&] { return x.w->printDialog; };
    const std::vector<Field> table = {
        {"journal", [&] { hwin->save(); }, journal, selectionText(journal), selectionOk(journal),
         [&](const std::string& n) { return std::string(hwin->journalDir) + "/" + n; }},
        {"query list", [&] { x.w->lookup->saveAs(); }, lists, selectionText(lists), selectionOk(lists),
         [&](const std::string& n) { return std::string(x.w->lookup->currentDir) + "/" + n; }},
        {"filter groups", [&] { awin->command("save-as"); }, files, selectionText(files), selectionOk(files),
         [&](const std::string& n) { return std::string(awin->currentDir) + "/" + n; }},
        {"annotation export", [&] { awin->command("export"); }, files, selectionText(files), selectionOk(files),
         [&](const std::string& n) { return std::string(awin->exportDir) + "/" + n; }},
        {"sections export",
         [&] {
             x.w->performMenuAction("export");
             x.until([&] { return Viewable(x.w->printDialog->widget); });
             x.click(x.w->targetToggles[1]->widget);
             x.until([&] { return x.w->printTarget == 0; });
         },
         sections, [&] { return x.w->fileField->field; }, [&] { x.click(x.w->okButton->widget); },
         [&](const std::string& n) { return n; }},
    };
    for (const Field& f : table) {
        // The sections export takes a path: its names are typed after the scratch folder.
        std::string prefix = f.name == "sections export" ? x.dir + "/" : "";
        for (size_t length : {10, 200, 243, 244, 255, 300}) {
            SCOPED_TRACE(f.name + ", a name of " + std::to_string(length));
            f.open();
            x.until([&] { return f.dialog() && Viewable(f.dialog()->widget); });
            x.drain();
            std::string typed = prefix + std::string(length, (char)('a' + length % 26));
            std::string held = TypeInto(x, f.text(), typed);
            // A save's temporary file is "." before its name and ".tav-XXXXXX" after: 12 characters more,
            // within the 255 of a name on this file system.
            std::string last = held.substr(held.rfind('/') == std::string::npos ? 0 : held.rfind('/') + 1);
            EXPECT_LE(last.size(), 243u);
            // The path field's bound is on the whole path, which then holds no longer name either.
            EXPECT_EQ(held, typed.substr(0, std::min(typed.size(), (size_t)243)));
            f.confirm();
            x.until([&] { return !Viewable(f.dialog()->widget); });
            x.drain();
            Widget box = MessageBoxUp(x.w->widget);
            if (!box) box = MessageBoxUp(hwin->widget);
            if (!box) box = MessageBoxUp(awin->widget);
            EXPECT_EQ(box, nullptr) << "a name the field took did not save: " << (box ? MessageBoxText(box) : "");
            EXPECT_EQ(OSfile(f.saved(held).c_str()), OS_FILE_FILE) << f.saved(held);
            if (box) XtDestroyWidget(XtParent(box));
        }
    }

    // A save that fails (a folder of that name is in the way) says why, the whole path and the reason in a
    // box within the screen.
    std::string name(243, 'q');
    ASSERT_EQ(mkdir((std::string(hwin->journalDir) + "/" + name).c_str(), 0755), 0);
    hwin->save();
    x.until([&] { return Viewable(hwin->dialog->widget); });
    TypeInto(x, XmSelectionBoxGetChild(selectionOf(hwin->dialog), XmDIALOG_TEXT), name);
    x.click(XmSelectionBoxGetChild(selectionOf(hwin->dialog), XmDIALOG_OK_BUTTON));
    Widget box = nullptr;
    x.until([&] { return (box = MessageBoxUp(hwin->widget)) != nullptr && Viewable(XtParent(box)); });
    x.drain();
    // The whole text (read back without its line breaks), broken into lines.
    std::string path = std::string(hwin->journalDir) + "/" + name;
    EXPECT_EQ(MessageBoxText(box), "Cannot save the journal " + path + ": Is a directory.");
    XmString message = nullptr;
    XtVaGetValues(box, XmNmessageString, &message, NULL);
    EXPECT_GT(XmStringLineCount(message), 1);
    XmStringFree(message);
    Widget shell = XtParent(box);
    Window child;
    int bx = 0, by = 0;
    XTranslateCoordinates(x.display(), XtWindow(shell), DefaultRootWindow(x.display()), 0, 0, &bx, &by, &child);
    XWindowAttributes a;
    XGetWindowAttributes(x.display(), XtWindow(shell), &a);
    EXPECT_GE(bx - a.border_width, 0);
    EXPECT_LE(bx + a.width + a.border_width, pg->screenWidth);
    EXPECT_LE(by + a.height + a.border_width, pg->screenHeight);
    XtDestroyWidget(shell);
    x.drain();

    // A journal, a query list and a filter group file (saved into the file the window saved last) in the
    // place of something that is not a regular file: the save is refused, its box names the file and why,
    // and once a regular file may stand there again the window saves what it held.
    x.w->lookup->addListItem((char*)"query(kept)");
    awin->groups["kept"] = AWINbuildFilterText(AwinFilter());
    awin->groupList->addItem("kept", 0);
    struct Saved {
        std::string what, path, failed;
        std::function<void()> save;
        Widget owner;
        std::string held;  // what the file holds once saved
    };
    std::string listDir = std::string(x.w->lookup->currentDir), filters = std::string(awin->currentDir);
    ASSERT_EQ(system(("mkdir -p '" + listDir + "' '" + filters + "'").c_str()), 0);
    const std::vector<Saved> saves = {
        {"journal", std::string(hwin->journalDir) + "/odd", "Cannot save the journal ",
         [&] { hwin->runFileOperation(HWIN_FILE_SAVE_AS, "odd"); }, hwin->widget, "A place"},
        {"query list", listDir + "/odd", "Cannot write the query list ",
         [&] { x.w->lookup->runFileOperation(2, "odd"); }, x.w->lookup->widget, "query(kept)"},
        {"filter groups", filters + "/odd", "Cannot write the filter group file ",
         [&] { awin->command("save"); }, awin->widget, "filtername='kept'"},
    };
    // The filter group window's current file.
    awin->runFileOperation(2, "odd");
    ASSERT_EQ(OSfile((filters + "/odd").c_str()), OS_FILE_FILE);
    for (const Saved& f : saves) {
        for (const char* kind : kNotRegularKinds) {
            SCOPED_TRACE(f.what + " as a " + kind);
            if (OSfile(f.path.c_str()) == OS_FILE_NONE) WriteFile(f.path, "");
            ReplaceWithNotRegular(f.path, kind);
            f.save();
            x.drain();
            Widget refused = MessageBoxUp(f.owner);
            EXPECT_NE(refused, nullptr) << "the save was not refused";
            std::string reason = NotRegularReason(kind);
            if (refused) {
                EXPECT_EQ(MessageBoxText(refused), f.failed + f.path + ": " + reason + ".");
                XtDestroyWidget(XtParent(refused));
                x.drain();
            }
            RestoreFile(f.path);
            f.save();
            x.drain();
            Widget none = MessageBoxUp(f.owner);
            EXPECT_EQ(none, nullptr) << MessageBoxText(none);
            if (none) XtDestroyWidget(XtParent(none));
            EXPECT_NE(ReadFile(f.path).find(f.held), std::string::npos) << ReadFile(f.path);
        }
    }
    delete hwin;
}

// Every dialog with a list of names from a folder or named by the reader keeps to the screen, whatever the
// names: with a name of 243 characters (the longest a save gives) in its list, its shell and its OK and
// Cancel lie within the screen (the list scrolls sideways instead).
TEST(KeptDialogs, ListsOfLongNamesFitTheScreen) {
    BookWindow x;
    ASSERT_NE(x.w, nullptr);
    ASSERT_NE(x.w->lookup, nullptr);
    Pg* pg = x.pg();
    const std::string name(243, 'j');
    std::string dir = x.dir + "/hist";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Hwin* hwin = new Hwin(pg, nullptr, (char*)"hwin", (char*)dir.c_str(), (char*)dir.c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(BKLmapAnnotWindow(x.v), 0);
    Awin* awin = (Awin*)x.v->awin;
    ASSERT_NE(awin, nullptr);
    // The long name in each folder the dialogs list, before any of them is first shown.
    for (std::string folder : {std::string(hwin->journalDir), std::string(x.w->lookup->currentDir),
                               std::string(awin->currentDir), std::string(awin->exportDir)}) {
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        WriteFile(folder + "/" + name, "x\n");
    }
    hwin->map();
    std::string library = bklguitest::SampleCollection() + "=Sample library";
    ASSERT_EQ(BKLcreateMainWindow(x.c, nullptr, nullptr, library.c_str(), nullptr, nullptr), 0);
    Bwin* bwin = BKLinqDefaultColWin(x.c);
    ASSERT_NE(bwin, nullptr);
    BKLmapMainWindow(x.c);
    x.drain();

    auto find = [](Widget w, auto&& is, auto&& self) -> Widget {
        if (is(w)) return w;
        if (!XtIsComposite(w)) return nullptr;
        CompositeWidget c = (CompositeWidget)w;
        for (Cardinal i = 0; i < c->composite.num_children; i++)
            if (Widget found = self(c->composite.children[i], is, self)) return found;
        return nullptr;
    };
    auto selectionOf = [&](MgrDialog* d) {
        return find(d->widget, [](Widget w) { return (bool)XmIsSelectionBox(w); }, find);
    };
    auto button = [&](MgrDialog* d, const std::string& label) {
        return find(d->widget, [&](Widget w) { return (XmIsPushButton(w) || XmIsPushButtonGadget(w)) &&
                                                      XmStringText(w, XmNlabelString) == label; }, find);
    };
    const std::string cancel = pg->lookupString(2, 1);
    struct Listed {
        std::string name;
        std::function<void()> open;
        std::function<MgrDialog*()> dialog;
        std::string okLabel, cancelLabel;  // "" for a selection box's own buttons
    };
    _Ilist* queries = ILISTnew(0, 1, nullptr, nullptr);
    ILISTaddL(queries, name.c_str(), nullptr);
    const std::vector<Listed> table = {
        {"open journal", [&] { hwin->open(); }, [&] { return hwin->dialog; }, "", ""},
        {"save journal as", [&] { hwin->save(); }, [&] { return hwin->dialog; }, "", ""},
        {"query list file", [&] { x.w->lookup->saveAs(); }, [&] { return x.w->lookup->fileDialog; }, "", ""},
        {"filter group file", [&] { awin->command("save-as"); }, [&] { return awin->fileDialog; }, "", ""},
        {"annotation export", [&] { awin->command("export"); }, [&] { return awin->fileDialog; }, "", ""},
        {"query list",
         [&] {
             x.w->lookup->setListItems(queries);
             x.w->lookup->showQueryList();
         },
         [&] { return x.w->lookup->listDialog; }, "", "Close"},
        {"open book",
         [&] {
             bwin->showOpenDialog(nullptr);
             bwin->openPanel->books->addItem(name.c_str(), 0);
         },
         [&] { return bwin->openDialog; }, "", cancel},
    };
    for (const Listed& l : table) {
        SCOPED_TRACE(l.name);
        l.open();
        x.until([&] { return l.dialog() && l.dialog()->widget && Viewable(l.dialog()->widget); });
        x.drain();
        MgrDialog* d = l.dialog();
        Widget shell = d->widget;
        while (!XtIsShell(shell)) shell = XtParent(shell);
        // The list that holds the long name.
        auto holds = [&](Widget w) {
            if (!XmIsList(w)) return false;
            int count = 0;
            XmStringTable items = nullptr;
            XtVaGetValues(w, XmNitemCount, &count, XmNitems, &items, NULL);
            bool found = false;
            for (int i = 0; i < count; i++) {
                char* text = (char*)XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                     XmOUTPUT_ALL);
                found = found || (text && name == text);
                XtFree(text);
            }
            return found;
        };
        bool held = find(d->widget, holds, find) != nullptr;
        EXPECT_TRUE(held) << "the long name is not in the list";
        Widget box = selectionOf(d);
        Widget ok = box && l.okLabel.empty() ? XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON) : nullptr;
        Widget no = box && l.cancelLabel.empty() ? XmSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON)
                                                 : button(d, l.cancelLabel);
        ASSERT_NE(no, nullptr);
        std::vector<std::pair<std::string, Widget>> parts = {{"shell", shell}, {"cancel", no}};
        if (ok) parts.push_back({"ok", ok});
        for (auto& [what, w] : parts) {
            Window child;
            int rx = 0, ry = 0;
            XTranslateCoordinates(x.display(), XtWindow(w), DefaultRootWindow(x.display()), 0, 0, &rx, &ry, &child);
            Dimension width = 0, height = 0;
            XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
            if (XtIsWidget(w) == False) {
                Position gx = 0, gy = 0;
                XtVaGetValues(w, XmNx, &gx, XmNy, &gy, NULL);
                rx += gx;
                ry += gy;
            }
            EXPECT_GE(rx, 0) << what;
            EXPECT_GE(ry, 0) << what;
            EXPECT_LE(rx + width, pg->screenWidth) << what << " " << width << " wide at " << rx;
            EXPECT_LE(ry + height, pg->screenHeight) << what << " " << height << " high at " << ry;
        }
        x.click(no);
        // The book dialog goes when closed; the others are hidden.
        x.until([&] { return !l.dialog() || !l.dialog()->widget || !Viewable(l.dialog()->widget); });
        x.drain();
    }
    ILISTdestroy(queries);
    delete hwin;
}
