// Helpers of the toolkit tests: the sample library, contexts in scratch folders and a message recorder.
#ifndef TAVORIN_TESTS_BKL_BKLTEST_H
#define TAVORIN_TESTS_BKL_BKLTEST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "bkl/bkl.h"
#include "common/testfiles.h"

inline std::string SamplesDir() { return std::string(TAVORIN_BINARY_DIR) + "/samples"; }
inline std::string DataDir() { return TAVORIN_DATA_DIR; }
inline std::string ToolPath(const char* name) {
    return std::string(TAVORIN_BINARY_DIR) + "/tools/" + name + "/" + name;
}

struct Message {
    _BklContext* context;
    std::string text;
    int number;
};

// Records what an error callback receives.
struct Recorder {
    std::vector<Message> messages;
    static int Callback(_BklContext* c, void* client, intptr_t text, intptr_t number, intptr_t, intptr_t) {
        ((Recorder*)client)->messages.push_back({c, (const char*)text, (int)number});
        return 0;
    }
    bool Has(int number) const {
        for (const Message& m : messages)
            if (m.number == number) return true;
        return false;
    }
    int Count(int number) const {
        int n = 0;
        for (const Message& m : messages) n += m.number == number;
        return n;
    }
};

// A context without a display whose private and public folders lie in a fresh scratch folder.
inline _BklContext* NewContext(const std::string& name, std::string* scratch = nullptr) {
    std::string dir = MakeScratchDir(name);
    if (scratch) *scratch = dir;
    return BKLnewContextServer(DataDir().c_str(), (dir + "/private").c_str(), (dir + "/public").c_str(), 0);
}


#endif
