#include "daemon/qvdaemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gateway/qvfdset.h"
#include "gateway/qvlog.h"

int QvdPortTable[QVD_MAX_PORTS];
int QvdListeningCount = 0;
int QvdCurrentDescriptor = -1;
char QvdEnginePath[QVD_CONFIG_DIR_SIZE];
char QvdConfigDir[QVD_CONFIG_DIR_SIZE];

// Engines started and not yet reaped; changed by the loop with SIGCHLD held and by the reaper.
static volatile sig_atomic_t _qvdRunning = 0;
static int _qvdMaxEngines = QVD_DEFAULT_MAX_ENGINES;

int QvdSetEngineLimit(const char *text)
{
    if (!text) {
        _qvdMaxEngines = QVD_DEFAULT_MAX_ENGINES;
        return 1;
    }
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < 1 || n > QVD_MAX_ENGINES_LIMIT)
        return 0;
    _qvdMaxEngines = (int)n;
    return 1;
}

int QvdRunningEngines(void) { return (int)_qvdRunning; }

static void _QvdPortError(const char *step, int port)
{
    char text[64];
    snprintf(text, sizeof text, "port %d: %s", port, step);
    perror(text);
}

int QvdListenOnPort(int port)
{
    // Listening sockets are close-on-exec: neither the engine nor a CGI script inherits them.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        _QvdPortError("socket", port);
        return -1;
    }
    // The port table is indexed by descriptor: a descriptor beyond it (or beyond a select set) is refused.
    if (fd >= QVD_MAX_PORTS || fd >= FD_SETSIZE) {
        close(fd);
        errno = EMFILE;
        _QvdPortError("socket", port);
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((unsigned short)port);
    if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        _QvdPortError("bind", port);
        close(fd);
        return -1;
    }
    // The system's largest queue: a burst of clients waits in the kernel instead of having its
    // connection attempts dropped and retried seconds later.
    if (listen(fd, SOMAXCONN) != 0) {
        _QvdPortError("listen", port);
        close(fd);
        return -1;
    }
    if (QvlUtilAddFDToSet(fd, QVL_SELECT_READ) < 0) {
        close(fd);
        errno = EMFILE;
        _QvdPortError("socket", port);
        return -1;
    }
    return fd;
}

void QvdRecordPort(int fd, int port)
{
    QvdPortTable[fd] = port;
    QvdCurrentDescriptor = fd;
    ++QvdListeningCount;
}

int QvdSetPortsFromArg(char *list)
{
    for (const char *p = list; *p; ++p) {
        if (!(*p >= '0' && *p <= '9') && *p != ',') {
            fprintf(stderr, "tavorin: invalid port number\n");
            return 0;
        }
    }
    int counted = 0;
    char *piece = list;
    while (*piece || piece == list) {
        char *comma = strchr(piece, ',');
        if (comma)
            *comma = '\0';
        long port = 0;
        for (const char *d = piece; *d; ++d) {
            port = port * 10 + (*d - '0');
            if (port > 65535)
                break;
        }
        if (port < 1 || port > 65535) {
            // The message names the value as it was given, however long.
            fprintf(stderr, "tavorin: port number %s out of range 1 - 65535\n", *piece ? piece : "0");
            if (counted)
                QvlUtilBackupFDSet(QVL_SELECT_READ);
            return 0;
        }
        int fd = QvdListenOnPort((int)port);
        if (fd < 0) {
            if (counted)
                QvlUtilBackupFDSet(QVL_SELECT_READ);
            return -1;
        }
        QvdRecordPort(fd, (int)port);
        ++counted;
        // A single comma at the very end ends the list.
        if (!comma || comma[1] == '\0')
            break;
        piece = comma + 1;
    }
    if (counted)
        QvlUtilBackupFDSet(QVL_SELECT_READ);
    return 1;
}

void QvdReportListening(void)
{
    // Descriptors are handed out lowest first, so the table's order is the order the ports were opened in.
    for (int fd = 0; fd < QVD_MAX_PORTS; ++fd) {
        if (QvdPortTable[fd] != 0)
            fprintf(stderr, "tavorin: listening on port %d\r\n", QvdPortTable[fd]);
    }
}

// Collects every ended child without blocking. Installed with sigaction, so it stays installed.
static void _QvdReaper(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
        if (_qvdRunning > 0)
            _qvdRunning = _qvdRunning - 1;
    }
    errno = saved;
}

void QvdInstallReaper(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = _QvdReaper;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

// How engines are started. posix_spawn is the default: it starts the child in the daemon's own memory
// (glibc's clone with CLONE_VM and CLONE_VFORK, on a stack of its own, every signal blocked in the child
// until the exec), so no page table is copied and no page of the daemon is made copy-on-write, and the
// engine's exec has no copy of the daemon to tear down. A fork instead copies the page tables and leaves
// the daemon's next writes to fault their pages back in, which on a busy or virtual machine costs more
// than the whole wait for the child's exec; the serving benchmark measured posix_spawn at 1.4-1.8x the
// requests per second of fork. The daemon is held only until the child has exec'd, and a failed exec is
// reported to the daemon as the call's result. TAVORIN_BENCH_LAUNCH ("spawn", "fork" or "vfork") picks
// another way so that bench/serve can measure them side by side.
enum class Launch { Fork, VFork, Spawn };
static Launch _qvdLaunch = Launch::Spawn;

int QvdSetLaunchMethod(const char *name)
{
    if (!name || !*name || strcmp(name, "spawn") == 0)
        _qvdLaunch = Launch::Spawn;
    else if (strcmp(name, "fork") == 0)
        _qvdLaunch = Launch::Fork;
    else if (strcmp(name, "vfork") == 0)
        _qvdLaunch = Launch::VFork;
    else
        return 0;
    return 1;
}

static void _QvdReportLaunchFailure(int failure)
{
    errno = failure;
    perror("tavorin: execl");
    QvlLogError(failure == ENOMEM || failure == EAGAIN ? "Unable to fork (not enough virtual memory available?)"
                                                        : "Unable to execute engine.");
}

// Starts the engine for a connection. The engine gets the connection as its descriptor (accepted without
// close-on-exec), not the listening sockets (close-on-exec), default SIGCHLD handling, SIGPIPE and SIGXFSZ
// back at their default (the daemon ignores them; an engine sets its own), and the signal mask the daemon
// had before it held SIGCHLD. A start that fails is reported ("tavorin: execl") and logged, and
// the connection is closed without an answer, as a child ending with status 127 leaves it.
static void _QvdLaunchEngine(int connection)
{
    char descriptorText[16], portText[16];
    snprintf(descriptorText, sizeof descriptorText, "%d", connection);
    snprintf(portText, sizeof portText, "%d", QvdPortTable[QvdCurrentDescriptor]);
    char engineName[] = "tavorin-engine";
    char *const arguments[] = {engineName, descriptorText, portText, QvdConfigDir, nullptr};

    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGCHLD);
    sigprocmask(SIG_BLOCK, &hold, &previous);

    pid_t pid = -1;
    if (_qvdLaunch == Launch::Fork) {
        pid = fork();
        if (pid == 0) {
            // The reaper is replaced by the default at exec (a caught signal always is); SIGCHLD is held
            // until then, so it cannot run here.
            signal(SIGPIPE, SIG_DFL);
            signal(SIGXFSZ, SIG_DFL);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            execv(QvdEnginePath, arguments);
            int failure = errno;
            _QvdReportLaunchFailure(failure);
            _exit(127);
        }
        if (pid < 0)
            _QvdReportLaunchFailure(errno);
    } else if (_qvdLaunch == Launch::VFork) {
        // The child shares the daemon's memory until exec: it only sets its mask, execs, or records why
        // it could not and leaves with 127; the daemon reports the failure.
        static volatile int childFailure;
        childFailure = 0;
        pid = vfork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            signal(SIGXFSZ, SIG_DFL);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            execv(QvdEnginePath, arguments);
            childFailure = errno;
            _exit(127);
        }
        if (pid < 0)
            _QvdReportLaunchFailure(errno);
        else if (childFailure != 0)
            _QvdReportLaunchFailure(childFailure);
    } else {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGCHLD);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &previous);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        int failure = posix_spawn(&pid, QvdEnginePath, nullptr, &attributes, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        if (failure != 0) {
            pid = -1;
            _QvdReportLaunchFailure(failure);
        }
    }
    // A vfork child that could not exec has ended already and counts as started until it is reaped.
    if (pid > 0)
        _qvdRunning = _qvdRunning + 1;
    close(connection);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// While the bound on running engines is reached, waits for one to end; new connections meanwhile wait in
// the kernel's queue.
static void _QvdWaitForEngineSlot(void)
{
    // Only this loop raises the count, so a count below the bound stays below it: no need to hold SIGCHLD.
    if (_qvdRunning < _qvdMaxEngines)
        return;
    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGCHLD);
    sigprocmask(SIG_BLOCK, &hold, &previous);
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGCHLD);
    while (_qvdRunning >= _qvdMaxEngines)
        sigsuspend(&waiting);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void QvdServerMainLoop(void)
{
    for (;;) {
        _QvdWaitForEngineSlot();
        if (QvdListeningCount > 1) {
            QvlUtilRestoreFDSet(QVL_SELECT_READ);
            int ready;
            while ((ready = QvlUtilSelect()) < 0 && errno == EINTR) {
                // An interrupted wait leaves the sets undefined: wait again on the full set.
                QvlUtilRestoreFDSet(QVL_SELECT_READ);
            }
            if (ready < 0) {
                perror("tavorin: select");
                QvlLogFatal("SELECT FAILED! BAILING OUT!");
                exit(ready);
            }
            int fd = QvlUtilGetFD();
            if (fd < 0)
                continue;
            QvdCurrentDescriptor = fd;
        }
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        int connection = accept(QvdCurrentDescriptor, (struct sockaddr *)&peer, &length);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            QvlLogError("Accept failed!! Sleeping...");
            sleep(5);
            continue;
        }
        QvdCheckConfigKeys();
        _QvdLaunchEngine(connection);
    }
}
