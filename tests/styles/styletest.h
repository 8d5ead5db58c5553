// Test support of the style-sheet tests: error capture, evaluation helpers and small books built in code.
#ifndef TAVORIN_TESTS_STYLETEST_H
#define TAVORIN_TESTS_STYLETEST_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/err.h"
#include "common/testfiles.h"
#include "base/os.h"
#include "engine/et.h"
#include "engine/etwrite.h"
#include "styles/script.h"

namespace styletest {

// Numbers of the messages reported since the last clear.
inline std::vector<int>& errors() {
    static std::vector<int> list;
    return list;
}
// Texts of every report since the last clear, numbered or not.
inline std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
}
inline void init() {
    static bool done = false;
    if (done) return;
    done = true;
    OSinitData(TAVORIN_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    ERRrouteErrors(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, [](void*, const char* package, const char* text, int number) {
        if (package && number) errors().push_back(number);
        if (package && text) messages().push_back(text);
    }, nullptr);
}
inline bool reported(int number) {
    for (int n : errors())
        if (n == number) return true;
    return false;
}

// Evaluates a script without a book.
inline std::string eval(const std::string& text) {
    init();
    return SCRIPTevaluate(nullptr, nullptr, nullptr, 0, text.c_str());
}

// A fresh directory under the working directory, named after the running test.
inline std::string scratch(const std::string& name) {
    char cwd[1024];
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(getcwd(cwd, sizeof cwd)) + "/" + (t ? std::string(t->test_suite_name()) + "." +
                                                                        t->name() + "/" : std::string()) + name;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    // The test's own folder goes when the test passes.
    if (t) AddScratchDir(std::string(cwd) + "/" + t->test_suite_name() + "." + t->name());
    return dir;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Writes the tree as book "book" of a new collection and opens it.
inline _Et* openTree(_EtwTree* tree, const std::string& dbase) {
    EtwOptions o{};
    if (!ETWwriteBook(tree, dbase.c_str(), "book", &o)) return nullptr;
    return ETnew(dbase.c_str(), "book");
}

}  // namespace styletest

#endif
