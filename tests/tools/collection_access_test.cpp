// Who may compile and index a collection. A start of mkbook or idxforge that cannot read its document or
// cannot write the collection leaves nothing behind and names the reason; two keepers of one group compile
// and index one collection in turn whatever their umask, and the daemon's user, of that group, reads all
// they made. Run as root, the users are made up in children (setgroups, setgid, setuid) with a group of the
// test's own; run as another user, every step runs as that user, and the modes are checked.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/testfiles.h"

namespace {

const std::string kMkbook = TAVORIN_BINARY_DIR "/tools/mkbook/mkbook";
const std::string kIdxforge = TAVORIN_BINARY_DIR "/src/indexer/idxforge";

struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary groups
    mode_t umask;
};

struct Outcome {
    int status = -1;
    std::string errors;
};

// Runs a shell command in a child that becomes the user (when the test runs as root) and takes its umask;
// its status and standard error.
Outcome RunAs(const User& user, const std::string& command) {
    int pipeEnds[2];
    Outcome run;
    if (pipe(pipeEnds) != 0) return run;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (geteuid() == 0 && (setgroups(user.groups.size(), user.groups.data()) != 0 ||
                               setresgid(user.gid, user.gid, user.gid) != 0 ||
                               setresuid(user.uid, user.uid, user.uid) != 0))
            _exit(126);
        umask(user.umask);
        execl("/bin/sh", "sh", "-c", ("XOLRC=/dev/null exec " + command).c_str(), (char*)nullptr);
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.errors.append(buffer, (size_t)n);
    }
    close(pipeEnds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Root() { return geteuid() == 0; }

// The group that keepers share a collection through, made up (no user is a member but in the tests).
const gid_t kLibrary = 47000;

// A user every installation has (bin, daemon), a member of that group, with the umask given.
User Login(const char* name, mode_t umask) {
    struct passwd* pw = getpwnam(name);
    return pw ? User{pw->pw_uid, pw->pw_gid, {kLibrary}, umask} : User{(uid_t)-1, (gid_t)-1, {}, umask};
}

// A collection folder in dir as docs/gateway.md prepares one for keepers of a group: the group's, group-
// writable and set-group-ID. dir is searchable by all.
std::string GroupCollection(const std::string& dir) {
    std::string coll = dir + "/coll";
    if (chmod(dir.c_str(), 0755) != 0 || mkdir(coll.c_str(), 0770) != 0 || chown(coll.c_str(), 0, kLibrary) != 0 ||
        chmod(coll.c_str(), 02770) != 0)
        ADD_FAILURE() << "cannot make " << coll << ": " << strerror(errno);
    return coll;
}

// Every path below dir, with its mode, in a stable order.
std::vector<std::string> Tree(const std::string& dir) {
    static std::vector<std::string>* into;
    std::vector<std::string> paths;
    into = &paths;
    nftw(dir.c_str(),
         [](const char* path, const struct stat* st, int, struct FTW*) {
             char mode[16];
             snprintf(mode, sizeof mode, " %o", (unsigned)st->st_mode);
             into->push_back(path + std::string(mode));
             return 0;
         },
         16, FTW_PHYS);
    std::sort(paths.begin(), paths.end());
    return paths;
}

const char kDoc[] = "<!DOCTYPE d [<!ELEMENT d - - (p*)><!ELEMENT p - - (#PCDATA)>]>\n<d><p>one</p><p>two</p></d>\n";

// A start that cannot read its document, or cannot write where the collection goes, writes nothing at
// all (no collection folder, no "books", no lock file) and names the file and the real reason. The rows
// about permissions run as an unprivileged user, as root too.
TEST(CollectionAccess, AStartThatCannotReadOrWriteLeavesNothingBehind) {
    std::string dir = MakeScratchDir("starts");
    User self{getuid(), getgid(), {}, 022};
    User nobody = Root() ? User{65534, 65534, {}, 022} : self;
    WriteFile(dir + "/doc.sgm", kDoc);
    WriteFile(dir + "/secret.sgm", kDoc);
    ASSERT_EQ(chmod((dir + "/secret.sgm").c_str(), 0), 0);
    ASSERT_EQ(mkdir((dir + "/folder.sgm").c_str(), 0755), 0);
    // A collection whose "books" the user may not write, and one whose folder the user may not write.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/shut/books' '" + dir + "/shut-index/books'").c_str()), 0);
    ASSERT_EQ(chmod((dir + "/shut/books").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir + "/shut-index").c_str(), 0555), 0);
    // The scratch folder is the user's to write: a start that made folders would make them.
    if (Root()) {
        ASSERT_EQ(chown(dir.c_str(), nobody.uid, nobody.gid), 0);
    }
    std::string mk = kMkbook + " -data " TAVORIN_DATA_DIR " ";
    struct Case {
        const char* name;
        std::string command;
        std::string reason;
    } cases[] = {
        {"document missing", mk + dir + "/missing.sgm " + dir + "/coll b",
         "mkbook: cannot read " + dir + "/missing.sgm: No such file or directory; no book written"},
        {"document unreadable", mk + dir + "/secret.sgm " + dir + "/coll b",
         "mkbook: cannot read " + dir + "/secret.sgm: Permission denied; no book written"},
        {"document a folder", mk + dir + "/folder.sgm " + dir + "/coll b",
         "mkbook: cannot read " + dir + "/folder.sgm: it is a folder; no book written"},
        {"collection path without its parent", mk + dir + "/doc.sgm " + dir + "/typo/coll b",
         "mkbook: cannot make " + dir + "/typo/coll: No such file or directory"},
        {"books not writable", mk + dir + "/doc.sgm " + dir + "/shut b",
         "mkbook: cannot lock " + dir + "/shut/books/.b.mkbook.lock: Permission denied"},
        {"collection not writable (index)", kIdxforge + " -col " + dir + "/shut-index -data_dir " TAVORIN_DATA_DIR,
         "Cannot lock " + dir + "/shut-index/.libidx.lock: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> before = Tree(dir);
        Outcome run = RunAs(nobody, c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
        EXPECT_EQ(Tree(dir), before) << run.errors;
    }
    // The same start with what it needs writes the book.
    Outcome good = RunAs(nobody, mk + dir + "/doc.sgm " + dir + "/coll b");
    EXPECT_EQ(good.status, 0) << good.errors;
    chmod((dir + "/shut/books").c_str(), 0755);
    chmod((dir + "/shut-index").c_str(), 0755);
}

// Two keepers share a collection through a group: its folder is the group's, group-writable and
// set-group-ID, as docs/gateway.md prepares it. Whatever their umask (here 077, the strictest), what
// mkbook and idxforge make there (lock files, books, indexes) is the group's to read and write, so that
// each keeper compiles and indexes after the other, and the daemon's user, a member of the group, reads
// every file.
TEST(CollectionAccess, TwoKeepersOfOneGroupCompileAndIndexInTurn) {
    std::string dir = MakeScratchDir("keepers");
    const gid_t library = Root() ? 47000 : getgid();
    User first = Root() ? User{47001, 47001, {library}, 077} : User{getuid(), getgid(), {}, 077};
    User second = Root() ? User{47002, 47002, {library}, 077} : first;
    User daemon = Root() ? User{47003, 47003, {library}, 022} : first;
    std::string coll = dir + "/coll";
    ASSERT_EQ(mkdir(coll.c_str(), 0770), 0);
    ASSERT_EQ(chown(coll.c_str(), getuid(), library), 0);
    ASSERT_EQ(chmod(coll.c_str(), 02770), 0);
    WriteFile(dir + "/one.sgm", kDoc);
    WriteFile(dir + "/two.sgm", "<!DOCTYPE d [<!ELEMENT d - - (p*)><!ELEMENT p - - (#PCDATA)>]>\n<d><p>three</p></d>\n");
    std::string compile = kMkbook + " -data " TAVORIN_DATA_DIR " " + dir + "/";
    std::string index = kIdxforge + " -col " + coll + " -data_dir " TAVORIN_DATA_DIR;
    struct Step {
        const User* user;
        std::string command;
    } steps[] = {
        {&first, compile + "one.sgm " + coll + " book"},
        {&second, compile + "two.sgm " + coll + " book"},
        {&first, compile + "one.sgm " + coll + " book"},
        {&second, compile + "one.sgm " + coll + " other"},
        {&second, index},
        {&first, index},
        {&first, compile + "two.sgm " + coll + " other"},
        {&second, index},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        Outcome run = RunAs(*s.user, s.command);
        ASSERT_EQ(run.status, 0) << run.errors;
    }
    // Every file and folder made there is the group's to use, the lock files included.
    for (const std::string& entry : Tree(coll)) {
        SCOPED_TRACE(entry);
        std::string path = entry.substr(0, entry.rfind(' '));
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, library);
        EXPECT_EQ(st.st_mode & 070, S_ISDIR(st.st_mode) ? 070u : 060u);
    }
    struct stat lock;
    ASSERT_EQ(stat((coll + "/books/.book.mkbook.lock").c_str(), &lock), 0);
    ASSERT_EQ(stat((coll + "/.libidx.lock").c_str(), &lock), 0);
    // The daemon's user reads every file and searches every folder.
    Outcome read = RunAs(daemon, "find '" + coll + "' -type f -exec cat {} + >/dev/null");
    EXPECT_EQ(read.status, 0) << read.errors;
    EXPECT_EQ(read.errors, "");
    // A lock file an older mkbook or idxforge left to its owner alone (mode 0600) stops the other keeper, who
    // is told whose file it is (the login, or the number of a user without one) and what gives the group its
    // use. (Run as one user, there is no other keeper.)
    if (Root()) {
        struct passwd* pw = getpwnam("bin");
        ASSERT_NE(pw, nullptr);
        const struct {
            uid_t owner;
            std::string said;
        } owners[] = {{pw->pw_uid, "bin"}, {first.uid, "uid 47001"}};
        const struct {
            std::string file, command, refusal;
        } locks[] = {{coll + "/books/.book.mkbook.lock", compile + "one.sgm " + coll + " book", "mkbook: cannot lock "},
                     {coll + "/.libidx.lock", index, "idxforge Fatal error: Cannot lock "}};
        for (const auto& lock : locks) {
            for (const auto& owner : owners) {
                SCOPED_TRACE(lock.file + " of " + owner.said);
                ASSERT_EQ(chown(lock.file.c_str(), owner.owner, library), 0);
                ASSERT_EQ(chmod(lock.file.c_str(), 0600), 0);
                Outcome stopped = RunAs(second, lock.command);
                EXPECT_EQ(stopped.status, 1);
                EXPECT_NE(stopped.errors.find(lock.refusal + lock.file + ": Permission denied (it belongs to " +
                                              owner.said + ", mode 0600: chmod g+rw " + lock.file +
                                              " gives the folder's group its use)"),
                          std::string::npos)
                    << stopped.errors;
            }
        }
    }
}

// A folder one keeper made by hand in a book under umask 022 (figures/, mode 0755) is that keeper's alone
// to empty. It never stops the other keeper's compiles: each goes on, and says what keeps the old book from
// going (the file, the real reason, the folder's owner and mode, and the chmod that mends it); the keeper
// who made the folder removes the old book again.
TEST(CollectionAccess, AFolderAKeeperMadeByHandNeverStopsTheOthersCompiles) {
    if (!Root()) GTEST_SKIP() << "needs root: the two keepers are two other users";
    const User first = Login("bin", 022), second = Login("daemon", 002);
    std::string dir = MakeScratchDir("by-hand");
    std::string coll = GroupCollection(dir), figures = coll + "/books/book/figures";
    WriteFile(dir + "/doc.sgm", kDoc);
    std::string compile = kMkbook + " -data " TAVORIN_DATA_DIR " " + dir + "/doc.sgm " + coll + " book";
    std::string kept = coll + "/books/.book.mkbook-old/figures";
    std::string held = kept + "/plate: Permission denied (it belongs to bin, mode 2755: chmod -R g+rwX " + kept +
                       " gives the folder's group its use)";
    struct Step {
        const User* user;
        std::string command;
        std::string said;  // "" when nothing is to be said
    } steps[] = {
        {&first, compile, ""},
        {&first, "mkdir " + figures, ""},
        {&first, "touch " + figures + "/plate", ""},
        {&first, compile, ""},
        {&second, compile, held},
        {&second, compile, held},
        {&first, compile, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        Outcome run = RunAs(*s.user, s.command);
        EXPECT_EQ(run.status, 0) << run.errors;
        if (s.said.empty())
            EXPECT_EQ(run.errors.find("mkbook: cannot"), std::string::npos) << run.errors;
        else
            EXPECT_NE(run.errors.find("mkbook: cannot remove the book kept from the compile before: " + s.said),
                      std::string::npos)
                << run.errors;
    }
    EXPECT_EQ(ReadFile(figures + "/plate"), "");
    struct stat st;
    EXPECT_EQ(stat((figures + "/plate").c_str(), &st), 0);
}

// What a member of the group's work can leave outside the collection, seen from there: every path below
// dir (but those below skip) with its owner, mode, inode, link count and the digest of a file's bytes.
std::vector<std::string> Outside(const std::string& dir, const std::string& skip) {
    static std::vector<std::string>* into;
    static const std::string* left;
    std::vector<std::string> paths;
    into = &paths;
    left = &skip;
    nftw(dir.c_str(),
         [](const char* path, const struct stat* st, int, struct FTW*) {
             std::string p = path;
             if (p == *left || p.rfind(*left + "/", 0) == 0) return 0;
             unsigned long long digest = 14695981039346656037ULL;
             if (S_ISREG(st->st_mode))
                 for (unsigned char c : ReadFile(p)) digest = (digest ^ c) * 1099511628211ULL;
             char line[160];
             snprintf(line, sizeof line, " uid %u mode %o inode %llu links %lu digest %016llx", (unsigned)st->st_uid,
                      (unsigned)st->st_mode, (unsigned long long)st->st_ino, (unsigned long)st->st_nlink, digest);
             into->push_back(p + line);
             return 0;
         },
         16, FTW_PHYS);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Writes a file of the owner given (mode 0644).
void Put(const std::string& path, const std::string& content, uid_t owner) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    EXPECT_EQ(fchown(fd, owner, -1), 0);
    close(fd);
}

// A member of the group at work while a keeper's run goes on: a child of that user does `meddle` over and
// over until the member is stopped.
class Member {
  public:
    Member(const User& user, const std::function<void()>& meddle) {
        int ends[2];
        if (pipe(ends) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[1]);
            if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
                setresuid(user.uid, user.uid, user.uid) != 0)
                _exit(126);
            umask(0);
            struct pollfd stop = {ends[0], POLLIN, 0};
            while (poll(&stop, 1, 0) == 0) {
                meddle();
                sched_yield();
            }
            _exit(0);
        }
        close(ends[0]);
        stop_ = ends[1];
    }
    // The member's status: 0 when it was at work until now.
    int stop() {
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
        int status = 0;
        while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        int result = pid_ > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return result;
    }
    ~Member() { stop(); }

  private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

// The names in folder that begin with prefix.
std::vector<std::string> NamesFrom(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& n : SortedNames(folder))
        if (n.rfind(prefix, 0) == 0) names.push_back(folder + "/" + n);
    return names;
}

// The folder `from` put aside and a link to `to` in its place (when it is a folder).
void SwapForLink(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rename(from.c_str(), (from + ".aside").c_str()) == 0)
        symlink(to.c_str(), from.c_str());
}

// Two keepers and a third member of the group share a collection (group folder, set-group-ID, group-
// writable, as docs/gateway.md prepares it). The member puts links where a keeper's mkbook and idxforge
// write, read and remove, while they run: in the folders where they stage the book and the index (as they
// appear), in place of the copy of the member's own folder of the book and of the folders of the old trees
// they remove, and in place of the book's folder. Whatever the member does, the runs write, change modes
// and delete nothing outside the collection: the keeper's own files keep their bytes, inode and mode. Run
// by the keeper bin and by root. (The member works at the same time as the run, so how far the member gets
// depends on timing; what the run does with it does not.)
TEST(CollectionAccess, AMemberOfTheGroupCannotTurnAKeepersRunsOutsideTheCollection) {
    if (!Root()) GTEST_SKIP() << "needs root: the keeper and the member are two other users";
    const User bin = Login("bin", 077), member = Login("daemon", 022);
    std::string paragraphs;
    for (int i = 0; i < 4000; i++) paragraphs += "<p>paragraph " + std::to_string(i) + " of the book</p>\n";
    const std::string doc =
        "<!DOCTYPE d [<!ELEMENT d - - (p*)><!ELEMENT p - - (#PCDATA)>]>\n<d>" + paragraphs + "</d>\n";
    const int kFigures = 3000;
    enum Attack { Staging, Figures, Index, BookLink };
    struct Case {
        const char* name;
        Attack attack;
        int runs;    // of the keeper's command, one after the other
        int status;  // of each
        const char* said;
    } cases[] = {
        {"links put in the folder where the book is staged", Staging, 1, 0, ""},
        {"the copy of the member's folder, then that folder in the old book removed, swapped for a link", Figures, 2,
         0, ""},
        {"the folders of the new index and the old one removed swapped for a link", Index, 2, 0, ""},
        {"the book's folder a link to the keeper's", BookLink, 1, 1, "book is a symbolic link"},
    };
    for (bool asRoot : {false, true}) {
        const User keeper = asRoot ? User{0, 0, {kLibrary}, 077} : bin;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(asRoot ? "root: " : "bin: ") + c.name);
            std::string dir = MakeScratchDir("member");
            std::string coll = GroupCollection(dir), book = coll + "/books/book";
            WriteFile(dir + "/doc.sgm", doc);
            // The keeper's own files outside the collection: a file and folders only the keeper may use, one
            // empty, one whose files have the names of those the member's folder and an index hold.
            std::string own = dir + "/own", file = own + "/notes", folder = own + "/folder", bare = own + "/bare";
            ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(mkdir(bare.c_str(), 0700), 0);
            WriteFile(file, "the keeper's notes\n");
            ASSERT_EQ(chmod(file.c_str(), 0600), 0);
            for (const char* n : {"index.dat", "vocab.dat", "index.log", "books.lst"})
                Put(folder + "/" + n, std::string("the keeper's ") + n, keeper.uid);
            for (int i = 0; i < kFigures; i++) Put(folder + "/plate" + std::to_string(i), "a plate\n", keeper.uid);
            for (const std::string& p : {own, file, folder, bare}) ASSERT_EQ(chown(p.c_str(), keeper.uid, -1), 0);
            std::string compile = kMkbook + " -data " TAVORIN_DATA_DIR " " + dir + "/doc.sgm " + coll + " book";
            std::string index = kIdxforge + " -col " + coll + " -data_dir " TAVORIN_DATA_DIR;
            Outcome first = RunAs(keeper, compile);
            ASSERT_EQ(first.status, 0) << first.errors;
            // The member's own folder in the book, open to all, or the book's folder a link.
            if (c.attack == Figures) {
                std::string figures = book + "/figures";
                ASSERT_EQ(mkdir(figures.c_str(), 0777), 0);
                ASSERT_EQ(chmod(figures.c_str(), 0777), 0);
                ASSERT_EQ(chown(figures.c_str(), member.uid, kLibrary), 0);
                for (int i = 0; i < kFigures; i++) Put(figures + "/plate" + std::to_string(i), "", member.uid);
                // A program of the member's, set-user-ID: a copy of it is the keeper's, never set-user-ID.
                ASSERT_EQ(chmod((figures + "/plate0").c_str(), 04755), 0);
            }
            if (c.attack == BookLink) {
                ASSERT_EQ(rename(book.c_str(), (book + ".aside").c_str()), 0);
                ASSERT_EQ(symlink(own.c_str(), book.c_str()), 0);
                ASSERT_EQ(lchown(book.c_str(), member.uid, kLibrary), 0);
            }
            std::vector<std::string> before = Outside(dir, coll);
            std::function<void()> meddle = [&]() {
                for (const std::string& e : NamesFrom(coll + "/books", ".book.mkbook")) {
                    for (const std::string& staged : {e + "/books/book", e}) {
                        if (c.attack == Staging) {
                            mkdir((e + "/books").c_str(), 0777);
                            mkdir(staged.c_str(), 0777);
                            for (const char* sub : {"/index", "/xol"}) mkdir((staged + sub).c_str(), 0777);
                            symlink(file.c_str(), (staged + "/index/vocab.dat").c_str());
                            symlink(file.c_str(), (staged + "/xol/book.tag").c_str());
                        }
                        // A copy being made leads to the empty folder, a folder being removed to the full one.
                        bool old = e.size() > 4 && e.compare(e.size() - 4, 4, "-old") == 0;
                        if (c.attack == Figures) SwapForLink(staged + "/figures", old ? folder : bare);
                    }
                }
                if (c.attack == Index)
                    for (const std::string& e : NamesFrom(coll, ".libidx.new"))
                        for (const char* sub : {"/freqs", "/elems"}) SwapForLink(e + sub, folder);
                if (c.attack == Index)
                    for (const std::string& e : NamesFrom(coll, "libidx"))
                        for (const char* sub : {"/freqs", "/elems"}) SwapForLink(e + sub, folder);
            };
            Member at(member, meddle);
            for (int run = 0; run < c.runs; run++) {
                Outcome o = RunAs(keeper, c.attack == Index ? index : compile);
                EXPECT_EQ(o.status, c.status) << o.errors;
                EXPECT_NE(o.errors.find(c.said), std::string::npos) << o.errors;
            }
            EXPECT_EQ(at.stop(), 0);
            EXPECT_EQ(Outside(dir, coll), before);
            struct stat st;
            if (c.attack == Figures && lstat((book + "/figures/plate0").c_str(), &st) == 0 && st.st_uid != member.uid) {
                EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << "a copy of the member's program runs as the keeper";
            }
        }
    }
}

}  // namespace
