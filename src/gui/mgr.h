// Layout managers: the base `Mgr` and the simple managers that wrap one Motif container each.
//
// A manager is built with a widget name, the application object and the parent wrapper. It creates its
// container unmanaged in the parent's child container (the parent's widget when that is null), calls the
// parent's `registerChild` (with this manager's widget set but its child container not yet set), then takes
// the widget with self-destroy on. The caller shows it with `map`. When the parent has no widget at all the
// manager has none either, and every operation on it does nothing (queries answer 0).
//
// Derived managers in other files build their container through `_create` (a Motif convenience creation
// function) or `_createClass` (a widget class), which carry out exactly those steps.
//
// Decisions kept here:
// - A `MgrDialog` also destroys its dialog shell when it is deleted, so that deleting the dialog leaves no
//   empty shell behind.
#ifndef TAVORIN_GUI_MGR_H
#define TAVORIN_GUI_MGR_H

#include <X11/Intrinsic.h>

#include "gui/win.h"

class Pg;

// A Motif convenience creation function (XmCreateForm and its kin).
typedef Widget (*MgrCreateProc)(Widget parent, String name, ArgList args, Cardinal count);

class Mgr : public WinObj {
  public:
    explicit Mgr(Pg* pg);
    ~Mgr() override;

    void setBorderWidth(int width);
    // The child's widget becomes this manager's XmNmenuHelpWidget.
    void registerHelpChild(WinObj* child);
    // A managed manager is unmanaged and managed again, so that its parent lays it out anew.
    void remap();
    char isMapped();
    // Gives the keyboard focus of the nearest shell to this manager.
    void setFocus();

  protected:
    // The widget the parent wants its children in: its child container, else its widget, else none.
    static Widget _parentContainer(WinObj* parent);
    // The construction steps common to every manager; `motifParent` is where the container goes, and the
    // parent's `registerChild` is called when `parent` is given. Returns the new widget (null when
    // `motifParent` is null, in which case nothing was made).
    Widget _create(const char* name, WinObj* parent, Widget motifParent, MgrCreateProc create, ArgList args,
                   Cardinal count);
    Widget _createClass(const char* name, WinObj* parent, Widget motifParent, WidgetClass widgetClass,
                        ArgList args, Cardinal count);
    void _finish(WinObj* parent, Widget w);
};

class MgrForm : public Mgr {
  public:
    // `unused` is accepted and ignored.
    MgrForm(const char* name, Pg* pg, WinObj* parent, int unused = 0);

    void setDefaultSpacing(int spacing);
    void setResizable(WinObj* child, char flag);
    void setTraversal(char flag);

    // Attach a child's edge to the form; an offset below 0 keeps the child's present offset.
    void attachTopToForm(WinObj* child, int offset);
    void attachBottomToForm(WinObj* child, int offset);
    void attachLeftToForm(WinObj* child, int offset);
    void attachRightToForm(WinObj* child, int offset);
    // Attach a child's edge to a sister widget, under the same offset rule.
    void attachTopToSister(WinObj* child, WinObj* sister, int offset);
    void attachBottomToSister(WinObj* child, WinObj* sister, int offset);
    void attachLeftToSister(WinObj* child, WinObj* sister, int offset);
    void attachRightToSister(WinObj* child, WinObj* sister, int offset);

  protected:
    // For MgrDialog, which builds its own widget.
    explicit MgrForm(Pg* pg) : Mgr(pg) {}

  private:
    void _attach(WinObj* child, WinObj* sister, int edge, int offset);
};

// A form in a dialog shell of its own. Escape (the osfCancel key) anywhere in it closes it as the window
// manager does: the close callback, then the dialog taken down. A selection box in it keeps its own
// Escape, which presses its Cancel.
class MgrDialog : public MgrForm {
  public:
    MgrDialog(const char* name, Pg* pg, WinObj* parent, char modal);
    ~MgrDialog() override;

    void setTitle(const char* title);
    // Called when the window manager closes the dialog (the toolkit takes it down itself), or Escape is
    // pressed in it, so that its owner can treat that as its own Cancel: end what the opening started, stop
    // a wait for an answer.
    typedef void (*CloseProc)(MgrDialog* dialog, void* data);
    void setCloseCallback(CloseProc proc, void* data);
    // Closes it as Escape does.
    void escape();
    // The button that Return in the dialog presses (and that is drawn as the default).
    void setDefaultButton(WinObj* button);

  private:
    CloseProc closeProc = nullptr;
    void* closeData = nullptr;
    static void _MGRdialogClosed(Widget w, XtPointer dialog, XtPointer call);
    static void _MGRdialogShown(Widget w, XtPointer dialog, XtPointer call);
};

class MgrFrame : public Mgr {
  public:
    MgrFrame(const char* name, Pg* pg, WinObj* parent);
    void registerChild(WinObj* child) override;
};

class MgrMenubar : public Mgr {
  public:
    MgrMenubar(const char* name, Pg* pg, WinObj* parent);
    void setDefaultSpacing(int spacing);
};

// A horizontal row-column.
class MgrButtonbar : public Mgr {
  public:
    MgrButtonbar(const char* name, Pg* pg, WinObj* parent);
    void setDefaultSpacing(int spacing);
};

// Directions of radio boxes and row-columns: only 2 is vertical.
enum { MGR_HORIZONTAL = 1, MGR_VERTICAL = 2 };

class MgrRadiobox : public Mgr {
  public:
    MgrRadiobox(const char* name, Pg* pg, WinObj* parent, int direction);
    void setDefaultSpacing(int spacing);
};

class MgrRowcol : public Mgr {
  public:
    MgrRowcol(const char* name, Pg* pg, WinObj* parent, int direction);
    void setDefaultSpacing(int spacing);
    // Column packing when true, no packing when false.
    void setPacking(char flag);
};

// A main window: menu bar, button bar (the command area) and work area. The bars are made on first request;
// the work area is the last child registered that is not one of the bars.
class MgrMainwin : public Mgr {
  public:
    // `location` 1 puts the command area above the work area, any other value below it.
    MgrMainwin(const char* name, Pg* pg, WinObj* parent, int location);

    MgrMenubar* getMenubar();
    MgrButtonbar* getButtonbar();
    void registerChild(WinObj* child) override;

    MgrButtonbar* buttonbar;
    MgrMenubar* menubar;
    Widget workArea;

  private:
    void _setAreas();
};

#endif
