// Which compile of a book a collection index holds: the files a book's entry is made from (the book's own
// full-text index; for a virtual document, its file and its books' indexes), known by what they are (their
// size and the digest of their bytes), so that a later search knows a book compiled again (or added) since
// the index was built without trusting a name or a clock.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "engine/dilint.h"
#include "engine/et.h"

namespace {

// Sub-books of virtual documents are followed this deep (a virtual document naming itself ends there).
const int kDilBookDepth = 8;

uint64_t _DILbkLoad(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

uint64_t _DILbkMix(uint64_t h, uint64_t v) {
    h ^= v * 0x9E3779B97F4A7C15ULL;
    h = (h << 27) | (h >> 37);
    return h * 0xC2B2AE3D27D4EB4FULL + 0x165667B19E3779F9ULL;
}

uint64_t _DILbkFinish(uint64_t h, uint64_t length) {
    h ^= length;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

// The digest of a file's bytes, read from its descriptor: 0, or the read's error. The time a record base
// holds in its header (bytes 12 to 15 after "IBASE***": when its writer closed it) is not what the file
// holds, and is read as zeros, so that an index written again with the same records has the same digest.
int _DILbkDigest(int fd, uint64_t* digest, uint64_t* length) {
    static unsigned char buffer[1 << 16];
    uint64_t h = 0x6A09E667F3BCC908ULL, total = 0;
    size_t carry = 0;  // bytes of an incomplete word kept at the buffer's start
    for (;;) {
        ssize_t n = pread(fd, buffer + carry, sizeof buffer - carry, (off_t)total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (total == 0 && n >= 16 && memcmp(buffer, "IBASE***", 8) == 0) memset(buffer + 12, 0, 4);
        total += (uint64_t)n;
        size_t have = carry + (size_t)n, whole = have - have % 8;
        for (size_t i = 0; i < whole; i += 8) h = _DILbkMix(h, _DILbkLoad(buffer + i, 8));
        carry = have - whole;
        memmove(buffer, buffer + whole, carry);
    }
    if (carry) h = _DILbkMix(h, _DILbkLoad(buffer, carry));
    *digest = _DILbkFinish(h, total);
    *length = total;
    return 0;
}

void _DILbkPut(std::string* out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out->push_back((char)(unsigned char)(v >> (8 * i)));
}

int _DILbkCollect(const std::string& top, const std::string& dbase, const std::string& book, bool digest,
                  int depth, std::vector<_DilBookFile>* files, std::string* problem) {
    auto fail = [&](int error, const std::string& path, const char* why = nullptr) {
        if (problem) *problem = path + ": " + (why ? why : strerror(error));
        return error;
    };
    std::string bookDir = dbase + "/books/" + book;
    // The files are opened in the book's folder as it was opened here: a compile that puts another folder in
    // its place meanwhile is not mixed in. A virtual-document file of the name comes first, as for an open.
    int folder = OSopenFolder(AT_FDCWD, bookDir.c_str());
    if (folder < 0) return fail(errno, bookDir);
    std::string vdd = book + ".vdd";
    struct stat st;
    bool isVirtual = fstatat(folder, vdd.c_str(), &st, 0) == 0;
    if (!isVirtual && errno != ENOENT) {
        int error = errno;
        OSclose(folder);
        return fail(error, bookDir + "/" + vdd);
    }
    // The files the entry is made from, and those that must be readable for the book to be searched at all
    // (its element directory, text and tag names: read, not kept, since a compile writes its date in them).
    std::vector<std::pair<std::string, bool>> names;  // name in the book's folder, kept
    if (isVirtual) {
        names.push_back({vdd, true});
    } else {
        for (const char* ext : {".edr", ".dat", ".tag"}) names.push_back({"xol/" + book + ext, false});
        names.push_back({"index/index.dat", true});
        names.push_back({"index/vocab.dat", true});
    }
    for (const auto& name : names) {
        std::string path = bookDir + "/" + name.first;
        int fd = OSopenRegularAt(folder, name.first.c_str());
        if (fd < 0) {
            int error = errno;
            OSclose(folder);
            return fail(error, path, error == EINVAL ? "it is not a regular file" : nullptr);
        }
        _DilBookFile f;
        // Named below the collection asked about, or whole for a sub-book of another collection.
        f.name = (dbase == top ? "" : dbase + "/") + "books/" + book + "/" + name.first;
        struct stat fs;
        int error = fstat(fd, &fs) == 0 ? 0 : errno;
        if (!error) {
            f.size = (uint64_t)fs.st_size;
            f.modified = (int64_t)fs.st_mtim.tv_sec;
            f.modifiedNs = (uint32_t)fs.st_mtim.tv_nsec;
            if (digest && name.second) error = _DILbkDigest(fd, &f.digest, &f.size);
        }
        OSclose(fd);
        if (error) {
            OSclose(folder);
            return fail(error, path);
        }
        if (name.second) files->push_back(f);
    }
    OSclose(folder);
    if (!isVirtual || depth >= kDilBookDepth) return 0;
    // A virtual document: the files of its sub-books, as the document names them now.
    _Et* et = ETnew(dbase.c_str(), book.c_str());
    if (!et) return fail(EIO, bookDir + "/" + vdd, "its books cannot be opened");
    int n = ETgetVdSize(et);
    std::vector<_Et*> handles((size_t)(n > 0 ? n : 0));
    std::vector<const char*> dbases(handles.size()), subNames(handles.size());
    std::vector<std::pair<std::string, std::string>> subs;
    if (n > 0 && ETgetSubdocs(et, handles.data(), dbases.data(), subNames.data()))
        for (int i = 0; i < n; i++)
            subs.emplace_back(dbases[(size_t)i] ? dbases[(size_t)i] : dbase, subNames[(size_t)i] ? subNames[(size_t)i] : "");
    ETdestroy(et);
    for (const auto& s : subs) {
        int error = _DILbkCollect(top, s.first, s.second, digest, depth + 1, files, problem);
        if (error) return error;
    }
    return 0;
}

}  // namespace

int _DILbookFiles(const char* dbase, const char* book, bool digest, std::vector<_DilBookFile>* files,
                  std::string* problem) {
    files->clear();
    if (!dbase || !book || !*book) return EINVAL;
    return _DILbkCollect(dbase, dbase, book, digest, 0, files, problem);
}

std::string _DILencodeBookFiles(const std::vector<_DilBookFile>& files) {
    // Layout (big-endian): the layout's number (1, 4 bytes) and the number of files (4); each file: its
    // name's length (4) and name, its size (8) and digest (8).
    std::string out;
    _DILbkPut(&out, 1, 4);
    _DILbkPut(&out, files.size(), 4);
    for (const _DilBookFile& f : files) {
        _DILbkPut(&out, f.name.size(), 4);
        out += f.name;
        _DILbkPut(&out, f.size, 8);
        _DILbkPut(&out, f.digest, 8);
    }
    return out;
}

bool _DILdecodeBookFiles(const char* data, int length, std::vector<_DilBookFile>* files) {
    files->clear();
    const unsigned char* p = (const unsigned char*)data;
    size_t at = 0, size = length > 0 ? (size_t)length : 0;
    bool ok = true;
    auto get = [&](int bytes) -> uint64_t {
        if (!ok || size - at < (size_t)bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++) v = (v << 8) | p[at++];
        return v;
    };
    if (!data || get(4) != 1) return false;
    uint64_t n = get(4);
    // Every file takes at least 20 bytes: a count beyond what the data holds is damage.
    if (!ok || n > (size - at) / 20) return false;
    for (uint64_t i = 0; i < n && ok; i++) {
        _DilBookFile f;
        uint64_t nameLength = get(4);
        if (!ok || nameLength > size - at) return false;
        f.name.assign((const char*)p + at, (size_t)nameLength);
        at += (size_t)nameLength;
        f.size = get(8);
        f.digest = get(8);
        files->push_back(f);
    }
    return ok && at == size;
}
