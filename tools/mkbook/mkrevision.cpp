// The revision of a book compiled again. See mkrevision.h.
#include "mkrevision.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/os.h"
#include "engine/et.h"

namespace {

const char kMarker[] = "#EDIR REVS#\n";
const long kMaxRevision = 4294967295L;

std::string revisionsFile(const char* dbase, const char* book) {
    return std::string(dbase) + "/books/" + book + "/xol/" + book + ".revs";
}

// Whether two books hold the same element tree: as many elements, each of the same short type under the
// parent of the same number.
bool _sameTree(_Et* a, _Et* b) {
    eid rootA = ETgetRoot(a), rootB = ETgetRoot(b);
    if (rootA != rootB) return false;
    eid last = ETgetLast(a, rootA);
    if (last != ETgetLast(b, rootB)) return false;
    for (eid e = rootA; e <= last; e++) {
        if (ETgetParent(a, e) != ETgetParent(b, e)) return false;
        const char* ta = ETgetShortType(a, e);
        const char* tb = ETgetShortType(b, e);
        if (!ta || !tb ? ta != tb : strcmp(ta, tb) != 0) return false;
    }
    return true;
}

// A digest of what _sameTree compares: FNV-1a over the number of the last element and, for each element,
// its parent's number and its short type name with its terminator (a missing name as an empty one).
uint64_t _digest(_Et* et) {
    uint64_t h = 14695981039346656037ULL;
    auto mix = [&h](const void* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= ((const unsigned char*)bytes)[i];
            h *= 1099511628211ULL;
        }
    };
    auto number = [&mix](uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; i++) b[i] = (unsigned char)(v >> (56 - 8 * i));
        mix(b, sizeof b);
    };
    eid root = ETgetRoot(et), last = ETgetLast(et, root);
    number(last);
    for (eid e = root; e <= last; e++) {
        number(ETgetParent(et, e));
        const char* type = ETgetShortType(et, e);
        mix(type ? type : "", strlen(type ? type : "") + 1);
    }
    return h;
}

// Reads the list of earlier trees of the book in place; a missing list holds none. False, with *why the
// reason, when it cannot be read or is not such a list: *out then holds the lines read before the damage.
// Something that stands at its name and cannot be read (a link that leads nowhere too) is no missing list.
bool _readRevisions(const std::string& path, std::vector<std::pair<long, uint64_t>>* out, std::string* why) {
    long size = 0;
    char* text = OSreadRegularFile(path.c_str(), 16L * 1024 * 1024, &size);
    if (!text) {
        int failure = errno;
        struct stat st;
        bool standsThere = lstat(path.c_str(), &st) == 0;
        if (failure == ENOENT && !standsThere) return true;
        *why = failure == EINVAL ? "it is not a regular file"
               : failure == ENOENT ? "it is a link that leads nowhere"
                                   : strerror(failure);
        return false;
    }
    bool ok = size >= (long)strlen(kMarker) && memcmp(text, kMarker, strlen(kMarker)) == 0 &&
              (long)strlen(text) == size;
    for (const char* at = text + strlen(kMarker); ok && *at;) {
        char* end = nullptr;
        errno = 0;
        long revision = *at >= '0' && *at <= '9' ? strtol(at, &end, 10) : -1;
        ok = revision >= 0 && revision <= kMaxRevision && errno == 0 && *end == ' ';
        if (!ok) break;
        at = end + 1;
        uint64_t digest = 0;
        int digits = 0;
        for (; digits < 16 && ((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f')); digits++, at++)
            digest = digest << 4 | (uint64_t)(*at <= '9' ? *at - '0' : *at - 'a' + 10);
        ok = digits == 16 && *at == '\n';
        if (ok) {
            out->emplace_back(revision, digest);
            at++;
        }
    }
    OSfree(text);
    if (!ok)
        *why = size == 0 ? "it is empty, where a list of the book's earlier compiles begins \"#EDIR REVS#\""
                         : "it is not, or no longer whole, a list of the book's earlier compiles (\"#EDIR REVS#\" and "
                           "lines \"REVISION DIGEST\")";
    return ok;
}

// A revision no tree in `used` has: one more than the highest, or the lowest free one above 0 when the
// highest is the header's largest (0 is left out: a reader takes it for a book that does not say).
long _fresh(const std::set<long>& used) {
    long top = used.empty() ? 0 : *used.rbegin();
    if (top < kMaxRevision) return top + 1;
    long n = 1;
    while (used.count(n)) n++;
    return n;
}

}  // namespace

bool MKBOOKrevision(const char* dbase, int staged, const char* shown, const char* book, long given,
                    bool explicitly, MkRevision* result) {
    *result = MkRevision();
    result->revision = given;
    std::string old = std::string(dbase) + "/books/" + book + "/xol/" + book + ".edr";
    if (OSfile(old.c_str()) != OS_FILE_FILE) return true;  // a first compile
    std::vector<std::pair<long, uint64_t>> trees;
    std::string list = revisionsFile(dbase, book), why;
    _Et* before = ETnew(dbase, book);
    // A list that cannot be read would let a new tree take a number an earlier one had: only the author's
    // own number goes past it, and the list is written anew from what is known (the lines read before the
    // damage, the book replaced).
    if (!_readRevisions(list, &trees, &why)) {
        if (!explicitly) {
            std::string present = before ? " (" + std::to_string(ETgetRevision(before, 0)) + " now)" : "";
            fprintf(stderr,
                    "mkbook: cannot read the revisions of the book's earlier compiles in %s: %s; no book written. "
                    "Give the revision with -revision N: the book's present revision%s when its elements are "
                    "unchanged, else a number none of its compiles had; the list is then written anew\n",
                    list.c_str(), why.c_str(), present.c_str());
            ETdestroy(before);
            return false;
        }
        fprintf(stderr, "mkbook: %s cannot be read (%s): -revision %ld is taken, and the list is written anew "
                        "from what could be read of it and the book replaced\n", list.c_str(), why.c_str(), given);
    }
    // Without the revision of the book replaced, a new tree could be given the number it has.
    if (!before && !explicitly) {
        fprintf(stderr, "mkbook: cannot read the book replaced, %s/books/%s, whose revision decides this "
                        "one's (-revision N sets it)\n", dbase, book);
        return false;
    }
    _Et* now = ETnewInFolder(staged, dbase, book);
    if (!now) {
        ETdestroy(before);
        fprintf(stderr, "mkbook: cannot read the book just written in %s\n", shown);
        return false;
    }
    uint64_t digest = _digest(now);
    bool same = false;
    // The book replaced, when it can be read, is one of the trees: its header holds its revision, which no
    // other tree keeps.
    if (before) {
        long current = ETgetRevision(before, 0);
        trees.erase(std::remove_if(trees.begin(), trees.end(),
                                   [current](const std::pair<long, uint64_t>& t) { return t.first == current; }),
                    trees.end());
        trees.emplace_back(current, _digest(before));
        same = _sameTree(before, now);
        if (same) result->revision = current;
    }
    if (!same) {
        // The number the tree was given last, when it had any.
        auto had = std::find_if(trees.rbegin(), trees.rend(),
                                [digest](const std::pair<long, uint64_t>& t) { return t.second == digest; });
        if (had != trees.rend()) {
            result->how = MkRevision::Earlier;
            result->revision = had->first;
        } else if (!trees.empty()) {
            std::set<long> used;
            for (const auto& t : trees) used.insert(t.first);
            result->how = MkRevision::New;
            result->revision = _fresh(used);
        }
    }
    if (explicitly) result->revision = given;
    // The staged tree's number now names it alone; every other number stays taken by the tree it named
    // (the staged tree's own earlier numbers too, after an explicit -revision), in the order given.
    long mine = result->revision;
    for (const auto& t : trees)
        if (t.first != mine) result->earlier.push_back(t);
    ETdestroy(now);
    ETdestroy(before);
    return true;
}

bool MKBOOKwriteRevisions(int staged, const char* shown, const char* book, const MkRevision& result) {
    if (result.earlier.empty()) return true;
    std::string relative = std::string("xol/") + book + ".revs", path = std::string(shown) + "/" + relative;
    FILE* f = OSfopenRegularModeAt(staged, relative.c_str(), "wb");
    bool ok = f && fputs(kMarker, f) >= 0;
    for (const auto& t : result.earlier) {
        if (!ok) break;
        ok = fprintf(f, "%ld %016" PRIx64 "\n", t.first, t.second) > 0;
    }
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "mkbook: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return ok;
}
