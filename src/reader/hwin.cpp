// The history window: the event list, its menus, the journal file dialog and the history clipboard. See
// hwin.h.
#include "reader/hwin.h"

#include <errno.h>
#include <Xm/List.h>
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/ilist.h"
#include "base/mbcs.h"
#include "base/os.h"
#include "base/path.h"
#include "gui/ctl.h"
#include "gui/ctllist.h"
#include "gui/dialog.h"
#include "gui/gui.h"
#include "gui/mgr.h"
#include "gui/mgrselbox.h"
#include "reader/dirnames.h"
#include "reader/hwinclip.h"

namespace {

// A journal's path (directory, slash and name) is shorter than this.
const size_t kJournalPathLimit = 1024;

// The file a name given to Open stands for when it is a path: itself when absolute, under the home folder
// when it begins with "~/" (or is "~"); "" for a name of the journal folder.
std::string _outsidePath(const std::string& given) {
    if (!given.empty() && given[0] == '/') return given;
    const char* home = getenv("HOME");
    if ((given == "~" || given.compare(0, 2, "~/") == 0) && home && *home) return std::string(home) + given.substr(1);
    return std::string();
}

// A catalogue text with its first "%s" replaced by the value (the text is never used as a format).
std::string withValue(const char* text, const char* value) {
    std::string s = text ? text : "";
    size_t at = s.find("%s");
    if (at == std::string::npos) return s;
    return s.replace(at, 2, value ? value : "");
}

const char* orEmpty(const char* s) { return s ? s : ""; }

// An event's title as the list shows it: in the locale's encoding.
std::string _shown(const char* title) { return STRtoLocale(orEmpty(title), OSgetInternalCodeset(-1)); }

}  // namespace

const _MenuFunctionSpec kHwinCommands[] = {
    {"open", HWIN_OPEN},
    {"save", HWIN_SAVE},
    {"save-as", HWIN_SAVE_AS},
    {"cut", HWIN_CUT},
    {"copy", HWIN_COPY},
    {"paste", HWIN_PASTE},
    {"new", HWIN_NEW},
    {"delete", HWIN_DELETE},
    {"close", HWIN_CLOSE_CMD},
    {"start-record", HWIN_START_RECORD},
    {"stop-record", HWIN_STOP_RECORD},
    {"previous", HWIN_PREVIOUS},
    {"show", HWIN_SHOW},
    {"next", HWIN_NEXT},
    {"private-path", HWIN_PRIVATE_PATH},
    {"public-path", HWIN_PUBLIC_PATH},
    {nullptr, 0},
};

Hwin::Hwin(Pg* p, WinObj*, char* name, char* privateDir, char* publicDir, HwinCallback cb, void* ownerData,
           long flags)
    : WinBase(p, name, nullptr, "History", WIN_TOPLEVEL, nullptr),
      MenuBuilder(p, HWIN_CODES),
      arena(nullptr),
      publicBase(nullptr),
      privateBase(nullptr),
      dirKind(HWIN_PRIVATE_PATH),
      history(nullptr),
      callback(cb),
      data(ownerData),
      list(nullptr),
      dialog(nullptr),
      selection(nullptr),
      fileOperation(0),
      mainWin(nullptr),
      form(nullptr),
      label(nullptr),
      openingAlone(false),
      closeTimer(0) {
    journalName[0] = journalDir[0] = 0;
    history = HISTnew(p->lookupString(15, 1));
    if (!history) {
        ERRerrNum(nullptr, 8010, "Hist Database");
        return;
    }
    arena = FALLOCnew();
    if (arena) {
        if (privateDir) privateBase = FALLOCstrdup(arena, privateDir);
        if (publicDir) publicBase = FALLOCstrdup(arena, publicDir);
    }

    mainWin = new MgrMainwin("main", p, this, 1);
    MgrMenubar* bar = mainWin->getMenubar();
    MgrButtonbar* buttons = mainWin->getButtonbar();
    form = new MgrForm("form", p, mainWin);
    mainWin->registerChild(form);
    label = new CtlLabel("label", p, form, 0);
    label->setLabel(521);
    form->attachTopToForm(label, 5);
    form->attachLeftToForm(label, 10);
    list = new CtlList("list", p, form);
    list->setMode(0);
    list->setVisibleItemCount(10);
    list->addCallback(1, &Hwin::_listSelect, this);
    form->attachLeftToForm(list, 10);
    form->attachRightToForm(list, 10);
    form->attachBottomToForm(list, 10);
    form->attachTopToSister(list, label, 5);

    startGen(kHwinCommands, this, &Hwin::_item, &Hwin::_default, bar, buttons);
    loadFile("hwin");
    endGen();
    setPopupCallback("edit", &Hwin::_editPosted, this);

    dialog = new MgrDialog("dialog", p, this, 1);
    selection = new MgrSelection("selection", p, dialog);
    selection->setListVisibleItemCount(6);
    selection->addCallback(MGRSEL_BUTTONS, &Hwin::_fileButton, this);
    dialog->setCloseCallback(&Hwin::_dialogClosed, this);
    selection->manageText();
    MgrRadiobox* box = new MgrRadiobox("box", p, selection, MGR_HORIZONTAL);
    box->map();
    selection->map();
    startGen(kHwinCommands, this, &Hwin::_item, &Hwin::_default, nullptr, box);
    loadFile("hwin1");
    endGen();

    if (flags & HWIN_NO_SAVE) {
        setSensitivity(HWIN_SAVE, 0);
        setSensitivity(HWIN_SAVE_AS, 0);
    }
    setState(HWIN_PRIVATE_PATH, 1);
    setSensitivity(HWIN_STOP_RECORD, 0);
    _chooseDir(HWIN_PRIVATE_PATH);
    _newJournal();
    _updateMenus();
    // Wide enough for titles of some length beside the button bar.
    setHints(320, 340, -1, -1, -1, -1);
    form->map();
    mainWin->map();
}

Hwin::~Hwin() {
    delete question;
    question = nullptr;
    if (closeTimer) XtRemoveTimeOut((XtIntervalId)closeTimer);
    closeTimer = 0;
    HISTdestroy(history);
    history = nullptr;
    delete dialog;
    dialog = nullptr;
    FALLOCdestroy(arena);
}

void Hwin::_send(HwinMessage message, void* payload, int value) {
    if (callback) callback(this, message, payload, value);
}

// ---- events

int Hwin::addItem(char* title, HistEventGenre genre, char* vbook, char* book, int rev, char* view,
                  unsigned long root, unsigned long element, long time, const char* collection) {
    if (!history) return 0;
    bool full = HISTinqSize(history) >= HISTinqMaxSize(history);
    if (HISTinsertItem(history, 0, title, genre, vbook, book, rev, view, (long)root, (long)element, time,
                       collection) != 0)
        return 0;
    if (full) list->deleteItem(1);
    unsaved = true;
    list->addItem(_shown(title).c_str(), 0);
    list->setBottomPosition(0);
    return 1;
}

void Hwin::clear() {
    if (history) HISTclear(history);
    unsaved = false;
    list->clear();
    _updateMenus();
}

void Hwin::_refill() {
    // The history's item list holds the titles in order: the list takes them in one call (asking for each
    // position would walk the history from an end every time).
    _Ilist* titles = history ? HISTinqIlist(history) : nullptr;
    _Ilist* shown = ILISTnew(0, 1, nullptr, nullptr);
    char* title = nullptr;
    void* data = nullptr;
    if (titles && shown) {
        ILISTstartSequence(titles, 1);
        while (ILISTnextSequence(titles, &title, &data)) ILISTaddL(shown, _shown(title).c_str(), nullptr);
    }
    list->setItems(shown);
    ILISTdestroy(shown);
}

void Hwin::startRecord() {
    setSensitivity(HWIN_START_RECORD, 0);
    setSensitivity(HWIN_STOP_RECORD, 1);
    _send(HWIN_RECORD_STARTED, nullptr, 0);
}

void Hwin::stopRecord() {
    setSensitivity(HWIN_START_RECORD, 1);
    setSensitivity(HWIN_STOP_RECORD, 0);
    _send(HWIN_RECORD_STOPPED, nullptr, 0);
}

// ---- journals

void Hwin::_chooseDir(int kind) {
    dirKind = kind;
    const char* base = kind == HWIN_PUBLIC_PATH ? publicBase : privateBase;
    journalDir[0] = 0;
    if (base) PATHsnprintf(journalDir, sizeof journalDir, (PathTemplateId)(kind == HWIN_PUBLIC_PATH ? 71 : 72), base);
    // The folder is made when missing (the public directory's, which others may write, through ReaderFolder).
    ReaderFolder files(journalDir, kind == HWIN_PUBLIC_PATH);
    if (journalDir[0]) files.hold(true);
    _Ilist* items = files.names();
    selection->setList(items);
    ILISTdestroy(items);
    selection->setListLabel(kind == HWIN_PUBLIC_PATH ? 524 : 523);
    // The entry takes no name that could not be saved in this directory.
    selection->setEntryMaxBytes(_READERnameMax(journalDir, (int)sizeof journalName, (int)kJournalPathLimit));
}

void Hwin::_fileDialog(int operation, int labelId) {
    fileOperation = operation;
    selection->setEntryLabel(labelId);
    _chooseDir(dirKind);
    dialog->map();
}

void Hwin::open() {
    openingAlone = false;
    _fileDialog(HWIN_FILE_OPEN, 9);
}

void Hwin::openAlone() {
    _fileDialog(HWIN_FILE_OPEN, 9);
    openingAlone = true;
}

void Hwin::_closeAfterFailedOpen(void* data, unsigned long*) {
    Hwin* self = (Hwin*)data;
    self->closeTimer = 0;
    self->_send(HWIN_CLOSE, nullptr, 0);
}
void Hwin::save() { _fileDialog(HWIN_FILE_SAVE_AS, 11); }

void Hwin::_setTitle(const char* name) {
    setWindowTitle(withValue(WinBase::pg->lookupString(522, 0), name).c_str());
}

void Hwin::_saveJournal() {
    if (!journalName[0]) {
        save();
        return;
    }
    std::string path = std::string(journalDir) + "/" + journalName;
    ReaderFolder files(journalDir, dirKind == HWIN_PUBLIC_PATH);
    if (!files.hold(true) || !files.mayReplace(journalName)) {
        showError(4301, path.c_str(), files.why().c_str());
        return;
    }
    errno = 0;
    if (HISTsaveAt(history, files.fd(), files.target(journalName).c_str(), path.c_str(), files.fileMode()) != 0) {
        showError(4301, path.c_str(), OSsaveProblem(errno));
        return;
    }
    unsaved = false;
    _setTitle(journalName);
}

bool Hwin::hasUnsavedEvents() const { return unsaved && history && HISTinqSize(history) > 0; }

bool Hwin::askToSave() {
    if (!hasUnsavedEvents() || question) return !question;
    Pg* p = WinBase::pg;
    question = new Dialog(p, "journalunsaved", nullptr, DIALOG_MODAL, DIALOG_QUESTION,
                          DIALOG_OK | DIALOG_APPLY | DIALOG_CANCEL, this);
    question->setButtonLabel(DIALOG_OK, 526);
    question->setButtonLabel(DIALOG_APPLY, 527);
    std::string name = journalName[0] ? journalName : p->lookupString(15, 1);
    question->setMessage(withValue(p->lookupString(525, 0), name.c_str()).c_str());
    int answer = -1;
    question->popup(-1, -1, [](_DialogReturnStruct* reply, void* data) { *(int*)data = reply ? reply->button : 0; },
                    &answer);
    while (answer < 0) p->oneEvent();
    delete question;
    question = nullptr;
    if (answer == DIALOG_APPLY) return true;
    if (answer != DIALOG_OK) return false;
    if (journalName[0]) {
        _saveJournal();
    } else {
        // Never named: the Save As dialog, waited for; cancelled, the window stays.
        save();
        while (dialog && dialog->widget && XtIsManaged(dialog->widget)) p->oneEvent();
    }
    return !hasUnsavedEvents();
}

namespace {

// Keeps the history as "<place>/<base>.unsaved.N", the first N that names nothing when it is made (in the
// public directory's journal folder, in the folder held: ReaderFolder): readable by its owner only outside
// the journal folder (the home folder, a temporary folder others share) from its making on, else as a
// journal of that folder. The path, or "" (errno set).
std::string _saveUnsavedIn(_Hist* history, ReaderFolder& files, const std::string& place, const std::string& base,
                           bool ownerOnly) {
    if (!files.hold(false)) return "";
    std::string where;
    if (!_READERwriteUnsaved(place, base, HISTtext(history), &where, files.fd(), ownerOnly ? 0600 : files.fileMode()))
        return "";
    return where;
}

}  // namespace

Hwin::EndingSave Hwin::saveForEnding() {
    EndingSave result;
    if (!hasUnsavedEvents()) return result;
    auto failed = [&](const std::string& where) { result.failed.emplace_back(where, errno ? errno : EIO); };
    std::string base = journalName[0] ? journalName : "journal";
    // The public directory's journal folder is reached as every save reaches it (ReaderFolder).
    bool shared = dirKind == HWIN_PUBLIC_PATH;
    if (journalDir[0] && journalName[0]) {
        std::string path = std::string(journalDir) + "/" + journalName;
        ReaderFolder files(journalDir, shared);
        errno = 0;
        if (files.hold(false) && files.mayReplace(journalName) &&
            HISTsaveAt(history, files.fd(), files.target(journalName).c_str(), path.c_str(), files.fileMode()) == 0) {
            unsaved = false;
            result.saved = path;
            return result;
        }
        failed(path);
    }
    // The journal folder, then the places that are most likely to take a file when it cannot.
    for (const std::string& place : _READERkeepPlaces(journalDir)) {
        errno = 0;
        // Outside the journal folder (the home folder, a temporary folder others share) only its owner
        // may read it.
        ReaderFolder files(place.c_str(), shared && place == journalDir);
        std::string path = _saveUnsavedIn(history, files, place, base, place != journalDir);
        if (!path.empty()) {
            unsaved = false;
            result.saved = path;
            result.elsewhere = place != journalDir;
            return result;
        }
        failed(place);
    }
    return result;
}

void Hwin::_newJournal() {
    if (history) HISTclear(history);
    unsaved = false;
    list->clear();
    journalName[0] = 0;
    _setTitle(WinBase::pg->lookupString(15, 0));
}

void Hwin::runFileOperation(int operation, const char* name) {
    bool alone = openingAlone && operation == HWIN_FILE_OPEN;
    openingAlone = false;
    if (!name || !*name || !history) return;
    std::string given(name);
    std::string outside = operation == HWIN_FILE_OPEN ? _outsidePath(given) : std::string();
    std::string path = outside.empty() ? std::string(journalDir) + "/" + given : outside;
    Pg* p = WinBase::pg;
    if (given.size() >= sizeof journalName || path.size() >= kJournalPathLimit) {
        int failure = operation == HWIN_FILE_SAVE_AS ? 4301 : operation == HWIN_FILE_OPEN ? 4300 : 4302;
        if (alone) {
            _failedAlone(failure, path.c_str(), strerror(ENAMETOOLONG));
            return;
        }
        showError(failure, path.c_str(), strerror(ENAMETOOLONG));
        return;
    }
    if (operation == HWIN_FILE_SAVE_AS) {
        snprintf(journalName, sizeof journalName, "%s", given.c_str());
        _saveJournal();
    } else if (operation == HWIN_FILE_OPEN) {
        bool hadEvents = HISTinqSize(history) > 0;
        ReaderFolder files(journalDir, dirKind == HWIN_PUBLIC_PATH);
        errno = 0;
        bool opened;
        if (!outside.empty()) {
            opened = HISTload(history, path.c_str()) == 0;
        } else {
            FILE* stream = files.open(given.c_str());
            opened = stream && HISTloadStream(history, stream, path.c_str()) == 0;
        }
        if (!opened) {
            const char* notRegular = p->lookupString(1581, 1);
            const char* noJournal = p->lookupString(1580, 1);
            std::string why = outside.empty() ? files.readProblem(given.c_str(), errno, notRegular, noJournal)
                                              : _READERreadProblem(path.c_str(), errno, notRegular, noJournal);
            if (alone) {
                _failedAlone(4300, path.c_str(), why.c_str());
                return;
            }
            showError(4300, path.c_str(), why.c_str());
            _refill();
            return;
        }
        if (!outside.empty()) {
            // A journal kept outside the journal folders: its places are in none of them until it is saved
            // under a name there.
            unsaved = true;
            journalName[0] = 0;
            _setTitle(path.c_str());
        } else {
            // Only a journal that opened becomes the one "save" writes. Events there before it stay unsaved.
            if (!hadEvents) unsaved = false;
            snprintf(journalName, sizeof journalName, "%s", given.c_str());
            _setTitle(journalName);
        }
        _refill();
        list->setBottomPosition(0);
    } else if (operation == HWIN_FILE_REMOVE) {
        ReaderFolder files(journalDir, dirKind == HWIN_PUBLIC_PATH);
        if (!files.remove(given.c_str())) showError(4302, path.c_str(), files.why().c_str());
        journalName[0] = 0;
    }
    _updateMenus();
}

// A window made only to open a journal whose open failed: the error box is shown apart from it, and the
// window asks to be closed once the file dialog's callback has returned.
void Hwin::_failedAlone(int error, const char* path, const char* why) {
    showErrorApart(error, path, why);
    _closeAlone();
}

// The window asks to be closed once the dialog's callback has returned.
void Hwin::_closeAlone() {
    if (!closeTimer)
        closeTimer = (unsigned long)XtAppAddTimeOut(WinBase::pg->appContext, 0, (XtTimerCallbackProc)_closeAfterFailedOpen, this);
}

// A window made only to open a journal goes again when that open is cancelled, by the dialog's Cancel or
// by the window manager: no empty journal stays behind.
void Hwin::_fileButton(Mgr*, void* data, char* text, int value) {
    Hwin* self = (Hwin*)data;
    self->dialog->unmap();
    if (value == 1) {
        self->runFileOperation(self->fileOperation, text);
    } else if (self->openingAlone) {
        self->openingAlone = false;
        self->_closeAlone();
    }
}

void Hwin::_dialogClosed(MgrDialog*, void* data) {
    Hwin* self = (Hwin*)data;
    if (!self->openingAlone) return;
    self->openingAlone = false;
    self->_closeAlone();
}

// ---- clipboard

std::vector<int> Hwin::_selected() {
    int* positions = nullptr;
    int count = 0;
    std::vector<int> chosen;
    if (list->getSelectedPositions(&positions, &count) && positions) chosen.assign(positions, positions + count);
    if (positions) XtFree((char*)positions);
    return chosen;
}

void Hwin::_copy() {
    std::vector<int> chosen = _selected();
    if (chosen.empty()) return;
    std::string records;
    for (int n : chosen) {
        HwinClipRecord r;
        int rev = 0;
        long root = 0;
        r.title = orEmpty(HISTinqTitle(history, n));
        r.comment = orEmpty(HISTinqComment(history, n));
        r.vbook = orEmpty(HISTinqVbook(history, n));
        r.book = orEmpty(HISTinqBook(history, n, &rev));
        r.view = orEmpty(HISTinqView(history, n, &root));
        r.genre = HISTinqGenre(history, n);
        r.rev = rev;
        r.vroot = root;
        r.eid = HISTinqElement(history, n);
        r.stamp = HISTinqTimestamp(history, n);
        r.collection = orEmpty(HISTinqCollection(history, n));
        _HWINformatRecord(r, &records);
    }
    Pg* p = WinBase::pg;
    p->clearProperty(HWIN_PROPERTY);
    p->appendProperty(HWIN_PROPERTY, records.data(), (int)records.size());
}

void Hwin::_cut() {
    std::vector<int> chosen = _selected();
    if (chosen.empty()) return;
    _copy();
    std::sort(chosen.begin(), chosen.end());
    for (auto at = chosen.rbegin(); at != chosen.rend(); ++at) {
        HISTdeleteItem(history, *at);
        list->deleteItem(*at);
    }
    unsaved = true;
}

void Hwin::_paste() {
    char* bytes = nullptr;
    int length = 0;
    if (!WinBase::pg->getProperty(HWIN_PROPERTY, &bytes, &length)) return;
    std::vector<HwinClipRecord> records = _HWINparseRecords(bytes, (size_t)length);
    XFree(bytes);
    int at = list->getSelectedPosition();
    for (const HwinClipRecord& r : records) {
        int position = at > 0 ? at : 0;
        int before = HISTinqSize(history);
        if (HISTinsertItem(history, position, r.title.c_str(), r.genre, r.vbook.c_str(), r.book.c_str(), r.rev,
                           r.view.c_str(), r.vroot, r.eid, r.stamp, r.collection.c_str()) != 0)
            continue;
        // A full history drops its oldest event: what follows it moves up by one.
        int after = HISTinqSize(history);
        int dropped = before + 1 - after;
        int placed = position > 0 ? position - dropped : after;
        if (placed >= 1 && !r.comment.empty()) HISTsetComment(history, placed, r.comment.c_str());
        // The next record goes after this one, still before the selected event.
        if (at > 0) at = placed >= 1 ? placed + 1 : 1;
        unsaved = true;
    }
    _refill();
}

// ---- browsing

void Hwin::_browse(int step) {
    std::vector<int> chosen = _selected();
    if (chosen.size() != 1) {
        showError(2439);
        return;
    }
    int at = chosen[0];
    if (step != 0) {
        int next = at + step;
        if (next < 1 || next > list->getNumItems()) {
            WinBase::pg->beep(50, 1);
            return;
        }
        list->unselectAll();
        list->selectItem(next);
        // Into view: the first visible item, or the last.
        int top = 0, visible = 0;
        XtVaGetValues(list->list, XmNtopItemPosition, &top, XmNvisibleItemCount, &visible, NULL);
        if (next < top) list->setTopPosition(next);
        else if (visible > 0 && next >= top + visible) list->setBottomPosition(next);
        at = next;
        _updateMenus();
    }
    _send(HWIN_GOTO, history, at);
}

// ---- menus

void Hwin::_updateMenus() {
    bool selected = list->getSelectedPosition() > 0;
    setSensitivity(HWIN_COPY, selected ? 1 : 0);
    setSensitivity(HWIN_CUT, selected ? 1 : 0);
    char* bytes = nullptr;
    int length = 0;
    bool pasteable = WinBase::pg->getProperty(HWIN_PROPERTY, &bytes, &length) && length > 0;
    if (bytes) XFree(bytes);
    setSensitivity(HWIN_PASTE, pasteable ? 1 : 0);
}

void Hwin::_editPosted(MenuBuilder*, void* data) { ((Hwin*)data)->_updateMenus(); }

void Hwin::_listSelect(Ctl*, void* data, void*, void*) { ((Hwin*)data)->_updateMenus(); }

void Hwin::_command(int code, int state) {
    if (!history) return;
    switch (code) {
    case HWIN_OPEN:
        open();
        break;
    case HWIN_SAVE:
        _saveJournal();
        break;
    case HWIN_SAVE_AS:
        save();
        break;
    case HWIN_CUT:
        _cut();
        break;
    case HWIN_COPY:
        _copy();
        break;
    case HWIN_PASTE:
        _paste();
        break;
    case HWIN_NEW:
        _newJournal();
        break;
    case HWIN_DELETE:
        _fileDialog(HWIN_FILE_REMOVE, 12);
        break;
    case HWIN_CLOSE_CMD:
        _send(HWIN_CLOSE, nullptr, 0);
        break;
    case HWIN_START_RECORD:
        startRecord();
        break;
    case HWIN_STOP_RECORD:
        stopRecord();
        break;
    case HWIN_PREVIOUS:
        _browse(-1);
        break;
    case HWIN_SHOW:
        _browse(0);
        break;
    case HWIN_NEXT:
        _browse(1);
        break;
    case HWIN_PRIVATE_PATH:
    case HWIN_PUBLIC_PATH:
        if (state) _chooseDir(code);
        break;
    default:
        break;
    }
    if (code != HWIN_CLOSE_CMD) _updateMenus();
}

void Hwin::_item(MenuBuilder*, void* data, int code, int state) { ((Hwin*)data)->_command(code, state); }

void Hwin::_default(MenuBuilder*, void* data, char* command, int) {
    Hwin* self = (Hwin*)data;
    if (!command || !*command) return;
    if (strncmp(command, "help-", 5) == 0)
        self->_send(HWIN_HELP, command + 5, 0);
    else
        self->_send(HWIN_COMMAND, command, 0);
}
