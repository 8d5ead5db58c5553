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
// every tag is closed by ">" before the next "<", and every BOOK has a NAME.
//
// Surrounding markup is read as markup is written: a "<" that starts no well-formed tag there (a name, then
// attributes with or without values, quoted values closed on their line, and ">") is text ("i<n" in a
// script, "a < b"), and the content of SCRIPT and STYLE is not markup.
//
// Refused as what cannot be right: a NUL byte; an element, end tag or declaration whose name is one
// letter away from a list element's (<BOK ...>, </BOOKLST>, <!BOOK ...>) or a tag of surrounding markup that
// carries ALIAS or COLLDIR (only BOOK has them); between tags of the list, a list element's name that
// begins a line, or follows a tag, followed by an attribute and a ">" (BOOK NAME="x" ...>, its "<" lost),
// or that follows "<" and a blank; a quoted value that runs into the next tag of the list (it holds the
// start of a list tag whose ">" comes only after the value: its closing quote was lost).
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

// What BLISTread answers when nothing at all stands at the path (no file, no link): the collection has no
// list. Anything else that stands there and cannot be read (a link that leads nowhere, a folder, a FIFO, a
// file without read permission) is a list that cannot be read, never no list.
#define BLIST_ABSENT (-2)

// Reads the list at path: 1 it parses cleanly (its start tags appended to tags when given, and its bytes
// put in *bytes when given); 0 it does not (problem filled); -1 it cannot be read (not a regular file, a link
// that leads nowhere, no permission, too long; errno says why: BLISTreadProblem); BLIST_ABSENT there is none.
int BLISTread(const char* path, std::vector<BlistTag>* tags, BlistProblem* problem, std::string* bytes = nullptr);
// The same over a list in memory: true when it parses cleanly.
bool BLISTparse(const char* data, size_t size, std::vector<BlistTag>* tags, BlistProblem* problem);
// How many bytes the last parse looked at, each look counted: a parse looks at each byte a bounded number of
// times, whatever the list holds (a test keeps it so).
size_t BLISTlastParseWork(void);

// Why the list at path could not be read, in words, from the errno BLISTread left: "it is not a regular
// file", "it is a link to TARGET, which is not there", "it is longer than a book list may be", or the
// system's reason ("Permission denied").
std::string BLISTreadProblem(const char* path, int error);
// Reports a list that cannot be read (error 4336, with the file and the reason); the same text as a string
// (no final period).
void BLISTreportUnreadable(const char* path, int error);
std::string BLISTunreadableText(const char* path, int error);

// A BOOK whose NAME an earlier BOOK of the list gave: its line, and the line of the first.
struct BlistRepeat {
    std::string name;
    long line = 0, firstLine = 0;
};
// Takes out of tags every BOOK whose NAME an earlier BOOK gave (a book is listed once, under its first tag,
// as the collection index has it once); returns what it took out.
std::vector<BlistRepeat> BLISTdropRepeatedBooks(std::vector<BlistTag>* tags);
// Reports a repeat (warning 2316, naming the list, the line, the book and the line of its first tag); the
// same text as a string (no final period).
void BLISTreportRepeat(const char* path, const BlistRepeat& repeat);
std::string BLISTrepeatText(const char* path, const BlistRepeat& repeat);

// Whether a BOOK's NAME is the "#all" of a collection file (every book of the collection), not a book.
bool BLISTisAllBooks(const std::string& name);

// The list's bytes without the BOOK tags whose NAME is in books, each with the INDEX and OMIT tags that
// follow it; a line left blank by that goes too. Everything else stays as it is. With firstLine given, it
// stands on a line of its own right before the list's first tag (after a byte-order mark, and after other
// markup before that tag on its line). Lines end as the file's own do (CR LF when its first line does).
std::string BLISTwithoutBooks(const std::string& bytes, const std::vector<BlistTag>& tags,
                              const std::set<std::string>& books, const std::string& firstLine = std::string());

// Whether text, a list's bytes written again by BLISTwithoutBooks without books (with a first line when
// firstLine is set), reads cleanly as the list's tags less the dropped ones (after the first line's
// COLLECTION tag): a rewrite can run the text on either side of a dropped tag together into a tag of its
// own ("See <B" before it, " ALIAS=...>" after it).
bool BLISTrereads(const std::string& text, const std::vector<BlistTag>& tags, const std::set<std::string>& books,
                  bool firstLine);

// Reports the problem of the list at path as its numbered error; the same text as a string (no final period).
void BLISTreport(const char* path, const BlistProblem& problem);
std::string BLISTproblemText(const char* path, const BlistProblem& problem);

#endif
