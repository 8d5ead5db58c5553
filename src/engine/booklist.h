// A collection's book list ("booklist.txt") read strictly, the one judge of whether a list can be used.
// The web gateway, the reader's library window, the toolkit's search for a book's collection and the index
// builder each read book lists with their own reader; each first asks this module, and a list that does not
// parse cleanly is refused by all of them with the same message (file and line), and never written again.
//
// A clean list holds start and end tags of the elements BOOKLIST, COLLECTION, BOOK, GROUP, INDEX and OMIT
// (any case), comments and declarations (neither holding "<" or ">" of its own) and text between tags. In a
// start tag every attribute has a value: in double quotes, closed on its own line and holding no "<" or
// ">", or unquoted and then a name (a letter, then letters, digits, ".", "-" and "_"). No attribute is given
// twice in a tag, every tag is closed by ">" before the next "<", and every BOOK has a NAME. Whatever such a
// list says, every reader reads the same from it.
#ifndef TAVORIN_ENGINE_BOOKLIST_H
#define TAVORIN_ENGINE_BOOKLIST_H

#include <string>
#include <utility>
#include <vector>

// Longest book list read, in bytes.
#define BLIST_FILE_MAX (16L * 1024 * 1024)

// One start tag of a list: its element name in upper case, its attributes (names in upper case, values as
// written, without their quotes) and the line it starts on.
struct BlistTag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    long line = 0;
    // The value of an attribute, or null.
    const std::string* attr(const char* attrName) const;
};

// Why a list does not parse: the catalogue number of the problem, the line it is on and the name (element or
// attribute) it concerns.
struct BlistProblem {
    int number = 0;
    long line = 0;
    std::string name;
};

// Reads the list at path: 1 it parses cleanly (its start tags appended to tags when given); 0 it does not
// (problem filled); -1 it cannot be read (not a regular file, missing, too long; errno says why).
int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem);

// Reports the problem of the list at path as its numbered error; the same text as a string (no final period).
void BLISTreport(const char* path, const BlistProblem& problem);
std::string BLISTproblemText(const char* path, const BlistProblem& problem);

#endif
