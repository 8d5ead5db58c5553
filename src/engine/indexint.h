// Internals of the full-text index module shared by its files: hit lists, the record readers, the merge
// operators, the query language's keyword tables, scanner, tree and parser, and the evaluator.
#ifndef TAVORIN_ENGINE_INDEXINT_H
#define TAVORIN_ENGINE_INDEXINT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/index.h"

struct _Ibase;
struct _Err;
struct _IndexElementMap;

// One hit: element id, word position (0: the whole element) and the length-and-flags word (bits 0-4 and
// 7-15 the length in words or an element's span, bit 5 leading punctuation, bit 6 trailing punctuation).
struct _IndexHit {
    uint32_t element;
    uint32_t position;
    int16_t length;
};

// An evaluated query: hits ordered by element, then position. The hits are one contiguous array.
struct _IndexQuery {
    _IndexHit* hits;
    long count;
    int use;             // consumers still sharing the result
    long walk;           // index of the current hit
    int maxSpan;         // 1 word hits; an element result's largest span, 0x7fff when some span is 0
    uint32_t rangeStart;
    long rangeWalk;
    _Index* index;
    int anyElement;      // the result of the element name "*" (no lookup was made)
    // For an element list in evaluation form: an upper bound of its spans (-1 unknown, 0 some span is 0).
    long spanBound;
    // For an element list in evaluation form: which of its elements holds each element id, made when a
    // query first takes the list as the elements of a set evaluation (freed with the list, never copied).
    _IndexElementMap* elementMap;
};

// The elements of an element list in evaluation form as the members of sets: for a list whose elements
// ascend and neither repeat nor nest, the list index of the element that holds each element id. A set of
// the list's elements is a bit set of size + 1 bits: bit i for list index i, bit `size` for ids that no
// element of the list holds.
struct _IndexElementMap {
    bool usable = false;          // the list ascends and its elements do not nest
    uint32_t size = 0;            // the list's length
    uint32_t first = 0;           // the ids first .. first + slot.size() - 1 are mapped; others lie outside
    std::vector<uint32_t> slot;   // list index of the element that holds the id, or size
    std::vector<uint32_t> ends;   // last element each element of the list covers
};
// Bits of a set of a map's elements.
inline size_t _INDEXsetWords(const _IndexElementMap* map) { return (size_t)map->size / 64 + 1; }

struct _IndexKeywords;
struct _IndexWordCursor;

struct _Index {
    char tag[8];                     // "INDEX**" while alive
    int type;
    std::string path;
    // The index folder of a book's own index, opened in the book's folder (ETgetBookFolder): its files are
    // then those of the compile the book handle reads. -1 for an index read by its path.
    int folder = -1;
    _Ibase* ib;
    FILE* vocab;
    // The vocabulary mapped into memory (null when it is empty or cannot be mapped: the stream is read
    // then), and the walk's place in it. Prefix searches bisect and walk it without a system call.
    const unsigned char* vocabMap = nullptr;
    bool vocabIsCopy = false;  // vocabMap was read into memory (malloc), not mapped
    long vocabSize = 0;
    long vocabAt = 0;
    unsigned char accents[256];
    bool hasAccents;
    char exactUnaccented;
    char exactAccented;
    _Et* et;
    int andDistance;
    std::string keywordDir;
    _IndexKeywords* keywords;
    bool wrapLoaded;
    std::vector<uint32_t> wrapMarks; // elements of the WRAP marks, ascending
    IndexProcessingCallback callback;
    void* userData;
    int countdown;
    bool aborted;
    int queryingType;
    int vocabKind;
    // A virtual index (of a virtual document): one sub-index per sub-book, each knowing its owner, whose
    // callback and abort flag it shares.
    std::vector<_Index*> subIndexes;
    _Index* owner;
    // Element-type records read so far (each list holds one reference); element lists are long and the
    // same few types come back in query after query.
    std::map<std::string, _IndexQuery*> elementCache;
    long elementCacheHits;
    // Vocabulary expansions (wildcard patterns, attribute comparisons) a query evaluation may still make: each reads the hits of
    // every word it matches, so a long query of patterns could read the whole index over and over. -1
    // outside an evaluation (no limit); at 0 the next expansion aborts the evaluation with message 6386.
    int wildcardsLeft = -1;
    // Spare working buffers (address, bytes), see _INDEXtakeSpare.
    std::vector<std::pair<void*, size_t>> spares;
    // Boolean combinations of "containing" over one element type are evaluated as sets of its elements
    // (queryelements.cpp); tests turn it off to compare with the general evaluation.
    bool elementSets = true;
    // Element names that stand for element types of this index (the names a collection's index lists a
    // book's elements under, "part" for its sections): a lookup of such a name finds the elements of all
    // its types, and one without types finds none.
    std::map<std::string, std::vector<std::string>> elementAliases;
};

// Wildcard patterns and attribute comparisons one query evaluation may expand.
const int kQueryWildcardMax = 32;

// The module's error package.
_Err* _INDEXerr();

// ---------------------------------------------------------------------------------------------------------
// Hit lists (indexhits.cpp).

// A query of n hits (uninitialised), use count 1; null when memory is short (the caller reports).
_IndexQuery* _INDEXnewHitList(_Index* index, long n);
// Gives a query one consumer less and frees it with the last one; null accepted.
void _INDEXreleaseQuery(_IndexQuery* q);
// A copy with use count 1; null when memory is short.
_IndexQuery* _INDEXcopyQuery(_IndexQuery* q);
// A list that the caller may change: q itself when nobody else holds it, else a copy (q loses the
// caller's reference); null when memory is short.
_IndexQuery* _INDEXunshare(_IndexQuery* q);
// Shrinks the list to n hits.
void _INDEXtruncate(_IndexQuery* q, long n);
// Collapses consecutive hits equal in element, position and length word.
void _INDEXqueryRemoveDups(_IndexQuery* q);
// Binary search of (element, position): 0 when there are no hits or the first is not before the target,
// -2 when the last is before it, else the index of the first hit not before the target.
long _INDEXfindHit(const _IndexQuery* q, uint32_t element, uint32_t position);
// Last element covered by an element hit in evaluation form (span in the position field).
uint32_t _INDEXspanEnd(_Index* index, uint32_t element, uint32_t span);
// Last element of the subtree (the element itself without an element tree).
uint32_t _INDEXsubtreeEnd(_Index* index, uint32_t element);

// ---------------------------------------------------------------------------------------------------------
// Records (indexopen.cpp).

// Opens "index.dat", "vocab.dat" and the accent table of a querying index when they are not open.
bool _INDEXopenFiles(_Index* index);
// Counts one processing step; true when the evaluation is aborted. Every 200th step calls the processing
// callback (_INDEXstepSlow).
bool _INDEXstepSlow(_Index* index);
inline bool _INDEXstep(_Index* index) {
    if (index && --index->countdown > 0) return index->aborted;
    return _INDEXstepSlow(index);
}
// Reads record kind + text: the hit count (0 for a record without hits), -1 absent, -2 failure, -3 aborted.
int _INDEXreadRecord(_Index* index, int kind, const char* text, _IndexQuery** out);
// Spare working buffers of an index's query evaluations: a buffer of at least `bytes` bytes (its size in
// *got), null when memory is short; and the return of one. Long lists are read query after query: reusing
// their buffers keeps the allocator from growing and trimming the heap (and faulting pages in) each time.
void* _INDEXtakeSpare(_Index* index, size_t bytes, size_t* got);
void _INDEXgiveSpare(_Index* index, void* buffer, size_t bytes);

// Working memory of n elements taken from the index's spare buffers and given back when done.
template <class T>
struct _IndexScratch {
    _Index* index = nullptr;
    T* data = nullptr;
    size_t bytes = 0;
    long count = 0;
    _IndexScratch() = default;
    _IndexScratch(const _IndexScratch&) = delete;
    _IndexScratch& operator=(const _IndexScratch&) = delete;
    ~_IndexScratch() { clear(); }
    bool take(_Index* owner, size_t n) {
        clear();
        index = owner;
        data = (T*)_INDEXtakeSpare(owner, (n ? n : 1) * sizeof(T), &bytes);
        return data != nullptr;
    }
    void clear() {
        if (data) _INDEXgiveSpare(index, data, bytes);
        data = nullptr;
        bytes = 0;
        count = 0;
    }
};
// The hits of a word as keys, element << 32 | global position; the element ids of a word's hits.
typedef _IndexScratch<uint64_t> _IndexKeys;
typedef _IndexScratch<uint32_t> _IndexIds;
// Counts n processing steps at once, as n calls of _INDEXstep would; true when the evaluation is aborted.
bool _INDEXstepMany(_Index* index, long n);
// The element ids of the hits of a plain word (kind 1, no wildcard), ascending, each element once, for
// operators that look at elements only: the count, or -4 when the word needs the full lookup (it is absent
// or without hits, has accented spellings, or its record is damaged or out of order, or the evaluation was
// aborted).
int _INDEXreadElements(_Index* index, const char* word, _IndexIds* out);
// The hits of a plain word as keys (element << 32 | global position), in the order of the full lookup's
// list, read from the record without making a hit list: the count, or -4 when the word needs the full
// lookup (as above, and also when its global positions do not rise strictly along the list).
long _INDEXreadPositions(_Index* index, const char* word, _IndexKeys* out);
// A plain word's record read where it is asked (the full lookup's list, without decoding it): hits are
// looked for by global position from a known element on, the entries before it passed by galloping over
// their elements. Records are written in element order and global positions rise with it; a cursor that
// meets entries out of that order marks itself damaged (its answers are then not to be used).
struct _IndexWordCursor {
    _Index* index = nullptr;
    char* owned = nullptr;                 // the record's copy when the index file is not mapped
    unsigned char inlined[22];             // a one-hit record stored in its node, as a record
    const unsigned char* group[4] = {nullptr, nullptr, nullptr, nullptr};
    long start[5] = {0, 0, 0, 0, 0};       // entries of group g: start[g] to start[g + 1]
    long total = 0;
    long at = 0;                           // entries before it lie before every position still asked for
    bool known = false;                    // element, offset and own describe the element of `at`
    uint32_t element = 0, offset = 0, own = 0;
    long runStart = -1, runEnd = -1;       // a marked element's entries, its global positions in order
    std::vector<uint32_t> run;
    uint32_t lastElement = 0, lastPosition = 0;
    bool damaged = false;
    _IndexWordCursor() = default;
    _IndexWordCursor(const _IndexWordCursor&) = delete;
    _IndexWordCursor& operator=(const _IndexWordCursor&) = delete;
    ~_IndexWordCursor() { free(owned); }
};
// Opens a cursor on a plain word: its hit count, or -4 when the word needs the full lookup (as
// _INDEXreadPositions).
long _INDEXopenWordCursor(_Index* index, const char* word, _IndexWordCursor* cursor);
// Whether the word has a hit at global position target in element fromElement or later. The targets asked
// must rise from call to call, and so must fromElement.
bool _INDEXcursorFind(_IndexWordCursor* cursor, uint32_t fromElement, uint32_t target);
// Whether the word has a hit in an element from first to last; first must rise from call to call.
bool _INDEXcursorHolds(_IndexWordCursor* cursor, uint32_t first, uint32_t last);
// Marks in a set of a map's elements (_INDEXsetWords(map) words) the elements that hold a hit of the
// cursor's word, whatever the order of its record; the cursor's walk is not moved.
void _INDEXcursorMarkElements(const _IndexWordCursor* cursor, const _IndexElementMap* map, uint64_t* bits);
// The list indexes of a map's elements that hold a hit of the cursor's word, ascending, each once.
void _INDEXcursorElementSlots(const _IndexWordCursor* cursor, const _IndexElementMap* map,
                              std::vector<uint32_t>* out);
// Reads the WRAP marks of the index once.
void _INDEXloadWrapMarks(_Index* index);
// Adds the WRAP offsets to a list of word hits in ascending order.
void _INDEXconvertToGlobalOffsets(_Index* index, _IndexQuery* q);
// A word lookup with accent variants (exact 0) and the global positions; codes as _INDEXreadRecord.
int _INDEXlookupWord(_Index* index, int kind, const char* text, _IndexQuery** out, int exact);
// Counts one vocabulary expansion (a wildcard pattern or an attribute comparison) of a query evaluation;
// false, with the evaluation aborted and message 6386, when the evaluation has made all it may.
bool _INDEXspendExpansion(_Index* index);
// Maps the opened vocabulary into memory when it can (else it is read through its stream); unmaps it.
void _INDEXmapVocab(_Index* index);
void _INDEXunmapVocab(_Index* index);
// The vocabulary walk's place, and a return to it (after lookups made during a walk); false on failure.
long _INDEXvocabTell(_Index* index);
bool _INDEXvocabSeek(_Index* index, long at);
// Every vocabulary word of the kind matching the wildcard pattern, looked up and united.
int _INDEXregex(_Index* index, int kind, const char* pattern, _IndexQuery** out);
// The union of all the lists (released; the vector is emptied): sorted together, equal hits kept once, the
// counts of one element added in a frequency index. Null for no lists or when memory is short (6006).
_IndexQuery* _INDEXuniteAll(_Index* index, std::vector<_IndexQuery*>& lists);
// Whether a word of a query holds the substitute character (STR_FROM_LOCALE_BEYOND), which stands for a
// character beyond the single-byte code set of the books, such as one typed in a UTF-8 locale: such a word
// is absent from every index, as an unknown word is, even from one whose book holds that byte in a word.
bool _INDEXbeyondCodeset(const char* word);
// Looks a text up as kind, by wildcard search when it holds a wildcard character; a word that holds the
// substitute character is absent (-1).
int _INDEXlookupAny(_Index* index, int kind, const char* text, _IndexQuery** out);

// ---------------------------------------------------------------------------------------------------------
// Merge operators (indexmerge.cpp). Inputs and results are hit lists in ascending order; null stands for
// an empty list.

long _INDEXmergeUnion(_Index* index, const _IndexHit* a, long na, const _IndexHit* b, long nb, _IndexHit** out);
_IndexQuery* _INDEXqueryMergeOr(_Index* index, _IndexQuery* q, _IndexQuery* r, int* flags, int freeInputs);
_IndexQuery* _INDEXqueryMergeSubtract(_Index* index, _IndexQuery* q, _IndexQuery* r, int* flags, int freeInputs);
_IndexQuery* _INDEXqueryMergeIntersect(_Index* index, _IndexQuery* q, _IndexQuery* r, int exact, int* flags,
                                       int freeInputs);
_IndexQuery* _INDEXqueryMergeFrequency(_Index* index, _IndexQuery* q, _IndexQuery* r, int type, int* flags);
_IndexQuery* _INDEXqueryMergeContain(_Index* index, _IndexQuery* q, _IndexQuery* r, int negate, int* flags,
                                     int freeInputs);
// Containing over the bare element ids of the inner hits (ascending), as read by _INDEXreadElements: the
// same walk and result as _INDEXqueryMergeContain; r is released.
_IndexQuery* _INDEXqueryMergeContainElements(_Index* index, const uint32_t* elements, long count, _IndexQuery* r,
                                             int negate, int* flags);
// Containing over the hits of a word searched for in its record in place (few elements beside many hits):
// the same result as _INDEXqueryMergeContain. When the cursor meets its record out of order, null with r
// untouched and the cursor marked damaged; otherwise r is released.
_IndexQuery* _INDEXqueryMergeContainCursor(_Index* index, _IndexWordCursor* cursor, _IndexQuery* r, int negate,
                                           int* flags);
_IndexQuery* _INDEXqueryMergeInside(_Index* index, _IndexQuery* q, _IndexQuery* r, int negate, int* flags,
                                    int freeInputs);
_IndexQuery* _INDEXqueryMergeDirectly(_Index* index, _IndexQuery* q, _IndexQuery* r, int inside, int negate,
                                      int* flags);
int _INDEXqueryPossProxMatch(const _IndexHit* a, const _IndexHit* b, int distance, int mode);
_IndexQuery* _INDEXqueryMergeProximity(_Index* index, _IndexQuery* q, _IndexQuery* r, int distance, int mode,
                                       int* flags, int freeInputs, int negate);
// The hits of q (one word each) with a hit of r exactly distance positions after them: the exact mode of
// proximity, searching the longer list by position rather than walking it. Both inputs are released.
_IndexQuery* _INDEXqueryMergeExactAfter(_Index* index, _IndexQuery* q, _IndexQuery* r, int distance, int* flags);
_IndexQuery* _INDEXqueryMergeAnd(_Index* index, _IndexQuery* q, _IndexQuery* r, int negatedRight, int* flags,
                                 int freeInputs);
void _INDEXaddPuncToPhrLen(_IndexQuery* q, int bits);

// ---------------------------------------------------------------------------------------------------------
// Query language: keywords and scanner (querylex.cpp).

enum {
    LUQS_OR = 257, LUQS_AND = 258, LUQS_NOT = 259, LUQS_WITH = 260, LUQS_IN = 261, LUQS_NULL = 263,
    LUQS_WITHIN = 264, LUQS_CONTAINING = 265, LUQS_DIRECTLY = 267, LUQS_BEFORE = 268, LUQS_AFTER = 269,
    LUQS_OF = 270, LUQS_WORDS = 271, LUQS_LPAREN = 272, LUQS_RPAREN = 273, LUQS_LT = 274, LUQS_GT = 275,
    LUQS_DOTS = 277, LUQS_WORD = 278, LUQS_PUNCT = 279, LUQS_WORDPAT = 280, LUQS_PUNCTPAT = 281,
    LUQS_EQ = 284
};

// The keyword table of one data directory and locale (null: the built-in words), shared by reference
// count: every call of init takes one reference, clean gives it back.
_IndexKeywords* _INDEX_LUQSinitKeywords(const char* dataDir);
void _INDEX_LUQScleanKeywords(_IndexKeywords* keywords);
// The token of a keyword spelling (lower case), or 0.
int _INDEX_LUQSkeyword(const _IndexKeywords* keywords, const char* word);

// A scanner over one text.
struct _IndexLex {
    const unsigned char* text;
    size_t length;
    size_t pos;
    const _IndexKeywords* keywords;
};
void _INDEX_LUQSstartlex(_IndexLex* lex, const _IndexKeywords* keywords, const char* text, size_t length);
// The next token code (0 at the end) and its text.
int _index_yylex(_IndexLex* lex, std::string* text);

// ---------------------------------------------------------------------------------------------------------
// Query tree and parser (queryparse.cpp).

enum { QN_ELEMENT = 0, QN_CONDITION = 1, QN_CONTAIN = 2, QN_PROXIMITY = 3, QN_WORDS = 4, QN_BOOLEAN = 6 };
enum { QT_WORDS = 0, QT_ELEMENTS = 1, QT_CONDITION = 2 };
enum { QOP_AND = 0, QOP_OR = 1, QOP_INTERSECT = 3 };
enum { QC_CONTAINING = 0, QC_DIRECTLY_CONTAINING = 1, QC_IN = 2, QC_DIRECTLY_IN = 3 };
enum { QA_EQ = 0, QA_NULL = 3, QA_LT = 4, QA_GT = 5, QA_LE = 6, QA_GE = 7 };
enum { QD_BEFORE = 0, QD_AFTER = 1, QD_OF = 2 };

#define INDEX_MAX_SLOTS 20
#define INDEX_MAX_PUNC 15

struct _IndexSlot {
    const char* word;      // null when absent
    const char* leading;
    const char* trailing;
};

struct _IndexQNode {
    int kind;
    int type;
    bool madeFromConditions;
    int use;
    bool hasCache;
    int remaining;          // consumers still to be served from the cache
    _IndexQuery* cached;
    // element query / condition
    const char* name;
    _IndexQNode* conditions;
    int negate;
    int op;                 // condition operator, containment operator, boolean operator
    _IndexQNode* value;     // condition value: a words node of one slot or a boolean node of values
    // containment, proximity, boolean
    _IndexQNode* left;
    _IndexQNode* right;
    int distance;
    int direction;
    // words
    int count;
    _IndexSlot slots[INDEX_MAX_SLOTS];
};

// The hits of one word (a run of letters, digits and bytes of 0x80 or more, STRwordsBeyondAscii) looked up
// as a quoted term, without the processing callback and without reporting a text that does not parse;
// null when it finds nothing. For telling which encoding a book is written in (INDEXchooseForm, the
// collection index's per-book choice). asSpelled: its spelling alone, whatever the accent options, as
// a book holds the bytes of the text typed in the locale only when its own text is in that encoding
// (the spellings that strip to the same letters would take a UTF-8 lead byte read as ISO 8859-1, "â",
// for a plain letter).
_IndexQuery* _INDEXprobeWord(_Index* index, const std::string& word, bool asSpelled);
// Given how many of the probed words of a text's two forms a book holds ([0] the text as typed, probed as
// spelled, [1] its ISO 8859-1 form), whether the book is searched with the second form: unless the book
// holds more of the typed form's, it is an ISO 8859-1 book, searched as the "C" locale would search it.
bool _INDEXsecondFormWins(const int found[2]);

// Parses text with the keywords; the tree (valid until the next parse or _INDEX_LUQScleanup), or null. The
// containment type errors (16, 32) are stored into *flags; *elementResult is 1 for an element result.
// Words are lower-cased; in code set 8 (Shift-JIS) or 10 (EUC-JP) double-byte characters are left as they are.
_IndexQNode* _INDEX_LUQSparse(const _IndexKeywords* keywords, const char* text, int* flags, int* elementResult,
                              int codeset = 0);
void _INDEX_LUQScleanup();
// Why the last _INDEX_LUQSparse gave no tree: a reason (INDEX_PARSE_*) and, for the reasons found at one
// place of the text, the text from the token at which reading stopped (the empty string at its end).
enum {
    INDEX_PARSE_SYNTAX = 0,  // a token that cannot stand where it is, or the text ends too early
    INDEX_PARSE_KEYWORD,     // a keyword (or, in, ...) that cannot stand where it is
    INDEX_PARSE_NOTHING,     // the text holds nothing to look for
    INDEX_PARSE_TOO_BIG,     // too many words in a phrase, tokens or nodes, or nesting too deep
    INDEX_PARSE_KINDS,       // "and", "or" or "within" joins word results and element results
    INDEX_PARSE_CONTAINING,  // "containing" without an element query on its left
    INDEX_PARSE_INSIDE,      // "in" without an element query on its right
    INDEX_PARSE_NOT,         // "not" before a phrase where it cannot apply
    INDEX_PARSE_PHRASE       // a phrase of more words than a words node holds (INDEX_MAX_SLOTS - 1)
};
struct _IndexParseProblem {
    int reason = INDEX_PARSE_SYNTAX;
    std::string at;
    // INDEX_PARSE_KEYWORD: the keyword as typed, and the phrase around it that quotes would make a search
    // for the words themselves.
    std::string keyword;
    std::string phrase;
};
const _IndexParseProblem& _INDEX_LUQSproblem();
// Records why a query text was refused before it was parsed (message number and its formatted text), for
// INDEXinqParseProblem.
void _INDEXnoteRefusedQuery(int number, const char* text);
// The text of catalogue message `number` of a package formatted with its arguments, as the error module
// would report it.
std::string _INDEXmessageText(_Err* package, int number, ...);
// Every node of the current tree (evaluation frees cached results left over).
const std::vector<_IndexQNode*>& _INDEX_LUQSnodes();
// A readable form of a tree, one line per node, for tests and the query tool.
std::string _INDEX_LUQSdump(const _IndexQNode* node);

// ---------------------------------------------------------------------------------------------------------
// Evaluation (queryeval.cpp).

_IndexQuery* _INDEXevalQuery(_Index* index, _IndexQNode* node, int* flags);
// The map of an element list in evaluation form (made once and kept with the list); null when the list's
// elements repeat or nest, or its ids span too wide a range to map.
const _IndexElementMap* _INDEXelementMap(_Index* index, _IndexQuery* list);
// Evaluates node as sets of the elements of one type when it is a combination of element queries of that
// type without conditions, "containing" a plain word, "and" and "or", and it has an "and", an "or" or a
// "containing" nested in another: true, with the result in *out (the general evaluation's hits and flags).
// False when the general evaluation is to take it (nothing is changed then but processing steps counted).
bool _INDEXelementSets(_Index* index, _IndexQNode* node, int* flags, _IndexQuery** out);

#endif
