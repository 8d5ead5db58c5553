// A note's text on a private X server: what the reader typed reaches the note's file however the note's
// window ends while the reader goes on (its own Close, the window manager, its book window, the application
// closing the view, the book or the context; quitting and the endings from outside are in
// notequit_test.cpp); a note whose file is not a regular file opens read-only, and one whose file became
// something else stays open with its text when it is closed, saying why; a note whose file another reader
// changed or removed asks the reader what becomes of the text.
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
#include <functional>
#include <regex>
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
#include "probekit.h"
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
    enum Ending {
        OWN_CLOSE,
        WINDOW_MANAGER,
        CLOSE_BOOK,
        BOOK_WINDOW_CLOSE,
        BOOK_WINDOW_MANAGER,
        VIEW_API,
        BOOK_API,
        CONTEXT_API
    };
    const struct {
        const char* name;
        Ending how;
    } endings[] = {
        {"File > Close", OWN_CLOSE},
        {"window manager", WINDOW_MANAGER},
        {"File > Close Book", CLOSE_BOOK},
        {"the book window's File > Close", BOOK_WINDOW_CLOSE},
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
            case BOOK_WINDOW_CLOSE: v->window->performMenuAction("close"); break;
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
// a box and a log line saying why, and its Close writes nothing. The same put in place of the regular file
// while the note is open: its Close, and the script popup's Close of a note a style sheet opened, write
// nothing there, say why once, in a box and in the message log, and leave the note open with its text;
// with the regular file back, the note saves. A note with nothing typed closes even when its write fails.
TEST_F(BklNoteSave, NoteFilesThatCannotTakeTheText) {
    // The file size limit's signal at its default action before the context starts: only the reader's own
    // start-up keeps a write past the limit (below) from ending the process.
    signal(SIGXFSZ, SIG_DFL);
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
    // A note a style sheet names opens in the view's own table; the script popup's Close closes it.
    std::string sheetArgs = std::string("title=gold filename=gold.1 genre=private owner=") + OSgetLoginId();
    auto sheetNote = [&]() -> Edit* {
        _BklExref* x = _BKLinqExref(r.view, r.para);
        return x && x->data ? *(Edit**)x->data : nullptr;
    };
    ASSERT_EQ(BKLsetViewSelection(r.view, r.para, 0, r.para, 1), 0);
    const struct {
        const char* name;
        std::function<Edit*()> open, stillOpen;
        std::function<void(Edit*)> close;
    } endings[] = {
        {"the note's File > Close", open, [&] { return r.note(); }, [](Edit* e) { Reader::closeNote(e); }},
        {"the script popup's Close",
         [&]() -> Edit* {
             if (_BKLlaunchScript(r.view, r.para, "xol-note", sheetArgs.c_str()) != 0) return nullptr;
             Edit* e = sheetNote();
             if (e) r.until([&] { return Viewable(e->shellWidget); });
             return e;
         },
         sheetNote, [&](Edit*) { _BKLexecuteSelectedScript(r.view, 2); }},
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
        EXPECT_EQ(r.note(), nullptr);
        RestoreFile(path);
        EXPECT_EQ(ReadFile(path), "kept\n");

        for (const auto& k : endings) {
            SCOPED_TRACE(k.name);
            // Put in place while the note is open: Close says why, once, and the note stays open with its
            // text; the thing there is left as it was.
            WriteFile(path, "kept\n");
            e = k.open();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->editable, 1);
            Type(e);
            ReplaceWithNotRegular(path, kind);
            said = "Cannot save the note in " + path + ": it is not a regular file";
            before = logLines(said);
            k.close(e);
            r.drain();
            EXPECT_EQ(r.box(), said + ".");
            EXPECT_EQ(logLines(said), before + 1);
            ASSERT_EQ(k.stillOpen(), e);
            EXPECT_EQ(WidgetText(e->textCtl->text), std::string("kept\n") + kTyped);
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
            // The regular file back: the same Close saves, and the note goes.
            RestoreFile(path);
            k.close(e);
            r.drain();
            EXPECT_EQ(r.box(), "");
            EXPECT_EQ(k.stillOpen(), nullptr);
            EXPECT_EQ(ReadFile(path), std::string("kept\n") + kTyped);
        }
    }

    // Nothing typed: a Close whose write fails (a file-size limit) says why, and the note still goes, since
    // its file holds what the window does.
    WriteFile(path, "kept\n");
    Edit* e = open();
    ASSERT_NE(e, nullptr);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2;
    setrlimit(RLIMIT_FSIZE, &small);
    Reader::closeNote(e);
    setrlimit(RLIMIT_FSIZE, &old);
    r.drain();
    EXPECT_EQ(r.box(), "Cannot save the note in " + path + ": " + strerror(EFBIG) + ".");
    EXPECT_EQ(r.note(), nullptr);
    EXPECT_EQ(ReadFile(path), "kept\n");
    BKLdestroyContext(r.c);
}

// Two readers on one home folder edit one note (two contexts): B closes it first, then A. A's close does
// not write over B's text unasked: the question offers "Save as a new note" (a new note "<title> (2)" on
// the same element holds A's text, B's file stays), "Replace" (A's text over B's) and "Cancel" (nothing
// written, the note stays open). With nobody to ask (A's view destroyed by the application), A's text
// becomes a new note, and a box says so.
TEST_F(BklNoteSave, ANoteAnotherReaderChangedIsAskedAbout) {
    std::string home = MakeScratchDir("notetwo");
    Reader a(home);
    ASSERT_NE(a.view, nullptr);
    BKLmapView(a.view);
    a.drain();
    enum Choice { CANCEL_THEN_NEW_NOTE, REPLACE, NOBODY_ASKED };
    const struct {
        const char* title;
        Choice choice;
        const char* newFile;  // of the new note "<title> (2)": the first eight characters, blanks and
                              // punctuation made '_'
    } rounds[] = {
        {"amber", CANCEL_THEN_NEW_NOTE, "amber__2.1"},
        {"beryl", REPLACE, nullptr},
        {"coral", NOBODY_ASKED, "coral__2.1"},
    };
    // The notes exist before the second reader opens the book, which reads the annotations then.
    for (const auto& k : rounds) {
        ASSERT_EQ(BKLaddAnnotationAsUser(a.view, a.para, (char*)k.title, 0, (char*)"note"), 0);
        ASSERT_NE(a.note(k.title), nullptr);
        Reader::closeNote(a.note(k.title));
    }
    Reader b(home);
    ASSERT_NE(b.view, nullptr);
    BKLmapView(b.view);
    b.drain();
    for (const auto& k : rounds) {
        SCOPED_TRACE(k.title);
        std::string path = NoteDir(home) + "/" + k.title + ".1";
        ASSERT_EQ(BKLlaunchAnnot(a.view, a.para, k.title), 0);
        ASSERT_EQ(BKLlaunchAnnot(b.view, b.para, k.title), 0);
        Edit* ea = a.note(k.title);
        Edit* eb = b.note(k.title);
        ASSERT_TRUE(ea && eb);
        a.until([&] { return Viewable(ea->shellWidget) && Viewable(eb->shellWidget); });
        XmTextInsert(ea->textCtl->text, 0, (char*)" 40-EDIT");
        XmTextInsert(eb->textCtl->text, 0, (char*)" 41-EDIT");
        Reader::closeNote(eb);
        b.drain();
        EXPECT_EQ(b.note(k.title), nullptr);
        EXPECT_EQ(ReadFile(path), " 41-EDIT");
        if (k.choice == NOBODY_ASKED) {
            BKLdestroyView(a.view);
            a.drain();
            EXPECT_EQ(a.box(), "The note in " + path + " was changed or removed by another reader: its text was "
                                                          "saved as the new note " +
                                   NoteDir(home) + "/" + k.newFile + ".");
            EXPECT_EQ(ReadFile(path), " 41-EDIT");
            EXPECT_EQ(ReadFile(NoteDir(home) + "/" + k.newFile), " 40-EDIT");
            break;
        }
        // A's Close asks, and writes nothing meanwhile.
        void* noteData = ea->clientData;
        Reader::closeNote(ea);
        ASSERT_EQ(a.note(k.title), ea) << "closed without asking";
        Dialog* q = _BKLinqNoteQuestion(noteData);
        ASSERT_NE(q, nullptr);
        a.until([&] { return Viewable(q->shell) && Viewable(q->applyButton); });
        EXPECT_NE(MessageBoxText(q->box).find("Another reader changed the note file " + path), std::string::npos);
        EXPECT_EQ(XmStringText(q->okButton, XmNlabelString), "Save as a new note");
        EXPECT_EQ(XmStringText(q->applyButton, XmNlabelString), "Replace");
        EXPECT_EQ(XmStringText(q->cancelButton, XmNlabelString), "Cancel");
        if (k.choice == CANCEL_THEN_NEW_NOTE) a.shot("bklgui-notesave-changed.png");
        EXPECT_EQ(a.note(k.title), ea);
        EXPECT_EQ(ReadFile(path), " 41-EDIT");
        if (k.choice == CANCEL_THEN_NEW_NOTE) {
            a.click(q->cancelButton);
            a.until([&] { return !q->isShown(); });
            a.drain();
            EXPECT_EQ(a.note(k.title), ea);
            EXPECT_EQ(WidgetText(ea->textCtl->text), " 40-EDIT");
            EXPECT_EQ(ReadFile(path), " 41-EDIT");
            // Asked again at the next close: a new note.
            SendDeleteWindow(XtWindow(ea->shellWidget));
            a.until([&] { return q->isShown() && Viewable(q->applyButton); });
            a.click(q->okButton);
            a.until([&] { return a.note(k.title) == nullptr; });
            EXPECT_EQ(ReadFile(path), " 41-EDIT");
            std::string made = NoteDir(home) + "/" + k.newFile;
            EXPECT_EQ(ReadFile(made), " 40-EDIT");
            // The new note is an annotation of the element, private like the first, and opens.
            std::string title = std::string(k.title) + " (2)";
            ASSERT_EQ(BKLlaunchAnnot(a.view, a.para, title.c_str()), 0);
            Edit* again = a.note(title.c_str());
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(WidgetText(again->textCtl->text), " 40-EDIT");
            Reader::closeNote(again);
        } else {
            a.click(q->applyButton);
            a.until([&] { return a.note(k.title) == nullptr; });
            EXPECT_EQ(ReadFile(path), " 40-EDIT");
        }
        a.drain();
        EXPECT_EQ(a.box(), "");
    }
    BKLdestroyContext(b.c);
    BKLdestroyContext(a.c);
}

// "Save as a new note" while another reader holds the catalogue's save lock longer than the reader waits
// (here the waits end at once; this process holds the lock through a descriptor of its own): the box gives
// the catalogue's reason, the note stays open with its text, and neither the new note's file nor its
// annotation is kept, so a later save of the catalogue (a bookmark added once the lock is free) names no
// note without its file. Asked again, the new note is made, file and annotation both.
TEST_F(BklNoteSave, ANewNoteTheCatalogueCannotTakeLeavesNothing) {
    std::string home = MakeScratchDir("notelocked");
    Reader r(home);
    ASSERT_NE(r.view, nullptr);
    BKLmapView(r.view);
    r.drain();
    ASSERT_EQ(BKLaddAnnotationAsUser(r.view, r.para, (char*)"silver", 0, (char*)"note"), 0);
    Edit* e = r.note("silver");
    ASSERT_NE(e, nullptr);
    r.until([&] { return Viewable(e->shellWidget); });
    Type(e);
    std::string dir = NoteDir(home), path = dir + "/silver.1", catalogue = dir + "/index.cat";
    std::string made = dir + "/silver__.1";
    auto listed = [&] {
        _BklAnnotInfo info;
        for (int i = 1; BKLgetAnnotationInfo(r.book, &info, r.para, i) == 0; i++)
            if (info.title && std::string(info.title) == "silver (2)") return true;
        return false;
    };
    auto saveAsNewNote = [&] {
        void* noteData = e->clientData;
        Reader::closeNote(e);
        Dialog* q = _BKLinqNoteQuestion(noteData);
        ASSERT_NE(q, nullptr);
        r.until([&] { return q->isShown() && Viewable(q->applyButton); });
        r.click(q->okButton);
    };
    WriteFile(path, "Another reader's words\n");
    OSlimitSaveLockWaits(0);
    int lock = OSlockSaves(catalogue.c_str());
    ASSERT_GE(lock, 0);
    saveAsNewNote();
    r.until([&] { return bklguitest::DialogShown(r.c, BKL_DIALOG_ERROR); });
    EXPECT_EQ(r.box(), "Cannot save the text of the note in " + path +
                           " as a new note: Cannot save the annotation file " + catalogue +
                           ": another process held its lock too long.");
    OSunlockSaves(lock);
    r.drain();
    ASSERT_EQ(r.note("silver"), e);
    EXPECT_EQ(WidgetText(e->textCtl->text), kTyped);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(listed());
    EXPECT_EQ(ReadFile(path), "Another reader's words\n");

    // A later save of the catalogue writes the bookmark and no note "silver (2)".
    ASSERT_EQ(BKLaddAnnotationAsUser(r.view, r.para, (char*)"later", 0, (char*)"bookmark"), 0);
    std::string held = ReadFile(catalogue);
    EXPECT_NE(held.find("\"later\""), std::string::npos) << held;
    EXPECT_EQ(held.find("silver (2)"), std::string::npos) << held;

    saveAsNewNote();
    r.until([&] { return r.note("silver") == nullptr; });
    r.drain();
    EXPECT_EQ(r.box(), "");
    EXPECT_EQ(ReadFile(made), kTyped);
    EXPECT_TRUE(listed());
    BKLdestroyContext(r.c);
    // The catalogue and the note files agree: every note it names has its file.
    held = ReadFile(catalogue);
    EXPECT_NE(held.find("silver (2)"), std::string::npos) << held;
    static const std::regex named("filename=\"([^\"]+)\"");
    int notes = 0;
    for (std::sregex_iterator it(held.begin(), held.end(), named), end; it != end; ++it, notes++)
        EXPECT_TRUE(fs::exists(dir + "/" + (*it)[1].str())) << (*it)[1].str();
    EXPECT_EQ(notes, 2) << held;
}

// A note another reader deleted while this reader had it open (its file removed): the text is kept. The
// close asks: "Save as a new note" or "Cancel" (back to the note); "Replace" is not offered, since the file
// made again would belong to no annotation. The reader who deleted it is asked nothing and writes nothing.
TEST_F(BklNoteSave, ANoteDeletedElsewhereCanBeSavedAsANewNote) {
    std::string home = MakeScratchDir("notedeleted");
    Reader a(home);
    ASSERT_NE(a.view, nullptr);
    BKLmapView(a.view);
    a.drain();
    ASSERT_EQ(BKLaddAnnotationAsUser(a.view, a.para, (char*)"gold", 0, (char*)"note"), 0);
    Edit* ea = a.note("gold");
    ASSERT_NE(ea, nullptr);
    Reader b(home);
    ASSERT_NE(b.view, nullptr);
    BKLmapView(b.view);
    ASSERT_EQ(BKLlaunchAnnot(b.view, b.para, "gold"), 0);
    Edit* eb = b.note("gold");
    ASSERT_NE(eb, nullptr);
    a.until([&] { return Viewable(ea->shellWidget) && Viewable(eb->shellWidget); });
    XmTextInsert(ea->textCtl->text, 0, (char*)" 40-EDIT");
    XmTextInsert(eb->textCtl->text, 0, (char*)" 41-EDIT");
    std::string path = NoteDir(home) + "/gold.1";
    // Saved by a third reader meanwhile: B's deletion writes B's text nowhere, not even as a new note.
    WriteFile(path, "A third reader's words\n");
    ASSERT_EQ(BKLdeleteAnnotation(b.book, b.para, "gold"), 0);
    b.drain();
    EXPECT_EQ(b.note("gold"), nullptr);
    EXPECT_EQ(b.box(), "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(NoteDir(home) + "/gold__2_.1"));

    void* noteData = ea->clientData;
    SendDeleteWindow(XtWindow(ea->shellWidget));
    a.until([&] {
        Dialog* asked = _BKLinqNoteQuestion(noteData);
        return (asked && asked->isShown()) || a.note("gold") != ea;
    });
    ASSERT_EQ(a.note("gold"), ea) << "closed without asking";
    Dialog* q = _BKLinqNoteQuestion(noteData);
    ASSERT_NE(q, nullptr);
    a.until([&] { return Viewable(q->shell); });
    EXPECT_NE(MessageBoxText(q->box).find("The note file " + path + " was removed while this note was open"),
              std::string::npos);
    EXPECT_FALSE(XtIsManaged(q->applyButton));
    a.shot("bklgui-notesave-removed.png");
    a.click(q->cancelButton);
    a.until([&] { return !q->isShown(); });
    a.drain();
    EXPECT_EQ(a.note("gold"), ea);
    EXPECT_EQ(WidgetText(ea->textCtl->text), " 40-EDIT");
    EXPECT_FALSE(fs::exists(path));

    Reader::closeNote(ea);
    a.until([&] { return q->isShown() && Viewable(q->shell); });
    a.click(q->okButton);
    a.until([&] { return a.note("gold") == nullptr; });
    a.drain();
    EXPECT_EQ(a.box(), "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ReadFile(NoteDir(home) + "/gold__2_.1"), " 40-EDIT");
    ASSERT_EQ(BKLlaunchAnnot(a.view, a.para, "gold (2)"), 0);
    ASSERT_NE(a.note("gold (2)"), nullptr);
    EXPECT_EQ(WidgetText(a.note("gold (2)")->textCtl->text), " 40-EDIT");
    BKLdestroyContext(b.c);
    BKLdestroyContext(a.c);
}

}  // namespace
