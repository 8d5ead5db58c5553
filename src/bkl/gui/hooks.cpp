// The hook table of the toolkit's display-bound half.
#include "bkl/gui/bklgui.h"

#include <new>
#include <string>

#include "base/err.h"
#include "bkl/bkl.h"
#include "bkl/gui/colwin.h"
#include "bkl/gui/histhelp.h"
#include "bkl/gui/menuitems.h"
#include "bkl/gui/printctx.h"
#include "bkl/gui/special.h"
#include "bkl/gui/viewmgmt.h"
#include "bkl/gui/views.h"
#include "gui/color.h"
#include "gui/dialog.h"
#include "gui/font.h"
#include "gui/gui.h"
#include "gui/win.h"

namespace {

Pg* _pg(void* app) { return (Pg*)app; }

// Kind 0 builds the application object from the command line and the data directory. Any other
// kind wraps a display and application context made elsewhere, with "mvt" and "Mvt" standing in
// for null names.
void* _newApp(int kind, int argc, char** argv, const char* a, const char* b, void* display, void* appContext,
              const char* dataDir) {
    if (kind == 0) {
        // The application object may end the process at once (no display): its report is then read from
        // the data directory's catalogues, which the context would only set up afterwards.
        ERRsetLookupFile(nullptr, nullptr);
        ERRsetMessageFile(nullptr, nullptr);
        // Pg is given a pointer to a local copy, so any change it makes to the count never reaches
        // the caller's argc.
        int count = argc;
        return new (std::nothrow) Pg("mvt", "Mvt", dataDir, &count, argv, 0);
    }
    return new (std::nothrow) Pg(b ? b : "mvt", a ? a : "Mvt", (Display*)display, (XtAppContext)appContext);
}

// Launched children are detached from this application, and its reap timer is removed, before the
// Pg is deleted. Otherwise the timer could fire on an application context that is gone.
void _destroyApp(void* app) {
    _BKLlaunchForgetApp(app);
    delete _pg(app);
}

// The flag narrows to char. Most callers pass 0.
const char* _lookupString(void* app, int number, int flag) { return _pg(app)->lookupString(number, (char)flag); }

void _nextEvents(void* app) { _pg(app)->nextEvent(); }

// This is the same event pass as _nextEvents, but with nextEvent's true argument.
void _pacedEvents(void* app) { _pg(app)->nextEvent(true); }

void _startWait(void* app) { WinBase::startWaitAll(_pg(app)); }

void _endWait(void* app) { WinBase::endWaitAll(_pg(app)); }

void _beep(void* app, int volume, int count) { _pg(app)->beep(volume, count); }

void _mainLoop(void* app) { _pg(app)->mainLoop(); }

// If no error dialog has been made, the text is dropped without a word.
void _showError(_BklContext* context, const char* text) {
    Dialog* dialog = (Dialog*)context->dialogs[BKL_DIALOG_ERROR];
    if (!dialog) return;
    dialog->setMessage(text);
    dialog->popup(-1, -1, nullptr, nullptr);
}

void _setResource(void* app, const char* name, intptr_t value) { _pg(app)->setResource(name, (int)value); }

void _reportSettings(void* app) { _pg(app)->reportResourceFaults(); }

// The first lookup only checks whether the resource is set at all. If it is unset, the caller's
// current value comes back unchanged; otherwise the integer form is read.
intptr_t _getResource(void* app, const char* name, intptr_t current) {
    char buf[64];
    if (!_pg(app)->getResource(name, buf, sizeof buf)) return current;
    return _pg(app)->getResource(name, (int*)nullptr);
}

double _pixelsPerPoint(void* app) { return _pg(app)->screenPixelsPerPoint; }

void _deleteWindow(void* window) {
    // A collection window's application menu records go before it.
    if (Bwin* collection = dynamic_cast<Bwin*>((WinObj*)window)) _BKLcleanupMenuItemList(collection);
    delete (WinObj*)window;
}

void _inqDisplay(void* app, void** display, void** appContext) {
    *display = _pg(app)->display;
    *appContext = _pg(app)->appContext;
}

void* _buildWinObj(void* app, void* widget) { return new (std::nothrow) WinObj(_pg(app), (Widget)widget); }

// The help callback carries the context, so a help request from the application object reaches
// _BKLhelpShow for this context. The result is -1 when either the colour or the font set could not
// be allocated. The context is watched in both cases, and _endContext copes with either pointer
// being null.
int _startContext(_BklContext* context, const char* dataDir) {
    Pg* pg = _pg(context->app);
    pg->setDataDir(dataDir);
    pg->setHelpCallback(_BKLhelpContextCallback, context);
    context->colors = new (std::nothrow) Pcolors(pg);
    context->fonts = new (std::nothrow) Pfonts(pg);
    _BKLwatchContext(context);
    return context->colors && context->fonts ? 0 : -1;
}

// Fonts before colours, both before the application object.
void _endContext(_BklContext* context) {
    // Its prints and exports still being written stop before their boxes' application goes.
    _BKLstopPendingJobs(context);
    // Watching stops before the font and colour sets are deleted.
    _BKLunwatchContext(context);
    delete (Pfonts*)context->fonts;
    delete (Pcolors*)context->colors;
    // The pointers are nulled, so the context no longer holds the deleted objects.
    context->fonts = context->colors = nullptr;
    // Once cleared, the application object no longer calls back into a context that has ended.
    _pg(context->app)->setHelpCallback(nullptr, nullptr);
}

// A nonzero show puts up splash 0; zero closes whatever box is up.
void _splash(void* app, int show) {
    if (show)
        _pg(app)->showSplash(0);
    else
        _pg(app)->closeBox();
}

// Only the wait, error and question kinds get a dialog; any other kind gives null. All three share
// the widget name "dialog" and differ in their icon and buttons.
void* _newDialog(void* app, int kind) {
    Pg* pg = _pg(app);
    switch (kind) {
        case BKL_DIALOG_WAIT:
            return new (std::nothrow) DialogMessage(pg, "dialog", nullptr, DIALOG_WORKING, DIALOG_NO_BUTTONS, nullptr);
        case BKL_DIALOG_ERROR:
            return new (std::nothrow) DialogMessage(pg, "dialog", nullptr, DIALOG_ERROR, DIALOG_OK_ONLY, nullptr);
        case BKL_DIALOG_QUESTION:
            return new (std::nothrow) DialogMessage(pg, "dialog", nullptr, DIALOG_QUESTION, DIALOG_OK_CANCEL_HELP, nullptr);
    }
    return nullptr;
}

void _destroyDialog(void* dialog) { delete (Dialog*)dialog; }

// A number of 0 takes the box down and flushes the display. Any other number is looked up as the
// message and pops the box up if it is hidden. A null dialog gives -1.
int _waitMessage(void* app, void* dialog, int number) {
    Dialog* d = (Dialog*)dialog;
    if (!d) return -1;
    if (!number) {
        if (d->isShown()) d->popdown();
        _pg(app)->flush();
        return 0;
    }
    d->setMessage(number);
    if (!d->isShown()) d->popup(-1, -1, nullptr, nullptr);
    // The work that follows blocks the event loop: show the box now (the sync brings its map and expose
    // events in first).
    XSync(_pg(app)->display, False);
    _pg(app)->nextEvent();
    return 0;
}

_BklView* _newView(_BklBook* book, const char* name, const char* title, const char* documentName, long root,
                   void* callback, void* clientData, long flags) {
    return BKLnewView(book, name, title, documentName, (unsigned long)root, (BklViewCallback)callback, clientData,
                      flags);
}

// Views destroyed through the hook always pass 0 as the second argument.
void _destroyView(_BklView* view) { _BKLdestroyView(view, 0); }

// The table is handed over by address, so it lives at namespace scope for the whole run.
_BklGuiHooks gHooks;

}  // namespace

void BKLGUIinstallHooks(void) {
    // The table is reset first, so any field not set below holds its default value rather than one
    // from an earlier installation.
    gHooks = _BklGuiHooks();
    gHooks.newApp = _newApp;
    gHooks.destroyApp = _destroyApp;
    gHooks.lookupString = _lookupString;
    gHooks.nextEvents = _nextEvents;
    gHooks.pacedEvents = _pacedEvents;
    gHooks.startWait = _startWait;
    gHooks.endWait = _endWait;
    gHooks.beep = _beep;
    gHooks.mainLoop = _mainLoop;
    gHooks.showError = _showError;
    gHooks.setResource = _setResource;
    gHooks.getResource = _getResource;
    gHooks.reportSettings = _reportSettings;
    gHooks.pixelsPerPoint = _pixelsPerPoint;
    gHooks.deleteWindow = _deleteWindow;
    gHooks.inqDisplay = _inqDisplay;
    gHooks.buildWinObj = _buildWinObj;
    gHooks.startContext = _startContext;
    gHooks.endContext = _endContext;
    gHooks.splash = _splash;
    gHooks.newDialog = _newDialog;
    gHooks.destroyDialog = _destroyDialog;
    gHooks.waitMessage = _waitMessage;
    gHooks.newView = _newView;
    // Library functions whose signatures already fit the table go in directly. The adapters above
    // only cast the untyped pointers.
    gHooks.setActiveView = BKLsetActiveView;
    gHooks.mapView = BKLmapView;
    gHooks.raiseAllViews = _BKLraiseAllViews;
    gHooks.redrawAllViewsEID = _BKLredrawAllViewsEID;
    gHooks.resetAllAwins = _BKLresetAllAwins;
    gHooks.closeAllExrefs = BKLcloseAllExrefs;
    gHooks.destroyView = _destroyView;
    gHooks.destroyTocView = _BKLdestroyTocView;
    gHooks.registerStandardHandlers = _BKLregisterStandardHandlers;
    gHooks.showLogWindow = _BKLshowLogWindow;
    gHooks.appendLogWindow = _BKLappendLogWindow;
    gHooks.addHistoryWindowItem = _BKLaddHistoryWindowItem;
    BKLsetGuiHooks(&gHooks);
}
