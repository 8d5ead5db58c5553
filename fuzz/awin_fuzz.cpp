// libFuzzer target: the files the annotation window reads from other users. Each input is read as a filter
// group file and as an annotation file; every group must keep its bounds and its line must read back the
// same (writing files, which waits for the disk, is left to the test that runs the kept inputs), and every
// annotation must give a list line of the fixed width (in characters of the locale: titles and owners are
// padded by characters), sort into order and pass through a filter built from the input. The locale is
// the environment's, as the reader's.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/annot.h"
#include "readerinput.h"
#include "reader/awindefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = ReaderFuzzInput("awin_fuzz", data, size);
    if (path.empty()) return 0;

    std::vector<std::pair<std::string, AwinFilter>> groups;
    if (AWINreadGroups(path.c_str(), &groups) != 0) abort();
    for (const auto& g : groups) {
        if (g.first.size() > AWIN_VALUE_MAX || g.second.title.size() > AWIN_VALUE_MAX ||
            g.second.owner.size() > AWIN_VALUE_MAX)
            abort();
        std::string filterText = AWINbuildFilterText(g.second);
        AwinFilter back;
        std::string name;
        if (filterText.size() > AWIN_FILTER_TEXT_MAX ||
            !AWINparseFilterText(AWINgroupLine(g.first, g.second), &back, &name) ||
            name != g.first || AWINbuildFilterText(back) != filterText)
            abort();
    }

    _Annot* list = ANNOTnew("fuzz", "probe", 0);
    ANNOTload(list, path.c_str());
    std::vector<AwinEntry> entries = AWINentries(list);
    AwinColumns columns;
    for (const AwinEntry& e : entries)
        if (AWINcharCount(AWINformatLine(e, columns, "Public", "Private")) != 70) abort();
    AwinFilter filter = groups.empty() ? AwinFilter() : groups[0].second;
    std::vector<size_t> order = AWINsortOrder(entries, filter.columns.order);
    for (size_t i = 1; i < order.size(); i++)
        if (AWINcompare(entries[order[i - 1]], entries[order[i]], filter.columns.order) > 0) abort();
    long start = 0, end = 0;
    if (AWINdateRange(filter, 1700000000, &start, &end)) {
        size_t before = entries.size();
        AWINapplyFilter(&entries, filter, start, end, 1, [](unsigned long e) { return e % 2 == 0; },
                        filter.type ? filter.title.c_str() : nullptr);
        if (entries.size() > before) abort();
    }
    ANNOTdestroy(list);
    unlink(path.c_str());
    return 0;
}
