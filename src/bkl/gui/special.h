// Special elements: an element whose computed style has a script property (a handler name and name=value
// arguments) runs its handler when the reader activates it in a view. A running handler is an instance
// (_BklExref) kept by the view in its special-element table (keyed by element), or, for an opened
// annotation, in the book's annotation instance pool. This module dispatches by handler name, keeps the
// instance records, drives the script popup menu and the script commands of the book window, and holds the
// standard handlers: links, notes, revealed views, figures and command launches, with the note annotation
// kind.
//
// Decisions kept here:
// - While a handler constructs, the element's entry in the table is the construction mark
//   (BKL_EXREF_MARK). The mark is never an instance: every walk over the table skips it, and a handler
//   without a construct function leaves no mark behind (it would block the element for the session).
// - Handler names are looked up bounded (BKL_SCRIPT_NAME_MAX); unknown or over-long names are refused with
//   message 4251. Arguments are bounded too (BKL_SCRIPT_ARGS_MAX); numbers ("root", "target") are read
//   whole and checked against the book (message 4269 otherwise).
// - An instance records where its arguments came from (origin): a book's style sheet, the login user's own
//   annotation, or any other annotation. A command launch ("xol-launch") named by a style sheet runs only
//   after the reader says yes to a question dialog; one named by an annotation runs only when that
//   annotation is the login user's own (message 4268 otherwise). Zeroed records count as the untrusted
//   origin.
// - Launched commands are reaped (never left as zombies), and the launch's destroy function signals only
//   a child's own process group: never group 0, 1 or the reader's own.
// - When a construct function gave the event loop a turn (the launch question) and the view went away
//   meanwhile, the view's table is not touched again.
// - Message 4255 is the core's (a missing full-text index): a launch without "cmd" is reported with 4253,
//   the same missing-attribute message as a figure or note without "filename".
// - A note's window saves what the reader typed however it ends. The file's content as this window last
//   read or wrote it is kept, and a save first compares the file with it: a file another reader changed
//   or removed meanwhile is never written over unasked.
// - Endings the reader asks for one note (its File > Close, which always saves; the window manager's close
//   and the script popup's Close, which save a changed text): a save that fails is told in a box (4271,
//   4272) and the note stays open with its text; a file another reader changed is asked about, "Save as a
//   new note" (a new note annotation on the same element, titled like this one with " (2)", " (3)"...
//   after it, private or public like it, made as Create Note makes one), "Replace" or "Cancel"; a file
//   another reader removed, "Save as a new note" or "Cancel" (made again, the file would belong to no
//   annotation). Until the text is saved the note stays open. With no text of its own changed, a note
//   whose file another reader changed or removed closes without writing.
// - Endings the reader asks for many notes (Close Book from the book window or the library window, a book
//   window's Close or window-manager close, the library window's close, Quit): every note of what ends is
//   saved first (`_BKLsaveNotesThen`); the notes that could not be saved (a failed write, a file another
//   reader changed or removed) are listed in a question: "Go back" (nothing closes, the notes are shown)
//   or "Go on without them" (their texts are given up, the ending goes on).
// - Endings with nobody to ask (the application destroying a view, book or context; a signal, a lost
//   display or a fatal toolkit error, `_BKLsaveAllNotes`): a text whose file is as this window knew it is
//   written there; one whose file another reader changed or removed becomes a new note as above when the
//   book's annotations can still be saved. A text that neither took (its write failed, or no new note
//   could be made) is written beside the note file in "<note file>.unsaved.<n>" for the first n from 1
//   that names no file (made anew, owner-only); when the note's folder cannot take it (read-only, full,
//   gone), as "<name>.unsaved.<n>" in the home folder, then in the temporary folder. Where the text went is
//   reported (6270, 6271, 6274), and so is a text no place took (6272): in the message log, and on
//   standard error (numbers of the severe block). The process ends all the same. A text that is to become
//   a new note is kept so first, before the new note waits for the catalogue's save lock, and that copy is
//   removed once the new note is made; an ending from outside writes every text that needs no lock and
//   keeps every one that does before it waits for any lock, and waits at most a few seconds in all for
//   other readers' save locks (OSlimitSaveLockWaits).
// - A new note that cannot be made (the catalogue cannot be saved) leaves neither its file nor its
//   annotation: the reason told is the catalogue's.
// - Deleting a note's annotation closes its window without saving: the reader asked for the note to go.
#ifndef TAVORIN_BKL_GUI_SPECIAL_H
#define TAVORIN_BKL_GUI_SPECIAL_H

#include <stdint.h>

#include <functional>

#include "bkl/bkl.h"

class Menu;
class Browser;
struct _OsChild;
class Dialog;

// Where an instance's arguments came from.
enum { BKL_EXREF_UNTRUSTED = 0, BKL_EXREF_SHEET = 1, BKL_EXREF_OWN_ANNOT = 2 };

// Longest handler name and argument text accepted from a sheet, an annotation or the application.
#define BKL_SCRIPT_NAME_MAX 63
#define BKL_SCRIPT_ARGS_MAX 1023

// The construction mark of the view's table.
#define BKL_EXREF_MARK ((void*)1)

typedef void (*BklExrefShowHide)(_BklContext* context, void* data, char show);

struct _BklExref {
    _BklScriptRecord* script;
    _BklView* view;
    eid element;
    int inBook;  // 0: in the view's table; 1: in the book's annotation instance pool
    void* data;  // what construct returned
    BklExrefShowHide showHide;
    int origin;  // BKL_EXREF_UNTRUSTED, BKL_EXREF_SHEET or BKL_EXREF_OWN_ANNOT
};

// A fresh instance record (data and show/hide cleared), or null; _BKLfreeExref releases one.
_BklExref* _BKLnewExref(_BklScriptRecord* script, _BklView* view, eid element, int inBook, int origin);
void _BKLfreeExref(_BklExref* exref);
// The handler record of a name, or null (unknown, null or over-long names).
_BklScriptRecord* _BKLfindScript(_BklContext* context, const char* name);

// ---- dispatch
// Runs the handler named `name` for the element with the arguments (from a style sheet): −1 for an
// unknown handler name, else 0.
int _BKLlaunchScript(_BklView* view, unsigned long element, const char* name, const char* arguments);
// The same with the origin of the arguments given.
int _BKLlaunchScriptFrom(_BklView* view, unsigned long element, const char* name, const char* arguments,
                         int origin);
// Opens the element's script of the view's text sheet: 0, or 9 when the element has none.
int BKLlaunchScript(_BklView* view, unsigned long element);
void _BKLremoveExref(_BklView* view, _BklExref* exref);
void BKLremoveExref(_BklView* view, _BklExref* exref);
// The live instance of the element in the view's table (never the mark), or null.
_BklExref* _BKLinqExref(_BklView* view, eid element);
// −1 without a view or table; else 0 after every instance's show/hide function ran.
int _BKLshowHideAllChildren(_BklView* view, char show);

// ---- the script popup and commands
void _BKLhandleScriptMenu(Menu* menu, void* client, int index);
void _BKLexecuteSelectedScript(_BklView* view, int index);
void _BKLhandleViewScript(Browser* pane, void* view, unsigned long element, int how);
void _BKLdetermineScriptStatus(_BklView* view, char iconSelected);

// ---- the standard handlers (registered on every context with a display)
void _BKLregisterStandardHandlers(_BklContext* context);

void* _BKLlaunchConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments);
void _BKLlaunchRefresh(_BklView* view, void* data, void* exref, eid element);
void _BKLlaunchDestroy(_BklView* view, void* data, void* exref, eid element);
// Reaps the launched commands (and the other watched children) that have ended; the number still running.
int _BKLreapLaunched(void);
// Watches a child of another part of the toolkit as the launched commands are watched: reaped from a timer
// on the application's event loop, never waited for. When it has ended, `ended` is called with it (its
// status known); the record is freed afterwards.
void _BKLwatchChild(void* app, _OsChild* child, void (*ended)(_OsChild* child));
// Detaches the launched children of an application's contexts before the application goes: their ends
// are still reaped, but reported nowhere.
void _BKLlaunchForgetApp(void* app);

void* _BKLlinkConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments);
void _BKLlinkRefresh(_BklView* view, void* data, void* exref, eid element);
void _BKLlinkDestroy(_BklView* view, void* data, void* exref, eid element);
// The collection folder a link's "database" names: a folder's own (absolute) path stays (1); otherwise the
// first collection of the search path ("folder" or "folder=name" entries joined by ";") that the name
// names as the web's references name theirs (base/collref.h) replaces it in buffer (1); 0 when none does
// (the name is then used as it is).
int _BKLresolveDbase(_BklContext* context, char* buffer, int size);

void* _BKLnoteConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments);
void _BKLnoteRefresh(_BklView* view, void* data, void* exref, eid element);
void _BKLnoteDestroy(_BklView* view, void* data, void* exref, eid element);
// Saves the open notes of what an ending the reader asked for closes (the view's, with a book all the
// book's, with neither every note of the context), then runs `then`; when some cannot be saved, only once
// the reader chose to go on without them (see the decisions above).
void _BKLsaveNotesThen(_BklContext* context, _BklBook* book, _BklView* view, std::function<void()> then);
// Drops a question of _BKLsaveNotesThen that the context's end leaves unanswered.
void _BKLforgetNoteQuestions(_BklContext* context);
// Saves every open note of the process as an ending with nobody to ask does (the process is ending).
void _BKLsaveAllNotes(void);
// A note's instance data: a close the reader asked for (the script popup's Close), and the text given up
// (its annotation is being deleted).
void _BKLcloseNoteAsked(void* data);
void _BKLforgetNoteText(void* data);
// The question about a note's file another reader changed or removed (null before the first), and the
// question of an ending about the notes that could not be saved (null when none is shown).
Dialog* _BKLinqNoteQuestion(void* data);
Dialog* _BKLinqNotesQuestion(void);

void* _BKLrevealConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments);
void _BKLrevealRefresh(_BklView* view, void* data, void* exref, eid element);
void _BKLrevealDestroy(_BklView* view, void* data, void* exref, eid element);

// Figures: client data "xol-raster" or "xol-vector" (the viewer's type).
void* _BKLrasterConstruct(_BklView* view, void* client, void* exref, eid element, const char* arguments);
void _BKLrasterRefresh(_BklView* view, void* data, void* exref, eid element);
void _BKLrasterDestroy(_BklView* view, void* data, void* exref, eid element);
// The graphic of a figure instance's data, and the number of its open detail windows.
struct _BklGraphic* _BKLinqFigureGraphic(void* data);
int _BKLinqFigureDetails(void* data);

// The note annotation kind ("bookmark", "hyperlink", "note"): create with the kind's mode as client data
// (0 note, 1 bookmark, 2 link, 3 link with a link back), the public flag as access, and two 256-byte
// buffers for the script name and arguments; (void*)-1, 0 or 1 as described for the kinds.
void* _BKLcreateNoteAnnotation(_BklBook* book, void* client, const char* title, int access, eid element,
                               const char* scriptName, const char* arguments, _BklView* view);
void _BKLdestroyNoteAnnotation(_BklBook* book, void* client, eid element, int access, const char* arguments);

#endif
