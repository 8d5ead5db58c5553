// Names of a directory for the file dialogs of the reader windows. See dirnames.h.
#include "reader/dirnames.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ilist.h"

_Ilist* _READERdirNames(const char* path) {
    std::vector<std::string> names;
    if (DIR* dir = path ? opendir(path) : nullptr) {
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const std::string& n : names) ILISTaddL(items, n.c_str(), nullptr);
    return items;
}
