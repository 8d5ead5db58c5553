// Access and error logs of the gateway and the daemon.
//
// The access log gets one common-log-format line per request, assembled from an entry that the request's
// code fills and written by QvlLogTransaction. The error log gets leveled lines and one FATAL line per
// exception. Both logs are opened, written and closed around every line (append mode), each line is
// formatted into one buffer and written with a single write, and control bytes of logged texts are
// escaped so that nothing from a request can start a line of its own.
//
// Before the server configuration is loaded the error log is standard error and there is no access log.
#ifndef TAVORIN_GATEWAY_QVLOG_H
#define TAVORIN_GATEWAY_QVLOG_H

// Error-log levels.
#define QVL_LOG_NONE 0
#define QVL_LOG_INFO 1
#define QVL_LOG_WARNING 2
#define QVL_LOG_ERROR 3
#define QVL_LOG_FATAL 4

// Entry setters: each replaces the stored copy; a null text clears the field. A null name raises -3.
void QvlLogSetMyName(const char* name);
void QvlLogSetAccessHost(const char* text);
void QvlLogSetAccessRemoteName(const char* text);
void QvlLogSetAccessUser(const char* text);
void QvlLogSetAccessRequest(const char* text);
void QvlLogSetAccessStatus(int status);
void QvlLogSetAccessBytes(long bytes);
void QvlLogSetCollectionName(const char* text);
void QvlLogSetBookName(const char* text);
void QvlLogSetElementID(long element);

// Access log: open, write the pending line, close. The line is written only when a request is recorded.
void QvlLogTransaction(void);
void QvlLogOpenAccessLog(void);
void QvlLogWriteAccessLogLine(void);
void QvlLogCloseAccessLog(void);

// Error log.
void QvlLogOpenErrorLog(void);
void QvlLogErrorWrite(const char* message, int level);
void QvlLogCloseErrorLog(void);
void QvlLogInfo(const char* message);
void QvlLogWarning(const char* message);
void QvlLogError(const char* message);
void QvlLogFatal(const char* message);
// Level Warning: "text: system description of errno".
void QvlLogSysError(const char* text);
// Level FATAL: the exception code's log text with the source file and line.
void QvlLogException(int code, const char* file, int line);
// The same with reason, when not null, in place of the code's log text.
void QvlLogExceptionFor(int code, const char* reason, const char* file, int line);
// While set, Info lines are dropped.
void QvlLogSuppressInfo(int flag);

// Numbered messages of the C modules (the error module's reports). QvlLogRouteModuleMessages makes the
// error module find its catalogues in dataDir (when the process has no data directory yet and dataDir is
// one) and hands every report to QvlLogModuleMessage instead of standard error. QvlLogModuleMessage is an
// error-module message callback: it writes "package(number) text" to the error log at the level of the
// report (QvlLogModuleLevel), and notes the message.
void QvlLogRouteModuleMessages(const char* dataDir);
void QvlLogModuleMessage(void* data, const char* package, const char* text, int number);
// The error-log level of a report of the error module ("Word: message."): the severity word it begins
// with (entries 3 to 6 of the error catalogue) gives Warning, Error (for an error and a severe error) or
// Fatal; a report without one (a note) is Info.
int QvlLogModuleLevel(const char* text);
// Notes a report as the last one (every message callback of the gateway does), so that a page can say
// why something failed: QvlLogModuleMessageCount counts the notes, QvlLogLastModuleMessage is the text of
// the last one without its severity word (the empty string before the first).
void QvlLogNoteModuleMessage(int number, const char* text);
unsigned long QvlLogModuleMessageCount(void);
const char* QvlLogLastModuleMessage(void);

#endif
