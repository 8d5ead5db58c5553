// Walks over element subtrees with callbacks, and the shared work buffers of the index builder.
#include "indexer/ettrav.h"

#include <string.h>

#include "base/os.h"

namespace {

enum { WORK_BUFFERS = 4, BUFFER_BYTES = 513, BUFFER_USABLE = 512, NAME_MAX_CHARS = 511 };

struct Buffers {
    char* work[WORK_BUFFERS] = {};
    int size[WORK_BUFFERS] = {};
    char* trav = nullptr;
};
Buffers buffers;

// State of the walk in progress.
struct Walk {
    _Et* et = nullptr;
    EtTravCallback enter = nullptr;
    EtTravCallback leave = nullptr;
    int stop = 0;
    int depth = 0;
};
Walk walk;

bool hooksInstalled = false;

void buildAll() {
    _ETbuildBuffers();
    _ETbuildTravBuffers();
}

void freeAll() {
    _ETfreeBuffers();
    _ETfreeTravBuffers();
}

// Calls a callback with the element's type name copied into the walk buffer; 0 when it asks to stop.
int call(EtTravCallback cb, eid element) {
    if (!buffers.trav) _ETbuildTravBuffers();
    const char* type = ETgetType(walk.et, element);
    char* name = buffers.trav;
    if (name) {
        size_t n = type ? strlen(type) : 0;
        if (n > NAME_MAX_CHARS) n = NAME_MAX_CHARS;
        if (n) memcpy(name, type, n);
        name[n] = 0;
    }
    return cb(element, name ? name : "");
}

bool valid(_Et* et, eid element) { return et && element != 0 && element <= ETgetLast(et, ETgetRoot(et)); }

// One subtree, children forwards or backwards. The recursion follows the depth of the book's tree; the
// element tree reports damaged links as 0, so every child chain ends.
void walkSubtree(eid element, bool backwards) {
    if (walk.stop) return;
    if (walk.enter && !call(walk.enter, element)) {
        walk.stop = 1;
        return;
    }
    walk.depth++;
    eid limit = ETgetLast(walk.et, element);
    eid child = backwards ? ETgetLChild(walk.et, element) : ETgetFChild(walk.et, element);
    while (child != 0 && !walk.stop) {
        // A child outside the element's range would mean a damaged book: stop there.
        if (child <= element || child > limit) break;
        walkSubtree(child, backwards);
        child = backwards ? ETgetLSister(walk.et, child) : ETgetRSister(walk.et, child);
    }
    walk.depth--;
    if (walk.stop) return;
    if (walk.leave && !call(walk.leave, element)) walk.stop = 1;
}

void trav(_Et* et, eid element, EtTravCallback enter, EtTravCallback leave, bool backwards) {
    if (!valid(et, element)) return;
    ETinstallTravBuffers();
    walk.et = et;
    walk.enter = enter;
    walk.leave = leave;
    walk.stop = 0;
    walk.depth = 0;
    walkSubtree(element, backwards);
}

void fullTrav(_Et* et, eid top, eid start, EtTravCallback enter, EtTravCallback leave, bool backwards) {
    if (!valid(et, top) || !valid(et, start)) return;
    eid last = ETgetLast(et, top);
    // Every round moves start to a later (or, backwards, an earlier) sister of an ancestor, so the loop
    // ends; the bound guards against damaged links.
    for (long rounds = 0; start >= top && start <= last && rounds <= (long)last; rounds++) {
        if (start == top) {
            trav(et, start, enter, leave, backwards);
            return;
        }
        for (eid e = start; e != 0; e = backwards ? ETgetLSister(et, e) : ETgetRSister(et, e)) {
            trav(et, e, enter, leave, backwards);
            if (walk.stop) return;
            if (e < top || e > last) return;
        }
        eid parent = ETgetParent(et, start);
        eid next = 0;
        while (parent != 0) {
            if (leave) {
                walk.et = et;
                if (!call(leave, parent)) return;
            }
            if (parent == top) break;
            next = backwards ? ETgetLSister(et, parent) : ETgetRSister(et, parent);
            if (next != 0) break;
            parent = ETgetParent(et, parent);
        }
        if (parent == 0 || parent == top || next == 0) return;
        start = next;
    }
}

}  // namespace

void _ETbuildBuffers(void) {
    for (int i = 0; i < WORK_BUFFERS; i++) {
        if (buffers.work[i]) continue;
        buffers.work[i] = (char*)OScalloc(BUFFER_BYTES);
        buffers.size[i] = buffers.work[i] ? BUFFER_USABLE : 0;
    }
}

void _ETfreeBuffers(void) {
    for (int i = 0; i < WORK_BUFFERS; i++) {
        OSfree(buffers.work[i]);
        buffers.work[i] = nullptr;
        buffers.size[i] = 0;
    }
}

void _ETbuildTravBuffers(void) {
    if (!buffers.trav) buffers.trav = (char*)OScalloc(BUFFER_BYTES);
}

void _ETfreeTravBuffers(void) {
    OSfree(buffers.trav);
    buffers.trav = nullptr;
}

char* _ETworkBuffer(int n, int* size) {
    if (n < 0 || n >= WORK_BUFFERS) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = buffers.size[n];
    return buffers.work[n];
}

char* _ETtravBuffer(void) { return buffers.trav; }

void ETinstallTravBuffers(void) {
    if (hooksInstalled) return;
    hooksInstalled = true;
    ETsetPoolHooks(buildAll, freeAll);
}

void ETtrav(_Et* et, eid element, EtTravCallback enter, EtTravCallback leave) {
    trav(et, element, enter, leave, false);
}

void ETbackTrav(_Et* et, eid element, EtTravCallback enter, EtTravCallback leave) {
    trav(et, element, enter, leave, true);
}

void ETfullTrav(_Et* et, eid top, eid start, EtTravCallback enter, EtTravCallback leave) {
    fullTrav(et, top, start, enter, leave, false);
}

void ETfullBackTrav(_Et* et, eid top, eid start, EtTravCallback enter, EtTravCallback leave) {
    fullTrav(et, top, start, enter, leave, true);
}

void ETsimpleTrav(_Et* et, eid element, EtTravCallback callback) {
    if (!valid(et, element) || !callback) return;
    ETinstallTravBuffers();
    eid last = ETgetLast(et, element);
    walk.et = et;
    for (eid e = element; e <= last && e != 0; e++)
        if (!call(callback, e)) return;
}
