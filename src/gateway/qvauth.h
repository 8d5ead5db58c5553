// Access control of the gateway: the client's host against the host access list MERO_HOST_ACL, and, when
// a password file MERO_PASSWD_FILE is configured, the request's Basic credentials against that file. Both
// are optional and hold for the whole server.
//
// Host access list: a text of entries separated by blanks. Each entry may begin with "!" (refuse the
// client it matches). An entry that begins with a digit is matched against the client's IP address, any
// other against its host name. A list without any of the characters "[]*?-^{}," is a plain list: its
// entries are whole host names or addresses, compared exactly. A list with any of them is a list of
// wildcard patterns (base/wild.h), separated by spaces only, which match whole names or addresses too.
// The first entry that matches decides; a client that no entry matches is refused.
//
// Password file: see gateway/qvpwfile.h. A user is let in when a line with exactly that user id holds a
// hash of the given password; an entry without a password never lets anyone in.
//
// Failures raise gateway exceptions: null arguments -3, a password file that cannot be opened or read
// -20. Missing, malformed or over-long credentials are never an exception: they are answered 401.
#ifndef TAVORIN_GATEWAY_QVAUTH_H
#define TAVORIN_GATEWAY_QVAUTH_H

#include <stdio.h>

#include "gateway/qvdb.h"
#include "gateway/qvpwfile.h"
#include "gateway/qvstring.h"

// Results of the checks.
#define QVL_AUTH_ALLOWED 0       // go on with the request
#define QVL_AUTH_UNAUTHORIZED 1  // credentials missing or wrong: answer 401
#define QVL_AUTH_FORBIDDEN 2     // host refused: answer 403
#define QVL_AUTH_NO_MATCH 3      // QvlAuthRegexMatch only: the pattern does not match

// Size of the area that Basic credentials are decoded into, terminator included. Credentials whose
// decoded form does not fit are answered 401.
#define QVL_AUTH_CREDENTIALS_SIZE 8192

// Entry of the field table that holds the user whose credentials were accepted (CGI scripts get it as
// REMOTE_USER). Clients cannot send it: the request reader keeps only its known header fields.
#define QVL_AUTH_USER_FIELD "UserID"

// The whole check of one request: the host first (2 when refused), then, with a password file
// configured, the "Authorization" field of the field table (1 when missing or wrong). Returns 0 when the
// request may go on; a user let in by the password file is then entered in the table as
// QVL_AUTH_USER_FIELD. url does not influence the result. Null url or table raises -3.
int QvlAuthCheckAccess(const char* url, QvlDatabase* fields);

// The host check alone: 0 allowed, 2 refused. Without MERO_HOST_ACL every host is allowed; with it, the
// fields MERO_REMOTE_HOST and MERO_REMOTE_IP must both be in the table. A null table raises -3.
int QvlAuthCheckHost(QvlDatabase* fields);

// Walks a list of patterns separated by spaces with QvlAuthRegexMatch: 0 when the first pattern that
// matches allows the client, 2 when it refuses it, when a pattern cannot be compiled before a match is
// found, or when no pattern matches.
int QvlAuthRegexMatchIter(const char* list, const char* host, const char* address);

// One pattern, with an optional leading "!": 0 it matches (allow), 2 a "!" pattern matches, the pattern
// cannot be compiled or there is none, 3 it does not match. A pattern beginning with a digit is matched
// against address, any other against host. Null host or address raises -3.
int QvlAuthRegexMatch(const char* pattern, const char* host, const char* address);

// True when the password file at path has a line for user holding a hash of password. A file that
// cannot be opened or read raises -20; null arguments raise -3.
int QvlAuthCheckPassword(const char* user, const char* password, const char* path);

// The next entry of stream in one process-wide record that the next call overwrites; null at the end
// of the entries (end of file, an empty line) or when reading fails. A null stream raises -20.
QvlPwEnt* QvlAuthGetPwEnt(FILE* stream);

// A new string holding the challenge line of a 401 response, "WWW-Authenticate: Basic realm=\"host\""
// and CR LF, with the value of MERO_HOST as the realm (a quotation mark or backslash in it escaped,
// control characters left out). Without MERO_HOST raises -3.
QvlString* QvlAuthGenerateFields(void);

// Decodes the base64 text at encoded (after leading blanks and tabs, up to the first byte outside the
// alphabet A-Z a-z 0-9 + /) into destination, which has room for limit bytes, terminator included, and
// terminates it. When the decoded text does not fit, only as many whole groups of four characters are
// decoded as fit. Returns the position in encoded after the last character decoded. Null text or
// destination, or a negative limit, raises -3.
const char* QvlUudecodeBuffer(const char* encoded, char* destination, int limit);

#endif
