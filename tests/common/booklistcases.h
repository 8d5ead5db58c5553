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

// Something that stands where a collection's book list goes and cannot be read, never taken for no list:
// made by a shell command in which FILE stands for the list's path, with the reason every program gives
// ("Cannot open the book list FILE: REASON; the list is not read"; the web's error log "Cannot open FILE:
// REASON"). A case whose reason is a permission is read by a user without privileges (RunUnprivileged).
struct UnreadableListCase {
    const char* what;
    const char* make;
    const char* reason;
    bool unprivileged;
};

const std::vector<UnreadableListCase>& UnreadableListCases();
// Puts the case's list at path (a test failure when that fails).
void MakeUnreadableList(const UnreadableListCase& c, const std::string& path);

#endif
