// The application object on a private X server: shell, message cache, root properties and cut buffer,
// per-user resources, help routing, bitmap and cursor caches, toolkit warnings.
// GoogleTest before the X headers: X defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "common/testchild.h"
#include "gui/win.h"
#include "support/guitest.h"

static PrivateXServer* gServer = AddPrivateXServer();

namespace {

std::string Home() { return getenv("HOME"); }

std::string Property(Pg& pg, const char* name) {
    char* data = nullptr;
    int length = 0;
    if (!pg.getProperty(name, &data, &length)) return "<none>";
    std::string s(data, (size_t)length);
    XFree(data);
    return s;
}

// A 16x8 X bitmap with the given name inside.
std::string Xbm(const char* name) {
    return std::string("#define ") + name + "_width 16\n#define " + name + "_height 8\nstatic char " + name +
           "_bits[] = {\n 0xff, 0x00, 0x01, 0x80, 0x01, 0x80, 0x01, 0x80,\n 0x01, 0x80, 0x01, 0x80, 0x01, 0x80, "
           "0x00, 0xff};\n";
}

}  // namespace

TEST(PgTest, ShellMessagesPropertiesAndCutBuffer) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    ASSERT_NE(pg.display, nullptr);
    EXPECT_EQ(std::string(DisplayString(pg.display)), gServer->display());
    // The hidden shell is realised and stays unmapped.
    ASSERT_TRUE(XtIsRealized(pg.shell));
    XWindowAttributes attributes;
    XGetWindowAttributes(pg.display, XtWindow(pg.shell), &attributes);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(pg.screenWidth, 1024);
    EXPECT_EQ(pg.depth, 24);
    EXPECT_GT(pg.screenPixelsPerPoint, 1.0);

    // A kept message is the same copy whatever the flag of later lookups.
    const char* ok = pg.lookupString(1, 1);
    EXPECT_STREQ(ok, "OK");
    EXPECT_EQ(pg.lookupString(1, 0), ok);
    EXPECT_STREQ(pg.lookupString(309, 0), "Opening book...");

    pg.setProperty("TAVORIN_TEST", "abc", 3);
    pg.appendProperty("TAVORIN_TEST", "def", 3);
    EXPECT_EQ(Property(pg, "TAVORIN_TEST"), "abcdef");
    // A read takes at most 64 KB, whatever another client stored: the rest is cut, and that is reported.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
    pg.setProperty("TAVORIN_BIG", big.data(), (int)big.size());
    {
        MessageLog cut;
        std::string got = Property(pg, "TAVORIN_BIG");
        EXPECT_EQ(got.size(), 65536u);
        EXPECT_TRUE(got == big.substr(0, 65536));
        EXPECT_EQ(cut.Count(2150), 1);
    }
    // Another client's property of another format is not taken as text.
    long words[2] = {1, 2};
    Atom other = XInternAtom(pg.display, "TAVORIN_WORDS", False);
    XChangeProperty(pg.display, pg.rootWindow, other, XA_INTEGER, 32, PropModeReplace, (unsigned char*)words, 2);
    EXPECT_EQ(Property(pg, "TAVORIN_WORDS"), "<none>");
    // Clearing a name never interned creates no atom.
    pg.clearProperty("TAVORIN_NEVER_INTERNED");
    EXPECT_EQ(XInternAtom(pg.display, "TAVORIN_NEVER_INTERNED", True), (Atom)None);
    pg.clearProperty("TAVORIN_TEST");
    EXPECT_EQ(Property(pg, "TAVORIN_TEST"), "<none>");

    char* data = nullptr;
    int length = 0;
    // The clipboard is cut buffer 0 and the CLIPBOARD selection, with the same bytes: other clients (and
    // the reader's own text fields) paste it from either; a Latin-1 byte goes out as STRING.
    pg.setClipboard("xyz \xb0" "C", 6);
    ASSERT_TRUE(pg.getClipboard(&data, &length));
    EXPECT_EQ(std::string(data, (size_t)length), "xyz \xb0" "C");
    XFree(data);
    EXPECT_EQ(OtherClientSelection(pg.display, pg.appContext, "CLIPBOARD"), "xyz \xb0" "C");
    EXPECT_EQ(OtherClientSelection(pg.display, pg.appContext, "CLIPBOARD", "COMPOUND_TEXT"), "xyz \xb0" "C");
    std::string targets = OtherClientSelection(pg.display, pg.appContext, "CLIPBOARD", "TARGETS");
    ASSERT_EQ(targets.size(), 2 * sizeof(long));
    EXPECT_EQ(((const long*)targets.data())[1], (long)XA_STRING);
    pg.setClipboard("second", 6);
    EXPECT_EQ(OtherClientSelection(pg.display, pg.appContext, "CLIPBOARD"), "second");
    pg.clearClipboard();
    EXPECT_FALSE(pg.getClipboard(&data, &length));
    EXPECT_EQ(OtherClientSelection(pg.display, pg.appContext, "CLIPBOARD"), "");

    // Timeouts and idle procedures run in the event loop; a deleted timeout never does. The idle procedure
    // ends itself once the timeout has run, leaving a last timeout to wake the loop.
    static Pg* self = &pg;
    static int fired = 0, idle = 0;
    static bool woken = false;
    XtIntervalId never = pg.addTimeoutFunction(1, [](XtPointer, XtIntervalId*) { fired += 100; }, nullptr);
    pg.deleteTimeoutFunction(never);
    pg.addTimeoutFunction(5, [](XtPointer, XtIntervalId*) { fired++; }, nullptr);
    pg.addBackgroundFunction(
        [](XtPointer) -> Boolean {
            idle++;
            if (!fired) return False;
            self->addTimeoutFunction(1, [](XtPointer, XtIntervalId*) { woken = true; }, nullptr);
            return True;
        },
        nullptr);
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return woken; }));
    EXPECT_EQ(fired, 1);
    EXPECT_GE(idle, 1);

    // A protocol error is reported and the program goes on: from the event loop, never from inside the X
    // library's handler (the request that met the error may be waiting for its reply there).
    MessageLog log;
    XDestroyWindow(pg.display, 0x7fffff);
    XSync(pg.display, False);
    EXPECT_EQ(log.Count(2149), 0);
    Drain(pg.display, pg.appContext);
    EXPECT_EQ(log.Count(2149), 1);
    EXPECT_NE(log.Text(2149).find("The X server refused a request: BadWindow (invalid Window parameter) (request 4.0)"),
              std::string::npos)
        << log.Text(2149);
}

TEST(PgTest, ResourcesReadMergedAndSavedWhole) {
    InitBase();
    std::string xxol = Home() + "/.Xxol";
    const std::string original = "mvt.fromFile: yes\nmvt.both: file\n";
    WriteFile(xxol, original);
    // Application resources come from the command line here (they would come from app-defaults).
    int argc = 3;
    char arg0[] = "pg_test", arg1[] = "-xrm", arg2[] = "*appOnly: fromapp";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    Pg pg("mvt", "Mvt", DataDir().c_str(), &argc, argv, 0);
    EXPECT_EQ(argc, 1);

    char buf[64];
    ASSERT_NE(pg.getResource("fromFile", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "yes");
    char small[3];
    ASSERT_NE(pg.getResource("fromFile", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "ye");
    // A key the user's file lacks falls through to the application's resources.
    ASSERT_NE(pg.getResource("appOnly", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "fromapp");
    EXPECT_EQ(pg.getResource("absent", buf, sizeof buf), nullptr);
    EXPECT_EQ(pg.getResource(nullptr, buf, sizeof buf), nullptr);

    // Four calls: nothing saved yet.
    struct {
        const char* value;
        int expected;
    } kInts[] = {{"tRuE", 1}, {"False", 0}, {"12abc", 12}, {"-3", -3}};
    for (const auto& c : kInts) {
        pg.setResource("flag", c.value);
        EXPECT_EQ(pg.getResource("flag", (int*)nullptr), c.expected) << c.value;
    }
    EXPECT_EQ(ReadFile(xxol), original);
    int value = 7;
    EXPECT_EQ(pg.getResource("absent", &value), 0);
    EXPECT_EQ(value, 0);

    // The fifth call saves: the old file is kept, the in-memory value wins over the file's.
    pg.setResource("both", "memory");
    EXPECT_EQ(ReadFile(xxol + ".old"), original);
    std::string saved = ReadFile(xxol);
    EXPECT_NE(saved.find("mvt.fromFile: yes\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("mvt.both:\tmemory"), std::string::npos) << saved;
    EXPECT_NE(saved.find("mvt.flag:\t-3"), std::string::npos) << saved;
    // No temporary file is left beside it.
    std::string listing = RunCommand("ls -a '" + Home() + "'");
    EXPECT_EQ(listing, ".\n..\n.Xxol\n.Xxol.old\n");

    // Without HOME: no save, no crash.
    std::string home = Home();
    unsetenv("HOME");
    for (int i = 0; i < 5; i++) pg.setResource("later", i);
    EXPECT_EQ(pg._saveResources(), 0);
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(ReadFile(xxol).find("later"), std::string::npos);
}

// A resource file edited by hand: a save keeps its comments, directives, blank lines, continued lines and
// lines that set nothing as they stand, and puts the values set in memory in their own lines' places (new
// ones at the end); each line that sets nothing is named once, with the file and its number.
TEST(PgTest, AHandEditedResourceFileKeepsItsLines) {
    InitBase();
    std::string xxol = Home() + "/.Xxol";
    const std::string original =
        "! my settings\n"
        "#ifdef COLOR\n"
        "mvt.zoom :  1.5\n"
        "\n"
        "this line is broken\n"
        "mvt*loose: kept\n"
        "mvt.long: one \\\n"
        "   two\n"
        ": no name\n"
        "mvt.after: x";
    WriteFile(xxol, original);
    MessageLog log;
    char buf[64];
    std::string saved;
    {
        Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
        ASSERT_NE(pg.getResource("zoom", buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "1.5");
        std::vector<std::string> named;
        for (const auto& e : log.entries)
            if (e.number == 2154) named.push_back(e.text);
        ASSERT_EQ(named.size(), 2u);
        EXPECT_NE(named[0].find("Line 5 of " + xxol), std::string::npos) << named[0];
        EXPECT_NE(named[1].find("Line 9 of " + xxol), std::string::npos) << named[1];
        pg.setResource("zoom", "2");
        pg.setResource("new", " lead\\x");
        EXPECT_EQ(pg._saveResources(), 1);
        saved = ReadFile(xxol);
        EXPECT_EQ(saved,
                  "! my settings\n"
                  "#ifdef COLOR\n"
                  "mvt.zoom:\t2\n"
                  "\n"
                  "this line is broken\n"
                  "mvt*loose: kept\n"
                  "mvt.long: one \\\n"
                  "   two\n"
                  ": no name\n"
                  "mvt.after: x\n"
                  "mvt.new:\t\\ lead\\\\x\n");
        // A second save changes nothing more.
        EXPECT_EQ(pg._saveResources(), 1);
        EXPECT_EQ(ReadFile(xxol), saved);
    }
    // What was written reads back as it was set.
    Pg again("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    for (const auto& c : {std::make_pair("new", " lead\\x"), std::make_pair("loose", "kept"),
                          std::make_pair("zoom", "2"), std::make_pair("after", "x")}) {
        ASSERT_NE(again.getResource(c.first, buf, sizeof buf), nullptr) << c.first;
        EXPECT_STREQ(buf, c.second) << c.first;
    }
}

// A FIFO or a device in the place of the user's resource file is passed over at once: the program starts
// with the application's own resources instead of waiting in the open (or reading zeros without end).
TEST(PgTest, AFifoOrADeviceIsNoResourceFile) {
    InitBase();
    std::string xxol = Home() + "/.Xxol";
    for (int kind = 0; kind < 2; kind++) {
        unlink(xxol.c_str());
        if (kind == 0)
            ASSERT_EQ(mkfifo(xxol.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink("/dev/zero", xxol.c_str()), 0);
        int end = RunInChild([] {
            Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
            char buf[64];
            return pg.getResource("anything", buf, sizeof buf) == nullptr ? 0 : 2;
        }, 50);
        EXPECT_EQ(end, 0) << (kind == 0 ? "FIFO" : "device") << (end == -SIGALRM ? ": the start waited" : "");
    }
    unlink(xxol.c_str());
}

// Saves killed between writing and renaming leave temporary files beside the resource file and its copy;
// the next save removes them, and leaves nothing of its own.
TEST(PgTest, TemporariesOfKilledSavesAreRemovedByTheNextSave) {
    InitBase();
    std::string xxol = Home() + "/.Xxol";
    WriteFile(xxol, "mvt.kept: yes\n");
    WriteFile(Home() + "/..Xxol.tav-Ab12Cd", "mvt.half");
    WriteFile(Home() + "/..Xxol.old.tav-Ef34Gh", "mvt.half");
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    for (int i = 0; i < 5; i++) pg.setResource("count", i);
    EXPECT_EQ(RunCommand("ls -a '" + Home() + "'"), ".\n..\n.Xxol\n.Xxol.old\n");
    EXPECT_EQ(ReadFile(xxol + ".old"), "mvt.kept: yes\n");
    EXPECT_NE(ReadFile(xxol).find("mvt.kept: yes\n"), std::string::npos) << ReadFile(xxol);
}

TEST(PgTest, ResourceSaveFailureIsReported) {
    InitBase();
    MessageLog log;
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    // A folder in the way of the file: the rename fails, whoever runs the test.
    WriteFile(Home() + "/.Xxol/keep", "x");
    pg.setResource("a", "1");
    EXPECT_EQ(pg._saveResources(), 0);
    EXPECT_EQ(log.Count(6180), 1);
    EXPECT_EQ(RunCommand("ls -a '" + Home() + "'"), ".\n..\n.Xxol\n");
}

// The resource file and its copy are the program's own: a FIFO (read or not) or a device in the place of
// either is refused with message 6180, never written into, and the save does not report success.
TEST(PgTest, ResourceSaveRefusesWhatIsNotARegularFile) {
    InitBase();
    enum Kind { FIFO, FIFO_READ, DEVICE };
    for (const char* name : {".Xxol", ".Xxol.old"}) {
        for (Kind kind : {FIFO, FIFO_READ, DEVICE}) {
            SCOPED_TRACE(std::string(name) + (kind == FIFO ? " FIFO" : kind == FIFO_READ ? " read FIFO" : " device"));
            RunCommand("rm -rf '" + Home() + "'/.Xxol*");
            std::string target = Home() + "/" + name;
            // The copy is made only of a resource file there is.
            if (std::string(name) == ".Xxol.old") WriteFile(Home() + "/.Xxol", "mvt.kept: yes\n");
            if (kind == DEVICE)
                ASSERT_EQ(symlink("/dev/zero", target.c_str()), 0);
            else
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            int reader = kind == FIFO_READ ? open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            int end = RunInChild([] {
                MessageLog log;
                Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
                pg.setResource("a", "1");
                return pg._saveResources() == 0 && log.Count(6180) == 1 ? 0 : 2;
            }, 50);
            EXPECT_EQ(end, 0) << (end == -SIGALRM ? "the save waited" : "");
            if (reader >= 0) {
                char got[64];
                EXPECT_LE(read(reader, got, sizeof got), 0);
                close(reader);
            }
        }
    }
    RunCommand("rm -rf '" + Home() + "'/.Xxol*");
}

// A resource file that is there but cannot be read (refused to its owner, a link that leads nowhere or to
// itself) is named with its reason and kept as it is: no save puts the values set in memory in its place,
// and no copy of it is made. A resource file that is a link is saved through it: the link stays, the file
// it leads to gets the values, and the copy keeps that file's old text. Only the user's own links are
// followed (and root's, the system's), and only to a file of the user's: a link that another user put on
// the way, in a folder others may write, or another user's file at its end, is refused the same way, and
// nothing of the user's that it points to is read or written. Run as an unprivileged user when the suite
// runs as root, so that a file of mode 000 is refused as it is to its owner; the other user's link and
// file are made by root before that (without root those rows are skipped, and the test says so).
TEST(PgTest, AResourceFileThatCannotBeReadIsKeptAndALinkIsSavedThrough) {
    InitBase();
    const std::string home = Home(), xxol = home + "/.Xxol", real = home + "/settings/mvt";
    const std::string original = "! kept by hand\nmvt.fromFile: yes\n";
    // A folder every user may write, beside the home folder, holding another user's link to the user's notes,
    // another user's settings file, and a link of root's.
    const std::string shared = home + "-shared", notes = home + "/notes.txt", notesText = "the user's notes\n",
                      theirs = shared + "/theirs", theirsText = "mvt.fromFile: hostile\n";
    struct passwd* other = getpwnam("daemon");
    bool hostile = geteuid() == 0 && other;
    if (hostile) {
        RunCommand("rm -rf '" + shared + "'");
        ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(symlink(notes.c_str(), (shared + "/to-notes").c_str()), 0);
        ASSERT_EQ(lchown((shared + "/to-notes").c_str(), other->pw_uid, other->pw_gid), 0);
        WriteFile(theirs, theirsText);
        ASSERT_EQ(chown(theirs.c_str(), other->pw_uid, other->pw_gid), 0);
        ASSERT_EQ(symlink((home + "/settings").c_str(), (shared + "/of-root").c_str()), 0);
    } else {
        std::cout << "another user's link and file need root to make them: those rows are skipped\n";
    }
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;  // in the report; null: the file reads and is saved through its link
        bool needsRoot;
    };
    const std::string viaOther = shared + "/to-notes is a link of another user (daemon)",
                      ofOther = theirs + " belongs to another user (daemon)";
    const Case cases[] = {
        {"refused", [&] { WriteFile(xxol, original); chmod(xxol.c_str(), 0); }, "Permission denied", false},
        {"link that leads nowhere", [&] { (void)!symlink((home + "/gone/mvt").c_str(), xxol.c_str()); },
         "it is a link that leads nowhere", false},
        {"link to itself", [&] { (void)!symlink(".Xxol", xxol.c_str()); }, "Too many levels of symbolic links", false},
        {"link to a file", [&] {
             WriteFile(real, original);
             (void)!symlink("settings/mvt", xxol.c_str());
         }, nullptr, false},
        {"link through another user's link, in a folder every user writes, to the user's notes",
         [&] { (void)!symlink((shared + "/to-notes").c_str(), xxol.c_str()); }, viaOther.c_str(), true},
        {"link to another user's file", [&] { (void)!symlink(theirs.c_str(), xxol.c_str()); }, ofOther.c_str(), true},
        {"link through a link of root's", [&] {
             WriteFile(real, original);
             (void)!symlink((shared + "/of-root/mvt").c_str(), xxol.c_str());
         }, nullptr, true},
    };
    auto describe = [&](const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return std::string("<none>");
        if (S_ISLNK(st.st_mode)) {
            char to[512];
            ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
            return "link to " + std::string(to, n > 0 ? (size_t)n : 0);
        }
        return "file of mode " + std::to_string(st.st_mode & 0777);
    };
    int end = RunInChild([&] {
        if (geteuid() == 0) {
            const uid_t nobody = 65534;
            if (chown(home.c_str(), nobody, nobody) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
                return 3;
        }
        for (const Case& c : cases) {
            if (c.needsRoot && !hostile) continue;
            SCOPED_TRACE(c.name);
            RunCommand("chmod -R u+rwx '" + home + "' && rm -rf '" + home + "'/.Xxol* '" + home + "/settings' '" +
                       notes + "'");
            mkdir((home + "/settings").c_str(), 0700);
            WriteFile(notes, notesText);
            c.make();
            std::string before = describe(xxol);
            {
                MessageLog log;
                Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
                char buf[64] = "";
                pg.getResource("fromFile", buf, sizeof buf);
                for (int i = 0; i < 5; i++) pg.setResource("set", i);
                if (c.reason) {
                    EXPECT_STRNE(buf, "hostile");
                    EXPECT_EQ(log.Count(2162), 1);
                    EXPECT_NE(log.Text(2162).find(xxol), std::string::npos) << log.Text(2162);
                    EXPECT_NE(log.Text(2162).find(c.reason), std::string::npos) << log.Text(2162);
                    EXPECT_NE(log.Text(6180).find("cannot be read (" + std::string(c.reason) + ")"),
                              std::string::npos) << log.Text(6180);
                    EXPECT_EQ(pg._saveResources(), 0);
                } else {
                    EXPECT_STREQ(buf, "yes");
                    EXPECT_EQ(log.Count(2162) + log.Count(6180), 0) << log.Text(2162) << log.Text(6180);
                    EXPECT_EQ(pg._saveResources(), 1);
                }
            }
            EXPECT_EQ(describe(xxol), before);
            // Nothing that a refused link leads to is read or written.
            EXPECT_EQ(ReadFile(notes), notesText);
            if (hostile) {
                EXPECT_EQ(ReadFile(theirs), theirsText);
            }
            if (c.reason) {
                EXPECT_EQ(describe(xxol + ".old"), "<none>");
                continue;
            }
            std::string saved = ReadFile(real);
            EXPECT_NE(saved.find("mvt.fromFile: yes\n"), std::string::npos) << saved;
            EXPECT_NE(saved.find("mvt.set:\t4"), std::string::npos) << saved;
            // The copy is a copy of the file the link leads to, as a save of a plain file makes it.
            EXPECT_EQ(describe(xxol + ".old"), "file of mode 384");
            EXPECT_EQ(ReadFile(xxol + ".old").rfind(original, 0), 0u) << ReadFile(xxol + ".old");
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, 100);
    EXPECT_EQ(end, 0);
    RunCommand("chmod -R u+rwx '" + home + "' && rm -rf '" + home + "'/.Xxol* '" + home + "/settings' '" + notes +
               "' '" + shared + "'");
}

TEST(PgTest, HelpBitmapsAndCursors) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    MessageLog log;

    // Help without callback: the request text on the root, with its NUL byte.
    Widget top = XtVaAppCreateShell("top", "Top", topLevelShellWidgetClass, pg.display, NULL);
    Widget form = XtVaCreateManagedWidget("f", xmFormWidgetClass, top, NULL);
    Widget ok = XtVaCreateManagedWidget("ok", xmPushButtonWidgetClass, form, NULL);
    pg.registerForHelp(ok);
    XtCallCallbacks(ok, XmNhelpCallback, nullptr);
    std::string expected = "command='view' client='mvt' book='mvt' keyname='ID' keyvalue='top,f,ok'";
    expected.push_back('\0');
    EXPECT_EQ(Property(pg, "HELP_REQUEST"), expected);
    // With a callback the property is left alone.
    static std::string seen;
    pg.setHelpCallback([](void*, const char* app, const char* path) { seen = std::string(app) + "|" + path; },
                       nullptr);
    pg.clearProperty("HELP_REQUEST");
    XtCallCallbacks(ok, XmNhelpCallback, nullptr);
    EXPECT_EQ(seen, "mvt|top,f,ok");
    EXPECT_EQ(Property(pg, "HELP_REQUEST"), "<none>");
    // Managers take no help callback of their own.
    pg.registerForHelp(form);
    EXPECT_EQ(XtHasCallbacks(form, XmNhelpCallback), XtCallbackHasNone);
    // A widget of any class registered with a topic asks for the topic, by either route.
    pg.registerForHelp(form, "pane-topic");
    XtCallCallbacks(form, XmNhelpCallback, nullptr);
    EXPECT_EQ(seen, "mvt|pane-topic");
    pg.setHelpCallback(nullptr, nullptr);
    XtCallCallbacks(form, XmNhelpCallback, nullptr);
    expected = "command='view' client='mvt' book='mvt' keyname='ID' keyvalue='pane-topic'";
    expected.push_back('\0');
    EXPECT_EQ(Property(pg, "HELP_REQUEST"), expected);

    // A data directory with capitals in its name: only the bitmap name is lower-cased.
    std::string data = MakeScratchDir("PgData") + "/DataDir";
    WriteFile(data + "/icons/lower.bm", Xbm("lower"));
    WriteFile(data + "/bitmaps/plain.bm", Xbm("plain"));
    WriteFile(data + "/bitmaps/sub/x.bm", Xbm("x"));
    WriteFile(data + "/bitmaps/damaged.bm", "not a bitmap");
    pg.setDataDir(data.c_str());
    _PgPixmap* icon = nullptr;
    ASSERT_EQ(pg.cacheBitmap("LOWER", nullptr, &icon, 0, 0), 1);
    EXPECT_EQ(icon->width, 16);
    EXPECT_EQ(icon->height, 8);
    EXPECT_EQ(icon->pixmap, icon->bitmap);

    // Names that would leave the folders are refused, whatever exists there.
    struct {
        const char* name;
        const char* path;
        int result;
    } kCases[] = {{"sub/x", nullptr, 0}, {"../bitmaps/plain", nullptr, 0}, {"..", nullptr, 0},
                  {"missing", nullptr, 0}, {"damaged", nullptr, 0}, {"plain", nullptr, 1}};
    // A missing file is a warning (2152), an unreadable one a severe error (6150); each name is reported
    // once however often it is asked for, as a view asks for its icons at every redraw.
    for (int round = 0; round < 3; round++) {
        for (const auto& c : kCases) {
            int before = log.Count(6150) + log.Count(2152);
            EXPECT_EQ(pg.cacheBitmap(c.name, c.path, nullptr, 0, 0), c.result) << c.name;
            EXPECT_EQ(log.Count(6150) + log.Count(2152), before + (c.result || round > 0 ? 0 : 1)) << c.name;
        }
    }
    EXPECT_EQ(log.Count(6150), 1);  // "damaged"
    EXPECT_EQ(log.Text(2152), "Warning: Cannot find the bitmap sub/x.");

    // The file is read once; the first coloured request makes the screen-depth copy, later colours share it.
    unlink((data + "/bitmaps/plain.bm").c_str());
    _PgPixmap* plain = nullptr;
    ASSERT_EQ(pg.cacheBitmap("plain", nullptr, &plain, 0, 0), 1);
    ASSERT_EQ(pg.cacheBitmap("plain", nullptr, &plain, 0xff0000, 0x00ff00), 1);
    ASSERT_NE(plain->pixmap, plain->bitmap);
    Pixmap coloured = plain->pixmap;
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(pg.display, coloured, &root, &x, &y, &w, &h, &border, &depth);
    EXPECT_EQ(depth, 24u);
    EXPECT_EQ(w, 16u);
    XImage* image = XGetImage(pg.display, coloured, 0, 0, 16, 8, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0), 0xff0000ul);  // set bit: foreground
    EXPECT_EQ(XGetPixel(image, 8, 0), 0x00ff00ul);  // clear bit: background
    XDestroyImage(image);
    ASSERT_EQ(pg.cacheBitmap("plain", nullptr, &plain, 0x0000ff, 0), 1);
    EXPECT_EQ(plain->pixmap, coloured);

    // Cursors: font shapes by name; a "<name>Cursor" resource names another shape, cached under that name.
    _PgCursor* watch = nullptr;
    ASSERT_EQ(pg.cacheCursor("watch", &watch), 1);
    _PgCursor* again = nullptr;
    ASSERT_EQ(pg.cacheCursor("watch", &again), 1);
    EXPECT_EQ(again, watch);
    pg.setResource("crossCursor", "hand");
    _PgCursor* cross = nullptr;
    _PgCursor* hand = nullptr;
    ASSERT_EQ(pg.cacheCursor("cross", &cross), 1);
    ASSERT_EQ(pg.cacheCursor("hand", &hand), 1);
    EXPECT_EQ(cross, hand);
    // Any other name is a bitmap of the bitmaps folder.
    WriteFile(data + "/bitmaps/pointer.bm", Xbm("pointer"));
    EXPECT_EQ(pg.cacheCursor("pointer", nullptr), 1);
    EXPECT_EQ(pg.cacheCursor("nosuchcursor", nullptr), 0);
    XtDestroyWidget(top);

    // The splash box: the picture of the data directory, up until closeBox.
    pg.setDataDir(DataDir().c_str());
    pg.showSplash(0);
    Widget splash = XtNameToWidget(pg.shell, "aboutbox");
    ASSERT_NE(splash, nullptr);
    XWindowAttributes attributes;
    XGetWindowAttributes(pg.display, XtWindow(splash), &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width >= 96, true);
    pg.closeBox();
    XSync(pg.display, False);
    EXPECT_EQ(XtNameToWidget(pg.shell, "aboutbox"), nullptr);
}

// Toolkit warnings go through the error module, each kind once per process. Another client sends 2,000
// client messages of unknown drag-and-drop kinds to a window holding a drop site (a text field): Motif
// warns for each; standard error holds one line of that kind, and the window still answers the window
// manager's close request. Xt's own message and plain forms are reported once per kind too.
TEST(PgTest, ToolkitWarningsReportedOncePerKind) {
    InitBase();
    Pg pg("mvt", "Mvt", DataDir().c_str(), nullptr, nullptr, 0);
    WinBase win(&pg, "warned", nullptr, "Warned", WIN_TOPLEVEL, nullptr);
    XtVaCreateManagedWidget("text", xmTextWidgetClass, win.shellWidget, NULL);
    int closes = 0;
    win.setCloseInfo([](void* n) { ++*(int*)n; }, &closes);
    win.map();
    Window w = XtWindow(win.shellWidget);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(DispatchUntil(pg.display, pg.appContext, [&] { return Viewable(win.shellWidget); }));

    // Standard error goes to a file meanwhile, and reports take the route of standard error.
    std::string errors = MakeScratchDir("warnings") + "/stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    ERRrouteErrors(nullptr, stderr);
    MessageLog log;

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Atom dnd = XInternAtom(other, "_MOTIF_DRAG_AND_DROP_MESSAGE", False);
    for (int i = 0; i < 2000; i++) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = dnd;
        event.xclient.format = 8;
        // Kinds 9 to 127 are none of the protocol's.
        event.xclient.data.b[0] = (char)(9 + i % 119);
        event.xclient.data.b[1] = 'l';
        XSendEvent(other, w, False, NoEventMask, &event);
    }
    XSync(other, False);
    XCloseDisplay(other);
    Drain(pg.display, pg.appContext);
    // The window still works.
    SendDeleteWindow(w);
    bool closed = DispatchUntil(pg.display, pg.appContext, [&] { return closes == 1; });

    String params[1] = {(String) "first"};
    Cardinal count = 1;
    XtAppWarningMsg(pg.appContext, "madeUp", "warning", "TavorinTest", "A made-up warning about %s", params, &count);
    params[0] = (String) "second";
    XtAppWarningMsg(pg.appContext, "madeUp", "warning", "TavorinTest", "A made-up warning about %s", params, &count);
    XtAppWarning(pg.appContext, "A plain\n    warning.");
    XtAppWarning(pg.appContext, "A plain\n    warning.");
    // Reported from the event loop.
    Drain(pg.display, pg.appContext);

    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    ERRrouteErrors(nullptr, nullptr);
    EXPECT_TRUE(closed);

    // One line of the kind; no line twice (the flood also makes Motif warn of other things, and fail
    // requests, each reported once).
    std::vector<std::string> lines;
    std::string out = ReadFile(errors);
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    int unknown = 0;
    for (const std::string& line : lines) {
        if (line.find("Unknown drag and drop message type") == std::string::npos) continue;
        unknown++;
        EXPECT_EQ(line, "Pg Warning: Toolkit warning from XmDisplay mvt: Unknown drag and drop message type.");
    }
    EXPECT_EQ(unknown, 1) << out.substr(0, 2000);
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << out.substr(0, 2000);
    EXPECT_LT(lines.size(), 20u) << out.substr(0, 2000);
    // Xt's forms: the first of each kind, with its arguments put in.
    int first = 0, second = 0, plain = 0;
    for (const MessageLog::Entry& e : log.entries) {
        EXPECT_EQ(e.number == 2153, e.text.rfind("Warning: Toolkit warning from ", 0) == 0) << e.text;
        first += e.text == "Warning: Toolkit warning from TavorinTest madeUp: A made-up warning about first.";
        second += e.text.find("about second") != std::string::npos;
        plain += e.text == "Warning: Toolkit warning from Xt: A plain warning.";
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(plain, 1);
}
