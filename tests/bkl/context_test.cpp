// Toolkit contexts without a display: directories, options and versions, the message log and callbacks,
// registries and callback vectors, display services and sequences, and contexts side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "styles/script.h"

namespace {

// Returns the permission bits of path, including the setuid, setgid and sticky bits, or (mode_t)-1
// when stat fails, so a missing directory can never match an expected mode such as 0700.
mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode_t)-1;
}

// Reports a message on the context's package, as the toolkit does.
void Report(_BklContext* c, int number, const char* argument) { _BKL_REPORT(c, ERRerrNum(c->err, 4255, argument)); (void)number; }

TEST(Context, DirectoriesAreCreatedPrivatelyAndAnEmptyPrivateDirectoryIsRefused) {
    std::string dir = MakeScratchDir("dirs");
    // With the mask fixed at 022, the modes checked below do not depend on the mask the test
    // runner inherited.
    umask(022);
    // Both the private and the public directory are nested one level below directories that do not
    // exist yet, so creation has to make the missing parents as well.
    _BklContext* c = BKLnewContextServer(DataDir().c_str(), (dir + "/a/private").c_str(), (dir + "/b/public").c_str(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Mode(dir + "/a/private"), 0700u);
    EXPECT_EQ(Mode(dir + "/b/public"), 0755u);
    EXPECT_STREQ(c->dataDir, DataDir().c_str());
    // The log is named with the full process id inside the private directory.
    EXPECT_EQ(std::string(_BKLinqLogPath(c)), dir + "/a/private/mvt." + std::to_string(getpid()));
    // The context is destroyed before the next case, which reuses the same scratch root.
    BKLdestroyContext(c);

    // An existing directory keeps its mode.
    mkdir((dir + "/open").c_str(), 0777);
    // mkdir's mode is reduced by the 022 mask, so chmod sets 0777 exactly; the mode check that
    // follows then shows that the toolkit left an existing directory as it found it.
    chmod((dir + "/open").c_str(), 0777);
    // Here the same directory serves as both the private and the public directory.
    c = BKLnewContextServer(DataDir().c_str(), (dir + "/open").c_str(), (dir + "/open").c_str(), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Mode(dir + "/open"), 0777u);
    BKLdestroyContext(c);

    // Both an empty string and a null pointer must be refused as the private directory.
    for (const char* priv : {"", (const char*)nullptr}) {
        // The last error is cleared before each attempt, so the check for 1 cannot pass on a value
        // left over from an earlier call.
        _BKLsetError(0);
        EXPECT_EQ(BKLnewContextServer(DataDir().c_str(), priv, (dir + "/pub2").c_str(), 0), nullptr);
        EXPECT_EQ(BKLgetError(), 1);
    }
    // A single path component of 300 characters is longer than common file systems allow for one
    // name, so creating the context must fail.
    std::string longDir = dir + "/" + std::string(300, 'd');
    EXPECT_EQ(BKLnewContextServer(DataDir().c_str(), longDir.c_str(), (dir + "/pub2").c_str(), 0), nullptr);
    // OSfile reporting OS_FILE_NONE shows that the failed creation left nothing at the long path.
    EXPECT_EQ(OSfile(longDir.c_str()), OS_FILE_NONE);
}

// The data directory and the public directory are both given as empty strings, while only the
// private directory is real.
TEST(Context, MissingDataDirectoryIsReportedOnceAndTheScratchDirectoryUsed) {
    std::string dir = MakeScratchDir("nodata");
    Recorder r;
    // The recorder is installed as the default callback on the null context, because the report is
    // made during creation, before any context exists to carry a callback.
    BKLsetErrCallback(nullptr, Recorder::Callback, &r);
    _BklContext* c = BKLnewContextServer("", (dir + "/p").c_str(), "", 0);
    ASSERT_NE(c, nullptr);
    // Both empty directories resolve to /tmp.
    EXPECT_STREQ(c->dataDir, "/tmp");
    EXPECT_STREQ(c->publicDir, "/tmp");
    // The count must be exactly one, even though two directories were given empty.
    EXPECT_EQ(r.Count(6260), 1);
    BKLdestroyContext(c);
    // The default callback is cleared so that later tests see messages routed to logs and standard
    // error again.
    BKLsetErrCallback(nullptr, nullptr, nullptr);
}

TEST(Context, VersionsAndOptions) {
    EXPECT_STREQ(BKLinqVersion(), "v2.3");
    int major = 0, minor = 0;
    EXPECT_EQ(BKLinqLibraryVersion(&major, &minor), 0);
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 7);
    // Null out-pointers are accepted, and the call still returns 0.
    EXPECT_EQ(BKLinqLibraryVersion(nullptr, nullptr), 0);
    // The check passes only when the major number is 10 and the minor is at most 7: 10.7 and 10.0
    // pass, 10.8 asks for a newer minor and fails, and 9.0 fails as a different major.
    EXPECT_EQ(BKLcheckLibraryVersion(10, 7), 0);
    EXPECT_EQ(BKLcheckLibraryVersion(10, 0), 0);
    EXPECT_EQ(BKLcheckLibraryVersion(10, 8), -1);
    EXPECT_EQ(BKLcheckLibraryVersion(9, 0), -1);
    // BKLsetMaxFds takes no arguments and returns 0 here.
    EXPECT_EQ(BKLsetMaxFds(), 0);

    _BklContext* c = NewContext("options");
    ASSERT_NE(c, nullptr);
    // The value sits in a writable array, so changing it after the call shows whether the option
    // kept the caller's pointer or a copy.
    char text[] = "out.ps";
    BKLsetOption(c, 0, text);
    text[0] = 'X';  // a pooled copy is kept
    EXPECT_STREQ((const char*)BKLgetOption(c, 0), "out.ps");
    // Setting slot 0 to a null string clears it, and reading the slot then gives 0.
    BKLsetOption(c, 0, (const char*)nullptr);
    EXPECT_EQ(BKLgetOption(c, 0), 0);
    // Slot 2 is set with an int and slot 4 with a long, and both read back as the same number.
    BKLsetOption(c, 2, 1);
    BKLsetOption(c, 4, 7L);
    EXPECT_EQ(BKLgetOption(c, 2), 1);
    EXPECT_EQ(BKLgetOption(c, 4), 7);
    // Slots 7 and -1 are outside the accepted range: setting them has no effect, and reading them
    // gives 0.
    BKLsetOption(c, 7, 5);
    BKLsetOption(c, -1, 5);
    EXPECT_EQ(BKLgetOption(c, 7), 0);
    EXPECT_EQ(BKLgetOption(c, -1), 0);
    // Slots 0 to 6 other than 2 and 4 must still be 0, which shows that neither the out-of-range
    // sets nor the cleared string spilled into a neighbouring slot.
    for (int slot = 0; slot <= 6; slot++)
        if (slot != 2 && slot != 4) {
            EXPECT_EQ(BKLgetOption(c, slot), 0) << slot;
        }

    // A context whose book databases were never set returns null, while an explicit null set
    // stores an empty string, so the two states can be told apart.
    EXPECT_EQ(BKLinqBookDatabases(c), nullptr);
    BKLsetBookDatabases(c, nullptr);
    EXPECT_STREQ(BKLinqBookDatabases(c), "");
    // A semicolon-separated list is stored and returned exactly as given.
    BKLsetBookDatabases(c, "/a;/b");
    EXPECT_STREQ(BKLinqBookDatabases(c), "/a;/b");
    // A null context gives null rather than failing.
    EXPECT_EQ(BKLinqBookDatabases(nullptr), nullptr);
    BKLdestroyContext(c);
}

TEST(Context, ReadOptionFromAnRcFile) {
    std::string dir = MakeScratchDir("rc");
    // The key BOOK_DBASE appears on two lines, TITLE has a value containing spaces, and EMPTY has
    // no value at all.
    WriteFile(dir + "/app.rc", "BOOK_DBASE /one\nBOOK_DBASE /two\nTITLE A long title\nEMPTY\n");
    // BKLreadOption finds the rc file through the environment variable whose name it is given;
    // overwrite is 1 so that any value already in the environment is replaced.
    setenv("BKLTEST_RC", (dir + "/app.rc").c_str(), 1);
    char buffer[8];
    // The values of a key that appears more than once are joined with ';', giving "/one;/two",
    // which is 9 characters; an 8-byte buffer holds 7 characters and the terminator.
    EXPECT_EQ(BKLreadOption(nullptr, "app.rc", "BKLTEST_RC", "BOOK_DBASE", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/one;/t");  // cut to the buffer
    char big[64];
    // A value keeps the spaces inside it.
    EXPECT_EQ(BKLreadOption(nullptr, "app.rc", "BKLTEST_RC", "TITLE", big, sizeof big), 0);
    EXPECT_STREQ(big, "A long title");
    // A missing key returns -1 and leaves the buffer empty.
    EXPECT_EQ(BKLreadOption(nullptr, "app.rc", "BKLTEST_RC", "MISSING", big, sizeof big), -1);
    EXPECT_STREQ(big, "");
    // A buffer of size zero is refused with -1.
    EXPECT_EQ(BKLreadOption(nullptr, "app.rc", "BKLTEST_RC", "TITLE", big, 0), -1);
}

TEST(Context, MessagesGoToTheLogAndTheCallbacksNeverToStandardOutput) {
    std::string dir;
    _BklContext* c = NewContext("log", &dir);
    ASSERT_NE(c, nullptr);
    std::string log = _BKLinqLogPath(c);

    // No callback anywhere: 2000..5999 only logged, others also printed on standard error.
    fflush(stdout);
    // Standard output and standard error are saved with dup and pointed at files with dup2, so
    // that whatever the four reports print can be read back afterwards.
    int saved = dup(1);
    int savedErr = dup(2);
    int out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // Message 4255 lies in 2000..5999 and so is only logged, while 6252 lies above that range and
    // so also reaches standard error; both carry the context's error handle, so both land in its
    // log.
    _BKL_REPORT(c, ERRerrNum(c->err, 4255, "query"));
    _BKL_REPORT(c, ERRerrNum(c->err, 6252, "sheet.v"));
    // With a null error handle a message belongs to no context: 2000 lies in the logged-only range
    // and must not appear on standard error, while 8011 must.
    ERRerrNum(nullptr, 2000, "file-a");
    ERRerrNum(nullptr, 8011, "the-arena");
    // Both streams are flushed before the descriptors are restored, so anything still buffered
    // goes into the files rather than onto the restored terminal.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, 1);
    dup2(savedErr, 2);
    close(out);
    close(err);
    // Nothing at all may reach standard output.
    EXPECT_EQ(ReadFile(dir + "/stdout"), "");
    std::string errText = ReadFile(dir + "/stderr");
    EXPECT_NE(errText.find("sheet.v"), std::string::npos);
    EXPECT_NE(errText.find("the-arena"), std::string::npos);
    EXPECT_EQ(errText.find("query"), std::string::npos);
    EXPECT_EQ(errText.find("file-a"), std::string::npos);
    // The context's own messages are in its log; the log is private.
    std::string logText = ReadFile(log);
    EXPECT_NE(logText.find("query"), std::string::npos);
    EXPECT_NE(logText.find("sheet.v"), std::string::npos);
    // A mode of 0600 means the log is readable and writable by its owner only.
    EXPECT_EQ(Mode(log), 0600u);

    // A context callback takes the context's messages; the default callback then gets none of them, and
    // gets the messages of no context with a null context.
    Recorder mine, fallback;
    // One callback is set on the context and another on the null context, which makes it the
    // default.
    EXPECT_EQ(BKLsetErrCallback(c, Recorder::Callback, &mine), 0);
    EXPECT_EQ(BKLsetErrCallback(nullptr, Recorder::Callback, &fallback), 0);
    // Report always sends 4255 with its argument, so the message goes only to the context's
    // recorder; ERRerrNum with a null handle goes only to the default recorder and carries a null
    // context.
    Report(c, 4255, "lookup");
    ERRerrNum(nullptr, 2001, "other");
    ASSERT_EQ(mine.messages.size(), 1u);
    EXPECT_EQ(mine.messages[0].number, 4255);
    EXPECT_EQ(mine.messages[0].context, c);
    ASSERT_EQ(fallback.messages.size(), 1u);
    EXPECT_EQ(fallback.messages[0].number, 2001);
    EXPECT_EQ(fallback.messages[0].context, nullptr);
    BKLsetErrCallback(nullptr, nullptr, nullptr);

    // Destroying the context removes its log.
    BKLdestroyContext(c);
    // Once the context is destroyed, its log path no longer exists.
    EXPECT_EQ(OSfile(log.c_str()), OS_FILE_NONE);
}

TEST(Context, LogIsNeverWrittenThroughASymbolicLink) {
    std::string dir;
    _BklContext* c = NewContext("symlink", &dir);
    ASSERT_NE(c, nullptr);
    std::string victim = dir + "/victim";
    WriteFile(victim, "keep\n");
    // symlink fails if its target path already exists, so its success shows the log had not been
    // created yet and the first report will meet the link.
    ASSERT_EQ(symlink(victim.c_str(), _BKLinqLogPath(c)), 0);
    Report(c, 4255, "secret");
    // The report must not write through the link into the file it points to.
    EXPECT_EQ(ReadFile(victim), "keep\n");
    BKLdestroyContext(c);
    // Destroying the context must not empty or remove the linked file either.
    EXPECT_EQ(ReadFile(victim), "keep\n");
}

TEST(Context, DestroyingAStaleOrForeignHandle) {
    OSinitData(DataDir().c_str());
    Recorder r;
    BKLsetErrCallback(nullptr, Recorder::Callback, &r);
    _BklContext fake;
    // The struct is zeroed, so magic is its only non-zero field.
    memset(&fake, 0, sizeof fake);
    fake.magic = 0x12345678;
    // An unknown magic value is reported as 8011 with the function's name in the text, and the
    // struct is not changed: its magic keeps its value.
    BKLdestroyContext(&fake);
    EXPECT_TRUE(r.Has(8011));
    EXPECT_NE(r.messages.back().text.find("BKLdestroyContext"), std::string::npos);
    EXPECT_EQ(fake.magic, 0x12345678u);
    r.messages.clear();
    // A handle marked BKL_MAGIC_DEAD is passed over with no message at all, and a null handle is
    // passed as well.
    fake.magic = BKL_MAGIC_DEAD;
    BKLdestroyContext(&fake);
    EXPECT_TRUE(r.messages.empty());
    BKLdestroyContext(nullptr);
    BKLsetErrCallback(nullptr, nullptr, nullptr);
}

// Two contexts in one process: destroying the first leaves the second, its log, its callback and the
// script interpreter working.
TEST(Context, TwoContextsInOneProcess) {
    std::string dirA, dirB;
    _BklContext* a = NewContext("ctxa", &dirA);
    _BklContext* b = NewContext("ctxb", &dirB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // BKLinqContextCount counts the live contexts of the process: 2 here, 1 once a is destroyed
    // and 0 at the end.
    EXPECT_EQ(BKLinqContextCount(), 2);
    Recorder ra, rb;
    // Each context gets its own recorder, and each Report reaches only the recorder of its own
    // context.
    BKLsetErrCallback(a, Recorder::Callback, &ra);
    BKLsetErrCallback(b, Recorder::Callback, &rb);
    Report(a, 4255, "from-a");
    Report(b, 4255, "from-b");
    ASSERT_EQ(ra.messages.size(), 1u);
    ASSERT_EQ(rb.messages.size(), 1u);
    EXPECT_NE(ra.messages[0].text.find("from-a"), std::string::npos);
    EXPECT_NE(rb.messages[0].text.find("from-b"), std::string::npos);
    std::string logA = _BKLinqLogPath(a), logB = _BKLinqLogPath(b);
    // The two logs are separate files, and neither holds the other context's message.
    EXPECT_EQ(ReadFile(logA).find("from-b"), std::string::npos);
    EXPECT_EQ(ReadFile(logB).find("from-a"), std::string::npos);

    // The book belongs to b, so it outlives the destruction of a and can test the interpreter
    // afterwards.
    _BklBook* book = BKLnewBook(b, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(book, nullptr);
    char out[64];
    ASSERT_NE(BKLscriptEvaluate(book, 11, "TAG()", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "P");

    BKLdestroyContext(a);
    EXPECT_EQ(BKLinqContextCount(), 1);
    Report(b, 4255, "after");
    // a's recorder stays at one message, because nothing b reports goes to it.
    EXPECT_EQ(ra.messages.size(), 1u);
    EXPECT_EQ(rb.messages.size(), 2u);
    EXPECT_NE(ReadFile(logB).find("after"), std::string::npos);
    // The process interpreter survived the first context.
    ASSERT_NE(BKLscriptEvaluate(book, 11, "TAG()", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "P");
    BKLdestroyBook(book);
    BKLdestroyContext(b);
    EXPECT_EQ(BKLinqContextCount(), 0);
}

// Two contexts of one process with one private directory share the log: destroying the first leaves the
// second's messages in it, and the last one removes it.
TEST(Context, ASharedLogStaysUntilItsLastContextGoes) {
    std::string dir = MakeScratchDir("sharedlog");
    // Both contexts are in one process and use the same private directory, so their log paths,
    // built from that directory and the process id, are identical.
    _BklContext* a = BKLnewContextServer(DataDir().c_str(), (dir + "/private").c_str(), (dir + "/public").c_str(), 0);
    _BklContext* b = BKLnewContextServer(DataDir().c_str(), (dir + "/private").c_str(), (dir + "/public").c_str(), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string log = _BKLinqLogPath(b);
    ASSERT_EQ(log, _BKLinqLogPath(a));
    Report(b, 4255, "from-b");
    // Destroying a must neither remove nor empty the shared log: b's earlier message is still
    // there, and b can keep writing to it.
    BKLdestroyContext(a);
    EXPECT_NE(ReadFile(log).find("from-b"), std::string::npos);
    Report(b, 4255, "later");
    EXPECT_NE(ReadFile(log).find("from-b"), std::string::npos);
    // b is the last context using the log, so the log is removed with it.
    BKLdestroyContext(b);
    EXPECT_EQ(OSfile(log.c_str()), OS_FILE_NONE);
}

// Two processes started together write separate logs and keep their own state.
TEST(Context, TwoProcessesStartedTogether) {
    std::string dir = MakeScratchDir("procs");
    std::string shared = dir + "/private";
    pid_t pids[2];
    // The two children are forked back to back and share the private directory, so both create
    // their contexts at nearly the same time.
    for (int k = 0; k < 2; k++) {
        pids[k] = fork();
        ASSERT_GE(pids[k], 0);
        if (pids[k] == 0) {
            _BklContext* c = BKLnewContextServer(DataDir().c_str(), shared.c_str(), (dir + "/public").c_str(), 0);
            // Exit codes 3 and 4 say which step failed in the child, though the parent only checks
            // for 0.
            if (!c) _exit(3);
            std::string mark = "child-" + std::to_string(k);
            for (int i = 0; i < 50; i++) _BKL_REPORT(c, ERRerrNum(c->err, 4255, mark.c_str()));
            // Child 0 opens cookbook and child 1 opens travel; each then expects the other child's
            // book to be unknown in its own context, which shows that open books are not shared
            // between processes.
            _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), k ? "travel" : "cookbook", nullptr, nullptr, 0);
            if (!b || BKLgetBook(c, nullptr, k ? "cookbook" : "travel")) _exit(4);
            // Copy the log before the context removes it.
            std::string text = ReadFile(_BKLinqLogPath(c));
            WriteFile(dir + "/copy-" + std::to_string(k), text);
            BKLdestroyContext(c);
            // _exit skips the atexit handlers and gtest's teardown in the child, so only the
            // parent reports test results.
            _exit(0);
        }
    }
    // Both children are waited for before their copies are read, and any child that did not exit
    // with 0 fails the test.
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int k = 0; k < 2; k++) {
        std::string text = ReadFile(dir + "/copy-" + std::to_string(k));
        std::string mine = "child-" + std::to_string(k), other = "child-" + std::to_string(1 - k);
        size_t count = 0;
        // "child-0" is not a substring of "child-1", so each count sees only its own marks; it
        // must be exactly 50, and the other child's mark must be absent, since each process has
        // its own log.
        for (size_t at = text.find(mine); at != std::string::npos; at = text.find(mine, at + 1)) count++;
        EXPECT_EQ(count, 50u);
        EXPECT_EQ(text.find(other), std::string::npos);
    }
    // After both children have destroyed their contexts, the shared private directory holds no
    // entries.
    EXPECT_EQ(OSdirectoryCount(shared.c_str(), 0), 0);  // both logs removed
}

// Appends the pair (1, first argument) to the vector passed as client data; Counter2 appends 2
// instead, so the order in which two listeners are called can be read from the vector.
int Counter(_BklContext*, void* client, intptr_t a, intptr_t, intptr_t, intptr_t) {
    ((std::vector<std::pair<int, intptr_t>>*)client)->push_back({1, a});
    return 0;
}
int Counter2(_BklContext*, void* client, intptr_t a, intptr_t, intptr_t, intptr_t) {
    ((std::vector<std::pair<int, intptr_t>>*)client)->push_back({2, a});
    return 0;
}
// Construct, Construct2 and Create only provide distinct addresses for the registry lookups to
// return.
void* Construct(_BklView*, void*, void*, eid, const char*) { return nullptr; }
void* Construct2(_BklView*, void*, void*, eid, const char*) { return nullptr; }
void* Create(_BklBook*, void*, const char*, int, eid, const char*, const char*, _BklView*) { return nullptr; }

TEST(Registries, StartUpRegistrationsScriptsAndAnnotationKinds) {
    _BklContext* c = NewContext("registries");
    ASSERT_NE(c, nullptr);
    void* client = nullptr;
    BklScriptConstruct construct = nullptr;
    // Out-pointers may be null; the client data of each start-up script is a string, which is the
    // name itself for xol-raster and a shorter name for the other two.
    EXPECT_EQ(BKLgetScriptFunctions(c, "xol-raster", &construct, nullptr, nullptr, &client), 0);
    EXPECT_STREQ((const char*)client, "xol-raster");
    EXPECT_EQ(BKLgetScriptFunctions(c, "xol-table", nullptr, nullptr, nullptr, &client), 0);
    EXPECT_STREQ((const char*)client, "table");
    EXPECT_EQ(BKLgetScriptFunctions(c, "xol-footnote", nullptr, nullptr, nullptr, &client), 0);
    EXPECT_STREQ((const char*)client, "footnote");
    // An unregistered name gives -1.
    EXPECT_EQ(BKLgetScriptFunctions(c, "xol-unknown", nullptr, nullptr, nullptr, nullptr), -1);

    // One record per name: the second registration replaces the functions.
    EXPECT_EQ(BKLaddScript(c, "mine", Construct, nullptr, nullptr, (void*)1), 0);
    // The second registration under the same name replaces both the constructor and the client
    // data of the existing record.
    EXPECT_EQ(BKLaddScript(c, "mine", Construct2, nullptr, nullptr, (void*)2), 0);
    EXPECT_EQ(BKLgetScriptFunctions(c, "mine", &construct, nullptr, nullptr, &client), 0);
    EXPECT_EQ(construct, Construct2);
    EXPECT_EQ(client, (void*)2);

    // Annotation kinds: the three standard ones with their labels, compared without regard to case.
    _BklAnnotKind* note = _BKLinqAnnotKind(c, "NOTE");
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note->label, "Note");
    EXPECT_EQ(_BKLinqAnnotKind(c, "bookmark")->integer, -1);
    EXPECT_EQ(_BKLinqAnnotKind(c, "hyperlink")->clientData, (void*)2);
    EXPECT_STREQ(_BKLinqAnnotKind(c, "bookmark")->label, "Bookmark");
    // BKLaddAnnotScript uses the name "memo" as the label, while _BKLaddAnnotScript, given an
    // explicit label, changes the label of the same record to "Memo".
    EXPECT_EQ(BKLaddAnnotScript(c, "memo", Create, nullptr, nullptr, (void*)9), 0);
    BklAnnotCreate create = nullptr;
    EXPECT_EQ(BKLgetAnnotScriptFunctions(c, "memo", &create, nullptr, nullptr, &client), 0);
    EXPECT_EQ(create, Create);
    EXPECT_STREQ(_BKLinqAnnotKind(c, "memo")->label, "memo");
    EXPECT_EQ(_BKLaddAnnotScript(c, "memo", "Memo", Create, nullptr, nullptr, 4, nullptr), 0);
    EXPECT_STREQ(_BKLinqAnnotKind(c, "memo")->label, "Memo");
    // Registering with all functions null returns 0 but removes the functions, so the later lookup
    // fails with -1.
    EXPECT_EQ(BKLaddAnnotScript(c, "memo", nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(BKLgetAnnotScriptFunctions(c, "memo", &create, nullptr, nullptr, &client), -1);
    BKLdestroyContext(c);
}

TEST(Registries, ApplicationCallbacksAndListeners) {
    std::vector<std::pair<int, intptr_t>> calls;
    // With a null context, kind 3 is accepted and kind 4 is refused; the kind 3 registration is
    // then removed by passing a null function and a null client.
    EXPECT_EQ(BKLaddApplicationCallback(nullptr, 3, Counter, &calls), 0);
    EXPECT_EQ(BKLaddApplicationCallback(nullptr, 4, Counter, &calls), -1);
    BKLaddApplicationCallback(nullptr, 3, nullptr, nullptr);

    std::string dir;
    _BklContext* c = NewContext("listeners", &dir);
    ASSERT_NE(c, nullptr);
    // Kinds 19 and -1 are outside the accepted range for a context; querying kind 19, or kind 2 on
    // the null context, gives -1 as well.
    EXPECT_EQ(BKLaddApplicationCallback(c, 19, Counter, &calls), -1);
    EXPECT_EQ(BKLaddApplicationCallback(c, -1, Counter, &calls), -1);
    EXPECT_EQ(BKLinqApplicationCallback(c, 19, nullptr, nullptr), -1);
    EXPECT_EQ(BKLinqApplicationCallback(nullptr, 2, nullptr, nullptr), -1);

    // Two listeners of the book-opened kind, called in registration order for every book opened.
    EXPECT_EQ(BKLaddApplicationCallback(c, 11, Counter, &calls), 0);
    EXPECT_EQ(BKLaddApplicationCallback(c, 11, Counter2, &calls), 0);
    BklCallback f = nullptr;
    void* client = nullptr;
    EXPECT_EQ(BKLinqApplicationCallback(c, 11, &f, &client), 0);
    EXPECT_NE(f, Counter);
    EXPECT_NE(f, Counter2);
    EXPECT_NE(f, nullptr);
    _BklBook* b1 = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    _BklBook* b2 = BKLnewBook(c, SamplesDir().c_str(), "manual", nullptr, nullptr, 0);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    // For each book opened, Counter is called before Counter2, and each gets the book as its first
    // argument.
    std::vector<std::pair<int, intptr_t>> want = {{1, (intptr_t)b1}, {2, (intptr_t)b1}, {1, (intptr_t)b2}, {2, (intptr_t)b2}};
    EXPECT_EQ(calls, want);

    // A single kind: a new registration replaces the pair.
    calls.clear();
    // Kind 12 holds a single pair, so the second registration replaces the first, and the query
    // returns Counter2 with its client.
    EXPECT_EQ(BKLaddApplicationCallback(c, 12, Counter, &calls), 0);
    EXPECT_EQ(BKLaddApplicationCallback(c, 12, Counter2, &calls), 0);
    EXPECT_EQ(BKLinqApplicationCallback(c, 12, &f, &client), 0);
    EXPECT_EQ(f, Counter2);
    EXPECT_EQ(client, &calls);

    // Sequences are snapshots: destroying a book during the walk changes nothing it returns.
    _Ilist* seq = BKLstartBookSequence(c);
    ASSERT_NE(seq, nullptr);
    _BklBook* first = BKLnextBookSequence(seq);
    ASSERT_TRUE(first == b1 || first == b2);
    _BklBook* other = first == b1 ? b2 : b1;
    BKLdestroyBook(other);
    EXPECT_EQ(BKLnextBookSequence(seq), other);
    EXPECT_EQ(BKLnextBookSequence(seq), nullptr);
    BKLdestroyBookSequence(seq);
    // A context without a display has no collection windows, so that sequence is null, while a
    // book without views gives a non-null but empty view sequence.
    EXPECT_EQ(BKLstartColWinSequence(c), nullptr);
    _Ilist* views = BKLstartViewSequence(first);
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(BKLnextViewSequence(views), nullptr);
    BKLdestroyViewSequence(views);
    // A null sequence yields null.
    EXPECT_EQ(BKLnextBookSequence(nullptr), nullptr);
    BKLdestroyContext(c);
}

// Appends the book it is called for to the vector passed as client data.
int BookEvent(_BklBook* book, void* client, intptr_t, intptr_t) {
    ((std::vector<_BklBook*>*)client)->push_back(book);
    return 0;
}

TEST(Registries, BookCallbacksScriptFunctionsAndInlineObjects) {
    _BklContext* c = NewContext("bookcb");
    ASSERT_NE(c, nullptr);
    std::vector<_BklBook*> events;
    // One listener is given when the book is opened and a second is added with kind 0; kind 2 and
    // a null book are refused with -1.
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", BookEvent, &events, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BKLaddBookCallback(b, 0, BookEvent, &events), 0);
    EXPECT_EQ(BKLaddBookCallback(b, 2, BookEvent, &events), -1);
    EXPECT_EQ(BKLaddBookCallback(nullptr, 0, BookEvent, &events), -1);
    EXPECT_EQ(BKLsetTocCallback(b, BookEvent, nullptr), 0);
    BklBookCallback f = nullptr;
    EXPECT_EQ(BKLinqTocCallback(b, &f, nullptr), 0);
    EXPECT_EQ(f, BookEvent);
    // Querying book-callback kind 5 is refused with -1.
    EXPECT_EQ(BKLinqBookCallback(b, 5, &f, nullptr), -1);

    // A property-value function joins the process interpreter and sees the current book.
    static _BklContext* current = nullptr;
    static _BklBook* seen = nullptr;
    current = c;
    EXPECT_EQ(BKLaddPropertyValueFunction(c, "WHICHBOOK", [](char* result, int size, int, char**) {
                  const char* name = nullptr;
                  eid e = 0;
                  // During evaluation, BKLgetCurrentValues fills in the current book, its name and
                  // the element id.
                  BKLgetCurrentValues(current, &seen, &name, &e);
                  // The result has the form name:element and is written within the size the
                  // interpreter passes.
                  snprintf(result, (size_t)size, "%s:%u", name ? name : "", e);
              }),
              0);
    char out[64];
    ASSERT_NE(BKLscriptEvaluate(b, 11, "WHICHBOOK()", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "travel:10");  // the nearest tagged element
    // The book seen during the call is the book the script was evaluated in.
    EXPECT_EQ(seen, b);

    // A null context is refused; with a context, null functions are accepted and the client data
    // is stored on it.
    EXPECT_EQ(BKLaddCustomInlineScript(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(BKLaddCustomInlineScript(c, nullptr, nullptr, nullptr, (void*)5), 0);
    EXPECT_EQ(c->inlineClientData, (void*)5);

    BKLdestroyBook(b);
    ASSERT_EQ(events.size(), 2u);  // both book-event listeners learn of the destruction
    EXPECT_EQ(events[0], b);
    BKLdestroyContext(c);
}

TEST(Display, ServicesWithoutADisplay) {
    _BklContext* c = NewContext("display");
    ASSERT_NE(c, nullptr);
    // Strings are looked up by number, and a null context works too.
    EXPECT_STREQ(BKLlookupString(c, 309, 1), "Opening book...");
    EXPECT_STREQ(BKLlookupString(nullptr, 310, 1), "Closing book...");
    BKLnextEvents(c);
    BKLstartWait(c);
    BKLendWait(c);
    BKLbeep(c, 1, 2);
    BKLmainLoop(c);
    // Without a display, neither the error box nor showing it creates an error log window or a log
    // file.
    BKLerrorBox(c, 2251, "x");
    _BKLshowErrorBox(c);
    EXPECT_EQ(c->errorLogWindow, nullptr);
    EXPECT_EQ(OSfile(_BKLinqLogPath(c)), OS_FILE_NONE);
    EXPECT_EQ(BKLinqGUI(c), nullptr);
    EXPECT_EQ(_BKLbuildGUI(nullptr, (void*)1), nullptr);
    // _BKLbuildGUI keeps one record per context: the second call returns the same record with its
    // widget replaced, and its display stays null; a null context gives null.
    _BklGui* g1 = _BKLbuildGUI(c, (void*)1);
    _BklGui* g2 = _BKLbuildGUI(c, (void*)2);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(g2->widget, (void*)2);
    EXPECT_EQ(g2->display, nullptr);
    // Without a display, the point-to-pixel conversion gives -1, and each window-making call
    // returns -1.
    EXPECT_EQ(_BKLpointsToPixels(c, 12.0), -1);
    EXPECT_EQ(BKLloadToc(c), -1);
    EXPECT_EQ(BKLcreateLookupWindow(c), -1);
    EXPECT_EQ(BKLmapAnnotationWindow(c), -1);
    // Without the GUI half no display context can be made.
    _BKLsetError(0);
    EXPECT_EQ(BKLnewContextFromX("C", "a", DataDir().c_str(), "/tmp/x", "/tmp/y", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(BKLgetError(), 2);
    BKLdestroyContext(c);
}

}  // namespace
