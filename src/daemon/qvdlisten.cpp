#include "daemon/qvdaemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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
    if (listen(fd, 5) != 0) {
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
            fprintf(stderr, "tavorin: port number %ld out of range 1 - 65535\n", port);
            if (counted)
                QvlUtilBackupFDSet(QVL_SELECT_READ);
            return 0;
        }
        int fd = QvdListenOnPort((int)port);
        if (fd < 0) {
            if (counted)
                QvlUtilBackupFDSet(QVL_SELECT_READ);
            return 0;
        }
        fprintf(stderr, "tavorin: listening on port %d\r\n", (int)port);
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

// Collects every ended child without blocking. Installed with sigaction, so it stays installed.
static void _QvdReaper(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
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

static void _QvdLaunchEngine(int connection)
{
    char descriptorText[16], portText[16];
    snprintf(descriptorText, sizeof descriptorText, "%d", connection);
    snprintf(portText, sizeof portText, "%d", QvdPortTable[QvdCurrentDescriptor]);

    sigset_t hold, previous;
    sigemptyset(&hold);
    sigaddset(&hold, SIGCHLD);
    sigprocmask(SIG_BLOCK, &hold, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        // The engine starts with default SIGCHLD handling and the signal mask the daemon had before.
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execl(QvdEnginePath, "tavorin-engine", descriptorText, portText, QvdConfigDir, (char *)nullptr);
        perror("tavorin: execl");
        QvlLogError("Unable to execute engine.");
        _exit(127);
    }
    if (pid < 0) {
        perror("tavorin: fork");
        QvlLogError("Unable to fork (not enough virtual memory available?)");
    }
    close(connection);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void QvdServerMainLoop(void)
{
    for (;;) {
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
        _QvdLaunchEngine(connection);
    }
}
