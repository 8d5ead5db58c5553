// Collection index builder.
#include "indexer/dilbuild.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/os_shared.h"
#include "base/strtab.h"
#include "base/words.h"
#include "engine/dilint.h"
#include "engine/et.h"
#include "engine/ibase.h"
#include "indexer/ettrav.h"
#include "indexer/indexbuild.h"
#include "indexer/pqueue.h"

namespace {

volatile sig_atomic_t interrupted = 0;

_Err* _DILerr() {
    static _Err* err = ERRnew("Dil");
    return err;
}

struct DilBuild {
    int folder = -1;  // the index directory, held open: everything of the build is made in it
    _IndexBuild* freqs = nullptr;
    _IndexBuild* elems = nullptr;
    unsigned long counter = 1;
    std::set<std::string> books;                  // book names recorded
    std::map<std::string, std::string> aliases;   // alias records written: key -> data
    std::string why;                              // why the last book was not added
    bool stamped = false;                         // the build's time of the file system's clock is taken
    struct timespec stamp = {0, 0};
    std::string collection;                       // the collection of the books added
    _DilBookFile booksFolder;                     // its "books" folder as the build began (inode 0: not kept)
    bool allOpen = true;                          // every book added was open to every user
};

DilBuild* _build(_Dil* dil) { return dil ? (DilBuild*)dil->build : nullptr; }

void _DILcloseBuild(_Dil* dil) {
    DilBuild* b = _build(dil);
    if (!b) return;
    INDEXdestroy(b->freqs);
    INDEXdestroy(b->elems);
    // The book table is made in the folder held, and written there as it is closed.
    IBASEdestroy(dil->books);
    dil->books = nullptr;
    if (b->folder >= 0) OSclose(b->folder);
    delete b;
    dil->build = nullptr;
}

bool _makeDirs(const std::string& path) {
    std::string p;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            p = path.substr(0, i);
            if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void _put32(std::string* out, uint32_t v) {
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

std::string _lower(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = (char)strXtab_lower[(unsigned char)c];
    return r;
}

// An SGML name: a letter, then letters, digits, '.', '-' and '_'.
bool _isName(const char* s) {
    if (!s || !isalpha((unsigned char)*s)) return false;
    for (const char* p = s + 1; *p; p++)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != '-' && *p != '_') return false;
    return strlen(s) <= 63;
}

// Why a book's postings or records did not go into the collection index, for the not-added message: the
// run was interrupted, or a write failed (errno the reason).
std::string _writeProblem(const char* what) {
    if (interrupted) return "the run was interrupted";
    int failure = errno ? errno : EIO;
    return std::string(what) + " could not be written into the collection index: " + strerror(failure);
}

// --------------------------------------------------------------------------------------------------------
// Vocabulary.

struct VocabEntry {
    std::string word;
    long count;
    _Index* index;
};

int _vocabCompare(void* a, void* b, void*) {
    VocabEntry* x = (VocabEntry*)a;
    VocabEntry* y = (VocabEntry*)b;
    int c = x->word.compare(y->word);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

bool _nextVocab(VocabEntry* e) {
    char word[1025];
    long count = 0;
    if (INDEXnextVocab(e->index, word, &count, (int)sizeof word) != 1) return false;
    e->word = word;
    e->count = count;
    return true;
}

// Adds one category of the merged vocabularies of several indexes as kind addKind.
bool _DILaddOneVocabCategory(DilBuild* b, const std::vector<_Index*>& indexes, int category, int addKind,
                             unsigned long bookNumber) {
    if (indexes.size() == 1) {
        // One index (every book but a virtual one): its vocabulary is read straight through, with no merge.
        _Index* index = indexes[0];
        if (INDEXsetVocab(index, category, nullptr) != 0) return true;
        char buffers[2][1025];
        char* word = buffers[0];
        char* current = buffers[1];
        long count = 0, sum = 0;
        bool any = false;
        while (INDEXnextVocab(index, word, &count, (int)sizeof buffers[0]) == 1) {
            if (interrupted) return false;
            if (any && strcmp(word, current) != 0) {
                if (sum > 0 && INDEXaddWord(b->freqs, current, addKind, (long)bookNumber, sum) < 0) return false;
                sum = 0;
            }
            std::swap(word, current);  // the word read becomes the current one
            any = true;
            sum += count;
        }
        return !(any && sum > 0 && INDEXaddWord(b->freqs, current, addKind, (long)bookNumber, sum) < 0);
    }
    std::vector<VocabEntry> entries(indexes.size());
    _Pqueue* q = PQUEUEnew(_vocabCompare, nullptr);
    if (!q) return false;
    for (size_t i = 0; i < indexes.size(); i++) {
        entries[i].index = indexes[i];
        if (INDEXsetVocab(indexes[i], category, nullptr) == 0 && _nextVocab(&entries[i])) PQUEUEadd(q, &entries[i]);
    }
    bool ok = true;
    std::string current;
    long sum = 0;
    bool any = false;
    while (ok && PQUEUEinqTopData(q)) {
        if (interrupted) {
            ok = false;
            break;
        }
        VocabEntry* top = (VocabEntry*)PQUEUEinqTopData(q);
        if (any && top->word != current) {
            if (sum > 0 && INDEXaddWord(b->freqs, current.c_str(), addKind, (long)bookNumber, sum) < 0) ok = false;
            sum = 0;
        }
        current = top->word;
        any = true;
        sum += top->count;
        if (_nextVocab(top))
            PQUEUEreplace(q, top);
        else
            PQUEUEremove(q);
    }
    if (ok && any && sum > 0 && INDEXaddWord(b->freqs, current.c_str(), addKind, (long)bookNumber, sum) < 0)
        ok = false;
    while (PQUEUEremove(q)) {
    }
    PQUEUEdestroy(q);
    return ok;
}

std::string _bookIndexDir(const char* dbase, const char* book) {
    return std::string(dbase) + "/books/" + book + "/index";
}

// The book's own index, opened when first asked for and kept for the rest of the book: the vocabulary pass
// and the listed elements' queries read the same files, which are then mapped and unmapped only once. A
// virtual document has no index folder of its own: its index is that of its books, each read in turn, with
// their elements numbered as the document numbers them.
struct BookIndex {
    _Et* et;
    std::string dir;
    _Index* index = nullptr;
    bool tried = false;
    BookIndex(_Et* e, const char* dbase, const char* book) : et(e), dir(_bookIndexDir(dbase, book)) {}
    ~BookIndex() { close(); }
    void close() {
        if (index) INDEXdestroy(index);
        index = nullptr;
    }
    BookIndex(const BookIndex&) = delete;
    BookIndex& operator=(const BookIndex&) = delete;
    // Null when the index cannot be opened (tried once).
    _Index* get() {
        if (!tried)
            index = ETgetDocType(et) == ET_DOC_VIRTUAL ? INDEXnew("", dir.c_str(), INDEX_TYPE_VIRTUAL, et)
                                                       : INDEXnew(nullptr, dir.c_str(), INDEX_TYPE_QUERYING, et);
        tried = true;
        return index;
    }
    // Why get() gave no index, for a message.
    std::string whyNot() const {
        char why[4096 + 256];
        return INDEXwhyNotOpened(dir.c_str(), why, (int)sizeof why) ? std::string(why)
                                                                     : dir + ": it cannot be opened as an index";
    }
};

int _DILaddVocab(DilBuild* b, _Et* et, bool isVirtual, BookIndex* own, unsigned long bookNumber) {
    std::vector<_Index*> indexes;
    std::vector<_Index*> opened;  // the sub-books' indexes, closed here
    std::vector<_Et*> subs;
    int result = DIL_ADDED;
    if (isVirtual) {
        int n = ETgetVdSize(et);
        if (n <= 0) return DIL_NO_INDEX;
        if (n > 100) return DIL_TOO_MANY_SUBBOOKS;
        std::vector<_Et*> handles((size_t)n);
        std::vector<const char*> dbases((size_t)n), names((size_t)n);
        if (!ETgetSubdocs(et, handles.data(), dbases.data(), names.data())) return DIL_NO_INDEX;
        for (int i = 0; i < n; i++) {
            _Index* ix = INDEXnew(nullptr, _bookIndexDir(dbases[i], names[i]).c_str(), INDEX_TYPE_QUERYING, handles[i]);
            if (!ix) {
                result = DIL_NO_INDEX;
                break;
            }
            indexes.push_back(ix);
            opened.push_back(ix);
        }
    } else {
        _Index* ix = own->get();
        if (!ix) return DIL_NO_INDEX;
        indexes.push_back(ix);
    }
    if (result == DIL_ADDED &&
        (!_DILaddOneVocabCategory(b, indexes, INDEX_KIND_WORD, INDEX_ADD_COUNTED_WORD, bookNumber) ||
         !_DILaddOneVocabCategory(b, indexes, INDEX_KIND_ELEMENT, INDEX_ADD_COUNTED_ELEMENT, bookNumber))) {
        result = DIL_ADD_FAILED;
        b->why = _writeProblem("its words");
    }
    for (_Index* ix : opened) INDEXdestroy(ix);
    return result;
}

// --------------------------------------------------------------------------------------------------------
// Listed elements.

struct Listed {
    eid element;
    unsigned long cid;       // collection id
    eid last;                // last element of its subtree in the book
    unsigned long lastCid;   // collection id of the last listed element inside it
    const char* under;       // the name it is indexed under, held by the book's element table
};

// The walk callbacks take no data of their own: the book being walked.
struct Walk {
    DilBuild* b;
    _Et* et;
    std::vector<Listed>* listed;   // ascending element ids
    size_t next;                   // the next listed element not yet entered
    std::vector<Listed*> open;     // open listed elements, innermost last
    long words;                    // word counter of the book
    bool failed;
};
Walk* walk = nullptr;

bool _DILindexNonText(eid e, const Listed& l) {
    Walk* w = walk;
    if (INDEXaddWord(w->b->elems, l.under, INDEX_ADD_ELEMENT, (long)l.cid, (long)l.lastCid) < 0) return false;
    // The attributes are read from the tree once and taken apart here; nothing below reads the tree.
    const char* attrs = ETgetAttrs(w->et, e);
    int n = UTILgetNumAttrs(attrs);
    char name[256], value[256];
    for (int a = 1; a <= n; a++) {
        name[0] = value[0] = 0;
        if (!UTILgetAttrN(attrs, a, name, value, (int)sizeof name, strXtab_lower)) continue;
        if (!name[0] || !value[0]) continue;
        std::string key = std::string(name) + "=" + value;
        if (INDEXaddWord(w->b->elems, key.c_str(), INDEX_ADD_ATTR, (long)l.cid, a) < 0) return false;
    }
    return true;
}

bool _DILindexText(eid e) {
    Walk* w = walk;
    // The text is read where the tree left it: nothing in the loop reads the tree again, and the splitter
    // only reads the text.
    const char* text = ETgetText(w->et, e);
    if (!text) return true;
    char word[INDEX_MAX_KEY + 1];
    unsigned long cid = w->open.back()->cid;
    for (const char* p = text; UTILgetNextWordAndPunc(p, word, (int)sizeof word, nullptr, nullptr, 0, nullptr);
         p = nullptr) {
        if (word[0] && INDEXaddWord(w->b->elems, word, INDEX_ADD_WORD, (long)cid, w->words) < 0) return false;
        w->words++;
    }
    return true;
}

// Enters element e of the walk: a listed element is opened (a tagged one with its name and attributes) and
// a text inside an open listed element is indexed. Its kind is read from the tree once, and only when one
// of the two asks for it. False when the walk is to stop.
bool _DILenter(Walk* w, eid e) {
    int kind = -1;
    if (w->next < w->listed->size() && (*w->listed)[w->next].element == e) {
        Listed& l = (*w->listed)[w->next++];
        w->open.push_back(&l);
        kind = ETgetElementType(w->et, e);
        if ((kind & ET_TAGGED) && !_DILindexNonText(e, l)) return false;
    }
    if (w->open.empty()) return true;
    if (kind < 0) kind = ETgetElementType(w->et, e);
    return !(kind & ET_CDATA) || _DILindexText(e);
}

int _enter(eid e, const char*) {
    Walk* w = walk;
    if (interrupted || !_DILenter(w, e)) {
        w->failed = true;
        return 0;
    }
    return 1;
}

int _leave(eid e, const char*) {
    Walk* w = walk;
    if (!w->open.empty() && w->open.back()->element == e) w->open.pop_back();
    return 1;
}

// The walk of a book's subtree from top. A book numbers its elements in document order, each subtree a run
// of numbers from its element to its last one, so the walk steps through that run without following the
// tree's links, and a listed element is left once the walk is past its last element. Elements of a virtual
// book come from its sub-books and are walked through the links.
void _DILwalk(Walk* w, eid top, bool isVirtual) {
    if (isVirtual) {
        ETtrav(w->et, top, _enter, _leave);
        return;
    }
    eid last = ETgetLast(w->et, top);
    for (eid e = top; e != 0 && e <= last; e++) {
        while (!w->open.empty() && w->open.back()->last < e) w->open.pop_back();
        if (interrupted || !_DILenter(w, e)) {
            w->failed = true;
            return;
        }
    }
}

// Finds, numbers and walks the listed elements; ids are taken from the counter. 1, or 0.
int _DILaddElems(DilBuild* b, _Et* et, BookIndex* own, _Strpool* table, std::vector<Listed>* listed) {
    _Index* ix = own->get();
    if (!ix) {
        b->why = "its full-text index, in which its listed elements are looked for, cannot be read: " + own->whyNot();
        return 0;
    }
    // The elements each type's query finds, in the order of the table: an element found by more than one
    // type is listed under the first.
    std::vector<Listed>& found = *listed;
    auto byElement = [](const Listed& x, const Listed& y) { return x.element < y.element; };
    STRPOOLstartSeq(table);
    char* type;
    void* data;
    while (STRPOOLnextSeq(table, &type, &data)) {
        if (!data || !_isName(type)) continue;
        const char* under = data == DIL_UNDER_OWN_NAME ? type : (const char*)data;
        std::string query = "<" + std::string(type) + ">";
        int flags = 0;
        _IndexQuery* q = INDEXnewQuery(ix, query.c_str(), &flags);
        _IndexQueryFound f{};
        size_t from = found.size();
        for (int r = q ? INDEXsetSeq(q, &f) : -1; r == 0; r = INDEXnextSeq(q, &f))
            found.push_back(Listed{(eid)f.startElement, 0, 0, 0, under});
        INDEXdestroyQuery(q);
        // Kept in element order, the ones found first before others of the same element: a query's elements
        // (most often in order already) are merged into the ones before.
        auto run = found.begin() + (ptrdiff_t)from;
        if (!std::is_sorted(run, found.end(), byElement)) std::stable_sort(run, found.end(), byElement);
        std::inplace_merge(found.begin(), run, found.end(), byElement);
    }
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Listed& x, const Listed& y) { return x.element == y.element; }),
                found.end());
    // Collection ids in element order; every enclosing listed element counts the ones inside it.
    std::vector<Listed*> chain;
    for (Listed& l : found) {
        l.last = ETgetLast(et, l.element);
        l.cid = ++b->counter;
        l.lastCid = l.cid;
        while (!chain.empty() && chain.back()->last < l.element) chain.pop_back();
        for (Listed* c : chain) c->lastCid++;
        chain.push_back(&l);
    }
    Walk w{b, et, listed, 0, {}, 1, false};
    walk = &w;
    INDEXresetWrap(b->elems);
    INDEXsetCodeset(b->elems, ETgetDocCodeset(et));
    UTILsetWordParser(ETgetDocCodeset(et), ETgetIndexAlgorithm(et));
    while (w.next < listed->size() && !w.failed) {
        eid top = (*listed)[w.next].element;
        _DILwalk(&w, top, ETgetDocType(et) == ET_DOC_VIRTUAL);
        w.open.clear();
        if (w.next < listed->size() && (*listed)[w.next].element == top) w.next++;  // not reached: skip it
    }
    walk = nullptr;
    if (w.failed) b->why = _writeProblem("its listed elements");
    return w.failed ? 0 : 1;
}

bool _addRecord(_Dil* dil, const std::string& key, const std::string& data) {
    return IBASEaddRec(dil->books, key.data(), (int)key.size(), data.data(), (int)data.size(), 0, 0) == 0;
}

bool _writeAliases(_Dil* dil, DilBuild* b, const char* book, _Strpool* table) {
    std::vector<std::pair<std::string, std::string>> entries;  // (index name, type), in table order
    STRPOOLstartSeq(table);
    char* type;
    void* data;
    while (STRPOOLnextSeq(table, &type, &data)) {
        if (!data) continue;
        entries.push_back({data == DIL_UNDER_OWN_NAME ? std::string(type) : std::string((const char*)data), type});
    }
    std::stable_sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.first < y.first; });
    for (size_t i = 0; i < entries.size();) {
        size_t j = i;
        std::string joined;
        for (; j < entries.size() && entries[j].first == entries[i].first; j++)
            joined += (joined.empty() ? "" : "#") + entries[j].second;
        std::string key = std::string(1, '\1') + entries[i].first;
        auto it = b->aliases.find(key);
        if (it != b->aliases.end() && it->second != joined) key += "#" + _lower(book);
        if (it == b->aliases.end() || it->second != joined) {
            if (!_addRecord(dil, key, joined)) return false;
            b->aliases[key] = joined;
        }
        i = j;
    }
    return true;
}

// A file's change time names one state of it only when the file system's clock has moved on since: the
// clock stamps changes in steps (a tick, or a whole second on some file systems), and a file changed in the
// step in which its record was taken, or made again in it at the same inode, would carry the recorded time.
// So a build takes a time of that clock before it looks at the first book (the book table's last change;
// a time older than every file when it cannot be read), and what changed no earlier keeps no identity: a
// file is then known by its digest alone (a compile that runs beside the build among them).
bool _DILolderThanStamp(const DilBuild* b, const _DilBookFile& f) {
    return f.changed < (int64_t)b->stamp.tv_sec ||
           (f.changed == (int64_t)b->stamp.tv_sec && f.changedNs < (uint32_t)b->stamp.tv_nsec);
}

void _DILforget(_DilBookFile* f) { f->inode = 0, f->changed = 0, f->changedNs = 0; }

// The stamp, and the collection's "books" folder as the build begins, taken once, with the first book.
void _DILtakeStamp(_Dil* dil, DilBuild* b, const char* dbase) {
    if (b->stamped) {
        if (b->collection != dbase) _DILforget(&b->booksFolder);  // books of another collection too
        return;
    }
    struct stat table;
    if (fstatat(b->folder, "books.lst", &table, 0) == 0) b->stamp = table.st_ctim;
    b->stamped = true;
    b->collection = dbase;
    if (_DILfolderNow(b->collection + "/books", &b->booksFolder) != 0 || !_DILolderThanStamp(b, b->booksFolder))
        _DILforget(&b->booksFolder);
}

void _DILforgetRecent(const DilBuild* b, _DilBookRecord* record) {
    for (_DilBookFile& f : record->files)
        if (!_DILolderThanStamp(b, f)) _DILforget(&f);
    if (!_DILolderThanStamp(b, record->folder)) _DILforget(&record->folder);
}

// Starts the build in its folder (held open, now the build's to close): the book table, "freqs" and
// "elems", each made through the descriptor.
bool _DILstart(_Dil* dil, int folder) {
    DilBuild* b = new DilBuild;
    b->folder = folder;
    dil->build = b;
    dil->closeBuild = _DILcloseBuild;
    dil->books = IBASEnewAt(folder, "books.lst", 1, 10, 1);
    bool ok = dil->books && (mkdirat(folder, "freqs", 0777) == 0 || errno == EEXIST) &&
              (mkdirat(folder, "elems", 0777) == 0 || errno == EEXIST);
    if (!ok) return false;
    b->freqs = INDEXnewBuildAt(folder, "freqs", (dil->path + "/freqs").c_str());
    b->elems = INDEXnewBuildAt(folder, "elems", (dil->path + "/elems").c_str());
    // Runs are written only past 16 MB of postings in memory.
    INDEXsetMemoryLimit(b->freqs, 16L * 1024 * 1024);
    INDEXsetMemoryLimit(b->elems, 16L * 1024 * 1024);
    return b->freqs && b->elems && INDEXstart(b->freqs, 1, nullptr, nullptr) == 0 &&
           INDEXstart(b->elems, 1, nullptr, nullptr) == 0;
}

}  // namespace

void DILinterrupt(void) { interrupted = 1; }
int DILinterrupted(void) { return interrupted; }

const char* DILwhyNotAdded(_Dil* dil) {
    DilBuild* b = _build(dil);
    return b && !b->why.empty() ? b->why.c_str() : "it could not be read";
}

int DILremoveTree(const char* path, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    std::string p = path ? path : "";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The folder above is the one the caller names (it may be a link); from there on nothing is followed.
    int folder = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (folder < 0) {
        int e = errno;
        if (e == ENOENT) return 0;
        *why = parent + ": " + strerror(e);
        errno = e;
        return -1;
    }
    int result = OSremoveTreeAt(folder, name.c_str(), p, why);
    int e = errno;
    close(folder);
    errno = e;
    return result;
}

int DILputInPlace(int parent, int staged, const std::string& name, const char* target, bool* replaced,
                  std::string* why) {
    *replaced = false;
    mode_t mask = umask(0);
    umask(mask);
    struct stat st, there;
    if (fstat(staged, &st) != 0 || fchmod(staged, (0777 & ~mask) | (st.st_mode & S_ISGID)) != 0) {
        *why = std::string("cannot set its mode: ") + strerror(errno);
        return -1;
    }
    // The name must still stand for the staging folder: another keeper may have renamed it meanwhile.
    if (fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino) {
        *why = "its staging folder " + name + " was moved";
        errno = EBUSY;
        return -1;
    }
    if (fstatat(parent, target, &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || renameat(parent, name.c_str(), parent, target) != 0) {
            *why = strerror(errno);
            return -1;
        }
        return 0;
    }
    if (renameat2(parent, name.c_str(), parent, target, RENAME_EXCHANGE) != 0) {
        *why = strerror(errno);
        return -1;
    }
    *replaced = true;
    return 0;
}

int DILopenLock(int folder, const char* name, const std::string& shown, std::string* why) {
    // A lock file made by another keeper may not be ours to write: a lock is taken on a read-only
    // descriptor as well. Links are not followed, and nothing but a regular file is taken for the lock.
    int fd = openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
        fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // No lock file, and none can be made: the folder's reason, not the missing file's.
        if (fd < 0 && errno == ENOENT) errno = EACCES;
    }
    struct stat st;
    int failure = fd < 0 || fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (!failure) return fd;
    if (fd >= 0) close(fd);
    *why = failure == EINVAL ? "it is not a regular file" : strerror(failure);
    // A lock file another keeper made that this one may not open (a umask of 077 before the group was given
    // its permissions): its owner or the folder's keeper can give it the group's.
    if (failure == EACCES && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid != geteuid())
        *why += " (" + OSgroupUseHint(st, shown, "g+rw") + ")";
    errno = failure;
    return -1;
}
void DILfitUmask(const char* folder) {
    static mode_t first = (mode_t)-1;
    if (first == (mode_t)-1) {
        first = umask(022);
        umask(first);
    }
    mode_t mask = first;
    struct stat st;
    if (folder && stat(folder, &st) == 0 && S_ISDIR(st.st_mode) &&
        ((st.st_mode & S_ISGID) != 0 || st.st_gid == getegid()))
        mask &= ~(st.st_mode & 070);
    umask(mask);
}

int DILstartBuilding(_Dil* dil) {
    if (!dil || dil->mode != 1) return 0;
    int folder = DILremoveTree(dil->path.c_str()) == 0 && _makeDirs(dil->path)
                     ? OSopenFolder(AT_FDCWD, dil->path.c_str())
                     : -1;
    int started = folder >= 0 ? DILstartBuildingAt(dil, folder) : 0;
    // The reason outlives the clean-up, for the caller's message.
    int failure = errno;
    if (folder < 0) DILdestroy(dil);
    if (folder >= 0) OSclose(folder);
    errno = failure;
    return started;
}

int DILstartBuildingAt(_Dil* dil, int folder) {
    if (!dil || dil->mode != 1 || folder < 0) return 0;
    // From _DILstart on, the duplicate is the build's, closed with it.
    int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || !_DILstart(dil, own)) {
        int failure = errno;
        DILdestroy(dil);
        errno = failure;
        return 0;
    }
    return 1;
}

int DILaddBook(_Dil* dil, int mode, const char* dbase, const char* book, _Strpool* table) {
    DilBuild* b = _build(dil);
    if (!b || !book || !*book || !dbase) return DIL_ADD_FAILED;
    b->why.clear();
    bool digitsOnly = strspn(book, "0123456789") == strlen(book);
    if (digitsOnly) ERRerrNum(_DILerr(), 2632, book);
    if (!digitsOnly && b->books.count(book)) return DIL_ALREADY;
    // The files the entry is made from, known by their bytes and by which files they are, taken before the
    // book is read: a compile that replaces the book meanwhile leaves a record that differs from the book
    // then in place, so the book counts on its own index, never by an entry of another compile.
    _DilBookRecord files;
    _DILtakeStamp(dil, b, dbase);
    bool filesTaken = _DILbookFiles(dbase, book, nullptr, &files, nullptr) == 0;
    _DILforgetRecent(b, &files);
    _Et* et = ETnew(dbase, book);
    if (!et) {
        b->why = "it cannot be opened as a book (the messages before this one say why)";
        return DIL_NOT_OPENED;
    }
    // A book whose name is made of digits is refused only once it is known to be a book: it is not one that
    // cannot be opened at all.
    if (digitsOnly) {
        ETdestroy(et);
        b->why = "its name is made of digits only";
        return DIL_ADD_FAILED;
    }
    bool isVirtual = ETgetDocType(et) == ET_DOC_VIRTUAL;
    unsigned long bookNumber = b->counter;
    int result = DIL_ADDED;
    bool postings = false;
    BookIndex own(et, dbase, book);
    if (mode == 0 || mode == 2) {
        result = _DILaddVocab(b, et, isVirtual, &own, bookNumber);
        postings = result == DIL_ADDED || result == DIL_ADD_FAILED;
    }
    std::vector<Listed> listed;
    if (result == DIL_ADDED && (mode == 1 || mode == 2) && table) {
        if (!_DILaddElems(b, et, &own, table, &listed)) result = DIL_ADD_FAILED;
        if (!listed.empty()) postings = true;
    }
    own.close();  // before the element tree it was opened with
    ETdestroy(et);
    if (result != DIL_ADDED) {
        // Postings already added keep their ids: the next book starts after them.
        if (postings) b->counter = (listed.empty() ? bookNumber : listed.back().cid) + 1;
        return result;
    }
    unsigned long last = listed.empty() ? bookNumber : listed.back().cid;
    std::string range;
    _put32(&range, (uint32_t)bookNumber);
    _put32(&range, (uint32_t)last);
    bool ok = _addRecord(dil, std::to_string(bookNumber), book) && _addRecord(dil, book, range);
    if (ok && filesTaken)
        ok = _addRecord(dil, DIL_BOOK_FILES_KEY + std::string(book), _DILencodeBookFiles(files));
    if (ok && table && (mode == 1 || mode == 2)) ok = _writeAliases(dil, b, book, table);
    b->counter = last + 1;
    if (!ok) {
        b->why = _writeProblem("its records");
        return DIL_ADD_FAILED;
    }
    b->books.insert(book);
    b->allOpen = b->allOpen && filesTaken && files.open;
    return DIL_ADDED;
}

int DILdoneBuilding(_Dil* dil) {
    DilBuild* b = _build(dil);
    if (!b) return 0;
    // errno is left at the reason of the first step that failed.
    int failure = 0;
    // The book table's temporary file goes beside it, in the folder the build holds.
    bool ok = !b->booksFolder.inode ||
              _addRecord(dil, DIL_BOOK_FILES_KEY, _DILencodeCollection(b->booksFolder, b->allOpen));
    ok = ok && IBASErestructure(dil->books, nullptr) == 0;
    if (!ok) failure = errno;
    if (INDEXend(b->freqs) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (INDEXend(b->elems) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) errno = failure;
    return ok ? 1 : 0;
}
