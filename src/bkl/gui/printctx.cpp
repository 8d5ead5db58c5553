// Print contexts of the toolkit: paper output of elements, sections, whole books and single figures.
#include "bkl/gui/printctx.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "bkl/bklint.h"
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

// A spooler command that could not be started or that failed: in the message log and in a box.
void _spoolerFailed(_BklContext* c, const char* command, const char* reason) {
    gSpoolerFailed = true;
    if (!_BKLisLive(c)) return;
    gStartBoxed = true;
    _BKL_REPORT(c, ERRerrNum(c->err, 4291, command, reason));
    _BKLerrorBox(c, 4291, command, reason);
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

// Opens the print target for writing. A FIFO is opened without waiting for a reader (ENXIO when it has
// none, as a save reports it); the stream itself then blocks as a file's does.
FILE* _openTarget(const char* target) {
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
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

// ---- making and releasing

int _BKLinitPrint(_BklContext* c, _BklBook* book, _BklPrint* p, FILE* stream, const char* sheetName) {
    memset(p, 0, sizeof *p);
    p->context = c;
    gTargetProblem.clear();
    gStartBoxed = false;
    gSpoolerFailed = false;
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
        p->stream = _openTarget(target);
        if (p->stream) {
            p->flags |= BKL_PRINT_FILE;
        } else {
            gTargetProblem = std::string(target) + "\n" + OSsaveProblem(errno);
            _BKL_REPORT(c, ERRerrNum(c->err, 2003, target, OSsaveProblem(errno)));
        }
    } else {
        char command[1024];
        PRINTgetSpoolerCmd(nullptr, spoolerName, command);
        // The command comes from the data directory's printer table: it runs through the shell, its
        // standard error kept so that a failure can be told with its own message.
        p->spooler = OSchildPipeTo(command, &p->stream);
        if (p->spooler) {
            p->flags |= BKL_PRINT_PIPE;
            p->spoolerCommand = strdup(command);
        } else {
            char reason[512];
            snprintf(reason, sizeof reason, "it could not be started: %s", strerror(errno));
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
    // The printer writes the job's trailer: before the stream closes.
    delete p->printer;
    p->printer = nullptr;
    if (p->printSheet) STYLESdestroy(p->printSheet);
    p->printSheet = nullptr;
    if (p->stream && (p->flags & BKL_PRINT_FILE)) {
        fflush(p->stream);
        OSfclose(p->stream);
    } else if (p->stream && (p->flags & BKL_PRINT_PIPE)) {
        fflush(p->stream);
        // The job is complete once the command has read its input to the end and ended well.
        OSchildEnded(p->spooler, 1);
        char reason[512];
        if (OSchildFailed(p->spooler, reason, sizeof reason))
            _spoolerFailed(p->context, p->spoolerCommand ? p->spoolerCommand : "", reason);
        OSchildFree(p->spooler);
        p->spooler = nullptr;
    }
    free(p->spoolerCommand);
    p->spoolerCommand = nullptr;
    p->stream = nullptr;
    p->flags &= ~(BKL_PRINT_FILE | BKL_PRINT_PIPE | BKL_PRINT_CALLER);
    if (p->progress) {
        if (p->progress->isShown()) p->progress->popdown();
        delete p->progress;
        p->progress = nullptr;
    }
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
    return p->printer->printElement(element);
}

int BKLprintElement(_BklPrint* p, unsigned long element) {
    if (!p || (p->flags & BKL_PRINT_CANCELLED)) return -1;
    return _BKLprintOne(p, element) ? 0 : -1;
}

static int _printFigure(_BklPrint* p, const char* file, void* object, int type) {
    if (!p || !p->printer || !file) return -1;
    if (!p->printer->startJob()) return -1;
    return p->printer->printObject((char*)file, nullptr, object, type) ? 0 : -1;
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
    return walk.last && !gSpoolerFailed ? 0 : -1;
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
    if (p.printer->startJob() && file) result = p.printer->printObject((char*)file, nullptr, object, type) ? 0 : -1;
    BKLendWait(c);
    _BKLfreePrint(&p);
    return result;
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
    if (strchr(owner, '/') || !strcmp(owner, "..")) return nullptr;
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
    // hold the print in open or in read.
    FILE* in = OSfopenRegular(path);
    if (!in) {
        _report(c, errno == EINVAL ? 2002 : 2000, path);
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
    if (n) p->printer->drawText(element, style, text);
    free(text);
}
