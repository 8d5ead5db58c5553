#include "privatedev.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

bool PrivateDevWhenRoot() {
    if (geteuid() != 0) return true;
    // The devices are made anew in the private /dev with the numbers the machine's have: a name written
    // there reaches the same device, while a rename or removal there can only touch the copy.
    const char* const devices[] = {"null", "zero", "full", "tty"};
    dev_t numbers[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4; i++) {
        struct stat st;
        if (stat(("/dev/" + std::string(devices[i])).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
        numbers[i] = st.st_rdev;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tavorin-dev", "/dev", "tmpfs", 0, "mode=755") != 0)
        return false;
    for (size_t i = 0; i < 4; i++) {
        std::string name = "/dev/" + std::string(devices[i]);
        if (mknod(name.c_str(), S_IFCHR | 0666, numbers[i]) != 0 || chmod(name.c_str(), 0666) != 0) return false;
    }
    return symlink("/proc/self/fd/1", "/dev/stdout") == 0 && symlink("/proc/self/fd/2", "/dev/stderr") == 0 &&
           symlink("/proc/self/fd", "/dev/fd") == 0;
}

std::string DevEntries() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev")) {
        while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
        struct stat st;
        if (lstat(("/dev/" + n).c_str(), &st) != 0) continue;
        out += n + " " + std::to_string(st.st_mode & S_IFMT);
        out += (S_ISREG(st.st_mode) ? " " + std::to_string(st.st_size) : "") + "\n";
    }
    return out;
}
