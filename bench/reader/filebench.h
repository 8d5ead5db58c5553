// What the file benchmarks of the reader windows share: rounds of a save and a load of one file, each timed
// beside cp and cat of the bytes the save wrote, the best of the rounds kept.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

#include "benchclock.h"

struct FileBench {
    double save = 1e9, load = 1e9, cp = 1e9, cat = 1e9;
};


// save() and load() answer false on failure, which ends the run with false. The copy and the file are
// removed at the end.
inline bool RunFileBench(int rounds, const std::string& path, const std::function<bool()>& save,
                         const std::function<bool()>& load, FileBench* best) {
    std::string copy = path + ".copy";
    for (int r = 0; r < rounds; r++) {
        double t = BenchNow();
        if (!save()) return false;
        double s = BenchNow() - t;
        t = BenchNow();
        if (!load()) return false;
        double l = BenchNow() - t;
        t = BenchNow();
        if (system(("cp " + path + " " + copy).c_str()) != 0) return false;
        double c = BenchNow() - t;
        t = BenchNow();
        if (system(("cat " + path + " > /dev/null").c_str()) != 0) return false;
        double k = BenchNow() - t;
        if (s < best->save) best->save = s;
        if (l < best->load) best->load = l;
        if (c < best->cp) best->cp = c;
        if (k < best->cat) best->cat = k;
    }
    remove(path.c_str());
    remove(copy.c_str());
    return true;
}

inline void PrintFileBench(const char* what, const FileBench& b) {
    printf("%s: save %.4f s (cp %.4f s, ratio %.2f), load %.4f s (cat %.4f s, ratio %.2f)\n", what, b.save, b.cp,
           b.save / b.cp, b.load, b.cat, b.load / b.cat);
}
