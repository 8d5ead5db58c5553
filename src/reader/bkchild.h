// The embedded book window: a book window placed inside a widget of an embedding program, without a shell
// of its own. The embedding widget lays the menu bar, the pane and the bottom form out; when that widget is
// destroyed, the window's close callback is called as a window manager's close would call it.
#ifndef TAVORIN_READER_BKCHILD_H
#define TAVORIN_READER_BKCHILD_H

#include "reader/ftwin.h"

class BookChild : public Ftwin {
  public:
    BookChild(Pg* pg, WinObj* parent, Widget widget, char* name, char* title, FtwinCallback callback, long flags);
    ~BookChild() override;

    void _setLookupVisibility(char on) override;
    int init(long flags, char* definitions, char* privateDir, char* publicDir) override;

    Widget host;

  private:
    static void _handleDestroy(Widget w, XtPointer window, XtPointer call);
};

#endif
