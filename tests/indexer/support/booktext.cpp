// Helpers of the index tests: the words of a document as onsgmls reports them, and vocabulary files.
#include "support/booktext.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/testfiles.h"

// Runs onsgmls with the collection's ents folder passed to -D and throws its error output away.
// Only output lines that begin with '-' (character data) add words; any other line is skipped.
std::map<std::string, long> OnsgmlsWords(const std::string& collection, const std::string& document) {
    std::string out = RunCommand("onsgmls -D " + collection + "/ents " + document + " 2>/dev/null");
    std::map<std::string, long> words;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // A last line without a newline still counts; pos then becomes size + 1, which ends the
        // loop.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line[0] != '-') continue;
        std::string text;
        for (size_t i = 1; i < line.size(); i++) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[i + 1];
                // For an SDATA reference, i moves to the second bar of the closing pair, so the
                // loop's own i++ steps past it. With no closing pair, the rest of the line is
                // dropped.
                if (c == '|') {  // \|[name]\| : an SDATA reference
                    size_t end = line.find("\\|", i + 2);
                    i = end == std::string::npos ? line.size() : end + 1;
                } else if (c == '#') {  // \#n; : a character number
                    size_t end = line.find(';', i);
                    i = end == std::string::npos ? line.size() : end;
                } else {
                    i++;
                }
                text += ' ';
                continue;
            }
            text += line[i];
        }
        std::string w;
        // Running to i == size with a blank flushes the last word. For example, "Ab-c" counts "ab"
        // once and "c" once.
        for (size_t i = 0; i <= text.size(); i++) {
            unsigned char c = i < text.size() ? (unsigned char)text[i] : ' ';
            if (isalnum(c)) {
                w += (char)tolower(c);
            } else {
                if (!w.empty()) words[w]++;
                w.clear();
            }
        }
    }
    return words;
}

// Each record is a key, a NUL, a decimal count and a newline; the key may itself hold newlines.
// Reading stops at the first record that is not complete. A repeated key keeps its last count.
std::map<std::string, long> Vocabulary(const std::string& path) {
    std::string text = ReadFile(path);
    std::map<std::string, long> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nul = text.find('\0', pos), nl = text.find('\n', nul);
        if (nul == std::string::npos || nl == std::string::npos) break;
        out[text.substr(pos, nul - pos)] = atol(text.substr(nul + 1, nl - nul - 1).c_str());
        pos = nl + 1;
    }
    return out;
}

