// Control base and the simple controls: label, push button, toggle button, separator and option menu.
#include "gui/ctl.h"

#include <X11/IntrinsicP.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleBG.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gui/color.h"
#include "gui/font.h"
#include "gui/fontset.h"
#include "gui/gui.h"

// ---- shared helpers

namespace {
// One buffer is shared by every extraction, and each call frees the previous result, so a returned
// string is only valid until the next getLabel, getCurrentString, getItemString or combo
// activation.
char* gExtracted;  // the buffer of the latest extraction
}

// The text segments of the compound string are converted and copied with strdup so that the
// toolkit's buffer can be released with XtFree; a null string, or a failed copy, gives "".
const char* _CTLextractString(XmString s) {
    free(gExtracted);
    gExtracted = nullptr;
    char* text = nullptr;
    if (s) text = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    gExtracted = strdup(text ? text : "");
    XtFree(text);
    return gExtracted ? gExtracted : "";
}

// Controls are created inside the parent's container when it has one, and otherwise inside its
// widget.
Widget _CTLparentWidget(WinObj* parent) {
    if (!parent) return nullptr;
    return parent->container ? parent->container : parent->widget;
}

// ---- Ctl

Ctl::Ctl(Pg* p) : WinObj(p) {}

Ctl::~Ctl() {
    setSelfDestroy(0);
    if (widget) XtDestroyWidget(widget);
    widget = container = nullptr;
}

// A gadget has no window of its own, so its colours are read from and set on its parent widget.
Widget Ctl::_colorWidget() {
    if (!widget) return nullptr;
    return XmIsGadget(widget) ? XtParent(widget) : widget;
}

// The font list is only set when it differs from the one already in place.
void Ctl::setFont(Pfont* font) {
    if (!widget || !font) return;
    XmFontList list = font->inqFontList();
    if (!list) return;
    XmFontList current = nullptr;
    XtVaGetValues(widget, XmNfontList, &current, NULL);
    if (current != list) XtVaSetValues(widget, XmNfontList, list, NULL);
}

void Ctl::setSensitivity(char on) {
    if (widget) XtSetSensitive(widget, on ? True : False);
}

void Ctl::setUserData(void* data) {
    if (widget) XtVaSetValues(widget, XmNuserData, (XtPointer)data, NULL);
}

void* Ctl::inqUserData() {
    if (!widget) return nullptr;
    XtPointer data = nullptr;
    XtVaGetValues(widget, XmNuserData, &data, NULL);
    return data;
}

// Keyboard focus is set within the nearest enclosing shell; without a shell nothing happens.
void Ctl::setFocus() {
    if (!widget) return;
    Widget shell = widget;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    if (shell) XtSetKeyboardFocus(shell, widget);
}

void Ctl::swapColors() {
    Widget w = _colorWidget();
    if (!w) return;
    Pixel fg = 0, bg = 0;
    XtVaGetValues(w, XmNforeground, &fg, XmNbackground, &bg, NULL);
    XtVaSetValues(w, XmNforeground, bg, XmNbackground, fg, NULL);
}

void Ctl::setForeground(Pcolor* color) {
    Widget w = _colorWidget();
    if (w && color) XtVaSetValues(w, XmNforeground, (Pixel)color->pixel, NULL);
}

void Ctl::setBackground(Pcolor* color) {
    Widget w = _colorWidget();
    if (w && color) XtVaSetValues(w, XmNbackground, (Pixel)color->pixel, NULL);
}

// ---- CtlLabel

CtlLabel::CtlLabel(Pg* p) : Ctl(p) {}

// isWidget chooses a real widget over a gadget; only a widget label can take the click handler of
// addCallback.
CtlLabel::CtlLabel(const char* name, Pg* p, WinObj* parent, char isWidget) : Ctl(p) {
    _create(name, isWidget ? xmLabelWidgetClass : xmLabelGadgetClass, parent);
}

// Nothing is created without a parent widget; the control then keeps no widget, and every other
// method does nothing.
void CtlLabel::_create(const char* name, WidgetClass widgetClass, WinObj* parent) {
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Widget w = XtVaCreateManagedWidget(name, widgetClass, in, NULL);
    pg->registerForHelp(w);
    parent->registerChild(this);
    setWidget(w);
}

// The press handler is removed only if addCallback installed it.
CtlLabel::~CtlLabel() {
    if (widget && handlerOn_) XtRemoveEventHandler(widget, ButtonPressMask, False, _press, this);
    handlerOn_ = false;
    labelFunction_ = nullptr;
}

// A null text shows an empty label. Setting the label type to string replaces any bitmap set by
// setBitmap.
void CtlLabel::setLabel(const char* text) {
    if (!widget) return;
    // A label may show a name the reader typed (a filter group's file): through a font set in a multibyte
    // locale.
    FONTSETuse(widget);
    XmString s = XmStringCreateLocalized((char*)(text ? text : ""));
    XtVaSetValues(widget, XmNlabelString, s, XmNlabelType, XmSTRING, NULL);
    XmStringFree(s);
}

void CtlLabel::setLabel(int id) { setLabel(pg->lookupString(id, 0)); }

// 1 aligns the label to the end, 2 centres it, and any other value aligns it to the beginning.
void CtlLabel::setAlignment(int alignment) {
    if (!widget) return;
    unsigned char a = alignment == 1 ? XmALIGNMENT_END : alignment == 2 ? XmALIGNMENT_CENTER : XmALIGNMENT_BEGINNING;
    XtVaSetValues(widget, XmNalignment, a, NULL);
}

const char* CtlLabel::getLabel() {
    if (!widget) return nullptr;
    XmString s = nullptr;
    // Motif returns a copy of the label string, which is freed here after its text is copied into
    // the shared buffer.
    XtVaGetValues(widget, XmNlabelString, &s, NULL);
    const char* text = _CTLextractString(s);
    XmStringFree(s);
    return text;
}

void CtlLabel::setBitmap(const char* name) {
    Display* d = pg->display;
    // The colours default to black on white and are taken from the parent widget when there is
    // one.
    Pixel fg = BlackPixel(d, pg->screenNumber), bg = WhitePixel(d, pg->screenNumber);
    if (widget) XtVaGetValues(XtParent(widget), XmNforeground, &fg, XmNbackground, &bg, NULL);
    _PgPixmap* entry = nullptr;
    if (!pg->cacheBitmap(name, nullptr, &entry, fg, bg) || !entry) return;
    // The insensitive look is only made for a pixmap of screen depth: either a pixmap separate
    // from the bitmap, or any pixmap on a 1-bit screen. It is made once per cache entry and kept
    // there for every label using the same bitmap.
    bool screenDepth = entry->pixmap && (entry->pixmap != entry->bitmap || pg->depth == 1);
    if (screenDepth && !entry->insensitive) {
        // A copy with every other pixel in the background colour: the label's look when insensitive.
        unsigned w = (unsigned)entry->width, h = (unsigned)entry->height;
        Pixmap grey = XCreatePixmap(d, pg->rootWindow, w, h, (unsigned)pg->depth);
        GC gc = pg->gc;
        XCopyArea(d, entry->pixmap, grey, gc, 0, 0, w, h, 0, 0);
        static const char kChecker[] = {0x05, 0x0A, 0x05, 0x0A};
        Pixmap stipple = XCreateBitmapFromData(d, pg->rootWindow, kChecker, 4, 4);
        XSetForeground(d, gc, bg);
        XSetStipple(d, gc, stipple);
        XSetFillStyle(d, gc, FillStippled);
        XFillRectangle(d, grey, gc, 0, 0, w, h);
        // The application's shared GC is put back to solid fill after drawing with the stipple.
        XSetFillStyle(d, gc, FillSolid);
        XFreePixmap(d, stipple);
        entry->insensitive = grey;
    }
    // Without an insensitive copy, the label uses the same pixmap when insensitive.
    if (widget)
        XtVaSetValues(widget, XmNlabelType, XmPIXMAP, XmNlabelPixmap, entry->pixmap, XmNlabelInsensitivePixmap,
                      entry->insensitive ? entry->insensitive : entry->pixmap, NULL);
}

// Only kind 0 is accepted; a later call replaces the function and data, while the handler is
// installed once.
void CtlLabel::addCallback(int kind, CtlCallback function, void* data) {
    if (kind != 0) return;
    labelFunction_ = function;
    labelData_ = data;
    // Event handlers belong to widgets: a gadget label takes none.
    if (widget && !handlerOn_ && XtIsWidget(widget)) {
        XtAddEventHandler(widget, ButtonPressMask, False, _press, this);
        handlerOn_ = true;
    }
}

void CtlLabel::_press(Widget, XtPointer self, XEvent* event, Boolean*) {
    // A notch of the mouse wheel (buttons 4 and up) is no click.
    if (event && event->type == ButtonPress && event->xbutton.button > 3) return;
    CtlLabel* label = (CtlLabel*)self;
    // A click passes (void*)1 as the value, the same value a push button's activation passes.
    if (label->labelFunction_) label->labelFunction_(label, label->labelData_, (void*)1, nullptr);
}

// ---- CtlPushButton

CtlPushButton::CtlPushButton(const char* name, Pg* p, WinObj* parent, char isWidget) : CtlLabel(p) {
    _create(name, isWidget ? xmPushButtonWidgetClass : xmPushButtonGadgetClass, parent);
}

CtlPushButton::~CtlPushButton() {
    // The activate callbacks are removed here because the widget itself is destroyed later, by the
    // Ctl destructor.
    if (widget) XtRemoveAllCallbacks(widget, XmNactivateCallback);
    function_ = nullptr;
    data_ = nullptr;
}

void CtlPushButton::addCallback(int kind, CtlCallback function, void* data) {
    if (kind != 0) return;
    bool first = !function_;
    function_ = function;
    data_ = data;
    // The toolkit callback is added only the first time a function is given; later calls replace
    // the function and data it reads.
    if (first && function_ && widget) XtAddCallback(widget, XmNactivateCallback, _activate, this);
}

void CtlPushButton::_activate(Widget, XtPointer self, XtPointer) {
    CtlPushButton* button = (CtlPushButton*)self;
    if (button->function_) button->function_(button, button->data_, (void*)1, nullptr);
}

void CtlPushButton::setAsDefault(char on) {
    if (widget) XtVaSetValues(widget, XmNshowAsDefault, (Dimension)(on ? 1 : 0), NULL);
}

// ---- CtlToggleButton

CtlToggleButton::CtlToggleButton(const char* name, Pg* p, WinObj* parent) : CtlLabel(p) {
    // A toggle button is always created as a gadget.
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Widget w = XmCreateToggleButtonGadget(in, (char*)name, nullptr, 0);
    XtManageChild(w);
    pg->registerForHelp(w);
    parent->registerChild(this);
    setWidget(w);
}

CtlToggleButton::~CtlToggleButton() {
    if (widget) XtRemoveAllCallbacks(widget, XmNvalueChangedCallback);
    function_ = nullptr;
    data_ = nullptr;
}

void CtlToggleButton::addCallback(int kind, CtlCallback function, void* data) {
    if (kind != 0) return;
    bool first = !function_;
    function_ = function;
    data_ = data;
    if (first && function_ && widget) XtAddCallback(widget, XmNvalueChangedCallback, _changed, this);
}

void CtlToggleButton::_changed(Widget, XtPointer self, XtPointer) {
    CtlToggleButton* toggle = (CtlToggleButton*)self;
    // The value passed is the toggle's new state, 0 or 1.
    if (toggle->function_) toggle->function_(toggle, toggle->data_, (void*)(intptr_t)toggle->getState(), nullptr);
}

void CtlToggleButton::setState(char on) {
    // The last argument, False, asks for no notification, so setting the state does not call the
    // value-changed function.
    if (widget) XmToggleButtonGadgetSetState(widget, on ? True : False, False);
}

char CtlToggleButton::getState() { return widget ? (char)(XmToggleButtonGadgetGetState(widget) ? 1 : 0) : 0; }

// ---- CtlSeparator

CtlSeparator::CtlSeparator(const char* name, Pg* p, WinObj* parent, int direction) : Ctl(p) {
    // Direction 1 makes a vertical separator and any other value a horizontal one; separators are
    // not registered for help.
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    Widget w = XtVaCreateManagedWidget(name, xmSeparatorGadgetClass, in, XmNorientation,
                                       direction == 1 ? XmVERTICAL : XmHORIZONTAL, NULL);
    parent->registerChild(this);
    setWidget(w);
}

// ---- CtlCombo

CtlCombo::CtlCombo(const char* name, Pg* p, WinObj* parent)
    : Ctl(p), pulldown(nullptr), function(nullptr), data(nullptr), count(0), items(nullptr) {
    // The destroy callback clears the pulldown and item pointers if the pulldown is destroyed
    // before this object. The option menu's own label is unmanaged, so only its button shows.
    Widget in = _CTLparentWidget(parent);
    if (!in) return;
    pulldown = XmCreatePulldownMenu(in, (char*)"combo_menu", nullptr, 0);
    XtAddCallback(pulldown, XmNdestroyCallback, _pulldownDestroyed, this);
    Arg args[1];
    XtSetArg(args[0], XmNsubMenuId, pulldown);
    Widget option = XmCreateOptionMenu(in, (char*)name, args, 1);
    Widget label = XmOptionLabelGadget(option);
    if (label) XtUnmanageChild(label);
    XtManageChild(option);
    parent->registerChild(this);
    setWidget(option);
}

CtlCombo::~CtlCombo() {
    function = nullptr;
    data = nullptr;
    free(items);
    items = nullptr;
    count = 0;
    if (pulldown) {
        // The destroy callback is removed first so that destroying the pulldown does not call back
        // into this object.
        XtRemoveCallback(pulldown, XmNdestroyCallback, _pulldownDestroyed, this);
        XtDestroyWidget(pulldown);
        pulldown = nullptr;
    }
}

void CtlCombo::_pulldownDestroyed(Widget, XtPointer self, XtPointer) {
    CtlCombo* combo = (CtlCombo*)self;
    combo->pulldown = nullptr;
    // The item widgets are destroyed with their pulldown, so only the array that points to them is
    // freed.
    free(combo->items);
    combo->items = nullptr;
    combo->count = 0;
}

void CtlCombo::addCallback(int kind, CtlCallback f, void* d) {
    if (kind != 0) return;
    function = f;
    data = d;
}

void CtlCombo::addItem(const char* label, void* itemData) {
    if (!pulldown) return;
    // The array grows by one entry per item; if realloc fails, no item is added and the old array
    // stays.
    Widget* grown = (Widget*)realloc(items, sizeof(Widget) * (size_t)(count + 1));
    if (!grown) return;
    items = grown;
    XmString s = XmStringCreateLocalized((char*)(label ? label : ""));
    Widget item = XtVaCreateManagedWidget("combo_item", xmPushButtonGadgetClass, pulldown, XmNlabelString, s,
                                          XmNuserData, (XtPointer)itemData, NULL);
    XmStringFree(s);
    XtAddCallback(item, XmNactivateCallback, _activate, this);
    items[count++] = item;
}

void CtlCombo::addItem(int id, void* itemData) { addItem(pg->lookupString(id, 0), itemData); }

void CtlCombo::_activate(Widget w, XtPointer self, XtPointer) {
    CtlCombo* combo = (CtlCombo*)self;
    XtPointer itemData = nullptr;
    XmString s = nullptr;
    // The item's data comes from its XmNuserData, set in addItem; the label text passed to the
    // function lives in the shared extraction buffer.
    XtVaGetValues(w, XmNuserData, &itemData, XmNlabelString, &s, NULL);
    const char* text = s ? _CTLextractString(s) : nullptr;
    XmStringFree(s);
    if (combo->function) combo->function(combo, combo->data, (void*)text, itemData);
}

void CtlCombo::setOption(int index) {
    // An index outside the items is ignored.
    if (!widget || index < 0 || index >= count) return;
    XtVaSetValues(widget, XmNmenuHistory, items[index], NULL);
}

void CtlCombo::reset() {
    // The pulldown is kept, so items can be added again after a reset; the menu history is cleared
    // so it does not point to a destroyed item.
    for (int i = 0; i < count; i++) XtDestroyWidget(items[i]);
    if (widget) XtVaSetValues(widget, XmNmenuHistory, (Widget) nullptr, NULL);
    free(items);
    items = nullptr;
    count = 0;
}

const char* CtlCombo::getCurrentString() {
    if (!widget) return nullptr;
    // The text comes from the option menu's cascade button, which shows the item last chosen or
    // set with setOption.
    Widget cascade = XmOptionButtonGadget(widget);
    if (!cascade) return nullptr;
    XmString s = nullptr;
    XtVaGetValues(cascade, XmNlabelString, &s, NULL);
    const char* text = _CTLextractString(s);
    XmStringFree(s);
    return text;
}

const char* CtlCombo::getItemString(int index) {
    // An index outside the items gives null; the text is only valid until the next extraction.
    if (index < 0 || index >= count) return nullptr;
    XmString s = nullptr;
    XtVaGetValues(items[index], XmNlabelString, &s, NULL);
    const char* text = _CTLextractString(s);
    XmStringFree(s);
    return text;
}
