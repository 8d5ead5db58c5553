// Journals of the history window: a history of 10,000 events saved (through its temporary file and rename)
// and loaded back, beside cp and cat doing the same bytes. Best of the rounds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "bkl/hist.h"
#include "filebench.h"

int main(int argc, char** argv) {
    // Both arguments are optional, with five rounds and /tmp as the defaults. A ROUNDS that atoi
    // cannot read becomes 0.
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const char* dir = argc > 2 ? argv[2] : "/tmp";
    const int events = 10000;
    OSinit(0);
    ERRrouteErrors(nullptr, stderr);
    _Hist* h = HISTnew("bench");
    // The cap equals the number of events inserted, and the read-back check below expects exactly
    // that many items.
    HISTsetMaxSize(h, events);
    for (int i = 0; i < events; i++) {
        std::string book = "book" + std::to_string(i % 50);
        // Each title carries a quote, angle brackets and an ampersand, so the journal must write
        // those characters and read them back intact.
        std::string title = "Chapter " + std::to_string(i) + ": \"quoted\" <tag> & more text of the section";
        if (HISTinsertItem(h, 0, title.c_str(), HIST_GENRE_LOCATION, "library", book.c_str(), i % 7,
                           "main", i % 3, 1000 + i, 1700000000L + i) != 0)
            return 1;
    }
    std::string path = std::string(dir) + "/hwin_bench.jnl";
    FileBench best;
    bool ok = RunFileBench(
        rounds, path, [&] { return HISTsave(h, path.c_str()) == 0; },
        [&] {
            // Each load gets a fresh history, so nothing of h or of an earlier round is counted as
            // read back.
            _Hist* back = HISTnew("back");
            HISTsetMaxSize(back, events);
            // Besides the count, only the titles at position events are compared, not every item.
            bool same = HISTload(back, path.c_str()) == 0 && HISTinqSize(back) == events &&
                        strcmp(HISTinqTitle(back, events), HISTinqTitle(h, events)) == 0;
            HISTdestroy(back);
            return same;
        },
        &best);
    if (!ok) {
        fprintf(stderr, "hwin_bench: a journal failed to save, or read back different\n");
        return 1;
    }
    PrintFileBench("journal of 10000 events", best);
    HISTdestroy(h);
    return 0;
}
