// The building half of the full-text index: accumulation of postings in memory, sorted run files when a
// memory limit is passed, a flush log, and the merge that writes the finished "index.dat" and
// "vocab.dat" that the index reader (engine/index.h) opens.
//
// Layout written (shared with the reader):
// - index.dat: a record base; key = kind byte + text. Kinds 1 (word, lower-cased), 2 ("name=value"),
//   3 (element type, lower-cased; the value is the element's span), 4 ("WRAP", "STRING"), 8 and 9
//   (punctuation before and after a word), 11 (a word without accents). A key's postings are sorted by
//   element id, then position, and grouped by the bytes their id needs: group k (0..3) is a 4-byte count
//   and its entries of k + 1 id bytes and 2 value bytes, big-endian; groups after the highest used one are
//   left out. A key of one posting whose value is not 0 keeps it inline in its node (first value the
//   position, second the element id); a key without postings has a record without data.
// - vocab.dat: one line per key: key bytes, NUL, number of postings in decimal, newline, in key order.
// - "WRAP" marks: word positions are stored in 15 bits; when a word's position reaches the next multiple of
//   32,768 a mark (element, 0) is added, and the reader adds 0x8000 for every mark passed. Positions count
//   per book: INDEXresetWrap starts the marks again for the next book.
//
// Choices of this writer:
// - The reader's _Index carries no building state, so the writer has its own handle, _IndexBuild, made by
//   INDEXnewBuild and released by INDEXdestroy(_IndexBuild*).
// - Keys are cut to 255 bytes (kind byte included) when they are added, at a character boundary of the
//   code set given by INDEXsetCodeset, and a CR or LF inside a key becomes a blank, so that vocabulary and
//   run lines hold one key each.
// - Punctuation (kinds 8 and 9) shares the word positions, so it adds a wrap mark too when it is the first
//   to reach one.
// - Postings of one key are sorted by (id, value) when a run is written, and runs are merged per key by
//   (id, value); word positions (kinds 1, 8, 9) keep only 15 bits in a run, so for them equal ids stay in
//   run order (the order of their positions).
// - The informational messages (382 to 389) can be silenced with INDEXsetInformational.
// - The memory counted against the limit is 16 bytes a posting, the words with their keys, and the word
//   table; the posting array is kept from run to run, so a build holds at most about twice the limit.
#ifndef TAVORIN_INDEXER_INDEXBUILD_H
#define TAVORIN_INDEXER_INDEXBUILD_H

struct _IndexBuild;

// Kinds accepted by INDEXaddWord besides the stored ones: 5 a word entered into the vocabulary without a
// posting, 6 a word with a count (stored as 1), 7 an element type with a count (stored as 3).
enum {
    INDEX_ADD_WORD = 1,
    INDEX_ADD_ATTR = 2,
    INDEX_ADD_ELEMENT = 3,
    INDEX_ADD_SPECIAL = 4,
    INDEX_ADD_VOCAB_ONLY = 5,
    INDEX_ADD_COUNTED_WORD = 6,
    INDEX_ADD_COUNTED_ELEMENT = 7,
    INDEX_ADD_LEADING = 8,
    INDEX_ADD_TRAILING = 9
};

// Longest key (kind byte and text) in bytes.
#define INDEX_MAX_KEY 255
// Default memory limit in bytes.
#define INDEX_DEFAULT_MEMORY 2097152L

// A handle for building an index in the existing directory dir, with the locale's "accents" table when
// there is one. Null when dir is not a directory or memory is short.
_IndexBuild* INDEXnewBuild(const char* dir);
// The same for the directory dir relative to a folder held open (AT_FDCWD: the working folder), which must
// stay open as long as the handle: every file of the build is made, opened, renamed and removed in it.
// shown names the directory in messages and in the flush log.
_IndexBuild* INDEXnewBuildAt(int folder, const char* dir, const char* shown);
// Frees the handle (an unfinished build leaves its files as they are). -1 for null, else 0.
int INDEXdestroy(_IndexBuild* index);
// Removes every file of the index directory; 0, or -1.
int INDEXdelete(_IndexBuild* index);
// 1 when the handle is valid, else error 6503 and 0.
int INDEXsanity(_IndexBuild* index);

// Fresh: removes the files of the index and creates a new flush log (0, -1 when the log cannot be made).
// Not fresh: reopens the flush log (a missing one is created anew: 0, or 6389 and -1) and reads its last
// state: -1 when it cannot be read, -2 when the last entry was a merge, 1 when the last element or value
// is non-zero (returned through the pointers), 2 otherwise.
int INDEXstart(_IndexBuild* index, int fresh, long* lastElement, long* lastValue);
// 0 added, 1 filtered out (stop list, go list, null word), -1 on exhausted memory or a failed flush.
int INDEXaddWord(_IndexBuild* index, const char* word, int kind, long id, long value);
// Code set of the text (OS_CODESET_SJIS or OS_CODESET_EUC; anything else: single-byte): a key cut to
// INDEX_MAX_KEY bytes then ends before a double-byte character that does not fit whole.
void INDEXsetCodeset(_IndexBuild* index, int codeset);
// Word positions of the next book count from the start again: its wrap marks begin at 32,768.
void INDEXresetWrap(_IndexBuild* index);
// Word lists of lower-cased words, one a line: stop words get no postings (and are entered into the
// vocabulary), with a go list only its words get postings. The number of words, or -1 (2380 / 2381 when
// the file cannot be opened).
int INDEXbuildStopListTable(_IndexBuild* index, const char* path);
int INDEXbuildGoListTable(_IndexBuild* index, const char* path);
// Accepted only for values above 50,000.
void INDEXsetMemoryLimit(_IndexBuild* index, long bytes);
// The bytes held by the words in memory (0 for no index); *limit receives the limit.
long INDEXinqMemory(_IndexBuild* index, long* used, long* limit);
// Off: messages 382 to 389 are not reported.
void INDEXsetInformational(_IndexBuild* index, int on);
// The number of runs written so far.
int INDEXinqRuns(_IndexBuild* index);
// Writes the finished index.dat and vocab.dat (from memory, or by merging the runs), removes the runs and
// closes the flush log with its DONE line. 0, or -1 when a step fails.
int INDEXend(_IndexBuild* index);

// Names of the index files: 0 "vocab.dat", 1 "vocab.%d", 2 "vocab.bwd", 3 "vocab.a", 4 "index.dat",
// 5 "index.%d", 6 "index.log", with the directory in front; n must be 1..999 for the numbered kinds (else
// error 6391 and an empty name).
const char* _INDEXfilename(_IndexBuild* index, int kind, int n);

#endif
