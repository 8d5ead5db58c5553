// Putting a compiled book in place as a whole. The book is written into a staging collection beside it,
// "dbase/books/.NAME.mkbook", as "books/NAME" there; whatever else the old book folder holds (style sheets,
// query forms, figures) is carried over into it, and one exchange of the two folders makes the new book
// the book. A reader sees the old book or the new one, never a mix, and a compile that fails or is killed
// leaves the old book as it was. A staging folder left by a killed run is removed by the next one. The
// book replaced is kept, hidden, as "dbase/books/.NAME.mkbook-old" until the next compile replaces the
// book again, so that a reader that opened it just before (it opens the files it reads later in the
// folder it opened) still finds them.
#ifndef TAVORIN_TOOLS_MKSTAGE_H
#define TAVORIN_TOOLS_MKSTAGE_H

#include <string>

// The staging collection of a book: "dbase/books/.NAME.mkbook".
std::string MKBOOKstagingDir(const char* dbase, const char* book);
// Makes the collection's folder (its parent must be there) and its "books" when missing, and sets the
// file creation mask for what is made there (DILfitUmask); false after a printed error.
bool MKBOOKprepareCollection(const char* dbase);
// Removes what a killed run left and makes an empty staging collection; false after a printed error.
bool MKBOOKprepareStaging(const char* dbase, const char* book);
// Copies the entries of the old book folder that mkbook does not write ("xol" and "index") into the staged
// book: files hard-linked where the file system allows, else copied; links recreated as links; other kinds
// of files (pipes, devices) left out. False after a printed error.
bool MKBOOKcarryOver(const char* dbase, const char* book);
// The folder that keeps the book replaced by the last compile: "dbase/books/.NAME.mkbook-old".
std::string MKBOOKretiredDir(const char* dbase, const char* book);
// Exchanges the staged book with the book folder (a plain rename when there is none yet), keeps the old
// book as the retired folder (removing the one kept before) and removes the staging collection. False
// after a printed error, the old book untouched.
bool MKBOOKinstall(const char* dbase, const char* book);
// Removes the staging collection (after a failure).
void MKBOOKdropStaging(const char* dbase, const char* book);
// The lock file of a book's compiles: "dbase/books/.NAME.mkbook.lock".
std::string MKBOOKlockFile(const char* dbase, const char* book);
// Holds off every other compile of the book (they share the staging and retired folders) until the process
// ends: an exclusive advisory lock (flock) on the book's lock file, made when missing (after
// MKBOOKprepareCollection, so that it takes the group's permissions of "books"). A compile that finds
// the lock held says so on standard error and waits for it. The lock's descriptor (kept open, not
// inherited), or -1 after a printed error (a lock file that is not a regular file, a folder that cannot
// hold one).
int MKBOOKlock(const char* dbase, const char* book);

#endif
