// A small file system of a test's own, to be filled up: as root, in a mount namespace of the test process's
// own, a tmpfs (whose files take a reservation of blocks, fallocate) or an ext2 file system in an image file
// (whose files take none), mounted on a folder for as long as the object lives.
#ifndef TAVORIN_TESTS_SMALLDISK_H
#define TAVORIN_TESTS_SMALLDISK_H

#include <string>

struct SmallDisk {
    enum Kind { TMPFS, EXT2 };
    // Mounts a file system of the kind and of about `kilobytes` on dir (made when missing). As a user, or
    // where root cannot (no loop device for the image), nothing is mounted and `why` says why.
    SmallDisk(const std::string& dir, Kind kind, long kilobytes);
    ~SmallDisk();
    bool mounted() const { return why.empty(); }
    // The bytes that its files may still take, and the blocks still free (what a test compares before
    // and after, to see that nothing stayed reserved).
    long freeBytes() const;
    long freeBlocks() const;
    // Writes a filler file into it (dir/filler) that leaves about `bytes` free; true when it did.
    bool leave(long bytes) const;
    std::string dir, why;
};

#endif
