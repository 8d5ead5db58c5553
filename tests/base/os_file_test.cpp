// Files and directories: line reading and writing, what a path names, directory creation modes, copy,
// rename (also across file systems), recursive removal, and the refusal to follow symbolic links.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bio.h"
#include "base/os.h"
#include "common/testchild.h"
#include "common/privatedev.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "common/xserver/ownchild.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A scratch directory of its own under the given root, removed at the end of the test.
class Scratch {
  public:
    explicit Scratch(const char* root = "/tmp") {
        std::string tmpl = std::string(root) + "/osf-XXXXXX";
        path_ = mkdtemp(&tmpl[0]) ? tmpl : "";
    }
    ~Scratch() {
        if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::vector<std::string> readAllLines(const std::string& content, int max) {
    Scratch s;
    writeFile(s / "f", content);
    FILE* f = fopen((s / "f").c_str(), "rb");
    std::vector<std::string> out;
    std::vector<char> space(max > 256 ? (size_t)max : 256);
    char* buf = space.data();
    for (int i = 0; i < 10; i++) {
        int n = OSreadLine(f, buf, max);
        if (n < 0) {
            out.push_back("<eof>");
            // The end stays the end.
            if (OSreadLine(f, buf, max) >= 0) out.push_back("<more after eof>");
            break;
        }
        EXPECT_EQ((size_t)n, strlen(buf));
        out.push_back(buf);
    }
    fclose(f);
    return out;
}

TEST(OsReadLine, LineEnds) {
    struct Case {
        std::string content;
        int max;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abc", 256, {"abc", "<eof>"}},
        {"abc\ndef\n", 256, {"abc", "def", "<eof>"}},
        {"abc\r\ndef\r\n", 256, {"abc", "def", "<eof>"}},
        {"abc\rdef", 256, {"abc", "def", "<eof>"}},
        {"\n\r\r\nx", 256, {"", "", "", "x", "<eof>"}},
        {"abc\n\x1a", 256, {"abc", "<eof>"}},
        {"abc\x1a", 256, {"abc", "<eof>"}},
        {"abc\n\x1a\r\n\x1a\n", 256, {"abc", "<eof>"}},
        {"ab\x1a" "cd\n", 256, {"ab\x1a" "cd", "<eof>"}},
        {"ab\n\x1a\nx\n", 256, {"ab", "\x1a", "x", "<eof>"}},
        {"abcdef", 4, {"abc", "def", "<eof>"}},
        {"abcdefg\r\nh", 4, {"abc", "def", "g", "h", "<eof>"}},
        {"abc\n", 1, {"<eof>"}},
        {"", 256, {"<eof>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(readAllLines(c.content, c.max), c.lines) << c.content;
}

// Every control-Z of a long run is judged by one look-ahead over the rest of the file, not one each: a
// run of a million is read in one pass (a look-ahead per control-Z would take hours).
TEST(OsReadLine, LongControlZRunIsReadInOnePass) {
    std::string run(1 << 20, '\x1a');
    std::vector<std::string> lines = readAllLines(run + "x\n", 1 << 21);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], run + "x");
    EXPECT_EQ(lines[1], "<eof>");
}

TEST(OsReadLine, BadArguments) {
    char buf[8];
    EXPECT_EQ(OSreadLine(nullptr, buf, 8), -1);
    EXPECT_EQ(OSreadLine(stdin, nullptr, 8), -1);
    EXPECT_EQ(OSreadLine(stdin, buf, -1), -1);
}

TEST(OsReadLine, PipeStreamWithControlZ) {
    FILE* p = popen("printf 'one\\r\\ntwo\\032'", "r");
    ASSERT_NE(p, nullptr);
    char buf[64];
    EXPECT_EQ(OSreadLine(p, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(OSreadLine(p, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(OSreadLine(p, buf, sizeof buf), -1);
    pclose(p);
}

TEST(OsWriteLine, CountsAndFailures) {
    Scratch s;
    FILE* f = fopen((s / "w").c_str(), "wb");
    EXPECT_EQ(OSwriteLine(f, "abc", -1), 3);
    EXPECT_EQ(OSwriteLine(f, "abc", 2), 2);
    EXPECT_EQ(OSwriteLine(f, "", 0), 0);
    EXPECT_EQ(OSwriteLine(f, "xy", 10), 2);
    EXPECT_EQ(OSwriteLine(f, nullptr, 1), -1);
    EXPECT_EQ(OSwriteLine(nullptr, "a", 1), -1);
    OSfprintfnl(f, "%d-%s", 7, "z");
    fclose(f);
    EXPECT_EQ(readFile(s / "w"), "abc\nab\n\nxy\n7-z\n");
    // An unbuffered stream on a full device reports the failed write.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(OSwriteLine(full, "abc", -1), -1);
    fclose(full);
}

TEST(OsFiles, WhatAPathNames) {
    Scratch s;
    writeFile(s / "f", "12345");
    EXPECT_EQ(OSfile((s / "missing").c_str()), 0);
    EXPECT_EQ(OSfile("/dev/null"), 1);
    EXPECT_EQ(OSfile((s / "f").c_str()), 1);
    EXPECT_EQ(OSfile(s.path().c_str()), 2);
    EXPECT_EQ(OSfile(nullptr), 0);
    EXPECT_EQ(OSfileSize((s / "f").c_str()), 5);
    EXPECT_EQ(OSfileSize((s / "missing").c_str()), -1);
    EXPECT_GT(OSfileTime((s / "f").c_str()), 0);
    EXPECT_EQ(OSfileTime((s / "missing").c_str()), -1);
    EXPECT_EQ(OSmakeLink((s / "f").c_str(), (s / "l").c_str()), 0);
    EXPECT_EQ(OSsameFile((s / "f").c_str(), (s / "l").c_str()), 1);
    EXPECT_EQ(OSsameFile((s / "f").c_str(), s.path().c_str()), 0);
    EXPECT_EQ(OSinodeNum((s / "l").c_str()), OSinodeNum((s / "f").c_str()));
    EXPECT_EQ(OSdeviceNum((s / "missing").c_str()), -1);
    char buf[8];
    EXPECT_EQ(OSreadLink((s / "l").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), (s / "f").substr(0, 7));
    EXPECT_EQ(OSreadLink((s / "f").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(OSisAbsPath("/a"), 1);
    EXPECT_EQ(OSisAbsPath("a/b"), 0);
    EXPECT_EQ(OSisAbsPath(nullptr), 0);
    EXPECT_EQ(OSfileAccess((s / "f").c_str(), OS_ACCESS_READ | OS_ACCESS_WRITE), 0);
    EXPECT_EQ(OSfileAccess((s / "f").c_str(), OS_ACCESS_EXEC), -1);
    EXPECT_EQ(OSfileAccess((s / "missing").c_str(), 0), -1);
    // A directory's size counts its entries, hidden ones and those of subdirectories included.
    mkdir((s / "d").c_str(), 0755);
    mkdir((s / "d/sub").c_str(), 0755);
    writeFile(s / "d/.h", "123");
    writeFile(s / "d/sub/x", "1234567");
    struct stat d, sub;
    stat((s / "d").c_str(), &d);
    stat((s / "d/sub").c_str(), &sub);
    EXPECT_EQ(OSfileSize((s / "d").c_str()), (long)(d.st_size + sub.st_size + 3 + 7));
}

TEST(OsFiles, LegalFilenames) {
    EXPECT_EQ(OSlegalFilename("book-1_v2.sgm"), 1);
    EXPECT_EQ(OSlegalFilename(""), 0);
    EXPECT_EQ(OSlegalFilename(nullptr), 0);
    const char illegal[] = "\\/ \t\n\r!@#$%^&*()+=|<>?;:'\"`~";
    EXPECT_EQ(strlen(illegal), 28u);
    for (const char* p = illegal; *p; p++) {
        std::string name = std::string("a") + *p + "b";
        EXPECT_EQ(OSlegalFilename(name.c_str()), 0) << name;
    }
}

TEST(OsFiles, StreamsAndDescriptors) {
    Scratch s;
    FILE* f = OSfopen((s / "f").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OSfwrite(f, "hello world", 11), 1);
    EXPECT_EQ(OSfseek(f, 0, SEEK_END), 11);
    EXPECT_EQ(OSfseek(f, 6, SEEK_SET), 6);
    char buf[16] = {0};
    EXPECT_EQ(OSfread(f, buf, 5), 1);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(OSfread(f, buf, 1), 0);
    EXPECT_EQ(OSfseek(f, -100, SEEK_SET), -1);
    OSfclose(f);
    EXPECT_EQ(OSfopen((s / "missing/x").c_str(), "r"), nullptr);
    int fd = OSopen((s / "g").c_str(), O_CREAT | O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OSwrite(fd, "abc", 3), 3);
    EXPECT_EQ(OSseek(fd, 0, SEEK_END), 3);
    OSclose(fd);
    FILE* p = OSpopen("echo piped", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OSreadLine(p, buf, sizeof buf), 5);
    EXPECT_EQ(OSpclose(p), 0);
    EXPECT_EQ(OStouchFile((s / "t").c_str()), 0);
    EXPECT_EQ(OSfile((s / "t").c_str()), 1);
    EXPECT_EQ(OStouchFile((s / "missing/t").c_str()), -1);
    FILE* out = fopen((s / "cat").c_str(), "wb");
    EXPECT_EQ(OSfcatFile((s / "g").c_str(), out), 0);
    EXPECT_EQ(OSfcatFile((s / "g").c_str(), out), 0);
    EXPECT_EQ(OSfcatFile((s / "g").c_str(), nullptr), -1);
    EXPECT_EQ(OSfcatFile(s.path().c_str(), out), -1);
    fclose(out);
    EXPECT_EQ(readFile(s / "cat"), "abcabc");
    char name[64];
    ASSERT_NE(OStmpname(name, sizeof name), nullptr);
    EXPECT_EQ(OSfile(name), 1);  // made exclusively, owned by this process
    char other[64];
    OStmpname(other, sizeof other);
    EXPECT_STRNE(name, other);
    unlink(name);
    unlink(other);
    EXPECT_EQ(OStmpname(name, 4), nullptr);
}

// Readers of files that others supply (sheets, entities, files scripts name) open regular files only, and
// the open never waits: a FIFO without a writer would otherwise hold the caller in open.
TEST(OsFiles, RegularFilesOnlyAndNoWaitInOpen) {
    Scratch s;
    writeFile(s / "plain", "text");
    ASSERT_EQ(symlink((s / "plain").c_str(), (s / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((s / "fifo").c_str(), (s / "fifo-link").c_str()), 0);
    struct {
        std::string path;
        bool opens;
        int error;
    } cases[] = {
        {s / "plain", true, 0},   {s / "link", true, 0},          {s / "fifo", false, EINVAL},
        {s / "fifo-link", false, EINVAL}, {s.path(), false, EINVAL}, {"/dev/null", false, EINVAL},
        {s / "missing", false, ENOENT},
    };
    for (const auto& c : cases) {
        // In a child: a call that waits ends by the safety net instead of hanging the test.
        int end = RunInChild([&] {
            errno = 0;
            FILE* f = OSfopenRegular(c.path.c_str());
            if (!f) return errno == c.error ? 0 : 2;
            char buf[8] = {0};
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            int blocking = fcntl(fileno(f), F_GETFL) & O_NONBLOCK;
            int inherited = !(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
            fclose(f);
            return c.opens && n == 4 && !strcmp(buf, "text") && !blocking && !inherited ? 0 : 3;
        });
        EXPECT_EQ(end, 0) << c.path << (end == -SIGALRM ? ": blocked in open" : "");
    }
    EXPECT_EQ(OSfopenRegular(nullptr), nullptr);
}

// A whole file read through the same fence: a regular file comes back with its size, a FIFO or a device
// is refused at once, a file over the bound is refused.
TEST(OsFiles, WholeRegularFileReadOrRefused) {
    Scratch s;
    writeFile(s / "plain", std::string("a\0b", 3));
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (s / "zero").c_str()), 0);
    struct {
        std::string path;
        long max;
        int error;  // 0: read
    } cases[] = {
        {s / "plain", 3, 0}, {s / "plain", 2, EFBIG}, {s / "fifo", 100, EINVAL}, {s / "zero", 100, EINVAL},
        {s / "missing", 100, ENOENT},
    };
    for (const auto& c : cases) {
        int end = RunInChild([&] {
            errno = 0;
            long size = -1;
            char* bytes = OSreadRegularFile(c.path.c_str(), c.max, &size);
            if (!bytes) return c.error && errno == c.error ? 0 : 2;
            bool ok = !c.error && size == 3 && !memcmp(bytes, "a\0b", 4);
            OSfree(bytes);
            return ok ? 0 : 3;
        });
        EXPECT_EQ(end, 0) << c.path << (end == -SIGALRM ? ": blocked" : "");
    }
}

// Writers and copiers of files in shared folders never wait in open and write or read only regular files:
// a FIFO, a link to /dev/zero or a folder in the place of the file is refused at once, and the record
// streams refuse what they cannot read at an offset (BIOnewRegular devices too).
TEST(OsFiles, WritesCopiesAndRecordStreamsRefuseFilesThatAreNotRegular) {
    Scratch s;
    writeFile(s / "plain", "text");
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (s / "zero").c_str()), 0);
    ASSERT_EQ(mkdir((s / "dir").c_str(), 0700), 0);
    for (const char* kind : {"fifo", "zero", "dir"}) {
        std::string path = s / kind;
        struct {
            const char* what;
            std::function<bool()> refused;
        } cases[] = {
            {"fopen w", [&] { return !OSfopenRegularMode(path.c_str(), "w"); }},
            {"fopen r+", [&] { return !OSfopenRegularMode(path.c_str(), "r+"); }},
            {"copy from", [&] { return OScopyFile(path.c_str(), (s / "copy").c_str()) == -1; }},
            {"cat into a stream", [&] { return OSfcatFile(path.c_str(), stdout) == -1; }},
            {"record stream",
             [&] { return !BIOnewRegular(nullptr, path.c_str(), O_RDONLY) && BIOgetError() == BIO_NOT_REGULAR; }},
        };
        for (const auto& c : cases) {
            // In a child: a call that waits ends by the safety net instead of hanging the test.
            int end = RunInChild([&] { return c.refused() ? 0 : 2; }, 20);
            EXPECT_EQ(end, 0) << kind << ": " << c.what << (end == -SIGALRM ? ": blocked" : "");
        }
    }
    // A FIFO or a folder cannot be read at an offset: plain record streams refuse them as well, while a
    // device stays open to them; touching a FIFO without a reader gives up at once.
    for (const char* kind : {"fifo", "dir"}) {
        int end = RunInChild(
            [&] { return !BIOnew(nullptr, (s / kind).c_str(), O_RDONLY) && BIOgetError() == BIO_NOT_REGULAR ? 0 : 2; },
            20);
        EXPECT_EQ(end, 0) << kind << (end == -SIGALRM ? ": blocked" : "");
    }
    _Bio* full = BIOnew(nullptr, "/dev/full", O_RDWR);
    EXPECT_NE(full, nullptr);
    BIOdestroy(full);
    int end = RunInChild([&] { return OStouchFile((s / "fifo").c_str()) == -1 && errno == ENXIO ? 0 : 2; }, 20);
    EXPECT_EQ(end, 0) << (end == -SIGALRM ? "touch: blocked" : "touch");
    // A regular file is written and read as before.
    FILE* f = OSfopenRegularMode((s / "plain").c_str(), "a");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(fcntl(fileno(f), F_GETFL) & O_NONBLOCK);
    fputs("more", f);
    fclose(f);
    EXPECT_EQ(readFile(s / "plain"), "textmore");
    _Bio* b = BIOnewRegular(nullptr, (s / "plain").c_str(), O_RDONLY);
    ASSERT_NE(b, nullptr);
    char buf[9] = {0};
    EXPECT_EQ(BIOmemRead(b, buf, 8, 0), 8);
    EXPECT_STREQ(buf, "textmore");
    BIOdestroy(b);
}

// Saves write a temporary file beside the target and rename it: a writer killed half-way leaves the old
// file whole and its temporary file behind, which the next save removes; a temporary file that a save in
// progress holds locked, and names that only look alike, are left alone.
TEST(OsFiles, SaveReplacesWholeAndRemovesWhatKilledSavesLeft) {
    Scratch s;
    std::string target = s / "list";
    ASSERT_EQ(OSsaveWhole(target.c_str(), "old\n", 4, 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (int i = 0; i < 3; i++) {
        pid_t child = fork();
        ASSERT_GE(child, 0) << "fork failed";
        if (child == 0) {
            _OsSave* save = OSsaveBegin(target.c_str(), 0666);
            fputs("half", OSsaveStream(save));
            fflush(OSsaveStream(save));
            kill(getpid(), SIGKILL);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(readFile(target), "old\n");
    // Each save removed the leftover of the one before it: the file and the last one's are there.
    EXPECT_EQ(OSdirectoryCount(s.path().c_str(), 0), 2);
    std::string live = s / ".list.tav-Live01";
    writeFile(live, "in progress");
    int fd = open(live.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // Names of the user's own choosing, even of the old form of a temporary file, are never taken for one.
    for (const char* other : {"list.tav-ab12cd", ".list.tav-toolong1", ".list.tav-ab-cde", "list.tmp123456",
                              "list.save.backup", "list.save.2ndver"})
        writeFile(s / other, "keep");

    ASSERT_EQ(OSsaveWhole(target.c_str(), "new\n", 4, 0666), 0);
    close(fd);
    EXPECT_EQ(readFile(target), "new\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its permissions
    std::vector<std::string> names;
    DIR* d = opendir(s.path().c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".list.tav-Live01", ".list.tav-ab-cde", ".list.tav-toolong1", "list",
                                               "list.save.2ndver", "list.save.backup", "list.tav-ab12cd",
                                               "list.tmp123456"}));

    // A save given up leaves the target and no temporary file (the one no longer held is gone too).
    _OsSave* save = OSsaveBegin(target.c_str(), 0666);
    ASSERT_NE(save, nullptr);
    fputs("dropped", OSsaveStream(save));
    EXPECT_EQ(OSsaveEnd(save, 0), -1);
    EXPECT_EQ(readFile(target), "new\n");
    EXPECT_EQ(OSdirectoryCount(s.path().c_str(), 0), 7);
    EXPECT_FALSE(exists(live));
}

// A device is written in place (its write errors reported); a FIFO without a reader fails at once.
TEST(OsFiles, SaveWritesDevicesInPlaceAndNeverWaitsForAFifo) {
    Scratch s;
    ASSERT_EQ(OSsaveWhole("/dev/null", "x", 1, 0666), 0);
    errno = 0;
    EXPECT_EQ(OSsaveWhole("/dev/full", "x", 1, 0666), -1);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
    // What cannot be opened is refused at once, by every save that writes a user's name and by an open in
    // place, with its own reason: ENXIO is a FIFO nobody reads only where it is a FIFO; a socket, or
    // /dev/tty without a terminal (a process of a session of its own), have the device's.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", (s / "sock").c_str());
    ASSERT_EQ(bind(sock, (struct sockaddr*)&address, sizeof address), 0);
    struct {
        std::string path, reason;
    } refused[] = {
        {s / "fifo", "it is a FIFO that nobody reads"},
        {s / "sock", strerror(ENXIO)},
        {"/dev/tty", strerror(ENXIO)},
    };
    for (const auto& r : refused) {
        for (int how = 0; how < 3; how++) {
            SCOPED_TRACE(r.path + (how == 0 ? ", a save" : how == 1 ? ", a named save" : ", opened in place"));
            int end = RunInChild([&] {
                if (setsid() < 0) return 3;
                errno = 0;
                int fd = -1;
                bool failed = how == 0   ? OSsaveWhole(r.path.c_str(), "x", 1, 0666) == -1
                              : how == 1 ? OSsaveBeginNamed(r.path.c_str(), 0666) == nullptr
                                         : OSopenInPlace(r.path.c_str(), &fd) == -1;
                if (!failed) return 4;
                if (errno != ENXIO) return 5;
                return r.reason == OSsaveProblem(errno) ? 0 : 6;
            });
            EXPECT_EQ(end, 0) << (end == -SIGALRM ? "blocked" : "");
        }
    }
    close(sock);
    struct stat st;
    ASSERT_EQ(lstat((s / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OsFiles, SaveTemporaryNames) {
    struct {
        const char* name;
        int temporary;
    } cases[] = {
        {".list.tav-a1B2c3", 1},   {".x.tav-ZZZZZZ", 1},    {"list.tav-a1B2c3", 0},  {".tav-abcdef", 0},
        {".list.tav-abc", 0},      {".list.tav-abcdefg", 0}, {".list.tav-ab-cde", 0}, {"list.save.a1B2c3", 0},
        {"list.save.backup", 0},   {"list.tmpabcdef", 0},   {"list", 0},             {".list.tav-", 0},
        {"list.save.lock", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(OSisSaveTemporary(c.name), c.temporary) << c.name;
    EXPECT_EQ(OSisSaveTemporary(nullptr), 0);
}

// Once the process bounds its lock waits (an ending that may be followed by SIGKILL), a save lock another
// process holds is given up at the bound instead of after half a minute; a free lock is still taken. The
// holder lets go after 20 seconds: a wait that ignored the bound would get the lock then.
TEST(OsFiles, SaveLockWaitsEndAtTheBound) {
    std::string target = MakeScratchDir("locklimit") + "/index.cat";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0) << "fork failed";
    if (holder == 0) {
        int lock = OSlockSaves(target.c_str());
        char byte = lock >= 0 ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        sleep(20);
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    OSlimitSaveLockWaits(0);
    errno = 0;
    int lock = OSlockSaves(target.c_str());
    int failure = errno;
    if (SignalOwnChild(holder, SIGKILL)) waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(lock, -1);
    EXPECT_EQ(failure, EWOULDBLOCK);
    // The holder is gone: the lock is free and taken at once, bound or not.
    lock = OSlockSaves(target.c_str());
    EXPECT_GE(lock, 0);
    OSunlockSaves(lock);
}

// suffix, and short enough for the temporary file's whole path. A name of that length saves; one longer
// does not, so the bound is no lower than it must be.
TEST(OsFiles, SaveNameMax) {
    Scratch s;
    const std::string& dir = s.path();
    long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 12);
    int most = OSsaveNameMax(dir.c_str());
    EXPECT_EQ(most, (int)nameMax - 12);
    EXPECT_EQ(OSsaveWhole((dir + "/" + std::string((size_t)most, 'n')).c_str(), "x", 1, 0644), 0);
    EXPECT_NE(OSsaveWhole((dir + "/" + std::string((size_t)most + 1, 'n')).c_str(), "x", 1, 0644), 0);
    // Deep directories (the path need not exist): the temporary file's path stays within PATH_MAX.
    std::string deep = "/" + std::string(4000, 'd');
    EXPECT_EQ(OSsaveNameMax(deep.c_str()), PATH_MAX - 1 - 4001 - 1 - 12);
    EXPECT_EQ(OSsaveNameMax(("/" + std::string(PATH_MAX, 'd')).c_str()), 0);
    EXPECT_EQ(OSsaveNameMax(nullptr), NAME_MAX - 12);
}

// The fence of files read on a book's behalf: the real path, links and ".." resolved, must lie inside one
// of the given directories.
TEST(OsFiles, RealPathInsideDirectories) {
    Scratch s;
    mkdir((s / "lib").c_str(), 0755);
    mkdir((s / "libx").c_str(), 0755);
    writeFile(s / "lib/in.txt", "in");
    writeFile(s / "libx/out.txt", "out");
    ASSERT_EQ(symlink((s / "libx/out.txt").c_str(), (s / "lib/away.txt").c_str()), 0);
    ASSERT_EQ(symlink((s / "lib/in.txt").c_str(), (s / "libx/back.txt").c_str()), 0);
    std::string lib = s / "lib";
    struct {
        std::string path;
        std::vector<const char*> dirs;
        std::string real;  // empty: refused
    } cases[] = {
        {s / "lib/in.txt", {lib.c_str()}, s / "lib/in.txt"},
        {s / "lib/./../lib/in.txt", {lib.c_str()}, s / "lib/in.txt"},
        {s / "libx/back.txt", {lib.c_str()}, s / "lib/in.txt"},
        {lib, {lib.c_str()}, lib},
        {s / "lib/away.txt", {lib.c_str()}, ""},
        {s / "libx/out.txt", {lib.c_str()}, ""},  // a name that merely begins like the directory
        {s / "lib/../libx/out.txt", {lib.c_str()}, ""},
        {s / "lib/missing.txt", {lib.c_str()}, ""},
        {s / "libx/out.txt", {nullptr, "", lib.c_str()}, ""},
        {s / "libx/out.txt", {nullptr, "/"}, s / "libx/out.txt"},
        {s / "lib/in.txt", {}, ""},
    };
    for (const auto& c : cases) {
        char* real = OSrealPathInside(c.path.c_str(), c.dirs.data(), (int)c.dirs.size());
        EXPECT_EQ(real ? std::string(real) : std::string(), c.real) << c.path;
        free(real);
    }
}

TEST(OsDirectories, ListingSkipsDotsAndHiddenNames) {
    Scratch s;
    writeFile(s / ".profile", "");
    writeFile(s / "a", "");
    mkdir((s / "b").c_str(), 0755);
    DIR* d = OSopenDirectory(s.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (const char* n = OSnextFile(d, 1)) names.push_back(n);
    OScloseDirectory(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(OSdirectoryCount(s.path().c_str(), 0), 3);
    EXPECT_EQ(OSdirectoryCount(s.path().c_str(), 1), 2);
    EXPECT_EQ(OSdirectoryCount((s / "missing").c_str(), 0), -1);
    EXPECT_EQ(OSopenDirectory((s / "missing").c_str()), nullptr);
    EXPECT_EQ(OSnextFile(nullptr, 0), nullptr);
    OScloseDirectory(nullptr);
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(OsDirectories, MkdirTakesParentModeAndGroupNeverWiderThanUmask) {
    Scratch s;
    std::string a = s / "a";
    mkdir(a.c_str(), 0700);
    chmod(a.c_str(), 0750);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(a.c_str(), (uid_t)-1, 4242), 0);
    }
    mode_t old = umask(022);
    EXPECT_EQ(OSmkdir((a + "/b/c").c_str()), 0);
    EXPECT_EQ(modeOf(a + "/b"), 0750u);
    EXPECT_EQ(modeOf(a + "/b/c"), 0750u);
    if (root) {
        struct stat st;
        stat((a + "/b/c").c_str(), &st);
        EXPECT_EQ(st.st_gid, 4242u);
    }
    // A parent open to everybody gives no more than the file-creation mask allows.
    std::string open = s / "open";
    mkdir(open.c_str(), 0700);
    chmod(open.c_str(), 0777);
    umask(077);
    EXPECT_EQ(OSmkdir((open + "/x/").c_str()), 0);
    EXPECT_EQ(modeOf(open + "/x"), 0700u);
    umask(old);
    EXPECT_EQ(OSmkdir((a + "/b").c_str()), -1);  // exists
    EXPECT_EQ(OSmkdir(""), -1);
    EXPECT_EQ(OSmkdir(nullptr), -1);
    writeFile(s / "file", "");
    EXPECT_EQ(OSmkdir((s / "file/sub").c_str()), -1);
}

std::string randomBytes(size_t n, unsigned seed) {
    std::string s(n, 0);
    srand(seed);
    for (auto& c : s) c = (char)(rand() & 0xff);
    return s;
}

TEST(OsCopy, CopiesAndAppendsWholeFiles) {
    Scratch s;
    std::string data = randomBytes(3000, 1);
    writeFile(s / "src", data);
    EXPECT_EQ(OScopyFile((s / "src").c_str(), (s / "dst").c_str()), 0);
    EXPECT_EQ(readFile(s / "dst"), data);
    EXPECT_EQ(OScatFile((s / "src").c_str(), (s / "dst").c_str()), 0);
    EXPECT_EQ(readFile(s / "dst"), data + data);
    mkdir((s / "dir").c_str(), 0755);
    EXPECT_EQ(OScopyFile((s / "src").c_str(), (s / "dir").c_str()), -1);
    EXPECT_EQ(OScopyFile((s / "dir").c_str(), (s / "x").c_str()), -1);
    EXPECT_EQ(OScopyFile((s / "missing").c_str(), (s / "x").c_str()), -1);
    EXPECT_EQ(OScopyFile((s / "src").c_str(), (s / "missing/x").c_str()), -1);
    // A copy onto itself (here through a link) is refused and the file keeps its contents.
    symlink((s / "src").c_str(), (s / "alias").c_str());
    EXPECT_EQ(OScopyFile((s / "src").c_str(), (s / "alias").c_str()), -1);
    EXPECT_EQ(readFile(s / "src"), data);
}

TEST(OsCopy, FailedWriteIsReportedAndLeavesNoPartialTarget) {
    Scratch s;
    writeFile(s / "src", randomBytes(5000, 2));
    EXPECT_EQ(OScopyFile((s / "src").c_str(), "/dev/full"), -1);
    EXPECT_EQ(OScatFile((s / "src").c_str(), "/dev/full"), -1);
    // The device named as the target is not removed.
    EXPECT_EQ(OSfile("/dev/full"), 1);
    EXPECT_EQ(OSfcatFile((s / "src").c_str(), nullptr), -1);
    FILE* full = fopen("/dev/full", "w");
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(OSfcatFile((s / "src").c_str(), full), -1);
    fclose(full);
}

// A small file system of its own: a tmpfs of 64 KiB, when this process may mount one.
class SmallFs {
  public:
    SmallFs() : scratch_("/tmp") {
        dir_ = scratch_ / "mnt";
        mkdir(dir_.c_str(), 0755);
        mounted_ = mount("tavorin-test", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFs() {
        if (mounted_) umount(dir_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& dir() const { return dir_; }

  private:
    Scratch scratch_;
    std::string dir_;
    bool mounted_;
};

TEST(OsRename, FailedCopyAcrossFileSystemsKeepsTheSource) {
    SmallFs fs;
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    Scratch s;
    std::string data = randomBytes(300 * 1024, 3);
    writeFile(s / "big", data);
    std::string target = fs.dir() + "/big";
    EXPECT_EQ(OSrenameFile((s / "big").c_str(), target.c_str()), -1);
    EXPECT_EQ(readFile(s / "big"), data);
    EXPECT_FALSE(exists(target));
    // A file that fits moves.
    writeFile(s / "small", "fits");
    EXPECT_EQ(OSrenameFile((s / "small").c_str(), (fs.dir() + "/small").c_str()), 0);
    EXPECT_FALSE(exists(s / "small"));
    EXPECT_EQ(readFile(fs.dir() + "/small"), "fits");
}

TEST(OsRename, FilesWithinAndAcrossFileSystems) {
    Scratch tmp("/tmp"), shm("/dev/shm");
    ASSERT_NE(OSdeviceNum(tmp.path().c_str()), OSdeviceNum(shm.path().c_str()));
    std::string data = randomBytes(4000, 4);
    writeFile(tmp / "a", data);
    EXPECT_EQ(OSrenameFile((tmp / "a").c_str(), (tmp / "b").c_str()), 0);
    EXPECT_EQ(OSrenameFile((tmp / "b").c_str(), (shm / "c").c_str()), 0);
    EXPECT_FALSE(exists(tmp / "b"));
    EXPECT_EQ(readFile(shm / "c"), data);
    EXPECT_EQ(OSrenameFile((tmp / "missing").c_str(), (shm / "d").c_str()), -1);
    // The copy cannot be made: the source stays.
    writeFile(tmp / "keep", "keep");
    EXPECT_EQ(OSrenameFile((tmp / "keep").c_str(), "/proc/no-such-dir/x"), -1);
    EXPECT_EQ(readFile(tmp / "keep"), "keep");
}

// Builds: d/f1, d/.hidden, d/sub/f2, d/sub/deeper/f3, d/link -> outside directory, d/flink -> outside file.
void buildTree(const std::string& d, const std::string& outside) {
    mkdir(d.c_str(), 0755);
    mkdir((d + "/sub").c_str(), 0755);
    mkdir((d + "/sub/deeper").c_str(), 0755);
    writeFile(d + "/f1", "one");
    writeFile(d + "/.hidden", "hidden");
    writeFile(d + "/sub/f2", "two");
    writeFile(d + "/sub/deeper/f3", "three");
    mkdir(outside.c_str(), 0755);
    writeFile(outside + "/precious", "keep me");
    symlink(outside.c_str(), (d + "/link").c_str());
    symlink((outside + "/precious").c_str(), (d + "/flink").c_str());
}

TEST(OsDirectories, RecursiveRemoveNeverFollowsLinks) {
    Scratch s;
    buildTree(s / "d", s / "outside");
    EXPECT_EQ(OSrmdir((s / "d").c_str(), 0), -1);  // not empty
    EXPECT_EQ(OSrmdir((s / "d").c_str(), 1), 0);
    EXPECT_FALSE(exists(s / "d"));
    EXPECT_EQ(readFile(s / "outside/precious"), "keep me");
    // A link given as the directory is removed itself.
    symlink((s / "outside").c_str(), (s / "top").c_str());
    EXPECT_EQ(OSrmdir((s / "top").c_str(), 1), 0);
    EXPECT_FALSE(exists(s / "top"));
    EXPECT_EQ(readFile(s / "outside/precious"), "keep me");
    EXPECT_EQ(OSrmdir((s / "missing").c_str(), 1), -1);
    EXPECT_EQ(OSrm((s / "outside/precious").c_str()), 0);
    EXPECT_EQ(OSrm((s / "outside/precious").c_str()), -1);
}

TEST(OsDirectories, CopyDirCopiesTreeWithoutFollowingLinks) {
    Scratch s;
    buildTree(s / "d", s / "outside");
    EXPECT_EQ(OScopyDir((s / "d").c_str(), (s / "copy/nested").c_str()), 0);
    EXPECT_EQ(readFile(s / "copy/nested/f1"), "one");
    EXPECT_EQ(readFile(s / "copy/nested/.hidden"), "hidden");
    EXPECT_EQ(readFile(s / "copy/nested/sub/deeper/f3"), "three");
    EXPECT_FALSE(exists(s / "copy/nested/link"));
    EXPECT_FALSE(exists(s / "copy/nested/flink"));
    EXPECT_EQ(readFile(s / "d/f1"), "one");
    EXPECT_EQ(OScopyDir((s / "d/f1").c_str(), (s / "x").c_str()), -1);
    EXPECT_EQ(OScopyDir((s / "missing").c_str(), (s / "x").c_str()), -1);
}

TEST(OsDirectories, RenameDirAcrossFileSystems) {
    Scratch tmp("/tmp"), shm("/dev/shm");
    buildTree(tmp / "d", tmp / "outside");
    EXPECT_EQ(OSrenameDir((tmp / "d").c_str(), (shm / "moved").c_str()), 0);
    EXPECT_EQ(readFile(shm / "moved/f1"), "one");
    EXPECT_EQ(readFile(shm / "moved/.hidden"), "hidden");
    EXPECT_EQ(readFile(shm / "moved/sub/deeper/f3"), "three");
    EXPECT_FALSE(exists(tmp / "d/sub"));
    // Links are not followed: what they name is neither moved nor copied.
    EXPECT_FALSE(exists(shm / "moved/link/precious"));
    EXPECT_EQ(readFile(tmp / "outside/precious"), "keep me");
    // Within one file system the directory is renamed whole.
    EXPECT_EQ(OSrenameDir((tmp / "outside").c_str(), (tmp / "renamed").c_str()), 0);
    EXPECT_EQ(readFile(tmp / "renamed/precious"), "keep me");
    EXPECT_FALSE(exists(tmp / "outside"));
    EXPECT_EQ(OSrenameDir((tmp / "missing").c_str(), (tmp / "x").c_str()), -1);
    writeFile(tmp / "file", "");
    EXPECT_EQ(OSrenameDir((tmp / "renamed").c_str(), (tmp / "file").c_str()), -1);
}

TEST(OsDirectories, ComposedPathsPastTheLimitFailInsteadOfBeingCut) {
    Scratch s;
    std::string d = s / "d";
    mkdir(d.c_str(), 0755);
    // An entry whose full path passes the limit: every recursive operation fails rather than work on a
    // shortened path.
    std::string name(OS_PATH_MAX + 1 - d.size(), 'n');
    writeFile(d + "/" + name, "x");
    ASSERT_TRUE(exists(d + "/" + name));
    EXPECT_EQ(OSfileSize(d.c_str()), -1);
    EXPECT_EQ(OScopyDir(d.c_str(), (s / "c").c_str()), -1);
    EXPECT_EQ(OSrmdir(d.c_str(), 1), -1);
    EXPECT_TRUE(exists(d + "/" + name));
    std::string deep = d;
    while (deep.size() <= OS_PATH_MAX) deep += "/" + std::string(30, 'q');
    EXPECT_EQ(OSmkdir(deep.c_str()), -1);
    EXPECT_FALSE(exists(d + "/" + std::string(30, 'q')));
}

}  // namespace

namespace {

bool CanMakePrivateDev() {
    return RunInChild([] { return PrivateDevWhenRoot() ? 0 : 1; }) == 0;
}

}  // namespace

// A name in /dev or /proc that stands for one of the process's descriptors, or a link of the user's that
// leads to one, is written as that descriptor, by every kind of save that writes a user's name: the job
// goes where the descriptor goes (after what it holds already), the save says it got there, and nothing
// in /dev is made, renamed or removed. Run as root in a private /dev.
TEST(OsFiles, NamesOfDescriptorsAreWrittenWhereTheyLead) {
    if (!CanMakePrivateDev()) GTEST_SKIP() << "running as root without a private mount namespace for /dev";
    Scratch s;
    ASSERT_EQ(symlink("/proc/self/fd/1", (s / "mine").c_str()), 0);
    const std::string job = "%!PS job of a few words\n", before = "what >> found\n";
    struct Name {
        std::string path;
        int fd;
    } names[] = {{"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}, {s / "mine", 1}};
    enum Out { TRUNCATED, APPENDED, PIPE };
    const char* const outNames[] = {">", ">>", "a pipe"};
    for (const Name& n : names) {
        for (Out out : {TRUNCATED, APPENDED, PIPE}) {
            for (bool named : {false, true}) {
                SCOPED_TRACE(n.path + " with the descriptor to " + outNames[out] +
                             (named ? ", a save of a name the user gave" : ", a save"));
                std::string file = s / "out";
                writeFile(file, out == APPENDED ? before : "");
                int pipeEnds[2] = {-1, -1};
                if (out == PIPE) {
                    ASSERT_EQ(pipe(pipeEnds), 0);
                }
                std::string report = s / "report";
                int end = RunInChild([&] {
                    if (!PrivateDevWhenRoot()) return 10;
                    std::string dev = DevEntries();
                    int target = out == PIPE ? pipeEnds[1]
                                             : open(file.c_str(), O_WRONLY | (out == APPENDED ? O_APPEND : O_TRUNC));
                    if (target < 0 || dup2(target, n.fd) < 0) return 11;
                    if (out == PIPE) close(pipeEnds[0]);
                    _OsSave* save = named ? OSsaveBeginNamed(n.path.c_str(), 0666) : OSsaveBegin(n.path.c_str(), 0666);
                    if (!save) return 12;
                    fputs(job.c_str(), OSsaveStream(save));
                    if (OSsaveEnd(save, 1) != 0) return 13;
                    struct stat st;
                    if (lstat("/dev/stdout", &st) != 0 || !S_ISLNK(st.st_mode)) return 14;
                    if (DevEntries() != dev) return 15;
                    return 0;
                });
                std::string got;
                if (out == PIPE) {
                    close(pipeEnds[1]);
                    char buffer[256];
                    for (ssize_t r; (r = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, (size_t)r);
                    close(pipeEnds[0]);
                } else {
                    got = readFile(file);
                }
                EXPECT_EQ(end, 0);
                EXPECT_EQ(got, (out == APPENDED ? before : "") + job);
                struct stat st;
                ASSERT_EQ(lstat((s / "mine").c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            }
        }
    }
    // A descriptor the process does not have, and a name in /dev that does not exist, fail and make nothing.
    int end = RunInChild([&] {
        if (!PrivateDevWhenRoot()) return 10;
        std::string dev = DevEntries();
        errno = 0;
        if (OSsaveWhole("/proc/self/fd/93", "x", 1, 0666) == 0 || errno != EBADF) return 11;
        if (OSsaveWhole("/dev/fd/93", "x", 1, 0666) == 0 || errno != EBADF) return 12;
        if (OSsaveWhole("/dev/no-such-name", "x", 1, 0666) == 0 || errno != ENOENT) return 13;
        // A file of the program's own is never written to a descriptor.
        if (OSsaveWholeRegular("/dev/stdout", "x", 1, 0666) == 0 || errno != EINVAL) return 14;
        if (DevEntries() != dev) return 15;
        // /dev/shm holds plain files, saved as anywhere else.
        mkdir("/dev/shm", 01777);
        std::string shm = "/dev/shm/tavorin-save-" + std::to_string(getpid());
        bool saved = OSsaveWhole(shm.c_str(), "shared", 6, 0600) == 0 && readFile(shm) == "shared";
        unlink(shm.c_str());
        return saved ? 0 : 16;
    });
    EXPECT_EQ(end, 0);
}

namespace {

// Runs body in a child as a user without rights to what root made (nobody) when the test runs as root,
// else as the test's own user.
int AsAUser(const std::function<int()>& body) {
    return RunInChild([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            return 20;
        return body();
    });
}

int SaveNamed(const std::string& path, const std::string& text, int keep = 1) {
    _OsSave* save = OSsaveBeginNamed(path.c_str(), 0666);
    if (!save) return -1;
    fputs(text.c_str(), OSsaveStream(save));
    return OSsaveEnd(save, keep);
}

ino_t Inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A file the user names is written whatever its folder allows: where no new file can be made beside it
// (a folder the user may not write), or where a new file renamed over it would not be the same file
// (other hard links, set-id bits, a group the user cannot give back), the whole job is written into the
// file itself. Where neither works, the reason names the folder. Saves of the program's own files keep
// their rule: no new file beside, no save.
TEST(OsFiles, NamedSavesWriteInPlaceWhereARenameCannotOrMustNot) {
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    std::string locked = s / "locked", open = s / "open";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    writeFile(locked + "/report.ps", "old job\n");
    writeFile(locked + "/theirs.ps", "not yours\n");
    ASSERT_EQ(chmod((locked + "/report.ps").c_str(), 0666), 0);
    bool root = geteuid() == 0;
    if (!root) {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    }
    ino_t before = Inode(locked + "/report.ps");

    int end = AsAUser([&] {
        if (SaveNamed(locked + "/report.ps", "new job\n") != 0) return 1;
        // A job given up leaves the file as it was.
        if (SaveNamed(locked + "/report.ps", "dropped\n", 0) == 0) return 2;
        if (readFile(locked + "/report.ps") != "new job\n") return 3;
        // The program's own saves are not made in place: the folder refuses them.
        if (OSsaveWhole((locked + "/report.ps").c_str(), "x", 1, 0666) == 0 || errno != EACCES) return 4;
        // Neither a new file nor the file itself: the reason names the folder.
        std::string why = "Permission denied (no new file can be made in the folder " + locked + ")";
        errno = 0;
        if (SaveNamed(locked + "/theirs.ps", "x") == 0 || errno != EACCES || why != OSsaveProblem(errno)) return 5;
        if (SaveNamed(locked + "/new.ps", "x") == 0 || why != OSsaveProblem(errno)) return 6;
        return 0;
    });
    EXPECT_EQ(end, 0);
    EXPECT_EQ(readFile(locked + "/report.ps"), "new job\n");
    EXPECT_EQ(Inode(locked + "/report.ps"), before);
    EXPECT_EQ(readFile(locked + "/theirs.ps"), "not yours\n");
    EXPECT_FALSE(exists(locked + "/new.ps"));
    chmod(locked.c_str(), 0755);

    // A file with a second link: both names hold the new job.
    writeFile(open + "/linked.ps", "old\n");
    ASSERT_EQ(link((open + "/linked.ps").c_str(), (open + "/other-name.ps").c_str()), 0);
    // Set-id bits stay on the same file.
    writeFile(open + "/setid", "old\n");
    ASSERT_EQ(chmod((open + "/setid").c_str(), 02775), 0);
    ino_t setid = Inode(open + "/setid");
    EXPECT_EQ(SaveNamed(open + "/linked.ps", "new\n"), 0);
    EXPECT_EQ(readFile(open + "/other-name.ps"), "new\n");
    EXPECT_EQ(SaveNamed(open + "/setid", "new\n"), 0);
    EXPECT_EQ(Inode(open + "/setid"), setid);
    EXPECT_EQ(readFile(open + "/setid"), "new\n");
    // A plain file of the user's own is still replaced by a new one.
    writeFile(open + "/plain.ps", "old\n");
    ino_t plain = Inode(open + "/plain.ps");
    EXPECT_EQ(SaveNamed(open + "/plain.ps", "new\n"), 0);
    EXPECT_NE(Inode(open + "/plain.ps"), plain);
    EXPECT_EQ(readFile(open + "/plain.ps"), "new\n");

    // A group the user cannot give back: root's group on a file the user owns.
    if (root) {
        writeFile(open + "/grouped.ps", "old\n");
        ASSERT_EQ(chown((open + "/grouped.ps").c_str(), 65534, 0), 0);
        ASSERT_EQ(chmod((open + "/grouped.ps").c_str(), 0664), 0);
        ino_t grouped = Inode(open + "/grouped.ps");
        EXPECT_EQ(AsAUser([&] { return SaveNamed(open + "/grouped.ps", "new\n") == 0 ? 0 : 1; }), 0);
        struct stat st;
        ASSERT_EQ(stat((open + "/grouped.ps").c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, grouped);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(readFile(open + "/grouped.ps"), "new\n");
        // Root gives a replaced file of another user back to its owner and group.
        writeFile(open + "/users.ps", "old\n");
        ASSERT_EQ(chown((open + "/users.ps").c_str(), 65534, 65534), 0);
        EXPECT_EQ(SaveNamed(open + "/users.ps", "new\n"), 0);
        ASSERT_EQ(stat((open + "/users.ps").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    std::vector<std::string> left;
    for (const std::string& dir : {locked, open})
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* e = readdir(d))
                if (OSisSaveTemporary(e->d_name)) left.push_back(e->d_name);
            closedir(d);
        }
    EXPECT_TRUE(left.empty()) << left[0];
}

namespace {

// The files a named save writes: a plain file (replaced by a rename), and the three that are written in
// place once the job is whole (kept aside meanwhile).
enum Target { PLAIN, LINKED, SETGID, LOCKED };
const char* const kTargetNames[] = {"a plain file", "a file with a second hard link", "a set-gid file",
                                    "a user's file in a folder that takes no new file"};

// A target of the kind holding old, in a folder of its own under root: its name; *second is the other name
// of a hard link. LOCKED's folder is the test's (root's) and refuses the user new files; its file is the
// user's, who saves it (AsAUser).
std::string MakeTarget(const std::string& root, Target kind, const std::string& old, std::string* second) {
    std::string dir = root + "/t" + std::to_string(kind), name = dir + "/report.ps";
    mkdir(root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    writeFile(name, old);
    second->clear();
    if (kind == LINKED) {
        *second = dir + "/other-name.ps";
        EXPECT_EQ(link(name.c_str(), second->c_str()), 0);
    }
    if (kind == SETGID) {
        EXPECT_EQ(chmod(name.c_str(), 02775), 0);
    }
    if (kind == LOCKED) {
        EXPECT_EQ(chmod(name.c_str(), 0666), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(name.c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
    }
    return name;
}

// Saves job to path as an export (OSsaveEnd) or a print (OSsaveEndJob) does, in a child process, as the user
// for LOCKED or when asUser is set; with a limit, the process may write no file longer than that once the
// job is in the save's stream. The limit's signal stays at its default action, so that a write past the
// limit would end the child: the job must be refused before any. 0, or the errno the save ended with (100:
// no save).
int SaveJob(const std::string& path, Target kind, const std::string& job, bool print, rlim_t limit = 0,
            bool asUser = false) {
    auto body = [&] {
        signal(SIGXFSZ, SIG_DFL);
        _OsSave* save = OSsaveBeginNamed(path.c_str(), 0666);
        if (!save) return 100;
        FILE* out = OSsaveStream(save);
        errno = 0;
        bool written = fwrite(job.data(), 1, job.size(), out) == job.size() && fflush(out) == 0;
        int lastWrite = errno;
        if (limit) {
            struct rlimit low = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &low) != 0) return 101;
        }
        int ended = print ? OSsaveEndJob(save, 1, written ? 0 : lastWrite) : OSsaveEnd(save, 1);
        return ended == 0 ? 0 : errno;
    };
    return kind == LOCKED || asUser ? AsAUser(body) : RunInChild(body);
}

struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    struct timespec modified = {0, 0};
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && inode == o.inode && mode == o.mode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};
FileState StateOf(const std::string& path) {
    FileState f;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return f;
    f.bytes = readFile(path);
    f.inode = st.st_ino;
    f.mode = st.st_mode;
    f.modified = st.st_mtim;
    return f;
}

std::vector<std::string> SaveTemporaries(const std::string& dir) {
    std::vector<std::string> left;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (OSisSaveTemporary(e->d_name)) left.push_back(e->d_name);
        closedir(d);
    }
    return left;
}

// Every named save of a job that does not fit on the disk (a few kilobytes free, the job 64 KB), by an
// export's end and by a print's, to every kind of target: the save fails with ENOSPC, and the file (both
// names of a hard link) is as it was, byte for byte, with its inode, mode and time; nothing stays reserved
// on the disk and no temporary file is left. With the room there the same saves write the job whole into
// the same file, and a shorter one after it.
void ExpectFullDiskKeepsOldFiles(const SmallDisk& disk) {
    std::string old(6000, 0), job(65536, 0);
    for (size_t i = 0; i < old.size(); i++) old[i] = (char)('a' + i % 23);
    for (size_t i = 0; i < job.size(); i++) job[i] = (char)('A' + i % 19);
    std::string second[4];
    std::string names[4];
    for (Target kind : {PLAIN, LINKED, SETGID, LOCKED}) names[kind] = MakeTarget(disk.dir, kind, old, &second[kind]);
    ASSERT_TRUE(disk.leave(16384));
    for (Target kind : {PLAIN, LINKED, SETGID, LOCKED}) {
        for (bool print : {false, true}) {
            SCOPED_TRACE(std::string(kTargetNames[kind]) + (print ? ", a print's end" : ", an export's end"));
            FileState before = StateOf(names[kind]);
            long freeBlocks = disk.freeBlocks();
            EXPECT_EQ(SaveJob(names[kind], kind, job, print), ENOSPC);
            EXPECT_TRUE(StateOf(names[kind]) == before) << StateOf(names[kind]).bytes.size() << " bytes";
            EXPECT_EQ(StateOf(names[kind]).bytes, old);
            if (kind == LINKED) {
                EXPECT_EQ(readFile(second[kind]), old);
            }
            EXPECT_EQ(disk.freeBlocks(), freeBlocks);
            EXPECT_EQ(SaveTemporaries(names[kind].substr(0, names[kind].rfind('/'))), std::vector<std::string>());
        }
    }
    ASSERT_EQ(unlink((disk.dir + "/filler").c_str()), 0);
    for (Target kind : {PLAIN, LINKED, SETGID, LOCKED}) {
        SCOPED_TRACE(std::string(kTargetNames[kind]) + " with room for the job");
        ino_t inode = StateOf(names[kind]).inode;
        EXPECT_EQ(SaveJob(names[kind], kind, job, true), 0);
        EXPECT_TRUE(readFile(names[kind]) == job);
        if (kind != PLAIN) {
            EXPECT_EQ(StateOf(names[kind]).inode, inode);
        }
        EXPECT_EQ(SaveJob(names[kind], kind, "short\n", false), 0);
        EXPECT_EQ(readFile(names[kind]), "short\n");
        if (kind == LINKED) {
            EXPECT_EQ(readFile(second[kind]), "short\n");
        }
    }
}

}  // namespace

// A named save written into the file itself reserves the room for the whole job before it writes over the
// old bytes (a tmpfs, which reserves blocks): on a full disk the old file stays. A job longer than the
// process may write (its file size limit) is refused the same way, the old file as it was; those cases run
// as any user.
TEST(OsFiles, NamedSavesInPlaceKeepTheOldFileWhenTheJobDoesNotFit) {
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    std::string old = "the old job, kept\n", job(8192, 'J');
    for (Target kind : {LINKED, SETGID, LOCKED}) {
        for (bool print : {false, true}) {
            SCOPED_TRACE(std::string(kTargetNames[kind]) + " past the file size limit" +
                         (print ? ", a print's end" : ", an export's end"));
            std::string second, name = MakeTarget(s / ("limit" + std::to_string(print)), kind, old, &second);
            FileState before = StateOf(name);
            EXPECT_EQ(SaveJob(name, kind, job, print, 4096), EFBIG);
            EXPECT_TRUE(StateOf(name) == before);
            EXPECT_EQ(readFile(name), old);
            if (kind == LINKED) {
                EXPECT_EQ(readFile(second), old);
            }
            chmod((s / ("limit" + std::to_string(print)) + "/t" + std::to_string(kind)).c_str(), 0755);
        }
    }
    SmallDisk disk(s / "disk", SmallDisk::TMPFS, 256);
    if (!disk.mounted()) GTEST_SKIP() << "the full disk is not tested: " << disk.why;
    ExpectFullDiskKeepsOldFiles(disk);
}

// The same on a file system that reserves nothing (ext2, whose files take no fallocate): the room past the
// old end is claimed first, and given back when it is not there.
TEST(OsFiles, NamedSavesInPlaceClaimTheRoomWhereNoneCanBeReserved) {
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    SmallDisk disk(s / "disk", SmallDisk::EXT2, 1024);
    if (!disk.mounted()) GTEST_SKIP() << "the full disk is not tested: " << disk.why;
    int fd = open((disk.dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    close(fd);
    unlink((disk.dir + "/probe").c_str());
    ExpectFullDiskKeepsOldFiles(disk);
}

// A job refused before a byte of it was written into the file (a second hard link keeps the save in
// place), by a user who may write the file but does not own it: the file is not touched at all, its bytes
// and its modification and change times as they were, whether the disk has no room for the job (a tmpfs)
// or the job is longer than the file size limit. (Such a user could set the file's times only to the
// present.) As root: the file is root's, the saves are nobody's.
TEST(OsFiles, ARefusedJobLeavesAFileOfAnotherOwnerUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of another owner on a small tmpfs needs root";
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    SmallDisk disk(s / "disk", SmallDisk::TMPFS, 256);
    if (!disk.mounted()) GTEST_SKIP() << "the full disk is not tested: " << disk.why;
    ASSERT_EQ(chmod(disk.dir.c_str(), 0755), 0);
    std::string name = disk.dir + "/report.ps", old(6000, 'o'), job(65536, 'J');
    writeFile(name, old);
    ASSERT_EQ(chmod(name.c_str(), 0666), 0);
    ASSERT_EQ(link(name.c_str(), (disk.dir + "/other-name.ps").c_str()), 0);
    // Times long past, which any change would bring to the present.
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), past, 0), 0);
    ASSERT_TRUE(disk.leave(16384));
    for (bool limit : {false, true}) {
        for (bool print : {false, true}) {
            SCOPED_TRACE(std::string(limit ? "past the file size limit" : "on a full disk") +
                         (print ? ", a print's end" : ", an export's end"));
            struct stat before, after;
            ASSERT_EQ(stat(name.c_str(), &before), 0);
            EXPECT_EQ(SaveJob(name, LINKED, job, print, limit ? 4096 : 0, true), limit ? EFBIG : ENOSPC);
            ASSERT_EQ(stat(name.c_str(), &after), 0);
            EXPECT_EQ(readFile(name), old);
            EXPECT_EQ(after.st_mtim.tv_sec, past[1].tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, past[1].tv_nsec);
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        }
    }
    EXPECT_EQ(SaveTemporaries(disk.dir), std::vector<std::string>());
}

// Whether a name stands for a device is judged by where it resolves to, never by its spelling: a name that
// only passes through /dev or /proc ("/dev/../home/x.ps") is a file like any other, saved by a new file
// over the name (a link there replaced, what it led to left alone), while a name that leads into /dev from
// elsewhere is the device.
TEST(OsFiles, NamesAreDevicesByWhereTheyLeadNotByTheirSpelling) {
    Scratch s;
    writeFile(s / "other.txt", "other words\n");
    ASSERT_EQ(symlink((s / "other.txt").c_str(), (s / "lnk").c_str()), 0);
    ASSERT_EQ(symlink(("/dev/.." + s.path() + "/other.txt").c_str(), (s / "via").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (s / "tonull").c_str()), 0);
    struct {
        std::string name, saved;  // saved: the file that a named save leaves at the name ("" for a device)
        int device;
    } cases[] = {
        {"/dev/null", "", 1},
        {s.path() + "/../../dev/null", "", 1},
        {"/dev/shm/../null", "", 1},
        {s / "tonull", "", 1},
        {"/dev/.." + s.path() + "/new.ps", s / "new.ps", 0},
        {"/dev/.." + s.path() + "/lnk", s / "lnk", 0},
        {"/proc/self/../.." + s.path() + "/proc.ps", s / "proc.ps", 0},
        {"/dev/fd/../../.." + s.path() + "/fd.ps", s / "fd.ps", 0},
        {s / "via", s / "via", 0},
        {"/dev/..", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OSisDeviceName(c.name.c_str()), c.device);
        if (c.device) {
            int fd = -1;
            EXPECT_EQ(OSopenInPlace(c.name.c_str(), &fd), 1);
            if (fd >= 0) close(fd);
        }
        if (c.saved.empty()) continue;
        EXPECT_EQ(SaveNamed(c.name, "the job\n"), 0) << strerror(errno);
        struct stat st;
        EXPECT_TRUE(lstat(c.saved.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(c.saved), "the job\n");
        EXPECT_EQ(readFile(s / "other.txt"), "other words\n");
    }
}

// Each kind of save (a print or an export, a note, the program's own list) removes the temporary file a
// killed save of the same name left, and nothing else: not the user's files named like one ("NAME.save.
// backup"), not a temporary file of another user's, not one with another link.
TEST(OsFiles, SavesRemoveOnlyTheirOwnLeftovers) {
    Scratch s;
    bool root = geteuid() == 0;
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind == 0 ? "a save of a name the user gave" : kind == 1 ? "a save" : "a save of its own file");
        std::string name = s / ("report" + std::to_string(kind) + ".ps");
        std::string base = name.substr(name.rfind('/') + 1);
        std::map<std::string, std::string> keep = {{name + ".save.backup", "my backup copy\n"},
                                                   {name + ".save.2ndver", "version two\n"},
                                                   {s / ("." + base + ".tav-linked"), "a link of mine\n"}};
        if (root) keep[s / ("." + base + ".tav-Others")] = "another user's\n";
        for (const auto& k : keep) writeFile(k.first, k.second);
        ASSERT_EQ(link((s / ("." + base + ".tav-linked")).c_str(), (s / "kept-link").c_str()), 0);
        if (root) {
            ASSERT_EQ(chown((s / ("." + base + ".tav-Others")).c_str(), 65534, 65534), 0);
        }
        // A real leftover: a save killed before its end.
        int end = RunInChild([&] {
            _OsSave* save = OSsaveBegin(name.c_str(), 0666);
            fputs("half", OSsaveStream(save));
            fflush(OSsaveStream(save));
            kill(getpid(), SIGKILL);
            return 0;
        });
        ASSERT_EQ(end, -SIGKILL);
        std::string leftover;
        if (DIR* d = opendir(s.path().c_str())) {
            while (struct dirent* e = readdir(d))
                if (OSisSaveTemporary(e->d_name) && std::string(e->d_name).rfind("." + base, 0) == 0 &&
                    !keep.count(s / e->d_name))
                    leftover = s / e->d_name;
            closedir(d);
        }
        ASSERT_NE(leftover, "");
        EXPECT_EQ(readFile(leftover), "half");

        int saved = kind == 0   ? SaveNamed(name, "job\n")
                    : kind == 1 ? OSsaveWhole(name.c_str(), "job\n", 4, 0666)
                                : OSsaveWholeRegular(name.c_str(), "job\n", 4, 0666);
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(readFile(name), "job\n");
        EXPECT_FALSE(exists(leftover));
        for (const auto& k : keep) EXPECT_EQ(readFile(k.first), k.second) << k.first;
        unlink((s / "kept-link").c_str());
    }
}
