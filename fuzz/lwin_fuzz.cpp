// libFuzzer target: the files and texts a lookup panel reads from other users. Each input is read as a
// definitions file, as a saved query list and as the clipboard property; every function name and field
// value must keep its bounds, a list must give back its lines whole, and every list item either parses
// into a bounded name or is refused.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "readerinput.h"
#include "reader/lwindefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = ReaderFuzzInput("lwin_fuzz", data, size);
    if (path.empty()) return 0;

    LwinFunctionSet set;
    LWINreadDefinitions(path.c_str(), "Lookup", "query", &set);
    if (set.functions.empty() || set.functions[0].query != "$query") abort();
    for (const _LwinFunction& fn : set.functions) {
        if (fn.name.size() > LWIN_NAME_MAX || fn.query.size() > LWIN_TEMPLATE_MAX) abort();
        std::vector<std::string> values;
        for (auto& field : fn.fields) {
            if (field.first.size() > LWIN_NAME_MAX || field.second.size() > LWIN_NAME_MAX) abort();
            values.push_back(std::string((const char*)data, size < 300 ? size : 300));
        }
        if (LWINcomposeQuery(fn, values).size() > LWIN_TEXT_MAX) abort();
        if (LWINcomposeItem(fn.name.c_str(), values).size() > LWIN_TEXT_MAX) abort();
    }

    std::vector<std::string> items;
    if (LWINreadList(path.c_str(), &items) != 0) abort();
    size_t total = 0;
    for (const std::string& item : items) {
        if (item.find('\n') != std::string::npos) abort();
        total += item.size();
        std::string name;
        std::vector<std::string> values;
        if (LWINparseItem(item, &name, &values) && (name.empty() || name.size() > LWIN_NAME_MAX)) abort();
    }
    if (total > size) abort();
    std::string text = LWINpropertyText((const char*)data, (int)size);
    if (text.size() > size || text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) abort();
    unlink(path.c_str());
    return 0;
}
