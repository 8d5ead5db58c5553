// Word parser: splits a text into words, each with the punctuation before and after it, through four
// replaceable hooks. UTILsetWordParser installs the hooks for single-byte text or for Shift-JIS text with one
// of several word-forming algorithms for Japanese. The parser keeps its position between calls, as strtok
// does.
#ifndef TAVORIN_BASE_WORDS_H
#define TAVORIN_BASE_WORDS_H

// A hook advances the text position it is given.
typedef void (*UtilWordHook)(const char** position);
// The word scanner also returns where the next call is to continue (the position it leaves, or, for
// overlapping words, an earlier one) and stores the word's kind when asked.
typedef const char* (*UtilScanHook)(const char** position, int* kind);

// The installed hooks (the single-byte ones at start). UTILbeforePunc and UTILafterPunc may be null.
extern UtilWordHook UTILdiscardPrefix;  // skips what lies before a word and its leading punctuation
extern UtilWordHook UTILbeforePunc;     // skips the punctuation before the word
extern UtilScanHook UTILscanWord;       // skips the word
extern UtilWordHook UTILafterPunc;      // skips the punctuation after the word

// Code sets 0 and 1 install the single-byte hooks; code set 8 the Shift-JIS hooks with the word scanner of
// the algorithm (0, 1 and 4 basic, 2 overlapping pairs of hiragana and kanji, 3 runs of hiragana). An
// unknown algorithm installs the other three hooks and reports "Unknown algorithm"; an unknown code set
// reports "Unknown codeset" and changes nothing (both on standard error).
void UTILsetWordParser(int codeset, int algorithm);

// The next word of text (null: go on where the previous call stopped): returns the start of the segment
// found (its leading punctuation, then the word), or null when no word is left. The word, the punctuation
// before and after it (single-byte spaces removed) and the word's kind are stored in the outputs that are
// given; word holds wordSize bytes, before and after puncSize bytes each, and longer texts are cut.
const char* UTILgetNextWordAndPunc(const char* text, char* word, int wordSize, char* before, char* after,
                                   int puncSize, int* kind);
// The number of words of text (this resets the parser's saved position).
int UTILgetWordCount(const char* text);
// Runs the word scanner from the start of text and returns the position of the word's last character; text
// itself when no word starts there.
const char* UTILfindWordEnd(const char* text);

#endif
