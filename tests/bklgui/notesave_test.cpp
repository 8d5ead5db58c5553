// A note's text on a private X server: what the reader typed reaches the note's file however the note's
// window ends (its own Close, the window manager, its book window, the library window, Quit, the
// application closing the view, the book or the context); a note whose file is not a regular file opens
// read-only, and a save that cannot be done says why, in a box and in the message log, once.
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
#include "bkl/gui/colwin.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/views.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "gui/ctltext.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "reader/bwin.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;

const char* kTyped = "See Ezekiel 40";

// A context on its own private folder with the sample manual open in a book window, and the reader's own
// annotation kinds.
struct Reader {
    _BklContext* c = nullptr;
    _BklBook* book = nullptr;
    _BklView* view = nullptr;
    eid para = 0;
    explicit Reader(const std::string& home) {
        BKLGUIinstallHooks();
        char arg0[] = "bklgui_test";
        char* argv[] = {arg0, nullptr};
        c = BKLnewContext(1, argv, TAVORIN_DATA_DIR, nullptr, (home + "/p").c_str(), (home + "/q").c_str(), 0);
        if (!c) return;
        book = BKLnewBook(c, bklguitest::SampleCollection().c_str(), "manual", nullptr, nullptr, 0);
        if (!book) return;
        view = BKLnewView(book, "notes", nullptr, "Main", 1, nullptr, nullptr, BKL_VIEW_HISTORY);
        for (eid e = 1; view && !para && e <= ETgetLast(book->et, 1); e++) {
            char name[64];
            if ((ETgetElementType(book->et, e) & ET_TAGGED) && !strcmp(BKLgetTag(book, e, name, sizeof name), "P"))
                para = e;
        }
    }
    Pg* pg() const { return (Pg*)c->app; }
    void drain() const { Drain(pg()->display, pg()->appContext); }
    bool until(const std::function<bool()>& done) const { return DispatchUntil(pg()->display, pg()->appContext, done); }
    // The window of the open note of that title (the note record starts with it), or null; the first note
    // of any title without one.
    Edit* note(const char* title = nullptr) const {
        _BklBook* b = book && c ? BKLgetBook(c, bklguitest::SampleCollection().c_str(), "manual") : nullptr;
        if (!b || b != book || !b->annotInstances) return nullptr;
        char* key;
        void* data;
        Edit* found = nullptr;
        std::string part = title ? std::string(".") + title + "." : "";
        STRPOOLstartSeq(b->annotInstances);
        while (STRPOOLnextSeq(b->annotInstances, &key, &data))
            if (data && ((_BklExref*)data)->data && (!title || std::string(key).find(part) != std::string::npos))
                found = *(Edit**)((_BklExref*)data)->data;
        return found;
    }
    // The text of the error box, taken down; "" when none is shown.
    std::string box() const {
        Dialog* d = (Dialog*)c->dialogs[BKL_DIALOG_ERROR];
        if (!d || !d->isShown()) return "";
        std::string text = MessageBoxText(d->box);
        d->popdown();
        return text;
    }
    // The window's own File > Close.
    static void closeNote(Edit* edit) { edit->performMenuAction("close"); }
};

std::string NoteDir(const std::string& home) {
    return home + "/p/annots/" + OSgetLoginId() + "/manual";
}

void Type(Edit* edit) {
    XmTextInsert(edit->textCtl->text, XmTextGetLastPosition(edit->textCtl->text), (char*)kTyped);
}

// Two notes open with text typed into them: "gold", new (Annotations > Create Note... makes its file
// empty and opens it), and "silver", whose file held a text when it was opened. 0, or what failed.
int OpenTwoNotes(Reader& r, const std::string& home) {
    if (!r.view || !r.para) return 10;
    BKLmapView(r.view);
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"gold", 0, (char*)"note") != 0 || !r.note("gold")) return 11;
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"silver", 0, (char*)"note") != 0 || !r.note("silver"))
        return 12;
    Reader::closeNote(r.note("silver"));
    WriteFile(NoteDir(home) + "/silver.1", "Old words\n");
    if (BKLlaunchAnnot(r.view, r.para, "silver") != 0 || !r.note("silver")) return 13;
    for (const char* title : {"gold", "silver"}) {
        Edit* edit = r.note(title);
        if (!r.until([&] { return Viewable(edit->shellWidget); })) return 14;
        Type(edit);
    }
    return 0;
}

void ExpectTyped(const std::string& home) {
    EXPECT_EQ(ReadFile(NoteDir(home) + "/gold.1"), kTyped);
    EXPECT_EQ(ReadFile(NoteDir(home) + "/silver.1"), std::string("Old words\n") + kTyped);
}

// Every way a note's window ends while the reader goes on, for a new note and for one whose file held a
// text: the files hold what was typed.
TEST(BklNoteSave, EveryWayTheWindowEndsSavesWhatItHolds) {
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

// Quitting the reader (closing the library window, or Quit and Continue) saves every open note first.
// Each runs in a process of its own, which the quit ends.
TEST(BklNoteSave, QuittingSavesWhatTheNotesHold) {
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

// A note whose file is not a regular file (a FIFO, a link to /dev/zero, a folder): it opens read-only with
// a box and a log line saying why, and its Close writes nothing. The same file put in place of a regular
// one while the note is open, the file removed while it is open, and a write the system refuses: the text
// is not written, and Close says why once, in a box and in the message log.
TEST(BklNoteSave, NoteFilesThatCannotTakeTheText) {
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
