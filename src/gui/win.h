// Widget wrappers and top-level windows.
//
// `WinObj` stands for one widget: the application object, the widget and the widget its children are
// created in. With self-destroy on, destroying the widget deletes the wrapper, so a window's object tree goes
// with its widget tree. It also shows the framework's simple message and error boxes.
//
// `WinBase` is the base of every top-level window: it owns a shell of one of five kinds, applies size hints
// when the shell is realised, turns the window manager's delete request (and, on request, focus loss) into a
// call of its close callback, and calls two hooks when the shell is mapped or unmapped.
//
// Decisions kept here:
// - `map` and `unmap` are virtual, so a `WinBase` reached through a `WinObj*` maps as a top-level window.
// - The window-manager shell class of non-top-level windows is Motif's vendor shell (the window-manager
//   shell class proper is abstract and carries none of Motif's shell behaviour).
// - `unmap` of a non-popup window adds a user-specified position of 0, 0 to the window's normal hints,
//   keeping the size hints already there (replacing them all would drop the minimum and maximum size).
// - Message box texts are formatted into at most 255 characters; a catalogue text is used as a format only
//   when its conversions can be applied, and is shown as it stands otherwise.
// - Live top-level windows are kept in a process-wide list, so that the busy cursor can be shown on every
//   mapped one (`WinBase::startWaitAll`, `WinBase::endWaitAll`).
#ifndef TAVORIN_GUI_WIN_H
#define TAVORIN_GUI_WIN_H

#include <cstdarg>
#include <X11/Intrinsic.h>

#include <vector>

class Pg;

// Whether a window is on the screen (it and every window holding it mapped); false for None or a window gone.
bool WinViewable(Display* display, Window window);
// The children of a window, bottom of the stack first, and its parent; false (nothing set) for a window gone.
bool WinChildren(Display* display, Window window, std::vector<Window>* children, Window* parent = nullptr);

class WinObj {
  public:
    explicit WinObj(Pg* pg);
    WinObj(Pg* pg, Widget widget);
    virtual ~WinObj();

    // Called by a child wrapper once it has created its widget in this one's container.
    virtual void registerChild(WinObj* child);
    // Minimum and maximum width and height wanted: none here (each pointer may be null).
    virtual void getMinMax(long* minWidth, long* minHeight, long* maxWidth, long* maxHeight);
    // Called with 1 after `map`.
    virtual char showActive(char active);
    virtual void map();
    virtual void unmap();

    void setWidget(Widget w);
    void setParent(Widget w);
    void setSelfDestroy(char on);
    void move(int x, int y);
    void resize(int width, int height);
    void getGeometry(int* x, int* y, int* width, int* height);
    void raise();
    void lower();
    void setCursor(const char* name);
    void startWait();
    void endWait();

    // Message boxes titled as the framework's dialogs are by default (message 29); they return at once. The
    // error forms and the numbered forms show the text with its first letter upper-cased and a full stop
    // added; the numbered forms format a catalogue text.
    void showText(const char* text);
    void showError(const char* text);
    void showText(int id, ...);
    void showError(int id, ...);
    // A numbered error box under the application's hidden shell: it stays when this window goes.
    void showErrorApart(int id, ...);

    Pg* pg;
    Widget widget;
    Widget container;

  private:
    static void _selfDestroyCallback(Widget w, XtPointer object, XtPointer call);
    void _messageBox(int dialogType, const char* text, bool apart = false);
    // The catalogue's error text of an id with its arguments, in a box.
    void _errorBox(int id, va_list args, bool apart);
    bool selfDestroy_ = false;
};

// Flags of a top-level window.
enum {
    WIN_TOPLEVEL = 0x01,    // top-level shell class (else the window-manager shell class) for non-popups
    WIN_TRANSIENT = 0x02,   // the shell is transient
    WIN_NO_SHELL = 0x04,    // no shell at all
    WIN_POPUP_GRAB = 0x20,  // popup shell mapped with a nonexclusive grab
    WIN_POPUP = 0x40        // popup shell mapped without grab
};

typedef void (*WinCloseProc)(void* data);

class WinBase : public WinObj {
  public:
    // `unused` is accepted and ignored.
    WinBase(Pg* pg, const char* name, const char* unused, const char* title, long flags, WinObj* parent);
    ~WinBase() override;

    virtual void mapNotify();
    virtual void unmapNotify();

    void map() override;
    void unmap() override;
    void iconify();

    // Size hints; they take effect when the shell is realised (-1 or less than 1: not set).
    void setHints(int width, int height, int minWidth, int minHeight, int maxWidth, int maxHeight);
    void setSaveUnder(char on);
    void setShellResize(char on);
    void setWindowTitle(const char* title);
    void setIconPixmap(const char* name);
    void setCloseInfo(WinCloseProc proc, void* data);
    void closeOnFocusLoss(char on);
    void addGrab();
    void removeGrab();
    void _realize();

    // The busy cursor on, or off, on every mapped top-level window of the application object.
    static void startWaitAll(Pg* pg);
    static void endWaitAll(Pg* pg);

    WinCloseProc closeCallback;
    void* closeData;
    Atom deleteAtom;
    long flags;
    short hintWidth, hintHeight, hintMinWidth, hintMinHeight, hintMaxWidth, hintMaxHeight;
    Widget shellWidget;

  private:
    static void _shellEvent(Widget w, XtPointer window, XEvent* event, Boolean* goOn);
    static void _shellDestroyed(Widget w, XtPointer window, XtPointer call);
    bool isPopup() const { return (flags & (WIN_POPUP_GRAB | WIN_POPUP)) != 0; }
    bool focusClose_ = false;
    bool handlersOn_ = false;
};

#endif
