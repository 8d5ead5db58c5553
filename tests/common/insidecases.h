// Searches inside an element of the sample library, as every road that restricts a search to an element
// (the library window's Inside, the toolkit's library queries on the element index, the web's query text
// with "in <...>") must count them: the same hits per book as the book's own full-text index finds. The
// collection index counts some of them itself; the others (punctuation, phrases, "and", element queries)
// it must leave to each book's own index, also where it finds nothing at all itself.
#ifndef TAVORIN_TESTS_INSIDECASES_H
#define TAVORIN_TESTS_INSIDECASES_H

#include <string>
#include <vector>

#include "common/ownindex.h"

struct InsideCase {
    const char* text;       // what the reader types
    bool collectionCounts;  // the collection's element index counts it exactly itself
};

// The element of the sample library's collection index that the searches are restricted to.
inline const char* InsideElement() { return "section"; }

inline const std::vector<InsideCase>& InsideCases() {
    static const std::vector<InsideCase> cases = {
        {"coast", true},
        {"harbour or coast", true},
        {"coast,", false},            // a word with punctuation
        {"sea.", false},
        {",", false},                 // punctuation alone
        {"the coast", false},         // a phrase
        {"harbour and coast", false},
        {"<title>", false},           // an element query
        {"<p> containing harbour", false},
    };
    return cases;
}

// The query text of a search inside an element, as the library window makes it.
inline std::string InsideText(const std::string& text, const std::string& element) {
    return "(" + text + ") inside <" + element + ">";
}

// The hits of a search inside the element on a book's own index (-1 when the book or its index does not
// open).
inline long InsideOwnCount(const std::string& collection, const std::string& book, const std::string& text,
                           const std::string& element, const char* dataDir) {
    return OwnIndexCount(collection, book, InsideText(text, element), dataDir);
}

#endif
