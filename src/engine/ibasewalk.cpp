// Record bases: walks over the trees of the buckets, one bucket in key order or every record merged into
// the key order. Every walk counts the nodes it visits, so that a cycle of links ends with code 14.
#include <stdint.h>

#include <algorithm>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bio.h"
#include "base/os.h"
#include "engine/ibaseint.h"

namespace {

struct Pending {
    long offset;
    IbaseNode node;
    std::string key;
};

// In-order walk of one tree with an explicit stack. budget counts down the nodes the walk may still visit;
// walks over several buckets share one, since a sound file holds no more nodes than records in all its
// buckets together (buckets that share their nodes would otherwise be walked once each).
class TreeWalk {
public:
    TreeWalk(_Ibase* ib, uint32_t root, long* budget) : ib_(ib), budget_(budget) { ok_ = descend(root); }

    // 1 and the next node (key read whole), 0 at the end, -1 on failure.
    int next(IbaseNode* node, long* offset) {
        if (!ok_) return -1;
        if (stack_.empty()) return 0;
        Pending p = std::move(stack_.back());
        stack_.pop_back();
        if (ib_->map) {
            // The key stays where it is in the mapped file (its bounds were checked with the node).
            keyData_ = (const char*)ib_->map + p.offset + IBASE_NODE;
            keyLength_ = p.node.keyLength;
        } else {
            key_ = std::move(p.key);
            keyData_ = key_.data();
            keyLength_ = key_.size();
        }
        *node = p.node;
        *offset = p.offset;
        if (!descend(p.node.larger)) return -1;
        return 1;
    }
    // Asks the processor for the record the next call will pop, while the caller works on this one.
    void prefetch() const {
        if (!stack_.empty()) __builtin_prefetch(&stack_.back());
    }
    // The key of the node handed out last, valid until the next call.
    const char* keyData() const { return keyData_; }
    int keyLength() const { return (int)keyLength_; }

private:
    int descend(uint32_t offset) {
        while (offset != 0) {
            if (--*budget_ < 0) {
                _IBASEfail(IBASE_DAMAGED);
                ok_ = false;
                return 0;
            }
            Pending p;
            p.offset = offset;
            if (ib_->map) {
                if (!_IBASEreadNode(ib_, offset, &p.node)) {
                    ok_ = false;
                    return 0;
                }
                offset = p.node.smaller;
                stack_.push_back(std::move(p));
                continue;
            }
            // Node and a key of up to 64 bytes in one read; a longer key is read again whole.
            char head[64];
            if (!_IBASEreadNode(ib_, offset, &p.node, head, sizeof head)) {
                ok_ = false;
                return 0;
            }
            if (p.node.keyLength <= sizeof head) {
                p.key.assign(head, p.node.keyLength);
            } else {
                p.key.resize(p.node.keyLength);
                IbaseNode again;
                if (!_IBASEreadNode(ib_, offset, &again, &p.key[0], p.node.keyLength)) {
                    ok_ = false;
                    return 0;
                }
            }
            offset = p.node.smaller;
            stack_.push_back(std::move(p));
        }
        return 1;
    }

    _Ibase* ib_;
    long* budget_;
    bool ok_ = true;
    std::vector<Pending> stack_;
    std::string key_;
    const char* keyData_ = "";
    size_t keyLength_ = 0;
};

}  // namespace

int _IBASEinorder(_Ibase* ib, uint32_t bucket, IbaseVisitor visit, void* data) {
    if (!ib || bucket >= ib->buckets) return 0;
    long budget = _IBASEwalkLimit(ib);
    TreeWalk walk(ib, ib->table[bucket], &budget);
    IbaseNode node;
    long offset;
    for (;;) {
        int r = walk.next(&node, &offset);
        if (r < 0) return 0;
        if (r == 0) return 1;
        if (!visit(data, offset, &node, walk.keyData())) return 0;
    }
}

// The first eight key bytes as a number that orders like the bytes (shorter keys padded with zeros), so
// that most comparisons of the merge are one integer comparison.
uint64_t keyPrefix(const char* k, int length) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | (i < length ? (unsigned char)k[i] : 0);
    return v;
}

namespace {

// One record of a mapped file's walk: its key prefix, its node, and its place in the order the buckets'
// trees were walked (bucket by bucket, each in order), which breaks ties between equal keys.
struct SortEntry {
    uint64_t prefix;
    uint32_t offset;
    uint32_t seq;
};

// Working memory of a sorting walk: room for the entries and as many again for sorting them, in one
// anonymous mapping. A walk over a large file needs tens of megabytes at once; asking for huge pages spares
// the thousands of page faults that fresh small pages cost, and the largest space is kept for the next walk
// of the process (see takeSpace), as a cache keeps its pages.
class EntrySpace {
public:
    ~EntrySpace() {
        if (base_) munmap(base_, length_);
    }
    size_t capacity() const { return capacity_; }
    // Room for n entries (twice over); false when it cannot be had.
    bool reserve(size_t n) {
        capacity_ = n;
        const size_t huge = 2u << 20;
        length_ = 2 * n * sizeof(SortEntry) + huge;
        void* m = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            length_ = 0;
            return false;
        }
        base_ = m;
        uintptr_t at = ((uintptr_t)m + huge - 1) & ~(uintptr_t)(huge - 1);
#ifdef MADV_HUGEPAGE
        madvise((void*)at, length_ - (at - (uintptr_t)m), MADV_HUGEPAGE);
#endif
        entries_ = (SortEntry*)at;
        spare_ = entries_ + n;
        return true;
    }
    SortEntry* entries() { return entries_; }
    SortEntry* spare() { return spare_; }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    SortEntry* entries_ = nullptr;
    SortEntry* spare_ = nullptr;
};

// The space a finished walk left, kept for the next one.
EntrySpace* keptSpace = nullptr;

// A space for n entries: the kept one when it is large enough, else a new one; null when none can be had.
EntrySpace* takeSpace(size_t n) {
    if (keptSpace && keptSpace->capacity() >= n) {
        EntrySpace* s = keptSpace;
        keptSpace = nullptr;
        return s;
    }
    EntrySpace* s = new (std::nothrow) EntrySpace;
    if (s && !s->reserve(n)) {
        delete s;
        s = nullptr;
    }
    return s;
}

// Keeps the larger of a finished walk's space and the one kept already.
void giveSpace(EntrySpace* s) {
    if (!s) return;
    if (keptSpace && keptSpace->capacity() >= s->capacity()) {
        delete s;
        return;
    }
    delete keptSpace;
    keptSpace = s;
}

// Sorts v (n entries) by prefix, keeping entries of equal prefix in the order they came: a radix sort,
// least significant byte first, through spare (room for n more); a byte that all entries share costs no
// pass. Returns where the sorted entries are (v or spare).
SortEntry* sortByPrefix(SortEntry* v, SortEntry* spare, size_t n) {
    for (int shift = 0; shift < 64; shift += 8) {
        size_t count[256] = {0};
        for (size_t i = 0; i < n; i++) count[(v[i].prefix >> shift) & 0xff]++;
        if (count[(v[0].prefix >> shift) & 0xff] == n) continue;
        size_t at = 0;
        for (size_t& c : count) {
            size_t k = c;
            c = at;
            at += k;
        }
        for (size_t i = 0; i < n; i++) spare[count[(v[i].prefix >> shift) & 0xff]++] = v[i];
        std::swap(v, spare);
    }
    return v;
}

}  // namespace

struct IbaseCursor {
    // The walk visits every bucket at once, which would thrash the shared pool. Over a copy of the handle,
    // it reads a file open for reading through a read-only mapping of the whole file, and otherwise (or
    // when the file cannot be mapped) through a stream of its own on a pool large enough for the file (up
    // to 64 MB).
    _Ibase view;
    void* map = nullptr;
    size_t mapLength = 0;
    _BioPool* pool = nullptr;
    // A mapped file is walked by sorting: every bucket's tree is walked once, in file order (a restructured
    // file keeps each bucket's nodes together), and the records found are sorted into the key order, then
    // handed out from that list, the records a few places ahead fetched early. Without a mapping the
    // buckets' walks are merged as they go (below).
    bool sorted = false;
    EntrySpace* space = nullptr;
    SortEntry* entries = nullptr;  // in key order, count of them
    size_t count = 0;
    size_t next = 0;
    int savedError = 0;  // error code of a sorting walk that failed, given again by every later call
    std::vector<TreeWalk*> walks;
    std::vector<IbaseNode> nodes;  // current node of each walk
    long budget = 0;               // nodes all walks together may still visit
    // The merge is a tournament of losers: loser[t] holds the walk that lost at inner node t, loser[0] the
    // overall winner. Replaying the path from a walk's leaf to the root after it advances takes one
    // comparison per level.
    std::vector<int> loser;
    std::vector<uint64_t> prefix;  // key prefix of each walk's current record
    std::vector<char> done;        // walk without further records
    int current = -1;  // walk whose record was handed out last, advanced on the next call
    bool failed = false;

    // Whether walk a's record comes before walk b's. Index walks.size() stands for a record before all
    // others (used while the tournament is built); finished walks come after all others.
    bool before(int a, int b) const {
        int k = (int)walks.size();
        if (a == k) return true;
        if (b == k) return false;
        if (done[a] || done[b]) return !done[a] && done[b];
        if (prefix[a] != prefix[b]) return prefix[a] < prefix[b];
        const TreeWalk* x = walks[a];
        const TreeWalk* y = walks[b];
        int c = IBASEbcomp(x->keyData(), x->keyLength(), y->keyData(), y->keyLength());
        return c != 0 ? c < 0 : a < b;
    }

    // Replays walk s's matches from its leaf to the root.
    void replay(int s) {
        int k = (int)walks.size();
        for (int t = (s + k) / 2; t > 0; t /= 2)
            if (before(loser[t], s)) std::swap(s, loser[t]);
        loser[0] = s;
    }

    int advance(int w) {
        long offset;
        int r = walks[w]->next(&nodes[w], &offset);
        if (r < 0) return -1;
        if (r > 0)
            prefix[w] = keyPrefix(walks[w]->keyData(), walks[w]->keyLength());
        else
            done[w] = 1;
        return 0;
    }
};

namespace {

// Fills the cursor's list for a mapped file. 1, or 0 with the module's code set.
int collectSorted(IbaseCursor* c) {
    _Ibase* view = &c->view;
    const unsigned char* map = view->map;
    std::vector<uint32_t> stack;
    // The walk visits at most budget nodes, so that many entries always fit.
    size_t room = (size_t)c->budget;
    c->space = takeSpace(room);
    if (!c->space) return _IBASEfail(IBASE_NO_MEMORY), 0;
    SortEntry* v = c->space->entries();
    size_t n = 0;
    auto record = [&](uint32_t offset, const IbaseNode& node) {
        const char* key = (const char*)map + offset + IBASE_NODE;
        v[n] = SortEntry{keyPrefix(key, (int)node.keyLength), offset, (uint32_t)n};
        n++;
    };
    IbaseNode node;
    for (uint32_t b = 0; b < view->buckets; b++) {
        // In-order walk of the bucket's tree with an explicit stack of nodes whose smaller side is done.
        uint32_t offset = view->table[b];
        stack.clear();
        for (;;) {
            while (offset != 0) {
                if (--c->budget < 0) return _IBASEfail(IBASE_DAMAGED), 0;
                if (!_IBASEreadNode(view, offset, &node)) return 0;
                stack.push_back(offset);
                offset = node.smaller;
            }
            if (stack.empty()) break;
            offset = stack.back();
            stack.pop_back();
            _IBASEdecodeNode(map + offset, &node);
            record(offset, node);
            offset = node.larger;
        }
    }
    if (n == 0) return 1;
    v = sortByPrefix(v, c->space->spare(), n);
    c->entries = v;
    c->count = n;
    // Runs of equal prefix are put in key order, equal keys in the order they were found.
    auto keyOf = [&](const SortEntry& e, uint32_t* length) {
        *length = _IBASEword(map + e.offset + 8);
        return (const char*)map + e.offset + IBASE_NODE;
    };
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && v[j].prefix == v[i].prefix) j++;
        if (j - i > 1)
            std::sort(v + i, v + j, [&](const SortEntry& x, const SortEntry& y) {
                uint32_t lx, ly;
                const char* kx = keyOf(x, &lx);
                const char* ky = keyOf(y, &ly);
                int d = IBASEbcomp(kx, (int)lx, ky, (int)ly);
                return d != 0 ? d < 0 : x.seq < y.seq;
            });
        i = j;
    }
    return 1;
}

}  // namespace

IbaseCursor* _IBASEnewCursor(_Ibase* ib) {
    if (!ib) return nullptr;
    // The walk reads a file open for writing through a stream of its own: what is held in memory goes to
    // the file first.
    if (ib->image && !_IBASEflushImage(ib)) return nullptr;
    IbaseCursor* c = new IbaseCursor;
    c->view = *ib;
    _Ibase* view = &c->view;
    if (ib->mode == 0 && ib->map) {
        // The handle's own mapping serves the walk too.
        c->sorted = true;
        c->budget = _IBASEwalkLimit(ib);
        if (!collectSorted(c)) {
            c->savedError = _IBASE__ERRNO;
            c->count = 0;
        }
        return c;
    }
    view->map = nullptr;
    if (ib->mode == 0 && ib->size > 0) {
        // Mapped only when the file still has the size the handle knows, so that no read of the walk
        // reaches past its end. (A file open for writing may hold blocks not yet written back.)
        int fd = OSopenRegularAt(_IBASEfolder(ib), ib->path);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && (long)st.st_size == ib->size) {
            void* m = mmap(nullptr, (size_t)ib->size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) {
                c->map = m;
                c->mapLength = (size_t)ib->size;
                view->map = (const unsigned char*)m;
            }
        }
        if (fd >= 0) close(fd);
    }
    long blocks = ib->size / 4096 + 1;
    if (blocks > 16384) blocks = 16384;
    if (blocks < 24) blocks = 24;
    c->pool = c->map ? nullptr : BIOnewPool(4096, (int)blocks);
    _Bio* own = c->pool ? BIOnewRegularAt(c->pool, _IBASEfolder(ib), ib->path, O_RDONLY) : nullptr;
    if (own) {
        view->stream = own;
    } else {
        BIOdestroyPool(c->pool);
        c->pool = nullptr;
    }
    c->budget = _IBASEwalkLimit(ib);
    for (uint32_t b = 0; b < ib->buckets; b++) {
        if (ib->table[b] == 0) continue;
        int w = (int)c->walks.size();
        c->walks.push_back(new TreeWalk(view, ib->table[b], &c->budget));
        c->nodes.push_back(IbaseNode{});
        c->prefix.push_back(0);
        c->done.push_back(0);
        if (c->advance(w) < 0) {
            _IBASEdestroyCursor(c);
            return nullptr;
        }
    }
    int k = (int)c->walks.size();
    c->loser.assign((size_t)k + 1, k);
    for (int w = k - 1; w >= 0; w--) c->replay(w);
    return c;
}

int _IBASEnextCursor(IbaseCursor* c, const char** key, int* keyLength, IbaseNode* node) {
    if (c && c->sorted) {
        if (c->savedError) return _IBASEfail(c->savedError);
        if (c->next >= c->count) return 0;
        const unsigned char* map = c->view.map;
        // The records lie all over the file: fetch those a few places ahead, so that the waits overlap.
        const size_t ahead = 8;
        if (c->next + ahead < c->count) {
            uint32_t o = c->entries[c->next + ahead].offset;
            __builtin_prefetch(map + o);
            __builtin_prefetch(map + o + 63);
            // The data area, whose offset the node ahead of this one (fetched earlier) gives.
            if (c->next + ahead / 2 < c->count) {
                uint32_t h = c->entries[c->next + ahead / 2].offset;
                uint32_t d = _IBASEword(map + h);
                if (d != 0 && !(d & IBASE_INLINE) && (long)d < c->view.size) __builtin_prefetch(map + d);
            }
        }
        uint32_t offset = c->entries[c->next++].offset;
        IbaseNode n;
        _IBASEdecodeNode(map + offset, &n);
        if (key) *key = (const char*)map + offset + IBASE_NODE;
        if (keyLength) *keyLength = (int)n.keyLength;
        if (node) *node = n;
        return 1;
    }
    if (!c || c->failed) return -1;
    if (c->walks.empty()) return 0;
    if (c->current >= 0) {
        if (c->advance(c->current) < 0) {
            c->failed = true;
            return -1;
        }
        c->replay(c->current);
        c->current = -1;
    }
    int w = c->loser[0];
    if (c->done[w]) return 0;
    c->current = w;
    const TreeWalk* walk = c->walks[w];
    if (key) *key = walk->keyData();
    if (keyLength) *keyLength = walk->keyLength();
    // The walk's records lie all over the file: start fetching what the caller and the next call read
    // (the record's data, the next node of this walk) so that the waits overlap.
    walk->prefetch();
    if (c->view.map) {
        const IbaseNode& n = c->nodes[w];
        if (n.larger != 0 && (long)n.larger < c->view.size) __builtin_prefetch(c->view.map + n.larger);
        if (_IBASEhasArea(n) && (long)n.dataOffset < c->view.size) __builtin_prefetch(c->view.map + n.dataOffset);
    }
    if (node) *node = c->nodes[w];
    return 1;
}

int _IBASEcursorData(IbaseCursor* c, const IbaseNode* node, char* buffer) {
    return c ? _IBASEreadArea(&c->view, node, buffer) : 0;
}

void _IBASEdestroyCursor(IbaseCursor* c) {
    if (!c) return;
    if (c->sorted) {
        giveSpace(c->space);
        delete c;  // the mapping belongs to the handle
        return;
    }
    for (TreeWalk* w : c->walks) delete w;
    if (c->pool) {
        BIOdestroy(c->view.stream);
        BIOdestroyPool(c->pool);
    }
    if (c->map) munmap(c->map, c->mapLength);
    delete c;
}
