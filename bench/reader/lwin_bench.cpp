// Saved query lists of 10,000 entries written and read back, beside cp and cat doing the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "benchclock.h"
#include "reader/lwindefs.h"

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const char* dir = argc > 2 ? argv[2] : "/tmp";
    OSinit(0);
    std::vector<std::string> items;
    // Entry i=3 reads Author(first3,last name 21,193), and i % 100 makes the years repeat every
    // hundred entries.
    for (int i = 0; i < 10000; i++)
        items.push_back("Author(first" + std::to_string(i) + ",last name " + std::to_string(i * 7) + ",19" +
                        std::to_string(i % 100) + ")");
    std::string path = std::string(dir) + "/lwin_bench.list", copy = path + ".copy";
    // Each time starts at 1e9 so the first round replaces it, and each then keeps the fastest
    // round.
    double write = 1e9, read = 1e9, cp = 1e9, cat = 1e9;
    for (int r = 0; r < rounds; r++) {
        double t = BenchNow();
        if (LWINwriteList(path.c_str(), items) != 0) return 1;
        double w = BenchNow() - t;
        std::vector<std::string> back;
        t = BenchNow();
        // The list read back must equal the written one entry by entry, or the run exits 1.
        if (LWINreadList(path.c_str(), &back) != 0 || back != items) return 1;
        double rd = BenchNow() - t;
        t = BenchNow();
        // Copying the same file with cp times the bytes alone, as the baseline for the save. cat
        // to /dev/null is the baseline for the load.
        if (system(("cp " + path + " " + copy).c_str()) != 0) return 1;
        double c = BenchNow() - t;
        t = BenchNow();
        if (system(("cat " + path + " > /dev/null").c_str()) != 0) return 1;
        double k = BenchNow() - t;
        if (w < write) write = w;
        if (rd < read) read = rd;
        if (c < cp) cp = c;
        if (k < cat) cat = k;
    }
    // A ratio above 1 means the list code was slower than the plain copy or read.
    printf("query list of 10000 entries: save %.4f s (cp %.4f s, ratio %.2f), load %.4f s (cat %.4f s, ratio %.2f)\n",
           write, cp, write / cp, read, cat, read / cat);
    remove(path.c_str());
    remove(copy.c_str());
    return 0;
}
