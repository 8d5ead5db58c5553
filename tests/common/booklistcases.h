// Book lists as keepers write them by hand, with what every program that reads a book list (the web, the
// library window, the toolkit, idxforge) must make of each: the same books, or the same refusal. Each list
// speaks of the sample library's books manual, travel and cookbook.
#ifndef TAVORIN_TESTS_BOOKLISTCASES_H
#define TAVORIN_TESTS_BOOKLISTCASES_H

#include <string>
#include <vector>

struct BooklistCase {
    const char* what;
    std::string text;
    // For a list that reads: its books as "name=title" in the order of the list; with folder set, the list
    // names no book and the collection's books folder gives every book instead.
    std::vector<std::string> books;
    bool folder;
    // For a list that is refused: its message number and line (0 for a list that reads).
    int number;
    long line;
};

const std::vector<BooklistCase>& BooklistCases();

#endif
