// The engine's start modes, request reading, exception pages and signal handling, driven through the
// built program as the daemon or a web server would start it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <elf.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gateway/qvengine.h"
#include "support/engine_run.h"

namespace {

std::string BuiltinPage(const std::string &title)
{
    std::string page = ReadFile(std::string(TEST_SOURCE_DIR) + "/fixtures/engine/builtin_page_template.txt");
    size_t at = page.find("%s");
    page.replace(at, 2, title);
    return page;
}

struct Response {
    std::string statusLine;
    std::string headers;
    std::string body;
};

Response Split(const std::string &raw)
{
    Response r;
    size_t eol = raw.find("\r\n");
    size_t end = raw.find("\r\n\r\n");
    if (eol == std::string::npos || end == std::string::npos)
        return r;
    r.statusLine = raw.substr(0, eol);
    r.headers = raw.substr(eol + 2, end - eol);
    r.body = raw.substr(end + 4);
    return r;
}

// A configuration directory with a document root; returns the directory.
std::string MakeConfig(const std::string &extra = "")
{
    std::string dir = MakeScratchDir("cfg");
    WriteFile(dir + "/docroot/C/hello.txt", "hello\n");
    WriteFile(dir + "/tavorin.cfg", "MERO_ROOTDIR = " + dir + "/docroot\n" + extra);
    WriteFile(dir + "/mime.types", "text/plain txt\n");
    return dir;
}

void ExpectExceptionPage(const std::string &raw, const std::string &title)
{
    Response r = Split(raw);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Server Error ");
    EXPECT_NE(r.headers.find("Date: "), std::string::npos);
    EXPECT_NE(r.headers.find("Server: Tavorin/1.0\r\n"), std::string::npos);
    EXPECT_NE(r.headers.find("MIME-Version: 1.0\r\nContent-type: text/html\r\n"), std::string::npos);
    EXPECT_NE(r.headers.find("Content-length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(r.body, BuiltinPage(title));
}

} // namespace

TEST(Engine, PlainModeWithoutConfigurationAnswersTheBuiltinPage)
{
    EngineRequest req;
    req.input = "GET / HTTP/1.0\r\n\r\n";
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.exitStatus, 0);
    ExpectExceptionPage(run.output, "Configuration Open");
    // The header order of the exception response is fixed.
    EXPECT_EQ(run.output.find("HTTP/1.0 500 Server Error \r\nDate: "), 0u);
}

// A body shorter than its Content-length ends with the "File Read" page in every start mode.
TEST(Engine, ShortBodyInEveryStartMode)
{
    std::string cfg = MakeConfig();
    struct Case {
        EngineMode mode;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string input;
    } cases[] = {
        {EngineMode::Plain, {}, {"MERO_CONFIGDIR=" + cfg}, "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc"},
        {EngineMode::Descriptor, {"8080", cfg}, {}, "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc"},
        {EngineMode::Cgi, {}, {"MERO_CONFIGDIR=" + cfg, "SCRIPT_NAME=/cgi-bin/nph-tavorin", "REQUEST_METHOD=POST",
                               "PATH_INFO=/x", "SERVER_PROTOCOL=HTTP/1.0", "CONTENT_LENGTH=10"}, "abc"},
    };
    for (const auto &c : cases) {
        EngineRequest req;
        req.mode = c.mode;
        req.args = c.args;
        req.env = c.env;
        req.input = c.input;
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(run.exitStatus, 0);
        ExpectExceptionPage(run.output, "File Read");
    }
}

TEST(Engine, DescriptorModeWithoutPortArgument)
{
    // Only the descriptor is given: the port counts as 0 and no configuration directory is known.
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.input = "GET / HTTP/1.0\r\n\r\n";
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.exitStatus, 0);
    ExpectExceptionPage(run.output, "Configuration Open");
}

TEST(Engine, BodyOfExactlyContentLengthIsEvaluated)
{
    std::string cfg = MakeConfig();
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    // The bytes after the body are never read: exactly Content-length bytes form the body.
    req.input = "POST /x HTTP/1.0\r\nContent-length: 3\r\n\r\nabcEXTRA";
    EngineRun run = RunEngine(req);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Split(run.output).statusLine, "HTTP/1.0 405 Method Not Allowed ");
}

TEST(Engine, OversizedOrMalformedInputIsRefused)
{
    std::string cfg = MakeConfig("MERO_MAXBODYBYTES = 1000\n");
    struct Case {
        std::string input;
        std::string status;
    } cases[] = {
        {"GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 414 "},
        {"GET / HTTP/1.0\r\nX-Long: " + std::string(17000, 'b') + "\r\n\r\n", "HTTP/1.0 400 Bad Request "},
        {"POST /x HTTP/1.0\r\nContent-length: -5\r\n\r\n", "HTTP/1.0 400 Bad Request "},
        {"POST /x HTTP/1.0\r\nContent-length: ten\r\n\r\n", "HTTP/1.0 400 Bad Request "},
        {"POST /x HTTP/1.0\r\nContent-length: 1001\r\n\r\n", "HTTP/1.0 413 "},
        {"POST /x HTTP/1.0\r\nContent-length: 99999999999999999999999\r\n\r\n", "HTTP/1.0 400 Bad Request "},
    };
    for (const auto &c : cases) {
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = c.input;
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(c.input.substr(0, 40));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output.substr(0, c.status.size()), c.status);
    }
}

TEST(Engine, HeaderBlockEndingAtEndOfInputIsStillEvaluated)
{
    std::string cfg = MakeConfig();
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    req.input = "POST /x HTTP/1.0\r\nUser-Agent: test";
    EngineRun run = RunEngine(req);
    EXPECT_EQ(Split(run.output).statusLine, "HTTP/1.0 405 Method Not Allowed ");
}

TEST(Engine, ExceptionPageFromTheLocaleMessageFile)
{
    std::string cfg = MakeConfig("MERO_HOST = books.example.org\n");
    WriteFile(cfg + "/docroot/C/err_fread.html", "<P>Mail $MERO_ADMINISTRATOR about it.</P>\n");
    EngineRequest req;
    req.mode = EngineMode::Descriptor;
    req.args = {"8080", cfg};
    req.input = "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc";
    EngineRun run = RunEngine(req);
    Response r = Split(run.output);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Server Error ");
    EXPECT_EQ(r.body, "<P>Mail root@books.example.org about it.</P>\n");
}

// The alarm and each fatal signal answer with their page and end the engine with status 0.
TEST(Engine, TimeoutAndFatalSignalsAnswerWithTheirPage)
{
    std::string cfg = MakeConfig();
    struct Case {
        int signal;
        const char *title;
    } cases[] = {
        {0, "Request Timed Out"},
        {SIGBUS, "Bus Error"},
        {SIGSEGV, "Segmentation Fault"},
        {SIGILL, "Segmentation Fault"},
        {SIGFPE, "Segmentation Fault"},
    };
    for (const auto &c : cases) {
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = "GET / HTTP/1.0\r\n";  // the header block never ends
        req.closeInput = false;
        req.sendSignal = c.signal;
        req.env = {"TAVORIN_TEST_ALARM_SECONDS=" + std::string(c.signal ? "30" : "1")};
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(run.exitStatus, 0);
        ExpectExceptionPage(run.output, c.title);
    }
}

TEST(Engine, CgiInvocationTest)
{
    struct Case {
        const char *name;
        const char *scriptName;  // null: unset
        bool cgi;
        bool scriptNameCleared;
    } cases[] = {
        {"nph-tavorin", "/cgi-bin/nph-tavorin", true, false},
        {"NPH-tavorin", "/x", true, false},
        {"nph-tavorin", "", false, false},
        {"nph-tavorin", nullptr, false, false},
        {"tavorin-engine", "/inherited", false, true},
        // Servers start a CGI program by its full path: the prefix is looked for in the name after the last "/".
        {"/usr/lib/cgi-bin/nph-tavorin", "/x", true, false},
        {"/usr/lib/nph-cgi/tavorin", "/x", false, true},
        {"./NPH-tavorin", "/x", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scriptName)
            setenv("SCRIPT_NAME", c.scriptName, 1);
        else
            unsetenv("SCRIPT_NAME");
        EXPECT_EQ(QvlIsCGIInvocation(c.name), c.cgi);
        const char *after = getenv("SCRIPT_NAME");
        if (c.scriptNameCleared) {
            EXPECT_STREQ(after, "");
        }
    }
}

// Inputs that once cost the engine its memory safety or minutes of CPU: a body size beyond 4 GiB allowed
// by the configuration, a header of 80,000 Accept lines, and header lines padded with NUL bytes past the
// header cap. Each is answered at once and in full.
TEST(Engine, HostileSizesAreRefusedOrAnsweredQuickly)
{
    std::string cfg = MakeConfig("MERO_MAXBODYBYTES = 8589934592\n");
    WriteFile(cfg + "/docroot/doc.txt", "document\n");
    std::string accepts;
    for (int i = 0; i < 80000; ++i)
        accepts += "Accept: a\r\n";
    std::string nulLine = "X: " + std::string(1000, '\0') + "\r\n";
    std::string nulPadding;
    while (nulPadding.size() < 1536 * 1024)
        nulPadding += nulLine;
    struct Case {
        const char *what;
        std::string input;
        std::string status;
    } cases[] = {
        {"body of 4 GiB + 1", "POST /x HTTP/1.0\r\nContent-length: 4294967297\r\n\r\nx", "HTTP/1.0 413 "},
        {"80,000 Accept lines", "GET /doc.txt HTTP/1.0\r\n" + accepts + "\r\n", "HTTP/1.0 200 OK "},
        {"NUL-padded header", "GET /doc.txt HTTP/1.0\r\n" + nulPadding + "\r\n", "HTTP/1.0 400 Bad Request "},
    };
    for (const auto &c : cases) {
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = c.input;
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output.substr(0, c.status.size()), c.status);
    }
}

// Without a configuration directory argument the MIME map is read where the configuration was:
// $MERO_CONFIGDIR, in plain mode and as an "nph-" CGI program alike.
TEST(Engine, PlainAndCgiModesReadTheMimeMapBesideTheConfiguration)
{
    std::string cfg = MakeConfig();
    WriteFile(cfg + "/mime.types", "application/x-special spc\n");
    WriteFile(cfg + "/docroot/file.spc", "special\n");
    for (EngineMode mode : {EngineMode::Plain, EngineMode::Cgi}) {
        SCOPED_TRACE(mode == EngineMode::Cgi ? "cgi" : "plain");
        EngineRequest req;
        req.mode = mode;
        req.env = {"MERO_CONFIGDIR=" + cfg};
        if (mode == EngineMode::Cgi) {
            req.env.insert(req.env.end(), {"SCRIPT_NAME=/cgi-bin/nph-tavorin", "REQUEST_METHOD=GET",
                                           "PATH_INFO=/file.spc", "SERVER_PROTOCOL=HTTP/1.0"});
        } else {
            req.input = "GET /file.spc HTTP/1.0\r\n\r\n";
        }
        EngineRun run = RunEngine(req);
        Response r = Split(run.output);
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK ");
        EXPECT_NE(r.headers.find("Content-type: application/x-special\r\n"), std::string::npos) << r.headers;
        EXPECT_EQ(r.body, "special\n");
    }
}

// Under another web server the access log names the client the server passed: its host name where the
// server gave one, else its address; what is neither is no client's name.
TEST(Engine, CgiModeLogsTheClientTheServerPassed)
{
    std::string cfg = MakeConfig("MERO_ACCESSLOG = ON\n");
    WriteFile(cfg + "/tavorin.cfg", ReadFile(cfg + "/tavorin.cfg") + "MERO_ACCESSLOGPATH = " + cfg + "/access_log\n");
    WriteFile(cfg + "/docroot/hello.txt", "hello\n");
    struct Case {
        std::vector<std::string> env;
        const char *host;
    } cases[] = {
        {{"REMOTE_ADDR=192.0.2.7"}, "192.0.2.7"},
        {{"REMOTE_ADDR=2001:DB8::1"}, "2001:db8::1"},
        {{"REMOTE_ADDR=192.0.2.7", "REMOTE_HOST=Reader.Example"}, "reader.example"},
        {{"REMOTE_ADDR=192.0.2.7", "REMOTE_HOST=a b\"c"}, "192.0.2.7"},
        {{"REMOTE_ADDR=192.0.2.7 x"}, "UNKNOWN_HOST"},
        {{"REMOTE_ADDR=../../etc"}, "UNKNOWN_HOST"},
        {{}, "UNKNOWN_HOST"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        RunCommand("rm -f '" + cfg + "/access_log'");
        EngineRequest req;
        req.mode = EngineMode::Cgi;
        req.env = {"MERO_CONFIGDIR=" + cfg, "SCRIPT_NAME=/cgi-bin/nph-tavorin", "REQUEST_METHOD=GET",
                   "PATH_INFO=/hello.txt", "SERVER_PROTOCOL=HTTP/1.0"};
        req.env.insert(req.env.end(), c.env.begin(), c.env.end());
        EngineRun run = RunEngine(req);
        EXPECT_EQ(Split(run.output).body, "hello\n");
        std::string log = ReadFile(cfg + "/access_log");
        EXPECT_EQ(log.compare(0, strlen(c.host) + 5, std::string(c.host) + " - - "), 0) << log;
    }
}

// Standard input that is no socket (plain mode reads a pipe) is a normal way to run the engine: it has no
// peer, and nothing is logged about it. A connection has its peer.
TEST(Engine, ChannelWithoutAPeerIsNotWarnedAbout)
{
    std::string cfg = MakeConfig();
    WriteFile(cfg + "/docroot/hello.txt", "hello\n");
    for (EngineMode mode : {EngineMode::Plain, EngineMode::Descriptor}) {
        EngineRequest req;
        req.mode = mode;
        req.env = {"MERO_CONFIGDIR=" + cfg};
        if (mode == EngineMode::Descriptor)
            req.args = {"8080", cfg};
        req.input = "GET /hello.txt HTTP/1.0\r\n\r\n";
        EngineRun run = RunEngine(req);
        EXPECT_EQ(Split(run.output).body, "hello\n");
        EXPECT_EQ(run.errors.find("getpeername"), std::string::npos) << run.errors;
    }
}

// A LANG with no folder of its own (en_US.UTF-8 on many machines) falls back to the C folder quietly: the
// engine shares its standard error with the daemon's terminal, and would otherwise write a line there for
// every request.
TEST(Engine, LocaleWithoutAFolderIsNotWarnedAboutOnStandardError)
{
    std::string cfg = MakeConfig("MERO_DATA_DIR = " + std::string(TAVORIN_DATA_DIR) + "\n");
    WriteFile(cfg + "/docroot/hello.txt", "hello\n");
    EngineRequest req;
    req.env = {"MERO_CONFIGDIR=" + cfg, "LANG=xx_YY.UTF-8"};
    req.input = "GET /hello.txt HTTP/1.0\r\n\r\n";
    EngineRun run = RunEngine(req);
    EXPECT_EQ(Split(run.output).body, "hello\n");
    EXPECT_EQ(run.errors.find("LANG"), std::string::npos) << run.errors;
}

// A locale with a code-set suffix (Debian's default LANG=C.UTF-8) uses the folder of its language part,
// for status pages and exception pages alike; a locale naming a path is never used.
TEST(Engine, LocaleWithCodeSetFallsBackToItsLanguage)
{
    std::string cfg = MakeConfig();
    WriteFile(cfg + "/docroot/de/http404.html", "Nicht da.\n");
    WriteFile(cfg + "/docroot/C/http404.html", "Not here.\n");
    WriteFile(cfg + "/docroot/C/err_fread.html", "File read, C.\n");
    WriteFile(cfg + "/secret/err_fread.html", "outside the root\n");
    struct Case {
        std::string lang;
        std::string input;
        std::string body;
    } cases[] = {
        {"de_DE.UTF-8", "GET /missing HTTP/1.0\r\n\r\n", "Nicht da.\n"},
        {"C.UTF-8", "GET /missing HTTP/1.0\r\n\r\n", "Not here.\n"},
        {"C.UTF-8", "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc", "File read, C.\n"},
        {"../secret", "POST /x HTTP/1.0\r\nContent-length: 10\r\n\r\nabc", "File read, C.\n"},
    };
    for (const auto &c : cases) {
        WriteFile(cfg + "/tavorin.cfg", "MERO_ROOTDIR = " + cfg + "/docroot\nMERO_LOCALE = " + c.lang + "\n");
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = c.input;
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(c.lang + " " + c.input.substr(0, 12));
        EXPECT_EQ(Split(run.output).body, c.body);
    }
}

// Templates and status pages are material for pages: requested directly they are not found.
TEST(Engine, TemplateFolderIsNotServed)
{
    std::string cfg = MakeConfig();
    WriteFile(cfg + "/docroot/C/http404.html", "Not here, $MERO_ADMINISTRATOR.\n");
    for (std::string path : {"/C/http404.html", "/C/", "/C/hello.txt"}) {
        EngineRequest req;
        req.mode = EngineMode::Descriptor;
        req.args = {"8080", cfg};
        req.input = "GET " + path + " HTTP/1.0\r\n\r\n";
        EngineRun run = RunEngine(req);
        SCOPED_TRACE(path);
        Response r = Split(run.output);
        EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Not found ");
        // The connection is local and names no network address: the server's host is localhost.
        EXPECT_EQ(r.body, "Not here, root@localhost.\n");
    }
}

namespace {

// True when the built engine is a static program: it has no program interpreter, so nothing can be
// preloaded into it.
bool EngineIsStatic()
{
    std::string image = ReadFile(EnginePath());
    if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0)
        return false;
    Elf64_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        size_t at = header.e_phoff + (size_t)i * header.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > image.size())
            return false;
        Elf64_Phdr program;
        memcpy(&program, image.data() + at, sizeof program);
        if (program.p_type == PT_INTERP)
            return false;
    }
    return true;
}

// The ELF type of the built engine (ET_EXEC, ET_DYN), or -1 when it cannot be read.
int EngineElfType()
{
    std::string image = ReadFile(EnginePath());
    if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0)
        return -1;
    Elf64_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    return header.e_type;
}

// Starts the engine on a request that never ends and returns the lowest address at which its program file
// is mapped, read from /proc once the engine runs; 0 when it cannot be seen.
unsigned long EngineLoadAddress(const std::string &cfg)
{
    std::string path = EnginePath();
    char *real = realpath(path.c_str(), nullptr);
    std::string enginePath = real ? real : path;
    free(real);
    int in[2];
    if (pipe(in) != 0)
        return 0;
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(in[0]);
        close(in[1]);
        return 0;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        std::string env0 = "MERO_CONFIGDIR=" + cfg;
        char *envp[] = {(char *)env0.c_str(), (char *)"LANG=C", (char *)"PATH=/usr/bin:/bin", nullptr};
        char *argv[] = {(char *)enginePath.c_str(), nullptr};
        execve(enginePath.c_str(), argv, envp);
        _exit(127);
    }
    close(in[0]);
    // The engine waits for its request line: once /proc shows it as the running program, its mappings
    // are in place.
    unsigned long lowest = 0;
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int tries = 0; tries < 30000 && lowest == 0; ++tries) {
        char target[4096];
        ssize_t got = readlink(exe.c_str(), target, sizeof target - 1);
        if (got > 0 && std::string(target, (size_t)got) == enginePath) {
            std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
            std::string line;
            while (std::getline(maps, line)) {
                if (line.size() < enginePath.size() ||
                    line.compare(line.size() - enginePath.size(), enginePath.size(), enginePath) != 0)
                    continue;
                unsigned long start = strtoul(line.c_str(), nullptr, 16);
                if (lowest == 0 || start < lowest)
                    lowest = start;
            }
        }
        if (lowest == 0)
            usleep(1000);
    }
    close(in[1]);
    waitpid(pid, nullptr, 0);
    return lowest;
}

// A real TCP connection on loopback, so that the engine has a peer to look up: the engine's end goes to
// `server`, the test's to `client`.
void LoopbackConnection(int &server, int &client)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof a;
    getsockname(listener, (struct sockaddr *)&a, &n);
    client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, (struct sockaddr *)&a, sizeof a), 0);
    server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    close(listener);
}

// Starts the engine (behind the `wrapper` command, if any) on the server end of a loopback connection,
// with the given environment, asks it for /hello.txt, and returns the answer once the engine has ended.
std::string ServeOnLoopback(const std::string &cfg, std::vector<std::string> wrapper,
                            const std::vector<std::string> &env)
{
    int server = -1, client = -1;
    LoopbackConnection(server, client);
    if (server < 0 || client < 0)
        return "";
    std::vector<std::string> args = std::move(wrapper);
    args.insert(args.end(), {EnginePath(), std::to_string(server), "8080", cfg});
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(server);
        close(client);
        return "";
    }
    if (pid == 0) {
        close(client);
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(server);
    const char request[] = "GET /hello.txt HTTP/1.0\r\n\r\n";
    EXPECT_EQ(write(client, request, sizeof request - 1), (ssize_t)(sizeof request - 1));
    struct timeval limit = {30, 0};  // generous
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buf[8192];
    ssize_t got;
    while ((got = read(client, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)got);
    close(client);
    waitpid(pid, nullptr, 0);
    return out;
}

} // namespace

// The request alarm runs before the peer's name is looked up: a lookup that hangs (here a stand-in for
// getnameinfo, preloaded, that sleeps) is cut off by the alarm's page instead of holding the engine. Only
// a dynamic engine takes a preloaded library; the static one is checked by the next test.
TEST(Engine, AlarmIsArmedBeforeTheNameLookup)
{
    if (EngineIsStatic())
        GTEST_SKIP() << "the engine is static: StaticEngineArmsTheAlarmBeforeTheNameLookup checks it";
    std::string dir = MakeScratchDir("slowlookup");
    std::string shim = dir + "/slowlookup.so";
    WriteFile(dir + "/slowlookup.c", "#include <unistd.h>\n"
                                     "int getnameinfo(const void *a, unsigned l, char *h, unsigned hl, char *s,\n"
                                     "                unsigned sl, int f) { sleep(60); return -2; }\n");
    ASSERT_EQ(system(("cc -shared -fPIC -o '" + shim + "' '" + dir + "/slowlookup.c'").c_str()), 0);
    // The alarm fires after one second; the stand-in sleeps a minute.
    std::string out = ServeOnLoopback(MakeConfig(), {},
                                      {"PATH=/usr/bin:/bin", "LANG=C", "LD_PRELOAD=" + shim,
                                       "TAVORIN_TEST_ALARM_SECONDS=1",
                                       "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
    ExpectExceptionPage(out, "Request Timed Out");
}

// The same order in the static engine, seen in its system calls: the alarm is set before the name
// service reads its files or asks a name cache, and the lookup does happen.
TEST(Engine, StaticEngineArmsTheAlarmBeforeTheNameLookup)
{
    if (!EngineIsStatic())
        GTEST_SKIP() << "the engine is dynamic: AlarmIsArmedBeforeTheNameLookup checks it";
    ASSERT_EQ(system("strace -V >/dev/null 2>&1"), 0) << "strace is needed (scripts/install-deps)";
    std::string cfg = MakeConfig();
    WriteFile(cfg + "/docroot/hello.txt", "hello\n");
    std::string trace = MakeScratchDir("alarmtrace") + "/trace";
    std::string out = ServeOnLoopback(
        cfg, {"/usr/bin/strace", "-o", trace, "-e", "trace=alarm,setitimer,open,openat,connect"},
        {"PATH=/usr/bin:/bin", "LANG=C"});
    EXPECT_EQ(out.compare(0, 17, "HTTP/1.0 200 OK \r"), 0) << out;
    EXPECT_EQ(out.substr(out.size() < 6 ? 0 : out.size() - 6), "hello\n");

    // Line numbers of the first alarm set and of the name service's first step.
    std::string calls = ReadFile(trace);
    std::istringstream lines(calls);
    std::string call;
    size_t armed = std::string::npos, lookup = std::string::npos;
    for (size_t line = 0; std::getline(lines, call); ++line) {
        bool setsAlarm = (call.compare(0, 6, "alarm(") == 0 && call.compare(0, 8, "alarm(0)") != 0) ||
                         call.compare(0, 10, "setitimer(") == 0;
        bool looksUp = call.find("\"/etc/hosts\"") != std::string::npos ||
                       call.find("\"/etc/host.conf\"") != std::string::npos ||
                       call.find("\"/etc/nsswitch.conf\"") != std::string::npos ||
                       call.find("\"/etc/resolv.conf\"") != std::string::npos ||
                       call.find("nscd/socket") != std::string::npos;
        if (setsAlarm && armed == std::string::npos)
            armed = line;
        if (looksUp && lookup == std::string::npos)
            lookup = line;
    }
    ASSERT_NE(lookup, std::string::npos) << "no name lookup was seen:\n" << calls;
    ASSERT_NE(armed, std::string::npos) << "no alarm was set:\n" << calls;
    EXPECT_LT(armed, lookup) << calls;
}

// The static engine is position-independent: the kernel loads it at a new random address in every
// process, as it does a dynamic program, so its code is not at the same place in every request process.
TEST(Engine, StaticEngineLoadsAtARandomAddress)
{
    if (!EngineIsStatic())
        GTEST_SKIP() << "the engine is dynamic: the dynamic loader places it";
    EXPECT_EQ(EngineElfType(), ET_DYN);
    if (ReadFile("/proc/sys/kernel/randomize_va_space").compare(0, 1, "0") == 0)
        GTEST_SKIP() << "address randomisation is off on this system";
    std::string cfg = MakeConfig();
    unsigned long first = EngineLoadAddress(cfg);
    unsigned long second = EngineLoadAddress(cfg);
    ASSERT_NE(first, 0ul);
    ASSERT_NE(second, 0ul);
    EXPECT_NE(first, second);
}
