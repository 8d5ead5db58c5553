// The embedded book window: a book window placed inside a widget of an embedding program, without a shell
// of its own. A form as the embedding widget gets the menu bar at its top, the bottom form (lookup panel and
// button bar) at its bottom and the pane between them; any other widget lays them out itself. When that
// widget is destroyed, the window's close callback is called as a window manager's close would call it.
#ifndef TAVORIN_READER_BKCHILD_H
#define TAVORIN_READER_BKCHILD_H

#include "reader/ftwin.h"

class BookChild : public Ftwin {
  public:
    BookChild(Pg* pg, WinObj* parent, Widget widget, char* name, char* title, FtwinCallback callback, long flags);
    ~BookChild() override;

    void _setLookupVisibility(char on) override;
    // In a form as the host: the menu bar at the top, the bottom form at the bottom, the pane between,
    // under the menu bar only while it is shown (again after the menu bar is shown or taken off).
    void stackInHost();
    int init(long flags, char* definitions, char* privateDir, char* publicDir) override;

    Widget host;

  private:
    void _attachPaneBottom(Widget bottom);
    static void _handleDestroy(Widget w, XtPointer window, XtPointer call);
};

#endif
