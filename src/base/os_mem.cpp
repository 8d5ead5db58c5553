// Memory wrappers, signal and alarm installation, and time functions of the operating-system layer.
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "base/os.h"

// ---------------------------------------------------------------------------------------------------------
// Memory

void* OSmalloc(int n) {
    if (n < 0) return nullptr;
    return malloc(n > 0 ? (size_t)n : 1);
}

void* OScalloc(int n) {
    if (n < 0) return nullptr;
    return calloc(1, n > 0 ? (size_t)n : 1);
}

void* OSrealloc(void* block, int n) {
    if (!block || n < 0) return nullptr;
    return realloc(block, n > 0 ? (size_t)n : 1);
}

void OSfree(void* block) {
    if (block) free(block);
}

int OSsetAllocDebugLevel(int level) { return level; }

void _OSprepareHeap(void) {
#if !defined(__SANITIZE_ADDRESS__)
    const size_t mega = (size_t)1 << 20;
    mallopt(M_MMAP_THRESHOLD, (int)(32 * mega));
    mallopt(M_TRIM_THRESHOLD, (int)(256 * mega));
    mallopt(M_TOP_PAD, (int)(64 * mega));
    // A block that the heap must grow for: the growth and its pad lie behind it.
    void* first = malloc(mega);
    uintptr_t from = ((uintptr_t)first + 4095) & ~(uintptr_t)4095;
    uintptr_t to = (uintptr_t)sbrk(0) & ~(uintptr_t)4095;
#ifdef MADV_HUGEPAGE
    // Only over the heap just grown (the block lies in it when the heap could grow).
    if (first && from < to && to - from <= 128 * mega) madvise((void*)from, to - from, MADV_HUGEPAGE);
#endif
    free(first);
    // Huge pages cover only whole 2 MB stretches, all of whose pages are still untouched: the growth up to
    // its first 2 MB boundary lies on small pages, and so does the stretch where growing the heap for the
    // first block wrote the header of the heap's top, before the advice (just past that block). Blocks
    // would be taken from there first, at one fault for each 4 KB touched. A block that is kept and never
    // written holds the heap up to the first boundary past that header, so that they are taken from above
    // it. It lies where the first block lay, now the top of the heap; a block found anywhere else is given
    // back.
    const uintptr_t huge = 2 * mega;
    uintptr_t boundary = ((uintptr_t)first + mega + 64 + huge - 1) & ~(huge - 1);
    if (first && boundary < to) {
        void* hold = malloc(boundary - (uintptr_t)first + 16);
        if (hold != first) free(hold);
    }
#endif
}

void* OSmemcpy(void* dst, const void* src, int n) {
    if (n > 0) memcpy(dst, src, (size_t)n);
    return dst;
}

void OSmemmove(void* dst, const void* src, unsigned int n) {
    // memmove picks the copy direction that is safe for overlapping areas.
    if (n) memmove(dst, src, n);
}

int OSmemcmp(const void* a, const void* b, int n) {
    if (n <= 0) return 0;
    return memcmp(a, b, (size_t)n);
}

void* OSmemset(void* buf, int value, int n) {
    if (n > 0) memset(buf, value, (size_t)n);
    return buf;
}

// ---------------------------------------------------------------------------------------------------------
// Signals

int OSsignal(int sig, OsSignalHandler handler) {
    // sigaction rather than signal(): the handler stays installed after a delivery, and interrupted system
    // calls are restarted.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
    return 0;
}

int OSalarm(OsSignalHandler handler, int seconds) {
    alarm(seconds > 0 ? (unsigned)seconds : 0);
    OSsignal(SIGALRM, handler);
    return 0;
}

int OSinitSignals(void) {
    OSsignal(SIGPIPE, SIG_IGN);
    // A write past the process's file size limit (ulimit -f) then fails with EFBIG ("File too large") and
    // takes the road of a full disk: the save says why and keeps the old file, where the signal's default
    // action would end the program on the spot, temporary files and unsaved notes left behind.
    OSsignal(SIGXFSZ, SIG_IGN);
    return 0;
}

int OSsighold(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return sig;
}

int OSsigrelease(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Time

long OStime(void) { return (long)time(nullptr); }

char* OSctime(long t) {
    static char empty[1];
    time_t tt = (time_t)t;
    char* s = ctime(&tt);
    if (!s) {
        empty[0] = 0;
        return empty;
    }
    size_t n = strlen(s);
    if (n && s[n - 1] == '\n') s[n - 1] = 0;
    return s;
}

struct tm* OStimestruct(long t) {
    time_t tt = (time_t)t;
    return localtime(&tt);
}

long OSlocaltime(struct tm* fields) { return (long)mktime(fields); }

long OSgmtime(struct tm* fields) {
    time_t t = mktime(fields);
    struct tm g;
    if (!gmtime_r(&t, &g)) return -1;
    // The UTC fields carry no daylight-saving flag, so they are read back as standard time.
    return (long)mktime(&g);
}

int OSstrftime(char* buffer, int size, const char* format, const struct tm* fields) {
    if (!buffer || size <= 0 || !format || !fields) return 0;
    return (int)strftime(buffer, (size_t)size, format, fields);
}
