/*
 * Gives a test a small file system at a folder, either tmpfs or a loop-mounted ext2 image, mounted
 * in a mount namespace of the process's own, so nothing else sees the mount. The constructor
 * leaves why empty when the disk is mounted and otherwise sets it to the reason. The destructor
 * detaches a mounted disk and removes its image. freeBytes and freeBlocks read statvfs, and leave
 * fills the disk with a file until about the asked space is free.
 */
#include "smalldisk.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// The process's own mount namespace, made once, whose mounts nobody else sees and which end with it.
bool _ownMounts() {
    // -1 means not yet tried; after one try made holds 1 or 0, so a failed unshare is never
    // retried, and every SmallDisk of the process shares the one namespace.
    static int made = -1;
    if (made < 0)
        made = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made == 1;
}

int _run(const std::string& command) {
    // Output is discarded; the result is the exit status, or -1 when the shell did not exit
    // normally.
    int status = system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SmallDisk::SmallDisk(const std::string& folder, Kind kind, long kilobytes) : dir(folder) {
    if (geteuid() != 0) {
        why = "a small file system of the test's own is mounted by root only";
        return;
    }
    if (!_ownMounts()) {
        why = "root cannot make a mount namespace of its own here";
        return;
    }
    // mkdir's result is not checked: an existing folder will do, and a missing one makes the mount
    // below fail.
    mkdir(dir.c_str(), 0755);
    if (kind == TMPFS) {
        // For 64 kilobytes this gives "size=64k,mode=755".
        std::string options = "size=" + std::to_string(kilobytes) + "k,mode=755";
        if (mount("smalldisk", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) why = "tmpfs cannot be mounted";
        return;
    }
    // Blocks of 1 KB and none kept for root, so that what is free is what every user may take.
    std::string image = dir + ".img";
    // The image lies beside the folder as folder + ".img"; -F lets mke2fs write to a regular file,
    // and kilobytes is the block count because blocks are 1 KB.
    if (_run("mke2fs -q -F -t ext2 -m 0 -b 1024 '" + image + "' " + std::to_string(kilobytes)) != 0)
        why = "mke2fs cannot make an ext2 image";
    else if (_run("mount -o loop '" + image + "' '" + dir + "'") != 0)
        why = "an ext2 image cannot be mounted here (no loop device)";
    else
        chmod(dir.c_str(), 0755);
    // Only a failure removes the image here; after a success it stays until the destructor.
    if (!why.empty()) unlink(image.c_str());
}

SmallDisk::~SmallDisk() {
    if (!mounted()) return;
    // MNT_DETACH detaches at once, even while a file on the disk is still open.
    umount2(dir.c_str(), MNT_DETACH);
    unlink((dir + ".img").c_str());
}

long SmallDisk::freeBytes() const {
    struct statvfs st;
    // f_bavail counts the blocks free to users without privileges; times f_frsize it gives bytes.
    return statvfs(dir.c_str(), &st) == 0 ? (long)(st.f_bavail * st.f_frsize) : -1;
}

long SmallDisk::freeBlocks() const {
    struct statvfs st;
    // f_bfree also counts the blocks kept for root; the ext2 image made with -m 0 keeps none.
    return statvfs(dir.c_str(), &st) == 0 ? (long)st.f_bfree : -1;
}

bool SmallDisk::leave(long bytes) const {
    long fill = freeBytes() - bytes;
    // Already at or below the target, only an exact match counts as success.
    if (fill <= 0) return fill == 0;
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    for (long done = 0; done < fill;) {
        long n = fill - done < (long)block.size() ? fill - done : (long)block.size();
        ssize_t w = write(fd, block.data(), (size_t)n);
        // A full disk ends the loop with a short or failed write rather than an error.
        if (w <= 0) break;
        done += w;
    }
    close(fd);
    // Block rounding and file system metadata keep the free space from landing on bytes exactly,
    // so up to 8192 more is accepted: leave(1000) succeeds with 9000 free but not with 9500.
    return freeBytes() <= bytes + 8192;
}
