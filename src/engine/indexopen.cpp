// Full-text index: opening, records, word lookups and the vocabulary.
//
// Damaged files are refused with a numbered message, never read past their end: a record whose length does
// not match its group counts gives 6385; a record whose hits are out of order is put in order; vocabulary
// lines are read at most 1024 key bytes at a time and the bisection always narrows its interval.
//
// Wrap marks: each mark names the element at which the writer's 16-bit positions started again. Every hit
// of a later element gains 0x8000 per mark passed. Hits of the mark's own element gain it when their stored
// position is below 0x4000 (they lie after the wrap) and not otherwise (they lie before it), each hit on its
// own, and the list is put back in order, so an element holding words on both sides of the wrap keeps them
// in their true order.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/chartab.h"
#include "base/err.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "base/wild.h"
#include "engine/ibase.h"
#include "engine/indexint.h"

namespace {

const char kTag[8] = "INDEX**";
const int kVocabKeyMax = 1024;

bool _isDirectory(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t _be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

bool _sorted(const _IndexQuery* q) {
    for (long i = 1; i < q->count; i++) {
        const _IndexHit& a = q->hits[i - 1];
        const _IndexHit& b = q->hits[i];
        if (b.element < a.element || (b.element == a.element && b.position < a.position)) return false;
    }
    return true;
}

// Puts the hits in order. Records hold them in element order; within an element that the writer's
// positions wrapped in, they may come in text order (the wrapped positions last), so only such runs are
// sorted unless the elements themselves are out of order.
void _sort(_IndexQuery* q, int elementsKnownInOrder = 0) {
    if (!elementsKnownInOrder && _sorted(q)) return;
    bool elementsInOrder = true;
    if (!elementsKnownInOrder)
        for (long i = 1; i < q->count && elementsInOrder; i++) elementsInOrder = q->hits[i - 1].element <= q->hits[i].element;
    if (elementsInOrder) {
        for (long i = 0; i < q->count;) {
            long j = i + 1;
            bool inOrder = true;
            while (j < q->count && q->hits[j].element == q->hits[i].element) {
                if (q->hits[j].position < q->hits[j - 1].position) inOrder = false;
                j++;
            }
            if (!inOrder)
                std::sort(q->hits + i, q->hits + j, [](const _IndexHit& a, const _IndexHit& b) { return a.position < b.position; });
            i = j;
        }
        return;
    }
    std::stable_sort(q->hits, q->hits + q->count, [](const _IndexHit& a, const _IndexHit& b) {
        return a.element < b.element || (a.element == b.element && a.position < b.position);
    });
}

// Where decoding a record stands: the next hit to fill and the order seen so far.
struct DecodeState {
    _IndexHit* hits;
    long k;
    uint32_t lastElement, lastPosition;
    bool elementsInOrder;
    std::vector<long>* unordered;  // hits at which an element's positions went down
};

// Decodes n entries of a group whose element ids take W bytes (then 2 bytes of position).
template <int W>
inline void _decodeEntries(const unsigned char* p, long n, DecodeState& st) {
    _IndexHit* out = st.hits + st.k;
    uint32_t lastE = st.lastElement, lastP = st.lastPosition;
    bool inOrder = st.elementsInOrder;
    for (long i = 0; i < n; i++, p += W + 2) {
        uint32_t e = p[0];
        if (W > 1) e = (e << 8) | p[1];
        if (W > 2) e = (e << 8) | p[2];
        if (W > 3) e = (e << 8) | p[3];
        uint32_t position = ((uint32_t)p[W] << 8) | p[W + 1];
        if (e <= lastE) {
            if (e < lastE)
                inOrder = false;
            else if (position < lastP)
                st.unordered->push_back(st.k + i);
        }
        lastE = e;
        lastP = position;
        out[i].element = e;
        out[i].position = position;
        out[i].length = 1;
    }
    st.k += n;
    st.lastElement = lastE;
    st.lastPosition = lastP;
    st.elementsInOrder = inOrder;
}

}  // namespace

// After a failed open: a file of the index that is there but is not a regular file (a FIFO, a device, a
// directory) is never read, and is named in a message; a missing one is not reported.
static void _INDEXreportNotRegular(int folder, const char* path) {
    int fd = folder == AT_FDCWD ? OSopenRegular(path) : OSopenRegularAt(folder, "index.dat");
    if (fd >= 0)
        OSclose(fd);
    else if (errno == EINVAL)
        ERRerrNum(_INDEXerr(), 2002, path);
}

// Whether dir is the index folder of the book that et has open: that index is read in the book's folder as
// it was opened, not through the folder's name.
static bool _INDEXofOpenBook(_Et* et, const std::string& dir) {
    if (ETgetBookFolder(et) < 0) return false;
    char own[PATH_BUFSIZE];
    return *PATHsprintf(own, PATH_BOOK_INDEX, ETgetDbase(et, 0), ETgetName(et, 0)) && dir == own;
}

bool _INDEXopenFiles(_Index* index) {
    if (index->ib && index->vocab) return true;
    // A book's own index comes from the folder the book was opened in; when that folder has none (it was
    // removed since), there is no index, whatever the book's name holds by now.
    if (index->folder < 0 && _INDEXofOpenBook(index->et, index->path)) {
        index->folder = OSopenFolder(ETgetBookFolder(index->et), "index");
        if (index->folder < 0) return false;
    }
    int folder = index->folder >= 0 ? index->folder : AT_FDCWD;
    char path[PATH_BUFSIZE];
    if (!index->vocab) {
        PATHsprintf(path, PATH_VOCAB, index->path.c_str());
        if (*path) index->vocab = folder == AT_FDCWD ? OSfopenRegular(path) : OSfopenRegularAt(folder, "vocab.dat");
        if (!index->vocab) {
            if (*path && errno == EINVAL) ERRerrNum(_INDEXerr(), 2002, path);
            return false;
        }
        _INDEXmapVocab(index);
    }
    PATHsprintf(path, PATH_INDEX_DAT, index->path.c_str());
    if (!*path) return false;
    index->ib = folder == AT_FDCWD ? IBASEnewRead(path, 1) : IBASEnewReadAt(folder, "index.dat", 1);
    if (!index->ib) {
        _INDEXreportNotRegular(folder, path);
        return false;
    }
    char* data = nullptr;
    std::string key = std::string(1, (char)INDEX_KIND_SPECIAL) + "STRING";
    int n = IBASEmatchSmallRec(index->ib, key.data(), (int)key.size(), &data, nullptr, nullptr);
    if (n >= 256) {
        memcpy(index->accents, data, 256);
        index->hasAccents = true;
    }
    free(data);
    return true;
}

namespace {

// A virtual index: a sub-index per sub-book of the virtual document, whose files the first query opens.
_Index* _INDEXnewVirtual(_Et* et, const char* keywordDir) {
    if (!keywordDir || !et) return nullptr;
    int n = ETgetVdSize(et);
    if (n <= 0) return nullptr;
    std::vector<_Et*> handles((size_t)n);
    std::vector<const char*> dbases((size_t)n), names((size_t)n);
    if (!ETgetSubdocs(et, handles.data(), dbases.data(), names.data())) return nullptr;
    _Index* index = new (std::nothrow) _Index();
    if (!index) {
        ERRerrNum(_INDEXerr(), 6006, "Indexes for virtual document");
        return nullptr;
    }
    memcpy(index->tag, kTag, sizeof kTag);
    index->type = INDEX_TYPE_QUERYING;
    index->keywordDir = keywordDir;
    index->keywords = _INDEX_LUQSinitKeywords(keywordDir);
    index->et = et;
    index->andDistance = 20;
    index->exactAccented = 1;
    index->countdown = 200;
    for (int i = 0; i < n; i++) {
        _Index* sub = new (std::nothrow) _Index();
        if (!sub) {
            ERRerrNum(_INDEXerr(), 6006, "Indexes for virtual document");
            INDEXdestroy(index);
            return nullptr;
        }
        char path[PATH_BUFSIZE];
        PATHsprintf(path, PATH_BOOK_INDEX, dbases[(size_t)i] ? dbases[(size_t)i] : "", names[(size_t)i] ? names[(size_t)i] : "");
        memcpy(sub->tag, kTag, sizeof kTag);
        sub->path = path;
        sub->et = handles[(size_t)i];
        sub->andDistance = 20;
        sub->exactAccented = 1;
        sub->countdown = 200;
        sub->owner = index;
        index->subIndexes.push_back(sub);
    }
    return index;
}

}  // namespace

_Err* _INDEXerr() {
    static _Err* err = ERRnew("Index");
    return err;
}

_Index* INDEXnew(const char* keywordDir, const char* dir, int type, _Et* et) {
    if (type == INDEX_TYPE_VIRTUAL) return _INDEXnewVirtual(et, keywordDir);
    if (type != INDEX_TYPE_QUERYING && type != INDEX_TYPE_BUILDING) return nullptr;
    // (A book's own index is looked for in the book's folder as it was opened: _INDEXopenFiles.)
    if (!(type == INDEX_TYPE_QUERYING && dir && _INDEXofOpenBook(et, dir)) && !_isDirectory(dir)) return nullptr;
    _Index* index = new (std::nothrow) _Index();
    if (!index) {
        ERRerrNum(_INDEXerr(), 6006, "new Index main struct");
        return nullptr;
    }
    memcpy(index->tag, kTag, sizeof kTag);
    index->type = type;
    index->path = dir;
    index->keywordDir = keywordDir ? keywordDir : "";
    index->keywords = _INDEX_LUQSinitKeywords(keywordDir);
    index->et = et;
    index->andDistance = 20;
    index->exactUnaccented = 0;
    index->exactAccented = 1;
    index->countdown = 200;
    if (type == INDEX_TYPE_QUERYING) {
        if (!_INDEXopenFiles(index)) {
            INDEXdestroy(index);
            return nullptr;
        }
    } else {
        const unsigned char* accents = STRgetXtab("accents");
        if (accents) {
            memcpy(index->accents, accents, 256);
            index->hasAccents = true;
        }
    }
    return index;
}

_Index* INDEXnewOfBook(const char* keywordDir, _Et* et) {
    if (!et) return nullptr;
    char path[PATH_BUFSIZE];
    if (!*PATHsnprintf(path, sizeof path, PATH_BOOK_INDEX, ETgetDbase(et, 0), ETgetName(et, 0))) return nullptr;
    int type = ETgetDocType(et) == ET_DOC_VIRTUAL ? INDEX_TYPE_VIRTUAL : INDEX_TYPE_QUERYING;
    _Index* index = INDEXnew(keywordDir, path, type, et);
    char why[PATH_BUFSIZE + 256];
    if (!index && INDEXwhyNotOpened(path, why, (int)sizeof why))
        ERRerrNum(_INDEXerr(), 2277, why);
    else if (!index)
        ERRerrNum(_INDEXerr(), 2266, path);
    return index;
}

int INDEXwhyNotOpened(const char* dir, char* why, int whySize) {
    if (!dir || !why || whySize <= 0) return 0;
    why[0] = 0;
    int folder = OSopenFolder(AT_FDCWD, dir);
    if (folder < 0) {
        // Only a name where nothing stands is no index: a link that leads nowhere (its target on a disk
        // that is not mounted, say) is an index that cannot be read.
        struct stat st;
        if (errno == ENOENT && lstat(dir, &st) != 0) return 0;
        snprintf(why, (size_t)whySize, "%s: %s", dir,
                 errno == ENOENT ? "it is a link that leads nowhere" : strerror(errno));
        return 1;
    }
    for (const char* name : {"vocab.dat", "index.dat"}) {
        int fd = OSopenRegularAt(folder, name);
        if (fd < 0) {
            snprintf(why, (size_t)whySize, "%s/%s: %s", dir, name,
                     errno == EINVAL ? "it is not a regular file" : strerror(errno));
            OSclose(folder);
            return 1;
        }
        OSclose(fd);
    }
    OSclose(folder);
    snprintf(why, (size_t)whySize, "%s/index.dat: it does not read as an index", dir);
    return 1;
}

int INDEXdestroy(_Index* index) {
    if (!index) return -1;
    if (memcmp(index->tag, kTag, sizeof kTag) != 0) {
        ERRerrNum(_INDEXerr(), 6503, "INDEXdestroy", "not an index");
        return 0;
    }
    for (_Index* sub : index->subIndexes) {
        sub->owner = nullptr;
        INDEXdestroy(sub);
    }
    for (auto& cached : index->elementCache) _INDEXreleaseQuery(cached.second);
    for (auto& spare : index->spares) free(spare.first);
    _INDEX_LUQScleanKeywords(index->keywords);
    _INDEXunmapVocab(index);
    if (index->vocab) fclose(index->vocab);
    IBASEdestroyRead(index->ib);
    if (index->folder >= 0) close(index->folder);
    index->folder = -1;
    memset(index->tag, 0, sizeof index->tag);
    delete index;
    return 0;
}

int INDEXdelete(_Index* index) {
    if (!index || index->type != INDEX_TYPE_BUILDING) return -1;
    DIR* d = opendir(index->path.c_str());
    if (!d) return -1;
    int result = 0;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = index->path + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) != 0) result = -1;
    }
    closedir(d);
    return result;
}

void INDEXsetAccentOptions(_Index* index, int exactUnaccented, int exactAccented) {
    if (!index) return;
    index->exactUnaccented = (char)exactUnaccented;
    index->exactAccented = (char)exactAccented;
}

void INDEXsetQueryingType(_Index* index, int type) {
    if (index) index->queryingType = type;
}

void INDEXsetDistanceForAndSearch(_Index* index, int words) {
    if (index) index->andDistance = words < 1 || words > 200 ? 20 : words;
}

void INDEXsetProcessingCallback(_Index* index, IndexProcessingCallback function, void* userData) {
    if (!index) return;
    index->callback = function;
    index->userData = userData;
}

void INDEXabort(_Index* index) {
    if (index) index->aborted = true;
}

bool _INDEXstepSlow(_Index* index) {
    if (!index) return false;
    _Index* owner = index->owner ? index->owner : index;
    if (index->countdown <= 0) {
        index->countdown = 200;
        if (owner->callback) owner->callback(owner, owner->userData);
    }
    if (owner->aborted) index->aborted = true;
    return index->aborted;
}

// ---------------------------------------------------------------------------------------------------------
// Records.

// A record holds up to four groups of hits, each a 4-byte count followed by that many entries of 3 to 6
// bytes. Reads the counts into counts[] and their number into *groups; returns the length they imply, or
// UINT64_MAX when a count runs past the record's n bytes.
static uint64_t _INDEXgroupCounts(const unsigned char* d, uint64_t n, uint64_t counts[4], int* groups) {
    uint64_t offset = 0;
    *groups = 0;
    while (*groups < 4 && offset < n) {
        if (offset + 4 > n) return UINT64_MAX;
        counts[*groups] = _be(d + offset, 4);
        offset += 4 + counts[*groups] * (uint64_t)(*groups + 3);
        (*groups)++;
    }
    return offset;
}

int _INDEXreadRecord(_Index* index, int kind, const char* text, _IndexQuery** out) {
    *out = nullptr;
    if (!index || !index->ib || !text) return -2;
    std::string key = std::string(1, (char)kind) + text;
    char* data = nullptr;
    long v1 = 0, v2 = 0;
    int n = IBASEmatchSmallRec(index->ib, key.data(), (int)key.size(), &data, &v1, &v2);
    if (n == IBASE_MATCH_ABSENT) return -1;
    if (n == IBASE_MATCH_NO_DATA) return 0;
    if (n == IBASE_MATCH_FAILED || n < IBASE_MATCH_NO_DATA) {
        ERRerrNum(_INDEXerr(), 4385, "ibase");
        return -2;
    }
    if (n == IBASE_MATCH_INLINE) {
        _IndexQuery* q = _INDEXnewHitList(index, 1);
        if (!q) {
            ERRerrNum(_INDEXerr(), 6006, "buffer for disk record");
            return -2;
        }
        q->hits[0].element = (uint32_t)v2;
        q->hits[0].position = (uint32_t)v1;
        q->hits[0].length = 1;
        *out = q;
        return 1;
    }
    if (_INDEXstep(index)) {
        free(data);
        return -3;
    }
    const unsigned char* d = (const unsigned char*)data;
    // First pass: the group counts and the total length they imply.
    uint64_t counts[4] = {0, 0, 0, 0};
    int groups = 0;
    uint64_t offset = _INDEXgroupCounts(d, (uint64_t)n, counts, &groups);
    if (offset != (uint64_t)n) {
        ERRerrNum(_INDEXerr(), 6385, key.c_str() + 1, "bad record length", (long)(3 * counts[0]),
                  (long)(6 * counts[3]));
        free(data);
        return -2;
    }
    long total = (long)(counts[0] + counts[1] + counts[2] + counts[3]);
    if (total == 0) {
        free(data);
        return 0;
    }
    _IndexQuery* q = _INDEXnewHitList(index, total);
    if (!q) {
        ERRerrNum(_INDEXerr(), 6006, "buffer for disk record");
        free(data);
        return -2;
    }
    long k = 0;
    offset = 0;
    // Noted while decoding, so that an ordered record costs no second pass: the hits at which an element's
    // positions went down (an element the writer's positions wrapped in) are the only runs to sort.
    bool elementsInOrder = true;
    std::vector<long> unordered;
    uint32_t lastElement = 0, lastPosition = 0;
    _IndexHit* decoded = q->hits;
    for (int g = 0; g < groups; g++) {
        const unsigned char* p = d + offset + 4;
        const int width = g + 3;
        offset += 4 + counts[g] * (uint64_t)width;
        for (uint64_t left = counts[g]; left > 0;) {
            // One processing step per entry: the entries before the step that reaches the callback are
            // counted at once and decoded without a check (only the callback sets the abort flag).
            if (_INDEXstep(index)) {
                _INDEXreleaseQuery(q);
                free(data);
                return -3;
            }
            uint64_t run = 1;
            if (index && index->countdown > 1) {
                uint64_t extra = std::min<uint64_t>(left - 1, (uint64_t)index->countdown - 1);
                index->countdown -= (int)extra;
                run += extra;
            }
            left -= run;
            DecodeState st{decoded, k, lastElement, lastPosition, elementsInOrder, &unordered};
            switch (g) {
                case 0: _decodeEntries<1>(p, (long)run, st); break;
                case 1: _decodeEntries<2>(p, (long)run, st); break;
                case 2: _decodeEntries<3>(p, (long)run, st); break;
                default: _decodeEntries<4>(p, (long)run, st); break;
            }
            p += run * (uint64_t)width;
            k = st.k;
            lastElement = st.lastElement;
            lastPosition = st.lastPosition;
            elementsInOrder = st.elementsInOrder;
        }
    }
    free(data);
    if (!elementsInOrder) {
        _sort(q);
    } else {
        long done = 0;  // hits before this are in order
        for (long at : unordered) {
            if (at < done) continue;
            uint32_t e = q->hits[at].element;
            long lo = at, hi = at + 1;
            while (lo > 0 && q->hits[lo - 1].element == e) lo--;
            while (hi < q->count && q->hits[hi].element == e) hi++;
            std::sort(q->hits + lo, q->hits + hi, [](const _IndexHit& a, const _IndexHit& b) { return a.position < b.position; });
            done = hi;
        }
    }
    *out = q;
    return (int)total;
}

bool _INDEXstepMany(_Index* index, long n) {
    while (n > 0) {
        long fast = std::min<long>(n, (long)index->countdown - 1);
        if (fast > 0) {
            index->countdown -= (int)fast;
            n -= fast;
            if (index->aborted) return true;
            continue;
        }
        if (_INDEXstep(index)) return true;
        n--;
    }
    return index->aborted;
}

namespace {

// A record's data as IBASEviewSmallRec gives it: in place in the mapped file, or a copy freed here.
struct RecordView {
    const unsigned char* d = nullptr;
    char* owned = nullptr;
    long v1 = 0, v2 = 0;
    int n = IBASE_MATCH_ABSENT;
    RecordView(_Index* index, int kind, const std::string& text) {
        std::string key = std::string(1, (char)kind) + text;
        const char* data = nullptr;
        n = IBASEviewSmallRec(index->ib, key.data(), (int)key.size(), &data, &owned, &v1, &v2);
        d = (const unsigned char*)data;
    }
    ~RecordView() { free(owned); }
    RecordView(const RecordView&) = delete;
    RecordView& operator=(const RecordView&) = delete;
};

// Whether the lookup of a word is its kind-1 record alone, read as stored: a word-position index, no
// wildcard, and no accented spellings to add to it.
bool _plainWord(_Index* index, const char* word) {
    if (!index || !index->ib || !word || index->queryingType != 0 || UTILisRex(word) || _INDEXbeyondCodeset(word))
        return false;
    if (!index->hasAccents) return true;
    std::string stripped(word);
    for (auto& c : stripped) c = (char)index->accents[(unsigned char)c];
    bool accented = stripped != word;
    if ((accented && index->exactAccented) || (!accented && index->exactUnaccented)) return true;
    if (accented) return false;
    RecordView variants(index, INDEX_KIND_STRIPPED, stripped);
    return variants.n != IBASE_MATCH_FAILED && variants.n <= 0;
}

// The group counts of a hit record with hits, checked against its length; false for anything else.
bool _hitGroups(const RecordView& v, uint64_t counts[4], int* groups, uint64_t* total) {
    if (v.n <= 0) return false;
    if (_INDEXgroupCounts(v.d, (uint64_t)v.n, counts, groups) != (uint64_t)v.n) return false;
    *total = counts[0] + counts[1] + counts[2] + counts[3];
    return *total > 0 && *total <= (uint64_t)INT32_MAX;
}

// The element id of an entry whose id takes W bytes.
template <int W>
inline uint32_t _entryId(const unsigned char* p) {
    uint32_t x = p[0];
    if (W > 1) x = (x << 8) | p[1];
    if (W > 2) x = (x << 8) | p[2];
    if (W > 3) x = (x << 8) | p[3];
    return x;
}

// Decodes the distinct element ids of n entries whose ids take W bytes to out (from out[*count] on); false
// when an id goes down.
template <int W>
bool _decodeDistinctIds(const unsigned char* p, uint64_t n, uint32_t* out, long* count, uint32_t* last) {
    uint32_t prev = *last;
    long k = *count;
    if (k == 0 && n > 0) {
        prev = _entryId<W>(p);
        out[k++] = prev;
    }
    // Without a branch on whether the id is new: for a common word it is new about every other entry.
    for (const unsigned char* end = p + n * (W + 2); p < end; p += W + 2) {
        uint32_t x = _entryId<W>(p);
        if (x < prev) return false;
        out[k] = x;
        k += x != prev;
        prev = x;
    }
    *last = prev;
    *count = k;
    return true;
}

// Where decoding positions stands: the wrap marks passed, the current element, its offset, the offset its
// own marks add to its hits after the wrap, and the next marked element (the only place these change).
struct PositionState {
    const uint32_t* marks;
    size_t markCount;
    size_t m;
    uint32_t element, offset, own, next;
    void enter(uint32_t e) {
        element = e;
        while (m < markCount && marks[m] < e) m++;
        offset = (uint32_t)((uint64_t)m * 0x8000);
        own = 0;
        for (size_t k = m; k < markCount && marks[k] == e; k++) own += 0x8000;
        next = m < markCount ? marks[m] : UINT32_MAX;
    }
};

// Decodes n entries whose ids take W bytes into keys (element << 32 | global position); false when the
// elements go down or the global positions do not rise strictly from *last on (the hits of an element a
// wrap mark lies on are put in global order first: they come in stored order).
template <int W>
bool _decodeKeys(const unsigned char* p, uint64_t n, uint64_t* out, PositionState& state, int64_t* lastPosition) {
    PositionState st = state;
    int64_t last = *lastPosition;
    const unsigned char* end = p + n * (W + 2);
    while (p < end) {
        uint32_t e = _entryId<W>(p);
        // Only a wrap mark changes the offset: the next marked element is the one test made per entry
        // (whether the element changed is about even odds for a common word, a costly branch).
        if (e < st.element) return false;
        if (e >= st.next) {
            st.enter(e);
            if (st.own) {
                uint64_t* first = out;
                for (; p < end && _entryId<W>(p) == e; p += W + 2) {
                    uint32_t stored = ((uint32_t)p[W] << 8) | p[W + 1];
                    *out++ = (uint64_t)e << 32 | (uint32_t)(stored + st.offset + (stored < 0x4000 ? st.own : 0));
                }
                std::sort(first, out);
                for (const uint64_t* k = first; k < out; k++) {
                    if ((int64_t)(uint32_t)*k <= last) return false;
                    last = (uint32_t)*k;
                }
                continue;
            }
        }
        st.element = e;
        uint32_t g = (((uint32_t)p[W] << 8) | p[W + 1]) + st.offset;
        if ((int64_t)g <= last) return false;
        last = g;
        *out++ = (uint64_t)e << 32 | g;
        p += W + 2;
    }
    state = st;
    *lastPosition = last;
    return true;
}

}  // namespace

int _INDEXreadElements(_Index* index, const char* word, _IndexIds* out) {
    out->clear();
    if (!_plainWord(index, word)) return -4;
    RecordView v(index, INDEX_KIND_WORD, word);
    if (v.n == IBASE_MATCH_INLINE) {
        if (!out->take(index, 1)) return -4;
        out->data[0] = (uint32_t)v.v2;
        out->count = 1;
        return 1;
    }
    // Anything unusual (a damaged record, hits out of order, an abort) goes the full way, which reports it.
    uint64_t counts[4] = {0, 0, 0, 0}, total = 0;
    int groups = 0;
    if (!_hitGroups(v, counts, &groups, &total)) return -4;
    // One processing step for the record and one per entry, as the full lookup counts them.
    if (_INDEXstep(index) || _INDEXstepMany(index, (long)total)) return -4;
    if (!out->take(index, (size_t)total)) return -4;
    uint32_t last = 0;
    uint64_t offset = 0;
    for (int g = 0; g < groups; g++) {
        const unsigned char* p = v.d + offset + 4;
        offset += 4 + counts[g] * (uint64_t)(g + 3);
        bool ok;
        switch (g) {
            case 0: ok = _decodeDistinctIds<1>(p, counts[g], out->data, &out->count, &last); break;
            case 1: ok = _decodeDistinctIds<2>(p, counts[g], out->data, &out->count, &last); break;
            case 2: ok = _decodeDistinctIds<3>(p, counts[g], out->data, &out->count, &last); break;
            default: ok = _decodeDistinctIds<4>(p, counts[g], out->data, &out->count, &last); break;
        }
        if (!ok) {
            out->clear();
            return -4;
        }
    }
    return (int)out->count;
}

long _INDEXreadPositions(_Index* index, const char* word, _IndexKeys* out) {
    out->clear();
    if (!_plainWord(index, word)) return -4;
    RecordView v(index, INDEX_KIND_WORD, word);
    uint64_t counts[4] = {0, 0, 0, 0}, total = 0;
    int groups = 0;
    unsigned char inlined[22] = {0};
    const unsigned char* d = v.d;
    if (v.n == IBASE_MATCH_INLINE) {
        // A record of one hit, stored in its node: decoded as the one entry of a last group.
        if (v.v2 < 0 || v.v2 > (long)UINT32_MAX || v.v1 < 0 || v.v1 > 0xffff) return -4;
        inlined[15] = 1;
        for (int b = 0; b < 4; b++) inlined[16 + b] = (unsigned char)((uint32_t)v.v2 >> (24 - 8 * b));
        inlined[20] = (unsigned char)(v.v1 >> 8);
        inlined[21] = (unsigned char)v.v1;
        counts[3] = total = 1;
        groups = 4;
        d = inlined;
    } else {
        if (!_hitGroups(v, counts, &groups, &total)) return -4;
        if (_INDEXstep(index) || _INDEXstepMany(index, (long)total)) return -4;
    }
    _INDEXloadWrapMarks(index);
    if (!out->take(index, (size_t)total)) return -4;
    out->count = (long)total;
    PositionState st{index->wrapMarks.data(), index->wrapMarks.size(), 0, 0, 0, 0, 0};
    st.enter(0);
    st.next = 0;  // the first element other than 0 is entered with its marks
    int64_t last = -1;
    uint64_t offset = 0;
    uint64_t* o = out->data;
    for (int g = 0; g < groups; g++) {
        const unsigned char* p = d + offset + 4;
        offset += 4 + counts[g] * (uint64_t)(g + 3);
        bool ok;
        switch (g) {
            case 0: ok = _decodeKeys<1>(p, counts[g], o, st, &last); break;
            case 1: ok = _decodeKeys<2>(p, counts[g], o, st, &last); break;
            case 2: ok = _decodeKeys<3>(p, counts[g], o, st, &last); break;
            default: ok = _decodeKeys<4>(p, counts[g], o, st, &last); break;
        }
        if (!ok) {
            out->clear();
            return -4;
        }
        o += counts[g];
    }
    return out->count;
}

long _INDEXopenWordCursor(_Index* index, const char* word, _IndexWordCursor* c) {
    if (!_plainWord(index, word)) return -4;
    c->index = index;
    std::string key = std::string(1, (char)INDEX_KIND_WORD) + word;
    const char* data = nullptr;
    long v1 = 0, v2 = 0;
    int n = IBASEviewSmallRec(index->ib, key.data(), (int)key.size(), &data, &c->owned, &v1, &v2);
    uint64_t counts[4] = {0, 0, 0, 0}, total = 0;
    int groups = 0;
    const unsigned char* d = (const unsigned char*)data;
    if (n == IBASE_MATCH_INLINE) {
        if (v2 < 0 || v2 > (long)UINT32_MAX || v1 < 0 || v1 > 0xffff) return -4;
        memset(c->inlined, 0, sizeof c->inlined);
        c->inlined[15] = 1;
        for (int b = 0; b < 4; b++) c->inlined[16 + b] = (unsigned char)((uint32_t)v2 >> (24 - 8 * b));
        c->inlined[20] = (unsigned char)(v1 >> 8);
        c->inlined[21] = (unsigned char)v1;
        counts[3] = total = 1;
        groups = 4;
        d = c->inlined;
    } else {
        if (n <= 0) return -4;
        if (_INDEXgroupCounts(d, (uint64_t)n, counts, &groups) != (uint64_t)n) return -4;
        total = counts[0] + counts[1] + counts[2] + counts[3];
        if (total == 0 || total > (uint64_t)INT32_MAX) return -4;
        // One processing step for the record and one per entry, as the full lookup counts them.
        if (_INDEXstep(index) || _INDEXstepMany(index, (long)total)) return -4;
    }
    _INDEXloadWrapMarks(index);
    uint64_t offset = 0;
    for (int g = 0; g < 4; g++) {
        c->start[g + 1] = c->start[g] + (long)(g < groups ? counts[g] : 0);
        if (g < groups) {
            c->group[g] = d + offset + 4;
            offset += 4 + counts[g] * (uint64_t)(g + 3);
        }
    }
    c->total = (long)total;
    return c->total;
}

namespace {

// Entry i of a cursor's record: its element id and stored position.
inline void _cursorEntry(const _IndexWordCursor* c, long i, uint32_t* element, uint32_t* position) {
    int g = 0;
    while (i >= c->start[g + 1]) g++;
    const unsigned char* p = c->group[g] + (size_t)(i - c->start[g]) * (size_t)(g + 3);
    uint32_t e = 0;
    for (int b = 0; b <= g; b++) e = (e << 8) | p[b];
    *element = e;
    *position = ((uint32_t)p[g + 1] << 8) | p[g + 2];
}

inline uint32_t _cursorElement(const _IndexWordCursor* c, long i) {
    uint32_t e, position;
    _cursorEntry(c, i, &e, &position);
    return e;
}

// Moves the cursor to its first entry of element e or later, galloping over the elements before.
void _cursorSkipTo(_IndexWordCursor* c, uint32_t e) {
    if (c->at >= c->total) return;
    uint32_t here = _cursorElement(c, c->at);
    if (here >= e) return;
    long lo = c->at, step = 1;  // the element of lo is below e
    uint32_t previous = here;
    while (lo + step < c->total) {
        uint32_t probe = _cursorElement(c, lo + step);
        if (probe < previous) c->damaged = true;
        if (probe >= e) break;
        previous = probe;
        lo += step;
        step *= 2;
    }
    long hi = std::min(c->total, lo + step);  // the element of hi is e or later, or hi is the end
    while (hi - lo > 1) {
        long mid = lo + (hi - lo) / 2;
        if (_cursorElement(c, mid) < e)
            lo = mid;
        else
            hi = mid;
    }
    c->at = hi;
    c->known = false;
}

}  // namespace

bool _INDEXcursorHolds(_IndexWordCursor* c, uint32_t first, uint32_t last) {
    _cursorSkipTo(c, first);
    return c->at < c->total && _cursorElement(c, c->at) <= last;
}

namespace {

// Marks the elements holding the ids of n entries whose ids take W bytes: one load, one bit and no branch
// on the id per entry (ids below the map wrap round to above it, and with ids no element holds they mark
// the bit `size`).
template <int W>
void _markEntries(const unsigned char* p, long n, const _IndexElementMap* map, uint64_t* bits) {
    const uint32_t* slot = map->slot.data();
    const uint32_t first = map->first, mapped = (uint32_t)map->slot.size(), outside = map->size;
    for (const unsigned char* end = p + n * (W + 2); p < end; p += W + 2) {
        uint32_t x = _entryId<W>(p) - first;
        uint32_t j = x < mapped ? slot[x] : outside;
        bits[j >> 6] |= (uint64_t)1 << (j & 63);
    }
}

template <int W>
bool _slotEntries(const unsigned char* p, long n, const _IndexElementMap* map, std::vector<uint32_t>* out) {
    const uint32_t* slot = map->slot.data();
    const uint32_t first = map->first, mapped = (uint32_t)map->slot.size(), outside = map->size;
    bool ascending = true;
    for (const unsigned char* end = p + n * (W + 2); p < end; p += W + 2) {
        uint32_t x = _entryId<W>(p) - first;
        uint32_t j = x < mapped ? slot[x] : outside;
        if (j == outside || (!out->empty() && out->back() == j)) continue;
        if (!out->empty() && out->back() > j) ascending = false;
        out->push_back(j);
    }
    return ascending;
}

}  // namespace

void _INDEXcursorElementSlots(const _IndexWordCursor* c, const _IndexElementMap* map, std::vector<uint32_t>* out) {
    out->clear();
    bool ascending = true;
    for (int g = 0; g < 4; g++) {
        long n = c->start[g + 1] - c->start[g];
        if (n <= 0) continue;
        switch (g) {
            case 0: ascending &= _slotEntries<1>(c->group[g], n, map, out); break;
            case 1: ascending &= _slotEntries<2>(c->group[g], n, map, out); break;
            case 2: ascending &= _slotEntries<3>(c->group[g], n, map, out); break;
            default: ascending &= _slotEntries<4>(c->group[g], n, map, out); break;
        }
    }
    if (!ascending) {
        // A record out of order: its elements are put in order.
        std::sort(out->begin(), out->end());
        out->erase(std::unique(out->begin(), out->end()), out->end());
    }
}

void _INDEXcursorMarkElements(const _IndexWordCursor* c, const _IndexElementMap* map, uint64_t* bits) {
    for (int g = 0; g < 4; g++) {
        long n = c->start[g + 1] - c->start[g];
        if (n <= 0) continue;
        switch (g) {
            case 0: _markEntries<1>(c->group[g], n, map, bits); break;
            case 1: _markEntries<2>(c->group[g], n, map, bits); break;
            case 2: _markEntries<3>(c->group[g], n, map, bits); break;
            default: _markEntries<4>(c->group[g], n, map, bits); break;
        }
    }
}

bool _INDEXcursorFind(_IndexWordCursor* c, uint32_t fromElement, uint32_t target) {
    _cursorSkipTo(c, fromElement);
    const std::vector<uint32_t>& marks = c->index->wrapMarks;
    while (c->at < c->total) {
        uint32_t e, stored;
        _cursorEntry(c, c->at, &e, &stored);
        if (!c->known || e != c->element) {
            if (e < c->lastElement) c->damaged = true;
            c->lastElement = e;
            auto m = std::lower_bound(marks.begin(), marks.end(), e);
            c->offset = (uint32_t)((uint64_t)(m - marks.begin()) * 0x8000);
            c->own = 0;
            for (; m != marks.end() && *m == e; ++m) c->own += 0x8000;
            c->element = e;
            c->known = true;
        }
        if (c->own) {
            // The hits of an element a wrap mark lies on come in stored order: looked at in global order.
            if (c->runStart != c->at) {
                c->run.clear();
                long i = c->at;
                for (; i < c->total; i++) {
                    uint32_t x, position;
                    _cursorEntry(c, i, &x, &position);
                    if (x != e) break;
                    c->run.push_back(position + c->offset + (position < 0x4000 ? c->own : 0));
                }
                std::sort(c->run.begin(), c->run.end());
                c->runStart = c->at;
                c->runEnd = i;
            }
            if (std::binary_search(c->run.begin(), c->run.end(), target)) return true;
            if (c->run.back() > target) return false;  // the later entries lie beyond the target
            if (c->run.front() <= c->lastPosition && c->lastPosition) c->damaged = true;
            c->lastPosition = c->run.back();
            c->at = c->runEnd;
            c->known = false;
            continue;
        }
        uint32_t g = stored + c->offset;
        if (g < c->lastPosition) c->damaged = true;
        c->lastPosition = g;
        if (g >= target) return g == target;
        c->at++;
    }
    return false;
}

void _INDEXloadWrapMarks(_Index* index) {
    if (index->wrapLoaded) return;
    // The marks are read whole even during an aborted evaluation, so that they are never cached short.
    bool aborted = index->aborted;
    index->aborted = false;
    index->wrapLoaded = true;
    _IndexQuery* w = nullptr;
    if (_INDEXreadRecord(index, INDEX_KIND_SPECIAL, "WRAP", &w) > 0) {
        for (long i = 0; i < w->count; i++) index->wrapMarks.push_back(w->hits[i].element);
        std::sort(index->wrapMarks.begin(), index->wrapMarks.end());
    }
    _INDEXreleaseQuery(w);
    index->aborted = aborted;
}

void _INDEXconvertToGlobalOffsets(_Index* index, _IndexQuery* q) {
    if (!index || !q) return;
    _INDEXloadWrapMarks(index);
    const std::vector<uint32_t>& marks = index->wrapMarks;
    if (marks.empty()) return;
    // The hits between two marked elements all gain the same offset: they are done a stretch at a time.
    size_t m = 0;
    for (long i = 0; i < q->count;) {
        uint32_t e = q->hits[i].element;
        while (m < marks.size() && marks[m] < e) m++;
        uint32_t offset = (uint32_t)((uint64_t)m * 0x8000);
        if (m < marks.size() && marks[m] == e) {
            uint32_t own = 0;  // the marks on this element, passed by its hits after the wrap
            for (size_t k = m; k < marks.size() && marks[k] == e; k++) own += 0x8000;
            for (; i < q->count && q->hits[i].element == e; i++) {
                _IndexHit& h = q->hits[i];
                h.position += h.position < 0x4000 ? offset + own : offset;
            }
        } else {
            // The stretch up to the next marked element is found by search, so that the hits before the
            // first mark are passed over at once and the others take a plain counted loop.
            long end = q->count;
            if (m < marks.size()) {
                uint32_t limit = marks[m];
                end = (long)(std::lower_bound(q->hits + i, q->hits + q->count, limit,
                                              [](const _IndexHit& h, uint32_t e) { return h.element < e; }) -
                             q->hits);
            }
            if (offset != 0) {
                _IndexHit* h = q->hits;
                for (long k = i; k < end; k++) h[k].position += offset;
            }
            i = end;
        }
    }
    // Only the hits of a mark's own element can have changed their order: put those runs back in order.
    auto byElement = [](const _IndexHit& h, uint32_t e) { return h.element < e; };
    for (size_t k = 0; k < marks.size(); k++) {
        if (k && marks[k] == marks[k - 1]) continue;
        _IndexHit* lo = std::lower_bound(q->hits, q->hits + q->count, marks[k], byElement);
        _IndexHit* hi = lo;
        while (hi < q->hits + q->count && hi->element == marks[k]) hi++;
        if (hi - lo > 1)
            std::sort(lo, hi, [](const _IndexHit& a, const _IndexHit& b) { return a.position < b.position; });
    }
}

namespace {

// Unites b into *a (either may be null); false when memory is short.
bool _unite(_Index* index, _IndexQuery** a, _IndexQuery* b) {
    if (!b) return true;
    if (!*a) {
        *a = b;
        return true;
    }
    _IndexHit* hits;
    long n = _INDEXmergeUnion(index, (*a)->hits, (*a)->count, b->hits, b->count, &hits);
    _INDEXreleaseQuery(b);
    if (n < 0) return false;
    if ((*a)->use > 1) {
        // *a is shared (a cached element list): the union becomes a list of its own.
        _IndexQuery* own = _INDEXnewHitList(index, 0);
        if (!own) {
            free(hits);
            return false;
        }
        (*a)->use--;
        *a = own;
    }
    free((*a)->hits);
    (*a)->hits = hits;
    (*a)->count = n;
    (*a)->spanBound = -1;
    delete (*a)->elementMap;
    (*a)->elementMap = nullptr;
    return true;
}

// Reads the kind-1 record of a spelling into *hits unless the spelling is in *read (its hits are already
// held), and adds it there: codes as _INDEXreadRecord, -1 also for a spelling read before.
int _readSpellingOnce(_Index* index, const std::string& spelling, std::set<std::string>* read, _IndexQuery** hits) {
    *hits = nullptr;
    if (!read->insert(spelling).second) return -1;
    int r = _INDEXreadRecord(index, INDEX_KIND_WORD, spelling.c_str(), hits);
    if (r > 0) _INDEXconvertToGlobalOffsets(index, *hits);
    return r;
}

// The hits of every spelling that strips to the same form as word and is not in *read yet (each spelling
// read is added to it): the count, 0 without variants, -2 on failure, -3 when aborted. Every spelling is
// read once however many ways lead to it (the word itself is one of its own accented spellings): a
// frequency index unites the lists of one book by adding their counts, which is right for different
// spellings, whose occurrences are different, but would count a spelling read twice twice.
int _allHitsThatStripToSame(_Index* index, const char* word, std::set<std::string>* read, _IndexQuery** out) {
    *out = nullptr;
    if (!index->hasAccents) return 0;
    size_t len = strlen(word);
    std::string stripped(word);
    for (auto& c : stripped) c = (char)index->accents[(unsigned char)c];
    bool accented = stripped != word;
    if ((accented && index->exactAccented) || (!accented && index->exactUnaccented)) return 0;
    std::string key = std::string(1, (char)INDEX_KIND_STRIPPED) + stripped;
    char* data = nullptr;
    int n = IBASEmatchSmallRec(index->ib, key.data(), (int)key.size(), &data, nullptr, nullptr);
    if (n == IBASE_MATCH_FAILED) {
        ERRerrNum(_INDEXerr(), 4385, "ibase");
        return -2;
    }
    _IndexQuery* result = nullptr;
    if (n > 0 && len > 0) {
        for (int off = 0; off + (int)len <= n; off += (int)len) {
            _IndexQuery* hits = nullptr;
            int r = _readSpellingOnce(index, std::string(data + off, len), read, &hits);
            if (r == -3 || r == -2) {
                free(data);
                _INDEXreleaseQuery(result);
                return r;
            }
            if (!_unite(index, &result, hits)) {
                free(data);
                _INDEXreleaseQuery(result);
                return -2;
            }
        }
    }
    free(data);
    if (accented) {
        _IndexQuery* hits = nullptr;
        int r = _readSpellingOnce(index, stripped, read, &hits);
        if (r == -3 || r == -2) {
            _INDEXreleaseQuery(result);
            return r;
        }
        if (!_unite(index, &result, hits)) {
            _INDEXreleaseQuery(result);
            return -2;
        }
    }
    *out = result;
    return result ? (int)result->count : 0;
}

// _INDEXlookupWord, where a word lookup with accent variants reads none of the spellings in *read (null:
// none read before) and adds those it reads: a word whose spellings were all read by earlier lookups (of a
// pattern's words) finds nothing new (-1).
int _lookupWord(_Index* index, int kind, const char* text, _IndexQuery** out, int exact, std::set<std::string>* read) {
    *out = nullptr;
    if (kind == INDEX_KIND_ELEMENT) {
        auto found = index->elementCache.find(text);
        if (found != index->elementCache.end()) {
            found->second->use++;
            *out = found->second;
            return (int)found->second->count;
        }
    }
    // A word with accent variants: its own spelling is read once, among them.
    bool variants = kind == INDEX_KIND_WORD && !exact && index->hasAccents;
    std::set<std::string> none;
    if (variants && !read) read = &none;
    _IndexQuery* q = nullptr;
    int n = variants && !read->insert(text).second ? -1 : _INDEXreadRecord(index, kind, text, &q);
    if (n == -2 || n == -3) return n;
    if (kind == INDEX_KIND_ELEMENT && n > 0 && index->elementCacheHits + n <= 4000000L) {
        long bound = 1;
        for (long i = 0; i < q->count && bound; i++)
            bound = q->hits[i].position == 0 ? 0 : std::max(bound, (long)q->hits[i].position);
        q->spanBound = bound;
        q->use++;
        index->elementCache[text] = q;
        index->elementCacheHits += n;
    }
    bool wordKind = kind == INDEX_KIND_WORD || kind == INDEX_KIND_LEADING || kind == INDEX_KIND_TRAILING;
    if (n > 0 && wordKind && index->queryingType == 0) _INDEXconvertToGlobalOffsets(index, q);
    if (variants) {
        _IndexQuery* others = nullptr;
        int v = _allHitsThatStripToSame(index, text, read, &others);
        if (v == -2 || v == -3) {
            _INDEXreleaseQuery(q);
            return v;
        }
        if (v > 0) {
            if (!_unite(index, &q, others)) {
                _INDEXreleaseQuery(q);
                return -2;
            }
            n = (int)q->count;
        }
    }
    if ((kind == INDEX_KIND_LEADING || kind == INDEX_KIND_TRAILING) && n == -1)
        return _INDEXlookupWord(index, INDEX_KIND_WORD, text, out, 1);
    *out = q;
    return n;
}

}  // namespace

int _INDEXlookupWord(_Index* index, int kind, const char* text, _IndexQuery** out, int exact) {
    return _lookupWord(index, kind, text, out, exact, nullptr);
}

// The union of many lists at once (equal hits kept once; frequencies of one element added), so that a
// pattern matching thousands of words costs no more than placing their hits. Each list is in order: when
// the elements are not spread much wider than the hits, the hits are placed by a counting pass over the
// elements (the lists' own order keeps each element's hits nearly in order), else they are sorted.
_IndexQuery* _INDEXuniteAll(_Index* index, std::vector<_IndexQuery*>& lists) {
    if (lists.empty()) return nullptr;
    if (lists.size() == 1) {
        _IndexQuery* only = lists[0];
        lists.clear();
        return only;
    }
    long total = 0;
    uint32_t maxElement = 0;
    for (_IndexQuery* l : lists) {
        total += l->count;
        if (l->count) maxElement = std::max(maxElement, l->hits[l->count - 1].element);
    }
    _IndexQuery* result = _INDEXnewHitList(index, total);
    if (!result) {
        ERRerrNum(_INDEXerr(), 6006, "merged index record");
        return nullptr;
    }
    auto byPosition = [](const _IndexHit& a, const _IndexHit& b) { return a.position < b.position; };
    std::vector<uint32_t> starts;
    bool counting = total >= 4096 && (uint64_t)maxElement <= 2 * (uint64_t)total;
    if (counting) {
        // Lists taken from records are in order; a list that is not falls back to the sort.
        for (_IndexQuery* l : lists)
            for (long i = 1; i < l->count && counting; i++) counting = l->hits[i - 1].element <= l->hits[i].element;
    }
    long n = 0;
    if (counting) {
        starts.assign((size_t)maxElement + 2, 0);
        for (_IndexQuery* l : lists)
            for (long i = 0; i < l->count; i++) starts[l->hits[i].element + 1]++;
        for (size_t e = 1; e < starts.size(); e++) starts[e] += starts[e - 1];
        for (_IndexQuery* l : lists) {
            for (long i = 0; i < l->count; i++) result->hits[starts[l->hits[i].element]++] = l->hits[i];
            _INDEXreleaseQuery(l);
        }
        n = total;
        // Each element's hits now lie together, list by list: put their positions in order.
        for (long i = 0; i < n;) {
            long j = i + 1;
            bool inOrder = true;
            while (j < n && result->hits[j].element == result->hits[i].element) {
                if (result->hits[j].position < result->hits[j - 1].position) inOrder = false;
                j++;
            }
            if (!inOrder) std::stable_sort(result->hits + i, result->hits + j, byPosition);
            i = j;
        }
    } else {
        for (_IndexQuery* l : lists) {
            memcpy(result->hits + n, l->hits, sizeof(_IndexHit) * (size_t)l->count);
            n += l->count;
            _INDEXreleaseQuery(l);
        }
        std::sort(result->hits, result->hits + n, [](const _IndexHit& a, const _IndexHit& b) {
            return a.element < b.element || (a.element == b.element && a.position < b.position);
        });
    }
    lists.clear();
    long w = 0;
    bool freqs = index->queryingType == 1;
    for (long i = 0; i < n; i++) {
        if (w > 0 && result->hits[w - 1].element == result->hits[i].element) {
            if (freqs) {
                result->hits[w - 1].position += result->hits[i].position;
                continue;
            }
            if (result->hits[w - 1].position == result->hits[i].position) continue;
        }
        result->hits[w++] = result->hits[i];
    }
    _INDEXtruncate(result, w);
    return result;
}

bool _INDEXspendExpansion(_Index* index) {
    if (index->wildcardsLeft == 0) {
        if (!index->aborted) ERRerrNum(_INDEXerr(), 6386, kQueryWildcardMax);
        index->aborted = true;
        return false;
    }
    if (index->wildcardsLeft > 0) index->wildcardsLeft--;
    return true;
}

namespace {

// The union of the hit lists into *result, the lists released: none when a code is already set or the union
// cannot be made (-2). Returns the code.
int _uniteAndRelease(_Index* index, std::vector<_IndexQuery*>& lists, int code, _IndexQuery** result) {
    *result = nullptr;
    if (!code && !lists.empty()) {
        *result = _INDEXuniteAll(index, lists);
        if (!*result) code = -2;
    }
    for (_IndexQuery* l : lists) _INDEXreleaseQuery(l);
    if (code) {
        _INDEXreleaseQuery(*result);
        *result = nullptr;
    }
    return code;
}

}  // namespace

int _INDEXregex(_Index* index, int kind, const char* pattern, _IndexQuery** out) {
    *out = nullptr;
    if (!_INDEXspendExpansion(index)) return -3;
    // A run of asterisks matches what one asterisk matches, but costs the matcher a state per asterisk on
    // every character of every word: runs are made one before compiling (not inside a character set,
    // where an asterisk is a member).
    std::string compact;
    bool inSet = false;
    for (const char* p = pattern; *p; p++) {
        if (*p == '\\' && p[1]) {
            compact += *p++;
        } else if (inSet) {
            inSet = *p != ']';
        } else if (*p == '[') {
            inSet = true;
        } else if (*p == '*' && !compact.empty() && compact.back() == '*' &&
                   (compact.size() < 2 || compact[compact.size() - 2] != '\\')) {
            continue;
        }
        compact += *p;
    }
    _UtilRex* rex = UTILrexNew(compact.c_str());
    if (!rex) {
        ERRerrNum(_INDEXerr(), 4385, "util");
        return -1;
    }
    const char* wild = UTILisRex(pattern);
    std::string prefix(pattern, wild ? (size_t)(wild - pattern) : strlen(pattern));
    if (prefix.find('\\') != std::string::npos) prefix.erase(prefix.find('\\'));
    if (INDEXsetVocab(index, kind, prefix.c_str()) != 0) {
        UTILrexDestroy(rex);
        return -2;
    }
    std::vector<_IndexQuery*> lists;
    // The spellings read so far: a word that is an accent variant of a word matched before is not read
    // again (its hits would count twice in a frequency index).
    std::set<std::string> read;
    bool matched = false;
    char word[kVocabKeyMax + 1];
    int code = 0;
    while (!index->aborted && INDEXnextVocab(index, word, nullptr, sizeof word) == 1) {
        if (strncmp(word, prefix.c_str(), prefix.size()) != 0) break;
        if (_INDEXstep(index)) break;
        if (!UTILrexExec(rex, word)) continue;
        matched = true;
        // The lookups below do not move the vocabulary stream, but stay safe if they ever do.
        long at = _INDEXvocabTell(index);
        _IndexQuery* hits = nullptr;
        int r = _lookupWord(index, kind, word, &hits, kind == INDEX_KIND_ELEMENT ? 1 : 0, &read);
        if (r == -2 || r == -3) {
            code = r;
            break;
        }
        if (hits) lists.push_back(hits);
        if (!_INDEXvocabSeek(index, at)) {
            ERRerrNum(_INDEXerr(), 6380, at, "seeking vocab");
            code = -2;
            break;
        }
    }
    UTILrexDestroy(rex);
    if (index->aborted) code = -3;
    _IndexQuery* result = nullptr;
    code = _uniteAndRelease(index, lists, code, &result);
    if (code) return code;
    if (!matched) return -1;
    *out = result;
    return result ? (int)result->count : 0;
}

bool _INDEXbeyondCodeset(const char* word) { return word && strchr(word, STR_FROM_LOCALE_BEYOND) != nullptr; }

namespace {

// The elements of every type an element name stands for (_Index::elementAliases), united; codes as
// _INDEXlookupAny.
int _lookupAliased(_Index* index, const std::vector<std::string>& types, _IndexQuery** out) {
    *out = nullptr;
    std::vector<_IndexQuery*> lists;
    int code = 0;
    for (const std::string& type : types) {
        _IndexQuery* hits = nullptr;
        int r = UTILisRex(type.c_str()) ? _INDEXregex(index, INDEX_KIND_ELEMENT, type.c_str(), &hits)
                                        : _INDEXlookupWord(index, INDEX_KIND_ELEMENT, type.c_str(), &hits, 1);
        if (r == -2 || r == -3) {
            code = r;
            break;
        }
        if (hits) lists.push_back(hits);
    }
    _IndexQuery* result = nullptr;
    code = _uniteAndRelease(index, lists, code, &result);
    if (code) return code;
    if (!result) return -1;
    *out = result;
    return (int)result->count;
}

}  // namespace

int _INDEXlookupAny(_Index* index, int kind, const char* text, _IndexQuery** out) {
    if (kind == INDEX_KIND_ELEMENT && !index->elementAliases.empty()) {
        auto alias = index->elementAliases.find(text);
        if (alias != index->elementAliases.end()) return _lookupAliased(index, alias->second, out);
    }
    // Whatever a book's text holds, a word with a character beyond its code set is in none of its words.
    if (kind == INDEX_KIND_WORD && _INDEXbeyondCodeset(text)) {
        *out = nullptr;
        return -1;
    }
    if (UTILisRex(text)) return _INDEXregex(index, kind, text, out);
    return _INDEXlookupWord(index, kind, text, out, kind == INDEX_KIND_ELEMENT ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------------
// The vocabulary.
//
// The file is mapped when the index opens, so that the bisection and the walks of prefix searches touch
// memory only; a vocabulary that cannot be mapped is read through its stream. Both are read by the same
// code through a source of bytes with a place.

namespace {

// A source over the stream.
struct StreamSource {
    FILE* f;
    bool seek(long at) { return fseek(f, at, SEEK_SET) == 0; }
    long tell() { return ftell(f); }
    int get() { return getc(f); }
    bool failed() { return ferror(f) != 0; }
    long size() {
        if (fseek(f, 0, SEEK_END) != 0) return -1;
        return ftell(f);
    }
};

// A source over the mapped file; its place is the index's walk position.
struct MemorySource {
    const unsigned char* data;
    long length;
    long* at;
    bool seek(long to) {
        if (to < 0 || to > length) return false;
        *at = to;
        return true;
    }
    long tell() { return *at; }
    int get() { return *at < length ? data[(*at)++] : EOF; }
    bool failed() { return false; }
    long size() { return length; }
};

// Reads the key of the line at offset into key (at most 1024 bytes, up to its NUL or the line end); false
// on a seek or read failure.
template <class Source>
bool _keyAt(Source& f, long offset, std::string* key) {
    key->clear();
    if (!f.seek(offset)) {
        ERRerrNum(_INDEXerr(), 6380, offset, "loading known vocab");
        return false;
    }
    for (int c; (int)key->size() < kVocabKeyMax && (c = f.get()) != EOF && c != 0 && c != '\n';) key->push_back((char)c);
    if (f.failed()) {
        ERRerrNum(_INDEXerr(), 6390, "vocabulary");
        return false;
    }
    return true;
}

int _cmp(const std::string& a, const std::string& b) {
    return IBASEbcomp(a.data(), (int)a.size(), b.data(), (int)b.size());
}

// Start of the first line that begins after offset, or size when there is none.
template <class Source>
long _nextLine(Source& f, long offset, long size) {
    if (!f.seek(offset)) return size;
    long at = offset;
    for (int c; (c = f.get()) != EOF;) {
        at++;
        if (c == '\n') return at;
    }
    return size;
}

// Offset of the first line whose key is not before target; -1 on failure.
template <class Source>
long _INDEXbisectText(Source& f, const std::string& target) {
    long size = f.size();
    if (size < 0) {
        ERRerrNum(_INDEXerr(), 6380, 0L, "loading known vocab");
        return -1;
    }
    if (size == 0) return 0;  // an empty vocabulary: no lines
    if (size < 2) {
        ERRerrNum(_INDEXerr(), 6384, size);
        return -1;
    }
    std::string key;
    if (!_keyAt(f, 0, &key)) return -1;
    if (_cmp(target, key) <= 0) return 0;
    // lo: a line start whose key is before the target; hi: the answer lies in (lo, hi].
    long lo = 0, hi = size;
    while (true) {
        long mid = lo + (hi - lo) / 2;
        long s = _nextLine(f, mid > lo ? mid - 1 : lo, size);
        if (s <= lo) s = _nextLine(f, lo, size);
        if (s >= hi) break;
        if (!_keyAt(f, s, &key)) return -1;
        if (_cmp(key, target) < 0)
            lo = s;
        else
            hi = s;
    }
    // No line starts in [mid, hi): step forward from lo.
    for (long s = _nextLine(f, lo, size); s < hi; s = _nextLine(f, s, size)) {
        if (!_keyAt(f, s, &key)) return -1;
        if (_cmp(key, target) >= 0) return s;
    }
    return hi;
}

template <class Source>
int _setVocab(_Index* index, Source& f, const std::string& target) {
    long at = _INDEXbisectText(f, target);
    if (at < 0) return -1;
    if (!f.seek(at)) {
        ERRerrNum(_INDEXerr(), 6380, at, "seeking vocab");
        return -1;
    }
    return 0;
}

template <class Source>
int _nextVocab(_Index* index, Source& f, char* word, long* count, int wordSize) {
    // The key is gathered in a buffer of its own bound: a line is short, and each walk reads many.
    char key[kVocabKeyMax + 1];
    for (;;) {
        int keyLength = 0;
        int c;
        while ((c = f.get()) != EOF && c != 0 && c != '\n' && keyLength < kVocabKeyMax) key[keyLength++] = (char)c;
        if (c == EOF && keyLength == 0) {
            if (f.failed()) ERRerrNum(_INDEXerr(), 6382, "vocabulary");
            return 0;
        }
        if (c != 0) {
            // A line without its NUL, or a key longer than any index holds: a damaged vocabulary.
            ERRerrNum(_INDEXerr(), 6382, "vocabulary");
            return 0;
        }
        long n = 0;
        bool digits = true;
        while ((c = f.get()) != EOF && c != '\n') {
            if (c >= '0' && c <= '9' && n < 100000000000L)
                n = n * 10 + (c - '0');
            else
                digits = false;
        }
        if (!digits) {
            ERRerrNum(_INDEXerr(), 6382, "vocabulary");
            return 0;
        }
        if (keyLength == 0) continue;
        int kind = (unsigned char)key[0];
        if (kind == INDEX_KIND_SPECIAL && index->vocabKind != INDEX_KIND_SPECIAL) continue;
        if (kind != index->vocabKind) return 0;
        if (word && wordSize > 0) {
            size_t len = std::min((size_t)keyLength - 1, (size_t)wordSize - 1);
            memcpy(word, key + 1, len);
            word[len] = 0;
        }
        if (count) *count = n;
        return 1;
    }
}

}  // namespace

// Largest vocabulary read whole into memory rather than mapped.
const off_t kVocabReadWhole = 1 << 20;

void _INDEXmapVocab(_Index* index) {
    if (!index->vocab || index->vocabMap) return;
    struct stat st;
    if (fstat(fileno(index->vocab), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        (uint64_t)st.st_size > (uint64_t)LONG_MAX)
        return;
    // A small vocabulary is read into memory: cheaper than mapping it and flushing the TLB when it is
    // unmapped, for a program that reads one index after another (the collection index build).
    if (st.st_size <= kVocabReadWhole) {
        unsigned char* copy = _IBASEreadWhole(fileno(index->vocab), (long)st.st_size);
        if (!copy) return;  // read through the stream instead
        index->vocabMap = copy;
        index->vocabIsCopy = true;
    } else {
        void* map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fileno(index->vocab), 0);
        if (map == MAP_FAILED) return;
        index->vocabMap = (const unsigned char*)map;
        index->vocabIsCopy = false;
    }
    index->vocabSize = (long)st.st_size;
    index->vocabAt = 0;
}

void _INDEXunmapVocab(_Index* index) {
    if (index->vocabMap && index->vocabIsCopy)
        free((void*)index->vocabMap);
    else if (index->vocabMap)
        munmap((void*)index->vocabMap, (size_t)index->vocabSize);
    index->vocabMap = nullptr;
    index->vocabIsCopy = false;
    index->vocabSize = 0;
}

long _INDEXvocabTell(_Index* index) {
    if (index->vocabMap) return index->vocabAt;
    return index->vocab ? ftell(index->vocab) : -1;
}

bool _INDEXvocabSeek(_Index* index, long at) {
    if (index->vocabMap) {
        if (at < 0 || at > index->vocabSize) return false;
        index->vocabAt = at;
        return true;
    }
    return index->vocab && at >= 0 && fseek(index->vocab, at, SEEK_SET) == 0;
}

int INDEXsetVocab(_Index* index, int kind, const char* prefix) {
    if (!index || !index->vocab) return -1;
    std::string target(1, (char)kind);
    if (prefix) target += prefix;
    int result;
    if (index->vocabMap) {
        MemorySource f{index->vocabMap, index->vocabSize, &index->vocabAt};
        result = _setVocab(index, f, target);
    } else {
        StreamSource f{index->vocab};
        result = _setVocab(index, f, target);
    }
    if (result == 0) index->vocabKind = kind;
    return result;
}

int INDEXnextVocab(_Index* index, char* word, long* count, int wordSize) {
    if (!index || !index->vocab) return 0;
    if (index->vocabMap) {
        MemorySource f{index->vocabMap, index->vocabSize, &index->vocabAt};
        return _nextVocab(index, f, word, count, wordSize);
    }
    StreamSource f{index->vocab};
    return _nextVocab(index, f, word, count, wordSize);
}
