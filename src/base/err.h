// Numbered messages and error reporting. Texts live in the locale's catalogues "errors.txt" and "msgs.txt";
// a report is formatted from the catalogue text and the caller's arguments, given a severity word and
// delivered to the process-wide route (a stream) and message callback.
#ifndef TAVORIN_BASE_ERR_H
#define TAVORIN_BASE_ERR_H

#include <stdarg.h>
#include <stdio.h>

// An error package: a named source of reports with its own core-dump level and optional callback.
struct _Err;

// Called before each report of its package with a buffer of size bytes (1021); text left in the buffer is
// reported as an extra line after the report.
typedef void (*ErrPackageCallback)(_Err* package, void* data, int errorNumber, char* extra, int size);
// Called for each report with the package name (null for ERRlineBreak), the text "word: message." and the
// error number (0 for ERRerr), and once more with the extra line when there is one.
typedef void (*ErrMessageCallback)(void* data, const char* packageName, const char* text, int errorNumber);

// Severity numbers. The class of a severity is min(severity, 8000) / 2000; classes 1 to 4 take their words
// from entries 3 to 6 of the error catalogue. ERRerrNum uses the error number's thousand block.
#define ERR_SEVERITY_NOTE 0
#define ERR_SEVERITY_WARNING 2000
#define ERR_SEVERITY_ERROR 4000
#define ERR_SEVERITY_SEVERE 6000
#define ERR_SEVERITY_FATAL 8000
// Default core-dump level of a new package: a report at or above it aborts the process.
#define ERR_DEFAULT_CORE_DUMP_LEVEL 8001

// Size of the lookup buffer: catalogue texts hold at most ERR_TEXT_MAX - 1 characters.
#define ERR_TEXT_MAX 256
// Size of the report buffer: longer reports are replaced by a fixed text.
#define ERR_REPORT_MAX 1024
// Size given to a package callback for its extra line.
#define ERR_EXTRA_MAX 1021

_Err* ERRnew(const char* name);
void ERRdestroy(_Err* package);
_Err* ERRsetCoreDumpLevel(_Err* package, int level);
_Err* ERRsetPackageCallback(_Err* package, ErrPackageCallback callback, void* data);

// Catalogue paths (the package is ignored); a null path selects the locale's catalogue of the data
// directory.
void ERRsetLookupFile(_Err* package, const char* path);
void ERRsetMessageFile(_Err* package, const char* path);
// Sets the route of every report; null silences it.
void ERRrouteErrors(_Err* package, FILE* route);
void ERRsetMessageCallback(_Err* package, ErrMessageCallback callback, void* data);
int ERRgetMessageCallback(_Err* package, ErrMessageCallback* callback, void** data);

// Look a number up in the error catalogue (ERRlookup), the message catalogue (ERRmessage) or a given file
// (ERRlookupMessage). The text is the module's lookup buffer, valid until the next lookup; a missing entry
// gives a default text formatted with the number. block receives (number / 1000) * 1000 when given.
// Each catalogue file is read once per process, at its first lookup (again after OScleanup): later
// changes to the file are not seen.
int ERRlookup(_Err* package, int number, char** text, int* block);
int ERRmessage(_Err* package, int number, char** text, int* block);
_Err* ERRlookupMessage(_Err* package, const char* path, const char* defaultFormat, int number, char** text);

// Report a formatted text under a severity number (error number 0). A null package reports as "Error".
void ERRerr(_Err* package, int severity, const char* format, ...);
void ERRverr(_Err* package, int severity, const char* format, va_list args);
// Report catalogue error number: its catalogue text is the printf format for the arguments.
void ERRerrNum(_Err* package, int number, ...);
void ERRverrNum(_Err* package, int number, va_list args);
// Report a text made from the catalogue text of number elsewhere (kept to be said where its reader looks),
// under that number and its severity.
void ERRerrText(_Err* package, int number, const char* text);
// Report an empty line (the package is accepted for callers that pass one and is not used).
void ERRlineBreak(_Err* package = nullptr);

// Reports held back. Between ERRholdBegin and ERRholdEnd the reports below the package's core-dump level are
// kept instead of shown; ERRholdEnd(1) shows them as they came, ERRholdEnd(0) drops them. A caller that says
// itself why a call failed, naming what the code it called could not (the file it was reading), holds that
// code's reports and drops them when the call fails. Holds nest: what an inner hold shows, an outer hold
// still holds.
void ERRholdBegin(void);
void ERRholdEnd(int show);

// Number of characters the formatted text would have; -1 when the format cannot be used (an unknown
// conversion, which is reported, or a "%n").
int ERRsprintfMeasure(const char* format, ...);
int ERRvsprintfMeasure(const char* format, va_list args);

#endif
