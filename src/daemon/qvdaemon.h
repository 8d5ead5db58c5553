// The daemon's listening half: ports, the accept loop and the launch of one engine per connection.
#ifndef TAVORIN_DAEMON_QVDAEMON_H
#define TAVORIN_DAEMON_QVDAEMON_H

#define QVD_MAX_PORTS 64
#define QVD_CONFIG_DIR_SIZE 1024
// Engines running at once: MERO_MAXENGINES, this many when it is not configured, at most the limit.
#define QVD_DEFAULT_MAX_ENGINES 256
#define QVD_MAX_ENGINES_LIMIT 65536

// Port table: indexed by listening descriptor, the TCP port it listens on (0 for none).
extern int QvdPortTable[QVD_MAX_PORTS];
extern int QvdListeningCount;
extern int QvdCurrentDescriptor;
extern char QvdEnginePath[QVD_CONFIG_DIR_SIZE];
extern char QvdConfigDir[QVD_CONFIG_DIR_SIZE];

// Opens a listening socket on the port (any local address); the descriptor, or -1 after printing why.
int QvdListenOnPort(int port);
// Opens every port of a "-p" list; 1, or 0 after printing why. The text is cut apart in place.
int QvdSetPortsFromArg(char *list);
// Records an opened port in the port table and makes it current.
void QvdRecordPort(int fd, int port);
// Sets the bound on engines running at once from the MERO_MAXENGINES text (null: the default); 0 when the
// text is not a number from 1 to QVD_MAX_ENGINES_LIMIT.
int QvdSetEngineLimit(const char *text);
// Engines started and not yet reaped.
int QvdRunningEngines(void);
// Installs the SIGCHLD reaper.
void QvdInstallReaper(void);
// Accepts connections forever and starts the engine for each.
[[noreturn]] void QvdServerMainLoop(void);

#endif
