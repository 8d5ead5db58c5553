// Process-wide state and process services of the operating-system layer: data directory, locale and code
// set, environment, cleanup procedures, child processes, limits, dynamic loading and build identification.
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <locale.h>
#include <math.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.h"

#ifndef TAVORIN_ISSUE_NUMBER
#define TAVORIN_ISSUE_NUMBER 502161L
#endif

namespace {

char _OSdataDir[OS_DATA_DIR_MAX + 1];
bool _OSdataInitDone = false;

// 0 not validated, 1 LANG unset or empty, 2 LANG invalid, 3 LANG valid.
int _OSlocaleState = 0;
// The folder name a valid LANG was found under (LANG itself or its language part).
char _OSlocaleName[64] = "C";
CodesetId _OScodeset = 0;

OsCleanupProc _OScleanupProcs[OS_MAX_CLEANUP_PROCS];
int _OScleanupCount = 0;

char _OSloginId[16];

// LANG names a directory under the data directory's config/ and is substituted for $LOCALE in paths, so
// only a plain name is accepted: no slash, not "." or "..", and short enough to join a path.
bool _OSplainLocaleName(const char* lang) {
    if (!lang || !*lang) return false;
    if (strchr(lang, '/') || strchr(lang, '\\')) return false;
    if (!strcmp(lang, ".") || !strcmp(lang, "..")) return false;
    return strlen(lang) <= 63;
}

const char* _OSlang(void) {
    const char* lang = getenv("LANG");
    return (lang && *lang) ? lang : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Start-up and exit

int OSinit(int arg) { return arg; }

const char* OSinitData(const char* dataDir, bool warnLocale) {
    if (_OSdataInitDone) return dataDir;
    OSlocalize();
    OSinitSignals();
    if (dataDir) {
        // A directory that does not fit is refused like a missing one, never cut into another path.
        size_t n = strlen(dataDir);
        if (n > OS_DATA_DIR_MAX || OSfile(dataDir) != OS_FILE_DIR) {
            fputs("Could not open DATA_DIR (check your .xolrc).\n", stderr);
            OSexit(1);
        }
        memcpy(_OSdataDir, dataDir, n + 1);
        std::string prefix = std::string(_OSdataDir) + "/config/";
        if (!OSvalidateLocale(prefix.c_str()) && warnLocale)
            fputs("Warning: value of environment variable $LANG invalid, assuming `C'.\n", stderr);
    }
    _OSdataInitDone = true;
    return dataDir;
}

const char* OSgetDataDir(void) { return _OSdataDir; }

OsCleanupProc OSregisterCleanupProc(OsCleanupProc proc) {
    if (_OScleanupCount < OS_MAX_CLEANUP_PROCS) _OScleanupProcs[_OScleanupCount++] = proc;
    return proc;
}

void OScleanup(void) {
    // Procedures registered while the list runs are run too (the count is read on every step).
    for (int i = 0; i < _OScleanupCount; i++)
        if (_OScleanupProcs[i]) _OScleanupProcs[i]();
    _OScleanupCount = 0;
}

void OSexit(int status) {
    OScleanup();
    exit(status);
}

void OSabort(void) {
    fputs("CORE DUMP: Intentially dumping core...\n", stderr);
    fflush(stderr);
    abort();
}

void OSabortAssert(const char* expression, int line) {
    fflush(stdout);
    fprintf(stderr, "Assert failed: %s line %d\n", expression ? expression : "", line);
    fflush(stderr);
    OSabort();
}

// ---------------------------------------------------------------------------------------------------------
// Locale

int OSlocalize(void) {
    // The categories the system reads are taken from the environment: character classes and case
    // (LC_CTYPE), string comparison (LC_COLLATE) and the C library's message texts (LC_MESSAGES). Numbers
    // and dates stay in the "C" locale: pages, HTTP dates, PostScript and style values must never get
    // decimal commas or local names. The other categories (money, paper, names, addresses, telephone
    // numbers, measures, identification) are read by nothing here and stay "C" too: loading each is a
    // file opened and mapped, once per process, and the request engine is a process per request.
    static const int kCategories[] = {LC_CTYPE, LC_COLLATE, LC_MESSAGES};
    for (int category : kCategories) setlocale(category, "");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_TIME, "C");
    return 0;
}

int OSvalidateLocale(const char* prefix) {
    if (!prefix) {
        _OSlocaleState = 2;
        return 0;
    }
    const char* lang = _OSlang();
    if (!lang) {
        _OSlocaleState = 1;
        return 1;
    }
    if (_OSplainLocaleName(lang)) {
        // The locale's own folder, then the name without ".codeset" or "@modifier" (Debian's C.UTF-8 is
        // C), then the language alone (de_DE.UTF-8 is de): a code-set suffix is no reason to give up.
        std::string name = lang;
        std::string candidates[3] = {name, name.substr(0, name.find_first_of(".@")),
                                     name.substr(0, name.find_first_of("_.@"))};
        for (const std::string& c : candidates) {
            if (c.empty() || c.size() >= sizeof _OSlocaleName) continue;
            std::string dir = std::string(prefix) + c;
            if (OSfile(dir.c_str()) == OS_FILE_DIR) {
                memcpy(_OSlocaleName, c.c_str(), c.size() + 1);
                _OSlocaleState = 3;
                return 1;
            }
        }
    }
    _OSlocaleState = 2;
    return 0;
}

const char* OSgetlocale(void) {
    const char* lang = _OSlang();
    switch (_OSlocaleState) {
    case 3:
        return _OSlocaleName;
    case 0:
        return (lang && _OSplainLocaleName(lang)) ? lang : "C";
    default:
        return "C";
    }
}

CodesetId OSgetLocaleCodeset(void) {
    if (_OScodeset) return _OScodeset;
    const char* name = OSgetlocale();
    if (!strcmp(name, "euc"))
        _OScodeset = OS_CODESET_EUC;
    else if (!strncmp(name, "jap", 3))
        _OScodeset = OS_CODESET_EUC;
    else if (!strcmp(name, "ja_sjis"))
        _OScodeset = OS_CODESET_SJIS;
    else if (!strcmp(name, "ja_euc"))
        _OScodeset = OS_CODESET_EUC;
    else if (!strcmp(name, "unicode"))
        _OScodeset = OS_CODESET_UNICODE;
    else if (!strncmp(name, "ja_", 3))
        _OScodeset = OS_CODESET_EUC;
    else
        _OScodeset = OS_CODESET_SBCS;
    return _OScodeset;
}

int OSgetCharsize(CodesetId codeset) { return (codeset >= 8 && codeset <= 13) ? 2 : 1; }

CodesetId OSgetInternalCodeset(int charSize) {
    if (charSize < 0) charSize = OSgetCharsize(OSgetLocaleCodeset());
    return charSize > 1 ? OS_CODESET_SJIS : OS_CODESET_SBCS;
}

// ---------------------------------------------------------------------------------------------------------
// Environment and identity

char* OSgetenv(const char* name) { return name ? getenv(name) : nullptr; }

int OSputenv(const char* name, const char* value) {
    if (!name) return -1;
    if (!value) value = "";
    size_t n = strlen(name) + strlen(value) + 5;
    char* text = (char*)malloc(n);
    if (!text) return -1;
    snprintf(text, n, "%s=%s", name, value);
    // putenv makes the block part of the environment: it stays allocated for the life of the process, and
    // is kept here too so that it is never taken for a leak.
    static std::vector<char*> kept;
    kept.push_back(text);
    return putenv(text);
}

namespace {

// A login name fit to name a directory of the annotation areas: one path component.
bool _usableLogin(const char* name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

// getlogin fails without a controlling terminal (programs started by a window manager or a service);
// the login shell's LOGNAME names the user there before the password entry of the real user id does.
const char* OSgetLoginId(void) {
    const char* name = getlogin();
    if (!_usableLogin(name)) name = getenv("LOGNAME");
    if (!_usableLogin(name)) {
        struct passwd* pw = getpwuid(getuid());
        name = pw ? pw->pw_name : nullptr;
    }
    _OSloginId[0] = 0;
    if (name) {
        strncpy(_OSloginId, name, sizeof _OSloginId - 1);
        _OSloginId[sizeof _OSloginId - 1] = 0;
    }
    return _OSloginId;
}

int OSgetPid(void) { return (int)getpid(); }

char* OSgetCwd(char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    return getcwd(buffer, (size_t)size);
}

// ---------------------------------------------------------------------------------------------------------
// Processes

int OSfork(void) { return (int)fork(); }

int OSvfork(void) {
    // A child made this way only ever execs or exits in this system; fork has the same effect without the
    // restrictions of a shared address space.
    return (int)fork();
}

int OSwait(void) {
    int status;
    return (int)waitpid(-1, &status, WNOHANG);
}

int OSkill(int pid, int sig) { return kill((pid_t)pid, sig); }

int OSsetpgid(int pid, int group) { return setpgid((pid_t)pid, (pid_t)group); }

namespace {

// Longest program name or argument, and most arguments after the program name.
const size_t _OS_LAUNCH_WORD_MAX = 127;
const int _OS_LAUNCH_ARGS_MAX = 62;

// Splits a command line into the program name and its arguments: white space separates words, a word that
// begins with a double quote runs to the next double quote (without the quotes; to the end of the line when
// there is none); empty words are dropped; at most 62 arguments follow the program name and the rest of
// the line is ignored. False when a word is longer than the limit: it is refused, never cut into another
// name or argument.
bool _OSsplitCommand(const char* line, std::vector<std::string>* words) {
    const char* p = line;
    while (isspace((unsigned char)*p)) p++;
    if (!*p) return true;
    const char* start = p;
    while (*p && !isspace((unsigned char)*p)) p++;
    words->emplace_back(start, p);
    while (*p && (int)words->size() < _OS_LAUNCH_ARGS_MAX + 1) {
        while (isspace((unsigned char)*p)) p++;
        if (!*p) break;
        std::string word;
        if (*p == '"') {
            p++;
            start = p;
            while (*p && *p != '"') p++;
            word.assign(start, p);
            if (*p == '"') p++;
        } else {
            start = p;
            while (*p && !isspace((unsigned char)*p)) p++;
            word.assign(start, p);
        }
        if (!word.empty()) words->push_back(word);
    }
    for (const auto& w : *words)
        if (w.size() > _OS_LAUNCH_WORD_MAX) return false;
    return true;
}

void _OSchildDefaults() {
    // The reader ignores SIGPIPE and SIGXFSZ (OSinitSignals); a command it starts gets the usual handling
    // back, as an ignored signal would otherwise stay ignored across exec.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
}

}  // namespace

int OSlaunchProcess(const char* commandLine, int flags) {
    (void)flags;
    if (!commandLine) return -1;
    // The words are split before the fork, so that the child does nothing but exec.
    std::vector<std::string> words;
    if (!_OSsplitCommand(commandLine, &words)) return -1;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setpgid(0, getpid());
        _OSchildDefaults();
        // The child never runs the parent's cleanup procedures or flushes its stdio buffers: it ends with
        // _exit, status 127 when the program could not be executed.
        if (words.empty()) _exit(0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return (int)pid;
}

int OSlaunchProcessAndWait(const char* commandLine) {
    if (!commandLine) return -1;
    int status = system(commandLine);
    if (status == -1) return -1;
    return (status >> 8) & 0xff;
}

// ---------------------------------------------------------------------------------------------------------
// Watched children

struct _OsChild {
    pid_t pid = -1;
    int errFd = -1;        // the child's standard error: an unlinked temporary file
    bool ended = false;
    int status = 0;        // the wait status, once ended
    int waitError = 0;     // errno of a wait that failed
    std::string message;   // the child's standard error, once ended
};

namespace {

// The longest part of a child's own message that a report quotes (its end: the last lines say why).
const size_t _OS_CHILD_MESSAGE_MAX = 300;

// The end of what the child wrote on its standard error, on one line.
std::string _OSreadMessage(int fd) {
    std::string text;
    off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return text;
    off_t from = size > 4096 ? size - 4096 : 0;
    text.resize((size_t)(size - from));
    ssize_t n = pread(fd, &text[0], text.size(), from);
    text.resize(n > 0 ? (size_t)n : 0);
    while (!text.empty() && isspace((unsigned char)text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && isspace((unsigned char)text[start])) start++;
    text.erase(0, start);
    for (char& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    if (text.size() > _OS_CHILD_MESSAGE_MAX) {
        // Cut at a character boundary of UTF-8 text.
        size_t cut = text.size() - _OS_CHILD_MESSAGE_MAX;
        while (cut < text.size() && ((unsigned char)text[cut] & 0xc0) == 0x80) cut++;
        text = "..." + text.substr(cut);
    }
    return text;
}

// Makes the child's standard-error file and a close-on-exec pipe, and forks. On a failure nothing is left
// open, errno tells why and the answer is -1; otherwise fork's answer, with both ends open on both sides.
pid_t _OSforkWithPipe(int* errFd, int fds[2]) {
    *errFd = OStempFile();
    if (*errFd < 0) return -1;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int saved = errno;
        close(*errFd);
        errno = saved;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close(fds[0]);
        close(fds[1]);
        close(*errFd);
        errno = saved;
    }
    return pid;
}

}  // namespace

int OStempFile(void) {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tavorin-XXXXXX";
    int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0 && dir && *dir) {
        pattern = "/tmp/tavorin-XXXXXX";
        fd = mkostemp(&pattern[0], O_CLOEXEC);
    }
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

_OsChild* OSchildRun(const char* commandLine, int input) {
    if (!commandLine || input < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int errFd = OStempFile();
    if (errFd < 0) return nullptr;
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close(errFd);
        errno = saved;
        return nullptr;
    }
    if (pid == 0) {
        setpgid(0, 0);
        _OSchildDefaults();
        if (dup2(input, 0) < 0 || dup2(errFd, 2) < 0) _exit(127);
        execl("/bin/sh", "sh", "-c", commandLine, (char*)nullptr);
        _exit(127);
    }
    // Set on both sides, so that the group exists whichever runs first.
    setpgid(pid, pid);
    _OsChild* child = new _OsChild;
    child->pid = pid;
    child->errFd = errFd;
    return child;
}

_OsChild* OSchildLaunch(const char* commandLine) {
    if (!commandLine) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<std::string> words;
    if (!_OSsplitCommand(commandLine, &words)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (words.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // The exec's own error comes back through a pipe that a successful exec closes.
    int errFd, report[2];
    pid_t pid = _OSforkWithPipe(&errFd, report);
    if (pid < 0) return nullptr;
    if (pid == 0) {
        setpgid(0, getpid());
        _OSchildDefaults();
        int failure = 0;
        if (dup2(errFd, 2) < 0) {
            failure = errno;
        } else {
            execvp(argv[0], argv.data());
            failure = errno;
        }
        ssize_t w = write(report[1], &failure, sizeof failure);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    int failure = 0;
    ssize_t n;
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    _OsChild* child = new _OsChild;
    child->pid = pid;
    child->errFd = errFd;
    if (n == (ssize_t)sizeof failure) {
        OSchildEnded(child, 1);
        OSchildFree(child);
        errno = failure ? failure : ENOEXEC;
        return nullptr;
    }
    return child;
}

int OSchildPid(const _OsChild* child) { return child ? (int)child->pid : -1; }

int OSchildEnded(_OsChild* child, int wait) {
    if (!child) return -1;
    if (child->ended) return child->waitError ? -1 : 1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child->pid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    child->ended = true;
    if (r < 0) {
        child->waitError = errno;
    } else {
        child->status = status;
    }
    if (child->errFd >= 0) {
        child->message = _OSreadMessage(child->errFd);
        close(child->errFd);
        child->errFd = -1;
    }
    return child->waitError ? -1 : 1;
}

int OSchildFailed(const _OsChild* child, char* reason, size_t size) {
    if (reason && size) reason[0] = 0;
    if (!child || !child->ended) return 0;
    std::string why;
    if (child->waitError) {
        why = std::string("its end could not be waited for: ") + strerror(child->waitError);
    } else if (WIFSIGNALED(child->status)) {
        int sig = WTERMSIG(child->status);
        const char* name = strsignal(sig);
        why = "ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
    } else if (WIFEXITED(child->status) && WEXITSTATUS(child->status) != 0) {
        why = "exit status " + std::to_string(WEXITSTATUS(child->status));
    } else {
        return 0;
    }
    if (!child->message.empty()) why += ": " + child->message;
    if (reason && size) snprintf(reason, size, "%s", why.c_str());
    return 1;
}

void OSchildFree(_OsChild* child) {
    if (!child) return;
    if (child->errFd >= 0) close(child->errFd);
    delete child;
}

void OSsleep(int seconds, int milliseconds) {
    if (seconds > 0) sleep((unsigned)seconds);
    if (milliseconds >= 1) OSmsleep(milliseconds);
}

void OSmsleep(int milliseconds) {
    if (milliseconds <= 0) return;
    // Busy waiting on the processor clock, in microsecond ticks.
    clock_t start = clock();
    clock_t ticks = (clock_t)milliseconds * (CLOCKS_PER_SEC / 1000);
    while (clock() - start < ticks) {
    }
}

int OSgetopt(int argc, char* const argv[], const char* options) { return getopt(argc, argv, options); }

// ---------------------------------------------------------------------------------------------------------
// Limits, loading, mathematics, sorting, identification

long OSgetMaxFds(void) { return sysconf(_SC_OPEN_MAX); }
long OSgetMaxVm(void) { return 25165824L; }
long OSgetMaxRam(void) { return 12582912L; }

void* OSdlopen(const char* path) { return path ? dlopen(path, RTLD_NOW) : nullptr; }
void* OSdlsym(void* handle, const char* name) { return (handle && name) ? dlsym(handle, name) : nullptr; }
int OSdlclose(void* handle) { return handle ? dlclose(handle) : -1; }
const char* OSdlerror(void) {
    const char* e = dlerror();
    return e ? e : "";
}

double OSfloor(double x) { return floor(x); }
double OSceil(double x) { return ceil(x); }
double OSlog(double x) { return log(x); }
void OSsrand(unsigned int seed) { srand(seed); }
int OSrand(void) { return rand(); }

void OSqsort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    if (items && count > 1) qsort(items, count, size, compare);
}

void* OSbsearch(const void* key, const void* items, size_t count, size_t size,
                int (*compare)(const void*, const void*)) {
    if (!items || !count) return nullptr;
    return bsearch(key, items, count, size, compare);
}

const char* OSgetPlatform(void) { return "unix"; }

const char* OSgetBuildPlatform(void) {
#if defined(__linux__)
    return "Linux";
#else
    return "unix";
#endif
}

const char* OSgetBuildDate(void) { return __DATE__; }

long OSgetIssueNumber(long n) { return TAVORIN_ISSUE_NUMBER - n; }
