// Helpers of the index tests.
#ifndef TAVORIN_TESTS_INDEXER_BOOKTEXT_H
#define TAVORIN_TESTS_INDEXER_BOOKTEXT_H

#include <map>
#include <string>

// Alphanumeric words (lower-cased) of the character data that onsgmls reports for the document, whose DTD
// lies in collection/ents, with their counts; escapes are blanks and SDATA references separate words (the
// book keeps them as elements of their own).
std::map<std::string, long> OnsgmlsWords(const std::string& collection, const std::string& document);
// The lines of a vocab.dat file: key (kind byte and text) -> count.
std::map<std::string, long> Vocabulary(const std::string& path);

#endif
