// Display services: every display-bound step goes through the GUI half's hooks when the context has an
// application object, and does nothing (or reads the catalogue) when it has not.
#include "base/err.h"
#include "base/ilist.h"
#include "bkl/bkl.h"
#include "bkl/bklint.h"

namespace {

const _BklGuiHooks* _hooksFor(_BklContext* c) {
    if (!_BKLisLive(c) || !c->app) return nullptr;
    return BKLinqGuiHooks();
}

_BklGui gWidgetRecord;
_BklGui gWindowRecord;
_BklGui gInqRecord;

}  // namespace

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

void* _BKLbuildWinObj(_BklContext*, _BklGui*) {
    // Window objects are made by the GUI half on its own records; the core has none to build.
    return nullptr;
}

_BklGui* _BKLbuildGUI(_BklContext* c, void* widget) {
    if (!c) return nullptr;
    gWidgetRecord.display = nullptr;
    gWidgetRecord.appContext = nullptr;
    gWidgetRecord.widget = widget;
    return &gWidgetRecord;
}

_BklGui* _BKLbuildGUIFromWindow(_BklContext* c, void* window, void* widgetOfWindow) {
    if (!c) return nullptr;
    gWindowRecord.display = nullptr;
    gWindowRecord.appContext = nullptr;
    gWindowRecord.widget = window ? widgetOfWindow : nullptr;
    return &gWindowRecord;
}

_BklGui* BKLinqGUI(_BklContext* c) {
    if (!_hooksFor(c)) return nullptr;
    gInqRecord.display = nullptr;
    gInqRecord.appContext = nullptr;
    gInqRecord.widget = c->mainWindow ? c->mainWindow
                                      : (c->colWindows ? ILISTinqDataF(c->colWindows) : nullptr);
    return &gInqRecord;
}

int BKLloadToc(_BklContext*) { return -1; }
int BKLcreateLookupWindow(_BklContext*) { return -1; }
int BKLmapLookupWindow(_BklContext*) { return -1; }
int BKLunmapLookupWindow(_BklContext*) { return -1; }
int BKLcreateAnnotationWindow(_BklContext*) { return -1; }
int BKLmapAnnotationWindow(_BklContext*) { return -1; }
int BKLunmapAnnotationWindow(_BklContext*) { return -1; }
