// Menus: one Motif menu pane, either a pulldown pane with its cascade button in a parent (a menu bar or
// another pane) or a popup pane. Items are push buttons or toggle buttons addressed by their 0-based
// position; the pane's genre decides which kind an added item gets. Separators and sub-menu cascades take
// positions too. The four derived classes only fix the kind of pane.
//
// Decisions kept here:
// - Labels are taken as `const char*` (callers holding `char*` compile unchanged).
// - Item activation reports the toggle state of toggle items and 1 for push buttons, whatever the genre is
//   at the time of the click (a genre change affects only items added afterwards).
// - `setGenre` turns the pane's radio behaviour on for genre 1 and off for the others.
// - The popup callback is called each time the cascade is about to show the pane; popup panes have no
//   cascade, so it is not called for them.
// - `getItemString` returns a buffer shared by every menu; the next call overwrites it.
#ifndef TAVORIN_GUI_MENU_H
#define TAVORIN_GUI_MENU_H

#include <X11/Intrinsic.h>

#include "gui/win.h"

class Pg;
class Menu;

enum MenuGenre {
    MENU_PLAIN = 0,          // push-button items
    MENU_EXCLUSIVE = 1,      // toggle items, pane with radio behaviour
    MENU_NONEXCLUSIVE = 2    // toggle items visible when off (check boxes)
};

typedef void (*MenuCallback)(Menu* menu, void* data, int state);
typedef void (*MenuPopupCallback)(Menu* menu);

class Menu : public WinObj {
  public:
    // An empty wrapper without pane, for panes made elsewhere (set `pane`, `cascade` and the widget).
    explicit Menu(Pg* pg);
    // A pulldown pane with a cascade labelled `label` in the parent widget.
    Menu(Pg* pg, Widget parent, const char* label);
    // In the parent wrapper's child container (or its widget), else in the application's hidden shell; a
    // popup pane when `popup` is set, else a pulldown pane with cascade.
    Menu(Pg* pg, WinObj* parent, const char* label, char popup);
    // Destroys the cascade and the pane with their items.
    ~Menu() override;
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Items; each takes the next position. Returns the item's widget.
    Widget addItem(const char* label, MenuCallback callback, void* data);
    Widget addItem(int id, MenuCallback callback, void* data);
    Widget addBitmapItem(const char* bitmap, MenuCallback callback, void* data);
    Menu* addSubMenu(const char* label);
    Menu* addSubMenu(int id);
    Widget addSeparator();
    // One item per label of the null-terminated array with the array index as data; "" gives a separator.
    void addFromStrings(const char* const* labels, MenuCallback callback);
    // The same with catalogue message numbers ended by 0; an empty message text gives a separator.
    void addFromStrings(const int* ids, MenuCallback callback);
    // Unmanages and destroys every item; the table is emptied.
    void reset();

    void setSensitivity(int position, char on);
    void setSensitivity(const char* label, char on);
    void setSensitivity(char on);
    // Toggle state without notification; genres 1 and 2 only.
    void setState(int position, char on);
    void setItemMnemonic(int position, char c);
    void setMnemonic(char c);
    // Accelerator Ctrl plus the key, shown as "Ctrl-c".
    void setItemAccelerator(int position, char c);
    void setGenre(MenuGenre genre);
    // Not available: reports 2000 and returns 0.
    int setDefaultItem(int position);
    char* getItemString(int position);
    int getItemIndex(const char* label);
    void setPopupCallback(MenuPopupCallback callback);
    // Places the popup pane at the pointer and shows it; the argument is not used. Asked for while the
    // press of the first or second button is being handled (a double click), the pane is shown at that
    // button's release: the release would otherwise take the menu down as soon as it is shown.
    void popup(WinObj* unused);
    // Takes the pane down, or forgets a showing still waiting for a release.
    void popdown(WinObj* unused);

    int inqNumItems() const { return count; }
    Widget inqItem(int position) const;

    MenuGenre genre;
    MenuPopupCallback popupCallback;
    Widget* items;
    int count;
    Widget pane;
    Widget cascade;

    // Forgets the cascade when it is destroyed from elsewhere (a reset of the parent pane); call it after
    // setting `cascade` by hand.
    void _watchCascade();

  protected:
    void _makePane(Widget parent, const char* label, bool popupPane);

  private:
    // The widget whose button release will show the pane, and where; none when nothing waits.
    Widget releaseWidget = nullptr;
    int releaseX = 0, releaseY = 0;

    void _post(int x, int y);
    bool _postAtRelease(Display* display, int x, int y, unsigned int buttons);
    void _forgetRelease();
    static void _MENUreleased(Widget w, XtPointer menu, XEvent* event, Boolean* more);
    static void _MENUreleaseWidgetGone(Widget w, XtPointer menu, XtPointer call);
    Widget _append(Widget item);
    Widget _addItem(const char* label, const char* bitmap, MenuCallback callback, void* data);
    static void _MENUitemActivate(Widget w, XtPointer callback, XtPointer call);
    static void _MENUcascading(Widget w, XtPointer menu, XtPointer call);
    static void _MENUcascadeDestroyed(Widget w, XtPointer menu, XtPointer call);
};

class MenuPulldown : public Menu {
  public:
    MenuPulldown(const char* label, Pg* pg, WinObj* parent);
};

class MenuPopup : public Menu {
  public:
    MenuPopup(const char* label, Pg* pg, WinObj* parent);
};

class MenuExclusive : public Menu {
  public:
    MenuExclusive(const char* label, Pg* pg, WinObj* parent);
};

class MenuNonexclusive : public Menu {
  public:
    MenuNonexclusive(const char* label, Pg* pg, WinObj* parent);
};

#endif
