// Which compile of a book a collection index holds: the files a book's entry is made from (the book's own
// full-text index; for a virtual document, its file and its books' indexes), known by what they are (their
// size and the digest of their bytes) and by which file they are on the disk (inode and change time), so
// that a later search knows a book compiled again (or added) since the index was built without trusting a
// name or a clock, and knows a book left as it was at the cost of a look at its files.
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

// Whether the file name of a folder held open is a regular file that can be read: 0 with *st filled, or
// the error (EINVAL: it is not a regular file). Looked at, not opened.
int _DILbkLook(int folder, const char* name, struct stat* st) {
    if (fstatat(folder, name, st, 0) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return EINVAL;
    return faccessat(folder, name, R_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Whether the record's file at place i has the name and size of the file now there but is not the very
// same file: its digest is then what tells.
bool _DILbkNeedsDigest(const _DilBookRecord* record, size_t i, const _DilBookFile& now) {
    if (!record) return true;
    if (i >= record->files.size()) return false;
    const _DilBookFile& then = record->files[i];
    return then.name == now.name && then.size == now.size && !_DILsameFile(now, then);
}

void _DILbkIdentity(const struct stat& st, _DilBookFile* f) {
    f->inode = (uint64_t)st.st_ino;
    f->changed = (int64_t)st.st_ctim.tv_sec;
    f->changedNs = (uint32_t)st.st_ctim.tv_nsec;
}

// Whether every user (its owner, its group and the others) can search the folder name of a folder held
// open ("." for that folder).
bool _DILbkSearchable(int folder, const char* name) {
    struct stat st;
    const mode_t all = S_IXUSR | S_IXGRP | S_IXOTH;
    return fstatat(folder, name, &st, 0) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & all) == all;
}

int _DILbkCollect(const std::string& top, const std::string& dbase, const std::string& book,
                  const _DilBookRecord* record, int depth, _DilBookRecord* now, std::string* problem) {
    auto fail = [&](int error, const std::string& path, const char* why = nullptr) {
        if (problem) *problem = path + ": " + (why ? why : strerror(error));
        return error;
    };
    std::string bookDir = dbase + "/books/" + book;
    // The files are looked at in the book's folder as it was opened here: a compile that puts another
    // folder in its place meanwhile is not mixed in. A virtual-document file of the name comes first, as
    // for an open.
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
    // A build takes the book's folder, and whether every user reaches the files (its own collection's).
    bool building = !record;
    if (building) {
        if (depth == 0) {
            now->open = dbase == top && _DILbkSearchable(AT_FDCWD, (dbase + "/books").c_str());
            if (!isVirtual && fstat(folder, &st) == 0) _DILbkIdentity(st, &now->folder);
        }
        if (dbase != top || !_DILbkSearchable(folder, ".")) now->open = false;
    }
    // The files the entry is made from, and those that must be readable for the book to be searched at all
    // (its element directory, text and tag names: looked at, not kept, since a compile writes its date in
    // them).
    std::vector<std::pair<std::string, bool>> names;  // name in the book's folder, kept
    if (isVirtual) {
        names.push_back({vdd, true});
    } else {
        for (const char* ext : {".edr", ".dat", ".tag"}) names.push_back({"xol/" + book + ext, false});
        names.push_back({"index/index.dat", true});
        names.push_back({"index/vocab.dat", true});
        if (building && (!_DILbkSearchable(folder, "xol") || !_DILbkSearchable(folder, "index"))) now->open = false;
    }
    for (const auto& name : names) {
        std::string path = bookDir + "/" + name.first;
        struct stat fs;
        int error = _DILbkLook(folder, name.first.c_str(), &fs);
        if (error) {
            OSclose(folder);
            return fail(error, path, error == EINVAL ? "it is not a regular file" : nullptr);
        }
        const mode_t all = S_IRUSR | S_IRGRP | S_IROTH;
        if (building && (fs.st_mode & all) != all) now->open = false;
        if (!name.second) continue;
        _DilBookFile f;
        // Named below the collection asked about, or whole for a sub-book of another collection.
        f.name = (dbase == top ? "" : dbase + "/") + "books/" + book + "/" + name.first;
        f.size = (uint64_t)fs.st_size;
        _DILbkIdentity(fs, &f);
        f.modified = (int64_t)fs.st_mtim.tv_sec;
        f.modifiedNs = (uint32_t)fs.st_mtim.tv_nsec;
        if (_DILbkNeedsDigest(record, now->files.size(), f)) {
            // Read from the file opened now; the size read is the one that counts.
            int fd = OSopenRegularAt(folder, name.first.c_str());
            error = fd < 0 ? errno : 0;
            if (!error && fstat(fd, &fs) == 0) _DILbkIdentity(fs, &f);
            if (!error) error = _DILbkDigest(fd, &f.digest, &f.size);
            if (fd >= 0) OSclose(fd);
            if (error) {
                OSclose(folder);
                return fail(error, path, error == EINVAL ? "it is not a regular file" : nullptr);
            }
        }
        now->files.push_back(f);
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
        int error = _DILbkCollect(top, s.first, s.second, record, depth + 1, now, problem);
        if (error) return error;
    }
    return 0;
}

void _DILbkPutIdentity(std::string* out, const _DilBookFile& f) {
    _DILbkPut(out, f.inode, 8);
    _DILbkPut(out, (uint64_t)f.changed, 8);
    _DILbkPut(out, f.changedNs, 4);
}

// Big-endian fields read from a record's data, never past its end.
struct _DilBkReader {
    const unsigned char* p;
    size_t at, size;
    bool ok;
    uint64_t get(int bytes) {
        if (!ok || size - at < (size_t)bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++) v = (v << 8) | p[at++];
        return v;
    }
    void identity(_DilBookFile* f) {
        f->inode = get(8);
        f->changed = (int64_t)get(8);
        f->changedNs = (uint32_t)get(4);
    }
};

}  // namespace

int _DILbookFiles(const char* dbase, const char* book, const _DilBookRecord* record, _DilBookRecord* now,
                  std::string* problem) {
    *now = _DilBookRecord();
    if (!dbase || !book || !*book) return EINVAL;
    return _DILbkCollect(dbase, dbase, book, record, 0, now, problem);
}

bool _DILsameFile(const _DilBookFile& now, const _DilBookFile& then) {
    return then.inode != 0 && now.inode == then.inode && now.size == then.size && now.changed == then.changed &&
           now.changedNs == then.changedNs;
}

int _DILfolderNow(const std::string& path, _DilBookFile* folder) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    _DILbkIdentity(st, folder);
    return 0;
}

std::string _DILencodeBookFiles(const _DilBookRecord& record) {
    // Layout (big-endian): the layout's number (2, 4 bytes), flags (4: 1, open to every user), the book
    // folder's inode number (8) and change time (seconds 8, nanoseconds 4), the number of files (4); each
    // file: its name's length (4) and name, its size (8) and digest (8), its inode number and change time
    // (as the folder's). Layout 1 had no flags, no folder, and no inode number and change time of a file.
    std::string out;
    _DILbkPut(&out, 2, 4);
    _DILbkPut(&out, record.open ? 1 : 0, 4);
    _DILbkPutIdentity(&out, record.folder);
    _DILbkPut(&out, record.files.size(), 4);
    for (const _DilBookFile& f : record.files) {
        _DILbkPut(&out, f.name.size(), 4);
        out += f.name;
        _DILbkPut(&out, f.size, 8);
        _DILbkPut(&out, f.digest, 8);
        _DILbkPutIdentity(&out, f);
    }
    return out;
}

bool _DILdecodeBookFiles(const char* data, int length, _DilBookRecord* record) {
    *record = _DilBookRecord();
    _DilBkReader r{(const unsigned char*)data, 0, length > 0 ? (size_t)length : 0, data != nullptr};
    uint64_t layout = r.get(4);
    if (layout != 1 && layout != 2) return false;
    if (layout == 2) {
        record->open = (r.get(4) & 1) != 0;
        r.identity(&record->folder);
    }
    uint64_t n = r.get(4);
    // Every file takes at least 20 bytes (40 in layout 2): a count beyond what the data holds is damage.
    if (!r.ok || n > (r.size - r.at) / (layout == 1 ? 20 : 40)) return false;
    for (uint64_t i = 0; i < n && r.ok; i++) {
        _DilBookFile f;
        uint64_t nameLength = r.get(4);
        if (!r.ok || nameLength > r.size - r.at) return false;
        f.name.assign((const char*)r.p + r.at, (size_t)nameLength);
        r.at += (size_t)nameLength;
        f.size = r.get(8);
        f.digest = r.get(8);
        if (layout == 2) r.identity(&f);
        record->files.push_back(f);
    }
    return r.ok && r.at == r.size;
}

std::string _DILencodeCollection(const _DilBookFile& books, bool allOpen) {
    // Layout: its number (1, 4 bytes), flags (4: 1, every book added open to every user), the books
    // folder's inode number and change time (as in a book's record).
    std::string out;
    _DILbkPut(&out, 1, 4);
    _DILbkPut(&out, allOpen ? 1 : 0, 4);
    _DILbkPutIdentity(&out, books);
    return out;
}

bool _DILdecodeCollection(const char* data, int length, _DilBookFile* books, bool* allOpen) {
    *books = _DilBookFile();
    _DilBkReader r{(const unsigned char*)data, 0, length > 0 ? (size_t)length : 0, data != nullptr};
    if (r.get(4) != 1) return false;
    *allOpen = (r.get(4) & 1) != 0;
    r.identity(books);
    return r.ok && r.at == r.size && books->inode != 0;
}
