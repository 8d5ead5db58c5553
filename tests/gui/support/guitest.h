// Helpers of the GUI framework tests: process start-up with the source data directory, and a recorder of
// the numbered messages reported through the error module.
#ifndef TAVORIN_TESTS_GUI_GUITEST_H
#define TAVORIN_TESTS_GUI_GUITEST_H

#include <string>
#include <vector>

#include "base/err.h"
#include "base/os.h"
#include "base/strtab.h"
#include "common/testfiles.h"
#include "xserver.h"

inline std::string DataDir() { return TAVORIN_DATA_DIR; }

// Numbers and texts of every report made while it is installed.
struct MessageLog {
    struct Entry {
        int number;
        std::string text;
    };
    std::vector<Entry> entries;
    MessageLog() { ERRsetMessageCallback(nullptr, &MessageLog::Callback, this); }
    ~MessageLog() { ERRsetMessageCallback(nullptr, nullptr, nullptr); }
    static void Callback(void* data, const char*, const char* text, int number) {
        ((MessageLog*)data)->entries.push_back({number, text ? text : ""});
    }
    int Count(int number) const {
        int n = 0;
        for (const Entry& e : entries) n += e.number == number;
        return n;
    }
    std::string Text(int number) const {
        for (const Entry& e : entries)
            if (e.number == number) return e.text;
        return "";
    }
};

// OSinit and the data directory of the source tree, once per process.
inline void InitBase() {
    static bool done = false;
    if (done) return;
    done = true;
    OSinit(0);
    OSinitData(TAVORIN_DATA_DIR);
    ERRrouteErrors(nullptr, nullptr);
}

#endif
