// Views of the Bible on a display beside the same work through the headless toolkit: opening the book
// (in a view with its contents pane / without a display), stepping through 1,000 hits of a common word
// (the view's text pane moved from hit to hit / the query's own hit walk), and an annotation change
// (added and removed, every view showing it rebuilt / stored only); the steps again in a view without
// contents pane. Rounds are interleaved; each line
// prints min, median and max of both sides and the ratio of the medians.
//
//   views_bench ROUNDS COLLECTION BOOK DATA WORD
//
// COLLECTION holds BOOK with the default text and contents sheets; DISPLAY names the X server.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benchclock.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "gui/gui.h"

namespace {

const int kSteps = 1000;

struct Times {
    std::vector<double> open, steps, annotate, plainSteps;
    long moves = 0;  // display steps that moved the view, over all rounds
};

void drain(_BklContext* c);

// Steps through kSteps hits of the query in a view (from its first hit, starting over at the end), the
// window brought up to date after each step as a reader sees it; the number of steps made. Steps after
// which the view's top element changed are added to *moves.
long stepView(_BklQuery* q, _BklView* view, long* moves) {
    long walked = 0;
    _BklContext* c = view->book->context;
    BKLqueryUpdateFulltextNext(q, view, 1);
    drain(c);
    for (int i = 0; i < kSteps; i++, walked++) {
        eid before = view->top;
        if (BKLqueryNextFulltext(q, view) != 0) BKLqueryFirstFulltext(q, view);
        drain(c);
        if (view->top != before) ++*moves;
    }
    return walked;
}

// The headless walk over kSteps hits of the query (starting over at the end).
long stepWalk(_BklQuery* q) {
    long walked = 0;
    BKLqueryStartSequence(q);
    eid e = 0;
    for (int i = 0; i < kSteps; i++, walked++)
        if (BKLqueryNextSequence(q, &e, nullptr, nullptr, nullptr) != 0) BKLqueryStartSequence(q);
    return walked;
}

void drain(_BklContext* c) {
    Pg* pg = (Pg*)c->app;
    if (!pg) return;
    XSync(pg->display, False);
    while (XtAppPending(pg->appContext)) XtAppProcessEvent(pg->appContext, XtIMAll);
}

// One round on a context: the three times; false when the book or the query cannot be made.
bool round(_BklContext* c, const char* coll, const char* name, const char* word, Times* t) {
    bool display = c->app != nullptr;
    double t0 = BenchNow();
    _BklBook* b = BKLnewBook(c, coll, name, nullptr, nullptr, display ? BKL_OPEN_VIEW | BKL_OPEN_CONTENTS : 0);
    if (!b) return false;
    drain(c);
    _BklView* view = b->activeView;
    if (display && !view) return false;
    double t1 = BenchNow();
    _BklQuery* q = nullptr;
    long walked = 0;
    if (display) {
        bool gone = false;
        q = _BKLrunViewQuery(view, word, &gone);
        if (!q) return false;
        walked = stepView(q, view, &t->moves);
        drain(c);
    } else {
        q = BKLnewQuery(b, word);
        if (!q) return false;
        walked = stepWalk(q);
    }
    double t2 = BenchNow();
    eid element = view ? view->top : 2;
    if (BKLaddAnnotation(b, element, "bench", 0, nullptr, nullptr, nullptr) == 0)
        _BKLremoveAnnotation(b, element, 1, 0);
    drain(c);
    double t3 = BenchNow();
    // The same steps in a view without a contents pane.
    long plain = 0;
    if (display) {
        _BklView* text = BKLnewView(b, "bench", nullptr, view->name, 1, nullptr, nullptr, 0x1);
        if (!text) return false;
        BKLmapView(text);
        drain(c);
        double p0 = BenchNow();
        plain = stepView(q, text, &t->moves);
        drain(c);
        t->plainSteps.push_back(BenchNow() - p0);
        BKLqueryUpdateFulltext(nullptr, text, 0);
        BKLdestroyView(text);
    } else {
        double p0 = BenchNow();
        plain = stepWalk(q);
        t->plainSteps.push_back(BenchNow() - p0);
    }
    if (walked != kSteps || plain != kSteps) return false;
    t->open.push_back(t1 - t0);
    t->steps.push_back(t2 - t1);
    t->annotate.push_back(t3 - t2);
    if (view) BKLqueryUpdateFulltext(nullptr, view, 0);
    BKLdestroyQuery(q);
    BKLdestroyBook(b);
    drain(c);
    return true;
}

double at(std::vector<double> v, double where) {
    std::sort(v.begin(), v.end());
    return v[(size_t)(where * (v.size() - 1) + 0.5)];
}

void print(const char* what, const std::vector<double>& shown, const std::vector<double>& headless) {
    double ms = 1000;
    printf("%-34s display %8.2f %8.2f %8.2f ms   headless %8.2f %8.2f %8.2f ms   ratio %6.1f\n", what,
           at(shown, 0) * ms, at(shown, 0.5) * ms, at(shown, 1) * ms, at(headless, 0) * ms, at(headless, 0.5) * ms,
           at(headless, 1) * ms, at(shown, 0.5) / std::max(at(headless, 0.5), 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: views_bench ROUNDS COLLECTION BOOK DATA WORD\n");
        return 2;
    }
    int rounds = std::max(1, atoi(argv[1]));
    const char *coll = argv[2], *name = argv[3], *data = argv[4], *word = argv[5];
    char base[] = "/tmp/views_bench.XXXXXX";
    if (!mkdtemp(base)) return 1;
    std::string priv = std::string(base) + "/p", pub = std::string(base) + "/q";
    BKLGUIinstallHooks();
    char arg0[] = "views_bench";
    char* args[] = {arg0, nullptr};
    _BklContext* shown = BKLnewContext(1, args, data, nullptr, priv.c_str(), pub.c_str(), 0);
    _BklContext* headless = BKLnewContextServer(data, priv.c_str(), pub.c_str(), 0);
    if (!shown || !headless) {
        fprintf(stderr, "views_bench: no context (error %d; is DISPLAY set?)\n", BKLgetError());
        return 1;
    }
    Times a, b;
    for (int r = 0; r < rounds; r++) {
        if (!round(shown, coll, name, word, &a) || !round(headless, coll, name, word, &b)) {
            fprintf(stderr, "views_bench: the book %s or the query %s failed (error %d)\n", name, word, BKLgetError());
            return 1;
        }
    }
    printf("%s in %s, %d rounds, %d hits of \"%s\" stepped\n", name, coll, rounds, kSteps, word);
    print("open the book (in a view)", a.open, b.open);
    print("step through 1,000 hits", a.steps, b.steps);
    print("annotation added and removed", a.annotate, b.annotate);
    print("1,000 hits, view without contents", a.plainSteps, b.plainSteps);
    printf("display steps that moved the view: %ld of %ld\n", a.moves, 2L * kSteps * rounds);
    BKLdestroyContext(headless);
    BKLdestroyContext(shown);
    std::string cleanup = std::string("rm -rf '") + base + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 0;
}
