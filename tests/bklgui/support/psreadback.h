// Reading printed PostScript jobs back as text, for comparison with a book's element text.
#ifndef TAVORIN_TESTS_BKLGUI_PSREADBACK_H
#define TAVORIN_TESTS_BKLGUI_PSREADBACK_H

#include <string>

// The text without white space, minus signs read as hyphens: ghostscript joins some lines without a space.
std::string Squeeze(const std::string& s);
// Ghostscript's reading of a job (squeezed), without the lines that are only a page number.
std::string ReadBack(const std::string& ps);

#endif
