// The list control over a Motif scrolled list.
#include "gui/ctllist.h"

#include <Xm/List.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/ilist.h"
#include "gui/fontset.h"
#include "gui/gui.h"

// Maps a caller's position onto 1..count. With 5 items: 0 gives 5, 3 gives 3, 7 gives 5 when
// clampBeyond is set and 0 otherwise, and -1 gives 0. With 0 items every position gives 0.
int _CTLlistPosition(int position, int count, bool clampBeyond) {
    if (count <= 0 || position < 0) return 0;
    if (position == 0) return count;
    if (position > count) return clampBeyond ? count : 0;
    return position;
}

namespace {

// Appends a name to an item list, sorted or not.
void _append(_Ilist* list, const char* name) {
    if (list->sorted)
        ILISTaddByFName(list, name, nullptr);
    else
        ILISTaddL(list, name, nullptr);
}

// A new copy (free()) of a compound string's text; an empty copy for a null string.
char* _copyText(XmString s) { return strdup(s ? _CTLextractString(s) : ""); }

}  // namespace

// XmCreateScrolledList puts the list inside a scrolled window. `list` keeps the list itself for
// every item call, and the scrolled window becomes the control's widget for placement. When the
// parent yields no widget, `list` stays null and every method below does nothing.
CtlList::CtlList(const char* name, Pg* p, WinObj* parent) : Ctl(p), list(nullptr) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Arg args[3];
    XtSetArg(args[0], XmNlistSizePolicy, XmCONSTANT);
    XtSetArg(args[1], XmNselectionPolicy, XmBROWSE_SELECT);
    XtSetArg(args[2], XmNvisibleItemCount, 6);
    list = XmCreateScrolledList(in, (char*)name, args, 3);
    FONTSETuse(list);
    XtManageChild(list);
    // The scrolled window is managed separately; managing only the list would leave its window,
    // and so the list, unmanaged.
    XtManageChild(XtParent(list));
    pg->registerForHelp(list);
    parent->registerChild(this);
    setWidget(XtParent(list));
}

// Removes the hooks that point at this object, so that a list widget outliving the control never
// calls _notify with a freed pointer.
CtlList::~CtlList() {
    if (list) {
        XtRemoveAllCallbacks(list, XmNdefaultActionCallback);
        XtRemoveAllCallbacks(list, XmNextendedSelectionCallback);
        XtRemoveAllCallbacks(list, XmNbrowseSelectionCallback);
    }
    function_[0] = function_[1] = nullptr;
    data_[0] = data_[1] = nullptr;
    list = nullptr;
}

// The toolkit hook is added only when the kind had no function before and a function is now given.
// Setting a kind again only swaps function and data. Kind 1 hooks both selection reasons because
// setMode decides which of them the widget reports.
void CtlList::addCallback(int kind, CtlCallback function, void* data) {
    if (kind != 0 && kind != 1) return;
    bool first = !function_[kind];
    function_[kind] = function;
    data_[kind] = data;
    if (!first || !function || !list) return;
    if (kind == 0) {
        XtAddCallback(list, XmNdefaultActionCallback, _notify, this);
    } else {
        XtAddCallback(list, XmNbrowseSelectionCallback, _notify, this);
        XtAddCallback(list, XmNextendedSelectionCallback, _notify, this);
    }
}

// One routine serves all three hooks; the callback reason picks the kind. The 1-based position
// travels as an integer inside a pointer.
void CtlList::_notify(Widget, XtPointer self, XtPointer call) {
    CtlList* control = (CtlList*)self;
    XmListCallbackStruct* cbs = (XmListCallbackStruct*)call;
    if (!cbs) return;
    int kind;
    if (cbs->reason == XmCR_BROWSE_SELECT || cbs->reason == XmCR_EXTENDED_SELECT)
        kind = 1;
    else if (cbs->reason == XmCR_DEFAULT_ACTION)
        kind = 0;
    else
        return;
    if (!control->function_[kind]) return;
    const char* text = _CTLextractString(cbs->item);
    control->function_[kind](control, control->data_[kind], (void*)(intptr_t)cbs->item_position, (void*)text);
}

// The table belongs to the widget and changes with the next edit of the list. A null table counts
// as 0 items whatever count was read.
int CtlList::_items(XmStringTable* items) {
    XmStringTable table = nullptr;
    int count = 0;
    if (list) XtVaGetValues(list, XmNitems, &table, XmNitemCount, &count, NULL);
    if (items) *items = table;
    return table ? count : 0;
}

void CtlList::setMode(int mode) {
    if (!list || (mode != 0 && mode != 1)) return;
    XtVaSetValues(list, XmNselectionPolicy, mode == 1 ? XmEXTENDED_SELECT : XmBROWSE_SELECT, NULL);
}

void CtlList::setVisibleItemCount(int count) {
    if (list) XtVaSetValues(list, XmNvisibleItemCount, count, NULL);
}

void CtlList::clear() {
    if (list) XmListDeleteAllItems(list);
}

// The item count sent is the number of strings actually built: the walk stops at `count` and
// yields fewer if the sequence ends early. The strings are freed right after, since the list keeps
// its own copies of items set this way.
void CtlList::setItems(_Ilist* items) {
    if (!list) return;
    int count = items ? items->count : 0;
    if (count <= 0) {
        clear();
        return;
    }
    std::vector<XmString> strings;
    strings.reserve((size_t)count);
    ILISTstartSequence(items, 1);
    char* name = nullptr;
    void* data = nullptr;
    while ((int)strings.size() < count && ILISTnextSequence(items, &name, &data))
        strings.push_back(XmStringCreateLocalized(name ? name : (char*)""));
    XtVaSetValues(list, XmNitemCount, (int)strings.size(), XmNitems, strings.data(), NULL);
    for (XmString s : strings) XmStringFree(s);
}

int CtlList::getNumItems() { return _items(nullptr); }

// Appends to `out` without clearing it first. Returns 1 even when the list is empty or has no
// widget.
int CtlList::getItems(_Ilist* out) {
    if (!out) return 0;
    XmStringTable items = nullptr;
    int count = _items(&items);
    for (int i = 0; i < count; i++) _append(out, _CTLextractString(items[i]));
    return 1;
}

// Unlike getPositionString, a position beyond the count gives null here, not the last item. The
// text lives in the shared extraction buffer. With 3 items, position 9 gives null here but the
// third item there.
const char* CtlList::getItem(int position) {
    XmStringTable items = nullptr;
    int at = _CTLlistPosition(position, _items(&items), false);
    return at ? _CTLextractString(items[at - 1]) : nullptr;
}

char* CtlList::getPositionString(int position) {
    XmStringTable items = nullptr;
    int at = _CTLlistPosition(position, _items(&items), true);
    return at ? _copyText(items[at - 1]) : nullptr;
}

// Positions outside 1..n are skipped. The toolkit's position array is freed with XtFree. The
// result is 1 whether or not anything was selected.
int CtlList::getSelectedItems(_Ilist* out) {
    if (!list || !out) return 0;
    int* positions = nullptr;
    int count = 0;
    if (XmListGetSelectedPos(list, &positions, &count)) {
        XmStringTable items = nullptr;
        int n = _items(&items);
        for (int i = 0; i < count; i++) {
            if (positions[i] < 1 || positions[i] > n) continue;
            char* copy = _copyText(items[positions[i] - 1]);
            if (copy) _append(out, copy);
            free(copy);
        }
        XtFree((char*)positions);
    }
    return 1;
}

// Only the first selected position counts, so in multiple mode the other selected items are
// ignored.
char* CtlList::getSelectedItem() {
    int at = getSelectedPosition();
    if (at < 1) return nullptr;
    XmStringTable items = nullptr;
    int n = _items(&items);
    return at <= n ? _copyText(items[at - 1]) : nullptr;
}

// Returns -1 both for no widget and for no selection.
int CtlList::getSelectedPosition() {
    if (!list) return -1;
    int* positions = nullptr;
    int count = 0;
    int at = -1;
    if (XmListGetSelectedPos(list, &positions, &count)) {
        if (count > 0) at = positions[0];
        XtFree((char*)positions);
    }
    return at;
}

// With no selection the result is still 1, with null and 0 given back. When the caller passes no
// array pointer, the array is freed here instead of handed over.
int CtlList::getSelectedPositions(int** positions, int* count) {
    if (positions) *positions = nullptr;
    if (count) *count = 0;
    if (!list) return 0;
    int* got = nullptr;
    int n = 0;
    if (!XmListGetSelectedPos(list, &got, &n)) {
        got = nullptr;
        n = 0;
    }
    if (positions)
        *positions = got;
    else
        XtFree((char*)got);
    if (count) *count = n;
    return 1;
}

void CtlList::unselectAll() {
    if (list) XmListDeselectAllItems(list);
}

// The position goes straight to the toolkit, where 1 is the first item and 0 appends after the
// last.
int CtlList::addItem(const char* text, int position) {
    if (!list) return 0;
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    XmListAddItemUnselected(list, s, position);
    XmStringFree(s);
    return 1;
}

int CtlList::deleteItem(int position) {
    if (!list) return 0;
    XmListDeletePos(list, position);
    return 1;
}

void CtlList::setItem(int position, const char* text) {
    if (!list) return;
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    XmListReplaceItemsPos(list, &s, 1, position);
    XmStringFree(s);
}

int CtlList::getMatchPositions(const char* text, int** positions, int* count) {
    if (positions) *positions = nullptr;
    if (count) *count = 0;
    if (!list) return 0;
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    int* got = nullptr;
    int n = 0;
    if (!XmListGetMatchPos(list, s, &got, &n)) {
        got = nullptr;
        n = 0;
    }
    XmStringFree(s);
    if (positions)
        *positions = got;
    else
        XtFree((char*)got);
    if (count) *count = n;
    return 1;
}

// XmListItemPos gives 0 for no match; mapping it to -1 gives the same "none" value as
// getSelectedPosition.
int CtlList::getMatchPosition(const char* text) {
    if (!list) return -1;
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    int at = XmListItemPos(list, s);
    XmStringFree(s);
    return at > 0 ? at : -1;
}

void CtlList::setTopPosition(int position) {
    if (list) XmListSetPos(list, position);
}

void CtlList::setBottomPosition(int position) {
    if (list) XmListSetBottomPos(list, position);
}

// False keeps the toolkit from calling the selection callbacks, so a selection made by the program
// never reaches the kind 1 function.
void CtlList::selectItem(int position) {
    if (list) XmListSelectPos(list, position, False);
}

void CtlList::deselectItem(int position) {
    if (list) XmListDeselectPos(list, position);
}
