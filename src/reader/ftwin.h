// The book window: the window of one view of a book. A top-level shell (or, as `BookChild`, a child of a
// widget an embedding program supplies) with a menu bar from the menu script "ftwin", a paned area into
// which the owner puts the view's text pane and optional contents pane, an optional lookup panel with a
// button bar under it, and on demand a print/export dialog and an annotation naming dialog. The window owns
// no book data: every user action goes to one owner callback as an `FtwinMessage`, and the owner answers
// through the setters below. Commands, menus of style sheets and annotation kinds, and the dialogs are in
// ftwincmd.cpp.
//
// Decisions kept here:
// - Menus take their window through small item records the window keeps (the framework's menus carry no
//   owner pointer): one record per style-sheet item, lookup function and annotation kind.
// - The dialog texts formatted from the catalogue (the overwrite question, the deletion question, the
//   naming label) are sized to what they hold, never cut.
// - The print and export targets act on the toggle that is turned on; the notification of the toggle
//   turned off by the radio box is ignored, so the target never depends on the order of the two.
// - A window whose embedding widget was destroyed (BookChild) no longer deletes the wrappers whose widgets
//   went with it; only the wrappers that never had a widget of their own are released.
// - In an embedded window the pane is deleted with the window, so that no empty pane stays in the host.
// - An overwrite or deletion question still on the screen is deleted with its window, so that its answer
//   never reaches a deleted window.
// - Print and Export to a file that exists write only after the overwrite question, asked of the path the
//   name will write (OStypedPath: "~/" is the home folder). What OK chose (the target, the style sheet,
//   the option toggle, the format) is kept at OK, and the answer sends that, never what the dialog holds
//   by then.
#ifndef TAVORIN_READER_FTWIN_H
#define TAVORIN_READER_FTWIN_H

#include <X11/Intrinsic.h>

#include <deque>
#include <string>

#include "gui/menubuild.h"
#include "gui/win.h"
#include "reader/lwin.h"

// The most characters of an annotation's name: the note window takes its title in 64 bytes.
#define FTWIN_ANNOT_NAME_MAX 63
// The height in pixels of the contents the owner places in the print and export dialog, at every opening.
#define FTWIN_PRINT_CONTENTS_HEIGHT 100

class Pg;
class Menu;
class Mgr;
class MgrForm;
class MgrMainwin;
class MgrPane;
class MgrDialog;
class MgrFrame;
class MgrRowcol;
class MgrButtonbar;
class Toc;
class CtlLabel;
class CtlTextForm;
class CtlCombo;
class CtlToggleButton;
class CtlPushButton;
class Dialog;
struct _Ilist;
struct _Annot;
struct _DialogReturnStruct;

// What the window tells its owner; the payloads travel as the three void* arguments.
enum FtwinMessage {
    FTWIN_COMMAND = 0,                 // command id, toggle state of the item (0 for "clear")
    FTWIN_QUERY = 1,                   // query text
    FTWIN_STYLE = 2,                   // which menu (0 text, 1 contents), the style sheet's name
    FTWIN_PRINT = 3,                   // print style sheet or null, file or null, option toggle 0/1
    FTWIN_EXPORT = 4,                  // export format 19..22, file or null (the clipboard)
    FTWIN_PRINT_CONTENTS = 5,          // 1 on opening (with a void** the owner fills), 0 on dismissal
    FTWIN_ANNOT_NAME = 6,              // the typed name (freed after the call), annotation state
    FTWIN_ANNOT_OPEN = 7,              // 1
    FTWIN_ANNOT_DELETE = 8,            // never sent by the window
    FTWIN_ANNOT_DELETE_CONFIRMED = 9,  // none
    FTWIN_ANNOT_START = 10,            // the data given to addAnnotMenuItem
    FTWIN_ANNOT_CREATE = 11,           // the data given to addAnnotMenuItem
    FTWIN_UNMAPPED = 12,
    FTWIN_MAPPED = 13,
    FTWIN_NAMED_COMMAND = 14,          // command name
    FTWIN_HELP = 15                    // help topic (the text after "help-")
};

// Where the contents pane goes: 0 and 1 one above the other, 2 and 3 side by side. Stored as 0 or 2.
typedef int FtwinTocPos;
enum { FTWIN_TOC_ABOVE = 0, FTWIN_TOC_BELOW = 1, FTWIN_TOC_LEFT = 2, FTWIN_TOC_RIGHT = 3 };

// The window's command ids (the codes of its command table and of the menu script's items).
enum FtwinItems {
    FTWIN_ITEM_GOBACK = 0,
    FTWIN_ITEM_NEW_VIEW = 1,
    FTWIN_ITEM_CLOSE = 2,
    FTWIN_ITEM_CLOSE_BOOK = 3,
    FTWIN_ITEM_NEW_JOURNAL = 4,
    FTWIN_ITEM_OPEN_JOURNAL = 5,
    FTWIN_ITEM_OPEN_BOOK = 6,
    FTWIN_ITEM_QUIT = 7,
    FTWIN_ITEM_COPY_TEXT = 8,
    FTWIN_ITEM_COPY_SGML = 9,
    FTWIN_ITEM_COPY_DERIVED = 10,
    FTWIN_ITEM_COPY_SGML_DERIVED = 11,
    FTWIN_ITEM_SHOW_ANNOTS = 12,
    FTWIN_ITEM_HIDE_ANNOTS = 13,
    FTWIN_ITEM_SELECT_MODE = 14,
    FTWIN_ITEM_LINK_MODE = 15,
    FTWIN_ITEM_NEXT = 16,
    FTWIN_ITEM_PREVIOUS = 17,
    FTWIN_ITEM_CLEAR = 18,
    FTWIN_EXPORT_TITLES = 19,          // export formats: titles, titles with markup, content, content with
    FTWIN_EXPORT_TITLES_SGML = 20,     // markup (item data of the export format choice, not commands)
    FTWIN_EXPORT_CONTENT = 21,
    FTWIN_EXPORT_CONTENT_SGML = 22,
    FTWIN_ITEM_SHOW_TOC = 23,
    FTWIN_ITEM_HIDE_TOC = 24,
    FTWIN_ITEM_SHOW_FT = 25,
    FTWIN_ITEM_HIDE_FT = 26,
    FTWIN_ITEM_SCRIPT_OPEN = 27,
    FTWIN_ITEM_SCRIPT_REFRESH = 28,
    FTWIN_ITEM_SCRIPT_CLOSE = 29,
    FTWIN_ITEM_ANNOT_OPEN = 30,
    FTWIN_ITEM_ANNOT_DELETE = 31,
    FTWIN_ITEM_ENLARGE = 32,
    FTWIN_ITEM_REDUCE = 33,
    FTWIN_ITEM_ORIGINAL = 34,
    FTWIN_ITEM_PRINT = 35,
    FTWIN_ITEM_EXPORT = 36,
    FTWIN_ITEM_GOBACK_BUTTON = 37,
    FTWIN_ITEM_CLEAR_BUTTON = 38,
    FTWIN_ITEM_DO_SEARCH = 39,
    FTWIN_ITEM_SEARCH_NEW = 40,
    FTWIN_ITEM_SEARCH_OPEN = 41,
    FTWIN_ITEM_SEARCH_SAVE = 42,
    FTWIN_ITEM_SEARCH_SAVE_AS = 43,
    FTWIN_ITEM_SEARCH_REMOVE = 44,
    FTWIN_ITEM_SHOW_QUERIES = 45,
    FTWIN_ITEM_SHOW_LOOKUP = 46,
    FTWIN_ITEM_HIDE_LOOKUP = 47,
    FTWIN_ITEM_COPY_TOC_TITLES = 48,   // the titles of the sections marked in the contents pane
    FTWIN_ITEMS = 49                   // the size of the menu builder's tables
};

// Flag bits of construction and init.
enum { FTWIN_FULL = 1, FTWIN_WITH_LOOKUP = 2, FTWIN_LISTS_READONLY = 4 };

class Ftwin;
typedef void (*FtwinCallback)(Ftwin* window, FtwinMessage message, void* first, void* second, void* third);

// The pane orientation (MGRPANE_HORIZONTAL or MGRPANE_VERTICAL) of a contents position and the position
// stored for it (0 or 2); 0 and *stored untouched for a position above 3.
int _FTWINtocOrientation(FtwinTocPos position, FtwinTocPos* stored);
// The annotation state after a toggle of the naming dialog is chosen: a link toggle (-1, -2) sets the
// sign, an access toggle (1, 2) the magnitude.
int _FTWINannotToggle(int state, int userData);
// The pieces of a catalogue text split at ";".
std::deque<std::string> _FTWINsplit(const char* text);
// A catalogue text formatted with string arguments, as long as it needs to be; the text as it stands
// when its conversions are not all "%s" or there are more of them than arguments.
std::string _FTWINformat(const char* format, const char* first, const char* second = nullptr);

// One item of a menu the window fills at run time.
struct _FtwinItemRec {
    Ftwin* window;
    long data;            // style menus: which * 100 + position
    void* pointer;        // annotation items: the owner's data
    int kind;             // annotation items: FTWIN_ANNOT_START or FTWIN_ANNOT_CREATE
    std::string name;     // lookup function items: the function's name
};

class Ftwin : public WinBase, public MenuBuilder {
  public:
    // A top-level window (the parent is not used).
    Ftwin(Pg* pg, WinObj* parent, char* name, char* title, FtwinCallback callback, long flags);
    // A window without shell in a widget of an embedding program (BookChild).
    Ftwin(Pg* pg, WinObj* parent, Widget widget, char* name, char* title, FtwinCallback callback, long flags);
    ~Ftwin() override;

    void mapNotify() override;
    void unmapNotify() override;
    virtual void _setLookupVisibility(char on);
    // Builds menus, lookup panel and layout; 1 when done. The strings go to the lookup panel: the query
    // function definitions file and the private and public list directory arguments.
    virtual int init(long flags, char* definitions, char* privateDir, char* publicDir);
    int init_common(long flags, char* definitions, char* privateDir, char* publicDir);

    void setTocPosition(FtwinTocPos position);
    void getTocPosition(FtwinTocPos* position);
    void setSelectionStatus(char a, char b, char c);
    void setViewMappedStatus(char toc, char text);
    void setSearchNavigationStatus(char on);
    void setGoBackStatus(char on);
    // 0 done, 1 no item of that name, 2 no such menu number, 150 the menu is absent.
    int selectViewItem(int which, char* name);
    void setListMenu(int which, _Ilist* names);
    void setDialogList(_Ilist* names);
    void forceStandardQuery(const char* text);
    void initiateQuery(Ftwin* other);
    void showPrintDialog(int mode);
    void showAnnotDialog(char* what, int withLink, char* initial, int plainLabel);
    void confirmAnnotDeletion(const char* book, const char* kind, const char* title);
    void popupAnnotList(_Annot* annots, unsigned long element);
    void addAnnotMenuItem(FtwinMessage kind, const char* label, void* data);
    void setAnnotMenuStatus(int index, char on);
    void setScriptStatus(FtwinItems item, char on, char* unused);
    void setEnlargeReduceStatus(FtwinItems item, char on);

    FtwinCallback callback;
    void* userData;
    Menu* annotMenu;
    Menu* textStyleMenu;
    Menu* tocStyleMenu;
    Menu* functionMenu;
    MgrPane* pane;
    MgrForm* mainForm;
    MgrMainwin* mainWin;
    FtwinTocPos tocPosition;
    WinObj* menubar;
    Lwin* lookup;
    int currentFunction;
    int printTarget;
    MgrDialog* printDialog;
    MgrFrame* printFrame;
    CtlLabel* printLabel;
    CtlTextForm* fileField;
    // The file field serves Print and Export: each keeps the name last given to it, and the field holds the
    // name of the one last shown (fileFieldExports).
    std::string otherFileName;
    bool fileFieldExports = false;
    MgrRowcol* printOptions;
    MgrRowcol* exportOptions;
    CtlCombo* printCombo;
    CtlToggleButton* optionToggle;
    int exportFormat;
    CtlPushButton* okButton;
    // The list of sections the owner put into the print dialog while it is open (null: none).
    Toc* printContents = nullptr;
    CtlToggleButton* targetToggles[2];
    MgrButtonbar* buttonbar;
    int annotState;
    MgrDialog* annotDialog;
    CtlTextForm* annotField;
    MgrForm* bottomForm;
    char lookupVisible;

    // The overwrite or deletion question on the screen, if any.
    Dialog* question;
    // What OK of the print or export dialog chose, sent when the dialog ends confirmed.
    struct Chosen {
        bool print = false;
        bool toFile = false;      // else the printer or the clipboard
        std::string file;         // as typed
        bool hasStyle = false;
        std::string style;
        int option = 0;
        int format = 0;
    } chosen;
    // Set when the embedding widget was destroyed under an embedded window.
    bool hostGone;
    // While a lookup runs through the owner (whose events are processed meanwhile, so the owner may delete
    // the window): the lookup's flag, set by the destructor.
    bool* deletedDuringLookup = nullptr;
    std::deque<_FtwinItemRec> itemRecords;

    // Command handlers (ftwincmd.cpp); public so that the lookup panel and the menus reach them.
    static void _FTWINbuttonCallback(MenuBuilder* builder, void* window, int id, int state);
    static void _FTWINdefaultCallback(MenuBuilder* builder, void* window, char* name, int state);
    static char _FTWINhandleLwin(Lwin* panel, LwinMessage message, void* first, void* second);
    static void _FTWINhandleFunctions(Menu* menu, void* record, int state);
    static void _FTWINhandleListMenu(Menu* menu, void* record, int state);
    static void _FTWINhandleAnnotItem(Menu* menu, void* record, int state);

    void _send(FtwinMessage message, void* first = nullptr, void* second = nullptr, void* third = nullptr);
    void _createPrintDialog();
    void _sizePrintContents();
    // Ends the print or export dialog: with confirmed, sends the print or export chosen at OK first.
    void _exportCallback(char confirmed);
    // Shows the hide item and hides the show item of a pair when shown, else the other way round.
    void _showPair(int showId, int hideId, char shown);

  protected:
    void _common(FtwinCallback callback);
    void _orient(long flags, WinObj* parentOfPane);

  private:
    void _report(int id, int state);
    static void _FTWINtarget(class Ctl* control, void* window, void* first, void* second);
    static void _FTWINdismiss(class Ctl* control, void* window, void* first, void* second);
    static void _FTWINexportChoice(class Ctl* control, void* window, void* first, void* second);
    static void _FTWINannotToggleHandler(class Ctl* control, void* window, void* first, void* second);
    static void _FTWINannotSelect(class Ctl* control, void* window, void* first, void* second);
    static void _FTWINoverwriteAnswer(_DialogReturnStruct* reply, void* window);
    static void _FTWINdeleteAnswer(_DialogReturnStruct* reply, void* window);
};

// The window's command table: command names of the menu script and their FtwinItems.
extern const _MenuFunctionSpec kFtwinCommands[];

#endif
