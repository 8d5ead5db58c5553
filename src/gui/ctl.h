// Controls: thin wrappers around one Motif primitive widget or gadget placed in a manager. A control is
// created managed in its parent's child container, registers its widget for help routing where that makes
// sense, and reports its one user action to a single owner function of a common signature:
//
//     function(control, data, first, second)
//
//   CtlLabel          a button press on the label       first 1                  second 0
//   CtlPushButton     activation                        first 1                  second 0
//   CtlToggleButton   change of state                   first the new state 0/1  second 0
//   CtlCombo          choice of an item                 first the item's label   second the item's data
//   CtlList, CtlText, CtlTextField: see ctllist.h and ctltext.h.
//
// Every control takes callback kind 0 only (the list also kind 1); other kinds are ignored. Setting a kind
// again replaces function and data without installing the toolkit hook twice.
//
// Texts taken out of compound strings (`_CTLextractString`) live in one buffer shared by all controls: a
// result stays valid until the next extraction by any control.
//
// Decisions kept here:
// - The parent of a control is any wrapper (`WinObj*`): managers are the usual parents and convert to it,
//   and a control can so also be placed in a plain widget wrapper.
// - A label's press callback needs an Xt event handler, which only widgets have: on a label gadget the
//   callback is stored but no handler is installed, so a gadget label never reports presses.
// - A combo keeps a destroy callback on its pulldown menu, so that a pulldown destroyed with the manager's
//   widget tree before the combo's own destructor runs is not destroyed a second time.
#ifndef TAVORIN_GUI_CTL_H
#define TAVORIN_GUI_CTL_H

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "gui/win.h"

class Pg;
class Ctl;
struct Pfont;
struct Pcolor;

typedef void (*CtlCallback)(Ctl* control, void* data, void* first, void* second);

// The text of a compound string's left-to-right segments, in a buffer that the next extraction by any
// control overwrites; the empty string for a null compound string or one that holds no text.
const char* _CTLextractString(XmString s);

// The widget in which a child of `parent` creates its widget: its child container, else its widget.
Widget _CTLparentWidget(WinObj* parent);

class Ctl : public WinObj {
  public:
    explicit Ctl(Pg* pg);
    ~Ctl() override;

    void setFont(Pfont* font);
    void setSensitivity(char on);
    void setUserData(void* data);
    void* inqUserData();
    void setFocus();
    void swapColors();
    void setForeground(Pcolor* color);
    void setBackground(Pcolor* color);

  protected:
    // The widget whose colours this control shows: its own, or a gadget's parent.
    Widget _colorWidget();
};

class CtlLabel : public Ctl {
  public:
    // A label widget when `isWidget` is true, else a label gadget.
    CtlLabel(const char* name, Pg* pg, WinObj* parent, char isWidget);
    ~CtlLabel() override;

    void setLabel(const char* text);
    void setLabel(int id);
    void setBitmap(const char* name);
    // 1 end (right), 2 centre, anything else beginning (left).
    void setAlignment(int alignment);
    const char* getLabel();
    void addCallback(int kind, CtlCallback function, void* data);

  protected:
    // No widget: the base of the buttons, which create their own.
    explicit CtlLabel(Pg* pg);
    // Creates the widget in the parent, registers it for help and with the parent.
    void _create(const char* name, WidgetClass widgetClass, WinObj* parent);

  private:
    static void _press(Widget w, XtPointer self, XEvent* event, Boolean* goOn);
    CtlCallback labelFunction_ = nullptr;
    void* labelData_ = nullptr;
    bool handlerOn_ = false;
};

class CtlPushButton : public CtlLabel {
  public:
    CtlPushButton(const char* name, Pg* pg, WinObj* parent, char isWidget);
    ~CtlPushButton() override;

    void addCallback(int kind, CtlCallback function, void* data);
    void setAsDefault(char on);

  private:
    static void _activate(Widget w, XtPointer self, XtPointer call);
    CtlCallback function_ = nullptr;
    void* data_ = nullptr;
};

class CtlToggleButton : public CtlLabel {
  public:
    CtlToggleButton(const char* name, Pg* pg, WinObj* parent);
    ~CtlToggleButton() override;

    void addCallback(int kind, CtlCallback function, void* data);
    // Sets the state without calling the callback.
    void setState(char on);
    char getState();

  private:
    static void _changed(Widget w, XtPointer self, XtPointer call);
    CtlCallback function_ = nullptr;
    void* data_ = nullptr;
};

class CtlSeparator : public Ctl {
  public:
    // Vertical when `direction` is 1, horizontal otherwise.
    CtlSeparator(const char* name, Pg* pg, WinObj* parent, int direction);
};

// An option menu; items are addressed by 0-based index.
class CtlCombo : public Ctl {
  public:
    CtlCombo(const char* name, Pg* pg, WinObj* parent);
    ~CtlCombo() override;

    void addCallback(int kind, CtlCallback function, void* data);
    void addItem(const char* label, void* data);
    void addItem(int id, void* data);
    void setOption(int index);
    void reset();
    const char* getCurrentString();
    const char* getItemString(int index);
    int inqCount() const { return count; }

    Widget pulldown;
    CtlCallback function;
    void* data;
    int count;
    Widget* items;

  private:
    static void _activate(Widget w, XtPointer self, XtPointer call);
    static void _pulldownDestroyed(Widget w, XtPointer self, XtPointer call);
};

#endif
