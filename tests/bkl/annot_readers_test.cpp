// Two readers of one user on the same annotation files: separate processes with the same private and
// public folders, each with the list it read when it opened the book, adding, deleting and quitting in
// turn. Every file holds exactly what both did; hostile lock files and catalogues neither hang a save nor
// lose the file, and no file of the toolkit's own (catalogue or journal) is ever written into something
// that is not a regular file.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/os.h"
#include "bkl/bkl.h"
#include "bkl/hist.h"
#include "bkltest.h"
#include "common/testchild.h"
#include "engine/et.h"

namespace {

std::string MakeVirtualCollection(const std::string& name) {
    std::string dir = MakeScratchDir(name);
    std::string cmd = "mkdir -p '" + dir + "/books' && cp -r '" + SamplesDir() + "/books/travel' '" + SamplesDir() +
                      "/books/cookbook' '" + dir + "/books/'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    WriteFile(dir + "/books/both/both.vdd", "<SUBDOC name=travel><SUBDOC name=cookbook>");
    return dir;
}

// The element the readers annotate: 11 of a book; of the virtual book, element 5 of its second sub-book.
eid Target(_BklBook* b) {
    if (ETgetDocType(b->et) != ET_DOC_VIRTUAL) return 11;
    _Et* subs[2] = {nullptr, nullptr};
    eid element = 0;
    if (!ETgetSubdocs(b->et, subs, nullptr, nullptr) || !ETmapToVirtual(subs[1], 5, b->et, &element)) return 0;
    return element;
}

// The titles of the element's annotations in the reader's own list, sorted and joined with commas.
std::string Titles(_BklBook* b, eid element) {
    std::vector<std::string> titles;
    _BklAnnotInfo info;
    for (int n = 1; BKLgetAnnotationInfo(b, &info, element, n) == 0; n++) titles.push_back(info.title);
    std::sort(titles.begin(), titles.end());
    std::string out;
    for (const std::string& t : titles) out += (out.empty() ? "" : ",") + t;
    return out;
}

// The commands of a reader process, one a line: "add TITLE", "del TITLE", "list", "quit". Each is answered
// with one line.
int ReaderLoop(_BklBook* b, int kind, FILE* in, FILE* out) {
    eid element = Target(b);
    char line[256];
    while (fgets(line, sizeof line, in)) {
        line[strcspn(line, "\n")] = 0;
        std::string cmd(line), arg;
        size_t space = cmd.find(' ');
        if (space != std::string::npos) {
            arg = cmd.substr(space + 1);
            cmd.resize(space);
        }
        std::string answer = "?";
        if (cmd == "add") {
            answer = std::to_string(BKLaddAnnotation(b, element, arg.c_str(), kind, "bookmark", "", ""));
        } else if (cmd == "del") {
            _BklAnnotInfo info;
            int n = 1;
            while (BKLgetAnnotationInfo(b, &info, element, n) == 0 && arg != info.title) n++;
            answer = std::to_string(_BKLremoveAnnotation(b, element, n, kind));
        } else if (cmd == "list") {
            answer = Titles(b, element);
        } else if (cmd == "quit") {
            fprintf(out, "bye\n");
            fflush(out);
            return 0;
        }
        fprintf(out, "%s\n", answer.c_str());
        fflush(out);
    }
    return 1;
}

// A reader in a process of its own, with the folders of the scratch folder, that has opened the book.
struct Reader {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    bool Start(const std::string& scratch, const std::string& coll, const char* book, int kind) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            alarm(100);  // a safety net for a reader that blocks: the test then reads the end of its pipe
            _BklContext* c = BKLnewContextServer(DataDir().c_str(), (scratch + "/private").c_str(),
                                                 (scratch + "/public").c_str(), 0);
            _BklBook* b = c ? BKLnewBook(c, coll.c_str(), book, nullptr, nullptr, 0) : nullptr;
            FILE* in = fdopen(down[0], "r");
            FILE* out = fdopen(up[1], "w");
            if (!b || !in || !out) _exit(2);
            fprintf(out, "ready\n");
            fflush(out);
            int status = ReaderLoop(b, kind, in, out);
            BKLdestroyBook(b);
            BKLdestroyContext(c);
            _exit(status);
        }
        close(down[0]);
        close(up[1]);
        to = fdopen(down[1], "w");
        from = fdopen(up[0], "r");
        return Ask("") == "ready";
    }
    // Sends a command (none when empty) and gives the answer line, or "<ended>" when the reader ended.
    std::string Ask(const std::string& command) {
        if (!command.empty()) {
            fprintf(to, "%s\n", command.c_str());
            fflush(to);
        }
        char line[512];
        if (!fgets(line, sizeof line, from)) return "<ended>";
        line[strcspn(line, "\n")] = 0;
        return line;
    }
    int Quit() {
        std::string bye = Ask("quit");
        fclose(to);
        fclose(from);
        int status = -1;
        waitpid(pid, &status, 0);
        return bye == "bye" && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The titles a catalogue holds, sorted and joined with commas.
std::string FileTitles(const std::string& path) {
    std::string text = ReadFile(path);
    std::vector<std::string> titles;
    for (size_t at = text.find(" title=\""); at != std::string::npos; at = text.find(" title=\"", at + 1)) {
        size_t start = at + 8;
        titles.push_back(text.substr(start, text.find('"', start) - start));
    }
    std::sort(titles.begin(), titles.end());
    std::string out;
    for (const std::string& t : titles) out += (out.empty() ? "" : ",") + t;
    return out;
}

struct Place {
    const char* name;
    int kind;          // 0 private, 1 public
    bool virtualBook;  // the sub-document's file of a virtual book
};

TEST(AnnotationReaders, TwoReadersAddDeleteAndQuitInTurn) {
    const Place places[] = {{"private catalogue", 0, false},
                            {"public catalogue", 1, false},
                            {"sub-document of a virtual book", 0, true},
                            {"public sub-document of a virtual book", 1, true}};
    std::string login = OSgetLoginId();
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        std::string scratch = MakeScratchDir("readers");
        std::string coll = p.virtualBook ? MakeVirtualCollection("readerscoll") : SamplesDir();
        const char* book = p.virtualBook ? "both" : "travel";
        std::string file = scratch + (p.kind == 1 ? "/public" : "/private") + "/annots/" + login + "/" +
                           (p.virtualBook ? "cookbook" : "travel") + "/index.cat";
        Reader a, b;
        ASSERT_TRUE(a.Start(scratch, coll, book, p.kind));
        ASSERT_TRUE(b.Start(scratch, coll, book, p.kind));

        EXPECT_EQ(b.Ask("add B-light"), "0");
        EXPECT_EQ(FileTitles(file), "B-light");
        EXPECT_EQ(a.Ask("add A-after"), "0");
        EXPECT_EQ(FileTitles(file), "A-after,B-light");
        // A's save showed it what B had saved.
        EXPECT_EQ(a.Ask("list"), "A-after,B-light");
        EXPECT_EQ(b.Ask("del B-light"), "0");
        EXPECT_EQ(FileTitles(file), "A-after");
        // A still lists B-light, deleted by B since; A's next save does not bring it back.
        EXPECT_EQ(a.Ask("add A-two"), "0");
        EXPECT_EQ(FileTitles(file), "A-after,A-two");
        EXPECT_EQ(a.Ask("list"), "A-after,A-two");
        EXPECT_EQ(b.Quit(), 0);
        EXPECT_EQ(FileTitles(file), "A-after,A-two");
        // A adds a B-light of its own; a reader opening the book now reads all three.
        EXPECT_EQ(a.Ask("add B-light"), "0");
        EXPECT_EQ(b.Start(scratch, coll, book, p.kind), true);
        EXPECT_EQ(b.Ask("list"), "A-after,A-two,B-light");
        EXPECT_EQ(b.Ask("del A-after"), "0");
        EXPECT_EQ(a.Ask("del A-two"), "0");
        EXPECT_EQ(FileTitles(file), "B-light");
        EXPECT_EQ(a.Quit(), 0);
        EXPECT_EQ(b.Quit(), 0);
        EXPECT_EQ(FileTitles(file), "B-light");
        if (p.virtualBook) {
            EXPECT_NE(ReadFile(file).find("<SOURCE value=\"5\""), std::string::npos) << ReadFile(file);
        }
    }
}

// Readers saving at the same time take turns: every annotation each of them added is in the catalogue.
TEST(AnnotationReaders, ReadersSavingAtOnceLoseNothing) {
    std::string scratch = MakeScratchDir("busyreaders");
    const int kReaders = 4, kAdds = 20;
    std::vector<pid_t> pids;
    for (int i = 0; i < kReaders; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(100);
            _BklContext* c = BKLnewContextServer(DataDir().c_str(), (scratch + "/private").c_str(),
                                                 (scratch + "/public").c_str(), 0);
            _BklBook* b = c ? BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0) : nullptr;
            if (!b) _exit(100);
            int failed = 0;
            for (int n = 0; n < kAdds; n++) {
                std::string title = "r" + std::to_string(i) + "-" + std::to_string(n);
                failed += BKLaddAnnotation(b, (eid)(11 + n % 3), title.c_str(), 1, "bookmark", "", "") != 0;
                usleep(20 * 1000);  // a reader saves after its user's actions, never back to back
            }
            _exit(failed);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string file = scratch + "/public/annots/" + OSgetLoginId() + "/travel/index.cat";
    std::string titles = FileTitles(file);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), ',') + 1, kReaders * kAdds) << titles;
}

// A save whose lock file or catalogue is not a plain file gives up with a message instead of waiting,
// and leaves the catalogue as it was.
TEST(AnnotationReaders, HostileLockFilesAndCatalogues) {
    struct Case {
        const char* name;
        const char* what;  // "lock-fifo", "lock-dir", "lock-link" or "file-fifo"
        int message;
    };
    const Case cases[] = {{"lock file is a FIFO", "lock-fifo", 4280},
                          {"lock file is a directory", "lock-dir", 4280},
                          {"lock file is a link", "lock-link", 4280},
                          {"catalogue is a FIFO nobody reads", "file-fifo", 2431}};
    std::string login = OSgetLoginId();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int status = RunInChild([&]() {
            std::string scratch;
            _BklContext* c = NewContext("hostilelock", &scratch);
            Recorder r;
            BKLsetErrCallback(c, Recorder::Callback, &r);
            std::string dir = scratch + "/private/annots/" + login + "/travel";
            std::string file = dir + "/index.cat";
            std::string lock = file + ".save.lock";
            EXPECT_EQ(OSmkdir(dir.c_str()), 0);
            const std::string before =
                "<ANNOTLIST name=\"\" owner=\"" + login + "\" book=\"travel\" rev=\"0\">\n</ANNOTLIST>\n";
            std::string what = k.what;
            int made = 0;
            if (what == "file-fifo") {
                made = mkfifo(file.c_str(), 0600);
            } else {
                WriteFile(file, before);
                if (what == "lock-fifo") made = mkfifo(lock.c_str(), 0600);
                if (what == "lock-dir") made = mkdir(lock.c_str(), 0700);
                if (what == "lock-link") made = symlink((scratch + "/elsewhere").c_str(), lock.c_str());
            }
            EXPECT_EQ(made, 0);
            _BklBook* b = BKLnewBook(c, SamplesDir().c_str(), "travel", nullptr, nullptr, 0);
            EXPECT_NE(b, nullptr);
            if (!b) return 1;
            EXPECT_EQ(BKLaddAnnotation(b, 11, "kept", 0, "bookmark", "", ""), -1);
            EXPECT_TRUE(r.Has(k.message));
            if (what != "file-fifo") {
                EXPECT_EQ(ReadFile(file), before);
            }
            EXPECT_EQ(OSfile((scratch + "/elsewhere").c_str()), OS_FILE_NONE);
            // The reader keeps the annotation, and saves it once the lock file is a plain one again.
            if (what != "file-fifo") {
                EXPECT_EQ(system(("rm -rf '" + lock + "'").c_str()), 0);
                EXPECT_EQ(BKLaddAnnotation(b, 12, "next", 0, "bookmark", "", ""), 0);
                EXPECT_EQ(FileTitles(file), "kept,next");
            }
            BKLdestroyBook(b);
            BKLdestroyContext(c);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << (status == -SIGALRM ? "the save blocked" : "");
    }
}

// The failures the running test has recorded so far; a child compares it with the count when it began,
// so that a row's child does not report the failures of rows before it.
int FailureParts() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Every file the toolkit saves of its own (the private and public catalogue of a book, a virtual book's
// catalogue of a sub-document, a journal), put in the place of something that is not a regular file: the
// save fails with a message naming the file and why, writes nothing into it (a FIFO with a reader gets no
// byte), does not wait, and leaves it as it was; what was to be saved is still there, and is saved once a
// regular file may stand there again. A link that leads nowhere (its disk away) is refused the same way,
// never replaced, and nothing is made where it leads: the annotations there would be out of reach.
TEST(AnnotationReaders, OwnFilesThatAreNotRegularAreRefused) {
    struct Place {
        const char* name;
        int kind;          // 0 private, 1 public catalogue; -1 a journal
        bool virtualBook;  // the sub-document's catalogue of a virtual book
    };
    const Place places[] = {{"private catalogue", 0, false},
                            {"public catalogue", 1, false},
                            {"sub-document's catalogue", 0, true},
                            {"journal", -1, false}};
    std::vector<std::string> kinds(std::begin(kNotRegularKinds), std::end(kNotRegularKinds));
    kinds.push_back("link that leads nowhere");
    std::string login = OSgetLoginId();
    std::string virtualColl = MakeVirtualCollection("ownfilescoll");
    for (const Place& p : places) {
        for (const std::string& kind : kinds) {
            SCOPED_TRACE(std::string(p.name) + " as a " + kind);
            bool dangling = kind == "link that leads nowhere";
            int status = RunInChild([&]() {
                int parts = FailureParts();
                std::string scratch;
                _BklContext* c = NewContext("ownfiles", &scratch);
                Recorder r;
                BKLsetErrCallback(c, Recorder::Callback, &r);
                std::string file = p.kind < 0 ? scratch + "/journals/journal"
                                              : scratch + (p.kind == 1 ? "/public" : "/private") + "/annots/" +
                                                    login + "/" + (p.virtualBook ? "cookbook" : "travel") +
                                                    "/index.cat";
                std::string nowhere = scratch + "/nowhere";
                EXPECT_EQ(OSmkdir(file.substr(0, file.rfind('/')).c_str()), 0);
                if (dangling)
                    EXPECT_EQ(symlink(nowhere.c_str(), file.c_str()), 0);
                else
                    ReplaceWithNotRegular(file, kind);
                struct stat was;
                EXPECT_EQ(lstat(file.c_str(), &was), 0);
                // In the public folder no link is followed or replaced.
                std::string reason = !dangling     ? NotRegularReason(kind)
                                     : p.kind == 1 ? "it is a symbolic link"
                                                   : "it is a link that leads nowhere";
                _BklBook* b = nullptr;
                _Hist* h = nullptr;
                eid element = 0;
                if (p.kind >= 0) {
                    b = BKLnewBook(c, p.virtualBook ? virtualColl.c_str() : SamplesDir().c_str(),
                                   p.virtualBook ? "both" : "travel", nullptr, nullptr, 0);
                    EXPECT_NE(b, nullptr);
                    if (!b) return 1;
                    element = Target(b);
                    // The open names the user's private file, whose annotations are out of reach, with why.
                    bool told = false;
                    for (const Message& m : r.messages)
                        told = told || (m.number == 2454 && m.text.find(file) != std::string::npos &&
                                        m.text.find(reason) != std::string::npos);
                    EXPECT_EQ(told, p.kind == 0);
                } else {
                    h = HISTnew("journal");
                    HISTinsertItem(h, 0, "kept", HIST_GENRE_LOCATION, nullptr, "travel", 0, "v", 1, 11, 1);
                }
                // A FIFO has a reader: a save written into it would not fail.
                int reader = kind == "FIFO" ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                if (kind == "FIFO") {
                    EXPECT_GE(reader, 0);
                }
                errno = 0;
                int result = b ? BKLaddAnnotation(b, element, "kept", p.kind, "bookmark", "", "")
                               : (HISTsave(h, file.c_str()) == 0 ? 0 : -1);
                int why = errno;
                if (reader >= 0) {
                    char got[64];
                    EXPECT_LE(read(reader, got, sizeof got), 0) << "the save wrote into the FIFO";
                    close(reader);
                }
                EXPECT_EQ(OSfile(nowhere.c_str()), OS_FILE_NONE);
                EXPECT_EQ(result, -1);
                struct stat now;
                EXPECT_EQ(lstat(file.c_str(), &now), 0);
                EXPECT_EQ(now.st_mode, was.st_mode);
                if (b) {
                    // The message names the file and why; the context keeps it for a box.
                    bool named = false;
                    for (const Message& m : r.messages)
                        named = named || (m.number == 2431 && m.text.find(file) != std::string::npos &&
                                          m.text.find(reason) != std::string::npos);
                    EXPECT_TRUE(named);
                    EXPECT_EQ(std::string(c->saveReason),
                              "Cannot write the annotation file " + file + ": " + reason);
                    EXPECT_EQ(Titles(b, element), "kept");
                } else {
                    EXPECT_EQ(OSsaveProblem(why), reason);
                }
                // Once a regular file may stand there, what was kept is saved with the next save.
                RestoreFile(file);
                if (b) {
                    EXPECT_EQ(BKLaddAnnotation(b, element, "next", p.kind, "bookmark", "", ""), 0);
                    EXPECT_EQ(c->saveReason[0], 0);
                    EXPECT_EQ(FileTitles(file), "kept,next");
                } else {
                    EXPECT_EQ(HISTsave(h, file.c_str()), 0);
                    _Hist* back = HISTnew(nullptr);
                    EXPECT_EQ(HISTload(back, file.c_str()), 0);
                    EXPECT_STREQ(HISTinqTitle(back, 1), "kept");
                    HISTdestroy(back);
                }
                HISTdestroy(h);
                BKLdestroyBook(b);
                BKLdestroyContext(c);
                return FailureParts() > parts ? 1 : 0;
            });
            EXPECT_EQ(status, 0) << (status == -SIGALRM ? "the save blocked" : "");
        }
    }
}

}  // namespace
