/*
 * Maps each gateway exception code in -20..-1 to its log text, page title and message file through
 * one table, and carries out a raise. A raise marks the pending access-log line with status 500
 * and writes it, logs the exception with the optional reason, then longjmps to the recovery point
 * with the code. When no recovery point is set, the process ends with status 1 instead.
 */
#include "gateway/qvexcept.h"

#include <cstdlib>

#include "gateway/qvlog.h"

jmp_buf QvlExceptionHandlerBuffer;
volatile int QvlExceptionHandlerSet = 0;

namespace {

// One row per code: the error-log text, the exception page's title and the name of its message
// file.
struct ExceptionRow {
    const char *logText;
    const char *pageTitle;
    const char *messageFile;
};

// Indexed by the code's absolute value; row 0 is unused.
const ExceptionRow kExceptions[] = {
    {nullptr, nullptr, nullptr},
    {"Nothing wrong", "Unknown", "err_unknown.html"},
    {"Out of memory", "Memory Allocation", "err_malloc.html"},
    {"NULL pointer exception", "Null Pointer", "err_pointer.html"},
    {"Unable to open config file", "Configuration Open", "err_copen.html"},
    {"Trouble reading config file", "Configuration Read", "err_cread.html"},
    {"Internal test failed", "Failed Test", "err_assert.html"},
    {"Can't access file", "File Access", "err_access.html"},
    {"Can't read from file", "File Read", "err_fread.html"},
    {"Fulltext stylesheet not found", "Missing Fulltext Stylesheet", "err_nofull.html"},
    {"Book not found", "Book Not Found", "err_nobook.html"},
    {"No index found for book", "Bad Index", "err_badindex.html"},
    {"TOC stylesheet not found", "Missing TOC Stylesheet", "err_notoc.html"},
    {"Bad TDIR", "Bad or missing TDIR", "err_badtdir.html"},
    {"Operation timed out", "Request Timed Out", "err_timer.html"},
    {"Bus error exception", "Bus Error", "err_bus.html"},
    {"Segmentation fault", "Segmentation Fault", "err_segv.html"},
    {"Collection not found", "Missing Collection", "err_nocoll.html"},
    {"Failed to open book", "Unable to open book", "err_noopen.html"},
    {"Can't execute script", "Failed to execute CGI script", "err_badscript.html"},
    {"Failed to open PASSWD file", "Unable to open password file", "err_passwd.html"},
};

const ExceptionRow *_QvlExceptionRow(int code)
{
    // Zero, positive codes and codes below -20 fall outside the table and give null, so each of
    // the three lookups returns null for them.
    if (code < QVL_EXC_FIRST || code > QVL_EXC_LAST)
        return nullptr;
    // Negating the code gives the row, e.g. QVL_EXC_TIMER (-14) selects row 14, "Operation timed
    // out".
    return &kExceptions[-code];
}

} // namespace

const char *QvlExceptionLogText(int code)
{
    const ExceptionRow *row = _QvlExceptionRow(code);
    return row ? row->logText : nullptr;
}

const char *QvlExceptionPageTitle(int code)
{
    const ExceptionRow *row = _QvlExceptionRow(code);
    return row ? row->pageTitle : nullptr;
}

const char *QvlExceptionMessageFile(int code)
{
    const ExceptionRow *row = _QvlExceptionRow(code);
    return row ? row->messageFile : nullptr;
}

void QvlRaise(int code, const char *file, int line)
{
    QvlRaiseFor(code, nullptr, file, line);
}

void QvlRaiseFor(int code, const char *reason, const char *file, int line)
{
    // The pending access-log line is written now, before the exception page is built: it records the
    // status that page always carries, so that a request that failed shows as one.
    QvlLogSetAccessStatus(500);
    QvlLogTransaction();
    QvlLogExceptionFor(code, reason, file, line);
    // std::_Exit ends the process at once, without running atexit handlers or flushing stdio
    // buffers.
    if (!QvlExceptionHandlerSet)
        std::_Exit(1);
    // The code is negative and so never zero, so the setjmp at the recovery point returns it
    // unchanged.
    longjmp(QvlExceptionHandlerBuffer, code);
}
