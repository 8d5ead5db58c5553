// Two runs of mkbook on one book, or of idxforge on one collection, at once (two keepers, a cron job and a
// hand run): the second waits for the first, says so, and touches nothing meanwhile; both end with status
// 0, and what is left in place is one whole compile (text and index agree) or one whole collection index.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "common/testfiles.h"
#include "engine/et.h"
#include "engine/index.h"

namespace {

const std::string kMkbook = TAVORIN_BINARY_DIR "/tools/mkbook/mkbook";
const std::string kIdxforge = TAVORIN_BINARY_DIR "/src/indexer/idxforge";

// A book of chapters whose words depend on the variant; "word0" or "word1" closes every paragraph.
std::string Chapters(int variant)
{
    std::string s = "<!DOCTYPE book [<!ELEMENT book - - (chap+)> <!ELEMENT chap - - (title, p+)>"
                    " <!ELEMENT title - - (#PCDATA)> <!ELEMENT p - - (#PCDATA)>]>\n<book>\n";
    for (int c = 0; c < 60; c++) {
        s += "<chap><title>Variant " + std::to_string(variant) + " chapter " + std::to_string(c) + "</title>\n";
        for (int p = 0; p < 20; p++) {
            s += "<p>";
            for (int k = 0; k < 16; k++) s += " v" + std::to_string(variant) + "w" + std::to_string(c * 31 + p * 7 + k);
            s += " word" + std::to_string(variant) + "</p>\n";
        }
        s += "</chap>\n";
    }
    return s + "</book>\n";
}

std::vector<std::string> MkbookArgs(const std::string &document, const std::string &dbase)
{
    return {kMkbook, "-data", TAVORIN_DATA_DIR, document, dbase, "big"};
}

// Starts a program with its standard output and error on a pipe whose reading end *out receives.
pid_t Start(const std::vector<std::string> &args, int *out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(fds[0]);
        return -1;
    }
    *out = fds[0];
    return pid;
}

// What the program says, read until the text holds needle or the program closes its output.
std::string ReadUntil(int fd, const std::string &needle)
{
    std::string said;
    char buffer[4096];
    while (needle.empty() || said.find(needle) == std::string::npos) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, (size_t)n);
    }
    return said;
}

// Reads the rest of the program's output and waits for its own process; its exit status, -1 when killed.
int Finish(pid_t pid, int fd, std::string *said)
{
    std::string rest = ReadUntil(fd, "");
    if (said) *said += rest;
    close(fd);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds the lock file at path as another run would.
int HoldLock(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    return fd;
}

// Every text node of book "big" of a collection and the hits of the two variants' last words in its own
// index; empty when the book does not open.
std::string ReadBook(const std::string &dbase)
{
    _Et *et = ETnew(dbase.c_str(), "big");
    if (!et) return "";
    std::string text;
    long count = ETgetNumElements(et, 1);
    for (eid e = 1; e <= (eid)count; e++) {
        const char *t = ETgetElementType(et, e) == ET_KIND_TEXT ? ETgetText(et, e) : nullptr;
        text += std::string(t ? t : "(none)") + "\n";
    }
    _Index *index = INDEXnew(nullptr, (dbase + "/books/big/index").c_str(), 0, et);
    for (const char *word : {"word0", "word1"}) {
        int flags = 0;
        _IndexQuery *q = index ? INDEXnewQuery(index, word, &flags) : nullptr;
        text += std::string(word) + " " + std::to_string(q ? INDEXgetTotalFreq(q) : -1) + "\n";
        INDEXdestroyQuery(q);
    }
    INDEXdestroy(index);
    ETdestroy(et);
    return text;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Writes the two versions of the book into dir and compiles each alone into a collection of its own: what
// a whole compile of each reads back as.
void CompileBothVersions(const std::string &dir, std::string docs[2], std::string whole[2])
{
    for (int v = 0; v < 2; v++) {
        docs[v] = dir + (v ? "/b.sgm" : "/a.sgm");
        WriteFile(docs[v], Chapters(v));
        std::string ref = dir + "/ref" + std::to_string(v);
        int out = -1;
        ASSERT_EQ(Finish(Start(MkbookArgs(docs[v], ref), &out), out, nullptr), 0);
        whole[v] = ReadBook(ref);
        ASSERT_NE(whole[v], "");
    }
}

} // namespace

// A compile that finds another compile of the book running waits for it before it stages anything, and
// then puts its own book in place.
TEST(RunsAtOnce, MkbookWaitsForAnotherCompileOfTheBook)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string dir = MakeScratchDir("mkbook-wait");
    std::string docs[2], whole[2];
    CompileBothVersions(dir, docs, whole);
    if (HasFatalFailure()) return;
    ASSERT_NE(whole[0], whole[1]);
    std::string coll = dir + "/coll";
    int out = -1;
    ASSERT_EQ(Finish(Start(MkbookArgs(docs[0], coll), &out), out, nullptr), 0);

    int lock = HoldLock(coll + "/books/.big.mkbook.lock");
    pid_t pid = Start(MkbookArgs(docs[1], coll), &out);
    ASSERT_GT(pid, 0);
    std::string said = ReadUntil(out, "waiting");
    EXPECT_NE(said.find("mkbook: another compile of big is running in " + coll + "; waiting for it to end"),
              std::string::npos)
        << said;
    EXPECT_EQ(StagingFolders(coll + "/books", ".big.mkbook."), std::vector<std::string>{})
        << "a waiting compile staged its book";
    EXPECT_TRUE(ReadBook(coll) == whole[0]) << "the book in place changed while its compile waited";
    close(lock);
    EXPECT_EQ(Finish(pid, out, &said), 0) << said;
    EXPECT_TRUE(ReadBook(coll) == whole[1]) << "the compile that waited did not put its book in place";
}

// Pairs of compiles of one book started together: both succeed, one after the other, and leave the later
// one's book in place and the earlier one's kept whole for readers that opened it.
TEST(RunsAtOnce, TwoCompilesOfOneBookLeaveOneWholeBook)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string dir = MakeScratchDir("mkbook-pairs");
    std::string docs[2], whole[2];
    CompileBothVersions(dir, docs, whole);
    if (HasFatalFailure()) return;
    std::string coll = dir + "/coll", kept = dir + "/kept";
    // The kept book opened as a collection of its own.
    ASSERT_EQ(mkdir(kept.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((kept + "/books").c_str(), 0777), 0);
    ASSERT_EQ(symlink((coll + "/books/.big.mkbook-old").c_str(), (kept + "/books/big").c_str()), 0);
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int out[2];
        pid_t pids[2];
        for (int v = 0; v < 2; v++) pids[v] = Start(MkbookArgs(docs[v], coll), &out[v]);
        for (int v = 0; v < 2; v++) {
            std::string said;
            EXPECT_EQ(Finish(pids[v], out[v], &said), 0) << said;
        }
        std::string now = ReadBook(coll);
        EXPECT_TRUE(now == whole[0] || now == whole[1]) << "the book in place is neither compile";
        if (round > 0) {
            std::string old = ReadBook(kept);
            EXPECT_TRUE(old == whole[0] || old == whole[1]) << "the kept book is neither compile";
        }
        EXPECT_EQ(StagingFolders(coll + "/books", ".big.mkbook."), std::vector<std::string>{})
            << "a staging folder stayed behind";
    }
}

// idxforge on a collection that another run is indexing waits for it before it builds or writes anything;
// runs started together all succeed and leave a whole collection index.
TEST(RunsAtOnce, IdxforgeWaitsForAnotherRunOnTheCollection)
{
    std::string coll = MakeScratchDir("idxforge-wait");
    ASSERT_EQ(CompileCollection(coll, {{"one", "<p>harbour and coast</p>"}, {"two", "<p>coast road</p>"}}), "");
    WriteFile(coll + "/booklist.txt", "<BOOKLIST>\n<BOOK NAME=\"one\" ALIAS=\"One\">\n<BOOK NAME=\"two\">\n"
                                      "</BOOKLIST>\n");
    std::vector<std::string> args = {kIdxforge, "-col", coll, "-data_dir", TAVORIN_DATA_DIR};
    std::vector<std::string> index = SortedNames(coll + "/libidx");
    ASSERT_FALSE(index.empty());

    int lock = HoldLock(coll + "/.libidx.lock");
    int out = -1;
    pid_t pid = Start(args, &out);
    ASSERT_GT(pid, 0);
    std::string said = ReadUntil(out, "waiting");
    EXPECT_NE(said.find("Another run is building the index of " + coll + ": waiting for it to end"),
              std::string::npos)
        << said;
    EXPECT_EQ(StagingFolders(coll, ".libidx.new."), std::vector<std::string>{}) << "a waiting run started building";
    close(lock);
    EXPECT_EQ(Finish(pid, out, &said), 0) << said;
    // The list as a run alone writes it again.
    const std::string list = ReadFile(coll + "/booklist.txt");
    ASSERT_NE(list, "");

    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int outs[2];
        pid_t pids[2];
        for (int i = 0; i < 2; i++) pids[i] = Start(args, &outs[i]);
        for (int i = 0; i < 2; i++) {
            std::string run;
            EXPECT_EQ(Finish(pids[i], outs[i], &run), 0) << run;
        }
        EXPECT_EQ(SortedNames(coll + "/libidx"), index);
        EXPECT_TRUE(Exists(coll + "/libidx/freqs"));
        EXPECT_EQ(StagingFolders(coll, ".libidx.new."), std::vector<std::string>{});
        EXPECT_EQ(ReadFile(coll + "/booklist.txt"), list);
    }
}
