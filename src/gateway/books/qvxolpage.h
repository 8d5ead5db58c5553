// Small helpers shared by the book pages (full-text and contents pages, list pages and requests, forms)
// and the registry: formatted appends, escaped copies, environment edits, the search-hit line and the
// book-path splitter. Every copy is a new heap string that the caller frees; a failed allocation raises -2.
#ifndef TAVORIN_GATEWAY_BOOKS_QVXOLPAGE_H
#define TAVORIN_GATEWAY_BOOKS_QVXOLPAGE_H

#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

// A copy of text (an empty string for null).
char* _QvlXolDup(const char* text);
// Appends printf-style formatted text of any length.
void _QvlXolAppendf(QvlString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text escaped for HTML content.
char* _QvlXolEscaped(const char* text);
// A URL written for a double-quoted attribute.
char* _QvlXolUrlAttr(const char* url);
// Searches typed into a page. The pages carry no character set, so a browser sends a character that the
// page's own (ISO 8859-1) characters lack as a character reference "&#N;" (N decimal), as it sends one the
// reader typed as such; in the SGML of the books such a reference is its character. A reference to a
// printable ISO 8859-1 character (32 to 126, 160 to 255) is read as that character, one to a character
// beyond ISO 8859-1 (256 to 0x10FFFF) as the substitute character 0x1A, which the books never hold and
// the query language takes as a letter of a word that is in no index; any other text stays as typed.
// The search as the full-text index takes it: a new heap string.
char* QvlXolQueryText(const char* search);
// The search escaped for a page, its character references kept, so that the page shows the characters
// that were typed.
char* _QvlXolEscapedQuery(const char* search);
// Sets a name of a forms environment, replacing any earlier value.
void _QvlXolEnvSet(QvlList* env, const char* name, const char* value);
// Frees a forms environment and its pairs; null accepted.
void _QvlXolEnvFree(QvlList* env);

// Searches that could not be run. A page clears the record before it runs its searches; each search that
// fails (its flags hold a parse error, a memory failure or a stop) notes the message the query module
// reported since messagesBefore (QvlLogModuleMessageCount before the search); the first note is kept.
// The query module reports a failing query once per process: when the same query fails again without a
// report, the reason noted for it before is used.
void _QvlXolClearSearchProblem(void);
void _QvlXolNoteSearchProblem(int flags, unsigned long messagesBefore, const char* query);
// A search whose collection index could not be opened because of a fault the index module reported since
// messagesBefore (a file of the index that is not a regular file): noted as a search that could not be
// run, its reason saying that the index cannot be read (the message itself, naming the file, is in the
// error log only).
void _QvlXolNoteIndexProblem(unsigned long messagesBefore);
// A search whose collection has no index folder: noted as a search that could not be run, its reason
// saying that the collection has no index.
void _QvlXolNoteIndexAbsent(void);
// A search of the page that could not be run for the reason given (a sentence).
void _QvlXolNoteProblem(const char* reason);
// A book or collection the page's search did not search, with why ("the book travel, its files cannot be
// read"): when the search finds nothing in the rest, its hit line names what was not searched rather than
// say "no hits". Cleared with the problems.
void _QvlXolNoteUnsearched(const char* what);
// The style sheet whose scripts and styles are worked out now, named in the error log's lines of the
// messages reported meanwhile (a sheet's own messages name no file). Sets name (null or "": none) and
// returns the name set before, which the caller puts back when it is done; the name must live until then.
const char* _QvlXolSheetInUse(const char* name);
// The sheet set by _QvlXolSheetInUse, or null.
const char* _QvlXolCurrentSheet(void);

// Why a search of the page could not be run, or null when every one ran.
const char* _QvlXolSearchProblem(void);

// Sets MERO_SEARCHHITLINE of a page's variables: the search-hit line of the list and contents pages for
// total hits of search (its template MERO_SEARCHHITLINE_0, _1 or _N, with MERO_HITS and the escaped
// MERO_QUERY also set in vars), or an empty line without a search. When a search of the page could not be
// run, the line says so and why instead (template MERO_SEARCHHITLINE_ERROR, with the escaped reason in
// MERO_SEARCHERROR); when it found nothing and something was not searched, that it found nothing in what
// it searched, and what it did not (_QvlXolNoteUnsearched), in MERO_SEARCHERROR.
void _QvlXolSetSearchHitLine(QvlList* vars, const char* search, long total);

// Splits the part of a path after its collection into the book name and the remainder, the way book URLs
// are written: [books/]NAME[/REST]. Works in place on rest; both results point into it, the remainder is ""
// when there is none. Returns false when no book name is there.
bool _QvlXolSplitBookPath(char* rest, char** name, char** remainder);

#endif
