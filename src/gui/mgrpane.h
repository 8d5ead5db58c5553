// The paned window: a plain Motif bulletin board whose children the pane lays out itself in one row
// (horizontal) or one column (vertical), with a sash between each two of them that the user drags with the
// pointer to share the space between the two neighbours, within each child's minimum and maximum size.
//
// The layout runs whenever the board is resized and whenever a child is mapped or unmapped; a child that is
// mapped while the others fill the pane first makes room. The arithmetic lives in gui/panelayout.h.
//
// Decisions kept here:
// - Destroying the pane while its children live is safe: the destructor first takes the pane's destroy
//   callbacks and event handlers off the live children, so that their destruction with the board never
//   reaches the released records.
// - A sash drag polls the pointer with a short sleep between polls, so that it does not burn a processor
//   while the button is held; it still dispatches no events until the buttons are released.
// - The drag line is drawn by XOR with the black pixel XOR the white pixel, which inverts the pixels on
//   every screen depth (an XOR with 1 changes only the lowest bit of a true-colour pixel, which nobody sees).
// - The pane sizes its children itself (a child that makes room, the halving on a change of orientation,
//   the layout and the drag), without asking the bulletin board: a size request through the board is
//   refused, or resizes the board instead, whenever the board cannot change its own size.
// - No child is ever configured to a size below 1 pixel: a layout or drag size of 0 or less leaves that
//   size of the child as it is (see gui/panelayout.h for the drag limits).
#ifndef TAVORIN_GUI_MGRPANE_H
#define TAVORIN_GUI_MGRPANE_H

#include <X11/Intrinsic.h>

#include <vector>

#include "gui/mgr.h"
#include "gui/panelayout.h"

class Pg;

// One registered child. Records are never removed, so their indexes never shift.
struct _MgrPaneChild {
    Widget widget;  // null once the child widget is destroyed
    int minimum;    // along size a drag leaves at least; 0 or less: none
    int maximum;    // along size a drag leaves at most; 0 or less: none
};

// Orientations of a pane.
enum { MGRPANE_HORIZONTAL = 1, MGRPANE_VERTICAL = 2 };

class MgrPane : public Mgr {
  public:
    MgrPane(const char* name, Pg* pg, WinObj* parent, int orientation);
    ~MgrPane() override;

    void registerChild(WinObj* child) override;
    void setChildMin(WinObj* child, int size);
    void setChildMax(WinObj* child, int size);
    // Accepted and ignored: every child of a pane is resized by the pane.
    void setChildResizable(WinObj* child, char flag);
    void resetOrientation(int orientation);
    // Shared growth: when the board's along size changes, every child keeps its share of it (the user's
    // sashes included) instead of the last child taking the whole difference.
    void setProportional(bool on) { proportional = on; }

    std::vector<_MgrPaneChild> children;
    int orientation;
    bool proportional = false;
    int laidLength = 0;  // the board's along size at the last layout

    // The layout as on a resize of the board (also run by the event handler).
    void _layout();

  private:
    bool _vertical() const { return orientation == MGRPANE_VERTICAL; }
    bool _takesPart(const _MgrPaneChild& c) const;
    int _find(Widget w) const;
    // Along and across size of a widget, and its along position.
    int _along(Widget w) const;
    int _position(Widget w) const;
    void _margins(int* along, int* across) const;
    void _makeRoom(Widget mapped);
    void _drawSashes();
    void _drag(int d);
    void _clear();
    static void _MGRpaneHandleEvent(Widget w, XtPointer pane, XEvent* event, Boolean* goOn);
    static void _MGRpaneChildDestroyed(Widget w, XtPointer pane, XtPointer call);
};

#endif
