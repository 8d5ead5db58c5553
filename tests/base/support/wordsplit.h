// Test support for the word parser: a printable record of everything a run of the parser gives out, the
// single-byte hooks installed behind plain calls (so that the parser's general hook loop does the work), and
// a seeded corpus of texts made of the characters that decide where words and punctuation end.
#ifndef TAVORIN_TESTS_BASE_WORDSPLIT_H
#define TAVORIN_TESTS_BASE_WORDSPLIT_H

#include <stdint.h>

#include <string>
#include <vector>

// Splits text with the installed parser until it answers null, with outputs of wordSize and puncSize bytes
// (0: no buffers given) and the kind asked for. Each segment is written as "@offset kind before|word|after "
// with bytes outside printable ASCII (and the separators) as \xHH; a final "#" notes that a further call
// with null also answered null. "#overrun" marks a write past a size given, "#unterminated" an output left
// without its NUL ("#" never stands for itself in a text).
std::string SplitRender(const char* text, int wordSize, int puncSize);

// Installs the single-byte hooks (those of code set 1), each wrapped in a function of its own.
void InstallWrappedSingleByteHooks();

// count texts from a seeded generator: words, digits, apostrophes, hyphens, entity-like runs, spaces of every
// kind, punctuation, bytes above 0x7F alone and as UTF-8 sequences, runs of up to maxLength bytes.
std::vector<std::string> WordsCorpus(uint64_t seed, int count, int maxLength);

#endif
