// Layout managers: the base and the simple managers over Motif's form, form dialog, frame, main window, menu
// bar, radio box and row-column.
#include "gui/mgr.h"

#include <X11/IntrinsicP.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/MainW.h>
#include <Xm/Protocols.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <map>

#include "gui/fontset.h"
#include "gui/gui.h"

// ---- Mgr

Mgr::Mgr(Pg* p) : WinObj(p) {}

Mgr::~Mgr() {
    // Self-destroy is turned off before destroying the widget. Both pointers are then cleared, so
    // the calls below that check widget do nothing afterwards.
    if (widget) {
        setSelfDestroy(0);
        // Xt ignores this when the widget is already being destroyed (self-destroy deleting us).
        XtDestroyWidget(widget);
        widget = container = nullptr;
    }
}

Widget Mgr::_parentContainer(WinObj* parent) {
    if (!parent) return nullptr;
    // Children go into the parent's container when it has one, else into its widget.
    return parent->container ? parent->container : parent->widget;
}

Widget Mgr::_create(const char* name, WinObj* parent, Widget motifParent, MgrCreateProc create, ArgList args,
                    Cardinal count) {
    // Without a Motif parent no widget is made and the parent is not told of this object.
    if (!motifParent) return nullptr;
    Widget w = create(motifParent, (String)name, args, count);
    _finish(parent, w);
    return w;
}

Widget Mgr::_createClass(const char* name, WinObj* parent, Widget motifParent, WidgetClass widgetClass,
                         ArgList args, Cardinal count) {
    if (!motifParent) return nullptr;
    Widget w = XtCreateWidget(name, widgetClass, motifParent, args, count);
    _finish(parent, w);
    return w;
}

// container is cleared before registerChild, so a parent such as MgrMainwin takes this widget
// itself as the work area.
void Mgr::_finish(WinObj* parent, Widget w) {
    // The parent sees our widget, but not yet our child container.
    widget = w;
    container = nullptr;
    if (parent) parent->registerChild(this);
    setWidget(w);
}

void Mgr::setBorderWidth(int width) {
    if (widget) XtVaSetValues(widget, XmNborderWidth, (Dimension)width, NULL);
}

void Mgr::registerHelpChild(WinObj* child) {
    // Makes the child the menu bar's help entry, which Motif places at the right end of the bar.
    if (widget && child && child->widget) XtVaSetValues(widget, XmNmenuHelpWidget, child->widget, NULL);
}

void Mgr::remap() {
    // Unmanaging and managing again forces a new layout. It does nothing when the widget is not
    // managed, so an unmapped manager stays unmapped.
    if (!widget || !XtIsManaged(widget)) return;
    XtUnmanageChild(widget);
    XtManageChild(widget);
}

char Mgr::isMapped() { return widget && XtIsManaged(widget) ? 1 : 0; }

void Mgr::setFocus() {
    if (!widget) return;
    Widget shell = widget;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (shell) XtSetKeyboardFocus(shell, widget);
}

// ---- MgrForm

MgrForm::MgrForm(const char* name, Pg* p, WinObj* parent, int) : Mgr(p) {
    if (_create(name, parent, _parentContainer(parent), XmCreateForm, nullptr, 0))
        XtVaSetValues(widget, XmNborderWidth, (Dimension)0, NULL);
}

void MgrForm::setDefaultSpacing(int spacing) {
    if (widget) XtVaSetValues(widget, XmNhorizontalSpacing, spacing, XmNverticalSpacing, spacing, NULL);
}

void MgrForm::setResizable(WinObj* child, char flag) {
    // XmNresizable is a form constraint, so it is set on the child's widget, not on the form.
    if (widget && child && child->widget) XtVaSetValues(child->widget, XmNresizable, (Boolean)(flag != 0), NULL);
}

void MgrForm::setTraversal(char flag) {
    if (widget) XtVaSetValues(widget, XmNtraversalOn, (Boolean)(flag != 0), NULL);
}

namespace {

// Indices into kEdges: the order must match the table's rows.
enum { kTop, kBottom, kLeft, kRight };

struct EdgeNames {
    const char* attachment;
    const char* offset;
    const char* sister;
};

const EdgeNames kEdges[] = {
    {XmNtopAttachment, XmNtopOffset, XmNtopWidget},
    {XmNbottomAttachment, XmNbottomOffset, XmNbottomWidget},
    {XmNleftAttachment, XmNleftOffset, XmNleftWidget},
    {XmNrightAttachment, XmNrightOffset, XmNrightWidget},
};

}  // namespace

// One edge of a child: to the form when `sister` is null, else to the sister's widget.
void MgrForm::_attach(WinObj* child, WinObj* sister, int edge, int offset) {
    if (!widget || !child || !child->widget) return;
    const EdgeNames& e = kEdges[edge];
    Arg args[3];
    Cardinal n = 0;
    if (sister) {
        XtSetArg(args[n], (String)e.attachment, XmATTACH_WIDGET), n++;
        XtSetArg(args[n], (String)e.sister, sister->widget), n++;
    } else {
        XtSetArg(args[n], (String)e.attachment, XmATTACH_FORM), n++;
    }
    // A negative offset leaves the edge's offset as it was. For example, a top edge to a sister
    // with offset 5 fills all three args: attachment XmATTACH_WIDGET, topWidget and topOffset 5.
    if (offset >= 0) XtSetArg(args[n], (String)e.offset, offset), n++;
    XtSetValues(child->widget, args, n);
}

void MgrForm::attachTopToForm(WinObj* child, int offset) { _attach(child, nullptr, kTop, offset); }
void MgrForm::attachBottomToForm(WinObj* child, int offset) { _attach(child, nullptr, kBottom, offset); }
void MgrForm::attachLeftToForm(WinObj* child, int offset) { _attach(child, nullptr, kLeft, offset); }
void MgrForm::attachRightToForm(WinObj* child, int offset) { _attach(child, nullptr, kRight, offset); }

void MgrForm::attachTopToSister(WinObj* child, WinObj* sister, int offset) {
    // A sister without a widget is ignored instead of being attached as a null widget.
    if (sister && sister->widget) _attach(child, sister, kTop, offset);
}
void MgrForm::attachBottomToSister(WinObj* child, WinObj* sister, int offset) {
    if (sister && sister->widget) _attach(child, sister, kBottom, offset);
}
void MgrForm::attachLeftToSister(WinObj* child, WinObj* sister, int offset) {
    if (sister && sister->widget) _attach(child, sister, kLeft, offset);
}
void MgrForm::attachRightToSister(WinObj* child, WinObj* sister, int offset) {
    if (sister && sister->widget) _attach(child, sister, kRight, offset);
}

// ---- MgrDialog

namespace {

// The live dialogs by their form widget, for the Escape action.
std::map<Widget, MgrDialog*>& _dialogs() {
    static std::map<Widget, MgrDialog*> dialogs;
    return dialogs;
}

// The Escape action: the dialog the widget lies in closes.
void _escapeAction(Widget w, XEvent*, String*, Cardinal*) {
    // Walks up from the widget that got the key. The first registered form found is the dialog
    // that closes. The walk stops at the first shell, so a key in one dialog never closes a dialog
    // further out.
    for (Widget p = w; p; p = XtParent(p)) {
        auto it = _dialogs().find(p);
        if (it != _dialogs().end()) {
            it->second->escape();
            return;
        }
        if (XtIsShell(p)) return;
    }
}

// Binds Escape in every widget under w to the action, but for a bulletin board that has a Cancel of its own
// (a selection box): Motif's Escape presses that button. Gadgets have no translations: their manager's
// take their keys.
void _bindEscape(Widget w, XtTranslations table, bool top) {
    // Widgets already being destroyed are skipped, and so are gadgets, which XtIsWidget rejects.
    if (!w || !XtIsWidget(w) || w->core.being_destroyed) return;
    // top exempts the dialog's own form: an XmForm is a bulletin board, and its own Cancel must
    // not stop the binding.
    if (!top && XmIsBulletinBoard(w)) {
        Widget cancel = nullptr;
        XtVaGetValues(w, XmNcancelButton, &cancel, NULL);
        if (cancel) return;
    }
    // Overriding keeps the widget's other translations and replaces only its binding for this key.
    XtOverrideTranslations(w, table);
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, NULL);
    for (Cardinal i = 0; i < count; i++) _bindEscape(children[i], table, false);
}

}  // namespace

MgrDialog::MgrDialog(const char* name, Pg* p, WinObj* parent, char modal) : MgrForm(p) {
    // The parent's container, or its widget, is used when the parent has a widget; otherwise the
    // page's shell is used.
    Widget motifParent = parent && parent->widget ? _parentContainer(parent) : nullptr;
    if (!motifParent && p) motifParent = p->shell;
    Arg args[6];
    Cardinal n = 0;
    XtSetArg(args[n], XmNborderWidth, 2), n++;
    XtSetArg(args[n], XmNdialogStyle, modal ? XmDIALOG_PRIMARY_APPLICATION_MODAL : XmDIALOG_MODELESS), n++;
    XtSetArg(args[n], XmNmarginHeight, 5), n++;
    XtSetArg(args[n], XmNmarginWidth, 5), n++;
    // XmUNMAP: the window manager's close only hides the dialog, and the widgets stay.
    XtSetArg(args[n], XmNdeleteResponse, XmUNMAP), n++;
    XtSetArg(args[n], XmNtitle, p ? p->lookupString(29, 1) : ""), n++;
    _create(name, parent, motifParent, XmCreateFormDialog, args, n);
    if (widget) FONTSETlocaleTitle(XtParent(widget));
    if (widget) {
        // Registered by its form widget. The destroy callback drops the entry however the widget
        // goes.
        _dialogs()[widget] = this;
        XtAddCallback(widget, XmNdestroyCallback, [](Widget w, XtPointer, XtPointer) { _dialogs().erase(w); },
                      nullptr);
        // Bound at each showing, so that what was built since takes Escape too.
        XtAddCallback(XtParent(widget), XmNpopupCallback, _MGRdialogShown, this);
    }
}

MgrDialog::~MgrDialog() {
    // Entries are removed by pointer, so an entry whose widget outlives this object cannot reach
    // it.
    for (auto it = _dialogs().begin(); it != _dialogs().end();) {
        if (it->second == this)
            it = _dialogs().erase(it);
        else
            ++it;
    }
    if (!widget) return;
    Widget shell = XtParent(widget);
    // Destroying the dialog shell takes the form with it. The pointers are cleared, so ~Mgr does
    // not destroy the form a second time.
    if (!shell || !XmIsDialogShell(shell)) return;
    setSelfDestroy(0);
    XtDestroyWidget(shell);
    widget = container = nullptr;
}

void MgrDialog::setTitle(const char* title) {
    if (widget && XtParent(widget)) XtVaSetValues(XtParent(widget), XmNtitle, title ? title : "", NULL);
}

void MgrDialog::setDefaultButton(WinObj* button) {
    if (widget) XtVaSetValues(widget, XmNdefaultButton, button ? button->widget : nullptr, NULL);
}

void MgrDialog::setCloseCallback(CloseProc proc, void* data) {
    Widget shell = widget ? XtParent(widget) : nullptr;
    if (!shell) return;
    // The window manager protocol callback is added only when no proc was set and one is given.
    // Later calls just change proc and data.
    if (!closeProc && proc) {
        Atom deleteAtom = XInternAtom(XtDisplay(shell), "WM_DELETE_WINDOW", False);
        XmAddWMProtocolCallback(shell, deleteAtom, _MGRdialogClosed, this);
    }
    closeProc = proc;
    closeData = data;
}

void MgrDialog::_MGRdialogClosed(Widget, XtPointer dialog, XtPointer) {
    MgrDialog* self = (MgrDialog*)dialog;
    // With a null proc set, the protocol callback still fires but does nothing.
    if (self->closeProc) self->closeProc(self, self->closeData);
}

void MgrDialog::escape() {
    // The form is kept before calling the proc, since the proc may delete this object.
    Widget form = widget;
    if (!form) return;
    if (closeProc) closeProc(this, closeData);
    // The close callback may have deleted the dialog: taken down only when it still stands.
    auto it = _dialogs().find(form);
    // The dialog is unmapped only when the map still points its form at this object and the form
    // is not being destroyed.
    if (it != _dialogs().end() && it->second == this && !form->core.being_destroyed) unmap();
}

void MgrDialog::_MGRdialogShown(Widget, XtPointer dialog, XtPointer) {
    MgrDialog* self = (MgrDialog*)dialog;
    if (!self->widget) return;
    static XtTranslations table = nullptr;
    static XtAppContext registered = nullptr;
    XtAppContext app = XtWidgetToApplicationContext(self->widget);
    // The action is registered once for each application context. The parsed table is kept for the
    // process and reused at every showing.
    if (registered != app) {
        static XtActionsRec actions[] = {{(char*)"mgr-dialog-escape", _escapeAction}};
        XtAppAddActions(app, actions, XtNumber(actions));
        registered = app;
    }
    // osfCancel is Motif's virtual Cancel key, usually Escape.
    if (!table) table = XtParseTranslationTable("<Key>osfCancel: mgr-dialog-escape()");
    _bindEscape(self->widget, table, true);
}

// ---- MgrFrame

MgrFrame::MgrFrame(const char* name, Pg* p, WinObj* parent) : Mgr(p) {
    Arg args[1];
    XtSetArg(args[0], XmNborderWidth, 1);
    _create(name, parent, _parentContainer(parent), XmCreateFrame, args, 1);
}

// A frame keeps no record of its child.
void MgrFrame::registerChild(WinObj*) {}

// ---- Bars and boxes

namespace {

// Any direction other than MGR_VERTICAL gives a horizontal layout.
unsigned char _orientation(int direction) { return direction == MGR_VERTICAL ? XmVERTICAL : XmHORIZONTAL; }

void _setSpacing(Widget w, int spacing) {
    if (w) XtVaSetValues(w, XmNspacing, (Dimension)spacing, NULL);
}

}  // namespace

MgrMenubar::MgrMenubar(const char* name, Pg* p, WinObj* parent) : Mgr(p) {
    _create(name, parent, _parentContainer(parent), XmCreateMenuBar, nullptr, 0);
}

void MgrMenubar::setDefaultSpacing(int spacing) { _setSpacing(widget, spacing); }

MgrButtonbar::MgrButtonbar(const char* name, Pg* p, WinObj* parent) : Mgr(p) {
    Arg args[1];
    XtSetArg(args[0], XmNorientation, XmHORIZONTAL);
    // A plain horizontal row-column made from its widget class, unlike the menu bar and radio box,
    // which use Motif's convenience functions.
    _createClass(name, parent, _parentContainer(parent), xmRowColumnWidgetClass, args, 1);
}

void MgrButtonbar::setDefaultSpacing(int spacing) { _setSpacing(widget, spacing); }

MgrRadiobox::MgrRadiobox(const char* name, Pg* p, WinObj* parent, int direction) : Mgr(p) {
    Arg args[1];
    XtSetArg(args[0], XmNorientation, _orientation(direction));
    _create(name, parent, _parentContainer(parent), XmCreateRadioBox, args, 1);
}

void MgrRadiobox::setDefaultSpacing(int spacing) { _setSpacing(widget, spacing); }

MgrRowcol::MgrRowcol(const char* name, Pg* p, WinObj* parent, int direction) : Mgr(p) {
    Arg args[1];
    XtSetArg(args[0], XmNorientation, _orientation(direction));
    _create(name, parent, _parentContainer(parent), XmCreateRowColumn, args, 1);
}

void MgrRowcol::setDefaultSpacing(int spacing) { _setSpacing(widget, spacing); }

void MgrRowcol::setPacking(char flag) {
    // With flag set, children are packed in equal columns; with it zero (XmPACK_NONE), they keep
    // their own positions.
    if (widget) XtVaSetValues(widget, XmNpacking, flag ? XmPACK_COLUMN : XmPACK_NONE, NULL);
}

// ---- MgrMainwin

MgrMainwin::MgrMainwin(const char* name, Pg* p, WinObj* parent, int location)
    : Mgr(p), buttonbar(nullptr), menubar(nullptr), workArea(nullptr) {
    Arg args[2];
    XtSetArg(args[0], XmNshowSeparator, True);
    // Location 1 puts the command area above the work area; any other value puts it below.
    XtSetArg(args[1], XmNcommandWindowLocation, location == 1 ? XmCOMMAND_ABOVE_WORKSPACE : XmCOMMAND_BELOW_WORKSPACE);
    _create(name, parent, _parentContainer(parent), XmCreateMainWindow, args, 2);
}

void MgrMainwin::_setAreas() {
    if (!widget) return;
    // The button bar goes into the main window's command area. No scroll bars are given.
    XmMainWindowSetAreas(widget, menubar ? menubar->widget : nullptr, buttonbar ? buttonbar->widget : nullptr,
                         nullptr, nullptr, workArea);
}

void MgrMainwin::registerChild(WinObj* child) {
    if (!child) return;
    // Each registered child becomes the work area, replacing the one before; the last registered
    // wins.
    workArea = child->container ? child->container : child->widget;
    _setAreas();
}

MgrMenubar* MgrMainwin::getMenubar() {
    // Built on first use and kept, so later calls return the same bar. Null without a main window
    // widget.
    if (menubar || !widget) return menubar;
    // Building the bar registers it as a child, which would make it the work area.
    Widget work = workArea;
    menubar = new MgrMenubar("menubar", pg, this);
    // Restores the work area that the bar's own registration replaced.
    workArea = work;
    _setAreas();
    menubar->map();
    return menubar;
}

MgrButtonbar* MgrMainwin::getButtonbar() {
    if (buttonbar || !widget) return buttonbar;
    // The work area is saved for the same reason as in getMenubar.
    Widget work = workArea;
    buttonbar = new MgrButtonbar("buttonbar", pg, this);
    workArea = work;
    _setAreas();
    buttonbar->map();
    return buttonbar;
}
