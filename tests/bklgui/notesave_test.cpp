// A note's text on a private X server: what the reader typed reaches the note's file however the note's
// window ends while the reader goes on (its own Close, the window manager, its book window, the application
// closing the view, the book or the context; quitting is in notequit_test.cpp); a note whose file is not a
// regular file opens read-only, and a save that cannot be done says why, in a box and in the message log,
// once.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <Xm/Text.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/os.h"
#include "base/strpool.h"
#include "bkl/bkl.h"
#include "bkl/gui/bklgui.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/notewindows.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;
using namespace notewindows;

// The sample collection is made by the suite's set-up, so that it lasts for every test of the run.
class BklNoteSave : public testing::Test {
  protected:
    static void SetUpTestSuite() { bklguitest::SampleCollection(); }
};

// Every way a note's window ends while the reader goes on, for a new note and for one whose file held a
// text: the files hold what was typed.
TEST_F(BklNoteSave, EveryWayTheWindowEndsSavesWhatItHolds) {
    enum Ending { OWN_CLOSE, WINDOW_MANAGER, CLOSE_BOOK, BOOK_WINDOW_MANAGER, VIEW_API, BOOK_API, CONTEXT_API };
    const struct {
        const char* name;
        Ending how;
    } endings[] = {
        {"File > Close", OWN_CLOSE},
        {"window manager", WINDOW_MANAGER},
        {"File > Close Book", CLOSE_BOOK},
        {"book window closed by the window manager", BOOK_WINDOW_MANAGER},
        {"view destroyed by the application", VIEW_API},
        {"book destroyed by the application", BOOK_API},
        {"context destroyed by the application", CONTEXT_API},
    };
    for (const auto& k : endings) {
        SCOPED_TRACE(k.name);
        std::string home = MakeScratchDir("notesave");
        Reader r(home);
        ASSERT_EQ(OpenTwoNotes(r, home), 0);
        _BklViewRec* v = _BKLviewRec(r.view);
        switch (k.how) {
            case OWN_CLOSE:
                for (const char* title : {"gold", "silver"}) Reader::closeNote(r.note(title));
                break;
            case WINDOW_MANAGER:
                for (const char* title : {"gold", "silver"}) {
                    SendDeleteWindow(XtWindow(r.note(title)->shellWidget));
                    r.until([&] { return r.note(title) == nullptr; });
                }
                break;
            case CLOSE_BOOK: v->window->performMenuAction("close-book"); break;
            case BOOK_WINDOW_MANAGER:
                SendDeleteWindow(XtWindow(v->window->shellWidget));
                r.until([&] { return r.note() == nullptr; });
                break;
            case VIEW_API: BKLdestroyView(r.view); break;
            case BOOK_API: BKLdestroyBook(r.book); break;
            case CONTEXT_API:
                BKLdestroyContext(r.c);
                r.c = nullptr;
                break;
        }
        if (r.c) {
            EXPECT_EQ(r.note(), nullptr);
            r.drain();
            EXPECT_EQ(r.box(), "");
            BKLdestroyContext(r.c);
        }
        ExpectTyped(home);
    }
}

// A note whose file is not a regular file (a FIFO, a link to /dev/zero, a folder): it opens read-only with
// a box and a log line saying why, and its Close writes nothing. The same file put in place of a regular
// one while the note is open, the file removed while it is open, and a write the system refuses: the text
// is not written, and Close says why once, in a box and in the message log.
TEST_F(BklNoteSave, NoteFilesThatCannotTakeTheText) {
    std::string home = MakeScratchDir("notehostile");
    Reader r(home);
    ASSERT_NE(r.view, nullptr);
    ASSERT_NE(r.para, 0u);
    BKLmapView(r.view);
    r.drain();
    ASSERT_EQ(BKLaddAnnotationAsUser(r.view, r.para, (char*)"gold", 0, (char*)"note"), 0);
    ASSERT_NE(r.note(), nullptr);
    Reader::closeNote(r.note());
    std::string path = NoteDir(home) + "/gold.1";
    std::string logPath = _BKLinqLogPath(r.c);
    auto logLines = [&](const std::string& text) {
        std::string log = ReadFile(logPath);
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    };
    auto open = [&]() -> Edit* {
        if (BKLlaunchAnnot(r.view, r.para, "gold") != 0) return nullptr;
        Edit* e = r.note();
        if (e) r.until([&] { return Viewable(e->shellWidget); });
        return e;
    };
    for (const char* kind : kNotRegularKinds) {
        SCOPED_TRACE(kind);
        // In place before the note opens: shown read-only, the reason told, nothing written at Close.
        WriteFile(path, "kept\n");
        ReplaceWithNotRegular(path, kind);
        int before = logLines("Cannot load the note file " + path);
        Edit* e = open();
        ASSERT_NE(e, nullptr);
        std::string said = "Cannot load the note file " + path + ": it is not a regular file, and the note opens "
                           "read-only";
        EXPECT_EQ(r.box(), said + ".");
        EXPECT_EQ(logLines(said), before + 1);
        EXPECT_EQ(e->editable, 0);
        EXPECT_FALSE(XmTextGetEditable(e->textCtl->text));
        Reader::closeNote(e);
        r.drain();
        EXPECT_EQ(r.box(), "");
        RestoreFile(path);
        EXPECT_EQ(ReadFile(path), "kept\n");

        // Put in place while the note is open: Close says why, once; the thing there is left as it was.
        e = open();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->editable, 1);
        Type(e);
        ReplaceWithNotRegular(path, kind);
        said = "Cannot save the note in " + path + ": it is not a regular file";
        before = logLines(said);
        Reader::closeNote(e);
        r.drain();
        EXPECT_EQ(r.box(), said + ".");
        EXPECT_EQ(logLines(said), before + 1);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        RestoreFile(path);
        EXPECT_EQ(ReadFile(path), "kept\n");
    }

    // Removed while the note is open (its annotation deleted elsewhere): not made again, and said, once,
    // though the window manager closes the window.
    Edit* e = open();
    ASSERT_NE(e, nullptr);
    Type(e);
    ASSERT_EQ(unlink(path.c_str()), 0);
    SendDeleteWindow(XtWindow(e->shellWidget));
    r.until([&] { return r.note() == nullptr; });
    r.drain();
    std::string said = "Cannot save the note in " + path + ": the file was removed while the note was open";
    EXPECT_EQ(r.box(), said + ".");
    EXPECT_EQ(logLines(said), 1);
    EXPECT_FALSE(fs::exists(path));

    // A write the system refuses part way (a file size limit): the old text stays whole, and Close says
    // why, once (the window's end after its Close does not try again).
    WriteFile(path, "kept\n");
    e = open();
    ASSERT_NE(e, nullptr);
    std::string big(20000, 'x');
    XmTextInsert(e->textCtl->text, 0, (char*)big.c_str());
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    Reader::closeNote(e);
    setrlimit(RLIMIT_FSIZE, &old);
    r.drain();
    said = "Cannot save the note in " + path + ": " + strerror(EFBIG);
    EXPECT_EQ(r.box(), said + ".");
    EXPECT_EQ(logLines(said), 1);
    EXPECT_EQ(ReadFile(path), "kept\n");
    BKLdestroyContext(r.c);
}

}  // namespace
