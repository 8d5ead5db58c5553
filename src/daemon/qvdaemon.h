// The daemon's listening half: ports, the accept loop and the launch of one engine per connection.
//
// Choices made here:
// - Ports listen with the system's largest queue (SOMAXCONN), not a queue of 5: with 5, a burst of clients
//   overflowed it and the dropped ones retried their connection seconds later.
// - At most MERO_MAXENGINES engines (default QVD_DEFAULT_MAX_ENGINES) run at once; while that many run the
//   daemon does not accept, and new connections wait in the kernel's queue.
// - The engine is started with fork+exec: the connection as its descriptor, the listening sockets closed
//   (close-on-exec), SIGCHLD at its default and the signal mask the daemon had before it held SIGCHLD. A
//   start that fails is reported ("tavorin: execl") and logged ("Unable to execute engine."), and the
//   child ends with status 127, leaving the connection closed without an answer. posix_spawn was asked
//   for, but measured side by side on loopback (bench/serve) it was several times slower than fork+exec:
//   like vfork it holds the daemon until the child has exec'd, so engine starts queue one behind the
//   other, whereas after fork the daemon accepts the next connection at once. vfork and posix_spawn stay
//   selectable by TAVORIN_BENCH_LAUNCH for that measurement.
// - Start-up refuses a configuration that cannot be read (naming the file and line) with status 1, and an
//   engine program that is missing or not executable with status -1; "--help" prints the usage and
//   succeeds. The usage follows only a wrong command line: a port of "-p" that cannot be opened prints
//   its reason alone (status 1). "listening on port N" is said for every port once start-up has passed
//   all its checks, not while "-p" opens the ports before the configuration has been read.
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
// Opens every port of a "-p" list; 1, or after printing why 0 for a list that is not one of port numbers
// (a usage error) and -1 for a port that cannot be opened. The text is cut apart in place.
int QvdSetPortsFromArg(char *list);
// Prints "tavorin: listening on port N" to standard error for every port opened, once the daemon has
// passed its start-up checks and is about to serve.
void QvdReportListening(void);
// Records an opened port in the port table and makes it current.
void QvdRecordPort(int fd, int port);
// Sets the bound on engines running at once from the MERO_MAXENGINES text (null: the default); 0 when the
// text is not a number from 1 to QVD_MAX_ENGINES_LIMIT.
int QvdSetEngineLimit(const char *text);
// Engines started and not yet reaped.
int QvdRunningEngines(void);
// Chooses how engines start: "spawn" (posix_spawn, also for null or empty), "fork" or "vfork"; 0 for another
// name.
int QvdSetLaunchMethod(const char *name);
// Installs the SIGCHLD reaper.
void QvdInstallReaper(void);
// The engines read tavorin.cfg for every request: when it has changed since the daemon last looked, names
// (once each, on standard error and in the error log) the MERO_ keys of it that nothing reads. Called for
// every connection; costs one stat while the file is unchanged.
void QvdCheckConfigKeys(void);
// Accepts connections forever and starts the engine for each.
[[noreturn]] void QvdServerMainLoop(void);

#endif
