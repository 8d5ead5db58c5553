// The annotation window of one view: a top-level window listing the annotations of a book, one fixed-width
// line each, sortable by six keys (title, owner, date, type, access, location), filtered through named
// filter groups kept in group files of a private or a public directory, with commands to go to, open or
// delete the selected annotation and to export the filtered annotations. The window works on its own copy
// of the book's annotations (the working list): the ones that pass the current filter. Every request goes
// to the owner as an `AwinMessage`. What needs no display is in awindefs.h.
//
// Decisions kept here:
// - Exports go to the public export directory: annotations with access 1 (private) are left out of an
//   export and the number left out is reported (error 2440), so nobody's private notes land in the shared
//   area.
// - An export or a "save as" onto a file that exists asks first (message 579); declining writes nothing.
// - Group files are read whole, lines of any length; damaged lines are skipped with a message and values
//   are bounded (awindefs.h).
// - Declining to delete a group, and cancelling the filter dialog, leave the "groups changed" flag as it
//   was: groups made earlier are still unsaved, and closing still asks about them.
// - A filter refused for its dates (error 439) leaves the whole list, as rebuilt, and shows its lines again,
//   so that every line still names the annotation the commands act on.
// - The filter dialog is built before the window's command table is given to the menu builder, so that its
//   buttons (script "awin5") reach the dialog's own callback by name. Sort items act only for the item
//   chosen (a radio menu also reports the item it leaves).
// - Return in the group name field acts as the dialog's OK button.
// - The file dialog's entry takes as many bytes as a save can give a name there (dirnames.h), its last
//   character whole; a group file or an export that cannot be read, written or removed is named with the
//   reason. Only a group file that opened becomes the current file.
// - The constructor takes the owner's data as its tenth argument and keeps it in `clientData`.
#ifndef TAVORIN_READER_AWIN_H
#define TAVORIN_READER_AWIN_H

#include <map>
#include <string>
#include <vector>

#include "gui/menubuild.h"
#include "gui/win.h"
#include "reader/awindefs.h"

class Pg;
class Ctl;
class CtlList;
class CtlLabel;
class CtlCombo;
class CtlPushButton;
class CtlToggleButton;
class CtlTextField;
class CtlTextForm;
class Mgr;
class MgrForm;
class MgrDialog;
class MgrMainwin;
class MgrPane;
class MgrRadiobox;
class MgrSelection;
class Dialog;
struct _Annot;
struct _Ilist;
struct _DialogReturnStruct;

enum AwinMessage {
    AWIN_GOTO = 0,
    AWIN_SHOW = 1,
    AWIN_DELETE = 2,
    AWIN_CLOSE = 3,
    AWIN_NAMED_COMMAND = 4,
    AWIN_HELP = 5,
    AWIN_IN_LOCATION = 6,
    AWIN_LIST_CHANGED = 7
};

class Awin;
typedef void (*AwinCallback)(Awin* window, AwinMessage message, char* title, char* owner, unsigned long element,
                             int* result);

// Flag bit 1 of the constructor: saving groups is not offered.
#define AWIN_NO_SAVE 1

class Awin : public WinBase, public MenuBuilder {
  public:
    Awin(Pg* pg, WinObj* parent, char* name, char* title, _Annot* bookList, _Ilist* types, char* privateArg,
         char* publicArg, AwinCallback callback, void* data, long flags);
    ~Awin() override;
    void mapNotify() override;
    Awin(const Awin&) = delete;
    Awin& operator=(const Awin&) = delete;

    // Reloads the working list from the book's list and applies the current filter without recording it.
    void reset();
    void setLabel(char* text);
    void setAnnotListLabel(char* text);

    // What the window shows, for its owner and tests.
    std::vector<std::string> lines();
    std::vector<std::string> groupNames();
    const char* groupFilterText(const char* name);
    // Runs the file dialog's operation on a name as its OK button does (1 open, 2 save, 3 remove, 4 export).
    void runFileOperation(int operation, const char* name);
    // Runs a command of the window's table by name, as its menu item does.
    int command(const char* name) { return performMenuAction(name); }

    _Annot* bookList;
    _Annot* workList;
    AwinCallback callback;
    void* clientData;
    std::map<std::string, std::string> groups;  // group name -> filter text
    // The group file last opened or saved and the groups it held then: a later save into it merges this
    // window's changes since into what other readers saved there meanwhile.
    std::string groupFilePath;
    std::vector<std::pair<std::string, AwinFilter>> groupFileGroups;
    int fileOperation = 0;
    MgrDialog* fileDialog = nullptr;
    MgrRadiobox* box = nullptr;
    MgrSelection* selection = nullptr;
    char fileName[256];
    char privateDir[256];
    char publicDir[256];
    char exportDir[256];
    char* currentDir;
    std::vector<AwinEntry> entries;  // the working list in line order
    char replaceSilently = 0;
    int pendingOperation = 0;
    char waiting = 0;
    CtlList* annotList = nullptr;
    CtlList* groupList = nullptr;
    CtlLabel* header = nullptr;
    CtlLabel* fileLabel = nullptr;
    MgrMainwin* mainWin = nullptr;
    MgrPane* panes = nullptr;
    MgrForm* annotPane = nullptr;
    MgrForm* filterPane = nullptr;
    bool panesPlaced = false;
    Mgr* gotoRow = nullptr;
    Mgr* filterButtons = nullptr;

    // The filter dialog.
    MgrDialog* filterDialog = nullptr;
    CtlLabel* dialogLabel = nullptr;
    CtlPushButton* sortButtons[AWIN_KEYS] = {};
    CtlToggleButton* hideButtons[AWIN_KEYS] = {};
    CtlCombo* locationCombo = nullptr;
    CtlCombo* accessCombo = nullptr;
    CtlCombo* typeCombo = nullptr;
    CtlTextForm* groupName = nullptr;
    CtlTextField* dateFields[6] = {};
    CtlTextField* titleField = nullptr;
    CtlTextField* ownerField = nullptr;
    int locationChoice = 0, accessChoice = 0, typeChoice = 0;
    AwinColumns columns;
    int selectedKey = 0, selectedColumn = 0;
    char groupsChanged = 0, closeQuestion = 0, dialogCancelled = 0;
    Pg* pg;

  private:
    // Whether the current directory is the public one, which other users may write.
    bool _shared() const { return currentDir == publicDir; }
    struct ColumnRef {
        Awin* window;
        int column;
    };
    ColumnRef columnRefs_[AWIN_KEYS];
    std::string filterTextBuffer_;
    std::vector<std::string> types_;
    int highlighted_ = -1;
    int answer_ = 0;
    std::string fileLabelText_;

    void _createFilterPopup();
    void _registerTypes(_Ilist* types);
    void _storeBuiltInGroups();
    void _loadAnnotList();
    void _exeSort();
    bool _exeFilter(bool record);
    AwinFilter _dialogFilter();
    void _setSortOrder(int key);
    void _relabelColumns();
    void _highlight(int column);
    void _resetFields();
    void _addListItem(const std::string& name, const std::string& filterText);
    void _listCallback(const char* name, int run);
    void _openForEditing(const char* name);
    void _deleteFilterItem();
    void _newGroupList();
    void _manageFileDialog(int label, int operation);
    void _handleFileDir(int which);
    void _waitSynchDialog();
    void _checkSaveGroup();
    void _runPending();
    // Asks and waits for the answer (a DialogButtons value, 0 when none came).
    // A modal question; its Help button, when it has one and a topic is given, opens that help topic.
    bool _question(const char* text, int type, int* answer, const char* name = "dialog", const char* title = nullptr,
                   const char* helpTopic = nullptr);
    void _openGroups(const char* name);
    // Shows the built-in groups and then list, selecting the group named select (the first when none).
    void _showGroups(const std::vector<std::pair<std::string, AwinFilter>>& list, const char* select);
    // Writes the groups to the file of that name in the current directory; true when the file holds them
    // (false when the write failed or the reader declined to replace another file).
    bool _saveGroups(const char* name, bool ask);
    void _removeGroups(const char* name);
    void _export(const char* name);
    void _setFileLabel(const char* name);
    void _message(AwinMessage message, const AwinEntry* e);
    void _handleItems(int id, int state);
    void _dialogCommand(const char* name);
    void _fieldReturn(Ctl* field);
    void _comboChoice(Ctl* combo, int data);
    static void _AWINitem(MenuBuilder* builder, void* data, int code, int state);
    static void _AWINdefault(MenuBuilder* builder, void* data, char* command, int state);
    static void _AWINdialogDefault(MenuBuilder* builder, void* data, char* command, int state);
    static void _AWINlistDefault(Ctl* control, void* data, void* first, void* second);
    static void _AWINgroupSelect(Ctl* control, void* data, void* first, void* second);
    static void _AWINgroupDefault(Ctl* control, void* data, void* first, void* second);
    static void _AWINfileButton(Mgr* box, void* data, char* text, int value);
    static void _AWINfield(Ctl* control, void* data, void* first, void* second);
    static void _AWINcombo(Ctl* control, void* data, void* first, void* second);
    static void _AWINcolumn(Ctl* control, void* data, void* first, void* second);
    static void _AWINmove(Ctl* control, void* data, void* first, void* second);
    static void _AWINhide(Ctl* control, void* data, void* first, void* second);
    static void _AWINanswer(_DialogReturnStruct* reply, void* data);
};

// The window's command table (its menus, its button boxes and the filter dialog's buttons).
extern const _MenuFunctionSpec kAwinCommands[];

#endif
