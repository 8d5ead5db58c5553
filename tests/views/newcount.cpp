// The global operator new of a test program, counting while asked to (see newcount.h). Kept apart from the
// tests so that no call site sees the replacement inline.
#include "newcount.h"

#include <stdlib.h>

#include <new>

namespace {
long allocations = 0;
bool counting = false;
}  // namespace

void NewCountStart() {
    allocations = 0;
    counting = true;
}

long NewCountStop() {
    counting = false;
    return allocations;
}

// Every form without an alignment is replaced, so that no allocation of one is freed by the other.
namespace {
void* allocate(size_t size) {
    if (counting) allocations++;
    return malloc(size ? size : 1);
}
void* allocateOrEnd(size_t size) {
    void* p = allocate(size);
    if (!p) abort();
    return p;
}
}  // namespace

void* operator new(size_t size) { return allocateOrEnd(size); }
void* operator new[](size_t size) { return allocateOrEnd(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
