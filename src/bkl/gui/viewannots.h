// View annotations: the user interface of a view onto its book's annotations — the annotation items of the
// book window's menu and their sensitivity, the naming dialog's answer, the popup menu on an annotation
// mark of the text pane, opening an annotation (its target script runs as a special element kept in the
// book's annotation instance pool), deleting with confirmation, and the view's annotation window with the
// reactions to its messages.
//
// Annotation kinds (registered on the context): A (the kind record's integer) decides the menu items
// (2: start link and create, else create), the selection a creation needs (A > 0 the copied range, else the
// selection) and whether the mark popup offers to open the kind (A >= 0); B is the mode handed to the
// kind's create function (0 note, 1 bookmark, 2 link, 3 link with a link back). The built-in kinds:
// "bookmark" A -1 B 1, "hyperlink" A 2 B 2, "note" A 0 B 0; other kinds take B = A.
//
// Module state (one set for the toolkit: the dialogs answer asynchronously): current element, view and kind,
// and the pending deletion index (-1 when none). A view that goes is forgotten by the state.
//
// Decisions kept here:
// - Deleting an annotation checks on every path that its owner is the login user (catalogue error 4267):
//   the mark popup, the menu command, the annotation window, the confirmation and BKLdeleteAnnotation, not
//   only the sensitivity of a menu item. The application's delete override is reached only for own ones.
// - Open Annotation, Delete Annotation and a double click on a mark act on the annotations of the marked
//   element that they can act on, not on its first one: Open is offered when any can be opened (a kind with
//   A >= 0 and a target), Delete when any is the login user's own; the one such annotation is opened or
//   asked about, and with several the mark's popup menu lets the reader choose, so that nothing is opened
//   or deleted that the reader did not name. The application's open-annotation override still takes every
//   double click and Open, given the first annotation that can be opened (1 when none can).
// - The annotation window is made on the book's list (the view's list is the book's whenever no annotation
//   window exists).
// - Note files named by annotation attributes: a relative name is one path component in the note directory
//   of the owner named by the attributes, and never the annotation file kept there; an absolute name is
//   used as it is but is writable only when that owner is the login user; deleting a note removes its file
//   only when the file lies in the login user's note directory (_BKLnoteFileAccess, _BKLremoveNoteFile).
//   In the public folder a note directory is reached only through its owner's folders (_BKLopenPublicFolder),
//   and a note that another user's annotation names opens read-only, even one of the login user's own.
#ifndef TAVORIN_BKL_GUI_VIEWANNOTS_H
#define TAVORIN_BKL_GUI_VIEWANNOTS_H

#include <initializer_list>
#include <string>

#include "bkl/bkl.h"
#include "reader/awin.h"

class Browser;

// The module state shared by the dialogs.
struct _BklAnnotState {
    unsigned long element;
    _BklView* view;
    _BklAnnotKind* kind;
    int pending;
    // The element of the pending deletion, kept when the question is asked: the shared element above
    // follows later selections and popups while the question is up.
    unsigned long pendingElement;
};
_BklAnnotState* _BKLinqAnnotState(void);

// B of a kind: the mode its create function gets.
int _BKLannotKindMode(const _BklAnnotKind* kind);

// ---- menu items, sensitivity and the text pane's reactions
void _BKLaddAnnotMenuItems(_BklView* view);
void _BKLhandleViewSelection(Browser* pane, void* view, char text, char icon, char mark, char any, char copied);
void _BKLdetermineAnnotStatus(_BklView* view, char markSelected);
void _BKLhandleViewAnnot(Browser* pane, void* view, unsigned long element, int how);

// ---- creating and naming (FTWIN_ANNOT_CREATE, FTWIN_ANNOT_NAME)
void _BKLhandleAnnotCreation(_BklView* view, _BklAnnotKind* kind);
void _BKLhandleAnnotNaming(_BklView* view, const char* name, int state);
int BKLaddAnnotationAsUser(_BklView* view, unsigned long element, char* title, int access, char* kindName);

// ---- opening (FTWIN_ANNOT_OPEN, "annot-open")
int _BKLopenAnnotItem(_BklView* view, unsigned long element, int n);
int _BKLopenSelectedAnnot(_BklView* view, int n);
// Open Annotation with a mark selected: the element's one annotation that can be opened (a kind with A >= 0
// and a target), or with several the mark's popup menu to choose from.
void _BKLopenMarkedAnnot(_BklView* view);
// A double click on a mark: as Open Annotation; an element with nothing to open (bookmarks) is brought to
// the top of the view.
void _BKLexecuteDefaultAnnot(_BklView* view);
int BKLlaunchAnnot(_BklView* view, unsigned long element, const char* title);

// ---- deleting (FTWIN_ANNOT_DELETE, "annot-delete", FTWIN_ANNOT_DELETE_CONFIRMED)
void _BKLdeleteSelectedAnnot(_BklView* view, int n);
// Delete Annotation with a mark selected: the element's one annotation of the login user, or with several
// the mark's popup menu to choose from.
void _BKLdeleteMarkedAnnot(_BklView* view);
void _BKLaskDeleteAnnot(int n);
void _BKLaskAndDeleteAnnot(_BklView* view, unsigned long element, const char* title);
void _BKLdeleteAnnotConfirm(_BklView* view);
int _BKLdeleteAnnotItem(_BklBook* book, unsigned long element, int n);
int BKLdeleteAnnotation(_BklBook* book, unsigned long element, const char* title);

// ---- the annotation window
int BKLmapAnnotWindow(_BklView* view);
int BKLunmapAnnotWindow(_BklView* view);
void _BKLhandleAnnotWindowClose(void* view);
void _BKLhandleAwin(Awin* window, AwinMessage message, char* title, char* owner, unsigned long element,
                    int* result);

// ---- a view's own steps: the mark callback and annotation menu at creation; menu, window and module state
// at destruction (before the text pane goes).
void _BKLinitViewAnnots(_BklView* view);
void _BKLendViewAnnots(_BklView* view);

// ---- note files named by annotation attributes
enum { BKL_NOTE_WRITABLE = 0x1, BKL_NOTE_REMOVABLE = 0x2 };
// The note file of the attributes into out (PATH_BUFSIZE bytes) and what may be done with it (bits above);
// -1 when the attributes name no usable file.
int _BKLnoteFileAccess(_BklBook* book, eid element, const char* arguments, char* out);
// Removes the note file of the attributes when it is removable; 0 removed, -1 otherwise.
int _BKLremoveNoteFile(_BklBook* book, eid element, const char* arguments);
// A catalogue text formatted with string arguments: each "%s" takes the next argument (a null one gives
// nothing); a text with any other conversion, or more conversions than arguments, is used as it stands.
std::string _BKLformatText(const char* format, std::initializer_list<const char*> args);
// The error catalogue's text of a message number, formatted the same way.
std::string _BKLerrorText(int number, std::initializer_list<const char*> args);

#endif
