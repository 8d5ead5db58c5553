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
#include "base/os_shared.h"

namespace {

// The names of an open directory stream (closed here) as the file dialogs list them, sorted.
_Ilist* _names(DIR* dir) {
    std::vector<std::string> names;
    if (dir) {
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

}  // namespace

_Ilist* _READERdirNames(const char* path) { return _names(path ? opendir(path) : nullptr); }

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

bool _READERwriteUnsaved(const std::string& dir, const std::string& name, const std::string& text,
                         std::string* where, int folder, int mode) {
    for (int i = 1; i < 10000; i++) {
        std::string shown = dir + "/" + name + ".unsaved." + std::to_string(i);
        std::string path = folder == AT_FDCWD ? shown : name + ".unsaved." + std::to_string(i);
        // The mode from the file's making on: a file readable by its owner only is never anything else.
        int fd = openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        (mode_t)mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        // In a folder held open (a public one) exactly the mode asked for, whatever the umask.
        bool ok = folder == AT_FDCWD || fchmod(fd, (mode_t)mode) == 0;
        for (size_t done = 0; ok && done < text.size();) {
            ssize_t w = write(fd, text.data() + done, text.size() - done);
            if (w > 0) {
                done += (size_t)w;
            } else if (w == 0 || errno != EINTR) {
                if (w == 0) errno = EIO;
                ok = false;
            }
        }
        if (ok && fsync(fd) != 0) ok = false;
        int failure = errno;
        if (close(fd) != 0 && ok) {
            ok = false;
            failure = errno;
        }
        if (!ok) {
            unlinkat(folder, path.c_str(), 0);
            errno = failure;
            return false;
        }
        *where = shown;
        return true;
    }
    errno = EEXIST;
    return false;
}

std::string _READERtriedPlaces(const std::vector<std::pair<std::string, int>>& tried) {
    std::string out;
    for (const auto& t : tried) {
        if (!out.empty()) out += ", ";
        out += t.first + " (" + OSsaveProblem(t.second ? t.second : EIO) + ")";
    }
    return out;
}

// ---- the folder of a window's files

ReaderFolder::ReaderFolder(const char* d, bool isShared) : dir(d ? d : ""), shared(isShared) {}

ReaderFolder::~ReaderFolder() {
    if (folder >= 0) close(folder);
}

bool ReaderFolder::hold(bool make) {
    reason.clear();
    if (!shared) {
        if (make && !dir.empty() && OSfile(dir.c_str()) != OS_FILE_DIR) OSmkdir(dir.c_str());
        return true;
    }
    if (folder >= 0) return true;
    mode_t mode = 0;
    folder = OSopenSharedFolder(dir.c_str(), make, &mode, &reason);
    top = (unsigned)mode;
    return folder >= 0;
}

int ReaderFolder::fd() const { return shared ? folder : AT_FDCWD; }

std::string ReaderFolder::target(const char* name) const { return shared ? std::string(name) : path(name); }

int ReaderFolder::fileMode() const { return shared ? (int)OSsharedFileMode((mode_t)top) : 0666; }

std::string ReaderFolder::path(const char* name) const { return dir + "/" + name; }

bool ReaderFolder::exists(const char* name) const {
    struct stat st;
    if (!shared) return stat(path(name).c_str(), &st) == 0;
    return folder >= 0 && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReaderFolder::mayReplace(const char* name) {
    reason.clear();
    if (!shared) return true;
    if (!hold(false)) return false;
    return OSmayReplaceShared(folder, name, &reason);
}

FILE* ReaderFolder::open(const char* name) {
    reason.clear();
    openFailed = false;
    FILE* stream = nullptr;
    if (!shared) {
        stream = OSfopenRegular(path(name).c_str());
    } else if (hold(false)) {
        int fd = OSopenSharedFile(folder, name, (uid_t)-1, &reason);
        stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (fd >= 0 && !stream) {
            int e = errno;
            close(fd);
            errno = e;
            reason = strerror(e);
        }
    }
    openFailed = !stream;
    return stream;
}

std::string ReaderFolder::readProblem(const char* name, int err, const char* notRegular, const char* otherwise) const {
    if (!shared) return _READERreadProblem(path(name).c_str(), err, notRegular, otherwise);
    return openFailed ? reason : otherwise ? otherwise : "";
}

bool ReaderFolder::remove(const char* name) {
    reason.clear();
    if (!shared) {
        if (::remove(path(name).c_str()) == 0) return true;
        reason = strerror(errno);
        return false;
    }
    return hold(false) && OSremoveSharedFile(folder, name, &reason) == 0;
}

_Ilist* ReaderFolder::names() {
    if (!shared) return _READERdirNames(dir.empty() ? nullptr : dir.c_str());
    int listed = hold(false) ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!d && listed >= 0) close(listed);
    // The copy shares its position with the folder held: listed from the start.
    if (d) rewinddir(d);
    return _names(d);
}
