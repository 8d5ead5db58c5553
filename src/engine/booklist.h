// A collection's book list ("booklist.txt") and a collection file of idxforge: the one reader of both. The
// web gateway, the reader's library window, the toolkit's search for a book's collection and the index
// builder all take a list's tags from here, so they read the same books from it and refuse the same lists,
// with the same message (file and line); the index builder writes a list again from its bytes, changing
// only the tags it drops.
//
// A list holds start and end tags of its elements BOOKLIST, COLLECTION, BOOK, GROUP, INDEX and OMIT (any
// case), in any surrounding markup: other elements, comments (which may hold tags: a book is withdrawn by
// commenting its line out), declarations, processing instructions, marked sections and text. A UTF-8
// byte-order mark before the first tag is skipped.
//
// In a tag of the list every attribute has a value: in double quotes, closed on its own line (it may hold
// "<", ">" and the references &amp; &lt; &gt; &quot;, which stand for their characters), or unquoted and
// then a name (a letter, then letters, digits, ".", "-" and "_"). No attribute is given twice in a tag,
// every tag is closed by ">" before the next "<", and every BOOK has a NAME. Surrounding markup is read
// as loosely as markup is written, but a quoted value there closes on its line too, and its tags are
// closed before the next "<".
//
// Refused as what cannot be right: a NUL byte; an element, end tag or declaration whose name is one
// letter away from a list element's (<BOK ...>, </BOOKLST>, <!BOOK ...>) or that carries ALIAS or COLLDIR
// (only BOOK has them); a list element's name followed by an attribute outside any tag, or after "<" and a
// blank (BOOK NAME="x" ...>, its "<" lost); a quoted value holding a tag of the list (its closing quote
// lost).
#ifndef TAVORIN_ENGINE_BOOKLIST_H
#define TAVORIN_ENGINE_BOOKLIST_H

#include <stddef.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

// Longest book list read, in bytes.
#define BLIST_FILE_MAX (16L * 1024 * 1024)

// One start tag of a list element: its element name in upper case, its attributes (names in upper case,
// values without their quotes, references replaced), the line it starts on, and where it stands in the
// file (offset of its "<" and length up to and with its ">").
struct BlistTag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    long line = 0;
    size_t offset = 0, length = 0;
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

// Reads the list at path: 1 it parses cleanly (its start tags appended to tags when given, and its bytes
// put in *bytes when given); 0 it does not (problem filled); -1 it cannot be read (not a regular file,
// missing, too long; errno says why).
int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem, std::string* bytes = nullptr);
// The same over a list in memory: true when it parses cleanly.
bool BLISTparse(const char* data, size_t size, std::vector<BlistTag>* tags, BlistProblem* problem);

// Whether a BOOK's NAME is the "#all" of a collection file (every book of the collection), not a book.
bool BLISTisAllBooks(const std::string& name);

// The list's bytes without the BOOK tags whose NAME is in books, each with the INDEX and OMIT tags that
// follow it; a line left blank by that goes too. Everything else stays as it is.
std::string BLISTwithoutBooks(const std::string& bytes, const std::vector<BlistTag>& tags,
                              const std::set<std::string>& books);

// Reports the problem of the list at path as its numbered error; the same text as a string (no final period).
void BLISTreport(const char* path, const BlistProblem& problem);
std::string BLISTproblemText(const char* path, const BlistProblem& problem);

#endif
