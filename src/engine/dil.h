// Collection indexes: the index of all books of a collection, in its directory "libidx".
//
// The directory holds a record base "books.lst" (older name "books") with the book table, and two full-text
// indexes whose element ids are collection-wide: "freqs" (one hit per book and word, the hit's position
// holding the word's count in the book; queried as a frequency index) and "elems" (words, element types
// and attributes of the listed elements of every book). Books and their listed elements share one id
// space: a book takes a number n, its listed elements n+1 .. m, the next book m+1.
//
// Book table records:
//   book name -> 8 bytes: the book's first and last collection id (32-bit big-endian each);
//   decimal text of the book's first id -> the book name (not terminated);
//   byte 1 + index name (+ "#" + lower-cased book name) -> the element types that name stands for,
//   joined by "#";
//   "/" + book name -> the files the book's entry was made from, each with its size, digest, inode number
//   and change time, the book folder's inode number and change time, and whether every user could read
//   them; "/" -> the collection's "books" folder's inode number and change time, and whether every book
//   added could be read by every user (DILbookState). An index without these records (built before they
//   were kept), or whose records hold no inode numbers and times, is read as ever.
//
// Choices:
// - DILnew takes (directory, mode, data directory); the data directory (default none: the built-in query
//   keywords) gives the keyword table of the queries. In mode 1 it opens nothing: the handle is for
//   building (indexer/dilbuild.h) and DILdestroy then also closes what the builder opened.
// - A query text of more than DIL_MAX_QUERY characters is refused (null, INDEX_FLAG_PARSE), and the alias
//   rewrite writes into a caller's buffer of a given size, never past it.
#ifndef TAVORIN_ENGINE_DIL_H
#define TAVORIN_ENGINE_DIL_H

#include "engine/index.h"

struct _Dil;
struct _DilQuery;
struct _Ilist;

// Longest query text kept with a collection query.
#define DIL_MAX_QUERY 767
// Size of a book name buffer of DILnextQuerySequence.
#define DIL_BOOK_NAME_SIZE 256
// Longest text the alias rewrite produces (before its closing ">)").
#define DIL_MAX_ALIAS_TEXT 248

// Opens the collection index in directory dir (mode 0) or makes a building handle (mode 1). Null when dir
// is null or, for reading, when the index cannot be used: a directory that is not there is no index and
// is not reported; in one that is there, a file that cannot be read (2002, 2014 with the reason), a book
// table or a file of a full-text index folder that is missing (4641), cut short or damaged (4642) or of
// another kind (4643), or neither full-text index folder, refuses the index with that message.
_Dil* DILnew(const char* dir, int mode = 0, const char* dataDir = nullptr);
// The text of the message with which the last DILnew refused an index that is there (it names the file
// and the reason), or "" when that DILnew opened its index or found no directory.
const char* DILinqOpenProblem(void);
// Closes everything the handle holds; null accepted. Returns 0.
int DILdestroy(_Dil* dil);
// Does nothing; returns its argument.
_Dil* DILdelete(_Dil* dil);
// Accent flags of the freqs index.
void DILsetAccentOptions(_Dil* dil, int exactUnaccented, int exactAccented);

// Evaluates text on the freqs (which 0) or elems (which 1) index; null with *flags set when the text is
// too long, does not parse, finds nothing or memory runs out. A query the index cannot count exactly comes
// with INDEX_FLAG_FREQUENCY: its books are counted on their own indexes (DILqueryExactHits). The freqs
// index counts a word or word pattern and an or of different words itself; the elems index those, alone or
// inside a listed element, and narrows any other query inside a listed element to the books that list one
// (it keeps no punctuation, and numbers only the words of listed elements).
//
// With DIL_KEEP_EMPTY added to which, a text the index finds nothing of still gives a query (its flags
// holding INDEX_FLAG_EMPTY): the books the index holds as they are compiled now have no hit of it, but a
// book it does not hold so (DILbookState) may have, which DILcountBook counts on the book's own index.
_DilQuery* DILnewQuery(_Dil* dil, const char* text, int which, int* flags);
#define DIL_KEEP_EMPTY 0x100
// Evaluates text as DILnewQuery does together with a second form of it (the same query in another
// encoding: the ISO 8859-1 form of what the reader typed, STRfromLocale); null or a second form equal to
// text: DILnewQuery alone. Each book counts by the form it is written in (DILqueryHowManyInBook,
// DILqueryExactHits): the first when more of the first form's words beyond ASCII (STRwordsBeyondAscii)
// are in the book, spelled as given, than of the second form's, else the second, as INDEXchooseForm
// decides on a book's own index. So a collection of ISO 8859-1 books, one of UTF-8 books and one that
// mixes both find what each book holds. A text that both forms refuse (does not parse, too long) is
// refused as given; one that only the first refuses is searched in its second form (the books written in
// the first count none), one that only the second refuses in its first form alone. Null when neither
// form finds anything; the flags are those of the forms that found something. The walk over the books
// with hits (DILstartQuerySequence) goes over the first form's hits.
_DilQuery* DILnewQueryForms(_Dil* dil, const char* text, const char* second, int which, int* flags);
// DILnewQueryForms for a text the reader typed in the locale's encoding, with its ISO 8859-1 form
// (STRfromLocale) as the second form where that form differs from it.
_DilQuery* DILnewTypedQuery(_Dil* dil, const char* typed, int which, int* flags);
void DILdestroyQuery(_DilQuery* query);

// Appends every element type name of the elems index to the list (names without data): 1; 0 without dil;
// 6 without an elems index.
int DILwhichElementsMatter(_Dil* dil, _Ilist* list);

// Walk over the books with hits: start, then next/prev give the book name (at most DIL_BOOK_NAME_SIZE - 1
// bytes) and its count (freqs) or the hit's position-or-count (elems). 1; 0 without dil, query or cursor or
// when the first step finds nothing; 4 at the end of the hits. name is not used.
int DILstartQuerySequence(_Dil* dil, _DilQuery* query);
int DILnextQuerySequence(_Dil* dil, _DilQuery* query, const char* name, char* bookName, long* count);
int DILprevQuerySequence(_Dil* dil, _DilQuery* query, const char* name, char* bookName, long* count);

// The number of hits of a book: 1 found (count set), 2 no hit in the book, 3 book unknown, 0 without dil,
// query or bookName. name is not used.
int DILqueryHowManyInBook(_Dil* dil, _DilQuery* query, const char* name, const char* bookName, long* count);

// The status flags of the evaluation of the form a book counts by (DILnewQueryForms; a query of one form,
// or a book the collection does not know: the query's own): INDEX_FLAG_FREQUENCY there says that the
// book's count is an estimate. 0 without dil, query or bookName.
int DILqueryFlagsOfBook(_Dil* dil, _DilQuery* query, const char* bookName);

// Rewrites queryText into "queryText inside (<a> or <b> ...)" from the element types that tag stands for
// in the book. out holds outSize bytes. 1, or 0 when no alias record exists or the text does not fit
// (DIL_MAX_ALIAS_TEXT characters, or outSize).
int DILwhatIsRealInsideQuery(_Dil* dil, const char* bookName, const char* queryText, const char* tag, char* out,
                             int outSize = 256);

// Runs the query's text on the book's own full-text index: 1 with *total set, 0 when the book or its index
// cannot be opened (DILinqBookProblem says why; nothing for a book whose folder is not there: no data). In a query of the elems index an element name the
// collection lists elements under stands for the book's element types listed under it (as
// DILwhatIsRealInsideQuery rewrites it).
int DILqueryExactHits(_DilQuery* query, const char* collectionDir, const char* bookName, long* total);

// What the collection index holds of a book whose files are in collectionDir, known by what the files are:
// the index keeps, for every book, each file it made the book's entry from (the book's full-text index; a
// virtual document's file and its books' indexes) with its size and digest and with which file it was (its
// inode number and change time, which the system sets at every change and no user can set back), which
// folder the book was, and whether every user could read the book; and which folder the collection's
// "books" was. A book every user could read is the book indexed while the collection's "books" folder is
// the one the build found (every compile replaces its book's folder there), or else while its own folder
// is: no file of it is looked at, and a change made by hand inside that folder is not seen. Any other book's
// files are looked at: a file that is still that very file is not read; one that is not (a copy of the
// book, a compile again) is read and its digest compared only when its size is the one recorded (the time
// a record base's header holds is not what it holds, and is left out). So a copy of the book, a file only
// touched, or a compile of the same source again is the book indexed, and any other compile is not. An
// index built before it kept the files has only a time: a book one of whose files is not older than the
// index's book table counts as compiled again.
enum {
    DIL_BOOK_CURRENT = 1,      // the index's entry is of the book as it is compiled now
    DIL_BOOK_CHANGED = 2,      // the book was compiled again (or a file of it changed) since the index was built
    DIL_BOOK_NOT_INDEXED = 3,  // the index has no entry of the book: added since, or it failed in the build
    DIL_BOOK_UNREADABLE = 4,   // the book's files cannot be read: it cannot be searched (DILinqBookProblem)
    DIL_BOOK_NO_INDEX = 5      // (a problem of DILinqBookProblem) the book has no full-text index
};
// DIL_BOOK_*, or 0 without dil, collectionDir or bookName. A handle remembers each book it was asked about.
int DILbookState(_Dil* dil, const char* collectionDir, const char* bookName);

// DILbookState of a book of collectionDir for its index collectionDir/libidx, from the index's book table
// alone and without a message: 0 when there is no book table that can be read.
int DILbookStateInCollection(const char* collectionDir, const char* bookName);

// Counts the hits of a book of collectionDir as every road counts them: from the collection index where it
// holds the book as it is compiled now (DILbookState) and counts the query exactly, else on the book's own
// full-text index (DILqueryExactHits). 1 with *count set; 0 when the book could not be searched (its files
// cannot be read, it has no full-text index: DILinqBookProblem; or it has no folder, no data, and no
// problem is said); -1 without dil, query, collectionDir or bookName.
int DILcountBook(_Dil* dil, _DilQuery* query, const char* collectionDir, const char* bookName, long* count);

// Why the last DILbookState, DILcountBook or DILqueryExactHits could not search a book: 0 when it could,
// else DIL_BOOK_UNREADABLE or DIL_BOOK_NO_INDEX, with *reason (when given) the short text a list shows
// beside the book ("its files cannot be read", "it has no full-text index") and *detail (when given) the
// file and why.
int DILinqBookProblem(const char** reason = nullptr, const char** detail = nullptr);

#endif
