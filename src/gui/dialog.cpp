// Prompt and message boxes.
#include "gui/dialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/ilist.h"
#include "gui/boxtext.h"
#include "gui/ctltext.h"
#include "gui/fontset.h"
#include "gui/gui.h"
#include "gui/win.h"

namespace {

// The OK, Cancel, Help and Apply labels, made once per process and shared by every dialog.
XmString gLabels[4];

unsigned char _motifType(int genre) {
    switch (genre) {
        case DIALOG_PROMPT: return XmDIALOG_PROMPT;
        case DIALOG_SELECTION: return XmDIALOG_SELECTION;
        case DIALOG_QUESTION: return XmDIALOG_QUESTION;
        case DIALOG_WORKING: return XmDIALOG_WORKING;
        case DIALOG_WARNING: return XmDIALOG_WARNING;
        case DIALOG_ERROR: return XmDIALOG_ERROR;
        default: return XmDIALOG_INFORMATION;
    }
}

void _manage(Widget w, bool on) {
    if (!w) return;
    if (on)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

// The box a shell holds (the bulletin board of a dialog shell, a message or selection box); null for a shell
// without one.
Widget _boxOf(Widget shell) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(shell, XmNchildren, &children, XmNnumChildren, &count, NULL);
    for (Cardinal i = 0; i < count; i++)
        if (XmIsBulletinBoard(children[i])) return children[i];
    return nullptr;
}

// Whether a shell holds a working box: one shown while the program works (a print's progress, the wait
// while a book opens or closes) and taken down as soon as that work ends.
bool _holdsWorkingBox(Widget shell) {
    Widget box = _boxOf(shell);
    if (!box || !XmIsMessageBox(box)) return false;
    unsigned char type = XmDIALOG_MESSAGE;
    XtVaGetValues(box, XmNdialogType, &type, NULL);
    return type == XmDIALOG_WORKING;
}

// The nearest shell holding w (w itself included) that a window manager manages and that is on the screen,
// other than skip; null when there is none.
Widget _shownShell(Widget w, Widget skip) {
    for (; w; w = XtParent(w)) {
        if (w != skip && XtIsWMShell(w) && XtIsRealized(w) && WinViewable(XtDisplay(w), XtWindow(w))) return w;
    }
    return nullptr;
}

// The window a box is asked from: the shown shell holding w, passing over working boxes. A box made
// transient for a working box would be taken off the screen with it by a window manager (mwm), while its
// modal grab stayed and held the whole program.
Widget _askingShell(Widget w, Widget skip) {
    for (Widget shell = _shownShell(w, skip); shell; shell = _shownShell(XtParent(shell), skip))
        if (!_holdsWorkingBox(shell)) return shell;
    return nullptr;
}

// A dialog shell keeps the window it is transient for as a widget: when that window goes while the dialog
// stays (a shared question, asked by one window after another), the dialog is made transient for the shell
// it was made on again, so that it never names a destroyed widget. The dialog's own end takes the watch off
// that window.
Widget _madeOn(Widget dialogShell) {
    Widget w = XtParent(dialogShell);
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

void _askerGone(Widget asker, XtPointer dialogShell, XtPointer) {
    Widget shell = (Widget)dialogShell;
    Widget now = nullptr;
    XtVaGetValues(shell, XmNtransientFor, &now, NULL);
    if (now == asker) XtVaSetValues(shell, XmNtransientFor, _madeOn(shell), NULL);
}

void _dialogGone(Widget dialogShell, XtPointer, XtPointer) {
    Widget now = nullptr;
    XtVaGetValues(dialogShell, XmNtransientFor, &now, NULL);
    if (now && now != _madeOn(dialogShell)) XtRemoveCallback(now, XtNdestroyCallback, _askerGone, dialogShell);
}

// How a dialog shell's box blocks the application's other windows (XmNdialogStyle).
unsigned char _modality(Widget dialogShell) {
    Widget box = _boxOf(dialogShell);
    unsigned char style = XmDIALOG_MODELESS;
    if (box) XtVaGetValues(box, XmNdialogStyle, &style, NULL);
    return style;
}

// The windows below `w` (a child of the root) down to the depth a window manager's frame puts a window at,
// with the first one that is a shell of this application; null when none is.
Widget _shellIn(Display* display, Window w, int depth) {
    Widget widget = XtWindowToWidget(display, w);
    if (widget && XtIsShell(widget)) return widget;
    std::vector<Window> inside;
    if (depth == 0 || !WinChildren(display, w, &inside)) return nullptr;
    for (Window child : inside)
        if (Widget found = _shellIn(display, child, depth - 1)) return found;
    return nullptr;
}

// The child of the root holding w: a window manager's frame, or w itself without one.
Window _topOf(Display* display, Window root, Window w) {
    for (;;) {
        std::vector<Window> children;
        Window parent = None;
        if (!WinChildren(display, w, &children, &parent)) return None;
        if (parent == root || parent == None) return w;
        w = parent;
    }
}

// Whether two children of the root overlap on the screen.
bool _overlap(Display* display, Window a, Window b) {
    Window root = None;
    int ax = 0, ay = 0, bx = 0, by = 0;
    unsigned int aw = 0, ah = 0, bw = 0, bh = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, a, &root, &ax, &ay, &aw, &ah, &border, &depth)) return false;
    aw += 2 * border;
    ah += 2 * border;
    if (!XGetGeometry(display, b, &root, &bx, &by, &bw, &bh, &border, &depth)) return false;
    bw += 2 * border;
    bh += 2 * border;
    return ax < bx + (int)bw && bx < ax + (int)aw && ay < by + (int)bh && by < ay + (int)ah;
}

// Whether a window that a modal dialog blocks covers part of it: any window of the application but its
// dialogs, for a dialog modal to the whole application; the windows it was made in, for one modal to them.
// Dialogs do not count, so that two dialogs never push each other down in turn; nor do windows stacked
// above the dialog that cover nothing of it (raising the dialog would raise, with it, the window it belongs
// to over them), nor the window it belongs to.
bool _blockedAbove(Widget dialogShell, unsigned char style) {
    Display* display = XtDisplay(dialogShell);
    Window root = RootWindowOfScreen(XtScreen(dialogShell));
    Window own = _topOf(display, root, XtWindow(dialogShell));
    std::vector<Window> stacked;
    if (own == None || !WinChildren(display, root, &stacked)) return false;
    auto at = std::find(stacked.begin(), stacked.end(), own);
    if (at == stacked.end()) return false;
    // The window the dialog belongs to is left to the window manager, which keeps the dialog above it; a raise
    // of the dialog caught while the window manager restacks the two would start that over again.
    Widget leader = nullptr;
    XtVaGetValues(dialogShell, XmNtransientFor, &leader, NULL);
    for (++at; at != stacked.end(); ++at) {
        Widget shell = _shellIn(display, *at, 3);
        if (!shell || shell == leader || XtIsTransientShell(shell) || !_shownShell(shell, dialogShell)) continue;
        if (!_overlap(display, own, *at)) continue;
        if (style == XmDIALOG_FULL_APPLICATION_MODAL) return true;
        for (Widget w = XtParent(dialogShell); w; w = XtParent(w))
            if (w == shell) return true;
    }
    return false;
}

// A modal dialog covered by a window it blocks (the reader clicked that window, and the window manager
// raised it) is raised again, so that the question the reader must answer stays in sight.
void _keepModalAbove(Widget dialogShell, XtPointer, XEvent* event, Boolean*) {
    if (event->type != VisibilityNotify || event->xvisibility.state == VisibilityUnobscured) return;
    unsigned char style = _modality(dialogShell);
    if (style == XmDIALOG_MODELESS || !_blockedAbove(dialogShell, style)) return;
    XRaiseWindow(XtDisplay(dialogShell), XtWindow(dialogShell));
}

}  // namespace

void DialogKeepAbove(Widget dialogShell) {
    if (!dialogShell) return;
    XtRemoveEventHandler(dialogShell, VisibilityChangeMask, False, _keepModalAbove, nullptr);
    XtAddEventHandler(dialogShell, VisibilityChangeMask, False, _keepModalAbove, nullptr);
    Display* display = XtDisplay(dialogShell);
    XEvent* event = XtLastEventProcessed(display);
    Widget from = event ? XtWindowToWidget(display, event->xany.window) : nullptr;
    Widget asking = from ? _askingShell(from, dialogShell) : nullptr;
    if (!asking) asking = _askingShell(XtParent(dialogShell), dialogShell);
    if (!asking) return;
    Widget before = nullptr;
    XtVaGetValues(dialogShell, XmNtransientFor, &before, NULL);
    if (before == asking) return;
    if (before && before != _madeOn(dialogShell)) XtRemoveCallback(before, XtNdestroyCallback, _askerGone, dialogShell);
    XtVaSetValues(dialogShell, XmNtransientFor, asking, NULL);
    if (asking != _madeOn(dialogShell)) {
        XtAddCallback(asking, XtNdestroyCallback, _askerGone, dialogShell);
        XtRemoveCallback(dialogShell, XtNdestroyCallback, _dialogGone, nullptr);
        XtAddCallback(dialogShell, XtNdestroyCallback, _dialogGone, nullptr);
    }
}

int DialogPlace(int point, int size, int screenSize) {
    int at = point - size / 2;
    if (at < 0) at = 0;
    if (at + size > screenSize) at = screenSize - size;
    return at;
}

Dialog::Dialog(Pg* p, const char* name, const char* title, DialogWindowType type, DialogGenre genre,
               unsigned long buttons, WinObj* parent)
    : pg(p),
      shell(nullptr),
      box(nullptr),
      text(nullptr),
      okButton(nullptr),
      cancelButton(nullptr),
      helpButton(nullptr),
      applyButton(nullptr),
      flags(0),
      reply(nullptr),
      replyCallback(nullptr),
      replyData(nullptr) {
    if (!gLabels[0])
        for (int i = 0; i < 4; i++) gLabels[i] = XmStringCreateLocalized((char*)pg->lookupString(i + 1, 1));
    const char* t = title ? title : pg->lookupString(29, 1);
    Widget parentWidget = parent ? (parent->container ? parent->container : parent->widget) : pg->shell;
    shell = XtVaCreatePopupShell(name, xmDialogShellWidgetClass, parentWidget, XmNiconName, t, XmNtitle, t,
                                 XmNmappedWhenManaged, True, XmNallowShellResize, True, XmNborderWidth, 1,
                                 XmNdeleteResponse, XmUNMAP, NULL);
    FONTSETlocaleTitle(shell);
    flags = (long)type | (long)genre;
    reply = new _DialogReturnStruct;
    memset(reply, 0, sizeof *reply);

    Arg args[10];
    int n = 0;
    XtSetArg(args[n], XmNdialogType, _motifType(genre)), n++;
    XtSetArg(args[n], XmNborderWidth, 3), n++;
    XtSetArg(args[n], XmNmappedWhenManaged, True), n++;
    XtSetArg(args[n], XmNallowOverlap, False), n++;
    XtSetArg(args[n], XmNdefaultPosition, False), n++;
    XtSetArg(args[n], XmNdialogStyle, (type & DIALOG_MODAL) ? XmDIALOG_FULL_APPLICATION_MODAL : XmDIALOG_MODELESS),
        n++;
    XtSetArg(args[n], XmNokLabelString, gLabels[0]), n++;
    XtSetArg(args[n], XmNcancelLabelString, gLabels[1]), n++;
    XtSetArg(args[n], XmNhelpLabelString, gLabels[2]), n++;
    if (isSelection()) {
        XtSetArg(args[n], XmNapplyLabelString, gLabels[3]), n++;
        box = XtCreateWidget(name, xmSelectionBoxWidgetClass, shell, args, n);
        for (const char* reason : {XmNokCallback, XmNcancelCallback, XmNhelpCallback, XmNnoMatchCallback,
                                   XmNapplyCallback})
            XtAddCallback(box, reason, _selectionCallback, this);
        okButton = XmSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON);
        helpButton = XmSelectionBoxGetChild(box, XmDIALOG_HELP_BUTTON);
        cancelButton = XmSelectionBoxGetChild(box, XmDIALOG_CANCEL_BUTTON);
        applyButton = XmSelectionBoxGetChild(box, XmDIALOG_APPLY_BUTTON);
        text = XmSelectionBoxGetChild(box, XmDIALOG_TEXT);
        // The reply holds at most DIALOG_TEXT_MAX characters until setReply gives its own bound.
        XtVaSetValues(text, XmNmaxLength, DIALOG_TEXT_MAX, NULL);
        CTLtakePaste(text);
        // The reply and the list show what the reader typed: through a font set in a multibyte locale.
        FONTSETuse(text);
        FONTSETuse(XmSelectionBoxGetChild(box, XmDIALOG_LIST));
    } else {
        box = XtCreateWidget(name, xmMessageBoxWidgetClass, shell, args, n);
        for (const char* reason : {XmNokCallback, XmNcancelCallback, XmNhelpCallback})
            XtAddCallback(box, reason, _messageCallback, this);
        okButton = XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON);
        helpButton = XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON);
        cancelButton = XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON);
        // A message box has no Apply of its own: a button added to the box stands after OK.
        if (buttons & DIALOG_APPLY) {
            applyButton = XtVaCreateWidget("apply", xmPushButtonWidgetClass, box, XmNlabelString, gLabels[3], NULL);
            XtAddCallback(applyButton, XmNactivateCallback, _applyCallback, this);
        }
    }
    _manage(okButton, buttons & DIALOG_OK);
    _manage(cancelButton, buttons & DIALOG_CANCEL);
    _manage(helpButton, buttons & DIALOG_HELP);
    _manage(applyButton, buttons & DIALOG_APPLY);
    XtAddCallback(shell, XmNpopupCallback, _popupCallback, this);
    Atom deleteAtom = XInternAtom(XtDisplay(shell), "WM_DELETE_WINDOW", False);
    XmAddWMProtocolCallback(shell, deleteAtom, _wmClose, this);
}

Dialog::~Dialog() {
    if (shell) XtDestroyWidget(shell);
    delete reply;
}

Widget Dialog::_button(DialogButtons button) const {
    switch (button) {
        case DIALOG_OK: return okButton;
        case DIALOG_CANCEL: return cancelButton;
        case DIALOG_HELP: return helpButton;
        case DIALOG_APPLY: return applyButton;
    }
    return nullptr;
}

void Dialog::setMessage(int id) { setMessage(pg->lookupString(id, 0)); }

void Dialog::setMessage(const char* message) { BOXsetMessage(box, message ? message : "", isSelection()); }

void Dialog::setReply(const char* value, int length) {
    if (!text) return;
    XtVaSetValues(text, XmNcolumns, (short)length, XmNmaxLength, length, NULL);
    XmTextSetString(text, (char*)(value ? value : ""));
}

void Dialog::setList(_Ilist* list) {
    if (!(flags & DIALOG_SELECTION)) return;
    std::vector<XmString> items;
    if (list) {
        char* name;
        void* data;
        ILISTstartSequence(list, 1);
        while (ILISTnextSequence(list, &name, &data)) items.push_back(XmStringCreateLocalized(name ? name : (char*)""));
    }
    XtVaSetValues(box, XmNlistItems, items.empty() ? nullptr : items.data(), XmNlistItemCount, (int)items.size(),
                  XmNmustMatch, items.empty() ? False : True, NULL);
    for (XmString s : items) XmStringFree(s);
    BOXboundList(XmSelectionBoxGetChild(box, XmDIALOG_LIST));
}

void Dialog::setButtonLabel(DialogButtons button, const char* label) {
    Widget w = _button(button);
    if (!w || !label) return;
    XmString s = XmStringCreateLocalized((char*)label);
    XtVaSetValues(w, XmNlabelString, s, NULL);
    XmStringFree(s);
}

void Dialog::setButtonLabel(DialogButtons button, int id) { setButtonLabel(button, pg->lookupString(id, 1)); }

void Dialog::selectAllText() {
    if (!text) return;
    char* value = XmTextGetString(text);
    XmTextSetSelection(text, 0, value ? (XmTextPosition)strlen(value) : 0, XtLastTimestampProcessed(pg->display));
    XtFree(value);
}

void Dialog::popup(int x, int y, DialogReplyProc proc, void* data) {
    replyCallback = proc;
    replyData = data;
    reply->button = 0;
    reply->match = 1;
    if (x < 0 || y < 0) {
        Window root, child;
        int winX, winY;
        unsigned int mask;
        XQueryPointer(pg->display, pg->rootWindow, &root, &child, &x, &y, &winX, &winY, &mask);
    }
    pointX_ = x;
    pointY_ = y;
    XtVaSetValues(shell, XmNx, (Position)x, XmNy, (Position)y, NULL);
    DialogKeepAbove(shell);
    if (text) XtVaSetValues(box, XmNinitialFocus, text, NULL);
    XtManageChild(box);
    flags |= kShown;
    XFlush(pg->display);
}

void Dialog::popdown() {
    XtUnmanageChild(box);
    flags &= ~kShown;
}

// Centres the shell on the point asked for, within the screen.
void Dialog::_popupCallback(Widget w, XtPointer dialog, XtPointer) {
    Dialog* self = (Dialog*)dialog;
    Dimension width = 0, height = 0, border = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, NULL);
    // The shell's border is on the screen too.
    int x = DialogPlace(self->pointX_, width + 2 * border, self->pg->screenWidth);
    int y = DialogPlace(self->pointY_, height + 2 * border, self->pg->screenHeight);
    XtVaSetValues(w, XmNx, (Position)x, XmNy, (Position)y, NULL);
}

void Dialog::_answer(int button, bool hide) {
    if (hide) popdown();
    reply->dialog = this;
    reply->button = button;
    // The reply callback may delete the dialog: what the help needs is kept first.
    std::string topic = button == DIALOG_HELP ? helpTopic_ : std::string();
    Pg* p = pg;
    if (replyCallback) replyCallback(reply, replyData);
    if (!topic.empty() && p) p->_requestHelp(topic.c_str());
}

void Dialog::setHelpTopic(const char* topic) { helpTopic_ = topic ? topic : ""; }

void Dialog::_selectionCallback(Widget, XtPointer dialog, XtPointer call) {
    Dialog* self = (Dialog*)dialog;
    if (!self->isShown()) return;
    XmSelectionBoxCallbackStruct* cbs = (XmSelectionBoxCallbackStruct*)call;
    _DialogReturnStruct* r = self->reply;
    r->dialog = self;
    r->text[0] = 0;
    r->match = 1;
    // The box's current value (the callback's own copy is not filled for every reason).
    XmString value = nullptr;
    XtVaGetValues(self->box, XmNtextString, &value, NULL);
    if (value) {
        char* plain = (char*)XmStringUnparse(value, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
        if (plain) {
            strncpy(r->text, plain, DIALOG_TEXT_MAX);
            r->text[DIALOG_TEXT_MAX] = 0;
            XtFree(plain);
        }
        XmStringFree(value);
    }
    switch (cbs ? cbs->reason : 0) {
        case XmCR_HELP: self->_answer(DIALOG_HELP, false); break;
        case XmCR_OK: self->_answer(DIALOG_OK, true); break;
        case XmCR_CANCEL: self->_answer(DIALOG_CANCEL, true); break;
        case XmCR_APPLY: self->_answer(DIALOG_APPLY, false); break;
        case XmCR_NO_MATCH:
            r->match = 0;
            self->_answer(DIALOG_OK, true);
            break;
        default: break;
    }
}

void Dialog::_messageCallback(Widget, XtPointer dialog, XtPointer call) {
    Dialog* self = (Dialog*)dialog;
    if (!self->isShown()) return;
    self->popdown();
    XmAnyCallbackStruct* cbs = (XmAnyCallbackStruct*)call;
    _DialogReturnStruct* r = self->reply;
    r->match = 1;
    r->text[0] = 0;
    int button = 0;
    switch (cbs ? cbs->reason : 0) {
        case XmCR_HELP: button = DIALOG_HELP; break;
        case XmCR_OK: button = DIALOG_OK; break;
        case XmCR_CANCEL: button = DIALOG_CANCEL; break;
        case XmCR_APPLY: button = DIALOG_APPLY; break;
        default: break;
    }
    self->_answer(button, false);
}

void Dialog::_applyCallback(Widget, XtPointer dialog, XtPointer) {
    Dialog* self = (Dialog*)dialog;
    if (!self->isShown()) return;
    self->popdown();
    self->reply->text[0] = 0;
    self->reply->match = 1;
    self->_answer(DIALOG_APPLY, false);
}

void Dialog::_wmClose(Widget, XtPointer dialog, XtPointer) {
    Dialog* self = (Dialog*)dialog;
    if (!self->isShown()) return;
    self->reply->text[0] = 0;
    self->reply->match = 1;
    self->_answer(DIALOG_CANCEL, true);
}

// ---- ready-made forms

DialogPrompt::DialogPrompt(Pg* p, const char* name, const char* title, DialogGenre genre, DialogMessageType type)
    : Dialog(p, name, title, DIALOG_MODAL, genre, (unsigned long)type, nullptr) {
    switch (type) {
        case DIALOG_OK_ONLY:
        case DIALOG_OK_HELP:
            setButtonLabel(DIALOG_OK, 5);
            setButtonLabel(DIALOG_HELP, 6);
            break;
        case DIALOG_CANCEL_ONLY: setButtonLabel(DIALOG_CANCEL, 2); break;
        case DIALOG_OK_CANCEL:
            setButtonLabel(DIALOG_OK, 1);
            setButtonLabel(DIALOG_CANCEL, 2);
            break;
        case DIALOG_OK_CANCEL_HELP:
            setButtonLabel(DIALOG_OK, 5);
            setButtonLabel(DIALOG_HELP, 6);
            setButtonLabel(DIALOG_CANCEL, 2);
            break;
        case DIALOG_YES_CANCEL:
            setButtonLabel(DIALOG_OK, 7);
            setButtonLabel(DIALOG_CANCEL, 2);
            break;
        default: break;
    }
}

DialogMessage::DialogMessage(Pg* p, const char* name, const char* title, DialogGenre genre, DialogMessageType type,
                             WinObj* parent)
    : Dialog(p, name, title, DIALOG_MODAL, genre, (unsigned long)type, parent) {
    switch (type) {
        case DIALOG_NO_BUTTONS:
            if (!isSelection()) XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_SEPARATOR));
            break;
        case DIALOG_OK_HELP:
            setButtonLabel(DIALOG_OK, 5);
            setButtonLabel(DIALOG_HELP, 6);
            break;
        case DIALOG_OK_CANCEL_HELP:
            setButtonLabel(DIALOG_OK, 5);
            setButtonLabel(DIALOG_HELP, 6);
            setButtonLabel(DIALOG_CANCEL, 2);
            break;
        case DIALOG_YES_CANCEL: setButtonLabel(DIALOG_OK, 7); break;
        default: break;
    }
}
