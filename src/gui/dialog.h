// Prompt and message boxes: a Motif dialog shell holding a selection box (a prompt with a text entry, or a
// list to choose from) or a message box, with up to four buttons labelled from the message catalogue. A
// dialog is popped up at a point (or at the pointer), kept on the screen, and reports the pressed button and
// the typed or chosen text to its reply callback. `DialogPrompt` and `DialogMessage` are the two ready-made
// modal forms.
//
// Decisions kept here:
// - A window-manager close of a shown dialog counts as Cancel: the box goes down and the reply callback is
//   called with button Cancel, so that whoever waits on the dialog stops waiting.
// - The destructor is virtual, so that the ready-made forms may be deleted through a `Dialog*`.
// - A message box asked for with DIALOG_APPLY gets an Apply button of its own (a message box has none),
//   standing after OK; like OK and Cancel it takes the box down and answers DIALOG_APPLY.
// - A box is made transient for the window that asks it, chosen at each popup (`DialogKeepAbove`): a window
//   manager keeps a transient above its own leader only, so a box transient for another shell (the hidden
//   application shell, the main window) went under the asking window when the reader clicked that window.
//   One box (the toolkit's shared question) is asked by different windows in turn. A modal box that a
//   window it blocks comes to cover (the reader clicked that window) raises itself again; dialogs do not
//   count, so two never push each other down in turn.
#ifndef TAVORIN_GUI_DIALOG_H
#define TAVORIN_GUI_DIALOG_H

#include <X11/Intrinsic.h>

#include <string>

class Pg;
class WinObj;
struct _Ilist;
class Dialog;

enum DialogWindowType { DIALOG_MODELESS = 0, DIALOG_MODAL = 0x1000 };

enum DialogGenre {
    DIALOG_PROMPT = 2,       // selection box with a text entry
    DIALOG_SELECTION = 4,    // selection box with a list and a text entry
    DIALOG_INFORMATION = 8,  // message boxes from here on
    DIALOG_QUESTION = 16,
    DIALOG_WORKING = 32,
    DIALOG_WARNING = 64,
    DIALOG_ERROR = 128,
    DIALOG_MESSAGE = 256     // shown as information
};

// The buttons, also the bits of a button set.
enum DialogButtons { DIALOG_OK = 1, DIALOG_CANCEL = 2, DIALOG_HELP = 4, DIALOG_APPLY = 8 };

// The button sets of the ready-made forms, with their relabelling.
enum DialogMessageType {
    DIALOG_NO_BUTTONS = 0,
    DIALOG_OK_ONLY = 1,
    DIALOG_CANCEL_ONLY = 2,
    DIALOG_OK_CANCEL = 3,
    DIALOG_OK_HELP = 5,
    DIALOG_OK_CANCEL_HELP = 7,
    DIALOG_YES_CANCEL = 35
};

// The longest reply text, less its terminator.
#define DIALOG_TEXT_MAX 99

struct _DialogReturnStruct {
    Dialog* dialog;
    int button;                       // DialogButtons value; 0 until a button is pressed
    char text[DIALOG_TEXT_MAX + 1];   // typed or chosen text; empty for message boxes
    char match;                       // 0 when a text typed into a list selection matched no entry
};

typedef void (*DialogReplyProc)(_DialogReturnStruct* reply, void* data);

class Dialog {
  public:
    Dialog(Pg* pg, const char* name, const char* title, DialogWindowType type, DialogGenre genre,
           unsigned long buttons, WinObj* parent);
    virtual ~Dialog();

    virtual void setMessage(int id);
    virtual void setMessage(const char* text);
    virtual void setList(_Ilist* list);
    virtual void setReply(const char* text, int length);

    void popup(int x, int y, DialogReplyProc reply, void* data);
    void popdown();
    void setButtonLabel(DialogButtons button, const char* text);
    void setButtonLabel(DialogButtons button, int id);
    void selectAllText();
    // The help topic its Help button (and F1 in it) opens, after the reply callback has had the answer;
    // none (the default, or null) opens nothing.
    void setHelpTopic(const char* topic);

    bool isShown() const { return (flags & kShown) != 0; }
    bool isSelection() const { return (flags & (DIALOG_PROMPT | DIALOG_SELECTION)) != 0; }

    Pg* pg;
    Widget shell;
    Widget box;
    Widget text;
    Widget okButton, cancelButton, helpButton, applyButton;
    long flags;
    _DialogReturnStruct* reply;
    DialogReplyProc replyCallback;
    void* replyData;

    static const long kShown = 0x4000;

  private:
    Widget _button(DialogButtons button) const;
    void _answer(int button, bool hide);
    static void _selectionCallback(Widget w, XtPointer dialog, XtPointer call);
    static void _messageCallback(Widget w, XtPointer dialog, XtPointer call);
    static void _applyCallback(Widget w, XtPointer dialog, XtPointer call);
    static void _popupCallback(Widget w, XtPointer dialog, XtPointer call);
    static void _wmClose(Widget w, XtPointer dialog, XtPointer call);
    int pointX_ = 0, pointY_ = 0;
    std::string helpTopic_;
};

class DialogPrompt : public Dialog {
  public:
    DialogPrompt(Pg* pg, const char* name, const char* title, DialogGenre genre, DialogMessageType type);
};

class DialogMessage : public Dialog {
  public:
    DialogMessage(Pg* pg, const char* name, const char* title, DialogGenre genre, DialogMessageType type,
                  WinObj* parent);
};

// Makes a dialog shell transient for the window that asks it now: the shell holding the widget of the event
// being handled (the menu item, button or key that asked, or the window closed through the window manager),
// else the shell holding the dialog. Of either, the nearest shell a window manager manages that is on the
// screen, walking out (a dialog taken down before it asks counts as its own window); the dialog shell itself
// never. Without such a shell the shell's own default stays. From then on, while the dialog is modal and on
// the screen, a window it blocks stacked above it raises it again. Call it before the shell is popped up.
void DialogKeepAbove(Widget dialogShell);

// Where a shell of the given size centred on a point lies: at least 0, then moved back so that it ends on
// the screen (a shell larger than the screen starts at a negative position).
int DialogPlace(int point, int size, int screenSize);

#endif
