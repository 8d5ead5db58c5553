// Display services: every display-bound step goes through the GUI half's hooks when the context has an
// application object, and does nothing (or reads the catalogue) when it has not.
#include "base/err.h"
#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"

namespace {

// Returns the GUI hooks only for a live context that has an application object, otherwise nullptr,
// so every caller below quietly does nothing without a display.
const _BklGuiHooks* _hooksFor(_BklContext* c) {
    if (!_BKLisLive(c) || !c->app) return nullptr;
    return BKLinqGuiHooks();
}

// Each builder fills one static record and returns its address, so a later call of the same
// builder overwrites what an earlier caller still holds.
_BklGui gWidgetRecord;
_BklGui gWindowRecord;
_BklGui gInqRecord;

}  // namespace

// Without hooks the number is read from the message catalogue through ERRmessage, and the caller
// gets whatever text pointer that leaves, possibly null.
const char* BKLlookupString(_BklContext* c, int number, int flag) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->lookupString) return h->lookupString(c->app, number, flag);
    char* text = nullptr;
    ERRmessage(nullptr, number, &text, nullptr);
    return text;
}

void BKLnextEvents(_BklContext* c) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->nextEvents) h->nextEvents(c->app);
}

void _BKLpacedEvents(_BklContext* c) {
    const _BklGuiHooks* h = _hooksFor(c);
    // pacedEvents is preferred; a GUI that sets only nextEvents still gets its events pumped.
    if (h && h->pacedEvents) {
        h->pacedEvents(c->app);
    } else if (h && h->nextEvents) {
        h->nextEvents(c->app);
    }
}

void BKLstartWait(_BklContext* c) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->startWait) h->startWait(c->app);
}

void BKLendWait(_BklContext* c) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->endWait) h->endWait(c->app);
}

void BKLbeep(_BklContext* c, int a, int b) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->beep) h->beep(c->app, a, b);
}

void BKLmainLoop(_BklContext* c) {
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->mainLoop) h->mainLoop(c->app);
}

void* _BKLbuildWinObj(_BklContext* c, _BklGui* gui) {
    const _BklGuiHooks* h = _hooksFor(c);
    return h && h->buildWinObj && gui ? h->buildWinObj(c->app, gui->widget) : nullptr;
}

static _BklGui* _fill(_BklContext* c, _BklGui* record, void* widget) {
    // Display and appContext are cleared first, so without an inqDisplay hook the record carries
    // only the widget.
    record->display = nullptr;
    record->appContext = nullptr;
    record->widget = widget;
    const _BklGuiHooks* h = _hooksFor(c);
    if (h && h->inqDisplay) h->inqDisplay(c->app, &record->display, &record->appContext);
    return record;
}

_BklGui* _BKLbuildGUI(_BklContext* c, void* widget) { return c ? _fill(c, &gWidgetRecord, widget) : nullptr; }

_BklGui* _BKLbuildGUIFromWindow(_BklContext* c, void* window, void* widgetOfWindow) {
    // A null window gives a null widget even when widgetOfWindow is set.
    return c ? _fill(c, &gWindowRecord, window ? widgetOfWindow : nullptr) : nullptr;
}

_BklGui* BKLinqGUI(_BklContext* c) {
    if (!_hooksFor(c)) return nullptr;
    // The main window is used first, else the first collection window in the list, else a null
    // widget.
    return _fill(c, &gInqRecord, c->mainWindow ? c->mainWindow : (c->colWindows ? ILISTinqDataF(c->colWindows) : nullptr));
}

// The lookup and annotation window calls here do nothing and always return -1.
int BKLloadToc(_BklContext*) { return -1; }
int BKLcreateLookupWindow(_BklContext*) { return -1; }
int BKLmapLookupWindow(_BklContext*) { return -1; }
int BKLunmapLookupWindow(_BklContext*) { return -1; }
int BKLcreateAnnotationWindow(_BklContext*) { return -1; }
int BKLmapAnnotationWindow(_BklContext*) { return -1; }
int BKLunmapAnnotationWindow(_BklContext*) { return -1; }
