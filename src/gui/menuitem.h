// Dynamic menu items and the abstract list that holds them.
//
// A MenuItemList keeps the items an application adds to a window at run time, in order. Separator requests
// become separator items that only ever stand between two items: a request is remembered (the pending
// separator) and turned into an item just before the next item is added, and removing an item takes away
// a separator that would be left first, last or doubled. What happens to the widgets is left to the
// concrete subclass through five handlers; each returns 0 or a result code that the list passes on.
#ifndef TAVORIN_GUI_MENUITEM_H
#define TAVORIN_GUI_MENUITEM_H

struct _Ilist;
class MenuItem;
class MenuItemList;

// Item type bits; 0 is a plain command item.
typedef int MenuItemType;
enum {
    MENU_ITEM_SEPARATOR = 1,
    MENU_ITEM_TOGGLE = 2
};

// Item state bits.
typedef int MenuItemState;
enum {
    MENU_ITEM_SENSITIVE = 1,
    MENU_ITEM_CHECKED = 2   // toggle items only
};

// Result codes of the list and item operations. "Not found" is 1 for removeMenuItem and 3 for the
// lookups (inqPosition, getMenuItemFromInternalRep): two names keep the two meanings apart.
enum {
    MENU_OK = 0,
    MENU_FAILED = 1,             // a list operation failed
    MENU_NOT_IN_LIST = 1,        // removeMenuItem: the item is not in the list
    MENU_NOT_FOUND = 3,          // inqPosition, getMenuItemFromInternalRep
    MENU_NOT_MADE = 4,           // the item or list could not be made, or the menu was not initialised
    MENU_NO_LIST = 14,
    MENU_CANNOT_SERVE = 150,
    MENU_NOT_TOGGLE = 170        // the checked bit asked of a non-toggle item
};

typedef void (*MenuItemCallback)(void* client, MenuItem* item, void* data);

class MenuItem {
public:
    MenuItem(const char* name, MenuItemType type, MenuItemCallback callback, void* data, MenuItemList* owner);
    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    // Sets (on) or clears the bits and tells the owner; MENU_NOT_TOGGLE, state unchanged, when the
    // checked bit is asked of an item that is not a toggle.
    int setState(MenuItemState bits, char on);
    // Replaces the name with a copy and tells the owner.
    int setName(const char* name);
    // Calls the callback, when there is one, with the owner's client pointer, the item and its data.
    int callCallback();

    MenuItemState state;
    MenuItemType type;
    MenuItemCallback callback;
    void* data;
    void* widget;           // set by the list's implementation; null until then
    char* name;             // own copy; null for separators
    MenuItemList* owner;
};

class MenuItemList {
public:
    MenuItemList();
    // Deletes every item and the list. Not virtual: the list is never deleted through this class.
    ~MenuItemList();
    MenuItemList(const MenuItemList&) = delete;
    MenuItemList& operator=(const MenuItemList&) = delete;

    // Adds an item at the end (a separator type only records a pending separator). The new item, or
    // null, is stored through out when it is given. On failure the list is as it was.
    int addMenuItem(MenuItem** out, const char* name, MenuItemType type, MenuItemCallback callback, void* data);
    // Records a pending separator when the list has items; always MENU_OK.
    int addSeparator();
    int removeMenuItem(MenuItem* item);

    void startSeq();
    bool nextSeq(MenuItem** item);
    int inqNumItems();
    // 1-based position: MENU_OK, MENU_NOT_FOUND (position 0) or MENU_NO_LIST.
    int inqPosition(int* position, MenuItem* item);
    int getMenuItemFromInternalRep(MenuItem** out, void* widget);

    bool inqPendingSeparator() const { return pendingSeparator != 0; }

    virtual int handleItemNameChange(MenuItem* item, const char* name) = 0;
    virtual int handleItemStateChange(MenuItem* item, MenuItemState state) = 0;
    virtual int handleItemAdd(MenuItem* item) = 0;
    virtual int handleItemRemove(MenuItem* item) = 0;
    virtual int initMenu() = 0;

    void* client;           // first argument of every item callback; set by the owner

protected:
    int _addOne(MenuItem** out, const char* name, MenuItemType type, MenuItemCallback callback, void* data);
    int _removeOne(MenuItem* item);

    _Ilist* items;          // unsorted, items stored as data without names
    char pendingSeparator;
};

#endif
