// Full-text index writer: accumulation, runs, flush log and merge.
#include "indexer/indexbuild.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/chartab.h"
#include "base/err.h"
#include "base/falloc.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/strpool.h"
#include "base/strtab.h"
#include "engine/ibase.h"
#include "indexer/pqueue.h"

namespace {

const char kTag[] = "INDEX**";
const long kWrapStep = 32768;

struct Posting {
    uint32_t id;
    uint32_t value;   // full value: the order of the postings of one id
    uint16_t stored;  // the 16 bits written to the file
};

// A grouped posting of a word whose postings were added in (id, value) order, as the words of a text are:
// its value is needed no more, only the 16 bits written for it. 6 bytes rather than 12.
struct [[gnu::packed]] PackedPosting {
    uint32_t id;
    uint16_t stored;
};
static_assert(sizeof(PackedPosting) == 6, "a grouped posting takes 6 bytes");

inline uint16_t _stored(const Posting& p) { return p.stored; }
inline uint16_t _stored(const PackedPosting& p) { return p.stored; }

// The postings of one key, in place where they are held.
template <class P>
struct PostingSpan {
    const P* first;
    size_t count;
    const P* data() const { return first; }
    size_t size() const { return count; }
    const P* begin() const { return first; }
    const P* end() const { return first + count; }
    bool empty() const { return count == 0; }
    const P& operator[](size_t i) const { return first[i]; }
};

template <class P>
PostingSpan<P> _span(const std::vector<P>& v) {
    return PostingSpan<P>{v.data(), v.size()};
}

// The postings as they are added, in units of 32 bits. A posting is one unit: the number of its word in the
// low 28 bits, how the 16 bits written to the file follow from its value (see _storedHow) in the next two,
// and in the top two what its value is: kNextValue the value of the posting before plus one (the next word
// of a text), kSameValue that value again (punctuation at its word), kValueFollows the value in the unit
// after it. Its id is the one of the last id mark before it (kIdMark in the top two bits, the id in the unit
// after it): a mark is added only where the id changes, which in a book's text is once for many words. A
// word of a text thus takes 4 bytes until it is grouped.
const uint32_t kWordBits = 28;
const uint32_t kWordMask = (1u << kWordBits) - 1;  // word numbers stay below it
const uint32_t kNextValue = 0, kSameValue = 1u << 30, kValueFollows = 2u << 30, kIdMark = 3u << 30;

// The 16 bits written for a value: 0 its low 15 bits (a position), 1 zero, 2 the value clamped to 0..65535,
// 3 65535.
uint16_t _storedFrom(uint32_t how, uint32_t value) {
    switch (how) {
        case 0: return (uint16_t)(value & 0x7fff);
        case 1: return 0;
        case 2: {
            int32_t v = (int32_t)value;
            return (uint16_t)(v < 0 ? 0 : (v > 65535 ? 65535 : v));
        }
        default: return 65535;
    }
}

// The first way of _storedFrom that gives `stored` back from the value; every stored value has one: a
// clamped value is 0, 65535 or the value itself.
uint32_t _storedHow(uint32_t value, uint16_t stored) {
    if (_storedFrom(0, value) == stored) return 0;
    if (stored == 0) return 1;
    if (_storedFrom(2, value) == stored) return 2;
    return 3;
}

struct Word {
    uint32_t hash;
    int keyLength;
    unsigned char* key;
    long count;
    uint32_t number;  // place in _IndexBuild::words
    bool unsorted;    // while grouping: its postings were not added in (id, value) order
    size_t start;     // while grouping: where the word's postings begin in the grouped order
};

// A growing array kept from run to run: filling it again costs no page faults. Elements are plain data and
// are not initialised. Up to kHeapMost bytes it lies on the heap, where several small arrays share pages
// (a process that builds prepares its heap for huge pages: see _OSprepareHeap); past that, in mapped memory
// of its own that asks for huge pages, where filling it the first time costs one fault per 2 MB rather than
// one per 4 KB. The mapping is a whole number of 2 MB: a huge page needs a whole 2 MB of the mapping,
// aligned, and the system places a mapping of such a length at a 2 MB boundary; a mapping a few bytes short
// of it would get small pages throughout. A small array in a mapping of its own would take a whole huge
// page, most of it cleared for nothing.
template <class T>
class MappedArray {
  public:
    MappedArray() = default;
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    ~MappedArray() {
        if (mapped_)
            munmap(data_, bytes_);
        else
            free(data_);
    }
    size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& operator[](size_t i) { return data_[i]; }
    void clear() { size_ = 0; }
    bool push(const T& v) {
        if (size_ == capacity_ && !reserve(size_ + 1)) return false;
        data_[size_++] = v;
        return true;
    }
    // Appends v with stores that pass the caches by, where the machine has them: for an array written
    // once at its end and read again only much later, so that writing it does not push out of the caches
    // what is being read meanwhile.
    [[gnu::always_inline]] bool pushPastCaches(const T& v) {
        if (size_ == capacity_ && !reserve(size_ + 1)) return false;
#ifdef __SSE2__
        static_assert(sizeof(T) % 4 == 0, "stored a 32-bit word at a time");
        int from[sizeof(T) / 4];
        memcpy(from, &v, sizeof(T));
        int* to = (int*)(data_ + size_);
        for (size_t i = 0; i < sizeof(T) / 4; i++) _mm_stream_si32(to + i, from[i]);
#else
        data_[size_] = v;
#endif
        size_++;
        return true;
    }
    bool resize(size_t n) {
        if (n > capacity_ && !reserve(n)) return false;
        size_ = n;
        return true;
    }
    // Room for k more elements: true when the next k pushes cannot fail.
    bool room(size_t k) { return size_ + k <= capacity_ || reserve(size_ + k); }

  private:
    static const size_t kHeapMost = (size_t)1 << 20;
    [[gnu::noinline]] bool reserve(size_t n) {
        if (n > SIZE_MAX / sizeof(T) / 2) return false;
        if (!mapped_ && n * sizeof(T) <= kHeapMost) {
            size_t bytes = bytes_ ? bytes_ : 4096;
            while (bytes / sizeof(T) < n) bytes *= 2;
            void* m = realloc(data_, bytes);
            if (!m) return false;
            data_ = (T*)m;
            bytes_ = bytes;
            capacity_ = bytes / sizeof(T);
            return true;
        }
        const size_t huge = (size_t)2 << 20;
        size_t bytes = mapped_ ? bytes_ : huge;
        while (bytes / sizeof(T) < n) bytes *= 2;
        void* m = mapped_ ? mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                          : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
        madvise(m, bytes, MADV_HUGEPAGE);  // advice only: without huge pages the array works the same
#endif
        if (!mapped_) {
            // From the heap into the mapping: what the array holds moves with it.
            if (data_) memcpy(m, (const void*)data_, size_ * sizeof(T));
            free(data_);
            mapped_ = true;
        }
        data_ = (T*)m;
        bytes_ = bytes;
        capacity_ = bytes / sizeof(T);
        return true;
    }
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t bytes_ = 0;     // of the block or the mapping
    bool mapped_ = false;  // in a mapping of its own, else on the heap
};

// The postings of every word are kept in the order they are added, in one array, and grouped by word only
// when a run or the index is written. Adding a posting is then a write at the end of one array, not a visit
// to the last block of its word, which for most words has left the cache since the word was last met.
typedef MappedArray<uint32_t> PostingStore;

struct FlushLog {
    std::string path;
    FILE* f = nullptr;
    int run = 1;           // number of the next run
    long element = 0;
    long value = 0;
    long vocabSize = 0;
    std::string mergeName;
};

_Err* _INDEXerr() {
    static _Err* err = ERRnew("Index");
    return err;
}

}  // namespace

struct _IndexBuild {
    char tag[8];
    // The index directory, relative to folder (a folder held open, or AT_FDCWD), and its name in messages.
    int folder = AT_FDCWD;
    std::string dir;
    std::string shown;
    unsigned char* accents = nullptr;
    long limit = INDEX_DEFAULT_MEMORY;
    _Falloc* arena = nullptr;
    long used = 0;
    // Open-addressing table of the words in memory (a power of two of slots, at most half full). A slot
    // holds the first 8 bytes of its key, so that finding a word reads one slot of 16 bytes and, for a key
    // longer than those bytes, the word's own key; a small slot keeps the table in the nearer caches.
    struct alignas(16) Slot {
        uint32_t tag;     // the hash's high 24 bits and the key's length; 0 in an empty slot
        uint32_t number;  // the word's place in `words`
        uint64_t head;    // the key's first 8 bytes, zeros after a shorter key
    };
    static_assert(INDEX_MAX_KEY <= 255, "a key's length fits a slot's tag");
    // Mapped memory like the postings, kept from run to run.
    MappedArray<Slot> slots;
    size_t wordCount = 0;
    std::vector<Word*> words;  // by number, in the order they were met
    std::vector<uint32_t> postingCounts;  // by word number: a small array that stays in the cache
    PostingStore postings;
    uint32_t postingsId = 0;     // id of the last id mark in `postings` (0: none, as no posting has id 0)
    uint32_t postingsValue = 0;  // value of the last posting in `postings`
    MappedArray<PackedPosting> grouped;  // while writing: the postings grouped by word in key order
    // While writing: the postings of the words whose postings were not added in (id, value) order, sorted.
    std::unordered_map<uint32_t, std::vector<Posting>> unsorted;
    _Strpool* stop = nullptr;
    _Strpool* go = nullptr;
    FlushLog* flog = nullptr;
    long nextWrap = kWrapStep;
    int codeset = 0;  // keys are cut at a character boundary of this code set
    // How single-byte text is folded into keys, each byte in one look-up: [0] as it is, [1] lowered; a
    // carriage return or line feed becomes a space. Made from the lowering table when the build is made
    // and when it starts.
    unsigned char fold[2][256];
    bool informational = true;
    std::string nameBuffer;
};

namespace {

void _INDEXinfo(_IndexBuild* b, int number, ...) {
    if (!b->informational) return;
    va_list ap;
    va_start(ap, number);
    ERRverrNum(_INDEXerr(), number, ap);
    va_end(ap);
}

// Key order of the record base: unsigned bytes, a prefix first.
bool _keyLess(const unsigned char* a, int la, const unsigned char* b, int lb) {
    int n = la < lb ? la : lb;
    int c = memcmp(a, b, (size_t)n);
    return c != 0 ? c < 0 : la < lb;
}

int _keyCompare(const char* a, int la, const char* b, int lb) {
    int n = la < lb ? la : lb;
    int c = memcmp(a, b, (size_t)n);
    if (c != 0) return c;
    return la - lb;
}

// Bytes an id needs in the record data: 1 up to 127, 2 up to 32,767, 3 up to 8,388,607, else 4.
int _idClass(uint32_t id) {
    if (id <= 127) return 1;
    if (id <= 32767) return 2;
    if (id <= 8388607) return 3;
    return 4;
}

void _put32(std::string* out, uint32_t v) {
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

uint32_t _get32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Writes the entries [p, e) of id class C: C id bytes and the 2 value bytes, big-endian; returns the end.
template <int C, class P>
unsigned char* _putEntries(const P* p, const P* e, unsigned char* o) {
    for (; p < e; p++, o += C + 2) {
        for (int byte = 0; byte < C; byte++) o[byte] = (unsigned char)(p->id >> (8 * (C - 1 - byte)));
        uint16_t stored = _stored(*p);
        o[C] = (unsigned char)(stored >> 8);
        o[C + 1] = (unsigned char)stored;
    }
    return o;
}

// Bytes of the record data of postings in any order: the class groups up to the highest one used. The
// postings of each class are counted into counts[1..4] and the highest class into *highest. sortedById:
// the caller knows the postings are in id order.
template <class P>
size_t _recordSize(PostingSpan<P> postings, size_t counts[5], int* highest, bool sortedById = false) {
    for (int c = 0; c < 5; c++) counts[c] = 0;
    *highest = 0;
    auto byId = [](const P& a, const P& c) { return a.id < c.id; };
    if (sortedById || std::is_sorted(postings.begin(), postings.end(), byId)) {
        // The classes follow the ids: each class's postings are found by a binary search for its last id.
        static const uint32_t last[4] = {127, 32767, 8388607, 0xffffffffu};
        const P* at = postings.begin();
        for (int c = 1; c <= 4 && at != postings.end(); c++) {
            const P* next = std::upper_bound(at, postings.end(), last[c - 1],
                                             [](uint32_t id, const P& p) { return id < p.id; });
            counts[c] = (size_t)(next - at);
            if (counts[c]) *highest = c;
            at = next;
        }
    } else {
        for (const P& p : postings) {
            int c = _idClass(p.id);
            counts[c]++;
            if (c > *highest) *highest = c;
        }
    }
    size_t size = 0;
    for (int c = 1; c <= *highest; c++) size += 4 + counts[c] * (size_t)(c + 2);
    return size;
}

// Writes the record data of postings sorted by id at o: counts and highest as _recordSize gave them, o
// room for the size it returned.
template <class P>
void _putRecordData(PostingSpan<P> postings, const size_t counts[5], int highest, unsigned char* o) {
    const P* p = postings.data();
    for (int c = 1; c <= highest; c++) {
        uint32_t n = (uint32_t)counts[c];
        o[0] = (unsigned char)(n >> 24);
        o[1] = (unsigned char)(n >> 16);
        o[2] = (unsigned char)(n >> 8);
        o[3] = (unsigned char)n;
        o += 4;
        // One loop per class, its entry size known when compiled, so that no loop runs per id byte.
        switch (c) {
            case 1: o = _putEntries<1>(p, p + counts[c], o); break;
            case 2: o = _putEntries<2>(p, p + counts[c], o); break;
            case 3: o = _putEntries<3>(p, p + counts[c], o); break;
            default: o = _putEntries<4>(p, p + counts[c], o); break;
        }
        p += counts[c];
    }
}

// Record data of postings sorted by id. The size is known from the class counts, so the bytes are written
// in place rather than appended one at a time.
void _recordData(PostingSpan<Posting> postings, std::string* out) {
    size_t counts[5];
    int highest;
    out->resize(_recordSize(postings, counts, &highest));
    _putRecordData(postings, counts, highest, (unsigned char*)&(*out)[0]);
}

// A key's only posting is kept in its node, as the node's two values, when its stored value is not 0 (a
// node whose first value is 0 reads as a record without data) and its id fits: true then.
template <class P>
bool _inlinePosting(PostingSpan<P> postings, long* value1, long* value2) {
    if (postings.size() != 1 || _stored(postings[0]) == 0 || postings[0].id >= 0x80000000u) return false;
    *value1 = (long)_stored(postings[0]);
    *value2 = (long)postings[0].id;
    return true;
}

// Writes one key's record into the record base.
bool _writeRecord(_Ibase* ib, const char* key, int keyLength, PostingSpan<Posting> postings, std::string* scratch) {
    if (postings.empty()) return IBASEaddRec(ib, key, keyLength, nullptr, 0, 0, 0) == 0;
    long value1, value2;
    if (_inlinePosting(postings, &value1, &value2))
        return IBASEaddRec(ib, key, keyLength, nullptr, 0, value1, value2) == 0;
    _recordData(postings, scratch);
    return IBASEaddRec(ib, key, keyLength, scratch->data(), (int)scratch->size(), 0, 0) == 0;
}

// One vocabulary line: the key, NUL, the count in decimal, newline.
bool _writeVocab(FILE* f, const char* key, int keyLength, long count) {
    char line[INDEX_MAX_KEY + 24];
    memcpy(line, key, (size_t)keyLength);
    char* o = line + keyLength;
    *o++ = 0;
    o = std::to_chars(o, line + sizeof line, count).ptr;
    *o++ = '\n';
    size_t size = (size_t)(o - line);
    return fwrite(line, 1, size, f) == size;
}

// ---------------------------------------------------------------------------------------------------------
// Flush log.

const char* _now() { return OSctime(OStime()); }

bool _flogWrite(FlushLog* log, const std::string& line) {
    if (!log->f) return false;
    if (fseek(log->f, 0, SEEK_END) != 0) return false;
    if (fputs(line.c_str(), log->f) == EOF || putc('\n', log->f) == EOF) return false;
    return fflush(log->f) == 0;
}

std::string _fmt(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

FlushLog* _INDEXflogCreate(_IndexBuild* b) {
    if (!b) {
        ERRerrNum(_INDEXerr(), 4387);
        return nullptr;
    }
    if (b->dir.empty()) {
        ERRerrNum(_INDEXerr(), 4388);
        return nullptr;
    }
    std::string path = b->dir + "/index.log", shown = b->shown + "/index.log";
    if (faccessat(b->folder, path.c_str(), F_OK, 0) == 0) {
        ERRerrNum(_INDEXerr(), 2008, shown.c_str());
        return nullptr;
    }
    FlushLog* log = new (std::nothrow) FlushLog;
    if (!log) {
        ERRerrNum(_INDEXerr(), 6006, "flush log");
        return nullptr;
    }
    log->path = shown;
    log->f = OSfopenRegularModeAt(b->folder, path.c_str(), "w+");
    if (!log->f) {
        ERRerrNum(_INDEXerr(), 2000, shown.c_str());
        delete log;
        return nullptr;
    }
    std::string first = _fmt("<%s name='%s' version='%d' date='%s' serial='%ld' count='%ld' user='%s'>", "MKLOG",
                             b->shown.c_str(), -1, _now(), -1L, -1L, "");
    if (!_flogWrite(log, first)) {
        ERRerrNum(_INDEXerr(), 2000, shown.c_str());
        fclose(log->f);
        delete log;
        return nullptr;
    }
    return log;
}

// Reads the state of an existing log; null when it cannot be read (6392 when its first line is wrong).
FlushLog* _INDEXflogOpen(_IndexBuild* b) {
    std::string path = b->dir + "/index.log", shown = b->shown + "/index.log";
    FILE* f = OSfopenRegularModeAt(b->folder, path.c_str(), "r+");
    if (!f) return nullptr;
    FlushLog* log = new FlushLog;
    log->path = shown;
    log->f = f;
    char line[1100];
    if (!fgets(line, sizeof line, f) || strncmp(line, "<MKLOG", 6) != 0) {
        ERRerrNum(_INDEXerr(), 6392, shown.c_str());
        fclose(f);
        delete log;
        return nullptr;
    }
    while (fgets(line, sizeof line, f)) {
        int run = 0;
        long element = 0, value = 0, size = 0;
        char name[64];
        if (strncmp(line, "FLUSH", 5) == 0 && sscanf(line, "FLUSH %d: Element %ld, offset %ld", &run, &element, &value) == 3) {
            log->run = run;  // the line holds the number of the next run
            log->element = element;
            log->value = value;
            log->mergeName.clear();
            log->vocabSize = 0;
        } else if (strncmp(line, "MERGE", 5) == 0 &&
                   sscanf(line, "MERGE %63s : %d files, Vocab size %ld", name, &run, &size) == 3) {
            log->mergeName = name;
            log->run = run;
            log->vocabSize = size;
            log->element = log->value = -1;
        } else {
            log->element = log->value = 0;
        }
    }
    return log;
}

bool _INDEXflogAppend(FlushLog* log, int kind, long element, long value, const char* name, long size) {
    std::string line;
    if (kind == 0) {
        line = _fmt("FLUSH %4d: Element %8ld, offset %4ld, on %26s.", log->run + 1, element, value, _now());
        log->run++;
        log->element = element;
        log->value = value;
    } else if (kind == 1) {
        line = _fmt("MERGE %9s : %3d files, Vocab size %5ld on %26s.", name, log->run, size, _now());
        log->mergeName = name;
        log->vocabSize = size;
        log->element = log->value = -1;
    } else {
        line = "DONE MAKING BOOK";
        log->element = log->value = 0;
    }
    return _flogWrite(log, line);
}

void _INDEXflogClose(FlushLog* log) {
    if (!log) return;
    if (log->f) fclose(log->f);
    delete log;
}

// ---------------------------------------------------------------------------------------------------------
// Memory.

void* _alloc(_IndexBuild* b, int n) {
    void* p = FALLOCalloc(b->arena, n, 0);
    if (p) b->used += (n + 7) & ~7;
    return p;
}

void _emptyMemory(_IndexBuild* b) {
    b->slots.clear();
    b->wordCount = 0;
    b->words.clear();
    b->postingCounts.clear();
    b->unsorted.clear();
    b->postings.clear();
    b->postingsId = 0;
    b->postingsValue = 0;
    FALLOCclear(b->arena);
    b->used = 0;
}

// Bytes the words in memory hold: the arena (words and keys), the postings, the hash table and the list of
// words.
long _memory(_IndexBuild* b) {
    // A slot counts 32 bytes against the limit, whatever it takes, as a posting counts 16: a limit set in
    // bytes keeps ending runs at the same words.
    return b->used + (long)(b->slots.size() * 32 + b->words.size() * sizeof(Word*));
}

// The first 8 bytes of a key as a big-endian number (zeros after a short key): comparing two of them
// orders keys as _keyLess does, except for ties, which the full keys settle.
uint64_t _keyPrefix(const Word* w) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | (i < w->keyLength ? w->key[i] : 0);
    return v;
}

// Calls f(word number, id, value, stored bits) for each posting in `postings`, in the order they were added.
template <class F>
[[gnu::always_inline]] inline void _forEachPosting(const _IndexBuild* b, F f) {
    const uint32_t* units = b->postings.data();
    const size_t n = b->postings.size();
    uint32_t id = 0, value = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t unit = units[i], op = unit & kIdMark;
        if (op == kIdMark) {
            id = units[++i];
            continue;
        }
        value = op == kNextValue ? value + 1 : (op == kSameValue ? value : units[++i]);
        uint32_t how = (unit >> kWordBits) & 3;
        f(unit & kWordMask, id, value, how ? _storedFrom(how, value) : (uint16_t)(value & 0x7fff));
    }
}

// The words in key order (into *out), their postings grouped by word in that order (into b->grouped, each
// word's in the order they were added, from w->start on). False when memory is short (error 6006). The
// postings are read in the order they were added and each is stored at its word's place: the stores do not
// wait for one another, where reading each word's postings from the flat array would wait on each. A word
// whose postings were not added in (id, value) order (w->unsorted) has them sorted, whole, in b->unsorted.
bool _sortedWords(_IndexBuild* b, std::vector<Word*>* out) {
#ifdef __SSE2__
    _mm_sfence();  // the postings were stored past the caches
#endif
    // Sorted by the keys' first bytes held beside the words, so that most comparisons read no key.
    struct Entry {
        uint64_t prefix;
        Word* word;
    };
    std::vector<Entry> entries;
    entries.reserve(b->words.size());
    for (Word* w : b->words) entries.push_back(Entry{_keyPrefix(w), w});
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        return _keyLess(x.word->key, x.word->keyLength, y.word->key, y.word->keyLength);
    });
    out->clear();
    out->reserve(entries.size());
    size_t at = 0;
    // The postings of each word were counted as they were added, by word number, rather than in the words,
    // so that adding one does not visit its word.
    for (size_t k = 0; k < b->words.size(); k++) b->words[k]->count = b->postingCounts[k];
    for (const Entry& e : entries) {
        e.word->start = at;
        e.word->unsorted = false;
        at += (size_t)e.word->count;
        out->push_back(e.word);
    }
    b->unsorted.clear();
    if (!b->grouped.resize(at)) {
        ERRerrNum(_INDEXerr(), 6006, "index postings");
        return false;
    }
    // Where each word's next posting goes, and its last posting's id and value, by which a posting out of
    // order is seen.
    struct Next {
        size_t at;
        uint64_t last;  // id in the high 32 bits, value in the low: in the order of (id, value)
    };
    std::vector<Next> next((size_t)b->words.size());
    for (const Word* w : *out) next[w->number] = Next{w->start, 0};
    PackedPosting* grouped = b->grouped.data();
    bool anyUnsorted = false;
    _forEachPosting(b, [&](uint32_t word, uint32_t id, uint32_t value, uint16_t stored) {
        Next& to = next[word];
        uint64_t posting = (uint64_t)id << 32 | value;
        if (posting < to.last) anyUnsorted = b->words[word]->unsorted = true;
        to.last = posting;
        grouped[to.at++] = PackedPosting{id, stored};
    });
    if (!anyUnsorted) return true;
    // Out of order (rare: a book's words come in order of their elements and positions): those words'
    // postings are gathered again, with their values, and sorted.
    try {
        _forEachPosting(b, [b](uint32_t word, uint32_t id, uint32_t value, uint16_t stored) {
            const Word* w = b->words[word];
            if (!w->unsorted) return;
            std::vector<Posting>& v = b->unsorted[word];
            if (v.empty()) v.reserve((size_t)w->count);
            v.push_back(Posting{id, value, stored});
        });
    } catch (const std::bad_alloc&) {
        b->unsorted.clear();
        ERRerrNum(_INDEXerr(), 6006, "index postings");
        return false;
    }
    auto less = [](const Posting& a, const Posting& c) { return a.id != c.id ? a.id < c.id : a.value < c.value; };
    for (auto& entry : b->unsorted) std::stable_sort(entry.second.begin(), entry.second.end(), less);
    return true;
}

// Calls f with a word's postings in (id, value) order: as a PostingSpan<PackedPosting> where they were
// added in that order, else as a PostingSpan<Posting>.
template <class F>
auto _withPostings(_IndexBuild* b, const Word* w, F f) {
    if (w->unsorted) return f(_span(b->unsorted[w->number]));
    return f(PostingSpan<PackedPosting>{b->grouped.data() + w->start, (size_t)w->count});
}

// ---------------------------------------------------------------------------------------------------------
// Runs.

template <class P>
bool _writeRunEntry(FILE* f, const Word* w, PostingSpan<P> postings) {
    unsigned char head[2 + INDEX_MAX_KEY];
    head[0] = (unsigned char)(w->keyLength >> 8);
    head[1] = (unsigned char)w->keyLength;
    memcpy(head + 2, w->key, (size_t)w->keyLength);
    long classes[5] = {0, 0, 0, 0, 0};
    long size = 0;
    for (const P& p : postings) {
        int c = _idClass(p.id);
        classes[c]++;
        size += 2 + c;
    }
    std::string rec((const char*)head, 2 + (size_t)w->keyLength);
    _put32(&rec, (uint32_t)size);
    for (int c = 1; c <= 4; c++) _put32(&rec, (uint32_t)classes[c]);
    _put32(&rec, (uint32_t)postings.size());
    for (const P& p : postings) {
        _put32(&rec, p.id);
        uint32_t v = _stored(p);
        rec.push_back((char)(v >> 8));
        rec.push_back((char)v);
    }
    return fwrite(rec.data(), 1, rec.size(), f) == rec.size();
}

int _INDEXflushTree(_IndexBuild* b, int run, bool final, long id) {
    std::string ipath = _INDEXfilename(b, 5, run);
    std::string vpath = _INDEXfilename(b, 1, run);
    if (ipath.empty() || vpath.empty()) return -1;
    FILE* fi = OSfopenRegularModeAt(b->folder, ipath.c_str(), "w");
    FILE* fv = fi ? OSfopenRegularModeAt(b->folder, vpath.c_str(), "w") : nullptr;
    if (!fi || !fv) {
        if (fi) fclose(fi);
        ERRerrNum(_INDEXerr(), 4385, "bio");
        return -1;
    }
    setvbuf(fi, nullptr, _IOFBF, 1 << 16);
    bool ok = true;
    std::vector<Word*> words;
    if (!_sortedWords(b, &words)) {
        fclose(fi);
        fclose(fv);
        return -1;
    }
    for (Word* w : words) {
        if (!_withPostings(b, w, [&](auto sorted) { return _writeRunEntry(fi, w, sorted); }) ||
            fwrite(w->key, 1, (size_t)w->keyLength, fv) != (size_t)w->keyLength ||
            putc('\n', fv) == EOF) {
            ok = false;
            break;
        }
    }
    if (fclose(fi) != 0) ok = false;
    if (fclose(fv) != 0) ok = false;
    if (!ok) {
        ERRerrNum(_INDEXerr(), 4385, "bio");
        return -1;
    }
    if (final)
        _INDEXinfo(b, 383, run);
    else
        _INDEXinfo(b, 382, run, id);
    return 0;
}

// One run during the merge: its current key and the stream it is read from.
struct RunReader {
    int run;
    FILE* f;
    char key[INDEX_MAX_KEY + 2];
    int keyLength;
    uint32_t size;
};

int _runCompare(void* a, void* c, void*) {
    RunReader* x = (RunReader*)a;
    RunReader* y = (RunReader*)c;
    int r = _keyCompare(x->key, x->keyLength, y->key, y->keyLength);
    if (r != 0) return r < 0 ? 1 : -1;
    return x->run < y->run ? 1 : (x->run > y->run ? -1 : 0);
}

// Reads the next key of an index run: 1, 0 at its end, -1 when the run is damaged.
int _nextIndexKey(RunReader* r) {
    unsigned char len[2];
    size_t n = fread(len, 1, 2, r->f);
    if (n == 0) return 0;
    if (n != 2) return -1;
    r->keyLength = (len[0] << 8) | len[1];
    if (r->keyLength < 1 || r->keyLength > INDEX_MAX_KEY) return -1;
    unsigned char size[4];
    if (fread(r->key, 1, (size_t)r->keyLength, r->f) != (size_t)r->keyLength || fread(size, 1, 4, r->f) != 4) return -1;
    r->size = _get32(size);
    return 1;
}

// Reads the next line of a vocabulary run.
int _nextVocabKey(RunReader* r) {
    int c, n = 0;
    while ((c = getc(r->f)) != EOF && c != '\n') {
        if (n > INDEX_MAX_KEY) return -1;
        r->key[n++] = (char)c;
    }
    if (c == EOF && n == 0) return ferror(r->f) ? -1 : 0;
    r->keyLength = n;
    return 1;
}

// Reads the postings of the current key of an index run, appending them with their run order.
bool _readRunPostings(RunReader* r, std::vector<Posting>* out) {
    unsigned char head[20];
    if (fread(head, 1, 20, r->f) != 20) return false;
    uint32_t n = _get32(head + 16);
    unsigned char entries[6 * 1024];
    while (n > 0) {
        uint32_t k = n < 1024 ? n : 1024;
        if (fread(entries, 6, k, r->f) != k) return false;
        for (uint32_t i = 0; i < k; i++) {
            const unsigned char* e = entries + 6 * i;
            uint16_t v = (uint16_t)((e[4] << 8) | e[5]);
            out->push_back(Posting{_get32(e), v, v});
        }
        n -= k;
    }
    return true;
}

// Reads the next key of a run: 1, 0 at its end, -1 when the run is damaged.
typedef int (*RunNextKey)(RunReader* r);

// Opens runs 1..count of file kind `kind` (with a stdio buffer of `buffer` bytes, 0 for the default) and queues
// each run that has a first key; false when a run cannot be opened or is damaged, after which the rest stay
// unopened. The caller closes the runs with _closeRuns whatever the outcome.
bool _openRuns(_IndexBuild* b, int kind, size_t buffer, RunNextKey next, std::vector<RunReader>* runs, _Pqueue* q) {
    for (int i = 0; i < (int)runs->size(); i++) {
        RunReader* r = &(*runs)[(size_t)i];
        r->run = i + 1;
        r->f = OSfopenRegularAt(b->folder, _INDEXfilename(b, kind, i + 1));
        if (!r->f) return false;
        if (buffer) setvbuf(r->f, nullptr, _IOFBF, buffer);
        int got = next(r);
        if (got < 0) return false;
        if (got > 0) PQUEUEadd(q, r);
    }
    return true;
}

// Takes from the queue, into `noted` in run order, every run whose current key is the given one.
void _takeRunsAt(_Pqueue* q, const char* key, int keyLength, std::vector<RunReader*>* noted) {
    noted->clear();
    RunReader* top;
    while ((top = (RunReader*)PQUEUEinqTopData(q)) && _keyCompare(top->key, top->keyLength, key, keyLength) == 0)
        noted->push_back((RunReader*)PQUEUEremove(q));
}

// Moves the noted runs on to their next keys and queues those not at their end; false when one is damaged.
bool _advanceRuns(const std::vector<RunReader*>& noted, RunNextKey next, _Pqueue* q) {
    bool ok = true;
    for (RunReader* r : noted) {
        int got = next(r);
        if (got < 0) ok = false;
        if (got > 0) PQUEUEadd(q, r);
    }
    return ok;
}

// Empties and destroys the queue (null allowed) and closes the runs that were opened.
void _closeRuns(_Pqueue* q, std::vector<RunReader>* runs) {
    while (q && PQUEUEremove(q)) {
    }
    PQUEUEdestroy(q);
    for (RunReader& r : *runs)
        if (r.f) fclose(r.f);
}

void _removeRuns(_IndexBuild* b, int count) {
    for (int n = 1; n <= count && n <= 999; n++) {
        unlinkat(b->folder, _INDEXfilename(b, 1, n), 0);
        unlinkat(b->folder, _INDEXfilename(b, 5, n), 0);
    }
}

bool _addAccentRecords(_IndexBuild* b, _Ibase* ib, const std::vector<std::string>& words);
// Accent records as (key, data) pairs.
typedef std::vector<std::pair<std::string, std::string>> AccentRecords;
void _accentRecords(_IndexBuild* b, const std::vector<std::string>& words, AccentRecords* out);

// Merges the vocabulary runs 1..count: the number of distinct keys, or -1.
long _mergeVocab(_IndexBuild* b, int count) {
    std::vector<RunReader> runs((size_t)count);
    _Pqueue* q = PQUEUEnew(_runCompare, nullptr);
    bool ok = q && _openRuns(b, 1, 0, _nextVocabKey, &runs, q);
    long distinct = 0;
    std::vector<RunReader*> noted;
    while (ok && PQUEUEinqTopData(q)) {
        RunReader* top = (RunReader*)PQUEUEinqTopData(q);
        std::string current(top->key, (size_t)top->keyLength);
        _takeRunsAt(q, current.data(), (int)current.size(), &noted);
        distinct++;
        ok = _advanceRuns(noted, _nextVocabKey, q);
    }
    _closeRuns(q, &runs);
    if (!ok) {
        ERRerrNum(_INDEXerr(), 4385, "bio");
        return -1;
    }
    return distinct;
}

bool _finishIbase(_IndexBuild* b, _Ibase* ib, const std::vector<std::string>& kindOneWords, long keys) {
    bool ok = true;
    if (b->accents) ok = _addAccentRecords(b, ib, kindOneWords);
    _INDEXinfo(b, 385, keys);
    if (ok && IBASErestructure(ib, b->dir.c_str()) != 0) ok = false;
    if (IBASEdestroy(ib) != 0) ok = false;
    if (!ok) ERRerrNum(_INDEXerr(), 4385, "ibase");
    return ok;
}

// What the one-pass writer asks of the index while it writes the record data of the words.
struct WholeFill {
    _IndexBuild* b;
    const std::vector<Word*>* words;
};

int _fillRecord(void* user, long index, char* out) {
    WholeFill* f = (WholeFill*)user;
    _withPostings(f->b, (*f->words)[(size_t)index], [out](auto sorted) {
        size_t counts[5];
        int highest;
        _recordSize(sorted, counts, &highest, true);
        _putRecordData(sorted, counts, highest, (unsigned char*)out);
        return 0;
    });
    return 1;
}

// Every word is in memory: the record base is written whole, in its final layout, in one pass, and the
// vocabulary beside it.
int _INDEXnoTempFileMerge(_IndexBuild* b) {
    std::vector<Word*> words;
    if (!_sortedWords(b, &words)) return -1;
    FILE* vocab = OSfopenRegularModeAt(b->folder, _INDEXfilename(b, 0, 0), "w");
    if (!vocab) {
        ERRerrNum(_INDEXerr(), 4385, "bio");
        return -1;
    }
    setvbuf(vocab, nullptr, _IOFBF, 1 << 16);
    bool ok = true;
    std::vector<IbaseRecord> records;
    records.reserve(words.size() + 1);
    std::vector<std::string> kindOne;
    for (Word* w : words) {
        IbaseRecord r{(const char*)w->key, w->keyLength, nullptr, 0, 0, 0};
        _withPostings(b, w, [&r](auto in) {
            if (!_inlinePosting(in, &r.value1, &r.value2) && !in.empty()) {
                size_t counts[5];
                int highest;
                r.dataLength = (int)_recordSize(in, counts, &highest, true);
            }
            return 0;
        });
        records.push_back(r);
        if (!_writeVocab(vocab, (const char*)w->key, w->keyLength, w->count)) {
            ok = false;
            break;
        }
        if (w->key[0] == 1 && b->accents) kindOne.emplace_back((const char*)w->key + 1, (size_t)w->keyLength - 1);
    }
    if (fclose(vocab) != 0) ok = false;
    if (!ok) {
        ERRerrNum(_INDEXerr(), 4385, "ibase");
        return -1;
    }
    AccentRecords accents;
    if (b->accents) _accentRecords(b, kindOne, &accents);
    for (const auto& a : accents)
        records.push_back(IbaseRecord{a.first.data(), (int)a.first.size(), a.second.data(), (int)a.second.size(), 0, 0});
    long keys = (long)words.size();
    _INDEXinfo(b, 385, keys);
    WholeFill fill{b, &words};
    std::string path = _INDEXfilename(b, 4, 0);
    if (IBASEwriteWholeAt(b->folder, path.c_str(), b->dir.c_str(), (int)words.size(), records.data(),
                          (long)records.size(), _fillRecord, &fill) != 0) {
        ERRerrNum(_INDEXerr(), 4385, "ibase");
        return -1;
    }
    if (!_INDEXflogAppend(b->flog, 1, 0, 0, "vocab.dat", keys) || !_INDEXflogAppend(b->flog, 1, 0, 0, "index.dat", keys))
        return -1;
    return 0;
}

int _INDEXflushCleanUp(_IndexBuild* b) {
    int count = b->flog->run;
    long vocabSize = b->flog->vocabSize;
    bool vocabDone = !b->flog->mergeName.empty() && b->flog->mergeName == "vocab.dat";
    if (!vocabDone) {
        vocabSize = _mergeVocab(b, count);
        if (vocabSize < 0) return -1;
        if (!_INDEXflogAppend(b->flog, 1, 0, 0, "vocab.dat", vocabSize)) return -1;
    }
    std::vector<RunReader> runs((size_t)count);
    FILE* vocab = OSfopenRegularModeAt(b->folder, _INDEXfilename(b, 0, 0), "w");
    _Ibase* ib = vocab ? IBASEnewAt(b->folder, _INDEXfilename(b, 4, 0), 1, (int)vocabSize, 0) : nullptr;
    _Pqueue* q = PQUEUEnew(_runCompare, nullptr);
    bool ok = vocab && ib && q;
    if (vocab) setvbuf(vocab, nullptr, _IOFBF, 1 << 16);
    if (ok) ok = _openRuns(b, 5, 1 << 16, _nextIndexKey, &runs, q);
    std::vector<RunReader*> noted;
    std::vector<Posting> postings;
    std::vector<std::string> kindOne;
    std::string scratch;
    long written = 0;
    while (ok && PQUEUEinqTopData(q)) {
        RunReader* top = (RunReader*)PQUEUEinqTopData(q);
        char key[INDEX_MAX_KEY + 1];
        int keyLength = top->keyLength;
        memcpy(key, top->key, (size_t)keyLength);
        _takeRunsAt(q, key, keyLength, &noted);
        // The noted runs come in run order. Postings are merged by (id, value), as each run was sorted; word
        // positions (kinds 1, 8 and 9) keep only their low 15 bits in a run, so equal ids of those kinds stay
        // in run order, which is the order of their positions.
        postings.clear();
        for (RunReader* r : noted)
            if (!_readRunPostings(r, &postings)) ok = false;
        if (!ok) break;
        int kind = (unsigned char)key[0];
        bool positions = kind == 1 || kind == 8 || kind == 9;
        auto order = [positions](const Posting& a, const Posting& c) {
            return a.id != c.id ? a.id < c.id : (!positions && a.stored < c.stored);
        };
        if (!std::is_sorted(postings.begin(), postings.end(), order))
            std::stable_sort(postings.begin(), postings.end(), order);
        if (!_writeRecord(ib, key, keyLength, _span(postings), &scratch) ||
            !_writeVocab(vocab, key, keyLength, (long)postings.size())) {
            ok = false;
            break;
        }
        if (key[0] == 1 && b->accents) kindOne.emplace_back(key + 1, (size_t)keyLength - 1);
        if (++written % 1000 == 0) {
            std::string text(key + 1, (size_t)keyLength - 1);
            _INDEXinfo(b, 388, vocabSize > 0 ? (int)(100 * written / vocabSize) : 100, text.c_str());
        }
        ok = _advanceRuns(noted, _nextIndexKey, q);
    }
    _closeRuns(q, &runs);
    if (vocab && fclose(vocab) != 0) ok = false;
    if (!ok) {
        if (ib) IBASEdestroy(ib);
        ERRerrNum(_INDEXerr(), 4385, ib ? "bio" : "ibase");
        return -1;
    }
    _INDEXinfo(b, 384, count);
    if (!_finishIbase(b, ib, kindOne, written)) return -1;
    if (!_INDEXflogAppend(b->flog, 1, 0, 0, "index.dat", vocabSize)) return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Accent records.

int _INDEXcompareStrings(const char* a, const char* c, const unsigned char* table) {
    for (size_t i = 0;; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)c[i];
        if (table) {
            x = table[x];
            y = table[y];
        }
        if (x != y) return x < y ? 1 : -1;
        if (!x) return 0;
    }
}

// One accent record (key and data) for the form, unless it has no variants or its key is too long.
void _accentGroup(const std::string& form, const std::string& variants, AccentRecords* out) {
    if (variants.empty()) return;
    std::string key(1, (char)11);
    key += form;
    if ((int)key.size() > INDEX_MAX_KEY) return;
    out->emplace_back(std::move(key), variants);
}

// The accent records: first the table itself under "STRING" (kind 4), then, with the words of kind 1 in the
// order of their accent-free forms (a stable sort, so that words of one form keep their key order), for each
// form the variants that differ from it.
void _accentRecords(_IndexBuild* b, const std::vector<std::string>& words, AccentRecords* out) {
    std::vector<const std::string*> sorted;
    sorted.reserve(words.size());
    for (const std::string& w : words) sorted.push_back(&w);
    const unsigned char* table = b->accents;
    auto before = [table](const std::string* x, const std::string* y) {
        return _INDEXcompareStrings(x->c_str(), y->c_str(), table) == 1;
    };
    // The words come in key order, which is most often already this order (text without accents): a check
    // in one pass then spares the sort.
    if (!std::is_sorted(sorted.begin(), sorted.end(), before)) std::stable_sort(sorted.begin(), sorted.end(), before);
    out->emplace_back(std::string(1, (char)4) + "STRING", std::string((const char*)b->accents, 256));
    std::string form, variants, stripped;
    std::vector<const std::string*> seen;
    for (size_t i = 0; i < sorted.size(); i++) {
        const std::string& word = *sorted[i];
        stripped = word;
        for (char& ch : stripped) ch = (char)b->accents[(unsigned char)ch];
        if (stripped != form) {
            _accentGroup(form, variants, out);
            form = stripped;
            variants.clear();
            seen.clear();
        }
        if (word != stripped &&
            std::find_if(seen.begin(), seen.end(), [&word](const std::string* s) { return *s == word; }) == seen.end()) {
            seen.push_back(&word);
            if (variants.size() + word.size() < 1280) variants += word;
        }
    }
    _accentGroup(form, variants, out);
}

bool _addAccentRecords(_IndexBuild* b, _Ibase* ib, const std::vector<std::string>& words) {
    AccentRecords records;
    _accentRecords(b, words, &records);
    for (const auto& r : records)
        if (IBASEaddRec(ib, r.first.data(), (int)r.first.size(), r.second.data(), (int)r.second.size(), 0, 0) != 0)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Word lists.

int _INDEXbuildTable(_IndexBuild* b, const char* path, bool stop, int openError) {
    FILE* f = path ? OSfopenRegular(path) : nullptr;
    if (!f) {
        ERRerrNum(_INDEXerr(), openError, path ? path : "");
        return -1;
    }
    std::vector<std::string> lines;
    char buf[258];
    while (fgets(buf, sizeof buf, f)) {
        size_t n = strlen(buf);
        bool whole = n > 0 && buf[n - 1] == '\n';
        if (whole) buf[--n] = 0;
        if (n > 0 && buf[n - 1] == '\r') buf[--n] = 0;
        if (!whole && !feof(f)) {  // a line longer than a word: skip its rest
            int c;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
        }
        if (n == 0) continue;
        for (size_t i = 0; i < n; i++) buf[i] = (char)strXtab_lower[(unsigned char)buf[i]];
        lines.emplace_back(buf, n);
    }
    fclose(f);
    int k = 0;
    while ((2UL << k) <= lines.size()) k++;
    _Strpool* pool = STRPOOLnew(k);
    if (!pool) return -1;
    for (const std::string& w : lines) {
        STRPOOLadd(pool, w.c_str(), (void*)1);
        if (stop && INDEXaddWord(b, w.c_str(), INDEX_ADD_VOCAB_ONLY, 0, 0) < 0) {
            STRPOOLdestroy(pool);
            return -1;
        }
    }
    _Strpool*& slot = stop ? b->stop : b->go;
    STRPOOLdestroy(slot);
    slot = pool;
    return (int)lines.size();
}

bool _inList(_Strpool* pool, const char* word) {
    char lower[INDEX_MAX_KEY + 1];
    size_t n = 0;
    for (; word[n] && n < INDEX_MAX_KEY; n++) lower[n] = (char)strXtab_lower[(unsigned char)word[n]];
    lower[n] = 0;
    return STRPOOLfind(pool, lower) != nullptr;
}

// Removes every plain file of a directory (relative to folder).
int _removeFiles(int folder, const std::string& dir) {
    int fd = openat(folder, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int result = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
            unlinkat(fd, e->d_name, 0) != 0)
            result = -1;
    }
    closedir(d);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Public functions.

const char* _INDEXfilename(_IndexBuild* b, int kind, int n) {
    static const char* names[] = {"vocab.dat", "vocab.%d", "vocab.bwd", "vocab.a", "index.dat", "index.%d", "index.log"};
    if (!b || kind < 0 || kind > 6) return "";
    if ((kind == 1 || kind == 5) && (n < 1 || n > 999)) {
        ERRerrNum(_INDEXerr(), 6391, n);
        b->nameBuffer.clear();
        return b->nameBuffer.c_str();
    }
    b->nameBuffer = b->dir + "/" + _fmt(names[kind], n);
    return b->nameBuffer.c_str();
}

namespace {

void _makeFoldTables(_IndexBuild* b) {
    for (int c = 0; c < 256; c++) {
        unsigned char same = (unsigned char)c, lowered = strXtab_lower[c];
        b->fold[0][c] = same == '\r' || same == '\n' ? ' ' : same;
        b->fold[1][c] = lowered == '\r' || lowered == '\n' ? ' ' : lowered;
    }
}

}  // namespace

_IndexBuild* INDEXnewBuild(const char* dir) { return INDEXnewBuildAt(AT_FDCWD, dir, dir); }

_IndexBuild* INDEXnewBuildAt(int folder, const char* dir, const char* shown) {
    struct stat st;
    if (!dir || fstatat(folder, dir, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    _IndexBuild* b = new (std::nothrow) _IndexBuild;
    if (!b) {
        ERRerrNum(_INDEXerr(), 6006, "new Index main struct");
        return nullptr;
    }
    memcpy(b->tag, kTag, sizeof kTag);
    b->folder = folder;
    b->dir = dir;
    b->shown = shown ? shown : dir;
    b->accents = STRgetXtab("accents");
    _makeFoldTables(b);
    b->arena = FALLOCsetBlockSize(FALLOCnew(), 64000);
    if (!b->arena) {
        delete b;
        return nullptr;
    }
    return b;
}

int INDEXsanity(_IndexBuild* b) {
    if (b && memcmp(b->tag, kTag, sizeof kTag) == 0) return 1;
    ERRerrNum(_INDEXerr(), 6503, "INDEXsanity", "bad index tag");
    return 0;
}

int INDEXdestroy(_IndexBuild* b) {
    if (!b) return -1;
    if (!INDEXsanity(b)) return -1;
    _INDEXflogClose(b->flog);
    STRPOOLdestroy(b->stop);
    STRPOOLdestroy(b->go);
    FALLOCdestroy(b->arena);
    memset(b->tag, 0, sizeof b->tag);
    delete b;
    return 0;
}

int INDEXdelete(_IndexBuild* b) {
    if (!b) return -1;
    return _removeFiles(b->folder, b->dir);
}

int INDEXstart(_IndexBuild* b, int fresh, long* lastElement, long* lastValue) {
    if (!b) return -1;
    _makeFoldTables(b);
    _INDEXflogClose(b->flog);
    b->flog = nullptr;
    if (fresh) {
        INDEXdelete(b);
        b->flog = _INDEXflogCreate(b);
        return b->flog ? 0 : -1;
    }
    std::string path = b->dir + "/index.log";
    if (faccessat(b->folder, path.c_str(), F_OK, 0) != 0) {
        b->flog = _INDEXflogCreate(b);
        if (!b->flog) {
            ERRerrNum(_INDEXerr(), 6389, b->shown.c_str());
            return -1;
        }
        return 0;
    }
    b->flog = _INDEXflogOpen(b);
    if (!b->flog) return -1;
    if (b->flog->element == -1 && b->flog->value == -1) return -2;
    if (b->flog->element != 0 || b->flog->value != 0) {
        if (lastElement) *lastElement = b->flog->element;
        if (lastValue) *lastValue = b->flog->value;
        return 1;
    }
    return 2;
}

void INDEXsetCodeset(_IndexBuild* b, int codeset) {
    if (b) b->codeset = codeset == OS_CODESET_SJIS || codeset == OS_CODESET_EUC ? codeset : 0;
}

void INDEXresetWrap(_IndexBuild* b) {
    if (b) b->nextWrap = kWrapStep;
}

namespace {

// The hash of a key held zero-padded to whole 8-byte words: one multiply per word rather than per byte.
uint32_t _keyHash(const unsigned char* key, int n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)n;
    for (int i = 0; i < n; i += 8) {
        uint64_t w;
        memcpy(&w, key + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    return (uint32_t)(h ^ (h >> 32));
}

// The key of kind + text into key, folded as the words of the index are: in single-byte text through the
// build's fold table, in double-byte text only the single-byte characters, which are lowered. Zeros follow
// the key up to a whole 8-byte word and 8 bytes on. Returns the key's length.
[[gnu::always_inline]] inline int _makeKey(const _IndexBuild* b, int kind, const char* text, bool lower,
                                           unsigned char* key) {
    key[0] = (unsigned char)kind;
    int n = 1;
    if (!b->codeset) {
        const unsigned char* fold = b->fold[lower];
        const unsigned char* p = (const unsigned char*)text;
        unsigned char* o = key + 1;
        unsigned char* const end = key + INDEX_MAX_KEY;
        for (unsigned c; o < end && (c = *p) != 0; p++) *o++ = fold[c];
        n = (int)(o - key);
    }
    for (const char* p = text; b->codeset && *p && n < INDEX_MAX_KEY; p++) {
        // A key that is cut ends before a double-byte character that would not fit whole.
        if (n == INDEX_MAX_KEY - 1 && p[1] && STRisLeadByte(b->codeset, (unsigned char)*p)) break;
        unsigned char c = (unsigned char)*p;
        bool lead = STRisLeadByte(b->codeset, c) && p[1];
        // Only single-byte characters are folded: a double-byte character's second byte may look like an
        // ASCII capital, and folding it would merge two distinct characters.
        if (lower && !lead) c = strXtab_lower[c];
        if (c == '\r' || c == '\n') c = ' ';
        key[n++] = c;
        if (lead) {  // its second byte is copied with it
            p++;
            c = (unsigned char)*p;
            if (c == '\r' || c == '\n') c = ' ';
            key[n++] = c;
        }
    }
    memset(key + n, 0, 8);
    return n;
}

// A slot's tag: the hash's high 24 bits and the key's length (never 0: a key holds its kind byte).
inline uint32_t _slotTag(uint32_t h, int n) { return (h & 0xffffff00u) | (uint32_t)n; }

// Fills a slot for the word of number `number`, hash h and key (n bytes, zeros after it to a whole word).
inline void _fillSlot(_IndexBuild::Slot* s, uint32_t h, int n, uint32_t number, const unsigned char* key) {
    s->tag = _slotTag(h, n);
    s->number = number;
    memcpy(&s->head, key, 8);
}

// Grows the table to twice its size (at least 256 slots) and places every word again, from its own hash.
[[gnu::noinline]] bool _growTable(_IndexBuild* b) {
    typedef _IndexBuild::Slot Slot;
    size_t size = b->slots.size() ? 2 * b->slots.size() : 256;
    if (!b->slots.resize(size)) return false;
    memset((void*)b->slots.data(), 0, size * sizeof(Slot));
    size_t mask = size - 1;
    for (const Word* w : b->words) {
        size_t i = w->hash & mask;
        while (b->slots[i].tag) i = (i + 1) & mask;
        _fillSlot(&b->slots[i], w->hash, w->keyLength, w->number, w->key);
    }
    return true;
}

// Enters a new word into the table at slot, where its probe ended; its number, or -1 when memory is short.
[[gnu::noinline]] long _newWord(_IndexBuild* b, const unsigned char* key, int n, uint32_t h, size_t slot) {
    if (b->words.size() >= kWordMask) return -1;
    Word* w = (Word*)_alloc(b, sizeof(Word));
    // The copy keeps the zeros up to a whole 8-byte word, which the slots are filled again from.
    unsigned char* copy = w ? (unsigned char*)_alloc(b, (n + 7) & ~7) : nullptr;
    if (!copy) return -1;
    memcpy(copy, key, (size_t)((n + 7) & ~7));
    uint32_t number = (uint32_t)b->words.size();
    w->hash = h;
    w->keyLength = n;
    w->key = copy;
    w->count = 0;
    w->number = number;
    w->start = 0;
    w->unsorted = false;
    try {
        b->words.push_back(w);
        b->postingCounts.push_back(0);
    } catch (const std::bad_alloc&) {
        if (b->words.size() > b->postingCounts.size()) b->words.pop_back();
        return -1;
    }
    _fillSlot(&b->slots[slot], h, n, number, key);
    b->wordCount++;
    return number;
}

// The number of the word whose key is key (n bytes, zeros after it as _makeKey leaves them), entered into
// the table when it is new; -1 when memory is short. The table is kept at most half full.
[[gnu::always_inline]] inline long _findWord(_IndexBuild* b, const unsigned char* key, int n) {
    if (b->slots.size() < 2 * (b->wordCount + 1) && !_growTable(b)) return -1;
    uint32_t h = _keyHash(key, n);
    uint32_t tag = _slotTag(h, n);
    uint64_t head;
    memcpy(&head, key, 8);
    size_t mask = b->slots.size() - 1;
    size_t slot = h & mask;
    for (;; slot = (slot + 1) & mask) {
        const _IndexBuild::Slot& probe = b->slots[slot];
        if (!probe.tag) break;
        if (probe.tag == tag && probe.head == head &&
            (n <= 8 || memcmp(b->words[probe.number]->key + 8, key + 8, (size_t)(n - 8)) == 0))
            return probe.number;
    }
    return _newWord(b, key, n, h, slot);
}

// Adds one posting (or only the key when withPosting is false) under kind + text; `how` says how the 16
// bits written for the posting follow from its value (see _storedHow).
[[gnu::always_inline]] inline int _add(_IndexBuild* b, int kind, const char* text, bool lower, bool withPosting,
                                       uint32_t id, uint32_t value, uint32_t how) {
    alignas(8) unsigned char key[INDEX_MAX_KEY + 16];
    int n = _makeKey(b, kind, text, lower, key);
    long number = _findWord(b, key, n);
    if (number < 0) return -1;
    if (withPosting) {
        // A posting takes at most 4 units, all added or none: a mark or a unit whose value follows is never
        // left without the unit after it.
        PostingStore& s = b->postings;
        if (!s.room(4)) return -1;
        if (id != b->postingsId) {
            s.pushPastCaches(kIdMark);
            s.pushPastCaches(id);
            b->postingsId = id;
        }
        uint32_t unit = (uint32_t)number | how << kWordBits;
        if (value == b->postingsValue + 1) {
            s.pushPastCaches(unit | kNextValue);
        } else if (value == b->postingsValue) {
            s.pushPastCaches(unit | kSameValue);
        } else {
            s.pushPastCaches(unit | kValueFollows);
            s.pushPastCaches(value);
        }
        b->postingsValue = value;
        b->postingCounts[(size_t)number]++;
        b->used += 16;  // a posting counts 16 bytes against the limit, whatever it takes (see _memory)
    }
    return 0;
}

// The words in memory have passed the limit: they are written as a run and memory emptied. 0, or -1.
[[gnu::noinline]] int _flushFull(_IndexBuild* b, long id, uint16_t stored) {
    if (!b->flog) return -1;
    if (_INDEXflushTree(b, b->flog->run, false, id) < 0) return -1;
    _emptyMemory(b);
    if (!_INDEXflogAppend(b->flog, 0, id, (long)stored, nullptr, 0)) return -1;
    if (_memory(b) > b->limit) ERRerrNum(_INDEXerr(), 6007, _memory(b), b->limit);
    return 0;
}

}  // namespace

int INDEXaddWord(_IndexBuild* b, const char* word, int kind, long id, long value) {
    if (!b || !word) return 1;
    uint32_t uid = (uint32_t)id;
    if (kind == INDEX_ADD_WORD && id != 0 && value < b->nextWrap && !b->stop && !b->go) {
        // The common case, a word of the text at its position, without the turns below.
        if (_add(b, 1, word, true, true, uid, (uint32_t)value, 0) < 0) {
            ERRerrNum(_INDEXerr(), 6006, "index word");
            return -1;
        }
        return _memory(b) > b->limit ? _flushFull(b, id, (uint16_t)(value & 0x7fff)) : 0;
    }
    // Word positions wrap every 32,768; each wrap is marked on the element where it happens. Punctuation
    // shares the word positions, so punctuation that reaches a wrap first (text of punctuation only) marks
    // it, on its own element.
    if ((kind == 1 || kind == 8 || kind == 9) && id != 0) {
        while (value >= b->nextWrap) {
            b->nextWrap += kWrapStep;
            if (_add(b, 4, "WRAP", false, true, uid, (uint32_t)value, _storedHow((uint32_t)value, 0)) < 0) return -1;
        }
    }
    bool withPosting = id != 0;
    if (kind == 1) {
        if (b->stop && _inList(b->stop, word)) return 1;
        if (b->go && !_inList(b->go, word)) {
            if (_add(b, 1, word, true, false, 0, 0, 0) < 0) return -1;
            return 1;
        }
    }
    if (kind == 3) {
        long span = value - id + 1;
        value = span < 0 || span > 32766 ? 0 : span;
    }
    // Positions keep their low 15 bits (the wrap marks carry the rest); counts and numbers above 65,535
    // are clamped to the 16-bit field rather than wrapped.
    uint16_t stored;
    if (kind == 1 || kind == 8 || kind == 9)
        stored = (uint16_t)(value & 0x7fff);
    else if (kind == 4)
        stored = 0;
    else
        stored = (uint16_t)(value < 0 ? 0 : (value > 65535 ? 65535 : value));
    if (kind == 5) withPosting = false;
    if (kind == 5 || kind == 6) kind = 1;
    if (kind == 7) kind = 3;
    if ((kind == 8 || kind == 9) && b->stop && _inList(b->stop, word)) return 1;
    if (kind < 1 || kind > 9) return 1;
    if (_add(b, kind, word, kind == 1 || kind == 3, withPosting, uid, (uint32_t)value,
             _storedHow((uint32_t)value, stored)) < 0) {
        ERRerrNum(_INDEXerr(), 6006, "index word");
        return -1;
    }
    return _memory(b) > b->limit ? _flushFull(b, id, stored) : 0;
}

int INDEXbuildStopListTable(_IndexBuild* b, const char* path) {
    return b ? _INDEXbuildTable(b, path, true, 2380) : -1;
}

int INDEXbuildGoListTable(_IndexBuild* b, const char* path) { return b ? _INDEXbuildTable(b, path, false, 2381) : -1; }

void INDEXsetMemoryLimit(_IndexBuild* b, long bytes) {
    if (b && bytes > 50000) b->limit = bytes;
}

long INDEXinqMemory(_IndexBuild* b, long* used, long* limit) {
    if (!b) return 0;
    if (used) *used = _memory(b);
    if (limit) *limit = b->limit;
    return _memory(b);
}

void INDEXsetInformational(_IndexBuild* b, int on) {
    if (b) b->informational = on != 0;
}

int INDEXinqRuns(_IndexBuild* b) { return b && b->flog ? b->flog->run - 1 : 0; }

int INDEXend(_IndexBuild* b) {
    if (!b || !b->flog) return -1;
    int count = b->flog->run;
    _INDEXinfo(b, 389, count);
    int result;
    if (count == 1) {
        result = _INDEXnoTempFileMerge(b);
    } else {
        result = _INDEXflushTree(b, count, true, 0);
        _emptyMemory(b);
        if (result == 0) result = _INDEXflushCleanUp(b);
    }
    _emptyMemory(b);
    if (result != 0) return -1;
    _removeRuns(b, count);
    if (!_INDEXflogAppend(b->flog, 2, 0, 0, nullptr, 0)) return -1;
    _INDEXflogClose(b->flog);
    b->flog = nullptr;
    return 0;
}
