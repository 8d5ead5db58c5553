// Reading printed PostScript jobs back as text, for comparison with a book's element text.
#ifndef TAVORIN_TESTS_BKLGUI_PSREADBACK_H
#define TAVORIN_TESTS_BKLGUI_PSREADBACK_H

#include <string>
#include <vector>

// The text without white space, minus signs read as hyphens: ghostscript joins some lines without a space.
std::string Squeeze(const std::string& s);
// Ghostscript's reading of a job (squeezed), without the lines that are only a page number.
std::string ReadBack(const std::string& ps);
// Ghostscript's reading of a job line by line, runs of white space made one space, page numbers left out.
std::vector<std::string> ReadBackLines(const std::string& ps);

#endif
