// The annotation window's list work on 10,000 annotations (lines built, sorted by title without regard to
// case, filtered on a title pattern and a date range), beside GNU sort -f ordering the same lines.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "benchclock.h"
#include "reader/awindefs.h"

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const char* dir = argc > 2 ? argv[2] : "/tmp";
    OSinit(0);
    // A fixed time zone keeps any date formatting and the date filter independent of the machine's
    // local zone.
    setenv("TZ", "UTC", 1);
    // A fixed seed gives the same 10,000 entries on every run, so timings and the kept count
    // compare across runs.
    srand(7);
    std::vector<AwinEntry> entries(10000);
    const char* words[] = {"apple", "Banana", "cherry", "Date", "elder", "Fig", "grape", "Hazel", "iris", "Juniper"};
    for (size_t i = 0; i < entries.size(); i++) {
        AwinEntry& e = entries[i];
        e.title = std::string(words[rand() % 10]) + " " + words[rand() % 10] + " " + std::to_string(rand() % 1000);
        e.owner = std::string("user") + std::to_string(rand() % 50);
        // Times lie from the base up to just under 1,000,000,000 seconds after it.
        e.time = 567993600L + (long)(rand() % 1000000000);
        // A nonzero remainder (two cases in three) gives "note", so about a third are "Bookmark".
        e.linkType = rand() % 3 ? "note" : "Bookmark";
        e.access = rand() % 2;
        e.element = (unsigned long)(rand() % 100000);
    }
    AwinColumns columns;
    std::string path = std::string(dir) + "/awin_bench.lines";
    {
        // The file is written once, in generation order, and every round's sort -f reads that same
        // file.
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return 1;
        for (const AwinEntry& e : entries) fprintf(f, "%s\n", AWINformatLine(e, columns, "Public", "Private").c_str());
        fclose(f);
    }
    AwinFilter filter;
    filter.title = "[a-e]*";
    filter.syear = "95";
    // Each best-of time starts high so the first round replaces it; with zero rounds the 1e9
    // values and kept 0 are printed.
    double ours = 1e9, sorted = 1e9, whole = 1e9;
    size_t kept = 0;
    for (int r = 0; r < rounds; r++) {
        double t = BenchNow();
        // A fresh copy each round is handed to the filter by pointer, so entries stays whole for
        // the unfiltered timing and for later rounds.
        std::vector<AwinEntry> work = entries;
        long start, end;
        AWINdateRange(filter, 1700000000, &start, &end);
        AWINapplyFilter(&work, filter, start, end, 0, nullptr, nullptr);
        std::vector<size_t> order = AWINsortOrder(work, columns.order);
        std::vector<std::string> lines;
        lines.reserve(order.size());
        for (size_t i : order) lines.push_back(AWINformatLine(work[i], columns, "Public", "Private"));
        double o = BenchNow() - t;
        kept = lines.size();
        // The whole list sorted and shown, as the window does without a filter.
        t = BenchNow();
        std::vector<size_t> all = AWINsortOrder(entries, columns.order);
        std::vector<std::string> allLines;
        allLines.reserve(all.size());
        for (size_t i : all) allLines.push_back(AWINformatLine(entries[i], columns, "Public", "Private"));
        double w = BenchNow() - t;
        if (w < whole) whole = w;
        t = BenchNow();
        // The measured time includes starting the shell and sort, and a failing command ends the
        // run with 1.
        if (system(("sort -f " + path + " > /dev/null").c_str()) != 0) return 1;
        double s = BenchNow() - t;
        if (o < ours) ours = o;
        if (s < sorted) sorted = s;
    }
    // A ratio above 1 means our work took longer than sort -f.
    printf("10000 annotations: sort and lines %.4f s, filter, sort and lines %.4f s (%zu kept); "
           "sort -f of the 10000 lines %.4f s; ratios %.2f and %.2f\n",
           whole, ours, kept, sorted, whole / sorted, ours / sorted);
    remove(path.c_str());
    return 0;
}
