// Journals of the history window: a history of 10,000 events saved (through its temporary file and rename)
// and loaded back, beside cp and cat doing the same bytes. Best of the rounds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "bkl/hist.h"

static double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const char* dir = argc > 2 ? argv[2] : "/tmp";
    const int events = 10000;
    OSinit(0);
    ERRrouteErrors(nullptr, stderr);
    _Hist* h = HISTnew("bench");
    HISTsetMaxSize(h, events);
    for (int i = 0; i < events; i++) {
        std::string book = "book" + std::to_string(i % 50);
        std::string title = "Chapter " + std::to_string(i) + ": \"quoted\" <tag> & more text of the section";
        if (HISTinsertItem(h, 0, title.c_str(), HIST_GENRE_LOCATION, "library", book.c_str(), i % 7,
                           "main", i % 3, 1000 + i, 1700000000L + i) != 0)
            return 1;
    }
    std::string path = std::string(dir) + "/hwin_bench.jnl", copy = path + ".copy";
    double save = 1e9, load = 1e9, cp = 1e9, cat = 1e9;
    for (int r = 0; r < rounds; r++) {
        double t = now();
        if (HISTsave(h, path.c_str()) != 0) return 1;
        double s = now() - t;
        _Hist* back = HISTnew("back");
        HISTsetMaxSize(back, events);
        t = now();
        if (HISTload(back, path.c_str()) != 0) return 1;
        double l = now() - t;
        if (HISTinqSize(back) != events || strcmp(HISTinqTitle(back, events), HISTinqTitle(h, events)) != 0) {
            fprintf(stderr, "hwin_bench: the journal read back differs\n");
            return 1;
        }
        HISTdestroy(back);
        t = now();
        if (system(("cp " + path + " " + copy).c_str()) != 0) return 1;
        double c = now() - t;
        t = now();
        if (system(("cat " + path + " > /dev/null").c_str()) != 0) return 1;
        double k = now() - t;
        if (s < save) save = s;
        if (l < load) load = l;
        if (c < cp) cp = c;
        if (k < cat) cat = k;
    }
    printf("journal of %d events: save %.4f s (cp %.4f s, ratio %.2f), load %.4f s (cat %.4f s, ratio %.2f)\n", events,
           save, cp, save / cp, load, cat, load / cat);
    HISTdestroy(h);
    remove(path.c_str());
    remove(copy.c_str());
    return 0;
}
