// Priority queue as a linked complete binary tree, and the external line sort built on it.
#include "indexer/pqueue.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os.h"

namespace {

// The node at level-order position k (from 1): the bits of k after its leading 1, 0 left and 1 right.
_PqueueNode* _PQUEUEnodeAt(_Pqueue* q, long k) {
    // Finds the highest set bit of k by scanning down from bit 62. For k = 6 (binary 110), top is
    // 2, and bits 1 and 0 then lead right and then left. A path that reaches a missing child ends
    // with null.
    int top = 62;
    while (top >= 0 && !((k >> top) & 1)) top--;
    _PqueueNode* n = q->root;
    for (int b = top - 1; b >= 0 && n; b--) n = ((k >> b) & 1) ? n->right : n->left;
    return n;
}

// Moves the data at n down while a child is strictly nearer the top. Only data pointers are
// swapped and nodes never move, so the level-order shape is kept.
void _PQUEUEsiftDown(_Pqueue* q, _PqueueNode* n) {
    while (n) {
        _PqueueNode* chosen = nullptr;
        // Between two children that compare equal, the right one is chosen.
        if (n->left && n->right)
            chosen = q->compare(n->left->data, n->right->data, q->compareData) == 1 ? n->left : n->right;
        else if (n->left)
            chosen = n->left;
        // Stops at a leaf, or when n's data is at least as near the top as the chosen child's
        // (compare not -1), so equal data stay where they are.
        if (!chosen || q->compare(n->data, chosen->data, q->compareData) != -1) return;
        std::swap(n->data, chosen->data);
        n = chosen;
    }
}

}  // namespace

// calloc zeroes the queue, so count, root and compareData start as 0 or null; compareData stays
// null until PQUEUEsetCompareData.
_Pqueue* PQUEUEnew(PqueueCompareFunction compare, _Falloc* arena) {
    if (!compare) return nullptr;
    _Pqueue* q = (_Pqueue*)calloc(1, sizeof(_Pqueue));
    if (!q) return nullptr;
    q->compare = compare;
    q->arena = arena;
    return q;
}

void PQUEUEsetCompareData(_Pqueue* queue, void* data) {
    if (queue) queue->compareData = data;
}

// The new node is hung at level-order position count + 1, the first free slot, so the tree stays
// complete. For k = 6 the parent is node 3; its left slot is empty, so the node becomes its left
// child.
int PQUEUEadd(_Pqueue* q, void* data) {
    if (!q || !data) return -1;
    _PqueueNode* n = q->arena ? (_PqueueNode*)FALLOCalloc(q->arena, sizeof(_PqueueNode), 1)
                              : (_PqueueNode*)calloc(1, sizeof(_PqueueNode));
    if (!n) return -1;
    n->data = data;
    long k = q->count + 1;
    if (k == 1) {
        q->root = n;
    } else {
        _PqueueNode* parent = _PQUEUEnodeAt(q, k / 2);
        n->parent = parent;
        if (!parent->left)
            parent->left = n;
        else
            parent->right = n;
    }
    // The count is raised only after the node is linked, so position k now holds the node just
    // added.
    q->count = k;
    // An element equal to its parent moves above it.
    while (n->parent && q->compare(n->data, n->parent->data, q->compareData) != -1) {
        std::swap(n->data, n->parent->data);
        n = n->parent;
    }
    return 1;
}

void* PQUEUEinqTopData(_Pqueue* q) { return q && q->root ? q->root->data : nullptr; }

long PQUEUEinqCount(_Pqueue* q) { return q ? q->count : 0; }

// Keeps the tree complete by taking the last node in level order (position count). Its data moves
// into the root, the node is unlinked, and the root's data sifts down. With one element that node
// is the root itself and the queue becomes empty.
void* PQUEUEremove(_Pqueue* q) {
    if (!q || !q->root) return nullptr;
    void* top = q->root->data;
    _PqueueNode* last = _PQUEUEnodeAt(q, q->count);
    q->root->data = last->data;
    if (last->parent) {
        if (last->parent->right == last)
            last->parent->right = nullptr;
        else
            last->parent->left = nullptr;
    } else {
        q->root = nullptr;
    }
    // Arena nodes stay in the arena; only separately allocated nodes are freed here.
    if (!q->arena) free(last);
    q->count--;
    if (q->root) _PQUEUEsiftDown(q, q->root);
    return top;
}

// Costs a single sift down instead of a remove plus an add. The same pointer may be passed back
// after its contents changed, as the merge below does; the order is still restored because only
// the root can be out of place.
void* PQUEUEreplace(_Pqueue* q, void* data) {
    if (!q || !q->root) return nullptr;
    void* old = q->root->data;
    q->root->data = data;
    _PQUEUEsiftDown(q, q->root);
    return old;
}

// Children are pushed before their parent is freed, so no node is lost. Without an arena the data
// still held is freed too, so callers whose data was not malloc'd must empty the queue first.
void PQUEUEdestroy(_Pqueue* q) {
    if (!q) return;
    // Free the nodes bottom-up through an explicit stack (no recursion on deep trees).
    std::vector<_PqueueNode*> stack;
    if (q->root) stack.push_back(q->root);
    while (!stack.empty()) {
        _PqueueNode* n = stack.back();
        stack.pop_back();
        if (n->left) stack.push_back(n->left);
        if (n->right) stack.push_back(n->right);
        if (!q->arena) {
            free(n->data);
            free(n);
        }
    }
    free(q);
}

// ---------------------------------------------------------------------------------------------------------
// External sort.

namespace {

// Turns the line compare into the less-than that std::stable_sort needs: a goes before b only when
// compare says 1, so lines that compare equal keep their input order.
struct SortCmp {
    UtilLineCompare compare;
    void* data;
    bool operator()(const char* a, const char* b) const {
        return compare((void*)a, (void*)b, data) == 1;
    }
};

// Reads one line without its line end; false at the end of the file or on a read error (*error set).
bool _UTILreadLine(FILE* f, std::string* line, bool* error) {
    line->clear();
    int c;
    // A last line without a line end still returns true, and an empty line returns true with line
    // empty. False comes only when nothing at all was read.
    bool any = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n') return true;
        line->push_back((char)c);
    }
    if (ferror(f)) *error = true;
    return any;
}

// Every line, including a final one read without a line end, is followed by '\n'. Writing stops at
// the first failed write.
bool _UTILwriteLines(FILE* out, const std::vector<const char*>& lines) {
    for (const char* l : lines) {
        if (fputs(l, out) == EOF || putc('\n', out) == EOF) return false;
    }
    return true;
}

// Holds one run's current line, the run's number (used for tie-breaks) and its open file. The
// queue holds pointers into the vector of these, so the vector must not be resized while the queue
// is in use.
struct MergeEntry {
    std::string line;
    int run;
    FILE* f;
};

struct MergeCmp {
    UtilLineCompare compare;
    void* data;
};

// Equal lines: the one from the higher-numbered run goes first.
int _UTILmergeCompare(void* a, void* b, void* data) {
    MergeEntry* x = (MergeEntry*)a;
    MergeEntry* y = (MergeEntry*)b;
    MergeCmp* m = (MergeCmp*)data;
    int r = m->compare((void*)x->line.c_str(), (void*)y->line.c_str(), m->data);
    // Any positive result from the line compare counts as 1 and any negative one as -1.
    if (r != 0) return r > 0 ? 1 : -1;
    return x->run > y->run ? 1 : (x->run < y->run ? -1 : 0);
}

std::string _UTILrunName(const char* prefix, int n) { return std::string(prefix) + std::to_string(n); }

// Writes sorted lines to a file of its own, truncated first.
bool _UTILwriteRun(const std::string& path, std::vector<const char*>& lines, const SortCmp& cmp) {
    std::stable_sort(lines.begin(), lines.end(), cmp);
    // Mode "w" truncates a run file left behind by an earlier sort with the same prefix.
    FILE* f = OSfopenRegularMode(path.c_str(), "w");
    if (!f) return false;
    bool ok = _UTILwriteLines(f, lines);
    if (fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace

int UTILsortFile(const char* input, const char* output, const char* runPrefix, UtilLineCompare compare,
                 void* compareData, long memoryLimit) {
    if (memoryLimit == 0) memoryLimit = UTIL_SORT_DEFAULT_LIMIT;
    // Checked after 0 has been replaced, so 0 always means the default.
    if (memoryLimit < UTIL_SORT_MIN_LIMIT || !input || !output || !runPrefix || !compare) return -1;
    FILE* in = OSfopenRegular(input);
    if (!in) return -1;
    SortCmp cmp{compare, compareData};
    // Lines of the current run live in one arena; pointers to them are sorted.
    _Falloc* arena = FALLOCsetBlockSize(FALLOCnew(), 64000);
    if (!arena) {
        fclose(in);
        return -1;
    }
    std::vector<const char*> lines;
    long held = 0;
    int runs = 0;
    bool ok = true, readError = false;
    std::string line;
    while (ok && _UTILreadLine(in, &line, &readError)) {
        // The copy takes the NUL as well, so the stored pointer is a complete C string.
        char* copy = (char*)FALLOCalloc(arena, (int)line.size() + 1, 0);
        if (!copy) {
            ok = false;
            break;
        }
        memcpy(copy, line.c_str(), line.size() + 1);
        lines.push_back(copy);
        // Each line is counted with its NUL and one queue node. With 8-byte pointers a node is 32
        // bytes, so a 99-character line counts 132.
        held += (long)line.size() + 1 + (long)sizeof(_PqueueNode);
        // A run is cut once five times the held bytes passes the limit. With the default 2097152
        // that means above 419430 bytes, reached after 3178 lines of 99 characters (3178 × 132 =
        // 419496). The arena is then emptied for the next run.
        if (5 * held > memoryLimit) {
            // runs++ happens even when the write fails, so the removal at the end also covers a
            // half-written run.
            ok = _UTILwriteRun(_UTILrunName(runPrefix, runs++), lines, cmp);
            lines.clear();
            FALLOCclear(arena);
            held = 0;
        }
    }
    // A read error is known only after the loop. It fails the sort before the output is opened in
    // the single-run case.
    if (readError) ok = false;
    fclose(in);
    // Everything fitted in memory: the lines are sorted and written straight to the output, and no
    // run file is made.
    if (ok && runs == 0) {
        std::stable_sort(lines.begin(), lines.end(), cmp);
        FILE* out = OSfopenRegularMode(output, "w");
        ok = out && _UTILwriteLines(out, lines);
        if (out && fclose(out) != 0) ok = false;
        FALLOCdestroy(arena);
        return ok ? 0 : -1;
    }
    // The lines left after the last cut become the final run. This is skipped when that cut
    // emptied the buffer exactly.
    if (ok && !lines.empty()) ok = _UTILwriteRun(_UTILrunName(runPrefix, runs++), lines, cmp);
    lines.clear();
    FALLOCdestroy(arena);

    // Merge the runs: one line per run in memory.
    if (ok) {
        MergeCmp mc{compare, compareData};
        _Pqueue* q = PQUEUEnew(_UTILmergeCompare, nullptr);
        // Value-initialised entries start with f null and run 0. The closing fclose loop relies on
        // this for runs that were never opened.
        std::vector<MergeEntry> entries(runs);
        // The output is truncated only once every run file exists.
        FILE* out = q ? OSfopenRegularMode(output, "w") : nullptr;
        if (!out) ok = false;
        PQUEUEsetCompareData(q, &mc);
        for (int r = 0; ok && r < runs; r++) {
            entries[r].run = r;
            entries[r].f = OSfopenRegular(_UTILrunName(runPrefix, r).c_str());
            if (!entries[r].f) {
                ok = false;
                break;
            }
            // Each run file gets a 65536-byte buffer (1 << 16).
            setvbuf(entries[r].f, nullptr, _IOFBF, 1 << 16);
            bool err = false;
            // A run that yields no line is simply not added to the queue.
            if (_UTILreadLine(entries[r].f, &entries[r].line, &err)) {
                if (PQUEUEadd(q, &entries[r]) < 0) ok = false;
            } else if (err) {
                ok = false;
            }
        }
        // Each pass writes the line at the top, refills that same entry from its run and restores
        // the order with PQUEUEreplace. An exhausted run leaves the queue, and the loop ends when
        // the queue is empty.
        while (ok) {
            MergeEntry* top = (MergeEntry*)PQUEUEinqTopData(q);
            if (!top) break;
            // Writing by stored length outputs the line whole.
            if (fwrite(top->line.data(), 1, top->line.size(), out) != top->line.size() || putc('\n', out) == EOF) {
                ok = false;
                break;
            }
            bool err = false;
            if (_UTILreadLine(top->f, &top->line, &err))
                PQUEUEreplace(q, top);
            else if (err)
                ok = false;
            else
                PQUEUEremove(q);
        }
        if (out && fclose(out) != 0) ok = false;
        // The entries belong to the vector, not to the queue.
        while (q && PQUEUEremove(q)) {
        }
        PQUEUEdestroy(q);
        for (MergeEntry& e : entries)
            if (e.f) fclose(e.f);
    }
    // The run files are removed whatever the outcome, including runs whose write failed.
    for (int r = 0; r < runs; r++) unlink(_UTILrunName(runPrefix, r).c_str());
    return ok ? 0 : -1;
}
