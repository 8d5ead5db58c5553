// Print contexts of the toolkit: paper output of elements, sections, whole books and single figures.
#include "bkl/gui/printctx.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include <X11/Intrinsic.h>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bklint.h"
#include "bkl/gui/notelatin1.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "print/print.h"
#include "styles/styles.h"
#include "views/figurepath.h"
#include "views/printer.h"
#include "views/toc.h"

namespace {

// Process-wide default control flags of the section-printing calls.
long gDefaultControl = 0;

// The spooler name resource is copied into option slot 5 (at most this many bytes).
const int kSpoolerNameMax = 64;
const int kScriptBufferSize = 256;

// Path templates of the annotation areas, note files and the annotation pseudo-element.
const PathTemplateId kPublicNotes = (PathTemplateId)75;   // "%s/annots/%s/%s"
const PathTemplateId kPrivateNotes = (PathTemplateId)76;  // "%s/annots/%s/%s"
const PathTemplateId kNoteFile = (PathTemplateId)84;      // "%s/%s"
const PathTemplateId kAnnotPseudo = (PathTemplateId)89;   // "#annot"

// True when the format's only conversion is one "%s" (so that it may be given one string).
bool _oneString(const char* format) {
    int conversions = 0;
    for (const char* q = format; *q; q++) {
        if (*q != '%') continue;
        if (q[1] == '%') {
            q++;
            continue;
        }
        if (q[1] != 's') return false;
        conversions++;
        q++;
    }
    return conversions == 1;
}

void _report(_BklContext* c, int number, const char* argument = nullptr) {
    if (!_BKLisLive(c)) return;
    if (argument)
        _BKL_REPORT(c, ERRerrNum(c->err, number, argument));
    else
        _BKL_REPORT(c, ERRerrNum(c->err, number));
}

Pg* _pg(_BklContext* c) { return c ? (Pg*)c->app : nullptr; }

// Why the last print target could not be opened: the target, a newline, the reason; empty when it could.
std::string gTargetProblem;

// True when the last context that could not be made has told why in a box already.
bool gStartBoxed = false;
// True when the spooler command of the last context failed (to start, or at its end).
bool gSpoolerFailed = false;
// True when the job of the last context could not be written whole to its file.
bool gTargetFailed = false;

// A spooler command that could not be started or that failed: in the message log and in a box.
void _tellSpoolerFailure(_BklContext* c, const char* command, const char* reason) {
    if (!_BKLisLive(c)) return;
    _BKL_REPORT(c, ERRerrNum(c->err, 4291, command, reason));
    _BKLerrorBox(c, 4291, command, reason);
}

// The same while a print is being made: that print fails.
void _spoolerFailed(_BklContext* c, const char* command, const char* reason) {
    gSpoolerFailed = true;
    if (!_BKLisLive(c)) return;
    gStartBoxed = true;
    _tellSpoolerFailure(c, command, reason);
}

// The box of a print that could not start: the target that cannot be written and why, or the plain
// refusal (nothing more when the spooler's failure was shown already).
void _cannotPrint(_BklContext* c) {
    if (!gTargetProblem.empty()) {
        size_t cut = gTargetProblem.find('\n');
        std::string target = gTargetProblem.substr(0, cut);
        _BKLerrorBox(c, 4290, target.c_str(), gTargetProblem.c_str() + cut + 1);
    } else if (!gStartBoxed) {
        _BKLerrorBox(c, 4252);
    }
}

// Opens the print target for writing, without waiting for a reader (a FIFO nobody reads is ENXIO, as a
// save reports it). A regular file, or a name not yet taken, is written as a save: *save becomes it, and
// the job goes to a new file beside the name that replaces the name only once the job is whole, so that a
// link at the name is replaced (what it leads to is left alone) and a job that fails or is cancelled
// leaves the old file as it was (where no new file can be made there, the job is written into the file
// once whole). Anything else (a FIFO, a device, a name in /dev or /proc such as /dev/stdout) may take the
// job slowly or never: *other becomes its descriptor (OSopenInPlace), still without waiting, and the stream
// is a job file handed over when the print ends.
FILE* _openTarget(const char* target, int* other, _OsSave** save) {
    *other = -1;
    *save = nullptr;
    int fd = -1;
    int how = OSopenInPlace(target, &fd);
    if (how < 0) return nullptr;
    if (how == 1) {
        FILE* job = _BKLnewJobFile();
        if (job) {
            *other = fd;
        } else {
            int saved = errno;
            close(fd);
            errno = saved;
        }
        return job;
    }
    *save = OSsaveBeginNamed(target, 0666);
    return *save ? OSsaveStream(*save) : nullptr;
}

void _events(_BklPrint* p) {
    if (p && p->context) BKLnextEvents(p->context);
}

// The cancel button of the progress dialog.
void _cancelPressed(_DialogReturnStruct*, void* data) { BKLprintCancel((_BklPrint*)data); }

char _walkChooser(void* data, unsigned long element, int number);

struct Walk {
    _BklPrint* print;
    int last;  // result of the last element printed: 1 printed
};

char _walkChooser(void* data, unsigned long element, int number) {
    Walk* w = (Walk*)data;
    if (number == 0) return 1;
    _events(w->print);
    w->last = _BKLprintOne(w->print, element);
    return (char)w->last;
}

}  // namespace

// ---- jobs handed over

FILE* _BKLnewJobFile(void) {
    int fd = OStempFile();
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w+b");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

namespace {

// How long a job handed over may be pending before its box (with Cancel) shows, in milliseconds: longer
// than the launcher's reaping interval, so that a spooler that takes its job at once shows no box.
const unsigned long kPendingBoxDelay = 1000;
// The most read from a job's file for one write.
const size_t kWriteChunk = 65536;

// A job whose output is taken after the call that made it has returned: a command reading the job's file,
// or a target that the job's file is written to as it takes it.
struct Pending {
    _BklContext* context = nullptr;  // null once the context's display side has ended: nothing more is told
    Pg* pg = nullptr;
    int kind = BKL_JOB_PRINT;
    std::string name;           // the command line, or the target's name
    _OsChild* child = nullptr;  // a command (the launcher's watch reaps it and frees the record)
    FILE* job = nullptr;        // a target's job file, written from `done` on
    off_t done = 0;
    int target = -1;
    dev_t device = 0;           // what the target is, so that jobs to one target go one after the other
    ino_t inode = 0;
    XtInputId input = 0;
    XtIntervalId boxTimer = 0, cancelTimer = 0;
    Dialog* box = nullptr;
    bool cancelled = false;
};
std::vector<Pending*> gPending;

// Its box, and the timers that would show it or end the job.
void _dropBox(Pending* j) {
    if (j->boxTimer) XtRemoveTimeOut(j->boxTimer);
    if (j->cancelTimer) XtRemoveTimeOut(j->cancelTimer);
    j->boxTimer = j->cancelTimer = 0;
    if (j->box) {
        if (j->box->isShown()) j->box->popdown();
        delete j->box;
        j->box = nullptr;
    }
}

// Takes the job out of the list and releases what it holds (a command is not the job's to end).
void _release(Pending* j) {
    for (size_t i = 0; i < gPending.size(); i++)
        if (gPending[i] == j) gPending.erase(gPending.begin() + (long)i--);
    if (j->input) XtRemoveInput(j->input);
    _dropBox(j);
    if (j->target >= 0) close(j->target);
    if (j->job) fclose(j->job);
    delete j;
}

// A target that stopped taking the job (or a job file that could not be written): in the message log and
// in a box.
void _tellTargetFailure(_BklContext* c, int kind, const std::string& name, int error) {
    if (!_BKLisLive(c)) return;
    const char* why = OSsaveProblem(error);
    _BKL_REPORT(c, ERRerrNum(c->err, 2003, name.c_str(), why));
    _BKLerrorBox(c, kind == BKL_JOB_EXPORT ? 2003 : 4290, name.c_str(), why);
}

// Whether an earlier job still writes to the same target: the jobs would be mixed, so this one waits (the
// target's readiness wakes it again once the earlier one has gone).
bool _waitsForAnother(const Pending* j) {
    for (const Pending* p : gPending) {
        if (p == j) return false;
        if (p->target >= 0 && p->device == j->device && p->inode == j->inode) return true;
    }
    return false;
}

// Writes what the target takes now. True while some of the job is left for a later turn (the target would
// block, or an earlier job to it is not done); false when the job has ended, written whole or failed
// (released, and a failure told).
bool _pump(Pending* j) {
    static char buffer[kWriteChunk];
    if (_waitsForAnother(j)) return true;
    int failure = 0;
    for (;;) {
        ssize_t n = pread(fileno(j->job), buffer, sizeof buffer, j->done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        ssize_t w = write(j->target, buffer, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (w < 0) {
            failure = errno;
            break;
        }
        j->done += w;
    }
    _BklContext* c = j->context;
    std::string name = j->name;
    int kind = j->kind;
    _release(j);
    if (failure) _tellTargetFailure(c, kind, name, failure);
    return false;
}

void _targetReady(XtPointer data, int*, XtInputId*) { _pump((Pending*)data); }

void _cancelNow(XtPointer data, XtIntervalId*) {
    Pending* j = (Pending*)data;
    j->cancelTimer = 0;
    if (j->child) {
        // The command's whole process group (the shell and what it started); told once it is reaped.
        j->cancelled = true;
        _dropBox(j);
        int group = OSchildPid(j->child);
        if (group > 1) OSkill(-group, SIGTERM);
        return;
    }
    _BklContext* c = j->context;
    std::string name = j->name;
    int number = j->kind == BKL_JOB_EXPORT ? 2275 : 2272;
    _release(j);
    _report(c, number, name.c_str());
}

// The pending box's Cancel (or its close through the window manager).
void _pendingCancelPressed(_DialogReturnStruct*, void* data) {
    Pending* j = (Pending*)data;
    // The box's own callback is running: the job ends at the next turn of the loop, where the box may go.
    if (!j->cancelTimer && !j->cancelled) j->cancelTimer = XtAppAddTimeOut(j->pg->appContext, 0, _cancelNow, j);
}

// A job still pending a moment after it was handed over gets a box with Cancel. The box is modeless: the
// reader goes on being used meanwhile.
void _showBox(XtPointer data, XtIntervalId*) {
    Pending* j = (Pending*)data;
    j->boxTimer = 0;
    _BklContext* c = j->context;
    if (!_BKLisLive(c) || j->box) return;
    int number = j->kind == BKL_JOB_EXPORT ? 339 : j->child ? 301 : 300;
    const char* format = BKLlookupString(c, number, 1);
    char text[512];
    // The catalogue text takes one string: anything else is shown as it is.
    if (number != 301 && format && _oneString(format))
        snprintf(text, sizeof text, format, j->name.c_str());
    else
        snprintf(text, sizeof text, "%s", format ? format : "");
    j->box = new (std::nothrow) Dialog(j->pg, "dialog", j->kind == BKL_JOB_EXPORT ? "Export" : "Print",
                                       DIALOG_MODELESS, DIALOG_WORKING, DIALOG_CANCEL, nullptr);
    if (!j->box) return;
    j->box->setMessage(text);
    j->box->popup(-1, -1, _pendingCancelPressed, j);
}

Pending* _newPending(_BklContext* c, int kind, const char* name) {
    Pending* j = new (std::nothrow) Pending;
    if (!j) return nullptr;
    j->context = c;
    j->pg = _pg(c);
    j->kind = kind;
    j->name = name ? name : "";
    gPending.push_back(j);
    return j;
}

// The launcher's watch found the command ended.
void _commandEnded(_OsChild* child) {
    Pending* j = nullptr;
    for (Pending* p : gPending)
        if (p->child == child) j = p;
    if (!j) return;
    _BklContext* c = j->context;
    std::string name = j->name;
    bool cancelled = j->cancelled;
    char reason[512];
    bool failed = !cancelled && OSchildFailed(child, reason, sizeof reason);
    _release(j);
    // Told once the job is out of the list: a box lets events through.
    if (cancelled)
        _report(c, 2273, name.c_str());
    else if (failed)
        _tellSpoolerFailure(c, name.c_str(), reason);
}

// Starts the spooler command on the job's file (which it takes) and watches it without waiting.
void _startCommand(_BklContext* c, const char* command, FILE* job) {
    char reason[512];
    reason[0] = 0;
    _OsChild* child = nullptr;
    if (fflush(job) != 0 || ferror(job) || lseek(fileno(job), 0, SEEK_SET) != 0)
        snprintf(reason, sizeof reason, "its job could not be written: %s", strerror(errno ? errno : EIO));
    else if (!(child = OSchildRun(command, fileno(job))))
        snprintf(reason, sizeof reason, "it could not be started: %s", strerror(errno));
    // The command has the file open on its standard input.
    fclose(job);
    if (!child) {
        _spoolerFailed(c, command, reason);
        return;
    }
    Pg* pg = _pg(c);
    if (!pg) {
        // Without an event loop there is nothing to keep free: the command is waited for.
        OSchildEnded(child, 1);
        if (OSchildFailed(child, reason, sizeof reason)) _spoolerFailed(c, command, reason);
        OSchildFree(child);
        return;
    }
    if (Pending* j = _newPending(c, BKL_JOB_PRINT, command)) {
        j->child = child;
        j->boxTimer = XtAppAddTimeOut(pg->appContext, kPendingBoxDelay, _showBox, j);
    }
    _BKLwatchChild(pg, child, _commandEnded);
}

}  // namespace

void _BKLwriteToTarget(_BklContext* c, int kind, FILE* job, int target, const char* name) {
    Pending* j = _newPending(c, kind, name);
    if (!j) {
        fclose(job);
        close(target);
        return;
    }
    j->job = job;
    j->target = target;
    struct stat st;
    if (fstat(target, &st) == 0) {
        j->device = st.st_dev;
        j->inode = st.st_ino;
    }
    if (fflush(job) != 0 || ferror(job)) {
        int error = errno ? errno : EIO;
        _release(j);
        _tellTargetFailure(c, kind, name ? name : "", error);
        return;
    }
    // Without an event loop there is nothing to keep free: the target is written to, waiting for it.
    if (!j->pg) fcntl(target, F_SETFL, fcntl(target, F_GETFL) & ~O_NONBLOCK);
    if (!_pump(j)) return;
    if (!j->pg) {
        _release(j);
        return;
    }
    // A FIFO whose reader has gone is an error condition, which the loop reports as readable: both are
    // asked for, so that the write that tells why is tried.
    j->input = XtAppAddInput(j->pg->appContext, target, (XtPointer)(XtInputReadMask | XtInputWriteMask),
                             _targetReady, j);
    j->boxTimer = XtAppAddTimeOut(j->pg->appContext, kPendingBoxDelay, _showBox, j);
}

int _BKLinqPendingJobs(void) { return (int)gPending.size(); }

void _BKLstopPendingJobs(_BklContext* c) {
    if (!c) return;
    std::vector<Pending*> mine;
    for (Pending* j : gPending)
        if (j->context == c) mine.push_back(j);
    for (Pending* j : mine) {
        if (j->child) {
            // The command has its whole job: it runs on, and is reaped without a word.
            j->context = nullptr;
            _dropBox(j);
            continue;
        }
        std::string name = j->name;
        int number = j->kind == BKL_JOB_EXPORT ? 2276 : 2274;
        _release(j);
        _report(c, number, name.c_str());
        // The message log goes with the reader's process: the stop is said on standard error as well.
        fprintf(stderr, "%s\n", _BKLerrorText(number, {name.c_str()}).c_str());
        fflush(stderr);
    }
}

// ---- making and releasing

int _BKLinitPrint(_BklContext* c, _BklBook* book, _BklPrint* p, FILE* stream, const char* sheetName) {
    memset(p, 0, sizeof *p);
    p->context = c;
    p->target = -1;
    gTargetProblem.clear();
    gStartBoxed = false;
    gSpoolerFailed = false;
    gTargetFailed = false;
    const char* target = (const char*)c->options[0];
    Pg* pg = _pg(c);
    if (pg) {
        char spooler[kSpoolerNameMax + 1];
        if (pg->getResource("opt_spooler", spooler, kSpoolerNameMax) && spooler[0]) {
            spooler[kSpoolerNameMax] = 0;
            BKLsetOption(c, 5, spooler);
        }
    }
    const char* spoolerName = (const char*)c->options[5];
    if (stream) {
        p->stream = stream;
        p->flags |= BKL_PRINT_CALLER;
    } else if (target && *target) {
        // The file name is the user's: opened as given, never handed to a shell.
        p->stream = _openTarget(target, &p->target, &p->save);
        if (p->stream) {
            p->flags |= BKL_PRINT_FILE;
            p->destination = strdup(target);
        } else {
            gTargetProblem = std::string(target) + "\n" + OSsaveProblem(errno);
            _BKL_REPORT(c, ERRerrNum(c->err, 2003, target, OSsaveProblem(errno)));
        }
    } else {
        char command[1024];
        PRINTgetSpoolerCmd(nullptr, spoolerName, command);
        // The job is made in a file of its own; the command gets it when the print ends.
        p->stream = _BKLnewJobFile();
        p->destination = p->stream ? strdup(command) : nullptr;
        if (p->destination) {
            p->flags |= BKL_PRINT_PIPE;
        } else {
            char reason[512];
            snprintf(reason, sizeof reason, "it could not be started: %s", strerror(errno ? errno : ENOMEM));
            if (p->stream) fclose(p->stream);
            p->stream = nullptr;
            _spoolerFailed(c, command, reason);
        }
    }
    p->book = book;
    p->progress = nullptr;
    char psDir[PATH_BUFSIZE];
    PATHsprintf(psDir, PATH_PS, c->dataDir ? c->dataDir : OSgetDataDir());
    if (p->stream) p->printer = new (std::nothrow) Printer(pg, p->stream, psDir, spoolerName);
    bool sheetMissing = false;
    if (sheetName && book) {
        p->printSheet = _BKLloadSdb(book, sheetName, PATH_STYLE_PV, nullptr, 0);
        sheetMissing = !p->printSheet;
    }
    if (p->printer) {
        p->printer->setCallback(_BKLprintElementCallback, p);
        if (p->printSheet && p->printer->setRenderer(book->et, p->printSheet) == 0) sheetMissing = true;
    }
    if (p->stream && p->printer && !sheetMissing) return 1;
    _report(c, 2259);
    _BKLfreePrint(p);
    return 0;
}

void _BKLfreePrint(_BklPrint* p) {
    if (!p) return;
    // The progress box goes first, before the job's end can raise a box saying why it failed: a box raised
    // while the progress box is still on the screen is made transient for it (the window of the last event),
    // and a window manager that then takes the progress box down takes the new box down with it, leaving
    // the reader held by a modal box that nobody sees.
    if (p->progress) {
        if (p->progress->isShown()) p->progress->popdown();
        delete p->progress;
        p->progress = nullptr;
    }
    bool started = p->printer && (p->printer->flags() & PRINTER_JOB_STARTED);
    // The printer writes the job's trailer and flushes it: before the stream closes. Writes that fail (a
    // full disk) go on failing to the end of the job, so the trailer's flush leaves the reason in errno.
    errno = 0;
    delete p->printer;
    int lastWrite = errno;
    p->printer = nullptr;
    if (p->printSheet) STYLESdestroy(p->printSheet);
    p->printSheet = nullptr;
    if (p->save) {
        // The job replaces the file only when it is whole: started, not cancelled, and every byte of it
        // written; otherwise the new file goes and the old one stays as it was.
        bool whole = started && !(p->flags & BKL_PRINT_CANCELLED);
        if (OSsaveEndJob(p->save, whole, lastWrite) != 0) {
            gTargetFailed = true;
            _tellTargetFailure(p->context, BKL_JOB_PRINT, p->destination ? p->destination : "", errno);
        }
        p->save = nullptr;
        p->stream = nullptr;
    } else if (p->stream && (p->flags & BKL_PRINT_FILE) && p->target >= 0) {
        // The whole job goes on from the event loop; the print does not wait for the target to take it.
        _BKLwriteToTarget(p->context, BKL_JOB_PRINT, p->stream, p->target, p->destination ? p->destination : "");
        p->target = -1;
    } else if (p->stream && (p->flags & BKL_PRINT_PIPE)) {
        _startCommand(p->context, p->destination, p->stream);
    }
    if (p->target >= 0) close(p->target);
    p->target = -1;
    free(p->destination);
    p->destination = nullptr;
    p->stream = nullptr;
    p->flags &= ~(BKL_PRINT_FILE | BKL_PRINT_PIPE | BKL_PRINT_CALLER);
}

_BklPrint* BKLnewPrintContext(_BklBook* book, const char* sheetName, FILE* stream) {
    if (!book || !_BKLisLive(book->context)) return nullptr;
    _BklPrint* p = (_BklPrint*)calloc(1, sizeof(_BklPrint));
    if (!p) return nullptr;
    if (!_BKLinitPrint(book->context, book, p, stream, sheetName)) {
        free(p);
        return nullptr;
    }
    if (!p->printer->startJob()) {
        _BKLfreePrint(p);
        free(p);
        return nullptr;
    }
    return p;
}

void BKLdestroyPrintContext(_BklPrint* p) {
    if (!p) return;
    _BKLfreePrint(p);
    free(p);
}

// ---- printing

int _BKLprintControl(_BklPrint* p, long flags) {
    if (flags & BKL_PRINT_CONTROL_FIGURES)
        p->flags |= BKL_PRINT_FIGURES;
    else
        p->flags &= ~BKL_PRINT_FIGURES;
    if (p->printer) p->printer->toggleGraphics((flags & BKL_PRINT_CONTROL_FIGURES) ? 1 : 0);
    if (flags & BKL_PRINT_CONTROL_ANNOTATIONS)
        p->flags |= BKL_PRINT_ANNOTATIONS;
    else
        p->flags &= ~BKL_PRINT_ANNOTATIONS;
    return 0;
}

int BKLprintControl(_BklPrint* p, long flags) {
    if (!p) {
        gDefaultControl = flags & (BKL_PRINT_CONTROL_FIGURES | BKL_PRINT_CONTROL_ANNOTATIONS);
        return 0;
    }
    return _BKLprintControl(p, flags);
}

long BKLinqPrintControl(void) { return gDefaultControl; }

void BKLprintCancel(_BklPrint* p) {
    if (!p) return;
    p->flags |= BKL_PRINT_CANCELLED;
    if (p->printer) p->printer->cancel();
}

int _BKLprintOne(_BklPrint* p, unsigned long element) {
    if (!p->printer || !p->printer->startJob()) {
        p->flags |= BKL_PRINT_CANCELLED;
        if (p->printer) p->printer->cancel();
        return 0;
    }
    Pg* pg = _pg(p->context);
    if ((p->flags & BKL_PRINT_PROGRESS) && !p->progress && pg) {
        char text[512];
        if (p->flags & BKL_PRINT_FILE) {
            const char* format = BKLlookupString(p->context, 300, 1);
            const char* target = (const char*)p->context->options[0];
            // The catalogue text takes one string: anything else is shown as it is.
            if (format && _oneString(format))
                snprintf(text, sizeof text, format, target ? target : "");
            else
                snprintf(text, sizeof text, "%s", format ? format : "");
        } else {
            const char* t = BKLlookupString(p->context, 301, 1);
            snprintf(text, sizeof text, "%s", t ? t : "");
        }
        p->progress = new (std::nothrow)
            DialogMessage(pg, "dialog", "Print", DIALOG_WORKING, DIALOG_CANCEL_ONLY, (WinObj*)p->context->mainWindow);
        if (p->progress) {
            p->progress->setMessage(text);
            p->progress->popup(-1, -1, _cancelPressed, p);
        }
        _events(p);
    }
    if (p->flags & BKL_PRINT_CANCELLED) return 0;
    _events(p);
    // The printer's reports (a figure file it cannot read) go to this context's message log.
    int printed = 0;
    _BKL_REPORT(p->context, printed = p->printer->printElement(element));
    return printed;
}

int BKLprintElement(_BklPrint* p, unsigned long element) {
    if (!p || (p->flags & BKL_PRINT_CANCELLED)) return -1;
    return _BKLprintOne(p, element) ? 0 : -1;
}

static int _printFigure(_BklPrint* p, const char* file, void* object, int type) {
    if (!p || !p->printer || !file) return -1;
    if (!p->printer->startJob()) return -1;
    int printed = 0;
    _BKL_REPORT(p->context, printed = p->printer->printObject((char*)file, nullptr, object, type));
    return printed ? 0 : -1;
}

int BKLprintGraphic(_BklPrint* p, const char* file) { return _printFigure(p, file, nullptr, PRINTER_RASTER); }

int BKLprintGraphicImage(_BklPrint* p, const char* file, int vector) {
    return _printFigure(p, file, nullptr, vector ? PRINTER_VECTOR : PRINTER_RASTER);
}

int _BKLprintSections(_BklBook* book, Toc* chooser, unsigned long root, const char* sheetName, FILE* stream,
                      long controlFlags) {
    if (!book || !_BKLisLive(book->context)) return -1;
    // Nothing marked in the chooser: nothing is written (not even an empty job), and the reader is told.
    if (chooser && !chooser->isSelected()) {
        _BKLerrorBox(book->context, 4293);
        return -1;
    }
    _BklPrint p;
    if (!_BKLinitPrint(book->context, book, &p, stream, sheetName)) {
        _cannotPrint(book->context);
        return -1;
    }
    _BKLprintControl(&p, controlFlags);
    p.flags |= BKL_PRINT_PROGRESS;
    Walk walk{&p, 0};
    if (chooser)
        chooser->checkMode(_walkChooser, &walk);
    else
        walk.last = _BKLprintOne(&p, root);
    _BKLfreePrint(&p);
    return walk.last && !gSpoolerFailed && !gTargetFailed ? 0 : -1;
}

int _BKLprintAll(_BklBook* book, const char* sheetName) {
    if (!book || !_BKLisLive(book->context)) return -1;
    _BklPrint p;
    if (!_BKLinitPrint(book->context, book, &p, nullptr, sheetName)) {
        _cannotPrint(book->context);
        return -1;
    }
    _BKLprintControl(&p, BKL_PRINT_CONTROL_FIGURES);
    _BKLprintOne(&p, 1);
    _BKLfreePrint(&p);
    return 0;
}

void _BKLsetPrintTarget(_BklContext* c, const char* typed) {
    char* path = OStypedPath(typed);
    BKLsetOption(c, 0, path ? path : typed);
    free(path);
}

int _BKLprintObject(_BklContext* c, void* object, const char* file, int type) {
    if (!_BKLisLive(c)) return -1;
    _BklPrint p;
    if (!_BKLinitPrint(c, nullptr, &p, nullptr, nullptr)) {
        _cannotPrint(c);
        return -1;
    }
    _BKLprintControl(&p, BKL_PRINT_CONTROL_FIGURES);
    BKLstartWait(c);
    int result = -1;
    if (p.printer->startJob() && file)
        _BKL_REPORT(c, result = p.printer->printObject((char*)file, nullptr, object, type) ? 0 : -1);
    BKLendWait(c);
    _BKLfreePrint(&p);
    return gTargetFailed ? -1 : result;
}

// ---- the element callback and the print functions of special elements and annotation kinds

void _BKLprintElementCallback(void* data, unsigned long element) {
    _BklPrint* p = (_BklPrint*)data;
    _events(p);
    _BklBook* book = p->book;
    if (!book) return;
    _BklContext* c = p->context;
    if (p->printSheet && element != p->revealing) {
        char name[kScriptBufferSize], args[kScriptBufferSize];
        name[0] = args[0] = 0;
        if (_BKLgetScriptProp(nullptr, book, book, p->printSheet, element, name, args, kScriptBufferSize) == 0 &&
            name[0]) {
            _BklScriptRecord* r = (_BklScriptRecord*)STRPOOLfind(c->scripts, name);
            if (r && r->print)
                r->print(p, r->clientData, element, args);
            else
                _report(c, 4258, name);
        }
    }
    if ((p->flags & BKL_PRINT_ANNOTATIONS) && book->annots && BKLstartAnnotationSequence(book, element) == 0) {
        _BklAnnotInfo info;
        while (BKLnextAnnotationSequence(book, &info) == 0) {
            _BklAnnotKind* kind = _BKLinqAnnotKind(c, info.linkType);
            if (kind && kind->print) kind->print(p, kind->clientData, element, info.title, info.targetValue);
        }
    }
}

char* _BKLderiveRasterFilename(_BklBook* book, const char* arguments, char* out) {
    if (!book || !out) return nullptr;
    out[0] = 0;
    char name[PATH_BUFSIZE], resolved[PATH_BUFSIZE];
    if (!BKLparseAttribute(book->context, arguments, "filename", name, sizeof name) || !name[0]) return nullptr;
    if (!OSresolvePath(name, resolved, sizeof resolved)) return nullptr;
    if (resolved[0] == '/') {
        snprintf(out, PATH_BUFSIZE, "%s", resolved);
        return out;
    }
    if (VIEWSnameClimbsOut(resolved)) {
        _report(book->context, 2345, resolved);
        return nullptr;
    }
    const char* coll = BKLinqBookDbase(book);
    const char* bookName = BKLinqBookName(book);
    PATHsprintf(out, PATH_FIGURE, coll ? coll : "", bookName ? bookName : "", resolved);
    return out[0] ? out : nullptr;
}

char* _BKLderiveNoteFilename(_BklBook* book, eid, const char* arguments, char* out) {
    if (!book || !out) return nullptr;
    out[0] = 0;
    _BklContext* c = book->context;
    char name[256], genre[64], owner[256];
    if (!BKLparseAttribute(c, arguments, "filename", name, sizeof name) || !name[0]) return nullptr;
    if (name[0] == '/') {
        snprintf(out, PATH_BUFSIZE, "%s", name);
        return out;
    }
    // A relative note name is one file of the note directory.
    if (strchr(name, '/') || !strcmp(name, "..") || !strcmp(name, ".")) return nullptr;
    if (!BKLparseAttribute(c, arguments, "genre", genre, sizeof genre)) genre[0] = 0;
    if (!BKLparseAttribute(c, arguments, "owner", owner, sizeof owner)) owner[0] = 0;
    if (!owner[0] || strchr(owner, '/') || !strcmp(owner, "..") || !strcmp(owner, ".")) return nullptr;
    bool isPublic = !strcmp(genre, "public");
    const char* area = isPublic ? c->publicDir : c->privateDir;
    const char* bookName = BKLinqBookName(book);
    char dir[PATH_BUFSIZE];
    PATHsprintf(dir, isPublic ? kPublicNotes : kPrivateNotes, area ? area : "", owner,
                bookName ? bookName : "");
    if (!dir[0]) return nullptr;
    PATHsprintf(out, kNoteFile, dir, name);
    return out[0] ? out : nullptr;
}

FILE* _BKLopenNoteFile(_BklBook* book, const char* arguments, std::string* why) {
    char path[PATH_BUFSIZE], name[256], genre[64], owner[256];
    if (!book || !_BKLderiveNoteFilename(book, 0, arguments, path)) {
        *why = strerror(ENOENT);
        errno = ENOENT;
        return nullptr;
    }
    _BklContext* c = book->context;
    if (!BKLparseAttribute(c, arguments, "filename", name, sizeof name)) name[0] = 0;
    if (!BKLparseAttribute(c, arguments, "genre", genre, sizeof genre)) genre[0] = 0;
    if (!BKLparseAttribute(c, arguments, "owner", owner, sizeof owner)) owner[0] = 0;
    FILE* in = nullptr;
    if (name[0] != '/' && !strcmp(genre, "public")) {
        uid_t who = 0;
        int folder = _BKLopenPublicFolder(c->publicDir, owner, BKLinqBookName(book), false, &who, nullptr, why);
        if (folder < 0) return nullptr;
        int fd = _BKLopenPublicFile(folder, name, who, why);
        int e = errno;
        close(folder);
        in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        if (!in && fd >= 0) {
            e = errno;
            close(fd);
        }
        errno = e;
        if (!in) *why = e == EINVAL ? "it is not a regular file" : *why;
        return in;
    }
    in = OSfopenRegular(path);
    if (!in) *why = OSsaveProblem(errno);
    return in;
}

void _BKLrasterPrint(void* data, void*, eid element, const char* arguments) {
    _BklPrint* p = (_BklPrint*)data;
    if (!p || !p->book || !(p->flags & BKL_PRINT_FIGURES)) return;
    (void)element;
    char file[PATH_BUFSIZE];
    if (!_BKLderiveRasterFilename(p->book, arguments, file)) return;
    p->printer->printObject(file, nullptr, nullptr, PRINTER_RASTER);
}

void _BKLrevealPrint(void* data, void* clientData, eid element, const char* arguments) {
    _BklPrint* p = (_BklPrint*)data;
    if (!p || !p->book) return;
    _BklBook* book = p->book;
    char name[kSpoolerNameMax + 1];
    name[0] = 0;
    if (!BKLparseAttribute(book->context, arguments, "stylesheet", name, sizeof name) || !name[0]) {
        if (clientData)
            snprintf(name, sizeof name, "%s", (const char*)clientData);
        else if (!BKLgetTag(book, element, name, sizeof name))
            name[0] = 0;
    }
    if (!name[0]) return;
    _Styles* sheet = _BKLloadSdb(book, name, PATH_STYLE_V, nullptr, 0);
    if (!sheet) return;
    STYLESsetRevelatoryEid(sheet, element);
    p->printer->setRenderer(book->et, sheet);
    unsigned long outer = p->revealing;
    p->revealing = element;
    p->printer->printElement(element);
    p->revealing = outer;
    // The print sheet is bound again before the revealing sheet goes.
    p->printer->setRenderer(book->et, p->printSheet);
    STYLESdestroy(sheet);
}

void _BKLprintNoteAnnotation(void* data, void*, eid element, const char*, const char* targetValue) {
    _BklPrint* p = (_BklPrint*)data;
    if (!p || !p->book || !p->printSheet) return;
    _BklBook* book = p->book;
    _BklContext* c = book->context;
    char pseudo[PATH_BUFSIZE];
    PATHsprintf(pseudo, kAnnotPseudo);
    _StyleStruct* style = STYLESqueryStyle(p->printSheet, pseudo, book->et, element);
    if (!style || STYLESinqCharItem(style, STYLE_HIDE) != 'o') return;
    char path[PATH_BUFSIZE];
    if (!_BKLderiveNoteFilename(book, element, targetValue, path)) return;
    // A note is read only when it is a regular file: a FIFO or a device in a public notes folder would
    // hold the print in open or in read; one of the public folder is read only as its owner's.
    std::string why;
    FILE* in = _BKLopenNoteFile(book, targetValue, &why);
    if (!in) {
        if (errno == EINVAL || errno == ELOOP)
            _report(c, 2002, path);
        else
            _report(c, 2000, (std::string(path) + ": " + why).c_str());
        return;
    }
    long size = -1;
    if (fseek(in, 0, SEEK_END) == 0) size = ftell(in);
    if (size <= 0 || fseek(in, 0, SEEK_SET) != 0) {
        OSfclose(in);
        return;
    }
    char* text = (char*)malloc((size_t)size + 1);
    if (!text) {
        OSfclose(in);
        _report(c, 6006, "temp string");
        return;
    }
    size_t n = fread(text, 1, (size_t)size, in);
    OSfclose(in);
    text[n] = 0;
    // The note holds the locale's text; the printer shows Latin-1. The file itself is left as it is. A NUL
    // in it does not end the text: the note's window leaves it out, and so does the printed note.
    std::string latin1 = _BKLnoteLatin1(text, n);
    free(text);
    if (!latin1.empty()) p->printer->drawText(element, style, &latin1[0]);
}
