// The text window under the reader probe:
//
//   reader_probe edit [readonly] [load FILE]
//
// Lines printed:
//   textarea X Y                   the root coordinates of the text's middle
//   window ID                      the shell's X window, once the window is shown
//   menu LABEL X Y                 the root coordinates of each menu bar entry's middle (blanks as '_')
//   posted LABEL                   a menu pane was posted; followed by "item LABEL X Y" for each of its items
//   message N [PAYLOAD]            a message the window sent its owner
//   load STATUS                    the result of each "load FILE" of the command line
//   text "TEXT"                    the answer to "text" (C escapes)
//   screenshot STATUS              the answer to "screenshot FILE"
// Commands read from standard input, one a line: text, editable 0|1, clear, save FILE, screenshot FILE, quit.
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "probekit.h"
#include "readerkit.h"
#include "reader/edit.h"

using readerkit::say;

namespace {

void onMessage(Edit*, EditMessage message, void* payload) { readerkit::sayMessage((int)message, (const char*)payload); }

}  // namespace

int runEdit(Pg* pg, int argc, char** argv) {
    Edit* edit = new Edit(pg, nullptr, (char*)"edit", (char*)"Text window", onMessage);
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "readonly") == 0) {
            edit->setEditable(0);
        } else if (strcmp(argv[i], "load") == 0 && i + 1 < argc) {
            say(std::string("load ") + std::to_string(edit->load(argv[++i])));
        } else {
            fprintf(stderr, "reader_probe edit: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    edit->WinBase::map();
    readerkit::waitViewable(pg, edit->shellWidget);
    readerkit::waitViewable(pg, edit->textCtl->text);
    XmProcessTraversal(edit->textCtl->text, XmTRAVERSE_CURRENT);
    readerkit::listMenus(edit->mainWin->getMenubar()->widget, [edit](Widget w) { return edit->watched.count(w) > 0; });
    int tx, ty;
    probekit::rootMiddle(edit->textCtl->text, &tx, &ty);
    say("textarea " + std::to_string(tx) + " " + std::to_string(ty));
    say("window " + std::to_string((unsigned long)XtWindow(edit->shellWidget)));
    readerkit::serveCommands(pg, [edit](const std::string& cmd, const std::string& arg) {
        if (cmd == "text") {
            char* text = edit->getText();
            say("text \"" + readerkit::escaped(text) + "\"");
            free(text);
        } else if (cmd == "editable") {
            edit->setEditable(atoi(arg.c_str()) ? 1 : 0);
            say("editable " + arg);
        } else if (cmd == "clear") {
            edit->clearText();
            say("clear");
        } else if (cmd == "save") {
            say("save " + std::to_string(edit->save((char*)arg.c_str())));
        } else {
            return false;
        }
        return true;
    });
}
