// The library window under the reader probe:
//
//   reader_probe bwin COLLECTIONS [hide BOOK]... [substitute TEXT]
//
// COLLECTIONS is the window's collection list text ("dir" or "dir=name" entries joined by ";"). "hide BOOK"
// makes the owner answer the entry-status question for that book with 1 (hidden); "substitute TEXT" makes
// it replace every collection query's text by TEXT.
//
// Lines printed:
//   report N TEXT                  a numbered message reported through the error module
//   window ID                      the shell's X window, once the window is shown
//   menu LABEL X Y / posted LABEL / item LABEL X Y   as every reader window prints them
//   place NAME X Y                 root coordinates of the query field ("query"), the "inside" toggle, each books list line
//                                  ("book-N", answer to "places") and of each radio button (its label)
//   message N A B C                a message the window sent its owner, payloads as escaped texts or "-"
//   lines N, then line "TEXT"      the books list (answer to "lines")
//   current R BOOK DIR             getCurrentBook's result and outputs (answer to "current")
//   activecols R TEXT COUNT        getActiveCols (answer to "activecols LENGTH")
//   refining N                     lines still to refine (answer to "refining"; 0 when no refinement runs,
//                                  1 while the list waits for its sort after the last line)
//   refinemode 0|1                 whether refinement in the background is chosen (answer to "refinemode")
//   place open-N X Y               the open-book dialog's book lines (answer to "opendialog", with its buttons)
//   place LABEL X Y                each toggle and button of an option dialog (answer to "options lookup|orient")
//   dialogs L O B                  whether the lookup, layout and open-book dialogs exist (answer to "dialogs")
//   resource NAME VALUE            a resource of the user's file, "-" when unset (answer to "resource NAME")
//   errorbox "TEXT"...             the messages of the error boxes over the query field, "-" when none (answer
//                                  to "errorbox", after "place box-ok X Y" for each box's OK button)
//   alias R "TEXT"                 getColAlias of a collection directory (answer to "alias DIR")
//   destroyed                      the window was deleted (answer to "destroy"; then only "quit" is understood)
//   done                           a command without other answer has run
//   look STATUS                    the answer to "look FILE": a screenshot once pending events are handled
//   (the answer to "tree" is the shell's widget tree, one widget a line: name, class, geometry, state)
// Commands: lines, select N (books line N, by itself), selectcoll N..., search TEXT (types nothing: sets
// the field and runs the search as Return does), undo, command NAME (a menu command by name), places,
// current, activecols LENGTH, refining, refinemode, opendialog, options lookup|orient, dialogs, resource NAME, look FILE,
// errorbox, alias DIR, destroy, tree, screenshot FILE, quit.
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <vector>
#include <string>

#include "base/err.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/bwin.h"

using readerkit::say;

namespace {

std::set<std::string> gHidden;
std::string gSubstitute;
bool gSubstituting = false;

std::string _text(const void* p) { return p ? "\"" + readerkit::escaped((const char*)p) + "\"" : "-"; }

void onMessage(Bwin*, BwinMessage message, void* a, void* b, void* c) {
    switch (message) {
    case BWIN_COMMAND:
        say("message 0 - " + std::to_string((int)(intptr_t)b) + " -");
        break;
    case BWIN_ENTRY_STATUS:
        if (b && gHidden.count((const char*)b) && c) *(int*)c = 1;
        break;
    case BWIN_QUERY_TEXT:
        say("message 6 - " + _text(b) + " -");
        if (gSubstituting && c) *(char**)c = (char*)gSubstitute.c_str();
        break;
    case BWIN_LIST_MESSAGE:
        say("message 9 " + _text(a) + " " + std::to_string((int)(intptr_t)b) + " -");  // text, number
        break;
    default:
        say("message " + std::to_string((int)message) + " " + _text(a) + " " + _text(b) + " " + _text(c));
        break;
    }
}

void onReport(void*, const char*, const char* text, int number) {
    if (number) say("report " + std::to_string(number) + " " + readerkit::escaped(text));
}

bool _viewable(Widget w) {
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

void sayPlace(const std::string& name, Widget w) {
    int x, y;
    probekit::rootMiddle(w, &x, &y);
    say("place " + name + " " + std::to_string(x) + " " + std::to_string(y));
}

// The root coordinates of the middle of line n of a list widget.
void sayLinePlace(const std::string& name, Widget list, int n) {
    Position x = 0, y = 0;
    Dimension w = 0, h = 0;
    if (!XmListPosToBounds(list, n, &x, &y, &w, &h)) return;
    Position rx, ry;
    XtTranslateCoords(list, (Position)(x + w / 2), (Position)(y + h / 2), &rx, &ry);
    say("place " + name + " " + std::to_string(rx) + " " + std::to_string(ry));
}

// "place LABEL X Y" for every toggle and push button below w.
void sayButtons(Widget w) {
    if (XmIsToggleButton(w) || XmIsToggleButtonGadget(w) || XmIsPushButton(w) || XmIsPushButtonGadget(w))
        sayPlace(readerkit::label(w), w);
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, NULL);
    for (Cardinal i = 0; i < n; i++) sayButtons(children[i]);
}

// The message of each error box that is up over w ("-" when none); "place box-ok X Y" for its OK button.
std::string errorBoxes(Widget w) {
    std::string texts;
    std::vector<Widget> boxes;
    for (Cardinal i = 0; w && i < w->core.num_popups; i++) {
        WidgetList children = nullptr;
        Cardinal n = 0;
        XtVaGetValues(w->core.popup_list[i], XmNchildren, &children, XmNnumChildren, &n, NULL);
        for (Cardinal k = 0; k < n; k++) {
            if (!XmIsMessageBox(children[k]) || !XtIsManaged(children[k])) continue;
            XmString message = nullptr;
            XtVaGetValues(children[k], XmNmessageString, &message, NULL);
            char* text = message ? (char*)XmStringUnparse(message, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                          XmOUTPUT_ALL)
                                 : nullptr;
            texts += (texts.empty() ? "" : " ") + std::string("\"") + readerkit::escaped(text ? text : "") + "\"";
            XtFree(text);
            XmStringFree(message);
            boxes.push_back(children[k]);
        }
    }
    for (Widget box : boxes) sayPlace("box-ok", XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    return texts.empty() ? "-" : texts;
}

void sayRadios(Widget box) {
    WidgetList children = nullptr;
    Cardinal n = 0;
    XtVaGetValues(box, XmNchildren, &children, XmNnumChildren, &n, NULL);
    for (Cardinal i = 0; i < n; i++) sayPlace(readerkit::label(children[i]), children[i]);
}

}  // namespace

int runBwin(Pg* pg, int argc, char** argv) {
    if (argc < 1) {
        fprintf(stderr, "reader_probe bwin COLLECTIONS [hide BOOK]... [substitute TEXT]\n");
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "hide") == 0 && i + 1 < argc) {
            gHidden.insert(argv[++i]);
        } else if (strcmp(argv[i], "substitute") == 0 && i + 1 < argc) {
            gSubstitute = argv[++i];
            gSubstituting = true;
        } else {
            fprintf(stderr, "reader_probe bwin: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    ERRsetMessageCallback(nullptr, onReport, nullptr);
    Bwin* bwin = new Bwin(pg, nullptr, (char*)"bwin", (char*)"Library", onMessage, nullptr);
    bwin->setDatabaseOptions(argv[0]);
    bwin->WinBase::map();
    readerkit::waitViewable(pg, bwin->shellWidget);
    readerkit::waitViewable(pg, bwin->panel->books->list);
    readerkit::listMenus(bwin->mainWin->getMenubar()->widget, [bwin](Widget w) { return bwin->watched.count(w) > 0; });
    sayPlace("query", bwin->queryField->widget);
    sayPlace("inside", bwin->inside->widget);
    sayRadios(bwin->sortBox->widget);
    sayRadios(bwin->refineBox->widget);
    say("window " + std::to_string((unsigned long)XtWindow(bwin->shellWidget)));
    readerkit::serveCommands(pg, [bwin, pg](const std::string& cmd, const std::string& arg) mutable {
        if (!bwin) return false;
        BwinList* panel = bwin->panel;
        if (cmd == "destroy") {
            delete bwin;
            bwin = nullptr;
            probekit::drain(pg);
            say("destroyed");
        } else if (cmd == "errorbox") {
            say("errorbox " + errorBoxes(bwin->queryField->widget));
        } else if (cmd == "alias") {
            char buffer[BWIN_DIR_SIZE] = "";
            short used = 0;
            int r = bwin->getColAlias((char*)arg.c_str(), buffer, (short)sizeof buffer, &used);
            say("alias " + std::to_string(r) + " \"" + readerkit::escaped(buffer) + "\"");
        } else if (cmd == "lines") {
            std::vector<std::string> lines = panel->lines();
            say("lines " + std::to_string(lines.size()));
            for (const std::string& l : lines) say("line \"" + readerkit::escaped(l.c_str()) + "\"");
        } else if (cmd == "select") {
            panel->books->unselectAll();
            panel->books->selectItem(atoi(arg.c_str()));
            say("done");
        } else if (cmd == "selectcoll") {
            panel->collections->unselectAll();
            // Several positions at once, as control-clicks would choose them.
            Widget list = panel->collections->list;
            XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, NULL);
            std::istringstream in(arg);
            int n;
            while (in >> n) panel->collections->selectItem(n);
            XtVaSetValues(list, XmNselectionPolicy, XmEXTENDED_SELECT, NULL);
            panel->setColumnMode(0);
            panel->reset();
            say("done");
        } else if (cmd == "search") {
            bwin->queryField->setText(arg.c_str());
            bwin->_performQuery();
            say("done");
        } else if (cmd == "undo") {
            bwin->_undo();
            say("done");
        } else if (cmd == "command") {
            say("command " + std::to_string(bwin->performMenuAction(arg.c_str())));
        } else if (cmd == "places") {
            int n = panel->books->getNumItems();
            for (int i = 1; i <= n; i++) sayLinePlace("book-" + std::to_string(i), panel->books->list, i);
            sayPlace("query", bwin->queryField->widget);
            say("done");
        } else if (cmd == "current") {
            char book[BWIN_BOOK_SIZE] = "", dir[BWIN_DIR_SIZE] = "";
            short used = 0, dirUsed = 0;
            int r = bwin->getCurrentBook(book, (short)sizeof book, &used, dir, (short)sizeof dir, &dirUsed);
            say("current " + std::to_string(r) + " \"" + readerkit::escaped(book) + "\" \"" +
                readerkit::escaped(dir) + "\"");
        } else if (cmd == "activecols") {
            char buffer[512] = "";
            short used = 0, count = 0;
            int length = atoi(arg.c_str());
            if (length < 1 || length > (int)sizeof buffer) length = (int)sizeof buffer;
            int r = bwin->getActiveCols(buffer, (short)length, &used, &count);
            say("activecols " + std::to_string(r) + " \"" + readerkit::escaped(buffer) + "\" " + std::to_string(count));
        } else if (cmd == "refinemode") {
            say("refinemode " + std::to_string(bwin->refineInBackground ? 1 : 0));
        } else if (cmd == "refining") {
            // While the background procedure is registered the refinement still runs: after the last line
            // is refined, one more call sorts the list by the new counts.
            int left = bwin->refineCount - bwin->refinePosition + 1;
            say("refining " + std::to_string(bwin->background ? (left > 0 ? left : 1) : 0));
        } else if (cmd == "options") {
            bwin->performMenuAction(arg == "orient" ? "orient-opts" : "lookup-opts");
            MgrDialog* d = arg == "orient" ? bwin->orientDialog : bwin->lookupDialog;
            if (!d) return false;
            readerkit::waitViewable(pg, d->widget);
            sayButtons(d->widget);
            say("done");
        } else if (cmd == "dialogs") {
            say("dialogs " + std::to_string(bwin->lookupDialog != nullptr) + " " +
                std::to_string(bwin->orientDialog != nullptr) + " " + std::to_string(bwin->openDialog != nullptr));
        } else if (cmd == "resource") {
            char value[256] = "";
            if (!pg->getResource(arg.c_str(), value, sizeof value)) snprintf(value, sizeof value, "-");
            say("resource " + arg + " " + value);
        } else if (cmd == "look") {
            // Events first (the exposures of what the last commands changed), then the picture.
            for (int i = 0; i < 5; i++) {
                probekit::drain(pg);
                usleep(50000);
            }
            probekit::drain(pg);
            say("look " + std::to_string(probekit::shot(arg.c_str())));
        } else if (cmd == "tree") {
            std::function<void(Widget, int)> dump = [&](Widget w, int depth) {
                Position x = 0, y = 0;
                Dimension wd = 0, ht = 0;
                XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &wd, XmNheight, &ht, NULL);
                say(std::string(depth * 2, ' ') + XtName(w) + " " + XtClass(w)->core_class.class_name + " " +
                    std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(wd) + "x" +
                    std::to_string(ht) + (XtIsManaged(w) ? " managed" : " unmanaged") +
                    (XtIsWidget(w) && XtWindow(w) ? (_viewable(w) ? " viewable " : " hidden ") + std::to_string(XtWindow(w)) : ""));
                if (!XtIsComposite(w)) return;
                WidgetList children = nullptr;
                Cardinal n = 0;
                XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &n, NULL);
                for (Cardinal i = 0; i < n; i++) dump(children[i], depth + 1);
            };
            dump(bwin->shellWidget, 0);
        } else if (cmd == "opendialog") {
            bwin->showOpenDialog(nullptr);
            readerkit::waitViewable(pg, bwin->openPanel->books->list);
            int n = bwin->openPanel->books->getNumItems();
            for (int i = 1; i <= n; i++) sayLinePlace("open-" + std::to_string(i), bwin->openPanel->books->list, i);
            sayButtons(bwin->openDialog->widget);
            say("done");
        } else {
            return false;
        }
        return true;
    });
}
