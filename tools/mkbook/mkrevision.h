// The revision of a book compiled again. Annotations and journal events name elements by number and carry
// the revision of the book they were made on; a reader refuses to place them on a book of another
// revision. A revision names an element tree (the same type under the same parent at every number,
// whatever the text): a compile that keeps every element where it was keeps the revision of the book it
// replaces, one that gives the book a tree it had before gets back the revision it had then, and one that
// gives it a tree it never had gets a number no tree of the book had, so that what was made on one tree
// is never shown at elements of another.
//
// The numbers the book's earlier trees were given are kept beside it, in "xol/NAME.revs": a first line
// "#EDIR REVS#", then one line per number, "REVISION DIGEST", the revision in decimal and a 64-bit digest
// of the tree in 16 lower-case hex digits, in the order they were given. A number names one tree and is
// never given to another (unless the author's -revision says so); a tree given several numbers (by
// -revision) gets back the last. The book's own number is not listed (its header holds it); a book that
// never had another tree has no such file.
#ifndef TAVORIN_TOOLS_MKREVISION_H
#define TAVORIN_TOOLS_MKREVISION_H

#include <stdint.h>

#include <string>
#include <vector>

struct MkRevision {
    long revision = 0;
    // How the staged tree relates to the book's trees: the first compile or the tree of the book replaced
    // (Same), a tree the book never had (New), one it had before the book replaced (Earlier).
    enum How { Same, New, Earlier } how = Same;
    // The numbers to list beside the staged book, other than its own.
    std::vector<std::pair<long, uint64_t>> earlier;
};

// The revision of the book compiled into the book folder held open as `staged` (shown names it in
// messages), replacing "book" of `dbase`: `given` for a first compile, or always when `explicitly` is set
// (the author's -revision); otherwise as the head of this file says. False after a printed error: a list of
// earlier trees that cannot be read, or, without `explicitly`, a book replaced that cannot be read.
bool MKBOOKrevision(const char* dbase, int staged, const char* shown, const char* book, long given,
                    bool explicitly, MkRevision* result);
// Writes the list of earlier trees into the staged book folder held open (nothing when there are none);
// false after a printed error.
bool MKBOOKwriteRevisions(int staged, const char* shown, const char* book, const MkRevision& result);

#endif
