// The tools' answers to values they cannot use: every one ends with one message on standard error and an
// error status, and writes nothing; an error a tool reports makes its status an error too. Past the file
// size limit, every program that writes a file or standard output fails with the reason and keeps what it
// would have replaced.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/limitrun.h"
#include "common/testfiles.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string errors;
};

ToolRun RunTool(const std::string &command, const std::string &dir)
{
    ToolRun run;
    int s = system(("cd '" + dir + "' && " + command + " >/dev/null 2>'" + dir + "/stderr'").c_str());
    run.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    run.errors = ReadFile(dir + "/stderr");
    return run;
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

size_t Lines(const std::string &text) { return Count(text, "\n"); }

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(ToolErrors, ValuesAToolCannotUseEndWithOneMessageAndAnErrorStatus)
{
    std::string dir = MakeScratchDir("tool-errors");
    WriteFile(dir + "/doc.sgm", "<!DOCTYPE d [<!ELEMENT d - - (#PCDATA)>]>\n<d>a b</d>\n");
    std::string deep = "<!DOCTYPE d [<!ELEMENT d - - (d|#PCDATA)*>]>\n";
    for (int i = 0; i < 1100; i++) deep += "<d>";
    WriteFile(dir + "/deep.sgm", deep + "x\n");
    const std::string tools = TAVORIN_BINARY_DIR "/tools/";
    const std::string mkbook = tools + "mkbook/mkbook -data " TAVORIN_DATA_DIR " ";
    const std::string sgmltok = tools + "sgmltok/sgmltok -d " TAVORIN_DATA_DIR " ";
    const std::string samples = TAVORIN_BINARY_DIR "/samples";
    const std::string book = " -book " + samples + " manual ";
    const std::string sheet = TAVORIN_SOURCE_DIR "/samples/styles/tavbook.v";
    struct Case {
        std::string command;
        int status;
        const char *message;  // the one message, which stands on its own line
        int lines;            // lines of standard error: 0 for a report with its context lines
    } cases[] = {
        // Code sets, index algorithms and header words that no book can carry.
        {mkbook + "-codeset 77 doc.sgm out b", 1, "mkbook: unknown code set 77 (", 1},
        {mkbook + "-codeset 2 doc.sgm out b", 1, "mkbook: unknown code set 2 (", 1},
        {mkbook + "-codeset -1 doc.sgm out b", 1, "mkbook: unknown code set -1 (", 1},
        {mkbook + "-codeset 4294967304 doc.sgm out b", 1, "mkbook: unknown code set 2147483647 (", 1},
        {mkbook + "-codeset 8 -algorithm 9 doc.sgm out b", 1, "mkbook: unknown index algorithm 9 (0 to 4)", 1},
        {mkbook + "-algorithm -1 doc.sgm out b", 1, "mkbook: unknown index algorithm -1 (0 to 4)", 1},
        {mkbook + "-revision 4294967296 doc.sgm out b", 1, "mkbook: -revision 4294967296 does not fit", 1},
        {mkbook + "-date -1 doc.sgm out b", 1, "mkbook: -date -1 does not fit", 1},
        {mkbook + "-toc t:4294967302:D doc.sgm out b", 2, "mkbook: bad contents option t:4294967302:D", 4},
        // An error the tokenizer reports is an error of sgmltok too.
        {sgmltok + "deep.sgm", 1, "elements nest deeper than 1024", 0},
        {sgmltok + "-O 99=1 doc.sgm", 1, "Option 99 cannot be set", 1},
        {sgmltok + "-O x=1 doc.sgm", 2, "usage: sgmltok", 1},
        // Element numbers, record kinds and bucket counts that name nothing.
        {tools + "bkl-tool/bkl-tool" + book + "element 99999", 1, "bkl-tool: 99999 is not an element of the book manual (elements 1 to ", 1},
        {tools + "bkl-tool/bkl-tool" + book + "element abc", 1, "bkl-tool: abc is not an element of the book manual", 1},
        {tools + "bkl-tool/bkl-tool" + book + "attr 0 id", 1, "bkl-tool: 0 is not an element of the book manual", 1},
        {tools + "bkl-tool/bkl-tool" + book + "annot-del 5 x", 1, "bkl-tool: x is not the number of an annotation", 1},
        {tools + "styles-dump/styles-dump " + sheet + book + "99999", 1, "styles-dump: 99999 is not an element of the book manual", 1},
        {tools + "styles-dump/styles-dump " + sheet + " -book " + samples + " nosuch 5", 1, "styles-dump: cannot open the book nosuch", 1},
        {tools + "script-eval/script-eval" + book + "-element 99999 'tag()'", 1, "script-eval: 99999 is not an element of the book manual", 1},
        {tools + "script-eval/script-eval" + book + "-element x 'tag()'", 2, "usage: script-eval", 1},
        {tools + "script-eval/script-eval -trace x '1'", 2, "usage: script-eval", 1},
        {tools + "idxq/idxq" + book + "hits -kind 99 book", 1, "idxq: 99 is not a record kind", 1},
        {tools + "idxq/idxq" + book + "vocab abc", 1, "idxq: abc is not a record kind", 1},
        {tools + "ibasetool/ibasetool hash -buckets 0 abc", 2, "usage: ibasetool", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ToolRun run = RunTool(c.command, dir);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_EQ(Count(run.errors, c.message), 1u) << run.errors;
        if (c.lines > 0) {
            EXPECT_EQ(Lines(run.errors), (size_t)c.lines) << run.errors;
        }
        EXPECT_EQ(run.errors.find("Error Number"), std::string::npos) << run.errors;
        EXPECT_FALSE(Exists(dir + "/out")) << "a book was written";
    }
    // The code sets the writer knows still make a book, without a word about the word parser.
    for (const char *codeset : {"0", "1", "8", "9", "10"}) {
        SCOPED_TRACE(codeset);
        ToolRun run = RunTool(mkbook + "-codeset " + codeset + " doc.sgm good" + codeset + " b", dir);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(Exists(dir + "/good" + codeset + "/books/b/xol"));
    }
    ToolRun clean = RunTool(sgmltok + "doc.sgm", dir);
    EXPECT_EQ(clean.status, 0) << clean.errors;
}

namespace {

// What a file, or a folder with everything below it, holds: names, kinds and contents.
std::string Snapshot(const std::string &dir, const std::string &name)
{
    return RunCommand("cd '" + dir + "' && find '" + name + "' -printf '%y %p\\n' | sort && " +
                      "find '" + name + "' -type f -exec md5sum {} + | sort");
}

} // namespace

// Each program that writes a file or standard output, under a file size limit below what it writes and with
// SIGXFSZ at its default (as a shell starts it): it is never killed, it ends with status 1 and says
// "File too large", and the file it would have replaced (a PostScript job, a compiled book, a collection
// index, the password file, to the byte) is as it was, nothing left beside it. With room enough the same
// runs succeed.
TEST(ToolErrors, ProgramsPastTheFileSizeLimitFailWithTheReasonAndKeepTheOldFile)
{
    std::string dir = MakeScratchDir("tool-limit");
    const std::string bin = TAVORIN_BINARY_DIR;
    const std::string sgmltok = bin + "/tools/sgmltok/sgmltok", psjob = bin + "/tools/psjob/psjob";
    const std::string mkbook = bin + "/tools/mkbook/mkbook", idxforge = bin + "/src/indexer/idxforge";
    const std::string qvpasswd = bin + "/src/qvpasswd/qvpasswd";
    // A document whose token list is far longer than 8 KB.
    std::string doc = "<!DOCTYPE d [<!ELEMENT d - - (p)*><!ELEMENT p - - (#PCDATA)>]>\n<d>\n";
    for (int i = 0; i < 2000; i++) doc += "<p>words of a paragraph</p>\n";
    WriteFile(dir + "/doc.sgm", doc + "</d>\n");
    WriteFile(dir + "/old.ps", "%!PS-Adobe-3.0\nan old job that must stay\n");
    // A collection with a book and its index, both made without a limit.
    const std::vector<std::string> compile = {mkbook, "-entities", TAVORIN_SOURCE_DIR "/samples", "-data",
                                              TAVORIN_DATA_DIR, TAVORIN_SOURCE_DIR "/samples/books/travel/travel.sgm",
                                              "coll", "travel"};
    const std::vector<std::string> index = {idxforge, "-col", "coll", "-data_dir", TAVORIN_DATA_DIR};
    setenv("XOLRC", "/dev/null", 1);
    ASSERT_EQ(RunUnderFileSizeLimit(compile, RLIM_INFINITY, dir).status, 0);
    ASSERT_EQ(RunUnderFileSizeLimit(index, RLIM_INFINITY, dir).status, 0);
    // A second collection whose book list, which idxforge -final rewrites after the index when a book it
    // names fails, is longer than the index's files.
    std::vector<std::string> compile2 = compile, index2 = index;
    compile2[6] = index2[2] = "coll2";
    index2.push_back("-final");
    ASSERT_EQ(RunUnderFileSizeLimit(compile2, RLIM_INFINITY, dir).status, 0);
    std::string list = "<COLLECTION>\n<BOOK name=\"travel\">\n";
    for (int i = 0; i < 40; i++)
        list += "<GROUP name=\"g" + std::to_string(i) + "\" note=\"" + std::string(1000, 'x') + "\">\n";
    WriteFile(dir + "/coll2/books/broken/xol/broken.edr", "not a book");
    WriteFile(dir + "/coll2/booklist.txt", list + "<BOOK name=\"broken\">\n</COLLECTION>\n");
    // A password file of one user, and one whose last line lacks its line end (a new line then needs one
    // first, which is cut off again with the rest).
    ASSERT_EQ(RunUnderFileSizeLimit({qvpasswd, "pw", "-a", "alice", "secret"}, RLIM_INFINITY, dir, "", "y\n").status,
              0);
    std::string pw = ReadFile(dir + "/pw");
    ASSERT_FALSE(pw.empty());
    WriteFile(dir + "/pw-cut", pw.substr(0, pw.size() - 1));
    ASSERT_EQ(chmod((dir + "/pw-cut").c_str(), 0600), 0);
    // Stroke fonts: a font file under two names (a hard link), a Hershey font of many glyphs and the font
    // file made from it, both far longer than the old one.
    const std::string olftool = bin + "/tools/olftool/olftool";
    std::string glyphs;
    for (int i = 0; i < 200; i++) glyphs += "  " + std::to_string(10000 + i).substr(2) + "  9MWRMNV RRMVV RPSTS\n";
    WriteFile(dir + "/big.jhf", glyphs);
    WriteFile(dir + "/small.jhf", "12345  9MWRMNV RRMVV RPSTS\n");
    ASSERT_EQ(mkdir((dir + "/fonts").c_str(), 0755), 0);
    ASSERT_EQ(RunUnderFileSizeLimit({olftool, "convert", "small.jhf", "fonts/old.fnt"}, RLIM_INFINITY, dir).status, 0);
    ASSERT_EQ(link((dir + "/fonts/old.fnt").c_str(), (dir + "/fonts/same.fnt").c_str()), 0);
    ASSERT_EQ(RunUnderFileSizeLimit({olftool, "convert", "big.jhf", "big.fnt"}, RLIM_INFINITY, dir).status, 0);
    ASSERT_GT(ReadFile(dir + "/big.fnt").size(), 2048u);
    // The server configuration of a collection.
    ASSERT_EQ(mkdir((dir + "/gw").c_str(), 0755), 0);
    WriteFile(dir + "/gw/tavorin.cfg", "MERO_COLLECTIONS = " + dir + "/coll=Coll\n");
    // The file that standard error goes to when it is under the limit too.
    WriteFile(dir + "/idxforge.log", "");
    const rlim_t enough = 64 * 1024 * 1024;
    const std::vector<std::string> addBob = {qvpasswd, "pw", "-a", "bob", "secret2", "Bob"};
    struct Case {
        const char *what;
        std::vector<std::string> args;
        rlim_t limit;
        std::string out;   // the file that standard output goes to, "" for none
        int status;
        std::string said;  // part of what the program says on standard error
        std::string kept = "";  // a file or folder that stays as it was, "" for none
        std::string input = "";  // the program's standard input
        bool errorsToOut = false;  // standard error goes to the file out too, under the limit
    } cases[] = {
        {"sgmltok to standard output", {sgmltok, "-d", TAVORIN_DATA_DIR, "doc.sgm"}, 8192, "tokens", 1,
         "sgmltok: cannot write the standard output: File too large\n"},
        {"psjob -o an old job", {psjob, "-o", "old.ps"}, 4096, "", 1, "psjob: cannot write old.ps: File too large\n",
         "old.ps"},
        {"psjob to standard output", {psjob}, 4096, "job.ps", 1,
         "psjob: cannot write the standard output: File too large\n"},
        {"idxq to standard output", {bin + "/tools/idxq/idxq", "-book", bin + "/samples", "manual", "vocab", "1"},
         1024, "vocab", 1, "idxq: cannot write the standard output: File too large\n"},
        {"mkbook over an old book", compile, 4096, "", 1, "/travel.edr: File too large.\n", "coll"},
        {"mkbook, the limit inside the index", compile, 12288, "", 1,
         "/index: File too large\n", "coll"},
        {"idxforge over an old index", index, 1024, "", 1,
         "The collection index directory cannot be created: File too large.\n", "coll"},
        {"idxforge, its banner past the limit", index, 16, "idxforge.log", 1, "", "coll", "", true},
        {"ibasetool dump to standard output", {bin + "/tools/ibasetool/ibasetool", "dump", "coll/libidx/freqs/index.dat"},
         100, "records", 1, "ibasetool: cannot write the standard output: File too large\n"},
        {"gw_probe collections to standard output", {bin + "/tools/gw_probe/gw_probe", "-c", "gw", "collections"}, 20,
         "collections", 1, "gw_probe: cannot write the standard output: File too large\n"},
        {"olftool convert over an old font", {olftool, "convert", "big.jhf", "fonts/old.fnt"}, 1024, "", 1,
         "olftool: cannot write fonts/old.fnt: File too large\n", "fonts"},
        {"olftool copy over an old font", {olftool, "copy", "big.fnt", "fonts/same.fnt"}, 512, "", 1,
         "olftool: cannot write fonts/same.fnt: File too large\n", "fonts"},
        {"idxforge over a long book list", index2, 20480, "", 1, "Cannot write coll2/booklist.txt: File too large.\n",
         "coll2/booklist.txt"},
        {"qvpasswd, the limit inside the new line", addBob, pw.size() + 20, "", 1,
         "Can't write password file!: File too large\n", "pw"},
        {"qvpasswd, the limit at the file's end", addBob, pw.size(), "", 1,
         "Can't write password file!: File too large\n", "pw"},
        {"qvpasswd, the limit after the line end it adds", {qvpasswd, "pw-cut", "-a", "bob", "secret2"},
         pw.size(), "", 1, "Can't write password file!: File too large\n", "pw-cut"},
        {"qvpasswd, a new file that cannot take the line", {qvpasswd, "pw-new", "-a", "carol", "secret3"}, 16, "",
         1, "Can't write password file!: File too large\n", "", "y\n"},
        {"qvpasswd, a new file that the dialogue cannot write", {qvpasswd, "pw-asked", "-a"}, 0, "", 1,
         "Can't write password file!: File too large\n", "", "y\nbob\nsecret2\nsecret2\nBob\n\n"},
        // With room enough.
        {"sgmltok with room", {sgmltok, "-d", TAVORIN_DATA_DIR, "doc.sgm"}, enough, "tokens", 0, ""},
        {"psjob with room", {psjob, "-o", "new.ps"}, enough, "", 0, ""},
        {"olftool with room", {olftool, "copy", "big.fnt", "fonts/copy.fnt"}, enough, "", 0, ""},
        {"qvpasswd with room", addBob, pw.size() + 200, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> before = SortedNames(dir);
        std::string kept = c.kept.empty() ? "" : Snapshot(dir, c.kept);
        LimitRun run = RunUnderFileSizeLimit(c.args, c.limit, dir, c.out.empty() ? "" : dir + "/" + c.out, c.input,
                                             c.errorsToOut);
        EXPECT_EQ(run.status, c.status) << run.said;
        EXPECT_NE(run.said.find(c.said), std::string::npos) << run.said;
        if (!c.kept.empty()) {
            EXPECT_EQ(Snapshot(dir, c.kept), kept);
            EXPECT_EQ(SortedNames(dir), before);
            // The book and its lock file, no staging folder.
            EXPECT_EQ(SortedNames(dir + "/coll/books"), (std::vector<std::string>{".travel.mkbook.lock", "travel"}));
        }
    }
    // The password files that were made for a line they could not take are gone again.
    EXPECT_NE(access((dir + "/pw-new").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/pw-asked").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(dir + "/fonts/copy.fnt"), ReadFile(dir + "/big.fnt"));
    EXPECT_GT(ReadFile(dir + "/tokens").size(), 8192u);
    EXPECT_EQ(ReadFile(dir + "/pw").compare(0, pw.size(), pw), 0);
    EXPECT_NE(ReadFile(dir + "/pw").find("bob:"), std::string::npos);
}

namespace {

// Runs args (the program first) in dir with its standard output a pipe that nobody reads any more (as
// after "| head -1" has taken its line) and SIGPIPE at its default, as a shell starts it; its status (-1
// when it was killed) and its standard error.
ToolRun RunIntoClosedPipe(const std::vector<std::string> &args, const std::string &dir)
{
    ToolRun run;
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    for (std::string &a : words) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    close(out[0]);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        return run;
    }
    if (pid == 0) {
        if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0) _exit(120);
        close(err[0]);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.errors.append(buffer, (size_t)n);
    }
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

// A reader that closes the pipe before the end (head, a pager left early) took what it wanted: the tools
// that write to standard output end quietly with status 0, as a filter does, while a full disk is still
// reported.
TEST(ToolErrors, AClosedPipeEndsAToolQuietly)
{
    std::string dir = MakeScratchDir("tool-pipe");
    const std::string bin = TAVORIN_BINARY_DIR;
    const std::string samples = bin + "/samples";
    WriteFile(dir + "/tavorin.cfg", "MERO_COLLECTIONS = " + samples + "=Samples\n");
    std::string doc = "<!DOCTYPE d [<!ELEMENT d - - (p)*><!ELEMENT p - - (#PCDATA)>]>\n<d>\n";
    for (int i = 0; i < 2000; i++) doc += "<p>words of a paragraph</p>\n";
    WriteFile(dir + "/doc.sgm", doc + "</d>\n");
    const std::vector<std::vector<std::string>> runs = {
        {bin + "/tools/idxq/idxq", "-book", samples, "manual", "dump"},
        {bin + "/tools/idxq/idxq", "-book", samples, "manual", "vocab", "1"},
        {bin + "/tools/ibasetool/ibasetool", "dump", samples + "/libidx/freqs/index.dat"},
        {bin + "/tools/gw_probe/gw_probe", "-c", dir, "collections"},
        {bin + "/tools/sgmltok/sgmltok", "-d", TAVORIN_DATA_DIR, "doc.sgm"},
    };
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        ToolRun run = RunIntoClosedPipe(args, dir);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
    }
    // A full disk is a failure still.
    if (access("/dev/full", W_OK) == 0) {
        int s = system(("'" + bin + "/tools/idxq/idxq' -book '" + samples + "' manual dump >/dev/full 2>'" + dir +
                        "/stderr'").c_str());
        EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 1) << s;
        EXPECT_EQ(ReadFile(dir + "/stderr"), "idxq: cannot write the standard output: No space left on device\n");
    }
}
