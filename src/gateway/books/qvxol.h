// The collection registry: the book collections the engine publishes, built once per process from the
// server-level key MERO_COLLECTIONS ("path=alias;path=alias"; a path beginning with "@" is relative to
// MERO_ROOTDIR). A collection's books are read lazily from its "booklist.txt" (BOOK tags with NAME and
// ALIAS, read by the one reader of book lists, engine/booklist.h) or, without one or when it names no
// book, from the directories under its "books" directory.
//
// Safety rules kept here: a path lies inside a collection only when it equals the collection's path or a
// "/" follows it; an alias matches a reference only when the reference is the alias or a "/" follows it;
// a reference names a collection's folder by whole folder names; a resolved reference never leaves its
// collection; only paths under a registered book's "books/NAME/figures/" folder are figures (decided by
// the path: the send opens the file, refuses what is not a regular file inside the collection and names
// in the error log what is not there or cannot be read).
//
// Null arguments and use before QvlXolInitialise raise -3. Loading the books raises -5 for a book list
// that does not parse or has a BOOK tag without NAME, -7 for a list or a folder that is there but cannot be
// read, and -17 for a collection whose "books" folder is not there; the error log gives the file and why.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOL_H
#define TAVORIN_GATEWAY_BOOKS_QVXOL_H

#include "gateway/qvlist.h"

struct QvlXolBook {
  char* path;   // book name: its directory under the collection's "books"
  char* alias;  // title to show, or null
};

struct QvlXolCollection {
  char* path;   // normalised collection directory, no trailing "/"
  char* alias;  // short name, or null
  unsigned char hasBooklist;
  unsigned char booklistLoaded;
  QvlList* books;  // of QvlXolBook; null until loaded
};

void QvlXolInitialise(void);
void QvlXolShutdown(void);
// True between QvlXolInitialise and QvlXolShutdown.
int QvlXolIsInitialised(void);

QvlXolCollection* QvlXolResetCollectionList(void);
QvlXolCollection* QvlXolCurrentCollection(void);
QvlXolCollection* QvlXolNextCollection(void);
QvlXolCollection* QvlXolPrevCollection(void);
const char* QvlXolCollectionPath(QvlXolCollection* collection);
const char* QvlXolCollectionAlias(QvlXolCollection* collection);
// The first collection that is the path or contains it (a "/" follows the collection's path).
QvlXolCollection* QvlXolFindCollectionFromPath(const char* path);
// Resolves a collection reference (absolute path, "@" + path under the document root, alias, or trailing
// components of the collection path); *fullPath (when given) receives a new heap string (free()).
QvlXolCollection* QvlXolFindCollection(const char* reference, char** fullPath);

QvlXolBook* QvlXolResetBookList(QvlXolCollection* collection);
QvlXolBook* QvlXolCurrentBook(QvlXolCollection* collection);
QvlXolBook* QvlXolNextBook(QvlXolCollection* collection);
QvlXolBook* QvlXolPrevBook(QvlXolCollection* collection);
const char* QvlXolBookPath(QvlXolBook* book);
const char* QvlXolBookAlias(QvlXolBook* book);
QvlXolBook* QvlXolBookNew(const char* name, const char* alias);
void QvlXolBookDelete(void* book);
void QvlXolLoadBooklist(QvlXolCollection* collection);
// Loads the collection's books, when not loaded yet, without raising: null once they are loaded, else a
// short text for a page saying why they cannot be (its list does not parse, cannot be opened, its folder
// is missing or cannot be read), the full reason written to the error log.
const char* QvlXolBooksUnreadable(QvlXolCollection* collection);
// The registered book of that name in the collection, or null.
QvlXolBook* QvlXolFindBook(QvlXolCollection* collection, const char* name);

int QvlXolIsCollection(const char* path);
int QvlXolIsBook(const char* path);
int QvlXolIsFigure(const char* path);

// Hits of a query text in all books of a collection, or in one book; -1 when the index cannot answer.
// A collection index that cannot be used (missing, a file that cannot be read, cut short or damaged) has
// its reason written to the error log and marks the page's search as one that could not be run; with
// unsearched given, the collection search marks nothing and *unsearched gets the short text the
// collection list shows beside that collection ("its index is missing", "its index cannot be read"),
// else null.
// A book is counted from the collection index where the index holds it as it is compiled now and counts
// the query exactly, else on its own index (DILcountBook): a book compiled again or added since the index
// was built counts what it holds. A book that cannot be searched (its files cannot be read, it has no
// full-text index) is named in the error log with the file and the reason, and counts nothing; *unsearched
// then names it beside the collection ("the book travel, its files cannot be read"; several joined by
// "; ") or, for one book, gives the short reason ("its files cannot be read"). A collection none of whose
// books could be searched gives -1. The texts live as long as the process.
long QvlXolHitsInCollection(QvlXolCollection* collection, const char* query, const char** unsearched = nullptr);
long QvlXolHitsInBook(QvlXolCollection* collection, QvlXolBook* book, const char* query,
                      const char** unsearched = nullptr);
// QvlXolHitsInBook for each of the n books of the collection (a book list page's counts), with one opening
// of the collection index and one evaluation of the query for all of them: counts[i] and, when unsearched
// is given, unsearched[i] are what QvlXolHitsInBook gives for books[i].
void QvlXolHitsInBooks(QvlXolCollection* collection, QvlXolBook* const* books, int n, const char* query,
                       long* counts, const char** unsearched = nullptr);

#endif
