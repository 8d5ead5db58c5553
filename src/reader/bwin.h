// The library window: a top-level window listing the collections of the library and the books of the
// selected collections (`BwinList`, a panel of two lists, also used in the open-book dialog), with a search
// field that runs one query over every listed book through the collection indexes and shows per-book hit
// counts, option dialogs for the search and the window layout, a printer choice, and an open-book dialog.
// Every request goes to one owner callback as a `BwinMessage`.
//
// Decisions kept here (the display-free ones are in bwinbooks.h):
// - Output buffers of `getItemX`: directory BWIN_DIR_SIZE bytes, book BWIN_BOOK_SIZE, count BWIN_COUNT_SIZE;
//   `getItemSel` and the `getDbAlias`/`getBookAlias` results are bounded the same way.
// - `getDbAlias` (and so `getCollAlias`, `getColAlias`) answers the collection's own displayed name from the
//   collection list, else the argument.
// - `getCurrentBook`'s second output receives the selected book's collection directory (same rules: 8 when
//   it does not fit); a null second buffer is accepted.
// - A query field text longer than 255 characters is refused (error 2312) before anything changes.
// - A search whose text the query language refuses searched nothing: the books list and the undo step stay
//   as they were (a refinement of the search before stops), the index's reason shows (error 3051) instead
//   of "no book holds it", and the text and reason go to the owner (BWIN_QUERY_REFUSED) for the message log.
// - A search that finds no book leaves the list, its counts and the undo step as they were too, and says so
//   (error 254): the next search searches the books listed before it.
// - A search over collections of which some were not searched (a list or folder that cannot be read, an
//   index that cannot be used) counts the books of the others and names those collections and why in the
//   error box, in place of error 252 or 254: the reader is never left to take them for holding nothing.
// - The open-book dialog and the option dialogs are deleted after their button's (or double click's)
//   callback has returned, never from inside it.
// - Undo stops a running refinement: the restored lines are not refined with the queries of the search
//   they replace (their "?" lines would otherwise be counted without an index and dropped).
// - The open-book dialog's panel answers its own rebuilds without touching the window's search state.
// - `showOpenDialog` while the dialog is up shows it again instead of building a second one.
// - Two books listed under one displayed name (one title in two collections, or twice in one) are told
//   apart by the collection's displayed name, then the book's name, after the title (BWINtellApart): the
//   lists only hold texts, and a line read back by what it shows names one book, which it counts and opens.
// - The books list shows a catalogue's displayed names in the locale's encoding (bwinbooks.h), and the pools
//   are keyed by what it shows, so that a line read back names its book; `getBookAlias` answers the name as
//   the catalogue gives it, in the collection's code set like the rest of the book's text.
#ifndef TAVORIN_READER_BWIN_H
#define TAVORIN_READER_BWIN_H

#include <map>
#include <string>
#include <vector>

#include "gui/menubuild.h"
#include "gui/mgr.h"
#include "gui/win.h"
#include "reader/bwinbooks.h"

class Pg;
class Bwin;
class BwinList;
class Ctl;
class CtlList;
class CtlLabel;
class CtlTextForm;
class CtlToggleButton;
class CtlCombo;
class Menu;
class MgrMainwin;
class MgrRadiobox;
struct _Ilist;

#define BWIN_DIR_SIZE 256
#define BWIN_BOOK_SIZE 64
#define BWIN_COUNT_SIZE 16

// The entry-status callback's answer: 0 shows a book, any other value hides it.
typedef int BwinEntryStatus;

typedef int (*BwinListCallback)(BwinList* list, const char* collection, const char* book, char* count, void* mode);
typedef BwinEntryStatus (*BwinEntryStatusCallback)(BwinList* list, const char* collection, const char* book);

class BwinList : public MgrForm {
  public:
    BwinList(char* name, Pg* pg, WinObj* parent, BwinListCallback listCallback,
             BwinEntryStatusCallback statusCallback);
    ~BwinList() override;

    void setDatabaseList(const char* entries, char selectFirst);
    void reset();
    void getLibraryItems(_Ilist* out, char selectedOnly, int form);
    int getItemX(int position, char* directory, char* book, char* count);
    int getItemSel(char* book);
    void setItemData(int position, const char* count);
    char* getBookAlias(char* name);
    char* getDbAlias(char* directory);
    void callbackItems(void* mode, char selectedOnly, char keepOnlyThese);
    void setSorter(int k);
    void setColumnMode(char on);
    void resort();

    // The books list's lines, first to last.
    std::vector<std::string> lines();
    void setLines(const std::vector<std::string>& lines);
    // The collection directory and book name of a displayed book; false when it is not listed.
    bool placeOf(const std::string& shown, std::string* directory, std::string* book);

    Bwin* owner = nullptr;
    BwinListCallback listCallback;
    BwinEntryStatusCallback statusCallback;
    CtlList* collections = nullptr;  // "tablist1"
    CtlList* books = nullptr;        // "tablist2"
    int sorter = 0;
    std::map<std::string, std::string> bookPlaces;  // displayed book -> collection directory
    std::map<std::string, std::string> bookNames;   // displayed book -> book name
    std::map<std::string, std::string> bookAliases; // displayed book -> its displayed name in the catalogue
    std::map<std::string, std::string> collAliases; // displayed collection -> directory
    int columnMode = 0;  // 0 none, 2 being switched on, 1 shown
    // Why selected collections gave no book at the last rebuild (a refused catalogue, a folder that cannot
    // be read), one text each.
    std::vector<std::string> problems;
    // The listed books left out at the last rebuild for want of their data: collection directory, name.
    std::vector<std::pair<std::string, std::string>> missingBooks;
    // The numbered reports about the catalogues and folders of the collections at the last rebuild (a
    // refusal, a book listed again, a folder that cannot be read), with their texts.
    std::vector<std::pair<int, std::string>> listReports;
    // The reports about the collection list's entries (left out, shown by their folder) not said yet: they
    // go with the next rebuild's reports.
    std::vector<std::pair<int, std::string>> entryReports;

    // The displayed name of a line (after its count column when the column is shown).
    std::string _shownOf(const std::string& line);

  private:
    static void _BWINselect(Ctl* control, void* data, void* first, void* second);
    static void _BWINdefault(Ctl* control, void* data, void* first, void* second);
};

enum BwinMessage {
    BWIN_COMMAND = 0,        // payload 2: the command id (int)
    BWIN_OPEN_BOOK = 1,      // collection directory, book name, query text or null
    BWIN_CLOSE_BOOK = 2,     // collection directory, book name
    BWIN_ENTRY_STATUS = 3,   // collection directory, book name, int* status (0 on entry)
    BWIN_HELP = 4,           // topic
    BWIN_NAMED_COMMAND = 5,  // name
    BWIN_QUERY_TEXT = 6,     // callback data, query text, char** substitute
    BWIN_QUERY_REFUSED = 7,  // query text, the index's reason: a search text the query language refused
    BWIN_BOOK_MISSING = 8,   // collection directory, book name: a listed book whose data is gone
    BWIN_LIST_MESSAGE = 9    // a report's text, its number (int): what a rebuild of the books list says of a
                             // collection's catalogue or folder, or a search of a collection or book it could
                             // not search, for the message log
};

typedef void (*BwinCallback)(Bwin* window, BwinMessage message, void* first, void* second, void* third);

class Bwin : public WinBase, public MenuBuilder {
  public:
    Bwin(Pg* pg, WinObj* parent, char* name, char* title, BwinCallback callback, void* data);
    ~Bwin() override;
    Bwin(const Bwin&) = delete;
    Bwin& operator=(const Bwin&) = delete;

    void setDatabaseOptions(char* entries);
    int update(char* unused);
    void showOpenDialog(WinObj* parent);
    void removeOpenDialog();
    char* getCollAlias(char* name);
    char* getBookAlias(char* name);
    int getActiveCols(char* buffer, short length, short* usedLength, short* count);
    int getCurrentBook(char* book, short bookLength, short* bookUsed, char* second = nullptr,
                       short secondLength = 0, short* secondUsed = nullptr);
    int getColAlias(char* name, char* buffer, short length, short* used);
    int getCurBook(char** first, char** second);

    // Runs a search as the "dosearch" command does; one refinement step; undo.
    void _performQuery();
    bool _backgroundQuery();
    void _undo();

    BwinCallback callback;
    void* callbackData;
    BwinList* panel = nullptr;
    CtlToggleButton* inside = nullptr;
    MgrDialog* lookupDialog = nullptr;
    MgrDialog* orientDialog = nullptr;
    int orientation = 0, feedback = 0, accent = 0, noAccent = 0;
    MgrDialog* openDialog = nullptr;
    BwinList* openPanel = nullptr;
    CtlTextForm* queryField = nullptr;
    CtlCombo* combo = nullptr;
    std::vector<std::string>* savedLines = nullptr;
    // While a search's counts are refined: the undo step from before that search, given back when the
    // refinement leaves no book (the search then found none).
    std::vector<std::string>* undoBeforeSearch = nullptr;
    bool undoBeforeColumnMode = false;
    int refinePosition = 0, refineCount = 0;
    BwinSearch search;
    char queryText[256];
    char element[64];
    int insideFlag = 0, which = 0;
    XtWorkProcId background = 0;
    bool refineInBackground = false, savedColumnMode = false, columnModeOn = false;
    MgrMainwin* mainWin = nullptr;
    MgrRadiobox* sortBox = nullptr;
    MgrRadiobox* refineBox = nullptr;
    Menu* printMenu = nullptr;

  private:
    void _reset();
    void _cleanQueries();
    void _refinedToNoBook();
    void _showNoBook();
    void _resumeRefinement(const std::string& text, const std::string& element);
    // Why collections gave no book, kept for the box until the window is on the screen: a box shown before
    // the window manager puts the window up would stand behind it and hold the window.
    void mapNotify() override;
    std::string pendingProblems;
    // Why collections of the last search were not searched: those that gave no book at the last rebuild
    // and those whose index could not be used, one text each.
    std::vector<std::string> notSearched;
    // The texts of notSearched, one sentence each.
    std::string _notSearchedText() const;
    void _setComboOptions();
    void _createPopup(int which);
    void _deleteOptionDialogs();
    void _later(void (*proc)(Bwin*));
    void _openSelected(BwinList* list);
    static void _item(MenuBuilder* builder, void* data, int code, int state);
    static void _default(MenuBuilder* builder, void* data, char* command, int state);
    static int _BWINlistCallback(BwinList* list, const char* collection, const char* book, char* count, void* mode);
    static BwinEntryStatus _BWINsecurityCallback(BwinList* list, const char* collection, const char* book);
    static Boolean _BWINbackgroundProc(XtPointer window);
    static void _BWINqueryActivate(Ctl* control, void* data, void* first, void* second);
    static void _BWINinsideChanged(Ctl* control, void* data, void* first, void* second);
    static void _BWINdialogButton(Ctl* control, void* data, void* first, void* second);
    static void _BWINoptionButton(Ctl* control, void* data, void* first, void* second);
    static void _BWINprinter(Menu* menu, void* data, int state);
    static void _BWINlater(XtPointer data, XtIntervalId* id);
    std::vector<void (*)(Bwin*)> _pending;
    XtIntervalId _laterId = 0;
    friend class BwinList;
};

// The window's command table; the option dialogs' scripts reach their options by name (the option, the
// member it sets and its value; ended by a null name).
extern const _MenuFunctionSpec kBwinCommands[];
struct BwinOptionCommand {
    const char* name;
    int Bwin::*member;
    int value;
};
extern const BwinOptionCommand kBwinOptionCommands[];

#endif
