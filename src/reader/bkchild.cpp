// The embedded book window. See bkchild.h.
#include "reader/bkchild.h"

#include <Xm/Form.h>
#include <Xm/Xm.h>

#include "gui/mgr.h"
#include "gui/mgrpane.h"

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
    stackInHost();
    _setLookupVisibility(lookupVisible);
    return result;
}

void BookChild::_setLookupVisibility(char on) {
    if (!bottomForm) return;
    Widget bottom = bottomForm->widget;
    if (on && bottom) {
        // Managed into a host already on the screen, the form would be placed at the size it has, 1 x 1
        // for one never laid out: realized first, it and its children take the sizes their contents ask
        // for. A host whose pane keeps its height then squeezes it as it takes it in: it asks for that
        // height again.
        if (XtIsRealized(XtParent(bottom)) && !XtIsRealized(bottom)) XtRealizeWidget(bottom);
        Dimension height = 0;
        XtVaGetValues(bottom, XmNheight, &height, NULL);
        _attachPaneBottom(bottom);
        bottomForm->map();
        Dimension now = 0;
        XtVaGetValues(bottom, XmNheight, &now, NULL);
        if (height > 1 && now != height) XtVaSetValues(bottom, XmNheight, height, NULL);
    } else if (!on) {
        _attachPaneBottom(nullptr);
        bottomForm->unmap();
    }
    lookupVisible = on ? 1 : 0;
}

namespace {

bool _inForm(Widget host, Widget child) { return host && child && XmIsForm(host) && XtParent(child) == host; }

}  // namespace

// A form as the host lays nothing out by itself: its children would all sit at its top left corner, the
// bottom form under the pane. The menu bar goes to the top, the bottom form to the bottom, the pane fills
// what is between, under the menu bar while it is shown. Other hosts lay the children out.
void BookChild::stackInHost() {
    Widget bar = menubar ? menubar->widget : nullptr;
    Widget bottom = bottomForm ? bottomForm->widget : nullptr;
    if (_inForm(host, bar))
        XtVaSetValues(bar, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                      XmATTACH_FORM, XmNbottomAttachment, XmATTACH_NONE, NULL);
    if (_inForm(host, bottom))
        XtVaSetValues(bottom, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                      XmNbottomAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_NONE, NULL);
    Widget panes = pane ? pane->widget : nullptr;
    if (!_inForm(host, panes)) return;
    XtVaSetValues(panes, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
    if (_inForm(host, bar) && XtIsManaged(bar))
        XtVaSetValues(panes, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, bar, NULL);
    else
        XtVaSetValues(panes, XmNtopAttachment, XmATTACH_FORM, NULL);
    _attachPaneBottom(bottom && XtIsManaged(bottom) ? bottom : nullptr);
}

// The pane's bottom edge: on the bottom form while it is shown, else on the host's edge.
void BookChild::_attachPaneBottom(Widget bottom) {
    Widget panes = pane ? pane->widget : nullptr;
    if (!_inForm(host, panes)) return;
    if (_inForm(host, bottom))
        XtVaSetValues(panes, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, bottom, NULL);
    else
        XtVaSetValues(panes, XmNbottomAttachment, XmATTACH_FORM, NULL);
}
