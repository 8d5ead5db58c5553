// The revision of a book compiled again. Annotations and journal events name elements by number and carry
// the revision of the book they were made on; a reader refuses to place them on a book of another
// revision. A compile that keeps every element where it was (the same type under the same parent at every
// number, whatever the text) keeps the revision of the book it replaces, so that they stay; one that moves
// elements raises it, so that they are never shown at elements that now have their numbers.
#ifndef TAVORIN_TOOLS_MKREVISION_H
#define TAVORIN_TOOLS_MKREVISION_H

// The revision for the book compiled into the staging collection `staged`, replacing "book" of `dbase`:
// the old book's revision when both element trees are the same, one more when they differ; `given` when
// there is no old book (or it cannot be read). *changed (when given) tells whether the trees differ.
long MKBOOKrevision(const char* dbase, const char* staged, const char* book, long given, bool* changed);

#endif
