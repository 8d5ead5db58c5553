// History and help glue. Journal windows (Hwin) list reading events: the toolkit opens them, keeps their
// recording state in the context's journal table (the table of histories: a window's value is 1 while it
// does not record and 2 while it records; the core feeds events to every window of value 2) and answers
// their messages, above all "go to item", which reopens the book, the view and the element of an event.
// Help topics are shown in a view of the help book, found in the data directory's help area or through the
// book-database search.
//
// Decisions kept here:
// - The journal window of a history record (BKLmapHistory) belongs to the record, not to the journal
//   table: closing it only unmaps it, and the record deletes it with itself.
// - The snapshot message's book window comes as the first payload (the window's second payload is an
//   integer, too small for a pointer).
// - Help topics longer than BKL_HELP_TOPIC_MAX characters are refused (-1, nothing shown); a topic is tried
//   at most BKL_HELP_LOOKUPS times as an ID value, after which the help book's first element is shown.
// - A topic part that is empty (",," or a trailing comma) is skipped rather than looked up.
#ifndef TAVORIN_BKL_GUI_HISTHELP_H
#define TAVORIN_BKL_GUI_HISTHELP_H

#include <string>
#include <vector>

#include "bkl/bkl.h"
#include "reader/hwin.h"

class Hwin;
struct _Hist;

#define BKL_HELP_TOPIC_MAX 255
#define BKL_HELP_LOOKUPS 256

// ---- journal windows
int BKLshowHistWindow(_BklContext* context, char open);
int _BKLmdiNewHwin(_BklContext* context, char open);
int BKLmapHistory(_BklHistory* history);
int BKLunmapHistory(_BklHistory* history);
int BKLraiseHistory(_BklHistory* history);
void _BKLcloseHistWindow(void* window);
void _BKLhandleHwin(Hwin* window, HwinMessage message, void* payload, int value);
int _BKLgoToHistoryItem(_BklContext* context, Hwin* window, _Hist* history, int n);
// The title a book opened without the library window (from a journal, by a link from another book) takes:
// the displayed name its collection's catalogue (booklist.txt of dbase, or of the collection the book is
// found in when dbase is null) gives it, as the library window lists and opens it; the book's name when
// the catalogue does not list it.
std::string _BKLcatalogueTitle(_BklContext* context, const char* dbase, const std::string& name);
// The context's journal windows (not those of history records).
std::vector<Hwin*> _BKLjournalWindows(_BklContext* context);
// Before the reader quits: each journal window with places not saved asks whether to save them; false when
// one was answered with Cancel (or its save did not happen): the quit does not go on.
bool _BKLaskSaveJournals(_BklContext* context);
// An ending with nobody to ask (a signal, a lost display): every journal with places not saved is saved
// (Hwin::saveForEnding), and standard error says where, or which place failed and why; no request reaches
// the display.
void _BKLsaveJournalsForEnding(_BklContext* context);
// Says (in the message log and a box) where the last ending kept journals outside their journal folders,
// once: those the file of the private directory names that are still there.
void _BKLtellKeptJournals(_BklContext* context);
// The core's feed of a recording window (hook addHistoryWindowItem): 0, or -1 when the window refuses it.
int _BKLaddHistoryWindowItem(void* window, const char* title, int genre, const char* vbook, const char* book,
                             int revision, const char* view, long root, long element, long time,
                             const char* collection);

// ---- help
// A topic (a window's help name, or a widget path) shown in a view of the help book at the element it names,
// titled "Help: " and that element's title as the book's contents list it (the book's title when it has
// none); 0, or -1 when there is no help book or no view.
int _BKLhelpShow(_BklContext* context, const char* topic);
int BKLshowHelp(_BklContext* context, const char* topic);
int _BKLhelpShowAll(_BklContext* context);
_BklBook* _BKLcheckHelpBook(_BklContext* context);
// The element a help topic names in the help book (the ID search of _BKLhelpShow); 1 when none matches.
eid _BKLhelpTopicElement(_BklBook* helpBook, const char* topic);

#endif
