// Saved query lists of 10,000 entries written and read back, beside cp and cat doing the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "filebench.h"
#include "reader/lwindefs.h"

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const char* dir = argc > 2 ? argv[2] : "/tmp";
    OSinit(0);
    std::vector<std::string> items;
    for (int i = 0; i < 10000; i++)
        items.push_back("Author(first" + std::to_string(i) + ",last name " + std::to_string(i * 7) + ",19" +
                        std::to_string(i % 100) + ")");
    std::string path = std::string(dir) + "/lwin_bench.list";
    FileBench best;
    bool ok = RunFileBench(
        rounds, path, [&] { return LWINwriteList(path.c_str(), items) == 0; },
        [&] {
            std::vector<std::string> back;
            return LWINreadList(path.c_str(), &back) == 0 && back == items;
        },
        &best);
    if (!ok) return 1;
    PrintFileBench("query list of 10000 entries", best);
    return 0;
}
