// Contents directory files: precomputed tables of contents read by entry index.
//
// Entries come in four sizes: 6 and 8 bytes stored depth-first, 10 and 90 bytes breadth-first. A 90-byte
// entry also carries copies of the element records of its element, its title bearer and the element that
// holds the title text; with the contents-record switch on, reading such an entry puts the copies into the
// book's contents record cache, which element access asks before the record pages.
#include <fcntl.h>
#include <string.h>

#include <string>

#include "base/bio.h"
#include "base/err.h"
#include "base/hash.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strtab.h"
#include "engine/etinternal.h"

namespace {

const char TDR_MARKER[] = "#EDIR TDIR#\n";

// One decoded contents entry.
struct EtTocEntry {
    eid element;
    int level;
    long count;             // subtree entry count (depth-first forms), else 0
    long firstChild;        // decoded first-child index
    int flags;
    eid titleBearer;
    eid container;
};

bool _depthFirst(const _EtBook* b) { return b->tdrEntrySize == 6 || b->tdrEntrySize == 8; }

void _cacheTocRecord(_Et* et, eid element, const unsigned char* record) {
    _EtBook* b = et->book;
    if (element == 0 || element > et->count) return;
    if (HASHfind(b->tocCache, (intptr_t)element)) return;
    if (b->tocCount > ET_TOC_CACHE_MAX) _ETemptyTocCache(et);
    unsigned char* copy = (unsigned char*)OSmalloc(ET_RECORD);
    if (!copy) {
        ERRerrNum(et->err, 8000, "tdir cache");
        return;
    }
    memcpy(copy, record, ET_RECORD);
    if (HASHadd(b->tocCache, (intptr_t)element, copy) != 0) {
        OSfree(copy);
        return;
    }
    b->tocCount++;
}

// Reads entry index of the open contents file; 1, or 0 when the index lies outside the file or the read
// fails. The stream position moves past the entry.
int _ETreadTocEntry(_Et* et, long index, EtTocEntry* entry) {
    _EtBook* b = et->book;
    memset(entry, 0, sizeof(*entry));
    entry->firstChild = -1;
    if (index < 0 || index >= et->tocEntries) return 0;
    int size = b->tdrEntrySize;
    int wanted = (size == 90 && !b->tocSwitch) ? 10 : size;
    unsigned char bytes[90];
    if (BIOmemRead(b->tdr, bytes, wanted, ET_TDR_HEADER + (long)size * index) != wanted) return 0;
    b->tdrPosition = index + 1;
    entry->element = _ETword(bytes);
    switch (size) {
    case 6:
        entry->level = bytes[4];
        entry->count = bytes[5];
        break;
    case 8: {
        uint32_t word = _ETword(bytes + 4);
        entry->level = (int)(word >> 24);
        entry->count = (long)(word & 0xffffff);
        break;
    }
    default:
        entry->firstChild = (long)_ETword(bytes + 4);
        entry->level = bytes[8];
        entry->flags = bytes[9];
        break;
    }
    if (_depthFirst(b)) entry->firstChild = entry->count >= 2 ? index + 1 : -1;
    if (size == 90 && b->tocSwitch) {
        entry->titleBearer = _ETword(bytes + 34);
        entry->container = _ETword(bytes + 62);
        _cacheTocRecord(et, entry->element, bytes + 10);
        _cacheTocRecord(et, entry->titleBearer, bytes + 38);
        _cacheTocRecord(et, entry->container, bytes + 66);
    }
    return 1;
}

bool _hasTdir(_Et* et) {
    if (!_ETisBook(et)) return false;
    if (!et->book->tdr) {
        ERRerrNum(et->err, 6195);
        return false;
    }
    return true;
}

// Number of children of a breadth-first entry: 0 without children, -1 on failure.
long _ETgetTocNumChildren(_Et* et, long index) {
    EtTocEntry entry, next;
    if (!_ETreadTocEntry(et, index, &entry)) return -1;
    if (entry.flags & ET_TOC_NO_CHILDREN) return 0;
    long first = entry.firstChild;
    if (first <= index || first > et->tocEntries) return -1;
    // The children run to the first-child index of the next entry, or to the end of the file.
    long end = index + 1 < et->tocEntries ? (_ETreadTocEntry(et, index + 1, &next) ? next.firstChild : -1)
                                          : et->tocEntries;
    if (end < first || end > et->tocEntries) return -1;
    return end - first;
}

// The first entry in low..high whose element is not below element (binary search over entries sorted by
// element); -1 when every entry's element is below it.
long _ETgetTocClosestIdxToElement(_Et* et, eid element, long low, long high) {
    if (low > high) return -1;
    long upper = high;
    long mid = low;
    EtTocEntry entry;
    while (low <= high) {
        mid = low + (high - low) / 2;
        if (!_ETreadTocEntry(et, mid, &entry)) return -1;
        if (element < entry.element) {
            high = mid - 1;
        } else if (element > entry.element) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    if (entry.element >= element) return mid;
    return mid == upper ? -1 : mid + 1;
}

}  // namespace

void _ETemptyTocCache(_Et* et) {
    if (!et || !et->book || !et->book->tocCache) return;
    _EtBook* b = et->book;
    HASHstartSeq(b->tocCache);
    void* value;
    while (HASHnextSeq(b->tocCache, nullptr, &value)) OSfree(value);
    HASHreset(b->tocCache);
    b->tocCount = 0;
}

int ETopenTdir(_Et* et, const char* name) {
    if (_ETisVirtualDoc(et)) return _ETvdOpenTdir(et, name);
    if (!_ETisBook(et) || !name) return 0;
    _EtBook* b = et->book;
    if (b->tdr && b->tdrName && strcmp(b->tdrName, name) == 0) return 1;
    char path[PATH_BUFSIZE];
    if (!PATHsprintf(path, PATH_TDR, et->dbase, et->name, name)[0]) return 0;
    // A contents file is optional, so a missing one is not reported; one that is there but not a regular
    // file (a FIFO, a device, a directory) is.
    // In the folder the book was opened in: a contents file opened later is one of the same compile.
    std::string relative = std::string("xol/") + name + ".tdr";
    _Bio* stream = BIOnewRegularAt(_ETtdrPool(), b->folder, relative.c_str(), O_RDONLY);
    if (!stream) {
        if (BIOgetError() == BIO_NOT_REGULAR) ERRerrNum(et->err, 2002, path);
        return 0;
    }
    unsigned char header[ET_TDR_HEADER];
    if (BIOmemRead(stream, header, ET_TDR_HEADER, 0) != ET_TDR_HEADER ||
        memcmp(header, TDR_MARKER, ET_MARKER_COMPARED) != 0) {
        ERRerrNum(et->err, 6190, path);
        BIOdestroy(stream);
        return 0;
    }
    uint32_t version = _ETword(header + 16);
    uint32_t size = _ETword(header + 20);
    if (size == 0) size = 6;
    if ((version >> 16) != 1 || (version & 0xffff) >= 5 || (size != 6 && size != 8 && size != 10 && size != 90)) {
        ERRerrNum(et->err, 6190, path);
        BIOdestroy(stream);
        return 0;
    }
    char* copy = strmake(name);
    if (!copy) {
        BIOdestroy(stream);
        return 0;
    }
    long fileSize = BIOsetSeek(stream, 0, 2);
    BIOsetSeek(stream, ET_TDR_HEADER, 0);
    BIOdestroy(b->tdr);
    OSfree(b->tdrName);
    b->tdr = stream;
    b->tdrName = copy;
    b->tdrEntrySize = (int)size;
    b->tdrPosition = 0;
    et->tocEntries = fileSize > ET_TDR_HEADER ? (fileSize - ET_TDR_HEADER) / (long)size : 0;
    b->tocSwitch = 0;
    return 1;
}

void ETcloseTdir(_Et* et) {
    if (_ETisVirtualDoc(et)) return _ETvdCloseTdir(et);
    if (!_ETisBook(et)) return;
    _EtBook* b = et->book;
    BIOdestroy(b->tdr);
    b->tdr = nullptr;
    OSfree(b->tdrName);
    b->tdrName = nullptr;
    et->tocEntries = 0;
}

int _ETgetTocElement(_Et* et, long index, eid* element, eid* titleBearer, int* level, long* firstChild,
                     long* rightSibling, long* leftSibling, long* storedFirstChild) {
    if (_ETisVirtualDoc(et)) return _ETvdGetTocElement(et, index, element, titleBearer, level, firstChild, rightSibling,
                                                      leftSibling, storedFirstChild);
    if (index == -2) {
        if (element) *element = 0;
        if (titleBearer) *titleBearer = 0;
        if (level) *level = 0;
        if (firstChild) *firstChild = 0;
        if (storedFirstChild) *storedFirstChild = 0;
        if (rightSibling) *rightSibling = -1;
        if (leftSibling) *leftSibling = -1;
        return 1;
    }
    if (!_hasTdir(et)) return 0;
    _EtBook* b = et->book;
    if (index == -1) index = b->tdrPosition;
    if (element) *element = 0;
    if (titleBearer) *titleBearer = 0;
    if (level) *level = 0;
    if (firstChild) *firstChild = -1;
    if (rightSibling) *rightSibling = -1;
    if (leftSibling) *leftSibling = -1;
    if (storedFirstChild) *storedFirstChild = -1;
    EtTocEntry entry;
    if (!_ETreadTocEntry(et, index, &entry)) return 0;
    if (element) *element = entry.element;
    if (titleBearer) *titleBearer = entry.titleBearer;
    if (level) *level = entry.level;
    if (storedFirstChild) *storedFirstChild = entry.firstChild;
    bool depthFirst = _depthFirst(b);
    if (firstChild) {
        long child = (entry.flags & ET_TOC_NO_CHILDREN) ? -1 : entry.firstChild;
        // A child lies after its parent and inside the file.
        if (child != -1 && (child <= index || child >= et->tocEntries)) child = -1;
        *firstChild = child;
    }
    if (rightSibling) {
        if (!depthFirst) {
            if (!(entry.flags & ET_TOC_LAST_SIBLING) && index + 1 < et->tocEntries) *rightSibling = index + 1;
        } else if (entry.count > 0) {
            EtTocEntry next;
            if (_ETreadTocEntry(et, index + entry.count, &next) && next.level == entry.level)
                *rightSibling = index + entry.count;
        }
    }
    if (leftSibling) {
        EtTocEntry previous;
        if (!depthFirst) {
            if (index > 0 && _ETreadTocEntry(et, index - 1, &previous) && !(previous.flags & ET_TOC_LAST_SIBLING))
                *leftSibling = index - 1;
        } else {
            for (long i = index - 1; i >= 0; i--) {
                if (!_ETreadTocEntry(et, i, &previous) || previous.level < entry.level) break;
                if (previous.level == entry.level) {
                    *leftSibling = i;
                    break;
                }
            }
        }
    }
    return 1;
}

int ETgetTocElement(_Et* et, long index, eid* element, int* level) {
    return _ETgetTocElement(et, index, element, nullptr, level, nullptr, nullptr, nullptr, nullptr);
}

long ETgetTocFirstChild(_Et* et, long index) {
    long child = -1;
    if (!_ETgetTocElement(et, index, nullptr, nullptr, nullptr, &child, nullptr, nullptr, nullptr)) return -1;
    return child;
}

long ETgetTocRightSibling(_Et* et, long index) {
    long sibling = -1;
    if (!_ETgetTocElement(et, index, nullptr, nullptr, nullptr, nullptr, &sibling, nullptr, nullptr)) return -1;
    return sibling;
}

long ETgetTocLeftSibling(_Et* et, long index) {
    long sibling = -1;
    if (!_ETgetTocElement(et, index, nullptr, nullptr, nullptr, nullptr, nullptr, &sibling, nullptr)) return -1;
    return sibling;
}

eid ETgetTitleBearer(_Et* et, long index) {
    eid bearer = 0;
    if (!_ETgetTocElement(et, index, nullptr, &bearer, nullptr, nullptr, nullptr, nullptr, nullptr)) return 0;
    return bearer;
}

int EToptimalTocTraversalOrder(_Et* et) {
    if (_ETisVirtualDoc(et)) return _ETvdOptimalTocTraversalOrder(et);
    return _ETisBook(et) && et->book->tdr && _depthFirst(et->book) ? 1 : 0;
}

int ETtocTitleBearersAreCached(_Et* et) {
    if (_ETisVirtualDoc(et)) return _ETvdTocTitleBearersAreCached(et);
    return _ETisBook(et) && et->book->tdr && et->book->tdrEntrySize == 90 ? 1 : 0;
}

void ETenableTocCache(_Et* et, int flag) {
    if (_ETisVirtualDoc(et)) return _ETvdEnableTocCache(et, flag);
    if (_ETisBook(et)) et->book->tocSwitch = flag ? 1 : 0;
}

long ETgetTocRootIdx(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdGetTocRootIdx(et, element);
    if (!_hasTdir(et)) return -1;
    EtTocEntry entry;
    if (!_ETreadTocEntry(et, 0, &entry)) return -1;
    if (entry.element >= element) return 0;
    eid last = ETgetLast(et, element);
    if (last == 0) return -1;
    long entries = et->tocEntries;
    if (_depthFirst(et->book)) {
        long idx = _ETgetTocClosestIdxToElement(et, element, 0, entries - 1);
        if (idx < 0 || !_ETreadTocEntry(et, idx, &entry)) return -1;
        return entry.element <= last ? idx : -1;
    }
    // Breadth-first: search the top entries, then descend into the children of the entry before the
    // closest one, whose subtree may hold the element. Each range lies after the previous one.
    long low = 0;
    long high = entry.flags & ET_TOC_NO_CHILDREN ? -1 : entry.firstChild;
    if (high <= 0 || high > entries) {
        // Entry 0 gives no bound: the top entries end at the first one marked as the last sibling.
        high = 0;
        while (high < entries && _ETreadTocEntry(et, high, &entry) && !(entry.flags & ET_TOC_LAST_SIBLING)) high++;
        high = high < entries ? high + 1 : entries;
    }
    for (;;) {
        long idx = _ETgetTocClosestIdxToElement(et, element, low, high - 1);
        if (idx >= 0) {
            if (!_ETreadTocEntry(et, idx, &entry)) return -1;
            if (entry.element <= last) return idx;
        }
        long parent = idx < 0 ? high - 1 : idx - 1;
        if (parent < low) return -1;
        long children = _ETgetTocNumChildren(et, parent);
        if (children <= 0 || !_ETreadTocEntry(et, parent, &entry)) return -1;
        long first = entry.firstChild;
        if (first <= parent || first < high || first + children > entries) return -1;
        low = first;
        high = first + children;
    }
}

void ETreleaseTocContainer(_Et* et, eid element) {
    if (_ETisVirtualDoc(et)) return _ETvdReleaseTocContainer(et, element);
    if (!_ETisBook(et)) return;
    _EtBook* b = et->book;
    void* copy = HASHfind(b->tocCache, (intptr_t)element);
    if (!copy) return;
    HASHdelete(b->tocCache, (intptr_t)element);
    OSfree(copy);
    b->tocCount--;
}

void ETreleaseTocTitleBearer(_Et* et, eid element) {
    ETreleaseTocContainer(et, element);
    ETreleaseTocContainer(et, element + 1);
}
