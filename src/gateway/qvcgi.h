// CGI/1.0 scripts run by the request engine.
//
// A URL under the configured prefix MERO_CGIMAGIC names a script in the directory MERO_CGIBINDIR: the path
// segment after the prefix is the script's name, the rest of the path is PATH_INFO. Without a configured
// directory there is no CGI (404), and a name that does not resolve to a regular file inside the directory
// (symbolic links resolved) is answered 404 as well.
//
// The script runs as a child process in a process group of its own, with exactly three descriptors: the
// request body on standard input (empty when there is none), and its output pipe as standard output and
// standard error. The engine feeds the body and reads the output at the same time, so neither a large body
// nor a script that answers before reading can block either side; a script that stops reading is simply
// given no more of the body. A script that cannot be executed is answered 500 (the child ends with
// _exit(127) and tells the engine through a close-on-exec pipe). The engine's request alarm kills the
// script's whole process group (QvlCgiKillRunningScript).
//
// Output of a script whose name begins with "nph-" (any case) is the response, byte for byte. Any other
// script writes header lines, an empty line and the body: "Location" starting with "/" is fetched as a new
// GET request (at most QVL_CGI_MAX_REDIRECTS deep, then 500), another "Location" is answered 302, and
// otherwise the response carries the script's "Status" (default "200 OK"), its "Content-type" (default
// text/html) and the body with its exact byte count. Header lines lose their line end, carriage return
// included, so no CR reaches the response's header. Output above QVL_CGI_MAX_OUTPUT bytes is refused (500):
// the script is killed and the exception's log line names the limit.
//
// Environment of a script: the CGI/1.0 meta-variables (REMOTE_USER and AUTH_TYPE "Basic" for a user let
// in by the password file), HTTP_<NAME> for each kept request header (upper case, "-" as "_";
// Authorization is never passed), QUERY_STRING whole, then the pairs of the forms environment whose name
// may arrive: made of ASCII letters, digits and "_" (not a digit first), holding a lower-case letter or
// listed in MERO_CGIFORMNAMES, holding no "proxy" and beginning with neither "MERO_" nor "HTTP_" (any
// case), and no CGI variable in any case. The variables programs read are written in capitals, so none of
// them can be set by a request. No name appears twice; the first value counts.
//
// A query that is not form data is an index search: split at "+" into the script's further arguments,
// each then decoded once (an encoded "+" or blank stays in its word); they are passed to execve directly,
// never through a shell.
//
// Exceptions: -3 for a null method, path, field table or environment, or a missing MERO_ROOTDIR, MERO_HOST
// or MERO_PORT; -2 for a failed allocation; -19 when the pipes or the process cannot be made, the script
// cannot be executed, or its output is too large or redirects too deeply.
#ifndef TAVORIN_GATEWAY_QVCGI_H
#define TAVORIN_GATEWAY_QVCGI_H

#include "gateway/qvdb.h"
#include "gateway/qvlist.h"
#include "gateway/qvstring.h"

// Entries of the environment and argument vectors, the closing null included.
#define QVL_CGI_MAX_VECTOR 1024
// Longest "NAME=value" text of the environment; a longer variable is left out.
#define QVL_CGI_MAX_ENV_STRING 8191
// Longest header line of a script's output that is kept; the rest of a longer line is dropped.
#define QVL_CGI_MAX_HEADER_LINE 8191
// Largest output read from a script.
#define QVL_CGI_MAX_OUTPUT (64L * 1024 * 1024)
// How many internal redirects ("Location: /...") may follow one another.
#define QVL_CGI_MAX_REDIRECTS 4

// The complete response of the script named by path (which begins with the CGI prefix). query is the text
// after "?" of the request line as received, with the protocol word still at its end, or null; fields is
// the request's field table (with the MERO_REMOTE_* entries); environment the forms environment; body the
// request body ("Content-length" bytes) or null.
QvlString* QvlCgiExecuteScript(const char* method, const char* path, const char* query, QvlDatabase* fields,
                               QvlList* environment, const char* body);

// A new heap string "name=value" (a null value counts as empty), or null when it would be longer than
// QVL_CGI_MAX_ENV_STRING characters. A null name raises -3, a failed allocation -2.
char* QvlCgiMakeEnvString(const char* name, const char* value);

// Whether the file-system path lies inside the configured CGI directory once symbolic links are resolved;
// such files are run, never sent as they are.
int QvlCgiPathIsInScriptDirectory(const char* path);

// Kills the process group of the running script, if any. Async-signal-safe: the engine's alarm handler
// calls it.
void QvlCgiKillRunningScript(void);

#endif
