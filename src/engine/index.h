// Full-text indexes and their queries.
//
// An index is a directory holding a record base "index.dat" whose records list, per word, element type,
// attribute value and punctuation, the places where it occurs, and a sorted vocabulary "vocab.dat". The
// index builder writes both; this module opens them, reads records into hit lists, walks the vocabulary,
// parses the query language and evaluates queries into ordered hit lists that callers walk with a cursor.
//
// Record keys: one kind byte and the text, no terminator (INDEX_KIND_*). Record data of the hit kinds: up
// to four groups; group k (0..3) is a 32-bit big-endian count n and n entries of k + 3 bytes (element id
// in k + 1 bytes, word position in 2 bytes, both big-endian). A record of one hit may be stored inline
// (first value the position, second the element id). For element types the position field holds the
// element's span. Word positions are 16-bit in the file; the "WRAP" record lists the elements at which the
// writer's positions start again, and the reader adds 0x8000 for every mark passed.
//
// vocab.dat: one line per key of the hit kinds: kind byte, text, NUL, decimal hit count, newline; sorted by
// the record-base key order. Lines of kind 4 are skipped; an empty file has no lines.
//
// Status flags of a query (ORed into the caller's int): INDEX_FLAG_*.
#ifndef TAVORIN_ENGINE_INDEX_H
#define TAVORIN_ENGINE_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "engine/et.h"

struct _Index;
struct _IndexQuery;

// Kind bytes of the record keys.
enum {
    INDEX_KIND_WORD = 1,
    INDEX_KIND_ATTR = 2,       // name=value
    INDEX_KIND_ELEMENT = 3,    // element type name
    INDEX_KIND_SPECIAL = 4,    // "WRAP" and "STRING"
    INDEX_KIND_LEADING = 8,    // punctuation before a word
    INDEX_KIND_TRAILING = 9,   // punctuation after a word
    INDEX_KIND_STRIPPED = 11   // a word without accents; data = its accented spellings
};

// Query status flags.
enum {
    INDEX_FLAG_STOPWORD = 1,       // a word without hits (a stop word) was met
    INDEX_FLAG_PARSE = 2,          // the text did not parse
    INDEX_FLAG_EMPTY = 4,          // the result is empty
    INDEX_FLAG_MEMORY = 8,         // memory ran out
    INDEX_FLAG_CONTAINING = 16,    // "containing" without an element query on its left
    INDEX_FLAG_INSIDE = 32,        // "in" without an element query on its right
    INDEX_FLAG_ABORTED = 256,      // the evaluation was aborted (the flags are then exactly this)
    INDEX_FLAG_FREQUENCY = 512     // a frequency merge was used
};

// Index types of INDEXnew.
enum { INDEX_TYPE_QUERYING = 0, INDEX_TYPE_BUILDING = 1, INDEX_TYPE_VIRTUAL = 2 };

// The caller's cursor over the hits of a query.
struct _IndexQueryFound {
    int32_t startElement;
    int32_t startWord;        // 0: the whole element
    int32_t endElement;
    int32_t endWord;
    int32_t positionOrCount;  // the position of a word hit; a whole-element hit: 0 or its span (see below)
    int32_t flags;            // the length-and-flags word shifted right by 5
};

typedef void (*IndexProcessingCallback)(_Index* index, void* userData);

// ---------------------------------------------------------------------------------------------------------
// Opening, settings, vocabulary.

// Opens the index in directory dir. keywordDir is the data directory whose query keywords
// ("config/$LOCALE/query.txt") the queries of this index use (null: the built-in keywords). Type 0 opens
// "index.dat" and "vocab.dat" for querying; type 1 makes a handle for building. et is the book's element
// tree (may be null). Null when dir is not a directory or a file cannot be opened. Type 2 makes the index
// of the virtual document et (dir is not used; keywordDir must be given): one sub-index per sub-book,
// "books/NAME/index" of its collection, opened by the first query; the virtual index's AND distance,
// accent options and querying type pass to them, and its callback and abort flag serve them.
_Index* INDEXnew(const char* keywordDir, const char* dir, int type, _Et* et);
// Opens the querying index of the book et has open ("books/NAME/index" of its collection; for a virtual
// document, its sub-books' indexes) with the query keywords of keywordDir. Null when the book has none
// (2266 reported) or it cannot be read (2277, with the file and the reason).
_Index* INDEXnewOfBook(const char* keywordDir, _Et* et);
// Why the index in dir could not be opened (after INDEXnew gave null): 0 when its folder is not there (the
// index is missing); else 1, with why (whySize bytes) naming the folder or the first of its files that
// cannot be opened for reading and the reason ("DIR/index.dat: Permission denied"), or the file that is
// there but does not read as an index.
int INDEXwhyNotOpened(const char* dir, char* why, int whySize);
// Closes the index; -1 for null, else 0.
int INDEXdestroy(_Index* index);
// For a build index only: removes every file of its directory. 0, or -1.
int INDEXdelete(_Index* index);

void INDEXsetAccentOptions(_Index* index, int exactUnaccented, int exactAccented);
// 0 word positions (default), 1 frequencies (the position field of a hit holds a count).
void INDEXsetQueryingType(_Index* index, int type);
// Words between two hits that "and" still joins; outside 1..200 gives 20.
void INDEXsetDistanceForAndSearch(_Index* index, int words);
// Called every 200 processing steps and once at the end of each evaluation; it may call INDEXabort.
void INDEXsetProcessingCallback(_Index* index, IndexProcessingCallback function, void* userData);
void INDEXabort(_Index* index);

// Positions the vocabulary walk at the first line not before kind + prefix (prefix may be null). 0 or -1.
int INDEXsetVocab(_Index* index, int kind, const char* prefix);
// The next line of the walk's kind: 1 with the text after the kind byte in word (word holds wordSize
// bytes; the default 1025 holds any line the reader accepts) and its hit count in *count (may be null); 0
// at the end of the kind, at the end of the file, or on a read failure (reported).
int INDEXnextVocab(_Index* index, char* word, long* count, int wordSize = 1025);

// ---------------------------------------------------------------------------------------------------------
// Queries.

// Parses and evaluates text against the index. Null with flags set when there is no result.
_IndexQuery* INDEXnewQuery(_Index* index, const char* text, int* flags);
// Which of two forms of one query text (the same text in two encodings: as the reader typed it in the
// locale and its ISO 8859-1 form, STRfromLocale) the index's book is written in: 0 for the first when
// more of the first form's words that hold a byte of 0x80 or more (STRwordsBeyondAscii) are in the index,
// spelled as typed, than the second form's find something, else 1; 0 also when both forms are one text
// or neither parses. A book in ISO 8859-1 practically never holds the UTF-8 byte sequences of a word, and
// a UTF-8 book never holds an invalid UTF-8 sequence, so the words tell the book's encoding whatever the
// rest of the query (an "or", a "not") makes of them; a book that holds neither is searched as the "C"
// locale would search it, and the ISO 8859-1 form alone then decides whether the text is refused. Each
// word is looked up on its own, as a quoted term, without the processing callback; INDEXinqParseProblem
// answers 0 after it.
int INDEXchooseForm(_Index* index, const char* first, const char* second);
// Why the last text given to INDEXnewQuery (or to DILnewQuery, which refuses over-long texts itself) did
// not parse: the number of the catalogue message that says it, 0 when that text parsed or was never read.
// The message's text, formatted as the index reports it, goes into buffer (size bytes, cut to fit; empty
// for 0). The index reports a failing text only the first time it meets it; this answers every time.
int INDEXinqParseProblem(char* buffer, size_t size);
// Releases a query (when no other consumer shares it). Null accepted.
void INDEXdestroyQuery(_IndexQuery* query);
// Combines two results: type 0 p inside q, 1 p not inside q, 2 p containing q, 3 p not containing q,
// 4 or, 5 and. The inputs are released when freeInputs is set.
_IndexQuery* INDEXmergeQuery(_Index* index, _IndexQuery* p, _IndexQuery* q, int type, int* flags,
                             int freeInputs);
// A result of n hits from the given arrays (positions and lengths may be null).
_IndexQuery* INDEXbuildNewQuery(_Index* index, long n, const eid* elements, const short* positions,
                                const short* lengths);

// Hit walks. INDEXsetSeq goes to the first hit not before the cursor's start element and word (the last hit
// when all lie before it) and fills the cursor: 0, or -1 without hits. INDEXnextSeq / INDEXprevSeq step and
// fill the cursor; -1 at the end or start. A whole-element hit reports 0 in positionOrCount after
// INDEXsetSeq and its span after a step.
int INDEXsetSeq(_IndexQuery* query, _IndexQueryFound* cursor);
// The walk at the first hit at or after the cursor's start element and word, the cursor filled as by
// INDEXsetSeq: 0. When every hit lies before it there is none: 1, the cursor unchanged and the walk placed
// after the last hit (INDEXprevSeq then gives the last hit, INDEXnextSeq nothing). -1 without hits. For the
// walks that go on from a place, which must not take the last hit for one at or after it.
int INDEXsetSeqFrom(_IndexQuery* query, _IndexQueryFound* cursor);
int INDEXnextSeq(_IndexQuery* query, _IndexQueryFound* cursor);
int INDEXprevSeq(_IndexQuery* query, _IndexQueryFound* cursor);
// Walks over the hits that reach the cursor's position (hits that overlap a displayed element or word).
int INDEXsetRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor);
int INDEXnextRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor, _IndexQueryFound* found);
int INDEXprevRangeSeq(_IndexQuery* query, _IndexQueryFound* cursor, _IndexQueryFound* found);
// The number of hits from the first one at or after element through the end of its subtree (the element
// alone without an element tree); 0 when the query has no hits, -1 when every hit lies before element.
long INDEXgetFreq(_IndexQuery* query, eid element);
// 1 when the first hit at or after element lies in its subtree.
int INDEXgetBooleanFreq(_IndexQuery* query, eid element);
long INDEXgetTotalFreq(_IndexQuery* query);

#endif
