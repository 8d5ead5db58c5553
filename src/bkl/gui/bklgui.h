// The toolkit's display-bound half: the hook table through which a context with a display reaches the GUI
// framework (application object, busy cursor, wait and error dialogs, resources, event loop).
//
// A program that makes contexts with a display calls BKLGUIinstallHooks once, before its first context; a
// program that never does (the request engine) links none of the display side.
//
// Decisions kept here:
// - The application object of BKLnewContext is built on its own display with the data directory as its
//   data directory (the toolkit's resource argument takes no further part).
// - startWait and endWait show the busy cursor on every mapped top-level window of the application object
//   (the application object's own startWait does nothing).
// - The wait dialog is popped up at the pointer with its message and the display is brought up to date
//   before the blocking work begins; it goes down afterwards.
#ifndef TAVORIN_BKL_GUI_BKLGUI_H
#define TAVORIN_BKL_GUI_BKLGUI_H

struct _BklContext;

void BKLGUIinstallHooks(void);

// The toolkit's help handler (application object's help callback, the context as data).
void _BKLhelpContextCallback(void* context, const char* appName, const char* topic);

#endif
