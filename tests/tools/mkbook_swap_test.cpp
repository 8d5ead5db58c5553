// mkbook recompiling a book over itself: killed at random moments, it leaves either the old book or the new
// one, whole (text and full-text index agree), and the next compile is not hindered by what it left; a book
// open while its folder is exchanged reads the compile it was opened on, never parts of the other.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/os.h"
#include "common/testfiles.h"
#include "common/xserver/ownchild.h"
#include "engine/et.h"
#include "engine/index.h"

namespace {

const char *kMkbook = TAVORIN_BINARY_DIR "/tools/mkbook/mkbook";

// A document of paragraphs whose words depend on the variant; "apple" occurs apples times.
std::string Document(int paragraphs, int variant, int apples)
{
    std::string s = "<!DOCTYPE book [<!ELEMENT book - - (p+)> <!ELEMENT p - - (#PCDATA)>]>\n<book>\n";
    for (int p = 0; p < paragraphs; p++) {
        s += "<p>";
        for (int k = 0; k < 16; k++) s += " v" + std::to_string(variant) + "w" + std::to_string((p * 7 + k) % 3000);
        if (p < apples) s += " apple";
        s += "</p>\n";
    }
    return s + "</book>\n";
}

// Starts mkbook on a document; its process id, or -1 (a failure of the test) when no process could be made.
pid_t StartMkbook(const std::string &document, const std::string &dbase)
{
    pid_t pid = fork();
    if (pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        execl(kMkbook, kMkbook, "-data", TAVORIN_DATA_DIR, document.c_str(), dbase.c_str(), "big", (char *)nullptr);
        _exit(127);
    }
    return pid;
}

// Waits for mkbook's own process (never "any child"); its exit status, -1 when it was killed.
int Finish(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct BookState {
    bool opened = false;
    std::string text;  // every text node's text, one a line
    long apples = -1;  // hits of the word "apple" in the book's own index
};

BookState ReadBook(const std::string &dbase)
{
    BookState b;
    _Et *et = ETnew(dbase.c_str(), "big");
    if (!et) return b;
    b.opened = true;
    long count = ETgetNumElements(et, 1);
    for (eid e = 1; e <= (eid)count; e++) {
        if (ETgetElementType(et, e) != ET_KIND_TEXT) continue;
        const char *t = ETgetText(et, e);
        b.text += t ? t : "(null)";
        b.text += '\n';
    }
    _Index *index = INDEXnew(nullptr, (dbase + "/books/big/index").c_str(), 0, et);
    if (index) {
        int flags = 0;
        _IndexQuery *q = INDEXnewQuery(index, "apple", &flags);
        b.apples = q ? INDEXgetTotalFreq(q) : 0;
        INDEXdestroyQuery(q);
        INDEXdestroy(index);
    }
    ETdestroy(et);
    return b;
}

// The entries of the collection's books folder that a reader would take for books.
std::vector<std::string> VisibleBooks(const std::string &dbase)
{
    std::vector<std::string> names;
    DIR *d = opendir((dbase + "/books").c_str());
    while (d) {
        struct dirent *e = readdir(d);
        if (!e) break;
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    if (d) closedir(d);
    return names;
}

} // namespace

TEST(MkbookSwap, AKilledRecompileLeavesTheOldBookOrTheNewOne)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string dir = MakeScratchDir("mkbook-swap");
    const int paragraphs = 8000;
    std::string docs[2] = {dir + "/old.sgm", dir + "/new.sgm"};
    WriteFile(docs[0], Document(paragraphs, 0, 300));
    WriteFile(docs[1], Document(paragraphs, 1, 700));

    // The two books as a compile left alone writes them, and how long that takes here.
    BookState whole[2];
    double seconds = 0;
    for (int v = 0; v < 2; v++) {
        std::string ref = dir + "/ref" + std::to_string(v);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Finish(StartMkbook(docs[v], ref)), 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 2;
        whole[v] = ReadBook(ref);
        ASSERT_TRUE(whole[v].opened);
    }
    ASSERT_NE(whole[0].text, whole[1].text);
    EXPECT_EQ(whole[0].apples, 300);
    EXPECT_EQ(whole[1].apples, 700);

    std::string dbase = dir + "/coll";
    ASSERT_EQ(Finish(StartMkbook(docs[0], dbase)), 0);
    // A file of the book folder that mkbook does not write (a style sheet) stays with the book.
    mkdir((dbase + "/books/big/styles").c_str(), 0777);
    WriteFile(dbase + "/books/big/styles/full.v", "sheet");

    unsigned seed = (unsigned)time(nullptr);
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int current = 0;
    const int kills = 8;
    for (int round = 0; round < kills; round++) {
        int next = 1 - current;
        // Kill moments spread over the whole compile and a little beyond, so that some land after the swap.
        long micros = (long)(std::uniform_real_distribution<double>(0, 1.2)(rng) * seconds * 1e6);
        pid_t pid = StartMkbook(docs[next], dbase);
        ASSERT_GT(pid, 0);
        usleep((useconds_t)micros);
        SignalOwnChild(pid, SIGKILL);
        int status = Finish(pid);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(micros) + " us");
        BookState now = ReadBook(dbase);
        ASSERT_TRUE(now.opened);
        int is = now.text == whole[0].text ? 0 : now.text == whole[1].text ? 1 : -1;
        ASSERT_NE(is, -1) << "the book's text is neither the old nor the new one";
        EXPECT_TRUE(is == current || is == next);
        if (status == 0) {
            EXPECT_EQ(is, next);
        }
        EXPECT_EQ(now.apples, whole[is].apples) << "the index is not that of the text";
        EXPECT_EQ(ReadFile(dbase + "/books/big/styles/full.v"), "sheet");
        EXPECT_EQ(VisibleBooks(dbase), std::vector<std::string>{"big"});
        current = is;
    }

    // A compile after the kills finds what they left and puts the other book in place.
    int next = 1 - current;
    ASSERT_EQ(Finish(StartMkbook(docs[next], dbase)), 0);
    BookState last = ReadBook(dbase);
    EXPECT_EQ(last.text, whole[next].text);
    EXPECT_EQ(last.apples, whole[next].apples);
    EXPECT_EQ(ReadFile(dbase + "/books/big/styles/full.v"), "sheet");
    EXPECT_EQ(StagingFolders(dbase + "/books", ".big.mkbook."), std::vector<std::string>{})
        << "a staging folder stayed behind";
}

namespace {

// A book of chapters whose titles and words depend on the variant; variant 1 has one paragraph more in its
// first chapter, so that every later element has another number. "oldword" and "newword" tell the
// variants' indexes apart. Its text is larger than the element tree's pool of data blocks.
std::string Chapters(int variant)
{
    std::string s = "<!DOCTYPE book [<!ELEMENT book - - (chap+)> <!ELEMENT chap - - (title, p+)>"
                    " <!ELEMENT title - - (#PCDATA)> <!ELEMENT p - - (#PCDATA)>]>\n<book>\n";
    for (int c = 0; c < 40; c++) {
        s += "<chap><title>Variant " + std::to_string(variant) + " chapter " + std::to_string(c) + "</title>\n";
        int paragraphs = variant == 1 && c == 0 ? 13 : 12;
        for (int p = 0; p < paragraphs; p++) {
            s += "<p>";
            for (int k = 0; k < 16; k++) s += " v" + std::to_string(variant) + "w" + std::to_string(c * 31 + p * 7 + k);
            s += variant == 0 ? " oldword</p>\n" : " newword</p>\n";
        }
        s += "</chap>\n";
    }
    return s + "</book>\n";
}

// Compiles a document as book "big" of a collection, with a contents file "toc"; mkbook's status.
int CompileChapters(const std::string &document, const std::string &dbase)
{
    std::string command = std::string(kMkbook) + " -toc toc:90:BOOK,CHAP:TITLE -data " + TAVORIN_DATA_DIR + " '" +
                          document + "' '" + dbase + "' big >/dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a reader of an open book finds in the files it opens or reads from now on: the contents file (its
// entries and their titles), every text node, and the counts of the two variants' words in the book's own
// index. Contents and index are opened here, after the book itself.
struct Compile {
    std::string toc, text;
    long olds = -1, news = -1;
    bool operator==(const Compile &o) const
    {
        return toc == o.toc && text == o.text && olds == o.olds && news == o.news;
    }
};

Compile ReadOpenBook(_Et *et, const std::string &dbase)
{
    Compile c;
    if (ETopenTdir(et, "toc")) {
        eid e = 0;
        int level = 0;
        for (long i = 0; i < 1000 && ETgetTocElement(et, i, &e, &level); i++) {
            const char *title = ETgetElementType(et, e + 2) == ET_KIND_TEXT ? ETgetText(et, e + 2) : nullptr;
            c.toc += std::to_string(e) + ":" + std::to_string(level) + " " + (title ? title : "") + "\n";
        }
    }
    long count = ETgetNumElements(et, 1);
    for (eid e = 1; e <= (eid)count; e++) {
        if (ETgetElementType(et, e) != ET_KIND_TEXT) continue;
        const char *t = ETgetText(et, e);
        c.text += t ? t : "(null)";
        c.text += '\n';
    }
    _Index *index = INDEXnew(nullptr, (dbase + "/books/big/index").c_str(), 0, et);
    if (index) {
        for (long *n : {&c.olds, &c.news}) {
            int flags = 0;
            _IndexQuery *q = INDEXnewQuery(index, n == &c.olds ? "oldword" : "newword", &flags);
            *n = q ? INDEXgetTotalFreq(q) : 0;
            INDEXdestroyQuery(q);
        }
        INDEXdestroy(index);
    }
    return c;
}

Compile ReadChapters(const std::string &dbase)
{
    _Et *et = ETnew(dbase.c_str(), "big");
    if (!et) return Compile{};
    Compile c = ReadOpenBook(et, dbase);
    ETdestroy(et);
    return c;
}

} // namespace

// A book is read as the compile it was opened on, whatever is put in its folder's place afterwards: the
// contents file, the index and the text read later come from the folder found at the open, also when the
// streams have given their descriptors up and open their files again.
TEST(MkbookSwap, AnOpenBookReadsTheCompileItOpened)
{
    OSinitData(TAVORIN_DATA_DIR);
    std::string dir = MakeScratchDir("mkbook-open");
    std::string docs[2] = {dir + "/a.sgm", dir + "/b.sgm"};
    Compile whole[2];
    for (int v = 0; v < 2; v++) {
        WriteFile(docs[v], Chapters(v));
        std::string ref = dir + "/ref" + std::to_string(v);
        ASSERT_EQ(CompileChapters(docs[v], ref), 0);
        whole[v] = ReadChapters(ref);
    }
    ASSERT_NE(whole[0].toc, whole[1].toc);
    ASSERT_NE(whole[0].text, whole[1].text);
    ASSERT_EQ(whole[0].olds, 480);
    ASSERT_EQ(whole[1].news, 481);

    // The folders exchanged by hand, as one rename, between the open and the reads.
    std::string coll = dir + "/coll", other = dir + "/other";
    ASSERT_EQ(CompileChapters(docs[0], coll), 0);
    ASSERT_EQ(CompileChapters(docs[1], other), 0);
    _Et *et = ETnew(coll.c_str(), "big");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(renameat2(AT_FDCWD, (coll + "/books/big").c_str(), AT_FDCWD, (other + "/books/big").c_str(),
                        RENAME_EXCHANGE), 0);
    // One descriptor for all streams: each read takes one from another stream, which opens its file again.
    int maxFds = BIO__MAX_FDS;
    BIO__MAX_FDS = 1;
    Compile read = ReadOpenBook(et, coll);
    BIO__MAX_FDS = maxFds;
    ETdestroy(et);
    EXPECT_TRUE(read == whole[0]) << "the book opened on the first compile read another's files";
    EXPECT_TRUE(ReadChapters(coll) == whole[1]);

    // mkbook compiling the book again while it is open: the open book goes on reading its own compile.
    et = ETnew(coll.c_str(), "big");
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(CompileChapters(docs[0], coll), 0);
    EXPECT_TRUE(ReadOpenBook(et, coll) == whole[1]) << "a book open across a compile read the new one";
    EXPECT_TRUE(ReadChapters(coll) == whole[0]);
    // Across a second compile its folder is gone: what it had open it still reads, what it had not is
    // not found, and nothing of the newer compiles is read in its place.
    ETcloseTdir(et);
    ASSERT_EQ(CompileChapters(docs[1], coll), 0);
    Compile late = ReadOpenBook(et, coll);
    ETdestroy(et);
    EXPECT_EQ(late.text, whole[1].text);
    EXPECT_EQ(late.toc, "");
    EXPECT_EQ(late.olds, -1);
    EXPECT_TRUE(ReadChapters(coll) == whole[1]);
    EXPECT_EQ(StagingFolders(coll + "/books", ".big.mkbook."), std::vector<std::string>{})
        << "the staging folder stayed behind";
    EXPECT_EQ(VisibleBooks(coll), std::vector<std::string>{"big"});
}
