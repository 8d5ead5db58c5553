// Helpers for the tokenizer tests: process set-up, capture of numbered reports, documents written into the
// scratch directory and token lists rendered as compact lines.
#ifndef TAVORIN_TESTS_ENGINE_TOK_HARNESS_H
#define TAVORIN_TESTS_ENGINE_TOK_HARNESS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "engine/tok.h"

namespace tokt {

struct Report {
    int number;
    std::string text;   // "word: message."
    std::string extra;  // the tokenizer's context lines
};

inline std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
}

inline std::vector<std::string>& severityWords() {
    static std::vector<std::string> w;
    return w;
}

inline void onMessage(void*, const char*, const char* text, int number) {
    if (!text || number == 0) return;
    for (const std::string& w : severityWords()) {
        if (!strncmp(text, (w + ":").c_str(), w.size() + 1)) {
            reports().push_back({number, text, ""});
            return;
        }
    }
    if (!reports().empty() && reports().back().number == number) reports().back().extra = text;
}

inline std::string& scratch() {
    static std::string dir;
    return dir;
}

inline void removeScratch() {
    std::error_code ec;
    if (!scratch().empty()) std::filesystem::remove_all(scratch(), ec);
}

// Once per process: a scratch directory of its own (test processes share a working directory), the data
// directory, catalogues, and reports captured instead of printed.
inline void init() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "tokXXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) {
        scratch() = std::filesystem::current_path().string();
        atexit([] {
            if (chdir("..") == 0) removeScratch();
        });
    }
    OSinit(0);
    OSinitData(TAVORIN_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
    for (int i = 3; i <= 6; i++) {
        char* word = nullptr;
        ERRlookup(nullptr, i, &word, nullptr);
        severityWords().push_back(word ? word : "");
    }
    severityWords().push_back("");
    ERRsetMessageCallback(nullptr, onMessage, nullptr);
}

inline std::vector<int> numbers() {
    std::vector<int> n;
    for (const Report& r : reports()) n.push_back(r.number);
    return n;
}

inline int count(int number) {
    int n = 0;
    for (const Report& r : reports()) n += r.number == number;
    return n;
}

inline const Report* find(int number) {
    for (const Report& r : reports())
        if (r.number == number) return &r;
    return nullptr;
}

inline void init();

inline std::string write(const std::string& name, const std::string& content) {
    init();
    FILE* f = fopen(name.c_str(), "wb");
    EXPECT_TRUE(f != nullptr) << name;
    if (f) {
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    return name;
}

struct Token {
    int type;
    std::string keyword, name, attrs, pi;
    long line;
};

enum { KW = 64, NAME = 512, ATTRS = 1024, PI = 256 };

// A tokenizer with bare element names (option 1 off), as most readers use it.
inline _Tok* make(int nameSize = NAME, int attrSize = ATTRS) {
    init();
    _Tok* t = TOKnew(KW, nameSize, attrSize, PI);
    EXPECT_TRUE(t != nullptr);
    if (t) TOKsetOption(t, 1, 0);
    return t;
}

// Reads tokens up to the end of the document (at most limit tokens).
// The buffers have exactly the sizes the tokenizer was made with, so that a write past them shows under
// the address sanitizer.
inline std::vector<Token> drain(_Tok* t, int nameSize = NAME, int attrSize = ATTRS, const char* piText = "",
                                size_t limit = 200000) {
    std::vector<Token> out;
    std::vector<char> kw(KW), name((size_t)nameSize), attrs((size_t)attrSize), pi(PI);
    for (size_t i = 0; i < limit; i++) {
        long line = -1;
        int type = TOKnextWithPI(t, kw.data(), name.data(), attrs.data(), pi.data(), piText, &line);
        out.push_back({type, kw.data(), name.data(), attrs.data(), pi.data(), line});
        if (type == TOK_EOD) break;
    }
    return out;
}

// Tokenizes text written as doc.sgm; setup runs on the tokenizer before the document is opened.
inline std::vector<Token> run(const std::string& text, const std::function<void(_Tok*)>& setup = {},
                              int nameSize = NAME, int attrSize = ATTRS) {
    reports().clear();
    write("doc.sgm", text);
    _Tok* t = make(nameSize, attrSize);
    if (!t) return {};
    if (setup) setup(t);
    std::vector<Token> out;
    if (TOKopenDocument(t, "doc.sgm")) out = drain(t, nameSize, attrSize);
    TOKdestroy(t);
    return out;
}

// One line per token: type, then the name or text in brackets, the keyword and the attribute text when
// they are not empty.
inline std::string render(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& k : tokens) {
        out += std::to_string(k.type);
        if (!k.name.empty()) out += " [" + k.name + "]";
        if (!k.keyword.empty()) out += " kw=" + k.keyword;
        if (!k.attrs.empty()) out += " {" + k.attrs + "}";
        if (!k.pi.empty()) out += " pi=" + k.pi;
        out += "\n";
    }
    return out;
}

// Tokens of the document instance only: start and end tags, data and entity references.
inline std::string content(const std::vector<Token>& tokens) {
    std::vector<Token> kept;
    for (const Token& k : tokens)
        if (k.type >= 1 && k.type <= 5) kept.push_back(k);
    return render(kept);
}

}  // namespace tokt

#endif
