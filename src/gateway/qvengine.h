// The request engine's main program: start modes, reading the request, the exception page and the
// signal handlers that turn a timeout or a fatal signal into that page.
//
// Choices made here:
// - The request alarm is armed before the peer's name is looked up, and the one reverse lookup (with its
//   confirming forward lookup) serves both the access log and the request's remote fields.
// - Sizes from outside are checked before they are used: MERO_MAXBODYBYTES is capped at
//   QVL_MAX_BODY_LIMIT, and the header cap counts the bytes read, NUL bytes included.
// - Without MERO_HOST, the address the connection came in on (in CGI mode SERVER_NAME) stands for it in
//   links and in the realm of 401 answers; "localhost" stands for it when the request came on no network
//   connection (standard input from a pipe or a file).
// - The MIME map is read beside the configuration that was read: the directory argument, else
//   $MERO_CONFIGDIR.
// - A file's body is not part of the response string: it is sent after the header straight from the file
//   (sendfile), so a large file costs no memory; the access log still counts header and body.
// - "--help" prints the usage and exits 0.
#ifndef TAVORIN_GATEWAY_QVENGINE_H
#define TAVORIN_GATEWAY_QVENGINE_H

#include "gateway/qvdb.h"
#include "gateway/qvstring.h"

// Limits on what a client may send. A request line longer than QVL_MAX_REQUEST_LINE bytes is answered
// 414, a header line that does not fit the 16384-byte header buffer 400, and a body longer than
// MERO_MAXBODYBYTES (QVL_DEFAULT_MAX_BODY when unset) 413.
#define QVL_MAX_REQUEST_LINE 8192
#define QVL_HEADER_BUFFER 16384
#define QVL_DEFAULT_MAX_BODY (8L * 1024 * 1024)
// MERO_MAXBODYBYTES is capped at this, whatever the configuration says.
#define QVL_MAX_BODY_LIMIT (1024L * 1024 * 1024)

// The engine's whole run; returns the exit status.
int QvlEngineMain(int argc, char **argv);

// True when the program name begins with "nph-" (any case) and SCRIPT_NAME is set and non-empty.
// A name without the prefix clears an inherited SCRIPT_NAME.
bool QvlIsCGIInvocation(const char *programName);

// The request line of CGI mode, built from the CGI environment; a heap string (OSfree) or null. PATH_INFO,
// which the server passes decoded, is percent-encoded again where a client would have encoded it.
char *QvlGetRequestFromEnv(void);

// Feeds the environment variable, when set, as the header line "prefix value" to the field table.
void QvlParseRequestFromEnv(const char *variable, const char *prefix, QvlDatabase *fields, bool total);

// Fills the access-log host and remote name from the CGI environment or from the connection's peer. In
// CGI mode the host is REMOTE_HOST when the server gave a host name there, else REMOTE_ADDR when it holds
// an IPv4 or IPv6 address (lower case); the remote name is REMOTE_IDENT.
void QvlSetLogRemoteInfo(int descriptor);

// CGI mode's remote fields MERO_REMOTE_IP (REMOTE_ADDR when it is an address), MERO_REMOTE_HOST
// (REMOTE_HOST when it is a host name or an address) and MERO_REMOTE_USER, with the defaults of
// QvlHttpAddRemoteDataFields for what is missing or malformed.
void QvlAddRemoteDataFromEnv(QvlDatabase *fields);

// The complete 500 response for an exception code.
QvlString *QvlHandleException(int code);

// The built-in exception page for a page title, exactly as the engine sends it.
QvlString *QvlExceptionBuiltinPage(const char *title);

// Installs the alarm and fatal-signal handlers and arms the request alarm (300 seconds).
void QvlSetSignalHandlers(void);

// Writes all bytes to the descriptor, retrying short writes and interruptions; false on failure.
bool QvlWriteAll(int fd, const char *bytes, size_t count);

#endif
