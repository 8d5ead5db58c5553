// The selection box: a Motif selection box with its Help and Apply buttons hidden, used to pick one name.
#include "gui/mgrselbox.h"

#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <vector>

#include "base/ilist.h"
#include "gui/boxtext.h"
#include "gui/ctltext.h"
#include "gui/fontset.h"
#include "gui/gui.h"

namespace {

// The text of the last notification; replaced by the next one.
char* gText;

// The compound string's text, in the module's buffer (the previous one is freed first); empty for a null
// string or one without text.
char* _text(XmString s) {
    // The previous notification's text is freed here, which is why a callback's text lasts only
    // until the next notification. XtFree accepts null.
    XtFree(gText);
    gText = nullptr;
    // The charset-text tags and XmOUTPUT_ALL take the text of every segment. The result may be
    // null.
    if (s) gText = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    // A callback therefore never receives a null text.
    if (!gText) gText = XtNewString("");
    return gText;
}

}  // namespace

MgrSelection::MgrSelection(const char* name, Pg* p, WinObj* parent)
    : Mgr(p), buttonProc(nullptr), buttonData(nullptr), browseProc(nullptr), browseData(nullptr) {
    Widget motifParent = _parentContainer(parent);
    // Without a Motif parent, widget stays null and every method below returns early.
    if (!motifParent) return;
    XmString ok = XmStringCreateLocalized((char*)p->lookupString(1, 1));
    XmString cancel = XmStringCreateLocalized((char*)p->lookupString(2, 1));
    Arg args[2];
    XtSetArg(args[0], XmNokLabelString, ok);
    XtSetArg(args[1], XmNcancelLabelString, cancel);
    Widget box = XmCreateSelectionBox(motifParent, (char*)name, args, 2);
    // Motif keeps its own copies of the label strings, so they can be freed straight away.
    XmStringFree(ok);
    XmStringFree(cancel);
    // Help, Apply, the entry and the entry's label are hidden. manageText brings back the last
    // two.
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_APPLY_BUTTON));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_SELECTION_LABEL));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
    // The entry is bounded like every field of the framework until its window gives its own bound.
    XtVaSetValues(XmSelectionBoxGetChild(box, XmDIALOG_TEXT), XmNmaxLength, CTL_FIELD_MAX, NULL);
    CTLtakePaste(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
    // The entry and the list show names the reader typed: through a font set in a multibyte locale.
    FONTSETuse(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
    FONTSETuse(XmSelectionBoxGetChild(box, XmDIALOG_LIST));
    // OK and Cancel share one handler, which tells them apart by the callback reason.
    XtAddCallback(box, XmNokCallback, _MGRselectionButton, this);
    XtAddCallback(box, XmNcancelCallback, _MGRselectionButton, this);
    XtAddCallback(XmSelectionBoxGetChild(box, XmDIALOG_LIST), XmNbrowseSelectionCallback, _MGRselectionBrowse, this);
    _finish(parent, box);
    // In a form (the dialogs hold their box in one) the box fills it, so that its list grows with the dialog.
    if (MgrForm* form = dynamic_cast<MgrForm*>(parent)) {
        form->attachTopToForm(this, 0);
        form->attachBottomToForm(this, 0);
        form->attachLeftToForm(this, 0);
        form->attachRightToForm(this, 0);
    }
}

MgrSelection::~MgrSelection() {
    // The procedures are cleared first, so a notification during teardown reaches nobody.
    buttonProc = browseProc = nullptr;
    if (widget) {
        XtRemoveCallback(widget, XmNokCallback, _MGRselectionButton, this);
        XtRemoveCallback(widget, XmNcancelCallback, _MGRselectionButton, this);
        // The browse callback is attached to the list child, not to the box, so it is removed from
        // there.
        XtRemoveCallback(_child(XmDIALOG_LIST), XmNbrowseSelectionCallback, _MGRselectionBrowse, this);
    }
}

Widget MgrSelection::_child(unsigned char which) const { return widget ? XmSelectionBoxGetChild(widget, which) : nullptr; }

// Each kind holds one procedure; a new one replaces the old. Nothing is stored before the box
// exists.
void MgrSelection::addCallback(int kind, MgrSelectionProc proc, void* data) {
    if (!widget) return;
    if (kind == MGRSEL_BUTTONS) {
        buttonProc = proc;
        buttonData = data;
    } else if (kind == MGRSEL_BROWSE) {
        browseProc = proc;
        browseData = data;
    }
}

void MgrSelection::_setString(const char* resource, const char* text) {
    if (!widget) return;
    // A null text becomes an empty compound string.
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    XtVaSetValues(widget, resource, s, NULL);
    XmStringFree(s);
}

void MgrSelection::setList(_Ilist* list) {
    if (!widget) return;
    std::vector<XmString> items;
    if (list) {
        char* name;
        void* data;
        ILISTstartSequence(list, 1);
        while (ILISTnextSequence(list, &name, &data)) items.push_back(XmStringCreateLocalized(name ? name : (char*)""));
    }
    // With no items a null array and a count of 0 empty the list.
    XtVaSetValues(widget, XmNlistItems, items.empty() ? nullptr : items.data(), XmNlistItemCount, (int)items.size(),
                  NULL);
    // The list has copied the items, so the local compound strings are freed.
    for (XmString s : items) XmStringFree(s);
    BOXboundList(_child(XmDIALOG_LIST));
}

void MgrSelection::setListLabel(const char* text) { _setString(XmNlistLabelString, text); }
void MgrSelection::setListLabel(int id) {
    if (widget) setListLabel(pg->lookupString(id, 1));
}

void MgrSelection::setEntryText(const char* text) { _setString(XmNtextString, text); }

void MgrSelection::setEntryLabel(const char* text) { _setString(XmNselectionLabelString, text); }
void MgrSelection::setEntryLabel(int id) {
    if (widget) setEntryLabel(pg->lookupString(id, 0));
}

void MgrSelection::setButtonLabel(MgrSelectionButton which, const char* text) {
    // For example, MGRSEL_OK or any value other than MGRSEL_CANCEL relabels the OK button.
    _setString(which != MGRSEL_CANCEL ? XmNokLabelString : XmNcancelLabelString, text);
}

void MgrSelection::setButtonLabel(MgrSelectionButton which, int id) {
    if (widget) setButtonLabel(which, pg->lookupString(id, 1));
}

void MgrSelection::setEntryMaxLength(int length) {
    if (widget) XtVaSetValues(_child(XmDIALOG_TEXT), XmNmaxLength, length, NULL);
}

void MgrSelection::setEntryMaxBytes(int bytes) {
    if (widget) CTLsetByteBound(_child(XmDIALOG_TEXT), bytes);
}

void MgrSelection::manageText() {
    if (!widget) return;
    XtManageChild(_child(XmDIALOG_TEXT));
    XtManageChild(_child(XmDIALOG_SELECTION_LABEL));
}

void MgrSelection::unmanageText() {
    if (!widget) return;
    XtUnmanageChild(_child(XmDIALOG_TEXT));
    XtUnmanageChild(_child(XmDIALOG_SELECTION_LABEL));
}

void MgrSelection::setListVisibleItemCount(int count) {
    if (widget) XtVaSetValues(widget, XmNlistVisibleItemCount, count, NULL);
}

void MgrSelection::selectItem(int position) {
    // With notify True the list runs its browse callback, so _MGRselectionBrowse reports the item
    // as if the reader picked it.
    if (widget) XmListSelectPos(_child(XmDIALOG_LIST), position, True);
}

void MgrSelection::scrollToItem(int position) {
    if (widget) XmListSetPos(_child(XmDIALOG_LIST), position);
}

void MgrSelection::_MGRselectionButton(Widget, XtPointer data, XtPointer call) {
    MgrSelection* box = (MgrSelection*)data;
    XmSelectionBoxCallbackStruct* cbs = (XmSelectionBoxCallbackStruct*)call;
    char* text = _text(cbs ? cbs->value : nullptr);
    // The value is 1 only for the OK reason. A missing call structure gives an empty text and 0.
    if (box->buttonProc) box->buttonProc(box, box->buttonData, text, cbs && cbs->reason == XmCR_OK ? 1 : 0);
}

void MgrSelection::_MGRselectionBrowse(Widget, XtPointer data, XtPointer call) {
    MgrSelection* box = (MgrSelection*)data;
    XmListCallbackStruct* cbs = (XmListCallbackStruct*)call;
    char* text = _text(cbs ? cbs->item : nullptr);
    // The position is Motif's 1-based item position, or 0 without a call structure.
    if (box->browseProc) box->browseProc(box, box->browseData, text, cbs ? cbs->item_position : 0);
}
