// Building a collection index ("libidx"): the book table "books.lst" and the full-text indexes "freqs"
// (each book's vocabulary with its counts, one hit per book and word) and "elems" (words, element types
// and attributes of the listed elements of every book, under collection-wide ids). See engine/dil.h for
// the layout the reader opens.
//
// Choices:
// - A book name made only of digits is refused (message 2632): it would collide with the book-number keys
//   of the book table.
// - Alias records are keyed with the book name lower-cased, as the reader looks them up; an existing record
//   under the plain key is reused only when its data equals the new one.
// - A book that fails after postings were added still takes its ids, so the next book's counts are its own.
// - Vocabulary-only words of a book (count 0, such as stop words) give no hit in "freqs".
// - Both indexes keep up to 16 MB of postings in memory before they write a run.
// - The chain of enclosing listed elements used to count the listed elements inside each one has no depth
//   limit: every level of nesting is counted.
// - Words of listed elements are split with the word parser of the book's codeset (as book indexes and
//   queries split them); word numbers count per book, and the wrap marks start again with each book.
#ifndef TAVORIN_INDEXER_DILBUILD_H
#define TAVORIN_INDEXER_DILBUILD_H

#include <string>

#include "base/strpool.h"
#include "engine/dil.h"

// Element table of a book: lower-case element type names; the data is DIL_UNDER_OWN_NAME (indexed under
// its own name) or a text, the name it is indexed under; an entry with null data is cleared.
#define DIL_UNDER_OWN_NAME ((void*)1)

// Results of DILaddBook. DIL_NOT_OPENED: the book cannot be opened at all (nor shown by the web or the
// reader); DIL_ADD_FAILED: a book that opens was not added (DILwhyNotAdded says why).
enum {
    DIL_ADD_FAILED = 0,
    DIL_ADDED = 1,
    DIL_ALREADY = 5,
    DIL_NO_INDEX = -1,
    DIL_TOO_MANY_SUBBOOKS = -2,
    DIL_NOT_OPENED = -3
};

// Removes the directory of a building handle (DILnew(dir, 1)) with everything below it (symbolic links are
// removed, never followed), makes it anew with "books.lst", "freqs" and "elems". 1 ready, 0 failed (the
// handle is then destroyed; errno the reason).
int DILstartBuilding(_Dil* dil);
// The same in a directory made by the caller and held open (a private folder of the run), which stands for
// the handle's directory: "books.lst", "freqs" and "elems" are made and written there through the
// descriptor (the handle keeps a duplicate); the handle's directory only names them in messages.
int DILstartBuildingAt(_Dil* dil, int folder);
// Adds a book: mode 0 vocabulary only, 1 elements only, 2 both. See DIL_ADD_*.
int DILaddBook(_Dil* dil, int mode, const char* collectionDir, const char* book, _Strpool* table);
// Why the last book given to DILaddBook was not added (DIL_ADD_FAILED, DIL_NOT_OPENED), in words for a
// message ("its name is made of digits only"); valid until the next DILaddBook.
const char* DILwhyNotAdded(_Dil* dil);
// Balances the book table and finishes both indexes: 1, or 0 without a handle or when a step failed (errno
// the reason of the first).
int DILdoneBuilding(_Dil* dil);
// Set from a signal handler: the builder stops at the next element or word and its call fails.
void DILinterrupt(void);
int DILinterrupted(void);

// Removes a directory tree without following symbolic links (a link is removed itself), through
// descriptors (OSremoveTreeAt) from the folder above it, which path names. 0, or -1 with errno and *why
// (optional) the first entry that could not be removed and the reason.
int DILremoveTree(const char* path, std::string* why = nullptr);

// Puts the staging folder `name` of the folder parent (both held open; made by OSmakePrivateFolder) in
// place of `target` there: gives it the permissions of a folder this run makes there (what the file
// creation mask, DILfitUmask, leaves, with the set-group-ID bit it took from parent), checks that the name
// still stands for it, and renames it to target, or exchanges the two when target is there (*replaced then
// true, and `name` stands for what target was). 0, or -1 with errno and *why the reason.
int DILputInPlace(int parent, int staged, const std::string& name, const char* target, bool* replaced,
                  std::string* why);

// Opens the lock file `name` of a folder held open (a collection's ".libidx.lock", a book's
// ".NAME.mkbook.lock"), made when missing: never through a link, only a regular file, read-only when it
// is another keeper's that this one may not write (a lock needs only reading). The descriptor
// (close-on-exec), or -1 with errno and *why the reason, with the owner and mode of a lock file that this
// user may not open and the chmod that mends it; shown names the file there.
int DILopenLock(int folder, const char* name, const std::string& shown, std::string* why);

// Sets the process's file creation mask for what it makes in a collection's folder, so that the keepers
// who share the collection can all use it whatever the umask of the one who ran the program: where the
// folder's group is the group of what is made in it (the folder is set-group-ID, or it is the process's
// own group), the group gets what the folder gives it (read, write, search), beside what the umask the
// program started with allows. Nothing else is widened. Each call starts again from that first umask.
void DILfitUmask(const char* folder);

#endif
