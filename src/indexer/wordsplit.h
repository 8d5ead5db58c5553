// Word splitters of the index builder. Each keeps its own position between calls, as strtok does: a call
// with a text starts on it, a call with null goes on where the previous call of the same function stopped.
// Characters are classified with the global class table (punctuation and space bits).
#ifndef TAVORIN_INDEXER_WORDSPLIT_H
#define TAVORIN_INDEXER_WORDSPLIT_H

// The start of the next word (a run of characters that are neither punctuation nor space) in the text,
// its copy in word (at most size - 1 bytes, NUL-terminated) when a buffer is given; null when no word is
// left (the position is then forgotten).
const char* UTILgetNextWord(const char* text, char* word, int size);

// Splitters for double-byte text that also return the punctuation around each word. A word of double-byte
// characters is cut into single characters (first form) or into overlapping pairs of characters (second
// form); a run of single-byte characters ends before a double-byte character. The punctuation before and
// after the word is copied with its spaces removed, cut to puncSize - 1 bytes. The word buffer must hold at
// least 3 (first form) or 5 (second form) bytes, else the call fails with null. Returns the start of the
// item after skipped spaces, or null when nothing is left.
const char* UTILmbGetNextWordAndPunc(const char* text, char* word, int wordSize, char* before, char* after,
                                     int puncSize);
const char* UTILmb2charGetNextWordAndPunc(const char* text, char* word, int wordSize, char* before,
                                          char* after, int puncSize);

#endif
