// Dynamic menu items and their list: order, separators, and the calls into the subclass that makes the
// widgets.
#include "gui/menuitem.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/ilist.h"

static char* _copyName(const char* name) {
    return name ? strdup(name) : nullptr;
}

MenuItem::MenuItem(const char* itemName, MenuItemType itemType, MenuItemCallback itemCallback, void* itemData,
                   MenuItemList* itemOwner)
    : state(MENU_ITEM_SENSITIVE), type(itemType), callback(itemCallback), data(itemData), widget(nullptr),
      name(_copyName(itemName)), owner(itemOwner) {}

MenuItem::~MenuItem() {
    free(name);
}

// The checked bit is refused for a non-toggle item before anything changes. For example, with
// MENU_ITEM_CHECKED on a plain item (type 0) the result is MENU_NOT_TOGGLE. On a toggle (type 2)
// with on set, state 1 becomes 3 and the owner's handler is given 3.
int MenuItem::setState(MenuItemState bits, char on) {
    if ((bits & MENU_ITEM_CHECKED) && !(type & MENU_ITEM_TOGGLE)) return MENU_NOT_TOGGLE;
    if (on)
        state |= bits;
    else
        state &= ~bits;
    // The bits are already changed when the handler runs, so a nonzero result from it is passed on
    // but leaves the new state in place.
    return owner ? owner->handleItemStateChange(this, state) : MENU_OK;
}

int MenuItem::setName(const char* newName) {
    char* copy = _copyName(newName);
    // A null newName clears the name. Only a non-null name whose copy fails is an error, and then
    // the old name is kept untouched.
    if (newName && !copy) return MENU_FAILED;
    free(name);
    name = copy;
    return owner ? owner->handleItemNameChange(this, name) : MENU_OK;
}

int MenuItem::callCallback() {
    // Always MENU_OK, whether or not a callback exists. An item without an owner gets a null
    // client.
    if (callback) callback(owner ? owner->client : nullptr, this, data);
    return MENU_OK;
}

MenuItemList::MenuItemList() : client(nullptr), items(nullptr), pendingSeparator(0) {}

MenuItemList::~MenuItemList() {
    if (!items) return;
    void* data = nullptr;
    // Each stored item is deleted before the list itself. The subclass's handleItemRemove is not
    // called here.
    ILISTstartSequence(items, 1);
    while (ILISTnextSequence(items, nullptr, &data)) delete static_cast<MenuItem*>(data);
    ILISTdestroy(items);
}

int MenuItemList::_addOne(MenuItem** out, const char* name, MenuItemType type, MenuItemCallback callback,
                          void* data) {
    if (out) *out = nullptr;
    if (!items) {
        items = ILISTnew(0, 1, nullptr, nullptr);
        if (!items) return MENU_NOT_MADE;
    }
    // The count is read before the item is appended, so initMenu runs before the first
    // handleItemAdd. It runs again when the list was emptied by removals.
    if (items->count == 0) {
        int rc = initMenu();
        if (rc != MENU_OK) return rc;
    }
    MenuItem* item = new (std::nothrow) MenuItem(name, type, callback, data, this);
    // A non-null name with a null copy means strdup failed inside the constructor.
    if (!item || (name && !item->name)) {
        delete item;
        return MENU_NOT_MADE;
    }
    if (!ILISTaddL(items, nullptr, item)) {
        delete item;
        return MENU_FAILED;
    }
    // The item is already in the list when the subclass is asked for its widget, so inqPosition
    // finds it there.
    int rc = handleItemAdd(item);
    if (rc != MENU_OK) {
        // The subclass could not make the widget: the list stays as it was.
        ILISTdelByData(items, item);
        delete item;
        return rc;
    }
    if (out) *out = item;
    return MENU_OK;
}

int MenuItemList::addMenuItem(MenuItem** out, const char* name, MenuItemType type, MenuItemCallback callback,
                              void* data) {
    if (out) *out = nullptr;
    // A separator type never becomes an item directly. It only sets the pending flag, and only
    // when the list has items.
    if (type & MENU_ITEM_SEPARATOR) return addSeparator();
    MenuItem* separator = nullptr;
    if (pendingSeparator) {
        // For example, with items A, then addSeparator, then adding B, the list becomes A,
        // separator, B.
        int rc = _addOne(&separator, nullptr, MENU_ITEM_SEPARATOR, nullptr, nullptr);
        if (rc != MENU_OK) return rc;
        // The pending flag is cleared only once the separator item exists; if it cannot be made,
        // the request stays pending.
        pendingSeparator = 0;
    }
    int rc = _addOne(out, name, type, callback, data);
    if (rc != MENU_OK && separator) {
        // Take the separator made for this item away again, so that it never stands last.
        if (_removeOne(separator) == MENU_OK) pendingSeparator = 1;
    }
    return rc;
}

int MenuItemList::addSeparator() {
    // A separator asked of an empty list is dropped, so a menu never starts with one. Repeated
    // calls still leave a single pending separator.
    if (items && items->count > 0) pendingSeparator = 1;
    return MENU_OK;
}

int MenuItemList::_removeOne(MenuItem* item) {
    // The subclass is told first, while the widget still exists. If it refuses, the item stays in
    // the list and is not deleted.
    int rc = handleItemRemove(item);
    if (rc != MENU_OK) return rc;
    if (!ILISTdelByData(items, item)) return MENU_FAILED;
    delete item;
    return MENU_OK;
}

int MenuItemList::removeMenuItem(MenuItem* item) {
    if (!items) return MENU_CANNOT_SERVE;
    _IlistItem* node = items->first;
    while (node && node->data != item) node = node->next;
    // An item that is not found, or a null item, gives MENU_NOT_IN_LIST.
    if (!node || !item) return MENU_NOT_IN_LIST;
    MenuItem* previous = node->previous ? static_cast<MenuItem*>(node->previous->data) : nullptr;
    MenuItem* next = node->next ? static_cast<MenuItem*>(node->next->data) : nullptr;
    int rc;
    // Removing the first item would leave a separator first. For example, [A, separator, B] with A
    // removed becomes [B].
    if (!previous && next && (next->type & MENU_ITEM_SEPARATOR)) {
        if ((rc = _removeOne(next)) != MENU_OK) return rc;
    }
    // For example, with [A, separator, B, separator, C] and B removed, the following separator
    // goes, giving [A, separator, C]. With [A, separator, B] and B removed, the separator goes too
    // and becomes pending, giving [A]; it comes back before the next item added.
    if (previous && (previous->type & MENU_ITEM_SEPARATOR)) {
        if (next && (next->type & MENU_ITEM_SEPARATOR)) {
            if ((rc = _removeOne(next)) != MENU_OK) return rc;
        } else if (!next) {
            if ((rc = _removeOne(previous)) != MENU_OK) return rc;
            pendingSeparator = 1;
        }
    }
    if ((rc = _removeOne(item)) != MENU_OK) return rc;
    // An emptied list forgets the pending separator, so the next first item gets none.
    if (items->count == 0) pendingSeparator = 0;
    return MENU_OK;
}

void MenuItemList::startSeq() {
    if (items) ILISTstartSequence(items, 1);
}

bool MenuItemList::nextSeq(MenuItem** item) {
    void* data = nullptr;
    // False at the end of the sequence, and also when no item was ever added.
    if (!items || !ILISTnextSequence(items, nullptr, &data)) return false;
    if (item) *item = static_cast<MenuItem*>(data);
    return true;
}

int MenuItemList::inqNumItems() {
    return items ? items->count : 0;
}

int MenuItemList::inqPosition(int* position, MenuItem* item) {
    if (position) *position = 0;
    if (!items) return MENU_NO_LIST;
    int n = 1;
    // n counts from 1 alongside the walk, so the first item has position 1.
    for (_IlistItem* node = items->first; node; node = node->next, n++) {
        if (node->data == item) {
            if (position) *position = n;
            return MENU_OK;
        }
    }
    return MENU_NOT_FOUND;
}

int MenuItemList::getMenuItemFromInternalRep(MenuItem** out, void* widget) {
    if (out) *out = nullptr;
    if (!items) return MENU_NO_LIST;
    // Linear search comparing each item's widget with the one given. The first match in list order
    // wins.
    for (_IlistItem* node = items->first; node; node = node->next) {
        MenuItem* item = static_cast<MenuItem*>(node->data);
        if (item->widget == widget) {
            if (out) *out = item;
            return MENU_OK;
        }
    }
    return MENU_NOT_FOUND;
}
