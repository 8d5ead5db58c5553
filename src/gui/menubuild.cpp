// Menu bars and button bars built from menu scripts, and the menu of dynamic items (see menubuild.h).
#include "gui/menubuild.h"

#include <X11/XKBlib.h>
#include <Xm/CascadeBG.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/falloc.h"
#include "base/os.h"
#include "base/path.h"
#include "base/strpool.h"
#include "gui/gui.h"
#include "gui/menu.h"
#include "gui/menuscript.h"
#include "gui/win.h"

namespace {

// The user data of a generated item: what its activation calls.
struct _MenuBuildRecord {
    MenuBuilder* builder;
    MenuBuilderItemCallback itemCallback;        // table commands
    MenuBuilderDefaultCallback defaultCallback;  // other commands
    void* data;
    // Copied into the builder's arena, since the script that supplied it is destroyed at the end
    // of loadFiles; it is both the name-path argument and the "item.<command>" key part.
    int code;                                    // -1 for commands outside the table
    char* command;
    char* help;
};

// User data of a menu's cascading callback; allocated from the builder's arena, so it lives as
// long as the builder.
struct _MenuBuildPopup {
    MenuBuilder* builder;
    MenuBuilderPopupCallback callback;
    void* data;
};

// A null wrapper gives null, which later makes _addMenu or _addItem without parent build nothing.
Widget _containerOf(WinObj* w) {
    if (!w) return nullptr;
    return w->container ? w->container : w->widget;
}

// Null-safe, so by-name and by-code state setters silently skip missing widgets and push buttons.
bool _isToggle(Widget w) { return w && XmIsToggleButtonGadget(w); }

// Non-toggle widgets (push buttons) always report 1; toggles report 1 or 0 from their current
// state.
int _toggleState(Widget w) { return _isToggle(w) ? (XmToggleButtonGadgetGetState(w) ? 1 : 0) : 1; }

// The widget keeps its own copy of the compound string, so the local one is freed right after
// setting it.
void _setLabel(Widget w, const char* label) {
    XmString s = XmStringCreateLocalized((char*)label);
    XtVaSetValues(w, XmNlabelString, s, NULL);
    XmStringFree(s);
}

}  // namespace

// A negative size is clamped to 0; with 0 no tables exist, and _registerCode and _codeWidget
// reject every code because code >= 0 == codes.
MenuBuilder::MenuBuilder(Pg* p, int n)
    : arena(FALLOCnew()), gen(nullptr), widgets1(nullptr), widgets2(nullptr), codes(n > 0 ? n : 0), pg(p),
      dynMenubar(nullptr), dynCascade(nullptr), dynPane(nullptr) {
    if (codes) {
        widgets1 = new Widget[codes]();
        widgets2 = new Widget[codes]();
    }
}

// The destroy callbacks are removed before anything is freed, so a widget destroyed later never
// calls back into a dead builder.
MenuBuilder::~MenuBuilder() {
    endGen();
    if (dynPane) XtRemoveCallback(dynPane, XmNdestroyCallback, _MENUBUILDdynDestroyed, this);
    for (Widget w : watched) XtRemoveCallback(w, XmNdestroyCallback, _MENUBUILDforget, this);
    watched.clear();
    if (gen) {
        STRPOOLdestroy(gen->commands);
        STRPOOLdestroy(gen->widgets);
        delete gen;
        gen = nullptr;
    }
    FALLOCdestroy(arena);
    delete[] widgets1;
    delete[] widgets2;
}

void MenuBuilder::activate(int, int) {}
void MenuBuilder::activate(const char*, int) {}
void MenuBuilder::activate(MenuItem*, int) {}
void MenuBuilder::statusHelp(const char*) {}

// Generation state is created on first need, so lookups before any startGen find no gen and return
// null.
_MenuGen* MenuBuilder::_gen() {
    if (!gen) {
        gen = new _MenuGen();
        gen->commands = STRPOOLnew(3);
        gen->widgets = STRPOOLnew(3);
    }
    return gen;
}

// ---- generation

void MenuBuilder::startGen(const _MenuFunctionSpec* table, void* data, MenuBuilderItemCallback itemCallback,
                           MenuBuilderDefaultCallback defaultCallback, WinObj* menubar, WinObj* buttonbar) {
    // After the short form has run, gen exists, so the callbacks and data can be stored into it.
    startGen(table, menubar, buttonbar);
    gen->itemCallback = itemCallback;
    gen->defaultCallback = defaultCallback;
    gen->data = data;
}

// The first menubar given is kept for the dynamic-items menu; later calls leave it unless
// setMenubar changes it.
void MenuBuilder::startGen(const _MenuFunctionSpec* table, WinObj* menubar, WinObj* buttonbar) {
    _gen();
    if (!dynMenubar) dynMenubar = menubar;
    gen->menubar = _containerOf(menubar);
    gen->buttonbar = _containerOf(buttonbar);
    for (const _MenuFunctionSpec* e = table; e && e->name; e++) {
        if (e->code < 0) continue;
        if (codes && e->code >= codes) {
            ERRerrNum(nullptr, 4172, e->name, e->code, codes);
            continue;
        }
        // Stored as code + 1 so that code 0 is not confused with "not found": "open" with code 0
        // is stored as 1 and _codeOf turns it back into 0.
        STRPOOLadd(gen->commands, e->name, (void*)(intptr_t)(e->code + 1));
    }
}

// Has no work to do; the destructor still calls it.
void MenuBuilder::endGen() {}

// Wraps the single name as a null-terminated one-element list.
int MenuBuilder::loadFile(const char* name) {
    const char* names[] = {name, nullptr};
    return loadFiles(names);
}

// Every file is read into one script before anything is built, so a failing file leaves nothing
// half-built.
int MenuBuilder::loadFiles(const char* const* names) {
    if (!names) return 0;
    _MenuScript* script = _MENUnewScript();
    if (!script) return 0;
    // Without a page or without its data folder, the operating system's data folder is used.
    const char* dataDir = pg && pg->inqDataDir() ? pg->inqDataDir() : OSgetDataDir();
    const char* app = pg && pg->appName ? pg->appName : "";
    for (int i = 0; names[i]; i++) {
        char path[PATH_BUFSIZE];
        bool named = _MENUscriptPath(dataDir, app, names[i], path, sizeof path);
        if (!named || _MENUloadScriptFile(script, path) != 0) {
            // Reports the resolved path when one was made, else the name as given.
            ERRerrNum(nullptr, 2000, named ? path : names[i]);
            _MENUdestroyScript(script);
            return 0;
        }
    }
    int kind = 0;
    void* w[MENU_SCRIPT_WORDS];
    _MENUstartScriptSequence(script);
    // Entries come in script order, and an item's parent is found through its registered "body"
    // name, so a menu must come before its items.
    while (_MENUnextScriptSequence(script, MENU_SCRIPT_MENU | MENU_SCRIPT_ITEM, &kind, w)) {
        const char* command = (const char*)w[MENU_WORD_COMMAND];
        const char* parent = (const char*)w[MENU_WORD_PARENT];
        const char* label = (const char*)w[MENU_WORD_LABEL];
        const char* bitmap = (const char*)w[MENU_WORD_BITMAP];
        int mnemonic = (int)(intptr_t)w[MENU_WORD_MNEMONIC];
        int genre = (int)(intptr_t)w[MENU_WORD_GENRE];
        // Numeric words (mnemonic, genre) travel in the pointer slots as intptr_t values.
        if (kind == MENU_SCRIPT_MENU)
            _addMenu(parent, command, label, bitmap, mnemonic, genre);
        else
            _addItem(parent, command, label, bitmap, (const char*)w[MENU_WORD_ACCEL], (const char*)w[MENU_WORD_HELP],
                     mnemonic, genre);
    }
    _MENUdestroyScript(script);
    return 1;
}

// Keys join prefix and name with a dot, so "item" and "open" give "item.open"; a null name or
// widget registers nothing.
void MenuBuilder::_register(const char* prefix, const char* name, Widget w) {
    if (!name || !w) return;
    std::string key = std::string(prefix) + "." + name;
    STRPOOLadd(_gen()->widgets, key.c_str(), (void*)w);
    _watch(w);
}

// A registered widget destroyed elsewhere (a wrapper of a built menu deleted, a pane reset) is forgotten,
// so that later calls by name or code never reach a dead widget.
void MenuBuilder::_watch(Widget w) {
    // insert().second is true only the first time, so a widget under several keys or also under a
    // code gets one destroy callback.
    if (watched.insert(w).second) XtAddCallback(w, XmNdestroyCallback, _MENUBUILDforget, this);
}

// Keys are gathered first and deleted afterwards, so the pool is not changed while its sequence is
// being walked.
void MenuBuilder::_MENUBUILDforget(Widget w, XtPointer builder, XtPointer) {
    MenuBuilder* self = (MenuBuilder*)builder;
    self->watched.erase(w);
    if (self->gen) {
        // A widget may stand under several keys.
        char* key = nullptr;
        void* data = nullptr;
        std::vector<std::string> keys;
        STRPOOLstartSeq(self->gen->widgets);
        while (STRPOOLnextSeq(self->gen->widgets, &key, &data))
            if (data == (void*)w) keys.push_back(key);
        for (const std::string& k : keys) STRPOOLdelete(self->gen->widgets, k.c_str());
    }
    // The widget is also cleared from both code tables, so by-code calls stop reaching it.
    for (int i = 0; i < self->codes; i++) {
        if (self->widgets1[i] == w) self->widgets1[i] = nullptr;
        if (self->widgets2[i] == w) self->widgets2[i] = nullptr;
    }
}

Widget MenuBuilder::_lookup(const char* prefix, const char* name) {
    if (!gen || !name) return nullptr;
    std::string key = std::string(prefix) + "." + name;
    return (Widget)STRPOOLfind(gen->widgets, key.c_str());
}

// Commands not in the table, including refused entries, give -1.
int MenuBuilder::_codeOf(const char* command) {
    if (!gen || !command) return -1;
    intptr_t v = (intptr_t)STRPOOLfind(gen->commands, command);
    return v > 0 ? (int)(v - 1) : -1;
}

// A code holds at most two widgets, filled in order, typically a menu item and its button-bar
// twin; a third is ignored and not watched for this code.
void MenuBuilder::_registerCode(int code, Widget w) {
    if (code < 0 || code >= codes) return;
    if (!widgets1[code])
        widgets1[code] = w;
    else if (!widgets2[code])
        widgets2[code] = w;
    else
        return;
    _watch(w);
}

Widget MenuBuilder::_codeWidget(int code, int which) {
    if (code < 0 || code >= codes) return nullptr;
    return which ? widgets2[code] : widgets1[code];
}

// Foreground and background are read from another widget (the parent) so the cached pixmap matches
// its surroundings; the same pixmap serves when insensitive.
void MenuBuilder::_setBitmap(Widget w, Widget colours, const char* bitmap) {
    if (!bitmap || !pg) return;
    Pixel fg = 0, bg = 0;
    XtVaGetValues(colours, XmNforeground, &fg, XmNbackground, &bg, NULL);
    _PgPixmap* picture = nullptr;
    if (pg->cacheBitmap(bitmap, nullptr, &picture, fg, bg) && picture)
        XtVaSetValues(w, XmNlabelType, XmPIXMAP, XmNlabelPixmap, picture->pixmap, XmNlabelInsensitivePixmap,
                      picture->pixmap, NULL);
}

Widget MenuBuilder::_addMenu(const char* parent, const char* name, const char* label, const char* bitmap,
                             int mnemonic, int genre) {
    if (!gen) return nullptr;
    // Without a parent the menu goes into the menu bar; a named parent must already be a
    // registered menu body, else nothing is built.
    Widget parentWidget = parent ? _lookup("body", parent) : gen->menubar;
    if (!parentWidget) return nullptr;
    Arg args[1];
    Widget pane = XmCreatePulldownMenu(parentWidget, (char*)"menu_body", args, 0);
    // Only a MENU of script genre exclusive gets radio behaviour; other genres keep the pane's
    // default.
    if (_MENUscriptMenuGenre(genre) == MENU_EXCLUSIVE) XtVaSetValues(pane, XmNradioBehavior, True, NULL);
    Widget cascade = XtVaCreateWidget("menu_header", xmCascadeButtonGadgetClass, parentWidget, XmNsubMenuId, pane, NULL);
    // A label wins over a bitmap.
    if (label)
        _setLabel(cascade, label);
    else
        _setBitmap(cascade, parentWidget, bitmap);
    if (mnemonic) XtVaSetValues(cascade, XmNmnemonic, (KeySym)mnemonic, NULL);
    XtManageChild(cascade);
    // A cascade named "help" becomes the menu bar's help widget, but only when the parent is a row
    // column.
    if (name && strcmp(name, "help") == 0 && XmIsRowColumn(parentWidget))
        XtVaSetValues(parentWidget, XmNmenuHelpWidget, cascade, NULL);
    // A named menu returns its pane so items can be added to it; an unnamed one returns its
    // cascade and registers nothing.
    if (name) {
        _registerCode(_codeOf(name), cascade);
        _register("header", name, cascade);
        _register("body", name, pane);
        return pane;
    }
    return cascade;
}

Widget MenuBuilder::_addItem(const char* parent, const char* command, const char* label, const char* bitmap,
                             const char* accelerator, const char* help, int mnemonic, int genre) {
    if (!gen) return nullptr;
    // Without a parent the item goes into the button bar.
    Widget parentWidget = parent ? _lookup("body", parent) : gen->buttonbar;
    if (!parentWidget) return nullptr;
    if (!command) command = "";
    MenuScriptItemKind kind = _MENUscriptItemKind(genre);
    // "button_item" is used only for items placed straight in the button bar.
    const char* name = kind == MENU_SCRIPT_SEPARATOR           ? "separator"
                       : parentWidget == gen->buttonbar && !parent ? "button_item"
                                                                   : "menu_item";
    WidgetClass cls = kind == MENU_SCRIPT_SEPARATOR ? xmSeparatorGadgetClass
                      : kind == MENU_SCRIPT_CHECK   ? xmToggleButtonGadgetClass
                                                    : xmPushButtonGadgetClass;
    Widget w = XtVaCreateWidget(name, cls, parentWidget, NULL);
    if (kind == MENU_SCRIPT_SEPARATOR) {
        // The separator is set across its parent: a horizontal row column gets a vertical one, any
        // other parent (or a non-row-column, which keeps XmVERTICAL here) a horizontal one.
        unsigned char orientation = XmVERTICAL;
        if (XmIsRowColumn(parentWidget)) XtVaGetValues(parentWidget, XmNorientation, &orientation, NULL);
        XtVaSetValues(w, XmNorientation, orientation == XmHORIZONTAL ? XmVERTICAL : XmHORIZONTAL, NULL);
    } else {
        if (kind == MENU_SCRIPT_CHECK) XtVaSetValues(w, XmNvisibleWhenOff, True, NULL);
        if (kind == MENU_SCRIPT_DEFAULT) XtVaSetValues(w, XmNshowAsDefault, (Dimension)1, NULL);
        if (label) _setLabel(w, label);
        if (mnemonic) XtVaSetValues(w, XmNmnemonic, (KeySym)mnemonic, NULL);
        if (accelerator) {
            KeySym sym = XStringToKeysym(accelerator);
            KeyCode code = sym != NoSymbol ? XKeysymToKeycode(XtDisplayOfObject(w), sym) : 0;
            // When the keysym at level 0 of the key's code differs from the wanted keysym, the key
            // needs Shift; for "A" the key's level 0 is "a", so shifted is true.
            bool shifted = code && XkbKeycodeToKeysym(XtDisplayOfObject(w), code, 0, 0) != sym;
            std::string keys = _MENUacceleratorKeys(accelerator, shifted), text = std::string("Ctrl-") + accelerator;
            XmString s = XmStringCreateLocalized((char*)text.c_str());
            XtVaSetValues(w, XmNaccelerator, keys.c_str(), XmNacceleratorText, s, NULL);
            XmStringFree(s);
        }
    }
    XtManageChild(w);
    if (pg) pg->registerForHelp(w);
    // The bitmap is set after managing, with colours from the parent.
    if (!label) _setBitmap(w, parentWidget, bitmap);
    if (kind == MENU_SCRIPT_SEPARATOR) return w;

    // If the record cannot be allocated, the item is still shown but does nothing when chosen.
    _MenuBuildRecord* r = (_MenuBuildRecord*)FALLOCalloc(arena, (int)sizeof(_MenuBuildRecord), 1);
    if (!r) return w;
    r->builder = this;
    r->data = gen->data;
    r->code = _codeOf(command);
    // Table commands get the item callback and up to two by-code slots; any other command gets the
    // default callback.
    if (r->code >= 0) {
        _registerCode(r->code, w);
        r->itemCallback = gen->itemCallback;
    } else {
        r->defaultCallback = gen->defaultCallback;
    }
    r->command = FALLOCstrdup(arena, command);
    _register("item", command, w);
    XtVaSetValues(w, XmNuserData, (XtPointer)r, NULL);
    // Toggles report through value changes, push buttons through activation.
    XtAddCallback(w, kind == MENU_SCRIPT_CHECK ? XmNvalueChangedCallback : XmNactivateCallback, _MENUBUILDactivate, r);
    // Status help is hooked up only for a non-empty help text; disarming clears it with an empty
    // string.
    if (help && *help) {
        r->help = FALLOCstrdup(arena, help);
        XtAddCallback(w, XmNarmCallback, _MENUBUILDarm, r);
        XtAddCallback(w, XmNdisarmCallback, _MENUBUILDdisarm, r);
    }
    return w;
}

// The hook runs before the callback; table commands go by code, others by command name.
void MenuBuilder::_MENUBUILDactivate(Widget w, XtPointer record, XtPointer) {
    _MenuBuildRecord* r = (_MenuBuildRecord*)record;
    int state = _toggleState(w);
    if (r->code >= 0) {
        r->builder->activate(r->code, state);
        if (r->itemCallback) r->itemCallback(r->builder, r->data, r->code, state);
    } else {
        r->builder->activate(r->command, state);
        if (r->defaultCallback) r->defaultCallback(r->builder, r->data, r->command, state);
    }
}

void MenuBuilder::_MENUBUILDarm(Widget, XtPointer record, XtPointer) {
    _MenuBuildRecord* r = (_MenuBuildRecord*)record;
    r->builder->statusHelp(r->help);
}

void MenuBuilder::_MENUBUILDdisarm(Widget, XtPointer record, XtPointer) {
    ((_MenuBuildRecord*)record)->builder->statusHelp("");
}

// ---- menus by name

Menu* MenuBuilder::inqMenu(const char* name) {
    // Each call makes a new wrapper; the pane's userData is set to the latest one, replacing any
    // earlier wrapper.
    Widget pane = _lookup("body", name);
    if (!pane) return nullptr;
    Menu* menu = new Menu(pg);
    menu->pane = pane;
    menu->cascade = _lookup("header", name);
    menu->_watchCascade();
    Boolean radio = False;
    XtVaGetValues(pane, XmNradioBehavior, &radio, NULL);
    // Only radio behaviour is read back, so a pane is seen as exclusive or plain, never
    // nonexclusive.
    menu->genre = radio ? MENU_EXCLUSIVE : MENU_PLAIN;
    XtVaSetValues(pane, XmNuserData, (XtPointer)menu, NULL);
    menu->setWidget(pane);
    return menu;
}

// Registers only the pane under "body.<name>", so later script items can be placed in it; no
// header is registered.
void MenuBuilder::setMenu(const char* name, Menu* menu) {
    if (menu && menu->pane) _register("body", name, menu->pane);
}

// Each call adds another cascading callback; an unknown menu name is ignored.
void MenuBuilder::setPopupCallback(const char* menu, MenuBuilderPopupCallback callback, void* data) {
    Widget cascade = _lookup("header", menu);
    if (!cascade) return;
    _MenuBuildPopup* p = (_MenuBuildPopup*)FALLOCalloc(arena, (int)sizeof(_MenuBuildPopup), 1);
    if (!p) return;
    p->builder = this;
    p->callback = callback;
    p->data = data;
    XtAddCallback(cascade, XmNcascadingCallback, _MENUBUILDcascading, p);
}

void MenuBuilder::_MENUBUILDcascading(Widget, XtPointer record, XtPointer) {
    _MenuBuildPopup* p = (_MenuBuildPopup*)record;
    if (p->callback) p->callback(p->builder, p->data);
}

// ---- setters

void MenuBuilder::setSensitivity(const char* command, char on) {
    Widget w = _lookup("item", command);
    if (w) XtSetSensitive(w, on ? True : False);
}

// Sets the state without notification, so no activation callback runs.
void MenuBuilder::setState(const char* command, char on) {
    Widget w = _lookup("item", command);
    if (_isToggle(w)) XmToggleButtonGadgetSetState(w, on ? True : False, False);
}

void MenuBuilder::manageItem(const char* command) {
    Widget w = _lookup("item", command);
    if (w) XtManageChild(w);
}

void MenuBuilder::unmanageItem(const char* command) {
    Widget w = _lookup("item", command);
    if (w) XtUnmanageChild(w);
}

void MenuBuilder::manageMenu(const char* name) {
    Widget w = _lookup("header", name);
    if (w) XtManageChild(w);
}

void MenuBuilder::unmanageMenu(const char* name) {
    Widget w = _lookup("header", name);
    if (w) XtUnmanageChild(w);
}

void MenuBuilder::setSensitivity(int code, char on) {
    for (int k = 0; k < 2; k++)
        if (Widget w = _codeWidget(code, k)) XtSetSensitive(w, on ? True : False);
}

void MenuBuilder::setState(int code, char on) {
    for (int k = 0; k < 2; k++) {
        Widget w = _codeWidget(code, k);
        if (_isToggle(w)) XmToggleButtonGadgetSetState(w, on ? True : False, False);
    }
}

// Only the first widget of the code is asked; no widget gives 0 and a push button gives 1.
int MenuBuilder::getState(int code) {
    Widget w = _codeWidget(code, 0);
    return w ? _toggleState(w) : 0;
}

void MenuBuilder::manageItem(int code) {
    if (Widget w = _codeWidget(code, 0)) XtManageChild(w);
}

void MenuBuilder::unmanageItem(int code) {
    if (Widget w = _codeWidget(code, 0)) XtUnmanageChild(w);
}

// Runs the hook and the item callback with the item's current state; commands outside the table
// and the default callback are never used here.
int MenuBuilder::performMenuAction(const char* command) {
    int code = _codeOf(command);
    if (code < 0) return MENU_NOT_FOUND;
    Widget w = _lookup("item", command);
    _MenuBuildRecord* r = nullptr;
    if (w) XtVaGetValues(w, XmNuserData, &r, NULL);
    if (!r) return MENU_CANNOT_SERVE;
    int state = _toggleState(w);
    activate(code, state);
    if (r->itemCallback) r->itemCallback(this, r->data, code, state);
    return MENU_OK;
}

void MenuBuilder::setMenubar(WinObj* menubar) { dynMenubar = menubar; }

// ---- dynamic items

int MenuBuilder::initMenu() {
    // Needs a menu bar; a second call finds the pane and returns at once.
    if (!dynMenubar) return MENU_CANNOT_SERVE;
    if (dynPane) return MENU_OK;
    Widget parent = _containerOf(dynMenubar);
    if (!parent) return MENU_NOT_MADE;
    Arg args[1];
    dynPane = XmCreatePulldownMenu(parent, (char*)"menu_pane", args, 0);
    // The label comes from the page's string catalogue, an empty label without a page.
    const char* label = pg ? pg->lookupString(31, 1) : nullptr;
    XmString s = XmStringCreateLocalized((char*)(label ? label : ""));
    dynCascade = XtVaCreateManagedWidget("menu_header", xmCascadeButtonGadgetClass, parent, XmNsubMenuId, dynPane,
                                         XmNlabelString, s, XmNmnemonic, (KeySym)'T', NULL);
    XmStringFree(s);
    // The destroy callback clears dynPane and dynCascade when the menu bar tree is destroyed under
    // them.
    XtAddCallback(dynPane, XmNdestroyCallback, _MENUBUILDdynDestroyed, this);
    return MENU_OK;
}

void MenuBuilder::_MENUBUILDdynDestroyed(Widget, XtPointer builder, XtPointer) {
    MenuBuilder* self = (MenuBuilder*)builder;
    self->dynPane = self->dynCascade = nullptr;
}

// Needs initMenu first; the item pointer is stored as the widget's userData for the activation
// callback.
int MenuBuilder::handleItemAdd(MenuItem* item) {
    if (!dynPane) return MENU_CANNOT_SERVE;
    Widget w;
    // Separators get neither userData nor callback.
    if (item->type & MENU_ITEM_SEPARATOR) {
        w = XtVaCreateManagedWidget("menu_sep", xmSeparatorGadgetClass, dynPane, NULL);
    } else {
        bool toggle = (item->type & MENU_ITEM_TOGGLE) != 0;
        w = XtVaCreateWidget("menu_item", toggle ? xmToggleButtonGadgetClass : xmPushButtonGadgetClass, dynPane,
                             XmNuserData, (XtPointer)item, NULL);
        if (toggle) XtVaSetValues(w, XmNvisibleWhenOff, True, NULL);
        _setLabel(w, item->name ? item->name : "");
        XtAddCallback(w, toggle ? XmNvalueChangedCallback : XmNactivateCallback, _MENUBUILDdynActivate, this);
        XtManageChild(w);
    }
    // The widget is kept in the item so later name, state and remove calls can reach it.
    item->widget = (void*)w;
    return MENU_OK;
}

// The item is read back from userData; the hook runs before the item's own callback.
void MenuBuilder::_MENUBUILDdynActivate(Widget w, XtPointer builder, XtPointer) {
    MenuItem* item = nullptr;
    XtVaGetValues(w, XmNuserData, &item, NULL);
    if (!item) return;
    ((MenuBuilder*)builder)->activate(item, _toggleState(w));
    item->callCallback();
}

// A widget is destroyed only while the pane exists; the pointer is cleared either way.
int MenuBuilder::handleItemRemove(MenuItem* item) {
    if (item->widget && dynPane) XtDestroyWidget((Widget)item->widget);
    item->widget = nullptr;
    // When the list reports at most one item, the whole menu goes; the destroy callback is removed
    // first so it does not run for this intended destruction, and initMenu can build the menu
    // again.
    if (inqNumItems() <= 1 && dynPane) {
        XtRemoveCallback(dynPane, XmNdestroyCallback, _MENUBUILDdynDestroyed, this);
        XtDestroyWidget(dynCascade);
        XtDestroyWidget(dynPane);
        dynCascade = dynPane = nullptr;
    }
    return MENU_OK;
}

int MenuBuilder::handleItemNameChange(MenuItem* item, const char* name) {
    // Separators keep no label, so renames are skipped for them.
    if (item->widget && dynPane && !(item->type & MENU_ITEM_SEPARATOR)) _setLabel((Widget)item->widget, name ? name : "");
    return MENU_OK;
}

int MenuBuilder::handleItemStateChange(MenuItem* item, MenuItemState state) {
    Widget w = (Widget)item->widget;
    if (!w || !dynPane) return MENU_OK;
    if (item->type & MENU_ITEM_TOGGLE)
        XmToggleButtonGadgetSetState(w, (state & MENU_ITEM_CHECKED) ? True : False, True);
    XtSetSensitive(w, (state & MENU_ITEM_SENSITIVE) ? True : False);
    return MENU_OK;
}
