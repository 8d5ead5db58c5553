// Collection and main windows: the reader's top level. Collection windows (Bwin) list collections and
// books and open them; an optional frame window parents every other top-level window; the context's three
// message dialogs; the message-log window; quitting.
//
// Decisions kept here:
// - _BKLnewColWin takes (context, out, database path, name, title, map), and BKLcreateMainWindow calls it
//   in that order.
// - The collection window's "other event" message (the library window's query-text message) reaches
//   application callback kind 13 with (window, message payload 2, message payload 3).
// - In multiple-window mode BKLcreateMainWindow makes a further collection window on every call; otherwise
//   only when there is none.
// - The frame window's information dialog takes the slot of the context's wait dialog. The frame's dialogs
//   are parented by the frame when it has a widget, else by the application shell (the bare frame has none).
// - The quit question pops up centred on the screen.
// - BKLcreateMainWindow adds no quit callback for a null function (the callback list would otherwise take
//   every quit and the reader could never end).
// - A collection window's menu item records are freed when the window is closed, and when the context
//   deletes it (the GUI half's window deletion frees them for every collection window).
#ifndef TAVORIN_BKL_GUI_COLWIN_H
#define TAVORIN_BKL_GUI_COLWIN_H

#include "bkl/bkl.h"
#include "reader/bwin.h"

class Bwin;

int BKLcreateMainWindow(_BklContext* context, const char* name, const char* title, const char* databasePath,
                        BklCallback function, void* clientData);
int BKLmapMainWindow(_BklContext* context);
int BKLunmapMainWindow(_BklContext* context);
int BKLshowErrorWindow(_BklContext* context);
Bwin* BKLinqDefaultColWin(_BklContext* context);
int BKLupdateColWin(Bwin* window, const char* text);
int BKLinqActiveCols(Bwin* window, char* buffer, short length, short* usedLength, short* count);
int BKLinqCurrentBook(Bwin* window, char* book, short bookLength, short* bookUsed, char* second,
                      short secondLength, short* secondUsed);
int BKLinqColAlias(Bwin* window, const char* collection, char* buffer, short length, short* used);
Bwin* _BKLgetBwinIdFromColWinId(Bwin* window);

// 0, 4 (window not made) or 150 (null context).
int _BKLnewColWin(_BklContext* context, Bwin** out, const char* databasePath, const char* name,
                  const char* title, char map);
void _BKLcreateFrameWindow(_BklContext* context);
void _BKLhandleBwin(Bwin* window, BwinMessage message, void* first, void* second, void* third);
void _BKLcloseColWin(void* window);
void _BKLquit(_BklContext* context);
void _BKLhandleQuitDialog(int answer, _BklContext* context);
// The quit question (message 311) popped up centred, answered through _BKLhandleQuitDialog.
void _BKLaskQuit(_BklContext* context);

// The message-log window (the core's hooks showLogWindow and appendLogWindow).
void* _BKLshowLogWindow(_BklContext* context, const char* path, void* window);
void _BKLappendLogWindow(void* window, const char* text);

#endif
