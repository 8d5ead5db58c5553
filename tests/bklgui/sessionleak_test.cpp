// The reader's long sessions, checked for leaks: a book opened with its window, looked up, printed and
// closed, a few times over, and the context destroyed. The sanitizer build runs every other test with leak
// detection off (the programs tests start end without freeing everything); this one runs that session in a
// child process of its own with leak detection on, so that memory a session step forgets is found. In a
// build without the sanitizer the child runs the same session, whose failures are still failures.
#include "gui/support/guitest.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/views.h"
#include "support/bklguitest.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

const char* kChildFlag = "TAVORIN_LEAK_SESSION";

// The session itself, run in the child.
void Session() {
    std::string collection = bklguitest::SampleCollectionWithPrintSheet();
    std::string out = MakeScratchDir("session") + "/session.ps";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        bklguitest::Context x;
        ASSERT_NE(x.c, nullptr);
        _BklBook* b = BKLnewBook(x.c, collection.c_str(), "manual", nullptr, nullptr, BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        ASSERT_NE(b, nullptr);
        _BklView* v = b->activeView;
        ASSERT_NE(v, nullptr);
        BKLmapView(v);
        x.drain();
        ASSERT_EQ(BKLperformViewQuery(v, "book or index"), 0);
        x.drain();
        EXPECT_NE(BKLinqViewQuery(v), nullptr);
        BKLsetOption(x.c, 0, out.c_str());
        _BklPrint* p = BKLnewPrintContext(b, "print", nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(BKLprintElement(p, 1), 0);
        BKLdestroyPrintContext(p);
        x.drain();
        EXPECT_NE(ReadFile(out).find("%!PS"), std::string::npos);
        EXPECT_EQ(BKLdestroyBook(b), 0);
        x.drain();
    }
}

}  // namespace

// Runs the session in a child with leak detection on (Debian's Xt and Motif have no frame pointers, hence
// the slow unwinding; the two suppressions are of what a full teardown of a widget tree leaves in Xt).
TEST(BklSessionLeaks, OpenLookUpPrintAndCloseLeaveNothingBehind) {
    if (getenv(kChildFlag)) {
        Session();
        return;
    }
    std::string dir = MakeScratchDir("leaks");
    std::string suppressions = dir + "/lsan.supp";
    WriteFile(suppressions, "leak:XtDisownSelection\nleak:XtAllocateGC\n");
    std::string log = dir + "/child.err";
    std::string command = std::string("env ") + kChildFlag +
                          "=1 ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0 "
                          "LSAN_OPTIONS=suppressions=" + suppressions + " /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=BklSessionLeaks.OpenLookUpPrintAndCloseLeaveNothingBehind > '" +
                          dir + "/child.out' 2> '" + log + "'";
    int status = system(command.c_str());
    std::string out = ReadFile(dir + "/child.out"), err = ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << out << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}
