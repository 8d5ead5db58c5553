// The daemon's announcement to a directory service of registered servers.
//
// When the daemon detaches, a separate process sends, for every listening port, one request
//   POST /KESTRILON HTTP/1.0, User-Agent "Tavorin/1.0", Content-type text/plain,
// whose body is the three lines "MERO_HOST: <host>", "MERO_PORT: <port>" and "MERO_ADMINISTRATOR: <admin>".
// The body last sent for a port is kept in "<config dir>/.velreg_<port>", and a port is announced again
// only when its body has changed, so restarting an unchanged server sends nothing.
//
// Opt-in: the announcement goes only to the endpoint configured as MERO_KESTRILONSERVER ("host" or
// "host:port", port 80 when none is given; "[address]:port" for an IPv6 address). There is no built-in
// endpoint: without the key nothing is ever sent, and MERO_KESTRILONREG = OFF (any case) or the daemon's
// "-d" option turn it off as well.
//
// A request that would not fit QVD_ANNOUNCE_BUFFER bytes (very long MERO_HOST or MERO_ADMINISTRATOR) is
// not sent. Every failure ends that port's announcement silently and leaves its stored text unchanged, so
// the next start tries again. Each port's announcement is bounded by an alarm of QVD_ANNOUNCE_ALARM
// seconds, which ends the process.
#ifndef TAVORIN_DAEMON_QVDANNOUNCE_H
#define TAVORIN_DAEMON_QVDANNOUNCE_H

#include <sys/socket.h>

#define QVD_ANNOUNCE_BUFFER 8192
#define QVD_ANNOUNCE_ALARM 600
// Connection attempts, with pauses of 1, 2, 4 ... 128 seconds after the failed ones.
#define QVD_CONNECT_ATTEMPTS 8

// Called by the start-up's parent just before it exits: forks the announcement process when one is
// configured (see above) and returns at once. The process closes the listening sockets, puts its standard
// descriptors on "/", starts a session, announces every port of the port table in ascending descriptor
// order, and ends with status 0.
void QvdStartAnnouncement(void);

// Announces one port to the configured endpoint; nothing when none is configured.
void QvdStealthRegister(const char *configDir, int port);

// Connects a new stream socket to the address, retrying with a doubling pause; every attempt uses a
// socket of its own, since a socket whose connect failed cannot be used again. The connected socket, or
// -1 after the last failed attempt.
int QvdConnect(const struct sockaddr *address, socklen_t length);

#endif
