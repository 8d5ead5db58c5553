// Application menu items: commands an application adds at run time to the reader's windows (a view's book
// window, a graphic's raster window, a collection window). Each window is a MenuBuilder whose menu item
// list holds the items; the toolkit ties the list to the object the window shows through a window record
// {kind, object, context} kept as the list's client pointer, and each item's data is an item record
// {application function, client data}. Choosing an item calls the application with the context, the item
// and its data; the application can ask which view, graphic or collection window an item belongs to.
//
// Decisions kept here:
// - _BKLattachMenuItemList makes and attaches the window record; the windows' creators call it (views,
//   graphics, collection windows) and _BKLcleanupMenuItemList frees it with the item records before the
//   window is deleted. A list that already has a record gets it replaced (the old one freed).
// - _BKLcleanupMenuItemList leaves the items themselves to the list (the window's destruction deletes
//   them); only the toolkit's records go, and the list's client pointer and the items' data are cleared so
//   that nothing can reach a freed record afterwards.
// - BKLmenuRemoveItem frees the item record only once the list has taken the item out; an item the list
//   refuses keeps a working record.
// - The results of the list's own failures: 4 stays 4, the checked bit asked of a plain item (the list's
//   170) is 17, anything else -1.
#ifndef TAVORIN_BKL_GUI_MENUITEMS_H
#define TAVORIN_BKL_GUI_MENUITEMS_H

#include "bkl/bkl.h"

class MenuItem;
class MenuItemList;
struct _BklGraphic;

// The toolkit's id of an application item is the list's item itself.
typedef MenuItem _BklMenuItem;

// Item flags.
enum BklMenuItemFlags { BKL_MENU_TOGGLE = 0x1, BKL_MENU_SEPARATOR_BEFORE = 0x2, BKL_MENU_SEPARATOR_AFTER = 0x4 };

// Window kinds of a window record.
enum { BKL_MENU_VIEW_WINDOW = 1, BKL_MENU_GRAPHIC_WINDOW = 2, BKL_MENU_COLLECTION_WINDOW = 3 };

// Results.
enum { BKL_MENU_OK = 0, BKL_MENU_NO_MEMORY = 4, BKL_MENU_NO_SUCH = 16, BKL_MENU_NOT_TOGGLE = 17 };

// The application function of an item: (context, item, client data).
typedef void (*BklMenuFunction)(_BklContext* context, _BklMenuItem* item, void* clientData);

// The window record, the client pointer of a window's menu item list.
struct _BklMenuWindow {
    int kind;
    void* object;  // _BklView*, _BklGraphic* or the collection window
    _BklContext* context;
};

// The item record, each application item's data.
struct _BklMenuItemRecord {
    BklMenuFunction function;
    void* clientData;
};

// ---- window records
// Attaches a new record {kind, object, context} to the list; the record, or null without memory.
_BklMenuWindow* _BKLattachMenuItemList(MenuItemList* list, int kind, void* object, _BklContext* context);
// Frees the window record and the record of every item; call before the window is deleted.
void _BKLcleanupMenuItemList(MenuItemList* list);

// ---- adding, renaming, removing
// 0, 4 (no memory), 150 (null name) or -1; the item (or null) through the out-pointer.
int _BKLmenuAddItem(_BklMenuItem** item, MenuItemList* list, const char* name, int flags, BklMenuFunction function,
                    void* clientData);
// The new item, or NULL (a null object or one without a window: last error 16).
_BklMenuItem* BKLmenuAddViewItem(_BklView* view, const char* name, int flags, BklMenuFunction function,
                                 void* clientData);
_BklMenuItem* BKLmenuAddGraphicItem(_BklGraphic* graphic, const char* name, int flags, BklMenuFunction function,
                                    void* clientData);
_BklMenuItem* BKLmenuAddColWinItem(void* window, const char* name, int flags, BklMenuFunction function,
                                   void* clientData);
// The list's item callback: calls the application function of the item record.
void _BKLmenuCallback(void* windowRecord, MenuItem* item, void* itemRecord);
int BKLmenuRenameItem(_BklMenuItem* item, const char* name);
int BKLmenuRemoveItem(_BklMenuItem* item);

// ---- inquiries: the object of the item's window when the window is of that kind, else 0
_BklView* BKLmenuInqView(_BklMenuItem* item);
_BklGraphic* BKLmenuInqGraphic(_BklMenuItem* item);
void* BKLmenuInqColWin(_BklMenuItem* item);
int BKLmenuInqWindowType(_BklMenuItem* item);

// ---- state
int _BKLmenuSetItemState(_BklMenuItem* item, int bits, char on);
int BKLmenuEnableItem(_BklMenuItem* item, char on);
int BKLmenuCheckItem(_BklMenuItem* item, char on);
int _BKLmenuGetItemState(_BklMenuItem* item, int bits, int* out);
int BKLmenuInqItemEnabled(_BklMenuItem* item, int* out);
int BKLmenuInqItemChecked(_BklMenuItem* item, int* out);
// The item's widget through the out-pointer when given; 0, or 16 for a null item.
int BKLmenuInqItemInternal(_BklMenuItem* item, void** out);

// ---- item ids (the same pointer both ways)
MenuItem* _BKLgetMenuItemIdFromBklMenuItemId(_BklMenuItem* item);
_BklMenuItem* _BKLgetBklMenuItemIdFromMenuItemId(MenuItem* item);

#endif
