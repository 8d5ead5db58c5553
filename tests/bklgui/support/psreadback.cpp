// Reading printed PostScript jobs back with ghostscript.
#include "support/psreadback.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include "common/testfiles.h"

namespace {

// Runs of white space become one space; no space at either end.
std::string Normalise(const std::string& s) {
    std::string out;
    bool space = false;
    for (unsigned char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += (char)ch;
    }
    return out;
}

}  // namespace

// The text without white space, minus signs read as hyphens: ghostscript joins some lines without a space.
std::string Squeeze(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 3, "\xE2\x88\x92") == 0) {
            out += '-';
            i += 2;
        } else if (!isspace((unsigned char)s[i])) {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> ReadBackLines(const std::string& ps) {
    int status = 0;
    std::string text = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + ps + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << text;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = Normalise(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.find_first_not_of("0123456789") == std::string::npos) continue;
        lines.push_back(line);
    }
    return lines;
}

// Ghostscript's reading of a job, without the lines that are only a page number.
std::string ReadBack(const std::string& ps) {
    int status = 0;
    std::string text = RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + ps + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << text;
    // The job's Latin-1 encoding names code 39 "quoteright", which ghostscript gives back as U+2019.
    for (size_t q; (q = text.find("\xE2\x80\x99")) != std::string::npos;) text.replace(q, 3, "'");
    std::string body;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = Normalise(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) continue;
        body += line + " ";
    }
    return Squeeze(body);
}

