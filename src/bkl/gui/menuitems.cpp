// Application menu items: window records, item records, and the operations on items. See menuitems.h.
#include "bkl/gui/menuitems.h"

#include <new>

#include "bkl/gui/graphics.h"
#include "bkl/gui/views.h"
#include "gui/menuitem.h"
#include "reader/bwin.h"
#include "reader/ftwin.h"
#include "reader/rwin.h"

namespace {

// The result of a list or item operation as the toolkit answers it.
int _result(int code) {
    // Maps the list's result codes onto the toolkit's: MENU_OK gives 0, MENU_NOT_MADE gives 4,
    // MENU_NOT_TOGGLE gives 17, and any other code gives -1. Callers narrow this further: rename
    // and remove turn 17 into -1, and state setting turns 4 into -1.
    switch (code) {
        case MENU_OK:
            return BKL_MENU_OK;
        case MENU_NOT_MADE:
            return BKL_MENU_NO_MEMORY;
        case MENU_NOT_TOGGLE:
            return BKL_MENU_NOT_TOGGLE;
        default:
            return -1;
    }
}

_BklMenuWindow* _windowRecord(MenuItem* item) {
    // The window record is the client pointer of the list that owns the item. It is null for a
    // null item, an item without an owner, or a list not yet attached.
    return item && item->owner ? (_BklMenuWindow*)item->owner->client : nullptr;
}

void* _inqObject(_BklMenuItem* item, int kind) {
    _BklMenuWindow* w = _windowRecord(item);
    // The object comes back only when the record's kind matches the kind asked. For example, an
    // item of a view window asked for its graphic gives null.
    return w && w->kind == kind ? w->object : nullptr;
}

_BklMenuItem* _addTo(MenuItemList* list, const char* name, int flags, BklMenuFunction function, void* clientData) {
    // A null list means the object has no window, so the result is error 16. Other failures set
    // their error inside _BKLmenuAddItem.
    if (!list) {
        _BKLsetError(BKL_MENU_NO_SUCH);
        return nullptr;
    }
    _BklMenuItem* item = nullptr;
    _BKLmenuAddItem(&item, list, name, flags, function, clientData);
    return item;
}

}  // namespace

// ---- window records

_BklMenuWindow* _BKLattachMenuItemList(MenuItemList* list, int kind, void* object, _BklContext* context) {
    if (!list) return nullptr;
    // The new record is made before the old one is freed, so a failed allocation leaves the old
    // record attached and the list unchanged.
    _BklMenuWindow* record = new (std::nothrow) _BklMenuWindow{kind, object, context};
    if (!record) return nullptr;
    delete (_BklMenuWindow*)list->client;
    list->client = record;
    return record;
}

void _BKLcleanupMenuItemList(MenuItemList* list) {
    if (!list) return;
    list->startSeq();
    MenuItem* item = nullptr;
    while (list->nextSeq(&item)) {
        // Only items whose callback is _BKLmenuCallback carry a toolkit item record in their data;
        // every other item is left as it is.
        if (!item || item->callback != &_BKLmenuCallback) continue;
        delete (_BklMenuItemRecord*)item->data;
        item->data = nullptr;
        item->callback = nullptr;
    }
    delete (_BklMenuWindow*)list->client;
    list->client = nullptr;
}

// ---- adding, renaming, removing

int _BKLmenuAddItem(_BklMenuItem** out, MenuItemList* list, const char* name, int flags, BklMenuFunction function,
                    void* clientData) {
    // The out-pointer is cleared first, so the caller sees null on every failure path below.
    if (out) *out = nullptr;
    if (!name) {
        _BKLsetError(-1);
        return MENU_CANNOT_SERVE;
    }
    if (!list) {
        _BKLsetError(-1);
        return -1;
    }
    _BklMenuItemRecord* record = new (std::nothrow) _BklMenuItemRecord{function, clientData};
    if (!record) {
        _BKLsetError(BKL_MENU_NO_MEMORY);
        return BKL_MENU_NO_MEMORY;
    }
    if (flags & BKL_MENU_SEPARATOR_BEFORE) list->addSeparator();
    MenuItem* item = nullptr;
    // BKL_MENU_TOGGLE becomes the list's toggle flag. Giving each item _BKLmenuCallback as its
    // callback and the record as its data is what lets cleanup and removal recognise the item's
    // record later.
    int code = list->addMenuItem(&item, name, (flags & BKL_MENU_TOGGLE) ? MENU_ITEM_TOGGLE : 0, &_BKLmenuCallback,
                                 record);
    // The separator after the item is added only when the item was made.
    if (code == MENU_OK && (flags & BKL_MENU_SEPARATOR_AFTER)) list->addSeparator();
    if (code != MENU_OK || !item) {
        // The list does not hold the record when the item was not made, so the record is freed
        // here. MENU_NOT_MADE reports 4 and anything else reports -1.
        delete record;
        int result = code == MENU_NOT_MADE ? BKL_MENU_NO_MEMORY : -1;
        _BKLsetError(result);
        return result;
    }
    if (out) *out = item;
    return BKL_MENU_OK;
}

_BklMenuItem* BKLmenuAddViewItem(_BklView* view, const char* name, int flags, BklMenuFunction function,
                                 void* clientData) {
    // A view's book window is the Ftwin that serves as its menu item list. A null view, like a
    // view without a window, ends in error 16.
    Ftwin* window = view ? _BKLviewRec(view)->window : nullptr;
    return _addTo(window, name, flags, function, clientData);
}

_BklMenuItem* BKLmenuAddGraphicItem(_BklGraphic* graphic, const char* name, int flags, BklMenuFunction function,
                                    void* clientData) {
    Rwin* window = graphic ? graphic->window : nullptr;
    return _addTo(window, name, flags, function, clientData);
}

_BklMenuItem* BKLmenuAddColWinItem(void* window, const char* name, int flags, BklMenuFunction function,
                                   void* clientData) {
    // The collection window arrives untyped and is taken as a Bwin.
    return _addTo(static_cast<Bwin*>(window), name, flags, function, clientData);
}

void _BKLmenuCallback(void* windowRecord, MenuItem* item, void* itemRecord) {
    _BklMenuWindow* w = (_BklMenuWindow*)windowRecord;
    _BklMenuItemRecord* r = (_BklMenuItemRecord*)itemRecord;
    // An item without a record or function does nothing when chosen.
    if (!r || !r->function) return;
    // The context is null when the list has no window record.
    r->function(w ? w->context : nullptr, _BKLgetBklMenuItemIdFromMenuItemId(item), r->clientData);
}

int BKLmenuRenameItem(_BklMenuItem* item, const char* name) {
    // A null item or a null name gives 16 without asking the list.
    if (!item || !name) return BKL_MENU_NO_SUCH;
    int result = _result(item->setName(name));
    return result == BKL_MENU_NOT_TOGGLE ? -1 : result;
}

int BKLmenuRemoveItem(_BklMenuItem* item) {
    if (!item || !item->owner) return BKL_MENU_NO_SUCH;
    // The record goes only once the list has let the item go (removal deletes the item).
    _BklMenuItemRecord* record = item->callback == &_BKLmenuCallback ? (_BklMenuItemRecord*)item->data : nullptr;
    int code = item->owner->removeMenuItem(item);
    // On failure the item stays in the list and keeps its working record.
    if (code != MENU_OK) {
        int result = _result(code);
        return result == BKL_MENU_NOT_TOGGLE ? -1 : result;
    }
    // The record is null for items that do not use the toolkit's callback, and deleting null does
    // nothing.
    delete record;
    return BKL_MENU_OK;
}

// ---- inquiries

_BklView* BKLmenuInqView(_BklMenuItem* item) { return (_BklView*)_inqObject(item, BKL_MENU_VIEW_WINDOW); }

_BklGraphic* BKLmenuInqGraphic(_BklMenuItem* item) {
    return (_BklGraphic*)_inqObject(item, BKL_MENU_GRAPHIC_WINDOW);
}

void* BKLmenuInqColWin(_BklMenuItem* item) { return _inqObject(item, BKL_MENU_COLLECTION_WINDOW); }

int BKLmenuInqWindowType(_BklMenuItem* item) {
    _BklMenuWindow* w = _windowRecord(item);
    // 0 when the list has no record, else one of the three window kinds.
    return w ? w->kind : 0;
}

// ---- state

int _BKLmenuSetItemState(_BklMenuItem* item, int bits, char on) {
    if (!item) return BKL_MENU_NO_SUCH;
    int result = _result(item->setState(bits, on));
    // A failed allocation becomes -1. Asking for the checked bit of a plain item stays 17.
    return result == BKL_MENU_NO_MEMORY ? -1 : result;
}

int BKLmenuEnableItem(_BklMenuItem* item, char on) { return _BKLmenuSetItemState(item, MENU_ITEM_SENSITIVE, on); }
int BKLmenuCheckItem(_BklMenuItem* item, char on) { return _BKLmenuSetItemState(item, MENU_ITEM_CHECKED, on); }

int _BKLmenuGetItemState(_BklMenuItem* item, int bits, int* out) {
    if (!item) return BKL_MENU_NO_SUCH;
    // The value is the masked bits, not 0 or 1. A set bit comes back as that bit's value.
    if (out) *out = item->state & bits;
    return BKL_MENU_OK;
}

int BKLmenuInqItemEnabled(_BklMenuItem* item, int* out) {
    // The getter's result is not passed on: a null item also returns 0, with *out left untouched.
    _BKLmenuGetItemState(item, MENU_ITEM_SENSITIVE, out);
    return BKL_MENU_OK;
}

int BKLmenuInqItemChecked(_BklMenuItem* item, int* out) {
    _BKLmenuGetItemState(item, MENU_ITEM_CHECKED, out);
    return BKL_MENU_OK;
}

int BKLmenuInqItemInternal(_BklMenuItem* item, void** out) {
    if (out) *out = item ? item->widget : nullptr;
    return item ? BKL_MENU_OK : BKL_MENU_NO_SUCH;
}

// ---- item ids

MenuItem* _BKLgetMenuItemIdFromBklMenuItemId(_BklMenuItem* item) { return item; }
// _BklMenuItem is a typedef of MenuItem, so both conversions return the same pointer.
_BklMenuItem* _BKLgetBklMenuItemIdFromMenuItemId(MenuItem* item) { return item; }
