// Exception scheme of the gateway library.
//
// Every gateway failure is one of the negative codes below. A module raises one with QVL_RAISE(code):
// the pending access-log line and one error-log line naming the code, source file and line are written,
// then control jumps to the recovery point that the program's main set on QvlExceptionHandlerBuffer.
// Nothing between the raise and that main is unwound: code that can raise keeps its working data in the
// gateway's own types or plain buffers, never in objects with destructors.
#ifndef TAVORIN_GATEWAY_QVEXCEPT_H
#define TAVORIN_GATEWAY_QVEXCEPT_H

#include <csetjmp>

enum QvlExceptionCode {
    QVL_EXC_UNKNOWN = -1,       // "Nothing wrong"
    QVL_EXC_MALLOC = -2,        // out of memory
    QVL_EXC_POINTER = -3,       // null argument
    QVL_EXC_CFG_OPEN = -4,      // no server configuration file
    QVL_EXC_CFG_READ = -5,      // trouble reading a configuration file
    QVL_EXC_ASSERT = -6,        // internal consistency check failed
    QVL_EXC_ACCESS = -7,        // cannot access a file
    QVL_EXC_FREAD = -8,         // cannot read from a file (also a short request body)
    QVL_EXC_NOFULL = -9,        // full-text style sheet not found
    QVL_EXC_NOBOOK = -10,       // book not found
    QVL_EXC_BADINDEX = -11,     // no index for the book
    QVL_EXC_NOTOC = -12,        // contents style sheet not found
    QVL_EXC_BADTDIR = -13,      // bad or missing contents directory
    QVL_EXC_TIMER = -14,        // the request timed out
    QVL_EXC_BUS = -15,          // bus error
    QVL_EXC_SEGV = -16,         // segmentation fault, illegal instruction, arithmetic exception
    QVL_EXC_NOCOLL = -17,       // collection not found
    QVL_EXC_NOOPEN = -18,       // failed to open a book
    QVL_EXC_BADSCRIPT = -19,    // cannot execute a CGI script
    QVL_EXC_PASSWD = -20,       // cannot open the password file
};

#define QVL_EXC_FIRST (-20)
#define QVL_EXC_LAST (-1)

// The one recovery point of the process; a jump to it carries the negative code.
extern jmp_buf QvlExceptionHandlerBuffer;

// True while a recovery point is set; a raise without one ends the process (status 1) after logging.
extern volatile int QvlExceptionHandlerSet;

// Writes the pending access-log line and the exception's error-log line, then jumps to the recovery
// point with the code.
[[noreturn]] void QvlRaise(int code, const char *file, int line);

#define QVL_RAISE(code) QvlRaise((code), __FILE__, __LINE__)

// The same, for a failure that the code's own log text would misname: the error-log line gives reason
// in its place.
[[noreturn]] void QvlRaiseFor(int code, const char *reason, const char *file, int line);

#define QVL_RAISE_FOR(code, reason) QvlRaiseFor((code), (reason), __FILE__, __LINE__)

// Texts of the exception table for a code in -20..-1; null for any other code.
const char *QvlExceptionLogText(int code);
const char *QvlExceptionPageTitle(int code);
const char *QvlExceptionMessageFile(int code);

#endif
