// Toolkit contexts made and destroyed in turn in one process, each with a book open in a mapped view: the
// display connection of the first stays for the next (Motif keeps per-display state, fonts among it, that
// a connection opened anew at the same address would meet after the first was closed). Also run under
// Valgrind.
#include "gui/support/guitest.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/views.h"
#include "gui/gui.h"
#include "support/bklguitest.h"
#include "views/browser.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

// How many contexts are made: 100, or the number in TAVORIN_CONTEXT_ROUNDS (the Valgrind run makes fewer).
int Rounds() {
    const char* n = getenv("TAVORIN_CONTEXT_ROUNDS");
    return n && atoi(n) > 0 ? atoi(n) : 100;
}

// Rounds of the Valgrind run: two (a context after a destroyed one), since a round takes seconds under
// Valgrind and many times that on a loaded machine. (The full hundred: the
// command below by hand, with TAVORIN_CONTEXT_ROUNDS=100.)
const int kValgrindRounds = 2;

}  // namespace

TEST(BklContexts, ManyInTurnEachWithABookInAView) {
    Display* first = nullptr;
    int rounds = Rounds();
    for (int i = 0; i < rounds; i++) {
        SCOPED_TRACE(i);
        bklguitest::Context x;
        ASSERT_NE(x.c, nullptr);
        _BklBook* b = x.open(BKL_OPEN_VIEW | BKL_OPEN_CONTENTS);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->activeView, nullptr);
        _BklViewRec* v = _BKLviewRec(b->activeView);
        ASSERT_EQ(BKLmapView(b->activeView), 0);
        ASSERT_TRUE(
            DispatchUntil(x.pg()->display, x.pg()->appContext, [&] { return Viewable(v->textPane->widget); }));
        x.drain();
        // The view laid its text out: its top element is inside the book.
        EXPECT_GT(v->textPane->topRecord.element, 0u);
        // One connection for the whole process.
        if (!first) first = x.pg()->display;
        EXPECT_EQ(x.pg()->display, first);
    }
}

// The same rounds (fewer: Valgrind is slow) under Valgrind: no memory error.
TEST(BklContexts, InTurnUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build runs the rounds under its own checker, not Valgrind";
#endif
    int found = -1;
    RunCommand("command -v valgrind >/dev/null", &found);
    if (found != 0) GTEST_SKIP() << "valgrind is installed by scripts/install-deps";
    std::string source = TAVORIN_SOURCE_DIR;
    std::string dir = MakeScratchDir("contexts-valgrind");
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    int status = -1;
    RunCommand("TAVORIN_CONTEXT_ROUNDS=" + std::to_string(kValgrindRounds) +
                   " valgrind -q --error-exitcode=9 --suppressions='" + source + "/tests/bklgui/fixtures/motif.supp' '" +
                   self +
                   "' --gtest_filter=BklContexts.ManyInTurnEachWithABookInAView >'" + dir + "/out.txt' 2>'" + dir +
                   "/valgrind.txt'",
               &status);
    EXPECT_EQ(status, 0) << ReadFile(dir + "/valgrind.txt") << ReadFile(dir + "/out.txt");
    EXPECT_NE(ReadFile(dir + "/out.txt").find("[  PASSED  ] 1 test"), std::string::npos) << ReadFile(dir + "/out.txt");
}
