// The revision of a book compiled again. See mkrevision.h.
#include "mkrevision.h"

#include <string.h>

#include <string>

#include "base/os.h"
#include "engine/et.h"

namespace {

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

}  // namespace

long MKBOOKrevision(const char* dbase, const char* staged, const char* book, long given, bool* changed) {
    if (changed) *changed = false;
    std::string old = std::string(dbase) + "/books/" + book + "/xol/" + book + ".edr";
    if (OSfile(old.c_str()) != OS_FILE_FILE) return given;
    _Et* before = ETnew(dbase, book);
    _Et* now = before ? ETnew(staged, book) : nullptr;
    long revision = given;
    if (before && now) {
        revision = ETgetRevision(before, 0);
        if (!_sameTree(before, now)) {
            // Never 0, which a reader takes for a book that does not say its revision.
            revision = revision >= 4294967295L ? 1 : revision + 1;
            if (changed) *changed = true;
        }
    }
    ETdestroy(now);
    ETdestroy(before);
    return revision;
}
