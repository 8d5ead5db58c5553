// Helpers of the views' tests without a display.
#include "support/viewstest.h"

#include "base/err.h"
#include "base/os.h"

// One function-local list, built on first call, shared by the message callback and the tests that
// read or clear it.
std::vector<int>& ViewsTestReported() {
    static std::vector<int> list;
    return list;
}

void ViewsTestInit() {
    // Later calls return at once, so start-up and the callback are set only once per process.
    static bool done = false;
    if (done) return;
    done = true;
    OSinitData(TAVORIN_DATA_DIR);
    ERRsetLookupFile(nullptr, nullptr);
    ERRrouteErrors(nullptr, nullptr);
    ERRsetMessageCallback(nullptr, [](void*, const char* package, const char*, int number) {
        // Only messages with a package and a nonzero number are recorded.
        if (package && number) ViewsTestReported().push_back(number);
    }, nullptr);
}

int ViewsTestCount(int number) {
    int n = 0;
    for (int r : ViewsTestReported()) n += r == number;
    return n;
}
