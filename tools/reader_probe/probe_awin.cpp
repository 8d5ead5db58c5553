// The annotation window under the reader probe:
//
//   reader_probe awin ANNOTATIONS PRIVATE PUBLIC [types T1,T2,...] [flags N] [inlocation E1,E2,...]
//
// ANNOTATIONS is a comma-separated list of annotation files loaded as the book's list ("-" for none); PRIVATE and PUBLIC are the
// directories under which the window keeps its "filters" and "exports". The owner answers the location
// question with 1 for the elements listed after "inlocation".
//
// Lines printed:
//   window ID                      the shell's X window, once the window is shown
//   menu LABEL X Y                 each menu bar entry (blanks as '_'); "posted"/"item" lines when one opens
//   message N TITLE|OWNER|ELEMENT  a message the window sent its owner (escaped texts)
//   error N TEXT                   a numbered report made through the error module
//   line "TEXT"                    each list line, after "lines N" (the answer to "lines")
//   header "TEXT"                  the column header
//   group "NAME" "FILTER"            each filter group in list order, after "groups N"
//   label "TEXT"                   the filter file label
//   where NAME X Y                 the middle of the first viewable widget of that name (or "where NAME none")
//   box "TEXT"                     each message box shown, after "boxes N"
// Commands read from standard input, one a line: tree [viewable] (each widget: name, class, geometry), lines, header, groups, label, where NAME, boxes,
// command NAME (a command of the window's table, as its menu item), sort NAME (a sort item set and run),
// set NAME TEXT (a text field of the filter dialog), choose NAME INDEX (a combo item chosen as by a user),
// toggle COLUMN (a hide toggle flipped), dialog NAME (a filter dialog button by its command), file OPERATION NAME,
// select N (the list's line N selected), group N (the filter group at N selected as by a click), reset,
// screenshot FILE, quit. A command that asks a question and waits for its answer ("file 4 NAME" over an
// existing file) blocks the reading of further commands until answered: drive those through clicks.
#include <X11/Intrinsic.h>
#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/CompositeP.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/ilist.h"
#include "engine/annot.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/awin.h"

using readerkit::say;

namespace {

std::set<unsigned long> gInLocation;

void onMessage(Awin*, AwinMessage message, char* title, char* owner, unsigned long element, int* result) {
    if (message == AWIN_IN_LOCATION && result) *result = gInLocation.count(element) ? 1 : 0;
    std::string payload = readerkit::escaped(title) + "|" + readerkit::escaped(owner) + "|" + std::to_string(element);
    readerkit::sayMessage((int)message, payload.c_str());
}

void onReport(void*, const char*, const char* text, int number) {
    say("error " + std::to_string(number) + " " + readerkit::escaped(text));
}

bool viewable(Widget w) {
    if (!XtIsWidget(w)) return XtIsManaged(w) && viewable(XtParent(w));  // a gadget shows in its parent
    if (!XtIsManaged(w) || !XtIsRealized(w) || !XtWindow(w)) return false;
    XWindowAttributes a;
    XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a);
    return a.map_state == IsViewable;
}

// Every widget under w, popups included, in tree order.
void walk(Widget w, std::vector<Widget>* out) {
    out->push_back(w);
    if (!XtIsWidget(w)) return;  // gadgets have neither popups nor children
    for (Cardinal i = 0; i < w->core.num_popups; i++) walk(w->core.popup_list[i], out);
    if (XtIsComposite(w)) {
        CompositeWidget c = (CompositeWidget)w;
        for (Cardinal i = 0; i < c->composite.num_children; i++) walk(c->composite.children[i], out);
    }
}

std::vector<Widget> everything(Awin* awin) {
    std::vector<Widget> all;
    walk(awin->shellWidget, &all);
    return all;
}

// A widget by name; "item.COMMAND" names a menu or button item built from a script.
Widget named(Awin* awin, const std::string& name, bool mustBeViewable) {
    if (!name.compare(0, 5, "item.")) {
        Widget w = awin->_lookup("item", name.c_str() + 5);
        return w && (!mustBeViewable || viewable(w)) ? w : nullptr;
    }
    for (Widget w : everything(awin))
        if (name == XtName(w) && (!mustBeViewable || viewable(w))) return w;
    return nullptr;
}

std::string split(const std::string& arg, std::string* rest) {
    size_t blank = arg.find(' ');
    *rest = blank == std::string::npos ? "" : arg.substr(blank + 1);
    return arg.substr(0, blank);
}

}  // namespace

int runAwin(Pg* pg, int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: reader_probe awin ANNOTATIONS PRIVATE PUBLIC [types LIST] [flags N] [inlocation LIST]\n");
        return 2;
    }
    ERRsetMessageCallback(nullptr, onReport, nullptr);
    _Annot* book = nullptr;
    if (strcmp(argv[0], "-") != 0) {
        book = ANNOTnew("book", "probe", 0);
        std::stringstream files(argv[0]);
        for (std::string file; std::getline(files, file, ',');)
            if (ANNOTload(book, file.c_str()) != 0) say("load failed " + file);
    }
    _Ilist* types = ILISTnew(0, 1, nullptr, nullptr);
    long flags = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::stringstream list(argv[i + 1]);
        std::string item;
        if (key == "types")
            while (std::getline(list, item, ',')) ILISTaddL(types, item.c_str(), nullptr);
        else if (key == "flags")
            flags = atol(argv[i + 1]);
        else if (key == "inlocation")
            while (std::getline(list, item, ',')) gInLocation.insert(strtoul(item.c_str(), nullptr, 10));
    }
    Awin* awin = new Awin(pg, nullptr, (char*)"awin", (char*)"Annotations", book, types, argv[1], argv[2], onMessage,
                          nullptr, flags);
    awin->setHints(720, 460, -1, -1, -1, -1);
    awin->WinBase::map();
    readerkit::waitViewable(pg, awin->shellWidget);
    readerkit::waitViewable(pg, awin->annotList->list);
    readerkit::listMenus(awin->mainWin->getMenubar()->widget, [awin](Widget w) { return awin->watched.count(w) > 0; });
    say("window " + std::to_string((unsigned long)XtWindow(awin->shellWidget)));
    readerkit::serveCommands(pg, [awin, pg](const std::string& cmd, const std::string& arg) {
        std::string rest;
        if (cmd == "lines") {
            std::vector<std::string> lines = awin->lines();
            say("lines " + std::to_string(lines.size()));
            for (const std::string& l : lines) say("line \"" + readerkit::escaped(l.c_str()) + "\"");
        } else if (cmd == "header") {
            say("header \"" + readerkit::escaped(awin->header->getLabel()) + "\"");
        } else if (cmd == "groups") {
            std::vector<std::string> names = awin->groupNames();
            say("groups " + std::to_string(names.size()));
            for (const std::string& n : names) {
                const char* filterText = awin->groupFilterText(n.c_str());
                say("group \"" + readerkit::escaped(n.c_str()) + "\" \"" + readerkit::escaped(filterText) + "\"");
            }
        } else if (cmd == "label") {
            say("label \"" + readerkit::escaped(awin->fileLabel->getLabel()) + "\"");
        } else if (cmd == "where") {
            probekit::drain(pg);
            Widget w = named(awin, arg, true);
            int x = 0, y = 0;
            if (w) probekit::rootMiddle(w, &x, &y);
            say("where " + arg + (w ? " " + std::to_string(x) + " " + std::to_string(y) : " none"));
        } else if (cmd == "tree") {
            for (Widget w : everything(awin)) {
                if (!arg.empty() && !viewable(w)) continue;
                Position x = 0, y = 0;
                Dimension wd = 0, ht = 0;
                XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &wd, XmNheight, &ht, NULL);
                say("widget " + std::string(XtName(w)) + " " + XtClass(w)->core_class.class_name + " " +
                    std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(wd) + "x" +
                    std::to_string(ht) + (XtIsManaged(w) ? " managed" : ""));
            }
        } else if (cmd == "boxes") {
            probekit::drain(pg);
            std::vector<std::string> texts;
            for (Widget w : everything(awin))
                if (XmIsMessageBox(w) && viewable(w)) {
                    XmString s = nullptr;
                    XtVaGetValues(w, XmNmessageString, &s, NULL);
                    texts.push_back(_CTLextractString(s));
                    XmStringFree(s);
                }
            say("boxes " + std::to_string(texts.size()));
            for (const std::string& t : texts) say("box \"" + readerkit::escaped(t.c_str()) + "\"");
        } else if (cmd == "command") {
            say("command " + arg + " " + std::to_string(awin->command(arg.c_str())));
        } else if (cmd == "sort") {
            awin->setState(arg.c_str(), 1);
            say("sort " + arg + " " + std::to_string(awin->command(arg.c_str())));
        } else if (cmd == "set") {
            std::string name = split(arg, &rest);
            Widget w = named(awin, name, false);
            // A labelled field is a form holding the field.
            if (w && !XmIsTextField(w)) {
                std::vector<Widget> inside;
                walk(w, &inside);
                w = nullptr;
                for (Widget c : inside)
                    if (XmIsTextField(c)) {
                        w = c;
                        break;
                    }
            }
            if (w) XmTextFieldSetString(w, (char*)rest.c_str());
            say("set " + name + (w ? "" : " none"));
        } else if (cmd == "choose") {
            std::string name = split(arg, &rest);
            CtlCombo* combo = name == "typeoption" ? awin->typeCombo
                              : name == "accessoption" ? awin->accessCombo : awin->locationCombo;
            int index = atoi(rest.c_str());
            if (index >= 0 && index < combo->count) {
                combo->setOption(index);
                XtCallCallbacks(combo->items[index], XmNactivateCallback, nullptr);
            }
            say("choose " + name);
        } else if (cmd == "toggle") {
            int c = atoi(arg.c_str());
            if (c >= 0 && c < AWIN_KEYS) {
                Widget t = awin->hideButtons[c]->widget;
                XmToggleButtonSetState(t, !XmToggleButtonGetState(t), True);
            }
            say("toggle " + arg);
        } else if (cmd == "dialog") {
            Widget w = named(awin, "item." + arg, false);
            if (w) XtCallCallbacks(w, XmNactivateCallback, nullptr);
            say("dialog " + arg + (w ? "" : " none"));
        } else if (cmd == "file") {
            std::string op = split(arg, &rest);
            awin->runFileOperation(atoi(op.c_str()), rest.c_str());
            say("file " + op);
        } else if (cmd == "select") {
            awin->annotList->selectItem(atoi(arg.c_str()));
            say("select " + arg);
        } else if (cmd == "group") {
            int at = atoi(arg.c_str());
            XmListSelectPos(awin->groupList->list, at, True);
            say("group " + arg);
        } else if (cmd == "reset") {
            awin->reset();
            say("reset");
        } else {
            return false;
        }
        return true;
    });
}
