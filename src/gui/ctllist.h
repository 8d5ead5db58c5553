// The list control: a Motif scrolled list of texts whose items count from 1 (0 meaning the last item where an
// operation says so). Whole contents are exchanged with item lists (`_Ilist`). Two kinds of user action are
// reported, both as function(list, data, position, text) with the 1-based position and the item's text from
// the shared extraction (valid until the next extraction by any control):
//   kind 0  default action (double click, Return)
//   kind 1  browse or extended selection
// Selection modes: 0 single (browse), 1 multiple (extended).
//
// Copies handed to the caller (`getPositionString`, `getSelectedItem`) are freed with free(); the position
// arrays of `getSelectedPositions` and `getMatchPositions` come from the toolkit and are freed with XtFree.
#ifndef TAVORIN_GUI_CTLLIST_H
#define TAVORIN_GUI_CTLLIST_H

#include "gui/ctl.h"

struct _Ilist;

// The 1-based position that a list position names among `count` items, or 0 for none: 0 names the last
// item; a negative position names none; a position beyond the count names none, or the last item when
// `clampBeyond` is true. An empty list has none.
int _CTLlistPosition(int position, int count, bool clampBeyond);

class CtlList : public Ctl {
  public:
    CtlList(const char* name, Pg* pg, WinObj* parent);
    ~CtlList() override;

    void addCallback(int kind, CtlCallback function, void* data);
    void setMode(int mode);
    void setVisibleItemCount(int count);
    void clear();
    void setItems(_Ilist* list);
    int getNumItems();
    int getItems(_Ilist* list);
    const char* getItem(int position);
    char* getPositionString(int position);
    int getSelectedItems(_Ilist* list);
    char* getSelectedItem();
    int getSelectedPosition();
    int getSelectedPositions(int** positions, int* count);
    void unselectAll();
    int addItem(const char* text, int position);
    int deleteItem(int position);
    void setItem(int position, const char* text);
    int getMatchPositions(const char* text, int** positions, int* count);
    int getMatchPosition(const char* text);
    void setTopPosition(int position);
    void setBottomPosition(int position);
    void selectItem(int position);
    void deselectItem(int position);

    Widget list;

  private:
    static void _notify(Widget w, XtPointer self, XtPointer call);
    // The items and their number, as the widget holds them (not copies).
    int _items(XmStringTable* items);
    CtlCallback function_[2] = {nullptr, nullptr};
    void* data_[2] = {nullptr, nullptr};
};

#endif
