// Annotations of a book: files of the current user and of other users, added by one process and seen by
// the next, refused targets, walks and texts with markup characters.
#include <errno.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "base/path.h"
#include "bkltest.h"
#include "bkl/bkl.h"
#include "common/testchild.h"

namespace {

// Gives a folder of annotations (everything in it, links themselves) to a user: a user's public annotations
// are listed only from a folder that user owns, so root makes the folders of other users and gives them.
void GiveTo(const std::string& path, const std::string& user) {
    int status = -1;
    RunCommand("chown -hR '" + user + "' '" + path + "'", &status);
    EXPECT_EQ(status, 0) << path;
}

std::string Tool(const std::string& scratch, const std::string& args, int* status = nullptr) {
    std::string cmd = "'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' -private '" + scratch +
                      "/private' -public '" + scratch + "/public' -book '" + SamplesDir() + "' travel " + args;
    return RunCommand(cmd, status);
}

TEST(Annotations, AddedByOneProcessListedByTheNextAndDeleted) {
    std::string dir = MakeScratchDir("annots");
    int status = -1;
    Tool(dir, "annot-add 11 'First <note> & \"quoted\" caf\xc3\xa9'", &status);
    EXPECT_EQ(status, 0);
    Tool(dir, "annot-add 11 'Shared one' public link url 'http://example/a?b=1&c=2'", &status);
    EXPECT_EQ(status, 0);
    std::string list = Tool(dir, "annot-list", &status);
    EXPECT_EQ(status, 0);
    std::string login = OSgetLoginId();
    EXPECT_NE(list.find("11\t" + login + "\t0\t"), std::string::npos) << list;
    EXPECT_NE(list.find("First <note> & \"quoted\" caf\xc3\xa9\tnote\ttext\t"), std::string::npos) << list;
    EXPECT_NE(list.find("Shared one\tlink\turl\thttp://example/a?b=1&c=2"), std::string::npos) << list;
    // The private file is private; the public one lies under the user's public directory.
    struct stat st;
    EXPECT_EQ(OSfile((dir + "/private/annots/" + login + "/travel/index.cat").c_str()), OS_FILE_FILE);
    ASSERT_EQ(stat((dir + "/private/annots/" + login).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(OSfile((dir + "/public/annots/" + login + "/travel/index.cat").c_str()), OS_FILE_FILE);

    Tool(dir, "annot-del 11 1", &status);
    EXPECT_EQ(status, 0);
    list = Tool(dir, "annot-list");
    EXPECT_EQ(list.find("First <note>"), std::string::npos) << list;
    EXPECT_NE(list.find("Shared one"), std::string::npos);
    Tool(dir, "annot-del 11 1 public", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tool(dir, "annot-list"), "");
}

TEST(Annotations, EveryUsersPublicFileAndTheInfoRecords) {
    std::vector<std::string> others = OtherUsers();
    if (geteuid() != 0 || others.size() < 3) GTEST_SKIP() << "needs root and three other users: their folders";
    std::string dir;
    _BklContext* c = NewContext("users", &dir);
    std::string login = OSgetLoginId();
    for (size_t i = 0; i < 3; i++) {
        const std::string& user = others[i];
        std::string file = dir + "/public/annots/" + user + "/travel/index.cat";
        WriteFile(file, std::string("<ANNOTLIST name=\"\" owner=\"") + user +
                            "\" book=\"travel\" rev=\"0\">\n<LINK type=\"note\" access=\"0\" time=\"5\" title=\"by " + user +
                            "\" comment=\"\">\n\t<SOURCE value=\"11\" type=\"eid\" handler=\"xol\">\n\t<TARGET value='' type='text' "
                            "handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n");
        GiveTo(dir + "/public/annots/" + user, user);
    }
    WriteFile(dir + "/private/annots/" + login + "/travel/index.cat",
              "<ANNOTLIST name=\"\" owner=\"" + login +
                  "\" book=\"travel\" rev=\"0\">\n<LINK type=\"note\" access=\"1\" time=\"6\" title=\"mine\" comment=\"\">\n"
                  "\t<SOURCE value=\"12\" type=\"eid\" handler=\"xol\">\n\t<TARGET value='' type='text' handler=\"xol\">\n"
                  "</LINK>\n</ANNOTLIST>\n");
    _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    _BklAnnotInfo info;
    std::string owners;
    ASSERT_EQ(BKLstartAnnotationSequence(b, 11), 0);
    while (BKLnextAnnotationSequence(b, &info) == 0) {
        owners += info.owner;
        owners += ",";
        EXPECT_EQ(info.isPublic, 1);
    }
    for (size_t i = 0; i < 3; i++) EXPECT_NE(owners.find(others[i] + ","), std::string::npos) << owners;
    ASSERT_EQ(BKLgetAnnotationInfo(b, &info, 12, 1), 0);
    EXPECT_STREQ(info.title, "mine");
    EXPECT_EQ(info.isPublic, 0);
    EXPECT_EQ(info.time, 6);
    EXPECT_EQ(BKLgetAnnotationInfo(b, &info, 12, 2), -1);
    int total = 0;
    eid e = 0;
    ASSERT_EQ(BKLstartFullAnnotationSequence(b), 0);
    while (BKLnextFullAnnotationSequence(b, &e, &info) == 0) total++;
    EXPECT_EQ(total, 4);

    // Targets with a single quote are refused and nothing is saved.
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    std::string mineFile = dir + "/private/annots/" + login + "/travel/index.cat";
    std::string before = ReadFile(mineFile);
    EXPECT_EQ(BKLaddAnnotation(b, 13, "t", 0, "note", "text", "it's"), -1);
    EXPECT_EQ(BKLaddAnnotation(b, 13, "t", 0, "note", "te'xt", "x"), -1);
    EXPECT_EQ(r.Count(2267), 2);
    EXPECT_EQ(ReadFile(mineFile), before);
    EXPECT_EQ(BKLgetAnnotationInfo(b, &info, 13, 1), -1);

    // Removing a missing annotation is reported; clearing empties the list but leaves the files.
    EXPECT_EQ(_BKLremoveAnnotation(b, 13, 3, 0), 0);
    EXPECT_TRUE(r.Has(4261));
    EXPECT_EQ(BKLclearAnnotations(b), 0);
    EXPECT_EQ(BKLgetAnnotationInfo(b, &info, 12, 1), -1);
    EXPECT_EQ(ReadFile(mineFile), before);
    EXPECT_EQ(BKLloadAnnotations(b, mineFile.c_str()), 0);
    EXPECT_EQ(BKLgetAnnotationInfo(b, &info, 12, 1), 0);
    EXPECT_EQ(BKLsaveAnnotations(b, 0, (dir + "/copy.cat").c_str()), 0);
    EXPECT_NE(ReadFile(dir + "/copy.cat").find("mine"), std::string::npos);
    EXPECT_EQ(BKLstartAnnotationSequence(nullptr, 1), -1);
    BKLdestroyContext(c);
}

// Annotations made on another compile of the book (its revision raised since) are not placed on this one:
// each file is named in the message log, the book keeps the first one's name for the annotation window, and
// the next annotation added keeps the user's old file whole beside the new one, rather than writing over it
// (the book then names the file where the old annotations went).
TEST(Annotations, AnnotationsOfAnotherCompileAreReportedAndKeptWhenTheNextIsAdded) {
    std::vector<std::string> others = OtherUsers();
    if (geteuid() != 0 || others.empty()) GTEST_SKIP() << "needs root and another user: their folder";
    std::string dir;
    _BklContext* c = NewContext("compiles", &dir);
    ASSERT_NE(c, nullptr);
    std::string source = std::string(TAVORIN_SOURCE_DIR) + "/samples";
    std::string coll = dir + "/coll";
    int status = -1;
    RunCommand("'" + ToolPath("mkbook") + "' -revision 2 -entities '" + source + "' -data '" + DataDir() + "' '" +
                   source + "/books/travel/travel.sgm' '" + coll + "' travel 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    std::string login = OSgetLoginId();
    auto file = [](const std::string& owner, int access, const char* title) {
        return "<ANNOTLIST name=\"\" owner=\"" + owner + "\" book=\"travel\" rev=\"1\">\n<LINK type=\"Bookmark\" access=\"" +
               std::to_string(access) + "\" time=\"5\" title=\"" + title +
               "\" comment=\"\">\n\t<SOURCE value=\"11\" type=\"eid\" handler=\"xol\">\n\t<TARGET value='' "
               "type='text' handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n";
    };
    std::string mine = dir + "/private/annots/" + login + "/travel/index.cat";
    const std::string& ann = others[0];
    std::string theirs = dir + "/public/annots/" + ann + "/travel/index.cat";
    WriteFile(mine, file(login, 1, "my old mark"));
    WriteFile(theirs, file(ann, 0, "ann's old mark"));
    GiveTo(dir + "/public/annots/" + ann, ann);
    std::string before = ReadFile(mine);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _BklBook* b = BKLnewBook(c, coll.c_str(), "travel", nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(r.Count(2442), 2);
    ASSERT_NE(b->unplacedAnnots, nullptr);
    EXPECT_EQ(std::string(b->unplacedAnnots), mine);
    _BklAnnotInfo info;
    EXPECT_EQ(BKLgetAnnotationInfo(b, &info, 11, 1), -1);

    ASSERT_EQ(BKLaddAnnotation(b, 12, "made now", 0, "Bookmark", "text", ""), 0);  // private
    EXPECT_TRUE(r.Has(2443));
    EXPECT_EQ(ReadFile(mine + ".kept.1"), before);
    // The annotations the book does not show are where the old file went, not in the new file.
    EXPECT_EQ(std::string(b->unplacedAnnots), mine + ".kept.1");
    std::string now = ReadFile(mine);
    EXPECT_NE(now.find("made now"), std::string::npos) << now;
    EXPECT_NE(now.find("rev=\"2\""), std::string::npos) << now;
    // Another user's public file is theirs: it stays as it is.
    EXPECT_EQ(ReadFile(theirs), file(ann, 0, "ann's old mark"));
    BKLdestroyContext(c);
}

// A book compiled with a changed tree and then back from its old source gets its old revision back: as the
// reader's docs say, the annotations kept aside when the changed compile was annotated are shown again
// once their file is moved back into place, and the annotations of the compile between, made on another
// tree, are not shown on it. Both for a first compile without a number (revision 0) and with one.
TEST(Annotations, ACompileBackToTheOldSourceShowsItsAnnotationsAgain) {
    const std::string dtd = "<!DOCTYPE D [<!ELEMENT D - - (P*)><!ELEMENT P - - (#PCDATA)>]>\n";
    const std::string v1 = dtd + "<D><P>one</P><P>two</P></D>\n", v2 = dtd + "<D><P>new</P><P>one</P><P>two</P></D>\n";
    for (const std::string first : {"", "-revision 5"}) {
        SCOPED_TRACE(first);
        std::string dir;
        _BklContext* c = NewContext("back", &dir);
        ASSERT_NE(c, nullptr);
        std::string coll = dir + "/coll", doc = dir + "/doc.sgm";
        auto compile = [&](const std::string& text, const std::string& options) {
            WriteFile(doc, text);
            int status = -1;
            RunCommand("'" + ToolPath("mkbook") + "' " + options + " -data '" + DataDir() + "' '" + doc + "' '" + coll +
                           "' doc 2>&1",
                       &status);
            return status;
        };
        Recorder r;
        BKLsetErrCallback(c, Recorder::Callback, &r);
        // The title of the annotation at element 5 (the second P of the first tree), or "" when none shows;
        // the book's revision.
        auto open = [&](long* revision) {
            _BklBook* b = BKLnewBook(c, coll.c_str(), "doc", nullptr, nullptr, 0);
            EXPECT_NE(b, nullptr);
            if (!b) return std::string("no book");
            *revision = ETgetRevision(b->et, 0);
            _BklAnnotInfo info;
            std::string title = BKLgetAnnotationInfo(b, &info, 5, 1) == 0 ? info.title : "";
            BKLdestroyBook(b);
            return title;
        };
        auto annotate = [&](const char* title) {
            _BklBook* b = BKLnewBook(c, coll.c_str(), "doc", nullptr, nullptr, 0);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(BKLaddAnnotation(b, 5, title, 0, "Bookmark", "text", ""), 0);
            BKLdestroyBook(b);
        };
        std::string mine = dir + "/private/annots/" + OSgetLoginId() + "/doc/index.cat";
        long revision = -1, v1Revision = -1, v2Revision = -1;

        ASSERT_EQ(compile(v1, first), 0);
        annotate("on the first tree");
        EXPECT_EQ(open(&v1Revision), "on the first tree");
        ASSERT_EQ(compile(v2, ""), 0);
        EXPECT_EQ(open(&v2Revision), "");
        EXPECT_NE(v2Revision, v1Revision);
        EXPECT_EQ(r.Count(2442), 1);
        annotate("on the second tree");  // the first tree's file, refused again, is kept aside
        EXPECT_EQ(OSfile((mine + ".kept.1").c_str()), OS_FILE_FILE);
        EXPECT_EQ(r.Count(2442), 2);

        ASSERT_EQ(compile(v1, ""), 0);
        EXPECT_EQ(open(&revision), "");  // the second tree's file is not placed on the first
        EXPECT_EQ(revision, v1Revision);
        EXPECT_EQ(r.Count(2442), 3);
        // The docs' recovery: the file of the compile between aside, the kept one back in place.
        ASSERT_EQ(rename(mine.c_str(), (mine + ".kept.2").c_str()), 0);
        ASSERT_EQ(rename((mine + ".kept.1").c_str(), mine.c_str()), 0);
        EXPECT_EQ(open(&revision), "on the first tree");
        EXPECT_EQ(r.Count(2442), 3);
        BKLdestroyContext(c);
    }
}

// Anyone who can write the public folder can put a FIFO or a device where a user's annotation file goes:
// the book still opens at once, with every other user's annotations, and the odd files are left alone.
TEST(Annotations, AFifoOrADeviceAmongThePublicFilesIsPassedOver) {
    std::vector<std::string> others = OtherUsers();
    if (geteuid() != 0 || others.size() < 3) GTEST_SKIP() << "needs root and three other users: their folders";
    const std::string &ann = others[0], &bob = others[1], &cyd = others[2];
    std::string dir;
    _BklContext* c = NewContext("odd", &dir);
    WriteFile(dir + "/public/annots/" + ann + "/travel/index.cat",
              "<ANNOTLIST name=\"\" owner=\"" + ann + "\" book=\"travel\" rev=\"0\">\n<LINK type=\"note\" access=\"0\" "
              "time=\"5\" title=\"by ann\" comment=\"\">\n\t<SOURCE value=\"11\" type=\"eid\" handler=\"xol\">\n"
              "\t<TARGET value='' type='text' handler=\"xol\">\n</LINK>\n</ANNOTLIST>\n");
    for (const std::string& user : {bob, cyd}) RunCommand("mkdir -p '" + dir + "/public/annots/" + user + "/travel'");
    ASSERT_EQ(mkfifo((dir + "/public/annots/" + bob + "/travel/index.cat").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/public/annots/" + cyd + "/travel/index.cat").c_str()), 0);
    for (const std::string& user : {ann, bob, cyd}) GiveTo(dir + "/public/annots/" + user, user);
    // In a child: without the fence the open waits for ever on the FIFO (or reads zeros without end).
    int end = RunInChild([&] {
        _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
        if (!b) return 2;
        _BklAnnotInfo info;
        if (BKLstartAnnotationSequence(b, 11) != 0 || BKLnextAnnotationSequence(b, &info) != 0) return 3;
        return std::string(info.owner) == ann && BKLnextAnnotationSequence(b, &info) != 0 ? 0 : 4;
    });
    EXPECT_EQ(end, 0) << (end == -SIGALRM ? "the book did not open: a reader waited on the FIFO or the device" : "");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/public/annots/" + bob + "/travel/index.cat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    BKLdestroyContext(c);
}

// An annotation whose file name does not fit is reported and the add fails, instead of being lost in
// silence; with a short name the same book saves.
TEST(Annotations, AFileNameThatDoesNotFitIsAFailure) {
    std::string dir = MakeScratchDir("longannots");
    std::string book(60, 'b');
    // A copy of a sample book under a long name, in a collection with a short (relative) name.
    std::string coll = "lc";
    std::string target = coll + "/books/" + book;
    ASSERT_EQ(system(("rm -rf '" + coll + "' && mkdir -p '" + coll + "/books' && cp -r '" + SamplesDir() + "/books/travel' '" + target +
                      "' && cd '" + target + "/xol' && for f in travel.*; do mv \"$f\" \"" + book +
                      ".${f#travel.}\"; done")
                         .c_str()),
              0);
    std::string priv = dir + "/p";
    while (priv.size() < 190) priv += "p";
    _BklContext* c = BKLnewContextServer(DataDir().c_str(), priv.c_str(), (dir + "/public").c_str(), 0);
    ASSERT_NE(c, nullptr);
    Recorder r;
    BKLsetErrCallback(c, Recorder::Callback, &r);
    _BklBook* b = BKLnewBook(c, coll.c_str(), book.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BKLaddAnnotation(b, 11, "lost?", 0, "note", "text", ""), -1);
    EXPECT_EQ(r.Count(2271), 1);
    EXPECT_EQ(BKLaddAnnotation(b, 11, "public", 1, "note", "text", ""), 0);
    EXPECT_EQ(r.Count(2271), 1);
    BKLdestroyContext(c);
}

// A public folder that is the private one, however it is named (the same spelling, another one, or a link
// at the public path), is refused: a public annotation is not saved there and the reason is said, the
// private annotations stay whole (there the private and the public file of a book would be one file, each
// save of one kind dropping the other's), and an open of the book says why nothing public is listed.
TEST(Annotations, APublicFolderThatIsThePrivateOneIsRefused) {
    std::string dir = MakeScratchDir("samefolder");
    std::string priv = dir + "/private";
    ASSERT_EQ(OSmkdir(priv.c_str()), 0);
    ASSERT_EQ(symlink(priv.c_str(), (dir + "/public").c_str()), 0);
    struct Spelling {
        const char* name;
        std::string pub;
    };
    const Spelling spellings[] = {{"the same spelling", priv},
                                  {"another spelling", dir + "/./private/"},
                                  {"a link at the public path", dir + "/public"}};
    for (const Spelling& sp : spellings) {
        SCOPED_TRACE(sp.name);
        RunCommand("rm -rf '" + priv + "/annots'");
        auto tool = [&](const std::string& args, int* status) {
            return RunCommand("'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' -private '" + priv +
                                  "' -public '" + sp.pub + "' -book '" + SamplesDir() + "' travel " + args + " 2>&1",
                              status);
        };
        std::string why = "the public folder " + sp.pub + " is the private folder " + priv;
        int status = -1;
        tool("annot-add 11 'private one'", &status);
        EXPECT_EQ(status, 0);
        std::string said = tool("annot-add 12 'public one' public", &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find("Cannot write the annotation file "), std::string::npos) << said;
        EXPECT_NE(said.find(why), std::string::npos) << said;
        tool("annot-add 13 'private two'", &status);
        EXPECT_EQ(status, 0);
        std::string list = tool("annot-list", &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(list.find("private one"), std::string::npos) << list;
        EXPECT_NE(list.find("private two"), std::string::npos) << list;
        EXPECT_EQ(list.find("public one"), std::string::npos) << list;
        EXPECT_NE(list.find("The public annotations in " + sp.pub), std::string::npos) << list;
        EXPECT_NE(list.find("are not listed: " + why), std::string::npos) << list;
    }
}

}  // namespace

namespace {

// Temporary files of annotation saves under a scratch directory.
int SaveTemps(const std::string& scratch) {
    // The saves' lock files stay beside the files they lock, and are not temporaries.
    return atoi(RunCommand("find '" + scratch + "' -name '.*.tav-*' | wc -l").c_str());
}

}  // namespace

// A save that the file system refuses (here the file-size limit, as a full disk would) fails the command
// with the reason on standard error, bkl-tool started with the limit's signal at its default action (its
// own start-up sets it aside); a save killed on the way leaves its temporary file, and the next save
// removes it.
TEST(Annotations, AFailedSaveSaysWhyAndAKilledOneIsCleanedUpAfter) {
    signal(SIGXFSZ, SIG_DFL);
    std::string dir = MakeScratchDir("fullannots");
    int status = 0;
    Tool(dir, "annot-add 11 'first'", &status);
    ASSERT_EQ(status, 0);
    // An annotation of 3000 bytes: the file no longer fits in the 1 KB limit below.
    std::string big(3000, 'x');
    Tool(dir, "annot-add 11 " + big, &status);
    ASSERT_EQ(status, 0);
    std::string limited = "ulimit -f 1; ";
    std::string out = RunCommand(limited + "'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' -private '" + dir +
                                     "/private' -public '" + dir + "/public' -book '" + SamplesDir() +
                                     "' travel annot-add 12 " + big + " 2>&1",
                                 &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Cannot write the annotation file"), std::string::npos) << out;
    EXPECT_NE(out.find(strerror(EFBIG)), std::string::npos) << out;
    EXPECT_EQ(SaveTemps(dir), 0);

    // Removing an annotation whose file cannot be written fails as well.
    out = RunCommand(limited + "'" + ToolPath("bkl-tool") + "' -data '" + DataDir() + "' -private '" + dir +
                         "/private' -public '" + dir + "/public' -book '" + SamplesDir() + "' travel annot-del 11 1 2>&1",
                     &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(strerror(EFBIG)), std::string::npos) << out;

    // Killed in the middle of the save: the toolkit's own save, in a child that puts the limit's signal
    // back at its default action once its context has started.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _BklContext* c =
            BKLnewContextServer(DataDir().c_str(), (dir + "/private").c_str(), (dir + "/public").c_str(), 0);
        _BklBook* b = c ? BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0) : nullptr;
        if (!b) _exit(2);
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        BKLaddAnnotation(b, 13, big.c_str(), 0, "note", "text", "");
        _exit(0);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(SaveTemps(dir), 1);
    Tool(dir, "annot-add 14 'after'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SaveTemps(dir), 0);
    std::string list = Tool(dir, "annot-list");
    EXPECT_NE(list.find("after"), std::string::npos) << list;
    EXPECT_NE(list.find(big), std::string::npos) << list;
}
