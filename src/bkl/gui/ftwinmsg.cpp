// Reactions to a view window's messages and commands, going back in a view's history, lookup errors, the
// section chooser, and section printing from a view, a book or a contents view.
#include "bkl/gui/ftwinmsg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "bkl/bklint.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewannots.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "bkl/hist.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "reader/bwin.h"
#include "styles/styles.h"
#include "views/browser.h"
#include "views/toc.h"

namespace {

// The creation bits of a view's flags; the bits above are run-time state.
const long kCreationFlags = 0xfff;
const double kChooserZoom = 0.8;
// Application callback kinds: a named command of a window, the query filter.
const int kNamedCommand = 4, kQueryFilter = 12;
// The context's scratch buffer (buffer4).
const size_t kScratchSize = 1024;

_BklViewRec* _liveView(Ftwin* window) {
    _BklView* view = window ? (_BklView*)window->userData : nullptr;
    if (!view || view->magic != BKL_MAGIC_LIVE || !view->book) return nullptr;
    return _BKLviewRec(view);
}

// Busy cursor over the view for the life of the object.
struct ViewWait {
    _BklView* view;
    explicit ViewWait(_BklView* v) : view(v) { BKLstartViewWait(view); }
    ~ViewWait() { BKLendViewWait(view); }
};

// The item go-back moves to: the one before the current place (the newest item while the position is not
// negative, item k after a move to k); 0 or beyond the size when there is none.
int _goBackTarget(_BklViewRec* v) {
    int size = HISTinqSize(v->history);
    return v->historyState < 0 ? -v->historyState - 1 : size - 1;
}

bool _validTarget(_BklViewRec* v, int target) { return target > 0 && target <= HISTinqSize(v->history); }

void _showPane(WinObj* pane, bool show) {
    if (!pane) return;
    if (show)
        pane->map();
    else
        pane->unmap();
}

void _dropChooser(_BklViewRec* v) {
    delete v->chooser;
    v->chooser = nullptr;
    STYLESdestroy(v->chooserSheet);
    v->chooserSheet = nullptr;
}

// The section chooser of the print and export dialog: a copy of the contents pane in select mode,
// through the contents sheet zoomed to 0.8. Opening (on = 1) makes it when there is none; closing drops it.
void _printContents(_BklViewRec* v, intptr_t on, void** out) {
    if (v->flags & BKL_VIEW_REVELATORY) return;
    if (on != 1) {
        _dropChooser(v);
        return;
    }
    if (!v->chooser && v->tocPane && v->window && v->window->printFrame) {
        _BklContext* c = v->book->context;
        if (!v->chooserSheet) {
            std::string name;
            if (v->tocSheetName) {
                name = v->tocSheetName;
            } else {
                const char* looked = BKLlookupString(c, 26, 0);
                name = looked ? looked : "toc";
            }
            v->chooserSheet = _BKLloadSdb(v, name.c_str(), PATH_STYLE_TV, nullptr, 1);
            if (v->chooserSheet) STYLESsetZoomFactor(v->chooserSheet, kChooserZoom);
        }
        if (v->chooserSheet) v->chooser = new Toc((Pg*)c->app, v->window->printFrame, v->tocPane, v->chooserSheet);
        if (v->chooser && v->chooser->getSize() >= 1) {
            v->chooser->setSelectMode(1);
            v->chooser->map();
        } else {
            _dropChooser(v);
        }
    }
    if (out && v->chooser) *out = v->chooser;
}

// The path of a file name as the reader typed it in Print or Export (OStypedPath, the rule the dialog's
// overwrite question checks too).
std::string _typedPath(const char* file) {
    if (!file) return std::string();
    char* path = OStypedPath(file);
    std::string out = path ? path : file;
    free(path);
    return out;
}

// An export that could not be written: in the message log, as a print's failure is, and in a box on the
// window.
void _exportFailed(_BklViewRec* v, const char* file, int failure) {
    _BklContext* c = v->book->context;
    const char* why = OSsaveProblem(failure);
    _BKL_REPORT(c, ERRerrNum(c->err, 2003, file, why));
    if (v->window) v->window->showError(2003, file, why);
}

// An export to something that is not a regular file (a FIFO, a device), which may take the text slowly or
// never: the text is written to a temporary file and passed on from the event loop, so that the reader
// does not wait for it. A name in /dev or /proc (/dev/stdout) is what it stands for (OSopenInPlace). False
// when the target is a regular file or a folder (saved the usual way).
bool _exportLater(_BklViewRec* v, intptr_t format, const char* file) {
    struct stat st;
    if (stat(file, &st) == 0 && S_ISDIR(st.st_mode)) return false;
    // Opened without waiting: a FIFO nobody reads is refused at once.
    int target = -1;
    int how = OSopenInPlace(file, &target);
    if (how == 0) return false;
    bool sgml = format == FTWIN_EXPORT_TITLES_SGML || format == FTWIN_EXPORT_CONTENT_SGML;
    bool titles = format == FTWIN_EXPORT_TITLES || format == FTWIN_EXPORT_TITLES_SGML;
    if (!titles && format != FTWIN_EXPORT_CONTENT && format != FTWIN_EXPORT_CONTENT_SGML) {
        if (target >= 0) close(target);
        return true;
    }
    int failure = how < 0 ? (errno ? errno : EIO) : 0;
    FILE* job = nullptr;
    if (!failure) {
        job = _BKLnewJobFile();
        if (!job) failure = errno ? errno : EIO;
    }
    if (!failure) {
        ViewWait wait(v);
        errno = 0;
        if (!v->chooser->copyTo(job, sgml, titles)) failure = errno ? errno : EIO;
    }
    if (failure) {
        if (job) fclose(job);
        if (target >= 0) close(target);
        _exportFailed(v, file, failure);
        return true;
    }
    _BKLwriteToTarget(v->book->context, BKL_JOB_EXPORT, job, target, file);
    return true;
}

void _export(_BklViewRec* v, intptr_t format, const char* typed) {
    std::string path = _typedPath(typed);
    const char* file = typed ? path.c_str() : nullptr;
    // Nothing marked: nothing is written, and the reader is told.
    if (v->chooser && !v->chooser->isSelected()) {
        if (v->window) v->window->showError(4294);
        return;
    }
    if (v->chooser && file && _exportLater(v, format, file)) return;
    char done = 1;
    int failure = 0;
    {
        ViewWait wait(v);
        if (v->chooser) {
            errno = 0;
            switch (format) {
                case FTWIN_EXPORT_TITLES: done = v->chooser->copyTitles(file); break;
                case FTWIN_EXPORT_TITLES_SGML: done = v->chooser->copySgmlTitles(file); break;
                case FTWIN_EXPORT_CONTENT: done = v->chooser->copyContent(file); break;
                case FTWIN_EXPORT_CONTENT_SGML: done = v->chooser->copySgmlContent(file); break;
                default: break;
            }
            failure = errno;  // taken before the wait's end can change it
        }
    }
    if (!done && file) _exportFailed(v, file, failure);
}

void _print(_BklViewRec* v, const char* sheetName, const char* typed, intptr_t option) {
    _BklBook* b = v->book;
    _BKLsetPrintTarget(b->context, typed);
    _BKLprintSections(b, v->chooser, v->root, sheetName, nullptr,
                      option == 1 ? BKL_PRINT_CONTROL_FIGURES | BKL_PRINT_CONTROL_ANNOTATIONS
                                  : BKL_PRINT_CONTROL_FIGURES);
}

// A sheet chosen in the text (which 0) or contents (which 1) sheet menu.
void _style(_BklViewRec* v, intptr_t which, const char* sheetName) {
    if (which != 0 && which != 1) return;
    ViewWait wait(v);
    if (which == 1) {
        BKLresetViewToc(v, v->root, sheetName);
        return;
    }
    eid top = v->textPane ? v->textPane->inqTopElement() : v->root;
    _BKLresetView(v, v->root, sheetName, 1);
    BKLscrollView(v, top, 0);
}

// Next (forward) or previous hit of the view's query; without one, error box 2270.
void _step(_BklViewRec* v, bool forward) {
    _BklContext* c = v->book->context;
    if (!v->query) {
        _BKLerrorBox(c, 2270);
        return;
    }
    int found = forward ? _BKLqueryNextFulltext(v->query, v) : _BKLqueryPrevFulltext(v->query, v);
    if (found != 0) BKLbeep(c, 50, 2);
}

// The catalogue message that explains why a query was not made, by the toolkit's last error; 0 for none.
int _queryErrorMessage(int error) {
    switch (error) {
        case 4: return 4257;
        case 11: return 252;
        case 12: return 4263;
        case 13: return 255;
        case 14: return 254;
        default: return 0;
    }
}

void _query(_BklViewRec* v, const char* text) {
    _BklBook* b = v->book;
    _BklContext* c = b->context;
    if (!text || !*text) {
        BKLbeep(c, 50, 2);
        _BKLclearQuery(v, 1);
        return;
    }
    std::string asked = text;
    if (c->callbacks[kQueryFilter].function && c->buffer4) {
        // The application may rewrite the text in the context's scratch buffer; a text that does not fit
        // there is not cut (that would change what is searched for) but refused.
        if (asked.size() >= kScratchSize) {
            _BKLlookupError(v, 4263);
            return;
        }
        memcpy(c->buffer4, asked.c_str(), asked.size() + 1);
        _BKLcallApplicationCallback(c, kQueryFilter, (intptr_t)b, (intptr_t)c->buffer4, 0, 0);
        c->buffer4[kScratchSize - 1] = 0;
        asked = c->buffer4;
    }
    bool gone = false;
    _BklQuery* query = _BKLrunViewQuery(v, asked.c_str(), &gone);
    if (gone) return;  // the view was closed while the query ran
    int error = BKLgetError();
    if (!query) {
        // A text the query language refuses: the index's reason (also in the message log).
        const char* why = BKLinqQueryProblem();
        if (error == 12 && *why)
            _BKLlookupError(v, 3051, why);
        else if (int message = _queryErrorMessage(error))
            _BKLlookupError(v, message);
        if (v->query) _BKLclearQuery(v, 1);
        return;
    }
    // A view of part of the book (a help topic, a revealed section) may hold none of the hits that the
    // rest of the book holds: the lookup has then found nothing here, and says so as a lookup that finds
    // nothing anywhere does, leaving no marks.
    if (v->root > 1 && BKLqueryGetFreq(query, v->root) <= 0) {
        _BKLdestroyQuery(query);
        _BKLlookupError(v, 256);
        if (v->query) _BKLclearQuery(v, 1);
        return;
    }
    if (error == 11) _BKLlookupError(v, 252);
    _BKLdestroyQuery(v->query);
    v->query = nullptr;
    _BKLqueryUpdateFulltext(query, v, 1, 1);
    v->query = query;
    if (v->window) v->window->setSearchNavigationStatus(1);
}

void _newView(_BklViewRec* v) {
    _BklBook* b = v->book;
    ViewWait wait(v);
    std::string name = v->name ? v->name : "";
    _BklView* made = BKLnewView(b, name.c_str(), nullptr, name.c_str(), v->root, nullptr, nullptr,
                                v->flags & kCreationFlags);
    if (!made) return;
    BKLsetViewZoomFactor(made, STYLESgetZoomFactor(v->textSheet));
    if (v->textPane) BKLscrollView(made, v->textPane->inqTopElement(), 1);
    BKLsetActiveView(b, made);
    BKLmapView(made);
}

void _zoom(_BklViewRec* v, double factor, bool relative) {
    ViewWait wait(v);
    if (relative)
        BKLzoomView(v, factor);
    else
        BKLsetViewZoomFactor(v, factor);
    BKLrebuildView(v);
}

// Close Book: the book's open notes are saved first (the reader decides about those that cannot be).
void _closeBookAsked(_BklViewRec* v) {
    _BklBook* b = v->book;
    _BklContext* c = b->context;
    _BKLsaveNotesThen(c, b, nullptr, [c, b, v] {
        if (!_BKLisLive(c) || !_BKLisObjectSane(c, b, v) || v->magic != BKL_MAGIC_LIVE) return;
        if (v->flags & BKL_VIEW_QUERY_RUNNING) {
            v->flags |= BKL_VIEW_CLOSE_BOOK_PENDING;
            _BKLqueryCancel(v->book);
        } else {
            _BKLcloseViewBook(v, 1);
        }
    });
}

void _command(_BklViewRec* v, intptr_t id) {
    switch (id) {
        case FTWIN_ITEM_GOBACK: _BKLgoBack(v); break;
        case FTWIN_ITEM_NEW_VIEW: _newView(v); break;
        case FTWIN_ITEM_CLOSE: _BKLaskCloseView(v); break;
        case FTWIN_ITEM_CLOSE_BOOK: _closeBookAsked(v); break;
        case FTWIN_ITEM_NEW_JOURNAL: BKLshowHistWindow(v->book->context, 0); break;
        case FTWIN_ITEM_OPEN_JOURNAL: BKLshowHistWindow(v->book->context, 1); break;
        case FTWIN_ITEM_OPEN_BOOK:
            if (Bwin* first = BKLinqDefaultColWin(v->book->context)) first->showOpenDialog(v->window);
            break;
        case FTWIN_ITEM_QUIT: _BKLaskQuit(v->book->context); break;
        case FTWIN_ITEM_COPY_TEXT:
        case FTWIN_ITEM_COPY_SGML:
        case FTWIN_ITEM_COPY_DERIVED:
        case FTWIN_ITEM_COPY_SGML_DERIVED:
            if (v->textPane) v->textPane->copy((int)(id - FTWIN_ITEM_COPY_TEXT));
            break;
        case FTWIN_ITEM_COPY_TOC_TITLES:
            // What Print and Export give: the marked sections in Select Sections mode, the section being
            // read in Follow Links mode.
            if (v->tocPane) v->tocPane->copyChosenTitles();
            break;
        case FTWIN_ITEM_SELECT_MODE:
        case FTWIN_ITEM_LINK_MODE:
            if (v->tocPane) v->tocPane->setSelectMode(id == FTWIN_ITEM_SELECT_MODE ? 1 : 0);
            break;
        case FTWIN_ITEM_SHOW_ANNOTS: {
            ViewWait wait(v);
            BKLmapAnnotWindow(v);
            break;
        }
        case FTWIN_ITEM_HIDE_ANNOTS: BKLunmapAnnotWindow(v); break;
        case FTWIN_ITEM_NEXT: _step(v, true); break;
        case FTWIN_ITEM_PREVIOUS: _step(v, false); break;
        case FTWIN_ITEM_CLEAR: _BKLclearQuery(v, 1); break;
        case FTWIN_ITEM_SHOW_TOC: _showPane(v->tocPane, true); break;
        case FTWIN_ITEM_HIDE_TOC: _showPane(v->tocPane, false); break;
        case FTWIN_ITEM_SHOW_FT: _showPane(v->textPane, true); break;
        case FTWIN_ITEM_HIDE_FT: _showPane(v->textPane, false); break;
        case FTWIN_ITEM_SCRIPT_OPEN: _BKLexecuteSelectedScript(v, 0); break;
        case FTWIN_ITEM_SCRIPT_REFRESH: _BKLexecuteSelectedScript(v, 1); break;
        case FTWIN_ITEM_SCRIPT_CLOSE: _BKLexecuteSelectedScript(v, 2); break;
        case FTWIN_ITEM_ANNOT_OPEN: _BKLopenMarkedAnnot(v); break;
        case FTWIN_ITEM_ANNOT_DELETE: _BKLdeleteMarkedAnnot(v); break;
        case FTWIN_ITEM_ENLARGE: _zoom(v, 1.25, true); break;
        case FTWIN_ITEM_REDUCE: _zoom(v, 0.8, true); break;
        case FTWIN_ITEM_ORIGINAL: _zoom(v, 1.0, false); break;
        default: break;  // the window handles the rest itself
    }
}

}  // namespace

void _BKLhandleFtwin(Ftwin* window, FtwinMessage message, void* first, void* second, void* third) {
    _BklViewRec* v = _liveView(window);
    if (!v || (int)message > FTWIN_HELP) return;
    _BklContext* c = v->book->context;
    switch (message) {
        case FTWIN_COMMAND: _command(v, (intptr_t)first); break;
        case FTWIN_QUERY: _query(v, (const char*)first); break;
        case FTWIN_STYLE: _style(v, (intptr_t)first, (const char*)second); break;
        case FTWIN_PRINT: _print(v, (const char*)first, (const char*)second, (intptr_t)third); break;
        case FTWIN_EXPORT: _export(v, (intptr_t)first, (const char*)second); break;
        case FTWIN_PRINT_CONTENTS: _printContents(v, (intptr_t)first, (void**)second); break;
        case FTWIN_ANNOT_NAME: _BKLhandleAnnotNaming(v, (const char*)first, (int)(intptr_t)second); break;
        case FTWIN_ANNOT_OPEN: _BKLopenSelectedAnnot(v, (int)(intptr_t)first); break;
        case FTWIN_ANNOT_DELETE: _BKLdeleteSelectedAnnot(v, (int)(intptr_t)first); break;
        case FTWIN_ANNOT_DELETE_CONFIRMED: _BKLdeleteAnnotConfirm(v); break;
        case FTWIN_ANNOT_CREATE: _BKLhandleAnnotCreation(v, (_BklAnnotKind*)first); break;
        case FTWIN_UNMAPPED: _BKLshowHideAllChildren(v, 0); break;
        case FTWIN_MAPPED: _BKLshowHideAllChildren(v, 1); break;
        case FTWIN_HELP: _BKLhelpShow(c, (const char*)first); break;
        case FTWIN_ANNOT_START:
            if (v->textPane) v->textPane->copy(4);
            break;
        case FTWIN_NAMED_COMMAND:
            _BKLcallApplicationCallback(c, kNamedCommand, (intptr_t)first, (intptr_t)(_BklView*)v, 0, 0);
            break;
        default: break;
    }
}

int _BKLgoBack(_BklView* view) {
    _BklViewRec* v = view && view->magic == BKL_MAGIC_LIVE ? _BKLviewRec(view) : nullptr;
    if (!v || !v->history || !v->book) return -1;
    _BklContext* c = v->book->context;
    int target = _goBackTarget(v);
    if (!_validTarget(v, target)) {
        if (c && c->app) ((Pg*)c->app)->beep(50, 1);
        return -1;
    }
    long root = 0;
    HISTinqView(v->history, target, &root);
    eid element = (eid)HISTinqElement(v->history, target);
    eid itemRoot = (eid)root;
    const char* bookName = HISTinqBook(v->history, target, nullptr);
    std::string book = bookName ? bookName : "";
    int genre = HISTinqGenre(v->history, target);
    _BKLremapHistItem(v->book, book.c_str(), &element, &itemRoot);
    v->historyState = 0;
    if (genre == HIST_GENRE_SCRIPT) {
        BKLlaunchScript(v, element);
    } else if (genre == HIST_GENRE_LOCATION) {
        if (itemRoot && itemRoot != v->root) BKLresetView(v, itemRoot, nullptr);
        BKLscrollView(v, element, 1);
    }
    v->historyState = -target;
    if (v->window && !_validTarget(v, _goBackTarget(v))) v->window->setGoBackStatus(0);
    return 0;
}

int BKLviewGoBack(_BklView* view) { return _BKLgoBack(view); }

void _BKLclearQuery(_BklView* view, char redraw) {
    _BklViewRec* v = view && view->magic == BKL_MAGIC_LIVE ? _BKLviewRec(view) : nullptr;
    if (!v || !v->book) return;
    _BKLqueryCancel(v->book);
    if (v->tocPane) _BKLqueryUpdateToc(nullptr, v->book, v->tocPane, -1);
    _BKLqueryUpdateFulltext(nullptr, v, redraw, 0);
    _BKLdestroyQuery(v->query);
    v->query = nullptr;
    if (v->window) v->window->setSearchNavigationStatus(0);
}

void _BKLlookupError(_BklView* view, int number, const char* first, const char* second) {
    _BklViewRec* v = view && view->magic == BKL_MAGIC_LIVE ? _BKLviewRec(view) : nullptr;
    if (!v || !v->window || !v->book) return;
    char* text = nullptr;
    ERRlookup(v->book->context->err, number, &text, nullptr);
    if (!text) return;
    // The lookup buffer is overwritten by the next lookup: format at once.
    // Without arguments a text with conversions is shown as it stands.
    std::string shown = !first && strchr(text, '%') ? std::string(text) : _FTWINformat(text, first, second);
    v->window->showError(shown.c_str());
}

// ---- section printing

int BKLprintSections(_BklBook* book, const char* sheetName, FILE* stream) {
    if (!book || book->magic != BKL_MAGIC_LIVE || !book->activeView) return -1;
    _BklViewRec* v = _BKLviewRec(book->activeView);
    if (!v->tocPane) return -1;
    return _BKLprintSections(book, v->tocPane, v->root, sheetName, stream, BKLinqPrintControl());
}

int BKLprintTocViewSections(_BklTocView* view, const char* sheetName, FILE* stream) {
    if (!view || !view->book) return -1;
    _BklTocViewRec* t = static_cast<_BklTocViewRec*>(view);
    return _BKLprintSections(view->book, t->contents, t->root, sheetName, stream, BKLinqPrintControl());
}

int BKLprintViewSections(_BklView* view) {
    _BklViewRec* v = view && view->magic == BKL_MAGIC_LIVE ? _BKLviewRec(view) : nullptr;
    if (!v || !v->window) return -1;
    v->window->showPrintDialog(0);
    return 0;
}
