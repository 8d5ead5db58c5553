#include "common/testfiles.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Scratch folders made by this process, and which of them belong to the test now running. A folder made
// while a test runs goes with that test; one made outside any test (a suite's or the program's set-up)
// goes with the whole program.
struct ScratchRecord {
    std::vector<std::string> test;
    std::vector<std::string> program;
    bool inTest = false;
};

ScratchRecord &Scratch()
{
    static ScratchRecord record;
    return record;
}

void Remember(std::vector<std::string> *list, const std::string &dir)
{
    if (std::find(list->begin(), list->end(), dir) == list->end())
        list->push_back(dir);
}

// Removes a tree, first making each folder of it writable and searchable: tests make unreadable folders
// and read-only ones to provoke errors. Symbolic links are removed, never followed.
void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
            for (const std::string &name : names)
                RemoveTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Removes the scratch folders of a test that passed (or was skipped) and of a program whose tests all
// passed; a failure keeps them for the developer to look at, and says where they are. A process that
// crashes or is killed keeps them too. Tests run one per process, so this empties the working folder
// after every passing run.
class ScratchCleaner : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { Scratch().inTest = true; }

    void OnTestEnd(const testing::TestInfo &info) override
    {
        ScratchRecord &r = Scratch();
        r.inTest = false;
        Settle(&r.test, !info.result()->Failed());
    }

    void OnTestProgramEnd(const testing::UnitTest &unit) override
    {
        Settle(&Scratch().program, unit.Passed());
    }

    static void Settle(std::vector<std::string> *dirs, bool passed)
    {
        // TAVORIN_KEEP_SCRATCH keeps a passing test's folders too, for a look at its screenshots and outputs.
        const char *keep = getenv("TAVORIN_KEEP_SCRATCH");
        if (keep && *keep) passed = false;
        for (const std::string &dir : *dirs) {
            if (passed)
                RemoveTree(dir);
            else
                printf("scratch folder kept: %s\n", dir.c_str());
        }
        fflush(stdout);
        dirs->clear();
    }
};

// Installed when the program starts, before main: every test program links this file.
const bool kCleanerInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ScratchCleaner);
    return true;
}();

// CTest starts every test case of a module in one working folder with one HOME (tests/<module>/work and
// home in the build) and runs many at once, so a file that a test, or a program it starts, writes there
// by a fixed name would be met by the others. With TAVORIN_TEST_OWN_FOLDERS set (the build's test
// environment sets it), the program moves before main into a folder of its own below the working folder,
// case.<process>, whose home/ becomes HOME. That folder goes with the program's scratch folders: removed
// after a passing run, kept after a failure; an empty one (a run that only lists the tests) is removed at
// exit. Programs the tests start inherit the folders, not the variable.
std::string gOwnFolder;

void RemoveEmptyOwnFolder()
{
    rmdir((gOwnFolder + "/home").c_str());
    rmdir(gOwnFolder.c_str());
}

const bool kOwnFolders = [] {
    const char *own = getenv("TAVORIN_TEST_OWN_FOLDERS");
    if (!own || !*own)
        return false;
    unsetenv("TAVORIN_TEST_OWN_FOLDERS");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        abort();
    gOwnFolder = std::string(cwd) + "/case." + std::to_string(getpid());
    RemoveTree(gOwnFolder);
    std::string home = gOwnFolder + "/home";
    if (mkdir(gOwnFolder.c_str(), 0755) != 0 || mkdir(home.c_str(), 0755) != 0 || chdir(gOwnFolder.c_str()) != 0)
        abort();
    setenv("HOME", home.c_str(), 1);
    setenv("XOLRC", (home + "/.xolrc").c_str(), 1);
    Remember(&Scratch().program, gOwnFolder);
    atexit(RemoveEmptyOwnFolder);
    return true;
}();

}  // namespace

void WriteFile(const std::string &path, const std::string &content)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) {
        std::string mk = "mkdir -p '" + dir + "'";
        if (system(mk.c_str()) != 0)
            abort();
    }
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::vector<std::string> SortedNames(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MakeScratchDir(const std::string &name)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        abort();
    std::string dir = std::string(cwd) + "/" + name + "." + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        abort();
    AddScratchDir(dir);
    return dir;
}

void AddScratchDir(const std::string &dir)
{
    ScratchRecord &r = Scratch();
    Remember(r.inTest ? &r.test : &r.program, dir);
}

std::vector<std::string> StagingFolders(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &n : SortedNames(dir))
        if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(n.begin() + (long)prefix.size(), n.end(), [](char c) { return isalnum((unsigned char)c); }))
            found.push_back(n);
    return found;
}

std::string RunCommand(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int s = pclose(p);
    if (status)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

const char *const kNotRegularKinds[3] = {"FIFO", "link to /dev/zero", "folder"};

void ReplaceWithNotRegular(const std::string &path, const std::string &kind)
{
    if (access(path.c_str(), F_OK) == 0) {
        ASSERT_EQ(rename(path.c_str(), (path + ".kept").c_str()), 0) << path;
    }
    if (kind == "FIFO")
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    else if (kind == "link to /dev/zero")
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
    else if (kind == "folder")
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    else
        FAIL() << "no such kind of file: " << kind;
}

void RestoreFile(const std::string &path)
{
    RunCommand("rm -rf '" + path + "'");
    if (access((path + ".kept").c_str(), F_OK) == 0) {
        ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0) << path;
    }
}

std::string NotRegularReason(const std::string &kind)
{
    return kind == "folder" ? strerror(EISDIR) : "it is not a regular file";
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Utf8OfLatin1(const std::string &latin1)
{
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += (char)c;
        } else {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const std::vector<TestBook> kLatinAndUtf8Books = {
    {"latin", "<P>Le caf\xe9 et la cr\xe8me br\xfbl\xe9" "e. Cr\xe8me anglaise du harbour.\n"
              "<P>Il y a la lettre d et &#26;mega.\n"},
    {"utf", "<P>La cr\xc3\xa8me du caf\xc3\xa9 noir, cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, "
            "cr\xc3\xa8me fra\xc3\xae" "che.\n<P>Une \xc5\x93uvre.\n"},
};

std::string CompileBook(const std::string &coll, const TestBook &b, std::string *said)
{
    const std::string bin = TAVORIN_BINARY_DIR;
    std::string src = coll + "/" + b.name + ".sgm";
    WriteFile(src, std::string("<!DOCTYPE BOOK SYSTEM \"tavbook.dtd\">\n<BOOK><TITLE>") + b.name +
                       "</TITLE><CHAPTER><TITLE>Only</TITLE>\n" + b.body + "</CHAPTER></BOOK>\n");
    int status = -1;
    std::string out = RunCommand("LC_ALL=C '" + bin + "/tools/mkbook/mkbook' -entities " TAVORIN_SOURCE_DIR
                                 "/samples -data " TAVORIN_DATA_DIR " '" + src + "' '" + coll + "' " + b.name + " 2>&1",
                                 &status);
    if (said) *said = out;
    return status == 0 ? "" : "mkbook: " + out;
}

void PassTheFileClock(const std::string &dir)
{
    // A change made now is stamped no earlier than every change before it; the clock has moved on once a
    // later change is stamped later than it.
    std::string probe = dir + "/.clock";
    struct timespec first = {0, 0};
    for (int n = 0;; n++) {
        int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat st;
        bool stamped = fd >= 0 && write(fd, "x", 1) == 1 && fstat(fd, &st) == 0;
        if (fd >= 0) close(fd);
        if (!stamped) break;
        if (n == 0) first = st.st_ctim;
        else if (st.st_ctim.tv_sec > first.tv_sec ||
                 (st.st_ctim.tv_sec == first.tv_sec && st.st_ctim.tv_nsec > first.tv_nsec))
            break;
    }
    unlink(probe.c_str());
}

std::string CompileCollection(const std::string &coll, const std::vector<TestBook> &books)
{
    const std::string bin = TAVORIN_BINARY_DIR;
    for (const TestBook &b : books) {
        std::string failed = CompileBook(coll, b);
        if (!failed.empty()) return failed;
    }
    PassTheFileClock(coll);
    int status = -1;
    std::string out = RunCommand("LC_ALL=C XOLRC=/dev/null '" + bin + "/src/indexer/idxforge' -col '" + coll +
                                 "' -data_dir " TAVORIN_DATA_DIR " 2>&1", &status);
    return status == 0 ? "" : "idxforge: " + out;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    old_ = old ? old : "";
    set(value);
}

ScopedEnv::~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }

void ScopedEnv::set(const char *value) {
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}
