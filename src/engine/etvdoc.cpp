// Virtual documents: several compiled books presented as one element tree under a new root.
#include <errno.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/path.h"
#include "engine/etfence.h"
#include "engine/etinternal.h"
#include "engine/tok.h"

namespace {

// Buffer sizes of the virtual-document reader. The attribute buffer is large, so that long collection
// paths and book names are read whole.
enum { VDD_KEYWORD = 64, VDD_NAME = 256, VDD_ATTRS = 8192 };

// Binary search over the sub-book table, which is sorted by base because bases are handed out in
// ascending order at open. Each entry covers base to base + count - 1, so a sub-book with count 0
// is never found.
EtSubdoc* _findSub(_Et* vd, eid element) {
    int lo = 0, hi = vd->subCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        EtSubdoc& s = vd->subs[mid];
        if (element < s.base)
            hi = mid - 1;
        else if (element >= s.base + s.count)
            lo = mid + 1;
        else
            return &s;
    }
    return nullptr;
}

// The sub-book and local number of a virtual element other than 1; reports 4191 when it lies in none.
EtSubdoc* _local(_Et* vd, eid element, eid* local) {
    // Element 1 and a missing table fall straight to the report. The local number puts the
    // sub-book's first number at local 2, since local 1 is the sub-book's own root: with bases 2
    // and 6, virtual 6 is local 2 of the second sub-book and virtual 7 is its local 3.
    EtSubdoc* s = element > 1 && vd->subs ? _findSub(vd, element) : nullptr;
    if (!s) {
        ERRerrNum(vd->err, 4191, (unsigned long)element, vd->name ? vd->name : "");
        return nullptr;
    }
    *local = element - s->base + 2;
    return s;
}

// A sub-book's answer mapped back: 0 and 1 stay, others move by the base.
eid _virtual(const EtSubdoc* s, eid local) { return local > 1 ? local + s->base - 2 : local; }

// The first sub-book, which stands for the virtual root.
_Et* _first(_Et* vd) { return vd->subCount > 0 ? vd->subs[0].book : nullptr; }

// Position of s in the table by pointer difference, so s must point into vd->subs.
int _index(_Et* vd, const EtSubdoc* s) { return (int)(s - vd->subs); }

// Checked before each sub-book is opened; while it is null every listed book is opened.
EtSubbookFence gFence = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Opening and closing.

void ETsetSubbookFence(EtSubbookFence fence) { gFence = fence; }

// Returns 0 when there is no virtual-document file or the tokenizer cannot start, so the caller
// can try another kind of document. Returns -1 after an error is reported, and 1 once every listed
// sub-book is open and numbered.
int _ETopenVirtual(_Et* et, const char* dbase, const char* book) {
    // Room for the database, the book name twice (the format takes it twice) and the fixed parts.
    std::vector<char> path(strlen(dbase) + 2 * strlen(book) + 64);
    // An empty result means the path could not be formed.
    if (!PATHsnprintf(path.data(), (int)path.size(), PATH_VDD, dbase, book, book)[0]) return 0;
    if (OSfile(path.data()) == OS_FILE_NONE) return 0;
    // A virtual-document file that is there but not a regular file (a FIFO, a device, a directory) fails
    // the open with a message rather than holding it in open or in read.
    int probe = OSopenRegular(path.data());
    // EINVAL from the regular-file open marks a file that is not regular and is reported as 2002;
    // any other failure is reported as 2000.
    if (probe < 0) {
        ERRerrNum(et->err, errno == EINVAL ? 2002 : 2000, path.data());
        return -1;
    }
    // The descriptor only probes the file; the tokenizer opens it again by path.
    OSclose(probe);
    _Tok* tok = TOKnew(VDD_KEYWORD, VDD_NAME, VDD_ATTRS, 0);
    if (!tok) return 0;
    TOKsetOption(tok, 1, 0);
    TOKaddEmpty(tok, "SUBDOC");
    // A virtual-document file names books only: nothing outside it is read.
    TOKsetExternalEntities(tok, 0);
    TOKsetRegularDocument(tok, 1);
    if (!TOKopenDocument(tok, path.data())) {
        TOKdestroy(tok);
        return 0;
    }
    std::vector<char> keyword(VDD_KEYWORD + 1), name(VDD_NAME + 1), attrs(VDD_ATTRS + 1);
    std::vector<std::pair<std::string, std::string>> listed;  // book name, collection directory
    long line = 0;
    for (;;) {
        int type = TOKnext(tok, keyword.data(), name.data(), attrs.data(), &line);
        // A type of 0 or below ends the read as the end of the document does, so the books listed
        // up to that point are still used.
        if (type == TOK_EOD || type <= 0) break;
        if (type != TOK_STARTTAG && type != TOK_EMPTYTAG) continue;
        if (strcasecmp(name.data(), "SUBDOC") != 0) continue;
        // As long as the whole attribute string, so any single value fits.
        std::vector<char> value(strlen(attrs.data()) + 1);
        // A SUBDOC without a non-empty name is skipped rather than failing the open.
        if (!UTILgetAttrCS(attrs.data(), "name", value.data(), (int)value.size()) || !value[0]) continue;
        std::string subName = value.data();
        std::string subDbase = dbase;
        // Without a database attribute the sub-book is looked for in the virtual document's own
        // database.
        if (UTILgetAttrCS(attrs.data(), "database", value.data(), (int)value.size()) && value[0])
            subDbase = value.data();
        listed.emplace_back(subName, subDbase);
    }
    TOKcloseDocument(tok);
    TOKdestroy(tok);
    if (listed.empty()) {
        ERRerrNum(et->err, 4194, path.data());
        return -1;
    }
    // Taken from the arena and not freed by the close below; it goes when the arena does.
    et->subs = (EtSubdoc*)FALLOCalloc(et->arena, (int)(sizeof(EtSubdoc) * listed.size()), 1);
    if (!et->subs) return -1;
    // Number 1 is the virtual root, so the first sub-book's elements start at 2.
    eid running = 2;
    for (size_t i = 0; i < listed.size(); i++) {
        // Setting subCount to i first makes the close destroy only the sub-books already opened.
        // The book that failed has no handle yet.
        if (gFence && !gFence(listed[i].second.c_str(), listed[i].first.c_str())) {
            et->subCount = (int)i;
            _ETcloseVirtual(et);
            ERRerrNum(et->err, 4196, path.data(), listed[i].first.c_str(), listed[i].second.c_str());
            return -1;
        }
        // The depth is one more than the virtual document's own.
        _Et* sub = _ETopen(et->arena, et->err, ET_DOC_SUBBOOK, listed[i].second.c_str(), listed[i].first.c_str(),
                           et->depth + 1);
        if (!sub) {
            et->subCount = (int)i;
            _ETcloseVirtual(et);
            ERRerrNum(et->err, 4195, listed[i].first.c_str(), listed[i].second.c_str());
            return -1;
        }
        EtSubdoc& s = et->subs[i];
        s.book = sub;
        s.vd = et;
        s.base = running;
        long n = ETgetNumElements(sub, 1);
        // The sub-book's elements other than its root. A book of one element or fewer gets count
        // 0, takes no numbers and is never found by _findSub. Example: n = 5 gives count 4, so
        // numbers base to base + 3 map to locals 2 to 5.
        s.count = n > 1 ? (eid)(n - 1) : 0;
        running += s.count;
        et->subCount = (int)i + 1;
    }
    _Et* first = et->subs[0].book;
    et->isVirtual = 1;
    et->root = 1;
    // Numbers run from 1 to running - 1. With sub-books of 5 and 3 elements, running ends at 2 + 4
    // + 2 = 8, so count is 7.
    et->count = running - 1;
    et->codeset = first->codeset;
    et->indexAlgorithm = first->indexAlgorithm;
    et->creationDate = first->creationDate;
    et->version = first->version;
    et->revision = first->revision;
    et->flags = first->flags;
    et->dataSize = 0;
    // The sum is used to place offsets of later sub-books after the data of earlier ones.
    for (int i = 0; i < et->subCount; i++) et->dataSize += et->subs[i].book->dataSize;
    // Only a plain book type becomes virtual; any other type set by the caller is kept.
    if (et->docType == ET_DOC_BOOK) et->docType = ET_DOC_VIRTUAL;
    return 1;
}

// Sub-books are destroyed and subCount drops to 0, so _findSub and the loops over the table see no
// entries afterwards.
void _ETcloseVirtual(_Et* et) {
    if (!et || !et->subs) return;
    // In table order; the arena and error package are the virtual document's and go with it.
    for (int i = 0; i < et->subCount; i++) {
        ETdestroy(et->subs[i].book);
        et->subs[i].book = nullptr;
    }
    et->subCount = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Numbers.

int _ETmapVd(_Et* vd, eid element, int* index, eid* local) {
    // Like _local but silent: it reports no error, so callers can use it as a test.
    if (!_ETisVirtualDoc(vd) || element <= 1 || !vd->subs) return 0;
    EtSubdoc* s = _findSub(vd, element);
    if (!s) return 0;
    if (index) *index = _index(vd, s);
    if (local) *local = element - s->base + 2;
    return 1;
}

int ETmapToReal(_Et* vd, eid element, _Et** subbook, eid* local) {
    int index;
    if (!_ETmapVd(vd, element, &index, local)) return 0;
    if (subbook) *subbook = vd->subs[index].book;
    return 1;
}

// The first table entry whose handle matches gives the base. Local 2 maps to that base, local 3 to
// base + 1.
int ETmapToVirtual(_Et* subbook, eid local, _Et* vd, eid* element) {
    if (!_ETisVirtualDoc(vd) || !vd->subs || !subbook) return 0;
    for (int i = 0; i < vd->subCount; i++) {
        if (vd->subs[i].book != subbook) continue;
        if (element) *element = local + vd->subs[i].base - 2;
        return 1;
    }
    return 0;
}

// Matched by book name with case kept; when two sub-books share a name, the first in table order
// wins.
int ETmapToVirtualGivenName(_Et* vd, eid* element, const char* book, eid local) {
    if (!_ETisVirtualDoc(vd) || !vd->subs || !book) return 0;
    for (int i = 0; i < vd->subCount; i++) {
        const char* name = vd->subs[i].book->name;
        if (!name || strcmp(name, book) != 0) continue;
        if (element) *element = local + vd->subs[i].base - 2;
        return 1;
    }
    return 0;
}

int ETgetVdSize(_Et* vd) { return _ETisVirtualDoc(vd) ? vd->subCount : 0; }

// Each non-null array must hold ETgetVdSize entries, filled in table order.
int ETgetSubdocs(_Et* vd, _Et** handles, const char** dbases, const char** names) {
    if (!_ETisVirtualDoc(vd) || !vd->subs) return 0;
    for (int i = 0; i < vd->subCount; i++) {
        if (handles) handles[i] = vd->subs[i].book;
        if (dbases) dbases[i] = vd->subs[i].book->dbase;
        if (names) names[i] = vd->subs[i].book->name;
    }
    return 1;
}

_Et* _ETvdSubbook(_Et* et, eid element) {
    int index;
    return _ETmapVd(et, element, &index, nullptr) ? et->subs[index].book : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Element operations.

const char* _ETvdGetType(_Et* et, eid element) {
    // Number 0 gives an empty type with no report. The root takes the type of the first sub-book's
    // root.
    if (element == 0) return "";
    if (element == 1) return _first(et) ? ETgetType(_first(et), 1) : "";
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetType(s->book, local) : "";
}

// The virtual root is reported with element type 0.
int _ETvdGetElementType(_Et* et, eid element) {
    if (element == 1) return 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetElementType(s->book, local) : 0;
}

long _ETvdGetTagNum(_Et* et, eid element) {
    if (element == 1) return _first(et) ? ETgetTagNum(_first(et), 1) : 1;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetTagNum(s->book, local) : 1;
}

long _ETvdGetWordNum(_Et* et, eid element) {
    if (element == 1) return _first(et) ? ETgetWordNum(_first(et), 1) : -1;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetWordNum(s->book, local) : -1;
}

// A top element's parent is local 1 in its sub-book, which _virtual leaves as 1, the virtual root.
eid _ETvdGetParent(_Et* et, eid element) {
    if (element <= 1) return 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? _virtual(s, ETgetParent(s->book, local)) : 0;
}

// The sister on the right (step 1) or on the left (step -1). The top element of a sub-book has the top
// elements of the sub-books beside it as its sisters.
static eid _sister(_Et* et, eid element, int step) {
    // At local 2 the sister is the first number of the neighbouring table entry, so the sister of
    // a sub-book's top element is the neighbouring sub-book's top element and not a sister inside
    // its own book. Any other element asks its own sub-book.
    if (element <= 1) return 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    if (!s) return 0;
    if (local == 2) {
        int i = _index(et, s) + step;
        return i >= 0 && i < et->subCount ? et->subs[i].base : 0;
    }
    return _virtual(s, step > 0 ? ETgetRSister(s->book, local) : ETgetLSister(s->book, local));
}

eid _ETvdGetRSister(_Et* et, eid element) { return _sister(et, element, 1); }

eid _ETvdGetLSister(_Et* et, eid element) { return _sister(et, element, -1); }

eid _ETvdGetFChild(_Et* et, eid element) {
    // The root's first child is number 2 when the first sub-book has elements, else none.
    if (element == 1) return et->subCount > 0 && et->subs[0].count > 0 ? 2 : 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? _virtual(s, ETgetFChild(s->book, local)) : 0;
}

long _ETvdGetNumElements(_Et* et, eid element) {
    // The root counts every virtual number including itself. The range check that follows keeps
    // out-of-range numbers from reaching _local and its report.
    if (element == 1) return (long)et->count;
    if (element < 1 || element > et->count) return 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetNumElements(s->book, local) : 0;
}

// The first number after element's subtree that is still inside top's subtree, found from counts
// because subtrees are numbered contiguously. Example: top 1 with 7 elements gives lastTop 7;
// element 2 with 4 elements gives 6.
eid _ETvdGetFNonChild(_Et* et, eid top, eid element) {
    if (element == top || top < 1 || element < top) return 0;
    long topCount = _ETvdGetNumElements(et, top);
    if (topCount <= 0) return 0;
    eid lastTop = top + (eid)topCount - 1;
    if (element > lastTop) return 0;
    long n = _ETvdGetNumElements(et, element);
    if (n <= 0) return 0;
    eid next = element + (eid)n;
    return next <= lastTop ? next : 0;
}

char* _ETvdGetText(_Et* et, eid element) {
    if (element == 1) return _first(et) ? ETgetText(_first(et), 1) : nullptr;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetText(s->book, local) : nullptr;
}

int _ETvdGetData(_Et* et, eid element, _Bio** stream, long* offset, long* length) {
    if (element == 1) return _first(et) ? ETgetData(_first(et), 1, stream, offset, length) : 0;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetData(s->book, local, stream, offset, length) : 0;
}

long _ETvdGetDataLength(_Et* et, eid element) {
    if (element == 1) return _first(et) ? ETgetDataLength(_first(et), 1) : -1;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetDataLength(s->book, local) : -1;
}

char* _ETvdGetAttrs(_Et* et, eid element) {
    if (element == 1) return _first(et) ? ETgetAttrs(_first(et), 1) : nullptr;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    return s ? ETgetAttrs(s->book, local) : nullptr;
}

// Within one sub-book the offset is the sub-book's own from start. Otherwise, start being the root
// or in another sub-book, it runs from the virtual root: the data sizes of earlier sub-books plus
// the offset from the sub-book's root. Earlier sizes 100 and 50 and a local offset of 20 give 170.
long _ETvdGetOffset(_Et* et, eid start, eid element) {
    if (element == start || element <= 1) return 0;
    eid localStart = 0, local;
    EtSubdoc* s = _local(et, element, &local);
    if (!s) return 0;
    int startIndex = -1;
    if (start > 1 && _ETmapVd(et, start, &startIndex, &localStart) && startIndex == _index(et, s))
        return ETgetOffset(s->book, localStart, local);
    long before = 0;
    for (int i = 0; i < _index(et, s); i++) before += et->subs[i].book->dataSize;
    return before + ETgetOffset(s->book, 1, local);
}

long _ETvdGetWordPosition(_Et* et, eid element, long n, eid* node, long* index, long* offset, int end) {
    eid local;
    if (element <= 1) return -1;
    EtSubdoc* s = _local(et, element, &local);
    if (!s) return -1;
    eid found = 0;
    long r = ETgetWordPosition(s->book, local, n, &found, index, offset, end);
    // The node found is a local number and is mapped back; other outputs are passed through as the
    // sub-book gives them.
    if (r >= 0 && node) *node = _virtual(s, found);
    return r;
}

namespace {

// A sub-book's SDATA reference and text handed to the caller's shown and keeps by their numbers in the
// virtual document.
struct VdShown {
    // The caller's procedures and their data.
    const EtPlainCopy* plain;
    // Handed to the caller's procedures in place of the sub-book.
    _Et* vd;
    // Gives the base for mapping local numbers back.
    const EtSubdoc* sub;
};

// The sub-book calls with its local reference number; the caller's shown procedure receives the
// virtual document and the virtual number.
const char* _vdShown(void* data, _Et*, eid reference) {
    const VdShown* v = (const VdShown*)data;
    return v->plain->shown(v->plain->shownData, v->vd, _virtual(v->sub, reference));
}

int _vdKeeps(void* data, _Et*, eid text) {
    const VdShown* v = (const VdShown*)data;
    return v->plain->keeps(v->plain->keepsData, v->vd, _virtual(v->sub, text));
}

// The SGML copy ignores plain. Otherwise a text copy is made as shown, with the caller's shown
// procedure, or plain, choosing adapters only for the procedures the caller gave.
char* _subDupAll(_Et* vd, const EtSubdoc* s, eid local, int limit, bool sgml, const EtPlainCopy& plain) {
    if (sgml) return ETdupAllSgml(s->book, local, limit);
    VdShown v{&plain, vd, s};
    EtShownProc shown = plain.shown ? _vdShown : nullptr;
    if (plain.asShown)
        return ETdupAllTextAsShown(s->book, local, limit, shown, &v, plain.keeps ? _vdKeeps : nullptr, &v);
    if (!shown) return ETdupAllText(s->book, local, limit);
    return ETdupAllTextShown(s->book, local, limit, shown, &v);
}

}  // namespace

char* _ETvdDupAll(_Et* et, eid element, int limit, bool sgml, const EtPlainCopy& plain) {
    // A limit below 1 leaves no room even for the terminator.
    if (limit < 1) return nullptr;
    if (element != 1) {
        eid local;
        EtSubdoc* s = _local(et, element, &local);
        if (!s) return nullptr;
        return _subDupAll(et, s, local, limit, sgml, plain);
    }
    // The virtual root: the sub-books' documents one after another, within the limit.
    std::string out;
    // Each sub-book is copied from local 2, its top element, and the loop stops once limit - 1
    // characters are held.
    for (int i = 0; i < et->subCount && (int)out.size() < limit - 1; i++) {
        // The room shrinks by what is already held. With limit 10 and a first piece of 6
        // characters, the next copy gets room 4.
        int room = limit - (int)out.size();
        char* piece = _subDupAll(et, &et->subs[i], 2, room, sgml, plain);
        if (piece) out += piece;
        OSfree(piece);
    }
    // Trims to limit - 1 so the copy with its terminator fits in limit bytes.
    if ((int)out.size() > limit - 1) out.resize((size_t)limit - 1);
    char* copy = (char*)OSmalloc((int)out.size() + 1);
    if (copy) memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

// ---------------------------------------------------------------------------------------------------------
// Contents.

int _ETvdOpenTdir(_Et* et, const char* name) {
    // Each sub-book's entries follow those of the earlier ones. Counts 5, 0 and 3 give bases 0, 5
    // and 5 and a total of 8, and the call succeeds if any sub-book has the file.
    if (!name) return 0;
    long total = 0;
    int opened = 0;
    for (int i = 0; i < et->subCount; i++) {
        EtSubdoc& s = et->subs[i];
        s.tocBase = total;
        s.tocEntries = 0;
        if (ETopenTdir(s.book, name)) {
            opened++;
            s.tocEntries = s.book->tocEntries;
        } else {
            // A failed open leaves any earlier contents file in place, so closing it keeps a file
            // of another name from being read as this one.
            ETcloseTdir(s.book);
        }
        total += s.tocEntries;
    }
    et->tocEntries = total;
    return opened > 0 ? 1 : 0;
}

void _ETvdCloseTdir(_Et* et) {
    for (int i = 0; i < et->subCount; i++) {
        ETcloseTdir(et->subs[i].book);
        et->subs[i].tocBase = et->subs[i].tocEntries = 0;
    }
    et->tocEntries = 0;
}

int _ETvdGetTocElement(_Et* et, long index, eid* element, eid* titleBearer, int* level, long* firstChild,
                       long* rightSibling, long* leftSibling, long* storedFirstChild) {
    EtSubdoc* s = nullptr;
    // A linear search; sub-books with no entries never match, and a negative index matches none
    // and is reported as 4193.
    for (int i = 0; i < et->subCount && index >= 0; i++) {
        EtSubdoc& c = et->subs[i];
        if (index >= c.tocBase && index < c.tocBase + c.tocEntries) {
            s = &c;
            break;
        }
    }
    if (!s) {
        ERRerrNum(et->err, 4193, index, et->name ? et->name : "");
        return 0;
    }
    eid e = 0, bearer = 0;
    int lvl = 0;
    long child = -1, right = -1, left = -1, stored = -1;
    // Asked with the index relative to the sub-book's first entry.
    if (!_ETgetTocElement(s->book, index - s->tocBase, &e, &bearer, &lvl, &child, &right, &left, &stored)) return 0;
    // Entry indexes become virtual ones; the top entries of the sub-books are sisters.
    auto shift = [&](long i) { return i >= 0 ? i + s->tocBase : i; };
    child = shift(child);
    right = shift(right);
    left = shift(left);
    stored = shift(stored);
    int k = _index(et, s);
    // A top-level entry with no right sibling in its own file links to the first entry of the next
    // sub-book that has entries; the left link below works the same way backwards.
    if (lvl == 1 && right < 0) {
        for (int j = k + 1; j < et->subCount && right < 0; j++)
            if (et->subs[j].tocEntries > 0) right = et->subs[j].tocBase;
    }
    if (lvl == 1 && left < 0) {
        for (int j = k - 1; j >= 0 && left < 0; j--)
            if (et->subs[j].tocEntries > 0) left = et->subs[j].tocBase;
    }
    // Element and title bearer are local numbers and are mapped back to virtual ones.
    if (element) *element = _virtual(s, e);
    if (titleBearer) *titleBearer = _virtual(s, bearer);
    if (level) *level = lvl;
    if (firstChild) *firstChild = child;
    if (rightSibling) *rightSibling = right;
    if (leftSibling) *leftSibling = left;
    if (storedFirstChild) *storedFirstChild = stored;
    return 1;
}

// The first sub-book's form decides for the whole virtual document.
int _ETvdOptimalTocTraversalOrder(_Et* et) { return _first(et) ? EToptimalTocTraversalOrder(_first(et)) : 0; }

int _ETvdTocTitleBearersAreCached(_Et* et) { return _first(et) ? ETtocTitleBearersAreCached(_first(et)) : 0; }

void _ETvdEnableTocCache(_Et* et, int flag) {
    for (int i = 0; i < et->subCount; i++) ETenableTocCache(et->subs[i].book, flag);
}

long _ETvdGetTocRootIdx(_Et* et, eid element) {
    // The root's contents start at entry 0 whenever any sub-book has entries.
    if (element == 1) return et->tocEntries > 0 ? 0 : -1;
    eid local;
    EtSubdoc* s = _local(et, element, &local);
    if (!s || s->tocEntries == 0) return -1;
    long r = ETgetTocRootIdx(s->book, local);
    // A local entry index found in the sub-book is moved by that sub-book's base.
    return r >= 0 ? r + s->tocBase : -1;
}

// The same number is handed to every sub-book, each freeing its cached copy under that number if
// it has one.
void _ETvdReleaseTocContainer(_Et* et, eid element) {
    for (int i = 0; i < et->subCount; i++) ETreleaseTocContainer(et->subs[i].book, element);
}
