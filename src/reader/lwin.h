// The lookup panel: the query area at the bottom of a book window. A form of text fields shows one query
// function at a time (the functions of a definitions file plus the standard one); Return in a field
// composes the query from the function's template and hands it to the owner. Queries that ran are kept in
// a query list (a dialog of its own) that is saved to and loaded from files in a private and a public
// directory and exchanged with other windows through the "XOL_LOOKUP_BUFFER" root-window property.
// Every user action reaches the owner as an `LwinMessage`.
//
// Decisions kept here:
// - Saved lists are read whole, lines of any length, and written through a temporary file renamed over
//   the old one, so a failed save never loses the list on disk (lwindefs.h).
// - A query-list item without "(" (hand-edited file, pasted text) is refused with error 2302 naming it.
// - The clipboard property is read as bytes of any type; its text ends at the first zero byte or line end.
// - The file dialog's entry takes as many bytes as a save can give a name there (dirnames.h), its last
//   character whole; a list that cannot be read, written or removed is named with the reason. Only a list
//   that opened becomes the current file.
#ifndef TAVORIN_READER_LWIN_H
#define TAVORIN_READER_LWIN_H

#include <string>
#include <vector>

#include "gui/menubuild.h"
#include "gui/mgr.h"
#include "reader/lwindefs.h"

class Pg;
class Ctl;
class CtlList;
class CtlLabel;
class CtlTextForm;
class MgrSelection;
class MgrButtonbar;
class MgrRadiobox;
class MgrRowcol;
struct _Ilist;

class LwinFcts;
typedef void (*LwinFctsCallback)(LwinFcts* form, void* data, char* query);

// The field form and the query functions of a panel.
class LwinFcts {
  public:
    LwinFcts(Pg* pg, MgrForm* parent, const char* definitions, LwinFctsCallback callback, void* data,
             _Ilist* names);
    ~LwinFcts();
    int getFunctionIndex(const char* name);
    const char* getCurrentFunction();
    void setFunction(const char* name);
    int forceQuery();
    void clearFields();
    void selectFields();
    void setFields(_Ilist* values);
    void setFields(const std::vector<std::string>& values);
    void getFields(_Ilist* out);
    std::vector<std::string> fieldTexts();
    void copyTextFields(LwinFcts* other);
    int numFields() const { return (int)forms.size(); }
    CtlTextForm* field(int i) { return forms[i]; }

    LwinFctsCallback callback;
    void* data;
    Pg* pg;
    const _LwinFunction* current = nullptr;
    std::vector<CtlTextForm*> forms;
    LwinFunctionSet functions;
    MgrRowcol* text = nullptr;

  private:
    void _buildForm(const _LwinFunction* f);
    void _textCallback();
    static void _LWINfieldActivate(Ctl* control, void* data, void* first, void* second);
};

enum LwinMessage { LWIN_QUERY = 0, LWIN_FUNCTION = 1, LWIN_HELP = 2, LWIN_NAMED_COMMAND = 3 };

class Lwin;
typedef char (*LwinCallback)(Lwin* panel, LwinMessage message, void* first, void* second);

class Lwin : public MgrForm, public MenuBuilder {
  public:
    // The long is accepted and ignored.
    Lwin(Pg* pg, WinObj* parent, _Ilist* names, char* name, LwinCallback callback, char* definitions,
         char* privateArg, char* publicArg, long unused = 0);
    ~Lwin() override;

    void forceStandardQuery(const char* text);
    void initiateQuery(Lwin* other);
    void setListItems(_Ilist* items);
    void addListItem(const char* text);
    void showListItem(int position);
    void open();
    void save();
    void saveAs();
    void remove();
    void newList();
    void showQueryList();
    void _clear();
    // The query list's texts, first to last.
    std::vector<std::string> listItems();
    // The file dialog's operation run on a name, as its OK button does (1 open, 2 save, 3 remove).
    void runFileOperation(int operation, const char* name);

    LwinCallback callback;
    void* ownerData = nullptr;
    CtlList* list = nullptr;
    int fileOperation = 0;
    MgrDialog* fileDialog = nullptr;
    MgrDialog* listDialog = nullptr;
    MgrSelection* selection = nullptr;
    char privateDir[256];
    char publicDir[256];
    char fileName[256];
    char* currentDir;
    LwinFcts* form = nullptr;
    CtlLabel* label = nullptr;
    MgrButtonbar* dialogbar = nullptr;
    MgrRadiobox* box = nullptr;

  private:
    // Whether the current directory is the public one, which other users may write.
    bool _shared() const { return currentDir == publicDir; }
    void _listCallback(const char* text, int run);
    void _itemCallback(int id, int state);
    void _handleFileDir(int which);
    void _fileDialog(int operation, int labelId);
    void _replaceList(const std::vector<std::string>& items);
    static void _LWINhandleQuery(LwinFcts* form, void* data, char* query);
    static void _LWINlistSelect(Ctl* control, void* data, void* first, void* second);
    static void _LWINlistDefault(Ctl* control, void* data, void* first, void* second);
    static void _LWINitem(MenuBuilder* builder, void* data, int code, int state);
    static void _LWINdefault(MenuBuilder* builder, void* data, char* command, int state);
    static void _LWINfileButton(Mgr* box, void* data, char* text, int value);
};

// The panel's command table.
extern const _MenuFunctionSpec kLwinCommands[];

#endif
