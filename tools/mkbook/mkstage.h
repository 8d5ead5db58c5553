// Putting a compiled book in place as a whole. The book is written into a staging folder of its own in the
// collection's "books", "books/.NAME.mkbook.XXXXXX" (six random letters and digits), made for the run and
// only the runner's to enter (mode 0700); whatever else the old book folder holds (style sheets, query
// forms, figures) is carried over into it, it is given the permissions a book folder takes there, and one
// exchange of the two folders makes the new book the book. A reader sees the old book or the new one,
// never a mix, and a compile that fails or is killed leaves the old book as it was. A staging folder left
// by a killed run is removed by the next compile of the book by the same user. The book replaced is kept,
// hidden, as "books/.NAME.mkbook-old" until the next compile replaces the book again, so that a reader that
// opened it just before (it opens the files it reads later in the folder it opened) still finds them.
//
// The collection is shared by keepers of one group, who may rename, remove and put links in place of what
// stands in its folders. "books" is opened once without following a link and held; everything below it is
// made, opened, renamed and removed through descriptors of folders the run holds, never through a link: the
// staging folder is reached only through its descriptor, the old book's folders are read without following
// links, and old trees are removed without following them (OSremoveTreeAt). No other user can put anything
// into the staging folder, so the run writes only into what it made.
#ifndef TAVORIN_TOOLS_MKSTAGE_H
#define TAVORIN_TOOLS_MKSTAGE_H

#include <sys/types.h>

#include <string>

// A compile's hold on its collection.
struct MkStage {
    std::string dbase, book;
    std::string books;     // "dbase/books", in messages
    int booksFolder = -1;  // "books", held open
    // What "books" gives its group (read, write, search) when what is made there takes its group (it is
    // set-group-ID, or its group is the run's own), else 0: copies carried over get it too.
    mode_t groupBits = 0;
    std::string name;      // the staging folder's name in "books"
    std::string shown;     // its path, in messages
    int staged = -1;       // the staging folder, held open: the new book's folder
    MkStage() = default;
    MkStage(const MkStage&) = delete;
    MkStage& operator=(const MkStage&) = delete;
    ~MkStage();
};

// Makes the collection's folder (its parent must be there) and its "books" when missing, holds "books"
// (never a link) and sets the file creation mask for what is made there (DILfitUmask); false after a
// printed error.
bool MKBOOKprepareCollection(const char* dbase, const char* book, MkStage* stage);
// Holds off every other compile of the book (they share the retired folder) until the process ends: an
// exclusive advisory lock (flock) on the book's lock file "books/.NAME.mkbook.lock", made when missing
// (after MKBOOKprepareCollection, so that it takes the group's permissions of "books"). A compile that finds
// the lock held says so on standard error and waits for it. The lock's descriptor (kept open, not
// inherited), or -1 after a printed error (a lock file that is not a regular file, or another keeper's that
// this one may not open, a folder that cannot hold one).
int MKBOOKlock(MkStage* stage);
// Removes the staging folders this user's killed compiles of the book left, and makes the run's own. False
// after a printed error.
bool MKBOOKprepareStaging(MkStage* stage);
// Copies the entries of the old book folder that mkbook does not write ("xol" and "index") into the staged
// book: files hard-linked where the file system allows, else copied; links recreated as links; other kinds
// of files (pipes, devices) left out. Nothing is followed: an old book folder that is a link is refused.
// False after a printed error.
bool MKBOOKcarryOver(MkStage* stage);
// Gives the staged book the permissions of a folder made in "books", exchanges it with the book folder (a
// plain rename when there is none yet) and keeps the old book as the retired folder (removing the one kept
// before). False after a printed error, the old book untouched.
bool MKBOOKinstall(MkStage* stage);
// Removes the staging folder (after a failure).
void MKBOOKdropStaging(MkStage* stage);

#endif
