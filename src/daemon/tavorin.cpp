// tavorin: the HTTP daemon. Listens on its ports and starts the request engine for every connection.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "daemon/qvdaemon.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfdset.h"
#include "gateway/qvlog.h"

namespace {

const char kConfigFile[] = "tavorin.cfg";

[[noreturn]] void _QvdUsage(const char *program)
{
    fprintf(stderr, "Usage: %s [-c config-dir] [-p port1[,port2[,...]]]\r\n", program);
    fprintf(stderr, "where: -c config-dir - sets the directory where the main configuration\r\n");
    fprintf(stderr, "                       files are located.\r\n");
    fprintf(stderr, "       -p portN      - opens a TCP/IP port on which the server will\r\n");
    fprintf(stderr, "                       listen for HTTP requests. Multiple ports may be\r\n");
    fprintf(stderr, "                       specified as in:  -p 8000,8001,8002 .\r\n");
    exit(1);
}

// Takes the "-c" text: at most 1013 characters, and a path that names the configuration file itself
// names its directory.
void _QvdSetConfigDir(const char *text)
{
    size_t limit = QVD_CONFIG_DIR_SIZE - sizeof kConfigFile + 1;
    snprintf(QvdConfigDir, limit + 1, "%s", text);
    size_t n = strlen(QvdConfigDir);
    size_t nameLength = sizeof kConfigFile - 1;
    if (n > nameLength && strcmp(QvdConfigDir + n - nameLength, kConfigFile) == 0)
        QvdConfigDir[n - nameLength] = '\0';
}

// Points the standard descriptors at "/" opened read-only, so that nothing reaches a terminal.
void _QvdDetachStandardDescriptors(void)
{
    close(0);
    int fd = open("/", O_RDONLY);
    if (fd >= 0 && fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    dup2(0, 1);
    dup2(0, 2);
}

void _QvdDaemonise(void)
{
    fprintf(stderr, "Launching Tavorin daemon...");
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("Daemon fork failed");
        return;
    }
    if (pid > 0) {
        fprintf(stderr, "done.\r\n");
        // Seam: the directory-service announcement process is forked here once announcements exist; it
        // is sent only to a configured endpoint and must not keep the listening sockets.
        exit(0);
    }
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    _QvdDetachStandardDescriptors();
    setsid();
}

// Reads a port number from the configuration: the whole text must be a number from 1 to 65535.
long _QvdConfiguredPort(const char *text)
{
    if (!text)
        return 80;
    char *end = nullptr;
    errno = 0;
    long port = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return -1;
    return port;
}

} // namespace

int main(int argc, char **argv)
{
    fprintf(stderr, "Tavorin v1.0 (released 2026-12-12)\n");
    QvlUtilInitFDSet(QVL_SELECT_READ);
    memset(QvdPortTable, 0, sizeof QvdPortTable);
    snprintf(QvdConfigDir, sizeof QvdConfigDir, "%s", "../data/config");
    QvlLogSetMyName(argv[0]);

    bool debug = false;
    int option;
    while ((option = getopt(argc, argv, "dc:p:")) != -1) {
        switch (option) {
        case 'd':
            debug = true;
            break;
        case 'c':
            _QvdSetConfigDir(optarg);
            break;
        case 'p':
            if (!QvdSetPortsFromArg(optarg))
                _QvdUsage(argv[0]);
            break;
        default:
            _QvdUsage(argv[0]);
        }
    }
    if (optind < argc)
        _QvdUsage(argv[0]);

    if (setjmp(QvlExceptionHandlerBuffer) != 0) {
        QvlLogInfo("Tavorin ended.\n");
        QvlCfgShutdown();
        return 0;
    }
    QvlExceptionHandlerSet = 1;

    if (!QvlCfgInitialise(1, QvdConfigDir)) {
        fprintf(stderr, "FATAL: Can't find config file %s in directory %s!\r\n", kConfigFile, QvdConfigDir);
        return -1;
    }

    if (QvdListeningCount == 0) {
        long port = _QvdConfiguredPort(QvlCfgLookup("MERO_PORT"));
        if (port < 1 || port > 65535) {
            fprintf(stderr, "tavorin: MERO_PORT must be a port number from 1 to 65535\n");
            return -1;
        }
        int fd = QvdListenOnPort((int)port);
        if (fd < 0)
            return -1;
        QvdRecordPort(fd, (int)port);
    }

    const char *engine = QvlCfgLookup("MERO_ENGINE");
    if (!engine) {
        fprintf(stderr, "MERO_ENGINE not specified in configuration file.\n");
        return -1;
    }
    snprintf(QvdEnginePath, sizeof QvdEnginePath, "%s", engine);

    QvlLogInfo("Tavorin started.\n");
    if (!debug)
        _QvdDaemonise();
    QvdInstallReaper();
    QvdServerMainLoop();
}
