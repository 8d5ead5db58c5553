// The history window under the reader probe:
//
//   reader_probe hwin PRIVATE_BASE PUBLIC_BASE [max N] [nosave]
//
// Journals go to PRIVATE_BASE/paths and PUBLIC_BASE/paths. "max N" sets the history's maximum size.
// Lines printed:
//   window ID                       the shell's X window, once the window is shown
//   menu LABEL X Y / posted LABEL / item LABEL X Y   as for every reader window
//   control NAME X Y                places: "row<N>" for the rows of the event list (after "rows"); when the
//                                   file dialog is shown "entry", "ok", "cancel", "private", "public"
//   dialog LABEL                    the file dialog was shown, with its entry label (blanks as '_')
//   message N [PAYLOAD] [VALUE]     a message the window sent; for message 2 the event's position and title
//   added R                         the result of "add"
//   events N LINES                  the answer to "events": history size and list lines, then one line
//                                   "event N TITLE COMMENT GENRE VBOOK BOOK REV VIEW ROOT EID STAMP" (texts
//                                   in quotes with C escapes)
//   title TEXT                      the window's title (answer to "title")
//   errorbox TEXT | errorbox none   the answer to "errorbox": the text of each error box shown (blanks as
//                                   '_'), followed by "control errorok X Y", the place of its OK button
// Commands read from standard input:
//   add TITLE|GENRE|VBOOK|BOOK|REV|VIEW|ROOT|EID|STAMP   addItem (fields split at '|'; "\n" in the title
//                                   stands for a line end)
//   events, rows, title, errorbox, clear, screenshot FILE, quit
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/hwin.h"

using readerkit::say;

namespace {

std::string quoted(const char* s) { return "\"" + readerkit::escaped(s) + "\""; }

void sayPlace(const std::string& name, Widget w) {
    if (!w) return;
    int x, y;
    probekit::rootMiddle(w, &x, &y);
    say("control " + name + " " + std::to_string(x) + " " + std::to_string(y));
}

void onMessage(Hwin*, HwinMessage message, void* payload, int value) {
    if (message == HWIN_GOTO) {
        _Hist* h = (_Hist*)payload;
        say("message 2 " + std::to_string(value) + " " + quoted(HISTinqTitle(h, value)));
    } else if (message == HWIN_COMMAND || message == HWIN_HELP) {
        readerkit::sayMessage((int)message, (const char*)payload);
    } else {
        say("message " + std::to_string((int)message));
    }
}

// The file dialog's places, each time it is shown.
void onDialogMapped(Widget shell, XtPointer data, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    Hwin* win = (Hwin*)data;
    readerkit::waitViewable(win->WinBase::pg, win->selection->widget);
    Widget box = win->selection->widget;
    say("dialog " + readerkit::label(XmSelectionBoxGetChild(box, XmDIALOG_SELECTION_LABEL)));
    sayPlace("entry", XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
    sayPlace("ok", XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON));
    sayPlace("cancel", XmSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    sayPlace("private", win->_codeWidget(HWIN_PRIVATE_PATH, 0));
    sayPlace("public", win->_codeWidget(HWIN_PUBLIC_PATH, 0));
    (void)shell;
}

std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == c) out.emplace_back();
        else out.back() += ch;
    }
    return out;
}

std::string unescapeLines(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += s[i];
        }
    }
    return out;
}

void add(Hwin* win, const std::string& arg) {
    std::vector<std::string> f = split(arg, '|');
    f.resize(9);
    std::string title = unescapeLines(f[0]);
    int r = win->addItem((char*)title.c_str(), (HistEventGenre)atoi(f[1].c_str()), (char*)f[2].c_str(),
                         (char*)f[3].c_str(), atoi(f[4].c_str()), (char*)f[5].c_str(),
                         strtoul(f[6].c_str(), nullptr, 10), strtoul(f[7].c_str(), nullptr, 10),
                         atol(f[8].c_str()));
    say("added " + std::to_string(r));
}

void events(Hwin* win) {
    _Hist* h = win->history;
    int n = HISTinqSize(h);
    say("events " + std::to_string(n) + " " + std::to_string(win->list->getNumItems()));
    for (int i = 1; i <= n; i++) {
        int rev = 0;
        long root = 0;
        const char* book = HISTinqBook(h, i, &rev);
        const char* view = HISTinqView(h, i, &root);
        const char* line = win->list->getItem(i);
        say("event " + std::to_string(i) + " " + quoted(HISTinqTitle(h, i)) + " " + quoted(HISTinqComment(h, i)) +
            " " + std::to_string(HISTinqGenre(h, i)) + " " + quoted(HISTinqVbook(h, i)) + " " + quoted(book) + " " +
            std::to_string(rev) + " " + quoted(view) + " " + std::to_string(root) + " " +
            std::to_string(HISTinqElement(h, i)) + " " + std::to_string(HISTinqTimestamp(h, i)) +
            (line && strcmp(line, HISTinqTitle(h, i) ? HISTinqTitle(h, i) : "") == 0 ? "" : " listdiffers"));
    }
}

void rows(Hwin* win) {
    Widget list = win->list->list;
    int n = win->list->getNumItems();
    for (int i = 1; i <= n; i++) {
        Position x, y;
        Dimension w, h;
        if (!XmListPosToBounds(list, i, &x, &y, &w, &h)) continue;
        Position rx, ry;
        XtTranslateCoords(list, (Position)(x + w / 2), (Position)(y + h / 2), &rx, &ry);
        say("control row" + std::to_string(i) + " " + std::to_string(rx) + " " + std::to_string(ry));
    }
    say("rows " + std::to_string(n));
}

// Every managed message box below the widget, its popups included.
void messageBoxes(Widget w, std::vector<Widget>* out) {
    if (!w || !XtIsWidget(w)) return;  // gadgets have no popups nor children
    if (XmIsMessageBox(w) && XtIsManaged(w)) out->push_back(w);
    for (Cardinal i = 0; i < w->core.num_popups; i++) messageBoxes(w->core.popup_list[i], out);
    if (XtIsComposite(w)) {
        CompositeWidget c = (CompositeWidget)w;
        for (Cardinal i = 0; i < c->composite.num_children; i++) messageBoxes(c->composite.children[i], out);
    }
}

void errorBoxes(Hwin* win) {
    std::vector<Widget> boxes;
    messageBoxes(win->shellWidget, &boxes);
    if (boxes.empty()) say("errorbox none");
    for (Widget box : boxes) {
        say("errorbox " + readerkit::label(XmMessageBoxGetChild(box, XmDIALOG_MESSAGE_LABEL)));
        // Closed by a click on its OK button: unmanaged from here (outside event dispatching) the box
        // would be destroyed by its own unmap callback while Motif still uses it.
        sayPlace("errorok", XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    }
}

}  // namespace

int runHwin(Pg* pg, int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: reader_probe hwin PRIVATE_BASE PUBLIC_BASE [max N] [nosave]\n");
        return 2;
    }
    long flags = 0;
    int max = 0;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "max") == 0 && i + 1 < argc) max = atoi(argv[++i]);
        else if (strcmp(argv[i], "nosave") == 0) flags |= HWIN_NO_SAVE;
    }
    Hwin* win = new Hwin(pg, nullptr, (char*)"hwin", argv[0], argv[1], onMessage, nullptr, flags);
    if (!win->history) return 1;
    if (max > 0) HISTsetMaxSize(win->history, max);
    XtAddEventHandler(XtParent(win->dialog->widget), StructureNotifyMask, False, onDialogMapped, win);
    win->WinBase::map();
    readerkit::waitViewable(pg, win->shellWidget);
    readerkit::waitViewable(pg, win->list->list);
    readerkit::listMenus(win->mainWin->getMenubar()->widget, [win](Widget w) { return win->watched.count(w) > 0; });
    say("window " + std::to_string((unsigned long)XtWindow(win->shellWidget)));
    readerkit::serveCommands(pg, [win, pg](const std::string& cmd, const std::string& arg) {
        if (cmd == "add") {
            add(win, arg);
        } else if (cmd == "events") {
            // The clicks sent before the command are handled first (a file dialog's OK, a menu item).
            probekit::drain(pg);
            events(win);
        } else if (cmd == "rows") {
            probekit::drain(pg);
            rows(win);
        } else if (cmd == "title") {
            probekit::drain(pg);
            char* title = nullptr;
            XtVaGetValues(win->shellWidget, XmNtitle, &title, NULL);
            say("title " + std::string(title ? title : ""));
        } else if (cmd == "errorbox") {
            probekit::drain(pg);
            errorBoxes(win);
        } else if (cmd == "clear") {
            win->clear();
            say("cleared");
        } else {
            return false;
        }
        return true;
    });
}
