// Endings of the reader that end its process, each in a child process of its own: quitting saves every
// open note first, and the reader decides about the notes that cannot be saved; the reader ended from
// outside (a signal, its display lost, a fatal toolkit error) saves every open note, with nobody to ask.
// A child must not share a display connection with this process (the toolkit keeps a process's
// connections), so this process never opens one with the toolkit.
#include "gui/support/guitest.h"

#include <X11/IntrinsicP.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/special.h"
#include "common/testchild.h"
#include "common/testfiles.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "probekit.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "support/bklguitest.h"
#include "support/notewindows.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

namespace fs = std::filesystem;
using namespace notewindows;

// A reader with the library window and two notes typed into (see OpenTwoNotes); 0, or what failed.
int OpenReader(Reader& r, const std::string& home) {
    if (!r.c || BKLcreateMainWindow(r.c, nullptr, nullptr, bklguitest::SampleCollection().c_str(), nullptr,
                                    nullptr) != 0 ||
        BKLmapMainWindow(r.c) != 0)
        return 9;
    if (int failed = OpenTwoNotes(r, home)) return failed;
    Bwin* library = BKLinqDefaultColWin(r.c);
    return r.until([&] { return Viewable(library->shellWidget); }) ? 0 : 8;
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

// Limits the files this process writes to `bytes` (a full file system for the notes); the writes beyond
// fail with EFBIG instead of ending the process.
void LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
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
    bklguitest::SampleCollection();
    enum Ending { OWN_CLOSE, WINDOW_MANAGER, CLOSE_BOOK, BOOK_WINDOW_CLOSED, LIBRARY_CLOSE_BOOK, LIBRARY_CLOSED, QUIT };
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
                    auto end = [&]() -> int {
                        switch (k.how) {
                            case OWN_CLOSE: Reader::closeNote(r.note("silver")); break;
                            case WINDOW_MANAGER: SendDeleteWindow(XtWindow(r.note("silver")->shellWidget)); break;
                            case CLOSE_BOOK: _BKLviewRec(r.view)->window->performMenuAction("close-book"); break;
                            case BOOK_WINDOW_CLOSED:
                                SendDeleteWindow(XtWindow(_BKLviewRec(r.view)->window->shellWidget));
                                break;
                            case LIBRARY_CLOSE_BOOK:
                                _BKLhandleBwin(BKLinqDefaultColWin(r.c), BWIN_CLOSE_BOOK,
                                               (void*)bklguitest::SampleCollection().c_str(), (void*)"manual",
                                               nullptr);
                                break;
                            case LIBRARY_CLOSED:
                                SendDeleteWindow(XtWindow(BKLinqDefaultColWin(r.c)->shellWidget));
                                break;
                            case QUIT: return Quit(r);
                        }
                        return 0;
                    };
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
                        if (!r.until([&] {
                                Dialog* q = _BKLinqNotesQuestion();
                                return q && Viewable(q->shell) && Viewable(q->applyButton);
                            }))
                            return 40;
                        Dialog* q = _BKLinqNotesQuestion();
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
            case SIGNAL: kill(child.pid, k.number); break;
            case SERVER_KILLED: EXPECT_TRUE(StopXServer(server)); break;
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

}  // namespace
