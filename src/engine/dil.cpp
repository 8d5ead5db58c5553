// Collection index reader.
#include "engine/dil.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "base/err.h"
#include "base/ilist.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "engine/dilint.h"
#include "engine/et.h"
#include "engine/ibase.h"
#include "engine/indexint.h"

namespace {

_Err* _DILerr() {
    static _Err* err = ERRnew("Dil");
    return err;
}

bool _isFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of the message of the last DILnew that refused an index that is there (DILinqOpenProblem).
std::string g_openProblem;

// Reports a message of the collection index and keeps its text as the reason the index was refused.
void _refuse(int number, ...) {
    va_list args, again;
    va_start(args, number);
    va_copy(again, args);
    char* format = nullptr;
    ERRlookup(_DILerr(), number, &format, nullptr);
    char text[1024];
    vsnprintf(text, sizeof text, format ? format : "", again);
    va_end(again);
    g_openProblem = text;
    ERRverrNum(_DILerr(), number, args);
    va_end(args);
}

// Whether the path names something that is there but cannot be read: not a regular file (reported with
// message 2002), or a file that cannot be opened for reading, a permission for instance (message 2014,
// with the reason). A missing path is not.
bool _unreadable(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        _refuse(2014, p.c_str(), strerror(errno));
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        _refuse(2002, p.c_str());
        return true;
    }
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        _refuse(2014, p.c_str(), strerror(errno));
        return true;
    }
    close(fd);
    return false;
}

// Why a record base file of the index that is there and readable did not open: it is no record base of
// this system (4643), or it is cut short or damaged (4642). Reported once its open has failed.
void _refuseRecordBase(const std::string& p) {
    int code = _IBASE__ERRNO;
    _Ibase* probe = IBASEnewRead(p.c_str(), 1);
    if (probe) {
        IBASEdestroyRead(probe);
    } else {
        code = _IBASE__ERRNO;
    }
    if (code == IBASE_NO_MEMORY || code == IBASE_NO_POOL) {
        _refuse(6006, "collection index");
        return;
    }
    _refuse(code == IBASE_BAD_MAGIC || code == IBASE_BAD_VERSION ? 4643 : 4642, p.c_str());
}

// Whether a vocabulary file that is there ends in the line end of its last word, as every whole one does
// (an empty one included): one cut short ends inside a word.
bool _vocabularyWhole(const std::string& p) {
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return true;  // (a file that cannot be opened is named as such)
    struct stat st;
    char last = '\n';
    bool whole = fstat(fd, &st) == 0 &&
                 (st.st_size == 0 || (pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n'));
    close(fd);
    return whole;
}

// Whether the path is a directory.
bool _isDirectory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t _get32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

std::string _lower(const char* s) {
    std::string r(s ? s : "");
    for (char& c : r) c = (char)tolower((unsigned char)c);
    return r;
}

// The book whose first collection id is element, into name (size bytes); false when there is none.
bool _DILinqBookName(_Dil* dil, uint32_t element, char* name, int size) {
    char key[16];
    snprintf(key, sizeof key, "%lu", (unsigned long)element);
    char* data = nullptr;
    int n = IBASEmatchSmallRec(dil->books, key, (int)strlen(key), &data, nullptr, nullptr);
    if (n < 0) return false;
    if (name && size > 0) {
        int k = n < size - 1 ? n : size - 1;
        memcpy(name, data, (size_t)k);
        name[k] = 0;
    }
    OSfree(data);
    return true;
}

// First and last collection ids of a book (looked up as given, then lower-cased).
bool _DILbookRange(_Dil* dil, const char* book, uint32_t* first, uint32_t* last) {
    if (dil->rangeBook != book) {
        dil->rangeBook = book;
        dil->rangeFound = false;
        for (int pass = 0; pass < 2 && !dil->rangeFound; pass++) {
            std::string key = pass == 0 ? std::string(book) : _lower(book);
            const char* data = nullptr;
            char* owned = nullptr;
            int n = IBASEviewSmallRec(dil->books, key.data(), (int)key.size(), &data, &owned, nullptr, nullptr);
            if (n >= 8) {
                dil->rangeFound = true;
                dil->rangeFirst = _get32((const unsigned char*)data);
                dil->rangeLast = _get32((const unsigned char*)data + 4);
            }
            OSfree(owned);
        }
    }
    *first = dil->rangeFirst;
    *last = dil->rangeLast;
    return dil->rangeFound;
}

int _DILstep(_Dil* dil, _DilQuery* q, char* bookName, long* count, int direction) {
    if (!dil || !q || !q->cursor || !q->query) return 0;
    int r;
    if (q->cursor->startElement == 0) {
        r = INDEXsetSeq(q->query, q->cursor);
        if (r < 0) return 0;
    } else {
        r = direction > 0 ? INDEXnextSeq(q->query, q->cursor) : INDEXprevSeq(q->query, q->cursor);
        if (r < 0) return 4;
    }
    if (bookName) {
        bookName[0] = 0;
        _DILinqBookName(dil, (uint32_t)q->cursor->startElement, bookName, DIL_BOOK_NAME_SIZE);
    }
    if (count) *count = q->cursor->positionOrCount;
    return 1;
}

// Whether a hit list has a hit of a book (collection ids first..last).
bool _DILbookHit(_IndexQuery* q, uint32_t first, uint32_t last) {
    _IndexQueryFound f{};
    f.startElement = (int32_t)first;
    if (!q || INDEXsetSeq(q, &f) < 0) return false;
    return (uint32_t)f.startElement >= first && (uint32_t)f.startElement <= last;
}

// The form of a query of two forms that a book (collection ids first..last) is written in: the first
// when more of the first form's words beyond ASCII are in the book, spelled as given, than of the second
// form's, else the second (as INDEXchooseForm decides on one book's index).
_DilQuery* _DILformOf(_DilQuery* query, uint32_t first, uint32_t last) {
    if (!query->second) return query;
    int found[2] = {0, 0};
    for (int f = 0; f < 2; f++)
        for (_IndexQuery* q : query->probes[f])
            if (_DILbookHit(q, first, last)) found[f]++;
    return _INDEXsecondFormWins(found) ? query->second : query;
}

// How far the freqs index (one count per book and word) answers a query tree: a single word (or word
// pattern) without punctuation it counts exactly, and so an or of words no occurrence can match twice;
// words with punctuation (which it does not keep) and words combined by or, and, phrases, proximity and
// containment it narrows to the books that hold the words, each then counted on its own index; element
// queries (their counts are not kept per book), attribute conditions, punctuation alone and negations
// (their hits lie in books that lack what is negated) it cannot narrow at all.
enum { DIL_COUNT_EXACT = 0, DIL_COUNT_NARROWED = 1, DIL_COUNT_EVERY_BOOK = 2 };

// The words of an or of plain words (no wildcard, no punctuation), each with its accents stripped as
// the lookup strips them; false for any other tree.
bool _DILplainWordsOfOr(const _IndexQNode* node, const unsigned char* accents, std::vector<std::string>* words) {
    if (!node) return false;
    if (node->kind == QN_BOOLEAN && node->op == QOP_OR)
        return _DILplainWordsOfOr(node->left, accents, words) && _DILplainWordsOfOr(node->right, accents, words);
    if (node->kind != QN_WORDS || node->negate || node->count != 1) return false;
    const _IndexSlot& s = node->slots[0];
    if (!s.word || !*s.word || (s.leading && *s.leading) || (s.trailing && *s.trailing) ||
        strpbrk(s.word, "*?[{"))
        return false;
    std::string stripped = s.word;
    for (char& c : stripped) c = (char)accents[(unsigned char)c];
    words->push_back(stripped);
    return true;
}

int _DILcountClass(const _IndexQNode* node, const unsigned char* accents) {
    if (!node) return DIL_COUNT_EVERY_BOOK;
    if (node->kind == QN_BOOLEAN && node->op == QOP_OR) {
        // The freqs index adds the counts of the two sides: exact where no occurrence is a hit of both,
        // that is between plain words whose accent-free spellings differ.
        std::vector<std::string> words;
        if (_DILplainWordsOfOr(node, accents, &words)) {
            std::sort(words.begin(), words.end());
            if (std::adjacent_find(words.begin(), words.end()) == words.end()) return DIL_COUNT_EXACT;
        }
    }
    switch (node->kind) {
        case QN_WORDS: {
            if (node->negate || node->count < 1) return DIL_COUNT_EVERY_BOOK;
            bool punctuation = false;
            for (int i = 0; i < node->count; i++) {
                const _IndexSlot& s = node->slots[i];
                if (!s.word || !*s.word) return DIL_COUNT_EVERY_BOOK;
                if ((s.leading && *s.leading) || (s.trailing && *s.trailing)) punctuation = true;
            }
            return node->count == 1 && !punctuation ? DIL_COUNT_EXACT : DIL_COUNT_NARROWED;
        }
        case QN_BOOLEAN:
        case QN_CONTAIN:
        case QN_PROXIMITY: {
            if (node->kind != QN_BOOLEAN && node->negate) return DIL_COUNT_EVERY_BOOK;
            int l = _DILcountClass(node->left, accents), r = _DILcountClass(node->right, accents);
            int worst = l > r ? l : r;
            return worst > DIL_COUNT_NARROWED ? worst : DIL_COUNT_NARROWED;
        }
        default: return DIL_COUNT_EVERY_BOOK;
    }
}

// The class of a query text on an index's keywords; DIL_COUNT_EXACT for a text that does not parse (its
// evaluation refuses it).
int _DILcountClassOfText(_Index* index, const char* text) {
    int flags = 0, element = 0;
    _IndexQNode* tree = _INDEX_LUQSparse(index->keywords, text, &flags, &element);
    return tree ? _DILcountClass(tree, index->accents) : DIL_COUNT_EXACT;
}

// Whether the elems index counts the hits of a words tree as each book's own index does: a word or word
// pattern without punctuation (the index keeps none), or an or of such words no occurrence can match
// twice. Phrases are not: the index numbers only the words of listed elements, and a phrase that ends in
// one listed element and goes on after it would be found across the gap.
bool _DILelemsCountsWords(const _IndexQNode* node, const unsigned char* accents) {
    if (!node) return false;
    if (node->kind == QN_BOOLEAN && node->op == QOP_OR) {
        std::vector<std::string> words;
        if (!_DILplainWordsOfOr(node, accents, &words)) return false;
        std::sort(words.begin(), words.end());
        return std::adjacent_find(words.begin(), words.end()) == words.end();
    }
    if (node->kind != QN_WORDS || node->negate || node->count != 1) return false;
    const _IndexSlot& s = node->slots[0];
    return s.word && *s.word && !(s.leading && *s.leading) && !(s.trailing && *s.trailing);
}

// The element name the right side of an "inside" restricts its hits to: an element query, or one that the
// parser made of it for an "and" inside it (the elements containing both sides); null for any other.
const char* _DILscopeName(const _IndexQNode* right) {
    if (right && right->kind == QN_CONTAIN && right->op == QC_CONTAINING && !right->negate) right = right->left;
    return right && right->kind == QN_ELEMENT && right->name && *right->name ? right->name : nullptr;
}

// The sides of an or tree, in order.
void _DILorSides(const _IndexQNode* node, std::vector<const _IndexQNode*>* sides, int depth = 0) {
    if (node && node->kind == QN_BOOLEAN && node->op == QOP_OR && depth < 200) {
        _DILorSides(node->left, sides, depth + 1);
        _DILorSides(node->right, sides, depth + 1);
    } else {
        sides->push_back(node);
    }
}

// How far the elems index (the words, element types and attributes of the listed elements of every book,
// under the names the collection lists them by) answers a query tree: words it counts exactly (above),
// alone or inside a listed element without conditions (an or of them: of words no occurrence can match
// twice); any other query inside a listed element (words with punctuation, punctuation alone, phrases,
// and, element queries, conditions; the parser turns "(a or b) inside <e>" into an or of insides) it
// narrows to the books that list such an element, each then counted on its own index, and *scope is that
// element's name; the rest (no element around it, a negation, insides of different elements) is counted
// in every book.
int _DILelemsCountClass(const _IndexQNode* node, const unsigned char* accents, std::string* scope) {
    if (_DILelemsCountsWords(node, accents)) return DIL_COUNT_EXACT;
    std::vector<const _IndexQNode*> sides;
    _DILorSides(node, &sides);
    std::vector<std::string> words;
    bool exact = true;
    std::string name;
    for (const _IndexQNode* side : sides) {
        if (!side || side->kind != QN_CONTAIN || side->negate || (side->op != QC_IN && side->op != QC_DIRECTLY_IN))
            return DIL_COUNT_EVERY_BOOK;
        const char* element = _DILscopeName(side->right);
        if (!element || (!name.empty() && name != element)) return DIL_COUNT_EVERY_BOOK;
        name = element;
        if (side->op != QC_IN || side->right->kind != QN_ELEMENT || side->right->conditions ||
            !_DILplainWordsOfOr(side->left, accents, &words))
            exact = false;
    }
    if (exact) {
        std::sort(words.begin(), words.end());
        if (std::adjacent_find(words.begin(), words.end()) == words.end()) return DIL_COUNT_EXACT;
    }
    *scope = name;
    return DIL_COUNT_NARROWED;
}

// The class of a query text on the elems index, as _DILcountClassOfText.
int _DILelemsCountClassOfText(_Index* index, const char* text, std::string* scope) {
    int flags = 0, element = 0;
    _IndexQNode* tree = _INDEX_LUQSparse(index->keywords, text, &flags, &element);
    return tree ? _DILelemsCountClass(tree, index->accents, scope) : DIL_COUNT_EXACT;
}

// The element types that an element name of the elems index stands for in a book: the book's own record
// of the name, else the collection's; false when neither is there.
bool _DILaliasTypes(_Ibase* books, const char* bookName, const std::string& name, std::vector<std::string>* types) {
    char* data = nullptr;
    std::string key = _lower((std::string(1, '\1') + name + "#" + bookName).c_str());
    int n = IBASEmatchSmallRec(books, key.data(), (int)key.size(), &data, nullptr, nullptr);
    if (n < 0) {
        key = _lower((std::string(1, '\1') + name).c_str());
        n = IBASEmatchSmallRec(books, key.data(), (int)key.size(), &data, nullptr, nullptr);
    }
    if (n < 0) return false;
    std::string all = _lower(std::string(data, (size_t)n).c_str());
    OSfree(data);
    types->clear();
    for (size_t from = 0; from <= all.size();) {
        size_t to = all.find('#', from);
        if (to == std::string::npos) to = all.size();
        if (to > from) types->push_back(all.substr(from, to - from));
        from = to + 1;
    }
    return true;
}

// The element names of a query tree.
void _DILelementNames(const _IndexQNode* node, std::vector<std::string>* names, int depth = 0) {
    if (!node || depth > 200) return;
    if (node->kind == QN_ELEMENT && node->name) names->push_back(node->name);
    _DILelementNames(node->left, names, depth + 1);
    _DILelementNames(node->right, names, depth + 1);
}

void _DILdropProbes(std::vector<_IndexQuery*>* probes) {
    for (_IndexQuery* q : *probes) INDEXdestroyQuery(q);
    probes->clear();
}

// Why the last look at a book could not search it (DILinqBookProblem).
int g_bookProblem = 0;
std::string g_bookProblemDetail;

void _DILnoteBookProblem(int problem, const std::string& detail) {
    g_bookProblem = problem;
    g_bookProblemDetail = detail;
}

// What the handle knows of the collection folder dbase, made at the first question: whether its "books"
// folder is as the build of the index found it (the collection's record: the same inode and change time),
// and whether every book the build added was open to every user. While the folder is so, no book folder
// was added, removed, renamed or replaced in it since the build began, as every compile replaces its book's
// folder there.
_Dil::Collection* _DILcollection(_Dil* dil, const char* dbase) {
    auto known = dil->collections.find(dbase);
    if (known != dil->collections.end()) return &known->second;
    _Dil::Collection* c = &dil->collections[dbase];
    char* data = nullptr;
    int n = IBASEmatchSmallRec(dil->books, DIL_BOOK_FILES_KEY, (int)strlen(DIL_BOOK_FILES_KEY), &data, nullptr,
                               nullptr);
    _DilBookFile then, now;
    c->asBuilt = n >= 0 && _DILdecodeCollection(data, n, &then, &c->allOpen) &&
                 _DILfolderNow(std::string(dbase) + "/books", &now) == 0 && _DILsameFile(now, then);
    if (n >= 0) OSfree(data);
    return c;
}

// DILbookState, looked at anew, with the collection index's book table.
int _DILbookStateNow(_Dil* dil, const char* dbase, const char* book, std::string* problem) {
    uint32_t first = 0, last = 0;
    bool indexed = _DILbookRange(dil, book, &first, &last);
    // The book's record, under its name as given, then lower-cased (as its range).
    char* data = nullptr;
    int n = -1;
    for (int pass = 0; indexed && pass < 2 && n < 0; pass++) {
        std::string key = DIL_BOOK_FILES_KEY + (pass == 0 ? std::string(book) : _lower(book));
        n = IBASEmatchSmallRec(dil->books, key.data(), (int)key.size(), &data, nullptr, nullptr);
    }
    _DilBookRecord then;
    bool recorded = n >= 0 && _DILdecodeBookFiles(data, n, &then);
    if (n >= 0) OSfree(data);
    // A book every user could read when the index was built is the book indexed while its collection's
    // books folder, or else its own folder, is the one the build found: no file of it is looked at.
    if (recorded && then.open) {
        if (_DILcollection(dil, dbase)->asBuilt) return DIL_BOOK_CURRENT;
        _DilBookFile folder;
        if (then.folder.inode && _DILfolderNow(std::string(dbase) + "/books/" + book, &folder) == 0 &&
            _DILsameFile(folder, then.folder))
            return DIL_BOOK_CURRENT;
    }
    // The files as they are now: a file is read whole only where it is not the very file the record took
    // but could be a copy of it (its name and size are the record's).
    _DilBookRecord now;
    int error = _DILbookFiles(dbase, book, &then, &now, problem);
    if (error && error != ENOENT && error != ENOTDIR) return DIL_BOOK_UNREADABLE;
    if (!indexed) return DIL_BOOK_NOT_INDEXED;
    if (error) return DIL_BOOK_CHANGED;  // a file its entry was made from is gone
    if (n < 0) {
        // An index built before books' files were kept: all it has is a time. A book whose files are not
        // older than the book table (written last) was compiled again since, or at the same moment.
        struct stat table;
        std::string path = dil->path + "/books.lst";
        if (stat(path.c_str(), &table) != 0) path = dil->path + "/books";
        if (stat(path.c_str(), &table) != 0) return DIL_BOOK_CHANGED;
        for (const _DilBookFile& f : now.files)
            if (f.modified > (int64_t)table.st_mtim.tv_sec ||
                (f.modified == (int64_t)table.st_mtim.tv_sec && f.modifiedNs >= (uint32_t)table.st_mtim.tv_nsec))
                return DIL_BOOK_CHANGED;
        return DIL_BOOK_CURRENT;
    }
    // A record that does not read proves nothing: the book counts on its own index.
    if (!recorded || now.files.size() != then.files.size()) return DIL_BOOK_CHANGED;
    for (size_t i = 0; i < now.files.size(); i++) {
        const _DilBookFile &a = now.files[i], &b = then.files[i];
        if (a.name != b.name || a.size != b.size) return DIL_BOOK_CHANGED;
        if (!_DILsameFile(a, b) && a.digest != b.digest) return DIL_BOOK_CHANGED;
    }
    return DIL_BOOK_CURRENT;
}

}  // namespace

_Dil* DILnew(const char* dir, int mode, const char* dataDir) {
    if (!dir) return nullptr;
    _Dil* dil = new (std::nothrow) _Dil();
    if (!dil) {
        ERRerrNum(_DILerr(), 6006, "collection index");
        return nullptr;
    }
    dil->path = dir;
    dil->dataDir = dataDir ? dataDir : "";
    dil->mode = mode;
    if (mode == 1) return dil;
    g_openProblem.clear();
    // A directory that is not there is no index, and is not reported (a collection may have none); one
    // that is there but cannot be entered, or is no directory, is refused with the reason.
    struct stat st;
    if (stat(dir, &st) != 0) {
        int error = errno;
        if (error == ENOENT && lstat(dir, &st) == 0)
            _refuse(2014, dir, "it is a link that leads nowhere");
        else if (error != ENOENT && error != ENOTDIR)
            _refuse(2014, dir, strerror(error));
        DILdestroy(dil);
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        _refuse(2014, dir, strerror(ENOTDIR));
        DILdestroy(dil);
        return nullptr;
    }
    // Every file of the index that is there must be readable as what it is: a file that is not a regular
    // file (a FIFO, a device, a directory) is never read, and a missing, cut or foreign file refuses the
    // whole index with a message naming it, rather than have it half used (a search that silently counts
    // nothing).
    std::string books = dil->path + "/books.lst";
    bool refused = _unreadable(books);
    if (!_isFile(books)) books = dil->path + "/books";
    if (!refused && _isFile(books)) {
        dil->books = IBASEnewRead(books.c_str(), 1);
        if (!dil->books && !(refused = _unreadable(books))) {
            _refuseRecordBase(books);
            refused = true;
        }
    } else if (!refused && !(refused = _unreadable(books))) {
        _refuse(4641, dir, "books.lst");
        refused = true;
    }
    for (const char* sub : {"/freqs/index.dat", "/freqs/vocab.dat", "/elems/index.dat", "/elems/vocab.dat"})
        if (!refused) refused = _unreadable(dil->path + sub);
    // Either full-text index may be left out; one whose folder is there needs both its files.
    bool hasFreqs = _isDirectory(dil->path + "/freqs"), hasElems = _isDirectory(dil->path + "/elems");
    if (!refused && !hasFreqs && !hasElems) {
        _refuse(4641, dir, "freqs");
        refused = true;
    }
    for (const char* sub : {"freqs/index.dat", "freqs/vocab.dat", "elems/index.dat", "elems/vocab.dat"}) {
        bool needed = sub[0] == 'f' ? hasFreqs : hasElems;
        std::string file = dil->path + "/" + sub;
        if (!refused && needed && !_isFile(file)) {
            _refuse(4641, dir, sub);
            refused = true;
        }
        if (!refused && needed && strstr(sub, "vocab") && !_vocabularyWhole(file)) {
            _refuse(4642, file.c_str());
            refused = true;
        }
    }
    if (refused || !dil->books) {
        DILdestroy(dil);
        return nullptr;
    }
    const char* keywords = dataDir && *dataDir ? dataDir : nullptr;
    if (hasFreqs) {
        dil->freqs = INDEXnew(keywords, (dil->path + "/freqs").c_str(), INDEX_TYPE_QUERYING, nullptr);
        if (dil->freqs) INDEXsetQueryingType(dil->freqs, 1);
        refused = !dil->freqs;
        if (refused) _refuseRecordBase(dil->path + "/freqs/index.dat");
    }
    if (hasElems && !refused) {
        dil->elems = INDEXnew(keywords, (dil->path + "/elems").c_str(), INDEX_TYPE_QUERYING, nullptr);
        if (dil->elems) INDEXsetQueryingType(dil->elems, 0);
        refused = !dil->elems;
        if (refused) _refuseRecordBase(dil->path + "/elems/index.dat");
    }
    if (refused) {
        DILdestroy(dil);
        return nullptr;
    }
    return dil;
}

const char* DILinqOpenProblem(void) { return g_openProblem.c_str(); }

int DILbookState(_Dil* dil, const char* collectionDir, const char* bookName) {
    _DILnoteBookProblem(0, "");
    if (!dil || !collectionDir || !bookName) return 0;
    // In a collection whose books folder is as the build found it, all of whose books every user could
    // read, a book the index holds is the book indexed (as _DILbookStateNow says of each such book): known
    // with the look-up of its range that its count makes next, and nothing kept.
    _Dil::Collection* c = _DILcollection(dil, collectionDir);
    uint32_t first = 0, last = 0;
    if (c->asBuilt && c->allOpen && _DILbookRange(dil, bookName, &first, &last)) return DIL_BOOK_CURRENT;
    auto known = c->books.find(bookName);
    if (known != c->books.end()) {
        if (known->second.first == DIL_BOOK_UNREADABLE) _DILnoteBookProblem(DIL_BOOK_UNREADABLE, known->second.second);
        return known->second.first;
    }
    std::string problem;
    int state = _DILbookStateNow(dil, collectionDir, bookName, &problem);
    c->books[bookName] = {state, problem};
    if (state == DIL_BOOK_UNREADABLE) _DILnoteBookProblem(DIL_BOOK_UNREADABLE, problem);
    return state;
}

int DILbookStateInCollection(const char* collectionDir, const char* bookName) {
    if (!collectionDir || !bookName) return 0;
    _Dil dil{};
    dil.path = std::string(collectionDir) + "/libidx";
    std::string table = dil.path + "/books.lst";
    if (!_isFile(table)) table = dil.path + "/books";
    dil.mode = 0;
    dil.books = _isFile(table) ? IBASEnewRead(table.c_str(), 1) : nullptr;
    if (!dil.books) return 0;
    std::string problem;
    int state = _DILbookStateNow(&dil, collectionDir, bookName, &problem);
    IBASEdestroyRead(dil.books);
    return state;
}

int DILcountBook(_Dil* dil, _DilQuery* query, const char* collectionDir, const char* bookName, long* count) {
    if (!dil || !query || !collectionDir || !bookName) return -1;
    int state = DILbookState(dil, collectionDir, bookName);
    if (state == DIL_BOOK_UNREADABLE) return 0;
    if (state == DIL_BOOK_CURRENT && !(DILqueryFlagsOfBook(dil, query, bookName) & INDEX_FLAG_FREQUENCY)) {
        long n = 0;
        int r = DILqueryHowManyInBook(dil, query, nullptr, bookName, &n);
        if (r == 1 || r == 2) {
            if (count) *count = r == 1 ? n : 0;
            return 1;
        }
    }
    long n = 0;
    if (DILqueryExactHits(query, collectionDir, bookName, &n) != 1) return 0;
    if (count) *count = n;
    return 1;
}

int DILinqBookProblem(const char** reason, const char** detail) {
    if (reason)
        *reason = g_bookProblem == DIL_BOOK_UNREADABLE ? "its files cannot be read"
                  : g_bookProblem == DIL_BOOK_NO_INDEX ? "it has no full-text index"
                                                       : "";
    if (detail) *detail = g_bookProblemDetail.c_str();
    return g_bookProblem;
}

int DILdestroy(_Dil* dil) {
    if (!dil) return 0;
    if (dil->closeBuild) dil->closeBuild(dil);
    if (dil->books) {
        if (dil->mode == 1)
            IBASEdestroy(dil->books);
        else
            IBASEdestroyRead(dil->books);
    }
    INDEXdestroy(dil->freqs);
    INDEXdestroy(dil->elems);
    delete dil;
    return 0;
}

_Dil* DILdelete(_Dil* dil) { return dil; }

void DILsetAccentOptions(_Dil* dil, int exactUnaccented, int exactAccented) {
    if (dil && dil->freqs) INDEXsetAccentOptions(dil->freqs, exactUnaccented, exactAccented);
}

_DilQuery* DILnewQuery(_Dil* dil, const char* text, int which, int* flags) {
    int local = 0;
    if (!flags) flags = &local;
    *flags = 0;
    _INDEXnoteRefusedQuery(0, nullptr);
    bool keepEmpty = (which & DIL_KEEP_EMPTY) != 0;
    which &= 1;
    if (!dil || !text) return nullptr;
    if (strlen(text) > DIL_MAX_QUERY) {
        ERRerrNum(_DILerr(), 4640, (int)strlen(text), DIL_MAX_QUERY);
        _INDEXnoteRefusedQuery(4640, _INDEXmessageText(_DILerr(), 4640, (int)strlen(text), DIL_MAX_QUERY).c_str());
        *flags = INDEX_FLAG_PARSE;
        return nullptr;
    }
    // A text the index finds nothing of (and does not refuse), kept when asked: no hits of its own.
    auto emptyKept = [&](const int* f) {
        return keepEmpty && (*f & INDEX_FLAG_EMPTY) && !(*f & (INDEX_FLAG_PARSE | INDEX_FLAG_MEMORY | INDEX_FLAG_ABORTED));
    };
    _Index* index = which == 0 ? dil->freqs : dil->elems;
    _IndexQuery* q = nullptr;
    if (!index) {
        *flags = INDEX_FLAG_EMPTY;
        if (!emptyKept(flags)) return nullptr;
    } else {
        q = INDEXnewQuery(index, text, flags);
    }
    // A query the index cannot count exactly is counted on each book's own index (INDEX_FLAG_FREQUENCY
    // says so); one it cannot even narrow to some books leaves every book to count.
    std::string scope;
    int countClass = DIL_COUNT_EXACT;
    if (index && !(*flags & (INDEX_FLAG_PARSE | INDEX_FLAG_MEMORY | INDEX_FLAG_ABORTED)))
        countClass = which == 0 ? _DILcountClassOfText(index, text) : _DILelemsCountClassOfText(index, text, &scope);
    bool everyBook = countClass == DIL_COUNT_EVERY_BOOK;
    if (everyBook) {
        INDEXdestroyQuery(q);
        q = nullptr;
        *flags = INDEX_FLAG_FREQUENCY;
    } else if (!scope.empty()) {
        // On the elems index: the books that list an element of the name the hits lie in, whatever the
        // index finds of the query itself (nothing, for a word with punctuation).
        INDEXdestroyQuery(q);
        std::string elements = "<" + scope + ">";
        *flags = 0;
        q = INDEXnewQuery(index, elements.c_str(), flags);
        if (!q || (*flags & (INDEX_FLAG_PARSE | INDEX_FLAG_EMPTY | INDEX_FLAG_MEMORY))) {
            INDEXdestroyQuery(q);
            q = nullptr;
            if (!(*flags & (INDEX_FLAG_MEMORY | INDEX_FLAG_ABORTED))) *flags = INDEX_FLAG_EMPTY;
            if (!emptyKept(flags)) return nullptr;
        } else {
            *flags = (*flags & ~INDEX_FLAG_STOPWORD) | INDEX_FLAG_FREQUENCY;
        }
    } else if (index) {
        if (*flags & (INDEX_FLAG_PARSE | INDEX_FLAG_EMPTY | INDEX_FLAG_MEMORY)) {
            INDEXdestroyQuery(q);
            q = nullptr;
            if (!emptyKept(flags)) return nullptr;
        } else if (!q) {
            return nullptr;
        }
        if (q && countClass == DIL_COUNT_NARROWED) *flags |= INDEX_FLAG_FREQUENCY;
    }
    _DilQuery* dq = new (std::nothrow) _DilQuery();
    if (!dq) {
        INDEXdestroyQuery(q);
        *flags |= INDEX_FLAG_MEMORY;
        return nullptr;
    }
    dq->everyBook = everyBook;
    dq->which = which;
    dq->query = q;
    dq->text = text;
    dq->dataDir = dil->dataDir;
    if (which == 1) dq->collectionIndex = dil->path;
    dq->flags = *flags;
    return dq;
}

_DilQuery* DILnewQueryForms(_Dil* dil, const char* text, const char* second, int which, int* flags) {
    int local = 0;
    if (!flags) flags = &local;
    if (!second || !text || !strcmp(text, second)) return DILnewQuery(dil, text, which, flags);
    // The second form first: when the text is refused as given, its reason is the last one noted.
    int secondFlags = 0;
    _DilQuery* other = DILnewQuery(dil, second, which, &secondFlags);
    _DilQuery* q = DILnewQuery(dil, text, which, flags);
    // A second form that is refused leaves the text as given alone.
    if (!other && (secondFlags & (INDEX_FLAG_PARSE | INDEX_FLAG_MEMORY))) return q;
    if (*flags & INDEX_FLAG_MEMORY) {
        DILdestroyQuery(other);
        return q;
    }
    // A text refused as given is refused when the second form is too; otherwise the books that are not
    // written in the first form (all but those that hold more of its words) decide by the second.
    bool firstRefused = !q && (*flags & INDEX_FLAG_PARSE);
    if (!q && !other) {
        *flags = firstRefused ? secondFlags : *flags | secondFlags;
        return nullptr;
    }
    // The words beyond ASCII of each form, on the index that holds every word of every book: those of the
    // text as given spelled as given.
    _Index* probing = dil->freqs ? dil->freqs : dil->elems;
    std::vector<_IndexQuery*> probes[2];
    const char* forms[2] = {text, second};
    for (int f = 0; f < 2; f++)
        for (const std::string& word : STRwordsBeyondAscii(forms[f]))
            if (_IndexQuery* hits = _INDEXprobeWord(probing, word, f == 0)) probes[f].push_back(hits);
    // A form that finds nothing: the books written in it count none.
    for (_DilQuery** form : {&q, &other}) {
        if (*form) continue;
        *form = new (std::nothrow) _DilQuery();
        if (!*form) {
            DILdestroyQuery(q);
            DILdestroyQuery(other);
            for (auto& p : probes) _DILdropProbes(&p);
            *flags = INDEX_FLAG_MEMORY;
            return nullptr;
        }
        (*form)->which = which & 1;
        (*form)->text = form == &q ? text : second;
        (*form)->dataDir = dil->dataDir;
        (*form)->flags = form == &q ? *flags : secondFlags;
    }
    *flags = (q->query || q->everyBook ? *flags : 0) | (other->query || other->everyBook ? secondFlags : 0);
    // Neither form finds anything (both kept: DIL_KEEP_EMPTY).
    if (!q->query && !q->everyBook && !other->query && !other->everyBook) *flags = INDEX_FLAG_EMPTY;
    if (which & 1) q->collectionIndex = other->collectionIndex = dil->path;
    q->second = other;
    for (int f = 0; f < 2; f++) q->probes[f].swap(probes[f]);
    return q;
}

_DilQuery* DILnewTypedQuery(_Dil* dil, const char* typed, int which, int* flags) {
    std::string latin1;
    bool other = typed && STRfromLocale(typed, OSgetInternalCodeset(-1), &latin1) && latin1 != typed;
    return DILnewQueryForms(dil, typed, other ? latin1.c_str() : nullptr, which, flags);
}

void DILdestroyQuery(_DilQuery* query) {
    if (!query) return;
    delete query->cursor;
    INDEXdestroyQuery(query->query);
    for (auto& p : query->probes) _DILdropProbes(&p);
    DILdestroyQuery(query->second);
    delete query;
}

int DILwhichElementsMatter(_Dil* dil, _Ilist* list) {
    if (!dil) return 0;
    if (!dil->elems) return 6;
    if (INDEXsetVocab(dil->elems, INDEX_KIND_ELEMENT, nullptr) != 0) return 1;
    char word[1025];
    while (INDEXnextVocab(dil->elems, word, nullptr, (int)sizeof word) == 1)
        if (list) ILISTaddL(list, word, nullptr);
    return 1;
}

int DILstartQuerySequence(_Dil* dil, _DilQuery* query) {
    if (!dil || !query) return 0;
    if (!query->cursor) query->cursor = new (std::nothrow) _IndexQueryFound();
    if (!query->cursor) return 0;
    query->cursor->startElement = 0;
    return 1;
}

int DILnextQuerySequence(_Dil* dil, _DilQuery* query, const char*, char* bookName, long* count) {
    return _DILstep(dil, query, bookName, count, 1);
}

int DILprevQuerySequence(_Dil* dil, _DilQuery* query, const char*, char* bookName, long* count) {
    return _DILstep(dil, query, bookName, count, -1);
}

int DILqueryHowManyInBook(_Dil* dil, _DilQuery* query, const char*, const char* bookName, long* count) {
    if (!dil || !query || !bookName) return 0;
    uint32_t first = 0, last = 0;
    if (!_DILbookRange(dil, bookName, &first, &last)) return 3;
    query = _DILformOf(query, first, last);
    if (query->everyBook) {
        // Every book may hold hits: how many, only its own index tells (DILqueryExactHits).
        if (count) *count = 0;
        return 1;
    }
    if (!query->query) return 2;
    _IndexQueryFound f{};
    f.startElement = (int32_t)first;
    if (INDEXsetSeq(query->query, &f) < 0) return 2;
    long n = 0;
    if (query->which == 0) {
        if ((uint32_t)f.startElement != first) return 2;
        n = f.positionOrCount;
    } else {
        if ((uint32_t)f.startElement < first) {
            if (query->flags & INDEX_FLAG_FREQUENCY) return 2;
            if (count) *count = 0;
            return 1;
        }
        while ((uint32_t)f.startElement >= first && (uint32_t)f.startElement <= last) {
            n++;
            if (INDEXnextSeq(query->query, &f) < 0) break;
        }
        // A query narrowed to the books that list its element: a book without one holds no hit.
        if (n == 0 && (query->flags & INDEX_FLAG_FREQUENCY)) return 2;
    }
    if (count) *count = n;
    return 1;
}

int DILqueryFlagsOfBook(_Dil* dil, _DilQuery* query, const char* bookName) {
    if (!dil || !query || !bookName) return 0;
    uint32_t first = 0, last = 0;
    if (!query->second || !_DILbookRange(dil, bookName, &first, &last)) return query->flags;
    return _DILformOf(query, first, last)->flags;
}

int DILwhatIsRealInsideQuery(_Dil* dil, const char* bookName, const char* queryText, const char* tag, char* out,
                             int outSize) {
    if (!dil || !dil->books || !queryText || !tag || !out || outSize <= 0) return 0;
    std::string key = std::string(1, '\1') + tag + "#" + (bookName ? bookName : "");
    key = _lower(key.c_str());
    char* data = nullptr;
    int n = IBASEmatchSmallRec(dil->books, key.data(), (int)key.size(), &data, nullptr, nullptr);
    if (n < 0) {
        key = _lower((std::string(1, '\1') + tag).c_str());
        n = IBASEmatchSmallRec(dil->books, key.data(), (int)key.size(), &data, nullptr, nullptr);
    }
    if (n < 0) return 0;
    std::string text = std::string(queryText) + " inside (<";
    bool ok = text.size() < DIL_MAX_ALIAS_TEXT;
    for (int i = 0; ok && i < n; i++) {
        if (data[i] == '#')
            text += "> or <";
        else
            text += data[i];
        if (text.size() >= DIL_MAX_ALIAS_TEXT) ok = false;
    }
    OSfree(data);
    text += ">)";
    if (!ok || (int)text.size() >= outSize) return 0;
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

int DILqueryExactHits(_DilQuery* query, const char* collectionDir, const char* bookName, long* total) {
    _DILnoteBookProblem(0, "");
    if (!query || !collectionDir || !bookName) return 0;
    _Et* et = ETnew(collectionDir, bookName);
    if (!et) {
        // Why: the first file of the book that cannot be read (or is not there). A book whose folder is not
        // there at all has no data: it holds nothing, and is no problem of the search.
        std::string folder = std::string(collectionDir) + "/books/" + bookName;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
        _DilBookRecord files, none;
        std::string problem;
        if (!_DILbookFiles(collectionDir, bookName, &none, &files, &problem))
            problem = folder + ": it cannot be opened as a book";
        _DILnoteBookProblem(DIL_BOOK_UNREADABLE, problem);
        return 0;
    }
    std::string dir = std::string(collectionDir) + "/books/" + bookName + "/index";
    // A virtual document is counted on its books' indexes.
    _Index* index = ETgetDocType(et) == ET_DOC_VIRTUAL
                        ? INDEXnew(query->dataDir.c_str(), dir.c_str(), INDEX_TYPE_VIRTUAL, et)
                        : INDEXnew(query->dataDir.empty() ? nullptr : query->dataDir.c_str(), dir.c_str(),
                                   INDEX_TYPE_QUERYING, et);
    if (!index) {
        ETdestroy(et);
        char why[4096 + 256];
        if (INDEXwhyNotOpened(dir.c_str(), why, (int)sizeof why))
            _DILnoteBookProblem(DIL_BOOK_UNREADABLE, why);
        else
            _DILnoteBookProblem(DIL_BOOK_NO_INDEX, dir + " is not there");
        return 0;
    }
    // A query of two forms runs the form the book is written in, chosen on the book's own index.
    const char* text = query->text.c_str();
    if (query->second && INDEXchooseForm(index, text, query->second->text.c_str()) == 1)
        text = query->second->text.c_str();
    // A query of the elems index names elements as the collection lists them: each name the collection
    // has a record of stands for the book's element types listed under it.
    if (!query->collectionIndex.empty()) {
        std::string path = query->collectionIndex + "/books.lst";
        if (!_isFile(path)) path = query->collectionIndex + "/books";
        _Ibase* books = _isFile(path) ? IBASEnewRead(path.c_str(), 1) : nullptr;
        int parseFlags = 0, element = 0;
        _IndexQNode* tree = books ? _INDEX_LUQSparse(index->keywords, text, &parseFlags, &element) : nullptr;
        std::vector<std::string> names;
        _DILelementNames(tree, &names);
        for (const std::string& name : names) {
            std::vector<std::string> types;
            if (_DILaliasTypes(books, bookName, name, &types)) index->elementAliases[name] = types;
        }
        if (books) IBASEdestroyRead(books);
    }
    int flags = 0;
    _IndexQuery* q = INDEXnewQuery(index, text, &flags);
    if (total) *total = q ? INDEXgetTotalFreq(q) : 0;
    INDEXdestroyQuery(q);
    INDEXdestroy(index);
    ETdestroy(et);
    return 1;
}
