// Controls beside plain Motif calls in the same run: filling a list of 100,000 items and a text control of
// 10 MB (set as a string and loaded from a file). Each round times our control, then the same work done
// with Motif calls directly on a widget of the same kind; the paired ratios (ours / plain, times; below 1
// is faster, the target is under 1.2) are printed as min / median / max.
//
//   ctl_bench [rounds]       (DISPLAY names the server; the run script starts a private one)
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/ilist.h"
#include "base/os.h"
#include "gui/ctllist.h"
#include "gui/ctltext.h"
#include "gui/gui.h"
#include "gui/win.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Per-round times for our control and for plain Motif; index i of both vectors belongs to the same
// round.
struct Series {
    const char* what;
    std::vector<double> ours, plain;
    void print() const {
        std::vector<double> r;
        // Ratios are paired round by round before sorting, so one slow round on one side shows up
        // in the spread; this needs plain to be as long as ours.
        for (size_t i = 0; i < ours.size(); i++) r.push_back(ours[i] / plain[i]);
        std::sort(r.begin(), r.end());
        // Times are sorted apart from the ratios; the median is element size/2, so with 4 rounds
        // it is the third smallest.
        std::vector<double> o = ours, p = plain;
        std::sort(o.begin(), o.end());
        std::sort(p.begin(), p.end());
        printf("%-36s ours %8.1f ms  plain Motif %8.1f ms  ratio min %.2f median %.2f max %.2f\n", what,
               o[o.size() / 2] * 1000, p[p.size() / 2] * 1000, r.front(), r[r.size() / 2], r.back());
    }
};

void drain(Pg* pg) {
    XSync(pg->display, False);
    while (XtAppPending(pg->appContext)) XtAppProcessEvent(pg->appContext, XtIMAll);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // At least one round, because print reads front, back and the middle of each vector.
    if (rounds < 1) rounds = 1;
    OSinit(0);
    ERRrouteErrors(nullptr, stderr);
    Pg pg("mvt", "Mvt", nullptr, nullptr, nullptr, 0);
    WinBase win(&pg, "bench", nullptr, "Controls bench", WIN_TOPLEVEL, nullptr);
    // A horizontal RowColumn holds our list, the plain list, our text and the plain text side by
    // side, so both sides of each pair get the same parent.
    Widget rc = XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, win.shellWidget, XmNorientation,
                                        XmHORIZONTAL, NULL);
    WinObj box(&pg, rc);
    box.setSelfDestroy(0);
    CtlList* list = new CtlList("list", &pg, &box);
    // XmCreateScrolledList returns an unmanaged list, unlike XtVaCreateManagedWidget, so it is
    // managed here.
    Widget plainList = XmCreateScrolledList(rc, (char*)"plain", nullptr, 0);
    XtManageChild(plainList);
    CtlText* text = new CtlText("text", &pg, &box);
    Widget plainText = XtVaCreateManagedWidget("plaintext", xmTextWidgetClass, rc, XmNeditMode,
                                               XmMULTI_LINE_EDIT, XmNwordWrap, True, NULL);
    win.map();
    drain(&pg);

    const int kItems = 100000;
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    // Item strings are built once, outside any timing; the plain side turns them into XmStrings
    // inside its timed span each round.
    std::vector<std::string> names;
    for (int i = 0; i < kItems; i++) {
        names.push_back("item number " + std::to_string(i));
        ILISTaddL(items, names.back().c_str(), nullptr);
    }
    std::string big;
    while (big.size() < 10u * 1024 * 1024) big += "A line of text for the text control, about sixty bytes long.\n";
    // mkstemp replaces the X's with a unique name; the run gives up if the file cannot be written
    // in full.
    char path[] = "/tmp/ctl_benchXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, big.data(), big.size()) != (ssize_t)big.size()) return 1;
    close(fd);

    Series fill{"list of 100,000 items"}, set{"text of 10 MB, set"}, load{"text of 10 MB, loaded from a file"};
    for (int r = 0; r < rounds; r++) {
        // Each timed span ends after a drain, so the server's drawing of the new content is
        // counted for both sides.
        double t = now();
        list->setItems(items);
        drain(&pg);
        fill.ours.push_back(now() - t);
        // Emptying happens outside the timed span, so every round fills an empty control.
        list->clear();
        t = now();
        {
            // Creating one XmString per item, setting count and items in one call, and freeing the
            // strings afterwards are all inside the plain side's time.
            std::vector<XmString> strings;
            strings.reserve(kItems);
            for (const std::string& n : names) strings.push_back(XmStringCreateLocalized((char*)n.c_str()));
            XtVaSetValues(plainList, XmNitemCount, kItems, XmNitems, strings.data(), NULL);
            for (XmString s : strings) XmStringFree(s);
        }
        drain(&pg);
        fill.plain.push_back(now() - t);
        XmListDeleteAllItems(plainList);

        t = now();
        text->setText(big.c_str());
        drain(&pg);
        set.ours.push_back(now() - t);
        text->clear();
        t = now();
        XmTextSetString(plainText, (char*)big.c_str());
        drain(&pg);
        set.plain.push_back(now() - t);
        XmTextSetString(plainText, (char*)"");

        // The file is opened before the clock starts, so only reading and filling are timed.
        FILE* f = fopen(path, "r");
        t = now();
        text->load(f);
        drain(&pg);
        load.ours.push_back(now() - t);
        fclose(f);
        text->clear();
        f = fopen(path, "r");
        t = now();
        {
            // The plain side sizes the file with fseek/ftell, reads it whole, ends it with a NUL
            // at the count actually read and inserts it at the caret of the empty text.
            fseek(f, 0, SEEK_END);
            long n = ftell(f);
            fseek(f, 0, SEEK_SET);
            char* buf = (char*)malloc((size_t)n + 1);
            size_t got = fread(buf, 1, (size_t)n, f);
            buf[got] = 0;
            XmTextInsert(plainText, XmTextGetInsertionPosition(plainText), buf);
            free(buf);
        }
        drain(&pg);
        load.plain.push_back(now() - t);
        fclose(f);
        XmTextSetString(plainText, (char*)"");
    }
    // The scratch file is removed only after every round has read it.
    unlink(path);
    printf("Controls beside plain Motif calls, %d rounds (times; ratio = ours / plain)\n", rounds);
    fill.print();
    set.print();
    load.print();
    ILISTdestroy(items);
    return 0;
}
