// Who may compile and index a collection. A start of mkbook or idxforge that cannot read its document or
// cannot write the collection leaves nothing behind and names the reason; two keepers of one group compile
// and index one collection in turn whatever their umask, and the daemon's user, of that group, reads all
// they made. Run as root, the users are made up in children (setgroups, setgid, setuid) with a group of the
// test's own; run as another user, every step runs as that user, and the modes are checked.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // A lock file an older mkbook left to its owner alone (mode 0600) stops the other keeper, who is told
    // whose file it is and what gives the group its use. (Run as one user, there is no other keeper.)
    if (Root()) {
        std::string lockFile = coll + "/books/.book.mkbook.lock";
        ASSERT_EQ(chown(lockFile.c_str(), first.uid, library), 0);
        ASSERT_EQ(chmod(lockFile.c_str(), 0600), 0);
        Outcome stopped = RunAs(second, compile + "one.sgm " + coll + " book");
        EXPECT_EQ(stopped.status, 1);
        EXPECT_NE(stopped.errors.find("cannot lock " + lockFile + ": Permission denied (it belongs to user 47001, mode "
                                      "0600: chmod g+rw " + lockFile),
                  std::string::npos)
            << stopped.errors;
    }
}

}  // namespace
