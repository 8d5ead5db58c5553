// Names of a directory for the file dialogs of the reader windows. See dirnames.h.
#include "reader/dirnames.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "base/os.h"

_Ilist* _READERdirNames(const char* path) {
    std::vector<std::string> names;
    if (DIR* dir = path ? opendir(path) : nullptr) {
        while (struct dirent* e = readdir(dir))
            // Hidden names, and the temporary files of saves (in progress, or left by a writer that was
            // killed), are not lists or journals of their own.
            if (e->d_name[0] != '.' && !OSisSaveTemporary(e->d_name)) names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    _Ilist* items = ILISTnew(0, 1, nullptr, nullptr);
    for (const std::string& n : names) ILISTaddL(items, n.c_str(), nullptr);
    return items;
}

int _READERnameMax(const char* dir, int buffer, int pathLimit) {
    int most = buffer - 1;
    int byPath = pathLimit - 1 - (int)(dir ? strlen(dir) : 0) - 1;
    int bySave = OSsaveNameMax(dir);
    most = std::min(most, std::min(byPath, bySave));
    return most > 0 ? most : 0;
}

std::string _READERreadProblem(const char* path, int err, const char* notRegular, const char* otherwise) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return strerror(path ? errno : EINVAL);
    if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return notRegular ? notRegular : "";
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    close(fd);
    if (err != 0) return strerror(err);
    return otherwise ? otherwise : "";
}

std::vector<std::string> _READERkeepPlaces(const char* own) {
    std::vector<std::string> places;
    auto add = [&](const char* dir, bool absolute) {
        if (!dir || !*dir || (absolute && dir[0] != '/')) return;
        std::string place = dir;
        // "/home/u/" and "/home/u" are one folder.
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    };
    add(own, false);
    add(getenv("HOME"), true);
    // The temporary folder the user named, and /tmp after it: a TMPDIR that cannot take the text (full,
    // gone, another user's) does not stand in the way of the system's own.
    add(getenv("TMPDIR"), true);
    add("/tmp", true);
    return places;
}

std::string _READERtriedPlaces(const std::vector<std::pair<std::string, int>>& tried) {
    std::string out;
    for (const auto& t : tried) {
        if (!out.empty()) out += ", ";
        out += t.first + " (" + OSsaveProblem(t.second ? t.second : EIO) + ")";
    }
    return out;
}
