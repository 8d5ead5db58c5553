// The toolkit's reactions to the messages and commands of a view's book window: every FtwinMessage the
// window sends reaches _BKLhandleFtwin (the window's owner callback; the window's user data is the view).
// Also here: going back in a view's own history, running and clearing a view's full-text query, lookup
// errors shown in the window, the section chooser of the print and export dialog, and the section-printing
// calls that start from a view, a book or a contents view.
//
// Decisions kept here:
// - Lookup errors take string arguments only and are formatted with _FTWINformat: a catalogue text whose
//   conversions are not all "%s", or that has more of them than arguments given, is shown as it stands,
//   so a catalogue text is never a printf format for arguments it does not match. The text is not cut.
// - "new-view" makes the new view with this view's creation flags (the low twelve bits): the run-time bits
//   (query running, close pending) belong to this view only; copied, a query running here would defer the
//   new view's close for ever.
// - The print dialog's opening answers with the section chooser whenever one exists, also one left from
//   an earlier opening, so that the dialog never says "whole book" while a chooser is shown.
// - The print target file and the export file are the window's strings, freed after the message: the
//   target is kept as a copy (BKLsetOption), never as the window's pointer.
// - Message 2270 is the "no query to step through" box of the next and previous commands.
// - A lookup whose text the query language refuses shows the index's reason (message 3051), not the general
//   message 4263; the toolkit has reported the text and the reason to the message log.
// - A query text that an installed query filter would get in the context's 1024-byte scratch buffer and
//   that does not fit there is refused (message 4263), never cut: a cut text would search for something
//   else. The filter's rewritten text is read back bounded by the buffer.
// - A query whose view was closed while it ran (a close arriving meanwhile is deferred until it returns)
//   shows nothing: the view is gone.
#ifndef TAVORIN_BKL_GUI_FTWINMSG_H
#define TAVORIN_BKL_GUI_FTWINMSG_H

#include <stdio.h>

#include "bkl/bkl.h"
#include "reader/ftwin.h"

// The owner callback of every view's book window.
void _BKLhandleFtwin(Ftwin* window, FtwinMessage message, void* first, void* second, void* third);

// Going back to the place before the current one in the view's own history: 0 moved, -1 otherwise (a
// beep when there is a history but nothing to go back to).
int BKLviewGoBack(_BklView* view);
int _BKLgoBack(_BklView* view);

// Cancels a query running on the view's book, removes the hits from both panes (the text pane redrawn
// when asked), destroys the view's query and disables next/previous in the window.
void _BKLclearQuery(_BklView* view, char redraw);

// Shows catalogue error `number` in the view's window, formatted with up to two string arguments; nothing
// without a window.
void _BKLlookupError(_BklView* view, int number, const char* first = nullptr, const char* second = nullptr);

// Section printing: the sections marked in the active view's contents pane (BKLprintSections), in a
// contents view (BKLprintTocViewSections), with the default control flags; 0 printed, -1 otherwise.
// BKLprintViewSections opens the view window's print dialog: 0, -1 without a window.
int BKLprintSections(_BklBook* book, const char* sheetName, FILE* stream);
int BKLprintTocViewSections(_BklTocView* view, const char* sheetName, FILE* stream);
int BKLprintViewSections(_BklView* view);

#endif
