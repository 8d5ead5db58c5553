// Collection and main windows: making and mapping the collection windows and the frame window, the
// collection window's messages, the message-log window, quitting, and the reader's end from outside (a
// signal, a lost display, a fatal toolkit error: every open note is saved first).
#include "bkl/gui/colwin.h"

#include <X11/IntrinsicP.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/ilist.h"
#include "base/os.h"
#include "bkl/bklint.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/views.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/win.h"
#include "reader/edit.h"
#include "reader/ftwin.h"
#include "reader/mvxwin.h"

namespace {

// Application callback kinds of the collection windows.
enum {
    kQuitCallback = 1,
    kNamedCommand = 4,
    kOpenBookOverride = 5,
    kOtherEvent = 13,
    kEntryStatus = 14,
    kColWinCreated = 17,
    kColWinOverride = 18
};

// Commands of the collection window's command message.
enum { kNewJournal = 0, kOpenJournal = 1, kAbout = 2, kMessageLog = 3, kQuit = 4 };

bool _live(_BklContext* c) { return c && c->magic == BKL_MAGIC_LIVE; }

Pg* _pg(_BklContext* c) { return (Pg*)c->app; }

bool _installed(_BklContext* c, int kind) { return _live(c) && c->callbacks[kind].function != nullptr; }

// Answers of the Bwin inquiries: 0 stays 0, "does not fit" (8) becomes 15, anything else -1.
int _inquiryAnswer(int answer) { return answer == 0 ? 0 : answer == 8 ? 15 : -1; }

void _quitNow(_BklContext* c) {
    if (!_live(c)) return;
    if (_installed(c, kQuitCallback)) {
        _BKLcallApplicationCallback(c, kQuitCallback, 0, 0, 0, 0);
        return;
    }
    // Prints and exports still being written to a slow target stop, each told in the message log (the
    // commands that have their whole job run on).
    _BKLstopPendingJobs(c);
    // From inside a running query the end waits until the query has returned.
    _BKLdestroyContextAndExit(c, 0);
}

// ---- ending from outside

// Seconds that an ending from outside waits, in all, for other readers' save locks.
const int kEndLockWait = 5;

// The contexts with a display, which a signal ends.
std::vector<_BklContext*>& _displayContexts() {
    static std::vector<_BklContext*>* contexts = new std::vector<_BklContext*>;  // never freed: the process may end from outside while a context ends
    return *contexts;
}

bool _displayContext(_BklContext* c) {
    std::vector<_BklContext*>& all = _displayContexts();
    return std::find(all.begin(), all.end(), c) != all.end() && _live(c);
}

// The process is ended from outside, with nobody to ask: every open note is saved first, then the
// annotation changes that earlier saves could not write are tried once (what stays unsaved is told). A
// signal then ends each context as Quit does (its quit callback, else the context destroyed); the
// application object ends the process afterwards. Without a display (0) no X request may be made: the
// toolkit's display work stops (no hook is reached any more), only the notes and annotations are saved.
void _endFromOutside(int signal) {
    if (!signal) BKLsetGuiHooks(nullptr);
    // Whoever ended the process may follow with SIGKILL: no save waits long for another reader's lock (a
    // note's text then goes where a text goes that no new note can take).
    OSlimitSaveLockWaits(kEndLockWait);
    _BKLsaveAllNotes();
    for (_BklContext* c : std::vector<_BklContext*>(_displayContexts()))
        if (_displayContext(c))
            for (_BklBook* b : _BKLopenBooks(c)) _BKLsaveAnnotsAtClose(b);
    // Journals with places not saved too, as nobody can be asked.
    for (_BklContext* c : std::vector<_BklContext*>(_displayContexts()))
        if (_displayContext(c)) _BKLsaveJournalsForEnding(c);
    if (!signal) return;
    for (_BklContext* c : std::vector<_BklContext*>(_displayContexts())) {
        if (_displayContext(c) && _installed(c, kQuitCallback))
            _BKLcallApplicationCallback(c, kQuitCallback, 0, 0, 0, 0);
        if (_displayContext(c)) BKLdestroyContext(c);
    }
}

// The reports the application object makes from the event loop (X protocol errors, toolkit warnings) go to
// the first context with a display: its message log and log file take them.
void _reportFromLoop(const std::function<void()>& report) {
    std::vector<_BklContext*>& all = _displayContexts();
    _BklContext* c = nullptr;
    for (_BklContext* each : all)
        if (!c && _live(each)) c = each;
    _BKL_REPORT(c, report());
}

// Closing the only top level quits.
void _quitOnClose(void* context) { _BKLquit((_BklContext*)context); }

char _frameMessage(Mvxwin*, void*, MvxwinMsg, void*) { return 0; }

void _quitReply(_DialogReturnStruct* reply, void* data) {
    _BKLhandleQuitDialog(reply ? reply->button : 0, (_BklContext*)data);
}

void _askQuit(_BklContext* c) {
    Dialog* question = (Dialog*)c->dialogs[BKL_DIALOG_QUESTION];
    if (!question) return;
    question->setMessage(311);
    // Its Help opens the library window's topic, which says what Quit does.
    question->setHelpTopic("bwin");
    Pg* pg = _pg(c);
    int screen = DefaultScreen(pg->display);
    question->popup(DisplayWidth(pg->display, screen) / 2, DisplayHeight(pg->display, screen) / 2, _quitReply, c);
}

void _command(_BklContext* c, int command) {
    switch (command) {
        case kNewJournal:
            BKLshowHistWindow(c, 0);
            break;
        case kOpenJournal:
            BKLshowHistWindow(c, 1);
            break;
        case kAbout:
            // The application object's about box: the reader's installed picture, its name and an OK button.
            if (c->app) _pg(c)->showAboutBox(BKLlookupString(c, 319, 0));
            break;
        case kMessageLog:
            _BKLshowErrorBox(c);
            break;
        case kQuit: {
            int noConfirm = 0;
            if (c->app) _pg(c)->getResource("opt_noconfirm", &noConfirm);
            if (c->app && noConfirm)
                _BKLquit(c);
            else
                _askQuit(c);
            break;
        }
        default:
            break;
    }
}

void _openBook(_BklContext* c, Bwin* w, const char* dir, const char* name, const char* query) {
    if (!dir || !name) return;
    // The alias is kept apart from the window's buffer, which the next inquiry overwrites.
    const char* shown = w->getBookAlias((char*)name);
    std::string alias = shown ? shown : name;
    _BklBook* b = _BKLgetBook(c, dir, name);
    if (b) {
        if (_installed(c, kOpenBookOverride))
            _BKLcallApplicationCallback(c, kOpenBookOverride, (intptr_t)dir, (intptr_t)name, (intptr_t)alias.c_str(),
                                        (intptr_t)query);
        else
            _BKLraiseAllViews(b);
    } else if (_installed(c, kOpenBookOverride)) {
        _BKLcallApplicationCallback(c, kOpenBookOverride, (intptr_t)dir, (intptr_t)name, (intptr_t)alias.c_str(),
                                    (intptr_t)query);
    } else {
        b = _BKLnewBook(c, dir, name, alias.c_str(), 0x10003, true);
    }
    if (!b || !query || !_live(c)) return;
    std::string sheet = BKLlookupString(c, 27, 0) ? BKLlookupString(c, 27, 0) : "";
    _BklView* view = _BKLgetView(c, dir, name, sheet.c_str(), 1);
    Ftwin* window = view ? ((_BklViewRec*)view)->window : nullptr;
    if (window) window->forceStandardQuery(query);
}

void _closeBook(_BklContext* c, const char* dir, const char* name) {
    _BklBook* b = dir && name ? _BKLgetBook(c, dir, name) : nullptr;
    if (!b) {
        _BKLerrorBox(c, 2257, name ? name : "");
        return;
    }
    // The book's open notes are saved first (the reader decides about those that cannot be).
    _BKLsaveNotesThen(c, b, nullptr, [c, b] {
        if (!_live(c) || !_BKLisObjectSane(c, b, nullptr)) return;
        if (b->callbacks[0].function)
            b->callbacks[0].function(b, b->callbacks[0].clientData, 0, 0);
        else
            _BKLdestroyBook(b, true);
    });
}

void _entryStatus(_BklContext* c, const char* dir, const char* name, int* result) {
    if (!_installed(c, kEntryStatus) || !result) return;
    int status = 2;
    _BKLcallApplicationCallback(c, kEntryStatus, (intptr_t)dir, (intptr_t)name, (intptr_t)&status, 0);
    *result = status == 0 ? 2 : status == 1 ? 1 : 0;
}

// ---- the message-log window

void _logClosed(void* window) {
    Edit* edit = (Edit*)window;
    _BklContext* c = (_BklContext*)edit->clientData;
    if (_live(c) && c->errorLogWindow == edit) c->errorLogWindow = nullptr;
    delete edit;
}

// The log window's own window destroyed by another client (xdotool windowclose): the window is forgotten
// as when it is closed, so that Message Log makes a new one; the reader's own close never comes here (its
// widget is gone before the server's notice is read).
void _logShellEvent(Widget shell, XtPointer window, XEvent* event, Boolean*) {
    if (event->type == DestroyNotify && event->xdestroywindow.window == XtWindow(shell) &&
        !shell->core.being_destroyed)
        _logClosed((Edit*)window);
}

void _logMessage(Edit* edit, EditMessage message, void* payload) {
    _BklContext* c = (_BklContext*)edit->clientData;
    if (!_live(c)) return;
    switch (message) {
        case EDIT_CLOSE:
            _logClosed(edit);
            break;
        case EDIT_HELP:
            _BKLhelpShow(c, (const char*)payload);
            break;
        case EDIT_COMMAND:
            _BKLcallApplicationCallback(c, kNamedCommand, (intptr_t)payload, 0, 0, 0);
            break;
        default:
            break;
    }
}

}  // namespace

// ---- main window

int BKLcreateMainWindow(_BklContext* c, const char* name, const char* title, const char* databasePath,
                        BklCallback function, void* clientData) {
    if (!_live(c)) return -1;
    BKLsetBookDatabases(c, databasePath);
    if ((c->flags & BKL_CONTEXT_MAIN_WINDOW) && !c->mainWindow) _BKLcreateFrameWindow(c);
    bool multi = (c->flags & BKL_CONTEXT_MULTI) != 0;
    if (multi || !BKLinqDefaultColWin(c)) {
        if (_BKLnewColWin(c, nullptr, databasePath, name, title, 0) != 0) return -1;
    }
    // A null function is not added: the quit callback's list would then swallow every quit.
    if (function) _BKLaddApplicationCallback(c, kQuitCallback, function, clientData);
    return 0;
}

int BKLmapMainWindow(_BklContext* c) {
    Bwin* first = BKLinqDefaultColWin(c);
    if (!first) return 3;
    first->map();
    if (c->mainWindow)
        ((WinObj*)c->mainWindow)->raise();
    else
        first->raise();
    // The journals the last ending had to keep elsewhere are named as the reader starts.
    _BKLtellKeptJournals(c);
    return 0;
}

int BKLunmapMainWindow(_BklContext* c) {
    Bwin* first = BKLinqDefaultColWin(c);
    if (!first) return 3;
    first->unmap();
    return 0;
}

int BKLshowErrorWindow(_BklContext* c) {
    if (!_live(c) || !c->app) return 2;
    _BKLshowErrorBox(c);
    return 0;
}

Bwin* BKLinqDefaultColWin(_BklContext* c) {
    if (!_live(c) || !c->colWindows) return nullptr;
    return (Bwin*)ILISTinqDataF(c->colWindows);
}

int BKLupdateColWin(Bwin* w, const char* text) {
    if (!w || !text) return -1;
    return w->update((char*)text) == 0 ? 0 : -1;
}

int BKLinqActiveCols(Bwin* w, char* buffer, short length, short* usedLength, short* count) {
    if (!w) return -1;
    return _inquiryAnswer(w->getActiveCols(buffer, length, usedLength, count));
}

int BKLinqCurrentBook(Bwin* w, char* book, short bookLength, short* bookUsed, char* second, short secondLength,
                      short* secondUsed) {
    if (!w) return -1;
    return _inquiryAnswer(w->getCurrentBook(book, bookLength, bookUsed, second, secondLength, secondUsed));
}

int BKLinqColAlias(Bwin* w, const char* collection, char* buffer, short length, short* used) {
    if (!w || !collection) return -1;
    return _inquiryAnswer(w->getColAlias((char*)collection, buffer, length, used));
}

Bwin* _BKLgetBwinIdFromColWinId(Bwin* w) { return w; }

int _BKLnewColWin(_BklContext* c, Bwin** out, const char* databasePath, const char* name, const char* title,
                  char map) {
    if (out) *out = nullptr;
    if (!_live(c)) return 150;
    if (_installed(c, kColWinOverride)) {
        _BKLcallApplicationCallback(c, kColWinOverride, (intptr_t)name, (intptr_t)title, (intptr_t)databasePath, 0);
        return 0;
    }
    if (!c->app) return 4;
    if (!databasePath) databasePath = BKLinqBookDatabases(c);
    std::string defaultTitle;
    if (!title) {
        const char* looked = BKLlookupString(c, 317, 0);
        defaultTitle = looked ? looked : "";
        title = defaultTitle.c_str();
    }
    if (!name) name = "morvetta";
    if (!c->colWindows) c->colWindows = ILISTnew(0, 1, nullptr, nullptr);
    if (!c->colWindows) return 4;
    Bwin* w = new (std::nothrow) Bwin(_pg(c), (WinObj*)c->mainWindow, (char*)name, (char*)title, _BKLhandleBwin, c);
    if (!w) return 4;
    if (!ILISTaddF(c->colWindows, "", w)) {
        delete w;
        return 4;
    }
    w->setDatabaseOptions((char*)(databasePath ? databasePath : ""));
    if (c->mainWindow)
        w->setCloseInfo(_BKLcloseColWin, w);
    else
        w->setCloseInfo(_quitOnClose, c);
    if (!_BKLattachMenuItemList(w, BKL_MENU_COLLECTION_WINDOW, w, c)) {
        ILISTdelByData(c->colWindows, w);
        delete w;
        return 4;
    }
    _BKLcallApplicationCallback(c, kColWinCreated, (intptr_t)w, 0, 0, 0);
    if (map) w->map();
    if (out) *out = w;
    return 0;
}

void _BKLcreateFrameWindow(_BklContext* c) {
    if (!_live(c) || !c->app || c->mainWindow) return;
    Pg* pg = _pg(c);
    Mvxwin* frame = new (std::nothrow) Mvxwin(pg, nullptr, _frameMessage, c, nullptr);
    if (!frame) return;
    c->mainWindow = frame;
    struct {
        int slot;
        DialogGenre genre;
        DialogMessageType type;
    } const dialogs[] = {{BKL_DIALOG_ERROR, DIALOG_ERROR, DIALOG_OK_ONLY},
                         {BKL_DIALOG_QUESTION, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP},
                         {BKL_DIALOG_WAIT, DIALOG_WORKING, DIALOG_NO_BUTTONS}};
    // The bare frame has no widget: its dialogs then hang off the application shell.
    WinObj* parent = frame->widget ? frame : nullptr;
    for (const auto& d : dialogs) {
        Dialog* made = new (std::nothrow) DialogMessage(pg, "dialog", nullptr, d.genre, d.type, parent);
        if (!made) continue;  // the old dialog stays
        delete (Dialog*)c->dialogs[d.slot];
        c->dialogs[d.slot] = made;
    }
}

void _BKLhandleBwin(Bwin* w, BwinMessage message, void* first, void* second, void* third) {
    _BklContext* c = w ? (_BklContext*)w->callbackData : nullptr;
    if (!_live(c)) return;
    switch (message) {
        case BWIN_COMMAND:
            _command(c, (int)(intptr_t)second);
            break;
        case BWIN_OPEN_BOOK:
            _openBook(c, w, (const char*)first, (const char*)second, (const char*)third);
            break;
        case BWIN_CLOSE_BOOK:
            _closeBook(c, (const char*)first, (const char*)second);
            break;
        case BWIN_ENTRY_STATUS:
            _entryStatus(c, (const char*)first, (const char*)second, (int*)third);
            break;
        case BWIN_HELP:
            _BKLhelpShow(c, (const char*)first);
            break;
        case BWIN_NAMED_COMMAND:
            _BKLcallApplicationCallback(c, kNamedCommand, (intptr_t)first, 0, 0, 0);
            break;
        case BWIN_QUERY_TEXT:
            _BKLcallApplicationCallback(c, kOtherEvent, (intptr_t)w, (intptr_t)second, (intptr_t)third, 0);
            break;
        case BWIN_QUERY_REFUSED:
            _BKLreportRefusedQuery(c, (const char*)first, (const char*)second);
            break;
        case BWIN_BOOK_MISSING:
            _BKL_REPORT(c, ERRerrNum(c->err, 2308, second ? (const char*)second : ""));
            break;
        case BWIN_LIST_MESSAGE:
            if (first) _BKL_REPORT(c, ERRerrText(c->err, (int)(intptr_t)second, (const char*)first));
            break;
    }
}

void _BKLcloseColWin(void* window) {
    Bwin* w = (Bwin*)window;
    if (!w) return;
    _BklContext* c = (_BklContext*)w->callbackData;
    if (_live(c) && c->colWindows) ILISTdelByData(c->colWindows, w);
    _BKLcleanupMenuItemList(w);
    delete w;
}

void _BKLquit(_BklContext* c) {
    if (!_live(c)) return;
    // A journal with places not saved asks first; Cancel there keeps the reader.
    if (!_BKLaskSaveJournals(c) || !_live(c)) return;
    // Every open note is saved first (the reader decides about those that cannot be).
    _BKLsaveNotesThen(c, nullptr, nullptr, [c] { _quitNow(c); });
}

void _BKLwatchContext(_BklContext* c) {
    if (!c || _displayContext(c)) return;
    _displayContexts().push_back(c);
    Pg::setEndProc(_endFromOutside);
    Pg::setReportProc(_reportFromLoop);
}

void _BKLunwatchContext(_BklContext* c) {
    std::vector<_BklContext*>& all = _displayContexts();
    all.erase(std::remove(all.begin(), all.end(), c), all.end());
    _BKLforgetNoteQuestions(c);
}

void _BKLhandleQuitDialog(int answer, _BklContext* c) {
    if (answer == 1) _BKLquit(c);
}

void _BKLaskQuit(_BklContext* c) {
    if (_live(c)) _askQuit(c);
}

// ---- the message-log window

void* _BKLshowLogWindow(_BklContext* c, const char* path, void* window) {
    if (!_live(c) || !c->app) return window;
    Edit* edit = (Edit*)window;
    if (!edit) {
        BKLstartWait(c);
        std::string title = BKLlookupString(c, 322, 0) ? BKLlookupString(c, 322, 0) : "";
        edit = new (std::nothrow) Edit(_pg(c), (WinObj*)c->mainWindow, (char*)"log", (char*)title.c_str(),
                                       _logMessage);
        if (edit) {
            edit->clientData = c;
            edit->setEditable(0);
            edit->setCloseInfo(_logClosed, edit);
            XtAddEventHandler(edit->shellWidget, StructureNotifyMask, False, _logShellEvent, edit);
            if (path) edit->load((char*)path);
        }
        BKLendWait(c);
        if (!edit) return nullptr;
    }
    edit->map();
    edit->raise();
    return edit;
}

void _BKLappendLogWindow(void* window, const char* text) {
    Edit* edit = (Edit*)window;
    // Once the process ends at once (its display lost) the window can take no text: the log file has it.
    if (!edit || !text || Pg::endingAtOnce()) return;
    edit->appendText((char*)text);
    edit->appendText((char*)"\n");
}
