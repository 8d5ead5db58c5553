// The menu builder: builds a window's menu bar and button bar from menu script files and connects every
// generated item to the window through a command table. Commands the table knows reach the window as
// numbered codes, all others by name. Every generated widget is remembered under a name ("item.<command>",
// "header.<menu>", "body.<menu>"), and up to two widgets per code (a menu item and its button-bar twin), so
// that the window can later enable, disable, check, show or hide items and menus by command name or code.
// As the implementation of MenuItemList it also shows the items an application adds at run time, in an
// extra pulldown menu of the menu bar that exists while at least one such item does.
//
// Decisions kept here:
// - A table entry whose code does not fit the widget tables (code >= the size given to the constructor,
//   when that size is not 0) is refused with error 4172 and left out of the command table, so its items
//   reach the window by name; nothing is ever written past the tables. By-code calls with a code outside
//   the tables do nothing (getState answers 0).
// - Script genres map through one table (menuscript.h): a MENU of genre "exclusive" gets a pane with radio
//   behaviour (`MenuGenre` 1); ITEM genres "exclusive" and "nonexclusive" build plain push items.
// - `_addMenu` and `_addItem` take the script's genre numbers.
// - The dynamic-items menu forgets its pane when the menu bar's widget tree is destroyed under it, and
//   every registered widget is forgotten (by name and by code) when it is destroyed, for instance when the
//   caller deletes a wrapper from `inqMenu`, which takes the built menu with it.
#ifndef TAVORIN_GUI_MENUBUILD_H
#define TAVORIN_GUI_MENUBUILD_H

#include <X11/Intrinsic.h>

#include <set>

#include "gui/menuitem.h"

class Pg;
class WinObj;
class Menu;
class MenuBuilder;
struct _Falloc;
struct _Strpool;

// One entry of a window's command table; a table ends with a null name. Negative codes are skipped.
struct _MenuFunctionSpec {
    const char* name;
    int code;
};

typedef void (*MenuBuilderItemCallback)(MenuBuilder* builder, void* data, int code, int state);
typedef void (*MenuBuilderDefaultCallback)(MenuBuilder* builder, void* data, char* command, int state);
typedef void (*MenuBuilderPopupCallback)(MenuBuilder* builder, void* data);

// What one generation of menus is built into.
struct _MenuGen {
    _Strpool* commands;     // command name to code + 1
    _Strpool* widgets;      // "item.%s", "header.%s", "body.%s" to widgets
    Widget menubar;
    Widget buttonbar;
    MenuBuilderItemCallback itemCallback;
    MenuBuilderDefaultCallback defaultCallback;
    void* data;
};

class MenuBuilder : public MenuItemList {
  public:
    MenuBuilder(Pg* pg, int codes);
    ~MenuBuilder();
    MenuBuilder(const MenuBuilder&) = delete;
    MenuBuilder& operator=(const MenuBuilder&) = delete;

    // The dynamic items.
    int handleItemNameChange(MenuItem* item, const char* name) override;
    int handleItemStateChange(MenuItem* item, MenuItemState state) override;
    int handleItemAdd(MenuItem* item) override;
    int handleItemRemove(MenuItem* item) override;
    int initMenu() override;

    // Hooks called before the callbacks; empty here.
    virtual void activate(int code, int state);
    virtual void activate(const char* command, int state);
    virtual void activate(MenuItem* item, int state);
    virtual void statusHelp(const char* text);

    void startGen(const _MenuFunctionSpec* table, void* data, MenuBuilderItemCallback itemCallback,
                  MenuBuilderDefaultCallback defaultCallback, WinObj* menubar, WinObj* buttonbar);
    void startGen(const _MenuFunctionSpec* table, WinObj* menubar, WinObj* buttonbar);
    void endGen();
    // 1 when every file was read and executed; 0 (error 2000 with the path, nothing built) when one cannot
    // be read. Names are absolute paths or script names under the locale's folder of the application.
    int loadFile(const char* name);
    int loadFiles(const char* const* names);

    // A new wrapper of a built menu (the caller owns it), or null.
    Menu* inqMenu(const char* name);
    void setMenu(const char* name, Menu* menu);
    void setPopupCallback(const char* menu, MenuBuilderPopupCallback callback, void* data);

    // By command name.
    void setSensitivity(const char* command, char on);
    void setState(const char* command, char on);
    void manageItem(const char* command);
    void unmanageItem(const char* command);
    // By menu name.
    void manageMenu(const char* name);
    void unmanageMenu(const char* name);
    // By code: sensitivity and state act on both widgets of the code, the others on the first.
    void setSensitivity(int code, char on);
    void setState(int code, char on);
    int getState(int code);
    void manageItem(int code);
    void unmanageItem(int code);

    // 0 when performed, 3 when the command is not in the table, 150 when it has no item or callback.
    int performMenuAction(const char* command);
    void setMenubar(WinObj* menubar);

    Widget _addMenu(const char* parent, const char* name, const char* label, const char* bitmap, int mnemonic,
                    int genre);
    Widget _addItem(const char* parent, const char* command, const char* label, const char* bitmap,
                    const char* accelerator, const char* help, int mnemonic, int genre);

    // The widget registered under a key ("item.open"), or null.
    Widget _lookup(const char* prefix, const char* name);
    // The widgets of a code (0 first, 1 second), or null.
    Widget _codeWidget(int code, int which);

    _Falloc* arena;
    _MenuGen* gen;
    Widget* widgets1;
    Widget* widgets2;
    int codes;
    Pg* pg;
    WinObj* dynMenubar;
    Widget dynCascade;
    Widget dynPane;
    std::set<Widget> watched;   // registered widgets, forgotten when destroyed

  private:
    void _watch(Widget w);
    static void _MENUBUILDforget(Widget w, XtPointer builder, XtPointer call);
    _MenuGen* _gen();
    void _register(const char* prefix, const char* name, Widget w);
    void _registerCode(int code, Widget w);
    int _codeOf(const char* command);
    void _setBitmap(Widget w, Widget colours, const char* bitmap);
    static void _MENUBUILDactivate(Widget w, XtPointer record, XtPointer call);
    static void _MENUBUILDarm(Widget w, XtPointer record, XtPointer call);
    static void _MENUBUILDdisarm(Widget w, XtPointer record, XtPointer call);
    static void _MENUBUILDcascading(Widget w, XtPointer record, XtPointer call);
    static void _MENUBUILDdynActivate(Widget w, XtPointer item, XtPointer call);
    static void _MENUBUILDdynDestroyed(Widget w, XtPointer builder, XtPointer call);
};

#endif
