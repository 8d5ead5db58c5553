// Arithmetic of the paned window (`MgrPane`): where its children go along the pane, which child gives way
// when one more is mapped, where the sashes are drawn, which two children a press between them concerns and
// how far that sash may be dragged. Free of X, so that it can be checked without a server; the pane's
// widget code calls it.
//
// "Along" is the direction the children follow each other in (width for a horizontal pane, height for a
// vertical one); positions and sizes below are along that direction.
//
// Decisions kept here:
// - A press at a child's start or end coordinate (position, position + size) counts as on the child (no
//   drag), so that a drag always concerns two neighbours.
// - A drag never leaves either child smaller than 1 pixel, even when a minimum of 0 or less, or a large
//   maximum of the earlier child, would allow it: X has no windows of size 0 and a negative size wraps.
#ifndef TAVORIN_GUI_PANELAYOUT_H
#define TAVORIN_GUI_PANELAYOUT_H

// The default minimum of a child and the smallest size a child is given when it makes room.
#define MGRPANE_DEFAULT_MIN 50

// One child taking part in the layout.
struct MgrPaneSpan {
    int position;
    int size;
};

// Lays out `count` children of along sizes `sizes` on a pane of along size `length` with along margin
// `margin`: each child starts one margin after the end of the previous one; a child that would pass
// `length - margin` is cut to end there; when the children end before it, the last one grows to end there.
// A size of 0 or less in `out` means the space ran out: the child keeps its own size (it lies at or beyond
// the far margin, out of sight).
void MgrPaneLayout(int length, int margin, const int* sizes, int count, MgrPaneSpan* out);

// Sizes of `count` children scaled from a pane of along size `from` to one of `to` with along margin `margin`,
// so that each keeps its share of the room between the margins; every size stays at least 1. Nothing changes
// when either room is 0 or less.
void MgrPaneScale(int from, int to, int margin, int* sizes, int count);

// Room for a child that was just mapped. `total` is the sum over the children taking part of their size
// plus the margin; nothing is done unless it exceeds `length`. Of the mapped child and `other` (the first
// other child taking part, in record order), the larger one is set to the difference of the two sizes, at
// least the default minimum; when both are equal, the one of the lower record index is set to half its size,
// at least the default minimum. Returns 0 when nothing changes, 1 when the mapped child changes, 2 when the
// other does; *size receives the new size.
int MgrPaneMakeRoom(int total, int length, int mappedIndex, int mappedSize, int otherIndex, int otherSize,
                    int* size);

// The coordinate of the sash between two consecutive children: halfway from the end of the earlier to the
// start of the later (integer division towards zero). Its dark line is drawn one pixel before, its light line
// at the coordinate.
int MgrPaneSashAt(const MgrPaneSpan& earlier, const MgrPaneSpan& later);

// The two neighbours of a press at along coordinate `d`: *before = the last child ending before d, *after =
// the first child starting after d (indexes into `spans`, in record order). False, when d lies inside a child,
// before the first one or after the last one.
bool MgrPaneFindNeighbours(int d, const MgrPaneSpan* spans, int count, int* before, int* after);

// How far a sash may move (positive = towards the later child) given the sizes of the earlier and later
// child and their minimum and maximum (0 or less: none).
void MgrPaneDragLimits(int sizeBefore, int sizeAfter, int minBefore, int maxBefore, int minAfter, int maxAfter,
                       int* lower, int* upper);

// The pointer's along coordinate held within d + lower .. d + upper.
int MgrPaneClampDrag(int d, int pointer, int lower, int upper);

#endif
