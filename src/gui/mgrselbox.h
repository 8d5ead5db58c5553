// The selection box: a Motif selection box used as a pick-one-name panel. It shows a list of names with a
// label above it, an optional text entry with its label (hidden until `manageText`), and OK and Cancel
// buttons. Its owner fills the list from an item list and hears of two things: the OK or Cancel button with
// the box's text, and a browse selection in the list with the item's text and 1-based position.
//
// Decisions kept here:
// - The button of `setButtonLabel` is chosen with this class's own enumeration, `MgrSelectionButton`
//   (Cancel 0, OK 1), so that a dialog's `DialogButtons` value, whose 1 and 2 mean other buttons, cannot be
//   passed by mistake (nor the other way round); a value other than Cancel means OK.
// - The text handed to a callback is valid until the next notification of either kind.
#ifndef TAVORIN_GUI_MGRSELBOX_H
#define TAVORIN_GUI_MGRSELBOX_H

#include <X11/Intrinsic.h>

#include "gui/mgr.h"

class Pg;
struct _Ilist;

// Notifications of a selection box. Kind 0: the OK or Cancel button, with the box's text and 1 for OK,
// 0 for Cancel. Kind 1: a browse selection in the list, with the item's text and 1-based position.
enum { MGRSEL_BUTTONS = 0, MGRSEL_BROWSE = 1 };

typedef void (*MgrSelectionProc)(Mgr* box, void* data, char* text, int value);

// The buttons `MgrSelection::setButtonLabel` relabels.
enum MgrSelectionButton { MGRSEL_CANCEL = 0, MGRSEL_OK = 1 };

class MgrSelection : public Mgr {
  public:
    MgrSelection(const char* name, Pg* pg, WinObj* parent);
    ~MgrSelection() override;

    // Kind MGRSEL_BUTTONS or MGRSEL_BROWSE; other kinds are ignored.
    void addCallback(int kind, MgrSelectionProc proc, void* data);
    // The list's items become the names of the item list, in order; a null list empties it.
    void setList(_Ilist* list);
    void setListLabel(const char* text);
    void setListLabel(int id);
    void setEntryText(const char* text);
    // The most characters the reader can put into the entry (the framework's field default until set).
    void setEntryMaxLength(int length);
    // The most bytes the reader can put into the entry, cut on a character boundary (CTLsetByteBound).
    void setEntryMaxBytes(int bytes);
    void setEntryLabel(const char* text);
    void setEntryLabel(int id);
    void setButtonLabel(MgrSelectionButton which, const char* text);
    void setButtonLabel(MgrSelectionButton which, int id);
    // Show or hide the text entry together with its label.
    void manageText();
    void unmanageText();
    void setListVisibleItemCount(int count);
    // Selects the item at the 1-based position and notifies as a user's browse selection does.
    void selectItem(int position);
    // Makes the item at the 1-based position the first visible one.
    void scrollToItem(int position);

    MgrSelectionProc buttonProc;
    void* buttonData;
    MgrSelectionProc browseProc;
    void* browseData;

  private:
    void _setString(const char* resource, const char* text);
    Widget _child(unsigned char which) const;
    static void _MGRselectionButton(Widget w, XtPointer box, XtPointer call);
    static void _MGRselectionBrowse(Widget w, XtPointer box, XtPointer call);
};

#endif
