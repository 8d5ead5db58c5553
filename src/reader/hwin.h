// The history window: a top-level window listing the events of a reading history (`_Hist`: locations
// visited and scripts launched), which the user records, browses, revisits, cuts, copies and pastes between
// windows (through the root-window property "XOL_HISTORY_BUFFER") and keeps as journal files in a private
// or a public journal directory. Menus come from the scripts "hwin" (menu bar and button bar) and "hwin1"
// (the directory choice in the file dialog). The toolkit feeds it with `addItem` while recording is on and
// answers its `HwinMessage`s.
//
// Decisions kept here:
// - The arena of a window is a member made by the constructor (not a class-specific allocator): it holds the
//   copies of the directory names and is freed by the destructor; callers still make and delete windows
//   with new and delete.
// - Clipboard records escape double quotes and backslashes inside values (hwinclip.h), so that a title
//   holding them pastes back exactly; the property is read bounded whatever its type.
// - The file dialog's entry takes a journal name of as many bytes as a save can give it in the journal
//   directory (its last character whole); a longer name reaching the window otherwise is refused with the
//   command's error box and the system's reason, never cut into the name of another file. Every name a
//   save takes opens again. An open that fails says why; a window made only to open a journal
//   (`openAlone`) goes away when that open fails, its error box staying.
// - After a paste or a cut the list is refilled from the history, so that list and history stay in step
//   even when the history, full, drops its oldest events.
// - A journal is saved through a temporary file renamed over the old one (`HISTsave`), so a failed save
//   leaves the old journal whole.
// - "paste" is also brought up to date each time the "edit" menu is posted, since another window may have
//   copied events meanwhile.
// - A journal whose events changed since it was last saved or opened (recorded, pasted, cut) is not dropped
//   without a word: closing its window or quitting asks first (`askToSave`: Save, Don't Save or Cancel),
//   and an ending with nobody to ask saves it (`saveForEnding`), under its own name or, never named, as
//   "journal.unsaved.N" (the first free N, made anew, never over a file another reader ending at the same
//   moment made) in its journal folder; when that folder cannot take it, as "NAME.unsaved.N" in the home
//   folder, then in the temporary folder.
// - Event titles are the books' text (a book's displayed name, an element's text, a script's arguments), in
//   the internal code set of the locale's character size, as journals keep them: the list shows them in the
//   locale's encoding (STRtoLocale), and the history keeps them as they are.
#ifndef TAVORIN_READER_HWIN_H
#define TAVORIN_READER_HWIN_H

#include <string>
#include <utility>
#include <vector>

#include "bkl/hist.h"
#include "gui/menubuild.h"
#include "gui/win.h"

class Pg;
class Mgr;
class MgrMainwin;
class MgrForm;
class MgrDialog;
class MgrSelection;
class MgrRadiobox;
class CtlLabel;
class CtlList;
class Ctl;
class Dialog;
struct _Falloc;

enum HwinMessage {
    HWIN_RECORD_STARTED = 0,  // payload null
    HWIN_RECORD_STOPPED = 1,  // payload null
    HWIN_GOTO = 2,            // payload the history, integer the event's 1-based position
    HWIN_SNAPSHOT = 3,        // never sent by the window
    HWIN_CLOSE = 4,           // payload null
    HWIN_COMMAND = 5,         // a script command the window does not know; payload its name
    HWIN_HELP = 6             // the topic after "help-"
};

// Codes of the command table; 14 and 15 are the directory kinds.
enum {
    HWIN_OPEN = 0,
    HWIN_SAVE = 1,
    HWIN_SAVE_AS = 2,
    HWIN_CUT = 3,
    HWIN_COPY = 4,
    HWIN_PASTE = 5,
    HWIN_NEW = 6,
    HWIN_DELETE = 7,
    HWIN_CLOSE_CMD = 8,
    HWIN_START_RECORD = 9,
    HWIN_STOP_RECORD = 10,
    HWIN_PREVIOUS = 11,
    HWIN_SHOW = 12,
    HWIN_NEXT = 13,
    HWIN_PRIVATE_PATH = 14,
    HWIN_PUBLIC_PATH = 15,
    HWIN_CODES = 16
};

// Pending file operations of the file dialog.
enum { HWIN_FILE_SAVE_AS = 1, HWIN_FILE_OPEN = 2, HWIN_FILE_REMOVE = 3 };

// Flags of the constructor: no saving (read-only journals).
enum { HWIN_NO_SAVE = 1 };

#define HWIN_PROPERTY "XOL_HISTORY_BUFFER"

class Hwin;
typedef void (*HwinCallback)(Hwin* window, HwinMessage message, void* payload, int value);

class Hwin : public WinBase, public MenuBuilder {
  public:
    // `parent` is not used: the window is always an application-level top-level window.
    Hwin(Pg* pg, WinObj* parent, char* name, char* privateDir, char* publicDir, HwinCallback callback, void* data,
         long flags);
    ~Hwin() override;
    Hwin(const Hwin&) = delete;
    Hwin& operator=(const Hwin&) = delete;

    // 1 when the history took the event (its title shown at the end of the list), 0 when it refused it.
    // collection: the folder of the collection of the event's book, or null.
    int addItem(char* title, HistEventGenre genre, char* vbook, char* book, int rev, char* view,
                unsigned long root, unsigned long element, long time, const char* collection = nullptr);
    void startRecord();
    void stopRecord();
    // As the commands "open" and "save-as": the file dialog.
    void open();
    void save();
    // The file dialog to open a journal in a window made for it: when that open fails the window asks its
    // owner to close it (message HWIN_CLOSE, once the file dialog's callback has returned).
    void openAlone();
    // Empties the history and the list; title and journal name stay.
    void clear();
    // Whether the journal holds events changed since it was last saved or opened.
    bool hasUnsavedEvents() const;
    // Asks whether to save a journal with unsaved events before its window goes (a modal question, waited
    // for): true to go on (saved, or not wanted), false to keep the window (Cancel, or a save that did not
    // happen). True at once when nothing is unsaved.
    bool askToSave();
    // What an ending's save did: nothing to save (saved and failed empty), saved where it belongs (saved),
    // saved in another place after the places before it failed (both; failed holds each place tried with
    // its reason, an errno), or lost (failed only).
    struct EndingSave {
        std::string saved;
        std::vector<std::pair<std::string, int>> failed;
        bool elsewhere = false;  // saved outside the journal folder, where Open Journal lists nothing
    };
    // Saves a journal with unsaved events with nobody to ask and without a request to the display: under its
    // name, else as "journal.unsaved.N" in the journal folder; when that fails, as "NAME.unsaved.N" (NAME
    // the journal's name, or "journal") in the journal folder, the home folder, then the temporary folders
    // (TMPDIR, then /tmp).
    // A "*.unsaved.N" file is always made anew (the first N that names nothing when it is made); outside the
    // journal folder it is readable by its owner only from its making on.
    EndingSave saveForEnding();

    // The file dialog's OK: runs the pending operation on the journal `name` of the current directory. Open
    // also takes a path, absolute or beginning with "~/" (the home folder): a journal kept outside the
    // journal folders (an ending's "journal.unsaved.N" in the home or a temporary folder). Such a journal
    // opens as one never named: its places count as not saved, and Save asks for a name in the journal
    // folder.
    void runFileOperation(int operation, const char* name);

    _Falloc* arena;
    char* publicBase;
    char* privateBase;
    char journalName[256];
    char journalDir[256];
    int dirKind;              // HWIN_PRIVATE_PATH or HWIN_PUBLIC_PATH
    _Hist* history;           // null when it could not be made: the window is unusable
    HwinCallback callback;
    void* data;
    CtlList* list;
    MgrDialog* dialog;
    MgrSelection* selection;
    int fileOperation;
    MgrMainwin* mainWin;
    MgrForm* form;
    CtlLabel* label;
    // Set while the file dialog opens a journal for a window made for it (openAlone).
    bool openingAlone;
    // The pending close of a window whose lone open failed or was cancelled.
    unsigned long closeTimer;
    // The events changed since the journal was last saved or opened.
    bool unsaved = false;
    // The question of askToSave while it is up, else null.
    Dialog* question = nullptr;

  private:
    void _send(HwinMessage message, void* payload, int value);
    void _command(int code, int state);
    void _chooseDir(int kind);
    void _fileDialog(int operation, int labelId);
    void _saveJournal();
    void _newJournal();
    void _setTitle(const char* name);
    void _refill();
    // The 1-based positions of the selected events.
    std::vector<int> _selected();
    void _copy();
    void _cut();
    void _paste();
    void _browse(int step);
    void _updateMenus();
    static void _item(MenuBuilder* builder, void* data, int code, int state);
    static void _default(MenuBuilder* builder, void* data, char* command, int state);
    static void _listSelect(Ctl* control, void* data, void* first, void* second);
    static void _fileButton(Mgr* box, void* data, char* text, int value);
    static void _editPosted(MenuBuilder* builder, void* data);
    void _failedAlone(int error, const char* path, const char* why);
    void _closeAlone();
    static void _closeAfterFailedOpen(void* data, unsigned long* id);
    static void _dialogClosed(MgrDialog* dialog, void* data);
};

// The window's command table.
extern const _MenuFunctionSpec kHwinCommands[];

#endif
