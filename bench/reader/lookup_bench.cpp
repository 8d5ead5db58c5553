// A lookup in a book window beside the index query it runs. The book is open in a book window (text and
// contents panes, lookup panel) on a display; each round runs, in alternating order:
//   bare      the index query alone (INDEXnewQuery on the book's index, no processing callback), as the
//             same process makes it without a window;
//   window    the query as the book window runs it (_BKLrunViewQuery: the view marked busy, X events of the
//             display processed through the toolkit's processing callback while the index walks);
//   shown     the whole lookup of the panel's Return (FTWIN_QUERY to the window's owner): the query run
//             as above, then the hits shown (text pane moved to the first hit, the contents pane's hit
//             column filled) and the window brought up to date.
// Each line prints min, median and max of the times and of the paired ratios (one ratio per round).
//
//   lookup_bench ROUNDS COLLECTION BOOK DATA WORD
//
// COLLECTION holds BOOK with the default text and contents sheets; DISPLAY names the X server.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benchclock.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/ftwinmsg.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "engine/index.h"
#include "gui/gui.h"
#include "reader/ftwin.h"

namespace {

void drain(_BklContext* c) {
    Pg* pg = (Pg*)c->app;
    XSync(pg->display, False);
    while (XtAppPending(pg->appContext)) XtAppProcessEvent(pg->appContext, XtIMAll);
}

double at(std::vector<double> v, double where) {
    std::sort(v.begin(), v.end());
    return v[(size_t)(where * (v.size() - 1) + 0.5)];
}

void line(const char* what, const std::vector<double>& times, const std::vector<double>& ratios) {
    printf("%-38s %8.3f %8.3f %8.3f ms", what, at(times, 0) * 1000, at(times, 0.5) * 1000, at(times, 1) * 1000);
    if (!ratios.empty())
        printf("   ratio to bare %6.2f %6.2f %6.2f", at(ratios, 0), at(ratios, 0.5), at(ratios, 1));
    printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: lookup_bench ROUNDS COLLECTION BOOK DATA WORD\n");
        return 2;
    }
    int rounds = std::max(1, atoi(argv[1]));
    const char *coll = argv[2], *name = argv[3], *data = argv[4], *word = argv[5];
    char base[] = "/tmp/lookup_bench.XXXXXX";
    if (!mkdtemp(base)) return 1;
    std::string priv = std::string(base) + "/p", pub = std::string(base) + "/q";
    BKLGUIinstallHooks();
    char arg0[] = "lookup_bench";
    char* args[] = {arg0, nullptr};
    _BklContext* c = BKLnewContext(1, args, data, nullptr, priv.c_str(), pub.c_str(), 0);
    if (!c) {
        fprintf(stderr, "lookup_bench: no context (error %d; is DISPLAY set?)\n", BKLgetError());
        return 1;
    }
    _BklBook* b = BKLnewBook(c, coll, name, nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
    _BklView* view = b ? b->activeView : nullptr;
    _BklViewRec* v = view ? _BKLviewRec(view) : nullptr;
    if (!b || !b->index || !v || !v->window) {
        fprintf(stderr, "lookup_bench: the book %s has no book window with an index (error %d)\n", name,
                BKLgetError());
        return 1;
    }
    drain(c);
    std::vector<double> bare, window, shown, windowRatio, shownRatio;
    long hits = -1;
    // One warm-up round, not counted.
    for (int r = -1; r < rounds; r++) {
        double tBare = 0, tWindow = 0, tShown = 0;
        for (int part = 0; part < 3; part++) {
            // Alternate which side goes first.
            int which = (r & 1) ? 2 - part : part;
            drain(c);
            double t0 = BenchNow();
            if (which == 0) {
                int status = 0;
                _IndexQuery* q = INDEXnewQuery(b->index, word, &status);
                tBare = BenchNow() - t0;
                if (!q) {
                    fprintf(stderr, "lookup_bench: the query %s failed\n", word);
                    return 1;
                }
                hits = INDEXgetTotalFreq(q);
                INDEXdestroyQuery(q);
            } else if (which == 1) {
                bool gone = false;
                _BklQuery* q = _BKLrunViewQuery(view, word, &gone);
                tWindow = BenchNow() - t0;
                if (!q || gone) {
                    fprintf(stderr, "lookup_bench: the window's query %s failed\n", word);
                    return 1;
                }
                BKLdestroyQuery(q);
            } else {
                _BKLhandleFtwin(v->window, FTWIN_QUERY, (void*)word, nullptr, nullptr);
                drain(c);
                tShown = BenchNow() - t0;
                if (!v->query) {
                    fprintf(stderr, "lookup_bench: the window's lookup %s failed\n", word);
                    return 1;
                }
                _BKLclearQuery(view, 1);
            }
        }
        if (r < 0) continue;
        bare.push_back(tBare);
        window.push_back(tWindow);
        shown.push_back(tShown);
        windowRatio.push_back(tWindow / std::max(tBare, 1e-9));
        shownRatio.push_back(tShown / std::max(tBare, 1e-9));
    }
    printf("\"%s\" in %s (%ld hits), %d paired rounds; min, median, max\n", word, name, hits, rounds);
    line("bare index query", bare, {});
    line("book-window lookup (query run)", window, windowRatio);
    line("book-window lookup, hits shown", shown, shownRatio);
    BKLdestroyBook(b);
    BKLdestroyContext(c);
    std::string cleanup = std::string("rm -rf '") + base + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 0;
}
