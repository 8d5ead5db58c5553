// The bare frame window: a window object without a widget, standing for the reader's main window where no
// real one exists. It keeps only the application object and sends no messages.
#ifndef TAVORIN_READER_MVXWIN_H
#define TAVORIN_READER_MVXWIN_H

#include "gui/win.h"

class Pg;

// The window sends no messages: the type only gives the owner callback its signature.
enum MvxwinMsg { MVXWIN_NONE = 0 };

class Mvxwin;
typedef char (*MvxwinCallback)(Mvxwin* window, void* data, MvxwinMsg message, void* payload);

class Mvxwin : public WinObj {
  public:
    // Parent, callback, data and name are accepted and not kept.
    Mvxwin(Pg* pg, WinObj* parent, MvxwinCallback callback, void* data, char* name);
    ~Mvxwin() override;
};

#endif
