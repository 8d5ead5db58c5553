// Quitting the reader saves every open note first. A program of its own: each quit runs in a child
// process, which the quit ends, and the child must not share a display connection with this process (the
// toolkit keeps a process's connections), so this process never opens one.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>

#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "reader/bwin.h"
#include "support/bklguitest.h"
#include "support/notewindows.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

using namespace notewindows;

// Quitting the reader (closing the library window, or Quit and Continue) saves every open note first.
// Each runs in a process of its own, which the quit ends.
TEST(BklNoteQuit, QuittingSavesWhatTheNotesHold) {
    bklguitest::SampleCollection();
    for (bool question : {false, true}) {
        SCOPED_TRACE(question ? "Quit > Continue" : "library window closed");
        std::string home = MakeScratchDir("notequit");
        int status = RunInChild(
            [&]() -> int {
                Reader r(home);
                if (!r.c || BKLcreateMainWindow(r.c, nullptr, nullptr, bklguitest::SampleCollection().c_str(),
                                                nullptr, nullptr) != 0 ||
                    BKLmapMainWindow(r.c) != 0)
                    return 9;
                if (int failed = OpenTwoNotes(r, home)) return failed;
                Bwin* library = BKLinqDefaultColWin(r.c);
                r.until([&] { return Viewable(library->shellWidget); });
                if (question) {
                    _BKLhandleBwin(library, BWIN_COMMAND, nullptr, (void*)4, nullptr);
                    if (!r.until([&] { return bklguitest::DialogShown(r.c, BKL_DIALOG_QUESTION); })) return 20;
                    Dialog* ask = (Dialog*)r.c->dialogs[BKL_DIALOG_QUESTION];
                    int bx, by;
                    Middle(ask->okButton, &bx, &by);
                    Click(r.pg()->display, bx, by);
                } else {
                    SendDeleteWindow(XtWindow(library->shellWidget));
                }
                // The reader ends in here.
                r.until([] { return false; });
                return 21;
            },
            100);
        EXPECT_EQ(status, 0);
        ExpectTyped(home);
    }
}

}  // namespace
