// Counting of the program's heap allocations through operator new, for tests that a pass allocates
// nothing: newcount.cpp replaces the global operator new of the test program it is linked into.
#ifndef TAVORIN_TESTS_VIEWS_NEWCOUNT_H
#define TAVORIN_TESTS_VIEWS_NEWCOUNT_H

// Starts counting from zero; NewCountStop stops and returns the allocations made since the start.
void NewCountStart();
long NewCountStop();

#endif
