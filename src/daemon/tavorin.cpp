// tavorin: the HTTP daemon. Listens on its ports and starts the request engine for every connection.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "base/os.h"
#include "daemon/qvdaemon.h"
#include "daemon/qvdannounce.h"
#include "gateway/qvconfig.h"
#include "gateway/qvexcept.h"
#include "gateway/qvfdset.h"
#include "gateway/qvlog.h"

namespace {

const char kConfigFile[] = "tavorin.cfg";

// Prints the usage text; "--help" asks for it on standard output and ends with status 0, a wrong command
// line gets it on standard error and status 1.
[[noreturn]] void _QvdUsage(const char *program, int status = 1)
{
    FILE *out = status == 0 ? stdout : stderr;
    fprintf(out, "Usage: %s [-d] [-c config-dir] [-p port1[,port2[,...]]]\r\n", program);
    fprintf(out, "where: -d           - stays in the foreground, attached to the terminal.\r\n");
    fprintf(out, "       -c config-dir - sets the directory where the main configuration\r\n");
    fprintf(out, "                       files are located.\r\n");
    fprintf(out, "       -p portN      - opens a TCP/IP port on which the server will\r\n");
    fprintf(out, "                       listen for HTTP requests. Multiple ports may be\r\n");
    fprintf(out, "                       specified as in:  -p 8000,8001,8002 .\r\n");
    exit(status);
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
        QvdStartAnnouncement();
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

// Keys already named (upper case), so that each is named once in the daemon's life.
std::set<std::string> _qvdNamedKeys;

// Whether the error log is a file of its own: without its switch, the error log's lines go to standard
// error, where a line already said there would stand twice.
bool _QvdErrorLogIsFile(void)
{
    const char *errorLog = QvlCfgLookup("MERO_ERRORLOG");
    return errorLog && (strcasecmp(errorLog, "ON") == 0 || strcasecmp(errorLog, "TOTAL") == 0);
}

// Names a MERO_ key of the configuration that nothing reads, on standard error and in the error log: a
// misspelt key (a password file, a host list) would otherwise leave its setting off in silence. Each key
// once.
void _QvdReportUnknownKey(const char *key, void *)
{
    std::string name = key;
    for (char &c : name)
        c = (char)toupper((unsigned char)c);
    if (!_qvdNamedKeys.insert(name).second)
        return;
    char line[1400];
    snprintf(line, sizeof line, "%s/%s: %s is not a configuration key; it is ignored", QvdConfigDir, kConfigFile,
             key);
    fprintf(stderr, "tavorin: %s\n", line);
    if (_QvdErrorLogIsFile())
        QvlLogWarning(line);
}

// Names a log path that is set while its switch is off, on standard error and, when it is a file, in the
// error log: a configuration that names MERO_ACCESSLOGPATH without MERO_ACCESSLOG = ON writes no log file,
// and its keeper would learn it only from a log that never appears.
void _QvdReportLogSwitches(void)
{
    struct Log {
        const char *pathKey, *switchKey, *values, *without;
    } logs[] = {
        {"MERO_ACCESSLOGPATH", "MERO_ACCESSLOG", "ON", "no access log is written"},
        {"MERO_ERRORLOGPATH", "MERO_ERRORLOG", "ON or TOTAL", "the error log goes to standard error"},
    };
    bool errorLogFile = _QvdErrorLogIsFile();
    for (const Log &log : logs) {
        const char *path = QvlCfgLookup(log.pathKey);
        const char *value = QvlCfgLookup(log.switchKey);
        bool on = value && (strcasecmp(value, "ON") == 0 ||
                            (strcmp(log.switchKey, "MERO_ERRORLOG") == 0 && strcasecmp(value, "TOTAL") == 0));
        if (!path || on)
            continue;
        char line[1400];
        snprintf(line, sizeof line, "%s/%s: %s is set but %s is not %s: %s", QvdConfigDir, kConfigFile,
                 log.pathKey, log.switchKey, log.values, log.without);
        fprintf(stderr, "tavorin: %s\n", line);
        if (errorLogFile)
            QvlLogWarning(line);
    }
}

// What tavorin.cfg looked like when its keys were last checked.
struct stat _qvdConfigSeen;
bool _qvdConfigSeenValid = false;

// A change of mode or owner counts too (its change time moves): a file made unreadable is looked at again.
bool _QvdSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The reason tavorin.cfg could not be read at the last look (0 when it could): named once in the error
// log, until it can be read again. The engines read it for every request and fail on it too, and their
// own line goes to standard error, which a detached daemon does not have.
int _qvdConfigUnreadable = 0;

void _QvdNameUnreadableConfig(const char *path, int error)
{
    if (error == _qvdConfigUnreadable)
        return;
    _qvdConfigUnreadable = error;
    char line[1400];
    snprintf(line, sizeof line, "Cannot open %s: %s; the engines cannot read it either", path,
             error == EINVAL ? "it is not a regular file" : strerror(error));
    QvlLogError(line);
}

// Records how tavorin.cfg looks now; true when it differs from the last look.
bool _QvdConfigChanged(void)
{
    char path[QVD_CONFIG_DIR_SIZE + sizeof kConfigFile + 1];
    snprintf(path, sizeof path, "%s/%s", QvdConfigDir, kConfigFile);
    struct stat now;
    if (stat(path, &now) != 0) {
        _QvdNameUnreadableConfig(path, errno);
        _qvdConfigSeenValid = false;
        return false;
    }
    bool changed = !_qvdConfigSeenValid || !_QvdSameFile(now, _qvdConfigSeen);
    _qvdConfigSeen = now;
    _qvdConfigSeenValid = true;
    return changed;
}

} // namespace

void QvdCheckConfigKeys(void)
{
    if (!_QvdConfigChanged())
        return;
    char path[QVD_CONFIG_DIR_SIZE + sizeof kConfigFile + 1];
    snprintf(path, sizeof path, "%s/%s", QvdConfigDir, kConfigFile);
    if (QvlCfgForEachUnknownKeyInFile(path, _QvdReportUnknownKey, nullptr))
        _qvdConfigUnreadable = 0;
    else
        _QvdNameUnreadableConfig(path, errno);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0)
            _QvdUsage(argv[0], 0);
        if (strcmp(argv[i], "--") == 0)
            break;
    }
    // A closed pipe or the file size limit fails the write (an error-log line is lost), never ends the
    // daemon; the engines get both signals back at their default.
    OSinitSignals();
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
        case 'p': {
            int opened = QvdSetPortsFromArg(optarg);
            if (opened == 0)
                _QvdUsage(argv[0]);
            if (opened < 0)
                return 1;
            break;
        }
        default:
            _QvdUsage(argv[0]);
        }
    }
    if (optind < argc)
        _QvdUsage(argv[0]);

    // Set once the daemon serves: an exception before that is a failed start-up.
    static volatile bool serving = false;
    if (setjmp(QvlExceptionHandlerBuffer) != 0) {
        QvlLogInfo("Tavorin ended.");
        if (!serving) {
            // A configuration that cannot be read stops the start with its file and line and a failure
            // status, not with the place in the code that noticed it.
            const char *why = QvlCfgLastError();
            fprintf(stderr, "tavorin: %s\n", *why ? why : "start-up failed.");
            QvlCfgShutdown();
            return 1;
        }
        QvlCfgShutdown();
        return 0;
    }
    QvlExceptionHandlerSet = 1;

    if (!QvlCfgInitialise(1, QvdConfigDir)) {
        fprintf(stderr, "FATAL: Can't find config file %s in directory %s!\r\n", kConfigFile, QvdConfigDir);
        return -1;
    }
    QvlCfgForEachUnknownKey(_QvdReportUnknownKey, nullptr);
    _QvdReportLogSwitches();
    _QvdConfigChanged();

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
    // An engine that cannot be started is found now, not by every request getting an empty reply.
    struct stat engineStatus;
    if (stat(QvdEnginePath, &engineStatus) != 0 || access(QvdEnginePath, X_OK) != 0) {
        fprintf(stderr, "tavorin: MERO_ENGINE %s: %s\n", QvdEnginePath, strerror(errno));
        return -1;
    }
    if (!S_ISREG(engineStatus.st_mode)) {
        fprintf(stderr, "tavorin: MERO_ENGINE %s: not a program file\n", QvdEnginePath);
        return -1;
    }
    if (!QvdSetEngineLimit(QvlCfgLookup("MERO_MAXENGINES"))) {
        fprintf(stderr, "tavorin: MERO_MAXENGINES must be a number from 1 to %d\n", QVD_MAX_ENGINES_LIMIT);
        return -1;
    }

    if (!QvdSetLaunchMethod(getenv("TAVORIN_BENCH_LAUNCH"))) {
        fprintf(stderr, "tavorin: TAVORIN_BENCH_LAUNCH must be fork, vfork or spawn\n");
        return -1;
    }

    QvlLogInfo("Tavorin started.");
    // The engines write the access log; one that cannot be opened is named here, on the terminal, with
    // its reason, while someone still reads it (the error log was tried by the line above).
    QvlLogOpenAccessLog();
    QvlLogCloseAccessLog();
    QvdReportListening();
    if (!debug)
        _QvdDaemonise();
    serving = true;
    QvdInstallReaper();
    QvdServerMainLoop();
}
