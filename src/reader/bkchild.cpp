// The embedded book window. See bkchild.h.
#include "reader/bkchild.h"

#include <Xm/Xm.h>

#include "gui/mgr.h"

BookChild::BookChild(Pg* p, WinObj* parent, Widget w, char* name, char* title, FtwinCallback cb, long flags)
    : Ftwin(p, parent, w, name, title, cb, flags), host(w) {
    setSelfDestroy(0);
    if (host) XtAddCallback(host, XmNdestroyCallback, _handleDestroy, this);
}

BookChild::~BookChild() {
    if (host) XtRemoveCallback(host, XmNdestroyCallback, _handleDestroy, this);
    host = nullptr;
}

void BookChild::_handleDestroy(Widget w, XtPointer window, XtPointer) {
    BookChild* self = (BookChild*)window;
    XtRemoveCallback(w, XmNdestroyCallback, _handleDestroy, window);
    // The host's children went before it: nothing of this window's widget tree is left to destroy.
    self->host = nullptr;
    self->hostGone = true;
    self->widget = self->container = nullptr;
    if (self->closeCallback) self->closeCallback(self->closeData);
}

int BookChild::init(long flags, char* definitions, char* privateDir, char* publicDir) {
    bottomForm = new MgrForm("ftwin_bottom", WinObj::pg, this);
    int result = init_common(flags, definitions, privateDir, publicDir);
    _setLookupVisibility(lookupVisible);
    return result;
}

void BookChild::_setLookupVisibility(char on) {
    if (!bottomForm) return;
    if (on)
        bottomForm->map();
    else
        bottomForm->unmap();
    lookupVisible = on ? 1 : 0;
}
