// gui_probe: drives the GUI framework's classes from the command line, so that tests and people can check
// their behaviour with outside X tools (xprop, xwininfo, xdotool, xwd). The arguments are commands, run in
// order; each prints what it did on standard output (flushed at once):
//
//   resource NAME VALUE   set a per-user resource          get NAME            print "NAME=VALUE" or "NAME absent"
//   save-loop N           N resource settings (every fifth saves ".Xxol")
//   help PATH             widgets along the comma path (shell, managers, a button); a help request on the last
//   window NAME TITLE     a top-level window (with a form inside); prints "window ID"
//   hints W H MINW MINH MAXW MAXH   size hints of the last window
//   map | unmap           the last window, through its WinObj base
//   close-wait            dispatch until the window manager closes the last window; prints "closed"
//   dialog X Y            a prompt dialog at X, Y (-1: the pointer); prints "dialog ID", then "reply BUTTON TEXT"
//   about TEXT            the about box with the text; prints "about ID"
//   tree                  the widget tree: name, class, x, y, width, height, managed, sensitive, root x, root y
//   events                dispatch what the server has sent
//   wait-line             print "waiting" and read one line from standard input (the caller acts meanwhile)
//   beep N                ring the bell N times
//   managers, swin-scroll N   layout managers (see probe_mgr.cpp)
//   controls, serve       the controls and their callbacks (probe_ctl.cpp)
//   (more commands in probe_*.cpp, each file's head says which)
//
// Options before the commands: --data DIR (data directory; default the source tree's).
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "probekit.h"

// Commands of the layout managers (probe_mgr.cpp).
bool ProbeMgrCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
// Probe commands of other files: each answers whether it knew the command at argv[*i].
bool ProbeCtlCommand(Pg* pg, std::vector<Widget>* tops, int argc, char** argv, int* i);
bool ProbePaneCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
bool ProbeDrawCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
bool ProbeEqnCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
bool ProbeGfxCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
bool ProbeCgmCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);
// Commands of the menus (probe_menu.cpp): true when the command at *index was one of them.
bool probeMenuCommand(Pg* pg, int argc, char** argv, int* index, std::vector<Widget>* tops);
bool ProbeLwinCommand(Pg* pg, int argc, char** argv, int* i, std::vector<Widget>* tops);

namespace {

Pg* gPg;
std::vector<Widget> gTops;  // shells to print in the tree
WinBase* gWindow;

void drain() { probekit::drain(gPg); }

void printTree(Widget w, int depth) {
    Position x = 0, y = 0, rx = 0, ry = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, NULL);
    if (XtIsRealized(w)) XtTranslateCoords(w, (Position)(width / 2), (Position)(height / 2), &rx, &ry);
    printf("%*s%s %s %d %d %u %u %s %s %d %d\n", depth * 2, "", XtName(w), XtClass(w)->core_class.class_name, x, y,
           width, height, XtIsManaged(w) ? "managed" : "unmanaged", XtIsSensitive(w) ? "sensitive" : "insensitive",
           rx, ry);
    if (XtIsComposite(w)) {
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, NULL);
        for (Cardinal i = 0; i < count; i++) printTree(children[i], depth + 1);
    }
    // Gadgets are not widgets: they have no popups.
    // Gadgets are not widgets: they have no popup list.
    if (XtIsWidget(w))
        for (Cardinal i = 0; i < w->core.num_popups; i++) printTree(w->core.popup_list[i], depth + 1);
}

struct Reply {
    bool done = false;
    int button = 0;
    std::string text;
};

void onReply(_DialogReturnStruct* r, void* data) {
    Reply* reply = (Reply*)data;
    reply->done = true;
    reply->button = r->button;
    reply->text = r->text;
}

int usage(const char* why) {
    fprintf(stderr, "gui_probe: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A cut output (a full disk, the file size limit) ends the run with status 1 and the reason.
    OScloseStdoutAtExit("gui_probe");
    int i = 1;
    std::string data = probekit::takeDataOption(argc, argv, &i, TAVORIN_DATA_DIR);
    probekit::startUp(data.c_str(), stderr);
    int xargc = 1;
    gPg = new Pg("mvt", "Mvt", data.c_str(), &xargc, argv, 0);
    gPg->setDataDir(data.c_str());

    for (; i < argc; i++) {
        std::string cmd = argv[i];
        auto need = [&](int n) { return i + n < argc; };
        if (cmd == "resource" && need(2)) {
            gPg->setResource(argv[i + 1], argv[i + 2]);
            probekit::say("resource %s", argv[i + 1]);
            i += 2;
        } else if (cmd == "get" && need(1)) {
            char buf[256];
            if (gPg->getResource(argv[i + 1], buf, sizeof buf))
                probekit::say("%s=%s", argv[i + 1], buf);
            else
                probekit::say("%s absent", argv[i + 1]);
            i += 1;
        } else if (cmd == "save-loop" && need(1)) {
            int n = atoi(argv[i + 1]);
            for (int k = 0; k < n; k++) gPg->setResource("loop", k);
            probekit::say("saved %d", n);
            i += 1;
        } else if (cmd == "help" && need(1)) {
            std::string path = argv[i + 1];
            std::vector<std::string> names;
            size_t start = 0;
            for (size_t at; (at = path.find(',', start)) != std::string::npos; start = at + 1)
                names.push_back(path.substr(start, at - start));
            names.push_back(path.substr(start));
            if (names.size() < 2) return usage("help needs a shell and a button");
            Widget w = XtVaAppCreateShell(names[0].c_str(), "Probe", topLevelShellWidgetClass, gPg->display, NULL);
            gTops.push_back(w);
            for (size_t k = 1; k + 1 < names.size(); k++)
                w = XtVaCreateManagedWidget(names[k].c_str(), xmFormWidgetClass, w, NULL);
            w = XtVaCreateManagedWidget(names.back().c_str(), xmPushButtonWidgetClass, w, NULL);
            gPg->registerForHelp(w);
            XtCallCallbacks(w, XmNhelpCallback, nullptr);
            gPg->flush();
            probekit::say("help %s", path.c_str());
            i += 1;
        } else if (cmd == "window" && need(2)) {
            gWindow = new WinBase(gPg, argv[i + 1], nullptr, argv[i + 2], WIN_TOPLEVEL, nullptr);
            XtVaCreateManagedWidget("form", xmFormWidgetClass, gWindow->shellWidget, XmNwidth, 100, XmNheight, 100,
                                    NULL);
            gTops.push_back(gWindow->shellWidget);
            probekit::say("window %s", argv[i + 1]);
            i += 2;
        } else if (cmd == "hints" && need(6) && gWindow) {
            gWindow->setHints(atoi(argv[i + 1]), atoi(argv[i + 2]), atoi(argv[i + 3]), atoi(argv[i + 4]),
                              atoi(argv[i + 5]), atoi(argv[i + 6]));
            probekit::say("hints");
            i += 6;
        } else if ((cmd == "map" || cmd == "unmap") && gWindow) {
            WinObj* base = gWindow;
            if (cmd == "map")
                base->map();
            else
                base->unmap();
            drain();
            probekit::say("%s 0x%lx", cmd.c_str(), (unsigned long)XtWindow(gWindow->shellWidget));
        } else if (cmd == "close-wait" && gWindow) {
            static bool closed = false;
            gWindow->setCloseInfo([](void*) { closed = true; }, nullptr);
            probekit::say("close-wait 0x%lx", (unsigned long)XtWindow(gWindow->shellWidget));
            while (!closed) XtAppProcessEvent(gPg->appContext, XtIMAll);
            probekit::say("closed");
        } else if (cmd == "dialog" && need(2)) {
            DialogPrompt* prompt = new DialogPrompt(gPg, "prompt", "Probe prompt", DIALOG_PROMPT, DIALOG_OK_CANCEL_HELP);
            prompt->setMessage("Text:");
            gTops.push_back(prompt->shell);
            Reply reply;
            prompt->popup(atoi(argv[i + 1]), atoi(argv[i + 2]), onReply, &reply);
            while (!XtWindow(prompt->shell)) XtAppProcessEvent(gPg->appContext, XtIMAll);
            drain();
            probekit::say("dialog 0x%lx", (unsigned long)XtWindow(prompt->shell));
            while (!reply.done) XtAppProcessEvent(gPg->appContext, XtIMAll);
            probekit::say("reply %d %s", reply.button, reply.text.c_str());
            i += 2;
        } else if (cmd == "about" && need(1)) {
            gPg->showAboutBox(argv[i + 1]);
            drain();
            Widget box = nullptr;
            for (Cardinal k = 0; k < gPg->shell->core.num_popups; k++)
                if (!strcmp(XtName(gPg->shell->core.popup_list[k]), "aboutbox")) box = gPg->shell->core.popup_list[k];
            if (box) gTops.push_back(box);
            probekit::say("about 0x%lx", box ? (unsigned long)XtWindow(box) : 0ul);
            i += 1;
        } else if (cmd == "tree") {
            for (Widget w : gTops) printTree(w, 0);
            fflush(stdout);
        } else if (cmd == "events") {
            drain();
            probekit::say("events");
        } else if (cmd == "wait-line") {
            probekit::say("waiting");
            char line[256];
            if (!fgets(line, sizeof line, stdin)) {
            }
            drain();
        } else if (ProbeMgrCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (cmd == "beep" && need(1)) {
            gPg->beep(50, atoi(argv[i + 1]));
            probekit::say("beep");
            i += 1;
        } else if (ProbeCtlCommand(gPg, &gTops, argc, argv, &i)) {
        } else if (ProbePaneCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (ProbeDrawCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (ProbeEqnCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (ProbeGfxCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (ProbeCgmCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (probeMenuCommand(gPg, argc, argv, &i, &gTops)) {
        } else if (ProbeLwinCommand(gPg, argc, argv, &i, &gTops)) {
        } else {
            return usage(("unknown command or missing arguments: " + cmd).c_str());
        }
    }
    delete gWindow;
    delete gPg;
    return 0;
}
