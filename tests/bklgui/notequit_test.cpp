// Endings of the reader that end its process, each in a child process of its own: quitting saves every
// open note first, and the reader decides about the notes that cannot be saved; the reader ended from
// outside (a signal, its display lost, a fatal toolkit error) saves every open note, with nobody to ask.
// A child must not share a display connection with this process (the toolkit keeps a process's
// connections), so this process never opens one with the toolkit.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "base/err.h"
#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "ownchild.h"
#include "probekit.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/notewindows.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;
using namespace notewindows;

// A reader with the library window and the book window; 0, or what failed.
int OpenLibrary(Reader& r) {
    if (!r.c || !r.view ||
        BKLcreateMainWindow(r.c, nullptr, nullptr, bklguitest::SampleCollection().c_str(), nullptr, nullptr) != 0 ||
        BKLmapMainWindow(r.c) != 0)
        return 9;
    BKLmapView(r.view);
    Bwin* library = BKLinqDefaultColWin(r.c);
    return r.until([&] { return Viewable(library->shellWidget); }) ? 0 : 8;
}

// The same with two notes typed into (see OpenTwoNotes); 0, or what failed.
int OpenReader(Reader& r, const std::string& home) {
    if (int failed = OpenLibrary(r)) return failed;
    return OpenTwoNotes(r, home);
}

// Quit from the library window and Continue in its question.
int Quit(Reader& r) {
    _BKLhandleBwin(BKLinqDefaultColWin(r.c), BWIN_COMMAND, nullptr, (void*)4, nullptr);
    if (!r.until([&] { return bklguitest::DialogShown(r.c, BKL_DIALOG_QUESTION); })) return 20;
    Dialog* ask = (Dialog*)r.c->dialogs[BKL_DIALOG_QUESTION];
    if (!r.until([&] { return Viewable(ask->shell); })) return 20;
    r.click(ask->okButton);
    return 0;
}

// The endings the reader asks for, of one note (its File > Close, the window manager's close of it) and of
// many (Close Book from the book window, the book window closed, the library window's Close Book, the
// library window closed, Quit > Continue).
enum Ending { OWN_CLOSE, WINDOW_MANAGER, CLOSE_BOOK, BOOK_WINDOW_CLOSED, LIBRARY_CLOSE_BOOK, LIBRARY_CLOSED, QUIT };

// Starts the ending (the note's is that of "silver"); 0, or what failed.
int EndBy(Reader& r, Ending how) {
    switch (how) {
        case OWN_CLOSE: Reader::closeNote(r.note("silver")); break;
        case WINDOW_MANAGER: SendDeleteWindow(XtWindow(r.note("silver")->shellWidget)); break;
        case CLOSE_BOOK: _BKLviewRec(r.view)->window->performMenuAction("close-book"); break;
        case BOOK_WINDOW_CLOSED: SendDeleteWindow(XtWindow(_BKLviewRec(r.view)->window->shellWidget)); break;
        case LIBRARY_CLOSE_BOOK:
            _BKLhandleBwin(BKLinqDefaultColWin(r.c), BWIN_CLOSE_BOOK, (void*)bklguitest::SampleCollection().c_str(),
                           (void*)"manual", nullptr);
            break;
        case LIBRARY_CLOSED: SendDeleteWindow(XtWindow(BKLinqDefaultColWin(r.c)->shellWidget)); break;
        case QUIT: return Quit(r);
    }
    return 0;
}

// The question of an ending about what could not be saved, once it shows with both its buttons; null
// when it does not.
Dialog* AwaitEndingQuestion(Reader& r) {
    if (!r.until([] {
            Dialog* q = _BKLinqNotesQuestion();
            return q && Viewable(q->shell) && Viewable(q->applyButton);
        }))
        return nullptr;
    return _BKLinqNotesQuestion();
}

// The file size limit's signal at its default action, as a shell gives it: the readers started in children
// from here on get it so, and only the reader's own start-up keeps a write past the limit from ending one.
void DefaultFileSizeSignal() { signal(SIGXFSZ, SIG_DFL); }

// Limits the files this process writes to `bytes` (a full file system for the notes); the writes beyond
// fail with EFBIG.
void LimitFileSize(rlim_t bytes) {
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void Unlimit() {
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Quitting the reader (closing the library window, or Quit and Continue) saves every open note first.
TEST(BklNoteQuit, QuittingSavesWhatTheNotesHold) {
    bklguitest::SampleCollection();
    for (bool question : {false, true}) {
        SCOPED_TRACE(question ? "Quit > Continue" : "library window closed");
        std::string home = MakeScratchDir("notequit");
        int status = RunInChild(
            [&]() -> int {
                Reader r(home);
                if (int failed = OpenReader(r, home)) return failed;
                if (question) {
                    if (int failed = Quit(r)) return failed;
                } else {
                    SendDeleteWindow(XtWindow(BKLinqDefaultColWin(r.c)->shellWidget));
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

// A note whose file cannot take its text (a full file system: a file-size limit of 16 bytes, which the
// new note's text fits and the edited note's does not) is never closed with its text lost. Its own Close
// and the window manager's close say why and leave it open; Close Book (from the book window or the
// library window), closing the book window, closing the library window and Quit > Continue list it in a
// question: "Go back" keeps everything open, going on ends without it. Once there is room, the kept note
// saves.
TEST(BklNoteQuit, ANoteThatCannotBeSavedStaysOpen) {
    DefaultFileSizeSignal();
    bklguitest::SampleCollection();
    const struct {
        const char* name;
        Ending how;
        bool asks;  // the question lists the notes that could not be saved
        bool ends;  // going on ends the process
    } endings[] = {
        {"File > Close", OWN_CLOSE, false, false},
        {"window manager", WINDOW_MANAGER, false, false},
        {"Close Book", CLOSE_BOOK, true, false},
        {"book window closed by the window manager", BOOK_WINDOW_CLOSED, true, false},
        {"the library window's Close Book", LIBRARY_CLOSE_BOOK, true, false},
        {"library window closed", LIBRARY_CLOSED, true, true},
        {"Quit > Continue", QUIT, true, true},
    };
    for (const auto& k : endings) {
        for (bool goOn : {false, true}) {
            if (goOn && !k.asks) continue;
            SCOPED_TRACE(std::string(k.name) + (goOn ? ", going on" : ", going back"));
            std::string home = MakeScratchDir("notefull");
            std::string silverPath = NoteDir(home) + "/silver.1";
            int status = RunInChild(
                [&]() -> int {
                    Reader r(home);
                    if (int failed = OpenReader(r, home)) return failed;
                    Edit* silver = r.note("silver");
                    std::string silverText = WidgetText(silver->textCtl->text);
                    auto end = [&] { return EndBy(r, k.how); };
                    auto everythingOpen = [&] {
                        return r.note("silver") == silver && r.note("gold") && BKLinqDefaultColWin(r.c) &&
                               _BKLisObjectSane(r.c, r.book, r.view) &&
                               WidgetText(silver->textCtl->text) == silverText;
                    };
                    LimitFileSize(16);
                    if (int failed = end()) return failed;
                    if (!k.asks) {
                        // The box says why; the note stays open with its text.
                        if (!r.until([&] { return bklguitest::DialogShown(r.c, BKL_DIALOG_ERROR); })) return 30;
                        if (r.box() != "Cannot save the note in " + silverPath + ": " + strerror(EFBIG) + ".")
                            return 31;
                        r.drain();
                        if (!everythingOpen()) return 32;
                        if (ReadFile(silverPath) != "Old words\n") return 33;
                    } else {
                        // The question lists the note that could not be saved, and only that one.
                        Dialog* q = AwaitEndingQuestion(r);
                        if (!q) return 40;
                        std::string asked = MessageBoxText(q->box);
                        if (asked.find("silver: Cannot save the note in " + silverPath) == std::string::npos ||
                            asked.find("gold") != std::string::npos)
                            return 41;
                        if (ReadFile(NoteDir(home) + "/gold.1") != kTyped) return 42;
                        if (k.how == QUIT && !goOn) {
                            // A picture of the question, written without the limit.
                            r.drain();
                            Unlimit();
                            r.shot("bklgui-notequit-unsaved.png");
                            LimitFileSize(16);
                        }
                        if (goOn) {
                            // The reader goes on without it: the ending happens.
                            r.click(q->applyButton);
                            if (k.ends) {
                                r.until([] { return false; });
                                return 43;
                            }
                            if (!r.until([&] { return !r.note(); })) return 44;
                            BKLdestroyContext(r.c);
                            return 0;
                        }
                        r.click(q->okButton);
                        if (!r.until([&] { return !_BKLinqNotesQuestion(); })) return 45;
                        r.drain();
                        if (!everythingOpen()) return 46;
                    }
                    // Room is made: the kept note saves as the same ending runs again.
                    Unlimit();
                    if (int failed = end()) return failed;
                    if (k.ends) {
                        r.until([] { return false; });
                        return 50;
                    }
                    if (!r.until([&] { return r.note("silver") == nullptr; })) return 51;
                    BKLdestroyContext(r.c);
                    return 0;
                },
                100);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(ReadFile(NoteDir(home) + "/gold.1"), kTyped);
            EXPECT_EQ(ReadFile(silverPath), goOn ? std::string("Old words\n") : std::string("Old words\n") + kTyped);
        }
    }
}

// A child reader that tells this process when its notes are open and typed into, and the window of its
// note "silver", on a line of a pipe.
struct ReaderChild {
    pid_t pid = -1;
    int pipe = -1;
    int stderrPipe = -1;  // what the reader says on standard error (a pipe: no file-size limit applies)
};

ReaderChild StartReader(const std::string& home, const std::function<int(Reader&)>& beforeReady,
                        const std::string& display = "") {
    int fds[2], errs[2];
    ReaderChild child;
    if (::pipe(fds) != 0) return child;
    if (::pipe(errs) != 0) {
        close(fds[0]);
        close(fds[1]);
        return child;
    }
    fflush(nullptr);
    child.pid = fork();
    if (child.pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        for (int fd : {fds[0], fds[1], errs[0], errs[1]}) close(fd);
        return child;
    }
    if (child.pid == 0) {
        close(fds[0]);
        close(errs[0]);
        dup2(errs[1], 2);
        close(errs[1]);
        signal(SIGALRM, SIG_DFL);
        alarm(100);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        Reader r(home);
        int failed = OpenReader(r, home);
        if (!failed) failed = beforeReady(r);
        std::string line = failed ? "failed " + std::to_string(failed) + "\n"
                                  : "ready " + std::to_string(XtWindow(r.note("silver")->shellWidget)) + "\n";
        ssize_t w = write(fds[1], line.data(), line.size());
        (void)w;
        if (failed) _exit(failed);
        // The reader is ended from outside in here.
        r.until([] { return false; });
        _exit(21);
    }
    close(fds[1]);
    close(errs[1]);
    child.pipe = fds[0];
    child.stderrPipe = errs[0];
    return child;
}

std::string ReadLine(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

// The child's exit status, or minus the signal that ended it; what it said on standard error into *said.
int WaitFor(ReaderChild& child, std::string* said) {
    close(child.pipe);
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.stderrPipe, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) said->append(buffer, (size_t)n);
    close(child.stderrPipe);
    int status = 0;
    if (child.pid <= 0) return -1000;  // no child of this test: never "any child"
    while (waitpid(child.pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

// The reader ended from outside, with nobody to ask: a signal (SIGTERM, SIGHUP, SIGINT: the process ends
// by it), its X server gone or its connection killed by another client (xkill), a fatal toolkit error (the
// process ends with status 1). Each time the new note and the edited one are saved first. A file another
// reader changed meanwhile becomes a new note; when the book's annotations cannot take one either (a
// file-size limit that the note's text fits and the annotation file does not), the text goes beside the
// note file and standard error says where.
TEST(BklNoteQuit, TheReaderEndedFromOutsideSavesEveryNote) {
    DefaultFileSizeSignal();
    bklguitest::SampleCollection();
    enum How { SIGNAL, SERVER_KILLED, CONNECTION_KILLED, TOOLKIT_ERROR };
    enum Other { AS_READ, CHANGED, REMOVED_NO_ANNOTATIONS };
    const struct {
        const char* name;
        How how;
        int number;  // the signal
        Other other;
        int status;  // how the reader ends
    } endings[] = {
        {"SIGTERM", SIGNAL, SIGTERM, AS_READ, -SIGTERM},
        {"SIGHUP", SIGNAL, SIGHUP, AS_READ, -SIGHUP},
        {"SIGINT", SIGNAL, SIGINT, AS_READ, -SIGINT},
        {"X server killed", SERVER_KILLED, 0, AS_READ, 1},
        {"connection killed (xkill)", CONNECTION_KILLED, 0, AS_READ, 1},
        {"fatal toolkit error", TOOLKIT_ERROR, 0, AS_READ, 1},
        {"SIGTERM, the file changed by another reader", SIGNAL, SIGTERM, CHANGED, -SIGTERM},
        {"xkill, the file removed, the annotations full", CONNECTION_KILLED, 0, REMOVED_NO_ANNOTATIONS, 1},
    };
    for (const auto& k : endings) {
        SCOPED_TRACE(k.name);
        std::string home = MakeScratchDir("noteend");
        std::string dir = NoteDir(home);
        std::string display, error;
        pid_t server = -1;
        if (k.how == SERVER_KILLED) {
            server = StartXServer(DefaultScreenArgs(), &display, &error);
            ASSERT_GT(server, 0) << error;
        }
        ReaderChild child = StartReader(
            home,
            [&](Reader& r) -> int {
                if (k.how == TOOLKIT_ERROR) {
                    // Raised from inside the event loop, as the toolkit raises its errors.
                    XtAppAddTimeOut(r.pg()->appContext, 0,
                                    [](XtPointer app, XtIntervalId*) {
                                        XtAppErrorMsg((XtAppContext)app, "noteTest", "fatal", "NoteTest",
                                                      "a fatal toolkit error", nullptr, nullptr);
                                    },
                                    r.pg()->appContext);
                }
                if (k.other == REMOVED_NO_ANNOTATIONS) LimitFileSize(64);
                return 0;
            },
            display);
        ASSERT_GT(child.pid, 0);
        std::string ready = ReadLine(child.pipe);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        if (k.other == CHANGED) WriteFile(dir + "/silver.1", "Another reader's words\n");
        if (k.other == REMOVED_NO_ANNOTATIONS) {
            ASSERT_EQ(unlink((dir + "/silver.1").c_str()), 0);
        }
        switch (k.how) {
            case SIGNAL: SignalOwnChild(child.pid, k.number); break;
            case SERVER_KILLED: StopXServer(server); break;
            case CONNECTION_KILLED: {
                Display* other = XOpenDisplay(nullptr);
                ASSERT_NE(other, nullptr);
                XKillClient(other, (XID)std::stoul(ready.substr(6)));
                XSync(other, False);
                XCloseDisplay(other);
                break;
            }
            case TOOLKIT_ERROR: break;
        }
        std::string said;
        EXPECT_EQ(WaitFor(child, &said), k.status) << said;
        // The sanitizer build's reports end a child with status 1 too: they are looked for.
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
        EXPECT_EQ(ReadFile(dir + "/gold.1"), kTyped);
        std::string typed = std::string("Old words\n") + kTyped;
        if (k.other == AS_READ) {
            EXPECT_EQ(ReadFile(dir + "/silver.1"), typed);
        } else if (k.other == CHANGED) {
            // The other reader's file stays; the text is a new note, "silver (2)", in "silver__.1".
            EXPECT_EQ(ReadFile(dir + "/silver.1"), "Another reader's words\n");
            EXPECT_EQ(ReadFile(dir + "/silver__.1"), typed);
            EXPECT_NE(ReadFile(dir + "/index.cat").find("silver (2)"), std::string::npos);
            EXPECT_NE(said.find("its text was saved as the new note " + dir + "/silver__.1"), std::string::npos)
                << said;
        } else {
            EXPECT_FALSE(fs::exists(dir + "/silver.1"));
            EXPECT_FALSE(fs::exists(dir + "/silver__.1"));
            EXPECT_EQ(ReadFile(dir + "/silver.1.unsaved.1"), typed);
            EXPECT_NE(said.find("its text is in " + dir + "/silver.1.unsaved.1"), std::string::npos) << said;
        }
        if (k.how == SERVER_KILLED || k.how == CONNECTION_KILLED) {
            EXPECT_NE(said.find("The connection to the X server"), std::string::npos) << said;
        }
        if (k.how == TOOLKIT_ERROR) {
            EXPECT_NE(said.find("a fatal toolkit error"), std::string::npos) << said;
        }
    }
}

// End signals sent back to back, as a desktop session ends (SIGTERM, then SIGHUP at once) or a closing
// terminal (SIGHUP twice), or a second Ctrl-C: the reader still saves both notes before it ends, and it
// ends by one of them, never by a status of its own.
TEST(BklNoteQuit, EndSignalsBackToBackSaveEveryNote) {
    bklguitest::SampleCollection();
    const struct {
        const char* name;
        int first, second;
    } pairs[] = {
        {"SIGTERM then SIGHUP", SIGTERM, SIGHUP}, {"SIGHUP then SIGTERM", SIGHUP, SIGTERM},
        {"SIGTERM twice", SIGTERM, SIGTERM},      {"SIGHUP twice", SIGHUP, SIGHUP},
        {"SIGINT twice", SIGINT, SIGINT},
    };
    for (const auto& k : pairs) {
        SCOPED_TRACE(k.name);
        std::string home = MakeScratchDir("notesignals");
        ReaderChild child = StartReader(home, [](Reader&) { return 0; });
        ASSERT_GT(child.pid, 0);
        std::string ready = ReadLine(child.pipe);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        SignalOwnChild(child.pid, k.first);
        SignalOwnChild(child.pid, k.second);
        std::string said;
        // Two signals pending at once reach the process in an order of the kernel's choosing: it ends by
        // whichever came first.
        int status = WaitFor(child, &said);
        EXPECT_TRUE(status == -k.first || status == -k.second) << status << "\n" << said;
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
        ExpectTyped(home);
    }
}

// An end signal that comes while a note of one line of a megabyte opens, in a UTF-8 locale, ends the
// reader once the note is open, as at any other time: every note is saved first, the long one with all
// its bytes. Opening such a note once took many minutes, and the signal waited for them.
TEST(BklNoteQuit, AnEndSignalWhileALongNoteOpensEndsTheReader) {
    bklguitest::SampleCollection();
    std::string home = MakeScratchDir("notelongend");
    std::string dir = NoteDir(home);
    std::string line;
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; line.size() < 1024 * 1024; i++) line += digits[(i * 7 + i / 64) % 64];
    // The child takes the locale from the environment it inherits.
    const char* locale = getenv("LC_ALL");
    std::string saved = locale ? locale : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    ReaderChild child = StartReader(home, [&](Reader& r) -> int {
        if (MB_CUR_MAX <= 1) return 30;
        if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"long", 0, (char*)"note") != 0 || !r.note("long"))
            return 31;
        Reader::closeNote(r.note("long"));
        WriteFile(dir + "/long.1", line);
        // Opened from the event loop once the reader is ready, the signal sent just before.
        static Reader* reader = nullptr;
        reader = &r;
        XtAppAddTimeOut(r.pg()->appContext, 0,
                        [](XtPointer, XtIntervalId*) {
                            kill(getpid(), SIGTERM);
                            int launched = BKLlaunchAnnot(reader->view, reader->para, "long");
                            fprintf(stderr, "opened: %d %s\n", launched, reader->note("long") ? "shown" : "none");
                        },
                        nullptr);
        return 0;
    });
    if (locale)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ASSERT_GT(child.pid, 0);
    std::string ready = ReadLine(child.pipe);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    std::string said;
    EXPECT_EQ(WaitFor(child, &said), -SIGTERM) << said;
    EXPECT_NE(said.find("opened: 0 shown"), std::string::npos) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    std::string kept = ReadFile(dir + "/long.1");
    EXPECT_TRUE(kept == line) << kept.size() << " bytes";
    ExpectTyped(home);
}

// With nobody to ask, a text whose note file cannot take it and for which no new note can be made is kept
// where it can be: beside the note file, else in the home folder, else in the temporary folder; standard
// error says where. Another reader holding the catalogue's save lock does not hold the ending long: the
// new note is given up, leaving neither its file nor its annotation (nothing is said about annotation
// changes the reader never made), and the text goes beside its file.
TEST(BklNoteQuit, ATextItsNoteFolderCannotTakeIsKeptElsewhere) {
    bklguitest::SampleCollection();
    enum Case { FOLDER_GONE, FOLDER_AND_HOME_GONE, LOCK_HELD };
    const struct {
        const char* name;
        Case what;
    } cases[] = {
        {"the note folder replaced by a file", FOLDER_GONE},
        {"the note folder replaced by a file, no home folder", FOLDER_AND_HOME_GONE},
        {"the file changed by another reader, who holds the catalogue's save lock", LOCK_HELD},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string home = MakeScratchDir("notekeep");
        std::string dir = NoteDir(home);
        std::string ownHome = home + (k.what == FOLDER_AND_HOME_GONE ? "/nohome" : "/home");
        std::string temp = home + "/temp";
        fs::create_directories(home + "/home");
        fs::create_directories(temp);
        ReaderChild child = StartReader(home, [&](Reader&) {
            setenv("HOME", ownHome.c_str(), 1);
            setenv("TMPDIR", temp.c_str(), 1);
            return 0;
        });
        ASSERT_GT(child.pid, 0);
        std::string ready = ReadLine(child.pipe);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        int lock = -1;
        if (k.what == LOCK_HELD) {
            WriteFile(dir + "/silver.1", "Another reader's words\n");
            lock = OSlockSaves((dir + "/index.cat").c_str());
            ASSERT_GE(lock, 0);
        } else {
            fs::remove_all(dir);
            WriteFile(dir, "not a folder\n");
        }
        SignalOwnChild(child.pid, SIGTERM);
        std::string said;
        EXPECT_EQ(WaitFor(child, &said), -SIGTERM) << said;
        OSunlockSaves(lock);
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        std::string typed = std::string("Old words\n") + kTyped;
        if (k.what == LOCK_HELD) {
            EXPECT_EQ(ReadFile(NoteDir(home) + "/gold.1"), kTyped);
            EXPECT_EQ(ReadFile(dir + "/silver.1"), "Another reader's words\n");
            EXPECT_EQ(ReadFile(dir + "/silver.1.unsaved.1"), typed);
            EXPECT_NE(said.find("its text is in " + dir + "/silver.1.unsaved.1"), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(dir + "/silver__.1"));
            EXPECT_EQ(ReadFile(dir + "/index.cat").find("silver (2)"), std::string::npos);
            EXPECT_EQ(said.find("closed without its unsaved annotation changes"), std::string::npos) << said;
            continue;
        }
        std::string place = k.what == FOLDER_GONE ? ownHome : temp;
        for (const auto& note : {std::make_pair("gold.1", std::string(kTyped)), std::make_pair("silver.1", typed)}) {
            std::string kept = place + "/" + note.first + ".unsaved.1";
            EXPECT_EQ(ReadFile(kept), note.second);
            struct stat st;
            ASSERT_EQ(stat(kept.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(said.find("Cannot save the note in " + dir + "/" + note.first), std::string::npos) << said;
            EXPECT_NE(said.find("its text is in " + kept), std::string::npos) << said;
        }
    }
}

// An ending from outside while another reader holds the catalogue's save lock: the note whose file that
// reader changed ("silver") must wait for the lock to become a new note, and nothing else waits behind it.
// By the time the ending first tries the lock (seen as its opening of the lock file), the new notes "gold"
// and "bronze" (opened after silver) hold their texts and silver's text is kept beside its file: the
// reader killed then (SIGKILL after SIGTERM) loses nothing typed.
TEST(BklNoteQuit, NothingTypedWaitsBehindAnotherReadersLock) {
    bklguitest::SampleCollection();
    ArmHangGuard(150);
    std::string home = MakeScratchDir("notewait");
    std::string dir = NoteDir(home);
    ReaderChild child = StartReader(home, [](Reader& r) -> int {
        if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"bronze", 0, (char*)"note") != 0) return 15;
        Edit* bronze = r.note("bronze");
        if (!bronze || !r.until([&] { return Viewable(bronze->shellWidget); })) return 16;
        Type(bronze);
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    std::string ready = ReadLine(child.pipe);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    WriteFile(dir + "/silver.1", "Another reader's words\n");
    int lock = OSlockSaves((dir + "/index.cat").c_str());
    ASSERT_GE(lock, 0);
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir + "/index.cat.save.lock").c_str(), IN_OPEN), 0);
    HangStep("waiting for the ending to try the catalogue's save lock");
    SignalOwnChild(child.pid, SIGTERM);
    char events[sizeof(inotify_event) + NAME_MAX + 1];
    ssize_t got;
    while ((got = read(watch, events, sizeof events)) < 0 && errno == EINTR) {
    }
    EXPECT_GT(got, 0);
    SignalOwnChild(child.pid, SIGKILL);
    std::string said;
    EXPECT_EQ(WaitFor(child, &said), -SIGKILL) << said;
    OSunlockSaves(lock);
    close(watch);
    DisarmHangGuard();
    EXPECT_EQ(ReadFile(dir + "/gold.1"), kTyped);
    EXPECT_EQ(ReadFile(dir + "/bronze.1"), kTyped);
    EXPECT_EQ(ReadFile(dir + "/silver.1"), "Another reader's words\n");
    EXPECT_EQ(ReadFile(dir + "/silver.1.unsaved.1"), std::string("Old words\n") + kTyped);
}

// A pipe to a child reader for steps run from inside its event loop, and one back for its answers.
struct Steps {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    bool open() { return pipe2(toChild, O_CLOEXEC) == 0 && pipe2(fromChild, O_CLOEXEC) == 0; }
    // In the child: runs step(letter) for each letter the test sends, inside the event loop, and writes
    // the line it returns back.
    void serve(Reader& r, std::function<std::string(char)> step) {
        static std::function<std::string(char)> run;
        static int answers = -1;
        run = std::move(step);
        answers = fromChild[1];
        XtAppAddInput(
            r.pg()->appContext, toChild[0], (XtPointer)XtInputReadMask,
            [](XtPointer, int* fd, XtInputId*) {
                char letter = 0;
                if (read(*fd, &letter, 1) != 1) return;
                std::string line = run(letter) + "\n";
                ssize_t w = write(answers, line.data(), line.size());
                (void)w;
            },
            nullptr);
    }
    // In the test: sends the step and reads the child's answer.
    std::string ask(char letter) {
        if (write(toChild[1], &letter, 1) != 1) return "<not sent>";
        std::string line;
        char ch;
        while (read(fromChild[0], &ch, 1) == 1 && ch != '\n') line += ch;
        return line;
    }
    // The test's ends after the child was started.
    void started() {
        close(toChild[0]);
        close(fromChild[1]);
    }
    ~Steps() {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0) close(fd);
    }
};

// The window of the reader's message log, opened and shown; 0 when it is not.
Window OpenMessageLog(Reader& r) {
    if (BKLshowErrorWindow(r.c) != 0 || !r.c->errorLogWindow) return 0;
    Edit* log = (Edit*)r.c->errorLogWindow;
    return r.until([&] { return Viewable(log->shellWidget); }) ? XtWindow(log->shellWidget) : 0;
}

// X protocol errors while the message log is open: a request of the reader's own that the server refuses,
// and the log window destroyed by another client (as xdotool windowclose destroys it, or a client's own
// XDestroyWindow) before a report reaches it. The error is only recorded where the X library meets it and
// reported from the event loop: the reader answers afterwards (File > Message Log shows the log, in a new
// window where the old one was destroyed, with the error's line) and SIGTERM still ends it with its notes
// saved. Another client killing the log window's
// client (XKillClient) ends the reader as a lost display does, its notes saved, the log window taking no
// text: it never hangs. Reporting from inside the X library's error handler once held the reader for good.
TEST(BklNoteQuit, XErrorsWithTheMessageLogOpenLeaveTheReaderAnswering) {
    bklguitest::SampleCollection();
    ArmHangGuard(300);
    enum How { OWN_BAD_REQUEST, DESTROYED_BY_ANOTHER_CLIENT, XDOTOOL_WINDOWCLOSE, CLIENT_KILLED };
    const struct {
        const char* name;
        How how;
    } cases[] = {
        {"a request of the reader's own that the server refuses", OWN_BAD_REQUEST},
        {"the log window destroyed by another client, a report before the reader knows, a refused request",
         DESTROYED_BY_ANOTHER_CLIENT},
        {"xdotool windowclose on the log window, then Return in the library's empty search field",
         XDOTOOL_WINDOWCLOSE},
        {"XKillClient on the log window", CLIENT_KILLED},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HangStep(k.name);
        std::string home = MakeScratchDir("xerrorlog");
        Steps steps;
        ASSERT_TRUE(steps.open());
        ReaderChild child = StartReader(home, [&](Reader& r) -> int {
            Window log = OpenMessageLog(r);
            if (!log) return 40;
            steps.serve(r, [&r, log](char step) -> std::string {
                Display* d = r.pg()->display;
                switch (step) {
                    case 'w': {
                        // The log window's id, and where its text is on the screen.
                        int x = 0, y = 0;
                        Middle(((Edit*)r.c->errorLogWindow)->textCtl->text, &x, &y);
                        return std::to_string(log) + " " + std::to_string(x) + " " + std::to_string(y);
                    }
                    case 'd':
                        r.drain();
                        return "drained";
                    case 'f': {
                        // Where the library window's search field is, on the screen, the window raised
                        // over the note windows.
                        Bwin* library = BKLinqDefaultColWin(r.c);
                        library->raise();
                        r.drain();
                        int x = 0, y = 0;
                        Middle(library->queryField->field, &x, &y);
                        return std::to_string(x) + " " + std::to_string(y);
                    }
                    case 'b':
                        // No such window: the server refuses it, and the synchronisation meets the error.
                        XDestroyWindow(d, 0x7fffff);
                        XSync(d, False);
                        return "refused";
                    case 'x': {
                        // Another client destroys the log window, and a report (as a search of the
                        // library window makes one) reaches the log before this process has read the
                        // server's notice of it.
                        Display* other = XOpenDisplay(DisplayString(d));
                        if (!other) return "no display";
                        XDestroyWindow(other, log);
                        XSync(other, False);
                        XCloseDisplay(other);
                        _BKL_REPORT(r.c, ERRerrNum(r.c->err, 2308, "probe"));
                        return "reported";
                    }
                    case 'p': {
                        // File > Message Log: the window shows (made anew when another client destroyed
                        // it), its text and the log file holding the error.
                        r.drain();
                        if (BKLshowErrorWindow(r.c) != 0 || !r.c->errorLogWindow) return "no log";
                        Edit* edit = (Edit*)r.c->errorLogWindow;
                        if (!r.until([&] { return Viewable(edit->shellWidget); })) return "no log";
                        std::string shown = WidgetText(edit->textCtl->text);
                        std::string file = ReadFile(r.c->logPath);
                        const char* line = "The X server refused a request: ";
                        return std::to_string(XtWindow(edit->shellWidget)) + " " +
                               (shown.find(line) != std::string::npos ? "shown" : "not-shown") + " " +
                               (file.find(line) != std::string::npos ? "logged" : "not-logged");
                    }
                }
                return "unknown step";
            });
            return 0;
        });
        ASSERT_GT(child.pid, 0);
        steps.started();
        std::string ready = ReadLine(child.pipe);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        std::istringstream where(steps.ask('w'));
        Window log = 0;
        int logX = 0, logY = 0;
        where >> log >> logX >> logY;
        ASSERT_NE(log, 0u);
        // The pointer over the log's text gives it the keyboard focus, as a user's click on the menu item
        // that opened it leaves it.
        std::string point = "xdotool mousemove " + std::to_string(logX) + " " + std::to_string(logY);
        ASSERT_EQ(system(point.c_str()), 0) << point;
        EXPECT_EQ(steps.ask('d'), "drained");
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        switch (k.how) {
            case OWN_BAD_REQUEST:
                EXPECT_EQ(steps.ask('b'), "refused");
                break;
            case DESTROYED_BY_ANOTHER_CLIENT:
                EXPECT_EQ(steps.ask('x'), "reported");
                EXPECT_EQ(steps.ask('b'), "refused");
                break;
            case XDOTOOL_WINDOWCLOSE: {
                // As a user met it: the search's report goes to the log window that is gone.
                std::string field = steps.ask('f');
                std::string command = "xdotool windowclose " + std::to_string(log) + " && xdotool mousemove " + field +
                                      " click 1 && xdotool key Return";
                EXPECT_EQ(system(command.c_str()), 0) << command;
                break;
            }
            case CLIENT_KILLED:
                XKillClient(other, log);
                XSync(other, False);
                break;
        }
        std::string said;
        if (k.how == CLIENT_KILLED) {
            XCloseDisplay(other);
            EXPECT_EQ(WaitFor(child, &said), 1) << said;
            EXPECT_NE(said.find("The connection to the X server"), std::string::npos) << said;
        } else {
            // The reader answers: its message log shows, seen from here (a new window where the old one
            // was destroyed), and holds the error.
            std::string answer = steps.ask('p');
            size_t blank = answer.find(' ');
            ASSERT_NE(blank, std::string::npos) << answer;
            Window shown = (Window)std::stoul(answer.substr(0, blank));
            EXPECT_EQ(shown == log, k.how == OWN_BAD_REQUEST);
            XWindowAttributes seen;
            ASSERT_NE(XGetWindowAttributes(other, shown, &seen), 0);
            EXPECT_EQ(seen.map_state, IsViewable);
            EXPECT_EQ(answer.substr(blank + 1), "shown logged");
            XCloseDisplay(other);
            ASSERT_TRUE(SignalOwnChild(child.pid, SIGTERM));
            EXPECT_EQ(WaitFor(child, &said), -SIGTERM) << said;
        }
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
        ExpectTyped(home);
    }
    DisarmHangGuard();
}

// An end signal while the loop is busy. A running lookup takes it as the loop does (its calls to
// nextEvent read the signal's pipe): the reader ends at once, its notes saved. A reader held in a request
// its display never answers (the server stopped) cannot come back to the loop: the watch, looking every
// ten seconds, finds it waiting and cuts the display connection, and the reader ends as at a lost display,
// its notes saved, by the signal. Once, only SIGKILL ended such a reader. (A reader at work is waited
// for: AnEndSignalWhileALongNoteOpensEndsTheReader.)
TEST(BklNoteQuit, AnEndSignalEndsAReaderWhoseLoopIsBusy) {
    bklguitest::SampleCollection();
    ArmHangGuard(300);
    const struct {
        const char* name;
        char step;    // 'l' a lookup that runs on; 's' a request the stopped server never answers
        bool stopped;  // the X server is stopped first
    } cases[] = {
        {"a lookup that runs on", 'l', false},
        {"a request the display never answers", 's', true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HangStep(k.name);
        std::string home = MakeScratchDir("busyend");
        std::string display, error;
        pid_t server = StartXServer(DefaultScreenArgs(), &display, &error);
        ASSERT_GT(server, 0) << error;
        Steps steps;
        ASSERT_TRUE(steps.open());
        ReaderChild child = StartReader(
            home,
            [&](Reader& r) -> int {
                int go = steps.toChild[0];
                steps.serve(r, [&r, go](char step) -> std::string {
                    if (step == 'l') {
                        fprintf(stderr, "looking\n");
                        // As a lookup's steps call it between index steps, for ever.
                        for (;;) r.pg()->nextEvent(true);
                    }
                    if (step == 's') {
                        // Said first, then the go waited for (the test stops the server meanwhile): the
                        // synchronisation never returns.
                        fprintf(stderr, "syncing\n");
                        char ready = 0;
                        if (read(go, &ready, 1) != 1) return "no go";
                        XSync(r.pg()->display, False);
                        return "synchronised";
                    }
                    return "unknown step";
                });
                return 0;
            },
            display);
        ASSERT_GT(child.pid, 0);
        steps.started();
        std::string ready = ReadLine(child.pipe);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        ASSERT_EQ(write(steps.toChild[1], &k.step, 1), 1);
        // The child says on standard error that it is about to be busy: the signal comes after that.
        std::string said;
        char ch;
        while (said.find(k.step == 'l' ? "looking\n" : "syncing\n") == std::string::npos &&
               read(child.stderrPipe, &ch, 1) == 1)
            said += ch;
        if (k.stopped) {
            ASSERT_EQ(kill(server, SIGSTOP), 0);
            ASSERT_EQ(write(steps.toChild[1], "g", 1), 1);
        }
        ASSERT_TRUE(SignalOwnChild(child.pid, SIGTERM));
        int status = WaitFor(child, &said);
        if (k.stopped) kill(server, SIGCONT);
        StopXServer(server);
        EXPECT_EQ(status, -SIGTERM) << said;
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        // The lookup's own loop took the signal; the stopped display's connection was cut by the watch.
        EXPECT_EQ(said.find("The connection to the X server") != std::string::npos, k.stopped) << said;
        ExpectTyped(home);
    }
    DisarmHangGuard();
}

// The index of the annotation of that title on the element (from 1), or 0.
int AnnotationIndex(_BklBook* b, eid element, const std::string& title) {
    _BklAnnotInfo info;
    for (int i = 1; BKLgetAnnotationInfo(b, &info, element, i) == 0; i++)
        if (info.title && title == info.title) return i;
    return 0;
}

// Adds the bookmark "kept", or deletes the bookmark "doomed", while the catalogue cannot be written (a
// full file system: a file-size limit of 16 bytes), and takes down the box that says so; 0, or what failed.
int ChangeWithoutRoom(Reader& r, bool add) {
    if (BKLaddAnnotationAsUser(r.view, r.para, (char*)"first", 0, (char*)"bookmark") != 0) return 60;
    if (!add && BKLaddAnnotationAsUser(r.view, r.para, (char*)"doomed", 0, (char*)"bookmark") != 0) return 61;
    LimitFileSize(16);
    if (add)
        BKLaddAnnotationAsUser(r.view, r.para, (char*)"kept", 0, (char*)"bookmark");
    else
        _BKLdeleteAnnotItem(r.book, r.para, AnnotationIndex(r.book, r.para, "doomed"));
    if (!r.until([&] { return bklguitest::DialogShown(r.c, BKL_DIALOG_ERROR); })) return 62;
    if (r.box().find("Cannot write the annotation file") == std::string::npos) return 63;
    return 0;
}

// What the catalogue should hold after the change of ChangeWithoutRoom was saved or given up.
void ExpectCatalogue(const std::string& home, bool add, bool saved) {
    std::string held = ReadFile(NoteDir(home) + "/index.cat");
    EXPECT_NE(held.find("\"first\""), std::string::npos) << held;
    if (add)
        EXPECT_EQ(held.find("\"kept\"") != std::string::npos, saved) << held;
    else
        EXPECT_EQ(held.find("\"doomed\"") == std::string::npos, saved) << held;
}

// A bookmark added or deleted when its file could not be saved is saved by the ending that closes its
// book, once there is room. While there is none, the ending's question lists the book's changes: "Go back"
// keeps everything open, going on closes the book without them. (Closing the book window here closes no
// book: the test holds the book itself, as an application may.)
TEST(BklNoteQuit, AnnotationChangesNotSavedYetAreSavedByTheEnding) {
    DefaultFileSizeSignal();
    bklguitest::SampleCollection();
    const struct {
        const char* name;
        Ending how;
        bool ends;  // the ending ends the process
    } endings[] = {
        {"Close Book", CLOSE_BOOK, false},
        {"the library window's Close Book", LIBRARY_CLOSE_BOOK, false},
        {"library window closed", LIBRARY_CLOSED, true},
        {"Quit > Continue", QUIT, true},
    };
    for (const auto& k : endings) {
        for (bool add : {true, false}) {
            for (bool goOn : {false, true}) {
                if (goOn && k.how != CLOSE_BOOK) continue;
                SCOPED_TRACE(std::string(k.name) + (add ? ", added" : ", deleted") + (goOn ? ", going on" : ""));
                std::string home = MakeScratchDir("annotend");
                std::string catalogue = NoteDir(home) + "/index.cat";
                int status = RunInChild(
                    [&]() -> int {
                        Reader r(home);
                        if (int failed = OpenLibrary(r)) return failed;
                        if (int failed = ChangeWithoutRoom(r, add)) return failed;
                        // The book window is gone once the ending closed the book (the application's own
                        // reference may keep the book itself).
                        auto bookOpen = [&] { return _BKLisObjectSane(r.c, r.book, r.view) != 0; };
                        if (int failed = EndBy(r, k.how)) return failed;
                        Dialog* q = AwaitEndingQuestion(r);
                        if (!q) return 40;
                        std::string asked = MessageBoxText(q->box);
                        if (asked.find("These annotation changes could not be saved:") == std::string::npos ||
                            asked.find("Annotation changes of the book ") == std::string::npos ||
                            asked.find("Cannot write the annotation file " + catalogue + ": " + strerror(EFBIG)) ==
                                std::string::npos)
                            return 41;
                        if (k.how == CLOSE_BOOK && add && !goOn) {
                            Unlimit();
                            r.shot("bklgui-notequit-annotations-unsaved.png");
                            LimitFileSize(16);
                        }
                        if (goOn) {
                            r.click(q->applyButton);
                            if (!r.until([&] { return !bookOpen(); })) return 42;
                            Unlimit();
                            BKLdestroyContext(r.c);
                            return 0;
                        }
                        r.click(q->okButton);
                        if (!r.until([&] { return !_BKLinqNotesQuestion(); })) return 43;
                        r.drain();
                        if (!bookOpen() || !BKLinqDefaultColWin(r.c)) return 44;
                        // Room is made: the same ending saves the change and goes on.
                        Unlimit();
                        if (int failed = EndBy(r, k.how)) return failed;
                        if (k.ends) {
                            r.until([] { return false; });
                            return 50;
                        }
                        if (!r.until([&] { return !bookOpen(); })) return 51;
                        BKLdestroyContext(r.c);
                        return 0;
                    },
                    100);
                EXPECT_EQ(status, 0);
                ExpectCatalogue(home, add, !goOn);
            }
        }
    }
}

// With nobody to ask (a signal, the display lost), an annotation change not saved yet is tried once more:
// saved once there is room, else standard error says it is lost.
TEST(BklNoteQuit, AnnotationChangesAtAnEndingFromOutside) {
    DefaultFileSizeSignal();
    bklguitest::SampleCollection();
    const struct {
        const char* name;
        bool signal;  // else the connection is killed (xkill)
        bool room;
    } cases[] = {
        {"SIGTERM, room made", true, true},
        {"SIGTERM, still no room", true, false},
        {"xkill, room made", false, true},
    };
    for (const auto& k : cases) {
        for (bool add : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (add ? ", added" : ", deleted"));
            std::string home = MakeScratchDir("annotout");
            ReaderChild child = StartReader(home, [&](Reader& r) {
                int failed = ChangeWithoutRoom(r, add);
                if (k.room) Unlimit();
                return failed;
            });
            ASSERT_GT(child.pid, 0);
            std::string ready = ReadLine(child.pipe);
            ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
            if (k.signal) {
                SignalOwnChild(child.pid, SIGTERM);
            } else {
                Display* other = XOpenDisplay(nullptr);
                ASSERT_NE(other, nullptr);
                XKillClient(other, (XID)std::stoul(ready.substr(6)));
                XSync(other, False);
                XCloseDisplay(other);
            }
            std::string said;
            EXPECT_EQ(WaitFor(child, &said), k.signal ? -SIGTERM : 1) << said;
            EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
            ExpectCatalogue(home, add, k.room);
            bool told = said.find("Cannot write the annotation file " + NoteDir(home) + "/index.cat: " +
                                  strerror(EFBIG) + "; the book ") != std::string::npos &&
                        said.find("closed without its unsaved annotation changes") != std::string::npos;
            EXPECT_EQ(told, !k.room) << said;
        }
    }
}

}  // namespace
