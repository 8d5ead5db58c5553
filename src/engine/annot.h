// Annotation lists: the notes and links of one book, attached to elements, each with an owner, an access
// word (0 public, 1 private as the toolkit uses it), a time, a title, a link type and a target; and the
// annotation files they are loaded from and saved to.
//
// Annotation file (text):
//   <ANNOTLIST name="NAME" owner="OWNER" book="BOOK" rev="REV">
//   <LINK type="LINKTYPE" access="N" time="SECONDS" title="TITLE" comment="">
//   	<SOURCE value="ELEMENT" type="eid" handler="xol">
//   	<TARGET value='VALUE' type='TYPE' handler="xol">
//   </LINK>
//   ...
//   </ANNOTLIST>
// Attribute values are quoted with the quote they lack (the preferred one first); inside them the bytes
// '&', '<', '>', tab, CR and LF, and a quote when the value holds both kinds, are written as character
// references "&#N;", which reading turns back into bytes. Values are never cut. Files come from other
// users: reading them opens no external entity. Saving writes a temporary file beside the target, checks
// every write and the close, and renames it over the target, so a full disk or a crash leaves the old file.
#ifndef TAVORIN_ENGINE_ANNOT_H
#define TAVORIN_ENGINE_ANNOT_H

#include <stdio.h>

#include "engine/et.h"

struct _Annot;

// A new empty list owned by the login user; null when memory is short.
_Annot* ANNOTnew(const char* name, const char* book, int revision);
void ANNOTdestroy(_Annot* list);

// The list's fields; a null text is stored as the empty text. Setters return 0 (-1 for a null list).
int ANNOTsetName(_Annot* list, const char* name);
const char* ANNOTinqName(_Annot* list);
int ANNOTsetBook(_Annot* list, const char* book);
const char* ANNOTinqBook(_Annot* list);
int ANNOTsetOwner(_Annot* list, const char* owner);
const char* ANNOTinqOwner(_Annot* list);
int ANNOTsetRev(_Annot* list, int revision);
int ANNOTinqRev(_Annot* list);

// Adds an item under element (owner null: the list's owner); 0, or -1 for a null list or element 0.
int ANNOTaddItem(_Annot* list, eid element, const char* title, const char* owner, int access, long time,
                 const char* linkType, const char* targetType, const char* targetValue);
// Deletes the n-th (from 1) item of element; 0, or 1 when there is none. Walks in progress go on with the
// item after the deleted one.
int ANNOTdeleteItem(_Annot* list, eid element, int n);
// Deletes every item; 0.
int ANNOTdeleteAllItems(_Annot* list);
// 1 when element has items.
int ANNOTcheckElement(_Annot* list, eid element);
// 0 without items; otherwise 1 with the first item's link type and access and the element's item count
// (each output optional).
int ANNOTcheckFirst(_Annot* list, eid element, const char** linkType, int* count, int* access);

// The items of one element in order: 1 per item, 0 at the end. Texts stay valid until the item is deleted
// or the list destroyed; each output is optional.
int ANNOTstartSeq(_Annot* list, eid element);
int ANNOTnextSeq(_Annot* list, const char** title, const char** owner, int* access, long* time,
                 const char** linkType, const char** targetType, const char** targetValue);
// Every item with its element, in table order (elements ascending, each element's items in order).
int ANNOTstartFullSeq(_Annot* list);
int ANNOTnextFullSeq(_Annot* list, eid* element, const char** title, const char** owner, int* access, long* time,
                     const char** linkType, const char** targetType, const char** targetValue);
// The n-th (from 1) item of element; 1, or 0 when there is none.
int ANNOTgetItem(_Annot* list, eid element, int n, const char** title, const char** owner, int* access,
                 long* time, const char** linkType, const char** targetType, const char** targetValue);

// Loads a file, adding offset to every element: 0 loaded, 1 the file cannot be opened (6430) or memory
// is short, 2 the file is for another book (compared without regard to case), 3 for another revision
// (checked when revision is not -1; a list of revision 0 refuses only files of a revision above 0).
int ANNOTloadOffset(_Annot* list, const char* path, const char* book, int revision, long offset);
// ANNOTloadOffset with the list's book and revision and offset 0.
int ANNOTload(_Annot* list, const char* path);
// ANNOTloadOffset from a file the caller opened (a file of a folder others can write, opened through the
// folder's descriptor): the stream is taken over and closed in every case, name names the file in
// messages, and with owner given every item loaded is that owner's, whatever the file's ANNOTLIST says (in
// a shared folder the owner is the one of the folder the file stands in).
int ANNOTloadStream(_Annot* list, FILE* stream, const char* name, const char* book, int revision, long offset,
                    const char* owner);
// Saves the items selected by mask (bit 1 << access for the list owner's items; 4 every item of every
// owner) whose element lies in first..last (no range when first < 0), writing element + offset, under the
// book given (null: the list's) and revision. 0 saved; 1 failure, the previous file left as it was: 2000
// when the file cannot be made, 2431 when it cannot be written; both give the system's reason. A plain
// file is replaced through a temporary file beside it, and temporary files that killed saves left of the
// same path are removed first.
int ANNOTsaveRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first,
                   long last, long offset);
// Saves into a file that other processes, working on lists of their own read from it, save too. Under
// the file's save lock (OSlockSaves) the file is read again (elements less offset), the additions and
// deletions made through this list since its last merged save of those items are applied to what it
// holds now, and the result replaces it as ANNOTsaveRange writes it. On success the list's items that
// belong in the file become those written, so the list shows what other processes saved, and changed
// (when given) is called once for each element whose items that added or removed. A regular file that
// cannot be read as a file of this book and revision (another book, another compile, a file that does not
// open) is never written over: it is kept as "PATH.kept.N" (the first free N; 2443 names it, 2431 and the
// reason when it cannot be moved) and a new file is written. The file is the user's own: one that is not a
// regular file (a FIFO, a device, a folder, a link to one) is neither read nor written, and the save fails
// with 2431 and the reason. 0 saved; 1 failure (4280 when the lock cannot
// be had, else as ANNOTsaveRange), the changes kept for the next save.
typedef void (*AnnotChanged)(eid element, void* data);
int ANNOTsaveMergedRange(_Annot* list, const char* path, int mask, const char* book, int revision, long first,
                         long last, long offset, AnnotChanged changed = nullptr, void* data = nullptr);
// The name ("PATH.kept.N") under which a merged save through this list last kept the file at path aside;
// null when none did.
const char* ANNOTinqKeptAs(_Annot* list, const char* path);
// ANNOTsaveMergedRange for the file `name` (one path component) of a folder held open (OSopenFolder) that
// belongs to the list's owner, in a folder others can write (a shared public folder): the file, its lock
// file and the file kept aside are opened, made, renamed and removed only in the folder held, never through
// a link; the file as it is now is read back as the list owner's, whatever its ANNOTLIST says; the new file
// gets exactly `mode` (OSsaveBeginRegularAt); shown names the file in messages.
int ANNOTsaveMergedRangeAt(_Annot* list, int folder, const char* name, const char* shown, int mode, int mask,
                           const char* book, int revision, long first, long last, long offset,
                           AnnotChanged changed = nullptr, void* data = nullptr);
// ANNOTsaveRange with the list's book and revision, no range and offset 0.
int ANNOTsave(_Annot* list, const char* path, int mask);
// The same into the file `name` (one path component) of a folder held open (OSopenFolder) that others may
// write: written there as OSsaveBeginRegularAt writes it, with exactly `mode`; shown names it in messages.
int ANNOTsaveAt(_Annot* list, int folder, const char* name, const char* shown, int mode, int mask);
// The n-th (from 0) addition or deletion made through this list that no merged save has put into the
// list owner's files yet (items of the owner with access 0 or 1, the ones those files hold): 1 with its
// element and access (each output optional), 0 past the last.
int ANNOTinqPendingChange(_Annot* list, int n, eid* element, int* access);

#endif
