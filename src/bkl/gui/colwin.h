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
// - The library window's About (command 2) shows the application object's about box: the reader's installed
//   picture and catalogue message 319.
// - BKLcreateMainWindow adds no quit callback for a null function (the callback list would otherwise take
//   every quit and the reader could never end).
// - A collection window's menu item records are freed when the window is closed, and when the context
//   deletes it (the GUI half's window deletion frees them for every collection window).
// - Quitting (Quit > Continue, Quit without the question, the only collection window closed) and the
//   library window's Close Book save the open notes first; the reader decides about those that cannot be
//   saved (special.h). Only then the quit callback runs, or the context is destroyed and the process ends.
// - The reader ended from outside: SIGTERM, SIGHUP and SIGINT (turned into work for the event loop by the
//   application object) save every open note of the process with nobody to ask (special.h), then end each
//   context with a display as Quit does (its quit callback, else the context destroyed), and the process
//   ends by the signal. A lost display connection and a fatal toolkit error save every open note without
//   a single X request (the display hooks are taken away first) and the process ends with status 1.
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
// A context with a display, from its start to its end: a signal, a lost display or a fatal toolkit error
// end it (see the decisions above).
void _BKLwatchContext(_BklContext* context);
void _BKLunwatchContext(_BklContext* context);

// The message-log window (the core's hooks showLogWindow and appendLogWindow).
void* _BKLshowLogWindow(_BklContext* context, const char* path, void* window);
void _BKLappendLogWindow(void* window, const char* text);

#endif
