// Menu panes and their items over Motif's row-column menus (see menu.h).
#include "gui/menu.h"

#include <X11/IntrinsicP.h>
#include <Xm/CascadeBG.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <Xm/Xm.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/err.h"
#include "gui/fontset.h"
#include "gui/gui.h"

namespace {

// The label of a label gadget or widget as text; false when it has none (separators).
bool _labelText(Widget w, std::string* out) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, NULL);
    // A separator has no label string, so `s` stays null and the widget counts as having no text;
    // getting the resource hands back a copy, which is freed below once unparsed.
    if (!s) return false;
    // Every segment is unparsed as plain text into an Xt-allocated string; a null result still
    // counts as a label, read as empty text.
    char* text = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    XmStringFree(s);
    *out = text ? text : "";
    XtFree(text);
    return true;
}

// Whether the release of the press waits in the display's queue, left there.
bool _releaseQueued(Display* d, const XEvent* press) {
    struct Look {
        const XEvent* press;
        bool found;
    } look = {press, false};
    XEvent ignored;
    // The predicate always answers False, so XCheckIfEvent removes nothing and looks at every
    // event already queued; the flag only records a release of the same button in the same window.
    XCheckIfEvent(
        d, &ignored,
        [](Display*, XEvent* e, XPointer p) {
            Look* l = (Look*)p;
            if (e->type == ButtonRelease && e->xbutton.window == l->press->xbutton.window &&
                e->xbutton.button == l->press->xbutton.button)
                l->found = true;
            return False;
        },
        (XPointer)&look);
    return look.found;
}

// Covers the gadget and widget kinds alike; null is no toggle.
bool _isToggle(Widget w) { return w && (XmIsToggleButtonGadget(w) || XmIsToggleButton(w)); }

}  // namespace

Menu::Menu(Pg* p)
    : WinObj(p), genre(MENU_PLAIN), popupCallback(nullptr), items(nullptr), count(0), pane(nullptr),
      cascade(nullptr) {}

// Asks for a pulldown; `_makePane` turns it into a popup on the shell when `parent` is null.
Menu::Menu(Pg* p, Widget parent, const char* label) : Menu(p) {
    _makePane(parent, label, false);
}

Menu::Menu(Pg* p, WinObj* parent, const char* label, char popupPane) : Menu(p) {
    Widget w = nullptr;
    // A parent's container is preferred to its outer widget; with neither, the pane becomes a
    // popup.
    if (parent) w = parent->container ? parent->container : parent->widget;
    _makePane(w, label, popupPane != 0 || !w);
}

void Menu::_makePane(Widget parent, const char* label, bool popupPane) {
    Widget shell = pg ? pg->inqShell() : nullptr;
    // Without a parent the pane hangs from the application shell, and only a popup can do so.
    if (!parent) {
        parent = shell;
        popupPane = true;
    }
    // Without a shell no pane is made, and every method that needs `pane` then does nothing.
    if (!parent) return;
    Arg args[1];
    if (popupPane) {
        int bug = 0;
        // A positive per-user value "motif122bug" keeps the popup on the given parent; when it is
        // absent, `bug` is 0 and the popup goes under the shell whenever there is one.
        if (!pg || !pg->getResource("motif122bug", &bug)) bug = 0;
        pane = XmCreatePopupMenu(bug > 0 || !shell ? parent : shell, (char*)"menu_pane", args, 0);
    } else {
        pane = XmCreatePulldownMenu(parent, (char*)"menu_pane", args, 0);
        XmString s = XmStringCreateLocalized((char*)(label ? label : ""));
        // The cascade gadget sits in the parent and opens the pane through XmNsubMenuId; a null
        // label shows as empty.
        cascade = XtVaCreateManagedWidget("menu_header", xmCascadeButtonGadgetClass, parent, XmNsubMenuId, pane,
                                          XmNlabelString, s, NULL);
        XmStringFree(s);
        // Clears `cascade` if the parent takes the gadget down first, so the destructor does not
        // destroy it a second time.
        _watchCascade();
    }
    // `_MENUitemActivate` finds this object again through the pane's XmNuserData.
    XtVaSetValues(pane, XmNuserData, (XtPointer)this, NULL);
    setWidget(pane);
}

void Menu::_watchCascade() {
    if (cascade) XtAddCallback(cascade, XmNdestroyCallback, _MENUcascadeDestroyed, this);
}

void Menu::_MENUcascadeDestroyed(Widget, XtPointer menu, XtPointer) {
    ((Menu*)menu)->cascade = nullptr;
}

Menu::~Menu() {
    // Drops a pending release handler first, so no release can post the pane of an object being
    // deleted.
    _forgetRelease();
    setSelfDestroy(0);
    if (cascade) {
        // Destruction is deferred by Xt; without removing the callback first, it would later write
        // `cascade` into this deleted object.
        XtRemoveCallback(cascade, XmNdestroyCallback, _MENUcascadeDestroyed, this);
        XtDestroyWidget(cascade);
    }
    if (pane) XtDestroyWidget(pane);
    delete[] items;
    items = nullptr;
    count = 0;
    widget = container = pane = cascade = nullptr;
}

Widget Menu::inqItem(int position) const {
    // Out-of-range positions, such as -1 from `getItemIndex`, give null, and the callers then do
    // nothing.
    return position >= 0 && position < count ? items[position] : nullptr;
}

Widget Menu::_append(Widget item) {
    // Grows by exactly one each time (2 items become a 3-slot array), keeping `items` in pane
    // order, separators and sub-menu cascades included.
    Widget* grown = new Widget[count + 1];
    if (count) memcpy(grown, items, sizeof(Widget) * count);
    grown[count++] = item;
    delete[] items;
    items = grown;
    return item;
}

Widget Menu::_addItem(const char* label, const char* bitmap, MenuCallback callback, void* data) {
    if (!pane) return nullptr;
    // The genre when the item is made decides its class: push buttons for plain menus, toggles
    // otherwise.
    WidgetClass cls = genre == MENU_PLAIN ? xmPushButtonGadgetClass : xmToggleButtonGadgetClass;
    Widget item = XtVaCreateWidget("menu_item", cls, pane, NULL);
    // A nonexclusive item shows its indicator even when off.
    if (genre == MENU_NONEXCLUSIVE) XtVaSetValues(item, XmNvisibleWhenOff, True, NULL);
    if (label) {
        // An item may show a name the reader typed (an annotation's title): through a font set in a
        // multibyte locale.
        FONTSETuse(item);
        XmString s = XmStringCreateLocalized((char*)label);
        XtVaSetValues(item, XmNlabelString, s, NULL);
        XmStringFree(s);
    } else if (bitmap) {
        // The bitmap is coloured with the pane's foreground and background; the cache keeps the
        // colours of the first coloured request for that name.
        Pixel fg = 0, bg = 0;
        XtVaGetValues(pane, XmNforeground, &fg, XmNbackground, &bg, NULL);
        _PgPixmap* picture = nullptr;
        if (pg && pg->cacheBitmap(bitmap, nullptr, &picture, fg, bg) && picture)
            XtVaSetValues(item, XmNlabelType, XmPIXMAP, XmNlabelPixmap, picture->pixmap, NULL);
    }
    if (callback) {
        // Item data rides in the item's XmNuserData, and the callback itself is the client data;
        // an item added without a callback gets neither.
        XtVaSetValues(item, XmNuserData, data, NULL);
        XtAddCallback(item, genre == MENU_PLAIN ? XmNactivateCallback : XmNvalueChangedCallback, _MENUitemActivate,
                      (XtPointer)callback);
    }
    // Created unmanaged and managed only now, after its label and callback are set.
    XtManageChild(item);
    return _append(item);
}

Widget Menu::addItem(const char* label, MenuCallback callback, void* data) {
    return _addItem(label ? label : "", nullptr, callback, data);
}

Widget Menu::addItem(int id, MenuCallback callback, void* data) {
    const char* text = pg ? pg->lookupString(id, 0) : nullptr;
    return addItem(text ? text : "", callback, data);
}

Widget Menu::addBitmapItem(const char* bitmap, MenuCallback callback, void* data) {
    // A null bitmap becomes an empty name, so `_addItem` still takes the bitmap path instead of
    // the label path.
    return _addItem(nullptr, bitmap ? bitmap : "", callback, data);
}

Menu* Menu::addSubMenu(const char* label) {
    if (!pane) return nullptr;
    Menu* sub = new Menu(pg, pane, label);
    // The sub-menu's cascade takes a position in this menu, so later positions count it.
    _append(sub->cascade);
    return sub;
}

Menu* Menu::addSubMenu(int id) {
    const char* text = pg ? pg->lookupString(id, 0) : nullptr;
    return addSubMenu(text ? text : "");
}

Widget Menu::addSeparator() {
    if (!pane) return nullptr;
    return _append(XtVaCreateManagedWidget("menu_sep", xmSeparatorGadgetClass, pane, NULL));
}

void Menu::addFromStrings(const char* const* labels, MenuCallback callback) {
    if (!labels) return;
    // Each item's data is its index in `labels`, separators included: {"Open", "", "Quit"} gives
    // Open 0 and Quit 2, matching their positions.
    for (long i = 0; labels[i]; i++) {
        if (!labels[i][0])
            addSeparator();
        else
            addItem(labels[i], callback, (void*)(intptr_t)i);
    }
}

void Menu::addFromStrings(const int* ids, MenuCallback callback) {
    if (!ids) return;
    for (long i = 0; ids[i]; i++) {
        const char* text = pg ? pg->lookupString(ids[i], 0) : nullptr;
        // An id whose text is missing or empty is shown as a separator, keeping positions equal to
        // array indexes.
        if (!text || !text[0])
            addSeparator();
        else
            addItem(text, callback, (void*)(intptr_t)i);
    }
}

void Menu::reset() {
    for (int i = 0; i < count; i++) {
        Widget w = items[i];
        if (!w) continue;
        // A sub-menu's cascade takes its pane (and the pane's wrapper) with it.
        Widget sub = nullptr;
        if (XmIsCascadeButtonGadget(w)) XtVaGetValues(w, XmNsubMenuId, &sub, NULL);
        // Unmanaging takes the item out of the layout at once; destruction itself waits for Xt's
        // deferred phase.
        XtUnmanageChild(w);
        XtDestroyWidget(w);
        if (sub) XtDestroyWidget(sub);
    }
    delete[] items;
    items = nullptr;
    count = 0;
}

void Menu::setSensitivity(int position, char on) {
    Widget w = inqItem(position);
    if (w) XtSetSensitive(w, on ? True : False);
}

void Menu::setSensitivity(const char* label, char on) {
    // An unknown label gives -1, which `inqItem` turns into nothing done.
    setSensitivity(getItemIndex(label), on);
}

void Menu::setSensitivity(char on) {
    // Only a pulldown has a cascade; for a popup this does nothing.
    if (cascade) XtSetSensitive(cascade, on ? True : False);
}

void Menu::setState(int position, char on) {
    if (genre != MENU_EXCLUSIVE && genre != MENU_NONEXCLUSIVE) return;
    Widget w = inqItem(position);
    // Notify is False, so setting the state runs no value-changed callback.
    if (_isToggle(w)) XmToggleButtonGadgetSetState(w, on ? True : False, False);
}

void Menu::setItemMnemonic(int position, char c) {
    Widget w = inqItem(position);
    // The cast through unsigned char keeps bytes above 127 from widening into negative KeySyms.
    if (w) XtVaSetValues(w, XmNmnemonic, (KeySym)(unsigned char)c, NULL);
}

void Menu::setMnemonic(char c) {
    if (cascade) XtVaSetValues(cascade, XmNmnemonic, (KeySym)(unsigned char)c, NULL);
}

void Menu::setItemAccelerator(int position, char c) {
    Widget w = inqItem(position);
    if (!w) return;
    char accelerator[32], text[16];
    // With c = 's' the translation is "Ctrl<Key>s" and the shown text "Ctrl-s".
    snprintf(accelerator, sizeof accelerator, "Ctrl<Key>%c", c);
    snprintf(text, sizeof text, "Ctrl-%c", c);
    XmString s = XmStringCreateLocalized(text);
    XtVaSetValues(w, XmNaccelerator, accelerator, XmNacceleratorText, s, NULL);
    XmStringFree(s);
}

void Menu::setGenre(MenuGenre g) {
    if (g == genre) return;
    genre = g;
    // Existing items keep their class, so a genre must be set before items are added, as the
    // subclasses do in their constructors.
    if (pane) XtVaSetValues(pane, XmNradioBehavior, g == MENU_EXCLUSIVE ? True : False, NULL);
}

int Menu::setDefaultItem(int) {
    ERRerrNum(nullptr, 2000, "setDefaultItem not yet implemented");
    return 0;
}

char* Menu::getItemString(int position) {
    // One buffer shared by all menus: the returned text lasts only until the next call.
    static std::string buffer;
    Widget w = inqItem(position);
    if (!w || !_labelText(w, &buffer)) return nullptr;
    return &buffer[0];
}

int Menu::getItemIndex(const char* label) {
    if (!label) return -1;
    std::string text;
    for (int i = 0; i < count; i++)
        if (items[i] && _labelText(items[i], &text) && text == label) return i;
    return -1;
}

void Menu::setPopupCallback(MenuPopupCallback callback) {
    bool had = popupCallback != nullptr;
    popupCallback = callback;
    // The Xt callback is added only on the change from none to some and removed on the reverse, so
    // replacing one procedure keeps a single registration; a popup pane has no cascade to call it.
    if (!cascade) return;
    if (callback && !had) XtAddCallback(cascade, XmNcascadingCallback, _MENUcascading, this);
    if (!callback && had) XtRemoveCallback(cascade, XmNcascadingCallback, _MENUcascading, this);
}

void Menu::popup(WinObj*) {
    if (!pane) return;
    _forgetRelease();
    Display* d = XtDisplay(pane);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The pointer's root position and button mask decide whether the pane goes up now or at a
    // pending release.
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (_postAtRelease(d, rx, ry, mask)) return;
    _post(rx, ry);
}

void Menu::_post(int x, int y) {
    Display* d = XtDisplay(pane);
    XButtonPressedEvent event;
    memset(&event, 0, sizeof event);
    event.type = ButtonPress;
    event.display = d;
    event.root = DefaultRootWindow(d);
    event.x_root = x;
    event.y_root = y;
    event.x = x;
    event.y = y;
    // XmMenuPosition places the pane at the event's root coordinates; the rest of this made-up
    // press only has to look like a third-button press.
    event.button = 3;
    XmMenuPosition(pane, &event);
    XtManageChild(pane);
}

// A popup pane shown while the release of the first or second button's press being handled is still to
// come: Motif takes it down at that release, whether the release is still to happen or already waits in the
// queue. The widget of the press (it has the pointer until the release) shows the pane at the release
// instead. False when no such press is being handled.
bool Menu::_postAtRelease(Display* d, int x, int y, unsigned int buttons) {
    XEvent* last = XtLastEventProcessed(d);
    if (!last || last->type != ButtonPress || (last->xbutton.button != Button1 && last->xbutton.button != Button2))
        return false;
    unsigned int held = last->xbutton.button == Button1 ? Button1Mask : Button2Mask;
    // A still-held button, or its release already queued, means the release is yet to come;
    // otherwise the pane is posted at once.
    if (!(buttons & held) && !_releaseQueued(d, last)) return false;
    Widget w = XtWindowToWidget(d, last->xbutton.window);
    // A widget already being destroyed would never deliver the release.
    if (!w || w->core.being_destroyed) return false;
    releaseWidget = w;
    releaseX = x;
    releaseY = y;
    XtAddEventHandler(w, ButtonReleaseMask, False, _MENUreleased, this);
    XtAddCallback(w, XtNdestroyCallback, _MENUreleaseWidgetGone, this);
    return true;
}

void Menu::_forgetRelease() {
    if (!releaseWidget) return;
    XtRemoveEventHandler(releaseWidget, ButtonReleaseMask, False, _MENUreleased, this);
    XtRemoveCallback(releaseWidget, XtNdestroyCallback, _MENUreleaseWidgetGone, this);
    releaseWidget = nullptr;
}

void Menu::_MENUreleased(Widget, XtPointer menu, XEvent*, Boolean*) {
    Menu* self = (Menu*)menu;
    // Forgets before posting, so the handler runs once; the position is the one saved when `popup`
    // was called.
    self->_forgetRelease();
    if (self->pane) self->_post(self->releaseX, self->releaseY);
}

void Menu::_MENUreleaseWidgetGone(Widget, XtPointer menu, XtPointer) { ((Menu*)menu)->_forgetRelease(); }

void Menu::popdown(WinObj*) {
    _forgetRelease();
    if (pane) XtUnmanageChild(pane);
}

void Menu::_MENUitemActivate(Widget w, XtPointer callback, XtPointer) {
    Menu* menu = nullptr;
    void* data = nullptr;
    // Items are children of the pane, whose XmNuserData holds the Menu.
    XtVaGetValues(XtParent(w), XmNuserData, &menu, NULL);
    XtVaGetValues(w, XmNuserData, &data, NULL);
    // Push items always report 1; toggles report their new state.
    int state = _isToggle(w) ? (XmToggleButtonGadgetGetState(w) ? 1 : 0) : 1;
    ((MenuCallback)callback)(menu, data, state);
}

void Menu::_MENUcascading(Widget, XtPointer menu, XtPointer) {
    Menu* self = (Menu*)menu;
    // Runs as the cascade opens its pane, before it is shown.
    if (self->popupCallback) self->popupCallback(self);
}

MenuPulldown::MenuPulldown(const char* label, Pg* p, WinObj* parent) : Menu(p, parent, label, 0) {}

// The label goes unused, since a popup pane gets no cascade.
MenuPopup::MenuPopup(const char* label, Pg* p, WinObj* parent) : Menu(p, parent, label, 1) {}

MenuExclusive::MenuExclusive(const char* label, Pg* p, WinObj* parent) : Menu(p, parent, label, 0) {
    setGenre(MENU_EXCLUSIVE);
}

MenuNonexclusive::MenuNonexclusive(const char* label, Pg* p, WinObj* parent) : Menu(p, parent, label, 0) {
    setGenre(MENU_NONEXCLUSIVE);
}
