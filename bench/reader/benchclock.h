// The monotonic clock in seconds, for the reader windows' benchmarks.
#pragma once

#include <time.h>

inline double BenchNow() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
