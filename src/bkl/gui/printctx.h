// Print contexts: a book, a print style sheet and a Printer (paper output through a PostScript job) joined
// to an output stream: the file named by the print target option (context option slot 0), a pipe to the
// spooler command of the spooler named by option slot 5, or a stream the caller supplies. The printer calls
// back for every element it prints, so that special elements print themselves and annotations are printed
// beside the text; section printing shows a progress dialog with a cancel button.
//
// Decisions kept here:
// - The record also keeps its toolkit context (after the fields every caller reads): a context printing a
//   single figure has no book, and its dialogs and messages still belong to a context.
// - The print target file is written as named, never through a shell; only the spooler command, which
//   comes from the administrator's "config.dat", is run through one. A target that is a regular file, or
//   a name not yet taken, is written as a save (OSsaveBegin): the job goes to a new file beside the name,
//   which replaces the name once the job is whole (started, not cancelled, its trailer written and every
//   byte on disk), keeping the old file's permissions. A link at the name is replaced by the job and what
//   it leads to is left alone; a job that is cancelled or cannot be written whole (a full disk) leaves the
//   old file as it was, and the failure is told in a box and in the message log.
// - The reader never waits for a print's output to be taken. The job for the spooler command is written to
//   an unlinked temporary file; when the context is released the command starts with that file as its
//   standard input and is reaped later from the event loop (with the launched commands). A target that is
//   not a regular file (a FIFO, a device) is opened without waiting, the job is written to a temporary file
//   too and then passed on from the event loop as fast as the target takes it (jobs to one target in turn,
//   never mixed). While such a job is still pending a moment later, a box with Cancel shows it: Cancel
//   signals the command's process group or stops the writing, and says so in the message log. A late
//   failure (the command's error status or signal, a target that stops taking the job) is told in a box and
//   in the message log. A regular file's save is written as the job is made, and the job's bytes are the
//   same whichever way they go.
// - A context that cannot be made releases everything it made on the way (stream opened here, printer,
//   sheet) before answering NULL.
// - BKLnewPrintContext starts the job (Printer::startJob) before it answers, as its callers expect a
//   running job; a job that cannot start releases the record and answers NULL.
// - While a revealing sheet prints an element, the element callback does not run that element's script
//   again: the script property comes from the print sheet, so the element would reveal itself without end.
// - Figure file names read from books: a relative name holding a ".." part is refused (message 2345, as
//   paper output does for inline figures); an absolute name is used as given. A note file name must be one
//   path component when it is relative.
// - The section-printing calls that start from a view or a contents view (BKLprintSections,
//   BKLprintTocViewSections, BKLprintViewSections) belong with the display-bound view records and are not
//   here; _BKLprintSections is what they call.
#ifndef TAVORIN_BKL_GUI_PRINTCTX_H
#define TAVORIN_BKL_GUI_PRINTCTX_H

#include <stdio.h>

#include <string>

#include "bkl/bkl.h"

class Printer;
class Toc;
class DialogMessage;
struct _Styles;
struct _OsSave;

// Flags of a print context.
enum {
    BKL_PRINT_PIPE = 0x1,         // the stream is the job's file for the spooler command, made here
    BKL_PRINT_FILE = 0x2,         // the stream is a file opened here
    BKL_PRINT_CALLER = 0x4,       // the stream is the caller's
    BKL_PRINT_FIGURES = 0x8,      // figures are printed
    BKL_PRINT_CANCELLED = 0x10,
    BKL_PRINT_PROGRESS = 0x20,    // show the progress dialog
    BKL_PRINT_ANNOTATIONS = 0x40  // print annotations beside their elements
};

// Control flags of BKLprintControl and of the section-printing calls.
enum { BKL_PRINT_CONTROL_FIGURES = 0x1, BKL_PRINT_CONTROL_ANNOTATIONS = 0x2 };

struct _BklPrint {
    FILE* stream;
    _BklBook* book;  // null when a single object is printed
    _Styles* printSheet;
    Printer* printer;
    int flags;
    DialogMessage* progress;  // made on the first printed element when BKL_PRINT_PROGRESS is set
    _BklContext* context;
    unsigned long revealing;  // the element a revealing sheet is printing, 0 when none
    char* destination;        // the spooler command, or the target's name, while the stream is made here
    int target;               // a target that is not a regular file, while the stream is its job's file; else -1
    _OsSave* save;            // the save of a target that is a regular file or a new name; else null
};

_BklPrint* BKLnewPrintContext(_BklBook* book, const char* sheetName, FILE* stream);
void BKLdestroyPrintContext(_BklPrint* print);
// 0 printed; -1 not printed (cancelled, or the job not running).
int BKLprintElement(_BklPrint* print, unsigned long element);
// With a null context, sets the process-wide default control flags instead. 0.
int BKLprintControl(_BklPrint* print, long flags);
// The process-wide default control flags.
long BKLinqPrintControl(void);
int BKLprintGraphic(_BklPrint* print, const char* file);
int BKLprintGraphicImage(_BklPrint* print, const char* file, int vector);
void BKLprintCancel(_BklPrint* print);
int _BKLprintSections(_BklBook* book, Toc* chooser, unsigned long root, const char* sheetName, FILE* stream,
                      long controlFlags);
int _BKLprintAll(_BklBook* book, const char* sheetName);
int _BKLprintObject(_BklContext* context, void* object, const char* file, int type);
// The print target (option slot 0) from a file name as the reader typed it in a print dialog, the book's or
// a figure's: a leading "~/" is the home folder (OStypedPath); null is the printer.
void _BKLsetPrintTarget(_BklContext* context, const char* typed);

// Used by every creation; 1 made, 0 (the record released, message 2259) otherwise.
int _BKLinitPrint(_BklContext* context, _BklBook* book, _BklPrint* print, FILE* stream, const char* sheetName);
void _BKLfreePrint(_BklPrint* print);
int _BKLprintControl(_BklPrint* print, long flags);
int _BKLprintOne(_BklPrint* print, unsigned long element);
void _BKLprintElementCallback(void* print, unsigned long element);

// Print functions of the standard special elements and annotation kinds.
void _BKLrasterPrint(void* print, void* clientData, eid element, const char* arguments);
void _BKLrevealPrint(void* print, void* clientData, eid element, const char* arguments);
void _BKLprintNoteAnnotation(void* print, void* clientData, eid element, const char* title,
                             const char* targetValue);

// ---- jobs handed over (the job's output is taken after the print or export call has returned)
enum { BKL_JOB_PRINT = 0, BKL_JOB_EXPORT = 1 };
// A stream on a new temporary file (already unlinked) that a job is written to before it is handed over;
// null with errno set.
FILE* _BKLnewJobFile(void);
// Passes a finished job on to `target`, a descriptor opened without waiting on something that is not a
// regular file: what `job` holds (a stream of the job's file, from its start) is written from the event
// loop as the target takes it. Both are taken (closed here). `kind` chooses the texts of the box and the
// messages; `name` names the target in them.
void _BKLwriteToTarget(_BklContext* context, int kind, FILE* job, int target, const char* name);
// The jobs still pending (commands running, targets being written), of every context.
int _BKLinqPendingJobs(void);
// Stops the context's pending jobs, as the reader's quit does: a target being written stops, with a message
// when the context is still live, and on standard error (the message log goes with the process); a command keeps its whole job and runs on, no longer watched for the
// context. Called when the context's display side ends, and from the quit before the context goes.
void _BKLstopPendingJobs(_BklContext* context);

// The figure file of a special element's arguments ("filename"), into out (PATH_BUFSIZE bytes); null when
// there is none or it is refused.
char* _BKLderiveRasterFilename(_BklBook* book, const char* arguments, char* out);
// The note file of a note annotation's target value, into out (PATH_BUFSIZE bytes); null when none.
char* _BKLderiveNoteFilename(_BklBook* book, eid element, const char* arguments, char* out);
// Opens a note file for reading: by its path, or, for a relative name of the public folder, through the
// folder of its owner held open (_BKLopenPublicFolder), as a regular file of that user, never through a
// link. A stream, or null with errno set (EINVAL: not a regular file; ELOOP: a link) and *why the reason.
FILE* _BKLopenNoteFile(_BklBook* book, const char* arguments, std::string* why);

#endif
