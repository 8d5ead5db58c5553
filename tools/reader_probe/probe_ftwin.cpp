// The book window under the reader probe:
//
//   reader_probe ftwin [flags N] [embedded] [defs FILE] [lists DIR]
//                      [book COLLECTION BOOK SHEET CONTENTS CONTENTS_SHEET]
//
// flags is the window's flag word (default 3: full window with lookup panel). embedded puts the window
// into a form of a plain top-level window (the embedded book window). With book, a text view and a
// contents view of the book fill the two panes (sheets are paths inside the collection or the data folder).
//
// Lines printed:
//   window ID                      the shell's X window, once the window is shown
//   menu LABEL X Y                 each menu bar entry (blanks as '_'); "posted LABEL" and "item LABEL X Y"
//                                  follow whenever a pane is posted
//   message N P1 P2 P3             a message the window sent its owner; payloads as numbers or "quoted"
//                                  texts, "-" for null
//   place NAME X Y                 answers to "places": widgets of the dialogs on the screen, then "places"
//   pane I X Y W H                 answers to "panes": the panes' root geometry, then "panes"
//   sash X Y                       the middle of the gap between the two panes (with "panes")
// Commands read from standard input, one a line:
//   places                         wait until a dialog is shown, then list its widgets
//   panes                          the panes and the sash
//   tocpos N                       setTocPosition then getTocPosition ("tocpos N")
//   stylemenu WHICH A,B,...        setListMenu ("-" for an empty list); "stylemenu done"
//   select WHICH NAME              selectViewItem ("select RESULT")
//   dialoglist A,B,...             setDialogList ("-" for an empty list); "dialoglist done"
//   print MODE                     showPrintDialog
//   annotdialog WHAT LINK PLAIN [INITIAL]   showAnnotDialog
//   confirm KIND TITLE             confirmAnnotDeletion
//   annotitem KIND LABEL           addAnnotMenuItem (the item's data is its number from 1)
//   accel I                        the accelerator text of annotation item I ("accel TEXT")
//   state ID                       the toggle state of a command ("state ID S")
//   shown NAME                     whether a command's item is managed ("shown NAME 0|1")
//   lookup                         whether the bottom form is shown ("lookup 0|1")
//   query TEXT                     forceStandardQuery
//   destroyhost                    destroys the host widget of an embedded window ("closed" comes from the
//                                  close callback)
//   screenshot FILE, quit
#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/ilist.h"
#include "engine/et.h"
#include "gui/color.h"
#include "gui/ctl.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/mgr.h"
#include "gui/mgrpane.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/bkchild.h"
#include "reader/ftwin.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/toc.h"

using readerkit::say;

namespace {

std::string text(const void* p) { return p ? "\"" + readerkit::escaped((const char*)p) + "\"" : "-"; }
std::string number(const void* p) { return std::to_string((long)(intptr_t)p); }

void onMessage(Ftwin*, FtwinMessage message, void* first, void* second, void* third) {
    std::string line = "message " + std::to_string((int)message);
    switch (message) {
    case FTWIN_COMMAND: line += " " + number(first) + " " + number(second); break;
    case FTWIN_QUERY:
    case FTWIN_NAMED_COMMAND:
    case FTWIN_HELP: line += " " + text(first); break;
    case FTWIN_STYLE: line += " " + number(first) + " " + text(second); break;
    case FTWIN_PRINT: line += " " + text(first) + " " + text(second) + " " + number(third); break;
    case FTWIN_EXPORT: line += " " + number(first) + " " + text(second); break;
    case FTWIN_PRINT_CONTENTS:
    case FTWIN_ANNOT_OPEN:
    case FTWIN_ANNOT_START:
    case FTWIN_ANNOT_CREATE: line += " " + number(first); break;
    case FTWIN_ANNOT_NAME: line += " " + text(first) + " " + number(second); break;
    default: break;
    }
    say(line);
}

_Ilist* listOf(const std::string& names) {
    _Ilist* list = ILISTnew(0, 1, nullptr, nullptr);
    if (names == "-") return list;
    size_t start = 0;
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        ILISTaddL(list, names.substr(start, comma - start).c_str(), nullptr);
        start = comma + 1;
    }
    return list;
}

// Gadgets have no window of their own: their parent's counts, and their own managed state.
bool viewable(Widget w) {
    if (!w || !XtIsManaged(w) || !XtWindowOfObject(w)) return false;
    XWindowAttributes a;
    XGetWindowAttributes(XtDisplayOfObject(w), XtWindowOfObject(w), &a);
    return a.map_state == IsViewable;
}

void place(const std::string& name, Widget w) {
    if (!viewable(w)) return;
    int x, y;
    probekit::rootMiddle(w, &x, &y);
    say("place " + name + " " + std::to_string(x) + " " + std::to_string(y));
}

// The children of a manager's widget, in creation order.
std::vector<Widget> children(Widget w) {
    WidgetList list = nullptr;
    Cardinal count = 0;
    if (w && XtIsComposite(w)) XtVaGetValues(w, XmNchildren, &list, XmNnumChildren, &count, NULL);
    return std::vector<Widget>(list, list + count);
}

struct FtwinProbe {
    Pg* pg = nullptr;
    Ftwin* win = nullptr;
    WinBase* hostWin = nullptr;
    Widget host = nullptr;

    bool anyDialog() {
        return (win->printDialog && viewable(win->printDialog->widget)) ||
               (win->annotDialog && viewable(win->annotDialog->widget)) ||
               (win->question && viewable(win->question->box));
    }

    void places() {
        while (!anyDialog()) XtAppProcessEvent(pg->appContext, XtIMAll);
        probekit::drain(pg);
        if (win->printDialog && viewable(win->printDialog->widget)) {
            place("ok", win->okButton->widget);
            for (Widget b : children(XtParent(win->okButton->widget)))
                if (b != win->okButton->widget) place("cancel", b);
            place("target1", win->targetToggles[0]->widget);
            place("target2", win->targetToggles[1]->widget);
            place("file", win->fileField->field);
            place("option", win->optionToggle->widget);
            say("label " + readerkit::label(win->printLabel->widget));
        }
        if (win->annotDialog && viewable(win->annotDialog->widget)) {
            place("name", win->annotField->field);
            for (Widget box : children(win->annotDialog->widget)) {
                std::string n = XtName(box);
                int i = 0;
                for (Widget c : children(box)) {
                    i++;
                    if (n == "link_radiobox") place("link" + std::to_string(i), c);
                    if (n == "access_radiobox") place("access" + std::to_string(i), c);
                    if (n == "dialogbar") place(i == 1 ? "ok" : "cancel", c);
                }
            }
            say("label " + readerkit::label(win->annotField->label));
        }
        if (win->question && viewable(win->question->box)) {
            place("yes", win->question->okButton);
            place("no", win->question->cancelButton);
            place("help", win->question->helpButton);
        }
        say("places");
    }

    void panes() {
        std::vector<Widget> shown;
        for (const _MgrPaneChild& c : win->pane->children)
            if (c.widget && XtIsManaged(c.widget)) shown.push_back(c.widget);
        int i = 0;
        for (Widget w : shown) {
            Position x = 0, y = 0;
            Dimension width = 0, height = 0;
            XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
            XtTranslateCoords(w, 0, 0, &x, &y);
            say("pane " + std::to_string(i++) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(width) + " " + std::to_string(height));
        }
        if (shown.size() == 2) {
            Position x0, y0, x1, y1;
            Dimension w0 = 0, h0 = 0;
            XtVaGetValues(shown[0], XmNwidth, &w0, XmNheight, &h0, NULL);
            XtTranslateCoords(shown[0], 0, 0, &x0, &y0);
            XtTranslateCoords(shown[1], 0, 0, &x1, &y1);
            if (win->pane->orientation == MGRPANE_HORIZONTAL)
                say("sash " + std::to_string((x0 + w0 + x1) / 2) + " " + std::to_string(y0 + h0 / 2));
            else
                say("sash " + std::to_string(x0 + w0 / 2) + " " + std::to_string((y0 + h0 + y1) / 2));
        }
        say("panes");
    }
};

FtwinProbe gProbe;

void onClose(void*) { say("closed"); }

}  // namespace

int runFtwin(Pg* pg, int argc, char** argv) {
    long flags = FTWIN_FULL | FTWIN_WITH_LOOKUP;
    bool embedded = false;
    std::string defs, lists;
    const char* book[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "flags" && i + 1 < argc) {
            flags = atol(argv[++i]);
        } else if (a == "embedded") {
            embedded = true;
        } else if (a == "defs" && i + 1 < argc) {
            defs = argv[++i];
        } else if (a == "lists" && i + 1 < argc) {
            lists = argv[++i];
        } else if (a == "book" && i + 5 < argc) {
            for (int k = 0; k < 5; k++) book[k] = argv[++i];
        } else {
            fprintf(stderr, "reader_probe ftwin: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    FtwinProbe& p = gProbe;
    p.pg = pg;
    if (embedded) {
        p.hostWin = new WinBase(pg, "host", nullptr, "Embedded book window", WIN_TOPLEVEL, nullptr);
        p.host = XmCreateForm(p.hostWin->widget, (char*)"host_form", nullptr, 0);
        XtManageChild(p.host);
        p.win = new BookChild(pg, nullptr, p.host, (char*)"ftwin", (char*)"Book", onMessage, flags);
        p.win->setCloseInfo(onClose, nullptr);
    } else {
        p.win = new Ftwin(pg, nullptr, (char*)"ftwin", (char*)"Book window", onMessage, flags);
    }
    char* privateDir = lists.empty() ? nullptr : (char*)lists.c_str();
    p.win->init(flags, defs.empty() ? nullptr : (char*)defs.c_str(), privateDir, privateDir);

    if (book[0]) {
        _Et* et = probekit::openBook("reader_probe", book[0], book[1]);
        _Styles* sheet = et ? probekit::openSheet("reader_probe", book[0], book[2]) : nullptr;
        _Styles* tocSheet = et ? probekit::openSheet("reader_probe", book[0], book[4]) : nullptr;
        if (!et || !sheet || !tocSheet) return 1;
        Pfonts* fonts = new Pfonts(pg);
        Pcolors* colors = new Pcolors(pg);
        // The contents pane first: it goes left of (or above) the text.
        Toc* toc = new Toc(pg, fonts, colors, (char*)"toc", p.win->pane);
        toc->resize(260, 460);
        Browser* view = new Browser(pg, fonts, colors, (char*)"text", p.win->pane, 0);
        view->resize(460, 460);
        if (!toc->init(et, 1, book[3], tocSheet, nullptr, nullptr, nullptr))
            fprintf(stderr, "reader_probe ftwin: the contents view cannot be bound\n");
        if (!view->init(et, ETgetRoot(et), sheet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            fprintf(stderr, "reader_probe ftwin: the text view cannot be bound\n");
        toc->map();
        view->map();
    }
    if (embedded) {
        // The host form lays the embedded window's parts out: menu bar on top, bottom form below, pane between.
        Widget bar = p.win->menubar->widget;
        XtVaSetValues(bar, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                      XmATTACH_FORM, NULL);
        XtVaSetValues(p.win->pane->widget, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, bar, XmNleftAttachment,
                      XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNwidth, 720, XmNheight, 460, NULL);
        if (p.win->bottomForm) {
            XtVaSetValues(p.win->bottomForm->widget, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                          p.win->pane->widget, XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                          XmNrightAttachment, XmATTACH_FORM, NULL);
        }
        p.win->pane->map();
        p.hostWin->map();
        readerkit::waitViewable(pg, p.hostWin->widget);
    } else {
        p.win->pane->resize(720, 460);
        p.win->pane->map();
        p.win->WinBase::map();
        readerkit::waitViewable(pg, p.win->shellWidget);
    }
    // Every item, also those the window adds at run time (style sheets, functions, annotation kinds).
    readerkit::listMenus(p.win->menubar->widget, [](Widget) { return true; });
    Widget shell = embedded ? p.hostWin->widget : p.win->shellWidget;
    say("window " + std::to_string((unsigned long)XtWindow(shell)));
    readerkit::serveCommands(pg, [&](const std::string& cmd, const std::string& arg) {
        Ftwin* win = p.win;
        std::string first = arg.substr(0, arg.find(' '));
        std::string rest = arg.find(' ') == std::string::npos ? "" : arg.substr(arg.find(' ') + 1);
        if (cmd == "places") {
            p.places();
        } else if (cmd == "panes") {
            probekit::drain(p.pg);
            p.panes();
        } else if (cmd == "tocpos") {
            win->setTocPosition(atoi(arg.c_str()));
            FtwinTocPos pos = -1;
            win->getTocPosition(&pos);
            probekit::drain(p.pg);
            say("tocpos " + std::to_string(pos));
        } else if (cmd == "stylemenu") {
            _Ilist* names = listOf(rest);
            win->setListMenu(atoi(first.c_str()), names);
            ILISTdestroy(names);
            say("stylemenu done");
        } else if (cmd == "select") {
            say("select " + std::to_string(win->selectViewItem(atoi(first.c_str()), (char*)rest.c_str())));
        } else if (cmd == "dialoglist") {
            _Ilist* names = listOf(arg);
            win->setDialogList(names);
            ILISTdestroy(names);
            say("dialoglist done");
        } else if (cmd == "print") {
            win->showPrintDialog(atoi(arg.c_str()));
        } else if (cmd == "annotdialog") {
            std::vector<std::string> w;
            size_t s = 0;
            while (s < arg.size() && w.size() < 3) {
                size_t e = arg.find(' ', s);
                if (e == std::string::npos) e = arg.size();
                w.push_back(arg.substr(s, e - s));
                s = e + 1;
            }
            std::string initial = s < arg.size() ? arg.substr(s) : "";
            if (w.size() < 3) return false;
            win->showAnnotDialog((char*)w[0].c_str(), atoi(w[1].c_str()),
                                 initial.empty() ? nullptr : (char*)initial.c_str(), atoi(w[2].c_str()));
        } else if (cmd == "confirm") {
            win->confirmAnnotDeletion("book", first.c_str(), rest.c_str());
        } else if (cmd == "annotitem") {
            static long items = 0;
            win->addAnnotMenuItem((FtwinMessage)atoi(first.c_str()), rest.c_str(), (void*)(intptr_t)++items);
            say("annotitem " + std::to_string(items));
        } else if (cmd == "accel") {
            Widget item = win->annotMenu ? win->annotMenu->inqItem(atoi(arg.c_str())) : nullptr;
            XmString s = nullptr;
            if (item) XtVaGetValues(item, XmNacceleratorText, &s, NULL);
            std::string t = s ? _CTLextractString(s) : "";
            if (s) XmStringFree(s);
            say("accel " + t);
        } else if (cmd == "state") {
            say("state " + arg + " " + std::to_string(win->getState(atoi(arg.c_str()))));
        } else if (cmd == "shown") {
            Widget w = win->_lookup("item", arg.c_str());
            if (!w) w = win->_lookup("header", arg.c_str());
            say("shown " + arg + " " + std::to_string(w && XtIsManaged(w) ? 1 : 0));
        } else if (cmd == "lookup") {
            say("lookup " + std::to_string(win->bottomForm && XtIsManaged(win->bottomForm->widget) ? 1 : 0) + " " +
                std::to_string(win->lookupVisible));
        } else if (cmd == "query") {
            win->forceStandardQuery(arg.c_str());
        } else if (cmd == "destroyhost") {
            if (p.host) XtDestroyWidget(p.host);
            p.host = nullptr;
            probekit::drain(p.pg);
            delete p.win;
            p.win = nullptr;
            say("destroyed");
        } else {
            return false;
        }
        return true;
    });
}
